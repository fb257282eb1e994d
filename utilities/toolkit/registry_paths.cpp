// Registry keys by full path text ("HKLM\SOFTWARE\Qx") and value reads with
// defaults. Paths are walked with multibyte-aware searches, so a trail byte
// equal to a backslash never splits a level. A last level that refuses the
// asked access gets a new access list (interactive users read, the
// administrators everything) and is opened again.
#include <cstdlib>
#include <cstring>

#include "system.h"

namespace
{

constexpr size_t kPathBuffer = 512;
constexpr DWORD kValueBuffer = 2048;

struct RootName {
    const char *shortName;
    const char *longName;
    HKEY key;
};
const RootName kRoots[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {"HKU", "HKEY_USERS", HKEY_USERS},
    {"HKCC", "HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

HKEY RootKey(const char *name)
{
    for (const RootName &root : kRoots)
        if (StrCompareNoCase(name, root.shortName) == 0 || StrCompareNoCase(name, root.longName) == 0)
            return root.key;
    return nullptr;
}

// Opens one level from the root; with 'create' a missing level is made
// with every right.
LONG OpenLevel(HKEY root, const char *subKey, REGSAM access, bool create, HKEY *key)
{
    LONG status = RegOpenKeyExA(root, subKey, 0, access, key);
    if (status != ERROR_SUCCESS && create) {
        char emptyClass[1] = "";
        status = RegCreateKeyExA(root, subKey, 0, emptyClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key,
                                 nullptr);
    }
    return status;
}

} // namespace

LONG RegOpenPath(const char *path, REGSAM access, HKEY *key, bool create)
{
    if (key == nullptr || path == nullptr)
        return ERROR_INVALID_PARAMETER;
    *key = nullptr;
    const char *slash = StrFindChar(path, '\\');
    if (slash == nullptr || size_t(slash - path) >= kPathBuffer)
        return ERROR_INVALID_PARAMETER;
    char rootName[kPathBuffer];
    std::memcpy(rootName, path, size_t(slash - path));
    rootName[slash - path] = 0;
    HKEY root = RootKey(rootName);
    if (root == nullptr)
        return ERROR_INVALID_PARAMETER;

    const char *rest = slash + 1;
    if (std::strlen(rest) >= kPathBuffer)
        return ERROR_INVALID_PARAMETER;
    // Every level but the last is opened from the root by its accumulated
    // path, only to be walked through.
    char subKey[kPathBuffer];
    for (const char *next = StrFindChar(rest, '\\'); next; next = StrFindChar(next + 1, '\\')) {
        std::memcpy(subKey, rest, size_t(next - rest));
        subKey[next - rest] = 0;
        HKEY level = nullptr;
        const LONG status = OpenLevel(root, subKey, KEY_ENUMERATE_SUB_KEYS, create, &level);
        if (status != ERROR_SUCCESS)
            return status;
        RegCloseKey(level);
    }
    const LONG status = OpenLevel(root, rest, access, create, key);
    if (status == ERROR_SUCCESS)
        return status;
    *key = nullptr;
    return RegResetKeyAccess(root, rest, access, key);
}

LONG RegResetKeyAccess(HKEY parent, const char *subKey, REGSAM access, HKEY *key)
{
    HKEY target = nullptr;
    LONG status = RegOpenKeyExA(parent, subKey, 0, WRITE_DAC, &target);
    if (status != ERROR_SUCCESS)
        return status;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID users = nullptr, admins = nullptr;
    PACL acl = nullptr;
    bool set = false;
    if (AllocateAndInitializeSid(&nt, 1, SECURITY_INTERACTIVE_RID, 0, 0, 0, 0, 0, 0, 0, &users) &&
        AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                 &admins)) {
        const DWORD size = GetLengthSid(users) + GetLengthSid(admins) + 24;
        acl = static_cast<PACL>(std::calloc(1, size));
        SECURITY_DESCRIPTOR descriptor;
        set = acl && InitializeAcl(acl, size, ACL_REVISION) &&
              AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ, users) &&
              AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, admins) &&
              InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
              RegSetKeySecurity(target, DACL_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS;
    }
    RegCloseKey(target);
    std::free(acl);
    if (users)
        FreeSid(users);
    if (admins)
        FreeSid(admins);
    if (!set)
        return ERROR_ACCESS_DENIED;
    return RegOpenKeyExA(parent, subKey, 0, access, key);
}

DWORD RegReadDword(HKEY key, const char *valueName, DWORD fallback)
{
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) !=
            ERROR_SUCCESS ||
        (type != REG_DWORD && type != REG_BINARY) || size < sizeof value)
        return fallback;
    return value;
}

bool RegWriteDword(HKEY key, const char *valueName, DWORD value)
{
    return RegSetValueExA(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value) ==
           ERROR_SUCCESS;
}

bool RegReadString(HKEY key, const char *valueName, char *out, DWORD outSize, const char *fallback)
{
    if (out == nullptr || outSize == 0)
        return false;
    std::memset(out, 0, outSize);
    BYTE buffer[kValueBuffer + 1];
    DWORD type = 0, size = kValueBuffer;
    const bool read = RegQueryValueExA(key, valueName, nullptr, &type, buffer, &size) == ERROR_SUCCESS;
    if (read && type == REG_SZ && size > 1) {
        buffer[size] = 0;
        CopyStringN(out, outSize, reinterpret_cast<const char *>(buffer));
        return true;
    }
    if (read && type == REG_BINARY && size >= 1) {
        // A binary value is copied as bytes and still ends terminated.
        const DWORD n = size < outSize ? size : outSize - 1;
        std::memcpy(out, buffer, n);
        out[n] = 0;
        return true;
    }
    if (fallback)
        CopyStringN(out, outSize, fallback);
    return false;
}

bool RegWriteString(HKEY key, const char *valueName, const char *text)
{
    if (text == nullptr)
        return false;
    return RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                          static_cast<DWORD>(std::strlen(text) + 1)) == ERROR_SUCCESS;
}
