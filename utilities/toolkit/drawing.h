#pragma once
// The toolkit's drawing helpers: colour arithmetic, colour depth, the shared
// images that controls register on an owner window, and GDI+ shapes, fills
// and images. Colours are 0x00BBGGRR unless an alpha is named.
#include <cstddef>
#include <cstdint>

#include "gdiplus_flat.h"
#include "windows.h"
#include "wingdi.h"

// ---- Colours ----

constexpr COLORREF QX_UNSET_COLOUR = 0xFF000000;

COLORREF ScaleColour(COLORREF colour, int numerator, int denominator);
COLORREF BlendColours(COLORREF colour1, COLORREF colour2, int weight1, int weight2);
// Step i of n from colour a to colour b (b when n is 1).
COLORREF RampColour(COLORREF a, COLORREF b, int i, int n);
// A GDI colour as a GDI+ colour of the given alpha.
ARGB ArgbFromColour(COLORREF colour, uint8_t alpha);

int GetDcColorBits(HDC dc);
int GetWindowColorBits(HWND window);
int GetGraphicsColorBits(GpGraphics *graphics);

// ---- Text and invalidation ----

// DrawEmbossedText's flag for a drop-down arrow at the right of the text.
constexpr UINT QX_DT_DROPDOWN = 0x40000000;

// The rectangle DrawTextA would fill with the flags (and the font when
// given); always 1.
int MeasureText(HDC dc, const char *text, RECT *rect, UINT flags, HFONT font);
// Text on a transparent background: in the colour, or embossed in the
// system's highlight and shadow when disabled.
void DrawEmbossedText(HDC dc, const char *text, int length, const RECT &rect, UINT flags, COLORREF colour,
                      bool enabled);
// Invalidates the child's rectangle (its client coordinates; its whole
// window when null) in its parent, and updates the parent when asked.
void InvalidateChildArea(HWND parent, HWND child, const RECT *rect, bool updateNow, bool erase);

// ---- Shared images ----

constexpr size_t QX_SHARED_IMAGE_NAME = 300;

struct SharedImageKey {
    GpImage *image;
    HWND owner;
    char path[260];
    int resourceNumber;
};

// The property name of a key: "prefix++path", or "prefix++#NNNNN#" by
// resource number when the path is empty.
bool SharedImageName(const SharedImageKey &key, const char *prefix, char *name, size_t size);
void SetSharedImageProp(const SharedImageKey &key, HANDLE value, const char *prefix, bool remove);
HANDLE FindSharedImageProp(const SharedImageKey &key, const char *prefix, char *name);

// ---- GDI+ shapes and fills ----

GpPen *CreatePenFromColour(COLORREF colour, float width);
GpSolidFill *CreateBrushFromColour(COLORREF colour, uint8_t alpha);
void DeleteGdiplusBitmap(GpBitmap *bitmap);
void DeleteGdiplusBrush(GpBrush *brush);
void DeleteGdiplusPen(GpPen *pen);
bool GetImageSize(GpImage *image, UINT *width, UINT *height);

bool FillRectangle(GpGraphics *graphics, GpBrush *brush, int left, int top, int right, int bottom);
int SetClipRegion(GpGraphics *graphics, GpRegion *region, int mode);
GpPath *CreateRoundRectPath(int x1, int y1, int x2, int y2, int cornerWidth, int cornerHeight);
bool DrawRoundRectPath(GpGraphics *graphics, GpBrush *brush, GpPen *pen, int x1, int y1, int x2, int y2,
                       int cornerWidth, int cornerHeight);
void FillGradientRect(GpGraphics *graphics, const RECT &rect, int steps, COLORREF colour1, COLORREF colour2,
                      int kind);
void DrawRadialBall(GpGraphics *graphics, const RECT &rect, COLORREF colour1, COLORREF colour2, int steps, int kind);
void DrawBevelRing(GpGraphics *graphics, int steps, const RECT &rect, COLORREF face, COLORREF highlight,
                   COLORREF shadow);

// ---- Images ----

bool DrawImageAlpha(GpGraphics *graphics, int x, int y, int width, int height, GpImage *image, int sourceX,
                    int sourceY, int sourceWidth, int sourceHeight, int alpha);
bool DrawImagePart(GpGraphics *graphics, int x, int y, int width, int height, GpImage *image, int sourceX,
                   int sourceY, int alpha);
GpBitmap *MakeColourKeyTransparent(GpImage *image, int64_t keyColour);
GpBitmap *MakeGlowImage(GpImage *image, int sourceX, int destX, int destY, int width, int height, int finalWidth,
                        int finalHeight, int reachX, int reachY, COLORREF glowColour, int alpha);

// ---- More shapes ----

int GetFontSmoothingMode();
bool FillRectWithBrush(GpGraphics *graphics, const RECT &rect, GpBrush *brush);
void DrawLines1(GpGraphics *graphics, GpPen *pen, GpPoint a, GpPoint b);
void DrawLines2(GpGraphics *graphics, GpPen *pen, GpPoint a, GpPoint b, GpPoint c);
void DrawLines3(GpGraphics *graphics, GpPen *pen, GpPoint a, GpPoint b, GpPoint c, GpPoint d);
void SetRoundRectClip(GpGraphics *graphics, int inset, int cornerSize, const RECT &rect);
void DrawRoundRectOutline(GpGraphics *graphics, const RECT &rect, COLORREF inner, COLORREF outer, int corner);
void DrawRoundBevel(GpGraphics *graphics, const RECT &rect, int corner, GpRegion *clip, bool raised);
void DrawFocusFrame(GpGraphics *graphics, const RECT &rect);
// DrawEdge on the drawing surface's device context.
void DrawEdgeOnGraphics(GpGraphics *graphics, const RECT &rect, UINT edge, UINT flags);
void DrawImageFaded(GpGraphics *graphics, GpImage *image, int x, int y, int sourceX, int sourceY, int width,
                    int height, bool plain);

// ---- Button rules ----

// The colours of an owner-drawn button; QX_UNSET_COLOUR where the system
// colour applies.
struct ButtonColourSet {
    uint32_t steps;
    COLORREF highlight, shadow, checkedHighlight, checkedShadow, text, hotText, glyph, face, hotFace;
};

// Mouse-state bits of a button.
enum : uint32_t { QX_MOUSE_PRESSED = 0x2, QX_MOUSE_INSIDE = 0x4 };

COLORREF ButtonTextColour(const ButtonColourSet &set, bool hot);
COLORREF ButtonGlyphColour(const ButtonColourSet &set, int checkState, bool enabled);
COLORREF ButtonBoxFillColour(const ButtonColourSet &set, int checkState, uint32_t mouseState);
COLORREF ButtonPushFaceColour(const ButtonColourSet &set, bool hot);
COLORREF ButtonShadowColour(const ButtonColourSet &set);
COLORREF ButtonHighlightColour(const ButtonColourSet &set);
int ButtonGlyphSize(int glyphSize, int kind, const RECT &rect);
// The glyph's square in an area; 'shifted' moves its left edge one pixel right.
void ButtonGlyphSquare(RECT *out, const RECT &area, int size, int limit, int pixelsPerInch, bool shifted);
int PushCornerRadius(int percentage, const RECT &rect);
int GroupCornerRadius(int percentage, int cap, const RECT &rect);
int CopyButtonText(const char *text, char *buffer, int size);
// The window's style; the kind (style & 0xF) of a "Button" window, else 0, to 'kind'.
DWORD GetButtonKind(HWND window, int *kind);
// A click: the new check state by kind, set on the window and told to its parent.
int ClickButton(int *checkState, int kind, HWND window);

// Paints what lies behind a control: the part of the parent's background
// bitmap (when the slot holds one) under the rectangle, else the control's
// own snapshot image. Flag 1 takes the grandparent; flag 2 leaves the
// rectangle in the parent's coordinates already.
void DrawParentBackground(const HBITMAP *slot, GpGraphics *graphics, GpImage *image, HWND window, const RECT &rect,
                          int flags);
