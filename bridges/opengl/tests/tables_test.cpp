// The driver-wide tables: options, workarounds, chip families, the
// formatter and the quad-fill predicate; the command-manager records over
// a started driver.
#include "gl_fixture.h"

#include "os/os.h"

namespace
{

// ---- Options --------------------------------------------------------------------

using Options = GlDriverTest;

TEST_F(Options, MissingValuesKeepTheirDefaults)
{
    // Whatever ran before, two of them read 0 when missing.
    glDriverOptions.disableVertexCaching = 7;
    glDriverOptions.dumpCommandData = 7;
    // The 7s planted above would survive a read that skipped missing options, so the zeros
    // expected in those two fields show that the read stores a value even when nothing is found.
    __glReadRegistryOptions();
    const GlDriverOptions &o = glDriverOptions;
    EXPECT_EQ(o.forceBlt, 0u);
    EXPECT_EQ(o.textureCache, 1u);
    EXPECT_EQ(o.textureCacheAll, 0u);
    EXPECT_EQ(o.partialUpdateTexture, 1u);
    EXPECT_EQ(o.redundantVerticesCheck, 1u);
    EXPECT_EQ(o.useProxyLibrary, 0u);
    EXPECT_EQ(o.dumpCommandData, 0u);
    EXPECT_STREQ(o.dumpPath, "C:\\");
    EXPECT_EQ(o.ffShaderCache, 0u);
    EXPECT_EQ(o.disableVertexCaching, 0u);
    EXPECT_EQ(o.forceSyncToFrontPerDraw, 0u);
}

TEST_F(Options, ValuesFoundAreKeptAtTheirWidths)
{
    // One seed fills two fields: textureCache has no seed of its own here, yet it takes the 5 as
    // well instead of its default of 1.
    SeedOption("QxGDW_OGL_ENABLETEXCACHEALL", 5);
    SeedOption("QxGDW_OGL_ENABLEPARTIALUPDATETEXTURE", 0x100); // the low byte is 0
    SeedOption("QxGDW_OGL_FORCEBLT", 0x12345678);
    sim::reg::SeedString(driverKey_, "QxGSZ_ChipImage_Command_Dump_Path", "d:\\dumps");
    // The driver's start reads them under this build's OS profile, which
    // takes string options as stored.
    __glOsInstallProfile();
    __glReadRegistryOptions();
    // The installed profile is needed just for the read, so it is taken away before the checks.
    osSetProcessProfile(nullptr);
    EXPECT_EQ(glDriverOptions.textureCache, 5u);
    EXPECT_EQ(glDriverOptions.textureCacheAll, 5u);
    // 0x100 cut to one byte is 0, which turns off an option that defaults to 1. forceBlt, by
    // contrast, keeps its full 32 bits.
    EXPECT_EQ(glDriverOptions.partialUpdateTexture, 0u);
    EXPECT_EQ(glDriverOptions.forceBlt, 0x12345678u);
    EXPECT_STREQ(glDriverOptions.dumpPath, "d:\\dumps");
}

// "d:\\" followed by `count` letters, built by appends.
std::string DumpDirectoryOfLength(std::size_t count)
{
    // The prefix is three characters long, so the result has count + 3 characters: 400 gives 403
    // and 254 gives 257, plus the terminating zero.
    std::string path("d:\\");
    path.append(count, 'p');
    return path;
}

// The directory fills the records' room; one longer than the option's room
// reads as missing.
TEST_F(Options, TheDumpDirectoryReachesTheRecordsWithinItsRoom)
{
    // 403 characters do not fit, and the result is the default directory rather than the first
    // part of the seeded one.
    sim::reg::SeedString(driverKey_, "QxGSZ_ChipImage_Command_Dump_Path", DumpDirectoryOfLength(400));
    __glReadRegistryOptions();
    EXPECT_STREQ(glDriverOptions.dumpPath, "C:\\");

    const std::string path = DumpDirectoryOfLength(254);
    sim::reg::SeedString(driverKey_, "QxGSZ_ChipImage_Command_Dump_Path", path);
    SeedOption("QxGDW_Dump_Command_Data", 3);
    // The seeds must be in place by now, because the start reads the options that the driver-wide
    // record takes its dump settings from.
    ASSERT_TRUE(Load());
    // This build takes string options as stored: no separator is added.
    EXPECT_EQ(std::string(glDriverOptions.dumpPath), path);
    ASSERT_TRUE(__glHwCreateIndexCmRecord(1));
    // The two ways a record comes about: the driver-wide one made by the start, and one made on
    // request for an index. Both must carry the same settings.
    const __GlCmRecord *records[] = {glDriver.driverCm, __glHwIndexCmRecord(1)};
    for (const __GlCmRecord *record : records) {
        EXPECT_EQ(std::string(record->dumpDirectory), path);
        EXPECT_EQ(record->dumpSwitch, 3u);
    }
    __glHwReleaseIndex(1, nullptr);
}

// ---- Workarounds ---------------------------------------------------------------

struct WorkaroundCase {
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // nothing but letters, digits and underscores.
    const char *name;
    // The first two are the inputs of the lookup, the last two the words it must give back.
    uint32_t profileId, family, flags, flags2;
};

class Workarounds : public ::testing::TestWithParam<WorkaroundCase>
{
};

// Ids 96 and 341 share one word. Id 128 shows that the family matters: family 14 gets 0x601000 and
// family 16 gets 0x201000, which differ in bit 22 (0x400000). The second word is the same for
// both.
const WorkaroundCase kWorkaroundCases[] = {
    {"Unlisted", 5, 14, 0, 0},
    {"FirstRow", 74, 14, 0x8000, 0},
    {"SharedRowFirstId", 96, 14, 0x2, 0},
    {"SharedRowLastId", 341, 14, 0x2, 0},
    {"WithSecondWord", 208, 14, 0x12, 2},
    {"ExtraStateKept", 128, 14, 0x601000, 2},
    {"ExtraStateClearedOnFamily16", 128, 16, 0x201000, 2},
    {"ExtraStateClearedOnFamily16Alone", 227, 16, 0x201000, 0},
    {"NoAllocationManager", 334, 12, 0x80000000, 0},
    {"LastRow", 343, 13, 0x40040000, 0},
    {"ManyBits", 339, 14, 0x821C0002, 0},
};

TEST_P(Workarounds, TheProfileIdGivesItsWords)
{
    const WorkaroundCase &c = GetParam();
    // Both words start at 1 because no expected word has bit 0 set. A lookup that left an output
    // alone, or merged its bits into the old value, would fail, even for the unlisted id, which
    // must give 0 and 0.
    uint32_t flags = 1, flags2 = 1;
    __glWorkaroundsFor(c.profileId, c.family, &flags, &flags2);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(flags2, c.flags2);
}

INSTANTIATE_TEST_SUITE_P(Tables, Workarounds, ::testing::ValuesIn(kWorkaroundCases),
                         [](const ::testing::TestParamInfo<WorkaroundCase> &c) { return std::string(c.param.name); });

// ---- Chip families ---------------------------------------------------------------

TEST(ChipFamily, ByDeviceId)
{
    // Under high byte 0x90 the upper hex digit of the low byte decides: 0x9045 has 4 and gives 13,
    // 0x9065 has 6 and gives 16, 0x9015 has 1 and gives 12. Under 0x61 the low byte makes no
    // difference, from 0x00 to 0xFF.
    const std::pair<uint16_t, uint32_t> cases[] = {
        {0x6122, 14}, {0x6100, 14}, {0x61FF, 14}, // the first high byte
        {0x9005, 2},  {0x900F, 2},                // second high byte, low nibble 0
        {0x9045, 13}, {0x9055, 13}, {0x9065, 16}, {0x9075, 16},
        {0x9025, 12}, {0x9015, 12}, {0x90A5, 12}, // bit 7 of the low byte
        {0x8E00, 12}, {0x110F, 12}, {0x0000, 12}, // every other device ID
    };
    for (const auto &[id, family] : cases)
        EXPECT_EQ(__glChipFamilyOf(id), family) << std::hex << id;
}

// ---- The formatter ---------------------------------------------------------------

std::string Formatted(const char *format, ...)
{
    char buffer[128];
    va_list args;
    va_start(args, format);
    // The formatter returns the position of the terminating zero, not a length. The string is
    // built up to that point, so a wrong end shows up as wrong text.
    char *end = osFormatStringV(buffer, sizeof buffer, format, args);
    va_end(args);
    EXPECT_EQ(*end, 0);
    return std::string(buffer, end);
}

TEST(FormatString, FloatsAsSinglePrecisionTruncated)
{
    // Trailing zeros are dropped, but one digit stays after the point, as in 2.0. 1.05 is about
    // 1.04999995 in single precision; cut after six decimals that is 1.049999, where rounding
    // would give 1.05. At 3e9 a word replaces the number, and the minus sign is lost with it.
    EXPECT_EQ(Formatted("%f", 1.0625), "1.0625");
    EXPECT_EQ(Formatted("%f", -0.5), "-0.5");
    EXPECT_EQ(Formatted("%f", 2.0), "2.0");
    EXPECT_EQ(Formatted("%f", 1.05), "1.049999");
    EXPECT_EQ(Formatted("%f", 3e9), "LARGE");
    EXPECT_EQ(Formatted("%f", -3e9), "LARGE");
}

TEST(FormatString, IntegersHexStringsAndOtherCharacters)
{
    // The lowest 32-bit integer has no positive counterpart, so a formatter that simply negates
    // and prints the digits would go wrong on it.
    EXPECT_EQ(Formatted("%d|%d|%d", 0, -42, int32_t(0x80000000)), "0|-42|-2147483648");
    // Hex is padded to eight upper-case digits, with no prefix.
    EXPECT_EQ(Formatted("%x %x", 0xABCu, 0xDEADBEEFu), "00000ABC DEADBEEF");
    // A null string prints as nothing. The next line shows that an unknown conversion loses its
    // percent sign and keeps its letter.
    EXPECT_EQ(Formatted("%s=%s", "a", static_cast<const char *>(nullptr)), "a=");
    EXPECT_EQ(Formatted("100%% %q"), "100% q");
}

TEST(FormatString, StaysInsideItsBuffer)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // The size passed is 6, although the array has 8 bytes. It counts the terminating zero, so
    // five letters fit and the zero lands at offset 5. The x at offset 6 must survive.
    char *end = osFormatString(buffer, 6, "%s", "abcdefghij");
    EXPECT_EQ(end, buffer + 5);
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(buffer[6], 'x');
    // A size of 1 has room for the terminating zero alone, so the text is empty and its end is the
    // start of the buffer.
    EXPECT_EQ(osFormatString(buffer, 1, "%x", 1u), buffer);
    EXPECT_EQ(buffer[0], 0);
}

// ---- Quad fill --------------------------------------------------------------------

constexpr uint32_t kQuads = 0x0007, kTriangles = 0x0004, kSmooth = 0x1D01, kFlat = 0x1D00;
// These are OpenGL's own enumerant values; kBoth is GL_FRONT_AND_BACK.
constexpr uint32_t kFront = 0x0404, kBack = 0x0405, kBoth = 0x0408, kFill = 0x1B02, kLine = 0x1B01;

struct QuadCase {
    const char *name;
    GlQuadFillState state;
    uint32_t answer;
};

class QuadFill : public ::testing::TestWithParam<QuadCase>
{
};

// Each state reads in this order: workaround word, GLSL in use, primitive, shading, culling on,
// culled face, front mode, back mode. With culling off, the culled face is ignored and either face
// in fill mode gives 1. With the front culled, just the back mode counts: line in front and fill
// behind gives 1, the reverse 0. With both culled, one filled face is still enough. The last four
// rows each spoil one of the other conditions, and the answer drops to 0 although both faces are
// filled.
const QuadCase kQuadCases[] = {
    {"NoCullFrontFill", {1u << 19, 0, kQuads, kSmooth, 0, kBack, kFill, kLine}, 1},
    {"NoCullBackFill", {1u << 19, 0, kQuads, kSmooth, 0, kBack, kLine, kFill}, 1},
    {"NoCullNoFill", {1u << 19, 0, kQuads, kSmooth, 0, kBack, kLine, kLine}, 0},
    {"FrontCulledBackFill", {1u << 19, 0, kQuads, kSmooth, 1, kFront, kLine, kFill}, 1},
    {"FrontCulledFrontFillOnly", {1u << 19, 0, kQuads, kSmooth, 1, kFront, kFill, kLine}, 0},
    {"BackCulledFrontFill", {1u << 19, 0, kQuads, kSmooth, 1, kBack, kFill, kLine}, 1},
    {"BackCulledBackFillOnly", {1u << 19, 0, kQuads, kSmooth, 1, kBack, kLine, kFill}, 0},
    {"BothCulledEitherFill", {1u << 19, 0, kQuads, kSmooth, 1, kBoth, kLine, kFill}, 1},
    {"WithoutTheBit", {1u << 18, 0, kQuads, kSmooth, 0, kBack, kFill, kFill}, 0},
    {"WithGlsl", {1u << 19, 1, kQuads, kSmooth, 0, kBack, kFill, kFill}, 0},
    {"NotQuads", {1u << 19, 0, kTriangles, kSmooth, 0, kBack, kFill, kFill}, 0},
    {"FlatShaded", {1u << 19, 0, kQuads, kFlat, 0, kBack, kFill, kFill}, 0},
};

TEST_P(QuadFill, AnswersForTheKeptFaces)
{
    // The answer depends on the passed state alone, so no driver is started for these cases.
    EXPECT_EQ(__glHwQuadFillWorkaround(&GetParam().state), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(Tables, QuadFill, ::testing::ValuesIn(kQuadCases),
                         [](const ::testing::TestParamInfo<QuadCase> &c) { return std::string(c.param.name); });

// ---- Profiles at the start --------------------------------------------------------

using WithoutProfile = GlDriverTest;

TEST_F(WithoutProfile, NoWorkaroundsOneGpuNoMirror)
{
    ASSERT_TRUE(Load());
    EXPECT_EQ(glDriver.workarounds.flags, 0u);
    EXPECT_EQ(glDriver.workarounds.flags2, 0u);
    EXPECT_EQ(glDriver.multiGpu, 0u);
    EXPECT_EQ(__glDriverState.hw.gpuCount, 1u);
    EXPECT_EQ(glDriver.mirror.published, nullptr);
    EXPECT_EQ(glDriver.allocationManager, 1u); // the device option's default
    // With the allocation manager on, the driver-wide record must really hold one; Profile334
    // below checks the opposite pairing.
    EXPECT_NE(glDriver.driverCm->head.allocationManager, nullptr);
    EXPECT_EQ(glDriver.flipQueueWord, 1u);
}

// A fixture whose running program has the profile id N.
template <uint32_t N> class WithProfile : public GlDriverTest
{
  protected:
    void SetUp() override
    {
        // Set before the base set-up runs, so that everything done there already finds the program
        // under profile N.
        appId_ = N;
        GlDriverTest::SetUp();
    }
};

using Profile334 = WithProfile<334>;

TEST_F(Profile334, NoAllocationManagerAndNoPartialUpdates)
{
    ASSERT_TRUE(Load());
    ASSERT_NE(glDriver.profile, nullptr);
    EXPECT_EQ(glDriver.profile->appId, 334u);
    // The same word as in the workaround table. Its one set bit, 31, goes together with the
    // missing allocation manager checked below.
    EXPECT_EQ(glDriver.workarounds.flags, 0x80000000u);
    EXPECT_EQ(glDriver.allocationManager, 0u);
    EXPECT_EQ(glDriver.driverCm->head.allocationManager, nullptr);
    // No option is seeded here and the default is 1, so the 0 comes from the profile.
    EXPECT_EQ(glDriverOptions.partialUpdateTexture, 0u);
}

using Profile339 = WithProfile<339>;
TEST_F(Profile339, TheFlipQueueIsDeeper)
{
    ASSERT_TRUE(Load());
    // Without a profile this word is 1.
    EXPECT_EQ(glDriver.flipQueueWord, 4u);
    EXPECT_EQ(glDriver.allocationManager, 0u); // bit 31
}

using Profile286 = WithProfile<286>;
TEST_F(Profile286, TheMirrorIsAskedForAndLeftOutWhenTheKernelRefusesItsRefresh)
{
    ASSERT_TRUE(Load());
    EXPECT_EQ(glDriver.workarounds.flags, 1u << 28);
    // The kernel answers the geometry but maps nothing for user mode.
    const std::vector<uint32_t> codes = Class1Codes();
    // Both requests must have gone out, 25 and 3; their order is not checked.
    EXPECT_NE(std::find(codes.begin(), codes.end(), 25u), codes.end());
    EXPECT_NE(std::find(codes.begin(), codes.end(), 3u), codes.end());
    // The refusal must leave nothing half made: no published pointer and neither of the two
    // buffers.
    EXPECT_EQ(glDriver.mirror.published, nullptr);
    EXPECT_EQ(glDriver.mirror.buffers[0], nullptr);
    EXPECT_EQ(glDriver.mirror.buffers[1], nullptr);
    // Unloaded inside the test, so that the requests sent during teardown can still be looked at.
    ASSERT_TRUE(runtime_.Unload());
    // Without a mirror teardown sends no release.
    const std::vector<uint32_t> after = Class1Codes();
    EXPECT_EQ(std::find(after.begin(), after.end(), 4u), after.end());
}

// A multi-GPU program on a board of two linked adapters.
class TwoGpuProfile : public WithProfile<56>
{
  protected:
    void SetUp() override
    {
        // The link count, like the profile id, has to be set before the base set-up.
        links_ = 2;
        WithProfile<56>::SetUp();
    }
};

TEST_F(TwoGpuProfile, EveryRecordAndTheDeviceSpanBothGpus)
{
    ASSERT_TRUE(Load());
    EXPECT_EQ(glDriver.multiGpu, 1u);
    const __GlHwDevice &hw = __glDriverState.hw;
    EXPECT_EQ(hw.gpuCount, 2u);
    EXPECT_EQ(hw.multiGpu, 1u);
    // One bit per GPU: two GPUs give binary 11, which is 3.
    EXPECT_EQ(hw.allGpuMask, 3u);
    EXPECT_EQ(hw.cil.gpuCount, 2u);
    EXPECT_NE(hw.cil.multiGpuPool, nullptr);
    for (uint32_t i = 0; i < 2; i++)
        EXPECT_NE(hw.perGpu[i].entries, nullptr) << i;

    const __GlCmRecord *driverWide = glDriver.driverCm;
    EXPECT_EQ(driverWide->gpuCount, 2u);
    EXPECT_EQ(driverWide->head.contextCount, 2u);
    EXPECT_EQ(glDriver.allocationManager, 0u);

    ASSERT_TRUE(__glHwCreateIndexCmRecord(2));
    const __GlCmRecord *record = __glHwIndexCmRecord(2);
    // This stops the test on failure, because the loop below follows contexts[1].
    ASSERT_EQ(record->head.contextCount, 2u);
    for (uint32_t i = 0; i < 2; i++) {
        EXPECT_NE(record->head.contexts[i]->hContext, nullptr) << i;
        EXPECT_NE(record->gpu[i].workBuffer, nullptr) << i;
        // Linked GPUs turn the allocation manager off, and with it the fences.
        EXPECT_EQ(record->fenceMemory[i], nullptr) << i;
    }
    EXPECT_NE(record->head.contexts[0]->hContext, record->head.contexts[1]->hContext);
    // Each record of two GPUs also has its flip context, with one flip
    // object per GPU context.
    EXPECT_EQ(record->quadBuffer, 1u);
    EXPECT_EQ(record->flipReady, 1u);
    EXPECT_NE(record->head.presentContext, nullptr);
    for (uint32_t i = 0; i < 2; i++)
        EXPECT_EQ(simd3dkmt::SyncObjectType(record->head.contextMutex[i]), UINT(D3DDDI_SYNCHRONIZATION_MUTEX)) << i;
    // Two records are alive, the driver-wide one and that of index 2. Each has two GPU contexts
    // and one flip context, so 2 * 3 = 6. Releasing the index takes away three.
    EXPECT_EQ(simd3dkmt::LiveContextCount(), 6u);
    EXPECT_TRUE(__glHwReleaseIndex(2, nullptr));
    EXPECT_EQ(simd3dkmt::LiveContextCount(), 3u);
}

// Synchronisation between the two GPU contexts through the kernel's
// objects, in the order the requests ask for.
TEST_F(TwoGpuProfile, GpuContextsWaitForEachOtherThroughTheKernelsObjects)
{
    ASSERT_TRUE(Load());
    ASSERT_TRUE(__glHwCreateIndexCmRecord(2));
    __GlCmRecord *record = __glHwIndexCmRecord(2);
    ASSERT_EQ(record->head.contextCount, 2u);
    // The record keeps its context handles as pointer-sized HANDLEs, while the simulator logs
    // 32-bit kernel handles. Narrowing makes the two comparable.
    auto kmt = [](HANDLE h) { return D3DKMT_HANDLE(reinterpret_cast<uintptr_t>(h)); };
    const D3DKMT_HANDLE gpu0 = kmt(record->head.contexts[0]->hContext);
    const D3DKMT_HANDLE gpu1 = kmt(record->head.contexts[1]->hContext);
    const D3DKMT_HANDLE flip = kmt(record->head.presentContext);
    // Starting the driver and making the record may already have logged events, so the checks
    // count from this mark.
    const size_t mark = simd3dkmt::SyncEvents().size();

    // GPU context 1 waits for what context 0 was given.
    const __GlSyncRequest handOff = {0, 0, 1, 0};
    // One request gives two kernel calls: context 0 signals its own object, then context 1 waits
    // for that same object.
    EXPECT_EQ(__glHwWaitSignalSync(record, &handOff), 0u);
    // The flip context signals GPU context 1's flip object; context 0 waits
    // for a handle it names.
    const __GlSyncRequest flipSignal = {1, kCmSyncSignal | kCmSyncPresentContext | kCmSyncContextObject, 0, 1};
    EXPECT_EQ(__glHwWaitSignalSync(record, &flipSignal), 0u);
    const D3DKMT_HANDLE named = record->head.contextMutex[0];
    // The last field is read in two ways. Here it is the address of a handle, so that variable
    // must live until the call returns; in the flip request above, with kCmSyncContextObject set,
    // it is the GPU index 1.
    const __GlSyncRequest wait = {1, 0, 0, reinterpret_cast<uintptr_t>(&named)};
    EXPECT_EQ(__glHwWaitSignalSync(record, &wait), 0u);
    // An unknown request kind is answered 0 and reaches the kernel with nothing.
    const __GlSyncRequest other = {7, 0, 0, 0};
    EXPECT_EQ(__glHwWaitSignalSync(record, &other), 0u);

    const std::vector<simd3dkmt::SyncRecord> &events = simd3dkmt::SyncEvents();
    // Two events from the hand-off, one from the flip signal, one from the wait and none from kind
    // 7 make four.
    ASSERT_EQ(events.size(), mark + 4);
    const D3DKMT_HANDLE object0 = record->head.contexts[0]->mutex[0];
    struct Expected {
        D3DKMT_HANDLE context;
        bool signal;
        D3DKMT_HANDLE object;
    };
    const Expected expected[] = {{gpu0, true, object0},
                                 {gpu1, false, object0},
                                 {flip, true, record->head.contextMutex[1]},
                                 {gpu0, false, named}};
    for (size_t i = 0; i < 4; i++) {
        const simd3dkmt::SyncRecord &e = events[mark + i];
        EXPECT_EQ(e.context, expected[i].context) << i;
        EXPECT_EQ(e.signal, expected[i].signal) << i;
        EXPECT_EQ(e.objects, std::vector<D3DKMT_HANDLE>{expected[i].object}) << i;
    }
    // A refused signal is printed and answered 1.
    svcGlobals.debugSwitch = 1;
    // Just the next signal is made to fail. The hand-off begins with a signal, so sending it again
    // meets the failure.
    simd3dkmt::FailNext(simd3dkmt::Thunk::SignalSynchronizationObject, 1, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(__glHwWaitSignalSync(record, &handOff), 1u);
    EXPECT_TRUE(sim::debug::Contains("Error: pfnKTSignalSynchronizationObject() failed!\n"));
    EXPECT_TRUE(__glHwReleaseIndex(2, nullptr));
}

// With both GPUs in the target mask, GPU context 0 writes and the kernel
// hands the same buffer to GPU context 1.
TEST_F(TwoGpuProfile, MaskThreeWritesOnceAndBroadcasts)
{
    ASSERT_TRUE(Load());
    ASSERT_TRUE(__glHwCreateIndexCmRecord(2));
    __GlCmRecord *record = __glHwIndexCmRecord(2);
    __CmDevice *head = &record->head;
    ASSERT_EQ(head->contextCount, 2u);
    auto kmt = [](HANDLE h) { return D3DKMT_HANDLE(reinterpret_cast<uintptr_t>(h)); };
    // One bit per GPU context, so 3 addresses both.
    head->targetMask = 3;
    uint32_t *at = nullptr;
    __CmSpaceRequest space = {};
    space.count = 1;
    space.writePointer = &at;
    // Space for a single word is asked for; the address to write to comes back through
    // writePointer.
    ASSERT_EQ(cmGetSpace(head, &space), S_OK);
    EXPECT_EQ(head->currentIndex, 0u);
    // Counts the contexts beyond the writing one, so two targets give 1.
    EXPECT_EQ(space.broadcastCount, 1u);
    at[0] = 0;
    // Commits the same single word that was reserved and written above.
    cmCommit(head, 0, 1);
    const size_t mark = simd3dkmt::Submissions().size();
    EXPECT_EQ(cmFlushAll(head), S_OK);
    const auto &sent = simd3dkmt::Submissions();
    // One flush makes two submissions, first for context 0 and then for context 1, though the word
    // was written once.
    ASSERT_EQ(sent.size(), mark + 2);
    EXPECT_EQ(sent[mark].context, kmt(head->contexts[0]->hContext));
    EXPECT_EQ(sent[mark + 1].context, kmt(head->contexts[1]->hContext));
    EXPECT_EQ(sent[mark + 1].renderStatus, STATUS_SUCCESS);
    // The record goes back to GPU context 0 alone before it is released.
    head->targetMask = 1;
    EXPECT_TRUE(__glHwReleaseIndex(2, nullptr));
}

// ---- Command-manager records --------------------------------------------------------

using Records = GlDriverTest;

TEST_F(Records, IndexRecordsTakeTheLowestFreeId)
{
    ASSERT_TRUE(Load());
    ASSERT_TRUE(__glHwCreateIndexCmRecord(3));
    // The id does not follow the index: index 3 gets id 1 and index 7 gets id 2.
    EXPECT_EQ(__glHwIndexCmRecord(3)->id, 1u);
    EXPECT_FALSE(__glHwCreateIndexCmRecord(3)); // already has one
    ASSERT_TRUE(__glHwCreateIndexCmRecord(7));
    EXPECT_EQ(__glHwIndexCmRecord(7)->id, 2u);
    // One GPU means one context per record: the driver-wide record and two index records make
    // three.
    EXPECT_EQ(simd3dkmt::LiveContextCount(), 3u);

    EXPECT_TRUE(__glHwReleaseIndex(3, nullptr));
    EXPECT_EQ(__glHwIndexCmRecord(3), nullptr);
    EXPECT_EQ(__glHwCmIdUsed(1), 0u);
    // Id 1 is free again while index 7 still holds id 2, so the new record fills the gap instead
    // of taking 3.
    ASSERT_TRUE(__glHwCreateIndexCmRecord(9));
    EXPECT_EQ(__glHwIndexCmRecord(9)->id, 1u);
    EXPECT_TRUE(__glHwReleaseIndex(7, nullptr));
    EXPECT_TRUE(__glHwReleaseIndex(9, nullptr));
    EXPECT_EQ(simd3dkmt::LiveContextCount(), 1u);
}

TEST_F(Records, AFailedGpuContextLeavesNoRecord)
{
    ASSERT_TRUE(Load());
    simd3dkmt::FailNext(simd3dkmt::Thunk::CreateContext, 1, STATUS_NO_MEMORY);
    EXPECT_FALSE(__glHwCreateIndexCmRecord(4));
    EXPECT_EQ(__glHwIndexCmRecord(4), nullptr);
    // The id must be given back on failure as well, or failed attempts would use up the table.
    EXPECT_EQ(__glHwCmIdUsed(1), 0u);
    // A later make-current tries again.
    ASSERT_TRUE(__glHwCreateIndexCmRecord(4));
    EXPECT_EQ(__glHwIndexCmRecord(4)->id, 1u);
    __glHwReleaseIndex(4, nullptr);
}

TEST_F(Records, ResetKeepsTheReservesFree)
{
    ASSERT_TRUE(Load());
    ASSERT_TRUE(__glHwCreateIndexCmRecord(1));
    __GlCmRecord *record = __glHwIndexCmRecord(1);
    __CmContext *context = record->head.contexts[0];
    // The full capacities are noted first, since the list sizes checked below are these numbers
    // less their reserves.
    const uint32_t allocations = context->sideCapacity, patches = context->patchSideCapacity;
    // These made-up values stand for a context in use, so that each check after the reset sees a
    // real change.
    context->writePointer += 10;
    context->remaining = 3;
    context->allocationUsed = 9;
    context->patchCount = 4;
    record->currentGpu = 0;
    __glHwResetCmContexts(record);
    // The buffer holds its batch header alone, and the reserve stays free.
    EXPECT_EQ(context->writePointer, context->bufferStart + 4);
    EXPECT_EQ(std::vector<uint32_t>(context->bufferStart, context->writePointer),
              (std::vector<uint32_t>{0, 0, 0, 0})) << "no sync surface";
    EXPECT_EQ(context->headerWritten, 1u);
    // Four words are taken by the header and five are held back. With a commandSize of 1000, for
    // instance, 991 would remain.
    EXPECT_EQ(context->remaining, context->commandSize - 4 - 5);
    // After a reset one allocation entry counts as used, not zero, and the list ends two entries
    // short of its capacity. The patch list starts empty and ends one short.
    EXPECT_EQ(context->allocationUsed, 1u);
    EXPECT_EQ(context->allocationListSize, allocations - 2);
    EXPECT_EQ(context->patchCount, 0u);
    EXPECT_EQ(context->patchListSize, patches - 1);
    EXPECT_EQ(record->currentGpu, 0u);
    __glHwReleaseIndex(1, nullptr);
}

// Indexes 1 to 255 hold at most 255 records at a time; other indexes get none.
TEST_F(Records, TheIdTableHolds255Records)
{
    ASSERT_TRUE(Load());
    // Both ends of the range are refused: 0, and 256, which is one past the last index.
    EXPECT_FALSE(__glHwCreateIndexCmRecord(0));
    EXPECT_FALSE(__glHwCreateIndexCmRecord(256));
    uint32_t made = 0;
    for (uint32_t index = 1; index < 256; index++)
        made += __glHwCreateIndexCmRecord(index);
    EXPECT_EQ(made, 255u);
    // The indexes were filled in rising order, each taking the lowest free id, so here index and
    // id agree.
    EXPECT_EQ(__glHwIndexCmRecord(255)->id, 255u);
    __glHwReleaseIndex(17, nullptr);
    ASSERT_TRUE(__glHwCreateIndexCmRecord(17));
    // With the other 254 ids taken, 17 is the one left to hand out.
    EXPECT_EQ(__glHwIndexCmRecord(17)->id, 17u);
    for (uint32_t index = 1; index < 256; index++)
        __glHwReleaseIndex(int32_t(index), nullptr);
    EXPECT_EQ(__glHwCmIdUsed(255), 0u);
}

} // namespace

namespace
{

using Commands = GlDriverTest;

// A batch of the driver-wide device goes through the record's callbacks to
// the kernel driver, runs on the adapter, and its fence is read back
// through the record's fence hooks.
TEST_F(Commands, ADriverWideBatchRunsAndPassesItsFence)
{
    ASSERT_TRUE(Load());
    __GlHwDevice &hw = __glDriverState.hw;
    __GlCmRecord *record = glDriver.driverCm;
    // Fences need the allocation manager, which is on by default on a single GPU. Without this
    // memory the rest of the test has nothing to read.
    ASSERT_NE(record->head.amFenceMemory, nullptr);
    // The counter holds the last value given out, so the next flush will use one more. That value
    // must not count as passed yet.
    const uint64_t fence = record->head.amFenceCounter + 1;
    EXPECT_EQ(__glHwFencePassed(record, record->head.amFenceMemory, fence), 0u);

    const size_t sent = simd3dkmt::Submissions().size();
    ASSERT_EQ(cilWriteBatchStart(&hw.cil, nullptr), S_OK);
    ASSERT_EQ(__glHwFlushAll(&hw), S_OK);
    ASSERT_EQ(simd3dkmt::Submissions().size(), sent + 1);
    const simd3dkmt::SubmissionRecord &batch = simd3dkmt::Submissions().back();
    EXPECT_EQ(batch.context, D3DKMT_HANDLE(reinterpret_cast<uintptr_t>(record->head.contexts[0]->hContext)));
    EXPECT_EQ(batch.renderStatus, STATUS_SUCCESS);
    EXPECT_EQ(batch.patchStatus, STATUS_SUCCESS);
    EXPECT_EQ(batch.submitStatus, STATUS_SUCCESS);
    // The counter moves on when the batch is sent, whether or not the adapter has reached the
    // fence.
    EXPECT_EQ(record->head.amFenceCounter, fence);

    // Sending the batch does not wait for it to run. The fence value is reliable to read once the
    // adapter is idle.
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    EXPECT_EQ(__glHwFencePassed(record, record->head.amFenceMemory, fence), 1u);
    EXPECT_EQ(__glHwFenceRead(record, record->head.amFenceMemory), fence);
    // Without fence memory both hooks answer 0, so such a fence reads as not passed.
    EXPECT_EQ(__glHwFencePassed(record, nullptr, fence), 0u);
    EXPECT_EQ(__glHwFenceRead(record, nullptr), 0u);
}

} // namespace
