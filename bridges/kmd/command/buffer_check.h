#pragma once
// The check of a user command buffer before any of it reaches the GPU.
//
// The GPU can address all of local memory (the GART table among it) and,
// through the aperture, the kernel's own pages: a command buffer that user
// mode built is therefore walked, in the kernel's copy, packet by packet in
// the vocabulary of command/packets.h, and refused whole when a packet
//  - is not one user mode may send (indirect calls, ring control, fence
//    sections and the kernel's fence write are the kernel's own),
//  - writes an engine register outside the table of registers user mode
//    programs,
//  - carries a GPU address (memory write, report, inline data, copy, 2D
//    surface, text composition) that is not patched from the allocation list at that very
//    dword as a plain address (a copy: or as the address of the same
//    allocation in another member of a linked chain), or whose reach runs
//    past that allocation,
//  - draws, clears or runs a pass operation, depth expansion or
//    compression reset whose writes (or reads) a register of an earlier
//    submission bounds, or that reach past the allocation their address
//    was patched from,
//  - starts a video unit whose kernel address, constant pages (as many as
//    its control word counts) or thread range this buffer did not patch,
//    whose pages reach past their allocation, whose range's ends lie in two
//    allocations or out of order, or whose pair's surface pages hold
//    something else than a patch of this buffer or the empty value,
//  - carries a patch in the first data dword of inline data (a video job's
//    reference slot) that is no plain or high-bits address from inside its
//    allocation,
//  - writes inline data into a vertex descriptor window other than as whole
//    descriptors, each empty or naming a texture inside its allocation, or
//    draws while a window holds a video surface page or an earlier
//    submission's address (see QXGM_PATCH_DESCRIPTORS),
//  - runs past the end of the buffer, or ends with a depth expansion armed;
// and when a patch location would rewrite a packet header or a word that
// sets a 2D operation's extent (the check would no longer hold after it).
// Each refusal names the packet, its byte offset and why in the debug log.
//
// Addresses inside job memory (the thread records, constants and surface
// descriptors a video kernel reads, filled by the CPU or by inline data)
// are not the check's: the video engine reaches memory through them only by
// its accessor, which faults outside memory, but no allocation bounds them.
//
// The walk is linear in the buffer's size, one table look-up per packet;
// the patch list is taken in offset order (sorted once when user mode did
// not give it sorted).
#include <ntddk.h>
#include <dispmprt.h>

#include "command/command_state.h"
#include "wire/command_buffer.h"

struct QxgmAdapter;

// What the walk needs to know of the patch list before it starts: how many
// locations it executes (those that are ever patched and lie in the
// command's whole dwords) and whether they come in offset order. Render
// gathers it in its one pass over the list.
struct QxgmPatchListOrder {
    ULONG Executed = 0;
    ULONG Last = 0;
    BOOLEAN Sorted = TRUE;
};
inline BOOLEAN QxgmLocationExecuted(const D3DDDI_PATCHLOCATIONLIST &location, ULONG executedBytes)
{
    return location.AllocationOffset != kCilNeverPatched && location.PatchOffset < executedBytes;
}
inline VOID QxgmNoteLocation(QxgmPatchListOrder &order, const D3DDDI_PATCHLOCATIONLIST &location,
                             ULONG executedBytes)
{
    if (!QxgmLocationExecuted(location, executedBytes))
        return;
    order.Sorted = order.Sorted && (order.Executed == 0 || location.PatchOffset >= order.Last);
    order.Last = location.PatchOffset;
    order.Executed++;
}

// STATUS_SUCCESS, STATUS_INVALID_PARAMETER (refused, logged), or
// STATUS_NO_MEMORY when the patch list's order cannot be kept. 'command' is
// the kernel's copy of 'length' bytes; every address operand it checked is
// zeroed there, to be written by its patch alone; the locations and allocations are
// those Render already checked (every index inside the list). With
// 'frameRecord' the two dwords at QXGM_FRAME_RECORD_BYTE are a video frame
// record, taken as data: only its surface address may be patched, by a video
// or plain address kind, from inside an allocation (the caller makes sure
// such a buffer never runs).
NTSTATUS QxgmCheckCommandBuffer(const QxgmAdapter *adapter, UCHAR *command, ULONG length,
                                const D3DDDI_PATCHLOCATIONLIST *locations, ULONG locationCount,
                                const DXGK_ALLOCATIONLIST *allocations, BOOLEAN frameRecord = FALSE);
// The same with the list's order already gathered (QxgmNoteLocation over
// every location, with the command's whole dwords as executedBytes).
//
// What Render learns of a buffer beyond its refusal.
struct QxgmCheckOutputs {
    // In: the list itself, writable (see below); null: programs are not redirected.
    D3DDDI_PATCHLOCATIONLIST *ProgramSites = nullptr;
    // Out: the index size (2 or 4) the buffer's first indexed draw reads
    // before the buffer sets the index size register itself: the submission
    // writes it ahead of the buffer (0: none).
    ULONG IndexSize = 0;
    // Out: the buffer starts video units, whose kernels take addresses from
    // memory user mode writes: the submission bounds them to its own
    // allocations (QxgmBindVideoReach).
    BOOLEAN VideoStart = FALSE;
    // In: the video region the submitting device holds (its GPU address and
    // bytes; 0 bytes: none). An address register written without a patch
    // may name memory inside it when all the draw reaches lies there.
    ULONG HeldRegionGpu = 0;
    ULONG HeldRegionBytes = 0;
};
// With 'outputs->ProgramSites' every program address the
// buffer writes is taken out of the user's hands: the engine fetches a
// program's words up to its end word and follows its branches, and user
// mode may rewrite its allocation after any check, so the engine must run
// a kernel copy instead. Such a write must set that register alone; its
// two dwords become a skip, and its location the kind of its stage
// (QXGM_PATCH_PROGRAM + 0 vertex, + 1 pixel, + 2 geometry), which Patch turns into a
// call of a kernel block that copies the program into the program pool
// and points the register at the copy (QxgmBindProgram).
NTSTATUS QxgmCheckCommandBuffer(const QxgmAdapter *adapter, UCHAR *command, ULONG length,
                                const D3DDDI_PATCHLOCATIONLIST *locations, ULONG locationCount,
                                const DXGK_ALLOCATIONLIST *allocations, const QxgmPatchListOrder &order,
                                BOOLEAN frameRecord, QxgmCheckOutputs *outputs = nullptr);

// The kinds only the kernel gives a location (a user list naming one is refused).
constexpr ULONG QXGM_PATCH_PROGRAM = 0xC0DE0000;
inline BOOLEAN QxgmPatchKindIsProgram(ULONG kind)
{
    return kind - QXGM_PATCH_PROGRAM < QXGM_PROGRAM_STAGES;
}
// The vertex stage's descriptor windows name memory whose descriptors hold
// texture addresses, which user mode may rewrite after any check: with
// 'outputs->ProgramSites' the engine reads them from a kernel table of the
// submission instead. Each window write is patched with the table's window
// (its location's kind QXGM_PATCH_DESCRIPTORS, its offset 256 x window), and
// inline data that writes descriptors into a window's 256 bytes, each
// descriptor checked like a texture unit's, is redirected to the same place
// in the table (the same kind, its offset in the table). Patch takes one
// table for the submission, empty, until 'fence' passes.
constexpr ULONG QXGM_PATCH_DESCRIPTORS = 0xC0DE0010;
inline BOOLEAN QxgmPatchKindIsKernelOnly(ULONG kind)
{
    return QxgmPatchKindIsProgram(kind) || kind == QXGM_PATCH_DESCRIPTORS;
}
// Writes the submission's table address (plus the location's offset) at
// every descriptor location of [first, first + count), taking a free table,
// emptied, until 'fence' passes. FALSE (nothing taken) when there is no
// pool or no free table.
BOOLEAN QxgmBindDescriptorTable(QxgmAdapter *adapter, PUCHAR dmaBuffer, ULONG dmaSize,
                                const D3DDDI_PATCHLOCATIONLIST *locations, ULONG first, ULONG count,
                                ULONG fence);
// A video start's reach: a free table, until 'fence' passes, of every placed
// allocation of the list; FALSE (nothing taken) without a pool, a free
// table, or with more allocations than a table holds.
BOOLEAN QxgmBindVideoReach(QxgmAdapter *adapter, const DXGK_ALLOCATIONLIST *allocations, ULONG allocationCount,
                           ULONG fence);
// The table QxgmBindVideoReach took for 'fence' (its GPU address and range
// count), or FALSE.
BOOLEAN QxgmFindVideoReach(const QxgmAdapter *adapter, ULONG fence, ULONG *gpu, ULONG *count);
// The two dwords of a program bind: a skip until Patch makes them a call.
constexpr ULONG QXGM_PROGRAM_SKIP = 0x00400001;
// Makes the bind at 'location' (a program kind, its allocation placed) a
// call of a free slot of the program pool that copies the program (from its
// address to the allocation's end, at most what the engine can fetch) to
// the end of its stage's copy area, where end words follow it, and writes
// the copy's address into the stage's program register. The slot is taken
// until 'fence' passes. FALSE (nothing written) when there is no pool, no
// free slot or no whole word of the program inside its allocation.
BOOLEAN QxgmBindProgram(QxgmAdapter *adapter, PUCHAR dmaBuffer, ULONG dmaSize,
                        const D3DDDI_PATCHLOCATIONLIST *location, const DXGK_ALLOCATIONLIST *allocation,
                        ULONG fence);
// Frees the slots (and the descriptor table) a refused submission took.
VOID QxgmReleaseProgramSlots(QxgmAdapter *adapter, ULONG fence);

// TRUE for patch kinds whose value is the plain address (AllocationOffset +
// the allocation's address): the only kinds that may supply a packet's
// address operand, but for a copy's operands on a linked chain: the
// peer-view kind of a member (QXGM_PATCH_PEER_VIEW + its link index), the
// same allocation in that member's memory as this adapter's first peer
// window shows it.
BOOLEAN QxgmPatchKindIsPlainAddress(ULONG kind);
// (An address register of the 64-byte or 16 KB form takes the member's
// peer-view kind of that form the same way.)
constexpr ULONG QXGM_PATCH_PEER_VIEW = 96, QXGM_PATCH_PEER_VIEW_ALIGNED = 112, QXGM_PATCH_PEER_VIEW_SHIFT14 = 128,
                QXGM_PATCH_PEER_MEMBERS = 16;
// TRUE for the kinds that write a video surface address (kinds 6-13).
BOOLEAN QxgmPatchKindIsVideoAddress(ULONG kind);

// The 2D engine's surface forms. A surface word is (tiled << 8 | format) <<
// 16 | pitch; positions and sizes are (rows << 13) | columns. The element
// bytes of the word's format, 0 when the engine has no such format.
ULONG QxgmSurface2DElementBytes(ULONG surfaceWord);
// Bytes from the surface's base that a 2D operation on the rectangle reaches:
// the end of its last element (tiled: of that element's 16 KB tile), 0 for an
// empty rectangle. '*why' (when given) is null when the engine runs the
// surface, else why it cannot (no such format, no pitch, a tiled pitch of no
// whole tiles, columns past a tiled pitch); the reach is then 0.
ULONGLONG QxgmSurface2DReach(ULONG surfaceWord, ULONG position, ULONG size, PCSTR *why);
