// The video colour plug-in's model: conversions and the gamma ramp against
// references computed here, the registry storage, and the escapes on the
// real path (SendDriverEscape -> D3DKMTEscape -> qxkmd on a started board).
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "escape_channel.h"
#include "sim/d3dkmt_sim.h"
#include "sim/desktop_sim.h"
#include "sim/display_board.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/shell_sim.h"
#include "sim/win32_sim.h"
#include "system.h"
#include "video_board.h"
#include "video_colour.h"

namespace
{

// ---------------------------------------------------------------------------
// Conversions and the ramp.

TEST(VideoColourUnits, DriverUnitsOfUserValues)
{
    // Settings that are all at their defaults map to the driver's own default numbers and bypass
    // the per-value formulas.
    const VideoColorSettings defaults = DefaultVideoColorSettings();
    const DriverColour d = ToDriverColour(defaults, true);
    EXPECT_EQ(d.hue, 0);
    EXPECT_EQ(d.saturation, 10000);
    EXPECT_EQ(d.brightness, 750);
    EXPECT_EQ(d.contrast, 10000);
    // Hue and brightness are two straight lines that meet at user value 128. Brightness 64 gives
    // 64 * 750 / 128 = 375 on the lower one, and 129 gives 750 + 1 * 9250 / 127 = 822 on the upper
    // one. Saturation is a single line, so 1 gives 20000 / 255 = 78, cut to a whole number.
    struct Row {
        int index;
        int32_t user, driver;
    } const rows[] = {
        {VC_HUE, 128, 0},           {VC_HUE, 0, -180},         {VC_HUE, 255, 180},
        {VC_SATURATION, 255, 20000}, {VC_SATURATION, 1, 78},   {VC_BRIGHTNESS, 255, 10000},
        {VC_BRIGHTNESS, 64, 375},    {VC_BRIGHTNESS, 128, 750}, {VC_BRIGHTNESS, 129, 822},
        {VC_CONTRAST, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.index << " " << r.user);
        EXPECT_EQ(UserToDriver(r.index, r.user), r.driver);
    }
    // One value off its default: the formulas, so saturation 128 is not 10000.
    VideoColorSettings s = defaults;
    s.hue = 129;
    // The formula gives 10039 here. Moving the hue alone therefore also shifts the saturation that
    // is sent, by 39 units from the default 10000.
    EXPECT_EQ(ToDriverColour(s, true).saturation, 128 * 20000 / 255);
    // Gamma counts only when the adapter supports it.
    s = defaults;
    s.gamma = 150;
    EXPECT_EQ(ToDriverColour(s, false).saturation, 10000);
    EXPECT_EQ(ToDriverColour(s, true).saturation, 128 * 20000 / 255);
}

TEST(VideoColourUnits, DriverUnitsBackToTheSameUserValue)
{
    // All 256 user values of each index must survive the trip, so the way back has to round and
    // not cut. Saturation 1 becomes 78, and 78 * 255 / 20000 is 0.99, which would be cut to 0. The
    // loop also relies on VC_HUE to VC_CONTRAST being consecutive numbers.
    for (int index = VC_HUE; index <= VC_CONTRAST; index++)
        for (int32_t user = 0; user <= 255; user++) {
            SCOPED_TRACE(testing::Message() << index << " " << user);
            ASSERT_EQ(DriverToUser(index, UserToDriver(index, user)), user);
        }
    // The driver's defaults and values between two steps.
    EXPECT_EQ(DriverToUser(VC_SATURATION, 10000), 128);
    EXPECT_EQ(DriverToUser(VC_BRIGHTNESS, 750), 128);
    EXPECT_EQ(DriverToUser(VC_HUE, 0), 128);
    // 376 lies just above the 375 of user value 64 and goes to the nearer step. The two checks
    // after it lie beyond the driver's range and end at the limits 255 and 0.
    EXPECT_EQ(DriverToUser(VC_BRIGHTNESS, 376), 64);
    EXPECT_EQ(DriverToUser(VC_BRIGHTNESS, 99999), 255);
    EXPECT_EQ(DriverToUser(VC_HUE, -1000), 0);
}

TEST(VideoColourUnits, GammaRampAgainstALongDoubleCurve)
{
    // The list holds both limits of the accepted range, 10 and 200, and values on either side of
    // 100, where the exponent rule changes.
    for (int32_t gamma : {10, 50, 100, 150, 200}) {
        SCOPED_TRACE(gamma);
        uint8_t table[256];
        ASSERT_TRUE(ComputeGammaRamp(gamma, table));
        const long double x = gamma / 100.0L;
        // Up to 100 the exponent is the gamma itself, above it grows twice as fast: 50 gives 0.5,
        // 150 gives 2 and 200 gives 3. Both branches give 1 at 100, so the curve has no jump
        // there.
        const long double e = x <= 1 ? x : 2 * x - 1;
        int mismatches = 0;
        for (int i = 0; i < 256; i++) {
            // The 0.005 keeps a result that rounding error leaves a hair under a whole number from
            // dropping to the number below. The straight ramp of gamma 100 depends on it, as each
            // of its entries sits exactly on a step.
            long double v = std::floor(255.0L * std::pow(i / 255.0L, 1.0L / e) + 0.005L);
            // The single-precision exponent may move a value sitting on a step.
            if (std::abs(static_cast<int>(v) - table[i]) > 1)
                ADD_FAILURE() << "entry " << i << ": " << int(table[i]) << " against " << double(v);
            // Entries that are off by one pass the check above but are counted, so a table that is
            // slightly wrong along its whole length still fails at the limit of two.
            mismatches += static_cast<int>(v) != table[i];
            if (gamma == 100) {
                EXPECT_EQ(table[i], i);
            }
        }
        EXPECT_LE(mismatches, 2);
        EXPECT_EQ(table[0], 0);
        EXPECT_EQ(table[255], 255);
    }
    uint8_t table[256];
    EXPECT_TRUE(ComputeGammaRamp(200, table));
    // 255 times the cube root of 128 / 255 is about 202.7, so the entry is 202.
    EXPECT_EQ(table[128], static_cast<int>(255.0 * std::pow(128 / 255.0, 1.0 / 3.0) + 0.005)); // exponent 3
    // 9 and 201 are the first values outside the range on each side; the function reports them as
    // refused and does not clamp them.
    EXPECT_FALSE(ComputeGammaRamp(9, table));
    EXPECT_FALSE(ComputeGammaRamp(201, table));
}

TEST(VideoColourUnits, UnitIndexOfADisplayName)
{
    // The unit digit is looked for behind "\UNIT" in either letter case. Adapter numbers of one,
    // two and three digits are listed because the suffix then starts at different places. A
    // missing digit, UNIT9 and a name without the suffix all give unit 0.
    struct Row {
        const char *name;
        uint32_t index;
    } const rows[] = {
        {"\\\\.\\DISPLAY1", 0},          {"\\\\.\\DISPLAY1\\UNIT1", 1}, {"\\\\.\\DISPLAY10\\UNIT2", 2},
        {"\\\\.\\DISPLAY10\\UNIT", 0},   {"\\\\.\\DISPLAY2\\Unit3", 3}, {"\\\\.\\DISPLAY1\\UNIT9", 0},
        {"\\\\.\\DISPLAY1\\MONITOR0", 0}, {"DISPLAY", 0},               {"", 0},
        {"\\\\.\\DISPLAY123\\UNIT1", 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(UnitIndexFromName(r.name), r.index);
    }
    EXPECT_EQ(UnitIndexFromName(nullptr), 0u);
}

// ---------------------------------------------------------------------------
// Storage.

class VideoColourStorage : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The simulators are emptied before the profile and the display are set, since a reset
        // afterwards would take them away again. The device key of this one display is the source
        // of the {ABCD}\0000 part in the unit keys expected below.
        simwin32::Reset();
        sim::reg::Reset();
        ResetVideoColour();
        simwin32::SetWindowsProfile(simwin32::Profile(simwin32::WindowsRelease::VistaSp2));
        simwin32::DisplayDevice display;
        display.deviceName = "\\\\.\\DISPLAY1";
        display.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE;
        display.deviceKey = "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{ABCD}\\0000";
        simwin32::SetDisplayDevices({display});
    }
    void TearDown() override
    {
        ResetVideoColour();
        simwin32::Reset();
        sim::reg::Reset();
    }
    static void WriteText(const char *path, const char *name, const char *text)
    {
        // The last argument has a missing key created, so a test can write to a path without
        // preparing it.
        HKEY key;
        ASSERT_EQ(RegOpenPath(path, KEY_ALL_ACCESS, &key, true), ERROR_SUCCESS);
        RegWriteString(key, name, text);
        RegCloseKey(key);
    }
    static void WriteDword(const char *path, const char *name, DWORD value)
    {
        HKEY key;
        ASSERT_EQ(RegOpenPath(path, KEY_ALL_ACCESS, &key, true), ERROR_SUCCESS);
        RegWriteDword(key, name, value);
        RegCloseKey(key);
    }
    static DWORD ReadDword(const char *path, const char *name)
    {
        // 0xDEAD stands for a missing key as well as for a missing value. The key is opened
        // without being created, so that looking at a path does not bring it into being.
        HKEY key;
        if (RegOpenPath(path, KEY_READ, &key, false) != ERROR_SUCCESS)
            return 0xDEAD;
        const DWORD value = RegReadDword(key, name, 0xDEAD);
        RegCloseKey(key);
        return value;
    }
};

TEST_F(VideoColourStorage, UnitKeyPerWindowsRelease)
{
    // From XP on the unit key comes from the display's device key, with \Registry\Machine replaced
    // by HKLM, or by HKCU on Vista. With an empty driver kind no such key is built and the shared
    // software key is used. The profiles key follows the release alone, so that last row still has
    // it under HKCU.
    struct Row {
        uint32_t osFlag;
        const char *kind;
        const char *unitKey;
        bool built;
        const char *profiles;
    } const rows[] = {
        {QX_OS_98, "0001", "HKLM\\System\\CurrentControlSet\\Services\\Class\\0001\\Utils\\qxvidcolor", true,
         "HKLM\\Software\\Qx\\qxvidcolor\\Profiles"},
        {QX_OS_2000, "qxkmd", "HKLM\\System\\CurrentControlSet\\Services\\qxkmd\\Device0", true,
         "HKLM\\Software\\Qx\\qxvidcolor\\Profiles"},
        {QX_OS_XP_SP2, "qxkmd", "HKLM\\System\\CurrentControlSet\\Control\\Video\\{ABCD}\\0000\\Utils\\qxvidcolor",
         true, "HKLM\\Software\\Qx\\qxvidcolor\\Profiles"},
        {QX_OS_VISTA_SP2, "qxkmd",
         "HKCU\\System\\CurrentControlSet\\Control\\Video\\{ABCD}\\0000\\Utils\\qxvidcolor", true,
         "HKCU\\Software\\Qx\\qxvidcolor\\Profiles"},
        {QX_OS_VISTA_SP2, "", "HKLM\\Software\\Qx\\qxvidcolor", false, "HKCU\\Software\\Qx\\qxvidcolor\\Profiles"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.unitKey);
        // Each row gets its own storage, so a path left by the row before cannot satisfy the
        // check.
        VideoColorStorage storage;
        BuildVideoRegistryPaths(r.osFlag, r.kind, "\\\\.\\DISPLAY1", &storage);
        EXPECT_STREQ(storage.unitKey, r.unitKey);
        EXPECT_EQ(storage.unitKeyBuilt, r.built);
        EXPECT_STREQ(storage.profilesKey, r.profiles);
    }
    // No display device of that name: the driver-kind name stands in.
    VideoColorStorage storage;
    BuildVideoRegistryPaths(QX_OS_XP_SP2, "qxkmd", "\\\\.\\DISPLAY7", &storage);
    EXPECT_STREQ(storage.unitKey, "HKLM\\System\\CurrentControlSet\\Control\\Video\\qxkmd\\Utils\\qxvidcolor");
}

TEST_F(VideoColourStorage, UnitValuesAreGuardedAndNamedPerUnit)
{
    // ReadUnitValues and WriteUnitValues take no path: they work on the shared VideoStorage(), so
    // its keys have to be built first.
    BuildVideoRegistryPaths(QX_OS_VISTA_SP2, "qxkmd", "\\\\.\\DISPLAY1", &VideoStorage());
    const char *unit = VideoStorage().unitKey;
    // Unit 0 has no digit in its value names, while unit 1 writes UI1_ and unit 2 UI2_. Hue 300 is
    // above 255 and gamma 5 below 10, so both must come back as their defaults, 128 and 100.
    WriteDword(unit, "UI_Hue", 300);
    WriteDword(unit, "UI_VideoGamma", 5);
    WriteDword(unit, "TONAL_BlackPt", 99);
    WriteDword(unit, "UI_Saturation", 40);
    WriteDword(unit, "UI1_Hue", 7);
    VideoColorSettings s;
    ReadUnitValues(0, &s);
    EXPECT_EQ(s.hue, 128);
    EXPECT_EQ(s.gamma, 100);
    EXPECT_EQ(s.blackPoint, 99); // kept for the display; the driver never gets it
    EXPECT_EQ(s.saturation, 40);
    // No white point was written, so the default is delivered.
    EXPECT_EQ(s.whitePoint, 225);
    ReadUnitValues(1, &s);
    EXPECT_EQ(s.hue, 7);
    // Unit 1 has no saturation of its own and gets the default; the 40 stored for unit 0 is not
    // inherited.
    EXPECT_EQ(s.saturation, 128);

    s = DefaultVideoColorSettings();
    s.brightness = 255;
    s.contrast = 999; // out of range: stored as its default
    WriteUnitValues(2, &s);
    EXPECT_EQ(ReadDword(unit, "UI2_Brightness"), 255u);
    EXPECT_EQ(ReadDword(unit, "UI2_Contrast"), 128u);
    // The settings are passed by pointer because the correction is also made in the caller's copy,
    // which then agrees with the registry.
    EXPECT_EQ(s.contrast, 128);
    // The same call stores the driver's units beside the user's. Brightness 255 becomes 10000. As
    // the settings are no longer all defaults, contrast 128 goes through the formula and is stored
    // as 10039, not 10000.
    EXPECT_EQ(ReadDword(unit, "Overlay2_Brightness"), 10000u);
    EXPECT_EQ(ReadDword(unit, "Overlay2_Contrast"), static_cast<DWORD>(128 * 20000 / 255));
    EXPECT_EQ(ReadDword(unit, "TONAL2_WhitePt"), 225u);
    // Writing unit 2 leaves the names of unit 0 untouched.
    EXPECT_EQ(ReadDword(unit, "UI_Brightness"), 0xDEADu);
}

TEST_F(VideoColourStorage, ProfilesUnderTheUserKeyFromVista)
{
    BuildVideoRegistryPaths(QX_OS_VISTA_SP2, "qxkmd", "\\\\.\\DISPLAY1", &VideoStorage());
    VideoColorSettings s = DefaultVideoColorSettings();
    s.hue = 10;
    s.whitePoint = 200;
    ASSERT_TRUE(SaveProfile("Evening", &s));
    EXPECT_EQ(TestProfileName("Evening"), ProfileName::Exists);
    EXPECT_EQ(TestProfileName("Morning"), ProfileName::New);
    HKEY key;
    ASSERT_EQ(RegOpenPath("HKCU\\Software\\Qx\\qxvidcolor\\Profiles", KEY_READ, &key, false), ERROR_SUCCESS);
    char text[512];
    EXPECT_TRUE(RegReadString(key, "Evening", text, sizeof text, ""));
    RegCloseKey(key);
    // The text holds seven fields in a fixed order, and those left at their defaults are written
    // too. The grey point, the eighth member of the settings, is not part of it.
    EXPECT_STREQ(text, "HU:10 SA:128 BR:128 CO:128 GM:100 BP:30 WP:200");
    // The key is opened without creation, so this fails as long as nothing has made a profiles key
    // under HKLM.
    EXPECT_NE(RegOpenPath("HKLM\\Software\\Qx\\qxvidcolor\\Profiles", KEY_READ, &key, false), ERROR_SUCCESS);
    // "LastProfile" stays under the machine key.
    WriteLastProfile("Evening");
    ASSERT_EQ(RegOpenPath(QX_VIDCOLOR_PLUGIN_KEY, KEY_READ, &key, false), ERROR_SUCCESS);
    EXPECT_TRUE(RegReadString(key, "LastProfile", text, sizeof text, ""));
    RegCloseKey(key);
    EXPECT_STREQ(text, "Evening");

    // A two-field profile and a DWORD value beside the texts.
    WriteText(VideoStorage().profilesKey, "Short", "HU:10 SA:20");
    WriteDword(VideoStorage().profilesKey, "Number", 5);
    std::vector<std::string> names;
    int count = 0;
    char last[260] = {};
    ASSERT_TRUE(ListProfiles(&names, &count, last, sizeof last));
    // The count covers every value under the key, the DWORD included, while the list takes the
    // texts alone: three against two. Code that walks the names must go by the size of the list.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(names, (std::vector<std::string>{"Evening", "Short"}));
    VideoColorSettings loaded = DefaultVideoColorSettings();
    // Gamma and contrast are moved off their defaults to tell "left as it was" from "reset to the
    // default". A short profile changes the fields it names and keeps the caller's other values.
    loaded.gamma = 150;
    loaded.contrast = 77;
    ASSERT_TRUE(LoadProfile("Short", &loaded));
    EXPECT_EQ(loaded.hue, 10);
    EXPECT_EQ(loaded.saturation, 20);
    EXPECT_EQ(loaded.contrast, 77);
    EXPECT_EQ(loaded.gamma, 150);
    EXPECT_FALSE(LoadProfile("Missing", &loaded));
    EXPECT_TRUE(DeleteProfile("Evening"));
    EXPECT_EQ(TestProfileName("Evening"), ProfileName::New);
}

TEST_F(VideoColourStorage, ProfileTextsAreParsedWithinTheirFields)
{
    // 'taken' counts the fields stored, not those read. A number out of range is skipped and
    // reading goes on, so "HU:300 SA:20" gives 1. A field out of its place ends the reading: "HU:1
    // GM:150" stops after the hue, because SA has to come next. In the eighth row the last three
    // fields are each refused, which leaves 4.
    struct Row {
        const char *text;
        int taken;
        VideoColorSettings expected;
    } const rows[] = {
        {"HU:1 SA:2 BR:3 CO:4 GM:50 BP:6 WP:207", 7, {1, 2, 3, 4, 50, 6, 207, 225}},
        {"HU:10 SA:20", 2, {10, 20, 128, 128, 100, 30, 225, 225}},
        {"HU:300 SA:20", 1, {128, 20, 128, 128, 100, 30, 225, 225}},   // out of range: kept
        {"HU:-5 SA:1", 1, {128, 1, 128, 128, 100, 30, 225, 225}},
        {"HU:99999999999999999999 SA:1", 0, {128, 128, 128, 128, 100, 30, 225, 225}}, // too long: stops
        {"SA:1 HU:2", 0, {128, 128, 128, 128, 100, 30, 225, 225}},     // out of order
        {"HU:1 GM:150", 1, {1, 128, 128, 128, 100, 30, 225, 225}},
        {"HU:12 SA:34 BR:56 CO:78 GM:9 BP:61 WP:194", 4, {12, 34, 56, 78, 100, 30, 225, 225}},
        {"", 0, {128, 128, 128, 128, 100, 30, 225, 225}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        VideoColorSettings s = DefaultVideoColorSettings();
        EXPECT_EQ(ParseProfileText(r.text, &s), r.taken);
        // The whole struct is compared, so a stray write to a field that the text does not name
        // fails as well. This needs a struct without padding; a new member that brings some would
        // make equal settings compare as different.
        EXPECT_EQ(std::memcmp(&s, &r.expected, sizeof s), 0);
    }
}

TEST_F(VideoColourStorage, SkinLevelsAndTheirOverride)
{
    BuildVideoRegistryPaths(QX_OS_VISTA_SP2, "qxkmd", "\\\\.\\DISPLAY1", &VideoStorage());
    // The settings come from three keys: the base key, the plug-in key and the unit's key. Each
    // gets values of its own here, so the checks show what survives when a later key is read over
    // an earlier one.
    WriteText(QX_VIDCOLOR_BASE_KEY, "ButtonImage", "face.png");
    WriteText(QX_VIDCOLOR_BASE_KEY, "ButtonLeft", "10");
    WriteText(QX_VIDCOLOR_BASE_KEY, "EnableTimer", "off");
    WriteText(QX_VIDCOLOR_PLUGIN_KEY, "ShowNoYuvDialog", "On");
    WriteText(QX_VIDCOLOR_PLUGIN_KEY, "LastProfile", "Evening");
    WriteText(VideoStorage().unitKey, "TrakbarImage", "thumb.png");
    WriteText(VideoStorage().unitKey, "TrakbarParams", "T=4 8 12 C=3 2 2 2");
    LoadVideoSettings(&VideoStorage());
    const VideoColorStorage &s = VideoStorage();
    // The image name from the base key outlives the later readings, unlike the numbers that belong
    // to it.
    EXPECT_STREQ(s.skin.buttonImage, "face.png");
    EXPECT_EQ(s.skin.buttonLeft, 48); // the plug-in key's reading set the numbers back
    EXPECT_FALSE(s.enableTimer);
    EXPECT_TRUE(s.showNoYuvDialog);
    EXPECT_TRUE(s.profileShown);
    EXPECT_STREQ(s.lastProfile, "Evening");
    EXPECT_STREQ(s.skin.trackbarImage, ""); // four channel numbers: dropped
    // The 4 behind "T=" is not kept either: one bad group discards the whole parameter text
    // together with its image.
    EXPECT_EQ(s.skin.thumb[0], 5);

    // With the override on, the base key's ButtonLeft of 10 stands; with it off, the plug-in key's
    // reading brings back 48. Letter case does not matter, and a word that is not known, such as
    // "yes", counts as off.
    struct Row {
        const char *value;
        bool on;
    } const switches[] = {{"ON", true}, {"on", true}, {"1", true}, {"Off", false}, {"0", false}, {"yes", false}};
    for (const Row &r : switches) {
        SCOPED_TRACE(r.value);
        WriteText(QX_VIDCOLOR_BASE_KEY, "SkinOverride", r.value);
        // The same storage is loaded again for each row, so a load has to replace the switch of
        // the load before; "Off" directly after "1" checks that.
        LoadVideoSettings(&VideoStorage());
        EXPECT_EQ(VideoStorage().skinOverride, r.on);
        EXPECT_EQ(VideoStorage().skin.buttonLeft, r.on ? 10 : 48);
    }
    WriteDword(QX_VIDCOLOR_BASE_KEY, "SkinOverride", 1); // not a text: the default
    LoadVideoSettings(&VideoStorage());
    // The type of the value decides: the text "1" switches the override on, the DWORD 1 does not.
    EXPECT_FALSE(VideoStorage().skinOverride);
}

TEST_F(VideoColourStorage, SkinParameterParsing)
{
    // One number sets the width and leaves the four margins at 2, 2, 2 and 4; five numbers set all
    // of them. Any other count tried here drops the image and leaves every number at its default,
    // so "1 2" does not even change the width.
    struct Row {
        const char *params;
        bool kept;
        int width, left, top, right, bottom;
    } const rows[] = {
        {"7", true, 7, 2, 2, 2, 4},        {"1 2 3 4 5", true, 1, 2, 3, 4, 5},
        {"1 2", false, 2, 2, 2, 2, 4},     {"x", false, 2, 2, 2, 2, 4},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.params);
        // The registry is emptied for each row, which is why the images are written again inside
        // the loop.
        sim::reg::Reset();
        WriteText(QX_VIDCOLOR_BASE_KEY, "ButtonImage", "face.png");
        WriteText(QX_VIDCOLOR_BASE_KEY, "ButtonParams", r.params);
        WriteText(QX_VIDCOLOR_BASE_KEY, "MonitorImage", "monitor.png");
        WriteText(QX_VIDCOLOR_BASE_KEY, "MonitorDrawParams", "1 2 3");
        HKEY key;
        ASSERT_EQ(RegOpenPath(QX_VIDCOLOR_BASE_KEY, KEY_READ, &key, false), ERROR_SUCCESS);
        SkinParameters p;
        // The defaults go in before the key is read; the margins expected for the row "7" are
        // these values.
        DefaultSkinParameters(&p);
        ReadSkinParameters(key, &p);
        RegCloseKey(key);
        EXPECT_EQ(p.buttonImage[0] != 0, r.kept);
        EXPECT_EQ(p.buttonWidth, r.width);
        EXPECT_EQ(p.buttonLeft, r.left);
        EXPECT_EQ(p.buttonTop, r.top);
        EXPECT_EQ(p.buttonRight, r.right);
        EXPECT_EQ(p.buttonBottom, r.bottom);
        // Three numbers are too few for the monitor's area, so its image is dropped and the third
        // number stays 157 instead of becoming 3.
        EXPECT_STREQ(p.monitorImage, "");
        EXPECT_EQ(p.monitorArea[2], 157);
    }
    // The answers are 4, 2 and 1. Three tiles of 30 would need 90 and fit into 107, yet the result
    // is 2; four would need 120 and do not fit. Two tiles 80 wide need 160, more than 147, which
    // leaves one.
    EXPECT_EQ(SampleTilesPerSide(10, 10, 147, 107), 4);
    EXPECT_EQ(SampleTilesPerSide(30, 30, 147, 107), 2);
    EXPECT_EQ(SampleTilesPerSide(80, 60, 147, 107), 1);
}

// ---------------------------------------------------------------------------
// Language selection from the configuration file beside the host program.

class VideoColourLanguage : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        sim::sandbox::Reset();
        ResetVideoColour();
        // The configuration file is looked for in the folder of this module path, so it has to be
        // set before VideoConfigPath is called.
        simwin32::SetModulePath(u"c:\\host\\host.exe");
        // The folders must exist in the sandbox first, because std::ofstream creates a file but
        // not the directory around it.
        std::filesystem::create_directories(sim::sandbox::HostPath("c:\\host"));
        std::filesystem::create_directories(sim::sandbox::HostPath("c:\\windows\\system32"));
        simwin32::SetSystemDirectory(u"c:\\windows\\system32");
    }
    void TearDown() override
    {
        ResetVideoColour();
        simshell::Reset();
        simwin32::Reset();
        sim::sandbox::Reset();
    }
    static void Write(const char *file, const std::string &text)
    {
        // The stream is a temporary: it replaces any earlier file of that name and is closed at
        // the end of the statement, so the text is complete on disk when the next selection reads
        // it.
        std::ofstream(sim::sandbox::HostPath(std::string("c:\\host\\") + file)) << text;
    }
    static std::string Select(const char *helpFormat = "QxOVL%s.HLP")
    {
        // The selection lives in the shared VideoLanguageState() and carries over from one call to
        // the next within a test; ResetVideoColour clears it.
        char config[260];
        VideoConfigPath(config, sizeof config);
        SelectVideoLanguage(config, helpFormat);
        return VideoLanguageState().name;
    }
    static std::string Text(const char *key)
    {
        char text[128];
        // "English text" is the fallback handed to the lookup, so getting it back means that no
        // translation was found for the key.
        VideoText(text, key, "English text", sizeof text);
        return text;
    }
};

TEST_F(VideoColourLanguage, NamedAutoAndFallbacks)
{
    char config[260];
    VideoConfigPath(config, sizeof config);
    EXPECT_STREQ(config, "c:\\host\\qxvidcolor.cfg");
    // No configuration file: the interface language, English texts.
    simwin32::SetLanguages(0x409, 0x40C);
    // The interface language is French, 0x40C, but without a file there are no French texts to
    // show, so the result is English.
    EXPECT_EQ(Select(), "English");
    EXPECT_EQ(Text("MsgDupe"), "English text");
    // "Auto" on a French interface, with a French section in the file.
    Write("qxvidcolor.cfg", "[Language]\nLanguage=Auto\n[French]\nMsgDupe=Texte\n");
    EXPECT_EQ(Select(), "French");
    EXPECT_EQ(VideoLanguageState().languageId, 0x40C);
    EXPECT_STREQ(VideoLanguageState().code, "fra");
    EXPECT_EQ(Text("MsgDupe"), "Texte");
    EXPECT_EQ(Text("Missing"), "English text");
    // Without the section: English.
    Write("qxvidcolor.cfg", "[Language]\nLanguage=Auto\n");
    EXPECT_EQ(Select(), "English");
    // A named language with its own text file, and the help-format rule.
    Write("qxvidcolor.cfg", "[Language]\nLanguage=German\nGerman=de.txt\nGerman_XT=dext.txt\n");
    Write("de.txt", "[German]\nMsgDupe=Deutsch\n");
    Write("dext.txt", "[German]\nMsgDupe=DeutschXT\n");
    EXPECT_EQ(Select(), "German");
    // The bare name de.txt in the configuration is resolved against the folder of the
    // configuration file.
    EXPECT_STREQ(VideoLanguageState().textFile, "c:\\host\\de.txt");
    EXPECT_EQ(Text("MsgDupe"), "Deutsch");
    EXPECT_EQ(VideoLanguageState().helpBase, 10000);
    EXPECT_STREQ(VideoLanguageState().helpFile, "QxOVLwst.HLP");
    // The help format also decides which text file is used. With the XT prefix the entry German_XT
    // is taken and the texts come from dext.txt; the plain format before it took German and
    // de.txt.
    EXPECT_EQ(Select("XTQxOVL%s.HLP"), "German");
    EXPECT_EQ(Text("MsgDupe"), "DeutschXT");
    // A name the table does not know keeps the previous language (German).
    Write("qxvidcolor.cfg", "[Language]\nLanguage=Klingon\nGerman=de.txt\n");
    EXPECT_EQ(Select(), "German");
    // ... which at a first selection is none: English.
    ResetVideoColour();
    EXPECT_EQ(Select(), "English");
}

TEST_F(VideoColourLanguage, HelpFileFallsBackToTheWesternSet)
{
    simwin32::SetLanguages(0x804, 0x804); // Simplified Chinese
    Write("qxvidcolor.cfg", "[Language]\nLanguage=Auto\n[Simplified Chinese]\nMsgDupe=x\n");
    EXPECT_EQ(Select(), "Simplified Chinese");
    EXPECT_STREQ(VideoLanguageState().code, "chs");
    // Not installed in the Windows help folder: the Western file.
    EXPECT_STREQ(VideoLanguageState().helpFile, "QxOVLwst.HLP");
    // This number goes with the help file and not with the texts: 9 is the primary language of
    // English, although the selected language is Chinese. Once the Chinese file is found it is 4,
    // the low ten bits of 0x804.
    EXPECT_EQ(VideoLanguageState().primary, 9);
    std::filesystem::create_directories(sim::sandbox::HostPath("c:\\windows\\help"));
    std::ofstream(sim::sandbox::HostPath("c:\\windows\\help\\QxOVLCHS.HLP")) << "help";
    simshell::SetAssociation(".hlp", "c:\\windows\\winhlp32.exe");
    // Selecting again repeats the search for the help file, now with the file present. The set's
    // code goes into the format in capitals, CHS, while the state holds "chs".
    EXPECT_EQ(Select(), "Simplified Chinese");
    EXPECT_STREQ(VideoLanguageState().helpFile, "QxOVLCHS.HLP");
    EXPECT_EQ(VideoLanguageState().primary, 4);
}

// ---------------------------------------------------------------------------
// The escapes on a started board.

constexpr uint16_t kFamily14 = 0x6122; // family 0x2000E: no gamma
constexpr uint16_t kFamily13 = 0x9040; // family 0x20010: gamma, advanced

// Each test calls Boot itself instead of relying on SetUp, because the chip and the colour entry
// differ from test to test. TearDown runs in any case and uses booted_ to decide whether there is
// a board to shut down.
class VideoColourDriver : public ::testing::Test
{
  protected:
    void Boot(uint16_t deviceId, bool colourEntry)
    {
        index_ = videoboard::Boot(deviceId, colourEntry);
        // A failed boot leaves here before booted_ is set, so TearDown resets the simulators
        // without shutting down a board.
        ASSERT_GE(index_, 0);
        booted_ = true;
        // The width is in the upper 16 bits and the height in the lower: 1024 by 768 is
        // 0x04000300.
        VideoAdapter().resolution = 1024u << 16 | 768;
        VideoAdapter().depth = 32;
    }
    void TearDown() override
    {
        videoboard::ShutDown(booted_);
    }
    static void RecordVideoFormat(uint32_t source, uint32_t format) { videoboard::RecordVideoFormat(source, format); }
    uint32_t DriverOption(const char *name) const { return videoboard::DriverOption(index_, name); }
    static std::vector<uint32_t> OverlayRead(uint32_t unit)
    {
        uint32_t out[4] = {};
        videoboard::StoredOverlay(unit, out);
        return {out[0], out[1], out[2], out[3]};
    }
    int index_ = -1;
    bool booted_ = false;
};

TEST_F(VideoColourDriver, OverlayPathSendsDriverUnitsAndReadsUserUnitsBack)
{
    Boot(kFamily14, false);
    ASSERT_TRUE(RunAdapterCheck());
    const VideoAdapterState &a = VideoAdapter();
    EXPECT_FALSE(a.tintora);
    EXPECT_EQ(a.chipFamily, 0x2000Eu);
    EXPECT_FALSE(a.gammaSupported);
    EXPECT_STREQ(a.caption, "QxColor Plus");
    // No source has a recorded format yet. The answer turns to true once source 0 has one, without
    // another adapter check.
    EXPECT_FALSE(QueryVideoPresent());
    RecordVideoFormat(0, 0x80A);
    EXPECT_TRUE(QueryVideoPresent());
    // The variable starts at 1 so that the 0 expected below must have been written by the query.
    uint32_t support = 1;
    EXPECT_TRUE(QueryOverlaySupport(&support));
    EXPECT_EQ(support, 0u);

    VideoColorSettings s = DefaultVideoColorSettings();
    s.brightness = 188;
    s.hue = 0;
    ASSERT_TRUE(ApplyVideoColour(s));
    const LastEscape &sent = LastVideoEscape();
    EXPECT_EQ(sent.code, QX_ESCAPE_OVERLAY_COLOUR);
    // Brightness 188 is 60 steps above 128: 60 * 9250 / 127 is 4370, which makes 5120. Contrast
    // and saturation are both 10039 because other values have left their defaults. The hue travels
    // as an unsigned word, so -180 appears as 0xFFFFFF4C.
    EXPECT_EQ(sent.input, (std::vector<uint32_t>{4, 0, 750 + 60 * 9250 / 127, 128 * 20000 / 255,
                                                 static_cast<uint32_t>(-180), 128 * 20000 / 255}));
    EXPECT_EQ(OverlayRead(0)[0], 750u + 60 * 9250 / 127);
    // The driver also saves the colour as options under the adapter's key, where the negative hue
    // keeps the same unsigned form.
    EXPECT_EQ(DriverOption("QxGDW_OverlayBrightness"), 750u + 60 * 9250 / 127);
    EXPECT_EQ(DriverOption("QxGDW_OverlayHue"), static_cast<uint32_t>(-180));

    // Read back: user units again, gamma from what was stored.
    VideoColorSettings stored = DefaultVideoColorSettings();
    // The overlay record carries no gamma, so ReadDriverColour has to copy it from the settings
    // passed in; 150 differs from the default and makes that visible.
    stored.gamma = 150;
    VideoColorSettings read;
    ASSERT_TRUE(ReadDriverColour(stored, &read));
    EXPECT_EQ(read.brightness, 188);
    EXPECT_EQ(read.hue, 0);
    EXPECT_EQ(read.saturation, 128);
    EXPECT_EQ(read.gamma, 150);

    // Out of range: nothing sent.
    const size_t escapes = simd3dkmt::EscapeLog().size();
    s.hue = 256;
    EXPECT_FALSE(ApplyVideoColour(s));
    EXPECT_EQ(simd3dkmt::EscapeLog().size(), escapes);
}

TEST_F(VideoColourDriver, TonalPointsPassTheDriversRanges)
{
    Boot(kFamily14, false);
    ASSERT_TRUE(RunAdapterCheck());
    VideoColorSettings s = DefaultVideoColorSettings();
    // 99 is a value the driver would not accept, so finding 30 afterwards proves that the stored
    // point was overwritten.
    s.blackPoint = 99;
    ASSERT_TRUE(ReadTonalRangesAndPoints(&s));
    const VideoAdapterState &a = VideoAdapter();
    EXPECT_TRUE(a.blackSupported);
    EXPECT_EQ(a.tonalRanges[1], 60);
    EXPECT_EQ(a.tonalRanges[4], -1); // no grey point
    EXPECT_EQ(s.blackPoint, 0x1E);  // the driver's own replaces the stored
    EXPECT_EQ(s.whitePoint, 0xE1);
    // The driver has no grey point to report, so the default stays in place.
    EXPECT_EQ(s.greyPoint, 225);
    // One point out of range refuses all three: in each later row just one value is wrong and
    // nothing is sent. This holds for the grey point too, although this chip reports none.
    struct Row {
        int32_t black, white, grey;
        bool sent;
    } const rows[] = {
        {10, 200, 225, true}, {61, 200, 225, false}, {-1, 200, 225, false},
        {10, 194, 225, false}, {10, 256, 225, false}, {10, 200, 300, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.black << " " << r.white << " " << r.grey);
        // Read anew for each row, because a refused row must leave what the last accepted one
        // stored.
        const uint32_t before = DriverOption("QxGDW_TonalAdjustment");
        VideoColorSettings t = s;
        t.blackPoint = r.black;
        t.whitePoint = r.white;
        t.greyPoint = r.grey;
        EXPECT_EQ(ApplyTonalPoints(t), r.sent);
        // Black is in the lowest byte, white in the next and grey in the third: 10, 200 and 225
        // give 0x00E1C80A.
        const uint32_t expected = r.sent ? uint32_t(r.black) | uint32_t(r.white) << 8 | uint32_t(r.grey) << 16 : before;
        EXPECT_EQ(DriverOption("QxGDW_TonalAdjustment"), expected);
    }
}

TEST_F(VideoColourDriver, ColourEntryJoinsTheActiveEntries)
{
    Boot(kFamily14, true);
    ASSERT_TRUE(RunAdapterCheck());
    ASSERT_TRUE(VideoAdapter().tintora);
    VideoColorSettings s = DefaultVideoColorSettings();
    s.hue = 1;
    s.saturation = 2;
    s.brightness = 100;
    s.contrast = 4;
    // Hue is the lowest byte, then saturation, brightness and contrast, which gives 0x04640201.
    // These are user values as they stand; the conversion to driver units belongs to the overlay
    // path.
    const uint32_t colour = 4u << 24 | 100u << 16 | 2u << 8 | 1u;
    // No active mode: the driver reports {0, 0}; the colour entry replaces it.
    ASSERT_TRUE(ApplyVideoColour(s));
    // After the sub-function and the entry count come four pairs of identifier and value. The
    // pairs not in use are zero, so the length stays at ten words whatever the count is.
    EXPECT_EQ(LastVideoEscape().input, (std::vector<uint32_t>{4, 1, 0x400, colour, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(DriverOption("QxGDW_TintoraColor"), colour);
    VideoColorSettings read;
    ASSERT_TRUE(ReadDriverColour(DefaultVideoColorSettings(), &read));
    // The settings passed in are defaults, so these four values can have come from the driver
    // alone.
    EXPECT_EQ(read.hue, 1);
    EXPECT_EQ(read.saturation, 2);
    EXPECT_EQ(read.brightness, 100);
    EXPECT_EQ(read.contrast, 4);
    // A level entry alone (the driver reports one entry): the colour entry
    // goes second, count 2.
    const uint32_t reset[4] = {4, 1, 0, 0};
    // One zero entry replaces the active list and so removes the colour entry of the call above;
    // otherwise the next step would not start from the level entry alone.
    ASSERT_EQ(SendDriverEscape(QX_ESCAPE_TINTORA, sizeof reset, reset, 0, nullptr), 1);
    const uint32_t level[4] = {4, 1, 1, 2};
    ASSERT_EQ(SendDriverEscape(QX_ESCAPE_TINTORA, sizeof level, level, 0, nullptr), 1);
    ASSERT_TRUE(ApplyVideoColour(s));
    EXPECT_EQ(LastVideoEscape().input, (std::vector<uint32_t>{4, 2, 1, 2, 0x400, colour, 0, 0, 0, 0}));
    // A level entry and the colour entry: the colour entry is found in place.
    const uint32_t both[6] = {4, 2, 1, 2, 0x400, colour};
    ASSERT_EQ(SendDriverEscape(QX_ESCAPE_TINTORA, sizeof both, both, 0, nullptr), 1);
    s.hue = 9;
    ASSERT_TRUE(ApplyVideoColour(s));
    const std::vector<uint32_t> &in = LastVideoEscape().input;
    // An ASSERT, because the checks below index up to the sixth word and must not run past a
    // shorter input.
    ASSERT_GE(in.size(), 6u);
    EXPECT_EQ(in[1], 2u);
    EXPECT_EQ(in[4], 0x400u);
    // The hue is the lowest byte, so taking off the old 1 and adding 9 changes that byte alone.
    // The count is still 2: the entry was updated and no second one was added.
    EXPECT_EQ(in[5], colour - 1 + 9);
    EXPECT_EQ(in[2], 1u);
}

TEST_F(VideoColourDriver, GammaReadsTheDisplaysOwnBankAndWritesIt)
{
    Boot(kFamily13, false);
    ASSERT_TRUE(RunAdapterCheck());
    const VideoAdapterState &a = VideoAdapter();
    EXPECT_EQ(a.chipFamily, 0x20010u);
    EXPECT_TRUE(a.advanced);
    ASSERT_TRUE(a.gammaSupported);
    EXPECT_STREQ(a.caption, "Video Color Settings");
    uint32_t ramp[256];
    ASSERT_TRUE(ReadGammaRamp(ramp));
    // ReadGammaRamp notes in the adapter's state which bank answered, and WriteGammaRamp sends to
    // that bank. The read therefore has to come before the write.
    EXPECT_EQ(a.gammaSelector, 1u);
    ASSERT_TRUE(WriteGammaRamp(200));
    const LastEscape &sent = LastVideoEscape();
    // 2076 bytes are 519 words: five in front, 512 for the table and two behind it, which are the
    // words 517 and 518 checked below.
    ASSERT_EQ(sent.input.size(), 2076u / 4);
    EXPECT_EQ(sent.input[4], 1u); // the bank that answered the read
    uint8_t table[256];
    ComputeGammaRamp(200, table);
    // One 8-bit level is repeated in three bytes by the factor 0x10101. Entry 128 is 202, or 0xCA,
    // and becomes 0xCACACA.
    EXPECT_EQ(sent.input[5 + 128], uint32_t(table[128]) * 0x10101u);
    EXPECT_EQ(sent.input[3], 1u);
    EXPECT_EQ(sent.input[517], 2u);
    EXPECT_EQ(sent.input[518], 2u);
    // The ramp fills the first 256 words of the table; the second half starts at this word and is
    // sent as zero.
    EXPECT_EQ(sent.input[5 + 256], 0u);
}

TEST_F(VideoColourDriver, AdapterCheckRefusesWhatThePageDoesNotServe)
{
    Boot(kFamily14, false);
    // A driver without the overlay escape.
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_QUERY_SUPPORT, QX_ESCAPE_OVERLAY_COLOUR, 0);
    EXPECT_FALSE(RunAdapterCheck());
    // A family the page does not know.
    videoboard::Answer(false);
    // This has to follow Answer, which removes every earlier answer: it lifts the overlay refusal
    // of the step before and would equally wipe out a foreign identity set ahead of it.
    videoboard::AnswerForeignIdentity(0x1234);
    EXPECT_FALSE(RunAdapterCheck());
    // No identity at all (neither sub-code 106 nor 95 answers).
    simd3dkmt::RemoveUtilityAnswers();
    // The removal above also took away the refusal of the colour escape, so it is put back by hand
    // and the missing identity is the one thing that differs.
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_QUERY_SUPPORT, QX_ESCAPE_TINTORA, 0);
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_ADAPTER_IDENTITY, 0);
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_ADAPTER_WORD, 0);
    EXPECT_FALSE(RunAdapterCheck());
    // qxkmd's own answer again: the bus record leads with the board's device.
    videoboard::Answer(false);
    // The log still holds the queries of the refused checks; counting starts here so that just
    // this last check is looked at.
    const size_t before = simd3dkmt::EscapeLog().size();
    EXPECT_TRUE(RunAdapterCheck());
    EXPECT_EQ(VideoAdapter().deviceId, kFamily14);
    size_t asked = 0;
    for (size_t i = before; i < simd3dkmt::EscapeLog().size(); i++)
        if (const simd3dkmt::EscapeRecord &e = simd3dkmt::EscapeLog()[i]; e.hasFirstInput && e.firstInput == QX_UTIL_ADAPTER_IDENTITY) {
            asked++;
            // False means that the query got through to qxkmd and was not met by an answer
            // registered in the simulator.
            EXPECT_FALSE(e.answeredByManager);
        }
    // Without this the loop would pass even if the check had never asked for the identity.
    EXPECT_GE(asked, 1u);
}

} // namespace
