#pragma once
// Dialog skinning: translated control texts that resize their controls, a
// whole dialog moved to another font and client size (mirrored for
// right-to-left languages), the chip-family code of a PCI device ID, and
// the "QxUtlBmp" picture control.
#include <cstdint>

#include "windows.h"
#include "wingdi.h"
#include "winuser.h"

// ---- Re-layout ----

// The profile section and file FitDlgItemText reads the translation from
// (at most 127 and 259 characters are kept).
void SetDlgItemTextSource(const char *section, const char *file);
// Mode 0 sets the text; 1 resizes keeping the left edge, 2 the centre, 3
// the right edge; bit 0x100 adds 12 pixels. Non-zero when the last text
// measured (mnemonics removed) is not empty.
int FitDlgItemText(HWND dialog, int id, const char *fallback, const char *key, int mode);
// Mode: low bits 1 for Thai; bit 31 no width adjustment. Returns the
// dialog's previous font (the stock SYSTEM_FONT when it had none); a zero
// font height or unit leaves the dialog as it is.
HFONT RelayoutDialogFont(HWND dialog, HFONT font, uint32_t mode, int templateWidth, int templateHeight,
                         int rightToLeft);
// ((extent of the measuring alphabet / 32) + 1) / 2 in the DC's font.
int AverageCharWidth(HDC dc, SIZE *alphabetExtent);

// ---- Chip family ----

// High 16 bits the chip class (10 and 11 the integrated adapter vendor's
// chips), low 16 bits the family; 0 for a device ID not in the table.
uint32_t GetChipFamilyCode(uint16_t deviceId);

// ---- Picture control ----

constexpr char QX_BITMAP_CONTROL_CLASS[] = "QxUtlBmp";

enum : UINT {
    QXBM_SETMODULE = 0x700,
    QXBM_SETPICTURE = 0x701,
    QXBM_SETHOTSPOT = 0x702,
    QXBM_SETCURSOR = 0x703,
    QXBM_SETFLIP = 0x704,
    QXBM_RELOAD = 0x707,
    QXBM_DRAWITEM = 0x708,
    QXBM_SETGLOW = 0x709,
    QXM_GETBACKGROUND = 0x780,
    QXM_GETBACKGROUNDWND = 0x781,
};

// Control styles.
enum : DWORD {
    QXBS_CENTER = 0x1,
    QXBS_RIGHT = 0x2,
    QXBS_VCENTER = 0x4,
    QXBS_BOTTOM = 0x8,
    QXBS_ASLOADED = 0x40,
    QXBS_OWNSIZE = 0x200,
    QXBS_PARENTDRAWS = 0x400,
    QXBS_ALSOPARENT = 0x800,
    QXBS_FIT = 0x1000,
    QXBS_PASSCLICKS = 0x2000,
    QXBS_OWNER = 0x4000,
    QXBS_GRANDOWNER = 0x8000,
    QXBS_STRETCH = 0x10000,
    QXBS_GLOW = 0x20000,
};

// The click the control sends its parent: WM_COMMAND with this code.
constexpr WORD QXBN_CLICKED = 0xF5;
// The glow timers.
constexpr UINT_PTR QX_GLOW_IN_TIMER = 10, QX_GLOW_OUT_TIMER = 20;

bool RegisterBitmapControlClass(HMODULE module, const char *className);
bool UnregisterBitmapControlClass(HMODULE module, const char *className);
LRESULT CALLBACK BitmapControlWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// What a test may read of a control: the picture's rectangle, its scales
// per mille, the glow progress and the loads made so far.
struct BitmapControlView {
    RECT pictureRect;
    int scaleX, scaleY;
    int glowProgress, glowTotal, glowStep;
    int loads;
    bool hasPicture;
};
bool GetBitmapControlView(HWND window, BitmapControlView *view);
