// Registry key handles and whole key trees: copy, delete, rename.
#include <cstring>

#include "services/services.h"

namespace
{


bool SizeAnswer(NTSTATUS status)
{
    return status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW;
}

// A copy of a counted name with a terminator, in pool.
PWSTR TerminatedName(const WCHAR *name, ULONG bytes)
{
    auto *copy = static_cast<PWSTR>(QxgmAllocatePool(1, bytes + sizeof(WCHAR), QXGM_POOL_TAG));
    if (!copy)
        return nullptr;
    std::memcpy(copy, name, bytes);
    copy[bytes / sizeof(WCHAR)] = 0;
    return copy;
}

NTSTATUS OpenRelative(HANDLE parent, PCWSTR name, ACCESS_MASK access, bool create, PHANDLE key,
                      PULONG disposition = nullptr)
{
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, QXGM_KEY_ATTRIBUTES, parent, nullptr);
    if (create)
        return ZwCreateKey(key, access, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, disposition);
    return ZwOpenKey(key, access, &attributes);
}

// Basic information of sub-key 'index', in pool; *status tells why not.
PKEY_BASIC_INFORMATION SubkeyInfo(HANDLE key, ULONG index, NTSTATUS *status)
{
    ULONG size = 0;
    *status = ZwEnumerateKey(key, index, KeyBasicInformation, nullptr, 0, &size);
    if (!SizeAnswer(*status))
        return nullptr;
    auto *info = static_cast<PKEY_BASIC_INFORMATION>(QxgmAllocatePool(1, size, QXGM_POOL_TAG));
    if (!info) {
        *status = STATUS_INSUFFICIENT_RESOURCES;
        return nullptr;
    }
    std::memset(info, 0, size);
    ULONG got = 0;
    *status = ZwEnumerateKey(key, index, KeyBasicInformation, info, size, &got);
    if (NT_SUCCESS(*status) && got != size)
        *status = STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(*status)) {
        QxgmFreePool(info);
        return nullptr;
    }
    return info;
}

NTSTATUS DeleteTree(HANDLE key)
{
    for (;;) {
        NTSTATUS status;
        PKEY_BASIC_INFORMATION info = SubkeyInfo(key, 0, &status);
        if (!info) {
            if (status != STATUS_NO_MORE_ENTRIES)
                return status;
            return ZwDeleteKey(key);
        }
        PWSTR name = TerminatedName(info->Name, info->NameLength);
        QxgmFreePool(info);
        if (!name)
            return STATUS_INSUFFICIENT_RESOURCES;
        HANDLE child = nullptr;
        status = OpenRelative(key, name, KEY_ALL_ACCESS, false, &child);
        QxgmFreePool(name);
        if (!NT_SUCCESS(status))
            return status;
        status = DeleteTree(child);
        ZwClose(child);
        if (!NT_SUCCESS(status))
            return status;
    }
}

NTSTATUS Logged(PCSTR routine, NTSTATUS status)
{
    if (!NT_SUCCESS(status))
        QxgmLogPrintf(DPFLTR_ERROR_LEVEL, "%s: Error happen!!! Status = 0x%x.\n", routine,
                      static_cast<ULONG>(status));
    return status;
}

} // namespace

VOID QxgmInitKeyAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name)
{
    InitializeObjectAttributes(attributes, name, QXGM_KEY_ATTRIBUTES, nullptr, nullptr);
}

ULONG QxgmOpenKey(PHANDLE key, POBJECT_ATTRIBUTES attributes)
{
    return NT_SUCCESS(ZwOpenKey(key, KEY_ALL_ACCESS, attributes)) ? 1 : 0;
}

ULONG QxgmCreateKey(PHANDLE key, POBJECT_ATTRIBUTES attributes)
{
    return NT_SUCCESS(
               ZwCreateKey(key, KEY_ALL_ACCESS, attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr))
               ? 1
               : 0;
}

ULONG QxgmEnumerateSubkey(HANDLE key, ULONG index, PVOID buffer, ULONG size, PWSTR *name)
{
    ULONG got = 0;
    if (!NT_SUCCESS(ZwEnumerateKey(key, index, KeyBasicInformation, buffer, size, &got)))
        return 0;
    *name = static_cast<PKEY_BASIC_INFORMATION>(buffer)->Name;
    return 1;
}

PVOID QxgmAllocateKeyInfoBuffer(PULONG size)
{
    PVOID buffer = QxgmAllocatePool(1, QXGM_KEY_INFO_BUFFER_SIZE, QXGM_KEY_INFO_TAG);
    *size = buffer ? QXGM_KEY_INFO_BUFFER_SIZE : 0;
    return buffer;
}

NTSTATUS QxgmCopyKeyValues(HANDLE source, HANDLE destination)
{
    for (ULONG index = 0;; index++) {
        ULONG size = 0;
        NTSTATUS status = ZwEnumerateValueKey(source, index, KeyValueFullInformation, nullptr, 0, &size);
        if (status == STATUS_NO_MORE_ENTRIES)
            return STATUS_SUCCESS;
        if (!SizeAnswer(status))
            return Logged("QxgmCopyKeyValues", status);
        auto *info = static_cast<PKEY_VALUE_FULL_INFORMATION>(QxgmAllocatePool(1, size, QXGM_POOL_TAG));
        if (!info)
            return Logged("QxgmCopyKeyValues", STATUS_INSUFFICIENT_RESOURCES);
        std::memset(info, 0, size);
        ULONG got = 0;
        status = ZwEnumerateValueKey(source, index, KeyValueFullInformation, info, size, &got);
        if (NT_SUCCESS(status) && got != size)
            status = STATUS_UNSUCCESSFUL;
        PWSTR name = NT_SUCCESS(status) ? TerminatedName(info->Name, info->NameLength) : nullptr;
        if (NT_SUCCESS(status) && !name)
            status = STATUS_INSUFFICIENT_RESOURCES;
        if (NT_SUCCESS(status)) {
            UNICODE_STRING text;
            RtlInitUnicodeString(&text, name);
            status = ZwSetValueKey(destination, &text, 0, info->Type,
                                   reinterpret_cast<PUCHAR>(info) + info->DataOffset, info->DataLength);
        }
        QxgmFreePool(name);
        QxgmFreePool(info);
        if (!NT_SUCCESS(status))
            return Logged("QxgmCopyKeyValues", status);
    }
}

NTSTATUS QxgmCopyKey(HANDLE source, HANDLE destination)
{
    NTSTATUS status = QxgmCopyKeyValues(source, destination);
    if (!NT_SUCCESS(status))
        return Logged("QxgmCopyKey", status);
    for (ULONG index = 0;; index++) {
        PKEY_BASIC_INFORMATION info = SubkeyInfo(source, index, &status);
        if (!info)
            return status == STATUS_NO_MORE_ENTRIES ? STATUS_SUCCESS : Logged("QxgmCopyKey", status);
        PWSTR name = TerminatedName(info->Name, info->NameLength);
        QxgmFreePool(info);
        if (!name)
            return Logged("QxgmCopyKey", STATUS_INSUFFICIENT_RESOURCES);
        HANDLE to = nullptr, from = nullptr;
        status = OpenRelative(destination, name, KEY_WRITE, true, &to);
        if (NT_SUCCESS(status)) {
            status = OpenRelative(source, name, KEY_READ, false, &from);
            if (NT_SUCCESS(status)) {
                status = QxgmCopyKey(from, to);
                ZwClose(from);
            }
            ZwClose(to);
        }
        QxgmFreePool(name);
        if (!NT_SUCCESS(status))
            return Logged("QxgmCopyKey", status);
    }
}

NTSTATUS QxgmDeleteKey(HANDLE key)
{
    return Logged("QxgmDeleteKey", DeleteTree(key));
}

NTSTATUS QxgmRenameKey(HANDLE parent, PCWSTR oldName, PCWSTR newName)
{
    HANDLE oldKey = nullptr;
    NTSTATUS status = OpenRelative(parent, oldName, KEY_ALL_ACCESS, false, &oldKey);
    if (!NT_SUCCESS(status))
        return Logged("QxgmRenameKey", status);
    HANDLE newKey = nullptr;
    ULONG disposition = 0;
    status = OpenRelative(parent, newName, KEY_ALL_ACCESS, true, &newKey, &disposition);
    if (NT_SUCCESS(status) && disposition == REG_OPENED_EXISTING_KEY) {
        // The target existed: replace it completely.
        status = DeleteTree(newKey);
        ZwClose(newKey);
        newKey = nullptr;
        if (NT_SUCCESS(status))
            status = OpenRelative(parent, newName, KEY_ALL_ACCESS, true, &newKey);
    }
    if (NT_SUCCESS(status))
        status = QxgmCopyKey(oldKey, newKey);
    if (NT_SUCCESS(status))
        status = DeleteTree(oldKey);
    if (newKey)
        ZwClose(newKey);
    ZwClose(oldKey);
    return Logged("QxgmRenameKey", status);
}
