// The plug-in's own language: named in "qxvidcolor.cfg" beside the host
// program (or the user's interface language for "Auto"), with the text file
// whose section of that name holds the page's texts, falling back to
// English when the section is missing; and the help file of the language's
// set, the Western one when the set's file is not installed.
#include <cstdio>
#include <cstring>
#include <string>

#include "dialog_skin.h"
#include "shellapi.h"
#include "system.h"
#include "video_colour.h"

namespace
{

VideoLanguage g_language;

struct LanguageEntry {
    const char *name;
    int primary;
    int sublanguage; // -1 any
    const char *code;
    const char *set; // null: the locale's abbreviation
    uint16_t base;
};
// English must stay the first row: RowById returns it for an unknown identifier, and MapLanguage
// recognises English by that address.
const LanguageEntry kLanguages[] = {
    {"English", 9, -1, "enu", "wst", 0},
    {"Danish", 6, -1, "dan", "wst", 2000},
    {"Dutch", 19, -1, "nld", "wst", 4000},
    {"Finnish", 11, -1, "fin", "wst", 6000},
    {"French", 12, -1, "fra", "wst", 8000},
    {"German", 7, -1, "deu", "wst", 10000},
    {"Italian", 16, -1, "ita", "wst", 12000},
    {"Norwegian", 20, -1, "nor", "wst", 14000},
    {"Portuguese Brazilian", 22, 1, "ptb", "wst", 16000},
    {"Spanish", 10, -1, "esp", "wst", 18000},
    {"Swedish", 29, -1, "sve", "wst", 20000},
    {"Russian", 25, -1, "rus", "wst", 22000},
    {"Czech", 5, -1, "csy", "ws2", 0},
    {"Greek", 8, -1, "ell", "ws2", 2000},
    {"Hungarian", 14, -1, "hun", "ws2", 4000},
    {"Polish", 21, -1, "plk", "ws2", 6000},
    {"Portuguese Standard", 22, 2, "ptg", "ws2", 8000},
    {"Slovenian", 36, -1, "slv", "ws2", 10000},
    {"Slovak", 27, -1, "sky", "ws2", 12000},
    {"Turkish", 31, -1, "trk", "ws2", 14000},
    {"Simplified Chinese", 4, 2, "chs", nullptr, 0},
    {"Traditional Chinese", 4, -1, "cht", nullptr, 0},
    {"Japanese", 17, -1, "jpn", nullptr, 0},
    {"Korean", 18, -1, "kor", nullptr, 0},
    {"Thai", 30, -1, "tha", nullptr, 0},
};

const LanguageEntry *RowByName(const char *name)
{
    for (const LanguageEntry &row : kLanguages)
        if (StrCompareNoCase(row.name, name) == 0)
            return &row;
    return nullptr;
}

// Chinese and Portuguese have two rows each, so the sublanguage decides there and the rows are
// fetched by name. For the others the primary identifier is enough; an unknown one gives the
// English row.
const LanguageEntry *RowById(int primary, int sublanguage)
{
    if (primary == 4)
        return RowByName(sublanguage == 2 || sublanguage == 4 ? "Simplified Chinese" : "Traditional Chinese");
    if (primary == 22)
        return RowByName(sublanguage == 2 ? "Portuguese Standard" : "Portuguese Brazilian");
    for (const LanguageEntry &row : kLanguages)
        if (row.primary == primary)
            return &row;
    return &kLanguages[0];
}

// With a null key the call returns the names of the section's keys. The small buffer may cut that
// list short, which does no harm as only its being non-empty counts; a section without keys is
// taken as missing.
bool HasSection(const char *file, const char *section)
{
    char keys[64] = {};
    return GetPrivateProfileStringA(section, nullptr, "", keys, sizeof keys, file) > 0 && keys[0];
}

// The name, identifier, code, set and base of one name ("Auto" included).
void MapLanguage(VideoLanguage *l, const char *name, char *set, size_t setSize)
{
    const LanguageEntry *row;
    if (StrCompareNoCase(name, "Auto") == 0) {
        using UiLanguage = LANGID(WINAPI *)(void);
        // The function is looked up at run time, and where it is absent the low word of the
        // system's default locale serves instead.
        HMODULE kernel = GetModuleHandleA("KERNEL32");
        auto ui = kernel ? reinterpret_cast<UiLanguage>(
                               reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetUserDefaultUILanguage")))
                         : nullptr;
        const unsigned language = ui ? ui() : static_cast<unsigned>(GetSystemDefaultLCID() & 0xFFFF);
        // The low 10 bits are the primary language and the rest the sublanguage: 0x0416 gives 22
        // and 1, which RowById maps to Portuguese Brazilian.
        l->primary = static_cast<int>(language & 0x3FF);
        l->sublanguage = static_cast<int>(language >> 10);
        row = RowById(l->primary, l->sublanguage);
    } else {
        row = RowByName(name);
        // A name not in the table falls back on the identifiers that l still holds from before
        // this call.
        if (!row)
            row = RowById(l->primary, l->sublanguage);
        else {
            l->primary = row->primary;
            l->sublanguage = row->sublanguage < 0 ? l->sublanguage : row->sublanguage;
        }
    }
    if (row == &kLanguages[0] || row->primary != l->primary) {
        // English, or an identifier the table does not know: English.
        row = &kLanguages[0];
        l->primary = 9;
        // The requested name is kept here, not the row's. "Auto" on an English system therefore
        // stays "Auto" until SelectVideoLanguage replaces it, and an unlisted name can still match
        // a section of its own.
        CopyStringN(l->name, sizeof l->name, name);
    } else {
        CopyStringN(l->name, sizeof l->name, row->name);
    }
    l->languageId = static_cast<LANGID>(l->sublanguage << 10 | l->primary);
    CopyStringN(l->code, sizeof l->code, row->code);
    l->helpBase = row->base;
    if (row->set) {
        CopyStringN(set, setSize, row->set);
    } else {
        // The locale's abbreviated language name is the code in capitals.
        for (size_t i = 0; i < 3 && i + 1 < setSize; i++)
            set[i] = static_cast<char>(row->code[i] - 'a' + 'A');
        set[3 < setSize - 1 ? 3 : setSize - 1] = 0;
    }
}

// The help file format with the set in place of its "%s" (the format is a
// caller's text, never handed to a formatter).
void FillHelpFormat(const char *format, const char *set, char *out, size_t size)
{
    std::string text = format;
    // Only the first "%s" is replaced; a format without one is copied as it is and gives the same
    // file for each set.
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, set);
    CopyStringN(out, size, text.c_str());
}

} // namespace

VideoLanguage &VideoLanguageState()
{
    return g_language;
}

void VideoConfigPath(char *out, size_t size)
{
    char path[260] = {};
    // A null module means the host program's executable, not the plug-in: "C:\Host\app.exe" leads
    // to "C:\Host\qxvidcolor.cfg".
    GetModuleFileNameA(nullptr, path, sizeof path);
    char *slash = const_cast<char *>(StrFindLastChar(path, '\\'));
    if (slash)
        slash[1] = 0;
    else if (GetSystemDirectoryA(path, sizeof path - 16) > 0)
        std::strcat(path, "\\");
    std::snprintf(out, size, "%sqxvidcolor.cfg", path);
}

// Has to run before texts are wanted, since VideoText uses its fallbacks while textFile is empty.
// The first pass tries the configured language; if its section is missing, the second pass maps
// "English", which needs no section and ends the loop.
void SelectVideoLanguage(const char *configPath, const char *helpFormat)
{
    VideoLanguage &l = g_language;
    char requested[128];
    GetPrivateProfileStringA("Language", "Language", "Auto", requested, sizeof requested, configPath);
    char set[16];
    for (int pass = 0; pass < 2; pass++) {
        MapLanguage(&l, requested, set, sizeof set);
        std::string key = l.name;
        // A help format starting with "XT" selects its own text file, by a key such as
        // "German_XT"; the section read inside that file is still "German".
        if (helpFormat && std::strncmp(helpFormat, "XT", 2) == 0)
            key += "_XT";
        char file[260] = {};
        GetPrivateProfileStringA("Language", key.c_str(), "", file, sizeof file, configPath);
        // The configuration file itself is the text file unless the key names another one. That
        // name replaces the part after the last backslash, and one too long for the buffer is
        // ignored.
        CopyStringN(l.textFile, sizeof l.textFile, configPath);
        if (file[0]) {
            char *slash = const_cast<char *>(StrFindLastChar(l.textFile, '\\'));
            const size_t folder = slash ? size_t(slash - l.textFile + 1) : 0;
            if (folder + std::strlen(file) < sizeof l.textFile)
                std::strcpy(l.textFile + folder, file);
        }
        if (StrCompareNoCase(l.name, "English") == 0 || HasSection(l.textFile, l.name))
            break;
        CopyStringN(requested, sizeof requested, "English");
    }
    if (StrCompareNoCase(l.name, "Auto") == 0)
        CopyStringN(l.name, sizeof l.name, "English");
    // The dialog-item texts come from the same section and file.
    SetDlgItemTextSource(l.name, l.textFile);
    // The help file of the set, else the Western one.
    const char *format = helpFormat ? helpFormat : "QxOVL%s.HLP";
    FillHelpFormat(format, set, l.helpFile, sizeof l.helpFile);
    char western[260];
    FillHelpFormat(format, "wst", western, sizeof western);
    char windows[260] = {}, help[280], found[260];
    // Cutting the last part off the system directory gives the Windows folder, so
    // "C:\Windows\System32" leads to "C:\Windows\help".
    if (GetSystemDirectoryA(windows, sizeof windows) > 0)
        if (char *slash = const_cast<char *>(StrFindLastChar(windows, '\\')))
            *slash = 0;
    std::snprintf(help, sizeof help, "%s\\help", windows);
    // FindExecutableA reports success with a value above 32. On failure the Western file is used
    // with base 0 and primary 9, the values of the English row, while name and languageId keep the
    // chosen language for the page's texts.
    if (reinterpret_cast<uintptr_t>(FindExecutableA(l.helpFile, help, found)) <= 32 &&
        std::strcmp(western, l.helpFile) != 0) {
        CopyStringN(l.helpFile, sizeof l.helpFile, western);
        l.helpBase = 0;
        l.primary = 9;
    }
}

bool IsVideoLanguageEnglish()
{
    return StrCompareNoCase(g_language.name, "English") == 0;
}

// Returns 1 for a text from the file and 0 for the fallback. An empty entry counts as missing, and
// out is terminated in both cases.
int VideoText(char *out, const char *key, const char *fallback, size_t size)
{
    if (!out || size == 0)
        return 0;
    out[0] = 0;
    if (g_language.textFile[0])
        GetPrivateProfileStringA(g_language.name, key, "", out, static_cast<DWORD>(size), g_language.textFile);
    if (out[0])
        return 1;
    CopyStringN(out, size, fallback ? fallback : "");
    return 0;
}

void SetWindowTextByKey(HWND window, const char *key)
{
    char text[512];
    // Without a text for the key the window keeps the one it has.
    if (VideoText(text, key, "", sizeof text))
        SetWindowTextA(window, text);
}
