// The PNG writer and reader over libpng.
#include "sim/png.h"

#include <csetjmp>
#include <cstdio>
#include <memory>

#include <png.h>

namespace sim
{
namespace
{

// Both sides are capped, so the largest accepted image takes 16384 x 16384 x 4 bytes, 1 GiB of
// RGBA.
constexpr uint32_t kMaxReadSide = 16384;

struct FileCloser {
    void operator()(FILE *f) const
    {
        if (f)
            std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// libpng reports errors by longjmp; keep it quiet and let the caller see
// the failure through the return value.
void SilentWarning(png_structp, png_const_charp) {}
// libpng must not get control back after an error, so this jumps to the setjmp of WriteRows or
// ReadPng, which then sees 1 instead of 0.
void JumpOnError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// Writes the rows from top to bottom. The caller has already checked sizes and stride, and keeps
// ownership of the file.
bool WriteRows(FILE *file, uint32_t width, uint32_t height, const uint8_t *base, size_t stride,
               const PngWriteOptions &options)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOnError, SilentWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Volatile, because a local changed after setjmp has no dependable value once longjmp has come
    // back.
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, 8,
                     options.keepAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // The swap and the filler are set after the header is written: they describe the rows
        // handed in, not the colour type stored in the file.
        if (options.order == PixelOrder::BGRA)
            png_set_bgr(png);
        if (!options.keepAlpha)
            png_set_filler(png, 0, PNG_FILLER_AFTER); // the rows keep their fourth byte
        for (uint32_t y = 0; y < height; y++)
            png_write_row(png, const_cast<png_bytep>(base + y * stride));
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return ok;
}

} // namespace

bool WritePng(const char *path, uint32_t width, uint32_t height, const void *pixels, size_t stride,
              const PngWriteOptions &options)
{
    if (!path || !pixels || width == 0 || height == 0 || stride < size_t{width} * 4)
        return false;
    File file(std::fopen(path, "wb"));
    if (!file)
        return false;
    // The stream is closed even when the rows failed, and a failing close fails the whole call,
    // since buffered bytes may only reach the disk there. release() keeps the deleter from closing
    // it a second time.
    const bool ok =
        WriteRows(file.get(), width, height, static_cast<const uint8_t *>(pixels), stride, options);
    return std::fclose(file.release()) == 0 && ok;
}

// On failure width, height and rgba keep their old values: the pixels are decoded into a local
// vector and swapped in at the end.
bool ReadPng(const char *path, uint32_t &width, uint32_t &height, std::vector<uint8_t> &rgba)
{
    if (!path)
        return false;
    File file(std::fopen(path, "rb"));
    if (!file)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOnError, SilentWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Declared before the jump point so that an error unwinds nothing.
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file.get());
        png_set_user_limits(png, kMaxReadSide, kMaxReadSide);
        png_read_info(png, info);
        const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
        // Every form becomes 8-bit RGBA.
        png_set_expand(png);
        // 16-bit samples lose their low byte, grey is spread over three channels, and an image
        // without alpha gets 0xFF as its fourth byte.
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        // Checks that the transforms really gave four bytes a pixel, because the row pointers
        // below are laid out for exactly that width.
        if (png_get_rowbytes(png, info) == size_t{w} * 4) {
            pixels.resize(size_t{w} * h * 4);
            rows.resize(h);
            for (uint32_t y = 0; y < h; y++)
                rows[y] = pixels.data() + size_t{y} * w * 4;
            png_read_image(png, rows.data());
            png_read_end(png, nullptr);
            width = w;
            height = h;
            ok = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (ok)
        rgba.swap(pixels);
    return ok;
}

} // namespace sim
