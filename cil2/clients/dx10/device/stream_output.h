#pragma once
// The stream-output bookkeeping of the hardware device: per buffer written
// by stream output a ring of 84 entries of 96 bytes (and a scratch area)
// in an allocation of its own, through which the GPU carries the buffer's
// filled size from pass to pass, and which DrawAuto draws from.
//
// An entry as the engine's counter words use it: +0 the filled size the
// pass starts from (loaded before the draw), +16 the filled size after it
// (stored after the draw). A pass at an explicit offset restarts the ring
// with that offset; an append starts from the previous pass's end, and the
// 85th pass wraps the ring, carrying the last end into entry 0 once the
// GPU has passed the last pass (each pass ends with an engine word of the
// ring's next fence value; the wrap waits for the last one).
#include <cstdint>

#include "device/hw_device10.h"

inline constexpr uint32_t kStreamOutRingEntries = 84;
inline constexpr uint32_t kStreamOutEntryBytes = 96;
inline constexpr uint32_t kStreamOutScratchBytes = 32;
inline constexpr uint32_t kStreamOutRingBytes = kStreamOutRingEntries * kStreamOutEntryBytes + kStreamOutScratchBytes;
inline constexpr uint32_t kStreamOutStartField = 0, kStreamOutEndField = 16;

struct StreamOutRing10 {
    const CilResource *buffer; // the stream-output buffer (null: a free record)
    CilAllocRecord ring;
    uint32_t count;       // entries used
    uint32_t stride;      // the vertex stride of the last pass (0: none yet)
    uint32_t firstStride; // of entry 0, and whether a later entry differed
    uint32_t mixed;
    uint32_t wraps; // times the ring was re-based
    uint32_t fence; // the value the last pass's engine word carries (0: none yet)
};

// The words before a draw for every bound stream-output target, in their
// own reservation; E_OUTOFMEMORY when a ring cannot be made.
HRESULT StreamOutBeforeDraw(HardwareDevice10 *hw);
// The words after the draw: each target's filled size into its entry.
HRESULT StreamOutAfterDraw(HardwareDevice10 *hw);
// The ring of a buffer that has been written by stream output, or null.
StreamOutRing10 *FindStreamOutRing(HardwareDevice10 *hw, const CilResource *buffer);
// The address of the filled size after the ring's last pass (its allocation
// is ring->ring); false for a ring with no pass.
bool StreamOutFilledAddress(const StreamOutRing10 *ring, uint32_t *offset);
// A destroyed buffer's ring goes with it; all of them with the device.
void ForgetStreamOutRing(HardwareDevice10 *hw, const CilResource *buffer);
void DestroyStreamOutRings(HardwareDevice10 *hw);
