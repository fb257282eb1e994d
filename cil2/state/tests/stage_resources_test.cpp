// Draw-time stage resources through the real path: views over textures the
// layer created, the emitters into the command stream, the kernel driver's
// check and patch, and the simulated engine's texture registers and memory.
#include <cmath>
#include <cstring>
#include <deque>
#include <string>

#include "resource/resource.h"
#include "shader/shader.h"
#include "state/stage_resources.h"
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
    Declare(2, 1); // an empty slot
    Declare(5, 0);
    Declare(9, 2); // clean: not emitted
    binding_.views[5] = v;
    binding_.textureRefresh[0] = 1u << 2 | 1u << 5;
    Emit([&](uint32_t **at) { cilEmitTextureDescriptors(&device_, &binding_, at); });

    ExpectDescriptor({Reg(17, 20), Reg(17, 21), Reg(17, 22), Reg(17, 23)}, v);
    // The engine samples the texture through unit 0: texel centres.
    for (uint32_t y : {0u, 7u, 31u})
        for (uint32_t x : {0u, 13u, 63u}) {
            float texel[4] = {};
            std::string why;
            ASSERT_TRUE(engine_->ThreeD().SampleTexture(0, (x + 0.5f) / 64, (y + 0.5f) / 32, texel, &why)) << why;
            const uint32_t w = TexelWord(x, y);
            const float expected[4] = {(w >> 16 & 0xFF) / 255.0f, (w >> 8 & 0xFF) / 255.0f, (w & 0xFF) / 255.0f,
                                       (w >> 24) / 255.0f};
            for (uint32_t c = 0; c < 4; c++)
                EXPECT_NEAR(texel[c], expected[c], 1e-6) << x << "," << y << " channel " << c;
        }
    std::string why;
    float texel[4];
    EXPECT_FALSE(engine_->ThreeD().SampleTexture(1, 0.5f, 0.5f, texel, &why)) << "unit 1 holds no texture";
    EXPECT_EQ(Reg(17, 24), kCilEmptyDescriptor);
    EXPECT_EQ(Packets(0x25034460).size(), 1u); // sampler 1: the empty slot
    EXPECT_TRUE(Packets(0x25034470).empty()) << "a clean slot is not written";
    // The samplers' declarations (0: slot 2, 1: slot 5) have their modes due.
    EXPECT_EQ(binding_.samplerModeRefresh, 0x3u);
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

} // namespace
