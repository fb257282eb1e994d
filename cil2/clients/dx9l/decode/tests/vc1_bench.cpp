// The VC-1 residual job's CPU work for a 1,920 x 1,088 inter picture
// (8,160 macroblocks of 32-byte records): the records expanded for the
// engine and constant buffer A filled, as "us" per picture and
// "vs_memcpy", against copying the same host records with memcpy, timed in
// the same run on the thread's processor clock (a loaded machine's
// preemption is not counted in either).
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/vc1_decoder.h"
#include "resource/record.h"

namespace
{

double Vc1ThreadNs()
{
    timespec t = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

void Vc1ResidualExpansion1080(benchmark::State &state)
{
    constexpr uint32_t kColumns = 120, kRows = 68, kMacroblocks = kColumns * kRows, kRecordBytes = 32;
    std::unique_ptr<uint8_t[]> block(new uint8_t[sizeof(Vc1Decoder)]());
    auto *d = reinterpret_cast<Vc1Decoder *>(block.get());
    d->head.mode = kVc1ModeVc1B;
    // A target of four surfaces for the reference words.
    std::vector<VideoBuffer> surfaces(4);
    std::vector<uint8_t> statusBlock(4 * kResVideoBlockBytes, 0);
    CilResource target = {};
    target.allocRecords = surfaces.data();
    target.allocRecordCount = 4;
    target.subresourceCount = 4;
    target.videoBlock = statusBlock.data();
    d->head.target = &target;
    std::vector<VideoJobReference> references(kVideoJobMaxReferences);
    d->head.job.references = references.data();

    DXVA_PictureParameters p = {};
    p.wPicWidthInMBminus1 = 1919, p.wPicHeightInMBminus1 = 1087;
    p.wForwardRefPictureIndex = 1, p.wBackwardRefPictureIndex = 0xFFFF;
    p.bPicStructure = 3, p.bPicExtrapolation = 1;
    // Every third macroblock skips the next one.
    std::vector<uint8_t> records;
    for (uint32_t a = 0; a < kMacroblocks;) {
        uint8_t r[kRecordBytes] = {};
        const uint16_t address = uint16_t(a), pattern = uint16_t(0xFC0 & (a * 0x40));
        const uint32_t skips = (a % 3 == 0 && a % kColumns != kColumns - 1) ? 1u : 0u;
        const uint32_t snl = (a * 24) | (skips << 24);
        std::memcpy(r, &address, 2);
        std::memcpy(r + 4, &snl, 4);
        std::memcpy(r + 8, &pattern, 2);
        records.insert(records.end(), r, r + kRecordBytes);
        a += 1 + skips;
    }
    const uint32_t hostRecords = uint32_t(records.size() / kRecordBytes);
    std::vector<uint8_t> out(kMacroblocks * kRecordBytes), constants(4096), copy(records.size());
    VideoBuffer residual = {};
    double jobNs = 0, floorNs = 0;
    for (auto _ : state) {
        const double t0 = Vc1ThreadNs();
        d->head.job.referenceCount = 0;
        vc1FillResidualConstants(d, p, constants.data(), &residual, 0);
        const uint32_t written = vc1ExpandMacroblockRecords(d, p, records.data(), hostRecords, out.data());
        const double t1 = Vc1ThreadNs();
        std::memcpy(copy.data(), records.data(), records.size());
        const double t2 = Vc1ThreadNs();
        benchmark::DoNotOptimize(written);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        jobNs += t1 - t0;
        floorNs += t2 - t1;
    }
    state.counters["us"] = jobNs / 1000.0 / double(state.iterations());
    state.counters["vs_memcpy"] = floorNs > 0 ? jobNs / floorNs : 0;
}
BENCHMARK(Vc1ResidualExpansion1080)->Iterations(500);

} // namespace
