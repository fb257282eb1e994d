// Registry queries and writes by path: RtlQueryRegistryValues and friends.
#include <cctype>

#include "nt_internal.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"

namespace simnt
{
namespace
{

constexpr ULONG kQueryTag = PoolTagFromBytes('R', 't', 'l', 'Q');

bool StartsWithRegistry(const std::string &path)
{
    static const char prefix[] = "\\registry";
    if (path.size() < sizeof prefix - 1)
        return false;
    for (size_t i = 0; i < sizeof prefix - 1; i++)
        if (std::tolower(static_cast<unsigned char>(path[i])) != prefix[i])
            return false;
    return path.size() == sizeof prefix - 1 || path[sizeof prefix - 1] == '\\';
}

NTSTATUS ResolvePath(ULONG relativeTo, PCWSTR path, std::string *out)
{
    ULONG base = relativeTo & ~static_cast<ULONG>(RTL_REGISTRY_OPTIONAL);
    if (base & RTL_REGISTRY_HANDLE)
        return detail::KeyPathFromHandle(reinterpret_cast<HANDLE>(const_cast<PWSTR>(path)), 0, out);
    std::string sub = detail::Utf8(path);
    const char *root = nullptr;
    switch (base) {
    case RTL_REGISTRY_ABSOLUTE:
        if (!StartsWithRegistry(sub))
            return STATUS_OBJECT_PATH_NOT_FOUND;
        *out = sub;
        return STATUS_SUCCESS;
    case RTL_REGISTRY_SERVICES:
        root = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services";
        break;
    case RTL_REGISTRY_CONTROL:
        root = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control";
        break;
    case RTL_REGISTRY_WINDOWS_NT:
        root = "\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
        break;
    case RTL_REGISTRY_DEVICEMAP:
        root = "\\Registry\\Machine\\HARDWARE\\DEVICEMAP";
        break;
    case RTL_REGISTRY_USER:
        root = "\\Registry\\User\\Current";
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    *out = sub.empty() ? std::string(root) : sim::reg::Join(root, sub);
    return STATUS_SUCCESS;
}

bool IsString(ULONG type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

NTSTATUS StoreDirectString(PUNICODE_STRING destination, const uint8_t *data, ULONG length)
{
    // The string without its terminator.
    ULONG chars = length / sizeof(WCHAR);
    ULONG textBytes = length & ~1u;
    if (chars && data[textBytes - 2] == 0 && data[textBytes - 1] == 0)
        textBytes -= sizeof(WCHAR);
    ULONG needed = textBytes + sizeof(WCHAR);
    if (needed > 0xFFFE)
        return STATUS_BUFFER_TOO_SMALL;
    if (!destination->Buffer) {
        destination->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, needed, kQueryTag));
        if (!destination->Buffer)
            return STATUS_INSUFFICIENT_RESOURCES;
        destination->MaximumLength = static_cast<USHORT>(needed);
    } else if (textBytes > destination->MaximumLength) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(destination->Buffer, data, textBytes);
    destination->Length = static_cast<USHORT>(textBytes);
    if (textBytes + sizeof(WCHAR) <= destination->MaximumLength)
        destination->Buffer[textBytes / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS StoreDirect(PVOID entryContext, ULONG type, const uint8_t *data, ULONG length)
{
    if (!entryContext)
        return STATUS_INVALID_PARAMETER;
    if (IsString(type))
        return StoreDirectString(static_cast<PUNICODE_STRING>(entryContext), data, length);
    if (length <= sizeof(ULONG)) {
        std::memcpy(entryContext, data, length);
        return STATUS_SUCCESS;
    }
    // Longer data: the destination says its size in its first LONG.
    LONG size;
    std::memcpy(&size, entryContext, sizeof size);
    auto *out = static_cast<PUCHAR>(entryContext);
    if (size < 0) {
        if (length > static_cast<ULONG>(-static_cast<int64_t>(size)))
            return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(out, data, length);
    } else {
        if (static_cast<uint64_t>(length) + 2 * sizeof(ULONG) > static_cast<ULONG>(size))
            return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(out, &length, sizeof(ULONG));
        std::memcpy(out + sizeof(ULONG), &type, sizeof(ULONG));
        std::memcpy(out + 2 * sizeof(ULONG), data, length);
    }
    return STATUS_SUCCESS;
}

NTSTATUS Deliver(const RTL_QUERY_REGISTRY_TABLE &entry, const std::u16string &name, ULONG type,
                 const uint8_t *data, ULONG length, PVOID context)
{
    if (entry.Flags & RTL_QUERY_REGISTRY_DIRECT)
        return StoreDirect(entry.EntryContext, type, data, length);
    // Routines get their own terminated copies.
    std::u16string nameCopy = name;
    std::vector<uint8_t> copy(data, data + length);
    copy.resize(copy.size() + 2 * sizeof(WCHAR), 0);
    PWSTR valueName = nameCopy.empty() && !entry.Name ? nullptr : nameCopy.data();
    if (type == REG_MULTI_SZ && !(entry.Flags & RTL_QUERY_REGISTRY_NOEXPAND)) {
        // One call per string, each as REG_SZ.
        ULONG at = 0;
        while (at + sizeof(WCHAR) <= length) {
            ULONG end = at;
            while (end + sizeof(WCHAR) <= length && (copy[end] || copy[end + 1]))
                end += sizeof(WCHAR);
            if (end == at)
                break;
            NTSTATUS status = entry.QueryRoutine(valueName, REG_SZ, copy.data() + at,
                                                 end - at + sizeof(WCHAR), context, entry.EntryContext);
            if (!NT_SUCCESS(status))
                return status;
            at = end + sizeof(WCHAR);
        }
        return STATUS_SUCCESS;
    }
    // No environment to expand from here: an expandable string goes as is.
    ULONG deliveredType =
        type == REG_EXPAND_SZ && !(entry.Flags & RTL_QUERY_REGISTRY_NOEXPAND) ? REG_SZ : type;
    return entry.QueryRoutine(valueName, deliveredType, copy.data(), length, context, entry.EntryContext);
}

NTSTATUS DeliverDefault(const RTL_QUERY_REGISTRY_TABLE &entry, const std::u16string &name, PVOID context)
{
    ULONG length = entry.DefaultLength;
    auto *data = static_cast<const uint8_t *>(entry.DefaultData);
    if (length == 0 && data && (entry.DefaultType == REG_SZ || entry.DefaultType == REG_EXPAND_SZ))
        length = static_cast<ULONG>(
            (std::char_traits<char16_t>::length(static_cast<const char16_t *>(entry.DefaultData)) + 1) *
            sizeof(WCHAR));
    static const uint8_t nothing[4] = {};
    return Deliver(entry, name, entry.DefaultType, data ? data : nothing, data ? length : 0, context);
}

} // namespace
} // namespace simnt

using namespace simnt;
using namespace simnt::detail;

NTSTATUS NTAPI RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable,
                                      PVOID Context, PVOID Environment)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "RtlQueryRegistryValues");
    if (!QueryTable)
        return STATUS_INVALID_PARAMETER;
    std::string top;
    NTSTATUS status = ResolvePath(RelativeTo, Path, &top);
    if (!NT_SUCCESS(status))
        return status;
    if (!sim::reg::KeyExists(top))
        return (RelativeTo & RTL_REGISTRY_OPTIONAL) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
    std::string key = top;
    for (PRTL_QUERY_REGISTRY_TABLE entry = QueryTable; entry->QueryRoutine || entry->Name; entry++) {
        std::u16string name = entry->Name ? std::u16string(entry->Name) : std::u16string();
        if (entry->Flags & RTL_QUERY_REGISTRY_TOPKEY)
            key = top;
        if (entry->Flags & RTL_QUERY_REGISTRY_SUBKEY) {
            key = sim::reg::Join(top, Utf8(entry->Name));
            if (!sim::reg::KeyExists(key) && (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED))
                return STATUS_OBJECT_NAME_NOT_FOUND;
            continue;
        }
        if (!(entry->Flags & RTL_QUERY_REGISTRY_DIRECT) && !entry->QueryRoutine)
            continue;
        if (entry->Flags & RTL_QUERY_REGISTRY_NOVALUE) {
            if (entry->QueryRoutine) {
                status = entry->QueryRoutine(entry->Name, REG_NONE, nullptr, 0, Context, entry->EntryContext);
                if (!NT_SUCCESS(status))
                    return status;
            }
            continue;
        }
        if (!entry->Name) {
            // A routine without a name sees every value of the key.
            sim::reg::Value value;
            ULONG index = 0;
            for (; sim::reg::EnumValue(key, index, &value); index++) {
                status = Deliver(*entry, Utf16(value.name), value.type, value.data.data(),
                                 static_cast<ULONG>(value.data.size()), Context);
                if (!NT_SUCCESS(status))
                    return status;
            }
            if (index == 0 && (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED))
                return STATUS_OBJECT_NAME_NOT_FOUND;
            continue;
        }
        sim::reg::Value value;
        if (sim::reg::KeyExists(key) && sim::reg::GetValue(key, Utf8(entry->Name), &value)) {
            status = Deliver(*entry, name, value.type, value.data.data(),
                             static_cast<ULONG>(value.data.size()), Context);
            if (!NT_SUCCESS(status))
                return status;
            if (entry->Flags & RTL_QUERY_REGISTRY_DELETE)
                sim::reg::DeleteValue(key, value.name);
        } else if (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        } else if (entry->DefaultType != REG_NONE) {
            status = DeliverDefault(*entry, name, Context);
            if (!NT_SUCCESS(status))
                return status;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType,
                                     PVOID ValueData, ULONG ValueLength)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "RtlWriteRegistryValue");
    std::string key;
    NTSTATUS status = ResolvePath(RelativeTo, Path, &key);
    if (!NT_SUCCESS(status))
        return status;
    if (ValueLength && !ValueData)
        return STATUS_INVALID_PARAMETER;
    if (!sim::reg::KeyExists(key))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return sim::reg::SetValue(key, Utf8(ValueName), ValueType, ValueData, ValueLength)
               ? STATUS_SUCCESS
               : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS NTAPI RtlCheckRegistryKey(ULONG RelativeTo, PWSTR Path)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "RtlCheckRegistryKey");
    std::string key;
    NTSTATUS status = ResolvePath(RelativeTo, Path, &key);
    if (!NT_SUCCESS(status))
        return status;
    return sim::reg::KeyExists(key) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS NTAPI RtlCreateRegistryKey(ULONG RelativeTo, PWSTR Path)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "RtlCreateRegistryKey");
    std::string key;
    NTSTATUS status = ResolvePath(RelativeTo, Path, &key);
    if (!NT_SUCCESS(status))
        return status;
    return sim::reg::CreateKey(key) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_INVALID;
}

NTSTATUS NTAPI RtlDeleteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "RtlDeleteRegistryValue");
    std::string key;
    NTSTATUS status = ResolvePath(RelativeTo, Path, &key);
    if (!NT_SUCCESS(status))
        return status;
    return sim::reg::DeleteValue(key, Utf8(ValueName)) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}
