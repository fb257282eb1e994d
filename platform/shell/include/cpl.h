#pragma once
// Control Panel applets: the messages the Control Panel sends an applet's
// CPlApplet and the applet record of CPL_NEWINQUIRE.
#include "windows.h"
#include "winuser.h"

#define CPL_INIT 1
#define CPL_GETCOUNT 2
#define CPL_INQUIRE 3
#define CPL_SELECT 4
#define CPL_DBLCLK 5
#define CPL_STOP 6
#define CPL_EXIT 7
#define CPL_NEWINQUIRE 8

typedef LONG(APIENTRY *APPLET_PROC)(HWND window, UINT message, LPARAM lParam1, LPARAM lParam2);

typedef struct tagNEWCPLINFOA {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHelpContext;
    LONG_PTR lData;
    HICON hIcon;
    CHAR szName[32];
    CHAR szInfo[64];
    CHAR szHelpFile[128];
} NEWCPLINFOA, *LPNEWCPLINFOA;
#if defined(__i386__)
static_assert(sizeof(NEWCPLINFOA) == 244, "NEWCPLINFOA layout");
#endif
