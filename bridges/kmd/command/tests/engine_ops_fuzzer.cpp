// Differential fuzz target of the command check against the simulated
// engine, over a structured buffer: where engine_fuzzer takes the buffer
// and its patch list as raw bytes (and so seldom builds a draw whose
// address registers are patched, or a register-form 2D command after an
// inline one), the input here is read as a sequence of operations of the
// user vocabulary, each operand of an address chosen from the three
// allocations:
//   0  an address register (any row of the check's table) patched by a kind
//      of its form, from an allocation at an offset near its start or end;
//   1  a register the reach of a draw or a 2D command depends on, plain or
//      masked;
//   2  a packet of the vocabulary (its header's free bits, its length and
//      its words from the input), each address operand patched;
//   3  the state of a whole triangle (target in allocation 0, vertices and
//      programs in allocation 1), then a draw;
//   4  the vertex stage's descriptor windows over allocation 2 and inline
//      descriptors into them, their addresses patched from an allocation;
//   5  a draw packet with small counts.
// The buffer then goes through Render, Patch and SubmitCommand to the
// engine of each board of engine_board.h (families 13 and 14 alone, and a
// family-14 board leading a chain of two) with the oracle of engine_fuzzer:
// memory outside the allocations and the GART table unchanged (on both
// members of the chain), every accepted buffer finished without an engine
// fault.
//
// Bits 6-7 of byte 0 may instead choose the kernel's own buffers, built
// from user parameters over the surfaces made at start, under the same
// oracle (their surfaces the allocations): a present (copies, fills, the
// P8 cases, the 3D blit, rotated copies, flips, each also in hybrid-peer
// mode), or a GDI command stream through RenderKm.
//
// Input: byte 0 the allocation sizes (three 16 KB multiples, 1-4 each,
// 16 KB aligned) in bits 0-5, and in bits 6-7 the mode (2 a present, 3 a
// GDI stream, else a command buffer). A command buffer's operations
// follow, one selector byte and its operands each. A present: 4 bytes the
// flags, the source and the destination (1 byte each: a surface or none),
// the source's rotation (1 byte), Color, SrcRect, DstRect, 1 byte the
// sub-rectangle count (0-8, 255 none) and their rectangles, 2 bytes the
// DMA buffer's size (0 the context's), 1 byte the mode (bit 0 the flip bit
// kept, bit 1 hybrid-peer mode, bit 2 the flip interval). A GDI stream: 1 byte the number of
// allocation-list entries (0-7), 1 byte per entry (a surface, a surface of
// no adapter, or none), 2 bytes the DMA buffer's size, then the stream (a
// record's sub-rectangle pointer read as a byte offset from its start).
#include "command/buffer_check.h"
#include "command/engine.h"
#include "command/packets.h"
#include "command/tests/engine_board.h"
#include "command/tests/fuzz_reader.h"
#include "command/tests/triangle_buffer.h"
#include "present/tests/fuzz_surfaces.h"
#include "shader_words.h"

namespace
{

constexpr uint32_t kAllocations = 3, kMaxDwords = 8192;

class Writer
{
  public:
    Writer(FuzzReader &in, const std::vector<QxgmAllocation> &records) : in_(in), records_(records)
    {
        w_.dwords.clear();
    }

    triangle::CommandWriter &Words() { return w_; }

    // A patch of the next dword from an allocation: near its start, or
    // near its end (where reaches run over). On a board of a link chain a
    // plain address is at times the peer view of a member instead (a
    // copy's operand may name the allocation on the other member).
    void Patch(UINT kind)
    {
        const uint32_t choice = in_.Take(1);
        const UINT allocation = choice % kAllocations;
        if (active->peer && kind == triangle::kPlain && (choice & 0xC0) == 0xC0)
            kind = QXGM_PATCH_PEER_VIEW + ((choice >> 4) & 1);
        const uint32_t size = static_cast<uint32_t>(records_[allocation].size);
        const uint32_t pick = in_.Take(2);
        const uint32_t step = 1u << (pick & 15 ? 2 + (pick & 7) : 0);
        const uint32_t near = (pick >> 4) * step % (size + 1);
        D3DDDI_PATCHLOCATIONLIST p = {};
        p.AllocationIndex = allocation;
        p.DriverId = kind;
        p.AllocationOffset = pick & 0x8000 ? size - near : near;
        p.PatchOffset = 16 + static_cast<UINT>(w_.dwords.size()) * 4;
        w_.patches.push_back(p);
    }
    void Put(uint32_t word) { w_.dwords.push_back(word); }

    void AddressRegister()
    {
        const QxgmAddressRegister &row = QxgmAddressRegisters[in_.Take(1) % QxgmAddressRegisterCount];
        const uint32_t slot = in_.Take(1) % row.Count;
        const uint32_t address = row.First + 4u * slot * row.Stride;
        Put(0x24000000u | address);
        Patch(KindOf(row.Form));
        Put(in_.Take(4));
    }

    void ReachRegister()
    {
        // Block and index of the registers the reach of a draw, a clear or
        // a 2D command depends on, and the stage state the triangle writes.
        static constexpr uint16_t kRegisters[][2] = {
            {3, 188}, {22, 39}, {22, 40}, {22, 105}, {22, 106}, {22, 113}, {22, 114}, {7, 10}, {7, 6},
            {13, 0},  {17, 21}, {17, 22}, {17, 23},  {17, 25},  {17, 27},  {5, 1},    {5, 2},    {7, 0},
            {6, 0},   {7, 4},   {7, 8},   {6, 8},    {22, 1},   {22, 72},  {23, 0},   {4, 0},    {23, 8},
            {23, 16}, {23, 32}, {23, 80}, {10, 72},  {10, 74},  {11, 46},  {23, 5},   {14, 0},   {14, 1},
            {26, 12}, {26, 13}, {26, 14}, {26, 15}};
        const uint16_t *r = kRegisters[in_.Take(1) % (sizeof kRegisters / sizeof kRegisters[0])];
        const bool masked = in_.Take(1) & 1;
        Put(triangle::CommandWriter::Header(1, r[0], r[1]) | (masked ? 1u : 0u));
        // The draw extent and the clear rectangle stay within 1,024 x 1,024
        // (still 16 tiles across): larger ones only take the simulated
        // engine longer to draw.
        const bool area = (r[0] == 3 && r[1] == 188) || (r[0] == 5 && (r[1] == 1 || r[1] == 2));
        Put(in_.Take(4) & (area ? 0x03FF03FFu : 0xFFFFFFFFu));
        if (masked)
            Put(in_.Take(4));
    }

    void Packet(bool drawOnly)
    {
        std::vector<const QxgmUserPacketForm *> forms;
        for (ULONG i = 0; i < QxgmUserPacketFormCount; i++) {
            const QxgmUserPacketForm &f = QxgmUserPacketForms[i];
            if (f.Refusal || f.Length == QxgmPacketLength::RegisterWrite || f.Length == QxgmPacketLength::Skip ||
                f.Length == QxgmPacketLength::HostData || (drawOnly && !f.Draw))
                continue;
            forms.push_back(&f);
        }
        if (forms.empty())
            return;
        const QxgmUserPacketForm &f = *forms[in_.Take(1) % forms.size()];
        uint32_t header = f.Match | (in_.Take(4) & ~f.Mask);
        // A copy's byte count (bits 4-25) stays below 16 KB while bit 25 is
        // clear: copies that fit their allocations (or cross a chain) run.
        if (f.Match == 0x30000000 && !(header & (1u << 25)))
            header &= ~0x03FC0000u;
        uint32_t dwords = f.Dwords;
        switch (f.Length) {
        case QxgmPacketLength::Inline:
            header = (header & ~0x3FFu) | (in_.Take(1) % 64);
            dwords = 2 + (header & 0x3FF) + 1;
            break;
        case QxgmPacketLength::Compose:
            header = (header & ~0xFF0000u) | (in_.Take(1) % 4) << 16;
            dwords = 4 + 3 * ((header >> 16) & 0xFF);
            break;
        case QxgmPacketLength::InlineIndices: {
            header = (header & ~(0xFFFFu << 5)) | (in_.Take(1) % 32) << 5;
            const uint32_t count = (header >> 5) & 0xFFFF;
            dwords = 1 + (((header >> 2) & 7) == 1 ? (count + 1) / 2 : count);
            break;
        }
        case QxgmPacketLength::FamilyDraw:
            dwords = 3 + (header & 1);
            break;
        default:
            break;
        }
        if (QxgmFindUserPacketForm(header) != &f)
            return; // the constrained bits made it another packet
        Put(header);
        for (uint32_t k = 1; k < dwords; k++) {
            bool operand = false;
            for (const QxgmAddressOperand &a : f.Address)
                operand |= a.Reach != QxgmOperandReach::None && a.Dword == k;
            if (operand)
                Patch(triangle::kPlain);
            else if (f.Length == QxgmPacketLength::Inline && k == 2 && (in_.Take(1) & 1))
                Patch(kHighBits);
            // Draws take small counts (and instance counts: at most 4,096
            // primitives), 2D commands small extents more often than not:
            // the engine runs every input through.
            if (f.Draw)
                Put(in_.Take(1) % 64);
            else if (f.Length == QxgmPacketLength::Compose && k >= 4)
                Put(in_.Take(1) | in_.Take(1) << 16); // a rectangle's corner or size, bit by bit
            else if (in_.Take(1) & 1)
                Put(in_.Take(1) | in_.Take(1) << 13);
            else
                Put(in_.Take(4));
        }
    }

    void Triangle()
    {
        const uint32_t at = static_cast<uint32_t>(w_.dwords.size()) * 4;
        triangle::CommandWriter t = triangle::Build(32, 32);
        for (D3DDDI_PATCHLOCATIONLIST p : t.patches) {
            p.PatchOffset += at;
            w_.patches.push_back(p);
        }
        w_.dwords.insert(w_.dwords.end(), t.dwords.begin(), t.dwords.end());
    }

    void Descriptors()
    {
        for (uint32_t k = 0; k < QXGM_DESCRIPTOR_WINDOWS; k++) {
            Put(triangle::CommandWriter::Header(1, 10, 120 + k));
            D3DDDI_PATCHLOCATIONLIST p = {};
            p.AllocationIndex = 2;
            p.DriverId = triangle::kPlain;
            p.AllocationOffset = 256 * k;
            p.PatchOffset = 16 + static_cast<UINT>(w_.dwords.size()) * 4;
            w_.patches.push_back(p);
            Put(0);
        }
        const uint32_t descriptors = in_.Take(1) % 8 + 1;
        Put(0x41440001u | (2 * descriptors - 1) << 1);
        D3DDDI_PATCHLOCATIONLIST p = {};
        p.AllocationIndex = 2;
        p.DriverId = triangle::kPlain;
        p.AllocationOffset = 16 * (in_.Take(1) % 128);
        p.PatchOffset = 16 + static_cast<UINT>(w_.dwords.size()) * 4;
        w_.patches.push_back(p);
        Put(0);
        for (uint32_t i = 0; i < descriptors; i++) {
            if (in_.Take(1) & 1)
                Patch(kHighBits);
            Put(in_.Take(4));
            Put(in_.Take(4));
            Put(in_.Take(4));
            Put(in_.Take(4));
        }
    }

  private:
    static constexpr UINT kHighBits = 35;

    // The first patch kind that writes an address of the form.
    static UINT KindOf(QxgmAddressForm form)
    {
        for (UINT kind = 0; kind < 256; kind++)
            if (QxgmPatchKindGivesAddress(kind, form))
                return kind;
        return triangle::kPlain;
    }

    FuzzReader &in_;
    const std::vector<QxgmAllocation> &records_;
    triangle::CommandWriter w_;
};

// Every word of an allocation a program may be bound to is an end word,
// but the triangle's own data in allocation 1.
void FillAllocations(const std::vector<QxgmAllocation> &records)
{
    uint8_t *memory = active->hw->VideoMemory();
    const uint64_t end = shader_words::End();
    for (uint32_t i = 0; i < kAllocations; i++) {
        uint8_t *at = memory + kAllocationBase + i * kAllocationStride;
        for (uint32_t b = 0; b + 8 <= records[i].size; b += 8)
            std::memcpy(at + b, &end, 8);
    }
    const triangle::Vertex v[3] = {{3.25f, 2.5f, 0xFF20C040}, {29.5f, 9.75f, 0xFF20C040}, {11.0f, 30.0f, 0xFF20C040}};
    triangle::WriteData(memory + kAllocationBase + kAllocationStride, v, 32, 32);
}

// The surfaces of the kernel's own buffers, a GDI context, and an
// allocation of no adapter.
struct Surfaces {
    std::vector<simdxgk::Allocation> made;
    std::vector<Range> taken; // what the surfaces in local memory hold
    HANDLE gdi = nullptr;
    QxgmAllocation foreign = {};
};

// The hybrid manager's peer range over contiguous system memory, with a
// pitch routine of its own: the surfaces made with hybrid-peer mode on get
// their linear copies there, which the hybrid-peer presents write.
ULONG PeerPitch(PVOID, const QxgmPeerPitchQuery *query)
{
    return query->Width;
}

void MapPeerRange()
{
    constexpr ULONG kPeerBytes = 1u << 20;
    PHYSICAL_ADDRESS highest;
    highest.QuadPart = 0xFFFFFFFF;
    void *peer = MmAllocateContiguousMemory(kPeerBytes, highest);
    if (!peer)
        return;
    const ULONG range[3] = {static_cast<ULONG>(MmGetPhysicalAddress(peer).QuadPart), 0, kPeerBytes};
    QxgmMapPeerRange(active->adapter, range, nullptr);
    active->adapter->Allocations.PeerPitchRoutine = PeerPitch;
}

Surfaces MakeSurfaces()
{
    Surfaces s;
    // A hybrid manager's peer range is for a board alone: the members of a
    // chain show each other through their peer windows instead.
    if (!active->peer) {
        MapPeerRange();
        active->adapter->Hw.HybridPeer = 1;
    }
    s.made = MakeFuzzSurfaces(active->index, {{64, 32, D3DDDIFMT_A8R8G8B8, false},
                                            {32, 64, D3DDDIFMT_X8R8G8B8, false},
                                            {33, 17, D3DDDIFMT_R5G6B5, false},
                                            {16, 16, D3DDDIFMT_A16B16G16R16F, false},
                                            {40, 24, D3DDDIFMT_A2R10G10B10, false},
                                            {48, 16, D3DDDIFMT_P8, false},
                                            {64, 48, D3DDDIFMT_A8, false},
                                            {128, 64, D3DDDIFMT_A8R8G8B8, true},
                                            {64, 128, D3DDDIFMT_R5G6B5, true},
                                            {64, 32, D3DDDIFMT_P8, true}});
    active->adapter->Hw.HybridPeer = 0;
    for (const simdxgk::Allocation &a : s.made)
        if (a.segmentId == 1 && a.address + a.info.Size <= active->checkedEnd)
            s.taken.push_back({static_cast<uint32_t>(a.address), static_cast<uint32_t>(a.address + a.info.Size)});
    simdxgk::ContextSetup setup;
    setup.flags = 2; // a GDI context
    s.gdi = simdxgk::CreateContext(active->index, active->device, setup);
    if (!s.made.empty()) {
        std::memcpy(&s.foreign, s.made[0].driverAllocation, sizeof s.foreign);
        s.foreign.adapter = nullptr;
    }
    // Surfaces in the aperture are mapped through the GART: the tables are
    // taken again as they left them.
    SnapshotTable(*active);
    if (active->peer)
        SnapshotTable(*active->peer);
    return s;
}

simdxgk::RenderAllocation Placed(const simdxgk::Allocation &a)
{
    return {a.driverAllocation, a.segmentId, a.address};
}

RECT TakeRect(FuzzReader &in)
{
    RECT r;
    r.left = static_cast<LONG>(in.Take(4));
    r.top = static_cast<LONG>(in.Take(4));
    r.right = static_cast<LONG>(in.Take(4));
    r.bottom = static_cast<LONG>(in.Take(4));
    return r;
}

void PresentAndCheck(FuzzReader &in, const Surfaces &surfaces)
{
    simdxgk::PresentCall call;
    call.context = active->context;
    DXGK_PRESENTFLAGS flags = {};
    flags.Value = in.Take(4);
    const uint32_t source = in.Take(1) % (surfaces.made.size() + 1),
                   destination = in.Take(1) % (surfaces.made.size() + 1);
    if (source < surfaces.made.size())
        call.source = Placed(surfaces.made[source]);
    if (destination < surfaces.made.size())
        call.destination = Placed(surfaces.made[destination]);
    active->adapter->Display.ModeSet.sources[0].mode.rotation = in.Take(1) % 6;
    call.color = in.Take(4);
    call.srcRect = TakeRect(in);
    call.dstRect = TakeRect(in);
    const uint32_t subCount = in.Take(1);
    for (uint32_t i = 0; subCount != 255 && i < subCount % 9; i++)
        call.subRects.push_back(TakeRect(in));
    call.dmaBufferSize = in.Take(2) & ~3u;
    call.maxPasses = 4;
    // Bit 0: the flags' flip bit stands (a flip of source 0 scans out its
    // source and waits for the next blank, or not with bit 2); bit 1:
    // hybrid-peer mode, whose presents write the peer copy first.
    const uint32_t mode = in.Take(1);
    if (!(mode & 1))
        flags.Flip = 0;
    call.flags = flags.Value;
    call.vidPnSource = 0;
    call.flipInterval = (mode >> 2) & 1;
    active->adapter->Hw.HybridPeer = (mode >> 1) & 1;
    RunAndCheck(surfaces.taken, [&] { return simdxgk::Present(active->index, call).fences; });
    active->adapter->Hw.HybridPeer = 0;
}

void RenderKmAndCheck(FuzzReader &in, Surfaces &surfaces)
{
    if (!surfaces.gdi)
        return;
    simdxgk::RenderKmCall call;
    call.context = surfaces.gdi;
    const uint32_t entries = in.Take(1) % 8;
    for (uint32_t i = 0; i < entries; i++) {
        const uint32_t pick = in.Take(1) % (surfaces.made.size() + 2);
        simdxgk::RenderAllocation a;
        if (pick < surfaces.made.size())
            a = Placed(surfaces.made[pick]);
        else if (pick == surfaces.made.size())
            a.driverAllocation = &surfaces.foreign;
        call.allocations.push_back(a);
    }
    call.dmaBufferSize = in.Take(2) & ~3u;
    call.maxPasses = 4;
    call.command.assign(in.data, in.data + in.size);
    PlaceSubRects(call.command.data(), call.command.size());
    RunAndCheck(surfaces.taken, [&] { return simdxgk::RenderKm(active->index, call).fences; });
}

void RunOnActiveBoard(const uint8_t *data, size_t size, Surfaces &surfaces)
{
    FuzzReader in{data, size};
    const uint32_t sizes = in.Take(1);
    if (sizes >> 6 == 2) {
        PresentAndCheck(in, surfaces);
        return;
    }
    if (sizes >> 6 == 3) {
        RenderKmAndCheck(in, surfaces);
        return;
    }
    std::vector<QxgmAllocation> records(kAllocations);
    simdxgk::Submission s;
    for (uint32_t i = 0; i < kAllocations; i++) {
        records[i] = {};
        records[i].size = ((sizes >> (2 * i)) % 4 + 1) * QXGM_TILE_BYTES;
        records[i].alignment = QXGM_TILE_BYTES;
        s.allocations.push_back({&records[i], 1, kAllocationBase + i * kAllocationStride});
    }
    FillAllocations(records);
    Writer w(in, records);
    while (in.size && w.Words().dwords.size() < kMaxDwords) {
        switch (in.Take(1) % 6) {
        case 0:
            w.AddressRegister();
            break;
        case 1:
            w.ReachRegister();
            break;
        case 2:
            w.Packet(false);
            break;
        case 3:
            w.Triangle();
            break;
        case 4:
            w.Descriptors();
            break;
        default:
            w.Packet(true);
            break;
        }
    }
    s.command.assign(16, 0);
    for (uint32_t word : w.Words().dwords)
        for (int b = 0; b < 4; b++)
            s.command.push_back(static_cast<uint8_t>(word >> (8 * b)));
    s.patches = w.Words().patches;
    SubmitAndCheck(s, records);
}

} // namespace

// Each input runs on both boards, the same operations over each board's
// own allocations and surfaces.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool booted = Boot();
    Check(booted);
    static std::vector<Surfaces> surfaces = [] {
        std::vector<Surfaces> made(kBoards);
        for (int i = 0; i < kBoards; i++) {
            active = &boards[i];
            made[i] = MakeSurfaces();
        }
        return made;
    }();
    for (int i = 0; i < kBoards; i++) {
        active = &boards[i];
        RunOnActiveBoard(data, size, surfaces[i]);
    }
    return 0;
}
