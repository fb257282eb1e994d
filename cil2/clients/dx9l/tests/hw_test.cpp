// The hardware device through the test runtime and the kernel driver: its
// construction with and without runtime callbacks, batches written through
// BeginHwCommands and submitted to the simulated adapter, the overrun check,
// the typed private request, the constant and reserved methods, and the
// bounded chip-image dump path.
#include "compiler/core/context.h"
#include "driver_fixture.h"
#include "device/fence_memory.h"
#include "mm/mm.h"
#include "upload/upload.h"
#include "sim/debug_capture.h"

namespace
{

// Both helpers go through Device(), so they can be used only after OpenAndCreate has succeeded. A
// test that stops at Open has to reach the hardware device through the adapter's internal device
// instead.
class HardwareDeviceTest : public DriverTest
{
  protected:
    HardwareDevice *Hw() { return Device()->hw; }
    __SvcAllocation *ChipImage(uint32_t i = 0)
    {
        // The handle field holds the allocation record's address as an integer. A handle of 0
        // therefore comes back as a null pointer, which callers can test directly.
        return reinterpret_cast<__SvcAllocation *>(uintptr_t(Hw()->chipImage[i].handle));
    }
};

TEST_F(HardwareDeviceTest, WithoutCallbacksItStopsAfterTheMultiGpuDecision)
{
    // Only the adapter is opened and no device is created, so what is examined below is the
    // hardware device that belongs to the adapter's internal device.
    ASSERT_EQ(runtime_->Open(), S_OK);
    HardwareDevice *hw = Adapter()->internalDevice->hw;
    ASSERT_NE(hw, nullptr);
    EXPECT_EQ(hw->cilCreated, 1u);
    EXPECT_EQ(hw->cil->cm, nullptr);
    EXPECT_EQ(hw->multiGpuMode, 0u);
    EXPECT_EQ(hw->presentIndex, 1u);
    EXPECT_EQ(hw->fetchCache, nullptr);
    EXPECT_EQ(hw->depthStencilCache, nullptr);
    EXPECT_EQ(hw->smallPool, nullptr);
    EXPECT_EQ(hw->chipImage[0].handle, 0u);
    EXPECT_EQ(hw->shadow, nullptr);
    EXPECT_EQ(Adapter()->internalDevice->cm.hook, nullptr);
    // It answers GetCaps through its method: type 0 is no query, the
    // format count is the family-14 list's.
    D3DDDIARG_GETCAPS caps = {};
    EXPECT_EQ(runtime_->AdapterFuncs().pfnGetCaps(runtime_->DriverAdapter(), &caps), E_INVALIDARG);
    uint32_t count = 0;
    // count starts at 0 and is handed over with its size in bytes, so the 82 checked below can
    // only have been written by the call.
    caps = {3, nullptr, &count, sizeof count};
    EXPECT_EQ(runtime_->AdapterFuncs().pfnGetCaps(runtime_->DriverAdapter(), &caps), S_OK);
    EXPECT_EQ(count, 82u);
}

TEST_F(HardwareDeviceTest, WithCallbacksItHasItsTablesPoolsAndChipImage)
{
    ASSERT_EQ(OpenAndCreate(), S_OK);
    HardwareDevice *hw = Hw();
    // The cil record must start exactly kHwRecordBytes after the hardware record, so the constant
    // and the real layout have to change together.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(hw) + kHwRecordBytes, reinterpret_cast<uint8_t *>(hw->cil));
    EXPECT_EQ(hw->clientCode, kClientD3D9);
    EXPECT_EQ(hw->osVersion, 0x601u);
    EXPECT_EQ(hw->gpuMask, 1u);
    // -1 is every bit set, the same value an invalidate request leaves behind in AnswerByType.
    EXPECT_EQ(hw->dirtyAll, -1);
    EXPECT_NE(hw->shadow, nullptr);
    ASSERT_NE(hw->fetchCache, nullptr);
    EXPECT_EQ(hw->fetchCache->itemSize, 32u);
    EXPECT_EQ(hw->fetchCache->capacity, 128u);
    ASSERT_NE(hw->depthStencilCache, nullptr);
    EXPECT_EQ(hw->depthStencilCache->itemSize, 148u);
    EXPECT_EQ(hw->depthStencilCache->bucketBits, 3u);
    ASSERT_NE(hw->linkage.cache, nullptr);
    EXPECT_EQ(hw->linkage.cache->keyLength, 52u);
    EXPECT_NE(hw->smallPool, nullptr);
    // The vertex and pixel types are the high words of Direct3D 9 shader version tokens; vs_3_0,
    // for example, starts with 0xFFFE0300.
    EXPECT_EQ(hw->vertexStage.type, 0xfffeu);
    EXPECT_EQ(hw->geometryStage.type, 0xfffdu);
    EXPECT_EQ(hw->pixelStage.type, 0xffffu);
    ASSERT_NE(ChipImage(), nullptr);
    EXPECT_EQ(hw->chipImage[1].handle, 0u);    // one GPU: no copy target
    EXPECT_EQ(hw->chipImage[0].size, 0x4200u); // chip code 14
    EXPECT_EQ(Device()->cm.targetMask, 1u);
    EXPECT_EQ(Device()->cm.slotMode, 1u);
    EXPECT_EQ(hw->privateRequestFlag, 1u);
    EXPECT_NE(hw->cil->commandBufferDwords, 0u);
}

TEST_F(HardwareDeviceTest, ABatchReachesTheEngineWithTheChipImageReferenceAndItsFenceCompletes)
{
    ASSERT_EQ(OpenAndCreate(), S_OK);
    HardwareDevice *hw = Hw();
    D3D9Device *device = Device();
    // The first submission of a context asks for larger buffers.
    ASSERT_EQ(BeginHwCommands(hw, 1), S_OK);
    *hw->cmdCursor++ = 0x54001408;
    ASSERT_EQ(EndHwCommands(hw), S_OK);
    // Forgets the buffers kept so far, so that the count of one checked after the flush covers
    // just the batch written below.
    runtime_->Device().ClearBuffers();

    ASSERT_EQ(BeginHwCommands(hw, 4), S_OK);
    // The start of the packet is saved before the loop moves cmdCursor on, because the allocation
    // reference below is given relative to this pointer.
    uint32_t *packet = hw->cmdCursor;
    for (uint32_t word : {0x43008001u, 0u, 0xC0FFEEu, 0u})
        *hw->cmdCursor++ = word;
    // The reference is added while the reservation is still open; it ties the packet to the chip
    // image so that the engine's write lands there. The payload 0xC0FFEE is read back from the
    // start of that image at the end of the test.
    ASSERT_EQ(AddAllocationListEntry(3, &device->cm, packet, ChipImage(), 0, 1, 0, 1), S_OK);
    ASSERT_EQ(EndHwCommands(hw), S_OK);
    // A null cmdBegin means that no reservation is open, the state in which a further
    // EndHwCommands returns E_FAIL.
    EXPECT_EQ(hw->cmdBegin, nullptr);
    ASSERT_EQ(runtime_->Funcs().pfnFlush(runtime_->DriverDevice()), S_OK);

    ASSERT_EQ(runtime_->Device().Buffers().size(), 1u);
    const simd3d9::KeptBuffer &batch = runtime_->Device().Buffers().back();
    EXPECT_EQ(batch.result, S_OK);
    EXPECT_TRUE(runtime_->Device().Breaches().empty());
    // The batch header: four zero dwords, and the chip image listed by a
    // reference of kind 89 that is never patched.
    ASSERT_GE(batch.command.size(), 8u);
    // The four header dwords come before the four of the packet, so a batch has at least eight.
    // The size assertion above also keeps these iterators inside the buffer.
    EXPECT_EQ(std::vector<uint32_t>(batch.command.begin(), batch.command.begin() + 4),
              std::vector<uint32_t>(4, 0));
    // The checks in the loop run only for entries of the chip image's kind, so without this flag a
    // batch that lacks the reference would pass unnoticed.
    bool header = false;
    for (const D3DDDI_PATCHLOCATIONLIST &patch : batch.patches)
        if (patch.DriverId == kHwChipImageKind) {
            header = true;
            EXPECT_EQ(patch.AllocationOffset, 0xFFFFFFFFu);
            EXPECT_EQ(patch.PatchOffset, 0u);
            // AllocationIndex points into the batch's own allocation list, and the entry there
            // must carry the chip image's kernel handle.
            EXPECT_EQ(batch.allocations[patch.AllocationIndex].hAllocation, ChipImage()->allocationHandle);
        }
    EXPECT_TRUE(header);
    // Fence and memory are read only after the adapter is idle, since before that the engine may
    // not have executed the packet yet.
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(simdxgk::LastCompletedFence(index_), simdxgk::LastSubmittedFence(index_));
    const simdxgk::Allocation *placed = simdxgk::FindAllocation(ChipImage()->allocationHandle);
    ASSERT_NE(placed, nullptr);
    uint32_t value = 0;
    std::memcpy(&value, placed->cpu, 4);
    EXPECT_EQ(value, 0xC0FFEEu);
}

TEST_F(HardwareDeviceTest, EndNeverCommitsBeyondTheReservationAndReportsTheOverrun)
{
    ASSERT_EQ(OpenAndCreate(), S_OK);
    HardwareDevice *hw = Hw();
    __CmContext *context = Device()->cm.contexts[0];
    ASSERT_EQ(BeginHwCommands(hw, 2), S_OK);
    // The position is taken before anything is committed, so the distance End moves the write
    // pointer can be measured.
    uint32_t *const start = context->writePointer;
    // Three words go into a reservation of two, which is one too many.
    for (int i = 0; i < 3; i++)
        *hw->cmdCursor++ = 0x54001408;
    // Empties the captured debug output, so the message found below must come from this
    // EndHwCommands call.
    sim::debug::Clear();
    EXPECT_EQ(EndHwCommands(hw), E_FAIL);
    EXPECT_TRUE(sim::debug::Contains("command overrun"));
    // The pointer advances by the two reserved dwords, not the three written, so the third word
    // stays outside the committed commands even though End reports failure.
    EXPECT_EQ(context->writePointer, start + 2);
    EXPECT_EQ(context->spin, 0u);         // the context is free again
    EXPECT_EQ(EndHwCommands(hw), E_FAIL); // nothing open
}

TEST_F(HardwareDeviceTest, ARecordNeverConstructedIsDestroyedSafely)
{
    HardwareDevice record;
    // Only the method table is attached here and no construction runs, so destroy and flush have
    // to cope with the members as this call leaves them. Flush is also called after destroy.
    hwInitRecord(&record, &kHwMethods);
    EXPECT_EQ(hwCall(&record, kHwDestroy), S_OK);
    EXPECT_EQ(hwCall(&record, kHwFlush), S_OK);
}

// One private request and its outcome: value is what the caller passes in, answer what the same
// field holds afterwards. For DrawStateWithRoom, Base48 and Base50 the test body works out the
// answer itself.
struct RequestCase {
    const char *name;
    uint32_t type, value;
    HRESULT result;
    uint32_t answer; // the value afterwards; 0xFFFFFFFF: the table value below
};

class PrivateRequests : public HardwareDeviceTest, public ::testing::WithParamInterface<RequestCase>
{
};

TEST_P(PrivateRequests, AnswerByType)
{
    const RequestCase &c = GetParam();
    ASSERT_EQ(OpenAndCreate(), S_OK);
    // Room for the largest draw-state block, then a sentinel; an empty slot
    // table binds nothing.
    std::vector<uint32_t> words(kHwDrawStateDwords + 1, 0xA5A5A5A5u);
    std::vector<__CmSlotEntry> table(cilDriverIdBase[kCilReferenceKinds]);
    HwPrivateRequest request = {c.type, c.value, words.data(), table.data()};
    // Device creation leaves dirtyAll at -1. Clearing it and both constant summaries first is what
    // lets the checks below show which request types set them.
    Hw()->dirtyAll = 0;
    Device()->state.pixelConstants.floatDirty.summary = Device()->state.vertexConstants.floatDirty.summary =
        0;
    // The request travels by address in a single HwWord, and the handler answers by overwriting
    // request.value in place.
    EXPECT_EQ(hwCall(Hw(), kHwPrivateRequest, reinterpret_cast<HwWord>(&request)), c.result);
    uint32_t answer = c.answer;
    // The draw-state block: its size, within the room it was given.
    if (c.type == kHwRequestDrawState && c.result == S_OK) {
        EXPECT_GT(request.value, 0u);
        EXPECT_LE(request.value, kHwDrawStateDwords);
        // The dword just past the reported size must still hold the fill pattern, so the block
        // wrote no further than it claims. With a full-size block this is the extra element at the
        // end. The min keeps the index inside the vector even when the EXPECT_LE above has failed,
        // because an EXPECT does not stop the test.
        EXPECT_EQ(words[std::min<uint32_t>(request.value, kHwDrawStateDwords)], 0xA5A5A5A5u);
        // The block's size is not a fixed number, so the reported one is accepted here; the range
        // and pattern checks above are its real test.
        answer = request.value;
    }
    if (c.type == kHwRequestBase48)
        answer = cilDriverIdBase[48];
    if (c.type == kHwRequestBase50)
        answer = cilDriverIdBase[50] + 47;
    EXPECT_EQ(request.value, answer);
    // Checked for every case, refused requests included: invalidate alone may set dirtyAll, and
    // the draw-state block must leave it at 0.
    EXPECT_EQ(Hw()->dirtyAll, c.type == kHwRequestInvalidate ? -1 : 0);
    // After the draw-state block every pixel page and the first four
    // vertex pages are taken again.
    if (c.type == kHwRequestDrawState) {
        // A draw-state request refused for lack of room must not mark any page. After success the
        // summaries hold one bit per page, so 0xF stands for vertex pages 0 to 3.
        const bool block = c.result == S_OK;
        EXPECT_EQ(Device()->state.pixelConstants.floatDirty.summary, block ? 0xFFFFu : 0u);
        EXPECT_EQ(Device()->state.vertexConstants.floatDirty.summary, block ? 0xFu : 0u);
    }
}

// For types 0 and 3 the value passed in is the room in dwords. The header needs four, so 3 is
// refused; draw state is refused at 538 and accepted at 539. A refused request keeps its value, as
// does the unknown type 7.
INSTANTIATE_TEST_SUITE_P(Cases, PrivateRequests,
                         ::testing::Values(RequestCase{"BatchHeaderWithoutRoom", 0, 3, E_OUTOFMEMORY, 3},
                                           RequestCase{"EndOfBatch", 1, 9, S_OK, 0},
                                           RequestCase{"SlotCount", 2, 0, S_OK, 956},
                                           RequestCase{"DrawStateWithoutRoom", 3, 538, E_OUTOFMEMORY, 538},
                                           RequestCase{"DrawStateWithRoom", 3, 539, S_OK, 0},
                                           RequestCase{"Invalidate", 4, 5, S_OK, 5},
                                           RequestCase{"Base48", 5, 0, S_OK, 0},
                                           RequestCase{"Base50", 6, 0, S_OK, 0},
                                           RequestCase{"OtherTypesChangeNothing", 7, 9, S_OK, 9}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(HardwareDeviceTest, TheBatchHeaderClearsFourDwordsAndListsTheChipImage)
{
    ASSERT_EQ(OpenAndCreate(), S_OK);
    HardwareDevice *hw = Hw();
    __CmContext *context = Device()->cm.contexts[0];
    ASSERT_EQ(BeginHwCommands(hw, 6), S_OK);
    uint32_t *words = hw->cmdCursor;
    // Distinct nonzero values make the extent of the clearing visible: 5 and 6 must survive behind
    // the four zeroed dwords.
    for (uint32_t i = 0; i < 6; i++)
        words[i] = i + 1;
    // The count before the request is also the index of the entry that the request is about to
    // append.
    const uint32_t patches = context->patchCount;
    HwPrivateRequest request = {kHwRequestBatchHeader, 1234, words, nullptr};
    ASSERT_EQ(hwCall(hw, kHwPrivateRequest, reinterpret_cast<HwWord>(&request)), S_OK);
    // value works in both directions: the 1234 passed in ends up in commandBufferDwords, and the
    // field then returns the number of dwords written.
    EXPECT_EQ(request.value, kHwBatchHeaderDwords);
    EXPECT_EQ(std::vector<uint32_t>(words, words + 6), (std::vector<uint32_t>{0, 0, 0, 0, 5, 6}));
    EXPECT_EQ(hw->cil->commandBufferDwords, 1234u);
    EXPECT_EQ(hw->privateRequestPointer, words);
    ASSERT_EQ(context->patchCount, patches + 1);
    EXPECT_EQ(context->patchList[patches].DriverId, kHwChipImageKind);
    EXPECT_EQ(context->patchList[patches].AllocationOffset, 0xFFFFFFFFu);
    // The leftover 5 and 6 are replaced with the filler word the other tests use, so that they are
    // not committed as commands.
    words[4] = words[5] = 0x54001408;
    // The request wrote through its own pointer and left cmdCursor alone, so the cursor is moved
    // over all six reserved dwords by hand before End.
    hw->cmdCursor += 6;
    EXPECT_EQ(EndHwCommands(hw), S_OK);
}

TEST_F(HardwareDeviceTest, ConstantAndReservedMethods)
{
    ASSERT_EQ(OpenAndCreate(), S_OK);
    HardwareDevice *hw = Hw();
    EXPECT_EQ(hwCall(hw, kHwGetFixedValue), 192);
    EXPECT_EQ(hwCall(hw, kHwReturnsOne), 1);
    EXPECT_EQ(hwCall(hw, kHwReturnsOneToo), 1);
    EXPECT_EQ(hwCall(hw, kHwDoNothing, 1, 2, 3, 4), 0);
    EXPECT_EQ(hwCall(hw, kHwCreateExtensionDevice), S_OK);
    sim::debug::Clear();
    // The return code is checked for each slot in the range, the debug message only for the first
    // and the last.
    for (uint32_t slot = kHwReserved97; slot <= kHwReserved110; slot++)
        EXPECT_EQ(hwCall(hw, HwSlot(slot)), E_NOTIMPL) << "slot " << slot;
    EXPECT_TRUE(sim::debug::Contains("reserved method 97"));
    EXPECT_TRUE(sim::debug::Contains("reserved method 110"));
    void *bindings[4] = {};
    void **const before = hw->cil->bindingTable;
    EXPECT_EQ(hwCall(hw, kHwSetCurrentObject, reinterpret_cast<HwWord>(bindings)), 0);
    EXPECT_EQ(hw->cil->bindingTable, bindings);
    // bindings lives on this test's stack, so the earlier table has to go back before the function
    // returns; otherwise the device would keep a dangling pointer into teardown.
    hw->cil->bindingTable = before;
    // The video methods refuse a null object before anything is forwarded.
    EXPECT_EQ(hwCall(hw, kHwCreateOverlay), E_INVALIDARG);
    EXPECT_EQ(hwCall(hw, kHwUpdateOverlay), E_INVALIDARG);
    // A built service refuses a null object.
    EXPECT_EQ(hwCall(hw, kHwInvalidateCaches), E_FAIL);
}

TEST_F(HardwareDeviceTest, TheChipImageDumpPathIsBounded)
{
    SeedOption("QxGDW_DumpChipImagePerDraw", 1);
    std::string longPath("c:\\");
    // With the three characters of the drive prefix the path is 248 long. The DUMP\DRAW0000.IMG
    // part adds 17 more, giving 265, beyond the 260 of Windows' MAX_PATH.
    longPath.append(245, 'd');
    sim::reg::SeedString(simdxgk::DriverKeyPath(index_), "QxGSZ_ChipImage_Command_Dump_Path", longPath);
    ASSERT_EQ(OpenAndCreate(), S_OK);
    EXPECT_EQ(DumpChipImage(Hw()), E_INVALIDARG);
    std::filesystem::create_directories(sim::sandbox::HostPath("c:\\dumps\\DUMP"));
    // The option is overwritten in the live device, so the second dump uses the short path without
    // the device being created again.
    std::strcpy(Hw()->cil->options.QxGSZ_ChipImage_Command_Dump_Path, "c:\\dumps\\");
    ASSERT_EQ(DumpChipImage(Hw()), S_OK);
    const std::string file = sim::sandbox::HostPath("c:\\dumps\\DUMP\\DRAW0000.IMG");
    ASSERT_TRUE(std::filesystem::exists(file));
    // The file holds the whole chip image, whose size for this chip is also 0x4200 in the
    // construction test.
    EXPECT_EQ(std::filesystem::file_size(file), 0x4200u);
    // No CPU pointer to the image may be left in the device once the dump is done.
    EXPECT_EQ(Hw()->chipImageCpu, nullptr);
}

TEST_F(HardwareDeviceTest, TheChipImageCaptureWritesItsPacketWithTheBufferReference)
{
    SeedOption("QxGDW_DumpChipImagePerDraw", 1);
    ASSERT_EQ(OpenAndCreate(), S_OK);
    HardwareDevice *hw = Hw();
    __CmContext *context = Device()->cm.contexts[0];
    ASSERT_EQ(BeginHwCommands(hw, 3), S_OK);
    uint32_t *packet = hw->cmdCursor;
    const uint32_t patches = context->patchCount;
    // Writes at cmdCursor, so it needs an open reservation with room for its three dwords.
    EmitChipImageCapture(hw);
    EXPECT_EQ(hw->cmdCursor, packet + 3);
    EXPECT_EQ(packet[0], 0x54000000u);
    EXPECT_EQ(packet[1], 0x29000000u); // chip code 14
    ASSERT_EQ(context->patchCount, patches + 1);
    EXPECT_EQ(context->patchList[patches].DriverId, kHwChipImageKind);
    // Offset 0 is the start of the image. The batch header's reference uses 0xFFFFFFFF instead,
    // because that one is not patched.
    EXPECT_EQ(context->patchList[patches].AllocationOffset, 0u);
    // Written as the draws will: the patched address lands in the third dword.
    packet[0] = packet[1] = packet[2] = 0x54001408;
    // Takes the capture's reference off the list again. If it stayed, an address would be patched
    // over the third filler word.
    context->patchCount = patches;
    EXPECT_EQ(EndHwCommands(hw), S_OK);
}

// id and the two flag words describe the application profile to install. optL and optH are the
// option words expected before the compiler's own masking, and clientFlags is compared as it
// stands.
struct OptCase {
    const char *name;
    uint32_t id, flagsLow, flagsHigh;
    uint32_t optL, optH;
    UCHAR clientFlags;
};
class CompileOptions : public HardwareDeviceTest, public ::testing::WithParamInterface<OptCase>
{
  protected:
    // The profile is set in the constructor because it must be in place before the test body opens
    // the device.
    CompileOptions()
    {
        appId_ = GetParam().id;
        appData_[1] = GetParam().flagsLow;
        appData_[2] = GetParam().flagsHigh;
    }
};

TEST_P(CompileOptions, TakeTheOptionWordsLessWhatTheProfileTurnsOff)
{
    const OptCase &c = GetParam();
    ASSERT_EQ(OpenAndCreate(), S_OK);
    const ScOptions &o = Hw()->compiler;
    // Creation compiles the default pixel shader, and a compile writes the
    // option words back as the compiler masks them.
    ScOptions expected = o;
    expected.optL = c.optL, expected.optH = c.optH;
    // Starting from a copy of the device's options and applying the compiler's own mask means the
    // table need not know which bits the compiler drops.
    scMaskOptionWords(&expected);
    EXPECT_EQ(o.optL, expected.optL);
    EXPECT_EQ(o.optH, expected.optH);
    EXPECT_EQ(o.clientFlags, c.clientFlags);
    EXPECT_EQ(o.clientCode, 0x90000u);
    EXPECT_EQ(o.chipCode, 14u);
    // Compares addresses: the build state must refer to the device's own options, not to a second
    // set that could drift apart from them.
    EXPECT_EQ(Hw()->build.compiler, &o);
    // The memory callbacks are the private heap's.
    void *block = nullptr;
    ASSERT_EQ(o.allocate(64, SC_ALLOC_TAG, &block), 0);
    o.free(block);
}

// Option bits are numbered across both words, so bits 58 and 61 are bits 26 and 29 of optH, while
// bit 8 is the one missing from 0xFFFFFEFF in optL. The last case shows profile flags that change
// clientFlags and leave both option words full.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompileOptions,
    ::testing::Values(OptCase{"MissingOptionsMeanEverything", 7, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0},
                      OptCase{"ProfileBitsClear8And58And61", 7, 1u << 19 | 1u << 20, 1u << 1, 0xFFFFFEFF,
                              0xFFFFFFFF & ~(1u << 26) & ~(1u << 29), 0},
                      OptCase{"ProfileFlagsWord", 69, 1u << 9 | 1u << 15 | 1u << 23, 0, 0xFFFFFFFF,
                              0xFFFFFFFF, 0x56}),
    [](const auto &param) { return std::string(param.param.name); });

class LinkedPairHardware : public HardwareDeviceTest
{
  protected:
    // The linked pair is chosen in the constructor, ahead of the OpenAndCreate in the test body,
    // so the device is built for two GPUs from the start.
    LinkedPairHardware() { UseLinkedPairInMode1(); }
};

TEST_F(LinkedPairHardware, TwoGpusGetTheCopyTargetAndTheMultiGpuFlags)
{
    ASSERT_EQ(OpenAndCreate(), S_OK);
    HardwareDevice *hw = Hw();
    EXPECT_EQ(hw->gpuCount, 2u);
    EXPECT_EQ(hw->chainInfo, 2u);
    EXPECT_EQ(hw->multiGpuMode, 1u);
    EXPECT_EQ(hw->multiGpuActive, 1u);
    EXPECT_EQ(hw->modeFlags, 0x11u);
    // The multi-GPU mode is held in the cil record as well as in the hardware device, and the two
    // must agree.
    EXPECT_EQ(hw->cil->multiGpuMode, 1u);
    EXPECT_EQ(hw->cil->options.QxGDW_D3D_SwCulling, 0u);
    EXPECT_NE(hw->chipImage[1].handle, 0u);
    EXPECT_EQ(hw->chipImage[1].allocKind, 144u);
}

} // namespace

namespace
{

// The option asks for a 1 MB upload ring: the device attaches to it through
// its own slots, the kernel driver placed its allocation, and a range closed
// with a fence sees that fence written by the engine.
TEST_F(HardwareDeviceTest, TheUploadRingServesTheDevice)
{
    SeedOption("QxGDW_D3D_EnableTMPBuffer", 0x100000);
    ASSERT_EQ(OpenAndCreate(), S_OK);
    HardwareDevice *hw = Hw();
    CilAllocRecord *record = nullptr;
    uint8_t *cpu = nullptr;
    uint32_t size = 0;
    // The three results come back through addresses passed as HwWords: the allocation record, the
    // CPU pointer and the size in bytes.
    ASSERT_EQ(hwCall(hw, kHwGetUploadRingInfo, HwWord(&record), HwWord(&cpu), HwWord(&size)), S_OK);
    EXPECT_EQ(size, 0x100000u);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(cpu, nullptr);
    // As with the chip image, the handle is the record's address stored as an integer. The kernel
    // allocation is looked up here by backingHandle rather than allocationHandle.
    const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record->handle));
    const simdxgk::Allocation *placed = simdxgk::FindAllocation(svc->backingHandle);
    ASSERT_NE(placed, nullptr) << "the kernel driver placed it";
    CilUploadRingRequest request = {4096, 0, 0};
    ASSERT_EQ(hwCall(hw, kHwUploadRingAlloc, HwWord(&request)), S_OK);
    // The offset returned by the allocation counts from the ring's CPU pointer, so the two are
    // added to reach the range.
    std::memset(cpu + request.offset, 0x5A, 4096);
    // Closes the range with the same 4096 that was allocated, after the data has been written into
    // it.
    ASSERT_EQ(hwCall(hw, kHwUploadRingFence, 4096), S_OK);
    // The engine writes the fence value, so the commands must be flushed and the adapter idle
    // before it is read; the first fence of the ring has value 1.
    ASSERT_EQ(hwCall(hw, kHwFlush), S_OK);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(cilFenceValue(cilUploadRingState()->fence), 1u);
}

} // namespace
