// The BMP reader: a bitmap file (with its 14-byte file header) or a bitmap
// resource (the info header first) becomes a bottom-up DIB section. The
// headers, the colour table and the pixels must all lie inside the data.
#include <cstring>

#include "images.h"

namespace
{

uint32_t Little32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

HBITMAP DecodeBmpToDib(HDC dc, const void *data, void *, DecodedImageInfo *record)
{
    if (!data || !record)
        return nullptr;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    const uint64_t size = record->dataSize;
    const bool fileHeader = size >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
    const uint64_t infoAt = fileHeader ? 14 : 0;
    if (size < infoAt + sizeof(BITMAPINFOHEADER))
        return nullptr;
    BITMAPINFOHEADER info;
    std::memcpy(&info, bytes + infoAt, sizeof info);
    if (info.biSize < sizeof(BITMAPINFOHEADER) || infoAt + info.biSize > size)
        return nullptr;
    if (info.biCompression != BI_RGB || info.biWidth <= 0 || info.biHeight == 0)
        return nullptr;
    const bool topDown = info.biHeight < 0;
    const uint64_t height = topDown ? -static_cast<int64_t>(info.biHeight) : info.biHeight;
    const uint64_t width = static_cast<uint64_t>(info.biWidth);
    if (width > QX_IMAGE_MAX_SIDE || height > QX_IMAGE_MAX_SIDE)
        return nullptr;
    const uint32_t stride = DibRowStride(static_cast<uint32_t>(width), info.biBitCount);
    if (stride == 0 || static_cast<uint64_t>(stride) * height > QX_IMAGE_MAX_DIB_BYTES)
        return nullptr;

    uint32_t colours = 0;
    if (info.biBitCount <= 8) {
        const uint32_t most = 1u << info.biBitCount;
        colours = info.biClrUsed ? info.biClrUsed : most;
        if (colours > most)
            return nullptr;
    }
    const uint64_t tableAt = infoAt + info.biSize;
    if (tableAt + colours * 4ull > size)
        return nullptr;
    const uint64_t pixelBytes = static_cast<uint64_t>(stride) * height;
    uint64_t pixelsAt = tableAt + colours * 4ull;
    if (fileHeader)
        pixelsAt = Little32(bytes + 10);
    if (pixelsAt > size || pixelBytes > size - pixelsAt)
        return nullptr;

    auto *header = static_cast<BITMAPINFO *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, colours * 4 + 48));
    if (!header)
        return nullptr;
    header->bmiHeader = info;
    header->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header->bmiHeader.biHeight = static_cast<LONG>(height);
    header->bmiHeader.biClrUsed = colours;
    const auto *table = reinterpret_cast<const RGBQUAD *>(bytes + tableAt);
    std::memcpy(header->bmiColors, table, colours * 4);
    if (colours) {
        auto *block = static_cast<LOGPALETTE *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, colours * 4 + 8));
        if (!block) {
            FreeImageBlock(header);
            return nullptr;
        }
        block->palVersion = 0x300;
        block->palNumEntries = static_cast<WORD>(colours);
        PALETTEENTRY *entries = block->palPalEntry;
        for (uint32_t i = 0; i < colours; i++)
            entries[i] = {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
        record->palette = block;
    }
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, header, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
        if (bitmap)
            DeleteObject(bitmap);
        FreeImageBlock(record->palette);
        record->palette = nullptr;
        FreeImageBlock(header);
        return nullptr;
    }
    // Rows go bottom-up whichever way the data stores them.
    const uint8_t *pixels = bytes + pixelsAt;
    auto *out = static_cast<uint8_t *>(bits);
    if (topDown) {
        for (uint64_t y = 0; y < height; y++)
            std::memcpy(out + (height - 1 - y) * stride, pixels + y * stride, stride);
    } else {
        std::memcpy(out, pixels, static_cast<size_t>(pixelBytes));
    }
    record->header = header;
    record->bits = bits;
    record->colourCount = colours;
    record->sourceWidth = record->width = static_cast<uint32_t>(width);
    record->sourceHeight = record->height = static_cast<uint32_t>(height);
    record->reserved1 = 0;
    record->reserved2 = 0;
    return bitmap;
}
