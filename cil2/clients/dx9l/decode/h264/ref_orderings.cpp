// The seven list orderings and the field alternation of the default H.264
// reference lists.
#include "decode/h264/ref_orderings.h"

namespace
{

// Sorts arrays of frame-store pointers by one key and merges a sorted array into a field list. The
// named comparators only pick a key and a direction; two templates taking the key as a member
// pointer do the comparing. The alternation walks the stores with one cursor per parity and keeps
// their order, so the caller must sort first.
inline const H264FrameStore *StoreOf(const void *entry)
{
    return *static_cast<H264FrameStore *const *>(entry);
}

template <int32_t H264FrameStore::*Key> int Ascending(const void *a, const void *b)
{
    // Neither entry may be null here, although NextField skips null stores.
    const int32_t x = StoreOf(a)->*Key, y = StoreOf(b)->*Key;
    // Compared instead of subtracted, since the difference of two distant keys can overflow
    // int32_t.
    return x < y ? -1 : x > y ? 1 : 0;
}

template <int32_t H264FrameStore::*Key> int Descending(const void *a, const void *b)
{
    return Ascending<Key>(b, a);
}

// The next store from 'from' whose field of 'side' is available and passes.
uint32_t NextField(H264FrameStore *const *stores, uint32_t count, uint32_t from, uint32_t side, int longTerm)
{
    const uint8_t available = side == 0 ? kH264TopAvailable : kH264BottomAvailable;
    for (; from < count; ++from) {
        const H264FrameStore *s = stores[from];
        // The availability flag is tested as well as the field's own reference marking; a field
        // needs both to be listed.
        if (!s || !(s->flags & available))
            continue;
        const H264FieldView *f = &s->field[side];
        if (longTerm ? h264IsLongTermRefField(f) : h264IsShortTermRefField(f))
            return from;
    }
    return count;
}

} // namespace

int h264CmpPicNumDesc(const void *a, const void *b)
{
    return Descending<&H264FrameStore::PicNum>(a, b);
}
// Frame entries carry LongTermPicNum; for field lists the builder keeps the
// field-ordering count in the same key.
int h264CmpLongTermPicNumAsc(const void *a, const void *b)
{
    return Ascending<&H264FrameStore::LongTermPicNum>(a, b);
}
int h264CmpFrameNumWrapDesc(const void *a, const void *b)
{
    return Descending<&H264FrameStore::FrameNumWrap>(a, b);
}
int h264CmpLongTermFrameIdxAsc(const void *a, const void *b)
{
    return Ascending<&H264FrameStore::LongTermFrameIdx>(a, b);
}
int h264CmpPocAsc(const void *a, const void *b)
{
    return Ascending<&H264FrameStore::PicOrderCnt>(a, b);
}
int h264CmpPocDesc(const void *a, const void *b)
{
    return Descending<&H264FrameStore::PicOrderCnt>(a, b);
}
int h264CmpFieldPocDesc(const void *a, const void *b)
{
    return Descending<&H264FrameStore::FieldOrderCnt>(a, b);
}

int h264IsShortTermRefField(const H264FieldView *field)
{
    return field->reference && !field->longTerm;
}
int h264IsLongTermRefField(const H264FieldView *field)
{
    return field->reference && field->longTerm;
}

void h264AppendAlternateFields(uint32_t parity, H264FrameStore *const *stores, uint32_t count,
                               H264FieldView **out, uint32_t *outCount, int longTerm)
{
    // Parity 0 would wrap 'same' to 0xFFFFFFFF and index outside field[2].
    if (parity != 1 && parity != 2)
        return;
    const uint32_t same = parity - 1, other = 1 - same;
    uint32_t a = 0, b = 0;
    // With parity 1 and three stores, the first having both fields and the others only a top, the
    // output is top 0, bottom 0, top 1, top 2.
    while (a < count || b < count) {
        a = NextField(stores, count, a, same, longTerm);
        // A cursor equal to count marks its parity as used up.
        if (a < count)
            out[(*outCount)++] = &stores[a++]->field[same];
        b = NextField(stores, count, b, other, longTerm);
        if (b < count)
            out[(*outCount)++] = &stores[b++]->field[other];
    }
}
