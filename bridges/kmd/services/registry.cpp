// Registry options under the adapter's driver key and absolute-path values.
#include <cstring>

#include "core/adapter.h"
#include "services/services.h"

namespace
{


PCWSTR LastBackslash(PCWSTR text)
{
    PCWSTR last = nullptr;
    for (PCWSTR p = text; *p; p++)
        if (*p == u'\\')
            last = p;
    return last;
}

NTSTATUS OpenDriverKey(QxgmAdapter *adapter, ACCESS_MASK access, PHANDLE key)
{
    if (!adapter || !adapter->DeviceInfo || !adapter->DeviceInfo->DeviceRegistryPath.Buffer)
        return STATUS_INVALID_PARAMETER;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &adapter->DeviceInfo->DeviceRegistryPath, QXGM_KEY_ATTRIBUTES, nullptr,
                               nullptr);
    return ZwOpenKey(key, access, &attributes);
}

// Opens (or creates, component by component) the sub-key path of
// [path, path + chars) below root. The root handle stays open.
NTSTATUS OpenSubkeyPath(HANDLE root, PCWSTR path, SIZE_T chars, bool create, ACCESS_MASK access, PHANDLE key)
{
    HANDLE current = root;
    SIZE_T start = 0;
    NTSTATUS status = STATUS_SUCCESS;
    while (start <= chars) {
        SIZE_T end = start;
        while (end < chars && path[end] != u'\\')
            end++;
        if (end == start) { // empty component: "a\\b" or a leading backslash
            status = STATUS_OBJECT_NAME_INVALID;
            break;
        }
        UNICODE_STRING name;
        name.Buffer = const_cast<PWSTR>(path + start);
        name.Length = name.MaximumLength = static_cast<USHORT>((end - start) * sizeof(WCHAR));
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, QXGM_KEY_ATTRIBUTES, current, nullptr);
        HANDLE next = nullptr;
        status = create
                     ? ZwCreateKey(&next, access, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr)
                     : ZwOpenKey(&next, access, &attributes);
        if (current != root)
            ZwClose(current);
        if (!NT_SUCCESS(status))
            return status;
        current = next;
        start = end + 1;
    }
    if (!NT_SUCCESS(status)) {
        if (current != root)
            ZwClose(current);
        return status;
    }
    *key = current;
    return STATUS_SUCCESS;
}

// The value's partial information in a fresh pool block, or null.
PKEY_VALUE_PARTIAL_INFORMATION QueryValue(HANDLE key, PCWSTR valueName)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    ULONG size = 0;
    NTSTATUS status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &size);
    if (status != STATUS_BUFFER_TOO_SMALL && status != STATUS_BUFFER_OVERFLOW)
        return nullptr;
    auto *info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(QxgmAllocatePool(1, size, QXGM_POOL_TAG));
    if (!info)
        return nullptr;
    ULONG got = 0;
    status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, info, size, &got);
    if (!NT_SUCCESS(status)) {
        QxgmFreePool(info);
        return nullptr;
    }
    return info;
}

// Reads the file a string value names, into a fresh pool block.
PVOID ReadNamedFile(const KEY_VALUE_PARTIAL_INFORMATION *info, PULONG length)
{
    const ULONG chars = info->DataLength / sizeof(WCHAR);
    auto *path = static_cast<PWSTR>(QxgmAllocatePool(1, (chars + 1) * sizeof(WCHAR), QXGM_POOL_TAG));
    if (!path)
        return nullptr;
    std::memcpy(path, info->Data, chars * sizeof(WCHAR));
    path[chars] = 0;
    PVOID content = nullptr;
    ULONG size = 0;
    if (NT_SUCCESS(QxgmQueryFileSize(path, &size)) && size != 0) {
        content = QxgmAllocatePool(1, size, QXGM_POOL_TAG);
        if (content && !NT_SUCCESS(QxgmReadWholeFile(path, content, size, length))) {
            QxgmFreePool(content);
            content = nullptr;
        }
    }
    QxgmFreePool(path);
    return content;
}

} // namespace

ULONG QxgmRegistryCopyCallback(PVOID, PVOID destination, ULONG destinationSize, PCWSTR, const VOID *data,
                               ULONG length)
{
    if (destination && length != 0 && data) {
        // Never more than the destination holds: a longer value is refused
        // and the caller keeps its default.
        if (length > destinationSize)
            return QXGM_ERROR_INVALID_PARAMETER;
        std::memcpy(destination, data, length);
        return 0;
    }
    if (length == 0 || !data)
        return QXGM_ERROR_INVALID_PARAMETER;
    ULONG first = 0;
    std::memcpy(&first, data, length < sizeof(first) ? length : sizeof(first));
    return first == 0 ? 0 : QXGM_ERROR_INVALID_PARAMETER;
}

ULONG QxgmGetRegistryParameter(QxgmAdapter *adapter, PCWSTR valueName, BOOLEAN isFileName,
                               QxgmRegistryCopyRoutine copy, PVOID destination, ULONG destinationSize)
{
    if (!valueName || !copy)
        return QXGM_ERROR_INVALID_PARAMETER;
    HANDLE driverKey = nullptr;
    if (!NT_SUCCESS(OpenDriverKey(adapter, KEY_READ, &driverKey)))
        return QXGM_ERROR_INVALID_PARAMETER;
    HANDLE key = driverKey;
    PCWSTR last = LastBackslash(valueName);
    if (last && !NT_SUCCESS(OpenSubkeyPath(driverKey, valueName, last - valueName, false, KEY_READ, &key))) {
        ZwClose(driverKey);
        return QXGM_ERROR_INVALID_PARAMETER;
    }
    PCWSTR leaf = last ? last + 1 : valueName;
    PKEY_VALUE_PARTIAL_INFORMATION info = QueryValue(key, leaf);
    if (key != driverKey)
        ZwClose(key);
    ZwClose(driverKey);
    if (!info)
        return QXGM_ERROR_INVALID_PARAMETER;

    ULONG result;
    if (isFileName && (info->Type == REG_SZ || info->Type == REG_EXPAND_SZ)) {
        ULONG length = 0;
        PVOID content = ReadNamedFile(info, &length);
        result = content ? copy(adapter, destination, destinationSize, leaf, content, length)
                         : QXGM_ERROR_INVALID_PARAMETER;
        QxgmFreePool(content);
    } else {
        result = copy(adapter, destination, destinationSize, leaf, info->Data, info->DataLength);
    }
    QxgmFreePool(info);
    return result;
}

namespace
{

// A four-byte option takes a stored value of exactly four bytes: a shorter
// one is not merged into the default, a longer one not cut.
ULONG CopyWholeDword(PVOID, PVOID destination, ULONG destinationSize, PCWSTR, const VOID *data, ULONG length)
{
    if (!destination || !data || length != sizeof(ULONG) || destinationSize != sizeof(ULONG))
        return QXGM_ERROR_INVALID_PARAMETER;
    std::memcpy(destination, data, sizeof(ULONG));
    return 0;
}

} // namespace

ULONG QxgmGetRegistryDword(QxgmAdapter *adapter, PCWSTR valueName, PULONG value)
{
    ULONG read = *value;
    ULONG result = QxgmGetRegistryParameter(adapter, valueName, FALSE, CopyWholeDword, &read, sizeof(read));
    if (result == 0)
        *value = read;
    return result;
}

NTSTATUS QxgmSetRegistryParameter(QxgmAdapter *adapter, PCWSTR valueName, const VOID *data, ULONG length)
{
    if (!valueName)
        return STATUS_INVALID_PARAMETER;
    HANDLE driverKey = nullptr;
    if (!NT_SUCCESS(OpenDriverKey(adapter, KEY_ALL_ACCESS, &driverKey)))
        return STATUS_INVALID_PARAMETER;
    HANDLE key = driverKey;
    PCWSTR last = LastBackslash(valueName);
    if (last &&
        !NT_SUCCESS(OpenSubkeyPath(driverKey, valueName, last - valueName, true, KEY_ALL_ACCESS, &key))) {
        ZwClose(driverKey);
        return STATUS_INVALID_PARAMETER;
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, last ? last + 1 : valueName);
    NTSTATUS status = ZwSetValueKey(key, &name, 0, REG_BINARY, const_cast<PVOID>(data), length);
    if (key != driverKey)
        ZwClose(key);
    ZwClose(driverKey);
    return NT_SUCCESS(status) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS QxgmWriteRegistryDword(PCWSTR keyPath, PCWSTR valueName, PULONG value)
{
    return RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, keyPath, valueName, REG_DWORD, value, sizeof(ULONG));
}

ULONG QxgmTryWriteRegistryDword(PCWSTR keyPath, PCWSTR valueName, PULONG value)
{
    return NT_SUCCESS(QxgmWriteRegistryDword(keyPath, valueName, value)) ? 1 : 0;
}

ULONG QxgmIncrementRegistryCounter(QxgmAdapter *adapter, PCWSTR valueName)
{
    ULONG counter = 0;
    if (QxgmGetRegistryDword(adapter, valueName, &counter) != 0)
        counter = 1;
    else
        counter++;
    QxgmSetRegistryParameter(adapter, valueName, &counter, sizeof(counter));
    return 1;
}

BOOLEAN QxgmIsFirstBootAfterInstall(QxgmAdapter *adapter)
{
    ULONG value = 0;
    if (QxgmGetRegistryDword(adapter, u"bFirstBootAfterInstall", &value) == 0)
        return FALSE;
    value = 0;
    QxgmSetRegistryParameter(adapter, u"bFirstBootAfterInstall", &value, sizeof(value));
    return TRUE;
}

NTSTATUS QxgmReadRegistryDwordAbsolute(PCWSTR keyPath, PCWSTR valueName, PULONG value)
{
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, keyPath);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, QXGM_KEY_ATTRIBUTES, nullptr, nullptr);
    HANDLE key = nullptr;
    NTSTATUS status = ZwOpenKey(&key, KEY_READ, &attributes);
    if (!NT_SUCCESS(status))
        return status;
    PKEY_VALUE_PARTIAL_INFORMATION info = QueryValue(key, valueName);
    ZwClose(key);
    if (!info)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // Only a real 32-bit value is taken: a string or a longer value written
    // by someone else must not overrun the caller's word.
    status = STATUS_OBJECT_TYPE_MISMATCH;
    if (info->Type == REG_DWORD && info->DataLength == sizeof(ULONG)) {
        std::memcpy(value, info->Data, sizeof(ULONG));
        status = STATUS_SUCCESS;
    }
    QxgmFreePool(info);
    return status;
}
