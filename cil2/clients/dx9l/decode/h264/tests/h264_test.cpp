// The H.264 decoder: the bit readers and list orderings over hand-made
// data, the slice-data writer over the byte layouts players send (and
// hostile ones), and the picture checks and decode-path choice through the
// runtime's decode entries on a started board.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>

#include "decode/decode_device.h"
#include "decode/guids.h"
#include "decode/h264/bit_reader.h"
#include "decode/h264/h264_decoder.h"
#include "decode/h264/ref_orderings.h"
#include "decode/h264/tests/header_writer.h"
#include "hw/hw_device.h"
#include "resources_fixture.h"
#include "sim/sandbox.h"
#include "video_kernels/video_kernels.h"

namespace
{

using namespace decodeguid;

// ---- Bit readers ------------------------------------------------------------------------

// Bits written most significant first, for the readers to read back.
struct BitWriter {
    // Filled from the top bit of each byte down, so bytes holds count / 8 rounded up, and the low
    // bits of the last byte stay 0 until a later Bit reaches them.
    std::vector<uint8_t> bytes;
    uint32_t count = 0;
    void Bit(uint32_t b)
    {
        // A fresh zero byte is opened on every eighth bit, before the bit is set, because back()
        // must already be the byte that bit falls in. Zero bits need no store of their own: the
        // pushed byte has them, and only count moves.
        if (count % 8 == 0)
            bytes.push_back(0);
        if (b)
            bytes.back() |= uint8_t(0x80 >> (count % 8));
        ++count;
    }
    void Bits(uint32_t value, uint32_t n)
    {
        // Runs from bit n - 1 of value down to bit 0, so the highest of the n bits is written
        // first. With n equal to 0 nothing is written, which Ue relies on for codeNum 0, where
        // there are no leading zeros.
        for (uint32_t i = n; i-- > 0;)
            Bit((value >> i) & 1);
    }
    // ue(v) as H.264 9.1 defines it: codeNum + 1 in binary behind its
    // length minus one zeros.
    void Ue(uint32_t codeNum)
    {
        // Held in 64 bits because codeNum + 1 would wrap to 0 for 0xFFFFFFFF. Example: codeNum 7
        // gives v = 8, binary 1000, so length ends at 3 and the code is 000 followed by 1000, the
        // seven-bit row of the test below.
        const uint64_t v = uint64_t(codeNum) + 1;
        uint32_t length = 0;
        while ((v >> length) > 1)
            ++length;
        Bits(0, length);
        // Writes length + 1 bits of v, whose top bit is by construction the 1 that ends the zero
        // run. The whole code is therefore 2 * length + 1 bits long.
        for (uint32_t i = length + 1; i-- > 0;)
            Bit(uint32_t(v >> i) & 1);
    }
    // The signed mapping: a positive value takes the odd code 2 * value - 1, zero and negative
    // values take the even code -2 * value. So 4 becomes 7 and -2 becomes 4, which are the ue and
    // se pairs in the next test's rows. The products are formed in 64 bits, as doubling a large
    // int32_t would overflow.
    void Se(int32_t value)
    {
        Ue(value > 0 ? uint32_t(2 * int64_t(value) - 1) : uint32_t(-2 * int64_t(value)));
    }
};

TEST(H264BitReader, ShortCodesGiveTheirValues)
{
    // Each code is read twice, once as unsigned and once as signed. The position is checked along
    // with the value, since a reader that returned the right number but consumed the wrong count
    // of bits would spoil every syntax element behind it.
    const struct {
        const char *bits;
        uint32_t ue;
        int32_t se;
    } rows[] = {{"1", 0, 0},     {"010", 1, 1},    {"011", 2, -1},
                {"00100", 3, 2}, {"00101", 4, -2}, {"0001000", 7, 4}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.bits);
        BitWriter w;
        for (const char *c = r.bits; *c; ++c)
            w.Bit(*c == '1');
        // Ones are used as filler so that a reader taking a bit too many changes its result. They
        // also make the last byte index, which is the limit given to the readers, lie at or behind
        // the end of the code.
        w.Bits(0xFF, 8); // data behind the code
        H264BitReader ue = {0, uint32_t(w.bytes.size() - 1), w.bytes.data()};
        EXPECT_EQ(h264ReadUe(&ue), r.ue);
        EXPECT_EQ(ue.position, int32_t(std::strlen(r.bits)));
        // The second reader starts again at bit 0 over the same bytes, as the first one has moved
        // on.
        H264BitReader se = {0, uint32_t(w.bytes.size() - 1), w.bytes.data()};
        EXPECT_EQ(h264ReadSe(&se), r.se);
        EXPECT_EQ(se.position, int32_t(std::strlen(r.bits)));
    }
}

TEST(H264BitReader, WrittenCodesReadBackInOrder)
{
    BitWriter w;
    // The last value is the largest whose codeNum + 1 still fits 32 bits: 31 zeros and 32 bits of
    // 0xFFFFFFFF, a 63-bit code. Both lists must keep the same length, because the loops index
    // them with one counter.
    std::vector<uint32_t> ues = {0, 1, 2, 30, 31, 255, 65534, 1u << 20, 0xFFFFFFFEu};
    std::vector<int32_t> ses = {0, 1, -1, 17, -17, 32767, -32768, 1 << 24, -(1 << 24)};
    for (size_t i = 0; i < ues.size(); ++i) {
        w.Ue(ues[i]);
        w.Se(ses[i]);
        // The single bit between the pairs shifts the alignment of the codes that follow and puts
        // h264ReadFlag into the same stream. It is 0 for even and 1 for odd rounds.
        w.Bit(i & 1);
    }
    // The limit is taken before the extra byte is appended, so it is the index of that extra byte
    // and not one past it. The limit is inclusive: a reader may end with its position in that
    // byte.
    H264BitReader r = {0, uint32_t(w.bytes.size()), w.bytes.data()};
    w.bytes.push_back(0); // the byte behind the data the limit lets the reader touch
    // push_back may have moved the vector's storage, so the pointer stored in the reader has to be
    // fetched again before the first read.
    r.data = w.bytes.data();
    for (size_t i = 0; i < ues.size(); ++i) {
        EXPECT_EQ(h264ReadUe(&r), ues[i]) << i;
        EXPECT_EQ(h264ReadSe(&r), ses[i]) << i;
        EXPECT_EQ(h264ReadFlag(&r), uint32_t(i & 1)) << i;
    }
    // After the last flag the reader must stand exactly behind the last bit written, which proves
    // that no element was read too long and another too short.
    EXPECT_EQ(uint32_t(r.position), w.count);
}

TEST(H264BitReader, ReadsStopAtTheLimitAndLeaveThePosition)
{
    // 0001 then info bits: the code 000 1 xyz needs byte 1 for its info.
    const uint8_t data[3] = {0x01, 0xA0, 0xFF};
    uint32_t info = 0;
    EXPECT_EQ(h264ReadExpGolomb(4, data, &info, 0), -1)
        << "three zeros and the 1 fill byte 0; info needs byte 1";
    // The return value is the length of the code and not the end position: 3 zeros, the 1 and 3
    // info bits make 7, though the read began at bit 4. The info bits are bits 8 to 10, 101, hence
    // 5; the ue value they stand for would be 2^3 - 1 + 5 = 12.
    EXPECT_EQ(h264ReadExpGolomb(4, data, &info, 1), 7);
    EXPECT_EQ(info, 5u);
    // Bit 7 is the 1 itself, so the code has no info bits and a length of 1. It ends on the last
    // bit of the limit byte and is still accepted.
    EXPECT_EQ(h264ReadExpGolomb(7, data, &info, 0), 1);
    // 0x01 at bit 0: seven zeros, the 1 at bit 7, then seven info bits in byte 1.
    EXPECT_EQ(h264ReadExpGolomb(0, data, &info, 0), -1) << "the info bits lie in byte limit + 1";
    EXPECT_EQ(h264ReadExpGolomb(0, data, &info, 1), 15);
    // The seven info bits are bits 8 to 14, 1010000, which is 0x50; 7 zeros, the 1 and 7 info bits
    // give the length of 15.
    EXPECT_EQ(info, 0x50u);
    H264BitReader r = {0, 0, data};
    // A failed read returns 0, which is also the value of the shortest code. A caller can tell the
    // two apart only by the position, which a good read moves by at least one bit.
    EXPECT_EQ(h264ReadUe(&r), 0u);
    EXPECT_EQ(r.position, 0) << "a failed read moves nothing";

    // A leading-zero run never leaves byte 'limit'.
    const uint8_t zeros[2] = {0, 0};
    // With no 1 in the data the scan has to end on the limit alone. For a limit of 1 that is the
    // last byte of the array, so one step further would read outside it.
    EXPECT_EQ(h264ReadExpGolomb(0, zeros, &info, 0), -1);
    EXPECT_EQ(h264ReadExpGolomb(0, zeros, &info, 1), -1);

    // Eight bits from bit 0 of byte 'limit' read it and then move on: -1.
    uint32_t value = 0;
    // The count of bits is the first argument here and the position the second. Eight bits from
    // bit 8 end at bit 16, which is byte 2 and past a limit of 1; seven bits end at bit 15, still
    // in byte 1, and give 1010000 = 0x50.
    EXPECT_EQ(h264ReadBits(8, 8, data, &value, 1), -1);
    EXPECT_EQ(h264ReadBits(7, 8, data, &value, 1), 7);
    EXPECT_EQ(value, 0x50u);
    EXPECT_EQ(h264ReadBits(8, 8, data, &value, 2), 8);
    EXPECT_EQ(value, 0xA0u);
    // A read of zero bits succeeds and stores 0 even though bit 8 lies past a limit of byte 0. Its
    // result of 0 is a length and must not be mistaken for the failure value -1.
    EXPECT_EQ(h264ReadBits(0, 8, data, &value, 0), 0);
    EXPECT_EQ(value, 0u);
    // Bit 15 of the data is 0 as well, so the returned 0 alone would not show that the read was
    // refused; the unmoved position does.
    H264BitReader flag = {15, 1, data};
    EXPECT_EQ(h264ReadFlag(&flag), 0u);
    EXPECT_EQ(flag.position, 15) << "the flag's move to byte 2 runs past the limit";
}

// ---- List orderings ---------------------------------------------------------------------

H264FrameStore Store(uint8_t flags, int32_t topLong, int32_t bottomLong, int32_t key = 0)
{
    H264FrameStore s = {};
    s.flags = flags;
    s.field[0] = {topLong, 1};
    s.field[1] = {bottomLong, 1};
    s.FrameNumWrap = s.LongTermFrameIdx = s.FieldOrderCnt = s.PicOrderCnt = s.PicNum = s.LongTermPicNum = key;
    return s;
}

TEST(H264RefOrderings, FieldsAlternateFromTheCurrentParity)
{
    // a has both fields, b only the top and c only the bottom one. Starting from the top the
    // result is a top, a bottom, b top, and then c bottom, because the search for a bottom field
    // passes over b. Starting from the bottom it is a bottom, a top, c bottom, b top.
    H264FrameStore a = Store(3, 0, 0), b = Store(1, 0, 0), c = Store(2, 0, 0);
    H264FrameStore *list[] = {&a, &b, &c};
    const struct {
        uint32_t parity;
        std::vector<H264FieldView *> expect;
    } rows[] = {
        {1, {&a.field[0], &a.field[1], &b.field[0], &c.field[1]}},
        {2, {&a.field[1], &a.field[0], &c.field[1], &b.field[0]}},
        {0, {}},
        {3, {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.parity);
        H264FieldView *out[8] = {};
        uint32_t count = 0;
        // The last argument selects the short-term (0) or long-term (1) fields. A parity other
        // than 1 or 2 must append nothing, so the count stays at its initial 0 and the vector
        // built from it is empty.
        h264AppendAlternateFields(r.parity, list, 3, out, &count, 0);
        EXPECT_EQ(std::vector<H264FieldView *>(out, out + count), r.expect);
    }
    // A long-term top field: skipped by the short-term pass, taken by the long-term one.
    H264FrameStore l = Store(3, 1, 0);
    H264FrameStore *one[] = {&l};
    H264FieldView *out[4] = {};
    uint32_t count = 0;
    h264AppendAlternateFields(1, one, 1, out, &count, 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(out[0], &l.field[1]);
    // The count is set back so that the second result is judged alone and lands in out[0] again.
    count = 0;
    h264InterleaveFieldList(1, one, 1, out, &count, 1);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(out[0], &l.field[0]);
}

TEST(H264RefOrderings, ComparatorsSortByTheirKey)
{
    // The pointer to member lets one loop fill and check whichever key a comparator is meant to
    // read.
    const struct {
        int (*compare)(const void *, const void *);
        int32_t H264FrameStore::*key;
        bool ascending;
    } rows[] = {
        {h264CmpPicNumDesc, &H264FrameStore::PicNum, false},
        {h264CmpLongTermPicNumAsc, &H264FrameStore::LongTermPicNum, true},
        {h264CmpFrameNumWrapDesc, &H264FrameStore::FrameNumWrap, false},
        {h264CmpLongTermFrameIdxAsc, &H264FrameStore::LongTermFrameIdx, true},
        {h264CmpPocAsc, &H264FrameStore::PicOrderCnt, true},
        {h264CmpPocDesc, &H264FrameStore::PicOrderCnt, false},
        {h264CmpFieldPocDesc, &H264FrameStore::FieldOrderCnt, false},
    };
    // Negative keys catch an unsigned comparison, and 12 stands at index 2 and again at index 5 so
    // that equal keys occur. That is why the order check below uses <= and >= and not strict
    // comparisons.
    const int32_t keys[] = {5, -3, 12, 0, -7, 12};
    for (const auto &r : rows) {
        H264FrameStore stores[6] = {};
        H264FrameStore *list[6];
        for (int i = 0; i < 6; ++i) {
            // Every other key of the record disagrees with the sorted one.
            stores[i] = Store(3, 0, 0, -keys[i] * 3 + 1);
            stores[i].*r.key = keys[i];
            list[i] = &stores[i];
        }
        // The list holds pointers, so qsort hands each comparator the address of a pointer. The
        // direct call further down passes &same[0] and &same[1] for the same reason.
        std::qsort(list, 6, sizeof list[0], r.compare);
        for (int i = 1; i < 6; ++i) {
            const int32_t x = list[i - 1]->*r.key, y = list[i]->*r.key;
            EXPECT_TRUE(r.ascending ? x <= y : x >= y) << i;
        }
        H264FrameStore *same[2] = {&stores[2], &stores[5]};
        // Both stores have the key 12 but are different records. The result must be 0, since a
        // comparator that ordered equal keys both ways would break the contract of qsort.
        EXPECT_EQ(r.compare(&same[0], &same[1]), 0);
    }
}

// ---- Slice-data writer ------------------------------------------------------------------

// A decoder record with the picture parameters and the scratch the writer
// reads, without a device (no dumps).
struct WriterRig {
    // Plain zeroed bytes stand in for a constructed decoder, so no constructor or destructor of
    // H264Decoder runs. Everything a test needs beyond zero must be set by hand.
    std::unique_ptr<uint8_t[]> block{new uint8_t[sizeof(H264Decoder)]()};
    H264Decoder *d = reinterpret_cast<H264Decoder *>(block.get());
    std::vector<uint8_t> scratch = std::vector<uint8_t>(kDecodeH264ScratchBytes);
    // Filled with 0xEE so that a byte the writer did not touch can be told from one it wrote.
    std::vector<uint8_t> engine = std::vector<uint8_t>(kDecodeH264ScratchBytes, 0xEE);
    DXVA_PicParams_H264 pp = {};
    std::vector<uint8_t> control;
    WriterRig()
    {
        d->head.h264Scratch = scratch.data();
        // The buffer table is indexed by the format number less 149, so the picture parameters,
        // type 150, use slot 1. The entry points at the rig's own member, which is why a rig must
        // not be copied or moved while its decoder is in use.
        d->head.buffers[D3DDDIFMT_PICTUREPARAMSDATA - 149] = {0, sizeof pp, nullptr, 0,
                                                              reinterpret_cast<uint8_t *>(&pp)};
    }
    void ShortEntries(const std::vector<DXVA_Slice_H264_Short> &entries)
    {
        // Bit 0 of sliceFormat tells the writer that the slice control holds short entries, which
        // it must widen into the caller's long ones. The entries are copied into the rig, so the
        // argument may be a temporary, and the stored size is what bounds the number of entries
        // the writer accepts.
        d->head.sliceFormat |= 1;
        control.resize(entries.size() * sizeof(DXVA_Slice_H264_Short));
        std::memcpy(control.data(), entries.data(), control.size());
        d->head.buffers[D3DDDIFMT_SLICECONTROLDATA - 149] = {0, uint32_t(control.size()), nullptr, 0,
                                                             control.data()};
    }
};

// Only the three fields the packing tests look at are set; everything else, the reference lists
// included, is zero.
DXVA_Slice_H264_Long LongEntry(uint32_t location, uint32_t size, uint8_t sliceType = 0)
{
    DXVA_Slice_H264_Long e = {};
    e.BSNALunitDataLocation = location;
    e.SliceBytesInBuffer = size;
    e.slice_type = sliceType;
    return e;
}

using Bytes = std::vector<uint8_t>;

TEST(H264SliceWriter, PayloadsArePackedWithoutStartCodesAndEscapes)
{
    // Behind the start code and the header byte 0x65 come 88 80 00 00 03 01 22 00 00. The 03 is an
    // escape and goes, the two zeros at the end go too, and 88 80 00 00 01 22 remains: 6 bytes
    // from 13.
    const Bytes example = {0, 0, 1, 0x65, 0x88, 0x80, 0, 0, 3, 1, 0x22, 0, 0};
    // Each row gives the data, the entries as sent, and the result wanted. In the row that wraps,
    // location 4 plus 0xFFFFFFFE is 2 in 32 bits, which would look as if it lay inside the 13
    // bytes, so a plain check of the sum would let it through.
    const struct {
        const char *what;
        Bytes data;
        std::vector<DXVA_Slice_H264_Long> slices;
        HRESULT result;
        Bytes packed;
        // After the write an entry describes its payload in the packed data, not in the input.
        // Where entries point behind the start codes, the sizes 3 and 2 leave those 3 bytes out;
        // with them the slices take 6 and 5 bytes, the whole 11 of the data. In the last row 2 + 3
        // and 1 + 3 make 9, more than the 5 bytes there.
        std::vector<std::pair<uint32_t, uint32_t>> ranges; // location, size after the write
    } rows[] = {
        {"escape and trailing zeros go",
         example,
         {LongEntry(0, 13, 7)},
         0,
         {0x88, 0x80, 0, 0, 1, 0x22},
         {{0, 6}}},
        {"a final 00 00 03 goes whole",
         {0, 0, 1, 0x41, 0x9A, 0x11, 0, 0, 3},
         {LongEntry(0, 9)},
         0,
         {0x9A, 0x11},
         {{0, 2}}},
        {"extra leading zeros",
         {0, 0, 0, 0, 1, 0x41, 0x55, 0x66},
         {LongEntry(0, 8)},
         0,
         {0x55, 0x66},
         {{0, 2}}},
        {"two slices run on",
         {0, 0, 1, 0x41, 0xAA, 0xBB, 0, 0, 1, 0x41, 0xCC},
         {LongEntry(0, 6), LongEntry(6, 5)},
         0,
         {0xAA, 0xBB, 0xCC},
         {{0, 2}, {2, 1}}},
        {"entries behind the start codes are laid out from 0",
         {0, 0, 1, 0x41, 0xAA, 0xBB, 0, 0, 1, 0x41, 0xCC},
         {LongEntry(3, 3), LongEntry(9, 2)},
         0,
         {0xAA, 0xBB, 0xCC},
         {{0, 2}, {2, 1}}},
        {"no start code", {0, 0, 2, 0x41, 0xAA}, {LongEntry(0, 5)}, 1, {}, {}},
        {"location past the data", example, {LongEntry(0, 13), LongEntry(14, 4)}, 1, {}, {}},
        {"size running past the data", example, {LongEntry(0, 14)}, 1, {}, {}},
        {"size wraps 32 bits", example, {LongEntry(0, 5), LongEntry(4, 0xFFFFFFFEu)}, 1, {}, {}},
        {"a 2-byte slice", example, {LongEntry(0, 2)}, 1, {}, {}},
        {"a start code alone", {0, 0, 1}, {LongEntry(0, 3)}, 0, {}, {{0, 0}}},
        {"zeros only", {0, 0, 0, 0, 0, 0}, {LongEntry(0, 6)}, 1, {}, {}},
        {"laid-out sizes past the data",
         {0, 0, 1, 0x41, 0xAA},
         {LongEntry(3, 2), LongEntry(5, 1)},
         1,
         {},
         {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        WriterRig rig;
        // The writer changes the entries in place, so it gets a copy and the table row stays as
        // written.
        std::vector<DXVA_Slice_H264_Long> slices = r.slices;
        EXPECT_EQ(WriteH264SliceData(rig.d, r.data.data(), uint32_t(r.data.size()), rig.engine.data(),
                                     slices.data(), uint32_t(slices.size())),
                  r.result);
        if (r.result != 0) {
            EXPECT_EQ(rig.engine[0], 0xEE) << "nothing reaches the engine's buffer";
            continue;
        }
        EXPECT_EQ(Bytes(rig.engine.begin(), rig.engine.begin() + r.packed.size()), r.packed);
        EXPECT_EQ(rig.engine[r.packed.size()], 0xEE) << "one copy of the packed bytes only";
        for (size_t i = 0; i < r.ranges.size(); ++i) {
            EXPECT_EQ(slices[i].BSNALunitDataLocation, r.ranges[i].first) << i;
            EXPECT_EQ(slices[i].SliceBytesInBuffer, r.ranges[i].second) << i;
        }
    }
    // Long entries keep their slice type below 5.
    WriterRig rig;
    std::vector<DXVA_Slice_H264_Long> slices = {LongEntry(0, 13, 7)};
    ASSERT_EQ(WriteH264SliceData(rig.d, example.data(), 13, rig.engine.data(), slices.data(), 1), 0);
    EXPECT_EQ(slices[0].slice_type, 2);
}

// The payload as the H.264 rule gives it: the bytes behind the NAL header
// up to the last non-zero byte, each 00 00 03 turned into 00 00, a final
// one dropped.
Bytes Unescaped(const Bytes &nal)
{
    // The trailing zeros are stripped first, because only then is it known whether a 00 00 03 is
    // the final one. If the payload is all zeros the search ends on the header byte at index 3,
    // the loop below does not run, and the result is empty.
    size_t last = nal.size() - 1;
    while (last > 0 && nal[last] == 0)
        --last;
    Bytes out;
    for (size_t j = 4; j <= last;) {
        if (j + 2 <= last && nal[j] == 0 && nal[j + 1] == 0 && nal[j + 2] == 3) {
            // A sequence ending on the last non-zero byte is dropped with its zeros: 9A 11 00 00
            // 03 gives 9A 11.
            if (j + 2 == last)
                break;
            out.push_back(0), out.push_back(0);
            // Skipping all three bytes starts the count of zeros afresh, so 00 00 03 00 00 03 22
            // becomes 00 00 00 00 22.
            j += 3;
        } else {
            out.push_back(nal[j++]);
        }
    }
    return out;
}

TEST(H264SliceWriter, LongPayloadsMatchTheRule)
{
    // Zeros and escapes at every alignment of long runs.
    uint32_t x = 7;
    const auto next = [&] { return x = x * 1103515245 + 12345, (x >> 16) & 0xFF; };
    for (uint32_t round = 0; round < 200; ++round) {
        Bytes data;
        std::vector<DXVA_Slice_H264_Long> slices;
        Bytes expect;
        // One, two or three slices in turn. The payloads of a round must run on without gaps, so a
        // wrong length in one slice shifts all that follow.
        const uint32_t count = 1 + round % 3;
        for (uint32_t s = 0; s < count; ++s) {
            Bytes nal = {0, 0, 1, 0x41};
            // Payload lengths run from 1 to 511 bytes and are always odd, so the starts of later
            // slices fall on varying alignments.
            const uint32_t length = 1 + next() * 2;
            const uint32_t density = 1 + round % 7;
            for (uint32_t i = 0; i < length; ++i) {
                const uint32_t v = next();
                nal.push_back(v % (density * 16) < 3 ? uint8_t(v % 4) : uint8_t(v | 0x10));
            }
            // Every fifth round ends its slices with a final escape, and rounds 1, 5, 9 and so on
            // add two zeros. Round 5 has both, 00 00 03 00 00, where the 03 becomes the last byte
            // only after the zeros are stripped.
            if (round % 5 == 0)
                nal.insert(nal.end(), {0, 0, 3});
            if (round % 4 == 1)
                nal.insert(nal.end(), {0, 0});
            // The location is the size of the data so far, so it has to be taken before this slice
            // is appended.
            slices.push_back(LongEntry(uint32_t(data.size()), uint32_t(nal.size())));
            const Bytes payload = Unescaped(nal);
            expect.insert(expect.end(), payload.begin(), payload.end());
            data.insert(data.end(), nal.begin(), nal.end());
        }
        WriterRig rig;
        ASSERT_EQ(WriteH264SliceData(rig.d, data.data(), uint32_t(data.size()), rig.engine.data(),
                                     slices.data(), count),
                  0)
            << round;
        ASSERT_EQ(Bytes(rig.engine.begin(), rig.engine.begin() + expect.size()), expect) << round;
        // Slices are packed back to back, so the end of the last one is the total length of all
        // payloads.
        EXPECT_EQ(slices.back().BSNALunitDataLocation + slices.back().SliceBytesInBuffer, expect.size());
    }
}

TEST(H264SliceWriter, PackedDataPastTheScratchIsABadPicture)
{
    // Three slices of 600,000 payload bytes: the third runs past 1,572,864.
    Bytes data;
    std::vector<DXVA_Slice_H264_Long> slices;
    for (int i = 0; i < 3; ++i) {
        // 600,004 is the payload plus the start code and the header byte. Two payloads make
        // 1,200,000 bytes and fit; the third would end at 1,800,000.
        slices.push_back(LongEntry(uint32_t(data.size()), 600004));
        Bytes one(600004, 0x5A);
        one[0] = 0, one[1] = 0, one[2] = 1, one[3] = 0x41;
        data.insert(data.end(), one.begin(), one.end());
    }
    WriterRig rig;
    EXPECT_EQ(
        WriteH264SliceData(rig.d, data.data(), uint32_t(data.size()), rig.engine.data(), slices.data(), 3),
        1);
    EXPECT_EQ(rig.engine[0], 0xEE);
    slices.pop_back();
    // The entries are set again from scratch, since the refused call may already have rewritten
    // some of them. Dropping the third entry is enough for a good picture; its bytes may stay in
    // the data, as no entry names them.
    for (auto &s : slices)
        s.BSNALunitDataLocation = uint32_t(&s - slices.data()) * 600004, s.SliceBytesInBuffer = 600004;
    EXPECT_EQ(
        WriteH264SliceData(rig.d, data.data(), uint32_t(data.size()), rig.engine.data(), slices.data(), 2),
        0);
    EXPECT_EQ(slices[1].BSNALunitDataLocation, 600000u);

    // At the scratch's end: a payload that fills it exactly is written; an
    // escape whose two zeros would pass it, or any step at the end, is not.
    const uint32_t limit = kDecodeH264ScratchBytes;
    // Each row is fill bytes of 0x5A with the tail behind them. With limit - 3 the two zeros and
    // 0x11 end exactly at the limit. With limit - 2 the zeros fit but 0x11 does not, and with
    // limit - 1 the zeros already pass it. A final escape adds no bytes, yet at a full scratch it
    // is refused while one byte earlier it is accepted.
    const struct {
        const char *what;
        uint32_t fill;
        Bytes tail;
        HRESULT result;
    } edges[] = {
        {"exactly full", limit, {}, 0},
        {"one past", limit + 1, {}, 1},
        {"an escape at the last byte", limit - 1, {0, 0, 3, 0x11}, 1},
        {"an escape two bytes before the end", limit - 2, {0, 0, 3, 0x11}, 1},
        {"an escape that fits", limit - 3, {0, 0, 3, 0x11}, 0},
        {"a final escape at the end", limit, {0, 0, 3}, 1},
        {"a final escape before the end", limit - 1, {0, 0, 3}, 0},
    };
    for (const auto &e : edges) {
        SCOPED_TRACE(e.what);
        Bytes one(4 + e.fill, 0x5A);
        one[0] = 0, one[1] = 0, one[2] = 1, one[3] = 0x41;
        one.insert(one.end(), e.tail.begin(), e.tail.end());
        std::vector<DXVA_Slice_H264_Long> entry = {LongEntry(0, uint32_t(one.size()))};
        WriterRig edge;
        edge.scratch.resize(limit); // no slack behind the scratch for the address checker
        edge.scratch.shrink_to_fit();
        // shrink_to_fit may move the storage, so the decoder needs the new address.
        edge.d->head.h264Scratch = edge.scratch.data();
        EXPECT_EQ(
            WriteH264SliceData(edge.d, one.data(), uint32_t(one.size()), edge.engine.data(), entry.data(), 1),
            e.result);
    }
}

// ---- Through the decode entries ---------------------------------------------------------

// How a picture's buffers are sent.
struct Send {
    uint32_t slices = 1;
    bool shortEntries = false;
    uint32_t bitstreamBytes = 64;
    // The header byte behind the start code. 0x65 is an IDR slice and 0x41 a slice of a non-IDR
    // picture, which the path change at an IDR picture depends on.
    uint8_t nal = 0x65;
    bool withBitstream = true;
};

// Runs the decoder through the runtime's entries on a started board. The chip fields and the
// application profile are replaced per test to steer the path choice, so SetUp saves what the
// board had and TearDown puts it back.
class H264Test : public Resources
{
  protected:
    void SetUp() override
    {
        Resources::SetUp();
        // Leaves cil_ null when the board did not start, which TearDown takes as the sign that
        // there is nothing to restore.
        if (HasFatalFailure())
            return;
        cil_ = Device()->hw->cil;
        savedChip_ = *cil_->chip;
        savedProfile_ = cil_->profile;
        // The record is copied whole (its data words follow the head).
        const uint32_t bytes =
            uint32_t(sizeof(__CilAppProfile)) + (savedProfile_ ? savedProfile_->dataLength : 0);
        profileCopy_.assign((bytes + 3) / 4, 0);
        if (savedProfile_)
            std::memcpy(profileCopy_.data(), savedProfile_, bytes);
        profile_ = reinterpret_cast<__CilAppProfile *>(profileCopy_.data());
        // From here on the driver reads the copy, so changing appId leaves the original record
        // alone.
        cil_->profile = profile_;
        savedOptions_ = cil_->options;
    }
    void TearDown() override
    {
        // This has to come before the base class tears the device down and before the members go:
        // cil_->profile points into profileCopy_, which dies with the fixture.
        if (cil_) {
            *cil_->chip = savedChip_;
            cil_->profile = savedProfile_;
            cil_->options = savedOptions_;
        }
        Resources::TearDown();
    }
    void Chip(uint32_t family, uint32_t revisionBit)
    {
        cil_->chip->chipCode = family;
        cil_->chip->revisionBit = revisionBit;
    }
    void Profile(uint32_t id) { profile_->appId = id; }

    // Makes a 1920 x 1088 decoder for the given mode. args starts zeroed, so a failed creation
    // that leaves the handle alone gives null, which Open reports.
    H264Decoder *Create(const GUID &guid = kH264E)
    {
        D3DDDIARG_CREATEDECODEDEVICE args = {};
        args.pGuid = &guid;
        args.VideoDesc.SampleWidth = 1920;
        args.VideoDesc.SampleHeight = 1088;
        EXPECT_EQ(F().pfnCreateDecodeDevice(Dev(), &args), S_OK);
        return static_cast<H264Decoder *>(args.hDecode);
    }
    HRESULT Destroy(H264Decoder *d) { return F().pfnDestroyDecodeDevice(Dev(), d); }
    // A compressed buffer: a system-memory surface of the buffer's format
    // over memory of the test.
    HwResource *Buffer(uint32_t type, uint32_t bytes)
    {
        // The surface is at most 8192 wide and as many rows high as the size needs: 65,536 bytes
        // become 8192 x 8, and the 13,824 bytes of slice control become 8192 x 2.
        Spec s;
        s.format = type, s.pool = D3DDDIPOOL_SYSTEMMEM;
        s.width = std::min(bytes, 8192u), s.height = (bytes + 8191) / 8192;
        // The fixture owns the memory, as the surface goes on using it after this call. A deque
        // does not move its elements when it grows, so earlier blocks stay where they are.
        memory_.emplace_back(size_t(s.width) * s.height * 4);
        s.sysMem = memory_.back().data();
        HwResource *r = Make(s);
        // Execute writes pictures straight through Cpu, which works only if the surface uses this
        // memory itself and not a copy.
        if (r && Cpu(r) != memory_.back().data())
            ADD_FAILURE() << "the buffer's data is the test's memory";
        return r;
    }
    static uint8_t *Cpu(HwResource *r) { return r->record.subresources[0].slices[0].cpuAddress; }
    HwResource *Target(uint32_t surfaces)
    {
        Spec s;
        s.format = 0x3231564E, s.flags = D3DDDIRF_DECODERENDERTARGET;
        s.width = 64, s.height = 64, s.surfaces = surfaces;
        return Make(s);
    }
    // Returns the status entry of one surface; they lie kResVideoBlockBytes apart in the target's
    // video block. The index is not checked, so it must be below the number of surfaces.
    static DecodeStatusEntry &State(HwResource *target, uint32_t index)
    {
        return *reinterpret_cast<DecodeStatusEntry *>(target->record.videoBlock +
                                                      index * kResVideoBlockBytes);
    }

    // One decoder on a 32-surface target (the most a decode target has) with its three buffers.
    struct Stream {
        H264Decoder *d = nullptr;
        HwResource *target = nullptr, *params = nullptr, *control = nullptr, *bits = nullptr;
    };
    Stream Open(const GUID &guid = kH264E)
    {
        Stream s;
        s.d = Create(guid);
        s.target = Target(32);
        s.params = Buffer(D3DDDIFMT_PICTUREPARAMSDATA, 2048);
        // Room for 16 long entries of 864 bytes. Execute does not check against this or against
        // the 64 KB of bitstream, so a test must keep its Send within both.
        s.control = Buffer(D3DDDIFMT_SLICECONTROLDATA, 16 * 864);
        s.bits = Buffer(D3DDDIFMT_BITSTREAMDATA, 64 * 1024);
        if (!s.d || !s.target || !s.params || !s.control || !s.bits)
            ADD_FAILURE() << "stream set-up";
        return s;
    }
    // A picture: frame, 4:2:0, CAVLC, 64 x 64 unless changed.
    static DXVA_PicParams_H264 Picture(uint8_t surface = 0)
    {
        DXVA_PicParams_H264 pp = {};
        // Sizes are in macroblocks less one: 3 means 4 macroblocks, 64 pixels.
        pp.wFrameWidthInMbsMinus1 = 3;
        pp.wFrameHeightInMbsMinus1 = 3;
        pp.CurrPic.bPicEntry = surface;
        pp.wBitFields =
            1 << DXVA_H264_chroma_format_idc_shift | DXVA_H264_IntraPicFlag | DXVA_H264_RefPicFlag;
        // 0xFF marks an unused entry. Zero would name surface 0 as a reference.
        for (auto &e : pp.RefFrameList)
            e.bPicEntry = 0xFF;
        return pp;
    }
    HRESULT Execute(Stream &s, const DXVA_PicParams_H264 &pp) { return Execute(s, pp, Send{}); }
    HRESULT Execute(Stream &s, const DXVA_PicParams_H264 &pp, const Send &how)
    {
        // Bit 7 of the picture entry marks a bottom field, so it is masked off to get the surface
        // index. The target is set on each call, which lets every picture of a test go to another
        // surface.
        D3DDDIARG_SETDECODERENDERTARGET set = {s.d, s.target, pp.CurrPic.bPicEntry & 0x7Fu};
        if (F().pfnSetDecodeRenderTarget(Dev(), &set) != S_OK)
            ADD_FAILURE() << "render target";
        std::memcpy(Cpu(s.params), &pp, sizeof pp);
        uint8_t *bits = Cpu(s.bits);
        // Clears what the previous picture left and then writes one start code and header byte.
        // Only the first slice begins with a start code; further entries point into the 0x5A
        // filler, which is enough for the tests that count slices or choose a path.
        std::memset(bits, 0x5A, how.bitstreamBytes);
        bits[0] = 0, bits[1] = 0, bits[2] = 1, bits[3] = how.nal;
        // The first slice's header, as short entries need it parsed.
        const Bytes header = IntraSliceHeader(pp, how.nal, 0);
        // The header is left out when the data is too short to hold it.
        if (how.bitstreamBytes >= 4 + header.size())
            std::memcpy(bits + 4, header.data(), header.size());
        uint8_t *control = Cpu(s.control);
        // Short entries are 10 bytes and long ones 864, but both begin with the location and the
        // size as 32-bit values, so one loop fills either kind. The division by the slice count is
        // inside the loop and so is not reached for 0 slices.
        const uint32_t entry = how.shortEntries ? 10 : 864;
        std::memset(control, 0, how.slices * entry);
        for (uint32_t i = 0; i < how.slices; ++i) {
            const uint32_t size = how.bitstreamBytes / how.slices, location = i * size;
            std::memcpy(control + i * entry, &location, 4);
            std::memcpy(control + i * entry + 4, &size, 4);
        }
        std::vector<DXVADDI_DECODEBUFFERDESC> descs(3);
        descs[0].hBuffer = s.params, descs[0].CompressedBufferType = 150, descs[0].DataSize = sizeof pp;
        descs[1].hBuffer = s.control, descs[1].CompressedBufferType = 155,
        descs[1].DataSize = how.slices * entry;
        descs[2].hBuffer = s.bits, descs[2].CompressedBufferType = 156,
        descs[2].DataSize = how.bitstreamBytes;
        // The bitstream is the last descriptor, so removing it leaves the parameters and slice
        // control in place.
        if (!how.withBitstream)
            descs.pop_back();
        D3DDDIARG_DECODEEXECUTE args = {s.d, UINT(descs.size()), descs.data()};
        return F().pfnDecodeExecute(Dev(), &args);
    }

    __CilDevice *cil_ = nullptr;
    __CilChip savedChip_{};
    __CilAppProfile *savedProfile_ = nullptr;
    std::vector<uint32_t> profileCopy_;
    __CilAppProfile *profile_ = nullptr;
    CilRegOptions savedOptions_{};
    std::deque<std::vector<uint8_t>> memory_;
};

TEST_F(H264Test, ShortEntriesAreWidenedAndCountTheirMacroblocks)
{
    WriterRig rig;
    // A 120-macroblock MBAFF frame: 10 x 12.
    rig.pp.wFrameWidthInMbsMinus1 = 9;
    rig.pp.wFrameHeightInMbsMinus1 = 11;
    rig.pp.wBitFields = DXVA_H264_MbaffFrameFlag | 1 << DXVA_H264_chroma_format_idc_shift;
    // Three I slices whose headers start at macroblock pairs 0, 20 and 40.
    Bytes data, payloads;
    std::vector<DXVA_Slice_H264_Short> entries;
    const uint8_t nals[3] = {0x65, 0x41, 0x41};
    const USHORT chopping[3] = {3, 0, 9};
    uint32_t packedAt[3], packedBytes[3];
    for (uint32_t i = 0; i < 3; ++i) {
        const Bytes header = IntraSliceHeader(rig.pp, nals[i], 20 * i);
        // Taken before the slice is appended, so it is the place of the start code. The entry's
        // size is the header plus 4 for the start code and the header byte, while the packed size
        // is the slice header alone.
        const UINT at = UINT(data.size());
        data.insert(data.end(), {0, 0, 1, nals[i]});
        data.insert(data.end(), header.begin(), header.end());
        packedAt[i] = uint32_t(payloads.size());
        packedBytes[i] = uint32_t(header.size());
        payloads.insert(payloads.end(), header.begin(), header.end());
        entries.push_back({at, UINT(header.size() + 4), chopping[i]});
    }
    rig.ShortEntries(entries);
    std::vector<DXVA_Slice_H264_Long> slices(3);
    // Set to non-zero beforehand, so that the zeros checked after the write must come from the
    // writer.
    rig.d->m_ParserListState[0] = rig.d->m_ParserListState[2] = 1;
    ASSERT_EQ(
        WriteH264SliceData(rig.d, data.data(), uint32_t(data.size()), rig.engine.data(), slices.data(), 3),
        0);
    for (uint32_t i = 0; i < 3; ++i) {
        // In an MBAFF frame the start counts macroblock pairs and is passed on unchanged, while
        // NumMbsForSlice counts macroblocks. The first slice covers pairs 0 to 19, 40 macroblocks;
        // the last one runs from pair 40 to the end, 120 - 2 * 40 = 40.
        EXPECT_EQ(slices[i].first_mb_in_slice, 20 * i) << i;
        EXPECT_EQ(slices[i].NumMbsForSlice, 40) << i;
        EXPECT_EQ(slices[i].slice_id, i);
        EXPECT_EQ(slices[i].BSNALunitDataLocation, packedAt[i]);
        EXPECT_EQ(slices[i].SliceBytesInBuffer, packedBytes[i]);
        EXPECT_EQ(slices[i].slice_type, 2) << "slice_type 7 is I";
    }
    EXPECT_EQ(slices[0].wBadSliceChopping, 3);
    EXPECT_EQ(slices[2].wBadSliceChopping, 9);
    EXPECT_EQ(rig.d->m_ParserListState[0] | rig.d->m_ParserListState[2], 0u) << "the lists are built anew";
    EXPECT_EQ(Bytes(rig.engine.begin(), rig.engine.begin() + payloads.size()), payloads);

    // Slices whose starts do not rise are bad: their counts would wrap.
    for (const std::vector<uint32_t> &starts : {std::vector<uint32_t>{0, 40, 20}, {0, 20, 20}}) {
        Bytes out;
        std::vector<DXVA_Slice_H264_Short> order;
        for (uint32_t i = 0; i < 3; ++i) {
            const Bytes header = IntraSliceHeader(rig.pp, nals[i], starts[i]);
            order.push_back({UINT(out.size()), UINT(header.size() + 4), 0});
            out.insert(out.end(), {0, 0, 1, nals[i]});
            out.insert(out.end(), header.begin(), header.end());
        }
        rig.ShortEntries(order);
        EXPECT_EQ(
            WriteH264SliceData(rig.d, out.data(), uint32_t(out.size()), rig.engine.data(), slices.data(), 3),
            1)
            << starts[1] << " " << starts[2];
    }

    // Entries past the slice-control data are refused; no entry at all
    // fails the scratch allocation.
    rig.ShortEntries({entries[0]});
    EXPECT_EQ(
        WriteH264SliceData(rig.d, data.data(), uint32_t(data.size()), rig.engine.data(), slices.data(), 2),
        1);
    EXPECT_EQ(
        WriteH264SliceData(rig.d, data.data(), uint32_t(data.size()), rig.engine.data(), slices.data(), 0),
        E_OUTOFMEMORY);
}

TEST_F(H264Test, TheH264ModesMakeTheFamilysObject)
{
    const GUID *guids[] = {&kH264A, &kH264B, &kH264C, &kH264D, &kH264E, &kH264F};
    for (uint32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        H264Decoder *d = Create(*guids[i]);
        ASSERT_NE(d, nullptr);
        uint32_t words[3];
        // The words are read as raw memory because the position in the record is what is tested:
        // the table pointer in the first word and the mode, 12 to 17 in the order of the list, in
        // the third. This assumes 4-byte pointers.
        std::memcpy(words, d, sizeof words);
        EXPECT_EQ(words[0], uint32_t(reinterpret_cast<uintptr_t>(&kDecodeH264Ops))) << "the table first";
        EXPECT_EQ(words[2], 12 + i) << "the mode in the third word";
        EXPECT_EQ(d->m_DecodePath, kH264PathDefault);
        EXPECT_EQ(d->head.lastFieldSurface, -1);
        EXPECT_EQ(d->head.hwBitstreamPath, 0u);
        EXPECT_EQ(Destroy(d), S_OK);
    }
    // The option is read when a decoder is created, so it is seeded before Create. Of the two
    // modes tried, only kH264E takes it up.
    SeedOption("QxGDW_VIDEO_H264HwAesPath", 1);
    for (const GUID *guid : {&kH264A, &kH264E}) {
        H264Decoder *d = Create(*guid);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->head.hwBitstreamPath, guid == &kH264E ? 1u : 0u) << "the VLD modes only";
        EXPECT_EQ(Destroy(d), S_OK);
    }
}

TEST_F(H264Test, PicturesThatCannotBeDecodedAreMarked)
{
    Chip(13, 0x100);
    Stream s = Open();
    const uint32_t kBad = kH264NotDecoded, kSkip = kH264Skipped;
    // What one picture is expected to leave behind. error tells a picture stopped by the checks,
    // which sets frameSkipped and does not advance the picture counter, from one that passed them
    // and was marked later.
    struct Row {
        const char *what;
        DXVA_PicParams_H264 pp;
        Send how;
        uint32_t flags; // of the picture's surface, besides 0x20000000
        bool error;
    };
    std::vector<Row> rows;
    DXVA_PicParams_H264 chroma = Picture(1);
    // Clears the two bits of chroma_format_idc and sets 2, which is 4:2:2; the decoder takes only
    // 4:2:0, value 1.
    chroma.wBitFields = (chroma.wBitFields & ~0x30) | 2 << DXVA_H264_chroma_format_idc_shift;
    rows.push_back({"4:2:2", chroma, Send{}, kBad, true});
    Send empty;
    empty.slices = 0;
    rows.push_back({"no slice control", Picture(2), empty, kBad, true});
    DXVA_PicParams_H264 used = Picture(3);
    used.wBitFields &= ~DXVA_H264_IntraPicFlag;
    used.num_ref_frames = 2;
    // 0x25 is surface 37, past the 32 of the target. UsedForReferenceFlags has two bits per frame,
    // top then bottom, so 0x8 is the bottom field of frame 1 and makes this entry count. With 0x3
    // only frame 0 is used, and the same bad entry no longer stops the picture.
    used.RefFrameList[1].bPicEntry = 0x25;
    used.UsedForReferenceFlags = 0x8; // frame 1, bottom field
    rows.push_back({"used reference at surface 37", used, Send{}, kBad | kSkip, true});
    DXVA_PicParams_H264 unused = used;
    unused.CurrPic.bPicEntry = 4;
    unused.UsedForReferenceFlags = 0x3; // frame 0 only
    rows.push_back({"unused reference at surface 37", unused, Send{}, kBad /* the builder's mark */, false});
    DXVA_PicParams_H264 beyond = used;
    beyond.CurrPic.bPicEntry = 5;
    // Following the count would read RefFrameList far past its end, so it has to be bounded by the
    // 16 entries. The list is otherwise harmless here, and the picture passes the checks.
    beyond.num_ref_frames = 200; // past the 16 entries of the list
    beyond.UsedForReferenceFlags = 0;
    rows.push_back({"reference count past the list", beyond, Send{}, kBad, false});
    DXVA_PicParams_H264 lists = Picture(6);
    // The field holds the length less one, so 32 means 33 entries. For MBAFF the bound is 16, and
    // the value of 16 below means 17.
    lists.num_ref_idx_l0_active_minus1 = 32;
    rows.push_back({"a list longer than 32", lists, Send{}, kBad, true});
    DXVA_PicParams_H264 mbaffLists = Picture(7);
    mbaffLists.wBitFields |= DXVA_H264_MbaffFrameFlag;
    mbaffLists.num_ref_idx_l1_active_minus1 = 16;
    rows.push_back({"an MBAFF list longer than 16", mbaffLists, Send{}, kBad, true});

    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const uint32_t index = r.pp.CurrPic.bPicEntry & 0x7F;
        // Starting with the skip mark set shows that each picture clears the old state: the rows
        // expecting kBad alone would fail if it survived.
        State(s.target, index).flags = kSkip; // cleared by every picture
        const uint32_t before = s.d->head.pictureCounter;
        EXPECT_EQ(Execute(s, r.pp, r.how), S_OK);
        EXPECT_EQ(State(s.target, index).flags, r.flags | kH264Handed);
        EXPECT_EQ(s.d->head.frameSkipped, r.error ? 1u : 0u);
        EXPECT_EQ(s.d->head.pictureCounter, before + (r.error ? 0 : 1));
    }

    // A long entry naming a surface past the target.
    Send one;
    DXVA_PicParams_H264 pp = Picture(8);
    D3DDDIARG_SETDECODERENDERTARGET set = {s.d, s.target, 8};
    ASSERT_EQ(F().pfnSetDecodeRenderTarget(Dev(), &set), S_OK);
    // A good picture first, so that all three buffers hold valid contents. Then one field is
    // changed in place and the buffers are sent again directly, as Execute would overwrite the
    // change.
    ASSERT_EQ(Execute(s, pp, one), S_OK);
    auto *entry = reinterpret_cast<DXVA_Slice_H264_Long *>(Cpu(s.control));
    std::memset(entry->RefPicList, 0xFF, sizeof entry->RefPicList);
    // All other list entries are 0xFF, unused, so the picture can fail only because of this one.
    // The target's surfaces are 0 to 31.
    entry->RefPicList[1][0].bPicEntry = 32;
    std::vector<DXVADDI_DECODEBUFFERDESC> descs(3);
    descs[0].hBuffer = s.params, descs[0].CompressedBufferType = 150, descs[0].DataSize = 1040;
    descs[1].hBuffer = s.control, descs[1].CompressedBufferType = 155, descs[1].DataSize = 864;
    descs[2].hBuffer = s.bits, descs[2].CompressedBufferType = 156, descs[2].DataSize = 64;
    D3DDDIARG_DECODEEXECUTE args = {s.d, 3, descs.data()};
    EXPECT_EQ(F().pfnDecodeExecute(Dev(), &args), S_OK);
    EXPECT_EQ(s.d->head.frameSkipped, 1u) << "surface 32 of 32";

    // A picture naming a surface the target lacks has nothing to mark.
    DXVA_PicParams_H264 outside = Picture(31);
    ASSERT_EQ(Execute(s, outside), S_OK);
    // Only the parameters are changed; the render target stays at surface 31. There is no status
    // entry for surface 32, so the call fails where the earlier bad pictures returned S_OK with a
    // mark.
    outside.CurrPic.bPicEntry = 32;
    std::memcpy(Cpu(s.params), &outside, sizeof outside);
    EXPECT_EQ(F().pfnDecodeExecute(Dev(), &args), E_INVALIDARG);
    // Picture parameters shorter than the record.
    descs[0].DataSize = 1039;
    EXPECT_EQ(F().pfnDecodeExecute(Dev(), &args), E_INVALIDARG);
    EXPECT_EQ(Destroy(s.d), S_OK);
}

TEST_F(H264Test, NonReferenceFieldsOfTheSkippedParityAreSkipped)
{
    Chip(13, 0x100);
    Stream s = Open();
    // Parity 1 skips top fields, 2 bottom fields and 0 none. A field is skipped only if it has
    // that parity and is not a reference, since later pictures may still need a reference.
    const struct {
        uint32_t parity;
        bool bottom, reference, skipped;
    } rows[] = {
        {1, false, false, true},  {1, true, false, false}, {2, true, false, true},
        {2, false, false, false}, {2, true, true, false},  {0, true, false, false},
    };
    uint32_t surface = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.parity << r.bottom << r.reference);
        // Every row uses a new surface, so no row's field can be taken for the second field of the
        // row before.
        DXVA_PicParams_H264 pp = Picture(uint8_t(surface++));
        pp.wBitFields |= DXVA_H264_field_pic_flag;
        if (!r.reference)
            pp.wBitFields &= ~DXVA_H264_RefPicFlag;
        if (r.bottom)
            pp.CurrPic.bPicEntry |= 0x80;
        s.d->head.skipFieldParity = int32_t(r.parity);
        EXPECT_EQ(Execute(s, pp), S_OK);
        const uint32_t flags = State(s.target, surface - 1).flags;
        EXPECT_EQ((flags & kH264Skipped) != 0, r.skipped);
        EXPECT_EQ(s.d->head.frameSkipped, r.skipped ? 1u : 0u);
        EXPECT_EQ(s.d->head.session.stream[2], 2u);
    }
    EXPECT_EQ(s.d->head.fieldPairs, 1u);

    // The second field of a surface is recognised; a frame forgets the last field.
    DXVA_PicParams_H264 top = Picture(20);
    top.wBitFields |= DXVA_H264_field_pic_flag;
    s.d->head.skipFieldParity = 0;
    ASSERT_EQ(Execute(s, top), S_OK);
    EXPECT_EQ(s.d->head.secondField, 0u);
    // The same surface with the other parity is the second field of the picture. The frame that
    // follows sets lastFieldSurface back to -1, the value a new decoder has.
    top.CurrPic.bPicEntry |= 0x80;
    ASSERT_EQ(Execute(s, top), S_OK);
    EXPECT_EQ(s.d->head.secondField, 1u);
    ASSERT_EQ(Execute(s, Picture(21)), S_OK);
    EXPECT_EQ(s.d->head.lastFieldSurface, -1);
    EXPECT_EQ(Destroy(s.d), S_OK);
}

TEST_F(H264Test, ModesWithoutBitstreamDecodingAreRefusedAfterTheChecks)
{
    Chip(13, 0x100);
    for (const GUID *guid : {&kH264A, &kH264B, &kH264C, &kH264D}) {
        Stream s = Open(*guid);
        State(s.target, 0).flags = 0;
        EXPECT_EQ(Execute(s, Picture(0)), E_INVALIDARG);
        EXPECT_EQ(State(s.target, 0).flags, kH264Handed) << "checked, then refused";
        DXVA_PicParams_H264 chroma = Picture(1);
        // Clearing both bits gives chroma format 0, which the checks reject. The picture is then
        // marked and S_OK returned, so the mode's E_INVALIDARG is not reached.
        chroma.wBitFields &= ~0x30;
        EXPECT_EQ(Execute(s, chroma), S_OK) << "a marked picture answers before the mode check";
        EXPECT_EQ(State(s.target, 1).flags, kH264Handed | kH264NotDecoded);
        EXPECT_EQ(Destroy(s.d), S_OK);
    }
    // VLD without a bitstream: the session words only.
    Stream s = Open(kH264F);
    Send none;
    none.withBitstream = false;
    DXVA_PicParams_H264 cabac = Picture(0);
    cabac.entropy_coding_mode_flag = 1;
    cabac.wBitFields |= DXVA_H264_MbaffFrameFlag;
    EXPECT_EQ(Execute(s, cabac, none), S_OK);
    // Shows how the stream words follow the picture: word 1 is 4 with CABAC and 5 without it, word
    // 2 is 3 for an MBAFF frame and was 2 for single fields in the test above.
    EXPECT_EQ(s.d->head.session.stream[1], 4u);
    EXPECT_EQ(s.d->head.session.stream[2], 3u);
    EXPECT_EQ(s.d->head.pictureCounter, 0u);
    // All bits set means that no path has been started on this decoder yet.
    EXPECT_EQ(s.d->m_StartedPath, 0xFFFFFFFFu) << "no pipeline start";
    // With a bitstream: the builder runs and the session counts the slices.
    Send three;
    three.slices = 3;
    three.shortEntries = true;
    EXPECT_EQ(Execute(s, Picture(0), three), S_OK);
    EXPECT_EQ(s.d->head.session.stream[0], 2u);
    EXPECT_EQ(s.d->head.session.stream[6], 3u);
    EXPECT_EQ(s.d->head.session.stream[1], 5u);
    EXPECT_EQ(s.d->head.sliceFormat & 1, 1u);
    EXPECT_EQ(s.d->head.pictureCounter, 1u);
    EXPECT_EQ(Destroy(s.d), S_OK);
}

// One row of the path table: the chip, the profile and the override on one side, what the stream
// carries on the other, and the path they must lead to. Sizes are in macroblocks less one, so 119
// by 67 is 120 x 68 = 8,160 macroblocks.
struct PathCase {
    const char *what;
    uint32_t family, revisionBit, profile, override;
    bool cabac, aes;
    uint32_t slices, widthMinus1, heightMinus1;
    H264DecodePath path;
};

TEST_F(H264Test, PathFollowsChipProfileAndStream)
{
    // The rows test precedence as well as limits. Profile 40 wins over family 16 revision 0, which
    // gives path 9 under profile 7, and the override wins over the CABAC stream with the option
    // that gives path 8 on family 14. The limits are tried from both sides: 3 slices against 4, a
    // width field of 118 against 117, and 120 x 69 = 8,280 macroblocks against 8,160.
    const PathCase rows[] = {
        {"profile 40 before the chip", 16, 0x10000, 40, 0, true, false, 1, 119, 67, kH264PathDefault},
        {"profile 325", 13, 0x100, 325, 0, false, false, 1, 3, 3, kH264PathDefault},
        {"the override", 14, 0x1000000, 7, 2, true, true, 1, 119, 67, kH264PathDefault},
        {"family 16 revision 0", 16, 0x10000, 7, 0, false, true, 1, 3, 3, kH264Path9},
        {"family 13", 13, 0x100, 7, 0, false, false, 1, 119, 67, kH264Path1},
        {"family 13 single slice", 13, 0x100, 7, 0, true, false, 3, 119, 67, kH264Path4},
        {"family 13 four slices", 13, 0x100, 7, 0, true, false, 4, 119, 67, kH264Path1},
        {"family 13 width 117", 13, 0x100, 7, 0, true, false, 1, 117, 67, kH264Path1},
        {"family 13 width 118", 13, 0x100, 7, 0, true, false, 1, 118, 67, kH264Path4},
        {"past 8,160 macroblocks", 13, 0x100, 7, 0, true, false, 1, 119, 68, kH264Path1},
        {"profile 326 never single slice", 13, 0x100, 326, 0, true, false, 1, 119, 67, kH264Path1},
        {"profile 304 never single slice", 13, 0x100, 304, 0, true, false, 1, 119, 67, kH264Path1},
        {"family 13 keeps its path with the option", 13, 0x100, 7, 0, true, true, 1, 119, 67, kH264Path4},
        {"family 14 CAVLC", 14, 0x1000000, 7, 0, false, false, 1, 119, 67, kH264Path1},
        {"family 14 CAVLC with the option", 14, 0x1000000, 7, 0, false, true, 1, 119, 67, kH264Path1},
        {"family 14 CABAC", 14, 0x1000000, 7, 0, true, false, 5, 119, 67, kH264Path7},
        {"family 14 CABAC with the option", 14, 0x1000000, 7, 0, true, true, 1, 119, 67, kH264Path8},
        {"family 14 single slice", 14, 0x1000000, 7, 0, true, false, 1, 119, 67, kH264Path4},
        {"family 16 revision 1", 16, 0x20000, 7, 0, false, false, 1, 119, 67, kH264Path5},
        {"family 16 revision 1 single slice", 16, 0x20000, 7, 0, true, false, 1, 119, 67, kH264Path6},
        {"family 16 revision 1 with the option", 16, 0x20000, 7, 0, true, true, 1, 119, 67, kH264Path2},
        {"family 16 revision 2", 16, 0x40000, 7, 0, true, false, 1, 119, 67, kH264Path1},
        {"family 16 revision 2 with the option", 16, 0x40000, 7, 0, false, true, 1, 3, 3, kH264Path2},
    };
    for (const PathCase &c : rows) {
        SCOPED_TRACE(c.what);
        Chip(c.family, c.revisionBit);
        Profile(c.profile);
        // Seeded before Open, because the decoder takes the option over when it is created. The
        // override is a field of the decoder and has to be set after Open but before the first
        // picture, which fixes the path.
        SeedOption("QxGDW_VIDEO_H264HwAesPath", c.aes ? 1 : 0);
        Stream s = Open();
        ASSERT_NE(s.d, nullptr);
        EXPECT_EQ(s.d->head.hwBitstreamPath, c.aes ? 1u : 0u);
        s.d->head.pathOverride = c.override;
        DXVA_PicParams_H264 pp = Picture(0);
        pp.entropy_coding_mode_flag = c.cabac;
        pp.wFrameWidthInMbsMinus1 = USHORT(c.widthMinus1);
        pp.wFrameHeightInMbsMinus1 = USHORT(c.heightMinus1);
        Send how;
        how.slices = c.slices;
        EXPECT_EQ(Execute(s, pp, how), S_OK);
        EXPECT_EQ(s.d->m_DecodePath, c.path);
        // Paths 4 and 6 are the single-slice ones, and only they may leave the
        // kH264SinglePassArray mark on the surface.
        const bool single = c.path == kH264Path4 || c.path == kH264Path6;
        EXPECT_EQ((State(s.target, 0).flags & kH264SinglePassArray) != 0, single);
        // Later pictures keep the path whatever they carry.
        how.slices = 5;
        // Five slices and the other entropy coding would lead to another path in many of the rows
        // if the choice were made again for each picture.
        pp.entropy_coding_mode_flag = !c.cabac;
        EXPECT_EQ(Execute(s, pp, how), S_OK);
        EXPECT_EQ(s.d->m_DecodePath, c.path);
        EXPECT_EQ(Destroy(s.d), S_OK);
    }
}

TEST_F(H264Test, CompanionCopyForItsProfilesAndFramesOnly)
{
    Chip(13, 0x100);
    // Profiles 303 and 306 get the copy for plain frames. The MBAFF bit and the field bit each
    // turn it off even for a profile in that range, and 307 lies just outside it.
    const struct {
        uint32_t profile;
        uint16_t bits;
        uint32_t copy;
    } rows[] = {
        {303, 0, 1}, {306, 0, 1}, {303, DXVA_H264_MbaffFrameFlag, 0}, {305, DXVA_H264_field_pic_flag, 0},
        {307, 0, 0}, {7, 0, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.profile);
        Profile(r.profile);
        Stream s = Open();
        DXVA_PicParams_H264 pp = Picture(0);
        pp.wBitFields |= r.bits;
        EXPECT_EQ(Execute(s, pp), S_OK);
        EXPECT_EQ(s.d->m_CompanionCopy, r.copy);
        EXPECT_EQ(s.d->m_Companion != nullptr, r.copy == 1);
        if (s.d->m_Companion) {
            // The companion has the surface count and the width of the target made by Open.
            EXPECT_EQ(s.d->m_Companion->subresourceCount, 32u);
            EXPECT_EQ(s.d->m_Companion->width, 64u);
            EXPECT_EQ(s.d->m_Companion->format, 95u);
        }
        EXPECT_EQ(Destroy(s.d), S_OK);
    }
    // A companion that cannot be made turns the copy off; the path is chosen.
    Stream s = Open();
    // This runs under profile 7, left by the last row, so no companion is made yet, but the
    // decoder's other allocations are done. Otherwise the failing heap below would stop the
    // picture before the companion was tried.
    ASSERT_EQ(Execute(s, Picture(0)), S_OK); // the head's scratch is there
    Profile(303);
    // A counter of 0 makes the next picture a pipeline start again, which is where the companion
    // is made and the path chosen.
    s.d->head.pictureCounter = 0;
    simwin32::FailHeapAllocations(0, 1000);
    const HRESULT status = Execute(s, Picture(0));
    // The heap works again before anything else runs; Destroy and the checks are not part of what
    // should fail.
    simwin32::FailHeapAllocations(0, 0);
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(s.d->m_CompanionCopy, 0u);
    EXPECT_EQ(s.d->m_Companion, nullptr);
    EXPECT_EQ(s.d->m_DecodePath, kH264Path1);
    EXPECT_EQ(Destroy(s.d), S_OK);
}

TEST_F(H264Test, Profile324DropsNonReferenceMbaffFramesAtHighBitrate)
{
    Chip(13, 0x100);
    Profile(324);
    // The numbers expected below follow from these settings, so the test stops at once if they
    // differ.
    ASSERT_EQ(cil_->options.QxGDW_VIDEO_EnableDrop, 1u);
    ASSERT_EQ(cil_->options.QxGDW_VIDEO_DropBpsLimit, 30u);
    ASSERT_EQ(cil_->options.QxGDW_VIDEO_DropInterval, 5u);
    ASSERT_EQ(cil_->options.QxGDW_VIDEO_DropResetCnt, 30u);
    Stream s = Open();
    DXVA_PicParams_H264 mbaff = Picture(0);
    mbaff.wBitFields = (mbaff.wBitFields | DXVA_H264_MbaffFrameFlag) & ~DXVA_H264_RefPicFlag;
    // The bitrate the head stores for the next picture's rule.
    const auto send = [&](const DXVA_PicParams_H264 &pp, uint32_t rate) {
        s.d->head.bitRate = rate;
        State(s.target, 0).bitRate = rate;
        EXPECT_EQ(Execute(s, pp), S_OK);
        return (State(s.target, 0).flags & kH264Skipped) != 0;
    };
    std::vector<int> dropped;
    for (int i = 0; i < 13; ++i)
        if (send(mbaff, 40))
            dropped.push_back(i);
    // The first picture chooses path 1; from the second on the rule counts.
    EXPECT_EQ(dropped, (std::vector<int>{6, 12}));
    EXPECT_EQ(State(s.target, 0).flags & kH264NotDecoded, kH264NotDecoded);

    // Reference frames and frames without MBAFF are never dropped.
    DXVA_PicParams_H264 reference = mbaff;
    reference.wBitFields |= DXVA_H264_RefPicFlag;
    DXVA_PicParams_H264 frame = Picture(0);
    frame.wBitFields &= ~DXVA_H264_RefPicFlag;
    // The rate is above the limit of 30 for all of these, so only the picture kind can be what
    // keeps them.
    for (int i = 0; i < 12; ++i) {
        EXPECT_FALSE(send(reference, 40)) << i;
        EXPECT_FALSE(send(frame, 40)) << i;
    }
    // Under the limit the rule holds on; the 32nd picture in a row ends it
    // and is not dropped itself.
    dropped.clear();
    // The counter starts over while the rule is still active from the pictures above, so now the
    // very first picture counts and the loop begins at 1.
    s.d->m_DropCounter = 0;
    int ended = 0;
    for (int i = 1; i <= 40; ++i) {
        if (send(mbaff, 10))
            dropped.push_back(i);
        if (!ended && !s.d->m_DropActive)
            ended = i;
    }
    // At a rate of 10 every sixth picture still goes until the rule ends. Picture 36 would be the
    // next, but the rule was switched off at picture 32.
    EXPECT_EQ(dropped, (std::vector<int>{6, 12, 18, 24, 30}));
    EXPECT_EQ(ended, 32);
    EXPECT_EQ(Destroy(s.d), S_OK);

    // Off: nothing is dropped.
    cil_->options.QxGDW_VIDEO_EnableDrop = 0;
    Stream off = Open();
    // send works on s, so the new decoder is put there; the old one has been destroyed.
    s = off;
    for (int i = 0; i < 13; ++i)
        EXPECT_FALSE(send(mbaff, 40)) << i;
    EXPECT_EQ(Destroy(off.d), S_OK);
}

TEST_F(H264Test, LowBitratePath6StreamsMoveToPath5AtTheFirstIdrAfter240)
{
    // Path 5 builds its jobs from the kernel file.
    ASSERT_TRUE(videokernels::WriteKernelFile(SystemFile("QxvGPsh.hgp")));
    Chip(16, 0x20000);
    for (const bool shortEntries : {true, false}) {
        SCOPED_TRACE(shortEntries ? "short entries" : "long entries");
        Stream s = Open();
        DXVA_PicParams_H264 pp = Picture(0);
        pp.entropy_coding_mode_flag = 1;
        pp.wFrameWidthInMbsMinus1 = 119;
        pp.wFrameHeightInMbsMinus1 = 67;
        Send how;
        how.shortEntries = shortEntries;
        // A non-IDR header, as an IDR picture is what allows the path change and would disturb the
        // count.
        how.nal = 0x41;
        // 5,000,000 bytes over the first 241 pictures.
        for (uint32_t i = 0; i < 241; ++i) {
            // 240 pictures of 20,746 bytes make 4,979,040, and the last one brings the missing
            // 20,960. Writing it as a difference keeps the sum exact.
            how.bitstreamBytes = i < 240 ? 20746 : 5000000 - 240 * 20746;
            ASSERT_EQ(Execute(s, pp, how), S_OK);
            ASSERT_EQ(s.d->m_DecodePath, kH264Path6) << i;
        }
        EXPECT_EQ(s.d->m_EarlyBytesCopy, 5000000u);
        EXPECT_NE(State(s.target, 0).flags & kH264SinglePassArray, 0u);
        // Another size than before, so that m_EarlyBytes would show it if this picture were still
        // added.
        how.bitstreamBytes = 4000;
        ASSERT_EQ(Execute(s, pp, how), S_OK);
        EXPECT_EQ(s.d->m_DecodePath, kH264Path6) << "not an IDR picture";
        EXPECT_EQ(s.d->m_EarlyBytes, 5000000u) << "counted up to picture 240 only";
        how.nal = 0x65;
        ASSERT_EQ(Execute(s, pp, how), S_OK);
        // Both kinds of entry see the same pictures, but only the stream with short entries moves
        // to path 5. Path 5 is not a single-pass path, so the mark on the surface has to go too.
        EXPECT_EQ(s.d->m_DecodePath, shortEntries ? kH264Path5 : kH264Path6);
        if (shortEntries) {
            EXPECT_EQ(State(s.target, 0).flags & kH264SinglePassArray, 0u);
            EXPECT_EQ(s.d->head.pictureCounter, 1u) << "restarted with this picture";
            // A later picture without a start code is not checked any more.
            ASSERT_EQ(Execute(s, pp, how), S_OK);
            EXPECT_EQ(s.d->m_DecodePath, kH264Path5);
        }
        EXPECT_EQ(Destroy(s.d), S_OK);
    }

    // A high-bitrate stream stays; a first slice without a start code after
    // picture 240 marks the picture.
    Stream s = Open();
    DXVA_PicParams_H264 pp = Picture(0);
    pp.entropy_coding_mode_flag = 1;
    pp.wFrameWidthInMbsMinus1 = 119;
    pp.wFrameHeightInMbsMinus1 = 67;
    Send how;
    how.shortEntries = true;
    how.bitstreamBytes = 100;
    ASSERT_EQ(Execute(s, pp, how), S_OK);
    // Jumps past picture 240 without sending that many pictures. From here a first slice is looked
    // at for an IDR header.
    s.d->head.pictureCounter = 241;
    std::vector<DXVADDI_DECODEBUFFERDESC> descs(3);
    descs[0].hBuffer = s.params, descs[0].CompressedBufferType = 150, descs[0].DataSize = 1040;
    descs[1].hBuffer = s.control, descs[1].CompressedBufferType = 155, descs[1].DataSize = 10;
    descs[2].hBuffer = s.bits, descs[2].CompressedBufferType = 156, descs[2].DataSize = 100;
    // The order of the rows matters: the first good one moves the decoder to path 5, so the bad
    // rows, which expect path 6, must come before it. In the row placed at 97 the start code fills
    // bytes 97 to 99 and leaves no byte for the NAL header within the 100.
    const struct {
        const char *what;
        Bytes bytes;
        uint32_t placedAt, location;
        bool bad;
    } rows[] = {
        {"00 00 02", {0, 0, 2, 0x65}, 0, 0, true},
        {"zeros to the end", Bytes(100, 0), 0, 0, true},
        {"location past the data", {}, 0, 200, true},
        {"a start code too close to the end", {0, 0, 1}, 97, 97, true},
        {"location taken as 0 when the data begins with a start code", {0, 0, 1, 0x65}, 0, 200, false},
        {"leading zeros then IDR", {0, 0, 0, 0, 1, 0x65}, 0, 0, false},
    };
    const Bytes idrHeader = IntraSliceHeader(pp, 0x65, 0);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::memset(Cpu(s.bits), 0x5A, 100);
        if (!r.bytes.empty())
            std::memcpy(Cpu(s.bits) + r.placedAt, r.bytes.data(), r.bytes.size());
        // Good rows go on to the builder, which parses the slice header of a short entry, so a
        // real one must follow the NAL byte.
        if (!r.bad)
            std::memcpy(Cpu(s.bits) + r.placedAt + r.bytes.size(), idrHeader.data(), idrHeader.size());
        std::memcpy(Cpu(s.control), &r.location, 4);
        const uint32_t sliceBytes = 96; // inside the data once laid out again from 0
        std::memcpy(Cpu(s.control) + 4, &sliceBytes, 4);
        State(s.target, 0).flags = 0;
        // Sent directly, as Execute would write its own bitstream and entries over the prepared
        // ones. A bad row still returns S_OK; only frameSkipped and the path show the difference.
        D3DDDIARG_DECODEEXECUTE args = {s.d, 3, descs.data()};
        ASSERT_EQ(F().pfnDecodeExecute(Dev(), &args), S_OK);
        EXPECT_EQ(s.d->head.frameSkipped, r.bad ? 1u : 0u);
        EXPECT_EQ(s.d->m_DecodePath, r.bad ? kH264Path6 : kH264Path5);
        // A picture that changes the path restarts the counter, so it is put back for the next
        // row.
        s.d->head.pictureCounter = 241;
    }
    EXPECT_EQ(Destroy(s.d), S_OK);
}

TEST_F(H264Test, DeferredStepDrainsOnlyPipelinedPaths)
{
    Chip(13, 0x100);
    Stream s = Open();
    ASSERT_EQ(Execute(s, Picture(0)), S_OK);
    ASSERT_EQ(s.d->m_DecodePath, kH264Path1);
    const DecodeCodecOps *ops = s.d->head.ops;
    // Any value but 0 will do: draining sets the counter to 0, so an unchanged 5 shows that the
    // step did nothing.
    s.d->head.pictureCounter = 5;
    EXPECT_EQ(ops->deferredStep(&s.d->head), S_OK);
    EXPECT_EQ(s.d->head.pictureCounter, 5u) << "nothing pending";
    for (const H264DecodePath path : {kH264Path1, kH264Path7, kH264Path8, kH264Path5, kH264Path2}) {
        SCOPED_TRACE(path);
        // Path and pending count are set by hand, with no job behind them, so the step is tested
        // by its bookkeeping alone. Path 2 stands for those that are not drained: its pending
        // picture and its counter stay.
        s.d->m_DecodePath = path;
        s.d->m_PendingPictures = 1;
        s.d->head.pictureCounter = 5;
        EXPECT_EQ(ops->deferredStep(&s.d->head), S_OK);
        const bool drained =
            path == kH264Path1 || path == kH264Path5 || path == kH264Path7 || path == kH264Path8;
        EXPECT_EQ(s.d->m_PendingPictures, drained ? 0 : 1);
        // With the counter at 0 the next picture is treated as a pipeline start.
        EXPECT_EQ(s.d->head.pictureCounter, drained ? 0u : 5u);
        EXPECT_EQ(s.d->m_DeferredRun, 0u);
    }
    EXPECT_EQ(Destroy(s.d), S_OK);
}

TEST_F(H264Test, BuffersAreReleasedWhenAPipelineStartChangesThePath)
{
    Chip(13, 0x100);
    Stream s = Open();
    DXVA_PicParams_H264 pp = Picture(0);
    ASSERT_EQ(Execute(s, pp), S_OK);
    ASSERT_EQ(s.d->m_DecodePath, kH264Path1);
    // What a path-1 builder leaves: a slot block and a job buffer.
    void *block = nullptr;
    // The decoder will free this block itself, so it has to come from the allocator the decoder
    // uses and must not be freed here.
    ASSERT_EQ(osAllocMem(1040, osTag("DQx9"), &block), 0u);
    s.d->m_PicParamsCopy[3] = block;
    ASSERT_EQ(AllocVideoBuffer(&s.d->m_JobBufferArrays[2][5], &s.d->head.job, 4096), S_OK);
    ASSERT_NE(s.d->m_JobBufferArrays[2][5].handle, 0u);

    // The same path again keeps them.
    s.d->head.pictureCounter = 0;
    ASSERT_EQ(Execute(s, pp), S_OK);
    EXPECT_EQ(s.d->m_PicParamsCopy[3], block);
    // Another path at the next start: released.
    s.d->head.pictureCounter = 0;
    // CABAC, one slice and 120 x 68 macroblocks lead to path 4 on family 13, where the CAVLC
    // picture gave path 1.
    pp.entropy_coding_mode_flag = 1;
    pp.wFrameWidthInMbsMinus1 = 119;
    pp.wFrameHeightInMbsMinus1 = 67;
    ASSERT_EQ(Execute(s, pp), S_OK);
    EXPECT_EQ(s.d->m_DecodePath, kH264Path4);
    EXPECT_EQ(s.d->m_PicParamsCopy[3], nullptr);
    EXPECT_EQ(s.d->m_JobBufferArrays[2][5].handle, 0u);

    // Destruction frees what is left.
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    ASSERT_EQ(osAllocMem(224, osTag("DQx9"), &block), 0u);
    s.d->m_IqMatrixCopy[7] = block;
    EXPECT_EQ(Destroy(s.d), S_OK);
    EXPECT_LT(simwin32::TotalHeapLiveBlocks(), blocks);
}

TEST_F(H264Test, TheDumpBitWritesParametersAndSlicesOfThePicture)
{
    const std::string folder = sim::sandbox::HostPath("c:\\qxdxvaDump");
    std::filesystem::create_directories(folder);
    // Files of an earlier run are removed, as they could otherwise be read back as the result of
    // this one.
    std::filesystem::remove(folder + "/vpmPFMT_000007.bin");
    std::filesystem::remove(folder + "/vpmSLCT_000007.bin");
    Stream s = Open();
    Send two;
    two.slices = 2;
    // Fills the decoder's buffer table, from which the parameters are dumped. The dump bit is set
    // only afterwards, so this picture leaves no files.
    ASSERT_EQ(Execute(s, Picture(0), two), S_OK); // the buffers of a picture
    cil_->options.QxGDW_VIDEO_DXVADump = 0x20;
    // The counter becomes the number in the file names, 000007.
    s.d->head.pictureCounter = 7;
    // Two slices of 5 bytes, each with one byte of payload. Packed they lie at 0 and 1, which is
    // how the dump can be seen to hold the entries after the rewrite. The slice types 6 and 5 come
    // down to 1 and 0.
    const Bytes data = {0, 0, 1, 0x65, 0x88, 0, 0, 1, 0x41, 0x99};
    std::vector<DXVA_Slice_H264_Long> slices = {LongEntry(0, 5, 6), LongEntry(5, 5, 5)};
    Bytes engine(kDecodeH264ScratchBytes);
    ASSERT_EQ(WriteH264SliceData(s.d, data.data(), 10, engine.data(), slices.data(), 2), 0);
    // A missing file gives an empty vector, so the size checks fail before any contents are
    // compared.
    const auto read = [&](const char *name) {
        std::ifstream in(sim::sandbox::HostPath(std::string("c:\\qxdxvaDump\\") + name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const Bytes pfmt = read("vpmPFMT_000007.bin"), slct = read("vpmSLCT_000007.bin");
    ASSERT_EQ(pfmt.size(), 1040u);
    EXPECT_EQ(std::memcmp(pfmt.data(), Cpu(s.params), 1040), 0);
    ASSERT_EQ(slct.size(), 2 * 864u);
    EXPECT_EQ(std::memcmp(slct.data(), slices.data(), 2 * 864), 0);
    EXPECT_EQ(slices[1].BSNALunitDataLocation, 1u) << "the dump holds the rewritten entries";
    EXPECT_EQ(slices[0].slice_type, 1);
    // Without the folder the dumps are skipped and the result stays.
    std::filesystem::remove_all(folder);
    // The first call rewrote the entries to their packed places, so they are set up again.
    slices = {LongEntry(0, 5, 6), LongEntry(5, 5, 5)};
    EXPECT_EQ(WriteH264SliceData(s.d, data.data(), 10, engine.data(), slices.data(), 2), 0);
    EXPECT_EQ(Destroy(s.d), S_OK);
}

// ---- The bitstream pre-pass -------------------------------------------------------------

// The job as the engine read it after patching: its parameter block, one
// record per slice (source and destination addresses, size, number) for
// both slice layouts, and unit 3's request; slices the layout cannot
// place are refused with nothing submitted.
TEST_F(H264Test, ThePrepassMovesEachSliceToItsPlace)
{
    ASSERT_TRUE(videokernels::WriteKernelFile(SystemFile("QxvGPsh.hgp")));
    Stream s = Open();
    ASSERT_NE(s.d, nullptr);
    // The address of an allocation as the engine sees it, or 0 if it is not placed. Addresses are
    // compared after the job has run, when placement is settled.
    const auto gpu = [](const CilAllocRecord &r) {
        const simdxgk::Allocation *a = Placed(r);
        return a ? uint32_t(a->address) : 0u;
    };
    const auto words = [&](const CilAllocRecord &r, uint32_t n) {
        std::vector<uint32_t> w(n);
        const simdxgk::Allocation *a = Placed(r);
        EXPECT_NE(a, nullptr);
        if (a) {
            EXPECT_TRUE(engine_->ReadGpu(a->address, w.data(), n * 4));
        }
        return w;
    };
    Bytes bitstream(4096);
    // Neighbouring bytes differ, so a copy shifted by any number of bytes below 256 is noticed.
    for (size_t i = 0; i < bitstream.size(); i++)
        bitstream[i] = uint8_t(i * 7 + 1);

    struct Slice {
        // The second number is in bytes for layout 0 and in bits for layout 1.
        uint32_t location, bytesOrBits;
    };
    const struct {
        const char *what;
        uint32_t layout, flag;
        std::vector<Slice> slices;
        // Layout 0 rounds place and size up to 64: location 100 goes to 128, and 37 bytes become
        // 64. Layout 1 moves the place back by one and turns bits into bytes less one: location 40
        // goes to 39, 100 bits give 12 - 1 = 11, and 801 give 100 - 1 = 99.
        std::vector<std::pair<uint32_t, uint32_t>> placed; // destination offset, size
    } rows[] = {
        {"H.264 slices", 0, 0, {{0, 100}, {100, 37}, {200, 64}}, {{0, 128}, {128, 64}, {256, 64}}},
        {"slice records", 1, 1, {{1, 16}, {40, 100}, {70, 801}}, {{0, 1}, {39, 11}, {69, 99}}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // The two layouts differ in entry size and order: 10 bytes with the location at 0 and the
        // size at 4, or 22 bytes with the size at 4 and the location at 8.
        const uint32_t stride = r.layout == 0 ? 10 : 22;
        Bytes entries(r.slices.size() * stride);
        for (size_t i = 0; i < r.slices.size(); i++) {
            uint8_t *e = entries.data() + i * stride;
            if (r.layout == 0) {
                std::memcpy(e, &r.slices[i].location, 4);
                std::memcpy(e + 4, &r.slices[i].bytesOrBits, 4);
            } else {
                std::memcpy(e + 4, &r.slices[i].bytesOrBits, 4);
                std::memcpy(e + 8, &r.slices[i].location, 4);
            }
        }
        const uint32_t n = uint32_t(r.slices.size());
        // Preparing comes first, as it sizes the buffers for n slices; a build with more than that
        // is refused. The record is cleared once the engine is idle, so the start found later can
        // only be this build's.
        ASSERT_EQ(h264PrepareBitstreamJob(s.d, r.layout, n), S_OK);
        EXPECT_EQ(s.d->head.job.bufferType, r.layout == 0 ? 76u : 77u);
        ASSERT_TRUE(WaitIdle());
        engine_->Video().ClearRecord();
        ASSERT_EQ(h264BuildBitstreamJob(s.d, r.layout, entries.data(), stride, n, bitstream.data(),
                                        uint32_t(bitstream.size()), r.flag),
                  S_OK);
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(engine_->Faults().empty());
        const H264PrepassBuffers &b = s.d->m_Prepass;
        const uint32_t source = gpu(b.source), destination = gpu(b.destination);

        const std::vector<uint32_t> k = words(b.params, 1024);
        // Pairs of word index and value in the parameter block. Words 360 to 363 carry the
        // destination address and 396 and 399 the row's flag; the others are the same for both
        // layouts.
        const std::vector<std::pair<uint32_t, uint32_t>> fixed = {{40, 0},
                                                                  {44, 1},
                                                                  {47, 1},
                                                                  {52, 3},
                                                                  {55, 3},
                                                                  {80, 255},
                                                                  {83, 255},
                                                                  {360, destination},
                                                                  {361, destination},
                                                                  {362, destination},
                                                                  {363, destination},
                                                                  {368, 0x56002813},
                                                                  {369, 0x10A0A},
                                                                  {370, 0},
                                                                  {371, 0},
                                                                  {372, 0xA00},
                                                                  {373, 4},
                                                                  {374, 0},
                                                                  {375, 0},
                                                                  {396, r.flag},
                                                                  {399, r.flag},
                                                                  {400, 0xEDCBA980},
                                                                  {401, 0xFEDCBA98},
                                                                  {402, 0xEDCBA987},
                                                                  {403, 0},
                                                                  {404, 0xFFFFFF},
                                                                  {407, 0xFFFFFF},
                                                                  {408, 0x30000},
                                                                  {412, 0xFFFFFF00},
                                                                  {416, 0x3000000},
                                                                  {420, 0xEDCBA980},
                                                                  {421, 0xDCBA9810},
                                                                  {422, 0xCBA98210},
                                                                  {423, 0},
                                                                  {424, 0xEDCBA987},
                                                                  {425, 0xDCBA9876},
                                                                  {426, 0xCBA98765},
                                                                  {427, 0},
                                                                  {428, 0xFF},
                                                                  {429, 0xFFFF},
                                                                  {430, 0xFFFFFF},
                                                                  {431, 0}};
        for (const auto &[word, value] : fixed)
            EXPECT_EQ(k[word], value) << "word " << word;

        // One record of 16 words per slice. The source address uses the location as sent, while
        // the destination uses the rounded or shifted place, and word 12 is the slice number. The
        // words without a meaning here must be 0 and not left over from an earlier job.
        const std::vector<uint32_t> rec = words(b.records, 16 * n);
        for (uint32_t i = 0; i < n; i++) {
            SCOPED_TRACE("slice " + std::to_string(i));
            const uint32_t *q = &rec[16 * i];
            EXPECT_EQ(q[0], source + r.slices[i].location);
            EXPECT_EQ(q[1], 1u);
            EXPECT_EQ(q[2], r.flag ? 1u : 0u);
            EXPECT_EQ(q[3], destination + r.placed[i].first);
            EXPECT_EQ(q[4], r.placed[i].second);
            EXPECT_EQ(q[12], i);
            for (uint32_t w : {5u, 6u, 7u, 8u, 9u, 10u, 11u, 13u, 14u, 15u})
                EXPECT_EQ(q[w], 0u) << w;
        }
        Bytes copied(bitstream.size());
        const simdxgk::Allocation *a = Placed(b.source);
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(engine_->ReadGpu(a->address, copied.data(), uint32_t(copied.size())));
        EXPECT_EQ(copied, bitstream) << "the source holds the bitstream";

        ASSERT_EQ(engine_->Video().Starts().size(), 1u);
        const simhw::VideoUnitRun &u = engine_->Video().Starts()[0].units.at(0);
        EXPECT_EQ(u.unit, 3u);
        EXPECT_EQ(u.control, 0x04000000u | 64u << 13 | 16u << 8);
        EXPECT_EQ(u.pageAddress[0], gpu(b.params));
        EXPECT_EQ(u.threadStart, gpu(b.records));
        // One thread per slice, each with its own record from the array at threadStart.
        EXPECT_EQ(u.threads, n);
        EXPECT_EQ(engine_->CopiedFrom(u.kernelAddress), gpu(s.d->head.h264Upload));
        EXPECT_EQ(u.modelId, videokernels::KernelModel(163));
    }

    // Slices the layouts cannot place.
    const struct {
        const char *what;
        uint32_t layout, count;
        Slice slices[2];
        // prepared is 2 unless a row says otherwise; the last row prepares 1 and then sends 2. In
        // the row before it, 0x17FFC1 + 20 still lies inside the 0x180000 bytes, but rounding the
        // place up to 64 gives 0x180000, the very end of the destination.
        uint32_t bitstreamBytes, prepared = 2;
    } refused[] = {
        {"a record at location 0 (the destination would be -1)", 1, 1, {{0, 64}}, 4096},
        {"a record of 15 bits (its size would be -1)", 1, 1, {{8, 15}}, 4096},
        {"records out of order", 1, 2, {{100, 64}, {50, 64}}, 4096},
        {"a record past the bitstream", 1, 1, {{4090, 64}}, 4096},
        {"slices out of order", 0, 2, {{100, 10}, {50, 10}}, 4096},
        {"a slice past the bitstream", 0, 1, {{4000, 100}}, 4096},
        {"a slice whose rounded place passes the destination", 0, 1, {{0x17FFC1, 20}}, 0x180000},
        {"more slices than prepared", 0, 2, {{0, 10}, {10, 10}}, 4096, 1},
    };
    // One block large enough for every row; bitstreamBytes says how much of it a row declares.
    Bytes big(0x180000, 0x11);
    for (const auto &r : refused) {
        SCOPED_TRACE(r.what);
        const uint32_t stride = r.layout == 0 ? 10 : 22;
        Bytes entries(r.count * stride);
        for (uint32_t i = 0; i < r.count; i++) {
            uint8_t *e = entries.data() + i * stride;
            std::memcpy(e + (r.layout == 0 ? 0 : 8), &r.slices[i].location, 4);
            std::memcpy(e + 4, &r.slices[i].bytesOrBits, 4);
        }
        ASSERT_EQ(h264PrepareBitstreamJob(s.d, r.layout, r.prepared), S_OK);
        ASSERT_TRUE(WaitIdle());
        engine_->Video().ClearRecord();
        // The rows above prepared three slices on this decoder, so the count is set down by hand;
        // otherwise two slices might still be within what it has room for.
        s.d->m_Prepass.slices = r.prepared; // as a decoder that has seen no more
        EXPECT_EQ(h264BuildBitstreamJob(s.d, r.layout, entries.data(), stride, r.count, big.data(),
                                        r.bitstreamBytes, 0),
                  E_INVALIDARG);
        ASSERT_TRUE(WaitIdle());
        // A refusal must come before the submission, so after the engine has gone idle no start
        // may be on record.
        EXPECT_TRUE(engine_->Video().Starts().empty());
    }
    EXPECT_EQ(Destroy(s.d), S_OK);
}

} // namespace
