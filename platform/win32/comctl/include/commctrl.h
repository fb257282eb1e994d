/*
 * Sets the terms on which programs and the control classes talk: a caller fills a record and sends
 * its address in lParam with one of the class's messages, and the window procedure reads it or
 * fills it in place. Mask bits in the item and column records tell which fields take part in a
 * call. News from the list and tree views goes the other way, as WM_NOTIFY records that start with
 * an NMHDR. Image lists are plain functions on an opaque handle instead. Message numbers and
 * record layouts are a binary contract, so fields must not be reordered or resized.
 */
#pragma once
// The common controls (qxcomctl32): the trackbar ("msctls_trackbar32"),
// tooltip ("tooltips_class32"), tree-view ("SysTreeView32") and list-view
// ("SysListView32") classes,
// registered by InitCommonControls, with their messages, styles and
// records, and the image lists.
#include <cstdint>

#include "windows.h"
#include "winuser.h"

#if defined(QX_BUILDING_PLATFORM)
// Default visibility keeps these functions exported even when the library is built with hidden
// symbols. Programs that include the header get an empty macro and plain declarations.
#define COMCTLAPI __attribute__((visibility("default")))
#else
#define COMCTLAPI
#endif

// The scroll messages a trackbar sends its parent.
#ifndef WM_HSCROLL
#define WM_HSCROLL 0x0114
// The guard above tests WM_HSCROLL alone, so the two messages are defined together or not at all.
#define WM_VSCROLL 0x0115
#endif

#define TRACKBAR_CLASSA "msctls_trackbar32"
#define TOOLTIPS_CLASSA "tooltips_class32"

typedef struct tagINITCOMMONCONTROLSEX {
    // The caller stores the size of the record here before the call, as usual for Win32 records
    // that may grow.
    DWORD dwSize;
    DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;
// These are bits and can be joined: both together make 0xC.
#define ICC_BAR_CLASSES 0x4
#define ICC_TAB_CLASSES 0x8

extern "C" {
COMCTLAPI void WINAPI InitCommonControls(void);
COMCTLAPI BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX *picce);
}

// ---- Trackbar ----

#define TBS_AUTOTICKS 0x0001
#define TBS_VERT 0x0002
// A style of value 0 cannot be tested with &. A horizontal trackbar is one without TBS_VERT.
#define TBS_HORZ 0x0000
#define TBS_TOP 0x0004
#define TBS_BOTTOM 0x0000
// Shares its bit with TBS_TOP. Which of the two is meant depends on TBS_VERT, and TBS_BOTTOM and
// TBS_RIGHT are likewise the absence of this bit.
#define TBS_LEFT 0x0004
#define TBS_RIGHT 0x0000
#define TBS_BOTH 0x0008
#define TBS_NOTICKS 0x0010
#define TBS_ENABLESELRANGE 0x0020
#define TBS_FIXEDLENGTH 0x0040
#define TBS_NOTHUMB 0x0080
#define TBS_TOOLTIPS 0x0100
#define TBS_REVERSED 0x0200
#define TBS_DOWNISLEFT 0x0400

#define TBM_GETPOS (WM_USER)
#define TBM_GETRANGEMIN (WM_USER + 1)
#define TBM_GETRANGEMAX (WM_USER + 2)
#define TBM_GETTIC (WM_USER + 3)
#define TBM_SETTIC (WM_USER + 4)
#define TBM_SETPOS (WM_USER + 5)
#define TBM_SETRANGE (WM_USER + 6)
#define TBM_SETRANGEMIN (WM_USER + 7)
#define TBM_SETRANGEMAX (WM_USER + 8)
#define TBM_CLEARTICS (WM_USER + 9)
#define TBM_GETPTICS (WM_USER + 14)
#define TBM_GETTICPOS (WM_USER + 15)
#define TBM_GETNUMTICS (WM_USER + 16)
#define TBM_SETTICFREQ (WM_USER + 20)
#define TBM_SETPAGESIZE (WM_USER + 21)
#define TBM_GETPAGESIZE (WM_USER + 22)
#define TBM_SETLINESIZE (WM_USER + 23)
#define TBM_GETLINESIZE (WM_USER + 24)
#define TBM_GETTHUMBRECT (WM_USER + 25)
#define TBM_GETCHANNELRECT (WM_USER + 26)
#define TBM_SETTHUMBLENGTH (WM_USER + 27)
#define TBM_GETTHUMBLENGTH (WM_USER + 28)
#define TBM_SETBUDDY (WM_USER + 32)
#define TBM_GETBUDDY (WM_USER + 33)

// These codes arrive in the low word of wParam of WM_HSCROLL or WM_VSCROLL.
#define TB_LINEUP 0
#define TB_LINEDOWN 1
#define TB_PAGEUP 2
#define TB_PAGEDOWN 3
#define TB_THUMBPOSITION 4
#define TB_THUMBTRACK 5
#define TB_TOP 6
#define TB_BOTTOM 7
#define TB_ENDTRACK 8

// ---- Tooltip ----

typedef struct tagTOOLINFOA {
    // Must be set by the caller: the tooltip class refuses a record whose size is out of the range
    // it knows.
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    // Together with hwnd this identifies a tool; neither is enough alone.
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    LPSTR lpszText;
    LPARAM lParam;
    void *lpReserved;
} TOOLINFOA, TTTOOLINFOA, *LPTOOLINFOA;
#if defined(__i386__)
// On i386: two UINTs, hwnd and uId take 16 bytes, rect 16, and the last four fields 16, which
// makes 48. Without lpReserved it is 44, the smallest size the tooltip class takes.
static_assert(sizeof(TOOLINFOA) == 48, "TOOLINFOA layout");
#endif

#define TTF_IDISHWND 0x0001
#define TTF_CENTERTIP 0x0002
#define TTF_SUBCLASS 0x0010
#define TTF_TRACK 0x0020
#define TTF_ABSOLUTE 0x0080
#define TTF_TRANSPARENT 0x0100

#define TTS_ALWAYSTIP 0x01
#define TTS_NOPREFIX 0x02

// Tooltip and trackbar messages both count from WM_USER and overlap: WM_USER + 1 is TTM_ACTIVATE
// here but TBM_GETRANGEMIN for a trackbar. The number has a meaning only together with the class
// of the window it is sent to.
#define TTM_ACTIVATE (WM_USER + 1)
#define TTM_ADDTOOLA (WM_USER + 4)
#define TTM_DELTOOLA (WM_USER + 5)
#define TTM_GETTEXTA (WM_USER + 11)
#define TTM_UPDATETIPTEXTA (WM_USER + 12)
#define TTM_GETTOOLCOUNT (WM_USER + 13)
#define TTM_TRACKACTIVATE (WM_USER + 17)
#define TTM_TRACKPOSITION (WM_USER + 18)
#define TTM_SETTIPBKCOLOR (WM_USER + 19)
#define TTM_SETTIPTEXTCOLOR (WM_USER + 20)
#define TTM_GETTIPBKCOLOR (WM_USER + 22)
#define TTM_GETTIPTEXTCOLOR (WM_USER + 23)

// ---- Image lists ----

struct _IMAGELIST;
// The struct is only declared here, so callers can hold and pass the pointer but not reach into
// the list.
typedef struct _IMAGELIST *HIMAGELIST;
#define ILC_MASK 0x0001
#define ILC_COLOR32 0x0020
#define ILD_NORMAL 0x0000
#define ILD_TRANSPARENT 0x0001

extern "C" {
// cGrow is accepted for the sake of the signature and has no effect; the list grows as needed.
COMCTLAPI HIMAGELIST WINAPI ImageList_Create(int cx, int cy, UINT flags, int cInitial, int cGrow);
COMCTLAPI BOOL WINAPI ImageList_Destroy(HIMAGELIST himl);
// Index -1 appends a copy of the icon; another index replaces that image.
COMCTLAPI int WINAPI ImageList_ReplaceIcon(HIMAGELIST himl, int i, HICON hicon);
COMCTLAPI int WINAPI ImageList_GetImageCount(HIMAGELIST himl);
COMCTLAPI BOOL WINAPI ImageList_Remove(HIMAGELIST himl, int i);
COMCTLAPI BOOL WINAPI ImageList_Draw(HIMAGELIST himl, int i, HDC hdcDst, int x, int y, UINT fStyle);
}
// Returns what ImageList_ReplaceIcon returns, the index of the new image or -1 on failure.
#define ImageList_AddIcon(himl, hicon) ImageList_ReplaceIcon(himl, -1, hicon)
#define ImageList_RemoveAll(himl) ImageList_Remove(himl, -1)

// ---- Notifications and custom draw ----

#define NM_FIRST 0u
// Codes are unsigned and count down from zero by wrapping: 0u - 2 is 0xFFFFFFFE. Compare them with
// the unsigned hdr.code, not with a negative value in a wider signed type.
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)
#define NM_SETFOCUS (NM_FIRST - 7)
#define NM_KILLFOCUS (NM_FIRST - 8)
#define NM_CUSTOMDRAW (NM_FIRST - 12)

#define CDDS_PREPAINT 0x00000001
#define CDDS_POSTPAINT 0x00000002
#define CDDS_ITEM 0x00010000
// Equals 0x00010001: the item bit joined to the stage, so a handler has to compare the whole value
// to tell it from the CDDS_PREPAINT of the whole control.
#define CDDS_ITEMPREPAINT (CDDS_ITEM | CDDS_PREPAINT)
#define CDRF_DODEFAULT 0x00000000
#define CDRF_NOTIFYITEMDRAW 0x00000020
#define CDRF_SKIPDEFAULT 0x00000004
#define CDIS_SELECTED 0x0001
#define CDIS_FOCUS 0x0010

typedef struct tagNMCUSTOMDRAWINFO {
    // Has to stay first. The parent receives one pointer in lParam, reads it as an NMHDR to learn
    // the code, and then casts the same pointer to the full record.
    NMHDR hdr;
    DWORD dwDrawStage;
    HDC hdc;
    RECT rc;
    DWORD_PTR dwItemSpec;
    UINT uItemState;
    LPARAM lItemlParam;
} NMCUSTOMDRAW, *LPNMCUSTOMDRAW;

// ---- Tree view ----

#define WC_TREEVIEWA "SysTreeView32"
struct _TREEITEM;
typedef struct _TREEITEM *HTREEITEM;
// The three TVI values are markers and not real items, so they must be compared and never
// dereferenced. Going through intptr_t extends the sign to the pointer's width; with 32 bits they
// are 0xFFFF0000, 0xFFFF0001 and 0xFFFF0002.
#define TVI_ROOT (reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x10000)))
#define TVI_FIRST (reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFF)))
#define TVI_LAST (reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFE)))

#define TVS_HASBUTTONS 0x0001
#define TVS_HASLINES 0x0002
#define TVS_LINESATROOT 0x0004
#define TVS_EDITLABELS 0x0008
#define TVS_DISABLEDRAGDROP 0x0010
#define TVS_SHOWSELALWAYS 0x0020
#define TVS_TRACKSELECT 0x0200
#define TVS_FULLROWSELECT 0x1000
#define TVS_NOSCROLL 0x2000

#define TVIF_TEXT 0x0001
#define TVIF_IMAGE 0x0002
#define TVIF_PARAM 0x0004
#define TVIF_STATE 0x0008
#define TVIF_HANDLE 0x0010
#define TVIF_SELECTEDIMAGE 0x0020
#define TVIF_CHILDREN 0x0040

#define TVIS_SELECTED 0x0002
#define TVIS_EXPANDED 0x0020

typedef struct tagTVITEMA {
    // TVIF bits that name the fields in use; the others need not hold meaningful values.
    UINT mask;
    HTREEITEM hItem;
    UINT state;
    // Tells which bits of state count, so that a caller can change one without knowing the rest.
    UINT stateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    int iSelectedImage;
    int cChildren;
    LPARAM lParam;
} TVITEMA, *LPTVITEMA;

typedef struct tagTVINSERTSTRUCTA {
    HTREEITEM hParent;
    HTREEITEM hInsertAfter;
    TVITEMA item;
} TVINSERTSTRUCTA, *LPTVINSERTSTRUCTA;

typedef struct tagNMTREEVIEWA {
    NMHDR hdr;
    UINT action;
    TVITEMA itemOld;
    TVITEMA itemNew;
    POINT ptDrag;
} NMTREEVIEWA, *LPNMTREEVIEWA;

typedef struct tagNMTVCUSTOMDRAW {
    NMCUSTOMDRAW nmcd;
    COLORREF clrText;
    COLORREF clrTextBk;
    int iLevel;
} NMTVCUSTOMDRAW, *LPNMTVCUSTOMDRAW;

typedef struct tagTVHITTESTINFO {
    POINT pt;
    UINT flags;
    HTREEITEM hItem;
} TVHITTESTINFO, *LPTVHITTESTINFO;
#define TVHT_NOWHERE 0x0001
// Joins the bits 0x02, 0x04 and 0x40, so a hit is tested with & and not with ==.
#define TVHT_ONITEM 0x0046

#if defined(__i386__)
static_assert(sizeof(TVITEMA) == 40, "TVITEMA layout");
static_assert(sizeof(TVINSERTSTRUCTA) == 48, "TVINSERTSTRUCTA layout");
// On i386: 12 for the NMHDR, 4 for action, twice 40 for the items and 8 for the point make 104.
static_assert(sizeof(NMTREEVIEWA) == 104, "NMTREEVIEWA layout");
static_assert(sizeof(NMTVCUSTOMDRAW) == 60, "NMTVCUSTOMDRAW layout");
#endif

// Lies 256 above LVM_FIRST, and the highest list-view message below is LVM_FIRST + 143, so the two
// ranges do not meet.
#define TV_FIRST 0x1100
#define TVM_INSERTITEMA (TV_FIRST + 0)
#define TVM_DELETEITEM (TV_FIRST + 1)
#define TVM_EXPAND (TV_FIRST + 2)
#define TVM_GETITEMRECT (TV_FIRST + 4)
#define TVM_GETCOUNT (TV_FIRST + 5)
#define TVM_GETIMAGELIST (TV_FIRST + 8)
#define TVM_SETIMAGELIST (TV_FIRST + 9)
#define TVM_GETNEXTITEM (TV_FIRST + 10)
#define TVM_SELECTITEM (TV_FIRST + 11)
#define TVM_GETITEMA (TV_FIRST + 12)
#define TVM_SETITEMA (TV_FIRST + 13)
#define TVM_HITTEST (TV_FIRST + 17)
#define TVM_SETITEMHEIGHT (TV_FIRST + 27)
#define TVM_GETITEMHEIGHT (TV_FIRST + 28)
// The plain names stand for the ANSI messages, whose records hold char text.
#define TVM_INSERTITEM TVM_INSERTITEMA
#define TVM_GETITEM TVM_GETITEMA
#define TVM_SETITEM TVM_SETITEMA

#define TVSIL_NORMAL 0
#define TVE_COLLAPSE 0x0001
#define TVE_EXPAND 0x0002
// Has the bits of both TVE_COLLAPSE and TVE_EXPAND, so testing for TVE_EXPAND alone with & also
// matches a toggle.
#define TVE_TOGGLE 0x0003

#define TVGN_ROOT 0x0000
#define TVGN_NEXT 0x0001
#define TVGN_PREVIOUS 0x0002
#define TVGN_PARENT 0x0003
#define TVGN_CHILD 0x0004
#define TVGN_FIRSTVISIBLE 0x0005
#define TVGN_NEXTVISIBLE 0x0006
#define TVGN_CARET 0x0009

#define TVC_UNKNOWN 0x0000
#define TVC_BYMOUSE 0x0001
#define TVC_BYKEYBOARD 0x0002

// Wraps like NM_FIRST: TVN_SELCHANGEDA is 0u - 402, or 4294966894.
#define TVN_FIRST (0u - 400u)
#define TVN_SELCHANGINGA (TVN_FIRST - 1)
#define TVN_SELCHANGEDA (TVN_FIRST - 2)
#define TVN_ITEMEXPANDINGA (TVN_FIRST - 5)
#define TVN_ITEMEXPANDEDA (TVN_FIRST - 6)
#define TVN_SELCHANGED TVN_SELCHANGEDA
#define TVN_ITEMEXPANDED TVN_ITEMEXPANDEDA

// ---- List view ----

#define WC_LISTVIEWA "SysListView32"
#define LVS_EX_TRACKSELECT 0x00000008
#define LVS_EX_FULLROWSELECT 0x00000020
#define LV_VIEW_ICON 0
#define LV_VIEW_DETAILS 1
#define LV_VIEW_SMALLICON 2
// The highest view number; LVM_SETVIEW refuses anything above it.
#define LV_VIEW_LIST 3

#define LVIF_TEXT 0x0001
#define LVIF_IMAGE 0x0002
#define LVIF_PARAM 0x0004
#define LVIF_STATE 0x0008
#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002
// Zero asks for no state at all, so every item matches.
#define LVNI_ALL 0x0000
#define LVNI_FOCUSED 0x0001
#define LVNI_SELECTED 0x0002
#define LVCF_FMT 0x0001
#define LVCF_WIDTH 0x0002
#define LVCF_TEXT 0x0004
#define LVHT_NOWHERE 0x0001
// Joins the bits 0x02, 0x04 and 0x08. The list view reports the whole set for a hit and does not
// tell the parts of a row apart.
#define LVHT_ONITEM 0x000E

typedef struct tagLVITEMA {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    LPSTR pszText;
    // Size of the caller's buffer in characters, with the closing zero included.
    int cchTextMax;
    int iImage;
    LPARAM lParam;
    int iIndent;
} LVITEMA, *LPLVITEMA;

typedef struct tagLVCOLUMNA {
    UINT mask;
    int fmt;
    int cx;
    LPSTR pszText;
    int cchTextMax;
    int iSubItem;
} LVCOLUMNA, *LPLVCOLUMNA;

typedef struct tagNMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
} NMLISTVIEW, *LPNMLISTVIEW;

typedef struct tagNMITEMACTIVATE {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
    // The fields before this one match NMLISTVIEW in order and type, so the record is that one
    // plus these 4 bytes: 48 against 44 on i386.
    UINT uKeyFlags;
} NMITEMACTIVATE, *LPNMITEMACTIVATE;

typedef struct tagLVHITTESTINFO {
    POINT pt;
    UINT flags;
    int iItem;
} LVHITTESTINFO, *LPLVHITTESTINFO;

#if defined(__i386__)
static_assert(sizeof(LVITEMA) == 40, "LVITEMA layout");
static_assert(sizeof(LVCOLUMNA) == 24, "LVCOLUMNA layout");
static_assert(sizeof(NMLISTVIEW) == 44, "NMLISTVIEW layout");
static_assert(sizeof(NMITEMACTIVATE) == 48, "NMITEMACTIVATE layout");
#endif

#define LVM_FIRST 0x1000
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_GETITEMA (LVM_FIRST + 5)
#define LVM_SETITEMA (LVM_FIRST + 6)
#define LVM_INSERTITEMA (LVM_FIRST + 7)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_GETITEMRECT (LVM_FIRST + 14)
#define LVM_HITTEST (LVM_FIRST + 18)
#define LVM_INSERTCOLUMNA (LVM_FIRST + 27)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)
#define LVM_GETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 55)
#define LVM_SETVIEW (LVM_FIRST + 142)
#define LVM_GETVIEW (LVM_FIRST + 143)
#define LVM_GETITEM LVM_GETITEMA
#define LVM_SETITEM LVM_SETITEMA
#define LVM_INSERTITEM LVM_INSERTITEMA
#define LVM_INSERTCOLUMN LVM_INSERTCOLUMNA

// 0u - 100 wraps, which makes LVN_ITEMCHANGED 4294967195.
#define LVN_FIRST (0u - 100u)
#define LVN_ITEMCHANGED (LVN_FIRST - 1)
