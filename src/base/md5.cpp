/*
 * Hashes the bytes in one EVP_Digest call and writes each digest byte as two lowercase hexadecimal
 * digits, high half first, so 0x0A becomes "0a"; a failed digest throws.
 */
#include "base/md5.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace sh {

std::string md5_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 digest failed");
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

}  // namespace sh
