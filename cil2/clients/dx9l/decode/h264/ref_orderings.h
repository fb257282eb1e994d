#pragma once
// The orderings of the default initial reference picture lists of H.264
// and the step that alternates the fields of a sorted list of frame
// stores. They keep no state.
#include <cstdint>

// One field of a frame store as the lists see it.
struct H264FieldView {
    int32_t longTerm;
    int32_t reference;
};

enum : uint8_t {
    kH264TopAvailable = 0x01,
    kH264BottomAvailable = 0x02,
};

// The decoded-picture record of the list builder: the flags byte first,
// the ordering keys, then the top and the bottom field.
struct H264FrameStore {
    uint8_t flags;
    int32_t FrameNumWrap;
    int32_t LongTermFrameIdx;
    int32_t FieldOrderCnt; // the field-ordering picture order count
    int32_t PicOrderCnt;
    int32_t PicNum;
    int32_t LongTermPicNum;
    H264FieldView field[2]; // top, bottom
};

// qsort comparators over arrays of H264FrameStore pointers: -1 when the
// first entry goes first, 1 when the second, 0 for equal keys.
int h264CmpPicNumDesc(const void *a, const void *b);
int h264CmpLongTermPicNumAsc(const void *a, const void *b);
int h264CmpFrameNumWrapDesc(const void *a, const void *b);
int h264CmpLongTermFrameIdxAsc(const void *a, const void *b);
int h264CmpPocAsc(const void *a, const void *b);
int h264CmpPocDesc(const void *a, const void *b);
int h264CmpFieldPocDesc(const void *a, const void *b);

int h264IsShortTermRefField(const H264FieldView *field);
int h264IsLongTermRefField(const H264FieldView *field);

// Appends to out[*outCount ...] the fields of the sorted stores, same parity
// first (1 top, 2 bottom), then alternating; when one parity runs out the
// rest of the other follows. out must hold 2 x count more entries. Another
// parity appends nothing.
void h264AppendAlternateFields(uint32_t parity, H264FrameStore *const *stores, uint32_t count,
                               H264FieldView **out, uint32_t *outCount, int longTerm);

// The name the list builder's side calls the alternation by.
inline void h264InterleaveFieldList(uint32_t parity, H264FrameStore *const *stores, uint32_t count,
                                    H264FieldView **out, uint32_t *outCount, int longTerm)
{
    h264AppendAlternateFields(parity, stores, count, out, outCount, longTerm);
}
