// Texture images from client memory: glTexImage1D and glTexImage2D define
// a level (of a 1D, 2D or rectangle texture, a cube map's face, or a proxy's level,
// which keeps the size and format alone), glTexSubImage2D replaces a box
// of it; glCopyTexImage2D and
// glCopyTexSubImage2D take theirs from the read framebuffer through the
// pixel read (with its transfer operations). The level keeps its image
// in the layout the driver's chooser picks for the internal format (A8,
// L8, L4A4, L8A8, 5-6-5, 4-4-4-4, 5-5-5-1, a depth layout of 16 or 24
// bits or a float, or R, G, B, A bytes); the
// hardware side is told of each definition and update through its texture
// slots.
//
// Input policy: sizes and offsets come from the application. Every extent
// is formed in 64 bits and checked against the limits and the level before
// anything is allocated or written; a refused call changes nothing.
#include <algorithm>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/dispatch.h"
#include "context/enables.h"
#include "context/extensions.h"
#include "context/gl_enums.h"
#include "hw/driver.h"
#include "pixels/dest_stages.h"
#include "pixels/pixel_state.h"
#include "pixels/source_stages.h"
#include "pixels/span.h"
#include "textures/internal.h"
#include "textures/objects.h"
#include "vertex/buffer_objects.h"

namespace gl_tex_image
{

using namespace gl;

constexpr int32_t kRgba8Layout = 69;
constexpr uint32_t kBytesPerTexel = 4; // a texel of R, G, B, A bytes

// The layouts a level of this path is kept in: the driver's chooser picks
// one by internal format, and the colour layouts it can write are taken
// (every other choice keeps R, G, B, A bytes).
enum : int32_t {
    kA8Layout = 0,
    kL8Layout = 11,
    kLA4Layout = 33,
    kLA8Layout = 34,
    kRgb565Layout = 44,
    kBgra4444Layout = 45,
    kBgra5551Layout = 46,
};

// The depth layouts: a 16-bit value, 24 bits in the low bits of a 32-bit
// word, a float.
enum : int32_t {
    kD16Layout = 51,
    kD24Layout = 52,
    kD32fLayout = 54,
};

bool DepthLayout(int32_t layout)
{
    return layout == kD16Layout || layout == kD24Layout || layout == kD32fLayout;
}

// The wide layouts: 16-bit luminance, four 16-bit fields, four halves,
// four floats (R, G, B, A); and R, G, B, A bytes read as sRGB.
enum : int32_t {
    kL16Layout = 14,
    kRgba16Layout = 48,
    kRgba16fLayout = 79,
    kRgba32fLayout = 80,
    kSrgba8Layout = 81,
};

bool WideLayout(int32_t layout)
{
    return layout == kL16Layout || layout == kRgba16Layout || layout == kRgba16fLayout || layout == kRgba32fLayout;
}

// The layouts kept as R, G, B, A bytes.
bool ByteLayout(int32_t layout)
{
    return layout == kRgba8Layout || layout == kSrgba8Layout;
}

// A float as a half: round to nearest even, overflow to infinity, NaN
// kept a NaN, values below the smallest normal half as denormals.
uint16_t ToHalf(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    const uint32_t sign = b >> 16 & 0x8000;
    const uint32_t abs = b & 0x7FFFFFFF;
    if (abs > 0x7F800000)
        return uint16_t(sign | 0x7E00);
    if (abs >= 0x477FF000) // rounds past the largest half
        return uint16_t(sign | 0x7C00);
    if (abs < 0x38800000) { // below 2^-14: a denormal half (or zero)
        if (abs < 0x33000000)
            return uint16_t(sign);
        const uint32_t mantissa = (abs & 0x7FFFFF) | 0x800000;
        const uint32_t shift = 126 - (abs >> 23); // to units of 2^-24
        const uint32_t value = mantissa >> shift, rest = mantissa & ((1u << shift) - 1), half = 1u << (shift - 1);
        return uint16_t(sign | (value + (rest > half || (rest == half && (value & 1)))));
    }
    const uint32_t value = ((abs >> 13) - (112u << 10)), rest = abs & 0x1FFF;
    return uint16_t(sign | (value + (rest > 0x1000 || (rest == 0x1000 && (value & 1)))));
}

float FromHalf(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000) << 16, e = h >> 10 & 0x1F, m = h & 0x3FF;
    uint32_t b;
    if (e == 0) {
        const float v = float(m) / 16777216.0f; // m x 2^-24
        return sign ? -v : v;
    }
    b = e == 31 ? sign | 0x7F800000 | m << 13 : sign | (e + 112) << 23 | m << 13;
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// One RGBA texel in a wide layout (the unsigned normalised ones clamped to
// [0, 1] and rounded to the nearest step; halves and floats as they are),
// and back.
void EncodeWide(int32_t layout, const float *rgba, uint8_t *out)
{
    auto unorm16 = [](float v) {
        return uint16_t(!(v > 0.0f) ? 0 : v >= 1.0f ? 65535 : uint32_t(double(v) * 65535.0 + 0.5));
    };
    uint16_t h[4];
    switch (layout) {
    case kL16Layout:
        h[0] = unorm16(rgba[0]);
        std::memcpy(out, h, 2);
        return;
    case kRgba16Layout:
        for (int c = 0; c < 4; c++)
            h[c] = unorm16(rgba[c]);
        std::memcpy(out, h, 8);
        return;
    case kRgba16fLayout:
        for (int c = 0; c < 4; c++)
            h[c] = ToHalf(rgba[c]);
        std::memcpy(out, h, 8);
        return;
    default:
        std::memcpy(out, rgba, 16);
        return;
    }
}

void DecodeWide(int32_t layout, const uint8_t *in, float *rgba)
{
    uint16_t h[4] = {};
    switch (layout) {
    case kL16Layout:
        std::memcpy(h, in, 2);
        rgba[0] = rgba[1] = rgba[2] = float(h[0]) / 65535.0f, rgba[3] = 1.0f;
        return;
    case kRgba16Layout:
        std::memcpy(h, in, 8);
        for (int c = 0; c < 4; c++)
            rgba[c] = float(h[c]) / 65535.0f;
        return;
    case kRgba16fLayout:
        std::memcpy(h, in, 8);
        for (int c = 0; c < 4; c++)
            rgba[c] = FromHalf(h[c]);
        return;
    default:
        std::memcpy(rgba, in, 16);
        return;
    }
}

// The block layouts of the S3TC formats (kept as the application gives
// their blocks).
enum : int32_t {
    kDxt1RgbLayout = 55,
    kDxt1RgbaLayout = 56,
    kDxt3Layout = 57,
    kDxt5Layout = 58,
};

int32_t LayoutOf(uint32_t internalFormat, bool blocks = false)
{
    const auto choose = __glDriverRecordTable[0].ops.chooseTexFormat;
    const uint32_t id = choose ? choose(internalFormat) : uint32_t(kRgba8Layout);
    if (blocks)
        return int32_t(id) >= kDxt1RgbLayout && int32_t(id) <= kDxt5Layout ? int32_t(id) : -1;
    switch (int32_t(id)) {
    case kA8Layout:
    case kL8Layout:
    case kLA4Layout:
    case kLA8Layout:
    case kRgb565Layout:
    case kBgra4444Layout:
    case kBgra5551Layout:
    case kD16Layout:
    case kD24Layout:
    case kD32fLayout:
    case kL16Layout:
    case kRgba16Layout:
    case kRgba16fLayout:
    case kRgba32fLayout:
    case kSrgba8Layout:
        return int32_t(id);
    default:
        return kRgba8Layout;
    }
}

uint32_t BytesOf(int32_t layout)
{
    return uint32_t(__glTexFormatTable[size_t(layout)].bitsPerTexel) / 8;
}

// A channel in [0, 1] as an n-bit field: scaled by 2^n - 1, rounded to the
// nearest step.
inline uint32_t Field(float v, uint32_t bits)
{
    const float top = float((1u << bits) - 1);
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return uint32_t(top);
    return uint32_t(v * top + 0.5f);
}

// One texel of RGBA floats (what the base format keeps of them: luminance
// in red) written in a layout.
void EncodeTexel(int32_t layout, const float *rgba, uint8_t *out)
{
    uint32_t v = 0;
    switch (layout) {
    case kA8Layout: out[0] = uint8_t(Field(rgba[3], 8)); return;
    case kL8Layout: out[0] = uint8_t(Field(rgba[0], 8)); return;
    case kLA4Layout: out[0] = uint8_t(Field(rgba[0], 4) | Field(rgba[3], 4) << 4); return;
    case kLA8Layout: out[0] = uint8_t(Field(rgba[0], 8)), out[1] = uint8_t(Field(rgba[3], 8)); return;
    case kRgb565Layout: v = Field(rgba[0], 5) << 11 | Field(rgba[1], 6) << 5 | Field(rgba[2], 5); break;
    case kBgra4444Layout:
        v = Field(rgba[0], 4) << 8 | Field(rgba[1], 4) << 4 | Field(rgba[2], 4) | Field(rgba[3], 4) << 12;
        break;
    case kBgra5551Layout:
        v = Field(rgba[0], 5) << 10 | Field(rgba[1], 5) << 5 | Field(rgba[2], 5) | Field(rgba[3], 1) << 15;
        break;
    default:
        for (int c = 0; c < 4; c++)
            out[c] = uint8_t(Field(rgba[c], 8));
        return;
    }
    out[0] = uint8_t(v), out[1] = uint8_t(v >> 8);
}

// The fields of a layout's little-endian texel word: shift and bits, up
// to four.
struct LayoutFields {
    uint32_t count;
    uint8_t shift[4], bits[4];
};

LayoutFields FieldsOf(int32_t layout)
{
    switch (layout) {
    case kA8Layout:
    case kL8Layout: return {1, {0}, {8}};
    case kLA4Layout: return {2, {0, 4}, {4, 4}};
    case kLA8Layout: return {2, {0, 8}, {8, 8}};
    case kRgb565Layout: return {3, {11, 5, 0}, {5, 6, 5}};
    case kBgra4444Layout: return {4, {8, 4, 0, 12}, {4, 4, 4, 4}};
    case kBgra5551Layout: return {4, {10, 5, 0, 15}, {5, 5, 5, 1}};
    case kD16Layout: return {1, {0}, {16}};
    case kD24Layout: return {1, {0}, {24}};
    default: return {4, {0, 8, 16, 24}, {8, 8, 8, 8}};
    }
}

// The format id of a level without an image.
constexpr int32_t kGlTexLevelNoFormat = 112;

// The base format of the internal formats this path stores, 0 for others.
uint32_t BaseFormatOf(int32_t internalFormat)
{
    switch (uint32_t(internalFormat)) {
    case 1:
    case GL_LUMINANCE:
    case GL_LUMINANCE4:
    case GL_LUMINANCE8:
    case GL_LUMINANCE12:
    case GL_LUMINANCE16:
        return GL_LUMINANCE;
    case 2:
    case GL_LUMINANCE_ALPHA:
    case GL_LUMINANCE4_ALPHA4:
    case GL_LUMINANCE6_ALPHA2:
    case GL_LUMINANCE8_ALPHA8:
    case GL_LUMINANCE12_ALPHA4:
    case GL_LUMINANCE12_ALPHA12:
    case GL_LUMINANCE16_ALPHA16:
        return GL_LUMINANCE_ALPHA;
    case GL_ALPHA:
    case GL_ALPHA4:
    case GL_ALPHA8:
    case GL_ALPHA12:
    case GL_ALPHA16:
        return GL_ALPHA;
    case GL_INTENSITY:
    case GL_INTENSITY4:
    case GL_INTENSITY8:
    case GL_INTENSITY12:
    case GL_INTENSITY16:
        return GL_INTENSITY;
    case 3:
    case GL_RGB:
    case GL_R3_G3_B2:
    case GL_RGB4:
    case GL_RGB5:
    case GL_RGB8:
    case GL_RGB10:
    case GL_RGB12:
    case GL_RGB16:
        return GL_RGB;
    case 4:
    case GL_RGBA:
    case GL_RGBA2:
    case GL_RGBA4:
    case GL_RGB5_A1:
    case GL_RGBA8:
    case GL_RGB10_A2:
    case GL_RGBA12:
    case GL_RGBA16:
    case GL_RGBA16F:
    case GL_RGBA32F:
    case GL_SRGB_ALPHA:
    case GL_SRGB8_ALPHA8:
        return GL_RGBA;
    case GL_RGB16F:
    case GL_SRGB:
    case GL_SRGB8:
        return GL_RGB;
    case GL_SLUMINANCE:
    case GL_SLUMINANCE8:
        return GL_LUMINANCE;
    case GL_SLUMINANCE_ALPHA:
    case GL_SLUMINANCE8_ALPHA8:
        return GL_LUMINANCE_ALPHA;
    case GL_DEPTH_COMPONENT:
    case GL_DEPTH_COMPONENT16:
    case GL_DEPTH_COMPONENT24:
    case GL_DEPTH_COMPONENT32:
        return GL_DEPTH_COMPONENT;
    default:
        return 0;
    }
}

// The unpack stage of a client type: its elements to floats in [0, 1]
// (packed types give their fields in the format's order). Null for
// GL_FLOAT, whose elements are floats already.
__GlSpanStage UnpackStageOf(uint32_t type)
{
    switch (type) {
    case GL_UNSIGNED_BYTE: return __glUnpackSpan_UNSIGNED_BYTE;
    case GL_BYTE: return __glUnpackSpan_BYTE;
    case GL_UNSIGNED_SHORT: return __glUnpackSpan_UNSIGNED_SHORT;
    case GL_SHORT: return __glUnpackSpan_SHORT;
    case GL_UNSIGNED_INT: return __glUnpackSpan_UNSIGNED_INT;
    case GL_INT: return __glUnpackSpan_INT;
    case GL_HALF_FLOAT: return __glUnpackSpan_HALF_FLOAT;
    case GL_UNSIGNED_BYTE_3_3_2: return __glUnpackSpan_UNSIGNED_BYTE_3_3_2;
    case GL_UNSIGNED_BYTE_2_3_3_REV: return __glUnpackSpan_UNSIGNED_BYTE_2_3_3_REV;
    case GL_UNSIGNED_SHORT_5_6_5: return __glUnpackSpan_UNSIGNED_SHORT_5_6_5;
    case GL_UNSIGNED_SHORT_5_6_5_REV: return __glUnpackSpan_UNSIGNED_SHORT_5_6_5_REV;
    case GL_UNSIGNED_SHORT_4_4_4_4: return __glUnpackSpan_UNSIGNED_SHORT_4_4_4_4;
    case GL_UNSIGNED_SHORT_4_4_4_4_REV: return __glUnpackSpan_UNSIGNED_SHORT_4_4_4_4_REV;
    case GL_UNSIGNED_SHORT_5_5_5_1: return __glUnpackSpan_UNSIGNED_SHORT_5_5_5_1;
    case GL_UNSIGNED_SHORT_1_5_5_5_REV: return __glUnpackSpan_UNSIGNED_SHORT_1_5_5_5_REV;
    case GL_UNSIGNED_INT_8_8_8_8: return __glUnpackSpan_UNSIGNED_INT_8_8_8_8;
    case GL_UNSIGNED_INT_8_8_8_8_REV: return __glUnpackSpan_UNSIGNED_INT_8_8_8_8_REV;
    case GL_UNSIGNED_INT_10_10_10_2: return __glUnpackSpan_UNSIGNED_INT_10_10_10_2;
    case GL_UNSIGNED_INT_2_10_10_10_REV: return __glUnpackSpan_UNSIGNED_INT_2_10_10_10_REV;
    default: return nullptr;
    }
}

bool ReadableType(uint32_t type)
{
    return type == GL_FLOAT || UnpackStageOf(type) != nullptr;
}

// The stage that turns a client format's components into RGBA; null for
// GL_RGBA itself.
__GlSpanStage ExpandStageOf(uint32_t format)
{
    switch (format) {
    case GL_RED: return __glExpandSpan_RED;
    case GL_GREEN: return __glExpandSpan_GREEN;
    case GL_BLUE: return __glExpandSpan_BLUE;
    case GL_ALPHA: return __glExpandSpan_ALPHA;
    case GL_RGB: return __glExpandSpan_RGB;
    case GL_BGR: return __glExpandSpan_BGR;
    case GL_BGRA: return __glSelectSpan_BGRA;
    case GL_LUMINANCE: return __glExpandSpan_LUMINANCE;
    case GL_LUMINANCE_ALPHA: return __glExpandSpan_LUMINANCE_ALPHA;
    default: return nullptr;
    }
}

// The client formats this path reads: the colour formats, and depth for
// the depth layouts.
bool ReadableFormat(uint32_t format)
{
    return format == GL_RGBA || format == GL_DEPTH_COMPONENT || ExpandStageOf(format) != nullptr;
}

// A depth image goes into a depth level only, and a colour image into a
// colour level only.
bool FormatFitsBase(uint32_t format, uint32_t base)
{
    return (format == GL_DEPTH_COMPONENT) == (base == GL_DEPTH_COMPONENT);
}

// One depth value, clamped to [0, 1], in a depth layout: the nearest step
// of 16 or 24 bits, or the float.
void EncodeDepth(int32_t layout, float d, uint8_t *out)
{
    const float v = d > 0.0f ? (d < 1.0f ? d : 1.0f) : 0.0f;
    if (layout == kD32fLayout) {
        std::memcpy(out, &v, 4);
        return;
    }
    const uint32_t bits = layout == kD16Layout ? 16 : 24;
    const uint32_t word = uint32_t(double(v) * double((1u << bits) - 1) + 0.5);
    std::memcpy(out, &word, layout == kD16Layout ? 2 : 4);
}

// The stage that keeps what a base format holds of RGBA; null for GL_RGBA.
__GlSpanStage ReduceStageOf(uint32_t base)
{
    switch (base) {
    case GL_RGB: return __glReduceSpan_RGB;
    case GL_ALPHA: return __glReduceSpan_ALPHA;
    case GL_LUMINANCE: return __glReduceSpan_LUMINANCE;
    case GL_LUMINANCE_ALPHA: return __glReduceSpan_LUMINANCE_ALPHA;
    case GL_INTENSITY: return __glReduceSpan_INTENSITY;
    default: return nullptr;
    }
}

bool KnownFormat(uint32_t format)
{
    switch (format) {
    case GL_RED:
    case GL_GREEN:
    case GL_BLUE:
    case GL_ALPHA:
    case GL_RGB:
    case GL_RGBA:
    case GL_BGR:
    case GL_BGRA:
    case GL_LUMINANCE:
    case GL_LUMINANCE_ALPHA:
    case GL_DEPTH_COMPONENT:
        return true;
    default:
        return false;
    }
}

bool KnownType(uint32_t type)
{
    return ReadableType(type);
}

int32_t Log2Floor(int32_t v)
{
    int32_t n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

// Bytes of a texel of the level's four-byte layout from RGBA floats:
// clamped to [0, 1], rounded to the nearest step.
inline uint8_t ToByte(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    return uint8_t(v * 255.0f + 0.5f);
}

// Copies a width x height client image into the level at (x, y): the
// image taken under the unpack state into tight rows, each row through its
// type's unpack stage, its format's expansion to RGBA and the level's base
// format, then stored as bytes. False (GL_OUT_OF_MEMORY recorded, nothing
// written) when the working memory cannot be had.
bool StoreBox(__GlContext *gc, const void *pixels, uint32_t format, uint32_t type, __GlTexLevel &level, int32_t x,
              int32_t y, int32_t width, int32_t height, int32_t depth = 1, int32_t z = 0)
{
    auto *image = static_cast<uint8_t *>(level.data);
    const int32_t layout = level.formatId;
    const uint32_t texelBytes = BytesOf(layout);
    // The plain RGBA bytes go in straight from the client's rows.
    if (format == GL_RGBA && type == GL_UNSIGNED_BYTE && level.baseFormat == GL_RGBA && ByteLayout(layout)) {
        const __GlPixelStoreState &st = __glClientStoreState(gc, false);
        const uint64_t rowPixels = st.rowLength > 0 ? uint64_t(st.rowLength) : uint64_t(width);
        const uint64_t alignment = st.alignment == 1 || st.alignment == 2 || st.alignment == 8 ? uint64_t(st.alignment)
                                                                                                : 4;
        const uint64_t stride = (rowPixels * kBytesPerTexel + alignment - 1) / alignment * alignment;
        const uint64_t imageStride = stride * (st.imageHeight > 0 ? uint64_t(st.imageHeight) : uint64_t(height));
        const auto *first = static_cast<const uint8_t *>(pixels) +
                            uint64_t(st.skipImages > 0 ? st.skipImages : 0) * imageStride +
                            uint64_t(st.skipRows > 0 ? st.skipRows : 0) * stride +
                            uint64_t(st.skipPixels > 0 ? st.skipPixels : 0) * kBytesPerTexel;
        for (int32_t k = 0; k < depth; k++)
            for (int32_t row = 0; row < height; row++) {
                const uint64_t slice = uint64_t(z) + uint64_t(k), line = uint64_t(y) + uint64_t(row);
                std::memcpy(image + ((slice * uint64_t(level.height) + line) * uint64_t(level.width) + uint64_t(x)) *
                                        kBytesPerTexel,
                            first + uint64_t(k) * imageStride + uint64_t(row) * stride, size_t(width) * kBytesPerTexel);
            }
        return true;
    }
    const uint64_t tightBytes = __glPackedImageSize3D(format, type, width, height, depth);
    const uint64_t rowFloats = uint64_t(width) * 4;
    const uint64_t workBytes = tightBytes + 2 * rowFloats * sizeof(float);
    if (workBytes > 0x7FFFFFFFu) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return false;
    }
    void *work = workBytes ? gc->os.allocate(gc, uint32_t(workBytes)) : nullptr;
    if (!work) {
        if (workBytes)
            __glSetError(gl::GL_OUT_OF_MEMORY);
        return workBytes == 0;
    }
    struct Release {
        __GlContext *gc;
        void *block;
        ~Release() { gc->os.free(gc, block); }
    } release{gc, work};
    // The float rows first (aligned as the block is), the tight image behind them.
    float *const rowA = static_cast<float *>(work);
    float *const rowB = rowA + rowFloats;
    uint8_t *const tight = reinterpret_cast<uint8_t *>(rowB + rowFloats);
    __glUnpackClientImage(gc, width, height, depth, format, type, pixels, tight);
    const int32_t rows = height * depth; // the images' rows one after another
    const uint64_t rowBytes = rows ? tightBytes / uint64_t(rows) : 0;
    // The level's texel where row r of the box starts.
    auto rowStart = [&](int32_t r) {
        const uint64_t slice = uint64_t(z) + uint64_t(r / height), line = uint64_t(y) + uint64_t(r % height);
        return ((slice * uint64_t(level.height) + line) * uint64_t(level.width) + uint64_t(x)) * texelBytes;
    };
    __GlSpanInfo span = {};
    span.pixelsPerPass = width;
    span.srcComponents = int32_t(__glFormatComponentCount(type, format));
    span.dstComponents = 4;
    span.spanCapacity = uint32_t(width);
    const __GlSpanStage unpack = UnpackStageOf(type), expand = ExpandStageOf(format),
                        reduce = ReduceStageOf(level.baseFormat);
    for (int32_t row = 0; row < rows; row++) {
        const uint8_t *from = tight + uint64_t(row) * rowBytes;
        float *rgba = rowA;
        if (unpack)
            unpack(gc, &span, from, rowA);
        else
            std::memcpy(rowA, from, size_t(rowBytes));
        if (expand) {
            expand(gc, &span, rowA, rowB);
            rgba = rowB;
        }
        if (reduce) {
            float *other = rgba == rowA ? rowB : rowA;
            reduce(gc, &span, rgba, other);
            rgba = other;
        }
        uint8_t *to = image + rowStart(row);
        if (DepthLayout(layout)) {
            // One float a texel (the depth format has one component).
            for (size_t i = 0; i < size_t(width); i++)
                EncodeDepth(layout, rgba[i], to + i * texelBytes);
        } else if (WideLayout(layout)) {
            for (size_t i = 0; i < size_t(width); i++)
                EncodeWide(layout, rgba + i * 4, to + i * texelBytes);
        } else if (ByteLayout(layout)) {
            for (size_t i = 0; i < size_t(width) * 4; i++)
                to[i] = ToByte(rgba[i]);
        } else {
            for (size_t i = 0; i < size_t(width); i++)
                EncodeTexel(layout, rgba + i * 4, to + i * texelBytes);
        }
    }
    return true;
}

// Bytes a client image reaches from its start under the unpack state, in
// 64 bits: the skipped images, rows and pixels, every row of every image
// but the last, then the last row's pixels (as the image copy reads it).
uint64_t UnpackExtent(const __GlPixelStoreState &st, uint32_t format, uint32_t type, int32_t width, int32_t height,
                      int32_t depth)
{
    if (width <= 0 || height <= 0 || depth <= 0)
        return 0;
    auto positive = [](int32_t v) { return v > 0 ? uint64_t(v) : 0; };
    const uint64_t pixel = uint64_t(__glFormatComponentCount(type, format)) * __glTypeByteSize(type);
    const uint64_t a = st.alignment > 1 ? uint64_t(st.alignment) : 1;
    const uint64_t rowPixels = st.rowLength > 0 ? uint64_t(st.rowLength) : uint64_t(width);
    const uint64_t stride = (pixel * rowPixels + a - 1) / a * a;
    const uint64_t imageStride = stride * (st.imageHeight > 0 ? uint64_t(st.imageHeight) : uint64_t(height));
    return (positive(st.skipImages) + uint64_t(depth) - 1) * imageStride +
           (positive(st.skipRows) + uint64_t(height) - 1) * stride + (positive(st.skipPixels) + uint64_t(width)) * pixel;
}

// An image in a pixel buffer: with the buffer of 'binding' bound, the
// buffer's bytes at the offset the pointer names, mapped for the command
// and unmapped after it (the application's access word kept). Refused
// (GL_INVALID_OPERATION, nothing read or written): a mapped buffer, or an
// image that reaches past the buffer's end; GL_OUT_OF_MEMORY when the
// mapping cannot be had.
class PixelBufferImage
{
  public:
    PixelBufferImage(void *pixels, uint32_t target) : pixels_(pixels), target_(target) {}
    ~PixelBufferImage()
    {
        if (!buffer_)
            return;
        reinterpret_cast<uint8_t(WINAPI *)(uint32_t)>(reinterpret_cast<void *>(__glStubOf(kGlSlotUnmapBuffer)))(
            target_);
        buffer_->access = access_;
    }
    PixelBufferImage(const PixelBufferImage &) = delete;
    PixelBufferImage &operator=(const PixelBufferImage &) = delete;

    bool Refused() const { return refused_; }

  protected:
    void Resolve(__GlBufferObject *b, uint64_t extent, uint32_t access)
    {
        const uint64_t start = uint64_t(reinterpret_cast<uintptr_t>(pixels_));
        if (!b || b->mapped || b->size < 0 || start > uint64_t(b->size) || extent > uint64_t(b->size) - start) {
            __glSetError(gl::GL_INVALID_OPERATION);
            refused_ = true;
            return;
        }
        pixels_ = nullptr;
        if (extent == 0)
            return;
        const uint32_t accessBefore = b->access;
        using MapFn = void *(WINAPI *)(uint32_t, uint32_t);
        auto *base = static_cast<uint8_t *>(
            reinterpret_cast<MapFn>(reinterpret_cast<void *>(__glStubOf(kGlSlotMapBuffer)))(target_, access));
        if (!base) {
            __glSetError(gl::GL_OUT_OF_MEMORY);
            refused_ = true;
            return;
        }
        buffer_ = b;
        access_ = accessBefore;
        pixels_ = base + start;
    }

    void *pixels_;

  private:
    uint32_t target_;
    __GlBufferObject *buffer_ = nullptr;
    uint32_t access_ = 0;
    bool refused_ = false;
};

// The image of a texture command, mapped for reading while the command
// stores it; null: no image (the level's texels stay 0).
class UnpackSource : public PixelBufferImage
{
  public:
    UnpackSource(__GlContext *gc, const void *pixels, uint32_t format, uint32_t type, int32_t width, int32_t height,
                 int32_t depth)
        : PixelBufferImage(const_cast<void *>(pixels), gl::GL_PIXEL_UNPACK_BUFFER)
    {
        if (gc->buffers.boundNames[kGlBindPixelUnpack])
            Resolve(gc->buffers.bound[kGlBindPixelUnpack],
                    UnpackExtent(__glClientStoreState(gc, false), format, type, width, height, depth),
                    gl::GL_READ_ONLY);
    }
    // A compressed image: 'bytes' from the offset, whatever the unpack state.
    UnpackSource(__GlContext *gc, const void *pixels, uint64_t bytes)
        : PixelBufferImage(const_cast<void *>(pixels), gl::GL_PIXEL_UNPACK_BUFFER)
    {
        if (gc->buffers.boundNames[kGlBindPixelUnpack])
            Resolve(gc->buffers.bound[kGlBindPixelUnpack], bytes, gl::GL_READ_ONLY);
    }
    const void *Pixels() const { return pixels_; }
};

} // namespace gl_tex_image

bool __glCaptureUnpackImage(__GlContext *gc, int32_t width, int32_t height, int32_t depth, uint32_t format,
                            uint32_t type, const void *pixels, void *destination)
{
    const gl_tex_image::UnpackSource source(gc, pixels, format, type, width, height, depth);
    if (source.Refused())
        return false;
    if (source.Pixels())
        __glUnpackClientImage(gc, width, height, depth, format, type, source.Pixels(), destination);
    return true;
}

bool __glCaptureCompressedImage(__GlContext *gc, const void *data, uint32_t bytes, void *destination)
{
    const gl_tex_image::UnpackSource source(gc, data, bytes);
    if (source.Refused())
        return false;
    if (source.Pixels() && bytes)
        std::memcpy(destination, source.Pixels(), bytes);
    return true;
}

namespace gl_tex_image
{

// Every unit of this context that has the object bound at its kind hears
// of the new image.
void MarkUnits(__GlContext *gc, __GlTextureObject *t, int32_t kind)
{
    for (const __GlTexUserNode *n = t->boundUnits; n; n = n->next) {
        const uint32_t unit = uint32_t(n->key);
        if (unit < kGlTexUnits && gc->texture.boundTextures[unit][kind] == t)
            __glMarkUnitDirty(gc->dirty, unit, kGlUnitFormat, kGlUnitMaxLevel);
    }
}

// Defines level 'level' of a face as a width x height image of zeros in
// the layout the chooser picks for the internal format; null (GL_OUT_OF_MEMORY recorded, the level as it
// was) when its memory cannot be had.
__GlTexLevel *DefineLevel(__GlContext *gc, __GlTextureObject *t, int32_t level, int32_t internalFormat,
                          uint32_t base, int32_t width, int32_t height, int32_t face = 0, bool proxy = false,
                          int32_t depth = 1, bool zero = true, int32_t blockLayout = -1)
{
    const int32_t layout = blockLayout >= 0 ? blockLayout : LayoutOf(uint32_t(internalFormat));
    // A block layout's bytes: its 4 x 4 blocks of bitsPerTexel bits each.
    const uint64_t texels = blockLayout >= 0 ? ((uint64_t(width) + 3) / 4) * ((uint64_t(height) + 3) / 4) * uint64_t(depth)
                                             : uint64_t(width) * uint64_t(height) * uint64_t(depth);
    const uint64_t bytes = proxy ? 0 : texels * BytesOf(layout);
    if (bytes > 0x7FFFFFFFu) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return nullptr;
    }
    __GlTexLevel &l = t->faces[face][level];
    // A block of the same size that the level owns is kept.
    const bool reuse = bytes && l.data && l.ownsBlock && uint64_t(uint32_t(l.dataSize)) == bytes;
    void *data = reuse ? l.data : bytes ? gc->os.allocate(gc, uint32_t(bytes)) : nullptr;
    if (bytes && !data) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return nullptr;
    }
    if (l.data && l.ownsBlock && !reuse)
        gc->os.free(gc, l.data);
    const int32_t version = l.version;
    l = {};
    l.data = data;
    l.ownsBlock = data ? 1 : 0;
    l.dataSize = int32_t(bytes);
    l.width = l.widthNoBorder = width;
    l.height = l.heightNoBorder = height;
    l.depth = l.depthNoBorder = bytes || (proxy && width && height && depth) ? depth : 0;
    l.widthF = float(width);
    l.heightF = float(height);
    l.depthF = float(depth);
    l.widthLog2 = Log2Floor(width);
    l.heightLog2 = Log2Floor(height);
    l.depthLog2 = Log2Floor(depth);
    l.imageTexels = width * height;
    l.updateBox[1] = width;
    l.updateBox[3] = height;
    l.updateBox[5] = depth;
    l.layerCount = 1;
    l.requestedFormat = uint32_t(internalFormat);
    l.baseFormat = base;
    l.unpackType = gl::GL_UNSIGNED_BYTE;
    l.format = &__glTexFormatTable[size_t(layout)];
    l.fetch = l.format->fetch[kGlFetchBorderColour];
    l.formatId = bytes || l.depth ? layout : kGlTexLevelNoFormat;
    if (blockLayout >= 0) {
        l.compressed = 1;
        l.compressedSize = int32_t(texels * BytesOf(layout));
    }
    l.version = version + 1;
    // Zeros unless the caller stores a whole image into it at once.
    if (data && zero)
        std::memset(data, 0, size_t(bytes));
    t->flags &= ~(kGlTexCompletenessKnown | kGlTexComplete);
    __glUpdateEffectiveMaxLevel(t);
    t->imageLayers = 1;
    return &l;
}

__GlTextureObject *BoundObject(__GlContext *gc, int32_t kind)
{
    const uint32_t unit = gc->activeTexture < kGlTexUnits ? gc->activeTexture : 0;
    return gc->texture.boundTextures[unit][kind];
}

// What an image target names: the kind, the face, whether it is a proxy.
struct ImageTarget {
    int32_t kind = -1;
    int32_t face = 0;
    bool proxy = false;
};
ImageTarget ImageTargetOf2D(uint32_t target)
{
    const uint32_t face = target - GL_TEXTURE_CUBE_MAP_POSITIVE_X;
    if (face < 6)
        return {kGlTexCubeMap, int32_t(face), false};
    switch (target) {
    case GL_TEXTURE_2D: return {kGlTex2D, 0, false};
    case GL_PROXY_TEXTURE_2D: return {kGlTex2D, 0, true};
    case GL_PROXY_TEXTURE_CUBE_MAP: return {kGlTexCubeMap, 0, true};
    case GL_TEXTURE_RECTANGLE: return {kGlTexRectangle, 0, false};
    case GL_PROXY_TEXTURE_RECTANGLE: return {kGlTexRectangle, 0, true};
    default: return {};
    }
}

// A proxy's level after a refused size: every field zero, no error.
void ResetProxyLevel(__GlTextureObject *t, int32_t face, int32_t level)
{
    __GlTexLevel &l = t->faces[face][level];
    const int32_t version = l.version;
    l = {};
    l.requestedFormat = 0;
    l.formatId = kGlTexLevelNoFormat;
    l.version = version + 1;
}

// The targets whose storage the hardware side holds.
bool HardwareHolds(const __GlTextureObject *t)
{
    const int32_t k = t->targetKind;
    return t->hwTexture &&
           (k == kGlTex1D || k == kGlTex2D || k == kGlTex3D || k == kGlTexCubeMap || k == kGlTexRectangle);
}

// The image and sub-image slots of a target kind.
uint32_t ImageSlotOf(int32_t kind)
{
    return kind == kGlTex1D ? kGlHwTexImage1D : kind == kGlTex3D ? kGlHwTexImage3D : kGlHwTexImage2D;
}
uint32_t SubImageSlotOf(int32_t kind)
{
    return kind == kGlTex1D ? kGlHwTexSubImage1D : kind == kGlTex3D ? kGlHwTexSubImage3D : kGlHwTexSubImage2D;
}

// Defines one level of one face from a client image, after the checks
// every image target shares: format and type, level, size under the
// limit (a proxy answers a refused size with a zeroed level and no error),
// internal format, the format/type pair.
void TexImage(__GlContext *gc, const char *name, ImageTarget it, int32_t level, int32_t internalFormat,
              int32_t width, int32_t height, int32_t border, uint32_t format, uint32_t type, const void *pixels,
              int32_t depth = 1)
{
    if (!KnownFormat(format) || !KnownType(type)) {
        __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    __GlTextureObject *t = it.proxy ? &gc->texture.proxyTextures[it.kind] : BoundObject(gc, it.kind);
    if (!t || !t->faces || it.face >= t->faceCount || level < 0 || level >= t->levelCount || width < 0 ||
        height < 0 || depth < 0 || border != 0) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    // A cube map's faces are square; a rectangle has its one level.
    if ((it.kind == kGlTexCubeMap && width != height) || (it.kind == kGlTexRectangle && level != 0)) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    const int64_t limit = int64_t(gc->limits.maxTextureSize ? gc->limits.maxTextureSize : 2048);
    // Each side under the limit; the level's bytes, formed in 64 bits, past
    // what one block can hold are GL_OUT_OF_MEMORY (a proxy's zeroed level).
    const bool sidesFit = int64_t(width) <= (limit >> level) && int64_t(height) <= (limit >> level) &&
                          int64_t(depth) <= (limit >> level);
    const bool fits =
        sidesFit && uint64_t(width) * uint64_t(height) * uint64_t(depth) * BytesOf(LayoutOf(uint32_t(internalFormat))) <=
                        0x7FFFFFFFu;
    if (!sidesFit && !it.proxy) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    const uint32_t base = BaseFormatOf(internalFormat);
    if (!base) {
        WGL_NOT_BUILT(name);
        return;
    }
    if (!__glCheckFormatAndType(gc, format, type))
        return;
    // Depth images: of depth formats only, on one- and two-dimensional
    // targets.
    if (!FormatFitsBase(format, base) || (base == GL_DEPTH_COMPONENT && it.kind == kGlTex3D)) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    if (!ReadableFormat(format)) {
        WGL_NOT_BUILT(name);
        return;
    }
    if (it.proxy) {
        if (!fits)
            ResetProxyLevel(t, it.face, level);
        else
            DefineLevel(gc, t, level, internalFormat, base, width, height, it.face, true, depth);
        return;
    }
    const UnpackSource source(gc, pixels, format, type, width, height, depth);
    if (source.Refused())
        return;
    pixels = source.Pixels();
    __glFlushVertexWork(gc);
    __GlTexLevel *defined =
        DefineLevel(gc, t, level, internalFormat, base, width, height, it.face, false, depth, pixels == nullptr);
    if (!defined)
        return;
    __GlTexLevel &l = *defined;
    l.unpackFormat = format;
    l.unpackType = type;
    if (l.data && pixels && !StoreBox(gc, pixels, format, type, l, 0, 0, width, height, depth))
        std::memset(l.data, 0, size_t(uint32_t(l.dataSize)));
    if (HardwareHolds(t))
        __glTexHwCall(gc, ImageSlotOf(t->targetKind), t, uintptr_t(level), uintptr_t(it.face));
    if (level == t->params.baseLevel && t->params.generateMipmap && it.kind != kGlTexRectangle)
        __glGenerateMipmapLevels(gc, t, it.face);
    MarkUnits(gc, t, it.kind);
}

} // namespace gl_tex_image

void WINAPI __glTexImage2D(uint32_t target, int32_t level, int32_t internalFormat, int32_t width, int32_t height,
                           int32_t border, uint32_t format, uint32_t type, const void *pixels)
{
    using namespace gl_tex_image;
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    const ImageTarget it = ImageTargetOf2D(target);
    if (it.kind < 0) {
        if (__glTextureKindOfTarget(target) < 0 && target != gl::GL_PROXY_TEXTURE_RECTANGLE &&
            target != gl::GL_PROXY_TEXTURE_1D_ARRAY)
            __glSetError(gl::GL_INVALID_ENUM);
        else
            WGL_NOT_BUILT("glTexImage2D of the other targets");
        return;
    }
    TexImage(gc, "glTexImage2D of the other formats", it, level, internalFormat, width, height, border, format, type,
             pixels);
}

void WINAPI __glTexImage1D(uint32_t target, int32_t level, int32_t internalFormat, int32_t width, int32_t border,
                           uint32_t format, uint32_t type, const void *pixels)
{
    using namespace gl_tex_image;
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != gl::GL_TEXTURE_1D && target != gl::GL_PROXY_TEXTURE_1D) {
        __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    // A one-dimensional level is a row: height 1.
    TexImage(gc, "glTexImage1D of the other formats", {kGlTex1D, 0, target == gl::GL_PROXY_TEXTURE_1D}, level,
             internalFormat, width, 1, border, format, type, pixels);
}

void WINAPI __glTexImage3D(uint32_t target, int32_t level, int32_t internalFormat, int32_t width, int32_t height,
                           int32_t depth, int32_t border, uint32_t format, uint32_t type, const void *pixels)
{
    using namespace gl_tex_image;
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != gl::GL_TEXTURE_3D && target != gl::GL_PROXY_TEXTURE_3D) {
        if (target == gl::GL_TEXTURE_2D_ARRAY || target == gl::GL_PROXY_TEXTURE_2D_ARRAY)
            WGL_NOT_BUILT("glTexImage3D of array textures");
        else
            __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    TexImage(gc, "glTexImage3D of the other formats", {kGlTex3D, 0, target == gl::GL_PROXY_TEXTURE_3D}, level,
             internalFormat, width, height, border, format, type, pixels, depth);
}

namespace gl_tex_image
{

// Replaces a box of one level of one face from a client image: the box
// inside the level (every sum in 64 bits) before anything is read.
void SubImage(__GlContext *gc, ImageTarget it, int32_t level, int32_t x, int32_t y, int32_t z, int32_t width,
              int32_t height, int32_t depth, uint32_t format, uint32_t type, const void *pixels)
{
    if (!KnownFormat(format) || !KnownType(type)) {
        __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    __GlTextureObject *t = BoundObject(gc, it.kind);
    if (!t || !t->faces || it.face >= t->faceCount || level < 0 || level >= t->levelCount) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    __GlTexLevel &l = t->faces[it.face][level];
    if (l.formatId == kGlTexLevelNoFormat && l.requestedFormat <= 1) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    if (width < 0 || height < 0 || depth < 0 || x < 0 || y < 0 || z < 0 ||
        int64_t(x) + width > int64_t(l.width) || int64_t(y) + height > int64_t(l.height) ||
        int64_t(z) + depth > int64_t(l.depth)) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    if (!__glCheckFormatAndType(gc, format, type))
        return;
    if (!FormatFitsBase(format, l.baseFormat)) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    if (!ReadableFormat(format) || l.formatId < 0 || l.formatId != LayoutOf(l.requestedFormat)) {
        WGL_NOT_BUILT("texture sub-images of the other formats and layouts");
        return;
    }
    if (width == 0 || height == 0 || depth == 0 || !l.data)
        return;
    const UnpackSource source(gc, pixels, format, type, width, height, depth);
    if (source.Refused())
        return;
    pixels = source.Pixels();
    if (!pixels)
        return;
    __glFlushVertexWork(gc);
    // The level's image must be current before the box goes in.
    if (HardwareHolds(t))
        __glTexHwCall(gc, kGlHwSyncTextureLevel, t, uintptr_t(level), uintptr_t(it.face));
    if (!StoreBox(gc, pixels, format, type, l, x, y, width, height, depth, z))
        return;
    // The box joins what the next upload copies.
    int32_t *box = l.updateBox;
    const bool empty = box[0] >= box[1] || box[2] >= box[3] || box[4] >= box[5];
    box[0] = empty ? x : std::min(box[0], x);
    box[1] = empty ? x + width : std::max(box[1], x + width);
    box[2] = empty ? y : std::min(box[2], y);
    box[3] = empty ? y + height : std::max(box[3], y + height);
    box[4] = empty ? z : std::min(box[4], z);
    box[5] = empty ? z + depth : std::max(box[5], z + depth);
    l.version++;
    if (HardwareHolds(t))
        __glTexHwCall(gc, SubImageSlotOf(t->targetKind), t, uintptr_t(level), uintptr_t(it.face));
    if (level == t->params.baseLevel && t->params.generateMipmap && it.kind != kGlTexRectangle)
        __glGenerateMipmapLevels(gc, t, it.face);
    MarkUnits(gc, t, it.kind);
}

} // namespace gl_tex_image

void WINAPI __glTexSubImage1D(uint32_t target, int32_t level, int32_t x, int32_t width, uint32_t format,
                              uint32_t type, const void *pixels)
{
    using namespace gl_tex_image;
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != gl::GL_TEXTURE_1D) {
        __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    SubImage(gc, {kGlTex1D, 0, false}, level, x, 0, 0, width, 1, 1, format, type, pixels);
}

void WINAPI __glTexSubImage2D(uint32_t target, int32_t level, int32_t x, int32_t y, int32_t width, int32_t height,
                              uint32_t format, uint32_t type, const void *pixels)
{
    using namespace gl_tex_image;
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    const ImageTarget it = ImageTargetOf2D(target);
    if (it.kind < 0 || it.proxy) {
        if (it.proxy || __glTextureKindOfTarget(target) < 0)
            __glSetError(gl::GL_INVALID_ENUM);
        else
            WGL_NOT_BUILT("glTexSubImage2D of the other targets");
        return;
    }
    SubImage(gc, it, level, x, y, 0, width, height, 1, format, type, pixels);
}

void WINAPI __glTexSubImage3D(uint32_t target, int32_t level, int32_t x, int32_t y, int32_t z, int32_t width,
                              int32_t height, int32_t depth, uint32_t format, uint32_t type, const void *pixels)
{
    using namespace gl_tex_image;
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != gl::GL_TEXTURE_3D) {
        if (target == gl::GL_TEXTURE_2D_ARRAY)
            WGL_NOT_BUILT("glTexSubImage3D of array textures");
        else
            __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    SubImage(gc, {kGlTex3D, 0, false}, level, x, y, z, width, height, depth, format, type, pixels);
}

void __glGenerateMipmapLevels(__GlContext *gc, __GlTextureObject *t, int32_t face)
{
    using namespace gl_tex_image;
    const int32_t b = t ? t->params.baseLevel : -1;
    if (!t || !t->faces || b < 0 || b >= t->levelCount)
        return;
    const bool flat = t->targetKind == kGlTex1D || t->targetKind == kGlTex2D || t->targetKind == kGlTexCubeMap;
    if (!flat || face < 0 || face >= t->faceCount || t->faces[face][b].formatId < 0 ||
        t->faces[face][b].formatId != LayoutOf(t->faces[face][b].requestedFormat)) {
        WGL_NOT_BUILT("__glGenerateMipmapLevels of the other targets and layouts");
        return;
    }
    // The engine generates the levels of R, G, B, A bytes: each defined
    // first down to 1 x 1.
    const __GlTexLevel &first = t->faces[face][b];
    if (HardwareHolds(t) && first.formatId == kRgba8Layout && first.baseFormat == gl::GL_RGBA && first.data) {
        int32_t last = b;
        for (int32_t w = first.width, h = first.height; (w > 1 || h > 1) && last + 1 < t->levelCount; last++)
            w = std::max(1, w / 2), h = std::max(1, h / 2);
        bool defined = last > b;
        for (int32_t n = b + 1; defined && n <= last; n++) {
            const __GlTexLevel &above = t->faces[face][n - 1];
            __GlTexLevel *l = DefineLevel(gc, t, n, int32_t(above.requestedFormat), above.baseFormat,
                                          std::max(1, above.width / 2), std::max(1, above.height / 2), face);
            defined = l != nullptr;
        }
        // The back end records the new levels itself when it takes them.
        if (defined && __glTexHwCall(gc, kGlHwGenerateMipmaps, t, uintptr_t(face), uintptr_t(last))) {
            MarkUnits(gc, t, t->targetKind);
            return;
        }
    }
    // The base level's image must be current before it is read.
    if (HardwareHolds(t))
        __glTexHwCall(gc, kGlHwSyncTextureLevel, t, uintptr_t(b), uintptr_t(face));
    // Each level from the one above it: the mean of the 2 x 2 texels (of
    // the two, along a side of one texel) that it covers.
    for (int32_t n = b + 1; n < t->levelCount; n++) {
        const __GlTexLevel &above = t->faces[face][n - 1];
        if (!above.data || (above.width <= 1 && above.height <= 1))
            break;
        const int32_t w = std::max(1, above.width / 2), h = std::max(1, above.height / 2);
        const int32_t sx = above.width > 1 ? 2 : 1, sy = above.height > 1 ? 2 : 1;
        __GlTexLevel *l = DefineLevel(gc, t, n, int32_t(above.requestedFormat), above.baseFormat, w, h, face);
        if (!l)
            return;
        const auto *from = static_cast<const uint8_t *>(t->faces[face][n - 1].data);
        auto *to = static_cast<uint8_t *>(l->data);
        const int32_t fromWidth = t->faces[face][n - 1].width;
        const int32_t layout = l->formatId;
        const uint32_t texelBytes = BytesOf(layout);
        const uint32_t count = uint32_t(sx * sy);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                auto at = [&](int32_t i, int32_t j) {
                    return from + (size_t(y * sy + j) * size_t(fromWidth) + size_t(x * sx + i)) * texelBytes;
                };
                uint8_t *out = to + (size_t(y) * size_t(w) + size_t(x)) * texelBytes;
                // Each field the mean of the fields it covers, rounded to
                // the nearest step (what the box of their values gives in
                // the same field).
                if (WideLayout(layout)) {
                    // The mean of the texels' values, encoded again.
                    float sum[4] = {}, v[4];
                    for (int32_t j = 0; j < sy; j++)
                        for (int32_t i = 0; i < sx; i++) {
                            DecodeWide(layout, at(i, j), v);
                            for (int c = 0; c < 4; c++)
                                sum[c] += v[c];
                        }
                    for (float &c : sum)
                        c /= float(count);
                    EncodeWide(layout, sum, out);
                    continue;
                }
                if (layout == kD32fLayout) {
                    float sum = 0.0f;
                    for (int32_t j = 0; j < sy; j++)
                        for (int32_t i = 0; i < sx; i++) {
                            float v = 0.0f;
                            std::memcpy(&v, at(i, j), 4);
                            sum += v;
                        }
                    sum /= float(count);
                    std::memcpy(out, &sum, 4);
                    continue;
                }
                const LayoutFields fields = FieldsOf(layout);
                uint32_t word = 0;
                for (uint32_t f = 0; f < fields.count; f++) {
                    const uint32_t mask = (1u << fields.bits[f]) - 1;
                    uint32_t sum = 0;
                    for (int32_t j = 0; j < sy; j++)
                        for (int32_t i = 0; i < sx; i++) {
                            uint32_t v = 0;
                            std::memcpy(&v, at(i, j), texelBytes);
                            sum += v >> fields.shift[f] & mask;
                        }
                    word |= ((sum + count / 2) / count) << fields.shift[f];
                }
                std::memcpy(out, &word, texelBytes);
            }
        if (HardwareHolds(t))
            __glTexHwCall(gc, ImageSlotOf(t->targetKind), t, uintptr_t(n), uintptr_t(face));
    }
    MarkUnits(gc, t, t->targetKind);
}

namespace gl_tex_image
{

// Reads a width x height rectangle of the read framebuffer as GL_RGBA or
// GL_RGB bytes, packed tight; false (an error recorded by the read, or
// nothing read) when it cannot be had.
bool ReadRectangle(__GlContext *gc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format,
                   std::vector<uint8_t> *out)
{
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * (format == gl::GL_RGB ? 3 : 4);
    if (bytes > 0x7FFFFFFFu) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return false;
    }
    out->assign(size_t(bytes), 0);
    if (!bytes)
        return true;
    const __GlPixelStoreState saved = gc->pixel.pack;
    gc->pixel.pack = {};
    gc->pixel.pack.alignment = 1;
    using ReadFn = void(WINAPI *)(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void *);
    reinterpret_cast<ReadFn>(reinterpret_cast<void *>(__glStubOf(kGlSlotReadPixels)))(
        x, y, width, height, format, gl::GL_UNSIGNED_BYTE, out->data());
    gc->pixel.pack = saved;
    return true;
}

// The image source of the copies: tight rows in client memory, the
// unpack state and a bound pixel-unpack buffer set aside (the copy's image
// is never an offset into the application's buffer).
class TightUnpack
{
  public:
    explicit TightUnpack(__GlContext *gc)
        : gc_(gc), saved_(gc->pixel.unpack), bufferName_(gc->buffers.boundNames[kGlBindPixelUnpack]),
          buffer_(gc->buffers.bound[kGlBindPixelUnpack])
    {
        gc->pixel.unpack = {};
        gc->pixel.unpack.alignment = 1;
        gc->buffers.boundNames[kGlBindPixelUnpack] = 0;
        gc->buffers.bound[kGlBindPixelUnpack] = nullptr;
    }
    ~TightUnpack()
    {
        gc_->pixel.unpack = saved_;
        gc_->buffers.boundNames[kGlBindPixelUnpack] = bufferName_;
        gc_->buffers.bound[kGlBindPixelUnpack] = buffer_;
    }
    TightUnpack(const TightUnpack &) = delete;
    TightUnpack &operator=(const TightUnpack &) = delete;

  private:
    __GlContext *gc_;
    __GlPixelStoreState saved_;
    uint32_t bufferName_;
    __GlBufferObject *buffer_;
};

// The engine's copy of a window rectangle into a level (slots 81 and 89):
// true when it made it. The level's units hear of the new texels.
bool EngineCopy(__GlContext *gc, __GlTextureObject *t, uint32_t slot, const __GlTexCopyRequest &q)
{
    if (!HardwareHolds(t))
        return false;
    __glFlushVertexWork(gc);
    if (!__glTexHwCall(gc, slot, t, reinterpret_cast<uintptr_t>(&q)))
        return false;
    t->faces[q.face][q.level].version++;
    if (q.level == t->params.baseLevel && t->params.generateMipmap && t->targetKind != kGlTexRectangle)
        __glGenerateMipmapLevels(gc, t, q.face);
    MarkUnits(gc, t, t->targetKind);
    return true;
}

} // namespace gl_tex_image

namespace gl_tex_image
{

// The level a sub-image copy writes: refused (recorded) when there is none
// or the box {x, y, z} + {width, height, 1} is not inside it (every sum in
// 64 bits, before anything is read).
const __GlTexLevel *CopyDestination(__GlContext *gc, int32_t kind, int32_t face, int32_t level, int32_t xOffset,
                                    int32_t yOffset, int32_t zOffset, int32_t width, int32_t height)
{
    __GlTextureObject *t = BoundObject(gc, kind);
    if (!t || !t->faces || face >= t->faceCount || level < 0 || level >= t->levelCount) {
        __glSetError(gl::GL_INVALID_VALUE);
        return nullptr;
    }
    const __GlTexLevel &l = t->faces[face][level];
    if (l.formatId == kGlTexLevelNoFormat && l.requestedFormat <= 1) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return nullptr;
    }
    if (width < 0 || height < 0 || xOffset < 0 || yOffset < 0 || zOffset < 0 ||
        int64_t(xOffset) + width > int64_t(l.width) || int64_t(yOffset) + height > int64_t(l.height) ||
        int64_t(zOffset) + 1 > int64_t(l.depth)) {
        __glSetError(gl::GL_INVALID_VALUE);
        return nullptr;
    }
    return &l;
}

// The checks of the image copies that the image call does not make: the
// level and size against the limit, no border, a known internal format and
// no pixel-pack buffer; then the rectangle read as the base format.
bool CopyImageSource(__GlContext *gc, int32_t kind, int32_t level, uint32_t internalFormat, int32_t x, int32_t y,
                     int32_t width, int32_t height, int32_t border, const char *name, std::vector<uint8_t> *image,
                     uint32_t *base)
{
    __GlTextureObject *t = BoundObject(gc, kind);
    const int64_t limit = int64_t(gc->limits.maxTextureSize ? gc->limits.maxTextureSize : 2048);
    if (!t || level < 0 || level >= t->levelCount || width < 0 || height < 0 || border != 0 ||
        int64_t(width) > (limit >> level) || int64_t(height) > (limit >> level)) {
        __glSetError(gl::GL_INVALID_VALUE);
        return false;
    }
    *base = BaseFormatOf(int32_t(internalFormat));
    if (!*base || gc->buffers.boundNames[kGlBindPixelPack]) {
        WGL_NOT_BUILT(name);
        return false;
    }
    const uint32_t errorsBefore = gc->error;
    return ReadRectangle(gc, x, y, width, height, *base, image) && gc->error == errorsBefore;
}

bool CopySubImageSource(__GlContext *gc, int32_t x, int32_t y, int32_t width, int32_t height, const char *name,
                        std::vector<uint8_t> *image)
{
    if (gc->buffers.boundNames[kGlBindPixelPack]) {
        WGL_NOT_BUILT(name);
        return false;
    }
    const uint32_t errorsBefore = gc->error;
    return ReadRectangle(gc, x, y, width, height, gl::GL_RGBA, image) && gc->error == errorsBefore;
}

// A copy's 2D target: GL_TEXTURE_2D or a cube-map face (GL_INVALID_ENUM,
// recorded, for the other targets but the rectangle's).
bool CopyTarget2D(uint32_t target, ImageTarget *it)
{
    *it = ImageTargetOf2D(target);
    if (it->kind < 0 || it->proxy) {
        __glSetError(gl::GL_INVALID_ENUM);
        return false;
    }
    return true;
}

} // namespace gl_tex_image

void WINAPI __glCopyTexImage2D(uint32_t target, int32_t level, uint32_t internalFormat, int32_t x, int32_t y,
                               int32_t width, int32_t height, int32_t border)
{
    using namespace gl_tex_image;
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    ImageTarget it;
    if (!CopyTarget2D(target, &it))
        return;
    if (it.kind == kGlTexCubeMap && width != height) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    // R, G, B, A bytes of an RGBA level: the level defined, then the
    // engine copies into it (else the rectangle read, then stored).
    __GlTextureObject *t = BoundObject(gc, it.kind);
    const int64_t limit = int64_t(gc->limits.maxTextureSize ? gc->limits.maxTextureSize : 2048);
    if (t && t->hwTexture && BaseFormatOf(int32_t(internalFormat)) == gl::GL_RGBA &&
        LayoutOf(internalFormat) == kRgba8Layout && level >= 0 && level < t->levelCount && width >= 0 &&
        height >= 0 && border == 0 && int64_t(width) <= (limit >> level) && int64_t(height) <= (limit >> level) &&
        !gc->buffers.boundNames[kGlBindPixelPack]) {
        const uint32_t errorsBefore = gc->error;
        {
            TightUnpack tight(gc);
            __glTexImage2D(target, level, int32_t(internalFormat), width, height, 0, gl::GL_RGBA,
                           gl::GL_UNSIGNED_BYTE, nullptr);
        }
        if (gc->error != errorsBefore || width == 0 || height == 0)
            return;
        const __GlTexCopyRequest q = {it.face, level, x, y, width, height, 0, 0, 0};
        if (EngineCopy(gc, t, kGlHwCopyTexImage2D, q))
            return;
        std::vector<uint8_t> image;
        if (!CopySubImageSource(gc, x, y, width, height, "glCopyTexImage2D with a pixel-pack buffer", &image))
            return;
        TightUnpack tight(gc);
        __glTexSubImage2D(target, level, 0, 0, width, height, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, image.data());
        return;
    }
    std::vector<uint8_t> image;
    uint32_t base = 0;
    if (!CopyImageSource(gc, it.kind, level, internalFormat, x, y, width, height, border,
                         "glCopyTexImage2D of the other formats or with a pixel-pack buffer", &image, &base))
        return;
    TightUnpack tight(gc);
    __glTexImage2D(target, level, int32_t(internalFormat), width, height, 0, base, gl::GL_UNSIGNED_BYTE,
                   image.empty() ? nullptr : image.data());
}

void WINAPI __glCopyTexSubImage2D(uint32_t target, int32_t level, int32_t xOffset, int32_t yOffset, int32_t x,
                                  int32_t y, int32_t width, int32_t height)
{
    using namespace gl_tex_image;
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    ImageTarget it;
    if (!CopyTarget2D(target, &it))
        return;
    if (!CopyDestination(gc, it.kind, it.face, level, xOffset, yOffset, 0, width, height))
        return;
    if (width == 0 || height == 0)
        return;
    const __GlTexCopyRequest q = {it.face, level, x, y, width, height, xOffset, yOffset, 0};
    if (EngineCopy(gc, BoundObject(gc, it.kind), kGlHwCopyTexSubImage2D, q))
        return;
    std::vector<uint8_t> image;
    if (!CopySubImageSource(gc, x, y, width, height, "glCopyTexSubImage2D with a pixel-pack buffer", &image))
        return;
    TightUnpack tight(gc);
    __glTexSubImage2D(target, level, xOffset, yOffset, width, height, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
                      image.data());
}

void WINAPI __glCopyTexImage1D(uint32_t target, int32_t level, uint32_t internalFormat, int32_t x, int32_t y,
                               int32_t width, int32_t border)
{
    using namespace gl_tex_image;
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != gl::GL_TEXTURE_1D) {
        __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    // R, G, B, A bytes of an RGBA row: defined, then copied by the engine.
    __GlTextureObject *t = BoundObject(gc, kGlTex1D);
    const int64_t limit = int64_t(gc->limits.maxTextureSize ? gc->limits.maxTextureSize : 2048);
    if (t && t->hwTexture && BaseFormatOf(int32_t(internalFormat)) == gl::GL_RGBA &&
        LayoutOf(internalFormat) == kRgba8Layout && level >= 0 && level < t->levelCount && width >= 0 &&
        border == 0 && int64_t(width) <= (limit >> level) && !gc->buffers.boundNames[kGlBindPixelPack]) {
        const uint32_t errorsBefore = gc->error;
        {
            TightUnpack tight(gc);
            __glTexImage1D(target, level, int32_t(internalFormat), width, 0, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
                           nullptr);
        }
        if (gc->error != errorsBefore || width == 0)
            return;
        const __GlTexCopyRequest q = {0, level, x, y, width, 1, 0, 0, 0};
        if (EngineCopy(gc, t, kGlHwCopyTexImage1D, q))
            return;
        std::vector<uint8_t> image;
        if (!CopySubImageSource(gc, x, y, width, 1, "glCopyTexImage1D with a pixel-pack buffer", &image))
            return;
        TightUnpack tight(gc);
        __glTexSubImage1D(target, level, 0, width, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, image.data());
        return;
    }
    std::vector<uint8_t> image;
    uint32_t base = 0;
    if (!CopyImageSource(gc, kGlTex1D, level, internalFormat, x, y, width, 1, border,
                         "glCopyTexImage1D of the other formats or with a pixel-pack buffer", &image, &base))
        return;
    TightUnpack tight(gc);
    __glTexImage1D(target, level, int32_t(internalFormat), width, 0, base, gl::GL_UNSIGNED_BYTE,
                   image.empty() ? nullptr : image.data());
}

void WINAPI __glCopyTexSubImage1D(uint32_t target, int32_t level, int32_t xOffset, int32_t x, int32_t y,
                                  int32_t width)
{
    using namespace gl_tex_image;
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != gl::GL_TEXTURE_1D) {
        __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    if (!CopyDestination(gc, kGlTex1D, 0, level, xOffset, 0, 0, width, 1) || width == 0)
        return;
    const __GlTexCopyRequest q = {0, level, x, y, width, 1, xOffset, 0, 0};
    if (EngineCopy(gc, BoundObject(gc, kGlTex1D), kGlHwCopyTexSubImage1D, q))
        return;
    std::vector<uint8_t> image;
    if (!CopySubImageSource(gc, x, y, width, 1, "glCopyTexSubImage1D with a pixel-pack buffer", &image))
        return;
    TightUnpack tight(gc);
    __glTexSubImage1D(target, level, xOffset, width, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, image.data());
}

void WINAPI __glCopyTexSubImage3D(uint32_t target, int32_t level, int32_t xOffset, int32_t yOffset, int32_t zOffset,
                                  int32_t x, int32_t y, int32_t width, int32_t height)
{
    using namespace gl_tex_image;
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != gl::GL_TEXTURE_3D) {
        if (target == gl::GL_TEXTURE_2D_ARRAY)
            WGL_NOT_BUILT("glCopyTexSubImage3D of array textures");
        else
            __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    if (!CopyDestination(gc, kGlTex3D, 0, level, xOffset, yOffset, zOffset, width, height) || width == 0 ||
        height == 0)
        return;
    const __GlTexCopyRequest q = {0, level, x, y, width, height, xOffset, yOffset, zOffset};
    if (EngineCopy(gc, BoundObject(gc, kGlTex3D), kGlHwCopyTexSubImage3D, q))
        return;
    std::vector<uint8_t> image;
    if (!CopySubImageSource(gc, x, y, width, height, "glCopyTexSubImage3D with a pixel-pack buffer", &image))
        return;
    TightUnpack tight(gc);
    __glTexSubImage3D(target, level, xOffset, yOffset, zOffset, width, height, 1, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
                      image.data());
}

void WINAPI __glCompressedTexImage2D(uint32_t target, int32_t level, uint32_t internalFormat, int32_t width,
                                     int32_t height, int32_t border, int32_t imageSize, const void *data)
{
    using namespace gl_tex_image;
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    const ImageTarget it = ImageTargetOf2D(target);
    if (it.kind < 0) {
        __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    // The S3TC formats, while their extension is offered; their blocks.
    static constexpr uint32_t kS3tc = __glExtensionRowOf("GL_EXT_texture_compression_s3tc");
    const int32_t layout = LayoutOf(internalFormat, true);
    const bool s3tc = internalFormat >= gl::GL_COMPRESSED_RGB_S3TC_DXT1_EXT &&
                      internalFormat <= gl::GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    if (!s3tc || !__glExtensionOffered(kS3tc)) {
        __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    if (layout < 0) {
        WGL_NOT_BUILT("glCompressedTexImage2D of a format the chooser keeps in another layout");
        return;
    }
    __GlTextureObject *t = it.proxy ? &gc->texture.proxyTextures[it.kind] : BoundObject(gc, it.kind);
    if (!t || !t->faces || it.face >= t->faceCount || level < 0 || level >= t->levelCount || width < 0 ||
        height < 0 || border != 0 || imageSize < 0 || (it.kind == kGlTexCubeMap && width != height)) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    const int64_t limit = int64_t(gc->limits.maxTextureSize ? gc->limits.maxTextureSize : 2048);
    const bool sidesFit = int64_t(width) <= (limit >> level) && int64_t(height) <= (limit >> level);
    if (!sidesFit && !it.proxy) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    // The image is exactly its blocks.
    const uint64_t expected = ((uint64_t(width) + 3) / 4) * ((uint64_t(height) + 3) / 4) * BytesOf(layout);
    if (uint64_t(imageSize) != expected) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    const uint32_t base = internalFormat == gl::GL_COMPRESSED_RGB_S3TC_DXT1_EXT ? gl::GL_RGB : gl::GL_RGBA;
    if (it.proxy) {
        if (!sidesFit)
            ResetProxyLevel(t, it.face, level);
        else
            DefineLevel(gc, t, level, int32_t(internalFormat), base, width, height, it.face, true, 1, true, layout);
        return;
    }
    // From a pixel-unpack buffer: the blocks inside it, the buffer not mapped.
    const UnpackSource source(gc, data, expected);
    if (source.Refused())
        return;
    data = source.Pixels();
    __glFlushVertexWork(gc);
    __GlTexLevel *l =
        DefineLevel(gc, t, level, int32_t(internalFormat), base, width, height, it.face, false, 1, !data, layout);
    if (!l)
        return;
    if (l->data && data)
        std::memcpy(l->data, data, size_t(expected));
    if (HardwareHolds(t))
        __glTexHwCall(gc, kGlHwCompressedTexImage, t, uintptr_t(level), uintptr_t(it.face));
    MarkUnits(gc, t, it.kind);
}

void WINAPI __glCompressedTexSubImage2D(uint32_t target, int32_t level, int32_t x, int32_t y, int32_t width,
                                        int32_t height, uint32_t format, int32_t imageSize, const void *data)
{
    using namespace gl_tex_image;
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    const ImageTarget it = ImageTargetOf2D(target);
    if (it.kind < 0 || it.proxy) {
        __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    __GlTextureObject *t = BoundObject(gc, it.kind);
    if (!t || !t->faces || it.face >= t->faceCount || level < 0 || level >= t->levelCount) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    __GlTexLevel &l = t->faces[it.face][level];
    // The level's own blocks: an S3TC level of this format.
    if (!l.compressed || !l.data || l.requestedFormat != format || !l.format ||
        l.formatId < kDxt1RgbLayout || l.formatId > kDxt5Layout) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    if (width < 0 || height < 0 || x < 0 || y < 0 || int64_t(x) + width > int64_t(l.width) ||
        int64_t(y) + height > int64_t(l.height)) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    // Whole blocks: the box starts on a block and ends on one or at the
    // level's edge.
    const bool wholeBlocks = x % 4 == 0 && y % 4 == 0 && (width % 4 == 0 || x + width == l.width) &&
                             (height % 4 == 0 || y + height == l.height);
    if (!wholeBlocks) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    const uint64_t blockBytes = BytesOf(l.formatId);
    const uint64_t across = (uint64_t(width) + 3) / 4, down = (uint64_t(height) + 3) / 4;
    if (imageSize < 0 || uint64_t(imageSize) != across * down * blockBytes) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    if (width == 0 || height == 0)
        return;
    const UnpackSource source(gc, data, uint64_t(imageSize));
    if (source.Refused())
        return;
    const auto *from = static_cast<const uint8_t *>(source.Pixels());
    if (!from)
        return;
    __glFlushVertexWork(gc);
    if (HardwareHolds(t))
        __glTexHwCall(gc, kGlHwSyncTextureLevel, t, uintptr_t(level), uintptr_t(it.face));
    // Row by row of blocks into the level's rows of blocks.
    const uint64_t levelAcross = (uint64_t(l.width) + 3) / 4;
    auto *to = static_cast<uint8_t *>(l.data);
    for (uint64_t r = 0; r < down; r++)
        std::memcpy(to + ((uint64_t(y) / 4 + r) * levelAcross + uint64_t(x) / 4) * blockBytes,
                    from + r * across * blockBytes, size_t(across * blockBytes));
    int32_t *box = l.updateBox;
    const bool empty = box[0] >= box[1] || box[2] >= box[3] || box[4] >= box[5];
    box[0] = empty ? x : std::min(box[0], x);
    box[1] = empty ? x + width : std::max(box[1], x + width);
    box[2] = empty ? y : std::min(box[2], y);
    box[3] = empty ? y + height : std::max(box[3], y + height);
    box[4] = 0;
    box[5] = 1;
    l.version++;
    if (HardwareHolds(t))
        __glTexHwCall(gc, kGlHwCompressedTexSubImage, t, uintptr_t(level), uintptr_t(it.face));
    MarkUnits(gc, t, it.kind);
}

// No compressed format of this driver has one- or three-dimensional images
// (the S3TC blocks are two-dimensional): every format is GL_INVALID_ENUM on
// those targets, as is any other target.
void WINAPI __glCompressedTexImage1D(uint32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, const void *)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    __glSetError(gl::GL_INVALID_ENUM);
}

void WINAPI __glCompressedTexImage3D(uint32_t target, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                     const void *)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target == gl::GL_TEXTURE_2D_ARRAY || target == gl::GL_PROXY_TEXTURE_2D_ARRAY) {
        WGL_NOT_BUILT("glCompressedTexImage3D of array textures");
        return;
    }
    __glSetError(gl::GL_INVALID_ENUM);
}

namespace gl_tex_image
{

// ---- glGetTexImage --------------------------------------------------------------

// The pack stage of a client type (GL_FLOAT: the floats as they are).
__GlSpanStage PackStageOf(uint32_t type)
{
    switch (type) {
    case GL_UNSIGNED_BYTE: return __glPackSpan_UNSIGNED_BYTE;
    case GL_BYTE: return __glPackSpan_BYTE;
    case GL_UNSIGNED_SHORT: return __glPackSpan_UNSIGNED_SHORT;
    case GL_SHORT: return __glPackSpan_SHORT;
    case GL_UNSIGNED_INT: return __glPackSpan_UNSIGNED_INT;
    case GL_INT: return __glPackSpan_INT;
    case GL_HALF_FLOAT: return __glPackSpan_HALF_FLOAT;
    case GL_UNSIGNED_BYTE_3_3_2: return __glPackSpan_UNSIGNED_BYTE_3_3_2;
    case GL_UNSIGNED_BYTE_2_3_3_REV: return __glPackSpan_UNSIGNED_BYTE_2_3_3_REV;
    case GL_UNSIGNED_SHORT_5_6_5: return __glPackSpan_UNSIGNED_SHORT_5_6_5;
    case GL_UNSIGNED_SHORT_5_6_5_REV: return __glPackSpan_UNSIGNED_SHORT_5_6_5_REV;
    case GL_UNSIGNED_SHORT_4_4_4_4: return __glPackSpan_UNSIGNED_SHORT_4_4_4_4;
    case GL_UNSIGNED_SHORT_4_4_4_4_REV: return __glPackSpan_UNSIGNED_SHORT_4_4_4_4_REV;
    case GL_UNSIGNED_SHORT_5_5_5_1: return __glPackSpan_UNSIGNED_SHORT_5_5_5_1;
    case GL_UNSIGNED_SHORT_1_5_5_5_REV: return __glPackSpan_UNSIGNED_SHORT_1_5_5_5_REV;
    case GL_UNSIGNED_INT_8_8_8_8: return __glPackSpan_UNSIGNED_INT_8_8_8_8;
    case GL_UNSIGNED_INT_8_8_8_8_REV: return __glPackSpan_UNSIGNED_INT_8_8_8_8_REV;
    case GL_UNSIGNED_INT_10_10_10_2: return __glPackSpan_UNSIGNED_INT_10_10_10_2;
    case GL_UNSIGNED_INT_2_10_10_10_REV: return __glPackSpan_UNSIGNED_INT_2_10_10_10_REV;
    default: return nullptr;
    }
}

// The stage that picks a client format's components out of RGBA (null
// for GL_RGBA); luminance is red.
__GlSpanStage SelectStageOf(uint32_t format)
{
    switch (format) {
    case GL_RED: return __glSelectSpan_RED;
    case GL_GREEN: return __glSelectSpan_GREEN;
    case GL_BLUE: return __glSelectSpan_BLUE;
    case GL_ALPHA: return __glSelectSpan_ALPHA;
    case GL_RGB: return __glSelectSpan_RGB;
    case GL_BGR: return __glSelectSpan_BGR;
    case GL_BGRA: return __glSelectSpan_BGRA;
    case GL_LUMINANCE: return __glSelectSpan_LUMINANCE;
    case GL_LUMINANCE_ALPHA: return __glSelectSpan_LUMINANCE_ALPHA;
    default: return nullptr;
    }
}

// One texel of a level as GL reads it back: its base format's components
// in R, G, B, A (luminance and intensity in red, what the base format
// lacks 0, alpha 1); a depth layout's value in red.
void ReadTexel(const __GlTexLevel &l, int32_t x, int32_t y, int32_t z, float out[4])
{
    const int32_t layout = l.formatId;
    out[0] = out[1] = out[2] = 0.0f, out[3] = 1.0f;
    const uint64_t index = (uint64_t(z) * uint64_t(l.height) + uint64_t(y)) * uint64_t(l.width) + uint64_t(x);
    if (l.compressed) {
        uint8_t texel[4] = {0, 0, 0, 255};
        if (l.fetch)
            l.fetch(&l, nullptr, z, y, x, texel);
        for (int c = 0; c < 4; c++)
            out[c] = float(texel[c]) / 255.0f;
    } else {
        const uint8_t *at = static_cast<const uint8_t *>(l.data) + index * BytesOf(layout);
        if (DepthLayout(layout)) {
            if (layout == kD32fLayout) {
                std::memcpy(&out[0], at, 4);
            } else {
                uint32_t v = 0;
                std::memcpy(&v, at, layout == kD16Layout ? 2 : 4);
                const uint32_t bits = layout == kD16Layout ? 16 : 24;
                out[0] = float(double(v & ((1u << bits) - 1)) / double((1u << bits) - 1));
            }
            return;
        }
        if (WideLayout(layout)) {
            DecodeWide(layout, at, out);
        } else if (ByteLayout(layout)) {
            for (int c = 0; c < 4; c++)
                out[c] = float(at[c]) / 255.0f;
        } else {
            const LayoutFields f = FieldsOf(layout);
            uint32_t word = 0;
            std::memcpy(&word, at, BytesOf(layout));
            float v[4] = {};
            for (uint32_t k = 0; k < f.count; k++)
                v[k] = float(word >> f.shift[k] & ((1u << f.bits[k]) - 1)) / float((1u << f.bits[k]) - 1);
            switch (layout) {
            case kA8Layout: out[3] = v[0]; break;
            case kL8Layout: out[0] = out[1] = out[2] = v[0]; break;
            case kLA4Layout:
            case kLA8Layout: out[0] = out[1] = out[2] = v[0], out[3] = v[1]; break;
            case kRgb565Layout: out[0] = v[0], out[1] = v[1], out[2] = v[2]; break;
            default: out[0] = v[0], out[1] = v[1], out[2] = v[2], out[3] = v[3]; break;
            }
        }
    }
    // What the base format keeps of them.
    switch (l.baseFormat) {
    case GL_ALPHA: out[0] = out[1] = out[2] = 0.0f; break;
    case GL_LUMINANCE: out[1] = out[2] = 0.0f, out[3] = 1.0f; break;
    case GL_LUMINANCE_ALPHA: out[1] = out[2] = 0.0f; break;
    case GL_INTENSITY: out[1] = out[2] = 0.0f, out[3] = 1.0f; break;
    case GL_RGB: out[3] = 1.0f; break;
    default: break;
    }
}

// The image of a read-back, mapped for writing; refused under the pack
// state as an unpack image is under its own.
class PackDestination : public PixelBufferImage
{
  public:
    PackDestination(__GlContext *gc, void *pixels, uint64_t extent)
        : PixelBufferImage(pixels, gl::GL_PIXEL_PACK_BUFFER)
    {
        if (gc->buffers.boundNames[kGlBindPixelPack])
            Resolve(gc->buffers.bound[kGlBindPixelPack], extent, gl::GL_WRITE_ONLY);
    }
    void *Pixels() const { return pixels_; }
};

ImageTarget GetImageTargetOf(uint32_t target)
{
    switch (target) {
    case GL_TEXTURE_1D: return {kGlTex1D, 0, false};
    case GL_TEXTURE_3D: return {kGlTex3D, 0, false};
    default: break;
    }
    const ImageTarget it = ImageTargetOf2D(target);
    return it.proxy || (target == GL_TEXTURE_CUBE_MAP) ? ImageTarget{} : it;
}

} // namespace gl_tex_image

void WINAPI __glGetTexImage(uint32_t target, int32_t level, uint32_t format, uint32_t type, void *pixels)
{
    using namespace gl_tex_image;
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    const ImageTarget it = GetImageTargetOf(target);
    if (it.kind < 0) {
        __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    __GlTextureObject *t = BoundObject(gc, it.kind);
    const int32_t levels = int32_t(gc->limits.mipmapLevels ? gc->limits.mipmapLevels : 1);
    if (level < 0 || level >= levels || (it.kind == kGlTexRectangle && level != 0)) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    if ((!ReadableFormat(format) && !SelectStageOf(format)) || !KnownType(type)) {
        __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    if (!__glCheckFormatAndType(gc, format, type))
        return;
    if (!t || !t->faces || level >= t->levelCount || it.face >= t->faceCount)
        return;
    __GlTexLevel &l = t->faces[it.face][level];
    if (l.width <= 0 || l.height <= 0 || l.depth <= 0 || !l.data)
        return;
    if (!FormatFitsBase(format, l.baseFormat)) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    // The level's image current from the hardware first.
    if (HardwareHolds(t) && !__glTexHwCall(gc, kGlHwSyncTextureLevel, t, uintptr_t(level), uintptr_t(it.face)))
        return;
    const __GlPixelStoreState &st = __glClientStoreState(gc, true);
    const uint64_t extent = UnpackExtent(st, format, type, l.width, l.height, l.depth);
    const PackDestination destination(gc, pixels, extent);
    if (destination.Refused() || !destination.Pixels())
        return;
    // Rows of floats, picked and packed, then laid out as the pack state says.
    const uint32_t components = __glFormatComponentCount(type, format);
    const uint64_t pixel = uint64_t(components) * __glTypeByteSize(type);
    const uint64_t packedPixel = __glPackedImageSize(format, type, 1, 1);
    const uint64_t rowOut = __glPackedImageSize(format, type, l.width, 1);
    const uint64_t a = st.alignment > 1 ? uint64_t(st.alignment) : 1;
    const uint64_t rowPixels = st.rowLength > 0 ? uint64_t(st.rowLength) : uint64_t(l.width);
    const uint64_t stride = (pixel * rowPixels + a - 1) / a * a;
    const uint64_t imageStride = stride * (st.imageHeight > 0 ? uint64_t(st.imageHeight) : uint64_t(l.height));
    const uint64_t workBytes = uint64_t(l.width) * 8 * sizeof(float) + rowOut;
    if (workBytes > 0x7FFFFFFFu || packedPixel == 0) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return;
    }
    std::vector<uint8_t> work(static_cast<size_t>(workBytes));
    float *rgba = reinterpret_cast<float *>(work.data());
    float *picked = rgba + size_t(l.width) * 4;
    uint8_t *packed = reinterpret_cast<uint8_t *>(picked + size_t(l.width) * 4);
    __GlSpanInfo span = {};
    span.pixelsPerPass = l.width;
    span.srcComponents = 4;
    span.dstComponents = int32_t(components);
    span.spanCapacity = uint32_t(l.width);
    const __GlSpanStage select = SelectStageOf(format), pack = PackStageOf(type);
    auto *first = static_cast<uint8_t *>(destination.Pixels()) +
                  uint64_t(st.skipImages > 0 ? st.skipImages : 0) * imageStride +
                  uint64_t(st.skipRows > 0 ? st.skipRows : 0) * stride +
                  uint64_t(st.skipPixels > 0 ? st.skipPixels : 0) * pixel;
    for (int32_t z = 0; z < l.depth; z++)
        for (int32_t y = 0; y < l.height; y++) {
            for (int32_t x = 0; x < l.width; x++)
                ReadTexel(l, x, y, z, rgba + size_t(x) * 4);
            const float *from = rgba;
            if (format == GL_DEPTH_COMPONENT) {
                for (int32_t x = 0; x < l.width; x++)
                    picked[x] = rgba[size_t(x) * 4];
                from = picked;
            } else if (select) {
                select(gc, &span, rgba, picked);
                from = picked;
            }
            if (pack)
                pack(gc, &span, from, packed);
            else
                std::memcpy(packed, from, size_t(rowOut));
            std::memcpy(first + uint64_t(z) * imageStride + uint64_t(y) * stride, packed, size_t(rowOut));
        }
}

void WINAPI __glGetCompressedTexImage(uint32_t target, int32_t level, void *image)
{
    using namespace gl_tex_image;
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    const ImageTarget it = GetImageTargetOf(target);
    if (it.kind < 0) {
        __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    __GlTextureObject *t = BoundObject(gc, it.kind);
    const int32_t levels = int32_t(gc->limits.mipmapLevels ? gc->limits.mipmapLevels : 1);
    if (level < 0 || level >= levels || (it.kind == kGlTexRectangle && level != 0)) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    if (!t || !t->faces || level >= t->levelCount || it.face >= t->faceCount) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    const __GlTexLevel &l = t->faces[it.face][level];
    if (!l.compressed) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    if (l.width <= 0 || !l.data)
        return;
    if (HardwareHolds(t) && !__glTexHwCall(gc, kGlHwSyncTextureLevel, t, uintptr_t(level), uintptr_t(it.face)))
        return;
    // The blocks of every layer, never more than the level's block holds.
    const uint64_t bytes = std::min<uint64_t>(uint64_t(uint32_t(l.compressedSize)) *
                                                  uint64_t(std::max(l.layerCount, 1)),
                                              uint64_t(uint32_t(l.dataSize)));
    const PackDestination destination(gc, image, bytes);
    if (destination.Refused() || !destination.Pixels())
        return;
    std::memcpy(destination.Pixels(), l.data, size_t(bytes));
}
