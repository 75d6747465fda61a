/*
 * Encodes a grey pixel buffer as a PNG in memory. write_grey_png checks the size and hands a
 * zeroed PngSink to write_png_c, which drives libpng; sink_write appends the output to the sink,
 * while on_png_error records a message there and jumps back. The sink's buffer belongs to
 * write_grey_png, which copies it out and then frees it.
 */
#include "scan_login/png_writer.h"

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sh::scan {

namespace {

// Plain C state shared with libpng's callbacks: a growable byte buffer.
struct PngSink {
    unsigned char* data;
    size_t size;
    size_t capacity;
    int failed;
    char message[160];
};

extern "C" void sink_write(png_structp png, png_bytep bytes, png_size_t length) {
    PngSink* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (sink->size + length > sink->capacity) {
        // Doubles until the chunk fits: with 4000 bytes held and 5000 arriving, 4096 and 8192 are
        // too small and 16384 is taken.
        size_t cap = sink->capacity ? sink->capacity : 4096;
        while (cap < sink->size + length) cap *= 2;
        void* grown = std::realloc(sink->data, cap);
        // png_error does not return. A failed realloc leaves the old block in sink->data, so the
        // caller can still free it.
        if (!grown) png_error(png, "out of memory");
        sink->data = static_cast<unsigned char*>(grown);
        sink->capacity = cap;
    }
    std::memcpy(sink->data + sink->size, bytes, length);
    sink->size += length;
}

extern "C" void sink_flush(png_structp) {}

extern "C" void on_png_error(png_structp png, png_const_charp message) {
    PngSink* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    sink->failed = 1;
    // Copies at most 159 bytes; the zeroed sink keeps the last byte as terminator.
    std::strncpy(sink->message, message ? message : "libpng error", sizeof sink->message - 1);
    png_longjmp(png, 1);
}

extern "C" void on_png_warning(png_structp, png_const_charp) {}

// No C++ object with a destructor lives in this frame: longjmp may leave it.
int write_png_c(PngSink* sink, const unsigned char* pixels, png_uint_32 width, png_uint_32 height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, on_png_error, on_png_warning);
    if (!png) return 0;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return 0;
    }
    // setjmp gives 0 on the direct pass; a later libpng error comes back here with 1.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, sink, sink_write, sink_flush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, pixels + static_cast<size_t>(y) * width);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return 1;
}

}  // namespace

std::string write_grey_png(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height) {
    // libpng is only given row pointers and cannot see where the buffer ends, so a wrong size is
    // refused before any row is read.
    if (pixels.size() != static_cast<size_t>(width) * height) throw std::invalid_argument("PNG pixel count mismatch");
    PngSink sink{};
    const int ok = write_png_c(&sink, pixels.data(), width, height);
    std::string out;
    if (ok) out.assign(reinterpret_cast<const char*>(sink.data), sink.size);
    std::free(sink.data);
    if (!ok) throw std::runtime_error(std::string("PNG 生成失败: ") + (sink.failed ? sink.message : "libpng init"));
    return out;
}

}  // namespace sh::scan
