// The VC-1 picture passes: the reference adjustment that writes an
// intensity-compensated or range-scaled copy of the forward reference into
// one of the two intermediate surfaces, the loop filter over the decoded
// picture's block edges, the overlap smoothing, and the deblocking entry.
// Each is one request for engine unit 3 over constant buffer A, the thread
// table, the job control buffer and the program buffer.
#include <cstring>

#include "decode/vc1_decoder.h"
#include "decode/video_request.h"
#include "os/os.h"

namespace
{

// Each pass clears or copies this much of constant buffer A in one go, which is 16 bytes for each
// of the 256 constants that Submit announces. The word indexes used by the passes below have to
// stay under 1024.
constexpr uint32_t kVc1PassConstantBytes = 4096;
constexpr uint32_t kVc1AdjustRegion = 18, kVc1OverlapRegion = 19;
constexpr uint32_t kVc1FilterMaxWidth = 720, kVc1FilterMaxHeight = 480;
constexpr uint32_t kVc1DeblockBytesPerMacroblock = 6;

// What a pass works from: the copied picture parameters, the layout computed from them, and the
// index of the decoded picture in d.
struct PassPicture {
    DXVA_PictureParameters p;
    Vc1Layout l;
    uint32_t d;
};

// The passes' picture size: pixels in the modes that send it so
// ('pixelsFrom' and later), macroblocks before.
bool PassPictureOf(const Vc1Decoder *d, uint32_t pixelsFrom, PassPicture *out)
{
    if (!vc1PictureParameters(d, &out->p))
        return false;
    // Both forms carry the size minus one. A value of 44 counted in macroblocks gives (44 + 1) *
    // 16 = 720, and a value of 719 counted in pixels gives 720 as well.
    const uint32_t scale = d->head.mode >= pixelsFrom ? 1 : 16;
    out->l = vc1LayoutOf((uint32_t(out->p.wPicWidthInMBminus1) + 1) * scale,
                         (uint32_t(out->p.wPicHeightInMBminus1) + 1) * scale, out->p);
    out->d = out->p.wDecodedPictureIndex;
    return true;
}

// Callers fill and unlock the buffers first, then pass as threads the exact number of 64-byte
// records they wrote to the thread table. The region picks the program through vc1ProgramOffset,
// and descriptors is the number of surface descriptors put in the job control buffer, zero for a
// pass that writes none.
HRESULT Submit(Vc1Decoder *d, uint32_t control, uint32_t threads, uint32_t region, uint32_t descriptors)
{
    VideoBlitArgs a = {};
    a.job = &d->head.job;
    VideoUnitRequest unit = {};
    unit.controlWord = control;
    unit.programOffset = vc1ProgramOffset(d, region);
    unit.constCount = 256;
    unit.threadCount = threads;
    unit.surfaceCount = descriptors;
    unit.chipValue = vc1ChipValue(d);
    unit.constants = &d->work.constantsA;
    unit.threads = &d->work.threadTable;
    unit.control = &d->work.jobControl;
    unit.program = &d->work.program;
    SetVideoUnitRequest(&a, 3, unit);
    SetVideoDispatch(&a, 0, threads, 5);
    const HRESULT hr = BuildVideoBlit(d->head.cilDevice, &a);
    // The references collected for a request that failed are dropped, so they are not carried into
    // the next one.
    if (FAILED(hr))
        d->head.job.referenceCount = 0;
    return hr;
}

// Locks the buffers a pass writes (discarding their contents); on failure
// nothing stays locked.
bool LockPass(Vc1Decoder *d, VideoBuffer *const *buffers, uint8_t **cpu, uint32_t count)
{
    bool ok = true;
    // The loop goes on after a failed lock so that every cpu entry is set. The cleanup below can
    // then tell from a null pointer which buffers it must not unlock.
    for (uint32_t i = 0; i < count; i++) {
        void *at = nullptr;
        LockVideoBuffer(buffers[i], &at, &d->head.job, 1);
        cpu[i] = static_cast<uint8_t *>(at);
        ok &= at != nullptr;
    }
    if (!ok)
        for (uint32_t i = 0; i < count; i++)
            if (cpu[i])
                UnlockVideoBuffer(&d->head.job, buffers[i]);
    return ok;
}

void UnlockPass(Vc1Decoder *d, VideoBuffer *const *buffers, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        UnlockVideoBuffer(&d->head.job, buffers[i]);
}

// ---- Reference adjustment -------------------------------------------------------------

struct AdjustField {
    // When this is false, scale and shift keep the zeros they were initialised with.
    bool compensated;
    uint32_t scale, shift;
};

// One adjustment pass: 'source' and 'destination' the luma planes (chroma
// at L), 'scale' already carrying the field's bit.
HRESULT AdjustPass(Vc1Decoder *d, const PassPicture &pic, VideoBuffer *source, VideoBuffer *destination,
                   VideoBuffer *backward, uint32_t rangeCode, uint32_t scale, uint32_t shift)
{
    const Vc1Layout &l = pic.l;
    // One 64-byte thread record is written per macroblock column, so 45 columns need 2880 bytes.
    // The check comes before the lock, so a failure here leaves nothing to undo.
    if (uint64_t(l.mbw) * 64 > d->work.threadTable.size)
        return E_FAIL;
    VideoBuffer *buffers[2] = {&d->work.constantsA, &d->work.threadTable};
    uint8_t *cpu[2] = {};
    if (!LockPass(d, buffers, cpu, 2))
        return E_FAIL;
    uint8_t *c = cpu[0];
    VideoBuffer *holder = &d->work.constantsA;
    // Locking discards the old contents, so every word not set below has to be cleared to read as
    // zero.
    std::memset(c, 0, kVc1PassConstantBytes);
    auto put = [&](uint32_t w, uint32_t v) { vc1PutWord(c, w, v); };
    auto ref = [&](uint32_t w, VideoBuffer *t, uint32_t offset) { vc1PutAddress(d, holder, c, w, t, offset); };
    put(0, pic.p.bPicExtrapolation);
    put(1, l.width16);
    put(2, l.height16);
    put(3, pic.p.bPicStructure);
    ref(8, source, 0);
    ref(9, backward, 0);
    ref(10, destination, 0);
    put(11, l.W);
    ref(12, source, l.L);
    ref(13, &d->work.mbAddressTable, 0);
    ref(14, destination, l.L);
    put(15, l.Wc);
    put(16, rangeCode);
    // The whole word is stored here, including the field bit above the low 16 bits. Words 72 to 75
    // get the scale without it: a top field with scale 64 stores 0x20040 here and 0x40 there.
    put(17, scale);
    put(18, shift);
    put(19, 0x800080);
    const uint32_t head[8] = {0, 1, 2, 3, 0x10000, 0x30002, 0x50004, 0x70006};
    for (uint32_t i = 0; i < 8; i++)
        put(20 + i, head[i]);
    for (uint32_t i = 0; i < 4; i++) {
        put(44 + i, 1);
        put(48 + i, 2);
        put(52 + i, 3);
        put(56 + i, 4);
        put(64 + i, 0x800080);
        put(68 + i, shift);
        put(72 + i, scale & 0xFFFF);
        put(76 + i, 0xFFFF);
        put(80 + i, 0x20202020);
        put(84 + i, 6);
        put(88 + i, 0xFF00FF);
    }
    put(60, 1);
    uint8_t *t = cpu[1];
    // Each record holds its own column and two values in units of eight per macroblock. With 45
    // columns, the record of column 44 gets 44, 360 and 352.
    for (uint32_t x = 0; x < l.mbw; x++) {
        uint32_t words[16] = {};
        words[0] = x;
        words[2] = 8 * l.mbw;
        words[3] = 8 * x;
        std::memcpy(t + 64 * x, words, sizeof words);
    }
    // References are resolved while the buffers are still locked, and the request is submitted
    // only after the unlock. The other passes keep the same order.
    ResolveVideoJobReferences(&d->head.job);
    UnlockPass(d, buffers, 2);
    return Submit(d, 0x30F, l.mbw, kVc1AdjustRegion, 0);
}

// A picture without a status entry is passed over silently.
void SetAdjusted(Vc1Decoder *d, uint32_t index)
{
    if (DecodeStatusEntry *e = vc1Status(d, index))
        e->flags |= kVc1StatusAdjusted;
}

// ---- Loop filter ----------------------------------------------------------------------

// The four edge words of a macroblock from its six control bytes.
void EdgeWords(const uint8_t *bytes, uint32_t *words)
{
    static const uint32_t kShift[4] = {2, 0, 6, 4};
    for (uint32_t m = 0; m < 4; m++) {
        uint32_t w = 0;
        for (uint32_t k = 0; k < 6; k++)
            w |= ((bytes[k] >> kShift[m]) & 3u) << (2 * k);
        words[m] = w;
    }
}

} // namespace

// Turns the luma scale and shift codes into the words the adjustment program takes. Returns false
// for the identity setting and then leaves both outputs untouched, so the caller must have
// initialised them.
bool vc1IntensityWords(uint32_t lumScale, uint32_t lumShift, bool scaleOne, uint32_t *scale, uint32_t *shift)
{
    if (lumShift == 0 && ((!scaleOne && lumScale == 32) || (scaleOne && lumScale == 1)))
        return false;
    int32_t s = int32_t(lumShift);
    // The shift is a 6-bit two's complement code: 31 stays 31, 32 becomes -32 and 63 becomes -1.
    if (s > 31)
        s -= 64;
    int32_t shiftValue;
    // Scale code 0 selects the inverting case: 0xFFC0 is -64 in 16 bits, and 0x3FC0 is 255 * 64,
    // from which twice the shift is taken.
    if (lumScale == 0) {
        *scale = 0xFFC0;
        shiftValue = 0x3FC0 - 128 * s;
    } else {
        *scale = lumScale + 32;
        shiftValue = 64 * s;
    }
    // Adds 32, which is half of the 64 that stands for a scale of one, and repeats the low 16 bits
    // in both halves. A scale code of 32 with shift 1 gives scale 64 and shift 0x00600060; shift
    // code 63 gives 0xFFE0FFE0.
    const uint32_t v = uint32_t(shiftValue + 32);
    *shift = (v << 16) | (v & 0xFFFF);
    return true;
}

// Decides which adjustments the picture needs, updates the two adjustment slots, runs one pass for
// a frame or up to two for a field, and flags the adjusted pictures last. With nothing to adjust
// it returns S_OK without submitting anything.
HRESULT vc1BuildReferenceAdjustPass(Vc1Decoder *d)
{
    PassPicture pic;
    if (!PassPictureOf(d, kVc1ModeVc1B, &pic))
        return E_INVALIDARG;
    const DXVA_PictureParameters &p = pic.p;
    const uint32_t dIndex = pic.d;
    // An index above 31 means there is no such reference. The decoded picture stands in for it, so
    // that the surface lookups below still get an index.
    const bool fNone = p.wForwardRefPictureIndex > 31, bNone = p.wBackwardRefPictureIndex > 31;
    const uint32_t f = fNone ? dIndex : p.wForwardRefPictureIndex;
    const uint32_t b = bNone ? dIndex : p.wBackwardRefPictureIndex;
    auto reduced = [&](uint32_t i) {
        const DecodeStatusEntry *e = vc1Status(d, i);
        return e && (e->flags & kVc1StatusRangeReduced);
    };

    // Code 1 means only the decoded picture is range reduced, code 3 means only the forward
    // reference is. When both or neither are, the ranges already match and the code stays 0.
    uint32_t rangeCode = 0;
    if (!p.bPicIntra && !p.bPicBackwardPrediction && p.bPicExtrapolation == 1 &&
        !(p.bBidirectionalAveragingMode & 8) && !fNone) {
        if (!reduced(f) && reduced(dIndex))
            rangeCode = 1;
        else if (reduced(f) && !reduced(dIndex))
            rangeCode = 3;
    }
    const bool field = pic.l.field;
    const bool scaleOne = d->head.sliceFormat & 2;
    AdjustField top = {}, bottom = {};
    // Compensation needs a forward reference and no backward one. A frame uses the whole words;
    // for fields the high byte belongs to the top field and the low byte to the bottom, so 0x2010
    // gives scale codes 32 and 16.
    if ((p.bBidirectionalAveragingMode & 0x10) && !fNone && bNone) {
        if (!field) {
            top.compensated = vc1IntensityWords(p.wBitstreamFcodes, p.wBitstreamPCEelements, scaleOne, &top.scale,
                                                &top.shift);
        } else {
            top.compensated = vc1IntensityWords(p.wBitstreamFcodes >> 8, p.wBitstreamPCEelements >> 8, scaleOne,
                                                &top.scale, &top.shift);
            bottom.compensated = vc1IntensityWords(p.wBitstreamFcodes & 0xFF, p.wBitstreamPCEelements & 0xFF,
                                                   scaleOne, &bottom.scale, &bottom.shift);
        }
    }
    if (p.bPicIntra) {
        rangeCode = 0;
        top.compensated = bottom.compensated = false;
    }
    const bool compensated = top.compensated || bottom.compensated;
    if (!compensated && !rangeCode) {
        // Forgetting the anchor makes the next field that needs an adjustment switch slots, even
        // if it belongs to the same picture.
        d->lastAnchor = kVc1NoPicture;
        return S_OK;
    }
    // The adjusted copy has nowhere to go without the pair, nor in a pair
    // made for a smaller target.
    if (!vc1PairHolds(d, pic.l))
        return E_FAIL;

    // Both slot numbers flip together, so two that differ go on differing.
    auto toggle = [&] {
        d->currentAdjustSlot ^= 1;
        d->otherAdjustSlot ^= 1;
    };
    const bool bottomField = p.bPicStructure == 2;
    // The compensated field is the one being decoded, or the other one.
    const bool ownParity = bottomField ? bottom.compensated : top.compensated;
    const bool otherParity = bottomField ? top.compensated : bottom.compensated;
    if (!field) {
        toggle();
        d->adjustSlotPicture[d->currentAdjustSlot] = int32_t(f);
        d->lastAnchor = kVc1NoPicture;
    } else {
        // Slots switch once per picture, not once per field. A second field with the same index
        // finds lastAnchor equal to it and keeps the slots its first field used.
        if (int32_t(dIndex) != d->lastAnchor)
            toggle();
        if (!p.bSecondField) {
            d->adjustSlotPicture[d->currentAdjustSlot] = int32_t(f);
        } else {
            // For a second field, the reference of the same parity lies in the earlier picture f,
            // while the one of opposite parity is the first field of this very picture. The latter
            // is therefore recorded under dIndex in the other slot.
            if (ownParity)
                d->adjustSlotPicture[d->currentAdjustSlot] = int32_t(f);
            if (otherParity)
                d->adjustSlotPicture[d->otherAdjustSlot] = int32_t(dIndex);
        }
        d->lastAnchor = int32_t(dIndex);
    }

    const bool secondBottom = field && p.bSecondField && bottomField;
    const bool secondTop = field && p.bSecondField && p.bPicStructure == 1;
    VideoBuffer *backward = vc1TargetSurface(d, b);
    // A reference whose own adjusted copy is current is read from there.
    auto sourceOf = [&](uint32_t index) {
        const DecodeStatusEntry *e = vc1Status(d, index);
        return e && (e->flags & kVc1StatusAdjusted) ? vc1AdjustSurface(d, d->currentAdjustSlot)
                                                    : vc1TargetSurface(d, index);
    };
    HRESULT hr = S_OK;
    // A frame runs this pass even when only the range code is set; scale and shift are then zero.
    // Bit 0x20000 marks a top field, 0x10000 a bottom field, and a frame carries neither. When a
    // bottom field comes second, its top reference is this picture's own first field, hence the
    // switch to dIndex and the other slot.
    if (!field || top.compensated) {
        VideoBuffer *source = sourceOf(secondBottom ? dIndex : f);
        VideoBuffer *destination = vc1AdjustSurface(d, secondBottom ? d->otherAdjustSlot : d->currentAdjustSlot);
        hr = AdjustPass(d, pic, source, destination, backward, rangeCode, top.scale | (field ? 0x20000 : 0),
                        top.shift);
        if (FAILED(hr))
            return hr;
    }
    if (field && bottom.compensated) {
        VideoBuffer *source = secondTop ? vc1TargetSurface(d, dIndex) : sourceOf(f);
        VideoBuffer *destination = vc1AdjustSurface(d, secondTop ? d->otherAdjustSlot : d->currentAdjustSlot);
        hr = AdjustPass(d, pic, source, destination, backward, rangeCode, bottom.scale | 0x10000, bottom.shift);
        if (FAILED(hr))
            return hr;
    }

    // Flags are set only after every needed pass was submitted, so an early return on failure
    // leaves them as they were.
    if (!field || !p.bSecondField || ownParity)
        SetAdjusted(d, f);
    if (field && p.bSecondField && otherParity)
        SetAdjusted(d, dIndex);
    if (rangeCode)
        SetAdjusted(d, f);
    return S_OK;
}

// Runs up to four filter passes, one per nonzero entry of options. The tables are built once in
// host memory and copied in again for each pass, because each lock discards what the buffers held.
HRESULT vc1BuildLoopFilterPass(Vc1Decoder *d, const uint32_t options[4])
{
    PassPicture pic;
    if (!PassPictureOf(d, kVc1ModeVc1B, &pic))
        return E_INVALIDARG;
    const DXVA_PictureParameters &p = pic.p;
    const Vc1Layout &l = pic.l;
    // Filtering is skipped, and reported as success, only when both limits are reached: 720 by 480
    // is skipped, 720 by 464 is still filtered.
    if (l.width16 >= kVc1FilterMaxWidth && l.height16 >= kVc1FilterMaxHeight)
        return S_OK;
    const uint32_t mbw = l.mbw, rows = l.rows, count = mbw * rows;
    // Edge control comes from the host's deblocking data, except for intra pictures whose
    // bPicExtrapolation is not 2. Those get fixed edge words, and the host's data is not needed.
    const bool hostEdges = !p.bPicIntra || p.bPicExtrapolation == 2;
    uint32_t deblockingBytes = 0;
    const uint8_t *deblocking = vc1DeblockingData(d, &deblockingBytes);
    // Deblocking data shorter than the picture's is not read: no filter.
    if (hostEdges && (!deblocking || deblockingBytes / kVc1DeblockBytesPerMacroblock < count))
        return S_OK;

    const uint32_t edgeBytes = count * 16, threadBytes = mbw * 64, descriptorBytes = 32;
    // Buffers sized for another picture size are not run over.
    if (edgeBytes > d->work.mbInfo.size || threadBytes > d->work.threadTable.size)
        return E_FAIL;
    // One allocation holds four parts in a row: constants, thread records, edge words and
    // descriptors. For 45 by 30 macroblocks that is 4096 + 2880 + 21600 + 32 = 28608 bytes.
    void *block = nullptr;
    if (osAllocMem(kVc1PassConstantBytes + threadBytes + edgeBytes + descriptorBytes, kVideoJobTag, &block) !=
            kOsOk ||
        !block)
        return E_OUTOFMEMORY;
    uint8_t *constants = static_cast<uint8_t *>(block);
    uint8_t *threads = constants + kVc1PassConstantBytes;
    uint8_t *edges = threads + threadBytes;
    uint8_t *descriptors = edges + edgeBytes;
    std::memset(block, 0, kVc1PassConstantBytes + threadBytes + edgeBytes + descriptorBytes);

    for (uint32_t row = 0; row < rows; row++)
        for (uint32_t x = 0; x < mbw; x++) {
            uint32_t words[4] = {};
            const uint32_t i = row * mbw + x;
            if (hostEdges) {
                EdgeWords(deblocking + uint64_t(i) * kVc1DeblockBytesPerMacroblock, words);
            } else {
                // These masks use the packing of EdgeWords. In the first row 0xF0 keeps only
                // entries 2 and 3, and in the first column 0xCC keeps only entries 1 and 3, which
                // leaves out the edges on the picture's border. Words 2 and 3 stay zero.
                words[0] = row ? 0xFFF : 0xF0;
                words[1] = x ? 0xFFF : 0xCC;
            }
            std::memcpy(edges + 16 * i, words, sizeof words);
        }
    // Words 3 to 5 are placeholders; each pass writes its addresses there in the locked copy.
    // Entries past the listed ones are zero.
    const uint32_t fixed[80] = {
        p.bReservedBits, (uint32_t(p.bPicExtrapolation) << 16) | p.bPicStructure, mbw, 0, 0, 0, l.W, l.Wc,
        0, 1, 2, 3, 0x10000, 0x30002, 0x50004, 0x70006, 4, 4, 4, 4, 0xBA329810, 0xFE76DC54, 0, 0xFFFFFF00, 3, 0, 3, 3,
        1, 1, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xF, 0xF, 0xF, 0xF, rows, rows, rows, rows};
    std::memcpy(constants, fixed, sizeof fixed);
    for (uint32_t x = 0; x < mbw; x++) {
        uint32_t words[16] = {};
        words[0] = x;
        for (uint32_t i = 4; i < 8; i++)
            words[i] = 16 * x;
        // From column 8 on, a record also carries the column eight to its left, with 0xFF in the
        // low byte, in one of eight 16-bit halves of words 12 to 15. Column 13 gives 0x5FF in half
        // 5, so word 14 becomes 0x05FF0000.
        if (x >= 8) {
            const uint32_t value = ((x - 8) << 8) | 0xFF;
            const uint32_t half = x % 8;
            words[12 + half / 2] |= half % 2 ? value << 16 : value;
        }
        std::memcpy(threads + 64 * x, words, sizeof words);
    }

    VideoBuffer *decoded = vc1TargetSurface(d, pic.d);
    const bool interlacedFrame = p.bPicStructure == 3 && p.bPicExtrapolation == 2;
    // Selects which of a macroblock's four edge words a pass reads. Passes 0 and 2 use words 0 and
    // 1, the two that the fixed intra edges fill in.
    static const uint32_t kEdgeWord[4] = {0, 2, 1, 3};
    // The second column is for interlaced frames, the first for everything else.
    static const uint32_t kRegion[4][2] = {{11, 10}, {15, 14}, {13, 12}, {17, 16}};
    VideoBuffer *buffers[4] = {&d->work.mbInfo, &d->work.constantsA, &d->work.jobControl, &d->work.threadTable};
    HRESULT hr = S_OK;
    for (uint32_t k = 0; k < 4 && SUCCEEDED(hr); k++) {
        if (!options[k])
            continue;
        uint8_t *cpu[4] = {};
        if (!LockPass(d, buffers, cpu, 4)) {
            hr = E_FAIL;
            // Leaving the loop instead of returning lets the host block be freed below.
            break;
        }
        std::memcpy(cpu[0], edges, edgeBytes);
        std::memcpy(cpu[1], constants, kVc1PassConstantBytes);
        std::memcpy(cpu[3], threads, threadBytes);
        VideoBuffer *holder = &d->work.constantsA;
        // Edge records are 16 bytes apart, so shifting the start address by one word makes the
        // program see a different edge word of each macroblock. Pass 1 starts at byte 8.
        vc1PutAddress(d, holder, cpu[1], 3, &d->work.mbInfo, 4 * kEdgeWord[k]);
        vc1PutAddress(d, holder, cpu[1], 4, decoded, 0);
        vc1PutAddress(d, holder, cpu[1], 5, decoded, l.L);
        uint32_t luma[4], chroma[4];
        vc1SurfaceDescriptor(luma, false, decoded->gpuAddress, l.width16, l.height16);
        vc1SurfaceDescriptor(chroma, true, decoded->gpuAddress + l.L, l.width16, l.height16);
        std::memcpy(descriptors, luma, 16);
        std::memcpy(descriptors + 16, chroma, 16);
        std::memcpy(cpu[2], descriptors, descriptorBytes);
        // The two descriptors hold surface addresses, so each is registered at its own offset, 0
        // for luma and 16 for chroma. This must happen before the references are resolved and
        // while cpu[2] is still mapped.
        AddVideoJobReference(&d->head.job, decoded, 0, 26, &d->work.jobControl, 0, cpu[2]);
        AddVideoJobReference(&d->head.job, decoded, l.L, 26, &d->work.jobControl, 16, cpu[2] + 16);
        ResolveVideoJobReferences(&d->head.job);
        UnlockPass(d, buffers, 4);
        hr = Submit(d, 0x102, mbw, kRegion[k][interlacedFrame ? 1 : 0], 2);
    }
    osFreeMem(block);
    return hr;
}

HRESULT vc1BuildOverlapPass(Vc1Decoder *d)
{
    PassPicture pic;
    if (!PassPictureOf(d, kVc1ModeVc1C, &pic))
        return E_INVALIDARG;
    const DXVA_PictureParameters &p = pic.p;
    const Vc1Layout &l = pic.l;
    // The two runs below write 2 * mbw + 1 and mbw + 1 records. For 45 columns that is 91 + 46 =
    // 137 records, or 8768 bytes.
    if ((3 * uint64_t(l.mbw) + 2) * 64 > d->work.threadTable.size)
        return E_FAIL;
    VideoBuffer *buffers[2] = {&d->work.constantsA, &d->work.threadTable};
    uint8_t *cpu[2] = {};
    if (!LockPass(d, buffers, cpu, 2))
        return E_FAIL;
    uint8_t *c = cpu[0];
    VideoBuffer *holder = &d->work.constantsA;
    VideoBuffer *decoded = vc1TargetSurface(d, pic.d);
    std::memset(c, 0, kVc1PassConstantBytes);
    vc1PutAddress(d, holder, c, 0, &d->work.pictureScratch, 0);
    vc1PutAddress(d, holder, c, 1, &d->work.mbScratch, 0);
    vc1PutAddress(d, holder, c, 2, decoded, 0);
    vc1PutAddress(d, holder, c, 3, decoded, l.L);
    // Gives 0 when bPicExtrapolation is 1; otherwise 2 for a top field, 3 for a bottom field and 1
    // for a frame.
    const uint32_t kind = p.bPicExtrapolation == 1 ? 0 : p.bPicStructure == 1 ? 2 : p.bPicStructure == 2 ? 3 : 1;
    const uint32_t words[32] = {0,          0,          0,          0,          l.W,        l.Wc,
                                0xBA983210, 0xFEDC7654, 0xB3A29180, 0xF7E6D5C4, 0xECA86420, 0xFDB97531,
                                0,          0,          0,          0,          0xBA987654, l.mbw,
                                0x30004,    0x40003,    1,          1,          1,          1,
                                0,          1,          2,          3,          3,          3,
                                3,          3};
    // Starts at word 4 because words 0 to 3 already hold the addresses written above.
    for (uint32_t w = 4; w < 32; w++)
        vc1PutWord(c, w, words[w]);
    for (uint32_t w = 32; w < 36; w++)
        vc1PutWord(c, w, kind);
    const uint32_t mbw = l.mbw, rows = l.rows;
    uint8_t *t = cpu[1];
    uint32_t record = 0;
    for (uint32_t pass = 0; pass < 2; pass++) {
        const uint32_t last = pass == 0 ? 2 * mbw : mbw;
        for (uint32_t k = 0; k <= last; k++) {
            uint32_t r[16] = {};
            r[0] = k;
            r[1] = pass == 0 ? 2 * rows : rows;
            // Marks the first record of a run with 0, the last with 1 and those between with 2.
            // The loop includes last, so each run has one record more than its column count.
            r[2] = k == 0 ? 0 : k == last ? 1 : 2;
            r[3] = pass;
            std::memcpy(t + 64 * record++, r, sizeof r);
        }
    }
    ResolveVideoJobReferences(&d->head.job);
    UnlockPass(d, buffers, 2);
    return Submit(d, 0x30F, 3 * mbw + 2, kVc1OverlapRegion, 0);
}

HRESULT vc1BuildDeblockPass(Vc1Decoder *d)
{
    DXVA_PictureParameters p;
    if (!vc1PictureParameters(d, &p))
        return E_INVALIDARG;
    // The job's buffers come first when deblocking arrives alone.
    HRESULT hr = EnsureVideoJobReferences(&d->head.job);
    if (FAILED(hr))
        return E_OUTOFMEMORY;
    if (FAILED(hr = vc1AllocWorkBuffers(d)))
        return hr;
    // Intra pictures run only passes 0 and 2; other pictures run all four.
    const uint32_t n = p.bPicIntra ? 0 : 1;
    const uint32_t options[4] = {1, n, 1, n};
    return vc1BuildLoopFilterPass(d, options);
}
