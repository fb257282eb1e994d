#pragma once
// Video-engine jobs: the job record with its list of patched address slots,
// the job buffers (the common layer's allocation record itself), the one
// routine that runs a job on up to four units of the graphics engine, the
// zero fill of fresh job buffers and the per-device table of the kernels
// read from "QxvGPsh.hgp".
//
// A GPU address never goes into job data as the CPU wrote it: every slot
// that holds one is a reference of the job, written by the command processor
// from a packet whose address dwords the kernel driver patches at
// submission.
#include <cstddef>
#include <cstdint>

#include "device/device.h"
#include "os/os.h"
#include "resource/record.h"

// A job buffer: the allocation record cilCreateAllocation fills (its first
// field the address recorded at creation, its third the size, its ninth the
// allocation handle, 0 for none).
using VideoBuffer = CilAllocRecord;
static_assert(offsetof(VideoBuffer, gpuAddress) == 0 && offsetof(VideoBuffer, size) == 8 &&
              offsetof(VideoBuffer, handle) == 32 && sizeof(VideoBuffer) == 72);

// One address slot of a job buffer (two dwords, the address in the first).
struct VideoJobReference {
    VideoBuffer *target;   // the buffer whose address goes into the slot
    VideoBuffer *holder;   // the job buffer holding the slot
    uint32_t targetOffset; // added to the target's address
    uint32_t holderOffset; // byte offset of the slot in the holder
    uint32_t targetKind;   // 75, or 26 for a surface descriptor's address
    uint32_t holderKind;   // always 75
    // The slot's CPU address when added; after resolution the slot's first
    // dword as the packet carries it (0 for kind 75).
    uint32_t source;
    uint32_t sourceHigh; // after resolution: the slot's second dword
};
static_assert(sizeof(VideoJobReference) == 32);

inline constexpr uint32_t kVideoJobMaxReferences = 1024;
inline constexpr uint32_t kVideoReferenceKind = 75;
inline constexpr uint32_t kVideoJobTag = osTag("DQx9");

// Buffer types of the owners (the allocation type of every job buffer).
enum : uint32_t {
    kVideoBufferH264 = 76,
    kVideoBufferVc1 = 77,
    kVideoBufferMpeg2 = 78,
    kVideoBufferMpeg4 = 79,
    kVideoBufferProcessing = 80,
};

struct VideoJob {
    __CilDevice *device;
    uint32_t referenceCount; // past kVideoJobMaxReferences: the job is refused
    VideoJobReference *references; // 1,024 entries, allocated by the owner
    uint32_t unused;
    uint32_t bufferType;
};
static_assert(sizeof(VideoJob) == 20);

// The job's reference array (1,024 entries, tag 'DQx9') when it has none:
// 0, or E_OUTOFMEMORY.
HRESULT EnsureVideoJobReferences(VideoJob *job);
// Frees the reference array (the owner's destruction).
void ReleaseVideoJobReferences(VideoJob *job);

HRESULT AllocVideoBuffer(VideoBuffer *buffer, VideoJob *job, uint32_t size);
HRESULT FreeVideoBuffer(VideoBuffer *buffer, VideoJob *job);
HRESULT LockVideoBuffer(VideoBuffer *buffer, void **cpu, VideoJob *job, uint32_t discard);
HRESULT UnlockVideoBuffer(VideoJob *job, VideoBuffer *buffer);

void AddVideoJobReference(VideoJob *job, VideoBuffer *target, uint32_t targetOffset, uint32_t targetKind,
                          VideoBuffer *holder, uint32_t holderOffset, void *source);
void ResolveVideoJobReferences(VideoJob *job);
// With a null cursor the size query: 0 without references, else
// referenceCount x 4 + 16 dwords. Otherwise writes the fences, waits and
// reference packets at *cursor, advances it and empties the list.
uint32_t EmitVideoJobReferences(VideoJob *job, uint32_t **cursor);
// Dwords the emission with a cursor writes (fences and waits included).
uint32_t VideoJobEmissionDwords(const VideoJob *job);

// ---- One job on the units ----------------------------------------------------------

inline constexpr uint32_t kVideoUnits = 4;
// Constant pages of 256 bytes: 16 page registers per unit.
inline constexpr uint32_t kVideoMaxConstPages = 16;
inline constexpr uint32_t kVideoMaxSurfaces = 64;

struct VideoBlitArgs {
    uint32_t unitMask; // bit u: unit u runs
    uint32_t slotMask[kVideoUnits];
    VideoJob *job; // may be null
    uint32_t waitValue[kVideoUnits]; // 0: no wait
    uint32_t waitRegister[kVideoUnits]; // sync register index 4-7
    uint32_t constOffset[kVideoUnits];
    uint32_t threadOffset[kVideoUnits];
    uint32_t surfaceOffset[kVideoUnits];
    uint32_t programOffset[kVideoUnits];
    uint32_t constCount[kVideoUnits];   // 16-byte constants
    uint32_t threadCount[kVideoUnits];  // 64-byte thread records
    uint32_t surfaceCount[kVideoUnits]; // 16-byte surface descriptors
    uint32_t unitControl[kVideoUnits];  // 7 bits
    VideoBuffer *constBuffer[kVideoUnits];
    VideoBuffer *threadBuffer[kVideoUnits];
    VideoBuffer *surfaceBuffer[kVideoUnits];
    VideoBuffer *programBuffer[kVideoUnits];
};
static_assert(sizeof(VideoBlitArgs) == 62 * 4);

// 0; E_FAIL when command space cannot be reserved or the job cannot be run
// (more than 1,024 references, a running unit without a kernel buffer,
// constants without a constant buffer, more than 256 constants or 64
// surfaces on a unit): nothing is written then.
HRESULT BuildVideoBlit(__CilDevice *device, const VideoBlitArgs *args);
// Dwords BuildVideoBlit reserves for the job.
uint32_t VideoBlitDwords(const __CilDevice *device, const VideoBlitArgs *args);
// leave 0: the mode word 0x34 and every context to mode 0; leave 1: the
// block control words around the mode word 0x3c and every context to mode 1.
void EmitVideoPassState(__CilDevice *device, uint32_t leave, uint32_t **cursor);
// Zeroes every whole 4,096-byte page of the buffer with the 2D engine.
HRESULT FillVideoBuffer(__CilDevice *device, VideoBuffer *buffer);

// ---- The kernel file -----------------------------------------------------------------

inline constexpr uint32_t kVideoKernelCount = 164;
inline constexpr uint32_t kVideoKernelHeaderBytes = kVideoKernelCount * 4;
// The word the kernel part of "QxvGPsh.hgp" is scrambled with (the tool
// that writes the file uses the same).
inline constexpr uint32_t kVideoKernelScramble = 0x5A3C96E1;

struct VideoKernelTable {
    uint8_t *image;
    uint32_t length[kVideoKernelCount];
    const uint8_t *code[kVideoKernelCount];
};
static_assert(sizeof(VideoKernelTable) == (1 + 2 * kVideoKernelCount) * 4);

// 0 when the device holds the table afterwards, E_FAIL otherwise (no file,
// a file shorter than its lengths say, lengths not multiples of 4).
HRESULT LoadVideoKernelTable(__CilDevice *device);
// Frees the image and the record (the hardware device's destruction).
void FreeVideoKernelTable(__CilDevice *device);
