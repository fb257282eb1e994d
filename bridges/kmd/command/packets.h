#pragma once
// The packet vocabulary of the command engine, shared by every writer of the
// ring and of DMA buffers (submission, engine start-up, kernel-mode
// rendering, paging). All packets are little-endian 32-bit dwords; the first
// is the header.
#include <ntdef.h>

#include "wire/register_packet.h"

struct QxgmAdapter;

// Fixed packet words.
enum : ULONG {
    QXGM_PACKET_NULL = 0x00000000,       // one-dword no-op (register-ring padding)
    QXGM_PACKET_SKIP = 0x00400000,       // | (n - 1): the header and n - 1 dwords are not executed
    QXGM_PACKET_INDIRECT = 0x20000000,   // | ((dwords - 1) & 0x1FFFFF) << 2, then the GPU address
    QXGM_PACKET_RING_START = 0x2C000000, // command port only: ring GPU address, 0, 0
    QXGM_PACKET_OPEN_FENCE = 0x34000000, // opens the fence section of a submission
    QXGM_PACKET_CLOSE = 0x34000002,      // closes a submission
    QXGM_PACKET_FLUSH_A = 0x18000080,
    QXGM_PACKET_FLUSH_B = 0x18000100,
    QXGM_PACKET_FLUSH_C = 0x18040000,    // also the last dword of a unit flush block
    QXGM_PACKET_UNIT_FLUSH = 0x55000008, // counter, unit dword, counter, QXGM_PACKET_FLUSH_C
    QXGM_PACKET_UNIT_DWORD = 0x55000004, // | (unit & 0x1F) << 16, + 0x00200000 for units 2 and 22
    QXGM_PACKET_MEMORY_WRITE_REGISTER_RING = 0x4200D801, // GPU address, value, 0
    QXGM_PACKET_MEMORY_WRITE = 0x43008001,
    QXGM_PACKET_MEMORY_WRITE_EARLY = 0x8000, // cleared in the first write of a fence section
    QXGM_PACKET_SYNC_TOKEN = 0x44000000,     // register ring: | id << 17 | phase << 16 | counter
};

constexpr ULONG QXGM_UNIT_FLUSH_DWORDS = 5;
constexpr ULONG QXGM_SYNC_TOKEN_IDS = 4;

// Entries of the adapter's HeaderTable that writers name.
enum : ULONG {
    QXGM_HT_CLOSE = 14,
    QXGM_HT_OPEN_FENCE = 15,
    QXGM_HT_FLUSH_A = 23,
    QXGM_HT_FLUSH_B = 24,
    QXGM_HT_UNIT22_FLUSH = 25, // five dwords, other families
    QXGM_HT_UNIT2_FLUSH = 30,  // five dwords, other families
    QXGM_HT_UNIT29_FLUSH = 35, // five dwords, other families
    QXGM_HT_MEMORY_WRITE = 44,
    QXGM_HEADER_TABLE_ENTRIES = 45,
};

// Register write of 'count' values from register 'index' of block 'block',
// in the 0x25 form.
constexpr ULONG QxgmRegisterHeader(ULONG count, ULONG block, ULONG index)
{
    return 0x25000000u | ((count - 1u) & 0xFFu) << 16 | (block & 0x1Fu) << 10 | (index & 0xFFu) << 2;
}

// The register-write form that also sets bit 0; flag selects 0x24 or 0x25.
constexpr ULONG QxgmRegisterHeaderB(ULONG count, ULONG flag, ULONG block, ULONG index)
{
    return 0x24000001u | (flag & 1u) << 24 | ((count - 1u) & 0xFFu) << 16 | (block & 0x1Fu) << 10 |
           (index & 0xFFu) << 2;
}

// Indirect call of 'dwords' dwords at a GPU address (the address follows).
constexpr ULONG QxgmIndirectHeader(ULONG dwords)
{
    return QXGM_PACKET_INDIRECT | ((dwords - 1u) & 0x1FFFFFu) << 2;
}

// Skip header covering itself and dwords - 1 following dwords.
constexpr ULONG QxgmSkipHeader(ULONG dwords)
{
    return QXGM_PACKET_SKIP | ((dwords - 1u) & 0x3FFFFFu);
}

// The unit dword of a unit flush block.
constexpr ULONG QxgmUnitDword(ULONG unit)
{
    return QXGM_PACKET_UNIT_DWORD | (unit & 0x1Fu) << 16 | ((unit == 2 || unit == 22) ? 0x00200000u : 0u);
}

// Register-ring sync token of id-table entry 'index' (0..3 -> ids 12..15).
constexpr ULONG QxgmSyncToken(ULONG index, ULONG phase, ULONG counter)
{
    return QXGM_PACKET_SYNC_TOKEN | ((12u + (index & 3u)) & 0xFu) << 17 | (phase & 1u) << 16 |
           (counter & 0xFFFFu);
}

// ---------------------------------------------------------------------------
// A writer of packet dwords into the span it reserved: ring space
// (QxgmRingReserve) or a DMA buffer. QxgmPut never writes past the span: a
// dword beyond it is dropped and the writer marked overrun, and whoever
// commits the writer (QxgmRingAdvance, a DMA buffer's end) refuses it then
// through QxgmCheckWriter.
struct QxgmPacketWriter {
    PULONG Start;  // first reserved dword
    PULONG Cursor; // where the next dword goes
    PULONG Limit;  // one past the last reserved dword
    BOOLEAN Overrun;
};

inline VOID QxgmOpenWriter(QxgmPacketWriter *writer, PULONG start, ULONG dwords)
{
    writer->Start = writer->Cursor = start;
    writer->Limit = start ? start + dwords : start;
    writer->Overrun = FALSE;
}

inline VOID QxgmPut(QxgmPacketWriter &writer, ULONG dword)
{
    if (writer.Cursor < writer.Limit)
        *writer.Cursor++ = dword;
    else
        writer.Overrun = TRUE;
}

// Dwords written so far.
inline ULONG QxgmWritten(const QxgmPacketWriter &writer)
{
    return static_cast<ULONG>(writer.Cursor - writer.Start);
}

// TRUE when the writer stayed inside its reservation. A writer that tried
// to pass it is a fault of the driver's own: it is reported (the test build
// stops there) and FALSE tells the caller to refuse what was written.
BOOLEAN QxgmCheckWriter(const QxgmPacketWriter &writer, PCSTR writerName);

// Fills the adapter's HeaderTable for its chip family.
VOID QxgmBuildHeaderTable(QxgmAdapter *adapter);

// Writes one five-dword unit flush block.
VOID QxgmEmitUnitFlush(QxgmAdapter *adapter, QxgmPacketWriter &writer, ULONG unit);

// ---------------------------------------------------------------------------
// What a user command buffer may hold. Render walks every command buffer of
// user mode in this vocabulary before any of it reaches the GPU
// (command/buffer_check.h); anything not listed, or listed with a refusal,
// is refused. The user-mode drivers write register writes, state, unit and
// range words, flush words, engine fences and waits, memory writes, sync
// tokens (register-ring engine), reports, inline data, copies, the 2D
// fill and copy and text composition; indirect calls, ring control, the fence section brackets
// (the close raises the command interrupt), state save and restore
// addresses and the kernel's own fence write form are the kernel's.

// How the length of a packet is read from its header.
enum class QxgmPacketLength : UCHAR {
    Fixed,         // Dwords
    Skip,          // header bits 0-21 + 1, the covered dwords are not executed
    RegisterWrite, // 1 + count (bits 16-23, or 16-20 with bit 1) x (2 with bit 0: value and mask)
    Inline,        // 2 + (bits 0-9) + 1: header, destination, data
    HostData,      // Dwords + the count in dword Dwords - 1: header, [clip words], position, size, count word, data
    Compose,       // 4 + 3 x (bits 16-23): header, source, destination, pitches, three per rectangle
    // The draw family's inline indices: 1 + the index count (bits 5-20),
    // halved and rounded up for 16-bit indices (kind 1 in bits 2-4).
    InlineIndices,
    // The draw family's start, count and, with bit 0, the instance word.
    FamilyDraw,
};

// How many bytes an address operand reaches from the address it names.
enum class QxgmOperandReach : UCHAR {
    None,
    Bytes4,    // a 32-bit value read or written (the stream-output counter words)
    OptionalBytes4, // as Bytes4, or 0 without a patch: no address (the debug dump word)
    Bytes8,    // a 64-bit memory write
    Bytes16,   // a report (value and ready word)
    CopyBytes, // header bits 4-25
    InlineData,
    Surface2D, // from the operand's surface word (+1), its position word and the size word
    // Text composition on 1-bit surfaces: the farthest byte any rectangle
    // reaches from the source or the destination, at its pitch.
    ComposeSource,
    ComposeDestination,
    // The staged 2D copy's linear source: rows (the size word's) at the
    // pitch in the high half of the next dword, the last row its row bytes
    // (the low half).
    StagedSource,
};

struct QxgmAddressOperand {
    UCHAR Dword;    // operand index (0: none)
    UCHAR Position; // 2D: operand index of the position word
    QxgmOperandReach Reach;
};

// The engine operations outside the draw that write memory over a
// rectangle or a range the registers give: each is checked like a draw.
enum class QxgmRangeWrite : UCHAR {
    None,
    ClearDraw,        // colour targets, depth surface, stencil plane, hierarchical depth
    PassOperation,    // the expansion of target 0's stored clear value
    CompressionReset, // the compression data's bytes
    DepthFlush,       // an armed depth expansion over the clear rectangle
    // A start word of the video units (0x54002803 | 4 | 8 for units 0 and
    // 1, 0x54003403 | 4 | 8 for units 2 and 3): each unit it starts runs
    // its kernel over its thread records with its constant and surface pages.
    VideoStart,
};

struct QxgmUserPacketForm {
    ULONG Mask, Match; // header & Mask == Match
    PCSTR Name;
    QxgmPacketLength Length;
    UCHAR Dwords;   // Fixed: header included
    UCHAR SizeWord; // 2D: operand index of the size word
    QxgmAddressOperand Address[2];
    BOOLEAN RegisterRingOnly; // sync tokens: the register-ring engine's vocabulary
    UCHAR SyncIdShift;        // non-zero: the header's sync id or engine code starts at this bit
    PCSTR Refusal;            // non-null: the kernel's own; why user mode may not send it
    BOOLEAN Draw = FALSE;     // a draw: every range the 3D engine reaches is checked
    // A 2D command over the surface registers (command/check_2d.h): 1 copies
    // source to destination, 2 writes host data to the destination, 3
    // copies a linear source (its address operand) to the destination, 4
    // expands one-bit rows into the destination. No
    // patch may change any of its words but its address operand.
    UCHAR Bases2D = 0;
    QxgmRangeWrite Writes = QxgmRangeWrite::None;
};

// The forms, first match wins; and the form of a header (one look-up by its
// top byte), or null when it is no packet at all.
extern const QxgmUserPacketForm *const QxgmUserPacketForms;
extern const ULONG QxgmUserPacketFormCount;
const QxgmUserPacketForm *QxgmFindUserPacketForm(ULONG header);

// The engine registers user mode may program, as byte addresses (block x
// 1024 + index x 4), stated once. Block 0 (engine control and its command
// interrupt enables, the ring, fence and read-back registers, the state
// layout and the clock block) and the memory set-up of block 2 (GART table
// address, memory size and windows) are the kernel's; the GART control,
// interrupt masks, the command port and the memory controller lie outside
// the engine's register space and no register write reaches them.
struct QxgmRegisterRange {
    ULONG First, Last; // inclusive
    ULONG Families;    // bit n: open on chip family n
};
extern const QxgmRegisterRange QxgmUserRegisterRanges[];
extern const ULONG QxgmUserRegisterRangeCount;

// TRUE when 'count' consecutive registers from byte address 'first' all
// lie in ranges of the table open on chip family 'family'.
BOOLEAN QxgmUserMayWriteRegisters(ULONG family, ULONG first, ULONG count);

// The registers of the 3D engine that hold GPU addresses, stated once beside
// QxgmUserRegisterRanges: the binding registers of the stage and target
// bindings, the vertex-input and target registers the Direct3D 9 handlers
// write, and the four words of each surface slot in block 2. A write to one
// must be patched at that dword from the allocation list by a kind whose
// value is that address in the row's form; a masked write to one is
// refused; an unpatched value only says "no surface" (address 0, or a last
// byte below its base).
enum class QxgmAddressForm : UCHAR {
    Plain,       // the address
    Aligned64,   // the address with its low 6 bits cleared (kind 39)
    Shift14,     // the address >> 14 (kinds 41, 43, 45)
    Shift5,      // the address >> 5 (kind 46)
    Page4K,      // the address's bits 12-31 beside 12 bits of the value (kind 49)
    Tag,         // the register ring's engine: the address >> 4, else the address (kind 48)
    SurfacePage, // a surface page entry, flags in bits 0, 1 and 3 (kind 51)
    LowBitsKept, // the address beside the value's low 14 bits (kind 66, 16-KB aligned surfaces)
    HighBits,    // the address >> 14 beside the value's bits 18-31 (kind 63)
};

// What the 3D engine reads through a register, for the check of a draw.
enum class QxgmAddressRole : UCHAR {
    Other,      // checked at the write only
    StreamBase, // with the last byte of the same slot: the range the fetch reads
    StreamLast,
    IndexBase,
    IndexLast,
    Code,         // a program (vertex, pixel, geometry): its first word
    ConstantPage, // 256 bytes
    Target,       // a colour target over pitch x extent rows
    Depth,        // the depth surface over its tiles x extent rows
    RangeEnd,     // checked at the write only: the byte after a range, up to the allocation's end
    Texture,      // the pixel stage's fixed-fetch texture over its pitch x height rows
    // Texture units 1-15 (unit 0 is the Texture row's register): the
    // texture a program's texture operation reads over the descriptor's
    // pitch x height rows.
    Descriptor,
    // Checked at the write, and where an operation over a rectangle writes
    // them: the stencil plane, the hierarchical depth buffer and the
    // compression data.
    Stencil,
    HierarchicalDepth,
    CompressionData,
    // The stream-output targets a draw writes: the first byte (checked at
    // the write: only a patch gives one) and the byte after the range, of
    // the same allocation, checked in pairs at each draw.
    StreamOutBase,
    StreamOutEnd,
};

struct QxgmAddressRegister {
    USHORT First; // byte address of the first register
    UCHAR Count;
    QxgmAddressForm Form;
    QxgmAddressRole Role;
    UCHAR Slot;       // slot of the first register (streams 16-31 continue at 16)
    UCHAR Stride = 1; // registers from one slot's register to the next
    // Surface slots stay bound from batch to batch (the common layer unbinds
    // released ones itself), so the per-submission clearing leaves them.
    bool KeptAcrossSubmissions = false;
};
extern const QxgmAddressRegister QxgmAddressRegisters[];
extern const ULONG QxgmAddressRegisterCount;

// Each engine register's row in QxgmAddressRegisters plus 1 (0: none), by
// register (byte address / 4), built from the rows at compile time.
constexpr ULONG QXGM_ENGINE_REGISTERS = 0x8000 / 4;
struct QxgmAddressRegisterMap {
    UCHAR Row[QXGM_ENGINE_REGISTERS];
};
extern const QxgmAddressRegisterMap QxgmAddressRegisterRows;
// By register, the registers below it that hold addresses: a register write
// of [first, first + count) writes one when the two counts differ.
struct QxgmAddressRegisterCounts {
    USHORT Below[QXGM_ENGINE_REGISTERS + 1];
};
extern const QxgmAddressRegisterCounts QxgmAddressRegistersBelow;

// For the check's common case, by family class (QxgmRegisterFamilyClass)
// and register: how many registers from it on, at most 256, user mode may
// write with none of them an address register.
constexpr ULONG QXGM_REGISTER_FAMILY_CLASSES = 3;
struct QxgmPlainRegisterRuns {
    USHORT Left[QXGM_REGISTER_FAMILY_CLASSES][QXGM_ENGINE_REGISTERS];
};
extern const QxgmPlainRegisterRuns QxgmPlainRegisterRunsOf;
// The same for any register user mode may write, address registers too.
extern const QxgmPlainRegisterRuns QxgmWritableRegisterRunsOf;
// The register ranges tell only families 12 and 14 apart from the others.
inline ULONG QxgmRegisterFamilyClass(ULONG family)
{
    return family == 12 ? 0 : family == 14 ? 1 : 2;
}
// The row holding the register at a byte address, or null; '*slot' is the
// register's slot within the row's role.
const QxgmAddressRegister *QxgmFindAddressRegister(ULONG address, ULONG *slot);
// Writes register writes that set every register of the table open to user
// mode on chip family 'family', except the surface slots, to its empty value
// (0: no surface), one per run of consecutive registers, into at most
// 'dwords' dwords; answers the dwords written, 0 when they do not fit. Every
// submission runs it after its state restore, so a user buffer reaches only
// the addresses it patched itself; the registers the kernel programs itself
// keep their values.
ULONG QxgmBuildAddressClearBlock(ULONG family, PULONG at, ULONG dwords);
// TRUE when patch 'kind' writes the address in 'form'.
BOOLEAN QxgmPatchKindGivesAddress(ULONG kind, QxgmAddressForm form);
