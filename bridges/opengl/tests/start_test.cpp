// The driver's start and teardown through the OpenGL runtime stand-in, the
// thunks, the kernel driver and the simulated adapter.
#include "gl_fixture.h"

#include <algorithm>

#include "sim/registry_hive.h"
#include "wire/device_ids.h"

namespace
{

using Start = GlDriverTest;


TEST_F(Start, LoadOpensOneAdapterAndDeviceAndUnloadClosesThem)
{
    ASSERT_TRUE(Load()) << runtime_.Missing();
    EXPECT_TRUE(runtime_.ValidateVersion(2));
    EXPECT_FALSE(runtime_.ValidateVersion(1));
    EXPECT_FALSE(runtime_.ValidateVersion(3));

    EXPECT_EQ(simd3dkmt::OpenAdapterCount(), 1u);
    EXPECT_EQ(simd3dkmt::BoardLiveDevices(index_), 1u);
    ASSERT_NE(glDriver.driverCm, nullptr);
    EXPECT_EQ(glDriver.driverCm->id, 0u);
    EXPECT_EQ(glDriver.driverCm->head.contextCount, 1u);
    EXPECT_NE(glDriver.driverCm->head.contexts[0]->hContext, nullptr);
    EXPECT_EQ(glDriver.family, 14u);
    EXPECT_EQ(glDriver.videoMemoryBytes, 64u << 20);
    EXPECT_EQ(__glDriverRecordTable[0].desktopWidth, 1024u);
    EXPECT_EQ(__glDriverRecordTable[0].swapInterval, 1u);
    EXPECT_EQ(__glDriverRecordTable[0].lastPresent, -1);

    // The driver-wide record asks for the shared-lock record (adapter byte
    // 160 is 0); the device asks the kernel only its capability escape; the
    // driver then asks the GPU count, the private word and the copy switch
    // and starts.
    const std::vector<uint32_t> expected = {20, 13, 12, 24, 23, 16};
    EXPECT_EQ(Class1Codes(), expected);

    // The driver-wide shader-binary cache: 148-byte entries under 8-byte
    // keys in 64 buckets.
    ASSERT_NE(glDriver.shaderBinaryCache, nullptr);
    const __CilHashTable *binaries = glDriver.shaderBinaryCache->table;
    ASSERT_NE(binaries, nullptr);
    EXPECT_EQ(binaries->itemSize, 148u);
    EXPECT_EQ(binaries->keyLength, 8u);
    EXPECT_EQ(1u << binaries->bucketBits, 64u);

    ASSERT_TRUE(runtime_.Unload());
    const std::vector<uint32_t> codes = Class1Codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), 17u);
    ExpectNothingLive();
}

// The open records the desktop's current mode and whether it is rotated.
TEST_F(Start, TheOpenRecordsTheDesktopMode)
{
    for (uint32_t orientation : {0u, 1u, 3u}) {
        simwin32::DisplayMode mode;
        mode.width = 1280;
        mode.height = 1024;
        mode.bitsPerPixel = 16;
        mode.refreshRate = 75;
        mode.orientation = orientation;
        simwin32::SetDisplayMode(mode);
        ASSERT_TRUE(Load());
        const __GlDriverRecord &record = __glDriverRecordTable[0];
        EXPECT_EQ(record.desktopWidth, 1280u);
        EXPECT_EQ(record.desktopHeight, 1024u);
        EXPECT_EQ(record.desktopBitsPerPixel, 16u);
        EXPECT_EQ(record.desktopRefreshRate, 75u);
        EXPECT_EQ(record.rotated, orientation != 0 ? 1u : 0u) << orientation;
        EXPECT_EQ(record.compositionUntouched, 1u);
        EXPECT_NE(__glDriverState.adapterInfo.OsVersion, 0u);
        EXPECT_EQ(record.osVersion, __glDriverState.adapterInfo.OsVersion);
        ASSERT_TRUE(runtime_.Unload());
    }
}

TEST_F(Start, TheRuntimesCallbackProceduresAreKept)
{
    ASSERT_TRUE(Load());
    runtime_.SetCallbackProcs();
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_NE(__wglCallbackProc(i), nullptr) << i;
    EXPECT_EQ(__wglCallbackProc(5), nullptr);
}

// Escape records of a given byte size as the kernel driver received them.
std::vector<std::vector<uint32_t>> RecordsOfSize(size_t bytes)
{
    std::vector<std::vector<uint32_t>> records;
    for (const simd3dkmt::EscapeRecord &e : simd3dkmt::EscapeLog())
        if (e.data.size() == bytes) {
            std::vector<uint32_t> words(bytes / 4);
            std::memcpy(words.data(), e.data.data(), bytes);
            records.push_back(words);
        }
    return records;
}

QxgmEscapeRecord Class1(uint32_t code, uint32_t argument = 0)
{
    QxgmEscapeRecord r = {};
    r.Class = QXGM_ESCAPE_CLASS_DEVICE;
    r.Code = code;
    r.Argument = argument;
    return r;
}

HRESULT SendOnDriverRecord(void *record, uint32_t size)
{
    __CilEscapeRequest request = {&glDriver.driverCm->head, 0, 0, record, size};
    return svcEscape(&request);
}

TEST_F(Start, ThroughTheProxyLibraryClassOneRecordsAreAnsweredWithoutTheKernel)
{
    SeedOption("QxGDW_OGL_QXUMWRAP", 1);
    simwin32::MapModule("c:\\windows\\system32\\qxkmtproxy.dll", "libqxd3dkmt.so");
    ASSERT_TRUE(Load()) << runtime_.Missing();
    EXPECT_TRUE(Class1Codes().empty()); // 20, 13, 12, 24, 23 and 16 never reached it

    // The GPU count and the page-table geometry come from the proxy's own
    // answers; other codes succeed and leave the record as it was.
    struct Local {
        uint32_t code;
        uint32_t result0, result2;
    };
    for (const Local &c : {Local{12, 1, 0}, Local{25, 0x400, 8}, Local{13, 0, 0}, Local{0, 0, 0}}) {
        QxgmEscapeRecord r = Class1(c.code);
        EXPECT_EQ(SendOnDriverRecord(&r, sizeof r), 0) << c.code;
        EXPECT_EQ(r.Result[0], c.result0) << c.code;
        EXPECT_EQ(r.Result[2], c.result2) << c.code;
    }
    EXPECT_EQ(svcQueryGpuCount(glDriver.driverCm), 1u);
    EXPECT_TRUE(Class1Codes().empty());

    // Codes 6, 7 and 0x8000000 are offered as the proxy's 16-byte selector
    // records; answered, the caller's record is not sent, and for 0x8000000
    // the answer's second and third words come back in result words 0 and 2.
    struct Probe {
        uint32_t code, selector;
    };
    for (const Probe &p : {Probe{6, 0x4000000}, Probe{7, 0x2000000}, Probe{0x8000000, 0x8000000}}) {
        QxgmEscapeRecord r = Class1(p.code, 0x55);
        EXPECT_EQ(SendOnDriverRecord(&r, sizeof r), 0) << p.code;
        const std::vector<std::vector<uint32_t>> probes = RecordsOfSize(16);
        ASSERT_FALSE(probes.empty());
        EXPECT_EQ(probes.back(), (std::vector<uint32_t>{p.selector, 0x55, 0, 0})) << p.code;
        if (p.code == 0x8000000) {
            EXPECT_EQ(r.Result[0], 0x55u);
            EXPECT_EQ(r.Result[2], 0u);
        }
    }
    EXPECT_EQ(RecordsOfSize(16).size(), 3u);
    EXPECT_TRUE(Class1Codes().empty());

    // A record of another class is sent as it is.
    QxgmEscapeRecord other = Class1(13);
    other.Class = 2;
    SendOnDriverRecord(&other, sizeof other);
    ASSERT_FALSE(Escapes().empty());
    EXPECT_EQ(Escapes().back().cls, 2u);
}

TEST_F(Start, WithoutTheProxyEveryRecordReachesTheKernel)
{
    ASSERT_TRUE(Load());
    const size_t before = Class1Codes().size();
    QxgmEscapeRecord r = Class1(13);
    EXPECT_EQ(SendOnDriverRecord(&r, sizeof r), 0);
    EXPECT_EQ(Class1Codes().size(), before + 1);
    EXPECT_TRUE(RecordsOfSize(16).empty());
}

TEST_F(Start, APresentKeepsOnlyTheBltFlipAndRotateBits)
{
    ASSERT_TRUE(Load());
    const size_t before = simd3dkmt::Presents().size();
    const RECT rect = {0, 0, 64, 32};
    SvcPresentRecord present = {};
    present.context = glDriver.driverCm->head.contexts[0]->hContext;
    present.flipInterval = 3;
    present.subRectCount = 1;
    present.subRects = &rect;
    present.flags = 0xFFFFFFFAu; // every bit but Blt and Flip
    EXPECT_EQ(svcPresent(&present), STATUS_SUCCESS);
    ASSERT_EQ(simd3dkmt::Presents().size(), before + 1);
    const D3DKMT_PRESENT &sent = simd3dkmt::Presents().back();
    EXPECT_EQ(sent.Flags, 0x2000u);
    EXPECT_EQ(sent.FlipInterval, 3u);
    EXPECT_EQ(sent.SubRectCnt, 1u);
    EXPECT_EQ(sent.pSrcSubRects, &rect);
    EXPECT_EQ(sent.hSource, 0u);
    EXPECT_EQ(sent.hDevice, __glDriverRecordTable[0].device);
    // A context the device does not own is the kernel's to refuse.
    present.context = reinterpret_cast<HANDLE>(uintptr_t(0x7777));
    EXPECT_NE(svcPresent(&present), STATUS_SUCCESS);
}

} // namespace

namespace
{

// A refused start: DllMain answers FALSE, the runtime detaches, and nothing
// the start made outlives it.
struct Refusal {
    const char *name;
    uint16_t deviceId;
    void (*arrange)(GlDriverTest &test);
};

class Refused : public GlDriverTest, public ::testing::WithParamInterface<Refusal>
{
  protected:
    void SetUp() override
    {
        deviceId_ = GetParam().deviceId;
        GlDriverTest::SetUp();
    }

  public:
    void Option(const char *name, uint32_t value) { SeedOption(name, value); }
};

const Refusal kRefusals[] = {
    {"NoThunkLibrary", 0x6122, [](GlDriverTest &) { simwin32::MapModule("gdi32.dll", "libqx_absent_gdi32.so"); }},
    {"ThunkLibraryWithoutTheThunks", 0x6122,
     [](GlDriverTest &t) {
         // The proxy library by its full system path, here a module that
         // exports none of the thunks.
         static_cast<Refused &>(t).Option("QxGDW_OGL_QXUMWRAP", 1);
         simwin32::MapModule("c:\\windows\\system32\\qxkmtproxy.dll", "libqxopengl32.so");
     }},
    // One thunk the driver never calls, but which the load requires (the
    // thunk stand-in already lacks the two optional ones).
    {"ThunkLibraryWithoutOneRequiredThunk", 0x6122,
     [](GlDriverTest &) { simwin32::HideExport("gdi32.dll", "D3DKMTCheckExclusiveOwnership"); }},
    {"RuntimeWithoutCreateLayerContext", 0x6122,
     [](GlDriverTest &) { simwin32::MapModule("opengl32.dll", "libqxd3dkmt.so"); }},
    {"NoDisplayToOpen", 0x6122, [](GlDriverTest &) { simwin32::SetDisplayDevices({}); }},
    {"NoGpuContext", 0x6122,
     [](GlDriverTest &) { simd3dkmt::FailNext(simd3dkmt::Thunk::CreateContext, 1, STATUS_NO_MEMORY); }},
    // A chip of the common layer's code 2, which has no chip record.
    {"ChipWithoutChipRecord", 0x110F, [](GlDriverTest &) {}},
};

TEST_P(Refused, TheLoadFailsAndNothingStaysOpen)
{
    GetParam().arrange(*this);
    EXPECT_FALSE(Load());
    EXPECT_FALSE(runtime_.Loaded());
    ExpectNothingLive();
    for (const SentEscape &e : Escapes())
        EXPECT_FALSE(e.cls == 1 && e.code == 16) << "the start escape of a refused load";
}

INSTANTIATE_TEST_SUITE_P(Start, Refused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal> &c) { return std::string(c.param.name); });

// Each heap allocation of the start fails once in turn: the load is either
// refused with nothing left open, or (where the allocation is optional)
// goes on and its unload closes everything.
TEST_F(Start, AHeapFaultAnywhereInTheStartLeavesNothingOpen)
{
    uint32_t refused = 0;
    for (uint32_t after = 0;; after++) {
        ASSERT_LT(after, 2000u) << "the start never ran out of allocations";
        const size_t mark = Class1Codes().size();
        simwin32::FailHeapAllocations(after, 1);
        const bool loaded = Load();
        // A fault still pending means the start made fewer allocations.
        HANDLE probe = HeapCreate(0, 0, 0);
        simwin32::FailHeapAllocations(0, 0);
        if (probe)
            HeapDestroy(probe);
        if (loaded)
            EXPECT_TRUE(runtime_.Unload()) << "fault after " << after;
        else
            refused++;
        ExpectNothingLive();
        if (HasFailure()) {
            ADD_FAILURE() << "fault after " << after;
            break;
        }
        // A start escape sent is always followed by the end escape.
        const std::vector<uint32_t> codes = Class1Codes();
        EXPECT_EQ(std::count(codes.begin() + long(mark), codes.end(), 16u),
                  std::count(codes.begin() + long(mark), codes.end(), 17u))
            << "fault after " << after;
        if (!probe)
            break;
    }
    EXPECT_GE(refused, 5u);
}

TEST_F(Start, TheDeliverableExportsTheEntryAndTheNineteenDrvEntries)
{
    ASSERT_TRUE(runtime_.Load(QXOGLICD_PATH)) << runtime_.Missing();
    EXPECT_TRUE(runtime_.ValidateVersion(2));
    EXPECT_FALSE(runtime_.ValidateVersion(1));
    EXPECT_EQ(simd3dkmt::OpenAdapterCount(), 1u);
    // Nothing else is exported.
    EXPECT_EQ(runtime_.Entry("__glDriverInit"), nullptr);
    ASSERT_TRUE(runtime_.Unload());
    ExpectNothingLive();
}

} // namespace

namespace
{

// The adapter the start opens: the primary display's, or on a hybrid
// machine (the selection value "UMAICDName" present) the maker's among every
// display's adapters, the others closed again.
struct AdapterCase {
    const char *name;
    bool hybrid;
    bool foreignFirst, foreignLast; // an adapter of another vendor listed
    bool oursListed;
    const char *ourDisplay;
    bool loads;
    uint32_t multiAdapter;
    uint32_t notFirstDisplay;
};

class OpenAdapter : public GlDriverTest, public ::testing::WithParamInterface<AdapterCase>
{
  protected:
    void ListDisplays()
    {
        const AdapterCase &c = GetParam();
        std::vector<simwin32::DisplayDevice> devices;
        const auto foreign = [&](const char *name) {
            devices.push_back({name, "Integrated", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, "PCI\\VEN_1D17&DEV_0A16", "",
                               simd3dkmt::AddForeignAdapter(0x1D17, 0x0A16)});
        };
        if (c.foreignFirst)
            foreign("\\\\.\\DISPLAY3");
        if (c.oursListed)
            devices.push_back({c.ourDisplay, "Qx",
                               DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE,
                               "PCI\\VEN_5158&DEV_6122", driverKey_, simd3dkmt::DisplayDc(index_)});
        if (c.foreignLast)
            foreign("\\\\.\\DISPLAY4");
        simwin32::SetDisplayDevices(devices);
        if (c.hybrid)
            sim::reg::SeedString(std::string(sim::reg::kMachine) + "\\SYSTEM\\CurrentControlSet\\Services\\DeZERUR",
                                 "UMAICDName", "umaicd.dll");
    }
};

const AdapterCase kAdapterCases[] = {
    {"PrimaryOfDisplayOne", false, false, false, true, "\\\\.\\DISPLAY1", true, 0, 0},
    {"PrimaryOfAnotherDisplay", false, false, false, true, "\\\\.\\DISPLAY2", true, 0, 1},
    {"HybridOursAfterAnother", true, true, false, true, "\\\\.\\DISPLAY1", true, 1, 0},
    {"HybridOursBeforeAnother", true, false, true, true, "\\\\.\\DISPLAY1", true, 1, 0},
    {"HybridOursAlone", true, false, false, true, "\\\\.\\DISPLAY1", true, 0, 0},
    {"HybridWithoutOurs", true, true, false, false, "", false, 0, 0},
};

TEST_P(OpenAdapter, KeepsTheMakersAdapterAndClosesTheOthers)
{
    const AdapterCase &c = GetParam();
    ListDisplays();
    ASSERT_EQ(Load(), c.loads);
    if (c.loads) {
        EXPECT_EQ(simd3dkmt::OpenAdapterCount(), 1u);
        EXPECT_EQ(simd3dkmt::BoardLiveDevices(index_), 1u);
        EXPECT_EQ(__glDriverState.adapterInfo.Identity.VendorId, QXGM_PCI_VENDOR_ID);
        EXPECT_EQ(__glDriverState.adapterInfo.Identity.DeviceId, 0x6122u);
        EXPECT_NE(__glDriverState.adapter, 0u);
        EXPECT_EQ(svcGlobals.multiAdapter, c.multiAdapter);
        EXPECT_EQ(glDriver.notFirstDisplay, c.notFirstDisplay);
        ASSERT_TRUE(runtime_.Unload());
    }
    EXPECT_EQ(svcGlobals.multiAdapter, 0u);
    ExpectNothingLive();
}

INSTANTIATE_TEST_SUITE_P(Start, OpenAdapter, ::testing::ValuesIn(kAdapterCases),
                         [](const ::testing::TestParamInfo<AdapterCase> &c) { return std::string(c.param.name); });

} // namespace
