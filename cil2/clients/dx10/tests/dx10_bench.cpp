// The live-object registry against a plain tag compare (1 and 10,000
// listed objects), the handle check of one DDI entry (one device and two
// objects) against three plain tag loads, the write window around n stores
// against plain stores, and the shader paths (below), measured in one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cm/cm.h"
#include "compiler/core/decl.h"
#include "compiler/entry/compiler.h"
#include "ddi/handles.h"
#include "device/bindings.h"
#include "shader/shader.h"
#include "shaders/builtin_shaders.inc"
#include "shaders/replacement.h"
#include "util/crc32.h"
#include "util/hash_table.h"
#include "util/live_objects.h"
#include "variants/sm4_walker.h"

namespace
{

// The pair of fields both sides of the comparison need: a record that can be listed as live, and a
// tag that can be read directly.
struct Object {
    DrvLiveObject live;
    uint32_t tag;
};

void RegistryCheck(benchmark::State &state)
{
    // The vector takes its full size before anything is listed, so the addresses handed to
    // drvListLive stay put until the loop at the end unlists them.
    std::vector<Object> objects(size_t(state.range(0)));
    for (Object &o : objects)
        drvListLive(&o.live, &o, kLiveDevice);
    // The probe is the middle element: index 0 when one object is listed, index 5000 when 10,000
    // are.
    const Object *probe = &objects[objects.size() / 2];
    for (auto _ : state)
        benchmark::DoNotOptimize(drvIsLive(probe, kLiveDevice));
    // Unlisting has to come before the vector releases the memory that holds the listed records.
    for (Object &o : objects)
        drvUnlistLive(&o.live);
}
BENCHMARK(RegistryCheck)->Arg(1)->Arg(10000);

void TagCompare(benchmark::State &state)
{
    Object object = {{}, 0x56454441};
    // The pointer itself is volatile, so it is read again on every pass and the compiler can't
    // fold the compare into a constant.
    const Object *volatile probe = &object;
    for (auto _ : state)
        benchmark::DoNotOptimize(probe->tag == 0x56454441);
}
BENCHMARK(TagCompare);

// What an entry taking a device and two objects checks before it works.
void EntryHandleCheck(benchmark::State &state)
{
    DllMain(nullptr, 1, nullptr); // the private heap the object set grows in
    std::unique_ptr<Device10> device(new Device10());
    // No creation entry runs here, so the tag and the live listing are set by hand before the
    // handle is checked.
    device->tag = kDevice10Tag;
    drvListLive(&device->live, device.get(), kLiveDevice);
    BlendState10 blend = {};
    Sampler10 sampler = {};
    // After SkipWithError the timed loop makes no passes, but the teardown below it still runs.
    if (!d3d10ListObject(device.get(), &blend, kObjectBlendState) ||
        !d3d10ListObject(device.get(), &sampler, kObjectSampler))
        state.SkipWithError("no object set");
    const D3D10DDI_HDEVICE h = {device.get()};
    for (auto _ : state) {
        Device10 *d = CheckDeviceHandle(h);
        // The && chain stops at the first failure, so a timed pass covers all three checks only
        // while the device and both objects are found.
        benchmark::DoNotOptimize(d && d3d10FindObject(d, &blend, kObjectBlendState) &&
                                 d3d10FindObject(d, &sampler, kObjectSampler));
    }
    // Teardown runs in reverse: the object set goes while its heap still exists, and the device is
    // unlisted before the unique_ptr deletes it.
    drvSetDestroy(&device->objects);
    drvUnlistLive(&device->live);
    DllMain(nullptr, 0, nullptr);
}
BENCHMARK(EntryHandleCheck);

void ThreeTagLoads(benchmark::State &state)
{
    Object device = {{}, kDevice10Tag};
    BlendState10 blend = {};
    Sampler10 sampler = {};
    blend.tag = kBlendState10Tag;
    sampler.tag = kSampler10Tag;
    // Volatile pointers again, one per handle, so each pass reloads all three addresses before
    // comparing tags.
    const Object *volatile d = &device;
    const BlendState10 *volatile b = &blend;
    const Sampler10 *volatile s = &sampler;
    for (auto _ : state)
        benchmark::DoNotOptimize(d->tag == kDevice10Tag && b->tag == kBlendState10Tag &&
                                 s->tag == kSampler10Tag);
}
BENCHMARK(ThreeTagLoads);

// One context over a buffer large enough that no reservation submits; the
// bench starts the buffer again before it runs out.
struct WriteTarget {
    // 65,536 dwords. As a member initializer this runs before the constructor body, which reads
    // the size and the data pointer.
    std::vector<uint32_t> buffer = std::vector<uint32_t>(1 << 16);
    __CmContext context = {};
    __CmDevice head = {};
    WriteTarget()
    {
        head.contextCount = 1;
        head.targetMask = head.lastMask = 1;
        // The two structures point at each other inside this object, so a copied or moved
        // WriteTarget would still refer to the old one.
        head.contexts[0] = &context;
        context.head = &head;
        context.commandSize = uint32_t(buffer.size());
        context.allocationListSize = context.patchListSize = 1024;
        context.allocationUsed = 1;
        context.headerWritten = context.firstSubmissionDone = 1;
        // Must follow the commandSize assignment, because Restart copies that value into
        // remaining.
        Restart();
    }
    // Puts the write position back at the start and restores the full dword count together; the
    // old buffer contents are left to be overwritten.
    void Restart()
    {
        context.bufferStart = context.writePointer = context.patchBase = buffer.data();
        context.remaining = context.commandSize;
    }
};

void WriteWindow(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    WriteTarget target;
    for (auto _ : state) {
        // Checked before the window opens, so the rewind never happens between cmBeginWrite and
        // cmEndWrite. With n = 274 it restarts once fewer than 290 dwords remain.
        if (target.context.remaining < n + 16)
            target.Restart();
        uint32_t *begin = nullptr;
        if (FAILED(cmBeginWrite(&target.head, n, &begin))) {
            state.SkipWithError("no space");
            // SkipWithError doesn't leave the loop by itself, so the break is needed to avoid
            // writing through a null begin.
            break;
        }
        uint32_t *cursor = begin;
        for (uint32_t i = 0; i < n; i++)
            *cursor++ = i;
        // The cursor has moved exactly n dwords past begin, matching the n reserved above and
        // passed again here.
        benchmark::DoNotOptimize(cmEndWrite(&target.head, begin, cursor, n, "bench"));
    }
}
BENCHMARK(WriteWindow)->Arg(16)->Arg(274);

void PlainStores(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    // Only the buffer is used, so both benchmarks store into memory of the same size; the context
    // plays no part.
    WriteTarget target;
    uint32_t *at = target.buffer.data();
    uint32_t *const end = at + target.buffer.size();
    for (auto _ : state) {
        // Same margin as in WriteWindow. With n = 16, 4095 passes leave 16 dwords, which is below
        // 32, so the next pass starts again at the front.
        if (uint32_t(end - at) < n + 16)
            at = target.buffer.data();
        for (uint32_t i = 0; i < n; i++)
            *at++ = i;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(PlainStores)->Arg(16)->Arg(274);

// ---- Shaders --------------------------------------------------------------------------
// The walker (inspect mode, a visitor per instruction) against a plain copy
// of the same tokens, per token; and, per built-in shader (R1-R8), the
// compile alone against the driver's own CPU work around it at creation
// (the walker's check, the CRC, the replacement search, the variant table
// and its first entry). Compare ratios within one run.

const uint32_t *BenchShader(int64_t i)
{
    // The index is zero-based and goes straight into the table: 0 is R1 and 7 is R8, so registered
    // arguments must stay within that range.
    return kReplacementShaders[i];
}

// The user pointer must be the address of a uint32_t. The visitor does almost nothing, so the
// timing is mostly the walk itself.
void CountInstruction(void *user, const Sm4DecodedInstr *)
{
    ++*static_cast<uint32_t *>(user);
}

void WalkSm4(benchmark::State &state)
{
    const uint32_t *tokens = BenchShader(state.range(0));
    uint32_t count = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            shaderWalkSm4Tokens(tokens, tokens[1], &count, CountInstruction, 0, nullptr, nullptr, nullptr, nullptr));
        benchmark::ClobberMemory();
    }
    // Counting tokens as items gives a per-token rate that can be set beside CopySm4, which
    // reports the same way.
    state.SetItemsProcessed(int64_t(state.iterations()) * tokens[1]);
}
BENCHMARK(WalkSm4)->Arg(0)->Arg(6)->Arg(7);

void CopySm4(benchmark::State &state)
{
    const uint32_t *tokens = BenchShader(state.range(0));
    std::vector<uint32_t> out(tokens[1]);
    for (auto _ : state) {
        // The volatile pointer is reloaded for every element, which keeps the compiler from
        // turning the loop into a block copy.
        const uint32_t *volatile from = tokens;
        for (uint32_t i = 0; i < tokens[1]; i++)
            out[i] = from[i];
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * tokens[1]);
}
BENCHMARK(CopySm4)->Arg(0)->Arg(6)->Arg(7);

// Returns 0 on success and 1 on failure, with the block zeroed. A size of 0 becomes 1 so that a
// null result can only mean failure.
LONG BenchAllocate(ULONG size, ULONG, void **block)
{
    *block = std::calloc(1, size ? size : 1);
    return *block ? 0 : 1;
}
// Adds step zeroed elements to an array. With capacity 8, step 4 and 12-byte elements, it
// reallocates to 144 bytes, clears the 48 from offset 96 and sets capacity to 12.
LONG BenchGrow(void **array, ULONG *capacity, ULONG step, ULONG elementSize)
{
    // The result goes into a separate pointer, so on failure the caller's array and capacity are
    // unchanged and still valid.
    void *bigger = std::realloc(*array, size_t(*capacity + step) * elementSize);
    if (!bigger)
        return 1;
    std::memset(static_cast<uint8_t *>(bigger) + size_t(*capacity) * elementSize, 0, size_t(step) * elementSize);
    *array = bigger;
    *capacity += step;
    return 0;
}

ScOptions BenchOptions()
{
    ScOptions o = {};
    o.interfaceLevel = 10;
    o.clientCode = SC_CLIENT_D3D10;
    // These callbacks all use the C heap, so blocks from allocate and grow can both be released
    // with std::free.
    o.allocate = BenchAllocate;
    o.free = std::free;
    o.grow = BenchGrow;
    o.optL = 0xFFFFFFFFu;
    o.optH = 0xFFFFFFFFu;
    o.chipCode = 14;
    return o;
}

void CompileAlone(benchmark::State &state)
{
    const uint32_t *tokens = BenchShader(state.range(0));
    ScOptions options = BenchOptions();
    auto ctx = std::make_unique<ScContext>();
    for (auto _ : state) {
        // The context is allocated once and zeroed on each pass. Zeroing discards its pointers, so
        // slots and buffers must be given back before the next pass.
        std::memset(static_cast<void *>(ctx.get()), 0, sizeof(ScContext));
        ScShaderOutput output = {};
        ScCompileArgs args = {};
        args.options = &options;
        args.tokens = tokens;
        args.tokenCount = tokens[1];
        args.output = &output;
        if (scCompile(&args, ctx.get()) != S_OK) {
            state.SkipWithError("compile failed");
            break;
        }
        // The loop variable is a reference to the array entry, so clearing it empties the slot in
        // the context itself and leaves no pointer to a returned record.
        for (ScIoSlot *&slot : ctx->inputs.slots)
            if (slot)
                scGiveSlotRecord(&options, slot), slot = nullptr;
        for (ScIoSlot *&slot : ctx->outputs.slots)
            if (slot)
                scGiveSlotRecord(&options, slot), slot = nullptr;
        scFreeContextBuffers(ctx.get(), &options);
        std::free(output.code);
    }
}
BENCHMARK(CompileAlone)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

void DriverShare(benchmark::State &state)
{
    const uint32_t *tokens = BenchShader(state.range(0));
    // The upper half of the first token selects the stage: 0x00010040 gives 1, so vertex; 2 is
    // geometry and anything else is treated as pixel.
    const uint32_t stage = tokens[0] >> 16 == 1 ? kCilStageVertex : tokens[0] >> 16 == 2 ? kCilStageGeometry : kCilStagePixel;
    const uint8_t key[kCilPixelKeyBytes] = {};
    auto body = std::make_unique<CilShaderBody>();
    DllMain(nullptr, 1, nullptr); // the private heap the variant table lives in
    for (auto _ : state) {
        std::memset(static_cast<void *>(body.get()), 0, sizeof(CilShaderBody));
        HRESULT status =
            shaderWalkSm4Tokens(tokens, tokens[1], nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(crc32Compute(tokens[1] * 4, tokens));
        ReplacementRecord record = {tokens, tokens[0] >> 16};
        // The lists are ordered vertex, geometry, pixel, so types 1 and 2 map to 0 and 1, and type
        // 0 maps to 2.
        const ReplacementList &list = kReplacementLists[record.stage == 1 ? 0 : record.stage == 2 ? 1 : 2];
        // Compares against every length in the list without stopping at a match, so the cost
        // doesn't depend on where a match sits.
        for (uint32_t i = 0; i < list.lengthCount; i++)
            benchmark::DoNotOptimize(list.lengths[i] == tokens[1]);
        if (SUCCEEDED(status))
            status = cilCreateVariantTable(&body->shader, stage);
        int32_t index = -1;
        // The table is new on each pass, so the first lookup has to add its entry; any other
        // result counts as a failure.
        if (SUCCEEDED(status) && hashLookup(body->shader.variants, key, &index) != kHashAdded)
            status = E_FAIL;
        if (FAILED(status)) {
            state.SkipWithError("no table");
            break;
        }
        // Destroyed inside the loop, because the memset at the top of the next pass would wipe the
        // only pointer to the table.
        hashDestroy(body->shader.variants);
    }
    DllMain(nullptr, 0, nullptr);
}
BENCHMARK(DriverShare)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);


// The inline-index writer's 16-bit packing of 65,532 indices beside a
// memcpy of the same bytes ("ratio" = writer / memcpy).
void InlinePacking(benchmark::State &state)
{
    constexpr uint32_t kCount = 65532;
    std::vector<uint16_t> indices(kCount);
    // The values wrap at 16 bits: i = 21845 stores 65535 and i = 21846 stores 2.
    for (uint32_t i = 0; i < kCount; i++)
        indices[i] = uint16_t(i * 3);
    std::vector<uint32_t> out(InlineIndexDwords(1, kCount) + 4), sink(kCount / 2 + 1);
    double packed = 0, copied = 0;
    uint64_t n = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // Taken afresh on each pass because the writer receives the cursor's address; each pass
        // then fills the same memory.
        uint32_t *cursor = out.data();
        WriteInlineIndices(&cursor, 4, 1, reinterpret_cast<const uint8_t *>(indices.data()), kCount * 2, 0, kCount,
                           nullptr);
        benchmark::DoNotOptimize(cursor);
        // One reading ends the packing interval and starts the copy interval, so both are measured
        // back to back in the same pass.
        const auto t1 = std::chrono::steady_clock::now();
        std::memcpy(sink.data(), indices.data(), kCount * 2);
        benchmark::DoNotOptimize(sink.data());
        const auto t2 = std::chrono::steady_clock::now();
        packed += double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        copied += double(std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count());
        n++;
    }
    // Guards both divisions. Totals of 4,000,000 ns packed and 2,000,000 ns copied over 200 passes
    // give ns 20,000, floor_ns 10,000 and ratio 2.
    if (n && copied > 0) {
        state.counters["ns"] = packed / double(n);
        state.counters["floor_ns"] = copied / double(n);
        state.counters["ratio"] = packed / copied;
    }
}
// The benchmark's own time column covers packing, copying and the clock reads together, so the
// counters are the figures to compare.
BENCHMARK(InlinePacking)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
