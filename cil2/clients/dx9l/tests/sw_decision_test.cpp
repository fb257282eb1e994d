// The software vertex path's decision over scripted counters: the record
// made from the options, the adaptive switch at presents, the progress
// marks, the two worthiness tests and the processor idle fractions; the
// calibration grades and where they land.
#include <cstdlib>
#include <cstring>

#include "cull/sw_cull.h"
#include "driver_fixture.h"
#include "options/reg_options.h"
#include "sim/power.h"
#include "sim/registry_hive.h"
#include "sim/win32_sim.h"
#include "upload/upload.h"

namespace
{

constexpr uint32_t kFactorSet = 0x05050505; // byte 3 set: no calibration

class SwDecisionTest : public DriverTest
{
  protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        if (HasFatalFailure())
            return;
        simwin32::SetProcessors(4, 0xF);
        simwin32::MemoryFigures memory;
        memory.totalPhysicalEx = 0x80000000ull;
        simwin32::SetMemoryFigures(memory);
        SeedOption("QxGDW_D3D_SwCulling", 2);
        ASSERT_EQ(OpenAndCreate(), S_OK);
        ASSERT_NE(d3d9SwCullState(Device()), nullptr);
    }
    CilRegOptions *O() { return Device()->options; }
    SwvpDrawContext *C()
    {
        SwCullState *s = d3d9SwCullState(Device());
        return s ? s->context : nullptr;
    }
    __CmContext &Gpu0() { return *Device()->cm.contexts[0]; }
    // A new record from these options (the old one and its fences go first).
    HRESULT Remake(uint32_t culling, uint32_t transform, uint32_t factor = kFactorSet)
    {
        D3D9Device *d = Device();
        DestroySwCullState(d);
        for (uint32_t i = 0; i < d->cm.contextCount && i < kMaxGpuContexts; i++)
            hwCall(d->hw, kHwCreateFenceMemory, reinterpret_cast<HwWord>(&d->swFenceMemory[i]), i);
        O()->QxGDW_D3D_SwCulling = culling;
        O()->QxGDW_D3D_ForceSWTL = transform;
        O()->QxGDW_D3D_SwCullingFactor = factor;
        return CreateSwCullState(d);
    }
    void Present() { UpdateSwCullStatistics(Device(), kSwEventPresent, 0); }
    void Draw(uint32_t primitives) { UpdateSwCullStatistics(Device(), 0, primitives); }
    uint64_t FenceValue()
    {
        uint64_t v = 0;
        std::memcpy(&v, const_cast<const uint64_t *>(C()->fenceValue), 8);
        return v;
    }
};

TEST_F(SwDecisionTest, TheDefaultCullingOptionMeansAdaptiveCullModeStartingOff)
{
    ASSERT_EQ(Remake(1, 0), S_OK);
    EXPECT_EQ(O()->QxGDW_D3D_SwCulling, 0x101u);
    EXPECT_EQ(C()->mode, 0u);
    EXPECT_EQ(C()->savedMode, uint32_t(SWVP_CULL | SWVP_ADAPTIVE));
    // The mean of the four grades and a step each for more than two and
    // more than three processors and more than 1 GiB.
    EXPECT_EQ(C()->baseLevel, 5 + 3);
    EXPECT_EQ(C()->level, 8);
    EXPECT_EQ(C()->savedLevel, 10);
    EXPECT_EQ(C()->cullMinimumVertices, 128u);
    // A base level in bits 16-31 is used as it stands.
    ASSERT_EQ(Remake(0x00070101, 0), S_OK);
    EXPECT_EQ(C()->baseLevel, 7);
    // Without machine bits every draw is taken.
    ASSERT_EQ(Remake(2, 0), S_OK);
    EXPECT_EQ(C()->mode, uint32_t(SWVP_CULL | SWVP_ALWAYS));
}

TEST_F(SwDecisionTest, EachCreationFailureLeavesNoRecord)
{
    struct Row {
        const char *name;
        uint32_t culling, transform;
        uint32_t processors;
        bool dropFence;
        bool optionsZeroed;
    };
    const Row rows[] = {
        {"both options", 2, 2, 4, false, true},
        {"one processor with machine bits", 0x101, 0, 1, false, true},
        {"no fence memory", 2, 0, 4, true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        simwin32::SetProcessors(row.processors, row.processors == 1 ? 1 : 0xF);
        DestroySwCullState(Device());
        if (!row.dropFence)
            for (uint32_t i = 0; i < Device()->cm.contextCount && i < kMaxGpuContexts; i++)
                hwCall(Device()->hw, kHwCreateFenceMemory, reinterpret_cast<HwWord>(&Device()->swFenceMemory[i]),
                       i);
        O()->QxGDW_D3D_SwCulling = row.culling;
        O()->QxGDW_D3D_ForceSWTL = row.transform;
        O()->QxGDW_D3D_SwCullingFactor = kFactorSet;
        EXPECT_EQ(CreateSwCullState(Device()), E_FAIL);
        EXPECT_EQ(d3d9SwCullState(Device()), nullptr);
        if (row.optionsZeroed) {
            EXPECT_EQ(O()->QxGDW_D3D_SwCulling, 0u);
            EXPECT_EQ(O()->QxGDW_D3D_ForceSWTL, 0u);
        }
        // No entry makes one again.
        UpdateSwCullStatistics(Device(), 0, 1);
        EXPECT_EQ(d3d9SwCullState(Device()), nullptr);
    }
    simwin32::SetProcessors(4, 0xF);
    // The options are cleared now, yet the device still gives the ring back.
    ASSERT_TRUE(cilUploadRingState()->exists);
    ASSERT_EQ(runtime_->DestroyDevice(), S_OK);
    EXPECT_FALSE(cilUploadRingState()->exists);
}

TEST_F(SwDecisionTest, PresentsSwitchTheAdaptivePathByTheFrame)
{
    ASSERT_EQ(Remake(0x101, 0), S_OK);
    __CmContext &g = Gpu0();
    C()->drawEvents = 2000;
    g.queuedRun = 61;
    g.queuedSum = 61 * 3;
    // Exactly three submissions in the frame: not on.
    C()->frameSubmissionMark = g.submissions;
    g.submissions += 3;
    Present();
    EXPECT_EQ(C()->mode, 0u);
    // Four: on.
    g.submissions += 4;
    Present();
    EXPECT_EQ(C()->mode, uint32_t(SWVP_CULL | SWVP_ADAPTIVE));
    // On, three submissions and a queue sum of 6 keep it on.
    g.submissions += 3;
    C()->queueSum = 6;
    Present();
    EXPECT_EQ(C()->mode, uint32_t(SWVP_CULL | SWVP_ADAPTIVE));
    // Two submissions switch it off, the full mode kept aside.
    g.submissions += 2;
    C()->queueSum = 6;
    Present();
    EXPECT_EQ(C()->mode, 0u);
    EXPECT_EQ(C()->savedMode, uint32_t(SWVP_CULL | SWVP_ADAPTIVE));
}

TEST_F(SwDecisionTest, TheProgressMarkWaitsForMoreThan0x2000PrimitivesAndASubmission)
{
    ASSERT_EQ(Remake(2, 0), S_OK);
    __CmContext &g = Gpu0();
    // Totals past 32 bits: the GPU writes both halves of the mark.
    C()->counters[0].primitiveTotal = C()->counters[0].markedTotal = 0x100000000ull;
    g.submissions++;
    Draw(0x2000);
    EXPECT_EQ(C()->counters[0].markedTotal, 0x100000000ull);
    Draw(1); // no submission since: no mark below 0x4000
    EXPECT_EQ(C()->counters[0].markedTotal, 0x100000000ull);
    g.submissions++;
    Draw(0);
    EXPECT_EQ(C()->counters[0].markedTotal, 0x100002001ull);
    cmFlushAll(&Device()->cm);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(FenceValue(), 0x100002001ull);
    uint64_t backlog = 1;
    C()->monitor->backlog(Device(), &backlog);
    EXPECT_EQ(backlog, 0u);
    // More than 0x4000 without a submission marks too.
    Draw(0x4001);
    EXPECT_EQ(C()->counters[0].markedTotal, 0x100006002ull);
}

TEST_F(SwDecisionTest, TheCullTestMeasuresTheBacklogAgainstTheVertexWork)
{
    ASSERT_EQ(Remake(0x101, 0), S_OK);
    SwvpDrawContext *c = C();
    c->mode = SWVP_CULL | SWVP_ADAPTIVE;
    c->level = 0;
    const uint64_t fence = FenceValue();
    const auto backlog = [&](uint64_t v) { c->counters[0].markedTotal = fence + v; };
    // K = 0: (v - 0x20000) >> 10 against 64 x 128 without a program.
    c->level = 1;
    backlog(0x20000);
    EXPECT_EQ(swvpCullWorthwhile(nullptr, c, 128, 300), 0u);
    backlog(0x20000 + (4096ull << 10));
    EXPECT_EQ(swvpCullWorthwhile(nullptr, c, 128, 300), 0u); // 4096 << 1 = 64 x 128
    backlog(0x20000 + (4097ull << 10));
    EXPECT_EQ(swvpCullWorthwhile(nullptr, c, 128, 300), 1u);
    EXPECT_EQ(swvpCullWorthwhile(nullptr, c, 127, 300), 0u);      // too few vertices
    EXPECT_EQ(swvpCullWorthwhile(nullptr, c, 128, 0x10001), 0u); // too many indices
    // A GPU found idle: the next eight are refused without measuring.
    backlog(0);
    EXPECT_EQ(swvpCullWorthwhile(nullptr, c, 128, 300), 0u);
    backlog(0x20000 + (4097ull << 10));
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(swvpCullWorthwhile(nullptr, c, 128, 300), 0u) << i;
    EXPECT_EQ(swvpCullWorthwhile(nullptr, c, 128, 300), 1u);
    // The transform test: a backlog above 12 always; else v << K against 64 a vertex.
    c->level = 3;
    backlog(13);
    EXPECT_EQ(swvpTransformWorthwhile(nullptr, c, 1000), 1u);
    backlog(8);
    EXPECT_EQ(swvpTransformWorthwhile(nullptr, c, 1), 0u); // 8 << 3 is not above 64
    c->level = 4;
    EXPECT_EQ(swvpTransformWorthwhile(nullptr, c, 1), 1u);
}

TEST_F(SwDecisionTest, IdleFractionsRaiseTheLevelOrSwitchThePathOff)
{
    struct Row {
        const char *name;
        uint64_t recentIdle, allIdle; // per 100 of total time
        bool fail;
        bool off;
        int32_t levelStep;
    };
    const Row rows[] = {
        {"busy", 21, 23, false, true, 0},
        {"recent 0.22", 22, 23, false, false, 0},
        {"idle", 38, 41, false, false, 1},
        {"overall 0.40", 38, 40, false, false, 0},
        {"a failed sample", 0, 0, true, true, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(Remake(0x101, 0), S_OK);
        SwvpDrawContext *c = C();
        c->mode = c->savedMode;
        c->savedMode = 0;
        __CmContext &g = Gpu0();
        g.queuedRun = 201;
        g.queuedSum = 201 * 9;
        c->frameSubmissionMark = g.submissions;
        g.submissions += 10;
        c->queueSum = 100;
        // Baseline (idle 1) at time 0, the previous sample at 10,000, the
        // new one at 20,000.
        simwin32::SystemTimesSample s;
        s.idle = 1 + row.allIdle * 200;
        c->baselineIdle = 1;
        c->baselineTotal = 0;
        c->previousIdle = s.idle - row.recentIdle * 100;
        c->previousTotal = 10000;
        s.kernel = 20000 - s.idle;
        s.user = 0;
        s.fail = row.fail;
        simwin32::ScriptSystemTimes({s});
        const int32_t level = c->baseLevel;
        Present();
        simwin32::ScriptSystemTimes({});
        if (row.off) {
            EXPECT_EQ(O()->QxGDW_D3D_SwCulling, 0u);
        } else {
            EXPECT_NE(O()->QxGDW_D3D_SwCulling, 0u);
            EXPECT_EQ(c->baseLevel, level + row.levelStep);
        }
    }
}

TEST(SwGrades, TheGradeTableByBrandAndRatio)
{
    struct Row {
        const char *name;
        uint32_t n, grade;
    };
    const Row rows[] = {
        {"AMD Phenom", 20, 8},   {"AMD Phenom", 10, 1},   {"AMD Phenom", 0, 1},     {"AMD Phenom", 11, 3},
        {"AMD Phenom", 13, 3},   {"AMD Phenom", 14, 4},   {"AMD Phenom", 16, 6},    {"AMD Phenom", 19, 7},
        {"Intel Core", 20, 1},   {"Intel Core", 0, 12},   {"Intel Core", 3, 11},    {"Intel Core", 9, 8},
        {"Intel Core", 10, 1},   {"Intel Core", 12, 7},   {"Intel Core", 15, 5},    {"Intel Core", 16, 4},
        {"Intel Core", 18, 3},   {"Intel Core", 19, 2},   {"Other Chip", 0, 1},     {"Other Chip", 25, 1},
        {"AMD in Intel", 20, 8}, // the first brand wins
    };
    for (const Row &row : rows)
        EXPECT_EQ(swcullGrade(row.name, row.n), row.grade) << row.name << " n=" << row.n;
}

TEST_F(SwDecisionTest, TheFactorTakesTheNextGradeAndLandsUnderThePrimaryDisplay)
{
    struct Row {
        uint32_t before, after;
    };
    // A CPU twice as slow as the GPU, no brand known: grade 1.
    const Row rows[] = {{0, 1}, {0x00000003, 0x00000103}, {0x00030000, 0x01030000}, {0x04030201, 0x04030201}};
    for (const Row &row : rows) {
        O()->QxGDW_D3D_SwCullingFactor = row.before;
        const uint32_t stored = swcullStoreFactor(Device(), 2.0, 1.0);
        EXPECT_EQ(stored, row.before >> 24 ? 0u : 1u);
        EXPECT_EQ(O()->QxGDW_D3D_SwCullingFactor, row.after) << std::hex << row.before;
        if (!stored)
            continue;
        uint32_t value = 0;
        EXPECT_TRUE(sim::reg::ReadDword(simdxgk::DriverKeyPath(index_), "QxGDW_D3D_SwCullingFactor", &value));
        EXPECT_EQ(value, row.after);
    }
}


// Calibration on a shrunk scene at the creation of an adaptive record
// without grades: the processor draws run pinned to one processor, and the
// application's state, the thread's affinity, its rand() sequence and the
// device's objects are as they were. Without a running engine PLL the
// kernel answers a 0 MHz time-stamp frequency, so no grade is stored and
// the base level starts from 1.
TEST_F(SwDecisionTest, CalibrationRunsPinnedAndLeavesNothingBehind)
{
    const SwCalibrationScene saved = g_swCalibrationScene;
    g_swCalibrationScene = {2, 4, 64, 64, 64, 64};
    const DeviceStateBlock &state = Device()->state;
    const auto bindings = [&] {
        return std::vector<uintptr_t>{uintptr_t(state.streams[0].buffer), state.streams[0].stride,
                                      uintptr_t(state.indices.buffer), uintptr_t(state.declaration),
                                      uintptr_t(state.vertexShader), uintptr_t(state.pixelShader),
                                      uintptr_t(state.renderTargets[0]), state.viewport[2],
                                      state.renderStates[22], state.renderStates[8], state.renderStates[136]};
    };
    const std::vector<uintptr_t> before = bindings();
    const uint32_t allocations = simd3dkmt::LiveAllocationCount();
    const uint32_t shaders = drvLiveCount(0x11) + drvLiveCount(0x12) + drvLiveCount(0x10);
    const uintptr_t mask = simwin32::ThreadAffinityMask();
    simwin32::ScriptThreadTimes({{0, 1000}, {0, 21000}});
    std::srand(77);
    const int expected = std::rand();
    std::srand(77);
    ASSERT_EQ(Remake(0x101, 0, 0), S_OK);
    EXPECT_EQ(std::rand(), expected);
    g_swCalibrationScene = saved;
    EXPECT_EQ(O()->QxGDW_D3D_SwCullingFactor, 0u);
    EXPECT_EQ(C()->baseLevel, 1 + 3);
    // The processor draws ran and were counted.
    EXPECT_GT(C()->counters[0].primitiveTotal, 0u);
    EXPECT_TRUE(bindings() == before);
    EXPECT_EQ(simwin32::ThreadAffinityMask(), mask);
    const std::vector<uintptr_t> masks = simwin32::AffinityMasks();
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks[0], 2u);
    EXPECT_EQ(masks[1], mask);
    // The dynamic index buffer over the ring stays with the record.
    ASSERT_NE(C()->dynamicIndexBuffer, nullptr);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations + 1);
    EXPECT_EQ(drvLiveCount(0x11) + drvLiveCount(0x12) + drvLiveCount(0x10), shaders);
}

// End to end: the GPU's time stamps count engine cycles, the kernel answers
// the engine clock as their frequency, and the ratio's grade is appended to
// the factor and written under the primary display's key.
TEST_F(SwDecisionTest, CalibrationAppendsTheGradeOfTheMeasuredRatio)
{
    const SwCalibrationScene saved = g_swCalibrationScene;
    g_swCalibrationScene = {2, 4, 64, 64, 64, 64};
    simhw::PowerModel &power = simhw::PowerModel::AttachTo(*simdxgk::Hardware(index_));
    struct Row {
        const char *name;
        uint32_t engineMhz;
        const char *cpu;
        uint64_t cpuTicks; // processor time of the timed draws, 100 ns
        uint32_t before, after;
        int32_t baseLevel; // from the factor before calibrating, plus 3
    };
    const Row rows[] = {
        {"engine PLL stopped", 0, "Intel Core", 0, 0, 0, 1 + 3},
        {"processor far faster", 400, "Intel Core", 0, 0, 12, 0 + 3},
        {"processor far slower", 400, "AMD Phenom", 100000000, 0x0C, 0x080C, 3 + 3},
        {"at another clock", 133, "Intel Core", 0, 0x080C, 0x0C080C, 5 + 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        power.SetClock(4, row.engineMhz);
        sim::reg::SeedString("\\Registry\\Machine\\Hardware\\Description\\System\\CentralProcessor\\0",
                             "ProcessorNameString", row.cpu);
        sim::reg::DeleteValue(simdxgk::DriverKeyPath(index_), "QxGDW_D3D_SwCullingFactor");
        simwin32::ScriptThreadTimes({{0, 1000}, {0, 1000 + row.cpuTicks}});
        ASSERT_EQ(Remake(0x101, 0, row.before), S_OK);
        EXPECT_EQ(O()->QxGDW_D3D_SwCullingFactor, row.after) << std::hex << O()->QxGDW_D3D_SwCullingFactor;
        EXPECT_EQ(C()->baseLevel, row.baseLevel);
        uint32_t value = 0;
        const bool written =
            sim::reg::ReadDword(simdxgk::DriverKeyPath(index_), "QxGDW_D3D_SwCullingFactor", &value);
        EXPECT_EQ(written, row.after != row.before);
        if (written) {
            EXPECT_EQ(value, row.after);
        }
    }
    g_swCalibrationScene = saved;
}

} // namespace
