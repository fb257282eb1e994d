// The internal pass state: entering and leaving the pass mode, the cache
// flush groups, the colour, depth and control words of a pass, with the
// targets of real allocations patched by the kernel driver and read back
// from the engine's registers.
#include "tests/pass_fixture.h"

namespace
{

using PassState = PassTest;

TEST_F(PassState, EnteringAndLeavingThePassMode)
{
    device_.clientCode = kCilClientD3D10;
    std::vector<uint32_t> enter =
        Emit(kEngPassStateDwords, [&](uint32_t **at) { engEmitPassState(0, &device_, at); });
    EXPECT_EQ(enter, (std::vector<uint32_t>{0x24000000, 53}));
    const uint64_t serial = device_.passSerial;
    device_.syncPending = 1;
    const std::vector<uint32_t> leave =
        Emit(kEngPassStateDwords, [&](uint32_t **at) { engEmitPassState(1, &device_, at); });
    // Chip 14 with a synchronisation pending: eleven words of state, then
    // the skip packet that carries the re-reference patches.
    const std::vector<uint32_t> expected = {0x54005808, 0x54001C40,       0x54001408, 0x54001803, 0x54001808,
                                            0x54001C03, 0x54005803,       0x24000000, 61,         0x54001C04,
                                            0x54001804, kCilSkipOneDword, 0};
    EXPECT_EQ(leave, expected);
    EXPECT_EQ(device_.passSerial, serial + 1);
    device_.clientCode = kCilClientD3D9;
    enter = Emit(kEngPassStateDwords, [&](uint32_t **at) { engEmitPassState(0, &device_, at); });
    EXPECT_EQ(enter[1], 52u);
    Run();
    const simd3d9::KeptBuffer &batch = runtime_->Buffers().back();
    std::vector<uint32_t> kinds;
    for (const auto &patch : batch.patches)
        kinds.push_back(patch.DriverId);
    EXPECT_EQ(kinds, (std::vector<uint32_t>{56, 57, 58, 59, 60, 65, 66, 71}));
}

TEST_F(PassState, FlushMasks)
{
    EXPECT_TRUE(
        Emit(kEngCacheFlushDwords, [&](uint32_t **at) { engEmitCacheFlushMask(&device_, 0, at); }).empty());
    UseChip(kCilChip13);
    device_.fences.pendingWaitMask = 0x120;
    const std::vector<uint32_t> words =
        Emit(kEngCacheFlushDwords, [&](uint32_t **at) { engEmitCacheFlushMask(&device_, 8, at); });
    const std::vector<uint32_t> expected = {0x55000008, 0x01,       0x55360004, 0x01,
                                            0x18040000, 0x54000802, 0x54000801, 0x55000008,
                                            0x08,       0x55220004, 0x08,       0x18040000};
    EXPECT_EQ(words, expected);
    EXPECT_EQ(device_.fences.pendingWaitMask, 0u);
    cmResetBuffer(&contexts_[0]);
}

TEST_F(PassState, ALinearColourTargetAndItsPatchedAddressOnTheEngine)
{
    ResourceSpec s;
    s.layout = kResLayoutLinear, s.width = 1024, s.height = 8, s.tags = false;
    CilResource *r = Make(s);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->subresources[0].pitch, 4096u);
    const CilPassTargetRequest request = {r, 0, 0, nullptr, 0};
    const std::vector<uint32_t> words = Emit(kEngPassColorTargetDwords, [&](uint32_t **at) {
        EXPECT_EQ(engEmitPassColorTarget(&device_, &request, at), S_OK);
    });
    ASSERT_GE(words.size(), 17u);
    EXPECT_EQ(words[2], 0x2400589Cu);
    EXPECT_EQ(words[3], 64u);
    EXPECT_EQ(words[6], 0x240059C4u);
    EXPECT_EQ(words[7] >> 29 & 1, 1u);
    EXPECT_EQ(words[9] & 0x3C01, 0x3C01u) << "enabled, every channel written";
    Run();
    EXPECT_EQ(Reg(0x587C), (Placed(r->allocRecords[0]) + r->subresources[0].slices[0].offset) & ~0x3Fu);
    EXPECT_EQ(Reg(0x589C), 64u);
    EXPECT_EQ(Reg(0x59A8), 0u) << "target 1 is off";
}

TEST_F(PassState, ColourTargetsFromViewsAndDepthTargetsOfARealResource)
{
    ResourceSpec s;
    CilResource *r = Make(s);
    ASSERT_NE(r, nullptr);
    CilView v{};
    v.kind = kCilViewRenderTarget, v.resource = r, v.dimension = r->kind, v.levels = 1, v.slices = 1,
    v.format = r->format;
    const CilViewRequest request = {kCilClientD3D9, 0, &v};
    ASSERT_EQ(resInitRenderTargetView(&device_, &request), S_OK);
    r->subresources[0].slices[0].clearFlags = 1;
    const uint32_t clear[4] = {1, 2, 3, 4};
    std::memcpy(r->subresources[0].slices[0].clearValue, clear, 16);
    CilPassTargetSet set{};
    set.views[2] = &v;
    set.channelMasks[2] = 0x5;
    uint32_t compression = 9;
    const std::vector<uint32_t> words = Emit(kEngPassColorTargetsDwords, [&](uint32_t **at) {
        compression = engEmitPassColorTargets(&device_, &set, at);
    });
    EXPECT_EQ(compression, 0u);
    EXPECT_EQ(words[0], 0x240059A4u) << "target 0 off";
    EXPECT_EQ(words[4], 0x2400587Cu + 8) << "target 2";
    ResourceSpec d;
    d.usage = kResUsageDepth, d.format = 45, d.tags = false;
    CilResource *depth = Make(d);
    ASSERT_NE(depth, nullptr);
    depth->depthSide->hizCompanion = nullptr;
    Emit(kEngDepthTargetsDwords,
         [&](uint32_t **at) { EXPECT_EQ(engEmitDepthPassTargets(depth, &device_, 0, at), S_OK); });
    Run();
    EXPECT_EQ(Reg(0x587C + 8), (Placed(r->allocRecords[0]) + r->subresources[0].slices[0].offset) & ~0x3Fu);
    EXPECT_EQ(Reg(0x59A4 + 8) >> 10 & 0xF, 0x5u) << "the channel mask";
    EXPECT_EQ(Reg(0x59A4 + 8) >> 18 & 1, 1u) << "fast-cleared";
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(Reg(0x5924 + 32 + 4 * i), clear[i]);
    EXPECT_EQ(Reg(0x1C2C), Placed(depth->allocRecords[0]) >> 14) << "the depth address";
    EXPECT_EQ(Reg(0x1C18), 2u) << "24-bit depth";
    EXPECT_EQ(Reg(0x1C28) & 1, 1u);
}

TEST_F(PassState, DepthTestWordsAndTargetState)
{
    device_.lastDepthSelector = 0;
    const std::vector<uint32_t> test = Emit(kEngPassDepthTestDwords, [&](uint32_t **at) {
        engEmitPassDepthTest(1, 2, &device_, 1, 1, 1, 1, 1, at);
    });
    const uint32_t g = 1 | 2 << 1 | 1u << 27;
    const std::vector<uint32_t> expected = {0x24005804, g | 0x10,  0x54005803, 0x54401001,
                                            0x54005803, // the flush of mask 4
                                            0x24005804, g | 0x20,  0x54401001, 0x24005804,
                                            g | 0x400,  0x54401001};
    EXPECT_EQ(test, expected);

    uint32_t *cursorWords = nullptr;
    std::vector<uint32_t> state = Emit(kEngPassTargetStateDwords, [&](uint32_t **at) {
        cursorWords = *at;
        const CilPassTargetState request = {1, 7, at};
        engEmitPassTargetState(&request, &device_);
    });
    auto value = [&state](uint32_t header) {
        for (size_t i = 0; i + 1 < state.size(); i++)
            if (state[i] == header)
                return state[i + 1];
        return 0xDEADu;
    };
    EXPECT_EQ(value(0x24001400) >> 1 & 3, 3u);
    EXPECT_EQ(value(0x24001814), 1u << 4) << "mode 7 counts as 0";
    EXPECT_EQ(value(0x24001C00), (1024u | 1) << 5);
    EXPECT_EQ(value(0x24001800), 0x80000Eu);
    Run();
    EXPECT_EQ(Reg(0x5804), g | 0x400);
    EXPECT_EQ(Reg(0x1400), 7u);
}

TEST_F(PassState, ReferencingEveryAllocationAndMarkingBindingsDirty)
{
    ResourceSpec s;
    s.usage = kResUsageRenderTarget | kResUsageTexture;
    CilResource *r = Make(s);
    ASSERT_NE(r, nullptr);
    const std::vector<uint32_t> words = Emit(kResReferenceDwords + 1, [&](uint32_t **at) {
        const CilReferenceAllRequest request = {&device_, 0, 1, at};
        EXPECT_EQ(resReferenceAllAllocations(&request, r, &device_), S_OK);
    });
    ASSERT_EQ(words.size(), 6u);
    EXPECT_EQ(words.back(), 0x54000000u);
    Run();

    r->bindingWords[kResBindColorTargets] = 0x4;
    r->bindingWords[kResBindPixelTextures] = 0x10;
    r->bindingWords[kResBindStreams] = 0x2;
    device_.prepareTargetMask = device_.pixelDescriptorRefresh = device_.streamRefreshMask = 0;
    r->subresources[0].stateWord &= ~kSubStateFastClear;
    resMarkBindingsDirty(r, 0, &device_);
    EXPECT_EQ(device_.prepareTargetMask, 0u) << "not fast-clear capable";
    r->subresources[0].stateWord |= kSubStateFastClear;
    resMarkBindingsDirty(r, 0, &device_);
    EXPECT_EQ(device_.prepareTargetMask, 0x4u);
    EXPECT_EQ(device_.pixelDescriptorRefresh, 0x10u);
    EXPECT_EQ(device_.streamRefreshMask, 0x2u);
}

} // namespace
