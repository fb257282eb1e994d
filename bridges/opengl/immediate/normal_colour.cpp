// The glNormal3* and glColor3*/glColor4* members. Inside glBegin/glEnd the
// building members convert the value, let it replace a pending one and hand
// it to the batch's attribute contract in its stored form (the code's
// components; bytes packed into one word, red in the low byte) and at full
// width; outside, the current-value members make it current or pending.
#include "immediate/members.h"

namespace gl_imm_normal_colour
{

using gl_members::ScalarForm;
using gl_members::ScalarOf;
using gl_members::VectorForm;
using gl_members::VectorOf;
using glconv::Normalised;

template <typename T> struct BuildNormal {
    static void Apply(const T *c)
    {
        __GlContext *gc = __glCurrentContext();
        float n[3];
        glconv::Convert<Normalised>(c, n, 3);
        if (__builtin_expect(gc->pendingFlags & kGlPendingNormal, 0))
            gc->pendingFlags &= uint16_t(~kGlPendingNormal);
        __glImmPutAttrib(gc, &gc->batch, kGlCodeNormal, n, n);
    }
};
template <typename T> struct CurrentNormal {
    static void Apply(const T *c)
    {
        float n[3];
        glconv::Convert<Normalised>(c, n, 3);
        __glImmSetCurrentNormal(__glCurrentContext(), n);
    }
};

// Float channels: three (code 3, alpha 1.0 at full width) or four (code 4).
template <uint32_t N, typename T> void FloatColour(const T *c, float *rgba)
{
    glconv::Convert<Normalised>(c, rgba, N);
    if (N == 3)
        rgba[3] = 1.0f;
}
template <uint32_t N, typename T> struct BuildColour {
    static void Apply(const T *c)
    {
        __GlContext *gc = __glCurrentContext();
        float rgba[4];
        FloatColour<N, T>(c, rgba);
        if (__builtin_expect(gc->pendingFlags & kGlPendingColor, 0))
            gc->pendingFlags &= uint16_t(~kGlPendingColor);
        __glImmPutAttrib(gc, &gc->batch, N == 3 ? kGlCodeColor3 : kGlCodeColor4, rgba, rgba);
    }
};
template <uint32_t N, typename T> struct CurrentColour {
    static void Apply(const T *c)
    {
        float rgba[4];
        FloatColour<N, T>(c, rgba);
        __glImmSetCurrentColour(__glCurrentContext(), rgba);
    }
};

// Byte channels: the packed word (alpha byte 255 for three) and its table
// values.
template <uint32_t N, typename T> void ByteColour(const T *c, float *word, float *rgba)
{
    uint8_t bytes[4] = {0, 0, 0, 255};
    for (uint32_t i = 0; i < N; i++)
        bytes[i] = glconv::ColourByte(c[i]);
    std::memcpy(word, bytes, 4);
    for (uint32_t i = 0; i < 4; i++)
        rgba[i] = __glUByteToFloat[bytes[i]];
}
template <uint32_t N, typename T> struct BuildPacked {
    static void Apply(const T *c)
    {
        __GlContext *gc = __glCurrentContext();
        float word, rgba[4];
        ByteColour<N, T>(c, &word, rgba);
        if (__builtin_expect(gc->pendingFlags & kGlPendingColor, 0))
            gc->pendingFlags &= uint16_t(~kGlPendingColor);
        __glImmPutAttrib(gc, &gc->batch, kGlCodeColorPacked, &word, rgba);
    }
};
template <uint32_t N, typename T> struct CurrentPacked {
    static void Apply(const T *c)
    {
        float word, rgba[4];
        ByteColour<N, T>(c, &word, rgba);
        __glImmSetCurrentColour(__glCurrentContext(), rgba);
    }
};

// glColor4ubv meeting, inside an open primitive, a layout that holds the
// colour as four floats installs its float form in table B and hands the
// call to the table in force.
struct BuildColour4ubv {
    static void Apply(const uint8_t *c)
    {
        __GlContext *gc = __glCurrentContext();
        const __GlVertexBatch *b = &gc->batch;
        if (!b->widened && (b->inputMask & (1u << 3)) && b->streams[0].count != b->primitiveFirst &&
            (b->primitiveFormat & (1ull << kGlCodeColor4))) {
            gc->tableB.entries[kGlSlotColor4ubv] =
                reinterpret_cast<__GlProc>(reinterpret_cast<void *>(&__glImmBuildFloat_Color4ubv));
            const __GlProc *active =
                reinterpret_cast<const __GlProc *>(reinterpret_cast<uint8_t *>(gc) + gc->selector);
            reinterpret_cast<void(WINAPI *)(const uint8_t *)>(
                reinterpret_cast<void *>(active[kGlSlotColor4ubv]))(c);
            return;
        }
        BuildPacked<4, uint8_t>::Apply(c);
    }
};

#define QX_ROWS QX_IMM_ROWS
template <typename T> using BuildColour3 = BuildColour<3, T>;
template <typename T> using BuildColour4 = BuildColour<4, T>;
template <typename T> using CurrentColour3 = CurrentColour<3, T>;
template <typename T> using CurrentColour4 = CurrentColour<4, T>;
template <typename T> using BuildPacked3 = BuildPacked<3, T>;
template <typename T> using BuildPacked4 = BuildPacked<4, T>;
template <typename T> using CurrentPacked3 = CurrentPacked<3, T>;
template <typename T> using CurrentPacked4 = CurrentPacked<4, T>;

constexpr __GlImmRow kRows[] = {
    QX_ROWS(9, BuildPacked3, CurrentPacked3, 3, int8_t),
    QX_ROWS(11, BuildColour3, CurrentColour3, 3, double),
    QX_ROWS(13, BuildColour3, CurrentColour3, 3, float),
    QX_ROWS(15, BuildColour3, CurrentColour3, 3, int32_t),
    QX_ROWS(17, BuildColour3, CurrentColour3, 3, int16_t),
    QX_ROWS(19, BuildPacked3, CurrentPacked3, 3, uint8_t),
    QX_ROWS(21, BuildColour3, CurrentColour3, 3, uint32_t),
    QX_ROWS(23, BuildColour3, CurrentColour3, 3, uint16_t),
    QX_ROWS(25, BuildPacked4, CurrentPacked4, 4, int8_t),
    QX_ROWS(27, BuildColour4, CurrentColour4, 4, double),
    QX_ROWS(29, BuildColour4, CurrentColour4, 4, float),
    QX_ROWS(31, BuildColour4, CurrentColour4, 4, int32_t),
    QX_ROWS(33, BuildColour4, CurrentColour4, 4, int16_t),
    __GlImmRow{35, ScalarOf<BuildPacked4<uint8_t>, uint8_t, 4, 35>(), nullptr, nullptr,
               ScalarOf<CurrentPacked4<uint8_t>, uint8_t, 4, 35>()},
    __GlImmRow{36, VectorOf<BuildColour4ubv, uint8_t, 36>(), nullptr, nullptr,
               VectorOf<CurrentPacked4<uint8_t>, uint8_t, 36>()},
    QX_ROWS(37, BuildColour4, CurrentColour4, 4, uint32_t),
    QX_ROWS(39, BuildColour4, CurrentColour4, 4, uint16_t),
    QX_ROWS(52, BuildNormal, CurrentNormal, 3, int8_t),
    QX_ROWS(54, BuildNormal, CurrentNormal, 3, double),
    QX_ROWS(56, BuildNormal, CurrentNormal, 3, float),
    QX_ROWS(58, BuildNormal, CurrentNormal, 3, int32_t),
    QX_ROWS(60, BuildNormal, CurrentNormal, 3, int16_t),
};
#undef QX_ROWS

constexpr bool RowsAreColourThenNormal()
{
    for (uint32_t i = 0; i < 32; i++)
        if (kRows[i].slot != kGlImmColourSlots[i])
            return false;
    for (uint32_t i = 0; i < 10; i++)
        if (kRows[32 + i].slot != kGlImmNormalSlots[i])
            return false;
    return sizeof kRows / sizeof kRows[0] == 42;
}
static_assert(RowsAreColourThenNormal(), "the colour and normal rows name their groups' slots");

} // namespace gl_imm_normal_colour

extern "C" void WINAPI __glImmBuildFloat_Color4ubv(const uint8_t *v)
{
    __GlContext *gc = __glCurrentContext();
    const float rgba[4] = {__glUByteToFloat[v[0]], __glUByteToFloat[v[1]], __glUByteToFloat[v[2]],
                           __glUByteToFloat[v[3]]};
    if (gc->pendingFlags & kGlPendingColor)
        gc->pendingFlags &= uint16_t(~kGlPendingColor);
    __glImmPutAttrib(gc, &gc->batch, kGlCodeColor4, rgba, rgba);
}

const __GlImmGroup &__glImmNormalColourGroup()
{
    static const __GlImmGroup group = {"normal and colour", gl_imm_normal_colour::kRows, 42};
    return group;
}
