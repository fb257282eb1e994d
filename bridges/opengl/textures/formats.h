#pragma once
// The internal texel layouts: one read-only record per layout, indexed by
// its format id (0 to 111), with four texel-fetch procedures each, and the
// internal pixel codes the pixel engine uses beside the GL formats and
// types. The table is constant and shared by every context and thread.
#include <array>
#include <cstdint>

struct __GlTexLevel;
struct __GlTextureObject;

// Fetches the texel (z, y, x), counted from the first texel inside the
// border, as four bytes R, G, B, A; a layout writes only its own bytes.
typedef void (*__GlTexelFetchProc)(const __GlTexLevel *level, const __GlTextureObject *object, int32_t z,
                                   int32_t y, int32_t x, uint8_t *out);

// Channel order of the per-channel arrays.
enum : uint32_t {
    kGlChannelRed,
    kGlChannelGreen,
    kGlChannelBlue,
    kGlChannelAlpha,
    kGlChannelDepth,
    kGlChannelStencil,
    kGlChannelLuminance,
    kGlChannelIntensity,
    kGlChannelCount,
};

// The fetch slots.
enum : uint32_t {
    kGlFetchBorderColour = 0, // 1D/2D, the border colour outside
    kGlFetchBordered = 1,     // 1D/2D from storage with a one-texel border
    kGlFetch3DBorderColour = 2,
    kGlFetch3DBordered = 3,
};

struct __GlTexFormat {
    int32_t id;
    int32_t compressed;
    uint32_t channelMask[kGlChannelCount];
    int32_t reserved;
    int32_t channelBits[kGlChannelCount];
    int32_t sharedExponentBits;
    uint32_t channelKind[kGlChannelCount];
    int32_t bitsPerTexel; // per 4x4 block for the block layouts
    uint32_t format;
    uint32_t type;
    int32_t elementSize;
    __GlTexelFetchProc fetch[4];
};
#if defined(__i386__)
static_assert(sizeof(__GlTexFormat) == 144, "36 words");
#endif

// Internal pixel codes.
enum : uint32_t {
    __GL_UNSIGNED_BYTE_4_4 = 0x1FFFF,
    __GL_UNSIGNED_INT_24 = 0x2FFFF,
    __GL_UNSIGNED_INT_STENCIL = 0x3FFFF,
    __GL_UNSIGNED_INT_24_HIGH = 0x4FFFF,
    __GL_INTENSITY_INTEGER = 0xBFFFF,
    __GL_BLOCK_DXT1 = 0x1FFFFF,
    __GL_BLOCK_DXT1_ALPHA = 0x2FFFFF,
    __GL_BLOCK_DXT3 = 0x3FFFFF,
    __GL_BLOCK_DXT5 = 0x4FFFFF,
    __GL_BLOCK_LATC1 = 0x5FFFFF,
    __GL_BLOCK_SIGNED_LATC1 = 0x6FFFFF,
    __GL_BLOCK_LATC2 = 0x7FFFFF,
    __GL_BLOCK_SIGNED_LATC2 = 0x8FFFFF,
    __GL_BLOCK_RGTC1 = 0x9FFFFF,
    __GL_BLOCK_SIGNED_RGTC1 = 0xAFFFFF,
    __GL_BLOCK_RGTC2 = 0xBFFFFF,
    __GL_BLOCK_SIGNED_RGTC2 = 0xCFFFFF,
};

// A block type: one block is one element, four rows at a time.
constexpr bool __glIsBlockType(uint32_t type)
{
    return type >= __GL_BLOCK_DXT1 && type <= __GL_BLOCK_SIGNED_RGTC2;
}

inline constexpr uint32_t kGlTexFormatCount = 112;
extern const std::array<__GlTexFormat, kGlTexFormatCount> __glTexFormatTable;
// Every field zero: the layout of a level that could not be defined.
extern const __GlTexFormat __glEmptyTexFormat;

// Does nothing (slot 1 of the block layouts).
void __glNopFetch(const __GlTexLevel *, const __GlTextureObject *, int32_t, int32_t, int32_t, uint8_t *);

// The fetch procedures: four addressing slots of each texel family, slot 0
// alone of each block family.
#define GL_TEXEL_FETCH_FAMILIES(X)                                                                           \
    X(A8)                                                                                                    \
    X(A16)                                                                                                   \
    X(L8) X(L16) X(I8) X(I16) X(LA4) X(LA8) X(LA16) X(RGB565) X(BGRA4444) X(BGRA5551) X(BGRA8) X(BGRX8)      \
        X(BGRA1010102) X(RGBA8) X(RGBA8S) X(SRGBA8) X(RGB9E5)
#define GL_BLOCK_FETCH_FAMILIES(X)                                                                           \
    X(DXT1RGB)                                                                                               \
    X(DXT1RGBA)                                                                                              \
    X(DXT3) X(DXT5) X(LATC1) X(LATC1S) X(LATC2) X(LATC2S) X(RGTC1) X(RGTC1S) X(RGTC2) X(RGTC2S) X(SDXT1RGB)  \
        X(SDXT1RGBA) X(SDXT3) X(SDXT5)
#define GL_FETCH_ARGS const __GlTexLevel *, const __GlTextureObject *, int32_t, int32_t, int32_t, uint8_t *
#define GL_DECLARE_TEXEL_FETCH(F)                                                                            \
    void __glFetch##F##_0(GL_FETCH_ARGS);                                                                    \
    void __glFetch##F##_1(GL_FETCH_ARGS);                                                                    \
    void __glFetch##F##_2(GL_FETCH_ARGS);                                                                    \
    void __glFetch##F##_3(GL_FETCH_ARGS);
#define GL_DECLARE_BLOCK_FETCH(F) void __glFetch##F(GL_FETCH_ARGS);
GL_TEXEL_FETCH_FAMILIES(GL_DECLARE_TEXEL_FETCH)
GL_BLOCK_FETCH_FAMILIES(GL_DECLARE_BLOCK_FETCH)
#undef GL_DECLARE_TEXEL_FETCH
#undef GL_DECLARE_BLOCK_FETCH

// sRGB decoding to 8 bits: entry v = floor(255 x L(v / 255)).
extern const uint8_t __glSrgbToLinear8[256];
