// The video composite pass's choices: the pass kind from the request's
// flags and the two sides' layouts, the rectangles rounded to the chroma
// sampling, the ProcAmp constant table and the one triangle.
#include "decode/composite.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "blit/blit.h"
#include "cm/cm.h"
#include "hw/hw_device.h"
#include "mm/mm.h"
#include "os/os.h"
#include "pass/pass.h"
#include "resource/blt_template.h"
#include "resource/format.h"
#include "surface/surface.h"
#include "upload/upload.h"
#include "wire/register_packet.h"

namespace
{

constexpr float kCompositePi = 3.14159265358979323846f;
constexpr uint32_t kVideoConstantBytes = 4096;
constexpr uint32_t kVideoConstantKind = 3, kVideoConstantFlags = 2;
constexpr uint32_t kSlotPacket = 0x250734B0, kSlotReferenceKind = 0x22;

__SvcAllocation *SvcOf(const CilAllocRecord *record)
{
    return reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(record->handle));
}

static_assert(kVideoStateBlockWords == kEngBltTemplateWords, "the block is a textured draw's");
constexpr uint32_t kPixelStageOn = 0x80000000;
constexpr uint32_t kTagVideoState = osTag("DQx9");
// The copy program every kind-0 pass runs, and where the vertices and the
// kinds' constants go in the video constant allocation.
constexpr uint32_t kCopyProgramOffset = 0x200, kVertexOffset = 0, kVertexBytes = 84;
// Command words of one pass: the block and what follows it.
constexpr uint32_t kPassDwords = 1382;
// Reference kinds of the block's words (as the 3D blit's draw uses them).
constexpr uint32_t kRefVertices = 55, kRefRange = 53, kRefVertexProgram = 61, kRefProgram = 62,
                   kRefTarget = 65, kRefSource = 90, kRefTexture = 63;

void ReleaseVideoConstants(__CilDevice *device)
{
    if (device->videoConstants.handle)
        cilDestroyAllocation(&device->videoConstants, device);
    std::memset(&device->videoConstants, 0, sizeof device->videoConstants);
    if (device->videoStateBlock)
        osFreeMem(device->videoStateBlock);
    device->videoStateBlock = nullptr;
}

HRESULT EnsureVideoConstants(__CilDevice *device)
{
    if (device->videoConstants.handle)
        return S_OK;
    __CilAllocRequest request = {};
    request.size = kVideoConstantBytes;
    request.flags = kVideoConstantFlags;
    request.allocKind = kVideoConstantKind;
    request.target = &device->videoConstants;
    const HRESULT hr = cilCreateAllocation(&request, device);
    if (FAILED(hr)) {
        std::memset(&device->videoConstants, 0, sizeof device->videoConstants);
        return hr;
    }
    device->releaseVideoState = ReleaseVideoConstants;
    return S_OK;
}

// Edges to multiples of m (a power of two) in 64 bits; an edge rounded up
// past the largest multiple an int32 holds keeps that multiple.
int32_t RoundDown(int32_t v, int32_t m)
{
    return int32_t(int64_t(v) & ~int64_t(m - 1));
}
int32_t RoundUp(int32_t v, int32_t m)
{
    const int64_t up = (int64_t(v) + m - 1) & ~int64_t(m - 1);
    return up > INT32_MAX ? int32_t(INT32_MAX & ~(m - 1)) : int32_t(up);
}

} // namespace

CompositeChoice ChooseCompositeKind(uint16_t flagsA, uint16_t flagsB, const CompositeSide &source,
                                    const CompositeSide &destination)
{
    CompositeChoice c = {kCompositeCopy, false, false, false};
    const uint32_t s = source.formatFlags, d = destination.formatFlags;
    const bool sPlanar = s & kCompositePlanarYuv, dPlanar = d & kCompositePlanarYuv;
    const bool sPacked = s & kCompositePacked422, dPacked = d & kCompositePacked422;
    if (flagsB & 1) {
        c.kind = kCompositeKind2;
    } else if ((sPlanar && !dPlanar) || (sPacked && !dPacked)) {
        c.kind = kCompositeConvert;
        c.secondTable = flagsB & 0x10;
    } else if (((sPlanar && dPlanar) || (sPacked && dPacked)) &&
               (source.formatCode != destination.formatCode || ((s ^ d) & kCompositeColourStandard))) {
        c.kind = kCompositeConvert;
        c.formatChange = true;
    } else if (flagsB & 0x20) {
        c.kind = kCompositeProcAmp;
        c.procAmpFromRequest = true;
    } else if (flagsB & 0x02) {
        c.kind = kCompositeProcAmp;
    } else if (flagsA & 1) {
        c.kind = kCompositeTopField;
    } else if (flagsA & 2) {
        c.kind = kCompositeBottomField;
    } else if (dPacked && !sPacked) {
        c.kind = kCompositeNothing;
    }
    return c;
}

void RoundCompositeRect(int32_t rect[4], uint32_t formatFlags)
{
    if (formatFlags & kComposite420) {
        rect[0] = RoundDown(rect[0], 4);
        rect[2] = RoundUp(rect[2], 4);
        const int32_t low = rect[1] < rect[3] ? rect[1] : rect[3],
                      high = rect[1] < rect[3] ? rect[3] : rect[1];
        const bool ordered = rect[1] <= rect[3];
        rect[ordered ? 1 : 3] = RoundDown(low, 4);
        rect[ordered ? 3 : 1] = RoundUp(high, 4);
    } else if (formatFlags & kCompositePacked422) {
        rect[0] = RoundDown(rect[0], 2);
        rect[2] = RoundUp(rect[2], 2);
    }
}

void ProcAmpConstants(float brightness, float contrast, float hue, float saturation, float out[16])
{
    const float start[16] = {0.5f, 0.0625f, 0.5f, 1.0f};
    for (uint32_t i = 0; i < 16; i++)
        out[i] = start[i];
    const float h = hue * kCompositePi / 180.0f, c = contrast, s = saturation;
    const float cs = std::cos(h), sn = std::sin(h);
    out[4] = cs * c * s;
    out[6] = s * c * sn;
    out[7] = 0.5f;
    out[9] = c;
    out[11] = (brightness + 16.0f) / 256.0f;
    out[12] = -sn * s * c;
    out[14] = cs * c * s;
    out[15] = 0.5f;
}

void TintoraProcAmp(uint32_t option, float *brightness, float *contrast, float *hue, float *saturation)
{
    const float b0 = float(option & 0xFF), b1 = float((option >> 8) & 0xFF),
                b2 = float((option >> 16) & 0xFF), b3 = float(option >> 24);
    *hue = b0 * 180.0f / 128.0f - 180.0f;
    *saturation = b1 / 128.0f;
    *brightness = ((b2 - 68.0f) * 400.0f) / 120.0f - 200.0f;
    *contrast = b3 / 128.0f;
}

void CompositeTriangle(const int32_t destination[4], const int32_t source[4], uint32_t sourceWidth,
                       uint32_t sourceHeight, CompositeVertex out[3])
{
    const auto corner = [](const int32_t r[4], uint32_t k, float *x, float *y) {
        *x = float(k == 1 ? 2 * r[2] - r[0] : r[0]);
        *y = float(k == 2 ? 2 * r[3] - r[1] : r[1]);
    };
    for (uint32_t k = 0; k < 3; k++) {
        corner(destination, k, &out[k].x, &out[k].y);
        corner(source, k, &out[k].u, &out[k].v);
        out[k].u /= float(sourceWidth ? sourceWidth : 1);
        out[k].v /= float(sourceHeight ? sourceHeight : 1);
    }
}

HRESULT BindVideoConstantSlots(__CilDevice *device)
{
    if (!device || !device->cm)
        return E_INVALIDARG;
    HRESULT hr = EnsureVideoConstants(device);
    if (FAILED(hr))
        return hr;
    __CmDevice *head = device->cm;
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    space.count = 1 + kVideoConstantSlots;
    space.writePointer = &start;
    if (FAILED(cmGetSpace(head, &space)) || !start)
        return E_FAIL;
    // One write of the eight slot registers, each slot's address patched.
    start[0] = kSlotPacket;
    const CilAllocRecord *slots = &device->videoConstants;
    for (uint32_t k = 0; k < kVideoConstantSlots; k++) {
        AddAllocationListEntry(kSlotReferenceKind, head, start, SvcOf(slots), 0, 0,
                               kVideoConstantSlotBytes * k, 1 + k);
        start[1 + k] = slots->gpuAddress + kVideoConstantSlotBytes * k;
    }
    cmCommit(head, 0, 1 + kVideoConstantSlots);
    return cilFlushAllGpus(device);
}

namespace
{

CilAllocRecord *SubAllocation(CilResource *r, uint32_t subresource)
{
    const uint32_t index = (r->subresources[subresource].stateWord & kSubStateAllocMask) >> kSubStateAllocShift;
    return &r->allocRecords[index < r->allocRecordCount ? index : 0];
}

void Reference(__CilDevice *device, uint32_t *block, uint32_t word, const CilAllocRecord *record, uint32_t offset,
               uint32_t kind, uint32_t write)
{
    AddAllocationListEntry(kind, device->cm, block, SvcOf(record), 0, write, offset, word);
}

uint32_t FloatWord(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// A side's rectangle inside its surface, edges in order.
void ClampRect(int32_t rect[4], uint32_t width, uint32_t height)
{
    const int32_t limit[4] = {int32_t(width), int32_t(height), int32_t(width), int32_t(height)};
    for (uint32_t k = 0; k < 4; k++)
        rect[k] = rect[k] < 0 ? 0 : rect[k] > limit[k] ? limit[k] : rect[k];
}

bool SideCompressed(const CilResource *r, uint32_t subresource)
{
    return (r->state & kResStateCompressed) || (r->subresources[subresource].stateWord & kSubStateCompressionMask) != 0;
}

bool HasCompressionRecords(const CilResource *r)
{
    return r->tagSide || (r->colorSide && (r->colorSide->compressRecord || r->colorSide->tagRecord));
}

// One side of the draw as the engine block's builder reads it (a 2D
// sub-resource, its first slice).
void Describe(EngBltSurface *out, CilResource *r, uint32_t subresource)
{
    std::memset(out, 0, sizeof *out);
    const CilSubresource *s = &r->subresources[subresource];
    const CilSliceEntry *e = &s->slices[0];
    out->gpuAddress = SubAllocation(r, subresource)->gpuAddress;
    out->sliceOffset = r->state & kResStateBlockUnits ? e->offset & ~0x3FFFu : e->offset;
    out->width = s->width, out->height = s->height;
    out->paddedWidth = s->paddedWidth, out->paddedHeight = s->paddedHeight;
    out->pitch = s->pitch;
    out->tilesAcross = s->tilesAcross;
    out->format = r->format;
    out->bitsPerElement = r->bitsPerElement;
    out->tiled = r->layout & kResLayoutTiled ? 1 : 0;
    out->srgb = r->layout & kResLayoutSrgb ? 1 : 0;
    out->blockUnits = r->state & kResStateBlockUnits ? 1 : 0;
    out->kind = 3;
    out->arraySize = 1;
    out->depth = 1;
    out->sliceUnits = s->sliceUnits;
    out->tileX = e->tileX, out->tileY = e->tileY;
    out->log2Width = e->log2Width, out->log2Height = e->log2Height;
    out->sliceIndex = e->index;
    out->miscFlags = r->miscFlags;
    out->rotation = r->rotation;
}

} // namespace

uint32_t CompositeFormatFlags(const CilResource *resource, uint32_t subresource)
{
    uint32_t flags = SideCompressed(resource, subresource) ? uint32_t(kCompositeCompressed) : 0u;
    switch (resource->format) {
    case kFmtNv12:
    case kFmtP016:
    case kFmtP010:
        flags |= kCompositePlanarYuv | kComposite420;
        break;
    case kFmtP216:
    case kFmtP210:
    case kFmtP208:
        flags |= kCompositePlanarYuv;
        break;
    case kFmtG8R8G8B8Unorm:
    case kFmtY216:
    case kFmtY210:
        flags |= kCompositePacked422;
        break;
    default:
        break;
    }
    return flags;
}

HRESULT BuildVideoStateBlock(__CilDevice *device)
{
    if (device->videoStateBlock)
        return S_OK;
    // The pass draws with the 3D blit's vertex program and fixed state, so
    // the blit's state buffer comes first.
    HRESULT hr = cilCreateStateBuffer(device);
    if (FAILED(hr))
        return hr;
    hr = EnsureVideoConstants(device);
    if (FAILED(hr))
        return hr;
    void *block = nullptr;
    if (osAllocMem(kVideoStateBlockWords * 4, kTagVideoState, &block) != kOsOk || !block)
        return E_OUTOFMEMORY;
    std::memcpy(block, device->bltTemplate, kVideoStateBlockWords * 4);
    // The copy program every kind-0 pass runs.
    uint32_t bytes = 0;
    const uint32_t chip14 = cilDeviceChipCode(device) == 14;
    const uint32_t *words = cilBltProgramWords(chip14 ? kBltProgramCopyC14 : kBltProgramCopy, chip14, &bytes);
    CilUploadRequest upload = {};
    upload.destination = &device->videoConstants;
    upload.destinationOffset = kCopyProgramOffset;
    upload.flags = 0x0D;
    upload.cpuSource = words;
    upload.size = bytes;
    hr = words ? cilUploadInline(device, nullptr, &upload) : E_FAIL;
    if (FAILED(hr)) {
        osFreeMem(block);
        return hr;
    }
    device->videoStateBlock = static_cast<uint32_t *>(block);
    return S_OK;
}

HRESULT RunVideoCompositePass(__CilDevice *device, VideoCompositeRequest *request)
{
    if (!device || !device->cm || !request || !request->source || !request->destination)
        return E_INVALIDARG;
    CilResource *src = request->source, *dst = request->destination;
    const uint32_t ss = request->sourceSubresource, ds = request->destinationSubresource;
    if (ss >= src->subresourceCount || ds >= dst->subresourceCount || !src->allocRecordCount ||
        !dst->allocRecordCount)
        return E_INVALIDARG;
    HRESULT hr = BindVideoConstantSlots(device);
    if (FAILED(hr))
        return hr;
    if (FAILED(BuildVideoStateBlock(device)))
        return E_OUTOFMEMORY;

    // Compressed sides are expanded before the engine samples or renders them.
    const uint32_t srcFlags = CompositeFormatFlags(src, ss), dstFlags = CompositeFormatFlags(dst, ds);
    if (HasCompressionRecords(src) && (srcFlags & kCompositeCompressed) && FAILED(hr = resDecompress(src, device, ss, 0)))
        return hr;
    if (((dst->subresources[ds].stateWord & kSubStateCompressionMask) ||
         ((dst->state & kResStateCompressed) && !(dst->subresources[ds].stateWord & 0x20))) &&
        FAILED(hr = resDecompress(dst, device, ds, 0)))
        return hr;

    // The rectangles to the chroma sampling, written back, kept inside their
    // surfaces.
    const CilSubresource &srcSub = src->subresources[ss], &dstSub = dst->subresources[ds];
    RoundCompositeRect(request->sourceRect, srcFlags);
    RoundCompositeRect(request->destinationRect, dstFlags);
    ClampRect(request->sourceRect, srcSub.width, srcSub.height);
    ClampRect(request->destinationRect, dstSub.width, dstSub.height);
    cilFlushAllGpus(device);

    const CompositeChoice choice = ChooseCompositeKind(request->flagsA, request->flagsB,
                                                       {srcFlags, src->format}, {dstFlags, dst->format});
    if (choice.kind == kCompositeNothing)
        return S_OK;
    const int32_t *sr = request->sourceRect, *dr = request->destinationRect;
    if (sr[2] <= sr[0] || sr[3] <= sr[1] || dr[2] <= dr[0] || dr[3] <= dr[1])
        return S_OK; // nothing left to draw
    constexpr uint32_t yuv = kCompositePlanarYuv | kCompositePacked422;
    if (choice.kind != kCompositeCopy || ((srcFlags | dstFlags) & yuv)) {
        // Conversion, ProcAmp and field programs for the shader unit, and
        // the per-plane copies of YUV layouts.
        QX_NOT_BUILT("CompositeKindPrograms");
        return E_NOTIMPL;
    }

    __CmDevice *head = device->cm;
    const bool chip14 = cilDeviceChipCode(device) == 14;
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    space.count = kPassDwords;
    space.writePointer = &start;
    if (FAILED(cmGetSpace(head, &space)) || !start)
        return E_FAIL;
    uint32_t *at = start;
    engEmitSyncPoint(device, &at);

    // The block's vertex words: its inline vertex upload goes to the video
    // constant allocation's offset 0, the range from there; the pixel
    // program is the allocation's copy program.
    const CilAllocRecord *constants = &device->videoConstants;
    const uint32_t a = constants->gpuAddress + kVertexOffset, e = a + kVertexBytes;
    uint32_t *t = device->videoStateBlock;
    t[9] = t[98] = a;
    t[95] = a & ~0xFFu;
    t[96] = engStateRangeMask(a, e);
    t[104] = e - 1;
    t[102] = (t[102] & 0xFFFFF01Cu) | (kVertexBytes / 3);
    t[141] = constants->gpuAddress + kCopyProgramOffset;

    uint32_t *block = at;
    std::memcpy(block, t, kVideoStateBlockWords * 4);
    EngBltSurface srcSurface, dstSurface;
    Describe(&srcSurface, src, ss);
    Describe(&dstSurface, dst, ds);
    EngBltParams params = {};
    std::memcpy(params.srcBox, sr, 4 * sizeof *sr);
    std::memcpy(params.dstBox, dr, 4 * sizeof *dr);
    params.srcBox[5] = params.dstBox[5] = 1;
    engBuildBltCommands(block, chip14, &srcSurface, &dstSurface, &params);
    // The one triangle, as the pass defines it.
    CompositeVertex v[3];
    CompositeTriangle(dr, sr, srcSub.width, srcSub.height, v);
    for (uint32_t k = 0; k < 3; k++) {
        uint32_t *w = block + kEngBltVertexWord + k * kEngBltVertexFloats;
        w[0] = FloatWord(v[k].x), w[1] = FloatWord(v[k].y), w[2] = FloatWord(0.0f), w[3] = FloatWord(1.0f);
        w[4] = FloatWord(v[k].u), w[5] = FloatWord(v[k].v), w[6] = 0;
    }
    if (chip14) {
        // The destination's fast-clear mode brought in line with the device's.
        CilBltArgs side = {};
        side.srcResource = src, side.dstResource = dst;
        side.srcSubresource = ss, side.dstSubresource = ds;
        cilEmitBltC14State(&side, block, device);
        block[137] = (block[137] & 0xC3C2C1C0u) | 0x03020100u;
        block[135] = (block[135] & 0x1FFFu) | 0x10408000u;
        block[298] = (block[298] & 0xFF7FFFFFu) | 0x1000000u;
        block[305] = (block[305] & ~0x8u) | 0x10u;
    }

    // The addresses the kernel patches.
    const CilAllocRecord *state = &device->stateBuffer;
    Reference(device, block, 9, constants, kVertexOffset, kRefVertices, 1);
    Reference(device, block, 112, state, kBltProgramNull, kRefVertexProgram, 0);
    block[112] = state->gpuAddress + kBltProgramNull;
    Reference(device, block, 141, constants, kCopyProgramOffset, kRefProgram, 0);
    const CilSliceEntry &dstSlice = dstSub.slices[0];
    Reference(device, block, 226, SubAllocation(dst, ds), dstSlice.offset, kRefTarget, 1);
    const CilAllocRecord *srcAlloc = SubAllocation(src, ss);
    const uint32_t srcOffset = srcSub.slices[0].offset;
    Reference(device, block, 283, srcAlloc, srcOffset, kRefSource, 0);
    if (chip14)
        Reference(device, block, 62, srcAlloc, srcOffset, kRefTexture, 0);
    Reference(device, block, 287, srcAlloc, srcOffset, kRefTexture, 0);
    Reference(device, block, 362, srcAlloc, srcOffset, kRefSource, 0);
    block[283] = block[362] = srcAlloc->gpuAddress + srcOffset;
    EmitResourceReference(kRefRange, SvcOf(constants), head, kVertexOffset, block, kRefVertices, 0, 0, 95,
                          kVertexBytes, 96);
    EmitResourceReference(kRefVertices, SvcOf(constants), head, kVertexOffset, block, kRefVertices, 0, 0, 98,
                          kVertexBytes, 104);
    at = block + kVideoStateBlockWords;
    // The pixel stage back as the clients' draws run it.
    *at++ = MakeRegisterPacketHeader(0, 1, 13, 0);
    *at++ = kPixelStageOn;
    resRefreshBindings(device, dst, &at, 1);
    static constexpr uint32_t kMarkerKinds[] = {kRefVertices, kRefVertexProgram, kRefProgram, kRefTexture,
                                                kRefTarget};
    cilBarePatches(device, &at, kMarkerKinds, 5, 0);
    cmCommit(head, 0, static_cast<uint32_t>(at - start));
    // The pass drew with its own targets, programs and raster state.
    device->passSerial++;
    return S_OK;
}
