#pragma once
// The record of a skinned button and the face routines that draw it; shared
// by the button's window procedure and its faces.
#include <cstdint>

#include "drawing.h"
#include "gdiplus_flat.h"
#include "skin_button.h"

// State flags.
constexpr uint32_t QX_SKS_FOCUS_RECT = 0x2, QX_SKS_DEFAULT_FRAME = 0x4, QX_SKS_TRANSPARENT = 0x8,
                   QX_SKS_ACCELERATORS = 0x10, QX_SKS_FOCUS_CUES = 0x20, QX_SKS_NEVER_FOCUS = 0x80,
                   QX_SKS_FADE_INWARD = 0x100, QX_SKS_ANIMATION_TIMER = 0x200, QX_SKS_GRANDPARENT = 0x1000,
                   QX_SKS_REPEAT = 0x2000, QX_SKS_REPEATING = 0x4000, QX_SKS_BACKGROUND_DRAWN = 0x10000000;

// Mouse-state bits (pressed and inside as the drawing helpers name them).
constexpr uint32_t QX_BTM_TRACKING = 0x1, QX_BTM_PRESSED = QX_MOUSE_PRESSED, QX_BTM_INSIDE = QX_MOUSE_INSIDE,
                   QX_BTM_SPACE = 0x8, QX_BTM_MOUSE_PRESS = 0x40, QX_BTM_HOVER = 0x100;

// Small rectangle and window helpers.
inline bool PointInRect(const RECT &r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
inline void GrowRect(RECT *r, int dx, int dy)
{
    r->left -= dx;
    r->top -= dy;
    r->right += dx;
    r->bottom += dy;
}
inline void MoveRect(RECT *r, int dx, int dy)
{
    r->left += dx;
    r->top += dy;
    r->right += dx;
    r->bottom += dy;
}

struct SkinButtonRecord {
    uint32_t stateFlags;
    uint32_t colourDepth;
    GpBitmap *faces[3]; // normal, hot, pressed
    uint16_t defaultFlag;
    HFONT font;
    WNDPROC previous;
    int32_t kind;
    uint32_t style;
    int32_t bevelWidth;
    int32_t cornerPercentage;
    int32_t groupCornerCap;
    int32_t groupCaptionHeight;
    uint32_t enabled;
    uint32_t focused;
    uint32_t focusOnHover;
    uint32_t drawGreyed;
    uint32_t hotTracking;
    uint32_t rightToLeft;
    uint32_t mouseState;
    int32_t checkState;
    uint32_t appearance;
    uint32_t variant;
    uint32_t animationOptions;
    uint32_t animationsRunning;
    int32_t resolution;
    int32_t fadeStep;
    int32_t fadeAlpha;
    int32_t textLineHeight;
    int32_t glyphSize;
    GpImage *strip;
    ButtonColourSet colours;
    GpImage *icon;
    HBITMAP *parentBackground;
    HBITMAP snapshot;
    uint32_t classicCues;
    uint32_t fontSmoothing;
    char text[256];
    HWND parent;
    HWND cacheOwner;
    RECT captionRect;
    RECT paintRect;
    int32_t captionIndent;
    HINSTANCE module;
    uint32_t timerPeriod;
    uint32_t stripId;
    uint32_t iconId;
    char stripPath[260];
    SkinButtonMetrics metrics;
    // Beside the fields above: what this button registered on its cache
    // owner, what a test reads of the last face, the module whose
    // resources the icon came from.
    bool registeredKey;
    int lastFrame;
    int lastOverlay;
};

SkinButtonRecord *FindSkinButtonRecord(HWND window);

// Kinds.
inline bool IsPushKind(int kind) { return kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON; }
inline bool IsCheckKind(int kind)
{
    return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE;
}
inline bool IsRadioKind(int kind) { return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON; }

// The strip's frame count as the faces use it (0: no usable strip).
int SkinStripFrames(const SkinButtonRecord &record, bool squareFrames);

// Frame selection, kept apart from the drawing so that the tables read
// plainly: the base frame and the overlay frame (-1 none); may switch
// animation options off and set the draw-greyed word, as the faces do.
void SelectPushFrames(SkinButtonRecord &record, int frames, int *base, int *overlay);
void SelectCheckFrames(SkinButtonRecord &record, int frames, int *base, int *overlay);
void SelectRadioFrames(SkinButtonRecord &record, int frames, int *base, int *overlay);

void DrawButtonFace(GpGraphics *surface, SkinButtonRecord &record, const RECT &client);
void DrawCheckGlyph(GpGraphics *surface, SkinButtonRecord &record, const RECT &client, const RECT &text);
void DrawRadioGlyph(GpGraphics *surface, SkinButtonRecord &record, const RECT &client, const RECT &text);
void DrawGroupBox(GpGraphics *surface, SkinButtonRecord &record, const RECT &client, HDC dc);
void DrawGroupCaption(HDC dc, SkinButtonRecord &record);
void DrawButtonText(HDC dc, GpGraphics *surface, SkinButtonRecord &record, const RECT &client);
RECT LayoutCheckText(HDC dc, SkinButtonRecord &record, const RECT &client);
void DrawCheckText(HDC dc, SkinButtonRecord &record, const RECT &text);
void DrawDefaultFrame(GpGraphics *surface, SkinButtonRecord &record, const RECT &client);
void DrawButtonFocus(GpGraphics *surface, SkinButtonRecord &record, const RECT &client, const RECT *text);
RECT PushContentRect(const SkinButtonRecord &record, const RECT &client);
