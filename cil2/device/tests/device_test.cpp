// Chip codes of device IDs at every range edge, and the surface limits each
// chip gets, including the words a refill must leave alone.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

#include <vector>

#include "cm/cm.h"
#include "device/device.h"
#include "device/draw_state.h"
#include "query/query.h"
#include "os/os.h"
#include "sim/win32_sim.h"
#include "wire/device_ids.h"

namespace
{

struct ChipCase {
    uint16_t deviceId;
    uint32_t code;
};

class ChipCodeTest : public ::testing::TestWithParam<ChipCase>
{
};

TEST_P(ChipCodeTest, FirstMatchingRangeDecides)
{
    EXPECT_EQ(cilChipCodeFromDeviceId(GetParam().deviceId), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Ranges, ChipCodeTest,
                         ::testing::Values(ChipCase{0x6100, 14}, ChipCase{0x61FF, 14}, ChipCase{0x6180, 14},
                                           ChipCase{0x60FF, 13}, ChipCase{0x6200, 2}, ChipCase{0x0080, 13},
                                           ChipCase{0x00F5, 13}, ChipCase{0x0008, 2}, ChipCase{0x0000, 2},
                                           ChipCase{0x0065, 16}, ChipCase{0x0075, 16}, ChipCase{0x1F7F, 16},
                                           ChipCase{0x0025, 13}, ChipCase{0x0055, 13}, ChipCase{0xFFFF, 13}),
                         [](const auto &param) {
                             char name[16];
                             snprintf(name, sizeof(name), "Id%04X", unsigned(param.param.deviceId));
                             return std::string(name);
                         });

class SurfaceLimits : public ::testing::Test
{
  protected:
    __CilChipSurfaceLimits Fill(uint32_t code, uint32_t seed)
    {
        chip_.chipCode = code;
        device_.chip = &chip_;
        __CilChipSurfaceLimits block;
        for (uint32_t &w : block.words)
            w = seed;
        cilInitChipSurfaceLimits(&block, &device_);
        return block;
    }
    __CilChip chip_{};
    __CilDevice device_{};
};

constexpr uint32_t kFixed[22] = {8,  16, 4,   4,  8,  320, 256, 16,      16,      128,  224,
                                 16, 16, 256, 40, 16, 6,   16,  0x20000, 0x20000, 8192, 8192};

TEST_F(SurfaceLimits, EachChipGetsTheSharedWordsAndItsOwnTail)
{
    struct Tail {
        uint32_t code, flags, word24, value0, value1;
    };
    // Seeded with all ones, so every cleared bit and every kept word shows.
    for (const Tail t : {Tail{13, 0xFFFFFFC8u, 16, 48, 0}, Tail{16, 0xFFFFFFC8u, 16, 47, 0},
                         Tail{14, 0xFFFFFFF7u, 0, 32, 4}}) {
        const __CilChipSurfaceLimits b = Fill(t.code, 0xFFFFFFFFu);
        for (uint32_t i = 0; i < 22; i++)
            EXPECT_EQ(b.words[i], kFixed[i]) << "chip " << t.code << " word " << i;
        EXPECT_EQ(b.words[kCilLimitKept], 0xFFFFFFFFu) << "chip " << t.code;
        EXPECT_EQ(b.words[kCilLimitFlags], t.flags) << "chip " << t.code;
        EXPECT_EQ(b.words[24], t.word24) << "chip " << t.code;
        EXPECT_EQ(b.words[25], 2u) << "chip " << t.code;
        EXPECT_EQ(b.words[26], t.value0) << "chip " << t.code;
        EXPECT_EQ(b.words[27], t.value1) << "chip " << t.code;
    }
}

TEST_F(SurfaceLimits, FlagsKeepTheChipsOwnBitsFromZero)
{
    EXPECT_EQ(Fill(13, 0).words[kCilLimitFlags], 0x8u);
    EXPECT_EQ(Fill(14, 0).words[kCilLimitFlags], 0x37u);
    // XRGB packing (flag bit 0) is a capability of code 14 only.
    EXPECT_EQ(Fill(16, 0x40).words[kCilLimitFlags], 0x48u);
}

TEST_F(SurfaceLimits, NoChipRecordLeavesTheBlockAlone)
{
    __CilChipSurfaceLimits block;
    for (uint32_t &w : block.words)
        w = 0x5A5A5A5A;
    cilInitChipSurfaceLimits(&block, &device_);
    for (uint32_t w : block.words)
        EXPECT_EQ(w, 0x5A5A5A5Au);
    EXPECT_EQ(Fill(kCilChipNone, 7).words[0], 7u);
}

// Every device ID of the kernel driver's family sets gets the chip code of
// its family's chip record; families 9 and 17 give code 2 (no record).
TEST(FamilyDeviceIds, FallInTheirChipCodesRange)
{
    struct Family {
        const char *name;
        std::vector<uint16_t> ids;
        uint32_t code;
    };
    const auto run = [](uint8_t high, uint32_t first, uint32_t last) {
        std::vector<uint16_t> ids;
        for (uint32_t low = first; low <= last; low++)
            ids.push_back(uint16_t(high << 8 | low));
        return ids;
    };
    std::vector<uint16_t> family9, family11;
    for (uint8_t low : QXGM_FAMILY9_LOW_BYTES)
        family9.push_back(uint16_t(QXGM_CLASS_8E00_HIGH << 8 | low));
    for (uint8_t low : QXGM_FAMILY11_LOW_BYTES)
        family11.push_back(uint16_t(QXGM_CLASS_8E00_HIGH << 8 | low));
    const Family families[] = {
        {"9", family9, kCilChipNone},
        {"11", family11, kCilChip13},
        {"12", run(QXGM_CLASS_900F_HIGH, QXGM_FAMILY12_FIRST_LOW, QXGM_FAMILY13_FIRST_LOW - 1), kCilChip13},
        {"13", run(QXGM_CLASS_900F_HIGH, QXGM_FAMILY13_FIRST_LOW, QXGM_FAMILY16_FIRST_LOW - 1), kCilChip13},
        {"14", {QXGM_FAMILY14_DEVICE_ID}, kCilChip14},
        {"16", run(QXGM_CLASS_900F_HIGH, QXGM_FAMILY16_FIRST_LOW, QXGM_FAMILY16_LAST_LOW), kCilChip16},
        {"17", {QXGM_FAMILY17_DEVICE_ID}, kCilChipNone},
    };
    for (const Family &f : families)
        for (uint16_t id : f.ids)
            EXPECT_EQ(cilChipCodeFromDeviceId(id), f.code) << "family " << f.name << " id " << std::hex << id;
}

struct ExpiryCase {
    const char *name;
    uint32_t chip, a, b;
    bool expired;
};

class FenceExpiry : public ::testing::TestWithParam<ExpiryCase>
{
};

TEST_P(FenceExpiry, ComparesAcrossTheWrap)
{
    __CilChip chip{};
    chip.chipCode = GetParam().chip;
    __CilDevice device{};
    device.chip = &chip;
    EXPECT_EQ(engFenceExpired(&device, GetParam().a, GetParam().b), GetParam().expired);
}

INSTANTIATE_TEST_SUITE_P(Cases, FenceExpiry,
                         ::testing::Values(ExpiryCase{"WrappedPastZero", 13, 0xFFFFFFF0, 5, true},
                                           ExpiryCase{"PlainBefore", 13, 5, 0xFFFFFFF0, true},
                                           ExpiryCase{"After", 13, 6, 5, false},
                                           ExpiryCase{"Equal", 16, 5, 5, false},
                                           ExpiryCase{"OnlyBit31IsNoWrap", 16, 0x80000000, 5, false},
                                           ExpiryCase{"WrapNeedsSmallB", 13, 0xC0000000, 0x40000000, false},
                                           ExpiryCase{"C14SameEpoch", 14, 0x0005, 0x0006, true},
                                           ExpiryCase{"C14SameEpochAfter", 14, 0x0006, 0x0005, false},
                                           ExpiryCase{"C14NextEpoch", 14, 0x3FFF, 0x4000, true},
                                           ExpiryCase{"C14EpochWraps", 14, 0xC005, 0x0001, true},
                                           ExpiryCase{"C14PreviousEpoch", 14, 0x4000, 0x3FFF, false},
                                           ExpiryCase{"C14HighBitsIgnored", 14, 0x10005, 0x20006, true}),
                         [](const auto &param) { return std::string(param.param.name); });

// Devices without a runtime device (no command-manager head): the chip
// record, the profile and the options only.
class DeviceRecords : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        ASSERT_EQ(osCreateHeap(nullptr), 0u);
        blocks_ = simwin32::TotalHeapLiveBlocks();
    }
    void TearDown() override
    {
        EXPECT_EQ(cilAttachedDeviceCount(), 0u);
        EXPECT_EQ(cilChipBlock(), nullptr);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks_);
        osDestroyHeap();
    }
    static HRESULT Create(__CilDevice *device, const QxgmUmdAdapterInfo *info = nullptr)
    {
        __CilCreateParams params = {};
        params.clientCode = kCilClientD3D9;
        params.adapterInfo = info;
        params.gpuCount = 1;
        params.memory = device;
        return cilCreateDevice(&params);
    }
    uint32_t blocks_ = 0;
};

TEST_F(DeviceRecords, TwoDevicesShareTheChipRecordUntilTheLastGoes)
{
    __CilDevice first{}, second{};
    ASSERT_EQ(Create(&first), S_OK);
    ASSERT_EQ(Create(&second), S_OK);
    EXPECT_EQ(first.chip, second.chip);
    EXPECT_EQ(first.chip->chipCode, kCilChip13);
    EXPECT_EQ(first.chip->revisionBit, 0x100u); // no adapter information: revision 0
    EXPECT_EQ(second.serial, first.serial + 1);
    EXPECT_EQ(cilAttachedDeviceCount(), 2u);
    const __CilChip *block = cilChipBlock();
    EXPECT_EQ(cilDestroyDevice(&first), S_OK);
    EXPECT_EQ(cilChipBlock(), block);
    EXPECT_EQ(cilAttachedDeviceCount(), 1u);
    EXPECT_EQ(second.chip->chipCode, kCilChip13);
    EXPECT_EQ(cilDestroyDevice(&second), S_OK);
    // A second release of a device changes nothing: the count stays at 0.
    EXPECT_EQ(cilDestroyDevice(&second), S_OK);
    EXPECT_EQ(cilAttachedDeviceCount(), 0u);
}

TEST_F(DeviceRecords, ADeviceIdOfNoChipRecordIsRefusedBeforeAttaching)
{
    QxgmUmdAdapterInfo info{};
    info.Identity.DeviceId = QXGM_FAMILY17_DEVICE_ID;
    __CilDevice device{};
    EXPECT_EQ(Create(&device, &info), E_FAIL);
    EXPECT_EQ(device.chip, nullptr);
    EXPECT_EQ(device.profile, nullptr);
}

TEST_F(DeviceRecords, TheFirstBatchStartCarriesFenceOneAndWaitOneWithOneValue)
{
    __CilDevice device{};
    ASSERT_EQ(Create(&device), S_OK);
    uint32_t words[kCilBatchStartDwords] = {};
    uint32_t *at = words;
    ASSERT_EQ(cilWriteBatchStart(&device, &at), S_OK);
    const uint32_t value = device.fences.fenceValues[1];
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(device.fences.waitValues[1], value);
    const std::vector<uint32_t> head = {0x54001408, 0x54001803, 0x54001804,
                                        // fence 1
                                        0x43005800, 0x40, value, 0,
                                        // wait 1 (kind 6)
                                        0x54001408, 0x54001802, 0x43005800, 0x60, value, 0, 0x54001804,
                                        0x54001808, 0x54001C03, 0x54001C04, 0x54005803,
                                        // fence 5, then its flush
                                        0x55000008, 0x01, 0x55360004, 0x01, 0x18040000, 0x54000802,
                                        0x54000801,
                                        // fence 8, then its flush
                                        0x55000008, 0x08, 0x55220004, 0x08, 0x18040000};
    ASSERT_EQ(uint32_t(at - words), head.size());
    EXPECT_EQ(std::vector<uint32_t>(words, at), head);
    EXPECT_EQ(device.syncPending, 0u);
    // Later batch starts synchronise no more.
    at = words;
    ASSERT_EQ(cilWriteBatchStart(&device, &at), S_OK);
    EXPECT_EQ(at - words, ptrdiff_t(head.size() - 11));
    EXPECT_EQ(device.fences.fenceValues[1], value);
    EXPECT_EQ(cilDestroyDevice(&device), S_OK);
}

TEST(DriverIdBases, GiveEachKindItsFirstSlot)
{
    ASSERT_EQ(cilBuildDriverIdBases(), 1u);
    const std::pair<uint32_t, uint32_t> bases[] = {{0, 0},    {14, 14},   {16, 78},  {35, 468}, {36, 596},
                                                   {48, 667}, {49, 715},  {50, 763}, {51, 811}, {52, 847},
                                                   {89, 896}, {148, 955}, {149, 956}};
    for (const auto &[kind, base] : bases)
        EXPECT_EQ(cilDriverIdBase[kind], base) << "kind " << kind;
}


// ---- Depth-culling control block ------------------------------------------------------

// The record with its inputs: byte A, flag byte B, state word C.
struct DepthRecord {
    uint32_t words[kCilDepthCullKey + 2] = {};
    DepthRecord(uint8_t a, uint8_t b, uint32_t c)
    {
        const uint8_t key[8] = {a, b, uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24), 0, 0};
        std::memcpy(words + kCilDepthCullKey, key, sizeof key);
    }
    uint32_t Flags() const { return words[kCilDepthCullFlags]; }
    // The value and mask of the write to block.reg (value index i of its packet).
    uint32_t Value(uint32_t block, uint32_t reg, uint32_t *mask = nullptr) const
    {
        for (uint32_t at = 0; at < kCilDepthCullDwords;) {
            const uint32_t h = words[at];
            if (h >> 24 != 0x25) {
                at++; // a device command word
                continue;
            }
            const uint32_t count = (h >> 16 & 0xFF) + 1, b = h >> 10 & 0x1F, r = h >> 2 & 0xFF;
            if (b == block && reg >= r && reg < r + count) {
                if (mask)
                    *mask = words[at + 2 + 2 * (reg - r)];
                return words[at + 1 + 2 * (reg - r)];
            }
            at += 1 + 2 * count;
        }
        ADD_FAILURE() << block << "." << reg << " not in the block";
        return 0;
    }
};

class DepthCull : public DeviceRecords
{
  protected:
    void SetUp() override
    {
        DeviceRecords::SetUp();
        ASSERT_EQ(Create(&device_), S_OK);
        ASSERT_EQ(cilDeviceChipCode(&device_), kCilChip13);
    }
    void TearDown() override
    {
        EXPECT_EQ(cilDestroyDevice(&device_), S_OK);
        DeviceRecords::TearDown();
    }
    DepthRecord Build(uint8_t a, uint8_t b, uint32_t c)
    {
        DepthRecord r(a, b, c);
        cilEmitFixedStateBlock(r.words, &device_);
        return r;
    }
    __CilDevice device_{};
};

// Three cases worked by hand from the equations (chip 13, the default
// options). First: depth tested and written with a depth surface, level 2
// on: both early tests, level 1 keeping its plane, no late test. Second:
// the B bit 3 state keeps level 2 off: D set, level 1 at its default.
// Third: B bits 1 and 2 leave both pre-shading tests standing, so flags 2
// and 3 join level 2's, and level 1 keeps its plane.
TEST_F(DepthCull, HandWorkedCasesGiveTheirWords)
{
    struct Word {
        uint32_t block, reg, value;
    };
    struct Case {
        uint8_t a, b;
        uint32_t c, flags;
        std::vector<Word> words;
    } cases[] = {
        {1, 0x50, 0x5, 0x1,
         {{5, 0x00, 0}, {6, 0x00, 0x208081}, {6, 0x05, 0}, {7, 0x00, 0x100010}, {7, 0x01, 0}, {7, 0x04, 0},
          {7, 0x0A, 1}, {7, 0x08, 0}, {22, 0x1A, 0}, {22, 0x1B, 0x80}}},
        {0, 0x08, 0x10, 0x2, {{6, 0x00, 0x40080}, {7, 0x04, 0x40}, {7, 0x0A, 0}, {22, 0x1B, 0}}},
        {1, 0x56, 0x5, 0xD, {{6, 0x00, 0x208081}, {7, 0x00, 0x100010}, {7, 0x04, 0}, {22, 0x1B, 0x80}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.b);
        const DepthRecord r = Build(c.a, c.b, c.c);
        EXPECT_EQ(r.Flags(), c.flags);
        for (const Word &w : c.words)
            EXPECT_EQ(r.Value(w.block, w.reg), w.value) << w.block << "." << w.reg;
        // The device's flush words sit between the writes.
        EXPECT_EQ(r.words[6], 0x54001408u);
        EXPECT_EQ(r.words[28], 0x54001C04u);
    }
}

// What the options force holds for every input, and every value stays
// inside its write's mask.
TEST_F(DepthCull, TheOptionsForceTheirLevels)
{
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const uint32_t regs[][2] = {{5, 0}, {6, 0}, {6, 5}, {7, 0}, {7, 1}, {7, 4}, {7, 0xA}, {7, 8}, {22, 0x1A}, {22, 0x1B}};
    for (uint32_t mode = 0; mode < 4; mode++) {
        device_.options.QxGDW_ZL1Enable = mode != 1;
        device_.options.QxGDW_ZL2Enable = mode != 2;
        device_.options.QxGDW_ForceZL2 = mode == 3;
        for (uint32_t i = 0; i < 200; i++) {
            const DepthRecord r = Build(uint8_t(next() & 1), uint8_t(next()), next() << 8 ^ next());
            SCOPED_TRACE(testing::Message() << "mode " << mode << " C " << std::hex << r.words[kCilDepthCullKey]);
            for (const auto &reg : regs) {
                uint32_t mask = 0;
                const uint32_t value = r.Value(reg[0], reg[1], &mask);
                EXPECT_EQ(value & ~mask, 0u) << reg[0] << "." << reg[1];
            }
            if (mode == 1) { // level 1 off
                EXPECT_EQ(r.Value(6, 0) & (1u << 15 | 1u << 21), 0u);
                EXPECT_EQ(r.Value(5, 0) & 8, 0u);
                EXPECT_EQ(r.Value(6, 5) & 0xE, 0u);
            }
            if (mode == 2) { // level 2 off
                EXPECT_EQ(r.Flags() & 3, 2u);
                EXPECT_EQ(r.Value(7, 0) & (1u << 4 | 1u << 20), 0u);
            }
            if (mode == 3) { // level 2 forced
                EXPECT_EQ(r.Flags() & 3, 1u);
                EXPECT_EQ(r.Value(7, 4) & 0x40, 0u);
                EXPECT_EQ(r.Value(22, 0x1A) & 0x20, 0u);
            }
        }
    }
}

// The depth-range minimum: zero untouched, otherwise the first pattern at or
// below near whose chip-added sum no longer passes far.
TEST(DepthNearAdjustment, LowersNearOnlyUntilTheChipSumStaysWithinFar)
{
    const auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    const auto value = [](uint32_t u) {
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    };
    const auto passes = [](float n, float f) { return cilSoftFloatAdd(n, cilSoftFloatAdd(f, -n)) <= f; };
    EXPECT_EQ(bits(cilAdjustDepthNear(0.0f, 1.0f)), 0u);
    EXPECT_EQ(cilAdjustDepthNear(1.0f, 0.0f), 1.0f) << "a reversed range whose sum is exact keeps near";
    const float cases[][2] = {{0.1f, 1.0f},     {0.3f, 0.7f},  {1e-7f, 1.0f}, {0.999f, 1.0f},
                              {0.33333f, 0.9f}, {0.5f, 0.5f},  {0.7f, 0.3f},  {0.123456f, 0.987654f}};
    uint32_t lowered = 0;
    for (const auto &c : cases) {
        const float n = cilAdjustDepthNear(c[0], c[1]);
        SCOPED_TRACE(testing::Message() << c[0] << ", " << c[1]);
        EXPECT_LE(bits(n), bits(c[0]));
        EXPECT_TRUE(passes(n, c[1]));
        if (n != c[0]) {
            lowered++;
            EXPECT_FALSE(passes(value(bits(n) + 1), c[1])) << "stops at the first pattern that passes";
        }
    }
    EXPECT_GT(lowered, 0u) << "some of the table needs lowering";
}

} // namespace
