// The composite's pass on the 3D engine: the variant's program (with its
// constants) uploaded into the state buffer's program area, then one
// triangle through the common layer's blit draw, which covers the target
// rectangle, scissors at it, samples the source by the variant's filter and
// refreshes the target's bindings; the work is submitted at once.
#include "blit/blit.h"
#include "cm/cm.h"
#include "device/device.h"
#include "hw/hw_device.h"
#include "resource/blt_template.h"
#include "resource/record.h"
#include "upload/upload.h"
#include "video/composite/composite.h"

namespace
{

// Draws one composite request in two stages. The first entry point picks a variant from the
// device's options; the second draws a variant already chosen, so a caller that makes its own
// choice can enter there. Drawing checks the rotation and the format pair, makes sure the state
// buffer exists, uploads the program if the variant has one, then emits the blit and flushes. The
// program travels through the same command stream as the blit, which is why the upload has to come
// first.
constexpr uint32_t kDrawYuy2 = 69, kDrawArgb = 80, kDrawXrgb = 81, kDrawRgb565 = 82;
// The largest program here: twelve constants, nine products, the move and
// the closing instructions.
constexpr uint32_t kDrawProgramWords = 2 * 32;

bool DrawRgb(uint32_t format)
{
    return format == kDrawArgb || format == kDrawXrgb || format == kDrawRgb565;
}

// Whether the pass can draw the variant between these surfaces.
bool Drawable(const CompositeVariant &v, const VideoCompositeArgs *r)
{
    // The accepted format pairs follow from what each program expects in its texel and leaves as
    // output. Variants not listed fall to the default and are reported as not built.
    switch (v.program) {
    case CompositeProgram::ResidentCopy:
        return (DrawRgb(r->source->format) && DrawRgb(r->target->format)) ||
               (r->source->format == kDrawYuy2 && r->target->format == kDrawYuy2);
    case CompositeProgram::YuvToRgb:
        return r->source->format == kDrawYuy2 && DrawRgb(r->target->format);
    case CompositeProgram::ProcAmp:
        return r->source->format == kDrawYuy2 && r->target->format == kDrawYuy2;
    case CompositeProgram::RgbToYuv:
        return DrawRgb(r->source->format) && r->target->format == kDrawYuy2;
    case CompositeProgram::Enhance11:
        // Source and target must be of one kind here: the program's row and column orders are both
        // picked from the target's format alone.
        return (r->source->format == kDrawYuy2 && r->target->format == kDrawYuy2) ||
               (DrawRgb(r->source->format) && DrawRgb(r->target->format));
    case CompositeProgram::TonalShort:
        return r->source->format == kDrawYuy2 && r->target->format == kDrawYuy2;
    case CompositeProgram::Fill:
        // Targets without alpha: the program sets the colour only.
        return DrawRgb(r->source->format) && (r->target->format == kDrawXrgb || r->target->format == kDrawRgb565);
    default:
        return false;
    }
}

HRESULT UploadProgram(__CilDevice *device, const uint32_t *words, uint32_t bytes)
{
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    // Counted in words: the program itself plus 64 spare for what the inline upload writes around
    // it. The largest array passed in, 64 words, asks for 128.
    space.count = bytes / 4 + 64;
    space.writePointer = &start;
    if (FAILED(cmGetSpace(device->cm, &space)) || !start)
        return E_FAIL;
    CilUploadRequest upload = {};
    upload.destination = &device->stateBuffer;
    upload.destinationOffset = kCompositeProgramOffset;
    upload.flags = 0x0D;
    upload.cpuSource = words;
    upload.size = bytes;
    // The upload advances 'at' while 'start' stays put, so their difference is the number of words
    // to commit.
    uint32_t *at = start;
    const HRESULT hr = cilUploadInline(device, &at, &upload);
    // Commits before the result is returned, so whatever the upload wrote is accounted for even
    // when it reports failure.
    cmCommit(device->cm, 0, uint32_t(at - start));
    return hr;
}

} // namespace

HRESULT DrawVideoComposite(__CilDevice *device, VideoCompositeArgs *r)
{
    if (!device || !r || !device->cm)
        return E_INVALIDARG;
    const CompositeOptions options = {device->options.QxGDW_TintoraMode, device->options.QxGDW_TintoraLevel,
                                      device->options.QxGDW_TintoraColor, device->options.QxGDW_TonalAdjustment};
    bool intermediate = false;
    CompositeVariant variant = {};
    // A request with no matching variant is a success with nothing drawn, not an error.
    if (!SelectCompositeVariant(r, options, &intermediate, &variant))
        return S_OK;
    return DrawCompositeVariant(device, r, variant);
}

HRESULT DrawCompositeVariant(__CilDevice *device, const VideoCompositeArgs *r, const CompositeVariant &variant)
{
    if (!device || !r || !device->cm)
        return E_INVALIDARG;
    // These options only decide the sampling filter below. The variant may have been selected with
    // other options, as chip 14's composite does with empty ones.
    const CompositeOptions options = {device->options.QxGDW_TintoraMode, device->options.QxGDW_TintoraLevel,
                                      device->options.QxGDW_TintoraColor, device->options.QxGDW_TonalAdjustment};
    const uint32_t rotation = CompositeRotation(r->operation);
    if (rotation > 4)
        return E_INVALIDARG;
    // Checked before any buffer is created or command written, so a refused pair leaves the
    // command stream as it was.
    if (!Drawable(variant, r)) {
        QX_NOT_BUILT("DrawVideoCompositeProgram");
        return E_NOTIMPL;
    }
    // The upload writes into this buffer, so it must exist first. It is also required for a plain
    // copy, which uploads nothing.
    if (FAILED(cilCreateStateBuffer(device)) || !device->stateBuffer.handle)
        return E_FAIL;

    // The longest program is 12 moves, 9 multiply-adds, one move and two closing instructions: 24
    // instructions of two words, 48 of the 64 available.
    uint32_t words[kDrawProgramWords];
    uint32_t bytes = 0;
    // A plain copy needs no program. 'bytes' then stays 0, which later selects a zero program
    // offset.
    if (variant.program != CompositeProgram::ResidentCopy) {
        bytes = CompositeProgramWords(variant, r->target->format == kDrawYuy2, words, kDrawProgramWords);
        if (!bytes)
            return E_FAIL;
        if (FAILED(UploadProgram(device, words, bytes)))
            return E_FAIL;
    }

    CilBltArgs d = {};
    d.srcResource = r->source;
    d.dstResource = r->target;
    d.srcSubresource = r->sourceIndex;
    d.dstSubresource = r->targetIndex;
    for (uint32_t i = 0; i < 4; ++i)
        d.srcBox[i] = r->srcRect[i], d.dstBox[i] = r->dstRect[i];
    // The last two box entries are the depth range, 0 to 1: a single slice.
    d.srcBox[4] = d.dstBox[4] = 0;
    d.srcBox[5] = d.dstBox[5] = 1;
    d.srcFormat = r->source->format;
    d.dstFormat = r->target->format;
    d.pointFilter = CompositeSamplingFor(r, options, 0).filter == CompositeFilter::Point ? 1 : 0;
    // The blit takes the rotation code inside its flags; the rectangles are passed unrotated.
    d.flags = rotation << kEngBltRotationShift;
    d.programOffset = bytes ? kCompositeProgramOffset : 0;
    if (FAILED(cilEmit3DBlt(device, &d, nullptr)))
        return E_FAIL;
    cmFlushAll(device->cm);
    return S_OK;
}
