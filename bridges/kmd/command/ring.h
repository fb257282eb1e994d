#pragma once
// The command ring of an adapter and the direct command port: the interface
// every ring writer uses (submission, engine start-up, paging flush), and
// the ring's group of the adapter context (QxgmAdapter::Ring, in
// command/command_state.h).
//
// The ring is controlled through memory-mapped registers on the register-
// ring engine (QxgmRingThroughRegisters); every other engine takes ring
// control commands through the command port and reports its read position
// by a memory write into the read-back page (QxgmEngineMemory::ReadBackPage).
//
// A writer reserves n dwords (QxgmRingReserve opens a QxgmPacketWriter over
// them), writes at most n dwords through the writer, then advances by what
// it wrote (QxgmRingAdvance, announcing the new write offset once per
// submission). Advancing checks the writer stayed inside its reservation;
// one that did not is refused, never accounted or announced. The ring
// functions take no lock: the graphics kernel serialises the submission
// calls, and engine start-up runs before the first submission or inside one.
//
// Every write of the command port goes through QxgmPortWrite, which counts
// the port's free slots; QxgmWaitPortSpace waits for them first.
#include <ntdef.h>

#include "command/packets.h"
#include "command/command_state.h"

struct QxgmAdapter;

// Reserves 'dwords' contiguous dwords at the ring's write position and opens
// 'writer' over them. May wait for the GPU; returns FALSE (and sets RingHung
// on a wait that gave up) when the GPU does not free the room in time or the
// request can never fit: the writer is then empty and takes nothing.
BOOLEAN QxgmRingReserve(QxgmAdapter *adapter, ULONG dwords, QxgmPacketWriter *writer);

// Accounts what the writer wrote; with announce, tells the GPU the new write
// offset. A writer that passed its reservation, or is not the ring's open
// reservation, is refused (reported, nothing accounted): FALSE.
BOOLEAN QxgmRingAdvance(QxgmAdapter *adapter, QxgmPacketWriter *writer, ULONG announce);

// Waits until the command port accepts 'dwords' dwords. Returns FALSE when
// the port stalled (the caller writes anyway, as the hardware expects). The
// register-ring engine has no port to wait for: TRUE at once.
BOOLEAN QxgmWaitPortSpace(QxgmAdapter *adapter, ULONG dwords);

// Sends one sequence of dwords through the command port (to consecutive port
// addresses, starting again at the port's first address) and accounts the
// port slots. Does not wait: call QxgmWaitPortSpace first, or use
// QxgmPortSend, which does both.
VOID QxgmPortWrite(QxgmAdapter *adapter, const ULONG *dwords, ULONG count);
VOID QxgmPortSend(QxgmAdapter *adapter, const ULONG *dwords, ULONG count);

// Puts the ring into its initial state: QxgmRingStart on a port-controlled
// ring (nothing on the register ring), QxgmRingReset on the register ring
// (engine start-up only).
VOID QxgmRingStart(QxgmAdapter *adapter);
VOID QxgmRingReset(QxgmAdapter *adapter);

// The GPU's read offset in bytes: register 0x30048 on the register ring,
// dword 0 of the read-back page on the others.
ULONG QxgmRingReadOffset(QxgmAdapter *adapter);
