// The toolkit's system and registry helpers over the Win32 stand-in: the OS
// version flag from each release's profile (a compatibility layer
// included), registry paths and value reads as tables, and the multibyte
// string walks under code page 932.
#include <algorithm>
#include <cstring>
#include <string>

#include "sim/desktop_sim.h"
#include "sim/registry_hive.h"
#include "sim/win32_sim.h"
#include "system.h"
#include "winuser.h"

namespace
{

class ToolkitSystem : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        simdesktop::Reset();
        sim::reg::Reset();
    }
    void TearDown() override
    {
        simwin32::Reset();
        simdesktop::Reset();
        sim::reg::Reset();
    }
};

struct OsCase {
    const char *name;
    simwin32::WindowsRelease release;
    uint32_t flag;
};

class OsVersionFlag : public ToolkitSystem, public ::testing::WithParamInterface<OsCase>
{
};

TEST_P(OsVersionFlag, FollowsTheRelease)
{
    simwin32::SetWindowsProfile(simwin32::Profile(GetParam().release));
    uint32_t editions = 0xDEAD;
    EXPECT_EQ(GetOsVersionFlags(&editions), GetParam().flag);
    // A workstation without the personal suite bit: professional in the XP group only.
    EXPECT_EQ(editions, (GetParam().flag & QX_OS_XP_GROUP) ? uint32_t(QX_EDITION_PROFESSIONAL) : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Releases, OsVersionFlag,
    ::testing::Values(OsCase{"XpSp0", simwin32::WindowsRelease::XpSp0, 0x400},
                      OsCase{"XpSp1", simwin32::WindowsRelease::XpSp1, 0x800},
                      OsCase{"XpSp2", simwin32::WindowsRelease::XpSp2, 0x1000},
                      OsCase{"VistaSp0", simwin32::WindowsRelease::VistaSp0, 0x4000},
                      OsCase{"VistaSp1", simwin32::WindowsRelease::VistaSp1, 0x8000},
                      OsCase{"VistaSp2", simwin32::WindowsRelease::VistaSp2, 0x10000},
                      OsCase{"VistaSp3", simwin32::WindowsRelease::VistaSp3, 0x20000},
                      OsCase{"Seven", simwin32::WindowsRelease::Seven, 0x40000}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(ToolkitSystem, CompatibilityLayerStillFindsTheRealRelease)
{
    simwin32::SetWindowsProfile(simwin32::Profile(simwin32::WindowsRelease::Seven));
    simwin32::SetCompatibilityLayer(simwin32::Profile(simwin32::WindowsRelease::XpSp2));
    char build[64], service[64];
    uint32_t editions = 0;
    EXPECT_EQ(ClassifyOsVersion(&editions, build, service), 0x40000u);
    // The texts stay the reported ones: only the numbers are probed.
    EXPECT_STREQ(build, "Build 2600");
    EXPECT_STREQ(service, "Service Pack 2");
    EXPECT_EQ(editions, 0u);

    // Vista with service pack 2 under an XP layer: the service pack is probed too.
    simwin32::SetWindowsProfile(simwin32::Profile(simwin32::WindowsRelease::VistaSp2));
    EXPECT_EQ(GetOsVersionFlags(nullptr), 0x10000u);
}

TEST_F(ToolkitSystem, EditionFlags)
{
    struct Case {
        const char *name;
        uint8_t productType;
        uint16_t suite;
        simwin32::WindowsRelease release;
        uint32_t editions;
    };
    const Case cases[] = {
        {"xp home", VER_NT_WORKSTATION, VER_SUITE_PERSONAL, simwin32::WindowsRelease::XpSp2, 0x10},
        {"xp server datacenter", VER_NT_SERVER, VER_SUITE_DATACENTER | VER_SUITE_ENTERPRISE,
         simwin32::WindowsRelease::XpSp1, 0x10000000 | 0x40 | 0x1},
        {"vista server enterprise", VER_NT_SERVER, VER_SUITE_ENTERPRISE, simwin32::WindowsRelease::VistaSp1,
         0x10000000 | 0x4},
        {"embedded seven", VER_NT_WORKSTATION, VER_SUITE_EMBEDDEDNT, simwin32::WindowsRelease::Seven, 0x100},
        {"domain controller", VER_NT_DOMAIN_CONTROLLER, 0, simwin32::WindowsRelease::VistaSp0, 0},
    };
    for (const Case &c : cases) {
        simwin32::WindowsProfile p = simwin32::Profile(c.release);
        p.productType = c.productType;
        p.suiteMask = c.suite;
        simwin32::SetWindowsProfile(p);
        uint32_t editions = 0;
        GetOsVersionFlags(&editions);
        EXPECT_EQ(editions, c.editions) << c.name;
    }

    // Tablet and WOW64 on every platform; no IsWow64Process, no WOW64.
    simwin32::SetWindowsProfile(simwin32::Profile(simwin32::WindowsRelease::Seven));
    simdesktop::SetSystemMetric(SM_TABLETPC, 1);
    simwin32::SetWow64(true);
    uint32_t editions = 0;
    GetOsVersionFlags(&editions);
    EXPECT_EQ(editions, 0x80u | 0x1000u);
    simwin32::HideExport("kernel32.dll", "IsWow64Process");
    EXPECT_FALSE(IsWow64());
}

TEST_F(ToolkitSystem, NonClientMetricsInTheReleasesRecordSize)
{
    NONCLIENTMETRICSA metrics;
    simwin32::SetWindowsProfile(simwin32::Profile(simwin32::WindowsRelease::XpSp2));
    ASSERT_TRUE(GetNonClientMetricsCompat(&metrics));
    EXPECT_EQ(metrics.cbSize, 340u);
    simwin32::SetWindowsProfile(simwin32::Profile(simwin32::WindowsRelease::VistaSp0));
    ASSERT_TRUE(GetNonClientMetricsCompat(&metrics));
    EXPECT_EQ(metrics.cbSize, 344u);
    EXPECT_FALSE(GetNonClientMetricsCompat(nullptr));
}

// ---- Registry ----

bool KeyExists(HKEY root, const char *sub)
{
    HKEY key;
    if (RegOpenKeyExA(root, sub, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

TEST_F(ToolkitSystem, RegOpenPathCases)
{
    HKEY seed;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Qx\\Present", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &seed, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(seed);
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_CONFIG, "Software\\Qx", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &seed,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(seed);

    struct Case {
        const char *path;
        bool create;
        LONG result;
    };
    const Case cases[] = {
        {"HKLM", false, ERROR_INVALID_PARAMETER},
        {"HKXX\\Software", false, ERROR_INVALID_PARAMETER},
        {"hkcu\\Software\\Qx\\Present", false, ERROR_SUCCESS},
        {"HKEY_CURRENT_USER\\Software\\Qx\\Present", false, ERROR_SUCCESS},
        {"HKCC\\Software\\Qx", false, ERROR_SUCCESS},
        {"HKCU\\Software\\Missing\\A\\B", false, ERROR_FILE_NOT_FOUND},
        {"HKCU\\Software\\Qx\\Missing", false, ERROR_FILE_NOT_FOUND},
    };
    for (const Case &c : cases) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenPath(c.path, KEY_READ, &key, c.create), c.result) << c.path;
        EXPECT_EQ(key != nullptr, c.result == ERROR_SUCCESS) << c.path;
        if (key)
            RegCloseKey(key);
    }
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Missing"));

    // With the create flag, each missing level is made in turn.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenPath("HKCU\\Software\\Qx\\One\\Two\\Three", KEY_READ, &key, true), ERROR_SUCCESS);
    EXPECT_TRUE(RegWriteDword(key, "v", 7)); // the created handle has every right
    RegCloseKey(key);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Qx\\One\\Two\\Three"));
    EXPECT_EQ(simwin32::OpenHandleCount(), 0u);
}

TEST_F(ToolkitSystem, RefusedLastLevelAnswersAccessDenied)
{
    HKEY seed;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qx\\Locked", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &seed, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(seed);
    simwin32::RefuseKeyAccess(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qx\\Locked", KEY_SET_VALUE | WRITE_DAC);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenPath("HKLM\\SOFTWARE\\Qx\\Locked", KEY_ALL_ACCESS, &key, true), ERROR_ACCESS_DENIED);
    EXPECT_EQ(key, nullptr);
    // Reading is still allowed, and the view bit asks no right.
    ASSERT_EQ(RegOpenPath("HKLM\\SOFTWARE\\Qx\\Locked", KEY_READ | KEY_WOW64_64KEY, &key, false), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(simwin32::OpenHandleCount(), 0u);
}

// A last level refusing the asked rights but not WRITE_DAC gets the new
// access list and is opened again: an administrator then holds every
// right on it for good; any other user holds only reading, so asking for
// more still answers 5.
TEST_F(ToolkitSystem, RefusedLastLevelIsRepaired)
{
    const struct {
        const char *name;
        bool administrator;
        LONG result;
    } cases[] = {{"administrator", true, ERROR_SUCCESS}, {"interactive user", false, ERROR_ACCESS_DENIED}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HKEY seed;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qx\\Repaired", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &seed, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(seed);
        simwin32::RefuseKeyAccess(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qx\\Repaired", KEY_SET_VALUE | KEY_QUERY_VALUE);
        simwin32::SetProcessAdministrator(c.administrator);
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenPath("HKLM\\SOFTWARE\\Qx\\Repaired", KEY_ALL_ACCESS, &key, false), c.result);
        if (c.result == ERROR_SUCCESS) {
            EXPECT_TRUE(RegWriteDword(key, "value", 7));
            RegCloseKey(key);
        } else {
            EXPECT_EQ(key, nullptr);
        }
        // The list stays: reading is every user's, the rest the administrators'.
        HKEY again = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qx\\Repaired", 0, KEY_ALL_ACCESS, &again), c.result);
        if (again)
            RegCloseKey(again);
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qx\\Repaired", 0, KEY_READ, &again), ERROR_SUCCESS);
        RegCloseKey(again);
        simwin32::SetProcessAdministrator(true);
        EXPECT_EQ(simwin32::OpenHandleCount(), 0u);
    }
}

TEST_F(ToolkitSystem, ValueReads)
{
    HKEY key;
    ASSERT_EQ(RegOpenPath("HKCU\\Software\\Qx", KEY_ALL_ACCESS, &key, true), ERROR_SUCCESS);
    const uint32_t four = 0x11223344;
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    RegSetValueExA(key, "bin4", 0, REG_BINARY, reinterpret_cast<const BYTE *>(&four), 4);
    RegSetValueExA(key, "bin8", 0, REG_BINARY, eight, 8);
    RegSetValueExA(key, "bin3", 0, REG_BINARY, eight, 3);
    RegWriteString(key, "text", "0123456789AB");
    RegWriteString(key, "empty", "");
    RegSetValueExA(key, "expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE *>("%x%"), 4);
    RegWriteDword(key, "dword", 42);

    EXPECT_EQ(RegReadDword(key, "dword", 9), 42u);
    EXPECT_EQ(RegReadDword(key, "bin4", 9), four);
    EXPECT_EQ(RegReadDword(key, "bin8", 9), 9u);
    EXPECT_EQ(RegReadDword(key, "bin3", 9), 9u);
    EXPECT_EQ(RegReadDword(key, "text", 9), 9u);
    EXPECT_EQ(RegReadDword(key, "absent", 9), 9u);

    char out[10];
    EXPECT_TRUE(RegReadString(key, "text", out, sizeof out, "def"));
    EXPECT_STREQ(out, "012345678");
    // A binary value keeps room for the terminator.
    char small[4];
    std::memset(small, 'x', sizeof small);
    EXPECT_TRUE(RegReadString(key, "bin8", small, sizeof small, nullptr));
    EXPECT_EQ(std::string(small, 4), std::string("\x01\x02\x03\0", 4));
    for (const char *name : {"empty", "expand", "absent"}) {
        EXPECT_FALSE(RegReadString(key, name, out, sizeof out, "def")) << name;
        EXPECT_STREQ(out, "def") << name;
    }
    RegCloseKey(key);
}

// ---- Strings ----

TEST_F(ToolkitSystem, MultibyteWalksUnderCodePage932)
{
    simwin32::SetCodePage(932);
    // 0x81 0x5C is one character whose trail byte is a backslash.
    const char path[] = "a\x81\x5C" "b\\c\x81\x5C";
    EXPECT_EQ(StrFindChar(path, '\\'), path + 4);
    EXPECT_EQ(StrFindLastChar(path, '\\'), path + 4);
    EXPECT_EQ(StrFindChar("\x81\x5C", '\\'), nullptr);
    EXPECT_EQ(StrFindSubstring(path, "\\c"), path + 4);
    EXPECT_EQ(StrFindSubstring("\x81\x5C" "c", "\\c"), nullptr);
    EXPECT_EQ(StrCompareNoCase("ABC\x81\x61", "abc\x81\x61"), 0);
    EXPECT_NE(StrCompareNoCase("\x81\x41", "\x81\x61"), 0); // trail bytes are not letters
    EXPECT_TRUE(StrStartsWithNoCase("DISPLAY1", "display"));
    EXPECT_FALSE(StrStartsWithNoCase("DISP", "display"));

    char trail[] = "x\x81\x20  ";
    EXPECT_STREQ(TrimTrailingSpace(trail), "x\x81\x20");
    char cut[8];
    ASSERT_TRUE(CopyStringN(cut, 3, "a\x81\x5C"));
    EXPECT_STREQ(cut, "a"); // the double-byte character does not fit whole

    simwin32::SetCodePage(1252);
    EXPECT_EQ(StrCompareNoCase("\xC9t\xE9", "\xE9T\xC9"), 0);
}

TEST_F(ToolkitSystem, TrimAndCopy)
{
    char text[] = "value\t \r\n";
    EXPECT_STREQ(TrimTrailingSpace(text), "value");
    char counted[] = {'a', 'b', ' ', '\x01', 0, 'z', 0};
    // Only the first length - 1 bytes are looked at: 'z' stays out of view.
    EXPECT_STREQ(TrimTrailingSpaceN(counted, 5), "ab");
    EXPECT_EQ(counted[5], 'z');
    EXPECT_STREQ(SkipLeadingSpace(" \t x"), "x");

    char path[QX_PATH_TEXT];
    EXPECT_TRUE(FormatPathText(path, "%s\\%s", "c:\\app", "qxdeck.cfg"));
    EXPECT_STREQ(path, "c:\\app\\qxdeck.cfg");
    const std::string longText(400, 'p');
    EXPECT_FALSE(FormatPathText(path, "%s", longText.c_str()));
    EXPECT_TRUE(CopyPathText(path, longText.c_str()));
    EXPECT_EQ(std::strlen(path), QX_PATH_TEXT - 1);

    WCHAR wide[8];
    ASSERT_TRUE(AnsiToWide(wide, "\x80" "a", 8));
    EXPECT_EQ(wide[0], 0x20AC);
    EXPECT_EQ(wide[2], 0);
    EXPECT_FALSE(AnsiToWide(wide, "too long text", 4));
}

} // namespace

namespace
{

TEST_F(ToolkitSystem, VersionStrings)
{
    simwin32::VersionStrings strings;
    strings.language = 0x0407;
    strings.codePage = 0x04B0;
    strings.values = {{"\\StringFileInfo\\040704b0\\ProductVersion", "8.1.2"},
                      {"\\StringFileInfo\\040904E4\\FileVersion", "8.1.2.77"}};
    simwin32::SetModuleVersionStrings(u"c:\\windows\\system32\\qxdeck.exe", strings);
    char out[16];
    EXPECT_TRUE(GetProductVersionString("qxdeck.exe", out, sizeof out));
    EXPECT_STREQ(out, "8.1.2");
    // Not under the translation: the US English table.
    EXPECT_TRUE(GetFileVersionString("c:\\windows\\system32\\qxdeck.exe", out, sizeof out));
    EXPECT_STREQ(out, "8.1.2.77");
    EXPECT_TRUE(GetFileVersionString("qxdeck.exe", out, 4));
    EXPECT_STREQ(out, "8.1");
    EXPECT_FALSE(GetVersionInfoString("qxdeck.exe", "Comments", out, sizeof out));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(GetProductVersionString("absent.dll", out, sizeof out));

    // Without a translation table the US English table still answers.
    strings.translation = false;
    simwin32::SetModuleVersionStrings(u"d:\\tools\\qxcpl.dll", strings);
    EXPECT_FALSE(GetProductVersionString("d:\\tools\\qxcpl.dll", out, sizeof out));
    EXPECT_TRUE(GetFileVersionString("d:\\tools\\qxcpl.dll", out, sizeof out));
    EXPECT_STREQ(out, "8.1.2.77");
}

} // namespace

namespace
{

HWND MakeWindow(int x, int y, int width, int height)
{
    WNDCLASSA cls{};
    cls.lpfnWndProc = DefWindowProcA;
    cls.lpszClassName = "ToolkitTestWindow";
    RegisterClassA(&cls); // once; later calls find it registered
    return CreateWindowExA(0, "ToolkitTestWindow", "", WS_POPUP, x, y, width, height, nullptr, nullptr, nullptr,
                           nullptr);
}

TEST_F(ToolkitSystem, CenterWindowOverStaysInsideTheWorkArea)
{
    simwin32::DisplayDevice display;
    display.deviceName = "\\\\.\\DISPLAY1";
    display.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE;
    simwin32::SetDisplayDevices({display});
    RECT work{0, 0, 1024, 738}; // a task bar at the bottom
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETWORKAREA, 0, &work, 0));
    struct Case {
        const char *name;
        RECT reference;
        SIZE window;
        POINT expected;
    };
    const Case cases[] = {
        {"centred", {100, 100, 500, 400}, {200, 100}, {200, 200}},
        {"right and bottom", {900, 600, 1100, 700}, {300, 200}, {1020 - 300, 734 - 200}},
        {"left and top", {-50, -50, 50, 50}, {200, 200}, {4, 4}},
        {"wider than the area", {0, 0, 100, 100}, {1200, 50}, {4, 25}},
    };
    for (const Case &c : cases) {
        HWND reference = MakeWindow(c.reference.left, c.reference.top, c.reference.right - c.reference.left,
                                    c.reference.bottom - c.reference.top);
        HWND window = MakeWindow(0, 0, c.window.cx, c.window.cy);
        CenterWindowOver(reference, window);
        RECT r;
        ASSERT_TRUE(GetWindowRect(window, &r)) << c.name;
        EXPECT_EQ(r.left, c.expected.x) << c.name;
        EXPECT_EQ(r.top, c.expected.y) << c.name;
        EXPECT_EQ(r.right - r.left, c.window.cx) << c.name;
        DestroyWindow(window);
        DestroyWindow(reference);
    }
    EXPECT_EQ(GetItemOrSelf(nullptr, -1), nullptr);
}

} // namespace

#include <filesystem>
#include <fstream>

#include "shellapi.h"
#include "sim/sandbox.h"
#include "sim/shell_sim.h"

namespace
{

class ToolkitPrograms : public ToolkitSystem
{
  protected:
    void SetUp() override
    {
        ToolkitSystem::SetUp();
        sim::sandbox::Reset();
        simshell::Reset();
    }
    void TearDown() override
    {
        EXPECT_EQ(simshell::OpenProcessHandles(), 0u);
        simshell::Reset();
        sim::sandbox::Reset();
        ToolkitSystem::TearDown();
    }
    static void MakeFile(const std::string &windowsPath)
    {
        const std::string host = sim::sandbox::HostPath(windowsPath);
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        std::ofstream(host) << "x";
    }
};

TEST_F(ToolkitPrograms, ShellExecuteRunVerbsAndWaits)
{
    struct Case {
        simwin32::WindowsRelease release;
        bool elevate, wait;
        const char *verb;
        uint32_t mask;
    };
    const Case cases[] = {
        {simwin32::WindowsRelease::VistaSp0, true, true, "runas", SEE_MASK_NOCLOSEPROCESS},
        {simwin32::WindowsRelease::XpSp2, true, false, "open", 0},
        {simwin32::WindowsRelease::Seven, false, false, "open", 0},
    };
    int ran = 0;
    simshell::SetProgramAction("c:\\app\\setup.exe", [&](const std::string &arguments) {
        EXPECT_EQ(arguments, "-s");
        ran++;
        return 0u;
    });
    for (const Case &c : cases) {
        simwin32::SetWindowsProfile(simwin32::Profile(c.release));
        EXPECT_TRUE(ShellExecuteRun("c:\\app\\setup.exe", "-s", c.elevate, c.wait));
        const simshell::StartRecord start = simshell::Starts().back();
        EXPECT_EQ(start.verb, c.verb);
        EXPECT_EQ(start.mask, c.mask);
        EXPECT_EQ(start.show, SW_SHOWDEFAULT);
        EXPECT_EQ(start.directory, "");
    }
    EXPECT_EQ(ran, 3);
    EXPECT_FALSE(ShellExecuteRun("", nullptr, false, false));
    EXPECT_FALSE(ShellExecuteRun(nullptr, nullptr, false, true));
    EXPECT_EQ(simshell::Starts().size(), 3u);
    simshell::SetShellResult(32);
    EXPECT_FALSE(ShellOpenFile("c:\\docs\\readme.txt"));
    EXPECT_EQ(simshell::Starts().back().parameters, "");
}

TEST_F(ToolkitPrograms, RunAssociatedProgram)
{
    MakeFile("c:\\windows\\system32\\rundll32.exe");
    MakeFile("c:\\docs\\guide.txt");
    simshell::SetAssociation(".txt", "c:\\windows\\notepad.exe");
    DWORD process = 0, thread = 0;
    EXPECT_TRUE(RunAssociatedProgram("c:\\windows\\system32\\rundll32.exe", "shell32.dll,Control_RunDLL desk.cpl,,3",
                                     nullptr, false, &process, &thread));
    simshell::StartRecord start = simshell::Starts().back();
    EXPECT_TRUE(start.createProcess);
    EXPECT_EQ(start.file, "c:\\windows\\system32\\rundll32.exe");
    EXPECT_EQ(start.parameters, "\"c:\\windows\\system32\\rundll32.exe\" shell32.dll,Control_RunDLL desk.cpl,,3");
    EXPECT_EQ(start.creationFlags, uint32_t(CREATE_DEFAULT_ERROR_MODE));
    EXPECT_EQ(start.startupSize, 68u);
    EXPECT_FALSE(start.inheritHandles);
    EXPECT_NE(process, 0u);
    EXPECT_EQ(thread, process + 4);

    // A document opens in its associated program; waiting writes no ids.
    process = thread = 0;
    EXPECT_TRUE(RunAssociatedProgram("c:\\docs\\guide.txt", "c:\\docs\\guide.txt", nullptr, true, &process, &thread));
    EXPECT_EQ(simshell::Starts().back().file, "c:\\windows\\notepad.exe");
    EXPECT_EQ(process, 0u);

    const size_t starts = simshell::Starts().size();
    EXPECT_FALSE(RunAssociatedProgram("c:\\docs\\missing.txt", "x", nullptr, false, nullptr, nullptr));
    EXPECT_FALSE(RunAssociatedProgram("", "", nullptr, false, nullptr, nullptr));
    EXPECT_EQ(simshell::Starts().size(), starts);
    simshell::FailCreateProcess(2);
    EXPECT_FALSE(RunAssociatedProgram("c:\\docs\\guide.txt", "", nullptr, false, nullptr, nullptr));
}

} // namespace

namespace
{

TEST_F(ToolkitSystem, TextWidthsAddUpByCharacter)
{
    HDC dc = CreateCompatibleDC(nullptr);
    LOGFONTA normal{};
    normal.lfHeight = -12;
    std::strcpy(normal.lfFaceName, "Tahoma");
    LOGFONTA bold = normal;
    bold.lfWeight = FW_BOLD;
    HFONT regular = CreateFontIndirectA(&normal), heavy = CreateFontIndirectA(&bold);
    auto width = [&](HFONT font, const char *text) {
        HGDIOBJ old = SelectObject(dc, font);
        SIZE size{};
        EXPECT_TRUE(GetTextExtentPoint32A(dc, text, lstrlenA(text), &size));
        SelectObject(dc, old);
        return size.cx;
    };
    EXPECT_EQ(width(regular, "Mode 1024x768"),
              width(regular, "Mode ") + width(regular, "1024") + width(regular, "x768"));
    EXPECT_GT(width(heavy, "Mode"), width(regular, "Mode"));
    EXPECT_GT(width(regular, "WWW"), width(regular, "iii"));
    EXPECT_EQ(width(regular, ""), 0);
    // The same face, height and weight measure the same under another name.
    std::strcpy(normal.lfFaceName, "Arial");
    HFONT other = CreateFontIndirectA(&normal);
    EXPECT_EQ(width(other, "Display"), width(regular, "Display"));
    TEXTMETRICA metrics;
    HGDIOBJ old = SelectObject(dc, regular);
    ASSERT_TRUE(GetTextMetricsA(dc, &metrics));
    EXPECT_EQ(metrics.tmAscent + metrics.tmDescent, metrics.tmHeight);
    EXPECT_EQ(metrics.tmHeight - metrics.tmInternalLeading, 12);
    // A double-byte character of code page 932 is one full-width box.
    simwin32::SetCodePage(932);
    SIZE kanji{};
    ASSERT_TRUE(GetTextExtentPoint32A(dc, "\x93\xfa\x96\x7b", 4, &kanji));
    EXPECT_EQ(kanji.cx, 24);
    SelectObject(dc, old);
    for (HFONT f : {regular, heavy, other})
        DeleteObject(f);
    DeleteDC(dc);
    SIZE none;
    EXPECT_FALSE(GetTextExtentPoint32A(dc, "x", 1, &none)); // a stale DC
}

TEST_F(ToolkitSystem, ComboDroppedWidthFitsTheWidestItem)
{
    const uint32_t dcs = simdesktop::DcCount();
    HWND dialog = MakeWindow(0, 0, 300, 200);
    HWND combo = CreateWindowExA(0, "ComboBox", "", WS_CHILD | CBS_DROPDOWNLIST | CBS_SORT, 10, 10, 60, 100, dialog,
                                 reinterpret_cast<HMENU>(uintptr_t(100)), nullptr, nullptr);
    ASSERT_NE(combo, nullptr);
    const char *items[] = {"Mid item", "A much longer entry", "Zed"};
    for (const char *item : items)
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    EXPECT_EQ(GetComboCount(dialog, 100), 3);
    char text[64];
    ASSERT_EQ(SendMessageA(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text)), 19);
    EXPECT_STREQ(text, "A much longer entry"); // sorted
    EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXT, 3, reinterpret_cast<LPARAM>(text)), CB_ERR);
    EXPECT_EQ(SendMessageA(combo, CB_SETITEMDATA, 7, 1), CB_ERR);

    HDC dc = GetWindowDC(combo);
    ASSERT_NE(dc, nullptr);
    int widest = 0;
    for (const char *item : items)
        widest = std::max(widest, MeasureItemWidth(dc, nullptr, item));
    ReleaseDC(combo, dc);
    EXPECT_EQ(FitComboDroppedWidth(dialog, 100, true), widest + GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_EQ(SendMessageA(combo, CB_GETDROPPEDWIDTH, 0, 0), widest + GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_EQ(FitComboDroppedWidth(dialog, 101, false), -1);
    EXPECT_EQ(MeasureItemWidth(nullptr, nullptr, "x"), 0);
    // An empty list leaves the width alone.
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    EXPECT_EQ(FitComboDroppedWidth(dialog, 100, false), 0);
    EXPECT_EQ(SendMessageA(combo, CB_GETDROPPEDWIDTH, 0, 0), widest + GetSystemMetrics(SM_CXVSCROLL));
    DestroyWindow(dialog);
    EXPECT_EQ(simdesktop::DcCount(), dcs); // every window DC given back
}

} // namespace
