#pragma once
// The video-process device: the driver object behind the runtime's
// video-processing entries (and the private converters of the overlay and
// of video-surface blits), its processing mode from the processor GUID, the
// render-target choice with its wrap render targets, the per-device pool of
// driver-internal work surfaces and the video trace file.
//
// Everything runs on the runtime's calling thread; the record has no lock.
#include <cstddef>
#include <cstdint>

#include "d3dumddi_dxva.h"
#include "device/device.h"
#include "resource/record.h"
#include "video/job/video_job.h"

struct HardwareDevice;

// The device's cache of internal surfaces, all of the pool's size unless
// said otherwise. A slot holds a surface or null; a surface belongs to the
// pool until DestroyVideoWorkSurfaces.
struct VideoWorkSurfacePool {
    __CilDevice *device;
    uint32_t width, height; // multiples of 16
    CilResource *tiled[8];  // kind A: tiled NV12 (format 95, flags 0x20200), N sub-resources
    uint32_t tiledUsed[8];
    CilResource *yuy2[8]; // kind B: YUY2 (format 69, flags 0x20000), one sub-resource
    uint32_t yuy2Used[8];
    CilResource *spare[8]; // kind C: released and destroyed only
    uint32_t spareUsed[8];
    CilResource *sized[8]; // kind D: YUY2 of a requested size
    uint32_t sizedUsed[8];
};
static_assert(sizeof(VideoWorkSurfacePool) == 67 * 4 || sizeof(void *) != 4, "the pool is 67 dwords");

// The blit and stream states of the DXVA-HD processor that shares this
// record (310 words, zero after creation).
struct VideoHdState {
    uint32_t words[310];
};

inline constexpr uint32_t kVideoPassBuffers = 24, kVideoMoreBuffers = 19;

struct VideoProcessDevice {
    uint32_t srcWidth, srcHeight; // multiples of 16 after Create
    uint32_t srcSampleFormat;
    __CilDevice *cilDevice;
    HardwareDevice *hwDevice; // set by the creator after Create
    uint32_t mode;            // 1-7
    CilResource *target;      // what a blit writes: the render target or a wrap target
    uint32_t targetIndex;
    CilResource *lastTarget; // named by the last SetRenderTarget
    uint32_t lastTargetIndex;
    VideoWorkSurfacePool pool;
    uint32_t engineClass;
    CilResource *shownSurface[4]; // the last four presented sources, newest first
    int32_t shownIndex[4];        // -1: empty
    uint32_t repeatCount;
    uint32_t fieldParity;
    uint32_t motionFallback;
    VideoJob job;
    void *historyBlock; // 64 bytes, tag 'DQx9'
    CilResource *refSurface[3];
    CilResource *pairSurface;
    uint32_t pairIndex;
    uint32_t pingPongIndex;
    uint32_t presentCount;
    CilResource *flipSurface[2];
    uint32_t passWidth, passHeight;
    uint32_t passLevel;
    uint32_t skipCountdown;
    uint32_t skipDisplay;
    uint32_t ownerChanged;
    uint32_t jobSize;
    VideoBuffer buffers[kVideoPassBuffers];
    VideoBuffer moreBuffers[kVideoMoreBuffers];
    VideoHdState hdState;
    // Set by the hardware device when it counted this device as live; the
    // destruction gives back only a count its creation took.
    uint32_t counted;
};

// The hardware device's block for the record.
inline constexpr uint32_t kVideoProcessRecordBytes = 8768;
static_assert(sizeof(VideoProcessDevice) <= kVideoProcessRecordBytes);
static_assert(offsetof(VideoProcessDevice, pool) == 40 || sizeof(void *) != 4);
static_assert(offsetof(VideoProcessDevice, job) == 356 || sizeof(void *) != 4);
static_assert(offsetof(VideoProcessDevice, buffers) == 444 || sizeof(void *) != 4);

// Processing modes.
enum : uint32_t {
    kVideoModeProgressive = 1,
    kVideoModeBob = 2,
    kVideoModeMedian = 3,
    kVideoModeAutoTest = 4,
    kVideoModeInert = 5,
    kVideoModeRefused6 = 6,
    kVideoModeRefused7 = 7,
};
// The mode of a processor GUID among the first 'modes' rows, 0 for none.
uint32_t VideoProcessModeOf(const GUID &guid, uint32_t modes);

// S_OK, or E_INVALIDARG for a GUID outside the table: the record has been
// freed then and the caller must neither touch nor count it.
HRESULT VideoProcessCreate(D3DDDIARG_CREATEVIDEOPROCESSDEVICE *args, VideoProcessDevice *device,
                           __CilDevice *cil);
// S_OK. The record itself stays for the caller to free.
HRESULT VideoProcessDestroy(VideoProcessDevice *device);
// S_OK; E_INVALIDARG for a missing target or a sub-resource it lacks.
HRESULT VideoProcessSetRenderTarget(const D3DDDIARG_SETVIDEOPROCESSRENDERTARGET *args, VideoProcessDevice *device);

// The kernel driver's engine speed class (0-3) into *engineClass; 0 with
// video escapes off or when the request fails (then E_INVALIDARG).
HRESULT QueryVideoEngineClass(__CilDevice *cil, uint32_t *engineClass);

// ---- The work-surface pool -------------------------------------------------------

void ResetVideoWorkSurfacePool(VideoWorkSurfacePool *pool, __CilDevice *cil, uint32_t width, uint32_t height);
// A free YUY2 surface of the pool's size, else one made in an empty slot;
// null when none is free and none can be made.
CilResource *AcquireVideoWorkSurface(VideoWorkSurfacePool *pool);
// A free decode surface (NV12, tiled by the video units) with at least
// 'subresources' sub-resources, else one made in an empty slot; null when
// neither.
CilResource *AcquireDecodeWorkSurface(VideoWorkSurfacePool *pool, uint32_t subresources);
inline CilResource *AcquireTiledVideoWorkSurface(VideoWorkSurfacePool *pool, uint32_t subresources)
{
    return AcquireDecodeWorkSurface(pool, subresources);
}
// A free YUY2 surface at least width x height, else one of that size made
// in an empty slot; with every slot taken the free ones are destroyed to
// make room. Null when all eight are in use or creation fails.
CilResource *AcquireSizedWorkSurface(VideoWorkSurfacePool *pool, uint32_t width, uint32_t height);
// Null and surfaces outside the pool are ignored.
void ReleaseVideoWorkSurface(VideoWorkSurfacePool *pool, const CilResource *surface);
void DestroyVideoWorkSurfaces(VideoWorkSurfacePool *pool);

// ---- The trace ---------------------------------------------------------------------

// Appends one formatted line to "c:\qxdxva.log" when the device's trace
// option is set; a file that cannot be opened or written is skipped.
void VideoTrace(const __CilDevice *cil, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Words of a sub-resource's video state entry the device uses.
enum : uint32_t {
    kVideoStateFlags = 9,
    kVideoStateWrapList = 19,
    kVideoStateWrapIndex = 36,
};
// Flags of the entry's flags word.
enum : uint32_t {
    kVideoStateVideoTarget = 0x10,
    kVideoStateFrameNotValid = 0x4000,
    kVideoStateWrapTarget = 0x8000,
    kVideoStateOnScreen = 0x10000,
    kVideoStateWrapMade = 0x20000,
    kVideoStateRedirected = 0x1000000,
    kVideoStateKeepWrapList = 0x4000000,
};
// The state entry of a sub-resource, null when the surface keeps none.
uint32_t *VideoStateEntry(const CilResource *surface, uint32_t subresource);
