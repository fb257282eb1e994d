#pragma once
// Formatted text: a small mark-up (bold, italic, underline, anti-aliasing,
// colour and size changes, line breaks) laid out and drawn run by run, and
// the static text control that paints its text that way (property
// "QxFmTxt").
#include <cstdint>

#include "windows.h"
#include "wingdi.h"
#include "winuser.h"

// DrawFormattedText's own flag: every run in the DC's text colour.
constexpr UINT QX_DT_IGNORE_COLOURS = 0x80000000;

struct FormattedTextStyle {
    uint32_t flags; // bit 0 the colour is valid, bit 1 the font fields are
    COLORREF colour;
    char fontName[32];
    int32_t charWidth;
    int32_t charHeight;
};

constexpr int QX_FMT_CACHE_LINES = 20;

struct FormattedTextState {
    uint32_t enabled;
    uint32_t styleFlags;
    HFONT font;
    WNDPROC previous;
    RECT extent;
    RECT lineRects[QX_FMT_CACHE_LINES];
    uint32_t windowStyle;
    int32_t lineOffsets[QX_FMT_CACHE_LINES];
    int32_t lineLengths[QX_FMT_CACHE_LINES];
    char text[2048];
    COLORREF colour;
    HFONT createdFont;
    HWND parent;
};

int DrawFormattedText(HDC dc, const char *text, int length, RECT *rect, UINT flags, FormattedTextState *state);
bool LookupColourName(const char *name, COLORREF *colour);
int AttachFormattedText(HWND window, const FormattedTextStyle *style);
int ApplyFormattedTextStyle(HWND window, const FormattedTextStyle *style);
LRESULT CALLBACK FormattedTextWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
