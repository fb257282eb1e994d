// The slices of an MPEG-2 VLD picture: the picture check, the parsing
// pass's slice records and the reconstruction pass's schedule of
// macroblocks over two or four lanes.
#include <cstring>

#include "d3dumddi_dxva.h"
#include "decode/mpeg2.h"
#include "decode/mpeg2_slices.h"

namespace
{

constexpr uint32_t kMpeg2SliceStateBytes = 2048;

void PutSliceWords(uint8_t *at, const uint32_t (&words)[16])
{
    std::memcpy(at, words, sizeof words);
}

void PutScheduleWord(uint8_t *at, uint32_t index, uint32_t value)
{
    std::memcpy(at + 4 * index, &value, 4);
}

} // namespace

bool Mpeg2CheckSlices(const DXVA_PictureParameters &p, const DXVA_SliceInfo *slices, uint32_t count,
                      const uint8_t *bitstream, uint32_t bitstreamBytes, uint32_t targetColumns,
                      uint32_t targetRows)
{
    const uint32_t columns = uint32_t(p.wPicWidthInMBminus1) + 1, rows = uint32_t(p.wPicHeightInMBminus1) + 1;
    if (p.wBitstreamPCEelements == 0 || count == 0 || columns > targetColumns || rows > targetRows)
        return false;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; i++) {
        const DXVA_SliceInfo &s = slices[i];
        const uint32_t h = s.wHorizontalPosition, v = s.wVerticalPosition, n = s.wNumberMBsInSlice;
        if (n == 0 || n > columns || s.dwSliceBitsInBuffer == 0 || h >= columns || v >= rows ||
            h + n > columns)
            return false;
        if (i > 0) {
            const DXVA_SliceInfo &q = slices[i - 1];
            if (v < q.wVerticalPosition || (v == q.wVerticalPosition && h <= q.wHorizontalPosition))
                return false;
            if (s.dwSliceDataLocation <= q.dwSliceDataLocation)
                return false;
        }
        if (s.dwSliceDataLocation >= bitstreamBytes)
            return false;
        const uint64_t at = uint64_t(s.dwSliceDataLocation) + s.bStartCodeBitOffset / 8;
        if (at + 3 > bitstreamBytes || bitstream[at] != 0 || bitstream[at + 1] != 0 || bitstream[at + 2] != 1)
            return false;
        total += n;
    }
    return total == uint64_t(columns) * rows;
}

uint32_t Mpeg2MarkBadSlices(const DXVA_SliceInfo *slices, uint32_t count, uint8_t *bad)
{
    uint32_t good = 0, highestRow = 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t row = slices[i].wVerticalPosition;
        bad[i] = i > 0 && (row < highestRow || (row == highestRow && slices[i].wHorizontalPosition <=
                                                                         slices[i - 1].wHorizontalPosition));
        if (row > highestRow)
            highestRow = row;
        good += !bad[i];
    }
    return good;
}

void Mpeg2WriteSliceRecords(const DXVA_SliceInfo *slices, uint32_t count, const uint8_t *bad,
                            uint32_t columns, uint32_t bitstreamBytes, uint8_t *records)
{
    uint32_t index = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (bad[i])
            continue;
        const DXVA_SliceInfo &s = slices[i];
        const uint32_t next = i + 1 < count ? slices[i + 1].dwSliceDataLocation : bitstreamBytes;
        const uint32_t row = s.wVerticalPosition, column = s.wHorizontalPosition;
        const uint32_t words[16] = {s.dwSliceDataLocation + s.bStartCodeBitOffset / 8u,
                                    (row * columns + column) * kMpeg2SliceStateBytes,
                                    index,
                                    s.wNumberMBsInSlice,
                                    row,
                                    column,
                                    index * 16,
                                    next - s.dwSliceDataLocation,
                                    0x1100C,
                                    0,
                                    index};
        PutSliceWords(records + 64 * index, words);
        index++;
    }
}

uint32_t Mpeg2WriteSchedule(const DXVA_SliceInfo *slices, uint32_t count, const uint8_t *bad,
                            uint32_t columns, uint32_t lanes, uint8_t *records)
{
    struct Lane {
        bool active;
        uint32_t row, column, left;
    } lane[4] = {};
    uint32_t next = 0;
    auto take = [&](Lane &l) {
        while (next < count && bad[next])
            next++;
        if (next >= count) {
            l.active = false;
            return;
        }
        const DXVA_SliceInfo &s = slices[next++];
        l = {true, s.wVerticalPosition, s.wHorizontalPosition, s.wNumberMBsInSlice};
    };
    for (uint32_t k = 0; k < lanes; k++)
        take(lane[k]);
    uint32_t record = 0;
    for (;;) {
        uint32_t smallest = 0;
        for (uint32_t k = 0; k < lanes; k++)
            if (lane[k].active && (!smallest || lane[k].left < smallest))
                smallest = lane[k].left;
        if (!smallest)
            break;
        for (uint32_t t = 0; t < smallest; t++)
            for (uint32_t k = 0; k < lanes; k++) {
                Lane &l = lane[k];
                if (!l.active)
                    continue;
                // Written word by word into the record: a staged copy of
                // the words would be read back before its stores settle.
                const uint32_t at = l.row * columns + l.column;
                uint8_t *out = records + 64 * record;
                PutScheduleWord(out, 0, at * 32);
                PutScheduleWord(out, 1, 0);
                PutScheduleWord(out, 2, record);
                PutScheduleWord(out, 3, l.row * 48);
                PutScheduleWord(out, 4, at * kMpeg2SliceStateBytes);
                PutScheduleWord(out, 5, 0x2000 + 16 * record);
                PutScheduleWord(out, 6, 0);
                PutScheduleWord(out, 7, l.column);
                PutScheduleWord(out, 8, 0x56002813);
                PutScheduleWord(out, 9, 0x8A09);
                PutScheduleWord(out, 10, 0);
                PutScheduleWord(out, 11, 0);
                PutScheduleWord(out, 12, 0xA00);
                PutScheduleWord(out, 13, 4);
                PutScheduleWord(out, 14, 0);
                PutScheduleWord(out, 15, 0);
                record++;
                l.column++;
                l.left--;
            }
        for (uint32_t k = 0; k < lanes; k++)
            if (lane[k].active && !lane[k].left)
                take(lane[k]);
    }
    return record;
}
