/*
 * Declares the drawing side of a simulated Win32 desktop: opaque handles, binary records,
 * constants and the exported C entry points that take them. The usual path starts with a device
 * context, selects a bitmap, brush, pen, font or region into it, draws, then puts the former
 * object back before the new one is deleted. The context is the shared state: colours, modes, clip
 * and current position set by one call govern later ones. Record sizes are pinned by
 * static_assert, since callers and implementation must agree on each byte offset. The WGL group
 * builds on the same contexts and needs a pixel format set before a rendering context is created.
 * winuser.h includes this header for its handles and LOGFONTA.
 */
#pragma once
// Device contexts, bitmaps, brushes, pens, palettes and regions of the
// simulated desktop. Declares only what the system uses.
#include "ntdef.h"
#include "windef.h"

// The struct is left incomplete so that a handle is a distinct pointer type. Passing an HBRUSH
// where an HDC is expected then fails to compile, which plain void pointers would let through.
struct HDC__;
typedef HDC__ *HDC;

// As a void pointer this accepts a bitmap, brush, pen, font or region handle without a cast. The
// way back does need one in C++, so results of SelectObject and GetStockObject are cast to the
// kind the caller knows it has.
typedef void *HGDIOBJ;
struct HBITMAP__;
typedef HBITMAP__ *HBITMAP;
struct HBRUSH__;
typedef HBRUSH__ *HBRUSH;
struct HPEN__;
typedef HPEN__ *HPEN;
struct HFONT__;
typedef HFONT__ *HFONT;
struct HPALETTE__;
typedef HPALETTE__ *HPALETTE;
struct HRGN__;
typedef HRGN__ *HRGN;

// Red lands in the low byte: RGB(0x12, 0x34, 0x56) gives 0x00563412. The BYTE casts drop higher
// bits rather than clamp, so RGB(256, 0, 0) is black, and the top byte stays zero.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
// For 0x00563412 the WORD cast keeps 0x3412 and the shift leaves 0x34. GetBValue shifts the whole
// value by 16, giving 0x56, and its BYTE cast discards whatever was in the top byte.
#define GetGValue(c) ((BYTE)(((WORD)(c)) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))
// RGB leaves the top byte zero, so no colour it builds can equal this value; white is 0x00FFFFFF.
// Test a returned COLORREF against it before splitting the channels, or a failure reads as white.
#define CLR_INVALID 0xFFFFFFFF

// Blue comes first in memory, so on a little-endian machine the record read as a DWORD is
// 0x00RRGGBB. COLORREF holds 0x00BBGGRR: copying one onto the other without reordering swaps red
// and blue.
typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFOHEADER {
    // Holds the record's own size, which the caller fills in before the call; it tells this header
    // apart from longer or shorter ones that begin the same way.
    DWORD biSize;
    LONG biWidth;
    // The sign carries the row order: positive means the first row in memory is the bottom one,
    // negative means it is the top one. Use the absolute value for sizes.
    LONG biHeight;
    WORD biPlanes;
    // With the width this fixes the row length, which DIBs round up to four bytes: ((width * bits
    // + 31) / 32) * 4. Three pixels of 24 bits are 72 bits, so (72 + 31) / 32 is 3 and the row
    // takes 12 bytes, not 9.
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    // Zero stands for the full table of the depth, so an 8-bit image then has 256 entries. Code
    // that sizes or walks the colour table has to treat zero that way rather than as an empty
    // table.
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER;
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER layout");

typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    // Declared with one element but used as the start of a longer table. A 256-colour image needs
    // 40 + 256 * 4 = 1064 bytes, far more than sizeof(BITMAPINFO). With BI_BITFIELDS three DWORD
    // channel masks begin at this place.
    RGBQUAD bmiColors[1];
} BITMAPINFO, *PBITMAPINFO, *LPBITMAPINFO;

typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP;

typedef struct tagDIBSECTION {
    // Standing first, the BITMAP part shares its address with the whole record, so code that knows
    // just BITMAP can read the front of a DIBSECTION buffer.
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
} DIBSECTION;
#if defined(__i386__)
// The pointer bmBits and the handle dshSection change width with the platform, so these sizes hold
// for 32-bit x86: 16 + 4 + 4 = 24, and 24 + 40 + 12 + 4 + 4 = 84.
static_assert(sizeof(BITMAP) == 24, "BITMAP layout");
static_assert(sizeof(DIBSECTION) == 84, "DIBSECTION layout");
#endif

typedef struct _PALETTEENTRY { // the tag the runtimes' records declare it by
    // Red comes first here, the reverse of RGBQUAD. Turning a palette into a DIB colour table
    // therefore means moving the channels one by one; a block copy would exchange red and blue.
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
} PALETTEENTRY, *LPPALETTEENTRY;

typedef struct tagLOGPALETTE {
    WORD palVersion;
    WORD palNumEntries;
    // First element of palNumEntries entries that follow in the same allocation. A 256-entry
    // palette takes 4 + 256 * 4 = 1028 bytes.
    PALETTEENTRY palPalEntry[1];
} LOGPALETTE, *LPLOGPALETTE;

typedef struct tagLOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    // Its meaning depends on lbStyle: a hatch number for BS_HATCHED, a bitmap handle for
    // BS_PATTERN, nothing for BS_SOLID. ULONG_PTR makes it wide enough for the handle.
    ULONG_PTR lbHatch;
} LOGBRUSH;

typedef struct tagLOGPEN {
    UINT lopnStyle;
    // A POINT although a pen has one width: x carries the width and y is not used.
    POINT lopnWidth;
    COLORREF lopnColor;
} LOGPEN;

#define LF_FACESIZE 32
typedef struct tagLOGFONTA {
    // A positive height asks for a cell height, a negative one for the character height without
    // internal leading. Nine points at 96 dots per inch is 9 * 96 / 72 = 12, passed as -12.
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    // The 32 bytes include the terminating zero, so a face name has at most 31 characters.
    CHAR lfFaceName[LF_FACESIZE];
} LOGFONTA, *LPLOGFONTA;
static_assert(sizeof(LOGFONTA) == 60, "LOGFONTA layout");
#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define CLEARTYPE_QUALITY 5
#define CLEARTYPE_NATURAL_QUALITY 6

typedef struct _BLENDFUNCTION {
    BYTE BlendOp;
    BYTE BlendFlags;
    // Scales the whole source, 255 leaving it unchanged. With AC_SRC_ALPHA in AlphaFormat the
    // pixels' own alpha applies too, and their colours are expected to be premultiplied by it. The
    // four-byte record is passed to AlphaBlend by value.
    BYTE SourceConstantAlpha;
    BYTE AlphaFormat;
} BLENDFUNCTION;
#define AC_SRC_OVER 0x00
#define AC_SRC_ALPHA 0x01

typedef USHORT COLOR16;
typedef struct _TRIVERTEX {
    LONG x;
    LONG y;
    // Channels are 16 bits wide, so an 8-bit value goes into the high byte: 0x80 becomes 0x8000.
    // Storing 0x80 unshifted would give a nearly black vertex.
    COLOR16 Red;
    COLOR16 Green;
    COLOR16 Blue;
    COLOR16 Alpha;
} TRIVERTEX, *PTRIVERTEX;
typedef struct _GRADIENT_RECT {
    // Both members are indexes into the TRIVERTEX array given to GradientFill, not coordinates.
    // They must be below its nVertex count.
    ULONG UpperLeft;
    ULONG LowerRight;
} GRADIENT_RECT;
#define GRADIENT_FILL_RECT_H 0x00
#define GRADIENT_FILL_RECT_V 0x01

#define BI_RGB 0L
#define BI_BITFIELDS 3L
#define DIB_RGB_COLORS 0
// With this usage the colour table holds WORD indexes into the palette of the DC instead of
// RGBQUADs, so 256 entries take 512 bytes rather than 1024.
#define DIB_PAL_COLORS 1
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_PAL 5
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_MEMDC 10
// All bits set, widened through LONG_PTR to the pointer's size. It is distinct from null, so a
// caller of SelectObject that also handles regions has to test for both.
#define HGDI_ERROR ((HGDIOBJ)(LONG_PTR)-1)
#define CBM_INIT 0x04L

// Device capabilities.
#define TECHNOLOGY 2
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
// The answer for this index is a set of RC_ bits. Palette figures such as SIZEPALETTE have meaning
// when RC_PALETTE is among them.
#define RASTERCAPS 38
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SIZEPALETTE 104
#define VREFRESH 116
#define DT_RASDISPLAY 1
#define RC_BITBLT 1
#define RC_PALETTE 0x0100
#define RC_DI_BITMAP 0x0080
#define RC_DIBTODEV 0x0200
#define RC_STRETCHBLT 0x0800
#define RC_STRETCHDIB 0x2000
#define GDI_ERROR (0xFFFFFFFFL)

// Raster operations: the index byte of a ternary operation, bit (P << 2 |
// S << 1 | D) the result for those pattern, source and destination bits.
#define SRCCOPY 0x00CC0020
// Worked through: 0xEE is 11101110 in binary. Bits 0 and 4, where source and destination are both
// 0, are clear and the other six are set, which is S OR D whatever the pattern.
#define SRCPAINT 0x00EE0086
#define SRCAND 0x008800C6
#define SRCINVERT 0x00660046
#define SRCERASE 0x00440328
#define NOTSRCCOPY 0x00330008
#define NOTSRCERASE 0x001100A6
#define MERGECOPY 0x00C000CA
#define MERGEPAINT 0x00BB0226
// Index 0xF0 follows the pattern bit alone, so no source is read. For an index i the source is
// unused when ((i >> 2) ^ i) & 0x33 is zero: 0x5A of PATINVERT gives 0, 0xCC of SRCCOPY gives
// 0x33.
#define PATCOPY 0x00F00021
#define PATPAINT 0x00FB0A09
#define PATINVERT 0x005A0049
#define DSTINVERT 0x00550009
#define BLACKNESS 0x00000042
#define WHITENESS 0x00FF0062
// This flag and NOMIRRORBITMAP sit above the index byte and are ORed onto an operation. Extract
// the index with (rop >> 16) & 0xFF: SRCCOPY | CAPTUREBLT is 0x40CC0020 and still yields 0xCC.
#define CAPTUREBLT 0x40000000
#define NOMIRRORBITMAP 0x80000000

// Stretching, background and mix modes.
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
#define STRETCH_ANDSCANS BLACKONWHITE
#define STRETCH_ORSCANS WHITEONBLACK
#define STRETCH_DELETESCANS COLORONCOLOR
#define STRETCH_HALFTONE HALFTONE
#define TRANSPARENT 1
#define OPAQUE 2
#define R2_BLACK 1
// A binary operation's number less one is its truth table, bit (P << 1 | D) being the result.
// R2_NOT is 6 - 1 = 0101, NOT D; R2_COPYPEN is 13 - 1 = 1100, the pen alone.
#define R2_NOT 6
#define R2_XORPEN 7
#define R2_COPYPEN 13
#define R2_WHITE 16

// Stock objects.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define OEM_FIXED_FONT 10
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEVICE_DEFAULT_FONT 14
#define DEFAULT_PALETTE 15
#define SYSTEM_FIXED_FONT 16
#define DEFAULT_GUI_FONT 17
#define DC_BRUSH 18
#define DC_PEN 19

// Brush and pen styles.
#define BS_SOLID 0
#define BS_NULL 1
#define BS_HOLLOW BS_NULL
#define BS_HATCHED 2
#define BS_PATTERN 3
#define BS_DIBPATTERN 5
#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_NULL 5
#define PS_INSIDEFRAME 6

// Regions.
#define ERROR 0
// An empty region is a success and differs from ERROR, which is 0. Callers that want to know
// whether anything is left must compare with NULLREGION, not test for zero.
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_ERROR ERROR
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
// The one mode here whose result depends on the order of the sources: the first minus the second.
// RGN_COPY reads just the first.
#define RGN_DIFF 4
#define RGN_COPY 5

// Keeps the entry points visible to other modules when a library is built with hidden symbols by
// default. Together with the extern "C" block it gives them unmangled names to be looked up by.
#define WINGDIAPI __attribute__((visibility("default")))

extern "C" {

// Fonts by LOGFONT and their metrics.
typedef struct tagTEXTMETRICA {
    // Equals tmAscent plus tmDescent. The line step is this height plus tmExternalLeading, which
    // lies outside the cell; tmInternalLeading is already inside the ascent.
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
} TEXTMETRICA, *LPTEXTMETRICA;
// Eleven LONGs and nine BYTEs make 53 bytes; alignment to four pads the tail to 56.
static_assert(sizeof(TEXTMETRICA) == 56, "TEXTMETRICA layout");
#define FW_NORMAL 400
#define FW_BOLD 700
WINGDIAPI HFONT WINAPI CreateFontIndirectA(const LOGFONTA *lplf);
// The count c sets how much text is measured, so the string need not end in a zero.
WINGDIAPI BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, LPSIZE psizl);
WINGDIAPI BOOL WINAPI GetTextMetricsA(HDC hdc, LPTEXTMETRICA lptm);
// Text output from the top-left of the first cell.
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004
WINGDIAPI BOOL WINAPI ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT *lprect, LPCSTR lpString,
                                  UINT c, const INT *lpDx);
WINGDIAPI BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c);

// A display driver's escape (recorded; answered by the test, else 0).
#define QUERYESCSUPPORT 8
WINGDIAPI int WINAPI ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput, LPSTR lpOutData);
WINGDIAPI HDC WINAPI CreateCompatibleDC(HDC hdc);
// Hands back the bitmap and, through ppvBits, the address of its pixels, so callers can write them
// directly. Without a section handle that memory belongs to the bitmap: the pointer dies with
// DeleteObject.
WINGDIAPI HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO *pbmi, UINT usage, void **ppvBits,
                                          HANDLE hSection, DWORD offset);
// Returns the object that was selected before. Keep it and select it back before deleting the new
// one, since an object must not be deleted while a DC still uses it.
WINGDIAPI HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h);
WINGDIAPI BOOL WINAPI DeleteObject(HGDIOBJ ho);
WINGDIAPI int WINAPI GetObjectA(HANDLE h, int c, LPVOID pv);
WINGDIAPI DWORD WINAPI GetObjectType(HGDIOBJ h);
WINGDIAPI HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type);
WINGDIAPI HGDIOBJ WINAPI GetStockObject(int i);
WINGDIAPI int WINAPI GetDeviceCaps(HDC hdc, int index);

// Pixel formats: a number kept per window (for its DCs) or per other DC.
// SetPixelFormat takes a number of 1 or more once; the same number again is
// accepted, another fails with ERROR_INVALID_PIXEL_FORMAT. The descriptor is
// not read. WindowFromDC gives a window DC's window (null for others).
typedef struct tagPIXELFORMATDESCRIPTOR {
    WORD nSize;
    WORD nVersion;
    DWORD dwFlags;
    BYTE iPixelType;
    BYTE cColorBits;
    BYTE cRedBits, cRedShift, cGreenBits, cGreenShift, cBlueBits, cBlueShift, cAlphaBits, cAlphaShift;
    BYTE cAccumBits, cAccumRedBits, cAccumGreenBits, cAccumBlueBits, cAccumAlphaBits;
    BYTE cDepthBits, cStencilBits, cAuxBuffers;
    BYTE iLayerType;
    BYTE bReserved;
    DWORD dwLayerMask, dwVisibleMask, dwDamageMask;
} PIXELFORMATDESCRIPTOR, *LPPIXELFORMATDESCRIPTOR;
// The members up to bReserved fill 28 bytes and the three masks 12 more. The layer descriptor
// below shares those first 28 bytes and ends in a single COLORREF, hence 32.
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40, "PIXELFORMATDESCRIPTOR layout");
typedef struct tagLAYERPLANEDESCRIPTOR {
    WORD nSize;
    WORD nVersion;
    DWORD dwFlags;
    BYTE iPixelType;
    BYTE cColorBits;
    BYTE cRedBits, cRedShift, cGreenBits, cGreenShift, cBlueBits, cBlueShift, cAlphaBits, cAlphaShift;
    BYTE cAccumBits, cAccumRedBits, cAccumGreenBits, cAccumBlueBits, cAccumAlphaBits;
    BYTE cDepthBits, cStencilBits, cAuxBuffers;
    BYTE iLayerPlane;
    BYTE bReserved;
    COLORREF crTransparent;
} LAYERPLANEDESCRIPTOR, *LPLAYERPLANEDESCRIPTOR;
static_assert(sizeof(LAYERPLANEDESCRIPTOR) == 32, "LAYERPLANEDESCRIPTOR layout");
#define PFD_TYPE_RGBA 0
#define PFD_TYPE_COLORINDEX 1
#define PFD_MAIN_PLANE 0
#define PFD_DOUBLEBUFFER 0x00000001
#define PFD_STEREO 0x00000002
#define PFD_DRAW_TO_WINDOW 0x00000004
#define PFD_DRAW_TO_BITMAP 0x00000008
#define PFD_SUPPORT_GDI 0x00000010
#define PFD_SUPPORT_OPENGL 0x00000020
#define PFD_SWAP_EXCHANGE 0x00000200
#define PFD_SWAP_COPY 0x00000400
#define PFD_SWAP_LAYER_BUFFERS 0x00000800
#define PFD_SUPPORT_COMPOSITION 0x00008000
#define LPD_TYPE_COLORINDEX 1
#define ERROR_INVALID_PIXEL_FORMAT 2000L
WINGDIAPI int WINAPI GetPixelFormat(HDC hdc);
// The loaded OpenGL driver's formats first, then GDI's own eight; answers
// their total count (0 for a number past it).
WINGDIAPI int WINAPI DescribePixelFormat(HDC hdc, int iPixelFormat, UINT nBytes, LPPIXELFORMATDESCRIPTOR ppfd);
// Through the OpenGL runtime to its driver's DrvSwapBuffers.
WINGDIAPI BOOL WINAPI SwapBuffers(HDC hdc);
WINGDIAPI BOOL WINAPI SetPixelFormat(HDC hdc, int format, const PIXELFORMATDESCRIPTOR *ppfd);
// The OpenGL runtime's choice of the described format closest to the
// request (0 when none fits). The request's flags may say it does not care
// for double buffering, stereo or depth.
#define PFD_GENERIC_FORMAT 0x00000040
#define PFD_GENERIC_ACCELERATED 0x00001000
#define PFD_DEPTH_DONTCARE 0x20000000
// These high bits belong to a request for ChoosePixelFormat. They say which property may differ,
// and do not describe a format.
#define PFD_DOUBLEBUFFER_DONTCARE 0x40000000
#define PFD_STEREO_DONTCARE 0x80000000
WINGDIAPI int WINAPI ChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR *ppfd);

// The OpenGL runtime's context calls (opengl32): a rendering context over a
// DC of a window whose pixel format is set, made current per thread.
struct HGLRC__;
typedef HGLRC__ *HGLRC;
// A signature without parameters serves as a placeholder. What wglGetProcAddress returns must be
// cast to the function's real type before it is called, or arguments are passed wrongly.
typedef INT_PTR(WINAPI *FARPROC)(void);
#define WGL_SWAP_MAIN_PLANE 0x00000001
#define WGL_SWAP_OVERLAY1 0x00000002
WINGDIAPI HGLRC WINAPI wglCreateContext(HDC hdc);
WINGDIAPI HGLRC WINAPI wglCreateLayerContext(HDC hdc, int layerPlane);
WINGDIAPI BOOL WINAPI wglDeleteContext(HGLRC context);
// Rendering calls act on the calling thread's current context, so this comes before them. A null
// context releases the current one.
WINGDIAPI BOOL WINAPI wglMakeCurrent(HDC hdc, HGLRC context);
WINGDIAPI HGLRC WINAPI wglGetCurrentContext(void);
WINGDIAPI HDC WINAPI wglGetCurrentDC(void);
WINGDIAPI BOOL WINAPI wglShareLists(HGLRC first, HGLRC second);
WINGDIAPI BOOL WINAPI wglCopyContext(HGLRC source, HGLRC destination, UINT mask);
WINGDIAPI FARPROC WINAPI wglGetProcAddress(LPCSTR name);
WINGDIAPI BOOL WINAPI wglSwapLayerBuffers(HDC hdc, UINT planes);
WINGDIAPI BOOL WINAPI wglDescribeLayerPlane(HDC hdc, int format, int layerPlane, UINT bytes,
                                            LAYERPLANEDESCRIPTOR *lpd);
WINGDIAPI int WINAPI wglSetLayerPaletteEntries(HDC hdc, int layerPlane, int start, int count,
                                               const COLORREF *entries);
WINGDIAPI int WINAPI wglGetLayerPaletteEntries(HDC hdc, int layerPlane, int start, int count, COLORREF *entries);
WINGDIAPI BOOL WINAPI wglRealizeLayerPalette(HDC hdc, int layerPlane, BOOL realize);
// Repeated here because winuser.h includes this header before it defines HWND itself; WindowFromDC
// therefore spells out the pointer type.
struct HWND__;
WINGDIAPI HWND__ *WINAPI WindowFromDC(HDC hDC);

// Bitmaps.
WINGDIAPI HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount,
                                      const void *lpBits);
WINGDIAPI HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy);
WINGDIAPI HBITMAP WINAPI CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER *pbmih, DWORD flInit,
                                        const void *pjBits, const BITMAPINFO *pbmi, UINT iUsage);
// With a null lpvBits the call fills in the header instead of copying rows, so callers ask once
// for the format, allocate, and call again for the pixels.
WINGDIAPI int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits,
                               LPBITMAPINFO lpbmi, UINT usage);
WINGDIAPI int WINAPI SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const void *lpBits,
                               const BITMAPINFO *lpbmi, UINT ColorUse);
WINGDIAPI int WINAPI StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc,
                                   int ySrc, int SrcWidth, int SrcHeight, const void *lpBits,
                                   const BITMAPINFO *lpbmi, UINT iUsage, DWORD rop);

// Blits and their modes.
WINGDIAPI BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
WINGDIAPI BOOL WINAPI StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc,
                                 int xSrc, int ySrc, int wSrc, int hSrc, DWORD rop);
WINGDIAPI BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop);
WINGDIAPI BOOL WINAPI AlphaBlend(HDC hdcDest, int xoriginDest, int yoriginDest, int wDest, int hDest, HDC hdcSrc,
                                 int xoriginSrc, int yoriginSrc, int wSrc, int hSrc, BLENDFUNCTION ftn);
WINGDIAPI BOOL WINAPI GradientFill(HDC hdc, PTRIVERTEX pVertex, ULONG nVertex, PVOID pMesh, ULONG nMesh,
                                   ULONG ulMode);
WINGDIAPI int WINAPI SetStretchBltMode(HDC hdc, int mode);
WINGDIAPI int WINAPI GetStretchBltMode(HDC hdc);
WINGDIAPI BOOL WINAPI SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
WINGDIAPI COLORREF WINAPI GetPixel(HDC hdc, int x, int y);
WINGDIAPI COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color);

// Colours and modes of a DC.
WINGDIAPI COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color);
WINGDIAPI COLORREF WINAPI GetTextColor(HDC hdc);
// Like the other setters of this group that return a COLORREF or int, it gives back the previous
// value, which lets a painter restore the DC afterwards.
WINGDIAPI COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color);
WINGDIAPI COLORREF WINAPI GetBkColor(HDC hdc);
WINGDIAPI int WINAPI SetBkMode(HDC hdc, int mode);
WINGDIAPI int WINAPI GetBkMode(HDC hdc);
WINGDIAPI BOOL WINAPI SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
WINGDIAPI BOOL WINAPI GetViewportOrgEx(HDC hdc, LPPOINT lppt);

// Brushes and pens.
WINGDIAPI HBRUSH WINAPI CreateSolidBrush(COLORREF color);
WINGDIAPI HBRUSH WINAPI CreatePatternBrush(HBITMAP hbm);
WINGDIAPI HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH *plbrush);
WINGDIAPI HPEN WINAPI CreatePen(int iStyle, int cWidth, COLORREF color);

// Palettes.
WINGDIAPI HPALETTE WINAPI CreatePalette(const LOGPALETTE *plpal);
// Palettes have their own selector and are not passed to SelectObject. Selecting just attaches the
// palette; RealizePalette then maps its entries to the device.
WINGDIAPI HPALETTE WINAPI SelectPalette(HDC hdc, HPALETTE hPal, BOOL bForceBkgd);
WINGDIAPI UINT WINAPI RealizePalette(HDC hdc);
WINGDIAPI UINT WINAPI GetPaletteEntries(HPALETTE hpal, UINT iStart, UINT cEntries, LPPALETTEENTRY pPalEntries);
WINGDIAPI UINT WINAPI GetNearestPaletteIndex(HPALETTE h, COLORREF color);
// The system palette of an 8-bit screen (0 entries on deeper ones).
WINGDIAPI UINT WINAPI GetSystemPaletteEntries(HDC hdc, UINT iStart, UINT cEntries, LPPALETTEENTRY pPalEntries);

// Regions and clipping.
WINGDIAPI HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2);
WINGDIAPI HRGN WINAPI CreateRectRgnIndirect(const RECT *lprect);
WINGDIAPI BOOL WINAPI SetRectRgn(HRGN hrgn, int left, int top, int right, int bottom);
// The destination must be an existing region, whose content is replaced. It may also be one of the
// sources, which lets a caller accumulate rectangles into one region.
WINGDIAPI int WINAPI CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode);
WINGDIAPI int WINAPI GetRgnBox(HRGN hrgn, LPRECT lprc);
typedef struct _RGNDATAHEADER {
    DWORD dwSize;
    DWORD iType;
    DWORD nCount;
    DWORD nRgnSize;
    RECT rcBound;
} RGNDATAHEADER;
typedef struct _RGNDATA {
    // Start of nCount RECTs stored after the 32-byte header. Three rectangles need 32 + 3 * 16 =
    // 80 bytes, so allocate by the size GetRegionData reports rather than by sizeof(RGNDATA).
    RGNDATAHEADER rdh;
    char Buffer[1];
} RGNDATA, *LPRGNDATA;
#define RDH_RECTANGLES 1
// The region's rectangles after the header; with no buffer, the size needed.
WINGDIAPI DWORD WINAPI GetRegionData(HRGN hrgn, DWORD nCount, LPRGNDATA lpRgnData);
WINGDIAPI int WINAPI SaveDC(HDC hdc);
// A positive number names a level that SaveDC returned, a negative one counts back from the
// latest, so -1 undoes the last save. Levels saved after the restored one are dropped.
WINGDIAPI BOOL WINAPI RestoreDC(HDC hdc, int nSavedDC);
WINGDIAPI int WINAPI OffsetRgn(HRGN hrgn, int x, int y);
WINGDIAPI BOOL WINAPI PtInRegion(HRGN hrgn, int x, int y);
WINGDIAPI BOOL WINAPI RectInRegion(HRGN hrgn, const RECT *lprect);
WINGDIAPI BOOL WINAPI EqualRgn(HRGN hrgn1, HRGN hrgn2);
WINGDIAPI BOOL WINAPI FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr);
WINGDIAPI int WINAPI SelectClipRgn(HDC hdc, HRGN hrgn);
WINGDIAPI int WINAPI GetClipBox(HDC hdc, LPRECT lprect);
WINGDIAPI int WINAPI IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
WINGDIAPI int WINAPI ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom);

// Shapes.
WINGDIAPI BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom);
// Sets the current position that LineTo starts from and then moves. LineTo leaves out its end
// pixel, so chained lines do not draw a joint twice.
WINGDIAPI BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT lppt);
WINGDIAPI BOOL WINAPI LineTo(HDC hdc, int x, int y);
// Polygons are filled by the even-odd rule (the only fill mode here).
WINGDIAPI BOOL WINAPI Polygon(HDC hdc, const POINT *apt, int cpt);
// Joins the points as given, without the closing line from last to first that Polygon adds.
WINGDIAPI BOOL WINAPI Polyline(HDC hdc, const POINT *apt, int cpt);

} // extern "C"
