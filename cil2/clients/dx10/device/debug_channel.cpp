// The debug channel of the blend factor (device/debug_channel.h).
#include "device/debug_channel.h"

#include <cmath>
#include <cstring>

#include "mm/mm.h"
#include "os/os.h"
#include "windows.h"

namespace
{

constexpr uint32_t kDumpBytes = 40960, kDumpKind = 89;
constexpr uint32_t kNameBytes = 64;
constexpr uint32_t kTriggerDwords = 40;

// The difference taken in double precision, then rounded to single.
bool DebugNear(float value, float constant)
{
    const float difference = static_cast<float>(double(value) - double(constant));
    return std::fabs(difference) < kDebugSignatureTolerance;
}

// Component 1 truncated toward zero, as the integer it must equal; values
// with no integer of that range never match.
bool DebugIntegerMatches(float value)
{
    if (!(value > -2147483648.0f && value < 2147483648.0f))
        return false;
    return static_cast<int32_t>(value) == kDebugSignatureInteger;
}

struct DebugRecord {
    uint32_t version;
    char name[kNameBytes];
    uint32_t a, b, c, d, e, f, g, h;
};
static_assert(sizeof(DebugRecord) == kDebugRecordBytes);

// The record at component 0's address, copied after a probe of its span;
// false when it cannot be read whole or its name does not end inside it.
bool ReadRecord(const float *factor, DebugRecord *out)
{
    if constexpr (sizeof(void *) != 4) {
        return false; // a float's bits hold no pointer here
    } else {
        uint32_t address = 0;
        std::memcpy(&address, &factor[0], 4);
        const void *record = reinterpret_cast<const void *>(uintptr_t(address));
        if (IsBadReadPtr(record, kDebugRecordBytes))
            return false;
        std::memcpy(out, record, kDebugRecordBytes);
        return std::memchr(out->name, 0, kNameBytes) != nullptr;
    }
}

HRESULT Analyser(HardwareDevice10 *hw, const DebugRecord &r)
{
    const HRESULT status = BeginCommands(hw, 4);
    if (FAILED(status))
        return status;
    uint32_t *at = hw->cmdCursor;
    at[0] = 0x48000000u | (r.version > 4 ? 0x01000000u : 0u) | (r.b & 0xF) << 20 | (r.c > 255 ? 1u << 15 : 0u) |
            (r.a & 0x1F) << 10 | (r.c & 0xFF) << 2;
    at[1] = r.version > 4 ? r.d : 0;
    at[2] = at[3] = 0;
    hw->cmdCursor += 4;
    return EndCommands(hw);
}

HRESULT Trigger(HardwareDevice10 *hw, const DebugRecord &r)
{
    const HRESULT status = BeginCommands(hw, kTriggerDwords);
    if (FAILED(status))
        return status;
    uint32_t word = 0x54000000u | (r.a > 2 ? 1u << 22 : 0u) | (r.a & 1) << 21 | (r.b & 0x1F) << 16 |
                    (r.c & 0x1F) << 10 | (r.d & 0xFF);
    uint32_t extra[3] = {};
    uint32_t count = 0;
    if (r.version > 5) {
        word = (word | 1u << 24) & ~(1u << 25);
        extra[0] = r.e;
        count = 1;
    }
    if (r.version > 6) {
        word = (word | 1u << 25) & ~(1u << 24);
        extra[1] = r.f;
        count = 2;
    }
    if (r.version > 7) {
        word |= 3u << 24;
        extra[2] = r.g;
        count = 3;
    }
    const bool synchronised = (word & 0x20) && ((word >> 10) & 0x1F) == 7;
    if (synchronised) {
        engEmitSyncPoint(hw->cil, &hw->cmdCursor);
        *hw->cmdCursor++ = 0x54001808;
        *hw->cmdCursor++ = 0x54001C03;
    }
    *hw->cmdCursor++ = word;
    for (uint32_t i = 0; i < count; i++)
        *hw->cmdCursor++ = extra[i];
    if (synchronised)
        *hw->cmdCursor++ = 0x54001C04;
    return EndCommands(hw);
}

// A dump word whose bits spell another packet of its family is that
// packet to the command stream: the bytes that packet reaches at its
// address (0: none, the word is the dump's own), or kKernelOnlyForm for a
// packet only the kernel may write.
constexpr uint32_t kKernelOnlyForm = 0xFFFFFFFF;
uint32_t OtherFormReach(uint32_t word)
{
    if (word == 0x4D010000 || word == 0x4D837404) // state save and restore addresses
        return kKernelOnlyForm;
    if (word == 0x4D012800) // the counter write
        return 8;
    if ((word & 0xFFFF801F) == 0x4D000000 || (word & 0xFFFF83FA) == 0x4D140000) // counter samples
        return 8;
    if (word == 0x4D010190 || word == 0x4D010004 || (word >= 0x4D012D44 && word <= 0x4D012D50 && !(word & 3)))
        return 4; // register stores
    return 0;
}

HRESULT Dump(HardwareDevice10 *hw, const DebugRecord &r)
{
    if (!hw->debugDump) {
        void *block = nullptr;
        if (osAllocMem(sizeof(CilAllocRecord), kTagGeneral, &block) != kOsOk || !block)
            return E_OUTOFMEMORY;
        std::memset(block, 0, sizeof(CilAllocRecord));
        auto *record = static_cast<CilAllocRecord *>(block);
        __CilAllocRequest request = {};
        request.size = kDumpBytes;
        request.placement = 2;
        request.allocKind = kDumpKind;
        request.target = record;
        const HRESULT made = cilCreateAllocation(&request, hw->cil);
        if (FAILED(made) || !record->handle) {
            osFreeMem(block);
            return FAILED(made) ? made : E_OUTOFMEMORY;
        }
        hw->debugDump = record;
    }
    const CilAllocRecord &dump = *hw->debugDump;
    const uint32_t word = 0x4D000000u | ((r.a ? r.a - 1 : 0) & 0x3F) << 18 | ((r.c - 2 * r.b) & 3) << 16 |
                          (r.d & 1) << 15 | (r.e & 0x1F) << 10 | (r.f & 0xFF) << 2 |
                          (r.version > 8 && r.h ? 2u : 0u);
    // The dump offset; one whose 4 bytes pass the allocation's end names
    // no address at all.
    const uint64_t offset = 4ull * ((r.g >> 8) + 256ull * (r.g % 40));
    const bool addressed = !(word & (1u << 17)) && r.g % 40 != 0 && offset + 4 <= kDumpBytes;
    // A word the stream reads as another packet is written only when its
    // address gives that packet's reach inside the dump allocation: the
    // kernel refuses the whole buffer otherwise.
    const uint32_t reach = OtherFormReach(word);
    if (reach == kKernelOnlyForm || (reach && (!addressed || offset + reach > kDumpBytes)))
        return E_INVALIDARG;
    const HRESULT status = BeginCommands(hw, 4);
    if (FAILED(status))
        return status;
    uint32_t *at = hw->cmdCursor;
    at[0] = word;
    at[1] = at[2] = at[3] = 0;
    if (addressed) {
        at[1] = dump.gpuAddress + uint32_t(offset);
        AddAllocationListEntry(kDumpKind, &hw->device->cm, at, reinterpret_cast<__SvcAllocation *>(uintptr_t(dump.handle)),
                               0, 1, uint32_t(offset), 1);
    }
    hw->cmdCursor += 4;
    return EndCommands(hw);
}

} // namespace

bool IsDebugBlendFactor(HardwareDevice10 *, const float *factor)
{
    return factor && DebugNear(factor[2], kDebugSignatureFirst) &&
           DebugNear(factor[3], kDebugSignatureSecond);
}

HRESULT RunDebugCommand(HardwareDevice10 *hw, const float *factor)
{
    if (!hw || !factor || !DebugIntegerMatches(factor[1]))
        return S_OK;
    DebugRecord r;
    if (!ReadRecord(factor, &r))
        return S_OK;
    if (std::strcmp(r.name, "RDE_ILA") == 0)
        return Analyser(hw, r);
    if (std::strcmp(r.name, "TRIG") == 0)
        return Trigger(hw, r);
    if (std::strcmp(r.name, "DUMP") == 0)
        return Dump(hw, r);
    return S_OK;
}

void DestroyDebugDump(HardwareDevice10 *hw)
{
    if (!hw->debugDump)
        return;
    if (hw->debugDump->handle)
        cilDestroyAllocation(hw->debugDump, hw->cil);
    osFreeMem(hw->debugDump);
    hw->debugDump = nullptr;
}
