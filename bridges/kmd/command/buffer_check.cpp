// The walk of a user command buffer in the packet vocabulary, with its patch
// list in offset order beside it.
#include <algorithm>
#include <cstring>

#include "command/buffer_check.h"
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
    }

    // Locations that write nothing the GPU runs.
    static bool Executed(const D3DDDI_PATCHLOCATIONLIST &l, ULONG executedBytes)
    {
        return l.AllocationOffset != QXGM_NOT_PATCHED && l.PatchOffset < executedBytes;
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
        if (k == 0)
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
        const ULONG n = Dwords(*form, header);
        if (n > dwords_ - at)
            return Refuse(at, form->Name, "it runs past the end of the buffer");
        if (form->Length == QxgmPacketLength::RegisterWrite) {
            const ULONG count = (header & 2) ? ((header >> 16) & 0x1F) + 1 : ((header >> 16) & 0xFF) + 1;
            if (!QxgmUserMayWriteRegisters(header & 0x7FFC, count))
                return Refuse(at, form->Name, "it writes registers user mode may not program");
        }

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
        const QxgmAddressOperand &a = form->Address[0], &b = form->Address[1];
        if (b.Reach == QxgmOperandReach::Surface2D &&
            QxgmSurface2DElementBytes(DwordAt(command_, at + a.Dword + 1)) !=
                QxgmSurface2DElementBytes(DwordAt(command_, at + b.Dword + 1)))
            return Refuse(at, form->Name, "its surfaces have unequal element sizes");
        *dwords = n;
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
