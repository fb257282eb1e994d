#pragma once
// The hardware side of the pixel rectangles: which procedure table a pixel
// operation runs on, the close of every operation, and the read-back of
// framebuffer rectangles into system memory for glReadPixels.
#include <cstdint>

struct __GlContext;
struct __GlHwContext;
struct CilResource;
struct CilView;

// Procedure-table slots of the pixel operations (the arguments record in
// the first word), the operation's begin and end (the kind in the first
// word).
enum : uint32_t {
    kGlHwDrawPixels = 7,
    kGlHwReadPixels = 8,
    kGlHwCopyPixels = 9,
    kGlHwBitmap = 10,
    kGlHwBeginPixelOp = 26,
    kGlHwEndPixelOp = 27,
};
// Pixel-operation kinds.
enum : uint32_t {
    kGlPixelOpDraw = 1,
    kGlPixelOpRead = 2,
    kGlPixelOpCopy = 3,
    kGlPixelOpBitmap = 4,
};

// How a surface of one format code is read back: bytes per pixel, the
// layout the pack pipeline reads the image as, and the staging copy's
// format code. Null for a code without a read-back.
struct __GlHwReadbackLayout {
    uint32_t code;
    uint32_t bytes;
    uint32_t format, type;
    uint32_t stagingCode;
};
const __GlHwReadbackLayout *__glHwReadbackFormat(uint32_t code);
// The whole table, for the tests.
const __GlHwReadbackLayout *__glHwReadbackTable(uint32_t *count);

// Begin and end of a pixel operation of a kind.
void __glHwBeginPixelOp(__GlContext *gc, uint32_t kind);
void __glHwEndPixelOp(__GlContext *gc, uint32_t kind);
// The procedure of slot 8 without a pack buffer: the read framebuffer's
// rectangle (GL's x, y, width, height of the arguments record) clipped to
// its surface, copied into read-back images. 1 when the images are there.
uintptr_t __glHwReadPixelsReadback(__GlContext *gc, uintptr_t args, uintptr_t, uintptr_t);
// Copies the rectangle (surface rows) of a sub-resource into caller memory
// through a staging resource of the staging code; true when copied.
bool __glHwCopyToStaging(__GlHwContext *hw, CilResource *surface, uint32_t subresource, int32_t x, int32_t y,
                         int32_t width, int32_t height, uint32_t stagingCode, uint32_t rowBytes,
                         uint32_t totalBytes, void *memory);
// Test hook: the staging copy that fails next (1 the first, 2 the second
// of one operation), 0 for none.
extern uint32_t __glHwStagingFailAt;

void __glHwInstallPixelProcs(__GlContext *gc);

// The mode (0 to 11) and hardware format code through which a buffer of GL
// client pixels (format, type) is viewed; false with the code 0 for a pair
// the buffer paths do not take.
bool __glHwLookupPixelFormat(__GlContext *gc, uint32_t format, uint32_t type, uint32_t *mode, uint32_t *code);
// The plain code of the same element width of a single-channel code (other
// codes unchanged).
uint32_t __glHwRawChannelFormat(uint32_t code);

// The pixel programs by path and mode: the image's size and the routine
// that patches its constants.
enum : uint32_t { kGlHwProgramDrawDown = 0, kGlHwProgramDrawUp = 1, kGlHwProgramRead = 2 };
enum : uint32_t { kGlHwConstsA = 0, kGlHwConstsB, kGlHwConstsC, kGlHwConstsD, kGlHwConstsE, kGlHwConstsF };
struct __GlHwPixelProgramRow {
    uint32_t bytes;
    uint32_t routine;
};
inline constexpr uint32_t kGlHwPixelModes = 12;
// Null for a path or mode outside the tables.
const __GlHwPixelProgramRow *__glHwPixelProgram(uint32_t path, uint32_t mode);
// The constant routines over a copy of a program image of 'bytes' bytes and
// the rectangle {x0, y0, x1, y1}: the draw routines (A to D) take the
// pixels' byte offset in the buffer, the read routines (E, F) the pixel
// count and the source surface's height. Each returns the buffer view's row
// width in elements, or 0 (nothing written) for an image too short for its
// words, an empty rectangle or a routine of the other kind.
uint32_t __glHwDrawPixelsConsts(uint32_t routine, uint32_t *image, uint32_t bytes, const int32_t rect[4],
                                uint32_t offset);
uint32_t __glHwReadPixelsConsts(uint32_t routine, uint32_t *image, uint32_t bytes, const int32_t rect[4],
                                uint32_t count, uint32_t height);

// ---- Pixel rectangles through pixel buffers --------------------------------

struct __GlHwBuffer;

// Slot 7 while an unpack buffer is bound and slot 8 while a pack buffer is
// bound (the arguments record, its pointer the byte offset into the
// buffer, which the front end checked against the buffer's size): 1 when
// done, 0 to leave the operation to the software path.
uintptr_t __glHwDrawPixelsPbo(__GlContext *gc, uintptr_t args, uintptr_t, uintptr_t);
uintptr_t __glHwReadPixelsPbo(__GlContext *gc, uintptr_t args, uintptr_t, uintptr_t);
// The surface rectangle {x0, y0, x1, y1} a buffer draw of this size covers
// from the window raster position, truncated toward zero; y1 below y0 on a
// window stored top first (rows drawn upward). False for an empty size.
bool __glHwPboDrawRect(const __GlContext *gc, int32_t width, int32_t height, int32_t rect[4]);

// One buffer draw: the buffer's storage, the destination surface, the
// rectangle, the pixels' byte offset, the client pair with its view mode and
// format code.
struct __GlHwPboDraw {
    __GlHwBuffer *buffer;
    CilResource *destination;
    int32_t rect[4];
    uint32_t offset;
    uint32_t format, type;
    uint32_t mode, code;
};
// One read into a buffer: the source surface, GL's rectangle, the byte
// offset the pixels go to, the client pair with its mode and code.
struct __GlHwPboRead {
    __GlHwBuffer *buffer;
    CilResource *source;
    int32_t rect[4];
    uint32_t offset;
    uint32_t format, type;
    uint32_t mode, code;
};
// The engine draws of the two paths; false (nothing emitted) leaves the
// operation to the software path.
bool __glHwDrawPixels(__GlContext *gc, __GlHwContext *hw, const __GlHwPboDraw &draw);
bool __glHwReadPixels(__GlContext *gc, __GlHwContext *hw, const __GlHwPboRead &read);

// ---- Internal draws: bitmaps and accumulation passes ----------------------

struct __GlBufferDescriptor;
struct __GlHwBitmapMask;

// Procedure-table slot of glAccum (op, the value's float bits).
inline constexpr uint32_t kGlHwAccum = 132;

// What the internal draws keep in the hardware context: the state the
// bracket of an internal draw saves, the accumulation pass's mode, and the
// scratch copy of the accumulation surface a pass reads.
struct __GlHwPixelPaths {
    // The bracket: the multisample enable, the sticky error word and the
    // program in use when it began; the application's attribute stack
    // while the internal draw pushes onto a private level above it.
    uint8_t keptMultisample;
    uint32_t keptError;
    uint32_t keptProgram;
    void **appStack, **appTop;
    uint32_t appLimit;
    void **levels;     // the stack the internal draw pushes onto
    void *privateLevel; // the record of the level above the application's
    // The accumulation pass: the operation code (GL_ACCUM 1, GL_LOAD 2,
    // GL_MULT 3, GL_ADD 4, GL_RETURN 5), its value, set while it draws.
    uint32_t accumActive;
    uint32_t accumOp;
    float accumValue;
    // The copy of the current accumulation surface the operation reads, and
    // how many passes made it.
    __GlBufferDescriptor *accumOther;
    uint32_t accumCopies;
    // The bitmap pass: set while a bitmap's mask quad draws, with the
    // mask's view and the bitmap's lower-left window position.
    uint8_t bitmapPass;
    CilView *bitmapView;
    int32_t bitmapX, bitmapY;
    // The masks of small bitmaps, newest first, and what the lookups found.
    __GlHwBitmapMask *masks;
    uint32_t maskCount;
    uint32_t maskHits, maskMisses;
    uint32_t colourExpansions; // bitmaps the 2D engine drew
};

// A cached bitmap mask: its size, the one-channel texture holding it (one
// byte per pixel, 0xFF where the bit is set), the expanded bytes.
struct __GlHwBitmapMask {
    int32_t width, height;
    __GlBufferDescriptor *texture;
    uint8_t *mask;
    __GlHwBitmapMask *next;
};
inline constexpr int32_t kGlHwMaskCacheSide = 128;   // cached only below this width and height
inline constexpr uint32_t kGlHwMaskCacheEntries = 512;
// The texture unit the bitmap pass samples its mask through.
inline constexpr uint32_t kGlHwBitmapUnit = 7;

// The bracket of an internal draw: begin puts the GL state the draw
// depends on into a known state and hides its errors; end gives the
// application its state, errors and program back. The draw's attribute
// push goes onto a level of its own, so a full application stack neither
// overflows nor loses its top entry.
void __glHwMetaBegin(__GlContext *gc);
void __glHwMetaEnd(__GlContext *gc, __GlHwContext *hw);
// The private level around one glPushAttrib/glPopAttrib pair of an
// internal draw (false, nothing changed, when it cannot be made).
bool __glHwPushInternalAttrib(__GlContext *gc, __GlHwContext *hw, uint32_t mask);
void __glHwPopInternalAttrib(__GlContext *gc, __GlHwContext *hw);

// Slot 132: glAccum on the hardware; returns 1 when the pass was drawn.
uintptr_t __glHwAccum(__GlContext *gc, uintptr_t op, uintptr_t valueBits, uintptr_t);
// The accumulation pass code of a GL operation, 0 for another value.
uint32_t __glHwAccumCode(uint32_t op);
// Slot 10: glBitmap on the hardware (the arguments record); returns 1 when
// the hardware took the bitmap (drawn, or nothing to draw), 0 to leave it
// to the software table.
uintptr_t __glHwBitmap(__GlContext *gc, uintptr_t args, uintptr_t, uintptr_t);
// The mask of a bitmap: one byte per pixel (0xFF set, 0x00 clear), rows of
// width bytes, from tightly packed rows of (width + 7) / 8 bytes, most
// significant bit first. Only the width's bits of each row are read.
void __glHwExpandBitmap(const uint8_t *bits, int32_t width, int32_t height, uint8_t *mask);
// The cached mask of this size and bytes in the list from 'first', or null.
__GlHwBitmapMask *__glHwFindBitmapMask(__GlHwBitmapMask *first, int32_t width, int32_t height, const uint8_t *mask);
void __glHwReleaseBitmapMasks(__GlContext *gc, __GlHwContext *hw);
// The 2D path of a bitmap of tightly packed rows (most significant bit
// first): false, nothing written, when the target, the position or the
// size does not suit the 2D engine's fields or the command buffer.
bool __glHwBitmapColorExpand(__GlContext *gc, int32_t width, int32_t height, float xorig, float yorig,
                             const uint8_t *bits);
// The bitmap data dwords one colour expansion may carry.
inline constexpr uint64_t kGlHwColorExpandMostDwords = 16384;
bool __glHwBitmapColorExpandFits(const __GlContext *gc, int32_t width, int32_t height);
// Frees what the internal draws keep (at the hardware context's end).
void __glHwReleasePixelPaths(__GlContext *gc, __GlHwContext *hw);
