// Zw registry routines over the one hive of the simulated machine.
#include <algorithm>
#include <cctype>
#include <cstddef>

#include "nt_internal.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"

namespace simnt
{
namespace
{

struct KeyObject {
    std::string path;
    bool deleted = false;
};

void CloseKey(void *object)
{
    delete static_cast<KeyObject *>(object);
}

ACCESS_MASK MapKeyAccess(ACCESS_MASK access)
{
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED))
        access |= KEY_ALL_ACCESS;
    if (access & GENERIC_READ)
        access |= KEY_READ;
    if (access & GENERIC_WRITE)
        access |= KEY_WRITE;
    if (access & GENERIC_EXECUTE)
        access |= KEY_EXECUTE;
    return access & ~(GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | MAXIMUM_ALLOWED);
}

bool StartsWithNoCase(const std::string &text, const std::string &prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::string LastComponent(const std::string &path)
{
    size_t cut = path.find_last_of('\\');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string ParentOf(const std::string &path)
{
    size_t cut = path.find_last_of('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Trailing backslashes are not part of a key name.
std::string Trim(std::string path)
{
    while (path.size() > 1 && path.back() == '\\')
        path.pop_back();
    return path;
}

void Put(PVOID buffer, size_t offset, const void *data, size_t size)
{
    if (size)
        std::memcpy(static_cast<PUCHAR>(buffer) + offset, data, size);
}

// Writes a record of 'fixedSize' header bytes followed by 'tail' (name and
// data) with the platform's size protocol.
NTSTATUS PutRecord(PVOID buffer, ULONG length, PULONG resultLength, const void *fixed, size_t fixedSize,
                   const std::vector<uint8_t> &tail, size_t partialTail)
{
    ULONG required = static_cast<ULONG>(fixedSize + tail.size());
    if (resultLength)
        *resultLength = required;
    if (length < fixedSize)
        return STATUS_BUFFER_TOO_SMALL;
    Put(buffer, 0, fixed, fixedSize);
    if (length < required) {
        // What fits of the name; the data never in part.
        size_t room = length - fixedSize;
        Put(buffer, fixedSize, tail.data(), room < partialTail ? room : partialTail);
        return STATUS_BUFFER_OVERFLOW;
    }
    Put(buffer, fixedSize, tail.data(), tail.size());
    return STATUS_SUCCESS;
}

std::vector<uint8_t> NameBytes(const std::string &name)
{
    std::u16string wide = detail::Utf16(name);
    std::vector<uint8_t> bytes(wide.size() * sizeof(WCHAR));
    if (!bytes.empty())
        std::memcpy(bytes.data(), wide.data(), bytes.size());
    return bytes;
}

NTSTATUS PutValue(const sim::reg::Value &value, KEY_VALUE_INFORMATION_CLASS cls, PVOID buffer, ULONG length,
                  PULONG resultLength)
{
    std::vector<uint8_t> name = NameBytes(value.name);
    switch (cls) {
    case KeyValueBasicInformation: {
        ULONG fixed[3] = {0, value.type, static_cast<ULONG>(name.size())};
        return PutRecord(buffer, length, resultLength, fixed, offsetof(KEY_VALUE_BASIC_INFORMATION, Name),
                         name, name.size());
    }
    case KeyValueFullInformation: {
        size_t fixedSize = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
        size_t dataOffset = (fixedSize + name.size() + 3) & ~size_t(3);
        std::vector<uint8_t> tail = name;
        tail.resize(dataOffset - fixedSize, 0);
        tail.insert(tail.end(), value.data.begin(), value.data.end());
        ULONG fixed[5] = {0, value.type, static_cast<ULONG>(dataOffset),
                          static_cast<ULONG>(value.data.size()), static_cast<ULONG>(name.size())};
        return PutRecord(buffer, length, resultLength, fixed, fixedSize, tail, name.size());
    }
    case KeyValuePartialInformation: {
        ULONG fixed[3] = {0, value.type, static_cast<ULONG>(value.data.size())};
        return PutRecord(buffer, length, resultLength, fixed, offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data),
                         value.data, 0);
    }
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS PutKey(const std::string &path, const std::string &name, KEY_INFORMATION_CLASS cls, PVOID buffer,
                ULONG length, PULONG resultLength)
{
    std::vector<uint8_t> bytes = NameBytes(name);
    LARGE_INTEGER written;
    written.QuadPart = static_cast<LONGLONG>(kBootSystemTime);
    switch (cls) {
    case KeyBasicInformation: {
        ULONG fixed[4] = {written.u.LowPart, static_cast<ULONG>(written.u.HighPart), 0,
                          static_cast<ULONG>(bytes.size())};
        return PutRecord(buffer, length, resultLength, fixed, offsetof(KEY_BASIC_INFORMATION, Name), bytes,
                         bytes.size());
    }
    case KeyNodeInformation: {
        ULONG fixed[6] = {written.u.LowPart,
                          static_cast<ULONG>(written.u.HighPart),
                          0,
                          0xFFFFFFFFu,
                          0,
                          static_cast<ULONG>(bytes.size())};
        return PutRecord(buffer, length, resultLength, fixed, offsetof(KEY_NODE_INFORMATION, Name), bytes,
                         bytes.size());
    }
    case KeyFullInformation: {
        ULONG subkeys = sim::reg::SubkeyCount(path), values = sim::reg::ValueCount(path);
        ULONG maxName = 0, maxValueName = 0, maxData = 0;
        std::string sub;
        for (ULONG i = 0; sim::reg::EnumSubkey(path, i, &sub); i++)
            maxName = std::max<ULONG>(maxName, static_cast<ULONG>(detail::Utf16(sub).size() * 2));
        sim::reg::Value v;
        for (ULONG i = 0; sim::reg::EnumValue(path, i, &v); i++) {
            maxValueName =
                std::max<ULONG>(maxValueName, static_cast<ULONG>(detail::Utf16(v.name).size() * 2));
            maxData = std::max<ULONG>(maxData, static_cast<ULONG>(v.data.size()));
        }
        ULONG fixed[11] = {written.u.LowPart,
                           static_cast<ULONG>(written.u.HighPart),
                           0,
                           0xFFFFFFFFu,
                           0,
                           subkeys,
                           maxName,
                           0,
                           values,
                           maxValueName,
                           maxData};
        return PutRecord(buffer, length, resultLength, fixed, offsetof(KEY_FULL_INFORMATION, Class), {}, 0);
    }
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS ValueName(PUNICODE_STRING name, std::string *out)
{
    if (name && name->Length && !name->Buffer)
        return STATUS_INVALID_PARAMETER;
    *out = detail::Utf8(name);
    return STATUS_SUCCESS;
}

} // namespace

namespace detail
{

NTSTATUS KeyPathFromAttributes(POBJECT_ATTRIBUTES attributes, std::string *path)
{
    if (!attributes || !attributes->ObjectName)
        return STATUS_INVALID_PARAMETER;
    std::string name = Utf8(attributes->ObjectName);
    if (attributes->RootDirectory) {
        std::string root;
        NTSTATUS status = KeyPathFromHandle(attributes->RootDirectory, 0, &root);
        if (!NT_SUCCESS(status))
            return status;
        if (!name.empty() && name[0] == '\\')
            return STATUS_OBJECT_NAME_INVALID;
        *path = Trim(name.empty() ? root : sim::reg::Join(root, name));
        return STATUS_SUCCESS;
    }
    if (!StartsWithNoCase(name, "\\Registry\\") && !StartsWithNoCase(name, "\\Registry"))
        return name.empty() || name[0] != '\\' ? STATUS_OBJECT_NAME_INVALID : STATUS_OBJECT_PATH_NOT_FOUND;
    *path = Trim(name);
    return STATUS_SUCCESS;
}

NTSTATUS KeyPathFromHandle(HANDLE handle, ACCESS_MASK needed, std::string *path)
{
    HandleEntry *entry = FindHandle(handle, HandleKind::Key);
    if (!entry)
        return FindAnyHandle(handle) ? STATUS_OBJECT_TYPE_MISMATCH : STATUS_INVALID_HANDLE;
    auto *key = static_cast<KeyObject *>(entry->object);
    if (key->deleted || !sim::reg::KeyExists(key->path))
        return STATUS_KEY_DELETED;
    if ((entry->access & needed) != needed)
        return STATUS_ACCESS_DENIED;
    *path = key->path;
    return STATUS_SUCCESS;
}

unsigned &WriteFailureCountdown()
{
    static unsigned countdown = 0;
    return countdown;
}

void ResetRegistry()
{
    WriteFailureCountdown() = 0;
    // The keys every installation has.
    for (const char *key : {"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Class",
                            "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services",
                            "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current",
                            "\\Registry\\Machine\\SOFTWARE", "\\Registry\\Machine\\HARDWARE\\DEVICEMAP",
                            "\\Registry\\User\\Current\\Software"})
        sim::reg::CreateKey(key);
}

} // namespace detail

void FailRegistryWrite(unsigned n)
{
    detail::WriteFailureCountdown() = n;
}
} // namespace simnt

using namespace simnt;
using namespace simnt::detail;

NTSTATUS NTAPI ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwOpenKey");
    if (!KeyHandle)
        return STATUS_INVALID_PARAMETER;
    std::string path;
    NTSTATUS status = KeyPathFromAttributes(ObjectAttributes, &path);
    if (!NT_SUCCESS(status))
        return status;
    if (!sim::reg::KeyExists(path))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    *KeyHandle = NewHandle(HandleKind::Key, new KeyObject{path}, MapKeyAccess(DesiredAccess), CloseKey);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                           ULONG TitleIndex, PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwCreateKey");
    if (!KeyHandle)
        return STATUS_INVALID_PARAMETER;
    std::string path;
    NTSTATUS status = KeyPathFromAttributes(ObjectAttributes, &path);
    if (!NT_SUCCESS(status))
        return status;
    ULONG disposition = REG_OPENED_EXISTING_KEY;
    if (!sim::reg::KeyExists(path)) {
        // Only the last component is made; its parent must exist.
        if (LastComponent(path).empty() || !sim::reg::KeyExists(ParentOf(path)))
            return STATUS_OBJECT_NAME_NOT_FOUND;
        if (ObjectAttributes->RootDirectory) {
            std::string root;
            status = KeyPathFromHandle(ObjectAttributes->RootDirectory, KEY_CREATE_SUB_KEY, &root);
            if (!NT_SUCCESS(status))
                return status;
        }
        sim::reg::CreateKey(path);
        disposition = REG_CREATED_NEW_KEY;
    }
    *KeyHandle = NewHandle(HandleKind::Key, new KeyObject{path}, MapKeyAccess(DesiredAccess), CloseKey);
    if (Disposition)
        *Disposition = disposition;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                               KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                               PVOID KeyValueInformation, ULONG Length, PULONG ResultLength)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwQueryValueKey");
    std::string path, name;
    NTSTATUS status = KeyPathFromHandle(KeyHandle, KEY_QUERY_VALUE, &path);
    if (!NT_SUCCESS(status))
        return status;
    if (!NT_SUCCESS(status = simnt::ValueName(ValueName, &name)))
        return status;
    if (Length && !KeyValueInformation)
        return STATUS_INVALID_PARAMETER;
    sim::reg::Value value;
    if (!sim::reg::GetValue(path, name, &value))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return PutValue(value, KeyValueInformationClass, KeyValueInformation, Length, ResultLength);
}

NTSTATUS NTAPI ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type,
                             PVOID Data, ULONG DataSize)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwSetValueKey");
    std::string path, name;
    NTSTATUS status = KeyPathFromHandle(KeyHandle, KEY_SET_VALUE, &path);
    if (!NT_SUCCESS(status))
        return status;
    if (!NT_SUCCESS(status = simnt::ValueName(ValueName, &name)))
        return status;
    if (DataSize && !Data)
        return STATUS_INVALID_PARAMETER;
    unsigned &countdown = simnt::detail::WriteFailureCountdown();
    if (countdown && --countdown == 0)
        return STATUS_INSUFFICIENT_RESOURCES;
    return sim::reg::SetValue(path, name, Type, Data, DataSize) ? STATUS_SUCCESS : STATUS_KEY_DELETED;
}

NTSTATUS NTAPI ZwQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation,
                          ULONG Length, PULONG ResultLength)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwQueryKey");
    std::string path;
    NTSTATUS status = KeyPathFromHandle(KeyHandle, 0, &path);
    if (!NT_SUCCESS(status))
        return status;
    return PutKey(path, LastComponent(path), KeyInformationClass, KeyInformation, Length, ResultLength);
}

NTSTATUS NTAPI ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                              PVOID KeyInformation, ULONG Length, PULONG ResultLength)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwEnumerateKey");
    std::string path, name;
    NTSTATUS status = KeyPathFromHandle(KeyHandle, KEY_ENUMERATE_SUB_KEYS, &path);
    if (!NT_SUCCESS(status))
        return status;
    if (!sim::reg::EnumSubkey(path, Index, &name))
        return STATUS_NO_MORE_ENTRIES;
    return PutKey(sim::reg::Join(path, name), name, KeyInformationClass, KeyInformation, Length,
                  ResultLength);
}

NTSTATUS NTAPI ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index,
                                   KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                   PVOID KeyValueInformation, ULONG Length, PULONG ResultLength)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwEnumerateValueKey");
    std::string path;
    NTSTATUS status = KeyPathFromHandle(KeyHandle, KEY_QUERY_VALUE, &path);
    if (!NT_SUCCESS(status))
        return status;
    sim::reg::Value value;
    if (!sim::reg::EnumValue(path, Index, &value))
        return STATUS_NO_MORE_ENTRIES;
    return PutValue(value, KeyValueInformationClass, KeyValueInformation, Length, ResultLength);
}

NTSTATUS NTAPI ZwDeleteKey(HANDLE KeyHandle)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwDeleteKey");
    std::string path;
    NTSTATUS status = KeyPathFromHandle(KeyHandle, DELETE, &path);
    if (!NT_SUCCESS(status))
        return status;
    if (sim::reg::SubkeyCount(path) != 0)
        return STATUS_CANNOT_DELETE;
    sim::reg::DeleteKeyIfLeaf(path);
    static_cast<KeyObject *>(FindHandle(KeyHandle, HandleKind::Key)->object)->deleted = true;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwDeleteValueKey");
    std::string path, name;
    NTSTATUS status = KeyPathFromHandle(KeyHandle, KEY_SET_VALUE, &path);
    if (!NT_SUCCESS(status))
        return status;
    if (!NT_SUCCESS(status = simnt::ValueName(ValueName, &name)))
        return status;
    return sim::reg::DeleteValue(path, name) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS NTAPI ZwFlushKey(HANDLE KeyHandle)
{
    std::string path;
    return KeyPathFromHandle(KeyHandle, 0, &path);
}
