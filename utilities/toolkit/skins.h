#pragma once
// Skins: a folder under "skins" in the program folder with "QxSkin.dat"
// and bitmap images. SkinSettings holds the current skin's layout, colours,
// text styles, logo and tooltip style; QxCommWnd, the base of the skinned
// windows, loads the images a window draws, keeps its ten most used ones,
// and draws them copied, stretched or blended over its parent's background.
// Skin files are the user's to replace: every name taken from them must be
// a plain file name, and every value keeps its buffer's size.
#include <cstdint>

#include "dialog_skin.h"
#include "windows.h"
#include "wingdi.h"
#include "winuser.h"

class ILocalize;

// A tooltip's look (the fields a tooltip and the skin share, in order).
struct ToolTipStyle {
    COLORREF crBegin = 0xE1FFFF, crMiddle = 0xE1FFFF, crEnd = 0xE1FFFF;
    COLORREF crTooltipText = 0, crBorder = 0;
    uint32_t bold = 0, underline = 0;
    HICON titleIcon = nullptr;
    int32_t titleIconWidth = 0, titleIconHeight = 0;
    char title[260] = {};
    HICON footerIcon = nullptr;
    int32_t footerIconWidth = 0, footerIconHeight = 0;
    char footer[260] = {};
    int32_t cornerRadius = 5;
    int32_t reserved = 4;
    char fontName[32] = {};
    int32_t fixedWidth = 300;
    uint32_t showTitle = 0, showTitleIcon = 0, showFooter = 0, showFooterIcon = 0;
    uint32_t flags = 15;
    char closeImage[260] = {};
    int32_t closeWidth = 0, closeHeight = 0;
    uint32_t showCloseButton = 0;
};

// {x, y, width, height} in pixels relative to the layout template's window.
struct LayoutRect {
    int32_t x, y, width, height;
};

struct SkinTextStyle {
    LayoutRect rect;
    int32_t charWidth, charHeight, charWeight, charAngle, stringAngle;
    char fontName[32];
    COLORREF colour;
    int32_t align;
};

// True for a plain file name: not empty, no folder separator, no drive and
// no "..".
bool IsPlainFileName(const char *name);

class SkinSettings
{
  public:
    // The program folder (null: the executable's folder).
    explicit SkinSettings(void *context, const char *programFolder = nullptr);

    int UseBuiltInSkin();
    int LoadSkin(const char *skinFolder);
    void ReadTextStyle(HWND templateWindow, int controlId, const char *section, SkinTextStyle *style);
    void ReadToolTipStyle(const char *settingsFile);
    // At most three numbers of bounded length: "r,g,b" as r | g << 8 | b << 16,
    // each modulo 256; fewer than two commas give the current value.
    static COLORREF ParseRgbText(const char *text, COLORREF current);
    void ResetToolTipStyle();
    int ReadDataFileInt(const char *section, const char *key, int *value, int fallback);
    static int SetLayoutRect(LayoutRect *out, int x, int y, int width, int height);
    static int GetItemLayoutRect(HWND dialog, int id, POINT origin, LayoutRect *out);

    // "%s\skins\%s\%s" of the program folder, the skin folder and a name;
    // false when the result would not fit or the skin is the built-in one.
    bool SkinFilePath(char *out, const char *name) const;

    uint32_t changeCounter = 1;
    char skinFolder[260] = {};
    char programFolder[260] = {};
    int32_t mainWidth = 0, mainHeight = 0;
    LayoutRect catalogRegion{};
    int32_t sectionBorderWidth = 1;
    LayoutRect pageArea{};
    LayoutRect buttons[4]{};
    LayoutRect viewList{};
    COLORREF viewListColours[5]{};
    SkinTextStyle viewLabel{}, secondStyle{}, thirdStyle{};
    char logoFile[260] = {};
    LayoutRect logo{};
    ToolTipStyle toolTip;
    int32_t timeoutSeconds = 15;
    void *context;
    char dataFile[260] = {};
    uint32_t mainWindowShown = 0;
};

// What the skinned windows need of the application: its skin settings, its
// main language file, the module of its built-in bitmaps, and the two
// forward calls the skin manager installs (the skin list's switch back to
// the default skin, the utility manager's shell shown again). Until they are
// installed the calls do nothing.
struct SkinEnvironment {
    SkinSettings *settings = nullptr;
    ILocalize *language = nullptr;
    HMODULE resources = nullptr; // null: the executable
    void (*switchToDefault)(void *user) = nullptr;
    void (*switchShell)(void *user) = nullptr;
    void *user = nullptr;
};
void SetSkinEnvironment(const SkinEnvironment &environment);
const SkinEnvironment &GetSkinEnvironment();

class QxCommWnd
{
  public:
    struct CacheEntry {
        char name[41];
        HBITMAP bitmap;
        int useCount;
        bool scaled;
    };
    static constexpr int kCacheSize = 10;

    QxCommWnd(HWND window, int normalId, int stateId, const char *image, const char *state1, const char *state3,
              const char *state2, bool skinBackground);
    virtual ~QxCommWnd();
    virtual bool IsTransparentChild(int id);

    HBITMAP GetSkinImage(const char *name, int resourceId, int *entryIndex);
    int DrawSkinImage(HDC dc, const char *name, int resourceId, const RECT *rect, HRGN clip, bool stretch,
                      bool blend);
    int PaintSkinImage(const char *name, int resourceId, HRGN clip, HDC dc, bool blend);
    int PaintStateImage(int state, bool blend);
    void ReloadBackground(const char *name);
    HRGN GetPaintRegion(HRGN region, bool excludeChildren);
    void SetStateImage(int state, const char *name);
    int Show(bool show, bool enable);
    void FreeImageCache();
    HBITMAP ReplaceCachedImage(const char *name, int resourceId, HBITMAP bitmap, const char *newName);
    int GetColorDepth();
    INT_PTR AnswerWindowRequest(HWND dialog);
    INT_PTR AnswerBackgroundRequest(HWND dialog);

    HWND window;
    char *stateNames[4] = {};
    int cacheCount = 0;
    CacheEntry cache[kCacheSize]{};
    uint32_t cacheCounter = 0;
    bool missingImage = false;
    int lastResourceId = 0;
    int normalId, stateId;
    HBITMAP background = nullptr;
    bool skinBackground;

  private:
    void LoadBackground(const char *name);
};
