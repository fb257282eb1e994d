// BuildVideoBlit of a four-unit job with 200 references over a started
// board: time and dwords per job, against a memcpy of as many dwords in the
// same run.
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "board_bench.h"
#include "video/job/video_job.h"

namespace
{

using JobClock = std::chrono::steady_clock;
// 200 references stay below the 1024 that one job may carry, so the builder accepts the job.
constexpr uint32_t kReferences = 200, kThreads = 50;

class VideoJobBench : public BoardBench
{
  public:
    bool Start()
    {
        // The device pointer is set after both calls succeed, so a null job_.device tells Stop
        // that no buffer was made.
        if (!SetUpBoard() || FAILED(OpenAndCreate()))
            return false;
        job_.device = Device()->hw->cil;
        job_.bufferType = kVideoBufferProcessing;
        if (FAILED(EnsureVideoJobReferences(&job_)))
            return false;
        for (VideoBuffer *b : {&program_, &constants_, &threads_, &out_})
            if (FAILED(AllocVideoBuffer(b, &job_, 65536)))
                return false;
        void *cpu = nullptr;
        LockVideoBuffer(&program_, &cpu, &job_, 1);
        if (!cpu)
            return false;
        // One 16-byte header goes to the start of each unit's 256-byte program slot; Args gives
        // the same 256 * u as program offset.
        const uint32_t header[4] = {'Q' | 'x' << 8 | 'V' << 16 | uint32_t('K') << 24, 0x1FF, 1, 0};
        for (uint32_t u = 0; u < kVideoUnits; u++)
            std::memcpy(static_cast<uint8_t *>(cpu) + 256 * u, header, sizeof header);
        UnlockVideoBuffer(&job_, &program_);
        return true;
    }
    void Stop()
    {
        // After a partly failed Start some records still have handle 0, and freeing such a record
        // does nothing.
        if (job_.device) {
            for (VideoBuffer *b : {&program_, &constants_, &threads_, &out_})
                FreeVideoBuffer(b, &job_);
            ReleaseVideoJobReferences(&job_);
        }
        TearDown();
    }
    // The job's references recorded again (what a builder does per job).
    void Record(uint32_t *slots)
    {
        // Starting from zero lets Record run before each build without the list growing past its
        // limit.
        job_.referenceCount = 0;
        // Reference i patches thread record i and uses the slot pair 2i, 2i + 1. For i = 199 that
        // is holder offset 12736 and slots 398 and 399, so slots needs 400 dwords.
        for (uint32_t i = 0; i < kReferences; i++)
            AddVideoJobReference(&job_, &out_, 4 * i, 75, &threads_, 64 * (i % 256), slots + 2 * i);
        ResolveVideoJobReferences(&job_);
    }
    // The result points into this object, so it must not outlive the bench.
    VideoBlitArgs Args()
    {
        VideoBlitArgs a = {};
        a.unitMask = 15;
        a.job = &job_;
        for (uint32_t u = 0; u < kVideoUnits; u++) {
            a.slotMask[u] = 0x30F;
            a.unitControl[u] = 32;
            a.programBuffer[u] = &program_;
            a.programOffset[u] = 256 * u;
            a.constBuffer[u] = &constants_;
            a.constOffset[u] = 4096 * u;
            a.constCount[u] = 64;
            a.threadBuffer[u] = &threads_;
            // 50 records of 64 bytes take 3200 bytes, which fits the 4096 between two units.
            a.threadOffset[u] = 4096 * u;
            a.threadCount[u] = kThreads;
            a.waitValue[u] = kThreads;
            a.waitRegister[u] = 4 + u;
        }
        a.surfaceBuffer[0] = &constants_;
        // Unit 3's constants start at 12288, so 32768 lies behind the constants of the four units.
        a.surfaceOffset[0] = 32768;
        a.surfaceCount[0] = 64;
        return a;
    }
    __CilDevice *Cil() { return job_.device; }
    bool Idle() { return WaitIdle(); }

  private:
    VideoJob job_ = {};
    VideoBuffer program_ = {}, constants_ = {}, threads_ = {}, out_ = {};
};

void BuildVideoBlitFourUnits(benchmark::State &state)
{
    VideoJobBench b;
    if (!b.Start()) {
        state.SkipWithError("no device");
        b.Stop();
        return;
    }
    std::vector<uint32_t> slots(2 * kReferences, 0);
    VideoBlitArgs args = b.Args();
    b.Record(slots.data());
    const uint32_t dwords = VideoBlitDwords(b.Cil(), &args);
    std::vector<uint32_t> from(dwords, 0x5A5A5A5A), to(dwords, 0);
    double ns = 0, floorNs = 0;
    uint64_t n = 0;
    for (auto _ : state) {
        // A successful build empties the reference list, so it is recorded again here, outside the
        // measured span.
        b.Record(slots.data());
        auto start = JobClock::now();
        if (FAILED(BuildVideoBlit(b.Cil(), &args))) {
            state.SkipWithError("BuildVideoBlit failed");
            break;
        }
        ns += std::chrono::duration<double, std::nano>(JobClock::now() - start).count();
        start = JobClock::now();
        std::memcpy(to.data(), from.data(), dwords * 4);
        // These two keep the compiler from dropping a copy whose result nobody reads.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        floorNs += std::chrono::duration<double, std::nano>(JobClock::now() - start).count();
        n++;
        // Draining every 16th job keeps the queue short; ns and floorNs are summed around their
        // own calls and don't include this wait.
        if (n % 16 == 0) {
            state.PauseTiming();
            b.Idle();
            state.ResumeTiming();
        }
    }
    ReportAgainstFloor(state, ns, floorNs, n, "ns", "memcpy_ns");
    state.counters["dwords"] = dwords;
    b.Stop();
}
BENCHMARK(BuildVideoBlitFourUnits)->Iterations(200);

} // namespace
