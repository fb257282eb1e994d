// Allocations of the common layer through the memory manager, the runtime
// stand-in, the D3DKMT thunks and the kernel driver on a started board:
// requests and their private data, locks, renames and frees.
#include "cm/tests/frontend_fixture.h"
#include "mm/mm.h"
#include "os/os.h"
#include "profile/profile_db.h"
#include "resource/record.h"

namespace
{

// Checks that an allocation request turns into the expected private data words and that those
// words reach the simulated kernel driver. Tables of cases feed parameterised tests over one
// fixture, which brings up a board and a device and builds each request around a single resource
// and record. The tests run the fill step alone, then the whole creation, and compare the two. The
// first table is also run as a write through a CPU lock and a read back by the engine. Device
// options, the profile and the multi-GPU words have to be set before the fill, because its answer
// depends on them.
constexpr uint32_t kNoResource = 0xFFFFFFFF;

struct RequestCase {
    // The table rows fill this struct by position and all fields after the name are uint32_t, so
    // two swapped values still compile. A new field needs its value added at the same place in the
    // rows and in the column comment above them.
    const char *name;
    // The request.
    uint32_t kind, placement, flags, size;
    uint32_t usage, hints, layout, state; // kNoResource in usage: no resource
    uint32_t keepPlacement, defaultPool;
    // The private data expected.
    uint32_t usageClass, alignment, priority, preferred, segments, hintedBank, renaming;
    // The first two are masks: bits in flagsSet have to be on, bits in flagsClear have to be off,
    // and a bit in neither goes unchecked. driverFlags is compared as a whole word.
    uint32_t flagsSet, flagsClear, driverFlags;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name on a
// failure, where it would otherwise dump the bytes of the struct.
void PrintTo(const RequestCase &c, std::ostream *out)
{
    *out << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<RequestCase> &info)
{
    // GoogleTest accepts letters, digits and underscores in a parameter name and wants each one
    // unique, so the row names have no spaces and are never repeated.
    return info.param.name;
}

constexpr uint32_t kVisible = CIL_ALLOC_FLAG_CPU_VISIBLE;

// Several rows differ in one input to isolate a rule. VideoResourcePriority is VertexBuffer with
// usage bit 0x20000 added, and just the priority changes, from 0x28000000 to 0xC8000000.
// UnknownKindDefaultPoolNonLocal and KeepPlacementOverPool both ask for placement 2 under pool
// setting 2: the first ends in segment set 2, the second, with keepPlacement on, stays in set 1.
// Segment sets are bit masks, so 1 is segment 1, 2 is segment 2 and 3 is both.
const RequestCase kRequests[] = {
    // name, kind, placement, flags, size, usage, hints, layout, state, keep, pool,
    // class, alignment, priority, preferred, segments, bank, renaming, set, clear, driver
    {"VertexBuffer", 0,    2, 0, 16384, 0x20,     0, 0,  0, 0, 0, 1, 64,
     0x28000000,     0x81, 3, 0, 16,    kVisible, 0, 0x1},
    {"RenderTargetTexture",
     0,
     6,
     0,
     65536,
     0x9,
     0,
     0,
     0,
     0,
     0,
     5,
     0x4000,
     0xA0000000,
     0x1,
     3,
     0,
     16,
     kVisible,
     0,
     0x1},
    // A primary stays in segment 1 and carries word 13 bit 28, which the
    // kernel reads as a double image.
    {"Primary", 0,   2, 0, 65536, 0x100, 0,        0,  0, 0, 0, 30, 0x4000,
     0xC8000000, 0x1, 1, 0, 16,    kVisible | CIL_ALLOC_FLAG_DOUBLE_IMAGE, 0, 0x1},
    {"HiddenDepthBuffer", 0,   2, 0, 65536, 0x2, 0,        0,  0x40, 0, 0, 9, 0x4000,
     0xC8000000,          0x1, 1, 0, 16,    0,   kVisible, 0x1},
    {"SharedTexture",
     0,
     2,
     0,
     16384,
     0x8,
     0,
     0x8,
     0x80,
     0,
     0,
     4,
     0x4000,
     0x78000000,
     0x2,
     2,
     0,
     16,
     kVisible | CIL_ALLOC_FLAG_SHARED | CIL_ALLOC_FLAG_SWIZZLED,
     0,
     0x1},
    {"DynamicIndexBufferCachedHint",
     0,
     2,
     0,
     16384,
     0x40,
     0x14,
     0,
     0,
     0,
     0,
     2,
     256,
     0x28000000,
     0x2,
     2,
     0,
     16,
     kVisible | CIL_ALLOC_FLAG_CACHED,
     0,
     0x1},
    {"VideoResourcePriority",
     0,
     2,
     0,
     16384,
     0x20020,
     0,
     0,
     0,
     0,
     0,
     1,
     64,
     0xC8000000,
     0x81,
     3,
     0,
     16,
     kVisible,
     0,
     0x1},
    {"DecodeTargetFixed", 0,   6, 0, 65536, 0x200,    0, 0,  0, 0, 0, 27, 0x4000,
     0xC8000000,          0x1, 1, 0, 16,    kVisible, 0, 0x1},
    {"Kind80Local", 80,         2,   0, 8192, kNoResource, 0,        0, 0,   0, 0, 25,
     4096,          0xC8000000, 0x1, 1, 0,    10,          kVisible, 0, 0x80},
    {"Kind79Any", 79,   6,          0,    8192, kNoResource, 0, 0,        0, 0,   0,
     26,          4096, 0xA0000000, 0x81, 3,    0,           3, kVisible, 0, 0x80},
    {"Kind46NoCpu", 46,  4, 0, 4096, kNoResource, 0,        0, 0, 0, 0, 16, 64,
     0xC8000000,    0x1, 1, 0, 16,   0,           kVisible, 0},
    {"Kind16NonLocalCached",
     16,
     4,
     0x20,
     4096,
     kNoResource,
     0,
     0,
     0,
     0,
     0,
     2,
     256,
     0x28000000,
     0x2,
     2,
     0,
     16,
     kVisible | CIL_ALLOC_FLAG_CACHED,
     0,
     0x80},
    {"Kind91FromEnd", 91,         6,     0x1, 4096,   kNoResource, 0,        0, 0,    0, 0, 35,
     0x4000,          0xC8000000, 0x8A1, 3,   0x8080, 16,          kVisible, 0, 0x480},
    {"Kind14DriverBitsNotVisible",
     14,
     2,
     0x46,
     4096,
     kNoResource,
     0,
     0,
     0,
     0,
     0,
     1,
     64,
     0x28000000,
     0x81,
     3,
     0,
     16,
     0,
     kVisible,
     0x180},
    {"Kind72FromEndLocal", 72,    2, 0x1,    4096, kNoResource, 0, 0,   0, 0, 0, 37, 4096,
     0xC8000000,           0x8A1, 3, 0x8080, 16,   kVisible,    0, 0x80},
    {"UnknownKindDefaultPoolNonLocal",
     200,
     2,
     0,
     4096,
     kNoResource,
     0,
     0,
     0,
     0,
     2,
     0,
     0x4000,
     0x28000000,
     0x2,
     2,
     0,
     16,
     kVisible,
     0,
     0x80},
    {"DefaultPoolLocal", 200, 6, 0, 4096, kNoResource, 0, 0,   0, 0, 1, 0, 0x4000,
     0x28000000,         0x1, 1, 0, 16,   kVisible,    0, 0x80},
    {"KeepPlacementOverPool",
     200,
     2,
     0,
     4096,
     kNoResource,
     0,
     0,
     0,
     1,
     2,
     0,
     0x4000,
     0x28000000,
     0x1,
     1,
     0,
     16,
     kVisible,
     0,
     0x80},
};

} // namespace

// A device over the board, with a resource record of the test's own.
class AllocationTest : public FrontEndTest
{
  protected:
    // links_ and client_ are read here, so a derived fixture has to set them before it calls this.
    void SetUp() override
    {
        FrontEndTest::SetUp();
        // A failed ASSERT in the base returns from the base method alone; without this check the
        // device would be created on a board that did not start.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(CreateDevice(links_, client_), S_OK);
    }
    void TearDown() override
    {
        // Frees what a test left behind, for instance when an ASSERT ended it early. This has to
        // come before the base teardown because destroying an allocation still needs the device. A
        // record whose handle is zero was never created or is already destroyed, and is skipped.
        for (CilAllocRecord &record : records_) {
            if (record.handle) {
                EXPECT_EQ(cilDestroyAllocation(&record, &device_), S_OK);
            }
        }
        FrontEndTest::TearDown();
    }

    // A resource of one 64 x 64 sub-resource with the given words.
    CilResource *Resource(uint32_t usage, uint32_t hints, uint32_t layout, uint32_t state)
    {
        // The resource, its sub-resource and its runtime record are members that are overwritten
        // on each call, so a pointer from an earlier call sees the new contents. Clearing them
        // first also drops any changes that a fill wrote back into the resource.
        resource_ = CilResource{};
        subresource_ = CilSubresource{};
        svc_ = __SvcResource{};
        // A made-up runtime handle, different for each call: the counter is raised first, so the
        // first resource gets 0x5001 and none gets null.
        svc_.runtimeResource = reinterpret_cast<HANDLE>(uintptr_t(0x5000 + ++resources_));
        resource_.runtimeHandle = &svc_;
        resource_.placement = 2;
        resource_.width = resource_.height = 64;
        resource_.format = 21;
        resource_.bitsPerElement = 32;
        resource_.usage = usage;
        resource_.hints = hints;
        resource_.layout = layout;
        resource_.state = state;
        resource_.vidPnSourceId = 0;
        resource_.rotation = 1;
        // One row of 64 elements at 32 bits each: 64 * 32 / 8 = 256 bytes.
        subresource_.pitch = 256;
        resource_.subresources = &subresource_;
        resource_.subresourceCount = 1;
        // The same record that the request names as its target, so the resource and the request
        // agree on where the allocation is recorded.
        resource_.allocRecords = &records_[0];
        resource_.allocRecordCount = 1;
        return &resource_;
    }

    // The request of a table case for the first record (with its resource),
    // under the case's pool setting.
    __CilAllocRequest Request(const RequestCase &c)
    {
        // This changes the device, not the request, and stays in force afterwards; it therefore
        // has to happen before the request is filled or created.
        device_.options.QxGDW_DefaultPoolSettings = c.defaultPool;
        __CilAllocRequest request = {};
        request.size = c.size;
        request.flags = c.flags;
        request.placement = c.placement;
        request.allocKind = c.kind;
        request.keepPlacement = c.keepPlacement;
        request.target = &records_[0];
        // A usage of 0 would still build a resource. The all-ones marker alone leaves
        // request.resource null, and the result then depends on allocKind without any resource
        // words.
        if (c.usage != kNoResource)
            request.resource = Resource(c.usage, c.hints, c.layout, c.state);
        return request;
    }

    // Gives the private data as the simulated kernel holds it, or null when it knows no such
    // allocation or holds a different number of bytes. The record must have a handle, since it is
    // followed without a check. The result points into the kernel's own copy, so read it before
    // the allocation is destroyed.
    const __CilAllocPrivateData *Sent(const CilAllocRecord &record)
    {
        auto *allocation = reinterpret_cast<__SvcAllocation *>(uintptr_t(record.handle));
        const simdxgk::Allocation *made = simdxgk::FindAllocation(allocation->allocationHandle);
        if (!made || made->privateData.size() != sizeof(__CilAllocPrivateData))
            return nullptr;
        return reinterpret_cast<const __CilAllocPrivateData *>(made->privateData.data());
    }

    // The handle in a record is the address of the memory manager's allocation object stored as an
    // integer; a zero handle gives a null pointer.
    static __SvcAllocation *Svc(const CilAllocRecord &record)
    {
        return reinterpret_cast<__SvcAllocation *>(uintptr_t(record.handle));
    }

    uint32_t client_ = kCilClientD3D9;
    // Zeroed, so that the teardown loop skips the entries a test never used.
    CilAllocRecord records_[4]{};
    CilResource resource_{};
    CilSubresource subresource_{};
    __SvcResource svc_{};
    uint32_t resources_ = 0;
};

class AllocationRequestTest : public AllocationTest, public ::testing::WithParamInterface<RequestCase>
{
};

// Runs the fill on its own first to compare the words with the table, then creates the same
// request and compares what the kernel received with that first result. A difference in the second
// half thus points at the path below the fill, not at the fill itself.
TEST_P(AllocationRequestTest, PrivateDataAndCreationThroughTheDriver)
{
    const RequestCase &c = GetParam();
    __CilAllocRequest request = Request(c);

    // The words as filled.
    __CilAllocPrivateData d;
    // A nonzero pattern, so a word that the fill leaves unwritten shows up as 0xCDCDCDCD instead
    // of passing as an expected zero.
    std::memset(&d, 0xCD, sizeof d);
    // The fill writes private data words to the target, while creation expects a real record
    // there. The copy lets the target be redirected to d and leaves the original request aimed at
    // records_[0]. Both copies still point to the same resource.
    __CilAllocRequest fill = request;
    fill.target = reinterpret_cast<CilAllocRecord *>(&d);
    cilFillAllocationInfo(&device_, &fill);
    EXPECT_EQ(d.kind, c.usageClass);
    EXPECT_EQ(d.alignment, c.alignment);
    EXPECT_EQ(d.priority, c.priority);
    EXPECT_EQ(d.size, c.size);
    EXPECT_EQ(d.preferredSegment, c.preferred);
    EXPECT_EQ(d.readSegmentSet, c.segments);
    EXPECT_EQ(d.writeSegmentSet, c.segments);
    EXPECT_EQ(d.hintedBank, c.hintedBank);
    // The same for all rows, whatever segments the allocation itself may use.
    EXPECT_EQ(d.evictionSegmentSet, 2u);
    EXPECT_EQ(d.maxRenamingListLength, c.renaming);
    EXPECT_EQ(d.allocationFlags & c.flagsSet, c.flagsSet);
    EXPECT_EQ(d.allocationFlags & c.flagsClear, 0u);
    EXPECT_EQ(d.driverFlags, c.driverFlags);
    EXPECT_EQ(d.gpuAddress, 0u);
    if (request.resource) {
        EXPECT_EQ(d.width, 64u);
        EXPECT_EQ(d.pitch, 256u);
        EXPECT_EQ(d.formatCode, 21u);
        EXPECT_EQ(d.bitsPerElement, 32u);
        EXPECT_EQ(d.resourceWords[CIL_RESOURCE_WORD_LAYOUT_MODE], 1u); // the rotation word
    } else {
        EXPECT_EQ(d.width, 0u);
        EXPECT_EQ(d.formatCode, 0u);
    }

    // The same through the memory manager and the kernel driver.
    ASSERT_EQ(cilCreateAllocation(&request, &device_), S_OK);
    const CilAllocRecord &record = records_[0];
    // An ASSERT, because Sent and Svc go on to follow this handle.
    ASSERT_NE(record.handle, 0u);
    EXPECT_EQ(record.size, c.size);
    EXPECT_EQ(record.alignment, c.alignment);
    const __CilAllocPrivateData *sent = Sent(record);
    ASSERT_NE(sent, nullptr);
    // The record takes the words after the driver's rewrites (it may move
    // a block the CPU never sees); every other word went as filled.
    EXPECT_EQ(record.segmentsRead, sent->readSegmentSet);
    EXPECT_EQ(record.segmentsWrite, sent->writeSegmentSet);
    EXPECT_EQ(record.allocFlags, sent->allocationFlags);
    const auto *sentWords = reinterpret_cast<const uint32_t *>(sent);
    const auto *filledWords = reinterpret_cast<const uint32_t *>(&d);
    for (uint32_t w = 0; w < kCilAllocPrivateWords; w++) {
        // Words 7 to 10 and word 13 are the ones left to the driver to rewrite. Comparing word by
        // word instead of with one memcmp allows this gap and names the word that differs.
        if ((w < 7 || w > 10) && w != 13) {
            EXPECT_EQ(sentWords[w], filledWords[w]) << "word " << w;
        }
    }
    EXPECT_EQ(record.allocKind, c.kind);
    // The flag is expected exactly when segment 2 is in both the read and the write set. With sets
    // 3 and 3 the result is 3 & 3 & 2 = 2, so the flag is on; with 1 and 1 it is 0, so the flag is
    // off. The sent words are used because the driver may have changed the sets.
    EXPECT_EQ((record.recFlags & kAllocRecBufferSegment2) != 0,
              (sent->readSegmentSet & sent->writeSegmentSet & 2) != 0);
    ASSERT_NE(record.deviceEntries, nullptr);
    EXPECT_EQ(record.deviceEntryCount, 1u);
    // The slot, the serial and the list index below are the starting values of a freshly made
    // allocation, before any work has used it.
    EXPECT_EQ(record.deviceEntries[0].slot, 255);
    EXPECT_EQ(record.deviceEntries[0].serial, uint32_t(-2));
    EXPECT_EQ(Svc(record)->segmentWord, sent->readSegmentSet);
    EXPECT_EQ(Svc(record)->listIndex, -1);
    // An absolute count, so it also relies on device creation leaving no allocation of its own
    // alive.
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 1u);

    // Destroyed here and not left to TearDown so that the count can be checked; the handle it
    // clears makes TearDown skip the record.
    EXPECT_EQ(cilDestroyAllocation(&records_[0], &device_), S_OK);
    EXPECT_EQ(records_[0].handle, 0u);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Requests, AllocationRequestTest, ::testing::ValuesIn(kRequests), CaseName);

// Every request is made, locked, written and read back through the engine
// and freed through the kernel driver, with and without the allocation
// manager (which places the classes of its pools inside a pool allocation).
class RequestRoundTripTest : public AllocationTest,
                             public ::testing::WithParamInterface<std::tuple<RequestCase, bool>>
{
  protected:
    // Set in the constructor because GoogleTest runs it before SetUp, and the choice has to be
    // known when the front end is brought up. The parameter is already available at this point.
    RequestRoundTripTest() { allocationManager_ = std::get<1>(GetParam()) ? 1 : 0; }
};

TEST_P(RequestRoundTripTest, BytesWrittenThroughALockReadBackThroughTheEngine)
{
    const RequestCase &c = std::get<0>(GetParam());
    const bool manager = std::get<1>(GetParam());
    // Confirms that the switch took effect; otherwise both variants could run the same path and
    // still pass.
    EXPECT_EQ(head_.allocationManager != nullptr, manager);
    __CilAllocRequest request = Request(c);
    ASSERT_EQ(cilCreateAllocation(&request, &device_), S_OK);
    __SvcAllocation *record = Svc(records_[0]);
    ASSERT_NE(record, nullptr);

    __MmLockRequest lock = {};
    lock.record = record;
    lock.flags = kMmLockWriteOnly;
    ASSERT_EQ(mmLock(&head_, &lock), S_OK);
    ASSERT_NE(lock.cpu, nullptr);
    // The last eight bytes of the allocation, such as offset 4088 for a size of 4096, so a mapping
    // or placement that is too short is noticed. The smallest size in the table is 4096, so the
    // subtraction cannot wrap.
    const uint32_t at = c.size - 8;
    const uint8_t pattern[8] = {0x11, 0x22, 0x33, 0x44, 0xA5, 0x5A, 0xFF, uint8_t(c.size)};
    std::memcpy(static_cast<uint8_t *>(lock.cpu) + at, pattern, sizeof pattern);
    // The request takes a count and an array of allocation pointers; the address of the local
    // variable serves as an array of one.
    __MmUnlockRequest unlock = {1, &record};
    ASSERT_EQ(mmUnlock(&unlock, &head_), S_OK);

    // The engine reads the allocation where its backing allocation lies.
    const simdxgk::Allocation *backing = simdxgk::FindAllocation(record->backingHandle);
    ASSERT_NE(backing, nullptr);
    uint8_t back[8] = {};
    // Three parts make the GPU address: the start of the backing allocation, the place of this
    // allocation inside it, and the offset that was written. Leaving out backingOffset would read
    // a neighbour's bytes for an allocation that does not start its pool.
    ASSERT_TRUE(engine_->ReadGpu(backing->address + record->backingOffset + at, back, sizeof back));
    EXPECT_EQ(std::memcmp(back, pattern, sizeof back), 0);

    EXPECT_EQ(cilDestroyAllocation(&records_[0], &device_), S_OK);
    EXPECT_EQ(records_[0].handle, 0u);
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestRoundTripTest,
                         ::testing::Combine(::testing::ValuesIn(kRequests), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<RequestCase, bool>> &param) {
                             // The suffix keeps names unique, as each row runs twice:
                             // VertexBufferWithTheManager and VertexBufferOfItsOwn.
                             return std::string(std::get<0>(param.param).name) +
                                    (std::get<1>(param.param) ? "WithTheManager" : "OfItsOwn");
                         });

// A record the kernel driver refuses leaves the caller's record untouched
// and nothing made.
TEST_F(AllocationTest, RefusedRecordsLeaveNothing)
{
    struct Bad {
        const char *name;
        uint32_t privateBytes;
        uint32_t size;
        uint32_t magic;
    };
    // Each row spoils one value and keeps the other two good, so a refusal can be traced to that
    // value. The short row is one 32-bit word below the 152 bytes of the others.
    const Bad cases[] = {
        {"short private data", 148, 4096, kCilResourcePrivateMagic},
        {"zero size", 152, 0, kCilResourcePrivateMagic},
        {"wrong call-level magic", 152, 4096, 0xBABECAFF},
    };
    for (const Bad &bad : cases) {
        SCOPED_TRACE(bad.name);
        __CilAllocRequest request = {};
        request.size = 4096;
        request.placement = 2;
        request.allocKind = 14;
        __CilAllocPrivateData d;
        request.target = reinterpret_cast<CilAllocRecord *>(&d);
        // Starts from properly filled words and then spoils them. The request goes straight to
        // mmAlloc below because cilCreateAllocation would produce its own private data and leave
        // no way to pass in bad values.
        cilFillAllocationInfo(&device_, &request);
        d.size = bad.size;
        const __CilResourcePrivateData call = {bad.magic, 0};
        __MmAllocDesc desc = {0, nullptr, 0, &d, bad.privateBytes};
        __MmAllocRequest mm = {};
        mm.resourcePrivateData = &call;
        mm.resourcePrivateDataSize = sizeof call;
        mm.count = 1;
        mm.allocations = &desc;
        // Taken after the fill and right before the call, so a difference afterwards is memory
        // that the failed mmAlloc kept.
        const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
        // Any failure code is accepted; the test is about what remains afterwards, not about which
        // error is reported.
        EXPECT_TRUE(FAILED(mmAlloc(&head_, &mm)));
        EXPECT_EQ(desc.handle, 0u);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 0u);
    }
}
namespace
{

// The two link flags are tested under a combined mask, so a row that expects one also fails if the
// other is set, and a row that expects 0 rules out both.
constexpr uint32_t kMirrored = CIL_ALLOC_FLAG_LINK_MIRRORED;
constexpr uint32_t kInstanced = CIL_ALLOC_FLAG_LINK_INSTANCED;

// Requests whose words depend on the GPUs of the link, the client, the
// surround chain or the application.
struct LinkCase {
    const char *name;
    uint32_t gpus, client, profile, profileFlags;
    uint32_t multiGpuMode, chain, surroundViews;
    // The request (kNoResource in usage: no resource).
    uint32_t kind, usage, hints;
    // Expected.
    uint32_t link, segments, preferred, priority;
    // The hints and placement expected in the resource itself after the fill, which writes them
    // back. They are checked only for rows with a resource; the others hold 0 here.
    uint32_t hintsAfter, placementAfter;
};

std::string LinkName(const ::testing::TestParamInfo<LinkCase> &info)
{
    return info.param.name;
}

constexpr uint32_t kD3D9 = kCilClientD3D9, kD3D10 = kCilClientD3D10, kGL = kCilClientOpenGL;

// Neighbouring rows show which input decides. Two GPUs bring link flags even with the multi-GPU
// word at 0, while one GPU with that word at 1 gets none. A surround primary is instanced on one
// GPU with chain 2 and three views, but not with two views or with chain 1. Profile 155 moves kind
// 14 to segment set 2 when the multi-GPU word is 1 and leaves it at 3 when the word is 0.
const LinkCase kLinks[] = {
    // name, gpus, client, profile, profile flags, multi-GPU word, chain, surround views,
    // kind, usage, hints, link, segments, preferred, priority, hints after, placement after
    {"RenderTargetInstancedD3D9KeepsSets", 2, kD3D9, 0, 0, 0, 0, 0, 0, 0x1, 0, kInstanced, 3, 0x1, 0xA0000000,
     0x800, 2},
    {"RenderTargetInstancedD3D10TakesItsFirstSegment", 2, kD3D10, 0, 0, 0, 0, 0, 0, 0x1, 0, kInstanced, 1,
     0x41, 0xA0000000, 0x800, 2},
    {"ConstantBufferInstancedOnD3D10", 2, kD3D10, 0, 0, 0, 0, 0, 0, 0x80, 0, kInstanced, 1, 0x41, 0xA0000000,
     0x800, 2},
    {"ConstantBufferMirroredOnD3D9", 2, kD3D9, 0, 0, 0, 0, 0, 0, 0x80, 0, kMirrored, 3, 0x81, 0xA0000000,
     0x400, 2},
    {"VertexBufferMirrored", 2, kD3D9, 0, 0, 0, 0, 0, 0, 0x20, 0x800, kMirrored, 3, 0x81, 0x28000000, 0x400,
     2},
    {"DynamicBufferInSegment2Mirrored", 2, kD3D9, 0, 0, 0, 0, 0, 0, 0x40, 0x4, kMirrored, 2, 0x2, 0x28000000,
     0x404, 4},
    {"InstancedKindWithoutResource", 2, kD3D9, 0, 0, 0, 0, 0, 19, kNoResource, 0, kInstanced, 3, 0x81,
     0x78000000, 0, 0},
    {"MirroredKindWithoutResource", 2, kD3D9, 0, 0, 0, 0, 0, 14, kNoResource, 0, kMirrored, 3, 0x81,
     0x28000000, 0, 0},
    {"Class17GoesToSegment2", 2, kD3D9, 0, 0, 0, 0, 0, 18, kNoResource, 0, kMirrored, 2, 0x2, 0xA0000000, 0,
     0},
    {"Class17StaysForProfile113", 2, kD3D9, 113, 0, 0, 0, 0, 18, kNoResource, 0, kMirrored, 3, 0x81,
     0xA0000000, 0, 0},
    {"MultiGpuWordSendsProfile155VertexDataToSegment2", 2, kD3D9, 155, 0, 1, 0, 0, 14, kNoResource, 0,
     kMirrored, 2, 0x2, 0x28000000, 0, 0},
    {"Profile155WithoutTheMultiGpuWord", 2, kD3D9, 155, 0, 0, 0, 0, 14, kNoResource, 0, kMirrored, 3, 0x81,
     0x28000000, 0, 0},
    {"OneGpuHasNoLinkFlags", 1, kD3D9, 0, 0, 1, 0, 0, 0, 0x1, 0, 0, 3, 0x1, 0xA0000000, 0, 2},
    {"SurroundPrimaryInstanced", 1, kD3D9, 0, 0, 0, 2, 3, 0, 0x100, 0, kInstanced, 1, 0x41, 0xC8000000, 0x800,
     2},
    {"SurroundOfTwoViewsLeavesThePrimary", 1, kD3D9, 0, 0, 0, 2, 2, 0, 0x100, 0, 0, 1, 0x1, 0xC8000000, 0, 2},
    {"SurroundWithoutAChainLeavesThePrimary", 1, kD3D9, 0, 0, 0, 1, 3, 0, 0x100, 0, 0, 1, 0x1, 0xC8000000, 0,
     2},
    {"OpenGlPriority", 1, kGL, 0, 0, 0, 0, 0, 14, kNoResource, 0, 0, 3, 0x81, 2, 0, 0},
    {"OpenGlPriorityKeptByTheProfile", 1, kGL, 7, 0x800, 0, 0, 0, 14, kNoResource, 0, 0, 3, 0x81, 0x28000000,
     0, 0},
};

} // namespace

class AllocationLinkTest : public AllocationTest, public ::testing::WithParamInterface<LinkCase>
{
  protected:
    void SetUp() override
    {
        // The GPU count and the client have to be in place before the base SetUp, which builds the
        // board and the device from them.
        links_ = GetParam().gpus;
        client_ = GetParam().client;
        AllocationTest::SetUp();
    }
    // A profile record of the application with its flag word.
    void UseProfile(uint32_t id, uint32_t flags)
    {
        __CilAppProfile *record = nullptr;
        // The extra 8 bytes hold the two data words that follow the record header. If the
        // allocation fails, the helper returns here with the device's old profile still in place.
        ASSERT_EQ(osAllocMem(sizeof *record + 8, osTag("test"), reinterpret_cast<void **>(&record)), kOsOk);
        *record = *device_.profile;
        // The assignment above copies the old header but not the data behind it, so the identity
        // and the length are set anew; the length has to match the 8 bytes reserved.
        record->appId = id;
        record->dataLength = 8;
        // The flag word is the second of the two data words.
        const uint32_t data[2] = {0, flags};
        std::memcpy(profRecordData(record), data, sizeof data);
        // The old record is freed only after its header has been copied. The new one comes from
        // the same allocator, so whoever frees the device's profile later can treat it like the
        // old one.
        osFreeMem(device_.profile);
        device_.profile = record;
    }
};

TEST_P(AllocationLinkTest, FlagsAndSegmentsThroughTheDriver)
{
    const LinkCase &c = GetParam();
    if (c.profile)
        UseProfile(c.profile, c.profileFlags);
    // These words are changed on the finished device, which works because the rules look at them
    // when a request is filled, not when the device is created.
    device_.multiGpuMode = c.multiGpuMode;
    device_.chainInfo = c.chain;
    device_.chip->linkWidth = 16; // no narrow-link rule
    // The mode is switched on whenever a row names a view count, so the row with two views shows
    // that the count matters and not just the mode.
    device_.options.QxGDW_SurroundingModes = c.surroundViews ? 1 : 0;
    device_.options.QxGDW_NumberOfSurroundingView = c.surroundViews;
    __CilAllocRequest request = {};
    request.size = 16384;
    request.placement = kCilPlaceLocal;
    request.allocKind = c.kind;
    request.target = &records_[0];
    if (c.usage != kNoResource)
        request.resource = Resource(c.usage, c.hints, 0, 0);

    // The words as filled (the driver may still move the segment words).
    __CilAllocPrivateData d;
    __CilAllocRequest fill = request;
    fill.target = reinterpret_cast<CilAllocRecord *>(&d);
    cilFillAllocationInfo(&device_, &fill);
    EXPECT_EQ(d.allocationFlags & (kMirrored | kInstanced), c.link);
    EXPECT_EQ(d.readSegmentSet, c.segments);
    EXPECT_EQ(d.writeSegmentSet, c.segments);
    EXPECT_EQ(d.preferredSegment, c.preferred);
    EXPECT_EQ(d.priority, c.priority);
    if (request.resource) {
        // The fill changes the caller's resource. In the DynamicBufferInSegment2Mirrored row hints
        // 0x4 become 0x404 and placement 2 becomes 4; in VertexBufferMirrored the incoming 0x800
        // is replaced by 0x400. Creation below starts from these changed values, so it also shows
        // that a second pass over the same resource is accepted.
        EXPECT_EQ(resource_.hints, c.hintsAfter);
        EXPECT_EQ(resource_.placement, c.placementAfter);
    }
    // The kernel driver takes the allocation.
    ASSERT_EQ(cilCreateAllocation(&request, &device_), S_OK);
    const __CilAllocPrivateData *sent = Sent(records_[0]);
    ASSERT_NE(sent, nullptr);
    // Just the priority and the kind are compared here, since the driver may have moved the
    // segment words by now.
    EXPECT_EQ(sent->priority, c.priority);
    EXPECT_EQ(sent->kind, d.kind);
}

INSTANTIATE_TEST_SUITE_P(Links, AllocationLinkTest, ::testing::ValuesIn(kLinks), LinkName);
