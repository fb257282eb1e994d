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

namespace
{

// The software bitstream path's CPU staging of a 1,920 x 1,088 advanced
// I frame of 256 KB in 68 slices (one a macroblock row): the copy without
// emulation prevention bytes, the header parse with its bitplane, the
// bitplane bytes into the property records and the copy into the index's
// bitstream buffer, as "us" per picture, "bytes" copied and "vs_memcpy"
// against copying the same bytes twice with memcpy.
void Vc1SoftwareStaging1080(benchmark::State &state)
{
    constexpr uint32_t kW = 1920, kH = 1088, kSlices = 68, kSliceBytes = 3855;
    constexpr uint32_t kMacroblocks = (kW / 16) * (kH / 16);
    std::vector<uint8_t> data;
    std::vector<DXVA_SliceInfo> slices;
    uint32_t seed = 1;
    for (uint32_t s = 0; s < kSlices; s++) {
        DXVA_SliceInfo e = {};
        e.dwSliceDataLocation = uint32_t(data.size());
        e.dwSliceBitsInBuffer = kSliceBytes * 8;
        // A frame header (start code 0x10D, PTYPE I, RNDCTRL, PQINDEX 9,
        // ACPRED raw, TRANSACFRM 0, TRANSACFRM2 0, TRANSDCTAB 1) in the
        // first slice, a slice header (0x10B, the row, no picture header)
        // in the others; then macroblock bytes with an emulation byte now
        // and then.
        if (s == 0) {
            const uint8_t header[] = {0, 0, 1, 0x0D, 0xD4, 0x80, 0x20};
            data.insert(data.end(), header, header + sizeof header);
        } else {
            const uint32_t bits = (s << 1) << 22; // 9-bit address then flag 0, from bit 31
            const uint8_t header[] = {0, 0, 1, 0x0B, uint8_t(bits >> 24), uint8_t(bits >> 16)};
            data.insert(data.end(), header, header + sizeof header);
        }
        while (data.size() < e.dwSliceDataLocation + kSliceBytes) {
            seed = seed * 1103515245u + 12345u;
            const uint8_t b = uint8_t(seed >> 16);
            if ((seed >> 8) % 997 == 0) {
                const uint8_t run[3] = {0, 0, 3};
                data.insert(data.end(), run, run + 3);
            } else {
                data.push_back(b ? b : 1);
            }
        }
        data.resize(e.dwSliceDataLocation + kSliceBytes);
        slices.push_back(e);
    }
    DXVA_PictureParameters p = {};
    p.wPicWidthInMBminus1 = kW - 1, p.wPicHeightInMBminus1 = kH - 1;
    p.bBidirectionalAveragingMode = 8, p.bPicOverflowBlocks = 0xC0, p.bPicStructure = 3;
    const uint32_t bytes = uint32_t(data.size());
    std::vector<uint8_t> staged(bytes), indexCopy(bytes), floorA(bytes), floorB(bytes);
    std::vector<uint8_t> properties(kMacroblocks * 128), planes(kMacroblocks);
    std::vector<DXVA_SliceInfo> working(slices);
    Vc1HeaderResult result = {};
    double stageNs = 0, floorNs = 0, part[4] = {};
    int32_t status = 0;
    for (auto _ : state) {
        std::memcpy(working.data(), slices.data(), slices.size() * sizeof(DXVA_SliceInfo));
        const double t0 = Vc1ThreadNs();
        vc1RemoveEmulationBytes(data.data(), staged.data(), bytes, working.data(), kSlices);
        const double ta = Vc1ThreadNs();
        std::memset(planes.data(), 0, planes.size());
        result.words[kVc1ResultBitplaneWord] = uint32_t(reinterpret_cast<uintptr_t>(planes.data()));
        uint32_t count = kSlices;
        status |= vc1ParsePictureHeaders(&p, staged.data(), bytes, working.data(), &count, &result, kMacroblocks);
        const double tb = Vc1ThreadNs();
        vc1FillPropertyBytes(properties.data(), planes.data(), kMacroblocks);
        const double tc = Vc1ThreadNs();
        std::memcpy(indexCopy.data(), staged.data(), bytes);
        const double t1 = Vc1ThreadNs();
        part[0] += ta - t0, part[1] += tb - ta, part[2] += tc - tb, part[3] += t1 - tc;
        std::memcpy(floorA.data(), data.data(), bytes);
        std::memcpy(floorB.data(), floorA.data(), bytes);
        const double t2 = Vc1ThreadNs();
        benchmark::DoNotOptimize(indexCopy.data());
        benchmark::DoNotOptimize(properties.data());
        benchmark::DoNotOptimize(floorB.data());
        benchmark::ClobberMemory();
        stageNs += t1 - t0;
        floorNs += t2 - t1;
    }
    if (status)
        state.SkipWithError("the picture did not parse");
    state.counters["us"] = stageNs / 1000.0 / double(state.iterations());
    state.counters["bytes"] = 2.0 * bytes;
    // Where the time goes: the copy without emulation bytes, the parse, the
    // property bytes and the index copy.
    static const char *const kParts[4] = {"removal_us", "parse_us", "fill_us", "copy_us"};
    for (uint32_t k = 0; k < 4; k++)
        state.counters[kParts[k]] = part[k] / 1000.0 / double(state.iterations());
    state.counters["vs_memcpy"] = floorNs > 0 ? stageNs / floorNs : 0;
}
BENCHMARK(Vc1SoftwareStaging1080)->Iterations(300);

} // namespace
