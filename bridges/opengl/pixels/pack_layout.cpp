// The pack layout: first row, strides and element sizes of a destination
// image from the request's pack fields, formed in 64 bits.
#include "pixels/span.h"
#include "textures/formats.h"

namespace gl_pack_layout
{

constexpr uint32_t kBitmapType = 0x1A00;

uint64_t PackAligned(uint64_t bytes, int32_t alignment)
{
    const uint64_t a = alignment > 1 ? uint64_t(alignment) : 1;
    return (bytes + a - 1) / a * a;
}

// Counts below zero count as none; block types count whole 4 x 4 blocks.
uint64_t PackCount(int32_t n, bool blocks)
{
    const int64_t v = blocks ? (int64_t(n) + 3) / 4 : int64_t(n);
    return v > 0 ? uint64_t(v) : 0;
}

} // namespace gl_pack_layout

void __glComputePackLayout(__GlSpanInfo *span)
{
    using namespace gl_pack_layout;
    const uint32_t type = span->dstType;
    const bool block = __glIsBlockType(type);
    const bool bitmap = type == kBitmapType;
    const uint64_t rowLength = PackCount(span->dstRowLength, block);
    const uint64_t imageRows = PackCount(span->dstImageHeight, block);
    const uint64_t skipRows = PackCount(span->dstSkipRows, block);
    const uint64_t skipPixels = PackCount(span->dstSkipPixels, block);
    const uint64_t skipImages = PackCount(span->dstSkipImages, false);
    const uint64_t c = __glFormatComponentCount(type, span->dstFormat);
    const uint64_t e = __glTypeByteSize(type);

    const uint64_t rowBytes = PackAligned(bitmap ? (rowLength + 7) / 8 : rowLength * c * e, span->dstAlignment);
    const uint64_t imageBytes = imageRows * rowBytes;
    // Formed as an address: a bound pack buffer's destination is an offset.
    const uint64_t start = bitmap ? rowBytes * skipRows + skipPixels / 8
                                  : rowBytes * skipRows + imageBytes * skipImages + c * e * skipPixels;
    span->dstRow = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(span->dstData) + uintptr_t(start));
    span->dstBitOffset = bitmap ? int32_t(skipPixels % 8) : 0;
    span->dstPlain = !((bitmap && skipPixels % 8 != 0) || (e > 1 && span->dstSwapBytes));
    span->dstRowStride = int32_t(rowBytes);
    span->dstPixelStride = int32_t(c * e);
    span->dstComponents = int32_t(c);
    span->dstImageStride = int32_t(imageBytes);
    span->dstElementSize = int32_t(e);
    // Packing clamps unless a caller asks for the raw values afterwards.
    span->clampAllowed = 1;
    span->rawValues = 0;
}
