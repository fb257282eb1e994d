// The engine formats of the two CABAC decode stages: a picture's
// quantities, the slice-type code and the stage-1 thread record of a slice.
#include "decode/h264/cabac_formats.h"

#include "decode/h264/picture_tables.h"

// Derives a picture's dimensions once, then uses them to fill a 16-word record for each slice and
// to find the last macroblock of an interleaved set of rows. The picture quantities must be
// computed first, since the other functions rely on their row count, width and MBAFF factor.
H264StagePicture H264StagePictureOf(const DXVA_PicParams_H264 &pp, uint32_t mbCount)
{
    H264StagePicture g;
    g.field = (pp.wBitFields & DXVA_H264_field_pic_flag) ? 1 : 0;
    g.mbaff = (pp.wBitFields & DXVA_H264_MbaffFrameFlag) ? 1 : 0;
    g.W = uint32_t(pp.wFrameWidthInMbsMinus1) + 1;
    g.width = 16 * g.W;
    g.height = 16 * (uint32_t(pp.wFrameHeightInMbsMinus1) + 1);
    g.mbaff2 = g.mbaff ? 2 : 1;
    // Field and MBAFF pictures halve the count, the latter because a row is then a row of
    // macroblock pairs: 68 rows become 34.
    g.rows = (uint32_t(pp.wFrameHeightInMbsMinus1) + 1) / (g.field + g.mbaff + 1);
    g.mbCount = mbCount;
    // Both sides round up to 128: 1920x1088 gives 1152 * 1920 = 2211840.
    g.lumaSize = ((g.height + 127) & ~127u) * (((g.width + 127) >> 7) << 7);
    g.cols = (g.width + 127) >> 7;
    g.halfCols = (g.width / 2 + 127) >> 7;
    return g;
}

uint32_t H264StageTypeCode(uint32_t sliceType)
{
    return H264SliceTypeCode(sliceType % 5);
}

void WriteH264Stage1Record(const DXVA_PicParams_H264 &pp, DXVA_Slice_H264_Long &e, const H264StagePicture &g,
                           const H264Stage1Slice &at, uint32_t *r)
{
    const uint32_t cip = (pp.wBitFields & DXVA_H264_constrained_intra_pred_flag) ? 1 : 0;
    const uint32_t first = e.first_mb_in_slice;
    // Types 5 to 9 repeat 0 to 4, so this catches 2 and 7. It changes the caller's entry and must
    // come before word 10 reads the field.
    if (e.slice_type % 5 == 2)
        e.cabac_init_idc = 3;
    r[0] = at.slot * kH264StagePropertyRegion + first * g.mbaff2 * 256;
    r[1] = g.field ? 2 + ((pp.CurrPic.bPicEntry & 0x80) ? 1u : 0u) : g.mbaff;
    r[2] = at.p * kH264StageSliceStatePicture + (at.path6 ? at.v % 4 : at.s) * kH264StageSliceState;
    r[3] = at.s << 24 | at.v;
    const uint32_t qp = uint32_t(26 + int(pp.pic_init_qp_minus26) + int(e.slice_qp_delta));
    // The byte casts keep a negative offset inside its field: -2 becomes 0xFE rather than setting
    // all higher bits.
    r[4] = uint32_t(uint8_t(pp.second_chroma_qp_index_offset)) << 16 |
           uint32_t(uint8_t(pp.chroma_qp_index_offset)) << 8 | qp | (g.mbaff ? (first % g.W) << 25 : 0);
    r[5] = g.W << 16 | cip << 24 | ((uint32_t(pp.wBitFields) >> DXVA_H264_chroma_format_idc_shift) & 3) << 28 |
           g.mbaff << 30;
    r[6] = first;
    r[7] = 0x4000 | at.p << 16;
    // Word 8 is nonzero only for the picture's last slice, and never on path6.
    r[8] = !at.path6 && at.s + 1 == at.slices ? (first * g.mbaff2) | g.mbCount << 16 : 0;
    r[9] = uint32_t(e.num_ref_idx_l1_active_minus1) << 16 | e.num_ref_idx_l0_active_minus1;
    r[10] = e.cabac_init_idc | g.W << 16 | cip << 24 | g.mbaff << 28;
    r[11] = pp.direct_8x8_inference_flag | ((pp.wBitFields & DXVA_H264_transform_8x8_mode_flag) ? 2u : 0u) |
            (at.chip16 ? 4u : 0u);
    // The bit offset is split over three words: 37 adds 4 bytes to the address, leaves 5 bits, and
    // takes 4 bytes off the size.
    r[12] = at.p * kH264StageRbspBytes + e.BSNALunitDataLocation + e.BitOffsetToSliceData / 8u;
    r[13] = e.BitOffsetToSliceData % 8u;
    r[14] = e.SliceBytesInBuffer - e.BitOffsetToSliceData / 8u;
    r[15] = H264StageTypeCode(e.slice_type);
}

uint32_t H264StageLastMb(const H264StagePicture &g, uint32_t R, uint32_t i)
{
    // Finds the last row whose index modulo R is i, which must be below R. With 68 rows, R = 3 and
    // i = 0 the term is (2 + 3 - 0 - 1) % 3 = 1, so the answer is the end of row 66, one row
    // before the last.
    return g.mbCount - ((g.rows % R + R - i - 1) % R) * g.W * g.mbaff2 - 1;
}
