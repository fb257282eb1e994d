#pragma once
// A common-layer device for the demonstration's common-layer sections: a
// Direct3D 9 runtime device on a started board, a command-manager head with
// one context and a four-dword batch header, and the device created through
// the kernel driver. Created in the constructor (see status), destroyed in
// the destructor.
#include <cstdint>
#include <vector>

#include "cm/cm.h"
#include "device/device.h"
#include "resource/record.h"
#include "sim/d3d9_sim.h"

// A fresh machine (no registry values or video-BIOS answers of the sections
// before) with one family-14 board started, its display device naming the
// board's driver key, and the common layer's heap. Prints StartDevice's
// answer after `label`; the board's index, or -1.
int BootClBoard(const char *label);

class DemoClDevice
{
  public:
    explicit DemoClDevice(int index);
    ~DemoClDevice();
    DemoClDevice(const DemoClDevice &) = delete;
    DemoClDevice &operator=(const DemoClDevice &) = delete;

    HRESULT status = E_FAIL;
    __CmDevice head{};
    __CilDevice device{};

    // Submits what was written and lets frames pass until the engine ran it.
    void Submit();
    // The records of freed allocations go with a submission: one of a
    // single no-op word.
    void SubmitFreedRecords();

  private:
    int index_;
    simd3d9::RuntimeDevice runtime_;
    __CmContext context_{};
    __CmHook hook_;
    bool contextLive_ = false;
    bool created_ = false;
};

// A 2D resource of one sample in video memory, its record carved from
// `block`: `levels` levels from width x height in `format`. resCreate's
// answer (or resGetRecordSize's), *out the record either way.
struct DemoResourceShape {
    uint32_t usage, format, width, height;
    uint32_t levels = 1, hints = 0, argFlags = 0;
};
HRESULT CreateDemoResource(DemoClDevice &demo, std::vector<uint8_t> &block, const DemoResourceShape &shape,
                           CilResource **out);

// The CPU view of an allocation's adapter memory (null when unknown).
const uint8_t *DemoAdapterBytes(const CilAllocRecord &record);
