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

constexpr ULONG kUser0 = 0x80000000, kUser1 = 0x80000001, kUser2 = 0x80000002;
constexpr ULONG kNotFound = 0xFFFFFFFF;
constexpr ULONG kEE = 0xEEEEEEEE;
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
    return std::calloc(1, size ? size : 1);
}
void HostRelease(void *, void *block)
{
    std::free(block);
}
const CilProfileServices kHostServices = {nullptr, HostAllocate, HostRelease, nullptr, nullptr};

class ProfileStoreTest : public SettingsTest
{
  protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        InstallProfileDatabase(kDatabase);
    }

    // A user file with one user application (values 3 for setting 0, 2 for
    // setting 7).
    static profdb::UserFile UsualUserFile()
    {
        profdb::UserFile file;
        file.settingIds = {0, 1, 2, 3, 7, 10, 11, 13};
        file.apps.push_back({kUser0, u"Tool", u"c:\\tools\\tool.exe", {3, 0, 0, 0, 2, 0, 0, 0}});
        return file;
    }
    static void PutUserFile(const profdb::UserFile &file)
    {
        PutSystemFile("QxUserApp.cfg", profdb::BuildUserFile(file));
    }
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
        bool sound = false;
        uint32_t overrides = 0;
        std::vector<std::pair<uint32_t, std::u16string>> apps; // id, path
        std::vector<std::vector<uint32_t>> values;
    };
    static ReadBack ReadUserFile()
    {
        ReadBack back;
        std::vector<uint8_t> bytes;
        if (!UserFile(&bytes) || bytes.size() < kProfUserFileHeaderSize ||
            FAILED(profCheckUserFile(uint32_t(bytes.size()), bytes.data(), kProfUserFileKind)))
            return back;
        back.sound = true;
        std::memcpy(&back.overrides, bytes.data() + 28, 4);
        const __CilMergeRequest request = {&kProfAdapterSettings, nullptr, bytes.data(), uint32_t(bytes.size()),
                                           0, &kHostServices};
        const uint32_t size = profMerge(nullptr, &request);
        std::vector<uint8_t> block(size);
        auto *table = reinterpret_cast<__CilProfileTable *>(block.data());
        if (size == 0 || profMerge(table, &request) != size) {
            back.sound = false;
            return back;
        }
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
    SettingsAnswer Profile(const std::vector<ULONG> &words, ULONG inputBytes, ULONG outputBytes) const
    {
        return Send(QXGM_UTIL_3D_SETTINGS, words, inputBytes, outputBytes);
    }
    // The input block of sub-code 80: the name field at byte 4, the path
    // field at byte 516, each zero-filled behind its string.
    static std::vector<ULONG> AddRequest(const std::u16string &name, const std::u16string &path)
    {
        std::vector<ULONG> words(2564 / 4, 0);
        words[0] = 80;
        auto *bytes = reinterpret_cast<uint8_t *>(words.data());
        std::memcpy(bytes + 4, name.data(), std::min<size_t>(name.size(), 256) * 2);
        std::memcpy(bytes + 516, path.data(), std::min<size_t>(path.size(), 1024) * 2);
        return words;
    }
    SettingsAnswer Add(const std::u16string &name, const std::u16string &path) const
    {
        return Profile(AddRequest(name, path), 4);
    }
    ULONG Value(ULONG app, ULONG setting) const { return Profile({78, app, setting}, 4).output[0]; }
    std::vector<ULONG> Ids() const
    {
        const ULONG count = Profile({75}, 4).output[0];
        return Profile({76}, count * 4).output;
    }
    // The wide string at a byte offset of an answer.
    static std::u16string Text(const std::vector<ULONG> &output, size_t offset)
    {
        const auto *chars = reinterpret_cast<const char16_t *>(reinterpret_cast<const uint8_t *>(output.data()) + offset);
        return std::u16string(chars);
    }
};

// ---- One request against the usual files ----

struct RequestCase {
    const char *name;
    std::vector<ULONG> input;
    ULONG inputBytes; // 0: the words' size
    ULONG outputBytes;
    ULONG result;
    ULONG outputSize; // kEE: left as the caller gave it
    std::vector<ULONG> output;
};

class ProfileRequests : public ProfileStoreTest, public testing::WithParamInterface<RequestCase>
{
};

TEST_P(ProfileRequests, AnswerAndSize)
{
    const RequestCase &c = GetParam();
    PutUserFile(UsualUserFile());
    const ULONG inputBytes = c.inputBytes ? c.inputBytes : ULONG(c.input.size() * 4);
    const SettingsAnswer answer = Profile(c.input, inputBytes, c.outputBytes);
    EXPECT_EQ(answer.result, c.result);
    EXPECT_EQ(answer.outputSize, c.outputSize == kEE ? c.outputBytes : c.outputSize);
    for (size_t i = 0; i < answer.output.size(); i++)
        EXPECT_EQ(answer.output[i], i < c.output.size() ? c.output[i] : kEE) << "word " << i;
    // A request that changes nothing writes nothing back.
    std::vector<uint8_t> bytes, before = profdb::BuildUserFile(UsualUserFile());
    ASSERT_TRUE(UserFile(&bytes));
    EXPECT_EQ(bytes, before);
}

const RequestCase kRequests[] = {
    {"SettingCount", {71}, 0, 4, OK, 4, {8}},
    {"SettingCountShortOutput", {71}, 0, 3, SMALL, kEE, {}},
    {"SettingIds", {72}, 0, 32, OK, 32, {0, 1, 2, 3, 7, 10, 11, 13}},
    {"SettingIdsShortOutput", {72}, 0, 28, SMALL, kEE, {}},
    {"ChoiceCount", {73, 3}, 0, 4, OK, 4, {7}},
    {"ChoiceCountOfNoSetting", {73, 4}, 0, 4, FAIL, kEE, {}},
    {"ChoiceCountShortInput", {73}, 0, 4, FAIL, kEE, {}},
    {"Choices", {74, 13}, 0, 24, OK, 24, {0, 3, 9, 10, 11, 12}},
    {"ChoicesShortOutput", {74, 13}, 0, 20, SMALL, kEE, {}},
    {"ApplicationCount", {75}, 0, 4, OK, 4, {4}},
    {"ApplicationIds", {76}, 0, 20, OK, 16, {0, 7, 9, kUser0}},
    {"ApplicationIdsShortOutput", {76}, 0, 12, SMALL, kEE, {}},
    {"DefaultOfDatabaseApplication", {77, 7, 3}, 0, 4, OK, 4, {5}},
    {"DefaultOfUserApplicationIsTheGlobalOne", {77, kUser0, 7}, 0, 4, OK, 4, {2}},
    {"DefaultOfNoSetting", {77, 7, 5}, 0, 4, FAIL, 4, {kNotFound}},
    {"DefaultOfUnknownApplication", {77, 11, 0}, 0, 4, FAIL, 4, {kNotFound}},
    {"DefaultShortInput", {77, 7}, 0, 4, FAIL, kEE, {}},
    {"ValueOfUserApplication", {78, kUser0, 0}, 0, 4, OK, 4, {3}},
    {"ValueOfGlobalRecord", {78, 0, 13}, 0, 4, OK, 4, {3}},
    {"ValueOfUnknownUserApplication", {78, kUser1, 0}, 0, 4, FAIL, 4, {kNotFound}},
    {"ValueShortOutput", {78, 7, 0}, 0, 0, SMALL, kEE, {}},
    {"SetShortInput", {79, 7, 0}, 0, 0, FAIL, kEE, {}},
    {"SetOfUnknownApplication", {79, 8, 0, 3}, 0, 0, FAIL, 0, {}},
    {"SetOfNoSetting", {79, 7, 5, 3}, 0, 0, FAIL, 0, {}},
    {"SetToTheCurrentValue", {79, 7, 3, 5}, 0, 0, OK, 0, {}},
    {"AddShortInput", {80}, 2563, 4, FAIL, kEE, {}},
    {"RemoveUnknown", {81, kUser1}, 0, 0, FAIL, 0, {}},
    {"RemoveShortInput", {81}, 0, 0, FAIL, kEE, {}},
    {"NamesShortOutput", {82, 1, 7}, 0, 2559, SMALL, kEE, {}},
    {"NamesShortInput", {82, 2, 7}, 0, 5120, FAIL, kEE, {}},
    // 2560 x n wraps to 0x400 in 32 bits: the sizes are compared unwrapped.
    {"NamesOfHugeCount", {82, 0x0019999A}, 0, 1024, FAIL, kEE, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProfileRequests, testing::ValuesIn(kRequests),
                         [](const testing::TestParamInfo<RequestCase> &p) { return p.param.name; });

} // namespace
