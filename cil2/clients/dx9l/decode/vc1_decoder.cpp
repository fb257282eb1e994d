// The VC-1 codec object: creation with its defaults, the render target
// with the intermediate surface pair and the decode path, the execute step
// per picture (the picture check, the drop rule, the job by mode, the
// session words, deblocking and the deblocked copy), the deferred step and
// destruction; and the helpers every VC-1 job shares.
#include <cstring>

#include "decode/vc1_decoder.h"
#include "hw/copies.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "os/os.h"
#include "surface/surface.h"

namespace
{

// Runs a VC-1 decoder from creation to destruction. Creation sets defaults, the first render
// target brings the intermediate pair and settles the decode path, and each execute call checks
// the picture parameters against the target before it builds jobs. The status entry of the decoded
// surface carries the outcome and later tells vc1SourceSurface where to read a reference picture.
// In bitstream mode pictures are staged, and the deferred step starts the group's jobs. Surface
// lookups do no range check of their own, so indices have to pass the picture check first.
constexpr uint32_t kVc1ConfigScaleOne = 0xFE;
constexpr uint32_t kVc1SliceFormatScaleOne = 2;
constexpr uint32_t kVc1ProfileFewPaths = 324;
constexpr uint32_t kVc1AdjustUsage = 0x20200, kVc1AdjustPlacement = 2;
constexpr uint32_t kVc1LumaFormatBits = 0x7200000, kVc1ChromaFormatBits = 0x7400000;

Vc1Decoder *AsVc1(DecodeDevice *device)
{
    return reinterpret_cast<Vc1Decoder *>(device);
}

// The smallest of the three counts, so that an index below it is valid for the records and the
// status entries alike. Without a target or records it is 0, and then no index passes.
uint32_t Vc1SurfaceCount(const Vc1Decoder *d)
{
    const CilResource *t = d->head.target;
    if (!t || !t->allocRecords)
        return 0;
    // The target is a record embedded in a HwResource, so stepping back by the member's offset
    // reaches the structure around it.
    const auto *resource =
        reinterpret_cast<const HwResource *>(reinterpret_cast<const uint8_t *>(t) - offsetof(HwResource, record));
    uint32_t n = resource->surfaceCount;
    if (n > t->subresourceCount)
        n = t->subresourceCount;
    if (n > t->allocRecordCount)
        n = t->allocRecordCount;
    return n;
}

uint32_t RoundUp(uint32_t v, uint32_t to)
{
    return (v + to - 1) / to * to;
}

// The picture size every job of the mode reads: pixels in modes 9-11,
// macroblocks in modes 7 and 8.
void JobPictureSize(const Vc1Decoder *d, const DXVA_PictureParameters &p, uint32_t *w, uint32_t *h)
{
    const uint32_t scale = d->head.mode == kVc1ModeWmvB || d->head.mode == kVc1ModeWmvC ? 16 : 1;
    *w = (uint32_t(p.wPicWidthInMBminus1) + 1) * scale;
    *h = (uint32_t(p.wPicHeightInMBminus1) + 1) * scale;
}

// The picture check in front of any work: every surface the jobs name is a
// surface of the target, and the picture fits the target's surfaces.
bool PictureFitsTarget(const Vc1Decoder *d, const DXVA_PictureParameters &p)
{
    const uint32_t surfaces = Vc1SurfaceCount(d);
    const uint32_t decoded = p.wDecodedPictureIndex;
    // An index above 31 names no surface; the decoded picture's own index stands in, so that an
    // unused reference does not fail the check.
    auto orDecoded = [&](uint32_t i) { return i > 31 ? decoded : i; };
    const uint32_t indices[4] = {decoded, orDecoded(p.wDeblockedPictureIndex), orDecoded(p.wForwardRefPictureIndex),
                                 orDecoded(p.wBackwardRefPictureIndex)};
    for (uint32_t i : indices)
        if (i >= surfaces)
            return false;
    if (p.bPicStructure < 1 || p.bPicStructure > 3)
        return false;
    uint32_t w, h;
    JobPictureSize(d, p, &w, &h);
    const CilResource *t = d->head.target;
    // Coded sizes are whole macroblocks, so a 1088-line picture is accepted on a 1080-line target.
    if (w > RoundUp(t->width, 16) || h > RoundUp(t->height, 16))
        return false;
    // Macroblock positions travel as row x 256 + column in 16 bits.
    const Vc1Layout l = vc1LayoutOf(w, h, p);
    if (l.mbw > 256 || l.height16 / 16 > 256)
        return false;
    // Chroma tiles hold 64 rows of 128 bytes times two, 16384 bytes in all. For 1920 x 1088 that
    // is 8 * 9 * 16384 = 1179648 bytes after a luma plane of 2211840. The sum is taken in 64 bits
    // so that it cannot wrap.
    const uint64_t chromaBytes = uint64_t(l.Wc) * ((l.height16 / 2 + 63) / 64) * 16384;
    for (uint32_t i : indices) {
        const VideoBuffer *s = vc1TargetSurface(d, i);
        if (!s->handle || l.L + chromaBytes > s->size)
            return false;
    }
    return true;
}

// The index may be the very thing that was refused, so the status entry can be missing; the error
// is returned either way.
HRESULT RefuseVc1Picture(Vc1Decoder *d, uint32_t index)
{
    if (DecodeStatusEntry *e = vc1Status(d, index)) {
        e->flags |= kDecodeStatusNotDecoded;
        e->flags &= ~kVc1StatusDecoded;
    }
    return E_INVALIDARG;
}

} // namespace

// ---- Shared helpers ---------------------------------------------------------------------

bool vc1PictureParameters(const Vc1Decoder *d, DXVA_PictureParameters *p)
{
    const DecodeBufferSlot &s = d->head.buffers[kVc1SlotPicParams];
    // The slot must have been filled for this picture and hold a whole structure before it is
    // copied out.
    if (!d->head.picParamsSeen || !s.cpuBase || s.dataSize < sizeof(DXVA_PictureParameters))
        return false;
    std::memcpy(p, s.cpuBase + s.dataOffset, sizeof *p);
    return true;
}

// Null without a target, without its status block or for an index out of range; callers test for
// it.
DecodeStatusEntry *vc1Status(const Vc1Decoder *d, uint32_t index)
{
    CilResource *t = d->head.target;
    if (!t || !t->videoBlock || index >= t->subresourceCount)
        return nullptr;
    return reinterpret_cast<DecodeStatusEntry *>(t->videoBlock + uint64_t(index) * kResVideoBlockBytes);
}

// The index is not checked here, so it must already be known to lie below the surface count.
VideoBuffer *vc1TargetSurface(const Vc1Decoder *d, uint32_t index)
{
    return &d->head.target->allocRecords[index];
}

// Only the lowest bit of the slot counts, so the result is one of the two surfaces, or null when
// there is no pair.
VideoBuffer *vc1AdjustSurface(const Vc1Decoder *d, int32_t slot)
{
    return d->adjustPair ? &d->adjustPair->allocRecords[slot & 1] : nullptr;
}

// The pair is made once, with the size of the target present then, while later pictures may be
// larger. Both surfaces must hold the luma and chroma planes.
bool vc1PairHolds(const Vc1Decoder *d, const Vc1Layout &l)
{
    if (!d->adjustPair)
        return false;
    const uint64_t chromaBytes = uint64_t(l.Wc) * ((l.height16 / 2 + 63) / 64) * 16384;
    for (int32_t slot = 0; slot < 2; slot++)
        if (l.L + chromaBytes > vc1AdjustSurface(d, slot)->size)
            return false;
    return true;
}

// Reads the intermediate surface only when the picture is marked adjusted and the pair is large
// enough; otherwise the target surface itself is the source.
VideoBuffer *vc1SourceSurface(Vc1Decoder *d, uint32_t index, const Vc1Layout &l)
{
    const DecodeStatusEntry *e = vc1Status(d, index);
    if (e && (e->flags & kVc1StatusAdjusted) && vc1PairHolds(d, l))
        return vc1AdjustSurface(d, vc1FindAdjustSlot(d, int32_t(index)));
    return vc1TargetSurface(d, index);
}

uint32_t vc1ChipValue(const Vc1Decoder *d)
{
    switch (cilDeviceChipCode(d->head.cilDevice)) {
    case kCilChip14:
        return 24;
    case kCilChip16:
        return 32;
    default:
        return 16;
    }
}

// Derived sizes shared by the jobs. 1920 x 1080 becomes 1920 x 1088 with mbw 120, 68 macroblock
// rows for a frame or 34 for a field, 15 luma and 8 chroma tile columns.
Vc1Layout vc1LayoutOf(uint32_t width, uint32_t height, const DXVA_PictureParameters &p)
{
    Vc1Layout l = {};
    l.width16 = RoundUp(width, 16);
    l.height16 = RoundUp(height, 16);
    l.mbw = l.width16 / 16;
    l.field = p.bPicStructure == 1 || p.bPicStructure == 2;
    l.rows = l.field ? l.height16 / 32 : l.height16 / 16;
    l.W = (l.width16 + 127) / 128;
    l.Wc = (l.width16 / 2 + 127) / 128;
    // Luma bytes in whole 128 x 128 tiles: 1152 * 15 * 128 = 2211840. It is a multiple of 16384,
    // so chroma placed after an aligned luma plane keeps the alignment that vc1SurfaceDescriptor
    // needs.
    l.L = RoundUp(l.height16, 128) * l.W * 128;
    return l;
}

void vc1SurfaceDescriptor(uint32_t *words, bool chroma, uint32_t address, uint32_t width16, uint32_t height16)
{
    // The address is stored in units of 16384 bytes, so lower address bits are lost and the plane
    // must start on such a boundary.
    words[0] = (chroma ? kVc1ChromaFormatBits : kVc1LumaFormatBits) | (address >> 14);
    // Height goes in the upper half, width in the lower: a 1920 x 1088 picture gives 1088 and 480
    // for luma, 544 and 960 for chroma.
    words[1] = chroma ? ((height16 / 2) << 16) | (width16 / 2) : (height16 << 16) | (width16 / 4);
    words[2] = 0;
    words[3] = 0;
}

// Writes the surface's current address and also registers the place with the job. 'word' counts
// 32-bit words, so word 5 is recorded as byte 20 of the holder.
void vc1PutAddress(Vc1Decoder *d, VideoBuffer *holder, uint8_t *cpu, uint32_t word, VideoBuffer *target,
                   uint32_t offset)
{
    vc1PutWord(cpu, word, target->gpuAddress + offset);
    AddVideoJobReference(&d->head.job, target, offset, kVideoReferenceKind, holder, 4 * word, cpu + 4 * word);
}

const uint8_t *vc1DeblockingData(const Vc1Decoder *d, uint32_t *bytes)
{
    const DecodeBufferSlot &s = d->head.buffers[kVc1SlotDeblocking];
    *bytes = 0;
    // Depends on executeMask, which Vc1DecoderExecute stores before anything else. The byte count
    // stays 0 whenever null is returned.
    if (!(d->executeMask & kVc1MaskDeblocking) || !s.cpuBase)
        return nullptr;
    *bytes = s.dataSize;
    return s.cpuBase + s.dataOffset;
}

// Answers 0 also when neither slot holds the picture, so a caller has to know from the status
// flags that it was adjusted.
int32_t vc1FindAdjustSlot(const Vc1Decoder *d, int32_t picture)
{
    for (int32_t s = 0; s < 2; s++)
        if (d->adjustSlotPicture[s] == picture)
            return s;
    return 0;
}

HRESULT vc1CopyToDeblockedPicture(Vc1Decoder *d)
{
    DXVA_PictureParameters p;
    if (!vc1PictureParameters(d, &p))
        return E_INVALIDARG;
    const uint32_t from = p.wDecodedPictureIndex;
    // An index above 31 means no separate deblocked picture, and the copy then ends early as a
    // success.
    const uint32_t to = p.wDeblockedPictureIndex > 31 ? from : p.wDeblockedPictureIndex;
    if (from >= Vc1SurfaceCount(d) || to >= Vc1SurfaceCount(d))
        return E_INVALIDARG;
    if (to == from)
        return S_OK;
    VideoBuffer *source = vc1TargetSurface(d, from), *destination = vc1TargetSurface(d, to);
    __CilDevice *cil = d->head.cilDevice;
    CopyRangeArgs copy = {};
    copy.source = source;
    copy.destination = destination;
    // The smaller of the two sizes, so the copy stays inside both surfaces.
    copy.count = source->size < destination->size ? source->size : destination->size;
    const HRESULT hr = CopyAllocationRange(&copy, cil);
    return FAILED(hr) ? E_FAIL : S_OK;
}

// ---- The operations ---------------------------------------------------------------------

HRESULT Vc1DecoderCreate(DecodeDevice *device, HardwareDevice *hw, D3DDDIARG_CREATEDECODEDEVICE *args)
{
    Vc1Decoder *d = AsVc1(device);
    const HRESULT hr = DecodeDeviceCreate(device, hw, args);
    if (device->mode == kVc1ModeWmvC && args->pConfig && args->pConfig->ConfigDecoderSpecific == kVc1ConfigScaleOne)
        device->sliceFormat |= kVc1SliceFormatScaleOne;
    if (SUCCEEDED(hr) && device->mode == kVc1ModeVld) {
        // The bitstream path's choice, shared with the H.264 decoders.
        uint32_t hardware = 0;
        // The value starts at 0, so the software path is kept if the option is not set.
        osReadOption(device->cilDevice, 0, u"QxGDW_VIDEO_H264HwAesPath", &hardware);
        device->hwBitstreamPath = hardware ? 1 : 0;
    }
    // The defaults are set even when the base creation failed; its result is returned at the end.
    d->currentAdjustSlot = 1;
    d->otherAdjustSlot = 0;
    d->lastAnchor = kVc1NoPicture;
    d->adjustSlotPicture[0] = d->adjustSlotPicture[1] = kVc1NoPicture;
    d->m_DecodePath = kVc1PathUnsettled;
    d->mbScratchStride = 768;
    return hr;
}

// The base result is returned whatever happens to the intermediate pair: if that cannot be made,
// adjustPair stays null and pictures are read from the target surfaces.
HRESULT Vc1DecoderSetRenderTarget(DecodeDevice *device, const D3DDDIARG_SETDECODERENDERTARGET *args)
{
    Vc1Decoder *d = AsVc1(device);
    const HRESULT hr = DecodeDeviceSetRenderTarget(device, args);
    CilResource *target = device->target;
    if (!d->adjustPair && target) {
        InternalResourceDesc desc = {};
        desc.formatCode = kVc1AdjustFormat;
        desc.usage[0] = kVc1AdjustUsage;
        desc.surfaceCount = 2;
        desc.width = target->width;
        desc.height = target->height;
        desc.placement = kVc1AdjustPlacement;
        CilResource *made = nullptr;
        desc.result = &made;
        if (SUCCEEDED(CreateInternalResource(device->cilDevice, &desc, 0)) && made) {
            // Both slots are used as indices into these records, so a resource with fewer than two
            // is given back.
            if (made->allocRecords && made->allocRecordCount >= 2)
                d->adjustPair = made;
            else {
                resDestroy(device->cilDevice, made);
                osFreeMem(made);
            }
        }
    }
    // Settled once, by the first target; later targets leave the path as it is.
    if (d->m_DecodePath == kVc1PathUnsettled && target) {
        const uint32_t surfaces = Vc1SurfaceCount(d);
        // 9 surfaces give pairs and 10 give quads. The profile test below turns quads back into
        // pairs, so it makes a difference from 10 surfaces on.
        d->m_DecodePath = surfaces <= 9 ? kVc1PathPairs : kVc1PathQuads;
        const __CilDevice *cil = device->cilDevice;
        if (cil->profile && cil->profile->appId == kVc1ProfileFewPaths && surfaces > 5)
            d->m_DecodePath = kVc1PathPairs;
        DecodeTrace(device, false, "****** RtNum = %d, m_DecodePath = %d ****** \r\n", int(surfaces),
                    int(d->m_DecodePath));
    }
    return hr;
}

HRESULT Vc1DecoderExecute(DecodeDevice *device, uint32_t mask)
{
    Vc1Decoder *d = AsVc1(device);
    d->executeMask = mask;
    DXVA_PictureParameters p;
    // A refused picture of the bitstream mode takes no place in its ring.
    const bool ring = device->mode == kVc1ModeVld && (mask & kDecodeMaskBitstream);
    if (!vc1PictureParameters(d, &p) || !device->target) {
        device->frameSkipped = ring ? 1 : device->frameSkipped;
        return E_INVALIDARG;
    }
    // Must stay ahead of the status update and the jobs, which use the picture's indices without
    // checking them.
    if (!PictureFitsTarget(d, p)) {
        device->frameSkipped = ring ? 1 : device->frameSkipped;
        return RefuseVc1Picture(d, p.wDecodedPictureIndex);
    }

    VideoSessionRecord &session = device->session;
    if (p.bPicStructure == 3) {
        session.stream[2] = 0;
    } else {
        device->fieldPairs = 1;
        session.stream[2] = 2;
    }
    // Marked as decoded up front; a failure further down takes the mark back.
    DecodeStatusEntry *status = vc1Status(d, p.wDecodedPictureIndex);
    if (status) {
        status->flags |= kVc1StatusDecoded;
        status->flags &= ~kVc1StatusSkipped;
    }

    const uint32_t chip = cilDeviceChipCode(device->cilDevice);
    const bool passes = chip == kCilChip13 || chip == kCilChip14 || chip == kCilChip16;
    HRESULT hr = S_OK;
    if (mask & kDecodeMaskBitstream) {
        const bool field = p.bPicStructure == 1 || p.bPicStructure == 2;
        // The drop rule: a field that is not intra, uses backward prediction and has the parity to
        // be skipped is never staged. The call still succeeds, and the status entry records the
        // skip.
        if (field && !p.bPicIntra && p.bPicBackwardPrediction && device->skipFieldParity == p.bPicStructure) {
            device->frameSkipped = 1;
            if (status)
                status->flags |= kVc1StatusSkipped;
            return S_OK;
        }
        hr = vc1StageBitstreamPicture(d);
        session.stream[1] = (p.bBidirectionalAveragingMode & 8) ? 6 : 2;
        session.stream[0] = 2;
        session.stream[6] = device->buffers[kVc1SlotSlices].dataSize / sizeof(DXVA_SliceInfo);
    } else if ((mask & kDecodeMaskResidual) && passes) {
        hr = vc1BuildResidualJob(d);
        // One row per mode from kVc1ModeWmvB on; the first number goes to stream[1] and the second
        // to stream[0]. A mode outside the range takes the last row.
        static const uint32_t words[5][2] = {{2, 0}, {2, 1}, {6, 0}, {6, 1}, {6, 0}};
        const uint32_t m = device->mode >= kVc1ModeWmvB && device->mode <= kVc1ModeVld ? device->mode - 7 : 4;
        session.stream[1] = words[m][0];
        session.stream[0] = words[m][1];
    }

    bool deblockingHandled = false;
    if ((mask & kVc1MaskDeblocking) && (p.bPicDeblocked & 2) && SUCCEEDED(hr)) {
        if (chip == kCilChip13 || chip == kCilChip14)
            hr = vc1BuildDeblockPass(d);
        else if (chip == kCilChip16)
            hr = S_OK;
        // Set for every chip, with or without a pass. If a pass failed, the result in hr keeps the
        // copy below from running.
        deblockingHandled = true;
    }
    uint32_t deblockingBytes = 0;
    const bool deblockingData = vc1DeblockingData(d, &deblockingBytes) != nullptr;
    // The copy waits for deblocking when bit 2 asks for it. With 0x26 and no deblocking in this
    // mask, a picture that is not intra gets no copy in this call; with 0x24 it is copied at once.
    if ((p.bPicDeblocked & 0x24) &&
        (!(p.bPicDeblocked & 2) || deblockingHandled || (p.bPicIntra && !deblockingData)) && SUCCEEDED(hr))
        hr = vc1CopyToDeblockedPicture(d);
    if (FAILED(hr) && status) {
        status->flags &= ~kVc1StatusDecoded;
        status->flags |= kDecodeStatusNotDecoded;
    }
    return hr;
}

// Starts the jobs of the pictures counted so far and then resets the count, so the same group is
// not started twice. Other modes, an unsettled path and an empty group do nothing and succeed.
HRESULT Vc1DecoderDeferredStep(DecodeDevice *device)
{
    Vc1Decoder *d = AsVc1(device);
    if (device->mode != kVc1ModeVld || (d->m_DecodePath != kVc1PathPairs && d->m_DecodePath != kVc1PathQuads) ||
        !device->pictureCounter)
        return S_OK;
    vc1DeferredGroupJobs(d);
    device->pictureCounter = 0;
    return S_OK;
}

HRESULT Vc1DecoderDestroy(DecodeDevice *device)
{
    Vc1Decoder *d = AsVc1(device);
    // Bitstream mode stages a full ring of pictures; the other modes use only the parameters in
    // slot 0.
    const uint32_t slots = device->mode == kVc1ModeVld ? kVc1RingSlots : 1;
    for (uint32_t s = 0; s < slots; s++) {
        osFreeMem(d->stagedParams[s]);
        d->stagedParams[s] = nullptr;
        if (device->mode != kVc1ModeVld)
            continue;
        osFreeMem(d->stagedBitstream[s]);
        osFreeMem(d->stagedSlices[s]);
        osFreeMem(d->stagedHeader[s]);
        d->stagedBitstream[s] = nullptr;
        d->stagedSlices[s] = nullptr;
        d->stagedHeader[s] = nullptr;
    }
    // Releasing the buffers needs the device. It comes before the base destruction, which ends the
    // object these buffers hang on.
    if (device->cilDevice)
        vc1ReleaseWorkBuffers(d);
    return DecodeDeviceDestroy(device);
}

// Filled by position, so the order here has to follow the members of DecodeCodecOps.
const DecodeCodecOps kDecodeVc1Ops = {Vc1DecoderCreate, Vc1DecoderDestroy, Vc1DecoderSetRenderTarget,
                                      Vc1DecoderDeferredStep, Vc1DecoderExecute};
