// The OpenGL shim: its choice at process attach over the desktop's display
// devices, the name it loads, and every export passed to the chosen driver.
#include "runtimes.h"
#include "shim_fixture.h"

namespace
{

// A display's DC: of a foreign adapter, none, or one no adapter answers.
enum DisplayDc { kForeignDc, kNoDc, kUnknownDc };
struct Display {
    uint16_t vendorId, deviceId;
    DisplayDc dc = kForeignDc;
};

// The shim picks its driver while it is being loaded, so a test sets up the registry, the modules
// and the displays first and calls Load last.
class OpenGLShim : public ShimTest
{
  protected:
    // The desktop's displays, each on a foreign adapter of these IDs.
    void SetDisplays(const std::vector<Display> &displays)
    {
        std::vector<simwin32::DisplayDevice> devices;
        for (size_t i = 0; i < displays.size(); i++) {
            const Display &d = displays[i];
            char id[64];
            std::snprintf(id, sizeof id, "PCI\\VEN_%04X&DEV_%04X", d.vendorId, d.deviceId);
            devices.push_back(
                {"\\\\.\\DISPLAY" + std::to_string(i + 1), "display",
                 DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (i == 0 ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0u), id, "",
                 d.dc == kForeignDc   ? simd3dkmt::AddForeignAdapter(d.vendorId, d.deviceId)
                 : d.dc == kUnknownDc ? reinterpret_cast<HDC>(0x7777)
                                      : nullptr});
        }
        // A display not on the desktop is never examined.
        devices.push_back({"\\\\.\\DISPLAYV", "mirror", 0, "PCI\\VEN_5158&DEV_6122", "", nullptr});
        // The mirror has the IDs of ours and no DC. A walk that took it in would stop there, and
        // the layouts with integrated displays alone would no longer load.
        simwin32::SetDisplayDevices(devices);
    }
    // The driver the shim's exports reach: its double's state, or null.
    DoubleState *Chosen(HMODULE shim)
    {
        // One call goes through the shim, and the log that grew names the driver. The call stays
        // in that log, so a count taken before Chosen is out of date after it.
        auto swap = Export<BOOL(APIENTRY *)(HDC)>(shim, "DrvSwapBuffers");
        DoubleState &qx = Qx(), &uma = Uma();
        const size_t qxCalls = qx.calls.size(), umaCalls = uma.calls.size();
        swap(reinterpret_cast<HDC>(0x77));
        // Exactly one new record in one log counts. A call that reached both doubles, neither, or
        // one of them twice gives null.
        if (qx.calls.size() == qxCalls + 1 && uma.calls.size() == umaCalls)
            return &qx;
        if (uma.calls.size() == umaCalls + 1 && qx.calls.size() == qxCalls)
            return &uma;
        return nullptr;
    }
    const Display ours{kQxVendor, kQxDevice}, integrated{kUmaVendor, kUmaDevice};
};

// Ours wins wherever it stands: "integrated, then ours" still gives Qx, so the walk goes on past
// an integrated display. A display without a DC ends it before the one behind it is seen.
TEST_F(OpenGLShim, TheDisplaysOfTheDesktopChooseTheDriverOnce)
{
    enum Choice { kOurs, kIntegrated, kRefused };
    struct Case {
        const char *what;
        std::vector<Display> displays;
        Choice choice;
    } cases[] = {
        {"one integrated display", {integrated}, kIntegrated},
        {"two integrated displays", {integrated, integrated}, kIntegrated},
        {"integrated, then ours", {integrated, ours}, kOurs},
        {"ours, then integrated", {ours, integrated}, kOurs},
        {"a display without a DC stops the walk", {{kUmaVendor, kUmaDevice, kNoDc}, ours}, kRefused},
        {"no display", {}, kRefused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetDisplays(c.displays);
        HMODULE shim = Load(QXOGLWRAP_PATH);
        if (c.choice == kRefused) {
            EXPECT_EQ(shim, nullptr);
            continue;
        }
        ASSERT_NE(shim, nullptr);
        DoubleState *chosen = Chosen(shim);
        EXPECT_EQ(chosen, c.choice == kOurs ? &Qx() : &Uma());
        // Changes of the layout do not change the driver.
        SetDisplays({c.choice == kOurs ? integrated : ours});
        // After the case {integrated} the layout becomes {ours}, and the call must still land in
        // Uma's log: the choice is made at load, not per call.
        EXPECT_EQ(Chosen(shim), chosen);
        EXPECT_EQ(simd3dkmt::OpenAdapterCount(), 0u);
        // Without this the next case's Load would find the module still attached and keep this
        // case's choice.
        Unload(shim);
    }
}

TEST_F(OpenGLShim, WhatTheSelectionCannotHaveRefusesTheLoad)
{
    struct Case {
        const char *what;
        std::function<void()> arrange;
        Display display;
        bool loads;
    } cases[] = {
        {"no QxCheckID", [] { sim::reg::DeleteValue(kSelectionKey, "QxCheckID"); }, ours, false},
        {"no UMAICDName", [] { sim::reg::DeleteValue(kSelectionKey, "UMAICDName"); }, integrated, false},
        {"no QxICDName: ours counts as examined", [] { sim::reg::DeleteValue(kSelectionKey, "QxICDName"); },
         ours, true},
        {"a missing library", [] { sim::reg::SeedString(kSelectionKey, "QxICDName", "absent"); }, ours,
         false},
        {"a display whose adapter cannot be opened", [] {}, {kUmaVendor, kUmaDevice, kUnknownDc}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim::reg::Reset();
        SeedSelection();
        // Runs after SeedSelection because it deletes or overwrites values written there; seeding
        // later would put them back.
        c.arrange();
        SetDisplays({c.display});
        HMODULE shim = Load(QXOGLWRAP_PATH);
        EXPECT_EQ(shim != nullptr, c.loads);
        if (shim) {
            // The one case that loads has a display of ours but no QxICDName, and it ends at the
            // integrated driver.
            EXPECT_EQ(Chosen(shim), &Uma());
            Unload(shim);
        }
    }
}

TEST_F(OpenGLShim, TheExtensionIsAddedOnlyWhenNeitherSpellingIsThere)
{
    // Only qxicd.dll.dll leads to a double; qxicd.dll points at a file that does not exist. The
    // name "qxicd.Dll" therefore loads only if ".dll" is added to it: a mixed-case ending counts
    // as neither spelling.
    simwin32::MapModule("c:\\windows\\system32\\qxicd.dll", "/nonexistent/qxicd.so");
    simwin32::MapModule("c:\\windows\\system32\\ogl.dll", QX_DOUBLE_QX_PATH);
    simwin32::MapModule("c:\\windows\\system32\\qxicd.dll.dll", QX_DOUBLE_QX_PATH);
    SetDisplays({ours});
    for (const char *name : {"ogl", "ogl.dll", "OGL.DLL", "qxicd.Dll"}) {
        SCOPED_TRACE(name);
        sim::reg::SeedString(kSelectionKey, "QxICDName", name);
        HMODULE shim = Load(QXOGLWRAP_PATH);
        ASSERT_NE(shim, nullptr);
        EXPECT_EQ(Chosen(shim), &Qx());
        Unload(shim);
    }
    // ".DLL" kept as it stands: with ".dll" added it would not be found.
    simwin32::MapModule("c:\\windows\\system32\\ogl.dll.dll", "/nonexistent/ogl.so");
    sim::reg::SeedString(kSelectionKey, "QxICDName", "OGL.DLL");
    HMODULE shim = Load(QXOGLWRAP_PATH);
    ASSERT_NE(shim, nullptr);
    Unload(shim);
}

TEST_F(OpenGLShim, EveryExportPassesItsArgumentsAndResult)
{
    SetDisplays({integrated, ours});
    HMODULE shim = Load(QXOGLWRAP_PATH);
    ASSERT_NE(shim, nullptr);
    DoubleState &qx = Qx();
    // Follows the order of GL_ICD_ENTRIES and is also the index expected in the double's record.
    uint32_t index = 0;
// The seed moves by 11 per export (3, 14, 25), so neighbours get different arguments. The log must
// have grown by exactly one before back() is read, or an older record would be compared. Results
// are not compared for void exports, nor for the last entry of the list.
#define QX_CHECK_GL(Result, name, ...)                                                                       \
    {                                                                                                        \
        SCOPED_TRACE(#name);                                                                                 \
        auto entry = Export<Result(APIENTRY *)(__VA_ARGS__)>(shim, #name);                                   \
        ASSERT_NE(entry, nullptr);                                                                           \
        const size_t before = qx.calls.size();                                                               \
        const EntryCall call = CallExport(entry, index * 11 + 3);                                            \
        ASSERT_EQ(qx.calls.size(), before + 1);                                                              \
        EXPECT_EQ(qx.calls.back().table, kTableGl);                                                          \
        EXPECT_EQ(qx.calls.back().index, index);                                                             \
        EXPECT_EQ(qx.calls.back().args, call.args);                                                          \
        if (index + 1 < GL_ICD_ENTRY_COUNT && !std::is_void_v<Result>) {                                     \
            EXPECT_EQ(call.result, qx.calls.back().result);                                                  \
        }                                                                                                    \
        index++;                                                                                             \
    }
    // A failed ASSERT in one expansion leaves the whole test, so the exports after it are not
    // tried.
    GL_ICD_ENTRIES(QX_CHECK_GL)
#undef QX_CHECK_GL
    EXPECT_EQ(index, 19u);
    // The driver refused the version; the shim answers TRUE.
    auto validate = Export<BOOL(APIENTRY *)(ULONG)>(shim, "DrvValidateVersion");
    EXPECT_EQ(validate(2), TRUE);
    EXPECT_EQ(qx.calls.back().result, uint64_t(FALSE));
}

TEST_F(OpenGLShim, ExportsTheDriverLacksAnswerZeroWithoutACall)
{
    // A library without DllMain or any Drv* export.
    simwin32::MapModule("c:\\windows\\system32\\plain.dll", "libqxd3dkmt.so");
    // The name has no extension, so plain.dll is what gets loaded, and the load succeeds although
    // no export is found in it.
    sim::reg::SeedString(kSelectionKey, "QxICDName", "plain");
    SetDisplays({ours});
    HMODULE shim = Load(QXOGLWRAP_PATH);
    ASSERT_NE(shim, nullptr);
    // Zero takes the form of the result type: FALSE for a BOOL, null for a handle. For the void
    // export below, the check is just that the call returns.
    EXPECT_EQ(Export<BOOL(APIENTRY *)(HDC)>(shim, "DrvSwapBuffers")(reinterpret_cast<HDC>(0x77)), FALSE);
    // A driver that has this export and refuses the version still gives TRUE; one without the
    // export gives FALSE.
    EXPECT_EQ(Export<BOOL(APIENTRY *)(ULONG)>(shim, "DrvValidateVersion")(2), FALSE);
    EXPECT_EQ(Export<DHGLRC(APIENTRY *)(HDC)>(shim, "DrvCreateContext")(reinterpret_cast<HDC>(0x77)), 0u);
    Export<void(APIENTRY *)(INT, FARPROC *)>(shim, "DrvSetCallbackProcs")(1, nullptr);
}

} // namespace
