#pragma once
// The toolkit's images: its own PNG decoder (with its own inflater), the BMP
// reader, and the loaders that turn image files and resources into bitmaps
// compatible with a window's DC or into GDI+ bitmaps.
#include <cstddef>
#include <cstdint>

#include "windows.h"
#include "wingdi.h"

// What a decoder hands back; the caller zeroes it and sets the data size,
// the file flag and a transparent index of -1.
struct DecodedImageInfo {
    uint32_t dataSize;
    uint32_t fileFlag;
    LOGPALETTE *palette;     // owned by the caller, on failure too
    BITMAPINFO *header;      // owned by the caller after success
    void *bits;              // the DIB section's pixels
    uint32_t colourCount;
    uint32_t sourceWidth;    // the BMP reader's
    uint32_t sourceHeight;
    uint32_t reserved1;
    uint32_t reserved2;
    uint32_t width;
    uint32_t height;
    int32_t transparentIndex;
};
#if defined(__i386__)
static_assert(sizeof(DecodedImageInfo) == 52, "thirteen 32-bit words");
#endif

// Largest side of a decoded image and largest DIB a decoder makes.
constexpr uint32_t QX_IMAGE_MAX_SIDE = 16384;
constexpr uint64_t QX_IMAGE_MAX_DIB_BYTES = 64ull << 20;

// Bytes per DIB row, 0 for a bit count a DIB does not have.
uint32_t DibRowStride(uint32_t width, uint32_t bitCount);

// Blocks a decoder hands over (palette block, bitmap header) come from the
// process heap; this frees one (null is fine).
void FreeImageBlock(void *block);

HBITMAP DecodePngToDib(HDC dc, const void *data, void *reserved, DecodedImageInfo *record);
HBITMAP DecodeBmpToDib(HDC dc, const void *data, void *reserved, DecodedImageInfo *record);

// ---- Loaders ----

enum : uint16_t {
    QX_IMAGE_JPEG = 0,
    QX_IMAGE_GIF = 1,
    QX_IMAGE_PNG = 2,
    QX_IMAGE_TIFF = 3,
    QX_IMAGE_BMP = 4,
    QX_IMAGE_UNKNOWN = 0xFFFF,
};

uint16_t ImageTypeFromName(const char *name);
void *MapImageFile(const char *path, uint16_t *typeCode, DWORD *size, HANDLE *mapping, HANDLE *file,
                   bool *mapped);
HBITMAP DecodeImageData(HDC dc, uint16_t typeCode, const void *data, void *reserved, DecodedImageInfo *record);

// A colour to find in a palette and the colour to put in its place (0x00BBGGRR).
struct ColourSubstitution {
    COLORREF find;
    COLORREF replace;
};

HBITMAP LoadImageFileBitmap(HWND window, const char *path, LOGPALETTE *paletteOut, void *reserved,
                            int32_t *transparentIndex);
HBITMAP LoadImageFile(const char *path);
HBITMAP LoadImageResourceBitmap(HWND window, HMODULE module, const char *name, LOGPALETTE *paletteOut,
                                void *reserved, WORD language, const ColourSubstitution *pairs, int pairCount,
                                int32_t *transparentIndex);
HBITMAP LoadImageResource(HWND window, HMODULE module, const char *name, LOGPALETTE *paletteOut, void *reserved,
                          WORD language, int32_t *transparentIndex);
HBITMAP LoadImageResourceDefault(HMODULE module, const char *name);
HRSRC FindImageResource(HMODULE module, const char *name, WORD language, uint16_t *typeCode);
int ReplacePaletteColours(LOGPALETTE *palette, BITMAPINFO *header, const ColourSubstitution *pairs, int pairCount);
BOOL DeleteBitmapHandle(HBITMAP bitmap);

// GDI+ loaders (the flat interface's bitmaps; the caller disposes them).
class GpBitmap;
class GpImage;
GpBitmap *LoadGdiplusImageFile(const char *path);
GpBitmap *LoadGdiplusImageResource(HMODULE module, const char *name);
GpBitmap *CloneGdiplusBitmap(GpImage *image);
