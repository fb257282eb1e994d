// glPushAttrib, glPopAttrib, glPushClientAttrib and glPopClientAttrib.
//
// A push copies the groups of its mask into its level's record, and the
// enable area and the four deferred words whatever the mask. A pop copies the
// groups back in a fixed order and adds what makes the restored state take
// effect: the capability flags each group carries, the deferred bits, the
// dirty marks, rebinds of objects that hold references, the hardware
// notifications.
#include "context/attrib_stack.h"

#include <cstring>

#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "context/validate.h"
#include "textures/internal.h"

namespace gl_attrib
{

// Values of GL_STACK_OVERFLOW and GL_STACK_UNDERFLOW, shared by the server and client stacks.
inline constexpr uint32_t kStackOverflow = 0x503, kStackUnderflow = 0x504;
// The back end's notifications.
enum : uint32_t {
    kHwReadBuffer = 35,
    kHwPixelStore = 37,
    kHwPixelTransfer = 38,
    kHwPixelZoom = 40,
    kHwCapability41 = 41,
    kHwClientStateChanged = 92,
};

// The slot numbers above index hwProcs. An empty slot is skipped, so a back end may leave out any
// of them. Only the first argument carries a value; the other two are passed as zero.
void Notify(__GlContext *gc, uint32_t slot, uintptr_t a = 0)
{
    if (__GlHwProc proc = gc->hwProcs.slot[slot])
        proc(gc, a, 0, 0);
}

void Mark(__GlContext *gc, __GlDirtyWord word, uint32_t bits)
{
    __glMarkDirty(gc->dirty, word, bits);
}

// Deferred bits m from the record's applied word into both words.
// A copy sets both words from the applied one.
void RestoreDeferred(__GlContext *gc, const __GlAttribRecord &r, uint32_t m, bool copy)
{
    // Read before the applied word changes. With m 0x6, applied 0x9, deferred 0x1 and a saved word
    // of 0x4, a pop gives applied 0xD and deferred 0x5, so bit 0x8 stays outstanding. A copy
    // starts from 0x9 instead and both words end as 0xD.
    const uint32_t deferredBase = copy ? gc->appliedEnables : gc->deferredEnables;
    gc->appliedEnables = (gc->appliedEnables & ~m) | (r.appliedEnables & m);
    gc->deferredEnables = (deferredBase & ~m) | (r.appliedEnables & m);
}

// The number of levels a stack may hold. A limit of zero counts as unset and gives 16.
uint32_t Depth(const __GlContext *gc, bool client)
{
    const uint32_t limit = client ? gc->limits.maxClientAttribStackDepth : gc->limits.maxAttribStackDepth;
    return limit ? limit : 16;
}

// The record of the level at the top, made on first use; null (out of
// memory recorded) when it cannot be made.
template <typename R> R *LevelRecord(__GlContext *gc, void **slot)
{
    // A pop leaves the record in its slot, so a later push to the same level finds it here and
    // allocates nothing. Its old contents stay as well, which is why only the groups named in its
    // mask may be read.
    if (!*slot)
        *slot = gc->os.allocateArray(gc, 1, sizeof(R));
    if (!*slot)
        __glSetError(GL_OUT_OF_MEMORY);
    return static_cast<R *>(*slot);
}

// Inside glBegin/glEnd: GL_INVALID_OPERATION; otherwise pending vertex work
// is closed and the pending current values committed.
bool Prologue(__GlContext *gc)
{
    // The refusal has to come first, since the two steps below change context state and a refused
    // call must leave that state alone.
    if (__glRefusedInsideBegin(gc))
        return false;
    // Vertices already queued belong to the state before the push or pop, so they are closed
    // before anything is saved or replaced.
    __glFlushVertexWork(gc);
    if (gc->pendingFlags)
        __glCommitCurrentAttribs(gc);
    return true;
}

// The groups of mask, the enable area and the deferred words into a record.
void Capture(const __GlContext *gc, __GlAttribRecord *r, uint32_t mask)
{
    using namespace gl;
    // Saved for every mask because the capability flags of all groups live in this one area; each
    // group's restore then picks its own flags out of it.
    r->enables = gc->enables;
    r->appliedEnables = gc->appliedEnables;
    r->deferredEnables = gc->deferredEnables;
    r->appliedColorMasks = gc->appliedColorMasks;
    r->deferredColorMasks = gc->deferredColorMasks;
    if (mask & GL_CURRENT_BIT) {
        // These are the committed values. Both callers commit pending ones first, otherwise a
        // colour or normal set just before the push would be missed.
        std::memcpy(r->currentColor, gc->currentColor, sizeof r->currentColor);
        std::memcpy(r->current, gc->batch.current, sizeof r->current);
        std::memcpy(r->currentTexCoords, gc->texture.currentTexCoords, sizeof r->currentTexCoords);
        r->raster = gc->pixel.raster;
    }
    if (mask & GL_POINT_BIT)
        r->point = gc->raster.point;
    if (mask & GL_LINE_BIT) {
        r->line = gc->raster.line;
        r->lineStipplePattern = gc->lineStipplePattern;
    }
    // Either bit saves the whole polygon state, stipple pattern included. Restore separates the
    // two again, so a push of one bit never brings back the other's fields.
    if (mask & (GL_POLYGON_BIT | GL_POLYGON_STIPPLE_BIT))
        r->polygon = gc->raster.polygon;
    if (mask & GL_PIXEL_MODE_BIT) {
        r->transfer = gc->pixel.transfer;
        r->readBuffer = gc->readBuffer;
        r->requestedReadBuffer = gc->requestedReadBuffer;
    }
    if (mask & GL_LIGHTING_BIT)
        r->lighting = gc->lighting;
    if (mask & GL_FOG_BIT)
        r->fog = gc->fog;
    if (mask & GL_DEPTH_BUFFER_BIT) {
        r->depthFunc = gc->fragment.depthFunc;
        r->depthWriteMask = gc->fragment.depthWriteMask;
        r->clearDepth = gc->fragment.clearDepth;
        r->depthBoundsMin = gc->raster.depthBoundsMin;
        r->depthBoundsMax = gc->raster.depthBoundsMax;
    }
    if (mask & GL_ACCUM_BUFFER_BIT)
        std::memcpy(r->clearAccum, gc->fragment.clearAccum, sizeof r->clearAccum);
    if (mask & GL_STENCIL_BUFFER_BIT) {
        r->stencil = gc->fragment.stencil;
        r->stencilOneSided = gc->fragment.stencilOneSided;
        r->stencilTwoSided = gc->fragment.stencilTwoSided;
        r->clearStencil = gc->fragment.clearStencil;
        r->activeStencilFace = gc->fragment.activeStencilFace;
    }
    if (mask & GL_VIEWPORT_BIT) {
        r->viewport = gc->viewport;
        r->depthNear = gc->raster.depthNear;
        r->depthFar = gc->raster.depthFar;
    }
    if (mask & GL_TRANSFORM_BIT) {
        r->matrixMode = gc->transform.matrixMode;
        // Only a context copy reads these three back; a pop selects them again through
        // glMatrixMode.
        r->modeProcs[0] = gc->transform.push;
        r->modeProcs[1] = gc->transform.pop;
        r->modeProcs[2] = gc->transform.loadIdentity;
        std::memcpy(r->clipPlanes, gc->raster.clipPlanes, sizeof r->clipPlanes);
    }
    if (mask & GL_COLOR_BUFFER_BIT) {
        // This takes the whole fragment state, including the accumulation, depth and stencil
        // values that belong to other groups. Restore therefore must not assign it back whole.
        r->color = gc->fragment;
        const __GlFramebuffer *fb = gc->framebuffer.drawFramebuffer;
        // A named framebuffer keeps its own draw buffer list, outside the fragment state, so that
        // list is saved separately. For name 0 these two record fields are not written.
        if (fb && fb->name) {
            std::memcpy(r->framebufferDrawBuffers, fb->drawBuffers, sizeof r->framebufferDrawBuffers);
            r->framebufferDrawBufferCount = fb->drawBufferCount;
        }
    }
    if (mask & GL_EVAL_BIT) {
        r->evalGrid1 = gc->eval.grid1;
        r->evalGrid2 = gc->eval.grid2;
    }
    if (mask & GL_HINT_BIT)
        std::memcpy(r->hints, gc->hints, sizeof r->hints);
    if (mask & GL_LIST_BIT)
        r->listBase = gc->lists.base;
    if (mask & GL_SCISSOR_BIT)
        std::memcpy(r->scissor, gc->raster.scissor, sizeof r->scissor);
    if (mask & GL_MULTISAMPLE_BIT) {
        r->sampleCoverageValue = gc->raster.sampleCoverageValue;
        r->sampleCoverageInvert = gc->raster.sampleCoverageInvert;
    }
    if (mask & GL_TEXTURE_BIT) {
        // The units hold binding names and sampling parameters. The object pointers in
        // boundTextures are not saved, so the restore has to find the objects again by name.
        std::memcpy(static_cast<void *>(r->units), gc->texture.units, sizeof r->units);
        r->activeTexture = gc->activeTexture;
        r->textureBufferName = gc->buffers.boundNames[kGlBindTexture];
    }
}

void WINAPI PushAttrib(uint32_t mask)
{
    __GlContext *gc = __glCurrentContext();
    if (!Prologue(gc))
        return;
    // attribTop points at the next free slot. With a depth of 16 a push is accepted at offsets 0
    // to 15 and refused at 16, before any slot is touched.
    if (gc->attribTop >= gc->attribStack + Depth(gc, false)) {
        __glSetError(kStackOverflow);
        return;
    }
    __GlAttribRecord *r = LevelRecord<__GlAttribRecord>(gc, gc->attribTop);
    if (!r)
        return;
    // The level is taken only once its record exists, so running out of memory leaves the depth
    // unchanged.
    ++gc->attribTop;
    // A push with mask 0 is legal and still takes a level; it stores 0x80000000. No group test in
    // Restore looks at that bit, so passing the stored mask on to it is harmless.
    r->mask = mask | 0x80000000u; // never 0 while in use
    Capture(gc, r, mask);
}

// Brings back bindings, unit state, texture enables and the active unit. The order matters:
// objects are bound by comparing saved names with live ones, the units are overwritten next, and
// targets are resolved last from the finished state.
void RestoreTexture(__GlContext *gc, const __GlAttribRecord &r, bool copy)
{
    // This loop must run before the units are copied below. After that copy the live names would
    // equal the saved ones, no rebind would happen, and boundTextures would keep pointing at the
    // objects bound since the push.
    for (uint32_t u = 0; u < kGlFixedTextureUnits; ++u) {
        for (int32_t t = 0; t < int32_t(kGlTexKinds); ++t) {
            const uint32_t saved = r.units[u].bindings[t].boundName;
            if (saved != gc->texture.units[u].bindings[t].boundName)
                __glBindTextureObject(gc, u, t, saved);
            // The object bound now takes the sampling parameters it had.
            if (__GlTextureObject *object = gc->texture.boundTextures[u][t]; object && !copy)
                object->params = r.units[u].bindings[t].params;
        }
    }
    std::memcpy(static_cast<void *>(gc->texture.units), r.units, sizeof r.units);
    gc->activeTexture = r.activeTexture;
    __GlEnableState &e = gc->enables;
    // These two flag sets sit in the enable area rather than in the units, so the copy above does
    // not cover them.
    std::memcpy(e.texGenEnable, r.enables.texGenEnable, sizeof e.texGenEnable);
    std::memcpy(e.targetEnable, r.enables.targetEnable, sizeof e.targetEnable);
    // Resolving a unit's target needs both its bindings and its target enables in place, hence a
    // second loop after all the copies.
    for (uint32_t u = 0; u < kGlFixedTextureUnits; ++u) {
        __glResolveTextureTarget(gc, u);
        __glMarkUnitDirty(gc->dirty, u, ~(0x1u | 0x8u), 0x3FFFFu);
    }
    __glRevalidatePrograms(gc);
    // Sent after activeTexture is assigned, because the restored unit is the argument.
    Notify(gc, kGlHwActiveTexture, gc->activeTexture);
    // A context copy leaves the destination's own texture buffer binding as it is.
    if (!copy && r.textureBufferName != gc->buffers.boundNames[kGlBindTexture])
        __glBindBufferObject(gc, kGlBindTexture, r.textureBufferName);
}

void RestoreEnableGroup(__GlContext *gc, const __GlAttribRecord &r, bool copy)
{
    // Replaces every capability flag at once. Groups restored later write their own flags again
    // from the same record, so they cannot disagree with this.
    gc->enables = r.enables;
    // 0xB is bits 0x1, 0x2 and 0x8. Bit 0x4 is left out here and comes back only with
    // GL_DEPTH_BUFFER_BIT, whose mask is 0x6.
    RestoreDeferred(gc, r, 0xB, copy);
    Notify(gc, kHwCapability41);
    __GlDirtyBlock &d = gc->dirty;
    Mark(gc, kGlDirtyRaster, 0x24809288u);
    Mark(gc, kGlDirtyPrimitive, 0x155E480u);
    Mark(gc, kGlDirtyMultisample, 0x1BFD8u);
    Mark(gc, kGlDirtyShading, 0x80002u);
    d.word[kGlDirtySummary] |= 0x5E;
    // One bit per clip plane in the upper half of the word. Six planes give 0x3F << 16, or
    // 0x3F0000; the cap of 15 keeps the shift within 32 bits.
    const uint32_t planes = gc->limits.maxClipPlanes < 15 ? gc->limits.maxClipPlanes : 15;
    d.word[kGlDirtyClipPlanes] = ((1u << planes) - 1) << 16;
    // Bounded by the reported limit and by the number of light words, so a larger limit cannot
    // index past the dirty block.
    for (uint32_t i = 0; i < gc->limits.maxLights && i < kGlLightWords; ++i)
        __glMarkLightDirty(d, i, 0x1);
    for (uint32_t u = 0; u < kGlFixedTextureUnits; ++u)
        __glMarkUnitDirty(d, u, 0x1E1);
    Mark(gc, kGlDirtyPrograms, 0x280F);
    // The target enables arrived with the assignment at the top, so each unit may now select a
    // different texture target. Programs are revalidated after that choice is settled.
    for (uint32_t u = 0; u < kGlFixedTextureUnits; ++u)
        __glResolveTextureTarget(gc, u);
    __glRevalidatePrograms(gc);
}

// The groups of mask from a record, in the pop order. A context copy
// (copy) differs where noted.
void Restore(__GlContext *gc, const __GlAttribRecord &r, uint32_t mask, bool copy)
{
    using namespace gl;
    // e is the live enable area and s the saved one. Each group below copies only its own flags
    // from s, so a flag outside the mask keeps its present value unless GL_ENABLE_BIT replaces the
    // whole area.
    __GlEnableState &e = gc->enables;
    const __GlEnableState &s = r.enables;

    if (mask & GL_ACCUM_BUFFER_BIT) {
        std::memcpy(gc->fragment.clearAccum, r.clearAccum, sizeof r.clearAccum);
        Mark(gc, kGlDirtyRaster, 0x8000000u);
    }
    if (mask & GL_COLOR_BUFFER_BIT) {
        __GlFragmentState &f = gc->fragment;
        __GlFramebuffer *fb = gc->framebuffer.drawFramebuffer;
        // True only for a pop while a named framebuffer is bound for drawing; the saved list then
        // goes to that framebuffer instead of the context.
        const bool application = !copy && fb && fb->name;
        if (application) {
            std::memcpy(fb->drawBuffers, r.framebufferDrawBuffers, sizeof fb->drawBuffers);
            fb->drawBufferCount = r.framebufferDrawBufferCount;
        }
        uint32_t keep[kGlMaxDrawBuffers];
        std::memcpy(keep, f.drawBuffers, sizeof keep);
        const __GlFragmentState &c = r.color;
        // Copied field by field because c also holds depth, stencil and accumulation values.
        // Assigning the whole structure would bring those back for a mask that names only
        // GL_COLOR_BUFFER_BIT. A new colour field needs its own line here.
        f.alphaFunc = c.alphaFunc;
        f.alphaRef = c.alphaRef;
        f.blendEquationRgb = c.blendEquationRgb;
        f.blendEquationAlpha = c.blendEquationAlpha;
        f.blendSrcRgb = c.blendSrcRgb;
        f.blendDstRgb = c.blendDstRgb;
        f.blendSrcAlpha = c.blendSrcAlpha;
        f.blendDstAlpha = c.blendDstAlpha;
        std::memcpy(f.blendColor, c.blendColor, sizeof f.blendColor);
        f.logicOp = c.logicOp;
        f.clearColor = c.clearColor;
        f.clearIndex = c.clearIndex;
        f.indexWriteMask = c.indexWriteMask;
        std::memcpy(f.colorMask, c.colorMask, sizeof f.colorMask);
        f.clampVertex = c.clampVertex;
        f.clampFragment = c.clampFragment;
        f.clampRead = c.clampRead;
        f.requestedDrawBuffer = c.requestedDrawBuffer;
        // With a named framebuffer bound the context's own list ends as it was. Otherwise, and in
        // every context copy, it takes the saved list.
        std::memcpy(f.drawBuffers, application ? keep : c.drawBuffers, sizeof f.drawBuffers);
        e.alphaTest = s.alphaTest;
        std::memcpy(e.blendEnable, s.blendEnable, sizeof e.blendEnable);
        e.dither = s.dither;
        e.logicOpEnabled = s.logicOpEnabled;
        e.colorLogicOp = s.colorLogicOp;
        e.indexLogicOp = s.indexLogicOp;
        // Both words get the same value, so the comparison at the end of a pop finds no colour
        // mask change outstanding.
        gc->appliedColorMasks = gc->deferredColorMasks = r.appliedColorMasks;
        if (!copy)
            Notify(gc, kGlHwDrawBuffer);
        __glMarkPixelPathDirty(gc->swDirty, 0x1);
        Mark(gc, kGlDirtyRaster, 0x80001FFCu);
    }
    if (mask & GL_CURRENT_BIT) {
        std::memcpy(gc->currentColor, r.currentColor, sizeof r.currentColor);
        std::memcpy(gc->batch.current, r.current, sizeof r.current);
        std::memcpy(gc->texture.currentTexCoords, r.currentTexCoords, sizeof r.currentTexCoords);
        gc->pixel.raster = r.raster;
        if (!copy) {
            // The pending copies must follow the restored values; current[2] is the entry that
            // holds the normal.
            std::memcpy(gc->batch.pendingNormal, gc->batch.current[2], sizeof gc->batch.pendingNormal);
            std::memcpy(gc->pendingColor, gc->currentColor, sizeof gc->pendingColor);
        }
        // With the flags cleared, a later commit has no reason to write an older pending normal or
        // colour over the values just restored.
        gc->pendingFlags &= uint16_t(~(kGlPendingNormal | kGlPendingColor));
    }
    if (mask & GL_DEPTH_BUFFER_BIT) {
        gc->fragment.depthFunc = r.depthFunc;
        gc->fragment.depthWriteMask = r.depthWriteMask;
        gc->fragment.clearDepth = r.clearDepth;
        gc->raster.depthBoundsMin = r.depthBoundsMin;
        gc->raster.depthBoundsMax = r.depthBoundsMax;
        e.depthTest = s.depthTest;
        // Bit 0x2 is also restored by the enable group. Doing it twice does no harm, since both
        // take it from the same saved word.
        RestoreDeferred(gc, r, 0x6, copy);
        Mark(gc, kGlDirtyRaster, 0x3001E000u);
    }
    if (mask & GL_ENABLE_BIT)
        RestoreEnableGroup(gc, r, copy);
    if (mask & GL_EVAL_BIT) {
        std::memcpy(e.map1Enable, s.map1Enable, sizeof e.map1Enable);
        std::memcpy(e.map2Enable, s.map2Enable, sizeof e.map2Enable);
        e.autoNormal = s.autoNormal;
        gc->eval.grid1 = r.evalGrid1;
        gc->eval.grid2 = r.evalGrid2;
        Mark(gc, kGlDirtyMultisample, 0x1C00u);
    }
    if (mask & GL_FOG_BIT) {
        gc->fog = r.fog;
        e.fog = s.fog;
        Mark(gc, kGlDirtyPrimitive, 0xFFu);
    }
    if (mask & GL_HINT_BIT) {
        std::memcpy(gc->hints, r.hints, sizeof r.hints);
        Mark(gc, kGlDirtyMultisample, 0x4000u);
    }
    if (mask & GL_LIGHTING_BIT) {
        gc->lighting = r.lighting;
        e.lighting = s.lighting;
        e.colorMaterial = s.colorMaterial;
        std::memcpy(e.lightEnable, s.lightEnable, sizeof e.lightEnable);
        Notify(gc, kHwCapability41);
        Mark(gc, kGlDirtyShading, 0xFFFFFu);
        // All eleven bits 0x7FF are marked because every light parameter may have changed; the
        // enable group marks just bit 0x1 for each light.
        for (uint32_t i = 0; i < gc->limits.maxLights && i < kGlLightWords; ++i)
            __glMarkLightDirty(gc->dirty, i, 0x7FF);
    }
    if (mask & GL_LINE_BIT) {
        gc->raster.line = r.line;
        gc->lineStipplePattern = r.lineStipplePattern;
        e.lineSmooth = s.lineSmooth;
        e.lineStippleEffective = s.lineStippleEffective;
        e.lineStipple = s.lineStipple;
        RestoreDeferred(gc, r, 0x8, copy);
        Mark(gc, kGlDirtyPrimitive, 0x780000u);
    }
    if (mask & GL_LIST_BIT)
        gc->lists.base = r.listBase;
    if (mask & GL_PIXEL_MODE_BIT) {
        gc->pixel.transfer = r.transfer;
        gc->readBuffer = r.readBuffer;
        gc->requestedReadBuffer = r.requestedReadBuffer;
        // Only a pop reports the read buffer. The transfer and zoom notifications go out for a
        // context copy too.
        if (!copy)
            Notify(gc, kHwReadBuffer);
        Notify(gc, kHwPixelTransfer);
        Notify(gc, kHwPixelZoom);
        __glMarkPixelPathDirty(gc->swDirty, 0x1A);
    }
    if (mask & GL_POINT_BIT) {
        gc->raster.point = r.point;
        e.pointSmooth = s.pointSmooth;
        Mark(gc, kGlDirtyPrimitive, 0x7F800000u);
    }
    if (mask & GL_POLYGON_BIT) {
        // Field by field again, since the saved structure also holds the stipple pattern. With
        // GL_POLYGON_BIT alone, the pattern in use must survive the pop.
        __GlPolygonState &p = gc->raster.polygon;
        p.frontMode = r.polygon.frontMode;
        p.backMode = r.polygon.backMode;
        p.bothFacesFilled = r.polygon.bothFacesFilled;
        p.cullFaceMode = r.polygon.cullFaceMode;
        p.frontFace = r.polygon.frontFace;
        p.offsetFactor = r.polygon.offsetFactor;
        p.offsetUnits = r.polygon.offsetUnits;
        // The vertex batch keeps its own 0 or 1 copy of this flag, which has to change together
        // with the polygon state.
        gc->batch.bothFacesFilled = uint8_t(p.bothFacesFilled != 0);
        e.polygonSmooth = s.polygonSmooth;
        e.polygonStipple = s.polygonStipple;
        e.cullFace = s.cullFace;
        e.polygonOffsetPoint = s.polygonOffsetPoint;
        e.polygonOffsetLine = s.polygonOffsetLine;
        e.polygonOffsetFill = s.polygonOffsetFill;
        RestoreDeferred(gc, r, 0x1, copy);
        Mark(gc, kGlDirtyPrimitive, 0x5FF00u);
    }
    if (mask & GL_POLYGON_STIPPLE_BIT) {
        std::memcpy(gc->raster.polygon.stipple, r.polygon.stipple, sizeof r.polygon.stipple);
        // A copy takes the pattern alone and marks 0x20000. A pop also restores the stipple
        // enable, which adds 0x40000 and makes 0x60000.
        if (copy) {
            Mark(gc, kGlDirtyPrimitive, 0x20000u);
        } else {
            e.polygonStipple = s.polygonStipple;
            Mark(gc, kGlDirtyPrimitive, 0x60000u);
        }
    }
    if (mask & GL_SCISSOR_BIT) {
        std::memcpy(gc->raster.scissor, r.scissor, sizeof r.scissor);
        e.scissorTest = s.scissorTest;
        Mark(gc, kGlDirtyRaster, 0x6000000u);
    }
    if (mask & GL_STENCIL_BUFFER_BIT) {
        gc->fragment.stencil = r.stencil;
        gc->fragment.stencilOneSided = r.stencilOneSided;
        gc->fragment.stencilTwoSided = r.stencilTwoSided;
        gc->fragment.clearStencil = r.clearStencil;
        gc->fragment.activeStencilFace = r.activeStencilFace;
        e.stencilTest = s.stencilTest;
        Mark(gc, kGlDirtyRaster, 0x1FE0000u);
    }
    if (mask & GL_TEXTURE_BIT)
        RestoreTexture(gc, r, copy);
    if (mask & GL_TRANSFORM_BIT) {
        e.normalize = s.normalize;
        e.rescaleNormal = s.rescaleNormal;
        e.clipPlaneEnables = s.clipPlaneEnables;
        std::memcpy(gc->raster.clipPlanes, r.clipPlanes, sizeof r.clipPlanes);
        if (copy) {
            // The mode procedures glMatrixMode selects depend on the mode alone.
            gc->transform.matrixMode = r.matrixMode;
            gc->transform.push = r.modeProcs[0];
            gc->transform.pop = r.modeProcs[1];
            gc->transform.loadIdentity = r.modeProcs[2];
        } else {
            // This entry takes no context argument. That suits a pop, where gc is the current
            // context, but not a copy, whose destination need not be current.
            reinterpret_cast<void(WINAPI *)(uint32_t)>(gc->tableA.entries[kGlSlotMatrixMode])(r.matrixMode);
        }
        Mark(gc, kGlDirtyMultisample, 0x18u);
        const uint32_t planes = gc->limits.maxClipPlanes < 15 ? gc->limits.maxClipPlanes : 15;
        const uint32_t m = (1u << planes) - 1;
        // Marks each plane in both halves, as the equations and the enables were both replaced:
        // six planes give 0x3F003F. The enable group sets only the upper half.
        gc->dirty.word[kGlDirtyClipPlanes] = m | m << 16;
        // The plane word is written directly instead of through Mark, so its summary bit is set by
        // hand.
        gc->dirty.word[kGlDirtySummary] |= 1u << kGlDirtyClipPlanes;
    }
    if (mask & GL_VIEWPORT_BIT) {
        gc->viewport = r.viewport;
        gc->raster.depthNear = r.depthNear;
        gc->raster.depthFar = r.depthFar;
        Mark(gc, kGlDirtyRaster, 0x3u);
    }
    if ((mask & GL_MULTISAMPLE_BIT) && !copy) {
        gc->raster.sampleCoverageValue = r.sampleCoverageValue;
        gc->raster.sampleCoverageInvert = r.sampleCoverageInvert;
        e.multisample = s.multisample;
        e.sampleAlphaToCoverage = s.sampleAlphaToCoverage;
        e.sampleAlphaToOne = s.sampleAlphaToOne;
        e.sampleCoverage = s.sampleCoverage;
        Mark(gc, kGlDirtyMultisample, 0x3E0u);
    }
    __glMarkArrayPathStale(gc);
    if (copy)
        return;
    // The two flags are worked out afresh from the words rather than restored. Deferred 0x5
    // against applied 0xD sets kGlPendingEnables, equal words clear it, and all other pending
    // flags pass through unchanged.
    gc->pendingFlags = uint16_t((gc->pendingFlags & ~(kGlPendingEnables | kGlPendingColorMasks)) |
                                (gc->deferredEnables != gc->appliedEnables ? kGlPendingEnables : 0) |
                                (gc->deferredColorMasks != gc->appliedColorMasks ? kGlPendingColorMasks : 0));
    // The clip box depends on the scissor rectangle and its enable, and either group can change
    // that enable. It is computed last, when both are final.
    if (mask & (GL_ENABLE_BIT | GL_SCISSOR_BIT))
        __glComputeClipBox(gc);
}

void WINAPI PopAttrib()
{
    __GlContext *gc = __glCurrentContext();
    if (!Prologue(gc))
        return;
    // Checked before the decrement, so a pop on an empty stack records the error and leaves the
    // pointer at the base.
    if (gc->attribTop <= gc->attribStack) {
        __glSetError(kStackUnderflow);
        return;
    }
    --gc->attribTop;
    // Every slot below the top was filled by a successful push, so the record is not null here.
    __GlAttribRecord &r = *static_cast<__GlAttribRecord *>(*gc->attribTop);
    Restore(gc, r, r.mask, false);
    // Marks the level as free while keeping its memory for the next push.
    r.mask = 0;
}

// Closes pending vertex work and commits the pending current values without
// the calling thread's current context.
void Settle(__GlContext *gc)
{
    // The context being settled may not be the calling thread's. It is made current just while its
    // vertex work is closed, so code reached from there that asks for the current context gets
    // this one; the caller's context, even if null, is then put back.
    if (gc->beginState >= kGlListBatchPending) {
        __GlContext *current = __glCurrentContext();
        __glSetCurrentContext(gc);
        __glClosePendingVertexWork(gc);
        __glSetCurrentContext(current);
    }
    if (gc->pendingFlags)
        __glCommitCurrentAttribs(gc);
}

void WINAPI PushClientAttrib(uint32_t mask)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    // Unlike the server push, nothing is committed here, because neither client group contains
    // current vertex values.
    __glFlushVertexWork(gc);
    if (gc->clientAttribTop >= gc->clientAttribStack + Depth(gc, true)) {
        __glSetError(kStackOverflow);
        return;
    }
    __GlClientAttribRecord *r = LevelRecord<__GlClientAttribRecord>(gc, gc->clientAttribTop);
    if (!r)
        return;
    ++gc->clientAttribTop;
    r->mask = mask | 0x80000000u;
    if (mask & gl::GL_CLIENT_PIXEL_STORE_BIT) {
        r->pack = gc->pixel.pack;
        r->unpack = gc->pixel.unpack;
        // The buffer bindings are kept apart from the pack and unpack parameters, so they are
        // saved by name beside them.
        r->packBufferName = gc->buffers.boundNames[kGlBindPixelPack];
        r->unpackBufferName = gc->buffers.boundNames[kGlBindPixelUnpack];
    }
    if (mask & gl::GL_CLIENT_VERTEX_ARRAY_BIT) {
        r->arrays = gc->arrays.defaults;
        r->clientActiveTexture = gc->clientActiveTexture;
    }
}

void WINAPI PopClientAttrib()
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    if (gc->clientAttribTop <= gc->clientAttribStack) {
        __glSetError(kStackUnderflow);
        return;
    }
    --gc->clientAttribTop;
    __GlClientAttribRecord &r = *static_cast<__GlClientAttribRecord *>(*gc->clientAttribTop);
    if (r.mask & gl::GL_CLIENT_PIXEL_STORE_BIT) {
        gc->pixel.pack = r.pack;
        gc->pixel.unpack = r.unpack;
        Notify(gc, kHwPixelStore);
        // Rebinding happens only when the name differs, which spares the bind call in the common
        // case of an unchanged buffer.
        if (r.packBufferName != gc->buffers.boundNames[kGlBindPixelPack])
            __glBindBufferObject(gc, kGlBindPixelPack, r.packBufferName);
        if (r.unpackBufferName != gc->buffers.boundNames[kGlBindPixelUnpack])
            __glBindBufferObject(gc, kGlBindPixelUnpack, r.unpackBufferName);
    }
    if (r.mask & gl::GL_CLIENT_VERTEX_ARRAY_BIT) {
        __GlArrayState &a = gc->arrays.defaults;
        // Brings the saved buffer pointers along with everything else; the loop below replaces
        // each of them before the arrays are used.
        a = r.arrays;
        gc->clientActiveTexture = r.clientActiveTexture;
        // Each slot takes the object now bound under its name (the saved
        // pointers may name objects deleted since the push).
        for (uint32_t i = 0; i < kGlArrays; ++i) {
            // Binding to the array target is used as a lookup from name to object, and the result
            // is read back from bound[] on the next line.
            __glBindBufferObject(gc, kGlBindArray, a.arrays[i].bufferName);
            a.buffers[i] = gc->buffers.bound[kGlBindArray];
            gc->arrays.dirty |= 0x7;
        }
        // Must follow the loop, which leaves the last array's buffer on the array target. If that
        // was 5 and the saved binding was 0, this binds 0 again.
        if (a.arrayBufferName != gc->buffers.boundNames[kGlBindArray])
            __glBindBufferObject(gc, kGlBindArray, a.arrayBufferName);
        if (a.elementBufferName != gc->buffers.boundNames[kGlBindElementArray])
            __glBindBufferObject(gc, kGlBindElementArray, a.elementBufferName);
        Notify(gc, kHwClientStateChanged, gc->clientActiveTexture);
        __glMarkArrayPathStale(gc);
    }
    r.mask = 0;
}

} // namespace gl_attrib

// Copies state by capturing the source into a temporary record and restoring it into the
// destination, so neither attribute stack changes. Returns 1 on success and 0 when the source is
// refused or no record can be allocated.
uint32_t __glCopyContext(__GlContext *destination, __GlContext *source, uint32_t mask)
{
    using namespace gl_attrib;
    // A source current on another thread may change while it is read.
    if (source->threadSlot >= 0 && source != __glCurrentContext())
        return 0;
    __GlAttribRecord *r =
        static_cast<__GlAttribRecord *>(destination->os.allocateArray(destination, 1, sizeof *r));
    if (!r)
        return 0;
    // Both contexts are settled before the capture: the source so that its pending values are in
    // the state being read, the destination so that its queued vertices are finished under its old
    // state.
    Settle(source);
    Settle(destination);
    // Multisample state is not part of a context copy; Restore skips that group for copies as
    // well.
    mask &= ~gl::GL_MULTISAMPLE_BIT;
    Capture(source, r, mask);
    destination->pendingFlags &= uint16_t(~(kGlPendingNormal | kGlPendingColor));
    Restore(destination, *r, mask, true);
    // Returned to the destination's allocator, the one it came from.
    destination->os.free(destination, r);
    return 1;
}

const __GlEntryTable &__glAttribStackEntries()
{
    using namespace gl_attrib;
    static const __GlEntryRow rows[] = {
        GL_ENTRY(PushAttrib, PushAttrib),
        GL_ENTRY(PopAttrib, PopAttrib),
        GL_ENTRY(PushClientAttrib, PushClientAttrib),
        GL_ENTRY(PopClientAttrib, PopClientAttrib),
    };
    return __glEntryTableOf("attribute stacks", rows);
}
