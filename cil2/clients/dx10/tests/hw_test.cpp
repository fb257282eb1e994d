// The hardware device through a created device: the stored DDI kind, the
// compiler options by profile, the client requests of the command manager,
// the batches the runtime takes from creation to Flush, the write window's
// overrun check, the restart check and the chip-image dump.
#include <cstring>

#include "d3d10_fixture.h"
#include "mm/mm.h"

namespace
{

using HwTest = D3D10Test;

HardwareDevice10 *Hw(Device10 *device)
{
    return device->hw;
}

TEST_F(HwTest, TheElevenKindIsStoredAsEleven)
{
    // There is no stored kind for 10.1: word 0xA0002 is kept as 11, just like 0xB000A. Code that
    // tests the kind cannot tell those two interfaces apart.
    const struct {
        UINT word;
        uint32_t kind;
    } cases[] = {{0xA0001, 10}, {0xA0002, 11}, {0xB000A, 11}};
    // One open adapter serves all three creations, though it was opened with the 10.0 word.
    ASSERT_EQ(runtime_->Open(0xA0001, 0x40000, true), S_OK);
    for (const auto &c : cases) {
        HRESULT result = E_FAIL;
        const int index = runtime_->CreateDevice(c.word, &result);
        ASSERT_EQ(result, S_OK);
        HardwareDevice10 *hw = Hw(DeviceAt(index));
        EXPECT_EQ(hw->ddiKind, c.kind) << c.word;
        EXPECT_EQ(hw->compiler.interfaceLevel, c.kind);
        EXPECT_EQ(hw->cil->interfaceVersion, c.kind);
        EXPECT_EQ(hw->cil->clientCode, kClientD3D10);
        EXPECT_EQ(hw->compiler.clientCode, SC_CLIENT_D3D10);
        EXPECT_EQ(hw->initialised, 1u);
        runtime_->DestroyDevice(index);
    }
}

// The two clear masks name the compiler option bits that must be off after creation; the profile
// flag is the expected low bit of the device's own flag word.
struct MaskCase {
    const char *name;
    uint32_t appId, flags;
    uint32_t clearL, clearH, profileFlag;
};

class CompilerMaskTest : public D3D10Test, public ::testing::WithParamInterface<MaskCase>
{
};

TEST_P(CompilerMaskTest, TheProfileTurnsOptimisationsOff)
{
    const MaskCase &c = GetParam();
    appId_ = c.appId;
    appData_[kProfFlagsWord] = c.flags;
    PutAppDatabase();
    // With every option bit seeded on, any bit that is off afterwards was turned off by the
    // profile.
    SeedOption("QxDW_Compiler_Opt_L", 0xFFFFFFFF);
    SeedOption("QxDW_Compiler_Opt_H", 0xFFFFFFFF);
    HRESULT result = E_FAIL;
    const int index = OpenAndCreate(0xA0001, &result);
    ASSERT_EQ(result, S_OK);
    HardwareDevice10 *hw = Hw(DeviceAt(index));
    // The stored options keep all their bits; the profile's changes go into the compiler's own
    // words alone.
    ASSERT_EQ(hw->cil->options.QxDW_Compiler_Opt_L, 0xFFFFFFFFu);
    // Profile 80 clears bit 11 of the low word, so 0xFFFFF7FF is expected there and the high word
    // stays full.
    EXPECT_EQ(hw->compiler.optL, ~c.clearL);
    EXPECT_EQ(hw->compiler.optH, ~c.clearH);
    EXPECT_EQ(hw->profileFlag & 1, c.profileFlag);
}

// Application 7 with no flags is the baseline that loses nothing, so what the two flag cases
// change comes from their flag bit. Bit 4 sets the device's flag and leaves both masks full. The
// names become parts of test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, CompilerMaskTest,
                         ::testing::Values(MaskCase{"Plain", 7, 0, 0, 0, 0},
                                           MaskCase{"Profile80", 80, 0, 1u << 11, 0, 0},
                                           MaskCase{"Profile238", 238, 0, 0, 1u << 6, 0},
                                           MaskCase{"Profile63", 63, 0, 0, 1u << 2, 0},
                                           MaskCase{"FlagBit4", 7, 1u << 4, 0, 0, 1},
                                           MaskCase{"FlagBit19", 7, 1u << 19, 1u << 8, 0, 0}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(HwTest, StateRestoreNeedsRoomForTheDrawBlock)
{
    HRESULT result = E_FAIL;
    const int index = OpenAndCreate(0xA0001, &result);
    ASSERT_EQ(result, S_OK);
    HardwareDevice10 *hw = Hw(DeviceAt(index));
    std::vector<uint32_t> words(kHw10StateRestoreDwords, 0xCDCDCDCD);
    // Creation marks everything; a refused restore leaves the masks alone.
    std::memset(hw->shaderResourceDirty, 0, sizeof hw->shaderResourceDirty);
    // One dword short of the full size. The room is checked before any state is marked, so a
    // refusal has no side effects.
    Hw10PrivateRequest tight = {kHw10RequestStateRestore, kHw10StateRestoreDwords - 1, words.data()};
    EXPECT_EQ(hw10PrivateRequest(hw, &tight), E_OUTOFMEMORY);
    EXPECT_EQ(hw->shaderResourceDirty[0][0], 0u);
    // The count goes in as the room available and comes back as the dwords used. After a restore
    // every shader resource is marked dirty, so all of them are sent again.
    Hw10PrivateRequest room = {kHw10RequestStateRestore, kHw10StateRestoreDwords, words.data()};
    EXPECT_EQ(hw10PrivateRequest(hw, &room), S_OK);
    EXPECT_LE(room.count, kHw10StateRestoreDwords);
    for (const auto &stage : hw->shaderResourceDirty)
        for (uint32_t mask : stage)
            EXPECT_EQ(mask, ~0u);
    // The side table is as large as the reference kinds' slots.
    Hw10PrivateRequest side = {kHw10RequestSideTableSize, 0, nullptr};
    // This request returns a number and writes no dwords, so it takes a null buffer with no room.
    EXPECT_EQ(hw10PrivateRequest(hw, &side), S_OK);
    EXPECT_EQ(side.count, cilDriverIdBase[kCilReferenceKinds]);
    EXPECT_GT(side.count, 0u);
    // A batch header needs its four dwords.
    Hw10PrivateRequest header = {kHw10RequestBatchHeader, 3, words.data()};
    EXPECT_EQ(hw10PrivateRequest(hw, &header), E_OUTOFMEMORY);
}

TEST_F(HwTest, EveryBatchCarriesItsHeaderAndTheChipImageUntilFlush)
{
    HRESULT result = E_FAIL;
    const int index = OpenAndCreate(0xA0001, &result);
    ASSERT_EQ(result, S_OK);
    Device10 *device = DeviceAt(index);
    HardwareDevice10 *hw = Hw(device);
    ASSERT_NE(hw->chipImage[0].handle, 0u);
    // The handle holds the address of the service's allocation record. The kernel knows the memory
    // by the backing handle inside that record, so the search below has to compare that one.
    const auto *image = reinterpret_cast<const __SvcAllocation *>(uintptr_t(hw->chipImage[0].handle));
    EXPECT_EQ(hw->batchHeaderFlag, 1u);
    runtime_->Device(index).funcs.pfnFlush(runtime_->Device(index).Handle());
    const std::vector<simd3d9::KeptBuffer> &buffers = runtime_->Kernel().Buffers();
    ASSERT_FALSE(buffers.empty());
    for (const simd3d9::KeptBuffer &b : buffers) {
        // Five dwords are the least a batch can have: the four of its header and the end marker.
        // The check also keeps the copy of the first four within the buffer.
        ASSERT_GE(b.command.size(), 5u);
        EXPECT_EQ(std::vector<uint32_t>(b.command.begin(), b.command.begin() + 4),
                  std::vector<uint32_t>(4, 0));
        EXPECT_EQ(b.command.back(), kCilCommandEndMarker);
        // Every batch has to list the chip image itself, since the kernel takes each one with its
        // own allocation list.
        const bool listed = std::any_of(b.allocations.begin(), b.allocations.end(),
                                        [&](const auto &a) { return a.hAllocation == image->backingHandle; });
        EXPECT_TRUE(listed);
        EXPECT_EQ(b.result, S_OK);
    }
    EXPECT_TRUE(runtime_->Kernel().Breaches().empty());
    EXPECT_TRUE(WaitIdle());
}

TEST_F(HwTest, TheWriteWindowCommitsNoMoreThanItReserved)
{
    HRESULT result = E_FAIL;
    const int index = OpenAndCreate(0xA0001, &result);
    ASSERT_EQ(result, S_OK);
    HardwareDevice10 *hw = Hw(DeviceAt(index));
    __CmContext *context = DeviceAt(index)->cm.contexts[0];
    // Eight dwords are reserved and six written. The commit moves the context by what was written,
    // so the two left over are not skipped.
    ASSERT_EQ(BeginCommands(hw, 8), S_OK);
    uint32_t *start = hw->cmdCursor;
    uint32_t *const before = context->writePointer;
    for (int i = 0; i < 6; i++)
        *hw->cmdCursor++ = 0; // a no-op word
    EXPECT_EQ(EndCommands(hw), S_OK);
    EXPECT_EQ(context->writePointer, before + 6);
    ASSERT_EQ(BeginCommands(hw, 3), S_OK); // filled to the last reserved dword
    for (int i = 0; i < 3; i++)
        *hw->cmdCursor++ = 0;
    EXPECT_EQ(EndCommands(hw), S_OK);
    EXPECT_EQ(context->writePointer, before + 9);
    ASSERT_EQ(BeginCommands(hw, 4), S_OK);
    start = hw->cmdCursor;
    // The cursor is moved one past the four reserved dwords without writing there. The commit
    // reports the overrun and advances the context by the reserved four, not by five.
    hw->cmdCursor = start + 5;
    sim::debug::Clear();
    EXPECT_EQ(EndCommands(hw), E_FAIL);
    EXPECT_TRUE(sim::debug::Contains("command overrun"));
    EXPECT_EQ(context->writePointer, start + 4);
    // The failed commit has still closed its window, so a second one finds nothing to commit.
    EXPECT_EQ(EndCommands(hw), E_FAIL); // no window open
}

TEST_F(HwTest, TheRestartCheckReadsAndClearsTheFlag)
{
    HRESULT result = E_FAIL;
    const int index = OpenAndCreate(0xA0001, &result);
    ASSERT_EQ(result, S_OK);
    __CmDevice *cm = &DeviceAt(index)->cm;
    __CmContext *context = cm->contexts[0];
    context->reemit[0] = 1;
    const uint32_t free = context->remaining;
    // Asking is not free of effect: the call clears the flag it reports, so a caller has to act on
    // the first 1 it gets.
    EXPECT_EQ(cmCheckBufferRestart(cm, 0), 1u); // the flag
    EXPECT_EQ(context->reemit[0], 0u);
    EXPECT_EQ(cmCheckBufferRestart(cm, free - 1), 0u); // exactly n + 1 free
    EXPECT_EQ(cmCheckBufferRestart(cm, free), 1u);     // fewer than n + 1 free
    // Running short of room answered 1 without setting the flag, so a small request straight after
    // it gets 0.
    EXPECT_EQ(cmCheckBufferRestart(cm, 0), 0u);
    // A submission writes a new batch header, which sets the flag again.
    HardwareDevice10 *hw = Hw(DeviceAt(index));
    // Committing commands within a batch does not call for a restart; the flag comes with the new
    // batch that Flush starts.
    ASSERT_EQ(BeginCommands(hw, 2), S_OK);
    *hw->cmdCursor++ = 0;
    ASSERT_EQ(EndCommands(hw), S_OK);
    EXPECT_EQ(cmCheckBufferRestart(cm, 0), 0u);
    runtime_->Device(index).funcs.pfnFlush(runtime_->Device(index).Handle());
    EXPECT_EQ(cmCheckBufferRestart(cm, 0), 1u);
    EXPECT_EQ(cmCheckBufferRestart(cm, 0), 0u);
}

TEST_F(HwTest, DumpFilesCountAcrossDevices)
{
    SeedOption("QxGDW_DumpChipImagePerDraw", 1);
    sim::reg::SeedString(driverKey_, "QxGSZ_ChipImage_Command_Dump_Path", "c:\\dumps\\");
    ASSERT_EQ(runtime_->Open(0xA0001, 0x40000, true), S_OK);
    HRESULT result = E_FAIL;
    const int a = runtime_->CreateDevice(0xA0001, &result);
    ASSERT_EQ(result, S_OK);
    const int b = runtime_->CreateDevice(0xA0002, &result);
    ASSERT_EQ(result, S_OK);
    HardwareDevice10 *first = Hw(DeviceAt(a)), *second = Hw(DeviceAt(b));
    ASSERT_TRUE(first->cil->options.QxGDW_DumpChipImagePerDraw);
    // The count belongs to the process, not to a device, and earlier dumps may have raised it, so
    // the test works from where it stands.
    const uint32_t start = hw10ChipImageDumpCount();
    const std::string dir = first->cil->options.QxGSZ_ChipImage_Command_Dump_Path;
    ASSERT_EQ(dir, "c:\\dumps\\");
    std::filesystem::create_directories(sim::sandbox::HostPath(dir + "DUMP"));
    sim::debug::Clear();
    // The devices take turns to show that they share one numbering. From a count of 5 the files
    // would be DRAW0005, DRAW0006 and DRAW0007, with none overwritten.
    for (HardwareDevice10 *hw : {first, second, first})
        EXPECT_EQ(DumpChipImage(hw), S_OK);
    EXPECT_FALSE(sim::debug::Contains("no dump written"));
    EXPECT_FALSE(sim::debug::Contains("could not be written"));
    EXPECT_EQ(hw10ChipImageDumpCount(), start + 3);
    for (uint32_t n = start; n < start + 3; n++) {
        char name[32];
        std::snprintf(name, sizeof name, "DUMP\\DRAW%04u.IMG", n);
        EXPECT_EQ(std::filesystem::file_size(sim::sandbox::HostPath(dir + name)), 0x4200u)
            << name; // chip code 14
    }
    // A dump path beyond the platform's limit is refused and counts nothing.
    std::memset(first->cil->options.QxGSZ_ChipImage_Command_Dump_Path, 'd', 255);
    first->cil->options.QxGSZ_ChipImage_Command_Dump_Path[255] = 0;
    EXPECT_EQ(DumpChipImage(first), E_INVALIDARG);
    EXPECT_EQ(hw10ChipImageDumpCount(), start + 3);
    // The chip-image base packet points at the buffer.
    uint32_t words[3] = {};
    uint32_t *cursor = words;
    ASSERT_EQ(BeginCommands(second, 3), S_OK);
    // The packet is written through the cursor passed in, here into a local array, and the cursor
    // is left just past its three dwords.
    EmitChipImageBase(second, &cursor);
    EXPECT_EQ(EndCommands(second), S_OK);
    EXPECT_EQ(cursor, words + 3);
    EXPECT_EQ(words[0], 0x54000000u);
    EXPECT_EQ(words[1], 0x29000000u); // chip code 14
}

} // namespace
