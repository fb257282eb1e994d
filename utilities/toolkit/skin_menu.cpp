// Owner-drawn menus: a tree skinned at its depths with the banner's slices,
// icons from the caller's table, measuring, the gradient background images
// above 8 bits per pixel, and the drawing of items. Item data is trusted
// only when it is a record on the owner's context's own list.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drawing.h"
#include "images.h"
#include "skin_menu.h"
#include "system.h"

namespace
{

// The live contexts, so that an item's data can be checked against them.
std::vector<SkinMenuContext *> &Contexts()
{
    static auto *list = new std::vector<SkinMenuContext *>;
    return *list;
}

int IconSize(const SkinMenuContext &c) { return c.largeIcons ? 32 : 16; }
int CheckColumn(int s) { return s <= 20 ? s * 13 / 16 : s * 15 / 32; }

// The record an item's data names, when it is one of this owner's.
SkinMenuItem *OwnRecord(HWND owner, ULONG_PTR data)
{
    for (SkinMenuContext *c : Contexts()) {
        if (c->owner != owner)
            continue;
        for (SkinMenuItem *it = c->items; it; it = it->next)
            if (reinterpret_cast<ULONG_PTR>(it) == data)
                return it;
    }
    return nullptr;
}

SkinMenuItem *RecordOf(SkinMenuContext *c, ULONG_PTR data)
{
    for (SkinMenuItem *it = c->items; it; it = it->next)
        if (reinterpret_cast<ULONG_PTR>(it) == data)
            return it;
    return nullptr;
}

void ReloadBanner(SkinMenuContext *c)
{
    if (c->banner)
        GdipDisposeImage(c->banner);
    c->banner = nullptr;
    c->bannerWidth = c->bannerHeight = 0;
    if (!c->bannerId || !c->module)
        return;
    c->banner = LoadGdiplusImageResource(c->module, MAKEINTRESOURCEA(c->bannerId));
    UINT w = 0, h = 0;
    if (c->banner && GetImageSize(c->banner, &w, &h)) {
        c->bannerWidth = static_cast<int32_t>(w);
        c->bannerHeight = static_cast<int32_t>(h);
    }
}

HFONT MenuFont(SkinMenuContext *c)
{
    if (!c->font) {
        NONCLIENTMETRICSA metrics{};
        metrics.cbSize = sizeof metrics;
        if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
            c->font = CreateFontIndirectA(&metrics.lfMenuFont);
    }
    return c->font;
}

GpBitmap *IconBitmap(HICON icon)
{
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info))
        return nullptr;
    GpBitmap *bitmap = nullptr;
    if (info.hbmColor)
        GdipCreateBitmapFromHBITMAP(info.hbmColor, nullptr, &bitmap);
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    return bitmap;
}

GpBitmap *LookUpIcon(SkinMenuContext *c, const SkinMenuItem &item)
{
    const int s = IconSize(*c);
    for (const SkinMenuIcon *e = c->icons; e && e->key; ++e) {
        if (c->presence & QX_SKM_ICON_HANDLES) {
            if (e->key == item.id && e->value)
                return IconBitmap(reinterpret_cast<HICON>(e->value));
            continue;
        }
        bool match;
        if ((e->value >> 16) == 0x8000)
            match = StrCompareNoCase(reinterpret_cast<const char *>(e->key), item.text) == 0;
        else
            match = e->key == item.id;
        if (!match)
            continue;
        auto icon = static_cast<HICON>(
            LoadImageA(c->module, MAKEINTRESOURCEA(e->value & 0xFFFF), IMAGE_ICON, s, s, 0));
        GpBitmap *bitmap = IconBitmap(icon);
        if (icon)
            DestroyIcon(icon);
        return bitmap;
    }
    return nullptr;
}

// Width and height of an item as measured.
SIZE Measure(SkinMenuContext *c, const SkinMenuItem &item)
{
    const int s = IconSize(*c), check = CheckColumn(s);
    HDC dc = GetDC(c->owner);
    RECT r{0, 0, 0, 0};
    if (dc) {
        HGDIOBJ old = MenuFont(c) ? SelectObject(dc, c->font) : nullptr;
        DrawTextA(dc, item.text[0] ? item.text : " ", -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS);
        if (old)
            SelectObject(dc, old);
        ReleaseDC(c->owner, dc);
    }
    const int textW = r.right - r.left, textH = r.bottom - r.top;
    const int base = check + textW + ((item.type & 0x10) ? 16 : 0);
    const int iconColumn = c->iconsShown ? s : 0;
    const int bannerColumn = item.banner && !c->rightToLeft ? c->bannerWidth + 2 : 0;
    SIZE out;
    if (item.depth > 0) {
        out.cx = c->leftMargin + bannerColumn + iconColumn + base + 6 + 8;
        out.cy = std::max(s, textH) + 2 * c->verticalPadding;
    } else {
        out.cx = base + 8;
        out.cy = textH + 6;
    }
    if (item.type & MFT_SEPARATOR) {
        out.cx = 0;
        out.cy /= 2;
    } else {
        if (out.cx > 0 && out.cx < c->smallestWidth)
            c->smallestWidth = out.cx;
        if (out.cy > 0 && out.cy < c->smallestHeight)
            c->smallestHeight = out.cy;
    }
    return out;
}

int Skin(SkinMenuContext *c, HMENU menu, int depth, int guard)
{
    const int count = GetMenuItemCount(menu);
    if (count < 0 || guard > 16)
        return count < 0 ? 1 : 0;
    int offset = c->bannerHeight;
    for (int i = count - 1; i >= 0; --i) {
        char text[257] = {};
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_TYPE | MIIM_DATA;
        info.dwTypeData = text;
        info.cch = 256;
        if (!GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info))
            continue;
        SkinMenuItem *item = nullptr;
        if (info.fType & MFT_OWNERDRAW) {
            // Ours from an earlier attach; a foreign owner-drawn item stays as it is.
            item = RecordOf(c, info.dwItemData);
            if (!item)
                continue;
        } else {
            item = static_cast<SkinMenuItem *>(std::calloc(1, sizeof(SkinMenuItem)));
            if (!item)
                return 0;
            CopyStringN(item->text, sizeof item->text, text);
            AnsiToWide(item->wideText, item->text, 256);
            item->depth = depth;
            item->type = info.fType | (info.hSubMenu ? 0x10u : 0u);
            item->id = info.wID;
            item->context = c;
            if (depth > 0)
                item->icon = LookUpIcon(c, *item);
            MENUITEMINFOA set{};
            set.cbSize = sizeof set;
            set.fMask = MIIM_TYPE | MIIM_DATA;
            set.fType = info.fType | MFT_OWNERDRAW;
            set.dwItemData = reinterpret_cast<ULONG_PTR>(item);
            item->next = c->items;
            c->items = item;
            SetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &set);
        }
        if (info.hSubMenu && !Skin(c, info.hSubMenu, depth == 0 ? 2 : depth + 1, guard + 1))
            return 0;
        if (depth == 1) {
            item->banner = (c->presence & QX_SKM_BANNER) ? 1 : 0;
            const int h = static_cast<int>(Measure(c, *item).cy);
            item->sliceTop = std::max(offset - h, 0);
            item->sliceHeight = h;
            offset -= h;
        } else {
            item->banner = 0;
        }
    }
    return 1;
}

GpBitmap *GradientImage(COLORREF a, COLORREF b, bool vertical, int steps)
{
    constexpr int kW = 260, kH = 48;
    GpBitmap *bitmap = nullptr;
    GpGraphics *g = nullptr;
    if (GdipCreateBitmapFromScan0(kW, kH, 0, PixelFormat32bppARGB, nullptr, &bitmap) != Ok)
        return nullptr;
    if (GdipGetImageGraphicsContext(bitmap, &g) != Ok) {
        GdipDisposeImage(bitmap);
        return nullptr;
    }
    const int start = vertical ? 0 : kW / 8;
    const int length = vertical ? kH : kW - start;
    if (!vertical) {
        GpSolidFill *brush = CreateBrushFromColour(a, 255);
        FillRectangle(g, brush, 0, 0, start, kH);
        DeleteGdiplusBrush(brush);
    }
    const int n = std::max(1, std::min(steps, length));
    for (int i = 0; i < n; ++i) {
        const int from = start + length * i / n, to = start + length * (i + 1) / n;
        GpSolidFill *brush = CreateBrushFromColour(RampColour(a, b, i, n), 255);
        if (vertical)
            FillRectangle(g, brush, 0, from, kW, to);
        else
            FillRectangle(g, brush, from, 0, to, kH);
        DeleteGdiplusBrush(brush);
    }
    GdipDeleteGraphics(g);
    return bitmap;
}

void MakeBackgrounds(SkinMenuContext *c, HDC dc)
{
    if (c->normalBackground || !(c->style & (QX_SKM_VERTICAL | QX_SKM_GRADIENT)) || GetDcColorBits(dc) <= 8)
        return;
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT), menu = GetSysColor(COLOR_MENU);
    const auto pick = [](COLORREF colour, COLORREF fallback) { return colour != QX_UNSET_COLOUR ? colour : fallback; };
    const bool vertical = (c->style & QX_SKM_VERTICAL) != 0;
    c->selectedBackground = GradientImage(pick(c->selected1, highlight),
                                          pick(c->selected2, BlendColours(highlight, menu, 100, 60)), vertical,
                                          c->gradientSteps);
    c->normalBackground = GradientImage(pick(c->normal1, BlendColours(highlight, menu, 50, 140)),
                                        pick(c->normal2, menu), vertical, c->gradientSteps);
}

void FillColour(HDC dc, const RECT &r, COLORREF colour)
{
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

} // namespace

SkinMenuContext *SkinMenuCreate(HWND owner)
{
    auto *c = static_cast<SkinMenuContext *>(std::calloc(1, sizeof(SkinMenuContext)));
    if (!c)
        return nullptr;
    c->module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(owner, GWLP_HINSTANCE));
    c->owner = owner;
    c->style = 2;
    c->normal1 = c->normal2 = c->selected1 = c->selected2 = QX_UNSET_COLOUR;
    c->verticalPadding = 2;
    c->leftMargin = 3;
    c->smallestWidth = c->smallestHeight = 8000;
    c->gradientSteps = 26;
    Contexts().push_back(c);
    return c;
}

int SkinMenuApplySettings(SkinMenuContext *c, const SkinMenuSettings *s)
{
    if (!c || !s)
        return 0;
    const uint32_t p = s->presence;
    if (p & QX_SKM_STYLE)
        c->style = s->style;
    if (p & QX_SKM_ICONS) {
        c->iconsShown = s->iconsShown;
        c->largeIcons = s->largeIcons;
        c->icons = s->icons;
    }
    if (p & QX_SKM_RTL)
        c->rightToLeft = s->rightToLeft;
    if (p & QX_SKM_NORMAL_COLOURS) {
        c->normal1 = s->normal1;
        c->normal2 = s->normal2;
    }
    if (p & QX_SKM_SELECTED_COLOURS) {
        c->selected1 = s->selected1;
        c->selected2 = s->selected2;
    }
    if (p & QX_SKM_MARGINS) {
        c->leftMargin = s->leftMargin == -1 ? 3 : s->leftMargin;
        c->verticalPadding = s->verticalPadding == -1 ? 2 : s->verticalPadding;
    }
    if (p & QX_SKM_MODULE)
        c->module = s->module;
    if (p & QX_SKM_BANNER)
        c->bannerId = s->bannerId;
    c->presence = p;
    ReloadBanner(c);
    return 1;
}

int SkinMenuAttach(SkinMenuContext *c, HMENU menu, bool popup)
{
    if (!c)
        return -1;
    c->menu = menu;
    ReloadBanner(c);
    Skin(c, menu, popup ? 1 : 0, 0);
    return 0;
}

int SkinMenuMeasureItem(HWND owner, UINT controlId, MEASUREITEMSTRUCT *m)
{
    if (!m || controlId != 0 || m->CtlType != ODT_MENU || !m->itemData)
        return 0;
    SkinMenuItem *item = OwnRecord(owner, m->itemData);
    if (!item)
        return 0;
    const SIZE size = Measure(item->context, *item);
    m->itemWidth = static_cast<UINT>(size.cx);
    m->itemHeight = static_cast<UINT>(size.cy);
    return 1;
}

int SkinMenuDrawItem(HWND owner, UINT controlId, const DRAWITEMSTRUCT *d)
{
    if (!d || controlId != 0 || d->CtlType != ODT_MENU)
        return 0;
    SkinMenuItem *item = OwnRecord(owner, d->itemData);
    if (!item)
        return 0;
    SkinMenuContext *c = item->context;
    HDC dc = d->hDC;
    const int s = IconSize(*c), check = CheckColumn(s);
    const bool selected = (d->itemState & ODS_SELECTED) != 0, greyed = (d->itemState & ODS_GRAYED) != 0;
    const bool separator = (item->type & MFT_SEPARATOR) != 0;
    COLORREF back, text;
    if (!selected || separator) {
        back = GetSysColor(COLOR_MENU);
        text = GetSysColor(greyed ? COLOR_BTNHIGHLIGHT : COLOR_MENUTEXT);
    } else {
        back = GetSysColor(COLOR_HIGHLIGHT);
        text = GetSysColor(greyed ? COLOR_MENU : COLOR_HIGHLIGHTTEXT);
    }
    MakeBackgrounds(c, dc);
    RECT r = d->rcItem;
    GpGraphics *g = nullptr;
    GdipCreateFromHDC(dc, &g);
    if (item->banner && c->banner) {
        const int column = c->bannerWidth + 2;
        const int x = c->rightToLeft ? r.right + 2 : r.left;
        if (g)
            DrawImageAlpha(g, x, r.top, c->bannerWidth, item->sliceHeight, c->banner, 0, item->sliceTop,
                           c->bannerWidth, item->sliceHeight, 255);
        RECT line{c->rightToLeft ? r.right - column : r.left + c->bannerWidth, r.top,
                  c->rightToLeft ? r.right - column + 2 : r.left + column, r.bottom};
        DrawEdge(dc, &line, EDGE_ETCHED, BF_LEFT);
        if (c->rightToLeft)
            r.right -= column;
        else
            r.left += column;
    }
    GpBitmap *image = selected ? c->selectedBackground : c->normalBackground;
    if (item->depth > 0 && image && g)
        DrawImageAlpha(g, r.left, r.top, r.right - r.left, r.bottom - r.top, image, 0, 0, 260, 48, 255);
    else
        FillColour(dc, r, back);
    if (separator) {
        RECT line{r.left + 1, (r.top + r.bottom) / 2 - 1, r.right, (r.top + r.bottom) / 2 + 1};
        DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
        if (g)
            GdipDeleteGraphics(g);
        return 1;
    }
    if (c->iconsShown) {
        if ((c->style & QX_SKM_ICON_CELL) && item->icon) {
            const RECT cell{r.left, r.top, r.left + c->leftMargin + s + 3, r.bottom};
            FillColour(dc, cell, GetSysColor(COLOR_MENU));
        }
        if (item->icon && g)
            DrawImageAlpha(g, r.left + c->leftMargin, r.top + c->verticalPadding, s, s, item->icon, 0, 0, s, s,
                           greyed ? 160 : 255);
    }
    if ((d->itemState & ODS_CHECKED) && g) {
        GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
        const bool radio = (item->type & MFT_RADIOCHECK) != 0;
        const int side = std::max(1, radio ? check - 7 : check - 3);
        const int x = r.left + c->leftMargin + (s - side) / 4;
        const int y = r.top + (r.bottom - r.top - side) / 2;
        if (radio) {
            GpSolidFill *brush = CreateBrushFromColour(text, 255);
            GdipFillEllipseI(g, brush, x, y, side, side);
            DeleteGdiplusBrush(brush);
        } else {
            GpPen *pen = CreatePenFromColour(text, 1);
            for (int k = 0; k < 2; ++k)
                DrawLines2(g, pen, {x, y + side / 2 + k}, {x + side / 3, y + side - 1 + k}, {x + side, y + k});
            DeleteGdiplusPen(pen);
        }
        GdipSetSmoothingMode(g, SmoothingModeNone);
    }
    RECT textRect = r;
    UINT flags = DT_SINGLELINE | DT_EXPANDTABS | DT_VCENTER;
    if (item->depth > 0)
        textRect.left = r.left + c->leftMargin + (c->iconsShown ? s : 0) + 5 + (c->iconsShown ? 0 : check);
    else
        flags |= DT_CENTER;
    HGDIOBJ old = MenuFont(c) ? SelectObject(dc, c->font) : nullptr;
    DrawEmbossedText(dc, item->text, -1, textRect, flags, text, !(greyed && !selected));
    if (old)
        SelectObject(dc, old);
    if (selected) {
        RECT frame{};
        bool drawFrame = false;
        if (c->style & QX_SKM_ICON_CELL) {
            if (item->icon && !greyed) {
                frame = {r.left, r.top, r.left + c->leftMargin + s + 3, r.bottom};
                drawFrame = true;
            }
        } else if (c->style & (QX_SKM_SUNKEN_FRAME | QX_SKM_RAISED_FRAME)) {
            frame = r;
            drawFrame = true;
        }
        if (drawFrame)
            DrawEdge(dc, &frame, (c->style & QX_SKM_SUNKEN_FRAME) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    }
    if (g)
        GdipDeleteGraphics(g);
    return 1;
}

void SkinMenuDestroy(SkinMenuContext *c)
{
    if (!c)
        return;
    auto &list = Contexts();
    list.erase(std::remove(list.begin(), list.end(), c), list.end());
    for (SkinMenuItem *it = c->items; it;) {
        SkinMenuItem *next = it->next;
        if (it->icon)
            GdipDisposeImage(it->icon);
        std::free(it);
        it = next;
    }
    for (GpBitmap *image : {c->banner, c->normalBackground, c->selectedBackground})
        if (image)
            GdipDisposeImage(image);
    if (c->font)
        DeleteObject(c->font);
    std::free(c);
}
