// Hybrid driver selection.
#include "hybrid_selection.h"

#include <cstring>
#include <initializer_list>

uint32_t g_umwMode = kUmwModeOn;

namespace
{

const char kSelectionKey[] = "SYSTEM\\CurrentControlSet\\Services\\DeZERUR\\";
const char kSwitchKey[] = "Software\\Qxorva\\Player\\Model\\";

// Reads up to 'size' bytes of a selection value, of any type.
bool ReadSelectionValue(const char *value, void *data, DWORD size)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSelectionKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExA(key, value, nullptr, &type, static_cast<BYTE *>(data), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// The first string of a name value. A value longer than the buffer fails,
// and so does one that fills it without a terminating zero.
bool ReadName(const char *value, char (&name)[kUmwNameBytes])
{
    std::memset(name, 0, sizeof name);
    if (ReadSelectionValue(value, name, sizeof name) && std::memchr(name, 0, sizeof name) != nullptr)
        return true;
    std::memset(name, 0, sizeof name);
    return false;
}

bool SameFolded(const char16_t *a, const char *b)
{
    for (;; a++, b++) {
        char16_t x = *a >= u'A' && *a <= u'Z' ? char16_t(*a + 32) : *a;
        if (x != char16_t(static_cast<unsigned char>(*b)))
            return false;
        if (*b == 0)
            return true;
    }
}

} // namespace

bool umwReadQxCheckID(uint16_t *id)
{
    uint32_t value = 0;
    if (!ReadSelectionValue("QxCheckID", &value, sizeof value))
        return false;
    *id = static_cast<uint16_t>(value);
    return true;
}

bool umwReadQxUmdName(char (&name)[kUmwNameBytes], bool direct3d10)
{
    return ReadName(direct3d10 ? "QxD10UMDName" : "QxUMDName", name);
}

bool umwReadUmaUmdName(char (&name)[kUmwNameBytes])
{
    return ReadName("UMAUMDName", name);
}

bool icdwReadIcdName(char (&name)[kUmwNameBytes], IcdName which)
{
    return ReadName(which == IcdName::Qx ? "QxICDName" : "UMAICDName", name);
}

bool umwReadUmwMode()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSwitchKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    uint32_t value = 0;
    DWORD type = 0, size = sizeof value;
    const LSTATUS status =
        RegQueryValueExA(key, "QXUMWRAPMode", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return false;
    g_umwMode = value;
    return true;
}

bool IsQxAdapter(uint16_t vendorId, uint16_t deviceId, uint16_t checkId)
{
    return checkId == vendorId || checkId == (deviceId & 0xFF00);
}

bool umwUseDiscreteAdapter()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSelectionKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        uint32_t discrete = 0;
        DWORD type = 0, size = sizeof discrete;
        const LSTATUS status = RegQueryValueExA(key, "QxDISCRETE_IN_HYBRID", nullptr, &type,
                                                reinterpret_cast<BYTE *>(&discrete), &size);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS || discrete == 0)
            return false;
    }
    constexpr DWORD kPathChars = 256;
    char16_t path[kPathChars] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, kPathChars);
    if (length == 0 || length >= kPathChars)
        return true;
    const char16_t *base = path;
    for (const char16_t *p = path; *p; p++)
        if (*p == u'\\')
            base = p + 1;
    for (const char *excluded : {"dwm.exe", "sidebar.exe", "talvex3.exe"})
        if (SameFolded(base, excluded))
            return false;
    return true;
}
