#pragma once
// The toolkit's system and registry helpers: which Windows the process runs
// on, version resources, registry keys addressed by a full path text, value
// reads and writes with defaults, and multibyte-aware string chores. They
// hold no state; every utility carries its own copy. Texts are 8-bit texts
// of the current code page: the walks step over double-byte characters
// whole, so a trail byte is never taken for a backslash or a blank.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "windows.h"

// ---- Windows release ----

// The OS version flag: one value per release, rising with the release.
enum : uint32_t {
    QX_OS_95 = 0x1,
    QX_OS_95_OSR2 = 0x2,
    QX_OS_98 = 0x8,
    QX_OS_98_SE = 0x10,
    QX_OS_ME = 0x20,
    QX_OS_NT3 = 0x80,
    QX_OS_NT4 = 0x100,
    QX_OS_2000 = 0x200,
    QX_OS_XP_SP0 = 0x400,
    QX_OS_XP_SP1 = 0x800,
    QX_OS_XP_SP2 = 0x1000,
    QX_OS_VISTA_SP0 = 0x4000,
    QX_OS_VISTA_SP1 = 0x8000,
    QX_OS_VISTA_SP2 = 0x10000,
    QX_OS_VISTA_SP3 = 0x20000,
    QX_OS_7 = 0x40000,
};
constexpr uint32_t QX_OS_XP_GROUP = 0x3C00;
constexpr uint32_t QX_OS_VISTA_OR_LATER = QX_OS_VISTA_SP0;
constexpr uint32_t QX_OS_7_OR_LATER = QX_OS_7;

// Edition flags (the second word of ClassifyOsVersion).
enum : uint32_t {
    QX_EDITION_DATACENTER = 0x1,
    QX_EDITION_ENTERPRISE_NT4 = 0x2,
    QX_EDITION_ENTERPRISE = 0x4,
    QX_EDITION_HOME = 0x10,
    QX_EDITION_PROFESSIONAL = 0x20,
    QX_EDITION_XP_SERVER = 0x40,
    QX_EDITION_TABLET = 0x80,
    QX_EDITION_EMBEDDED = 0x100,
    QX_EDITION_WOW64 = 0x1000,
    QX_EDITION_SERVER = 0x10000000,
};

uint32_t GetOsVersionFlags(uint32_t *editionFlags);
// Each output is optional; the texts take at least 64 bytes.
uint32_t ClassifyOsVersion(uint32_t *editionFlags, char *buildText, char *serviceText);
bool IsOsVersionMajor(DWORD major);
bool IsOsVersionMajorMinor(DWORD major, DWORD minor);
bool IsOsVersionMajorMinorSp(DWORD major, DWORD minor, WORD servicePackMajor);
bool IsWow64();
bool GetNonClientMetricsCompat(NONCLIENTMETRICSA *metrics);
LRESULT SendNotifyCode(HWND window, int code, UINT_PTR id);

// ---- Version resources ----

bool GetVersionInfoString(const char *file, const char *valueName, char *out, size_t outSize);
bool GetProductVersionString(const char *file, char *out, size_t outSize);
bool GetFileVersionString(const char *file, char *out, size_t outSize);

// ---- Registry ----

// Opens "ROOT\sub\key" level by level (the last level with 'access'); with
// 'create', missing levels are made. 0 and the open key (the caller closes
// it), 87 for a path without a backslash or with an unknown root, else the
// error of the failing open.
LONG RegOpenPath(const char *path, REGSAM access, HKEY *key, bool create);
// Gives a key a new access list (interactive users read, administrators
// every right) and opens it with 'access': the open's result, the error of
// its open for WRITE_DAC, or 5 when the list cannot be set.
LONG RegResetKeyAccess(HKEY parent, const char *subKey, REGSAM access, HKEY *key);
DWORD RegReadDword(HKEY key, const char *valueName, DWORD fallback);
bool RegWriteDword(HKEY key, const char *valueName, DWORD value);
bool RegReadString(HKEY key, const char *valueName, char *out, DWORD outSize, const char *fallback);
bool RegWriteString(HKEY key, const char *valueName, const char *text);

// ---- Starting programs ----

// True when the shell reports an instance value above 32; "runas" on Vista
// and later when asked to elevate; with 'wait', returns once the program ended.
bool ShellExecuteRun(const char *file, const char *parameters, bool elevate, bool wait);
bool ShellOpenFile(const char *file);
// The program FindExecutableA gives for the document (or for the arguments
// text without one), started with the command line "\"program\" arguments".
BOOL RunAssociatedProgram(const char *document, const char *arguments, const char *directory, bool wait,
                          DWORD *processId, DWORD *threadId);

// ---- Strings ----

const char *StrFindChar(const char *text, char c);
const char *StrFindLastChar(const char *text, char c);
const char *StrFindSubstring(const char *text, const char *part);
int StrCompareNoCase(const char *a, const char *b);
int StrCompareNoCaseN(const char *a, const char *b, size_t n);
bool StrStartsWithNoCase(const char *text, const char *prefix);
const char *SkipLeadingSpace(const char *text);
char *TrimTrailingSpace(char *text);
char *TrimTrailingSpaceN(char *text, int length);
bool CopyStringN(char *out, size_t size, const char *text);
constexpr size_t QX_PATH_TEXT = 260;
bool CopyPathText(char *out, const char *text);
bool FormatPathText(char *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool AnsiToWide(WCHAR *out, const char *text, int outSize);

// ---- Windows ----

HWND GetItemOrSelf(HWND window, int id);
// The text's width in the font plus 24 pixels (0 for a null DC).
int MeasureItemWidth(HDC dc, HFONT font, const char *text);
int GetComboCount(HWND window, int id);
// Widens a combo box's list to its widest item (and a scroll bar on
// request); the width, or -1 when the box, its DC or its count is missing.
int FitComboDroppedWidth(HWND dialog, int id, bool addScrollBar);
// A screen rectangle in the window's client coordinates.
RECT ScreenRectToClient(HWND window, const RECT &screen);
// Centres the window over the reference, inside the reference's monitor's
// work area less 4 pixels on every side.
void CenterWindowOver(HWND reference, HWND window);

