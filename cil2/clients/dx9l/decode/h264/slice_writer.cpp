// The slice-data writer of the H.264 job builders: the player's slices,
// start codes and emulation-prevention bytes removed, packed one after the
// other into the unescaped-data scratch and copied into the engine's
// bitstream buffer in one block; for short entries the long entries are
// widened and parsed. With bit 0x20 of the dump option the picture
// parameters and the long entries go to the dump folder.
#include <cstdio>
#include <cstring>

#include <emmintrin.h>

#include "decode/h264/h264_decoder.h"
#include "os/os.h"

namespace
{

constexpr uint32_t kPackedLimit = kDecodeH264ScratchBytes;

void DumpSliceRecords(H264Decoder *d, const void *params, const DXVA_Slice_H264_Long *slices, uint32_t count)
{
    char name[64];
    std::snprintf(name, sizeof name, "c:\\qxdxvaDump\\vpmPFMT_%06u.bin", unsigned(d->head.pictureCounter));
    if (__CilFile *file = osOpenFile(name, kOsFileCreate, 0)) {
        osWriteFile(file, 0, sizeof(DXVA_PicParams_H264), params);
        osCloseFile(file);
    }
    std::snprintf(name, sizeof name, "c:\\qxdxvaDump\\vpmSLCT_%06u.bin", unsigned(d->head.pictureCounter));
    if (__CilFile *file = osOpenFile(name, kOsFileCreate, 0)) {
        if (count)
            osWriteFile(file, 0, count * uint32_t(sizeof *slices), slices);
        osCloseFile(file);
    }
}

// Copies p[4] .. p[last] to scratch at *cursor: each 00 00 03 becomes 00 00,
// a final one goes whole. Runs of 64 and 16 bytes without a zero go in one
// step.
// False when the packed data would pass the scratch.
bool CopyUnescaped(const uint8_t *p, uint32_t last, uint8_t *scratch, uint32_t *cursor)
{
    const __m128i zero = _mm_setzero_si128();
    uint32_t at = *cursor;
    uint32_t j = 4;
    while (j <= last) {
        while (j + 64 <= last + 1 && at + 64 <= kPackedLimit) {
            const __m128i *q = reinterpret_cast<const __m128i *>(p + j);
            const __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1);
            const __m128i c = _mm_loadu_si128(q + 2), d = _mm_loadu_si128(q + 3);
            const __m128i zeros =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)),
                             _mm_or_si128(_mm_cmpeq_epi8(c, zero), _mm_cmpeq_epi8(d, zero)));
            if (_mm_movemask_epi8(zeros))
                break;
            __m128i *out = reinterpret_cast<__m128i *>(scratch + at);
            _mm_storeu_si128(out, a);
            _mm_storeu_si128(out + 1, b);
            _mm_storeu_si128(out + 2, c);
            _mm_storeu_si128(out + 3, d);
            j += 64;
            at += 64;
        }
        while (j + 16 <= last + 1 && at + 16 <= kPackedLimit) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(scratch + at), v);
            j += 16;
            at += 16;
        }
        if (j > last)
            break;
        if (at >= kPackedLimit)
            return false;
        if (j + 2 <= last && p[j] == 0 && p[j + 1] == 0 && p[j + 2] == 3) {
            if (j + 2 == last)
                break;                 // a final 00 00 03 goes whole
            if (at + 2 > kPackedLimit) // both zeros must fit
                return false;
            scratch[at++] = 0;
            scratch[at++] = 0;
            j += 3;
            continue;
        }
        scratch[at++] = p[j++];
    }
    *cursor = at;
    return true;
}

struct ShortScratch {
    uint8_t *nalHeaders = nullptr;
    uint32_t *firstMbs = nullptr;
    ~ShortScratch()
    {
        osFreeMem(nalHeaders);
        osFreeMem(firstMbs);
    }
};

} // namespace

HRESULT WriteH264SliceData(H264Decoder *d, const uint8_t *data, uint32_t dataSize, uint8_t *engine,
                           DXVA_Slice_H264_Long *slices, uint32_t count)
{
    const DXVA_PicParams_H264 *pp = H264PictureParams(d);
    uint8_t *scratch = d->head.h264Scratch;
    if (!pp || !scratch || !data || !engine || (count && !slices))
        return 1;
    const bool shortFormat = d->head.sliceFormat & 1;
    const uint32_t fieldPic = pp->wBitFields & DXVA_H264_field_pic_flag;
    const uint32_t mbaff = (pp->wBitFields & DXVA_H264_MbaffFrameFlag) ? 1 : 0;
    const uint32_t pictureMbs = (uint32_t(pp->wFrameWidthInMbsMinus1) + 1) *
                                ((uint32_t(pp->wFrameHeightInMbsMinus1) + 1) / (fieldPic + 1));

    ShortScratch scratchArrays;
    if (shortFormat) {
        uint32_t located = 0;
        const uint8_t *entries = H264BufferData(d, D3DDDIFMT_SLICECONTROLDATA, &located);
        if (!entries || uint64_t(count) * sizeof(DXVA_Slice_H264_Short) > located)
            return 1;
        for (uint32_t i = 0; i < count; ++i) {
            DXVA_Slice_H264_Short s;
            std::memcpy(&s, entries + i * sizeof s, sizeof s);
            slices[i].BSNALunitDataLocation = s.BSNALunitDataLocation;
            slices[i].SliceBytesInBuffer = s.SliceBytesInBuffer;
            slices[i].wBadSliceChopping = s.wBadSliceChopping;
            slices[i].slice_id = USHORT(i);
        }
        void *a = nullptr, *b = nullptr;
        if (osAllocMem(count, kVideoJobTag, &a) != kOsOk || !a)
            return E_OUTOFMEMORY;
        scratchArrays.nalHeaders = static_cast<uint8_t *>(a);
        if (osAllocMem((count + 1) * 4, kVideoJobTag, &b) != kOsOk || !b)
            return E_OUTOFMEMORY;
        scratchArrays.firstMbs = static_cast<uint32_t *>(b);
        std::memset(d->m_ParserListState, 0, sizeof d->m_ParserListState);
    }

    // Entries that leave the start codes out of a buffer that begins with one
    // are laid out again from 0, each counting its start code.
    if (count && slices[0].BSNALunitDataLocation != 0 && dataSize >= 3 && data[0] == 0 && data[1] == 0 &&
        data[2] == 1) {
        uint64_t at = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t grown = uint64_t(slices[i].SliceBytesInBuffer) + 3;
            if (at + grown > dataSize)
                return 1;
            slices[i].BSNALunitDataLocation = UINT(at);
            slices[i].SliceBytesInBuffer = UINT(grown);
            at += grown;
        }
    }

    uint32_t cursor = 0;
    for (uint32_t i = 0; i < count; ++i) {
        DXVA_Slice_H264_Long &e = slices[i];
        if (uint64_t(e.BSNALunitDataLocation) + e.SliceBytesInBuffer > dataSize)
            return 1;
        const uint8_t *p = data + e.BSNALunitDataLocation;
        uint32_t n = e.SliceBytesInBuffer;
        while (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0) {
            ++p;
            --n;
        }
        if (n < 3 || p[0] != 0 || p[1] != 0 || p[2] != 1 || (shortFormat && n < 4))
            return 1;
        uint8_t nalHeader = n > 3 ? p[3] : 0;
        if (shortFormat)
            scratchArrays.nalHeaders[i] = nalHeader;
        uint32_t last = n - 1;
        while (last > 0 && p[last] == 0)
            --last;

        const uint32_t start = cursor;
        if (last >= 4 && !CopyUnescaped(p, last, scratch, &cursor))
            return 1;
        e.BSNALunitDataLocation = start;
        e.SliceBytesInBuffer = cursor - start;
        if (shortFormat) {
            // A header the parser refuses makes the slice bad.
            if (h264ParseSliceHeader(nalHeader, d, pp, scratch + start, cursor - start, &e) < 0)
                return 1;
            scratchArrays.firstMbs[i] = uint32_t(e.first_mb_in_slice) * (1 + mbaff);
            scratchArrays.firstMbs[i + 1] = pictureMbs;
            // Each slice's count is the distance to the next one's start:
            // the starts must rise.
            if (i && scratchArrays.firstMbs[i] <= scratchArrays.firstMbs[i - 1])
                return 1;
        } else {
            e.slice_type = UCHAR(e.slice_type % 5);
        }
    }
    if (shortFormat)
        for (uint32_t i = 0; i < count; ++i)
            slices[i].NumMbsForSlice = USHORT(scratchArrays.firstMbs[i + 1] - scratchArrays.firstMbs[i]);

    std::memcpy(engine, scratch, cursor);
    if (d->head.cilDevice && (d->head.cilDevice->options.QxGDW_VIDEO_DXVADump & 0x20))
        DumpSliceRecords(d, pp, slices, count);
    return 0;
}
