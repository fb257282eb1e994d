/*
 * Builds profile databases from short text descriptions, enciphers them with a fixed key and runs
 * them through deciphering, checking, parsing and matching. A fake host supplies the executable
 * path, the existing files and the allocations, so a case is set up by changing the host or by
 * patching words of a built image. Patched images are sealed again where the checksum must not be
 * what rejects them. The later tests call the two match functions directly, on a record built from
 * an empty database.
 */
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include "profile/profile_db.h"
#include "profile_test_support.h"
#include "util/crc32.h"

using namespace profile_test;

namespace
{

// Two digits make one byte; the bound i + 1 drops an odd digit at the end. Text that is not
// hexadecimal makes stoul throw, which fails the test.
std::vector<uint8_t> Hex(const std::string &hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

void Put32(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// The top byte is widened to unsigned before its shift, since a value of 0x80 or more would
// otherwise move into the sign bit of an int.
uint32_t Get32(const std::vector<uint8_t> &v, size_t at)
{
    return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}

// The sum wraps at a byte: entry 13 is 251, and entry 14 would be 258 and becomes 2.
profdb::Key TestKey()
{
    profdb::Key key;
    for (int i = 0; i < 32; i++)
        key[i] = static_cast<uint8_t>(0xA0 + i * 7);
    return key;
}

CilProfileKeySchedule Schedule(const profdb::Key &key)
{
    CilProfileKeySchedule s;
    profExpandDecryptKey(key.data(), &s);
    return s;
}

// The cipher against blocks enciphered by openssl (aes-256-ecb, no padding).
TEST(ProfileCipher, DeciphersWhatOpensslEnciphered)
{
    std::ifstream in(QX_PROFILE_TEST_DATA "/cipher_reference.txt");
    ASSERT_TRUE(in) << "missing fixture";
    std::string line, key, plain, cipher;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag, value;
        // An unknown tag selects the last arm, which assigns the value to tag itself, so the line
        // has no effect.
        words >> tag >> value;
        (tag == "key" ? key : tag == "plain" ? plain : tag == "cipher" ? cipher : tag) = value;
    }
    profdb::Key k;
    ASSERT_TRUE(profdb::ParseKey(key, &k));
    const CilProfileKeySchedule schedule = Schedule(k);
    std::vector<uint8_t> bytes = Hex(cipher);
    ASSERT_EQ(bytes.size(), 48u);
    // In this mode the blocks do not depend on one another, so the three blocks of 16 bytes are
    // deciphered separately and in place.
    for (size_t at = 0; at < bytes.size(); at += 16)
        profDecryptBlock(&schedule, bytes.data() + at);
    EXPECT_EQ(bytes, Hex(plain));

    // The writer's forward cipher agrees with the reference too.
    std::vector<uint8_t> again = Hex(plain);
    profdb::Encipher(k, &again);
    EXPECT_EQ(again, Hex(cipher));
}

// The order matters, because the first entry that matches wins. App 31 has two groups, and either
// may hold, but all conditions inside a group must. App 40 has no group and so never matches,
// while the empty group of app 41 matches any executable and catches what the others leave. App 31
// gives no data, so its words read as 0.
const char kDescription[] = R"(
database-word 0x5A5A0001
data-length 12
app 24
  name "Racer"
  second "Demo"
  data 0 0x11 0x22
  group
    module "bin\game.exe"
app 31
  name "Shooter"
  group
    module "nomatch.exe"
  group
    module "Shooter.exe"
    file "..\data\x.dat"
app 40
  name "Never"
app 41
  name "Anything"
  data 7 8 9
  group
)";

struct MatchCase {
    const char16_t *executable;
    std::vector<std::u16string> files;
    uint32_t id;
    uint32_t word1; // data word 1 of the record
};

TEST(ProfileDatabase, RoundTripMatchesTheRunningExecutable)
{
    const profdb::Key key = TestKey();
    const CilProfileKeySchedule schedule = Schedule(key);
    // In the last case the condition "..\data\x.dat" climbs from C:\G\bin to C:\G and looks for
    // C:\G\data\x.dat. The file that exists lies under bin instead, so app 31 fails and app 41
    // takes over.
    const MatchCase cases[] = {
        // Module match with a path tail, case ignored.
        {u"C:\\Games\\BIN\\Game.exe", {}, 24, 0x11},
        // The character before the file name must be a separator.
        {u"C:\\Games\\xbin\\game.exe", {}, 41, 8},
        // First group fails, second holds once the data file exists.
        {u"C:\\G\\bin\\shooter.EXE", {u"C:\\G\\data\\x.dat"}, 31, 0},
        {u"C:\\G\\bin\\shooter.exe", {u"C:\\G\\bin\\data\\x.dat"}, 41, 8},
    };
    for (const MatchCase &c : cases) {
        FakeHost host;
        host.executable = c.executable;
        for (const auto &f : c.files)
            host.AddFile(f);
        // The file is built anew for each case because deciphering overwrites it.
        std::vector<uint8_t> file = profdb::BuildDatabaseFile(Describe(kDescription), key);
        ASSERT_EQ(file.size() % 16, 0u);
        ASSERT_EQ(profDecryptAndCheck(file.data(), static_cast<uint32_t>(file.size()), &schedule), S_OK);
        Parsed p = Parse(file, host);
        ASSERT_NE(p.size, 0u);
        ASSERT_EQ(p.filled, p.size);
        EXPECT_EQ(p.db()->databaseWord, 0x5A5A0001u);
        EXPECT_EQ(p.db()->entryCount, 4u);
        Record r = Apply(p.db(), host);
        ASSERT_EQ(r.hr, S_OK);
        const __CilAppProfile *rec = r.get();
        EXPECT_EQ(rec->appId, c.id) << std::string(c.executable, c.executable + 5);
        EXPECT_EQ(profRecordWord(rec, 1), c.word1);
        EXPECT_EQ(rec->databaseWord, 0x5A5A0001u);
        EXPECT_EQ(rec->dataLength, 12u);
        EXPECT_EQ(rec->productVersion, 0x00020005u);
        // For the first case the path has 21 characters, so the size is 12 + 28 + 42 + 4 = 86
        // bytes.
        EXPECT_EQ(rec->recordSize, 12 + 28 + 2 * std::u16string(c.executable).size() + 4);
        // The parsed form and the record are still in scope here, so a count of 0 shows that the
        // scratch blocks taken from the host were given back.
        EXPECT_EQ(host.liveBlocks, 0);
    }
}

TEST(ProfileDatabase, ParsedFormHoldsTheEntriesAndTheirIdentity)
{
    FakeHost host;
    Parsed p = Parse(profdb::BuildImage(Describe(kDescription)), host);
    ASSERT_EQ(p.filled, p.size);
    // Tables (16 + 4 x 28 + 4 groups x 8 + 4 conditions x 12) and payload
    // (strings, two data blocks of 12).
    const auto chars = [](const char16_t *s) { return 2 * (std::u16string(s).size() + 1); };
    const size_t strings = chars(u"Racer") + chars(u"Demo") + chars(u"bin\\game.exe") + chars(u"Shooter") +
                           chars(u"nomatch.exe") + chars(u"Shooter.exe") + chars(u"..\\data\\x.dat") +
                           chars(u"Never") + chars(u"Anything");
    // The fixed parts come to 16 + 112 + 32 + 48 + 24 = 232 bytes and the strings to 170, so 402
    // in all. Entries without data add nothing to the payload.
    EXPECT_EQ(p.size, 16 + 4 * 28 + 4 * 8 + 4 * 12 + 2 * 12 + strings);
    const __CilProfileEntry &racer = p.db()->entries[0];
    EXPECT_EQ(std::u16string(racer.name), u"Racer");
    EXPECT_EQ(std::u16string(racer.secondString), u"Demo");
    ASSERT_EQ(racer.groupCount, 1u);
    EXPECT_EQ(std::u16string(racer.groups[0].conditions[0].string), u"bin\\game.exe");
    EXPECT_EQ(p.db()->entries[2].data, nullptr);
    EXPECT_EQ(p.db()->entries[2].groupCount, 0u);

    // Conditions CRC: group count, condition counts, ids, then the strings.
    std::vector<uint8_t> bytes(12, 0);
    Put32(bytes, 0, 1);
    Put32(bytes, 4, 1);
    Put32(bytes, 8, 0);
    for (char16_t c : std::u16string(u"bin\\game.exe") + u'\0') {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    EXPECT_EQ(racer.conditionsCrc, crc32Compute(static_cast<uint32_t>(bytes.size()), bytes.data()));
    for (uint32_t i = 1; i < 4; i++)
        EXPECT_NE(p.db()->entries[i].conditionsCrc, racer.conditionsCrc);
}

// The file must be exactly as long as its size word rounded up to a multiple of 16. Size 28
// therefore needs 32 bytes, and 32 fits 32 but not 48.
TEST(ProfileDatabase, LengthMustBeTheSizeRoundedUp)
{
    const CilProfileKeySchedule schedule = Schedule(TestKey());
    struct Case {
        uint32_t size;
        size_t fileLength;
        HRESULT expected;
    } cases[] = {
        {40, 48, S_OK},                     // 40 rounds up to 48
        {32, 48, E_FAIL},                   // 32 rounds up to 32
        {28, 32, S_OK},   {28, 36, E_FAIL}, // not a multiple of 16
        {48, 48, S_OK},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> image = profdb::BuildImage(Describe("data-length 4\n"));
        // Sealing has to come before enciphering, because the checks read the size and checksum
        // after deciphering.
        profdb::SealImage(&image, c.size);
        image.resize(c.fileLength, 0);
        profdb::Encipher(TestKey(), &image);
        EXPECT_EQ(profDecryptAndCheck(image.data(), static_cast<uint32_t>(image.size()), &schedule),
                  c.expected)
            << c.size << " in " << c.fileLength;
    }
}

TEST(ProfileDatabase, ChecksRejectABadImage)
{
    const CilProfileKeySchedule schedule = Schedule(TestKey());
    const CilProfileKeySchedule other = Schedule(profdb::Key{});
    // The image is taken by value, so enciphering and deciphering work on a copy and the caller's
    // bytes can be patched again.
    auto check = [&](std::vector<uint8_t> image, const CilProfileKeySchedule *key) {
        profdb::Encipher(TestKey(), &image);
        return profDecryptAndCheck(image.data(), static_cast<uint32_t>(image.size()), key);
    };
    const std::vector<uint8_t> good = profdb::BuildImage(Describe(kDescription));
    EXPECT_EQ(check(good, &schedule), S_OK);
    EXPECT_EQ(check(good, &other), E_FAIL) << "wrong key";
    EXPECT_EQ(check(good, nullptr), E_FAIL) << "no key configured";
    std::vector<uint8_t> bad = good;
    // The image is not sealed again here, so the stored checksum no longer agrees with the flipped
    // bit. The next two cases do seal again, leaving the wrong header word as the sole reason for
    // refusal.
    bad[40] ^= 1;
    EXPECT_EQ(check(bad, &schedule), E_FAIL) << "CRC";
    bad = good;
    Put32(bad, 0, 0x43477852);
    profdb::SealImage(&bad, Get32(bad, 8));
    EXPECT_EQ(check(bad, &schedule), E_FAIL) << "magic";
    bad = good;
    Put32(bad, 4, 0x00020000);
    profdb::SealImage(&bad, Get32(bad, 8));
    EXPECT_EQ(check(bad, &schedule), E_FAIL) << "version";
    bad = good;
    // Sixteen more bytes keep the length a multiple of the cipher block, so it is the comparison
    // with the size word that fails.
    bad.resize(bad.size() + 16, 0);
    EXPECT_EQ(check(bad, &schedule), E_FAIL) << "longer than the size says";
    std::vector<uint8_t> tiny(16, 0);
    EXPECT_EQ(check(tiny, &schedule), E_FAIL) << "shorter than the header";
}

// Malformed images that pass the checksum: every offset and count is still
// checked against the size, and the parser rejects the image whole.
TEST(ProfileDatabase, ParserRejectsOffsetsAndCountsPastTheEnd)
{
    const std::vector<uint8_t> good = profdb::BuildImage(Describe(kDescription));
    const uint32_t size = Get32(good, 8);
    // First entry at 28: id, name, second, data, group count, then its group.
    struct Edit {
        const char *what;
        size_t at;
        uint32_t value;
    } edits[] = {
        {"name offset at the end", 32, size},
        {"name offset past the end", 32, 0xFFFFFFF0},
        {"second offset on the last byte", 36, size - 1},
        {"data block running past the end", 40, size - 8},
        {"group count too large", 44, 0x40000000},
        {"condition count too large", 48, 0x15555555},
        {"unknown condition id", 52, 7},
        {"condition string past the end", 60, size + 2},
        {"entry count beyond the entries", 24, 5},
        {"entry count huge", 24, 0xFFFFFFFF},
        {"data length not in words", 20, 10},
        {"data length larger than the image", 20, size + 4},
    };
    for (const Edit &e : edits) {
        FakeHost host;
        std::vector<uint8_t> bad = good;
        Put32(bad, e.at, e.value);
        profdb::SealImage(&bad, size);
        Parsed p = Parse(bad, host);
        EXPECT_EQ(p.size, 0u) << e.what;
    }
    // A string without its terminator before the end of the meaningful bytes.
    FakeHost host;
    std::vector<uint8_t> cut = good;
    // The last two bytes become one non-zero character, and the first entry's name offset is
    // pointed at it. The string thus starts inside the image but reaches its end without a
    // terminator.
    cut[size - 1] = 'x';
    cut[size - 2] = 'x';
    Put32(cut, 32, size - 2);
    profdb::SealImage(&cut, size);
    EXPECT_EQ(Parse(cut, host).size, 0u) << "unterminated last string";
    // A size word beyond the buffer handed in.
    std::vector<uint8_t> shortBuffer = good;
    // The buffer keeps its length while the size word claims 16 bytes more, so the parser must
    // compare the size with the length it was given before relying on it.
    Put32(shortBuffer, 8, static_cast<uint32_t>(good.size()) + 16);
    EXPECT_EQ(Parse(shortBuffer, host).size, 0u);
}

// Apps 1 and 3 have the same conditions and so the same conditions CRC, which is their identity.
// Measuring does not notice this and still returns a size; the fill finds it at the third entry,
// whose CRC is left 0, and returns 0.
TEST(ProfileDatabase, DuplicateIdentityFailsTheFill)
{
    FakeHost host;
    Parsed p = Parse(profdb::BuildImage(Describe(R"(
data-length 4
app 1
  group
    module "a.exe"
app 2
  group
    module "b.exe"
app 3
  group
    module "a.exe"
)")),
                     host);
    ASSERT_NE(p.size, 0u);
    EXPECT_EQ(p.filled, 0u);
    EXPECT_EQ(p.db()->entries[2].conditionsCrc, 0u);
    EXPECT_EQ(host.liveBlocks, 0);

    // Out of memory for the CRC scratch also fails the fill.
    FakeHost starved;
    // With no allocation allowed, measuring still succeeds, so it needs no scratch memory; the
    // fill does.
    starved.failAllocationsAfter = 0;
    Parsed q = Parse(profdb::BuildImage(Describe(kDescription)), starved);
    EXPECT_NE(q.size, 0u);
    EXPECT_EQ(q.filled, 0u);
}

// A condition has to equal the end of the path, ignoring case, and the character before that end
// must be a separator unless the whole path is matched. "ame.exe" is a true tail of the path but
// follows a G, so it fails.
TEST(ProfileMatch, ModuleConditionComparesThePathTail)
{
    struct Case {
        const char16_t *executable;
        const char16_t *condition;
        uint32_t expected;
    } cases[] = {
        {u"C:\\Games\\BIN\\Game.exe", u"bin\\game.exe", 1},
        {u"C:\\Games\\xbin\\game.exe", u"bin\\game.exe", 0},
        {u"C:\\Games\\BIN\\Game.exe", u"bin/game.exe", 0}, // separators compare as they are
        {u"C:\\Games\\BIN\\Game.exe", u"GAME.EXE", 1},
        {u"C:\\Games\\BIN\\Game.exe", u"ame.exe", 0},
        {u"C:\\Games\\BIN\\Game.exe", u"C:\\Games\\BIN\\Game.exe", 1},
        {u"C:\\Games\\BIN\\Game.exe", u"D:\\C:\\Games\\BIN\\Game.exe", 0}, // longer than the whole path
        {u"C:\\Games\\BIN\\Game.exe", u"x\\Game.exe", 0},
    };
    for (const Case &c : cases) {
        FakeHost host;
        host.executable = c.executable;
        // An empty database still yields a record for the running executable, and that record is
        // what the match functions take their path from.
        const __CilProfileDb empty = {0, 0, 0, nullptr};
        Record r = Apply(&empty, host);
        ASSERT_EQ(r.hr, S_OK);
        EXPECT_EQ(
            profMatchModule(r.get(), nullptr, reinterpret_cast<const WCHAR *>(c.condition), &host.services),
            c.expected)
            << std::string(c.condition, c.condition + std::u16string(c.condition).size());
    }
}

TEST(ProfileMatch, FileConditionClimbsFromTheExecutableDirectory)
{
    struct Case {
        const char16_t *condition;
        const char16_t *existing;
        uint32_t expected;
    } cases[] = {
        {u"..\\data\\x.dat", u"C:\\G\\data\\x.dat", 1},
        {u"../data/x.dat", u"C:\\G\\data/x.dat", 1},
        {u"x.dat", u"C:\\G\\bin\\x.dat", 1},
        {u"..\\..\\x.dat", u"C:\\x.dat", 1},
        {u"..\\..\\..\\x.dat", u"C:\\x.dat", 0}, // runs out of directory
        {u"..\\data\\x.dat", u"C:\\G\\bin\\data\\x.dat", 0},
    };
    for (const Case &c : cases) {
        FakeHost host;
        host.executable = u"C:\\G\\bin\\run.exe";
        host.AddFile(c.existing);
        const __CilProfileDb empty = {0, 0, 0, nullptr};
        Record r = Apply(&empty, host);
        EXPECT_EQ(
            profMatchFile(r.get(), nullptr, reinterpret_cast<const WCHAR *>(c.condition), &host.services),
            c.expected);
        EXPECT_EQ(host.liveBlocks, 0);
    }
}

TEST(ProfileMatch, RecordOfAnUnknownModuleCannotBeHad)
{
    FakeHost host;
    host.executable = u"nobackslash.exe";
    const __CilProfileDb empty = {0, 8, 0, nullptr};
    EXPECT_EQ(profAppEntrySize(&empty, &host.services), 0u);
    // Sixteen 64-bit words give 128 bytes with alignment suitable for the record, so the first
    // refusal comes from the path without a backslash and not from lack of room.
    std::vector<uint64_t> block(16, 0);
    EXPECT_EQ(profApply(&empty, reinterpret_cast<__CilAppProfile *>(block.data()), 128, &host.services),
              E_FAIL);
    // A block smaller than the record is refused.
    host.executable = u"C:\\a\\b.exe";
    // This path has 10 characters, so even without data the record needs 28 + 20 + 4 = 52 bytes,
    // more than the 40 offered.
    EXPECT_EQ(profApply(&empty, reinterpret_cast<__CilAppProfile *>(block.data()), 40, &host.services),
              E_FAIL);
}

} // namespace
