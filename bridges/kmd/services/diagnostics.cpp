// Debug prints, the optional debug log file, whole-file reads and POST codes.
#include <cstring>

#include "core/adapter.h"
#include "services/services.h"

BOOLEAN QxgmLogToFile;

namespace
{

HANDLE QxgmLogFile;
constexpr ULONG kLogBufferSize = 1024;
constexpr ULONG kPostPort = 0x80;

NTSTATUS OpenFile(PCWSTR path, ACCESS_MASK access, ULONG disposition, PHANDLE file)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    IO_STATUS_BLOCK io{};
    return ZwCreateFile(file, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                        access & FILE_APPEND_DATA ? 0 : FILE_SHARE_READ, disposition,
                        FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
}

VOID Append(PCSTR text, ULONG length)
{
    if (length == 0)
        return;
    IO_STATUS_BLOCK io{};
    LARGE_INTEGER end;
    end.u.HighPart = -1;
    end.u.LowPart = FILE_WRITE_TO_END_OF_FILE;
    ZwWriteFile(QxgmLogFile, nullptr, nullptr, nullptr, &io, const_cast<PCHAR>(text), length, &end, nullptr);
}

} // namespace

VOID QxgmDebugPrintV(ULONG level, PCSTR format, va_list arguments)
{
    vDbgPrintEx(DPFLTR_IHVVIDEO_ID, level < QXGM_PRINT_LEVEL ? level : QXGM_PRINT_LEVEL, format, arguments);
}

VOID QxgmDebugPrint(ULONG level, PCSTR format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    QxgmDebugPrintV(level, format, arguments);
    va_end(arguments);
}

ULONG QxgmOpenDebugLog(QxgmAdapter *adapter)
{
    if (QxgmLogToFile)
        return 1; // one log for every adapter
    ULONG enable = 0;
    if (QxgmGetRegistryDword(adapter, u"EnableDebugLogToFile", &enable) != 0 || enable != 1)
        return 0;
    HANDLE file = nullptr;
    if (!NT_SUCCESS(OpenFile(u"\\??\\c:\\Qx_Debug_Log_Info.log", FILE_APPEND_DATA | SYNCHRONIZE, FILE_OPEN_IF,
                             &file)))
        return 0;
    QxgmLogFile = file;
    QxgmLogToFile = TRUE;
    return 1;
}

VOID QxgmCloseDebugLog()
{
    if (!QxgmLogToFile)
        return;
    ZwClose(QxgmLogFile);
    QxgmLogFile = nullptr;
    QxgmLogToFile = FALSE;
}

VOID QxgmLogPrintf(ULONG, PCSTR format, ...)
{
    if (!QxgmLogToFile)
        return;
    auto *text = static_cast<PCHAR>(QxgmAllocatePool(0, kLogBufferSize, QXGM_POOL_TAG));
    if (!text)
        return;
    std::memset(text, 0, kLogBufferSize);
    va_list arguments;
    va_start(arguments, format);
    QxgmVFormat(text, kLogBufferSize, format, arguments); // a truncated text is still written
    va_end(arguments);
    // One line per call: the text up to its first line feed, ended by CR LF.
    // A text without a line feed is written whole and ended the same way.
    const ULONG length = static_cast<ULONG>(strnlen(text, kLogBufferSize));
    const PCHAR feed = static_cast<PCHAR>(std::memchr(text, '\n', length));
    Append(text, feed ? static_cast<ULONG>(feed - text) : length);
    Append("\r\n", 2);
    QxgmFreePool(text);
}

NTSTATUS QxgmQueryFileSize(PCWSTR path, PULONG size)
{
    *size = 0;
    HANDLE file = nullptr;
    NTSTATUS status = OpenFile(path, FILE_GENERIC_READ, FILE_OPEN, &file);
    if (!NT_SUCCESS(status))
        return status;
    FILE_STANDARD_INFORMATION info{};
    IO_STATUS_BLOCK io{};
    status = ZwQueryInformationFile(file, &io, &info, sizeof(info), FileStandardInformation);
    if (NT_SUCCESS(status)) {
        if (info.EndOfFile.QuadPart < 0 || info.EndOfFile.QuadPart > 0x7FFFFFFF)
            status = STATUS_UNSUCCESSFUL;
        else
            *size = static_cast<ULONG>(info.EndOfFile.QuadPart);
    }
    ZwClose(file);
    return status;
}

NTSTATUS QxgmReadWholeFile(PCWSTR path, PVOID buffer, ULONG bufferSize, PULONG length)
{
    *length = 0;
    HANDLE file = nullptr;
    NTSTATUS status = OpenFile(path, FILE_GENERIC_READ, FILE_OPEN, &file);
    if (!NT_SUCCESS(status))
        return status;
    FILE_STANDARD_INFORMATION info{};
    IO_STATUS_BLOCK io{};
    status = ZwQueryInformationFile(file, &io, &info, sizeof(info), FileStandardInformation);
    if (NT_SUCCESS(status) && (info.EndOfFile.QuadPart < 0 || info.EndOfFile.QuadPart > 0x7FFFFFFF))
        status = STATUS_UNSUCCESSFUL;
    if (NT_SUCCESS(status)) {
        // Never more than the caller's buffer holds.
        ULONG size = static_cast<ULONG>(info.EndOfFile.QuadPart);
        if (size > bufferSize)
            size = bufferSize;
        LARGE_INTEGER start{};
        status = size ? ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, size, &start, nullptr)
                      : STATUS_SUCCESS;
        if (NT_SUCCESS(status))
            *length = static_cast<ULONG>(io.Information);
        if (size == 0)
            *length = 0;
    }
    ZwClose(file);
    return status;
}

VOID QxgmPostCode(QxgmAdapter *adapter, ULONG code)
{
    if (!adapter || !adapter->Hw.Port80Output || (code & 0xFF) == 0)
        return;
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(static_cast<ULONG_PTR>(kPostPort)), static_cast<UCHAR>(code));
}

VOID QxgmAssertionFailed(PCSTR condition, PCSTR file, ULONG line)
{
    QxgmDebugPrint(DPFLTR_ERROR_LEVEL, "qxkmd: broken invariant %s (%s:%lu)\n", condition, file,
                   static_cast<unsigned long>(line));
#ifndef NDEBUG
    RtlAssert(const_cast<PSTR>(condition), const_cast<PSTR>(file), line, nullptr);
#endif
}
