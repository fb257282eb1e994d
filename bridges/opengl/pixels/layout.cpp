// The unpack layout: start address, strides and element sizes of a source
// image from the request's unpack fields, formed in 64 bits.
#include "context/context.h"
#include "pixels/span.h"
#include "textures/formats.h"
#include "wgl/wgl.h"

namespace gl_layout
{

constexpr uint32_t GL_BITMAP = 0x1A00;
constexpr uint64_t kAddressSpace = 0xFFFFFFFFull;

uint64_t Aligned(uint64_t bytes, int32_t alignment)
{
    const uint64_t a = alignment > 1 ? uint64_t(alignment) : 1;
    return (bytes + a - 1) / a * a;
}

uint64_t NonNegative(int64_t v)
{
    return v > 0 ? uint64_t(v) : 0;
}

} // namespace gl_layout

bool __glComputeUnpackLayout(__GlSpanInfo *span)
{
    using namespace gl_layout;
    const uint32_t type = span->srcType;
    const uint64_t c = __glFormatComponentCount(type, span->srcFormat);
    const uint64_t e = __glTypeByteSize(type);
    // Block types count row length and image height in blocks.
    const bool block = __glIsBlockType(type);
    const uint64_t rowLength = NonNegative(block ? (int64_t(span->srcRowLength) + 3) / 4 : span->srcRowLength);
    const uint64_t imageRows = NonNegative(block ? (int64_t(span->srcImageHeight) + 3) / 4 : span->srcImageHeight);
    const bool bitmap = type == GL_BITMAP;
    const uint64_t rowBytes = Aligned(bitmap ? (rowLength + 7) / 8 : rowLength * c * e, span->srcAlignment);
    const uint64_t imageBytes = imageRows * rowBytes;
    const uint64_t skipRows = NonNegative(span->srcSkipRows), skipPixels = NonNegative(span->srcSkipPixels);
    const uint64_t skipImages = NonNegative(span->srcSkipImages);

    uint64_t start;
    if (bitmap)
        start = rowBytes * skipRows + skipPixels / 8;
    else
        start = rowBytes * skipRows + imageBytes * skipImages + c * e * skipPixels;
    // The last byte the image can reach must stay inside the address space.
    const uint64_t rows = NonNegative(span->height), images = NonNegative(span->depth);
    const uint64_t rowUse = bitmap ? (skipPixels % 8 + NonNegative(span->width) + 7) / 8 : NonNegative(span->width) * c * e;
    const uint64_t extent = start + (images > 1 ? (images - 1) * imageBytes : 0) +
                            (rows > 1 ? (rows - 1) * rowBytes : 0) + rowUse;
    if (extent > kAddressSpace - uintptr_t(span->srcData) || rowBytes > 0x7FFFFFFF || imageBytes > 0x7FFFFFFF) {
        __glSetError(GL_INVALID_VALUE);
        return false;
    }

    span->srcPlain = !((bitmap && (span->srcSkipPixels & 7) != 0) || (span->srcSwapBytes && e > 1));
    span->srcRow = static_cast<const uint8_t *>(span->srcData) + start;
    span->srcBitOffset = bitmap ? span->srcSkipPixels % 8 : 0;
    span->srcRowStride = int32_t(rowBytes);
    span->srcPixelStride = int32_t(c * e);
    span->srcComponents = int32_t(c);
    span->srcElementSize = int32_t(e);
    span->srcImageStride = int32_t(imageBytes);
    return true;
}
