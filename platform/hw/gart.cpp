// The GART block of the simulated adapter: GPU addresses through local
// memory and the aperture's page table.
#include "sim/gart.h"

#include <algorithm>
#include <cstring>

#include "page_copy.h"
#include "sim/bus.h"
#include "sim/command_engine.h"

namespace simhw
{

// Both callbacks registered here capture this object, so it must stay at the same address for as
// long as the engine or the register file can call them.
void Gart::Attach(Adapter &adapter)
{
    adapter_ = &adapter;
    // The command engine reaches the aperture through this table.
    if (CommandEngine *engine = CommandEngine::Of(adapter))
        engine->SetTranslator([this](uint64_t gpu, uint32_t bytes) { return ResolveAperture(gpu, bytes); });
    if (config_.format != GartFormat::C)
        return;
    // A control write moves the table at once: nothing is cached, so the next lookup uses the new
    // place. The low bits within a page are masked off, and an address below the local memory size
    // selects a table there, any other a table in system memory.
    adapter.Registers().SetWriteHook(kGartControlRegister, [this](RegisterWrite &write) {
        const uint64_t location = write.next & ~uint32_t(kGartPageSize - 1);
        if (location < adapter_->VideoMemorySize()) {
            tableInSystem_ = false;
            config_.tableOffset = static_cast<uint32_t>(location);
        } else {
            tableInSystem_ = true;
            tablePhysical_ = location;
        }
    });
}

// The memory set-up block the engine start writes: at 0xA10 on chips that
// enable it at 0xA30, else at 0xB10; 0 for a word of a block never enabled.
uint32_t Gart::EngineSetUpWord(uint32_t word) const
{
    // The block at 0xA10 is tested first and wins if both are enabled. The registers are read
    // again on each call, so a later engine start takes effect without a notice.
    const RegisterFile &r = adapter_->Registers();
    for (uint32_t block : {0xA10u, 0xB10u})
        if (r.Peek(kEngineRegisterWindow + block + 0x20) == 1)
            return r.Peek(kEngineRegisterWindow + block + 4 * word);
    return 0;
}

uint32_t Gart::TableOffset() const
{
    return FollowsEngine() ? EngineSetUpWord(3) / 2 : config_.tableOffset;
}

uint32_t Gart::Entries() const
{
    if (!FollowsEngine())
        return config_.entries;
    const uint32_t size = EngineSetUpWord(4);
    // Bit 0 marks the size word as valid; without it the table has no entries and every aperture
    // lookup fails. For example, 0x1FF001 gives 0x1FF + 2 = 513 entries.
    return size & 1 ? (size >> 12) + 2 : 0;
}

uint64_t Gart::ApertureBase() const
{
    // A configured base of 0 means the aperture starts right after local memory.
    return config_.apertureBase ? config_.apertureBase : adapter_->VideoMemorySize();
}

const uint8_t *Gart::TableEntry(uint32_t index) const
{
    if (index >= Entries())
        return nullptr;
    if (tableInSystem_)
        return sim::bus::HostFromPhysical(tablePhysical_ + uint64_t(index) * 4, 4);
    // The sum is done in 64 bits so that a large offset can't wrap past the bounds check.
    const uint64_t offset = uint64_t(TableOffset()) + uint64_t(index) * 4;
    if (offset + 4 > adapter_->VideoMemorySize())
        return nullptr;
    return adapter_->VideoMemory() + offset;
}

uint32_t Gart::Entry(uint32_t index) const
{
    const uint8_t *p = TableEntry(index);
    uint32_t value = 0;
    if (p)
        std::memcpy(&value, p, 4);
    return value;
}

// Formats A and B need a set bit (0 or 2) for a valid entry, while the default case needs bit 31
// clear. In format A, 0x00345671 is valid and gives page frame 0x34567. On false, the output is
// left unwritten.
bool Gart::Translate(uint32_t entry, uint64_t *physical) const
{
    uint64_t pfn;
    switch (config_.format) {
    case GartFormat::A:
        if (!(entry & 1))
            return false;
        pfn = (entry >> 4) & 0xFFFFF;
        break;
    case GartFormat::B:
        if (!(entry & 4))
            return false;
        pfn = (entry >> 4) & 0xFFFFF;
        break;
    default:
        if (entry & 0x80000000u)
            return false;
        pfn = entry & 0x3FFFFFFF;
        break;
    }
    *physical = pfn * kGartPageSize;
    return true;
}

uint8_t *Gart::Resolve(uint64_t gpu, uint32_t size) const
{
    if (!adapter_ || size == 0)
        return nullptr;
    const uint64_t local = adapter_->VideoMemorySize();
    const uint64_t base = ApertureBase();
    // Where the aperture starts below the end of local memory, addresses from its base up go
    // through the table. Where it starts above, the gap between them resolves to null.
    if (gpu < std::min(local, base))
        return gpu + size <= local ? adapter_->VideoMemory() + gpu : nullptr;
    if (gpu < base)
        return nullptr;
    const uint64_t page = (gpu - base) / kGartPageSize, within = (gpu - base) % kGartPageSize;
    // A range may not cross a page, since neighbouring entries can point to unrelated physical
    // pages.
    if (page >= Entries() || within + size > kGartPageSize)
        return nullptr;
    uint64_t physical;
    if (!Translate(Entry(static_cast<uint32_t>(page)), &physical))
        return nullptr;
    return sim::bus::HostFromPhysical(physical + within, size);
}

// Unlike Resolve, this gives null for a local memory address, so the engine's translator answers
// for the aperture alone.
uint8_t *Gart::ResolveAperture(uint64_t gpu, uint32_t size) const
{
    const uint64_t base = ApertureBase();
    if (!adapter_ || gpu < base || gpu - base >= uint64_t(Entries()) * kGartPageSize)
        return nullptr;
    return Resolve(gpu, size);
}

bool Gart::Read(uint64_t gpu, void *data, uint32_t size) const
{
    return detail::ReadByPages(gpu, data, size, [this](uint64_t g, uint32_t n) { return Resolve(g, n); });
}

bool Gart::Write(uint64_t gpu, const void *data, uint32_t size) const
{
    return detail::WriteByPages(gpu, data, size, [this](uint64_t g, uint32_t n) { return Resolve(g, n); });
}

Gart &InstallGart(Adapter &adapter, const GartConfig &config)
{
    return static_cast<Gart &>(adapter.AddBlock(std::make_unique<Gart>(config)));
}

} // namespace simhw
