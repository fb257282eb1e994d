// The kernel service layer and the video-BIOS interface, on an adapter the
// simulated graphics kernel started.
#include <cstring>

#include "bios/bios_interface.h"
#include "core/tests/kmd_fixture.h"
#include "services/services.h"

namespace
{

class ServicesTest : public KmdTest
{
  protected:
    void SetUp() override
    {
        KmdTest::SetUp();
        Load();
        index = Add();
        ASSERT_EQ(simdxgk::StartAdapter(index), STATUS_SUCCESS);
        adapter = Context(index);
    }

    std::string Key() const { return simdxgk::DriverKeyPath(index); }

    int index = -1;
    QxgmAdapter *adapter = nullptr;
};

} // namespace

TEST_F(ServicesTest, RegistryParameterRoundTripAndMissingValues)
{
    ULONG value = 0x1234;
    EXPECT_EQ(QxgmGetRegistryDword(adapter, u"QxGDW_Missing", &value), 87u);
    EXPECT_EQ(value, 0x1234u);

    ULONG written = 42;
    EXPECT_EQ(QxgmSetRegistryParameter(adapter, u"QxGDW_Answer", &written, 4), STATUS_SUCCESS);
    EXPECT_EQ(QxgmGetRegistryDword(adapter, u"QxGDW_Answer", &value), 0u);
    EXPECT_EQ(value, 42u);

    // A name with backslashes lives in a sub-key, created on write.
    EXPECT_EQ(QxgmSetRegistryParameter(adapter, u"Display\\CRT\\Mode", &written, 4), STATUS_SUCCESS);
    uint32_t stored = 0;
    EXPECT_TRUE(sim::reg::ReadDword(Key() + "\\Display\\CRT", "Mode", &stored));
    EXPECT_EQ(stored, 42u);
    value = 0;
    EXPECT_EQ(QxgmGetRegistryDword(adapter, u"Display\\CRT\\Mode", &value), 0u);
    EXPECT_EQ(value, 42u);
}

TEST_F(ServicesTest, ValueLongerThanTheDestinationIsRefused)
{
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    sim::reg::SeedBinary(Key(), "QxGDW_Long", eight, sizeof(eight));
    ULONG guard[2] = {0xAAAAAAAA, 0xBBBBBBBB};
    EXPECT_EQ(QxgmGetRegistryDword(adapter, u"QxGDW_Long", &guard[0]), 87u);
    EXPECT_EQ(guard[0], 0xAAAAAAAAu);
    EXPECT_EQ(guard[1], 0xBBBBBBBBu);
}

TEST_F(ServicesTest, FourByteOptionTakesOnlyAWholeFourByteValue)
{
    const uint16_t shortValue = 0x1234;
    sim::reg::SeedBinary(Key(), "ShortOption", &shortValue, sizeof shortValue);
    ULONG value = 0xAABBCCDD;
    EXPECT_NE(QxgmGetRegistryDword(adapter, u"ShortOption", &value), 0u);
    EXPECT_EQ(value, 0xAABBCCDDu) << "not half-merged into the default";
    const uint32_t whole = 0x600D;
    sim::reg::SeedBinary(Key(), "WholeOption", &whole, sizeof whole);
    EXPECT_EQ(QxgmGetRegistryDword(adapter, u"WholeOption", &value), 0u);
    EXPECT_EQ(value, 0x600Du);
}

TEST_F(ServicesTest, CopyCallbackWithoutDestination)
{
    const ULONG zero = 0, one = 1;
    EXPECT_EQ(QxgmRegistryCopyCallback(nullptr, nullptr, 0, u"x", &zero, 4), 0u);
    EXPECT_EQ(QxgmRegistryCopyCallback(nullptr, nullptr, 0, u"x", &one, 4), 87u);
    EXPECT_EQ(QxgmRegistryCopyCallback(nullptr, nullptr, 0, u"x", &zero, 0), 87u);
    ULONG destination = 5;
    EXPECT_EQ(QxgmRegistryCopyCallback(nullptr, &destination, 4, u"x", &zero, 0), 87u);
    EXPECT_EQ(destination, 5u);
}

TEST_F(ServicesTest, CounterAndFirstBoot)
{
    EXPECT_EQ(QxgmIncrementRegistryCounter(adapter, u"QxGDW_Count"), 1u);
    uint32_t count = 0;
    EXPECT_TRUE(sim::reg::ReadDword(Key(), "QxGDW_Count", &count));
    EXPECT_EQ(count, 1u);
    sim::reg::SeedBinary(Key(), "QxGDW_Count", "\x07\0\0\0", 4);
    QxgmIncrementRegistryCounter(adapter, u"QxGDW_Count");
    EXPECT_TRUE(sim::reg::ReadDword(Key(), "QxGDW_Count", &count));
    EXPECT_EQ(count, 8u);

    EXPECT_TRUE(QxgmIsFirstBootAfterInstall(adapter));
    EXPECT_FALSE(QxgmIsFirstBootAfterInstall(adapter));
    EXPECT_FALSE(QxgmIsFirstBootAfterInstall(adapter));
}

TEST_F(ServicesTest, StallsInSlicesOfFifty)
{
    const std::pair<ULONG, std::vector<ULONG>> cases[] = {
        {120, {50, 50, 20}}, {40, {40}}, {100, {50, 50}}, {0, {}}};
    for (const auto &[us, expected] : cases) {
        simnt::ClearStalls();
        QxgmStallMicroseconds(us);
        EXPECT_EQ(simnt::Stalls(), expected) << us;
    }
}

TEST_F(ServicesTest, PoolKinds)
{
    EXPECT_EQ(QxgmAllocatePool(2, 16, QXGM_POOL_TAG), nullptr);
    PVOID block = QxgmAllocatePool(1, 16, QXGM_POOL_TAG);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(simnt::LivePoolBlocks(simnt::kDriverTag).back().type, PagedPool);
    QxgmFreePool(block);
    QxgmFreePool(nullptr);
}

TEST_F(ServicesTest, DebugLogWritesOneCrLfLinePerCall)
{
    const std::string file = "\\??\\c:\\Qx_Debug_Log_Info.log";
    EXPECT_EQ(QxgmOpenDebugLog(adapter), 0u); // option missing
    QxgmLogPrintf(0, "lost\n");
    std::string content;
    EXPECT_FALSE(simnt::ReadSandboxFile(file, &content));

    SeedDriverDword(index, "EnableDebugLogToFile", 1);
    ASSERT_EQ(QxgmOpenDebugLog(adapter), 1u);
    QxgmLogPrintf(0, "QxgmCopyKey: Error happen!!! Status = 0x%x.\n", 0xC0000034u);
    QxgmLogPrintf(0, "first %d\nsecond\n", 1);
    QxgmLogPrintf(0, "no feed");
    QxgmCloseDebugLog();
    QxgmCloseDebugLog();
    ASSERT_TRUE(simnt::ReadSandboxFile(file, &content));
    EXPECT_EQ(content, "QxgmCopyKey: Error happen!!! Status = 0xc0000034.\r\nfirst 1\r\nno feed\r\n");
}

TEST_F(ServicesTest, KeyTreesCopyAndRename)
{
    const std::string parent = Key() + "\\Trees";
    sim::reg::SeedDword(parent + "\\Old", "a", 1);
    sim::reg::SeedDword(parent + "\\Old\\Child\\Leaf", "b", 2);
    sim::reg::SeedDword(parent + "\\New\\Stale", "c", 3);
    UNICODE_STRING name;
    std::u16string path(parent.begin(), parent.end());
    RtlInitUnicodeString(&name, path.c_str());
    OBJECT_ATTRIBUTES attributes;
    QxgmInitKeyAttributes(&attributes, &name);
    HANDLE key = nullptr;
    ASSERT_EQ(QxgmOpenKey(&key, &attributes), 1u);
    EXPECT_EQ(QxgmRenameKey(key, u"Old", u"New"), STATUS_SUCCESS);
    ZwClose(key);
    EXPECT_FALSE(sim::reg::KeyExists(parent + "\\Old"));
    EXPECT_FALSE(sim::reg::KeyExists(parent + "\\New\\Stale"));
    uint32_t value = 0;
    EXPECT_TRUE(sim::reg::ReadDword(parent + "\\New", "a", &value));
    EXPECT_EQ(value, 1u);
    EXPECT_TRUE(sim::reg::ReadDword(parent + "\\New\\Child\\Leaf", "b", &value));
    EXPECT_EQ(value, 2u);
}

TEST_F(ServicesTest, StringsStayBounded)
{
    char text[8] = "abc";
    EXPECT_EQ(QxgmStringAppend(text, sizeof(text), "def"), STATUS_SUCCESS);
    EXPECT_EQ(QxgmStringAppend(text, sizeof(text), "ghij"), STATUS_BUFFER_OVERFLOW);
    EXPECT_STREQ(text, "abcdefg");
    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(QxgmStringAppend(full, sizeof(full), "x"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(QxgmStringAppend(text, 0, "x"), STATUS_INVALID_PARAMETER);

    WCHAR buffer[4];
    UNICODE_STRING destination, source;
    QxgmInitCountedString(&destination, buffer, sizeof(buffer));
    RtlInitUnicodeString(&source, u"abc");
    EXPECT_EQ(QxgmAppendCountedString(&destination, &source), STATUS_SUCCESS);
    EXPECT_EQ(QxgmAppendCountedString(&destination, &source), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(destination.Length, 6u);
}

TEST_F(ServicesTest, ClockChangeLockNeedsAllThreeWordsAndTheSequencerIdle)
{
    EXPECT_EQ(QxgmTryLockClockChange(adapter), 1u);
    EXPECT_EQ(QxgmTryLockClockChange(adapter), 0u);
    QxgmUnlockClockChange(adapter);
    adapter->ClockShared[1] = 1; // the hardware sequencer is busy
    EXPECT_EQ(QxgmTryLockClockChange(adapter), 0u);
    EXPECT_EQ(adapter->ClockShared[0], 0u);
    EXPECT_EQ(adapter->Power.ClockChangeBusy[0], 0);
    adapter->ClockShared[1] = 0;
    EXPECT_EQ(QxgmTryLockClockChange(adapter), 1u);
    QxgmUnlockClockChange(adapter);
}

TEST_F(ServicesTest, MemoryBarsAndConfigSpace)
{
    QxgmMemoryBar bars[6] = {};
    EXPECT_EQ(QxgmGetMemoryBars(adapter, 6, bars), 0u);
    EXPECT_EQ(bars[0].StartLow, static_cast<ULONG>(simdxgk::Hardware(index)->RegisterPhysical()));
    EXPECT_EQ(bars[1].Length, simdxgk::Hardware(index)->FrameBufferBarSize());
    USHORT vendor = 0;
    EXPECT_EQ(QxgmReadDeviceSpace(adapter, 0, &vendor, 0, 2), 2u);
    EXPECT_EQ(vendor, simhw::kDefaultVendorId);
}

TEST_F(ServicesTest, UserMappingsOnlyForDeviceOwnersAndInsideTheWindows)
{
    const ULONG fb = static_cast<ULONG>(adapter->Hw.FrameBufferPhysical);
    const ULONG registers = static_cast<ULONG>(simdxgk::Hardware(index)->RegisterPhysical());
    // The local memory the allocations use; above it the driver keeps its
    // own (the GART table, the engine's state).
    const ULONG usable = 1u << 20;
    adapter->Hw.Layout.LocalSegmentEnd = usable;
    QxgmUserBufferRequest request{};
    request.In = {1, 1, 4096, 0, fb, 0};
    EXPECT_EQ(QxgmMapUserBuffer(adapter, &request), 87u); // no device open
    HANDLE device = simdxgk::CreateDevice(index);
    ASSERT_NE(device, nullptr);
    const struct {
        ULONG kind, length, physical;
    } refused[] = {{1, 0, fb},
                   {1, 4096, simnt::kSystemRamBase},
                   {2, adapter->Hw.FrameBufferBarLength, fb + 4096},
                   {1, 4096, registers}, // the register window: GART control, the command port
                   {2, 4096, fb + usable},
                   {2, 8192, fb + usable - 4096},
                   {0, 4096, fb},
                   {7, 4096, fb},
                   {0, QXGM_MAX_USER_BUFFER + 1, 0}};
    for (const auto &c : refused) {
        request.In = {1, c.kind, c.length, 0, c.physical, 0};
        EXPECT_EQ(QxgmMapUserBuffer(adapter, &request), 87u) << c.kind << " " << c.length;
    }
    // Inside the window lie other processes' allocations: no physical range
    // is mapped at all.
    request.In = {9, 2, 8192, 0, fb + 4096, 0};
    EXPECT_EQ(QxgmMapUserBuffer(adapter, &request), static_cast<ULONG>(STATUS_ACCESS_DENIED));

    request.In = {3, 1, 100, 0, 0, 0}; // no physical address: an allocated buffer
    ASSERT_EQ(QxgmMapUserBuffer(adapter, &request), 0u);
    EXPECT_EQ(request.Out.Kind, 0u);
    EXPECT_EQ(request.Out.Length, 4096u);
    QxgmUserBufferRequest forged = request;
    forged.Out.KernelAddress += 4096;
    EXPECT_EQ(QxgmUnmapUserBuffer(adapter, &forged), 87u);
    EXPECT_EQ(QxgmUnmapUserBuffer(adapter, &request), 0u);
    EXPECT_EQ(QxgmUnmapUserBuffer(adapter, &request), 87u);
    request.In = {3, 1, 100, 0, 0, 0};
    ASSERT_EQ(QxgmMapUserBuffer(adapter, &request), 0u);
    // Left mapped: the stop releases it. Another process owns no device.
    EXPECT_EQ(simdxgk::DestroyDevice(index, device), STATUS_SUCCESS);
    request.In = {3, 1, 100, 0, 0, 0};
    EXPECT_EQ(QxgmMapUserBuffer(adapter, &request), 87u);
}

TEST_F(ServicesTest, BiosLibraryReachesTheAdapterThroughTheCallbacks)
{
    QxgmBiosCallbacks callbacks{};
    QxgmFillBiosCallbacks(&callbacks);
    EXPECT_EQ(callbacks.Size, 96u);
    EXPECT_EQ(callbacks.FreePool, callbacks.FreePool2);
    ASSERT_EQ(CBiosSetCallBackFunctions(&callbacks), 0u);
    QxgmBiosExtensionQuery query{12, 0x900F, 16};
    ULONG size = 0;
    ASSERT_EQ(CBiosGetExtensionSize(&query, &size), 0u);
    ASSERT_NE(size, 0u);
    PVOID context = QxgmAllocatePool(0, size, QXGM_POOL_TAG);
    std::memset(context, 0, size);
    static UCHAR image[65536] = {0x55, 0xAA};
    ULONG zero = 0;
    QxgmBiosInitInfo info{};
    info.Size = 80;
    info.BiosImage = image;
    info.BiosImageSize = sizeof(image);
    info.ZeroWord = &zero;
    info.Adapter = adapter;
    info.RegisterBase = adapter->Hw.RegisterBase;
    info.RegisterBase8000 = adapter->Hw.RegisterBase + 0x8000;
    info.ChipClass = 0x900F;
    info.ChipFamily = 16;
    ASSERT_EQ(CBiosInit(context, &info), 0u);
    adapter->Hw.BiosHandle = context;

    simhw::Adapter *hardware = simdxgk::Hardware(index);
    hardware->PokeGroup(0, 0x65, 0xFF);
    QxgmBiosWriteReg(adapter, 0, 0x65, 0x01, 0xF0);
    EXPECT_EQ(hardware->PeekGroup(0, 0x65), 0xF1);
    hardware->PokeGroup(10, 0x22, 0x5A);
    EXPECT_EQ(QxgmBiosReadReg(adapter, 10, 0x22), 0x5A);

    // The stop clears the scan-out groups with their keep masks, then
    // unloads the library and frees its context.
    hardware->PokeGroup(0, 0x65, 0xFF);
    hardware->PokeGroup(0, 0x67, 0xFF);
    hardware->PokeGroup(10, 0x67, 0xFF);
    hardware->PokeGroup(1, 0x19, 0xFF);
    hardware->PokeGroup(0, 0xC3, 0xFF);
    ASSERT_EQ(simdxgk::StopAdapter(index), STATUS_SUCCESS);
    EXPECT_EQ(hardware->PeekGroup(0, 0x65), 0xFC);
    EXPECT_EQ(hardware->PeekGroup(0, 0x67), 0xF1);
    EXPECT_EQ(hardware->PeekGroup(10, 0x67), 0xF1);
    EXPECT_EQ(hardware->PeekGroup(1, 0x19), 0x3F);
    EXPECT_EQ(hardware->PeekGroup(0, 0xC3), 0x7F);
    EXPECT_EQ(adapter->Hw.BiosHandle, nullptr);
}
