// Element counts and sizes of the pixel formats and types, and the format and
// type check every pixel command and texture image command shares.
#include "context/context.h"
#include "context/extensions.h"
#include "pixels/span.h"
#include "textures/formats.h"

namespace gl_format_types
{

enum : uint32_t {
    GL_BYTE = 0x1400,
    GL_UNSIGNED_BYTE = 0x1401,
    GL_SHORT = 0x1402,
    GL_UNSIGNED_SHORT = 0x1403,
    GL_INT = 0x1404,
    GL_UNSIGNED_INT = 0x1405,
    GL_FLOAT = 0x1406,
    GL_HALF_FLOAT = 0x140B,
    GL_COLOR_INDEX = 0x1900,
    GL_STENCIL_INDEX = 0x1901,
    GL_DEPTH_COMPONENT = 0x1902,
    GL_RGB = 0x1907,
    GL_RGBA = 0x1908,
    GL_LUMINANCE_ALPHA = 0x190A,
    GL_BITMAP = 0x1A00,
    GL_ABGR_EXT = 0x8000,
    GL_UNSIGNED_BYTE_3_3_2 = 0x8032,
    GL_UNSIGNED_SHORT_4_4_4_4 = 0x8033,
    GL_UNSIGNED_SHORT_5_5_5_1 = 0x8034,
    GL_UNSIGNED_INT_8_8_8_8 = 0x8035,
    GL_UNSIGNED_INT_10_10_10_2 = 0x8036,
    GL_BGR = 0x80E0,
    GL_BGRA = 0x80E1,
    GL_RG = 0x8227,
    GL_RG_INTEGER = 0x8228,
    GL_UNSIGNED_BYTE_2_3_3_REV = 0x8362,
    GL_UNSIGNED_SHORT_5_6_5 = 0x8363,
    GL_UNSIGNED_SHORT_5_6_5_REV = 0x8364,
    GL_UNSIGNED_SHORT_4_4_4_4_REV = 0x8365,
    GL_UNSIGNED_SHORT_1_5_5_5_REV = 0x8366,
    GL_UNSIGNED_INT_8_8_8_8_REV = 0x8367,
    GL_UNSIGNED_INT_2_10_10_10_REV = 0x8368,
    GL_DEPTH_STENCIL = 0x84F9,
    GL_UNSIGNED_INT_24_8 = 0x84FA,
    GL_UNSIGNED_INT_10F_11F_11F_REV = 0x8C3B,
    GL_UNSIGNED_INT_5_9_9_9_REV = 0x8C3E,
    GL_RED_INTEGER = 0x8D94,
    GL_RGB_INTEGER = 0x8D98,
    GL_RGBA_INTEGER = 0x8D99,
    GL_BGR_INTEGER = 0x8D9A,
    GL_BGRA_INTEGER = 0x8D9B,
    GL_LUMINANCE_ALPHA_INTEGER_EXT = 0x8D9D,
    GL_FLOAT_32_UNSIGNED_INT_24_8_REV = 0x8DAD,
};

constexpr uint32_t kExtAbgr = __glExtensionRowOf("GL_EXT_abgr");
constexpr uint32_t kExtTextureInteger = __glExtensionRowOf("GL_EXT_texture_integer");
constexpr uint32_t kExtPackedDepthStencil = __glExtensionRowOf("GL_EXT_packed_depth_stencil");
constexpr uint32_t kExtDepthBufferFloat = __glExtensionRowOf("GL_ARB_depth_buffer_float");
constexpr uint32_t kExtHalfFloatPixel = __glExtensionRowOf("GL_ARB_half_float_pixel");
constexpr uint32_t kExtPackedFloat = __glExtensionRowOf("GL_EXT_packed_float");
constexpr uint32_t kExtSharedExponent = __glExtensionRowOf("GL_EXT_texture_shared_exponent");

constexpr bool In(uint32_t v, uint32_t lo, uint32_t hi)
{
    return v >= lo && v <= hi;
}

// Packed types: one element holds the whole pixel.
constexpr bool IsPackedType(uint32_t type)
{
    return In(type, GL_UNSIGNED_BYTE_3_3_2, GL_UNSIGNED_INT_10_10_10_2) ||
           In(type, GL_UNSIGNED_BYTE_2_3_3_REV, GL_UNSIGNED_INT_2_10_10_10_REV) || type == GL_UNSIGNED_INT_24_8 ||
           type == GL_UNSIGNED_INT_10F_11F_11F_REV || type == GL_UNSIGNED_INT_5_9_9_9_REV ||
           type == GL_FLOAT_32_UNSIGNED_INT_24_8_REV;
}

constexpr bool IsInternalPackedType(uint32_t type)
{
    return type == __GL_UNSIGNED_BYTE_4_4 || type == __GL_UNSIGNED_INT_24 || type == __GL_UNSIGNED_INT_STENCIL ||
           type == __GL_UNSIGNED_INT_24_HIGH || __glIsBlockType(type);
}

uint32_t FormatCount(uint32_t format)
{
    switch (format) {
    case GL_RGB:
    case GL_BGR:
    case GL_RGB_INTEGER:
    case GL_BGR_INTEGER:
        return 3;
    case GL_RGBA:
    case GL_BGRA:
    case GL_ABGR_EXT:
    case GL_RGBA_INTEGER:
    case GL_BGRA_INTEGER:
        return 4;
    case GL_LUMINANCE_ALPHA:
    case GL_LUMINANCE_ALPHA_INTEGER_EXT:
    case GL_RG:
    case GL_RG_INTEGER:
        return 2;
    default:
        return 1;
    }
}

bool Refuse(uint32_t error)
{
    __glSetError(error);
    return false;
}

} // namespace gl_format_types

uint32_t __glFormatComponentCount(uint32_t type, uint32_t format)
{
    using namespace gl_format_types;
    if (IsPackedType(type) || IsInternalPackedType(type))
        return 1;
    return FormatCount(format);
}

uint32_t __glBaseFormatComponents(uint32_t format)
{
    using namespace gl_format_types;
    return format == GL_DEPTH_STENCIL ? 2 : FormatCount(format);
}

uint32_t __glTypeByteSize(uint32_t type)
{
    using namespace gl_format_types;
    switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
    case GL_BITMAP:
    case GL_UNSIGNED_BYTE_3_3_2:
    case GL_UNSIGNED_BYTE_2_3_3_REV:
    case __GL_UNSIGNED_BYTE_4_4:
        return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_HALF_FLOAT:
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_5_6_5:
    case GL_UNSIGNED_SHORT_5_6_5_REV:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV:
    case GL_UNSIGNED_SHORT_1_5_5_5_REV:
        return 2;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
    case GL_UNSIGNED_INT_8_8_8_8:
    case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_8_8_8_8_REV:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_24_8:
    case GL_UNSIGNED_INT_10F_11F_11F_REV:
    case GL_UNSIGNED_INT_5_9_9_9_REV:
    case __GL_UNSIGNED_INT_24:
    case __GL_UNSIGNED_INT_STENCIL:
    case __GL_UNSIGNED_INT_24_HIGH:
        return 4;
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV:
    case __GL_BLOCK_DXT1:
    case __GL_BLOCK_DXT1_ALPHA:
    case __GL_BLOCK_LATC1:
    case __GL_BLOCK_SIGNED_LATC1:
    case __GL_BLOCK_RGTC1:
    case __GL_BLOCK_SIGNED_RGTC1:
        return 8;
    case __GL_BLOCK_DXT3:
    case __GL_BLOCK_DXT5:
    case __GL_BLOCK_LATC2:
    case __GL_BLOCK_SIGNED_LATC2:
    case __GL_BLOCK_RGTC2:
    case __GL_BLOCK_SIGNED_RGTC2:
        return 16;
    default:
        return 0;
    }
}

bool __glIsIntegerFormat(uint32_t format)
{
    using namespace gl_format_types;
    return format == GL_RG_INTEGER || In(format, GL_RED_INTEGER, GL_LUMINANCE_ALPHA_INTEGER_EXT) ||
           format == __GL_INTENSITY_INTEGER;
}

bool __glCheckFormatAndType(__GlContext *gc, uint32_t format, uint32_t type)
{
    using namespace gl_format_types;
    // A colour-index configuration takes only the index, depth and stencil formats.
    if (!gc->config.words[0] && format != GL_COLOR_INDEX && format != GL_STENCIL_INDEX &&
        format != GL_DEPTH_COMPONENT && format != GL_DEPTH_STENCIL)
        return Refuse(GL_INVALID_OPERATION);

    if (In(format, GL_COLOR_INDEX, GL_LUMINANCE_ALPHA) || format == GL_BGR || format == GL_BGRA || format == GL_RG) {
    } else if (format == GL_ABGR_EXT) {
        if (!__glExtensionOffered(kExtAbgr))
            return Refuse(GL_INVALID_ENUM);
    } else if (format == GL_RG_INTEGER || In(format, GL_RED_INTEGER, GL_LUMINANCE_ALPHA_INTEGER_EXT)) {
        if (!__glExtensionOffered(kExtTextureInteger))
            return Refuse(GL_INVALID_ENUM);
    } else if (format == GL_DEPTH_STENCIL) {
        if (!__glExtensionOffered(kExtPackedDepthStencil) || !__glExtensionOffered(kExtDepthBufferFloat))
            return Refuse(GL_INVALID_OPERATION);
        if (type != GL_UNSIGNED_INT_24_8 && type != GL_FLOAT_32_UNSIGNED_INT_24_8_REV)
            return Refuse(GL_INVALID_ENUM);
    } else {
        return Refuse(GL_INVALID_ENUM);
    }

    const bool rgb = format == GL_RGB || format == GL_BGR;
    const bool rgba = format == GL_RGBA || format == GL_ABGR_EXT || format == GL_BGRA;
    switch (type) {
    case GL_FLOAT:
        return __glIsIntegerFormat(format) ? Refuse(GL_INVALID_ENUM) : true;
    case GL_HALF_FLOAT:
        return __glExtensionOffered(kExtHalfFloatPixel) ? true : Refuse(GL_INVALID_ENUM);
    case GL_BITMAP:
        return format == GL_COLOR_INDEX || format == GL_STENCIL_INDEX ? true : Refuse(GL_INVALID_ENUM);
    case GL_UNSIGNED_BYTE_3_3_2:
    case GL_UNSIGNED_BYTE_2_3_3_REV:
    case GL_UNSIGNED_SHORT_5_6_5:
    case GL_UNSIGNED_SHORT_5_6_5_REV:
        return rgb ? true : Refuse(GL_INVALID_OPERATION);
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_INT_8_8_8_8:
    case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV:
    case GL_UNSIGNED_SHORT_1_5_5_5_REV:
    case GL_UNSIGNED_INT_8_8_8_8_REV:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
        return rgba ? true : Refuse(GL_INVALID_OPERATION);
    case GL_UNSIGNED_INT_10F_11F_11F_REV:
        if (!__glExtensionOffered(kExtPackedFloat))
            return Refuse(GL_INVALID_ENUM);
        return format == GL_RGB ? true : Refuse(GL_INVALID_OPERATION);
    case GL_UNSIGNED_INT_5_9_9_9_REV:
        return __glExtensionOffered(kExtSharedExponent) && format == GL_RGB ? true : Refuse(GL_INVALID_ENUM);
    case GL_UNSIGNED_INT_24_8:
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV:
        return format == GL_DEPTH_STENCIL ? true : Refuse(GL_INVALID_OPERATION);
    default:
        return In(type, GL_BYTE, GL_UNSIGNED_INT) ? true : Refuse(GL_INVALID_ENUM);
    }
}
