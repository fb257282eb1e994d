// The user file's writer and the table's re-layout, round-tripped through
// the user file check and the merge the drivers read the file with.
#include <gtest/gtest.h>

#include <sstream>
#include "profile/profile_table.h"
#include "profile_test_support.h"

using namespace profile_test;

namespace
{

const std::string kWriterDatabase =
    "data-length 8\n"
    "app 10\n  name \"Racer\"\n  second \"Demo\"\n  data 0 67\n"
    "  group\n    module \"racer.exe\"\n"
    "app 12\n  name \"Plain\"\n  data 0 1\n  group\n    module \"plain.exe\"\n"
    "app 14\n  data 0 1\n  group\n    file \"x.dat\"\n";

// Everything a table says, pointers followed.
std::string Dump(const __CilProfileTable *t)
{
    // Two tables in different blocks give the same text when their contents agree, since no
    // address is printed. The spare area is left out too, so a re-laid table can be compared with
    // its source. A null value list prints as none and a null string as (null), which keeps them
    // apart from zeros and from an empty string.
    std::ostringstream out;
    auto values = [&](const uint32_t *v) {
        if (v == nullptr) {
            out << " none";
            return;
        }
        for (uint32_t i = 0; i < t->settingCount; i++)
            out << ' ' << v[i];
    };
    auto text = [&](const WCHAR *s) {
        if (s == nullptr)
            out << " (null)";
        else
            for (out << " '"; *s; s++)
                out << static_cast<char>(*s);
    };
    out << "kind " << t->kind << " modified " << t->modified << " builtin " << t->builtinCount << " ids";
    for (uint32_t i = 0; i < t->settingCount; i++)
        out << ' ' << t->settingIds[i];
    for (uint32_t a = 0; a < t->userAppCount; a++) {
        out << "\nuser " << t->userApps[a]->id;
        text(t->userApps[a]->name);
        text(t->userApps[a]->executablePath);
        values(t->userApps[a]->values);
    }
    for (uint32_t d = 0; d < t->dbAppCount; d++) {
        out << "\ndb " << t->dbApps[d]->id << ' ' << t->dbApps[d]->conditionsCrc;
        text(t->dbApps[d]->displayName);
        values(t->dbApps[d]->defaultValues);
        values(t->dbApps[d]->overrideValues);
    }
    return out.str();
}

std::vector<uint8_t> Write(const __CilProfileTable *table)
{
    const uint32_t size = profWriteUserFile(nullptr, table);
    // The 0xCD filling makes a byte the writer skipped show up when the result is compared with an
    // expected file. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    std::vector<uint8_t> file(size, 0xCD);
    EXPECT_NE(size, 0u);
    EXPECT_EQ(profWriteUserFile(file.data(), table), size);
    return file;
}

// Values in the specs below pair with these ids by position, so the eighth value belongs to id 13.
const std::vector<uint32_t> kBuiltinIds = {0, 1, 2, 3, 7, 10, 11, 13};

struct RoundTripCase {
    const char *name;
    profdb::UserFile file; // its overrides of database records name entry 0's CRC when crc is 1
    bool sameBytes;        // the file is already in the writer's form
};

class WriterRoundTrip : public testing::TestWithParam<RoundTripCase>
{
};

TEST_P(WriterRoundTrip, WrittenFileIsSoundAndMergesToTheSameTable)
{
    profdb::UserFile spec = GetParam().file;
    // The CRC is known only once the database is parsed, so a throwaway merge supplies it and the
    // marker 1 is replaced before the file is built.
    const uint32_t racerCrc = Merged(kWriterDatabase, nullptr).Crc(0);
    for (profdb::UserOverride &o : spec.overrides)
        if (o.conditionsCrc == 1)
            o.conditionsCrc = racerCrc;
    const std::vector<uint8_t> input = profdb::BuildUserFile(spec);
    // A spec with no ids and no applications stands for having no user file at all, not for an
    // empty one.
    Merged first(kWriterDatabase, spec.settingIds.empty() && spec.apps.empty() ? nullptr : &input);

    std::vector<uint8_t> written = Write(first.table());
    if (GetParam().sameBytes) {
        EXPECT_EQ(written, input);
    }
    // The check overwrites the checksum word at offset 8 with its seed. It works on a copy so that
    // the written bytes stay whole for the last comparison.
    std::vector<uint8_t> checked = written;
    ASSERT_EQ(profCheckUserFile(static_cast<uint32_t>(checked.size()), checked.data(), kProfUserFileKind),
              S_OK);
    Merged second(kWriterDatabase, &checked);
    EXPECT_EQ(Dump(second.table()), Dump(first.table()));
    // Writing is stable: a table merged from a written file gives the same bytes again.
    EXPECT_EQ(Write(second.table()), written);
}

// Byte equality can be asked only of specs that list the global override first and hold no
// override equal to its defaults, as the writer does. In the case with ids outside the built-in
// ones, the user application's last two values, 42 and 7, belong to ids 99 and 5. The case names
// become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Files, WriterRoundTrip,
    testing::Values(
        RoundTripCase{"NoUserFile", {}, false},
        RoundTripCase{"UserApplications",
                      {0x00010100,
                       kBuiltinIds,
                       {{0x80000000, u"Mine", u"C:\\G\\mine.exe", {2, 3, 0, 0, 0, 0, 0, 9}},
                        {0x80000002, u"", u"C:\\x.exe", {1, 1, 1, 1, 1, 1, 1, 1}}},
                       {}},
                      true},
        RoundTripCase{"GlobalAndDatabaseOverrides",
                      {0x00010100,
                       kBuiltinIds,
                       {},
                       {{0, 0, {2, 1, 1, 1, 2, 2, 3, 3}}, {0xFFFFFFFF, 1, {3, 2, 4, 1, 2, 2, 3, 12}}}},
                      true},
        RoundTripCase{"IdsOutsideTheBuiltInOnesAreKept",
                      {0x00010100,
                       {0, 1, 2, 3, 7, 10, 11, 13, 99, 5},
                       {{0x80000001, u"Tool", u"C:\\t.exe", {0, 0, 0, 0, 0, 0, 0, 0, 42, 7}}},
                       {{0, 0, {3, 1, 1, 1, 2, 2, 3, 3, 1, 2}}}},
                      true},
        RoundTripCase{"FileOrderOfIdsBecomesTheMergedOrder",
                      {0x00010100, {13, 99, 0}, {{0x80000000, u"A", u"C:\\a.exe", {12, 5, 3}}}, {}},
                      false}),
    [](const testing::TestParamInfo<RoundTripCase> &param) { return std::string(param.param.name); });

// Overrides are reset to their defaults in the merged table one record at a time, and the count in
// the written file has to fall from 2 to 1 to 0.
TEST(ProfileWriter, OverridesAtTheirDefaultsAreLeftOut)
{
    profdb::UserFile spec;
    spec.settingIds = kBuiltinIds;
    spec.overrides.push_back({0, 0, {2, 1, 1, 1, 2, 2, 3, 3}});
    spec.overrides.push_back({0xFFFFFFFF, Merged(kWriterDatabase, nullptr).Crc(1), {3, 1, 1, 1, 2, 2, 3, 3}});
    const std::vector<uint8_t> input = profdb::BuildUserFile(spec);
    Merged m(kWriterDatabase, &input);
    __CilProfileTable *t = m.table();
    ASSERT_NE(t->dbApps[0]->overrideValues, nullptr);
    ASSERT_NE(t->dbApps[2]->overrideValues, nullptr);
    auto overrideCount = [](const std::vector<uint8_t> &file) {
        // Bytes 28 to 31 are the header's override count, low byte first. The cast keeps the top
        // byte's shift out of the sign bit.
        return file[28] | file[29] << 8 | file[30] << 16 | static_cast<uint32_t>(file[31]) << 24;
    };
    EXPECT_EQ(overrideCount(Write(t)), 2u);

    // The global record set back to its defaults, then the database record.
    t->dbApps[0]->overrideValues[0] = t->dbApps[0]->defaultValues[0];
    std::vector<uint8_t> file = Write(t);
    EXPECT_EQ(overrideCount(file), 1u);
    // The 36-byte header and eight 4-byte ids put the first override record at 68, as there are no
    // user applications. Its first word would be 0 for the global record.
    EXPECT_EQ(file[36 + 32] | file[36 + 33] << 8, 0xFFFF); // the one left is the database record's
    for (uint32_t i = 0; i < 8; i++)
        t->dbApps[2]->overrideValues[i] = t->dbApps[2]->defaultValues[i];
    file = Write(t);
    EXPECT_EQ(overrideCount(file), 0u);
    // Only the header and the ids remain; records, values and strings take no bytes.
    EXPECT_EQ(file.size(), 36u + 32u);
    ASSERT_EQ(profCheckUserFile(static_cast<uint32_t>(file.size()), file.data(), kProfUserFileKind), S_OK);
    Merged back(kWriterDatabase, &file);
    EXPECT_EQ(back.table()->dbApps[0]->overrideValues, nullptr);
    EXPECT_EQ(back.table()->dbApps[2]->overrideValues, nullptr);
}

TEST(ProfileWriter, NoTableWritesNothing)
{
    EXPECT_EQ(profWriteUserFile(nullptr, nullptr), 0u);
    EXPECT_EQ(profRelayout(nullptr, nullptr, 64), 0u);
}

TEST(ProfileRelayout, CompactCopyStandsOnItsOwnWithAFreshSpareArea)
{
    profdb::UserFile spec;
    spec.settingIds = {0, 1, 2, 3, 7, 10, 11, 13, 99};
    spec.apps.push_back({0x80000000, u"Mine", u"C:\\G\\mine.exe", {2, 3, 0, 0, 0, 0, 0, 9, 4}});
    spec.overrides.push_back({0, 0, {2, 1, 1, 1, 2, 2, 3, 3, 8}});
    const std::vector<uint8_t> input = profdb::BuildUserFile(spec);
    // On the heap so that it can be destroyed halfway through the test, taking the database and
    // the merged table with it.
    auto *old = new Merged(kWriterDatabase, &input, u"C:\\G\\racer.exe", 3072);
    __CilProfileTable *from = old->table();
    ASSERT_EQ(from->spareSize, 3072u);
    from->modified = 1;
    from->spareUsed = 100;
    // The used part of the old spare area gets a visible pattern, so carrying it into the copy
    // would fail the zero check below.
    for (uint32_t i = 0; i < 100; i++)
        from->spare[i] = 0x5A;
    const std::string before = Dump(from);
    const std::vector<uint8_t> file = Write(from);

    const uint32_t size = profRelayout(nullptr, from, 512);
    // Compact: only the spare area's size differs from the merged block.
    EXPECT_EQ(size, old->tableSize - 3072 + 512);
    // The 0xCD filling proves that the re-layout clears the new spare area itself, and the 8 extra
    // bytes catch a write past the end.
    std::vector<uint8_t> block(size + 8, 0xCD);
    auto *to = reinterpret_cast<__CilProfileTable *>(block.data());
    ASSERT_EQ(profRelayout(to, from, 512), size);
    delete old; // nothing of the copy may point into the old block

    EXPECT_EQ(Dump(to), before);
    EXPECT_EQ(Write(to), file);
    EXPECT_EQ(to->spareSize, 512u);
    EXPECT_EQ(to->spareUsed, 0u);
    // The spare area is the last thing in the block, directly after the packed contents.
    EXPECT_EQ(to->spare + 512, block.data() + size);
    for (uint32_t i = 0; i < 512; i++)
        ASSERT_EQ(to->spare[i], 0) << i;
    EXPECT_EQ(block[size], 0xCD); // nothing written past the measured size
}

} // namespace
