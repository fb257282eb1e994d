// Initialisation files: GetPrivateProfileStringA, GetPrivateProfileIntA and
// WritePrivateProfileStringA over the sandbox. The file is read afresh at
// every call. Sections and keys compare without case; values lose their
// surrounding blanks and one pair of matching quotes; copies are cut at the
// buffer's size less one; the section and key lists end with a double
// terminator. A file named without a folder lives in "c:\windows".
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "sim/sandbox.h"

#include "windows.h"

namespace
{

struct IniLine {
    std::string text;    // as read, without the line end
    std::string section; // set on a section header
    std::string key;     // set on a key line
    std::string value;
    bool isSection = false;
    bool isKey = false;
};

std::string Trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

bool SameNoCase(const std::string &a, const char *b)
{
    return a.size() == std::strlen(b) && ::strncasecmp(a.c_str(), b, a.size()) == 0;
}

std::string HostFile(const char *file)
{
    std::string name = file ? file : "";
    if (name.find('\\') == std::string::npos && name.find(':') == std::string::npos)
        name = "c:\\windows\\" + name;
    return sim::sandbox::HostPath(name);
}

std::vector<IniLine> ReadIni(const char *file)
{
    std::vector<IniLine> lines;
    const std::string host = HostFile(file);
    if (host.empty())
        return lines;
    std::ifstream in(host, std::ios::binary);
    std::string raw;
    while (std::getline(in, raw)) {
        IniLine line;
        line.text = raw;
        if (!line.text.empty() && line.text.back() == '\r')
            line.text.pop_back();
        const std::string t = Trim(line.text);
        if (!t.empty() && t[0] == '[') {
            const size_t close = t.find(']');
            line.isSection = true;
            line.section = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        } else if (!t.empty() && t[0] != ';') {
            const size_t eq = t.find('=');
            line.isKey = true;
            line.key = Trim(t.substr(0, eq));
            if (eq != std::string::npos) {
                std::string v = Trim(t.substr(eq + 1));
                if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
                    v = v.substr(1, v.size() - 2);
                line.value = v;
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

bool WriteIni(const char *file, const std::vector<IniLine> &lines)
{
    const std::string host = HostFile(file);
    if (host.empty())
        return false;
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    for (const IniLine &line : lines)
        out << line.text << "\r\n";
    return static_cast<bool>(out);
}

// Copies a list of names, each with its terminator, and a final terminator;
// a list that does not fit is cut, still double-terminated, and answers
// size - 2.
DWORD CopyList(const std::vector<std::string> &names, LPSTR out, DWORD size)
{
    if (!out || size == 0)
        return 0;
    if (size == 1) {
        out[0] = 0;
        return 0;
    }
    DWORD used = 0;
    for (const std::string &n : names) {
        if (used + n.size() + 2 > size) {
            const DWORD room = used < size - 2 ? size - 2 - used : 0;
            std::memcpy(out + used, n.data(), room);
            out[size - 2] = 0;
            out[size - 1] = 0;
            return size - 2;
        }
        std::memcpy(out + used, n.c_str(), n.size() + 1);
        used += static_cast<DWORD>(n.size()) + 1;
    }
    out[used] = 0;
    return used;
}

DWORD CopyValue(const std::string &value, LPSTR out, DWORD size)
{
    if (!out || size == 0)
        return 0;
    const DWORD n = static_cast<DWORD>(std::min<size_t>(value.size(), size - 1));
    std::memcpy(out, value.data(), n);
    out[n] = 0;
    return n;
}

} // namespace

extern "C" {

WINBASEAPI DWORD WINAPI GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                                 LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName)
{
    const std::vector<IniLine> lines = ReadIni(lpFileName);
    if (!lpAppName) {
        std::vector<std::string> sections;
        for (const IniLine &l : lines)
            if (l.isSection)
                sections.push_back(l.section);
        return CopyList(sections, lpReturnedString, nSize);
    }
    bool inside = false;
    std::vector<std::string> keys;
    for (const IniLine &l : lines) {
        if (l.isSection) {
            inside = SameNoCase(l.section, lpAppName);
            continue;
        }
        if (!inside || !l.isKey)
            continue;
        if (!lpKeyName)
            keys.push_back(l.key);
        else if (SameNoCase(l.key, lpKeyName))
            return CopyValue(l.value, lpReturnedString, nSize);
    }
    if (!lpKeyName)
        return CopyList(keys, lpReturnedString, nSize);
    return CopyValue(Trim(lpDefault ? lpDefault : ""), lpReturnedString, nSize);
}

WINBASEAPI UINT WINAPI GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName)
{
    char text[64];
    if (!lpAppName || !lpKeyName)
        return static_cast<UINT>(nDefault);
    static const char kMissing[] = "\x01";
    GetPrivateProfileStringA(lpAppName, lpKeyName, kMissing, text, sizeof text, lpFileName);
    if (std::strcmp(text, kMissing) == 0)
        return static_cast<UINT>(nDefault);
    // Leading decimal digits with an optional sign; anything else reads 0.
    return static_cast<UINT>(std::strtol(text, nullptr, 10));
}

WINBASEAPI BOOL WINAPI WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                                  LPCSTR lpFileName)
{
    if (!lpAppName || !lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<IniLine> lines = ReadIni(lpFileName);
    // The section's header line and the end of its lines.
    size_t header = lines.size(), end = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].isSection)
            continue;
        if (header != lines.size()) {
            end = i;
            break;
        }
        if (SameNoCase(lines[i].section, lpAppName))
            header = i;
    }
    if (!lpKeyName) {
        // A null key removes the whole section.
        if (header != lines.size())
            lines.erase(lines.begin() + static_cast<ptrdiff_t>(header), lines.begin() + static_cast<ptrdiff_t>(end));
        return WriteIni(lpFileName, lines) ? TRUE : FALSE;
    }
    if (header == lines.size()) {
        if (!lpString)
            return TRUE;
        IniLine h;
        h.text = std::string("[") + lpAppName + "]";
        h.isSection = true;
        h.section = lpAppName;
        lines.push_back(h);
        header = lines.size() - 1;
        end = lines.size();
    }
    size_t found = end;
    for (size_t i = header + 1; i < end; ++i)
        if (lines[i].isKey && SameNoCase(lines[i].key, lpKeyName)) {
            found = i;
            break;
        }
    if (!lpString) {
        if (found != end)
            lines.erase(lines.begin() + static_cast<ptrdiff_t>(found));
        return WriteIni(lpFileName, lines) ? TRUE : FALSE;
    }
    IniLine k;
    k.text = std::string(lpKeyName) + "=" + lpString;
    k.isKey = true;
    k.key = lpKeyName;
    k.value = lpString;
    if (found != end) {
        lines[found] = k;
    } else {
        // After the section's last key, before the blank lines that part it from the next.
        size_t at = end;
        while (at > header + 1 && Trim(lines[at - 1].text).empty())
            --at;
        lines.insert(lines.begin() + static_cast<ptrdiff_t>(at), k);
    }
    return WriteIni(lpFileName, lines) ? TRUE : FALSE;
}

} // extern "C"
