// The page's pictures and skinned controls: the background stretched once
// to the page and shared on the host window under "QxUtl295x220Hi" (or
// "Lo" at 8 bits per pixel), the monitor control with its sample area, the
// sample picture tiled into it, the sliders' options and records, and the
// logical palette at 8 bits per pixel.
#include "page_skin.h"

#include <cstring>

#include "commctrl.h"
#include "dialog_skin.h"
#include "drawing.h"
#include "gdiplus_flat.h"
#include "images.h"
#include "localize.h"
#include "page.h"
#include "skin_button.h"
#include "slider.h"
#include "system.h"
#include "tooltip.h"
#include "wingdi.h"

#ifndef WM_PALETTECHANGED
// Fallback values for headers that lack the palette messages; both depend on the test for
// WM_PALETTECHANGED alone.
#define WM_QUERYNEWPALETTE 0x030F
#define WM_PALETTECHANGED 0x0311
#endif

namespace
{

// The pictures built into the module from SetVideoColorModule. Each stands in when the skin names
// no file of its own; for the background and the sample, also when the named file cannot be
// loaded.
constexpr int kBackgroundResource = 188;
constexpr int kMonitorResource = 394;
constexpr int kSampleResource = 395;
constexpr int kSliderResource = 260;
constexpr int kButtonResource = 224;

// The picture passes through these states: none, loaded at its own size, then scaled to the page.
// "shared" is set only when this page published the picture itself; a copy taken from another page
// is scaled but not shared. The key fields keep what the picture was published under, so that it
// can be withdrawn later.
struct Background {
    HBITMAP picture = nullptr;
    bool scaled = false;
    bool shared = false;
    char key[64] = {};
    SharedImageKey shareKey = {};
};
Background g_background;
ILocalize *g_tips = nullptr;
bool g_hasTipStyle = false;
ToolTipStyle g_tipStyle;
CQxToolTip *g_pageTip = nullptr;

// Clearing the pointer after the delete lets this be called repeatedly, as happens when
// ReleasePageSkin is followed by ResetPageSkin.
void DestroyPageTip()
{
    delete g_pageTip;
    g_pageTip = nullptr;
}
HBITMAP g_sample = nullptr;
bool g_sampleTried = false;

// A copy of a bitmap another page shares.
HBITMAP CopyBitmap(HBITMAP source)
{
    // A handle that is not a bitmap, or has no area, gives null. Otherwise the caller owns the
    // copy and must delete it.
    BITMAP info = {};
    if (!GetObjectA(source, sizeof info, &info) || info.bmWidth <= 0 || info.bmHeight <= 0)
        return nullptr;
    HDC screen = GetDC(nullptr);
    // Made from the screen's context and not from a memory one: a new memory context holds a
    // monochrome bitmap, and a bitmap compatible with it would lose its colours.
    HBITMAP copy = CreateCompatibleBitmap(screen, info.bmWidth, info.bmHeight);
    HDC from = CreateCompatibleDC(screen), to = CreateCompatibleDC(screen);
    HGDIOBJ oldFrom = SelectObject(from, source), oldTo = SelectObject(to, copy);
    BitBlt(to, 0, 0, info.bmWidth, info.bmHeight, from, 0, 0, SRCCOPY);
    // Both bitmaps must leave their contexts before these are deleted, or the handles would stay
    // tied up.
    SelectObject(from, oldFrom);
    SelectObject(to, oldTo);
    DeleteDC(from);
    DeleteDC(to);
    ReleaseDC(nullptr, screen);
    return copy;
}

// Follows the depth in VideoAdapter, which PageSkinMessage updates on WM_DISPLAYCHANGE, so the
// answer can change while the page is open.
bool LowColour()
{
    return VideoAdapter().depth <= 8;
}

// Builds the identity of the shared picture from the host window, the file name and the resource
// number. The name and the file both depend on the colour depth, so pictures made for low and high
// colour are kept apart.
void PictureKey(char *key, size_t size, SharedImageKey *share, HWND host)
{
    const SkinParameters &skin = VideoStorage().skin;
    const bool low = LowColour();
    CopyStringN(key, size, low ? "QxUtl295x220Lo" : "QxUtl295x220Hi");
    // Clears the whole structure, so that no bytes of an earlier, longer path remain behind the
    // new one.
    std::memset(share, 0, sizeof *share);
    share->owner = host;
    CopyStringN(share->path, sizeof share->path, low ? skin.background8 : skin.background);
    share->resourceNumber = kBackgroundResource;
}

// Drops the page's picture, whether published, copied or only loaded. The next erase then finds
// none and loads again.
void WithdrawShared()
{
    if (g_background.shared) {
        // The property is removed before the bitmap is deleted, so that other pages cannot find a
        // handle that is already gone. The stored key is used because the depth, and with it the
        // name PictureKey would choose, may have changed since publishing.
        SetSharedImageProp(g_background.shareKey, nullptr, g_background.key, true);
        g_background.shared = false;
    }
    if (g_background.picture)
        DeleteObject(g_background.picture);
    g_background.picture = nullptr;
    g_background.scaled = false;
}

void LoadBackground(HWND page)
{
    HWND host = GetParent(page);
    PictureKey(g_background.key, sizeof g_background.key, &g_background.shareKey, host);
    const char *name = g_background.shareKey.path;
    if (StrCompareNoCase(name, "<none>") == 0)
        return;
    char propName[QX_SHARED_IMAGE_NAME];
    if (HANDLE shared = FindSharedImageProp(g_background.shareKey, g_background.key, propName)) {
        // A private copy, because the page that published the picture deletes it in its own time.
        // The copy already has the final size, so PaintBackground does not stretch it again. If
        // copying fails, the picture stays null and the next erase tries once more.
        g_background.picture = CopyBitmap(static_cast<HBITMAP>(shared));
        g_background.scaled = g_background.picture != nullptr;
        return;
    }
    if (name[0])
        g_background.picture = LoadImageFile(name);
    if (!g_background.picture)
        g_background.picture = LoadImageResourceDefault(VideoColorModule(), MAKEINTRESOURCEA(kBackgroundResource));
}

// Loads and stretches on first use; later calls only copy the finished bitmap. Returns 0 when
// there is no picture, which PageSkinMessage turns into the dialog's default background.
LRESULT PaintBackground(HWND page, HDC dc)
{
    if (!g_background.picture)
        LoadBackground(page);
    if (!g_background.picture)
        return 0;
    RECT client;
    GetClientRect(page, &client);
    HDC source = CreateCompatibleDC(dc);
    if (!g_background.scaled) {
        // Stretched once to the page, then shared with other pages of the host.
        BITMAP info = {};
        GetObjectA(g_background.picture, sizeof info, &info);
        // The size is the client area at this moment and is kept until WithdrawShared drops the
        // picture.
        HBITMAP scaled = CreateCompatibleBitmap(dc, client.right, client.bottom);
        HDC target = CreateCompatibleDC(dc);
        HGDIOBJ oldTarget = SelectObject(target, scaled);
        HGDIOBJ oldSource = SelectObject(source, g_background.picture);
        SetStretchBltMode(target, GetOsVersionFlags(nullptr) >= QX_OS_NT3 ? COLORONCOLOR : HALFTONE);
        StretchBlt(target, 0, 0, client.right, client.bottom, source, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
        SelectObject(source, oldSource);
        SelectObject(target, oldTarget);
        DeleteDC(target);
        // The unscaled original is no longer selected in any context here and is replaced by the
        // stretched one, so only one bitmap has to be released later.
        DeleteObject(g_background.picture);
        g_background.picture = scaled;
        g_background.scaled = true;
        // Published under the key LoadBackground worked out. The page remains the owner, and
        // "shared" records that WithdrawShared must take the property back.
        SetSharedImageProp(g_background.shareKey, g_background.picture, g_background.key, false);
        g_background.shared = true;
    }
    HGDIOBJ old = SelectObject(source, g_background.picture);
    BitBlt(dc, 0, 0, client.right, client.bottom, source, 0, 0, SRCCOPY);
    SelectObject(source, old);
    DeleteDC(source);
    return 1;
}

void DrawSample(const DRAWITEMSTRUCT *item)
{
    if (!g_sample && !g_sampleTried) {
        // Set before loading, so a failure is remembered and not repeated on each redraw; only
        // ResetPageSkin allows another attempt.
        g_sampleTried = true;
        const char *name = VideoStorage().skin.sampleImage;
        if (name[0])
            g_sample = LoadImageFile(name);
        if (!g_sample)
            g_sample = LoadImageResourceDefault(VideoColorModule(), MAKEINTRESOURCEA(kSampleResource));
    }
    if (!g_sample)
        return;
    // For this control's draw message the hDC field carries a GDI+ graphics object and not a
    // device context, hence the cast.
    auto *graphics = reinterpret_cast<GpGraphics *>(item->hDC);
    if (!graphics)
        return;
    BITMAP info = {};
    GetObjectA(g_sample, sizeof info, &info);
    const RECT &r = item->rcItem;
    const int w = r.right - r.left, h = r.bottom - r.top;
    // The same count is used across and down. Each start is multiplied before it is divided, so
    // rounding does not add up: with w = 200 and 3 tiles the columns start at 0, 66 and 133.
    const int tiles = SampleTilesPerSide(info.bmWidth, info.bmHeight, w, h);
    HDC dc = nullptr;
    if (GdipGetDC(graphics, &dc) != Ok || !dc) {
        // A graphics without a device context: the same tiles through GDI+.
        GpBitmap *picture = nullptr;
        if (GdipCreateBitmapFromHBITMAP(g_sample, nullptr, &picture) != Ok || !picture)
            return;
        for (int column = 0; column < tiles; column++)
            for (int line = 0; line < tiles; line++)
                GdipDrawImageRectRectI(graphics, picture, r.left + column * w / tiles, r.top + line * h / tiles,
                                       w / tiles, h / tiles, 0, 0, info.bmWidth, info.bmHeight, UnitPixel, nullptr,
                                       nullptr, nullptr);
        GdipDisposeImage(picture);
        return;
    }
    // From here until GdipReleaseDC the graphics object is locked by its device context and must
    // not be drawn on through GDI+.
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, g_sample);
    SetStretchBltMode(dc, COLORONCOLOR);
    for (int column = 0; column < tiles; column++)
        for (int line = 0; line < tiles; line++)
            StretchBlt(dc, r.left + column * w / tiles, r.top + line * h / tiles, w / tiles, h / tiles, source, 0, 0,
                       info.bmWidth, info.bmHeight, SRCCOPY);
    SelectObject(source, old);
    DeleteDC(source);
    GdipReleaseDC(graphics, dc);
}

} // namespace

// Replaces one trackbar by the skinned slider. A missing control or a failed installation leaves
// the page as it was, with none of the later messages sent.
void InstallPageSlider(HWND page, int id)
{
    HWND control = GetDlgItem(page, id);
    if (!control)
        return;
    const SkinParameters &skin = VideoStorage().skin;
    SetDownIsLeft(page, id);
    const SliderOptions options = {QX_SLIDER_TOOLTIP, 1, 0xFFFFFF, 0, 0, 0};
    if (!InstallSlider(control, &options))
        return;
    SendMessageA(control, QXTB_SETSTYLE, 2, 9);
    SendMessageA(control, QXTB_SETSTYLE, 1, 7);
    SliderImage image = {};
    image.size = sizeof image;
    // A picture named by the skin brings its own frame count and sizes. Its channel values are
    // used only if the first one, the mode, is not zero; otherwise those fields stay zero.
    if (skin.trackbarImage[0]) {
        CopyStringN(image.path, sizeof image.path, skin.trackbarImage);
        image.frameCount = skin.thumb[0];
        image.frameWidth = skin.thumb[1];
        image.frameHeight = skin.thumb[2];
        if (skin.channel[0]) {
            image.channelMode = skin.channel[0];
            image.leftCap = skin.channel[1];
            image.middle = skin.channel[2];
            image.rightCap = skin.channel[3];
            image.channelHeight = skin.channel[5];
        }
    } else {
        // The built-in strip has fixed measures: 5 frames of 9 by 13 pixels. They must be changed
        // together with resource 260.
        image.resourceId = kSliderResource;
        image.module = VideoColorModule();
        image.frameCount = 5;
        image.frameWidth = 9;
        image.frameHeight = 13;
    }
    SendMessageA(control, QXTB_SETIMAGE, 0, reinterpret_cast<LPARAM>(&image));
    RECT channel = {};
    SendMessageA(control, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
    // The slider is made 5 units thicker than its channel: a channel from 10 to 14 gives 9. The
    // rectangle is requested after the picture has been set and starts zeroed, so an unanswered
    // request gives 5.
    SendMessageA(control, QXTB_SETTHICKNESS, 0, channel.bottom - channel.top + 5);
    SliderColours colours = {sizeof colours, 0x404040, 0xFFFFFF, 0xFFFFFFFF, 12, 1};
    SendMessageA(control, QXTB_TAKECOLOURS, 0, reinterpret_cast<LPARAM>(&colours));
}

// Runs again after a display change, because the choice of picture depends on the colour depth.
void SetupMonitorControl(HWND page)
{
    HWND monitor = GetDlgItem(page, IDC_MONITOR);
    if (!monitor)
        return;
    const SkinParameters &skin = VideoStorage().skin;
    SendMessageA(monitor, QXBM_SETMODULE, 0, reinterpret_cast<LPARAM>(VideoColorModule()));
    // The 8-bit picture is used only at low depth and only if the skin names one; in all other
    // cases the normal name is taken, which may itself be empty.
    const char *frame = LowColour() && skin.monitorImage8[0] ? skin.monitorImage8 : skin.monitorImage;
    // The word parameter tells the two sources apart: -1 means the long parameter points to a file
    // name, any other value is a resource number and the long parameter is 0.
    SendMessageA(monitor, QXBM_SETPICTURE, frame[0] ? static_cast<WPARAM>(-1) : kMonitorResource,
                 frame[0] ? reinterpret_cast<LPARAM>(frame) : 0);
    RECT area = {skin.monitorArea[0], skin.monitorArea[1], skin.monitorArea[2], skin.monitorArea[3]};
    SendMessageA(monitor, QXBM_SETHOTSPOT, 1, reinterpret_cast<LPARAM>(&area));
}

// The block every push button starts from: the named face strip, or the
// drawn style over the plug-in's strip.
SkinButtonSettings PageButtonBlock()
{
    const SkinParameters &skin = VideoStorage().skin;
    SkinButtonSettings b;
    // Fields not assigned below are therefore zero in both variants.
    std::memset(&b, 0, sizeof b);
    if (skin.buttonImage[0]) {
        b.values = b.mask = QX_SKB_STRIP | QX_SKB_METRICS | QX_SKB_STRIP_PATH | QX_SKB_VARIANT;
        CopyStringN(b.stripPath, sizeof b.stripPath, skin.buttonImage);
        // Filled by position: the four edges come first and the ninth value is the width, which is
        // 24 in the built-in variant below.
        b.metrics = {skin.buttonLeft, skin.buttonTop, skin.buttonRight, skin.buttonBottom, 0, 0, 0, 0,
                     skin.buttonWidth, 0};
        return b;
    }
    b.values = b.mask = 0xE0038505;
    b.variant = 2;
    b.animationOptions = QX_SKB_ANIM_FADE_IN;
    b.hotTracking = 1;
    b.bevelWidth = 2;
    b.highlight = 0xFFF8E8;
    b.shadow = 0x908070;
    b.text = 0xFFFFFF;
    b.gradientSteps = 12;
    b.module = VideoColorModule();
    b.strip = kButtonResource;
    b.metrics = {5, 4, 5, 4, 4, 3, 4, 3, 24, 0};
    return b;
}

// Copies the part of the page's picture that lies behind the control into the control's context.
// For a control at (40, 60) on the page, the pixel at (40, 60) of the background lands at (0, 0).
void PaintUnderControl(HWND page, HWND control, HDC dc)
{
    // A transparent text leaves what was drawn before it: the page's
    // background under the control goes first.
    if (!control || !dc)
        return;
    RECT r;
    GetClientRect(control, &r);
    POINT at = {0, 0};
    // There is no direct step between the two windows here, so the control's origin goes through
    // screen coordinates into the page's.
    ClientToScreen(control, &at);
    ScreenToClient(page, &at);
    // Only a stretched picture matches the page pixel for pixel. Before that, or without any
    // picture, the area is filled with the system's dialog colour.
    if (g_background.picture && g_background.scaled) {
        HDC source = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(source, g_background.picture);
        BitBlt(dc, 0, 0, r.right, r.bottom, source, at.x, at.y, SRCCOPY);
        SelectObject(source, old);
        DeleteDC(source);
        return;
    }
    FillRect(dc, &r, GetSysColorBrush(COLOR_3DFACE));
}

void SkinPageButtons(HWND page)
{
    // Save as green, Delete and the default buttons blue, Advanced violet;
    // the all-defaults command keeps the block's colours.
    struct Tint {
        int id;
        COLORREF highlight, shadow;
    };
    static const Tint kTints[] = {
        {IDC_SAVE_AS, 0xE8FFE8, 0x688068}, {IDC_DELETE, 0xE8E8FF, 0x686880}, {561, 0xE8E8FF, 0x686880},
        {573, 0xE8E8FF, 0x686880},         {574, 0xE8E8FF, 0x686880},        {575, 0xE8E8FF, 0x686880},
        {576, 0xE8E8FF, 0x686880},         {580, 0xE8E8FF, 0x686880},        {581, 0xE8E8FF, 0x686880},
        {IDC_ADVANCED, 0xFFE8FF, 0x806880}, {IDC_ALL_DEFAULTS, 0xFFF8E8, 0x908070},
    };
    for (const Tint &t : kTints) {
        HWND button = GetDlgItem(page, t.id);
        if (!button)
            continue;
        // Each button starts from a fresh block, so nothing carries over from the one before. The
        // tint replaces just the bevel width, highlight and shadow; the values and mask stay as
        // PageButtonBlock chose them.
        SkinButtonSettings b = PageButtonBlock();
        b.bevelWidth = 2;
        b.highlight = t.highlight;
        b.shadow = t.shadow;
        SkinChildButton(button, &b);
    }
}

// Returns null if the tooltip cannot be attached; otherwise the caller owns the object and must
// delete it. The style set by SetVideoColorTips is used when there is one.
CQxToolTip *MakeTipWindow(HWND owner, const TipEntry *entries, size_t count)
{
    RegisterToolTipClass(VideoColorModule());
    auto *tip = new CQxToolTip;
    if (!tip->Attach(owner, g_hasTipStyle ? &g_tipStyle : nullptr)) {
        delete tip;
        return nullptr;
    }
    for (size_t i = 0; i < count; i++) {
        char text[2049] = {};
        // An entry without a text gets no tool. Without a localiser that applies to all entries,
        // and the result is a tooltip window with nothing registered.
        if (!g_tips || !g_tips->GetText(text, entries[i].key, "", sizeof text) || !text[0])
            continue;
        // The controls of one entry share its text; zeros only fill unused places and are skipped.
        for (int id : entries[i].controls)
            if (id)
                tip->AddTool(GetDlgItem(owner, id), text);
    }
    return tip;
}

// Any earlier tooltip is deleted first, so the page can be set up repeatedly. The table is built
// on each call because the profile list's key depends on whether the adapter supports gamma at
// that time.
void CreatePageTooltips(HWND page)
{
    DestroyPageTip();
    const TipEntry entries[] = {
        {"IDC_SCHEME", {IDC_PROFILE_LABEL, 0, 0}},
        {VideoAdapter().gammaSupported ? "IDC_SCHEME_LIST+GAMMA" : "IDC_SCHEME_LIST", {IDC_PROFILE_LIST, 0, 0}},
        {"IDC_SAVE_AS", {IDC_SAVE_AS, 0, 0}},
        {"IDC_DELETE", {IDC_DELETE, 0, 0}},
        {"IDC_DEFAULT", {IDC_ALL_DEFAULTS, 0, 0}},
        {"IDC_HUE_SLIDER", {566, 522, 571}},
        {"IDC_HUE_DEFAULTBTN", {575, 0, 0}},
        {"IDC_SATURATION_SLIDER", {567, 523, 572}},
        {"IDC_SATURATION_DEFAULTBTN", {576, 0, 0}},
        {"IDC_BRIGHTNESS_SLIDER", {564, 524, 569}},
        {"IDC_BRIGHTNESS_DEFAULTBTN", {573, 0, 0}},
        {"IDC_CONTRAST_SLIDER", {565, 525, 570}},
        {"IDC_CONTRAST_DEFAULTBTN", {574, 0, 0}},
        {"IDC_GAMMA_SLIDER", {562, 577, 568}},
        {"IDC_GAMMA_DEFAULTBTN", {561, 0, 0}},
        {"IDC_BLACKPT_SLIDER", {552, 554, 558}},
        {"IDC_BLACKPT_DEFAULTBTN", {580, 0, 0}},
        {"IDC_WHITEPT_SLIDER", {553, 555, 559}},
        {"IDC_WHITEPT_DEFAULTBTN", {581, 0, 0}},
        {"IDC_RESET_LABEL", {IDC_RESET_LABEL, 0, 0}},
        {"IDC_MAIN_ADVSETTINGS", {IDC_ADVANCED, 0, 0}},
    };
    g_pageTip = MakeTipWindow(page, entries, sizeof entries / sizeof entries[0]);
}

void BuildPagePalette(HWND page)
{
    VideoColorPage &p = VideoPage();
    // Built once and then kept in VideoPage; later calls do nothing while a palette exists.
    if (p.palette)
        return;
    // A 6 x 6 x 6 colour cube and a grey ramp.
    alignas(LOGPALETTE) unsigned char storage[sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY)] = {};
    // LOGPALETTE already contains one entry, so the 255 added to the storage make room for the 256
    // declared below.
    auto *palette = reinterpret_cast<LOGPALETTE *>(storage);
    palette->palVersion = 0x300;
    palette->palNumEntries = 256;
    for (int i = 0; i < 256; i++) {
        PALETTEENTRY &e = palette->palPalEntry[i];
        if (i < 216) {
            // The index is read as three base-6 digits for red, green and blue, each times 51 to
            // span 0 to 255. Entry 100 has the digits 2, 4, 4 and becomes (102, 204, 204).
            e.peRed = static_cast<BYTE>(i / 36 * 51);
            e.peGreen = static_cast<BYTE>(i / 6 % 6 * 51);
            e.peBlue = static_cast<BYTE>(i % 6 * 51);
        } else {
            // The remaining 40 entries run evenly from black to white: 216 gives 0, 217 gives 6
            // and 255 gives 255.
            e.peRed = e.peGreen = e.peBlue = static_cast<BYTE>((i - 216) * 255 / 39);
        }
    }
    p.palette = CreatePalette(palette);
    (void)page;
}

// Handles the skin's share of the page's messages. TRUE means handled; a message that needs a
// particular result puts it in DWLP_MSGRESULT, because a dialog procedure's own return value is
// not passed on for these messages.
INT_PTR PageSkinMessage(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ERASEBKGND:
        // Without a picture the dialog's own background stays.
        if (!PaintBackground(page, reinterpret_cast<HDC>(wParam)))
            return FALSE;
        SetWindowLongPtrA(page, DWLP_MSGRESULT, 1);
        return TRUE;
    case WM_DISPLAYCHANGE: {
        VideoAdapterState &a = VideoAdapter();
        // The new depth must be stored first: both the reload of the background and
        // SetupMonitorControl choose their pictures by it.
        a.depth = static_cast<uint32_t>(wParam);
        // Packs the width into the high half and the height into the low half, the reverse of how
        // the message delivers them: 1024 by 768 becomes 0x04000300.
        a.resolution = static_cast<uint32_t>(LOWORD(lParam)) << 16 | HIWORD(lParam);
        // Drops the picture made for the old mode; the erase requested by the next line loads one
        // for the new depth.
        WithdrawShared();
        InvalidateRect(page, nullptr, TRUE);
        SetupMonitorControl(page);
        return TRUE;
    }
    case QXBM_DRAWITEM:
        if (wParam != IDC_MONITOR)
            return FALSE;
        if (const auto *item = reinterpret_cast<const DRAWITEMSTRUCT *>(lParam))
            if (item->itemAction == ODA_DRAWENTIRE)
                DrawSample(item);
        return TRUE;
    case QXM_GETBACKGROUND:
        if (wParam == 0 && g_background.scaled) {
            // The result is the address of the bitmap handle, not the handle itself, so the
            // receiver has to read through it. The bitmap remains owned by the page and is deleted
            // by WithdrawShared.
            SetWindowLongPtrA(page, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(&g_background.picture));
            return TRUE;
        }
        return TRUE;
    case WM_QUERYNEWPALETTE:
    case WM_PALETTECHANGED: {
        VideoColorPage &p = VideoPage();
        // When the page itself caused the palette change it must not answer by realising again, or
        // the message would keep coming back.
        if (!p.palette || (message == WM_PALETTECHANGED && reinterpret_cast<HWND>(wParam) == page))
            return TRUE;
        HDC dc = GetDC(page);
        HPALETTE old = SelectPalette(dc, p.palette, FALSE);
        RealizePalette(dc);
        // The old palette goes back into the context before release; the mapping made by
        // RealizePalette is what the repaint relies on.
        SelectPalette(dc, old, FALSE);
        ReleaseDC(page, dc);
        InvalidateRect(page, nullptr, TRUE);
        if (message == WM_QUERYNEWPALETTE)
            UpdateWindow(page);
        return TRUE;
    }
    }
    return FALSE;
}

// Frees what belongs to one showing of the page. The sample picture, the localiser and the tooltip
// style are kept for the next one; ResetPageSkin drops those too.
void ReleasePageSkin(HWND)
{
    DestroyPageTip();
    WithdrawShared();
}

void ResetPageSkin()
{
    DestroyPageTip();
    g_tips = nullptr;
    g_hasTipStyle = false;
    WithdrawShared();
    if (g_sample)
        DeleteObject(g_sample);
    g_sample = nullptr;
    g_sampleTried = false;
    // Comes last because WithdrawShared needs the old key and handle to remove the property and
    // delete the bitmap.
    g_background = Background();
}

// Lends the handle without giving up ownership. It is null until the first erase has loaded a
// picture and again after WithdrawShared, so callers should ask each time and not keep it. The
// flag is optional.
HBITMAP PageBackground(bool *scaled)
{
    if (scaled)
        *scaled = g_background.scaled;
    return g_background.picture;
}

// The style is copied, so the caller's structure may go away afterwards, but the localiser is kept
// as a pointer and must live as long as tooltips are being built. Tooltips that already exist are
// not changed.
void SetVideoColorTips(ILocalize *tips, const ToolTipStyle *style)
{
    g_tips = tips;
    g_hasTipStyle = style != nullptr;
    g_tipStyle = style ? *style : ToolTipStyle();
}

CQxToolTip *VideoColorPageToolTip()
{
    return g_pageTip;
}
