/*
 * Fixes the binary interface between the OpenGL runtime and a driver, and declares the driver's
 * exports from a single macro list. A context handle made by one of the create entries is what the
 * later context calls take. Setting a context hands back the proc table through which the runtime
 * reaches the driver's GL functions. Because the prototypes are generated from the list, an
 * implementation whose parameters match but whose result type differs fails to compile.
 */
#pragma once
// The OpenGL runtime's side of an installable client driver: the nineteen
// Drv* entry points a driver exports, as one list X(result, name,
// arguments), in the order the runtime's loader looks them up.
#include "windows.h"

// An integer as wide as a pointer, so a driver can keep either a pointer or an index in it.
typedef ULONG_PTR DHGLRC;
typedef DWORD COLORREF;
// The entries below use this type only through pointers, so an incomplete declaration is enough
// here.
typedef struct tagPIXELFORMATDESCRIPTOR PIXELFORMATDESCRIPTOR;
typedef struct tagLAYERPLANEDESCRIPTOR LAYERPLANEDESCRIPTOR;
// The proc table a driver hands the runtime for a thread: the count of the
// runtime's positional entries (336) and the entries in position order.
typedef struct _GLCLTPROCTABLE {
    int cEntries;
    // A function is identified by its index alone, so moving an entry would make the runtime call
    // the wrong one.
    FARPROC glDispatchTable[336];
} GLCLTPROCTABLE;
typedef void(APIENTRY *PFN_SETPROCTABLE)(const GLCLTPROCTABLE *);
typedef struct _PRESENTBUFFERS PRESENTBUFFERS;

#define GL_ICD_ENTRIES(X)                                                                                    \
    X(BOOL, DrvCopyContext, DHGLRC, DHGLRC, UINT)                                                            \
    X(DHGLRC, DrvCreateContext, HDC)                                                                         \
    X(DHGLRC, DrvCreateLayerContext, HDC, INT)                                                               \
    X(BOOL, DrvDeleteContext, DHGLRC)                                                                        \
    X(BOOL, DrvDescribeLayerPlane, HDC, INT, INT, UINT, LAYERPLANEDESCRIPTOR *)                              \
    X(LONG, DrvDescribePixelFormat, HDC, INT, ULONG, PIXELFORMATDESCRIPTOR *)                                \
    X(INT, DrvGetLayerPaletteEntries, HDC, INT, INT, INT, COLORREF *)                                        \
    X(FARPROC, DrvGetProcAddress, LPCSTR)                                                                    \
    X(BOOL, DrvPresentBuffers, HDC, PRESENTBUFFERS *)                                                        \
    X(BOOL, DrvRealizeLayerPalette, HDC, INT, BOOL)                                                          \
    X(BOOL, DrvReleaseContext, DHGLRC)                                                                       \
    X(void, DrvSetCallbackProcs, INT, FARPROC *)                                                             \
    X(const GLCLTPROCTABLE *, DrvSetContext, HDC, DHGLRC, PFN_SETPROCTABLE)                                  \
    X(INT, DrvSetLayerPaletteEntries, HDC, INT, INT, INT, const COLORREF *)                                  \
    X(BOOL, DrvSetPixelFormat, HDC, LONG)                                                                    \
    X(BOOL, DrvShareLists, DHGLRC, DHGLRC)                                                                   \
    X(BOOL, DrvSwapBuffers, HDC)                                                                             \
    X(BOOL, DrvSwapLayerBuffers, HDC, UINT)                                                                  \
    X(BOOL, DrvValidateVersion, ULONG)

// Kept by hand: adding or removing a line in the list means changing this number too.
#define GL_ICD_ENTRY_COUNT 19

// C linkage keeps the exported names unmangled, and default visibility exports them even in a
// build that hides symbols. The variadic part takes the argument types, so X(BOOL, DrvSwapBuffers,
// HDC) declares DrvSwapBuffers(HDC).
#define QX_GL_ICD_DECLARE(result, name, ...)                                                                 \
    extern "C" __attribute__((visibility("default"))) result APIENTRY name(__VA_ARGS__);
GL_ICD_ENTRIES(QX_GL_ICD_DECLARE)
#undef QX_GL_ICD_DECLARE
