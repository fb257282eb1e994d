/*
 * Checks the simulated machine's port I/O and what is reached through it or beside it: PCI
 * configuration space, POST codes, captured debug text and the reported OS version. PortsTest puts
 * a FakeConfig behind ports 0xCF8 to 0xCFF, so a HAL bus-data call ends as port cycles on
 * config.space, and the tests compare the result with that array. The address register keeps its
 * value between cycles, so an address write has to come before the data access it selects.
 */
#include <cstring>

#include "nt_fixture.h"
#include "sim/bus.h"
#include "sim/debug_capture.h"

namespace
{

// A tiny host bridge answering configuration mechanism 1 for one device at
// bus 0, device 3, function 1, with a 256-byte configuration space.
struct FakeConfig {
    uint32_t address = 0;
    uint8_t space[256] = {};
    int cycles = 0;

    // Bit 31 enables the cycle and bits 8 to 23 carry bus, device and function. Device 3, function
    // 1 on bus 0 is 0x19, so 0x80001900 plus an offset selects it.
    bool Selected() const { return (address & 0x80000000u) && ((address >> 8) & 0xFFFF) == ((3 << 3) | 1); }

    static uint32_t Read(void *context, uint16_t port, int width)
    {
        auto *f = static_cast<FakeConfig *>(context);
        if (port == 0xCF8)
            return f->address;
        if (!f->Selected())
            return width == 1 ? 0xFF : width == 2 ? 0xFFFF : 0xFFFFFFFF;
        f->cycles++;
        uint32_t value = 0;
        // The address register picks the dword and the port picks the byte in it: register 0x40
        // read at port 0xCFD gives index 0x41. Since value starts at zero, a narrow read has zero
        // upper bytes.
        std::memcpy(&value, f->space + (f->address & 0xFC) + (port - 0xCFC), static_cast<size_t>(width));
        return value;
    }
    static void Write(void *context, uint16_t port, uint32_t value, int width)
    {
        auto *f = static_cast<FakeConfig *>(context);
        if (port == 0xCF8) {
            f->address = value;
            return;
        }
        if (f->Selected()) {
            f->cycles++;
            std::memcpy(f->space + (f->address & 0xFC) + (port - 0xCFC), &value, static_cast<size_t>(width));
        }
    }
};

class PortsTest : public NtTest
{
  protected:
    void SetUp() override
    {
        NtTest::SetUp();
        // Apart from the vendor ID, each byte holds its own offset, so data fetched from the wrong
        // place shows as a wrong value.
        for (int i = 0; i < 256; i++)
            config.space[i] = static_cast<uint8_t>(i);
        config.space[0] = 0x34; // vendor 0x1234
        config.space[1] = 0x12;
        sim::bus::AddPortRange(0xCF8, 8, FakeConfig::Read, FakeConfig::Write, &config);
    }
    static ULONG Slot(ULONG device, ULONG function)
    {
        PCI_SLOT_NUMBER slot;
        // Clears the reserved bits before the bit-fields are set. Slot(3, 1) is 3 | (1 << 5) =
        // 0x23, not the 0x19 of the address register.
        slot.u.AsULONG = 0;
        slot.u.bits.DeviceNumber = device;
        slot.u.bits.FunctionNumber = function;
        return slot.u.AsULONG;
    }
    FakeConfig config;
};

TEST_F(PortsTest, BusDataGoesThroughMechanismOne)
{
    struct Case {
        ULONG offset, length, expected;
    } cases[] = {
        {0, 4, 4}, {2, 2, 2}, {5, 7, 7}, {0x3D, 1, 1}, {0xFC, 8, 4} /* cut at the end */, {0x100, 4, 0},
    };
    for (const Case &c : cases) {
        uint8_t buffer[8] = {};
        ASSERT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, Slot(3, 1), buffer, c.offset, c.length),
                  c.expected)
            << "offset " << c.offset;
        for (ULONG i = 0; i < c.expected; i++)
            EXPECT_EQ(buffer[i], config.space[c.offset + i]) << "offset " << c.offset + i;
    }

    // A write of three bytes touches exactly those bytes.
    uint8_t bytes[3] = {0xA1, 0xA2, 0xA3};
    EXPECT_EQ(HalSetBusDataByOffset(PCIConfiguration, 0, Slot(3, 1), bytes, 0x41, 3), 3u);
    EXPECT_EQ(config.space[0x40], 0x40);
    EXPECT_EQ(config.space[0x41], 0xA1);
    EXPECT_EQ(config.space[0x43], 0xA3);
    EXPECT_EQ(config.space[0x44], 0x44);

    // The same space through the driver's own port cycles.
    WRITE_PORT_ULONG(reinterpret_cast<PULONG>(0xCF8), 0x80000000u | (3 << 11) | (1 << 8) | 0x40);
    // Little-endian: the untouched 0x40 is the lowest byte and the three written bytes follow it.
    EXPECT_EQ(READ_PORT_ULONG(reinterpret_cast<PULONG>(0xCFC)), 0xA3A2A140u);

    // An empty slot answers with the invalid vendor ID.
    USHORT vendor = 0;
    // Two bytes are reported even with no device there, so the vendor ID, not the count, tells an
    // empty slot.
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, Slot(4, 0), &vendor, 0, 2), 2u);
    EXPECT_EQ(vendor, PCI_INVALID_VENDORID);
    EXPECT_EQ(HalGetBusDataByOffset(Cmos, 0, Slot(3, 1), &vendor, 0, 2), 0u);
}

TEST_F(PortsTest, PostCodesAreRecorded)
{
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x80), 0x10);
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x81), 0x99); // another port
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x80), 0x12);
    EXPECT_EQ(simnt::PostCodes(), (std::vector<uint8_t>{0x10, 0x12}));
    EXPECT_EQ(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x3C0)), 0xFF); // nobody there
}

TEST_F(PortsTest, DebugPrintIsCaptured)
{
    DbgPrintEx(DPFLTR_IHVVIDEO_ID, DPFLTR_TRACE_LEVEL, "value %d of %s\n", 7, "x");
    std::string longText(600, 'a');
    DbgPrint("%s", longText.c_str());
    ASSERT_EQ(sim::debug::Lines().size(), 2u);
    EXPECT_EQ(sim::debug::Lines()[0].component, 78u);
    EXPECT_EQ(sim::debug::Lines()[0].level, 2u);
    EXPECT_EQ(sim::debug::Lines()[0].text, "value 7 of x\n");
    EXPECT_EQ(sim::debug::Lines()[1].text.size(), 511u); // the platform's limit
}

TEST_F(PortsTest, VersionIsSettable)
{
    RTL_OSVERSIONINFOW info;
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_EQ(RtlGetVersion(&info), STATUS_SUCCESS);
    EXPECT_EQ(info.dwMajorVersion, 6u);
    EXPECT_EQ(info.dwMinorVersion, 1u);
    simnt::SetVersion(6, 0, 6002);
    ASSERT_EQ(RtlGetVersion(&info), STATUS_SUCCESS);
    EXPECT_EQ(info.dwMinorVersion, 0u);
    EXPECT_EQ(info.dwBuildNumber, 6002u);
    // A size that does not match the structure is refused.
    info.dwOSVersionInfoSize = 12;
    EXPECT_EQ(RtlGetVersion(&info), STATUS_INVALID_PARAMETER);
}

} // namespace
