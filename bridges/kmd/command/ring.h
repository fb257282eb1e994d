#pragma once
// The command ring of an adapter and the direct command port: the interface
// every ring writer uses (submission, engine start-up, paging flush).
//
// Family 14 controls its ring through memory-mapped registers; every other
// family takes ring control commands through the command port and reports
// its read position by a memory write into the read-back page.
//
// A writer reserves n dwords, writes exactly n dwords at the returned
// address, then advances by n (announcing the new write offset once per
// submission). The ring functions take no lock: the graphics kernel
// serialises the submission calls, and engine start-up runs before the first
// submission or inside one.
#include <ntdef.h>

#include "command/packets.h"

struct QxgmAdapter;

constexpr ULONG QXGM_RING_SIZE = 0x40000;    // 256 KB on every family
constexpr ULONG QXGM_RING_HEADER_BYTES = 64; // never used for packets
constexpr ULONG QXGM_PORT_OFFSET = 0x10000;  // command port in the register window
constexpr ULONG QXGM_PORT_SLOTS = 512;       // dwords the port FIFO holds

// Family-14 ring registers.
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

// Returns the CPU address at which the caller writes exactly 'dwords'
// contiguous dwords before QxgmRingAdvance. May wait for the GPU; returns
// null (and sets RingHung) when the GPU does not free the room in time or the
// request can never fit: the caller must not write then.
PULONG QxgmRingReserve(QxgmAdapter *adapter, ULONG dwords);

// Accounts 'dwords' as written; with announce, tells the GPU the new write offset.
VOID QxgmRingAdvance(QxgmAdapter *adapter, ULONG dwords, ULONG announce);

// Other families: waits until the command port accepts 'dwords' dwords.
// Returns FALSE when the port stalled (the caller writes anyway, as the
// hardware expects). Family 14 returns TRUE at once.
BOOLEAN QxgmWaitPortSpace(QxgmAdapter *adapter, ULONG dwords);

// Sends one sequence of dwords through the command port (to consecutive port
// addresses, starting again at the port's first address) and accounts the
// port slots. Does not wait: call QxgmWaitPortSpace first.
VOID QxgmPortWrite(QxgmAdapter *adapter, const ULONG *dwords, ULONG count);

// Puts the ring into its initial state: QxgmRingStart on other families
// (nothing on family 14), QxgmRingReset on family 14 (engine start-up only).
VOID QxgmRingStart(QxgmAdapter *adapter);
VOID QxgmRingReset(QxgmAdapter *adapter);

// The GPU's read offset in bytes: register 0x30048 on family 14, dword 0 of
// the read-back page on other families.
ULONG QxgmRingReadOffset(QxgmAdapter *adapter);
