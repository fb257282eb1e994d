// The capability records as whole blobs against the values the capability
// queries promise, transcribed here word by word, and the pool mapping; the
// format lists the adapter's GetCaps reports on each chip against the
// capability table's three columns, row by row and in order.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "ddi/caps_records.h"
#include "driver_fixture.h"

namespace
{

// Gives the 32-bit pattern of a float, so a float field can stand in a list of words: F(8.0f) is
// 0x41000000. A plain conversion to an integer would give 8 and never match the record.
constexpr uint32_t F(float f)
{
    return std::bit_cast<uint32_t>(f);
}

// Copies a record byte for byte into 32-bit words, so the comparison covers padding and pointer
// fields as well as named members. A size that is no multiple of four is rejected at compile time,
// since its last bytes would have no word.
template <typename T> std::vector<uint32_t> Words(const T &record)
{
    static_assert(sizeof(T) % 4 == 0);
    std::vector<uint32_t> words(sizeof(T) / 4);
    std::memcpy(words.data(), &record, sizeof(T));
    return words;
}

void ExpectWords(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want, const char *what)
{
    // The size check guards the indexing below. A failed ASSERT leaves only this helper, so the
    // calling test goes on to its next record.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(got[i], want[i]) << what << " word " << i << std::hex << " got 0x" << got[i] << " want 0x"
                                   << want[i];
}

// The expected D3DCAPS9 as 76 words, 304 bytes, in field order. Only word 4, Caps3, varies with
// the system version and is passed in. Callers patch words by index, so an inserted or dropped
// value would shift each later one.
std::vector<uint32_t> Caps9(uint32_t caps3)
{
    return {1,          0,          0x94D27B41, 0xE04ABE78, caps3,      0,          1,         0x0E1BBEF1,
            0x2FEEF2,   0x0FF331B1, 0xFF,       0x3FFF,     0x3FFF,     0xFF,       0xC528A,   0x1FC4D,
            0x0707073F, 0x0307033F, 0x0307033F, 0x3F,       0x3F,       0x3F,       8192,      8192,
            2048,       8192,       8192,       16,         F(1e10f),   F(-32768),  F(-32768), F(32767),
            F(32767),   0,          0x1FF,      0x100008,   0x3FFFFFF,  8,          8,         0x37F,
            8,          6,          4,          0,          F(8192),    0x1FFFFF,   0xFFFFFF,  16,
            2048,       0xFFFE0300, 256,        0xFFFF0300, F(3.4e38f), 0x51,       0,         0,
            0,          0,          2,          0x3FF,      4,          0x03000300, 1,         24,
            32,         4,          0x1F,       24,         32,         4,          512,       0x0707073F,
            0xFFFFFFFF, 0xFFFFFFFF, 32768,      32768};
}

TEST(CapsRecordsTest, EachRecordIsTheBlobTheQueriesPromise)
{
    D3D9CapsRecords r;
    // A fill that is not zero makes a word the builder leaves unset show up as 0xA5A5A5A5, even
    // where the expected value is 0.
    std::memset(&r, 0xA5, sizeof r);
    BuildCaps9(&r, 0x601);
    ExpectWords(Words(r.caps9), Caps9(0x420), "D3DCAPS9");

    std::vector<uint32_t> caps8 = Caps9(0x420);
    // D3DCAPS8 is the first 53 words, 212 bytes, of the D3DCAPS9 layout, so the expected record is
    // cut from the longer one and then patched.
    caps8.resize(53);
    // Pairs of word index and value that replace what Caps9 gave. Word 49, for example, goes from
    // 0xFFFE0300, vertex shader 3.0, to 0xFFFE0101, version 1.1, and word 51 from pixel shader 3.0
    // to 1.4.
    const std::pair<uint32_t, uint32_t> deltas[] = {
        {7, 0x061BBEF1},  {8, 0x000AEEF2},  {9, 0x07F371B1},  {16, 0x07070700},
        {17, 0x03070300}, {18, 0x03070300}, {21, 0x1F},       {39, 0x7F},
        {49, 0xFFFE0101}, {50, 256},        {51, 0xFFFF0104}, {52, F(8.0f)},
    };
    for (const auto &[word, value] : deltas)
        caps8[word] = value;
    ExpectWords(Words(r.caps8), caps8, "D3DCAPS8");

    // One primitive caps block: 14 words, whose first is its own size, 56 bytes. The global data
    // holds it twice in a row with equal contents.
    const std::vector<uint32_t> prim = {56,      0x272,  0x3331B1,   0xFF, 0x1FFF, 0x1FFF, 0xFF,
                                        0xC528A, 0x1C4D, 0x0707073F, 0xCF, 0x1F,   0,      0};
    std::vector<uint32_t> global = {192, 172, 0x7FF, 2, 0x021BBEF1, 8, 1, 1, 16, 7, 1, 8};
    global.insert(global.end(), prim.begin(), prim.end());
    global.insert(global.end(), prim.begin(), prim.end());
    global.insert(global.end(), {0x500, 0x500, 0xFFFF, 0xFFDE, 0, 0, 14});
    // The last word is the address of the format array inside this very r, so it cannot be
    // transcribed as a constant. With it the record has 12 + 14 + 14 + 7 + 1 = 48 words, the 192
    // bytes its first word states.
    global.push_back(uint32_t(reinterpret_cast<uintptr_t>(&r.legacyFormats[0])));
    ExpectWords(Words(r.globalData), global, "D3DHAL_GLOBALDRIVERDATA");

    // 29 words, matching the leading 116 bytes. Two of them pack a pair of 16-bit fields with the
    // first field in the low half: 6 | 4 << 16 is 0x00040006.
    const std::vector<uint32_t> extended = {
        116,         1,  1,         8192,        8192,     0,        0, 0,     0,        8192,
        8192,        16, F(-32768), F(-32768),   F(32767), F(32767), 0, 0x1FF, 0x100008, 0x3FFFFFF,
        8 | 8 << 16, 8,  F(1e10f),  6 | 4 << 16, 0x13F,    0,        0, 0,     0};
    ExpectWords(Words(r.extendedCaps), extended, "D3DHAL_D3DEXTENDEDCAPS");

    // Pixel formats: flags, FOURCC, bit count, red, green, blue, alpha.
    const uint32_t dxt = 0x31545844; // "DXT1"
    // The FOURCC's last character is its top byte, so adding 1 << 24 to "DXT1" gives 0x32545844,
    // "DXT2", and so on up to "DXT5". The 14 rows agree with the format count near the end of the
    // global data.
    const std::vector<std::vector<uint32_t>> formats = {
        {0x40, 0, 16, 0xF800, 0x7E0, 0x1F, 0},    {0x41, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
        {0x41, 0, 16, 0xF00, 0xF0, 0xF, 0xF000},  {0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        {0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0}, {4, dxt, 0, 0, 0, 0, 0},
        {4, dxt + (1 << 24), 0, 0, 0, 0, 0},      {4, dxt + (2 << 24), 0, 0, 0, 0, 0},
        {4, dxt + (3 << 24), 0, 0, 0, 0, 0},      {4, dxt + (4 << 24), 0, 0, 0, 0, 0},
        {0x80000, 0, 16, 0xFF, 0xFF00, 0, 0},     {0x240000, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0},
        {0xC0000, 0, 16, 0x1F, 0x3E0, 0xFC00, 0}, {0x40000, 0, 8, 0xFF, 0, 0, 0},
    };
    // Must hold before the loop, which indexes r.legacyFormats by the rows of this list.
    ASSERT_EQ(formats.size(), kLegacyTextureFormats);
    for (size_t i = 0; i < formats.size(); i++) {
        // Each entry is 27 words, 108 bytes, as word 0 says. The pixel format inside it takes
        // words 18 to 25: its own size of 32 bytes, then the seven values of the row. Word 26
        // follows it.
        std::vector<uint32_t> want(27, 0);
        want[0] = 108;
        want[1] = 0x1001;
        want[18] = 32;
        std::copy(formats[i].begin(), formats[i].end(), want.begin() + 19);
        want[26] = 0x1000;
        ExpectWords(Words(r.legacyFormats[i]), want, "legacy texture format");
    }

    // The array takes its length from kPrivateCapsWords, so more values than that would not
    // compile. The comparison is of the whole block and does not tell which word differs.
    const uint32_t priv[kPrivateCapsWords] = {0, 127, 55, 79, 1, 15, 9999, 7, 24, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(r.privateCaps, priv, sizeof priv), 0);

    // The DirectDraw records offer nothing; private record A as built
    // lists all five query types and names the record beside it.
    ExpectWords(Words(r.ddrawCaps), std::vector<uint32_t>(5, 0), "DirectDraw");
    ExpectWords(Words(r.ddrawModeCaps), std::vector<uint32_t>(6, 0), "DirectDraw mode");
    std::vector<uint32_t> a(39, 0);
    a[20] = 5;
    a[21] = uint32_t(reinterpret_cast<uintptr_t>(r.queryTypes));
    a[22] = 0xFFFFFFFF;
    a[26] = uint32_t(reinterpret_cast<uintptr_t>(&r.caps9));
    ExpectWords(Words(r.privateA), a, "private A");
    ExpectWords(Words(r.queryTypes), {8, 9, 10, 11, 12}, "query types");
    std::vector<uint32_t> pow2 = Caps9(0x420);
    // The bits are added to the ordinary texture caps in word 15: 0x1FC4D | 0x60102 is 0x7FD4F.
    // All other words must equal those of caps9.
    pow2[15] |= 0x60102;
    ExpectWords(Words(r.caps9Pow2), pow2, "D3DCAPS9 with the power-of-two limits");

    // Built over the filled record on purpose of no reset: Caps3 has to change from 0x420 to 0x20
    // in both records, so the builder must write it anew.
    BuildCaps9(&r, 0x600);
    EXPECT_EQ(r.caps9.Caps3, 0x20u) << "the first system version";
    EXPECT_EQ(r.caps8.Caps3, 0x20u);
}

TEST(CapsRecordsTest, TheProcessBuildsThemOnce)
{
    // The records belong to the process, so an earlier test may already have built them with
    // another version. The test therefore reads which Caps3 it got instead of assuming 0x420.
    const D3D9CapsRecords *first = d3d9CapsRecords(0x601);
    const uint32_t caps3 = first->caps9.Caps3;
    // Asks for the version that would give the other Caps3: after 0x420 it passes 0x600, for which
    // a rebuild would yield 0x20. Passing the same version again could not reveal a rebuild.
    const D3D9CapsRecords *later = d3d9CapsRecords(caps3 == 0x420 ? 0x600 : 0x601);
    EXPECT_EQ(later, first);
    EXPECT_EQ(later->caps9.Caps3, caps3) << "a later system version changes nothing";
    EXPECT_EQ(later->caps9.MaxTextureWidth, 8192u);
}

TEST(CapsRecordsTest, PoolsMapToPlacements)
{
    // Pairs of pool and placement. The last row checks that a value far outside the small pool
    // numbers gets placement 2, as pools 0, 3 and 5 do.
    const uint32_t want[][2] = {{0, 2}, {1, 1}, {2, 3}, {3, 2}, {4, 4}, {5, 2}, {0xFFFFFFFF, 2}};
    for (const auto &[pool, placement] : want)
        EXPECT_EQ(MapPoolToPlacement(pool), placement) << "pool " << pool;
}

// ---- Format lists ------------------------------------------------------------------

uint32_t Code(const char *s)
{
    // The first character goes to the low byte, so "DXT1" becomes 0x31545844. The cast to uint8_t
    // keeps a negative char from spreading sign bits over the other bytes. The string needs four
    // characters.
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// One cell of the table: operations (0: the chip does not list the
// format), both multisample masks, the private bit count.
struct Cell {
    // One mask serves as both the flip and the blt mask. Members left out are 0, so {0x6007} means
    // no multisampling and no private bit count.
    uint32_t ops, ms = 0, bits = 0;
};
// A format with its three cells; callers pick a chip's column through a pointer to member.
struct TableRow {
    uint32_t format;
    Cell chip13, chip14, other;
};

// The capability table row by row, one column per chip, in the order the
// chips report their rows.
std::vector<TableRow> CapabilityTable()
{
    constexpr uint32_t m = 0x8B;
    std::vector<TableRow> t = {
        {21, {0x458E00F, m}, {0x458E00F, m}, {0x458E00F, m}},
        {22, {0x458EC0F, m}, {0x458EC0F, m}, {0x458EC0F, m}},
        {23, {0x448EC0F, m}, {0x448EC0F, m}, {0x448EC0F, m}},
        {24, {0x4486007}, {0x448600F}, {0x448600F}},
        {25, {0x486007}, {0x48600F}, {0x48600F}},
        {26, {0x40E00F, m}, {0x50E00F, m}, {0x40E00F, m}},
        {28, {0x6007}, {0x6007}, {0x6007}},
        {30, {0}, {0x50E00F, m}, {0}},
        {31, {0x486C0F, m}, {0x40600F}, {0x486C0F, m}},
        {34, {0x60600F}, {0x60600F}, {0x60600F}},
        {35, {0x486C0F, m}, {0x486C0F}, {0x486C0F, m}},
        {36, {0x60600F}, {0x60600F}, {0x60600F}},
        {41, {0x4000}, {0}, {0x4000}},
        {50, {0xE007}, {0xE007}, {0xE007}},
        {51, {0x6007}, {0x6007}, {0x6007}},
        {52, {0xA007}, {0xA007}, {0xA007}},
    };
    // The order inside these short lists counts as much as the order of the pushes, because
    // ColumnOrder is compared with the reported sequence. Sorting a list such as 75, 77, 80, 74,
    // 76 would break the test.
    for (uint32_t f : {60, 61, 62, 63, 64, 67})
        t.push_back({f, {0x12007}, {0x12007}, {0x12007}});
    t.push_back({Code("UYVY"), {0x4006000}, {0}, {0x4006000}});
    t.push_back({Code("YUY2"), {0x4006007}, {0x4006007}, {0x4006007}});
    for (const char *d : {"DXT1", "DXT2", "DXT3", "DXT4", "DXT5"})
        t.push_back({Code(d), {0xC007}, {0xC007}, {0xC007}});
    t.push_back({70, {0xC1}, {0xC1}, {0xC1}});
    t.push_back({71, {0}, {0xC0, m}, {0}});
    for (uint32_t f : {75, 77, 80, 74, 76})
        t.push_back({f, {0xC1, m}, {0xC1, m}, {0xC1, m}});
    t.push_back({81, {0x6007}, {0x6007}, {0x6007}});
    t.push_back({110, {0x10007}, {0x10007}, {0x10007}});
    for (uint32_t f : {111, 112, 113})
        t.push_back({f, {0xC0600F, m}, {0xC0600F}, {0xC0600F, m}});
    for (uint32_t f : {114, 115, 116})
        t.push_back({f, {0xE0600F}, {0xE0600F}, {0xE0600F}});
    t.push_back({Code("NV12"), {0x4007000, 0, 12}, {0x6000}, {0x4007000, 0, 12}});
    t.push_back({Code("NV11"), {0}, {0x6000}, {0}});
    t.push_back({Code("AYUV"), {0x7000, 0, 32}, {0x6000}, {0x7000, 0, 32}});
    for (const char *v : {"AI44", "A4I4", "P008", "P010", "P016", "P208", "P210", "P216", "Y208", "Y210", "Y216",
                          "Y408", "Y410", "Y416", "Y20L", "Y20T", "Y26L", "Y26T", "Y48L", "Y48T", "Y40L", "Y40T",
                          "Y46L", "Y46T", "YUYL", "YUYT", "UYVL", "UYVT", "NV1L", "NV1T", "NVD2"})
        t.push_back({Code(v), {0}, {0x6000}, {0}});
    t.push_back({Code("IDCT"), {0x4000}, {0}, {0x4000}});
    t.push_back({Code("ATI1"), {0x1005, 0, 4}, {0}, {0x1005, 0, 4}});
    t.push_back({Code("ATI2"), {0x1005, 0, 8}, {0}, {0x1005, 0, 8}});
    t.push_back({Code("INTZ"), {0xC1, m}, {0}, {0xC1, m}});
    t.push_back({Code("DF24"), {0}, {0}, {0xC0, m}});
    t.push_back({Code("NULL"), {0x100009, m}, {0}, {0x100009, m}});
    for (const char *k : {"MDLE", "QxHC", "QxGP", "QxMC", "QxDS", "QxEU"})
        t.push_back({Code(k), {0x50E00F, m}, {0x450E00F, m}, {0x50E00F, m}});
    t.push_back({118, {0x1}, {0}, {0x1}});
    return t;
}

// {operations, flip mask, blt mask, bit count} by format.
using FormatMap = std::map<uint32_t, std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>>;

// Turns one column into a map, skipping cells without operations. A format entered twice in the
// table would overwrite its first row and leave the map short, which the row count in the test
// catches.
FormatMap Column(Cell TableRow::*column)
{
    FormatMap want;
    for (const TableRow &row : CapabilityTable())
        if (const Cell &c = row.*column; c.ops)
            want[row.format] = {c.ops, c.ms, c.ms, c.bits};
    return want;
}

// The formats of a column, in the table's order.
std::vector<uint32_t> ColumnOrder(Cell TableRow::*column)
{
    // The map sorts by format and loses the table's order, so the order is collected separately
    // under the same rule for skipped cells.
    std::vector<uint32_t> order;
    for (const TableRow &row : CapabilityTable())
        if ((row.*column).ops)
            order.push_back(row.format);
    return order;
}

// Profile 30 reports every row of the list, the last one too.
class FormatListsTest : public DriverTest
{
  protected:
    // Set in the constructor because the test framework calls SetUp only after the fixture is
    // constructed.
    FormatListsTest() { appId_ = 30; }
    // Sends one query to the adapter, which must already be open.
    HRESULT Caps(uint32_t type, void *data, uint32_t size)
    {
        const D3DDDIARG_GETCAPS arg = {type, nullptr, data, size};
        return runtime_->AdapterFuncs().pfnGetCaps(runtime_->DriverAdapter(), &arg);
    }
    // The rows the adapter reports, by format, and their formats in the
    // order reported; a format listed twice fails.
    FormatMap Reported(std::vector<uint32_t> *order)
    {
        // Query 3 gives the number of rows and query 4 fills them, five words or 20 bytes each, so
        // the count must come first. If it fails, count stays 0 and the result is empty.
        uint32_t count = 0;
        EXPECT_EQ(Caps(3, &count, 4), S_OK);
        std::vector<uint32_t> words(count * 5);
        EXPECT_EQ(Caps(4, words.data(), count * 20), S_OK);
        FormatMap got;
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t *r = &words[i * 5];
            order->push_back(r[0]);
            // emplace keeps the first row of a repeated format and returns false for the second,
            // which makes the expectation fail. The order list records both.
            EXPECT_TRUE(got.emplace(r[0], std::make_tuple(r[1], r[2], r[3], r[4])).second)
                << std::hex << "format 0x" << r[0] << " twice";
        }
        return got;
    }
};

TEST_F(FormatListsTest, EachChipReportsItsColumnOfTheCapabilityTable)
{
    ASSERT_EQ(runtime_->Open(), S_OK);
    // The test switches chips by writing the code into the live chip record, so one open adapter
    // can answer for all three columns.
    __CilChip *chip = const_cast<__CilChip *>(Adapter()->internalDevice->hw->cil->chip);
    ASSERT_NE(chip, nullptr);
    // The chip record is the process's: its code is put back however the
    // test ends.
    struct Restore {
        __CilChip *chip;
        uint32_t code;
        ~Restore() { chip->chipCode = code; }
    } restore = {chip, chip->chipCode};
    struct Case {
        uint32_t chipCode;
        Cell TableRow::*column;
        size_t rows;
    };
    // The row counts are written out separately, so an accidental edit of the table shows before
    // the driver is blamed. The third column has one row more than the first, DF24.
    for (const Case c : {Case{kCilChip13, &TableRow::chip13, 56}, Case{kCilChip14, &TableRow::chip14, 82},
                         Case{kCilChip16, &TableRow::other, 57}}) {
        chip->chipCode = c.chipCode;
        const FormatMap want = Column(c.column);
        ASSERT_EQ(want.size(), c.rows) << "chip " << c.chipCode << ": the table's own count";
        std::vector<uint32_t> order;
        const FormatMap got = Reported(&order);
        EXPECT_EQ(order, ColumnOrder(c.column)) << "chip " << c.chipCode << ": the rows' order";
        EXPECT_EQ(got.size(), c.rows) << "chip " << c.chipCode;
        // Equal sizes could still hide one missing and one extra format, so the maps are walked
        // both ways: here for missing or differing rows, below for rows the table lacks.
        for (const auto &[format, cell] : want) {
            const auto at = got.find(format);
            if (at == got.end()) {
                ADD_FAILURE() << "chip " << c.chipCode << std::hex << ": format 0x" << format << " missing";
                // Skips the comparison below, which would otherwise dereference the end iterator.
                continue;
            }
            EXPECT_EQ(at->second, cell) << "chip " << c.chipCode << std::hex << ": format 0x" << format;
        }
        for (const auto &[format, cell] : got)
            EXPECT_TRUE(want.count(format))
                << "chip " << c.chipCode << std::hex << ": format 0x" << format << " not in the table";
    }
}

} // namespace
