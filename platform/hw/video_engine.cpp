// The video engine: the units' registers read at a start word, the kernel
// header at the kernel address, the model of the kernel run per thread.
#include "sim/video_engine.h"

#include <cstdio>
#include <cstring>

#include "sim/command_engine.h"
#include "video_models.h"

namespace simhw
{

namespace
{

struct VideoUnitRegisters {
    uint32_t enable, control, kernel, firstPage;
};
// Rows 0 and 1 belong to the first unit pair, rows 2 and 3 to the second; Start indexes them as 2
// * pair + i.
constexpr VideoUnitRegisters kVideoUnitRegisters[kVideoUnitCount] = {
    {0x2910, 0x2920, 0x2948, 0x2A00},
    {0x2914, 0x2A50, 0x2A78, 0x2B30},
    {0x3400, 0x3410, 0x3438, 0x34D0},
    {0x3404, 0x3550, 0x3578, 0x3630},
};
constexpr uint32_t kVideoSurfacePages[2] = {0x29E0, 0x34B0};
constexpr uint32_t kVideoThreadRanges = 0x4000;
constexpr uint32_t kVideoModeRegister = 0x0000;

std::string VideoHexWord(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

} // namespace

// The whole span must lie inside a single range. A span crossing from one range into an adjoining
// one counts as out of reach.
bool VideoThread::InReach(uint64_t gpu, uint32_t bytes) const
{
    for (const VideoReachRange &r : reach_)
        if (gpu >= r.first && gpu + bytes <= r.end)
            return true;
    return false;
}

bool VideoThread::Read(uint64_t gpu, void *data, uint32_t bytes)
{
    // Out of reach but in memory is not a fault: the bytes just read are replaced by zeros, the
    // drop is counted and the kernel model carries on. Only an address the engine cannot read sets
    // why_ and fails.
    if (!InReach(gpu, bytes)) {
        if (engine_.ReadGpu(gpu, data, bytes)) {
            std::memset(data, 0, bytes);
            dropped_++;
            return true;
        }
    } else if (engine_.ReadGpu(gpu, data, bytes)) {
        return true;
    }
    why_ = "unit " + std::to_string(unit_.unit) + " read outside memory at " + VideoHexWord(uint32_t(gpu));
    return false;
}

bool VideoThread::Write(uint64_t gpu, const void *data, uint32_t bytes)
{
    if (!InReach(gpu, bytes)) {
        // Probed with a read so that outside memory still faults.
        std::vector<uint8_t> probe(bytes);
        // Memory exists here but the thread may not reach it, so the data is discarded, memory
        // stays unchanged and the model still sees success.
        if (engine_.ReadGpu(gpu, probe.data(), bytes)) {
            dropped_++;
            return true;
        }
    } else if (engine_.WriteGpu(gpu, data, bytes)) {
        return true;
    }
    why_ = "unit " + std::to_string(unit_.unit) + " wrote outside memory at " + VideoHexWord(uint32_t(gpu));
    return false;
}

VideoModel FindVideoModel(uint32_t id)
{
    // The first row with the id wins. An unknown id gives nullptr, which Start takes as a kernel
    // to record but not run.
    for (const VideoModelRow &row : kVideoModels)
        if (row.id == id)
            return row.run;
    return nullptr;
}

bool VideoEngine::Start(uint32_t word, std::string *why)
{
    // Bits 10 to 14 of the word pick the pair, and bits 2 and 3 pick the units within it. For
    // example, 0x340C masks to 0x3400, so pair 1 starts both its units, numbers 2 and 3.
    const uint32_t pair = (word & 0x7C00) == 0x3400 ? 1 : 0;
    VideoStart start;
    start.word = word;
    start.routing = engine_.EngineRegister(0x2B80);
    start.slotEnable = engine_.EngineRegister(0x2B88);
    start.startRegister = engine_.EngineRegister(0x2BB4);
    const bool started[2] = {(word & 4) != 0, (word & 8) != 0};
    // The reach: ranges ending below their start, and a table outside
    // memory, give none.
    const uint32_t reachCount = engine_.EngineRegister(kVideoReachCountRegister);
    // A count above the maximum leaves the reach empty, just as an unreadable table does, and also
    // bounds the allocation. With an empty reach, thread reads return zeros and writes are
    // dropped.
    if (reachCount <= kVideoReachMaxRanges) {
        std::vector<VideoReachRange> table(reachCount);
        if (reachCount && engine_.ReadGpu(engine_.EngineRegister(kVideoReachTableRegister), table.data(),
                                          uint32_t(reachCount * sizeof(VideoReachRange))))
            for (const VideoReachRange &r : table)
                if (r.first < r.end)
                    start.reach.push_back(r);
    }
    // The mode matters only when a unit starts. A word that starts none passes through and is
    // still recorded.
    if ((started[0] || started[1]) && engine_.EngineRegister(kVideoModeRegister) != kVideoPassMode) {
        *why = "a unit started outside a video pass";
        return false;
    }
    // The lower unit finishes all its threads before the upper one begins, so the second can use
    // what the first left in memory.
    for (uint32_t i = 0; i < 2; i++) {
        if (!started[i])
            continue;
        const uint32_t u = 2 * pair + i;
        const VideoUnitRegisters &r = kVideoUnitRegisters[u];
        VideoUnitRun run;
        run.unit = u;
        if (!(engine_.EngineRegister(r.enable) & 0x80000000u)) {
            *why = "unit " + std::to_string(u) + " started while disabled";
            return false;
        }
        run.control = engine_.EngineRegister(r.control);
        // A five-bit field can name up to 31 pages, so the count is checked before the loop below
        // fills pageAddress. A control of 0x0300 gives 3 pages.
        run.pages = (run.control >> 8) & 0x1F;
        if (run.pages > kVideoPageRegisters) {
            *why = "unit " + std::to_string(u) + " names more constant pages than it has registers";
            return false;
        }
        for (uint32_t p = 0; p < run.pages; p++)
            run.pageAddress[p] = engine_.EngineRegister(r.firstPage + 4 * p);
        for (uint32_t p = 0; p < kVideoSurfacePageRegisters; p++)
            run.surfacePages[p] = engine_.EngineRegister(kVideoSurfacePages[pair] + 4 * p);
        run.kernelAddress = engine_.EngineRegister(r.kernel);
        run.threadStart = engine_.EngineRegister(kVideoThreadRanges + 8 * u);
        run.threadEnd = engine_.EngineRegister(kVideoThreadRanges + 8 * u + 4);
        // Checked before the subtraction, which is unsigned and would wrap to a huge thread count.
        if (run.threadEnd < run.threadStart) {
            *why = "unit " + std::to_string(u) + " has a thread range ending below its start";
            return false;
        }
        // Bytes short of a whole record at the end are ignored. An empty range gives zero threads,
        // yet the model is still marked as run.
        run.threads = (run.threadEnd - run.threadStart) / kVideoThreadRecordBytes;
        uint32_t header[4] = {};
        if (!engine_.ReadGpu(run.kernelAddress, header, sizeof header)) {
            *why = "unit " + std::to_string(u) + " kernel outside memory at " + VideoHexWord(run.kernelAddress);
            return false;
        }
        // A kernel without the magic word is no error: its ids are not taken from the header, and
        // no model runs.
        run.header = header[0] == kVideoKernelMagic;
        if (run.header) {
            run.modelId = header[1];
            run.modelVersion = header[2];
        }
        start.units.push_back(run);
        // This reference into the vector holds until the next push_back, which comes only after
        // this unit's threads are done.
        VideoUnitRun &recorded = start.units.back();
        const VideoModel model = recorded.header ? FindVideoModel(recorded.modelId) : nullptr;
        if (!model)
            continue;
        recorded.modelRan = true;
        for (uint32_t t = 0; t < recorded.threads; t++) {
            VideoThread thread(engine_, recorded, t, start.reach, start.reachDropped);
            if (!model(thread)) {
                *why = thread.Why().empty() ? "kernel model " + std::to_string(recorded.modelId) + " failed"
                                            : thread.Why();
                // A failing model still leaves its start on record, with the units reached so far.
                // The refusals above return without recording anything.
                starts_.push_back(start);
                return false;
            }
        }
    }
    starts_.push_back(std::move(start));
    return true;
}

} // namespace simhw
