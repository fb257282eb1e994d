#pragma once
// Linked GPUs of a hardware device: the record that exists when the adapter
// links two or more GPUs, its contexts (a main context per GPU in the
// command manager, and a side context per GPU that receives commands
// recorded once for every GPU), the extra kernel context that presents,
// one synchronisation object per GPU, the mode chosen at creation, the
// broadcast of recorded commands and the per-GPU hand-off between main and
// side contexts.
//
// The record lives in the device block after the common-layer device; the
// further contexts follow it there (main contexts of GPUs 1 .. n - 1, then
// the side contexts of GPUs 0 .. n - 1). The command manager holds the main
// contexts only; the record holds the side ones.
//
// Every routine that moves the command manager's target mask or current
// context restores both before it returns.
#include <cstdint>

#include "cm/cm.h"
#include "device/hw_device10.h"

struct LinkedPresentRing10;

inline constexpr uint32_t kLinkedMaxGpus10 = kCmMaxContexts;
inline constexpr uint32_t kLinkedRingEntries10 = 20;
inline constexpr uint32_t kLinkedRingBuffers10 = kLinkedRingEntries10 / 2;

enum : uint32_t {
    kLinkedScratchPending = 0x1, // state flags: a scratch change waits for the sync point
};
enum : uint32_t {
    kLinkedFormNone = 0,
    kLinkedFormBlit = 1,
    kLinkedFormFlip = 2,
};

struct LinkedGpuRecord {
    HardwareDevice10 *hw;
    uint32_t gpuCount;
    uint32_t linkedFrames; // the adapter's linked-frame value
    uint32_t allGpus;
    uint32_t syncDue; // a synchronisation point is due
    uint32_t mode;    // 0 off
    uint32_t stateFlags;
    CilAllocRecord *savedScratch; // the scratch buffer being replaced (heap copy), or null
    // Present state: the ring and the form of the last present.
    LinkedPresentRing10 *ring; // made on first registration (private heap)
    uint32_t lastForm, lastFlip, ringKept;
    uint32_t ringRefused; // a swap chain too long for the ring: presents stay blits
    uint32_t frameCounter;
    // Broadcast recording: on, the GPUs it reaches, and the marks of the
    // block being recorded (command start and list counts at reservation).
    uint32_t recording, recordMask;
    uint32_t *recordStart;
    uint32_t recordAllocations, recordPatches;
    // Side contexts that hold recorded commands not yet submitted.
    uint32_t sidePending;
    __CmContext *side[kLinkedMaxGpus10];
    // What creation made (so that shutdown releases exactly that).
    uint32_t mainContextsMade; // further main contexts made (GPUs 1 ..)
    uint32_t sideContextsMade;
    uint32_t extraContextMade;
    uint32_t syncObjectsMade;
};
static_assert(sizeof(LinkedGpuRecord) <= kMultiGpu10Bytes, "the linked record fits its reservation");

inline LinkedGpuRecord *LinkedRecord(HardwareDevice10 *hw)
{
    return static_cast<LinkedGpuRecord *>(hw->multiGpu);
}
// The record when linked operation is on (mode non-zero), else null.
inline LinkedGpuRecord *ActiveLinkedRecord(HardwareDevice10 *hw)
{
    LinkedGpuRecord *l = LinkedRecord(hw);
    return l && l->mode ? l : nullptr;
}

inline __CmDevice &LinkedCm(LinkedGpuRecord *l)
{
    return l->hw->device->cm;
}

// Keeps the command manager's target mask and current context across a
// routine.
class LinkedTargetScope
{
  public:
    explicit LinkedTargetScope(__CmDevice *cm) : cm_(cm), mask_(cm->targetMask), current_(cm->currentIndex) {}
    ~LinkedTargetScope()
    {
        cm_->targetMask = mask_;
        cm_->currentIndex = current_;
    }
    LinkedTargetScope(const LinkedTargetScope &) = delete;
    LinkedTargetScope &operator=(const LinkedTargetScope &) = delete;
    uint32_t SavedMask() const { return mask_; }

  private:
    __CmDevice *cm_;
    uint32_t mask_, current_;
};

// Lowest GPU of a mask (0 for an empty mask).
inline uint32_t LowestGpu(uint32_t mask)
{
    for (uint32_t g = 0; g < 32; g++)
        if (mask & (1u << g))
            return g;
    return 0;
}

// The scratch size code written at the sync point: s bytes per thread.
uint32_t LinkedScratchSizeCode(uint32_t chipCode, uint32_t scratchBytes);

// Notes the marks of a recorded block at reservation (broadcast recording).
void NoteRecordingStart(HardwareDevice10 *hw);
// Copies the recorded block of a context into the side contexts of the
// recording mask's GPUs; E_FAIL when a side context cannot hold it.
HRESULT BroadcastBlock(LinkedGpuRecord *l, __CmContext *source, const uint32_t *start, uint32_t dwords,
                       uint32_t allocationMark, uint32_t patchMark);
// Submits each side context that holds recorded commands, ordered after
// its GPU's main context by the two synchronisation objects.
HRESULT LinkedContextHandshake(LinkedGpuRecord *l);
// Releases the scratch buffer a change saved (nothing without one).
void ReleaseLinkedScratch(LinkedGpuRecord *l);
