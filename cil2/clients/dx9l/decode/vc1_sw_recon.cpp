// The software bitstream path's reconstruction pass of a group: constant
// buffer B with the group's geometry and one record per picture, the
// surface descriptors, the staged thread program; and on the way the
// reference state the engine relies on (rate bookkeeping, surface status,
// reference distances, intensity compensation and the adjust slots).
#include <cstring>
#include <initializer_list>
#include <utility>

#include "decode/vc1_decoder.h"
#include "decode/video_request.h"

namespace
{

// Appends one pass that reconstructs a group of staged pictures, all with the geometry of the
// first. A first loop goes through the pictures in group order, updates the decoder's reference
// state and writes each picture's constants and descriptors from the state as it stands at that
// moment. A second loop emits the thread records and chains each picture to the one before through
// a running count. Results of the first loop reach the second in an array of per-picture state,
// and the unit requests at the end take the final counts. Input checks and size limits come before
// the first lock.
constexpr uint32_t kVc1LumaBits = 0x17200000, kVc1ChromaBits = 0x17400000;

// Rounds up to a multiple of 'to', which must not be zero but need not be a power of two: 1080 to
// 16 gives 1088.
uint32_t ReconRound(uint32_t v, uint32_t to)
{
    return (v + to - 1) / to * to;
}

// Sizes derived from one picture. For 1920 x 1080: H16 is 1088, c 120 and R 68 macroblocks, W 15
// and Wc 8 units of 128 bytes, and L, the bytes before the chroma plane, 1152 * 15 * 128 =
// 2211840.
struct Geometry {
    uint32_t w, h, H16, c, R, W, Wc, L;
};

Geometry GeometryOf(const DXVA_PictureParameters &p)
{
    Geometry g = {};
    // Bit 3 means the size fields count pixels; otherwise they count macroblocks and are scaled by
    // 16.
    const uint32_t scale = (p.bBidirectionalAveragingMode & 8) ? 1 : 16;
    g.w = (uint32_t(p.wPicWidthInMBminus1) + 1) * scale;
    g.h = (uint32_t(p.wPicHeightInMBminus1) + 1) * scale;
    g.H16 = ReconRound(g.h, 16);
    g.c = (g.w + 15) / 16;
    g.R = g.H16 / 16;
    g.W = (g.w + 127) / 128;
    g.Wc = (g.w / 2 + 127) / 128;
    g.L = ReconRound(g.h, 128) * g.W * 128;
    return g;
}

// What the first loop works out for a picture and the second needs. The distances fwd and bwd are
// held to 0-3, and a scale and shift stay zero unless their compensation is on.
struct PictureState {
    uint32_t slot, d, f, b, t, fcm;
    uint32_t fwd, bwd;
    bool icA, icB;
    uint32_t scaleA, shiftA, scaleB, shiftB;
};

} // namespace

bool vc1AppendSwReconPass(Vc1Decoder *d, Vc1Request *r, const Vc1ReconForm &form)
{
    if (!form.count)
        return false;
    // The whole group is checked before any state changes, since later code follows these pointers
    // without testing them.
    for (uint32_t j = 0; j < form.count; j++)
        if (!d->stagedParams[form.slots[j]] || !d->stagedHeader[form.slots[j]])
            return false;
    Vc1WorkBuffers &w = d->work;
    VideoJob *job = &d->head.job;
    const Geometry g = GeometryOf(*d->stagedParams[form.slots[0]]);
    // The thread program's length is bounded before anything is written:
    // every picture writes at most 8 + 3c records (16 + 3c the first).
    // The engine reads every descriptor the unit names, so the defaults
    // reach that far when the pass's own are fewer.
    uint32_t defaults = form.defaults > form.surfaceCount ? form.defaults : form.surfaceCount;
    // Each picture overwrites six descriptors, so a group of three needs at least 18. Raising the
    // count here lets the size check below cover those writes as well.
    if (defaults < 6 * form.count)
        defaults = 6 * form.count;
    // A record is 64 bytes. One picture 120 macroblocks wide is charged (8 + 360 + 8) * 64 = 24064
    // bytes.
    if ((uint64_t(form.count) * (8 + 3 * uint64_t(g.c)) + 8) * 64 > kVc1ReconThreadTableBytes ||
        defaults > w.jobControl.size / 16)
        return false;

    uint8_t *control = vc1LockFor(d, r, &w.jobControl);
    uint8_t *b = vc1LockFor(d, r, &w.constantsB);
    uint8_t *threads = vc1LockFor(d, r, &w.reconThreadTable);
    if (!control || !b || !threads)
        return false;

    auto statusOf = [&](uint32_t i) { return vc1Status(d, i); };
    auto bit = [&](uint32_t i, uint32_t mask) {
        const DecodeStatusEntry *e = statusOf(i);
        return e && (e->flags & mask);
    };
    // A picture without a status entry is skipped silently, and 'bit' then reads it as clear.
    auto setBit = [&](uint32_t i, uint32_t mask, bool on) {
        if (DecodeStatusEntry *e = statusOf(i))
            e->flags = on ? e->flags | mask : e->flags & ~mask;
    };
    // Carries the geometry in the form the shared surface helpers take; the fields not set here
    // stay zero.
    Vc1Layout layout = {};
    layout.L = g.L;
    layout.W = g.W;
    layout.Wc = g.Wc;
    layout.width16 = ReconRound(g.w, 16);
    layout.height16 = g.H16;
    const bool pair = vc1PairHolds(d, layout);

    // Default descriptors, each made real at submission by its reference.
    const uint32_t first = form.slots[0];
    const DXVA_PictureParameters &p0 = *d->stagedParams[first];
    // The spare descriptors point at the first picture's forward reference, or at the picture
    // itself when it has none.
    const uint32_t f0 = p0.wForwardRefPictureIndex > 31 ? p0.wDecodedPictureIndex : p0.wForwardRefPictureIndex;
    VideoBuffer *f0Surface = vc1TargetSurface(d, f0);
    for (uint32_t k = 0; k < defaults; k++) {
        // The address is stored in units of 16 KB, the second word as height over a quarter of the
        // width: 1920 x 1080 gives 0x043801E0. The pictures' own descriptors later replace the
        // first 6 * form.count entries.
        const uint32_t words[4] = {kVc1LumaBits | (f0Surface->gpuAddress >> 14), (g.h << 16) | (g.w / 4), 0x4000, 0};
        std::memcpy(control + 16 * k, words, 16);
        AddVideoJobReference(job, f0Surface, 0, 26, &w.jobControl, 16 * k, control + 16 * k);
    }

    // Constant buffer B: the fixed block, then the residual layout moved
    // by 400 words with this pass's geometry.
    std::memset(b, 0, 4096);
    std::memcpy(b, vc1FixedBlock(), 4 * kVc1FixedBlockWords);
    // Word w of the residual layout is word 400 + w here, so 402 answers to word 2 and 418 to word
    // 18. The fixed words go in first, and the pass's own values are laid over them.
    uint8_t *layoutWords = b + 4 * 400;
    vc1PutResidualFixedWords(layoutWords);
    auto put = [&](uint32_t word, uint32_t v) { vc1PutWord(b, word, v); };
    auto ref = [&](uint32_t word, VideoBuffer *to, uint32_t offset) {
        vc1PutAddress(d, &w.constantsB, b, word, to, offset);
    };
    const Vc1HeaderResult &r0 = *d->stagedHeader[first];
    put(400, form.chromaOffsetWord ? g.L : 0);
    // Last macroblock row. A field has half the rows, so a height of 1088 gives 33 for a field and
    // 67 for a frame.
    put(401, (r0.words[1] == 2 ? g.H16 / 32 : g.H16 / 16) - 1);
    put(402, g.c);
    put(403, g.H16);
    put(411, g.W);
    put(415, g.Wc);
    // Row stride at 128 bytes a macroblock, matching the 128 * x column offset in the thread
    // records.
    put(418, g.c * 128);
    ref(419, &w.pictureScratch, 0);
    ref(420, &w.mbScratch, 0);
    put(426, 0);
    for (uint32_t k = 0; k < 4; k++)
        put(508 + k, 255);
    ref(514, &w.mbAddressTable, 0);
    put(515, g.c * 8);
    ref(528, &w.mvStore, 0);
    ref(530, &w.vldContext, 0);
    put(531, 0x600000);
    for (uint32_t k = 0; k < 4; k++) {
        put(568 + k, 0x20202020);
        put(576 + k, 3 - k);
        put(580 + k, 0x800080);
    }
    const uint32_t chip = cilDeviceChipCode(d->head.cilDevice);
    put(574, chip == kCilChip13 ? 3 : chip == kCilChip16 ? 4 : 0);

    DecodeDevice *head = &d->head;
    PictureState pics[kVc1Indices] = {};
    // Group order matters: refDistance, the adjust slots and the status flags left by one picture
    // are read by the next.
    for (uint32_t j = 0; j < form.count; j++) {
        PictureState &s = pics[j];
        s.slot = form.slots[j];
        const DXVA_PictureParameters &p = *d->stagedParams[s.slot];
        uint32_t *rw = d->stagedHeader[s.slot]->words;
        s.d = p.wDecodedPictureIndex;
        s.f = p.wForwardRefPictureIndex > 31 ? s.d : p.wForwardRefPictureIndex;
        s.b = p.wBackwardRefPictureIndex > 31 ? s.d : p.wBackwardRefPictureIndex;
        const uint32_t field = rw[8] ? 1 : 0;
        // The two fields of a picture can differ in type: words[2] is the first field's and
        // words[3] the second's.
        s.t = rw[2 + field];
        s.fcm = rw[1];
        const bool fieldPicture = s.fcm == 2;
        const bool second = rw[8] == 1, bottom = rw[9] == 1;

        // Rate bookkeeping.
        head->rateFrames += fieldPicture ? 1 : 2;
        head->frameRate = fieldPicture || s.fcm == 1 ? 60 : 48;
        // The decoded picture's status.
        if (DecodeStatusEntry *e = statusOf(s.d))
            e->rangeWord = p.bPicOBMC;
        setBit(s.d, kVc1StatusInterlaced, s.fcm != 0);
        // Reference distances.
        if (fieldPicture) {
            if (s.t == 0 || s.t == 1) {
                // Kept in the decoder at full size for the pictures that follow; the copy for this
                // picture is limited to 3.
                d->refDistance = rw[7];
                s.fwd = s.bwd = rw[7] < 3 ? rw[7] : 3;
            } else {
                // The scale has 8 fraction bits. With a scale of 128 and a distance of 3, n is
                // 384, so fwd is 1 and bwd is 3 - 1 - 1 = 1.
                const uint32_t n = vc1BFractionScale(rw[6]) * d->refDistance;
                s.fwd = (n >> 8) < 3 ? n >> 8 : 3;
                // Signed, because a distance of 0 gives -1 here, which is then raised to 0.
                const int64_t back = int64_t(d->refDistance) - int64_t(n >> 8) - 1;
                s.bwd = back < 0 ? 0 : back > 3 ? 3 : uint32_t(back);
            }
        } else {
            d->refDistance = 0;
            s.fwd = s.bwd = 0;
        }
        // Cleared before the record is built, so a flag from the index's previous use can't affect
        // the sources chosen below.
        setBit(s.d, kVc1StatusAdjusted, false);
        for (int32_t &slot : d->adjustSlotPicture)
            if (slot == int32_t(s.d))
                slot = kVc1NoPicture;
        // Intensity compensation.
        if (rw[14] || rw[17]) {
            if (!fieldPicture) {
                // A frame has one set of values, used for both A and B; a field picture below
                // reads a separate set for each.
                s.icA = s.icB = vc1IntensityWords(rw[15], rw[16], false, &s.scaleA, &s.shiftA);
                s.scaleB = s.scaleA;
                s.shiftB = s.shiftA;
            } else {
                if (rw[14])
                    s.icA = vc1IntensityWords(rw[15], rw[16], false, &s.scaleA, &s.shiftA);
                if (rw[17])
                    s.icB = vc1IntensityWords(rw[18], rw[19], false, &s.scaleB, &s.shiftB);
            }
            // When vc1IntensityWords returns false, its outputs are dropped so the thread records
            // carry zeros.
            if (!s.icA)
                s.scaleA = s.shiftA = 0;
            if (!s.icB)
                s.scaleB = s.shiftB = 0;
        }
        // Adjust slots.
        if (s.icA || s.icB) {
            if (fieldPicture) {
                // The slots trade roles once per picture. The second field finds its own index in
                // lastAnchor and keeps the roles its first field set up.
                if (int32_t(s.d) != d->lastAnchor) {
                    d->currentAdjustSlot = 1 - d->currentAdjustSlot;
                    d->otherAdjustSlot = 1 - d->otherAdjustSlot;
                }
                if (!second) {
                    d->adjustSlotPicture[d->currentAdjustSlot & 1] = int32_t(s.f);
                } else {
                    // The second field can refer back to the first field of the same picture. For
                    // a bottom field, B adjusts the forward reference in the current slot and A
                    // the decoded picture in the other slot; for a top field, A and B change
                    // places.
                    if ((s.icB && bottom) || (s.icA && !bottom))
                        d->adjustSlotPicture[d->currentAdjustSlot & 1] = int32_t(s.f);
                    if ((s.icB && !bottom) || (s.icA && bottom))
                        d->adjustSlotPicture[d->otherAdjustSlot & 1] = int32_t(s.d);
                }
                d->lastAnchor = int32_t(s.d);
            } else {
                d->currentAdjustSlot = 1 - d->currentAdjustSlot;
                d->otherAdjustSlot = 1 - d->otherAdjustSlot;
                d->adjustSlotPicture[d->currentAdjustSlot & 1] = int32_t(s.f);
                // Forgetting the anchor makes the next compensated field picture trade the slots
                // again.
                d->lastAnchor = kVc1NoPicture;
            }
        } else {
            d->lastAnchor = kVc1NoPicture;
        }

        // The picture's record.
        const uint32_t base = 640 + 40 * j;
        VideoBuffer *decoded = vc1TargetSurface(d, s.d), *forward = vc1TargetSurface(d, s.f);
        // Without a usable surface pair the decoded picture's address fills these words, so they
        // still hold a real address.
        VideoBuffer *current = pair ? vc1AdjustSurface(d, d->currentAdjustSlot) : decoded;
        VideoBuffer *other = pair ? vc1AdjustSurface(d, d->otherAdjustSlot) : decoded;
        auto planes = [&](uint32_t word, VideoBuffer *to) {
            ref(base + word, to, 0);
            ref(base + word + 1, to, g.L);
        };
        ref(base + 0, &w.residualData[s.slot], 0);
        put(base + 1, rw[13] == 0 ? 1 : 0);
        put(base + 2, rw[26]);
        put(base + 3, rw[36]);
        put(base + 4, rw[13] <= 1 ? 1 : 0);
        put(base + 5, p.bPicSpatialResid8 | (rw[5] << 16));
        put(base + 6, (bit(s.f, kVc1StatusInterlaced) ? 1u : 0u) | (bit(s.b, kVc1StatusInterlaced) ? 0x10000u : 0u));
        put(base + 7, (s.t == 2 ? 0 : rw[40]) + (s.t == 0 || s.t == 3 ? 0x10000 : 0));
        ref(base + 8, forward, 0);
        ref(base + 9, decoded, 0);
        ref(base + 10, forward, g.L);
        ref(base + 11, decoded, g.L);
        ref(base + 12, &w.mbProperty[s.slot], 0);
        put(base + 13, fieldPicture ? rw[9] : rw[0]);
        put(base + 14, rw[8]);
        put(base + 15, s.t == 2 ? 1 : 0);
        planes(16, current);
        planes(18, other);
        // Writes four addresses: the planes to read from, then the planes to write the adjusted
        // picture to. If the forward reference was already adjusted, reading starts from the
        // adjusted surface so that the changes add up.
        auto sources = [&](uint32_t word, bool ownField) {
            if (ownField) {
                planes(word, decoded);
                planes(word + 2, other);
            } else {
                planes(word, bit(s.f, kVc1StatusAdjusted) ? current : forward);
                planes(word + 2, current);
            }
        };
        // Must run before the flag is set below, or the A step would take its own output as its
        // source.
        sources(20, second && bottom);
        if (s.icA) {
            if (!fieldPicture)
                setBit(s.f, kVc1StatusAdjusted, true);
            else
                setBit(second && bottom ? s.d : s.f, kVc1StatusAdjusted, true);
        }
        // Runs after A's flag is set, so when both adjust the forward reference, B starts from A's
        // result.
        sources(24, second && !bottom);
        if (s.icB && fieldPicture)
            setBit(second && !bottom ? s.d : s.f, kVc1StatusAdjusted, true);
        // Read last, since either step may have marked the decoded picture itself.
        put(base + 28, bit(s.d, kVc1StatusAdjusted) ? 1 : 0);

        // Its six descriptors: F, B luma, F, B chroma, D luma, D chroma.
        const struct {
            uint32_t surface;
            bool chroma;
        } order[6] = {{s.f, false}, {s.b, false}, {s.f, true}, {s.b, true}, {s.d, false}, {s.d, true}};
        for (uint32_t k = 0; k < 6; k++) {
            VideoBuffer *source = vc1SourceSurface(d, order[k].surface, layout);
            const uint32_t offset = order[k].chroma ? g.L : 0;
            // Chroma differs in both words: other type bits, and half the height over half the
            // width. 1920 x 1080 gives 0x021C03C0.
            const uint32_t words[4] = {(order[k].chroma ? kVc1ChromaBits : kVc1LumaBits) |
                                           ((source->gpuAddress + offset) >> 14),
                                       order[k].chroma ? ((g.h / 2) << 16) | (g.w / 2) : (g.h << 16) | (g.w / 4),
                                       0, 0};
            uint8_t *at = control + 16 * (6 * j + k);
            std::memcpy(at, words, 16);
            AddVideoJobReference(job, source, offset, 26, &w.jobControl, 16 * (6 * j + k), at);
        }
    }

    // The thread program (and in the family-16 form the unit-2 list).
    uint32_t records = 0, pred = 0, unit2Records = 0;
    uint8_t *unit2 = nullptr;
    if (form.family16 && !(unit2 = vc1LockFor(d, r, &w.codeTableScratch)))
        return false;
    // Appends one 64-byte record to the main list. With zeroRest false, just the listed words are
    // written.
    auto record = [&](const std::initializer_list<std::pair<uint32_t, uint32_t>> &words, bool zeroRest) {
        uint8_t *rec = threads + 64 * records++;
        if (zeroRest)
            std::memset(rec, 0, 64);
        for (const auto &[word, v] : words)
            vc1PutWord(rec, word, v);
    };
    for (uint32_t j = 0; j < form.count; j++) {
        PictureState &s = pics[j];
        uint32_t *rw = d->stagedHeader[s.slot]->words;
        // Marks a field with words[9] set as type 3. This changes the staged header itself and has
        // to wait until the first loop is done, because that loop recognises fields by the value
        // 2.
        if (rw[1] == 2 && rw[9])
            rw[1] = 3;
        s.fcm = rw[1];
        const uint32_t rPrime = s.fcm >= 2 ? g.H16 / 32 : g.R;
        // Packs the picture's settings into one word. A distance of 1, field type 2 and picture
        // type 1 contribute 0x10, 0x200 and 0x400, so 0x610.
        const uint32_t pictureControl = (rw[28] & 1) | ((rw[29] & 1) << 1) | (rw[0] == 3 ? 4u : 0u) | ((rw[8] & 1) << 3) |
                                 ((s.fwd & 15) << 4) | ((s.fcm & 3) << 8) | ((s.t & 3) << 10) |
                                 ((rw[13] & 3) << 12) | ((rw[10] & 3) << 14) | (vc1BFractionScale(rw[6]) << 16) |
                                 (s.bwd << 24);
        const uint32_t start = records;
        // This type needs no setup or compensation threads, just one record per macroblock column.
        if (s.t == 4) {
            for (uint32_t x = 0; x < g.c; x++)
                record({{0, g.R}, {2, pred}, {3, x}, {5, x}, {8, s.fcm}, {9, 3}, {10, j}}, true);
        } else {
            if (!form.family16 || j == 0) {
                for (uint32_t n = 0; n < (form.family16 ? 16u : 8u); n++)
                    record({{2, pred}, {3, pictureControl}, {5, n}, {6, g.c}, {7, rPrime}, {9, 1}, {10, j}}, true);
            } else {
                // The later pictures' setup runs on unit 2.
                const uint32_t before = unit2Records;
                for (uint32_t n = 0; n < 8; n++) {
                    uint8_t *rec = unit2 + 64 * unit2Records++;
                    std::memset(rec, 0, 64);
                    const std::pair<uint32_t, uint32_t> words[] = {{2, before}, {3, pictureControl}, {5, n}, {6, g.c},
                                                                   {7, rPrime},  {9, 16},            {10, j}};
                    for (const auto &[word, v] : words)
                        vc1PutWord(rec, word, v);
                }
            }
            // Number of compensation runs, g.c records each; the column records below use it to
            // say how much work comes before them.
            uint32_t stages = 0;
            auto compensation = [&](uint32_t predWord, uint32_t a4, uint32_t a5, uint32_t kind) {
                for (uint32_t x = 0; x < g.c; x++)
                    record({{0, g.R},
                            {2, predWord},
                            {3, 8 * x},
                            {4, a4},
                            {5, a5},
                            {6, s.scaleA},
                            {7, s.shiftA},
                            {8, 8 * g.c},
                            {9, 2},
                            {10, j},
                            {11, x},
                            {12, kind},
                            {14, s.scaleB},
                            {15, s.shiftB}},
                           true);
                stages++;
            };
            if (s.fcm <= 1) {
                // In frames one run carries both sets of values.
                if (s.icA)
                    compensation(pred, s.icA, s.icB, 0);
            } else {
                if (s.icA)
                    compensation(pred, s.icA, 0, 2);
                // When A also runs, B's records count A's g.c records as well, which keeps the two
                // in the order used for the source addresses.
                if (s.icB)
                    compensation(s.icA ? pred + g.c : pred, 0, s.icB, 3);
            }
            if (form.family16) {
                // This form counts records instead of runs: the first picture with 120 columns and
                // one run gives 120 + 16 = 136.
                const uint32_t count = g.c * stages + (j == 0 ? 16 : 0);
                for (uint32_t x = 0; x < g.c; x++)
                    record({{0, count}, {1, g.c}, {2, pred}, {3, unit2Records}, {8, x}, {9, 0}, {10, j},
                            {11, s.fcm}, {12, 128 * x}, {13, 0}},
                           false);
            } else {
                for (uint32_t x = 0; x < g.c; x++)
                    record({{0, stages}, {1, g.c}, {2, pred}, {8, x}, {9, 0}, {10, j}, {11, s.fcm}, {12, 128 * x}},
                           false);
            }
        }
        // A later picture's first record in the main list starts its part.
        if (form.family16 && j > 0 && records > start)
            vc1PutWord(threads + 64 * start, 13, 1);
        const uint32_t n = records - start;
        // The value the next picture's records carry in word 2: the picture's position above bit
        // 12 and its record count below. Picture 1 with 368 records gives 4096 + 368 = 4464.
        pred = (j << 12) + n;
    }

    VideoUnitRequest unit = {};
    unit.controlWord = 0x20C;
    unit.programOffset = vc1ProgramOffset(d, form.family16 ? 8 : 7);
    unit.constCount = 256;
    unit.threadCount = records;
    unit.surfaceCount = form.surfaceCount;
    unit.chipValue = vc1ChipValue(d);
    unit.constants = &w.constantsB;
    unit.threads = &w.reconThreadTable;
    unit.control = &w.jobControl;
    unit.program = &w.program;
    SetVideoUnitRequest(&r->a, 3, unit);
    // The last picture's value, so a wait on it covers the end of the chain.
    r->a.waitValue[1] = pred;
    if (form.family16) {
        VideoUnitRequest setup = {};
        setup.controlWord = 0x102;
        // The setup list uses its own program but the same constants. With a single picture the
        // list is empty and its wait value is 0.
        setup.programOffset = vc1ProgramOffset(d, 9);
        setup.constCount = 256;
        setup.threadCount = unit2Records;
        setup.surfaceCount = 4;
        setup.chipValue = 32;
        setup.constants = &w.constantsB;
        setup.threads = &w.codeTableScratch;
        setup.program = &w.program;
        SetVideoUnitRequest(&r->a, 2, setup);
        r->a.waitValue[2] = unit2Records;
    }
    return true;
}
