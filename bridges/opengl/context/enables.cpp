// glEnable, glDisable and glIsEnabled over one capability table, their
// indexed forms, the client-array switches, the texture-target resolution and
// the array path's re-selection.
//
// A change runs one sequence: return at once when the flag already holds the
// value (nothing flushed, nothing marked), close pending vertex work, store,
// mark the row's dirty bits, run the row's extra action. The deferred rows
// (depth test, polygon offset fill, line stipple) only edit the deferred word
// so that an open immediate batch stays open.
#include "context/enables.h"

#include <array>
#include <cstring>

#include "context/context.h"
#include "context/entries.h"
#include "lists/merge.h"

namespace gl_enables
{

enum : uint32_t {
    GL_LINE_STIPPLE = 0x0B24,
    GL_COLOR_MATERIAL = 0x0B57,
    GL_DEPTH_TEST = 0x0B71,
    GL_BLEND = 0x0BE2,
    GL_INDEX_LOGIC_OP = 0x0BF1,
    GL_COLOR_LOGIC_OP = 0x0BF2,
    GL_TEXTURE_CUBE_MAP = 0x8513,
    GL_POLYGON_OFFSET_FILL = 0x8037,
    GL_VERTEX_ARRAY = 0x8074,
    GL_NORMAL_ARRAY = 0x8075,
    GL_COLOR_ARRAY = 0x8076,
    GL_INDEX_ARRAY = 0x8077,
    GL_TEXTURE_COORD_ARRAY = 0x8078,
    GL_EDGE_FLAG_ARRAY = 0x8079,
    GL_FOG_COORD_ARRAY = 0x8457,
    GL_SECONDARY_COLOR_ARRAY = 0x845E,
    GL_WEIGHT_ARRAY_ARB = 0x86AD,
    GL_ELEMENT_ARRAY_ATI = 0x8768,
    kDisableWorkaroundCap = 0xF99999A0u,
    kWorkaroundDisableZero = 1u << 6,
};

// What a row does beyond the common sequence.
enum CapKind : uint8_t {
    kCapByte,          // one flag byte
    kCapDeferred,      // a deferred enable bit, no early return
    kCapBlend,         // the eight draw buffers' bytes
    kCapLogicOp,       // compared against the logic-op switch in force
    kCapColorMaterial, // commits the pending colour, notifies the back end
    kCapTexGen,        // a byte of the active unit
    kCapTarget,        // a target byte of the active unit, RGBA only
    kCapMap1,
    kCapMap2,
    kCapClipPlane, // a bit, no early return
    kCapLight,
    kCapImaging,     // software copy only, with a back-end notification
    kCapClientArray, // handed to the client-state switch
};

using Flag = uint8_t __GlEnableState::*;

// {first value, count of values, kind, dirty word, bits on enable, bits on
// disable, flag byte, also re-selects the array path, index (target, texture
// coordinate, deferred bit, notification slot), glIsEnabled answers it}.
struct CapRow {
    uint32_t cap, count;
    CapKind kind;
    __GlDirtyWord word;
    uint32_t enableBits, disableBits;
    Flag flag;
    bool stale;
    uint8_t index;
    bool answered;
};

constexpr CapRow Byte(uint32_t cap, Flag flag, __GlDirtyWord word, uint32_t bits, bool stale = false)
{
    return {cap, 1, kCapByte, word, bits, bits, flag, stale, 0, true};
}
// A byte glIsEnabled does not answer.
constexpr CapRow Unanswered(uint32_t cap, Flag flag, __GlDirtyWord word, uint32_t bits)
{
    return {cap, 1, kCapByte, word, bits, bits, flag, false, 0, false};
}
constexpr CapRow Program(uint32_t cap, Flag flag, uint32_t onBits, uint32_t offBits, bool stale)
{
    return {cap, 1, kCapByte, kGlDirtyPrograms, onBits, offBits, flag, stale, 0, true};
}
constexpr CapRow Deferred(uint32_t cap, uint32_t bit)
{
    return {cap, 1, kCapDeferred, kGlDirtySummary, 0, 0, nullptr, false, uint8_t(bit), true};
}
constexpr CapRow Kind(uint32_t cap, uint32_t count, CapKind kind, __GlDirtyWord word, uint32_t bits,
                      bool stale = false, uint32_t index = 0)
{
    return {cap, count, kind, word, bits, bits, nullptr, stale, uint8_t(index), true};
}
constexpr CapRow Imaging(uint32_t cap, Flag flag, uint32_t detail, uint32_t notification)
{
    return {cap, 1, kCapImaging, kGlDirtyPixelPath, detail, detail, flag, false, uint8_t(notification), true};
}

using E = __GlEnableState;
// clang-format off
constexpr CapRow kCapRows[] = {
    Byte(0x0B10, &E::pointSmooth, kGlDirtyPrimitive, kGlPrimPointSmooth),
    Byte(0x0B20, &E::lineSmooth, kGlDirtyPrimitive, kGlPrimLineSmooth),
    Deferred(GL_LINE_STIPPLE, kGlDeferredLineStipple),
    Byte(0x0B41, &E::polygonSmooth, kGlDirtyPrimitive, kGlPrimPolygonSmooth),
    Byte(0x0B42, &E::polygonStipple, kGlDirtyPrimitive, kGlPrimPolygonStipple),
    Byte(0x0B44, &E::cullFace, kGlDirtyPrimitive, kGlPrimCullFace),
    Byte(0x0B50, &E::lighting, kGlDirtyShading, kGlShadeLighting, true),
    Kind(GL_COLOR_MATERIAL, 1, kCapColorMaterial, kGlDirtyShading, kGlShadeColorMaterial, true),
    Byte(0x0B60, &E::fog, kGlDirtyPrimitive, kGlPrimFog, true),
    Deferred(GL_DEPTH_TEST, kGlDeferredDepthTest),
    Byte(0x0B90, &E::stencilTest, kGlDirtyRaster, kGlRasterStencilTest),
    Byte(0x0BA1, &E::normalize, kGlDirtyMultisample, kGlMsNormalize),
    Byte(0x0BC0, &E::alphaTest, kGlDirtyRaster, kGlRasterAlphaTest),
    Byte(0x0BD0, &E::dither, kGlDirtyRaster, kGlRasterDither),
    Kind(GL_BLEND, 1, kCapBlend, kGlDirtyRaster, kGlRasterBlendEnable),
    Kind(GL_INDEX_LOGIC_OP, 2, kCapLogicOp, kGlDirtyRaster, kGlRasterLogicOpEnable),
    Byte(0x0C11, &E::scissorTest, kGlDirtyRaster, kGlRasterScissorTest),
    Kind(0x0C60, 3, kCapTexGen, kGlDirtySummary, 0, true), // S, T, R
    Kind(0x0C63, 1, kCapTexGen, kGlDirtySummary, 0, false, 3),
    Byte(0x0D80, &E::autoNormal, kGlDirtyMultisample, kGlMsAutoNormal),
    Kind(0x0D90, 9, kCapMap1, kGlDirtyMultisample, kGlMsMap1),
    Kind(0x0DB0, 9, kCapMap2, kGlDirtyMultisample, kGlMsMap2),
    Kind(0x0DE0, 1, kCapTarget, kGlDirtySummary, 0, true, kGlTargetIndex1D),
    Kind(0x0DE1, 1, kCapTarget, kGlDirtySummary, 0, true, kGlTargetIndex2D),
    Byte(0x2A01, &E::polygonOffsetPoint, kGlDirtyPrimitive, kGlPrimPolygonOffsetPoint),
    Byte(0x2A02, &E::polygonOffsetLine, kGlDirtyPrimitive, kGlPrimPolygonOffsetLine),
    Kind(0x3000, 6, kCapClipPlane, kGlDirtyClipPlanes, 0),
    Kind(0x4000, 8, kCapLight, kGlDirtyLightMask, kGlLightEnable),
    Imaging(0x8010, &E::convolution1D, kGlPixConvolution1D, kGlHwCapabilityConvolution1D),
    Imaging(0x8011, &E::convolution2D, kGlPixConvolution2D, kGlHwCapabilityConvolution2D),
    Imaging(0x8012, &E::separable2D, kGlPixSeparable2D, kGlHwCapabilitySeparable2D),
    Imaging(0x8024, &E::histogram, kGlPixHistogram, kGlHwCapabilityHistogram),
    Imaging(0x802E, &E::minmax, kGlPixMinmax, kGlHwCapabilityMinmax),
    Deferred(GL_POLYGON_OFFSET_FILL, kGlDeferredPolygonOffsetFill),
    Byte(0x803A, &E::rescaleNormal, kGlDirtyMultisample, kGlMsRescaleNormal),
    Kind(0x806F, 1, kCapTarget, kGlDirtySummary, 0, true, kGlTargetIndex3D),
    Kind(GL_VERTEX_ARRAY, 6, kCapClientArray, kGlDirtySummary, 0),
    Byte(0x809D, &E::multisample, kGlDirtyMultisample,
         kGlMsMultisample | kGlMsSampleAlphaToCoverage | kGlMsSampleAlphaToOne | kGlMsSampleCoverage),
    Byte(0x809E, &E::sampleAlphaToCoverage, kGlDirtyMultisample, kGlMsSampleAlphaToCoverage),
    Byte(0x809F, &E::sampleAlphaToOne, kGlDirtyMultisample, kGlMsSampleAlphaToOne),
    Byte(0x80A0, &E::sampleCoverage, kGlDirtyMultisample, kGlMsSampleCoverage),
    Imaging(0x80D0, &E::colorTable, kGlPixColorTable, kGlHwCapabilityColorTable),
    Imaging(0x80D1, &E::postConvolutionColorTable, kGlPixPostConvolutionColorTable,
            kGlHwCapabilityPostConvolutionColorTable),
    Imaging(0x80D2, &E::postColorMatrixColorTable, kGlPixPostColorMatrixColorTable,
            kGlHwCapabilityPostColorMatrixColorTable),
    Byte(0x8458, &E::colorSum, kGlDirtyMultisample, kGlMsColorSum, true),
    Kind(0x84F5, 1, kCapTarget, kGlDirtySummary, 0, true, kGlTargetIndexRectangle),
    Kind(GL_TEXTURE_CUBE_MAP, 1, kCapTarget, kGlDirtySummary, 0, true, kGlTargetIndexCubeMap),
    Program(0x8620, &E::vertexProgram, kGlProgVertexProgram, kGlProgVertexProgram | kGlProgVertexShaderExtBinding,
            true),
    Program(0x8642, &E::vertexProgramPointSize, kGlProgVertexPointSize, kGlProgVertexPointSize, false),
    Program(0x8643, &E::vertexProgramTwoSide, kGlProgVertexTwoSide, kGlProgVertexTwoSide, false),
    Program(0x8780, &E::vertexShaderExt, kGlProgVertexShaderExt, kGlProgVertexShaderExt, true),
    Program(0x8804, &E::fragmentProgram, kGlProgFragmentProgram,
            kGlProgFragmentProgram | kGlProgFragmentShaderAtiBinding, false),
    Byte(0x8861, &E::pointSprite, kGlDirtyPrimitive, kGlPrimPointSprite),
    Byte(0x8890, &E::depthBoundsTest, kGlDirtyRaster, kGlRasterDepthBoundsTest),
    Unanswered(0x8910, &E::stencilTwoSide, kGlDirtyRaster, 0x1FE0000),
    Program(0x8920, &E::fragmentShaderAti, kGlProgFragmentShaderAti, kGlProgFragmentShaderAti, false),
    Unanswered(0x8C89, &E::rasterizerDiscard, kGlDirtyMultisample, kGlMsRasterizerDiscard),
    Byte(0x8DB9, &E::framebufferSrgb, kGlDirtyMultisample, kGlMsFramebufferSrgb),
};
// clang-format on
constexpr uint32_t kCapRowCount = sizeof kCapRows / sizeof kCapRows[0];

// The table's shape, proved while compiling: rows in ascending order with no
// value in two rows, each byte row with its flag and its marks, each other
// row without a flag byte.
constexpr bool RowsAreWellFormed()
{
    for (uint32_t i = 0; i < kCapRowCount; i++) {
        const CapRow &r = kCapRows[i];
        if (r.count == 0 || (i > 0 && kCapRows[i - 1].cap + kCapRows[i - 1].count > r.cap))
            return false;
        const bool needsFlag = r.kind == kCapByte || r.kind == kCapImaging;
        if (needsFlag != (r.flag != nullptr))
            return false;
        if (r.kind == kCapByte && (r.enableBits == 0 || r.disableBits == 0 || r.word == kGlDirtySummary))
            return false;
    }
    return true;
}
static_assert(RowsAreWellFormed(), "each capability once, in order, with its flag and marks");
static_assert(kCapRowCount < 255, "a row index fits a byte");

// Flat look-up by value below the largest capability: one bounds test and
// one byte load per call; each entry is a row index plus one (0: no row).
constexpr uint32_t kLookupSize = 0x8E00;

consteval std::array<uint8_t, kLookupSize> MakeLookup()
{
    std::array<uint8_t, kLookupSize> lookup{};
    for (uint32_t i = 0; i < kCapRowCount; i++)
        for (uint32_t v = kCapRows[i].cap; v < kCapRows[i].cap + kCapRows[i].count; v++)
            lookup.at(v) = uint8_t(i + 1); // at(): a value past the table stops the build
    return lookup;
}
constexpr std::array<uint8_t, kLookupSize> kLookup = MakeLookup();

inline const CapRow *RowOf(uint32_t cap)
{
    if (cap >= kLookupSize || kLookup[cap] == 0)
        return nullptr;
    return &kCapRows[kLookup[cap] - 1];
}

uint32_t CallHw(__GlContext *gc, uint32_t slot, uintptr_t a = 0)
{
    __GlHwProc proc = gc->hwProcs.slot[slot];
    return proc ? uint32_t(proc(gc, a, 0, 0)) : 0;
}

// The application workaround word (flags of the context's workaround record).
uint32_t WorkaroundFlags(__GlContext *gc)
{
    uint32_t words[2] = {};
    CallHw(gc, kGlHwGetCaps, reinterpret_cast<uintptr_t>(words));
    return words[0];
}

// The client array enables and the element-array enable belong to the
// bound vertex array object.
void SetClientArrayBit(__GlContext *gc, uint32_t bit, uint8_t value)
{
    __glSetClientArrayEnable(gc, bit, value != 0);
}
void SetElementArrayEnable(__GlContext *gc, uint8_t value)
{
    __glArrayStateOf(gc->arrays).elementArrayEnable = value ? 1 : 0;
}
// The vertex-shader extension's variants generated so far.
uint32_t VariantCount(const __GlContext *gc)
{
    return gc->variantSymbols ? gc->variantCount : 0;
}

bool UnitOutOfRange(__GlContext *gc)
{
    if (gc->activeTexture < kGlFixedTextureUnits)
        return false;
    __glSetError(GL_INVALID_OPERATION); // the enable records hold the fixed-function units only
    return true;
}

void SetClientState(__GlContext *gc, uint32_t array, uint8_t value)
{
    if (__glRefusedInsideBegin(gc))
        return;
    uint32_t bit;
    switch (array) {
    case GL_VERTEX_ARRAY:
        bit = 0;
        break;
    case GL_WEIGHT_ARRAY_ARB:
        bit = 1;
        break;
    case GL_NORMAL_ARRAY:
        bit = 2;
        break;
    case GL_COLOR_ARRAY:
        bit = 3;
        break;
    case GL_SECONDARY_COLOR_ARRAY:
        bit = 4;
        break;
    case GL_FOG_COORD_ARRAY:
        bit = 5;
        break;
    case GL_EDGE_FLAG_ARRAY:
        bit = 6;
        break;
    case GL_INDEX_ARRAY:
        bit = 7;
        break;
    case GL_TEXTURE_COORD_ARRAY:
        bit = 8 + gc->clientActiveTexture;
        break;
    case GL_ELEMENT_ARRAY_ATI:
        SetElementArrayEnable(gc, value);
        return;
    default:
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    SetClientArrayBit(gc, bit, value);
}

void SetVertexAttribArray(__GlContext *gc, uint32_t index, uint8_t value)
{
    if (__glRefusedInsideBegin(gc))
        return;
    if (index >= 16) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    SetClientArrayBit(gc, 16 + index, value);
}

void SetVariantArray(__GlContext *gc, uint32_t id, uint8_t value)
{
    if (__glRefusedInsideBegin(gc))
        return;
    if (id >> 29 != 1 || (id & 0x1FFFFFFFu) >= VariantCount(gc)) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    // The variant's generic attribute (low half of its record's word 1).
    const uint32_t attrib = gc->variantSymbols[(id & 0x1FFFFFFFu) * 4 + 1] & 0xFFFF;
    if (attrib >= 16) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    SetClientArrayBit(gc, 16 + attrib, value);
}

void SetDeferred(__GlContext *gc, uint32_t cap, uint32_t bit, uint8_t value)
{
    __glFlushListBatch(gc);
    bool on = value != 0;
    if (cap == GL_LINE_STIPPLE) {
        gc->enables.lineStipple = value;
        on = on && (gc->lineStipplePattern & 0xFFFF) != 0xFFFF; // a solid pattern draws no stipple
    }
    gc->deferredEnables = on ? gc->deferredEnables | bit : gc->deferredEnables & ~bit;
    if (gc->deferredEnables != gc->appliedEnables)
        gc->pendingFlags |= kGlPendingEnables;
    else
        gc->pendingFlags &= uint16_t(~kGlPendingEnables);
}

void SetBlend(__GlContext *gc, uint32_t first, uint32_t count, uint8_t value)
{
    uint8_t *bytes = gc->enables.blendEnable + first;
    uint32_t same = 0;
    for (uint32_t i = 0; i < count; i++)
        same += bytes[i] == value;
    if (same == count)
        return;
    __glFlushVertexWork(gc);
    for (uint32_t i = 0; i < count; i++)
        bytes[i] = value;
    __glMarkDirty(gc->dirty, kGlDirtyRaster, kGlRasterBlendEnable);
}

// A flag byte with the common sequence.
inline bool StoreFlag(__GlContext *gc, uint8_t &flag, uint8_t value)
{
    if (flag == value)
        return false;
    __glFlushVertexWork(gc);
    flag = value;
    return true;
}

void SetCapability(__GlContext *gc, uint32_t cap, uint8_t value)
{
    const CapRow *row = RowOf(cap);
    if (__builtin_expect(!row, 0)) {
        // Some applications disable capability 0; with the workaround it
        // stands for GL_TEXTURE_CUBE_MAP.
        if (!value && (cap == 0 || cap == kDisableWorkaroundCap) &&
            (WorkaroundFlags(gc) & kWorkaroundDisableZero))
            row = RowOf(GL_TEXTURE_CUBE_MAP);
        else {
            __glSetError(GL_INVALID_ENUM);
            return;
        }
    }
    __GlEnableState &e = gc->enables;
    const uint32_t bits = value ? row->enableBits : row->disableBits;
    switch (row->kind) {
    case kCapByte:
        if (!StoreFlag(gc, e.*row->flag, value))
            return;
        __glMarkDirty(gc->dirty, row->word, bits);
        break;
    case kCapDeferred:
        SetDeferred(gc, cap, row->index, value);
        return;
    case kCapBlend:
        SetBlend(gc, 0, kGlMaxDrawBuffers, value);
        return;
    case kCapLogicOp: {
        if (e.logicOpEnabled == value)
            return;
        __glFlushVertexWork(gc);
        const bool colour = cap == GL_COLOR_LOGIC_OP;
        (colour ? e.colorLogicOp : e.indexLogicOp) = value;
        if (colour != (gc->config.words[0] != 0)) // the other mode's capability feeds nothing
            return;
        e.logicOpEnabled = value;
        __glMarkDirty(gc->dirty, kGlDirtyRaster, bits);
        return;
    }
    case kCapColorMaterial:
        if (e.colorMaterial == value)
            return;
        __glFlushVertexWork(gc);
        if (value) {
            if (gc->pendingFlags & kGlPendingColor) {
                for (uint32_t i = 0; i < 4; i++)
                    gc->currentColor[i] = gc->pendingColor[i];
                gc->pendingFlags &= uint16_t(~kGlPendingColor);
            }
            __glApplyColorMaterial(gc, gc->lighting.colorMaterialFace, gc->lighting.colorMaterialMode,
                                   gc->currentColor);
        }
        e.colorMaterial = value;
        __glMarkDirty(gc->dirty, kGlDirtyShading, bits);
        CallHw(gc, kGlHwCapabilityColorMaterial);
        break;
    case kCapTexGen: {
        if (UnitOutOfRange(gc))
            return;
        const uint32_t unit = gc->activeTexture;
        const uint32_t coord = cap - 0x0C60;
        if (!StoreFlag(gc, e.texGenEnable[unit][coord], value))
            return;
        __glMarkUnitDirty(gc->dirty, unit, kGlUnitTexGenS << coord);
        break;
    }
    case kCapTarget: {
        if (!gc->config.words[0]) // colour-index: no texturing, no error
            return;
        if (UnitOutOfRange(gc))
            return;
        const uint32_t unit = gc->activeTexture;
        if (!StoreFlag(gc, e.targetEnable[unit][row->index], value))
            return;
        __glResolveTextureTarget(gc, unit);
        break;
    }
    case kCapMap1:
    case kCapMap2:
        if (!StoreFlag(gc, (row->kind == kCapMap1 ? e.map1Enable : e.map2Enable)[cap - row->cap], value))
            return;
        __glMarkDirty(gc->dirty, row->word, bits);
        return;
    case kCapClipPlane: {
        __glFlushVertexWork(gc);
        const uint32_t plane = cap - row->cap;
        e.clipPlaneEnables = value ? e.clipPlaneEnables | 1u << plane : e.clipPlaneEnables & ~(1u << plane);
        __glMarkDirty(gc->dirty, kGlDirtyClipPlanes, __glClipEnableBit(plane));
        return;
    }
    case kCapLight: {
        const uint32_t light = cap - row->cap;
        if (!StoreFlag(gc, e.lightEnable[light], value))
            return;
        __glMarkLightDirty(gc->dirty, light, kGlLightEnable);
        return;
    }
    case kCapImaging:
        if (!StoreFlag(gc, e.*row->flag, value))
            return;
        CallHw(gc, row->index);
        __glMarkPixelPathDirty(gc->swDirty, bits);
        return;
    case kCapClientArray:
        SetClientState(gc, cap, value);
        return;
    }
    if (row->stale)
        __glMarkArrayPathStale(gc);
}

uint8_t IsEnabled(__GlContext *gc, uint32_t cap)
{
    __glFlushVertexWork(gc);
    if (gc->pendingFlags)
        __glCommitCurrentAttribs(gc);
    if (cap == GL_ELEMENT_ARRAY_ATI)
        return uint8_t(__glArrayStateOf(gc->arrays).elementArrayEnable);
    const CapRow *row = RowOf(cap);
    if (!row || !row->answered) {
        __glSetError(GL_INVALID_ENUM);
        return 0;
    }
    const __GlEnableState &e = gc->enables;
    switch (row->kind) {
    case kCapByte:
    case kCapImaging:
        return e.*row->flag;
    case kCapDeferred:
        return cap == GL_DEPTH_TEST            ? e.depthTest
               : cap == GL_POLYGON_OFFSET_FILL ? e.polygonOffsetFill
                                               : e.lineStipple;
    case kCapBlend:
        return e.blendEnable[0];
    case kCapLogicOp:
        return cap == GL_COLOR_LOGIC_OP ? e.colorLogicOp : e.indexLogicOp;
    case kCapColorMaterial:
        return e.colorMaterial;
    case kCapTexGen:
        return UnitOutOfRange(gc) ? 0 : e.texGenEnable[gc->activeTexture][cap - 0x0C60];
    case kCapTarget:
        return UnitOutOfRange(gc) ? 0 : e.targetEnable[gc->activeTexture][row->index];
    case kCapMap1:
        return e.map1Enable[cap - row->cap];
    case kCapMap2:
        return e.map2Enable[cap - row->cap];
    case kCapClipPlane:
        return (e.clipPlaneEnables >> (cap - row->cap)) & 1;
    case kCapLight:
        return e.lightEnable[cap - row->cap];
    case kCapClientArray:
        return 0; // the bound vertex array object's mask is the vertex front end's
    }
    return 0;
}

// ---- Entry points ------------------------------------------------------------------

// The common case, a call that changes nothing, answered before any other
// work: a flag byte, the eight blend bytes or a deferred bit that already
// hold the value.
inline bool Redundant(const __GlContext *gc, const CapRow *row, uint8_t value)
{
    if (__builtin_expect(row->kind == kCapByte, 1))
        return gc->enables.*row->flag == value;
    switch (row->kind) {
    case kCapBlend: {
        uint64_t bytes;
        std::memcpy(&bytes, gc->enables.blendEnable, sizeof bytes);
        return bytes == value * 0x0101010101010101ull;
    }
    case kCapDeferred:
        return row->index != kGlDeferredLineStipple && gc->beginState != kGlListBatchPending &&
               ((gc->deferredEnables & row->index) != 0) == (value != 0);
    default:
        return false;
    }
}

void WINAPI Enable(uint32_t cap)
{
    __GlContext *gc = __glCurrentContext();
    const CapRow *row = RowOf(cap);
    if (__builtin_expect(row != nullptr, 1) && Redundant(gc, row, 1))
        return;
    SetCapability(gc, cap, 1);
}

void WINAPI Disable(uint32_t cap)
{
    __GlContext *gc = __glCurrentContext();
    const CapRow *row = RowOf(cap);
    if (__builtin_expect(row != nullptr, 1) && Redundant(gc, row, 0))
        return;
    SetCapability(gc, cap, 0);
}

uint8_t WINAPI IsEnabledEntry(uint32_t cap)
{
    return IsEnabled(__glCurrentContext(), cap);
}

void SetIndexed(uint32_t cap, uint32_t index, uint8_t value)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (index >= kGlMaxDrawBuffers) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    if (cap == GL_BLEND)
        SetBlend(gc, index, 1, value);
    else
        SetCapability(gc, cap, value);
}

void WINAPI Enablei(uint32_t cap, uint32_t index)
{
    SetIndexed(cap, index, 1);
}

void WINAPI Disablei(uint32_t cap, uint32_t index)
{
    SetIndexed(cap, index, 0);
}

uint8_t WINAPI IsEnabledi(uint32_t cap, uint32_t index)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return 0;
    if (cap != GL_BLEND)
        return IsEnabled(gc, cap);
    if (index >= kGlMaxDrawBuffers) {
        __glSetError(GL_INVALID_ENUM);
        return 0;
    }
    return gc->enables.blendEnable[index];
}

void WINAPI EnableClientState(uint32_t array)
{
    SetClientState(__glCurrentContext(), array, 1);
}

void WINAPI DisableClientState(uint32_t array)
{
    SetClientState(__glCurrentContext(), array, 0);
}

void WINAPI EnableVertexAttribArray(uint32_t index)
{
    SetVertexAttribArray(__glCurrentContext(), index, 1);
}

void WINAPI DisableVertexAttribArray(uint32_t index)
{
    SetVertexAttribArray(__glCurrentContext(), index, 0);
}

void WINAPI EnableVariantClientState(uint32_t id)
{
    SetVariantArray(__glCurrentContext(), id, 1);
}

void WINAPI DisableVariantClientState(uint32_t id)
{
    SetVariantArray(__glCurrentContext(), id, 0);
}

} // namespace gl_enables

void __glClosePendingVertexWork(__GlContext *gc)
{
    // The vertex front end draws what is pending; until it exists there is
    // nothing to draw and the batch just ends.
    if (gc->beginState == kGlListBatchPending)
        __glFlushDeferredListDraw(gc);
    else if (gc->beginState == kGlBatchLeftOpen)
        __glImmedFlushPending(gc);
    else
        return;
    gc->beginState = kGlIdle;
}

void __glResolveTextureTarget(__GlContext *gc, uint32_t unit)
{
    __GlEnableState &e = gc->enables;
    const uint32_t previous = e.effectiveTarget[unit];
    e.enabledTextureUnits |= 1u << unit;
    const uint8_t *enabled = e.targetEnable[unit];
    uint32_t target = kGlTargetNone;
    if (enabled[kGlTargetIndexCubeMap])
        target = kGlTargetCubeMap;
    else if (enabled[kGlTargetIndex3D])
        target = kGlTarget3D;
    else if (enabled[kGlTargetIndexRectangle])
        target = kGlTargetRectangle;
    else if (enabled[kGlTargetIndex2D])
        target = kGlTarget2D;
    else if (enabled[kGlTargetIndex1D])
        target = kGlTarget1D;
    else
        e.enabledTextureUnits &= ~(1u << unit);
    e.effectiveTarget[unit] = target;
    if (target != previous)
        __glMarkUnitDirty(gc->dirty, unit, kGlUnitKind);
}

void __glMarkArrayPathStale(__GlContext *gc)
{
    gc->batch.inputMaskStale = 1; // what the vertex processing reads may change too
    if (gc->arrayPathStale)
        return;
    gc->arrayPathStale = 1;
    // The re-selecting array entries (slot 306 of tables A to C; 310, 311,
    // 782 and 783 of table A, through __glReplaceEntry) are the vertex front
    // end's; until they exist the array entries stay as they are.
    WGL_NOT_BUILT("the re-selecting array entries");
}

const __GlEntryTable &__glEnableEntries()
{
    using namespace gl_enables;
    static const __GlEntryRow rows[] = {
        GL_ENTRY(Enable, Enable),
        GL_ENTRY(Disable, Disable),
        GL_ENTRY(IsEnabled, IsEnabledEntry),
        GL_ENTRY(Enablei, Enablei),
        GL_ENTRY(Disablei, Disablei),
        GL_ENTRY(IsEnabledi, IsEnabledi),
        GL_ENTRY(EnableClientState, EnableClientState),
        GL_ENTRY(DisableClientState, DisableClientState),
        GL_ENTRY(EnableVertexAttribArray, EnableVertexAttribArray),
        GL_ENTRY(DisableVertexAttribArray, DisableVertexAttribArray),
        GL_ENTRY(EnableVariantClientStateEXT, EnableVariantClientState),
        GL_ENTRY(DisableVariantClientStateEXT, DisableVariantClientState),
    };
    return __glEntryTableOf("enables", rows);
}
