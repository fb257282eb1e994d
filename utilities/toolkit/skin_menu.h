#pragma once
// Owner-drawn menus: every item of an attached menu tree becomes an
// owner-drawn item carrying a toolkit record; the owner window forwards
// WM_MEASUREITEM and WM_DRAWITEM here. Items get an icon column, a check
// column, gradient or flat backgrounds, a selection frame, etched
// separators and a banner picture down the left of a popup.
#include <cstdint>

#include "gdiplus_flat.h"
#include "windows.h"
#include "wingdi.h"
#include "winuser.h"

// Presence bits of SkinMenuSettings.
enum : uint32_t {
    QX_SKM_STYLE = 0x1,
    QX_SKM_NORMAL_COLOURS = 0x2,
    QX_SKM_SELECTED_COLOURS = 0x4,
    QX_SKM_MARGINS = 0x40,
    QX_SKM_MODULE = 0x80,
    QX_SKM_ICONS = 0x100,
    QX_SKM_BANNER = 0x1000,
    QX_SKM_RTL = 0x2000,
    QX_SKM_ICON_HANDLES = 0x8000,
};

// Style bits.
enum : uint32_t {
    QX_SKM_SUNKEN_FRAME = 0x1,
    QX_SKM_RAISED_FRAME = 0x2,
    QX_SKM_ICON_CELL = 0x4,
    QX_SKM_VERTICAL = 0x10,
    QX_SKM_GRADIENT = 0x20,
};

// One icon table entry; the table ends with a null key. The key is a
// command id, or (with the value's high 16 bits 0x8000) an item text.
struct SkinMenuIcon {
    uintptr_t key;
    uintptr_t value;
};

struct SkinMenuSettings {
    uint32_t presence;
    uint32_t style;
    uint32_t iconsShown;
    uint32_t largeIcons;
    uint32_t rightToLeft;
    COLORREF normal1, normal2;
    COLORREF selected1, selected2;
    int32_t leftMargin;      // -1: 3
    int32_t verticalPadding; // -1: 2
    HINSTANCE module;
    const SkinMenuIcon *icons;
    uint32_t bannerId;
};

struct SkinMenuContext;

struct SkinMenuItem {
    WCHAR wideText[256];
    char text[256];
    GpBitmap *icon;
    UINT id;
    UINT type; // MENUITEMINFO's fType, 0x10 added for an item with a submenu
    uint32_t banner;
    int32_t depth; // 0 menu bar, 1 popup, 2 and more submenus
    int32_t sliceTop, sliceHeight;
    SkinMenuContext *context;
    SkinMenuItem *next;
};

struct SkinMenuContext {
    HINSTANCE module;
    HWND owner;
    HMENU menu;
    uint32_t presence;
    uint32_t style;
    uint32_t rightToLeft;
    uint32_t iconsShown;
    uint32_t largeIcons;
    COLORREF normal1, normal2, selected1, selected2;
    uint32_t bannerId;
    GpBitmap *banner;
    GpBitmap *normalBackground;
    GpBitmap *selectedBackground;
    HFONT font;
    int32_t verticalPadding;
    int32_t leftMargin;
    int32_t bannerHeight, bannerWidth;
    int32_t smallestWidth, smallestHeight;
    int32_t gradientSteps;
    SkinMenuItem *items;
    const SkinMenuIcon *icons;
};

SkinMenuContext *SkinMenuCreate(HWND owner);
int SkinMenuApplySettings(SkinMenuContext *context, const SkinMenuSettings *settings);
// 0 after skinning (-1 without a context).
int SkinMenuAttach(SkinMenuContext *context, HMENU menu, bool popup);
int SkinMenuMeasureItem(HWND owner, UINT controlId, MEASUREITEMSTRUCT *measure);
int SkinMenuDrawItem(HWND owner, UINT controlId, const DRAWITEMSTRUCT *draw);
void SkinMenuDestroy(SkinMenuContext *context);
