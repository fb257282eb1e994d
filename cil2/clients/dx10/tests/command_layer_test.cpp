// This driver's command-layer routines on a created device: literal
// buffers, the per-draw counters, predication, the binding reset's slot
// form and the fence write.
#include <cstring>
#include <vector>

#include "compiler/frontend/asm/sm4_asm.h"
#include "d3d10_fixture.h"
#include "device/draw_state.h"
#include "device/fence_memory.h"
#include "query/query.h"
#include "shaders/shader_objects.h"
#include "variants/command_layer.h"

namespace
{

// Runs the command-layer routines directly on a created device and compares the dwords they
// append. SetUp keeps the hardware device and the cil device below it. Written opens a
// reservation, lets a routine advance the command cursor, and returns what was put there, so an
// empty vector means the routine had nothing to send. Shaders from PixelShader live in the
// fixture's vectors until TearDown destroys them ahead of the device. Tests that change the client
// code, GPU count, target mask or an option put it back, because later steps use the same device.
class CommandLayerTest : public D3D10Test
{
  protected:
    void SetUp() override
    {
        D3D10Test::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // test the code below would go on with no runtime.
        if (HasFatalFailure())
            return;
        index_ = OpenAndCreate();
        ASSERT_GE(index_, 0);
        hw_ = DeviceAt(index_)->hw;
        cil_ = hw_->cil;
    }
    void TearDown() override
    {
        // The object belonging to a record has the same index, which the pointer difference
        // recovers; the two vectors must therefore grow in step. If SetUp stopped early, records_
        // is empty and the null hw_ is not used.
        for (auto &r : records_) {
            Hw10Args args = {};
            args.word[0] = reinterpret_cast<Hw10Word>(&objects_[&r - records_.data()]);
            hw10Call(hw_, kHw10DestroyShader, &args);
        }
        if (runtime_ && index_ >= 0)
            runtime_->DestroyDevice(index_);
        D3D10Test::TearDown();
    }
    // A compiled pixel shader with literal constants.
    Hw10ShaderHead *PixelShader()
    {
        tokens_ = Sm4Asm("ps_4_0")("dcl_output o0.xyzw")("mov o0.xyzw, l(0.25, 0.5, 0.75, 1.0)")("ret").end();
        Hw10Args args = {};
        args.word[0] = reinterpret_cast<Hw10Word>(tokens_.data());
        // Creation and TearDown both hand the driver addresses of objects_ elements, so the vector
        // must not reallocate between them. Room for four is enough while a test makes at most
        // four shaders; the literal buffer test makes three.
        records_.reserve(4);
        objects_.reserve(4);
        // For this entry the call's return value is a byte count, not a result code. It sizes the
        // zeroed block that the driver then builds the shader in.
        records_.emplace_back(uint32_t(hw10Call(hw_, kHw10CalcPrivateShaderSize, &args)), 0);
        objects_.push_back({});
        objects_.back().tokens = tokens_.data();
        objects_.back().hardwareShader = records_.back().data();
        args.word[0] = reinterpret_cast<Hw10Word>(&objects_.back());
        EXPECT_EQ(hw10Call(hw_, kHw10CreatePixelShader, &args), S_OK);
        return reinterpret_cast<Hw10ShaderHead *>(records_.back().data());
    }
    // Runs 'write' inside a reservation of 'dwords'; the words it wrote.
    template <typename F> std::vector<uint32_t> Written(uint32_t dwords, F write)
    {
        EXPECT_EQ(BeginCommands(hw_, dwords), S_OK);
        // The start is read only after BeginCommands, which may move the cursor to make room.
        uint32_t *start = hw_->cmdCursor;
        write(&hw_->cmdCursor);
        // Copied while the reservation is still open, as start points into the command buffer
        // itself and not into memory the test owns.
        std::vector<uint32_t> words(start, hw_->cmdCursor);
        EXPECT_EQ(EndCommands(hw_), S_OK);
        return words;
    }

    HardwareDevice10 *hw_ = nullptr;
    __CilDevice *cil_ = nullptr;
    int index_ = -1;
    std::vector<ULONG> tokens_;
    std::vector<std::vector<uint8_t>> records_;
    std::vector<Shader10> objects_;
};

TEST_F(CommandLayerTest, LiteralBuffersAreWholePagesMadeOnce)
{
    const struct {
        // Sizes step in 256-byte pages of sixteen literals: 1 and 16 literals both take 256 bytes,
        // while the 17th opens a second page and gives 512.
        uint32_t literals, bytes;
    } cases[] = {{1, 256}, {16, 256}, {17, 512}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.literals);
        Hw10ShaderHead *ps = PixelShader();
        // Overrides the count the compiler found, so the buffer size follows the case and not the
        // shader's code. Each case needs a new shader because a buffer, once made, is kept.
        ps->body->context.constantsUsed = c.literals;
        std::vector<uint32_t> first =
            Written(512, [&](uint32_t **at) { EXPECT_EQ(cilEnsureShaderBuffer(cil_, ps, at), 0); });
        ASSERT_NE(ps->literalBuffer.handle, 0u);
        EXPECT_EQ(ps->literalBuffer.size, c.bytes);
        EXPECT_FALSE(first.empty()) << "the literals are written once";
        // The pending word has one bit per GPU still owed a copy of the literals, so zero is what
        // makes the second call write nothing.
        EXPECT_EQ(ps->literalPending, 0u);
        std::vector<uint32_t> second =
            Written(512, [&](uint32_t **at) { EXPECT_EQ(cilEnsureShaderBuffer(cil_, ps, at), 0); });
        EXPECT_TRUE(second.empty()) << "one GPU: nothing more";
    }
}

TEST_F(CommandLayerTest, NoBufferForDirect3D9ClientsOrShadersWithoutLiterals)
{
    Hw10ShaderHead *ps = PixelShader();
    const uint32_t client = cil_->clientCode;
    // The same shader serves for both codes and for the zero count below, so a handle still at
    // zero shows that none of the calls so far made a buffer.
    for (uint32_t code : {0x90000u, 0x90001u}) {
        cil_->clientCode = code;
        EXPECT_TRUE(
            Written(512, [&](uint32_t **at) { EXPECT_EQ(cilEnsureShaderBuffer(cil_, ps, at), 0); }).empty());
        EXPECT_EQ(ps->literalBuffer.handle, 0u);
    }
    cil_->clientCode = client;
    // Comes after the client code is restored, so that the zero count alone explains the missing
    // buffer.
    ps->body->context.constantsUsed = 0;
    EXPECT_TRUE(
        Written(512, [&](uint32_t **at) { EXPECT_EQ(cilEnsureShaderBuffer(cil_, ps, at), 0); }).empty());
    EXPECT_EQ(ps->literalBuffer.handle, 0u);
}

// Two GPUs: every copy pending at creation; each call writes those of the
// target mask still pending.
TEST_F(CommandLayerTest, TwoGpusWriteEachCopyOnce)
{
    Hw10ShaderHead *ps = PixelShader();
    ps->body->context.constantsUsed = 1;
    __CmDevice &cm = hw_->device->cm;
    const uint32_t gpus = cil_->gpuCount;
    cil_->gpuCount = 2;
    auto call = [&](uint32_t mask) {
        return Written(512, [&](uint32_t **at) {
            // The mask is switched only around the routine itself; BeginCommands and EndCommands
            // keep running with the device's own mask.
            const uint32_t saved = cm.targetMask;
            cm.targetMask = mask;
            EXPECT_EQ(cilEnsureShaderBuffer(cil_, ps, at), 0);
            cm.targetMask = saved;
        });
    };
    EXPECT_FALSE(call(1).empty());
    // Both bits, 3, are pending at creation. Mask 1 clears bit 0 and leaves 2, a repeat with mask
    // 1 finds 2 & 1 = 0 and writes nothing, and mask 2 clears the rest.
    EXPECT_EQ(ps->literalPending, 2u);
    EXPECT_TRUE(call(1).empty());
    EXPECT_FALSE(call(2).empty());
    EXPECT_EQ(ps->literalPending, 0u);
    EXPECT_TRUE(call(1).empty());
    cil_->gpuCount = gpus;
}

TEST_F(CommandLayerTest, DrawCountersGoToTheDevicesOwnSlots)
{
    ASSERT_NE(cil_->stateBuffer.handle, 0u);
    EXPECT_TRUE(Written(8, [&](uint32_t **at) { cilEmitDrawCounterWrite(cil_, 0, at); }).empty())
        << "the option is off";
    cil_->options.QxGDW_SendPerDrawCounter = 1;
    const uint32_t first = cilDeviceChipCode(cil_) == kCilChip14 ? 0x43005801 : 0x43000001;
    const uint32_t state = cil_->stateBuffer.gpuAddress;
    // Read instead of assumed zero, since the device may have counted before the test began.
    const uint64_t blits = cil_->drawCounter;
    for (uint32_t n = 0; n < 2; n++) {
        const std::vector<uint32_t> w =
            Written(8, [&](uint32_t **at) { cilEmitDrawCounterWrite(cil_, 0, at); });
        // The packet is a header, an address and two value words. The first pass writes 0 and the
        // second 1, so the value sent is the counter before its increment. This slot starts 16
        // bytes before the 8192-byte mark of the state buffer.
        EXPECT_EQ(w, (std::vector<uint32_t>{first, state + 8192 - 16, n, 0})) << n;
    }
    const std::vector<uint32_t> w = Written(8, [&](uint32_t **at) { cilEmitDrawCounterWrite(cil_, 1, at); });
    // Kind 1 uses the next slot, 8 bytes further on, with the low 32 bits of its own counter and
    // all ones in the last word. The counters are separate: two calls of kind 0 leave
    // perDrawCounter at 2, and this one call adds 1 to drawCounter.
    EXPECT_EQ(w, (std::vector<uint32_t>{first, state + 8192 - 8, uint32_t(blits), 0xFFFFFFFFu}));
    EXPECT_EQ(cil_->perDrawCounter, 2u);
    EXPECT_EQ(cil_->drawCounter, blits + 1);
    cil_->options.QxGDW_SendPerDrawCounter = 0;
}

TEST_F(CommandLayerTest, PredicationWordsAndTheirFailure)
{
    CilQuery query = {};
    // All ones, so that the comparison of the whole word below shows which bits the routine
    // clears.
    query.reportWord = 0xFFFFFFFFu;
    query.state = 1; // the predicate hint
    // Bits 20 to 23 select the operation. Passing 0 as the second argument adds 4 (11 to 15, 8 to
    // 12); the hint together with a third argument of 1 adds 3 (8 to 11, 12 to 15).
    EXPECT_EQ(cilPredicationWord(&query, 1, 1) >> 20 & 0xF, 11u);
    EXPECT_EQ(cilPredicationWord(&query, 0, 1) >> 20 & 0xF, 15u);
    query.state = 0;
    EXPECT_EQ(cilPredicationWord(&query, 1, 0) >> 20 & 0xF, 8u);
    EXPECT_EQ(cilPredicationWord(&query, 0, 0) >> 20 & 0xF, 12u);
    // Outside the operation bits, bit 31 and bits 11, 13 and 14 come out clear although reportWord
    // had them set, while bits 10 and 12 are set.
    EXPECT_EQ(cilPredicationWord(&query, 1, 0) & ~(0xFu << 20), 0x7F0F83FFu | 0x1400u);

    // An occlusion predicate's words, through the kernel's check of the batch.
    CilQuery occlusion = {};
    ASSERT_EQ(cilCreateQuery(&occlusion, cil_, kCilQueryOcclusion, 1), S_OK);
    runtime_->Kernel().ClearBuffers();
    EXPECT_EQ(cilBeginPredication(cil_, &occlusion, 1), 1);
    EXPECT_EQ(cil_->predication, 1u);
    __CmDevice &cm = hw_->device->cm;
    const uint32_t mask = cm.targetMask;
    cm.targetMask = 0; // no command space
    // A failed end must leave the predication flag at 1, so that the same call can be repeated
    // once there is command space. Success is reported as 1 here, not as S_OK.
    EXPECT_EQ(cilEndPredication(cil_, &occlusion, 1), E_FAIL);
    EXPECT_EQ(cil_->predication, 1u);
    cm.targetMask = mask;
    EXPECT_EQ(cilEndPredication(cil_, &occlusion, 1), 1);
    EXPECT_EQ(cil_->predication, 0u);
    EXPECT_EQ(cilBeginPredication(cil_, &occlusion, 0), 1);
    EXPECT_EQ(cilEndPredication(cil_, &occlusion, 0), 1);
    // The words reach the kernel only when the batch is submitted, so the search below needs this
    // flush.
    EXPECT_EQ(hw10Flush(hw_), S_OK);
    ASSERT_FALSE(runtime_->Kernel().Buffers().empty());
    bool seen = false;
    for (const simd3d9::KeptBuffer &b : runtime_->Kernel().Buffers()) {
        EXPECT_EQ(b.result, S_OK);
        for (uint32_t w : b.command)
            seen = seen || w == cilPredicationWord(&occlusion, 1, 1);
    }
    EXPECT_TRUE(seen);
    // The query is destroyed only after the device is idle, so that no running batch still refers
    // to it.
    EXPECT_TRUE(WaitIdle());
    cilDestroyQuery(&occlusion, cil_);
}

// Every binding register the kernel does not keep is zeroed, in one packet
// per run of slots.
TEST_F(CommandLayerTest, TheBindingResetsSlotFormWritesWhereItIsTold)
{
    const uint64_t kept = cilKernelSlots(cil_);
    const uint32_t room = cilBindingResetDwords(cil_);
    std::vector<uint32_t> words =
        Written(room, [&](uint32_t **at) { EXPECT_EQ(cilEmitBindingReset(cil_, at), S_OK); });
    uint32_t n =
        cil_->chipLimits->words[kCilLimitChipValue] +
        (cilDeviceChipCode(cil_) == kCilChip14 ? cil_->chipLimits->words[kCilLimitChipValue + 1] : 0);
    // The mask of kept slots has 64 bits, so slots past 63 could not be tested with the shifts
    // below.
    n = n < 64 ? n : 64;
    ASSERT_GT(n, 0u);
    // Only the length of this vector is used: one header for each run of free slots plus four
    // zeros for each slot. With four slots and slot 1 kept, the runs are {0} and {2, 3}, giving 1
    // + 4 + 1 + 8 = 14 dwords.
    std::vector<uint32_t> tail;
    for (uint32_t s = 0; s < n; s++) {
        if (kept >> s & 1)
            continue;
        if (s == 0 || (kept >> (s - 1) & 1))
            tail.push_back(0); // a header, filled below
        tail.push_back(0), tail.push_back(0), tail.push_back(0), tail.push_back(0);
    }
    ASSERT_LE(words.size(), room);
    ASSERT_GT(words.size(), tail.size());
    const size_t header = words.size() - tail.size();
    // The batch start alone makes the same first words.
    std::vector<uint32_t> start =
        Written(kCilBatchStartDwords, [&](uint32_t **at) { cilWriteBatchStart(cil_, at); });
    // What precedes the zeroing packets must be exactly the batch start, which also proves that
    // the loop below begins on a packet header.
    EXPECT_EQ(start.size(), header);
    uint32_t zeros = 0, packets = 0;
    for (size_t i = header; i < words.size();) {
        const uint32_t h = words[i];
        ASSERT_EQ(h & 0xFF00FC03u, 0x25000800u) << i;
        // Bits 16 to 23 hold the register count less one and bits 2 to 9 the first register, four
        // registers to a slot. For example 0x25070820 means 8 registers from register 8, which is
        // slots 2 and 3.
        const uint32_t count = (h >> 16 & 0xFF) + 1, first = (h >> 2 & 0xFF) / 4;
        EXPECT_EQ(count % 4, 0u);
        for (uint32_t s = first; s < first + count / 4; s++)
            EXPECT_FALSE(kept >> s & 1) << "slot " << s << " is the kernel's";
        for (uint32_t k = 1; k <= count; k++)
            EXPECT_EQ(words[i + k], 0u);
        zeros += count;
        packets++;
        i += 1 + count;
    }
    // Together with the per-slot check, this total shows that no free slot was left out.
    EXPECT_EQ(zeros + packets, tail.size());
    if (!kept) {
        EXPECT_EQ(packets, 1u) << "one packet of 4n registers";
    }
    // Without a slot it takes its own reservation.
    EXPECT_EQ(cilEmitBindingReset(cil_, nullptr), S_OK);
}

TEST_F(CommandLayerTest, FenceWritesCarryNoFlagBit)
{
    void *fence = nullptr;
    ASSERT_EQ(cilCreateFenceMemory(cil_, &fence, 0), S_OK);
    std::vector<uint32_t> words = Written(4, [&](uint32_t **at) {
        // The last member is the caller's cursor address. When it is set, the packet goes into the
        // open reservation; when it is null, as in the request further down, the routine reserves
        // its own space.
        const Cil10FenceWrite request = {fence, 5, 0, at};
        EXPECT_EQ(cilEmitFenceWrite(cil_, &request), S_OK);
    });
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0], cilDeviceChipCode(cil_) == kCilChip14 ? 0x43005801u : 0x43000001u);
    EXPECT_EQ(words[0] & 0x8000u, 0u);
    // A request without fence memory has no address to write to and is refused.
    const Cil10FenceWrite none = {nullptr, 5, 0, nullptr};
    EXPECT_EQ(cilEmitFenceWrite(cil_, &none), E_FAIL);
    const Cil10FenceWrite own = {fence, 6, 0, nullptr};
    EXPECT_EQ(cilEmitFenceWrite(cil_, &own), S_OK);
    EXPECT_EQ(cilDestroyFenceMemory(cil_, fence), S_OK);
}

} // namespace
