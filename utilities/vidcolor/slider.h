#pragma once
// The slider: takes a system trackbar over (window property "QxTrkbr"),
// answers the trackbar messages itself, draws a skinned thumb and channel
// over its parent's background, shows the value in a tracking tooltip, and
// sends the parent the system trackbar's scroll notifications.
#include <cstdint>

#include "windows.h"

struct SliderOptions {
    uint32_t flags; // 0x100 value tooltip, 0x200 decimal value text
    int32_t tooltipSide;
    COLORREF tooltipBackground, tooltipText;
    int32_t divisor, decimals;
};
static_assert(sizeof(SliderOptions) == 24);

struct SliderColours {
    uint32_t size; // 24
    COLORREF fill, remainder, face;
    int32_t steps, channelMode;
};
static_assert(sizeof(SliderColours) == 24);

struct SliderImage {
    uint32_t size; // 312
    char path[260];
    uint32_t unused;
    uint32_t resourceId;
    HINSTANCE module;
    int32_t frameWidth, frameHeight, frameCount;
    int32_t channelHeight, leftCap, middle, extra, rightCap, channelMode;
};
static_assert(sizeof(SliderImage) == 312);

enum : UINT {
    QXTB_SETCOLOURS = 0x428,
    QXTB_TAKECOLOURS = 0x429,
    QXTB_SETTHICKNESS = 0x42A,
    QXTB_SETSTYLE = 0x42B,
    QXTB_SHOWTHUMB = 0x42C,
    QXTB_SETIMAGE = 0x42D,
    QXTB_SETPAINTFLAGS = 0x432,
};
constexpr uint32_t QX_SLIDER_TOOLTIP = 0x100, QX_SLIDER_DECIMALS = 0x200;
constexpr UINT_PTR QX_SLIDER_PAGING_MS = 400;

int InstallSlider(HWND window, const SliderOptions *options);
int ApplySliderOptions(const SliderOptions *options, HWND window);
void SetDownIsLeft(HWND dialog, int item);

// What a test may read of a slider.
struct SliderView {
    RECT thumb, channel;
    uint32_t state;
    int thumbStyle, channelStyle, channelMode;
    HWND tooltip;
    bool paging;
    int tickCount;
};
bool GetSliderView(HWND window, SliderView *view);
// The value text the tooltip shows for a position (80 characters at most).
void FormatSliderValue(HWND window, uint32_t position, char *out, size_t size);
