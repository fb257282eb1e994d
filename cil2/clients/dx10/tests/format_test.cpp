// Formats: the DXGI-to-common-layer codes and flag words, the level and chip
// tables with their accessors, and the two format questions asked through
// the runtime's device table on family-14, -13 and -16 boards, each device
// answering from the level of its own creation.
#include <set>

#include "d3d10_fixture.h"
#include "device/formats.h"

namespace
{

// ---- Codes and flags ----------------------------------------------------------------------

TEST(FormatCodes, EdgeCodesBothWays)
{
    // Code 0 is the answer for a format with no code (89, 94 and up), which is not the same as
    // UNKNOWN: format 0 has a real code, 126.
    const struct {
        uint32_t dxgi, code, typeless;
    } forward[] = {{0, 126, 0},  {53, 136, 1}, {45, 144, 0}, {28, 28, 0}, {27, 135, 1}, {71, 70, 0},
                   {91, 150, 0}, {92, 153, 1}, {89, 0, 0},   {94, 0, 0},  {255, 0, 0},  {0xFFFFFFFF, 0, 0}};
    for (const auto &c : forward) {
        // The 7 is neither flag value, so the check below also proves that the flag is written, as
        // 0, for formats that have no code.
        uint32_t typeless = 7;
        EXPECT_EQ(MapFormatToHw(c.dxgi, &typeless), c.code) << c.dxgi;
        EXPECT_EQ(typeless, c.typeless) << c.dxgi;
    }
    // Code 0 is not the only one that comes back as format 0: 126, 136, 143, 83 and 132 do so too,
    // and so does 5000, far beyond the codes listed here. A result of 0 therefore does not tell a
    // caller which of these it had.
    const struct {
        uint32_t code, dxgi;
    } back[] = {{126, 0}, {136, 0}, {143, 0}, {144, 45}, {70, 71},
                {84, 86}, {83, 0},  {132, 0}, {153, 92}, {5000, 0}};
    for (const auto &c : back) {
        // The answer comes twice, as the return value and through the pointer. Starting from 7
        // shows that a code without a format still stores 0.
        uint32_t out = 7;
        EXPECT_EQ(MapInternalFormatToDxgi(c.code, &out), c.dxgi) << c.code;
        EXPECT_EQ(out, c.dxgi) << c.code;
    }
}

TEST(FormatCodes, ForwardThenBackGivesTheNumberWhereAWayBackExists)
{
    // No way back: UNKNOWN, the typeless formats whose codes are 136-143,
    // format 89 and everything past 93.
    const std::set<uint32_t> oneWay = {0, 48, 53, 60, 70, 73, 76, 79, 82, 89};
    // Both output pointers may be null. Format 45 goes to 144 and returns as 45; format 53 goes to
    // 136 and returns as 0; formats past 93 get code 0, which also leads back to 0. The loop runs
    // to 255 so that an index past the end of a table would show.
    for (uint32_t f = 0; f < 256; f++) {
        const uint32_t back = MapInternalFormatToDxgi(MapFormatToHw(f, nullptr), nullptr);
        EXPECT_EQ(back, f <= 93 && !oneWay.count(f) ? f : 0u) << f;
    }
}

TEST(FormatCodes, ResourceFlagsOnlyAddTheirBits)
{
    // Depth binding (0x40) gives 0x2, and 0x4 joins it when the format has stencil, so D24 ends at
    // 0x6 and D32 at 0x2. The row with every bind flag ends at 0x1FB, without the 0x4, because
    // format 28 has no stencil. Sharing bit 0x40 appears for a target that shaders read or that is
    // shared, but not once the CPU may read it. Usages 0, 1 and 2 give 0x1, 0x2 and 0x4, and the
    // unnamed usage 9 gives nothing.
    const struct {
        const char *name;
        uint32_t format, usage, bind, misc, cpu;
        ResourceCreationFlags before, after;
    } cases[] = {
        {"D24 depth", 45, 0, 0x40, 0, 0, {}, {0x6, 0x1, 0, 0, 0}},
        {"R32G8X24 depth", 19, 0, 0x40, 0, 0, {}, {0x6, 0x1, 0, 0, 0}},
        {"D32S8 depth", 20, 0, 0x40, 0, 0, {}, {0x6, 0x1, 0, 0, 0}},
        {"R24G8 depth", 44, 0, 0x40, 0, 0, {}, {0x6, 0x1, 0, 0, 0}},
        {"D32 depth has no stencil", 40, 0, 0x40, 0, 0, {}, {0x2, 0x1, 0, 0, 0}},
        {"D24 as a texture only", 45, 0, 0x08, 0, 0, {}, {0x8, 0x1, 0, 0, 0}},
        {"staging", 28, 3, 0, 0, 0x3, {}, {0, 0x18, 0, 0, 0}},
        {"immutable and dynamic", 28, 1, 0, 0, 0, {}, {0, 0x2, 0, 0, 0}},
        {"target read by shaders", 28, 0, 0x28, 0, 0, {}, {0x9, 0x1, 0, 0x40, 0}},
        {"target read by shaders, CPU readable", 28, 0, 0x28, 0, 1, {}, {0x9, 0x1, 0, 0, 0}},
        {"shared target", 28, 0, 0x20, 0x2, 0, {}, {0x1, 0x1, 0, 0xC0, 0}},
        {"shared buffer", 28, 0, 0x01, 0x3, 0, {}, {0x20, 0x1, 0x1, 0x80, 0}},
        {"every bind flag", 28, 2, 0xFF, 0, 0, {}, {0x1FB, 0x4, 0, 0x40, 0}},
        {"unnamed bits ignored", 28, 9, 0xFF00, 0xFFFC, 0, {}, {0, 0, 0, 0, 0}},
        {"set bits survive",
         28,
         0,
         0x20,
         0,
         0,
         {0x80000000, 0x100, 0x200, 0x400, 0x1234},
         {0x80000001, 0x101, 0x200, 0x400, 0x1234}},
    };
    for (const auto &c : cases) {
        // The call works on flags the caller has already filled. In the last case binding starts
        // at 0x80000000 and must end at 0x80000001, so code that assigned the word in place of
        // adding to it would fail there.
        ResourceCreationFlags flags = c.before;
        TranslateResourceFlags(&flags, c.format, c.usage, c.bind, c.misc, c.cpu);
        EXPECT_EQ(flags.binding, c.after.binding) << c.name;
        EXPECT_EQ(flags.usage, c.after.usage) << c.name;
        EXPECT_EQ(flags.misc, c.after.misc) << c.name;
        EXPECT_EQ(flags.sharing, c.after.sharing) << c.name;
        EXPECT_EQ(flags.spare, c.after.spare) << c.name;
    }
}

// ---- Tables -------------------------------------------------------------------------------

TEST(FormatTables, LevelTablesHoldTheirInvariants)
{
    // At 10.0 and 10.1 the variant decides how far the table goes: variant 0 stops after format
    // 88, variant 1 goes on to 93. At 11 both variants reach 99.
    const struct {
        uint32_t level, variant, rows;
    } expected[] = {{0x9100, 0, 94}, {0x9200, 1, 94}, {0x9300, 0, 94},  {0xA000, 0, 89}, {0xA000, 1, 94},
                    {0xA100, 0, 89}, {0xA100, 1, 94}, {0xB000, 0, 100}, {0xB000, 1, 100}};
    for (const auto &e : expected) {
        SCOPED_TRACE(testing::Message() << std::hex << e.level << " variant " << e.variant);
        // This has to stop the test on a mismatch, since the loop below indexes the table up to
        // the expected count and would read past a shorter one.
        ASSERT_EQ(GetLevelRowCount(e.level, e.variant), e.rows);
        const LevelFormatRow *table = GetLevelFormatTable(e.level, e.variant);
        ASSERT_NE(table, nullptr);
        for (uint32_t f = 0; f < e.rows; f++) {
            const LevelFormatRow &row = table[f];
            EXPECT_EQ(row.format, f);
            // Each capability word is sixteen fields of two bits, and no field may be 0, so a row
            // left partly unfilled is caught here.
            for (uint32_t shift = 0; shift < 32; shift += 2) {
                EXPECT_NE((row.caps3 >> shift) & 3, 0u) << f << " word 3 bit " << shift;
                EXPECT_NE((row.caps4 >> shift) & 3, 0u) << f << " word 4 bit " << shift;
            }
            ASSERT_NE(row.castList, nullptr) << f;
            uint32_t n = 0;
            // A cast list ends at its first 0, which is why UNKNOWN cannot be a member of one. The
            // second condition bounds the walk if that 0 is missing: n then leaves the loop at
            // rows + 1 and fails the check after it.
            for (; row.castList[n] && n <= e.rows; n++) {
                // Checked before the next line uses the member as an index into the same table.
                ASSERT_LT(row.castList[n], e.rows) << f;
                EXPECT_EQ(table[row.castList[n]].familyHead, row.familyHead)
                    << f << " member " << row.castList[n];
            }
            EXPECT_LE(n, e.rows) << f << ": the list ends";
        }
    }
    // An unlisted level and an unlisted variant of a listed level get the same answer: no table
    // and no rows.
    for (const auto &none : {std::pair{0x9400u, 0u}, {0xA000u, 2u}, {0xB100u, 1u}, {0u, 0u}}) {
        EXPECT_EQ(GetLevelFormatTable(none.first, none.second), nullptr);
        EXPECT_EQ(GetLevelRowCount(none.first, none.second), 0u);
    }
}

TEST(FormatTables, InformationAndNames)
{
    for (uint32_t f = 0; f < kDxgiFormatCount; f++)
        EXPECT_EQ(FormatRowIndex(f), int32_t(f));
    EXPECT_EQ(FormatRowIndex(100), -1);
    EXPECT_EQ(FormatRowIndex(0xFFFFFFFF), -1);
    EXPECT_STREQ(GetFormatName(0), "UNKNOWN");
    EXPECT_STREQ(GetFormatName(1), "R32G32B32A32_TYPELESS");
    EXPECT_STREQ(GetFormatName(45), "D24_UNORM_S8_UINT");
    EXPECT_STREQ(GetFormatName(87), "B8G8R8A8_UNORM");
    EXPECT_STREQ(GetFormatName(99), "BC7_UNORM_SRGB");
    EXPECT_EQ(GetFormatName(100), nullptr);
    // One byte for each channel, with alpha in the top one: R10G10B10A2 reads 02, 0A, 0A, 0A, and
    // A8 has its 8 in the top byte alone. Block-compressed formats such as 71 have no bits per
    // channel and hold 0.
    EXPECT_EQ(kFormatInfo[24].channelBits, 0x020A0A0Au);
    EXPECT_EQ(kFormatInfo[65].channelBits, 0x08000000u);
    EXPECT_EQ(kFormatInfo[71].channelBits, 0u);
    // Block formats count bits per texel, not per block: a BC1 block has 64 bits for 16 texels,
    // which makes 4, and a BC3 block has 128, which makes 8. A format past the table has size 0.
    const struct {
        uint32_t format, bits;
    } sizes[] = {{2, 128}, {6, 96}, {10, 64}, {28, 32}, {49, 16},
                 {61, 8},  {71, 4}, {77, 8},  {66, 1},  {100, 0}};
    for (const auto &s : sizes)
        EXPECT_EQ(GetFormatBitsPerElement(s.format), s.bits) << s.format;
    EXPECT_EQ(GetFormatCastField(27), kCastFieldTypeless);
    EXPECT_EQ(GetFormatCastField(90), kCastFieldTypeless);
    EXPECT_NE(GetFormatCastField(28), kCastFieldTypeless);
    EXPECT_EQ(GetFormatDescriptorBlockBit(71), 1u);
    EXPECT_EQ(GetFormatDescriptorBlockBit(28), 0u);
}

TEST(FormatTables, AccessorsAtExplicitLevels)
{
    // A format in the level answers with its own number, any other with -1. The head depends on
    // the table as well as the format: 87 heads itself at 10.0 variant 0, where the table ends at
    // 88, but belongs to 90 at variant 1, which has the typeless BGRA format. An absent format has
    // head 0, so membership has to be asked separately.
    const struct {
        uint32_t format, level, variant;
        int32_t inLevel;
        uint32_t head;
    } rows[] = {
        {88, 0xA000, 0, 88, 88}, {89, 0xA000, 0, -1, 0},  {87, 0xA000, 0, 87, 87},
        {87, 0xA000, 1, 87, 90}, {93, 0xA000, 1, 93, 92}, {94, 0xA000, 1, -1, 0},
        {87, 0xA100, 0, 87, 87}, {91, 0xA100, 1, 91, 90}, {28, 0xB000, 0, 28, 27},
        {99, 0xB000, 1, 99, 97}, {100, 0xB000, 1, -1, 0}, {87, 0x9100, 0, 87, 90},
        {28, 0x9100, 1, 28, 27}, {28, 0x9400, 0, -1, 0},  {0xFFFFFFFF, 0xB000, 0, -1, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message()
                     << r.format << " at " << std::hex << r.level << " variant " << r.variant);
        EXPECT_EQ(FormatInLevel(r.format, r.level, r.variant), r.inLevel);
        EXPECT_EQ(IsFormatInLevel(r.format, r.level, r.variant), r.inLevel >= 0);
        EXPECT_EQ(GetLevelFamilyHead(r.format, r.level, r.variant), r.head);
        EXPECT_EQ(GetLevelCastList(r.format, r.level, r.variant) != nullptr, r.inLevel >= 0);
    }
    const uint32_t *cast = GetLevelCastList(28, 0xA000, 0);
    ASSERT_NE(cast, nullptr);
    // Seven entries are the six members and the closing 0. The list holds the format itself and
    // its typeless head.
    EXPECT_EQ(std::vector<uint32_t>(cast, cast + 7), (std::vector<uint32_t>{27, 28, 29, 30, 31, 32, 0}));
    // The answer is 1 or -1, not true or false. A bare condition would take the -1 for a yes, so
    // callers have to compare.
    EXPECT_EQ(IsTypelessR32AtLevel11(39, 0xB000), 1);
    EXPECT_EQ(IsTypelessR32AtLevel11(39, 0xA100), -1);
    EXPECT_EQ(IsTypelessR32AtLevel11(40, 0xB000), -1);
    EXPECT_EQ(GetLevelCap(71, 0xA000, 0, kCapShaderSample), kCapRequired);
    EXPECT_EQ(GetLevelCap(45, 0xA000, 0, kCapDepthStencil), kCapRequired);
    EXPECT_EQ(GetLevelCap(45, 0xA000, 0, kCapRenderTarget), kCapNotAllowed);
    // An unknown level, or a format outside the level, reads as not allowed, so a caller need not
    // check membership first.
    EXPECT_EQ(GetLevelCap(28, 0x9400, 0, kCapShaderSample), kCapNotAllowed);
    EXPECT_EQ(GetLevelCap(100, 0xB000, 0, kCapShaderSample), kCapNotAllowed);

    // The chip tables end with their last listed format; chip 14 knows no format above 88.
    EXPECT_EQ(GetChipRowCount(14), 89u);
    // Row 89 is one past the end, as the 89 rows are formats 0 to 88. Chip 15 has no table at all,
    // so even format 0 finds no row there.
    EXPECT_EQ(GetChipFormatRow(14, 89), nullptr);
    EXPECT_NE(GetChipFormatRow(13, 99), nullptr);
    EXPECT_EQ(GetChipFormatRow(16, 100), nullptr);
    EXPECT_EQ(GetChipFormatRow(15, 0), nullptr);

    // R8G8B8A8_UNORM on chip 14 at each level; 9.1 knows no multisample load.
    const struct {
        uint32_t level, variant, caps;
    } levels[] = {{0xA000, 0, 0x1F}, {0xA000, 1, 0x1F}, {0xA100, 0, 0x1F},
                  {0xB000, 1, 0x1F}, {0x9100, 0, 0x0F}, {0x9400, 0, 0}};
    for (const auto &l : levels) {
        // The last three values are the interface, the application profile and the profile's flag
        // words; a null pointer stands for no flag words.
        const FormatLevel level = {l.level, l.variant, 10, 0, nullptr};
        EXPECT_EQ(FormatSupportFor(level, 14, kDxgiR8G8B8A8Unorm), l.caps) << std::hex << l.level;
    }
    // Chip 14's formats 89-99 are unsupported, whatever the level allows;
    // the BGRA typeless formats multisample through their UNORM members.
    const FormatLevel eleven = {0xB000, 1, 11, 0, nullptr};
    for (uint32_t f = 89; f < 100; f++) {
        // Only the multisample question moves to another member of the family. Format 90 thus has
        // no capabilities here and still has three quality levels at four samples.
        EXPECT_EQ(FormatSupportFor(eleven, 14, f), 0u) << f;
        EXPECT_EQ(QualityLevelsFor(eleven, 14, f, 4), f == 90 || f == 92 ? 3u : 0u) << f;
    }
    EXPECT_EQ(FormatSupportFor(eleven, 16, kDxgiB8G8R8A8UnormSrgb), 0x1Fu);
}

TEST(FormatTables, ProfileFlagWordsTurnOffTwoAndEightSamples)
{
    // The level refers to this array and does not copy it, so the loop can change the words
    // between questions without building a new level.
    uint32_t words[3] = {};
    const FormatLevel level = {0xA100, 0, 10, 0, words};
    // Each word has one bit that turns off two samples alone and another that turns off two and
    // eight together. The positions differ by word: bits 1 and 2 in words 0 and 2, bits 0 and 1 in
    // word 1. Four samples keep their three levels in every case.
    const struct {
        uint32_t word, bit, two, eight;
    } cases[] = {{0, 0, 3, 3},       {0, 1u << 1, 0, 3}, {1, 1u << 0, 0, 3}, {2, 1u << 1, 0, 3},
                 {0, 1u << 2, 0, 0}, {1, 1u << 1, 0, 0}, {2, 1u << 2, 0, 0}};
    for (const auto &c : cases) {
        // Cleared each round, or a bit from an earlier case would go on hiding two or eight
        // samples.
        words[0] = words[1] = words[2] = 0;
        words[c.word] = c.bit;
        EXPECT_EQ(QualityLevelsFor(level, 14, kDxgiR8G8B8A8Unorm, 2), c.two) << c.word << " " << c.bit;
        EXPECT_EQ(QualityLevelsFor(level, 14, kDxgiR8G8B8A8Unorm, 8), c.eight) << c.word << " " << c.bit;
        EXPECT_EQ(QualityLevelsFor(level, 14, kDxgiR8G8B8A8Unorm, 4), 3u);
    }
    // Profile 17 gets two quality levels at the 11 interface only.
    EXPECT_EQ(QualityLevelsFor({0xB000, 1, 11, 17, nullptr}, 14, kDxgiR8G8B8A8Unorm, 4), 2u);
    EXPECT_EQ(QualityLevelsFor({0xB000, 1, 10, 17, nullptr}, 14, kDxgiR8G8B8A8Unorm, 4), 3u);
}

// ---- Through the runtime ------------------------------------------------------------------

class FormatSupportTest : public D3D10Test
{
  protected:
    // A device of the interface word on a board answering the device ID.
    int Create(UINT word, uint16_t deviceId = 0x6122)
    {
        // The ID has to be in place before the device is created, since the chip follows from it.
        // One test changes the board between creations under a single open adapter.
        AnswerDeviceId(deviceId);
        // The adapter is opened once per test, with the word of the first call. Later calls may
        // create devices of other interface words on it.
        if (!opened_) {
            if (runtime_->Open(word, 0x40000, true) != S_OK)
                return -1;
            opened_ = true;
        }
        HRESULT result = E_FAIL;
        const int index = runtime_->CreateDevice(word, &result);
        return result == S_OK ? index : -1;
    }
    UINT Caps(int index, uint32_t format)
    {
        // The entry's answer comes through the pointer alone. A value no answer has keeps an
        // output that was not written from passing as 0.
        UINT caps = 0xDEAD;
        runtime_->Device(index).funcs.pfnCheckFormatSupport(runtime_->Device(index).Handle(), format, &caps);
        return caps;
    }
    UINT Levels(int index, uint32_t format, UINT samples)
    {
        UINT levels = 0xDEAD;
        runtime_->Device(index).funcs.pfnCheckMultisampleQualityLevels(runtime_->Device(index).Handle(),
                                                                       format, samples, &levels);
        return levels;
    }
    uint32_t ChipCode(int index) { return cilDeviceChipCode(DeviceAt(index)->hw->cil); }
    bool opened_ = false;
};

TEST_F(FormatSupportTest, FamilyFourteenAnswers)
{
    const int index = Create(0xA0002);
    ASSERT_GE(index, 0);
    ASSERT_EQ(ChipCode(index), 14u);
    // The bits are 0x1 for sampling, 0x2 for a render target, 0x4 for blending, 0x8 for a
    // multisampled target and 0x10 for multisample load. R32G32B32_FLOAT at 0x1B has all but
    // blending. Depth formats show 0x8 alone, as this word has no bit for depth use.
    const struct {
        uint32_t format;
        UINT caps;
    } caps[] = {{kDxgiR8G8B8A8Unorm, 0x1F},
                {kDxgiD24UnormS8Uint, 0x8},
                {kDxgiD32Float, 0x8},
                {kDxgiD16Unorm, 0x8},
                {kDxgiBc1Unorm, 0x1},
                {kDxgiR32G32B32Float, 0x1B},
                {kDxgiUnknown, 0},
                {kDxgiR8G8B8A8Typeless, 0},
                {100, 0},
                {0xFFFFFFFF, 0}};
    for (const auto &c : caps)
        EXPECT_EQ(Caps(index, c.format), c.caps) << c.format;
    // One sample gives one level for a known format but 0 for a number that is no format. Typeless
    // formats are answered through their family, so R8G8B8A8_TYPELESS has three levels although
    // its capabilities above are 0.
    const struct {
        uint32_t format;
        UINT samples, levels;
    } quality[] = {{kDxgiR8G8B8A8Unorm, 4, 3},
                   {kDxgiR8G8B8A8Unorm, 3, 0},
                   {kDxgiR8G8B8A8Unorm, 16, 0},
                   {kDxgiR8G8B8A8Unorm, 1, 1},
                   {kDxgiR8G8B8A8Unorm, 2, 3},
                   {kDxgiR8G8B8A8Unorm, 8, 3},
                   {kDxgiBc1Unorm, 2, 0},
                   {kDxgiBc1Unorm, 4, 0},
                   {kDxgiBc1Unorm, 8, 0},
                   {kDxgiD24UnormS8Uint, 4, 3},
                   {kDxgiR8G8B8A8Typeless, 4, 3},
                   {kDxgiBc1Typeless, 4, 0},
                   {100, 4, 0},
                   {0xFFFFFFFF, 1, 0}};
    for (const auto &q : quality)
        EXPECT_EQ(Levels(index, q.format, q.samples), q.levels) << q.format << " x" << q.samples;
    // An unsupported format or sample count is an ordinary answer of 0, not an error, so nothing
    // has been reported up to here.
    EXPECT_TRUE(runtime_->Errors().empty());

    // A null output: nothing written, one E_INVALIDARG each.
    simd3d10::RuntimeDeviceRecord &r = runtime_->Device(index);
    r.funcs.pfnCheckFormatSupport(r.Handle(), kDxgiR8G8B8A8Unorm, nullptr);
    r.funcs.pfnCheckMultisampleQualityLevels(r.Handle(), kDxgiR8G8B8A8Unorm, 4, nullptr);
    ASSERT_EQ(runtime_->Errors().size(), 2u);
    EXPECT_EQ(runtime_->Errors()[0].result, E_INVALIDARG);
    EXPECT_EQ(runtime_->Errors()[1].result, E_INVALIDARG);
}

TEST_F(FormatSupportTest, ChipsThirteenAndSixteenAnswerFromTheirTables)
{
    // On chip 13 the answer for R32G32B32_FLOAT also depends on the interface: sampling alone at
    // 10.1, sampling and render target at 11. Chips 14 and 16 answer 0x1B at both.
    const struct {
        uint16_t deviceId;
        UINT word;
        uint32_t chip;
        UINT caps; // R32G32B32_FLOAT
    } cases[] = {{0x8E80, 0xA0002, 13, 0x1},
                 {0x8E80, 0xB000A, 13, 0x3},
                 {0x8E60, 0xB000A, 16, 0x1B},
                 {0x8E60, 0xA0002, 16, 0x1B},
                 {0x6122, 0xB000A, 14, 0x1B}};
    for (const auto &c : cases) {
        const int index = Create(c.word, c.deviceId);
        ASSERT_GE(index, 0) << std::hex << c.deviceId;
        ASSERT_EQ(ChipCode(index), c.chip);
        EXPECT_EQ(Caps(index, kDxgiR32G32B32Float), c.caps) << c.chip << " " << std::hex << c.word;
        EXPECT_EQ(Caps(index, kDxgiR8G8B8A8Unorm), 0x1Fu) << c.chip;
        EXPECT_EQ(Caps(index, kDxgiR32G32B32Uint), c.chip == 13 ? 0u : 0x1Au) << c.chip;
        runtime_->DestroyDevice(index);
    }
    EXPECT_TRUE(runtime_->Errors().empty());
}

TEST_F(FormatSupportTest, OneQualityLevelForTheProfileAtTenOneFromTheRealAnswer)
{
    // The profile is stored before either device exists, so both are created with it in place.
    appData_[kProfMultisampleWord] = 1;
    PutAppDatabase();
    const int tenOne = Create(0xA0002);
    const int ten = Create(0xA0001);
    ASSERT_GE(tenOne, 0);
    ASSERT_GE(ten, 0);
    // The profile lowers the real answer of 3 to 1 but does not turn a 0 into a 1: three samples
    // stay unsupported. The 10.0 device under the same profile keeps its 3.
    EXPECT_EQ(Levels(tenOne, kDxgiR8G8B8A8Unorm, 4), 1u);
    EXPECT_EQ(Levels(tenOne, kDxgiR8G8B8A8Unorm, 1), 1u);
    EXPECT_EQ(Levels(tenOne, kDxgiR8G8B8A8Unorm, 3), 0u);
    EXPECT_EQ(Levels(ten, kDxgiR8G8B8A8Unorm, 4), 3u);
}

TEST_F(FormatSupportTest, EachDeviceKeepsTheLevelOfItsCreation)
{
    // As at load: a 10.0 device sees the 11 table.
    g_FeatureLevel = 0xB000;
    g_ExtendedFormatList = 1;
    const int fresh = Create(0xA0001);
    ASSERT_GE(fresh, 0);
    // A 10.0 creation takes the level the globals hold at that moment, here 11, and keeps it in
    // the device.
    EXPECT_EQ(DeviceAt(fresh)->formatLevel, 0xB000u);
    EXPECT_EQ(Levels(fresh, kDxgiB8G8R8A8Typeless, 4), 3u);

    // B8G8R8A8_TYPELESS multisamples through B8G8R8A8_UNORM only where the
    // level's table has the BGRA family.
    g_ExtendedFormatList = 0;
    const int plain = Create(0xA0002);
    ASSERT_GE(plain, 0);
    EXPECT_EQ(Levels(plain, kDxgiB8G8R8A8Typeless, 4), 0u);
    const int extended = Create(0xA0007);
    ASSERT_GE(extended, 0);
    // This creation writes the globals itself, so a later 10.0 device would start from these
    // values.
    EXPECT_EQ(g_FeatureLevel, 0xA100u);
    EXPECT_EQ(g_ExtendedFormatList, 1u);
    EXPECT_EQ(Levels(extended, kDxgiB8G8R8A8Typeless, 4), 3u);
    // Asked again after the globals have changed: the older devices must give the same answers as
    // before, which would fail if the entries read the globals and not the device.
    EXPECT_EQ(Levels(plain, kDxgiB8G8R8A8Typeless, 4), 0u);
    EXPECT_EQ(Levels(fresh, kDxgiB8G8R8A8Typeless, 4), 3u);
}

} // namespace
