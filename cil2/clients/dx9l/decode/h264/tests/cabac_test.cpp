// The two-stage CABAC decode of paths 4 and 6: the CPU-side preparation on
// its own (slice data, reference records, weights), the stage-1 record
// format, and the jobs through the runtime's decode entries on a started
// board: which units each picture count starts, the stage records and
// blocks as the engine's memory holds them after the job (compared with
// the formats computed here), and pictures the builder must refuse.
//
// The engine's models of the stage programs do not decode CABAC: the
// jobs' records are checked against the formats, not the pixels.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/decode_device.h"
#include "decode/guids.h"
#include "decode/h264/cabac_formats.h"
#include "decode/h264/h264_decoder.h"
#include "decode/h264/picture_tables.h"
#include "decode/mpeg2.h"
#include "decode/tests/codec_fixture.h"
#include "header_writer.h"
#include "hw/hw_device.h"
#include "sim/win32_sim.h"

namespace
{

using namespace decodeguid;
using Bytes = std::vector<uint8_t>;

// A decoder record without a device: what the preparation reads.
struct PrepRig {
    // The record is plain zero-filled bytes viewed as an H264Decoder: no constructor or destructor
    // of that type runs. The tests therefore rest only on fields that make sense as zero, or that
    // they set themselves, as the short-entry test does with m_ParserListState.
    std::unique_ptr<uint8_t[]> block{new uint8_t[sizeof(H264Decoder)]()};
    H264Decoder *d = reinterpret_cast<H264Decoder *>(block.get());
    // The output block has exactly kH264StageRbspBytes bytes, so a copy that ran over its end
    // would leave the vector. Its 0xEE filling keeps bytes nobody wrote apart from payload zeros.
    Bytes rbsp = Bytes(kH264StageRbspBytes, 0xEE);
    // Sixteen entries are all there is. Long() writes slots[i] without a bounds check, so a test
    // may pass at most sixteen ranges.
    std::vector<DXVA_Slice_H264_Long> slots = std::vector<DXVA_Slice_H264_Long>(16);
    DXVA_PicParams_H264 pp = {};
    uint32_t prepared = 0;
    // 120 columns by 68 rows are the 8160 macroblocks that Long() passes as the picture's count;
    // the two have to change together. The chroma format is 4:2:0.
    PrepRig()
    {
        pp.wFrameWidthInMbsMinus1 = 119;
        pp.wFrameHeightInMbsMinus1 = 67;
        pp.wBitFields = 1 << DXVA_H264_chroma_format_idc_shift;
    }
    // Long entries over 'data'; the answer and the bytes written.
    uint32_t Long(const Bytes &data, const std::vector<std::pair<uint32_t, uint32_t>> &ranges, uint32_t *written)
    {
        for (uint32_t i = 0; i < ranges.size(); ++i) {
            slots[i] = {};
            slots[i].BSNALunitDataLocation = ranges[i].first;
            slots[i].SliceBytesInBuffer = ranges[i].second;
        }
        // The null control pointer goes with the false argument: the long entries are already in
        // the slots. The number of slices finished lands in the member 'prepared', so a test can
        // read it after a failure too.
        return PrepareH264SliceData(d, &pp, slots.data(), nullptr, data.data(), rbsp.data(), uint32_t(data.size()),
                                    uint32_t(ranges.size()), false, 8160, written, &prepared);
    }
};

// Each case runs its slice with a second one behind it, so an error in the length of the first
// also shows in the location of the second. The start code and the NAL header byte after it both
// leave the data; the entry then counts payload bytes only.
TEST(H264CabacPrep, SliceDataLosesStartCodesAndEscapes)
{
    // Traced for the two escapes: 00 00 01 65 goes, the first 00 00 03 gives 00 00, the second
    // gives 00 00, and the 01 stays, so eleven bytes become five. In the case without an escape
    // the 03 stays because only one zero stands before it.
    const struct {
        const char *what;
        Bytes slice, payload;
    } cases[] = {
        {"a three-byte start code", {0, 0, 1, 0x65, 0x11, 0x22}, {0x11, 0x22}},
        {"a four-byte start code", {0, 0, 0, 1, 0x65, 0x11, 0x22}, {0x11, 0x22}},
        {"two escapes", {0, 0, 1, 0x65, 0, 0, 3, 0, 0, 3, 1}, {0, 0, 0, 0, 1}},
        {"an escape at the end", {0, 0, 1, 0x65, 7, 0, 0, 3}, {7, 0, 0}},
        {"zeros without an escape", {0, 0, 1, 0x65, 0, 0, 2, 0, 3}, {0, 0, 2, 0, 3}},
        {"a slice of four bytes", {0, 0, 1, 0x65}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PrepRig rig;
        Bytes data = c.slice;
        // These five bytes shrink to the single payload byte 0x77. It must follow the first
        // payload without a gap, so the total is always the first payload's size plus one; behind
        // the four-byte slice, whose payload is empty, it lands at offset 0.
        data.insert(data.end(), {0, 0, 1, 0x41, 0x77}); // a second slice behind it
        uint32_t written = 0;
        ASSERT_EQ(rig.Long(data, {{0, uint32_t(c.slice.size())}, {uint32_t(c.slice.size()), 5}}, &written), 0u);
        EXPECT_EQ(rig.slots[0].BSNALunitDataLocation, 0u);
        EXPECT_EQ(rig.slots[0].SliceBytesInBuffer, c.payload.size());
        EXPECT_EQ(Bytes(rig.rbsp.begin(), rig.rbsp.begin() + c.payload.size()), c.payload);
        EXPECT_EQ(rig.slots[1].BSNALunitDataLocation, c.payload.size()) << "the next slice follows directly";
        EXPECT_EQ(rig.slots[1].SliceBytesInBuffer, 1u);
        EXPECT_EQ(rig.rbsp[c.payload.size()], 0x77);
        EXPECT_EQ(written, c.payload.size() + 1);
    }
}

// Long slices dense in zeros, escapes and near-escapes against the rule
// applied byte by byte.
TEST(H264CabacPrep, LongSlicesMatchTheRuleByteByByte)
{
    // A fixed seed and unsigned arithmetic, which wraps at 32 bits, give the same slices on every
    // run, so the round number in a failure's trace is enough to reproduce it. The upper 16 bits
    // are the ones returned.
    uint32_t x = 99;
    const auto next = [&] { return (x = x * 1103515245 + 12345) >> 16; };
    for (uint32_t round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        Bytes slice = {0, 0, 1, 0x65};
        const uint32_t bytes = next() % 400;
        for (uint32_t i = 0; i < bytes; ++i) {
            const uint32_t r = next() % 8;
            // Four of the eight values of r give a zero and one gives a 3; the other three give
            // any byte. That makes 00 00 03 frequent, and also its near misses, such as a single
            // zero before a 3 or a run of three and more zeros.
            slice.push_back(r < 4 ? 0 : r == 4 ? 3 : uint8_t(next()));
        }
        Bytes want;
        // The walk starts at 4, behind the start code and the header byte. After an escape it goes
        // on three bytes later, so zeros before the escape never count towards the next one. An
        // escape that fills the last three bytes still matches, since j + 2 is then the last
        // index. In 00 00 00 03 the first zero is copied alone and the other three bytes match.
        for (size_t j = 4; j < slice.size();) {
            if (j + 2 < slice.size() && slice[j] == 0 && slice[j + 1] == 0 && slice[j + 2] == 3) {
                want.insert(want.end(), {0, 0});
                j += 3;
            } else {
                want.push_back(slice[j++]);
            }
        }
        // Comparing exactly 'written' bytes with the expected vector checks the length as well as
        // the contents. A rig of its own keeps each round's block free of the previous round's
        // bytes.
        PrepRig rig;
        uint32_t written = 0;
        ASSERT_EQ(rig.Long(slice, {{0, uint32_t(slice.size())}}, &written), 0u);
        EXPECT_EQ(Bytes(rig.rbsp.begin(), rig.rbsp.begin() + written), want);
    }
    // Clean runs of every length around the wide steps' sizes.
    for (uint32_t bytes : {17u, 18u, 63u, 64u, 65u, 66u, 67u, 130u}) {
        // The run's bytes all have bit 7 set, so none is 0 or 3 and the first escape comes right
        // behind the run. The expected output is the run without the six tail bytes, then the four
        // zeros that the two escapes leave.
        Bytes slice = {0, 0, 1, 0x65};
        for (uint32_t i = 0; i < bytes; ++i)
            slice.push_back(uint8_t(i | 0x80));
        slice.insert(slice.end(), {0, 0, 3, 0, 0, 3});
        Bytes want(slice.begin() + 4, slice.end() - 6);
        want.insert(want.end(), {0, 0, 0, 0});
        PrepRig rig;
        uint32_t written = 0;
        ASSERT_EQ(rig.Long(slice, {{0, uint32_t(slice.size())}}, &written), 0u);
        EXPECT_EQ(Bytes(rig.rbsp.begin(), rig.rbsp.begin() + written), want) << bytes;
    }
}

TEST(H264CabacPrep, LocationsWithoutTheFirstStartCodeAreLaidOutAgain)
{
    // The application counted from behind the first start code: sizes
    // three short, the second slice's location three too small.
    PrepRig rig;
    // Counted from the first byte, the slices are {0, 6} and {6, 7}. The entries below say {3, 3}
    // and {3, 4}: each size lacks its start code and the second location is 6 - 3. The payloads
    // behind the header bytes are two and three bytes long, so the second must land at 2 and five
    // bytes be written.
    const Bytes data = {0, 0, 1, 0x65, 0xA1, 0xA2, 0, 0, 1, 0x41, 0xB1, 0xB2, 0xB3};
    uint32_t written = 0;
    ASSERT_EQ(rig.Long(data, {{3, 3}, {3, 4}}, &written), 0u);
    EXPECT_EQ(Bytes(rig.rbsp.begin(), rig.rbsp.begin() + written), (Bytes{0xA1, 0xA2, 0xB1, 0xB2, 0xB3}));
    EXPECT_EQ(rig.slots[1].BSNALunitDataLocation, 2u);
    EXPECT_EQ(rig.slots[1].SliceBytesInBuffer, 3u);
}

TEST(H264CabacPrep, BadSlicesStopThePreparationInsideTheData)
{
    // A good slice first: the preparation keeps it and stops at the second.
    const Bytes good = {0, 0, 1, 0x65, 0x42};
    // Result 1 stands for a slice whose bytes do not begin with a start code and a header byte,
    // result 2 for a range that leaves the data. The last case starts far past the data, and its
    // start plus its size also overflows 32 bits: 0xFFFFFFF0 + 0x20 wraps to 0x10.
    const struct {
        const char *what;
        Bytes data;
        std::pair<uint32_t, uint32_t> range; // of the second slice, from its first byte
        uint32_t result;
    } cases[] = {
        {"no start code", {0, 1, 1, 0x65, 9}, {0, 5}, 1},
        {"a start code with a stray byte", {0, 0, 2, 1, 0x65}, {0, 5}, 1},
        {"zeros to the slice end", {0, 0, 0, 0, 0, 0}, {0, 6}, 1},
        {"zeros with no room for the header", {0, 0, 0, 1}, {0, 4}, 1},
        {"a slice shorter than its start code", {0, 0, 1}, {0, 3}, 1},
        {"a slice past the data", {0, 0, 1, 0x65, 9}, {0, 6}, 2},
        {"a location past the data", {0, 0, 1, 0x65, 9}, {0xFFFFFFF0, 0x20}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PrepRig rig;
        Bytes all = good;
        all.insert(all.end(), c.data.begin(), c.data.end());
        // Exactly the data: a read past it is one past the allocation.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[all.size()]);
        std::memcpy(exact.get(), all.data(), all.size());
        rig.slots[0] = {};
        rig.slots[0].SliceBytesInBuffer = uint32_t(good.size());
        rig.slots[1] = {};
        // Small locations count from the second slice, so the good slice's five bytes are added.
        // The huge one is used as it stands, since it has to stay 0xFFFFFFF0.
        rig.slots[1].BSNALunitDataLocation = c.range.first + (c.range.first < 0x1000 ? uint32_t(good.size()) : 0);
        rig.slots[1].SliceBytesInBuffer = c.range.second;
        // The call rewrites entries in place, so the failing entry is copied first and compared
        // byte for byte afterwards. The good slice's entry is rewritten all the same, and its one
        // payload byte is what leaves 'written' and 'prepared' at 1.
        const DXVA_Slice_H264_Long before = rig.slots[1];
        uint32_t written = 0;
        EXPECT_EQ(PrepareH264SliceData(rig.d, &rig.pp, rig.slots.data(), nullptr, exact.get(), rig.rbsp.data(),
                                       uint32_t(all.size()), 2, false, 8160, &written, &rig.prepared),
                  c.result);
        EXPECT_EQ(rig.prepared, 1u);
        EXPECT_EQ(written, 1u);
        EXPECT_EQ(std::memcmp(&rig.slots[1], &before, sizeof before), 0) << "the failing slice keeps its entry";
    }

    // Slice data past the block: the copy stops at its end.
    PrepRig rig;
    // The filling has neither zeros nor threes, so nothing is dropped except the first four bytes:
    // the payload is 39996 bytes longer than the block. As this is the first slice, no slice
    // counts as prepared when the call gives up.
    Bytes big(kH264StageRbspBytes + 40000, 0x5A);
    big[0] = 0, big[1] = 0, big[2] = 1, big[3] = 0x65;
    uint32_t written = 0;
    EXPECT_EQ(rig.Long(big, {{0, uint32_t(big.size())}}, &written), 2u);
    EXPECT_LE(written, kH264StageRbspBytes);
    EXPECT_EQ(rig.prepared, 0u);
}

TEST(H264CabacPrep, ShortEntriesAreWidenedParsedAndCounted)
{
    // Short entries hold only location, size and chopping, so the remaining fields of the long
    // entries have to come from the slice headers themselves. The slots are pure output in this
    // test.
    PrepRig rig;
    // A 120-macroblock MBAFF frame, slices from macroblock pairs 0, 20 and 40.
    rig.pp.wFrameWidthInMbsMinus1 = 9;
    // Ten columns by twelve rows give the 120 macroblocks passed to the call below. With MBAFF the
    // first_mb_in_slice of a header counts pairs, so 20 stands for macroblock 40.
    rig.pp.wFrameHeightInMbsMinus1 = 11;
    rig.pp.wBitFields = DXVA_H264_MbaffFrameFlag | 1 << DXVA_H264_chroma_format_idc_shift;
    Bytes data;
    std::vector<DXVA_Slice_H264_Short> control;
    for (uint32_t i = 0; i < 3; ++i) {
        // The entry is pushed before the bytes are appended, because its location is the stream's
        // size at that moment. Its size counts the four bytes of start code and NAL header on top
        // of the slice header. The chopping values 1, 2 and 3 differ so that a mix-up of entries
        // would show.
        const Bytes header = IntraSliceHeader(rig.pp, 0x65, 20 * i);
        control.push_back({UINT(data.size()), UINT(header.size() + 4), USHORT(i + 1)});
        data.insert(data.end(), {0, 0, 1, 0x65});
        data.insert(data.end(), header.begin(), header.end());
    }
    // Set to a non-zero value beforehand, so that the check at the end proves the preparation
    // clears it.
    rig.d->m_ParserListState[1] = 1;
    uint32_t written = 0;
    ASSERT_EQ(PrepareH264SliceData(rig.d, &rig.pp, rig.slots.data(), reinterpret_cast<const uint8_t *>(control.data()),
                                   data.data(), rig.rbsp.data(), uint32_t(data.size()), 3, true, 120, &written,
                                   &rig.prepared),
              0u);
    EXPECT_EQ(rig.prepared, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.slots[i].slice_id, i);
        EXPECT_EQ(rig.slots[i].wBadSliceChopping, i + 1);
        EXPECT_EQ(rig.slots[i].first_mb_in_slice, 20 * i);
        EXPECT_EQ(rig.slots[i].NumMbsForSlice, 40) << i;
        EXPECT_EQ(rig.slots[i].slice_type, 2);
    }
    EXPECT_EQ(rig.d->m_ParserListState[1], 0u);
}

// Every case starts from the same good pair of slices and changes as little as it can, so a
// refusal can be put down to that one value. Several cases come in twos, the last accepted value
// beside the first refused one.
TEST(H264CabacPrep, PreparedValuesOutsideTheirRangesAreRefused)
{
    DXVA_PicParams_H264 pp = {};
    pp.wFrameWidthInMbsMinus1 = 119;
    pp.wFrameHeightInMbsMinus1 = 67;
    pp.num_ref_frames = 2;
    // 0xFF marks an unused entry. Only surfaces 3 and 5 are listed, and the two slices refer to
    // just these.
    for (auto &e : pp.RefFrameList)
        e.bPicEntry = 0xFF;
    pp.RefFrameList[0].bPicEntry = 3;
    pp.RefFrameList[1].bPicEntry = 5;
    const auto slice = [](uint16_t first, uint8_t type) {
        DXVA_Slice_H264_Long e = {};
        e.first_mb_in_slice = first;
        e.slice_type = type;
        e.SliceBytesInBuffer = 100;
        e.BitOffsetToSliceData = 30;
        e.RefPicList[0][0].bPicEntry = 3;
        e.RefPicList[1][0].bPicEntry = 5;
        return e;
    };
    // The quantiser is 26 + pic_init_qp_minus26 + slice_qp_delta and has to stay in 0 to 51: 26 -
    // 26 - 1 is -1, and 26 + 0 + 26 is 52. The list fields hold the count minus one, so 32 means
    // 33 references and 16 means 17.
    const struct {
        const char *what;
        void (*change)(std::vector<DXVA_Slice_H264_Long> &, DXVA_PicParams_H264 &);
        bool ok;
    } cases[] = {
        {"good", [](auto &, auto &) {}, true},
        {"first macroblock past the count", [](auto &s, auto &) { s[1].first_mb_in_slice = 8160; }, false},
        {"last macroblock of the picture", [](auto &s, auto &) { s[1].first_mb_in_slice = 8159; }, true},
        {"first macroblocks falling", [](auto &s, auto &) { s[1].first_mb_in_slice = 0; }, false},
        {"QP -1", [](auto &s, auto &p) { p.pic_init_qp_minus26 = -26, s[0].slice_qp_delta = -1; }, false},
        {"QP 0", [](auto &s, auto &p) { p.pic_init_qp_minus26 = -26, s[0].slice_qp_delta = 0; }, true},
        {"QP 52", [](auto &s, auto &) { s[1].slice_qp_delta = 26; }, false},
        {"bit offset past the slice", [](auto &s, auto &) { s[0].BitOffsetToSliceData = 800; }, false},
        {"list 0 of 33", [](auto &s, auto &) { s[1].num_ref_idx_l0_active_minus1 = 32; }, false},
        {"MBAFF list of 17",
         [](auto &s, auto &p) {
             // The first macroblock changes along with the flag because it now counts pairs: 2000
             // is macroblock 4000, the same place as before. What remains to refuse is the list of
             // 17 entries.
             p.wBitFields |= DXVA_H264_MbaffFrameFlag;
             s[1].first_mb_in_slice = 2000;
             s[1].num_ref_idx_l1_active_minus1 = 16;
         },
         false},
        {"a reference not in RefFrameList", [](auto &s, auto &) { s[1].RefPicList[1][0].bPicEntry = 4; }, false},
        {"a reference past the surfaces",
         [](auto &s, auto &p) {
             // Surface 9 is put into RefFrameList as well, so the lookup there succeeds and only
             // the limit of 8 surfaces can refuse it.
             p.RefFrameList[1].bPicEntry = 9;
             s[1].RefPicList[1][0].bPicEntry = 9;
         },
         false},
        {"I slices read no lists", [](auto &s, auto &) { s[0].slice_type = 7, s[0].RefPicList[0][0].bPicEntry = 60; },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh copies for every case: a P slice from macroblock 0 and a B slice from 4000. A
        // change made by one case cannot reach the next.
        std::vector<DXVA_Slice_H264_Long> s = {slice(0, 0), slice(4000, 1)};
        DXVA_PicParams_H264 p = pp;
        c.change(s, p);
        EXPECT_EQ(CheckH264PreparedSlices(p, s.data(), 2, 8160, 8), c.ok);
    }
}

// ---- Reference records and weights ------------------------------------------------------

struct TableRig {
    // State and both blocks start as zeros, so a zero read back also means that nothing was
    // written there. The tests use this for entries and weights that must be left alone.
    H264BuilderState state = {};
    std::vector<uint8_t> records = std::vector<uint8_t>(kH264StageRecordBlockBytes);
    std::vector<uint8_t> weights = std::vector<uint8_t>(kH264StageWeightBlockBytes);
    // The offset counts bytes, not words. The copy by memcpy reads the value without an alignment
    // demand on the byte vector, and the result is signed because picture order counts may be
    // negative.
    static int32_t Word(const std::vector<uint8_t> &b, uint32_t at)
    {
        int32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    }
};

// The current picture, surface 2 at counts 8 and 9, lies between its references: surface 0 at 4
// and 5, surface 1 at 16 and 17. The expected factor and weights below are worked out from these
// counts, so they change together. The argument is the picture's weighted_bipred_idc.
DXVA_PicParams_H264 BPicture(uint32_t bipred)
{
    DXVA_PicParams_H264 pp = {};
    pp.wFrameWidthInMbsMinus1 = 119;
    pp.wFrameHeightInMbsMinus1 = 67;
    pp.CurrPic.bPicEntry = 2;
    pp.CurrFieldOrderCnt[0] = 8, pp.CurrFieldOrderCnt[1] = 9;
    pp.num_ref_frames = 2;
    pp.wBitFields = uint16_t(1 << DXVA_H264_chroma_format_idc_shift | bipred << DXVA_H264_weighted_bipred_idc_shift);
    for (auto &e : pp.RefFrameList)
        e.bPicEntry = 0xFF;
    pp.RefFrameList[0].bPicEntry = 0;
    pp.FieldOrderCntList[0][0] = 4, pp.FieldOrderCntList[0][1] = 5;
    pp.RefFrameList[1].bPicEntry = 1;
    pp.FieldOrderCntList[1][0] = 16, pp.FieldOrderCntList[1][1] = 17;
    return pp;
}

// List 0 starts with the earlier reference, surface 0, and list 1 with the later one, surface 1,
// whose first entry serves as the co-located picture.
DXVA_Slice_H264_Long BSlice()
{
    DXVA_Slice_H264_Long e = {};
    e.slice_type = 6; // B
    e.RefPicList[0][0].bPicEntry = 0;
    e.RefPicList[1][0].bPicEntry = 1;
    return e;
}

// The order table is indexed by surface, and the state lives across the three calls. A picture's
// sequence number is four times the counter: 7 gives 28 for the field pair, and the following
// frame gets 8 x 4 = 32.
TEST(H264CabacTables, SequenceNumbersAndTheIntraPicturesOwnEntry)
{
    TableRig rig;
    rig.state.m_SequenceCounter = 7;
    DXVA_PicParams_H264 field = BPicture(0);
    field.wBitFields |= DXVA_H264_field_pic_flag | DXVA_H264_IntraPicFlag;
    const DXVA_Slice_H264_Long i = {};
    BuildH264SliceRefRecords(field, &i, &rig.state, rig.records.data(), 1, false);
    EXPECT_EQ(rig.state.m_PictureOrderTable[2].sequence, 28u);
    EXPECT_EQ(rig.state.m_PictureOrderTable[2].flags & 0x300, 0x100u) << "decoded as a field";
    // The intra picture leaves its references' entries alone.
    EXPECT_EQ(rig.state.m_PictureOrderTable[1].top, 0);
    EXPECT_EQ(rig.state.m_PictureOrderTable[0].top, 0);
    // The second field keeps the number; a frame after it takes the next,
    // also when the flag is still set.
    BuildH264SliceRefRecords(field, &i, &rig.state, rig.records.data(), 1, true);
    EXPECT_EQ(rig.state.m_PictureOrderTable[2].sequence, 28u);
    // BPicture leaves the field and the intra flag clear, so this call passes 'second field' for a
    // frame. The flag counts only for field pictures, hence the new number.
    DXVA_PicParams_H264 frame = BPicture(0);
    frame.CurrPic.bPicEntry = 3;
    BuildH264SliceRefRecords(frame, &i, &rig.state, rig.records.data(), 1, true);
    EXPECT_EQ(rig.state.m_PictureOrderTable[3].sequence, 32u);
    EXPECT_EQ(rig.state.m_PictureOrderTable[1].top, 16) << "a predicted picture records its references";
}

// The table holds two outcomes that do not go together. A long-term reference gives both the
// factor 1024 and even weights; a long-term co-located picture keeps the computed factor 85, yet
// its weights are even too. Equal counts make the distance between the two references zero, which
// cannot be divided by, and also take 1024.
TEST(H264CabacTables, FactorsOfLongTermAndEqualCountsAre1024AndWeightsOnlyWithIdc2)
{
    const struct {
        const char *what;
        uint8_t ref, col;
        int32_t colTop, colBottom;
        bool same; // 1024 and {32, 32}
    } cases[] = {
        {"short-term pair", 0, 1, 16, 17, false},
        {"long-term reference", 0x80, 1, 16, 17, true},
        {"equal counts", 0, 1, 4, 5, true},
        {"long-term co-located", 0, 0x81, 16, 17, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t idc : {0u, 1u, 2u}) {
            // A new rig for each idc, since the check for idc 0 and 1 is that the weights keep
            // their initial zeros.
            TableRig rig;
            DXVA_PicParams_H264 pp = BPicture(idc);
            pp.RefFrameList[0].bPicEntry = c.ref;
            pp.RefFrameList[1].bPicEntry = c.col;
            pp.FieldOrderCntList[1][0] = c.colTop, pp.FieldOrderCntList[1][1] = c.colBottom;
            DXVA_Slice_H264_Long s = BSlice();
            BuildH264SliceRefRecords(pp, &s, &rig.state, rig.records.data(), 1, false);
            BuildH264ImplicitWeights(pp, &s, 1, rig.weights.data());
            // cur 8, ref 4, col 16: tb 4, td 12, tx 1365, (4 x 1365 + 32) >> 6 = 85.
            EXPECT_EQ(TableRig::Word(rig.records, 96), c.same ? 1024 : 85);
            EXPECT_EQ(TableRig::Word(rig.records, 24), c.colTop);
            // The word holds the co-located surface, with the long-term mark moved from bit 7 to
            // bit 11: entry 0x81 becomes 0x801 and entry 0x01 stays 1.
            EXPECT_EQ(TableRig::Word(rig.records, 16), (c.col & 0x7F) | ((c.col & 0x80) ? 0x800 : 0));
            const bool longTerm = (c.ref | c.col) & 0x80;
            if (idc == 2) {
                // The two weights always add up to 64. With the factor 85 the second is 85 >> 2 =
                // 21 and the first 43; in the even case both are 32.
                const int32_t w1 = c.same || longTerm ? 32 : 85 >> 2;
                EXPECT_EQ(TableRig::Word(rig.weights, 0), 64 - w1);
                EXPECT_EQ(TableRig::Word(rig.weights, 4), w1);
            } else {
                EXPECT_EQ(TableRig::Word(rig.weights, 0) | TableRig::Word(rig.weights, 4), 0) << idc;
            }
        }
    }
    // P and I slices get no weights.
    for (uint8_t type : {0, 2}) {
        TableRig rig;
        DXVA_Slice_H264_Long s = BSlice();
        s.slice_type = type;
        BuildH264ImplicitWeights(BPicture(2), &s, 1, rig.weights.data());
        // Counting the zero bytes covers the whole block, so a weight written for such a slice
        // anywhere in it fails the test.
        EXPECT_EQ(std::count(rig.weights.begin(), rig.weights.end(), 0), std::ptrdiff_t(rig.weights.size()));
    }
}

// ---- Stage formats ----------------------------------------------------------------------

TEST(H264CabacFormats, StageOneRecordsByStructure)
{
    DXVA_PicParams_H264 pp = {};
    pp.wFrameWidthInMbsMinus1 = 119;
    pp.wFrameHeightInMbsMinus1 = 67;
    pp.wBitFields = 1 << DXVA_H264_chroma_format_idc_shift;
    DXVA_Slice_H264_Long e = {};
    // With MBAFF 250 counts pairs and stands for macroblock 500. Bit offset 19 splits into two
    // whole bytes and three bits, so the data begins at 1000 + 2, starts at bit 3, and 98 of the
    // 100 bytes are left.
    e.first_mb_in_slice = 250;
    e.SliceBytesInBuffer = 100;
    e.BitOffsetToSliceData = 19;
    e.BSNALunitDataLocation = 1000;
    // Slice 2 of 3, so it is the last of its picture, at running index 3 of the job. The two ones
    // place it in the second block of each buffer, which is why the expected addresses contain one
    // whole 2088960, 245760 and 1572864.
    const H264Stage1Slice at = {1, 2, 3, 1, 3, false, false};
    const struct {
        const char *what;
        uint16_t flags;
        uint8_t curr;
        uint32_t d1, mbaff2, mbs;
    } cases[] = {
        {"frame", 0, 0, 0, 1, 8160},
        {"top field", DXVA_H264_field_pic_flag, 0, 2, 1, 4080},
        {"bottom field", DXVA_H264_field_pic_flag, 0x80, 3, 1, 4080},
        {"MBAFF frame", DXVA_H264_MbaffFrameFlag, 0, 1, 2, 8160},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DXVA_PicParams_H264 p = pp;
        p.wBitFields |= c.flags;
        p.CurrPic.bPicEntry = c.curr;
        // The macroblock count passed in is already halved for a field. The geometry counts rows
        // as the stage walks them: 68 for the frame, 34 for a field, and 34 rows of pairs for
        // MBAFF.
        const H264StagePicture g = H264StagePictureOf(p, c.mbs);
        EXPECT_EQ(g.rows, c.flags ? 34u : 68u);
        uint32_t r[16];
        DXVA_Slice_H264_Long s = e;
        WriteH264Stage1Record(p, s, g, at, r);
        // Each macroblock has 256 bytes of properties, and 8160 of them fill one slot of 2088960
        // bytes. The offset inside the slot counts macroblocks even with MBAFF: pair 250 gives 500
        // x 256 = 128000.
        EXPECT_EQ(r[0], 2088960 + 250 * c.mbaff2 * 256);
        EXPECT_EQ(r[1], c.d1);
        EXPECT_EQ(r[2], 245760u + 2 * 15360);
        EXPECT_EQ(r[3], 2u << 24 | 3);
        EXPECT_EQ(r[4] >> 25, c.mbaff2 == 2 ? 250u % 120 : 0u);
        EXPECT_EQ(r[5], 120u << 16 | 1u << 28 | (c.mbaff2 == 2 ? 1u << 30 : 0));
        EXPECT_EQ(r[7], 0x14000u);
        EXPECT_EQ(r[8], 250 * c.mbaff2 | c.mbs << 16) << "the last slice of its picture";
        EXPECT_EQ(r[12], 1572864u + 1000 + 2);
        EXPECT_EQ(r[13], 3u);
        EXPECT_EQ(r[14], 98u);
    }
    // Slice types 5-9 code as 0-4; I slices take cabac_init_idc 3 in the entry itself.
    const uint32_t codes[5] = {5, 23, 0, 5, 1};
    for (uint8_t type = 0; type < 10; ++type) {
        // Each type gets its own copy, because the writer changes the entry it is given:
        // cabac_init_idc becomes 3 for types 2 and 7 and stays 1 for the rest.
        DXVA_Slice_H264_Long s = e;
        s.cabac_init_idc = 1;
        s.slice_type = type;
        uint32_t r[16];
        WriteH264Stage1Record(pp, s, H264StagePictureOf(pp, 8160), {0, 0, 0, 0, 2, true, true}, r);
        EXPECT_EQ(r[15], codes[type % 5]) << int(type);
        EXPECT_EQ(s.cabac_init_idc, type % 5 == 2 ? 3 : 1) << int(type);
        EXPECT_EQ(r[10] & 3, s.cabac_init_idc);
        EXPECT_EQ(r[8], 0u) << "path 6 has no end word";
        EXPECT_EQ(r[11] & 4, 4u) << "chip 16";
    }
}

// Eight threads share the rows in turn, and each must know the last macroblock of its own last
// row. The expected values are written out as rows, then turned into macroblocks.
TEST(H264CabacFormats, RowThreadsEndOnTheirLastRows)
{
    DXVA_PicParams_H264 pp = {};
    pp.wFrameWidthInMbsMinus1 = 9;
    pp.wFrameHeightInMbsMinus1 = 44;
    const H264StagePicture g = H264StagePictureOf(pp, 450);
    // With 45 rows the last, row 44, falls to thread 44 % 8 = 4, so threads 0 to 4 end on rows 40
    // to 44 and threads 5 to 7 on rows 37 to 39. At ten macroblocks a row thread 4 ends at 449 and
    // thread 0 at 409.
    const uint32_t rows[8] = {40, 41, 42, 43, 44, 37, 38, 39};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(H264StageLastMb(g, 8, i), 10 * rows[i] + 9) << i;
    // Ninety macroblock rows make 45 pair rows, so the threads end on the same row numbers, but a
    // pair row has 20 macroblocks: thread 4 ends at 20 x 44 + 19 = 899.
    pp.wBitFields = DXVA_H264_MbaffFrameFlag;
    pp.wFrameHeightInMbsMinus1 = 89; // 45 pair rows
    const H264StagePicture m = H264StagePictureOf(pp, 900);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(H264StageLastMb(m, 8, i), 20 * rows[i] + 19) << i;
}

// ---- Through the decode entries ---------------------------------------------------------

// One slice of a test picture: its first macroblock, the payload after the
// NAL header byte as the application escapes it, and header bits.
struct TestSlice {
    // Counts pairs when the picture is MBAFF, as the field in the slice entry does; MakePicture
    // doubles it where it needs macroblocks.
    uint16_t first = 0;
    Bytes payload; // unescaped
    // Goes into BitOffsetToSliceData, counted in the payload without its escapes. With the default
    // 12 the slice data starts in byte 1 at bit 4.
    uint16_t headerBits = 12;
    int8_t qpDelta = 0;
    uint8_t type = 7;
};

// The parts must agree with each other: 'entries' holds locations in 'stream', which has start
// codes, header bytes and escapes, while 'rbspAt' holds offsets in the block after all of these
// are gone. Tests change single fields of a finished picture to break one such agreement.
struct TestPicture {
    DXVA_PicParams_H264 pp = {};
    std::vector<TestSlice> slices;
    Bytes stream;
    std::vector<DXVA_Slice_H264_Long> entries;
    // Where each slice's payload lands in the picture's RBSP block.
    std::vector<uint32_t> rbspAt;
};

// The application's form of a payload: 00 00 03 before every third byte
// of 0-3 that follows two zeros.
Bytes Escape(const Bytes &raw)
{
    Bytes out;
    uint32_t zeros = 0;
    for (uint8_t b : raw) {
        // The inserted 3 ends the run, so counting starts again with the byte behind it: 00 00 00
        // 00 00 becomes 00 00 03 00 00 03 00. Zeros at the end of the payload get no escape, as
        // nothing follows them.
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// The formula gives values from 1 to 251, never zero, so escapes arise only from the bytes set
// afterwards. In a payload longer than eight bytes these are 00 00 01 00 00, and the application's
// form has a 3 before the 01. Different seeds give different contents.
Bytes Payload(uint32_t bytes, uint32_t seed)
{
    Bytes p(bytes);
    for (uint32_t i = 0; i < bytes; ++i)
        p[i] = uint8_t((i * 37 + seed * 11) % 251 + 1);
    // Zeros the application must escape.
    if (bytes > 8)
        p[4] = 0, p[5] = 0, p[6] = 1, p[7] = 0, p[8] = 0;
    return p;
}

// Columns and rows describe the whole frame in macroblocks, also for a field. The slices have to
// be in rising order of their first macroblock, since each one's length is taken from the next
// one's start.
TestPicture MakePicture(uint32_t columns, uint32_t rows, uint8_t surface, std::vector<TestSlice> slices,
                        uint16_t structure = 0)
{
    TestPicture t;
    DXVA_PicParams_H264 &pp = t.pp;
    pp.wFrameWidthInMbsMinus1 = uint16_t(columns - 1);
    pp.wFrameHeightInMbsMinus1 = uint16_t(rows - 1);
    pp.CurrPic.bPicEntry = surface;
    pp.wBitFields = uint16_t(1 << DXVA_H264_chroma_format_idc_shift | DXVA_H264_IntraPicFlag | DXVA_H264_RefPicFlag |
                             DXVA_H264_transform_8x8_mode_flag | structure);
    // The flag says that a stream has frames only, so it must be clear for both fields and MBAFF.
    if (!(structure & (DXVA_H264_field_pic_flag | DXVA_H264_MbaffFrameFlag)))
        pp.wBitFields |= DXVA_H264_frame_mbs_only_flag;
    pp.entropy_coding_mode_flag = 1;
    pp.pic_init_qp_minus26 = 2;
    pp.chroma_qp_index_offset = -2;
    pp.second_chroma_qp_index_offset = 3;
    pp.direct_8x8_inference_flag = 1;
    for (auto &e : pp.RefFrameList)
        e.bPicEntry = 0xFF;
    t.slices = std::move(slices);
    const uint32_t mbs = columns * rows / ((structure & DXVA_H264_field_pic_flag) ? 2 : 1);
    const uint32_t m = (structure & DXVA_H264_MbaffFrameFlag) ? 2 : 1;
    uint32_t rbsp = 0;
    for (uint32_t i = 0; i < t.slices.size(); ++i) {
        const TestSlice &s = t.slices[i];
        DXVA_Slice_H264_Long e = {};
        // Taken before the slice is appended, while the stream's size is still the slice's start.
        // The size computed below then covers start code, header byte and escapes.
        e.BSNALunitDataLocation = UINT(t.stream.size());
        const Bytes escaped = Escape(s.payload);
        t.stream.insert(t.stream.end(), {0, 0, 1, 0x65});
        t.stream.insert(t.stream.end(), escaped.begin(), escaped.end());
        e.SliceBytesInBuffer = UINT(t.stream.size() - e.BSNALunitDataLocation);
        e.first_mb_in_slice = s.first;
        // A slice runs to the start of the next one, the last to the end of the picture. In a
        // picture of 120 x 3 macroblocks with slices at 0 and 150 the counts are 150 and 210.
        const uint32_t next = i + 1 < t.slices.size() ? t.slices[i + 1].first * m : mbs;
        e.NumMbsForSlice = USHORT(next - s.first * m);
        e.BitOffsetToSliceData = s.headerBits;
        e.slice_type = s.type;
        e.slice_qp_delta = s.qpDelta;
        e.cabac_init_idc = 1;
        e.num_ref_idx_l0_active_minus1 = 0;
        e.slice_id = USHORT(i);
        t.entries.push_back(e);
        // Payloads lie next to each other in the RBSP block, so the offset grows by the unescaped
        // size alone. This is the value to compare the stage-1 addresses with.
        t.rbspAt.push_back(rbsp);
        rbsp += uint32_t(s.payload.size());
    }
    return t;
}

// The payload has 60 + seed bytes, so pictures with different seeds differ in size as well as in
// contents. The width is fixed at 120 macroblocks, which is why the decoders in these tests are
// 1920 wide.
TestPicture OneSlicePicture(uint8_t surface, uint32_t seed, uint32_t rows = 2, uint16_t structure = 0)
{
    TestSlice s;
    s.payload = Payload(60 + seed, seed);
    return MakePicture(120, rows, surface, {s}, structure);
}

using UnitList = std::vector<std::pair<uint32_t, uint32_t>>;
struct CadenceCase;
struct DrainCase;

class H264StageTest : public CodecFixture
{
  protected:
    void SetUp() override
    {
        CodecFixture::SetUp();
        // A fatal failure in the base class only leaves the base's SetUp. Without this check the
        // lines below would use the board's fields although the start had failed.
        if (HasFatalFailure())
            return;
        savedChip_ = *cil_->chip;
        savedProfile_ = cil_->profile;
        const uint32_t bytes = uint32_t(sizeof(__CilAppProfile)) + (savedProfile_ ? savedProfile_->dataLength : 0);
        // The profile's data follows its header in memory, so both are copied in one piece. Word
        // storage, rounded up to whole words, keeps the copy aligned for the structure; without a
        // profile the copy is an all-zero header. Only this copy gets appId 0.
        profileCopy_.assign((bytes + 3) / 4, 0);
        if (savedProfile_)
            std::memcpy(profileCopy_.data(), savedProfile_, bytes);
        profile_ = reinterpret_cast<__CilAppProfile *>(profileCopy_.data());
        profile_->appId = 0;
        cil_->profile = profile_;
    }
    // The decoders go first, while chip and profile are still the ones they were used with. Then
    // the board gets its own values back, so it does not keep a pointer to the copy in this
    // fixture, and the base class takes the board down last.
    void TearDown() override
    {
        for (HANDLE d : decoders_)
            F().pfnDestroyDecodeDevice(Dev(), d);
        decoders_.clear();
        if (cil_) {
            *cil_->chip = savedChip_;
            cil_->profile = savedProfile_;
        }
        CodecFixture::TearDown();
    }
    // Every test calls this before it makes its decoder. The cadence and drain tests confirm the
    // resulting path: families 13 and 14 run path 4, family 16 runs path 6.
    void Chip(uint32_t family, uint32_t revisionBit)
    {
        cil_->chip->chipCode = family;
        cil_->chip->revisionBit = revisionBit;
    }
    // The picture's compressed buffers, made before the call.
    struct Sent {
        DXVADDI_DECODEBUFFERDESC descs[3] = {};
    };
    // Three buffers describe a picture: its parameters (150), the long slice entries (155) and the
    // stream (156). Tests that make heap allocations or submissions fail build them before they
    // arm the failure, so that it hits the decode call and not this preparation.
    Sent Buffers(const TestPicture &t)
    {
        Sent b;
        const uint32_t controlBytes = uint32_t(t.entries.size() * sizeof(DXVA_Slice_H264_Long));
        DXVADDI_DECODEBUFFERDESC *descs = b.descs;
        descs[0].hBuffer = Buffer(150, &t.pp, sizeof t.pp), descs[0].CompressedBufferType = 150;
        descs[0].DataSize = sizeof t.pp;
        descs[1].hBuffer = Buffer(155, t.entries.data(), controlBytes), descs[1].CompressedBufferType = 155;
        descs[1].DataSize = controlBytes;
        descs[2].hBuffer = Buffer(156, t.stream.data(), uint32_t(t.stream.size()));
        descs[2].CompressedBufferType = 156, descs[2].DataSize = uint32_t(t.stream.size());
        return b;
    }
    HRESULT Execute(H264Decoder *d, HwResource *target, const TestPicture &t, Sent *made = nullptr)
    {
        // Bit 7 of the entry marks a bottom field and is not part of the surface index, so it is
        // masked off: 0x81 selects surface 1.
        const D3DDDIARG_SETDECODERENDERTARGET set = {d, target, t.pp.CurrPic.bPicEntry & 0x7Fu};
        EXPECT_EQ(F().pfnSetDecodeRenderTarget(Dev(), &set), S_OK);
        Sent b = made ? *made : Buffers(t);
        // Cleared after the buffers are made, so Units(), Unit() and Waits() report only what this
        // decode call started. The wait for idle below lets the caller read the engine's memory as
        // the finished job left it.
        engine_->Video().ClearRecord();
        D3DDDIARG_DECODEEXECUTE args = {d, 3, b.descs};
        const HRESULT hr = F().pfnDecodeExecute(Dev(), &args);
        EXPECT_TRUE(WaitIdle());
        return hr;
    }
    // The units the last call started, with their thread counts.
    std::vector<std::pair<uint32_t, uint32_t>> Units()
    {
        std::vector<std::pair<uint32_t, uint32_t>> units;
        for (const simhw::VideoStart &start : engine_->Video().Starts())
            for (const simhw::VideoUnitRun &u : start.units)
                units.push_back({u.unit, u.threads});
        return units;
    }
    // Gives the first run of the unit, or null if the call did not start it. The pointer leads
    // into the engine's record, which the next Execute clears, so it has to be used before that.
    const simhw::VideoUnitRun *Unit(uint32_t unit)
    {
        for (const simhw::VideoStart &start : engine_->Video().Starts())
            for (const simhw::VideoUnitRun &u : start.units)
                if (u.unit == unit)
                    return &u;
        return nullptr;
    }
    std::vector<uint32_t> Waits()
    {
        std::vector<uint32_t> values;
        for (const simhw::VideoSyncWait &w : engine_->Video().Waits())
            values.push_back(w.value);
        return values;
    }
    // Bytes of a job buffer as the engine's memory holds them.
    Bytes Read(const CilAllocRecord &record, uint32_t offset, uint32_t bytes)
    {
        Bytes out(bytes);
        const simdxgk::Allocation *placed = Placed(record);
        EXPECT_NE(placed, nullptr);
        // An allocation that has no place fails the test but still returns zeros: the fatal
        // assertions of GoogleTest cannot be used in a function that returns a value.
        if (placed) {
            EXPECT_TRUE(engine_->ReadGpu(placed->address + offset, out.data(), bytes));
        }
        return out;
    }
    std::vector<uint32_t> ReadWords(const CilAllocRecord &record, uint32_t offset, uint32_t count)
    {
        const Bytes b = Read(record, offset, 4 * count);
        std::vector<uint32_t> w(count);
        std::memcpy(w.data(), b.data(), 4 * count);
        return w;
    }
    // One status entry per surface, a fixed number of bytes apart. It is a reference because some
    // tests also clear the flags before a call, so that old marks cannot satisfy a check.
    static DecodeStatusEntry &State(HwResource *target, uint32_t index)
    {
        return *reinterpret_cast<DecodeStatusEntry *>(target->record.videoBlock + index * kResVideoBlockBytes);
    }
    static CilAllocRecord &Array(H264Decoder *d, uint32_t array, uint32_t i)
    {
        return d->m_JobBufferArrays[array][i];
    }
    void Cadence(const CadenceCase &c);
    void Drain(const DrainCase &c);

    __CilChip savedChip_{};
    __CilAppProfile *savedProfile_ = nullptr;
    std::vector<uint32_t> profileCopy_;
    __CilAppProfile *profile_ = nullptr;
};

// One stream of one-slice pictures: the units each picture count starts,
// the kernels, waits and unit control, and which pictures still wait for
// their reconstruction. A board of its own for each path (the buffers of
// both paths together pass its video memory).
struct CadenceCase {
    uint32_t family, revision;
    H264DecodePath path;
    std::vector<UnitList> units; // by picture count
};

void H264StageTest::Cadence(const CadenceCase &c)
{
    // The chip has to be set before the decoder is made. The target has eight surfaces used in
    // turn, so picture 8 decodes into surface 0 again.
    Chip(c.family, c.revision);
    H264Decoder *d = static_cast<H264Decoder *>(MakeDecoder(kH264E, 1920, 32));
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(1920, 32, 8);
    const bool path4 = c.path == kH264Path4;
    // Set once a job's stage 2 has covered the picture. The loop at the end of each round compares
    // it with the pending flag, so a picture finished too early fails as well as one finished too
    // late.
    std::vector<bool> done(c.units.size(), false);
    uint32_t jobs = 0;
    for (uint32_t n = 0; n < c.units.size(); ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(Execute(d, target, OneSlicePicture(uint8_t(n % 8), n)), S_OK);
        ASSERT_EQ(d->m_DecodePath, c.path);
        EXPECT_EQ(d->head.codecByte, path4 ? 4u : 5u);
        EXPECT_EQ(Faults(), "");
        EXPECT_EQ(Units(), c.units[n]);
        jobs += c.units[n].empty() ? 0 : 1;
        const std::vector<uint32_t> waits = Waits();
        const bool waitsRecorded = c.family != 14; // family 14's wait form is not recorded
        if (const simhw::VideoUnitRun *u3 = Unit(3)) {
            // Stage 2 takes the two pictures three and two back on path 4, five and four back on
            // path 6. At n = 3 on path 4 and at n = 5 on path 6 these are pictures 0 and 1, whose
            // stage 1 belongs to an earlier job.
            const uint32_t first = path4 ? n - 3 : n - 5;
            ASSERT_LT(first + 1, n) << "a stage 2 before its pictures' stage 1";
            done[first] = done[first + 1] = true;
            if (waitsRecorded) {
                EXPECT_NE(std::find(waits.begin(), waits.end(), 0x6000u), waits.end());
            }
            EXPECT_EQ(engine_->CopiedFrom(u3->kernelAddress), Gpu(Array(d, kH264UnitKernels, 3)));
            EXPECT_EQ(u3->modelId, videokernels::KernelModel(path4 ? 89 : 90));
            EXPECT_EQ((u3->control >> 13) & 0x7F, c.family == 16 ? 64u : 32u);
            // Threads are two pictures x three groups x the row groups. Beside a stage 1 that is 2
            // x 3 x 8 = 48, and in a job of its own 2 x 3 x 16 = 96, the counts in the path-6
            // list.
            EXPECT_EQ(d->m_Builder.m_Unit3RowGroups, Unit(0) ? 8u : 16u);
        }
        if (const simhw::VideoUnitRun *u0 = Unit(0)) {
            if (waitsRecorded) {
                EXPECT_NE(std::find(waits.begin(), waits.end(), u0->threads), waits.end()) << "the stage-1 wait";
            }
            EXPECT_EQ(engine_->CopiedFrom(u0->kernelAddress), Gpu(Array(d, kH264UnitKernels, 0)));
            EXPECT_EQ(u0->modelId, videokernels::KernelModel(path4 ? 68 : 67));
            EXPECT_EQ((u0->control >> 13) & 0x7F, 64u);
        }
        // Only the last eight pictures still own their surface; going back further would read the
        // flag of a newer picture. At n = 8 the loop therefore runs from picture 1.
        for (uint32_t k = n >= 7 ? n - 7 : 0; k <= n; ++k)
            EXPECT_EQ((State(target, k % 8).flags & kH264StagePending) != 0, !done[k]) << "picture " << k;
        EXPECT_EQ(d->head.pictureCounter, n + 1);
    }
    // The ring position runs from 1 to the ring's length, which is 4 on path 4 and 3 on path 6.
    // The four jobs of the path-4 list leave it at 4, the five jobs of the path-6 list at (5 - 1)
    // % 3 + 1 = 2.
    EXPECT_EQ(d->m_Stages.m_StageRing, (jobs - 1) % (path4 ? 4 : 3) + 1) << "one ring step a job";
}

// Every second picture starts a job. The first one, at picture 1, has only stage 1 for pictures 0
// and 1; from picture 3 on a job runs stage 1 for the newest pair together with stage 2 for the
// pair before it.
const std::vector<UnitList> kPath4Units = {{}, {{0, 2}}, {}, {{0, 2}, {3, 48}}, {}, {{0, 2}, {3, 48}},
                                           {}, {{0, 2}, {3, 48}}, {}};

TEST_F(H264StageTest, Path4OnFamily13PairsPictures)
{
    Cadence({13, 0x100, kH264Path4, kPath4Units});
}

TEST_F(H264StageTest, Path4OnFamily14PairsPictures)
{
    Cadence({14, 0x1000000, kH264Path4, kPath4Units});
}

TEST_F(H264StageTest, Path6RunsStageOneEveryFourAndStageTwoEveryTwoPictures)
{
    // At 3 stage 1 takes pictures 0 to 3, at 5 stage 2 takes 0 and 1 alone and gets 96 threads. At
    // 7 stage 1 of 4 to 7 shares the job with stage 2 of 2 and 3, so that has 48; 9 and 11 repeat
    // the pattern.
    Cadence({16, 0x20000, kH264Path6,
             {{}, {}, {}, {{0, 4}}, {}, {{3, 96}}, {}, {{0, 4}, {3, 48}}, {}, {{3, 96}}, {}, {{0, 4}, {3, 48}}}});
}

// The stage-1 records, the bitstream block and the stage-2 records of one
// path-4 job, against the formats computed here.
TEST_F(H264StageTest, TheJobsRecordsAndBlocksFollowTheFormats)
{
    // Three rows of 120 give pictures of 360 macroblocks. The first two pictures exist to fill
    // stage 2 of the job under test, the last two, with two slices each, to fill its stage 1.
    Chip(14, 0x1000000);
    H264Decoder *d = static_cast<H264Decoder *>(MakeDecoder(kH264E, 1920, 48));
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(1920, 48, 8);
    std::vector<TestPicture> pics;
    for (uint32_t n = 0; n < 4; ++n) {
        if (n < 2) {
            pics.push_back(OneSlicePicture(uint8_t(n), n, 3));
        } else {
            std::vector<TestSlice> slices(2);
            slices[0].payload = Payload(80 + n, n);
            slices[1].first = 150;
            slices[1].payload = Payload(90, n + 7);
            slices[1].headerBits = 21;
            slices[1].qpDelta = -3;
            slices[1].type = 2;
            pics.push_back(MakePicture(120, 3, uint8_t(n), slices));
        }
        ASSERT_EQ(Execute(d, target, pics.back()), S_OK);
    }
    ASSERT_EQ(Units(), (UnitList{{0, 4}, {3, 48}}));
    // The job at picture 1 used ring position 0, so this second job's buffers are those at 1. The
    // property and slice-state buffers are not taken by ring but at index 0.
    const uint32_t ring = 1;
    const CilAllocRecord &threads = Array(d, kH264UnitThreads, ring);
    const uint32_t property = Gpu(Array(d, kH264MbPropertyBuffers, 0));
    const uint32_t state = Gpu(Array(d, kH264SliceStateBuffers, 0));
    const uint32_t bits = Gpu(Array(d, kH264BitstreamBuffers, ring));

    // Stage 1: pictures 2 and 3 (slots 2 and 3), their slices in order.
    const std::vector<uint32_t> r = ReadWords(threads, 0, 64);
    for (uint32_t p = 0; p < 2; ++p)
        for (uint32_t s = 0; s < 2; ++s) {
            SCOPED_TRACE(testing::Message() << "picture " << p + 2 << " slice " << s);
            const TestPicture &t = pics[p + 2];
            const TestSlice &ts = t.slices[s];
            // Records are 16 words long and lie in slice order, two to a picture. The property
            // slot follows the picture in the stream, so it is 2 or 3, while state and bitstream
            // blocks follow the picture's place in the job, 0 or 1.
            const uint32_t *w = r.data() + 16 * (2 * p + s);
            const uint32_t slot = p + 2, v = 2 * p + s;
            EXPECT_EQ(w[0], property + slot * 2088960 + ts.first * 256u);
            EXPECT_EQ(w[1], 0u);
            EXPECT_EQ(w[2], state + p * 245760 + s * 15360);
            EXPECT_EQ(w[3], s << 24 | v);
            // Three small values in one word: the second chroma offset 3, the first one -2 as the
            // byte 0xFE, and the slice's QP. That gives 0x0003FE1C for slice 0 with QP 28 and
            // 0x0003FE19 for slice 1 with QP 25.
            EXPECT_EQ(w[4], uint32_t(3) << 16 | uint32_t(uint8_t(-2)) << 8 | uint32_t(28 + ts.qpDelta));
            EXPECT_EQ(w[5], 120u << 16 | 1u << 28);
            EXPECT_EQ(w[6], ts.first);
            EXPECT_EQ(w[7], 0x4000u | p << 16);
            // Only the last slice of a picture carries the end word: its first macroblock below,
            // the picture's macroblock count above. For the other slice the word is zero.
            EXPECT_EQ(w[8], s == 1 ? 150u | 360u << 16 : 0u);
            EXPECT_EQ(w[10], 3u | 120u << 16) << "I slices take cabac_init_idc 3";
            EXPECT_EQ(w[11], 3u);
            // Picture 3, slice 1: its payload lies behind the 83 bytes of slice 0, and 21 header
            // bits skip two more bytes, so the data starts 85 bytes into the picture's block at
            // bit 5, with 88 of its 90 bytes left.
            EXPECT_EQ(w[12], bits + p * 1572864 + t.rbspAt[s] + ts.headerBits / 8);
            EXPECT_EQ(w[13], ts.headerBits % 8u);
            EXPECT_EQ(w[14], ts.payload.size() - ts.headerBits / 8);
            EXPECT_EQ(w[15], 0u);
            // The payload without its escapes where the record points.
            EXPECT_EQ(Read(Array(d, kH264BitstreamBuffers, ring), p * 1572864 + t.rbspAt[s],
                           uint32_t(ts.payload.size())),
                      ts.payload);
        }

    // Stage 2: pictures 0 and 1 (slots 0 and 1), three rows, R = 8.
    const uint32_t R = 8;
    // The stage-2 records share the buffer with stage 1 and begin at byte 18432. For each of the
    // two pictures there are three groups of R records, so picture 1 starts at record 24.
    const std::vector<uint32_t> t2 = ReadWords(threads, 18432, 16 * 6 * R);
    const uint32_t records = Gpu(Array(d, kH264RefRecordBuffers, ring));
    const uint32_t params = Gpu(Array(d, kH264SliceParamBuffers, ring));
    const uint32_t weights = Gpu(Array(d, kH264WeightBuffers, ring));
    const uint32_t rowWork = Gpu(d->m_JobBuffers[kH264RowWork]);
    for (uint32_t q = 0; q < 2; ++q)
        for (uint32_t i = 0; i < R; ++i) {
            SCOPED_TRACE(testing::Message() << "picture " << q << " row thread " << i);
            // With three rows, threads 0, 1 and 2 end at 119, 239 and 359. Threads 3 to 7 have no
            // row: the unsigned subtraction wraps, for thread 3 to 360 - 840 - 1, which is
            // 0xFFFFFE1F, and the record holds that same value. 'prev' is the thread of the row
            // above; thread 0 follows thread 7.
            const uint32_t last = 360 - ((3 % R + R - i - 1) % R) * 120 - 1, prev = (i + R - 1) % R;
            const uint32_t span = 120 * (R - 1);
            const uint32_t *a = t2.data() + 16 * (3 * R * q + i);
            EXPECT_EQ(a[0], property + q * 2088960);
            EXPECT_EQ(a[2], 1u);
            EXPECT_EQ(a[3], records + q * 7456);
            EXPECT_EQ(a[4], last);
            EXPECT_EQ(a[5], 0xFFFFFFFFu);
            // Packs the thread above, the thread itself, the number of threads and the macroblocks
            // in seven rows. Thread 0 gets 7 | 0 | 8 << 8 | 840 << 16, which is 0x03480807.
            EXPECT_EQ(a[7], prev | i << 4 | R << 8 | span << 16);
            EXPECT_EQ(a[11], 1u | q << 2);
            EXPECT_EQ(a[12], params + q * 15424);
            EXPECT_EQ(a[13], 120 * i);
            EXPECT_EQ(a[14], Gpu(d->m_JobBuffers[kH264ColocatedMotion]));
            // The other two groups share most of their layout. Each reads the row-work area of the
            // thread above and names its own, 16128 bytes per thread. The last macroblock keeps
            // only its low 16 bits here, as it sits in the upper half of the word.
            for (uint32_t g = 1; g < 3; ++g) {
                const uint32_t *b = t2.data() + 16 * (3 * R * q + g * R + i);
                EXPECT_EQ(b[2], 2u);
                EXPECT_EQ(b[4], rowWork + prev * 16128);
                EXPECT_EQ(b[6], q ? 0x01FF0000u : 0x00FF0000u);
                EXPECT_EQ(b[7], last << 16);
                EXPECT_EQ(b[8], params + q * 15424);
                EXPECT_EQ(b[10], (g == 1 ? 2u : 6u) | 7u << 3 | R << 8 | span << 16 |
                                     (g == 2 && i == R - 1 ? 0x20u : 0u));
                EXPECT_EQ(b[11], property + q * 2088960);
                EXPECT_EQ(b[12], rowWork + i * 16128);
                EXPECT_EQ(b[14], weights + q * 1179648);
                EXPECT_EQ(b[15], (prev | i << 4) << 20);
            }
        }

    // The stage-2 constants name the two pictures' surfaces and buffers.
    const CilAllocRecord &consts = Array(d, kH264UnitConstants, ring);
    const std::vector<uint32_t> c = ReadWords(consts, 12288, 1024);
    // Evaluated from left to right this is 245760, a pitch of 1920 over 128 lines and not over the
    // 48 lines of the picture. The chroma plane of each surface starts that far behind its luma
    // plane.
    const uint32_t lumaSize = 128 * 1920 / 128 * 128;
    EXPECT_EQ(c[0], 1920u);
    // 2^24 / 240 rounded up, which is 69906: adding the divisor minus one before an integer
    // division rounds up.
    EXPECT_EQ(c[6], (240u + 0xFFFFFF) / 240);
    // 1920 x 48 / 256 is the picture's 360 macroblocks, so the word is 360 x 96 = 34560.
    EXPECT_EQ(c[8], 1920u * 48 / 256 * 96);
    EXPECT_EQ(c[116], Gpu(d->m_JobBuffers[4]));
    EXPECT_EQ(c[290], Gpu(target->record.allocRecords[1]));
    EXPECT_EQ(c[291], Gpu(target->record.allocRecords[1]) + lumaSize);
    EXPECT_EQ(c[714], Gpu(target->record.allocRecords[0]));
    EXPECT_EQ(c[715], Gpu(target->record.allocRecords[0]) + lumaSize);
    EXPECT_EQ(c[312], Gpu(Array(d, kH264ResidualBuffers, 0)));
    EXPECT_EQ(c[315], Gpu(Array(d, kH264ResidualBuffers, 1)));
    EXPECT_EQ(c[718], property);
    EXPECT_EQ(c[128], 16u) << "flat lists";
    // The stage-1 constants stand at the front of the same buffer. They name the residual buffers
    // of pictures 2 and 3, while the stage-2 constants above name those of pictures 0 and 1.
    const std::vector<uint32_t> c1 = ReadWords(consts, 0, 400);
    EXPECT_EQ(c1[7], 359u);
    EXPECT_EQ(c1[376], Gpu(Array(d, kH264ResidualBuffers, 2)));
    EXPECT_EQ(c1[384], Gpu(Array(d, kH264ResidualBuffers, 3)));
    // The sequence words: pictures 0 and 1 were the first two decoded.
    const std::vector<uint32_t> seq = ReadWords(d->m_JobBuffers[4], 0, 256);
    // Four words per surface and 128 per picture of the pair, so 128 + 4 is surface 1 as picture 1
    // sees it. Its number is 4 x 1; picture 0 was prepared first and finds no number there yet.
    EXPECT_EQ(seq[0], 0u);
    EXPECT_EQ(seq[4], 0u) << "picture 1 not yet decoded when picture 0 was prepared";
    EXPECT_EQ(seq[128 + 4], 4u) << "picture 1's own number";
    // The slice entries of the second stage-2 picture.
    const Bytes entry = Read(Array(d, kH264SliceParamBuffers, ring), 15424, 864);
    DXVA_Slice_H264_Long e;
    std::memcpy(&e, entry.data(), sizeof e);
    // The entry reaches stage 2 in its prepared form: Payload(61, 1) is 61 bytes long, and neither
    // start code nor escapes count any more.
    EXPECT_EQ(e.SliceBytesInBuffer, pics[1].slices[0].payload.size());
    EXPECT_EQ(e.BSNALunitDataLocation, 0u);
}

// When both pictures of a stage-1 pair have four slices, each picture's records are sorted by
// falling size; with four and three slices they stay in slice order. Only the records move: each
// one keeps the slice number and index it would have had unsorted.
TEST_F(H264StageTest, FourSlicePairsStartTheLargestSlicesFirst)
{
    for (const bool bothFour : {true, false}) {
        SCOPED_TRACE(bothFour);
        Chip(13, 0x100);
        H264Decoder *d = static_cast<H264Decoder *>(MakeDecoder(kH264E, 1920, 64));
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(1920, 64, 8);
        for (uint32_t n = 0; n < 4; ++n) {
            TestPicture t = OneSlicePicture(uint8_t(n), n, 4);
            if (n >= 2) {
                // Two slices of equal size show that ties keep their order: the sorted order is 1,
                // 2, 0, 3. In the second round picture 2 still has four slices but picture 3 only
                // the first three.
                const uint32_t sizes[4] = {900, 1200, 1200, 300};
                std::vector<TestSlice> slices(bothFour || n == 2 ? 4 : 3);
                for (uint32_t s = 0; s < slices.size(); ++s) {
                    slices[s].first = uint16_t(120 * s);
                    slices[s].payload = Payload(sizes[s], s);
                }
                t = MakePicture(120, 4, uint8_t(n), slices);
            }
            ASSERT_EQ(Execute(d, target, t), S_OK);
        }
        const uint32_t count = bothFour ? 8 : 7;
        ASSERT_EQ(Units(), (UnitList{{0, count}, {3, 48}}));
        // Word 3 holds the slice number above and the running index below. Picture 3 starts at
        // index 4, so its sorted records read 5, 6, 4, 7.
        const std::vector<uint32_t> r = ReadWords(Array(d, kH264UnitThreads, 1), 0, 16 * count);
        std::vector<uint32_t> order;
        for (uint32_t k = 0; k < count; ++k)
            order.push_back(r[16 * k + 3]);
        if (bothFour)
            EXPECT_EQ(order, (std::vector<uint32_t>{1u << 24 | 1, 2u << 24 | 2, 0, 3u << 24 | 3, 1u << 24 | 5,
                                                    2u << 24 | 6, 4, 3u << 24 | 7}));
        else
            EXPECT_EQ(order, (std::vector<uint32_t>{0, 1u << 24 | 1, 2u << 24 | 2, 3u << 24 | 3, 4, 1u << 24 | 5,
                                                    2u << 24 | 6}));
        Release(d);
    }
}

TEST_F(H264StageTest, StructuresChooseTheirPrograms)
{
    const uint32_t M = 256, N = 256; // the test kernels' lengths rounded up
    // The offsets say which of the programs packed into one buffer is started: 0, M or 2M for
    // stage 1, and 0 or N for stage 2, which has one program for frames and fields. d1 is the
    // structure code of word 1 in the records.
    const struct {
        const char *what;
        uint16_t structure;
        uint32_t rows, offset0, offset3, d1, kernel0, kernel3;
    } cases[] = {
        {"frames", 0, 2, 0, 0, 0, 68, 89},
        {"fields", DXVA_H264_field_pic_flag, 4, M, 0, 2, 65, 89},
        {"MBAFF frames", DXVA_H264_MbaffFrameFlag, 4, 2 * M, N, 1, 72, 91},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Chip(14, 0x1000000);
        H264Decoder *d = static_cast<H264Decoder *>(MakeDecoder(kH264E, 1920, 16 * c.rows));
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(1920, 16 * c.rows, 8);
        // The field case decodes four top fields, each into a surface of its own: OneSlicePicture
        // never sets bit 7 of the entry. That is why its structure code is 2 throughout.
        for (uint32_t n = 0; n < 4; ++n)
            ASSERT_EQ(Execute(d, target, OneSlicePicture(uint8_t(n), n, c.rows, c.structure)), S_OK);
        ASSERT_NE(Unit(0), nullptr);
        ASSERT_NE(Unit(3), nullptr);
        EXPECT_EQ(engine_->CopiedFrom(Unit(0)->kernelAddress), Gpu(Array(d, kH264UnitKernels, 0)) + c.offset0);
        EXPECT_EQ(engine_->CopiedFrom(Unit(3)->kernelAddress), Gpu(Array(d, kH264UnitKernels, 3)) + c.offset3);
        EXPECT_EQ(Unit(0)->modelId, videokernels::KernelModel(c.kernel0));
        EXPECT_EQ(Unit(3)->modelId, videokernels::KernelModel(c.kernel3));
        const std::vector<uint32_t> r = ReadWords(Array(d, kH264UnitThreads, 1), 0, 16);
        EXPECT_EQ(r[1], c.d1);
        // Stage 2 of picture 0 (bottom field when a field: surface 0 is a top one).
        const uint32_t R = 8, m = (c.structure & DXVA_H264_MbaffFrameFlag) ? 2 : 1;
        const uint32_t field = (c.structure & DXVA_H264_field_pic_flag) ? 1 : 0;
        // All three cases come to two rows as stage 2 counts them: two of a frame, two of a field,
        // or two rows of pairs. The macroblocks are 240, 240 and 480.
        const uint32_t mbs = 120 * c.rows / (field + 1), rows = c.rows / (field + m);
        const std::vector<uint32_t> t = ReadWords(Array(d, kH264UnitThreads, 1), 18432, 16 * 3 * R);
        for (uint32_t i = 0; i < R; ++i) {
            SCOPED_TRACE(i);
            const uint32_t *a = t.data() + 16 * i, *b = t.data() + 16 * (R + i);
            // With MBAFF a row has 240 macroblocks, so thread 0 ends at 480 - 240 - 1 = 239 and
            // thread 1 at 479; for the other two cases it is 119 and 239. Threads 2 to 7 have no
            // row, and their value wraps below zero in both the record and this formula.
            const uint32_t last = mbs - ((rows % R + R - i - 1) % R) * 120 * m - 1;
            EXPECT_EQ(a[1], c.d1);
            EXPECT_EQ(a[4], last);
            EXPECT_EQ(a[7] >> 16, 120 * m * (R - 1));
            EXPECT_EQ(a[13], 120 * m * i);
            EXPECT_EQ(b[5], m == 2 ? 3u : field ? 1u : 0u) << "group B dword 5";
            EXPECT_EQ(b[7] >> 16, last & 0xFFFF);
            EXPECT_EQ(b[9], 120 * m * i);
        }
        Release(d);
    }
}

// The deferred step of a stream of 'pictures' one-slice pictures: the jobs
// it runs, and every picture reconstructed after it.
struct DrainCase {
    const char *what;
    uint32_t family, revision, pictures;
    H264DecodePath path;
    std::vector<UnitList> jobs;
};

// Feeds a stream that stops in the middle of its cadence, then runs the decoder's deferred step
// and compares the jobs it starts. At most eight pictures may be given, since each one's number is
// used directly as its surface.
void H264StageTest::Drain(const DrainCase &c)
{
    SCOPED_TRACE(c.what);
    Chip(c.family, c.revision);
    H264Decoder *d = static_cast<H264Decoder *>(MakeDecoder(kH264E, 1920, 32));
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(1920, 32, 8);
    for (uint32_t n = 0; n < c.pictures; ++n)
        ASSERT_EQ(Execute(d, target, OneSlicePicture(uint8_t(n), n)), S_OK);
    ASSERT_EQ(d->m_DecodePath, c.path);
    // Clears what the decode calls started, so the units read below belong to the deferred step
    // alone. The second clear further down does the same for the step that must find nothing to
    // do.
    engine_->Video().ClearRecord();
    EXPECT_EQ(d->head.ops->deferredStep(&d->head), S_OK);
    EXPECT_TRUE(WaitIdle());
    EXPECT_EQ(Faults(), "");
    UnitList want;
    for (const UnitList &job : c.jobs)
        want.insert(want.end(), job.begin(), job.end());
    EXPECT_EQ(Units(), want);
    for (uint32_t k = 0; k < c.pictures; ++k)
        EXPECT_EQ(State(target, k).flags & (kH264StagePending | kH264NotDecoded), 0u) << "picture " << k;
    EXPECT_EQ(d->head.pictureCounter, 0u) << "the pipeline starts again";
    // Nothing is left for a second step.
    engine_->Video().ClearRecord();
    EXPECT_EQ(d->head.ops->deferredStep(&d->head), S_OK);
    EXPECT_EQ(Units(), UnitList{});
    Release(d);
}

TEST_F(H264StageTest, Path4sDeferredStepReconstructsThePicturesStillInThePipeline)
{
    // After five path-4 pictures 2 and 3 lack stage 2 and picture 4 lacks both stages: the first
    // job runs stage 1 of 4 beside stage 2 of 2 and 3, the second finishes 4. After four pictures
    // only a stage 2 is left. A single picture needs two jobs, since its stage 2 comes in a later
    // job than its stage 1.
    const DrainCase cases[] = {
        {"an unpaired last picture", 13, 0x100, 5, kH264Path4, {{{0, 1}, {3, 48}}, {{3, 48}}}},
        {"a pair", 13, 0x100, 4, kH264Path4, {{{3, 48}}}},
        {"one picture", 14, 0x1000000, 1, kH264Path4, {{{0, 1}}, {{3, 48}}}},
    };
    for (const DrainCase &c : cases)
        Drain(c);
}

// One path-6 stream a board: two streams' buffers pass its memory.
TEST_F(H264StageTest, Path6sDeferredStepAfterSixPictures)
{
    // Stage 1 of 0 to 3 and stage 2 of 0 and 1 have already run. The first job does stage 1 of 4
    // and 5 beside stage 2 of 2 and 3, the second does stage 2 of 4 and 5 and, being alone, uses
    // 96 threads.
    Drain({"six pictures", 16, 0x20000, 6, kH264Path6, {{{0, 2}, {3, 48}}, {{3, 96}}}});
}

TEST_F(H264StageTest, Path6sDeferredStepAfterThreePictures)
{
    // Nothing has run yet, as path 6 waits for a fourth picture. One job does stage 1 for all
    // three; stage 2 then takes pictures 0 and 1, and picture 2 by itself.
    Drain({"three pictures", 16, 0x20000, 3, kH264Path6, {{{0, 3}}, {{3, 96}}, {{3, 96}}}});
}

TEST_F(H264StageTest, SlotBlocksAreMadeOnceAndAFailedOneIsOutOfMemory)
{
    Chip(13, 0x100);
    H264Decoder *d = static_cast<H264Decoder *>(MakeDecoder(kH264E, 1920, 32));
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(1920, 32, 8);
    ASSERT_EQ(Execute(d, target, OneSlicePicture(0, 0)), S_OK);
    // The second slot's blocks cannot be made: the picture is marked and
    // the caller hears of it.
    const TestPicture one = OneSlicePicture(1, 1);
    // Made before the failure is armed. The first argument of FailHeapAllocations is how many
    // allocations still succeed, the second how many fail after that; two zeros switch it off.
    Sent sent = Buffers(one);
    simwin32::FailHeapAllocations(0, 64);
    EXPECT_EQ(Execute(d, target, one, &sent), E_OUTOFMEMORY);
    simwin32::FailHeapAllocations(0, 0);
    EXPECT_EQ(State(target, 1).flags & (kH264NotDecoded | kH264StagePending), kH264NotDecoded);
    // The failed picture does not count, so the loop below sends picture 1 once more and it takes
    // the same slot.
    EXPECT_EQ(d->head.pictureCounter, 1u);
    for (uint32_t n = 1; n < 4; ++n)
        ASSERT_EQ(Execute(d, target, OneSlicePicture(uint8_t(n), n)), S_OK);
    // Every slot and engine buffer made: later pictures allocate nothing
    // on the heap.
    std::vector<TestPicture> later;
    std::vector<Sent> buffers;
    for (uint32_t n = 4; n < 8; ++n) {
        later.push_back(OneSlicePicture(uint8_t(n), n));
        buffers.push_back(Buffers(later.back()));
    }
    // A thousand failures are far more than four pictures could use up unnoticed, so a single heap
    // allocation in these calls would fail the test. The pictures and their buffers were made
    // above for this reason.
    simwin32::FailHeapAllocations(0, 1000);
    for (uint32_t n = 4; n < 8; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Execute(d, target, later[n - 4], &buffers[n - 4]), S_OK);
        EXPECT_EQ(Units(), n % 2 ? (UnitList{{0, 2}, {3, 48}}) : UnitList{});
    }
    simwin32::FailHeapAllocations(0, 0);
    EXPECT_EQ(Faults(), "");
}

// Predicted pictures: the slice entries stage 2 reads name RefFrameList
// positions, the reference records keep the surfaces, and the
// descriptors of each picture's references carry their surfaces.
TEST_F(H264StageTest, PredictedPicturesListPositionsAndReferenceDescriptors)
{
    // Pictures 0 and 1 are intra and serve as the first references; each later picture refers to
    // the two before it. The slice lists them in the opposite order to RefFrameList, so surface
    // numbers and list positions cannot be confused.
    Chip(14, 0x1000000);
    H264Decoder *d = static_cast<H264Decoder *>(MakeDecoder(kH264E, 1920, 32));
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(1920, 32, 8);
    for (uint32_t n = 0; n < 6; ++n) {
        TestPicture t = OneSlicePicture(uint8_t(n), n);
        if (n >= 2) {
            // References: surfaces n - 1 and n - 2 at RefFrameList positions 0 and 1.
            DXVA_PicParams_H264 &pp = t.pp;
            pp.wBitFields &= uint16_t(~DXVA_H264_IntraPicFlag);
            pp.num_ref_frames = 2;
            pp.RefFrameList[0].bPicEntry = uint8_t(n - 1);
            pp.RefFrameList[1].bPicEntry = uint8_t(n - 2);
            // Surface k has the picture order count 2k in both fields, so surface n - 1 has 2n - 2
            // and surface n - 2 has 2n - 4. The current picture's own count, 2n, follows the same
            // rule.
            pp.FieldOrderCntList[0][0] = int(2 * n - 2), pp.FieldOrderCntList[0][1] = int(2 * n - 2);
            pp.FieldOrderCntList[1][0] = int(2 * n - 4), pp.FieldOrderCntList[1][1] = int(2 * n - 4);
            pp.CurrFieldOrderCnt[0] = pp.CurrFieldOrderCnt[1] = int(2 * n);
            // Two bits for each RefFrameList entry, one per field: 0xF marks both fields of
            // positions 0 and 1 as references.
            pp.UsedForReferenceFlags = 0xF;
            DXVA_Slice_H264_Long &e = t.entries[0];
            e.slice_type = 5; // P
            e.num_ref_idx_l0_active_minus1 = 1;
            e.RefPicList[0][0].bPicEntry = uint8_t(n - 2);
            e.RefPicList[0][1].bPicEntry = uint8_t(n - 1);
        }
        ASSERT_EQ(Execute(d, target, t), S_OK);
        EXPECT_EQ(State(target, n).flags & kH264NotDecoded, 0u) << n;
    }
    EXPECT_EQ(Faults(), "");
    // The job at 5 reconstructs pictures 2 and 3 (ring 2).
    const uint32_t ring = 2;
    for (uint32_t q = 0; q < 2; ++q) {
        SCOPED_TRACE(q);
        const uint32_t n = 2 + q;
        DXVA_Slice_H264_Long e;
        const Bytes entry = Read(Array(d, kH264SliceParamBuffers, ring), q * 15424, 864);
        std::memcpy(&e, entry.data(), sizeof e);
        EXPECT_EQ(e.RefPicList[0][0].bPicEntry, 1) << "surface n - 2 sits at position 1";
        EXPECT_EQ(e.RefPicList[0][1].bPicEntry, 0);
        const Bytes record = Read(Array(d, kH264RefRecordBuffers, ring), q * 7456, 64);
        // Picture 2 shows the difference: its slice entry holds positions 1 and 0, while the
        // record holds surfaces 0 and 1. Byte 0 is the surface being decoded.
        EXPECT_EQ(record[32], n - 2) << "the records keep the surfaces";
        EXPECT_EQ(record[33], n - 1);
        EXPECT_EQ(record[0], n);
        // The references' descriptors: luma l at 32q + l, chroma at 32q + 16 + l.
        const std::vector<uint32_t> w = ReadWords(Array(d, 11, ring), 0, 256);
        // 128 x 1920 is 245760, and shifted by 14 that is 15. Descriptors past the picture's two
        // references still carry this plane offset, but no surface address.
        const uint32_t planeBits = (128 * 1920) >> 14; // the chroma plane's offset
        for (uint32_t l = 0; l < 16; ++l) {
            const uint32_t luma = w[4 * (32 * q + l)], chroma = w[4 * (32 * q + 16 + l)];
            if (l < 2) {
                EXPECT_NE(luma, 0x17200000u) << "carries its surface's address " << l;
                EXPECT_NE(chroma, 0x17400000u | planeBits) << l;
            } else {
                EXPECT_EQ(luma, 0x17200000u) << l;
                EXPECT_EQ(chroma, 0x17400000u | planeBits) << l;
            }
            EXPECT_EQ(w[4 * (32 * q + l) + 1], 1920u / 4 | 32u << 16);
        }
    }
    // The stage-1 records of the job's pictures 4 and 5: two list-0 references, code P.
    const std::vector<uint32_t> r = ReadWords(Array(d, kH264UnitThreads, ring), 0, 32);
    for (uint32_t p = 0; p < 2; ++p) {
        // The word holds the reference count minus one, so 1 stands for the two entries of list 0.
        EXPECT_EQ(r[16 * p + 9], 1u);
        EXPECT_EQ(r[16 * p + 15], 5u);
        EXPECT_EQ(r[16 * p + 10] & 3, 1u) << "a P slice keeps its cabac_init_idc";
    }
}

// Field pairs: the second field keeps its first field's sequence number,
// each field's stage-1 records name its parity and half the macroblocks,
// and the pair's surface waits until both fields are reconstructed.
TEST_F(H264StageTest, FieldPairsShareTheirSequenceNumberAndSurface)
{
    Chip(13, 0x100);
    H264Decoder *d = static_cast<H264Decoder *>(MakeDecoder(kH264E, 1920, 64));
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(1920, 64, 8);
    // The numbers are checked relative to the counter's value at this point, so the test does not
    // depend on where it starts.
    const uint32_t before = d->m_Builder.m_SequenceCounter;
    for (uint32_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        TestPicture t = OneSlicePicture(uint8_t(n / 2), n, 4, DXVA_H264_field_pic_flag);
        // Surfaces 0, 0, 1, 1 with bit 7 set on every second picture: top and bottom field of two
        // pairs. The counter moves once per pair, so the four pictures raise it by two.
        t.pp.CurrPic.bPicEntry = uint8_t(n / 2 | (n % 2 ? 0x80 : 0));
        ASSERT_EQ(Execute(d, target, t), S_OK);
        EXPECT_EQ(d->head.secondField, n % 2);
        EXPECT_EQ(d->m_Builder.m_PictureOrderTable[n / 2].sequence, 4 * (before + n / 2));
        EXPECT_EQ(d->m_Builder.m_PictureOrderTable[n / 2].flags & 0x300, 0x100u) << "decoded as fields";
        EXPECT_NE(State(target, n / 2).flags & kH264StagePending, 0u);
    }
    EXPECT_EQ(d->m_Builder.m_SequenceCounter, before + 2);
    // The job at 3: stage 1 of surface 1's fields, stage 2 of surface 0's.
    const std::vector<uint32_t> r = ReadWords(Array(d, kH264UnitThreads, 1), 0, 32);
    for (uint32_t p = 0; p < 2; ++p) {
        EXPECT_EQ(r[16 * p + 1], 2 + p) << "top, then bottom";
        // The slice starts at macroblock 0, so the lower half is zero. The upper half is 120 x 4 /
        // 2 = 240.
        EXPECT_EQ(r[16 * p + 8], 240u << 16) << "half the frame's macroblocks";
    }
    EXPECT_EQ(State(target, 0).flags & kH264StagePending, 0u);
    EXPECT_NE(State(target, 1).flags & kH264StagePending, 0u);
    EXPECT_EQ(Faults(), "");
}

// A job whose reference array cannot be made: its pictures are marked and
// leave the pipeline; the next job reconstructs none of them.
TEST_F(H264StageTest, AJobWithoutItsReferenceArrayTakesItsPicturesOutOfThePipeline)
{
    Chip(13, 0x100);
    H264Decoder *d = static_cast<H264Decoder *>(MakeDecoder(kH264E, 1920, 32));
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(1920, 32, 8);
    ASSERT_EQ(Execute(d, target, OneSlicePicture(0, 0)), S_OK);
    const TestPicture one = OneSlicePicture(1, 1);
    Sent sent = Buffers(one);
    simwin32::FailHeapAllocations(6, 1000); // the slot's six blocks, then nothing
    // The call still reports success: unlike a slot that cannot be made, the loss of a whole job
    // is told only through the pictures' status flags.
    EXPECT_EQ(Execute(d, target, one, &sent), S_OK);
    EXPECT_EQ(d->head.job.references, nullptr);
    simwin32::FailHeapAllocations(0, 0);
    for (uint32_t k = 0; k < 2; ++k)
        EXPECT_EQ(State(target, k).flags & (kH264NotDecoded | kH264StagePending), kH264NotDecoded) << k;
    // Both pictures stay counted although they were dropped, so the next job is again due at
    // picture 3. It finds no pair ready for stage 2 and runs stage 1 alone.
    ASSERT_EQ(d->head.pictureCounter, 2u);
    ASSERT_EQ(Execute(d, target, OneSlicePicture(2, 2)), S_OK);
    ASSERT_EQ(Execute(d, target, OneSlicePicture(3, 3)), S_OK);
    EXPECT_EQ(Units(), (UnitList{{0, 2}})) << "no stage 2 for pictures whose stage 1 never ran";
    EXPECT_EQ(Faults(), "");
}

// A job whose submission the kernel refuses never ran: its pictures are
// marked and leave the pipeline as a job that cannot be built does.
TEST_F(H264StageTest, AJobTheKernelRefusesTakesItsPicturesOutOfThePipeline)
{
    Chip(13, 0x100);
    H264Decoder *d = static_cast<H264Decoder *>(MakeDecoder(kH264E, 1920, 32));
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(1920, 32, 8);
    ASSERT_EQ(Execute(d, target, OneSlicePicture(0, 0)), S_OK);
    const TestPicture one = OneSlicePicture(1, 1);
    // Built before the failure is armed, as in the test above. The zero count further down ends
    // the refusals, so the next two pictures are submitted normally.
    Sent sent = Buffers(one);
    // Every submission of this call is refused, the stage job's among them.
    simd3dkmt::FailNext(simd3dkmt::Thunk::Render, 100, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Execute(d, target, one, &sent), S_OK);
    simd3dkmt::FailNext(simd3dkmt::Thunk::Render, 0, STATUS_SUCCESS);
    for (uint32_t k = 0; k < 2; ++k)
        EXPECT_EQ(State(target, k).flags & (kH264NotDecoded | kH264StagePending), kH264NotDecoded) << k;
    ASSERT_EQ(Execute(d, target, OneSlicePicture(2, 2)), S_OK);
    ASSERT_EQ(Execute(d, target, OneSlicePicture(3, 3)), S_OK);
    EXPECT_EQ(Units(), (UnitList{{0, 2}})) << "no stage 2 for pictures whose stage 1 never ran";
    EXPECT_EQ(Faults(), "");
}

TEST_F(H264StageTest, PicturesTheStagesCannotTakeAreMarkedAndTakeNoSlot)
{
    const struct {
        const char *what;
        void (*change)(TestPicture &);
    } cases[] = {
        {"17 slices",
         [](TestPicture &t) {
             // Seventeen slices ten macroblocks apart stay inside the 240 of the picture and have
             // good payloads, so their number is the only reason to refuse. A picture's
             // slice-state block of 245760 bytes holds 16 states of 15360.
             std::vector<TestSlice> slices(17);
             for (uint32_t s = 0; s < 17; ++s)
                 slices[s].first = uint16_t(10 * s), slices[s].payload = Payload(20, s);
             t = MakePicture(120, 2, t.pp.CurrPic.bPicEntry, slices);
         }},
        {"first macroblock past the count", [](TestPicture &t) { t.entries[0].first_mb_in_slice = 240; }},
        {"QP -1", [](TestPicture &t) { t.entries[0].slice_qp_delta = -29; }},
        {"QP 52", [](TestPicture &t) { t.entries[0].slice_qp_delta = 24; }},
        {"bit offset past the slice", [](TestPicture &t) { t.entries[0].BitOffsetToSliceData = 8 * 200; }},
        {"zeros to the slice end",
         [](TestPicture &t) {
             // The entries still describe a range inside the stream, but no start code can be
             // found in it.
             std::fill(t.stream.begin(), t.stream.end(), 0);
         }},
        {"a slice past the data", [](TestPicture &t) { t.entries[0].SliceBytesInBuffer += 1; }},
        {"more macroblocks than the stream's buffers", [](TestPicture &t) { t.pp.wFrameHeightInMbsMinus1 = 2; }},
        {"8,161 macroblocks and more",
         [](TestPicture &t) {
             // 121 x 68 is 8228 macroblocks, above the 8160 of one property slot.
             t.pp.wFrameWidthInMbsMinus1 = 120;
             t.pp.wFrameHeightInMbsMinus1 = 67;
         }},
    };
    // One stream: each refused picture keeps the picture count, so the
    // next good picture takes its slot and the cadence goes on.
    Chip(13, 0x100);
    H264Decoder *d = static_cast<H264Decoder *>(MakeDecoder(kH264E, 1920, 32));
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(1920, 32, 8);
    for (uint32_t n = 0; n < 2; ++n)
        ASSERT_EQ(Execute(d, target, OneSlicePicture(uint8_t(n), n)), S_OK);
    // The count stays even at the top of each round: the good picture sent first makes it odd, and
    // the refused one arrives where a job would be due. In these pictures the QP is 28 plus the
    // delta, so the deltas -29 and 24 in the table give -1 and 52.
    uint32_t n = 2;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A good picture, then the refused one where a job would be due.
        ASSERT_EQ(Execute(d, target, OneSlicePicture(uint8_t(n % 8), n)), S_OK);
        const uint8_t surface = uint8_t((n + 1) % 8);
        TestPicture bad = OneSlicePicture(surface, n + 1);
        c.change(bad);
        // Surfaces come round again every eight pictures. Clearing the flags before each of the
        // two calls means that the marks checked afterwards were set by that call.
        State(target, surface).flags = 0;
        // A refused picture is no error of the call: it returns S_OK, and only the status flag
        // says that the surface was not decoded.
        ASSERT_EQ(Execute(d, target, bad), S_OK);
        EXPECT_EQ(State(target, surface).flags & (kH264NotDecoded | kH264StagePending), kH264NotDecoded);
        EXPECT_EQ(d->head.pictureCounter, n + 1) << "the next picture takes its slot";
        EXPECT_EQ(Units(), UnitList{}) << "no job for a refused picture";
        State(target, surface).flags = 0;
        ASSERT_EQ(Execute(d, target, OneSlicePicture(surface, n + 1)), S_OK);
        EXPECT_NE(State(target, surface).flags & kH264StagePending, 0u);
        EXPECT_EQ(Units(), (UnitList{{0, 2}, {3, 48}})) << "the good picture in the refused one's slot";
        EXPECT_EQ(Faults(), "");
        n += 2;
    }
}

} // namespace
