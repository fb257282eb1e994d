#pragma once
// The video engine of the simulated adapter: the four programmable units the
// video jobs run on, switched into the engine's pass mode for a job.
//
// It reads only its registers (byte addresses in the engine's space) and
// what they name:
//  - per unit u: enable (0x2910, 0x2914, 0x3400, 0x3404; bit 31), control
//    (0x2920, 0x2A50, 0x3410, 0x3550; bits 8-12 the constant pages), the
//    kernel address (0x2948, 0x2A78, 0x3438, 0x3578), 16 constant-page
//    registers of 256 bytes each (from 0x2A00, 0x2B30, 0x34D0, 0x3630) and
//    the thread range, start and end (0x4000 + 8u, 0x4004 + 8u);
//  - per pair of units (0/1, 2/3): the surface block (16 registers at
//    0x3800, 0x4550) and four surface page registers of 256 bytes (0x29E0,
//    0x34B0), 0 for none;
//  - the routing words 0x2B80 and 0x2B88, the start register 0x2BB4, the
//    sync registers from 0x4020 and the mode register 0x0000 (0x34 inside a
//    pass).
// A start word (0x54002803 | 4 unit 0 | 8 unit 1, 0x54003403 | 4 unit 2 |
// 8 unit 3) runs each started unit: outside a pass, on a disabled unit,
// with more constant pages than page registers or a thread range whose end
// lies below its start it is a fault. The unit reads the kernel header at
// its kernel address ({'QxVK', model id, version, 0}) and runs the model
// registered under that id once per 64-byte thread record of its range; a
// kernel without a model (or without the header) records its job and
// completes. Models touch memory only through the run's accessor, which
// faults outside memory. Inside memory it reaches only the start's reach:
// the table of {first byte, end byte} pairs at the address in 0x7FF0, 0x7FF4
// the pairs' count (at most 256; 0, no memory at all). Only the kernel
// writes those two registers. An access not wholly inside one pair is
// dropped (a read gives zeros) and counted, and the job goes on: whatever
// address a model takes from its records or constants touches no byte
// outside them, and no job stops the engine that way. The sync wait {(0x320 | k) << 19, v} is recorded,
// never blocks.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/export.h"

namespace simhw
{

class CommandEngine;

inline constexpr uint32_t kVideoUnitCount = 4;
inline constexpr uint32_t kVideoPageRegisters = 16;
inline constexpr uint32_t kVideoSurfacePageRegisters = 4;
inline constexpr uint32_t kVideoThreadRecordBytes = 64;
inline constexpr uint32_t kVideoPassMode = 0x34;
inline constexpr uint32_t kVideoReachTableRegister = 0x7FF0, kVideoReachCountRegister = 0x7FF4;
inline constexpr uint32_t kVideoReachMaxRanges = 256;

// One range of a start's reach: bytes [first, end).
struct VideoReachRange {
    uint32_t first, end;
};
// "QxVK" as the first dword of a kernel.
inline constexpr uint32_t kVideoKernelMagic = 'Q' | 'x' << 8 | 'V' << 16 | uint32_t('K') << 24;

// What one started unit was given.
struct VideoUnitRun {
    uint32_t unit = 0;
    uint32_t control = 0, pages = 0;
    uint32_t kernelAddress = 0;
    uint32_t modelId = 0, modelVersion = 0; // from the kernel header (0 without one)
    bool header = false;                    // the kernel began with "QxVK"
    bool modelRan = false;
    uint32_t pageAddress[kVideoPageRegisters] = {};
    uint32_t surfacePages[kVideoSurfacePageRegisters] = {};
    uint32_t threadStart = 0, threadEnd = 0;
    uint32_t threads = 0;
};

struct VideoStart {
    uint32_t word = 0; // the start word
    uint32_t routing = 0, slotEnable = 0, startRegister = 0;
    std::vector<VideoUnitRun> units;
    std::vector<VideoReachRange> reach; // what the models may touch
    uint32_t reachDropped = 0;          // accesses outside it, dropped
};

struct VideoSyncWait {
    uint32_t index, value;
};

// One thread of a model: its unit's words and the memory accessor.
class SIM_API VideoThread
{
  public:
    VideoThread(CommandEngine &engine, const VideoUnitRun &unit, uint32_t index,
                const std::vector<VideoReachRange> &reach, uint32_t &dropped)
        : engine_(engine), unit_(unit), index_(index), reach_(reach), dropped_(dropped)
    {
    }
    const VideoUnitRun &Unit() const { return unit_; }
    uint32_t Index() const { return index_; }
    uint32_t RecordAddress() const { return unit_.threadStart + index_ * kVideoThreadRecordBytes; }
    // The only way a model reaches memory: false (and the run faults) when
    // a byte lies outside memory; outside the start's reach nothing is
    // written, a read gives zeros, and the access is counted.
    bool Read(uint64_t gpu, void *data, uint32_t bytes);
    bool Write(uint64_t gpu, const void *data, uint32_t bytes);
    bool ReadWord(uint64_t gpu, uint32_t *word) { return Read(gpu, word, 4); }
    bool WriteWord(uint64_t gpu, uint32_t word) { return Write(gpu, &word, 4); }
    const std::string &Why() const { return why_; }

  private:
    CommandEngine &engine_;
    const VideoUnitRun &unit_;
    uint32_t index_;
    const std::vector<VideoReachRange> &reach_;
    uint32_t &dropped_;
    std::string why_;
    bool InReach(uint64_t gpu, uint32_t bytes) const;
};

// A model of one kernel: runs one thread; false stops the engine with a fault.
using VideoModel = bool (*)(VideoThread &thread);

class SIM_API VideoEngine
{
  public:
    explicit VideoEngine(CommandEngine &engine) : engine_(engine) {}
    // A start word; false with the fault's reason.
    bool Start(uint32_t word, std::string *why);
    void SyncWait(uint32_t index, uint32_t value) { waits_.push_back({index, value}); }

    const std::vector<VideoStart> &Starts() const { return starts_; }
    const std::vector<VideoSyncWait> &Waits() const { return waits_; }
    void ClearRecord()
    {
        starts_.clear();
        waits_.clear();
    }

  private:
    CommandEngine &engine_;
    std::vector<VideoStart> starts_;
    std::vector<VideoSyncWait> waits_;
};

// The models by kernel id (video_models.h lists them).
SIM_API VideoModel FindVideoModel(uint32_t id);
// The probe: each thread writes its index at the address dword 0 of its
// thread record names.
inline constexpr uint32_t kVideoProbeModel = 1;
// The MPEG-2 reconstruction of intra macroblocks from host residuals.
inline constexpr uint32_t kVideoMpeg2ReconModel = 0x4D32;
// MPEG-4's reconstruction of intra macroblocks from grouped coefficients.
inline constexpr uint32_t kVideoMpeg4ReconModel = 0x4D34;
// The H.264 entropy (CAVLC) and reconstruction stages of the single-picture job.
inline constexpr uint32_t kVideoH264EntropyModel = 0x4834, kVideoH264ReconModel = 0x4835;
// The H.264 three-picture pipeline: stage 1 (unit 0) and stage 3 (unit 3).
inline constexpr uint32_t kVideoH264PipelineEntropyModel = 0x4836, kVideoH264PipelineReconModel = 0x4837;
// The two CABAC stages of paths 4 and 6: the hand-over of stage 1's results to stage 2.
inline constexpr uint32_t kVideoH264StageEntropyModel = 0x4838, kVideoH264StageReconModel = 0x4839;
// The two-picture pipeline: stage 1 (unit 0, the entropy stage above noting
// its slices), stage 2 and the deblocking job (unit 3).
inline constexpr uint32_t kVideoH264Path19EntropyModel = 0x483A, kVideoH264Path19ReconModel = 0x483B,
                          kVideoH264Path19DeblockModel = 0x483C;
// The VC-1 reconstruction of intra progressive frames from host residuals.
inline constexpr uint32_t kVideoVc1ReconModel = 0x5631;
// VC-1's overlap smoothing of intra progressive frames.
inline constexpr uint32_t kVideoVc1OverlapModel = 0x5632;
// VC-1's loop filter of progressive frames: horizontal, then vertical block edges.
inline constexpr uint32_t kVideoVc1HorizontalEdgesModel = 0x5633, kVideoVc1VerticalEdgesModel = 0x5634;

} // namespace simhw
