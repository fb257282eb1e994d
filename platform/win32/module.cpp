// The running program's path, the system directory, version resources of
// modules and the display-device list with the device contexts of its
// devices, all set by tests.
#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <sys/stat.h>
#include <vector>
#include "handles.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"

namespace
{

const char16_t kDefaultModulePath[] = u"c:\\app\\app.exe";
const char16_t kDefaultSystemDirectory[] = u"c:\\windows\\system32";

struct ModuleState {
    std::mutex lock;
    std::u16string modulePath = kDefaultModulePath;
    std::u16string systemDirectory = kDefaultSystemDirectory;
    std::map<std::string, simwin32::FixedVersion> versions; // by lower-cased path
    std::map<std::string, simwin32::VersionStrings> strings; // by lower-cased path
    std::vector<simwin32::DisplayDevice> displays;
    std::vector<std::pair<std::string, std::vector<simwin32::DisplayDevice>>> monitors; // by display name
    std::multiset<HDC> openDcs;
    BOOL (*memoryDcDeleter)(HDC) = nullptr;
    void (*displayDcOpened)(HDC, const char *) = nullptr;
    void (*displayDcClosed)(HDC) = nullptr;
};

ModuleState &ModuleGlobals()
{
    static ModuleState *state = new ModuleState;
    return *state;
}

// The version block: a root node keyed "VS_VERSION_INFO" whose value is the
// fixed version information.
struct VersionBlock {
    WORD wLength;
    WORD wValueLength;
    WORD wType;
    WCHAR szKey[16];
    WORD padding;
    VS_FIXEDFILEINFO value;
};
static_assert(offsetof(VersionBlock, value) % 4 == 0, "version value is word aligned");

bool FindVersion(const std::string &path, simwin32::FixedVersion *out, simwin32::VersionStrings *strings)
{
    ModuleState &s = ModuleGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    const std::string key = simwin32::detail::Lower(path);
    auto it = s.versions.find(key);
    auto text = s.strings.find(key);
    if (it == s.versions.end() && text == s.strings.end())
        return false;
    *out = it != s.versions.end() ? it->second : simwin32::FixedVersion{};
    *strings = text != s.strings.end() ? text->second : simwin32::VersionStrings{};
    if (text == s.strings.end())
        strings->translation = false;
    return true;
}

// After the fixed part: the translation (a flag word, then language and
// code page), then the string values as pairs of terminated texts, the
// lower-cased sub-block path and the value.
std::vector<uint8_t> StringPart(const simwin32::VersionStrings &strings)
{
    std::vector<uint8_t> bytes(12, 0);
    const uint32_t present = strings.translation ? 1 : 0, count = uint32_t(strings.values.size());
    std::memcpy(bytes.data(), &present, 4);
    std::memcpy(bytes.data() + 4, &strings.language, 2);
    std::memcpy(bytes.data() + 6, &strings.codePage, 2);
    std::memcpy(bytes.data() + 8, &count, 4);
    for (const auto &[name, value] : strings.values) {
        const std::string key = simwin32::detail::Lower(name);
        bytes.insert(bytes.end(), key.begin(), key.end());
        bytes.push_back(0);
        bytes.insert(bytes.end(), value.begin(), value.end());
        bytes.push_back(0);
    }
    return bytes;
}

DWORD VersionSize(const std::string &path, LPDWORD handle)
{
    if (handle)
        *handle = 0;
    simwin32::FixedVersion version;
    simwin32::VersionStrings strings;
    if (!FindVersion(path, &version, &strings)) {
        struct stat st;
        bool exists = ::stat(sim::sandbox::HostPath(path).c_str(), &st) == 0;
        SetLastError(exists ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return DWORD(sizeof(VersionBlock) + StringPart(strings).size());
}

BOOL VersionInfo(const std::string &path, DWORD len, LPVOID data)
{
    simwin32::FixedVersion version;
    simwin32::VersionStrings strings;
    if (data == nullptr || !FindVersion(path, &version, &strings)) {
        SetLastError(data ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::vector<uint8_t> tail = StringPart(strings);
    if (len < sizeof(VersionBlock) + tail.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    VersionBlock block{};
    block.wLength = WORD(sizeof(VersionBlock) + tail.size());
    block.wValueLength = sizeof(VS_FIXEDFILEINFO);
    std::memcpy(block.szKey, u"VS_VERSION_INFO", sizeof(block.szKey));
    block.value.dwSignature = 0xFEEF04BD;
    block.value.dwStrucVersion = 0x00010000;
    block.value.dwFileVersionMS = version.fileVersionMS;
    block.value.dwFileVersionLS = version.fileVersionLS;
    block.value.dwProductVersionMS = version.productVersionMS;
    block.value.dwProductVersionLS = version.productVersionLS;
    block.value.dwFileOS = 0x00040004; // NT, 32-bit
    block.value.dwFileType = 1;        // application
    std::memcpy(data, &block, sizeof(block));
    std::memcpy(static_cast<uint8_t *>(data) + sizeof(block), tail.data(), tail.size());
    return TRUE;
}

// The fixed part ("\"), the translation ("\VarFileInfo\Translation") and
// the string values ("\StringFileInfo\<language><code page>\<name>",
// ANSI texts for the A entry point only) of a block made above.
BOOL QueryVersion(LPCVOID pBlock, const std::u16string &subBlock, LPVOID *lplpBuffer, PUINT puLen, bool ansi)
{
    const VersionBlock *block = static_cast<const VersionBlock *>(pBlock);
    if (block == nullptr || lplpBuffer == nullptr || block->wLength < sizeof(VersionBlock) + 12 ||
        block->value.dwSignature != 0xFEEF04BD) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    if (subBlock == u"\\") {
        *lplpBuffer = const_cast<VS_FIXEDFILEINFO *>(&block->value);
        if (puLen)
            *puLen = sizeof(VS_FIXEDFILEINFO);
        return TRUE;
    }
    const uint8_t *tail = reinterpret_cast<const uint8_t *>(block + 1);
    const uint8_t *end = reinterpret_cast<const uint8_t *>(block) + block->wLength;
    const std::string wanted = simwin32::detail::Lower(simwin32::detail::Narrow(subBlock));
    uint32_t present;
    std::memcpy(&present, tail, 4);
    if (wanted == "\\varfileinfo\\translation" && present) {
        *lplpBuffer = const_cast<uint8_t *>(tail + 4);
        if (puLen)
            *puLen = 4;
        return TRUE;
    }
    const uint8_t *p = tail + 12;
    while (ansi && p < end) {
        const uint8_t *keyEnd = static_cast<const uint8_t *>(std::memchr(p, 0, size_t(end - p)));
        if (!keyEnd)
            break;
        const uint8_t *value = keyEnd + 1;
        const uint8_t *valueEnd = static_cast<const uint8_t *>(std::memchr(value, 0, size_t(end - value)));
        if (!valueEnd)
            break;
        if (wanted == std::string(reinterpret_cast<const char *>(p), size_t(keyEnd - p))) {
            *lplpBuffer = const_cast<uint8_t *>(value);
            if (puLen)
                *puLen = UINT(valueEnd - value + 1);
            return TRUE;
        }
        p = valueEnd + 1;
    }
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
}

bool SameText(const std::string &a, const char *b)
{
    return b && simwin32::detail::Lower(a) == simwin32::detail::Lower(b);
}

void CopyText(char *dest, size_t capacity, const std::string &text)
{
    size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(dest, text.data(), n);
    dest[n] = 0;
}

} // namespace

extern "C" {

WINBASEAPI DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    // The executable, or a module by the path it was loaded by.
    std::u16string path;
    if (hModule == nullptr || hModule == simwin32::detail::ExecutableModule()) {
        path = simwin32::ModulePath();
    } else if (!simwin32::detail::LoadedModulePath(hModule, &path)) {
        SetLastError(126); // ERROR_MOD_NOT_FOUND
        return 0;
    }
    if (lpFilename == nullptr || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() < nSize) {
        path.copy(lpFilename, path.size());
        lpFilename[path.size()] = 0;
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(path.size());
    }
    // Cut to the buffer and terminated, as the platform does since XP.
    path.copy(lpFilename, nSize - 1);
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
}

WINBASEAPI DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    std::vector<char16_t> wide(nSize ? nSize : 1);
    DWORD n = GetModuleFileNameW(hModule, wide.data(), nSize);
    if (n == 0 && nSize == 0)
        return 0;
    DWORD error = GetLastError();
    for (DWORD i = 0; i < nSize && i <= n && i < wide.size(); i++)
        lpFilename[i] = wide[i] < 0x100 ? static_cast<char>(wide[i]) : '?';
    SetLastError(error);
    return n;
}

WINBASEAPI UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize)
{
    std::u16string dir;
    {
        ModuleState &s = ModuleGlobals();
        std::lock_guard<std::mutex> guard(s.lock);
        dir = s.systemDirectory;
    }
    if (lpBuffer == nullptr || uSize <= dir.size())
        return static_cast<UINT>(dir.size() + 1);
    dir.copy(lpBuffer, dir.size());
    lpBuffer[dir.size()] = 0;
    return static_cast<UINT>(dir.size());
}

WINBASEAPI UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    std::string dir;
    {
        ModuleState &s = ModuleGlobals();
        std::lock_guard<std::mutex> guard(s.lock);
        dir = simwin32::detail::Narrow(s.systemDirectory);
    }
    if (lpBuffer == nullptr || uSize <= dir.size())
        return static_cast<UINT>(dir.size() + 1);
    CopyText(lpBuffer, uSize, dir);
    return static_cast<UINT>(dir.size());
}

WINBASEAPI DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR name, LPDWORD handle)
{
    return VersionSize(name ? name : "", handle);
}
WINBASEAPI DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR name, LPDWORD handle)
{
    return VersionSize(simwin32::detail::Narrow(name), handle);
}
WINBASEAPI BOOL WINAPI GetFileVersionInfoA(LPCSTR name, DWORD, DWORD dwLen, LPVOID lpData)
{
    return VersionInfo(name ? name : "", dwLen, lpData);
}
WINBASEAPI BOOL WINAPI GetFileVersionInfoW(LPCWSTR name, DWORD, DWORD dwLen, LPVOID lpData)
{
    return VersionInfo(simwin32::detail::Narrow(name), dwLen, lpData);
}
WINBASEAPI BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID *lplpBuffer, PUINT puLen)
{
    return QueryVersion(pBlock, simwin32::detail::Widen(lpSubBlock ? lpSubBlock : ""), lplpBuffer, puLen, true);
}
WINBASEAPI BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID *lplpBuffer, PUINT puLen)
{
    return QueryVersion(pBlock, lpSubBlock ? std::u16string(lpSubBlock) : std::u16string(), lplpBuffer, puLen,
                        false);
}

WINBASEAPI BOOL WINAPI EnumDisplayDevicesA(LPCSTR lpDevice, DWORD iDevNum, PDISPLAY_DEVICEA lpDisplayDevice,
                                           DWORD)
{
    simwin32::detail::CountDisplayDevicesCall();
    if (lpDisplayDevice == nullptr || lpDisplayDevice->cb < sizeof(DISPLAY_DEVICEA))
        return FALSE;
    simwin32::DisplayDevice device;
    {
        ModuleState &s = ModuleGlobals();
        std::lock_guard<std::mutex> guard(s.lock);
        // A device name lists that device's monitors.
        const std::vector<simwin32::DisplayDevice> *list = lpDevice ? nullptr : &s.displays;
        for (const auto &[name, monitors] : s.monitors)
            if (lpDevice && !list && SameText(name, lpDevice))
                list = &monitors;
        if (!list || iDevNum >= list->size())
            return FALSE;
        device = (*list)[iDevNum];
    }
    CopyText(lpDisplayDevice->DeviceName, sizeof(lpDisplayDevice->DeviceName), device.deviceName);
    CopyText(lpDisplayDevice->DeviceString, sizeof(lpDisplayDevice->DeviceString), device.deviceString);
    lpDisplayDevice->StateFlags = device.stateFlags;
    CopyText(lpDisplayDevice->DeviceID, sizeof(lpDisplayDevice->DeviceID), device.deviceId);
    CopyText(lpDisplayDevice->DeviceKey, sizeof(lpDisplayDevice->DeviceKey), device.deviceKey);
    return TRUE;
}

WINBASEAPI HDC WINAPI CreateDCA(LPCSTR pwszDriver, LPCSTR pwszDevice, LPCSTR, const DEVMODEA *)
{
    const char *name = pwszDevice ? pwszDevice : pwszDriver;
    ModuleState &s = ModuleGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    const simwin32::DisplayDevice *found = nullptr;
    if (SameText("DISPLAY", name)) {
        for (const simwin32::DisplayDevice &device : s.displays)
            if (!found && (device.stateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE))
                found = &device;
        for (const simwin32::DisplayDevice &device : s.displays)
            if (!found && (device.stateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP))
                found = &device;
    } else {
        for (const simwin32::DisplayDevice &device : s.displays)
            if (!found && SameText(device.deviceName, name))
                found = &device;
    }
    if (!found || !found->dc)
        return nullptr;
    // The GDI draws on the DC; its handle stays the one the device record gives.
    if (!s.openDcs.count(found->dc) && s.displayDcOpened)
        s.displayDcOpened(found->dc, found->deviceName.c_str());
    s.openDcs.insert(found->dc);
    return found->dc;
}

WINBASEAPI BOOL WINAPI DeleteDC(HDC hdc)
{
    ModuleState &s = ModuleGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.openDcs.find(hdc);
    if (it == s.openDcs.end()) {
        if (s.memoryDcDeleter)
            return s.memoryDcDeleter(hdc);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    s.openDcs.erase(it);
    if (!s.openDcs.count(hdc) && s.displayDcClosed)
        s.displayDcClosed(hdc);
    return TRUE;
}

} // extern "C"

namespace simwin32
{

void SetMemoryDcDeleter(BOOL (*deleter)(HDC))
{
    ModuleState &s = ModuleGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    s.memoryDcDeleter = deleter;
}

void SetDisplayDcHooks(void (*opened)(HDC, const char *), void (*closed)(HDC))
{
    ModuleState &s = ModuleGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    s.displayDcOpened = opened;
    s.displayDcClosed = closed;
}

void SetModulePath(const std::u16string &path)
{
    ModuleState &s = ModuleGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    s.modulePath = path;
}

std::u16string ModulePath()
{
    ModuleState &s = ModuleGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.modulePath;
}

void SetSystemDirectory(const std::u16string &path)
{
    ModuleState &s = ModuleGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    s.systemDirectory = path;
}

uint32_t OpenDcCount()
{
    ModuleState &s = ModuleGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<uint32_t>(s.openDcs.size());
}

void SetModuleVersion(const std::u16string &path, const FixedVersion &version)
{
    ModuleState &s = ModuleGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    s.versions[detail::Lower(detail::Narrow(path))] = version;
}

void SetModuleVersionStrings(const std::u16string &path, const VersionStrings &strings)
{
    ModuleState &s = ModuleGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    s.strings[detail::Lower(detail::Narrow(path))] = strings;
}

void ClearModuleVersions()
{
    ModuleState &s = ModuleGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    s.versions.clear();
    s.strings.clear();
}

void SetDisplayDevices(const std::vector<DisplayDevice> &devices)
{
    ModuleState &s = ModuleGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    s.displays = devices;
    s.monitors.clear();
}

void SetDisplayMonitors(const std::string &deviceName, const std::vector<DisplayDevice> &monitors)
{
    ModuleState &s = ModuleGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    s.monitors.emplace_back(deviceName, monitors);
}

namespace detail
{

void ResetModules()
{
    ModuleState &s = ModuleGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    s.modulePath = kDefaultModulePath;
    s.systemDirectory = kDefaultSystemDirectory;
    s.versions.clear();
    s.strings.clear();
}

void ResetDisplay()
{
    ModuleState &s = ModuleGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    s.displays.clear();
    s.monitors.clear();
    for (HDC dc : std::set<HDC>(s.openDcs.begin(), s.openDcs.end()))
        if (s.displayDcClosed)
            s.displayDcClosed(dc);
    s.openDcs.clear();
}

} // namespace detail
} // namespace simwin32
