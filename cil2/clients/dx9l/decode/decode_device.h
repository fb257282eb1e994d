#pragma once
// The decode devices: the head every codec object begins with, the five
// codec operations, the compressed-buffer slots and the video-session record
// kept with the kernel driver; the hardware device's decode methods map a
// decoder GUID to a mode and a codec family and allocate the family's object.
//
// Input policy: the player's buffer descriptors and private data cross a
// trust boundary. A descriptor is checked whole (type, handle, range) before
// any slot is written; a refused call is E_INVALIDARG with nothing stored.
#include <cstddef>
#include <cstdint>

#include "d3dumddi_dxva.h"
#include "video/job/kernel_requests.h"
#include "video/job/video_job.h"

struct HardwareDevice;
struct HwResource;
struct DecodeDevice;

struct DecodeCodecOps {
    HRESULT (*create)(DecodeDevice *device, HardwareDevice *hw, D3DDDIARG_CREATEDECODEDEVICE *args);
    HRESULT (*destroy)(DecodeDevice *device);
    HRESULT (*setRenderTarget)(DecodeDevice *device, const D3DDDIARG_SETDECODERENDERTARGET *args);
    HRESULT (*deferredStep)(DecodeDevice *device);
    HRESULT (*execute)(DecodeDevice *device, uint32_t mask);
};

// Codec families, by the mode-to-family table.
enum DecodeFamily : uint8_t {
    kDecodeMpeg2 = 0,
    kDecodeMpeg4 = 1,
    kDecodeVc1 = 2,
    kDecodeH264 = 3,
    kDecodeNoObject = 4,
};
inline constexpr uint32_t kDecodeModeCount = 25;
inline constexpr uint32_t kDecodeH264VldNoFgt = 16, kDecodeH264VldFgt = 17, kDecodePrivateQueryMode = 24;
extern const uint8_t kDecodeModeFamily[kDecodeModeCount];

// One row per decoder GUID, in the order they are compared.
struct DecodeModeRow {
    GUID guid;
    uint32_t mode;
    DecodeFamily family;
    const char *logName; // null: no mode line
};
// The row of a GUID, null for an unknown one (GUID_NULL among them).
const DecodeModeRow *FindDecodeMode(const GUID &guid);
// The log name of a mode, null for none.
const char *DecodeModeLogName(uint32_t mode);

// The kind of a decode device in the device's object set: every slot
// accepts only a listed handle.
inline constexpr uint32_t kObjectDecodeDevice = 0x24;

// The family objects' sizes and their tag.
inline constexpr uint32_t kDecodeObjectBytes[4] = {5000, 5144, 8832, 42968};
inline constexpr uint32_t kDecodeObjectTag = osTag("DQx ");

// Compressed-buffer types: slot = type - 149, the mask bit 1 << slot.
inline constexpr uint32_t kDecodeFirstType = 150, kDecodeLastType = 158;
inline constexpr uint32_t kDecodeSlotCount = 10;
enum : uint32_t {
    kDecodeMaskPicParams = 0x002,
    kDecodeMaskResidual = 0x008,
    kDecodeMaskBitstream = 0x080,
};

struct DecodeBufferSlot {
    uint32_t dataOffset;
    uint32_t dataSize;
    CilResource *surface; // null when the descriptor gave a CPU address
    uint32_t subResourceIndex;
    uint8_t *cpuBase;
};

// The per-surface status entry the target's video block begins with.
struct DecodeStatusEntry {
    DecodeDevice *decoder;
    uint32_t mode;
    uint32_t unused;
    uint32_t frameRate;
    uint32_t bitRate;
    uint32_t framesDecoded;
    uint32_t codecValue;
    uint32_t flags; // 0x100: not decoded yet
    uint32_t rangeWord; // the codec's range-mapping word of the picture
};
inline constexpr uint32_t kDecodeStatusNotDecoded = 0x100;

struct DecodeDevice {
    const DecodeCodecOps *ops;
    uint32_t secondWord; // unused: the mode is the object's third word
    uint32_t mode;
    uint8_t codecByte;
    uint32_t pictureCounter;
    uint32_t framesDecoded;
    uint32_t bitRate;
    uint32_t rateFrames;
    uint64_t rateBytes;
    uint32_t frameRate;
    uint32_t decodedPicture, pictureStructure;
    int32_t skipFieldParity;
    uint32_t frameSkipped;
    CilResource *target;
    __CilDevice *cilDevice;
    HardwareDevice *hwDevice;
    uint32_t sampleWidth, sampleHeight;
    uint32_t maxTargetIndex;
    uint32_t sliceFormat;
    DecodeBufferSlot buffers[kDecodeSlotCount];
    uint32_t picParamsSeen;
    VideoJob job;
    uint32_t privateFlag;
    VideoSessionRecord session;
    uint32_t fieldPairs;
    uint8_t *h264Scratch;
    VideoBuffer h264Upload;
    uint32_t privateJobBytes;
    VideoBuffer privateParams, privateCommands, privateProgram;
    uint32_t pathOverride;    // the auto-test channel's class byte; 2 forces the default H.264 path
    const char *testClipName; // the auto-test channel's clip, per picture
    uint32_t hwBitstreamPath; // H.264: the bitstream goes through the engine's own pass
    int32_t lastFieldSurface; // surface of the last field picture, -1 after a frame
    uint32_t secondField;     // the current field shares its surface with the previous one
};
static_assert(sizeof(DecodeDevice) <= 5000, "the head fits the smallest family object");
static_assert(offsetof(DecodeDevice, mode) == 2 * sizeof(uint32_t) && sizeof(void *) == 4,
              "the table in the first word, the mode in the third");

inline constexpr uint32_t kDecodeH264ScratchBytes = 0x180000;

// The head's part of every codec's operations.
HRESULT DecodeDeviceCreate(DecodeDevice *device, HardwareDevice *hw, D3DDDIARG_CREATEDECODEDEVICE *args);
HRESULT DecodeDeviceDestroy(DecodeDevice *device);
HRESULT DecodeDeviceSetRenderTarget(DecodeDevice *device, const D3DDDIARG_SETDECODERENDERTARGET *args);
HRESULT DecodeDeviceExecute(DecodeDevice *device, const D3DDDIARG_DECODEEXECUTE *args);
HRESULT DecodeDeviceExtensionExecute(const D3DDDIARG_DECODEEXTENSIONEXECUTE *args, DecodeDevice *device);
// The private program of extension function 0x5178000D.
HRESULT DecodeRunPrivateProgram(DecodeDevice *device, const D3DDDIARG_DECODEEXTENSIONEXECUTE *args);
// The shared forwarder and the no-op deferred step.
HRESULT DecodeSharedSetRenderTarget(DecodeDevice *device, const D3DDDIARG_SETDECODERENDERTARGET *args);
HRESULT DecodeNoDeferredStep(DecodeDevice *device);

// The operation tables of the families (placeholders until each codec lands).
extern const DecodeCodecOps kDecodeMpeg2Ops, kDecodeMpeg4Ops, kDecodeVc1Ops, kDecodeH264Ops;

// The trace log ("c:\qxdxva.log"): 'first' replaces the file.
void DecodeTrace(const DecodeDevice *device, bool first, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The size of a compressed buffer of 'type' for the device's sample size as
// the buffer-info query answers it, 0 when the decoder uses no such buffer.
uint64_t DecodeBufferCapacity(const DecodeDevice *device, uint32_t type);

// The hardware device's decode methods (slots 59-65).
HRESULT HwCreateDecodeDevice_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwDestroyDecodeDevice_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwSetDecodeRenderTarget_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwDecodeBeginFrame_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwDecodeEndFrame_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwDecodeExecute_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwDecodeExtensionExecute_(HardwareDevice *hw, uintptr_t a, uintptr_t, uintptr_t, uintptr_t);

// The capability queries of types 14-44.
HRESULT GetDecodeCaps(const D3DDDIARG_GETCAPS *query, HardwareDevice *hw);
