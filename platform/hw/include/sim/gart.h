#pragma once
// The GPU's view of memory on the simulated adapter: local video memory
// from GPU address 0, then the aperture, translated page by page through
// the GART table that the driver writes into local video memory.
//
// Entry formats (pfn = physical page frame number):
//   A: (pfn & 0xFFFFF) << 4 | 1 (coherent) or | 9; bit 0 clear: no page.
//   B: (pfn & 0xFFFFF) << 4 | 4 (coherent) or | 12; bit 2 clear: no page.
//      Unmapped entries point at a dummy page and so still translate.
//   C: pfn & 0x3FFFFFFF, | 0x40000000 when coherent; bit 31 set: no page.
// Installed on an adapter whose command engine is attached, it is the
// engine's translator of aperture addresses.
// The table's place is given by the test (the driver's memory layout
// decides it), or learnt from the driver's writes: for format C its writes
// of the GART control register 0x8540 move it (bits 12 and up: an offset in
// local memory when below its size, else a physical address of system
// memory); formats A and B given no entries follow the engine's memory
// set-up, engine registers 0xB10-0xB30 (0xA10-0xA30 where the enable word
// 0xA30 is set): the table's local address x 2 in the fourth word,
// ((entries - 2) << 12) | 1 in the fifth, 1 in the enable word.
#include <cstdint>

#include "sim/adapter.h"
#include "sim/export.h"

namespace simhw
{

enum class GartFormat : uint8_t { A, B, C };

struct GartConfig {
    GartFormat format = GartFormat::B;
    uint32_t tableOffset = 0;  // the table's offset in local video memory
    uint32_t entries = 0;      // aperture pages (formats A, B: 0 follows the engine's set-up)
    uint64_t apertureBase = 0; // GPU address of aperture page 0; 0: the local memory size
};

inline constexpr uint32_t kGartControlRegister = 0x8540;
inline constexpr uint32_t kGartPageSize = 4096;

class SIM_API Gart : public Block
{
  public:
    explicit Gart(const GartConfig &config) : config_(config) {}
    void Attach(Adapter &adapter) override;

    const GartConfig &Config() const { return config_; }
    uint64_t ApertureBase() const;
    // Raw table entry; 0 beyond the table.
    uint32_t Entry(uint32_t index) const;
    // Physical address of the page an entry translates to; false for an
    // entry that translates nothing.
    bool Translate(uint32_t entry, uint64_t *physical) const;
    // Host bytes behind [gpu, gpu + size), which must lie in local memory
    // or in one aperture page; null when nothing backs them.
    uint8_t *Resolve(uint64_t gpu, uint32_t size) const;
    // The same for the aperture alone (null for any other address): what the
    // adapter's command engine, attached before the GART, translates here.
    uint8_t *ResolveAperture(uint64_t gpu, uint32_t size) const;
    // Transfers of any length, page by page; false (and nothing more
    // transferred) at the first byte nothing backs.
    bool Read(uint64_t gpu, void *data, uint32_t size) const;
    bool Write(uint64_t gpu, const void *data, uint32_t size) const;

  private:
    const uint8_t *TableEntry(uint32_t index) const;
    // The table's local offset and entries, as given or as the engine's
    // memory set-up last placed it (no entries before it runs).
    uint32_t TableOffset() const;
    uint32_t Entries() const;
    bool FollowsEngine() const { return config_.format != GartFormat::C && config_.entries == 0; }
    uint32_t EngineSetUpWord(uint32_t word) const;

    GartConfig config_;
    Adapter *adapter_ = nullptr;
    bool tableInSystem_ = false;
    uint64_t tablePhysical_ = 0;
};

// Adds a GART block to the adapter; the adapter owns it.
SIM_API Gart &InstallGart(Adapter &adapter, const GartConfig &config);

} // namespace simhw
