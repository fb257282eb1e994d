#pragma once
// Localisation: a manager picks the user's language once (from a name or
// the Windows interface language) and opens localisers, one per language
// file (INI text: one section per language, keyed texts). The interfaces
// keep their slot order; none has a virtual destructor, so the manager
// deletes its localisers through their concrete type.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <set>

#include "windows.h"
#include "winuser.h"

// One row of the language table: the name (also the file's section), the
// three-letter code, the primary language and the sublanguage (-1: any).
struct LanguageRow {
    const char *name;
    const char *code;
    int primary;
    int sublanguage;
};
// One row of the language-name table: the key and its display name.
struct LanguageNameRow {
    const char *key;
    char display[260];
};

// The built-in tables, each ended by a row with a null name or key.
extern const LanguageRow g_languageTable[];
extern LanguageNameRow g_languageNames[];
int FindLanguageRow(const char *name);
int FindLanguageNameRow(const char *name);

class ILocalize
{
  public:
    virtual int GetText(char *out, const char *key, const char *fallback, int size) = 0;
    virtual int SetWindowText(HWND window, const char *key, const char *fallback) = 0;
    virtual int LocalizeDlgItem(HWND dialog, int id, const char *fallback, const char *key, int mode) = 0;
    virtual HFONT ApplyFont(HWND window, HFONT font, uint32_t mode, int width, int height, int rightToLeft) = 0;
    virtual bool IsThai() = 0;
    virtual bool IsRightToLeft(const char *name) = 0;
    virtual ILocalize *SetValue(uint32_t value) = 0;
    virtual const char *GetLanguageName() = 0;
    virtual bool IsEnglish() = 0;

  protected:
    ~ILocalize() = default;
};

class ILocalizeCreator
{
  public:
    virtual ILocalize *Open(const char *file) = 0;
    virtual int Close(ILocalize *localizer) = 0;

  protected:
    ~ILocalizeCreator() = default;
};

class ILocalizeManager : public ILocalizeCreator
{
  public:
    virtual int Init(const char *language, const char *languageFile) = 0;
    virtual int SelectLanguage(const char *language) = 0;
    virtual LanguageNameRow *GetLanguageTable() = 0;
    virtual int GetLanguage() = 0;
    virtual void Release() = 0;

  protected:
    ~ILocalizeManager() = default;
};

class CQxLocalizeManager;

class CQxLocalize final : public ILocalize
{
  public:
    explicit CQxLocalize(const char *file);
    ~CQxLocalize() = default;

    int GetText(char *out, const char *key, const char *fallback, int size) override;
    int SetWindowText(HWND window, const char *key, const char *fallback) override;
    int LocalizeDlgItem(HWND dialog, int id, const char *fallback, const char *key, int mode) override;
    HFONT ApplyFont(HWND window, HFONT font, uint32_t mode, int width, int height, int rightToLeft) override;
    bool IsThai() override;
    bool IsRightToLeft(const char *name) override;
    ILocalize *SetValue(uint32_t value) override;
    const char *GetLanguageName() override;
    bool IsEnglish() override;

    const char *File() const { return file_; }
    uint32_t Value() const { return value_; }
    int languageRow = 0;
    int languageNameIndex = 0;

  private:
    char file_[260] = {};
    uint32_t value_ = 0;
};

class CQxLocalizeManager final : public ILocalizeManager
{
  public:
    CQxLocalizeManager();
    ~CQxLocalizeManager();

    ILocalize *Open(const char *file) override;
    int Close(ILocalize *localizer) override;
    int Init(const char *language, const char *languageFile) override;
    int SelectLanguage(const char *language) override;
    LanguageNameRow *GetLanguageTable() override;
    int GetLanguage() override;
    void Release() override;

    int LanguageRowIndex() const { return languageRow_; }

  private:
    using UiLanguageProc = LANGID(WINAPI *)(void);
    int languageRow_ = 0;
    int languageNameIndex_ = 0;
    char languageFile_[260] = {};
    UiLanguageProc uiLanguage_ = nullptr;
    HMODULE kernel_ = nullptr; // borrowed, never released
    std::set<CQxLocalize *> open_;
};

// ---- Localised formats ----

// Formats with the translated text when its conversions equal the English
// default's in number, order and type, else with the default (a refused
// translation is logged once). A null or empty translation takes the
// default. Returns what vsnprintf returns.
int FormatLocalizedText(char *out, size_t size, const char *translated, const char *fallback, ...)
    __attribute__((format(printf, 4, 5)));
int FormatLocalizedTextV(char *out, size_t size, const char *translated, const char *fallback, va_list args);
// True when the two format texts take the same arguments (no %n, no
// positional conversions, nothing malformed).
bool SameFormatArguments(const char *a, const char *b);
