#include <gtest/gtest.h>
#include "profile/profile_table.h"
#include "profile_test_support.h"

using namespace profile_test;

namespace
{

// Settings word fields: bit 0 listed; setting 0 bits 1-2, setting 2 bits 5-7,
// setting 13 bits 17-19.
constexpr uint32_t kListed = 1;
constexpr uint32_t Setting0(uint32_t code)
{
    return code << 1;
}
constexpr uint32_t Setting2(uint32_t code)
{
    return code << 5;
}

const std::string kDatabase = "data-length 8\n"
                              "app 10\n  name \"Racer\"\n  second \"Demo\"\n  data 0 " +
                              std::to_string(kListed | Setting0(2) | Setting2(3)) +
                              "\n  group\n    module \"racer.exe\"\n"
                              "app 11\n  name \"Hidden\"\n  data 0 " +
                              std::to_string(Setting0(2)) +
                              "\n  group\n    module \"hidden.exe\"\n"
                              "app 12\n  name \"Plain\"\n  data 0 1\n  group\n    module \"plain.exe\"\n";

struct Fixture : Merged {
    explicit Fixture(const std::vector<uint8_t> *userFile, const std::u16string &exe = u"C:\\G\\racer.exe")
        : Merged(kDatabase, userFile, exe)
    {
    }
};

TEST(ProfileUserFile, CheckWordCoversEveryByte)
{
    profdb::UserFile spec;
    spec.settingIds = {0, 1};
    spec.apps.push_back({0x80000000, u"Mine", u"C:\\x.exe", {2, 3}});
    spec.overrides.push_back({0, 0, {3, 3}});
    const std::vector<uint8_t> good = profdb::BuildUserFile(spec);
    std::vector<uint8_t> copy = good;
    EXPECT_EQ(profCheckUserFile(static_cast<uint32_t>(copy.size()), copy.data(), kProfUserFileKind), S_OK);
    EXPECT_EQ(copy[8] | copy[9] << 8 | copy[10] << 16 | static_cast<uint32_t>(copy[11]) << 24, 0xDEADBEEFu);
    for (size_t at = 0; at < good.size(); at += 7) {
        if (at >= 8 && at < 12)
            continue;
        std::vector<uint8_t> bad = good;
        bad[at] ^= 0x40;
        EXPECT_EQ(profCheckUserFile(static_cast<uint32_t>(bad.size()), bad.data(), kProfUserFileKind), E_FAIL)
            << "byte " << at;
    }
    copy = good;
    EXPECT_EQ(profCheckUserFile(static_cast<uint32_t>(copy.size()), copy.data(), 0x00010101), E_FAIL);
    copy = good;
    EXPECT_EQ(profCheckUserFile(static_cast<uint32_t>(copy.size()) - 1, copy.data(), kProfUserFileKind),
              E_FAIL);
    std::vector<uint8_t> header(35, 0);
    EXPECT_EQ(profCheckUserFile(35, header.data(), kProfUserFileKind), E_FAIL);
}

TEST(ProfileUserFile, SealedFileWithBadStructureIsRefused)
{
    profdb::UserFile spec;
    spec.settingIds = {0, 1};
    spec.apps.push_back({0x80000000, u"Mine", u"C:\\x.exe", {2, 3}});
    spec.overrides.push_back({0, 0, {3, 3}});
    struct Edit {
        const char *what;
        size_t at;
        uint32_t value;
    } edits[] = {
        {"setting count past the end", 12, 1000},
        {"setting list offset", 16, 0xFFFFFFFC},
        {"application count", 20, 0x10000000},
        {"override list offset", 32, 0x7FFFFFFF},
        {"application values past the end", 44 + 12, 0xFFF0}, // apps at 36 + 4 x 2
        {"application name unterminated", 44 + 4, 0},         // replaced below
    };
    for (const Edit &e : edits) {
        std::vector<uint8_t> bad = profdb::BuildUserFile(spec);
        uint32_t value = e.value;
        if (e.at == 48 && value == 0) {
            bad.push_back('x');
            bad.push_back('x');
            value = static_cast<uint32_t>(bad.size()) - 2;
        }
        for (int i = 0; i < 4; i++)
            bad[e.at + i] = static_cast<uint8_t>(value >> (8 * i));
        profdb::SealUserFile(&bad);
        EXPECT_EQ(profCheckUserFile(static_cast<uint32_t>(bad.size()), bad.data(), kProfUserFileKind), E_FAIL)
            << e.what;
        // The merge treats such a file as absent.
        Fixture f(&bad);
        EXPECT_EQ(f.table()->userAppCount, 0u) << e.what;
        EXPECT_EQ(f.table()->settingCount, 8u);
    }
}

// A sealed user file of 'apps' user applications that all name one string of
// 'characters' characters as their name and path, and share one value.
std::vector<uint8_t> SharedStringUserFile(uint32_t apps, uint32_t characters)
{
    const uint32_t appsAt = 40, valuesAt = appsAt + 16 * apps, stringAt = valuesAt + 4;
    std::vector<uint8_t> file(stringAt + 2 * (characters + 1), 0);
    auto put = [&file](uint32_t at, uint32_t value) {
        for (int i = 0; i < 4; i++)
            file[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    const uint32_t header[9] = {0, kProfUserFileKind, 0, 1, 36, apps, appsAt, 0, valuesAt};
    for (uint32_t i = 0; i < 9; i++)
        put(4 * i, header[i]);
    put(36, 0); // setting id 0
    for (uint32_t a = 0; a < apps; a++) {
        const uint32_t record[4] = {0x80000000 + a, stringAt, stringAt, valuesAt};
        for (uint32_t w = 0; w < 4; w++)
            put(appsAt + 16 * a + 4 * w, record[w]);
    }
    put(valuesAt, 2);
    for (uint32_t c = 0; c < characters; c++)
        file[stringAt + 2 * c] = static_cast<uint8_t>('a' + c % 26);
    profdb::SealUserFile(&file);
    return file;
}

TEST(ProfileUserFile, StringsTogetherLongerThanTheFileAreRefused)
{
    // Two applications naming one string of 11 characters: 96 string bytes
    // in a file of 100 fit, and the merge takes both.
    std::vector<uint8_t> shared = SharedStringUserFile(2, 11);
    ASSERT_EQ(shared.size(), 100u);
    EXPECT_EQ(profCheckUserFile(static_cast<uint32_t>(shared.size()), shared.data(), kProfUserFileKind),
              S_OK);
    Fixture ok(&shared);
    ASSERT_EQ(ok.table()->userAppCount, 2u);
    EXPECT_EQ(std::u16string(ok.table()->userApps[1]->executablePath), u"abcdefghijk");

    // One character more gives 104 string bytes in 102: refused. Many records
    // naming one long string, whose scan would grow with the square of the
    // file's size, are refused the same way; the merge goes on without them.
    struct Case {
        uint32_t apps, characters;
    };
    for (Case c : {Case{2, 12}, Case{64, 2000}}) {
        std::vector<uint8_t> hostile = SharedStringUserFile(c.apps, c.characters);
        EXPECT_EQ(profCheckUserFile(static_cast<uint32_t>(hostile.size()), hostile.data(), kProfUserFileKind),
                  E_FAIL)
            << c.apps << " x " << c.characters;
        Fixture refused(&hostile);
        EXPECT_EQ(refused.table()->userAppCount, 0u);
        EXPECT_EQ(refused.table()->dbAppCount, 3u);
    }
}

TEST(ProfileMerge, DatabaseOnlyListsEntriesAndDecodesTheirDefaults)
{
    Fixture f(nullptr);
    __CilProfileTable *t = f.table();
    EXPECT_EQ(t->kind, kProfUserFileKind);
    ASSERT_EQ(t->settingCount, 8u);
    EXPECT_EQ(t->settingIds[4], 7u);
    ASSERT_EQ(t->dbAppCount, 3u); // global, Racer, Plain; Hidden is not listed
    EXPECT_EQ(t->dbApps[0]->id, 0u);
    EXPECT_EQ(t->dbApps[0]->defaultValues[7], 3u);
    EXPECT_EQ(t->dbApps[1]->id, 10u);
    EXPECT_EQ(std::u16string(t->dbApps[1]->displayName), u"Racer (Demo)");
    EXPECT_EQ(t->dbApps[1]->conditionsCrc, f.Crc(0));
    EXPECT_EQ(t->dbApps[1]->defaultValues[0], 3u); // code 2 -> 3
    EXPECT_EQ(t->dbApps[1]->defaultValues[2], 4u); // code 3 -> 4
    EXPECT_EQ(t->dbApps[1]->overrideValues, nullptr);
    EXPECT_EQ(std::u16string(t->dbApps[2]->displayName), u"Plain");

    // The running Racer takes its values; unset ones come from the global record.
    uint32_t values[8];
    ASSERT_EQ(f.Settings(values), S_OK);
    const uint32_t racer[8] = {3, 1, 4, 1, 2, 2, 3, 3};
    EXPECT_EQ(std::vector<uint32_t>(values, values + 8), std::vector<uint32_t>(racer, racer + 8));

    // An unlisted application takes the global record's values.
    Fixture hidden(nullptr, u"C:\\G\\hidden.exe");
    ASSERT_EQ(hidden.Settings(values), S_OK);
    EXPECT_EQ(values[0], 1u);
}

TEST(ProfileMerge, UserEntriesOverrideTheDatabase)
{
    profdb::UserFile spec;
    spec.settingIds = {2, 0, 99};
    spec.apps.push_back({0x80000001, u"Mine", u"c:\\g\\MINE.EXE", {6, 0, 42}});
    spec.overrides.push_back({0, 0, {5, 2, 7}});
    Fixture probe(nullptr);
    spec.overrides.push_back({0xFFFFFFFF, probe.Crc(0), {3, 0, 9}});
    spec.overrides.push_back({0xFFFFFFFF, probe.Crc(0), {6, 6, 6}}); // the first one counts
    const std::vector<uint8_t> file = profdb::BuildUserFile(spec);

    Fixture f(&file);
    __CilProfileTable *t = f.table();
    ASSERT_EQ(t->settingCount, 9u);
    EXPECT_EQ(t->settingIds[8], 99u);
    ASSERT_EQ(t->userAppCount, 1u);
    EXPECT_EQ(t->userApps[0]->values[2], 6u);
    EXPECT_EQ(t->userApps[0]->values[8], 42u);
    EXPECT_EQ(t->dbApps[0]->overrideValues[0], 2u);
    EXPECT_EQ(t->dbApps[0]->overrideValues[2], 5u);
    EXPECT_EQ(t->dbApps[0]->overrideValues[1], 1u); // not in the file: the default
    ASSERT_NE(t->dbApps[1]->overrideValues, nullptr);
    EXPECT_EQ(t->dbApps[1]->overrideValues[2], 3u);
    EXPECT_EQ(t->dbApps[1]->overrideValues[0], 0u);

    uint32_t values[8];
    // Racer: its override, with the unset setting 0 from the global override.
    ASSERT_EQ(f.Settings(values), S_OK);
    EXPECT_EQ(values[2], 3u);
    EXPECT_EQ(values[0], 2u);

    // A user application whose path matches in another case wins.
    Fixture mine(&file, u"C:\\G\\mine.exe");
    ASSERT_EQ(mine.Settings(values), S_OK);
    EXPECT_EQ(values[2], 6u);
    EXPECT_EQ(values[0], 2u); // 0 replaced by the global value

    // Setting look-ups answer built-in ids only.
    __CilSettingQuery q = {0x80000001, 99, 0};
    EXPECT_EQ(profFindSetting(t, &q), S_OK);
    EXPECT_EQ(q.value, kProfSettingNotFound);
    q = {0x80000001, 2, 0};
    EXPECT_EQ(profFindSetting(t, &q), S_OK);
    EXPECT_EQ(q.value, 6u);
    q = {0x80000005, 2, 0};
    EXPECT_EQ(profFindSetting(t, &q), E_INVALIDARG);
    q = {77, 2, 0};
    EXPECT_EQ(profFindSetting(t, &q), E_INVALIDARG);
}

TEST(ProfileMerge, NoApplicationSuppliesValuesWithoutATable)
{
    FakeHost host;
    const __CilProfileDb empty = {0, 0, 0, nullptr};
    Record r = Apply(&empty, host);
    uint32_t values[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(profGetAdapterSettings(r.get(), values, nullptr), E_FAIL);
    EXPECT_EQ(values[0], 9u);
}

} // namespace
