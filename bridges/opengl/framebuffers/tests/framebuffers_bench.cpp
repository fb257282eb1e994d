// The framebuffer check before an operation with nothing changed (the
// window framebuffer, and a complete framebuffer object) against a plain
// function doing two cached-status tests and two counter compares, and a
// redundant glBindFramebuffer through its entry stub against an empty
// entry through the same stub.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "context/context.h"
#include "framebuffers/objects.h"

namespace gl_fb_bench
{

struct FbBenchGc {
    static void *WINAPI Allocate(__GlContext *, uint32_t bytes) { return bytes ? std::calloc(1, bytes) : nullptr; }
    static void *WINAPI AllocateArray(__GlContext *, uint32_t count, uint32_t size)
    {
        return count && size ? std::calloc(count, size) : nullptr;
    }
    static void WINAPI Free(__GlContext *, void *block) { std::free(block); }
    FbBenchGc()
    {
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc->os = __glOsCallbackTable;
        gc->os.allocate = Allocate;
        gc->os.allocateArray = AllocateArray;
        gc->os.free = Free;
        gc->tableA = __glMainTemplate();
        drawable.created = 1;
        gc->drawDrawable = gc->readDrawable = &drawable;
        __glInitFramebufferState(gc);
        __glSetActiveTable(gc, &gc->tableA);
        __glSetCurrentContext(gc);
    }
    ~FbBenchGc()
    {
        __glSetCurrentContext(nullptr);
        __glFreeFramebufferState(gc);
        std::free(gc);
    }
    __GlContext *gc;
    __GlDrawable drawable{};
};

struct Pair {
    uint32_t drawFlags, readFlags, drawCount, readCount, drawSeen, readSeen;
};

// The floor: two status tests and two compares.
__attribute__((noinline)) bool PlainCheck(const Pair *p)
{
    return (p->drawFlags & kGlFbComplete) && (p->readFlags & kGlFbComplete) && p->drawSeen == p->drawCount &&
           p->readSeen == p->readCount;
}

void BM_FramebufferCheckFloor(benchmark::State &state)
{
    Pair p = {kGlFbComplete | kGlFbStatusKnown, kGlFbComplete | kGlFbStatusKnown, 3, 3, 3, 3};
    Pair *q = &p;
    benchmark::DoNotOptimize(q);
    for (auto _ : state) {
        bool ok = PlainCheck(q);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_FramebufferCheckFloor);

void BM_ValidateFramebuffersWindow(benchmark::State &state)
{
    FbBenchGc b;
    for (auto _ : state) {
        __glValidateFramebuffers(b.gc);
        benchmark::DoNotOptimize(b.gc->status);
    }
    if (b.gc->error)
        state.SkipWithError("the window check failed");
}
BENCHMARK(BM_ValidateFramebuffersWindow);

void BM_ValidateFramebuffersObject(benchmark::State &state)
{
    FbBenchGc b;
    auto bind = reinterpret_cast<void(WINAPI *)(uint32_t, uint32_t)>(__glStubOf(kGlSlotBindFramebuffer));
    bind(0x8D40, 1);
    __GlFramebuffer *fb = b.gc->framebuffer.drawFramebuffer;
    fb->flags |= kGlFbStatusKnown | kGlFbComplete;
    for (auto _ : state) {
        __glValidateFramebuffers(b.gc);
        benchmark::DoNotOptimize(b.gc->status);
    }
    if (b.gc->error || fb->name != 1)
        state.SkipWithError("the object check failed");
    bind(0x8D40, 0);
}
BENCHMARK(BM_ValidateFramebuffersObject);

void WINAPI EmptyBind(uint32_t, uint32_t) {}

void BindThroughStub(benchmark::State &state, bool real)
{
    FbBenchGc b;
    if (!real)
        b.gc->tableA.entries[kGlSlotBindFramebuffer] = reinterpret_cast<__GlProc>(&EmptyBind);
    auto stub = reinterpret_cast<void(WINAPI *)(uint32_t, uint32_t)>(__glStubOf(kGlSlotBindFramebuffer));
    benchmark::DoNotOptimize(stub);
    stub(0x8D40, 2);
    if (real && b.gc->framebuffer.drawFramebuffer->name != 2)
        state.SkipWithError("the first bind did not bind");
    for (auto _ : state)
        stub(0x8D40, 2);
    stub(0x8D40, 0);
}
void BM_StubCallEmptyFramebufferBind(benchmark::State &state)
{
    BindThroughStub(state, false);
}
BENCHMARK(BM_StubCallEmptyFramebufferBind);
void BM_RedundantBindFramebuffer(benchmark::State &state)
{
    BindThroughStub(state, true);
}
BENCHMARK(BM_RedundantBindFramebuffer);

} // namespace gl_fb_bench
