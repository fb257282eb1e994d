// The list commands whose payload is a parameter array: fog, lights, the
// light model, materials, texture parameters, environments and coordinate
// generation, pixel maps, texture priorities, colour-table and convolution
// parameters. The value count comes from the pname (or the given count);
// a pname not accepted records a gl::GL_INVALID_ENUM node, a negative count a
// gl::GL_INVALID_VALUE node. Handlers find their size again from the stored
// pname or count and call the vector implementation the main template holds.
#include "context/context.h"
#include "context/entries.h"
#include "lists/compile.h"
#include "lists/exec_table.h"
#include "lists/params.h"

// Gives the number of values a light pname takes, or -1 for one that is not accepted. LightCount
// passes it to the Counted template, which uses it to size the node when compiling and again to
// find the node's end when the list runs, so both sides change together.
int __glLightParamCount(uint32_t pname)
{
    switch (pname) {
    case gl::GL_AMBIENT:
    case gl::GL_DIFFUSE:
    case gl::GL_SPECULAR:
    case gl::GL_POSITION:
        return 4;
    case gl::GL_SPOT_DIRECTION:
        return 3;
    case gl::GL_SPOT_EXPONENT:
    case gl::GL_SPOT_CUTOFF:
    case gl::GL_CONSTANT_ATTENUATION:
    case gl::GL_LINEAR_ATTENUATION:
    case gl::GL_QUADRATIC_ATTENUATION:
        return 1;
    default:
        return -1;
    }
}

// GL_AMBIENT_AND_DIFFUSE takes a single set of 4 values that serves both colours, not 8.
// GL_SHININESS is the one pname with a count of 1, which makes it the one the scalar material
// commands accept.
int __glMaterialParamCount(uint32_t pname)
{
    switch (pname) {
    case gl::GL_AMBIENT:
    case gl::GL_DIFFUSE:
    case gl::GL_SPECULAR:
    case gl::GL_EMISSION:
    case gl::GL_AMBIENT_AND_DIFFUSE:
        return 4;
    case gl::GL_COLOR_INDEXES:
        return 3;
    case gl::GL_SHININESS:
        return 1;
    default:
        return -1;
    }
}

// Apart from the 4-value border colour, the accepted pnames take one value. An unlisted pname
// gives -1, so while compiling it becomes an error node instead of a payload of unknown length.
int __glTexParameterParamCount(uint32_t pname)
{
    switch (pname) {
    case gl::GL_TEXTURE_BORDER_COLOR:
        return 4;
    case gl::GL_TEXTURE_MAG_FILTER:
    case gl::GL_TEXTURE_MIN_FILTER:
    case gl::GL_TEXTURE_WRAP_S:
    case gl::GL_TEXTURE_WRAP_T:
    case gl::GL_TEXTURE_WRAP_R:
    case gl::GL_TEXTURE_PRIORITY:
    case 0x80BF: // the compare-fail value
    case gl::GL_TEXTURE_MIN_LOD:
    case gl::GL_TEXTURE_MAX_LOD:
    case gl::GL_TEXTURE_BASE_LEVEL:
    case gl::GL_TEXTURE_MAX_LEVEL:
    case gl::GL_GENERATE_MIPMAP:
    case gl::GL_TEXTURE_MAX_ANISOTROPY_EXT:
    case gl::GL_TEXTURE_LOD_BIAS:
    case gl::GL_DEPTH_TEXTURE_MODE:
    case gl::GL_TEXTURE_COMPARE_MODE:
    case gl::GL_TEXTURE_COMPARE_FUNC:
        return 1;
    default:
        return -1;
    }
}

int __glTexEnvParamCount(uint32_t target, uint32_t pname)
{
    // These two pnames count just under their own targets: GL_TEXTURE_LOD_BIAS with GL_TEXTURE_ENV
    // gets through to the default below and gives -1. The pnames in the switch are accepted
    // whatever the target, so a wrong target there is left to the implementation.
    if ((target == gl::GL_TEXTURE_FILTER_CONTROL && pname == gl::GL_TEXTURE_LOD_BIAS) ||
        (target == gl::GL_POINT_SPRITE && pname == gl::GL_COORD_REPLACE))
        return 1;
    switch (pname) {
    case gl::GL_TEXTURE_ENV_COLOR:
        return 4;
    case gl::GL_TEXTURE_ENV_MODE:
    case gl::GL_ALPHA_SCALE:
    case gl::GL_COMBINE_RGB:
    case gl::GL_COMBINE_ALPHA:
    case gl::GL_RGB_SCALE:
    case gl::GL_SOURCE0_RGB:
    case gl::GL_SOURCE1_RGB:
    case gl::GL_SOURCE2_RGB:
    case gl::GL_SOURCE0_ALPHA:
    case gl::GL_SOURCE1_ALPHA:
    case gl::GL_SOURCE2_ALPHA:
    case gl::GL_OPERAND0_RGB:
    case gl::GL_OPERAND1_RGB:
    case gl::GL_OPERAND2_RGB:
    case gl::GL_OPERAND0_ALPHA:
    case gl::GL_OPERAND1_ALPHA:
    case gl::GL_OPERAND2_ALPHA:
        return 1;
    default:
        return -1;
    }
}

// Returns a GL error code, or 0 when the arguments can be recorded. The tests run in order of
// face, pname and value, so a bad face is reported even when the shininess is out of range too.
// 'first' matters for GL_SHININESS alone, where 0 and 128 are both still accepted.
uint32_t __glCheckMaterialArgs(uint32_t face, uint32_t pname, float first)
{
    if (face != gl::GL_FRONT && face != gl::GL_BACK && face != gl::GL_FRONT_AND_BACK)
        return gl::GL_INVALID_ENUM;
    if (__glMaterialParamCount(pname) < 0)
        return gl::GL_INVALID_ENUM;
    if (pname == gl::GL_SHININESS && (first < 0.0f || first > 128.0f))
        return gl::GL_INVALID_VALUE;
    return 0;
}

namespace gllist_params
{

using gllist::EntryOf;

// The unnamed first argument is there to match CountFn; fog commands have no leading target, and
// Vector1 and Scalar1 pass 0 for it.
int FogCount(uint32_t, uint32_t pname)
{
    switch (pname) {
    case gl::GL_FOG_INDEX:
    case gl::GL_FOG_DENSITY:
    case gl::GL_FOG_START:
    case gl::GL_FOG_END:
    case gl::GL_FOG_MODE:
    case gl::GL_FOG_COORDINATE_SOURCE:
        return 1;
    case gl::GL_FOG_COLOR:
        return 4;
    default:
        return -1;
    }
}
int LightModelCount(uint32_t, uint32_t pname)
{
    switch (pname) {
    case gl::GL_LIGHT_MODEL_LOCAL_VIEWER:
    case gl::GL_LIGHT_MODEL_TWO_SIDE:
    case gl::GL_LIGHT_MODEL_COLOR_CONTROL:
        return 1;
    case gl::GL_LIGHT_MODEL_AMBIENT:
        return 4;
    default:
        return -1;
    }
}
int TexGenCount(uint32_t, uint32_t pname)
{
    // The mode takes one value and a plane takes its 4 coefficients. The scalar commands accept
    // the mode alone, since they require a count of 1.
    return pname == gl::GL_TEXTURE_GEN_MODE ? 1 : pname == gl::GL_OBJECT_PLANE || pname == gl::GL_EYE_PLANE ? 4 : -1;
}
int ColorTableCount(uint32_t, uint32_t pname)
{
    // No pname here has a count of 1, in keeping with the entry table, which has vector forms but
    // no scalar ones for the colour table.
    return pname == gl::GL_COLOR_TABLE_SCALE || pname == gl::GL_COLOR_TABLE_BIAS ? 4 : -1;
}
int ConvolutionCount(uint32_t, uint32_t pname)
{
    switch (pname) {
    case gl::GL_CONVOLUTION_BORDER_MODE:
        return 1;
    case gl::GL_CONVOLUTION_FILTER_SCALE:
    case gl::GL_CONVOLUTION_FILTER_BIAS:
    case gl::GL_CONVOLUTION_BORDER_COLOR:
        return 4;
    default:
        return -1;
    }
}
// This and the three functions after it give the shared count functions the CountFn signature,
// which the template argument requires.
int LightCount(uint32_t, uint32_t pname)
{
    return __glLightParamCount(pname);
}
int MaterialCount(uint32_t, uint32_t pname)
{
    return __glMaterialParamCount(pname);
}
int TexParameterCount(uint32_t, uint32_t pname)
{
    return __glTexParameterParamCount(pname);
}
int TexEnvCount(uint32_t target, uint32_t pname)
{
    return __glTexEnvParamCount(target, pname);
}

// A count function must depend on its two arguments alone. It is called at compile time and again
// at replay, and a different answer the second time would misplace the next node.
typedef int (*CountFn)(uint32_t lead, uint32_t pname);

// Material makes Record test face, pname and shininess first. BorderModeOnly changes how Scalar2
// executes: it goes through the vector implementation and accepts the border mode alone.
enum class Check { None, Material, BorderModeOnly };

// A command of Leads leading words (the last the pname) and an array of V
// whose length Count gives. Slot is the vector form's.
template <uint32_t Slot, uint16_t Op, uint32_t Leads, typename V, CountFn Count, Check C = Check::None>
struct Counted {
    // The leading words take 4 bytes with one lead and 8 with two. The pname is the last of them,
    // so 'kLeadBytes - 4' finds it in both layouts: at offset 0 or at offset 4.
    static constexpr uint32_t kLeadBytes = 4 * Leads;

    static void Record(__GlContext *gc, uint32_t lead, uint32_t pname, const V *v, int n)
    {
        // The material test comes before the count test because it can also yield
        // GL_INVALID_VALUE: a shininess of 200 has a valid count of 1 and would otherwise be
        // stored. Integer values are converted to float for the comparison.
        if (C == Check::Material) {
            if (const uint32_t e = __glCheckMaterialArgs(lead, pname, float(v[0]))) {
                __glListRecordErrorCode(e, gc);
                return;
            }
        }
        if (n < 0) {
            __glListRecordError(gc, kGlListOpInvalidEnum);
            return;
        }
        // A light's GL_SPOT_DIRECTION takes 8 + 3 * 4 = 20 bytes. The negative counts have
        // returned by now, so the cast to unsigned cannot produce a huge size.
        __GlListNode *node = __glListNewNode(gc, Op, kLeadBytes + sizeof(V) * uint32_t(n));
        if (!node)
            return;
        uint8_t *p = __glListPayload(node);
        if (Leads == 2)
            std::memcpy(p, &lead, 4);
        std::memcpy(p + kLeadBytes - 4, &pname, 4);
        std::memcpy(p + kLeadBytes, v, sizeof(V) * uint32_t(n));
        __glAppendListNode(node, gc);
    }

    static void WINAPI Vector1(uint32_t pname, const V *v)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        // The command runs before it is recorded, through the main template's slot. A pname that
        // is not accepted is therefore still passed to the implementation in this mode, and Record
        // adds an error node as well.
        if (gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE)
            EntryOf<void(WINAPI *)(uint32_t, const V *)>(__glMainTemplate().entries[Slot])(pname, v);
        Record(gc, 0, pname, v, Count(0, pname));
    }
    static void WINAPI Vector2(uint32_t lead, uint32_t pname, const V *v)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        if (gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE)
            EntryOf<void(WINAPI *)(uint32_t, uint32_t, const V *)>(__glMainTemplate().entries[Slot])(lead, pname,
                                                                                                  v);
        Record(gc, lead, pname, v, Count(lead, pname));
    }

    // The scalar forms (ScalarSlot their own implementation) take only the
    // one-value pnames.
    static void RecordOne(__GlContext *gc, uint32_t lead, uint32_t pname, V value)
    {
        const bool one = C == Check::Material ? pname == gl::GL_SHININESS : Count(lead, pname) == 1;
        // Passing -1 for a pname with several values steers Record into its GL_INVALID_ENUM
        // branch, so glLightf with GL_POSITION stores an error node and does not read 4 values
        // from the address of a single one.
        Record(gc, lead, pname, &value, one ? 1 : -1);
    }
    template <uint32_t ScalarSlot> static void WINAPI Scalar1(uint32_t pname, V value)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        if (gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE)
            EntryOf<void(WINAPI *)(uint32_t, V)>(__glMainTemplate().entries[ScalarSlot])(pname, value);
        RecordOne(gc, 0, pname, value);
    }
    template <uint32_t ScalarSlot> static void WINAPI Scalar2(uint32_t lead, uint32_t pname, V value)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        if (gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE) {
            // For convolution the scalar slot is not called. The border mode goes to the vector
            // implementation with the address of the one value, and another pname raises
            // GL_INVALID_ENUM now, because a vector call could read 4 values there. RecordOne then
            // records the command or its error node in the same way as for the other commands.
            if (C != Check::BorderModeOnly)
                EntryOf<void(WINAPI *)(uint32_t, uint32_t, V)>(__glMainTemplate().entries[ScalarSlot])(lead, pname,
                                                                                                      value);
            else if (pname == gl::GL_CONVOLUTION_BORDER_MODE)
                EntryOf<void(WINAPI *)(uint32_t, uint32_t, const V *)>(__glMainTemplate().entries[Slot])(
                    lead, pname, &value);
            else
                __glSetError(gl::GL_INVALID_ENUM);
        }
        RecordOne(gc, lead, pname, value);
    }

    static const uint8_t *Exec(const uint8_t *payload)
    {
        uint32_t lead = 0, pname;
        if (Leads == 2)
            std::memcpy(&lead, payload, 4);
        std::memcpy(&pname, payload + kLeadBytes - 4, 4);
        // The count is not stored, so it is worked out again from the stored words. It matches the
        // one used when compiling because Record stores a node just for counts that are not
        // negative.
        const int n = Count(lead, pname);
        // Four is the largest count the count functions return, so a larger one would need a
        // larger array. The local copy gives the implementation aligned values, which matters for
        // doubles behind 4-byte words, and leaves unused places at 0.
        V values[4] = {};
        const uint32_t bytes = n > 0 ? sizeof(V) * uint32_t(n) : 0;
        std::memcpy(values, payload + kLeadBytes, bytes);
        if (Leads == 2)
            EntryOf<void(WINAPI *)(uint32_t, uint32_t, const V *)>(__glMainTemplate().entries[Slot])(lead, pname,
                                                                                                  values);
        else
            EntryOf<void(WINAPI *)(uint32_t, const V *)>(__glMainTemplate().entries[Slot])(pname, values);
        // The step repeats the size asked for in Record: GL_SPOT_DIRECTION moves on by 20 bytes.
        return payload + kLeadBytes + bytes;
    }
};

using Fogfv = Counted<kGlSlotFogfv, 31, 1, float, FogCount>;
using Fogiv = Counted<kGlSlotFogiv, 32, 1, int32_t, FogCount>;
using Lightfv = Counted<kGlSlotLightfv, 35, 2, float, LightCount>;
using Lightiv = Counted<kGlSlotLightiv, 36, 2, int32_t, LightCount>;
using LightModelfv = Counted<kGlSlotLightModelfv, 37, 1, float, LightModelCount>;
using LightModeliv = Counted<kGlSlotLightModeliv, 38, 1, int32_t, LightModelCount>;
using Materialfv = Counted<kGlSlotMaterialfv, 41, 2, float, MaterialCount, Check::Material>;
using Materialiv = Counted<kGlSlotMaterialiv, 42, 2, int32_t, MaterialCount, Check::Material>;
using TexParameterfv = Counted<kGlSlotTexParameterfv, 48, 2, float, TexParameterCount>;
using TexParameteriv = Counted<kGlSlotTexParameteriv, 49, 2, int32_t, TexParameterCount>;
using TexEnvfv = Counted<kGlSlotTexEnvfv, 52, 2, float, TexEnvCount>;
using TexEnviv = Counted<kGlSlotTexEnviv, 53, 2, int32_t, TexEnvCount>;
using TexGendv = Counted<kGlSlotTexGendv, 54, 2, double, TexGenCount>;
using TexGenfv = Counted<kGlSlotTexGenfv, 55, 2, float, TexGenCount>;
using TexGeniv = Counted<kGlSlotTexGeniv, 56, 2, int32_t, TexGenCount>;
using ColorTableParameterfv = Counted<kGlSlotColorTableParameterfv, 139, 2, float, ColorTableCount>;
using ColorTableParameteriv = Counted<kGlSlotColorTableParameteriv, 140, 2, int32_t, ColorTableCount>;
using ConvolutionParameterfv =
    Counted<kGlSlotConvolutionParameterfv, 146, 2, float, ConvolutionCount, Check::BorderModeOnly>;
using ConvolutionParameteriv =
    Counted<kGlSlotConvolutionParameteriv, 147, 2, int32_t, ConvolutionCount, Check::BorderModeOnly>;

// Pixel maps: map, mapsize, then mapsize values; the unsigned-short form's
// values filled up to whole words. A negative size of the word forms
// records gl::GL_INVALID_VALUE; the short form's -1 rounds to no values and is
// recorded for the implementation to refuse when the list runs.
template <typename T> int64_t PixelMapBytes(int32_t mapsize)
{
    // Three shorts take 6 bytes and are rounded up to 8, while three words take 12. For -1 the
    // short form gives (-2 + 3) & ~3 = 0, but -2 gives -4 and so stays negative. The 64-bit
    // arithmetic keeps a large 'mapsize' from overflowing.
    return sizeof(T) == 2 ? (2 * int64_t(mapsize) + 3) & ~int64_t(3) : 4 * int64_t(mapsize);
}
template <uint32_t Slot, uint16_t Op, typename T> struct PixelMap {
    static void WINAPI Compile(uint32_t map, int32_t mapsize, const T *values)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        if (gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE)
            EntryOf<void(WINAPI *)(uint32_t, int32_t, const T *)>(__glMainTemplate().entries[Slot])(map, mapsize,
                                                                                                 values);
        uint32_t bytes;
        // The size is in bytes already, hence an element size of 1; the 8 stands for the 'map' and
        // 'mapsize' words in front. GL_INVALID_VALUE is kept for the time the list runs, but
        // another error is raised at once and leaves no node.
        if (const uint32_t e = __glListPayloadSize(PixelMapBytes<T>(mapsize), 1, 8, &bytes)) {
            if (e == gl::GL_INVALID_VALUE)
                __glListRecordError(gc, kGlListOpInvalidValue);
            else
                __glSetError(e);
            return;
        }
        __GlListNode *node = __glListNewNode(gc, Op, bytes);
        if (!node)
            return;
        uint8_t *p = __glListPayload(node);
        std::memcpy(p, &map, 4);
        std::memcpy(p + 4, &mapsize, 4);
        // Sizes of 0 and -1 can both get this far with no value bytes, and then 'values' is not
        // touched. The copy uses the exact length, so for an odd number of shorts it stops before
        // the padding and does not read past the caller's array.
        if (mapsize > 0)
            std::memcpy(p + 8, values, sizeof(T) * uint32_t(mapsize));
        __glAppendListNode(node, gc);
    }
    static const uint8_t *Exec(const uint8_t *payload)
    {
        uint32_t map;
        int32_t mapsize;
        std::memcpy(&map, payload, 4);
        std::memcpy(&mapsize, payload + 4, 4);
        EntryOf<void(WINAPI *)(uint32_t, int32_t, const T *)>(__glMainTemplate().entries[Slot])(
            map, mapsize, reinterpret_cast<const T *>(payload + 8));
        // Uses the same function as Compile, so the padding is stepped over too: three shorts move
        // on by 8 + 8 = 16 bytes, and a stored size of -1 by just the 8 bytes of the two leading
        // words.
        return payload + 8 + uint32_t(PixelMapBytes<T>(mapsize));
    }
};
using PixelMapfv = PixelMap<kGlSlotPixelMapfv, 103, float>;
using PixelMapuiv = PixelMap<kGlSlotPixelMapuiv, 104, uint32_t>;
using PixelMapusv = PixelMap<kGlSlotPixelMapusv, 105, uint16_t>;

// glPrioritizeTextures: n, the n names, the n priorities.
void WINAPI CompilePrioritizeTextures(int32_t n, const uint32_t *names, const float *priorities)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE)
        EntryOf<void(WINAPI *)(int32_t, const uint32_t *, const float *)>(
            __glMainTemplate().entries[kGlSlotPrioritizeTextures])(n, names, priorities);
    uint32_t bytes;
    // A texture takes 8 bytes, 4 for its name and 4 for its priority, behind the 4 bytes of 'n'.
    // For n = 3 the names start at offset 4, the priorities at 16, and the payload ends at 28.
    if (const uint32_t e = __glListPayloadSize(n, 8, 4, &bytes)) {
        if (e == gl::GL_INVALID_VALUE)
            __glListRecordError(gc, kGlListOpInvalidValue);
        else
            __glSetError(e);
        return;
    }
    __GlListNode *node = __glListNewNode(gc, 133, bytes);
    if (!node)
        return;
    uint8_t *p = __glListPayload(node);
    std::memcpy(p, &n, 4);
    if (n > 0) { // a caller may pass no arrays with no names
        std::memcpy(p + 4, names, 4 * uint32_t(n));
        std::memcpy(p + 4 + 4 * uint32_t(n), priorities, 4 * uint32_t(n));
    }
    __glAppendListNode(node, gc);
}

} // namespace gllist_params

using namespace gllist_params;

// One line gives two rows, vector and scalar, for a command with two leading words. With Light,
// Lightfv, fv and f it ties kGlSlotLightfv to Lightfv::Vector2 and kGlSlotLightf to
// Lightfv::Scalar2<kGlSlotLightf>. The value type of R must match the suffixes.
#define GL_LIST_COUNTED(name, R, vector, scalar)                                                                   \
    __glEntryRow<kGlSlot##name##vector, &R::Vector2>(),                                                            \
        __glEntryRow<kGlSlot##name##scalar, &R::Scalar2<kGlSlot##name##scalar>>()
// The counterpart for commands whose single leading word is the pname. It must go with a Counted
// type whose Leads is 1, or the lead and pname would be laid out for the wrong form.
#define GL_LIST_COUNTED1(name, R, vector, scalar)                                                                  \
    __glEntryRow<kGlSlot##name##vector, &R::Vector1>(),                                                            \
        __glEntryRow<kGlSlot##name##scalar, &R::Scalar1<kGlSlot##name##scalar>>()

const __GlEntryTable &__glListParamCompileEntries()
{
    // The scalar commands have rows but no opcodes of their own: they record the node of their
    // vector form, so glFogf and glFogfv are replayed by the same handler.
    static const __GlEntryRow rows[] = {
        GL_LIST_COUNTED1(Fog, Fogfv, fv, f),
        GL_LIST_COUNTED1(Fog, Fogiv, iv, i),
        GL_LIST_COUNTED(Light, Lightfv, fv, f),
        GL_LIST_COUNTED(Light, Lightiv, iv, i),
        GL_LIST_COUNTED1(LightModel, LightModelfv, fv, f),
        GL_LIST_COUNTED1(LightModel, LightModeliv, iv, i),
        GL_LIST_COUNTED(Material, Materialfv, fv, f),
        GL_LIST_COUNTED(Material, Materialiv, iv, i),
        GL_LIST_COUNTED(TexParameter, TexParameterfv, fv, f),
        GL_LIST_COUNTED(TexParameter, TexParameteriv, iv, i),
        GL_LIST_COUNTED(TexEnv, TexEnvfv, fv, f),
        GL_LIST_COUNTED(TexEnv, TexEnviv, iv, i),
        GL_LIST_COUNTED(TexGen, TexGendv, dv, d),
        GL_LIST_COUNTED(TexGen, TexGenfv, fv, f),
        GL_LIST_COUNTED(TexGen, TexGeniv, iv, i),
        GL_LIST_COUNTED(ConvolutionParameter, ConvolutionParameterfv, fv, f),
        GL_LIST_COUNTED(ConvolutionParameter, ConvolutionParameteriv, iv, i),
        __glEntryRow<kGlSlotColorTableParameterfv, &ColorTableParameterfv::Vector2>(),
        __glEntryRow<kGlSlotColorTableParameteriv, &ColorTableParameteriv::Vector2>(),
        __glEntryRow<kGlSlotPixelMapfv, &PixelMapfv::Compile>(),
        __glEntryRow<kGlSlotPixelMapuiv, &PixelMapuiv::Compile>(),
        __glEntryRow<kGlSlotPixelMapusv, &PixelMapusv::Compile>(),
        __glEntryRow<kGlSlotPrioritizeTextures, &CompilePrioritizeTextures>(),
    };
    return __glEntryTableOf("display-list parameter arrays", rows);
}

// ---- Handlers -------------------------------------------------------------------------

#define GL_LIST_COUNTED_EXEC(name)                                                                                 \
    const uint8_t *__glListExec_##name(const uint8_t *payload)                                                     \
    {                                                                                                              \
        return name::Exec(payload);                                                                                \
    }
// The name is used twice, for the handler's suffix and for the Counted or PixelMap alias whose
// Exec it calls, so the two have to be spelled alike.
GL_LIST_COUNTED_EXEC(Fogfv)
GL_LIST_COUNTED_EXEC(Fogiv)
GL_LIST_COUNTED_EXEC(Lightfv)
GL_LIST_COUNTED_EXEC(Lightiv)
GL_LIST_COUNTED_EXEC(LightModelfv)
GL_LIST_COUNTED_EXEC(LightModeliv)
GL_LIST_COUNTED_EXEC(Materialfv)
GL_LIST_COUNTED_EXEC(Materialiv)
GL_LIST_COUNTED_EXEC(TexParameterfv)
GL_LIST_COUNTED_EXEC(TexParameteriv)
GL_LIST_COUNTED_EXEC(TexEnvfv)
GL_LIST_COUNTED_EXEC(TexEnviv)
GL_LIST_COUNTED_EXEC(TexGendv)
GL_LIST_COUNTED_EXEC(TexGenfv)
GL_LIST_COUNTED_EXEC(TexGeniv)
GL_LIST_COUNTED_EXEC(ColorTableParameterfv)
GL_LIST_COUNTED_EXEC(ColorTableParameteriv)
GL_LIST_COUNTED_EXEC(ConvolutionParameterfv)
GL_LIST_COUNTED_EXEC(ConvolutionParameteriv)
GL_LIST_COUNTED_EXEC(PixelMapfv)
GL_LIST_COUNTED_EXEC(PixelMapuiv)
GL_LIST_COUNTED_EXEC(PixelMapusv)

const uint8_t *__glListExec_PrioritizeTextures(const uint8_t *payload)
{
    // A negative count was turned into an error node when compiling, so 'n' is 0 or more and both
    // arrays can be located from it. They are passed straight from the payload without a copy.
    int32_t n;
    std::memcpy(&n, payload, 4);
    EntryOf<void(WINAPI *)(int32_t, const uint32_t *, const float *)>(
        __glMainTemplate().entries[kGlSlotPrioritizeTextures])(n, reinterpret_cast<const uint32_t *>(payload + 4),
                                                               reinterpret_cast<const float *>(payload + 4 + 4 * n));
    // Moves on by the size asked for when compiling: 28 bytes for three textures, 4 for none.
    return payload + 4 + 8 * uint32_t(n);
}
