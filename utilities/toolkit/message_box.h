#pragma once
// The skinned message box: MessageBoxA's flags and results from the
// toolkit's own dialog (template 80 of the calling module), with a
// countdown that presses the default button, a check box, custom icons and
// button texts, placement rules and a callback for the caller's skinning.
#include <cstdint>

#include "windows.h"
#include "winuser.h"

using MessageBoxCallback = LRESULT(CALLBACK *)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam,
                                               void *userData);

// Option flags.
enum : uint32_t {
    QXMB_CENTER_ON_OWNER = 0x1,
    QXMB_SHOW_COUNTDOWN = 0x2,
    QXMB_COUNT_ELAPSED = 0x4,
    QXMB_BELOW_OWNER_TOP = 0x8,
    QXMB_ICON_HANDLE = 0x10,
    QXMB_ICON_RESOURCE = 0x20,
    QXMB_CHECK_BOX = 0x40,
    QXMB_BUTTON_TEXTS = 0x80,
    QXMB_CALLBACK = 0x200,
    QXMB_COUNTDOWN_STARTED = 0x1000,
};

struct MessageBoxOptions {
    uint32_t size;          // 360 for the placement rules to apply
    uint32_t reserved;
    uint32_t countdownMs;   // 0: none
    HMODULE iconModule;     // QXMB_ICON_RESOURCE
    uintptr_t icon;         // handle, resource id (below 0x1000000) or name
    const char *checkText;  // QXMB_CHECK_BOX
    uint32_t checkState;    // in: the initial state; out: the state at closing
    uint32_t options;
    MessageBoxCallback callback;
    void *userData;
    char unused[64];
    char buttonTexts[4][64]; // QXMB_BUTTON_TEXTS: per visible button from the left
};
#if defined(__i386__)
static_assert(sizeof(MessageBoxOptions) == 360, "MessageBoxOptions layout");
#endif

// Control ids of template 80.
enum : int {
    QXMB_ICON_ID = 84,
    QXMB_TEXT_ID = 85,
    QXMB_BAR_ID = 86,
    QXMB_CHECK_ID = 87,
    QXMB_FIRST_SLOT_ID = 88,
};
constexpr int QX_MESSAGE_BOX_TEMPLATE = 80;
// The message the box posts itself after painting to draw its countdown bar.
constexpr UINT QXMB_DRAWCOUNTDOWN = 0x800;

// The pressed button's result id; 2 when closed from the system menu or
// with Escape; the default button's id when the countdown ran out; -1 when
// the dialog cannot be made (and for MB_RTLREADING: only the left-to-right
// template exists).
int ShowSkinnedMessageBox(HWND owner, const char *text, const char *caption, UINT flags,
                          MessageBoxOptions *options);
// Replaces a button's text for later boxes of the process (63 characters at
// most); null, empty or an unknown id change nothing.
void SetMessageBoxButtonText(int resultId, const char *text);
// The window rectangle of the last box laid out.
RECT LastMessageBoxRect();
