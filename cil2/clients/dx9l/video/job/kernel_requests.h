#pragma once
// The video requests to the kernel-mode driver: the 32-byte video escape
// (cil2/wire's QxgmVideoEscape) of commands 3 (MMIO-flip status and the
// display block), 13 (playback grant), 21 (present parameters) and 24 (the
// video session), with the records they carry. Every failed escape is
// E_INVALIDARG; nothing is retried.
#include <cstdint>

#include "device/device.h"
#include "wire/control_records.h"

// Command 3's output: stored into the device's option and video words.
struct MmioFlipStatus {
    uint32_t tintoraColor; // QxGDW_TintoraColor (kernel default 0x80808080)
    uint32_t tintoraLevel;
    uint32_t tintoraMode;
    uint32_t mmioFlipAvailable;
    uint32_t tonalAdjustment; // QxGDW_TonalAdjustment (kernel default 0x1EE11E)
    uint32_t nonlinearScaling;
};
static_assert(sizeof(MmioFlipStatus) == 24);

// The display block (command 3's input area and a kernel overlay's
// private data), filled by the kernel driver.
struct VideoDisplayPlacement {
    uint32_t unused0;
    uint32_t originX, originY;   // the display's desktop origin
    uint32_t offsetX, offsetY;   // added to the overlay position
    uint32_t width, height;      // the display's
    uint32_t unused7;
};
struct VideoDisplayBlock {
    uint32_t width1, height1, bitsPerPixel1;
    uint32_t width2, height2, bitsPerPixel2;
    VideoDisplayPlacement placement[2];
    uint8_t unused88[8];
    uint8_t latch;
    uint8_t clone;
    uint8_t unused98[2];
    uint32_t rotation; // 2, 3 or 4: a rotated display
    uint32_t savedControl[2]; // overlay registers 0x64 and 0x77
    uint8_t delayFlag;
    uint8_t unused113[3];
};
static_assert(sizeof(VideoDisplayBlock) == 116 && offsetof(VideoDisplayBlock, placement) == 24 &&
              offsetof(VideoDisplayBlock, latch) == 96 && offsetof(VideoDisplayBlock, rotation) == 100 &&
              offsetof(VideoDisplayBlock, savedControl) == 104 && offsetof(VideoDisplayBlock, delayFlag) == 112);

// Command 13's reply.
struct PlaybackGrant {
    uint32_t granted;
    uint32_t zero[2];
    uint32_t source;            // the display source that plays the video
    uint32_t width, height;     // that source's display size
    uint32_t mode;              // 4, 5 or 6
    uint32_t configuration;     // two 16-bit words
    int32_t rect[2][4];         // left, top, right, bottom
    uint32_t configurationMore;
};
static_assert(sizeof(PlaybackGrant) == 68);

// Command 21's record.
struct VideoPresentParams {
    uint32_t flipBuffers;
    uint32_t frameRate;
    uint32_t flag; // bit 30 of the application profile's flags
    uint32_t reserved;
};
static_assert(sizeof(VideoPresentParams) == 16);

// Command 24's record, input and output alike.
struct VideoSessionRecord {
    uint32_t stream[11]; // the decode device's stream words 0-10
    int32_t presentationCount; // -1: the record carries a slot operation
    uint32_t streamWord;
    uint32_t operation; // 1 register, 2 unregister, else update
    uint32_t slot;      // 0-7; register answers it, or -1 when all are taken
};
static_assert(sizeof(VideoSessionRecord) == 60 && offsetof(VideoSessionRecord, operation) == 52 &&
              offsetof(VideoSessionRecord, slot) == 56);

enum : uint32_t {
    kVideoSessionRegister = 1,
    kVideoSessionUnregister = 2,
    kVideoSessionUpdate = 3,
};

// The process-wide switch that keeps the video requests from the kernel
// driver (the device creation copies it from the adapter information).
extern uint32_t cilVideoEscapesOff;

HRESULT UpdateVideoSession(__CilDevice *device, const VideoSessionRecord *in, VideoSessionRecord *out);
// E_INVALIDARG also with video escapes off; a refusal is S_OK with granted 0.
HRESULT RequestVideoPlayback(__CilDevice *device, PlaybackGrant *grant, uint32_t flag);
// 'surfaceFlags': word 9 of the surface's state entry 0, null for no surface.
HRESULT SetVideoPresentParams(const uint32_t *surfaceFlags, __CilDevice *device);
HRESULT RefreshMmioFlipState(__CilDevice *device, uint32_t keep);

// Copies sub-resource s of 'source' whole into sub-resource t of 'target'
// through the command stream (12 dwords per started MiB of the target's
// sub-resource) and submits: the copy's result, E_INVALIDARG for a
// sub-resource that does not exist, E_FAIL without command space.
struct CilResource;
HRESULT UploadResourceInline(__CilDevice *device, CilResource *source, uint32_t s, CilResource *target, uint32_t t);
// Dwords UploadResourceInline reserves for a sub-resource of 'bytes' bytes.
inline uint32_t UploadInlineDwords(uint32_t bytes)
{
    const uint32_t mib = uint32_t((uint64_t(bytes) + 0xFFFFF) >> 20);
    return 12 * (mib ? mib : 1);
}

// A rectangle of one sub-resource filled with a value in the surface's
// own layout (video callers put a packed colour in the first dword).
struct VideoFillRect {
    CilResource *surface;
    uint32_t subresource;
    int32_t left, top, right, bottom;
    uint8_t colour[16];
};
// The result of resClear (E_INVALIDARG for a sub-resource that does not exist).
HRESULT ClearSurfaceRect(__CilDevice *device, const VideoFillRect *fill);

// The MMIO-flip presenter (hw/video_present.cpp): its tear-down (the overlay
// destroyed and freed, the state record freed and forgotten), the display
// check of command 3's block (MMIO flip marked disabled when the display the
// presenter's overlay was made for changed) and the kernel's busy probe
// (command 7: E_OUTOFMEMORY while another process owns the MMIO flip,
// E_INVALIDARG when the escape fails).
void TearDownMmioOverlay(__CilDevice *device);
void CheckMmioOverlayMode(__CilDevice *device, const VideoDisplayBlock *block);
HRESULT ProbeMmioFlip(__CilDevice *device);
