// The service layer's second floor through the loaded driver: its OS
// services, the command manager's buffers, and the OpenGL build's forms of
// the command emission, constants and report blocks, down to what reaches
// the kernel driver and the simulated adapter.
#include "gl_fixture.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <iterator>

#include "device/draw_state.h"
#include "mm/mm.h"
#include "os/os.h"
#include "sim/command_engine.h"
#include "sim/export.h"
#include "util/block_pool.h"
#include "variants/variants.h"
#include "shader_words.h"

// The simulated adapter behind a board index (the graphics kernel's
// stand-in; its header does not mix with the Win32 ones).
namespace simdxgk
{
SIM_API simhw::Adapter *Hardware(int index);
SIM_API NTSTATUS BootVidPn(int index, UINT source, UINT reason);
} // namespace simdxgk

namespace
{

std::string ReadHostFile(const char *path)
{
    std::ifstream in(sim::sandbox::HostPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- OS services -----------------------------------------------------------------

using GlOsServices = GlDriverTest;

TEST_F(GlOsServices, TheDriversProfileChangesTheLayersServices)
{
    ASSERT_TRUE(Load());
    EXPECT_EQ(osProfileKind(), kOsProfileOpenGL);
    svcGlobals.debugSwitch = 1;

    // A zero-size block is refused with its message.
    void *block = &block;
    EXPECT_EQ(osAllocMem(0, kTagGeneral, &block), kOsMissing);
    EXPECT_EQ(block, &block);
    EXPECT_TRUE(sim::debug::Contains("CIL_OS: Invalid SizeInBytes passed to osAllocMem\r\n"));
    // Longer output is cut to its buffer of 4,100 bytes.
    osDebugOutput("%s", std::string(5000, 'o').c_str());
    EXPECT_EQ(sim::debug::Lines().back().text, std::string(4099, 'o'));

    struct StringCase {
        const char *name;
        std::string stored;
        bool binary;
        std::string expected; // "-" missing
    };
    const std::string full(260, 'q');
    const StringCase cases[] = {
        {"QxGSZ_Plain", "d:\\dumps", false, "d:\\dumps"}, // no separator added
        {"QxGSZ_Ended", "d:\\dumps\\", false, "d:\\dumps\\"},
        {"QxGSZ_Unterminated", full, true, full.substr(0, 259)}, // cut to 259 + zero
        {"QxGSZ_TooLong", std::string(300, 'r'), false, "-"},
    };
    for (const StringCase &c : cases) {
        if (c.binary)
            sim::reg::SeedBinary(driverKey_, c.name, c.stored.data(), uint32_t(c.stored.size()));
        else
            sim::reg::SeedString(driverKey_, c.name, c.stored);
        char text[kOsStringOptionLength + 8];
        std::memset(text, 'x', sizeof text);
        std::u16string wide(c.name, c.name + std::strlen(c.name));
        const uint32_t found = osReadOption(nullptr, 0, reinterpret_cast<const WCHAR *>(wide.c_str()), text);
        if (c.expected == "-") {
            EXPECT_EQ(found, kOsMissing) << c.name;
            continue;
        }
        ASSERT_EQ(found, kOsOk) << c.name;
        EXPECT_EQ(std::string(text), c.expected) << c.name;
        EXPECT_EQ(text[259 + 1], 'x') << c.name; // nothing past the option's room
    }
    // A name longer than the local room is still read.
    const std::string longName = "QxGDW_" + std::string(300, 'N');
    SeedOption(longName.c_str(), 0x1234);
    std::u16string wideLong(longName.begin(), longName.end());
    uint32_t value = 0;
    EXPECT_EQ(osReadOption(nullptr, 0, reinterpret_cast<const WCHAR *>(wideLong.c_str()), &value), kOsOk);
    EXPECT_EQ(value, 0x1234u);
}

TEST_F(GlOsServices, ModuleNameFileTestAndDxvaLog)
{
    ASSERT_TRUE(Load());
    // Two calls: the size first, then the record of that size.
    uint32_t size = sizeof(OsModuleInfo);
    ASSERT_EQ(osGetModuleName(&size, nullptr), S_OK);
    std::vector<uint8_t> block(size, 0xCC);
    auto *record = reinterpret_cast<OsModuleInfo *>(block.data());
    uint32_t again = sizeof(OsModuleInfo);
    ASSERT_EQ(osGetModuleName(&again, record), S_OK);
    EXPECT_EQ(again, size);
    const std::u16string directory(reinterpret_cast<const char16_t *>(record->directory));
    const std::u16string file(reinterpret_cast<const char16_t *>(record->fileName));
    EXPECT_EQ(directory, u"c:\\app\\");
    EXPECT_EQ(file, u"app.exe");
    EXPECT_EQ(record->productVersionLow, 0u); // no version in this build
    uint32_t small = 8;
    EXPECT_EQ(osGetModuleName(&small, record), E_FAIL); // the record's own words do not fit

    std::ofstream(sim::sandbox::HostPath("c:\\here.txt")) << "x";
    uint32_t found = 7;
    EXPECT_EQ(osFileExists(reinterpret_cast<const WCHAR *>(u"c:\\here.txt"), &found), S_OK);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(osFileExists(reinterpret_cast<const WCHAR *>(u"c:\\gone.txt"), &found), S_OK);
    EXPECT_EQ(found, 0u);

    // The log is cut at its opening, then appended to.
    std::ofstream(sim::sandbox::HostPath("c:\\qxdxva.log")) << "an older run's lines";
    __CilFile *log = osOpenDxvaLog();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->mode, kOsFileAppend);
    EXPECT_NE(osWriteFile(log, 0, 0, "one "), 0u);
    EXPECT_NE(osWriteFile(log, 0, 0, "two"), 0u);
    osCloseFile(log);
    EXPECT_EQ(ReadHostFile("c:\\qxdxva.log"), "one two");
}

// The process's small-block pool is made at the start, before the adapter
// is opened, hands out zeroed 64-byte blocks and goes with the driver (the
// fixture's teardown finds no block of the driver's heap left).
TEST_F(GlOsServices, TheSmallBlockPoolLivesFromTheStartToTheTeardown)
{
    ASSERT_TRUE(Load());
    SmallPool *pool = glDriver.smallPool;
    ASSERT_NE(pool, nullptr);
    auto *block = static_cast<uint8_t *>(smallPoolAlloc(pool));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(std::all_of(block, block + 64, [](uint8_t b) { return b == 0; }));
    std::memset(block, 0xAB, 64);
    smallPoolFree(pool, block);
    auto *again = static_cast<uint8_t *>(smallPoolAlloc(pool));
    EXPECT_EQ(again, block) << "a freed block is handed out again";
    EXPECT_TRUE(std::all_of(again, again + 64, [](uint8_t b) { return b == 0; }));
    smallPoolFree(pool, again);
    runtime_.Unload();
    EXPECT_EQ(glDriver.smallPool, nullptr);
}

// ---- Command manager ------------------------------------------------------------------

using GlCommandBuffers = GlDriverTest;

TEST_F(GlCommandBuffers, ContextsTakeTheProcessSizesOrWhatTheKernelAnswers)
{
    struct SizeCase {
        simd3dkmt::ResizeLimit limit;
        uint32_t commandBytes, allocationEntries, patchEntries;
    };
    const SizeCase cases[] = {
        {{}, 65536, 4096, 16384},
        {{16384, 1024, 2048}, 16384, 1024, 2048},
    };
    for (const SizeCase &c : cases) {
        simd3dkmt::LimitResize(c.limit);
        ASSERT_TRUE(Load());
        const __CmContext *context = glDriver.driverCm->head.contexts[0];
        EXPECT_EQ(context->commandSize * 4, c.commandBytes);
        // Entries kept free at the end of each list.
        EXPECT_EQ(context->allocationListSize, c.allocationEntries - 2);
        EXPECT_EQ(context->patchListSize, c.patchEntries - 1);
        EXPECT_EQ(context->sideCapacity, c.allocationEntries);
        EXPECT_EQ(context->patchSideCapacity, c.patchEntries);
        // A submission on them reaches the adapter, and no later one asks
        // for other sizes.
        uint32_t *at = nullptr;
        __CmSpaceRequest space = {};
        space.count = 4;
        space.writePointer = &at;
        __CmDevice *head = &glDriver.driverCm->head;
        ASSERT_EQ(cmGetSpace(head, &space), S_OK);
        at[0] = 0; // a no-operation register write of no registers
        cmCommit(head, 0, 0);
        const size_t before = simd3dkmt::Submissions().size();
        EXPECT_EQ(cmFlushAll(head), S_OK);
        ASSERT_GT(simd3dkmt::Submissions().size(), before);
        EXPECT_EQ(simd3dkmt::Submissions().back().renderStatus, STATUS_SUCCESS);
        EXPECT_EQ(head->contexts[0]->commandSize * 4, c.commandBytes);
        ASSERT_TRUE(runtime_.Unload());
        simd3dkmt::LimitResize({});
    }
}

// ---- Emission forms -------------------------------------------------------------------

class GlVariants : public GlDriverTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        BeforeLoad();
        ASSERT_TRUE(Load());
        device_ = &__glDriverState.hw.cil;
        ASSERT_EQ(device_->variants, &glVariantOps);
        table_.assign(cilDriverIdBase[kCilReferenceKinds], __CmSlotEntry{});
        known_.gpuAddressLow = 0x10000;
        known_.fixedAddress = 1;
    }

    virtual void BeforeLoad() {}

    // A real allocation of the device, without a known address.
    __SvcAllocation *Real(CilAllocRecord *record, uint32_t flags = 0x2, uint32_t size = 256)
    {
        __CilAllocRequest request = {};
        request.size = size;
        request.flags = flags;
        request.allocKind = kGlConstantAllocKind;
        request.target = record;
        EXPECT_EQ(cilCreateAllocation(&request, device_), S_OK);
        return reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(record->handle));
    }

    uint32_t *Reserve(uint32_t dwords)
    {
        uint32_t *at = nullptr;
        __CmSpaceRequest space = {};
        space.count = dwords;
        space.writePointer = &at;
        EXPECT_EQ(cmGetSpace(device_->cm, &space), S_OK);
        return at;
    }

    __CmContext *Context() { return cmCurrentContext(device_->cm); }

    __CilDevice *device_ = nullptr;
    std::vector<__CmSlotEntry> table_;
    __SvcAllocation known_{};
};

TEST_F(GlVariants, BufferRangeCoversTwoHundredFiftySixBytes)
{
    CilAllocRecord range = {};
    range.gpuAddress = 0x12345;
    uint32_t words[4] = {0, 0, 0, 0xABCD};
    uint32_t *cursor = words;
    EXPECT_EQ(cilEmitBufferRange(&range, device_, &cursor), words + 3);
    EXPECT_EQ(cursor, words + 3);
    EXPECT_EQ(words[0], 0x56003405u);
    EXPECT_EQ(words[1], 0x12300u);
    EXPECT_EQ(words[2], 0x12444u);
    EXPECT_EQ(words[3], 0xABCDu);
}

TEST_F(GlVariants, AddressRegisterTakesAKnownAddressDirectly)
{
    constexpr uint32_t kDriverId = 14;
    const uint32_t base = cilDriverIdBase[kDriverId];
    table_[base + 1] = {&known_, 0x40};
    const uint32_t patches = Context()->patchCount;
    uint32_t words[3] = {0xDEAD, 0xDEAD, 0xDEAD};
    EXPECT_EQ(cilEmitAddressRegister(kDriverId, 1, table_.data(), device_, words, 5, 0x777), words + 2);
    EXPECT_EQ(words[0], 0x25000814u);
    EXPECT_EQ(words[1], 0x10040u);
    EXPECT_EQ(Context()->patchCount, patches);
    // An empty slot: nothing, and the dword after the cursor cleared.
    uint32_t empty[2] = {0xDEAD, 0xDEAD};
    EXPECT_EQ(cilEmitAddressRegister(kDriverId, 2, table_.data(), device_, empty, 5, 0x777), empty);
    EXPECT_EQ(empty[0], 0xDEADu);
    EXPECT_EQ(empty[1], 0u);

    // An allocation without one: the caller's value, patched from the list.
    CilAllocRecord record = {};
    __SvcAllocation *real = Real(&record);
    ASSERT_NE(real, nullptr);
    table_[base + 3] = {real, 0x20};
    uint32_t *at = Reserve(2);
    ASSERT_NE(at, nullptr);
    const uint32_t before = Context()->patchCount;
    EXPECT_EQ(cilEmitAddressRegister(kDriverId, 3, table_.data(), device_, at, 5, 0x777), at + 2);
    EXPECT_EQ(at[1], 0x777u);
    ASSERT_EQ(Context()->patchCount, before + 1);
    const D3DDDI_PATCHLOCATIONLIST &patch = Context()->patchList[before];
    EXPECT_EQ(patch.PatchOffset, uint32_t(at + 1 - Context()->bufferStart) * 4);
    EXPECT_EQ(patch.AllocationOffset, real->backingOffset + 0x20);
    EXPECT_EQ(patch.DriverId, kDriverId);
    cmCommit(device_->cm, 0, 2);
    cilDestroyAllocation(&record, device_);
}

TEST_F(GlVariants, AddressRunsWriteKnownAddressesAndEndAtTheLastBoundSlot)
{
    constexpr uint32_t kDriverId = 14, kBlock = 23, kReg = 0x30;
    const uint32_t base = cilDriverIdBase[kDriverId];
    CilAllocRecord record = {};
    __SvcAllocation *real = Real(&record);
    ASSERT_NE(real, nullptr);
    __SvcAllocation known2 = known_;
    known2.gpuAddressLow = 0x20000;
    struct RunCase {
        const char *name;
        std::vector<__CmSlotEntry> entries;
        std::vector<uint32_t> payload; // expected; 'R' marks a patched zero
        uint32_t references;
    };
    const uint32_t R = 0;
    const RunCase cases[] = {
        {"allKnown", {{&known_, 0x40}, {&known2, 0x8}}, {0x10040, 0x20008}, 0},
        {"mixed", {{&known_, 0}, {real, 0x10}, {&known2, 0}}, {0x10000, R, 0x20000}, 1},
        {"trailingEmpty", {{&known_, 4}, {}, {}}, {0x10004}, 0},
        {"leadingEmpty", {{}, {real, 0}}, {0, R}, 1},
        {"allEmpty", {{}, {}, {}}, {}, 0},
    };
    for (const RunCase &c : cases) {
        for (uint32_t i = 0; i < 8; i++)
            table_[base + i] = i < c.entries.size() ? c.entries[i] : __CmSlotEntry{};
        uint32_t *at = Reserve(8);
        ASSERT_NE(at, nullptr) << c.name;
        const uint32_t patches = Context()->patchCount;
        uint32_t *end = cilEmitBindingRun(uint32_t(c.entries.size()), device_, table_.data(), at, kBlock,
                                          kReg, kDriverId, 0, 0);
        if (c.payload.empty()) {
            EXPECT_EQ(end, at) << c.name;
        } else {
            ASSERT_EQ(end, at + 1 + c.payload.size()) << c.name;
            const uint32_t n = uint32_t(c.payload.size());
            EXPECT_EQ(at[0], 0x25000000u | (n - 1) << 16 | kBlock << 10 | kReg << 2) << c.name;
            for (uint32_t i = 0; i < n; i++)
                EXPECT_EQ(at[1 + i], c.payload[i]) << c.name << " " << i;
        }
        ASSERT_EQ(Context()->patchCount, patches + c.references) << c.name;
        if (c.references) {
            // The reference names its own payload dword.
            const uint32_t slot = c.name == std::string("mixed") ? 1 : 1;
            EXPECT_EQ(Context()->patchList[patches].PatchOffset,
                      uint32_t(at + 1 + slot - Context()->bufferStart) * 4)
                << c.name;
            EXPECT_EQ(Context()->patchList[patches].SlotId, base + slot) << c.name;
        }
        cmCommit(device_->cm, 0, uint32_t(end - at));
    }
    EXPECT_EQ(cmFlushAll(device_->cm), S_OK);
    cilDestroyAllocation(&record, device_);
}

TEST_F(GlVariants, ConditionalRenderPairReachesTheAdapter)
{
    struct WordCase {
        __GlConditionalQuery query;
        uint32_t begin, end;
    };
    const WordCase cases[] = {
        {{0, 0x51000000}, 0x51801400, 0x51C01400},
        {{kGlQueryNoWait, 0x51000000}, 0x51901400, 0x51D01400},
        // Bits 10-14, 20-23 and 31 of the query's word are the command's.
        {{0, 0xFFFFFFFF}, 0x7F8F97FF, 0x7FCF97FF},
    };
    for (const WordCase &c : cases) {
        EXPECT_EQ(glConditionalRenderWord(&c.query, false), c.begin);
        EXPECT_EQ(glConditionalRenderWord(&c.query, true), c.end);
    }

    __GlConditionalQuery query = {kGlQueryNoWait, 0x51000000};
    const uint32_t *begin = Context()->writePointer;
    EXPECT_EQ(cilBeginConditionalRender(&query, device_), 1);
    EXPECT_EQ(device_->conditionalRender, 1u);
    EXPECT_EQ(begin[0], 0x51901400u);
    EXPECT_EQ(begin[1], 0u);
    EXPECT_EQ(Context()->writePointer, begin + 2);
    EXPECT_EQ(cilBeginConditionalRender(&query, device_), 1); // twice: still on
    EXPECT_EQ(device_->conditionalRender, 1u);
    EXPECT_EQ(cilEndConditionalRender(&query, device_), 1);
    EXPECT_EQ(device_->conditionalRender, 0u);
    EXPECT_EQ(begin[4], 0x51D01400u);
    const size_t before = simd3dkmt::Submissions().size();
    EXPECT_EQ(cmFlushAll(device_->cm), S_OK);
    ASSERT_GT(simd3dkmt::Submissions().size(), before);
    EXPECT_EQ(simd3dkmt::Submissions().back().renderStatus, STATUS_SUCCESS);
    EXPECT_NE(simd3dkmt::Submissions().back().fenceId, 0u);
    // The engine ran the three commands, in order, and wrote nothing for them.
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    simhw::CommandEngine *engine = simhw::CommandEngine::Of(*simdxgk::Hardware(index_));
    ASSERT_NE(engine, nullptr);
    std::vector<uint32_t> ran;
    for (const simhw::ExecutedPacket &p : engine->Executed(simhw::PacketKind::Predication)) {
        ran.push_back(p.header());
        EXPECT_EQ(p.words.at(1), 0u);
    }
    EXPECT_EQ(ran, (std::vector<uint32_t>{0x51901400, 0x51901400, 0x51D01400}));
    EXPECT_TRUE(engine->Executed(simhw::PacketKind::Report).empty());
}

TEST_F(GlVariants, ProgramConstantsGetAnAllocationOfTheirOwn)
{
    std::vector<uint8_t> values(32 * 16);
    for (size_t i = 0; i < values.size(); i++)
        values[i] = uint8_t(i * 7 + 1);
    struct ConstantCase {
        uint32_t slots;
        uint32_t expectedBytes; // 0: no allocation
        uint32_t stage;         // pixel programs upload through the 2D engine's kind
    };
    const ConstantCase cases[] = {{0, 0, kGlStageVertex},
                                  {16, 256, kGlStageVertex},
                                  {17, 512, kGlStageVertex},
                                  {20, 512, kGlStagePixel}};
    for (const ConstantCase &c : cases) {
        __GlProgramConstants program = {};
        program.stage = c.stage;
        program.slotCount = c.slots;
        program.values = values.data();
        for (uint32_t s = 0; s < c.slots; s++) {
            program.usedGroups |= 1ull << (s / 16);
            program.usedSlots[s / 16] |= uint16_t(1u << (s % 16));
        }
        EXPECT_EQ(cilPrepareProgramConstants(device_, &program), S_OK) << c.slots;
        if (!c.expectedBytes) {
            EXPECT_EQ(program.allocation.handle, 0u);
            continue;
        }
        ASSERT_NE(program.allocation.handle, 0u) << c.slots;
        EXPECT_EQ(program.allocation.size, c.expectedBytes) << c.slots;
        EXPECT_EQ(program.allocation.allocKind, kGlConstantAllocKind);
        // One GPU: the second call copies nothing.
        const uint32_t *mark = Context()->writePointer;
        EXPECT_EQ(cilPrepareProgramConstants(device_, &program), S_OK);
        EXPECT_EQ(Context()->writePointer, mark) << c.slots;
        EXPECT_EQ(cmFlushAll(device_->cm), S_OK);
        EXPECT_EQ(simd3dkmt::Submissions().back().renderStatus, STATUS_SUCCESS);
        // The constants are in the allocation, each slot at its place.
        __MmLockRequest lock = {};
        lock.record = reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(program.allocation.handle));
        ASSERT_EQ(mmLock(device_->cm, &lock), S_OK);
        EXPECT_EQ(std::memcmp(lock.cpu, values.data(), c.slots * 16), 0) << c.slots;
        __SvcAllocation *locked = lock.record;
        __MmUnlockRequest unlock = {1, &locked};
        mmUnlock(&unlock, device_->cm);
        cilDestroyAllocation(&program.allocation, device_);
    }
    // A Direct3D 9 client's device: nothing happens.
    __GlProgramConstants program = {};
    program.slotCount = 16;
    program.usedGroups = 1;
    program.usedSlots[0] = 1;
    program.values = values.data();
    const uint32_t client = device_->clientCode;
    device_->clientCode = 0x90001;
    EXPECT_EQ(cilPrepareProgramConstants(device_, &program), S_OK);
    device_->clientCode = client;
    EXPECT_EQ(program.allocation.handle, 0u);
}

TEST_F(GlVariants, ReportBlocksGoBackToTheSharedPool)
{
    ASSERT_NE(device_->sharedPool, nullptr);
    __GlReportBlock first = {};
    ASSERT_EQ(gpuPoolAcquireBlock(&first, device_, 0x77), S_OK);
    EXPECT_GE(first.chunk, 0);
    EXPECT_EQ(first.value, 0x77u);
    EXPECT_EQ(gpuPoolReleaseBlock(device_, &first), S_OK);
    __GlReportBlock again = {};
    ASSERT_EQ(gpuPoolAcquireBlock(&again, device_, 0x78), S_OK);
    EXPECT_EQ(again.chunk, first.chunk);
    EXPECT_EQ(again.block, first.block);
    EXPECT_EQ(gpuPoolReleaseBlock(device_, &again), S_OK);
}

} // namespace

namespace
{

// ---- Memory manager ------------------------------------------------------------------

// A board with a CRT on its first output.
// ---- The device's held video region ----------------------------------------------------

// With "QxGDW_D3D_UseReservedVidMM" the allocation manager takes a video
// region of the kernel driver (class 1 codes 18 and 19) and places
// fixed-address allocations in it: their address runs carry the GPU
// address itself, with no patch. The kernel runs a draw whose streams so
// named lie inside the region the submitting device holds, and refuses one
// naming an address outside it (nothing runs).
namespace held_triangle
{

// A triangle as the engine draws it: clip-space positions with a colour per
// vertex at 0 (20-byte vertices), the vertex program at 0x100 and the pixel
// program at 0x200 of a data allocation; a linear A8R8G8B8 target.
constexpr uint32_t kVertexStride = 20, kVertexCode = 0x100, kPixelCode = 0x200, kDataBytes = 0x300;
constexpr uint32_t kTargetAllocation = 0, kDataAllocation = 1;
constexpr uint32_t kPlain = 90, kAligned64 = 39; // reference kinds of the two address forms

struct Vertex {
    float x, y;
    uint32_t argb;
};

constexpr uint32_t TargetBytes(uint32_t width, uint32_t height)
{
    return (width * 4 + 63) / 64 * 64 * height;
}

// Register writes and the draw, with the places of their addresses
// (offsets count the 16-byte batch header before the dwords).
struct CommandWriter {
    std::vector<uint32_t> dwords;
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;

    static constexpr uint32_t Header(uint32_t count, uint32_t block, uint32_t index)
    {
        return 0x25000000u | (count - 1) << 16 | block << 10 | index << 2;
    }
    void Regs(uint32_t block, uint32_t index, std::initializer_list<uint32_t> values)
    {
        dwords.push_back(Header(uint32_t(values.size()), block, index));
        dwords.insert(dwords.end(), values);
    }
    void Address(uint32_t block, uint32_t index, UINT allocation, UINT kind, UINT offset)
    {
        dwords.push_back(Header(1, block, index));
        D3DDDI_PATCHLOCATIONLIST p = {};
        p.AllocationIndex = allocation;
        p.DriverId = kind;
        p.PatchOffset = 16 + uint32_t(dwords.size()) * 4;
        p.AllocationOffset = offset;
        patches.push_back(p);
        dwords.push_back(0);
    }
};

inline uint32_t Bits(float f)
{
    return shader_words::Bits(f);
}

void WriteData(uint8_t *data, const Vertex v[3], uint32_t width, uint32_t height)
{
    using namespace shader_words;
    std::memset(data, 0, kDataBytes);
    for (int i = 0; i < 3; ++i) {
        const float clip[4] = {(v[i].x - width / 2.0f) / (width / 2.0f), (height / 2.0f - v[i].y) / (height / 2.0f),
                               0.5f, 1.0f};
        std::memcpy(data + i * kVertexStride, clip, 16);
        std::memcpy(data + i * kVertexStride + 16, &v[i].argb, 4);
    }
    // Position and colour pass through; the pixel's colour is its input
    // divided by the 1/w it arrives multiplied with.
    const uint64_t vs[] = {Word(kMov).dst(Temp, 0).src0(Temp, 0).repeat(3),
                           Word(kMov).dst(Temp, 4).src0(Temp, 4).repeat(3), End()};
    const uint64_t ps[] = {Word(kRcp).dst(Temp, 8).src0(In, 252).repeat(3),
                           Word(kFmul).dst(Temp, 0).src0(Temp, 0).src1(Temp, 8).repeat(3), End()};
    std::memcpy(data + kVertexCode, vs, sizeof vs);
    std::memcpy(data + kPixelCode, ps, sizeof ps);
}

// Fetch of three vertices from stream 0, both programs, the linkage, the
// viewport and target 0 (no blending, no depth), then the draw.
CommandWriter Build(uint32_t width, uint32_t height)
{
    CommandWriter w;
    const uint32_t pitch = (width * 4 + 63) / 64 * 64;
    w.Regs(23, 8, {(2u | 1u << 11) | (80u | 1u << 11) << 16});
    w.Regs(23, 16, {0, 16});
    w.Regs(23, 32, {1, 1});
    w.Address(23, 48, kDataAllocation, kPlain, 0);
    w.Address(23, 88, kDataAllocation, kPlain, 3 * kVertexStride - 1);
    w.Regs(23, 64, {0});
    w.Regs(23, 80, {kVertexStride | 0x8000});
    w.Address(10, 82, kDataAllocation, kPlain, kVertexCode);
    w.Address(13, 14, kDataAllocation, kPlain, kPixelCode);
    w.Regs(23, 5, {1u << 16});
    w.Regs(10, 72, {1u << 20});
    w.Regs(10, 74, {1});
    w.Regs(11, 46, {0x23222120});
    w.Regs(8, 1, {0u << 2 | 1u << 5 | 2u << 8 | 3u << 11});
    w.Regs(3, 0, {Bits(width / 2.0f)});
    w.Regs(3, 16, {Bits(width / 2.0f)});
    w.Regs(3, 32, {Bits(-(height / 2.0f))});
    w.Regs(3, 48, {Bits(height / 2.0f)});
    w.Regs(3, 64, {Bits(0.0f)});
    w.Regs(3, 80, {Bits(1.0f)});
    w.Regs(3, 128, {(width - 1) << 16});
    w.Regs(3, 144, {(height - 1) << 16});
    w.Regs(3, 161, {1u | 6u << 6});
    w.Regs(3, 165, {0});
    w.Regs(3, 188, {(height - 1) << 16 | (width - 1)});
    w.Address(22, 31, kTargetAllocation, kAligned64, 0);
    w.Regs(22, 39, {pitch / 64});
    w.Regs(22, 105, {1u | 80u << 1 | 0xFu << 10});
    w.Regs(22, 113, {1u << 29});
    w.Regs(22, 1, {0});
    w.Regs(6, 0, {0});
    w.dwords.insert(w.dwords.end(), {0x08000001u | 4u << 22 | 3u << 2, 0, 3, 1});
    return w;
}

} // namespace held_triangle

class GlHeldRegion : public GlVariants
{
  protected:
    void BeforeLoad() override { SeedOption("QxGDW_D3D_UseReservedVidMM", 1); }

    // A triangle's buffer through the command manager: target and programs
    // patched from their allocations, the vertex stream's first and last
    // byte written by the address runs of the OpenGL build from 'streams'.
    NTSTATUS Submit(__SvcAllocation *target, __SvcAllocation *data, __SvcAllocation *streams)
    {
        held_triangle::CommandWriter w = held_triangle::Build(kWidth, kHeight);
        uint32_t *at = Reserve(uint32_t(w.dwords.size()));
        if (!at)
            return STATUS_UNSUCCESSFUL;
        std::copy(w.dwords.begin(), w.dwords.end(), at);
        constexpr uint32_t kStreamKind = 14, kStreamLastKind = 15;
        for (const D3DDDI_PATCHLOCATIONLIST &p : w.patches) {
            uint32_t *value = at + (p.PatchOffset - 16) / 4;
            const uint32_t header = value[-1];
            const uint32_t block = (header >> 10) & 0x1F, reg = (header >> 2) & 0xFF;
            if (block == 23 && (reg == 48 || reg == 88)) {
                const uint32_t kind = reg == 48 ? kStreamKind : kStreamLastKind;
                table_[cilDriverIdBase[kind]] = {streams, p.AllocationOffset};
                uint32_t *end = cilEmitBindingRun(1, device_, table_.data(), value - 1, block, reg, kind, 0, 0);
                EXPECT_EQ(end, value + 1);
                continue;
            }
            __SvcAllocation *record = p.AllocationIndex == held_triangle::kTargetAllocation ? target : data;
            const __CmReference ref = {0, record, p.AllocationIndex == held_triangle::kTargetAllocation ? 1u : 0u,
                                       p.DriverId, p.DriverId, p.AllocationOffset, value};
            EXPECT_EQ(cmAddAllocation(Context(), &ref), S_OK);
        }
        cmCommit(device_->cm, 0, uint32_t(w.dwords.size()));
        const size_t before = simd3dkmt::Submissions().size();
        cmFlushAll(device_->cm); // a refusal is the submission's status
        if (simd3dkmt::Submissions().size() <= before)
            return STATUS_UNSUCCESSFUL;
        return simd3dkmt::Submissions().back().renderStatus;
    }

    uint8_t *Lock(__SvcAllocation *record)
    {
        __MmLockRequest lock = {};
        lock.record = record;
        EXPECT_EQ(mmLock(device_->cm, &lock), S_OK);
        return static_cast<uint8_t *>(lock.cpu);
    }
    void Unlock(__SvcAllocation *record)
    {
        const __MmUnlockRequest unlock = {1, &record};
        EXPECT_EQ(mmUnlock(&unlock, device_->cm), S_OK);
    }

    static constexpr uint32_t kWidth = 16, kHeight = 8;
};

TEST_F(GlHeldRegion, AddressRunsInsideTheDevicesRegionRunAndOthersAreRefused)
{
    std::vector<uint32_t> codes;
    for (const SentEscape &e : Escapes())
        if (e.cls == 1)
            codes.push_back(e.code);
    ASSERT_NE(std::find(codes.begin(), codes.end(), 18u), codes.end());
    ASSERT_NE(std::find(codes.begin(), codes.end(), 19u), codes.end());

    CilAllocRecord targetRecord = {}, dataRecord = {}, heldRecord = {};
    const uint32_t targetBytes = held_triangle::TargetBytes(kWidth, kHeight);
    __SvcAllocation *target = Real(&targetRecord, 0x2 | kCilAllocNotForManager, targetBytes);
    __SvcAllocation *data = Real(&dataRecord, 0x2 | kCilAllocNotForManager, held_triangle::kDataBytes);
    __SvcAllocation *held = Real(&heldRecord, 0x2 | kCilAllocFixedAddress, held_triangle::kDataBytes);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(data, nullptr);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->fixedAddress, 1u) << "placed in the held region";
    ASSERT_NE(held->gpuAddressLow, 0u);

    const held_triangle::Vertex v[3] = {{1, 1, 0xFFFF0000}, {15, 1, 0xFFFF0000}, {1, 7, 0xFFFF0000}};
    std::vector<uint8_t> bytes(held_triangle::kDataBytes);
    held_triangle::WriteData(bytes.data(), v, kWidth, kHeight);
    for (__SvcAllocation *record : {data, held}) {
        uint8_t *cpu = Lock(record);
        ASSERT_NE(cpu, nullptr);
        std::memcpy(cpu, bytes.data(), bytes.size());
        Unlock(record);
    }
    uint8_t *pixels = Lock(target);
    ASSERT_NE(pixels, nullptr);
    std::memset(pixels, 0, targetBytes);
    Unlock(target);
    const uint32_t pitch = targetBytes / kHeight;
    const auto pixel = [&](uint32_t x, uint32_t y) {
        uint32_t value = 0;
        const uint8_t *cpu = Lock(target);
        if (cpu)
            std::memcpy(&value, cpu + y * pitch + x * 4, 4);
        Unlock(target);
        return value;
    };
    simhw::CommandEngine &engine = simhw::CommandEngine::AttachTo(*simdxgk::Hardware(index_));
    const size_t drawsBefore = engine.Executed(simhw::PacketKind::Draw).size();
    EXPECT_EQ(Submit(target, data, held), STATUS_SUCCESS);
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    EXPECT_TRUE(engine.Faults().empty()) << engine.Faults()[0].reason;
    EXPECT_EQ(engine.Executed(simhw::PacketKind::Draw).size(), drawsBefore + 1);
    EXPECT_EQ(pixel(2, 2), 0xFFFF0000u) << "inside the triangle the region's vertices make";
    EXPECT_EQ(pixel(14, 6), 0u) << "outside it";

    // The same run naming an address past the held region.
    __SvcAllocation outside = *held;
    outside.gpuAddressLow = held->gpuAddressLow + 0x400000;
    sim::debug::Clear();
    EXPECT_EQ(Submit(target, data, &outside), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(sim::debug::Contains("a vertex stream it reads is not inside its allocation"));
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    EXPECT_EQ(engine.Executed(simhw::PacketKind::Draw).size(), drawsBefore + 1) << "nothing more ran";

    for (CilAllocRecord *record : {&targetRecord, &dataRecord, &heldRecord})
        EXPECT_EQ(cilDestroyAllocation(record, device_), S_OK);
    EXPECT_EQ(cmFlushAll(device_->cm), S_OK);
}

class GlSharedPrimary : public GlDriverTest
{
  protected:
    void SetUp() override
    {
        beforeStart_ = [](int index) {
            std::ifstream in(QX_EDID_DIR "/analogue_crt.bin", std::ios::binary);
            simd3dkmt::AttachBoardCrt(index,
                                      {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
        };
        GlDriverTest::SetUp();
    }
};

TEST_F(GlSharedPrimary, TheSourcesPrimaryIsOpenedOncePerOpenAndGivenBack)
{
    // The system's boot commit gives source 0 its shared primary.
    ASSERT_EQ(simdxgk::BootVidPn(index_, 0, 0), STATUS_SUCCESS);
    ASSERT_TRUE(Load());
    __GlCmRecord *record = glDriver.driverCm;
    const size_t live = simd3dkmt::LiveAllocationCount();
    __SvcPrimary primary = {};
    ASSERT_EQ(mmAllocPrimary(record, &primary), S_OK);
    EXPECT_NE(primary.globalHandle, 0u);
    EXPECT_EQ(primary.allocationCount, 1u);
    EXPECT_NE(primary.resource, 0u);
    ASSERT_NE(primary.descriptions, nullptr);
    EXPECT_EQ(primary.descriptions[0].hAllocation, primary.globalHandle);
    // The kernel driver's private data of the primary follows the descriptions.
    EXPECT_EQ(primary.descriptions[0].pPrivateDriverData, primary.descriptions + 1);
    EXPECT_GT(primary.descriptions[0].PrivateDriverDataSize, 0u);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live + 1);

    // A second open with the handle already known is one more reference.
    __SvcPrimary second = {};
    second.globalHandle = primary.globalHandle;
    ASSERT_EQ(mmAllocPrimary(record, &second), S_OK);
    EXPECT_NE(second.resource, primary.resource);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live + 2);
    EXPECT_EQ(mmFreePrimary(&second, record), S_OK);
    EXPECT_EQ(mmFreePrimary(&primary, record), S_OK);
    EXPECT_EQ(primary.descriptions, nullptr);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live);

    // A source without a primary has a zero handle: nothing is opened.
    const uint32_t source = record->driverRecord->vidPnSourceId;
    record->driverRecord->vidPnSourceId = 1;
    __SvcPrimary none = {};
    EXPECT_EQ(mmAllocPrimary(record, &none), E_FAIL);
    record->driverRecord->vidPnSourceId = source;
    EXPECT_EQ(none.resource, 0u);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live);
}

} // namespace

namespace
{

using GlSharedLocks = GlVariants;

// Adapter byte 160 is 0: the record got the kernel's shared-lock record, in
// which a CPU lock of an allocation that may live in segment 1 is counted.
TEST_F(GlSharedLocks, LocksOfSegmentOneAllocationsAreCountedInTheKernelsRecord)
{
    EXPECT_EQ(svcGlobals.adapterWords[0], 0u);
    volatile uint32_t *shared = device_->cm->sharedEngineLock;
    ASSERT_NE(shared, nullptr);
    CilAllocRecord record = {};
    __CilAllocRequest request = {};
    request.size = 4096;
    request.placement = kCilPlaceLocal;
    request.allocKind = 1;
    request.flags = kCilAllocNotForManager;
    request.target = &record;
    ASSERT_EQ(cilCreateAllocation(&request, device_), S_OK);
    auto *svc = reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(record.handle));
    ASSERT_NE(svc, nullptr);
    ASSERT_EQ(svc->segmentWord & 1, 1u);
    const uint32_t before = shared[1];
    __MmLockRequest lock = {};
    lock.record = svc;
    ASSERT_EQ(mmLock(device_->cm, &lock), S_OK);
    EXPECT_EQ(shared[1], before + 1);
    EXPECT_EQ(shared[0], 0u); // the spin word is held only around the count
    __MmUnlockRequest unlock = {1, &svc};
    EXPECT_EQ(mmUnlock(&unlock, device_->cm), S_OK);
    EXPECT_EQ(shared[1], before);
    cilDestroyAllocation(&record, device_);
}

} // namespace

namespace
{

using GlDeferredFree = GlVariants;

// An allocation the pending buffer references is destroyed only after that
// buffer's submission.
TEST_F(GlDeferredFree, AReferencedAllocationGoesAfterTheNextSubmission)
{
    CilAllocRecord record = {};
    __SvcAllocation *real = Real(&record, 0x2 | kCilAllocNotForManager); // an allocation of its own
    ASSERT_NE(real, nullptr);
    table_[cilDriverIdBase[14]] = {real, 0};
    uint32_t *at = Reserve(4);
    ASSERT_NE(at, nullptr);
    uint32_t *end = cilEmitBindingRun(1, device_, table_.data(), at, 23, 0x30, 14, 0, 0);
    cmCommit(device_->cm, 0, uint32_t(end - at));
    const size_t live = simd3dkmt::LiveAllocationCount();
    EXPECT_EQ(cilDestroyAllocation(&record, device_), S_OK);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live) << "destroyed while still referenced";
    EXPECT_EQ(cmFlushAll(device_->cm), S_OK);
    EXPECT_EQ(simd3dkmt::Submissions().back().renderStatus, STATUS_SUCCESS);
    EXPECT_LT(simd3dkmt::LiveAllocationCount(), live);
}

} // namespace

namespace
{

// A refused submission is printed (an illegal instruction twice), its
// commands are lost, and the next buffer starts with the batch header again.
TEST_F(GlCommandBuffers, ARefusedSubmissionIsPrintedAndTheNextBufferStartsAfresh)
{
    ASSERT_TRUE(Load());
    svcGlobals.debugSwitch = 1;
    __CmDevice *head = &glDriver.driverCm->head;
    uint32_t *at = nullptr;
    __CmSpaceRequest space = {};
    space.count = 4;
    space.writePointer = &at;
    ASSERT_EQ(cmGetSpace(head, &space), S_OK);
    at[0] = 0;
    cmCommit(head, 0, 1);
    sim::debug::Clear();
    simd3dkmt::FailNext(simd3dkmt::Thunk::Render, 1, NTSTATUS(0xC000001D));
    EXPECT_NE(cmFlushAll(head), S_OK);
    EXPECT_TRUE(sim::debug::Contains("CM Render failed ! RetStatus = 0xc000001d\n"));
    EXPECT_TRUE(sim::debug::Contains("CM Render failed : illegal instruction !\n"));
    const __CmContext *context = head->contexts[0];
    EXPECT_EQ(context->headerWritten, 1u);
    EXPECT_EQ(context->patchCount, 0u);
    // The next buffer reaches the adapter.
    ASSERT_EQ(cmGetSpace(head, &space), S_OK);
    at[0] = 0;
    cmCommit(head, 0, 1);
    EXPECT_EQ(cmFlushAll(head), S_OK);
    EXPECT_EQ(simd3dkmt::Submissions().back().renderStatus, STATUS_SUCCESS);
}

} // namespace

namespace
{

// A space request is held to the dwords, list entries and patch entries it
// names: an exact fit writes on, one more submits the pending buffer first,
// and what even an empty buffer cannot hold is refused without a submission.
using GlSpaceRequests = GlVariants;

TEST_F(GlSpaceRequests, AreHeldToTheirCounts)
{
    __CmDevice *head = device_->cm;
    CilAllocRecord record = {};
    __SvcAllocation *real = Real(&record, 0x2 | kCilAllocNotForManager);
    ASSERT_NE(real, nullptr);
    table_[cilDriverIdBase[14]] = {real, 0};
    const __CmContext *context = head->contexts[0];
    struct CountCase {
        const char *name;
        int32_t extraDwords, extraAllocations, extraPatches; // beyond what is free now
        bool fromEmpty; // counted from an empty buffer instead
        HRESULT status;
        bool submits;
    };
    const CountCase cases[] = {
        {"exact fit", 0, 0, 0, false, S_OK, false},
        {"one dword more", 1, 0, 0, false, S_OK, true},
        {"one list entry more", 0, 1, 0, false, S_OK, true},
        {"one patch entry more", 0, 0, 1, false, S_OK, true},
        {"more dwords than an empty buffer", 1, 0, 0, true, E_FAIL, false},
        {"more list entries than an empty list", 0, 1, 0, true, E_FAIL, false},
        {"more patch entries than an empty list", 0, 0, 1, true, E_FAIL, false},
    };
    for (const CountCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A pending binding run: list entries and patches in use.
        uint32_t *at = Reserve(4);
        ASSERT_NE(at, nullptr);
        uint32_t *end = cilEmitBindingRun(1, device_, table_.data(), at, 23, 0x30, 14, 0, 0);
        cmCommit(head, 0, uint32_t(end - at));
        ASSERT_GT(context->allocationUsed, 1u);
        ASSERT_GT(context->patchCount, 0u);
        __CmSpaceRequest space = {};
        // What is free now (the buffer's last 5 dwords are the submission's),
        // or what an empty buffer offers.
        const uint32_t dwords = c.fromEmpty ? context->commandSize - 5 : context->remaining - 5;
        const uint32_t allocations = c.fromEmpty ? context->allocationListSize - 1
                                                 : context->allocationListSize - context->allocationUsed;
        const uint32_t patches = c.fromEmpty ? context->patchListSize : context->patchListSize - context->patchCount;
        space.count = dwords + c.extraDwords;
        space.allocationEntries = allocations + c.extraAllocations;
        space.patchEntries = patches + c.extraPatches;
        space.writePointer = &at;
        const size_t before = simd3dkmt::Submissions().size();
        const uint32_t *pending = context->writePointer;
        ASSERT_EQ(cmGetSpace(head, &space), c.status);
        EXPECT_EQ(simd3dkmt::Submissions().size() > before, c.submits);
        if (c.status == S_OK) {
            EXPECT_EQ(at == pending, !c.submits);
            cmCommit(head, 0, 0);
        }
        ASSERT_EQ(cmFlushAll(head), S_OK);
        EXPECT_EQ(simd3dkmt::Submissions().back().renderStatus, STATUS_SUCCESS);
    }
    EXPECT_EQ(cilDestroyAllocation(&record, device_), S_OK);
    EXPECT_EQ(cmFlushAll(head), S_OK);
}

} // namespace

namespace
{

struct StampCall {
    const void *allocation;
    uint64_t stamp;
    bool atWritePointer;
};
std::vector<StampCall> g_stampCalls;

// Four no-operation register writes stand for the stamp's commands.
void WriteTestStamp(__CmDevice *, __CmContext *context, void *allocation, uint64_t stamp, uint32_t *at)
{
    g_stampCalls.push_back({allocation, stamp, at == context->writePointer});
    for (int i = 0; i < 4; i++)
        at[i] = 0;
}

// Every submission carries the record's present token and redirected flag,
// and a context with a stamp allocation writes its next stamp first.
TEST_F(GlCommandBuffers, SubmissionsCarryThePresentTokenAndTheStamp)
{
    ASSERT_TRUE(Load());
    __CmDevice *head = &glDriver.driverCm->head;
    __CmContext *context = head->contexts[0];
    // One dword submitted unstamped: what the kernel driver adds to a buffer.
    auto submitOne = [&](const uint32_t **before, const uint32_t **start) {
        uint32_t *at = nullptr;
        __CmSpaceRequest space = {};
        space.count = 1;
        space.writePointer = &at;
        ASSERT_EQ(cmGetSpace(head, &space), S_OK);
        at[0] = 0;
        cmCommit(head, 0, 1);
        *before = context->writePointer;
        *start = context->bufferStart;
        ASSERT_EQ(cmFlushAll(head), S_OK);
    };
    const uint32_t *before = nullptr, *start = nullptr;
    submitOne(&before, &start);
    const int64_t added = int64_t(simd3dkmt::Submissions().back().dmaLength) - (before - start) * 4;
    uint32_t stampBlock = 0;
    head->writeStamp = WriteTestStamp;
    context->stampAllocation = &stampBlock;
    g_stampCalls.clear();
    struct TokenCase {
        uint32_t redirected;
        uint64_t token;
    };
    const TokenCase cases[] = {{1, 0x123456789ABCDEF0ull}, {0, 7}};
    for (const TokenCase &c : cases) {
        head->presentRedirected = c.redirected;
        head->presentHistoryToken = c.token;
        submitOne(&before, &start);
        const simd3dkmt::SubmissionRecord &sent = simd3dkmt::Submissions().back();
        EXPECT_EQ(sent.renderStatus, STATUS_SUCCESS);
        EXPECT_EQ(sent.presentRedirected, c.redirected != 0);
        EXPECT_EQ(sent.presentHistoryToken, c.token);
        ASSERT_FALSE(g_stampCalls.empty());
        EXPECT_TRUE(g_stampCalls.back().atWritePointer);
        EXPECT_EQ(g_stampCalls.back().allocation, &stampBlock);
        EXPECT_EQ(int64_t(sent.dmaLength), (before - start) * 4 + 16 + added) << "the stamp is part of the buffer";
    }
    ASSERT_EQ(g_stampCalls.size(), 2u);
    EXPECT_EQ(g_stampCalls[0].stamp, 1u);
    EXPECT_EQ(g_stampCalls[1].stamp, 2u);
    // An empty buffer is not stamped.
    EXPECT_EQ(cmFlushAll(head), S_OK);
    EXPECT_EQ(g_stampCalls.size(), 2u);
    context->stampAllocation = nullptr;
    head->writeStamp = nullptr;
}

} // namespace

namespace
{

// An enabled binding table takes the allocation and offset of every
// reference on any context, a bare patch clears its entry, a slot id beyond
// the table is refused before anything is listed, a forgotten allocation
// leaves every table, and a submission marks the table reset.
TEST_F(GlSpaceRequests, BindingTablesFollowTheReferences)
{
    __CmDevice *head = device_->cm;
    __CmContext *context = Context();
    CilAllocRecord record = {};
    __SvcAllocation *real = Real(&record, 0x2 | kCilAllocNotForManager);
    ASSERT_NE(real, nullptr);
    std::vector<__CmSlotEntry> binding(8);
    cmSetBindingTable(context, binding.data(), uint32_t(binding.size()), 1);
    context->bindingReset = 0;
    uint32_t *at = Reserve(1);
    ASSERT_NE(at, nullptr);
    at[0] = 0;
    cmCommit(head, 0, 1);
    EXPECT_EQ(cmFlushAll(head), S_OK);
    EXPECT_EQ(simd3dkmt::Submissions().back().renderStatus, STATUS_SUCCESS);
    EXPECT_EQ(context->bindingReset, 1u);

    // The references are dropped again before anything is submitted.
    at = Reserve(4);
    ASSERT_NE(at, nullptr);
    const uint32_t listedBefore = context->allocationUsed, patchesBefore = context->patchCount;
    const uint32_t sideBefore = context->sideUsed;
    struct RefCase {
        const char *name;
        __SvcAllocation *allocation;
        uint32_t slotId, offset;
        HRESULT status;
    };
    const RefCase cases[] = {
        {"a reference sets its entry", real, 0x05000003, 0x40, S_OK},
        {"the kind's bits above 24 do not count", real, 0x7F000006, 0x80, S_OK},
        {"beyond the table", real, 8, 0, E_INVALIDARG},
        {"a bare patch beyond the table", nullptr, 9, 0, E_INVALIDARG},
        {"a bare patch clears its entry", nullptr, 6, 0, S_OK},
    };
    for (const RefCase &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t listed = context->allocationUsed, patches = context->patchCount;
        __CmReference ref = {};
        ref.allocation = c.allocation;
        ref.slotId = c.slotId;
        ref.driverId = 14;
        ref.offset = c.offset;
        ref.commandAddress = at;
        EXPECT_EQ(c.allocation ? cmAddAllocation(context, &ref) : cmAddPatch(context, &ref), c.status);
        if (FAILED(c.status)) {
            EXPECT_EQ(context->allocationUsed, listed);
            EXPECT_EQ(context->patchCount, patches);
        }
    }
    EXPECT_EQ(binding[3].record, real);
    EXPECT_EQ(binding[3].offset, 0x40u);
    EXPECT_EQ(binding[6].record, nullptr);
    cmCommit(head, 0, 0);
    cmForgetAllocation(head, real);
    EXPECT_EQ(binding[3].record, nullptr);
    for (uint32_t i = sideBefore; i < context->sideUsed; i++)
        context->side[i].record->sideIndex = -1;
    context->sideUsed = sideBefore;
    context->allocationUsed = listedBefore;
    context->patchCount = patchesBefore;
    *real->listIndexWord = -1;
    cmSetBindingTable(context, nullptr, 0, 0);
    EXPECT_EQ(cilDestroyAllocation(&record, device_), S_OK);
    EXPECT_EQ(cmFlushAll(head), S_OK);
}

} // namespace

namespace
{

using GlMemoryManager = GlVariants;

// A creation the kernel refuses once is tried again after every buffer is
// submitted; refused twice, it leaves nothing behind. A request of more
// allocations than the build's requests hold is refused before anything is
// made.
TEST_F(GlMemoryManager, ACreationIsRetriedOnceAfterTheBuffersAreSubmitted)
{
    __CmDevice *head = device_->cm;
    struct RetryCase {
        uint32_t failures;
        bool made;
    };
    for (const RetryCase c : {RetryCase{1, true}, RetryCase{2, false}}) {
        SCOPED_TRACE(c.failures);
        ASSERT_EQ(cmFlushAll(head), S_OK); // what waits for a submission goes now
        uint32_t *at = Reserve(1);
        ASSERT_NE(at, nullptr);
        at[0] = 0;
        cmCommit(head, 0, 1);
        const size_t live = simd3dkmt::LiveAllocationCount();
        const size_t submitted = simd3dkmt::Submissions().size();
        simd3dkmt::FailNext(simd3dkmt::Thunk::CreateAllocation, c.failures, STATUS_NO_MEMORY);
        CilAllocRecord record = {};
        __CilAllocRequest request = {};
        request.size = 256;
        request.flags = 0x2 | kCilAllocNotForManager;
        request.allocKind = kGlConstantAllocKind;
        request.target = &record;
        const HRESULT status = cilCreateAllocation(&request, device_);
        EXPECT_EQ(SUCCEEDED(status), c.made);
        EXPECT_EQ(simd3dkmt::Submissions().size(), submitted + 1) << "the pending buffer went first";
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live + (c.made ? 1 : 0));
        if (c.made) {
            EXPECT_EQ(cilDestroyAllocation(&record, device_), S_OK);
            EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live);
        }
        simd3dkmt::FailNext(simd3dkmt::Thunk::CreateAllocation, 0, STATUS_SUCCESS);
    }

    std::vector<__MmAllocDesc> descs(kSvcMaxAllocations + 1);
    __MmAllocRequest many = {};
    many.count = uint32_t(descs.size());
    many.allocations = descs.data();
    const size_t live = simd3dkmt::LiveAllocationCount();
    EXPECT_EQ(mmAlloc(head, &many), E_INVALIDARG);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), live);
    for (const __MmAllocDesc &d : descs)
        EXPECT_EQ(d.handle, 0u);
}

} // namespace

namespace
{

// A hook that refuses the close of a buffer and answers the rest as the
// driver's hook does.
struct RefusingHook {
    __CmHook hook;
    __CmHook *driver;
    bool refuseClose;
    std::vector<uint32_t> kinds; // every request, in order
};
HRESULT RefusingRequest(__CmHook *self, __CmHookRequest *request)
{
    auto *h = reinterpret_cast<RefusingHook *>(self);
    h->kinds.push_back(request->kind);
    if (request->kind == kCmHookEndOfBatch && h->refuseClose)
        return E_FAIL;
    return h->driver->ops->privateRequest(h->driver, request);
}
const __CmHookOps kRefusingOps = {nullptr, RefusingRequest};

// References written in the direct area while a buffer is submitted survive
// it, measured again from the new buffer; a refused close keeps the buffer
// and the references as they were.
TEST_F(GlSpaceRequests, DirectAreaReferencesSurviveAFlushAndARefusedClose)
{
    __CmDevice *head = device_->cm;
    CilAllocRecord record = {};
    __SvcAllocation *real = Real(&record, 0x2 | kCilAllocNotForManager);
    ASSERT_NE(real, nullptr);
    RefusingHook refusing = {{&kRefusingOps}, head->hook, false, {}};
    head->hook = &refusing.hook;

    uint32_t *at = Reserve(1);
    ASSERT_NE(at, nullptr);
    at[0] = 0;
    cmCommit(head, 0, 1);
    uint32_t *direct = nullptr;
    ASSERT_EQ(cmBeginDirectWrite(head, &direct), S_OK);
    __CmContext *context = Context();
    ASSERT_EQ(direct, context->sideBuffer);
    const uint32_t patchesBefore = context->patchCount;
    __CmReference ref = {0, real, kCmReferenceWrite, 3, 14, 0x20, direct + 2};
    ASSERT_EQ(cmAddAllocation(context, &ref), S_OK);
    ASSERT_EQ(context->patchCount, patchesBefore + 1);
    auto expectReference = [&](const char *when) {
        SCOPED_TRACE(when);
        ASSERT_EQ(context->patchCount, context->patchMark + 1);
        const D3DDDI_PATCHLOCATIONLIST &patch = context->patchList[context->patchCount - 1];
        const uint32_t inBuffer = uint32_t(context->writePointer - context->bufferStart);
        EXPECT_EQ(patch.PatchOffset, (inBuffer + 2) * 4);
        EXPECT_EQ(patch.SlotId, 3u);
        EXPECT_EQ(patch.AllocationOffset, real->backingOffset + 0x20);
        ASSERT_GT(patch.AllocationIndex, 0u);
        EXPECT_EQ(context->allocationList[patch.AllocationIndex].hAllocation, real->backingHandle);
        EXPECT_EQ(context->allocationList[patch.AllocationIndex].WriteOperation, 1u);
    };
    expectReference("written");

    const size_t submitted = simd3dkmt::Submissions().size();
    refusing.refuseClose = true;
    const uint32_t *pending = context->bufferStart;
    svcGlobals.debugSwitch = 1;
    sim::debug::Clear();
    EXPECT_NE(cmFlushAll(head), S_OK);
    EXPECT_TRUE(sim::debug::Contains("CM close buffer failed !\n"));
    EXPECT_EQ(simd3dkmt::Submissions().size(), submitted);
    EXPECT_EQ(context->bufferStart, pending) << "a refused close keeps the buffer";
    EXPECT_GT(context->writePointer, context->bufferStart + 4);
    expectReference("after a refused close");

    refusing.refuseClose = false;
    EXPECT_EQ(cmFlushAll(head), S_OK);
    ASSERT_EQ(simd3dkmt::Submissions().size(), submitted + 1);
    EXPECT_EQ(simd3dkmt::Submissions().back().renderStatus, STATUS_SUCCESS);
    EXPECT_NE(context->bufferStart, pending);
    expectReference("after the submission");

    // The direct commands are dropped again; the allocation goes after the
    // next submission.
    context->patchCount = context->patchMark;
    context->patchBase = context->bufferStart;
    head->hook = refusing.driver;
    at = Reserve(1);
    ASSERT_NE(at, nullptr);
    at[0] = 0;
    cmCommit(head, 0, 1);
    EXPECT_EQ(cilDestroyAllocation(&record, device_), S_OK);
    EXPECT_EQ(cmFlushAll(head), S_OK);
    EXPECT_EQ(simd3dkmt::Submissions().back().renderStatus, STATUS_SUCCESS);
}

} // namespace

namespace
{

// A lock that acquires the aperture hands the kernel 0xFEEDCAFE whatever
// the caller's word; a discard lock answered with the same handle keeps the
// allocation's place in the pending buffer.
TEST_F(GlMemoryManager, LockWordsAndASameHandleDiscard)
{
    __CmDevice *head = device_->cm;
    CilAllocRecord record = {};
    __SvcAllocation *real = Real(&record, 0x2 | kCilAllocNotForManager);
    ASSERT_NE(real, nullptr);
    struct WordCase {
        uint32_t flags, word, expected;
    };
    for (const WordCase c : {WordCase{kMmLockAcquireAperture, 5, 0xFEEDCAFE}, WordCase{0, 5, 5}}) {
        __MmLockRequest lock = {};
        lock.record = real;
        lock.privateData = c.word;
        lock.flags = c.flags;
        ASSERT_EQ(mmLock(head, &lock), S_OK);
        EXPECT_NE(lock.cpu, nullptr);
        EXPECT_EQ(simd3dkmt::LastLockPrivateData(), c.expected) << c.flags;
        const __MmUnlockRequest unlock = {1, &real};
        EXPECT_EQ(mmUnlock(&unlock, head), S_OK);
    }

    uint32_t *at = Reserve(1);
    ASSERT_NE(at, nullptr);
    __CmReference ref = {0, real, 0, 3, 14, 0, at};
    ASSERT_EQ(cmAddAllocation(Context(), &ref), S_OK);
    const int32_t listed = *real->listIndexWord;
    ASSERT_GT(listed, 0);
    const uint32_t handle = real->allocationHandle;
    __MmLockRequest discard = {};
    discard.record = real;
    discard.flags = kMmLockDiscard;
    ASSERT_EQ(mmLock(head, &discard), S_OK);
    EXPECT_EQ(discard.newHandle, 0u);
    EXPECT_EQ(real->allocationHandle, handle);
    EXPECT_EQ(*real->listIndexWord, listed);
    const __MmUnlockRequest unlock = {1, &real};
    EXPECT_EQ(mmUnlock(&unlock, head), S_OK);
    // The reference is dropped again before anything is submitted.
    Context()->patchCount--;
    at[0] = 0;
    cmCommit(head, 0, 1);
    EXPECT_EQ(cilDestroyAllocation(&record, device_), S_OK);
    EXPECT_EQ(cmFlushAll(head), S_OK);
    EXPECT_EQ(simd3dkmt::Submissions().back().renderStatus, STATUS_SUCCESS);
}

} // namespace

namespace
{

// A buffer the kernel refuses is lost: the hook is told to emit its state
// again, and the next buffer opens with its batch header.
TEST_F(GlSpaceRequests, ARefusedRenderAsksForTheStateAgain)
{
    __CmDevice *head = device_->cm;
    RefusingHook hook = {{&kRefusingOps}, head->hook, false, {}};
    head->hook = &hook.hook;
    uint32_t *at = Reserve(1);
    ASSERT_NE(at, nullptr);
    at[0] = 0;
    cmCommit(head, 0, 1);
    simd3dkmt::FailNext(simd3dkmt::Thunk::Render, 1, NTSTATUS(0xC000001D));
    EXPECT_NE(cmFlushAll(head), S_OK);
    const auto abandoned = std::find(hook.kinds.begin(), hook.kinds.end(), kCmHookAbandoned);
    ASSERT_NE(abandoned, hook.kinds.end());
    EXPECT_NE(std::find(abandoned, hook.kinds.end(), kCmHookBatchHeader), hook.kinds.end())
        << "the next buffer opens with its header after the state is asked for";
    head->hook = hook.driver;
    at = Reserve(1);
    ASSERT_NE(at, nullptr);
    at[0] = 0;
    cmCommit(head, 0, 1);
    EXPECT_EQ(cmFlushAll(head), S_OK);
    EXPECT_EQ(simd3dkmt::Submissions().back().renderStatus, STATUS_SUCCESS);
}

} // namespace
