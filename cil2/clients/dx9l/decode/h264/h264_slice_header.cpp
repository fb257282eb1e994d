// The slice-header parser of short slice entries: the header read in its
// syntax order with every value checked against the standard's range and
// every read inside the slice's bytes, the picture's reference state and
// initial lists built once, the lists modified and padded, the weights
// and the other header fields written into the long entry.
#include <cstring>

#include "decode/h264/bit_reader.h"
#include "decode/h264/h264_decoder.h"
#include "decode/h264/slice_header.h"

namespace
{

// The slice_type values after 5 to 9 have been folded onto 0 to 4.
enum : uint32_t {
    kSliceP = 0,
    kSliceB = 1,
    kSliceI = 2,
    kSliceSP = 3,
    kSliceSI = 4,
};
// Enough for the largest list: the parser refuses more than 32 active entries, and
// ReadListCommands refuses more commands than entries.
constexpr uint32_t kMaxListCommands = 32;
// The standard bounds the marking operations by what they can act on; no
// header carries more than this many.
constexpr uint32_t kMaxMarkingOperations = 66;
// Four is added to these fields, so the longest frame number or order count has 16 bits.
constexpr uint32_t kMaxLog2Field = 12;
constexpr uint32_t kMaxWeightDenom = 7;

// The header's reader: a read past the slice's bytes (or a code too long)
// sets 'failed' and reads 0.
struct HeaderReader {
    // 'failed' is sticky: after the first bad read every later one returns 0 and the position
    // stays. The parser can therefore read a run of fields and test once, as long as it does so
    // before it relies on the values.
    H264BitReader r;
    bool failed = false;

    uint32_t Bits(uint32_t n)
    {
        uint32_t v = 0;
        if (failed || h264ReadBits(n, r.position, r.data, &v, r.limit) < 0) {
            failed = true;
            return 0;
        }
        r.position += int32_t(n);
        return v;
    }
    uint32_t Flag() { return Bits(1); }
    uint32_t Ue()
    {
        uint32_t info = 0, v = 0;
        // After a failure no further read is attempted. Otherwise the length of the code moves the
        // position, and the info bits give the number: 00101 is 4.
        const int32_t length = failed ? -1 : h264ReadExpGolomb(r.position, r.data, &info, r.limit);
        if (length < 0) {
            failed = true;
            return 0;
        }
        r.position += length;
        h264CodeNumUe(length, info, &v);
        return v;
    }
    int32_t Se()
    {
        uint32_t info = 0;
        int32_t v = 0;
        const int32_t length = failed ? -1 : h264ReadExpGolomb(r.position, r.data, &info, r.limit);
        if (length < 0) {
            failed = true;
            return 0;
        }
        r.position += length;
        // The signed mapping of the same codes: 1, 2, 3, 4 become 1, -1, 2, -2.
        h264CodeNumSe(length, info, &v);
        return v;
    }
};

struct ListCommands {
    H264ListCommand commands[kMaxListCommands];
    uint32_t count = 0;
};

// ref_pic_list_modification() of one list: false for an idc above 3 or more
// commands than the list has entries.
bool ReadListCommands(HeaderReader &in, uint32_t numActiveMinus1, ListCommands *out)
{
    // A clear flag leaves the count at 0, and the slice uses the initial list as it is.
    if (!in.Flag())
        return !in.failed;
    for (;;) {
        const uint32_t idc = in.Ue();
        if (in.failed || idc > 3)
            return false;
        if (idc == 3)
            return true;
        if (out->count > numActiveMinus1)
            return false;
        // A failed value is stored as 0 here and caught by the test of 'failed' on the next round.
        out->commands[out->count++] = {idc, in.Ue()};
    }
}

// pred_weight_table(): the weights of entries without their flag are the
// standard's defaults (2^denominator, offset 0).
bool ReadWeights(HeaderReader &in, uint32_t slice, bool chroma, uint32_t l0Minus1, uint32_t l1Minus1,
                 DXVA_Slice_H264_Long *e)
{
    // Clears the offsets and the list a P slice does not use, so only the default weights need
    // writing below.
    std::memset(e->Weights, 0, sizeof e->Weights);
    const uint32_t lumaDenom = in.Ue();
    const uint32_t chromaDenom = chroma ? in.Ue() : 0;
    if (in.failed || lumaDenom > kMaxWeightDenom || chromaDenom > kMaxWeightDenom)
        return false;
    e->luma_log2_weight_denom = UCHAR(lumaDenom);
    e->chroma_log2_weight_denom = UCHAR(chromaDenom);
    const uint32_t lists = slice == kSliceB ? 2 : 1;
    for (uint32_t l = 0; l < lists; l++)
        for (uint32_t i = 0; i <= (l ? l1Minus1 : l0Minus1); i++) {
            // Indexed by component (luma, then the two chroma planes) and by weight and offset.
            SHORT(&w)[3][2] = e->Weights[l][i];
            // The default stands for a factor of one: a denominator of 5 gives 32. It is replaced
            // only when the entry has its flag.
            w[0][0] = SHORT(1 << lumaDenom);
            if (in.Flag()) {
                // The declarators are evaluated left to right, so the weight is read before the
                // offset, as the stream has them. A failed read gives 0, passes the range test and
                // is caught by the final return.
                const int32_t weight = in.Se(), offset = in.Se();
                if (weight < -128 || weight > 127 || offset < -128 || offset > 127)
                    return false;
                w[0][0] = SHORT(weight), w[0][1] = SHORT(offset);
            }
            if (!chroma)
                continue;
            w[1][0] = w[2][0] = SHORT(1 << chromaDenom);
            if (in.Flag())
                for (uint32_t j = 1; j < 3; j++) {
                    const int32_t weight = in.Se(), offset = in.Se();
                    if (weight < -128 || weight > 127 || offset < -128 || offset > 127)
                        return false;
                    w[j][0] = SHORT(weight), w[j][1] = SHORT(offset);
                }
        }
    return !in.failed;
}

// dec_ref_pic_marking(): read and dropped (the player's picture parameters
// carry the marking's outcome).
bool SkipMarking(HeaderReader &in, bool idr)
{
    // An IDR picture carries two flags here instead of a list of operations.
    if (idr) {
        in.Flag();
        in.Flag();
        return !in.failed;
    }
    if (!in.Flag())
        return !in.failed;
    // Room for 66 operations and the closing 0, so a stream without an end code cannot keep the
    // loop running.
    for (uint32_t n = 0; n <= kMaxMarkingOperations; n++) {
        const uint32_t op = in.Ue();
        if (in.failed || op > 6)
            return false;
        if (op == 0)
            return true;
        // Operation 3 carries two values and so matches here and again below. Operation 5 has
        // none.
        if (op == 1 || op == 3)
            in.Ue();
        if (op == 2)
            in.Ue();
        if (op == 3 || op == 6)
            in.Ue();
        if (op == 4)
            in.Ue();
    }
    return false;
}

// Ceil(Log2(x / rate + 1)) for the slice-group change cycle.
uint32_t ChangeCycleBits(uint32_t units, uint32_t rate)
{
    // Compares integers instead of taking a logarithm. For 99 units and a rate of 10 it needs 10
    // << n to reach 109, so n is 4. The rate must not be 0, or the loop would not end; the caller
    // adds 1 to its field.
    uint32_t n = 0;
    while ((uint64_t(rate) << n) < uint64_t(units) + rate)
        n++;
    return n;
}

// The common way out for a refused slice: no reference entry is left set. The weights may already
// have been overwritten, so the entry must not be used after a refusal.
int32_t Refuse(DXVA_Slice_H264_Long *e)
{
    std::memset(e->RefPicList, kH264NoPicture, sizeof e->RefPicList);
    return kH264SliceRefused;
}

} // namespace

// 'data' begins after the NAL header byte, which is passed separately. The scalar header fields
// are written at the end, once all checks have passed, except for the weights, which ReadWeights
// stores as it goes.
int32_t h264ParseSliceHeader(uint8_t nalHeader, H264Decoder *d, const DXVA_PicParams_H264 *p,
                             const uint8_t *data, uint32_t bytes, DXVA_Slice_H264_Long *e)
{
    if (!p || !data || !bytes)
        return Refuse(e);
    const uint32_t nalRefIdc = (nalHeader >> 5) & 3, nalType = nalHeader & 0x1F;
    // Checked first, because both fields set the width of reads below.
    if (p->log2_max_frame_num_minus4 > kMaxLog2Field || p->log2_max_pic_order_cnt_lsb_minus4 > kMaxLog2Field)
        return Refuse(e);
    const bool frameMbsOnly = p->wBitFields & DXVA_H264_frame_mbs_only_flag;
    const bool chroma = ((p->wBitFields >> DXVA_H264_chroma_format_idc_shift) & 3) != 0;
    const bool weightedPred = p->wBitFields & DXVA_H264_weighted_pred_flag;
    const uint32_t weightedBipred = (p->wBitFields >> DXVA_H264_weighted_bipred_idc_shift) & 3;

    HeaderReader in;
    // The reader's limit is the index of the last byte, which would wrap for an empty slice; that
    // case was refused above.
    in.r = {0, bytes - 1, data};
    const uint32_t firstMb = in.Ue();
    uint32_t sliceType = in.Ue();
    if (sliceType > 9)
        return Refuse(e);
    // Types 5 to 9 mean the same as 0 to 4 for the decoding of this slice, so 7 becomes 2 (I).
    sliceType = sliceType > 4 ? sliceType - 5 : sliceType;
    in.Ue(); // pic_parameter_set_id
    in.Bits(p->log2_max_frame_num_minus4 + 4u);
    bool fieldPic = false;
    if (!frameMbsOnly) {
        fieldPic = in.Flag();
        if (fieldPic)
            in.Flag(); // bottom_field_flag
    }
    if (nalType == 5)
        in.Ue(); // idr_pic_id
    if (p->pic_order_cnt_type == 0) {
        in.Bits(p->log2_max_pic_order_cnt_lsb_minus4 + 4u);
        if (p->pic_order_present_flag && !fieldPic)
            in.Se();
    } else if (p->pic_order_cnt_type == 1 && !p->delta_pic_order_always_zero_flag) {
        in.Se();
        if (p->pic_order_present_flag && !fieldPic)
            in.Se();
    }
    const uint32_t redundant = p->redundant_pic_cnt_present_flag ? in.Ue() : 0;
    const bool b = sliceType == kSliceB, pOrSp = sliceType == kSliceP || sliceType == kSliceSP;
    const bool intra = sliceType == kSliceI || sliceType == kSliceSI;
    const uint32_t direct = b ? in.Flag() : 0;
    // The picture's defaults hold unless the slice overrides them. Only a B slice carries a second
    // count.
    uint32_t l0Minus1 = p->num_ref_idx_l0_active_minus1, l1Minus1 = p->num_ref_idx_l1_active_minus1;
    if ((pOrSp || b) && in.Flag()) {
        l0Minus1 = in.Ue();
        if (b)
            l1Minus1 = in.Ue();
    }
    // Must come before the commands and weights are read: the limit of 31 is what keeps their
    // indices inside arrays of 32 entries.
    if (in.failed || l0Minus1 > 31 || (b && l1Minus1 > 31) || redundant > 127)
        return Refuse(e);
    ListCommands commands[2];
    if (!intra && !ReadListCommands(in, l0Minus1, &commands[0]))
        return Refuse(e);
    if (b && !ReadListCommands(in, l1Minus1, &commands[1]))
        return Refuse(e);
    // Only explicit weighting has a table in the header. With weighted_bipred_idc 2 the weights
    // are derived instead, so nothing is read for it.
    const bool weights = (weightedPred && pOrSp) || (weightedBipred == 1 && b);
    if (weights && !ReadWeights(in, sliceType, chroma, l0Minus1, l1Minus1, e))
        return Refuse(e);
    if (nalRefIdc && !SkipMarking(in, nalType == 5))
        return Refuse(e);
    uint32_t cabacInit = 0;
    if (p->entropy_coding_mode_flag && !intra) {
        cabacInit = in.Ue();
        if (cabacInit > 2)
            return Refuse(e);
    }
    const int32_t qpDelta = in.Se();
    int32_t qsDelta = 0;
    if (sliceType == kSliceSP || sliceType == kSliceSI) {
        if (sliceType == kSliceSP)
            in.Flag(); // sp_for_switch_flag
        qsDelta = in.Se();
    }
    uint32_t deblock = 0;
    int32_t alpha = 0, beta = 0;
    if (p->deblocking_filter_control_present_flag) {
        deblock = in.Ue();
        if (deblock > 2)
            return Refuse(e);
        // With the filter switched off the header has no offsets, and both stay 0.
        if (deblock != 1) {
            alpha = in.Se();
            beta = in.Se();
        }
    }
    if (p->num_slice_groups_minus1 > 0 && p->slice_group_map_type >= 3 && p->slice_group_map_type <= 5) {
        const uint32_t width = p->wFrameWidthInMbsMinus1 + 1u;
        // Without frame_mbs_only_flag a map unit covers two macroblock rows, so 68 rows give 34.
        const uint32_t mapRows = (p->wFrameHeightInMbsMinus1 + 1u) / (frameMbsOnly ? 1 : 2);
        in.Bits(ChangeCycleBits(width * mapRows, p->slice_group_change_rate_minus1 + 1u));
    }
    // This test of 'failed' covers all reads since the previous one, and so must stay ahead of
    // every use of the values in the entry.
    if (in.failed || qpDelta < -87 || qpDelta > 77 || qsDelta < -51 || qsDelta > 51 || alpha < -6 ||
        alpha > 6 || beta < -6 || beta > 6)
        return Refuse(e);
    // The first macroblock lies inside the picture (pairs under MBAFF).
    const uint32_t pictureMbs = (p->wFrameWidthInMbsMinus1 + 1u) * (p->wFrameHeightInMbsMinus1 + 1u) /
                                (fieldPic ? 2 : 1) / ((p->wBitFields & DXVA_H264_MbaffFrameFlag) ? 2 : 1);
    // For 120 by 68 macroblocks the limit is 8160 in a frame and 4080 in a field. Under MBAFF it
    // is 4080 too, as the value then counts pairs.
    if (firstMb >= pictureMbs)
        return Refuse(e);
    // CABAC data starts on a byte boundary, so a header ending at bit 37 gives 40. CAVLC data
    // follows directly.
    uint32_t position = uint32_t(in.r.position);
    if (p->entropy_coding_mode_flag)
        position = (position + 7) & ~7u;
    // The entry stores the offset in 16 bits, and a larger one would be cut.
    if (position > 0xFFFF)
        return Refuse(e);

    // The lists.
    std::memset(e->RefPicList, kH264NoPicture, sizeof e->RefPicList);
    if (!intra) {
        H264ParserState &s = d->m_Parser;
        // The reference state belongs to the picture, not the slice: the first P or B slice builds
        // it and later ones reuse it. It depends on m_ParserListState being cleared when a picture
        // starts, or the lists of the picture before would be used.
        if (!d->m_ParserListState[0]) {
            std::memset(&s, 0, sizeof s);
            h264BuildDpbState(&s, p);
            std::memset(s.lists, kH264NoPicture, sizeof s.lists);
            d->m_ParserListState[0] = 1;
        }
        // P and SP slices share flag 1, B slices use flag 2 for both their lists.
        uint32_t &built = d->m_ParserListState[b ? 2 : 1];
        if (!built) {
            h264BuildRefLists(&s, p, s.lists, s.counts, !b);
            built = 1;
        }
        for (uint32_t l = 0; l < (b ? 2u : 1u); l++) {
            const uint32_t which = b ? 1 + l : 0, minus1 = l ? l1Minus1 : l0Minus1;
            // A copy, because modification applies to this slice alone and the next one must start
            // from the initial list again.
            uint8_t list[kH264ListEntries];
            std::memcpy(list, s.lists[which], sizeof list);
            // With 2 pictures and 4 active entries the length is 2, and list 0 is later filled up
            // with its second entry. If the slice had commands, h264ModifyRefList has already set
            // the length to 4 and no padding takes place.
            uint32_t length = s.counts[which] < minus1 + 1 ? s.counts[which] : minus1 + 1;
            for (uint32_t i = length; i < kH264ListEntries; i++)
                list[i] = kH264NoPicture;
            if (commands[l].count)
                h264ModifyRefList(p, list, &length, s.table, minus1, commands[l].commands, commands[l].count);
            // List 0 is padded with its last entry; list 1 keeps its holes.
            if (l == 0 && length && length < minus1 + 1)
                for (uint32_t i = length; i <= minus1; i++)
                    list[i] = list[length - 1];
            const uint32_t keep = l == 0 ? minus1 + 1 : (b ? minus1 + 1 : 0);
            // Entries beyond the active count, and list 1 of a P slice, keep the kH264NoPicture
            // set above.
            for (uint32_t i = 0; i < keep && i < 32; i++)
                e->RefPicList[l][i].bPicEntry = list[i];
        }
    }
    // A slice without a table must not keep weights already in the caller's entry.
    if (!weights) {
        std::memset(e->Weights, 0, sizeof e->Weights);
        e->luma_log2_weight_denom = e->chroma_log2_weight_denom = 0;
    }

    e->first_mb_in_slice = USHORT(firstMb);
    // Counted in bits from the first byte of 'data'.
    e->BitOffsetToSliceData = USHORT(position);
    e->slice_type = UCHAR(sliceType);
    e->num_ref_idx_l0_active_minus1 = UCHAR(l0Minus1);
    // 255 marks a slice that has no list 1.
    e->num_ref_idx_l1_active_minus1 = UCHAR(b ? l1Minus1 : 255);
    e->slice_alpha_c0_offset_div2 = CHAR(alpha);
    e->slice_beta_offset_div2 = CHAR(beta);
    e->slice_qs_delta = CHAR(qsDelta);
    e->slice_qp_delta = CHAR(qpDelta);
    e->redundant_pic_cnt = UCHAR(redundant);
    e->direct_spatial_mv_pred_flag = UCHAR(direct);
    e->cabac_init_idc = UCHAR(cabacInit);
    e->disable_deblocking_filter_idc = UCHAR(deblock);
    return 0;
}
