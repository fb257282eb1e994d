#pragma once
// The video colour plug-in's model: the settings in user units and their
// conversion to the driver's, the gamma ramp, the escapes to the kernel-mode
// driver (overlay colour 0x2884, colour enhancement 0x3200, gamma 0x3002,
// utility commands 0x3000), the registry storage of unit values, switches and
// profiles, and the plug-in's own language and text lookup. Process-wide
// state, unguarded: everything runs on the user-interface thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"

// ---- Settings and conversion ----

// Eight values in user units: hue, saturation, brightness, contrast, gamma
// (hundredths), black, white and grey point.
struct VideoColorSettings {
    int32_t hue, saturation, brightness, contrast, gamma, blackPoint, whitePoint, greyPoint;

    int32_t &operator[](int i) { return (&hue)[i]; }
    int32_t operator[](int i) const { return (&hue)[i]; }
};
static_assert(sizeof(VideoColorSettings) == 32);

enum VideoColorIndex { VC_HUE, VC_SATURATION, VC_BRIGHTNESS, VC_CONTRAST, VC_GAMMA, VC_BLACK, VC_WHITE, VC_GREY };
constexpr int VC_SETTING_COUNT = 8;

struct VideoColorRow {
    int32_t userMin, userMax, userDefault;
    int32_t driverMin, driverMax, driverDefault;
    bool converted;
};
extern const VideoColorRow kVideoColorRows[VC_SETTING_COUNT];

VideoColorSettings DefaultVideoColorSettings();
bool InUserRange(int index, int32_t value);
// Every value at its default (gamma counted only when asked).
bool AllVideoColorDefaults(const VideoColorSettings &s, bool countGamma);
// Hue, saturation, brightness, contrast and gamma outside their user ranges
// become their defaults; the tonal points stay.
void GuardStoredRanges(VideoColorSettings *s);

// One value of rows 0 to 3 to driver units, and back to the nearest user
// value (the driver's default gives the user default).
int32_t UserToDriver(int index, int32_t user);
int32_t DriverToUser(int index, int32_t driver);
struct DriverColour {
    int32_t brightness, contrast, hue, saturation;
};
// The four colour values in driver units; all eight at their defaults give
// the driver defaults exactly.
DriverColour ToDriverColour(const VideoColorSettings &s, bool gammaSupported);

// ---- Gamma ----

// The ramp of gamma g (hundredths, 10 to 200): one 8-bit table for red,
// green and blue alike. False for a gamma outside the range.
bool ComputeGammaRamp(int32_t gamma, uint8_t table[256]);

// ---- Driver interface ----

enum : uint32_t {
    QX_ESCAPE_OVERLAY_COLOUR = 0x2884,
    QX_ESCAPE_GAMMA = 0x3002,
    QX_ESCAPE_TINTORA = 0x3200,
};
constexpr uint32_t QX_TINTORA_COLOUR_MODE = 0x400;
constexpr uint32_t QX_TINTORA_LEVEL_MODES = 0x339;

// The adapter as the check and the page start found it.
struct VideoAdapterState {
    bool escape3000 = false, escape2884 = false, escape3200 = false, escape3002 = false;
    bool tintora = false;
    uint16_t deviceId = 0;
    uint32_t chipFamily = 0;
    bool gammaSupported = false, advanced = false;
    bool videoPresent = false;
    bool blackSupported = true, whiteSupported = true, greySupported = true;
    int32_t tonalRanges[6] = {0, 60, 195, 255, 195, 255}; // black, white, grey: min, max
    uint32_t unitIndex = 0;
    uint32_t gammaSelector = 0; // the ramp bank that answered (1 or 2), 0 before a read
    uint32_t resolution = 0, depth = 32;
    char caption[256] = "QxColor Plus";
    char driverKind[256] = {};
};
VideoAdapterState &VideoAdapter();
void ResetVideoColour(); // a new process (tests)

// The display device the page works on ("" for the desktop's).
void SetVideoDisplayDevice(const char *name);
const char *VideoDisplayDevice();

// Escape support, identity, path, registry paths and skin settings; false
// when the adapter is not one the page serves.
bool RunAdapterCheck();
// The unit of a display device name: the number after "\UNIT", 0 without.
uint32_t UnitIndexFromName(const char *name);
// Page start: from the desktop mode in multi-monitor mode, else the name.
uint32_t ComputeVideoUnitIndex();
bool QueryOverlaySupport(uint32_t *value); // 0x2884 sub-function 6
bool QueryVideoPresent();                   // sub-function 2; updates the flag
// Gamma step and colour escape.
bool ApplyVideoColour(const VideoColorSettings &s);
bool ApplyTonalPoints(const VideoColorSettings &s);
// The driver's colour over 'stored' (user units; gamma kept).
bool ReadDriverColour(const VideoColorSettings &stored, VideoColorSettings *out);
// Ranges into the adapter state, points into *s (as read).
bool ReadTonalRangesAndPoints(VideoColorSettings *s);
bool ReadGammaRamp(uint32_t packed[256]);
bool WriteGammaRamp(int32_t gamma);
// The escape and its answer as the page sent them last (demonstration).
struct LastEscape {
    uint32_t code = 0;
    std::vector<uint32_t> input;
    int answer = 0;
};
const LastEscape &LastVideoEscape();

// ---- Storage ----

struct SkinParameters {
    char background[260], background8[260], uiStyle[64];
    char buttonImage[260];
    int buttonLeft, buttonTop, buttonRight, buttonBottom, buttonWidth;
    char monitorImage[260], monitorImage8[260];
    int monitorArea[4];
    char sampleImage[260];
    char trackbarImage[260];
    int thumb[3];
    int channel[6];
};

struct VideoColorStorage {
    char unitKey[260] = {};
    bool unitKeyBuilt = false; // from one of the three unit formats
    char profilesKey[260] = {};
    bool enableTimer = true, skinOverride = false, showNoYuvDialog = false;
    char lastProfile[256] = {};
    bool profileShown = false;
    int profileCount = 0;
    SkinParameters skin = {};
};
VideoColorStorage &VideoStorage();

constexpr char QX_VIDCOLOR_BASE_KEY[] = "HKLM\\Software\\Qx";
constexpr char QX_VIDCOLOR_PLUGIN_KEY[] = "HKLM\\Software\\Qx\\qxvidcolor";

// "ON"/"1" on, "Off"/"0" off (any case), anything else the default.
bool RegReadSwitch(HKEY key, const char *valueName, bool fallback);
// The unit and profiles keys for the OS flag and driver-kind name.
void BuildVideoRegistryPaths(uint32_t osFlag, const char *driverKind, const char *displayDevice,
                             VideoColorStorage *storage);
// Skin levels, switches, "LastProfile".
void LoadVideoSettings(VideoColorStorage *storage);
// "UI" n "_Hue" and the like ("UI_Hue" for unit 0).
std::string UnitValueName(const char *prefix, uint32_t unit, const char *suffix);
void ReadUnitValues(uint32_t unit, VideoColorSettings *s);
void WriteUnitValues(uint32_t unit, VideoColorSettings *s);
// Profile texts: seven fields, read with bounded fields; a field that does
// not parse or lies outside its range keeps the record's value.
void FormatProfileText(const VideoColorSettings &s, char *out, size_t size);
int ParseProfileText(const char *text, VideoColorSettings *s); // fields taken
// The REG_SZ names in index order; *count every value; false without a key.
bool ListProfiles(std::vector<std::string> *names, int *count, char *lastProfile, size_t lastSize);
bool LoadProfile(const char *name, VideoColorSettings *s);
bool SaveProfile(const char *name, VideoColorSettings *s);
enum class ProfileName { Cancel, New, Exists };
ProfileName TestProfileName(const char *name);
bool DeleteProfile(const char *name);
void WriteLastProfile(const char *name);

// ---- Skin parameters ----

void DefaultSkinParameters(SkinParameters *p);
// One key's parameters over what earlier keys gave.
void ReadSkinParameters(HKEY key, SkinParameters *p);
// How often a sample picture of w x h tiles a rectangle of rw x rh per side.
int SampleTilesPerSide(int w, int h, int rw, int rh);

// ---- Language ----

struct VideoLanguage {
    char name[128] = "English";
    char textFile[260] = {};
    int primary = 0, sublanguage = 0;
    LANGID languageId = 9;
    char code[8] = "enu";
    char helpFile[260] = {};
    uint16_t helpBase = 0;
};
VideoLanguage &VideoLanguageState();
// Picks the language from the configuration file (the "Language" key of
// [Language]) and the text file and help file for it.
void SelectVideoLanguage(const char *configPath, const char *helpFormat);
// The configuration file beside the host program.
void VideoConfigPath(char *out, size_t size);
bool IsVideoLanguageEnglish();
// The text of a key, else the default (answer 0).
int VideoText(char *out, const char *key, const char *fallback, size_t size);
void SetWindowTextByKey(HWND window, const char *key);

// ---- Single-instance guard ----

// Another page runs (a top-level window has the caption): warns once per
// host window; 1 when one runs.
int TestForAnotherCopy(HWND page, const char *caption, bool warn);
HWND CreateCatchWindow(HWND page, HMODULE module, const char *caption);
void ReleaseInstanceGuard(HMODULE module);
HWND CatchWindow();
