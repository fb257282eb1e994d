// The GART block: GPU addresses through local memory and the aperture, in
// the three entry formats.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/adapter.h"
#include "sim/bus.h"
#include "sim/gart.h"

namespace
{

// Page-aligned, so its two pages are frames 0x30000 and 0x30001, the numbers that the page table
// entries in these tests carry.
constexpr uint64_t kSystemPage = 0x30000000ull; // two pages of "system memory"
constexpr uint32_t kTable = 0x100000;           // table offset in local memory

// Gives each test a 16 MB adapter and registers two pages of ram on the simulated bus as physical
// memory at kSystemPage, so a translated access can be checked by looking straight into ram.
class GartBlockTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simhw::AdapterConfig c;
        c.videoMemorySize = c.frameBufferBarSize = 16u << 20;
        adapter = simhw::Adapter::Create(c);
        ASSERT_TRUE(adapter);
        sim::bus::PhysicalRange range;
        range.physical = kSystemPage;
        range.size = static_cast<uint32_t>(ram.size());
        range.host = ram.data();
        rangeId = sim::bus::AddPhysicalRange(range);
        ASSERT_GE(rangeId, 0);
    }
    void TearDown() override
    {
        // The range points into ram, so it has to leave the bus before the fixture's members are
        // destroyed.
        sim::bus::RemovePhysicalRange(rangeId);
        adapter.reset();
    }
    void SetEntry(uint32_t index, uint32_t value)
    {
        std::memcpy(adapter->VideoMemory() + kTable + 4 * index, &value, 4);
    }
    // The aperture begins where the 16 MB of local memory end, so this must stay equal to the
    // videoMemorySize chosen in SetUp.
    uint64_t Aperture() const { return 16u << 20; }

    std::unique_ptr<simhw::Adapter> adapter;
    std::vector<uint8_t> ram = std::vector<uint8_t>(2 * 4096, 0);
    int rangeId = -1;
};

struct GartFormatCase {
    simhw::GartFormat format;
    uint32_t mapped;   // entry for the frame of kSystemPage + 4096
    uint32_t unmapped; // an entry that translates nothing
};

class GartFormatTest : public GartBlockTest, public ::testing::WithParamInterface<GartFormatCase>
{
};

// Entry 3 maps the second system page and entry 4 maps nothing. Byte 16 of aperture page 3 must
// therefore appear at ram offset 4096 + 16, which proves that the frame number was used and not
// just the offset within the page.
TEST_P(GartFormatTest, WritesThroughTheApertureLandInTheSystemPage)
{
    const GartFormatCase &c = GetParam();
    simhw::Gart &gart = simhw::InstallGart(*adapter, {c.format, kTable, 8});
    SetEntry(3, c.mapped);
    SetEntry(4, c.unmapped);
    const uint32_t word = 0xC0FFEE11;
    ASSERT_TRUE(gart.Write(Aperture() + 3 * 4096 + 16, &word, 4));
    uint32_t seen;
    std::memcpy(&seen, ram.data() + 4096 + 16, 4);
    EXPECT_EQ(seen, word);
    // And the reverse.
    ram[4096 + 100] = 0x77;
    uint8_t byte = 0;
    ASSERT_TRUE(gart.Read(Aperture() + 3 * 4096 + 100, &byte, 1));
    EXPECT_EQ(byte, 0x77);
    // Resolve gives one host pointer for the whole span, so it returns null for an unmapped entry,
    // for page 8 of an 8-entry table, and for bytes 4090 to 4097, which would need two pages.
    EXPECT_EQ(gart.Resolve(Aperture() + 4 * 4096, 4), nullptr);
    EXPECT_EQ(gart.Resolve(Aperture() + 8 * 4096, 4), nullptr); // beyond the aperture
    EXPECT_EQ(gart.Resolve(Aperture() + 3 * 4096 + 4090, 8), nullptr); // crosses its page
}

// Formats A and B keep the frame number above the low four bits (0x30001 becomes 0x30001x), format
// C keeps it in the low bits. The unmapped B and C entries hold the same frame as the mapped ones
// and differ only in their flag bits, so they fail because of the flags.
INSTANTIATE_TEST_SUITE_P(Formats, GartFormatTest,
                         ::testing::Values(GartFormatCase{simhw::GartFormat::A, 0x300011, 0},
                                           GartFormatCase{simhw::GartFormat::B, 0x30001C, 0x300018},
                                           GartFormatCase{simhw::GartFormat::C, 0x40030001, 0x80030001}));

TEST_F(GartBlockTest, LocalMemoryComesFirstAndTransfersSpanPages)
{
    simhw::Gart &gart = simhw::InstallGart(*adapter, {simhw::GartFormat::B, kTable, 8});
    EXPECT_EQ(gart.Resolve(0x2000, 16), adapter->VideoMemory() + 0x2000);
    SetEntry(0, 0x300004);
    SetEntry(1, 0x300014);
    std::vector<uint8_t> data(6000, 0x5C);
    // Bytes 100 to 6099 cross from page 0 to page 1 at 4096, so both entries are needed. The last
    // byte lands at ram[6099].
    ASSERT_TRUE(gart.Write(Aperture() + 100, data.data(), 6000));
    EXPECT_EQ(ram[100], 0x5C);
    EXPECT_EQ(ram[4096 + 6100 - 4096 - 1], 0x5C);
    // A transfer stops at the first page nothing backs.
    EXPECT_FALSE(gart.Write(Aperture() + 4096, data.data(), 2 * 4096));
}

TEST_F(GartBlockTest, FormatCFollowsTheControlRegister)
{
    simhw::Gart &gart = simhw::InstallGart(*adapter, {simhw::GartFormat::C, 0, 8});
    SetEntry(2, 0x30000);
    // InstallGart was given table offset 0, so entry 2 is found at kTable only if this register
    // write moves the table. Bit 0x200 is set here, for a table in local memory, and clear in the
    // system memory case below.
    adapter->Registers().Write(simhw::kGartControlRegister, kTable | 0x208, 4);
    EXPECT_EQ(gart.Entry(2), 0x30000u);
    EXPECT_EQ(gart.Resolve(Aperture() + 2 * 4096, 4), ram.data());
    // A table in system memory: the register holds its physical address.
    uint32_t entry = 0x30001;
    // Entry 2 sits at byte 2 * 4 = 8 of the table. It names the second page this time, so a stale
    // lookup in the local table would give ram.data() instead.
    std::memcpy(ram.data() + 8, &entry, 4);
    adapter->Registers().Write(simhw::kGartControlRegister, static_cast<uint32_t>(kSystemPage) | 8, 4);
    EXPECT_EQ(gart.Resolve(Aperture() + 2 * 4096, 4), ram.data() + 4096);
}

} // namespace
