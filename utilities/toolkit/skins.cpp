// Skin settings: the built-in look, a skin folder's "QxSkin.dat" and the
// layout template it names, the tooltip style, and the data file.
#include "skins.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system.h"

namespace
{

// The one copy both accessors below work on. It holds pointers only, so the settings, language
// object and module it names must outlive its use here.
SkinEnvironment g_environment;

constexpr char kSkinFile[] = "QxSkin.dat";

// Builds a complete style in one expression. The struct starts zeroed, and the font name is the
// same for every style made this way.
SkinTextStyle Style(LayoutRect r, int width, int height, int weight, int charAngle, int stringAngle,
                    COLORREF colour, int align)
{
    SkinTextStyle s{};
    s.rect = r;
    s.charWidth = width;
    s.charHeight = height;
    s.charWeight = weight;
    s.charAngle = charAngle;
    s.stringAngle = stringAngle;
    CopyStringN(s.fontName, sizeof s.fontName, "MS Shell Dlg 2");
    s.colour = colour;
    s.align = align;
    return s;
}

} // namespace

void SetSkinEnvironment(const SkinEnvironment &environment)
{
    g_environment = environment;
}

const SkinEnvironment &GetSkinEnvironment()
{
    return g_environment;
}

bool IsPlainFileName(const char *name)
{
    if (!name || !*name || std::strlen(name) >= 260)
        return false;
    // These scans go byte by byte, so in a double-byte code page a character whose trail byte
    // equals a backslash is refused too, which errs on the strict side.
    if (std::strchr(name, '\\') || std::strchr(name, '/') || std::strchr(name, ':'))
        return false;
    // Two dots are refused anywhere in the name, so "a..b.bmp" fails as well as "..".
    return std::strstr(name, "..") == nullptr;
}

// Sets up paths and the timeout only. The layout stays zeroed until UseBuiltInSkin or LoadSkin
// runs, and the empty skinFolder makes SkinFilePath return false until then.
SkinSettings::SkinSettings(void *applicationContext, const char *folder) : context(applicationContext)
{
    if (folder) {
        CopyStringN(programFolder, sizeof programFolder, folder);
    } else {
        GetModuleFileNameA(nullptr, programFolder, sizeof programFolder);
        // The cast is sound because the pointer leads into our own writable buffer. "C:\App\x.exe"
        // becomes "C:\App", without the backslash that the path formats add themselves.
        if (char *cut = const_cast<char *>(StrFindLastChar(programFolder, '\\')))
            *cut = 0;
    }
    // Must come before the read below, because ReadDataFileInt takes its file from dataFile.
    FormatPathText(dataFile, "%s\\%s", programFolder, "talvex3.dat");
    ReadDataFileInt("General", "TimeoutSeconds", &timeoutSeconds, 15);
}

bool SkinSettings::SkinFilePath(char *out, const char *name) const
{
    out[0] = 0;
    if (!skinFolder[0])
        return false;
    // On overflow this returns false but leaves cut-off text in out, so a caller that keeps the
    // buffer has to clear it.
    return FormatPathText(out, "%s\\skins\\%s\\%s", programFolder, skinFolder, name);
}

int SkinSettings::UseBuiltInSkin()
{
    mainWidth = 680;
    mainHeight = 484;
    // The command buttons in one row from 372 to 672, side by side.
    SetLayoutRect(&buttons[0], 372, 458, 72, 21);
    // Each button starts 76 pixels after the one before: 72 of width and a gap of 4.
    SetLayoutRect(&buttons[1], 448, 458, 72, 21);
    SetLayoutRect(&buttons[2], 524, 458, 72, 21);
    SetLayoutRect(&buttons[3], 600, 458, 72, 21);
    SetLayoutRect(&viewList, 24, 112, 226, 25);
    // Same order as kColours in LoadSkin: title text, item text, item background, selected text,
    // selected background. A COLORREF keeps red in the low byte, so 0xFF0000 is blue and 0xFFFF is
    // yellow.
    const COLORREF colours[5] = {0xFFFFFF, 0xFF0000, 0xFFFFFF, 0xFFFF, 0x8000};
    std::memcpy(viewListColours, colours, sizeof colours);
    SetLayoutRect(&catalogRegion, 26, 141, 220, 294);
    sectionBorderWidth = 1;
    SetLayoutRect(&pageArea, 258, 96, 400, 341);
    SetLayoutRect(&logo, 20, 37, 74, 48);
    logoFile[0] = 0;
    viewLabel = Style({24, 88, 226, 25}, 0, -11, 400, 0, 0, 0x202020, 0);
    // LoadSkin reads only viewLabel from a skin, so this style and the next keep their values when
    // a skin is loaded over the built-in look.
    secondStyle = Style({95, 37, 570, 46}, 16, 30, 500, 0, 15, 0x284048, 1);
    thirdStyle = Style({18, 455, 220, 25}, 0, -11, 400, 0, 0, 0xFFFFFF, 0);
    ResetToolTipStyle();
    return 1;
}

// These values also act as defaults: ReadToolTipStyle keeps the present colours, width and close
// button setting for keys a skin leaves out. Fonts, titles and the close image are not touched.
void SkinSettings::ResetToolTipStyle()
{
    toolTip.crBegin = 0xFFFFFF;
    toolTip.crMiddle = 0xFBF6F2;
    toolTip.crEnd = 0xEFDACA;
    toolTip.crTooltipText = 0x141414;
    toolTip.crBorder = 0x767676;
    toolTip.showCloseButton = 0;
    toolTip.fixedWidth = 300;
    toolTip.flags = 15;
}

int SkinSettings::LoadSkin(const char *folder)
{
    // A skin is a folder of "skins": a name that leads elsewhere is no skin.
    if (!IsPlainFileName(folder))
        return 0;
    // Stored before anything is read, because SkinFilePath builds its paths from skinFolder.
    CopyStringN(skinFolder, sizeof skinFolder, folder);
    char settings[260];
    if (!SkinFilePath(settings, kSkinFile))
        return 0;
    // A missing key or file gives 128, so a skin folder without settings can still load with that
    // template and the fallbacks below.
    const int layoutId = static_cast<int>(GetPrivateProfileIntA("General", "NewLayoutSkinID", 128, settings));
    HMODULE module = g_environment.resources ? g_environment.resources : GetModuleHandleA(nullptr);
    // MAKEINTRESOURCE carries only 16 bits, so a larger id would be cut to a different one.
    // Looking the template up first avoids creating a dialog from an id that does not exist.
    if (layoutId <= 0 || layoutId > 0xFFFF || !FindResourceA(module, MAKEINTRESOURCEA(layoutId), RT_DIALOG))
        return 0;
    // Created only to be measured: the system turns the template's dialog units into pixels, and
    // the control rectangles are read back. It has to live until the last GetItemLayoutRect call,
    // and an early return added below must destroy it.
    HWND dialog = CreateDialogParamA(module, MAKEINTRESOURCEA(layoutId), nullptr, nullptr, 0);
    if (!dialog)
        return 0;
    RECT window{};
    GetWindowRect(dialog, &window);
    mainWidth = window.right - window.left;
    mainHeight = window.bottom - window.top;
    // The corner of the whole window, not of its client area, so offsets include the frame and
    // caption. With the window at (100, 50), a control at (472, 508) gets x 372 and y 458.
    const POINT origin{window.left, window.top};
    // Controls 1001 to 1004 give the four buttons. A control the template lacks leaves its
    // rectangle as it was.
    for (int i = 0; i < 4; ++i)
        GetItemLayoutRect(dialog, 1001 + i, origin, &buttons[i]);
    GetItemLayoutRect(dialog, 1020, origin, &pageArea);
    GetItemLayoutRect(dialog, 1013, origin, &viewList);
    static const struct {
        const char *key;
        COLORREF fallback;
    } kColours[5] = {{"ViewList.TitleText", 0xFFFFFF},
                     {"ViewList.ItemText", 0x800000},
                     {"ViewList.ItemBgColor", 0xFFFFFF},
                     {"ViewList.SelectedText", 0xFFFF},
                     {"ViewList.SelectedBgColor", 0x8000}};
    // Each of these is a single integer in COLORREF form, unlike the tooltip colours, which are
    // "r,g,b" text.
    for (int i = 0; i < 5; ++i)
        viewListColours[i] = GetPrivateProfileIntA("General", kColours[i].key, static_cast<INT>(kColours[i].fallback),
                                                   settings);
    GetItemLayoutRect(dialog, 1000, origin, &catalogRegion);
    sectionBorderWidth =
        static_cast<int32_t>(GetPrivateProfileIntA("General", "CatalogRegion.SectionBorderWide", 1, settings));
    ReadTextStyle(dialog, 1014, "ViewLabel", &viewLabel);
    ReadToolTipStyle(settings);
    // The logo only as a plain file of the skin folder.
    char logoName[260] = {};
    GetPrivateProfileStringA("General", "LogoFile", "", logoName, sizeof logoName, settings);
    // Cleared first so that the previous skin's logo does not remain when this one names none or
    // its name is refused.
    logoFile[0] = 0;
    if (IsPlainFileName(logoName) && !SkinFilePath(logoFile, logoName))
        logoFile[0] = 0;
    GetItemLayoutRect(dialog, 201, origin, &logo);
    // Reached only on success, after the new values are in place, so a changed counter means a
    // completed load.
    ++changeCounter;
    DestroyWindow(dialog);
    return 1;
}

// The rectangle comes from the template control, the rest from the section of the settings file.
// Missing keys get the fixed defaults below, not the style's earlier values. Without a usable
// settings path only the rectangle is updated.
void SkinSettings::ReadTextStyle(HWND templateWindow, int controlId, const char *section, SkinTextStyle *style)
{
    RECT window{};
    GetWindowRect(templateWindow, &window);
    GetItemLayoutRect(templateWindow, controlId, {window.left, window.top}, &style->rect);
    char settings[260];
    if (!SkinFilePath(settings, kSkinFile))
        return;
    style->charWidth = static_cast<int32_t>(GetPrivateProfileIntA(section, "CharWidth", 0, settings));
    style->charHeight = static_cast<int32_t>(GetPrivateProfileIntA(section, "CharHeight", 0, settings));
    style->charWeight = static_cast<int32_t>(GetPrivateProfileIntA(section, "CharWeight", 500, settings));
    style->charAngle = static_cast<int32_t>(GetPrivateProfileIntA(section, "CharAngle", 0, settings));
    style->stringAngle = static_cast<int32_t>(GetPrivateProfileIntA(section, "StringAngle", 0, settings));
    GetPrivateProfileStringA(section, "FontName", "Arial", style->fontName, sizeof style->fontName, settings);
    style->colour = GetPrivateProfileIntA(section, "NewLayoutColor", 0, settings);
    style->align = static_cast<int32_t>(GetPrivateProfileIntA(section, "Align", 0, settings));
}

// "202,218,239" gives 0xCA | 0xDA << 8 | 0xEF << 16 = 0xEFDACA. A part of 300 wraps to 44, an
// empty part counts as 0, and text after a third comma is ignored because strtol stops there.
COLORREF SkinSettings::ParseRgbText(const char *text, COLORREF current)
{
    if (!text)
        return current;
    const char *first = std::strchr(text, ',');
    const char *second = first ? std::strchr(first + 1, ',') : nullptr;
    if (!second)
        return current;
    // Each part read as at most nine digits (after blanks and a sign).
    auto part = [](const char *from, const char *to) -> uint32_t {
        // Zeroed and longer than the ten characters copied at most, so strtol gets a terminated
        // string. Leading blanks are skipped beforehand and do not use up that allowance.
        char digits[16] = {};
        size_t n = 0;
        while (from < to && (*from == ' ' || *from == '\t'))
            ++from;
        while (from < to && n < 10)
            digits[n++] = *from++;
        return static_cast<uint32_t>(std::strtol(digits, nullptr, 10)) & 0xFF;
    };
    const uint32_t red = part(text, first), green = part(first + 1, second);
    const uint32_t blue = part(second + 1, second + 1 + std::strlen(second + 1));
    return red | green << 8 | blue << 16;
}

void SkinSettings::ReadToolTipStyle(const char *settingsFile)
{
    static const struct {
        const char *key;
        COLORREF ToolTipStyle::*field;
    } kColours[] = {{"crBegin", &ToolTipStyle::crBegin},
                    {"crMiddle", &ToolTipStyle::crMiddle},
                    {"crEnd", &ToolTipStyle::crEnd},
                    {"crTooltipText", &ToolTipStyle::crTooltipText},
                    {"crBorder", &ToolTipStyle::crBorder}};
    // An absent or empty key leaves the field alone, and so does text with fewer than two commas.
    for (const auto &c : kColours) {
        char text[64] = {};
        GetPrivateProfileStringA("Tooltip", c.key, "", text, sizeof text, settingsFile);
        if (text[0])
            toolTip.*c.field = ParseRgbText(text, toolTip.*c.field);
    }
    toolTip.showCloseButton = GetPrivateProfileIntA("Tooltip", "fShowCloseButton",
                                                    static_cast<INT>(toolTip.showCloseButton), settingsFile);
    if (toolTip.showCloseButton) {
        char name[260] = {};
        GetPrivateProfileStringA("Tooltip", "CloseImage", "", name, sizeof name, settingsFile);
        // The image must be a plain name whose full path fits. Otherwise the path is emptied,
        // which also removes cut-off text, while the button itself stays switched on.
        if (IsPlainFileName(name) && SkinFilePath(toolTip.closeImage, name)) {
            toolTip.closeWidth = static_cast<int32_t>(
                GetPrivateProfileIntA("Tooltip", "sizeCloseButton.cx", toolTip.closeWidth, settingsFile));
            toolTip.closeHeight = static_cast<int32_t>(
                GetPrivateProfileIntA("Tooltip", "sizeCloseButton.cy", toolTip.closeHeight, settingsFile));
        } else {
            toolTip.closeImage[0] = 0;
        }
    }
    toolTip.fixedWidth =
        static_cast<int32_t>(GetPrivateProfileIntA("Tooltip", "nFixedWidth", toolTip.fixedWidth, settingsFile));
    toolTip.flags = 15;
    // The system's status font takes precedence; the skin's FontName is read only when the metrics
    // cannot be had.
    NONCLIENTMETRICSA metrics{};
    if (GetNonClientMetricsCompat(&metrics))
        CopyStringN(toolTip.fontName, sizeof toolTip.fontName, metrics.lfStatusFont.lfFaceName);
    else
        GetPrivateProfileStringA("Tooltip", "FontName", "Arial", toolTip.fontName, sizeof toolTip.fontName,
                                 settingsFile);
}

// Returns 1 whether or not the key exists, so the result does not tell a stored value from the
// fallback. A null value pointer skips the read.
int SkinSettings::ReadDataFileInt(const char *section, const char *key, int *value, int fallback)
{
    if (value)
        *value = static_cast<int>(GetPrivateProfileIntA(section, key, fallback, dataFile));
    return 1;
}

int SkinSettings::SetLayoutRect(LayoutRect *out, int x, int y, int width, int height)
{
    if (!out)
        return 0;
    *out = {x, y, width, height};
    return 1;
}

// Turns screen coordinates into an offset from origin plus a size. On a null out, a missing
// control or a failed query it returns 0 and writes nothing, which lets callers keep earlier
// values.
int SkinSettings::GetItemLayoutRect(HWND dialog, int id, POINT origin, LayoutRect *out)
{
    HWND item = GetDlgItem(dialog, id);
    RECT r{};
    if (!out || !item || !GetWindowRect(item, &r))
        return 0;
    return SetLayoutRect(out, r.left - origin.x, r.top - origin.y, r.right - r.left, r.bottom - r.top);
}
