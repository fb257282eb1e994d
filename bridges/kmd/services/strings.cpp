// Counted and zero-terminated string helpers, all bounded.
#include <cstdio>
#include <cstring>

#include "services/services.h"

VOID QxgmInitCountedString(PUNICODE_STRING string, PWSTR buffer, USHORT maximumBytes)
{
    string->Buffer = buffer;
    string->Length = 0;
    string->MaximumLength = maximumBytes;
}

NTSTATUS QxgmAppendCountedString(PUNICODE_STRING destination, PCUNICODE_STRING source)
{
    if (!destination || !source || !destination->Buffer || (source->Length && !source->Buffer))
        return STATUS_INVALID_PARAMETER;
    if (static_cast<ULONG>(destination->Length) + source->Length > destination->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    std::memmove(reinterpret_cast<PUCHAR>(destination->Buffer) + destination->Length, source->Buffer,
                 source->Length);
    destination->Length = static_cast<USHORT>(destination->Length + source->Length);
    return STATUS_SUCCESS;
}

NTSTATUS QxgmStringAppend(PCHAR destination, SIZE_T size, PCSTR source)
{
    if (!destination || !source || size == 0)
        return STATUS_INVALID_PARAMETER;
    const SIZE_T used = strnlen(destination, size);
    if (used == size)
        return STATUS_INVALID_PARAMETER; // no terminator within size
    const SIZE_T room = size - used - 1;
    const SIZE_T length = std::strlen(source);
    const SIZE_T copied = length < room ? length : room;
    std::memcpy(destination + used, source, copied);
    destination[used + copied] = 0;
    return copied == length ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

NTSTATUS QxgmVFormat(PCHAR buffer, SIZE_T size, PCSTR format, va_list arguments)
{
    if (!buffer || size == 0)
        return STATUS_INVALID_PARAMETER;
    int written = std::vsnprintf(buffer, size, format, arguments);
    if (written < 0) {
        buffer[0] = 0;
        return STATUS_INVALID_PARAMETER;
    }
    return static_cast<SIZE_T>(written) < size ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

ULONG QxgmFormatString(PCHAR destination, SIZE_T size, PCSTR format, ...)
{
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    NTSTATUS status = QxgmVFormat(text, sizeof(text), format, arguments);
    va_end(arguments);
    if (status != STATUS_SUCCESS)
        return 0;
    return QxgmStringAppend(destination, size, text) == STATUS_SUCCESS ? 1 : 0;
}

SIZE_T QxgmWideLength(PCWSTR text)
{
    SIZE_T length = 0;
    while (text[length])
        length++;
    return length;
}
