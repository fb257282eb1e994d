#pragma once
// Owner-drawn buttons: an existing "Button" child window taken over by
// SkinChildButton, which keeps the button's text, check and mouse state in a
// record on the window (property "QxButtn"), draws it into an off-screen
// surface (image strips or drawn faces) and sends the standard button
// notifications to its parent.
#include <cstdint>

#include "windows.h"
#include "wingdi.h"
#include "winuser.h"

// Appearance / presence bits of SkinButtonSettings::values and ::mask.
enum : uint32_t {
    QX_SKB_BEVEL = 0x1,
    QX_SKB_CORNER = 0x2,
    QX_SKB_STEPS = 0x4,
    QX_SKB_GROUP_CAP = 0x8,
    QX_SKB_NO_CLASSIC_CUES = 0x10,
    QX_SKB_GRADIENT_BOX = 0x100, // also: highlight and shadow colours
    QX_SKB_CHECKED_COLOURS = 0x200,
    QX_SKB_TEXT_COLOUR = 0x400,
    QX_SKB_HOT_TEXT_COLOUR = 0x800,
    QX_SKB_FACE_COLOUR = 0x1000,
    QX_SKB_GLYPH_COLOUR = 0x2000,
    QX_SKB_HOT_FACE_COLOUR = 0x4000,
    QX_SKB_ANIMATION = 0x8000,
    QX_SKB_VARIANT = 0x10000,
    QX_SKB_HOT_TRACKING = 0x20000,
    QX_SKB_RADIO_DIAGONAL = 0x40000,
    QX_SKB_RADIO_SPHERE = 0x80000,
    QX_SKB_RADIO_HORIZONTAL = 0x100000,
    QX_SKB_DROPDOWN = 0x200000,
    QX_SKB_ICON = 0x400000,
    QX_SKB_FOCUS_ON_HOVER = 0x800000,
    QX_SKB_NO_FOCUS_RECT = 0x1000000,
    QX_SKB_TRANSPARENT = 0x4000000,
    QX_SKB_CACHE_OWNER = 0x8000000,
    QX_SKB_STRIP_PATH = 0x10000000,
    QX_SKB_METRICS = 0x20000000,
    QX_SKB_MODULE = 0x40000000,
    QX_SKB_STRIP = 0x80000000,
};

// Animation options.
enum : uint32_t {
    QX_SKB_ANIM_GLOW = 0x2,
    QX_SKB_ANIM_FADE_IN = 0x10,
    QX_SKB_ANIM_PULSE = 0x20,
    QX_SKB_ANIM_FAST = 0x8000,
};

// Nine-grid margins, content insets (the margins when all four are 0), the
// strip's frame width (0: the strip height) and keep-faces.
struct SkinButtonMetrics {
    int32_t marginLeft, marginTop, marginRight, marginBottom;
    int32_t insetLeft, insetTop, insetRight, insetBottom;
    int32_t frameWidth;
    int32_t keepFaces;
};

// What a caller asks of a skinned button; a field is applied only when its
// bit is in both values and mask.
struct SkinButtonSettings {
    uint32_t values;
    uint32_t mask;
    uint32_t variant;          // low 16 bits box or face style, high 16 bits mark style
    uint32_t animationOptions; // QX_SKB_ANIM_*
    uint32_t hotTracking;
    uint32_t focusOnHover;          // applied only when non-zero
    uint32_t noFocusRect;
    uint32_t backgroundFromGrandparent; // always applied
    uint32_t transparent;
    uint32_t autoRepeat; // always applied
    int32_t bevelWidth;
    int32_t cornerPercentage;
    int32_t groupCornerCap;
    COLORREF highlight, shadow;
    COLORREF checkedHighlight, checkedShadow;
    COLORREF text;
    COLORREF hotText;
    COLORREF glyph;
    COLORREF face;
    COLORREF hotFace;
    uint32_t gradientSteps;
    char stripPath[260];
    uintptr_t strip;      // a resource id with QX_SKB_MODULE, else a GpImage* to copy
    uint32_t timerPeriod; // 0: 85 ms, or 40 ms with QX_SKB_ANIM_FAST; at least 10
    uint32_t icon;        // resource id
    HINSTANCE module;
    SkinButtonMetrics metrics;
    HWND cacheOwner;
};

// 1 when the window is a skinned button afterwards (a second call on the
// same window only applies the settings).
int SkinChildButton(HWND window, const SkinButtonSettings *settings);
// 0 when the window has no record or the settings are absent, else 1.
int SkinButtonApplySettings(HWND window, const SkinButtonSettings *settings);
LRESULT CALLBACK SkinButtonWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
VOID CALLBACK SkinButtonFadeTimer(HWND window, UINT message, UINT_PTR id, DWORD time);

// The button's private timers (the animation timer's id is the window handle).
constexpr UINT_PTR QX_SKB_REPEAT_TIMER = 1, QX_SKB_BACKGROUND_TIMER = 2;

// What a test may read of a skinned button.
struct SkinButtonView {
    uint32_t stateFlags;
    uint32_t mouseState;
    int32_t checkState;
    uint32_t appearance;
    uint32_t animationsRunning;
    uint32_t animationOptions;
    int32_t fadeAlpha;
    int32_t fadeStep;
    bool fadeInward;
    uint32_t hotTracking;
    uint32_t drawGreyed;
    int32_t textLineHeight;
    int32_t glyphSize;
    int lastFrame;   // strip frame of the last face drawn (-1 none)
    int lastOverlay; // overlay frame of the last face drawn (-1 none)
    bool hasStrip;
    char text[256];
};
bool GetSkinButtonView(HWND window, SkinButtonView *view);
