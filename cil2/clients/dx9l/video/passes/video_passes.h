#pragma once
// Video-engine passes of a video-process device: the pass buffers, the
// common frame every pass is written in (constants, descriptors, one
// 64-byte record per engine thread, one job on unit 3), the whole-surface
// copy and the conversions between the frame layouts.
//
// Input policy: the surfaces come from the runtime's resources or the
// device's pool. Every extent a pass reads or writes is checked against the
// sub-resource it addresses before a record is written: a surface too small
// for it is E_INVALIDARG; an empty rectangle launches nothing; a device
// without its kernel table, a failed lock or a missing reference array
// launches nothing either (E_FAIL).
#include <cstdint>
#include <functional>

#include "video/passes/tiled_layouts.h"
#include "video/process/process_device.h"

// Pass buffers of the device.
enum : uint32_t {
    kPassConstants = 0,
    kPassThreads = 1,
    kPassSurfaces = 2,
    kPassBlockTable16 = 3,
    kPassMacroblockTable = 4,
    kPassFirstKernelBuffer = 5,
};
inline constexpr uint32_t kPassConstantBytes = 1024, kPassSurfaceBytes = 256, kPassRecordBytes = 64;
inline constexpr uint32_t kPassKernelBuffers = 19;
// The kernel table entry held by kernel buffers 5 to 23.
inline constexpr uint32_t kPassKernelOf[kPassKernelBuffers] = {6, 18, 9, 7, 14, 12, 2, 0, 1, 20,
                                                               17, 4, 5, 3, 19, 10, 11, 15, 13};
// The kernel buffer holding a kernel table entry (0 for none).
uint32_t PassKernelBuffer(uint32_t kernel);

// The most thread records any pass writes for a frame of this size: the
// thread buffer is made to hold them.
uint32_t VideoPassMaxRecords(uint32_t width, uint32_t height);
// Sizes of buffers 1, 3 and 4 for a 16-aligned frame.
uint32_t PassThreadBytes(uint32_t width, uint32_t height);
uint32_t PassBlockTableBytes(uint32_t width, uint32_t height);
uint32_t PassMacroblockTableBytes(uint32_t width, uint32_t height);

// S_OK, or the error of the first allocation that fails (those made stay).
HRESULT PrepareVideoPassBuffers(VideoProcessDevice *device, uint32_t width, uint32_t height);

// S_OK; E_FAIL without command space, E_INVALIDARG for a sub-resource that
// does not exist.
HRESULT CopyVideoSubresource(VideoProcessDevice *device, CilResource *source, uint32_t s, CilResource *target,
                             uint32_t t);

// Only the target rectangle's size is used; the region starts at (0, 0).
HRESULT ConvertTiledToLinearNv12(VideoProcessDevice *device, CilResource *source, uint32_t s, CilResource *target,
                                 uint32_t t, const RECT *sourceRect, const RECT *targetRect);
HRESULT ConvertLinearToTiledNv12(VideoProcessDevice *device, CilResource *source, uint32_t s, CilResource *target,
                                 uint32_t t, const RECT *sourceRect, const RECT *targetRect);

// ---- Output conversions from tiled NV12 ------------------------------------------------------

// W x H = the smaller of source's and target's sizes; F (the previous
// frame) and E (the extra surface) may be null. The target is YUY2 in the
// 16-bit tiled layout.
HRESULT ConvertNv12ToYuy2(VideoProcessDevice *device, CilResource *source, uint32_t s, CilResource *previous,
                          uint32_t p, CilResource *extra, uint32_t e, CilResource *target, uint32_t t,
                          uint32_t fieldMode, uint32_t scale, const RECT *sourceRect, const RECT *targetRect);
// W x H = the source's size; the target rectangle is clipped to both
// surfaces and written in the 32-bit (16-bit) tiled layout of the
// source's width.
HRESULT ConvertNv12ToRgb32(VideoProcessDevice *device, CilResource *source, uint32_t s, CilResource *second,
                           uint32_t f, CilResource *target, uint32_t t, uint32_t fieldMode, const RECT *sourceRect,
                           const RECT *targetRect);
HRESULT ConvertNv12ToRgb565(VideoProcessDevice *device, CilResource *source, uint32_t s, CilResource *target,
                            uint32_t t, uint32_t fieldMode, const RECT *sourceRect, const RECT *targetRect);

// Linear NV12 into YUY2 of the target's size (field mode 0, 1 or 2).
HRESULT ConvertLinearNv12ToYuy2(VideoProcessDevice *device, CilResource *source, uint32_t s, CilResource *target,
                                uint32_t t, uint32_t fieldMode);
// YUY2 into sub-resource 0 of a tiled NV12 target, at the source's size.
HRESULT ConvertYuy2ToTiledNv12(VideoProcessDevice *device, CilResource *source, uint32_t s, CilResource *target);
// The colour enhancement of a YUY2 frame through a tiled work surface of
// the pool: E_FAIL without one. A frame one macroblock wide stays as it is.
HRESULT ApplyTintoraFilter(VideoProcessDevice *device, CilResource *source, uint32_t s, CilResource *target,
                           uint32_t t);
// The enhancement's macroblocks in wavefronts of equal column + 2 x row:
// (column, row, id from 1, id of the previous wave's last record).
void TintoraWaves(uint32_t columns, uint32_t rows,
                  const std::function<void(uint32_t, uint32_t, uint32_t, uint32_t)> &put);
// The overlay's YV12 into linear YUY2 (sub-resource 0 of the target); its
// own buffers, made on first use.
HRESULT ConvertYv12ToYuy2(VideoProcessDevice *device, CilResource *source, uint32_t s, CilResource *target);

// ---- The frame of one pass --------------------------------------------------------------

// Unit control of a pass by chip code: 12, 13, any other.
struct PassUnitControl {
    uint32_t chip12, chip13, other;
};

struct VideoPass {
    VideoProcessDevice *device = nullptr;
    uint32_t *constants = nullptr;
    uint8_t *surfaces = nullptr;
    uint32_t *threads = nullptr;
    uint32_t records = 0, capacity = 0;
    uint32_t scratch[16] = {}; // records past the capacity land here
};

// The common beginning: the job's device and reference array, the pass
// buffers for width x height, the locks (passSurfaces only with
// 'surfaces'). S_OK to go on; S_FALSE (nothing locked, the pass is skipped)
// when 'records' thread records would not fit the thread buffer; E_FAIL
// (nothing locked) when the device has no kernel table, or a lock or the
// reference array failed.
HRESULT BeginVideoPass(VideoPass *pass, VideoProcessDevice *device, uint32_t width, uint32_t height, bool surfaces,
                       uint32_t records);
// What a pass answers for BeginVideoPass's result: a skipped pass is S_OK.
inline HRESULT SkippedPassResult(HRESULT begun)
{
    return begun == S_FALSE ? S_OK : begun;
}
void PassWord(VideoPass *pass, uint32_t dword, uint32_t value);
// The same value into 'count' consecutive dwords.
void PassWords(VideoPass *pass, uint32_t dword, uint32_t count, uint32_t value);
// An address dword: its reference first, then its value.
void PassAddress(VideoPass *pass, uint32_t dword, CilResource *surface, uint32_t index, uint32_t offset);
void PassBufferAddress(VideoPass *pass, uint32_t dword, uint32_t buffer, uint32_t offset);
// The next thread record, zeroed.
uint32_t *PassRecord(VideoPass *pass);
// A descriptor of a tiled NV12 plane at template entry 'entry' (0-5).
void PassDescriptor(VideoPass *pass, uint8_t *templ, uint32_t entry, CilResource *surface, uint32_t index,
                    bool chroma, uint32_t width, uint32_t height);
// Copies the template into passSurfaces with a kind-26 reference for each
// entry set.
void PassCommitDescriptors(VideoPass *pass, const uint8_t *templ, CilResource *const *surfaces,
                           const uint32_t *indexes);

struct PassLaunch {
    uint32_t kernel = 0;
    uint32_t descriptors = 0;
    PassUnitControl control = {64, 16, 32};
    uint32_t waitRegister = 5;
    uint32_t slotMask = 0; // 0: 1855 on chip 12, else 783
    uint32_t kernelBufferIndex = 0; // 0: the kernel's buffer
};
// Resolves the references, unlocks in the order surfaces, constants,
// threads, and launches the records written (none: nothing is launched).
void EndVideoPass(VideoPass *pass, const PassLaunch &launch);
// Unlocks without launching.
void AbandonVideoPass(VideoPass *pass);

// ---- Frame geometry ------------------------------------------------------------------------

// The allocation of a sub-resource and where it starts in it; null for none.
VideoBuffer *SubresourceAllocation(CilResource *surface, uint32_t index, uint32_t *offset);
// Bytes the sub-resource has from its start to the end of its allocation.
uint64_t SubresourceBytes(CilResource *surface, uint32_t index);
// Bytes a tiled NV12 frame of W x H spans (both planes).
uint64_t TiledNv12Bytes(uint32_t width, uint32_t height);
// Bytes a TileL16 plane of W x H spans.
uint64_t TiledL16Bytes(uint32_t width, uint32_t height);
// Bytes a TileL32 plane of W x H spans.
uint64_t TiledL32Bytes(uint32_t width, uint32_t height);
