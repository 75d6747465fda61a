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

// The fast form for clean text: a multiple of four characters, all of the
// alphabet, "=" only as the padding of the last group. False for any other
// text (`out` is then unspecified), which needs base64_decode; where both
// apply they give the same bytes.
bool base64_decode_clean(std::string_view text, std::string& out);

}  // namespace sh
