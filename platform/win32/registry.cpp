// The registry, over the one in-memory hive the kernel side uses too.
// Strings are stored in UTF-16LE as the platform stores them; the A entry
// points convert (Latin-1 here; wider units read back as '?').
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include "handles.h"
#include "sim/registry_hive.h"
#include "sim/win32_sim.h"

namespace
{

using simwin32::detail::Kind;

struct Key : simwin32::detail::Object {
    Key() : Object(Kind::Key) {}
    std::string path;
    REGSAM access = 0;
};

bool RootPath(HKEY key, std::string *path)
{
    switch (reinterpret_cast<uintptr_t>(key)) {
    case 0x80000000:
        *path = std::string(sim::reg::kMachine) + "\\Software\\Classes";
        return true;
    case 0x80000001:
        *path = sim::reg::kUser;
        return true;
    case 0x80000002:
        *path = sim::reg::kMachine;
        return true;
    case 0x80000003:
        *path = "\\Registry\\User";
        return true;
    case 0x80000005:
        *path = std::string(sim::reg::kMachine) + "\\System\\CurrentControlSet\\Hardware Profiles\\Current";
        return true;
    default:
        return false;
    }
}

bool KeyPath(HKEY key, std::string *path)
{
    if (RootPath(key, path))
        return true;
    Key *k = simwin32::detail::Lookup<Key>(key, Kind::Key);
    if (k == nullptr)
        return false;
    *path = k->path;
    return true;
}

std::string SubPath(const std::string &base, LPCSTR subKey)
{
    std::string sub = subKey ? subKey : "";
    while (!sub.empty() && sub.front() == '\\')
        sub.erase(sub.begin());
    while (!sub.empty() && sub.back() == '\\')
        sub.pop_back();
    return sub.empty() ? base : sim::reg::Join(base, sub);
}

// Rights a test has keys refuse (by lower-cased hive path). The view bits
// KEY_WOW64_64KEY and KEY_WOW64_32KEY name no right and are never refused.
std::mutex g_refusalLock;
std::map<std::string, REGSAM> &Refusals()
{
    static auto *refusals = new std::map<std::string, REGSAM>;
    return *refusals;
}

bool Refused(const std::string &path, REGSAM access)
{
    std::lock_guard<std::mutex> guard(g_refusalLock);
    auto it = Refusals().find(simwin32::detail::Lower(path));
    return it != Refusals().end() && (access & ~REGSAM(KEY_WOW64_64KEY | KEY_WOW64_32KEY) & it->second) != 0;
}

HKEY NewKey(const std::string &path, REGSAM access)
{
    Key *key = new Key;
    key->path = path;
    key->access = access;
    return static_cast<HKEY>(simwin32::detail::InsertHandle(key));
}

bool IsString(uint32_t type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The value's bytes as the A entry points hand them out.
std::string AnsiData(const sim::reg::Value &value)
{
    if (!IsString(value.type))
        return std::string(value.data.begin(), value.data.end());
    std::string out;
    for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
        uint16_t unit = static_cast<uint16_t>(value.data[i] | (value.data[i + 1] << 8));
        out += unit < 0x100 ? static_cast<char>(unit) : '?';
    }
    return out;
}

LSTATUS CopyOut(const std::string &bytes, LPBYTE data, LPDWORD cbData)
{
    DWORD size = static_cast<DWORD>(bytes.size());
    if (data == nullptr) {
        if (cbData)
            *cbData = size;
        return ERROR_SUCCESS;
    }
    if (*cbData < size) {
        *cbData = size;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, bytes.data(), size);
    *cbData = size;
    return ERROR_SUCCESS;
}

LSTATUS CopyName(const std::string &name, LPSTR out, LPDWORD cch)
{
    if (out == nullptr || cch == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (name.size() >= *cch)
        return ERROR_MORE_DATA;
    std::memcpy(out, name.c_str(), name.size() + 1);
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

} // namespace

extern "C" {

WINBASEAPI LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::string base;
    if (!KeyPath(hKey, &base))
        return ERROR_INVALID_HANDLE;
    std::string path = SubPath(base, lpSubKey);
    std::string root;
    if (!(RootPath(hKey, &root) && path == root) && !sim::reg::KeyExists(path))
        return ERROR_FILE_NOT_FOUND;
    if (Refused(path, samDesired))
        return ERROR_ACCESS_DENIED;
    *phkResult = NewKey(path, samDesired);
    return ERROR_SUCCESS;
}

WINBASEAPI LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult)
{
    return RegOpenKeyExA(hKey, lpSubKey, 0, KEY_ALL_ACCESS, phkResult);
}

WINBASEAPI LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                                          LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::string base;
    if (!KeyPath(hKey, &base))
        return ERROR_INVALID_HANDLE;
    std::string path = SubPath(base, lpSubKey);
    bool existed = sim::reg::KeyExists(path);
    if (existed && Refused(path, samDesired))
        return ERROR_ACCESS_DENIED;
    if (!existed && !sim::reg::CreateKey(path))
        return ERROR_ACCESS_DENIED;
    if (lpdwDisposition)
        *lpdwDisposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *phkResult = NewKey(path, samDesired);
    return ERROR_SUCCESS;
}

WINBASEAPI LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType,
                                           LPBYTE lpData, LPDWORD lpcbData)
{
    std::string path;
    if (!KeyPath(hKey, &path))
        return ERROR_INVALID_HANDLE;
    if (lpData != nullptr && lpcbData == nullptr)
        return ERROR_INVALID_PARAMETER;
    sim::reg::Value value;
    if (!sim::reg::GetValue(path, lpValueName ? lpValueName : "", &value))
        return ERROR_FILE_NOT_FOUND;
    if (lpType)
        *lpType = value.type;
    return CopyOut(AnsiData(value), lpData, lpcbData);
}

WINBASEAPI LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType,
                                         const BYTE *lpData, DWORD cbData)
{
    std::string path;
    if (!KeyPath(hKey, &path))
        return ERROR_INVALID_HANDLE;
    if (lpData == nullptr && cbData != 0)
        return ERROR_INVALID_PARAMETER;
    std::string name = lpValueName ? lpValueName : "";
    if (IsString(dwType)) {
        std::string wide;
        for (DWORD i = 0; i < cbData; i++) {
            wide += static_cast<char>(lpData[i]);
            wide += '\0';
        }
        return sim::reg::SetValue(path, name, dwType, wide.data(), static_cast<uint32_t>(wide.size()))
                   ? ERROR_SUCCESS
                   : ERROR_BADKEY;
    }
    return sim::reg::SetValue(path, name, dwType, lpData, cbData) ? ERROR_SUCCESS : ERROR_BADKEY;
}

WINBASEAPI LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    std::string path;
    if (!KeyPath(hKey, &path))
        return ERROR_INVALID_HANDLE;
    return sim::reg::DeleteValue(path, lpValueName ? lpValueName : "") ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

WINBASEAPI LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD,
                                        LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    std::string path;
    if (!KeyPath(hKey, &path))
        return ERROR_INVALID_HANDLE;
    std::string name;
    if (!sim::reg::EnumSubkey(path, dwIndex, &name))
        return ERROR_NO_MORE_ITEMS;
    if (lpClass && lpcchClass && *lpcchClass) {
        lpClass[0] = 0;
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime)
        *lpftLastWriteTime = FILETIME{};
    return CopyName(name, lpName, lpcchName);
}

WINBASEAPI LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                                        LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    std::string path;
    if (!KeyPath(hKey, &path))
        return ERROR_INVALID_HANDLE;
    if (lpData != nullptr && lpcbData == nullptr)
        return ERROR_INVALID_PARAMETER;
    sim::reg::Value value;
    if (!sim::reg::EnumValue(path, dwIndex, &value))
        return ERROR_NO_MORE_ITEMS;
    LSTATUS status = CopyName(value.name, lpValueName, lpcchValueName);
    if (status != ERROR_SUCCESS)
        return status;
    if (lpType)
        *lpType = value.type;
    return CopyOut(AnsiData(value), lpData, lpcbData);
}

WINBASEAPI LSTATUS WINAPI RegSetKeySecurity(HKEY hKey, SECURITY_INFORMATION information,
                                            PSECURITY_DESCRIPTOR descriptor)
{
    Key *key = simwin32::detail::Lookup<Key>(hKey, Kind::Key);
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    const auto *d = static_cast<const SECURITY_DESCRIPTOR *>(descriptor);
    if (d == nullptr || d->Revision != SECURITY_DESCRIPTOR_REVISION || information != DACL_SECURITY_INFORMATION)
        return ERROR_INVALID_PARAMETER;
    if (!(key->access & WRITE_DAC))
        return ERROR_ACCESS_DENIED;
    if ((d->Control & SE_DACL_PRESENT) && d->Dacl && d->Dacl->AclRevision != ACL_REVISION)
        return ERROR_INVALID_ACL;
    // No access list grants everything; a list grants what its entries give.
    const REGSAM granted =
        (d->Control & SE_DACL_PRESENT) && d->Dacl ? simwin32::detail::GrantedByAcl(d->Dacl) : ~REGSAM(0);
    std::lock_guard<std::mutex> guard(g_refusalLock);
    Refusals()[simwin32::detail::Lower(key->path)] = ~granted;
    return ERROR_SUCCESS;
}

WINBASEAPI LSTATUS WINAPI RegCloseKey(HKEY hKey)
{
    std::string root;
    if (RootPath(hKey, &root))
        return ERROR_SUCCESS;
    return simwin32::detail::CloseTypedHandle(hKey, Kind::Key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

} // extern "C"

namespace simwin32
{

void RefuseKeyAccess(HANDLE root, const std::string &subKey, uint32_t rights)
{
    std::string base;
    if (!RootPath(static_cast<HKEY>(root), &base))
        return;
    const std::string path = detail::Lower(SubPath(base, subKey.c_str()));
    std::lock_guard<std::mutex> guard(g_refusalLock);
    Refusals()[path] = rights;
}

bool RegistryKeyPath(HANDLE key, std::string *path)
{
    return KeyPath(static_cast<HKEY>(key), path);
}

namespace detail
{

void ResetKeyRefusals()
{
    std::lock_guard<std::mutex> guard(g_refusalLock);
    Refusals().clear();
}

} // namespace detail
} // namespace simwin32
