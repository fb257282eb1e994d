// Bitmaps, the polygon stipple, glDrawPixels, the imaging commands and the
// evaluator maps in display lists. Client memory is copied into the node
// when the command is compiled, read under the unpack state of that moment
// (or from the bound pixel-unpack buffer, the pointer then an offset) and
// stored tightly packed; the executor replays it with the plain unpack
// state. The arguments are checked in both modes, after the command ran in
// GL_COMPILE_AND_EXECUTE mode: a refused one records an error node instead
// of the command. Map points are stored as floats, densely.
#include "context/context.h"
#include "context/entries.h"
#include "lists/compile.h"
#include "lists/exec_table.h"
#include "pixels/span.h"
#include "textures/internal.h"

namespace gllist_pixel
{

using gllist::Put;

// ColourFormat treats the values from kRed (0x1903) to kLuminanceAlpha (0x190A) as one unbroken
// run. kColorIndex, kStencilIndex and kDepthComponent sit just below that run and need tests of
// their own.
constexpr uint32_t kColorIndex = 0x1900, kStencilIndex = 0x1901, kDepthComponent = 0x1902, kRed = 0x1903,
                   kLuminanceAlpha = 0x190A, kLuminance = 0x1909, kBgr = 0x80E0, kBgra = 0x80E1,
                   kAbgr = 0x8000, kDepthStencil = 0x84F9;
// The values from kByte to kFloat are the plain component types, and CapturePair accepts them with
// one range test. The bitmap and packed types lie outside that range and are judged case by case.
constexpr uint32_t kByte = 0x1400, kFloat = 0x1406, kUnsignedByte = 0x1401, kUnsignedShort = 0x1403,
                   kUnsignedInt = 0x1405, kBitmap = 0x1A00, kUnsignedInt248 = 0x84FA;
constexpr uint32_t kColorTable = 0x80D0, kPostConvolutionColorTable = 0x80D1,
                   kPostColorMatrixColorTable = 0x80D2, kProxyColorTable = 0x80D3,
                   kProxyPostConvolutionColorTable = 0x80D4, kProxyPostColorMatrixColorTable = 0x80D5,
                   kTexture1D = 0x0DE0;
constexpr uint32_t kHistogram = 0x8024, kProxyHistogram = 0x8025, kMinmax = 0x802E;

// True when the command must also take effect now. The recorders below ask this first, so that a
// command runs before its arguments are checked for the list.
bool Executing(const __GlContext *gc)
{
    return gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE;
}
// Fetches the immediate-mode entry for a slot from the main template. Recorders use it to run a
// command at once and handlers use it to replay one. Nothing checks that Fn suits the slot, so
// each call must spell out the exact parameter list and the WINAPI convention; a mismatch would
// pass garbage arguments or, on 32-bit x86, unbalance the stack.
template <typename Fn> Fn Main(uint32_t slot)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(__glMainTemplate().entries[slot]));
}

// ---- The capture pair ----

// How a format and type are taken: captured with the pair, an error node,
// or refused at once with nothing recorded.
enum class Pair { Capture, EnumNode, OperationNow };

// Depth, stencil and depth-stencil formats are refused here. CapturePair lets them in separately,
// and only for glDrawPixels.
bool ColourFormat(uint32_t format)
{
    return format == kColorIndex || (format >= kRed && format <= kLuminanceAlpha) || format == kAbgr ||
           format == kBgr || format == kBgra;
}

// Packed pixels are captured as one unit of their width, so byte swapping
// goes per pixel; glDrawPixels also takes stencil, depth and depth-stencil
// images.
Pair CapturePair(uint32_t format, uint32_t type, bool drawPixels, uint32_t *captureFormat,
                 uint32_t *captureType)
{
    *captureFormat = format;
    *captureType = type;
    // These three formats are let through for glDrawPixels alone; for the tables and filters they
    // fall to the enum error below.
    const bool depthOrStencil =
        drawPixels && (format == kStencilIndex || format == kDepthComponent || format == kDepthStencil);
    // The format is judged before the type, so an unknown format gives an enum error node even
    // when the type would have clashed with it as well.
    if (!ColourFormat(format) && !depthOrStencil)
        return Pair::EnumNode;
    // Must come before the range test below, which would otherwise accept a depth-stencil image
    // of, say, kFloat.
    if (format == kDepthStencil && type != kUnsignedInt248)
        return Pair::EnumNode;
    // A plain component type goes with whatever format has got this far, and the capture pair
    // stays equal to the caller's pair.
    if (type >= kByte && type <= kFloat)
        return Pair::Capture;
    // A packed type fixes the number of components in a pixel. The three-part types need one of
    // these two formats and the four-part types one of the next three.
    const bool three = format == gl::GL_RGB || format == kBgr;
    const bool four = format == gl::GL_RGBA || format == kAbgr || format == kBgra;
    switch (type) {
    // One-bit pixels make sense for index data only: colour indices, or stencil indices when
    // drawing.
    case kBitmap:
        return format == kColorIndex || (drawPixels && format == kStencilIndex) ? Pair::Capture
                                                                                : Pair::EnumNode;
    case kUnsignedInt248:
        // Outside glDrawPixels this type is simply unknown, hence the enum node; within it, the
        // type is known but may clash with the format, which is the operation error below.
        if (!drawPixels)
            return Pair::EnumNode;
        if (format != kDepthStencil)
            return Pair::OperationNow;
        *captureFormat = kLuminance;
        *captureType = kUnsignedInt;
        return Pair::Capture;
    case gl::GL_UNSIGNED_BYTE_3_3_2:
    case gl::GL_UNSIGNED_BYTE_2_3_3_REV:
    case gl::GL_UNSIGNED_SHORT_5_6_5:
    case gl::GL_UNSIGNED_SHORT_5_6_5_REV:
        // Both enums are valid by themselves but do not fit together, so this is an operation
        // error and not an enum error. With a suitable pair such as GL_RGB and
        // GL_UNSIGNED_SHORT_5_6_5, the capture pair becomes kLuminance and kUnsignedShort: one
        // 2-byte component per pixel, the same size as the packed pixel.
        if (!three)
            return Pair::OperationNow;
        *captureFormat = kLuminance;
        *captureType = type == gl::GL_UNSIGNED_BYTE_3_3_2 || type == gl::GL_UNSIGNED_BYTE_2_3_3_REV
                           ? kUnsignedByte
                           : kUnsignedShort;
        return Pair::Capture;
    case gl::GL_UNSIGNED_SHORT_4_4_4_4:
    case gl::GL_UNSIGNED_SHORT_4_4_4_4_REV:
    case gl::GL_UNSIGNED_SHORT_5_5_5_1:
    case gl::GL_UNSIGNED_SHORT_1_5_5_5_REV:
    case gl::GL_UNSIGNED_INT_8_8_8_8:
    case gl::GL_UNSIGNED_INT_8_8_8_8_REV:
    case gl::GL_UNSIGNED_INT_10_10_10_2:
    case gl::GL_UNSIGNED_INT_2_10_10_10_REV:
        // The same rule for four components. GL_RGBA with GL_UNSIGNED_INT_8_8_8_8 is captured as
        // one 4-byte luminance value per pixel, while the 4_4_4_4 and 5_5_5_1 families are
        // captured as 2-byte values.
        if (!four)
            return Pair::OperationNow;
        *captureFormat = kLuminance;
        *captureType = type == gl::GL_UNSIGNED_INT_8_8_8_8 || type == gl::GL_UNSIGNED_INT_8_8_8_8_REV ||
                               type == gl::GL_UNSIGNED_INT_10_10_10_2 ||
                               type == gl::GL_UNSIGNED_INT_2_10_10_10_REV
                           ? kUnsignedInt
                           : kUnsignedShort;
        return Pair::Capture;
    default:
        return Pair::EnumNode;
    }
}

// The pair's verdict acted on: true when the image is to be recorded.
bool TakePair(__GlContext *gc, uint32_t format, uint32_t type, bool drawPixels, uint32_t *cf, uint32_t *ct)
{
    switch (CapturePair(format, type, drawPixels, cf, ct)) {
    case Pair::Capture:
        return true;
    // The error becomes part of the list through a node, unlike the operation error below, which
    // is set on the spot and leaves no trace in the list.
    case Pair::EnumNode:
        __glListRecordError(gc, kGlListOpInvalidEnum);
        return false;
    case Pair::OperationNow:
        __glSetError(gl::GL_INVALID_OPERATION);
        return false;
    }
    // Not reached for the three values of Pair; it gives the function a result on every path.
    return false;
}

// ---- Nodes with images ----

uint64_t Rounded(uint64_t bytes)
{
    return (bytes + 3) & ~uint64_t(3);
}

// A node of 'count' field words and image areas of the given sizes (each
// rounded up to whole words, zero-filled), the fields written; the word at
// 'bytesField' (when below count) gets the first area's rounded size. Null
// when the arena has no room or the node would be too large
// (GL_OUT_OF_MEMORY).
__GlListNode *PixelNode(__GlContext *gc, uint16_t op, const uint32_t *fields, uint32_t count,
                        uint32_t bytesField, const uint64_t *areas, uint32_t areaCount, uint8_t **image)
{
    // The sum is kept in 64 bits so that large images are caught by the limit instead of wrapping.
    uint64_t total = 4ull * count;
    for (uint32_t i = 0; i < areaCount; i++) {
        // Each area is tested on its own before it is rounded and added, which keeps both steps
        // from overflowing. The total is tested again afterwards, since areas that fit singly may
        // not fit together.
        if (areas[i] > kGlListMaxPayload) {
            __glSetError(gl::GL_OUT_OF_MEMORY);
            return nullptr;
        }
        total += Rounded(areas[i]);
    }
    if (total > kGlListMaxPayload) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return nullptr;
    }
    // The node is only allocated and filled here. The caller has to append it once the image has
    // been captured, or turn it into an error node first.
    __GlListNode *node = __glListNewNode(gc, op, total);
    if (!node)
        return nullptr;
    uint8_t *p = __glListPayload(node);
    for (uint32_t i = 0; i < count; i++)
        Put(p + 4 * i, fields[i]);
    // Handlers add this word to the address of the image to find the end of the payload, so it
    // must hold the rounded size and not the exact one. Passing a bytesField equal to count, as
    // RecordFields and the map recorders do, leaves the fields alone.
    if (bytesField < count)
        Put(p + 4 * bytesField, uint32_t(areaCount ? Rounded(areas[0]) : 0));
    *image = p + 4 * count;
    // Clears the images and their padding together. Capture and CopyMapPoints rely on it when they
    // read nothing: the replayed command then gets zeros instead of leftover arena bytes.
    std::memset(*image, 0, size_t(total - 4ull * count));
    return node;
}

// One image captured into its area: nothing is read for an empty image or
// a null client pointer (the area stays zero); false when the bound unpack
// buffer cannot give the image (its error is recorded).
bool Capture(__GlContext *gc, int32_t width, int32_t height, uint32_t format, uint32_t type,
             const void *pixels, uint8_t *area, uint64_t areaBytes)
{
    // The capture never writes more than its area holds.
    if (width <= 0 || height <= 0 || __glPackedImageSize(format, type, width, height) > areaBytes)
        return true;
    return __glCaptureUnpackImage(gc, width, height, 1, format, type, pixels, area);
}

// The node turned into a GL_INVALID_OPERATION node without a payload.
void AppendAsError(__GlListNode *node, __GlContext *gc)
{
    node->opcode = kGlListOpInvalidOperation;
    node->payloadBytes = 0;
    __glAppendListNode(node, gc);
}

// A command with one image: its fields and the image captured with the pair.
void RecordOneImage(__GlContext *gc, uint16_t op, const uint32_t *fields, uint32_t count, uint32_t bytesField,
                    int32_t width, int32_t height, uint32_t format, uint32_t type, uint32_t captureFormat,
                    uint32_t captureType, const void *pixels)
{
    // The area is sized from the caller's pair, which is also the pair kept in the fields and
    // passed on at replay. The capture pair serves only to read client memory. For a 3 by 1
    // GL_UNSIGNED_SHORT_5_6_5 image both give 6 bytes, stored in an 8-byte area.
    const uint64_t bytes = __glPackedImageSize(format, type, width, height);
    uint8_t *image = nullptr;
    __GlListNode *node = PixelNode(gc, op, fields, count, bytesField, &bytes, 1, &image);
    if (!node)
        return;
    // The node already exists when the unpack buffer is read, so a failed read reuses it as the
    // error node instead of allocating another.
    if (!Capture(gc, width, height, captureFormat, captureType, pixels, image, bytes))
        return AppendAsError(node, gc);
    __glAppendListNode(node, gc);
}

// Records a command that has no image. Passing count as bytesField means that no word is
// overwritten with a size.
void RecordFields(__GlContext *gc, uint16_t op, const uint32_t *fields, uint32_t count)
{
    uint8_t *image = nullptr;
    if (__GlListNode *node = PixelNode(gc, op, fields, count, count, nullptr, 0, &image))
        __glAppendListNode(node, gc);
}

// The bits of a float as a word, so that floats can travel in the same field array as integers;
// Float reads them back unchanged. A plain conversion would turn 0.5 into 0.
uint32_t W(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// ---- glBitmap, glPolygonStipple, glDrawPixels ----

void WINAPI Bitmap(int32_t width, int32_t height, float xOrigin, float yOrigin, float xMove, float yMove,
                   const uint8_t *bitmap)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    // The caller's pointer goes to the command before anything is copied, so the immediate run and
    // the capture both read the memory under the same unpack state.
    if (Executing(gc))
        Main<void(WINAPI *)(int32_t, int32_t, float, float, float, float, const uint8_t *)>(kGlSlotBitmap)(
            width, height, xOrigin, yOrigin, xMove, yMove, bitmap);
    // Must precede the size computation: a negative width or height has no image to measure. Zero
    // is allowed, because an empty bitmap still moves the raster position.
    if (width < 0 || height < 0)
        return __glListRecordError(gc, kGlListOpInvalidValue);
    // The last word is a placeholder that PixelNode fills with the rounded image size. Seven words
    // put the bitmap at byte 28, the offset that __glListExec_Bitmap uses.
    const uint32_t fields[] = {uint32_t(width), uint32_t(height), W(xOrigin), W(yOrigin),
                               W(xMove),        W(yMove),         0};
    RecordOneImage(gc, 10, fields, 7, 6, width, height, kColorIndex, kBitmap, kColorIndex, kBitmap, bitmap);
}

void WINAPI PolygonStipple(const uint8_t *mask)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(const uint8_t *)>(kGlSlotPolygonStipple)(mask);
    // The pattern is fixed at 32 by 32 one-bit pixels: 32 rows of 4 bytes are 128 bytes. The node
    // therefore needs neither fields nor a size word, and its handler steps over a constant 128.
    const uint64_t bytes = 128;
    uint8_t *image = nullptr;
    __GlListNode *node = PixelNode(gc, 45, nullptr, 0, 0, &bytes, 1, &image);
    if (!node)
        return;
    if (!Capture(gc, 32, 32, kColorIndex, kBitmap, mask, image, bytes))
        return AppendAsError(node, gc);
    __glAppendListNode(node, gc);
}

void WINAPI DrawPixels(int32_t width, int32_t height, uint32_t format, uint32_t type, const void *pixels)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(int32_t, int32_t, uint32_t, uint32_t, const void *)>(kGlSlotDrawPixels)(
            width, height, format, type, pixels);
    // The sizes are judged before the format and type, so a command wrong in both ways records the
    // value error.
    if (width < 0 || height < 0)
        return __glListRecordError(gc, kGlListOpInvalidValue);
    uint32_t cf, ct;
    // cf and ct describe how to read the pixels, while the fields below keep the caller's format
    // and type for the replayed call.
    if (!TakePair(gc, format, type, true, &cf, &ct))
        return;
    // Four arguments and the size word make 20 bytes, which is where the handler looks for the
    // pixels.
    const uint32_t fields[] = {uint32_t(width), uint32_t(height), format, type, 0};
    RecordOneImage(gc, 108, fields, 5, 4, width, height, format, type, cf, ct, pixels);
}

// ---- Colour tables ----

bool TableTarget(uint32_t target)
{
    return target == kColorTable || target == kPostConvolutionColorTable ||
           target == kPostColorMatrixColorTable;
}
// Proxy targets are queries about whether a table would fit. ColorTable runs them at once and
// records nothing for them.
bool ProxyTableTarget(uint32_t target)
{
    return target == kProxyColorTable || target == kProxyPostConvolutionColorTable ||
           target == kProxyPostColorMatrixColorTable;
}
// A table's entries are of a colour format other than the colour index, of
// an unpacked type or a packed one that suits the format.
uint32_t TableFormatError(uint32_t format, uint32_t type)
{
    uint32_t cf, ct;
    // CapturePair would accept colour indices, and bitmaps of them, because other commands take
    // them; they have to be turned away before it is asked. Its capture pair is not used here,
    // only its verdict.
    if (format == kColorIndex || type == kBitmap)
        return gl::GL_INVALID_ENUM;
    switch (CapturePair(format, type, false, &cf, &ct)) {
    case Pair::Capture:
        return 0;
    case Pair::OperationNow:
        return gl::GL_INVALID_OPERATION;
    default:
        return gl::GL_INVALID_ENUM;
    }
}

// The colour-table arguments as the command itself refuses them: a target
// or pair it does not know (GL_INVALID_ENUM), a width that is negative or
// not a power of two (GL_INVALID_VALUE); 0 when accepted.
uint32_t ColorTableArgsError(uint32_t target, uint32_t format, uint32_t type, int32_t width)
{
    // The checks run in the order target, format and type, width, and the first failure decides
    // which error the caller sees.
    if (!TableTarget(target) && !ProxyTableTarget(target))
        return gl::GL_INVALID_ENUM;
    if (const uint32_t e = TableFormatError(format, type))
        return e;
    // A power of two has a single bit set, so clearing its lowest bit leaves 0: 64 & 63 is 0, but
    // 48 & 47 is 32 and is refused. Zero passes too, since 0 & 0xFFFFFFFF is 0.
    if (width < 0 || (uint32_t(width) & (uint32_t(width) - 1)) != 0)
        return gl::GL_INVALID_VALUE;
    return 0;
}
// Proxy targets are refused here, as they hold no entries to replace. A count need not be a power
// of two, because it covers just a part of a table; whether start and count fit the table is not
// tested.
uint32_t ColorSubTableArgsError(uint32_t target, uint32_t format, uint32_t type, int32_t start, int32_t count)
{
    if (!TableTarget(target))
        return gl::GL_INVALID_ENUM;
    if (const uint32_t e = TableFormatError(format, type))
        return e;
    if (start < 0 || count < 0)
        return gl::GL_INVALID_VALUE;
    return 0;
}

void WINAPI ColorTable(uint32_t target, uint32_t internalFormat, int32_t width, uint32_t format,
                       uint32_t type, const void *table)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    using Fn = void(WINAPI *)(uint32_t, uint32_t, int32_t, uint32_t, uint32_t, const void *);
    if (Executing(gc))
        Main<Fn>(kGlSlotColorTable)(target, internalFormat, width, format, type, table);
    // A proxy request runs exactly once in either mode: the call above served compile-and-execute,
    // and this branch serves plain compile. It returns before the argument checks, so the command
    // itself reports what is wrong with a proxy request.
    if (ProxyTableTarget(target)) {
        if (!Executing(gc))
            Main<Fn>(kGlSlotColorTable)(target, internalFormat, width, format, type, table);
        return;
    }
    // The list raises what the command itself would; errors found only
    // against the current state are left to the replay.
    const uint32_t e = ColorTableArgsError(target, format, type, width);
    if (e == gl::GL_INVALID_ENUM || e == gl::GL_INVALID_VALUE)
        return __glListRecordErrorCode(e, gc);
    // Word 5 receives the rounded size and word 6 stays zero, yet it still counts towards the 28
    // bytes in front of the table. The table is captured as an image one row high.
    const uint32_t fields[] = {target, internalFormat, uint32_t(width), format, type, 0, 0};
    RecordOneImage(gc, 138, fields, 7, 5, width, 1, format, type, format, type, table);
}

void WINAPI ColorSubTable(uint32_t target, int32_t start, int32_t count, uint32_t format, uint32_t type,
                          const void *data)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t, int32_t, int32_t, uint32_t, uint32_t, const void *)>(
            kGlSlotColorSubTable)(target, start, count, format, type, data);
    if (target < kTexture1D)
        return __glListRecordError(gc, kGlListOpInvalidEnum);
    if (const uint32_t e = ColorSubTableArgsError(target, format, type, start, count))
        return __glListRecordErrorCode(e, gc);
    // The same seven-word layout as a colour table, with start and count in words 1 and 2, so both
    // handlers find the size in word 5 and the data at byte 28.
    const uint32_t fields[] = {target, uint32_t(start), uint32_t(count), format, type, 0, 0};
    RecordOneImage(gc, 142, fields, 7, 5, count, 1, format, type, format, type, data);
}

void WINAPI CopyColorTable(uint32_t target, uint32_t internalFormat, int32_t x, int32_t y, int32_t width)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t, uint32_t, int32_t, int32_t, int32_t)>(kGlSlotCopyColorTable)(
            target, internalFormat, x, y, width);
    // No argument is checked here and no pixels are read: the source is the framebuffer as it
    // stands when the list is called, so the coordinates are all there is to store.
    const uint32_t fields[] = {target, internalFormat, uint32_t(x), uint32_t(y), uint32_t(width)};
    RecordFields(gc, 141, fields, 5);
}

void WINAPI CopyColorSubTable(uint32_t target, int32_t start, int32_t x, int32_t y, int32_t width)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t)>(kGlSlotCopyColorSubTable)(
            target, start, x, y, width);
    // Signed values are stored as their bit patterns; Int turns them back, so a negative start or
    // coordinate reaches the command unchanged at replay.
    const uint32_t fields[] = {target, uint32_t(start), uint32_t(x), uint32_t(y), uint32_t(width)};
    RecordFields(gc, 143, fields, 5);
}

// ---- Convolution filters ----

// The filters take the colour formats only, with the capture-pair rules.
bool FilterPair(__GlContext *gc, uint32_t format, uint32_t type, uint32_t *cf, uint32_t *ct)
{
    return TakePair(gc, format, type, false, cf, ct);
}

void WINAPI ConvolutionFilter1D(uint32_t target, uint32_t internalFormat, int32_t width, uint32_t format,
                                uint32_t type, const void *image)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t, uint32_t, int32_t, uint32_t, uint32_t, const void *)>(
            kGlSlotConvolutionFilter1D)(target, internalFormat, width, format, type, image);
    if (width < 0)
        return __glListRecordError(gc, kGlListOpInvalidValue);
    uint32_t cf, ct;
    if (!FilterPair(gc, format, type, &cf, &ct))
        return;
    // Five arguments, the size in word 5 and a zero word 6, followed by the filter as an image one
    // row high.
    const uint32_t fields[] = {target, internalFormat, uint32_t(width), format, type, 0, 0};
    RecordOneImage(gc, kGlListOpConvolutionFilter1D, fields, 7, 5, width, 1, format, type, cf, ct, image);
}

void WINAPI ConvolutionFilter2D(uint32_t target, uint32_t internalFormat, int32_t width, int32_t height,
                                uint32_t format, uint32_t type, const void *image)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t, const void *)>(
            kGlSlotConvolutionFilter2D)(target, internalFormat, width, height, format, type, image);
    if (width < 0 || height < 0)
        return __glListRecordError(gc, kGlListOpInvalidValue);
    uint32_t cf, ct;
    if (!FilterPair(gc, format, type, &cf, &ct))
        return;
    // The size goes to word 7 here, one further than in the colour-table nodes plus the extra
    // height word, and word 6 stays zero. The image follows the eight words at byte 32.
    const uint32_t fields[] = {target, internalFormat, uint32_t(width), uint32_t(height), format, type, 0, 0};
    RecordOneImage(gc, 145, fields, 8, 7, width, height, format, type, cf, ct, image);
}

void WINAPI SeparableFilter2D(uint32_t target, uint32_t internalFormat, int32_t width, int32_t height,
                              uint32_t format, uint32_t type, const void *row, const void *column)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t, const void *,
                            const void *)>(kGlSlotSeparableFilter2D)(target, internalFormat, width, height,
                                                                     format, type, row, column);
    if (width < 0 || height < 0)
        return __glListRecordError(gc, kGlListOpInvalidValue);
    uint32_t cf, ct;
    if (!FilterPair(gc, format, type, &cf, &ct))
        return;
    // Words 6 to 9 stay zero and no size is stored, since one size word could not describe two
    // images. The handler works both sizes out again from width, height, format and type.
    const uint32_t fields[] = {
        target, internalFormat, uint32_t(width), uint32_t(height), format, type, 0, 0, 0, 0};
    // The row filter is width pixels long and the column filter height pixels; each is treated as
    // an image one row high.
    const uint64_t areas[] = {__glPackedImageSize(format, type, width, 1),
                              __glPackedImageSize(format, type, height, 1)};
    uint8_t *image = nullptr;
    __GlListNode *node = PixelNode(gc, 150, fields, 10, 10, areas, 2, &image);
    if (!node)
        return;
    // The column begins at the rounded end of the row. With GL_RGB bytes and a width of 5 the row
    // takes 15 bytes, so the column starts 16 bytes in. The handler must use the same rounding. If
    // the row cannot be read, the column is not tried and the whole command becomes an error.
    if (!Capture(gc, width, 1, cf, ct, row, image, areas[0]) ||
        !Capture(gc, height, 1, cf, ct, column, image + Rounded(areas[0]), areas[1]))
        return AppendAsError(node, gc);
    __glAppendListNode(node, gc);
}

void WINAPI CopyConvolutionFilter1D(uint32_t target, uint32_t internalFormat, int32_t x, int32_t y,
                                    int32_t width)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t, uint32_t, int32_t, int32_t, int32_t)>(kGlSlotCopyConvolutionFilter1D)(
            target, internalFormat, x, y, width);
    const uint32_t fields[] = {target, internalFormat, uint32_t(x), uint32_t(y), uint32_t(width)};
    RecordFields(gc, 148, fields, 5);
}

void WINAPI CopyConvolutionFilter2D(uint32_t target, uint32_t internalFormat, int32_t x, int32_t y,
                                    int32_t width, int32_t height)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t, uint32_t, int32_t, int32_t, int32_t, int32_t)>(
            kGlSlotCopyConvolutionFilter2D)(target, internalFormat, x, y, width, height);
    // As with the other copy commands, the pixels come from the framebuffer at replay, so only the
    // six arguments are kept and left unchecked.
    const uint32_t fields[] = {target,      internalFormat,  uint32_t(x),
                               uint32_t(y), uint32_t(width), uint32_t(height)};
    RecordFields(gc, 149, fields, 6);
}

// ---- Histogram and minmax ----

void WINAPI Histogram(uint32_t target, int32_t width, uint32_t internalFormat, uint8_t sink)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    using Fn = void(WINAPI *)(uint32_t, int32_t, uint32_t, uint8_t);
    if (Executing(gc))
        Main<Fn>(kGlSlotHistogram)(target, width, internalFormat, sink);
    // A proxy histogram is a query, so it takes effect during compilation and leaves no node. The
    // inner test keeps it from running twice in compile-and-execute mode.
    if (target == kProxyHistogram) {
        if (!Executing(gc))
            Main<Fn>(kGlSlotHistogram)(target, width, internalFormat, sink);
        return;
    }
    // The one-byte sink is widened to a full word, because the payload is built of words; the
    // handler narrows it again.
    const uint32_t fields[] = {target, uint32_t(width), internalFormat, sink};
    RecordFields(gc, 151, fields, 4);
}

void WINAPI ResetHistogram(uint32_t target)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t)>(kGlSlotResetHistogram)(target);
    if (target != kHistogram)
        return __glListRecordError(gc, kGlListOpInvalidEnum);
    // The single argument serves as its own one-word field array.
    RecordFields(gc, 153, &target, 1);
}

void WINAPI Minmax(uint32_t target, uint32_t internalFormat, uint8_t sink)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t, uint32_t, uint8_t)>(kGlSlotMinmax)(target, internalFormat, sink);
    // Just one target exists, so the list can settle this error while compiling. The internal
    // format is passed on unchecked and is judged at replay.
    if (target != kMinmax)
        return __glListRecordError(gc, kGlListOpInvalidEnum);
    const uint32_t fields[] = {target, internalFormat, sink};
    RecordFields(gc, 152, fields, 3);
}

void WINAPI ResetMinmax(uint32_t target)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t)>(kGlSlotResetMinmax)(target);
    if (target != kMinmax)
        return __glListRecordError(gc, kGlListOpInvalidEnum);
    RecordFields(gc, 154, &target, 1);
}

// ---- Evaluator maps ----

// Components of an evaluator map's points, -1 for a target that is none.
int32_t MapComponents(uint32_t target)
{
    return __glEvalComponentCount(target);
}
// The component count is also asked for two-dimensional targets, so the range is tested first;
// otherwise a GL_MAP2 target could be recorded as a one-dimensional map. The nine targets run from
// GL_MAP1_COLOR_4 to GL_MAP1_VERTEX_4.
bool Map1Target(uint32_t target)
{
    return target >= gl::GL_MAP1_COLOR_4 && target < gl::GL_MAP1_COLOR_4 + 9;
}
bool Map2Target(uint32_t target)
{
    return target >= gl::GL_MAP2_COLOR_4 && target < gl::GL_MAP2_COLOR_4 + 9;
}

// A parameter's order, stride and range as the map accepts them.
bool MapParameterValid(const __GlContext *gc, int32_t order, int32_t stride, int32_t k, bool rangeEmpty)
{
    // A limit of zero counts as not set, and 30 is used in its place.
    const int32_t maxOrder = int32_t(gc->limits.maxEvalOrder ? gc->limits.maxEvalOrder : 30);
    // A stride below k would make neighbouring points overlap. The upper bound on the order also
    // keeps the node small: at 30 by 30 points of 4 components it is 14400 bytes.
    return order >= 1 && order <= maxOrder && stride >= k && !rangeEmpty;
}

// Points read k at a time at the caller's strides, written densely as
// floats, the points of the v parameter adjacent; a null array reads
// nothing (the points stay zero).
template <typename T>
void CopyMapPoints(const T *points, int32_t k, int32_t uOrder, int32_t uStride, int32_t vOrder,
                   int32_t vStride, uint8_t *out)
{
    if (!points)
        return;
    // The offsets use size_t so that large strides do not overflow an int. With uOrder 2, vOrder 3
    // and k 3, point (1, 2) begins at float (1 * 3 + 2) * 3 = 15, which is byte 60. The caller's
    // gaps between points are dropped.
    for (int32_t i = 0; i < uOrder; i++)
        for (int32_t j = 0; j < vOrder; j++)
            for (int32_t c = 0; c < k; c++)
                Put(out + 4 * ((size_t(i) * size_t(vOrder) + size_t(j)) * size_t(k) + size_t(c)),
                    float(points[size_t(i) * size_t(uStride) + size_t(j) * size_t(vStride) + size_t(c)]));
}

template <typename T>
void RecordMap1(__GlContext *gc, uint16_t op, uint32_t target, T u1, T u2, int32_t stride, int32_t order,
                const T *points)
{
    // Both kinds of bad target, one outside the range and one without a component count, end up as
    // -1 and share the enum error.
    const int32_t k = Map1Target(target) ? MapComponents(target) : -1;
    if (k < 0)
        return __glListRecordError(gc, kGlListOpInvalidEnum);
    if (!MapParameterValid(gc, order, stride, k, u1 == u2))
        return __glListRecordError(gc, kGlListOpInvalidValue);
    // The caller's stride is left out, because the stored points are dense and the handler can use
    // k instead. Double ranges are narrowed to float, like the points.
    const uint32_t fields[] = {target, W(float(u1)), W(float(u2)), uint32_t(order)};
    // A map of 4 points with 3 components takes 4 * 3 * 4 = 48 bytes. This is a multiple of 4, so
    // rounding adds nothing and the handler can compute the same length without a size word.
    const uint64_t bytes = 4ull * uint64_t(k) * uint64_t(order);
    uint8_t *area = nullptr;
    __GlListNode *node = PixelNode(gc, op, fields, 4, 4, &bytes, 1, &area);
    if (!node)
        return;
    // A one-dimensional map is copied as a grid with a single v point, so the v stride does not
    // matter and is given as 0.
    CopyMapPoints(points, k, order, stride, 1, 0, area);
    __glAppendListNode(node, gc);
}

template <typename T>
void RecordMap2(__GlContext *gc, uint16_t op, uint32_t target, T u1, T u2, int32_t uStride, int32_t uOrder,
                T v1, T v2, int32_t vStride, int32_t vOrder, const T *points)
{
    const int32_t k = Map2Target(target) ? MapComponents(target) : -1;
    if (k < 0)
        return __glListRecordError(gc, kGlListOpInvalidEnum);
    // Both directions have to be valid on their own. They share one error, so it does not matter
    // which of them fails.
    if (!MapParameterValid(gc, uOrder, uStride, k, u1 == u2) ||
        !MapParameterValid(gc, vOrder, vStride, k, v1 == v2))
        return __glListRecordError(gc, kGlListOpInvalidValue);
    // Neither stride is stored: the copy makes them k * vOrder for u and k for v. Seven words
    // place the points at byte 28.
    const uint32_t fields[] = {target,       W(float(u1)), W(float(u2)),    uint32_t(uOrder),
                               W(float(v1)), W(float(v2)), uint32_t(vOrder)};
    const uint64_t bytes = 4ull * uint64_t(k) * uint64_t(uOrder) * uint64_t(vOrder);
    uint8_t *area = nullptr;
    __GlListNode *node = PixelNode(gc, op, fields, 7, 7, &bytes, 1, &area);
    if (!node)
        return;
    CopyMapPoints(points, k, uOrder, uStride, vOrder, vStride, area);
    __glAppendListNode(node, gc);
}

void WINAPI Map1d(uint32_t target, double u1, double u2, int32_t stride, int32_t order, const double *points)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t, double, double, int32_t, int32_t, const double *)>(kGlSlotMap1d)(
            target, u1, u2, stride, order, points);
    // Runs after the immediate call, which still had the full double precision; what the list
    // keeps is rounded to float. Apart from the opcode, the node is the same as one from Map1f.
    RecordMap1(gc, 78, target, u1, u2, stride, order, points);
}
void WINAPI Map1f(uint32_t target, float u1, float u2, int32_t stride, int32_t order, const float *points)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t, float, float, int32_t, int32_t, const float *)>(kGlSlotMap1f)(
            target, u1, u2, stride, order, points);
    RecordMap1(gc, 79, target, u1, u2, stride, order, points);
}
void WINAPI Map2d(uint32_t target, double u1, double u2, int32_t uStride, int32_t uOrder, double v1,
                  double v2, int32_t vStride, int32_t vOrder, const double *points)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t, double, double, int32_t, int32_t, double, double, int32_t, int32_t,
                            const double *)>(kGlSlotMap2d)(target, u1, u2, uStride, uOrder, v1, v2, vStride,
                                                           vOrder, points);
    // As for one dimension, the doubles are narrowed while they are copied, and the payload layout
    // matches that of Map2f.
    RecordMap2(gc, 80, target, u1, u2, uStride, uOrder, v1, v2, vStride, vOrder, points);
}
void WINAPI Map2f(uint32_t target, float u1, float u2, int32_t uStride, int32_t uOrder, float v1, float v2,
                  int32_t vStride, int32_t vOrder, const float *points)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t, float, float, int32_t, int32_t, float, float, int32_t, int32_t,
                            const float *)>(kGlSlotMap2f)(target, u1, u2, uStride, uOrder, v1, v2, vStride,
                                                          vOrder, points);
    RecordMap2(gc, 81, target, u1, u2, uStride, uOrder, v1, v2, vStride, vOrder, points);
}

// ---- Handlers ----

uint32_t Word(const uint8_t *p, uint32_t index)
{
    uint32_t w;
    std::memcpy(&w, p + 4 * index, 4);
    return w;
}
int32_t Int(const uint8_t *p, uint32_t index)
{
    return int32_t(Word(p, index));
}
float Float(const uint8_t *p, uint32_t index)
{
    float f;
    std::memcpy(&f, p + 4 * index, 4);
    return f;
}

} // namespace gllist_pixel

namespace px = gllist_pixel;

// Like the other handlers, it takes the start of the payload and returns the address just past it.
// That length must match what the recorder wrote, or whatever is read next starts at the wrong
// place. Here it is 28 bytes of fields plus the rounded size in word 6.
const uint8_t *__glListExec_Bitmap(const uint8_t *p)
{
    px::Main<void(WINAPI *)(int32_t, int32_t, float, float, float, float, const uint8_t *)>(kGlSlotBitmap)(
        px::Int(p, 0), px::Int(p, 1), px::Float(p, 2), px::Float(p, 3), px::Float(p, 4), px::Float(p, 5),
        p + 28);
    return p + 28 + px::Word(p, 6);
}
const uint8_t *__glListExec_PolygonStipple(const uint8_t *p)
{
    // The payload is the pattern itself, so p goes straight to the command.
    px::Main<void(WINAPI *)(const uint8_t *)>(kGlSlotPolygonStipple)(p);
    return p + 128;
}
const uint8_t *__glListExec_DrawPixels(const uint8_t *p)
{
    px::Main<void(WINAPI *)(int32_t, int32_t, uint32_t, uint32_t, const void *)>(kGlSlotDrawPixels)(
        px::Int(p, 0), px::Int(p, 1), px::Word(p, 2), px::Word(p, 3), p + 20);
    // Word 4 holds the rounded size, so the padding after the pixels is stepped over too.
    return p + 20 + px::Word(p, 4);
}
const uint8_t *__glListExec_ColorTable(const uint8_t *p)
{
    px::Main<void(WINAPI *)(uint32_t, uint32_t, int32_t, uint32_t, uint32_t, const void *)>(
        kGlSlotColorTable)(px::Word(p, 0), px::Word(p, 1), px::Int(p, 2), px::Word(p, 3), px::Word(p, 4),
                           p + 28);
    // Word 5 is the size; the data offset of 28 also covers the unused word 6.
    return p + 28 + px::Word(p, 5);
}
const uint8_t *__glListExec_ColorSubTable(const uint8_t *p)
{
    px::Main<void(WINAPI *)(uint32_t, int32_t, int32_t, uint32_t, uint32_t, const void *)>(
        kGlSlotColorSubTable)(px::Word(p, 0), px::Int(p, 1), px::Int(p, 2), px::Word(p, 3), px::Word(p, 4),
                              p + 28);
    return p + 28 + px::Word(p, 5);
}
const uint8_t *__glListExec_CopyColorTable(const uint8_t *p)
{
    px::Main<void(WINAPI *)(uint32_t, uint32_t, int32_t, int32_t, int32_t)>(kGlSlotCopyColorTable)(
        px::Word(p, 0), px::Word(p, 1), px::Int(p, 2), px::Int(p, 3), px::Int(p, 4));
    return p + 20;
}
const uint8_t *__glListExec_CopyColorSubTable(const uint8_t *p)
{
    px::Main<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t)>(kGlSlotCopyColorSubTable)(
        px::Word(p, 0), px::Int(p, 1), px::Int(p, 2), px::Int(p, 3), px::Int(p, 4));
    return p + 20;
}
const uint8_t *__glListExec_ConvolutionFilter2D(const uint8_t *p)
{
    px::Main<void(WINAPI *)(uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t, const void *)>(
        kGlSlotConvolutionFilter2D)(px::Word(p, 0), px::Word(p, 1), px::Int(p, 2), px::Int(p, 3),
                                    px::Word(p, 4), px::Word(p, 5), p + 32);
    // Eight words precede the filter, and the size is the last of them.
    return p + 32 + px::Word(p, 7);
}
const uint8_t *__glListExec_SeparableFilter2D(const uint8_t *p)
{
    // The two parts' sizes again from the fields: the row part holds width
    // pixels, the column part height pixels, each rounded to whole words.
    const uint32_t format = px::Word(p, 4), type = px::Word(p, 5);
    // These two lines have to mirror the areas in SeparableFilter2D. If the size or rounding rule
    // changed on one side only, the column pointer and the returned address would both be wrong.
    const uint64_t rowBytes = px::Rounded(__glPackedImageSize(format, type, px::Int(p, 2), 1));
    const uint64_t columnBytes = px::Rounded(__glPackedImageSize(format, type, px::Int(p, 3), 1));
    const uint8_t *row = p + 40;
    px::Main<void(WINAPI *)(uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t, const void *,
                            const void *)>(kGlSlotSeparableFilter2D)(
        px::Word(p, 0), px::Word(p, 1), px::Int(p, 2), px::Int(p, 3), format, type, row, row + rowBytes);
    return row + rowBytes + columnBytes;
}
const uint8_t *__glListExec_CopyConvolutionFilter1D(const uint8_t *p)
{
    px::Main<void(WINAPI *)(uint32_t, uint32_t, int32_t, int32_t, int32_t)>(kGlSlotCopyConvolutionFilter1D)(
        px::Word(p, 0), px::Word(p, 1), px::Int(p, 2), px::Int(p, 3), px::Int(p, 4));
    return p + 20;
}
const uint8_t *__glListExec_CopyConvolutionFilter2D(const uint8_t *p)
{
    px::Main<void(WINAPI *)(uint32_t, uint32_t, int32_t, int32_t, int32_t, int32_t)>(
        kGlSlotCopyConvolutionFilter2D)(px::Word(p, 0), px::Word(p, 1), px::Int(p, 2), px::Int(p, 3),
                                        px::Int(p, 4), px::Int(p, 5));
    return p + 24;
}
const uint8_t *__glListExec_Histogram(const uint8_t *p)
{
    // The sink was widened to a word when it was recorded and is cut back to the byte that the
    // command expects.
    px::Main<void(WINAPI *)(uint32_t, int32_t, uint32_t, uint8_t)>(kGlSlotHistogram)(
        px::Word(p, 0), px::Int(p, 1), px::Word(p, 2), uint8_t(px::Word(p, 3)));
    return p + 16;
}
const uint8_t *__glListExec_ResetHistogram(const uint8_t *p)
{
    px::Main<void(WINAPI *)(uint32_t)>(kGlSlotResetHistogram)(px::Word(p, 0));
    return p + 4;
}
const uint8_t *__glListExec_Minmax(const uint8_t *p)
{
    px::Main<void(WINAPI *)(uint32_t, uint32_t, uint8_t)>(kGlSlotMinmax)(px::Word(p, 0), px::Word(p, 1),
                                                                         uint8_t(px::Word(p, 2)));
    return p + 12;
}
const uint8_t *__glListExec_ResetMinmax(const uint8_t *p)
{
    px::Main<void(WINAPI *)(uint32_t)>(kGlSlotResetMinmax)(px::Word(p, 0));
    return p + 4;
}
const uint8_t *__glListExec_Map1f(const uint8_t *p)
{
    const uint32_t target = px::Word(p, 0);
    const int32_t k = px::MapComponents(target);
    // The points were stored without gaps, so the stride passed is k, whatever stride the
    // application used.
    px::Main<void(WINAPI *)(uint32_t, float, float, int32_t, int32_t, const float *)>(kGlSlotMap1f)(
        target, px::Float(p, 1), px::Float(p, 2), k, px::Int(p, 3), reinterpret_cast<const float *>(p + 16));
    // Sixteen bytes of fields, then k floats for each of the order's points: 3 components and
    // order 4 give 16 + 48 = 64 bytes.
    return p + 16 + 4 * uint64_t(k) * px::Word(p, 3);
}
const uint8_t *__glListExec_Map2f(const uint8_t *p)
{
    const uint32_t target = px::Word(p, 0);
    const int32_t k = px::MapComponents(target), vOrder = px::Int(p, 6);
    // Points along v are adjacent, so v steps by k and u steps over a whole run of v points. With
    // k 3 and vOrder 4 the strides are 12 and 3 floats, matching the index used in CopyMapPoints.
    px::Main<void(WINAPI *)(uint32_t, float, float, int32_t, int32_t, float, float, int32_t, int32_t,
                            const float *)>(kGlSlotMap2f)(
        target, px::Float(p, 1), px::Float(p, 2), k * vOrder, px::Int(p, 3), px::Float(p, 4), px::Float(p, 5),
        k, vOrder, reinterpret_cast<const float *>(p + 28));
    // The product is widened to 64 bits at its first factor, so the later factors are multiplied
    // in 64 bits too.
    return p + 28 + 4 * uint64_t(k) * px::Word(p, 3) * uint64_t(vOrder);
}

const __GlEntryTable &__glListPixelCompileEntries()
{
    // Pairs each command with its recorder. The rows are static, so they stay in place after the
    // function returns its reference. A new recorder has to be listed here, and its payload layout
    // must agree with the handler that replays it.
    static const __GlEntryRow rows[] = {
        GL_ENTRY(Bitmap, px::Bitmap),
        GL_ENTRY(PolygonStipple, px::PolygonStipple),
        GL_ENTRY(DrawPixels, px::DrawPixels),
        GL_ENTRY(ColorTable, px::ColorTable),
        GL_ENTRY(ColorSubTable, px::ColorSubTable),
        GL_ENTRY(CopyColorTable, px::CopyColorTable),
        GL_ENTRY(CopyColorSubTable, px::CopyColorSubTable),
        GL_ENTRY(ConvolutionFilter1D, px::ConvolutionFilter1D),
        GL_ENTRY(ConvolutionFilter2D, px::ConvolutionFilter2D),
        GL_ENTRY(SeparableFilter2D, px::SeparableFilter2D),
        GL_ENTRY(CopyConvolutionFilter1D, px::CopyConvolutionFilter1D),
        GL_ENTRY(CopyConvolutionFilter2D, px::CopyConvolutionFilter2D),
        GL_ENTRY(Histogram, px::Histogram),
        GL_ENTRY(ResetHistogram, px::ResetHistogram),
        GL_ENTRY(Minmax, px::Minmax),
        GL_ENTRY(ResetMinmax, px::ResetMinmax),
        GL_ENTRY(Map1d, px::Map1d),
        GL_ENTRY(Map1f, px::Map1f),
        GL_ENTRY(Map2d, px::Map2d),
        GL_ENTRY(Map2f, px::Map2f),
    };
    return __glEntryTableOf("list pixels, imaging and maps", rows);
}
