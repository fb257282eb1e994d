// The hardware bitstream path (chip family 14 with the device's hardware
// bitstream path on): the engine parses the headers itself. Each picture's
// parameters and slice table are staged in its ring slot and its bitstream
// copied into the bitstream buffer of its turn; a completed group's VLD
// pass (picture blocks and slice thread records) goes out with the
// previous group's reconstruction pass; the deferred step finishes the
// open groups.
//
// Input policy: as on the software path, every slice lies inside the
// bitstream in increasing order, names a row of the picture and at most
// the picture's macroblocks, and the group's slices fit the thread table.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "decode/vc1_decoder.h"
#include "decode/video_request.h"
#include "os/os.h"

namespace
{

// Stride of the slice table. HwStage divides the buffer's size by it, so a trailing partial entry
// is ignored.
constexpr uint32_t kVc1HwSliceBytes = sizeof(DXVA_SliceInfo);
constexpr uint32_t kVc1HwLuma = 0x17200000, kVc1HwChroma = 0x17400000;
constexpr uint32_t kVc1HwFirstReferenced = 24;

// Rounds up to a multiple of 'to', which must not be zero: a height of 1080 rounded to 16 gives
// 1088.
uint32_t HwRound(uint32_t v, uint32_t to)
{
    return (v + to - 1) / to * to;
}

// Pictures per group. The ring holds two groups, so slot numbers run to twice this value, and the
// slot arithmetic in this file relies on that ratio.
uint32_t HwGroup(const Vc1Decoder *d)
{
    return d->m_DecodePath == kVc1PathQuads ? 4 : 2;
}

// Structures 1 and 2 are single fields, and any other value counts as a frame. A field covers half
// the rows and macroblocks of the full picture height.
bool HwField(const DXVA_PictureParameters &p)
{
    return p.bPicStructure == 1 || p.bPicStructure == 2;
}

// The VLC parameter table of the engine's VLD program (its data).
uint32_t HwVlcWord(uint32_t i)
{
    uint32_t x = (i + 1) * 0x9E3779B1u;
    x ^= x >> 13;
    return x * 0x5BD1E995u;
}

// Makes sure the block holds at least 'bytes'. A large enough block is kept with its contents;
// otherwise the old one is freed before the new one is allocated, so nothing carries over. On
// failure the pointer is null and the size zero, which HwStaged then sees as an empty slot.
template <typename T> bool HwBlock(T **block, uint32_t *have, uint32_t bytes)
{
    if (*block && *have >= bytes)
        return true;
    osFreeMem(*block);
    *block = nullptr;
    *have = 0;
    void *made = nullptr;
    if (osAllocMem(bytes ? bytes : 4, kVideoJobTag, &made) != kOsOk || !made)
        return false;
    *block = static_cast<T *>(made);
    *have = bytes;
    return true;
}

// Marks the frame as skipped and hands back the given error, so each early exit of HwStage reports
// both in one statement.
HRESULT HwRefuse(Vc1Decoder *d, HRESULT hr)
{
    d->head.frameSkipped = 1;
    return hr;
}

// Slots one group apart share a buffer: with groups of two, slots 0 and 2 both use bitstream[0].
// This works because only the VLD pass refers to the bitstream. The reconstruction pass, which
// runs one group later, reads the residual and macroblock buffers that are kept per slot.
VideoBuffer *HwBitstreamOf(Vc1Decoder *d, uint32_t slot)
{
    return &d->work.bitstream[slot % HwGroup(d)];
}

// The status entry is found through the picture index in the staged parameters, so a slot that was
// never staged has nothing to mark. A missing entry is skipped as well.
void HwSetPending(Vc1Decoder *d, uint32_t slot, bool on)
{
    if (!d->stagedParams[slot])
        return;
    if (DecodeStatusEntry *e = vc1Status(d, d->stagedParams[slot]->wDecodedPictureIndex))
        e->flags = on ? e->flags | kVc1StatusPending : e->flags & ~kVc1StatusPending;
}

bool HwStaged(const Vc1Decoder *d, uint32_t slot)
{
    return d->stagedParams[slot] && d->stagedSlices[slot];
}

// The VLD pass of the pictures in 'slots', earliest first (order j).
bool HwAppendVld(Vc1Decoder *d, Vc1Request *r, const uint32_t *slots, uint32_t count)
{
    // Every slot is checked before the first lock, so a group with an empty slot leaves the
    // request untouched.
    for (uint32_t j = 0; j < count; j++)
        if (!HwStaged(d, slots[j]))
            return false;
    Vc1WorkBuffers &w = d->work;
    uint8_t *threads = vc1LockFor(d, r, &w.threadTable);
    uint8_t *a = vc1LockFor(d, r, &w.constantsA);
    if (!threads || !a)
        return false;
    std::memset(a, 0, 4096);
    std::memcpy(a, vc1FixedBlock(), 4 * kVc1FixedBlockWords);
    vc1PutAddress(d, &w.constantsA, a, 204, &w.codeTables, 0);
    vc1PutAddress(d, &w.constantsA, a, 316, &w.vldContext, 0);
    static const uint32_t kOffsets[11] = {0x500,  0x2000, 0x2A00, 0x2B00, 0x3E00, 0x4400,
                                          0x4500, 0x4700, 0x4B00, 0x4C00, 0x4D00};
    // The three runs that follow are adjacent: words 800 to 908, 909 to 919 and 920 to 923.
    // Changing the length of one means moving the next.
    for (uint32_t k = 0; k < 109; k++)
        vc1PutWord(a, 800 + k, HwVlcWord(k));
    for (uint32_t k = 0; k < 11; k++)
        vc1PutWord(a, 909 + k, kOffsets[k]);
    for (uint32_t k = 0; k < 4; k++)
        vc1PutWord(a, 920 + k, 0xFFFFFFF8);

    // Upper bound on the records written to the thread table. HwStage tests the sum of a group's
    // slices against the same room before it stages a picture.
    const uint32_t room = vc1SliceRecordRoom(d);
    uint32_t written = 0;
    for (uint32_t j = 0; j < count; j++) {
        // The index buffers are numbered backwards from the newest picture: in a group of four,
        // the earliest (j = 0) uses index 3 and the last uses index 0. HwStage fills
        // bitstreamInUse in the same reversed order.
        const uint32_t s = slots[j], p = count - 1 - j;
        const DXVA_PictureParameters &pp = *d->stagedParams[s];
        uint8_t *c = vc1LockFor(d, r, &d->hw.indexC[p]);
        if (!c)
            return false;
        // Whatever the field names say, the values are used as pixel sizes less one. For
        // 1920x1080, cols is 120, rows is 67 and rows2 is 33, and the block below stores them as
        // remainder and quotient by three: 0 and 40, 1 and 22, 0 and 11.
        const uint32_t width = uint32_t(pp.wPicWidthInMBminus1) + 1, height = uint32_t(pp.wPicHeightInMBminus1) + 1;
        const uint32_t cols = width >> 4, rows = height >> 4, rows2 = height >> 5;
        const uint8_t sp = pp.bPicSpatialResid8, ob = pp.bPicOverflowBlocks, dc = pp.bPicDeblockConfined;
        const uint32_t decoded = pp.wDecodedPictureIndex;
        // The order of these 36 words is the layout the engine's program reads, so entries can't
        // be moved or dropped. A reference index above 31 names no surface and is replaced by the
        // picture's own index.
        const uint32_t block[36] = {(pp.bBidirectionalAveragingMode & 8) ? 3u : 0u,
                                    height,
                                    width,
                                    (pp.bPicDeblocked >> 6) & 1u,
                                    (ob >> 6) & 3u,
                                    (sp >> 1) & 3u,
                                    (dc >> 5) & 1u,
                                    (dc >> 7) & 1u,
                                    (dc >> 6) & 1u,
                                    (sp >> 7) & 1u,
                                    (sp >> 6) & 1u,
                                    (dc >> 4) & 1u,
                                    (dc >> 3) & 1u,
                                    (sp >> 5) & 1u,
                                    dc & 1u,
                                    (sp >> 3) & 1u,
                                    (sp >> 4) & 1u,
                                    (dc >> 1) & 1u,
                                    sp & 1u,
                                    (ob >> 4) & 1u,
                                    ob & 7u,
                                    pp.bChromaFormat,
                                    (ob >> 5) & 1u,
                                    (ob >> 3) & 1u,
                                    cols % 3,
                                    cols / 3,
                                    rows % 3,
                                    rows / 3,
                                    rows2 % 3,
                                    rows2 / 3,
                                    pp.bSecondField,
                                    pp.bPicStructure,
                                    decoded,
                                    pp.wForwardRefPictureIndex > 31 ? decoded : pp.wForwardRefPictureIndex,
                                    pp.wBackwardRefPictureIndex > 31 ? decoded : pp.wBackwardRefPictureIndex,
                                    sp};
        std::memset(c, 0, 36 * 4);
        std::memcpy(c, block, sizeof block);
        // The picture block is complete, so its buffer is unlocked here instead of with the rest
        // of the request, and the locked count is lowered to match.
        UnlockVideoBuffer(&d->head.job, &d->hw.indexC[p]);
        r->lockedCount--;

        const bool advanced = pp.bBidirectionalAveragingMode & 8;
        for (uint32_t i = 0; i < d->stagedSliceCount[s] && written < room; i++) {
            const DXVA_SliceInfo &e = d->stagedSlices[s][i];
            uint8_t *rec = threads + 64 * written;
            std::memset(rec, 0, 64);
            auto put = [&](uint32_t word, uint32_t v) { vc1PutWord(rec, word, v); };
            // Writes a buffer's address into the record and registers the place where it was
            // written, as a byte offset in the thread table. Word 5 of the third record, for
            // example, sits at 64 * 2 + 4 * 5 = 148. The offset uses 'written', so the count may
            // only go up once the record is full.
            auto ref = [&](uint32_t word, VideoBuffer *to, uint32_t offset) {
                vc1PutWord(rec, word, to->gpuAddress + offset);
                AddVideoJobReference(&d->head.job, to, offset, kVideoReferenceKind, &w.threadTable,
                                     64 * written + 4 * word, rec + 4 * word);
            };
            ref(0, HwBitstreamOf(d, s), e.dwSliceDataLocation);
            put(1, e.bStartCodeBitOffset);
            ref(2, &d->hw.slot960[s], 0);
            // A slice that gives no macroblock count gets the count of the whole picture, worked
            // out in HwStage.
            put(3, e.wNumberMBsInSlice ? e.wNumberMBsInSlice : d->stagedMbCount[s]);
            put(4, e.dwSliceBitsInBuffer);
            ref(5, &w.residualData[s], 0);
            ref(6, &w.mbProperty[s], 0);
            put(7, e.wVerticalPosition);
            ref(8, &w.indexA[p], 0);
            ref(9, &w.indexB[p], 0);
            put(10, j);
            // Names the picture this one follows, or 255 for none. The first picture of the pass
            // has none, and neither has an advanced profile picture unless it is a second field. A
            // second field at j = 1 therefore gets 0, its first field.
            put(11, j == 0 || (advanced && pp.bSecondField != 1) ? 255 : j - 1);
            ref(12, &d->hw.indexC[p], 0);
            ref(13, &d->hw.indexD[p], 0);
            // Since the indices run backwards, p + 1 is the buffer of picture j - 1. The first
            // picture has no such neighbour in the pass and takes index 0, the one a group's last
            // picture uses.
            ref(14, &d->hw.indexD[j == 0 ? 0 : p + 1], 0);
            put(15, j);
            written++;
        }
    }
    VideoUnitRequest unit = {};
    unit.controlWord = 0x103;
    unit.programOffset = vc1ProgramOffset(d, 20);
    unit.constCount = 256;
    unit.threadCount = written;
    unit.chipValue = 96;
    unit.constants = &w.constantsA;
    unit.threads = &w.threadTable;
    unit.program = &w.program;
    // This pass fills unit 0 and the first wait value, while HwAppendRecon fills unit 3 and the
    // second. That lets one request carry both passes.
    SetVideoUnitRequest(&r->a, 0, unit);
    r->a.waitValue[0] = written;
    r->a.waitRegister[0] = 5;
    r->a.waitRegister[1] = 6;
    return true;
}

// The reconstruction pass of the pictures in 'slots', earliest first.
bool HwAppendRecon(Vc1Decoder *d, Vc1Request *r, const uint32_t *slots, uint32_t count)
{
    for (uint32_t j = 0; j < count; j++)
        if (!HwStaged(d, slots[j]))
            return false;
    Vc1WorkBuffers &w = d->work;
    VideoJob *job = &d->head.job;
    // The earliest picture sets the size, plane layout and field form for the whole pass, so the
    // pictures of a group are expected to agree in these.
    const DXVA_PictureParameters &p0 = *d->stagedParams[slots[0]];
    const uint32_t width = uint32_t(p0.wPicWidthInMBminus1) + 1, height = uint32_t(p0.wPicHeightInMBminus1) + 1;
    const bool field0 = HwField(p0);
    const uint32_t c = width / 16, cw = (width + 15) / 16, R = (height + 15) / 16;
    const uint32_t Rp = field0 ? HwRound(height, 16) / 32 : R;
    // Must equal the number of records the stages below write: one, then c, eight, twice c, and c
    // again. A width of 1920 gives c = 120 and 489 records, or 31296 bytes per picture. A new
    // stage has to be counted here, because the size check below rests on this sum.
    const uint32_t perPicture = 1 + 8 + 4 * c;
    // Counts the defaults, four planes of the adjust pair and four planes per picture, so a group
    // of four needs 24 + 4 + 16 = 44. It must match the calls to 'descriptor' below.
    const uint32_t descriptors = kVc1HwFirstReferenced + 4 + 4 * count;
    if (uint64_t(perPicture) * count * 64 > kVc1ReconThreadTableBytes || descriptors > w.jobControl.size / 16 ||
        descriptors > kVideoMaxSurfaces)
        return false;
    uint8_t *b = vc1LockFor(d, r, &w.constantsB);
    uint8_t *threads = vc1LockFor(d, r, &w.reconThreadTable);
    uint8_t *control = vc1LockFor(d, r, &w.jobControl);
    if (!b || !threads || !control)
        return false;
    const Vc1Layout l = vc1LayoutOf(width, height, p0);

    // Constant buffer B: the fixed block and the residual layout at word 400.
    std::memset(b, 0, 4096);
    // The order matters: clear, then the fixed blocks, then the single words. A word set below
    // replaces whatever a block put in its place.
    std::memcpy(b, vc1FixedBlock(), 4 * kVc1FixedBlockWords);
    vc1PutResidualFixedWords(b + 4 * 400);
    auto put = [&](uint32_t word, uint32_t v) { vc1PutWord(b, word, v); };
    auto ref = [&](uint32_t word, VideoBuffer *to, uint32_t offset) {
        vc1PutAddress(d, &w.constantsB, b, word, to, offset);
    };
    put(401, l.rows - 1);
    put(402, l.mbw);
    put(403, l.height16);
    put(411, l.W);
    put(415, l.Wc);
    put(418, c * 128);
    ref(419, &w.pictureScratch, 0);
    ref(420, &w.mbScratch, 0);
    for (uint32_t k = 0; k < 4; k++)
        put(508 + k, 255);
    ref(514, &w.mbAddressTable, 0);
    put(515, l.mbw * 8);
    ref(520, &d->hw.stateBlock, 0);
    ref(528, &w.mvStore, 0);
    ref(530, &w.vldContext, 0);
    put(531, 0x600000);
    for (uint32_t k = 0; k < 4; k++) {
        put(568 + k, 0x20202020);
        put(576 + k, 3 - k);
        put(580 + k, 0x800080);
    }
    put(574, 4);
    VideoBuffer *pair[2] = {vc1AdjustSurface(d, 0), vc1AdjustSurface(d, 1)};
    // When the adjust surfaces can't hold this layout, the earliest picture's own target takes
    // their place. The constants here and the first four referenced descriptors make the same
    // choice, so both name the same memory.
    const bool pairFits = vc1PairHolds(d, l);
    VideoBuffer *standIn = vc1TargetSurface(d, p0.wDecodedPictureIndex);
    for (uint32_t k = 0; k < 2; k++) {
        VideoBuffer *surface = pairFits ? pair[k] : standIn;
        ref(656 + 2 * k, surface, 0);
        ref(657 + 2 * k, surface, l.L);
    }

    // Descriptors: defaults, then the referenced planes from 24 on. The
    // engine reads every descriptor up to the last, so the slots between
    // the pass's own defaults and 24 hold defaults as well.
    std::memset(control, 0, 16 * descriptors);
    const uint32_t f0 = p0.wForwardRefPictureIndex > 31 ? p0.wDecodedPictureIndex : p0.wForwardRefPictureIndex;
    VideoBuffer *f0Surface = vc1TargetSurface(d, f0);
    // Rows go in the high half and width in the low half. For 1920x1080, luma is 1080 rows by 480
    // and chroma 540 rows by 960.
    const uint32_t lumaSize = (height << 16) | (width / 4), chromaSize = ((height / 2) << 16) | (width / 2);
    for (uint32_t k = 0; k < kVc1HwFirstReferenced; k++) {
        const uint32_t words[4] = {kVc1HwLuma | (f0Surface->gpuAddress >> 14), lumaSize, 0x4000, 0};
        std::memcpy(control + 16 * k, words, 16);
        AddVideoJobReference(job, f0Surface, 0, 26, &w.jobControl, 16 * k, control + 16 * k);
    }
    uint32_t next = kVc1HwFirstReferenced;
    // Appends one plane at 'next', so the order of the calls fixes the descriptor numbers. The
    // address is stored without its low 14 bits, and the chroma offset is added before the shift
    // so that it counts in the stored value.
    auto descriptor = [&](VideoBuffer *source, bool chroma) {
        const uint32_t offset = chroma ? l.L : 0;
        const uint32_t words[4] = {(chroma ? kVc1HwChroma : kVc1HwLuma) | ((source->gpuAddress + offset) >> 14),
                                   chroma ? chromaSize : lumaSize, 0, 0};
        std::memcpy(control + 16 * next, words, 16);
        AddVideoJobReference(job, source, offset, 26, &w.jobControl, 16 * next, control + 16 * next);
        next++;
    };
    for (uint32_t k = 0; k < 2; k++) {
        descriptor(pairFits ? pair[k] : standIn, false);
        descriptor(pairFits ? pair[k] : standIn, true);
    }

    uint32_t records = 0;
    for (uint32_t j = 0; j < count; j++) {
        const uint32_t s = slots[j];
        const DXVA_PictureParameters &p = *d->stagedParams[s];
        const uint32_t dIndex = p.wDecodedPictureIndex;
        const uint32_t fIndex = p.wForwardRefPictureIndex > 31 ? dIndex : p.wForwardRefPictureIndex;
        VideoBuffer *forward = vc1TargetSurface(d, fIndex), *decoded = vc1TargetSurface(d, dIndex);
        // Picture j owns descriptors 28 + 4 * j onwards: forward luma, forward chroma, decoded
        // luma, decoded chroma. A picture without a forward reference lists its own surface twice.
        descriptor(forward, false);
        descriptor(forward, true);
        descriptor(decoded, false);
        descriptor(decoded, true);
        // Each picture has 40 words of constants and uses them up to at + 14. The adjust pair's
        // words, 656 to 659, lie inside the first picture's 40 but above that limit, so new words
        // must stay clear of them.
        const uint32_t at = 640 + 40 * j;
        ref(at + 0, &w.residualData[s], 0);
        ref(at + 1, &d->hw.slot960[s], 0);
        ref(at + 8, forward, 0);
        ref(at + 9, decoded, 0);
        ref(at + 10, forward, l.L);
        ref(at + 11, decoded, l.L);
        ref(at + 12, &w.mbProperty[s], 0);
        // A first-structure field gives 0 and a second-structure field 1. A frame gives 3 in
        // advanced profile and 0 otherwise.
        put(at + 13, HwField(p) ? (p.bPicStructure == 2 ? 1 : 0) : ((p.bBidirectionalAveragingMode & 8) ? 3 : 0));
        put(at + 14, p.bSecondField);
        if (DecodeStatusEntry *e = vc1Status(d, dIndex))
            e->rangeWord = p.bPicOBMC;

        // The picture's stages.
        auto record = [&](uint32_t first, const std::initializer_list<std::pair<uint32_t, uint32_t>> &words) {
            uint8_t *rec = threads + 64 * records++;
            std::memset(rec, 0, 64);
            vc1PutWord(rec, 2, first);
            vc1PutWord(rec, 10, j);
            for (const auto &[word, v] : words)
                vc1PutWord(rec, word, v);
        };
        // 'first' must be taken again before each stage, and for each half below. With c = 120 the
        // first picture's stages start at records 0, 1, 121, 129, 249 and 369, and the second
        // picture starts at 489.
        uint32_t first = records;
        record(first, {{9, 4}, {11, 6 * j}});
        first = records;
        for (uint32_t x = 0; x < c; x++)
            record(first, {{0, R}, {3, x}, {5, x}, {9, 3}});
        first = records;
        for (uint32_t k = 0; k < 8; k++)
            record(first, {{5, k}, {6, cw}, {7, Rp}, {9, 1}});
        for (uint32_t half = 0; half < 2; half++) {
            first = records;
            for (uint32_t x = 0; x < c; x++)
                record(first, {{0, R}, {3, 8 * x}, {8, 8 * cw}, {9, 2}, {11, x}, {13, half}});
        }
        first = records;
        for (uint32_t x = 0; x < c; x++)
            record(first, {{1, cw}, {8, x}, {9, 0}, {12, 128 * x}});
    }

    VideoUnitRequest unit = {};
    unit.controlWord = 0x20C;
    unit.programOffset = vc1ProgramOffset(d, 21);
    unit.constCount = 256;
    unit.threadCount = records;
    unit.surfaceCount = descriptors;
    unit.chipValue = 24;
    unit.constants = &w.constantsB;
    unit.threads = &w.reconThreadTable;
    unit.control = &w.jobControl;
    unit.program = &w.program;
    SetVideoUnitRequest(&r->a, 3, unit);
    r->a.waitValue[1] = records;
    r->a.waitRegister[1] = 6;
    return true;
}

// Checks the picture, copies it into its ring slot and, when it is the last of its group, submits
// the group's VLD pass together with the reconstruction of the group before. Other pictures return
// after staging with nothing sent.
HRESULT HwStage(Vc1Decoder *d)
{
    DecodeDevice *head = &d->head;
    const uint32_t g = HwGroup(d), ring = 2 * g;
    const uint32_t i = head->pictureCounter, s = i % ring, j = i % g;
    DXVA_PictureParameters p;
    if (!vc1PictureParameters(d, &p))
        return HwRefuse(d, E_INVALIDARG);
    const DecodeBufferSlot &params = head->buffers[kVc1SlotPicParams];
    const DecodeBufferSlot &control = head->buffers[kVc1SlotSlices];
    const DecodeBufferSlot &bitstream = head->buffers[kVc1SlotBitstream];
    const uint32_t sent = d->executeMask;
    // Slices and bitstream must both arrive with this call. If either is left over from an earlier
    // picture, the count becomes zero and the picture is refused.
    const bool fresh = (sent & (1u << kVc1SlotSlices)) && (sent & (1u << kVc1SlotBitstream));
    const uint32_t count = control.cpuBase && fresh ? control.dataSize / kVc1HwSliceBytes : 0;
    if (!bitstream.cpuBase || !count || bitstream.dataSize > kVc1StagedBitstreamBytes)
        return HwRefuse(d, E_INVALIDARG);
    const uint32_t width = uint32_t(p.wPicWidthInMBminus1) + 1, height = uint32_t(p.wPicHeightInMBminus1) + 1;
    // For 1920x1080 the sizes round to 1920x1088, which gives 8160 macroblocks in 68 rows for a
    // frame, and 4080 in 34 rows for a field.
    const uint32_t mbs = HwRound(height, 16) * HwRound(width, 16) / (HwField(p) ? 512 : 256);
    const uint32_t rows = HwRound(height, 16) / (HwField(p) ? 32 : 16);
    const uint8_t *table = control.cpuBase + control.dataOffset;
    uint32_t previous = 0;
    for (uint32_t k = 0; k < count; k++) {
        DXVA_SliceInfo e;
        // The entry is copied out because the table starts at an arbitrary byte offset and may not
        // be aligned for the structure.
        std::memcpy(&e, table + k * kVc1HwSliceBytes, sizeof e);
        if (e.dwSliceDataLocation >= bitstream.dataSize ||
            uint64_t(e.dwSliceDataLocation) + e.dwSliceBitsInBuffer / 8 > bitstream.dataSize ||
            (k && e.dwSliceDataLocation <= previous) || e.wVerticalPosition >= rows || e.wNumberMBsInSlice > mbs)
            return HwRefuse(d, E_INVALIDARG);
        previous = e.dwSliceDataLocation;
    }

    VideoJob *job = &head->job;
    job->device = head->cilDevice;
    if (FAILED(EnsureVideoJobReferences(job)) || FAILED(vc1AllocHwVldBuffers(d)))
        return HwRefuse(d, E_OUTOFMEMORY);
    // Adds the slices of the group's earlier pictures, since all of them share one thread table.
    // The limit is tested at each picture, so the one that would overflow the table is refused
    // instead of the whole group at submission.
    uint32_t groupSlices = count;
    for (uint32_t k = 0; k < j; k++)
        groupSlices += d->stagedSliceCount[(i - j + k) % ring];
    if (groupSlices > vc1SliceRecordRoom(d))
        return HwRefuse(d, E_INVALIDARG);
    // The bitstream buffer of this picture's turn.
    VideoBuffer *bits = HwBitstreamOf(d, s);
    if (!bits->handle && FAILED(AllocVideoBuffer(bits, job, kVc1StagedBitstreamBytes))) {
        std::memset(bits, 0, sizeof *bits);
        return HwRefuse(d, E_OUTOFMEMORY);
    }

    // The block is never smaller than the structure, because the copy below always writes a full
    // structure.
    const uint32_t paramBytes = params.dataSize > sizeof p ? params.dataSize : uint32_t(sizeof p);
    if (!HwBlock(&d->stagedParams[s], &d->stagedParamBytes[s], paramBytes))
        return HwRefuse(d, E_OUTOFMEMORY);
    // The room is kept in entries but HwBlock works in bytes, hence the local copy, which is
    // turned back into entries once the block is known to exist.
    uint32_t sliceBytes = d->stagedSliceRoom[s] * kVc1HwSliceBytes;
    if (!HwBlock(&d->stagedSlices[s], &sliceBytes, count * kVc1HwSliceBytes))
        return HwRefuse(d, E_OUTOFMEMORY);
    void *cpu = nullptr;
    LockVideoBuffer(bits, &cpu, job, 1);
    if (!cpu)
        return HwRefuse(d, E_FAIL);
    // The data lands at the start of the buffer, so each slice location, counted from the data
    // offset, can be added directly to the buffer's address in the VLD records.
    std::memcpy(cpu, bitstream.cpuBase + bitstream.dataOffset, bitstream.dataSize);
    UnlockVideoBuffer(job, bits);
    std::memcpy(d->stagedParams[s], params.cpuBase + params.dataOffset, sizeof p);
    d->stagedSliceRoom[s] = sliceBytes / kVc1HwSliceBytes;
    std::memcpy(d->stagedSlices[s], table, count * kVc1HwSliceBytes);
    d->stagedSliceCount[s] = count;
    d->stagedMbCount[s] = mbs;
    d->stagedBitstreamBytes[s] = bitstream.dataSize;
    d->bitstreamInUse[g - 1 - j] = bits;

    head->codecByte = uint8_t(ring);
    HwSetPending(d, s, true);
    const bool complete = j == g - 1;
    // The group before this one has its reconstruction in the coming submission, so its pictures
    // stop being pending. At the end of the very first group there is no such group yet: with
    // groups of two, this first happens at picture 3.
    if (complete && i >= ring - 1)
        for (uint32_t k = 0; k < g; k++)
            HwSetPending(d, (i + 1 + k) % ring, false);
    if (!complete)
        return S_OK;

    job->referenceCount = 0;
    Vc1Request r = {};
    uint32_t group[kVc1Indices], before[kVc1Indices];
    // The ring holds exactly two groups, so the slots after the current one belong to the previous
    // group. With groups of two and i = 5, 'group' is slots 0 and 1 (pictures 4 and 5) and
    // 'before' is slots 2 and 3 (pictures 2 and 3).
    for (uint32_t k = 0; k < g; k++) {
        group[k] = (i + 1 - g + k) % ring;
        before[k] = (i + 1 + k) % ring;
    }
    HwAppendVld(d, &r, group, g);
    // At the end of a group, i >= g holds from the second group on, the same point at which the
    // pending flags are first cleared above. A reconstruction that can't be built marks the
    // request as failed, and vc1SubmitRequest receives it either way.
    if (i >= g && !r.failed && !HwAppendRecon(d, &r, before, g))
        r.failed = true;
    return vc1SubmitRequest(d, &r);
}

} // namespace

bool vc1HardwarePath(const Vc1Decoder *d)
{
    return cilDeviceChipCode(d->head.cilDevice) == kCilChip14 && d->head.hwBitstreamPath;
}

HRESULT vc1StageHwPicture(Vc1Decoder *d)
{
    return HwStage(d);
}

// Shares its body with vc1StageHwPicture. The group size comes from the decoder's m_DecodePath and
// not from which of the two is called.
HRESULT vc1StageHwPictureQuad(Vc1Decoder *d)
{
    return HwStage(d);
}

// Decodes one staged picture by itself, with the VLD pass submitted before the reconstruction that
// reads its results. The second submission is made even if the first fails, and the first error is
// the one returned. An empty slot counts as nothing to do.
HRESULT vc1BuildHwSingleJob(Vc1Decoder *d, uint32_t picture)
{
    const uint32_t slot = picture % (2 * HwGroup(d));
    if (!HwStaged(d, slot))
        return S_OK;
    d->head.job.referenceCount = 0;
    Vc1Request vld = {};
    HwAppendVld(d, &vld, &slot, 1);
    const HRESULT first = vc1SubmitRequest(d, &vld);
    Vc1Request recon = {};
    if (!HwAppendRecon(d, &recon, &slot, 1))
        recon.failed = true;
    const HRESULT second = vc1SubmitRequest(d, &recon);
    return FAILED(first) ? first : second;
}

// Sends the reconstruction that HwStage still owes. It runs one group behind, so the last complete
// group has had its VLD pass but no reconstruction.
HRESULT vc1BuildHwGroupJob(Vc1Decoder *d, uint32_t pictures)
{
    const uint32_t g = HwGroup(d);
    if (pictures < g)
        return S_OK;
    // Start of the last complete group, leaving out a partly filled one. With seven pictures and
    // groups of two it is 7 - 1 - 2 = 4, so pictures 4 and 5 are taken from slots 0 and 1.
    const uint32_t start = pictures - pictures % g - g;
    uint32_t slots[kVc1Indices];
    for (uint32_t k = 0; k < g; k++) {
        slots[k] = (start + k) % (2 * g);
        if (!HwStaged(d, slots[k]))
            return S_OK;
    }
    d->head.job.referenceCount = 0;
    Vc1Request r = {};
    if (!HwAppendRecon(d, &r, slots, g))
        r.failed = true;
    return vc1SubmitRequest(d, &r);
}
