#pragma once
// Render and Patch: a user-mode command buffer copied into a DMA buffer with
// its patch list carried over, and the allocations' GPU addresses written
// into it by patch kind (the DriverId of a patch location).
//
// Every command buffer of 16 bytes or more starts with a 16-byte header whose
// first dword names the state owner (0 = the context's own); the copy
// replaces the header by null dwords. The command buffer and its lists come
// from user mode: every index and offset is checked before it is used.
//
// The adapter keeps what Render and Patch remember between calls in
// QxgmAdapter::Render (QxgmRenderState, command/command_state.h); the stereo surfaces' patched
// addresses are the stereo record's (command/command_state.h).
#include <ntddk.h>
#include <dispmprt.h>

#include "wire/command_buffer.h"
#include "command/command_state.h"

struct QxgmAdapter;

// The 28-byte record per DMA buffer in the DMA-buffer private data, read by
// the submission.
struct QxgmDmaPrivateData {
    ULONG DmaBuffer;      // kernel address of this DMA buffer
    ULONG OwnerKey;       // state-owner key from the command header
    ULONG RenderSequence; // the context's render count after this Render
    ULONG Flags;          // QXGM_DMA_* below
    ULONG StateAddress;   // GPU address of the owner's engine state
    ULONG PatchCount;     // times Patch supplied the state address
    ULONG OwnerContext;   // the context that rendered the buffer
};
static_assert(sizeof(QxgmDmaPrivateData) == 28, "DMA-buffer private record");

constexpr ULONG QXGM_DMA_CARRIES_STATE = 0x1;
constexpr ULONG QXGM_DMA_VIDEO_MASK = 0x1E; // bits 1-4, from patch kinds 8-13
constexpr ULONG QXGM_DMA_VIDEO_RESET = 0x2; // the submission resets the frame queue
constexpr ULONG QXGM_DMA_VIDEO_FRAME = 0x4; // the submission carries a video frame
// Render let the video frame record (the two dwords after the header: the
// surface address and the frame word) through as data, not as packets: the
// buffer never runs on the engine, queued or not.
constexpr ULONG QXGM_DMA_FRAME_RECORD = 0x40000000;
// Patch found a location of the submitted range whose allocation has no
// place: the dword would keep no address, so the buffer never runs.
constexpr ULONG QXGM_DMA_UNPLACED = 0x20000000;
// Byte offset of the frame record in a command buffer, and its length.
constexpr ULONG QXGM_FRAME_RECORD_BYTE = 16, QXGM_FRAME_RECORD_BYTES = 8;
// Patch wrote the dword at byte 16 of the submitted range (a video frame's
// surface address) from an allocation of the submission, inside it.
constexpr ULONG QXGM_DMA_FRAME_PATCHED = 0x80000000;
// The submission writes the index size (2, or 4) ahead of the buffer: its
// first indexed draw reads it before the buffer sets it.
constexpr ULONG QXGM_DMA_INDEX_SIZE_2 = 0x01000000, QXGM_DMA_INDEX_SIZE_4 = 0x02000000;
// The buffer starts video units: Patch takes the submission's reach table
// and the submission names it to the engine around the buffer.
constexpr ULONG QXGM_DMA_VIDEO_REACH = 0x04000000;
constexpr ULONG QXGM_COMMAND_HEADER_BYTES = 16;

// Patch kinds with a meaning of their own (D3DDDI_PATCHLOCATIONLIST DriverId).
enum : ULONG {
    QXGM_PATCH_FLIP_IGA1 = 4,
    QXGM_PATCH_FLIP_IGA2 = 5,
    QXGM_PATCH_SURFACE_PAGE = 51,
    QXGM_PATCH_RANGE_START = 53,
    QXGM_PATCH_RANGE_MASK = 54,
    QXGM_PATCH_STATE_BLOCK = 89,
};

NTSTATUS APIENTRY DxgkDdiRender(const HANDLE hContext, DXGKARG_RENDER *pRender);
NTSTATUS APIENTRY DxgkDdiPatch(const HANDLE hAdapter, const DXGKARG_PATCH *pPatch);

// Applies one patch location to the DMA buffer of dmaSize bytes. A location
// whose dword does not lie wholly inside the buffer is not written (FALSE).
BOOLEAN QxgmApplyPatch(PUCHAR dmaBuffer, ULONG dmaSize, const D3DDDI_PATCHLOCATIONLIST *location,
                       const DXGK_ALLOCATIONLIST *allocation, QxgmAdapter *adapter);
// The two halves of QxgmApplyPatch, for a caller that checked every
// location of its list first (Render): the stereo surfaces' last patched
// addresses, and the write of the new value (no check of the offset).
VOID QxgmTrackStereoSurface(QxgmAdapter *adapter, const DXGK_ALLOCATIONLIST *allocation);
VOID QxgmWritePatch(PUCHAR dmaBuffer, const D3DDDI_PATCHLOCATIONLIST *location,
                    const DXGK_ALLOCATIONLIST *allocation, QxgmAdapter *adapter);
// TRUE when the dword at offset lies wholly inside a buffer of size bytes.
constexpr bool QxgmDwordFits(ULONG offset, ULONG size)
{
    return size >= 4 && offset <= size - 4;
}
