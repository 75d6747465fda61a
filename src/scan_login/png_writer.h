#pragma once
// A grey 8-bit PNG written into memory through libpng.
//
// libpng reports errors by longjmp: the jumping part lives in a function that
// holds no C++ object, so no destructor is ever skipped.
//
// Threads: any thread (one writer per call).
#include <cstdint>
#include <string>
#include <vector>

namespace sh::scan {

// `pixels`: width * height grey values, row by row. Returns the PNG file's
// bytes; std::runtime_error when libpng fails.
std::string write_grey_png(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height);

}  // namespace sh::scan
