#pragma once
// The command engine's memory and start-up: the buffers it shares with the
// driver (fence area, read-back page, state blocks, the ring on most
// families, a dummy page), the shadow-state area and the built-in programs
// in local memory, the state layout, and the register set-up sequence.
#include <ntddk.h>

struct QxgmAdapter;

// Sizes of the engine's buffers.
constexpr ULONG QXGM_FENCE_AREA_PAGES = 4;
constexpr ULONG QXGM_RING_PAGES = 64; // 256 KB
constexpr ULONG QXGM_RESERVED_TOP_SIZE = 0x12000;
constexpr ULONG QXGM_SCRATCH_SIZE = 0x10000;         // engine scratch buffer at the reserved top
constexpr ULONG QXGM_PROGRAM_BLOCK_OFFSET = 0x10000; // built-in programs, from the reserved top
constexpr ULONG QXGM_PROGRAM_BLOCK_SIZE = 0x2000;
constexpr ULONG QXGM_SHADOW_COPIES = 16;
constexpr ULONG QXGM_SHADOW_COPY_SIZE_REGISTER_RING = 0x4200;
constexpr ULONG QXGM_SHADOW_COPY_SIZE = 0x3000;
constexpr ULONG QXGM_STATE_LAYOUT_MAX_ROWS = 18;
constexpr ULONG QXGM_PEER_WINDOW_SLOTS = 4; // other adapters one page table shows
constexpr ULONG QXGM_FENCE_MARKER = 0xDEADBEEF;
constexpr ULONG QXGM_FENCE_PAGE_SIZE = 4096;

// System memory the engine reaches through the top of the aperture.
struct QxgmApertureBuffer {
    PMDL Mdl;
    PVOID Cpu; // kernel mapping, write-combined
    ULONG Gpu; // GPU address in the aperture
    ULONG Pages;
    ULONG FirstEntry; // first GART entry it occupies
    BOOLEAN InGart;   // its pages are mapped through the GART
};

// The engine field group of QxgmAdapter.
struct QxgmEngineMemory {
    QxgmApertureBuffer DummyPage;
    QxgmApertureBuffer FenceArea;    // 16 KB; page 0 is the fence page
    QxgmApertureBuffer ReadBackPage; // the ring read offset the GPU writes
    QxgmApertureBuffer StateBlockPage;
    QxgmApertureBuffer Ring; // port-controlled rings only: the register ring is in local memory
    QxgmApertureBuffer SparePage;
    ULONG AperturePagesFromTop; // aperture pages these buffers took from the top

    // The fence page itself is the submission's FencePage / FencePageGpu:
    // fence area page 0, or the local page below the ring where
    // QxgmFencePageInLocalMemory says so.
    PHYSICAL_ADDRESS FencePagePhysical;
    PHYSICAL_ADDRESS FenceAreaPage2; // handed to engine register 0x0C
    PHYSICAL_ADDRESS FenceAreaPage3; // handed to engine register 0xD0

    // Local memory: the shadow-state copies, then the reserved top (engine
    // scratch buffer and the built-in programs).
    ULONG UsableTopBefore; // the end of the local segment before the carve
    ULONG ShadowCopySize;
    ULONG ShadowStateOffset; // offset in local memory
    ULONG ShadowStateGpu;
    ULONG ReservedTopOffset;
    ULONG ScratchGpu;
    PUCHAR ShadowStateCpu; // the shadow copies and the scratch buffer, one mapping
    ULONG ShadowMapLength;
    PULONG ProgramBlock; // 8 KB

    // Running end offsets of the state layout, in dwords: [row][first, second].
    USHORT StateLayout[QXGM_STATE_LAYOUT_MAX_ROWS][2];
    ULONG StateLayoutRows;
    ULONG AlternateStateLayout;  // the family-12 engine: the alternate short layout
    ULONG KeepGart;              // keep-GART option: register 0x8540 keeps bit 26 on PCI Express
    ULONG Started;               // the engine has been initialised
    ULONG ClockRegisterBlock[7]; // the dynamic clock feature's engine values
    BOOLEAN ClockRegisterBlockPresent;
    ULONG InitCount; // engine initialisations since the buffers were allocated
    // The peer windows in this adapter's page table: for each other
    // adapter, the GPU address at which this engine reaches its video memory.
    struct {
        const QxgmAdapter *Peer;
        ULONG Gpu;
    } PeerWindows[QXGM_PEER_WINDOW_SLOTS];
    // The hybrid manager's peer range and its routine record.
    ULONG PeerRangePhysical, PeerRangeSecond, PeerRangeSize;
    ULONG PeerRangeOther[3];
};

// The hybrid manager's routine record (the three words its peer-range call
// leaves in QxgmEngineMemory::PeerRangeOther): its flip routine, its mode
// routine and the context both take. A flip of an adapter the manager has
// taken over goes to the flip routine as six words {source, flags, address
// low, address high, the allocation's copy in the peer range, 0}; a
// source's mode to the mode routine as QxgmHybridSurface.
enum : ULONG { QXGM_HYBRID_FLIP_ROUTINE = 0, QXGM_HYBRID_MODE_ROUTINE = 1, QXGM_HYBRID_CONTEXT = 2 };
typedef NTSTATUS(NTAPI *QxgmHybridFlipFn)(PVOID context, const ULONG *record);
struct QxgmHybridSurface {
    ULONG Source;
    ULONG Pitch; // bytes a row; half of it for an 8-bit tiled surface
    ULONG Height;
    ULONG Format; // the allocation's format code
    LONG X, Y;    // the surface's position on the desktop
};
typedef NTSTATUS(NTAPI *QxgmHybridModeFn)(PVOID context, const QxgmHybridSurface *surface);

// Where this adapter's engine reaches the peer's video memory through its
// peer window; 0 when the peer has no window here.
ULONG QxgmPeerWindowGpu(const QxgmAdapter *adapter, const QxgmAdapter *peer);
// TRUE when this adapter's first peer window (the one the peer-view patch
// kinds reach) shows the video memory of the member of its link chain with
// link index 'member': a linked chain, another started member, and no
// hybrid peer range written over the windows.
BOOLEAN QxgmPeerViewShowsMember(const QxgmAdapter *adapter, ULONG member);

NTSTATUS QxgmAllocateEngineBuffers(QxgmAdapter *adapter);
VOID QxgmFreeEngineBuffers(QxgmAdapter *adapter);
NTSTATUS QxgmInitEngine(QxgmAdapter *adapter);
// The register ring's start-up, through the ring itself. An engine that
// never answers the fence handshake is reported (RingHung) after 1.5 s
// instead of hanging.
NTSTATUS QxgmInitEngineFamily14(QxgmAdapter *adapter);
VOID QxgmLoadStateLayout(QxgmAdapter *adapter, ULONG full);
VOID QxgmResetEngine(QxgmAdapter *adapter);
NTSTATUS QxgmMapPeerWindows(QxgmAdapter *adapter);
NTSTATUS QxgmMapPeerWindowsUnlinked(QxgmAdapter *adapter);

// Internal steps shared by the engine units.
VOID QxgmComputeStateLayout(QxgmAdapter *adapter, ULONG full);
// The register values of the layout (rows, then row pairs); their count.
ULONG QxgmStateLayoutValues(QxgmAdapter *adapter, ULONG full, PULONG values);
// The hybrid manager's peer range mapped into this adapter's page table: range
// {physical address, second word, size}, other {three words}. Answers 0.
ULONG NTAPI QxgmMapPeerRange(PVOID adapter, const ULONG *range, const ULONG *other);
VOID QxgmInitShadowState(QxgmAdapter *adapter);
VOID QxgmFillProgramBlock(QxgmAdapter *adapter);
ULONG QxgmEngineMemoryWord(const QxgmAdapter *adapter); // memory-size bits of the memory set-up word
// Writes 'count' entries of the page table in local memory from entry
// 'firstEntry' (also past the aperture's own entries: the peer windows),
// for the page frames firstPfn, firstPfn + 1, ... in the family's format.
BOOLEAN QxgmWriteGartEntries(QxgmAdapter *adapter, ULONG firstEntry, ULONG count, ULONG firstPfn);
