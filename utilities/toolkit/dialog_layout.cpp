// Translated control texts that resize their controls, and a dialog moved
// to another font and client size, mirrored for right-to-left languages.
#include <algorithm>
#include <cstring>

#include "dialog_skin.h"
#include "system.h"

namespace
{

// Translates and resizes single dialog controls, and moves a whole dialog to another font.
// FitDlgItemText looks its text up in the section and file held in these two process-wide buffers,
// so SetDlgItemTextSource has to run first; it then measures the old and the new text to choose a
// width. RelayoutDialogFont does not use that state: it derives an old and a new scale from the
// two fonts, the template size and the current client area, hands them in a LayoutParams to
// RelayoutChild for each direct child, and applies the queued moves together.
char g_textSection[128];
char g_textFile[260];

// AverageCharWidth takes about a 64th of this text's extent, so the 65 characters and that divisor
// belong together; another string would shift the units RelayoutDialogFont derives from it.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_()";

// The text without its mnemonic markers: "&" dropped, "&&" kept as one.
void StripMnemonics(const char *text, char *out, size_t size)
{
    size_t n = 0;
    // Room for two bytes and the terminator is required before each step, so a double-byte
    // character is not split at the end. "&Save && Exit" becomes "Save & Exit".
    for (const char *p = text; *p && n + 2 < size;) {
        const char *next = CharNextA(p);
        if (*p == '&') {
            if (p[1] == '&') {
                out[n++] = '&';
                p += 2;
            } else {
                ++p;
            }
            continue;
        }
        while (p < next && n + 1 < size)
            out[n++] = *p++;
    }
    out[n] = 0;
}

int TextWidth(HWND control, const char *text)
{
    HDC dc = GetDC(control);
    if (!dc)
        return 0;
    // A control that reports no font uses the system font, which a fresh DC already has selected.
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SIZE size{};
    GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &size);
    if (old)
        SelectObject(dc, old);
    ReleaseDC(control, dc);
    return size.cx;
}

bool ClassIs(HWND window, const char *name)
{
    char className[64] = {};
    GetClassNameA(window, className, sizeof className);
    return StrCompareNoCase(className, name) == 0;
}


} // namespace

void SetDlgItemTextSource(const char *section, const char *file)
{
    CopyStringN(g_textSection, sizeof g_textSection, section ? section : "");
    CopyStringN(g_textFile, sizeof g_textFile, file ? file : "");
}

int FitDlgItemText(HWND dialog, int id, const char *fallback, const char *key, int mode)
{
    HWND control = GetDlgItem(dialog, id);
    if (!control)
        return 0;
    const bool extra = (mode & 0x100) != 0;
    mode &= ~0x100;
    if (!fallback)
        fallback = "";
    // The old text has to be measured before it is replaced: its width tells how much margin the
    // control had around it.
    char present[512] = {}, clean[512];
    GetWindowTextA(control, present, sizeof present);
    StripMnemonics(present, clean, sizeof clean);
    RECT window{};
    GetWindowRect(control, &window);
    // A mirrored control swaps its left and right anchors; centring stays as it is.
    if (GetWindowLongA(control, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) {
        if (mode == 1)
            mode = 3;
        else if (mode == 3)
            mode = 1;
    }
    const bool button = ClassIs(control, "Button");
    const int kind = static_cast<int>(GetWindowLongA(control, GWL_STYLE) & 0xF);
    const int percent = button ? 103 : 125;
    const int oldWidth = window.right - window.left;
    // Text gets 3 % reserve in buttons and 25 % elsewhere. A 75 pixel button with 40 pixels of
    // text counts 40 * 103 / 100 = 41 and has a margin of 34. The margin is negative when the text
    // was wider than the control.
    int margin = oldWidth - TextWidth(control, clean) * percent / 100;

    char text[512] = {};
    GetPrivateProfileStringA(g_textSection, key, fallback, text, sizeof text, g_textFile);
    if (text[0])
        SetWindowTextA(control, text);
    // clean still holds the old text here, so the result then describes that one.
    if (mode == 0 || !text[0])
        return clean[0] != 0;

    StripMnemonics(text, clean, sizeof clean);
    const int width = TextWidth(control, clean) * percent / 100;
    if (button) {
        if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE) {
            margin = 40;
        } else if (kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON) {
            margin = 20;
        } else {
            HDC dc = GetDC(control);
            const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
            if (dc)
                ReleaseDC(control, dc);
            margin = std::clamp(margin, 8, 40) * dpi / 96;
            // Keeps the button from shrinking: 20 pixels of new text in the 75 pixel button raise
            // the margin to 55. With 60 pixels (61 with reserve) the margin of 34 stays and the
            // button grows to 95.
            margin = std::max(margin, oldWidth - width);
            // Check boxes, radio buttons and other classes do not get here and ignore the bit; the
            // 12 pixels are not scaled by DPI.
            if (extra)
                margin += 12;
        }
    }
    margin = std::max(margin, 0);
    const int newWidth = width + margin;
    const RECT r = ScreenRectToClient(dialog, window);
    const int height = r.bottom - r.top;
    // A control at 100..175 growing to 95 pixels keeps x = 100 in mode 1, gets 175 - 95 = 80 in
    // mode 3 and 100 + 37 - 47 = 90 when centred. Mode values other than 1 and 3 centre.
    int x = r.left;
    UINT flags = SWP_NOZORDER;
    if (mode == 1)
        flags |= SWP_NOMOVE;
    else if (mode == 3)
        x = r.right - newWidth;
    else
        x = r.left + (r.right - r.left) / 2 - newWidth / 2;
    SetWindowPos(control, nullptr, x, r.top, newWidth, height, flags);
    return clean[0] != 0;
}

int AverageCharWidth(HDC dc, SIZE *alphabetExtent)
{
    SIZE size{};
    GetTextExtentPoint32A(dc, kAlphabet, static_cast<int>(sizeof kAlphabet - 1), &size);
    if (alphabetExtent)
        *alphabetExtent = size;
    // A rounded 64th of the extent: 455 pixels give 14, then 15 / 2 = 7.
    return (size.cx / 32 + 1) / 2;
}

namespace
{

// The ratio newH / oldH turns an old horizontal pixel position into the new one, and newV / oldV
// does so vertically. RelayoutChild only reads these fields, except positions, which it replaces
// after each queued move.
struct LayoutParams {
    int64_t oldH, oldV, newH, newV;
    int minTextHeight;
    bool rightToLeft;
    HFONT font;
    HWND dialog;
    bool keepChildFonts;
    HDWP positions;
};

// Multiplies before dividing, in 64 bits, to keep the fraction; from must not be zero. With to
// 1600 and from 1200 an edge at 90 becomes 1440008 / 1200 / 10 = 120. Scaling edges instead of
// sizes lets controls that shared an edge still share it.
LONG ScaleEdge(int64_t value, int64_t to, int64_t from)
{
    return static_cast<LONG>((to * 10 * value + 8) / from / 10);
}

void RelayoutChild(HWND child, LayoutParams &p)
{
    RECT screen{};
    GetWindowRect(child, &screen);
    RECT r = ScreenRectToClient(p.dialog, screen);
    const LONG style = GetWindowLongA(child, GWL_STYLE);
    const int oldWidth = r.right - r.left, oldHeight = r.bottom - r.top;
    if (ClassIs(child, "combobox")) {
        const LONG kind = style & 3;
        if (kind == CBS_SIMPLE || kind == CBS_DROPDOWN || kind == CBS_DROPDOWNLIST) {
            RECT dropped = screen;
            // The window rectangle of a closed combo box leaves out its list, while the height set
            // later includes it, so the bottom comes from the dropped rectangle.
            if (SendMessageA(child, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped)))
                r.bottom = ScreenRectToClient(p.dialog, dropped).bottom;
        }
    }
    RECT n{ScaleEdge(r.left, p.newH, p.oldH), ScaleEdge(r.top, p.newV, p.oldV), ScaleEdge(r.right, p.newH, p.oldH),
           ScaleEdge(r.bottom, p.newV, p.oldV)};
    const bool isStatic = ClassIs(child, "Static");
    const LONG staticKind = style & SS_TYPEMASK;
    if (isStatic && (staticKind == SS_LEFT || staticKind == SS_CENTER || staticKind == SS_RIGHT ||
                     staticKind == SS_LEFTNOWORDWRAP)) {
        // Keeps a text at least one line of the new font high, even where the vertical scale
        // shrinks.
        n.bottom = std::max<LONG>(n.bottom, n.top + p.minTextHeight);
    } else if (isStatic && staticKind == SS_ICON) {
        n.right = n.left + oldWidth;
        n.bottom = n.top + oldHeight;
    } else if (ClassIs(child, QX_BITMAP_CONTROL_CLASS)) {
        n.bottom = n.top + oldHeight;
    } else if (ClassIs(child, "QxUtlRndBtn")) {
        n.right = n.left + oldWidth;
    }
    if (!p.keepChildFonts)
        SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(p.font), FALSE);
    // DeferWindowPos may return another handle, which must replace the old one. Null after a
    // failure stops further queuing and makes the caller skip the final call, while fonts and
    // styles are still changed.
    if (p.positions)
        p.positions =
            DeferWindowPos(p.positions, child, nullptr, n.left, n.top, n.right - n.left, n.bottom - n.top, SWP_NOZORDER);
    LONG ex = GetWindowLongA(child, GWL_EXSTYLE);
    // A child that is mirrored already must not have its alignment turned round again.
    if (!p.rightToLeft || (ex & WS_EX_LAYOUTRTL))
        return;
    ex = (ex & ~WS_EX_NOINHERITLAYOUT) | WS_EX_RTLREADING;
    // These classes take the mirrored layout itself; others get right alignment, except the
    // picture control, which gets neither.
    static const char *const kMirrored[] = {"Listbox", "Combobox", "msctls_statusbar32", "msctls_trackbar32",
                                            "QxUtlTrn", "Button", "QxUtlRndBtn"};
    bool mirrored = false;
    for (const char *name : kMirrored)
        mirrored = mirrored || ClassIs(child, name);
    if (mirrored)
        ex |= WS_EX_LAYOUTRTL;
    else if (!ClassIs(child, QX_BITMAP_CONTROL_CLASS))
        ex |= WS_EX_RIGHT;
    SetWindowLongA(child, GWL_EXSTYLE, ex);
    // Left and right alignment change places; the other static kinds keep their style.
    if (isStatic && staticKind == SS_LEFT)
        SetWindowLongA(child, GWL_STYLE, (style & ~SS_TYPEMASK) | SS_RIGHT);
    else if (isStatic && staticKind == SS_RIGHT)
        SetWindowLongA(child, GWL_STYLE, (style & ~SS_TYPEMASK) | SS_LEFT);
}

// The font's cell height and the extent of the measuring alphabet in it.
int FontMeasures(HDC dc, HFONT font, SIZE *extent)
{
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    AverageCharWidth(dc, extent);
    SelectObject(dc, old);
    return tm.tmHeight;
}

// Hundredths of a pixel to add to the average character width, chosen by the text height h. For h
// = 16 the result is 190 with a low byte of 1 and 5 otherwise, so a width of 7 counts as 890 or
// 705.
int WidthAdjustment(uint32_t mode, int h)
{
    if (mode & 0x80000000u)
        return 0;
    if ((mode & 0xFF) == 1) {
        if (h >= 20)
            return 15;
        if (h == 19)
            return 60;
        if (h == 17 || h == 18)
            return 140;
        if (h == 16)
            return 190;
        if (h == 15)
            return 70;
        return 0;
    }
    if (h >= 17)
        return 200;
    return h == 15 || h == 16 ? 5 : 0;
}

} // namespace

// Neither resizes the dialog nor frees a font: the client area must already have its new size, and
// both fonts stay the caller's. The early returns come before any window is changed.
HFONT RelayoutDialogFont(HWND dialog, HFONT font, uint32_t mode, int templateWidth, int templateHeight,
                         int rightToLeft)
{
    HFONT oldFont = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
    if (!oldFont)
        oldFont = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    HDC dc = GetDC(dialog);
    if (!dc || !font)
        return oldFont;
    SIZE oldExtent{}, newExtent{};
    const int oldHeight = FontMeasures(dc, oldFont, &oldExtent);
    const int newHeight = FontMeasures(dc, font, &newExtent);
    ReleaseDC(dialog, dc);
    const int adjustment = WidthAdjustment(mode, newExtent.cy);
    const int64_t oldUnit = int64_t((oldExtent.cx / 32 + 1) / 2) * 100 + adjustment;
    const int64_t newUnit = int64_t((newExtent.cx / 32 + 1) / 2) * 100 + adjustment;
    // Every ratio below divides by these: a font without height or width
    // leaves the dialog as it is.
    if (oldHeight <= 0 || newHeight <= 0 || oldUnit <= 0 || newUnit <= 0 || templateWidth <= 0 ||
        templateHeight <= 0)
        return oldFont;
    RECT client{};
    GetClientRect(dialog, &client);
    // The client size in dialog units, four to a character's width and eight to its height: 400
    // pixels at a newUnit of 800 give 200. With oldUnit 600 and a template 200 wide, oldH is then
    // 1200 and newH 1600.
    const int64_t clientUnitsX = int64_t(client.right - client.left) * 400 / newUnit;
    const int64_t clientUnitsY = int64_t(client.bottom - client.top) * 8 / newHeight;
    LayoutParams p{};
    p.oldH = oldUnit * templateWidth / 100;
    p.oldV = int64_t(oldHeight) * templateHeight;
    p.newH = newUnit * clientUnitsX / 100;
    p.newV = int64_t(newHeight) * clientUnitsY;
    // The division by 100 can bring oldH to zero although oldUnit is positive, and ScaleEdge
    // divides by it.
    if (p.oldH <= 0 || p.oldV <= 0)
        return oldFont;
    p.minTextHeight = newHeight;
    p.rightToLeft = rightToLeft != 0;
    p.font = font;
    p.dialog = dialog;
    uint32_t edition = 0;
    const uint32_t os = GetOsVersionFlags(&edition);
    p.keepChildFonts = (os & QX_OS_XP_GROUP) && (edition & QX_EDITION_EMBEDDED);
    p.positions = BeginDeferWindowPos(16);
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        RelayoutChild(child, p);
    if (p.positions)
        EndDeferWindowPos(p.positions);
    SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // Comes after the children, so their rectangles are read and moved before this call mirrors
    // the dialog's coordinates.
    if (p.rightToLeft)
        SetWindowLongA(dialog, GWL_EXSTYLE, GetWindowLongA(dialog, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
    // The font messages asked for no redraw, so the repaint is requested once here.
    InvalidateRect(dialog, nullptr, TRUE);
    return oldFont;
}
