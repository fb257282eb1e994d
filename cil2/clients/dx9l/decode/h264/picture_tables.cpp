// The picture tables shared by the H.264 job builders.
#include "decode/h264/picture_tables.h"

#include <cstdlib>
#include <cstring>

namespace
{

constexpr uint32_t kSliceP = 0, kSliceB = 1, kSliceI = 2, kSliceSp = 3;

int32_t Clip3(int32_t lo, int32_t hi, int32_t v)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// An order-count difference, taken in 64 bits (the player's counts may lie
// anywhere in 32 bits), clipped to -128..127.
int32_t ClippedOrderDifference(int32_t a, int32_t b)
{
    const int64_t d = int64_t(a) - b;
    return int32_t(d < -128 ? -128 : d > 127 ? 127 : d);
}

int32_t Min(int32_t a, int32_t b)
{
    return a < b ? a : b;
}

bool IsB(const DXVA_Slice_H264_Long &s)
{
    return s.slice_type % 5 == kSliceB;
}

bool IsIntra(const DXVA_Slice_H264_Long &s)
{
    const uint32_t t = s.slice_type % 5;
    return t == kSliceI || t == 4;
}

void PutWord(uint8_t *at, uint32_t v)
{
    std::memcpy(at, &v, 4);
}

// The order count of a reference: its own field for a field picture, else
// the smaller of its two.
int32_t RefOrder(int32_t top, int32_t bottom, bool field, bool bottomField)
{
    return field ? (bottomField ? bottom : top) : Min(top, bottom);
}

int32_t CurrentOrder(const DXVA_PicParams_H264 &pp)
{
    const bool field = pp.wBitFields & DXVA_H264_field_pic_flag;
    return RefOrder(pp.CurrFieldOrderCnt[0], pp.CurrFieldOrderCnt[1], field, (pp.CurrPic.bPicEntry & 0x80) != 0);
}

struct RefInfo {
    int32_t top = 0, bottom = 0;
    bool longTerm = false;
};

RefInfo RefFrameInfo(const DXVA_PicParams_H264 &pp, uint32_t entry, uint32_t positions)
{
    RefInfo r;
    const int k = H264FindRefFrame(pp, entry & 0x7F, positions);
    if (k >= 0) {
        r.top = pp.FieldOrderCntList[k][0];
        r.bottom = pp.FieldOrderCntList[k][1];
        r.longTerm = (pp.RefFrameList[k].bPicEntry & 0x80) != 0;
    }
    return r;
}

} // namespace

H264Geometry H264GeometryOf(const DXVA_PicParams_H264 &pp)
{
    H264Geometry g;
    g.W = uint32_t(pp.wFrameWidthInMbsMinus1) + 1;
    g.H = uint32_t(pp.wFrameHeightInMbsMinus1) + 1;
    g.Wpx = 16 * g.W;
    g.Hpx = 16 * g.H;
    g.field = (pp.wBitFields & DXVA_H264_field_pic_flag) ? 1 : 0;
    g.mbaff = (pp.wBitFields & DXVA_H264_MbaffFrameFlag) ? 1 : 0;
    g.m = g.mbaff ? 2 : 1;
    g.cabac = pp.entropy_coding_mode_flag ? 1 : 0;
    g.lumaSize = ((g.Hpx + 127) & ~127u) * ((g.Wpx + 127) / 128) * 128;
    return g;
}

uint32_t H264StructureA(const DXVA_PicParams_H264 &pp)
{
    if (pp.wBitFields & DXVA_H264_field_pic_flag)
        return (pp.CurrPic.bPicEntry & 0x80) ? 3 : 2;
    return (pp.wBitFields & DXVA_H264_MbaffFrameFlag) ? 1 : 0;
}

uint32_t H264StructureB(const DXVA_PicParams_H264 &pp)
{
    if (pp.wBitFields & DXVA_H264_field_pic_flag)
        return (pp.CurrPic.bPicEntry & 0x80) ? 2 : 1;
    return (pp.wBitFields & DXVA_H264_MbaffFrameFlag) ? 3 : 0;
}

uint32_t H264SliceTypeCode(uint32_t sliceType)
{
    switch (sliceType % 5) {
    case kSliceP:
    case kSliceSp:
        return 5;
    case kSliceB:
        return 23;
    case kSliceI:
        return 0;
    default:
        return 1;
    }
}

int H264FindRefFrame(const DXVA_PicParams_H264 &pp, uint32_t index, uint32_t positions)
{
    for (uint32_t k = 0; k < positions && k < 16; ++k) {
        const uint32_t e = pp.RefFrameList[k].bPicEntry;
        if (e != 0xFF && (e & 0x7F) != 0x7F && (e & 0x7F) == index)
            return int(k);
    }
    return -1;
}

bool H264ListsNameRefFrames(const DXVA_PicParams_H264 &pp, const DXVA_Slice_H264_Long *slices, uint32_t n,
                            uint32_t positions)
{
    if (pp.wBitFields & DXVA_H264_IntraPicFlag)
        return true; // every slice intra: no lists are read
    for (uint32_t s = 0; s < n; ++s) {
        const DXVA_Slice_H264_Long &e = slices[s];
        if (IsIntra(e))
            continue;
        const uint32_t lists = IsB(e) ? 2 : 1;
        for (uint32_t l = 0; l < lists; ++l) {
            const uint32_t count = (l ? e.num_ref_idx_l1_active_minus1 : e.num_ref_idx_l0_active_minus1);
            if (count == 0xFF)
                continue;
            for (uint32_t i = 0; i <= count && i < 32; ++i)
                if (H264FindRefFrame(pp, e.RefPicList[l][i].bPicEntry & 0x7F, positions) < 0)
                    return false;
        }
    }
    return true;
}

void H264UpdateOrderTable(H264BuilderState *state, const DXVA_PicParams_H264 &pp, uint32_t positions,
                          bool secondField)
{
    H264OrderEntry &cur = state->m_PictureOrderTable[pp.CurrPic.bPicEntry & 0x3F];
    if (!secondField) {
        cur.sequence = state->m_SequenceCounter * 4;
        state->m_SequenceCounter += 1;
    }
    cur.flags &= ~(kH264OrderField | kH264OrderMbaff);
    if (pp.wBitFields & DXVA_H264_field_pic_flag)
        cur.flags |= kH264OrderField;
    else if (pp.wBitFields & DXVA_H264_MbaffFrameFlag)
        cur.flags |= kH264OrderMbaff;
    if (pp.wBitFields & DXVA_H264_IntraPicFlag)
        return;
    for (uint32_t k = 0; k < positions && k < 16; ++k) {
        const uint32_t e = pp.RefFrameList[k].bPicEntry;
        if (e == 0xFF || e == 0x7F)
            continue;
        H264OrderEntry &t = state->m_PictureOrderTable[e & 0x3F];
        t.flags = (t.flags & ~kH264OrderLongTerm) | ((e & 0x80) ? uint32_t(kH264OrderLongTerm) : 0u);
        t.top = pp.FieldOrderCntList[k][0];
        t.bottom = pp.FieldOrderCntList[k][1];
    }
}

int32_t H264DirectFactor(int32_t cur, int32_t poc0, int32_t poc1, bool longTerm)
{
    // poc1: the co-located (L1) picture, poc0: the L0 reference.
    if (longTerm || poc1 == poc0)
        return 1024;
    const int32_t tb = ClippedOrderDifference(cur, poc0);
    const int32_t td = ClippedOrderDifference(poc1, poc0);
    const int32_t tx = (16384 + std::abs(td / 2)) / td;
    return Clip3(-1024, 1023, (tb * tx + 32) >> 6);
}

void H264ImplicitWeight(int32_t cur, int32_t poc0, int32_t poc1, bool longTerm, int32_t *w0, int32_t *w1)
{
    *w0 = *w1 = 32;
    if (longTerm || poc1 == poc0)
        return;
    const int32_t tb = ClippedOrderDifference(cur, poc0);
    const int32_t td = ClippedOrderDifference(poc1, poc0);
    const int32_t tx = (16384 + std::abs(td / 2)) / td;
    const int32_t dsf = Clip3(-1024, 1023, (tb * tx + 32) >> 6);
    const int32_t w = dsf >> 2;
    if (w >= -64 && w <= 128) {
        *w1 = w;
        *w0 = 64 - w;
    }
}

void H264WriteSliceRefRecords(const H264BuilderState &state, const DXVA_PicParams_H264 &pp,
                              const DXVA_Slice_H264_Long *slices, uint32_t n, uint32_t positions, uint8_t *out)
{
    const bool field = pp.wBitFields & DXVA_H264_field_pic_flag;
    const bool mbaff = pp.wBitFields & DXVA_H264_MbaffFrameFlag;
    const uint32_t curIndex = pp.CurrPic.bPicEntry & 0x7F;
    const H264OrderEntry &curEntry = state.m_PictureOrderTable[curIndex & 0x3F];
    const uint32_t curDesc[4] = {curIndex | (curEntry.flags & 0x300) | ((pp.CurrPic.bPicEntry & 0x80) ? 0x400u : 0u),
                                 0, uint32_t(pp.CurrFieldOrderCnt[0]), uint32_t(pp.CurrFieldOrderCnt[1])};
    if (n)
        std::memcpy(out, curDesc, 16);
    const int32_t cur = CurrentOrder(pp);
    for (uint32_t s = 0; s < n; ++s) {
        const DXVA_Slice_H264_Long &e = slices[s];
        uint8_t *r = out + s * kH264RefRecordBytes;
        if (IsIntra(e))
            continue;
        const uint32_t n0 = e.num_ref_idx_l0_active_minus1 == 0xFF ? 0 : e.num_ref_idx_l0_active_minus1 + 1u;
        const uint32_t n1 = e.num_ref_idx_l1_active_minus1 == 0xFF ? 0 : e.num_ref_idx_l1_active_minus1 + 1u;
        for (uint32_t i = 0; i < n0 && i < 32; ++i)
            r[32 + i] = e.RefPicList[0][i].bPicEntry;
        if (!IsB(e))
            continue;
        const uint32_t col = e.RefPicList[1][0].bPicEntry;
        const RefInfo ci = RefFrameInfo(pp, col, 16);
        const H264OrderEntry &colEntry = state.m_PictureOrderTable[col & 0x3F];
        const uint32_t colDesc[4] = {(col & 0x7F) | (colEntry.flags & 0x300) | ((col & 0x80) ? 0x400u : 0u) |
                                         (ci.longTerm ? kH264OrderLongTerm : 0u),
                                     0, uint32_t(ci.top), uint32_t(ci.bottom)};
        std::memcpy(r + 16, colDesc, 16);
        for (uint32_t i = 0; i < n1 && i < 32; ++i)
            r[64 + i] = e.RefPicList[1][i].bPicEntry;
        if (e.direct_spatial_mv_pred_flag)
            continue;
        const int32_t colOrder = RefOrder(ci.top, ci.bottom, field, (col & 0x80) != 0);
        for (uint32_t i = 0; i < n0 && i < 32; ++i) {
            const uint32_t l0 = e.RefPicList[0][i].bPicEntry;
            const H264OrderEntry &t = state.m_PictureOrderTable[l0 & 0x3F];
            const int32_t poc0 = RefOrder(t.top, t.bottom, field, (l0 & 0x80) != 0);
            PutWord(r + 96 + 4 * i, uint32_t(H264DirectFactor(cur, poc0, colOrder, t.flags & kH264OrderLongTerm)));
        }
        if (!mbaff)
            continue;
        // Field macroblocks of an MBAFF frame: the L0 frames' fields in turn.
        // At most 16 frames: the arrays run 16 bytes into the next record.
        for (uint32_t k = 0; k < 2 * n0 && k < 32; ++k) {
            const uint32_t l0 = e.RefPicList[0][(k / 2) & 31].bPicEntry;
            const H264OrderEntry &t = state.m_PictureOrderTable[l0 & 0x3F];
            const bool lt = t.flags & kH264OrderLongTerm;
            const int32_t topRef = k % 2 ? t.bottom : t.top, bottomRef = k % 2 ? t.top : t.bottom;
            PutWord(r + 224 + 4 * k, uint32_t(H264DirectFactor(pp.CurrFieldOrderCnt[0], topRef, ci.top, lt)));
            PutWord(r + 352 + 4 * k,
                    uint32_t(H264DirectFactor(pp.CurrFieldOrderCnt[1], bottomRef, ci.bottom, lt)));
        }
    }
}

void H264WriteImplicitWeights(const DXVA_PicParams_H264 &pp, const DXVA_Slice_H264_Long *slices, uint32_t n,
                              uint32_t positions, uint8_t *out)
{
    if (((pp.wBitFields >> DXVA_H264_weighted_bipred_idc_shift) & 3) != 2)
        return;
    const bool field = pp.wBitFields & DXVA_H264_field_pic_flag;
    const bool mbaff = pp.wBitFields & DXVA_H264_MbaffFrameFlag;
    const int32_t cur = CurrentOrder(pp);
    for (uint32_t s = 0; s < n; ++s) {
        const DXVA_Slice_H264_Long &e = slices[s];
        if (!IsB(e) || e.num_ref_idx_l0_active_minus1 == 0xFF || e.num_ref_idx_l1_active_minus1 == 0xFF)
            continue;
        uint8_t *t = out + uint64_t(s) * kH264WeightTableBytes;
        for (uint32_t j = 0; j <= e.num_ref_idx_l1_active_minus1 && j < 32; ++j) {
            const uint32_t p1 = e.RefPicList[1][j].bPicEntry;
            const RefInfo r1 = RefFrameInfo(pp, p1, positions);
            for (uint32_t i = 0; i <= e.num_ref_idx_l0_active_minus1 && i < 32; ++i) {
                const uint32_t p0 = e.RefPicList[0][i].bPicEntry;
                const RefInfo r0 = RefFrameInfo(pp, p0, positions);
                const bool lt = r0.longTerm || r1.longTerm;
                int32_t w[2];
                H264ImplicitWeight(cur, RefOrder(r0.top, r0.bottom, field, p0 & 0x80),
                                   RefOrder(r1.top, r1.bottom, field, p1 & 0x80), lt, &w[0], &w[1]);
                std::memcpy(t + 8 * (32 * j + i), w, 8);
                if (!mbaff || i >= 16 || j >= 16)
                    continue;
                for (uint32_t f = 1; f <= 2; ++f) {
                    const uint32_t base = f == 1 ? 0x2000 : 0xA000;
                    for (uint32_t f1 = 0; f1 < 2; ++f1)
                        for (uint32_t f0 = 0; f0 < 2; ++f0) {
                            // Selector 0: the field of the macroblock's own parity.
                            const bool bottom0 = (f == 2) != (f0 == 1), bottom1 = (f == 2) != (f1 == 1);
                            H264ImplicitWeight(pp.CurrFieldOrderCnt[f - 1], bottom0 ? r0.bottom : r0.top,
                                               bottom1 ? r1.bottom : r1.top, lt, &w[0], &w[1]);
                            std::memcpy(t + base + 512 * j + 32 * i + 16 * f1 + 8 * f0, w, 8);
                        }
                }
            }
        }
    }
}

void H264WriteSurfaceDescriptors(const H264Geometry &g, uint8_t *out)
{
    for (uint32_t k = 0; k < 16; ++k) {
        const uint32_t luma[4] = {0x17200000, g.Wpx / 4 | g.Hpx << 16, 0x4000, 0};
        const uint32_t chroma[4] = {0x17400000 | g.lumaSize >> 14, g.Wpx / 2 | (g.Hpx / 2) << 16, 0x4000, 0};
        std::memcpy(out + 16 * k, luma, 16);
        std::memcpy(out + 0x100 + 16 * k, chroma, 16);
    }
}

const uint8_t kH264Zigzag4x4[16] = {0, 1, 5, 6, 2, 4, 7, 12, 3, 8, 11, 13, 9, 10, 14, 15};
const uint8_t kH264Zigzag8x8[64] = {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
                                    3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
                                    10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
                                    21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

void H264ScalingListsToRaster(const uint8_t *matrix, uint32_t *lists4x4, uint16_t *lists8x8)
{
    for (uint32_t l = 0; l < 6; ++l)
        for (uint32_t p = 0; p < 16; ++p)
            lists4x4[16 * l + p] = matrix[16 * l + kH264Zigzag4x4[p]];
    for (uint32_t l = 0; l < 2; ++l)
        for (uint32_t p = 0; p < 64; ++p)
            lists8x8[64 * l + p] = matrix[96 + 64 * l + kH264Zigzag8x8[p]];
}

void H264RemapRefLists(const DXVA_PicParams_H264 &pp, DXVA_Slice_H264_Long *slices, uint32_t n,
                       uint32_t positions)
{
    for (uint32_t s = 0; s < n; ++s) {
        DXVA_Slice_H264_Long &e = slices[s];
        for (uint32_t l = 0; l < 2; ++l) {
            const uint32_t count = l ? e.num_ref_idx_l1_active_minus1 : e.num_ref_idx_l0_active_minus1;
            if (count == 0xFF)
                continue;
            for (uint32_t i = 0; i <= count && i < 32; ++i) {
                UCHAR &entry = e.RefPicList[l][i].bPicEntry;
                const int k = H264FindRefFrame(pp, entry & 0x7F, positions);
                if (k >= 0)
                    entry = UCHAR((entry & 0x80) | uint32_t(k));
            }
        }
    }
}

void H264LargestFirstOrder(const DXVA_Slice_H264_Long *slices, uint32_t n, uint32_t *order)
{
    for (uint32_t s = 0; s < n; ++s)
        order[s] = s;
    if (n <= 4)
        return;
    // Selection by size, stable for ties.
    for (uint32_t a = 0; a < n; ++a) {
        uint32_t best = a;
        for (uint32_t b = a + 1; b < n; ++b)
            if (slices[order[b]].SliceBytesInBuffer > slices[order[best]].SliceBytesInBuffer)
                best = b;
        const uint32_t chosen = order[best];
        for (uint32_t b = best; b > a; --b)
            order[b] = order[b - 1];
        order[a] = chosen;
    }
}
