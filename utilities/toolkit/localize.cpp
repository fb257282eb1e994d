// The localisation manager and its localisers over INI language files.
#include "localize.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dialog_skin.h"
#include "system.h"

// Maps a language to its section name in the INI files and to the primary and sublanguage parts of
// a Windows LANGID, -1 accepting each sublanguage. Row 0 must stay English, as it's the result of
// a failed search, and the null row ends the loops.
const LanguageRow g_languageTable[] = {
    {"English", "wst", 9, -1},
    {"Czech", "csy", 5, -1},
    {"Greek", "ell", 8, -1},
    {"Hungarian", "hun", 14, -1},
    {"Polish", "plk", 21, -1},
    {"Portuguese Standard", "ptg", 22, 2},
    {"Portuguese Brazilian", "ptb", 22, 1},
    {"Slovak", "sky", 27, -1},
    {"Slovenian", "slv", 36, -1},
    {"Turkish", "trk", 31, -1},
    {"Simplified Chinese", "chs", 4, 2},
    {"Simplified Chinese", "chs", 4, 4},
    {"Traditional Chinese", "cht", 4, 1},
    {"Traditional Chinese", "cht", 4, 3},
    {"Traditional Chinese", "cht", 4, 5},
    {"Danish", "dan", 6, -1},
    {"Dutch", "nld", 19, -1},
    {"Finnish", "fin", 11, -1},
    {"French", "fra", 12, -1},
    {"German", "deu", 7, -1},
    {"Italian", "ita", 16, -1},
    {"Japanese", "jpn", 17, -1},
    {"Korean", "kor", 18, -1},
    {"Russian", "rus", 25, -1},
    {"Spanish", "esp", 10, -1},
    {"Swedish", "sve", 29, -1},
    {"Thai", "tha", 30, -1},
    {"Norwegian", "nor", 20, -1},
    {nullptr, nullptr, 0, 0},
};

// Not in step with g_languageTable: each Chinese variant has one row here, and their order
// differs, so an index into one table is wrong for the other. The keys stay fixed while
// SelectLanguage rewrites the display names.
LanguageNameRow g_languageNames[] = {
    {"English", "English"},
    {"Czech", "Czech"},
    {"Greek", "Greek"},
    {"Hungarian", "Hungarian"},
    {"Polish", "Polish"},
    {"Portuguese Standard", "Portuguese Standard"},
    {"Portuguese Brazilian", "Portuguese Brazilian"},
    {"Slovak", "Slovak"},
    {"Slovenian", "Slovenian"},
    {"Turkish", "Turkish"},
    {"Traditional Chinese", "Traditional Chinese"},
    {"Simplified Chinese", "Simplified Chinese"},
    {"Danish", "Danish"},
    {"Dutch", "Dutch"},
    {"Finnish", "Finnish"},
    {"French", "French"},
    {"German", "German"},
    {"Italian", "Italian"},
    {"Japanese", "Japanese"},
    {"Korean", "Korean"},
    {"Russian", "Russian"},
    {"Spanish", "Spanish"},
    {"Swedish", "Swedish"},
    {"Thai", "Thai"},
    {"Norwegian", "Norwegian"},
    {nullptr, ""},
};

// A null or unknown name gives row 0, English, so the result alone doesn't tell a miss from a
// match. Case is ignored.
int FindLanguageRow(const char *name)
{
    for (int i = 0; name && g_languageTable[i].name; ++i)
        if (StrCompareNoCase(g_languageTable[i].name, name) == 0)
            return i;
    return 0;
}

int FindLanguageNameRow(const char *name)
{
    for (int i = 0; name && g_languageNames[i].key; ++i)
        if (StrCompareNoCase(g_languageNames[i].key, name) == 0)
            return i;
    return 0;
}

namespace
{

// True when no particular language is asked for; callers then keep or detect one.
bool IsAuto(const char *name)
{
    return !name || !*name || StrCompareNoCase(name, "Auto") == 0;
}

} // namespace

// ---- CQxLocalize ----

CQxLocalize::CQxLocalize(const char *file)
{
    CopyStringN(file_, sizeof file_, file ? file : "");
}

// Looks in the section of the localiser's language, then, only without a fallback, in "English".
// Success is any non-zero value: 1 from the first lookup, a character count from the second.
int CQxLocalize::GetText(char *out, const char *key, const char *fallback, int size)
{
    if (!out || size <= 0)
        return 0;
    const DWORD n = GetPrivateProfileStringA(g_languageTable[languageRow].name, key, fallback, out,
                                             static_cast<DWORD>(size), file_);
    // A given fallback has already been copied to out as the profile call's default, so the text
    // is ready even when the key is missing.
    if (n > 0 || fallback)
        return 1;
    return static_cast<int>(GetPrivateProfileStringA("English", key, nullptr, out, static_cast<DWORD>(size), file_));
}

// Without any text the window keeps its title. Text beyond 511 characters is cut to the buffer.
int CQxLocalize::SetWindowText(HWND window, const char *key, const char *fallback)
{
    char text[512];
    if (!GetText(text, key, fallback, sizeof text))
        return 0;
    SetWindowTextA(window, text);
    return 1;
}

int CQxLocalize::LocalizeDlgItem(HWND dialog, int id, const char *fallback, const char *key, int mode)
{
    // Passed on first because the fitting call below receives neither the language nor the file.
    SetDlgItemTextSource(GetLanguageName(), file_);
    return FitDlgItemText(dialog, id, fallback, key, mode);
}

HFONT CQxLocalize::ApplyFont(HWND window, HFONT font, uint32_t mode, int width, int height, int rightToLeft)
{
    return RelayoutDialogFont(window, font, mode, width, height, rightToLeft);
}

bool CQxLocalize::IsThai()
{
    return g_languageTable[languageRow].primary == 30;
}

// A null name asks about the localiser's own language.
bool CQxLocalize::IsRightToLeft(const char *name)
{
    const char *n = name ? name : g_languageTable[languageRow].name;
    return StrCompareNoCase(n, "Arabic") == 0 || StrCompareNoCase(n, "Hebrew") == 0;
}

// Returns the localiser itself, so calls can be chained.
ILocalize *CQxLocalize::SetValue(uint32_t value)
{
    value_ = value;
    return this;
}

// The fixed key, not the display name, so it stays the same whatever the language file calls the
// language.
const char *CQxLocalize::GetLanguageName()
{
    return g_languageNames[languageNameIndex].key;
}

bool CQxLocalize::IsEnglish()
{
    return g_languageTable[languageRow].primary == 9;
}

// ---- CQxLocalizeManager ----

CQxLocalizeManager::CQxLocalizeManager()
{
    // GetModuleHandleA adds no reference, so the destructor has nothing to release for it.
    kernel_ = GetModuleHandleA("KERNEL32");
    if (kernel_)
        uiLanguage_ = reinterpret_cast<UiLanguageProc>(
            reinterpret_cast<void (*)()>(GetProcAddress(kernel_, "GetUserDefaultUILanguage")));
}

CQxLocalizeManager::~CQxLocalizeManager()
{
    for (CQxLocalize *l : open_)
        delete l;
}

// The localiser starts with the manager's current language, which the file's own [Language] entry
// can replace. The manager keeps ownership: hand the pointer back through Close rather than
// deleting it. Null means the allocation failed.
ILocalize *CQxLocalizeManager::Open(const char *file)
{
    auto *l = new (std::nothrow) CQxLocalize(file);
    if (!l)
        return nullptr;
    open_.insert(l);
    l->languageRow = languageRow_;
    l->languageNameIndex = languageNameIndex_;
    // The file may name the language it is meant for.
    char language[128] = {};
    GetPrivateProfileStringA("Language", "Language", "", language, sizeof language, file);
    if (!IsAuto(language)) {
        l->languageRow = FindLanguageRow(language);
        l->languageNameIndex = FindLanguageNameRow(language);
    }
    return l;
}

int CQxLocalizeManager::Close(ILocalize *localizer)
{
    // Membership is decided on the address alone: a pointer that is not
    // one of ours is never turned into a localiser.
    auto it = std::find_if(open_.begin(), open_.end(),
                           [localizer](CQxLocalize *l) { return static_cast<ILocalize *>(l) == localizer; });
    // Null or a pointer not in open_ changes nothing and gives 0.
    if (!localizer || it == open_.end())
        return 0;
    CQxLocalize *l = *it;
    open_.erase(it);
    delete l;
    return 1;
}

// The path must be stored before the language is selected, since SelectLanguage reads the display
// names from it.
int CQxLocalizeManager::Init(const char *language, const char *languageFile)
{
    std::memset(languageFile_, 0, sizeof languageFile_);
    if (languageFile)
        CopyStringN(languageFile_, sizeof languageFile_, languageFile);
    return SelectLanguage(language);
}

int CQxLocalizeManager::SelectLanguage(const char *language)
{
    const int remembered = languageNameIndex_;
    const char *name;
    if (!IsAuto(language)) {
        languageRow_ = FindLanguageRow(language);
        name = language;
    } else {
        LANGID id = LOWORD(GetSystemDefaultLCID());
        // The user's interface language takes precedence; the system default locale serves where
        // the function wasn't found.
        if (uiLanguage_)
            id = uiLanguage_();
        // A LANGID keeps the primary language in its low 10 bits: 0x0416 splits into 22 and 1,
        // which is Portuguese Brazilian.
        const int primary = id & 0x3FF, sub = id >> 10;
        languageRow_ = 0;
        for (int i = 0; g_languageTable[i].name; ++i)
            if (g_languageTable[i].primary == primary &&
                (g_languageTable[i].sublanguage == -1 || g_languageTable[i].sublanguage == sub)) {
                // The first matching row wins; without a match the row stays 0, English.
                languageRow_ = i;
                break;
            }
        name = g_languageTable[languageRow_].name;
    }
    languageNameIndex_ = FindLanguageNameRow(name);
    // With the same name index, the display names aren't read again and open localisers keep their
    // rows.
    if (languageNameIndex_ == remembered)
        return 1;
    if (languageFile_[0]) {
        for (int i = remembered; g_languageNames[i].key; ++i) {
            char current[260];
            // The current name serves as the default for a missing entry. It needs its own copy
            // because the call writes its result into the same display buffer.
            CopyStringN(current, sizeof current, g_languageNames[i].display);
            GetPrivateProfileStringA(g_languageNames[i].key, g_languageNames[i].key, current,
                                     g_languageNames[i].display, sizeof g_languageNames[i].display, languageFile_);
        }
    }
    for (CQxLocalize *l : open_)
        l->languageRow = languageRow_;
    return 1;
}

// The shared table itself, not a copy: it ends at the null key, and its display names can change
// with a later SelectLanguage.
LanguageNameRow *CQxLocalizeManager::GetLanguageTable()
{
    return g_languageNames;
}

// An index into the table GetLanguageTable returns, not into g_languageTable: Traditional Chinese
// is 10 here, while its first row there is 12.
int CQxLocalizeManager::GetLanguage()
{
    return languageNameIndex_;
}

// Ends the manager's life, so it must have been created with new, and neither it nor its
// localisers may be used afterwards.
void CQxLocalizeManager::Release()
{
    for (CQxLocalize *l : open_)
        delete l;
    // Keeps the destructor, which walks the same set, from deleting the localisers a second time.
    open_.clear();
    delete this;
}
