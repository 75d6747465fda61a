#pragma once
#include <string>
#include <string_view>

namespace sh {

// RFC 4648 standard alphabet, padded with "=".
std::string base64_encode(std::string_view bytes);

// Decodes the standard alphabet the forgiving way the host's default decoder
// does: characters outside the alphabet are skipped, "=" before the third
// character of a group is ignored, and the first complete padding ends the
// data. A final group of one character, or an unpadded group, is an error;
// `error` then holds the host decoder's message.
bool base64_decode(std::string_view text, std::string& out, std::string& error);

}  // namespace sh
