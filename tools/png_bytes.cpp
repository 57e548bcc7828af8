#include "png_bytes.h"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace korvane {
namespace {

// zlib's quick levels (1 to 3) measured alike in time on a minute's
// sonogram; 3 made the smallest files of them.
constexpr int kDeflateLevel = 3;
// Qt's resolution for a new picture, 96 dots per inch, as pictures carried before.
constexpr png_uint_32 kDotsPerMetre = 3780;

void Append(png_structp png, png_bytep data, size_t n)
{
    static_cast<QByteArray*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(n));
}

void NoFlush(png_structp) {}

// libpng's own messages are not the tool's to print; a failure is reported once, by the caller.
[[noreturn]] void Failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void Warned(png_structp, png_const_charp) {}

} // namespace

bool EncodePng(int width, int height, const PngRow& row, QByteArray& out)
{
    out.clear();
    if (width < 1 || height < 1) return false;
    std::vector<uint8_t> line(static_cast<size_t>(width) * 3);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Failed, Warned);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // Everything with a destructor is made before this point: a failure jumps back to it.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        out.clear();
        return false;
    }
    png_set_write_fn(png, &out, Append, NoFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, kDotsPerMetre, kDotsPerMetre, PNG_RESOLUTION_METER);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, kDeflateLevel);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        row(y, line.data());
        png_write_row(png, line.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace korvane
