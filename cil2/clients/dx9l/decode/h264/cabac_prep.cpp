// The CPU-side preparation of a two-stage CABAC picture: its slice data
// copied without start codes, NAL header bytes and emulation-prevention
// bytes, the reference records, implicit weights and raster scaling lists
// the stages read from the picture's slot.
//
// Input policy: every read of the bitstream stays inside the slice and the
// buffer's data; the output stops at the block's end; a slice that fails
// stops the preparation with 1 and the caller marks the picture.
#include <cstring>

#include <emmintrin.h>

#include "decode/h264/cabac_formats.h"
#include "decode/h264/h264_decoder.h"
#include "decode/h264/picture_tables.h"

namespace
{

constexpr uint32_t kCabacShortEntry = sizeof(DXVA_Slice_H264_Short);

// Copies src[0 .. n) to out, each 00 00 03 whose three bytes lie inside
// becoming 00 00; the bytes written, or -1 past 'room'. Sixteen scan
// positions go in one step where no two zeros follow each other.
int64_t CopyWithoutEscapes(const uint8_t *src, uint32_t n, uint8_t *out, uint32_t room)
{
    uint32_t at = 0, j = 0;
    const __m128i zero = _mm_setzero_si128();
    // Where two zeros follow each other among the 16 scan positions from p.
    const auto pairsAt = [&](uint32_t p) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + p + 1));
        return _mm_and_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero));
    };
    // Sixteen positions written at once, up to the first pair's first zero;
    // a pair followed by 03 loses the 03.
    const auto step16 = [&]() {
        const uint32_t pairs = uint32_t(_mm_movemask_epi8(pairsAt(j)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + at),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + j)));
        if (!pairs) {
            j += 16;
            at += 16;
            return;
        }
        const uint32_t k = uint32_t(__builtin_ctz(pairs)) + 1;
        at += k;
        j += k; // at the pair's second zero
        if (src[j + 1] == 3) {
            out[at++] = 0;
            j += 2;
        }
    };
    while (j + 66 <= n && at + 64 <= room) {
        const __m128i any = _mm_or_si128(_mm_or_si128(pairsAt(j), pairsAt(j + 16)),
                                         _mm_or_si128(pairsAt(j + 32), pairsAt(j + 48)));
        if (_mm_movemask_epi8(any)) {
            step16();
            continue;
        }
        for (uint32_t q = 0; q < 64; q += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + at + q),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + j + q)));
        j += 64;
        at += 64;
    }
    while (j + 18 <= n && at + 16 <= room)
        step16();
    // The last bytes one by one.
    while (j < n) {
        if (at == room)
            return -1;
        if (j + 2 < n && src[j] == 0 && src[j + 1] == 0 && src[j + 2] == 3) {
            if (room - at < 2)
                return -1;
            out[at++] = 0;
            out[at++] = 0;
            j += 3;
            continue;
        }
        out[at++] = src[j++];
    }
    return at;
}

} // namespace

uint32_t PrepareH264SliceData(H264Decoder *d, const DXVA_PicParams_H264 *pp, DXVA_Slice_H264_Long *slots,
                              const uint8_t *control, const uint8_t *bitstream, uint8_t *rbsp, uint32_t size,
                              uint32_t count, bool shortFormat, uint32_t mbCount, uint32_t *written,
                              uint32_t *prepared)
{
    *written = 0;
    *prepared = 0;
    if (shortFormat) {
        for (uint32_t i = 0; i < count; ++i) {
            DXVA_Slice_H264_Short e;
            std::memcpy(&e, control + uint64_t(i) * kCabacShortEntry, sizeof e);
            std::memset(&slots[i], 0, sizeof slots[i]);
            slots[i].BSNALunitDataLocation = e.BSNALunitDataLocation;
            slots[i].SliceBytesInBuffer = e.SliceBytesInBuffer;
            slots[i].wBadSliceChopping = e.wBadSliceChopping;
            slots[i].slice_id = USHORT(i);
        }
        std::memset(d->m_ParserListState, 0, sizeof d->m_ParserListState);
    }
    if (count == 0)
        return 0;
    // Locations counted from a start code the application left out of the
    // first entry: the slices lie back to back from byte 0.
    if (slots[0].BSNALunitDataLocation != 0 && size >= 3 && bitstream[0] == 0 && bitstream[1] == 0 &&
        bitstream[2] == 1) {
        uint64_t at = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t bytes = uint64_t(slots[i].SliceBytesInBuffer) + 3;
            if (at > size || bytes > size)
                return 2; // past the data: the range check below could not hold
            slots[i].SliceBytesInBuffer = UINT(bytes);
            slots[i].BSNALunitDataLocation = UINT(at);
            at += bytes;
        }
    }
    const uint32_t m = (pp->wBitFields & DXVA_H264_MbaffFrameFlag) ? 2 : 1;
    uint32_t out = 0, previousStart = 0;
    for (uint32_t i = 0; i < count; ++i) {
        DXVA_Slice_H264_Long &e = slots[i];
        const uint64_t location = e.BSNALunitDataLocation;
        if (location > size || e.SliceBytesInBuffer > size - location)
            return 2;
        const uint8_t *r = bitstream + location;
        uint32_t bytes = e.SliceBytesInBuffer;
        // The start code, after any leading zero bytes.
        for (;;) {
            if (bytes < 4 || r[0] != 0 || r[1] != 0)
                return 1;
            if (r[2] == 1)
                break;
            if (r[2] != 0)
                return 1;
            ++r;
            --bytes;
        }
        const uint8_t nal = r[3];
        const int64_t n = CopyWithoutEscapes(r + 4, bytes - 4, rbsp + out, kH264StageRbspBytes - out);
        if (n < 0)
            return 2;
        e.BSNALunitDataLocation = out;
        e.SliceBytesInBuffer = UINT(n);
        out += uint32_t(n);
        *written = out;
        if (shortFormat &&
            h264ParseSliceHeader(nal, d, pp, rbsp + e.BSNALunitDataLocation, e.SliceBytesInBuffer, &e) < 0)
            return 2;
        *prepared = i + 1;
        if (!shortFormat)
            continue;
        const uint32_t start = uint32_t(e.first_mb_in_slice) * m;
        if (i > 0)
            slots[i - 1].NumMbsForSlice = USHORT(start - previousStart);
        previousStart = start;
        if (i + 1 == count)
            e.NumMbsForSlice = USHORT(mbCount - start);
    }
    return 0;
}

bool CheckH264PreparedSlices(const DXVA_PicParams_H264 &pp, const DXVA_Slice_H264_Long *slices, uint32_t count,
                             uint32_t mbCount, uint32_t surfaces)
{
    const bool mbaff = pp.wBitFields & DXVA_H264_MbaffFrameFlag;
    const uint32_t m = mbaff ? 2 : 1, most = mbaff ? 15 : 31;
    for (uint32_t i = 0; i < count; ++i) {
        const DXVA_Slice_H264_Long &e = slices[i];
        if (uint32_t(e.first_mb_in_slice) * m >= mbCount)
            return false;
        if (i > 0 && e.first_mb_in_slice <= slices[i - 1].first_mb_in_slice)
            return false;
        const int qp = 26 + int(pp.pic_init_qp_minus26) + int(e.slice_qp_delta);
        if (qp < 0 || qp > 51)
            return false;
        if (e.BitOffsetToSliceData / 8u >= e.SliceBytesInBuffer)
            return false;
        const uint32_t type = e.slice_type % 5;
        if (type == 2 || type == 4 || (pp.wBitFields & DXVA_H264_IntraPicFlag))
            continue; // no lists are read
        const uint32_t lists = type == 1 ? 2 : 1;
        for (uint32_t l = 0; l < lists; ++l) {
            const uint32_t last = l ? e.num_ref_idx_l1_active_minus1 : e.num_ref_idx_l0_active_minus1;
            if (last == 0xFF)
                continue;
            if (last > most)
                return false;
            for (uint32_t k = 0; k <= last; ++k) {
                const uint32_t index = e.RefPicList[l][k].bPicEntry & 0x7Fu;
                if (index >= surfaces || index >= kH264OrderEntries ||
                    H264FindRefFrame(pp, index, pp.num_ref_frames) < 0)
                    return false;
            }
        }
    }
    return true;
}

void BuildH264SliceRefRecords(const DXVA_PicParams_H264 &pp, const DXVA_Slice_H264_Long *slices,
                              H264BuilderState *state, uint8_t *records, uint32_t count, bool secondField)
{
    if (!(pp.wBitFields & DXVA_H264_field_pic_flag))
        secondField = false;
    H264UpdateOrderTable(state, pp, pp.num_ref_frames, secondField);
    H264WriteSliceRefRecords(*state, pp, slices, count, pp.num_ref_frames, records);
}

void BuildH264ImplicitWeights(const DXVA_PicParams_H264 &pp, const DXVA_Slice_H264_Long *slices, uint32_t count,
                              uint8_t *weights)
{
    H264WriteImplicitWeights(pp, slices, count, pp.num_ref_frames, weights);
}

void ConvertH264ScalingLists(const uint8_t *matrix, uint8_t *out)
{
    uint32_t lists4[96];
    uint16_t lists8[128];
    H264ScalingListsToRaster(matrix, lists4, lists8);
    std::memcpy(out, lists4, sizeof lists4);
    std::memcpy(out + sizeof lists4, lists8, sizeof lists8);
}
