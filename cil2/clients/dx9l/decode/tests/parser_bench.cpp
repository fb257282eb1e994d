// The CPU bitstream parsers against their bit reader alone, as "ns" and
// "vs_reader": an H.264 P slice header (list modification, weights,
// marking) parsed as a picture's first slice (its lists built) and as a
// later one, and a VC-1 Norm-6 bitplane of a
// 1,920 x 1,088 picture (120 x 68 macroblocks) and a Raw one, and a whole
// 1,920 x 1,088 picture header with Norm-6 or Raw planes, each against
// reading the same number of bits through its reader in bytes, timed in
// the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/h264/bit_reader.h"
#include "decode/h264/h264_decoder.h"
#include "decode/h264/slice_header.h"
#include "decode/h264/tests/header_writer.h"
#include "decode/vc1_bits.h"
#include "decode/vc1_header_result.h"

namespace
{

using ParserClock = std::chrono::steady_clock;

double Ns(ParserClock::duration d)
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

void H264SliceHeaderParse(benchmark::State &state)
{
    std::unique_ptr<uint8_t[]> block(new uint8_t[sizeof(H264Decoder)]());
    auto *d = reinterpret_cast<H264Decoder *>(block.get());
    DXVA_PicParams_H264 pp = {};
    pp.wFrameWidthInMbsMinus1 = 119, pp.wFrameHeightInMbsMinus1 = 67;
    pp.wBitFields =
        DXVA_H264_frame_mbs_only_flag | DXVA_H264_weighted_pred_flag | 1 << DXVA_H264_chroma_format_idc_shift;
    pp.frame_num = 9;
    pp.log2_max_pic_order_cnt_lsb_minus4 = 4;
    pp.deblocking_filter_control_present_flag = 1;
    for (uint32_t i = 0; i < 16; i++) {
        pp.RefFrameList[i].bPicEntry = i < 4 ? uint8_t(i + 1) : 0xFF;
        pp.FrameNumList[i] = uint16_t(8 - i);
    }
    pp.UsedForReferenceFlags = 0xFF;
    // first_mb, slice_type, pps, frame_num, order count, override 4 entries,
    // two modification commands, weights for four entries, marking, QP,
    // deblocking.
    H264HeaderWriter w;
    w.Ue(2040), w.Ue(5), w.Ue(0), w.Bits(9, 4), w.Bits(37, 8);
    w.Bit(1), w.Ue(3);
    w.Bit(1), w.Ue(0), w.Ue(1), w.Ue(1), w.Ue(0), w.Ue(3);
    w.Ue(6), w.Ue(5);
    for (int i = 0; i < 4; i++) {
        w.Bit(1), w.Se(-3 * i), w.Se(i);
        w.Bit(1);
        for (int j = 0; j < 2; j++)
            w.Se(i - j), w.Se(j);
    }
    w.Bit(1), w.Ue(1), w.Ue(0), w.Ue(0);
    w.Se(-4), w.Ue(0), w.Se(1), w.Se(-1);
    const std::vector<uint8_t> data = w.WithData();
    const uint32_t bits = w.count;
    DXVA_Slice_H264_Long e = {};
    double parseNs = 0, readerNs = 0;
    for (auto _ : state) {
        const auto start = ParserClock::now();
        for (int i = 0; i < 100; i++) {
            // Arg 1: every slice the picture's first (its lists built).
            if (state.range(0))
                d->m_ParserListState[0] = d->m_ParserListState[1] = d->m_ParserListState[2] = 0;
            if (h264ParseSliceHeader(0x41, d, &pp, data.data(), uint32_t(data.size()), &e) < 0)
                state.SkipWithError("refused");
        }
        benchmark::DoNotOptimize(e);
        const auto middle = ParserClock::now();
        uint32_t sum = 0;
        for (int i = 0; i < 100; i++) {
            int32_t position = 0;
            for (uint32_t b = 0; b + 8 <= bits; b += 8) {
                uint32_t v = 0;
                h264ReadBits(8, position, data.data(), &v, uint32_t(data.size() - 1));
                position += 8;
                sum += v;
            }
        }
        benchmark::DoNotOptimize(sum);
        const auto end = ParserClock::now();
        parseNs += Ns(middle - start) / 100;
        readerNs += Ns(end - middle) / 100;
    }
    state.counters["ns"] = parseNs / double(state.iterations());
    state.counters["vs_reader"] = parseNs / readerNs;
}
BENCHMARK(H264SliceHeaderParse)->Arg(1)->Arg(0)->Iterations(2000);

// A 120 x 68 plane coded as Norm-6 (every tile's code from the table) or
// as Raw (INVERT and IMODE only).
void Vc1Bitplane1080(benchmark::State &state)
{
    const bool norm6 = state.range(0) != 0;
    constexpr uint32_t kWidth = 120, kHeight = 68;
    std::vector<uint8_t> bits;
    uint32_t count = 0;
    const auto put = [&](uint32_t v, uint32_t n) {
        for (uint32_t i = n; i-- > 0; count++) {
            if (count % 8 == 0)
                bits.push_back(0);
            if ((v >> i) & 1)
                bits.back() |= uint8_t(0x80 >> (count % 8));
        }
    };
    put(0, 1);
    put(norm6 ? 3 : 0, norm6 ? 2 : 4);
    uint32_t x = 777;
    for (uint32_t t = 0; norm6 && t < (kWidth / 3) * (kHeight / 2); t++) {
        x = x * 1103515245 + 12345;
        const Vc1VlcEntry &e = kVc1Norm6Codes.entries[(x >> 16) % 64];
        put(e.code, e.length);
    }
    put(1, 1); // the stop bit
    std::vector<uint8_t> buffer(kWidth * kHeight);
    double planeNs = 0, readerNs = 0;
    for (auto _ : state) {
        std::memset(buffer.data(), 0, buffer.size());
        const auto start = ParserClock::now();
        Vc1BitReader r;
        vc1BitInit(&r, bits.data(), uint32_t(bits.size()));
        vc1StripTrailingBits(&r);
        Vc1Bitplane plane = {buffer.data(), 1, kVc1PlaneSkipMb};
        if (vc1DecodeBitplane(&plane, kWidth, kHeight, &r, uint32_t(buffer.size())) != kVc1Ok)
            state.SkipWithError("not decoded");
        benchmark::DoNotOptimize(buffer.data());
        const auto middle = ParserClock::now();
        Vc1BitReader floor;
        vc1BitInit(&floor, bits.data(), uint32_t(bits.size()));
        vc1StripTrailingBits(&floor);
        uint32_t sum = 0;
        for (uint32_t b = 0; b + 8 <= count - 1; b += 8)
            sum += vc1ReadBits(&floor, 8);
        benchmark::DoNotOptimize(sum);
        const auto end = ParserClock::now();
        planeNs += Ns(middle - start);
        readerNs += Ns(end - middle);
    }
    state.counters["ns"] = planeNs / double(state.iterations());
    state.counters["vs_reader"] = planeNs / (readerNs > 0 ? readerNs : 1);
}
BENCHMARK(Vc1Bitplane1080)->Arg(1)->Arg(0)->Iterations(2000);

// A whole main-profile P picture header at 1,920 x 1,088 through the entry:
// MVTYPEMB and SKIPMB both Norm-6 (Arg 1) or both Raw (Arg 0).
void Vc1PictureHeader1080(benchmark::State &state)
{
    const bool norm6 = state.range(0) != 0;
    constexpr uint32_t kWidth = 120, kHeight = 68;
    std::vector<uint8_t> bits;
    uint32_t count = 0;
    const auto put = [&](uint32_t v, uint32_t n) {
        for (uint32_t i = n; i-- > 0; count++) {
            if (count % 8 == 0)
                bits.push_back(0);
            if ((v >> i) & 1)
                bits.back() |= uint8_t(0x80 >> (count % 8));
        }
    };
    uint32_t x = 99;
    const auto plane = [&] {
        put(0, 1);
        put(norm6 ? 3 : 0, norm6 ? 2 : 4);
        for (uint32_t t = 0; norm6 && t < (kWidth / 3) * (kHeight / 2); t++) {
            x = x * 1103515245 + 12345;
            const Vc1VlcEntry &e = kVc1Norm6Codes.entries[(x >> 16) % 64];
            put(e.code, e.length);
        }
    };
    put(0, 2), put(1, 1), put(12, 5), put(1, 2); // FRMCNT, P, PQINDEX 12, MVMODE mixed
    plane();                                     // MVTYPEMB
    plane();                                     // SKIPMB
    put(0, 4), put(0, 2);                        // MVTAB, CBPTAB, TRANSACFRM, TRANSDCTAB
    const uint32_t headerBits = count;
    put(1, 1);
    while (count % 8)
        put(0, 1);
    DXVA_PictureParameters p = {};
    p.wPicWidthInMBminus1 = kWidth - 1, p.wPicHeightInMBminus1 = kHeight - 1;
    p.bPicOverflowBlocks = 0x80; // explicit non-uniform quantizer
    std::vector<uint8_t> planes(kWidth * kHeight);
    double parseNs = 0, readerNs = 0;
    for (auto _ : state) {
        std::memset(planes.data(), 0, planes.size());
        Vc1HeaderResult r = {};
        r.words[kVc1ResultBitplaneWord] = uint32_t(reinterpret_cast<uintptr_t>(planes.data()));
        DXVA_SliceInfo entry = {};
        entry.dwSliceBitsInBuffer = uint32_t(bits.size() * 8);
        uint32_t slices = 1;
        const auto start = ParserClock::now();
        if (vc1ParsePictureHeaders(&p, bits.data(), uint32_t(bits.size()), &entry, &slices, &r,
                                   uint32_t(planes.size())) != 0)
            state.SkipWithError("refused");
        benchmark::DoNotOptimize(r.words);
        const auto middle = ParserClock::now();
        Vc1BitReader floor;
        vc1BitInit(&floor, bits.data(), uint32_t(bits.size()));
        vc1StripTrailingBits(&floor);
        uint32_t sum = 0;
        for (uint32_t b = 0; b + 8 <= headerBits; b += 8)
            sum += vc1ReadBits(&floor, 8);
        benchmark::DoNotOptimize(sum);
        const auto end = ParserClock::now();
        parseNs += Ns(middle - start);
        readerNs += Ns(end - middle);
    }
    state.counters["ns"] = parseNs / double(state.iterations());
    state.counters["vs_reader"] = parseNs / (readerNs > 0 ? readerNs : 1);
}
BENCHMARK(Vc1PictureHeader1080)->Arg(1)->Arg(0)->Iterations(2000);

} // namespace
