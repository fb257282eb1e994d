// The client-image copy: an application image out of client memory into
// tightly packed memory under the unpack store state (no transfer, no
// conversion), its packed sizes, and the polygon stipple written back into
// application memory under the pack state. While a display list executes the
// plain store state is used instead.
#include <cstring>

#include "context/context.h"
#include "pixels/pixel_state.h"
#include "pixels/span.h"

namespace gl_client_image
{

constexpr uint32_t GL_COLOR_INDEX = 0x1900;
constexpr uint32_t GL_BITMAP = 0x1A00;

constexpr __GlPixelStoreState kPlainStore = {1, 0, 0, 0, 0, 0, 0, 0};

// Byte i with its eight bits in reverse order.
struct BitReversal {
    uint8_t entry[256];
    constexpr BitReversal() : entry()
    {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t r = 0;
            for (uint32_t b = 0; b < 8; b++)
                r |= (i >> b & 1) << (7 - b);
            entry[i] = uint8_t(r);
        }
    }
};
constexpr BitReversal kReverse;

// The n most significant bits of a byte (n = 0..8).
constexpr uint8_t HighBits(uint32_t n)
{
    return uint8_t(0xFF00u >> n);
}

// Rounded up to a multiple of the alignment (an alignment below 1 counts as 1).
uint64_t Aligned(uint64_t bytes, int32_t alignment)
{
    const uint64_t a = alignment > 1 ? uint64_t(alignment) : 1;
    return (bytes + a - 1) / a * a;
}

uint64_t NonNegative(int32_t v)
{
    return v > 0 ? uint64_t(v) : 0;
}

void UnpackBitmap(const __GlPixelStoreState &st, uint32_t c, uint64_t width, uint64_t height, const uint8_t *pixels,
                  uint8_t *dst)
{
    const uint64_t rowPixels = st.rowLength > 0 ? uint64_t(st.rowLength) : width;
    const uint64_t stride = Aligned((rowPixels * c + 7) / 8, st.alignment);
    const uint64_t offset = NonNegative(st.skipPixels) * c;
    const uint32_t k = uint32_t(offset % 8);
    const uint64_t bits = width * c;
    const uint64_t outBytes = (bits + 7) / 8;
    if (outBytes == 0)
        return;
    const uint32_t lastBits = uint32_t(bits - 8 * (outBytes - 1));
    const bool reverse = st.lsbFirst != 0;
    const uint8_t *row = pixels + NonNegative(st.skipRows) * stride + offset / 8;
    for (uint64_t y = 0; y < height; y++, row += stride) {
        auto in = [&](uint64_t i) { return reverse ? kReverse.entry[row[i]] : row[i]; };
        if (k == 0) {
            for (uint64_t j = 0; j < outBytes; j++)
                dst[j] = in(j);
        } else {
            for (uint64_t j = 0; j < outBytes; j++) {
                uint32_t v = uint32_t(in(j)) << k;
                // The next source byte only while the row's bits reach it.
                if (k + bits > 8 * (j + 1))
                    v |= uint32_t(in(j + 1)) >> (8 - k);
                dst[j] = uint8_t(v);
            }
        }
        dst[outBytes - 1] &= HighBits(lastBits);
        dst += outBytes;
    }
}

void UnpackElements(const __GlPixelStoreState &st, uint32_t c, uint32_t s, uint64_t width, uint64_t height,
                    uint64_t depth, const uint8_t *pixels, uint8_t *dst)
{
    const uint64_t rowPixels = st.rowLength > 0 ? uint64_t(st.rowLength) : width;
    const uint64_t stride = Aligned(uint64_t(s) * c * rowPixels, st.alignment);
    const uint64_t imageStride = stride * (st.imageHeight > 0 ? uint64_t(st.imageHeight) : height);
    const uint64_t packedRow = uint64_t(s) * c * width;
    const bool swap = st.swapBytes != 0 && s > 1;
    const uint8_t *image = pixels + NonNegative(st.skipImages) * imageStride + NonNegative(st.skipRows) * stride +
                           NonNegative(st.skipPixels) * c * s;
    for (uint64_t z = 0; z < depth; z++, image += imageStride) {
        if (!swap && stride == packedRow) {
            std::memcpy(dst, image, packedRow * height);
            dst += packedRow * height;
            continue;
        }
        const uint8_t *row = image;
        for (uint64_t y = 0; y < height; y++, row += stride) {
            if (!swap) {
                std::memcpy(dst, row, packedRow);
                dst += packedRow;
                continue;
            }
            for (uint64_t e = 0; e < packedRow; e += s)
                for (uint32_t b = 0; b < s; b++)
                    *dst++ = row[e + s - 1 - b];
        }
    }
}

} // namespace gl_client_image

const __GlPixelStoreState &__glClientStoreState(const __GlContext *gc, bool pack)
{
    if (gc->executingList)
        return gl_client_image::kPlainStore;
    return pack ? gc->pixel.pack : gc->pixel.unpack;
}

uint64_t __glPackedImageSize(uint32_t format, uint32_t type, int32_t width, int32_t height)
{
    using namespace gl_client_image;
    const uint64_t c = __glFormatComponentCount(type, format);
    const uint64_t w = NonNegative(width), h = NonNegative(height);
    if (type == GL_BITMAP)
        return ((w + 7) >> 3) * c * h;
    return uint64_t(__glTypeByteSize(type)) * w * c * h;
}

uint64_t __glPackedImageSize3D(uint32_t format, uint32_t type, int32_t width, int32_t height, int32_t depth)
{
    return __glPackedImageSize(format, type, width, height) * gl_client_image::NonNegative(depth);
}

void __glUnpackClientImage(__GlContext *gc, int32_t width, int32_t height, int32_t depth, uint32_t format,
                           uint32_t type, const void *pixels, void *destination)
{
    using namespace gl_client_image;
    const __GlPixelStoreState &st = __glClientStoreState(gc, false);
    const uint32_t c = __glFormatComponentCount(type, format);
    const auto *src = static_cast<const uint8_t *>(pixels);
    auto *dst = static_cast<uint8_t *>(destination);
    if (type == GL_BITMAP) // one image: depth does not apply
        return UnpackBitmap(st, c, NonNegative(width), NonNegative(height), src, dst);
    const uint32_t s = __glTypeByteSize(type);
    if (s == 0)
        return;
    UnpackElements(st, c, s, NonNegative(width), NonNegative(height), NonNegative(depth), src, dst);
}

void __glUnpackClientImage2D(void *destination, const void *pixels, __GlContext *gc, int32_t width, int32_t height,
                             uint32_t format, uint32_t type)
{
    __glUnpackClientImage(gc, width, height, 1, format, type, pixels, destination);
}

void __glUnpackPolygonStipple(__GlContext *gc, const uint8_t *pattern, void *destination)
{
    using namespace gl_client_image;
    const __GlPixelStoreState &st = __glClientStoreState(gc, true);
    const uint64_t c = __glFormatComponentCount(GL_BITMAP, GL_COLOR_INDEX);
    const uint64_t rowPixels = st.rowLength > 0 ? uint64_t(st.rowLength) : 32;
    const uint64_t stride = Aligned((c * rowPixels + 7) / 8, st.alignment);
    const uint64_t offset = NonNegative(st.skipPixels) * c;
    const uint32_t k = uint32_t(offset % 8);
    const uint64_t bits = 32 * c;
    const bool reverse = st.lsbFirst != 0;
    auto *base = static_cast<uint8_t *>(destination);
    for (uint64_t r = 0; r < 32; r++) {
        uint8_t *row = base + (NonNegative(st.skipRows) + r) * stride + offset / 8;
        const uint8_t *in = pattern + r * 4 * c;
        // Byte by byte over the run: the pattern's bits under a mask, the
        // destination's own bits outside it.
        for (uint64_t first = 0; first < bits;) {
            const uint64_t at = k + first;
            const uint64_t byte = at / 8;
            const uint32_t shift = uint32_t(at % 8);
            const uint32_t take = uint32_t(8 - shift < bits - first ? 8 - shift : bits - first);
            // The next `take` pattern bits, most significant first.
            uint32_t value = 0;
            for (uint32_t b = 0; b < take; b++) {
                const uint64_t i = first + b;
                value = value << 1 | (in[i / 8] >> (7 - i % 8) & 1);
            }
            const uint32_t mask = ((1u << take) - 1) << (8 - shift - take);
            const uint8_t old = reverse ? kReverse.entry[row[byte]] : row[byte];
            const uint8_t merged = uint8_t((old & ~mask) | (value << (8 - shift - take) & mask));
            row[byte] = reverse ? kReverse.entry[merged] : merged;
            first += take;
        }
    }
}
