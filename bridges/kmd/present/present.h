#pragma once
// Present: DxgkDdiPresent turns a blit, colour fill or flip of the graphics
// kernel into 2D-engine commands and scan-out register writes in a DMA
// buffer, with a patch location for every address it writes; the presents
// the 2D engine cannot do go to the 3D and rotation blits. Also the GPU-load
// record the flips keep for user mode.
//
// Input policy: the request comes from the graphics kernel, but its
// rectangles and allocation records are still checked as a whole before a
// word is written. A refused request writes nothing and leaves
// MultipassOffset; the answers are STATUS_INVALID_HANDLE for an allocation
// that is not a surface record of this adapter and STATUS_INVALID_PARAMETER
// for a surface, rectangle or offset the commands cannot carry.
#include <ntddk.h>
#include <dispmprt.h>

#include "present/present_state.h"

struct QxgmAdapter;
struct QxgmAllocation;
struct QxgmContext;

// 2D command words of a present (besides the paging buffer's fill and copy).
constexpr ULONG QXGM_2D_KEYED_COPY = 0x11CCB110;
constexpr ULONG QXGM_2D_PLANE_MASK = 0x25006804;
constexpr ULONG QXGM_2D_SOLID_COLOUR = 0x25006810;
constexpr ULONG QXGM_2D_KEY_MASK = 0x25006820;
constexpr ULONG QXGM_2D_KEY_VALUE = 0x25006824;
constexpr ULONG QXGM_2D_PATTERN_PAIR = 0x25016808;
// Flip words: the scan-out address register of IGA1 and IGA2, and the
// engine's wait for each IGA to take it.
constexpr ULONG QXGM_FLIP_ADDRESS_WORD[2] = {0x61700001, 0x616C0001};
constexpr ULONG QXGM_FLIP_WAIT_WORD[2] = {0x18000004, 0x18000008};
// Format codes of the 2D words.
constexpr ULONG QXGM_CODE_P8 = 126;
constexpr ULONG QXGM_CODE_P8_PAIRS = 85;
constexpr ULONG QXGM_CODE_R5G6B5 = 82;
// DriverIds of a present's patch locations.
enum : ULONG {
    QXGM_PATCH_PRESENT_SOURCE = 1,
    QXGM_PATCH_PRESENT_DESTINATION = 2,
    QXGM_PATCH_PRESENT_PEER_VIEW = 96,
    QXGM_PATCH_PRESENT_PEER_COPY = 146,
};
// The GPU-load record in the 64-byte shared buffer: a lock word, then one
// busy percentage per linked GPU.
constexpr ULONG QXGM_GPU_LOAD_LOCK_WORD = 2;
constexpr ULONG QXGM_GPU_LOAD_FIRST_WORD = 3;

NTSTATUS APIENTRY DxgkDdiPresent(const HANDLE hContext, DXGKARG_PRESENT *pPresent);

// The busy percentage since the last sample: 0 with *percent set, or
// E_FAIL when no time has passed (or the history does not add up).
HRESULT QxgmSampleGpuLoad(QxgmAdapter *adapter, ULONG *percent);
// The flips' once-a-second GPU-load update of every linked GPU.
VOID QxgmUpdateGpuLoad(QxgmAdapter *adapter);

// The two P8 special cases.
NTSTATUS QxgmPresentP8Fill(QxgmContext *context, DXGKARG_PRESENT *request);
NTSTATUS QxgmPresentP8SelfCopy(QxgmContext *context, DXGKARG_PRESENT *request);

// The presents the 2D path leaves to the 3D and rotation blits, and the
// overlay and clone work after a present to the shared primary.
// A 3D blit or overlay composite that follows other words of the same
// present gets the buffer's start ('bufferStart'): its patch offsets count
// from there and the DMA-buffer private record is not started again.
NTSTATUS QxgmPresent3DBlt(QxgmContext *context, DXGKARG_PRESENT *request, PVOID bufferStart = nullptr);
NTSTATUS QxgmPresentRotated(QxgmContext *context, DXGKARG_PRESENT *request);
NTSTATUS QxgmPresentCloneCopy(QxgmContext *context, DXGKARG_PRESENT *request);
// The 3D blit of a present from a surface the request does not list (at a
// fixed GPU address): its source words are written at once, with no patch
// location.
NTSTATUS QxgmPresent3DBltFromSurface(QxgmContext *context, DXGKARG_PRESENT *request, const QxgmAllocation *source,
                                     ULONG sourceAddress, PVOID bufferStart);

// Blit overlays: after a present to a shared primary, each IGA of its source
// whose overlay runs in blit mode gets the parts its overlay left cleared
// black and the overlay surface drawn on the primary. Each such IGA keeps
// QXGM_BLIT_OVERLAY_RESERVE bytes of the DMA buffer back while the present
// itself is written.
constexpr ULONG QXGM_BLIT_OVERLAY_RESERVE = 1656;
ULONG QxgmBlitOverlayIgas(const QxgmAdapter *adapter, const QxgmAllocation *destination);
NTSTATUS QxgmComposeBlitOverlays(DXGKARG_PRESENT *request, QxgmContext *context, PVOID bufferStart);
// The black fills of the parts of the IGA's last overlay rectangle that its
// new one does not cover (at most four strips), and one black fill of the
// overlay's screen: each 12 words, written at 'at'; the pointer past them.
PULONG QxgmClearOverlayBorder(PULONG at, QxgmAdapter *adapter, ULONG iga);
PULONG QxgmEmitBlackFill(PULONG at, const QxgmBlitOverlay *overlay, LONG left, LONG top, LONG right, LONG bottom);
constexpr ULONG QXGM_BLACK_FILL_DWORDS = 12;
