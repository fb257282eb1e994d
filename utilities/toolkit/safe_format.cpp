// Localised format texts: a translator's text reaches vsnprintf only when
// it takes the very arguments the English default takes, so a stray %s or
// %n in a language file cannot read or write through the caller's numbers.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "localize.h"

namespace
{

// The arguments a format text takes, one letter pair per argument (length
// class and kind; '*' for a width or precision read from the arguments).
// False for %n, positional arguments and anything malformed.
bool FormatSignature(const char *text, std::string *signature)
{
    signature->clear();
    for (const char *p = text; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        while (*p && std::strchr("-+ #0'", *p))
            ++p;
        auto number = [&p](bool *star) {
            *star = false;
            if (*p == '*') {
                *star = true;
                ++p;
                return;
            }
            while (*p >= '0' && *p <= '9')
                ++p;
        };
        bool star;
        number(&star);
        if (*p == '$')
            return false;
        if (star)
            signature->append("**");
        if (*p == '.') {
            ++p;
            number(&star);
            if (star)
                signature->append("**");
        }
        char length = '-';
        if (p[0] == 'h' && p[1] == 'h') {
            length = 'H';
            p += 2;
        } else if (p[0] == 'l' && p[1] == 'l') {
            length = 'q';
            p += 2;
        } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            length = 'q';
            p += 3;
        } else if (*p && std::strchr("hlLzjt", *p)) {
            length = *p++;
        }
        char kind;
        switch (*p) {
        case 'd':
        case 'i':
            kind = 'i';
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            kind = 'u';
            break;
        case 'c':
            kind = 'c';
            break;
        case 's':
            kind = 's';
            break;
        case 'p':
            kind = 'p';
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            kind = 'f';
            break;
        default: // %n, an unknown letter or the text's end
            return false;
        }
        signature->push_back(length);
        signature->push_back(kind);
    }
    return true;
}

} // namespace

bool SameFormatArguments(const char *a, const char *b)
{
    std::string sa, sb;
    return a && b && FormatSignature(a, &sa) && FormatSignature(b, &sb) && sa == sb;
}

int FormatLocalizedTextV(char *out, size_t size, const char *translated, const char *fallback, va_list args)
{
    const char *format = fallback ? fallback : "";
    if (translated && *translated && std::strcmp(translated, format) != 0) {
        if (SameFormatArguments(translated, format)) {
            format = translated;
        } else {
            static std::mutex lock;
            static std::set<std::string> logged;
            std::lock_guard<std::mutex> guard(lock);
            if (logged.insert(translated).second) {
                std::string line = "Localised format refused (its arguments differ from \"";
                line += format;
                line += "\"): \"";
                line += translated;
                line += "\"\n";
                OutputDebugStringA(line.c_str());
            }
        }
    }
    if (!out || size == 0)
        return 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return std::vsnprintf(out, size, format, args);
#pragma GCC diagnostic pop
}

int FormatLocalizedText(char *out, size_t size, const char *translated, const char *fallback, ...)
{
    va_list args;
    va_start(args, fallback);
    const int n = FormatLocalizedTextV(out, size, translated, fallback, args);
    va_end(args);
    return n;
}
