// The GL context record: creation and destruction, the limits' defaults,
// the default hardware procedures, the sticky error, glFinish and glFlush
// and the process-wide tables (the context methods are methods.cpp's).
//
// No half-built context: a creation that fails gives back what it made and
// answers null. Destroy may be called again after a device refusal; what was
// released is not released twice.
#include "context/context.h"

#include <cstring>

#include "context/entries.h"
#include "context/extensions.h"
#include <mutex>

#include "hw/driver.h"
#include "lists/merge.h"
#include "pixels/span.h"
#include "software/clip_context.h"
#include "shaders/arb/programs.h"
#include "shaders/ati/fragment_shader.h"
#include "shaders/ext/vertex_shader.h"
#include "software/device.h"
#include "teb.h"

// Filled once by InitProcessTables before the first context is finished, and only read by index
// after that.
float __glUByteToFloat[256];
std::atomic<uint32_t> __glTebFastPath{1};
std::atomic<uint32_t> __glVertexCacheBudget{0};

namespace
{

std::atomic<uint32_t> g_processTablesPending{1};

// Maps a byte to the range 0 to 1: 0 gives 0.0, 128 gives about 0.502, and 255 rounds to exactly
// 1.0 in float.
void InitProcessTables()
{
    for (uint32_t i = 0; i < 256; i++)
        __glUByteToFloat[i] = float(i) * (1.0f / 255.0f);
    __glFillListCompileTable();
}

// Step placeholders for the initialisers and releases not built yet.
#define GL_STEP_NOT_BUILT(name) WGL_NOT_BUILT(name)

// Serves slots 0 and 1, make-current and lose-current, so those calls report success unless the
// back end installs its own procedures.
uintptr_t HwAnswerOne(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    return 1;
}
uintptr_t HwAnswerZero(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    return 0;
}
uintptr_t HwNothing(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    return 0;
}

// A null slot answers 0, which a caller cannot tell from a procedure that returned 0. The result
// is cut to 32 bits, so this suits status answers and not pointers.
uint32_t CallHw(__GlContext *gc, uint32_t slot, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0)
{
    __GlHwProc proc = gc->hwProcs.slot[slot];
    return proc ? uint32_t(proc(gc, a, b, c)) : 0;
}

// ---- Context state -----------------------------------------------------------------
// The state initialisers in their binding order; those not built yet
// are named placeholders in their places.
uint32_t InitContextState(__GlContext *gc)
{
    // A plain assignment that clears every other status bit, so it must stay ahead of the
    // single-buffered bit or'ed in further down.
    gc->status = kGlStatusFirstMakeCurrent;
    gc->renderMode = GL_RENDER;
    GL_STEP_NOT_BUILT("current-value defaults of the vertex front end");
    if (!__glAllocAttribStacks(gc)) {
        // The context being built is not current yet, so the error lands on whichever context the
        // calling thread has current, if there is one.
        __glSetError(GL_OUT_OF_MEMORY);
        return 0;
    }
    for (uint32_t &hint : gc->hints)
        hint = GL_DONT_CARE;
    if (!gc->config.words[kGlConfigDoubleBuffered])
        gc->status |= kGlStatusSingleBuffered;
    __glInitStencilState(gc);
    __glInitFragmentState(gc);
    // From here on a failed step just returns 0. BuildContext passes that on and __glCreateContext
    // runs ReleaseContextState, so the release routines meet areas that were never initialised.
    if (!__glInitTransformState(gc))
        return 0;
    __glInitRasterState(gc);
    __glInitPolygonState(gc);
    if (!__glInitSelectState(gc))
        return 0;
    __glInitFogState(gc);
    __glInitLightingState(gc);
    __glInitPointLineState(gc);
    __glInitRasterVertex(gc);
    if (!__glInitEvaluatorState(gc))
        return 0;
    if (!__glInitPixelState(gc) || !__glInitPixelMapTables(gc))
        return 0;
    if (!__glAllocSpanRequest(gc))
        return 0;
    if (!__glInitVertexArrayState(gc))
        return 0;
    if (!__glInitListState(gc))
        return 0;
    if (!__glInitArbProgramState(gc))
        return 0;
    if (!__glInitShaderObjects(gc))
        return 0;
    if (!__glInitBufferObjectState(gc))
        return 0;
    if (!__glInitTextureState(gc))
        return 0;
    if (!__glInitQueryState(gc))
        return 0;
    GL_STEP_NOT_BUILT("the vertex front end's work block");
    if (!__glInitAtiFragShaderState(gc))
        return 0;
    if (!__glInitExtVertexShaderState(gc))
        return 0;
    if (!__glInitFramebufferState(gc))
        return 0;
    if (!__glInitCounterState(gc))
        return 0;
    if (!__glNewClipContext(gc))
        return 0;
    // Applied and deferred words start equal, so comparing them shows no pending change. The first
    // draw's full update comes from the dirty marks instead.
    gc->appliedEnables = 1u << 2; // depth writes
    gc->deferredEnables = gc->appliedEnables;
    gc->appliedColorMasks = gc->deferredColorMasks = 0xFFFFFFFFu;
    // Needs the final light and clip-plane limits, which BuildContext settles before calling this
    // function.
    __glMarkAllDirty(gc);
    return 1;
}

// The context's table pointer of each kind list sharing joins.
__GlNameTable *__GlContext::*const kSharedTables[] = {
    &__GlContext::listNames,         &__GlContext::textureNames,           &__GlContext::bufferNames,
    &__GlContext::arbProgramNames,   &__GlContext::shaderNames,            &__GlContext::atiFragmentShaderNames,
    &__GlContext::extVertexShaderNames,
};

// What state init made, released (each once).
void ReleaseContextState(__GlContext *gc)
{
    // Runs first because the device keeps its own copy of the clip-context pointer, which is freed
    // below. The slot is tested since creation can fail before __glSwInitDevice has run.
    if (__GlHwProc destroy = gc->swProcs.slot[kGlSwDestroyDevice])
        destroy(gc, 0, 0, 0);
    __glFreeExtensionString(gc);
    __glFreeAttribStacks(gc);
    __glFreeSelectState(gc);
    __glFreeEvaluatorState(gc);
    __glFreeClipContext(gc);
    __glFreeTransformState(gc);
    __glFreeBufferObjectState(gc);
    __glFreeListState(gc);
    __glShutdownShaderObjects(gc);
    __glFreeAtiFragShaderState(gc);
    __glFreeExtVertexShaderState(gc);
    __glFreeArbProgramState(gc);
    for (__GlNameTable *__GlContext::*table : kSharedTables) {
        // Compares member pointers, not table addresses, so the texture table is skipped whatever
        // it holds. It must survive until __glFreeTextureState, which runs after the framebuffer
        // state has gone.
        if (table == &__GlContext::textureNames)
            continue; // with the texture state, last
        // The table may be shared with other contexts, so this gives up one use and does not
        // destroy it outright.
        __glNamesRelease(gc, gc->*table);
        // Cleared because __glDestroyContext can run this function again after a device refusal,
        // and a stale pointer would then give up a second use.
        gc->*table = nullptr;
    }
    __glNamesRelease(gc, gc->queryNames);
    gc->queryNames = nullptr;
    __glNamesRelease(gc, gc->counterNames);
    gc->counterNames = nullptr;
    __glNamesRelease(gc, gc->vertexArrayNames);
    gc->vertexArrayNames = nullptr;
    __glFreeFramebufferState(gc);
    __glFreeTextureState(gc);
    __glFreeSpanRequest(gc);
    __glFreePixelState(gc);
}

// The callbacks are copied out first because the block holding them lies inside the memory being
// freed.
void FreeRecord(__GlContext *gc)
{
    const __GlOsCallbacks os = gc->os;
    os.free(nullptr, gc);
}

// The creation steps after the bare record; 0 leaves what they made for
// the caller to give back.
uint32_t BuildContext(__GlContext *gc, __GlDriverRecord *record, bool *hwMade)
{
    // Vertex caching on large adapters with a double-buffered configuration.
    const uint32_t memory = glDriver.videoMemoryBytes;
    // The threshold is 0x8000000 bytes, or 128 MiB. The three flags set here are provisional: the
    // capability words read below can withdraw them.
    if (memory >= 0x8000000u && gc->config.words[kGlConfigDoubleBuffered] &&
        !glDriverOptions.disableVertexCaching) {
        gc->vertexCaching = gc->callRecording = gc->listBatchBuffers = 1;
        __glVertexCacheBudget = memory > 0x8000000u ? 2 * memory : memory - 0x4400000u;
    }
    // Defaults come first so the driver only overrides what it wants to. Both must precede
    // InitContextState, which sizes the attribute stacks and marks dirty state from these limits.
    __glInitLimits(&gc->limits);
    if (record && record->ops.getLimits)
        record->ops.getLimits(gc, &gc->limits);
    __glInitTextureDefaults(gc);
    __glInitBufferBindingDefaults(gc);
    if (!InitContextState(gc))
        return 0;
    // Success is 0 here, the reverse of the neighbouring steps.
    if (__glSwInitDevice(gc) != 0)
        return 0;
    // Must precede createContext: filling the table later would overwrite any procedures the
    // driver had installed in it.
    __glInitDefaultHwOps(&gc->hwProcs);
    // A driver record is optional for the limits but required here, so without one the creation
    // fails. hwMade is set only after a successful answer, which tells the caller whether a
    // hardware context needs destroying.
    if (!record || !record->ops.createContext || !record->ops.createContext(gc))
        return 0;
    *hwMade = true;
    if (!__glBuildExtensionString(gc))
        return 0;
    // No step from here on can fail, which is why the failure path in __glCreateContext deletes no
    // locks. A new step that can fail belongs above this line.
    gc->os.initLock(&__glDrawableChangeLock);
    gc->os.initLock(&__glShareLock);
    uint32_t caps[2] = {};
    // The words start at zero, so the default procedure in this slot, which writes nothing, leaves
    // the caching flags as they were.
    CallHw(gc, kGlHwGetCaps, reinterpret_cast<uintptr_t>(caps));
    if (caps[0] & (1u << 1))
        gc->vertexCaching = gc->callRecording = 0;
    if (caps[0] & (1u << 25))
        gc->listBatchBuffers = 0;

    const __GlDispatchTable &main = __glMainTemplate();
    // Each context gets full copies of the templates, so the fills below patch its own entries
    // without touching another context's.
    gc->tableA = gc->tableB = gc->tableC = main;
    gc->tableD = __glListCompileTemplate();
    __glFillImmCurrentTable(&gc->tableA);
    // Chooses between building and recording batches. It must follow the capability test above,
    // which can still clear callRecording; otherwise the Begin entry and table B would not match
    // the flag.
    if (!gc->callRecording) {
        __glFillImmBuildTable(&gc->tableB);
        gc->tableA.entries[kGlSlotBegin] = __glImmBuildBegin();
    } else {
        __glFillImmRecordTable(&gc->tableB);
        gc->tableA.entries[kGlSlotBegin] = __glImmRecordBegin();
    }
    __glFillImmReplayTable(&gc->tableC);
    gc->procsInForce = &gc->hwProcs;
    __glInitVertexBatch(gc);
    __glInitDrawState(gc);
    __glInitAppliedState(gc);
    return 1;
}

} // namespace

void __glSetActiveTable(__GlContext *gc, __GlDispatchTable *table)
{
    // During list compilation the request is only saved, as selector and count together, and
    // __glCurrentDispatch reads the saved selector. Table D itself passes through, so compilation
    // can make it active.
    if (gc->lists.mode && table != &gc->tableD) {
        gc->lists.savedSelector = __glSelectorOf(gc, table);
        gc->lists.savedCount = &table->count;
        return;
    }
    gc->selector = __glSelectorOf(gc, table);
    gc->activeCount = &table->count;
}

__thread uint8_t *__glThreadTeb;

// Stores the TEB pointer in the thread's own variable, so __glTeb comes here only while that
// variable is null.
uint8_t *__glFetchThreadTeb()
{
    return __glThreadTeb = reinterpret_cast<uint8_t *>(NtCurrentTeb());
}

void __glSetCurrentContext(__GlContext *gc)
{
    *reinterpret_cast<__GlContext **>(__glTeb() + kGlTebContextOffset) = gc;
}

__GlContext *__glCreateContext(const __GlOsCallbacks *block, const __GlConfig *config)
{
    // Without an array allocator no record can be made, so this is refused before anything needs
    // undoing.
    if (!block || !block->allocateArray)
        return nullptr;
    __GlDriverRecord *record = block->driverRecord ? &block->driverRecord[block->adapterIndex] : nullptr;
    auto *gc = static_cast<__GlContext *>(block->allocateArray(nullptr, 1, sizeof(__GlContext)));
    if (!gc)
        return nullptr;
    gc->os = *block;
    if (config)
        gc->config = *config;
    // Zero would be a valid slot number, so "not current" has to be written as -1 explicitly.
    gc->threadSlot = -1;
    gc->lastThreadSlot = -1;
    gc->methods = __glContextMethods;
    // The flag is a quick way past call_once. It drops to 0 only after the tables are filled, so a
    // thread that reads 0 finds them complete; one that reads 1 waits in call_once for the filling
    // thread.
    if (g_processTablesPending.load()) {
        // Once per process, before any context uses the tables.
        static std::once_flag once;
        std::call_once(once, [] {
            InitProcessTables();
            g_processTablesPending = 0;
        });
    }
    // __glDestroyContext tests the same field to know that such a record has no state to release.
    if (!block->wglContext)
        return gc; // the bare record: methods only, no state
    bool hwMade = false;
    if (!BuildContext(gc, record, &hwMade)) {
        // State goes first, then the hardware context, then the record, because the first two
        // steps still read gc.
        ReleaseContextState(gc);
        if (hwMade)
            CallHw(gc, kGlHwDestroyContext);
        FreeRecord(gc);
        return nullptr;
    }
    return gc;
}

// Returns 1 once the record is freed. It returns 0 for a null context or a device refusal, and
// after a refusal gc is still allocated and must be passed in again.
uint32_t __glDestroyContext(__GlContext *gc)
{
    if (!gc)
        return 0;
    if (!gc->os.wglContext) {
        FreeRecord(gc);
        return 1;
    }
    ReleaseContextState(gc);
    // Needed only here: __glInitVertexBatch runs after the last creation step that can fail, so
    // the failure path never has a batch to free.
    __glFreeVertexBatchState(gc);
    GL_STEP_NOT_BUILT("the release of the other state areas");
    // A device refusal keeps the record; a later call goes on from here.
    if (gc->hwProcs.slot[kGlHwDestroyContext] && !CallHw(gc, kGlHwDestroyContext))
        return 0;
    // The locks go only after the device has agreed, since a refused context stays alive.
    gc->os.deleteLock(&__glDrawableChangeLock);
    gc->os.deleteLock(&__glShareLock);
    FreeRecord(gc);
    return 1;
}

__GlContext *__glSetError(uint32_t code)
{
    __GlContext *gc = __glCurrentContext();
    // Only the first error is kept: GL_INVALID_ENUM followed by GL_OUT_OF_MEMORY leaves
    // GL_INVALID_ENUM. With no current context the code is dropped and the caller gets null.
    if (gc && gc->error == 0)
        gc->error = code;
    return gc;
}

void __glInitLimits(__GlLimits *l)
{
    *l = __GlLimits{};
    // Fields not named below stay zero or null from the reset above, including the strings and the
    // program limits, until something else fills them.
    l->maxLights = 32;
    l->maxClipPlanes = 6;
    l->queryCounterBits = 32;
    l->maxViewportWidth = l->maxViewportHeight = 2048;
    l->maxDrawBuffers = 1;
    l->maxTextureUnits = 8;
    l->maxTextureSize = 2048;
    l->mipmapLevels = 13;
    l->mipmapLevels2 = 12;
    l->maxAnisotropy = 16;
    l->subpixelBits = 3;
    l->maxListNesting = 64;
    l->maxEvalOrder = 30;
    // These two depths also set how many slots __glAllocAttribStacks reserves, so a driver that
    // changes them must do so before the stacks are made.
    l->maxAttribStackDepth = 16;
    l->maxClientAttribStackDepth = 16;
    l->maxNameStackDepth = 128;
    l->maxModelviewStackDepth = 32;
    l->maxProjectionStackDepth = 16;
    l->maxTextureStackDepth = 16;
    l->unnamed16 = 16;
    l->maxColorMatrixStackDepth = 16;
    l->maxElementsVertices = 32;
    l->maxElementsIndices = 0xFFFF;
    for (uint32_t &w : l->further0xFFFF)
        w = 0xFFFF;
    l->unnamed256 = 256;
    l->pointSizeMin = 0.5f;
    l->pointSizeMax = 100.0f;
    l->pointSizeGranularity = 0.125f;
    l->lineWidthMin = 0.1f;
    l->lineWidthMax = 100.0f;
    l->lineWidthGranularity = 0.125f;
    l->maxRenderbufferSize = 2048;
    l->unnamed2048 = 2048;
    l->maxSamples = 16;
}

void __glInitDefaultHwOps(__GlHwProcs *procs)
{
    static constexpr uint16_t kZero[] = {68, 111, 133, 147, 163, 164, 165, 166, 167, 168, 174, 179, 183, 184, 185, 189};
    static constexpr uint16_t kEmpty[] = {4,   18,  20,  21,  23,  24,  25,  32,  69,  72,  73,  90,  114, 115, 116,
                                          117, 118, 119, 120, 124, 125, 126, 130, 131, 140, 176, 177, 178, 186, 187, 188};
    // Every slot gets a harmless procedure first and the exceptions are written over it, so the
    // order of these loops matters.
    for (uint32_t i = 0; i < 192; i++)
        procs->slot[i] = HwNothing;
    procs->slot[0] = procs->slot[1] = HwAnswerOne;
    for (uint16_t i : kZero)
        procs->slot[i] = HwAnswerZero;
    // Null marks a slot as absent for callers that test it. The list also covers data slots such
    // as 18 and 116 to 119, where a procedure address would be read as data.
    for (uint16_t i : kEmpty)
        procs->slot[i] = nullptr;
}

void __glNamesShare(__GlContext *target, __GlContext *source)
{
    // Sharing with itself would make the context give up the very table it is about to take.
    if (target == source)
        return;
    for (__GlNameTable *__GlContext::*table : kSharedTables)
        if (source->*table)
            __glNamesShareTable(target, &(target->*table), source->*table);
}

void __glMarkAllDirty(__GlContext *gc)
{
    __glMarkAllDirtyBlock(gc->dirty, gc->limits.maxLights, gc->limits.maxClipPlanes);
    // The software device tracks changes in its own block, so both are marked; otherwise one path
    // would draw with stale state.
    __glMarkAllDirtyBlock(gc->swDirty, gc->limits.maxLights, gc->limits.maxClipPlanes);
}

// Reserves only the pointer slots; the records come with the first push of each level. If either
// array fails, the other is given back and both pointers end up null.
uint32_t __glAllocAttribStacks(__GlContext *gc)
{
    gc->attribStack = static_cast<void **>(
        gc->os.allocateArray(gc, gc->limits.maxAttribStackDepth ? gc->limits.maxAttribStackDepth : 16, sizeof(void *)));
    gc->clientAttribStack = static_cast<void **>(gc->os.allocateArray(
        gc, gc->limits.maxClientAttribStackDepth ? gc->limits.maxClientAttribStackDepth : 16, sizeof(void *)));
    gc->attribTop = gc->attribStack;
    gc->clientAttribTop = gc->clientAttribStack;
    if (gc->attribStack && gc->clientAttribStack)
        return 1;
    __glFreeAttribStacks(gc);
    return 0;
}

void __glFreeAttribStacks(__GlContext *gc)
{
    const uint32_t depths[2] = {gc->limits.maxAttribStackDepth, gc->limits.maxClientAttribStackDepth};
    void ***stacks[2] = {&gc->attribStack, &gc->clientAttribStack};
    for (int s = 0; s < 2; s++) {
        void **stack = *stacks[s];
        if (!stack)
            continue;
        // Levels are made from the bottom up, so the first null slot ends the used part. This
        // relies on the slots starting out null.
        for (uint32_t i = 0; i < depths[s] && stack[i]; i++)
            gc->os.free(gc, stack[i]);
        gc->os.free(gc, stack);
        *stacks[s] = nullptr;
    }
    // The tops point into the freed arrays and are cleared with them. A second call finds both
    // stacks null and does nothing.
    gc->attribTop = gc->clientAttribTop = nullptr;
}

namespace
{

// glFinish and glFlush: refused inside Begin/End, pending vertex work
// closed, then the back end's procedure (glFinish's wait is the draw
// path's).
void FinishOrFlush(uint32_t slot)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    // Pending list draws and an open batch are sent on first; otherwise the back end would flush
    // or finish without the vertices already issued. Inside Begin/End the call has no effect
    // beyond the error.
    switch (gc->beginState) {
    case kGlInBegin:
        __glSetError(GL_INVALID_OPERATION);
        return;
    case kGlListBatchPending:
        __glFlushDeferredListDraw(gc);
        break;
    case kGlBatchLeftOpen:
        __glImmedFlushPending(gc);
        break;
    default:
        break;
    }
    CallHw(gc, slot);
}

} // namespace

void WINAPI __glFinish()
{
    FinishOrFlush(kGlHwFinish);
}

void WINAPI __glFlush()
{
    FinishOrFlush(kGlHwFlush);
}

const __GlEntryTable &__glContextEntries()
{
    static const __GlEntryRow rows[] = {
        GL_ENTRY(Finish, __glFinish),
        GL_ENTRY(Flush, __glFlush),
    };
    return __glEntryTableOf("context", rows);
}

void __glAllocBufferRegionList(__GlBufferRegionList **slot)
{
    if (*slot)
        return;
    auto *list = static_cast<__GlBufferRegionList *>(
        __glOsCallbackTable.allocate(nullptr, sizeof(__GlBufferRegionList)));
    if (!list)
        return;
    // The head is a sentinel, so an empty list needs no null checks. The slot is set only after
    // this link, so it never holds an unlinked list.
    list->head.next = list->head.prev = &list->head;
    *slot = list;
}

void __glFreeBufferRegionList(__GlBufferRegionList **slot, void (*freeRegion)(void *region))
{
    __GlBufferRegionList *list = *slot;
    if (!list)
        return;
    for (__GlBufferRegionNode *node = list->head.next; node != &list->head;) {
        // Read before the node is freed, since the loop could not step on afterwards.
        __GlBufferRegionNode *next = node->next;
        if (freeRegion)
            freeRegion(node->region);
        // The region block is freed here even when a callback was given, so freeRegion must
        // release only what the region holds and not the block itself.
        __glOsCallbackTable.free(nullptr, node->region);
        __glOsCallbackTable.free(nullptr, node);
        node = next;
    }
    __glOsCallbackTable.free(nullptr, list);
    *slot = nullptr;
}
