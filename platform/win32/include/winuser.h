/*
 * Declares the window side of the simulated Win32 desktop: classes, windows, messages, dialogs,
 * controls, menus, timers and the stations they live on. A class ties a name to a window
 * procedure; windows created from it receive sent messages directly and posted ones through the
 * loop of GetMessageA, TranslateMessage and DispatchMessageA. Controls report back to their parent
 * through WM_COMMAND or WM_NOTIFY, and invalidated areas come back as WM_PAINT, answered between
 * BeginPaint and EndPaint. Most constants are packed into style words or message parameters, so
 * their bit positions matter as much as their values. Drawing types come from wingdi.h, which has
 * to be included first.
 */
#pragma once
// Windows, window classes, messages and timers of the simulated desktop.
// Declares only what the system uses.
#include "ntdef.h"
#include "windef.h"
#include "wingdi.h"

typedef HANDLE HINSTANCE;
struct HWND__;
typedef HWND__ *HWND;
struct HHOOK__;
typedef HHOOK__ *HHOOK;
struct HMENU__;
typedef HMENU__ *HMENU;
struct HICON__;
typedef HICON__ *HICON;
// Icons and cursors share one handle type, so the compiler does not tell them apart and icon
// functions accept cursors. ICONINFO's fIcon says which of the two a handle is.
typedef HICON HCURSOR;
struct HBRUSH__;
// Repeats the typedef of wingdi.h. C++ allows this because both name the same type; changing one
// of them alone would break the build.
typedef HBRUSH__ *HBRUSH;
typedef UINT_PTR WPARAM;
// Signed, unlike WPARAM, and pointer-sized, because many messages pass a record's address in it.
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;

typedef LRESULT(CALLBACK *WNDPROC)(HWND, UINT, WPARAM, LPARAM);
// The arguments are the window, WM_TIMER, the timer's id and the tick count. DispatchMessageA
// calls it in place of the window procedure when the WM_TIMER message carries such a callback.
typedef VOID(CALLBACK *TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    // Position of the pointer in screen coordinates when the message was posted, not in the client
    // coordinates that mouse messages carry in lParam.
    POINT pt;
} MSG, *LPMSG;

typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    // Bytes added to each window of the class, read and written by GetWindowLongA and
    // SetWindowLongA at offsets from 0. A class that uses DefDlgProcA must reserve at least
    // DLGWINDOWEXTRA here.
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    // Takes a brush handle or a COLOR_ index plus one. The one is added because COLOR_SCROLLBAR is
    // 0 and would look like no brush; COLOR_WINDOW is passed as 6.
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA;

typedef struct tagWNDCLASSEXA {
    // Set by the caller to the size of the record before registration or a query. WNDCLASSA has no
    // such member, so from style on its offsets are four bytes lower.
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXA;

typedef struct tagCREATESTRUCTA {
    // The value given as lpParam to CreateWindowExA, which is how a window procedure gets its
    // object during WM_NCCREATE or WM_CREATE. The record's address is the message's lParam.
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    // Size and position run cy, cx, y, x, the reverse of the order of the arguments to
    // CreateWindowExA. Filling the record by position instead of by name exchanges height with x.
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA, *LPCREATESTRUCTA;

typedef struct tagSTYLESTRUCT {
    DWORD styleOld;
    // A handler of WM_STYLECHANGING may alter this member to change what gets stored. In
    // WM_STYLECHANGED the change is done and the record merely reports it.
    DWORD styleNew;
} STYLESTRUCT, *LPSTYLESTRUCT;

typedef struct tagMINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    // The smallest and, below, the largest size the user can drag the window to. The record
    // arrives filled with defaults in WM_GETMINMAXINFO, so a handler changes just the limits it
    // cares about.
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
} MINMAXINFO, *LPMINMAXINFO;

typedef struct tagWINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    // SWP_ bits that say which of the members above count. In WM_WINDOWPOSCHANGING a handler may
    // edit both them and the members, for example adding SWP_NOSIZE to refuse a resize.
    UINT flags;
} WINDOWPOS, *LPWINDOWPOS;

#if defined(__i386__)
// Handles and pointers are four bytes on this platform, so the records come to 7, 7, 12 and 12
// words of four bytes. On wider platforms the sizes differ, hence the guard.
static_assert(sizeof(WINDOWPOS) == 28, "WINDOWPOS layout");
static_assert(sizeof(MSG) == 28, "MSG layout");
static_assert(sizeof(WNDCLASSEXA) == 48, "WNDCLASSEXA layout");
static_assert(sizeof(CREATESTRUCTA) == 48, "CREATESTRUCTA layout");
#endif

#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
// For 0x12345678 this gives 0x1234 and LOWORD 0x5678. Both results are unsigned: a coordinate of
// -1 comes out as 65535, so mouse positions need a cast to short.
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
// The first argument becomes the low word: MAKELONG(0x5678, 0x1234) is 0x12345678. Each argument
// is cut to 16 bits, so a larger value loses its upper part without notice.
#define MAKELONG(a, b)                                                                                       \
    ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
// The step through DWORD stops sign extension where WPARAM is wider than LONG: a high word of
// 0x8000 stays 0x80000000 instead of filling the upper half with ones.
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
// Tells a number passed in a name parameter from a real string address: 32512 >> 16 is 0, so it
// counts as a number. Null passes the test too, so check for it separately.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
// Lets the atom returned by RegisterClassA or RegisterClassExA stand where a class name is
// expected. The result holds a number and must not be read as a string.
#define MAKEINTATOM(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))

// Errors of the window manager.
#define ERROR_STACK_OVERFLOW 1001L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_TLW_WITH_WSCHILD 1406L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_WINDOW_OF_OTHER_THREAD 1408L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_INVALID_INDEX 1413L

// Window styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
// WS_POPUP, WS_CHILD or neither picks the kind of window. For a child, the hMenu argument of
// CreateWindowExA carries its control id instead of a menu.
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
// Both WS_BORDER and WS_DLGFRAME together: 0x00800000 | 0x00400000. A plain nonzero test also hits
// a window with just a border, so compare the masked style with the full value.
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
// Shares its bit with WS_MINIMIZEBOX, as WS_TABSTOP does with WS_MAXIMIZEBOX. The first reading
// applies to controls in a dialog, the second to windows with a caption.
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW                                                                                  \
    (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_NOPARENTNOTIFY 0x00000004L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TRANSPARENT 0x00000020L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTROLPARENT 0x00010000L
#define WS_EX_LAYERED 0x00080000L
#define WS_EX_RIGHT 0x00001000L
#define WS_EX_RTLREADING 0x00002000L
#define WS_EX_NOINHERITLAYOUT 0x00100000L
#define WS_EX_LAYOUTRTL 0x00400000L
// The cast makes this the lowest int, a value no ordinary coordinate uses. Given as X or nWidth it
// asks the system to choose that pair.
#define CW_USEDEFAULT ((int)0x80000000)
// Passed as the parent to create a message-only window. It is a marker rather than a window, so it
// must not be handed to calls that look one up.
#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)

// Class styles and extra bytes.
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
// The class's windows keep one DC each, so colours and selected objects survive from one GetDC to
// the next instead of starting from defaults.
#define CS_OWNDC 0x0020
#define CS_PARENTDC 0x0080
#define CS_SAVEBITS 0x0800
#define CS_GLOBALCLASS 0x4000
#define DLGWINDOWEXTRA 30

// Window and class values.
#define GWL_WNDPROC (-4)
// Negative indexes name the system's own values. Offsets from 0 address the extra bytes asked for
// in cbWndExtra, so the two ranges cannot meet.
#define GWL_HINSTANCE (-6)
#define GWL_HWNDPARENT (-8)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWL_ID (-12)
#define GWLP_WNDPROC GWL_WNDPROC
#define GWLP_HINSTANCE GWL_HINSTANCE
#define GWLP_HWNDPARENT GWL_HWNDPARENT
#define GWLP_USERDATA GWL_USERDATA
#define GWLP_ID GWL_ID
// The class indexes reuse numbers of the window indexes: -8 is also GWL_HWNDPARENT and -20 also
// GWL_EXSTYLE. Handing one family to the other's function compiles and reaches the wrong value.
#define GCL_MENUNAME (-8)
#define GCL_HBRBACKGROUND (-10)
#define GCL_HCURSOR (-12)
#define GCL_HICON (-14)
#define GCL_CBWNDEXTRA (-18)
#define GCL_CBCLSEXTRA (-20)
#define GCL_WNDPROC (-24)
#define GCL_STYLE (-26)
#define GCW_ATOM (-32)

// Messages.
#define WM_NULL 0x0000
// Follows WM_NCCREATE during creation. Returning -1 here, or FALSE from WM_NCCREATE, makes
// CreateWindowExA fail.
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
// Asked for by PostQuitMessage and not delivered to a window procedure: GetMessageA returns 0 on
// it, which ends the loop, with the exit code in wParam.
#define WM_QUIT 0x0012
#define WM_SHOWWINDOW 0x0018
#define WM_GETMINMAXINFO 0x0024
#define WM_WINDOWPOSCHANGING 0x0046
// Sent after the change is done. WM_SIZE and WM_MOVE come from the default handling of this
// message, so a procedure that does not pass it to DefWindowProcA stops receiving them.
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_STYLECHANGING 0x007C
#define WM_STYLECHANGED 0x007D
#define WM_DISPLAYCHANGE 0x007E
#define WM_QUERYNEWPALETTE 0x030F
#define WM_NCCREATE 0x0081
// Last message of a window, after WM_DESTROY and after its children are gone. State attached to
// the window is best freed here, as earlier messages may still need it.
#define WM_NCDESTROY 0x0082
#define WM_NCCALCSIZE 0x0083
#define WM_TIMER 0x0113
#define WM_PARENTNOTIFY 0x0210
// Numbers from 0x0400 to 0x7FFF belong to the window class, those from WM_APP to 0xBFFF to the
// application. Names registered with RegisterWindowMessageA get numbers from 0xC000 on, so the
// three do not clash.
#define WM_USER 0x0400
#define WM_APP 0x8000

// Showing and placing windows.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SW_SHOWNA 8
#define SW_RESTORE 9
// The SWP_NO flags switch parts of SetWindowPos off, so flags of 0 move, size and reorder at once.
// To make a changed frame style take effect alone, combine NOSIZE, NOMOVE, NOZORDER and
// FRAMECHANGED: 0x0027.
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
// This and HWND_BOTTOM are positions for hWndInsertAfter, not windows. HWND_TOP is null, so a null
// argument there moves the window to the top unless SWP_NOZORDER is set.
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define SIZE_RESTORED 0

#define USER_TIMER_MINIMUM 0x0000000A
#define USER_TIMER_MAXIMUM 0x7FFFFFFF
// Leaves the message in the queue, so the next PeekMessageA or GetMessageA finds it again. A loop
// that dispatches what it peeks needs PM_REMOVE.
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

// Images.
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x00000000
#define LR_LOADFROMFILE 0x00000010
// Matters when the requested width or height is 0: icons and cursors then take the system's size
// instead of the resource's own.
#define LR_DEFAULTSIZE 0x00000040
#define LR_CREATEDIBSECTION 0x00002000
// The system keeps the loaded image and hands the same handle out again, so the caller must not
// destroy it.
#define LR_SHARED 0x00008000
#define DI_MASK 0x0001
#define DI_IMAGE 0x0002
// Mask and image together, 1 | 2: the mask clears the shape's place and the image is then combined
// onto it, which gives transparency.
#define DI_NORMAL 0x0003
#define DI_DEFAULTSIZE 0x0008
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDI_HAND MAKEINTRESOURCEA(32513)
#define IDI_QUESTION MAKEINTRESOURCEA(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCEA(32515)
#define IDI_ASTERISK MAKEINTRESOURCEA(32516)
#define IDI_WINLOGO MAKEINTRESOURCEA(32517)
#define IDI_ERROR IDI_HAND
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_INFORMATION IDI_ASTERISK
// The same number as IDI_APPLICATION. The kind of resource asked for, through LoadCursorA or
// LoadIconA, decides which is meant, so an IDC_ value in the wrong call yields another picture.
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)
#define IDC_UPARROW MAKEINTRESOURCEA(32516)
#define IDC_SIZENWSE MAKEINTRESOURCEA(32642)
#define IDC_SIZEALL MAKEINTRESOURCEA(32646)
#define IDC_NO MAKEINTRESOURCEA(32648)
#define IDC_HAND MAKEINTRESOURCEA(32649)
#define IDC_APPSTARTING MAKEINTRESOURCEA(32650)
#define IDC_HELP MAKEINTRESOURCEA(32651)

typedef struct _ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    // When hbmColor is null the image is monochrome and this bitmap is twice the icon's height,
    // the AND mask above the XOR mask. GetIconInfo gives both bitmaps to the caller, who has to
    // delete them.
    HBITMAP hbmMask;
    HBITMAP hbmColor;
} ICONINFO, *PICONINFO;

// System metrics, colours and parameters.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXFIXEDFRAME SM_CXDLGFRAME
#define SM_CYFIXEDFRAME SM_CYDLGFRAME
#define SM_CYVTHUMB 9
#define SM_CXHTHUMB 10
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CYMENU 15
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_MOUSEPRESENT 19
#define SM_CYVSCROLL 20
#define SM_CXHSCROLL 21
#define SM_SWAPBUTTON 23
#define SM_CXMIN 28
#define SM_CYMIN 29
#define SM_CXSIZE 30
#define SM_CYSIZE 31
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_CXEDGE 45
#define SM_CYEDGE 46
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_CYSMCAPTION 51
#define SM_CXDRAG 68
#define SM_CYDRAG 69
#define SM_CXMENUCHECK 71
#define SM_CYMENUCHECK 72
// Left edge of the rectangle around the monitors. It can be negative when one stands left of the
// primary, so code must not take 0, 0 as the smallest position.
#define SM_XVIRTUALSCREEN 76
#define SM_YVIRTUALSCREEN 77
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79
#define SM_CMONITORS 80
#define SM_TABLETPC 86

// Being 0, this index is the reason class backgrounds are written as index plus one. GetSysColor
// and GetSysColorBrush take the plain index.
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_BTNSHADOW 16
#define COLOR_3DSHADOW COLOR_BTNSHADOW
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DHIGHLIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
#define COLOR_HOTLIGHT 26
#define COLOR_GRADIENTACTIVECAPTION 27
#define COLOR_GRADIENTINACTIVECAPTION 28
#define COLOR_MENUHILIGHT 29
#define COLOR_MENUBAR 30

typedef struct tagNONCLIENTMETRICSA {
    // Must hold the record's size before SystemParametersInfoA is called. Six ints, five fonts of
    // 60 bytes and five further ints make 24 + 300 + 20 = 344; iPaddedBorderWidth comes last, so a
    // record without it is 340 bytes.
    UINT cbSize;
    int iBorderWidth;
    int iScrollWidth;
    int iScrollHeight;
    int iCaptionWidth;
    int iCaptionHeight;
    LOGFONTA lfCaptionFont;
    int iSmCaptionWidth;
    int iSmCaptionHeight;
    LOGFONTA lfSmCaptionFont;
    int iMenuWidth;
    int iMenuHeight;
    LOGFONTA lfMenuFont;
    LOGFONTA lfStatusFont;
    LOGFONTA lfMessageFont;
    int iPaddedBorderWidth;
} NONCLIENTMETRICSA;
static_assert(sizeof(NONCLIENTMETRICSA) == 344, "NONCLIENTMETRICSA layout");

#define SPI_GETNONCLIENTMETRICS 0x0029
// Codes for uiAction. A query writes through pvParam, so the type behind that pointer has to fit
// the code: NONCLIENTMETRICSA for the metrics, RECT for the work area, a BOOL or UINT for the
// smoothing settings.
#define SPI_SETNONCLIENTMETRICS 0x002A
#define SPI_SETWORKAREA 0x002F
#define SPI_GETWORKAREA 0x0030
#define SPI_GETFONTSMOOTHING 0x004A
#define SPI_GETMOUSEHOVERTIME 0x0066
#define SPI_SETMOUSEHOVERTIME 0x0067
#define SPI_SETFONTSMOOTHING 0x004B
#define SPI_GETTOOLTIPANIMATION 0x1016
#define SPI_SETTOOLTIPANIMATION 0x1017
#define SPI_GETTOOLTIPFADE 0x1018
#define SPI_SETTOOLTIPFADE 0x1019
#define SPI_GETFONTSMOOTHINGTYPE 0x200A
#define SPI_SETFONTSMOOTHINGTYPE 0x200B
#define FE_FONTSMOOTHINGSTANDARD 0x0001
#define FE_FONTSMOOTHINGCLEARTYPE 0x0002

// The combo-box class ("ComboBox") and the font messages.
#define WM_SETFONT 0x0030
// A null answer means that no font was set and the control uses the system font. The control does
// not own a font given by WM_SETFONT, so it must outlive the control's use of it.
#define WM_GETFONT 0x0031
// Buttons: kinds (the style's low four bits), check states and messages.
#define BS_PUSHBUTTON 0x0
#define BS_DEFPUSHBUTTON 0x1
#define BS_CHECKBOX 0x2
// The AUTO kinds change their own check mark on a click. For BS_CHECKBOX, BS_RADIOBUTTON and
// BS_3STATE the parent has to do it with BM_SETCHECK when BN_CLICKED arrives.
#define BS_AUTOCHECKBOX 0x3
#define BS_RADIOBUTTON 0x4
#define BS_3STATE 0x5
#define BS_AUTO3STATE 0x6
#define BS_GROUPBOX 0x7
#define BS_USERBUTTON 0x8
#define BS_AUTORADIOBUTTON 0x9
#define BS_OWNERDRAW 0xB
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BST_INDETERMINATE 2
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
// The low word of wParam is the control's id and the high word its notification code, with the
// control's handle in lParam. A selection change of control 100 arrives as 0x00010064.
#define WM_COMMAND 0x0111
#define CBS_SIMPLE 0x0001
#define CBS_DROPDOWN 0x0002
// A number, not a flag of its own: 3 has the bits of CBS_SIMPLE and CBS_DROPDOWN. Mask the low two
// bits and compare, since testing CBS_DROPDOWN alone matches this kind too.
#define CBS_DROPDOWNLIST 0x0003
#define CBS_SORT 0x0100
#define CB_OKAY 0
// Also the answer of CB_GETCURSEL when nothing is selected, so it is not necessarily a failure.
// Check it before using the result as an item index.
#define CB_ERR (-1)
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
// Counts characters without the terminating zero. CB_GETLBTEXT takes no buffer size, so allocate
// this length plus one first.
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_SETCURSEL 0x014E
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define CB_ERRSPACE (-2)
// Matches items that begin with the text, while CB_FINDSTRINGEXACT wants the whole text, both
// without regard to case. The search starts after the index in wParam and wraps round, so -1
// searches from the top.
#define CB_FINDSTRING 0x014C
#define CB_SELECTSTRING 0x014D
#define CB_SHOWDROPDOWN 0x014F
#define CB_GETDROPPEDCONTROLRECT 0x0152
#define CB_SETITEMHEIGHT 0x0153
#define CB_GETITEMHEIGHT 0x0154
#define CB_GETDROPPEDSTATE 0x0157
#define CB_FINDSTRINGEXACT 0x0158
#define CB_GETTOPINDEX 0x015B
#define CB_SETTOPINDEX 0x015C
// Notifications to the parent, in WM_COMMAND's high word.
#define CBN_SELCHANGE 1
#define CBN_DBLCLK 2
#define CBN_SETFOCUS 3
#define CBN_KILLFOCUS 4
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8
#define CBN_SELENDOK 9
#define CBN_SELENDCANCEL 10
#define CB_GETDROPPEDWIDTH 0x015F
#define CB_SETDROPPEDWIDTH 0x0160

// Painting and invalidation: one update box per window.
#define WM_SETREDRAW 0x000B
// Produced when an update area is pending and the queue holds nothing else. A handler must
// validate that area, usually through BeginPaint, or the message keeps coming.
#define WM_PAINT 0x000F
#define WM_ERASEBKGND 0x0014
#define WM_PRINTCLIENT 0x0318
#define PRF_CLIENT 0x00000004
#define WM_CTLCOLORMSGBOX 0x0132
// In this group wParam is the control's DC and lParam its handle. The parent sets colours in the
// DC and returns a brush for the background; the brush stays the parent's and must live on after
// the return.
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORLISTBOX 0x0134
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSCROLLBAR 0x0137
#define WM_CTLCOLORSTATIC 0x0138
// Several flags come in opposing pairs: this one with RDW_VALIDATE, RDW_ERASE with RDW_NOERASE,
// RDW_INTERNALPAINT with RDW_NOINTERNALPAINT. RDW_UPDATENOW paints before the call returns instead
// of waiting for the message loop.
#define RDW_INVALIDATE 0x0001
#define RDW_INTERNALPAINT 0x0002
#define RDW_ERASE 0x0004
#define RDW_VALIDATE 0x0008
#define RDW_NOINTERNALPAINT 0x0010
#define RDW_NOERASE 0x0020
#define RDW_NOCHILDREN 0x0040
#define RDW_ALLCHILDREN 0x0080
#define RDW_UPDATENOW 0x0100
#define RDW_ERASENOW 0x0200
#define RDW_FRAME 0x0400
typedef struct tagPAINTSTRUCT {
    HDC hdc;
    // Nonzero when the background was not erased, for instance because the class has no brush; the
    // painter then has to fill rcPaint itself.
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;
static_assert(sizeof(PAINTSTRUCT) == 64, "PAINTSTRUCT layout");

// Edges in the classic look.
#define BDR_RAISEDOUTER 0x0001
#define BDR_SUNKENOUTER 0x0002
#define BDR_RAISEDINNER 0x0004
#define BDR_SUNKENINNER 0x0008
#define BDR_OUTER (BDR_RAISEDOUTER | BDR_SUNKENOUTER)
#define BDR_INNER (BDR_RAISEDINNER | BDR_SUNKENINNER)
// The outer and inner BDR_ bits combine into the familiar looks: raised is 1 | 4 = 5, sunken 2 | 8
// = 0xA, etched 2 | 4 = 6 and bump 1 | 8 = 9.
#define EDGE_RAISED (BDR_RAISEDOUTER | BDR_RAISEDINNER)
#define EDGE_SUNKEN (BDR_SUNKENOUTER | BDR_SUNKENINNER)
#define EDGE_ETCHED (BDR_SUNKENOUTER | BDR_RAISEDINNER)
#define EDGE_BUMP (BDR_RAISEDOUTER | BDR_SUNKENINNER)
#define BF_LEFT 0x0001
#define BF_TOP 0x0002
#define BF_RIGHT 0x0004
#define BF_BOTTOM 0x0008
#define BF_TOPLEFT (BF_TOP | BF_LEFT)
#define BF_BOTTOMRIGHT (BF_BOTTOM | BF_RIGHT)
#define BF_RECT (BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM)
#define BF_MIDDLE 0x0800
#define BF_SOFT 0x1000
// Shrinks the caller's rectangle to what lies inside the edge, which is why DrawEdge takes it as a
// writable LPRECT.
#define BF_ADJUST 0x2000
#define BF_FLAT 0x4000
#define BF_MONO 0x8000

// Layered windows: a constant alpha over what lies below.
#define LWA_COLORKEY 0x00000001
#define LWA_ALPHA 0x00000002

// Text drawn in a rectangle.
#define DT_TOP 0x00000000
// Left and top are 0, the defaults when no other alignment is given, so they cannot be tested as
// bits. DT_VCENTER and DT_BOTTOM take effect together with DT_SINGLELINE.
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_EXPANDTABS 0x00000040
#define DT_NOCLIP 0x00000100
// Measures without drawing: the rectangle is resized to the text and nothing reaches the DC. With
// DT_WORDBREAK its width is kept as the limit and the bottom is extended.
#define DT_CALCRECT 0x00000400
// Otherwise an ampersand is taken as a mnemonic mark, underlining the next character, and two are
// needed to show one. Use this for text that comes from data.
#define DT_NOPREFIX 0x00000800
#define DT_EDITCONTROL 0x00002000
#define DT_PATH_ELLIPSIS 0x00004000
#define DT_END_ELLIPSIS 0x00008000
#define DT_MODIFYSTRING 0x00010000
#define DT_RTLREADING 0x00020000
#define DT_WORD_ELLIPSIS 0x00040000
#define DT_HIDEPREFIX 0x00100000
#define DT_PREFIXONLY 0x00200000

// Dialogs: templates, the dialog manager's messages and values.
typedef INT_PTR(CALLBACK *DLGPROC)(HWND, UINT, WPARAM, LPARAM);
#pragma pack(push, 2)
// Packing to two bytes keeps the size at 4 + 4 + 2 + 4 * 2 = 18; natural alignment would pad it to
// 20. The menu, class and title follow directly, so padding would shift what is read next.
typedef struct {
    DWORD style;
    DWORD dwExtendedStyle;
    // Number of control records behind the header. Each of them begins on a four-byte boundary, so
    // a reader rounds its position up before taking the next.
    WORD cdit;
    short x;
    short y;
    short cx;
    short cy;
} DLGTEMPLATE, *LPDLGTEMPLATEA;
#pragma pack(pop)
typedef const DLGTEMPLATE *LPCDLGTEMPLATEA;
static_assert(sizeof(DLGTEMPLATE) == 18, "DLGTEMPLATE layout");
// Comes once the controls exist and before the dialog is shown, with dwInitParam in lParam.
// Returning TRUE lets the dialog manager set the focus; a procedure that set it itself returns
// FALSE.
#define WM_INITDIALOG 0x0110
#define WM_NEXTDLGCTL 0x0028
#define WM_GETDLGCODE 0x0087
// Lies in the class-private range at 0x0400, so these numbers mean this for dialogs alone. The
// reply holds the default button's id in the low word and DC_HASDEFID in the high word if there is
// one.
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B
#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
// Has the same bit as DLGC_WANTMESSAGE. The answer to WM_GETDLGCODE tells the dialog manager which
// keys to leave to the control instead of using them for navigation.
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_WANTMESSAGE 0x0004
#define DLGC_HASSETSEL 0x0008
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_RADIOBUTTON 0x0040
#define DLGC_WANTCHARS 0x0080
#define DLGC_STATIC 0x0100
#define DLGC_BUTTON 0x2000
// Byte offset into the dialog's extra window bytes. A dialog procedure returns just whether it
// handled a message; the message's own result is stored here with SetWindowLongA first, then TRUE
// is returned.
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 4
#define DWLP_USER 8
#define DWL_MSGRESULT DWLP_MSGRESULT
#define DWL_DLGPROC DWLP_DLGPROC
#define DWL_USER DWLP_USER
#define DS_ABSALIGN 0x01L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_3DLOOK 0x0004L
#define DS_FIXEDSYS 0x0008L
#define DS_NOFAILCREATE 0x0010L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)
#define IDOK 1
// Also the command the dialog manager sends for the Escape key, even when no button has this id,
// so a handler should expect it.
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDCLOSE 8
#define IDHELP 9
#define IDTRYAGAIN 10
#define IDCONTINUE 11

// Message boxes: answered by the test's script (sim/desktop_sim.h).
#define MB_OK 0x00000000L
// The type word is divided into fields of four bits: buttons, icon, default button. MB_YESNO |
// MB_ICONQUESTION | MB_DEFBUTTON2 is 0x0124, and MB_TYPEMASK takes the 4 back out.
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_CANCELTRYCONTINUE 0x00000006L
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
// Its value 0x30 contains the bits of MB_ICONHAND and MB_ICONQUESTION. Compare the whole icon
// field, since a test for a single bit mistakes a warning for an error.
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L
#define MB_RTLREADING 0x00100000L
#define MB_TYPEMASK 0x0000000FL

// Focus, activation, enabling, keys and the mouse.
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_CANCELMODE 0x001F
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021
#define MA_ACTIVATE 1
// The EAT variants also throw away the click that caused the question, so the window does not see
// the button message.
#define MA_ACTIVATEANDEAT 2
#define MA_NOACTIVATE 3
#define MA_NOACTIVATEANDEAT 4
#define WM_NCHITTEST 0x0084
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
// Made by TranslateMessage from WM_KEYDOWN and posted, so it arrives after the key message. Its
// wParam is a character, whereas WM_KEYDOWN carries a VK_ code.
#define WM_CHAR 0x0102
// Sent in place of WM_KEYDOWN while Alt is held or no window has the focus. Pass it on to
// DefWindowProcA when unused, or keys such as Alt+F4 stop working.
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_SYSCOMMAND 0x0112
#define WM_CHANGEUISTATE 0x0127
#define WM_UPDATEUISTATE 0x0128
#define WM_QUERYUISTATE 0x0129
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
// Position in lParam is in screen coordinates, unlike the button and move messages. The high word
// of wParam is a signed turn in steps of 120, so it needs a cast to short.
#define WM_MOUSEWHEEL 0x020A
#define WM_CAPTURECHANGED 0x0215
#define WM_MOUSELEAVE 0x02A3
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
#define HTERROR (-2)
// As an answer to WM_NCHITTEST it passes the point on to the window below in the same thread. It
// is negative, so hit codes have to be kept in a signed type.
#define HTTRANSPARENT (-1)
#define HTNOWHERE 0
#define HTCLIENT 1
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_DELETE 0x2E
#define VK_F4 0x73
#define UIS_SET 1
#define UIS_CLEAR 2
#define UIS_INITIALIZE 3
// The UI state messages carry a UIS_ action in the low word and these bits in the high word.
// Showing both cues again is MAKEWPARAM(UIS_CLEAR, 3), which is 0x00030002.
#define UISF_HIDEFOCUS 0x1
#define UISF_HIDEACCEL 0x2

// Buttons: notifications and their other messages.
#define BS_TEXT 0x00000000L
#define BS_LEFTTEXT 0x00000020L
#define BS_ICON 0x00000040L
#define BS_BITMAP 0x00000080L
#define BS_LEFT 0x00000100L
#define BS_RIGHT 0x00000200L
// Left and right bits together, 0x100 | 0x200, mean centred, and BS_VCENTER joins top and bottom
// likewise. Mask the two-bit field and compare it; testing BS_LEFT alone also matches centred
// text.
#define BS_CENTER 0x00000300L
#define BS_TOP 0x00000400L
#define BS_BOTTOM 0x00000800L
#define BS_VCENTER 0x00000C00L
#define BS_PUSHLIKE 0x00001000L
#define BS_MULTILINE 0x00002000L
// Asks a button to report focus changes and double clicks to the parent. BN_CLICKED arrives
// without it.
#define BS_NOTIFY 0x00004000L
#define BS_FLAT 0x00008000L
#define BS_TYPEMASK 0x0000000FL
#define BN_CLICKED 0
#define BN_DOUBLECLICKED 5
#define BN_SETFOCUS 6
#define BN_KILLFOCUS 7
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5
#define BM_GETIMAGE 0x00F6
#define BM_SETIMAGE 0x00F7
// State bits reported by BM_GETSTATE above the check value, which occupies the low two bits; mask
// with 3 before comparing with BST_CHECKED.
#define BST_PUSHED 0x0004
#define BST_FOCUS 0x0008
#define WM_DRAWITEM 0x002B
#define ODT_BUTTON 4
#define ODA_DRAWENTIRE 0x0001
#define ODA_SELECT 0x0002
#define ODA_FOCUS 0x0004
#define ODS_SELECTED 0x0001
#define ODS_GRAYED 0x0002
#define ODS_DISABLED 0x0004
#define ODS_CHECKED 0x0008
#define ODS_FOCUS 0x0010
#define ODS_DEFAULT 0x0020
#define ODS_NOACCEL 0x0100
#define ODS_NOFOCUSRECT 0x0200
typedef struct tagDRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    // Says why drawing is asked for, in ODA_ bits, whereas itemState tells how the item should
    // look, in ODS_ bits. Drawing the whole item from itemState answers any of the actions.
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    // Lent for the duration of WM_DRAWITEM. The handler must leave it with the objects it came
    // with, as the control goes on using it.
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
} DRAWITEMSTRUCT, *LPDRAWITEMSTRUCT;

// Statics and edits.
#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define SS_ICON 0x00000003L
#define SS_BLACKRECT 0x00000004L
#define SS_GRAYRECT 0x00000005L
#define SS_WHITERECT 0x00000006L
#define SS_BLACKFRAME 0x00000007L
#define SS_GRAYFRAME 0x00000008L
#define SS_WHITEFRAME 0x00000009L
#define SS_SIMPLE 0x0000000BL
#define SS_LEFTNOWORDWRAP 0x0000000CL
#define SS_OWNERDRAW 0x0000000DL
#define SS_BITMAP 0x0000000EL
#define SS_ETCHEDHORZ 0x00000010L
#define SS_ETCHEDVERT 0x00000011L
#define SS_ETCHEDFRAME 0x00000012L
// The static kinds are numbers in the low five bits, not flags: SS_BITMAP, 0xE, contains the bits
// of SS_RIGHT. Mask with this before comparing.
#define SS_TYPEMASK 0x0000001FL
#define SS_NOPREFIX 0x00000080L
#define SS_NOTIFY 0x00000100L
#define SS_CENTERIMAGE 0x00000200L
#define SS_SUNKEN 0x00001000L
#define SS_ENDELLIPSIS 0x00004000L
// Contains the bit of SS_ENDELLIPSIS, so the two-bit field 0xC000 has to be compared as a whole.
#define SS_WORDELLIPSIS 0x0000C000L
#define STM_SETICON 0x0170
#define STM_GETICON 0x0171
#define STM_SETIMAGE 0x0172
#define STM_GETIMAGE 0x0173
#define STN_CLICKED 0
#define ES_LEFT 0x0000L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_PASSWORD 0x0020L
#define ES_AUTOHSCROLL 0x0080L
#define ES_READONLY 0x0800L
#define ES_NUMBER 0x2000L
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EM_GETSEL 0x00B0
// A start of 0 with an end of -1 selects the whole text, and a start of -1 removes the selection.
#define EM_SETSEL 0x00B1
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_SETREADONLY 0x00CF

// The header of a WM_NOTIFY message.
#define WM_NOTIFY 0x004E
typedef struct tagNMHDR {
    // Common start of larger, control-specific records whose address is the lParam of WM_NOTIFY.
    // Check hwndFrom or idFrom together with code before casting to the longer type, since codes
    // are defined by each control.
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
} NMHDR;

#define WINUSERAPI __attribute__((visibility("default")))

extern "C" {

// Classes.
WINUSERAPI ATOM WINAPI RegisterClassA(const WNDCLASSA *lpWndClass);
// Returns the class atom, or 0 on failure. The procedure given here must stay loaded as long as
// windows of the class exist, so a module unregisters its classes before it goes away.
WINUSERAPI ATOM WINAPI RegisterClassExA(const WNDCLASSEXA *lpWndClass);
WINUSERAPI BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance);
WINUSERAPI BOOL WINAPI GetClassInfoExA(HINSTANCE hInstance, LPCSTR lpszClass, WNDCLASSEXA *lpwcx);
WINUSERAPI DWORD WINAPI GetClassLongA(HWND hWnd, int nIndex);
WINUSERAPI int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount);
// Window properties by name (compared without regard to case).
WINUSERAPI BOOL WINAPI SetPropA(HWND hWnd, LPCSTR lpString, HANDLE hData);
WINUSERAPI HANDLE WINAPI GetPropA(HWND hWnd, LPCSTR lpString);
// Hands back the stored value, so the caller can free what it refers to. The window holds just the
// handle, and properties should be removed before it is destroyed.
WINUSERAPI HANDLE WINAPI RemovePropA(HWND hWnd, LPCSTR lpString);

// Windows.
WINUSERAPI HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName,
                                       DWORD dwStyle, int X, int Y, int nWidth, int nHeight, HWND hWndParent,
                                       HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
// Sends WM_DESTROY and WM_NCDESTROY before it returns, so state freed by those handlers is gone
// afterwards. It has to be called on the thread that created the window.
WINUSERAPI BOOL WINAPI DestroyWindow(HWND hWnd);
WINUSERAPI BOOL WINAPI IsWindow(HWND hWnd);
// Gives the parent of a child window but the owner of a pop-up. GetAncestor with GA_PARENT returns
// the real parent and does not confuse the two.
WINUSERAPI HWND WINAPI GetParent(HWND hWnd);
#define GA_PARENT 1
#define GA_ROOT 2
WINUSERAPI HWND WINAPI GetAncestor(HWND hwnd, UINT gaFlags);

// The clipboard (it owns the data SetClipboardData takes).
#define CF_BITMAP 2
WINUSERAPI BOOL WINAPI OpenClipboard(HWND hWndNewOwner);
// Belongs between OpenClipboard and the first SetClipboardData: it frees the old data and makes
// the opening window the owner. CloseClipboard must follow on failing paths too, since an open
// clipboard blocks others.
WINUSERAPI BOOL WINAPI EmptyClipboard(void);
WINUSERAPI HANDLE WINAPI SetClipboardData(UINT uFormat, HANDLE hMem);
WINUSERAPI HANDLE WINAPI GetClipboardData(UINT uFormat);
WINUSERAPI BOOL WINAPI CloseClipboard(void);

// Thread-local hooks (WH_CALLWNDPROC, WH_GETMESSAGE).
#define WH_GETMESSAGE 3
#define WH_CALLWNDPROC 4
#define HC_ACTION 0
typedef LRESULT(CALLBACK *HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);
typedef struct tagCWPSTRUCT {
    // The members stand in the reverse order of a window procedure's arguments. lParam of a
    // WH_CALLWNDPROC hook is the address of this record.
    LPARAM lParam;
    WPARAM wParam;
    UINT message;
    HWND hwnd;
} CWPSTRUCT;
WINUSERAPI HHOOK WINAPI SetWindowsHookExA(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId);
WINUSERAPI BOOL WINAPI UnhookWindowsHookEx(HHOOK hhk);
// A hook procedure calls this to let the other hooks run, and has to do so without acting when its
// code is negative.
WINUSERAPI LRESULT WINAPI CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam);
WINUSERAPI HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem);
WINUSERAPI int WINAPI GetDlgCtrlID(HWND hWnd);
WINUSERAPI BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow);
WINUSERAPI BOOL WINAPI IsWindowVisible(HWND hWnd);
// Geometry: the client area is the whole window rectangle.
typedef struct tagWINDOWINFO {
    DWORD cbSize;
    // By the rule above, this and rcClient describe the same area, both in screen coordinates.
    // GetClientRect instead reports relative to the window, with left and top 0.
    RECT rcWindow;
    RECT rcClient;
    DWORD dwStyle;
    DWORD dwExStyle;
    DWORD dwWindowStatus;
    UINT cxWindowBorders;
    UINT cyWindowBorders;
    ATOM atomWindowType;
    WORD wCreatorVersion;
} WINDOWINFO, *PWINDOWINFO;
static_assert(sizeof(WINDOWINFO) == 60, "WINDOWINFO layout");
WINUSERAPI BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect);
WINUSERAPI BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint);
WINUSERAPI BOOL WINAPI GetWindowInfo(HWND hwnd, PWINDOWINFO pwi);
WINUSERAPI DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
WINUSERAPI BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy,
                                    UINT uFlags);
WINUSERAPI LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex);
// Returns the former value, which subclassing keeps to pass messages on. As 0 may be a genuine old
// value, clear the last error first and check it to recognise a failure.
WINUSERAPI LONG WINAPI SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong);
// The Ptr names map onto the LONG functions, so a value stored through them is limited to a LONG.
#define GetWindowLongPtrA GetWindowLongA
#define SetWindowLongPtrA SetWindowLongA
// nMaxCount counts the terminating zero, so text of n characters needs n + 1, with n taken from
// GetWindowTextLengthA.
WINUSERAPI int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);
WINUSERAPI int WINAPI GetWindowTextLengthA(HWND hWnd);
WINUSERAPI BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString);

// Messages.
WINUSERAPI LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Used to call the procedure that SetWindowLongA returned. Go through this rather than calling the
// pointer directly, as the value may be a handle that stands for a procedure.
WINUSERAPI LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam,
                                          LPARAM lParam);
WINUSERAPI LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Queues the message and returns before it is handled, so an address of a local variable must not
// travel in it. SendMessageA waits for the result and may therefore pass one.
WINUSERAPI BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
WINUSERAPI void WINAPI PostQuitMessage(int nExitCode);
// Despite the BOOL there are three answers: positive for a message, 0 for WM_QUIT and -1 for an
// error. Loop while the result is greater than 0, or a failing call spins forever.
WINUSERAPI BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
WINUSERAPI BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                                    UINT wRemoveMsg);
WINUSERAPI BOOL WINAPI TranslateMessage(const MSG *lpMsg);
WINUSERAPI LRESULT WINAPI DispatchMessageA(const MSG *lpMsg);

// Painting, invalidation and drawing in the classic look.
WINUSERAPI BOOL WINAPI InvalidateRect(HWND hWnd, const RECT *lpRect, BOOL bErase);
WINUSERAPI BOOL WINAPI ValidateRect(HWND hWnd, const RECT *lpRect);
WINUSERAPI BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase);
WINUSERAPI BOOL WINAPI InvalidateRgn(HWND hWnd, HRGN hRgn, BOOL bErase);
WINUSERAPI BOOL WINAPI ValidateRgn(HWND hWnd, HRGN hRgn);
WINUSERAPI int WINAPI GetUpdateRgn(HWND hWnd, HRGN hRgn, BOOL bErase);
WINUSERAPI BOOL WINAPI UpdateWindow(HWND hWnd);
WINUSERAPI BOOL WINAPI RedrawWindow(HWND hWnd, const RECT *lprcUpdate, HRGN hrgnUpdate, UINT flags);
WINUSERAPI HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
// Pairs with BeginPaint and takes the same record. BeginPaint clears the update area, so whatever
// is not drawn before this call stays undrawn until the next invalidation.
WINUSERAPI BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT *lpPaint);
WINUSERAPI int WINAPI FillRect(HDC hDC, const RECT *lprc, HBRUSH hbr);
WINUSERAPI int WINAPI FrameRect(HDC hDC, const RECT *lprc, HBRUSH hbr);
WINUSERAPI BOOL WINAPI DrawEdge(HDC hdc, LPRECT qrc, UINT edge, UINT grfFlags);
// Draws by XOR, so the same call with the same rectangle removes the mark again. Drawing it twice
// by accident leaves nothing visible.
WINUSERAPI BOOL WINAPI DrawFocusRect(HDC hDC, const RECT *lprc);
// The brush belongs to the system and must not be deleted, in contrast to one made with
// CreateSolidBrush.
WINUSERAPI HBRUSH WINAPI GetSysColorBrush(int nIndex);
WINUSERAPI int WINAPI DrawTextA(HDC hdc, LPCSTR lpchText, int cchText, LPRECT lprc, UINT format);
WINUSERAPI BOOL WINAPI SetLayeredWindowAttributes(HWND hwnd, COLORREF crKey, BYTE bAlpha, DWORD dwFlags);
// On success the system owns the region, so the caller neither uses nor deletes the handle
// afterwards. The region is relative to the window's upper left corner.
WINUSERAPI int WINAPI SetWindowRgn(HWND hWnd, HRGN hRgn, BOOL bRedraw);

// Dialogs from templates and the dialog manager.
WINUSERAPI HWND WINAPI CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                                          DLGPROC lpDialogFunc, LPARAM dwInitParam);
WINUSERAPI HWND WINAPI CreateDialogIndirectParamA(HINSTANCE hInstance, LPCDLGTEMPLATEA lpTemplate,
                                                  HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam);
// Runs its own message loop and returns the value given to EndDialog. The CreateDialog functions
// return the window at once and leave the loop, including IsDialogMessageA, to the caller.
WINUSERAPI INT_PTR WINAPI DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                                          DLGPROC lpDialogFunc, LPARAM dwInitParam);
WINUSERAPI INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE hInstance, LPCDLGTEMPLATEA hDialogTemplate,
                                                  HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam);
#define CreateDialogA(i, t, p, f) CreateDialogParamA(i, t, p, f, 0)
#define DialogBoxA(i, t, p, f) DialogBoxParamA(i, t, p, f, 0)
// Ends a modal dialog by marking it; the window goes away after the dialog procedure has returned.
// A dialog from CreateDialogParamA is closed with DestroyWindow instead.
WINUSERAPI BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult);
WINUSERAPI LRESULT WINAPI DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);
// Call before TranslateMessage and DispatchMessageA, and skip both when it returns nonzero,
// because the message has then been processed already.
WINUSERAPI BOOL WINAPI IsDialogMessageA(HWND hDlg, LPMSG lpMsg);
// Converts dialog units in place: x by the base width over 4, y by the base height over 8. With a
// base of 6 by 13, the point 50, 16 becomes 75, 26.
WINUSERAPI BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT lpRect);
WINUSERAPI LONG WINAPI GetDialogBaseUnits(void);
WINUSERAPI LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
WINUSERAPI BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
WINUSERAPI UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax);
WINUSERAPI BOOL WINAPI SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned);
// A result of 0 may be a real zero or text that is no number; lpTranslated tells which.
WINUSERAPI UINT WINAPI GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL *lpTranslated, BOOL bSigned);
WINUSERAPI BOOL WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
WINUSERAPI UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton);
// Clears the buttons from the first to the last id and checks one of them, so a group's ids have
// to be consecutive and free of other controls.
WINUSERAPI BOOL WINAPI CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton);
WINUSERAPI HWND WINAPI GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious);
// Moves among the controls between one WS_GROUP style and the next, as the arrow keys do, while
// GetNextDlgTabItem walks the WS_TABSTOP controls of the whole dialog.
WINUSERAPI HWND WINAPI GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious);

// Message boxes and beeps.
WINUSERAPI int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
WINUSERAPI BOOL WINAPI MessageBeep(UINT uType);

// Focus, activation and enabling.
WINUSERAPI HWND WINAPI SetFocus(HWND hWnd);
WINUSERAPI HWND WINAPI GetFocus(void);
WINUSERAPI HWND WINAPI SetActiveWindow(HWND hWnd);
WINUSERAPI HWND WINAPI GetActiveWindow(void);
WINUSERAPI BOOL WINAPI SetForegroundWindow(HWND hWnd);
WINUSERAPI HWND WINAPI GetForegroundWindow(void);
// The owned pop-up last activated (the window itself without one).
WINUSERAPI HWND WINAPI GetLastActivePopup(HWND hWnd);
WINUSERAPI void WINAPI SwitchToThisWindow(HWND hWnd, BOOL fUnknown);
typedef struct {
    UINT cbSize;
    HWND hwnd;
    DWORD dwFlags;
    UINT uCount;
    DWORD dwTimeout;
} FLASHWINFO, *PFLASHWINFO;
#define FLASHW_STOP 0
#define FLASHW_CAPTION 0x00000001
#define FLASHW_TRAY 0x00000002
WINUSERAPI BOOL WINAPI FlashWindowEx(PFLASHWINFO pfwi);
#define SPI_GETFOREGROUNDFLASHCOUNT 0x2004
WINUSERAPI BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable);
WINUSERAPI BOOL WINAPI IsWindowEnabled(HWND hWnd);
WINUSERAPI HWND WINAPI SetCapture(HWND hWnd);
// Ends what SetCapture began. Losing the capture is reported by WM_CAPTURECHANGED, also when
// another window takes it, so clean up a drag there and not just on button up.
WINUSERAPI BOOL WINAPI ReleaseCapture(void);
WINUSERAPI HWND WINAPI GetCapture(void);
// The sign bit says that the key is down and the lowest bit that it is toggled. Test for a value
// below 0; a nonzero test also catches a toggled key that is up.
WINUSERAPI SHORT WINAPI GetKeyState(int nVirtKey);
WINUSERAPI BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd);
WINUSERAPI BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint);
WINUSERAPI HWND WINAPI WindowFromPoint(POINT Point);
WINUSERAPI HWND WINAPI ChildWindowFromPoint(HWND hWndParent, POINT Point);
#define TME_HOVER 0x00000001
#define TME_LEAVE 0x00000002
// Combined with TME_HOVER or TME_LEAVE to withdraw that request. Tracking ends once its message
// was sent, so a window asks again on the next WM_MOUSEMOVE.
#define TME_CANCEL 0x80000000
#define HOVER_DEFAULT 0xFFFFFFFF
#define WM_MOUSEHOVER 0x02A1
typedef struct tagTRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
} TRACKMOUSEEVENT, *LPTRACKMOUSEEVENT;
WINUSERAPI BOOL WINAPI TrackMouseEvent(LPTRACKMOUSEEVENT lpEventTrack);

// Scroll bars: the "ScrollBar" control (SB_CTL); windows draw none of their own.
#ifndef WM_HSCROLL
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#endif
#define SBS_HORZ 0x0000L
#define SBS_VERT 0x0001L
#define SB_HORZ 0
#define SB_VERT 1
#define SB_CTL 2
#define SB_LINEUP 0
#define SB_LINELEFT 0
#define SB_LINEDOWN 1
#define SB_LINERIGHT 1
#define SB_PAGEUP 2
#define SB_PAGELEFT 2
#define SB_PAGEDOWN 3
#define SB_PAGERIGHT 3
#define SB_THUMBPOSITION 4
// Sent repeatedly while the thumb is dragged, with SB_THUMBPOSITION at the end. The message has
// just 16 bits for the position; nTrackPos from GetScrollInfo has the full range.
#define SB_THUMBTRACK 5
#define SB_TOP 6
#define SB_LEFT 6
#define SB_BOTTOM 7
#define SB_RIGHT 7
#define SB_ENDSCROLL 8
#define SBM_SETPOS 0x00E0
#define SBM_GETPOS 0x00E1
#define SBM_SETRANGE 0x00E2
#define SBM_GETRANGE 0x00E3
#define SBM_SETRANGEREDRAW 0x00E6
#define SBM_SETSCROLLINFO 0x00E9
#define SBM_GETSCROLLINFO 0x00EA
#define SIF_RANGE 0x0001
#define SIF_PAGE 0x0002
#define SIF_POS 0x0004
#define SIF_DISABLENOSCROLL 0x0008
#define SIF_TRACKPOS 0x0010
#define SIF_ALL (SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS)
typedef struct tagSCROLLINFO {
    UINT cbSize;
    UINT fMask;
    int nMin;
    int nMax;
    // Visible size in the range's units. The greatest position is nMax - nPage + 1 because nMax
    // itself is included: a range of 0 to 99 with a page of 10 stops at 90.
    UINT nPage;
    int nPos;
    int nTrackPos;
} SCROLLINFO, *LPSCROLLINFO;
typedef const SCROLLINFO *LPCSCROLLINFO;
static_assert(sizeof(SCROLLINFO) == 28, "SCROLLINFO layout");
WINUSERAPI int WINAPI SetScrollInfo(HWND hwnd, int nBar, LPCSCROLLINFO lpsi, BOOL redraw);
WINUSERAPI BOOL WINAPI GetScrollInfo(HWND hwnd, int nBar, LPSCROLLINFO lpsi);
WINUSERAPI int WINAPI SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw);
WINUSERAPI int WINAPI GetScrollPos(HWND hWnd, int nBar);
WINUSERAPI BOOL WINAPI SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL bRedraw);
WINUSERAPI BOOL WINAPI GetScrollRange(HWND hWnd, int nBar, int *lpMinPos, int *lpMaxPos);

// The window tree, registered messages and deferred placement.
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
struct HDWP__;
typedef HDWP__ *HDWP;
WINUSERAPI HWND WINAPI GetWindow(HWND hWnd, UINT uCmd);
WINUSERAPI HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);
WINUSERAPI HWND WINAPI FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow);
WINUSERAPI HWND WINAPI RealChildWindowFromPoint(HWND hwndParent, POINT ptParentClientCoords);
WINUSERAPI UINT WINAPI RegisterWindowMessageA(LPCSTR lpString);
WINUSERAPI HDWP WINAPI BeginDeferWindowPos(int nNumWindows);
// Returns the handle for the next call, which may differ from the one passed in. On null the batch
// is lost, and EndDeferWindowPos must not be called.
WINUSERAPI HDWP WINAPI DeferWindowPos(HDWP hWinPosInfo, HWND hWnd, HWND hWndInsertAfter, int x, int y, int cx,
                                      int cy, UINT uFlags);
WINUSERAPI BOOL WINAPI EndDeferWindowPos(HDWP hWinPosInfo);
WINUSERAPI BOOL WINAPI GetCursorPos(LPPOINT lpPoint);

// Timers.
WINUSERAPI UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
// Does not take WM_TIMER messages already posted out of the queue, so a handler can still see one
// after the timer was stopped.
WINUSERAPI BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent);

// Resources: strings, images and icons.
WINUSERAPI int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
WINUSERAPI HANDLE WINAPI LoadImageA(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad);
WINUSERAPI HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName);
WINUSERAPI HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName);
WINUSERAPI HCURSOR WINAPI SetCursor(HCURSOR hCursor);
WINUSERAPI HBITMAP WINAPI LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName);
WINUSERAPI BOOL WINAPI DestroyIcon(HICON hIcon);
WINUSERAPI BOOL WINAPI DestroyCursor(HCURSOR hCursor);
WINUSERAPI BOOL WINAPI DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth,
                                  UINT istepIfAniCur, HBRUSH hbrFlickerFreeDraw, UINT diFlags);
WINUSERAPI BOOL WINAPI DrawIcon(HDC hDC, int X, int Y, HICON hIcon);
WINUSERAPI BOOL WINAPI GetIconInfo(HICON hIcon, PICONINFO piconinfo);
WINUSERAPI HICON WINAPI CopyIcon(HICON hIcon);

// Device contexts: GetDC(NULL) and GetWindowDC(NULL) draw on the screen.
WINUSERAPI HDC WINAPI GetDC(HWND hWnd);
WINUSERAPI HDC WINAPI GetWindowDC(HWND hWnd);
// Gives back a DC from GetDC or GetWindowDC, with the same window that was passed there. DCs made
// by CreateCompatibleDC are deleted rather than released.
WINUSERAPI int WINAPI ReleaseDC(HWND hWnd, HDC hDC);

// System metrics, colours and parameters.
WINUSERAPI int WINAPI GetSystemMetrics(int nIndex);
WINUSERAPI DWORD WINAPI GetSysColor(int nIndex);
// The arrays run in parallel: entry i of the first is a COLOR_ index and entry i of the second its
// new colour, so both need cElements entries.
WINUSERAPI BOOL WINAPI SetSysColors(int cElements, const INT *lpaElements, const COLORREF *lpaRgbValues);
WINUSERAPI BOOL WINAPI SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);

// Window stations and desktops: the process starts on its own station and
// each thread on the default desktop; "winsta0" and its input desktop can be
// opened and made current. A test can have display changes fail until the
// calling thread's desktop is the input one (sim/win32_sim.h).
#ifndef MAXIMUM_ALLOWED
#define MAXIMUM_ALLOWED 0x02000000
#endif
typedef struct HWINSTA__ *HWINSTA;
typedef struct HDESK__ *HDESK;
WINUSERAPI HWINSTA WINAPI OpenWindowStationA(LPCSTR lpszWinSta, BOOL fInherit, DWORD dwDesiredAccess);
WINUSERAPI BOOL WINAPI CloseWindowStation(HWINSTA hWinSta);
WINUSERAPI HWINSTA WINAPI GetProcessWindowStation(void);
// Comes before opening and setting a desktop, as desktops are looked up in the process's current
// station. Keep the former station and desktop, so that both can be put back before the opened
// handles are closed.
WINUSERAPI BOOL WINAPI SetProcessWindowStation(HWINSTA hWinSta);
WINUSERAPI HDESK WINAPI OpenInputDesktop(DWORD dwFlags, BOOL fInherit, DWORD dwDesiredAccess);
WINUSERAPI HDESK WINAPI GetThreadDesktop(DWORD dwThreadId);
WINUSERAPI BOOL WINAPI SetThreadDesktop(HDESK hDesktop);
WINUSERAPI BOOL WINAPI CloseDesktop(HDESK hDesktop);

// Menus: menu bars and popups with string, separator and owner-drawn items
// (MENUITEMINFOA of 48 bytes), submenus, check bitmaps and states, each
// window's system menu, and TrackPopupMenu(Ex), which draws the popup on
// the screen (owner-drawn items through WM_MEASUREITEM and WM_DRAWITEM to
// the owner) and runs a message loop until a test's step chooses an item,
// hovers one or dismisses the menu (sim/desktop_sim.h).
#define MF_BYCOMMAND 0x0000
// Makes the item argument a zero-based position. MF_BYCOMMAND is 0, so leaving this flag out means
// lookup by command id, which also searches the submenus.
#define MF_BYPOSITION 0x0400
#define MF_STRING 0x0000
#define MF_ENABLED 0x0000
#define MF_GRAYED 0x0001
#define MF_DISABLED 0x0002
#define MF_BITMAP 0x0004
#define MF_CHECKED 0x0008
#define MF_POPUP 0x0010
#define MF_OWNERDRAW 0x0100
#define MF_SEPARATOR 0x0800
#define MFT_STRING MF_STRING
#define MFT_BITMAP MF_BITMAP
#define MFT_MENUBARBREAK 0x0020
#define MFT_MENUBREAK 0x0040
#define MFT_OWNERDRAW MF_OWNERDRAW
#define MFT_RADIOCHECK 0x0200
#define MFT_SEPARATOR MF_SEPARATOR
#define MFT_RIGHTORDER 0x2000
#define MFT_RIGHTJUSTIFY 0x4000
#define MFS_ENABLED 0x0000
// Equals MF_GRAYED | MF_DISABLED. A test for an unavailable item should accept either bit, since
// the older flags can set one alone.
#define MFS_GRAYED 0x0003
#define MFS_DISABLED MFS_GRAYED
#define MFS_CHECKED MF_CHECKED
#define MFS_HILITE 0x0080
#define MFS_DEFAULT 0x1000
#define MIIM_STATE 0x0001
#define MIIM_ID 0x0002
#define MIIM_SUBMENU 0x0004
#define MIIM_CHECKMARKS 0x0008
// Covers type and content in one bit and is not to be mixed with MIIM_STRING, MIIM_BITMAP or
// MIIM_FTYPE, which split the same job.
#define MIIM_TYPE 0x0010
#define MIIM_DATA 0x0020
#define MIIM_STRING 0x0040
#define MIIM_BITMAP 0x0080
#define MIIM_FTYPE 0x0100
#define TPM_LEFTALIGN 0x0000
#define TPM_CENTERALIGN 0x0004
#define TPM_RIGHTALIGN 0x0008
#define TPM_TOPALIGN 0x0000
#define TPM_VCENTERALIGN 0x0010
#define TPM_BOTTOMALIGN 0x0020
#define TPM_NONOTIFY 0x0080
// Makes the tracking call return the chosen command id in its BOOL, with 0 when the menu was
// dismissed. An item with id 0 could not be told from that.
#define TPM_RETURNCMD 0x0100
#define ODT_MENU 1
#define WM_MEASUREITEM 0x002C
#define WM_INITMENUPOPUP 0x0117
#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_RESTORE 0xF120
typedef struct tagMENUITEMINFOA {
    UINT cbSize;
    // MIIM_ bits that choose the members to read or write, so what is not named here stays
    // untouched in a set and undefined in a query.
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPSTR dwTypeData;
    // On input to a query this is the size of the buffer at dwTypeData, on output the length of
    // the text. Ask first with a null buffer, then add one for the zero; reset it before each
    // further query.
    UINT cch;
    HBITMAP hbmpItem;
} MENUITEMINFOA, *LPMENUITEMINFOA;
typedef const MENUITEMINFOA *LPCMENUITEMINFOA;
#if defined(__i386__)
static_assert(sizeof(MENUITEMINFOA) == 48, "MENUITEMINFOA layout");
#endif
typedef struct tagMEASUREITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    // The owner fills in this and itemHeight in reply to WM_MEASUREITEM; the other members tell it
    // which item is meant.
    UINT itemWidth;
    UINT itemHeight;
    ULONG_PTR itemData;
} MEASUREITEMSTRUCT, *LPMEASUREITEMSTRUCT;
typedef struct tagTPMPARAMS {
    UINT cbSize;
    RECT rcExclude;
} TPMPARAMS, *LPTPMPARAMS;
WINUSERAPI HMENU WINAPI CreateMenu(void);
WINUSERAPI HMENU WINAPI CreatePopupMenu(void);
WINUSERAPI BOOL WINAPI DestroyMenu(HMENU hMenu);
WINUSERAPI BOOL WINAPI IsMenu(HMENU hMenu);
WINUSERAPI BOOL WINAPI InsertMenuA(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
WINUSERAPI BOOL WINAPI AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
WINUSERAPI BOOL WINAPI InsertMenuItemA(HMENU hmenu, UINT item, BOOL fByPosition, LPCMENUITEMINFOA lpmi);
WINUSERAPI BOOL WINAPI GetMenuItemInfoA(HMENU hmenu, UINT item, BOOL fByPosition, LPMENUITEMINFOA lpmii);
WINUSERAPI BOOL WINAPI SetMenuItemInfoA(HMENU hmenu, UINT item, BOOL fByPositon, LPCMENUITEMINFOA lpmii);
WINUSERAPI BOOL WINAPI DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
// Detaches the item but keeps its submenu alive, to be reused or destroyed by the caller.
// DeleteMenu destroys the submenu too, so its handle is dead afterwards.
WINUSERAPI BOOL WINAPI RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
WINUSERAPI int WINAPI GetMenuItemCount(HMENU hMenu);
// An item that opens a submenu has no command id and gives -1, which appears as 0xFFFFFFFF in the
// UINT; use GetSubMenu for it.
WINUSERAPI UINT WINAPI GetMenuItemID(HMENU hMenu, int nPos);
WINUSERAPI HMENU WINAPI GetSubMenu(HMENU hMenu, int nPos);
WINUSERAPI HMENU WINAPI GetSystemMenu(HWND hWnd, BOOL bRevert);
WINUSERAPI BOOL WINAPI EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable);
// Returns the previous check state, or -1 converted to DWORD when the item does not exist. The
// flags in uCheck carry both the new state and the way to find the item.
WINUSERAPI DWORD WINAPI CheckMenuItem(HMENU hmenu, UINT uIDCheckItem, UINT uCheck);
WINUSERAPI BOOL WINAPI TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd,
                                      const RECT *prcRect);
// The window must belong to the calling thread, as it receives the menu's messages. lptpm may be
// null; otherwise its cbSize is set and rcExclude names a screen area the popup should not cover.
WINUSERAPI BOOL WINAPI TrackPopupMenuEx(HMENU hMenu, UINT uFlags, int x, int y, HWND hwnd, LPTPMPARAMS lptpm);

} // extern "C"
