#pragma once
// The frame-statistics dump: a pair of time-stamp queries around every
// measured draw, clear and present, one CSV row per call in one file per
// frame ("DUMP\FRAME%04d.CSV" under the dump path), written when the call
// ends (immediate mode) or held in a row pool until the next ResourceMap,
// present or device destruction (buffered mode, "QxGDW_DumpFrameBase").
// Also the shared structure a simulator publishes as "ShareStruct".
//
// Input policy: a time stamp is waited for a bounded number of polls (the
// virtual clock passing between them), after which its row is dropped; a
// dump path whose file name does not fit MAX_PATH writes no file; without a
// simulator hook "ShareStruct" is reset to 0 and no address is followed.
#include <cstdint>

struct __CilSlotPool;
struct Device10;

// One measured call: the pool's ring words, then frame, draw, the two
// time-stamp queries (hardware query records) and the call kind.
struct FrameStatsRecord10 {
    int32_t ring[2];
    uint32_t frame;
    uint32_t draw;
    void *begin;
    void *end;
    uint32_t kind;
};
static_assert(sizeof(void *) != 4 || sizeof(FrameStatsRecord10) == 28, "the row pool's 28-byte unit");

// The device's frame-statistics words.
struct FrameStats10 {
    uint32_t frame; // presents so far
    uint32_t draw;  // rows of the current frame
    FrameStatsRecord10 current;
    __CilSlotPool *rows; // buffered mode, created on first use
};

// Call kinds (the CSV's Type column).
enum : uint32_t {
    kFrameStatsDrawIndexed = 0,
    kFrameStatsDraw = 1,
    kFrameStatsDrawIndexedInstanced = 2,
    kFrameStatsDrawInstanced = 3,
    kFrameStatsDrawAuto = 4,
    kFrameStatsClearRenderTarget = 5,
    kFrameStatsClearDepthStencil = 6,
    kFrameStatsPresent = 7,
};

// Polls of one time stamp before its row is given up.
inline constexpr uint32_t kFrameStatsStampPolls = 256;

// Before the hardware call: the begin time stamp of the current record.
void FrameTimestampBegin(Device10 *device);
// After it: the end time stamp, then the row (immediate) or its slot
// (buffered); kinds 5-7 only with "QxGDW_DumpTimeStampForPresentClear".
void FrameTimestampEnd(Device10 *device, uint32_t kind);
// Buffered mode: writes the held rows of the frame and forgets the pool.
void FlushFrameStats(Device10 *device);
// The present's part: the end step with kind 7, the held rows, then the
// next frame.
void FrameStatsPresent(Device10 *device);
// Destruction: the held rows, and any time stamp still owned.
void FrameStatsDestroy(Device10 *device);
