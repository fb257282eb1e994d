// The entries of forward-compatible 3.0 and 3.1 contexts: every deprecated
// entry point answers GL_INVALID_OPERATION (one entry per argument size:
// nothing else is done, not even the closing of a pending vertex batch),
// and the binds, draws, glVertexAttribPointer, glEnable and glDisable refuse
// their deprecated arguments before they call the context's inner entry.
#include "context/forward_compatible.h"

#include <utility>

#include "context/context.h"

// clang-format off
const uint16_t kGlFcDeprecatedSlots[327] = {
    kGlSlotNewList, kGlSlotEndList, kGlSlotCallList, kGlSlotCallLists, kGlSlotDeleteLists, kGlSlotGenLists,
    kGlSlotListBase, kGlSlotBegin, kGlSlotBitmap, kGlSlotColor3b, kGlSlotColor3bv, kGlSlotColor3d, kGlSlotColor3dv,
    kGlSlotColor3f, kGlSlotColor3fv, kGlSlotColor3i, kGlSlotColor3iv, kGlSlotColor3s, kGlSlotColor3sv,
    kGlSlotColor3ub, kGlSlotColor3ubv, kGlSlotColor3ui, kGlSlotColor3uiv, kGlSlotColor3us, kGlSlotColor3usv,
    kGlSlotColor4b, kGlSlotColor4bv, kGlSlotColor4d, kGlSlotColor4dv, kGlSlotColor4f, kGlSlotColor4fv,
    kGlSlotColor4i, kGlSlotColor4iv, kGlSlotColor4s, kGlSlotColor4sv, kGlSlotColor4ub, kGlSlotColor4ubv,
    kGlSlotColor4ui, kGlSlotColor4uiv, kGlSlotColor4us, kGlSlotColor4usv, kGlSlotEdgeFlag, kGlSlotEdgeFlagv,
    kGlSlotEnd, kGlSlotIndexd, kGlSlotIndexdv, kGlSlotIndexf, kGlSlotIndexfv, kGlSlotIndexi, kGlSlotIndexiv,
    kGlSlotIndexs, kGlSlotIndexsv, kGlSlotNormal3b, kGlSlotNormal3bv, kGlSlotNormal3d, kGlSlotNormal3dv,
    kGlSlotNormal3f, kGlSlotNormal3fv, kGlSlotNormal3i, kGlSlotNormal3iv, kGlSlotNormal3s, kGlSlotNormal3sv,
    kGlSlotRasterPos2d, kGlSlotRasterPos2dv, kGlSlotRasterPos2f, kGlSlotRasterPos2fv, kGlSlotRasterPos2i,
    kGlSlotRasterPos2iv, kGlSlotRasterPos2s, kGlSlotRasterPos2sv, kGlSlotRasterPos3d, kGlSlotRasterPos3dv,
    kGlSlotRasterPos3f, kGlSlotRasterPos3fv, kGlSlotRasterPos3i, kGlSlotRasterPos3iv, kGlSlotRasterPos3s,
    kGlSlotRasterPos3sv, kGlSlotRasterPos4d, kGlSlotRasterPos4dv, kGlSlotRasterPos4f, kGlSlotRasterPos4fv,
    kGlSlotRasterPos4i, kGlSlotRasterPos4iv, kGlSlotRasterPos4s, kGlSlotRasterPos4sv, kGlSlotRectd, kGlSlotRectdv,
    kGlSlotRectf, kGlSlotRectfv, kGlSlotRecti, kGlSlotRectiv, kGlSlotRects, kGlSlotRectsv, kGlSlotTexCoord1d,
    kGlSlotTexCoord1dv, kGlSlotTexCoord1f, kGlSlotTexCoord1fv, kGlSlotTexCoord1i, kGlSlotTexCoord1iv,
    kGlSlotTexCoord1s, kGlSlotTexCoord1sv, kGlSlotTexCoord2d, kGlSlotTexCoord2dv, kGlSlotTexCoord2f,
    kGlSlotTexCoord2fv, kGlSlotTexCoord2i, kGlSlotTexCoord2iv, kGlSlotTexCoord2s, kGlSlotTexCoord2sv,
    kGlSlotTexCoord3d, kGlSlotTexCoord3dv, kGlSlotTexCoord3f, kGlSlotTexCoord3fv, kGlSlotTexCoord3i,
    kGlSlotTexCoord3iv, kGlSlotTexCoord3s, kGlSlotTexCoord3sv, kGlSlotTexCoord4d, kGlSlotTexCoord4dv,
    kGlSlotTexCoord4f, kGlSlotTexCoord4fv, kGlSlotTexCoord4i, kGlSlotTexCoord4iv, kGlSlotTexCoord4s,
    kGlSlotTexCoord4sv, kGlSlotVertex2d, kGlSlotVertex2dv, kGlSlotVertex2f, kGlSlotVertex2fv, kGlSlotVertex2i,
    kGlSlotVertex2iv, kGlSlotVertex2s, kGlSlotVertex2sv, kGlSlotVertex3d, kGlSlotVertex3dv, kGlSlotVertex3f,
    kGlSlotVertex3fv, kGlSlotVertex3i, kGlSlotVertex3iv, kGlSlotVertex3s, kGlSlotVertex3sv, kGlSlotVertex4d,
    kGlSlotVertex4dv, kGlSlotVertex4f, kGlSlotVertex4fv, kGlSlotVertex4i, kGlSlotVertex4iv, kGlSlotVertex4s,
    kGlSlotVertex4sv, kGlSlotColorMaterial, kGlSlotFogf, kGlSlotFogfv, kGlSlotFogi, kGlSlotFogiv, kGlSlotLightf,
    kGlSlotLightfv, kGlSlotLighti, kGlSlotLightiv, kGlSlotLightModelf, kGlSlotLightModelfv, kGlSlotLightModeli,
    kGlSlotLightModeliv, kGlSlotLineStipple, kGlSlotMaterialf, kGlSlotMaterialfv, kGlSlotMateriali,
    kGlSlotMaterialiv, kGlSlotPolygonStipple, kGlSlotTexGend, kGlSlotTexGendv, kGlSlotTexGenf, kGlSlotTexGenfv,
    kGlSlotTexGeni, kGlSlotTexGeniv, kGlSlotSelectBuffer, kGlSlotRenderMode, kGlSlotInitNames, kGlSlotLoadName,
    kGlSlotPopName, kGlSlotPushName, kGlSlotClearAccum, kGlSlotAccum, kGlSlotPopAttrib, kGlSlotPushAttrib,
    kGlSlotMap1d, kGlSlotMap1f, kGlSlotMap2d, kGlSlotMap2f, kGlSlotMapGrid1d, kGlSlotMapGrid1f, kGlSlotMapGrid2d,
    kGlSlotMapGrid2f, kGlSlotEvalCoord1d, kGlSlotEvalCoord1dv, kGlSlotEvalCoord1f, kGlSlotEvalCoord1fv,
    kGlSlotEvalCoord2d, kGlSlotEvalCoord2dv, kGlSlotEvalCoord2f, kGlSlotEvalCoord2fv, kGlSlotEvalMesh1,
    kGlSlotEvalPoint1, kGlSlotEvalMesh2, kGlSlotEvalPoint2, kGlSlotAlphaFunc, kGlSlotPixelZoom,
    kGlSlotPixelTransferf, kGlSlotPixelTransferi, kGlSlotDrawPixels, kGlSlotGetLightfv, kGlSlotGetLightiv,
    kGlSlotGetMapdv, kGlSlotGetMapfv, kGlSlotGetMapiv, kGlSlotGetMaterialfv, kGlSlotGetMaterialiv,
    kGlSlotGetPolygonStipple, kGlSlotGetTexGendv, kGlSlotGetTexGenfv, kGlSlotGetTexGeniv, kGlSlotIsList,
    kGlSlotFrustum, kGlSlotLoadIdentity, kGlSlotLoadMatrixf, kGlSlotLoadMatrixd, kGlSlotMatrixMode,
    kGlSlotMultMatrixf, kGlSlotMultMatrixd, kGlSlotOrtho, kGlSlotPopMatrix, kGlSlotPushMatrix, kGlSlotRotated,
    kGlSlotRotatef, kGlSlotScaled, kGlSlotScalef, kGlSlotTranslated, kGlSlotTranslatef, kGlSlotColorPointer,
    kGlSlotDisableClientState, kGlSlotEdgeFlagPointer, kGlSlotEnableClientState, kGlSlotIndexPointer, kGlSlotIndexub,
    kGlSlotIndexubv, kGlSlotNormalPointer, kGlSlotTexCoordPointer, kGlSlotVertexPointer, kGlSlotAreTexturesResident,
    kGlSlotPrioritizeTextures, kGlSlotPopClientAttrib, kGlSlotPushClientAttrib, kGlSlotClientActiveTexture,
    kGlSlotMultiTexCoord1d, kGlSlotMultiTexCoord1dv, kGlSlotMultiTexCoord1f, kGlSlotMultiTexCoord1fv,
    kGlSlotMultiTexCoord1i, kGlSlotMultiTexCoord1iv, kGlSlotMultiTexCoord1s, kGlSlotMultiTexCoord1sv,
    kGlSlotMultiTexCoord2d, kGlSlotMultiTexCoord2dv, kGlSlotMultiTexCoord2f, kGlSlotMultiTexCoord2fv,
    kGlSlotMultiTexCoord2i, kGlSlotMultiTexCoord2iv, kGlSlotMultiTexCoord2s, kGlSlotMultiTexCoord2sv,
    kGlSlotMultiTexCoord3d, kGlSlotMultiTexCoord3dv, kGlSlotMultiTexCoord3f, kGlSlotMultiTexCoord3fv,
    kGlSlotMultiTexCoord3i, kGlSlotMultiTexCoord3iv, kGlSlotMultiTexCoord3s, kGlSlotMultiTexCoord3sv,
    kGlSlotMultiTexCoord4d, kGlSlotMultiTexCoord4dv, kGlSlotMultiTexCoord4f, kGlSlotMultiTexCoord4fv,
    kGlSlotMultiTexCoord4i, kGlSlotMultiTexCoord4iv, kGlSlotMultiTexCoord4s, kGlSlotMultiTexCoord4sv,
    kGlSlotLoadTransposeMatrixf, kGlSlotLoadTransposeMatrixd, kGlSlotMultTransposeMatrixf,
    kGlSlotMultTransposeMatrixd, kGlSlotFogCoordf, kGlSlotFogCoordfv, kGlSlotFogCoordd, kGlSlotFogCoorddv,
    kGlSlotFogCoordPointer, kGlSlotSecondaryColor3b, kGlSlotSecondaryColor3bv, kGlSlotSecondaryColor3d,
    kGlSlotSecondaryColor3dv, kGlSlotSecondaryColor3f, kGlSlotSecondaryColor3fv, kGlSlotSecondaryColor3i,
    kGlSlotSecondaryColor3iv, kGlSlotSecondaryColor3s, kGlSlotSecondaryColor3sv, kGlSlotSecondaryColor3ub,
    kGlSlotSecondaryColor3ubv, kGlSlotSecondaryColor3ui, kGlSlotSecondaryColor3uiv, kGlSlotSecondaryColor3us,
    kGlSlotSecondaryColor3usv, kGlSlotSecondaryColorPointer, kGlSlotWindowPos2d, kGlSlotWindowPos2dv,
    kGlSlotWindowPos2f, kGlSlotWindowPos2fv, kGlSlotWindowPos2i, kGlSlotWindowPos2iv, kGlSlotWindowPos2s,
    kGlSlotWindowPos2sv, kGlSlotWindowPos3d, kGlSlotWindowPos3dv, kGlSlotWindowPos3f, kGlSlotWindowPos3fv,
    kGlSlotWindowPos3i, kGlSlotWindowPos3iv, kGlSlotWindowPos3s, kGlSlotWindowPos3sv,
};
// clang-format on

namespace
{

// The first-error rule, inline: a refused call is a test and a store.
inline void FcRefuse(__GlContext *gc)
{
    if (gc->error == 0)
        gc->error = GL_INVALID_OPERATION;
}

template <uint32_t N> struct FcArgs {
    uint32_t w[N];
};

// The value of every refused call: nothing, 0 (glGenLists, glRenderMode)
// or GL_FALSE (glIsList, glAreTexturesResident).
constexpr uint32_t kFcRefusedResult = 0;

template <uint32_t Bytes> struct FcRefused {
    static uint32_t WINAPI Call(FcArgs<Bytes / 4>)
    {
        FcRefuse(__glCurrentContext());
        return kFcRefusedResult;
    }
};
template <> struct FcRefused<0> {
    static uint32_t WINAPI Call()
    {
        FcRefuse(__glCurrentContext());
        return kFcRefusedResult;
    }
};

template <typename F> __GlProc FcProc(F *f)
{
    return reinterpret_cast<__GlProc>(reinterpret_cast<void *>(f));
}

template <size_t... I> const __GlProc *FcRefusedTable(std::index_sequence<I...>)
{
    static const __GlProc table[] = {FcProc(&FcRefused<uint32_t(I * 4)>::Call)...};
    return table;
}

constexpr uint32_t kDeprecatedCaps[] = {0x0B10, 0x0B24, 0x0B42, 0x0B50, 0x0B57, 0x0B60, 0x0BA1, 0x0BC0,
                                        0x0C60, 0x0C61, 0x0C62, 0x0C63, 0x0D80, 0x0DE0, 0x0DE1, 0x4000,
                                        0x4001, 0x4002, 0x4003, 0x4004, 0x4005, 0x4006, 0x4007, 0x803A,
                                        0x806F, 0x8458, 0x8643, 0x8861, 0x8C18, 0x8C1A};

bool FcDeprecatedCap(uint32_t cap)
{
    for (uint32_t c : kDeprecatedCaps)
        if (c == cap)
            return true;
    return false;
}

// What a wrapper tests: a name of a table, the draw mode, the array buffer
// binding, or the capability.
enum FcTest {
    kFcBufferName,
    kFcTextureName,
    kFcProgramName,
    kFcFramebufferName,
    kFcRenderbufferName,
    kFcVertexArrayName,
    kFcDrawMode,
    kFcArrayBuffer,
    kFcCapability
};

__GlNameTable *FcTableOf(const __GlContext *gc, FcTest test)
{
    switch (test) {
    case kFcBufferName:
        return gc->bufferNames;
    case kFcTextureName:
        return gc->textureNames;
    case kFcProgramName:
        return gc->arbProgramNames;
    case kFcFramebufferName:
        return gc->framebufferNames;
    case kFcRenderbufferName:
        return gc->renderbufferNames;
    default:
        return gc->vertexArrayNames;
    }
}

// Name 0 and names generated and not deleted since pass, whether an object
// exists for them yet or not.
bool FcNamePasses(const __GlContext *gc, FcTest test, uint32_t name)
{
    if (name == 0)
        return true;
    __GlNameTable *table = FcTableOf(gc, test);
    return table && __glNamesIsUsed(table, name);
}

bool FcPasses(const __GlContext *gc, FcTest test, uint32_t word)
{
    switch (test) {
    case kFcDrawMode:
        return word != 7 && word != 8 && word != 9; // quads, quad strips, polygons
    case kFcArrayBuffer:
        return __glBoundArrayBuffer(gc) != 0;
    case kFcCapability:
        return !FcDeprecatedCap(word);
    default:
        return FcNamePasses(gc, test, word);
    }
}

// Slot, the argument word tested, and the test. glEnable and glDisable
// leave the Begin/End test to the entries they call.
template <uint32_t Slot, uint32_t Arg, FcTest Test> struct FcWrapper {
    static constexpr uint32_t kBytes = kGlSlotArgBytes[Slot];
    static constexpr int32_t kInner = __glFcWrappedIndex(Slot);
    static_assert(kInner >= 0 && Arg < kBytes / 4, "a wrapped slot and one of its arguments");
    typedef uint32_t(WINAPI *Inner)(FcArgs<kBytes / 4>);

    static uint32_t WINAPI Call(FcArgs<kBytes / 4> args)
    {
        __GlContext *gc = __glCurrentContext();
        if ((Test != kFcCapability && gc->beginState == kGlInBegin) || !FcPasses(gc, Test, args.w[Arg])) {
            FcRefuse(gc);
            return 0;
        }
        return reinterpret_cast<Inner>(gc->fcInner[kInner])(args);
    }
};

template <uint32_t Slot, uint32_t Arg, FcTest Test> __GlProc FcWrap()
{
    return FcProc(&FcWrapper<Slot, Arg, Test>::Call);
}

struct FcWrapperRow {
    uint16_t slot;
    __GlProc (*make)();
};

constexpr FcWrapperRow kFcWrappers[] = {
    {kGlSlotBindBuffer, FcWrap<kGlSlotBindBuffer, 1, kFcBufferName>},
    {kGlSlotBindBufferRange, FcWrap<kGlSlotBindBufferRange, 2, kFcBufferName>},
    {kGlSlotBindBufferBase, FcWrap<kGlSlotBindBufferBase, 2, kFcBufferName>},
    {kGlSlotBindBufferOffsetEXT, FcWrap<kGlSlotBindBufferOffsetEXT, 2, kFcBufferName>},
    {kGlSlotBindTexture, FcWrap<kGlSlotBindTexture, 1, kFcTextureName>},
    {kGlSlotBindProgramARB, FcWrap<kGlSlotBindProgramARB, 1, kFcProgramName>},
    {kGlSlotBindFramebuffer, FcWrap<kGlSlotBindFramebuffer, 1, kFcFramebufferName>},
    {kGlSlotBindRenderbuffer, FcWrap<kGlSlotBindRenderbuffer, 1, kFcRenderbufferName>},
    {kGlSlotBindVertexArray, FcWrap<kGlSlotBindVertexArray, 0, kFcVertexArrayName>},
    {kGlSlotDrawArrays, FcWrap<kGlSlotDrawArrays, 0, kFcDrawMode>},
    {kGlSlotDrawArraysInstancedARB, FcWrap<kGlSlotDrawArraysInstancedARB, 0, kFcDrawMode>},
    {kGlSlotDrawElements, FcWrap<kGlSlotDrawElements, 0, kFcDrawMode>},
    {kGlSlotDrawElementsInstancedARB, FcWrap<kGlSlotDrawElementsInstancedARB, 0, kFcDrawMode>},
    {kGlSlotDrawRangeElements, FcWrap<kGlSlotDrawRangeElements, 0, kFcDrawMode>},
    {kGlSlotVertexAttribPointer, FcWrap<kGlSlotVertexAttribPointer, 0, kFcArrayBuffer>},
    {kGlSlotEnable, FcWrap<kGlSlotEnable, 0, kFcCapability>},
    {kGlSlotDisable, FcWrap<kGlSlotDisable, 0, kFcCapability>},
};
static_assert(std::size(kFcWrappers) == kGlFcWrappedCount, "one wrapper per wrapped slot");

} // namespace

void __glFillForwardCompatibleTable(__GlContext *gc, __GlDispatchTable *table)
{
    const __GlProc *refused = FcRefusedTable(std::make_index_sequence<15>());
    for (uint16_t slot : kGlFcDeprecatedSlots)
        table->entries[slot] = refused[kGlSlotArgBytes[slot] / 4];
    for (const FcWrapperRow &w : kFcWrappers) {
        gc->fcInner[__glFcWrappedIndex(w.slot)] = table->entries[w.slot];
        table->entries[w.slot] = w.make();
    }
}

void __glReplaceEntry(__GlContext *gc, uint32_t slot, __GlProc entry)
{
    if (slot >= kGlSlotCount)
        return;
    const int32_t inner = __glFcWrappedIndex(slot);
    if (inner >= 0 && __glIsForwardCompatible(gc))
        gc->fcInner[inner] = entry;
    else
        gc->tableA.entries[slot] = entry;
}

uint32_t __glBoundArrayBuffer(const __GlContext *gc)
{
    return gc->buffers.boundNames[kGlBindArray];
}
