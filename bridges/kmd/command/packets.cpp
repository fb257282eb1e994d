// The adapter's table of precomputed packet dwords and the unit flush block.
#include "command/packets.h"
#include "core/adapter.h"
#include "services/services.h"

namespace
{

// Entries 0-24 and 44: {register ring, port-controlled ring}.
struct HeaderPair {
    ULONG registerRing, portRing;
};

constexpr HeaderPair kCommonEntries[25] = {
    {0x5400280E, 0x5400280E},
    {0x54003406, 0x54003406},
    {0x54001408, 0x54001408},
    {0x54001804, 0x54001804},
    {0x54001802, 0x54001802},
    {0x54001803, 0x54001803},
    {0x54001808, 0x54001808},
    {0x54001C04, 0x54001C04},
    {0x54001C02, 0x54001C02},
    {0x54001C03, 0x54001C03},
    {0x54005803, 0x54005803},
    {0x54000802, 0x54000802},
    {0x54000801, 0x54000801},
    {0x54002C01, 0x54002C01},
    {QXGM_PACKET_CLOSE, QXGM_PACKET_CLOSE},
    {QXGM_PACKET_OPEN_FENCE, QXGM_PACKET_OPEN_FENCE},
    {0x29000000, 0x28008000},
    {0x29800000, 0x25000003},
    {0x24207402, 0},
    {0x4D837404, 0x4C977400},
    {0, 0},
    {0x4D010000, 0x4D010000},
    {0x54000810, 0x54000810},
    {QXGM_PACKET_FLUSH_A, QXGM_PACKET_FLUSH_A},
    {QXGM_PACKET_FLUSH_B, QXGM_PACKET_FLUSH_B},
};

// A unit flush block with counter 1, as the other families' table holds it.
VOID FixedUnitFlush(PULONG at, ULONG unitDword)
{
    at[0] = QXGM_PACKET_UNIT_FLUSH;
    at[1] = 1;
    at[2] = unitDword;
    at[3] = 1;
    at[4] = QXGM_PACKET_FLUSH_C;
}

static_assert(sizeof(QxgmRingState::HeaderTable) == QXGM_HEADER_TABLE_ENTRIES * sizeof(ULONG));

} // namespace

BOOLEAN QxgmCheckWriter(const QxgmPacketWriter &writer, PCSTR writerName)
{
    const bool inside = !writer.Overrun && writer.Start <= writer.Cursor && writer.Cursor <= writer.Limit;
    if (inside)
        return TRUE;
    QxgmDebugPrint(DPFLTR_ERROR_LEVEL, "%s: wrote past its reservation of %lu dwords, refused\n", writerName,
                   static_cast<unsigned long>(writer.Limit - writer.Start));
    QXGM_ASSERT(inside);
    return FALSE;
}

VOID QxgmBuildHeaderTable(QxgmAdapter *adapter)
{
    const bool registerRing = QxgmRingThroughRegisters(adapter->Hw);
    ULONG *table = adapter->Ring.HeaderTable;
    for (ULONG i = 0; i < QXGM_HEADER_TABLE_ENTRIES; i++)
        table[i] = 0;
    for (ULONG i = 0; i < 25; i++)
        table[i] = registerRing ? kCommonEntries[i].registerRing : kCommonEntries[i].portRing;
    if (!registerRing) {
        // The register ring uses sync tokens where these flush blocks stand.
        FixedUnitFlush(table + QXGM_HT_UNIT22_FLUSH, QxgmUnitDword(22));
        FixedUnitFlush(table + QXGM_HT_UNIT2_FLUSH, QxgmUnitDword(2));
        FixedUnitFlush(table + QXGM_HT_UNIT29_FLUSH, 0x553D0004);
        table[40] = 0x43205800;
    }
    table[QXGM_HT_MEMORY_WRITE] =
        registerRing ? QXGM_PACKET_MEMORY_WRITE_REGISTER_RING : QXGM_PACKET_MEMORY_WRITE;
}

VOID QxgmEmitUnitFlush(QxgmAdapter *adapter, QxgmPacketWriter &writer, ULONG unit)
{
    QxgmRingState &ring = adapter->Ring;
    if (ring.UnitFlushCounter == 0)
        ring.UnitFlushCounter = 1;
    QxgmPut(writer, QXGM_PACKET_UNIT_FLUSH);
    QxgmPut(writer, ring.UnitFlushCounter);
    QxgmPut(writer, QxgmUnitDword(unit));
    QxgmPut(writer, ring.UnitFlushCounter);
    QxgmPut(writer, QXGM_PACKET_FLUSH_C);
    ring.UnitFlushCounter++;
}

// ---------------------------------------------------------------------------
// The user command-buffer vocabulary and the registers user mode programs.

namespace
{

using Length = QxgmPacketLength;
using Reach = QxgmOperandReach;

constexpr QxgmAddressOperand kNone = {0, 0, Reach::None};

constexpr QxgmUserPacketForm Fixed(ULONG mask, ULONG match, PCSTR name, UCHAR dwords,
                                   QxgmAddressOperand a = kNone, QxgmAddressOperand b = kNone,
                                   UCHAR sizeWord = 0, UCHAR syncIdShift = 0)
{
    return {mask, match, name, Length::Fixed, dwords, sizeWord, {a, b}, FALSE, syncIdShift, nullptr};
}

// Uploads into the destination registers' surface (command/check_2d.h):
// host data whose count word ends the 'dwords' before its data, and the
// staged copy from a linear source; 'clip' 2 when clip words follow the
// header.
constexpr QxgmUserPacketForm HostData(ULONG match, UCHAR clip)
{
    return {0xFFFFFFFF, match, "2D host data", Length::HostData, UCHAR(4 + clip), 0, {kNone, kNone}, FALSE, 0,
            nullptr, FALSE, 2};
}
constexpr QxgmUserPacketForm Staged(ULONG match, UCHAR clip)
{
    return {0xFFFFFFFF,
            match,
            "2D staged copy",
            Length::Fixed,
            UCHAR(6 + clip),
            UCHAR(2 + clip),
            {{UCHAR(4 + clip), 0, Reach::StagedSource}, kNone},
            FALSE,
            0,
            nullptr,
            FALSE,
            3};
}

// A one-dword word whose operation writes over register state.
constexpr QxgmUserPacketForm RangeWrite(ULONG match, PCSTR name, QxgmRangeWrite writes)
{
    return {0xFFFFFFFF, match, name, Length::Fixed, 1, 0, {kNone, kNone}, FALSE, 0, nullptr, FALSE, 0, writes};
}

constexpr QxgmUserPacketForm Kernels(ULONG mask, ULONG match, PCSTR name, UCHAR dwords, PCSTR why)
{
    return {mask, match, name, Length::Fixed, dwords, 0, {kNone, kNone}, FALSE, 0, why};
}

// A member of the draw family with start and count: topology in bits
// 22-25, flags in bits 1 and 21, the count field clear; bit 0 adds the
// instance word.
constexpr QxgmUserPacketForm FamilyDraw(ULONG match, PCSTR name)
{
    return {0xFC1FFFFC, match, name, Length::FamilyDraw, 3, 0, {kNone, kNone}, FALSE, 0, nullptr, TRUE};
}

// First match wins: exact words stand before the families they belong to.
constexpr QxgmUserPacketForm kUserForms[] = {
    Fixed(0xFFFFFFFF, QXGM_PACKET_NULL, "null", 1),
    {0xFFC00000, QXGM_PACKET_SKIP, "skip", Length::Skip, 0, 0, {kNone, kNone}, FALSE, 0, nullptr},
    {0xFE008000,
     0x24000000,
     "register write",
     Length::RegisterWrite,
     0,
     0,
     {kNone, kNone},
     FALSE,
     0,
     nullptr},
    // The state words that run an operation writing memory over register state.
    RangeWrite(0x54401001, "pass operation", QxgmRangeWrite::PassOperation),
    RangeWrite(0x54005840, "compression data reset", QxgmRangeWrite::CompressionReset),
    RangeWrite(0x54001C03, "depth flush", QxgmRangeWrite::DepthFlush),
    // The video units' start words (bits 2 and 3: the units of the block).
    {0xFFFFFFF3, 0x54002803, "video start", Length::Fixed, 1, 0, {kNone, kNone}, FALSE, 0, nullptr, FALSE, 0,
     QxgmRangeWrite::VideoStart},
    {0xFFFFFFF3, 0x54003403, "video start", Length::Fixed, 1, 0, {kNone, kNone}, FALSE, 0, nullptr, FALSE, 0,
     QxgmRangeWrite::VideoStart},
    Fixed(0xFF000000, 0x54000000, "state word", 1),
    Fixed(0xFF000000, 0x55000000, "unit word", 2),
    Fixed(0xFF000000, 0x56000000, "range word", 3),
    // The longest trigger word of the debug channel (0x54-0x56 are the
    // state, unit and range words of one to three dwords).
    Fixed(0xFF000000, 0x57000000, "trigger word", 4),
    Fixed(0xFFFFFFFF, QXGM_PACKET_FLUSH_A, "flush", 1),
    Fixed(0xFFFFFFFF, QXGM_PACKET_FLUSH_B, "flush", 1),
    Fixed(0xFFFFFFFF, QXGM_PACKET_FLUSH_C, "flush", 1),
    // The video units' wait until sync register k (bits 19-21) holds a value.
    Fixed(0xFFC7FFFF, 0x19000000, "video sync wait", 2),
    // Engine fence and wait: code in bits 10-14, no address.
    Fixed(0xFFFF83FF, 0x43000000, "engine fence", 4, kNone, kNone, 0, 10),
    // Memory write: GPU address, value low, value high.
    Fixed(0xFFFF03FF, 0x43000001, "memory write", 4, {1, 0, Reach::Bytes8}),
    {0xFFE00000,
     QXGM_PACKET_SYNC_TOKEN,
     "sync token",
     Length::Fixed,
     1,
     0,
     {kNone, kNone},
     TRUE,
     17,
     nullptr},
    // The stream-output unit's counter words before the reports and
    // predication words of their top byte: the carried value reset (no
    // memory), loaded and stored; a slot's filled size loaded at the next
    // draw (slot in bits 2-3; without bit 15 the word is a report of the
    // stream-output statistics); the mark after a draw (a data word).
    Fixed(0xFFFFFFFF, 0x51008000, "stream-output counter", 2),
    Fixed(0xFFFFFFFF, 0x51408000, "stream-output counter", 2, {1, 0, Reach::Bytes4}),
    Fixed(0xFFFFFFFF, 0x51C08000, "stream-output counter", 2, {1, 0, Reach::Bytes4}),
    Fixed(0xFFFFFFF3, 0x5107AC00, "stream-output offset", 2, {1, 0, Reach::Bytes4}),
    Fixed(0xFFFFFFF3, 0x5102AC00, "stream-output offset", 2, {1, 0, Reach::Bytes4}),
    Fixed(0xFFFFFFFF, 0x51472C00, "stream-output mark", 2),
    // The memory write whose value the bookkeeping prepares (bit 22).
    Fixed(0xFFFFFFFF, 0x43400001, "memory write", 4, {1, 0, Reach::Bytes8}),
    // Predicated (conditional) rendering on and off (bits 20-23 = 8-15)
    // before the reports they share the top byte with: the second word is 0,
    // no address, no memory.
    Fixed(0xFF800000, 0x51800000, "predication", 2),
    Fixed(0xFF000000, 0x51000000, "report", 2, {1, 0, Reach::Bytes16}),
    {0xFFFFFC00,
     0x41440000,
     "inline data",
     Length::Inline,
     0,
     0,
     {{1, 0, Reach::InlineData}, kNone},
     FALSE,
     0,
     nullptr},
    // Copy engine: (bytes | 0x3000000) << 4, | 4 when a side is system memory.
    Fixed(0xFC00000B, 0x30000000, "copy", 3, {1, 0, Reach::CopyBytes}, {2, 0, Reach::CopyBytes}),
    // 2D fill {destination, surface, position, size}; copy {destination,
    // surface, source, surface, destination position, source position, size}.
    Fixed(0xFFFFFFFF, 0x11F0A780, "2D fill", 5, {1, 3, Reach::Surface2D}, kNone, 4),
    Fixed(0xFFFFFFEF, 0x11CCB100, "2D copy", 8, {1, 5, Reach::Surface2D}, {3, 6, Reach::Surface2D}, 7),
    // 2D commands over the surface registers 0x6830-0x683C: copy {source
    // position, destination position, size}; host data {[clip top-left,
    // clip bottom-right], destination position, size, 0x14000000 + n, n
    // data dwords} of 4-byte (0x2600) or 2-byte (0x2580) units, 0x60 with
    // the clip words; the staged copy {[clip words], destination position,
    // size, rows | 0x80000000, source address, source pitch << 16 | row
    // bytes} of 4-byte (0x2E00) or 2-byte (0x2D80) elements.
    {0xFFFFFFFF,
     0x11CC2100,
     "2D register copy",
     Length::Fixed,
     4,
     0,
     {kNone, kNone},
     FALSE,
     0,
     nullptr,
     FALSE,
     1},
    HostData(0x11CC2600, 0),
    HostData(0x11CC2580, 0),
    HostData(0x11CC2660, 2),
    HostData(0x11CC25E0, 2),
    // The colour expansion {clip top-left, clip bottom-right, colour,
    // position, size, 0x14000000 + n, n dwords of one-bit rows}.
    {0xFFFFFFFF, 0x11CC22F8, "2D colour expansion", Length::HostData, 7, 0, {kNone, kNone}, FALSE, 0, nullptr,
     FALSE, 4},
    Staged(0x11CC2E00, 0),
    Staged(0x11CC2D80, 0),
    Staged(0x11CC2E60, 2),
    Staged(0x11CC2DE0, 2),
    // Text composition {source, destination, destination pitch << 16 |
    // source pitch, then source position, size and destination position per
    // rectangle}; operation in bits 24-25, count in bits 16-23.
    {0xFC00FFFF,
     0x38000000,
     "compose",
     Length::Compose,
     0,
     0,
     {{1, 0, Reach::ComposeSource}, {2, 0, Reach::ComposeDestination}},
     FALSE,
     0,
     nullptr},
    // Report counters: the counter write of 8 bytes at its address, and the
    // two select words.
    Fixed(0xFFFFFFFF, 0x4D012800, "counter write", 2, {1, 0, Reach::Bytes8}),
    // Register stores of the stream-output bookkeeping: a scratch word and
    // slot 0-3's filled size, 4 bytes at the address.
    Fixed(0xFFFFFFFF, 0x4D010190, "register store", 2, {1, 0, Reach::Bytes4}),
    Fixed(0xFFFFFFFF, 0x4D010004, "register store", 2, {1, 0, Reach::Bytes4}),
    Fixed(0xFFFFFFFF, 0x4D012D44, "register store", 2, {1, 0, Reach::Bytes4}),
    Fixed(0xFFFFFFFF, 0x4D012D48, "register store", 2, {1, 0, Reach::Bytes4}),
    Fixed(0xFFFFFFFF, 0x4D012D4C, "register store", 2, {1, 0, Reach::Bytes4}),
    Fixed(0xFFFFFFFF, 0x4D012D50, "register store", 2, {1, 0, Reach::Bytes4}),
    // Counter samples {0x4D000000 | kind << 10 | index << 5, address} and
    // the chip-14 form {0x4D140000 | counter << 10 | half << 2 | half,
    // address}: a 64-bit value each.
    Fixed(0xFFFF801F, 0x4D000000, "counter sample", 2, {1, 0, Reach::Bytes8}),
    Fixed(0xFFFF83FA, 0x4D140000, "counter sample", 2, {1, 0, Reach::Bytes8}),
    Fixed(0xFFEFFFFF, 0x4800A800, "counter select", 1),
    // The word that closes a device's start-up stream.
    Fixed(0xFFFFFFFF, 0x4880F400, "start-up close", 1),
    // The debug channel's analyser word {header, data} (0x48 and 0x49).
    Fixed(0xFE000000, 0x48000000, "analyser word", 2),
    // The clear draw: one dword; what it draws is register state.
    RangeWrite(0xD4401001, "clear draw", QxgmRangeWrite::ClearDraw),
    Kernels(0xFFFFFFFF, 0x4D010000, "state address", 2, "state save and restore are the kernel's"),
    Kernels(0xFFFFFFFF, 0x4D837404, "state address", 2, "state save and restore are the kernel's"),
    // The draw family {0x88000000 | topology << 22 | kind << 2 | flags,
    // start, count[, instances]} of kinds 3 (no indices), 5 and 6 (16- and
    // 32-bit indices from the index range, 23:0 their byte offset), and
    // {0x88000000 | topology << 22 | count << 5 | kind << 2 | flags,
    // indices} of kinds 1 and 2 (16-bit two per dword, or 32-bit); flags
    // are bits 1 and 21, bit 0 the instance word of the first forms. The
    // texture-compression draw 0x8900000D is a kind-3 triangle list. Kind 7
    // {header, 0, 0} draws the primitive count of 23:111 from the streams,
    // whose ranges bound it like kind 3's. Kinds 0 and 4 are no draw the
    // engine runs.
    FamilyDraw(0x8800000C, "draw (no indices)"),
    FamilyDraw(0x88000014, "draw (16-bit indices)"),
    FamilyDraw(0x88000018, "draw (32-bit indices)"),
    {0xFC00001D, 0x88000004, "draw (16-bit inline indices)", Length::InlineIndices, 1, 0, {kNone, kNone}, FALSE, 0,
     nullptr, TRUE},
    {0xFC00001D, 0x88000008, "draw (32-bit inline indices)", Length::InlineIndices, 1, 0, {kNone, kNone}, FALSE, 0,
     nullptr, TRUE},
    Kernels(0xFC00001C, 0x88000000, "draw", 1, "its draw kind is not one the engine runs"),
    Kernels(0xFC00001C, 0x88000010, "draw", 1, "its draw kind is not one the engine runs"),
    {0xFC1FFFFD, 0x8800001C, "draw (counted)", Length::FamilyDraw, 3, 0, {kNone, kNone}, FALSE, 0, nullptr, TRUE},
    Kernels(0xFC00001C, 0x8800001C, "draw", 1, "its draw kind is not one the engine runs"),
    // Draw {class << 22 | edge << 5 | index format << 2 | flat << 1, start, count, instances}.
    {0xFC3FFFC1, 0x08000001, "draw", Length::Fixed, 4, 0, {kNone, kNone}, FALSE, 0, nullptr, TRUE},
    Kernels(0xFF800003, QXGM_PACKET_INDIRECT, "indirect call", 2, "calls memory the kernel has not checked"),
    Kernels(0xFFFFFFFF, QXGM_PACKET_RING_START, "ring start", 4, "ring control is the kernel's"),
    Kernels(0xFFFFFFFD, QXGM_PACKET_OPEN_FENCE, "submission bracket", 1,
            "fence sections and their command interrupt are the kernel's"),
    Kernels(0xFF000001, 0x42000001, "fence write", 4, "the register ring's fence write is the kernel's"),
    Kernels(0xFE000000, 0x28000000, "state address", 2, "state save and restore are the kernel's"),
    // The debug dump word {header, address in the caller's allocation or
    // 0}, the 0x4D words no earlier form names: the channel's packet is this
    // and two null dwords. The engine only records it; a dump word whose
    // bits spell a counter sample, a register store or the state address is
    // that form to the engine and is checked as it by the rows above.
    Fixed(0xFF000000, 0x4D000000, "dump", 2, {1, 0, Reach::OptionalBytes4}),
    Kernels(0xFE000000, 0x4C000000, "state address", 2, "state save and restore are the kernel's"),
    Kernels(0xFFFFFFFF, 0x43205800, "state word", 1, "a word of the kernel's state blocks"),
};

} // namespace

namespace
{

// Chip families run from 9 to 17: one bit each in a 32-bit set.
constexpr ULONG Family(ULONG family)
{
    return 1u << family;
}
constexpr ULONG kEveryFamily = 0xFFFFFFFF;

} // namespace

// Derived from every register write the user-mode drivers build (the
// batch start, the stage register blocks, the blit template, the 2D and
// copy paths): register 0 (the pipe selection every batch makes), block 1,
// the first 64 registers of block 2, the surface-slot registers
// (0x800 + 16 x slot: slot references, releases, fix-ups and blits) and
// everything from the 3D pipeline's state at 0xB80 through block 31. Cut
// out, per chip family, what the kernel programs itself: the memory set-up
// the engine start writes among the slot registers (family 12: 0xA10-0xA28
// and 0xA30; family 14: slots 31 and 35, 0xB10-0xB20 and 0xB30; the other
// families: 0xB10-0xB28 and 0xB30), on every family the audio routing
// (0x3040), and on family 14 the state-save address (0x7400), which the
// kernel writes there as a register; on the other families the state
// address packet carries its address, and 0x7400 starts the counter-select
// block the user-mode counters write. The word at 0x1C08 the
// power bring-up sets a bit in is the 3D state's front stencil word, which
// every user-mode driver writes, so it stays the user's.
constexpr QxgmRegisterRange QxgmUserRegisterRanges[] = {
    {0x0000, 0x0000, kEveryFamily},
    {0x0400, 0x07FC, kEveryFamily},
    {0x0800, 0x09EC, kEveryFamily},
    {0x09F0, 0x09FC, ~Family(14)},
    {0x0A00, 0x0A0C, kEveryFamily},
    {0x0A10, 0x0A28, ~Family(12)},
    {0x0A2C, 0x0A2C, kEveryFamily},
    {0x0A30, 0x0A30, ~(Family(12) | Family(14))},
    {0x0A34, 0x0A3C, ~Family(14)},
    {0x0A40, 0x0B0C, kEveryFamily},
    {0x0B24, 0x0B28, Family(12) | Family(14)},
    {0x0B2C, 0x0B2C, kEveryFamily},
    {0x0B34, 0x303C, kEveryFamily},
    {0x3044, 0x73FC, kEveryFamily},
    {0x7400, 0x7400, ~Family(14)},
    {0x7404, 0x7FEC, kEveryFamily},
};
const ULONG QxgmUserRegisterRangeCount = sizeof(QxgmUserRegisterRanges) / sizeof(QxgmUserRegisterRanges[0]);

namespace
{

using Form = QxgmAddressForm;
using Role = QxgmAddressRole;

// Surface slots 0-47, each four registers from 0x800 + 16 x slot.
constexpr UCHAR kSurfaceSlots = 48;

constexpr USHORT At(ULONG block, ULONG index)
{
    return static_cast<USHORT>(block << 10 | index << 2);
}

} // namespace

constexpr QxgmAddressRegister QxgmAddressRegisters[] = {
    {At(23, 48), 16, Form::Plain, Role::StreamBase, 0},
    {At(23, 88), 16, Form::Plain, Role::StreamLast, 0},
    {At(23, 168), 16, Form::Plain, Role::StreamBase, 16},
    {At(23, 208), 16, Form::Plain, Role::StreamLast, 16},
    {At(23, 3), 1, Form::Plain, Role::IndexBase, 0},
    {At(23, 104), 1, Form::Plain, Role::IndexLast, 0},
    {At(10, 82), 1, Form::Plain, Role::Code, 0},
    {At(10, 120), 8, Form::Plain, Role::Other, 0},
    {At(10, 128), 16, Form::Plain, Role::ConstantPage, 0},
    {At(10, 84), 16, Form::Plain, Role::Other, 0},
    {At(10, 158), 1, Form::Plain, Role::Code, 2}, // the geometry program
    {At(10, 196), 8, Form::Plain, Role::Other, 0},
    {At(10, 204), 16, Form::Plain, Role::Other, 0},
    {At(10, 160), 16, Form::Plain, Role::Other, 0},
    {At(11, 1), 4, Form::Plain, Role::StreamOutBase, 0},
    {At(11, 5), 4, Form::Plain, Role::StreamOutEnd, 0},
    // The counted draw's filled-size address (0 for the plain form).
    {At(23, 112), 1, Form::Plain, Role::Other, 0},
    {At(13, 14), 1, Form::Plain, Role::Code, 1},
    {At(13, 44), 8, Form::Plain, Role::Other, 0},
    {At(13, 52), 16, Form::Plain, Role::ConstantPage, 16},
    {At(13, 16), 16, Form::Plain, Role::Other, 0},
    {At(22, 31), 8, Form::Aligned64, Role::Target, 0},
    // The fixed-fetch texture of the 3D blit, which is texture unit 0 of
    // the programs' texture operations too; units 1-15 four registers apart.
    {At(17, 20), 1, Form::HighBits, Role::Texture, 0},
    {At(17, 24), 15, Form::HighBits, Role::Descriptor, 1, 4},
    // The multisample companions of the eight colour targets.
    {At(22, 47), 8, Form::LowBitsKept, Role::Other, 0},
    {At(7, 11), 1, Form::Shift14, Role::Depth, 0},
    {At(7, 7), 1, Form::Shift14, Role::Stencil, 0},
    {At(6, 7), 1, Form::Shift14, Role::HierarchicalDepth, 0},
    {At(22, 71), 1, Form::Shift5, Role::CompressionData, 0},
    {At(10, 232), 1, Form::Plain, Role::Other, 0},
    // The video units (units 0-2 share the kernel, constant-page and
    // surface-page rows above with the 3D stages): unit 3's kernel address
    // and constant pages, and each unit's thread range, its first record
    // and the byte after its last.
    {At(13, 94), 1, Form::Plain, Role::Other, 0},
    {At(13, 140), 16, Form::Plain, Role::Other, 0},
    {At(16, 0), 4, Form::Plain, Role::Other, 0, 2},
    {At(16, 1), 4, Form::Plain, Role::RangeEnd, 0, 2},
    // The 2D engine's destination and source bases (command/check_2d.h).
    {At(26, 12), 1, Form::Plain, Role::Other, 0},
    {At(26, 14), 1, Form::Plain, Role::Other, 0},
    // The 48 surface slots, four words each: the first page (kind 49), the
    // byte after the range (kind 50), the tags (kind 48), the page entry
    // (kind 51).
    {At(2, 0), kSurfaceSlots, Form::Page4K, Role::Other, 0, 4, true},
    {At(2, 1), kSurfaceSlots, Form::Plain, Role::RangeEnd, 0, 4, true},
    {At(2, 2), kSurfaceSlots, Form::Tag, Role::Other, 0, 4, true},
    {At(2, 3), kSurfaceSlots, Form::SurfacePage, Role::Other, 0, 4, true},
};
const ULONG QxgmAddressRegisterCount = sizeof(QxgmAddressRegisters) / sizeof(QxgmAddressRegisters[0]);

namespace
{

constexpr QxgmAddressRegisterMap BuildAddressRegisterMap()
{
    static_assert(sizeof(QxgmAddressRegisters) / sizeof(QxgmAddressRegisters[0]) < 255);
    QxgmAddressRegisterMap map = {};
    for (ULONG i = 0; i < sizeof(QxgmAddressRegisters) / sizeof(QxgmAddressRegisters[0]); i++) {
        const QxgmAddressRegister &row = QxgmAddressRegisters[i];
        for (ULONG k = 0; k < row.Count; k++)
            map.Row[row.First / 4 + k * row.Stride] = static_cast<UCHAR>(i + 1);
    }
    return map;
}

// Rows may not overlap: each register of every row keeps its own entry.
constexpr bool RowsApart(const QxgmAddressRegisterMap &map)
{
    ULONG mapped = 0, rows = 0;
    for (UCHAR row : map.Row)
        mapped += row != 0;
    for (const QxgmAddressRegister &row : QxgmAddressRegisters)
        rows += row.Count;
    return mapped == rows;
}

} // namespace

constexpr QxgmAddressRegisterMap QxgmAddressRegisterRows = BuildAddressRegisterMap();
static_assert(RowsApart(QxgmAddressRegisterRows), "address-register rows overlap");

namespace
{

constexpr QxgmAddressRegisterCounts CountAddressRegisters()
{
    QxgmAddressRegisterCounts counts = {};
    for (ULONG reg = 0; reg < QXGM_ENGINE_REGISTERS; reg++)
        counts.Below[reg + 1] =
            static_cast<USHORT>(counts.Below[reg] + (QxgmAddressRegisterRows.Row[reg] != 0));
    return counts;
}

} // namespace

constexpr QxgmAddressRegisterCounts QxgmAddressRegistersBelow = CountAddressRegisters();

const QxgmAddressRegister *QxgmFindAddressRegister(ULONG address, ULONG *slot)
{
    const ULONG reg = address / 4;
    if (reg >= QXGM_ENGINE_REGISTERS || !QxgmAddressRegisterRows.Row[reg])
        return nullptr;
    const QxgmAddressRegister &row = QxgmAddressRegisters[QxgmAddressRegisterRows.Row[reg] - 1];
    *slot = row.Slot + (reg - row.First / 4) / row.Stride;
    return &row;
}

ULONG QxgmBuildAddressClearBlock(ULONG family, PULONG at, ULONG dwords)
{
    // The table's registers open on the family in address order, runs of
    // adjacent ones merged; one register write carries at most 256 values.
    auto cleared = [family](ULONG reg) {
        const UCHAR row = QxgmAddressRegisterRows.Row[reg];
        return row != 0 && !QxgmAddressRegisters[row - 1].KeptAcrossSubmissions &&
               QxgmUserMayWriteRegisters(family, reg * 4, 1);
    };
    QxgmPacketWriter w;
    QxgmOpenWriter(&w, at, dwords);
    for (ULONG reg = 0; reg < QXGM_ENGINE_REGISTERS;) {
        if (!cleared(reg)) {
            reg++;
            continue;
        }
        ULONG count = 1;
        while (count < 256 && reg + count < QXGM_ENGINE_REGISTERS && cleared(reg + count))
            count++;
        QxgmPut(w, 0x25000000u | (count - 1) << 16 | reg * 4);
        for (ULONG k = 0; k < count; k++)
            QxgmPut(w, 0);
        reg += count;
    }
    return w.Overrun ? 0 : QxgmWritten(w);
}

const QxgmUserPacketForm *const QxgmUserPacketForms = kUserForms;
const ULONG QxgmUserPacketFormCount = sizeof(kUserForms) / sizeof(kUserForms[0]);

namespace
{

// By the header's top byte, the forms that may match a header starting with
// it, in table order: most bytes have one form or none, a few (the state
// words, the stream-output words) share theirs among up to eight, the 2D
// commands theirs among eleven and the counter and register-store words
// theirs among thirteen.
constexpr ULONG kFormsPerByte = 16;
struct FormDispatch {
    UCHAR Count[256] = {};
    UCHAR Form[256][kFormsPerByte] = {};
    bool Fits = true;
    constexpr FormDispatch()
    {
        static_assert(sizeof(kUserForms) / sizeof(kUserForms[0]) < 256);
        for (ULONG b = 0; b < 256; b++)
            for (ULONG f = 0; f < sizeof(kUserForms) / sizeof(kUserForms[0]); f++) {
                const ULONG top = kUserForms[f].Mask & 0xFF000000u;
                if ((b << 24 & top) != (kUserForms[f].Match & top))
                    continue;
                if (Count[b] == kFormsPerByte)
                    Fits = false;
                else
                    Form[b][Count[b]++] = static_cast<UCHAR>(f);
            }
    }
};
constexpr FormDispatch kFormDispatch;
static_assert(kFormDispatch.Fits, "more forms share a header byte than the dispatch table holds");

} // namespace

const QxgmUserPacketForm *QxgmFindUserPacketForm(ULONG header)
{
    const ULONG top = header >> 24;
    for (ULONG i = 0; i < kFormDispatch.Count[top]; i++) {
        const QxgmUserPacketForm &form = kUserForms[kFormDispatch.Form[top][i]];
        if ((header & form.Mask) == form.Match)
            return &form;
    }
    return nullptr;
}

namespace
{

// By register: its row of QxgmUserRegisterRanges + 1 (0: in none). The
// rows are in address order and apart, so a write's registers are checked
// row by row, not register by register.
constexpr ULONG kRangeRows = sizeof(QxgmUserRegisterRanges) / sizeof(QxgmUserRegisterRanges[0]);
struct RegisterRows {
    UCHAR Row[QXGM_ENGINE_REGISTERS] = {};
    constexpr RegisterRows()
    {
        static_assert(kRangeRows < 255);
        for (ULONG i = 0; i < kRangeRows; i++)
            for (ULONG reg = QxgmUserRegisterRanges[i].First / 4; reg <= QxgmUserRegisterRanges[i].Last / 4;
                 reg++)
                Row[reg] = static_cast<UCHAR>(i + 1);
    }
};
constexpr RegisterRows kRegisterRows;

constexpr bool RangesInOrderAndApart()
{
    for (ULONG i = 0; i < kRangeRows; i++) {
        const QxgmRegisterRange &r = QxgmUserRegisterRanges[i];
        if (r.First > r.Last || r.First % 4 || r.Last % 4 || r.Last / 4 >= QXGM_ENGINE_REGISTERS ||
            (i > 0 && r.First <= QxgmUserRegisterRanges[i - 1].Last))
            return false;
    }
    return true;
}
static_assert(RangesInOrderAndApart(), "user register ranges overlap or are out of order");

// The families differ only where family 12 or 14 does: the others share
// every row's bit.
constexpr bool OthersAlike()
{
    for (ULONG i = 0; i < kRangeRows; i++) {
        const ULONG others = QxgmUserRegisterRanges[i].Families & ~(Family(12) | Family(14));
        if (others != 0 && others != (kEveryFamily & ~(Family(12) | Family(14))))
            return false;
    }
    return true;
}
static_assert(OthersAlike(), "a register range tells families apart other than 12 and 14");

// By family class and register, how many registers from it on (at most
// 256, the longest write) user mode may write and none of which holds an
// address.
constexpr ULONG kClassFamilies[QXGM_REGISTER_FAMILY_CLASSES] = {12, 14, 13};
constexpr QxgmPlainRegisterRuns BuildPlainRuns(bool addresses)
{
    QxgmPlainRegisterRuns runs = {};
    for (ULONG c = 0; c < QXGM_REGISTER_FAMILY_CLASSES; c++)
        for (ULONG reg = QXGM_ENGINE_REGISTERS; reg-- > 0;) {
            const UCHAR row = kRegisterRows.Row[reg];
            const bool plain = row &&
                               (QxgmUserRegisterRanges[row - 1].Families & Family(kClassFamilies[c])) &&
                               (addresses || !QxgmAddressRegisterRows.Row[reg]);
            const ULONG after = reg + 1 < QXGM_ENGINE_REGISTERS ? runs.Left[c][reg + 1] : 0;
            runs.Left[c][reg] = plain ? static_cast<USHORT>(after < 256 ? after + 1 : 256) : 0;
        }
    return runs;
}

} // namespace

constexpr QxgmPlainRegisterRuns QxgmPlainRegisterRunsOf = BuildPlainRuns(false);
constexpr QxgmPlainRegisterRuns QxgmWritableRegisterRunsOf = BuildPlainRuns(true);

BOOLEAN QxgmUserMayWriteRegisters(ULONG family, ULONG first, ULONG count)
{
    if (count == 0)
        return TRUE;
    const ULONG mine = family < 32 ? Family(family) : 0;
    const ULONGLONG last = first / 4 + (ULONGLONG)count - 1;
    if (first % 4 || last >= QXGM_ENGINE_REGISTERS)
        return FALSE;
    // Each row reached must be open on the family and the next one must
    // start right after it, until a row holds the last register.
    for (ULONG reg = first / 4;;) {
        const UCHAR row = kRegisterRows.Row[reg];
        if (!row || !(QxgmUserRegisterRanges[row - 1].Families & mine))
            return FALSE;
        const ULONG rowLast = QxgmUserRegisterRanges[row - 1].Last / 4;
        if (last <= rowLast)
            return TRUE;
        reg = rowLast + 1;
    }
}
