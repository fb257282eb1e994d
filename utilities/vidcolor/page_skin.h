#pragma once
// The page's skin: its background picture shared on the host window, the
// monitor picture with its tiled sample, the sliders' records, the skinned
// push buttons, the tooltips, and the 8-bpp palette.
#include <cstddef>

#include "windows.h"

class CQxToolTip;

void InstallPageSlider(HWND page, int id);
void SetupMonitorControl(HWND page);
// The page's push buttons become the toolkit's skinned buttons.
void SkinPageButtons(HWND page);
// The page's tooltip (the toolkit's), its texts from the plug-in's tip
// localiser; one existing before is destroyed first.
void CreatePageTooltips(HWND page);
// A tooltip of a dialog with one tool per text key: each entry names up to
// three controls (0 ends); keys without a text get no tool.
struct TipEntry {
    const char *key;
    int controls[3];
};
CQxToolTip *MakeTipWindow(HWND owner, const TipEntry *entries, size_t count);
void BuildPagePalette(HWND page);
// The page's background (its picture, else the dialog colour) under a
// control, into the control's DC.
void PaintUnderControl(HWND page, HWND control, HDC dc);
// WM_ERASEBKGND, WM_DISPLAYCHANGE, QXBM_DRAWITEM, QXM_GETBACKGROUND and the
// palette messages; FALSE for anything else.
INT_PTR PageSkinMessage(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
void ReleasePageSkin(HWND page);
void ResetPageSkin();
// What a test may read: the background picture (null until painted) and
// whether it was taken scaled from another page.
HBITMAP PageBackground(bool *scaled);

// The page's dialogs.
void ShowNoYuvNotice(HWND page);
// The save dialog with a proposed name: true and the trimmed name on OK.
bool RunSaveDialog(HWND page, char *name, size_t size);
