// Draw-time stage resources through the real path: views over textures the
// layer created, the emitters into the command stream, the kernel driver's
// check and patch, and the simulated engine's texture registers and memory.
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <tuple>

#include "clear/clear.h"
#include "resource/resource.h"
#include "shader/shader.h"
#include "state/counters.h"
#include "state/stage_resources.h"
#include "state/xrgb_packing.h"
#include "sim/tiling.h"
#include "surface/tests/resource_fixture.h"
#include "view/view.h"

namespace
{

class StageResourcesTest : public ResourceTest
{
  protected:
    void SetUp() override
    {
        ResourceTest::SetUp();
        if (HasFatalFailure())
            return;
        binding_.type = kCilStagePixel;
        std::memset(shader_.samplerMap, 0xFF, sizeof shader_.samplerMap);
        binding_.shader = &shader_;
    }
    void TearDown() override
    {
        cilDestroyStageBinding(&device_, &binding_);
        ResourceTest::TearDown();
    }
    uint32_t Reg(uint32_t block, uint32_t index) const { return engine_->EngineRegister(block << 10 | index << 2); }

    // The shader samples 'slot' through compact sampler 'a' (declarations
    // in slot order).
    void Declare(uint32_t slot, uint32_t a)
    {
        shader_.declaredSlots[slot / 32] |= 1u << (slot % 32);
        shader_.samplerMap[slot] = uint8_t(a);
        uint32_t d = 0;
        for (uint32_t s = 0; s < slot; s++)
            d += shader_.declaredSlots[s / 32] >> (s % 32) & 1;
        if (a < 16)
            shader_.samplerUsers[a] |= uint16_t(1u << d);
    }
    CilView *Srv(CilResource *r)
    {
        CilView &v = views_.emplace_back();
        v = {};
        v.kind = kCilViewShaderResource;
        v.resource = r;
        v.dimension = r->kind;
        v.levels = 1;
        v.slices = 1;
        v.format = r->format;
        const CilViewRequest request = {device_.clientCode, 0, &v};
        EXPECT_EQ(resInitShaderResourceView(&device_, &request), S_OK);
        return &v;
    }
    // A linear 2D texture whose texels the test wrote: A8R8G8B8 texel
    // (x, y) = {alpha 255, red 4x, green 8y, blue x ^ y}.
    static uint32_t TexelWord(uint32_t x, uint32_t y)
    {
        return 0xFF000000u | (4 * x & 0xFF) << 16 | (8 * y & 0xFF) << 8 | ((x ^ y) & 0xFF);
    }
    CilResource *Texture(uint32_t w, uint32_t h, uint32_t format = 80)
    {
        Header x = ResourceTest::Texture(w, h, format);
        x.layout = kResLayoutLinear;
        Made *m = Create(x);
        if (!m || format != 80)
            return m ? m->r : nullptr;
        CilResource *r = m->r;
        const uint32_t pitch = r->subresources[0].pitch;
        void *cpu = nullptr;
        EXPECT_EQ(Lock(Svc(r->allocRecords[0]), 0, &cpu), S_OK);
        for (uint32_t y = 0; cpu && y < h; y++)
            for (uint32_t i = 0; i < w; i++) {
                const uint32_t word = TexelWord(i, y);
                std::memcpy(static_cast<uint8_t *>(cpu) + y * pitch + i * 4, &word, 4);
            }
        EXPECT_EQ(Unlock(Svc(r->allocRecords[0])), S_OK);
        return r;
    }
    // A descriptor as the engine reads it agrees with its view: the view's
    // words but the address, which the kernel patched to the first texel.
    void ExpectDescriptor(const std::vector<uint32_t> &got, const CilView *v)
    {
        ASSERT_EQ(got.size(), 4u);
        const uint32_t *d = &v->Word(kCilSrvDescriptor);
        EXPECT_EQ(got[0] & ~0x3FFFFu, d[0] & ~0x3FFFFu);
        EXPECT_EQ(got[1], d[1]);
        EXPECT_EQ(got[2], d[2]);
        EXPECT_EQ(got[3], d[3]);
        uint32_t first = 0;
        EXPECT_TRUE(engine_->ReadGpu(uint64_t(got[0] & 0x3FFFF) << 14, &first, 4));
        EXPECT_EQ(first, TexelWord(0, 0));
    }
    // Runs an emitter in space of its own and submits what it wrote.
    template <typename F> uint32_t Emit(F emit)
    {
        constexpr uint32_t kRoom = 4000;
        uint32_t *at = nullptr;
        __CmSpaceRequest space = {};
        space.count = kRoom;
        space.writePointer = &at;
        EXPECT_EQ(cmGetSpace(&head_, &space), S_OK);
        if (!at)
            return 0;
        uint32_t *start = at;
        emit(&at);
        const uint32_t written = uint32_t(at - start);
        EXPECT_LE(written, kRoom);
        cmCommit(&head_, 0, written);
        Submit();
        return written;
    }
    std::vector<std::vector<uint32_t>> Packets(uint32_t header) const
    {
        std::vector<std::vector<uint32_t>> out;
        for (const simhw::ExecutedPacket &p : engine_->ExecutedPackets())
            if (p.header() == header)
                out.push_back(p.words);
        return out;
    }
    __CilShader shader_ = {};
    __CilStageBinding binding_ = {};
    std::deque<CilView> views_;
};

// ---- Format classes and the constant clamp -------------------------------------------

TEST(StageFormatClass, ClassesOfCodes)
{
    struct Case {
        uint32_t format, expected;
    } const cases[] = {{16, 2}, {127, 2}, {91, 2}, {0, 0}, {45, 0}, {52, 0}, {80, 0}, {126, 0},
                       {2, 1},  {44, 1},  {67, 1}, {88, 1}, {93, 1}, {105, 1}, {128, 1}, {0xFFFFFFFF, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(cilFormatClass(c.format), c.expected) << c.format;
}

TEST(StageSanitize, ClampsEachComponentAndPassesNaN)
{
    const float in[4] = {2.0f, -3.0f, 0.5f, std::nanf("")};
    float out[4] = {};
    cilSanitizeVec4(out, in);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], -1.0f);
    EXPECT_EQ(out[2], 0.5f);
    EXPECT_TRUE(std::isnan(out[3]));
}

// ---- Texture descriptors ----------------------------------------------------------------

TEST_F(StageResourcesTest, DirtySlotsReachTheEngineTextureRegisters)
{
    CilResource *r = Texture(64, 32);
    ASSERT_NE(r, nullptr);
    CilView *v = Srv(r);
    Declare(2, 0); // an empty slot
    Declare(5, 1);
    Declare(9, 2); // clean: not emitted
    binding_.views[5] = v;
    binding_.textureRefresh[0] = 1u << 2 | 1u << 5;
    Emit([&](uint32_t **at) { cilEmitTextureDescriptors(&device_, &binding_, at); });

    // Each slot's descriptor goes to the unit of the slot's number, which
    // the program's texture operations name, not to its compact index.
    ExpectDescriptor({Reg(17, 40), Reg(17, 41), Reg(17, 42), Reg(17, 43)}, v);
    // The engine samples the texture through unit 5: texel centres.
    for (uint32_t y : {0u, 7u, 31u})
        for (uint32_t x : {0u, 13u, 63u}) {
            float texel[4] = {};
            std::string why;
            ASSERT_TRUE(engine_->ThreeD().SampleTexture(5, (x + 0.5f) / 64, (y + 0.5f) / 32, texel, &why)) << why;
            const uint32_t w = TexelWord(x, y);
            const float expected[4] = {(w >> 16 & 0xFF) / 255.0f, (w >> 8 & 0xFF) / 255.0f, (w & 0xFF) / 255.0f,
                                       (w >> 24) / 255.0f};
            for (uint32_t c = 0; c < 4; c++)
                EXPECT_NEAR(texel[c], expected[c], 1e-6) << x << "," << y << " channel " << c;
        }
    std::string why;
    float texel[4];
    for (uint32_t unit : {0u, 1u, 2u})
        EXPECT_FALSE(engine_->ThreeD().SampleTexture(unit, 0.5f, 0.5f, texel, &why)) << "unit " << unit << " holds no texture";
    EXPECT_EQ(Reg(17, 28), kCilEmptyDescriptor);
    EXPECT_EQ(Packets(0x25034470).size(), 1u); // unit 2: the empty slot
    EXPECT_TRUE(Packets(0x25034400 | (0 + 5) * 16).empty()) << "compact index 0 is no unit of its own";
    EXPECT_TRUE(Packets(0x250344E0).empty()) << "a clean slot is not written";
    // The samplers' declarations (0: slot 2, 1: slot 5) have their modes due.
    EXPECT_EQ(binding_.samplerModeRefresh, 0x3u);
}

// Slots past the sixteen units have no registers: their descriptors reach
// the engine through the stage's descriptor table, and the register of the
// unit their compact index would name keeps its own slot's descriptor.
TEST_F(StageResourcesTest, SlotsPastTheUnitsLeaveTheUnitsAlone)
{
    CilResource *r = Texture(16, 16), *high = Texture(32, 32);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(high, nullptr);
    CilView *low = Srv(r), *far = Srv(high);
    Declare(0, 0);
    Declare(1, 1);
    Declare(20, 2);
    binding_.views[0] = low;
    binding_.views[20] = far;
    binding_.textureRefresh[0] = 1u << 0 | 1u << 1 | 1u << 20; // slot 1 empty
    Emit([&](uint32_t **at) { cilEmitTextureDescriptors(&device_, &binding_, at); });
    ExpectDescriptor({Reg(17, 20), Reg(17, 21), Reg(17, 22), Reg(17, 23)}, low);
    EXPECT_EQ(Reg(17, 24), kCilEmptyDescriptor);
    EXPECT_EQ(Packets(0x25034460).size(), 1u) << "unit 1 once, for slot 1 alone";
    EXPECT_EQ(Packets(0x25034470).size(), 0u) << "slot 20's compact index 2 names no unit";
    EXPECT_EQ(binding_.samplerModeRefresh, 0x7u) << "slot 20's declaration still has its mode due";
}

TEST_F(StageResourcesTest, SlotsWithoutASamplerWriteNothing)
{
    CilResource *r = Texture(16, 16);
    ASSERT_NE(r, nullptr);
    binding_.views[3] = Srv(r);
    Declare(3, 200); // a compact index past the sixteen
    shader_.samplerMap[4] = 0xFF;
    binding_.textureRefresh[0] = 1u << 3 | 1u << 4;
    EXPECT_EQ(Emit([&](uint32_t **at) { cilEmitTextureDescriptors(&device_, &binding_, at); }), 0u);
    EXPECT_EQ(binding_.samplerModeRefresh, 0u);
}

// ---- Sampler modes ------------------------------------------------------------------------

TEST_F(StageResourcesTest, SamplerModesByFormatClassAndBinding)
{
    struct Case {
        uint32_t format; // 0: no view bound
        uint32_t mode;
    } const cases[] = {{16, 2}, {0, 1}, {80, 0}, {2, 1}};
    for (uint32_t i = 0; i < std::size(cases); i++) {
        Declare(i, i);
        if (cases[i].format) {
            CilResource *r = Texture(16, 16, cases[i].format);
            ASSERT_NE(r, nullptr) << cases[i].format;
            binding_.views[i] = Srv(r);
        }
    }
    // The engine keeps the other bits of the registers.
    Emit([&](uint32_t **at) {
        for (uint32_t i = 0; i < std::size(cases); i++) {
            *(*at)++ = 0x25004408 + 4 * i;
            *(*at)++ = 0x1234;
        }
    });
    binding_.samplerModeRefresh = 0xF;
    Emit([&](uint32_t **at) { cilEmitSamplerModes(&device_, &binding_, at); });
    for (uint32_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(Reg(17, i + 2), 0x1234u | cases[i].mode << 14) << cases[i].format;
}

// ---- Stage descriptor upload ---------------------------------------------------------------

TEST_F(StageResourcesTest, ConsecutiveSlotsAreOneUploadIntoTheDescriptorTable)
{
    ASSERT_EQ(cilInitStageBinding(&device_, &binding_), S_OK);
    CilAllocRecord *table = &binding_.allocations[kCilBindingDescriptors];
    ASSERT_NE(table->handle, 0u);
    CilResource *a = Texture(32, 32), *b = Texture(8, 64);
    ASSERT_TRUE(a && b);
    CilView *va = Srv(a), *vb = Srv(b);
    for (uint32_t slot : {0u, 1u, 2u, 17u, 40u})
        Declare(slot, slot < 16 ? slot : 15);
    binding_.views[0] = va;
    binding_.views[2] = vb;
    binding_.views[17] = va;
    binding_.descriptorRefresh = 0x7 | 1u << 17; // slot 40: not due
    binding_.descriptorRefreshHigh[0] = 1u << (40 - 32);
    shader_.declaredSlots[1] &= ~(1u << 8); // ... and not read
    engine_->ClearLog();
    HRESULT status = E_FAIL;
    Emit([&](uint32_t **at) { status = cilUploadStageDescriptors(&device_, &binding_, at); });
    EXPECT_EQ(status, S_OK);

    // Two runs: slots 0-2 (48 bytes at 0), slot 17 (16 bytes at 272).
    const auto uploads = Packets(0x41440001 | (6 - 1) << 1);
    EXPECT_EQ(uploads.size(), 1u);
    EXPECT_EQ(Packets(0x41440001 | (2 - 1) << 1).size(), 1u);
    const std::vector<uint8_t> bytes = Read(table);
    auto at = [&](uint32_t slot) {
        std::vector<uint32_t> w(4);
        std::memcpy(w.data(), &bytes[slot * 16], 16);
        return w;
    };
    ExpectDescriptor(at(0), va);
    EXPECT_EQ(at(1), (std::vector<uint32_t>{kCilEmptyDescriptor, 0, 0, 0}));
    ExpectDescriptor(at(2), vb);
    ExpectDescriptor(at(17), va);
    EXPECT_EQ(at(40), (std::vector<uint32_t>{0, 0, 0, 0}));
}

// ---- Performance counters -----------------------------------------------------------------

class CountersTest : public StageResourcesTest
{
  protected:
    void SetUp() override
    {
        StageResourcesTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(perfCreateCounterPool(&device_, &counters_), S_OK);
    }
    void TearDown() override
    {
        perfDestroyQuery(&counters_, &query_);
        perfDestroyCounterPool(&device_, &counters_);
        StageResourcesTest::TearDown();
    }
    uint64_t Sample(const CilCounterQuery &q, uint32_t byte) const
    {
        uint64_t v = 0;
        std::memcpy(&v, q.results[0] + byte, 8);
        return v;
    }
    CilCounterState counters_ = {};
    CilCounterQuery query_ = {};
};

// The board's chip is code 14: its half-codes select the counters.
TEST_F(CountersTest, AGroupIsSelectedOnceAndItsSamplesReadBack)
{
    ASSERT_EQ(cilDeviceChipCode(&device_), uint32_t(kCilChip14));
    // Half 0 code 0 (counters 3 and 4); half 1 code 1 has no row.
    const uint32_t group = 0 | 1u << 5;
    ASSERT_EQ(perfCreateQuery(&device_, &counters_, &query_, group), S_OK);
    engine_->ClearLog();
    engine_->SetCounterValue(0x1122334455667788ull);
    for (int i = 0; i < 2; i++) {
        HRESULT status = E_FAIL;
        Emit([&](uint32_t **at) { status = perfSampleCounters(&device_, &counters_, &query_, at); });
        ASSERT_EQ(status, S_OK);
    }
    const auto selects = Packets(0x25007480);
    ASSERT_EQ(selects.size(), 1u) << "the same group is selected once";
    EXPECT_EQ(selects[0][1], group | kCilCounterAlternative);
    EXPECT_EQ(Packets(0x4D140C00).size(), 2u) << "half 0, counter 3";
    EXPECT_EQ(Packets(0x4D141000).size(), 2u) << "half 0, counter 4";
    size_t samples = 0;
    for (const simhw::ExecutedPacket &p : engine_->ExecutedPackets())
        samples += (p.header() & 0xFFFF0000) == 0x4D140000;
    EXPECT_EQ(samples, 4u) << "half 1 samples nothing";

    ASSERT_EQ(perfReadCountersLocked(&device_, &counters_, &query_), S_OK);
    EXPECT_EQ(query_.readDone, 1u);
    EXPECT_EQ(Sample(query_, 0), 0x1122334455667788ull);
    EXPECT_EQ(Sample(query_, 64), 0x1122334455667788ull);
    EXPECT_EQ(Sample(query_, 128), 0u);

    // A second read copies nothing.
    std::memset(query_.results, 0xAB, sizeof query_.results);
    ASSERT_EQ(perfReadCountersLocked(&device_, &counters_, &query_), S_OK);
    EXPECT_EQ(query_.results[0][0], 0xAB);
}

// Other chips: the select packet's rows and the lists' slots, written
// where the test looks (a chip-13 record in place of the board's).
TEST_F(CountersTest, OtherChipsSelectTheirRowsAndSampleTheirLists)
{
    const uint32_t group = 1 | 2u << 5; // row 1 for list 1, row 2 for list 2
    ASSERT_EQ(perfCreateQuery(&device_, &counters_, &query_, group), S_OK);
    __CilChip chip13 = *device_.chip;
    chip13.chipCode = kCilChip13;
    __CilChip *board = device_.chip;
    __CmDevice *head = device_.cm;
    device_.chip = &chip13;
    device_.cm = nullptr; // no list entries for words that are not submitted
    std::vector<uint32_t> words(kCilCounterSampleDwords);
    uint32_t *at = words.data();
    const HRESULT status = perfSampleCounters(&device_, &counters_, &query_, &at);
    device_.chip = board;
    device_.cm = head;
    ASSERT_EQ(status, S_OK);
    ASSERT_LE(at - words.data(), ptrdiff_t(kCilCounterSampleDwords));
    EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + 10),
              (std::vector<uint32_t>{0x25087400, 0x010600A0, 0x01CC0169, 0x0292022F, 0x03F802F5, 0x00E00000,
                                     0x0000037A, 0x00000328, 0x03FC0000, group}));
    // The sample words: row 1's list 1 then row 2's list 2.
    std::vector<uint32_t> samples;
    for (uint32_t *w = words.data() + 10; w < at; w++)
        if ((*w & 0xFFFF801F) == 0x4D000000)
            samples.push_back(*w);
    const std::vector<uint32_t> expected = {
        0x4D000000 | 10 << 10 | 10 << 5, 0x4D000000 | 3 << 10 | 3 << 5,   0x4D000000 | 4 << 10 | 4 << 5,
        0x4D000000 | 5 << 10 | 5 << 5,   0x4D000000 | 6 << 10 | 6 << 5,   0x4D000000 | 7 << 10 | 7 << 5,
        0x4D000000 | 22 << 10 | 22 << 5, 0x4D000000 | 2 << 10 | 2 << 5,   0x4D000000 | 9 << 10 | 9 << 5,
        0x4D000000 | 18 << 10 | 18 << 5, 0x4D000000 | 21 << 10 | 21 << 5, 0x4D000000 | 22 << 10 | 0 << 5};
    EXPECT_EQ(samples, expected);
}

TEST_F(CountersTest, AQueryOutsideThePoolSamplesNothing)
{
    ASSERT_EQ(perfCreateQuery(&device_, &counters_, &query_, 0), S_OK);
    CilCounterQuery bad = query_;
    for (int32_t block : {-1, int32_t(kCilCounterBlocksPerChunk)}) {
        bad.block = block;
        uint32_t words[kCilCounterSampleDwords] = {}, *at = words;
        EXPECT_EQ(perfSampleCounters(&device_, &counters_, &bad, &at), E_FAIL) << block;
        EXPECT_EQ(at, words) << "nothing written";
        EXPECT_EQ(perfReadCountersLocked(&device_, &counters_, &bad), E_FAIL);
    }
}

TEST(CounterTables, LookupsStayInsideTheirTables)
{
    EXPECT_EQ(perfSampleList(1, 0, 0).count, 8u);
    EXPECT_EQ(perfSampleList(1, 2, 1).count, 4u);
    EXPECT_EQ(perfSampleList(3, 0, 0).count, 3u);
    for (auto [table, row, list] : {std::tuple{0u, 0u, 0u}, {1u, 3u, 0u}, {8u, 0u, 0u}, {1u, 4u, 0u}, {1u, 0u, 2u}})
        EXPECT_EQ(perfSampleList(table, row, list).count, 0u) << table << " " << row << " " << list;
    for (uint32_t table = 1; table < 8; table++)
        for (uint32_t row = 0; row < 4; row++)
            for (uint32_t list = 0; list < 2; list++) {
                const CilCounterList l = perfSampleList(table, row, list);
                for (uint32_t i = 0; i < l.count; i++)
                    EXPECT_LT(l.samples[i].slot, list == 0 ? 32u : 32u);
            }
    const CilHalfCode *row = perfFindHalfCode(1, 4);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->counterA, 17);
    EXPECT_EQ(row->counterB, 21);
    EXPECT_EQ(perfFindHalfCode(0, 1), nullptr);
    EXPECT_EQ(perfFindHalfCode(0, 26), nullptr) << "code 26 is half 1's only";
    EXPECT_EQ(perfFindHalfCode(2, 0), nullptr);
}

TEST(StageEnable, TheSixteenWordPacketOnlyAtTheFirstEmission)
{
    uint32_t flags = 0, words[64] = {}, *at = words;
    cilEmitStageEnableRegs(&flags, &at);
    ASSERT_EQ(at - words, 20);
    EXPECT_EQ(words[0], 0x250F5820u);
    EXPECT_EQ(words[16], 0xFFFFFFFFu);
    EXPECT_EQ((std::vector<uint32_t>{words[17], words[18], words[19]}),
              (std::vector<uint32_t>{0x2500581D, 3, 0x1F0007}));
    EXPECT_EQ(flags, 0x14u);
    at = words;
    cilEmitStageEnableRegs(&flags, &at);
    ASSERT_EQ(at - words, 3);
    EXPECT_EQ((std::vector<uint32_t>{words[0], words[1], words[2]}), (std::vector<uint32_t>{0x2500581D, 1, 1}));
}

// The escape read-back: the register dump's 512 bytes after its first 8,
// copied only when the escape succeeds.
HRESULT g_escapeAnswer = S_OK;
uint32_t g_escapeSelector = 0, g_escapeSize = 0;
HRESULT DumpEscape(const __CilEscapeRequest *request)
{
    auto *bytes = static_cast<uint8_t *>(request->record);
    std::memcpy(&g_escapeSelector, bytes, 4);
    g_escapeSize = request->size;
    for (uint32_t i = 8; i < request->size; i++)
        bytes[i] = uint8_t(i * 3);
    return g_escapeAnswer;
}

TEST_F(CountersTest, TheEscapeReadBackCopiesTheDumpOnlyWhenItSucceeded)
{
    ASSERT_EQ(perfCreateQuery(&device_, &counters_, &query_, 0), S_OK);
    const CilEscapeFunction saved = head_.sendEscape;
    head_.sendEscape = DumpEscape;
    g_escapeAnswer = E_FAIL;
    std::memset(query_.results, 0xEE, sizeof query_.results);
    EXPECT_EQ(perfReadCountersEscape(&query_, &device_, 7), E_FAIL);
    EXPECT_EQ(query_.results[0][0], 0xEE) << "a failed escape copies nothing";
    g_escapeAnswer = S_OK;
    EXPECT_EQ(perfReadCountersEscape(&query_, &device_, 7), S_OK);
    head_.sendEscape = saved;
    EXPECT_EQ(g_escapeSelector, 7u);
    EXPECT_EQ(g_escapeSize, 520u);
    for (uint32_t i = 0; i < kCilCounterAreaBytes; i++)
        ASSERT_EQ(query_.results[0][i], uint8_t((i + 8) * 3)) << i;
}

TEST_F(StageResourcesTest, ConstantResetCoversTheShadersPagesWhenDue)
{
    ScContext context = {};
    context.constantsUsed = 40; // three pages
    shader_.context = &context;
    CilStageResetState reset = {};
    uint32_t words[16] = {}, *at = words;
    cilResetStageConstRegs(&binding_, &reset, &device_, nullptr, &at);
    EXPECT_EQ(at, words) << "not due";
    reset.resetBits = 0x4; // the pixel stage's bit
    reset.constantsChanged = 1;
    cilResetStageConstRegs(&binding_, &reset, &device_, nullptr, &at);
    ASSERT_EQ(at - words, 7);
    EXPECT_EQ(words[0], 0x25000001u | 2u << 16 | 13u << 10 | 0x34u << 2);
    EXPECT_EQ(reset.constantsChanged, 0u);
    shader_.context = nullptr;
}

// A fast-cleared target sampled as a texture is expanded before the draw
// reads it (the engine records expansion passes without drawing them: the
// slice entry says what ran), a slot the shader does not read is left.
TEST_F(StageResourcesTest, BoundFastClearedTexturesAreExpandedFirst)
{
    Header x = Target(64, 64);
    x.format = 87;
    x.usage |= kResUsageTexture;
    Made *m = Create(x);
    ASSERT_NE(m, nullptr);
    CilView rtv = {};
    rtv.kind = kCilViewRenderTarget, rtv.resource = m->r, rtv.dimension = m->r->kind;
    rtv.levels = 1, rtv.slices = 1, rtv.format = m->r->format;
    const CilViewRequest request = {device_.clientCode, 0, &rtv};
    ASSERT_EQ(resInitRenderTargetView(&device_, &request), S_OK);
    CilClearArgs clear = {};
    clear.colorViews[0] = &rtv;
    clear.right = clear.bottom = 64;
    clear.clearControl = kClearColor;
    const uint32_t value = 0x00C0FFEE;
    std::memcpy(clear.colorValues[0], &value, 4);
    clear.writeMasks[0] = 15;
    ASSERT_EQ(resClear(&device_, &clear), S_OK);
    const uint8_t &flags = m->r->subresources[0].slices[0].clearFlags;
    constexpr uint8_t kClearValid = 1, kClearExpanded = 2;
    ASSERT_EQ(flags, kClearValid) << "a whole clear only records its value";

    binding_.views[3] = Srv(m->r); // not read by the shader
    EXPECT_EQ(Emit([&](uint32_t **at) { cilValidateBoundSurfaces(&device_, &binding_, 0, at); }), 0u);
    EXPECT_EQ(flags, kClearValid);
    Declare(3, 0);
    EXPECT_GT(Emit([&](uint32_t **at) { cilValidateBoundSurfaces(&device_, &binding_, 0, at); }), 0u);
    EXPECT_EQ(flags, kClearValid | kClearExpanded) << "expanded before it is sampled";
    EXPECT_EQ(Emit([&](uint32_t **at) { cilValidateBoundSurfaces(&device_, &binding_, 0, at); }), 0u)
        << "nothing is left to expand";
}

// ---- Per-slot data -------------------------------------------------------------------------

// Slot s's 64 floats fill row s of the stage texture, element pairs 2k and
// 2k + 1 taking floats 8k to 8k + 7; the stage's window register then
// holds the texture's address. Slots without data, outside the 16 and
// those of a stage without its texture write nothing.
TEST_F(StageResourcesTest, SlotDataFillsItsRowsOfTheStageTexture)
{
    struct Case {
        uint32_t stage, block, reg;
    } const cases[] = {{kCilStagePixel, 17, 0x94}, {kCilStageVertex, 14, 0x40}, {kCilStageGeometry, 14, 0x80}};
    std::vector<float> data[16];
    for (uint32_t s : {1u, 3u, 15u}) {
        data[s].resize(64);
        for (uint32_t i = 0; i < 64; i++)
            data[s][i] = float(s * 1000 + i) + 0.25f;
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stage);
        cilDestroyStageBinding(&device_, &binding_);
        binding_ = {};
        binding_.type = c.stage;
        EXPECT_EQ(Emit([&](uint32_t **at) { cilUploadStageConstantData(&device_, &binding_, at); }), 0u)
            << "no stage texture";
        binding_.resource = resCreatePlaceholder(&device_);
        ASSERT_NE(binding_.resource, nullptr);
        const CilResource &r = *binding_.resource;
        const CilAllocRecord &record = r.allocRecords[0];
        const std::vector<uint8_t> before = Fill(&record, 5);
        binding_.slotDataMask = 1u << 1 | 1u << 3 | 1u << 5 | 1u << 15 | 1u << 17; // no data for 5; 17 is past the slots
        for (uint32_t s = 0; s < 16; s++)
            binding_.slotData[s] = data[s].empty() ? nullptr : data[s].data();
        EXPECT_GT(Emit([&](uint32_t **at) { cilUploadStageConstantData(&device_, &binding_, at); }), 0u);

        // Element (x, y) of the 16 x 16 surface of 16-byte elements, as the
        // chip lays it out.
        const CilSubresource &level = r.subresources[0];
        const simhw::TileInterleave *tile = simhw::FindTileInterleave(16);
        ASSERT_NE(tile, nullptr);
        auto at = [&](uint32_t x, uint32_t y) {
            const uint32_t in = (r.layout & kResLayoutTiled)
                                    ? simhw::InterleavedOffset(*tile, simhw::TilesAcross(*tile, level.paddedWidth), x, y)
                                    : y * level.pitch + x * 16;
            return level.slices[0].offset + in;
        };
        std::vector<uint8_t> want = before;
        for (uint32_t s = 0; s < 16; s++)
            for (uint32_t i = 0; !data[s].empty() && i < 64; i++)
                std::memcpy(want.data() + at(2 * (i / 8) + i % 8 / 4, s) + 4 * (i % 4), &data[s][i], 4);
        EXPECT_EQ(Read(&record), want);
        const uint32_t address = Reg(c.block, c.reg);
        float seen = 0;
        EXPECT_TRUE(engine_->ReadGpu(uint64_t(address) + at(6, 3), &seen, 4));
        EXPECT_EQ(seen, data[3][24]) << "the window points at the texture";
        const auto units = Packets(device_.regDefaults[19]);
        ASSERT_FALSE(units.empty());
        EXPECT_EQ(units.back()[1], address);
    }
}


// ---- Immediate constants, scratch buffer, reg 22.69 --------------------------------------

// Dirty registers 3-5 and 7 of group 0 land as two pieces, 48 bytes at 48
// and 16 bytes at 112, behind the target's offset; a dirty group at or
// above the table's count writes nothing, and so does a call that finds no
// command space.
TEST_F(StageResourcesTest, DirtyImmediateConstantsUploadInRuns)
{
    CilAllocRecord *target = MakeBuffer(4096);
    const std::vector<uint8_t> before = Fill(target, 3);
    auto table = std::make_unique<ScConstTable>();
    for (uint32_t g = 0; g < 2; g++)
        for (uint32_t i = 0; i < 64; i++)
            table->groups[g].values[i] = 0x10000u * (g + 1) + i;
    CilImmediateConstants dirty = {};
    dirty.table = table.get();
    dirty.groupCount = 1;
    dirty.dirtyGroups = 0x3;
    dirty.dirtyRegisters[0] = 1u << 3 | 1u << 4 | 1u << 5 | 1u << 7;
    dirty.dirtyRegisters[1] = 1u; // group 1 lies beyond the count
    CilUploadRequest request = {};
    request.destination = target;
    request.destinationOffset = 1024;
    request.flags = kCilUploadInlineData;
    ASSERT_EQ(cilUploadImmediateConstants(&device_, &dirty, &request, nullptr), S_OK);
    Submit();
    std::vector<uint8_t> want = before;
    std::memcpy(want.data() + 1024 + 48, &table->groups[0].values[12], 48);
    std::memcpy(want.data() + 1024 + 112, &table->groups[0].values[28], 16);
    EXPECT_EQ(Read(target), want);

    uint32_t *held = nullptr;
    __CmSpaceRequest space = {};
    space.count = 4;
    space.writePointer = &held;
    ASSERT_EQ(cmGetSpace(&head_, &space), S_OK);
    dirty.groupCount = 2;
    EXPECT_EQ(cilUploadImmediateConstants(&device_, &dirty, &request, nullptr), E_FAIL);
    cmCommit(&head_, 0, 0);
    Submit();
    EXPECT_EQ(Read(target), want) << "nothing uploaded";
    EXPECT_EQ(cilUploadImmediateConstants(&device_, nullptr, &request, nullptr), E_INVALIDARG);
}

// The scratch shape, worked by hand: c = n / 64 (1 for none); on the wide
// chips or past 32, b = (c + 63) / 64 blocks of 4096 and d = log2 b; else
// b = (c + 3) / 4 blocks of 256 and d = (b - 1) | 8.
TEST(StageScratch, ShapesOfTheRequiredUnits)
{
    struct Case {
        uint32_t units;
        bool wide;
        uint32_t size, mode;
    } cases[] = {
        {100, false, 256, 8},      {0, false, 0, 8},           {64 * 32, false, 2048, 15},
        {64 * 40, false, 4096, 0}, {64 * 200, false, 16384, 2}, {64 * 320, false, 20480, 2},
        {100, true, 4096, 0},      {0, true, 0, 0},            {64 * 300, true, 20480, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.units) + (c.wide ? " wide" : ""));
        uint32_t size = 0, mode = 0;
        cilScratchShape(c.units, c.wide, &size, &mode);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(mode, c.mode);
    }
}

// The buffer is made for its shape and kept while the shape stays; a new
// shape replaces it, none frees it; the engine holds its base and mode. A
// refused allocation leaves no buffer and no base.
TEST_F(StageResourcesTest, TheScratchBufferFollowsItsShape)
{
    CilScratchBuffer scratch = {};
    scratch.requiredUnits = 100;
    auto ensure = [&](HRESULT want) {
        Emit([&](uint32_t **at) { EXPECT_EQ(cilEnsureScratchBuffer(&device_, &scratch, at), want); });
    };
    ensure(S_OK);
    ASSERT_NE(scratch.allocation.handle, 0u);
    EXPECT_EQ(scratch.recordedSize, 256u);
    EXPECT_GE(scratch.allocation.size, 256u * 64);
    EXPECT_EQ(Reg(10, 0xE2) >> 28, 8u);
    const simdxgk::Allocation *placed = Placed(scratch.allocation);
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(Reg(10, 0xE8), uint32_t(placed->address)) << "the base the kernel patched";
    const uint32_t first = scratch.allocation.handle;
    ensure(S_OK);
    EXPECT_EQ(scratch.allocation.handle, first) << "the same shape keeps the buffer";

    scratch.requiredUnits = 64 * 40;
    ensure(S_OK);
    EXPECT_EQ(scratch.recordedSize, 4096u);
    EXPECT_EQ(Reg(10, 0xE2) >> 28, 0u);
    scratch.requiredUnits = 0;
    ensure(S_OK);
    EXPECT_EQ(scratch.allocation.handle, 0u) << "no units, no buffer";

    scratch.requiredUnits = 100;
    failAllocate_ = true;
    ensure(E_OUTOFMEMORY);
    failAllocate_ = false;
    EXPECT_EQ(scratch.allocation.handle, 0u);
    EXPECT_EQ(scratch.recordedSize, 0u);
    ensure(S_OK);
    EXPECT_NE(scratch.allocation.handle, 0u) << "the next call starts from no buffer";
    scratch.requiredUnits = 0;
    ensure(S_OK);
}

// On the chips with flags 0x300, a pixel shader that asks for it while the
// control word has a zero low byte and bit 9 forces target 0's reg 22.69
// state on; once it no longer does, the control word's bit 0 and the mode
// nibble come back. Other chips get nothing.
TEST_F(StageResourcesTest, RegisterSixtyNineIsForcedAndRestored)
{
    auto context = std::make_unique<ScContext>();
    shader_.context = context.get();
    context->flagsWord = 2;
    binding_.pixelControl = 0x200;
    __CilChip *chip = device_.chip;
    ASSERT_NE(chip, nullptr);
    const uint32_t saved = chip->revisionBit;
    EXPECT_EQ(Emit([&](uint32_t **at) { cilShaderStateHelper(&device_, &binding_, at, 0x2400); }), 0u)
        << "a chip without the flags";
    chip->revisionBit = 0x100;
    EXPECT_EQ(Emit([&](uint32_t **at) { cilShaderStateHelper(&device_, &binding_, at, 0x2400); }), 3u);
    EXPECT_EQ(binding_.stateForced, 1u);
    EXPECT_EQ(Reg(22, 0x69) & 0x3C01, 1u) << "on, with the mode's mask bits cleared";
    binding_.pixelControl = 0x201;
    Emit([&](uint32_t **at) { cilShaderStateHelper(&device_, &binding_, at, 0x9); });
    EXPECT_EQ(binding_.stateForced, 0u);
    EXPECT_EQ(Reg(22, 0x69) & 0x3C01, 0x2401u) << "the control word's bit 0 with the mode nibble";
    EXPECT_EQ(Emit([&](uint32_t **at) { cilShaderStateHelper(&device_, &binding_, at, 0x9); }), 0u);
    context->flagsWord = 3; // bit 0 set: not forced
    binding_.pixelControl = 0x200;
    EXPECT_EQ(Emit([&](uint32_t **at) { cilShaderStateHelper(&device_, &binding_, at, 0x9); }), 0u);
    chip->revisionBit = saved;
    shader_.context = nullptr;
}

// ---- XRGB packing ------------------------------------------------------------------------

// The decision follows the front end's state: requested or forced turns
// packing on, a format class above 4 turns it off, another class keeps
// what the targets' clears allow (none here: the device's current mode);
// reg 22.01 bit 27 is written only when the decision changes. Off chip 14
// or with the option off nothing is written.
TEST_F(StageResourcesTest, XrgbPackingIsWrittenWhenItsDecisionChanges)
{
    ASSERT_EQ(cilDeviceChipCode(&device_), 14u);
    device_.options.QxGDW_XRGBPacking = 1;
    CilXrgbPacking record = {};
    const CilXrgbTargets none = {nullptr, 0};
    struct Step {
        uint8_t next, pending;
        uint32_t written;
        bool on;
    } steps[] = {
        {kCilPackRequested, 0, 4, true}, {kCilPackRequested, 0, 0, true}, {5, 0, 4, false},
        {2, 0, 0, false},                {kCilPackForced, 0, 4, true},   {kCilPackForced, 1, 0, true},
        {3, 0, 0, true},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(int(st.next));
        record.next = st.next;
        record.pending = st.pending;
        EXPECT_EQ(Emit([&](uint32_t **at) { cilUpdateXrgbPacking(&record, at, &device_, &none); }), st.written);
        EXPECT_EQ((record.previous & kCilPackOn) != 0, st.on);
        EXPECT_EQ(device_.fastClearMode, st.on ? 1u : 0u);
        EXPECT_EQ((Reg(22, 1) >> 27 & 1) != 0, st.on) << "the engine's packing bit";
    }
    EXPECT_EQ(record.words[1], 0x25005805u);
    record.next = 6;
    device_.options.QxGDW_XRGBPacking = 0;
    EXPECT_EQ(Emit([&](uint32_t **at) { cilUpdateXrgbPacking(&record, at, &device_, &none); }), 0u);
    device_.options.QxGDW_XRGBPacking = 1;
    __CilChip *chip = device_.chip;
    const uint32_t code = chip->chipCode;
    chip->chipCode = 13;
    EXPECT_EQ(Emit([&](uint32_t **at) { cilUpdateXrgbPacking(&record, at, &device_, &none); }), 0u);
    chip->chipCode = code;
    device_.options.QxGDW_XRGBPacking = 0;
}

} // namespace
