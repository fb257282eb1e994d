// Texel fetch [0] over a 256 x 256 level in scan order for five layouts
// against a plain 32-bit load per texel, and a redundant glBindTexture
// through its entry stub against an empty entry through the stub; the
// front end of glTexImage2D of a 1024 x 1024 RGBA8 image against memcpy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "textures/formats.h"
#include "textures/objects.h"

namespace
{

// FetchLevel relies on two properties of this number: it is a multiple of 4, so a block layout
// covers it exactly, and its log2 is the 8 written there by hand.
constexpr int kSide = 256;

void BM_TexelPlainLoad(benchmark::State &state)
{
    std::vector<uint32_t> texels(kSide * kSide, 0x80402010u);
    const uint32_t *data = texels.data();
    // Hiding the pointer from the optimizer keeps the loads from being folded into the constant
    // the vector was filled with.
    benchmark::DoNotOptimize(data);
    for (auto _ : state)
        for (int y = 0; y < kSide; y++)
            for (int x = 0; x < kSide; x++) {
                uint32_t v = data[y * kSide + x];
                benchmark::DoNotOptimize(v);
            }
    // One iteration counts 65536 items, so the reported rate is per texel and compares directly
    // with the fetch benchmarks.
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_TexelPlainLoad);

// Builds a level by hand around one row of the format table, with no context involved, and times
// the row's fetch through the level's function pointer.
void FetchLevel(benchmark::State &state, int id)
{
    const __GlTexFormat &f = __glTexFormatTable[id];
    const bool block = __glIsBlockType(f.type);
    // In a block layout bitsPerTexel is the size of a whole 4 x 4 block. A 64-bit block gives 64 x
    // 64 x 8 = 32768 bytes, while a 32-bit texel layout gives 256 x 256 x 4 = 262144.
    const size_t bytes = block ? size_t(kSide / 4) * (kSide / 4) * (f.bitsPerTexel / 8)
                               : size_t(kSide) * kSide * (f.bitsPerTexel / 8);
    std::vector<uint8_t> data(bytes);
    // The factor 37 is odd, so the bytes run through all 256 values before they repeat, and they
    // are the same in each run.
    for (size_t i = 0; i < bytes; i++)
        data[i] = uint8_t(i * 37 + 11);
    __GlTexLevel level{};
    level.data = data.data();
    level.width = level.height = level.widthNoBorder = level.heightNoBorder = kSide;
    level.depth = level.depthNoBorder = 1;
    level.imageTexels = kSide * kSide;
    level.widthLog2 = level.heightLog2 = 8;
    level.format = &f;
    level.fetch = f.fetch[0];
    __GlTextureObject object{};
    object.targetKind = kGlTex2D;
    // The level is reached through a pointer the optimizer cannot see through, so the fetch stays
    // a real indirect call.
    const __GlTexLevel *l = &level;
    benchmark::DoNotOptimize(l);
    uint8_t out[4] = {};
    for (auto _ : state)
        for (int y = 0; y < kSide; y++)
            for (int x = 0; x < kSide; x++) {
                // The coordinates go in as slice, row, column; x moves fastest, so neighbouring
                // calls in a block layout mostly land in the same block.
                l->fetch(l, &object, 0, y, x, out);
                benchmark::DoNotOptimize(out);
            }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
void BM_TexelFetchRGBA8(benchmark::State &state)
{
    FetchLevel(state, 69);
}
BENCHMARK(BM_TexelFetchRGBA8);
void BM_TexelFetchBGRA8(benchmark::State &state)
{
    FetchLevel(state, 47);
}
BENCHMARK(BM_TexelFetchBGRA8);
void BM_TexelFetchRGB565(benchmark::State &state)
{
    FetchLevel(state, 44);
}
BENCHMARK(BM_TexelFetchRGB565);
void BM_TexelFetchDXT1(benchmark::State &state)
{
    FetchLevel(state, 55);
}
BENCHMARK(BM_TexelFetchDXT1);
void BM_TexelFetchDXT5(benchmark::State &state)
{
    FetchLevel(state, 58);
}
BENCHMARK(BM_TexelFetchDXT5);

// A bare context for the benchmarks: zeroed memory, the C allocator behind the OS callbacks, and
// the texture state set up on top. The destructor takes it down in reverse.
struct TexBenchGc {
    static void *WINAPI Allocate(__GlContext *, uint32_t bytes)
    {
        return bytes ? std::calloc(1, bytes) : nullptr;
    }
    static void *WINAPI AllocateArray(__GlContext *, uint32_t count, uint32_t size)
    {
        return count && size ? std::calloc(count, size) : nullptr;
    }
    static void WINAPI Free(__GlContext *, void *block) { std::free(block); }
    TexBenchGc()
    {
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        // The whole table is copied first and three callbacks replaced after it; the other order
        // would overwrite the replacements. The lock callbacks used below stay those of the table.
        gc->os = __glOsCallbackTable;
        gc->os.allocate = Allocate;
        gc->os.allocateArray = AllocateArray;
        gc->os.free = Free;
        // Thirteen levels are the chain from 4096 down to 1, since 4096 is 2 to the 12th.
        gc->limits.mipmapLevels = 13;
        gc->limits.maxArrayTextureLayers = 4;
        gc->tableA = __glMainTemplate();
        gc->os.initLock(&__glShareLock);
        __glInitTextureDefaults(gc);
        __glInitTextureState(gc);
    }
    ~TexBenchGc()
    {
        __glFreeTextureState(gc);
        gc->os.deleteLock(&__glShareLock);
        // The context goes last because both calls above still read it.
        std::free(gc);
    }
    __GlContext *gc;
};

// Takes the same parameters and calling convention as the real entry, because under WINAPI on
// 32-bit x86 the callee pops the arguments.
uint32_t WINAPI EmptyTexBind(uint32_t target, uint32_t name)
{
    return target + name;
}

// Both variants make the same calls through the same stub, so the difference between their times
// is the cost of the redundant bind's body.
void BindThroughStub(benchmark::State &state, bool real)
{
    TexBenchGc b;
    if (!real)
        b.gc->tableA.entries[kGlSlotBindTexture] = reinterpret_cast<__GlProc>(&EmptyTexBind);
    __glSetActiveTable(b.gc, &b.gc->tableA);
    __glSetCurrentContext(b.gc);
    auto stub = reinterpret_cast<void(WINAPI *)(uint32_t, uint32_t)>(__glStubOf(kGlSlotBindTexture));
    benchmark::DoNotOptimize(stub);
    // This untimed bind makes name 5 current, so each timed call of the real entry finds it
    // already bound.
    stub(gl::GL_TEXTURE_2D, 5);
    if (real && b.gc->texture.units[0].bindings[kGlTex2D].boundName != 5)
        state.SkipWithError("the first bind did not bind");
    for (auto _ : state)
        stub(gl::GL_TEXTURE_2D, 5);
    stub(gl::GL_TEXTURE_2D, 0);
    // The context must stop being current before b is destroyed at the end of this scope.
    __glSetCurrentContext(nullptr);
}
void BM_StubCallEmptyTexBind(benchmark::State &state)
{
    BindThroughStub(state, false);
}
BENCHMARK(BM_StubCallEmptyTexBind);
void BM_RedundantBindTexture(benchmark::State &state)
{
    BindThroughStub(state, true);
}
BENCHMARK(BM_RedundantBindTexture);

// The front end of glTexImage2D (checks, the level's definition and the
// store; the back end's slots empty) for a 1024 x 1024 RGBA8 image, against
// a memcpy of the image's bytes.
constexpr int32_t kImageSide = 1024;
constexpr size_t kImageBytes = size_t(kImageSide) * kImageSide * 4;

void BM_TexImageMemcpy1024(benchmark::State &state)
{
    // Both buffers are written in full here, so first-touch page costs stay out of the timed loop.
    std::vector<uint8_t> from(kImageBytes, 0x5A), to(kImageBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kImageBytes);
        // Makes the copied bytes count as observed, so the copy cannot be dropped as dead.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
}
BENCHMARK(BM_TexImageMemcpy1024);

void BM_TexImage2DFrontEnd1024(benchmark::State &state)
{
    TexBenchGc b;
    b.gc->config.words[0] = 1; // an RGBA configuration
    __glSetActiveTable(b.gc, &b.gc->tableA);
    __glSetCurrentContext(b.gc);
    auto bind = reinterpret_cast<void(WINAPI *)(uint32_t, uint32_t)>(__glStubOf(kGlSlotBindTexture));
    using TexImageFn =
        void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *);
    auto texImage = reinterpret_cast<TexImageFn>(__glStubOf(kGlSlotTexImage2D));
    bind(gl::GL_TEXTURE_2D, 7);
    std::vector<uint8_t> image(kImageBytes, 0x5A);
    // The first definition allocates the level's block outside the timing. Later calls of the same
    // size find that block and keep it, and client pixels spare them the zero fill, so the loop
    // measures the checks, the bookkeeping and the row copies.
    texImage(gl::GL_TEXTURE_2D, 0, int32_t(gl::GL_RGBA8), kImageSide, kImageSide, 0, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
             image.data());
    const __GlTextureObject *t = b.gc->texture.boundTextures[0][kGlTex2D];
    // SkipWithError keeps the timed loop from running, so a refused image cannot show up as a very
    // fast one.
    if (!t || !t->faces || !t->faces[0][0].data)
        state.SkipWithError(("the image was not defined, error " + std::to_string(b.gc->error)).c_str());
    for (auto _ : state) {
        texImage(gl::GL_TEXTURE_2D, 0, int32_t(gl::GL_RGBA8), kImageSide, kImageSide, 0, gl::GL_RGBA,
                 gl::GL_UNSIGNED_BYTE, image.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
    bind(gl::GL_TEXTURE_2D, 0);
    __glSetCurrentContext(nullptr);
}
BENCHMARK(BM_TexImage2DFrontEnd1024);

} // namespace
