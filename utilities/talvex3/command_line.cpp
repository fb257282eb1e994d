// The manager's command line: "-s" shows the main window, "-v" names the
// display to select, "/startutil" or "-startutil" the utility to show.
// Every word is cut to its buffer.
#include <cctype>
#include <cstring>

#include "qxdeck.h"
#include "system.h"

namespace
{

// Copies the word at 'from' (up to the next blank or the end) into the
// buffer, cut to fit; the word's length before the cut.
size_t CopyWord(char *out, size_t size, const char *from)
{
    size_t n = 0;
    while (from[n] && from[n] != ' ')
        n++;
    const size_t kept = n < size ? n : size - 1;
    std::memcpy(out, from, kept);
    out[kept] = 0;
    return n;
}

} // namespace

void ParseCommandLine(const char *text)
{
    StartupState &s = Startup();
    s.requestedDisplay[0] = 0;
    if (text == nullptr)
        return;
    if (text[0] == 0)
        text = "-s";
    SkinSettings *skin = GetAppContext()->skin;

    if (const char *v = std::strstr(text, "-v")) {
        if (v[2] == ' ' && v[3] != 0) {
            CopyWord(s.requestedDisplay, sizeof s.requestedDisplay, v + 3);
            for (char *c = s.requestedDisplay; *c; c++)
                *c = char(std::toupper(static_cast<unsigned char>(*c)));
        }
    }

    const char *sw = std::strstr(text, "-s");
    skin->mainWindowShown = sw && (sw[2] == 0 || sw[2] == ' ') ? 1 : 0;

    const char *start = std::strstr(text, "/startutil");
    if (!start)
        start = std::strstr(text, "-startutil");
    if (start) {
        skin->mainWindowShown = 1;
        const char *after = start + std::strlen("/startutil");
        if (after[0] != 0)
            CopyWord(s.startUtility, sizeof s.startUtility, after + 1);
    }
}
