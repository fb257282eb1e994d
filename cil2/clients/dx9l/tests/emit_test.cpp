// The state-emission handlers: shadow state in, the register image out.
// What a walk writes is executed by the 3D engine stand-in's register-write
// execution (one simulated adapter for the whole suite), and the test reads
// the registers back, so values and masks are both checked against the
// engine's own reading of the packets. Each family has one table of cases.
#include <cmath>
#include <functional>

#include "sim/adapter.h"
#include "sim/bus.h"
#include "sim/command_engine.h"
#include "state/emit_support.h"
#include "state/pending_services.h"
#include "state_fixture.h"
#include "view/view.h"

namespace
{

// Addresses one engine register by block and index, with the whole 32-bit value to write or
// expect. Comparisons take all the bits, so a case also states the bits that must survive.
struct Reg {
    uint32_t block, index, value;
};

uint32_t Bits(float value)
{
    return FloatBits(value);
}

// Holds one simulated adapter in static members. Registers keep their values from test to test
// within a suite, so a test whose result depends on earlier contents presets them. Derived
// fixtures inherit the suite functions, so each of their suites makes its own adapter through the
// same statics.
class Emit : public StateFixture
{
  protected:
    static void SetUpTestSuite()
    {
        // The raw pointer takes over ownership from the smart pointer, and TearDownTestSuite
        // deletes it.
        adapter_ = simhw::Adapter::Create().release();
        engine_ = &simhw::CommandEngine::AttachTo(*adapter_);
        // The host address of the command port inside the adapter's register window. Execute sends
        // each word to this one address.
        port_ = sim::bus::HostFromPhysical(adapter_->RegisterPhysical(), adapter_->RegisterWindowSize()) +
                simhw::kCommandPortOffset;
    }
    static void TearDownTestSuite()
    {
        delete adapter_;
        // Only adapter_ is cleared here. engine_ and port_ keep their old values until the next
        // SetUpTestSuite sets them, so nothing may use them in between.
        adapter_ = nullptr;
        simhw::CommandEngine::ForgetFaults();
    }

    void SetUp() override
    {
        StateFixture::SetUp();
        // The cache is made anew for each test and destroyed in TearDown, so control records
        // cached by one test cannot satisfy a lookup in the next.
        const HashCreateParams ds = {kDsEntryBytes, 8, 8, 128, 0};
        hw_->depthStencilCache = hashCreate(&ds);
        Clean();
        // With -1 no cache entry counts as the last one emitted, so the first depth-stencil walk
        // of a test has to emit its control record.
        hw_->st.dsLastEntry = -1;
        S().renderStates[kRsCullMode] = 1;
        S().renderStates[kRsColorWriteEnable] = 0xF;
    }
    // Locals of the test body are already destroyed here, though the state may still point to
    // them, so nothing on this path may follow those pointers.
    void TearDown() override
    {
        hashDestroy(hw_->depthStencilCache);
        hw_->depthStencilCache = nullptr;
        // The message after the macro is evaluated only on failure, so front() is not called on an
        // empty list.
        EXPECT_TRUE(engine_->Faults().empty()) << engine_->Faults().front().reason;
        // The engine outlives the test, so a fault left in its list would be reported again by the
        // next one.
        engine_->ClearFaults();
        StateFixture::TearDown();
    }

    // Runs the handlers of the groups marked (and what they mark) and
    // executes what they wrote on the engine.
    void Run(std::initializer_list<std::pair<uint32_t, uint32_t>> marks)
    {
        // Marks are set in the order listed, which lets a test check that two groups give the same
        // result in either order.
        for (const auto &[group, bits] : marks)
            MarkStateBits(hw_.get(), group, bits);
        // The handlers write at cmdCursor and advance it, so the words of the walk are those
        // between the start of staging_ and the cursor. The cursor is null outside a walk.
        hw_->cmdCursor = staging_.data();
        RunDirtyGroups(hw_.get(), kStateEmissionTable);
        written_.assign(staging_.data(), hw_->cmdCursor);
        hw_->cmdCursor = nullptr;
        // A failed assertion leaves only Run: the words are not executed, and the calling test
        // goes on with the old registers.
        ASSERT_LE(written_.size(), size_t(kStagingDwords));
        Execute(written_);
    }
    void Run(uint32_t group, uint32_t bits = 1) { Run({{group, bits}}); }
    // One handler alone: what it writes is executed, what it marks stays marked.
    void Handler(uint32_t group, uint32_t bits = 1)
    {
        // Calls the table entry directly instead of walking the dirty groups. Tests use it to look
        // at Marks() afterwards, or to see a handler's own writes before the groups it marks add
        // theirs.
        hw_->cmdCursor = staging_.data();
        kStateEmissionTable[group].handler(hw_.get(), bits);
        written_.assign(staging_.data(), hw_->cmdCursor);
        hw_->cmdCursor = nullptr;
        Execute(written_);
    }

    static void Execute(const std::vector<uint32_t> &words)
    {
        // Every word goes to the same port as a four-byte write, so their order is the packet
        // order.
        for (uint32_t word : words)
            sim::bus::RegisterAccessWrite(port_, word, 4);
        // The engine must have drained before a register is read, otherwise R() could return
        // values from before the packets.
        ASSERT_TRUE(engine_->RunUntilIdle());
    }
    // Sets registers to known values before a case (a plain write each).
    static void Preset(std::initializer_list<Reg> regs)
    {
        // Each register gets its own packet of a header and one value, so the registers of a list
        // need not be neighbours.
        std::vector<uint32_t> words;
        for (const Reg &r : regs) {
            words.push_back(MakeRegisterPacketHeader(1, 1, r.block, r.index));
            words.push_back(r.value);
        }
        Execute(words);
    }
    static uint32_t R(uint32_t block, uint32_t index)
    {
        return engine_->EngineRegister(simhw::EngineAddress(block, index));
    }
    void ExpectRegisters(std::initializer_list<Reg> regs)
    {
        for (const Reg &r : regs)
            EXPECT_EQ(R(r.block, r.index), r.value) << "block " << r.block << " register " << r.index;
    }
    uint32_t *Rs() { return S().renderStates; }
    // Render states are 32-bit words, so a float is stored by its bit pattern and not converted to
    // an integer.
    void SetFloat(uint32_t state, float value) { Rs()[state] = Bits(value); }

    static simhw::Adapter *adapter_;
    static simhw::CommandEngine *engine_;
    static uint8_t *port_;
};
simhw::Adapter *Emit::adapter_ = nullptr;
simhw::CommandEngine *Emit::engine_ = nullptr;
uint8_t *Emit::port_ = nullptr;

// ---- Shared set-up words and the rasteriser -----------------------------------------

struct RasterCase {
    const char *name;
    std::function<void(DeviceStateBlock &)> setup;
    uint32_t group;
    // preset is written before the walk and expect is compared after it. A register named only in
    // expect starts at 0.
    std::vector<Reg> preset, expect;
};

class Raster : public Emit, public ::testing::WithParamInterface<RasterCase>
{
};

TEST_P(Raster, WritesItsBitsAndLeavesTheOthers)
{
    const RasterCase &c = GetParam();
    std::vector<Reg> preset = c.preset;
    // Zeroes each expected register without a preset, since earlier cases ran on the same engine.
    // CullClockwise has no preset, so register 3.161 starts at 0 and must end as exactly 5 << 6,
    // with no bits left over from CullNone.
    for (const Reg &r : c.expect)
        if (std::none_of(preset.begin(), preset.end(),
                         [&](const Reg &p) { return p.block == r.block && p.index == r.index; }))
            preset.push_back({r.block, r.index, 0});
    for (const Reg &r : preset)
        Preset({r});
    c.setup(S());
    Run(c.group);
    for (const Reg &r : c.expect)
        EXPECT_EQ(R(r.block, r.index), r.value) << "block " << r.block << " register " << r.index;
}

// Bits of register 3.161 that belong to other groups. CullNone presets them and expects them back
// beside its own field at bit 6.
const uint32_t kOtherSetupBits = 0x1 | 0x2 | 0x4 | 0x10; // clip, sprite, last pixel, flat

// The cull modes 1, 2 and 3 become 6, 5 and 7 in the field at bit 6. The line pattern's low half
// is its repeat factor: 4 gives 0x3C800000, which is 1/64, and 0 counts as 1 and gives 0x3D800000,
// which is 1/16.
INSTANTIATE_TEST_SUITE_P(
    Cases, Raster,
    ::testing::Values(
        RasterCase{"CullNone", [](DeviceStateBlock &s) { s.renderStates[kRsCullMode] = 1; }, SG_CULL_MODE,
                   {{3, 161, kOtherSetupBits}}, {{3, 161, kOtherSetupBits | 6 << 6}}},
        RasterCase{"CullClockwise", [](DeviceStateBlock &s) { s.renderStates[kRsCullMode] = 2; }, SG_CULL_MODE,
                   {}, {{3, 161, 5 << 6}}},
        RasterCase{"CullCounterClockwise", [](DeviceStateBlock &s) { s.renderStates[kRsCullMode] = 3; },
                   SG_CULL_MODE, {}, {{3, 161, 7 << 6}}},
        RasterCase{"WireframeKeepsTheCullAndClipBits",
                   [](DeviceStateBlock &s) { s.renderStates[kRsFillMode] = 2; }, SG_FILL_MODE,
                   {{3, 161, 0x1C1}, {4, 0, 0x2000}}, {{3, 161, 0x1C1 | 0x200}, {4, 0, 0x2000 | 0x8000}}},
        RasterCase{"PointFill", [](DeviceStateBlock &s) { s.renderStates[kRsFillMode] = 1; }, SG_FILL_MODE,
                   {{3, 161, 0x200}}, {{3, 161, 0x80000000}, {4, 0, 0x10000}}},
        RasterCase{"LinePatternFactorZero", [](DeviceStateBlock &s) { s.renderStates[kRsLinePattern] = 0; },
                   SG_LINE_PATTERN, {}, {{3, 164, 0x3D800000}}},
        RasterCase{"LinePatternFactorFour",
                   [](DeviceStateBlock &s) { s.renderStates[kRsLinePattern] = 0xAAAA0004; }, SG_LINE_PATTERN, {},
                   {{3, 164, 0x3C800000}}},
        RasterCase{"FlatShading", [](DeviceStateBlock &s) { s.renderStates[kRsShadeMode] = 1; },
                   SG_SHADE_MODE, {{3, 161, 0x20 | 0x1C0}}, {{3, 161, 0x10 | 0x1C0}}},
        RasterCase{"ScissorOfNegativeOrigin",
                   [](DeviceStateBlock &s) {
                       // Registers 3.96 and 3.112 hold inclusive ranges, the last pixel in the
                       // upper half and the first in the lower. Right 100 becomes 99, bottom 50
                       // becomes 49, and the negative origins become 0. In the next case right 5
                       // lies before left 10, and the range 10 to 9 is empty.
                       s.renderStates[kRsScissorTestEnable] = 1;
                       s.scissor[0] = -5, s.scissor[1] = -7, s.scissor[2] = 100, s.scissor[3] = 50;
                   },
                   SG_SCISSOR, {}, {{3, 165, 0x2000}, {3, 96, 99u << 16}, {3, 112, 49u << 16}}},
        RasterCase{"ScissorRightBeforeLeft",
                   [](DeviceStateBlock &s) { s.scissor[0] = 10, s.scissor[1] = 0, s.scissor[2] = 5, s.scissor[3] = 8; },
                   SG_SCISSOR, {{3, 165, 0x2000}}, {{3, 165, 0}, {3, 96, 9u << 16 | 10}, {3, 112, 7u << 16}}},
        // Zero width at the origin: the range stays empty instead of
        // clamping to column 0.
        RasterCase{"ScissorOfZeroWidthAtTheOrigin",
                   [](DeviceStateBlock &s) { s.scissor[0] = 0, s.scissor[1] = 0, s.scissor[2] = 0, s.scissor[3] = 8; },
                   SG_SCISSOR, {}, {{3, 96, 0x00000001}, {3, 112, 7u << 16}}},
        RasterCase{"ScissorEdgeBeyondTheFieldIsClamped",
                   [](DeviceStateBlock &s) { s.scissor[0] = 0, s.scissor[1] = 0, s.scissor[2] = 70000, s.scissor[3] = 70000; },
                   SG_SCISSOR, {}, {{3, 96, 0xFFFF0000}, {3, 112, 0xFFFF0000}}},
        RasterCase{"ViewportOfMode0",
                   [](DeviceStateBlock &s) {
                       // X 8 and width 640 give the scale 320 (0x43A00000), the centre 8 + 320 =
                       // 328 and the inclusive columns 8 to 647. Y 16 and height 480 give -240,
                       // 256 and the rows 16 to 495. The preset bit 29 must go, as this mode does
                       // not swap the axes.
                       s.viewport[0] = 8, s.viewport[1] = 16, s.viewport[2] = 640, s.viewport[3] = 480;
                   },
                   SG_VIEWPORT, {{3, 160, 0x20000000}},
                   {{3, 160, 0x400000}, {3, 0, 0x43A00000}, {3, 16, Bits(328)}, {3, 32, Bits(-240)}, {3, 48, Bits(256)},
                    {3, 128, 647u << 16 | 8}, {3, 144, 495u << 16 | 16}}},
        RasterCase{"ViewportOfMode16SwapsTheAxes",
                   [](DeviceStateBlock &s) {
                       // The height 32 now feeds the first pair, 16 and 15, and the width 64 the
                       // second, 32 and 32. Bit 29 of register 3.160 is set beside the usual bit
                       // 22.
                       s.viewport[2] = 64, s.viewport[3] = 32;
                       s.orientationMode = 16;
                   },
                   SG_VIEWPORT, {},
                   {{3, 160, 0x20400000}, {3, 0, Bits(16)}, {3, 16, Bits(15)}, {3, 32, Bits(32)}, {3, 48, Bits(32)}}},
        RasterCase{"DepthRangeFittedBelowItsSum",
                   [](DeviceStateBlock &s) {
                       s.zRange[0] = 0.25f;
                       s.zRange[1] = 0.75f;
                   },
                   SG_Z_RANGE, {}, {{3, 64, Bits(0.25f)}, {3, 80, Bits(0.75f)}}},
        RasterCase{"AntialiasedLinesOffWithMultisampledTargets", [](DeviceStateBlock &) {}, SG_ANTIALIAS,
                   {{3, 162, 0xFF}, {3, 161, 0x8 | 0x1C0}}, {{3, 162, 0x7F0000FF}, {3, 161, 0x1C0}, {8, 0, 0}}},
        RasterCase{"PointSizeRange",
                   [](DeviceStateBlock &s) {
                       s.renderStates[kRsPointSizeMin] = Bits(1.5f);
                       s.renderStates[kRsPointSizeMax] = Bits(64.0f);
                   },
                   SG_POINT_SIZE_RANGE, {}, {{3, 167, Bits(1.5f)}, {3, 168, Bits(64.0f)}}}),
    [](const ::testing::TestParamInfo<RasterCase> &row) { return std::string(row.param.name); });

TEST_F(Emit, BothBiasGroupsWriteTheLegacyZBiasWhenTheOtherBiasesAreZero)
{
    HwResource depth = MakeResource();
    depth.record.format = kFmtCodeD16;
    S().depthStencil = &depth;
    Rs()[kRsZEnable] = 1;
    Rs()[kRsZBias] = 2;
    S().draw.primitiveType = 4;
    // The legacy bias is negated and divided by the 16-bit depth range: 2 becomes -2 / 65535,
    // about -0.0000305.
    const uint32_t expected = Bits(-2.0f / 65535.0f);
    // Either order of marking gives the same bias.
    Run({{SG_ZBIAS, 1}, {SG_DEPTH_BIAS, 1}});
    ExpectRegisters({{4, 5, expected}, {4, 0, 0x180000}});
    // Clears the bias so that the second order of marking has to write it again and cannot pass on
    // the value left by the first.
    Preset({{4, 5, 0}});
    Run({{SG_DEPTH_BIAS, 1}, {SG_ZBIAS, 1}});
    ExpectRegisters({{4, 5, expected}});
    // A DEPTHBIAS wins over the legacy bias; lines get none and no enable.
    SetFloat(kRsDepthBias, 0.5f);
    // kRsZBias is still 2 and only its group is marked, yet the 0.5 of the other state must be
    // written.
    Run(SG_ZBIAS);
    ExpectRegisters({{4, 5, Bits(0.5f)}});
    // Primitive type 2 is a line list. Both bias registers and the enable bits of register 4.0
    // must fall to 0 although both biases are non-zero.
    S().draw.primitiveType = 2;
    SetFloat(kRsSlopeScaleDepthBias, 2.0f);
    Run({{SG_DEPTH_BIAS, 1}, {SG_SLOPE_SCALE_BIAS, 1}});
    ExpectRegisters({{4, 5, 0}, {4, 6, 0}, {4, 0, 0}});
}

TEST_F(Emit, ClippingFollowsTheTransformedDeclarationAndDepth)
{
    HwVertexDecl transformed = {1, kDeclPositionTransformed};
    S().declaration = &transformed;
    Rs()[kRsClipping] = 1;
    Run(SG_CLIP_ENABLE);
    ExpectRegisters({{3, 161, 0}});
    EXPECT_EQ(St().emit.vertexControl & 0x100, 0u);
    // With depth on, the same transformed declaration is clipped again. The change shows in three
    // places: bit 0 of register 3.161, bit 8 of vertexControl and the clipping flag in
    // vertexChange.
    Rs()[kRsZEnable] = 1;
    Run(SG_CLIP_ENABLE);
    ExpectRegisters({{3, 161, 1}});
    EXPECT_EQ(St().emit.vertexControl & 0x100, 0x100u);
    EXPECT_NE(St().vertexChange & kVertexChangeClipping, 0u);
}

// Pre-transformed positions arrive in pixels: bit 23 of the set-up word says
// so, while the unrotated viewport keeps its usual map (W/2, X + W/2, -H/2,
// Y + H/2); the rotated forms write their pixel maps with bits 18 and 24. A
// plain declaration clears bits 23 and 24 again and leaves bit 18 as the
// shader's instance block set it.
TEST_F(Emit, PreTransformedPositionsMarkPixelsAndKeepTheViewport)
{
    HwVertexDecl transformed = {1, kDeclPositionTransformed}, plain = {2, 0};
    S().viewport[0] = 8, S().viewport[1] = 16, S().viewport[2] = 640, S().viewport[3] = 480;
    S().declaration = &transformed;
    Preset({{3, 160, 0x40000}});
    Run(SG_VIEWPORT);
    // 0xC40000 is the preset bit 18 together with bits 22 and 23.
    ExpectRegisters({{3, 160, 0xC40000},
                     {3, 0, Bits(320)},
                     {3, 16, Bits(328)},
                     {3, 32, Bits(-240)},
                     {3, 48, Bits(256)},
                     {3, 128, 647u << 16 | 8},
                     {3, 144, 495u << 16 | 16}});
    // Mode 3 maps pixels by a scale of -1 and an offset: column x goes to 639 - x and row y to 479
    // - y. The viewport's origin of 8, 16 does not enter these four values.
    S().orientationMode = 3;
    Run(SG_VIEWPORT);
    ExpectRegisters(
        {{3, 160, 0x1C40000}, {3, 0, Bits(-1)}, {3, 16, Bits(639)}, {3, 32, Bits(-1)}, {3, 48, Bits(479)}});
    S().orientationMode = 0;
    S().declaration = &plain;
    // Coming from the rotated form, the walk has to clear bits 23 and 24: 0x1C40000 becomes
    // 0x440000, with bit 18 still in place.
    Run(SG_VIEWPORT);
    ExpectRegisters(
        {{3, 160, 0x440000}, {3, 0, Bits(320)}, {3, 16, Bits(328)}, {3, 32, Bits(-240)}, {3, 48, Bits(256)}});
}

// ---- Vertex input -------------------------------------------------------------------

struct Buffer {
    // The resource record points to this member, so a Buffer must stay where it was built. A copy
    // would still point to the allocation of the original.
    CilAllocRecord allocation{};
    HwResource resource{};
    explicit Buffer(uint32_t address, uint32_t size, uint32_t placement = 2)
    {
        allocation.gpuAddress = address;
        allocation.size = size;
        allocation.handle = 1;
        resource = MakeResource(placement, kResKindBuffer);
        resource.record.allocRecords = &allocation;
        resource.record.allocRecordCount = 1;
    }
};

TEST_F(Emit, StreamsWriteTheirRangesAndTheirHalfOfTheStridePair)
{
    Buffer two(0x200000, 0x1000), three(0x300000, 0x800), system(0x400000, 0x100, 1);
    S().streams[2] = {&two.resource, 0, 20, 1, nullptr};
    S().streams[3] = {&three.resource, 0, 36, 1, nullptr};
    S().streams[4] = {&system.resource, 0, 12, 1, nullptr};
    Preset({{23, 81, 0}, {23, 48 + 4, 0}});
    // 0x1C marks streams 2, 3 and 4. A range ends on its last byte, so 0x200000 with size 0x1000
    // ends at 0x200FFF. Streams 2 and 3 share register 23.81, the even one in the low half, and
    // each stride goes in with 0x8000 set.
    Run(SG_STREAM_BUFFERS, 0x1C);
    ExpectRegisters({{23, 48 + 2, 0x200000},
                     {23, 88 + 2, 0x200FFF},
                     {23, 48 + 3, 0x300000},
                     {23, 88 + 3, 0x3007FF},
                     {23, 81, (36 | 0x8000u) << 16 | (20 | 0x8000u)},
                     {23, 48 + 4, 0}});
    // A system-memory stream writes nothing at all.
    written_.clear();
    Run(SG_STREAM_BUFFERS, 0x10);
    EXPECT_TRUE(written_.empty());
}

TEST_F(Emit, AnUnboundIndexBufferIsAnEmptyRangeAndKeepsTheIndexSize)
{
    Buffer indices(0x500000, 0x600);
    S().indices = {&indices.resource, 4, nullptr};
    Run(SG_INDEX_BUFFER);
    ExpectRegisters({{23, 3, 0x500000}, {23, 104, 0x5005FF}, {23, 0, 4}});
    // The empty range starts at 4096 and ends at 0, so no address lies within it. The size 4 in
    // register 23.0 is the one written for the buffer bound before.
    S().indices = {};
    Run(SG_INDEX_BUFFER);
    ExpectRegisters({{23, 3, 4096}, {23, 104, 0}, {23, 0, 4}});
}

TEST_F(Emit, StreamZeroOffsetTakesTheDrawsVertexOffset)
{
    S().streams[0].offset = 64;
    S().streams[5].offset = 12;
    S().draw.offsetMode = 1;
    S().draw.offsetStart = 256;
    // 0x21 marks streams 0 and 5. Only stream 0 takes the draw's start, 64 + 256 = 320, while
    // stream 5 keeps its own 12.
    Run(SG_STREAM_OFFSETS, 0x21);
    ExpectRegisters({{23, 64, 320}, {23, 69, 12}});
}

// Calls BuildVertexFetchProgram directly on a fresh cache entry instead of walking the dirty
// groups, then executes the program so that tests can read the fetch words back.
class Fetch : public Emit
{
  protected:
    void SetUp() override
    {
        Emit::SetUp();
        program_ = std::make_unique<HwShaderProgram>();
        S().vertexShader = program_.get();
    }
    // Input i reads components 0 to count - 1 of usage (usage, index).
    void Input(uint32_t i, uint32_t count, uint8_t usage, uint8_t index = 0)
    {
        program_->inputMask |= 1u << i;
        // The second field is 0 for the first component and 1 for those after it, the same pattern
        // as in the tests that fill inputComponents by hand.
        for (uint32_t c = 0; c < count; c++)
            program_->inputComponents[i][c] = {1, uint8_t(c ? 1 : 0), usage, index};
    }
    HRESULT Build(const std::vector<HwVertexElement> &elements)
    {
        // The declaration points into this vector and the state points to the declaration after
        // Build returns, so both are members and not locals.
        elements_ = elements;
        decl_ = {1, 0, uint32_t(elements_.size()), elements_.data()};
        S().declaration = &decl_;
        int32_t index = -1;
        // A new key for every call makes the lookup add an entry, so the program is built into an
        // entry no earlier call has filled. Keys run from 1 to keys_, the range TearDown walks.
        const uint32_t key[4] = {uint32_t(++keys_), 0, 0, 0};
        EXPECT_EQ(hashLookup(hw_->fetchCache, key, &index), kHashAdded);
        hw_->cmdCursor = staging_.data();
        const HRESULT status = BuildVertexFetchProgram(hw_.get(), index);
        written_.assign(staging_.data(), hw_->cmdCursor);
        hw_->cmdCursor = nullptr;
        entry_ = static_cast<HwFetchEntry *>(hashItem(hw_->fetchCache, index));
        // Executed whatever the status was, because the out-of-memory test reads the registers
        // after a failed build.
        Execute(written_);
        return status;
    }
    // Two inputs share a register from 23.8 on, the even one in the low half. Input 3 is the upper
    // half of register 23.9.
    uint32_t FetchWord(uint32_t input) { return R(23, 8 + input / 2) >> (input & 1) * 16 & 0xFFFF; }
    void TearDown() override
    {
        // The program copies are separate heap blocks hanging from the cache entries. They are
        // freed before the base tear-down, while hw_ and its fetch cache can still be searched.
        for (uint32_t i = 1; i <= uint32_t(keys_); i++) {
            const uint32_t key[4] = {i, 0, 0, 0};
            int32_t index = -1;
            if (hashLookup(hw_->fetchCache, key, &index) == kHashFound)
                osFreeMem(static_cast<HwFetchEntry *>(hashItem(hw_->fetchCache, index))->program);
        }
        Emit::TearDown();
    }

    std::unique_ptr<HwShaderProgram> program_;
    std::vector<HwVertexElement> elements_;
    HwVertexDecl decl_{};
    HwFetchEntry *entry_ = nullptr;
    int keys_ = 0;
};

constexpr uint8_t kPosition = 0, kTexcoord = 5, kColor = 10;

TEST_F(Fetch, TwoFloat1ElementsFeedOneInputAsOneFloat2FromTheSecond)
{
    program_->inputMask = 1;
    program_->inputComponents[0][0] = {1, 0, kTexcoord, 0};
    program_->inputComponents[0][1] = {1, 1, kTexcoord, 1};
    ASSERT_EQ(Build({{0, 0, kDeclFloat1, 0, kTexcoord, 0}, {3, 8, kDeclFloat1, 0, kTexcoord, 1}}), S_OK);
    // The fetch comes from the second element: stream 3 stands at bit 12 and its offset 8 in
    // register 23.16. Format 16 reads two floats, where a single one would be 41.
    EXPECT_EQ(FetchWord(0), 16u | 0x800 | 3u << 12);
    EXPECT_EQ(R(23, 16), 8u);
    EXPECT_EQ(R(23, 32), 1u);
    EXPECT_EQ(entry_->inputStreams & 0xF, 3u);
    // The entry keeps its own copy of exactly the words that went to the command stream.
    EXPECT_EQ(entry_->dwords, uint32_t(written_.size()));
    EXPECT_EQ(std::vector<uint32_t>(entry_->program, entry_->program + entry_->dwords), written_);
}

TEST_F(Fetch, AnUnmatchedInputReadsStream31AndMapsTheFirstElementsStream)
{
    Input(0, 4, kPosition);
    Input(1, 2, kTexcoord, 3);
    ASSERT_EQ(Build({{2, 4, kDeclFloat4, 0, kPosition, 0}}), S_OK);
    EXPECT_EQ(FetchWord(0), 2u | 0x800 | 2u << 12);
    EXPECT_EQ(FetchWord(1), 2u | 0x800 | 15u << 12 | 0x400); // stream 31: bit 4 in bit 10
    EXPECT_EQ(R(23, 16 + 1), 0u);
    // Each input has four bits here. Input 1 fetches from stream 31 but is recorded under stream
    // 2, that of the first element, so both fields read 2.
    EXPECT_EQ(entry_->inputStreams & 0xFF, 0x22u);
}

TEST_F(Fetch, AWideningStepOverAnotherTypeFetchesTheElementAlone)
{
    program_->inputMask = 1;
    program_->inputComponents[0][0] = {1, 0, kTexcoord, 0};
    program_->inputComponents[0][1] = {1, 1, kColor, 0};
    program_->inputComponents[0][2] = {1, 1, kColor, 0};
    // The next element is a colour: the float stays one component; and the
    // declaration's end is never passed.
    ASSERT_EQ(Build({{0, 0, kDeclFloat1, 0, kTexcoord, 0}, {0, 4, 4, 0, kColor, 0}}), S_OK);
    EXPECT_EQ(FetchWord(0), 41u | 0x800);
    ASSERT_EQ(Build({{0, 0, kDeclFloat1, 0, kTexcoord, 0}}), S_OK);
    EXPECT_EQ(FetchWord(0), 41u | 0x800);
}

TEST_F(Fetch, ASmallerProgramAfterALargerOneLeavesNoFetchWordsBehind)
{
    Input(0, 4, kPosition);
    Input(1, 4, kColor);
    Input(2, 2, kTexcoord);
    const std::vector<HwVertexElement> elements = {
        {0, 0, kDeclFloat4, 0, kPosition, 0}, {0, 16, 4, 0, kColor, 0}, {0, 20, kDeclFloat2, 0, kTexcoord, 0}};
    ASSERT_EQ(Build(elements), S_OK);
    EXPECT_NE(FetchWord(2), 0u);
    // Only the mask is reset. The components of inputs 1 and 2 stay filled in, so the builder has
    // to go by inputMask.
    program_->inputMask = 0;
    Input(0, 4, kPosition);
    ASSERT_EQ(Build(elements), S_OK);
    EXPECT_EQ(FetchWord(0), 2u | 0x800);
    // Input 1 shares a register with input 0, and the later ones lie in registers this smaller
    // program has no input for. Each must still read 0.
    for (uint32_t i = 1; i < 16; i++)
        EXPECT_EQ(FetchWord(i), 0u) << "input " << i;
}

TEST_F(Fetch, BelowInterfaceVersion9OneElementCoversTheRemainingComponents)
{
    // Apart from the version this is the set-up of the two-float test. Here the first element
    // stands alone: format 41, stream 0 and offset 0, in place of format 16, stream 3 and offset
    // 8.
    hw_->interfaceVersion = 8;
    program_->inputMask = 1;
    program_->inputComponents[0][0] = {1, 0, kTexcoord, 0};
    program_->inputComponents[0][1] = {1, 1, kTexcoord, 1};
    ASSERT_EQ(Build({{0, 0, kDeclFloat1, 0, kTexcoord, 0}, {3, 8, kDeclFloat1, 0, kTexcoord, 1}}), S_OK);
    EXPECT_EQ(FetchWord(0), 41u | 0x800);
    EXPECT_EQ(R(23, 16), 0u);
}

TEST_F(Fetch, TheCopyThatCannotBeMadeIsOutOfMemoryAfterTheProgramIsWritten)
{
    Input(0, 4, kPosition);
    // Armed after the inputs are set and switched off right after the build, so the failure falls
    // on the copy and not on later allocations.
    simwin32::FailHeapAllocations(0, 1);
    EXPECT_EQ(Build({{0, 0, kDeclFloat4, 0, kPosition, 0}}), E_OUTOFMEMORY);
    simwin32::FailHeapAllocations(0, 0);
    // The words reached the command stream before the copy was tried, so the registers are right
    // even though the entry is left with no program and a length of 0.
    EXPECT_EQ(FetchWord(0), 2u | 0x800);
    EXPECT_EQ(entry_->program, nullptr);
    EXPECT_EQ(entry_->dwords, 0u);
}

// ---- Samplers -----------------------------------------------------------------------

TEST_F(Emit, FiltersMipRangeAndAnisotropyOfAPixelAndAVertexSampler)
{
    D3D9SamplerState &pixel = S().samplers[3];
    pixel.minFilter = pixel.magFilter = 2;
    pixel.mipFilter = 2;
    pixel.maxMipLevel = 20;
    // Samplers from index 16 on belong to the vertex stage. Each sampler has four registers: pixel
    // sampler 3 starts at 17.96 (84 + 12) and vertex sampler 1 at 14.4.
    D3D9SamplerState &vertex = S().samplers[16 + 1];
    vertex.minFilter = vertex.magFilter = 1;
    vertex.mipFilter = 0;
    Preset({{17, 84 + 12, 0x3E000}, {14, 4, 0}});
    Run(SG_SAMPLER_FILTER, 1u << 3 | 1u << 17);
    // Linear filters, a linear mip filter and its range; the address bits stay.
    ExpectRegisters({{17, 84 + 12, 0x3E000 | 0x400 | 1 << 4 | 1 << 6},
                     {17, 84 + 14, 1023 | 0xFFC00},
                     {17, 1, 0},
                     {14, 4, 0x400},
                     {14, 6, 0}});
    // The option's lowest bit 2 at interface 9: level 4, anisotropic filters.
    cil_->options.QxGDW_D3D_AnisotropicFilter = 0x4;
    Run(SG_SAMPLER_FILTER, 1u << 3);
    EXPECT_EQ(R(17, 84 + 12) & 0xFF, 3u | 3 << 4 | 3 << 6);
    ExpectRegisters({{17, 1, 0x202}});
    EXPECT_EQ(St().emit.anisotropicMask, 1u << 3);
}

TEST_F(Emit, LodBiasIsSignedFixedPointWithSixFractionBits)
{
    // -0.5 * 64 is -32, which is 0x3FE0 in the 14-bit field, and the bits above it are kept. 200 *
    // 64 = 12800 does not fit and is held at the largest positive value, 8191. Index 19 is vertex
    // sampler 3.
    S().samplers[0].lodBias = Bits(-0.5f);
    S().samplers[19].lodBias = Bits(200.0f);
    Preset({{17, 85, 0xFFFFC000}});
    Run(SG_SAMPLER_LOD_BIAS, 1u | 1u << 19);
    ExpectRegisters({{17, 85, 0xFFFFC000 | 0x3FE0}, {14, 13, 8191}});
}

TEST_F(Emit, ABorderAddressMarksTheBorderInTheSameWalkAndAYuvTextureGetsItConverted)
{
    HwResource texture = MakeResource();
    texture.record.format = kFmtCodePackedYuv;
    texture.record.mipCount = 1;
    S().textures[3] = &texture;
    S().samplers[3].addressU = 4;
    S().samplers[3].borderColor = 0xFFFFFFFF;
    // The border colour's own group is not marked by the test. The address handler marks it, and
    // the same walk picks it up.
    Run({{SG_TEXTURE_BINDING, 1u << 3}, {SG_SAMPLER_ADDRESS, 1u << 3}});
    EXPECT_EQ(R(17, 84 + 12) & 0xFF800, 3u << 11);
    ExpectRegisters({{17, 148 + 12, Bits(0.5f)},
                     {17, 149 + 12, Bits(0.255785f + 0.50216f + 0.097523f + 0.0625f)},
                     {17, 150 + 12, Bits(0.5f)},
                     {17, 151 + 12, Bits(1.0f)},
                     {17, 84 + 15, (3u | 0x10) << 20},
                     {17, 0, 1}});
    // White has the luma 0.917968 and both chroma channels at 0.5. A border sent as plain RGB
    // would show 1.0 in all three.
    EXPECT_NEAR(AsFloat(R(17, 149 + 12)), 0.917968f, 1e-6f);
    EXPECT_EQ(St().emit.yuvMask, 1u << 3);
    EXPECT_EQ(St().emit.singleLevelMask, 1u << 3);
    // The texture leaves: the colour is sent again, now as RGB.
    S().textures[3] = nullptr;
    texture.record.format = 80;
    S().textures[3] = &texture;
    Run(SG_TEXTURE_BINDING, 1u << 3);
    ExpectRegisters({{17, 149 + 12, Bits(1.0f)}});
}

TEST_F(Emit, DepthTexturesSampleWithComparisonUnlessTheyAreIntzOrDf24)
{
    HwResource depth = MakeResource(), intz = MakeResource();
    depth.record.usage = intz.record.usage = kResUsageDepth;
    // The bytes spell INTZ from the lowest up. The code goes into the resource's own format, not
    // into its record.
    intz.format = 0x5A544E49;
    S().textures[0] = &depth;
    S().textures[1] = &intz;
    // Sampler 0 starts without the comparison bits and must gain them. Sampler 1 starts with them
    // set and must lose them.
    Preset({{17, 84, 0x1FFFFFF}, {17, 88, 0xE2000000}});
    Handler(SG_TEXTURE_BINDING, 0x3);
    ExpectRegisters({{17, 84, 0x1FFFFFF | 0x62000000}, {17, 88, 0}});
    EXPECT_EQ(St().emit.depthCompareMask, 1u);
    // The comparison mask is also part of the linkage key, in its low 16 bits.
    EXPECT_EQ(Hw()->linkage.key[kLinkTextureMasks] & 0xFFFF, 1u);
}

TEST_F(Emit, BumpParametersBecomePixelConstants)
{
    S().stages[2].bumpEnvMat[0] = 0.5f;
    S().stages[2].bumpEnvMat[3] = -2.0f;
    S().stages[1].luminanceScale = 3.0f;
    S().stages[1].luminanceOffset = 0.25f;
    Run({{SG_BUMP_MATRIX, 1u << 2}, {SG_BUMP_LUMINANCE, 1u << 1}});
    // The handlers only update the shadow constants and their dirty bits, so no words are written.
    EXPECT_TRUE(written_.empty());
    EXPECT_EQ(S().pixelConstants.floats[228][0], 0.5f);
    EXPECT_EQ(S().pixelConstants.floats[228][3], -2.0f);
    EXPECT_EQ(S().pixelConstants.floats[235][0], 3.0f);
    EXPECT_EQ(S().pixelConstants.floats[235][1], 0.25f);
    // Word 7 of the mask covers constants 224 to 255. Bits 4 to 7 stand for constants 228 to 231,
    // and all four must be dirty.
    EXPECT_EQ(S().pixelConstants.floatDirty.mask[7] >> (228 - 224) & 0xF, 0xFu);
    EXPECT_EQ(S().pixelConstants.floatDirty.mask[7] >> (235 - 224) & 0x3, 0x3u);
}

// ---- Render targets ------------------------------------------------------------------

// A 64 x 32 A8R8G8B8 target with its view as the view initialiser builds it.
struct Target {
    // The members point to one another: the record to the subresource and allocation, and the view
    // to the record. A Target must therefore stay where it was built and outlive its use in the
    // state.
    CilSliceEntry slice{};
    CilSubresource sub{};
    CilAllocRecord allocation{};
    HwResource resource{};
    CilView view{};
    void *views[1] = {&view};
    Target(__CilDevice *cil, uint32_t address)
    {
        sub.width = 64, sub.height = 32, sub.pitch = 256, sub.rowBytes = 256, sub.slices = &slice;
        allocation.gpuAddress = address, allocation.size = 256 * 32, allocation.handle = 1;
        resource = MakeResource(2, kResKind2D, 1);
        CilResource &r = resource.record;
        r.width = 64, r.height = 32, r.depth = 1, r.mipCount = 1, r.arraySize = 1, r.format = 80;
        r.usage = kResUsageRenderTarget;
        r.subresources = &sub, r.allocRecords = &allocation, r.allocRecordCount = 1;
        resource.targetViews = views;
        view.kind = kCilViewRenderTarget, view.resource = &r, view.dimension = kResKind2D;
        view.levels = 1, view.slices = 1, view.format = 80;
        const CilViewRequest request = {kClientD3D9, 0, &view};
        // Runs last, since the initialiser builds the view's register words from the record and
        // the allocation filled in above.
        EXPECT_EQ(resInitRenderTargetView(cil, &request), S_OK);
    }
};

// With nothing bound only the depth, stencil and hierarchical depth addresses
// an internal pass may have left are zeroed: the draw names no surface.
TEST_F(Emit, NoTargetAndNoDepthNameNoSurfaces)
{
    Preset({{6, 7, 0x101}, {7, 11, 0x103}, {7, 7, 0x105}});
    Handler(SG_RENDER_TARGETS, 0xF);
    // Six words are three single writes of a header and a value, one for each address below, so no
    // target register is touched.
    EXPECT_EQ(written_.size(), 6u);
    ExpectRegisters({{6, 7, 0}, {7, 11, 0}, {7, 7, 0}});
    const auto marks = Marks();
    EXPECT_TRUE(marks.count(SG_SRGB_WRITE) && marks.count(SG_FOG));
}

TEST_F(Emit, TargetsCarryTheirSlotsHeadersAndAnUnwrittenOneNoAddress)
{
    Target zero(cil_.get(), 0x810000), two(cil_.get(), 0x820000);
    S().renderTargets[0] = &zero.resource;
    S().renderTargets[2] = &two.resource;
    St().boundTargets = 0x5;
    St().pixelOutputWord = 0x1; // the shader writes target 0 only
    Rs()[kRsColorWriteEnable] = 0;
    // This is target 2's write mask. With target 0's mask at 0, the extent has to come from target
    // 2.
    Rs()[kRsColorWriteEnable1 + 1] = 0xF;
    Preset({{22, 33, 0xFFFFFFFF}, {22, 107, 0xFFFFFFFF}});
    Handler(SG_RENDER_TARGETS, 0x5);
    // Target 2 is bound but the shader does not write it, so its address register 22.33 goes to 0
    // in spite of its allocation at 0x820000. The pitch of 256 bytes is written in units of 64.
    ExpectRegisters({{22, 31, 0x810000}, {22, 33, 0}, {22, 39, 256 / 64}, {22, 41, 256 / 64}});
    EXPECT_EQ(R(22, 107) & 0x1FF, 1u | 80u << 1) << "target 2's slot took its control word";
    // The extent of the first target whose colour writes are on.
    ExpectRegisters({{3, 188, 31u << 16 | 63}});
    EXPECT_EQ(zero.view.Word(kCilRtvAddress), 0x810000u) << "the view keeps its address";
    const auto marks = Marks();
    EXPECT_EQ(marks.at(SG_COLOR_WRITE_MASK), 0x5u);
    EXPECT_TRUE(marks.count(SG_SAMPLE_MASK) && marks.count(SG_ALPHA_SKIP));
    EXPECT_EQ(cil_->boundTargetMask, 0x5u);
}

TEST_F(Emit, AnUnboundTargetClearsItsWrittenAndBit18)
{
    Target zero(cil_.get(), 0x810000);
    S().renderTargets[0] = &zero.resource;
    // Starting from all ones shows that only bits 0 and 18 are cleared.
    Preset({{22, 106, 0xFFFFFFFF}});
    Handler(SG_RENDER_TARGETS, 0x2);
    ExpectRegisters({{22, 106, 0xFFFFFFFF & ~0x40001u}});
}

struct SampleMaskCase {
    uint32_t samples, mask, expected;
};

class SampleMask : public Emit, public ::testing::WithParamInterface<SampleMaskCase>
{
};

TEST_P(SampleMask, RepeatsTheLowBitsOverSixteenPositions)
{
    Target target(cil_.get(), 0x810000);
    target.resource.record.sampleCount = GetParam().samples;
    cil_->targetViews[0] = &target.view;
    cil_->multisampledTargets = 1;
    Rs()[kRsMultisampleMask] = GetParam().mask;
    Run(SG_SAMPLE_MASK);
    ExpectRegisters({{6, 1, GetParam().expected}});
    // Without multisampled targets the mask no longer counts and all 16 positions are on. The view
    // pointer is cleared as well because target is a local.
    cil_->multisampledTargets = 0;
    cil_->targetViews[0] = nullptr;
    Run(SG_SAMPLE_MASK);
    ExpectRegisters({{6, 1, 0xFFFF}});
}

// Three samples with mask 101 show a count that does not divide 16: five whole copies fill bits 0
// to 14 and bit 15 takes the first bit of a sixth, which gives 0xDB6D.
INSTANTIATE_TEST_SUITE_P(Counts, SampleMask,
                         ::testing::Values(SampleMaskCase{4, 0x5, 0x5555}, SampleMaskCase{2, 0x2, 0xAAAA},
                                           SampleMaskCase{8, 0x81, 0x8181}, SampleMaskCase{16, 0x1234, 0x1234},
                                           SampleMaskCase{1, 0x1, 0xFFFF}, SampleMaskCase{1, 0x0, 0x0},
                                           SampleMaskCase{3, 0x5, 0xDB6D}));

TEST_F(Emit, PerTargetWordsShareTheControlRegisterByMask)
{
    Target zero(cil_.get(), 0x810000);
    S().renderTargets[0] = &zero.resource;
    Rs()[kRsColorWriteEnable] = 0x7;
    Rs()[kRsAlphaBlendEnable] = 1;
    Rs()[kRsDitherEnable] = 1;
    Preset({{22, 105, 0x1 | 80u << 1}, {22, 106, 0}});
    Run({{SG_COLOR_WRITE_MASK, 1}, {SG_DITHER, 1}});
    // The format bits from the preset survive beside the colour mask at bit 10. Register 22.106
    // gets 0x8000 although target 1 is not bound.
    ExpectRegisters({{22, 105, 0x1 | 80u << 1 | 0x7u << 10 | 0x8000 | 0x30000 | 0x80000}, {22, 106, 0x8000}});
    EXPECT_EQ(St().dsKey.bytes[1] & 1, 1);
    Rs()[kRsAlphaBlendEnable] = 0;
    Run(SG_BLEND_ENABLE, 1);
    EXPECT_EQ(R(22, 105) & 0xB0000, 0u) << "a partial mask on a format without partial writes";
}

// ---- Blend, alpha, depth and stencil ---------------------------------------------------

TEST_F(Emit, BothSrcAlphaOverridesTheDestinationFactor)
{
    Rs()[kRsSrcBlend] = kBlendBothSrcAlpha;
    Rs()[kRsDestBlend] = kBlendOne;
    Rs()[kRsBlendOp] = kBlendOpAdd;
    Run(SG_BLEND_FUNC);
    // The low 13 bits are the colour's source, destination and operation, and the next 13 repeat
    // them for alpha while separate alpha is off. The destination is 5, the inverse source alpha,
    // and not the kBlendOne that was set.
    const uint32_t word = 4 | 5 << 5 | 0 << 10 | 4 << 13 | 5 << 18 | 0 << 23;
    ExpectRegisters({{22, 2, word}, {22, 135, word}, {22, 137, word}});
    Rs()[kRsSeparateAlphaBlendEnable] = 1;
    Rs()[kRsSrcBlendAlpha] = kBlendBothInvSrcAlpha;
    Rs()[kRsDestBlendAlpha] = kBlendOne;
    Rs()[kRsBlendOpAlpha] = kBlendOpMax;
    Run(SG_BLEND_FUNC);
    // Shifting out the colour half leaves the alpha fields: source 5, destination 4 in place of
    // kBlendOne, and operation 4 for the maximum.
    EXPECT_EQ(R(22, 2) >> 13, 5u | 4 << 5 | 4 << 10);
}

TEST_F(Emit, BlendFactorBytesFromTheHighest)
{
    // The bytes go to registers 22.3 to 22.6 as alpha 0xFF, red 0x33, green 0x66 and blue 0, each
    // divided by 255.
    Rs()[kRsBlendFactor] = 0xFF336600;
    Run(SG_BLEND_FACTOR);
    ExpectRegisters({{22, 3, Bits(1.0f)}, {22, 4, Bits(0x33 / 255.0f)}, {22, 5, Bits(0x66 / 255.0f)}, {22, 6, 0}});
}

TEST_F(Emit, TheAlphaSkipOwnsTheAlphaTestWhileItApplies)
{
    Target zero(cil_.get(), 0x810000);
    S().renderTargets[0] = &zero.resource;
    zero.resource.record.format = 80;
    St().boundTargets = 1;
    St().pixelOutputWord = 1;
    cil_->options.QxGDW_D3D_FastAlphaBlend = 1;
    Rs()[kRsAlphaBlendEnable] = 1;
    Rs()[kRsSrcBlend] = kBlendSrcAlpha;
    Rs()[kRsDestBlend] = kBlendInvSrcAlpha;
    Rs()[kRsBlendOp] = kBlendOpAdd;
    Rs()[kRsColorWriteEnable] = 0x7;
    Rs()[kRsAlphaRef] = 0x1FF;
    Rs()[kRsAlphaFunc] = kCmpLessEqual;
    Preset({{22, 1, 0x1000}});
    Run(SG_ALPHA_SKIP);
    // Function 4 is greater-than and the reference is 0. With this blend a pixel of alpha 0 leaves
    // the colour unchanged, and alpha itself is not written, so such pixels can be dropped. Bit 12
    // belongs to another group and stays.
    ExpectRegisters({{22, 1, 0x1000 | 0x40 | 4u << 7}});
    // A later reference or function change writes nothing while the skip holds.
    Run({{SG_ALPHA_REF, 1}, {SG_ALPHA_FUNC, 1}});
    EXPECT_TRUE(written_.empty());
    Run(SG_ALPHA_SKIP);
    EXPECT_TRUE(written_.empty()) << "an unchanged result writes nothing";
    // Alpha written: the application's alpha test comes back, reference 0xff.
    Rs()[kRsColorWriteEnable] = 0xF;
    Run(SG_ALPHA_SKIP);
    // Bit 6 goes off because the application never enabled its alpha test, but its function and
    // reference are restored. The reference 0x1FF is cut to the eight-bit 0xFF.
    ExpectRegisters({{22, 1, 0x1000 | 3u << 7 | 0xFFu << 13}});
}

TEST_F(Emit, AlphaToCoverageByFourCharacterCodeWithTheSmallTriangleBit)
{
    cil_->options.QxGDW_DisableD4SmallTrianglePerfFix = 1;
    // The bytes spell ATOC from the lowest up, a request for alpha to coverage carried in a
    // tessellation state.
    Rs()[kRsAdaptiveTessY] = 0x434F5441;
    Preset({{22, 1, 0}});
    Run(SG_ALPHA_TO_COVERAGE);
    ExpectRegisters({{22, 1, 0x40001000}});
    // With adaptive tessellation on, the same state is a real tessellation value, so bit 12 goes
    // off and only bit 30 remains.
    Rs()[kRsEnableAdaptiveTessellation] = 1;
    Run(SG_ALPHA_TO_COVERAGE);
    ExpectRegisters({{22, 1, 0x40000000}});
}

TEST_F(Emit, StencilWordsAndReferenceReachBothUnits)
{
    Rs()[kRsStencilEnable] = 1;
    Rs()[kRsStencilFunc] = kCmpEqual;
    Rs()[kRsStencilZFail] = 3, Rs()[kRsStencilPass] = 7, Rs()[kRsStencilFail] = 1;
    Rs()[kRsStencilMask] = 0x0F, Rs()[kRsStencilWriteMask] = 0xF0;
    Rs()[kRsStencilRef] = 0x81;
    Handler(SG_STENCIL);
    // Functions and operations are stored one below their Direct3D numbers: zfail 3 becomes 2 at
    // bit 3, pass 7 becomes 6 at bit 6, and fail 1 becomes 0 at bit 9.
    const uint32_t word = 2 | 2 << 3 | 6 << 6 | 0 << 9 | 0x0F << 12 | 0xF0u << 20;
    // Multiplying by 0x202 puts the reference at bits 1 and 9, one copy for each face. In register
    // 22.26 the factor 0x4040 puts the copies at bits 6 and 14.
    ExpectRegisters({{7, 2, word}, {7, 3, word}, {22, 29, word}, {22, 30, word}, {7, 1, 0x81 * 0x202}});
    EXPECT_EQ(R(22, 26) & 0x3FFFC0, 0x81u * 0x4040);
    EXPECT_TRUE(Marks().count(SG_DEPTH_STENCIL_CONTROL));
}

TEST_F(Emit, AnInvertedDepthTestInvertsTheFunctionAndSwapsTheOps)
{
    Rs()[kRsZEnable] = 1;
    Rs()[kRsZFunc] = kCmpLess;
    Rs()[kRsStencilZFail] = 4, Rs()[kRsStencilPass] = 2;
    Run(SG_DEPTH_STENCIL_CONTROL);
    EXPECT_EQ(R(6, 0) >> 1 & 7, 1u);
    // The control record in use inverts the test; the key stays.
    St().dsEmittedFlags = kDsRecordInvertedDepth;
    // Makes the current key equal to the last one, so the walk sees no key change and must take
    // the inversion from the emitted flags alone.
    St().dsLastKey = St().dsKey;
    Run(SG_DEPTH_STENCIL_CONTROL);
    // Less is 1, and its complement greater-or-equal is 6.
    EXPECT_EQ(R(6, 0) >> 1 & 7, 6u);
    EXPECT_EQ(R(7, 0) & 7, 6u);
    EXPECT_EQ(R(22, 26) & 7, 6u);
    // Pass and zfail trade places: zfail's 3 now stands at bit 6 and pass's 1 at bit 3.
    EXPECT_EQ(R(7, 2) & 0x1F8, 3u << 6 | 1u << 3);
    EXPECT_EQ(R(22, 30) & 0x1F8, 3u << 6 | 1u << 3);
}

TEST_F(Emit, TwoEqualKeysEmitTheControlRecordOnce)
{
    // The control record's last packet: reg 22.1A, two masked registers.
    const auto records = [this] { return std::count(written_.begin(), written_.end(), 0x25015869u); };
    Rs()[kRsZEnable] = 1;
    Rs()[kRsZWriteEnable] = 1;
    Rs()[kRsZFunc] = kCmpLessEqual;
    Run(SG_DEPTH_STENCIL_CONTROL);
    EXPECT_EQ(records(), 1);
    EXPECT_EQ(DsFieldF(St().dsKey) & 0x18, 0x18u);
    Run(SG_DEPTH_STENCIL_CONTROL);
    EXPECT_EQ(records(), 0);
    Rs()[kRsZWriteEnable] = 0;
    Run(SG_DEPTH_STENCIL_CONTROL);
    EXPECT_EQ(records(), 1);
    // Returns to the first key, which is already cached. The registers hold the record of the
    // other key by now, so finding the entry is no reason to skip the emission.
    Rs()[kRsZWriteEnable] = 1;
    Run(SG_DEPTH_STENCIL_CONTROL);
    EXPECT_EQ(records(), 1) << "a cached key that is not the last emitted one";
}

// ---- Fog -----------------------------------------------------------------------------

class Fog : public Emit
{
  protected:
    void SetUp() override
    {
        Emit::SetUp();
        target_ = MakeResource();
        target_.formatFlags = kHwFormatFog;
        S().renderTargets[0] = &target_;
        Rs()[kRsFogEnable] = 1;
        S().wRange[0] = 0.0f;
        // The range differs from 1 to 1, the w identity, so table fog has a w range to work over.
        S().wRange[1] = 1000.0f;
    }
    std::vector<uint8_t> Table()
    {
        std::vector<uint8_t> bytes;
        // The table's 64 one-byte entries lie in registers 22.8 to 22.23, four to a register with
        // the lowest byte first.
        for (uint32_t r = 8; r < 24; r++)
            for (uint32_t k = 0; k < 4; k++)
                bytes.push_back(uint8_t(R(22, r) >> 8 * k));
        return bytes;
    }
    HwResource target_{};
};

TEST_F(Fog, ExpTableFogOverTheWRangeReachesTheNextPowerOfTwo)
{
    Rs()[kRsFogTableMode] = 1;
    SetFloat(kRsFogDensity, 0.1f);
    Run(SG_FOG);
    EXPECT_EQ(R(22, 7) & 7, 1u | 2 << 1);
    const uint32_t geometry = R(22, 7);
    const uint32_t c = geometry >> 16 & 0x1F, f = geometry >> 3 & 0x1F;
    // exp(-0.1 z) falls below 1/255 near z = 55.4, and the next power of two is 64 = 2^6. The
    // exponent is also stored with the floating-point bias, as 133.
    EXPECT_EQ(c, 6u);
    EXPECT_EQ(geometry >> 21 & 0xFF, 6u + 127);
    EXPECT_EQ(f, 0u);
    EXPECT_EQ(geometry >> 8 & 0xFF, 126u) << "a start below 1";
    EXPECT_EQ(R(4, 3) & 0x40018000, 0x40008000u);
    // Entry i at z = 64 i / 64, the factor exp(-0.1 z) in bytes.
    const std::vector<uint8_t> table = Table();
    for (uint32_t i = 0; i < 64; i++)
        EXPECT_NEAR(table[i], std::exp(-0.1 * i) * 255.0, 1.0) << "entry " << i;
}

TEST_F(Fog, LinearFogOfNoWidthIsAStepAndNegativeDensityNeverWraps)
{
    Rs()[kRsFogTableMode] = 3;
    // Start equals end, so the usual division by their distance would be by zero. Entries below z
    // = 20 must be 255 and those from 20 on 0, which puts the step at entry 16.
    SetFloat(kRsFogStart, 20.0f);
    SetFloat(kRsFogEnd, 20.0f);
    Run(SG_FOG);
    const std::vector<uint8_t> table = Table();
    for (uint32_t i = 0; i < 64; i++)
        EXPECT_EQ(table[i], i < 16 ? 255 : 0) << "entry " << i; // z = 16 + i / 4
    Rs()[kRsFogTableMode] = 1;
    // A negative density makes the exponential grow above 1. The factor has to stop at 255 instead
    // of overflowing its byte.
    SetFloat(kRsFogDensity, -0.5f);
    Run(SG_FOG);
    for (uint8_t entry : Table())
        EXPECT_EQ(entry, 255);
}

TEST_F(Fog, VertexFogTheWIdentityAndShaderModel3)
{
    Run(SG_FOG);
    ExpectRegisters({{4, 3, 0x40018000}});
    EXPECT_EQ(R(22, 7) & 7, 1u);
    // Linear table fog over the w identity with FOGSTART 1.0 is no fog.
    Rs()[kRsFogTableMode] = 3;
    SetFloat(kRsFogStart, 1.0f);
    S().wRange[0] = S().wRange[1] = 1.0f;
    Run(SG_FOG);
    EXPECT_EQ(R(22, 7) & 7, 0u);
    ExpectRegisters({{4, 3, 0}});
    HwShaderProgram model3 = {};
    // The version token of a pixel shader 3.0. Such a shader computes its own fog, so the fixed
    // fog must stay off even though fog is enabled and the table mode is back at 0.
    model3.version = 0xFFFF0300;
    S().pixelShader = &model3;
    Rs()[kRsFogTableMode] = 0;
    Run(SG_FOG);
    EXPECT_EQ(R(22, 7) & 7, 0u);
    S().pixelShader = nullptr;
}

TEST_F(Emit, FogColourAsHalfFloatsAndOnChip14AsTwelveBits)
{
    Rs()[kRsFogColor] = 0x00FF8000;
    Run(SG_FOG_COLOR);
    // Each channel is stored as the half float of 1 plus its value. Green 0x80 is 0.502 and
    // becomes 1.502, or 0x3E02; blue 0 becomes 0x3C00 in the upper half. Red would reach 2.0 and
    // is held just below it at 0x3FFF.
    ExpectRegisters({{22, 24, 0x3FFF}, {22, 25, (0x3C00u | 0x200 | 0x2) | 0x3C00u << 16}});
    chip_.chipCode = kCilChip14;
    Run(SG_FOG_COLOR);
    // The same colour on the other chip: red 0xFF becomes 0xFF7, green 0x80 becomes 0x800, and
    // blue leaves the upper half at 0.
    ExpectRegisters({{22, 24, 0xFF0 | 7}, {22, 25, (0x800u | 0)}});
}

TEST_F(Emit, AThreeByThreeKernelHasScale227)
{
    St().emit.convolutionWidth = St().emit.convolutionHeight = 3;
    Run(SG_CONVOLUTION);
    // The width is in bits 0 to 2, the height in bits 3 to 5 and the scale starts at bit 6.
    ExpectRegisters({{18, 33, 3 | 3 << 3 | 227u << 6}});
}

} // namespace
