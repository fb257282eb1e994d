// The Direct3D shim over the doubles: which driver each adapter gets, the
// switch, the hybrid gate, the exports, every forwarder of every table, and
// the hybrid request after a device creation.
#include <elf.h>
#include <fstream>
#include <iterator>
#include <set>

#include "runtimes.h"
#include "shim_fixture.h"
#include "hybrid_selection.h"

namespace
{

constexpr HRESULT kSelectionFailed = static_cast<HRESULT>(0xFFFFFFFFu);

// The result of the double's last call to an adapter entry: the driver's
// adapter of an open, the driver's device of a creation.
uintptr_t LastAdapterResult(const DoubleState &state, uint32_t index)
{
    for (auto it = state.calls.rbegin(); it != state.calls.rend(); ++it)
        if (it->table == kTableAdapter && it->index == index)
            return static_cast<uintptr_t>(it->result);
    return 0;
}
uintptr_t RealDevice(const DoubleState &state)
{
    return LastAdapterResult(state, 1);
}

class Direct3DShim : public ShimTest
{
  protected:
    void SetUp() override
    {
        ShimTest::SetUp();
        shim_ = Load(QXUMWRAP_PATH);
        ASSERT_NE(shim_, nullptr);
        open9_ = Export<PFND3DDDI_OPENADAPTER>(shim_, "OpenAdapter");
        open10_ = Export<PFND3D10DDI_OPENADAPTER>(shim_, "OpenAdapter10");
        ASSERT_TRUE(open9_ && open10_);
    }
    HMODULE shim_ = nullptr;
    PFND3DDDI_OPENADAPTER open9_ = nullptr;
    PFND3D10DDI_OPENADAPTER open10_ = nullptr;
};

// ---- Selection -----------------------------------------------------------------

using Selection = Direct3DShim;

TEST_F(Selection, TheIdentityTestPicksTheDriverOfEachAdapter)
{
    enum Driver { kOurs, kIntegrated };
    struct Case {
        uint16_t checkId, vendorId, deviceId;
        Driver driver;
    } cases[] = {
        {0x1234, 0x1234, 0x0001, kOurs},
        {0x9100, kUmaVendor, 0x91A5, kOurs}, // the device ID without its low byte
        {0x9100, kUmaVendor, 0x9200, kIntegrated},
        {kQxVendor, kUmaVendor, kUmaDevice, kIntegrated},
    };
    DoubleState &qx = Qx(), &uma = Uma();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.deviceId);
        sim::reg::SeedDword(kSelectionKey, "QxCheckID",
                            0xABCD0000u | c.checkId); // only the low 16 bits count
        Runtime9 runtime;
        runtime.vendorId = c.vendorId;
        runtime.deviceId = c.deviceId;
        ASSERT_EQ(runtime.Open(open9_), S_OK);
        EXPECT_EQ(qx.liveAdapters, c.driver == kOurs ? 1 : 0);
        EXPECT_EQ(uma.liveAdapters, c.driver == kIntegrated ? 1 : 0);
        EXPECT_EQ(runtime.querySizes, std::vector<UINT>{208});
        EXPECT_EQ(runtime.driverVersion, 0x1234u); // the real driver's, unchanged
        EXPECT_EQ(runtime.Close(), DoubleResult(kTableAdapter, 2));
        EXPECT_EQ(qx.liveAdapters + uma.liveAdapters, 0);
    }
}

TEST_F(Selection, TheFirstNameOfAMultiStringIsLoaded)
{
    sim::reg::SeedMultiString(kSelectionKey, "QxUMDName", {"qxd3d9.dll", "umad3d.dll"});
    DoubleState &qx = Qx();
    Runtime9 runtime;
    ASSERT_EQ(runtime.Open(open9_), S_OK);
    EXPECT_EQ(qx.liveAdapters, 1);
}

TEST_F(Selection, WhatTheSelectionCannotHaveFailsTheOpenWithTheRecordFreed)
{
    const std::vector<uint8_t> unterminated(100, 'a');
    struct Case {
        const char *what;
        std::function<void()> arrange;
    } cases[] = {
        {"no key", [] { sim::reg::DeleteKey(kSelectionKey); }},
        {"no QxCheckID", [] { sim::reg::DeleteValue(kSelectionKey, "QxCheckID"); }},
        {"no chosen name", [] { sim::reg::DeleteValue(kSelectionKey, "QxUMDName"); }},
        {"a name without room for its end",
         [&] { sim::reg::SeedBinary(kSelectionKey, "QxUMDName", unterminated.data(), 100); }},
        {"a missing library", [] { sim::reg::SeedString(kSelectionKey, "QxUMDName", "absent.dll"); }},
        {"a library without OpenAdapter",
         [] {
             simwin32::MapModule("c:\\windows\\system32\\plain.dll", "libqxd3dkmt.so");
             sim::reg::SeedString(kSelectionKey, "QxUMDName", "plain.dll");
         }},
        {"the switch off", [] { sim::reg::SeedDword(kSwitchKey, "QXUMWRAPMode", 5); }},
    };
    DoubleState &qx = Qx();
    const uint32_t modules = simwin32::LoadedModuleCount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim::reg::Reset();
        SeedSelection();
        const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
        c.arrange();
        Runtime9 runtime;
        EXPECT_EQ(runtime.Open(open9_), kSelectionFailed);
        EXPECT_EQ(runtime.adapterFuncs.pfnCreateDevice, nullptr);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
        EXPECT_EQ(simwin32::LoadedModuleCount(), modules);
        EXPECT_EQ(qx.liveAdapters, 0);
        SeedSelection();
        sim::reg::SeedDword(kSwitchKey, "QXUMWRAPMode", 10); // the next case starts switched on
        Runtime9 on;
        EXPECT_EQ(on.Open(open9_), S_OK);
    }
}

TEST_F(Selection, NamesAndPathsStayInsideTheirBuffers)
{
    DoubleState &qx = Qx();
    // A name of 99 characters is the longest that reads.
    const std::string longest = std::string(95, 'q') + ".dll";
    simwin32::MapModule("c:\\windows\\system32\\" + longest, QX_DOUBLE_QX_PATH);
    sim::reg::SeedString(kSelectionKey, "QxUMDName", longest);
    {
        Runtime9 runtime;
        EXPECT_EQ(runtime.Open(open9_), S_OK);
        EXPECT_EQ(qx.liveAdapters, 1);
    }
    sim::reg::SeedString(kSelectionKey, "QxUMDName", longest + "x");
    Runtime9 tooLong;
    EXPECT_EQ(tooLong.Open(open9_), kSelectionFailed);
    // The system directory and the name make at most 259 characters: the
    // rest is cut, and the cut path names no file.
    const std::string directory = "c:\\" + std::string(200, 'd');
    simwin32::SetSystemDirectory(Wide(directory.c_str()));
    simwin32::MapModule(directory + "\\" + longest, "/nonexistent/whole.so");
    simwin32::MapModule((directory + "\\" + longest).substr(0, 259), QX_DOUBLE_QX_PATH);
    sim::reg::SeedString(kSelectionKey, "QxUMDName", longest);
    Runtime9 cut;
    EXPECT_EQ(cut.Open(open9_), S_OK); // the path it loaded is the cut one
    EXPECT_EQ(qx.liveAdapters, 1);
}

TEST_F(Selection, AFailedQueryOrRealOpenFailsTheOpen)
{
    DoubleState &qx = Qx();
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    Runtime9 refused;
    refused.queryResult = E_FAIL;
    EXPECT_EQ(refused.Open(open9_), kSelectionFailed);
    qx.openResult = E_OUTOFMEMORY;
    Runtime9 failing;
    EXPECT_EQ(failing.Open(open9_), E_OUTOFMEMORY);
    EXPECT_TRUE(sim::debug::Contains("OpenAdapter_Prologue - Couldn't open HOST DX9 adapter!\n"));
    Runtime10 failing10;
    EXPECT_EQ(failing10.Open(open10_), E_OUTOFMEMORY);
    EXPECT_TRUE(sim::debug::Contains("qxumwrapAdapter10::OpenAdapter - Couldn't open GUEST DX10 adapter!\n"));
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
}

TEST_F(Selection, TheSwitchWorksWithoutAValueAndStaysOffOnceReadOff)
{
    DoubleState &qx = Qx();
    {
        Runtime9 runtime;
        EXPECT_EQ(runtime.Open(open9_), S_OK); // no key, no value: on
    }
    sim::reg::SeedDword(kSwitchKey, "QXUMWRAPMode", 5);
    Runtime9 off;
    EXPECT_EQ(off.Open(open9_), kSelectionFailed);
    sim::reg::DeleteValue(kSwitchKey, "QXUMWRAPMode");
    Runtime9 stillOff;
    EXPECT_EQ(stillOff.Open(open9_), kSelectionFailed);
    Runtime10 stillOff10;
    EXPECT_EQ(stillOff10.Open(open10_), kSelectionFailed);
    EXPECT_EQ(qx.liveAdapters, 0);
    sim::reg::SeedDword(kSwitchKey, "QXUMWRAPMode", 10);
    Runtime9 on;
    EXPECT_EQ(on.Open(open9_), S_OK);
}

TEST_F(Selection, Direct3D10LoadsItsOwnNameByTheSearchOrder)
{
    DoubleState &qx = Qx(), &uma = Uma();
    // Found in the executable's directory before the system directory.
    simwin32::MapModule("c:\\app\\qxd3d10.dll", QX_DOUBLE_UMA_PATH);
    Runtime10 runtime;
    ASSERT_EQ(runtime.Open(open10_), S_OK);
    EXPECT_EQ(uma.liveAdapters, 1);
    EXPECT_EQ(qx.liveAdapters, 0);
    Runtime10 other;
    other.interfaceVersion = 0xa0003;
    EXPECT_EQ(other.Open(open10_), E_INVALIDARG);
}

// ---- Gate ----------------------------------------------------------------------

TEST(Gate, TheDiscreteValueAndTheExecutableDecide)
{
    simwin32::Reset();
    sim::reg::Reset();
    struct Case {
        bool key;
        bool value;
        std::u16string executable;
        bool open;
    } cases[] = {
        {true, false, u"c:\\games\\GAME.EXE", false},
        {true, true, u"c:\\games\\GAME.EXE", true},
        {false, false, u"c:\\games\\GAME.EXE", true},
        {false, false, u"c:\\windows\\system32\\DWM.EXE", false},
        {true, true, u"SideBar.exe", false},
        {true, true, u"c:\\qx\\talvex3.exe", false},
        {true, true, u"c:\\qx\\talvex3.exe2", true},
        {true, true, u"c:\\" + std::u16string(246, u'd') + u"dwm.exe", true},    // 256 characters
        {true, true, u"c:\\" + std::u16string(244, u'd') + u"\\dwm.exe", false}, // 255
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.executable.size());
        sim::reg::Reset();
        if (c.key)
            sim::reg::CreateKey(kSelectionKey);
        if (c.value)
            sim::reg::SeedDword(kSelectionKey, "QxDISCRETE_IN_HYBRID", 1);
        simwin32::SetModulePath(c.executable);
        EXPECT_EQ(umwUseDiscreteAdapter(), c.open);
    }
    sim::reg::SeedDword(kSelectionKey, "QxDISCRETE_IN_HYBRID", 0);
    simwin32::SetModulePath(u"c:\\games\\game.exe");
    EXPECT_FALSE(umwUseDiscreteAdapter());
    simwin32::Reset();
}

// ---- Exports -------------------------------------------------------------------

// The functions and objects a module's dynamic symbol table defines.
std::set<std::string> DefinedExports(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), {});
    std::set<std::string> names;
    if (image.size() < sizeof(Elf32_Ehdr))
        return names;
    const auto *header = reinterpret_cast<const Elf32_Ehdr *>(image.data());
    const auto *sections = reinterpret_cast<const Elf32_Shdr *>(image.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; i++) {
        if (sections[i].sh_type != SHT_DYNSYM)
            continue;
        const char *strings = image.data() + sections[sections[i].sh_link].sh_offset;
        const auto *symbols = reinterpret_cast<const Elf32_Sym *>(image.data() + sections[i].sh_offset);
        for (size_t s = 0; s < sections[i].sh_size / sizeof(Elf32_Sym); s++) {
            const unsigned type = ELF32_ST_TYPE(symbols[s].st_info);
            if (symbols[s].st_shndx != SHN_UNDEF && (type == STT_FUNC || type == STT_OBJECT))
                names.insert(strings + symbols[s].st_name);
        }
    }
    return names;
}

TEST(Exports, EachShimExportsExactlyItsEntryPoints)
{
    EXPECT_EQ(DefinedExports(QXUMWRAP_PATH), (std::set<std::string>{"OpenAdapter", "OpenAdapter10"}));
    std::set<std::string> icd;
#define QX_NAME(result, name, ...) icd.insert(#name);
    GL_ICD_ENTRIES(QX_NAME)
#undef QX_NAME
    EXPECT_EQ(icd.size(), 19u);
    EXPECT_EQ(DefinedExports(QXOGLWRAP_PATH), icd);
}

// ---- Forwarders ----------------------------------------------------------------

class Forwarders : public Direct3DShim
{
  protected:
    template <typename R, typename H, typename... A>
    void Check(DoubleState &state, uint32_t table, uint32_t index, R(APIENTRY *entry)(H, A...), H handle,
               uintptr_t real)
    {
        SCOPED_TRACE(index);
        const size_t before = state.calls.size();
        const EntryCall call = CallGenerated(entry, handle, index * 13 + 1);
        ASSERT_EQ(state.calls.size(), before + 1);
        const DoubleCall &got = state.calls.back();
        EXPECT_EQ(got.table, table);
        EXPECT_EQ(got.index, index);
        EXPECT_EQ(got.handle, real);
        EXPECT_EQ(got.args, call.args);
        if constexpr (!std::is_void_v<R>) {
            EXPECT_EQ(call.result, got.result);
        }
    }
};

TEST_F(Forwarders, EveryDirect3D9EntryReachesItsRealEntryWithTheRealHandle)
{
    for (auto [major, minor, entries] : {std::tuple{6u, 0u, 99u}, std::tuple{6u, 1u, 121u}}) {
        SCOPED_TRACE(entries);
        simwin32::SetWindowsVersion(major, minor, 7600);
        DoubleState &qx = Qx();
        Runtime9 runtime;
        ASSERT_EQ(runtime.Open(open9_), S_OK);
        ASSERT_EQ(runtime.Create(), S_OK);
        const uintptr_t real = RealDevice(qx);
        ASSERT_NE(real, 0u);
        EXPECT_NE(reinterpret_cast<uintptr_t>(runtime.device), real);
        uint32_t checked = 0;
#define QX_CHECK9(name, ...)                                                                                 \
    {                                                                                                        \
        const uint32_t index = IndexOf(&D3DDDI_DEVICEFUNCS::name);                                           \
        if (index < entries && index != 91) {                                                                \
            Check(qx, kTable9, index, runtime.funcs.name, runtime.device, real);                             \
            checked++;                                                                                       \
        }                                                                                                    \
    }
        D3DDDI_DEVICEFUNCS_FIELDS(QX_CHECK9)
#undef QX_CHECK9
        EXPECT_EQ(checked, entries - 1);
        // Destroying forwards too, and frees the shim's record.
        const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
        EXPECT_EQ(runtime.Destroy(), HRESULT(DoubleResult(kTable9, 91)));
        EXPECT_EQ(qx.calls.back().handle, real);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks - 1);
        EXPECT_EQ(qx.liveDevices, 0);
        // GetCaps with the real adapter handle.
        D3DDDIARG_GETCAPS caps = {};
        EXPECT_EQ(runtime.adapterFuncs.pfnGetCaps(runtime.adapter, &caps),
                  HRESULT(DoubleResult(kTableAdapter, 0)));
        EXPECT_EQ(qx.calls.back().handle, LastAdapterResult(qx, kOpenIndex));
    }
}

TEST_F(Forwarders, EveryDirect3D10EntryAndDxgiFunctionReachesTheRealDriver)
{
    for (UINT version : {D3D10_0_DDI_INTERFACE_VERSION, D3D10_1_DDI_INTERFACE_VERSION}) {
        SCOPED_TRACE(version);
        DoubleState &qx = Qx();
        Runtime10 runtime;
        runtime.interfaceVersion = version;
        ASSERT_EQ(runtime.Open(open10_), S_OK);
        ASSERT_EQ(runtime.Create(), S_OK);
        // The real driver's memory lies after the shim's record.
        EXPECT_GT(runtime.deviceSize, qx.deviceSize);
        const uintptr_t real = RealDevice(qx);
        EXPECT_EQ(real, reinterpret_cast<uintptr_t>(runtime.Memory()) + (runtime.deviceSize - qx.deviceSize));
        const uint32_t entries = version == D3D10_1_DDI_INTERFACE_VERSION ? 103 : 101;
        uint32_t checked = 0;
#define QX_CHECK10(result, name, ...)                                                                        \
    {                                                                                                        \
        const uint32_t index = IndexOf(&D3D10_1DDI_DEVICEFUNCS::name);                                       \
        if (index < entries) {                                                                               \
            Check(qx, kTable10, index, runtime.funcs.name, runtime.Device(), real);                          \
            checked++;                                                                                       \
        } else {                                                                                             \
            EXPECT_EQ(reinterpret_cast<void *>(runtime.funcs.name), TableSentinel());                        \
        }                                                                                                    \
    }
        D3D10DDI_DEVICEFUNCS_FIELDS(QX_CHECK10)
        D3D10_1DDI_DEVICEFUNCS_EXTRA_FIELDS(QX_CHECK10)
#undef QX_CHECK10
        EXPECT_EQ(checked, entries);
        runtime.live = false; // destroyed in the loop: the memory is the runtime's, untouched by the shim

        // DXGI: the real driver receives a copy carrying its handle.
        uint32_t index = 0;
#define QX_CHECK_DXGI(name, Record)                                                                          \
    {                                                                                                        \
        Record args = MakeArgument<Record>(index + 40);                                                      \
        args.hDevice = reinterpret_cast<DXGI_DDI_HDEVICE>(runtime.Memory());                                 \
        const Record before = args;                                                                          \
        EXPECT_EQ(runtime.dxgi.name(&args), HRESULT(DoubleResult(kTableDxgi, index)));                       \
        const DoubleCall &got = qx.calls.back();                                                             \
        EXPECT_EQ(got.index, index);                                                                         \
        EXPECT_EQ(got.handle, real);                                                                         \
        EXPECT_NE(got.record, static_cast<const void *>(&args));                                             \
        EXPECT_EQ(std::memcmp(&before, &args, sizeof args), 0);                                              \
        EXPECT_EQ(got.args.size(), sizeof(Record));                                                          \
        EXPECT_EQ(std::memcmp(got.args.data() + 4, reinterpret_cast<const uint8_t *>(&args) + 4,             \
                              sizeof(Record) - 4),                                                           \
                  0);                                                                                        \
        index++;                                                                                             \
    }
        DXGI_DDI_BASE_FUNCTIONS_FIELDS(QX_CHECK_DXGI)
#undef QX_CHECK_DXGI
        EXPECT_EQ(index, 7u);
    }
}

TEST_F(Forwarders, TwoAdaptersInOneProcessKeepTheirOwnHandles)
{
    DoubleState &qx = Qx(), &uma = Uma();
    Runtime9 ours, integrated;
    integrated.vendorId = kUmaVendor;
    integrated.deviceId = kUmaDevice;
    ASSERT_EQ(ours.Open(open9_), S_OK);
    ASSERT_EQ(integrated.Open(open9_), S_OK);
    ASSERT_EQ(ours.Create(), S_OK);
    ASSERT_EQ(integrated.Create(), S_OK);
    const uintptr_t realOurs = RealDevice(qx), realIntegrated = RealDevice(uma);
    D3DDDIARG_RENDERSTATE state = {22, 1};
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(integrated.funcs.pfnSetRenderState(integrated.device, &state),
                  HRESULT(DoubleResult(kTable9, 0)));
        EXPECT_EQ(uma.calls.back().handle, realIntegrated);
        EXPECT_EQ(ours.funcs.pfnFlush(ours.device), HRESULT(DoubleResult(kTable9, 41)));
        EXPECT_EQ(qx.calls.back().handle, realOurs);
        EXPECT_EQ(qx.calls.back().index, 41u);
    }
    EXPECT_EQ(integrated.Destroy(), HRESULT(DoubleResult(kTable9, 91)));
    EXPECT_EQ(uma.liveDevices, 0);
    EXPECT_EQ(qx.liveDevices, 1);
    EXPECT_EQ(integrated.Close(), HRESULT(DoubleResult(kTableAdapter, 2)));
    EXPECT_EQ(uma.liveAdapters, 0);
    EXPECT_EQ(qx.liveAdapters, 1);
    // Each adapter holds its own reference to its driver: the integrated
    // driver's module is still loaded only through the test.
    EXPECT_EQ(uma.detaches, 0);
}

TEST_F(Forwarders, AFailedCreationFreesTheDeviceRecord)
{
    DoubleState &qx = Qx();
    Runtime9 runtime;
    ASSERT_EQ(runtime.Open(open9_), S_OK);
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    qx.createResult = E_OUTOFMEMORY;
    EXPECT_EQ(runtime.Create(), E_OUTOFMEMORY);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
    Runtime10 runtime10;
    ASSERT_EQ(runtime10.Open(open10_), S_OK);
    EXPECT_EQ(runtime10.Create(), E_OUTOFMEMORY);
}

TEST_F(Forwarders, ADriverLoadedPerAdapterIsReleasedAfterItsClose)
{
    DoubleState &uma = Uma();
    Unload(held_.back()); // only the shim holds it from now on
    const uint32_t modules = simwin32::LoadedModuleCount();
    {
        Runtime9 first, second;
        first.vendorId = second.vendorId = kUmaVendor;
        ASSERT_EQ(first.Open(open9_), S_OK);
        ASSERT_EQ(second.Open(open9_), S_OK);
        EXPECT_EQ(simwin32::LoadedModuleCount(), modules + 1);
        EXPECT_EQ(first.Close(), HRESULT(DoubleResult(kTableAdapter, 2)));
        EXPECT_EQ(simwin32::LoadedModuleCount(), modules + 1); // the second adapter still uses it
    }
    EXPECT_EQ(simwin32::LoadedModuleCount(), modules);
    (void)uma;
}

// ---- Hybrid step ---------------------------------------------------------------

class Hybrid : public Direct3DShim
{
  protected:
    void SetUp() override
    {
        Direct3DShim::SetUp();
        sim::reg::SeedDword(kSelectionKey, "QxDISCRETE_IN_HYBRID", 1);
        simwin32::SetModulePath(u"c:\\games\\game.exe");
        SeedDisplays();
    }
    // A display of a third vendor without a DC comes first: an escape sent
    // there fails. Ours is the second.
    static void SeedDisplays()
    {
        simwin32::SetDisplayDevices(
            {{"\\\\.\\DISPLAY1", "Other", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE,
              "PCI\\VEN_2A2A&DEV_0A16", "", nullptr},
             {"\\\\.\\DISPLAY2", "Detached", 0, "PCI\\VEN_5158&DEV_6122", "", nullptr},
             {"\\\\.\\DISPLAY3", "Qx", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, "PCI\\VEN_5158&DEV_6122", "",
              simd3dkmt::AddForeignAdapter(kQxVendor, kQxDevice)}});
    }
};

TEST_F(Hybrid, TheManagersAnswerDecidesTheDevice)
{
    struct Case {
        uint32_t status;
        HRESULT result;
    } cases[] = {
        {0x40000001, S_OK}, {0x40000000, E_FAIL}, {1, S_OK},
        {0, E_FAIL},        {0xFFFFFFFF, E_FAIL}, {5, E_FAIL}, // nobody answered: not a success
    };
    DoubleState &qx = Qx();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        simd3dkmt::AnswerUtilityFunction(0x3F00, c.status);
        Runtime9 runtime;
        ASSERT_EQ(runtime.Open(open9_), S_OK);
        const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
        EXPECT_EQ(runtime.Create(), c.result);
        if (FAILED(c.result)) {
            // The real device is gone before the failure reaches the runtime.
            EXPECT_EQ(qx.liveDevices, 0);
            EXPECT_EQ(qx.calls.back().index, 91u);
            EXPECT_EQ(qx.calls.back().handle, RealDevice(qx));
            EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
        } else {
            EXPECT_EQ(qx.liveDevices, 1);
        }
    }
}

TEST_F(Hybrid, ThePacketGoesToOurDisplayWithHardwareAccess)
{
    simd3dkmt::AnswerUtilityFunction(0x3F00, 0x40000001);
    Runtime9 runtime;
    ASSERT_EQ(runtime.Open(open9_), S_OK);
    ASSERT_EQ(runtime.Create(), S_OK);
    ASSERT_EQ(simd3dkmt::EscapeLog().size(), 1u);
    const simd3dkmt::EscapeRecord &sent = simd3dkmt::EscapeLog()[0];
    ASSERT_EQ(sent.data.size(), 36u);
    uint32_t words[9];
    std::memcpy(words, sent.data.data(), sizeof words);
    EXPECT_EQ(words[0], 0x3F00u);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[3], 4u);
    EXPECT_EQ(words[5], 4u);
    EXPECT_EQ(words[6], 0x5554494Cu);
    EXPECT_EQ(words[7], 0u); // the source the DC's adapter answered
    EXPECT_EQ(words[8], 0u);
    EXPECT_EQ(sent.flags & 1, 1u);
    EXPECT_EQ(sent.input, (std::vector<uint8_t>{1, 0, 0, 0}));
}

TEST_F(Hybrid, ExcludedProcessesAndClosedGatesSendNothing)
{
    DoubleState &qx = Qx();
    simwin32::SetModulePath(u"C:\\Windows\\System32\\Dwm.exe");
    Runtime9 dwm;
    ASSERT_EQ(dwm.Open(open9_), S_OK);
    EXPECT_EQ(dwm.Create(), S_OK);
    simwin32::SetModulePath(u"c:\\games\\game.exe");
    sim::reg::DeleteValue(kSelectionKey, "QxDISCRETE_IN_HYBRID");
    Runtime10 closed;
    ASSERT_EQ(closed.Open(open10_), S_OK);
    EXPECT_EQ(closed.Create(), S_OK);
    EXPECT_TRUE(simd3dkmt::EscapeLog().empty());
    EXPECT_EQ(qx.liveDevices, 2);
}

TEST_F(Hybrid, WithoutADisplayOrAnAnswerTheDeviceFails)
{
    DoubleState &qx = Qx();
    simwin32::SetDisplayDevices({});
    Runtime9 runtime;
    ASSERT_EQ(runtime.Open(open9_), S_OK);
    EXPECT_EQ(runtime.Create(), E_FAIL);
    EXPECT_TRUE(simd3dkmt::EscapeLog().empty());
    // A Direct3D 10 device refused by the manager: destroyed in the runtime's memory.
    SeedDisplays();
    simd3dkmt::AnswerUtilityFunction(0x3F00, 0x40000000);
    Runtime10 runtime10;
    runtime10.interfaceVersion = D3D10_1_DDI_INTERFACE_VERSION;
    ASSERT_EQ(runtime10.Open(open10_), S_OK);
    EXPECT_EQ(runtime10.Create(), E_FAIL);
    EXPECT_EQ(qx.liveDevices, 0);
    EXPECT_EQ(qx.calls.back().index, 99u);
    EXPECT_EQ(qx.calls.back().handle, RealDevice(qx));
}

} // namespace
