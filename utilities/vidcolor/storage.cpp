// The registry side of the video colour page: the unit key chosen by the
// Windows release and the display device's driver key, the skin levels and
// switches, the last applied values per video unit, and named profiles.
// Failures fall back to defaults silently; a profile text is parsed field by
// field within its own bounds.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system.h"
#include "video_colour.h"

namespace
{

// The one instance behind VideoStorage(). The unit and profile functions take their paths from it,
// so BuildVideoRegistryPaths has to fill it before they are called; Open refuses an empty path.
VideoColorStorage g_storage;

// Entry i names the stored value of (*s)[i], so this order is tied to the index order of
// VideoColorSettings. Reordering either one swaps values already in the registry.
constexpr const char *kUnitSuffixes[] = {"_Hue", "_Saturation", "_Brightness", "_Contrast", "_VideoGamma"};
constexpr const char *kTonalSuffixes[] = {"_BlackPt", "_WhitePt", "_GreyPt"};
// In the order of the driver array that WriteUnitValues builds.
constexpr const char *kOverlaySuffixes[] = {"_Hue", "_Saturation", "_Brightness", "_Contrast"};
// Each tag is exactly three characters, the length ParseProfileText compares and skips. The order
// is that of FormatProfileText and of the settings index.
constexpr const char *kProfileFields[] = {"HU:", "SA:", "BR:", "CO:", "GM:", "BP:", "WP:"};

// The last two components of a display device's registry key.
bool DeviceKeyPart(const char *displayDevice, char *out, size_t size)
{
    DISPLAY_DEVICEA device;
    for (DWORD i = 0;; i++) {
        std::memset(&device, 0, sizeof device);
        device.cb = sizeof device;
        // The call fails once i passes the last device, which ends the search without a match.
        if (!EnumDisplayDevicesA(nullptr, i, &device, 0))
            return false;
        if (device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER)
            continue;
        if (StrCompareNoCase(device.DeviceName, displayDevice) != 0)
            continue;
        device.DeviceKey[sizeof device.DeviceKey - 1] = 0;
        const char *last = StrFindLastChar(device.DeviceKey, '\\');
        // Without a backslash, or with the only one at the very start, there are no two components
        // to return.
        if (!last || last == device.DeviceKey)
            return false;
        // Walks back from the last backslash to the one before it: a key ending in
        // "\Video\{id}\0000" gives "{id}\0000".
        const char *before = last - 1;
        while (before > device.DeviceKey && *before != '\\')
            before--;
        // The walk can also stop at the start of the string, where there may be no backslash to
        // step over.
        if (*before == '\\')
            before++;
        return CopyStringN(out, size, before);
    }
}

// Returns null for an empty path as well as for a failed open, so callers need one test. The
// caller closes the key.
HKEY Open(const char *path, REGSAM access, bool create)
{
    HKEY key = nullptr;
    if (!path[0] || RegOpenPath(path, access, &key, create) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

} // namespace

VideoColorStorage &VideoStorage()
{
    return g_storage;
}

// Switches are stored as text. "ON" and "Off" match in any case, and so do "1" and "0"; a missing
// value or any other text, such as "2", gives the fallback.
bool RegReadSwitch(HKEY key, const char *valueName, bool fallback)
{
    char text[32];
    if (!RegReadString(key, valueName, text, sizeof text, ""))
        return fallback;
    if (StrCompareNoCase(text, "ON") == 0 || std::strcmp(text, "1") == 0)
        return true;
    if (StrCompareNoCase(text, "Off") == 0 || std::strcmp(text, "0") == 0)
        return false;
    return fallback;
}

void BuildVideoRegistryPaths(uint32_t osFlag, const char *driverKind, const char *displayDevice,
                             VideoColorStorage *storage)
{
    storage->unitKeyBuilt = true;
    char part[260];
    // With no driver kind the unit values share the plug-in key. The flag goes back to false so
    // that LoadVideoSettings does not read that key a second time as the unit level.
    if (!driverKind || !driverKind[0]) {
        CopyStringN(storage->unitKey, sizeof storage->unitKey, QX_VIDCOLOR_PLUGIN_KEY);
        storage->unitKeyBuilt = false;
    } else if (osFlag <= QX_OS_ME) {
        FormatPathText(storage->unitKey, "HKLM\\%s\\%s\\Utils\\qxvidcolor", "System\\CurrentControlSet\\Services\\Class",
                       driverKind);
    } else if (osFlag == QX_OS_NT4 || osFlag == QX_OS_2000) {
        FormatPathText(storage->unitKey, "HKLM\\%s\\%s\\Device0", "System\\CurrentControlSet\\Services", driverKind);
    } else {
        // A display that is not found still gets a path, with the driver kind in place of the
        // device part.
        if (!DeviceKeyPart(displayDevice ? displayDevice : "", part, sizeof part))
            CopyStringN(part, sizeof part, driverKind);
        FormatPathText(storage->unitKey,
                       osFlag < QX_OS_VISTA_OR_LATER ? "HKLM\\%s\\Video\\%s\\Utils\\qxvidcolor"
                                                     : "HKCU\\%s\\Video\\%s\\Utils\\qxvidcolor",
                       "System\\CurrentControlSet\\Control", part);
    }
    FormatPathText(storage->profilesKey, "%s\\Profiles", QX_VIDCOLOR_PLUGIN_KEY);
    // Swaps the root in place, which works because "HKLM" and "HKCU" are both four characters.
    // Only the profiles path changes here; the plug-in key is still opened under its own root.
    if (osFlag >= QX_OS_VISTA_OR_LATER)
        std::memcpy(storage->profilesKey, "HKCU", 4);
}

// Skin parameters are read in three levels, base, plug-in and unit, each over the one before. The
// first level whose SkinOverride is on stops the later ones: ON in the base key means that neither
// the plug-in's nor the unit's skin is read.
void LoadVideoSettings(VideoColorStorage *storage)
{
    DefaultSkinParameters(&storage->skin);
    storage->skinOverride = false;
    if (HKEY base = Open(QX_VIDCOLOR_BASE_KEY, KEY_READ, false)) {
        ReadSkinParameters(base, &storage->skin);
        storage->enableTimer = RegReadSwitch(base, "EnableTimer", true);
        storage->skinOverride = RegReadSwitch(base, "SkinOverride", false);
        RegCloseKey(base);
    }
    if (HKEY plugin = Open(QX_VIDCOLOR_PLUGIN_KEY, KEY_READ, true)) {
        if (!storage->skinOverride) {
            ReadSkinParameters(plugin, &storage->skin);
            storage->skinOverride = RegReadSwitch(plugin, "SkinOverride", false);
        }
        // Read whatever SkinOverride says, as the override concerns the skin alone.
        RegReadString(plugin, "LastProfile", storage->lastProfile, sizeof storage->lastProfile, "");
        storage->profileShown = storage->lastProfile[0] != 0;
        storage->showNoYuvDialog = RegReadSwitch(plugin, "ShowNoYuvDialog", false);
        RegCloseKey(plugin);
    }
    if (storage->unitKeyBuilt)
        if (HKEY unit = Open(storage->unitKey, KEY_READ, true)) {
            if (!storage->skinOverride) {
                ReadSkinParameters(unit, &storage->skin);
                storage->skinOverride = RegReadSwitch(unit, "SkinOverride", false);
            }
            RegCloseKey(unit);
        }
}

// Unit 0 carries no number: prefix "UI" with "_Hue" gives "UI_Hue" for unit 0 and "UI1_Hue" for
// unit 1.
std::string UnitValueName(const char *prefix, uint32_t unit, const char *suffix)
{
    std::string name = prefix;
    if (unit)
        name += std::to_string(unit);
    return name + suffix;
}

void ReadUnitValues(uint32_t unit, VideoColorSettings *s)
{
    *s = DefaultVideoColorSettings();
    // The defaults are already in place, so a missing key leaves a full set of values, and below
    // each missing value falls back to its own default.
    HKEY key = Open(g_storage.unitKey, KEY_READ, false);
    if (!key)
        return;
    for (int i = 0; i < 5; i++)
        (*s)[i] = static_cast<int32_t>(
            RegReadDword(key, UnitValueName("UI", unit, kUnitSuffixes[i]).c_str(), static_cast<DWORD>((*s)[i])));
    for (int i = 0; i < 3; i++)
        (*s)[VC_BLACK + i] = static_cast<int32_t>(RegReadDword(
            key, UnitValueName("TONAL", unit, kTonalSuffixes[i]).c_str(), static_cast<DWORD>((*s)[VC_BLACK + i])));
    RegCloseKey(key);
    // The registry can hold any number, so the ranges are enforced before a caller sees the
    // values.
    GuardStoredRanges(s);
}

// The guard works on the caller's settings in place, so they may differ after the call. If the key
// does not open, they stay untouched and nothing is written.
void WriteUnitValues(uint32_t unit, VideoColorSettings *s)
{
    HKEY key = Open(g_storage.unitKey, KEY_ALL_ACCESS, true);
    if (!key)
        return;
    // Guarded first, so the driver-unit values come from values in range.
    GuardStoredRanges(s);
    // Each colour value is stored twice: in driver units under "Overlay" and in slider units under
    // "UI". ReadUnitValues takes only the slider units back.
    const DriverColour d = ToDriverColour(*s, VideoAdapter().gammaSupported);
    const int32_t driver[4] = {d.hue, d.saturation, d.brightness, d.contrast};
    for (int i = 0; i < 4; i++)
        RegWriteDword(key, UnitValueName("Overlay", unit, kOverlaySuffixes[i]).c_str(),
                      static_cast<DWORD>(driver[i]));
    for (int i = 0; i < 5; i++)
        RegWriteDword(key, UnitValueName("UI", unit, kUnitSuffixes[i]).c_str(), static_cast<DWORD>((*s)[i]));
    for (int i = 0; i < 2; i++)
        RegWriteDword(key, UnitValueName("TONAL", unit, kTonalSuffixes[i]).c_str(),
                      static_cast<DWORD>((*s)[VC_BLACK + i]));
    RegCloseKey(key);
}

// The longest text is 104 characters: 21 for the tags, 6 blanks and seven numbers of up to 11. A
// 512-byte buffer therefore never cuts it.
void FormatProfileText(const VideoColorSettings &s, char *out, size_t size)
{
    std::snprintf(out, size < 512 ? size : 512, "HU:%d SA:%d BR:%d CO:%d GM:%d BP:%d WP:%d", s.hue, s.saturation,
                  s.brightness, s.contrast, s.gamma, s.blackPoint, s.whitePoint);
}

// Returns how many fields were stored. Fields not taken keep what the caller had in s, so it
// should hold sensible values beforehand.
int ParseProfileText(const char *text, VideoColorSettings *s)
{
    // Fields in order, each its tag, an optional sign and at most ten digits;
    // the first field that does not parse ends the text.
    const char *p = text;
    int taken = 0;
    for (int i = 0; i < 7; i++) {
        while (*p == ' ')
            p++;
        // Tags are not searched for: in "HU:12 BR:5" the hue is taken, then "SA:" does not match
        // and the brightness is never reached.
        if (std::strncmp(p, kProfileFields[i], 3) != 0)
            break;
        p += 3;
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+')
            p++;
        int64_t value = 0;
        int digits = 0;
        // Ten digits at most fit easily in 64 bits, so the sum cannot overflow.
        for (; *p >= '0' && *p <= '9' && digits < 10; p++, digits++)
            value = value * 10 + (*p - '0');
        // No digit at all, or an eleventh one, ends the text.
        if (digits == 0 || (*p >= '0' && *p <= '9'))
            break;
        value = negative ? -value : value;
        // A value out of range is passed over and parsing goes on. The second test catches
        // narrowing: 4294967306 would become 10 and could pass the range check.
        if (InUserRange(i, static_cast<int32_t>(value)) && value == static_cast<int32_t>(value)) {
            (*s)[i] = static_cast<int32_t>(value);
            taken++;
        }
    }
    return taken;
}

// Fails with an empty list and a zero count when the profiles key does not exist, as it is not
// created here. The count covers every value in the key, the names only those of type REG_SZ.
bool ListProfiles(std::vector<std::string> *names, int *count, char *lastProfile, size_t lastSize)
{
    names->clear();
    *count = 0;
    HKEY key = Open(g_storage.profilesKey, KEY_ALL_ACCESS, false);
    if (!key)
        return false;
    if (lastProfile && lastSize)
        RegReadString(key, "LastProfile", lastProfile, static_cast<DWORD>(lastSize < 260 ? lastSize : 260), "");
    for (DWORD i = 0;; i++) {
        char name[257];
        // Reset on each pass, because RegEnumValueA replaces the size with the length of the name
        // it returned.
        DWORD nameSize = sizeof name, type = 0;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        ++*count;
        if (type == REG_SZ)
            names->emplace_back(name);
    }
    RegCloseKey(key);
    g_storage.profileCount = *count;
    return true;
}

// True means the value exists, even if nothing in its text parsed; fields that were not parsed
// keep the caller's values.
bool LoadProfile(const char *name, VideoColorSettings *s)
{
    HKEY key = Open(g_storage.profilesKey, KEY_READ, false);
    if (!key)
        return false;
    char text[512];
    const bool found = RegReadString(key, name, text, sizeof text, "");
    RegCloseKey(key);
    if (!found)
        return false;
    ParseProfileText(text, s);
    return true;
}

bool SaveProfile(const char *name, VideoColorSettings *s)
{
    HKEY key = Open(g_storage.profilesKey, KEY_ALL_ACCESS, true);
    if (!key)
        return false;
    GuardStoredRanges(s);
    char text[512];
    FormatProfileText(*s, text, sizeof text);
    const bool written = RegWriteString(key, name, text);
    RegCloseKey(key);
    if (written)
        g_storage.profileCount++;
    return written;
}

// The query asks for no data, so a value of any type counts as existing. The key is created if
// needed, so a first save gets New; Cancel means the key could not be opened.
ProfileName TestProfileName(const char *name)
{
    HKEY key = Open(g_storage.profilesKey, KEY_READ, true);
    if (!key)
        return ProfileName::Cancel;
    const bool exists = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return exists ? ProfileName::Exists : ProfileName::New;
}

bool DeleteProfile(const char *name)
{
    HKEY key = Open(g_storage.profilesKey, KEY_ALL_ACCESS, false);
    if (!key)
        return false;
    const bool deleted = RegDeleteValueA(key, name) == ERROR_SUCCESS;
    RegCloseKey(key);
    // The count is only refreshed by ListProfiles, so it may be zero here and must not go below
    // that.
    if (deleted && g_storage.profileCount > 0)
        g_storage.profileCount--;
    return deleted;
}

// A null name stores an empty text, which LoadVideoSettings later reads as no profile shown.
void WriteLastProfile(const char *name)
{
    HKEY key = Open(QX_VIDCOLOR_PLUGIN_KEY, KEY_ALL_ACCESS, true);
    if (!key)
        return;
    char text[512];
    std::snprintf(text, sizeof text, "%s", name ? name : "");
    RegWriteString(key, "LastProfile", text);
    RegCloseKey(key);
}
