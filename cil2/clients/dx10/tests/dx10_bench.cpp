// The live-object registry against a plain tag compare (1 and 10,000
// listed objects), the handle check of one DDI entry (one device and two
// objects) against three plain tag loads, and the write window around n
// stores against plain stores, measured in one run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "cm/cm.h"
#include "ddi/handles.h"
#include "util/live_objects.h"

namespace
{

struct Object {
    DrvLiveObject live;
    uint32_t tag;
};

void RegistryCheck(benchmark::State &state)
{
    std::vector<Object> objects(size_t(state.range(0)));
    for (Object &o : objects)
        drvListLive(&o.live, &o, kLiveDevice);
    const Object *probe = &objects[objects.size() / 2];
    for (auto _ : state)
        benchmark::DoNotOptimize(drvIsLive(probe, kLiveDevice));
    for (Object &o : objects)
        drvUnlistLive(&o.live);
}
BENCHMARK(RegistryCheck)->Arg(1)->Arg(10000);

void TagCompare(benchmark::State &state)
{
    Object object = {{}, 0x56454441};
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
    device->tag = kDevice10Tag;
    drvListLive(&device->live, device.get(), kLiveDevice);
    BlendState10 blend = {};
    Sampler10 sampler = {};
    if (!d3d10ListObject(device.get(), &blend, kObjectBlendState) ||
        !d3d10ListObject(device.get(), &sampler, kObjectSampler))
        state.SkipWithError("no object set");
    const D3D10DDI_HDEVICE h = {device.get()};
    for (auto _ : state) {
        Device10 *d = CheckDeviceHandle(h);
        benchmark::DoNotOptimize(d && d3d10FindObject(d, &blend, kObjectBlendState) &&
                                 d3d10FindObject(d, &sampler, kObjectSampler));
    }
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
    std::vector<uint32_t> buffer = std::vector<uint32_t>(1 << 16);
    __CmContext context = {};
    __CmDevice head = {};
    WriteTarget()
    {
        head.contextCount = 1;
        head.targetMask = head.lastMask = 1;
        head.contexts[0] = &context;
        context.head = &head;
        context.commandSize = uint32_t(buffer.size());
        context.allocationListSize = context.patchListSize = 1024;
        context.allocationUsed = 1;
        context.headerWritten = context.firstSubmissionDone = 1;
        Restart();
    }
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
        if (target.context.remaining < n + 16)
            target.Restart();
        uint32_t *begin = nullptr;
        if (FAILED(cmBeginWrite(&target.head, n, &begin))) {
            state.SkipWithError("no space");
            break;
        }
        uint32_t *cursor = begin;
        for (uint32_t i = 0; i < n; i++)
            *cursor++ = i;
        benchmark::DoNotOptimize(cmEndWrite(&target.head, begin, cursor, n, "bench"));
    }
}
BENCHMARK(WriteWindow)->Arg(16)->Arg(274);

void PlainStores(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    WriteTarget target;
    uint32_t *at = target.buffer.data();
    uint32_t *const end = at + target.buffer.size();
    for (auto _ : state) {
        if (uint32_t(end - at) < n + 16)
            at = target.buffer.data();
        for (uint32_t i = 0; i < n; i++)
            *at++ = i;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(PlainStores)->Arg(16)->Arg(274);

} // namespace

BENCHMARK_MAIN();
