// The driver's application-profile store as a settings utility drives it:
// the profile sub-codes of utility function 0x303D through D3DKMTEscape,
// the database and the user file in the system directory of the simulated
// machine, and the user file the store writes back read the way the
// user-mode drivers read it.
#include <cstdlib>
#include <functional>

#include "profile/profile_table.h"
#include "settings_fixture.h"
#include "sim/nt_sim.h"

namespace
{

// Ids of user applications have the top bit set and count up from 0x80000000, which keeps them
// apart from database ids such as 7 and 9 and from id 0, the global record.
constexpr ULONG kUser0 = 0x80000000, kUser1 = 0x80000001, kUser2 = 0x80000002;
// The word that sub-codes 77 and 78 put in the output, next to a failing result, when the
// application or the setting is unknown.
constexpr ULONG kNotFound = 0xFFFFFFFF;
constexpr ULONG OK = kAnswerSuccess, FAIL = kAnswerInvalid, SMALL = kAnswerTooSmall;
const char kVersionKey[] = "\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Settings word of a listed application: bit 0, then the field codes.
// Application 7 ("Racer"): setting 0 code 1 (value 1), setting 3 code 4
// (value 5). Application 9 (no name): setting 13 code 2 (value 9).
// Application 11 is not listed.
const char kDatabase[] = "data-length 8\n"
                         "app 7\n  name \"Racer\"\n  data 0 0x403\n  group\n    module \"racer.exe\"\n"
                         "app 9\n  data 0 0x40001\n  group\n    module \"nine.exe\"\n"
                         "app 11\n  name \"Hidden\"\n  data 0 0\n  group\n    module \"hidden.exe\"\n";

// The user-mode reader's services.
void *HostAllocate(void *, uint32_t size)
{
    // calloc may answer null for a size of zero, which would look like a failed allocation, so a
    // request for nothing still gets one zeroed byte.
    return std::calloc(1, size ? size : 1);
}
void HostRelease(void *, void *block)
{
    std::free(block);
}
const CilProfileServices kHostServices = {nullptr, HostAllocate, HostRelease, nullptr, nullptr};

// Each test puts files in the system directory, sends sub-codes through Profile and then looks at
// the answer or at the rewritten user file. The using lines make the two file helpers public,
// because the case tables further down call them from lambdas outside the class.
class ProfileStoreTest : public SettingsTest
{
  public:
    using SettingsTest::PutSystemFile;
    using SettingsTest::SystemFile;

  protected:
    // Only the database is installed here. A test that does not call PutUserFile starts with three
    // applications: the global record 0, then 7 and 9.
    void SetUp() override
    {
        SettingsTest::SetUp();
        InstallProfileDatabase(kDatabase);
    }

  public:
    // A user file with one user application (values 3 for setting 0, 2 for
    // setting 7).
    static profdb::UserFile UsualUserFile()
    {
        profdb::UserFile file;
        // This list fixes the column order of every value array: setting 7 is column 4 and setting
        // 13 is column 7. In the record below, the 3 in column 0 therefore belongs to setting 0
        // and the 2 in column 4 to setting 7; a 0 means the value is unset.
        file.settingIds = {0, 1, 2, 3, 7, 10, 11, 13};
        file.apps.push_back({kUser0, u"Tool", u"c:\\tools\\tool.exe", {3, 0, 0, 0, 2, 0, 0, 0}});
        return file;
    }
    // Call this before the first request of a test: the store is built from the files by that
    // request, and a file put down later is not what it was built from.
    static void PutUserFile(const profdb::UserFile &file)
    {
        PutSystemFile("QxUserApp.cfg", profdb::BuildUserFile(file));
    }

  protected:
    // Answers false and leaves the vector alone when the file cannot be opened. An empty file
    // answers true with no bytes, so ReadUserFile checks the size itself.
    static bool UserFile(std::vector<uint8_t> *bytes)
    {
        std::ifstream in(SystemFile("QxUserApp.cfg"), std::ios::binary);
        if (!in)
            return false;
        bytes->assign(std::istreambuf_iterator<char>(in), {});
        return true;
    }
    static bool UserFileExists() { return std::filesystem::exists(SystemFile("QxUserApp.cfg")); }

    // The rewritten user file as the user-mode drivers read it: checked,
    // then merged with an empty database, which keeps the user
    // applications and the global record's override.
    struct ReadBack {
        // Stays false when the file is absent, shorter than its header, refused by the check, or
        // when the two merge passes disagree. Tests assert it before indexing apps or values,
        // which would otherwise be empty.
        bool sound = false;
        uint32_t overrides = 0;
        std::vector<std::pair<uint32_t, std::u16string>> apps; // id, path
        // One row of eight values per entry of apps, in the same order and with the columns of the
        // file's setting ids.
        std::vector<std::vector<uint32_t>> values;
    };
    static ReadBack ReadUserFile()
    {
        ReadBack back;
        std::vector<uint8_t> bytes;
        // The conditions run left to right: the size is compared with the header before the
        // checker gets the bytes, so a short file never reaches it or the read at byte 28.
        if (!UserFile(&bytes) || bytes.size() < kProfUserFileHeaderSize ||
            FAILED(profCheckUserFile(uint32_t(bytes.size()), bytes.data(), kProfUserFileKind)))
            return back;
        back.sound = true;
        // The number of override records the file holds. A changed global record counts as one
        // too, as AnOverrideBackAtItsDefaultsIsNotWritten shows when it goes from 1 to 2.
        std::memcpy(&back.overrides, bytes.data() + 28, 4);
        const __CilMergeRequest request = {&kProfAdapterSettings, nullptr, bytes.data(), uint32_t(bytes.size()),
                                           0, &kHostServices};
        // The merge runs twice. Without a table it only answers the size needed; the second call
        // fills a block of that size and must answer the same number, or the file counts as
        // unsound. A size of 0 ends the test before the second call, when the block has no
        // storage.
        const uint32_t size = profMerge(nullptr, &request);
        std::vector<uint8_t> block(size);
        auto *table = reinterpret_cast<__CilProfileTable *>(block.data());
        if (size == 0 || profMerge(table, &request) != size) {
            back.sound = false;
            return back;
        }
        // Paths and values are copied into strings and vectors here because the block holding the
        // table is freed when this function returns.
        for (uint32_t i = 0; i < table->userAppCount; i++) {
            const __CilUserApp *app = table->userApps[i];
            back.apps.push_back({app->id, app->executablePath});
            back.values.emplace_back(app->values, app->values + 8);
        }
        return back;
    }

    SettingsAnswer Profile(const std::vector<ULONG> &words, ULONG outputBytes) const
    {
        return Send(QXGM_UTIL_3D_SETTINGS, words, outputBytes);
    }
    // The input size is given separately so that a test can claim fewer bytes than the words hold,
    // such as 12 for the four words of a set request, or 3 for a single word.
    SettingsAnswer Profile(const std::vector<ULONG> &words, ULONG inputBytes, ULONG outputBytes) const
    {
        return Send(QXGM_UTIL_3D_SETTINGS, words, inputBytes, outputBytes);
    }
    // The input block of sub-code 80: the name field at byte 4, the path
    // field at byte 516, each zero-filled behind its string.
    static std::vector<ULONG> AddRequest(const std::u16string &name, const std::u16string &path)
    {
        // 2564 bytes are the sub-code (4), 256 characters of name (512) and 1024 characters of
        // path (2048), which also gives the path its offset: 4 + 512 = 516.
        std::vector<ULONG> words(2564 / 4, 0);
        words[0] = 80;
        auto *bytes = reinterpret_cast<uint8_t *>(words.data());
        // The copy is capped at the field, so a longer string cannot run into the next one. A name
        // of exactly 256 characters fills the field and leaves no room for a terminator, which is
        // how tests build an unterminated request; the path behaves the same at 1024.
        std::memcpy(bytes + 4, name.data(), std::min<size_t>(name.size(), 256) * 2);
        std::memcpy(bytes + 516, path.data(), std::min<size_t>(path.size(), 1024) * 2);
        return words;
    }
    SettingsAnswer Add(const std::u16string &name, const std::u16string &path) const
    {
        return Profile(AddRequest(name, path), 4);
    }
    // Drops the result code, so a failed lookup shows up as 0xFFFFFFFF in the comparison.
    ULONG Value(ULONG app, ULONG setting) const { return Profile({78, app, setting}, 4).output[0]; }
    // Asks for the count first and then for the list with a buffer of exactly that many words, as
    // a buffer that is too short is refused whole. The ids come back in store order, not sorted.
    std::vector<ULONG> Ids() const
    {
        const ULONG count = Profile({75}, 4).output[0];
        return Profile({76}, count * 4).output;
    }
    // The wide string at a byte offset of an answer, up to its terminator
    // or the answer's end.
    static std::u16string Text(const std::vector<ULONG> &output, size_t offset)
    {
        std::u16string text;
        const auto *bytes = reinterpret_cast<const uint8_t *>(output.data());
        // The bound is in bytes and needs a full character to be left, so a string that runs to
        // the end of the answer without a terminator stops there.
        for (size_t at = offset; at + 2 <= output.size() * 4; at += 2) {
            char16_t c;
            std::memcpy(&c, bytes + at, 2);
            if (c == 0)
                break;
            text.push_back(c);
        }
        return text;
    }
};

// ---- One request against the usual files ----

using RequestCase = PacketCase;
// Expected size where a refusal leaves the size field as it was, as in every row with a short
// input or output. Other refusals do set it: to 4 along with kNotFound for a value lookup, or to 0
// for a set or a removal.
constexpr ULONG kKept = kOutputSizeKept;

class ProfileRequests : public ProfileStoreTest, public testing::WithParamInterface<RequestCase>
{
};

TEST_P(ProfileRequests, AnswerAndSize)
{
    // The same contents are built again below for the comparison, so any rewrite that changes even
    // one byte of the file shows.
    PutUserFile(UsualUserFile());
    ExpectAnswer(QXGM_UTIL_3D_SETTINGS, GetParam());
    // A request that changes nothing writes nothing back.
    std::vector<uint8_t> bytes, before = profdb::BuildUserFile(UsualUserFile());
    ASSERT_TRUE(UserFile(&bytes));
    EXPECT_EQ(bytes, before);
}

// Sizes in the short rows sit just below the limit: 28 of 32 bytes for eight setting ids, 2563 of
// 2564 for an addition, 2559 of 2560 for one names slot. ApplicationIds goes the other way: it
// offers 20 bytes and gets 16, four ids. A names request carries its count in word 1, so
// NamesShortInput announces two ids and sends one.
const RequestCase kRequests[] = {
    {"SettingCount", {71}, 0, 4, OK, 4, {8}},
    {"SettingCountShortOutput", {71}, 0, 3, SMALL, kKept, {}},
    {"SettingIds", {72}, 0, 32, OK, 32, {0, 1, 2, 3, 7, 10, 11, 13}},
    {"SettingIdsShortOutput", {72}, 0, 28, SMALL, kKept, {}},
    {"ChoiceCount", {73, 3}, 0, 4, OK, 4, {7}},
    {"ChoiceCountOfNoSetting", {73, 4}, 0, 4, FAIL, kKept, {}},
    {"ChoiceCountShortInput", {73}, 0, 4, FAIL, kKept, {}},
    {"Choices", {74, 13}, 0, 24, OK, 24, {0, 3, 9, 10, 11, 12}},
    {"ChoicesShortOutput", {74, 13}, 0, 20, SMALL, kKept, {}},
    {"ApplicationCount", {75}, 0, 4, OK, 4, {4}},
    {"ApplicationIds", {76}, 0, 20, OK, 16, {0, 7, 9, kUser0}},
    {"ApplicationIdsShortOutput", {76}, 0, 12, SMALL, kKept, {}},
    {"DefaultOfDatabaseApplication", {77, 7, 3}, 0, 4, OK, 4, {5}},
    {"DefaultOfUserApplicationIsTheGlobalOne", {77, kUser0, 7}, 0, 4, OK, 4, {2}},
    {"DefaultOfNoSetting", {77, 7, 5}, 0, 4, FAIL, 4, {kNotFound}},
    {"DefaultOfUnknownApplication", {77, 11, 0}, 0, 4, FAIL, 4, {kNotFound}},
    {"DefaultShortInput", {77, 7}, 0, 4, FAIL, kKept, {}},
    {"ValueOfUserApplication", {78, kUser0, 0}, 0, 4, OK, 4, {3}},
    {"ValueOfGlobalRecord", {78, 0, 13}, 0, 4, OK, 4, {3}},
    {"ValueOfUnknownUserApplication", {78, kUser1, 0}, 0, 4, FAIL, 4, {kNotFound}},
    {"ValueShortOutput", {78, 7, 0}, 0, 0, SMALL, kKept, {}},
    {"SetShortInput", {79, 7, 0}, 0, 0, FAIL, kKept, {}},
    {"SetOfUnknownApplication", {79, 8, 0, 3}, 0, 0, FAIL, 0, {}},
    {"SetOfNoSetting", {79, 7, 5, 3}, 0, 0, FAIL, 0, {}},
    {"SetToTheCurrentValue", {79, 7, 3, 5}, 0, 0, OK, 0, {}},
    {"AddShortInput", {80}, 2563, 4, FAIL, kKept, {}},
    {"RemoveUnknown", {81, kUser1}, 0, 0, FAIL, 0, {}},
    {"RemoveShortInput", {81}, 0, 0, FAIL, kKept, {}},
    {"NamesShortOutput", {82, 1, 7}, 0, 2559, SMALL, kKept, {}},
    {"NamesShortInput", {82, 2, 7}, 0, 5120, FAIL, kKept, {}},
    // 2560 x n wraps to 0x400 in 32 bits: the sizes are compared unwrapped.
    {"NamesOfHugeCount", {82, 0x0019999A}, 0, 1024, FAIL, kKept, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProfileRequests, testing::ValuesIn(kRequests),
                         [](const testing::TestParamInfo<RequestCase> &p) { return p.param.name; });

} // namespace

namespace
{

// ---- Sequences of requests ----

TEST_F(ProfileStoreTest, UserIdsAreTheSmallestFreeAndReusedAfterRemoval)
{
    EXPECT_EQ(Add(u"First", u"c:\\a\\first.exe").output, std::vector<ULONG>{kUser0});
    EXPECT_EQ(Add(u"Second", u"c:\\a\\second.exe").output, std::vector<ULONG>{kUser1});
    EXPECT_EQ(Profile({81, kUser0}, 0).result, OK);
    EXPECT_EQ(Add(u"Third", u"c:\\a\\third.exe").output, std::vector<ULONG>{kUser0});
    // Reusing an id does not reuse its place. The third application takes the freed number but is
    // appended, so it is listed behind kUser1; the file keeps the same order.
    EXPECT_EQ(Ids(), (std::vector<ULONG>{0, 7, 9, kUser1, kUser0}));
    const ReadBack back = ReadUserFile();
    ASSERT_TRUE(back.sound);
    ASSERT_EQ(back.apps.size(), 2u);
    EXPECT_EQ(back.apps[0], (std::pair<uint32_t, std::u16string>{kUser1, u"c:\\a\\second.exe"}));
    EXPECT_EQ(back.apps[1], (std::pair<uint32_t, std::u16string>{kUser0, u"c:\\a\\third.exe"}));
    // A new application has every value unset.
    EXPECT_EQ(back.values[1], std::vector<uint32_t>(8, 0));
}

TEST_F(ProfileStoreTest, ASetEqualToTheCurrentValueWritesNoFile)
{
    EXPECT_EQ(Profile({79, 7, 3, 5}, 0).result, OK); // the database's own value
    EXPECT_FALSE(UserFileExists());
    EXPECT_EQ(Profile({79, 7, 3, 6}, 0).result, OK);
    EXPECT_TRUE(UserFileExists());
    // With the file gone, a needless save would recreate it. The repeated 6 equals the value
    // already in the store, so nothing is written, and the store still answers 6 from memory.
    std::filesystem::remove(SystemFile("QxUserApp.cfg"));
    EXPECT_EQ(Profile({79, 7, 3, 6}, 0).result, OK);
    EXPECT_FALSE(UserFileExists());
    EXPECT_EQ(Value(7, 3), 6u);
    EXPECT_EQ(Profile({77, 7, 3}, 4).output, std::vector<ULONG>{5}); // the default stays
}

TEST_F(ProfileStoreTest, AnOverrideBackAtItsDefaultsIsNotWritten)
{
    std::vector<uint8_t> bytes;
    // Both steps matter: the file must exist, and its count is read afresh after each request, so
    // every comparison sees what that request saved.
    auto overrides = [&] {
        EXPECT_TRUE(UserFile(&bytes));
        return ReadUserFile().overrides;
    };
    EXPECT_EQ(Profile({79, 9, 13, 10}, 0).result, OK);
    EXPECT_EQ(overrides(), 1u);
    EXPECT_EQ(Profile({79, 0, 7, 3}, 0).result, OK); // the global record
    EXPECT_EQ(overrides(), 2u);
    // 9 is the database value of setting 13 for application 9, so the record no longer differs
    // from its defaults and drops out of the file. The one left is the global record, whose
    // setting 7 was moved from 2 to 3.
    EXPECT_EQ(Profile({79, 9, 13, 9}, 0).result, OK);
    EXPECT_EQ(overrides(), 1u);
    EXPECT_EQ(Value(9, 13), 9u);
    EXPECT_EQ(Value(0, 7), 3u);
}

TEST_F(ProfileStoreTest, NamesAnswerEachSlotAndAFailingIdFailsOnlyItsOwn)
{
    profdb::UserFile file = UsualUserFile();
    // A path of 1024 characters is one too long for a names slot, which needs the last of its 1024
    // positions for the terminator.
    file.apps.push_back({kUser1, u"Long", std::u16string(1024, u'p'), std::vector<uint32_t>(8, 0)});
    PutUserFile(file);
    // Each id gets a slot of 2560 bytes: the name at 0 and the path at 512. The output must cover
    // all five slots, and slot n starts at n x 2560, which is word n x 640.
    const SettingsAnswer answer = Profile({82, 5, 7, 12345, kUser0, kUser1, 9}, 5 * 2560);
    // One bad id makes the whole request answer a failure, yet the size still covers all five
    // slots and the good ones are filled. A caller has to look at the slots to tell which id
    // failed.
    EXPECT_EQ(answer.result, FAIL);
    EXPECT_EQ(answer.outputSize, 5u * 2560);
    EXPECT_EQ(Text(answer.output, 0), u"Racer");
    EXPECT_EQ(Text(answer.output, 512), u"");
    EXPECT_EQ(Text(answer.output, 2 * 2560), u"Tool");
    EXPECT_EQ(Text(answer.output, 2 * 2560 + 512), u"c:\\tools\\tool.exe");
    // The unknown id and the path as long as its slot are left alone; the
    // walk goes on past them.
    for (size_t slot : {1, 3})
        for (size_t word = slot * 640; word < (slot + 1) * 640; word++)
            ASSERT_EQ(answer.output[word], 0xEEEEEEEE) << "word " << word;
    // Only the two-byte terminator was written: the low half of the word is 0 and the high half
    // still holds the fill. A slot is not cleared behind its strings.
    EXPECT_EQ(answer.output[4 * 640], 0xEEEE0000u); // no display name
}

TEST_F(ProfileStoreTest, AnAdditionNeedsBothStringsEndedInTheirFields)
{
    // Both strings are exactly as long as their fields. Dropping one character with substr(1)
    // gives 255 and 1023, the longest that still end inside them.
    const std::u16string name(256, u'n'), path(1024, u'p');
    struct Case {
        const char *what;
        std::u16string name, path;
        ULONG result;
    };
    const Case cases[] = {
        {"name fills its field", name, u"c:\\x.exe", FAIL},
        {"path fills its field", u"x", path, FAIL},
        {"both end on their last character", name.substr(1), path.substr(1), OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Add(c.name, c.path).result, c.result);
    }
    const ReadBack back = ReadUserFile();
    // The two refused additions left no application behind, so the one in the file comes from the
    // last case.
    ASSERT_EQ(back.apps.size(), 1u);
    EXPECT_EQ(back.apps[0].second, path.substr(1));
}

TEST_F(ProfileStoreTest, SpareExhaustionRelaysOutAndKeepsEverything)
{
    PutUserFile(UsualUserFile());
    // The longest strings an addition accepts. With their terminators they take (256 + 1024) x 2 =
    // 2560 bytes each time.
    const std::u16string name(255, u'n'), path(1023, u'p');
    for (ULONG i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        // Each addition takes most of a spare area: every one after the
        // first re-lays the store out.
        EXPECT_EQ(Add(name, path).output, std::vector<ULONG>{kUser1 + i});
        // Changes the newly added record before the next addition moves the store, so the later
        // checks also prove that changed values survive the move.
        EXPECT_EQ(Profile({79, kUser1 + i, 13, 11}, 0).result, OK);
    }
    EXPECT_EQ(Profile({79, 7, 0, 2}, 0).result, OK);
    EXPECT_EQ(Value(kUser0, 0), 3u);
    EXPECT_EQ(Value(kUser1 + 3, 13), 11u);
    EXPECT_EQ(Value(7, 0), 2u);
    const SettingsAnswer names = Profile({82, 2, kUser0, kUser1 + 2}, 2 * 2560);
    EXPECT_EQ(names.result, OK);
    EXPECT_EQ(Text(names.output, 2560 + 512), path);
    const ReadBack back = ReadUserFile();
    ASSERT_EQ(back.apps.size(), 5u);
    // Row 4 is the last of the four additions, behind the application from the user file; column 7
    // is setting 13.
    EXPECT_EQ(back.values[4][7], 11u);
}

TEST_F(ProfileStoreTest, UserApplicationsAreCapped)
{
    PutUserFile(UsualUserFile());
    // The user file already brings one application, so 255 additions reach the cap of 256, and the
    // next one must fail.
    for (ULONG i = 1; i < 256; i++)
        ASSERT_EQ(Add(u"a", u"b").result, OK) << i;
    EXPECT_EQ(Add(u"a", u"b").result, FAIL);
    // 259 in all: the global record and the two listed database applications are not counted
    // against the cap.
    EXPECT_EQ(Profile({75}, 4).output, std::vector<ULONG>{3 + 256});
    EXPECT_EQ(ReadUserFile().apps.size(), 256u);
    EXPECT_EQ(Profile({81, kUser0 + 17}, 0).result, OK);
    // With the table full, 17 is the only free number, so the search for the smallest free id must
    // find the gap in the middle.
    EXPECT_EQ(Add(u"a", u"b").output, std::vector<ULONG>{kUser0 + 17});
}

TEST_F(ProfileStoreTest, AMalformedRequestLeavesStoreAndFileUntouched)
{
    // A real change comes first so that there is a user file to compare and a value, 2, that a
    // wrongly accepted set to 3 would overwrite.
    EXPECT_EQ(Profile({79, 7, 0, 2}, 0).result, OK);
    std::vector<uint8_t> before, after;
    ASSERT_TRUE(UserFile(&before));
    std::vector<ULONG> unterminated = AddRequest(std::u16string(256, u'n'), u"c:\\x.exe");
    // In order: a name without an end, a set cut before its value, a names count whose byte size
    // wraps, removal of an application that is not there, an addition 4 bytes short, a set of
    // setting 5, which is not in the list, and an input shorter than one word.
    const std::vector<std::pair<std::vector<ULONG>, ULONG>> requests = {
        {unterminated, 2564}, {{79, 7, 0, 3}, 12}, {{82, 0x0019999A, 7}, 12}, {{81, kUser0}, 8},
        {{80}, 2560},         {{79, 7, 5, 3}, 16}, {{77}, 3},
    };
    for (const auto &request : requests)
        EXPECT_NE(Profile(request.first, request.second, 4).result, OK);
    ASSERT_TRUE(UserFile(&after));
    EXPECT_EQ(after, before);
    EXPECT_EQ(Value(7, 0), 2u);
    EXPECT_EQ(Profile({75}, 4).output, std::vector<ULONG>{3});
}

TEST_F(ProfileStoreTest, AFailedSaveKeepsTheChangeAndTheNextRequestSavesIt)
{
    PutUserFile(UsualUserFile());
    simnt::FailFileWrite(1);
    // The set answers success although its save failed: the change is held in memory and the save
    // stays pending.
    EXPECT_EQ(Profile({79, kUser0, 7, 3}, 0).result, OK);
    // Must come before ReadUserFile. Even a plain value query writes the pending change out first;
    // read earlier, the file would still hold 2.
    EXPECT_EQ(Value(kUser0, 7), 3u); // this request saves it
    const ReadBack back = ReadUserFile();
    ASSERT_TRUE(back.sound);
    EXPECT_EQ(back.values[0][4], 3u);
    // Setting 0 keeps its old value, so the late save wrote the whole record and not just the
    // changed column.
    EXPECT_EQ(back.values[0][0], 3u);
}

// A save that fails on the way leaves the previous user file on disk, byte
// for byte, and no temporary file beside it.
struct FailedSaveCase {
    const char *name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*arm)();
};

class FailedSave : public ProfileStoreTest, public testing::WithParamInterface<FailedSaveCase>
{
};

TEST_P(FailedSave, KeepsThePreviousFileWhole)
{
    PutUserFile(UsualUserFile());
    const std::vector<uint8_t> before = profdb::BuildUserFile(UsualUserFile());
    // Armed only once the old file is in place, so that the failure hits the save made by the set
    // request.
    GetParam().arm();
    EXPECT_EQ(Profile({79, kUser0, 7, 3}, 0).result, OK);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(UserFile(&bytes));
    EXPECT_EQ(bytes, before);
    ReadBack back = ReadUserFile();
    ASSERT_TRUE(back.sound);
    // The file still says 2 for setting 7 while the store already holds 3, so for the moment the
    // two differ on purpose.
    EXPECT_EQ(back.values[0][4], 2u);
    EXPECT_FALSE(std::filesystem::exists(SystemFile("QxUserApp.new")));
    // The next request saves the change in its place.
    EXPECT_EQ(Value(kUser0, 7), 3u);
    back = ReadUserFile();
    ASSERT_TRUE(back.sound);
    EXPECT_EQ(back.values[0][4], 3u);
    EXPECT_FALSE(std::filesystem::exists(SystemFile("QxUserApp.new")));
}

// The two points where a save can break: writing the temporary file, and renaming it over the old
// one. In both, the old file is replaced only by a rename that succeeds.
const FailedSaveCase kFailedSaves[] = {
    {"WriteFails", [] { simnt::FailFileWrite(1); }},
    {"RenameFails", [] { simnt::FailFileRename(1); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailedSave, testing::ValuesIn(kFailedSaves),
                         [](const testing::TestParamInfo<FailedSaveCase> &p) { return p.param.name; });

TEST_F(ProfileStoreTest, TheStopFreesTheStoreAndTheNextRequestRebuildsIt)
{
    EXPECT_EQ(Add(u"Mine", u"c:\\m.exe").result, OK);
    // Counted after the addition, when the store is certain to exist, so the drop after the stop
    // includes its memory.
    const size_t blocks = simnt::LivePoolCount();
    ASSERT_EQ(simdxgk::StopAdapter(index_), STATUS_SUCCESS);
    EXPECT_LT(simnt::LivePoolCount(), blocks);
    ASSERT_EQ(simdxgk::StartAdapter(index_), STATUS_SUCCESS);
    // kUser0 is back although the store was freed: it was saved when added and is read from the
    // user file again.
    EXPECT_EQ(Ids(), (std::vector<ULONG>{0, 7, 9, kUser0}));
}

// What the first request finds decides whether there is a store; without
// one every request fails, and the next one tries again.
class ProfileBuild;
struct BuildCase {
    const char *name;
    // Takes the fixture because a break may need the running test's key and registry helpers,
    // which a free lambda cannot reach otherwise.
    std::function<void(ProfileBuild *)> breakIt;
};

class ProfileBuild : public ProfileStoreTest, public testing::WithParamInterface<BuildCase>
{
  public:
    // Writes the value as raw UTF-16 with its terminator counted in the size: ten characters of
    // root give 22 bytes. The type can be set apart from the data, so a case can keep the right
    // text under a wrong type.
    void SeedRoot(const std::u16string &root, uint32_t type = sim::reg::kSz) const
    {
        std::u16string data = root;
        data.push_back(0);
        sim::reg::SetValue(kVersionKey, "SystemRoot", type, data.data(), uint32_t(data.size() * 2));
    }
    // Goes round InstallProfileDatabase so that damaged bytes reach the disk as they are.
    void PutRawDatabase(const std::vector<uint8_t> &bytes) const { PutSystemFile("QxApp.cfg", bytes); }
    void Rekey(const std::string &text) const { sim::reg::SeedString(DriverKey(), "QxGSZ_AppProfileKey", text); }
    void DropKey() const { sim::reg::DeleteValue(DriverKey(), "QxGSZ_AppProfileKey"); }
    std::string KeyText() const { return profdb::KeyText(key_); }
    const profdb::Key &ProjectKey() const { return key_; }
};

// Names the system root and puts the database in its system directory.
void MoveSystemRoot(const std::string &root)
{
    sim::reg::SeedString(kVersionKey, "SystemRoot", root);
    const std::string file = sim::sandbox::HostPath(root + "\\System32\\QxApp.cfg");
    // The directory must exist before the copy. The database is copied along so that a long root
    // fails or passes for its length alone, not for a missing file.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::filesystem::copy_file(ProfileStoreTest::SystemFile("QxApp.cfg"), file);
}

TEST_P(ProfileBuild, FailsEveryRequestUntilTheFilesAreSound)
{
    PutUserFile(UsualUserFile());
    GetParam().breakIt(this);
    // Two queries and a set, because a request that would change something must fail like the
    // others. The output word keeps its fill, so no partial answer is given.
    for (const std::vector<ULONG> &request : {std::vector<ULONG>{71}, {75}, {79, kUser0, 0, 2}}) {
        const SettingsAnswer answer = Profile(request, 4);
        EXPECT_EQ(answer.result, FAIL);
        EXPECT_EQ(answer.output, std::vector<ULONG>{0xEEEEEEEE});
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(UserFile(&bytes));
    EXPECT_EQ(bytes, profdb::BuildUserFile(UsualUserFile()));
    // Mended, the next request builds the store.
    InstallProfileDatabase(kDatabase);
    // Reinstalling the database does not stand in for the root, which four of the cases change or
    // delete, so it is put back here. There is no restart in between: the next request alone has
    // to build the store.
    SeedRoot(u"C:\\WINDOWS");
    // Global record, 7, 9 and the user application, which shows that the failed attempts did not
    // cost the user file.
    EXPECT_EQ(Profile({75}, 4).output, std::vector<ULONG>{4});
}

std::vector<uint8_t> Enciphered(const std::string &description, profdb::Key key, bool truncate)
{
    profdb::Database db;
    std::string error;
    EXPECT_TRUE(profdb::ParseDescription(description, &db, &error)) << error;
    std::vector<uint8_t> file = profdb::BuildDatabaseFile(db, key);
    // Cut after the file is built, so what remains matches a sound file up to its last 16 bytes.
    if (truncate)
        file.resize(file.size() - 16);
    return file;
}

// Each row spoils one thing and leaves the rest as installed, so the failure can be put down to
// that one cause. The wrong-type row, for instance, writes the usual root text.
const BuildCase kBuildCases[] = {
    {"NoDatabase", [](ProfileBuild *) { std::filesystem::remove(ProfileStoreTest::SystemFile("QxApp.cfg")); }},
    {"TruncatedDatabase",
     [](ProfileBuild *t) { t->PutRawDatabase(Enciphered(kDatabase, t->ProjectKey(), true)); }},
    {"DatabaseOfAnotherKey",
     [](ProfileBuild *t) { t->PutRawDatabase(Enciphered(kDatabase, {}, false)); }},
    {"NoKey", [](ProfileBuild *t) { t->DropKey(); }},
    {"KeyNotHexadecimal", [](ProfileBuild *t) { t->Rekey(std::string(64, 'g')); }},
    {"KeyTooLong",
     [](ProfileBuild *t) { t->Rekey(t->KeyText() + "0"); }},
    {"NoSystemRoot", [](ProfileBuild *) { sim::reg::DeleteValue(kVersionKey, "SystemRoot"); }},
    {"SystemRootNotAString",
     [](ProfileBuild *t) { t->SeedRoot(u"C:\\WINDOWS", sim::reg::kBinary); }},
    // "\??\" + 106 + "\System32\" + "QxApp.cfg" is 129 characters.
    {"PathOver128Characters", [](ProfileBuild *) { MoveSystemRoot("C:\\" + std::string(103, 'w')); }},
    {"SystemRootUnterminatedInItsBuffer",
     [](ProfileBuild *t) { t->SeedRoot(u"C:\\" + std::u16string(125, u'w')); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProfileBuild, testing::ValuesIn(kBuildCases),
                         [](const testing::TestParamInfo<BuildCase> &p) { return p.param.name; });

TEST_F(ProfileStoreTest, AFailedBuildIsRetriedByTheNextRequest)
{
    // Fails the first read, which is the database's. The failure must not be remembered: the
    // second request below builds the store with no other change.
    simnt::FailFileRead(1);
    EXPECT_EQ(Profile({71}, 4).result, FAIL);
    EXPECT_EQ(Profile({75}, 4).output, std::vector<ULONG>{3});
}

TEST_F(ProfileStoreTest, APathOfExactly128CharactersIsAccepted)
{
    // "\??\" + 105 + "\System32\" + "QxApp.cfg": 128 characters.
    MoveSystemRoot("C:\\" + std::string(102, 'w'));
    EXPECT_EQ(Profile({75}, 4).output, std::vector<ULONG>{3});
}

// A user file that cannot be read or fails its check is no user file: the
// store starts without user data and its next save replaces the file.
struct UserFileCase {
    const char *name;
    // No fixture argument is needed here, since these breaks only use static helpers of
    // ProfileStoreTest and the simulator.
    std::function<void()> breakIt;
};

class UnsoundUserFile : public ProfileStoreTest, public testing::WithParamInterface<UserFileCase>
{
};

TEST_P(UnsoundUserFile, CountsAsNone)
{
    PutUserFile(UsualUserFile());
    GetParam().breakIt();
    // Unlike a bad database, a bad user file does not fail the request; only its own applications
    // are missing.
    EXPECT_EQ(Ids(), (std::vector<ULONG>{0, 7, 9}));
    // Any change will do to force a save. It replaces the unsound file with one that passes the
    // check and holds just this override.
    EXPECT_EQ(Profile({79, 9, 0, 3}, 0).result, OK);
    const ReadBack back = ReadUserFile();
    EXPECT_TRUE(back.sound);
    EXPECT_EQ(back.apps.size(), 0u);
    EXPECT_EQ(back.overrides, 1u);
}

const UserFileCase kUserFileCases[] = {
    {"Missing", [] { std::filesystem::remove(ProfileStoreTest::SystemFile("QxUserApp.cfg")); }},
    {"Truncated", [] { std::filesystem::resize_file(ProfileStoreTest::SystemFile("QxUserApp.cfg"), 40); }},
    {"WrongCheckWord",
     [] {
         std::vector<uint8_t> file = profdb::BuildUserFile(ProfileStoreTest::UsualUserFile());
         // One flipped bit in a file that is otherwise exactly the usual one, so its size and
         // layout cannot be the reason for the refusal.
         file[8] ^= 1;
         ProfileStoreTest::PutSystemFile("QxUserApp.cfg", file);
     }},
    {"WrongKind",
     [] {
         profdb::UserFile file = ProfileStoreTest::UsualUserFile();
         // Set before the file is built, so the builder treats it like any other content and only
         // the kind differs.
         file.kind = 0x00010200;
         ProfileStoreTest::PutUserFile(file);
     }},
    {"Unreadable", [] { simnt::FailFileRead(2); }}, // the database is read first
};

INSTANTIATE_TEST_SUITE_P(Cases, UnsoundUserFile, testing::ValuesIn(kUserFileCases),
                         [](const testing::TestParamInfo<UserFileCase> &p) { return p.param.name; });

} // namespace
