#pragma once
// The command ring of an adapter and the direct command port: the interface
// every ring writer uses (submission, engine start-up, paging flush), and
// the ring's group of the adapter context (QxgmAdapter::Ring).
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

struct QxgmAdapter;

constexpr ULONG QXGM_RING_SIZE = 0x40000;    // 256 KB on every family
constexpr ULONG QXGM_RING_HEADER_BYTES = 64; // never used for packets
constexpr ULONG QXGM_PORT_OFFSET = 0x10000;  // command port in the register window
constexpr ULONG QXGM_PORT_SLOTS = 512;       // dwords the port FIFO holds

// The register ring's registers.
enum : ULONG {
    QXGM_REG_RING_READ = 0x30048,
    QXGM_REG_RING_WRITE = 0x3004C,
    QXGM_REG_RING_SIZE = 0x30050,
    QXGM_REG_RING_BASE = 0x30054, // GPU address | 3 (enable)
    QXGM_REG_RING_MODE = 0x300E4,
    QXGM_REG_PORT_STATUS = 0x48D1C, // bits 24-31: used port entries / 4
    QXGM_REG_ENGINE_PROGRESS = 0x3009C,
};

// Limits of the bounded waits, on the virtual clock (100 ns units).
constexpr LONGLONG QXGM_RING_WAIT_LIMIT = 15000000; // 1.5 s for the GPU to consume the ring
constexpr ULONG QXGM_RING_POLL_STALL_US = 100;      // between two reads of the read offset
constexpr ULONG QXGM_PORT_STALL_READS = 65536;      // port reads with no progress before a check

// The ring's group of the adapter context. The engine buffers place the
// ring (RingBase, RingGpuAddress, RingSize) at engine start-up.
struct QxgmRingState {
    ULONG CommandRingSwitch; // on from AddDevice
    ULONG RingSize;          // bytes, 0x40000
    PULONG RingBase;         // CPU address of the ring's first byte
    ULONG RingGpuAddress;    // GPU address of the ring's first byte
    PULONG RingWrite;        // where the next packet dword is written
    ULONG RingSizeDwords;    // RingSize / 4
    ULONG RingFreeDwords;    // writable at RingWrite without waiting; never spans the end
    ULONG ReservedDwords;    // of the open reservation at RingWrite; 0: none open
    ULONG PortFreeSlots;     // dwords the port accepts without waiting
    ULONG UnitFlushCounter;  // carried by unit flush blocks; never 0
    BOOLEAN RingHung;        // a ring wait gave up: the GPU stopped consuming
    ULONG
        HeaderTable[QXGM_HEADER_TABLE_ENTRIES]; // packet dwords for the family, rebuilt at every engine start
};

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
