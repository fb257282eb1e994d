#pragma once
// Geometry records shared by the kernel's records, the runtimes and the
// desktop: declared once here.
#include "ntdef.h"

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT;
static_assert(sizeof(RECT) == 16, "RECT layout");
typedef RECT *LPRECT;
typedef const RECT *LPCRECT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *LPPOINT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *LPSIZE;

typedef DWORD COLORREF;
