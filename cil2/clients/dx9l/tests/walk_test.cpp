// The dirty bookkeeping and the draw-time validation over a table of
// recording handlers: the order and the bits each handler receives, the
// reset, the cascade of a handler's own marks, what validation writes
// beside the handlers, a failing step that keeps the later marks, and the
// force flag of multi-GPU devices.
#include <array>
#include <utility>

#include "state/pending_services.h"
#include "state_fixture.h"
#include "wire/register_packet.h"

namespace
{

struct Ran {
    uint32_t group, bits;
    bool operator==(const Ran &) const = default;
};
std::vector<Ran> g_ran;
// A handler may mark one group with some bits when it runs.
std::map<uint32_t, std::pair<uint32_t, uint32_t>> g_cascade;

template <uint32_t Group> void Record(HardwareDevice *hw, uint32_t bits)
{
    g_ran.push_back({Group, bits});
    // As its handler does, the depth-stencil group remembers the key it emitted.
    if constexpr (Group == SG_DEPTH_STENCIL_CONTROL)
        hw->st.dsLastKey = hw->st.dsKey;
    if (auto it = g_cascade.find(Group); it != g_cascade.end())
        MarkStateBits(hw, it->second.first, it->second.second);
}

template <uint32_t... Groups>
std::array<StateGroupRow, kStateGroupCount> WalkRecording(std::integer_sequence<uint32_t, Groups...>)
{
    return {StateGroupRow{kStateEmissionTable[Groups].fullMask, kStateEmissionTable[Groups].pass,
                          Record<Groups>, kStateEmissionTable[Groups].marks}...};
}
const std::array<StateGroupRow, kStateGroupCount> kWalkRecording =
    WalkRecording(std::make_integer_sequence<uint32_t, kStateGroupCount>{});

class Walk : public StateFixture
{
  protected:
    void SetUp() override
    {
        StateFixture::SetUp();
        g_ran.clear();
        g_cascade.clear();
    }
    // A validation over the recording table. Every validation opens with
    // the draw-time shader binding's register words (the chip's 0x30300
    // words, then block 17 register 19); they are checked here and taken
    // off, so that the cases read what follows them.
    HRESULT Run()
    {
        const HRESULT status = Validate(kWalkRecording.data());
        const std::vector<uint32_t> binding = {0x250029D8, 0, 0x25002B0C, 0, 0x25003414, 0, 0x2500444C, 0};
        if (status == S_OK || written_.size() >= binding.size()) {
            EXPECT_TRUE(written_.size() >= binding.size() &&
                        std::equal(binding.begin(), binding.end(), written_.begin()))
                << "the shader binding's words lead";
            if (written_.size() >= binding.size())
                written_.erase(written_.begin(), written_.begin() + binding.size());
        }
        return status;
    }
    // What a validation leaves: every key settled, nothing marked.
    void Settle()
    {
        ASSERT_EQ(Run(), S_OK);
        g_ran.clear();
    }
    std::vector<uint32_t> RanGroups() const
    {
        std::vector<uint32_t> groups;
        for (const Ran &r : g_ran)
            groups.push_back(r.group);
        return groups;
    }
};

TEST_F(Walk, TheTableHoldsThePassInvariant)
{
    for (uint32_t g = 0; g < kStateGroupCount; g++)
        for (uint32_t m = 0; m < kStateGroupCount; m++)
            if (kStateEmissionTable[g].marks >> m & 1) {
                EXPECT_GT(kStateEmissionTable[m].pass, kStateEmissionTable[g].pass)
                    << kStateGroupNames[g] << " marks " << kStateGroupNames[m];
            }
    EXPECT_EQ(Hw()->st.dirty.passCount, 7u);
}

TEST_F(Walk, AResetRunsEveryGroupOnceInPassThenGroupOrderWithItsResetMask)
{
    ASSERT_EQ(Run(), S_OK);
    std::vector<Ran> expected;
    for (uint32_t pass = 0; pass < kStatePassCount; pass++)
        for (uint32_t g = 0; g < kStateGroupCount; g++)
            if (kStateEmissionTable[g].pass == pass)
                expected.push_back({g, kStateEmissionTable[g].fullMask});
    EXPECT_EQ(g_ran, expected);
    EXPECT_TRUE(Marks().empty());
    EXPECT_EQ(Hw()->dirtyAll, 0);
    g_ran.clear();
    ASSERT_EQ(Run(), S_OK);
    EXPECT_TRUE(g_ran.empty()) << "a draw after unchanged state runs no handler";
}

TEST_F(Walk, AGroupMarkedTwiceIsListedOnceWithTheOrOfItsBits)
{
    Settle();
    MarkStateDirty(Hw(), StateMark(SG_STREAM_OFFSETS, 3));
    MarkStateDirty(Hw(), StateMark(SG_CULL_MODE));
    MarkStateDirty(Hw(), StateMark(SG_STREAM_OFFSETS, 9));
    EXPECT_EQ(St().dirty.passes[0].count, 2u);
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(g_ran, (std::vector<Ran>{{SG_STREAM_OFFSETS, 0x208}, {SG_CULL_MODE, 1}}));
}

TEST_F(Walk, GroupsRunInTheOrderTheyWereFirstMarkedWithinAPass)
{
    Settle();
    for (uint32_t g : {SG_SHADE_MODE, SG_STREAM_BUFFERS, SG_ANTIALIAS, SG_FILL_MODE, SG_LAST_PIXEL})
        MarkStateDirty(Hw(), g, 0);
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(RanGroups(), (std::vector<uint32_t>{SG_SHADE_MODE, SG_STREAM_BUFFERS, SG_LAST_PIXEL,
                                                  SG_FILL_MODE, SG_ANTIALIAS}));
}

TEST_F(Walk, AGroupAHandlerMarksRunsLaterInTheSameWalkWithTheBitsOred)
{
    Settle();
    // SG_RENDER_TARGETS (pass 0) marks SG_COLOR_WRITE_MASK (pass 1) bit 2,
    // which the application had marked with bit 0; SG_COLOR_WRITE_MASK in
    // turn marks SG_DEPTH_STENCIL_CONTROL (pass 4).
    g_cascade[SG_RENDER_TARGETS] = {SG_COLOR_WRITE_MASK, 0x4};
    g_cascade[SG_COLOR_WRITE_MASK] = {SG_DEPTH_STENCIL_CONTROL, 0x1};
    MarkStateDirty(Hw(), StateMark(SG_COLOR_WRITE_MASK, 0));
    MarkStateDirty(Hw(), StateMark(SG_RENDER_TARGETS, 1));
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(g_ran,
              (std::vector<Ran>{
                  {SG_RENDER_TARGETS, 0x2}, {SG_COLOR_WRITE_MASK, 0x5}, {SG_DEPTH_STENCIL_CONTROL, 0x1}}));
    EXPECT_TRUE(Marks().empty()) << "one walk settles the cascade";
}

TEST_F(Walk, APassCountIsReadAgainAfterEveryHandler)
{
    Settle();
    // Only a test table breaks the invariant: a pass-0 handler appending a
    // pass-0 group still sees it run in the same walk.
    g_cascade[SG_CULL_MODE] = {SG_SHADE_MODE, 0x1};
    MarkStateDirty(Hw(), StateMark(SG_CULL_MODE));
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(g_ran, (std::vector<Ran>{{SG_CULL_MODE, 1}, {SG_SHADE_MODE, 1}}));
    EXPECT_TRUE(Marks().empty());
}

TEST_F(Walk, OutOfRangeMarksStopTheDebugBuild)
{
#ifndef NDEBUG
    EXPECT_DEATH(MarkStateDirty(Hw(), 55, 0), "");
    EXPECT_DEATH(MarkStateDirty(Hw(), SG_FOG, 32), "");
#else
    Clean();
    MarkStateDirty(Hw(), 55, 0);
    MarkStateDirty(Hw(), SG_FOG | 32u << 16);
    EXPECT_TRUE(Marks().empty());
#endif
}

TEST_F(Walk, ValidationLeadsWithTheDrawWordAndCopiesTheLinkageBlockOnce)
{
    for (uint32_t i = 0; i < kLinkageBlockDwords; i++)
        Hw()->linkage.templateBlock[i] = 0xA0000000 + i;
    ASSERT_EQ(Run(), S_OK);
    ASSERT_GE(written_.size(), 1 + kLinkageBlockDwords);
    EXPECT_EQ(written_[0], 0x54005c01u);
    const std::vector<uint32_t> block(written_.end() - kLinkageBlockDwords, written_.end());
    for (uint32_t i = 0; i < kLinkageBlockDwords; i++)
        ASSERT_EQ(block[i], 0xA0000000 + i) << "dword " << i;
    EXPECT_EQ(Hw()->linkage.lastEmitted, 0);
    // The same key again: nothing beyond the lead word.
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(written_, std::vector<uint32_t>{0x54005c01u});
    // A new key (points): a new block, emitted against the last one; only
    // its first packet (header and one word) differs.
    Hw()->linkage.templateBlock[1] = 0x5EED;
    St().primitiveClass = 1;
    MarkStateDirty(Hw(), StateMark(SG_PRIMITIVE_CLASS));
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(Hw()->linkage.lastEmitted, 1);
    EXPECT_EQ(Hw()->linkage.key[kLinkFlags] & kLinkFlagPoints, kLinkFlagPoints);
    ASSERT_GE(written_.size(), 3u);
    EXPECT_EQ(std::vector<uint32_t>(written_.end() - 2, written_.end()),
              (std::vector<uint32_t>{0xA0000000u, 0x5EEDu}));
}

TEST_F(Walk, InstancedStreamsWriteTheirDividerForEveryInputTheyFeed)
{
    Settle();
    HwShaderProgram vertex = {};
    vertex.id = 5;
    vertex.kind = 0xFFFE;
    vertex.inputMask = 0x5; // inputs 0 and 2
    __CilShaderVariant base = {};
    vertex.baseVariant = &base;
    ASSERT_EQ(Call(kHwSetVertexShader, &vertex), S_OK);
    const D3DDDIARG_SETSTREAMSOURCEFREQ frequency = {0, 0x80000003};
    ASSERT_EQ(Call(kHwSetStreamSourceFreq, &frequency), S_OK);
    St().drawKind = 1;
    ASSERT_EQ(Run(), S_OK);
    // The lead word, the fetch program, then stream 0's divider (bit 31
    // cleared) at step-rate registers 32 + input of block 23.
    const std::vector<uint32_t> expected = {MakeRegisterPacketHeader(1, 1, 23, 32), 3,
                                            MakeRegisterPacketHeader(1, 1, 23, 34), 3};
    const HwFetchEntry *entry = static_cast<HwFetchEntry *>(hashItem(Hw()->fetchCache, 1));
    ASSERT_GE(written_.size(), 1 + entry->dwords + expected.size());
    EXPECT_EQ(written_[0], 0x54005c01u);
    const auto dividers = written_.begin() + 1 + entry->dwords;
    EXPECT_EQ(std::vector<uint32_t>(dividers, dividers + 4), expected);
    EXPECT_EQ(expected[0], 0x25005C80u);
    EXPECT_EQ(St().layoutChange, 0u);
    EXPECT_EQ(St().fetchLast, 1) << "a second fetch program";
}

TEST_F(Walk, AFailingStageStepKeepsTheLaterMarks)
{
    Settle();
    // A vertex program without compiled code or a variant: nothing can
    // draw with it.
    HwShaderProgram vertex = {};
    vertex.id = 9;
    vertex.kind = 0xFFFE;
    ASSERT_EQ(Call(kHwSetVertexShader, &vertex), S_OK);
    const D3DDDIARG_RENDERSTATE cull = {D3DRS_CULLMODE, 2};
    ASSERT_EQ(Call(kHwSetRenderState, &cull), S_OK);
    EXPECT_EQ(Run(), E_FAIL);
    // The cull mode feeds the depth-stencil key, which validation compares.
    EXPECT_EQ(RanGroups(),
              (std::vector<uint32_t>{SG_CULL_MODE, SG_TEXTURE_TRANSFORM, SG_DEPTH_STENCIL_CONTROL}));
    EXPECT_NE(St().vertexChange & kVertexChangeShader, 0u);
    EXPECT_NE(St().geometryChange, 0u);
    EXPECT_NE(St().layoutChange, 0u);
    EXPECT_EQ(Hw()->linkage.pending, 1u);
    EXPECT_EQ(Hw()->linkage.cache->count, 1u) << "the linkage step did not run";
    EXPECT_NE(Hw()->dirtyAll, 0);
    // The next draw tries again, and with a variant it gets through.
    g_ran.clear();
    EXPECT_EQ(Run(), E_FAIL);
    __CilShaderVariant base = {};
    base.regDwords = kVertexVariantDwords;
    for (uint32_t i = 0; i < kVertexVariantDwords; i++)
        base.regs[i] = 0xB0000000 + i;
    vertex.baseVariant = &base;
    vertex.registerBlock[0] = 0xC0000000;
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(St().vertexChange, 0u);
    EXPECT_EQ(St().layoutChange, 0u);
    EXPECT_EQ(Hw()->linkage.pending, 0u);
    EXPECT_EQ(Hw()->dirtyAll, 0);
    // The shader's register block, then the variant's block.
    ASSERT_GE(written_.size(), 1 + kVertexBlockDwords + kVertexVariantDwords);
    EXPECT_EQ(written_[1], 0xC0000000u);
    EXPECT_EQ(written_[1 + kVertexBlockDwords], 0xB0000000u);
    EXPECT_EQ(written_[kVertexBlockDwords + kVertexVariantDwords], 0xB0000000u + kVertexVariantDwords - 1);
}

TEST_F(Walk, WithTheForceFlagEqualKeysCountAsChanged)
{
    ASSERT_EQ(Run(), S_OK);
    g_ran.clear();
    // Nothing changed: nothing runs.
    ASSERT_EQ(Run(), S_OK);
    EXPECT_TRUE(g_ran.empty());
    Hw()->multiGpuMode = 1;
    St().force = 1;
    MarkStateDirty(Hw(), StateMark(SG_DITHER));
    ASSERT_EQ(Run(), S_OK);
    // The antialiased-line key and the depth-stencil key are equal to their
    // last values, yet both count as changed, and the linkage block is
    // emitted again.
    EXPECT_EQ(RanGroups(), (std::vector<uint32_t>{SG_DITHER, SG_DEPTH_STENCIL_CONTROL, SG_ANTIALIAS}));
    EXPECT_GE(written_.size(), 1 + kLinkageBlockDwords);
    EXPECT_EQ(St().force, 0u) << "the end of validation clears the force flag";
    EXPECT_EQ(St().lastGpuMask, 1u);
    g_ran.clear();
    MarkStateDirty(Hw(), StateMark(SG_DITHER));
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(RanGroups(), std::vector<uint32_t>{SG_DITHER});
}

// Where a three-dword packet with this header starts in what validation wrote.
std::vector<uint32_t> PacketAfter(const std::vector<uint32_t> &words, uint32_t header, uint32_t dwords)
{
    for (size_t i = 0; i + dwords <= words.size(); i++)
        if (words[i] == header)
            return std::vector<uint32_t>(words.begin() + i, words.begin() + i + dwords);
    return {};
}

TEST_F(Walk, OnChip14ThePixelStageWritesItsOutputBitUnlessTheShaderChanged)
{
    chip_.chipCode = kCilChip14;
    Settle();
    HwShaderProgram pixel = {};
    pixel.id = 7;
    pixel.kind = 0xFFFF;
    pixel.version = 0xFFFF0300;
    pixel.colorOutputMask = 1;
    pixel.hasCode = 1;
    __CilShaderVariant base = {};
    pixel.baseVariant = &base;
    Hw()->pixelStage.samplerBanks.gpuAddress = 0x100000;
    HwResource target = MakeResource();
    const D3DDDIARG_SETRENDERTARGET bind = {0, &target, 0};
    ASSERT_EQ(Call(kHwSetRenderTarget, &bind), S_OK);
    ASSERT_EQ(Call(kHwSetPixelShader, &pixel), S_OK);
    const uint32_t output = MakeRegisterWriteHeader(1, 22, 0);
    ASSERT_EQ(Run(), S_OK);
    EXPECT_TRUE(PacketAfter(written_, output, 3).empty()) << "the pixel shader changed";
    // The eight sampler banks, 256 bytes apart.
    std::vector<uint32_t> banks = {MakeRegisterPacketHeader(1, 8, 13, 44)};
    for (uint32_t i = 0; i < 8; i++)
        banks.push_back(0x100000 + 256 * i);
    EXPECT_EQ(PacketAfter(written_, banks[0], 9), banks);
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(PacketAfter(written_, output, 3), (std::vector<uint32_t>{output, 2, 2}));
    const D3DDDIARG_SETRENDERTARGET unbind = {0, nullptr, 0};
    ASSERT_EQ(Call(kHwSetRenderTarget, &unbind), S_OK);
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(PacketAfter(written_, output, 3), (std::vector<uint32_t>{output, 0, 2})) << "no target bound";
}

TEST_F(Walk, AFullFetchCacheKeepsOnlyEntryZeroAndWritesTheNextProgramWhole)
{
    // Fill the cache to its limit with declarations 1..1024.
    std::vector<HwVertexDecl> declarations(1025);
    for (uint32_t i = 0; i < declarations.size(); i++) {
        declarations[i].id = i + 1;
        ASSERT_EQ(Call(kHwSetVertexShaderDecl, &declarations[i]), S_OK);
        ASSERT_EQ(Run(), S_OK);
        if (i == 0) {
            // Entry 0's program is one the test owns: it must survive.
            auto *entry = static_cast<HwFetchEntry *>(hashItem(Hw()->fetchCache, 0));
            void *program = nullptr;
            ASSERT_EQ(osAllocMem(8, kTagGeneral, &program), kOsOk);
            entry->program = static_cast<uint32_t *>(program);
            entry->dwords = 2;
            entry->program[0] = MakeRegisterPacketHeader(1, 1, 23, 16);
            entry->program[1] = 0x77;
        }
    }
    EXPECT_LE(Hw()->fetchCache->count, 2u) << "the full cache was emptied down to entry 0";
    EXPECT_NE(St().fetchLast, -1);
    // Declaration 1 again: entry 0, written whole.
    ASSERT_EQ(Call(kHwSetVertexShaderDecl, &declarations[0]), S_OK);
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(St().fetchLast, 0);
    ASSERT_GE(written_.size(), 3u);
    EXPECT_EQ(written_[1], MakeRegisterPacketHeader(1, 1, 23, 16));
    EXPECT_EQ(written_[2], 0x77u);
    auto *entry = static_cast<HwFetchEntry *>(hashItem(Hw()->fetchCache, 0));
    osFreeMem(entry->program);
    entry->program = nullptr;
}

} // namespace
