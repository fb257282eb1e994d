// The software bitstream path's VLD pass: per picture the parameter block
// the engine parses the macroblock layer with, the AC tables in use copied
// by chip family, one thread record per slice; and the driver's tables
// those blocks repeat. The tables' contents belong to the engine programs:
// each is a fixed pseudo-random pattern of its stated size.
#include <array>
#include <cstring>

#include "decode/vc1_decoder.h"
#include "decode/video_request.h"

namespace
{

// Turns a group of staged pictures into one engine request: the VLD pass fills a parameter block,
// an AC table copy and 64-byte slice records per picture, and the submit step resolves references,
// unlocks and builds the blit. Two indexes run through it: the ring slot selects the staged data
// and the residual and property outputs, while the position in the group selects the bitstream and
// index buffers. Locked buffers stay on the request's list until they are unlocked, and a failed
// lock sets a flag that the submit step turns into an error. The lookup tables are built once, on
// first use, and are constant afterwards.
constexpr uint32_t kVc1AcBytes[8] = {608, 560, 448, 496, 288, 288, 544, 608};
constexpr uint32_t kVc1Ac13Bytes[8] = {1024, 1024, 896, 992, 576, 576, 1024, 1024};
// Every family 13 table starts at a multiple of this stride; the largest size above is 1024, so
// the rest of each stride stays zero.
constexpr uint32_t kVc1Ac13Stride = 1216;
constexpr uint32_t kVc1IndexBBytes = 1024;
constexpr uint32_t kVc1MbPropertyBytes = 128, kVc1ResidualBytes = 768;

// The MV range rows: kx, ky, x range, y range.
constexpr uint32_t kVc1MvRange[4][4] = {{9, 8, 256, 128}, {10, 9, 512, 256}, {12, 10, 2048, 512}, {13, 11, 4096, 1024}};
constexpr uint8_t kVc1BFractionScale[23] = {128, 85,  170, 64, 192, 51,  102, 153, 204, 43, 215, 37,
                                            74,  111, 148, 185, 222, 32, 96, 160, 224, 0,   0};

// A pure function of tag and index, so a table has the same contents on each run. The arithmetic
// is unsigned and wraps by design; the products are taken before the xor.
uint32_t Mix(uint32_t tag, uint32_t i)
{
    uint32_t x = tag * 0x9E3779B1u ^ (i + 0x7F4A7C15u) * 0x85EBCA77u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return x;
}

template <size_t N> std::array<uint32_t, N> Pattern(uint32_t tag)
{
    std::array<uint32_t, N> a{};
    for (uint32_t i = 0; i < N; i++)
        a[i] = Mix(tag, i);
    return a;
}

// Each table draws from its own tag (100 + set, 200 + set and so on), so no two tables share a
// sequence. Tables shorter than their row keep zeros at the end.
struct Vc1Tables {
    std::array<uint32_t, kVc1FixedBlockWords> fixed = Pattern<kVc1FixedBlockWords>(1);
    uint8_t ac[8][608] = {};
    uint8_t ac13[8 * kVc1Ac13Stride] = {};
    uint8_t cbp13[12 * kVc1Family13CbpBytes] = {};
    uint32_t set32[8][32] = {}, set8[8][8] = {}, dc8[2][2][8] = {}, mv8[16][8] = {};
    Vc1Tables()
    {
        for (uint32_t s = 0; s < 8; s++) {
            for (uint32_t i = 0; i < kVc1AcBytes[s]; i++)
                ac[s][i] = uint8_t(Mix(100 + s, i));
            for (uint32_t i = 0; i < kVc1Ac13Bytes[s]; i++)
                ac13[s * kVc1Ac13Stride + i] = uint8_t(Mix(200 + s, i));
            for (uint32_t i = 0; i < 32; i++)
                set32[s][i] = Mix(300 + s, i);
            for (uint32_t i = 0; i < 8; i++)
                set8[s][i] = Mix(400 + s, i);
        }
        for (uint32_t i = 0; i < sizeof cbp13; i++)
            cbp13[i] = uint8_t(Mix(500, i));
        for (uint32_t t = 0; t < 2; t++)
            for (uint32_t k = 0; k < 2; k++)
                for (uint32_t i = 0; i < 8; i++)
                    dc8[t][k][i] = Mix(600 + 2 * t + k, i);
        for (uint32_t t = 0; t < 16; t++)
            for (uint32_t i = 0; i < 8; i++)
                mv8[t][i] = Mix(700 + t, i);
    }
};

// The function-local static is built by the first caller and lives to the end of the program, so
// pointers handed out by the accessors below stay valid.
const Vc1Tables &Tables()
{
    static const Vc1Tables tables;
    return tables;
}

// The code tables as the engine's buffer holds them, for their headers.
const uint8_t *CodeTables()
{
    // The lambda runs once and fills the static array before its address is kept; later calls only
    // return the pointer.
    static const auto cpu = [] {
        static uint8_t bytes[kVc1CodeTableBytes];
        vc1FillCodeTables(bytes, false);
        return bytes;
    }();
    return cpu;
}

// Reads four bytes with memcpy, so the offset needs no alignment. There is no bounds check:
// callers clamp their table index first.
uint32_t HeaderAt(uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, CodeTables() + offset, 4);
    return v;
}

// A table header in the engine's byte order: byte 1, byte 0, byte 3, byte 2.
void PutHeaderBytes(uint8_t *a, uint32_t word, uint32_t header)
{
    const uint32_t b[4] = {(header >> 8) & 0xFF, header & 0xFF, header >> 24, (header >> 16) & 0xFF};
    for (uint32_t i = 0; i < 4; i++)
        vc1PutWord(a, word + i, b[i]);
}

// Splits each 16-bit half into its low two bits and the remainder, each half followed by two zero
// words. For example 0x00120007 gives 3, 4, 0, 0, 2, 16, 0, 0.
void PutAcHeader(uint8_t *a, uint32_t word, uint32_t header)
{
    const uint32_t lo = header & 0xFFFF, hi = header >> 16;
    const uint32_t v[8] = {lo & 3, lo & ~3u, 0, 0, hi & 3, hi & ~3u, 0, 0};
    for (uint32_t i = 0; i < 8; i++)
        vc1PutWord(a, word + i, v[i]);
}

// The top is inclusive: Clamp(30, 23) is 23, a valid last index for a 24-entry table.
uint32_t Clamp(uint32_t v, uint32_t top)
{
    return v < top ? v : top;
}

// What a picture's AC copies left in B[p].
struct AcCopies {
    // Byte offsets into the index's B buffer, and the bytes filled so far. An offset counts only
    // if its table was copied; intraCopied false means the intra table is read from the shared
    // code tables instead.
    uint32_t intraOffset, interOffset, used;
    bool intraCopied, cbpCopied;
};

// Packs the tables one after another from the start of B and reports where each landed. Sets 4 and
// 5 outside family 13 take 288 bytes each: offsets 0 and 288, 576 bytes used.
AcCopies CopyAcTables(uint8_t *b, uint32_t t, uint32_t intra, uint32_t inter, uint32_t cbpTab, bool family13)
{
    AcCopies c = {};
    const bool intraPicture = t == 0 || t == 3;
    auto copy = [&](const uint8_t *from, uint32_t bytes) {
        const uint32_t at = c.used;
        // Cuts the copy at the end of B. 'used' never passes 1024, so the subtraction cannot wrap.
        if (at + bytes > kVc1IndexBBytes)
            bytes = kVc1IndexBBytes - at;
        std::memcpy(b + at, from, bytes);
        c.used = at + bytes;
        return at;
    };
    uint32_t n = 0;
    if (!family13) {
        const uint8_t *intraTable = vc1AcTable(intra, false, &n);
        const uint32_t intraBytes = n;
        const uint8_t *interTable = vc1AcTable(inter, false, &n);
        const uint32_t interBytes = n;
        if (intraPicture) {
            c.intraOffset = copy(intraTable, intraBytes);
            c.interOffset = copy(interTable, interBytes);
        } else {
            c.interOffset = copy(interTable, interBytes);
            c.intraOffset = copy(intraTable, intraBytes);
        }
        c.intraCopied = true;
    } else if (intraPicture) {
        // Two copies of 512 bytes fill the 1024 bytes of B exactly.
        c.intraOffset = copy(vc1AcTable(intra, true, &n), 512);
        c.interOffset = copy(vc1AcTable(inter, true, &n), 512);
        c.intraCopied = true;
    } else {
        // The CBP table must go first: FillPictureParams writes offset 0 for it when cbpCopied is
        // set. The inter table then follows it.
        if (inter == 5) {
            copy(vc1Family13CbpTable(cbpTab), kVc1Family13CbpBytes);
            c.cbpCopied = true;
        }
        const uint8_t *table = vc1AcTable(inter, true, &n);
        c.interOffset = copy(table, n);
    }
    return c;
}

uint32_t Family(const Vc1Decoder *d)
{
    return cilDeviceChipCode(d->head.cilDevice);
}

// The picture size of the bitstream path: macroblocks unless advanced.
void PictureSize(const DXVA_PictureParameters &p, uint32_t *w, uint32_t *h)
{
    const uint32_t scale = (p.bBidirectionalAveragingMode & 8) ? 1 : 16;
    *w = (uint32_t(p.wPicWidthInMBminus1) + 1) * scale;
    *h = (uint32_t(p.wPicHeightInMBminus1) + 1) * scale;
}

// Writes the block word by word from the parsed header words. The block is cleared first, so words
// not put here, such as 72, read as zero.
void FillPictureParams(uint8_t *a, const Vc1HeaderResult &res, const DXVA_PictureParameters &p,
                       const AcCopies &ac, uint32_t intra, uint32_t inter)
{
    const uint32_t *r = res.words;
    auto put = [&](uint32_t w, uint32_t v) { vc1PutWord(a, w, v); };
    std::memset(a, 0, 4 * kVc1VldParamWords);
    uint32_t W, H;
    PictureSize(p, &W, &H);
    const uint32_t fcm = r[1];
    // Word 8 selects which of words 2 and 3 holds the picture type; anything above 1 counts as 1.
    const uint32_t t = r[2 + Clamp(r[8], 1)];
    const uint32_t mvMode = r[13];
    const uint32_t half = mvMode == 0 || mvMode == 1 ? 1 : 0;
    // With fcm 2 the height is counted in units of 32 lines: 480 lines give 15 rows, against 30
    // otherwise.
    const uint32_t mbh = fcm == 2 ? (H + 15) >> 5 : (H + 15) >> 4;
    const uint32_t mbw = (W + 15) >> 4;
    const uint32_t *row = kVc1MvRange[r[10] & 3];
    put(0, r[0]);
    put(1, fcm);
    put(2, t == 3 ? 0 : t);
    put(3, r[9]);
    put(4, mbh);
    put(5, mbw);
    // Index 0 scales to 128 and gives 0; index 1 scales to 85 and gives 1.
    put(6, vc1BFractionScale(r[6]) < 128 ? 1 : 0);
    put(7, mvMode);
    put(8, fcm == 0 ? row[0] - half : row[0]);
    put(9, fcm == 0 ? row[1] - half : row[1]);
    // With row 0, fcm 0 and mvMode 0, words 8 and 9 are 8 and 7, word 10 packs 256 and 128, and
    // word 11 packs 511 and 255. With fcm nonzero the bit counts stay at 9 and 8 and the ranges
    // double instead.
    uint32_t X = row[2], Y = row[3];
    if (fcm != 0 && half) {
        X *= 2;
        Y *= 2;
    }
    if (fcm == 2 && r[28] == 1)
        Y /= 2;
    put(10, X | (Y << 16));
    put(11, (2 * X - 1) | ((2 * Y - 1) << 16));
    put(12, r[11]);
    put(13, r[12]);
    put(14, r[11] ? 255 : 128);
    put(15, r[12] ? 255 : 128);
    put(16, row[2]);
    put(17, row[3] / 2);
    put(18, row[2]);
    put(19, row[3] / 2);
    // The clamps keep every offset below inside its own section of the code tables: the largest
    // mbMode offset is 23 * 52 = 1196, below the next section at 1280.
    const uint32_t mbMode = Clamp(r[20], 23), mvTab = Clamp(r[21], 15), cbpTab = Clamp(r[22], 11),
                   mv4Tab = Clamp(r[24], 3), dcTab = Clamp(r[39], 1);
    put(20, mbMode * 52);
    put(21, mvTab * 428 + 1280);
    put(22, ac.cbpCopied ? 0 : cbpTab * 200 + 8192);
    put(23, r[23]);
    put(24, mv4Tab * 48 + 10752);
    put(25, r[25]);
    put(26, r[26] == 2 ? 1 : 0);
    put(27, r[27]);
    put(28, r[28]);
    put(29, r[29]);
    put(30, r[30] && (r[31] == 10 || r[31] == 11) ? 1 : 0);
    for (uint32_t k = 0; k < 5; k++)
        put(31 + k, r[31 + k]);
    // Word 36 is an offset into B when the intra table was copied, otherwise into the code tables;
    // word 10 of the slice record tells the engine program which copies were made.
    put(36, ac.intraCopied ? ac.intraOffset : intra * 608 + 11008);
    put(37, ac.interOffset);
    put(38, dcTab * 380 + 15872);
    put(39, dcTab * 380 + 16632);
    put(40, r[25] < 5 ? 1 : 0);
    put(41, r[25] > 12 ? 1 : 0);
    put(42, r[40]);
    put(43, t == 0 || t == 1 ? r[41] : 0);
    for (uint32_t k = 0; k < 18; k++)
        put(44 + k, r[43 + k]);
    put(62, mvMode == 3 ? r[61] : 0);
    put(63, r[62]);
    put(64, r[40] == 2 ? r[63] : 0);
    put(65, r[64]);
    put(66, fcm == 1 ? r[65] : 0);
    put(67, r[34] * 0x10001);
    // Repeats a 16-bit value in both halves: 5 becomes 0x00050005.
    put(68, 0x4400);
    put(69, mbw - 1);
    put(70, mbh - 1);
    put(71, half);
    put(73, (mbw * 64 - 4) | ((mbh * 64 - 4) << 16));
    // Subtracting 0x40000 takes 4 from the high half, so both halves have the form 32 * n - 4. A
    // 45 by 30 macroblock picture gives 1436 low and 956 high.
    put(74, ((mbh << 21) - 0x40000) | (mbw * 32 - 4));
    put(75, r[31] != 0 || r[25] < 8 ? 1 : 0);
    put(76, intra * 608 + 11008);
    put(77, inter * 608 + 11008);
    const uint32_t *intra32 = vc1SetWords32(intra), *inter32 = vc1SetWords32(inter);
    for (uint32_t k = 0; k < 32; k++) {
        put(80 + k, intra32[k]);
        put(112 + k, inter32[k]);
    }
    // The headers are taken from the shared code tables even when the table itself was copied into
    // B.
    PutHeaderBytes(a, 144, HeaderAt(mbMode * 52));
    PutHeaderBytes(a, 148, HeaderAt(mvTab * 428 + 1280));
    PutHeaderBytes(a, 152, HeaderAt(cbpTab * 200 + 8192));
    PutHeaderBytes(a, 156, HeaderAt(mv4Tab * 48 + 10752));
    PutAcHeader(a, 160, HeaderAt(intra * 608 + 11008));
    PutAcHeader(a, 168, HeaderAt(inter * 608 + 11008));
    PutHeaderBytes(a, 176, HeaderAt(dcTab * 380 + 15872));
    PutHeaderBytes(a, 180, HeaderAt(dcTab * 380 + 16632));
    PutHeaderBytes(a, 184, HeaderAt(0x4400));
    const uint32_t *intra8 = vc1SetWords8(intra), *inter8 = vc1SetWords8(inter);
    const uint32_t *dc0 = vc1DcWords8(dcTab, 0), *dc1 = vc1DcWords8(dcTab, 1), *mv = vc1MvWords8(mvTab);
    for (uint32_t k = 0; k < 8; k++) {
        put(192 + k, intra8[k]);
        put(200 + k, inter8[k]);
        put(208 + k, dc0[k]);
        put(216 + k, dc1[k]);
        put(224 + k, mv[k]);
    }
}

} // namespace

const uint32_t *vc1FixedBlock()
{
    return Tables().fixed.data();
}

// The set wraps at 8 rather than being clamped, and the size returned belongs to the wrapped set.
const uint8_t *vc1AcTable(uint32_t set, bool family13, uint32_t *bytes)
{
    set &= 7;
    *bytes = family13 ? kVc1Ac13Bytes[set] : kVc1AcBytes[set];
    return family13 ? Tables().ac13 + set * kVc1Ac13Stride : Tables().ac[set];
}

const uint8_t *vc1Family13CbpTable(uint32_t index)
{
    return Tables().cbp13 + Clamp(index, 11) * kVc1Family13CbpBytes;
}

const uint32_t *vc1SetWords32(uint32_t set)
{
    return Tables().set32[set & 7];
}

const uint32_t *vc1SetWords8(uint32_t set)
{
    return Tables().set8[set & 7];
}

const uint32_t *vc1DcWords8(uint32_t transDcTab, uint32_t which)
{
    return Tables().dc8[transDcTab & 1][which & 1];
}

const uint32_t *vc1MvWords8(uint32_t mvTab)
{
    return Tables().mv8[mvTab & 15];
}

// Indexes past the table give 0, so any parsed value may be passed.
uint32_t vc1BFractionScale(uint32_t index)
{
    return index < 23 ? kVc1BFractionScale[index] : 0;
}

// Picks an even set for intra and an odd one for inter; a word 36 above 8 selects the second three
// entries. With word 36 at 12, word 37 at 0 and type 1, the index is 3, giving intra set 2 and
// inter set 3.
void vc1CodingSets(const Vc1HeaderResult &res, uint32_t *intra, uint32_t *inter)
{
    const uint32_t *r = res.words;
    const uint32_t h = r[36] > 8 ? 3 : 0;
    const uint32_t t = r[2 + Clamp(r[8], 1)];
    const uint32_t s = Clamp(t == 1 || t == 2 ? r[37] : r[38], 2);
    static const uint8_t kIntra[6] = {6, 0, 4, 2, 0, 4}, kInter[6] = {7, 1, 5, 3, 1, 5};
    *intra = kIntra[s + h];
    *inter = kInter[Clamp(r[37], 2) + h];
}

// Locks a buffer and puts it on the request's list. With no handle, no address or a full list it
// marks the request failed and returns null; a lock that cannot be listed is released at once,
// since nothing else would release it.
uint8_t *vc1LockFor(Vc1Decoder *d, Vc1Request *r, VideoBuffer *b)
{
    void *cpu = nullptr;
    if (b->handle)
        LockVideoBuffer(b, &cpu, &d->head.job, 1);
    if (!cpu || r->lockedCount == sizeof r->locked / sizeof r->locked[0]) {
        if (cpu)
            UnlockVideoBuffer(&d->head.job, b);
        r->failed = true;
        return nullptr;
    }
    r->locked[r->lockedCount++] = b;
    return static_cast<uint8_t *>(cpu);
}

// Ends the request whether or not it failed: every listed buffer is unlocked here, so callers may
// return early after a failed append.
HRESULT vc1SubmitRequest(Vc1Decoder *d, Vc1Request *r)
{
    VideoJob *job = &d->head.job;
    // The references carry CPU pointers into the locked thread table, so they are resolved before
    // the unlock.
    if (!r->failed)
        ResolveVideoJobReferences(job);
    for (uint32_t i = 0; i < r->lockedCount; i++)
        UnlockVideoBuffer(job, r->locked[i]);
    r->lockedCount = 0;
    // A request with no unit, as when every picture was skipped, is not an error: its references
    // are dropped and S_OK is returned.
    if (r->failed || !r->a.unitMask) {
        job->referenceCount = 0;
        return r->failed ? E_FAIL : S_OK;
    }
    r->a.job = job;
    const HRESULT hr = BuildVideoBlit(d->head.cilDevice, &r->a);
    if (FAILED(hr))
        job->referenceCount = 0;
    return FAILED(hr) ? E_FAIL : S_OK;
}

// Each slice record takes 64 bytes. The thread table must already be allocated for the answer to
// be useful.
uint32_t vc1SliceRecordRoom(const Vc1Decoder *d)
{
    return uint32_t(d->work.threadTable.size / 64);
}

// False does not by itself mean an error: a group with missing staged data or only type 4 pictures
// adds no unit and leaves 'failed' clear. Callers test r->failed for real failures.
bool vc1AppendSwVldPass(Vc1Decoder *d, Vc1Request *r, const uint32_t *slots, uint32_t count)
{
    bool anyCoded = false;
    for (uint32_t k = 0; k < count; k++)
        if (!d->stagedParams[slots[k]] || !d->stagedHeader[slots[k]] || !d->stagedBitstream[slots[k]])
            return false;
    for (uint32_t k = 0; k < count; k++) {
        const Vc1HeaderResult *h = d->stagedHeader[slots[k]];
        if (h && h->words[2 + Clamp(h->words[8], 1)] != 4)
            anyCoded = true;
    }
    if (!anyCoded)
        return false;
    Vc1WorkBuffers &w = d->work;
    uint8_t *threads = vc1LockFor(d, r, &w.threadTable);
    uint8_t *a = vc1LockFor(d, r, &w.constantsA);
    if (!threads || !a)
        return false;
    // The clear and the fixed block come before the two addresses, so neither can overwrite them.
    std::memset(a, 0, 4096);
    std::memcpy(a, vc1FixedBlock(), 4 * kVc1FixedBlockWords);
    vc1PutAddress(d, &w.constantsA, a, 204, &w.codeTables, 0);
    vc1PutAddress(d, &w.constantsA, a, 316, &w.vldContext, 0);

    const bool family13 = Family(d) == kCilChip13;
    const uint32_t room = vc1SliceRecordRoom(d);
    uint32_t written = 0;
    for (uint32_t p = 0; p < count && !r->failed; p++) {
        const uint32_t s = slots[p];
        const DXVA_PictureParameters &pp = *d->stagedParams[s];
        const Vc1HeaderResult &res = *d->stagedHeader[s];
        // The picture's bitstream into the index's buffer.
        uint8_t *bits = vc1LockFor(d, r, &w.bitstream[p]);
        if (!bits)
            break;
        std::memcpy(bits, d->stagedBitstream[s], d->stagedBitstreamBytes[s]);
        // The bitstream was the last buffer locked, so dropping the count by one removes exactly
        // its entry. A lock added in between would break this.
        UnlockVideoBuffer(&d->head.job, &w.bitstream[p]);
        r->lockedCount--;

        uint8_t *pa = vc1LockFor(d, r, &w.indexA[p]);
        uint8_t *pb = vc1LockFor(d, r, &w.indexB[p]);
        if (!pa || !pb)
            break;
        uint32_t intra, inter;
        vc1CodingSets(res, &intra, &inter);
        const uint32_t t = res.words[2 + Clamp(res.words[8], 1)];
        const AcCopies ac = CopyAcTables(pb, t, intra, inter, Clamp(res.words[22], 11), family13);
        FillPictureParams(pa, res, pp, ac, intra, inter);

        uint32_t W, H;
        PictureSize(pp, &W, &H);
        const uint32_t mbw = (W + 15) >> 4;
        const uint32_t mbh = res.words[1] == 2 ? (H + 15) >> 5 : (H + 15) >> 4;
        if (t == 4) {
            // A skipped picture's slices carry nothing to parse.
            d->stagedSliceCount[s] = 0;
        }
        for (uint32_t i = 0; i < d->stagedSliceCount[s] && written < room; i++) {
            const DXVA_SliceInfo &e = d->stagedSlices[s][i];
            uint8_t *rec = threads + 64 * written;
            std::memset(rec, 0, 64);
            auto put = [&](uint32_t word, uint32_t v) { vc1PutWord(rec, word, v); };
            // Writes the address and registers a reference for the same word, located by its byte
            // offset in the thread table: word 5 of record 3 is at 64 * 3 + 20 = 212.
            auto ref = [&](uint32_t word, VideoBuffer *to, uint32_t offset) {
                vc1PutWord(rec, word, to->gpuAddress + offset);
                AddVideoJobReference(&d->head.job, to, offset, kVideoReferenceKind, &w.threadTable,
                                     64 * written + 4 * word, rec + 4 * word);
            };
            ref(0, &w.bitstream[p], e.dwSliceDataLocation);
            put(1, e.bStartCodeBitOffset);
            put(2, i);
            // A macroblock count of zero stands for the whole picture.
            put(3, e.wNumberMBsInSlice ? e.wNumberMBsInSlice : mbw * mbh);
            // Rounds bits up to bytes, 17 bits to 3; the 64-bit sum keeps counts near 2^32 from
            // wrapping.
            put(4, uint32_t((uint64_t(e.dwSliceBitsInBuffer) + 7) >> 3));
            // Outputs go to the ring slot's buffers, not the group index's, because the
            // reconstruction pass reads them a group later. The offset is the slice's first row:
            // row 2 at 45 macroblocks wide starts at 90 * 768 = 69120.
            ref(5, &w.residualData[s], uint32_t(e.wVerticalPosition) * mbw * kVc1ResidualBytes);
            ref(6, &w.mbProperty[s], uint32_t(e.wVerticalPosition) * mbw * kVc1MbPropertyBytes);
            put(7, e.wVerticalPosition);
            ref(8, &w.indexA[p], 0);
            ref(9, &w.indexB[p], 0);
            // Gives 3 with the intra table copied, 65 with the CBP table copied and 1 with
            // neither; CopyAcTables never sets both.
            put(10, (((ac.cbpCopied ? 1u : 0u) * 32) | (ac.intraCopied ? 1u : 0u)) * 2 + 1);
            put(11, ac.used);
            put(15, p);
            written++;
        }
        // These are the last two entries on the list, so they are removed together once the
        // picture's records are written.
        UnlockVideoBuffer(&d->head.job, &w.indexB[p]);
        UnlockVideoBuffer(&d->head.job, &w.indexA[p]);
        r->lockedCount -= 2;
    }
    if (r->failed)
        return false;
    VideoUnitRequest unit = {};
    const bool family14 = Family(d) == kCilChip14;
    unit.controlWord = family14 ? 0x103 : 0x101;
    unit.programOffset = vc1ProgramOffset(d, 6);
    unit.constCount = 256;
    unit.threadCount = written;
    unit.chipValue = family14 ? 96 : 64;
    unit.constants = &w.constantsA;
    unit.threads = &w.threadTable;
    unit.program = &w.program;
    SetVideoUnitRequest(&r->a, 0, unit);
    // The wait value equals the thread count, one per slice record written, and must change with
    // it.
    r->a.waitValue[0] = written;
    return true;
}
