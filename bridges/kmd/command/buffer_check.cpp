// The walk of a user command buffer in the packet vocabulary, with its patch
// list in offset order beside it.
#include <algorithm>
#include <cstring>

#include "command/buffer_check.h"
#include "command/check_2d.h"
#include "command/packets.h"
#include "command/render.h"
#include "core/adapter.h"
#include "memory/allocation.h"
#include "services/services.h"

namespace
{

// Sync-token ids 12 to 15 order the kernel's own sequences.
constexpr ULONG kFirstKernelSyncId = 12, kLastKernelSyncId = 15;
constexpr ULONG kFrameRecordDword = QXGM_FRAME_RECORD_BYTE / 4,
                kFrameRecordDwords = QXGM_FRAME_RECORD_BYTES / 4;

// The 2D engine's surfaces: 16 KB tiles of 64 rows of 256 bytes.
constexpr ULONG kTileRowBytes = 256, kTileRows = 64;
constexpr ULONG kSurfaceTiled = 0x01000000;

// Element bytes of the 2D engine's surface formats.
struct SurfaceFormat {
    UCHAR Code, Bytes;
};
constexpr SurfaceFormat kSurfaceFormats[] = {{80, 4}, {81, 4}, {82, 2}, {88, 4}};

ULONG DwordAt(const UCHAR *command, ULONG index)
{
    ULONG value;
    std::memcpy(&value, command + index * 4, sizeof(value));
    return value;
}

class Walk
{
  public:
    // 'order' lists the executed locations in offset order; null when the
    // list itself is in that order (the others are passed over).
    Walk(const QxgmAdapter *adapter, UCHAR *command, ULONG length, const D3DDDI_PATCHLOCATIONLIST *locations,
         ULONG count, const ULONG *order, const DXGK_ALLOCATIONLIST *allocations, BOOLEAN frameRecord)
        : adapter_(adapter), command_(command), dwords_(length / 4), locations_(locations), order_(order),
          count_(count), allocations_(allocations), frameRecord_(frameRecord)
    {
        // Every submission writes every address register's empty value
        // before the buffer runs (the block lives in the state-block page or
        // a local fence page, built before the first submission): the walk
        // starts from there.
        if (adapter->Engine.StateBlockPage.Cpu ||
            (QxgmFencePageInLocalMemory(adapter->Hw) && adapter->Submission.FencePage))
            for (auto &role : slots_)
                for (Slot &s : role)
                    s.State = kValue;
    }

    // Locations that write nothing the GPU runs.
    static bool Executed(const D3DDDI_PATCHLOCATIONLIST &l, ULONG executedBytes)
    {
        return l.AllocationOffset != kCilNeverPatched && l.PatchOffset < executedBytes;
    }

    NTSTATUS Run()
    {
        for (ULONG at = 0; at < dwords_;) {
            ULONG dwords = 0;
            const bool ok =
                frameRecord_ && at == kFrameRecordDword ? FrameRecord(at, &dwords) : Packet(at, &dwords);
            if (!ok)
                return STATUS_INVALID_PARAMETER;
            at += dwords;
        }
        return STATUS_SUCCESS;
    }

  private:
    bool Refuse(ULONG at, PCSTR name, PCSTR why)
    {
        QxgmDebugPrint(DPFLTR_WARNING_LEVEL, "Render: %s 0x%08lX at byte %lu refused: %s\n", name,
                       static_cast<unsigned long>(DwordAt(command_, at)), static_cast<unsigned long>(at * 4),
                       why);
        return false;
    }

    // The packet's length in dwords from its header.
    static ULONG Dwords(const QxgmUserPacketForm &form, ULONG header)
    {
        switch (form.Length) {
        case QxgmPacketLength::Skip:
            return (header & 0x3FFFFF) + 1;
        case QxgmPacketLength::RegisterWrite: {
            const ULONG count = (header & 2) ? ((header >> 16) & 0x1F) + 1 : ((header >> 16) & 0xFF) + 1;
            return 1 + count * ((header & 1) ? 2 : 1);
        }
        case QxgmPacketLength::Inline:
            return 2 + (header & 0x3FF) + 1;
        default:
            return form.Dwords;
        }
    }

    // Bytes the address operand reaches from its address.
    ULONGLONG Reach(ULONG at, const QxgmUserPacketForm &form, const QxgmAddressOperand &operand) const
    {
        const ULONG header = DwordAt(command_, at);
        switch (operand.Reach) {
        case QxgmOperandReach::Bytes8:
            return 8;
        case QxgmOperandReach::Bytes16:
            return 16;
        case QxgmOperandReach::CopyBytes:
            return (header >> 4) & 0x3FFFFF;
        case QxgmOperandReach::InlineData:
            return ((header & 0x3FF) + 1) * 4ull;
        case QxgmOperandReach::Surface2D:
            return QxgmSurface2DReach(DwordAt(command_, at + operand.Dword + 1),
                                      DwordAt(command_, at + operand.Position),
                                      DwordAt(command_, at + form.SizeWord), nullptr);
        default:
            return 0;
        }
    }

    // Is operand k of the packet at 'at' one whose value a patch may not
    // change (the header, a 2D operation's extent words)?
    static bool Protected(const QxgmUserPacketForm &form, ULONG k)
    {
        if (k == 0 || form.Bases2D)
            return true;
        if (form.SizeWord && k == form.SizeWord)
            return true;
        for (const QxgmAddressOperand &operand : form.Address)
            if (operand.Reach == QxgmOperandReach::Surface2D &&
                (k == operand.Dword + 1u || k == operand.Position))
                return true;
        return false;
    }

    // Checks one patch location on an address operand.
    bool AddressPatch(ULONG at, const QxgmUserPacketForm &form, const QxgmAddressOperand &operand,
                      const D3DDDI_PATCHLOCATIONLIST &location)
    {
        if (!QxgmPatchKindIsPlainAddress(location.DriverId))
            return Refuse(at, form.Name, "its address is patched by a kind that is no plain address");
        const auto *record = static_cast<const QxgmAllocation *>(
            allocations_[location.AllocationIndex].hDeviceSpecificAllocation);
        if (!record)
            return Refuse(at, form.Name, "its address names an allocation of unknown size");
        PCSTR why = nullptr;
        if (operand.Reach == QxgmOperandReach::Surface2D)
            QxgmSurface2DReach(DwordAt(command_, at + operand.Dword + 1),
                               DwordAt(command_, at + operand.Position),
                               DwordAt(command_, at + form.SizeWord), &why);
        if (why)
            return Refuse(at, form.Name, why);
        const ULONGLONG end = (ULONGLONG)location.AllocationOffset + Reach(at, form, operand);
        if (end > record->size)
            return Refuse(at, form.Name, "it reaches past the end of its allocation");
        return true;
    }

    // The video frame record: data, whose only patch is the surface address.
    bool FrameRecord(ULONG at, ULONG *dwords)
    {
        const ULONG endByte = (at + kFrameRecordDwords) * 4;
        if (endByte > dwords_ * 4)
            return Refuse(at, "video frame record", "it runs past the end of the buffer");
        for (const D3DDDI_PATCHLOCATIONLIST *next; (next = Next()) && next->PatchOffset < endByte; next_++) {
            const D3DDDI_PATCHLOCATIONLIST &location = *next;
            if (location.PatchOffset != at * 4)
                return Refuse(at, "video frame record",
                              "a patch location inside it is not its surface address");
            if (!QxgmPatchKindIsVideoAddress(location.DriverId) &&
                !QxgmPatchKindIsPlainAddress(location.DriverId))
                return Refuse(at, "video frame record",
                              "its surface address is patched by a kind of no address");
            const auto *record = static_cast<const QxgmAllocation *>(
                allocations_[location.AllocationIndex].hDeviceSpecificAllocation);
            if (!record || location.AllocationOffset >= record->size)
                return Refuse(at, "video frame record", "its surface address lies outside its allocation");
        }
        *dwords = kFrameRecordDwords;
        return true;
    }

    bool Packet(ULONG at, ULONG *dwords)
    {
        const ULONG header = DwordAt(command_, at);
        const QxgmUserPacketForm *form = QxgmFindUserPacketForm(header);
        if (!form)
            return Refuse(at, "packet", "it is no packet of the engine's vocabulary");
        if (form->Refusal)
            return Refuse(at, form->Name, form->Refusal);
        if (form->RegisterRingOnly && !QxgmRingThroughRegisters(adapter_->Hw))
            return Refuse(at, form->Name, "this engine has no sync tokens");
        if (form->SyncIdShift) {
            const ULONG id = (header >> form->SyncIdShift) & 0x1F;
            if (id >= kFirstKernelSyncId && id <= kLastKernelSyncId)
                return Refuse(at, form->Name, "its id orders the kernel's sequences");
        }
        ULONG n = Dwords(*form, header);
        if (form->Length == QxgmPacketLength::HostData &&
            (n > dwords_ - at || !QxgmHostDataDwords(DwordAt(command_, at + 3), &n)))
            return Refuse(at, form->Name, "its data count word is missing or malformed");
        if (n > dwords_ - at)
            return Refuse(at, form->Name, "it runs past the end of the buffer");
        const bool registers = form->Length == QxgmPacketLength::RegisterWrite;
        if (registers) {
            const ULONG count = (header & 2) ? ((header >> 16) & 0x1F) + 1 : ((header >> 16) & 0xFF) + 1;
            if (!QxgmUserMayWriteRegisters(adapter_->Hw.ChipFamily, header & 0x7FFC, count))
                return Refuse(at, form->Name, "it writes registers user mode may not program");
            ULONG slot;
            for (ULONG r = 0; (header & 1) && r < count; r++)
                if (QxgmFindAddressRegister((header & 0x7FFC) + 4 * r, &slot))
                    return Refuse(at, form->Name, "it writes an address register with a mask");
        }
        std::memset(patched_, 0, sizeof patched_);

        // The patch locations inside this packet, in offset order.
        bool supplied[2] = {false, false};
        const ULONG endByte = (at + n) * 4;
        for (const D3DDDI_PATCHLOCATIONLIST *next; (next = Next()) && next->PatchOffset < endByte; next_++) {
            const D3DDDI_PATCHLOCATIONLIST &location = *next;
            if (location.PatchOffset & 3)
                return Refuse(at, form->Name, "a patch location inside it is not on a dword");
            const ULONG k = location.PatchOffset / 4 - at;
            if (form->Length == QxgmPacketLength::Skip && k != 0)
                continue; // never executed
            if (Protected(*form, k))
                return Refuse(at, form->Name, "a patch location would rewrite its header or extent");
            if (registers && !AddressRegisterPatch(at, *form, k, location))
                return false;
            for (ULONG a = 0; a < 2; a++) {
                const QxgmAddressOperand &operand = form->Address[a];
                if (operand.Reach == QxgmOperandReach::None || operand.Dword != k)
                    continue;
                if (!AddressPatch(at, *form, operand, location))
                    return false;
                // Only the patch gives it a value: what user mode wrote there
                // never reaches the engine.
                std::memset(command_ + location.PatchOffset, 0, 4);
                supplied[a] = true;
            }
        }
        for (ULONG a = 0; a < 2; a++)
            if (form->Address[a].Reach != QxgmOperandReach::None && !supplied[a])
                return Refuse(at, form->Name, "its address is not patched from the allocation list");
        if (registers && !TrackRegisters(at, *form, header, n))
            return false;
        if (form->Draw && !Draw(at, *form))
            return false;
        if (form->Bases2D) {
            const ULONG operands[3] = {DwordAt(command_, at + 1), DwordAt(command_, at + 2),
                                       DwordAt(command_, at + 3)};
            if (PCSTR why = track2d_.Check(*form, operands, allocations_))
                return Refuse(at, form->Name, why);
        }
        const QxgmAddressOperand &a = form->Address[0], &b = form->Address[1];
        if (b.Reach == QxgmOperandReach::Surface2D &&
            QxgmSurface2DElementBytes(DwordAt(command_, at + a.Dword + 1)) !=
                QxgmSurface2DElementBytes(DwordAt(command_, at + b.Dword + 1)))
            return Refuse(at, form->Name, "its surfaces have unequal element sizes");
        *dwords = n;
        return true;
    }

    // ---- The 3D engine's address registers ------------------------------
    //
    // Like the relocation checkers of the Linux DRM drivers, the walk keeps
    // each address register's allocation and offset and the registers the
    // reach depends on, and checks at each draw every range the engine can
    // read or write. Every address register starts empty (the submission's
    // clearing block); without that block a register this buffer did not
    // write holds what an earlier submission left, and a draw that depends
    // on one is refused. The registers the reach depends on are not cleared:
    // a draw whose reach an earlier submission set is refused.
    enum : UCHAR { kUnknown, kValue, kPatched };
    struct Slot {
        UCHAR State = kUnknown;
        ULONG Allocation = 0, Offset = 0, Value = 0;
    };
    static constexpr ULONG kSlots = 32, kRoles = 9;
    // Registers the reach of a draw depends on.
    enum : ULONG {
        kExtent,
        kPitch0,
        kControl0 = kPitch0 + 4,
        kTiling0 = kControl0 + 4,
        kDepthTiles = kTiling0 + 4,
        kDepthEncoding,
        kTracked
    };
    struct Tracked {
        bool Known = false;
        ULONG Value = 0;
    };

    static LONG TrackedIndex(ULONG address)
    {
        auto reg = [](ULONG block, ULONG index) { return block << 10 | index << 2; };
        if (address == reg(3, 188))
            return kExtent;
        for (ULONG t = 0; t < 4; t++) {
            if (address == reg(22, 39 + t))
                return LONG(kPitch0 + t);
            if (address == reg(22, 105 + t))
                return LONG(kControl0 + t);
            if (address == reg(22, 113 + t))
                return LONG(kTiling0 + t);
        }
        if (address == reg(7, 10))
            return kDepthTiles;
        if (address == reg(7, 6))
            return kDepthEncoding;
        return -1;
    }

    // The register a value dword of a register write names (or false for a mask word).
    static bool RegisterOf(ULONG header, ULONG k, ULONG *address)
    {
        const ULONG first = header & 0x7FFC;
        if (!(header & 1)) {
            *address = first + 4 * (k - 1);
            return true;
        }
        *address = first + 4 * ((k - 1) / 2);
        return (k - 1) % 2 == 0;
    }

    bool AddressRegisterPatch(ULONG at, const QxgmUserPacketForm &form, ULONG k,
                              const D3DDDI_PATCHLOCATIONLIST &location)
    {
        ULONG address, slot;
        if (!RegisterOf(DwordAt(command_, at), k, &address))
            return true;
        const QxgmAddressRegister *row = QxgmFindAddressRegister(address, &slot);
        if (!row)
            return true;
        if (!QxgmPatchKindGivesAddress(location.DriverId, row->Form))
            return Refuse(at, form.Name, "an address register of it is patched by a kind of another form");
        const auto *record = static_cast<const QxgmAllocation *>(
            allocations_[location.AllocationIndex].hDeviceSpecificAllocation);
        if (!record || location.AllocationOffset >= record->size)
            return Refuse(at, form.Name, "an address register of it lies outside its allocation");
        track2d_.Patched(address, location.AllocationIndex, location.AllocationOffset);
        if (row->Role != QxgmAddressRole::Other) {
            Slot &s = slots_[static_cast<ULONG>(row->Role)][slot % kSlots];
            s.State = kPatched;
            s.Allocation = location.AllocationIndex;
            s.Offset = location.AllocationOffset;
        }
        patched_[k / 32] |= 1u << (k % 32);
        return true;
    }

    // The bits of an address register's value that hold the address.
    static ULONG AddressField(QxgmAddressForm form)
    {
        switch (form) {
        case QxgmAddressForm::Aligned64:
            return ~0x3Fu;
        case QxgmAddressForm::Shift14:
            return 0x3FFFF;
        case QxgmAddressForm::Shift5:
            return 0x07FFFFFF;
        default:
            return 0xFFFFFFFF;
        }
    }

    // After a register write's patches: unpatched address registers keep
    // their value (which may only say "no surface": for the registers a draw
    // does not check in pairs, an address field of 0), and the reach
    // registers their new value.
    bool TrackRegisters(ULONG at, const QxgmUserPacketForm &form, ULONG header, ULONG n)
    {
        for (ULONG k = 1; k < n; k++) {
            ULONG address, slot;
            if (!RegisterOf(header, k, &address))
                continue;
            const ULONG value = DwordAt(command_, at + k);
            track2d_.Written(address, value, (header & 1) ? DwordAt(command_, at + k + 1) : 0xFFFFFFFFu,
                             (patched_[k / 32] >> (k % 32)) & 1);
            if (const QxgmAddressRegister *row = QxgmFindAddressRegister(address, &slot)) {
                const bool patched = (patched_[k / 32] >> (k % 32)) & 1;
                if (!patched && row->Role == QxgmAddressRole::Other && (value & AddressField(row->Form)))
                    return Refuse(at, form.Name, "it writes an address register an address no patch gave");
                if (!patched && row->Role != QxgmAddressRole::Other) {
                    Slot &s = slots_[static_cast<ULONG>(row->Role)][slot % kSlots];
                    s.State = kValue;
                    s.Value = value;
                }
                continue;
            }
            const LONG t = TrackedIndex(address);
            if (t < 0)
                continue;
            Tracked &r = tracked_[t];
            if (header & 1) {
                const ULONG mask = DwordAt(command_, at + k + 1);
                r.Value = (r.Value & ~mask) | (value & mask);
                r.Known = r.Known || mask == 0xFFFFFFFFu;
            } else {
                r.Value = value;
                r.Known = true;
            }
        }
        return true;
    }

    const Slot &SlotOf(QxgmAddressRole role, ULONG slot) const
    {
        return slots_[static_cast<ULONG>(role)][slot];
    }

    ULONGLONG SizeOf(const Slot &s) const
    {
        const auto *record =
            static_cast<const QxgmAllocation *>(allocations_[s.Allocation].hDeviceSpecificAllocation);
        return record ? record->size : 0;
    }

    // A base and last-byte pair: no surface, or a range inside one allocation.
    bool RangeOk(const Slot &base, const Slot &last) const
    {
        if (base.State == kValue && base.Value == 0)
            return true;
        if (base.State == kValue && last.State == kValue && last.Value < base.Value)
            return true;
        return base.State == kPatched && last.State == kPatched && base.Allocation == last.Allocation &&
               base.Offset <= last.Offset && last.Offset < SizeOf(last);
    }

    // A single address reaching 'bytes' from it; 'field' masks its address field.
    bool ReachOk(const Slot &s, ULONGLONG bytes, ULONG field) const
    {
        if (s.State == kValue)
            return (s.Value & field) == 0;
        return s.State == kPatched && s.Offset + bytes <= SizeOf(s);
    }

    bool Draw(ULONG at, const QxgmUserPacketForm &form)
    {
        using Role = QxgmAddressRole;
        const ULONG header = DwordAt(command_, at);
        // Without this buffer's own values a range is an earlier submission's.
        for (ULONG role = 1; role < kRoles; role++)
            for (ULONG s = 0; s < kSlots; s++) {
                const Role r = static_cast<Role>(role);
                const bool read = r == Role::StreamBase || r == Role::Code || r == Role::ConstantPage ||
                                  r == Role::Target || r == Role::Depth ||
                                  (r == Role::IndexBase && ((header >> 2) & 7) >= 5);
                const ULONG used = r == Role::Code                            ? 2
                                   : r == Role::Target                        ? 4
                                   : r == Role::Depth || r == Role::IndexBase ? 1
                                                                              : kSlots;
                if (read && s < used && slots_[role][s].State == kUnknown)
                    return Refuse(at, form.Name, "it reads an address set only by an earlier submission");
            }
        for (ULONG s = 0; s < kSlots; s++)
            if (!RangeOk(SlotOf(Role::StreamBase, s), SlotOf(Role::StreamLast, s)))
                return Refuse(at, form.Name, "a vertex stream it reads is not inside its allocation");
        const ULONG format = (header >> 2) & 7;
        if ((format == 5 || format == 6) && !RangeOk(SlotOf(Role::IndexBase, 0), SlotOf(Role::IndexLast, 0)))
            return Refuse(at, form.Name, "its index range is not inside its allocation");
        for (ULONG stage = 0; stage < 2; stage++)
            if (!ReachOk(SlotOf(Role::Code, stage), 8, 0xFFFFFFFFu))
                return Refuse(at, form.Name, "a program it runs is not inside its allocation");
        for (ULONG p = 0; p < kSlots; p++)
            if (!ReachOk(SlotOf(Role::ConstantPage, p), 256, 0xFFFFFFFFu))
                return Refuse(at, form.Name, "a constant page it reads is not inside its allocation");
        const Tracked &extent = tracked_[kExtent];
        const ULONGLONG width = (extent.Value & 0xFFFF) + 1ull, height = (extent.Value >> 16) + 1ull;
        for (ULONG t = 0; t < 4; t++) {
            const Slot &target = SlotOf(Role::Target, t);
            if (target.State == kValue && (target.Value & ~0x3Fu) == 0)
                continue; // no surface
            const Tracked &control = tracked_[kControl0 + t];
            if (target.State == kPatched && control.Known && !(control.Value & 1))
                continue; // not written
            if (target.State != kPatched || !control.Known || !tracked_[kPitch0 + t].Known ||
                !tracked_[kTiling0 + t].Known || !extent.Known)
                return Refuse(at, form.Name,
                              "a target it writes has a range set only by an earlier submission");
            const ULONG code = (control.Value >> 1) & 0xFF;
            const ULONGLONG bytes = code == 80 ? 4 : code == 82 ? 2 : 0;
            const ULONGLONG size = tracked_[kPitch0 + t].Value & 0x1FFF;
            const bool tiled = !(tracked_[kTiling0 + t].Value & (1u << 29));
            ULONGLONG reach;
            if (tiled) {
                const ULONGLONG pitch = (size * bytes + kTileRowBytes - 1) / kTileRowBytes * kTileRowBytes;
                reach = (height + kTileRows - 1) / kTileRows * (pitch / kTileRowBytes) * QXGM_TILE_BYTES;
            } else {
                reach = (height - 1) * size * 64 + width * bytes;
            }
            if (bytes == 0 || (target.Offset & 0x3F) || !ReachOk(target, reach, ~0x3Fu))
                return Refuse(at, form.Name, "a target it writes reaches past its allocation");
        }
        const Slot &depth = SlotOf(Role::Depth, 0);
        if (!(depth.State == kValue && (depth.Value & 0x3FFFF) == 0)) {
            const Tracked &tiles = tracked_[kDepthTiles];
            if (depth.State != kPatched || !tiles.Known || !extent.Known || !tracked_[kDepthEncoding].Known)
                return Refuse(at, form.Name,
                              "its depth surface has a range set only by an earlier submission");
            const ULONGLONG reach =
                (height + kTileRows - 1) / kTileRows * ((tiles.Value >> 1) & 0x7F) * QXGM_TILE_BYTES;
            if ((depth.Offset % QXGM_TILE_BYTES) || !ReachOk(depth, reach, 0x3FFFF))
                return Refuse(at, form.Name, "its depth surface reaches past its allocation");
        }
        return true;
    }

    // The next executed location in offset order, or null.
    const D3DDDI_PATCHLOCATIONLIST *Next()
    {
        if (order_)
            return next_ < count_ ? &locations_[order_[next_]] : nullptr;
        for (; next_ < count_; next_++)
            if (Executed(locations_[next_], dwords_ * 4))
                return &locations_[next_];
        return nullptr;
    }

    const QxgmAdapter *adapter_;
    UCHAR *command_;
    ULONG dwords_;
    const D3DDDI_PATCHLOCATIONLIST *locations_;
    const ULONG *order_;
    ULONG count_; // entries of order_, or of the whole list
    const DXGK_ALLOCATIONLIST *allocations_;
    BOOLEAN frameRecord_;
    ULONG next_ = 0;
    Slot slots_[kRoles][kSlots];
    Tracked tracked_[kTracked];
    QxgmSurface2DTrack track2d_;
    // The dwords of the current register write that a patch supplied (a
    // register write has at most 1 + 256 x 2 dwords).
    ULONG patched_[17] = {};
};

} // namespace

ULONG QxgmSurface2DElementBytes(ULONG surfaceWord)
{
    const ULONG format = (surfaceWord >> 16) & 0xFF;
    for (const SurfaceFormat &f : kSurfaceFormats)
        if (f.Code == format)
            return f.Bytes;
    return 0;
}

ULONGLONG QxgmSurface2DReach(ULONG surfaceWord, ULONG position, ULONG size, PCSTR *why)
{
    PCSTR refusal = nullptr;
    const ULONG bytes = QxgmSurface2DElementBytes(surfaceWord);
    const ULONG pitch = surfaceWord & 0xFFFF;
    const bool tiled = surfaceWord & kSurfaceTiled;
    const ULONGLONG x = position & 0x1FFF, y = (position >> 13) & 0x1FFF;
    const ULONGLONG columns = size & 0x1FFF, rows = (size >> 13) & 0x1FFF;
    if (bytes == 0)
        refusal = "its surface has a format the 2D engine does not have";
    else if (pitch == 0)
        refusal = "its surface has no pitch";
    else if (tiled && pitch % kTileRowBytes)
        refusal = "its tiled surface has a pitch of no whole tiles";
    else if (tiled && (x + columns) * bytes > pitch)
        refusal = "its columns pass the pitch of its tiled surface";
    if (why)
        *why = refusal;
    if (refusal || columns == 0 || rows == 0)
        return 0;
    const ULONGLONG right = x + columns - 1, bottom = y + rows - 1;
    if (tiled) {
        // The tile of the bottom right element, whose bytes lie anywhere in it.
        const ULONGLONG tile = bottom / kTileRows * (pitch / kTileRowBytes) + right * bytes / kTileRowBytes;
        return (tile + 1) * QXGM_TILE_BYTES;
    }
    return bottom * pitch + (right + 1) * bytes;
}

NTSTATUS QxgmCheckCommandBuffer(const QxgmAdapter *adapter, UCHAR *command, ULONG length,
                                const D3DDDI_PATCHLOCATIONLIST *locations, ULONG locationCount,
                                const DXGK_ALLOCATIONLIST *allocations, BOOLEAN frameRecord)
{
    const ULONG executedBytes = length / 4 * 4;
    ULONG executed = 0, last = 0;
    bool sorted = true;
    for (ULONG i = 0; i < locationCount; i++) {
        const D3DDDI_PATCHLOCATIONLIST &l = locations[i];
        if (!Walk::Executed(l, executedBytes))
            continue;
        sorted = sorted && (executed == 0 || l.PatchOffset >= last);
        last = l.PatchOffset;
        executed++;
    }
    if (sorted)
        return Walk(adapter, command, length, locations, locationCount, nullptr, allocations, frameRecord)
            .Run();

    // User mode gave the list out of order: sort an index of it once.
    auto *order = static_cast<ULONG *>(QxgmAllocatePool(0, executed * sizeof(ULONG), QXGM_POOL_TAG));
    if (!order)
        return STATUS_NO_MEMORY;
    ULONG k = 0;
    for (ULONG i = 0; i < locationCount; i++)
        if (Walk::Executed(locations[i], executedBytes))
            order[k++] = i;
    std::sort(order, order + executed,
              [locations](ULONG a, ULONG b) { return locations[a].PatchOffset < locations[b].PatchOffset; });
    const NTSTATUS status =
        Walk(adapter, command, length, locations, executed, order, allocations, frameRecord).Run();
    QxgmFreePool(order);
    return status;
}
