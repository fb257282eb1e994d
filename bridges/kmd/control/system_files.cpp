// Files of the system directory for the profile store.
#include "control/system_files.h"

#include <cstddef>
#include <cstring>

#include "services/services.h"

namespace
{

constexpr ULONG kRootBytes = 256; // the system root's value buffer
constexpr WCHAR kVersionKey[] = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr WCHAR kDevicePrefix[] = u"\\??\\";
constexpr WCHAR kSystemFolder[] = u"\\System32\\";

template <ULONG N> constexpr ULONG Chars(const WCHAR (&)[N])
{
    return N - 1;
}

// The "SystemRoot" value's characters into root (kRootBytes bytes); 0 when
// it is missing, not a string, or not terminated inside the buffer.
ULONG ReadSystemRoot(WCHAR *root)
{
    UNICODE_STRING keyName;
    RtlInitUnicodeString(&keyName, kVersionKey);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes)))
        return 0;
    union {
        KEY_VALUE_PARTIAL_INFORMATION info;
        UCHAR bytes[offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + kRootBytes];
    } answer;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, u"SystemRoot");
    ULONG got = 0;
    const NTSTATUS status =
        ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, &answer, sizeof answer, &got);
    ZwClose(key);
    if (!NT_SUCCESS(status) || (answer.info.Type != REG_SZ && answer.info.Type != REG_EXPAND_SZ) ||
        answer.info.DataLength > kRootBytes)
        return 0;
    const ULONG chars = answer.info.DataLength / sizeof(WCHAR);
    std::memcpy(root, answer.info.Data, chars * sizeof(WCHAR));
    for (ULONG i = 0; i < chars; i++)
        if (root[i] == 0)
            return i;
    return 0;
}

// "\??\" + root + "\System32\" + name into path (QXGM_SYSTEM_PATH_CHARS + 1
// characters); false when it does not fit.
bool SystemPath(PCWSTR fileName, WCHAR *path)
{
    const ULONG prefix = Chars(kDevicePrefix);
    std::memcpy(path, kDevicePrefix, prefix * sizeof(WCHAR));
    const ULONG folder = QxgmGetSystemRoot(path + prefix, QXGM_SYSTEM_PATH_CHARS + 1 - prefix);
    if (folder == 0)
        return false;
    const SIZE_T name = QxgmWideLength(fileName);
    if (prefix + folder + name > QXGM_SYSTEM_PATH_CHARS)
        return false;
    std::memcpy(path + prefix + folder, fileName, (name + 1) * sizeof(WCHAR));
    return true;
}

// A write handle may also delete or rename the file.
NTSTATUS OpenSystemFile(PCWSTR fileName, bool write, PHANDLE file)
{
    WCHAR path[QXGM_SYSTEM_PATH_CHARS + 1];
    if (!SystemPath(fileName, path))
        return STATUS_BUFFER_OVERFLOW;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK io;
    const ULONG options = FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE;
    if (write)
        return ZwCreateFile(file, GENERIC_WRITE | DELETE | SYNCHRONIZE, &attributes, &io, nullptr,
                            FILE_ATTRIBUTE_NORMAL, 0, FILE_OVERWRITE_IF, options, nullptr, 0);
    return ZwOpenFile(file, GENERIC_READ | SYNCHRONIZE, &attributes, &io, FILE_SHARE_READ, options);
}

} // namespace

ULONG QxgmGetSystemRoot(PWSTR buffer, ULONG capacity)
{
    WCHAR root[kRootBytes / sizeof(WCHAR)];
    const ULONG chars = ReadSystemRoot(root);
    if (chars == 0)
        return 0;
    const ULONG total = chars + Chars(kSystemFolder);
    if (!buffer)
        return total;
    if (total + 1 > capacity)
        return 0;
    std::memcpy(buffer, root, chars * sizeof(WCHAR));
    std::memcpy(buffer + chars, kSystemFolder, (Chars(kSystemFolder) + 1) * sizeof(WCHAR));
    return total;
}

NTSTATUS QxgmReadSystemFile(PCWSTR fileName, PVOID *data, PULONG size)
{
    *data = nullptr;
    *size = 0;
    HANDLE file = nullptr;
    NTSTATUS status = OpenSystemFile(fileName, false, &file);
    if (!NT_SUCCESS(status))
        return status;
    IO_STATUS_BLOCK io;
    FILE_STANDARD_INFORMATION info;
    status = ZwQueryInformationFile(file, &io, &info, sizeof info, FileStandardInformation);
    PVOID block = nullptr;
    ULONG length = 0;
    if (NT_SUCCESS(status) && (info.EndOfFile.QuadPart <= 0 || info.EndOfFile.QuadPart > QXGM_SYSTEM_FILE_LIMIT))
        status = STATUS_UNSUCCESSFUL;
    if (NT_SUCCESS(status)) {
        length = static_cast<ULONG>(info.EndOfFile.QuadPart);
        block = QxgmAllocatePool(1, length, QXGM_POOL_TAG);
        if (!block)
            status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status)) {
        LARGE_INTEGER start;
        start.QuadPart = 0;
        status = ZwReadFile(file, nullptr, nullptr, nullptr, &io, block, length, &start, nullptr);
        if (NT_SUCCESS(status) && io.Information != length)
            status = STATUS_END_OF_FILE;
    }
    ZwClose(file);
    if (!NT_SUCCESS(status)) {
        if (block)
            QxgmFreePool(block);
        return status;
    }
    *data = block;
    *size = length;
    return STATUS_SUCCESS;
}

NTSTATUS QxgmReplaceSystemFile(const VOID *data, PCWSTR fileName, PCWSTR tempName, ULONG size)
{
    // The rename record names the file in full; build it before touching
    // anything, so a name that does not fit changes nothing.
    constexpr ULONG kNameAt = offsetof(FILE_RENAME_INFORMATION, FileName);
    union {
        FILE_RENAME_INFORMATION info;
        UCHAR bytes[kNameAt + (QXGM_SYSTEM_PATH_CHARS + 1) * sizeof(WCHAR)];
    } rename;
    WCHAR path[QXGM_SYSTEM_PATH_CHARS + 1];
    if (!SystemPath(fileName, path))
        return STATUS_BUFFER_OVERFLOW;
    const SIZE_T pathBytes = QxgmWideLength(path) * sizeof(WCHAR);
    rename.info.ReplaceIfExists = TRUE;
    rename.info.RootDirectory = nullptr;
    rename.info.FileNameLength = static_cast<ULONG>(pathBytes);
    std::memcpy(rename.bytes + kNameAt, path, pathBytes);

    HANDLE file = nullptr;
    NTSTATUS status = OpenSystemFile(tempName, true, &file);
    if (!NT_SUCCESS(status))
        return status;
    IO_STATUS_BLOCK io;
    LARGE_INTEGER start;
    start.QuadPart = 0;
    status = ZwWriteFile(file, nullptr, nullptr, nullptr, &io, const_cast<PVOID>(data), size, &start, nullptr);
    if (NT_SUCCESS(status) && io.Information != size)
        status = STATUS_UNSUCCESSFUL;
    if (NT_SUCCESS(status))
        status = ZwSetInformationFile(file, &io, &rename, static_cast<ULONG>(kNameAt + pathBytes),
                                      FileRenameInformation);
    // A temporary file that did not take the old one's place goes at close.
    if (!NT_SUCCESS(status)) {
        FILE_DISPOSITION_INFORMATION dispose = {TRUE};
        ZwSetInformationFile(file, &io, &dispose, sizeof dispose, FileDispositionInformation);
    }
    ZwClose(file);
    return status;
}
