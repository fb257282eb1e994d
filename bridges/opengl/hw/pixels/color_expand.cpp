// glBitmap by the 2D engine's colour expansion: the bitmap's one-bit rows
// carried in the command stream, each set bit writing the raster colour
// under the colour mask into draw buffer 0 inside the window's clip box,
// each clear bit leaving the pixel.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cm/cm.h"
#include "context/context.h"
#include "context/raster.h"
#include "hw/hw_context.h"
#include "hw/pixels/pixels.h"
#include "hw/render_targets.h"
#include "pixels/pixel_io.h"
#include "resource/resource.h"
#include "view/view.h"

namespace gl_hw_color_expand
{

constexpr uint32_t kPipe2D = 0x25000424, kDestinationRegisters = 0x25016830, kByteMask = 0x25006804;
constexpr uint32_t kExpansion = 0x11CC22F8, kHostCount = 0x14000000;
constexpr uint32_t kGuardA = 0x250059A5, kGuardB = 0x250059A9, kGuardBit = 0x40000;
constexpr uint32_t kDestinationKind = 2;
constexpr uint32_t kFormat32 = 80, kFormat16 = 82, kTiledBit = 1u << 24;
constexpr uint32_t kCommandDwords = 71;
constexpr int64_t kField = 4096; // 12-bit positions

// Clamps before scaling and drops the fraction, so 0.5 with max 255 gives 127. A NaN fails the
// comparison inside std::max and comes out as 0, which keeps the integer conversion defined.
uint32_t Channel(float c, uint32_t max)
{
    const float v = std::min(1.0f, std::max(0.0f, c)) * float(max);
    return uint32_t(v);
}

} // namespace gl_hw_color_expand

// Each row is padded to whole dwords, so a 33 by 10 bitmap costs 2 * 10 = 20. The product is
// 64-bit, and a negative width, huge after the cast, is still refused by the width test.
bool __glHwBitmapColorExpandFits(const __GlContext *gc, int32_t width, int32_t height)
{
    (void)gc;
    const uint64_t dwords = (uint64_t(width) + 31) / 32 * uint64_t(height);
    return width > 0 && height > 0 && width < 4096 && height < 4096 && dwords <= kGlHwColorExpandMostDwords;
}

// Takes tightly packed rows, most significant bit first. True means the bitmap is dealt with, even
// if nothing was visible; false sends __glHwBitmap on to the mask quad.
bool __glHwBitmapColorExpand(__GlContext *gc, int32_t width, int32_t height, float xorig, float yorig,
                             const uint8_t *bits)
{
    using namespace gl_hw_color_expand;
    __GlHwContext *hw = __glHwContextOf(gc);
    __GlDrawable *d = gc->drawDrawable;
    CilView *view = hw ? hw->state.targets.colour[0] : nullptr;
    CilResource *r = view ? view->resource : nullptr;
    if (!r || !d || !r->subresources || view->firstSubresource >= r->subresourceCount || !r->allocRecords ||
        !r->allocRecords[0].handle || (r->format != kFormat32 && r->format != kFormat16) ||
        !__glHwBitmapColorExpandFits(gc, width, height))
        return false;
    // The bitmap's rows in the surface's: a y-inverted drawable's raster y
    // and clip box count rows from its top, where the bitmap's last row is.
    const __GlFramebuffer *fb = gc->framebuffer.drawFramebuffer;
    // Only the window's framebuffer can be flipped; an application framebuffer keeps its row order
    // even when the drawable is y-inverted.
    const bool window = !fb || fb == &gc->framebuffer.windowFramebuffer || fb->name == 0;
    const bool topDown = window && d->yInverted;
    const __GlPixelRaster &raster = gc->pixel.raster;
    const int64_t x = int64_t(std::trunc(double(raster.window[0]) - xorig));
    // The start row is truncated in GL's coordinates and then flipped, so it lands on the same
    // rows as the mask quad. With drawable height 100, raster y 20, yorig 0 and bitmap height 8:
    // 100 - 80 - 8 = 12, covering rows 12 to 19.
    const int64_t top = topDown ? int64_t(d->height) - int64_t(std::trunc(double(d->height) - raster.window[1] - yorig)) -
                                      height
                                : int64_t(std::trunc(double(raster.window[1]) - yorig));
    // The position is packed into unsigned bit fields below, so a bitmap starting left of or above
    // the surface cannot be expressed and is left to the quad.
    if (x < 0 || top < 0 || x >= kField || top >= kField)
        return false;
    __glComputeClipBox(gc);
    const int32_t *box = gc->raster.clipBox;
    // The box is half-open, while the command takes inclusive right and bottom edges (box[2] - 1,
    // box[3] - 1); an empty box would turn into inverted edges there.
    if (box[0] >= box[2] || box[1] >= box[3])
        return true; // nothing inside the clip box
    // Colour and write mask by the target's format.
    const float *c = raster.color;
    const uint8_t *m = gc->fragment.colorMask; // draw buffer 0: red, green, blue, alpha
    uint32_t colour, mask = 0;
    if (r->format == kFormat32) {
        // Blue sits in the lowest byte: opaque red becomes 0xFFFF0000.
        colour = Channel(c[2], 255) | Channel(c[1], 255) << 8 | Channel(c[0], 255) << 16 | Channel(c[3], 255) << 24;
        mask = (m[2] ? 0xFFu : 0) | (m[1] ? 0xFF00u : 0) | (m[0] ? 0xFF0000u : 0) | (m[3] ? 0xFF000000u : 0);
    } else {
        const uint32_t v = Channel(c[2], 31) | Channel(c[1], 63) << 5 | Channel(c[0], 31) << 11;
        // A 16-bit pixel is repeated in both halves of the dword, and the mask below likewise:
        // full red is 0xF800F800. This format has no alpha, so m[3] plays no part.
        colour = v | v << 16;
        mask = (m[2] ? 0x001F001Fu : 0) | (m[1] ? 0x07E007E0u : 0) | (m[0] ? 0xF800F800u : 0);
    }
    const uint32_t rowDwords = (uint32_t(width) + 31) / 32, total = rowDwords * uint32_t(height);
    __CilDevice *device = &hw->device.cil;
    // Space for the rows and the fixed commands is reserved together, before the first dword is
    // written.
    if (!__glHwReserveCommands(hw, total + kCommandDwords))
        return false;
    __GlHwStateGroups &g = hw->state.groups;
    // A reference to the context's own write pointer, so each store below also advances
    // commandWrite.
    uint32_t *&at = g.commandWrite;
    const bool multi = device->gpuCount > 1;
    if (device->fastClearActive[0] || multi)
        *at++ = kGuardA, *at++ = 0, *at++ = kGuardBit;
    if (device->fastClearActive[1] || multi)
        *at++ = kGuardB, *at++ = 0, *at++ = kGuardBit;
    *at++ = kPipe2D, *at++ = 0;
    *at++ = kDestinationRegisters;
    const CilSubresource &sub = r->subresources[view->firstSubresource];
    const uint32_t offset = sub.slices ? sub.slices[view->firstSlice].offset : 0;
    auto *storage = reinterpret_cast<__SvcAllocation *>(uintptr_t(r->allocRecords[0].handle));
    if (!__glHwReferenceAt(hw, kDestinationKind, storage, 0, 1, offset, at)) {
        // Rewinding the pointer drops the dwords already written, so the commit does not submit
        // half a command.
        g.commandWrite = g.commandStart;
        __glHwCommitCommands(hw);
        return false;
    }
    *at++ = uint32_t(r->allocRecords[0].gpuAddress) + offset;
    *at++ = (sub.pitch & 0xFFFF) | (r->format == kFormat32 ? kFormat32 : kFormat16) << 16 |
            ((r->layout & kResLayoutTiled) ? kTiledBit : 0);
    *at++ = kByteMask, *at++ = mask;
    *at++ = kExpansion;
    *at++ = uint32_t(box[0]) | uint32_t(box[1]) << 16;
    *at++ = uint32_t(box[2] - 1) | uint32_t(box[3] - 1) << 16;
    *at++ = colour;
    *at++ = uint32_t(x) | uint32_t(top) << 13;
    *at++ = rowDwords * 32 | uint32_t(height) << 13;
    *at++ = kHostCount | total;
    // The rows, top row first: the spare bits of each row's last byte
    // cleared in the copy.
    const size_t rowBytes = (size_t(width) + 7) / 8;
    // Width 10 gives 0xFF << 6, cut to 0xC0: the last byte keeps its top two bits.
    const uint8_t spare = width % 8 ? uint8_t(0xFF << (8 - width % 8)) : 0xFF;
    for (int32_t k = 0; k < height; k++) {
        // Packed row 0 is the bitmap's bottom row, so a top-down surface takes the rows in
        // reverse.
        const int32_t row = topDown ? height - 1 - k : k;
        uint8_t *out = reinterpret_cast<uint8_t *>(at);
        // The expansion is told a width of rowDwords * 32, so padding bits count as pixels too.
        // Zeroed, they leave the target untouched; for width 10 that is 22 bits a row.
        std::memset(out, 0, rowDwords * 4);
        std::memcpy(out, bits + size_t(row) * rowBytes, rowBytes);
        out[rowBytes - 1] &= spare;
        at += rowDwords;
    }
    if (device->fastClearActive[0])
        *at++ = kGuardA, *at++ = 0xFFFFFFFFu, *at++ = kGuardBit;
    if (device->fastClearActive[1])
        *at++ = kGuardB, *at++ = 0xFFFFFFFFu, *at++ = kGuardBit;
    return __glHwCommitCommands(hw);
}
