// The H.264 reference state of a picture from its picture parameters, the
// initial P and B lists, the picture-number finders and the list
// modification.
#include <algorithm>
#include <cstring>

#include "decode/h264/ref_orderings.h"
#include "decode/h264/slice_header.h"

namespace
{

bool FieldPicture(const DXVA_PicParams_H264 *p)
{
    return p->wBitFields & DXVA_H264_field_pic_flag;
}

// 1 top, 2 bottom.
uint32_t CurrentParity(const DXVA_PicParams_H264 *p)
{
    // Bit 7 tells the fields apart only in a field picture. The callers use the result only when
    // FieldPicture holds.
    return (p->CurrPic.bPicEntry & 0x80) ? 2 : 1;
}

// A field picture has its own field's count, a frame the smaller of its two: counts 8 and 9 give
// 8.
int32_t CurrentOrderCount(const DXVA_PicParams_H264 *p)
{
    if (FieldPicture(p))
        return p->CurrFieldOrderCnt[CurrentParity(p) - 1];
    return std::min(p->CurrFieldOrderCnt[0], p->CurrFieldOrderCnt[1]);
}

// The frame stores of one kind as the ordering helpers see them, with the
// entry behind each store.
struct StoreSet {
    // Sorting moves only the pointers in 'order'; 'stores' and 'entry' keep their places and share
    // an index. 'order' points into this same object, so a copied StoreSet would still refer to
    // the stores of the one it came from.
    H264FrameStore stores[kH264MaxRefEntries];
    H264FrameStore *order[kH264MaxRefEntries];
    const H264RefEntry *entry[kH264MaxRefEntries];
    uint32_t count = 0;
};

// The stores of 'entries' that 'keep' accepts; frame lists take frames
// whose two fields are both references, field lists every store.
template <typename Keep>
void Collect(StoreSet *set, const H264RefEntry *entries, uint32_t n, bool longTerm, bool frames, Keep keep)
{
    set->count = 0;
    for (uint32_t i = 0; i < n; i++) {
        const H264RefEntry &e = entries[i];
        if ((frames && e.kind != 3) || !keep(e))
            continue;
        H264FrameStore &s = set->stores[set->count];
        s = {};
        // Both the short-term and the long-term keys are filled from the same values, so a
        // comparator finds its key whichever kind the set holds.
        s.flags = e.fields;
        s.FrameNumWrap = e.frameNumWrap;
        s.LongTermFrameIdx = e.frameNumWrap;
        s.FieldOrderCnt = e.orderCount;
        s.PicOrderCnt = e.orderCount;
        s.PicNum = e.picNum;
        s.LongTermPicNum = e.picNum;
        // Each field view records whether the store is long-term and whether that field is a
        // reference. AppendFields later recognises a view by its address inside the store.
        for (uint32_t f = 0; f < 2; f++)
            s.field[f] = {int32_t(longTerm), int32_t((e.fields >> f) & 1)};
        set->order[set->count] = &s;
        set->entry[set->count] = &e;
        set->count++;
    }
}

// An insertion sort: at most 16 stores, equal keys keep their order, and
// nothing is allocated.
void Sort(StoreSet *set, int (*compare)(const void *, const void *))
{
    for (uint32_t i = 1; i < set->count; i++) {
        H264FrameStore *moving = set->order[i];
        uint32_t j = i;
        // The comparators take pointers to store pointers, as qsort would pass them, hence the
        // address of 'moving'.
        for (; j > 0 && compare(&moving, &set->order[j - 1]) < 0; j--)
            set->order[j] = set->order[j - 1];
        set->order[j] = moving;
    }
}

const H264RefEntry *EntryOf(const StoreSet &set, const H264FrameStore *store)
{
    // The distance from the start of 'stores' is the index into 'entry', so 'store' must belong to
    // this very set.
    return set.entry[store - set.stores];
}

void AppendFrames(const StoreSet &set, uint8_t *list, uint32_t *count)
{
    // The last place of the list is never filled. h264ModifyRefList shifts entries one place
    // beyond the active ones and needs that room.
    for (uint32_t i = 0; i < set.count && *count < kH264ListEntries - 1; i++)
        list[(*count)++] = EntryOf(set, set.order[i])->surface;
}

// The sorted stores' fields alternating from the current parity.
void AppendFields(const StoreSet &set, uint32_t parity, bool longTerm, uint8_t *list, uint32_t *count)
{
    // Two views per store at most, one for each field.
    H264FieldView *fields[2 * kH264MaxRefEntries];
    uint32_t n = 0;
    h264InterleaveFieldList(parity, set.order, set.count, fields, &n, longTerm);
    for (uint32_t i = 0; i < n && *count < kH264ListEntries - 1; i++) {
        // Which store and which of its fields the view is.
        for (uint32_t s = 0; s < set.count; s++) {
            const H264FrameStore *store = &set.stores[s];
            if (fields[i] == &store->field[0] || fields[i] == &store->field[1]) {
                const bool bottom = fields[i] == &store->field[1];
                // The entry is the surface with bit 7 set for a bottom field: surface 5 gives 0x05
                // for its top and 0x85 for its bottom field.
                list[(*count)++] = uint8_t(set.entry[s]->surface | (bottom ? 0x80 : 0));
                break;
            }
        }
    }
}

// The picture number an entry of a list has in the table, with its kind;
// false when its picture is not there.
bool TableNumber(uint8_t entry, const H264PictureTableEntry *table, int32_t *number, bool *longTerm)
{
    if (entry == kH264NoPicture)
        return false;
    // A frame entry has bit 7 clear and so reads the top number. That is enough, because
    // h264BuildDpbState gives both fields of a frame picture's references the same number.
    const bool bottom = entry & 0x80;
    for (uint32_t i = 0; i < kH264PictureTableEntries; i++) {
        const H264PictureTableEntry &t = table[i];
        if (!t.used || (t.surface & 0x7F) != (entry & 0x7F))
            continue;
        if (!(t.surface & (bottom ? kH264TableBottom : kH264TableTop)))
            continue;
        *number = bottom ? t.bottomPicNum : t.topPicNum;
        *longTerm = t.surface & kH264TableLongTerm;
        return true;
    }
    return false;
}

// Looks up one kind only, since a short-term and a long-term picture can carry the same number.
// The result is kH264NoPicture when nothing matches.
uint8_t FindPic(int32_t picNum, bool field, const H264PictureTableEntry *table, bool longTerm)
{
    for (uint32_t i = 0; i < kH264PictureTableEntries; i++) {
        const H264PictureTableEntry &t = table[i];
        if (!t.used || bool(t.surface & kH264TableLongTerm) != longTerm)
            continue;
        const bool top = t.surface & kH264TableTop, bottom = t.surface & kH264TableBottom;
        const uint8_t index = uint8_t(t.surface & 0x7F);
        // A frame must have both fields as references. In a field picture each field is matched by
        // its own number, and a bottom field is returned with bit 7 set.
        if (!field) {
            if (top && bottom && t.topPicNum == picNum)
                return index;
            continue;
        }
        if (top && t.topPicNum == picNum)
            return index;
        if (bottom && t.bottomPicNum == picNum)
            return uint8_t(index | 0x80);
    }
    return kH264NoPicture;
}

} // namespace

// Splits the reference frames into short-term and long-term entries for the initial lists and
// fills the table for the picture-number searches. The state is rebuilt from nothing, so a second
// call with the same parameters gives the same result.
int32_t h264BuildDpbState(H264ParserState *state, const DXVA_PicParams_H264 *p)
{
    state->shortCount = state->longCount = 0;
    std::memset(state->table, 0, sizeof state->table);
    const bool field = FieldPicture(p);
    const uint32_t parity = CurrentParity(p);
    // The modulus of frame_num: a log2_max_frame_num_minus4 of 0 gives 16. The field must be
    // range-checked before the call, as h264ParseSliceHeader does, because it is a shift count.
    const int32_t maxFrameNum = int32_t(1u << (p->log2_max_frame_num_minus4 + 4));
    for (uint32_t i = 0; i < kH264MaxRefEntries; i++) {
        const uint8_t ref = p->RefFrameList[i].bPicEntry;
        if (ref == kH264NoPicture)
            continue;
        // Two bits per list entry, the lower for the top field and the upper for the bottom field.
        // Entry 3 uses bits 6 and 7.
        uint8_t fields = uint8_t((p->UsedForReferenceFlags >> (2 * i)) & 3);
        const uint8_t surface = ref & 0x7F;
        // The first field of the current frame: only the opposite field is
        // a reference.
        if (field && surface == (p->CurrPic.bPicEntry & 0x7F))
            fields &= uint8_t(parity == 1 ? 2 : 1);
        // An entry without a reference field goes into neither list, and its table place stays
        // unused.
        if (!fields)
            continue;
        // In this list bit 7 marks a long-term picture; in CurrPic the same bit tells the bottom
        // field.
        const bool longTerm = ref & 0x80;
        H264RefEntry &e =
            longTerm ? state->longTerm[state->longCount++] : state->shortTerm[state->shortCount++];
        e = {};
        e.surface = surface;
        e.fields = fields;
        e.kind = fields;
        e.longTerm = longTerm;
        e.frameNum = p->FrameNumList[i];
        // A short-term frame number above the current one was coded before the counter wrapped.
        // With a modulus of 16 and frame_num 2, number 14 becomes -2 while 1 stays 1, so
        // descending order means most recent first. Long-term values do not wrap.
        e.frameNumWrap =
            longTerm || e.frameNum <= int32_t(p->frame_num) ? e.frameNum : e.frameNum - maxFrameNum;
        e.fieldOrderCount[0] = p->FieldOrderCntList[i][0];
        e.fieldOrderCount[1] = p->FieldOrderCntList[i][1];
        // With only one field in use, that field's count decides; the other field's count must not
        // take part in the minimum.
        e.orderCount = fields == 3   ? std::min(e.fieldOrderCount[0], e.fieldOrderCount[1])
                       : fields == 1 ? e.fieldOrderCount[0]
                                     : e.fieldOrderCount[1];
        e.picNum = e.frameNumWrap;
        // In a field picture the field of the current parity gets the odd number. For a wrapped
        // number of -2 and a current top field, top is -3 and bottom -4. In a frame picture both
        // are -2.
        for (uint32_t f = 0; f < 2; f++)
            e.fieldPicNum[f] = field ? 2 * e.frameNumWrap + (f + 1 == parity ? 1 : 0) : e.frameNumWrap;
        // The table keeps the index of RefFrameList, unlike the two packed lists, so it can have
        // unused places between used ones.
        H264PictureTableEntry &t = state->table[i];
        t.used = 1;
        t.surface = uint16_t(surface | (longTerm ? kH264TableLongTerm : 0) |
                             ((fields & 1) ? kH264TableTop : 0) | ((fields & 2) ? kH264TableBottom : 0));
        t.topPicNum = e.fieldPicNum[0];
        t.bottomPicNum = e.fieldPicNum[1];
    }
    return 0;
}

// Needs the state from h264BuildDpbState. A call fills either the P list (index 0) or both B lists
// (1 and 2) and leaves the others alone, so the parser can build each kind when a slice first
// needs it.
int32_t h264BuildRefLists(H264ParserState *state, const DXVA_PicParams_H264 *p,
                          uint8_t lists[3][kH264ListEntries], uint32_t counts[3], bool pList)
{
    const bool field = FieldPicture(p);
    const uint32_t parity = CurrentParity(p);
    const auto all = [](const H264RefEntry &) { return true; };
    StoreSet longTerm;
    Collect(&longTerm, state->longTerm, state->longCount, true, !field, all);
    Sort(&longTerm, field ? h264CmpLongTermFrameIdxAsc : h264CmpLongTermPicNumAsc);

    if (pList) {
        uint8_t *list = lists[0];
        std::memset(list, kH264NoPicture, kH264ListEntries);
        counts[0] = 0;
        StoreSet shortTerm;
        Collect(&shortTerm, state->shortTerm, state->shortCount, false, !field, all);
        Sort(&shortTerm, field ? h264CmpFrameNumWrapDesc : h264CmpPicNumDesc);
        // Short-term pictures come before long-term ones in both cases. The fields alternate
        // within each group, not across the two.
        if (field) {
            AppendFields(shortTerm, parity, false, list, &counts[0]);
            AppendFields(longTerm, parity, true, list, &counts[0]);
        } else {
            AppendFrames(shortTerm, list, &counts[0]);
            AppendFrames(longTerm, list, &counts[0]);
        }
        return 0;
    }

    // B: the short-term stores before and after the current order count.
    const int32_t current = CurrentOrderCount(p);
    StoreSet before, after;
    // For fields an equal order count belongs to 'before', because the first field of the current
    // frame may itself be a reference. 'after' takes only larger counts, so no store can be in
    // both sets.
    Collect(&before, state->shortTerm, state->shortCount, false, !field,
            [&](const H264RefEntry &e) { return field ? e.orderCount <= current : e.orderCount < current; });
    Collect(&after, state->shortTerm, state->shortCount, false, !field,
            [&](const H264RefEntry &e) { return e.orderCount > current; });
    // Nearest picture first on either side. With current count 8 and stores at 2, 4, 12 and 16,
    // list 0 becomes 4, 2, 12, 16 and list 1 becomes 12, 16, 4, 2.
    Sort(&before, h264CmpPocDesc);
    Sort(&after, h264CmpPocAsc);
    for (uint32_t l = 0; l < 2; l++) {
        uint8_t *list = lists[1 + l];
        uint32_t &count = counts[1 + l];
        std::memset(list, kH264NoPicture, kH264ListEntries);
        count = 0;
        const StoreSet &first = l == 0 ? before : after, &second = l == 0 ? after : before;
        if (field) {
            // The frame stores in their order, then alternated by parity.
            StoreSet joined;
            // The two sets are copied into one because the alternation by parity must run over the
            // whole sequence. 'before' and 'after' are disjoint parts of one list, so the copy
            // fits the arrays.
            joined.count = 0;
            for (const StoreSet *s : {&first, &second})
                for (uint32_t i = 0; i < s->count; i++) {
                    joined.stores[joined.count] = *s->order[i];
                    joined.order[joined.count] = &joined.stores[joined.count];
                    joined.entry[joined.count] = EntryOf(*s, s->order[i]);
                    joined.count++;
                }
            AppendFields(joined, parity, false, list, &count);
            AppendFields(longTerm, parity, true, list, &count);
        } else {
            AppendFrames(first, list, &count);
            AppendFrames(second, list, &count);
            AppendFrames(longTerm, list, &count);
        }
    }
    // Two equal B lists with more than one entry would offer the same first choice twice, so list
    // 1 swaps its first two. This happens when all short-term pictures lie on one side: 5, 3 in
    // both leaves 3, 5 in list 1.
    if (counts[2] > 1 && counts[1] == counts[2] && !std::memcmp(lists[1], lists[2], counts[1]))
        std::swap(lists[2][0], lists[2][1]);
    return 0;
}

uint8_t h264FindShortTermPic(int32_t picNum, bool field, const H264PictureTableEntry *table)
{
    return FindPic(picNum, field, table, false);
}

uint8_t h264FindLongTermPic(int32_t picNum, bool field, const H264PictureTableEntry *table)
{
    return FindPic(picNum, field, table, true);
}

// Applies the commands in order, each placing one picture at the next index. 'list' must hold
// numActiveMinus1 + 2 entries, since one place past the active ones is used while shifting. The
// length ends as the full active count, even if some entries have no picture.
void h264ModifyRefList(const DXVA_PicParams_H264 *p, uint8_t *list, uint32_t *length,
                       const H264PictureTableEntry *table, uint32_t numActiveMinus1,
                       const H264ListCommand *commands, uint32_t commandCount)
{
    const bool field = FieldPicture(p);
    // Field numbers run over twice the range of frame numbers, and the current field is 2 *
    // frame_num + 1, matching the numbers h264BuildDpbState gives fields of the same parity.
    const int64_t maxPicNum = int64_t(1) << (p->log2_max_frame_num_minus4 + 4 + (field ? 1 : 0));
    const int64_t currPicNum = field ? 2 * int64_t(p->frame_num) + 1 : p->frame_num;
    const uint32_t last = numActiveMinus1 + 1; // the entries the shifts reach: 0 .. last
    // Each short-term command is a difference from the short-term command before it, the first
    // from the current picture. Long-term commands leave this value untouched.
    int64_t pred = currPicNum;
    uint32_t index = 0;
    for (uint32_t c = 0; c < commandCount && index <= numActiveMinus1; c++) {
        const H264ListCommand &cmd = commands[c];
        uint8_t picture;
        int32_t number;
        const bool longTerm = cmd.idc == 2;
        if (longTerm) {
            number = int32_t(cmd.value);
            picture = h264FindLongTermPic(number, field, table);
        } else {
            const int64_t diff = int64_t(cmd.value) + 1;
            // With a range of 16 and current number 2, idc 0 and value 4 give 2 - 5 = -3, wrapped
            // to 13. As 13 is above 2, the number searched is -3, the one the table holds for
            // frame number 13.
            int64_t noWrap = cmd.idc == 0 ? pred - diff : pred + diff;
            if (noWrap < 0)
                noWrap += maxPicNum;
            else if (noWrap >= maxPicNum)
                noWrap -= maxPicNum;
            // The prediction keeps the value inside the range (13 in that case), not the negative
            // number used for the search.
            pred = noWrap;
            number = int32_t(noWrap > currPicNum ? noWrap - maxPicNum : noWrap);
            picture = h264FindShortTermPic(number, field, table);
        }
        for (uint32_t i = last; i > index; i--)
            list[i] = list[i - 1];
        // A picture that was not found still takes its place as kH264NoPicture, and later commands
        // go on behind it.
        list[index++] = picture;
        // Compact what follows: no holes, no unknown pictures, not the
        // inserted picture again.
        uint32_t n = index;
        // Works in place, as the write index never passes the read index. Bringing C to the front
        // of A, B, C shifts the list to C, A, B, C; the second C is dropped and the spare place
        // emptied.
        for (uint32_t i = index; i <= last; i++) {
            int32_t other;
            bool otherLong;
            if (!TableNumber(list[i], table, &other, &otherLong))
                continue;
            // The kind is compared along with the number, since a long-term and a short-term
            // picture may share one.
            if (otherLong == longTerm && other == number)
                continue;
            list[n++] = list[i];
        }
        for (; n <= last; n++)
            list[n] = kH264NoPicture;
    }
    *length = numActiveMinus1 + 1;
}
