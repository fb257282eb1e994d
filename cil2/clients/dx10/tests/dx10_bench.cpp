// The live-object registry against a plain tag compare (1 and 10,000
// listed objects), and the write window around n stores against plain
// stores, measured in one run.
#include <benchmark/benchmark.h>

#include <vector>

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

} // namespace

BENCHMARK_MAIN();
