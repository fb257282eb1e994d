// The slice-header parser of short entries and its reference lists: headers
// written by the test from a description in slice_header() order and parsed
// back; initial lists on hand-built decoded-picture sets against the orders
// the test sorts by the standard's own keys; the list modification; hostile
// headers refused with their lists empty.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/h264/h264_decoder.h"
#include "decode/h264/slice_header.h"
#include "decode/h264/tests/header_writer.h"

namespace
{

using Bytes = std::vector<uint8_t>;

// One reference entry's explicit weights. The chroma arrays hold Cb, then Cr. A false flag sends
// only its own bit, and the parsed entry is then expected to carry the default weight, 1 shifted
// by the denominator, with offset 0.
struct WeightRow {
    bool luma = false;
    int32_t w = 0, o = 0;
    bool chroma = false;
    int32_t cw[2] = {}, co[2] = {};
};

// What a test header says, field by field.
struct Header {
    // The defaults describe a plain P slice at macroblock 0, so a test sets only what it is about.
    // Signed and unsigned members follow the Se and Ue codes they are written with.
    uint32_t firstMb = 0, sliceType = 0, frameNum = 0;
    bool field = false, bottom = false;
    uint32_t pocLsb = 0;
    int32_t deltaBottom = 0, delta0 = 0, delta1 = 0;
    uint32_t redundant = 0;
    bool direct = false, override = false;
    // Both counts are in the stream's minus-one form, so 3 means four active entries. They are
    // written only when 'override' is set, and l1 only for B slices.
    uint32_t l0 = 0, l1 = 0;
    // The commands leave out the closing idc of 3, which Write() adds itself. They are sent only
    // if the matching modFlag is set.
    std::vector<H264ListCommand> mod[2];
    bool modFlag[2] = {};
    uint32_t lumaDenom = 0, chromaDenom = 0;
    std::vector<WeightRow> weights[2];
    bool adaptive = false;
    // The closing operation 0 is left out, since Write() adds it. A zero among the arguments is
    // just a value, as in {3, 0, 2}.
    std::vector<std::vector<uint32_t>> marking; // {op, args...}
    uint32_t cabacInit = 0;
    int32_t qpDelta = 0, qsDelta = 0;
    uint32_t deblock = 0;
    int32_t alpha = 0, beta = 0;
    // The width is worked out by the test, not derived from the picture parameters. Zero bits
    // means that the field is absent from the header.
    uint32_t changeCycle = 0, changeCycleBits = 0;
};

// The header's bits in slice_header() order for 'pp' and NAL byte 'nal';
// 'bits' receives the header's length.
Bytes Write(const DXVA_PicParams_H264 &pp, uint8_t nal, const Header &h, uint32_t *bits = nullptr)
{
    H264HeaderWriter w;
    // Types 5 to 9 mean the same as 0 to 4, with the added promise that the whole picture uses
    // that type. The raw value is still what gets written, so type 10 yields a header that is laid
    // out like a P slice's.
    const uint32_t type = h.sliceType % 5;
    const bool b = type == 1, pOrSp = type == 0 || type == 3, intra = type == 2 || type == 4;
    w.Ue(h.firstMb);
    w.Ue(h.sliceType);
    w.Ue(0);
    // Only the low bits of frameNum are written, 4 of them with the value from Params(). The
    // number comes from the header description, not from pp.frame_num, so a test that cares for
    // both to agree has to copy it, as InterHeader() does.
    w.Bits(h.frameNum, pp.log2_max_frame_num_minus4 + 4u);
    if (!(pp.wBitFields & DXVA_H264_frame_mbs_only_flag)) {
        w.Bit(h.field);
        if (h.field)
            w.Bit(h.bottom);
    }
    // idr_pic_id is present in IDR slices only. Its value 3 takes five bits, 00100, so a parser
    // that missed the field would misread everything after it.
    if ((nal & 0x1F) == 5)
        w.Ue(3);
    if (pp.pic_order_cnt_type == 0) {
        w.Bits(h.pocLsb, pp.log2_max_pic_order_cnt_lsb_minus4 + 4u);
        // The second delta describes the bottom field of a frame, so a field picture does not send
        // it even when the flag is on.
        if (pp.pic_order_present_flag && !h.field)
            w.Se(h.deltaBottom);
    } else if (pp.pic_order_cnt_type == 1 && !pp.delta_pic_order_always_zero_flag) {
        w.Se(h.delta0);
        if (pp.pic_order_present_flag && !h.field)
            w.Se(h.delta1);
    }
    if (pp.redundant_pic_cnt_present_flag)
        w.Ue(h.redundant);
    if (b)
        w.Bit(h.direct);
    if (pOrSp || b) {
        w.Bit(h.override);
        if (h.override) {
            w.Ue(h.l0);
            if (b)
                w.Ue(h.l1);
        }
    }
    // Intra slices have no reference lists and write nothing here; P and SP slices write one
    // list's flag, B slices two.
    for (uint32_t l = 0; l < (intra ? 0u : b ? 2u : 1u); l++) {
        w.Bit(h.modFlag[l]);
        if (!h.modFlag[l])
            continue;
        for (const H264ListCommand &c : h.mod[l]) {
            w.Ue(c.idc);
            if (c.idc != 3)
                w.Ue(c.value);
        }
        w.Ue(3);
    }
    const uint32_t bipred = (pp.wBitFields >> DXVA_H264_weighted_bipred_idc_shift) & 3;
    // The table is sent for P and SP slices under the weighted_pred flag, and for B slices only
    // with bipred idc 1. Implicit weighting, idc 2, derives its weights and sends none.
    if (((pp.wBitFields & DXVA_H264_weighted_pred_flag) && pOrSp) || (bipred == 1 && b)) {
        w.Ue(h.lumaDenom);
        // A chroma_format_idc of 0 is monochrome: the chroma denominator and every entry's chroma
        // flag then drop out of the header.
        const bool chroma = (pp.wBitFields >> DXVA_H264_chroma_format_idc_shift) & 3;
        if (chroma)
            w.Ue(h.chromaDenom);
        // One row is written per element of h.weights, not per active entry. A parser reads as
        // many rows as there are active entries, so a well-formed header needs the two counts
        // equal; otherwise all later fields shift.
        for (uint32_t l = 0; l < (b ? 2u : 1u); l++)
            for (const WeightRow &r : h.weights[l]) {
                w.Bit(r.luma);
                if (r.luma)
                    w.Se(r.w), w.Se(r.o);
                if (!chroma)
                    continue;
                w.Bit(r.chroma);
                if (r.chroma)
                    for (uint32_t j = 0; j < 2; j++)
                        w.Se(r.cw[j]), w.Se(r.co[j]);
            }
    }
    // Bits 5 and 6 of the NAL byte are nal_ref_idc. Marking syntax exists only for reference
    // pictures, so 0x41 and 0x65 carry it and 0x01 does not.
    if (nal & 0x60) {
        if ((nal & 0x1F) == 5) {
            // An IDR picture has two plain flags here in place of the operation list:
            // no_output_of_prior_pics_flag 0, then long_term_reference_flag 1.
            w.Bit(0), w.Bit(1);
        } else {
            w.Bit(h.adaptive);
            if (h.adaptive) {
                for (const auto &op : h.marking)
                    for (uint32_t v : op)
                        w.Ue(v);
                w.Ue(0);
            }
        }
    }
    if (pp.entropy_coding_mode_flag && !intra)
        w.Ue(h.cabacInit);
    w.Se(h.qpDelta);
    if (type == 3 || type == 4) {
        // sp_for_switch_flag belongs to SP slices alone; SI slices go straight to the QS delta.
        if (type == 3)
            w.Bit(1);
        w.Se(h.qsDelta);
    }
    if (pp.deblocking_filter_control_present_flag) {
        w.Ue(h.deblock);
        // A value of 1 turns the filter off, and the two offsets are then absent.
        if (h.deblock != 1)
            w.Se(h.alpha), w.Se(h.beta);
    }
    if (h.changeCycleBits)
        w.Bits(h.changeCycle, h.changeCycleBits);
    // The length is taken before WithData() pads the last byte with ones and appends its four
    // bytes, so it is the exact bit position at which the header ends.
    if (bits)
        *bits = w.count;
    return w.WithData();
}

// A progressive 4:2:0 picture of 11 by 9 macroblocks, so valid first macroblocks run from 0 to 98.
// Frame numbers have 4 bits, which makes MaxFrameNum 16. By default list 0 has two active entries
// and list 1 has one.
DXVA_PicParams_H264 Params()
{
    DXVA_PicParams_H264 pp = {};
    pp.wFrameWidthInMbsMinus1 = 10;
    pp.wFrameHeightInMbsMinus1 = 8;
    pp.CurrPic.bPicEntry = 5;
    pp.wBitFields = DXVA_H264_frame_mbs_only_flag | 1 << DXVA_H264_chroma_format_idc_shift;
    pp.log2_max_frame_num_minus4 = 0;
    pp.frame_num = 9;
    pp.num_ref_idx_l0_active_minus1 = 1;
    pp.num_ref_idx_l1_active_minus1 = 0;
    // 0xFF marks an unused entry. Left at zero, each of them would name surface 0 as a reference.
    for (auto &e : pp.RefFrameList)
        e.bPicEntry = 0xFF;
    return pp;
}

// A decoder object with nothing but the parser's state in use.
struct Parser {
    // The object is only zeroed storage: neither the constructor nor the destructor of H264Decoder
    // runs, and the memory is released as plain bytes. 'block' has to stay declared before 'd',
    // whose initializer reads it.
    std::unique_ptr<uint8_t[]> block{new uint8_t[sizeof(H264Decoder)]()};
    H264Decoder *d = reinterpret_cast<H264Decoder *>(block.get());
    DXVA_Slice_H264_Long e = {};
    int32_t Parse(const DXVA_PicParams_H264 &pp, uint8_t nal, const Bytes &data, bool newPicture = true)
    {
        // Zeroed list state is what makes the parser build the lists afresh. Passing newPicture as
        // false keeps them, as for a further slice of the same picture.
        if (newPicture)
            std::memset(d->m_ParserListState, 0, sizeof d->m_ParserListState);
        // The fill is neither 0 nor 0xFF, so a field the parser forgets to set does not pass for a
        // default or an empty entry, and results of an earlier call cannot leak into this one.
        std::memset(&e, 0x77, sizeof e);
        return h264ParseSliceHeader(nal, d, &pp, data.data(), uint32_t(data.size()), &e);
    }
    // Gives the raw entries: the surface in the low seven bits, and 0x80 for a bottom field.
    // Asking for more than the active entries shows whether the rest is 0xFF.
    std::vector<uint8_t> List(uint32_t l, uint32_t n) const
    {
        std::vector<uint8_t> v;
        for (uint32_t i = 0; i < n; i++)
            v.push_back(e.RefPicList[l][i].bPicEntry);
        return v;
    }
    // Checks all entries of both lists, not just the active ones. After Parse() it holds only if
    // the parser itself wrote 0xFF over the 0x77 fill.
    bool NoLists() const
    {
        for (const auto &list : e.RefPicList)
            for (const auto &x : list)
                if (x.bPicEntry != 0xFF)
                    return false;
        return true;
    }
};

// ---- Header fields ----------------------------------------------------------------------

struct FieldCase {
    const char *what;
    uint8_t nal;
    // Adjusts a fresh Params() and a default Header together, since many header fields exist only
    // if the picture parameters call for them.
    std::function<void(DXVA_PicParams_H264 &, Header &)> set;
};

// Each case is written and parsed with the same parameters and NAL byte, then compared with its
// description. The bit offset is the broadest check: a field skipped or read at the wrong width
// moves it even where the field itself is not compared.
TEST(H264SliceHeader, FieldsComeBackAsWritten)
{
    const FieldCase cases[] = {
        {"P CAVLC, counts overridden, deblocking offsets", 0x41,
         [](DXVA_PicParams_H264 &pp, Header &h) {
             pp.deblocking_filter_control_present_flag = 1;
             h.firstMb = 33, h.sliceType = 5, h.override = true, h.l0 = 3, h.qpDelta = -7;
             h.deblock = 2, h.alpha = -3, h.beta = 6;
         }},
        {"B CABAC, direct, weights", 0x01,
         [](DXVA_PicParams_H264 &pp, Header &h) {
             pp.entropy_coding_mode_flag = 1;
             pp.wBitFields |= 1 << DXVA_H264_weighted_bipred_idc_shift;
             // Two active entries in each list, to match the two weight rows per list below.
             h.sliceType = 1, h.direct = true, h.override = true, h.l0 = 1, h.l1 = 1, h.cabacInit = 2;
             h.lumaDenom = 5, h.chromaDenom = 2;
             // The rows mix the flags. Entry 0 sends luma only, so its chroma weights are expected
             // as 1 << 2 = 4; entry 1 sends chroma only, so its luma weight is expected as 1 << 5
             // = 32.
             h.weights[0] = {{true, -20, 7, false, {}, {}}, {false, 0, 0, true, {3, -4}, {5, -128}}};
             // Covers both ends of the signed 8-bit range. The empty last row still writes its two
             // zero flags, so its weights are expected to be the defaults 32 and 4.
             h.weights[1] = {{true, 127, -128, true, {-128, 127}, {1, 2}}, {}};
             h.qpDelta = 12;
         }},
        {"I (slice_type 7)", 0x65, [](DXVA_PicParams_H264 &, Header &h) { h.sliceType = 7, h.qpDelta = 3; }},
        {"SP and SI with their QS delta", 0x41,
         [](DXVA_PicParams_H264 &, Header &h) { h.sliceType = 3, h.qsDelta = -9; }},
        {"SI", 0x21, [](DXVA_PicParams_H264 &, Header &h) { h.sliceType = 9, h.qsDelta = 51; }},
        {"order counts type 0 with the bottom delta, redundant count, marking", 0x41,
         [](DXVA_PicParams_H264 &pp, Header &h) {
             // Seven bits of order count, enough for the 99 below.
             pp.log2_max_pic_order_cnt_lsb_minus4 = 3, pp.pic_order_present_flag = 1;
             pp.redundant_pic_cnt_present_flag = 1;
             h.pocLsb = 99, h.deltaBottom = -2, h.redundant = 17, h.adaptive = true;
             // Operations with one and with two arguments. The parsed marking is not compared; a
             // wrong number of arguments would show in the fields behind it and in the bit offset.
             h.marking = {{1, 4}, {2, 1}, {3, 0, 2}, {6, 1}, {4, 3}};
         }},
        {"order counts type 1, a field, slice groups of type 4", 0x41,
         [](DXVA_PicParams_H264 &pp, Header &h) {
             // The field flag is written only for streams that are not frame_mbs_only, so this bit
             // has to go before a field can be described.
             pp.wBitFields &= ~DXVA_H264_frame_mbs_only_flag;
             pp.wBitFields |= DXVA_H264_field_pic_flag;
             pp.pic_order_cnt_type = 1, pp.pic_order_present_flag = 1;
             pp.num_slice_groups_minus1 = 2, pp.slice_group_map_type = 4;
             pp.wFrameHeightInMbsMinus1 = 9;        // 11 x 5 map units
             // The rate is 7 map units. 55 / 7 rounded up is 8, and the values 0 to 8 need 4 bits.
             // The parser has to find this width itself; the test sees it only through
             // BitOffsetToSliceData.
             pp.slice_group_change_rate_minus1 = 6; // 55 / 7 + 1 -> 4 bits
             h.field = true, h.bottom = true, h.delta0 = 5, h.changeCycle = 11, h.changeCycleBits = 4;
             h.sliceType = 2;
         }},
    };
    for (const FieldCase &c : cases) {
        SCOPED_TRACE(c.what);
        DXVA_PicParams_H264 pp = Params();
        Header h;
        c.set(pp, h);
        uint32_t bits = 0;
        const Bytes data = Write(pp, c.nal, h, &bits);
        Parser parser;
        ASSERT_EQ(parser.Parse(pp, c.nal, data), 0);
        const DXVA_Slice_H264_Long &e = parser.e;
        const uint32_t type = h.sliceType % 5;
        EXPECT_EQ(e.first_mb_in_slice, h.firstMb);
        EXPECT_EQ(e.slice_type, type);
        // CABAC data starts on a byte boundary, so the length is rounded up to a multiple of 8;
        // CAVLC data follows the last header bit.
        EXPECT_EQ(e.BitOffsetToSliceData, pp.entropy_coding_mode_flag ? (bits + 7) & ~7u : bits);
        // Without an override the picture's default count is expected, in intra slices too,
        // although these have no lists.
        EXPECT_EQ(e.num_ref_idx_l0_active_minus1, h.override ? h.l0 : pp.num_ref_idx_l0_active_minus1);
        // Outside B slices list 1 has no active entries, and 0 minus 1 stored in a byte is 255.
        // The 0 for a B slice without an override is the default in Params().
        EXPECT_EQ(e.num_ref_idx_l1_active_minus1, type == 1 ? (h.override ? h.l1 : 0u) : 255u);
        EXPECT_EQ(e.slice_qp_delta, h.qpDelta);
        EXPECT_EQ(e.slice_qs_delta, h.qsDelta);
        EXPECT_EQ(e.redundant_pic_cnt, h.redundant);
        EXPECT_EQ(e.direct_spatial_mv_pred_flag, h.direct ? 1 : 0);
        EXPECT_EQ(e.cabac_init_idc, h.cabacInit);
        EXPECT_EQ(e.disable_deblocking_filter_idc, h.deblock);
        EXPECT_EQ(e.slice_alpha_c0_offset_div2, h.alpha);
        EXPECT_EQ(e.slice_beta_offset_div2, h.beta);
        EXPECT_EQ(e.luma_log2_weight_denom, h.lumaDenom);
        EXPECT_EQ(e.chroma_log2_weight_denom, h.chromaDenom);
        // Weights: what was sent, the standard's defaults where no flag
        // was; nothing past the active entries.
        for (uint32_t l = 0; l < 2; l++)
            for (uint32_t i = 0; i < 32; i++) {
                // Rows are luma, Cb and Cr; columns are weight and offset, the layout of one
                // Weights entry, so memcmp can compare them whole. Entries that sent no row stay
                // all zero here, which differs from the defaults of a row whose flags are off.
                SHORT want[3][2] = {};
                if (i < h.weights[l].size()) {
                    const WeightRow &r = h.weights[l][i];
                    want[0][0] = SHORT(r.luma ? r.w : 1 << h.lumaDenom);
                    want[0][1] = SHORT(r.luma ? r.o : 0);
                    for (uint32_t j = 0; j < 2; j++) {
                        want[1 + j][0] = SHORT(r.chroma ? r.cw[j] : 1 << h.chromaDenom);
                        want[1 + j][1] = SHORT(r.chroma ? r.co[j] : 0);
                    }
                }
                EXPECT_EQ(std::memcmp(want, e.Weights[l][i], sizeof want), 0)
                    << "list " << l << " entry " << i;
            }
        if (type == 2 || type == 4) {
            EXPECT_TRUE(parser.NoLists()) << "intra slices have no lists";
        }
    }
}

// A CABAC header of 37 bits starts its data at bit 40.
TEST(H264SliceHeader, CabacDataStartsAtTheNextByte)
{
    // With 8 order count bits the header has 35 bits: 5 for the first macroblock, 3 for the type,
    // 1 for the parameter set, 16 for the frame number, 8 for the order count, 1 for marking and 1
    // for the QP delta. Two steps of the loop bring it to 37.
    DXVA_PicParams_H264 pp = Params();
    pp.entropy_coding_mode_flag = 1;
    pp.log2_max_frame_num_minus4 = 12;
    Header h;
    h.sliceType = 2, h.firstMb = 6;
    pp.log2_max_pic_order_cnt_lsb_minus4 = 4;
    uint32_t bits = 0;
    Bytes data = Write(pp, 0x41, h, &bits);
    // Grow the picture-order field until the header is 37 bits long.
    while (bits < 37 && pp.log2_max_pic_order_cnt_lsb_minus4 < 12) {
        pp.log2_max_pic_order_cnt_lsb_minus4++;
        data = Write(pp, 0x41, h, &bits);
    }
    ASSERT_EQ(bits, 37u);
    Parser parser;
    ASSERT_EQ(parser.Parse(pp, 0x41, data), 0);
    EXPECT_EQ(parser.e.BitOffsetToSliceData, 40);
    // The same bytes serve for CAVLC, because an intra header has no cabac_init_idc and so is
    // identical in both modes.
    pp.entropy_coding_mode_flag = 0;
    ASSERT_EQ(parser.Parse(pp, 0x41, data), 0);
    EXPECT_EQ(parser.e.BitOffsetToSliceData, 37) << "CAVLC data follows at once";
}

// ---- Initial lists ----------------------------------------------------------------------

// One reference frame of the test's decoded-picture set.
struct Ref {
    uint8_t surface;
    bool longTerm;
    uint16_t frameNum; // LongTermFrameIdx for long-term ones
    // Order counts of the top and the bottom field.
    int32_t poc[2];
    // Bit 0 marks the top field as a reference and bit 1 the bottom field; 3 is a whole frame.
    uint32_t used = 3;
};

// Fills the reference arrays in the order given and replaces all the reference flags. Entries past
// 'refs' keep what 'pp' had, which is 0xFF after Params(). At two flag bits per frame, the 32-bit
// mask has room for 16 frames.
DXVA_PicParams_H264 WithRefs(DXVA_PicParams_H264 pp, const std::vector<Ref> &refs)
{
    pp.UsedForReferenceFlags = 0;
    for (size_t i = 0; i < refs.size(); i++) {
        // In RefFrameList the top bit means long-term. In the slice's RefPicList, which
        // Parser::List() reads, the same bit means bottom field.
        pp.RefFrameList[i].bPicEntry = uint8_t(refs[i].surface | (refs[i].longTerm ? 0x80 : 0));
        pp.FrameNumList[i] = refs[i].frameNum;
        pp.FieldOrderCntList[i][0] = refs[i].poc[0];
        pp.FieldOrderCntList[i][1] = refs[i].poc[1];
        pp.UsedForReferenceFlags |= refs[i].used << (2 * i);
    }
    return pp;
}

// The test's own frame orders, by the keys the standard names.
std::vector<uint8_t> ExpectedFrames(const DXVA_PicParams_H264 &pp, const std::vector<Ref> &refs, int list)
{
    const int32_t maxFrameNum = 1 << (pp.log2_max_frame_num_minus4 + 4);
    const auto wrap = [&](const Ref &r) {
        // A frame number above the current one dates from before the counter wrapped, so
        // MaxFrameNum is taken off: with 16 and a current number of 6, 14 becomes -2 and sorts as
        // the oldest.
        return r.frameNum > pp.frame_num ? int32_t(r.frameNum) - maxFrameNum : int32_t(r.frameNum);
    };
    std::vector<Ref> shortTerm, longTerm, before, after;
    const int32_t current = std::min(pp.CurrFieldOrderCnt[0], pp.CurrFieldOrderCnt[1]);
    for (const Ref &r : refs) {
        if (r.used != 3)
            continue;
        (r.longTerm ? longTerm : shortTerm).push_back(r);
        const int32_t poc = std::min(r.poc[0], r.poc[1]);
        // Both comparisons are strict, so a frame whose order count equals the current one lands
        // in neither half and is missing from the B lists. It stays in the P order.
        if (!r.longTerm && poc < current)
            before.push_back(r);
        if (!r.longTerm && poc > current)
            after.push_back(r);
    }
    std::sort(longTerm.begin(), longTerm.end(),
              [](const Ref &a, const Ref &b) { return a.frameNum < b.frameNum; });
    const auto poc = [](const Ref &r) { return std::min(r.poc[0], r.poc[1]); };
    std::vector<Ref> order;
    if (list < 0) {
        std::sort(shortTerm.begin(), shortTerm.end(),
                  [&](const Ref &a, const Ref &b) { return wrap(a) > wrap(b); });
        order = shortTerm;
    } else {
        std::sort(before.begin(), before.end(), [&](const Ref &a, const Ref &b) { return poc(a) > poc(b); });
        std::sort(after.begin(), after.end(), [&](const Ref &a, const Ref &b) { return poc(a) < poc(b); });
        order = list == 0 ? before : after;
        // List 0 takes the past frames first, nearest first, then the future ones; list 1 the
        // reverse. Both conditionals have to pick the same vector, or the iterators would not form
        // a range.
        order.insert(order.end(), (list == 0 ? after : before).begin(), (list == 0 ? after : before).end());
    }
    // Long-term frames close every order and are sorted by index alone, whatever their order
    // counts.
    order.insert(order.end(), longTerm.begin(), longTerm.end());
    std::vector<uint8_t> out;
    for (const Ref &r : order)
        out.push_back(r.surface);
    return out;
}

// 'l0' and 'l1' are counts minus one and are sent as an override. The field and bottom flags
// follow 'pp'. No weight rows are supplied, so 'pp' must not ask for explicit weights; only list 0
// can be modified.
Bytes InterHeader(const DXVA_PicParams_H264 &pp, uint32_t type, uint32_t l0, uint32_t l1,
                  const std::vector<H264ListCommand> &mod0 = {}, uint8_t nal = 0x41)
{
    Header h;
    h.sliceType = type, h.override = true, h.l0 = l0, h.l1 = l1;
    h.frameNum = pp.frame_num;
    h.field = pp.wBitFields & DXVA_H264_field_pic_flag;
    h.bottom = pp.CurrPic.bPicEntry & 0x80;
    h.mod[0] = mod0, h.modFlag[0] = !mod0.empty();
    return Write(pp, nal, h);
}

// The active counts equal the sizes of the expected lists, so neither padding nor cutting hides an
// error. Literal lists stand beside the computed ones to keep ExpectedFrames() itself honest.
TEST(H264RefLists, FramesFollowTheStandardsOrders)
{
    DXVA_PicParams_H264 pp = Params();
    pp.frame_num = 6;
    pp.CurrFieldOrderCnt[0] = 40, pp.CurrFieldOrderCnt[1] = 41;
    const std::vector<Ref> refs = {
        {1, false, 5, {30, 31}},  {2, false, 3, {50, 51}},    {3, false, 14, {20, 21}}, // 14 wraps to -2
        {4, true, 2, {10, 11}},   {6, false, 4, {60, 61}},    {7, true, 0, {70, 71}},
        {8, false, 1, {36, 35}},  {9, false, 2, {45, 44}, 1}, // one field only: in no frame list
        {10, false, 0, {40, 42}},                             // the current order count: in no B list
    };
    pp = WithRefs(pp, refs);
    Parser parser;
    const std::vector<uint8_t> p = ExpectedFrames(pp, refs, -1);
    ASSERT_EQ(parser.Parse(pp, 0x41, InterHeader(pp, 0, uint32_t(p.size() - 1), 0)), 0);
    EXPECT_EQ(parser.List(0, uint32_t(p.size())), p);
    // The wrapped numbers are 5, 4, 3, 1, 0 and -2 for the first six surfaces, followed by
    // long-term indices 0 and 2.
    EXPECT_EQ(p, (std::vector<uint8_t>{1, 6, 2, 8, 10, 3, 7, 4}));

    const std::vector<uint8_t> b0 = ExpectedFrames(pp, refs, 0), b1 = ExpectedFrames(pp, refs, 1);
    ASSERT_EQ(
        parser.Parse(pp, 0x01, InterHeader(pp, 1, uint32_t(b0.size() - 1), uint32_t(b1.size() - 1)), true),
        0);
    EXPECT_EQ(parser.List(0, uint32_t(b0.size())), b0);
    EXPECT_EQ(parser.List(1, uint32_t(b1.size())), b1);
    // Before order count 40 come 35, 30 and 20, after it 50 and 60, then the long-term frames.
    EXPECT_EQ(b0, (std::vector<uint8_t>{8, 1, 3, 2, 6, 7, 4}));
}

// The fields of the sorted frames alternate from the current parity; a
// parity that runs out leaves the rest to the other.
std::vector<uint8_t> Alternate(const std::vector<Ref> &frames, uint32_t parity)
{
    std::vector<uint8_t> out;
    size_t same = 0, other = 0;
    // Field index 0 is top and 1 is bottom; parity is 1 or 2.
    const uint32_t s = parity - 1, o = 1 - s;
    // Steps over frames whose field of this parity is no reference. Each parity has its own
    // position, so a missing field is replaced by the next one available and leaves no gap.
    const auto next = [&](size_t from, uint32_t f) {
        while (from < frames.size() && !((frames[from].used >> f) & 1))
            from++;
        return from;
    };
    for (;;) {
        same = next(same, s);
        other = next(other, o);
        if (same >= frames.size() && other >= frames.size())
            break;
        if (same < frames.size())
            out.push_back(uint8_t(frames[same++].surface | (s ? 0x80 : 0)));
        if (other < frames.size())
            out.push_back(uint8_t(frames[other++].surface | (o ? 0x80 : 0)));
    }
    return out;
}

TEST(H264RefLists, FieldsAlternateFromTheCurrentParity)
{
    for (const uint32_t parity : {1u, 2u}) {
        SCOPED_TRACE(parity == 1 ? "top field" : "bottom field");
        DXVA_PicParams_H264 pp = Params();
        pp.wBitFields &= ~DXVA_H264_frame_mbs_only_flag;
        pp.wBitFields |= DXVA_H264_field_pic_flag;
        pp.CurrPic.bPicEntry = uint8_t(5 | (parity == 2 ? 0x80 : 0));
        pp.frame_num = 7;
        // Only the current field's order count is set; that of the other parity stays 0.
        pp.CurrFieldOrderCnt[parity - 1] = 40;
        // The current frame's first field is a reference too (surface 5);
        // the player marks both of its fields, but the current field is no
        // reference of itself.
        std::vector<Ref> refs = {
            {1, false, 4, {30, 31}}, {2, false, 6, {50, 51}, 2}, {3, false, 5, {20, 21}, 1},
            {4, true, 1, {10, 11}},  {6, true, 0, {60, 61}, 2},  {5, false, 7, {38, 39}, 3},
        };
        pp = WithRefs(pp, refs);
        // This has to follow WithRefs(): the parser is given both fields marked, while the
        // expected order drops the current one. Changed earlier, the parser would have nothing to
        // leave out.
        refs.back().used = parity == 1 ? 2 : 1;
        // P: short-term frames by descending FrameNumWrap, long-term by
        // ascending LongTermFrameIdx, each alternated.
        std::vector<Ref> shortTerm, longTerm;
        for (const Ref &r : refs)
            (r.longTerm ? longTerm : shortTerm).push_back(r);
        std::sort(shortTerm.begin(), shortTerm.end(),
                  [](const Ref &a, const Ref &b) { return a.frameNum > b.frameNum; });
        std::sort(longTerm.begin(), longTerm.end(),
                  [](const Ref &a, const Ref &b) { return a.frameNum < b.frameNum; });
        // For a top field the short-term frames are 5, 2, 3, 1. Tops exist for 3 and 1, bottoms
        // for 5, 2 and 1, which gives 3, 0x85, 1, 0x82, 0x81; the long-term part is 4, 0x86, 0x84.
        std::vector<uint8_t> p = Alternate(shortTerm, parity), lt = Alternate(longTerm, parity);
        p.insert(p.end(), lt.begin(), lt.end());
        Parser parser;
        ASSERT_EQ(parser.Parse(pp, 0x41, InterHeader(pp, 0, uint32_t(p.size() - 1), 0)), 0);
        EXPECT_EQ(parser.List(0, uint32_t(p.size())), p);

        // B: order counts at most the current field's descending, then the
        // others ascending (list 1 the other way round), then long-term.
        const auto poc = [](const Ref &r) {
            // A frame with one reference field counts with that field's order count, a whole one
            // with the smaller of the two.
            return r.used == 3 ? std::min(r.poc[0], r.poc[1]) : r.used == 1 ? r.poc[0] : r.poc[1];
        };
        std::vector<Ref> before, after;
        for (const Ref &r : shortTerm)
            (poc(r) <= 40 ? before : after).push_back(r);
        std::sort(before.begin(), before.end(), [&](const Ref &a, const Ref &b) { return poc(a) > poc(b); });
        std::sort(after.begin(), after.end(), [&](const Ref &a, const Ref &b) { return poc(a) < poc(b); });
        std::vector<Ref> first = before, second = after;
        first.insert(first.end(), after.begin(), after.end());
        second.insert(second.end(), before.begin(), before.end());
        // For a top field the frames of list 0 are 5 (39), 1 (30), 3 (20) and 2 (51), which
        // alternate to 1, 0x85, 3, 0x81, 0x82.
        std::vector<uint8_t> b0 = Alternate(first, parity), b1 = Alternate(second, parity);
        b0.insert(b0.end(), lt.begin(), lt.end());
        b1.insert(b1.end(), lt.begin(), lt.end());
        ASSERT_EQ(
            parser.Parse(pp, 0x01, InterHeader(pp, 1, uint32_t(b0.size() - 1), uint32_t(b1.size() - 1))), 0);
        EXPECT_EQ(parser.List(0, uint32_t(b0.size())), b0);
        EXPECT_EQ(parser.List(1, uint32_t(b1.size())), b1);
    }
}

TEST(H264RefLists, ShortListsArePaddedAndEqualListsSwapped)
{
    DXVA_PicParams_H264 pp = Params();
    pp.frame_num = 3;
    pp.CurrFieldOrderCnt[0] = pp.CurrFieldOrderCnt[1] = 100;
    pp = WithRefs(pp, {{1, false, 1, {10, 11}}, {2, false, 2, {20, 21}}});
    Parser parser;
    // Two pictures, four active entries: the last repeated.
    ASSERT_EQ(parser.Parse(pp, 0x41, InterHeader(pp, 0, 3, 0)), 0);
    // The fifth entry lies past the active ones and has to be empty.
    EXPECT_EQ(parser.List(0, 5), (std::vector<uint8_t>{2, 1, 1, 1, 0xFF}));
    // Every picture before the current one: list 1 equals list 0 and has
    // its first two entries swapped; list 1 keeps its length with holes.
    ASSERT_EQ(parser.Parse(pp, 0x01, InterHeader(pp, 1, 1, 3)), 0);
    EXPECT_EQ(parser.List(0, 3), (std::vector<uint8_t>{2, 1, 0xFF}));
    EXPECT_EQ(parser.List(1, 5), (std::vector<uint8_t>{1, 2, 0xFF, 0xFF, 0xFF}));
    // One picture: nothing to swap.
    pp = WithRefs(Params(), {{1, false, 1, {10, 11}}});
    // 'pp' was rebuilt from Params(), so the current order counts have to be set again for the
    // frame to lie before the picture.
    pp.CurrFieldOrderCnt[0] = pp.CurrFieldOrderCnt[1] = 100;
    ASSERT_EQ(parser.Parse(pp, 0x01, InterHeader(pp, 1, 0, 0)), 0);
    EXPECT_EQ(parser.List(1, 1), (std::vector<uint8_t>{1}));
}

// The lists are built at the picture's first P or B slice and kept.
TEST(H264RefLists, ListsAreBuiltOncePerPicture)
{
    DXVA_PicParams_H264 pp = WithRefs(Params(), {{1, false, 1, {10, 11}}, {2, false, 2, {20, 21}}});
    Parser parser;
    ASSERT_EQ(parser.Parse(pp, 0x41, InterHeader(pp, 0, 1, 0)), 0);
    EXPECT_EQ(parser.List(0, 2), (std::vector<uint8_t>{2, 1}));
    // Names a surface the first picture does not have, so the result tells whether the lists were
    // kept or rebuilt.
    DXVA_PicParams_H264 other = WithRefs(Params(), {{3, false, 1, {10, 11}}});
    ASSERT_EQ(parser.Parse(other, 0x41, InterHeader(other, 0, 1, 0), false), 0);
    EXPECT_EQ(parser.List(0, 2), (std::vector<uint8_t>{2, 1})) << "the same picture's lists";
    ASSERT_EQ(parser.Parse(other, 0x41, InterHeader(other, 0, 1, 0), true), 0);
    EXPECT_EQ(parser.List(0, 2), (std::vector<uint8_t>{3, 3})) << "a new picture's";
}

// ---- Modification -------------------------------------------------------------------------

TEST(H264RefLists, ModificationCommandsMoveTheirPicturesToTheFront)
{
    // Frame numbers 8, 7, 5 (short-term), 3 and wrapped 14 (-2), long-term
    // index 1; the current frame_num is 9 (MaxFrameNum 16).
    DXVA_PicParams_H264 pp = Params();
    pp.frame_num = 9;
    pp = WithRefs(pp, {{1, false, 8, {1, 1}},
                       {2, false, 7, {2, 2}},
                       {3, false, 5, {3, 3}},
                       {4, false, 3, {4, 4}},
                       {6, false, 14, {5, 5}},
                       {7, true, 1, {6, 6}}});
    // Commands are {idc, value}. Idc 0 subtracts value + 1 from the running picture number and idc
    // 1 adds it, starting from frame_num 9; idc 2 names a long-term picture directly. The running
    // number carries over: {0, 3} gives 5, then {0, 1} gives 3. {0, 10} gives -2, the wrapped
    // frame 14. The picture moved to the front is removed from its old place, and the list is cut
    // to its active length.
    const struct {
        const char *what;
        std::vector<H264ListCommand> commands;
        uint32_t activeMinus1;
        std::vector<uint8_t> want;
    } rows[] = {
        // Initial: 1 (8), 2 (7), 3 (5), 4 (3), 6 (-2), 7 (long 1).
        {"none", {}, 5, {1, 2, 3, 4, 6, 7}},
        {"picture 5 first (9 - 4)", {{0, 3}}, 5, {3, 1, 2, 4, 6, 7}},
        {"then 3, then the long-term", {{0, 3}, {0, 1}, {2, 1}}, 5, {3, 4, 7, 1, 2, 6}},
        {"a subtraction past 0 wraps to the wrapped frame", {{0, 10}}, 5, {6, 1, 2, 3, 4, 7}},
        {"an addition from 9 - 4 back to 8", {{0, 3}, {1, 2}}, 5, {3, 1, 2, 4, 6, 7}},
        {"two active entries", {{0, 5}}, 1, {4, 1}},
        {"a picture not there leaves a hole at the front", {{0, 2}}, 2, {0xFF, 1, 2}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Parser parser;
        ASSERT_EQ(parser.Parse(pp, 0x41, InterHeader(pp, 0, r.activeMinus1, 0, r.commands)), 0);
        EXPECT_EQ(parser.List(0, uint32_t(r.want.size())), r.want);
    }
}

// Fields of the current parity are numbered 2 * FrameNumWrap + 1, those of the other parity 2 *
// FrameNumWrap. One command therefore picks a single field, and its partner keeps its place in the
// list.
TEST(H264RefLists, FieldModificationCountsFieldPictureNumbers)
{
    // A top field with frame_num 4: CurrPicNum 9, MaxPicNum 32. Frame 3's
    // top field has PicNum 7, its bottom 6; frame 2's 5 and 4.
    DXVA_PicParams_H264 pp = Params();
    pp.wBitFields &= ~DXVA_H264_frame_mbs_only_flag;
    pp.wBitFields |= DXVA_H264_field_pic_flag;
    pp.CurrPic.bPicEntry = 5;
    pp.frame_num = 4;
    pp = WithRefs(pp, {{1, false, 3, {1, 2}}, {2, false, 2, {3, 4}}});
    Parser parser;
    // Initial: 1 top (7), 1 bottom (6), 2 top (5), 2 bottom (4).
    ASSERT_EQ(parser.Parse(pp, 0x41, InterHeader(pp, 0, 3, 0)), 0);
    EXPECT_EQ(parser.List(0, 4), (std::vector<uint8_t>{1, 0x81, 2, 0x82}));
    // 9 - 5 = 4: frame 2's bottom field first.
    ASSERT_EQ(parser.Parse(pp, 0x41, InterHeader(pp, 0, 3, 0, {{0, 4}})), 0);
    EXPECT_EQ(parser.List(0, 4), (std::vector<uint8_t>{0x82, 1, 0x81, 2}));
}

// ---- Hostile headers ------------------------------------------------------------------------

TEST(H264SliceHeader, HostileHeadersAreRefusedWithNoLists)
{
    DXVA_PicParams_H264 base = WithRefs(Params(), {{1, false, 1, {10, 11}}, {2, false, 2, {20, 21}}});
    // Makes every P header carry a weight table, so that the denominator case and the cuts below
    // reach it.
    base.wBitFields |= DXVA_H264_weighted_pred_flag;
    const struct {
        const char *what;
        std::function<void(DXVA_PicParams_H264 &, Header &)> set;
    } rows[] = {
        {"40 active entries", [](DXVA_PicParams_H264 &, Header &h) { h.override = true, h.l0 = 39; }},
        {"more commands than entries",
         [](DXVA_PicParams_H264 &, Header &h) {
             // Three commands for two active entries; each is valid by itself, and only their
             // number is too large.
             h.modFlag[0] = true, h.mod[0] = {{0, 0}, {0, 0}, {0, 0}};
         }},
        {"a command of idc 4",
         [](DXVA_PicParams_H264 &, Header &h) {
             h.modFlag[0] = true, h.mod[0] = {{4, 0}};
         }},
        {"a weight denominator of 8", [](DXVA_PicParams_H264 &, Header &h) { h.lumaDenom = 8; }},
        {"endless marking operations",
         [](DXVA_PicParams_H264 &, Header &h) {
             h.adaptive = true;
             // Every operation is well formed and the list is properly closed, so only a limit on
             // their number can refuse it.
             h.marking.assign(200, {1, 0});
         }},
        {"a marking operation of 7",
         [](DXVA_PicParams_H264 &, Header &h) { h.adaptive = true, h.marking = {{7}}; }},
        {"frame numbers of 17 bits",
         [](DXVA_PicParams_H264 &pp, Header &) { pp.log2_max_frame_num_minus4 = 13; }},
        {"order counts of 17 bits",
         [](DXVA_PicParams_H264 &pp, Header &) { pp.log2_max_pic_order_cnt_lsb_minus4 = 13; }},
        {"a first macroblock past the picture", [](DXVA_PicParams_H264 &, Header &h) { h.firstMb = 99; }},
        {"slice_type 10", [](DXVA_PicParams_H264 &, Header &h) { h.sliceType = 10; }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        DXVA_PicParams_H264 pp = base;
        Header h;
        // Two rows for the two active entries of Params(). They are set before r.set() so that a
        // row can still change them.
        h.weights[0] = {{true, 1, 1, true, {1, 1}, {1, 1}}, {true, 2, 2, false, {}, {}}};
        r.set(pp, h);
        DXVA_PicParams_H264 writeAs = pp;
        // The parser gets the width of 17 bits from 'pp' while the header is written with at most
        // 16. Rows that leave the widths alone are written and parsed with equal parameters.
        writeAs.log2_max_frame_num_minus4 = std::min<UCHAR>(pp.log2_max_frame_num_minus4, 12);
        writeAs.log2_max_pic_order_cnt_lsb_minus4 = std::min<UCHAR>(pp.log2_max_pic_order_cnt_lsb_minus4, 12);
        Parser parser;
        EXPECT_LT(parser.Parse(pp, 0x41, Write(writeAs, 0x41, h)), 0);
        EXPECT_TRUE(parser.NoLists());
    }

    // A good header with weights cut at every byte: refused, never read past.
    Header h;
    h.weights[0] = {{true, -3, 4, true, {5, -6}, {7, -8}}, {true, 9, -10, true, {11, 12}, {-13, 14}}};
    const Bytes whole = Write(base, 0x41, h);
    Parser parser;
    // The whole header has to pass first; otherwise the refusals below could have a cause other
    // than the cut.
    ASSERT_EQ(parser.Parse(base, 0x41, whole), 0);
    // The last four bytes are WithData()'s slice data, so every length tried lacks at least the
    // final header byte. Length 0 is included.
    for (size_t n = 0; n + 4 < whole.size(); n++) {
        const Bytes cut(whole.begin(), whole.begin() + ptrdiff_t(n));
        // An exact-size heap block, so a read past it is caught.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[n ? n : 1]);
        if (n)
            std::memcpy(exact.get(), cut.data(), n);
        // This call bypasses Parse(), so the list state is cleared by hand. 'e' is not refilled:
        // the first round starts with the lists of the accepted header, which the refusal has to
        // empty.
        std::memset(parser.d->m_ParserListState, 0, sizeof parser.d->m_ParserListState);
        EXPECT_LT(h264ParseSliceHeader(0x41, parser.d, &base, exact.get(), uint32_t(n), &parser.e), 0) << n;
        EXPECT_TRUE(parser.NoLists()) << n;
    }
}

} // namespace
