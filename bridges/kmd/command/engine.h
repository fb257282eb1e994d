#pragma once
// The command engine's memory and start-up: the buffers it shares with the
// driver (fence area, read-back page, state blocks, the ring on most
// families, a dummy page), the shadow-state area and the built-in programs
// in local memory, the state layout, and the register set-up sequence.
#include <ntddk.h>

#include "command/command_state.h"

struct QxgmAdapter;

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
// Writes the program pool's end words (every engine initialisation).
VOID QxgmFillProgramPool(QxgmAdapter *adapter);
ULONG QxgmEngineMemoryWord(const QxgmAdapter *adapter); // memory-size bits of the memory set-up word
// Writes 'count' entries of the page table in local memory from entry
// 'firstEntry' (also past the aperture's own entries: the peer windows),
// for the page frames firstPfn, firstPfn + 1, ... in the family's format.
BOOLEAN QxgmWriteGartEntries(QxgmAdapter *adapter, ULONG firstEntry, ULONG count, ULONG firstPfn);
