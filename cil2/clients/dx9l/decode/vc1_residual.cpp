// The VC-1 residual decode job of modes 7-10: the picture's macroblock
// control records expanded into one record per macroblock, the residuals
// the engine reads, constant buffer A, the six surface descriptors, one
// thread per macroblock column, and the post passes.
#include <bit>
#include <cstring>

#include "decode/vc1_decoder.h"
#include "decode/video_request.h"
#include "hw/copies.h"

namespace
{

// Turns the host's macroblock records and residual data for one picture into buffers and a blit
// for the decode engine. The build method derives the picture's geometry, checks the host data,
// then updates the picture's status, gathers work buffers and fills four locked buffers from that
// one set of derived values. References collected along the way point into those locked buffers,
// so they are resolved before the unlock and before the blit is built. Overlap smoothing, loop
// filtering and the copy to another picture follow the blit, in that order. Two smaller entry
// points run the record expansion and the constant fill on their own.
constexpr uint32_t kVc1ConstantWords = 172;
constexpr uint32_t kVc1Descriptors = 6;
constexpr uint32_t kVc1ThreadWords = 16;

// Values derived once by PictureOf and then passed around read-only. The indices f and b equal d
// when the host names no reference, so a surface lookup by any of the three needs no special case.
struct Vc1Picture {
    DXVA_PictureParameters p;
    uint32_t d, f, b;
    Vc1Layout l;
    uint32_t recordBytes;
};

// Gates the overlap pass, the intra marks and constant word 169. It does not choose the size
// scale: PictureOf multiplies by 16 for kVc1ModeWmvC and by 1 for kVc1ModeVc1C, although both
// return true here.
bool ScaleOneMode(uint32_t mode)
{
    return mode == kVc1ModeWmvC || mode == kVc1ModeVc1C;
}

// Copies bytes rather than casting the pointer, so a record may start at any alignment.
uint16_t Half(const uint8_t *at)
{
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}

uint32_t Word(const uint8_t *at)
{
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// The pattern the engine sees for a record: intra blocks always coded, the
// sub-block bits folded into the luma blocks.
uint16_t EnginePattern(const uint8_t *record, bool intraPicture)
{
    uint16_t pattern = Half(record + 8);
    // Bit 0 of the halfword at byte 2 marks an intra record. The mask sets six bits, 6 to 11, so
    // such a record is later sized as six blocks whatever the host wrote.
    if ((Half(record + 2) & 1) || intraPicture)
        pattern |= 0xFC0;
    // Moves bits 12-15 down onto bits 8-11 and keeps the originals: 0x1040 becomes 0x1140. Bits 6
    // and 7 have no sub-block bits to take in.
    pattern |= (pattern >> 4) & 0xF00;
    return pattern;
}

// Every host record the job reads names a macroblock of the picture and
// residuals inside the residual data.
bool RecordsFit(const uint8_t *records, uint32_t count, const Vc1Picture &pic, uint32_t residualBytes)
{
    const uint32_t macroblocks = pic.l.mbw * pic.l.rows;
    // Bytes of one residual block: 64 values of one byte each with bPicSpatialResid8, otherwise of
    // two bytes.
    const uint64_t blockBytes = pic.p.bPicSpatialResid8 ? 64 : 128;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *r = records + uint64_t(i) * pic.recordBytes;
        // Checks the first macroblock of a run; the run's length is cut to the row later, in
        // ExpandRecordsOf.
        if (Half(r) >= macroblocks)
            return false;
        const uint64_t blocks = std::popcount(uint32_t(EnginePattern(r, pic.p.bPicIntra != 0)) & 0xFC0u);
        // The low 24 bits count four-byte units from the start of the residual data. An intra
        // record with offset 0x10 and two-byte values needs 16 * 4 + 6 * 128 = 832 bytes. The sum
        // is 64-bit so that it can't wrap and pass the test.
        if (uint64_t(Word(r + 4) & 0xFFFFFF) * 4 + blocks * blockBytes > residualBytes)
            return false;
    }
    return true;
}

// One record per macroblock from the host's records; returns the records
// written, never more than 'n'. The record size is fixed per picture, so
// each size has its own loop; a macroblock's row comes from a multiply by
// the reciprocal of the row width, exact for 16-bit addresses.
template <uint32_t R> uint32_t ExpandRecordsOf(const uint8_t *records, uint32_t n, const Vc1Picture &pic, uint32_t mode,
                                               uint8_t *out)
{
    const uint32_t mbw = pic.l.mbw;
    // The added 1 keeps exact multiples from rounding down. With mbw 120 the value is 35791395,
    // and address 240 gives row 2; with 35791394 the product would fall just short of 2 << 32 and
    // give row 1.
    const uint64_t reciprocal = (uint64_t(1) << 32) / mbw + 1;
    const bool intraPicture = pic.p.bPicIntra != 0;
    const bool scaleOneFrame = pic.p.bPicStructure == 3 && ScaleOneMode(mode);
    static const uint8_t kMarks[6] = {4, 4, 4, 4, 4, 4};
    uint32_t written = 0;
    // Ends when the host records run out or the output is full, whichever comes first; 'written <
    // n' also keeps the subtraction in the run clamp below from wrapping.
    for (uint32_t h = 0; h < n && written < n; h++) {
        // Fields are read from the host's record and the copies patched in
        // place: nothing is read back from what was just written.
        const uint8_t *from = records + uint64_t(h) * R;
        const uint32_t a = Half(from);
        const uint32_t row = uint32_t((a * reciprocal) >> 32), column = a - row * mbw;
        // A run never passes its row's end nor the records left.
        uint32_t s = from[7];
        // Byte 7 holds the macroblocks that follow the first one. In a row of 120, a record at
        // column 118 asking for 5 more is cut to 1 and yields two records.
        s = s < mbw - 1 - column ? s : mbw - 1 - column;
        s = s < n - written - 1 ? s : n - written - 1;
        const bool intra = (Half(from + 2) & 1) || intraPicture;
        // Must give the same result as EnginePattern, because RecordsFit sized the residuals from
        // that pattern.
        uint16_t pattern = uint16_t(Half(from + 8) | (intra ? 0xFC0 : 0));
        pattern = uint16_t(pattern | ((pattern >> 4) & 0xF00));
        // In these pictures bytes 10-15 of an intra record are replaced by kMarks; other records
        // keep the host's bytes there.
        const bool marks = intra && scaleOneFrame;
        uint8_t *to = out + uint64_t(written) * R;
        // The engine's address has the row above the low byte and the column in it: row 2, column
        // 10 becomes 522. A run stays within its row, so adding i moves the column alone.
        const uint32_t first = (row << 8) + column;
        for (uint32_t i = 0; i <= s; i++, to += R) {
            std::memcpy(to, from, R);
            const uint16_t address = uint16_t(first + i);
            std::memcpy(to, &address, 2);
            // The run length is cleared because each copy now stands for a single macroblock.
            to[7] = 0;
            std::memcpy(to + 8, &pattern, 2);
            if (marks)
                std::memcpy(to + 10, kMarks, 6);
        }
        written += s + 1;
    }
    return written;
}

uint32_t ExpandRecords(const uint8_t *records, uint32_t n, const Vc1Picture &pic, uint32_t mode, uint8_t *out)
{
    // PictureOf sets 16 or 32 and nothing else, so the second branch covers just the 32-byte
    // records.
    return pic.recordBytes == 16 ? ExpandRecordsOf<16>(records, n, pic, mode, out)
                                 : ExpandRecordsOf<32>(records, n, pic, mode, out);
}

// Fills 4096 bytes at 'c', which must be writable in full. The clear has to come first; after it,
// the fixed words and the picture's words occupy different places and don't overwrite each other.
void FillConstants(Vc1Decoder *d, uint8_t *c, const Vc1Picture &pic, VideoBuffer *residual,
                   uint32_t residualOffset)
{
    const DXVA_PictureParameters &p = pic.p;
    const Vc1Layout &l = pic.l;
    const uint32_t mode = d->head.mode;
    VideoBuffer *holder = &d->work.constantsA;
    auto put = [&](uint32_t w, uint32_t v) { vc1PutWord(c, w, v); };
    auto ref = [&](uint32_t w, VideoBuffer *t, uint32_t offset) { vc1PutAddress(d, holder, c, w, t, offset); };
    // A picture without a status entry reads as 0, the same as a clear flag.
    auto bit = [&](uint32_t index, uint32_t mask) {
        const DecodeStatusEntry *e = vc1Status(d, index);
        return e && (e->flags & mask) ? 1u : 0u;
    };
    std::memset(c, 0, 4096);
    vc1PutResidualFixedWords(c);
    ref(0, residual, residualOffset);
    put(1, l.rows - 1);
    put(2, l.mbw);
    put(3, (p.bMVprecisionAndChromaRelation >> 3) & 1);
    put(4, p.bMVprecisionAndChromaRelation & 1);
    put(5, p.bRcontrol);
    put(6, p.bPicSpatialResid8);
    // Same test as the one that adds the overlap pass in vc1BuildResidualJob. Change both
    // together, or the engine is told of a pass that isn't built.
    const bool overlap = ScaleOneMode(mode) && (p.bPicDeblocked & 0x40) && !p.bPicBackwardPrediction;
    // Two flags in one word, overlap in the low half and intra in the high half; both set gives
    // 0x10001.
    put(7, (overlap ? 1u : 0u) | (p.bPicIntra ? 0x10000u : 0u));
    // The order forward, backward, decoded fixes the word numbers: first planes in 8-10, second
    // planes, l.L bytes further on, in 12-14. Words 11 and 15 then close each group of three.
    const uint32_t planes[3] = {pic.f, pic.b, pic.d};
    for (uint32_t i = 0; i < 3; i++) {
        ref(8 + i, vc1TargetSurface(d, planes[i]), 0);
        ref(12 + i, vc1TargetSurface(d, planes[i]), l.L);
    }
    put(11, l.W);
    put(15, l.Wc);
    // Bytes from one macroblock row of records to the next, for example 120 * 32 = 3840. It must
    // agree with the column offset in word 12 of the thread records.
    put(18, l.mbw * pic.recordBytes);
    ref(19, &d->work.pictureScratch, 0);
    ref(20, &d->work.mbScratch, 0);
    ref(26, &d->work.mbInfo, 0);
    put(104, (uint32_t(p.bPicStructure) << 8) | p.bPicExtrapolation);
    put(105, (p.bBidirectionalAveragingMode >> 3) & 1);
    put(106, p.bSecondField);
    put(107, p.bPicBackwardPrediction ? 1 : 0);
    put(112, bit(pic.f, kVc1StatusInterlaced));
    put(113, bit(pic.b, kVc1StatusInterlaced));
    ref(114, &d->work.mbAddressTable, 0);
    put(115, l.mbw * 8);
    // The build method clears this flag and then runs the reference adjust pass before coming
    // here, so the word reflects what that pass left behind.
    put(129, bit(pic.d, kVc1StatusAdjusted));
    // The other slot's intermediate surface; the decoded picture stands in
    // when there is no pair or it is too small for the picture.
    VideoBuffer *other = vc1PairHolds(d, l) ? vc1AdjustSurface(d, d->otherAdjustSlot) : nullptr;
    VideoBuffer *decoded = vc1TargetSurface(d, pic.d);
    // Both words first receive the decoded picture's address; the references added for them name
    // the other slot's surface when the pair holds.
    put(130, decoded->gpuAddress);
    put(131, decoded->gpuAddress + l.L);
    AddVideoJobReference(&d->head.job, other ? other : decoded, 0, kVideoReferenceKind, holder, 4 * 130, c + 4 * 130);
    AddVideoJobReference(&d->head.job, other ? other : decoded, l.L, kVideoReferenceKind, holder, 4 * 131,
                         c + 4 * 131);
    put(169, ScaleOneMode(mode) ? (d->head.sliceFormat >> 1) & 1 : 0);
    put(170, 0xFBFFFFFF);
    static_assert(kVc1ConstantWords == 172);
}

void WriteDescriptors(Vc1Decoder *d, uint8_t *control, const Vc1Picture &pic)
{
    // The position in this list is the descriptor number the engine sees, so entries can't be
    // reordered freely.
    const struct {
        uint32_t surface;
        bool chroma;
    } order[kVc1Descriptors] = {{pic.f, false}, {pic.b, false}, {pic.f, true},
                                {pic.b, true},  {pic.d, false}, {pic.d, true}};
    std::memset(control, 0, 16 * kVc1Descriptors);
    for (uint32_t i = 0; i < kVc1Descriptors; i++) {
        VideoBuffer *source = vc1SourceSurface(d, order[i].surface, pic.l);
        const uint32_t offset = order[i].chroma ? pic.l.L : 0;
        uint32_t words[4];
        vc1SurfaceDescriptor(words, order[i].chroma, source->gpuAddress + offset, pic.l.width16, pic.l.height16);
        std::memcpy(control + 16 * i, words, sizeof words);
        // The reference covers the descriptor's first word and carries its CPU address, so
        // 'control' must stay mapped until the references are resolved.
        AddVideoJobReference(&d->head.job, source, offset, 26, &d->work.jobControl, 16 * i, control + 16 * i);
    }
}

Vc1Picture PictureOf(const Vc1Decoder *d, const DXVA_PictureParameters &p)
{
    Vc1Picture pic;
    pic.p = p;
    pic.d = p.wDecodedPictureIndex;
    // An index above 31 means no such picture. Using the decoded picture instead keeps later
    // surface and status lookups on a real index.
    pic.f = p.wForwardRefPictureIndex > 31 ? pic.d : p.wForwardRefPictureIndex;
    pic.b = p.wBackwardRefPictureIndex > 31 ? pic.d : p.wBackwardRefPictureIndex;
    const uint32_t mode = d->head.mode;
    // Two modes give the size in macroblocks, the others in pixels. A field of 119 means 120 * 16
    // = 1920 pixels in the first case, and 1919 means 1920 in the second.
    const uint32_t scale = mode == kVc1ModeWmvB || mode == kVc1ModeWmvC ? 16 : 1;
    pic.l = vc1LayoutOf((uint32_t(p.wPicWidthInMBminus1) + 1) * scale, (uint32_t(p.wPicHeightInMBminus1) + 1) * scale,
                        p);
    pic.recordBytes = p.bPicIntra ? 16 : 32;
    return pic;
}

} // namespace

// Writes relative to 'c', so the same block serves at the start of constant buffer A and 400 words
// into buffer B.
void vc1PutResidualFixedWords(uint8_t *c)
{
    auto put = [&](uint32_t w, uint32_t v) { vc1PutWord(c, w, v); };
    const uint32_t fixed21[5] = {0xFE76DC54, 0xBA983210, 0xFEDC7654, 0xD951C840, 0xFB73EA62};
    for (uint32_t i = 0; i < 5; i++)
        put(21 + i, fixed21[i]);
    const uint32_t fixed27[13] = {0, 0, 1, 2, 3, 0x10000, 0x30002, 0x50004, 0x70006, 0x1000100, 0x800080, 11, 0x10001};
    for (uint32_t i = 0; i < 13; i++)
        put(27 + i, fixed27[i]);
    // Nine groups of four equal words: words 40-43 hold 0, 44-47 hold 1, up to 72-75 with 8.
    for (uint32_t g = 0; g < 9; g++)
        for (uint32_t i = 0; i < 4; i++)
            put(40 + 4 * g + i, g);
    for (uint32_t i = 0; i < 4; i++) {
        put(76 + i, 0xFFFF);
        put(80 + i, 0x10);
        put(84 + i, 0xF);
        put(108 + i, 255);
        put(116 + i, 0x10001);
        put(124 + i, 0xFF00FF);
        put(160 + i, 0x20);
        put(164 + i, 0x24);
    }
    const uint32_t fixed88[16] = {0x400020, 0x1000080, 0x4000200, 0,       0x1000,  0x2000,  0x4000,  0x8000,
                                  0,        0x20001,   0x40004,   0x60005, 0x20002, 0x80003, 0x60006, 0xC0007};
    for (uint32_t i = 0; i < 16; i++)
        put(88 + i, fixed88[i]);
    // Packs consecutive numbers two to a word, low half first: word 132 is 8 and 9 (0x00090008),
    // word 159 is 62 and 63.
    for (uint32_t k = 0; k < 28; k++)
        put(132 + k, (8 + 2 * k) | ((9 + 2 * k) << 16));
}

// The caller supplies 'n' readable records and room for 'n' in 'out', at the record size PictureOf
// picks. Fewer may be written, and the tail of 'out' is then left as it was.
uint32_t vc1ExpandMacroblockRecords(const Vc1Decoder *d, const DXVA_PictureParameters &p, const uint8_t *records,
                                    uint32_t n, uint8_t *out)
{
    return ExpandRecords(records, n, PictureOf(d, p), d->head.mode, out);
}

void vc1FillResidualConstants(Vc1Decoder *d, const DXVA_PictureParameters &p, uint8_t *cpu, VideoBuffer *residual,
                              uint32_t offset)
{
    FillConstants(d, cpu, PictureOf(d, p), residual, offset);
}

HRESULT vc1BuildResidualJob(Vc1Decoder *d)
{
    DecodeDevice *head = &d->head;
    DXVA_PictureParameters params;
    if (!vc1PictureParameters(d, &params))
        return E_INVALIDARG;
    const Vc1Picture pic = PictureOf(d, params);
    const DXVA_PictureParameters &p = pic.p;
    const uint32_t mode = head->mode;

    // The host's records and residuals, checked before anything changes.
    const DecodeBufferSlot &mb = head->buffers[kVc1SlotMacroblocks];
    const DecodeBufferSlot &res = head->buffers[kVc1SlotResidual];
    // The first allocation record counts just when it has a handle; otherwise the residuals must
    // come through CPU memory.
    VideoBuffer *residualAllocation =
        res.surface && res.surface->allocRecords && res.surface->allocRecordCount && res.surface->allocRecords[0].handle
            ? &res.surface->allocRecords[0]
            : nullptr;
    if (!mb.cpuBase || (!res.cpuBase && !residualAllocation))
        return E_INVALIDARG;
    // The count is the smaller of the picture's macroblocks and the whole records in the buffer.
    // 120 x 68 macroblocks need 8160, but 16000 bytes of 32-byte records give 500.
    uint32_t n = pic.l.mbw * pic.l.rows;
    if (n > mb.dataSize / pic.recordBytes)
        n = mb.dataSize / pic.recordBytes;
    const uint8_t *records = mb.cpuBase + mb.dataOffset;
    if (!RecordsFit(records, n, pic, res.dataSize))
        return E_INVALIDARG;

    // Nothing in this method clears the flag. Once a picture has come through CPU memory, later
    // ones go through the copy too, even when they have an allocation.
    if (res.cpuBase || !residualAllocation)
        d->residualCopyFlag = 1;
    if (DecodeStatusEntry *e = vc1Status(d, pic.d)) {
        e->flags &= ~kVc1StatusAdjusted;
        e->flags = (e->flags & ~kVc1StatusRangeReduced) | ((p.bPicDeblocked >> 5) & 1);
        // Three cases: the picture's own bPicOBMC when bit 3 is set, else 255 when bit 5 of
        // bPicDeblocked is set, else 0.
        e->rangeWord = (p.bBidirectionalAveragingMode & 8) ? p.bPicOBMC : (p.bPicDeblocked & 0x20) ? 255 : 0;
    }
    // The picture is about to be decoded again, so a slot that still names it would match contents
    // that no longer apply.
    for (int32_t &slot : d->adjustSlotPicture)
        if (slot == int32_t(pic.d))
            slot = kVc1NoPicture;

    VideoJob *job = &head->job;
    job->device = head->cilDevice;
    if (FAILED(EnsureVideoJobReferences(job)))
        return E_OUTOFMEMORY;
    job->referenceCount = 0;
    HRESULT hr = vc1AllocWorkBuffers(d);
    if (FAILED(hr))
        return hr;
    VideoBuffer &copy = d->work.residualCopy;
    // The copy keeps the residuals at their original offset. Constant word 0 can then use
    // res.dataOffset with either buffer.
    const uint32_t copyBytes = res.dataOffset + res.dataSize;
    if (d->residualCopyFlag && (!copy.handle || copy.size < copyBytes)) {
        FreeVideoBuffer(&copy, job);
        // Clearing the handle makes a failed allocation look empty, so the next picture tries
        // again.
        std::memset(&copy, 0, sizeof copy);
        // With no residual bytes at all, 4 bytes are still allocated so that constant word 0 has a
        // buffer to refer to.
        hr = AllocVideoBuffer(&copy, job, copyBytes ? copyBytes : 4);
        if (FAILED(hr))
            return hr;
    }
    if (FAILED(EnsureVideoJobReferences(job)))
        return E_OUTOFMEMORY;

    hr = vc1BuildReferenceAdjustPass(d);
    if (FAILED(hr))
        return hr;

    head->decodedPicture = pic.d;
    head->pictureStructure = p.bPicStructure;
    if (DecodeStatusEntry *e = vc1Status(d, pic.d)) {
        const bool interlaced = p.bPicStructure == 1 || p.bPicStructure == 2 ||
                                (p.bPicStructure == 3 && p.bPicExtrapolation == 2);
        e->flags = interlaced ? e->flags | kVc1StatusInterlaced : e->flags & ~kVc1StatusInterlaced;
    }
    // Chooses the thread program: 5 for fields, 3 for bPicExtrapolation 1, 4 for the rest.
    const uint32_t region = pic.l.field ? 5 : p.bPicExtrapolation == 1 ? 3 : 4;

    // The residuals the engine reads: the player's allocation, or the copy.
    VideoBuffer *residual = residualAllocation;
    if (d->residualCopyFlag) {
        residual = &copy;
        if (res.cpuBase) {
            void *cpu = nullptr;
            LockVideoBuffer(&copy, &cpu, job, 1);
            if (!cpu)
                return E_FAIL;
            std::memcpy(static_cast<uint8_t *>(cpu) + res.dataOffset, res.cpuBase + res.dataOffset, res.dataSize);
            UnlockVideoBuffer(job, &copy);
        } else if (res.dataSize) {
            // Without CPU memory the bytes are moved between allocations; an empty range is
            // skipped.
            CopyRangeArgs range = {residualAllocation, res.dataOffset, &copy, res.dataOffset, res.dataSize};
            if (FAILED(CopyAllocationRange(&range, head->cilDevice)))
                return E_FAIL;
        }
    }

    // Checked before the locks, so this exit has nothing to unlock. Each column takes one 64-byte
    // thread record.
    if (uint64_t(pic.l.mbw) * pic.l.rows * pic.recordBytes > d->work.mbInfo.size || uint64_t(pic.l.mbw) * 64 > d->work.threadTable.size)
        return E_FAIL;
    VideoBuffer *locked[4] = {&d->work.constantsA, &d->work.jobControl, &d->work.threadTable, &d->work.mbInfo};
    uint8_t *cpu[4] = {};
    bool lockFailed = false;
    // All four locks are tried even after a failure; unlockAll then releases exactly those that
    // returned a pointer.
    for (uint32_t i = 0; i < 4; i++) {
        void *at = nullptr;
        LockVideoBuffer(locked[i], &at, job, 1);
        cpu[i] = static_cast<uint8_t *>(at);
        lockFailed |= !at;
    }
    auto unlockAll = [&] {
        for (uint32_t i = 0; i < 4; i++)
            if (cpu[i])
                UnlockVideoBuffer(job, locked[i]);
    };
    if (lockFailed) {
        unlockAll();
        job->referenceCount = 0;
        return E_FAIL;
    }

    FillConstants(d, cpu[0], pic, residual, res.dataOffset);
    WriteDescriptors(d, cpu[1], pic);
    // Slots the host's records did not fill hold no stale macroblock.
    const uint32_t written = ExpandRecords(records, n, pic, mode, cpu[3]);
    const uint32_t slots = pic.l.mbw * pic.l.rows;
    if (written < slots)
        std::memset(cpu[3] + uint64_t(written) * pic.recordBytes, 0, uint64_t(slots - written) * pic.recordBytes);
    for (uint32_t c = 0; c < pic.l.mbw; c++) {
        uint32_t words[kVc1ThreadWords] = {};
        words[0] = 1;
        words[8] = c;
        // Byte offset of the column's first record within a row: column 3 with 32-byte records
        // starts at 96. Constant word 18 gives the step to the row below.
        words[12] = c * pic.recordBytes;
        std::memcpy(cpu[2] + 64 * c, words, sizeof words);
    }
    // Must come before the unlock, because the references hold CPU pointers into the mapped
    // constants and descriptors.
    ResolveVideoJobReferences(job);
    unlockAll();

    VideoBlitArgs a = {};
    a.job = job;
    VideoUnitRequest unit = {};
    unit.controlWord = 0x30F;
    unit.programOffset = vc1ProgramOffset(d, region);
    unit.constCount = 256;
    unit.threadCount = pic.l.mbw;
    unit.surfaceCount = kVc1Descriptors;
    unit.chipValue = vc1ChipValue(d);
    unit.constants = &d->work.constantsA;
    unit.threads = &d->work.threadTable;
    unit.control = &d->work.jobControl;
    unit.program = &d->work.program;
    SetVideoUnitRequest(&a, 3, unit);
    SetVideoDispatch(&a, 0, pic.l.mbw, 5);
    hr = BuildVideoBlit(head->cilDevice, &a);
    if (FAILED(hr)) {
        job->referenceCount = 0;
        return hr;
    }

    if (ScaleOneMode(mode) && (p.bPicDeblocked & 0x40) && !p.bPicBackwardPrediction &&
        FAILED(hr = vc1BuildOverlapPass(d)))
        return hr;
    uint32_t deblockingBytes = 0;
    const bool deblockingData = vc1DeblockingData(d, &deblockingBytes) != nullptr;
    // The loop filter is added here for intra pictures that brought no deblocking data, and not
    // when bPicExtrapolation is 2 or bit 3 of the averaging mode is set.
    if ((p.bPicDeblocked & 2) && p.bPicIntra && !(p.bBidirectionalAveragingMode & 8) && !deblockingData &&
        p.bPicExtrapolation != 2) {
        const uint32_t options[4] = {1, 0, 1, 0};
        if (FAILED(hr = vc1BuildLoopFilterPass(d, options)))
            return hr;
    }
    // An index above 31 means the result stays in the decoded picture. A different index needs a
    // copy, made last so that it follows the filter passes.
    const uint32_t deblocked = p.wDeblockedPictureIndex > 31 ? pic.d : p.wDeblockedPictureIndex;
    if (deblocked != pic.d)
        return vc1CopyToDeblockedPicture(d);
    return S_OK;
}
