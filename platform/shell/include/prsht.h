#pragma once
// Property-sheet pages of the simulated machine: the page description,
// CreatePropertySheetPageA and DestroyPropertySheetPage (a page with
// PSP_USEREFPARENT counts its parent's counter up while it lives), the
// notifications a sheet sends its pages and the messages pages send back.
// The sheet itself is the test's (sim/shell_ext_sim.h).
#include "shlobj.h"

#define PSP_DEFAULT 0x0
#define PSP_DLGINDIRECT 0x1
#define PSP_USEHICON 0x2
#define PSP_USEICONID 0x4
#define PSP_USETITLE 0x8
#define PSP_USEREFPARENT 0x40
#define PSP_USECALLBACK 0x80

struct _PROPSHEETPAGEA;
typedef UINT(CALLBACK *LPFNPSPCALLBACKA)(HWND window, UINT message, _PROPSHEETPAGEA *page);
typedef struct _PROPSHEETPAGEA {
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;
    LPCSTR pszTemplate;
    union {
        HICON hIcon;
        LPCSTR pszIcon;
    };
    LPCSTR pszTitle;
    DLGPROC pfnDlgProc;
    LPARAM lParam;
    LPFNPSPCALLBACKA pfnCallback;
    UINT *pcRefParent;
    LPCSTR pszHeaderTitle;
    LPCSTR pszHeaderSubTitle;
    HANDLE hActCtx;
    HANDLE hbmHeader;
} PROPSHEETPAGEA, *LPPROPSHEETPAGEA;
typedef const PROPSHEETPAGEA *LPCPROPSHEETPAGEA;
#if defined(__i386__)
static_assert(sizeof(PROPSHEETPAGEA) == 56, "PROPSHEETPAGEA layout");
#endif
// The smallest description the stand-in takes (through pfnCallback).
#define PROPSHEETPAGEA_V1_SIZE 40

#define PSN_FIRST (0U - 200U)
#define PSN_SETACTIVE (PSN_FIRST - 0)
#define PSN_KILLACTIVE (PSN_FIRST - 1)
#define PSN_APPLY (PSN_FIRST - 2)
#define PSN_RESET (PSN_FIRST - 3)
#define PSN_QUERYCANCEL (PSN_FIRST - 9)
typedef struct _PSHNOTIFY {
    NMHDR hdr;
    LPARAM lParam;
} PSHNOTIFY;
#define PSNRET_NOERROR 0
#define PSNRET_INVALID 1

#define PSM_SETCURSEL (WM_USER + 101)
#define PSM_CHANGED (WM_USER + 104)
#define PSM_UNCHANGED (WM_USER + 109)
#define PSM_SETWIZBUTTONS (WM_USER + 112)

extern "C" {
// A page of a description of at least PROPSHEETPAGEA_V1_SIZE bytes (null
// otherwise); the description is copied.
SHELLAPI HPROPSHEETPAGE WINAPI CreatePropertySheetPageA(LPCPROPSHEETPAGEA page);
// A page no sheet took: its parent's counter goes down again. FALSE for a
// handle that is no live page.
SHELLAPI BOOL WINAPI DestroyPropertySheetPage(HPROPSHEETPAGE page);
}
