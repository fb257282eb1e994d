// Pixel storage, pixel transfer and pixel zoom: glPixelStore{i,f},
// glPixelTransfer{f,i} and glPixelZoom.
#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "context/matrix_math.h"
#include "pixels/pixel_state.h"

namespace gl_pixel_entries
{

void Notify(__GlContext *gc, uint32_t slot, uint32_t change)
{
    if (__GlHwProc proc = gc->hwProcs.slot[slot])
        proc(gc, 0, 0, 0);
    __glMarkPixelPathDirty(gc->swDirty, change);
}

// Rounded to the nearest integer, halves away from zero.
int32_t RoundAway(double v, bool positiveUp)
{
    return __glSaturateToInt32(positiveUp ? v + 0.5 : v - 0.5);
}

// The store field a pname names, with whether it is the byte-order kind,
// a count, an alignment or unchecked.
enum Check : uint32_t { kSwitch, kCount, kAlignment, kAny };
struct StoreField {
    __GlPixelStoreState *record;
    int32_t __GlPixelStoreState::*field;
    Check check;
};

bool FindStore(__GlContext *gc, uint32_t pname, StoreField &out)
{
    __GlPixelStoreState *pack = &gc->pixel.pack, *unpack = &gc->pixel.unpack;
    switch (pname) {
    case gl::GL_PACK_SWAP_BYTES: out = {pack, &__GlPixelStoreState::swapBytes, kSwitch}; return true;
    case gl::GL_PACK_LSB_FIRST: out = {pack, &__GlPixelStoreState::lsbFirst, kSwitch}; return true;
    case gl::GL_PACK_ROW_LENGTH: out = {pack, &__GlPixelStoreState::rowLength, kCount}; return true;
    case gl::GL_PACK_SKIP_ROWS: out = {pack, &__GlPixelStoreState::skipRows, kCount}; return true;
    case gl::GL_PACK_SKIP_PIXELS: out = {pack, &__GlPixelStoreState::skipPixels, kCount}; return true;
    case gl::GL_PACK_ALIGNMENT: out = {pack, &__GlPixelStoreState::alignment, kAlignment}; return true;
    case gl::GL_PACK_SKIP_IMAGES: out = {pack, &__GlPixelStoreState::skipImages, kAny}; return true;
    case gl::GL_PACK_IMAGE_HEIGHT: out = {pack, &__GlPixelStoreState::imageHeight, kAny}; return true;
    case gl::GL_UNPACK_SWAP_BYTES: out = {unpack, &__GlPixelStoreState::swapBytes, kSwitch}; return true;
    case gl::GL_UNPACK_LSB_FIRST: out = {unpack, &__GlPixelStoreState::lsbFirst, kSwitch}; return true;
    case gl::GL_UNPACK_ROW_LENGTH: out = {unpack, &__GlPixelStoreState::rowLength, kCount}; return true;
    case gl::GL_UNPACK_SKIP_ROWS: out = {unpack, &__GlPixelStoreState::skipRows, kCount}; return true;
    case gl::GL_UNPACK_SKIP_PIXELS: out = {unpack, &__GlPixelStoreState::skipPixels, kCount}; return true;
    case gl::GL_UNPACK_ALIGNMENT: out = {unpack, &__GlPixelStoreState::alignment, kAlignment}; return true;
    case gl::GL_UNPACK_SKIP_IMAGES: out = {unpack, &__GlPixelStoreState::skipImages, kAny}; return true;
    case gl::GL_UNPACK_IMAGE_HEIGHT: out = {unpack, &__GlPixelStoreState::imageHeight, kAny}; return true;
    default: return false;
    }
}

void WINAPI PixelStorei(uint32_t pname, int32_t param)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    StoreField f;
    if (!FindStore(gc, pname, f)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    int32_t value = param;
    switch (f.check) {
    case kSwitch:
        value = param != 0;
        break;
    case kAlignment:
        if (param != 1 && param != 2 && param != 4 && param != 8) {
            __glSetError(GL_INVALID_VALUE);
            return;
        }
        break;
    case kCount:
    case kAny:
        // Negative skip-images and image heights are refused like the
        // other counts: they would start a 3D image before the data.
        if (param < 0) {
            __glSetError(GL_INVALID_VALUE);
            return;
        }
        break;
    }
    (f.record->*f.field) = value;
    Notify(gc, kGlHwPixelStoreChanged, kGlPixelChangeStore);
}

void WINAPI PixelStoref(uint32_t pname, float param)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    StoreField f;
    const Check check = FindStore(gc, pname, f) ? f.check : kAny;
    int32_t value;
    switch (check) {
    case kSwitch:
        value = param == 0.0f ? 0 : 1; // a NaN too gives 1
        break;
    case kCount:
    case kAlignment:
        value = RoundAway(param, !(param < 0.0f));
        break;
    default:
        value = __glSaturateToInt32(param);
        break;
    }
    PixelStorei(pname, value);
}

// A transfer pname's float field, null for the other pnames.
float *TransferFloat(__GlPixelTransferState &t, uint32_t pname)
{
    switch (pname) {
    case gl::GL_RED_SCALE: return &t.scale[0];
    case gl::GL_GREEN_SCALE: return &t.scale[1];
    case gl::GL_BLUE_SCALE: return &t.scale[2];
    case gl::GL_ALPHA_SCALE: return &t.scale[3];
    case gl::GL_DEPTH_SCALE: return &t.depthScale;
    case gl::GL_RED_BIAS: return &t.bias[0];
    case gl::GL_GREEN_BIAS: return &t.bias[1];
    case gl::GL_BLUE_BIAS: return &t.bias[2];
    case gl::GL_ALPHA_BIAS: return &t.bias[3];
    case gl::GL_DEPTH_BIAS: return &t.depthBias;
    default: break;
    }
    if (pname - gl::GL_POST_CONVOLUTION_RED_SCALE < 4u)
        return &t.postConvolutionScale[pname - gl::GL_POST_CONVOLUTION_RED_SCALE];
    if (pname - gl::GL_POST_CONVOLUTION_RED_BIAS < 4u)
        return &t.postConvolutionBias[pname - gl::GL_POST_CONVOLUTION_RED_BIAS];
    if (pname - gl::GL_POST_COLOR_MATRIX_RED_SCALE < 4u)
        return &t.postColorMatrixScale[pname - gl::GL_POST_COLOR_MATRIX_RED_SCALE];
    if (pname - gl::GL_POST_COLOR_MATRIX_RED_BIAS < 4u)
        return &t.postColorMatrixBias[pname - gl::GL_POST_COLOR_MATRIX_RED_BIAS];
    return nullptr;
}

void WINAPI PixelTransferf(uint32_t pname, float param)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    __GlPixelTransferState &t = gc->pixel.transfer;
    switch (pname) {
    case gl::GL_MAP_COLOR:
        t.mapColor = param == 0.0f ? 0 : 1;
        break;
    case gl::GL_MAP_STENCIL:
        t.mapStencil = param == 0.0f ? 0 : 1;
        break;
    case gl::GL_INDEX_SHIFT:
        t.indexShift = RoundAway(param, param > 0.0f);
        break;
    case gl::GL_INDEX_OFFSET:
        t.indexOffset = RoundAway(param, param > 0.0f);
        break;
    default:
        if (float *field = TransferFloat(t, pname)) {
            *field = param;
            break;
        }
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    Notify(gc, kGlHwPixelTransferChanged, kGlPixelChangeTransfer);
}

void WINAPI PixelTransferi(uint32_t pname, int32_t param)
{
    PixelTransferf(pname, float(param));
}

void WINAPI PixelZoom(float xfactor, float yfactor)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    gc->pixel.transfer.zoomX = xfactor;
    gc->pixel.transfer.zoomY = yfactor;
    Notify(gc, kGlHwPixelZoomChanged, kGlPixelChangeZoom);
}

} // namespace gl_pixel_entries

const __GlEntryTable &__glPixelEntries()
{
    using namespace gl_pixel_entries;
    static const __GlEntryRow rows[] = {
        GL_ENTRY(PixelStorei, PixelStorei),       GL_ENTRY(PixelStoref, PixelStoref),
        GL_ENTRY(PixelTransferf, PixelTransferf), GL_ENTRY(PixelTransferi, PixelTransferi),
        GL_ENTRY(PixelZoom, PixelZoom),
    };
    return __glEntryTableOf("pixel state", rows);
}
