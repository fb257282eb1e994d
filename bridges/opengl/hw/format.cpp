// The back end's diagnostics: its own small formatter and the debug print
// that goes through the service layer's output while the debug switch is on.
// Every writer is bounded by the buffer it is given.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "hw/driver.h"
#include "os/os.h"

namespace
{

constexpr uint32_t kDebugOutputBytes = 4096;
// The service layer's output formats into a slightly larger buffer.
constexpr uint32_t kServiceOutputBytes = 4100;

struct Writer {
    char *cursor;
    char *last; // where the zero goes at the latest

    void Put(char c)
    {
        if (cursor < last)
            *cursor++ = c;
    }
    void Put(const char *text)
    {
        while (*text)
            Put(*text++);
    }
};

void PutUnsigned(Writer &w, uint32_t value)
{
    char digits[10];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        w.Put(digits[--n]);
}

void PutFloat(Writer &w, double argument)
{
    const float value = float(argument);
    if (!(value > -2e9f && value < 2e9f)) {
        w.Put("LARGE");
        return;
    }
    double magnitude = value < 0 ? -double(value) : double(value);
    if (value < 0)
        w.Put('-');
    const uint32_t whole = uint32_t(magnitude);
    PutUnsigned(w, whole);
    w.Put('.');
    // Six places, truncated; trailing zeros go, a zero fraction stays "0".
    uint32_t fraction = uint32_t((magnitude - whole) * 1e6);
    char digits[6];
    for (int i = 5; i >= 0; i--) {
        digits[i] = char('0' + fraction % 10);
        fraction /= 10;
    }
    int used = 6;
    while (used > 1 && digits[used - 1] == '0')
        used--;
    for (int i = 0; i < used; i++)
        w.Put(digits[i]);
}

} // namespace

char *osFormatStringV(char *buffer, uint32_t size, const char *format, va_list args)
{
    if (!buffer || size == 0)
        return buffer;
    Writer w = {buffer, buffer + size - 1};
    for (const char *p = format ? format : ""; *p; p++) {
        if (*p != '%' || p[1] == 0) {
            w.Put(*p);
            continue;
        }
        switch (*++p) {
        case 'd': {
            const int32_t value = va_arg(args, int32_t);
            if (value < 0)
                w.Put('-');
            PutUnsigned(w, value < 0 ? 0u - uint32_t(value) : uint32_t(value));
            break;
        }
        case 'f':
            PutFloat(w, va_arg(args, double));
            break;
        case 's': {
            const char *text = va_arg(args, const char *);
            w.Put(text ? text : "");
            break;
        }
        case 'x': {
            const uint32_t value = va_arg(args, uint32_t);
            for (int shift = 28; shift >= 0; shift -= 4)
                w.Put("0123456789ABCDEF"[(value >> shift) & 0xF]);
            break;
        }
        default:
            w.Put(*p);
            break;
        }
    }
    *w.cursor = 0;
    return w.cursor;
}

char *osFormatString(char *buffer, uint32_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *end = osFormatStringV(buffer, size, format, args);
    va_end(args);
    return end;
}

void osDebugOutput(const char *format, ...)
{
    char text[kServiceOutputBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    OutputDebugStringA(text);
    // The process's first message starts the file anew; later ones append.
    static std::atomic<bool> firstMessage{true};
    if (svcGlobals.debugSwitch)
        osWriteFileMapped("QxDriver.out", text, uint32_t(std::strlen(text)), firstMessage.exchange(false) ? 0 : 1);
}

void osDebugPrint(uint32_t level, const char *format, ...)
{
    if (!svcGlobals.debugSwitch || !(level & 1))
        return;
    char text[kDebugOutputBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    osDebugOutput("%s", text);
}
