#pragma once
// The page's skin: its background picture shared on the host window, the
// monitor picture with its tiled sample, the sliders' records, the push
// buttons and tooltips (behind seams the toolkit's skinned buttons and
// tooltip window take over), and the 8-bpp palette.
#include "windows.h"

void InstallPageSlider(HWND page, int id);
void SetupMonitorControl(HWND page);
// The seam of the page's push buttons: plain buttons of the desktop until
// the toolkit's skinned buttons take them (SkinChildButton with the
// settings of each button's colours).
void SkinPageButtons(HWND page);
// The seam of the page's tooltips (the toolkit's tooltip window).
void CreatePageTooltips(HWND page);
void BuildPagePalette(HWND page);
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
