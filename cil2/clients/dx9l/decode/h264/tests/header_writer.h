#pragma once
// The tests' writer of H.264 slice headers: fixed-length fields and the
// Exp-Golomb codes most significant bit first, and the header of an I
// slice for a picture's parameters, written in slice_header() order.
#include <cstdint>
#include <vector>

#include "d3dumddi_dxva.h"

struct H264HeaderWriter {
    std::vector<uint8_t> bytes;
    uint32_t count = 0;
    void Bit(uint32_t b)
    {
        if (count % 8 == 0)
            bytes.push_back(0);
        if (b)
            bytes.back() |= uint8_t(0x80 >> (count % 8));
        ++count;
    }
    void Bits(uint32_t v, uint32_t n)
    {
        for (uint32_t i = n; i-- > 0;)
            Bit((v >> i) & 1);
    }
    void Ue(uint32_t v)
    {
        const uint64_t code = uint64_t(v) + 1;
        uint32_t len = 0;
        while ((code >> len) > 1)
            ++len;
        Bits(0, len);
        for (uint32_t i = len + 1; i-- > 0;)
            Bit(uint32_t(code >> i) & 1);
    }
    void Se(int32_t v) { Ue(v > 0 ? uint32_t(2 * int64_t(v) - 1) : uint32_t(-2 * int64_t(v))); }
    // Slice data after the header: a few bytes without zeros.
    std::vector<uint8_t> WithData() const
    {
        std::vector<uint8_t> out = bytes;
        if (count % 8)
            out.back() |= uint8_t(0xFF >> (count % 8));
        out.insert(out.end(), {0xA5, 0x5A, 0xA5, 0x5A});
        return out;
    }
};

// An I slice's header (slice_type 7) for a picture of 'pp' in NAL unit
// 'nal' starting at 'firstMb', then slice data.
inline std::vector<uint8_t> IntraSliceHeader(const DXVA_PicParams_H264 &pp, uint8_t nal, uint32_t firstMb)
{
    H264HeaderWriter w;
    w.Ue(firstMb);
    w.Ue(7);
    w.Ue(0);
    w.Bits(0, pp.log2_max_frame_num_minus4 + 4u);
    if (!(pp.wBitFields & DXVA_H264_frame_mbs_only_flag))
        w.Bit(0); // a frame
    if ((nal & 0x1F) == 5)
        w.Ue(0); // idr_pic_id
    if (pp.pic_order_cnt_type == 0) {
        w.Bits(0, pp.log2_max_pic_order_cnt_lsb_minus4 + 4u);
        if (pp.pic_order_present_flag)
            w.Se(0);
    } else if (pp.pic_order_cnt_type == 1 && !pp.delta_pic_order_always_zero_flag) {
        w.Se(0);
        if (pp.pic_order_present_flag)
            w.Se(0);
    }
    if (pp.redundant_pic_cnt_present_flag)
        w.Ue(0);
    if (nal & 0x60) {
        if ((nal & 0x1F) == 5)
            w.Bit(0), w.Bit(0);
        else
            w.Bit(0);
    }
    w.Se(0); // slice_qp_delta
    if (pp.deblocking_filter_control_present_flag)
        w.Ue(1); // filter off: no offsets
    return w.WithData();
}
