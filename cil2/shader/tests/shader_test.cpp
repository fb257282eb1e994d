// Shader objects on the real path: shaders compiled by the compiler from
// token streams, their code placed through qxkmd into adapter memory, the
// code-range commands and register blocks the simulated engine receives,
// and the stage-linkage block decoded against the declarations it links.
#include "shader/tests/shader_fixture.h"

#include "compiler/core/decl.h"
#include "shader/startup.h"
#include "device/draw_state.h"
#include "util/crc32.h"

#include <bit>
#include <map>
#include <set>

#include "sim/d3dkmt_sim.h"
#include "sim/engine_3d.h"
#include "sim/shader_unit.h"
#include "sim/win32_sim.h"
#include "compiler/frontend/asm/sm4_asm.h"

namespace
{

using simhw::PacketKind;

// One register write of a block: block, register, value, mask (0xFFFFFFFF
// for a plain write).
struct RegWrite {
    uint32_t block, reg, value, mask;
};

// Decodes a block of register packets; zero headers are two-word no-ops.
std::vector<RegWrite> Decode(const uint32_t *words, uint32_t dwords)
{
    std::vector<RegWrite> out;
    for (uint32_t at = 0; at < dwords;) {
        const uint32_t h = words[at];
        if (h == 0) {
            at += 2;
            continue;
        }
        EXPECT_EQ(h >> 24, 0x25u) << "dword " << at;
        const uint32_t count = (h >> 16 & 0xFF) + 1, block = h >> 10 & 0x1F, reg = h >> 2 & 0xFF;
        const bool masked = h & 1;
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t v = words[at + 1 + (masked ? 2 * i : i)];
            out.push_back({block, reg + i, v, masked ? words[at + 2 + 2 * i] : 0xFFFFFFFF});
        }
        at += 1 + count * (masked ? 2 : 1);
        EXPECT_LE(at, dwords) << "a packet runs past the block";
    }
    return out;
}

// The value of register block.reg in a decoded block (it must be there once).
uint32_t ValueOf(const std::vector<RegWrite> &writes, uint32_t block, uint32_t reg, uint32_t *mask = nullptr)
{
    const RegWrite *found = nullptr;
    for (const RegWrite &w : writes)
        if (w.block == block && w.reg == reg) {
            EXPECT_EQ(found, nullptr) << block << "." << reg << " written twice";
            found = &w;
        }
    EXPECT_NE(found, nullptr) << block << "." << reg << " not written";
    if (mask)
        *mask = found ? found->mask : 0;
    return found ? found->value : 0;
}

const ScIoSlot *FindSlot(const ScOutputDeclBlock &block, uint32_t usage, uint32_t index,
                         uint32_t *slot = nullptr)
{
    for (uint32_t s = 0; s < SC_OUTPUT_SLOTS; s++) {
        const ScIoSlot *io = (block.mask >> s & 1) ? block.slots[s] : nullptr;
        if (io && (io->c[0].flags & SC_IOC_PRESENT) && io->c[0].usage == usage &&
            (io->c[0].flags >> SC_IOC_USAGE_INDEX_SHIFT) == index) {
            if (slot)
                *slot = s;
            return io;
        }
    }
    return nullptr;
}

std::vector<ULONG> PositionAndTexture()
{
    // The sum puts the position in the second output register.
    return D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0x5, v2")("add oPos, v0, v2").end();
}

// ---- Code placement ------------------------------------------------------------

class ShaderCodeTest : public ShaderFixture
{
};

// The code-range commands the engine ran: {address, bytes} of each (the
// third word is the range's block mask).
std::vector<std::pair<uint32_t, uint32_t>> Ranges(const std::vector<simhw::ExecutedPacket> &packets)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const simhw::ExecutedPacket &p : packets)
        if (p.words.size() == 3)
            out.push_back({p.words[1], (~(p.words[2] >> 8 | 0xFF000000) + 1) * 256});
    return out;
}

TEST_F(ShaderCodeTest, ACompiledShaderIsPlacedInlineAndItsRangeReachesTheEngine)
{
    engine_->ClearLog();
    __CilShader *vs = Create(PositionAndTexture());
    ASSERT_TRUE(vs);
    Submit();
    __CilShaderVariant *v = Base(vs);
    ASSERT_TRUE(v->codeAllocation.handle);
    EXPECT_EQ(v->uploaded, 1u);
    // The bytes in adapter memory are the compiler's.
    const std::vector<uint8_t> placed = Read(&v->codeAllocation);
    ASSERT_GE(placed.size(), v->codeSize);
    EXPECT_EQ(std::memcmp(placed.data(), v->code, v->codeSize), 0);
    EXPECT_FALSE(engine_->Executed(PacketKind::InlineData).empty() &&
                 engine_->Executed(PacketKind::Blit).empty() && engine_->Executed(PacketKind::Copy).empty())
        << "the code did not go through the command stream";
    // One range over the code, with the vertex command word.
    const auto ranges = engine_->Executed(PacketKind::Range);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].words[0], device_.regDefaults[kCilCodeIndexOther]);
    const auto range = Ranges(ranges)[0];
    EXPECT_NE(range.first, 0u);
    EXPECT_GE(range.second, v->codeSize);
    EXPECT_LT(range.second, v->codeSize + 256);
}

struct ShaderUploadCase {
    const char *name;
    uint32_t codeBytes;
    bool inlinePath;
    uint32_t requestFlags;
};
void PrintTo(const ShaderUploadCase &c, std::ostream *os)
{
    *os << c.name;
}
const ShaderUploadCase kUploadCases[] = {
    {"SixteenKBInline", 0x4000, true, 22},
    {"JustBelowInline", 0x3FF8, true, 6},
    {"AboveByLock", 0x4008, false, 22},
};

class ShaderUploadTest : public ShaderFixture, public ::testing::WithParamInterface<ShaderUploadCase>
{
};

// A variant whose code is the test's own bytes, placed without a cursor.
TEST_P(ShaderUploadTest, CodeTakesItsPathAndReadsBack)
{
    const ShaderUploadCase &c = GetParam();
    CilShaderBody body = {};
    body.context.version = 0xFFFE0200;
    ASSERT_EQ(cilCreateVariantTable(&body.shader, kCilStageVertex), S_OK);
    int32_t index = -1;
    const uint8_t key[kCilVertexKeyBytes] = {};
    ASSERT_EQ(hashLookup(body.shader.variants, key, &index), kHashAdded);
    __CilShaderVariant *v = Base(&body.shader);
    std::vector<ULONG> code(c.codeBytes / 4);
    for (size_t i = 0; i < code.size(); i++)
        code[i] = ULONG(0x9E3779B9u * (i + 1));
    v->context = &body.context;
    v->code = code.data();
    v->codeSize = c.codeBytes;
    engine_->ClearLog();
    ASSERT_EQ(cilUploadShader(&device_, &body.context, nullptr), S_OK);
    Submit();
    const std::vector<uint8_t> placed = Read(&v->codeAllocation);
    ASSERT_GE(placed.size(), c.codeBytes + 8);
    EXPECT_EQ(std::memcmp(placed.data(), code.data(), c.codeBytes), 0);
    const bool inlined = !engine_->Executed(PacketKind::InlineData).empty() ||
                         !engine_->Executed(PacketKind::Blit).empty() ||
                         !engine_->Executed(PacketKind::Copy).empty();
    EXPECT_EQ(inlined, c.inlinePath);
    if (!c.inlinePath) {
        const uint32_t ones[2] = {0xFFFFFFFF, 0xFFFFFFFF};
        EXPECT_EQ(std::memcmp(placed.data() + c.codeBytes, ones, 8), 0) << "the lock path's closing words";
    }
    // The allocation is the one a request of those flags makes.
    CilAllocRecord same = {};
    __CilAllocRequest request = {};
    request.size = c.codeBytes + 8;
    request.flags = c.requestFlags;
    request.allocKind = 18;
    request.target = &same;
    Own(&same);
    ASSERT_EQ(cilCreateAllocation(&request, &device_), S_OK);
    EXPECT_EQ(same.allocFlags, v->codeAllocation.allocFlags);
    EXPECT_EQ(same.size, v->codeAllocation.size);
    // Placed once: a second upload writes nothing.
    engine_->ClearLog();
    ASSERT_EQ(cilUploadShader(&device_, &body.context, nullptr), S_OK);
    Submit();
    EXPECT_TRUE(engine_->Executed(PacketKind::Range).empty());
    v->code = nullptr;
    cilFreeShaderVariants(&device_, &body.shader, 0);
    hashDestroy(body.shader.variants);
}
INSTANTIATE_TEST_SUITE_P(Paths, ShaderUploadTest, ::testing::ValuesIn(kUploadCases),
                         [](const auto &p) { return std::string(p.param.name); });

// The code-range decomposition: naturally aligned power-of-two runs, none
// above the allocation's alignment, that cover the range exactly.
struct RangeCase {
    uint32_t offset, bytes, alignment;
    std::vector<uint32_t> runs; // blocks per command, in order (empty: the properties only)
};
const RangeCase kRangeCases[] = {
    {0, 3 * 256, 16 * 256, {2, 1}}, // three blocks at a 16-block-aligned offset
    {0, 256, 4096, {1}},
    {0, 4096, 4096, {16}}, // one whole aligned run
    {0, 300, 4096, {2}},   // a partial block counts whole
    {0, 3 * 256, 256, {1, 1, 1}},
    {0, 40 * 256, 4096, {16, 16, 8}}, // never above the alignment
    {256, 7 * 256, 4096, {}},
    {768, 9 * 256, 4096, {}},
    {1024, 40 * 256, 65536, {}},
};

class CodeRangeTest : public ShaderFixture, public ::testing::WithParamInterface<RangeCase>
{
};

TEST_P(CodeRangeTest, RunsAreAlignedPowersOfTwoCoveringTheRange)
{
    const RangeCase &c = GetParam();
    CilAllocRecord code = {};
    code.gpuAddress = 0x100000;
    code.alignment = c.alignment;
    uint32_t words[400] = {};
    uint32_t *at = words;
    cilEmitShaderCodeBind(&device_, kCilCodeIndexPixel, &code, c.bytes, c.offset, &at);
    ASSERT_LE(uint32_t(at - words), cilShaderCodeBindDwords(c.bytes));
    std::vector<uint32_t> runs;
    uint32_t next = code.gpuAddress + c.offset;
    for (uint32_t *p = words; p < at; p++) {
        if (*p != device_.regDefaults[kCilCodeIndexPixel])
            continue;
        const uint32_t blocks = ~(p[2] >> 8 | 0xFF000000) + 1;
        EXPECT_EQ(blocks & (blocks - 1), 0u) << "not a power of two";
        EXPECT_LE(blocks * 256, c.alignment);
        EXPECT_EQ(p[1], next);
        EXPECT_EQ((p[1] - code.gpuAddress) % (blocks * 256), 0u) << "run not naturally aligned";
        runs.push_back(blocks);
        next = p[1] + blocks * 256;
        p += 2;
    }
    EXPECT_EQ(next, code.gpuAddress + c.offset + (c.bytes + 255) / 256 * 256) << "not covered exactly";
    if (!c.runs.empty()) {
        EXPECT_EQ(runs, c.runs);
    }
}
INSTANTIATE_TEST_SUITE_P(Table, CodeRangeTest, ::testing::ValuesIn(kRangeCases));

// ---- Register blocks -------------------------------------------------------------

class ShaderRegsTest : public ShaderFixture
{
  protected:
    // A copy of the device on another chip record (the tests' board is chip 14).
    __CilDevice *OnChip(uint32_t code, uint32_t revisionBit)
    {
        chip_ = *device_.chip;
        chip_.chipCode = code;
        chip_.revisionBit = revisionBit;
        std::memcpy(static_cast<void *>(&other_), &device_, sizeof device_);
        other_.chip = &chip_;
        return &other_;
    }
    __CilChip chip_ = {};
    __CilDevice other_;
};

TEST_F(ShaderRegsTest, TheVertexOutputMapNamesTheSlotOfEveryOutputRegister)
{
    __CilShader *vs = Create(
        D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0x5, v2")("add oPos, v0, v2")("mov oT1, v2")("mov oD0, v0")
            .end());
    ASSERT_TRUE(vs);
    __CilShaderVariant *v = Base(vs);
    const std::vector<RegWrite> block = Decode(vs->instanceBlock, kCilVertexInstanceDwords);
    // The outputs the engine must read: every register a declaration names.
    const uint32_t outputs = (ValueOf(block, 23, 0x05) >> 16 & 0x1F) + 1;
    ASSERT_GE(outputs, 3u);
    EXPECT_EQ(ValueOf(block, 23, 0x05) >> 12 & 3, 3u);
    uint8_t map[32];
    for (uint32_t w = 0; w < 8; w++)
        for (uint32_t b = 0; b < 4; b++)
            map[4 * w + b] = uint8_t(ValueOf(block, 23, 0x78 + w) >> 8 * b);
    const ScOutputDeclBlock &out = *scOutputOutputBlock(&v->output, kCilStageVertex);
    uint32_t checked = 0;
    for (auto [usage, index] :
         {std::pair{SC_USAGE_POSITION, 0u}, {SC_USAGE_TEXCOORD, 1u}, {SC_USAGE_COLOR, 0u}}) {
        uint32_t slot = 99;
        const ScIoSlot *io = FindSlot(out, usage, index, &slot);
        ASSERT_TRUE(io) << usage;
        const uint32_t reg = uint32_t(io->c[0].hwNumber) / 4;
        EXPECT_LT(reg, outputs);
        EXPECT_EQ(map[reg], slot) << "usage " << usage;
        checked |= 1u << reg;
    }
    EXPECT_EQ(32 - __builtin_clz(checked), int(outputs)) << "the highest output register is the last counted";
    // Registers no declaration writes cannot be taken for the position's.
    for (uint32_t r = 0; r < 32; r++)
        EXPECT_TRUE((checked >> r & 1) || map[r] == 0xFF) << "register " << r;
    // The variant block: output and temporary counts, the code address.
    const std::vector<RegWrite> variant = Decode(v->regs, v->regDwords);
    uint32_t mask = 0;
    EXPECT_EQ(ValueOf(variant, 10, 0x48, &mask) >> 26, outputs);
    EXPECT_EQ(mask, 0xFC0FE000u);
    EXPECT_EQ(ValueOf(variant, 10, 0x52), v->codeAllocation.gpuAddress);
    EXPECT_EQ(v->regs[kCilVariantAddressDword - 1], 0x25002948u) << "reg 10.52 holds the address";
    EXPECT_EQ(ValueOf(block, 10, 0x6C) >> 30, 1u) << "version 2.0 is at or below 0xFFFE03FF";
}

TEST_F(ShaderRegsTest, ASingleOutputOnADualOutputDeviceIsProgrammedAsTwo)
{
    __CilShader *vs = Create(D3D9Asm("vs_2_0")("dcl 0x0, v0")("mov oPos, v0").end());
    ASSERT_TRUE(vs);
    // The compiler leaves output register 0 free; the block builder is
    // given the position there, so the program has one output register.
    ScOutputDeclBlock &out = *scOutputOutputBlock(&Base(vs)->output, kCilStageVertex);
    ASSERT_TRUE(out.slots[0]);
    for (uint32_t c = 0; c < 4; c++)
        out.slots[0]->c[c].hwNumber = LONG(c);
    Base(vs)->output.outputSize = 1;
    ASSERT_EQ(cilBuildShaderRegs(vs, &device_), S_OK);
    ASSERT_EQ(ValueOf(Decode(vs->instanceBlock, kCilVertexInstanceDwords), 23, 0x05) >> 16 & 0x1F, 0u)
        << "one output register";
    ASSERT_EQ(cilBuildShaderRegs(vs, OnChip(kCilChip13, 0x100)), S_OK);
    const std::vector<RegWrite> block = Decode(vs->instanceBlock, kCilVertexInstanceDwords);
    EXPECT_EQ(ValueOf(block, 23, 0x05) >> 16 & 0x1F, 1u);
    const uint32_t map0 = ValueOf(block, 23, 0x78);
    EXPECT_EQ(map0 >> 8 & 0x1F, map0 & 0x1F);
    EXPECT_EQ(Base(vs)->output.outputSize, 2u);
    EXPECT_EQ(ValueOf(Decode(Base(vs)->regs, Base(vs)->regDwords), 10, 0x48) >> 26, 2u);
    // Without the flag one output stays one.
    ASSERT_EQ(cilBuildShaderRegs(vs, &device_), S_OK);
    EXPECT_EQ(ValueOf(Decode(vs->instanceBlock, kCilVertexInstanceDwords), 23, 0x05) >> 16 & 0x1F, 1u)
        << "the variant keeps the two outputs it was raised to";
}

TEST_F(ShaderRegsTest, PixelBit30FollowsTheModelAndTheProfile)
{
    __CilShader *ps = Create(D3D9Asm("ps_3_0")("dcl 0x5, v0")("mov oC0, v0").end());
    ASSERT_TRUE(ps);
    auto bit30 = [&](__CilDevice *device) {
        EXPECT_EQ(cilBuildShaderRegs(ps, device), S_OK);
        uint32_t mask = 0;
        const uint32_t value =
            ValueOf(Decode(ps->instanceBlock + 1, kCilPixelInstanceDwords), 13, 0x28, &mask);
        EXPECT_EQ(mask, 0xC0000000u);
        return value >> 30 & 1;
    };
    EXPECT_EQ(bit30(&device_), 1u);
    // Model 4: only under application profile 58.
    Context(ps)->version = 0xFFFF0400;
    __CilAppProfile profile = {};
    __CilDevice *device = OnChip(kCilChip14, device_.chip->revisionBit);
    device->profile = &profile;
    profile.appId = 57;
    EXPECT_EQ(bit30(device), 0u);
    profile.appId = 58;
    EXPECT_EQ(bit30(device), 1u);
    Context(ps)->version = 0xFFFF0300;
}

TEST_F(ShaderRegsTest, InputSelectorsShiftRegistersAtTheThreshold)
{
    __CilShader *ps = Create(D3D9Asm("ps_2_0")("dcl 0x0, t0.xy")("dcl 0x0, t1")("dcl 0x0, v0")(
                                 "add r0, t0.xyxy, t1")("mul r0, r0, v0")("mov oC0, r0")
                                 .end());
    ASSERT_TRUE(ps);
    __CilShaderVariant *v = Base(ps);
    const ScInputDeclBlock &in = *scOutputInputBlock(&v->output, kCilStagePixel);
    auto selectors = [&] {
        std::vector<RegWrite> block = Decode(v->regs, v->regDwords);
        std::map<uint32_t, uint32_t> out; // register -> 2-bit selector, for registers 0-31
        for (uint32_t r = 0; r < 32; r++)
            out[r] = uint32_t(r < 16 ? ValueOf(block, 21, 0x01) >> 2 * r
                                     : ValueOf(block, 21, 0x02) >> 2 * (r - 16)) &
                     3;
        return out;
    };
    // Without a threshold each input's register carries its component.
    std::vector<uint32_t> registers;
    for (uint32_t s = 0; s < SC_INPUT_SLOTS; s++)
        if ((in.mask >> s & 1) && in.slots[s] && (in.slots[s]->c[0].flags & SC_IOC_PRESENT))
            registers.push_back(uint32_t(in.slots[s]->c[0].hwNumber));
    ASSERT_GE(registers.size(), 3u);
    std::sort(registers.begin(), registers.end());
    // Registers at or above the highest input's move by four.
    v->registerThreshold = registers.back();
    v->inputRegisterOffset = 4;
    ASSERT_EQ(cilBuildVariantRegs(v, &device_), S_OK);
    const auto shifted = selectors();
    const uint32_t top = registers.back() / 4;
    EXPECT_EQ(shifted.at(top + 4), registers.back() & 3);
    for (uint32_t word : registers) {
        if (word < registers.back()) {
            EXPECT_EQ(shifted.at(word / 4), word & 3);
        }
    }
    v->registerThreshold = 0;
    v->inputRegisterOffset = 0;
}

TEST_F(ShaderRegsTest, BindingsLayOutTheirKeysPacketsAndAllocations)
{
    __CilLinkageState state = {};
    for (uint32_t stage :
         {uint32_t(kCilStageVertex), uint32_t(kCilStageGeometry), uint32_t(kCilStagePixel)}) {
        SCOPED_TRACE(stage);
        __CilStageBinding b = {};
        b.type = stage;
        b.linkage = &state;
        ASSERT_EQ(cilInitStageBinding(&device_, &b), S_OK);
        EXPECT_EQ(b.keyLength, stage == kCilStageVertex ? 92u : stage == kCilStagePixel ? 132u : 52u);
        EXPECT_EQ(b.keyValid, stage == kCilStageGeometry ? 0u : 1u);
        EXPECT_EQ(std::memcmp(b.key, b.stateWords, b.keyLength), 0);
        EXPECT_EQ(b.allocations[kCilBindingDescriptors].size >= kCilDescriptorBytes, true);
        EXPECT_TRUE(b.allocations[kCilBindingConstants].handle);
        // The switching packets: the stage's enable bit cleared, then set.
        const std::vector<RegWrite> off = Decode(b.firstPacket, b.firstPacketDwords);
        const std::vector<RegWrite> on = Decode(b.secondPacket, b.secondPacketDwords);
        ASSERT_FALSE(off.empty());
        ASSERT_FALSE(on.empty());
        EXPECT_EQ(off[0].value >> 31, 0u);
        EXPECT_EQ(on[0].value >> 31, 1u);
        cilDestroyStageBinding(&device_, &b);
    }
    EXPECT_EQ(state.io.vertexKey && state.io.pixelKey && state.io.geometryKey, true);
    // The OpenGL client: reg 22.00 changes nothing (a zero mask), the area
    // still parses to its 7.00 write, and there are no constants.
    device_.clientCode = kCilClientOpenGL;
    __CilStageBinding gl = {};
    gl.type = kCilStagePixel;
    ASSERT_EQ(cilInitStageBinding(&device_, &gl), S_OK);
    device_.clientCode = kCilClientD3D9;
    const std::vector<RegWrite> area = Decode(gl.state, kCilPixelStatePackets);
    for (const RegWrite &w : area) {
        if (w.block == 22 && w.reg == 0) {
            EXPECT_EQ(w.mask, 0u) << "reg 22.00 must change nothing";
        }
    }
    uint32_t mask = 0;
    ValueOf(area, 7, 0x00, &mask);
    EXPECT_EQ(mask, 0x400u);
    EXPECT_EQ(gl.allocations[kCilBindingConstants].handle, 0u);
    cilDestroyStageBinding(&device_, &gl);
}

// The blocks go through qxkmd into the command stream and land in the
// engine's registers.
TEST_F(ShaderRegsTest, BlocksSubmittedThroughTheKernelDriverLandInTheEngine)
{
    __CilShader *vs = Create(PositionAndTexture());
    ASSERT_TRUE(vs);
    Submit();
    __CilShaderVariant *v = Base(vs);
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    space.count = kCilVertexInstanceDwords + kCilVertexVariantDwords;
    space.writePointer = &start;
    ASSERT_EQ(cmGetSpace(&head_, &space), S_OK);
    std::memcpy(start, vs->instanceBlock, kCilVertexInstanceDwords * 4);
    uint32_t *variant = start + kCilVertexInstanceDwords;
    std::memcpy(variant, v->regs, v->regDwords * 4);
    ASSERT_EQ(
        AddAllocationListEntry(18, &head_, variant, Svc(v->codeAllocation), 0, 0, 0, kCilVariantAddressDword),
        S_OK);
    cmCommit(&head_, 0, kCilVertexInstanceDwords + v->regDwords);
    Submit();
    for (const RegWrite &w : Decode(vs->instanceBlock, kCilVertexInstanceDwords)) {
        const uint32_t got = engine_->EngineRegister(simhw::EngineAddress(w.block, w.reg));
        EXPECT_EQ(got & w.mask, w.value & w.mask) << w.block << "." << w.reg;
    }
    // The code address is the address the code range named.
    const auto ranges = engine_->Executed(PacketKind::Range);
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(engine_->CopiedFrom(engine_->EngineRegister(simhw::EngineAddress(10, 0x52))),
              Ranges(ranges).back().first);
}

// ---- Variants at draw time -----------------------------------------------------

// c0 * v0 + c1 into the position.
std::vector<ULONG> ScaledPosition()
{
    return D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("mul r0, v0, c0")("add oPos, r0, c1").end();
}
float VertexInput(uint32_t lane, uint32_t c)
{
    return 0.25f * float(lane + 1) + float(c) - 1.5f;
}
float ScaleConstant(uint32_t reg, uint32_t c)
{
    return reg == 0 ? 1.5f - 0.5f * float(c) : 0.125f * float(c + 1);
}

// A vertex stage bound to a shader, with the device's clip planes and point
// size where the variant key reads them.
class ShaderVariantTest : public ShaderFixture
{
  protected:
    void SetUp() override
    {
        ShaderFixture::SetUp();
        if (HasFatalFailure())
            return;
        vs_ = Create(ScaledPosition());
        ASSERT_TRUE(vs_);
        binding_.type = kCilStageVertex;
        binding_.linkage = &linkage_;
        ASSERT_EQ(cilInitStageBinding(&device_, &binding_), S_OK);
        binding_.shader = vs_;
        linkage_.io.clipPlanes = &planesAt_;
        linkage_.io.pointSize = &pointSize_;
    }
    void TearDown() override
    {
        cilDestroyStageBinding(&device_, &binding_);
        ShaderFixture::TearDown();
    }
    void SetKey(uint32_t word0) { std::memcpy(binding_.linkageKeyCopy, &word0, 4); }
    // The linkage block of vs_ and the pixel shader under the template's key.
    void Link(__CilShader *ps, uint32_t *block)
    {
        __CilLinkageRecord link = {};
        cilInitDefault3DState(&link, &device_);
        std::memcpy(block, link.templateBlock, sizeof link.templateBlock);
        const CilLinkageBuild build = {vs_, nullptr, ps, nullptr, block, link.key};
        ASSERT_EQ(cilBuildStageLinkage(&build, &device_), S_OK);
    }
    // A pixel stage binding of the shader, its key the one entry 0 was made with.
    void BindPixel(__CilStageBinding *pixel, __CilShader *ps)
    {
        pixel->type = kCilStagePixel;
        pixel->linkage = &linkage_;
        ASSERT_EQ(cilInitStageBinding(&device_, pixel), S_OK);
        pixel->shader = ps;
        std::memset(pixel->linkageKeyCopy, 0, kCilPixelKeyBytes);
    }
    uint32_t Find(__CilShaderVariant **v) { return cilFindShaderVariant(&binding_, &device_, v); }

    // Runs code words on the shader unit's four lanes: the vertex inputs at
    // the registers the compile numbered, c0 and c1 from the test, other
    // constants from the compile's table.
    ::testing::AssertionResult Run(const uint8_t *bytes, uint32_t words, simhw::ShaderUnit::Lane *lanes)
    {
        ScContext *x = Context(vs_);
        for (uint32_t l = 0; l < simhw::ShaderUnit::kLanes; l++) {
            lanes[l] = simhw::ShaderUnit::Lane{};
            for (uint32_t s = 0; s < SC_INPUT_SLOTS; s++) {
                const ScIoSlot *slot = (x->inputs.mask >> s & 1) ? x->inputs.slots[s] : nullptr;
                for (uint32_t c = 0; slot && c < 4; c++)
                    if (PlacedComponent(slot->c[c]))
                        lanes[l].temp[slot->c[c].hwNumber] = std::bit_cast<uint32_t>(VertexInput(l, c));
            }
        }
        simhw::ShaderUnit unit(
            [&](uint32_t at, uint64_t *w) {
                if (at >= words)
                    return false;
                std::memcpy(w, bytes + 8 * at, 8);
                return true;
            },
            [&](uint32_t reg, uint32_t c, uint32_t *w) {
                if (reg < 2) {
                    *w = std::bit_cast<uint32_t>(ScaleConstant(reg, c & 3));
                    return true;
                }
                if (!x->constTable || reg >= SC_CONST_GROUPS * 16u)
                    return false;
                const ScConstGroup &g = x->constTable->groups[reg >> 4];
                const uint32_t pos = 4 * (reg & 15) + (c & 3);
                if (!(g.valueMask[pos >> 5] >> (pos & 31) & 1))
                    return false;
                *w = g.values[pos];
                return true;
            });
        if (!unit.Run(lanes, simhw::ShaderUnit::kLanes))
            return ::testing::AssertionFailure() << unit.Error();
        return ::testing::AssertionSuccess();
    }
    static bool PlacedComponent(const ScIoComponent &c)
    {
        return (c.flags & SC_IOC_PRESENT) && c.hwNumber >= 0 &&
               c.hwNumber < int32_t(simhw::ShaderUnit::kComponents);
    }
    static int32_t OutputRegister(const __CilShaderVariant *v, uint32_t usage, uint32_t index, uint32_t c = 0)
    {
        const ScOutputDeclBlock *out =
            scOutputOutputBlock(const_cast<ScShaderOutput *>(&v->output), SC_KIND_VERTEX);
        ULONG slot = 0, comp = 0;
        if (!scFindDeclByUsage(out, &slot, &comp, usage, index) || !out->slots[slot])
            return -1;
        return out->slots[slot]->c[comp + c].hwNumber;
    }

    __CilShader *vs_ = nullptr;
    __CilLinkageState linkage_ = {};
    __CilStageBinding binding_ = {};
    float planes_[SC_CLIP_PLANES][SC_CLIP_PLANE_WORDS] = {{0, 1.0f, 2.0f, -1.0f, 0.5f}};
    const float (*planesAt_)[SC_CLIP_PLANE_WORDS] = planes_;
    float pointSize_ = 1.0f;
};

constexpr uint32_t kKeyClipPlane0 = 0x100 | 0x1; // clipping on, plane 0
constexpr uint32_t kUsageClipDistance = 20;

// The real path of a new variant: the key asks for a clip plane, the
// compiler patches the base code, the words go through qxkmd into the code
// allocation with their code range, and the words read back from adapter
// memory compute the position and the plane's distance on the shader unit.
TEST_F(ShaderVariantTest, ANewVariantIsBuiltPlacedAndRunsFromAdapterMemory)
{
    SetKey(kKeyClipPlane0);
    __CilShaderVariant *v = nullptr;
    ASSERT_EQ(Find(&v), 1u);
    ASSERT_TRUE(v);
    ASSERT_EQ(cilBindShaderVariant(&binding_, &device_, v), S_OK);
    EXPECT_EQ(cilCurrentVariant(Context(vs_)), v);
    EXPECT_GT(v->codeSize, Base(vs_)->codeSize);
    EXPECT_EQ(v->identity[1], vs_->serial);
    EXPECT_EQ(vs_->variantChanged, 1u);

    Submit(); // the base variant's placement
    engine_->ClearLog();
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    space.count = v->codeSize / 4 + 64 + cilShaderCodeBindDwords(v->codeSize);
    space.writePointer = &start;
    ASSERT_EQ(cmGetSpace(&head_, &space), S_OK);
    uint32_t *at = start;
    ASSERT_EQ(cilUploadShader(&device_, Context(vs_), &at), S_OK);
    ASSERT_LE(uint32_t(at - start), space.count);
    cmCommit(&head_, 0, uint32_t(at - start));
    Submit();

    const std::vector<uint8_t> placed = Read(&v->codeAllocation);
    ASSERT_GE(placed.size(), v->codeSize);
    EXPECT_EQ(std::memcmp(placed.data(), v->code, v->codeSize), 0);
    const auto ranges = Ranges(engine_->Executed(PacketKind::Range));
    // The runs cover the code from the program address on, back to back.
    ASSERT_FALSE(ranges.empty());
    EXPECT_NE(ranges[0].first, 0u);
    uint32_t end = ranges[0].first;
    for (const auto &run : ranges) {
        EXPECT_EQ(run.first, end);
        end = run.first + run.second;
    }
    EXPECT_GE(end - ranges[0].first, v->codeSize);
    EXPECT_LT(end - ranges[0].first, v->codeSize + 256);
    EXPECT_EQ(engine_->CopiedFrom(engine_->EngineRegister(simhw::EngineAddress(10, 0x52))), ranges[0].first)
        << "the vertex program address is the range's";

    simhw::ShaderUnit::Lane lanes[simhw::ShaderUnit::kLanes];
    ASSERT_TRUE(Run(placed.data(), v->codeSize / 8, lanes));
    const int32_t distance = OutputRegister(v, kUsageClipDistance, 0);
    ASSERT_GE(distance, 0);
    for (uint32_t l = 0; l < simhw::ShaderUnit::kLanes; l++) {
        float expected = planes_[0][0];
        for (uint32_t c = 0; c < 4; c++) {
            const float position = VertexInput(l, c) * ScaleConstant(0, c) + ScaleConstant(1, c);
            const int32_t p = OutputRegister(v, SC_USAGE_POSITION, 0, c);
            ASSERT_GE(p, 0);
            EXPECT_FLOAT_EQ(std::bit_cast<float>(lanes[l].temp[p]), position)
                << "lane " << l << " component " << c;
            expected += planes_[0][1 + c] * position;
        }
        EXPECT_FLOAT_EQ(std::bit_cast<float>(lanes[l].temp[distance]), expected) << "lane " << l;
    }
}

// Found, unchanged, and a key the code does not depend on.
TEST_F(ShaderVariantTest, LookupsFindTheBuiltVariantAndKeyFreeStateUsesTheBase)
{
    SetKey(kKeyClipPlane0);
    __CilShaderVariant *v = nullptr;
    ASSERT_EQ(Find(&v), 1u);
    ASSERT_EQ(cilBindShaderVariant(&binding_, &device_, v), S_OK);
    const int32_t built = vs_->currentVariant;
    EXPECT_GT(built, 0);

    // The same key again: found, nothing changed.
    vs_->variantChanged = 0;
    __CilShaderVariant *again = nullptr;
    EXPECT_EQ(Find(&again), 0u);
    EXPECT_EQ(again, v);
    EXPECT_EQ(vs_->variantChanged, 0u);
    EXPECT_EQ(vs_->variants->count, 2u);

    // State the shader cannot see (a zero plane is no plane): the base
    // variant serves and nothing is added.
    planes_[0][1] = planes_[0][2] = planes_[0][3] = planes_[0][4] = 0;
    __CilShaderVariant *base = nullptr;
    EXPECT_EQ(Find(&base), 0u);
    EXPECT_EQ(base, Base(vs_));
    EXPECT_EQ(vs_->currentVariant, 0);
    EXPECT_EQ(vs_->variantChanged, 1u);
    EXPECT_EQ(cilCurrentVariant(Context(vs_)), Base(vs_));
    EXPECT_EQ(Context(vs_)->output, &Base(vs_)->output);
    EXPECT_EQ(vs_->variants->count, 2u);

    // The plane back: the built variant again, and the context on it.
    planes_[0][2] = 2.0f;
    EXPECT_EQ(Find(&again), 0u);
    EXPECT_EQ(vs_->currentVariant, built);
    EXPECT_EQ(Context(vs_)->output, &again->output);
}

// A build that fails keeps nothing: its entry leaves the table, the context
// is back on the base variant, and the next draw with the key builds it.
TEST_F(ShaderVariantTest, AFailedBuildLeavesNoEntryAndTheNextDrawBuildsAgain)
{
    ScRecordPool *records = options_.recordPool;
    void *(*take)(void *) = records->take;
    const uint32_t used = PoolUsed();
    SetKey(kKeyClipPlane0);
    __CilShaderVariant *v = nullptr;
    ASSERT_EQ(Find(&v), 1u);
    records->take = [](void *) -> void * { return nullptr; };
    EXPECT_EQ(cilBindShaderVariant(&binding_, &device_, v), E_OUTOFMEMORY);
    records->take = take;
    EXPECT_EQ(vs_->variants->count, 1u);
    EXPECT_EQ(PoolUsed(), used);
    EXPECT_EQ(Context(vs_)->output, &Base(vs_)->output);
    EXPECT_EQ(vs_->currentVariant, -1);

    ASSERT_EQ(Find(&v), 1u) << "the key is new again";
    ASSERT_EQ(cilBindShaderVariant(&binding_, &device_, v), S_OK);
    EXPECT_TRUE(v->code);
    EXPECT_EQ(vs_->variants->count, 2u);
}

// A variant with more clip or cull declarations than the clip word holds is
// refused, and nothing of it stays for a later draw to find.
TEST_F(ShaderVariantTest, AVariantWithThreeClipDeclarationsIsRefusedAndLeavesNothing)
{
    __CilShader *vs = Create(
        D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0x5, v1")("mov oPos, v0")("mov oT0, v1")("mov oT1, v0").end());
    ASSERT_TRUE(vs);
    // The texture coordinates become clip declarations beside the one a
    // clip plane adds.
    ScOutputDeclBlock &base = *scOutputOutputBlock(&Base(vs)->output, kCilStageVertex);
    for (uint32_t index : {0u, 1u}) {
        uint32_t slot = 0;
        ASSERT_TRUE(FindSlot(base, SC_USAGE_TEXCOORD, index, &slot));
        for (ScIoComponent &c : base.slots[slot]->c)
            c.usage = kUsageClipDistance;
    }
    binding_.shader = vs;
    const uint32_t used = PoolUsed();
    const size_t allocations = simd3dkmt::LiveAllocationCount();
    SetKey(kKeyClipPlane0);
    for (int attempt = 0; attempt < 2; attempt++) {
        __CilShaderVariant *v = nullptr;
        ASSERT_EQ(Find(&v), 1u) << "attempt " << attempt << ": the key is new";
        EXPECT_EQ(cilBindShaderVariant(&binding_, &device_, v), E_NOTIMPL);
        EXPECT_EQ(vs->variants->count, 1u);
        EXPECT_EQ(vs->currentVariant, -1);
        EXPECT_EQ(Context(vs)->output, &Base(vs)->output);
        EXPECT_EQ(PoolUsed(), used);
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations);
    }
    cilForgetShader(&linkage_, vs);
    binding_.shader = vs_;
}

// A heap failure at every allocation in turn, through a shader's creation
// (compile, table, code placement, register blocks), a variant's build and
// placement, and deletion: each failure leaves no heap block, adapter
// allocation or slot record behind, and the call that succeeds gives all of
// it back at deletion.
TEST_F(ShaderVariantTest, AHeapFaultAtEveryAllocationLeaksNothing)
{
    // One creation first: the slot-record pool keeps the pages it grew. A
    // destroyed code allocation goes once the commands naming it are done.
    __CilShader *warm = nullptr;
    ASSERT_EQ(Create(ScaledPosition(), &warm), S_OK);
    DeleteNow(warm);
    Submit();
    const uint32_t heap = simwin32::TotalHeapLiveBlocks(), records = PoolUsed();
    const size_t allocations = simd3dkmt::LiveAllocationCount();
    uint32_t failures = 0;
    bool made = false;
    for (uint32_t n = 0; n < 400 && !made; n++) {
        __CilShader *shader = nullptr;
        simwin32::FailHeapAllocations(n, 1);
        const HRESULT status = Create(ScaledPosition(), &shader);
        simwin32::FailHeapAllocations(0, 0);
        made = SUCCEEDED(status);
        failures += made ? 0 : 1;
        if (made)
            DeleteNow(shader);
        Submit();
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), heap) << "creation, allocation " << n;
        EXPECT_EQ(PoolUsed(), records) << "creation, allocation " << n;
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations) << "creation, allocation " << n;
    }
    EXPECT_TRUE(made);
    EXPECT_GT(failures, 3u);

    SetKey(kKeyClipPlane0);
    made = false;
    failures = 0;
    for (uint32_t n = 0; n < 400 && !made; n++) {
        __CilShaderVariant *v = nullptr;
        ASSERT_EQ(Find(&v), 1u) << "a failed build leaves no entry";
        simwin32::FailHeapAllocations(n, 1);
        HRESULT status = cilBindShaderVariant(&binding_, &device_, v);
        if (SUCCEEDED(status))
            status = cilUploadShader(&device_, Context(vs_), nullptr);
        simwin32::FailHeapAllocations(0, 0);
        made = SUCCEEDED(status);
        failures += made ? 0 : 1;
        if (!made && vs_->variants->count > 1) {
            // Built but not placed: the entry stays for the next upload.
            EXPECT_EQ(cilUploadShader(&device_, Context(vs_), nullptr), S_OK) << "allocation " << n;
            made = true;
        }
        if (made) {
            cilForgetShader(&linkage_, vs_);
            cilFreeShaderVariants(&device_, vs_, 1);
            vs_->currentVariant = -1;
        }
        Submit();
        EXPECT_EQ(vs_->variants->count, 1u);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), heap) << "variant, allocation " << n;
        EXPECT_EQ(PoolUsed(), records) << "variant, allocation " << n;
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations) << "variant, allocation " << n;
    }
    EXPECT_TRUE(made);
    EXPECT_GT(failures, 1u);
}

// A key with the CRC-32 of 'key' that differs from it in words 3 and 4,
// which the vertex key keeps as they are on this client. The CRC is affine
// in its input, so the effects of 33 single-bit flips hold a set that
// cancels out: elimination over GF(2) finds it.
std::vector<uint8_t> SameCrcKey(const uint8_t *key, uint32_t length)
{
    constexpr uint32_t kFirstByte = 12;
    const uint32_t crc = crc32Compute(length, key);
    struct Row {
        uint32_t effect;
        uint64_t flips;
    };
    Row basis[32] = {};
    uint64_t cancelling = 0;
    for (uint32_t i = 0; i < 33 && !cancelling; i++) {
        std::vector<uint8_t> one(key, key + length);
        one[kFirstByte + i / 8] ^= uint8_t(1u << i % 8);
        Row row = {crc32Compute(length, one.data()) ^ crc, 1ull << i};
        for (int32_t b = 31; b >= 0 && row.effect; b--)
            if (row.effect >> b & 1) {
                if (!basis[b].flips) {
                    basis[b] = row;
                    row.flips = 0;
                    break;
                }
                row.effect ^= basis[b].effect;
                row.flips ^= basis[b].flips;
            }
        if (row.flips && !row.effect)
            cancelling = row.flips;
    }
    std::vector<uint8_t> other(key, key + length);
    for (uint32_t i = 0; i < 33; i++)
        if (cancelling >> i & 1)
            other[kFirstByte + i / 8] ^= uint8_t(1u << i % 8);
    return other;
}

TEST_F(ShaderVariantTest, TwoKeysWithOneCrcAreTwoVariants)
{
    SetKey(kKeyClipPlane0);
    __CilShaderVariant *first = nullptr;
    ASSERT_EQ(Find(&first), 1u);
    ASSERT_EQ(cilBindShaderVariant(&binding_, &device_, first), S_OK);
    const int32_t firstIndex = vs_->currentVariant;

    const std::vector<uint8_t> other = SameCrcKey(binding_.key, kCilVertexKeyBytes);
    ASSERT_NE(std::memcmp(other.data(), binding_.key, kCilVertexKeyBytes), 0);
    ASSERT_EQ(crc32Compute(kCilVertexKeyBytes, other.data()), crc32Compute(kCilVertexKeyBytes, binding_.key));
    std::memcpy(binding_.linkageKeyCopy, other.data(), kCilVertexKeyBytes);
    __CilShaderVariant *second = nullptr;
    ASSERT_EQ(Find(&second), 1u) << "a key with the CRC of another is a new variant";
    EXPECT_NE(vs_->currentVariant, firstIndex);
    ASSERT_EQ(std::memcmp(binding_.key, other.data(), kCilVertexKeyBytes), 0)
        << "the key survives its masking";
    ASSERT_EQ(cilBindShaderVariant(&binding_, &device_, second), S_OK);
    EXPECT_EQ(vs_->variants->count, 3u);
    // Both are found again, each as itself.
    __CilShaderVariant *found = nullptr;
    EXPECT_EQ(Find(&found), 0u);
    EXPECT_EQ(found, second);
    SetKey(kKeyClipPlane0);
    std::memset(binding_.linkageKeyCopy + 4, 0, kCilVertexKeyBytes - 4);
    EXPECT_EQ(Find(&found), 0u);
    EXPECT_EQ(vs_->currentVariant, firstIndex);
}

// A table of 1,024 entries is emptied down to the base variant when a new
// key comes, which is then added.
TEST_F(ShaderVariantTest, AFullTableTrimsToTheBaseThenAdds)
{
    for (uint32_t i = 1; vs_->variants->count < kCilMaxVariants; i++) {
        uint8_t key[kCilVertexKeyBytes] = {};
        std::memcpy(key + 12, &i, 4);
        int32_t index = -1;
        ASSERT_EQ(hashLookup(vs_->variants, key, &index), kHashAdded);
    }
    const ULONG *baseCode = Base(vs_)->code;
    SetKey(kKeyClipPlane0);
    __CilShaderVariant *v = nullptr;
    ASSERT_EQ(Find(&v), 1u);
    EXPECT_EQ(vs_->variants->count, 2u);
    EXPECT_EQ(Base(vs_)->code, baseCode) << "entry 0 survives the trim";
    EXPECT_TRUE(Base(vs_)->codeAllocation.handle);
    ASSERT_EQ(cilBindShaderVariant(&binding_, &device_, v), S_OK);
    EXPECT_EQ(Find(&v), 0u);
}

// A pixel base variant whose inputs need a linkage-specific variant is never
// used at draw time: its key is looked up again with bit 30 set, and the
// bit is cleared in the stage's key after.
TEST_F(ShaderVariantTest, APixelBaseVariantWithItsFlagIsLookedUpAgainWithBit30)
{
    __CilShader *ps = Create(D3D9Asm("ps_2_0")("dcl 0x0, t0")("mov oC0, t0").end());
    ASSERT_TRUE(ps);
    __CilStageBinding pixel = {};
    ASSERT_NO_FATAL_FAILURE(BindPixel(&pixel, ps));
    __CilShaderVariant *v = nullptr;
    EXPECT_EQ(cilFindShaderVariant(&pixel, &device_, &v), 0u);
    EXPECT_EQ(v, Base(ps));

    Base(ps)->baseFlag = 1;
    EXPECT_EQ(cilFindShaderVariant(&pixel, &device_, &v), 1u);
    EXPECT_NE(v, Base(ps));
    uint32_t stored = 0, binding = 0, linkage = 0;
    std::memcpy(&stored, ps->variants->keys + uint32_t(ps->currentVariant) * kCilPixelKeyBytes, 4);
    std::memcpy(&binding, pixel.key, 4);
    std::memcpy(&linkage, pixel.linkageKeyCopy, 4);
    EXPECT_EQ(stored >> 30 & 1, 1u) << "the entry's key carries bit 30";
    EXPECT_EQ(binding >> 30 & 1, 0u);
    EXPECT_EQ(linkage >> 30 & 1, 0u);
    EXPECT_EQ(cilBindShaderVariant(&pixel, &device_, v), S_OK);
    __CilShaderVariant *again = nullptr;
    EXPECT_EQ(cilFindShaderVariant(&pixel, &device_, &again), 0u);
    EXPECT_EQ(again, v);
    cilDestroyStageBinding(&device_, &pixel);
}

// A pixel variant's colour fade adds a factor input: the linkage feeds it
// from the vertex output of its usage, here none, so it reads zeros.
TEST_F(ShaderVariantTest, TheColourFadeFactorInputIsLinked)
{
    constexpr uint32_t kKeyColourFade = 1u << 20, kUsageColourFactor = 37;
    __CilShader *ps = Create(D3D9Asm("ps_2_0")("dcl 0x0, t0")("mov oC0, t0").end());
    ASSERT_TRUE(ps);
    __CilStageBinding pixel = {};
    ASSERT_NO_FATAL_FAILURE(BindPixel(&pixel, ps));
    std::memcpy(pixel.linkageKeyCopy, &kKeyColourFade, 4);
    __CilShaderVariant *v = nullptr;
    ASSERT_EQ(cilFindShaderVariant(&pixel, &device_, &v), 1u);
    ASSERT_EQ(cilBindShaderVariant(&pixel, &device_, v), S_OK);
    const ScInputDeclBlock &inputs = *scOutputInputBlock(&v->output, kCilStagePixel);
    ASSERT_TRUE(inputs.colourInputPresent);
    const ScIoSlot *factor = inputs.slots[inputs.colourInputSlot];
    ASSERT_TRUE(factor);
    ASSERT_EQ(factor->c[0].usage, kUsageColourFactor);

    uint32_t block[kCilLinkageDwords];
    ASSERT_NO_FATAL_FAILURE(Link(ps, block));
    const uint32_t n = block[kLinkOutputCount] >> 20 & 0x3F;
    uint32_t fed = 0;
    for (uint32_t c = 0; c < 4; c++) {
        if (!(factor->c[c].flags & SC_IOC_PRESENT) || factor->c[c].hwNumber < 0)
            continue;
        const uint32_t target = uint32_t(factor->c[c].hwNumber);
        for (uint32_t k = 0; k < n; k++) {
            const uint32_t word = block[kLinkPixelRouting + k], field = word >> 8 * c & 0x3F;
            if ((field & 0x20) && (field & 0xF) + (word >> 30 & 1) * 16 == target) {
                EXPECT_EQ(block[kLinkControlWords + k] >> (2 + 3 * c) & 7, 4u) << "component " << c;
                fed++;
            }
        }
    }
    EXPECT_GE(fed, 1u);
    cilForgetShader(&linkage_, ps);
    cilDestroyStageBinding(&device_, &pixel);
}

// The rule of the second pixel compilation, one condition per row, on a
// compiled pixel shader with one input, one sampled resource and one
// resource declaration, whose fields each row moves.
struct Iut2cCase {
    const char *name;
    uint32_t instructions;
    uint32_t threads;
    uint32_t extraSamplerBits;     // sampled resources beside the shader's own
    uint32_t extraDeclarations;    // resource declarations beside its own
    uint32_t inputs;               // declared inputs in all (0: its own)
    bool noInputs, noDeclarations; // its own taken away
    uint32_t expected;
};
const Iut2cCase kIut2cCases[] = {
    {"applies", 40, 16, 0, 0, 0, false, false, 1},
    {"at_the_minimum", 19, 16, 0, 0, 0, false, false, 1},
    {"below_the_minimum", 18, 16, 0, 0, 0, false, false, 0},
    {"at_the_maximum", 80, 16, 0, 0, 0, false, false, 1},
    {"81_instructions", 81, 16, 0, 0, 0, false, false, 0},
    {"15_threads", 40, 15, 0, 0, 0, false, false, 0},
    {"two_sampler_bits", 40, 16, 1, 0, 0, false, false, 0},
    {"two_declarations", 40, 16, 0, 1, 0, false, false, 1},
    {"three_declarations", 40, 16, 0, 2, 0, false, false, 0},
    {"no_declarations", 40, 16, 0, 0, 0, false, true, 0},
    {"five_inputs", 40, 16, 0, 0, 5, false, false, 1},
    {"six_inputs", 40, 16, 0, 0, 6, false, false, 0},
    {"no_inputs", 40, 16, 0, 0, 0, true, false, 0},
};

TEST_F(ShaderCodeTest, TheSecondPixelCompilationRuleTakesEachConditionFromItsRow)
{
    __CilShader *ps = Create(
        D3D9Asm("ps_2_0")("dcl 0x0, t0")("dcl 0x10000000, s0")("texld r0, t0, s0")("mov oC0, r0").end());
    ASSERT_TRUE(ps);
    ScContext *x = Context(ps);
    __CilShaderVariant *v = Base(ps);
    device_.options.QxGDW_Patch_Min_Shader_Inst_Count_For_IUT2C = 19;
    device_.options.QxGDW_Patch_Max_Shader_Inst_Count_For_IUT2C = 80;
    ASSERT_EQ(cilPopCount64(x->sampledResources[0], x->sampledResources[1]) +
                  cilPopCount64(x->sampledResources[2], x->sampledResources[3]),
              1u);
    ASSERT_EQ(cilPopCount64(x->encodeTables.resourceMask[0], x->encodeTables.resourceMask[1]), 1u);
    // The texture coordinate's slot, the declared inputs (the compile adds
    // its divisor input beside the coordinate) and the free slots further
    // inputs take.
    uint32_t own = SC_INPUT_SLOTS, declared = 0;
    std::vector<uint32_t> free;
    for (uint32_t s = 0; s < SC_INPUT_SLOTS; s++) {
        const ScIoSlot *slot = (x->inputs.mask >> s & 1) ? x->inputs.slots[s] : nullptr;
        if (!slot) {
            free.push_back(s);
            continue;
        }
        bool counts = false; // a component in use, of a usage other than 31
        for (const ScIoComponent &c : slot->c)
            counts = counts || ((c.flags & SC_IOC_PRESENT) && c.usage != 31);
        declared += counts ? 1 : 0;
        if (slot->c[0].usage == SC_USAGE_TEXCOORD && own == SC_INPUT_SLOTS)
            own = s;
    }
    ASSERT_LE(declared, 4u);
    ASSERT_LT(own, SC_INPUT_SLOTS);
    ASSERT_GE(free.size(), 5u);
    const ScInputDeclBlock inputs = x->inputs;
    const UCHAR threads = x->threadCount;
    const ULONG codeSize = v->output.codeSize;
    ULONG samplers[4], resources[4];
    std::memcpy(samplers, x->sampledResources, sizeof samplers);
    std::memcpy(resources, x->encodeTables.resourceMask, sizeof resources);
    for (const Iut2cCase &c : kIut2cCases) {
        SCOPED_TRACE(c.name);
        v->output.codeSize = c.instructions * 8;
        x->threadCount = UCHAR(c.threads);
        for (uint32_t i = 0; i < c.extraSamplerBits; i++)
            x->sampledResources[2] |= 1u << (8 + i);
        for (uint32_t i = 0; i < c.extraDeclarations; i++)
            x->encodeTables.resourceMask[3] |= 1u << (8 + i);
        if (c.noDeclarations)
            std::memset(x->encodeTables.resourceMask, 0, sizeof resources);
        // Further inputs: the shader's own declaration in more slots.
        for (uint32_t i = 0; c.inputs > declared && i < c.inputs - declared; i++) {
            x->inputs.slots[free[i]] = x->inputs.slots[own];
            x->inputs.mask |= 1ull << free[i];
        }
        if (c.noInputs)
            x->inputs.mask = 0;
        EXPECT_EQ(cilNeedsIut2cRecompile(x, &device_), c.expected);
        x->inputs = inputs;
        x->threadCount = threads;
        v->output.codeSize = codeSize;
        std::memcpy(x->sampledResources, samplers, sizeof samplers);
        std::memcpy(x->encodeTables.resourceMask, resources, sizeof resources);
    }
}

// ---- Stage linkage ------------------------------------------------------------------

class LinkageTest : public ShaderFixture
{
  protected:
    void SetUp() override
    {
        ShaderFixture::SetUp();
        if (HasFatalFailure())
            return;
        HashCreateParams params = {};
        params.itemSize = (kCilLinkageDwords + kCilLinkageKeyWords) * 4;
        params.keyLength = kCilLinkageKeyWords * 4;
        params.bucketCount = 16;
        params.initialCapacity = 128;
        link_.cache = hashCreate(&params);
        ASSERT_NE(link_.cache, nullptr);
        cilInitDefault3DState(&link_, &device_);
    }
    void TearDown() override
    {
        hashDestroy(link_.cache);
        ShaderFixture::TearDown();
    }
    uint32_t *Block(int32_t index) { return static_cast<uint32_t *>(hashItem(link_.cache, index)); }
    // A copy of the device on another chip, whose record is *chip.
    void CopyOnChip(uint32_t code, __CilChip *chip, __CilDevice *device)
    {
        *chip = *device_.chip;
        chip->chipCode = code;
        std::memcpy(static_cast<void *>(device), &device_, sizeof *device);
        device->chip = chip;
    }

    // The block cilBuildStageLinkage makes from the template for the pair on
    // chip 16 (whose compiles record direct samples), decoded.
    std::vector<RegWrite> BuildOnChip16(__CilShader *vs, __CilShader *ps)
    {
        __CilChip chip;
        __CilDevice device;
        CopyOnChip(kCilChip16, &chip, &device);
        __CilLinkageRecord link = {};
        cilInitDefault3DState(&link, &device);
        uint32_t key[kCilLinkageKeyWords] = {};
        uint32_t block[kCilLinkageDwords];
        std::memcpy(block, link.templateBlock, sizeof block);
        const CilLinkageBuild build = {vs, nullptr, ps, nullptr, block, key};
        EXPECT_EQ(cilBuildStageLinkage(&build, &device), S_OK);
        return Decode(block, kCilLinkageDwords);
    }

    // The front end's draw step: look the key up, build a new entry's block
    // from the template, write the whole block the first time and the
    // changed packets after. The dwords written.
    uint32_t Step(__CilShader *vs, __CilShader *ps)
    {
        int32_t index = -1;
        const uint32_t result = hashLookup(link_.cache, link_.key, &index);
        EXPECT_TRUE(result == kHashAdded || result == kHashFound);
        uint32_t *block = Block(index);
        if (result == kHashAdded) {
            std::memcpy(block, link_.templateBlock, sizeof link_.templateBlock);
            std::memcpy(block + kCilLinkageDwords, link_.key, sizeof link_.key);
            const CilLinkageBuild build = {vs, nullptr, ps, nullptr, block, link_.key};
            EXPECT_EQ(cilBuildStageLinkage(&build, &device_), S_OK);
        }
        uint32_t written = 0;
        if (index != link_.lastEmitted || result == kHashAdded) {
            out_.assign(kCilLinkageDwords * 2, 0xDEADBEEF);
            if (link_.lastEmitted < 0) {
                std::memcpy(out_.data(), block, kCilLinkageDwords * 4);
                written = kCilLinkageDwords;
            } else {
                written = uint32_t(
                    cilEmitChangedPackets(kCilLinkageDwords, block, Block(link_.lastEmitted), out_.data()) -
                    out_.data());
            }
            link_.lastEmitted = index;
        }
        last_ = block;
        return written;
    }
    // Sets the pixel identity words of the key, as the front end does.
    void Identify(__CilShader *vs, __CilShader *ps)
    {
        std::memcpy(&link_.key[0], Base(vs)->identity, 8);
        std::memcpy(&link_.key[4], Base(ps)->identity, 8);
    }

    __CilLinkageRecord link_ = {};
    std::vector<uint32_t> out_;
    uint32_t *last_ = nullptr;
};

constexpr uint32_t kKeyNoPixelShader = 0x2;

TEST_F(LinkageTest, TheTemplateHoldsItsPacketsAndTheKeyItsInitialBits)
{
    const std::vector<RegWrite> writes = Decode(link_.templateBlock, kCilLinkageDwords);
    uint32_t mask = 0;
    ValueOf(writes, 3, 0xA0, &mask);
    EXPECT_EQ(mask, 0x23FBFFu);
    ValueOf(writes, 10, 0x48, &mask);
    EXPECT_EQ(mask, 0x3F00000u);
    ValueOf(writes, 8, 0x00, &mask);
    EXPECT_EQ(mask, 0x1402FFFu);
    EXPECT_EQ(ValueOf(writes, 4, 0x02), 0xFFFFFFFEu);
    for (uint32_t i = 0; i < 16; i++) {
        ValueOf(writes, 17, 0x02 + i, &mask);
        EXPECT_EQ(mask, 0xFFFF3FFFu);
    }
    // Chip 14 (the tests' board): the 9.00 and 9.01 packets are zero pairs.
    for (const RegWrite &w : writes)
        EXPECT_NE(w.block, 9u);
    EXPECT_EQ(link_.key[kCilLinkageKeyFlags] & 0x3EF, 0x202u);
    EXPECT_EQ(link_.lastEmitted, -1);
}

TEST_F(LinkageTest, FirstEmissionIsWholeThenOnlyWhatChanged)
{
    __CilShader *vs =
        Create(D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0x5, v1")("mov oPos, v0")("mov oT0, v1").end());
    __CilShader *ps = Create(D3D9Asm("ps_2_0")("dcl 0x0, t0")("mov oC0, t0").end());
    ASSERT_TRUE(vs && ps);
    Identify(vs, ps);
    EXPECT_EQ(Step(vs, ps), kCilLinkageDwords);
    EXPECT_EQ(Step(vs, ps), 0u) << "an unchanged key writes nothing";
    // A key that differs only where the block does not: a new entry with
    // an equal block, and nothing written.
    link_.key[10] ^= 0x100;
    EXPECT_EQ(Step(vs, ps), 0u);
    EXPECT_EQ(link_.cache->count, 2u);
    // Another pixel shader with two inputs: only the packets that differ.
    __CilShader *ps2 =
        Create(D3D9Asm("ps_2_0")("dcl 0x0, t0")("dcl 0x0, v0")("mul r0, t0, v0")("mov oC0, r0").end());
    ASSERT_TRUE(ps2);
    Identify(vs, ps2);
    const uint32_t written = Step(vs, ps2);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, kCilLinkageDwords / 2);
    // What was written, applied over the previous block, gives the new one.
    std::vector<uint32_t> applied(Block(0), Block(0) + kCilLinkageDwords);
    for (const RegWrite &w : Decode(out_.data(), written)) {
        bool placed = false;
        for (uint32_t at = 0; at < kCilLinkageDwords && !placed;) {
            const uint32_t h = applied[at];
            const uint32_t n = h ? (h >> 16 & 0xFF) + 1 : 1, step = h & 1 ? 2 : 1;
            if (h && (h >> 10 & 0x1F) == w.block && w.reg >= (h >> 2 & 0xFF) && w.reg < (h >> 2 & 0xFF) + n) {
                const uint32_t i = w.reg - (h >> 2 & 0xFF);
                applied[at + 1 + i * step] = w.value;
                placed = true;
            }
            at += h ? 1 + n * step : 2;
        }
        EXPECT_TRUE(placed) << w.block << "." << w.reg;
    }
    EXPECT_EQ(std::memcmp(applied.data(), last_, kCilLinkageDwords * 4), 0);
}

TEST_F(LinkageTest, ALongPacketGoesOutUpToItsLastChangedRegister)
{
    std::vector<uint32_t> before(link_.templateBlock, link_.templateBlock + kCilLinkageDwords);
    std::vector<uint32_t> after = before;
    after[kLinkPixelRouting + 2] = 0x25;  // the third value of the 32-register 11.2E packet
    after[kLinkControlWords + 0] = 0x1A2; // a short change in 8.01 as well
    uint32_t out[2 * kCilLinkageDwords];
    const uint32_t n =
        uint32_t(cilEmitChangedPackets(kCilLinkageDwords, after.data(), before.data(), out) - out);
    ASSERT_EQ(n, 4u + 2u);
    EXPECT_EQ(out[0], 0x25022CB8u) << "11.2E with three registers";
    EXPECT_EQ(out[3], 0x25u);
    EXPECT_EQ(out[4], 0x25002004u) << "8.01 with one register";
    EXPECT_EQ(out[5], 0x1A2u);
    // Nothing changed: nothing written; the zero pairs of chip 14 pass.
    EXPECT_EQ(cilEmitChangedPackets(kCilLinkageDwords, before.data(), before.data(), out), out);
    // A header that claims more than the block holds: the walk stops at the
    // block's end and writes only the block's own dwords.
    const uint32_t shortBlock[4] = {0x25030000u, 1, 2, 3}, oldShort[4] = {0x25030000u, 1, 2, 0};
    EXPECT_EQ(cilEmitChangedPackets(4, shortBlock, oldShort, out) - out, 4);
    EXPECT_EQ(out[3], 3u);
}

// Routing, decoded from the block: every pixel input is fed by the vertex
// output with its usage and index, component by component, or reads its
// kind's default.
TEST_F(LinkageTest, EveryPixelInputIsFedByTheOutputOfItsUsageAndIndex)
{
    __CilShader *vs = Create(D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0x5, v1")("dcl 0xA, v2")("mov oPos, v0")(
                                 "mov oT0.xy, v1")("mov oT2, v1.wzyx")("mov oD0, v2")
                                 .end());
    // t0 and t2 and v0 are written; t1 and v1 are not.
    __CilShader *ps =
        Create(D3D9Asm("ps_2_0")("dcl 0x0, t0")("dcl 0x0, t1")("dcl 0x0, t2")("dcl 0x0, v0")("dcl 0x0, v1")(
                   "add r0, t0, t1")("add r0, r0, t2")("add r0, r0, v0")("add r0, r0, v1")("mov oC0, r0")
                   .end());
    ASSERT_TRUE(vs && ps);
    Identify(vs, ps);
    link_.key[kCilLinkageKeyFlags] &= ~kKeyNoPixelShader; // the front end's key: a pixel shader is bound
    Step(vs, ps);
    const uint32_t *block = last_;
    const ScOutputDeclBlock &outputs = *scOutputOutputBlock(&Base(vs)->output, kCilStageVertex);
    const ScInputDeclBlock &inputs = *scOutputInputBlock(&Base(ps)->output, kCilStagePixel);
    const uint32_t positions = block[kLinkOutputCount] >> 20 & 0x3F;
    ASSERT_GE(positions, 5u);
    uint32_t seen = 0;
    for (uint32_t s = 0; s < SC_INPUT_SLOTS; s++) {
        const ScIoSlot *in = (inputs.mask >> s & 1) ? inputs.slots[s] : nullptr;
        if (!in || !(in->c[0].flags & SC_IOC_PRESENT))
            continue;
        const uint32_t usage = in->c[0].usage, index = in->c[0].flags >> SC_IOC_USAGE_INDEX_SHIFT;
        if (usage == SC_USAGE_POSITION || usage > 13)
            continue; // the special inputs (the divisors of usage 32) are the interpolator's own
        SCOPED_TRACE(testing::Message() << "usage " << usage << " index " << index);
        const ScIoSlot *source = FindSlot(outputs, usage, index);
        for (uint32_t c = 0; c < 4; c++) {
            if (!(in->c[c].flags & SC_IOC_PRESENT))
                continue;
            const uint32_t target = uint32_t(in->c[c].hwNumber);
            // The position and lane whose field names this input component.
            int32_t position = -1;
            uint32_t lane = 0;
            for (uint32_t k = 0; k < positions; k++)
                for (uint32_t l = 0; l < 4; l++) {
                    const uint32_t word = block[kLinkPixelRouting + k];
                    const uint32_t field = word >> 8 * l & 0x3F;
                    if ((field & 0x20) && (field & 0xF) + (word >> 30 & 1) * 16 == target) {
                        EXPECT_EQ(position, -1) << "fed twice";
                        position = int32_t(k), lane = l;
                    }
                }
            ASSERT_GE(position, 0) << "input component " << c << " not fed";
            EXPECT_EQ(lane, c);
            const uint32_t control = block[kLinkControlWords + position];
            const uint32_t select = control >> (2 + 3 * c) & 7;
            if (source && (source->c[c].flags & SC_IOC_PRESENT)) {
                const uint32_t reg = block[kLinkOutputMap + position / 4] >> 8 * (position % 4) & 0xFF;
                EXPECT_EQ(reg, uint32_t(source->c[c].hwNumber) / 4);
                EXPECT_EQ(select, uint32_t(source->c[c].hwNumber) & 3);
            } else {
                // Unfed: colours read 1, texture coordinates (0, 0, 0, 1).
                const uint32_t want = usage == SC_USAGE_COLOR ? 5 : c == 3 ? 5 : 4;
                EXPECT_EQ(select, want) << "component " << c;
            }
            seen++;
        }
    }
    EXPECT_GE(seen, 5u);
}

// An unfed colour reads (1, 1, 1, 1), or (0, 0, 0, 1) for a pixel shader of
// models 1.2-2.0 behind a vertex shader above model 1.0 while the key says
// pre-transformed vertices are off and the pixel stage is the front end's
// own; one application profile keeps (1, 1, 1, 1). Positions past the
// linked ones are marked.
TEST_F(LinkageTest, AnUnfedColourReadsTheDefaultItsRuleGives)
{
    __CilShader *vs10 = Create(D3D9Asm("vs_1_0")("dcl 0x0, v0")("mov oPos, v0").end());
    __CilShader *vs20 = Create(D3D9Asm("vs_2_0")("dcl 0x0, v0")("mov oPos, v0").end());
    __CilShader *ps20 = Create(D3D9Asm("ps_2_0")("dcl 0x0, v0")("mov oC0, v0").end());
    __CilShader *ps30 = Create(D3D9Asm("ps_3_0")("dcl 0xA, v0")("mov oC0, v0").end());
    ASSERT_TRUE(vs10 && vs20 && ps20 && ps30);
    struct Row {
        const char *name;
        __CilShader *vs, *ps;
        uint32_t flags, profile;
        bool opaque; // (1, 1, 1, 1); else (0, 0, 0, 1)
    };
    const Row rows[] = {
        {"the application's pixel shader", vs20, ps20, 0, 0, true},
        {"the front end's pixel shader", vs20, ps20, kKeyNoPixelShader, 0, false},
        {"pre-transformed vertices", vs20, ps20, kKeyNoPixelShader | 1, 0, true},
        {"a model 1.0 vertex shader", vs10, ps20, kKeyNoPixelShader, 0, true},
        {"a model 3.0 pixel shader", vs20, ps30, kKeyNoPixelShader, 0, true},
        {"the profile", vs20, ps20, kKeyNoPixelShader, 137, true},
        {"another profile", vs20, ps20, kKeyNoPixelShader, 136, false},
    };
    __CilAppProfile profile = {};
    __CilAppProfile *const own = device_.profile;
    device_.profile = &profile;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        profile.appId = row.profile;
        uint32_t key[kCilLinkageKeyWords] = {};
        key[kCilLinkageKeyFlags] = row.flags;
        uint32_t block[kCilLinkageDwords];
        std::memcpy(block, link_.templateBlock, sizeof block);
        const CilLinkageBuild build = {row.vs, nullptr, row.ps, nullptr, block, key};
        ASSERT_EQ(cilBuildStageLinkage(&build, &device_), S_OK);
        const ScInputDeclBlock &inputs = *scOutputInputBlock(&Base(row.ps)->output, kCilStagePixel);
        uint32_t slot = 0;
        while (slot < SC_INPUT_SLOTS && !((inputs.mask >> slot & 1) && inputs.slots[slot] &&
                                          inputs.slots[slot]->c[0].usage == SC_USAGE_COLOR))
            slot++;
        ASSERT_LT(slot, SC_INPUT_SLOTS);
        const uint32_t target = uint32_t(inputs.slots[slot]->c[0].hwNumber);
        const uint32_t n = block[kLinkOutputCount] >> 20 & 0x3F;
        int32_t position = -1;
        for (uint32_t k = 0; k < n; k++)
            if ((block[kLinkPixelRouting + k] & 0x20) &&
                (block[kLinkPixelRouting + k] & 0xF) == (target & 15))
                position = int32_t(k);
        ASSERT_GE(position, 0);
        for (uint32_t c = 0; c < 4; c++)
            EXPECT_EQ(block[kLinkControlWords + position] >> (2 + 3 * c) & 7, row.opaque || c == 3 ? 5u : 4u)
                << "component " << c;
        for (uint32_t k = n; k < 32; k++)
            EXPECT_EQ(block[kLinkControlWords + k], 0x10001u) << "position " << k;
    }
    device_.profile = own;
}

TEST_F(LinkageTest, TwoSidedColourLinksTheOtherFacesColourToo)
{
    __CilShader *vs =
        Create(D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0xA, v2")("mov oPos, v0")("mov oD0, v2").end());
    __CilShader *ps = Create(D3D9Asm("ps_2_0")("dcl 0x0, v0")("mov oC0, v0").end());
    ASSERT_TRUE(vs && ps);
    Identify(vs, ps);
    link_.key[kCilLinkageKeyFlags] |= 0x4;
    Step(vs, ps);
    // The two colours, then the divisor of the perspective colour.
    EXPECT_EQ(last_[kLinkOutputCount] >> 20 & 0x3F, 3u);
    EXPECT_EQ(last_[kLinkBackColours + 1], 1u) << "the front colour in the second word";
    EXPECT_EQ(last_[kLinkBackColours], 2u) << "the back colour in the first";
}

// A geometry shader between the stages takes the vertex shader's outputs
// whole, in slot order, as its input registers, and the pixel inputs are
// fed by the geometry outputs of their usage and index (whole registers:
// component c of the position is component c of the routed register).
TEST_F(LinkageTest, AGeometryStageTakesTheVertexOutputsAndFeedsThePixelInputs)
{
    __CilShader *vs = Create(D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0x5, v1")("dcl 0xA, v2")("mov oPos, v0")(
                                 "mov oT0.xy, v1")("mov oD0, v2")("mov oT1, v1.wzyx")
                                 .end());
    __CilShader *ps = Create(D3D9Asm("ps_2_0")("dcl 0x0, t1")("dcl 0x0, v0")("dcl 0x0, t0")("add r0, t0, v0")(
                                 "add r0, r0, t1")("mov oC0, r0")
                                 .end());
    // A triangle in, a strip out, nothing else: the pass-through.
    __CilShader *gs = Create({0x00020040, 7, 0x0100185D, 0x0100285C, 0x0200005E, 3, 0x0100003E});
    ASSERT_TRUE(vs && ps && gs);
    Context(gs)->stageOptions |= SC_STAGE_PASS_THROUGH;
    __CilLinkageState state = {};
    __CilStageBinding binding = {};
    binding.type = kCilStageGeometry;
    binding.linkage = &state;
    ASSERT_EQ(cilInitStageBinding(&device_, &binding), S_OK);
    binding.shader = gs;
    state.io.vertexContext = Context(vs);
    // The key names the vertex program the stage passes on.
    const uint32_t program = vs->serial;
    std::memcpy(binding.linkageKeyCopy + 8, &program, 4);
    __CilShaderVariant *v = nullptr;
    ASSERT_EQ(cilFindShaderVariant(&binding, &device_, &v), 1u);
    ASSERT_EQ(cilBindShaderVariant(&binding, &device_, v), S_OK);

    uint32_t block[kCilLinkageDwords];
    std::memcpy(block, link_.templateBlock, sizeof block);
    const CilLinkageBuild build = {vs, gs, ps, nullptr, block, link_.key};
    ASSERT_EQ(cilBuildStageLinkage(&build, &device_), S_OK);
    const std::vector<RegWrite> writes = Decode(block, kCilLinkageDwords);

    // The geometry inputs: one run of four components per vertex output.
    const ScOutputDeclBlock &vo = *scOutputOutputBlock(&Base(vs)->output, kCilStageVertex);
    std::vector<uint32_t> runs;
    for (uint32_t s = 0; s < SC_OUTPUT_SLOTS; s++) {
        const ScIoSlot *io = (vo.mask >> s & 1) ? vo.slots[s] : nullptr;
        if (!io || !(io->c[0].flags & SC_IOC_PRESENT))
            continue;
        int32_t word = -1;
        for (uint32_t c = 0; c < 4 && word < 0; c++)
            if ((io->c[c].flags & SC_IOC_PRESENT) && io->c[c].hwNumber >= 0)
                word = io->c[c].hwNumber;
        ASSERT_GE(word, 0);
        runs.push_back(uint32_t(word / 4) * 4 | 3u << 6);
    }
    ASSERT_EQ(runs.size(), 4u);
    for (uint32_t i = 0; i < 32; i++) {
        const uint32_t byte = ValueOf(writes, 10, 0x96 + i / 4) >> 8 * (i % 4) & 0xFF;
        EXPECT_EQ(byte, i < runs.size() ? runs[i] : 0u) << "run byte " << i;
    }
    const uint32_t n = 4 * uint32_t(runs.size());
    EXPECT_EQ(ValueOf(writes, 10, 0x94) >> 20 & 0x3F, n);
    EXPECT_EQ(ValueOf(writes, 10, 0x95) & 0x7FF, uint32_t(runs.size()) * Context(gs)->inputSizeScale);
    EXPECT_EQ(ValueOf(writes, 11, 0x4F) >> 2 & 0x3F, n >> 2);

    // Every pixel input component is fed by the geometry output register
    // of its usage and index, component for component.
    const ScOutputDeclBlock &go = *scOutputOutputBlock(&v->output, kCilStageGeometry);
    const ScInputDeclBlock &inputs = *scOutputInputBlock(&Base(ps)->output, kCilStagePixel);
    const uint32_t positions = block[kLinkOutputCount] >> 20 & 0x3F;
    uint32_t seen = 0;
    for (uint32_t s = 0; s < SC_INPUT_SLOTS; s++) {
        const ScIoSlot *in = (inputs.mask >> s & 1) ? inputs.slots[s] : nullptr;
        if (!in || !(in->c[0].flags & SC_IOC_PRESENT) || in->c[0].usage > 13)
            continue;
        const uint32_t usage = in->c[0].usage, index = in->c[0].flags >> SC_IOC_USAGE_INDEX_SHIFT;
        SCOPED_TRACE(testing::Message() << "usage " << usage << " index " << index);
        const ScIoSlot *source = FindSlot(go, usage, index);
        ASSERT_TRUE(source);
        for (uint32_t c = 0; c < 4; c++) {
            if (!(in->c[c].flags & SC_IOC_PRESENT))
                continue;
            int32_t position = -1;
            for (uint32_t k = 0; k < positions; k++) {
                const uint32_t field = block[kLinkPixelRouting + k] >> 8 * c & 0x3F;
                if ((field & 0x20) && (field & 0xF) == (uint32_t(in->c[c].hwNumber) & 15))
                    position = int32_t(k);
            }
            ASSERT_GE(position, 0) << "component " << c << " not fed";
            const uint32_t reg = block[kLinkOutputMap + position / 4] >> 8 * (position % 4) & 0xFF;
            EXPECT_EQ(reg, uint32_t(source->c[0].hwNumber));
            const uint32_t select = block[kLinkControlWords + position] >> (2 + 3 * c) & 7;
            EXPECT_EQ(select, source->c[c].flags & SC_IOC_PRESENT ? c : (c == 3 ? 5u : 4u))
                << "component " << c;
            seen++;
        }
    }
    EXPECT_GE(seen, 8u);
    cilForgetShader(&state, gs);
    cilDestroyStageBinding(&device_, &binding);
}

// Stream output: a component of a named output takes the next component
// of its stream's buffer (a gap skips components); an output no pixel input
// links is routed after the positions, one a position feeds keeps it; the
// destination is the stream, or the buffer register when packed. Entries of
// a stream above 3 are not routed.
TEST_F(LinkageTest, StreamOutputRoutesEachComponentToItsBufferPlace)
{
    __CilShader *vs = Create(D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0x5, v1")("dcl 0xA, v2")("mov oPos, v0")(
                                 "mov oT0, v1")("mov oD0, v2")
                                 .end());
    __CilShader *ps = Create(D3D9Asm("ps_2_0")("dcl 0x0, t0")("mov oC0, t0").end());
    ASSERT_TRUE(vs && ps);
    const ScOutputDeclBlock &vo = *scOutputOutputBlock(&Base(vs)->output, kCilStageVertex);
    uint32_t pos = 0, tex = 0, colour = 0;
    ASSERT_TRUE(FindSlot(vo, SC_USAGE_POSITION, 0, &pos) && FindSlot(vo, SC_USAGE_TEXCOORD, 0, &tex) &&
                FindSlot(vo, SC_USAGE_COLOR, 0, &colour));
    auto word = [&](uint32_t slot, uint32_t c) { return uint32_t(vo.slots[slot]->c[c].hwNumber); };

    uint32_t plain[kCilLinkageDwords];
    std::memcpy(plain, link_.templateBlock, sizeof plain);
    CilLinkageBuild build = {vs, nullptr, ps, nullptr, plain, link_.key};
    ASSERT_EQ(cilBuildStageLinkage(&build, &device_), S_OK);
    const uint32_t n = plain[kLinkOutputCount] >> 20 & 0x3F;
    int32_t texPosition = -1;
    for (uint32_t k = 0; k < n; k++)
        if ((plain[kLinkOutputMap + k / 4] >> 8 * (k % 4) & 0xFF) == word(tex, 0) / 4)
            texPosition = int32_t(k);
    ASSERT_GE(texPosition, 0);

    const CilStreamOutputEntry entries[] = {
        {0, int32_t(pos), 0xF, 0},    {0, -1, 0x3, 0},           {1, int32_t(tex), 0x3, 0},
        {0, int32_t(colour), 0x8, 0}, {7, int32_t(pos), 0xF, 0},
    };
    for (uint32_t packed : {0u, 1u}) {
        SCOPED_TRACE(packed ? "register-packed" : "by stream");
        const CilStreamOutputDesc desc = {5, packed, entries};
        uint32_t block[kCilLinkageDwords];
        std::memcpy(block, link_.templateBlock, sizeof block);
        build.block = block;
        build.streamOutput = &desc;
        ASSERT_EQ(cilBuildStageLinkage(&build, &device_), S_OK);
        // {word, lane} -> {buffer component, register or stream}.
        std::map<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>> want;
        for (uint32_t c = 0; c < 4; c++)
            want[{n, word(pos, c) & 3}] = {c, 0};
        for (uint32_t c = 0; c < 2; c++)
            want[{uint32_t(texPosition), word(tex, c) & 3}] = {c, 1u - packed};
        want[{n + 1, word(colour, 3) & 3}] = {2, packed};
        for (uint32_t w = 0; w < 32; w++)
            for (uint32_t l = 0; l < 4; l++) {
                const uint32_t lane = block[kLinkStreamRouting + w] >> 8 * l & 0xFF;
                const auto it = want.find({w, l});
                if (it == want.end()) {
                    EXPECT_EQ(lane, 0u) << "word " << w << " lane " << l;
                    continue;
                }
                EXPECT_EQ(lane, 0x80 | it->second.second << 2 | it->second.first)
                    << "word " << w << " lane " << l;
            }
        EXPECT_EQ(block[kLinkOutputCount] >> 20 & 0x3F, n + 2);
        EXPECT_EQ(block[kLinkOutputMap + n / 4] >> 8 * (n % 4) & 0xFF, word(pos, 0) / 4);
        EXPECT_EQ(block[kLinkOutputMap + (n + 1) / 4] >> 8 * ((n + 1) % 4) & 0xFF, word(colour, 3) / 4);
    }
}

// Points on chip 14: a pixel shader's texture coordinate 0 comes from a
// coordinate of the chip's own in the first free output slot (all four
// components), unless the vertex shader writes one and sprites are off or
// the client is OpenGL. The shader's declarations stay as they are.
TEST_F(LinkageTest, PointSpritesOnChip14ReadTheirOwnTextureCoordinate)
{
    __CilShader *with =
        Create(D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0x5, v1")("mov oPos, v0")("mov oT0.xy, v1").end());
    __CilShader *without = Create(D3D9Asm("vs_2_0")("dcl 0x0, v0")("mov oPos, v0").end());
    __CilShader *ps = Create(D3D9Asm("ps_2_0")("dcl 0x0, t0")("mov oC0, t0").end());
    ASSERT_TRUE(with && without && ps);
    constexpr uint32_t kPoints = 0x40, kSprites = 0x20;
    struct Row {
        const char *name;
        uint32_t chip;
        __CilShader *vs;
        uint32_t flags, client;
        bool own; // the chip's coordinate; else the vertex shader's (or the default)
    };
    const Row rows[] = {
        {"another chip", kCilChip16, with, kPoints | kSprites, 0, false},
        {"no points", kCilChip14, with, kSprites, 0, false},
        {"sprites off", kCilChip14, with, kPoints, 0, false},
        {"sprites on", kCilChip14, with, kPoints | kSprites, 0, true},
        {"no coordinate written", kCilChip14, without, kPoints, 0, true},
        {"OpenGL", kCilChip14, with, kPoints | kSprites, kCilClientOpenGL, false},
    };
    const ScInputDeclBlock &inputs = *scOutputInputBlock(&Base(ps)->output, kCilStagePixel);
    uint32_t t0 = 0;
    while (t0 < SC_INPUT_SLOTS && !((inputs.mask >> t0 & 1) && inputs.slots[t0] &&
                                    inputs.slots[t0]->c[0].usage == SC_USAGE_TEXCOORD))
        t0++;
    ASSERT_LT(t0, SC_INPUT_SLOTS);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        __CilChip chip;
        __CilDevice device;
        CopyOnChip(row.chip, &chip, &device);
        if (row.client)
            device.clientCode = row.client;
        const ScOutputDeclBlock &vo = *scOutputOutputBlock(&Base(row.vs)->output, kCilStageVertex);
        const uint64_t mask = vo.mask;
        uint32_t key[kCilLinkageKeyWords] = {};
        key[kCilLinkageKeyFlags] = row.flags;
        uint32_t block[kCilLinkageDwords];
        std::memcpy(block, link_.templateBlock, sizeof block);
        const CilLinkageBuild build = {row.vs, nullptr, ps, nullptr, block, key};
        ASSERT_EQ(cilBuildStageLinkage(&build, &device), S_OK);
        EXPECT_EQ(vo.mask, mask) << "the shader's declarations are untouched";
        // The first slot free once the vertex shader's coordinate is out.
        uint32_t slot = 0;
        const ScIoSlot *written = FindSlot(vo, SC_USAGE_TEXCOORD, 0, &slot);
        const uint64_t others = written ? mask & ~(1ull << slot) : mask;
        uint32_t freeSlot = 0;
        while (others >> freeSlot & 1)
            freeSlot++;
        const uint32_t n = block[kLinkOutputCount] >> 20 & 0x3F;
        for (uint32_t c = 0; c < 4; c++) {
            const ScIoComponent &in = inputs.slots[t0]->c[c];
            if (!(in.flags & SC_IOC_PRESENT) || in.hwNumber < 0)
                continue;
            int32_t position = -1;
            for (uint32_t k = 0; k < n; k++)
                if ((block[kLinkPixelRouting + k] >> 8 * c & 0x2F) == (0x20 | (uint32_t(in.hwNumber) & 15)))
                    position = int32_t(k);
            ASSERT_GE(position, 0) << "component " << c;
            const uint32_t reg = block[kLinkOutputMap + position / 4] >> 8 * (position % 4) & 0xFF;
            const uint32_t select = block[kLinkControlWords + position] >> (2 + 3 * c) & 7;
            if (row.own) {
                EXPECT_EQ(reg, freeSlot) << "component " << c;
                EXPECT_EQ(select, c) << "component " << c;
            } else if (written && (written->c[c].flags & SC_IOC_PRESENT) && written->c[c].hwNumber >= 0) {
                EXPECT_EQ(reg, uint32_t(written->c[c].hwNumber) / 4) << "component " << c;
                EXPECT_EQ(select, uint32_t(written->c[c].hwNumber) & 3) << "component " << c;
            } else {
                EXPECT_EQ(select, c == 3 ? 5u : 4u) << "component " << c;
            }
        }
    }
}

// The block on chip 14 goes through qxkmd: its zero pairs are no-ops, and
// the routing lands in the engine.
TEST_F(LinkageTest, TheBlockReachesTheEngineThroughTheKernelDriver)
{
    __CilShader *vs =
        Create(D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0x5, v1")("mov oPos, v0")("mov oT0, v1").end());
    __CilShader *ps = Create(D3D9Asm("ps_2_0")("dcl 0x0, t0")("mov oC0, t0").end());
    ASSERT_TRUE(vs && ps);
    Identify(vs, ps);
    ASSERT_EQ(Step(vs, ps), kCilLinkageDwords);
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    space.count = kCilLinkageDwords;
    space.writePointer = &start;
    ASSERT_EQ(cmGetSpace(&head_, &space), S_OK);
    std::memcpy(start, out_.data(), kCilLinkageDwords * 4);
    cmCommit(&head_, 0, kCilLinkageDwords);
    Submit();
    for (const RegWrite &w : Decode(last_, kCilLinkageDwords)) {
        const uint32_t got = engine_->EngineRegister(simhw::EngineAddress(w.block, w.reg));
        EXPECT_EQ(got & w.mask, w.value & w.mask) << w.block << "." << w.reg;
    }
}

// ---- Constant usage, samplers and constant banks --------------------------------------

// The usage words tell the front end which constants to upload: a constant
// the application sets (read, not defined) is in words 8-15, one the shader
// defines itself is in words 0-7 and not uploaded; the group words name
// the 16-register pages. The masks read the compiler's table.
TEST_F(ShaderCodeTest, UsageWordsSeparateApplicationConstantsFromDefinedOnes)
{
    options_.vsFloatConstCount = 256;
    __CilShader *vs = Create(
        D3D9Asm("vs_2_0")("def c20, 1.5, 2.5, 3.5, 4.5")("dcl 0x0, v0")("add r0, v0, c3")("mul oPos, r0, c20")
            .end());
    ASSERT_TRUE(vs);
    ASSERT_EQ(cilComputeShaderRegUsage(vs), S_OK);
    const ScContext *x = Context(vs);
    const auto bit = [&](uint32_t word, uint32_t n) { return vs->usage[word + n / 32] >> (n % 32) & 1; };
    EXPECT_NE(cilRegUseMask(3, x), 0u);
    EXPECT_EQ(cilRegDefMask(3, x), 0u);
    EXPECT_EQ(bit(8, 3), 1u) << "c3 is the application's";
    EXPECT_EQ(bit(0, 3), 0u);
    EXPECT_EQ(bit(8, 20), 0u) << "c20 is defined by the shader";
    EXPECT_EQ(vs->usage[17] & 1, 1u) << "page 0 holds an application constant";
    EXPECT_EQ(vs->usage[17] >> 1 & 1, 0u);
    ASSERT_NE(cilRegUseMask(20, x) & cilRegDefMask(20, x), 0u) << "the shader reads its c20";
    EXPECT_EQ(bit(0, 20), 1u);
    EXPECT_EQ(vs->usage[16] >> 1 & 1, 1u) << "page 1 holds a defined constant";
    EXPECT_EQ(vs->usage[16] & 1, 0u);
    EXPECT_EQ(vs->usage[60] & vs->usage[16], vs->usage[16]);
    // Every application constant bit names a register the shader reads
    // and does not define.
    for (uint32_t r = 0; r < 256; r++) {
        if (bit(8, r)) {
            EXPECT_TRUE(cilRegUseMask(r, x) && !cilRegDefMask(r, x)) << "c" << r;
        }
    }
    // Registers past the table's ordinary groups have no masks: the special
    // lists follow them, and the table ends there.
    for (uint32_t r : {32u, 47u, 100u, 255u}) {
        EXPECT_EQ(cilRegUseMask(r, x), 0u) << "c" << r;
        EXPECT_EQ(cilRegDefMask(r, x), 0u) << "c" << r;
    }
}

// A shader's literal constants go to its pages of the destination, from the
// request's offset: register r of page g at 256 g + 16 r. Runs of literal
// registers in two pages, and nothing of the application's c6 or of the
// bytes around them, which keep what the buffer held.
TEST_F(ShaderCodeTest, LiteralConstantsLandInTheirPagesAndNothingElseMoves)
{
    options_.vsFloatConstCount = 256;
    const float defs[5][4] = {
        {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}, {17, 18, 19, 20}};
    const uint32_t registers[5] = {3, 4, 5, 7, 20};
    __CilShader *vs = Create(D3D9Asm("vs_2_0")("def c3, 1.0, 2.0, 3.0, 4.0")("def c4, 5.0, 6.0, 7.0, 8.0")(
                                 "def c5, 9.0, 10.0, 11.0, 12.0")("def c7, 13.0, 14.0, 15.0, 16.0")(
                                 "def c20, 17.0, 18.0, 19.0, 20.0")("dcl 0x0, v0")("dcl 0x5, v1")(
                                 "dp4 oPos.x, v0, c3")("dp4 oPos.y, v0, c4")("dp4 oPos.z, v0, c5")(
                                 "dp4 oPos.w, v0, c7")("dp4 oT0.x, v1, c20")("dp4 oT0.y, v1, c6")
                                 .end());
    ASSERT_TRUE(vs);
    ASSERT_EQ(cilComputeShaderRegUsage(vs), S_OK);
    constexpr uint32_t kBase = 32;
    CilAllocRecord *bank = MakeBuffer(kBase + 2 * 256 + 64);
    std::vector<uint8_t> expected = Fill(bank, 0x41);
    for (uint32_t i = 0; i < 5; i++)
        std::memcpy(&expected[kBase + 16 * registers[i]], defs[i], 16);

    CilUploadRequest request = {};
    request.destination = bank;
    request.destinationOffset = kBase;
    ASSERT_EQ(cilEmitStreamState(&device_, vs, &request, nullptr), S_OK);
    Submit();
    const std::vector<uint8_t> got = Read(bank);
    for (uint32_t r = 0; r < 32; r++)
        EXPECT_EQ(std::memcmp(&got[kBase + 16 * r], &expected[kBase + 16 * r], 16), 0) << "c" << r;
    EXPECT_EQ(got, expected);
}

// A pixel shader's samplers: each declared slot gets the next compact index
// and its declaration in that index's user mask; other slots have none.
TEST_F(ShaderCodeTest, PixelSamplerSlotsTakeCompactIndicesInOrder)
{
    __CilShader *ps = Create(D3D9Asm("ps_2_0")("dcl 0x0, t0")("dcl 0x10000000, s1")("dcl 0x10000000, s5")(
                                 "texld r0, t0, s1")("texld r1, t0, s5")("add r0, r0, r1")("mov oC0, r0")
                                 .end());
    ASSERT_TRUE(ps);
    ASSERT_EQ(cilComputeShaderRegUsage(ps), S_OK);
    for (uint32_t slot = 0; slot < 128; slot++) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(ps->samplerMap[slot], slot == 1 ? 0u : slot == 5 ? 1u : 255u);
    }
    EXPECT_EQ(ps->samplerUsers[0], 1u);
    EXPECT_EQ(ps->samplerUsers[1], 2u);
    EXPECT_EQ(ps->declaredSlots[0], 1u << 1 | 1u << 5);
    for (uint32_t i = 2; i < 16; i++)
        EXPECT_EQ(ps->samplerUsers[i], 0u);
}

// A vertex shader's samplers take their slots and compact indices as a
// pixel shader's do: the vertex stage uploads the declared slots.
TEST_F(ShaderCodeTest, VertexSamplerSlotsTakeCompactIndicesInOrder)
{
    __CilShader *vs = Create(D3D9Asm("vs_3_0")("dcl 0x80000000, v0")("dcl 0x80000005, v1")("dcl 0x90000000, s2")(
                                 "dcl 0x80000000, o0")("dcl 0x8000000A, o1")("texldl r0, v1, s2")("mov o0, v0")(
                                 "mov o1, r0")
                                 .end());
    ASSERT_TRUE(vs);
    ASSERT_EQ(cilComputeShaderRegUsage(vs), S_OK);
    for (uint32_t slot = 0; slot < 128; slot++) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(vs->samplerMap[slot], slot == 2 ? 0u : 255u);
    }
    EXPECT_EQ(vs->samplerUsers[0], 1u);
    EXPECT_EQ(vs->declaredSlots[0], 1u << 2);
    for (uint32_t w = 1; w < 5; w++)
        EXPECT_EQ(vs->declaredSlots[w], 0u);
}

// The further constant banks: banks 1-3 flagged used get count x 16 bytes,
// an unflagged one none, a second call makes nothing new, and deletion
// gives the allocations back.
TEST_F(ShaderCodeTest, ConstantBanksAreMadeOnceAndGoWithTheShader)
{
    const size_t before = simd3dkmt::LiveAllocationCount();
    __CilShader *vs = Create(PositionAndTexture());
    ASSERT_TRUE(vs);
    ScContext *x = Context(vs);
    ASSERT_GE(x->constBankCount, 4u);
    x->constBanks[2].flags |= 1;
    x->constBanks[2].count = 3;
    x->constBanks[3].count = 5; // not flagged
    const size_t made = simd3dkmt::LiveAllocationCount();
    ASSERT_EQ(cilCreateShaderConstBanks(x, &device_), S_OK);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), made + 1);
    EXPECT_NE(vs->bankAllocations[2].handle, 0u);
    EXPECT_GE(vs->bankAllocations[2].size, 48u);
    EXPECT_EQ(vs->bankAllocations[2].allocKind, 22u);
    EXPECT_EQ(vs->bankAllocations[1].handle | vs->bankAllocations[3].handle, 0u);
    ASSERT_EQ(cilCreateShaderConstBanks(x, &device_), S_OK);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), made + 1);
    DeleteNow(vs);
    Submit(); // the code's placement still references its allocation
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), before);
}

// ---- Output list ------------------------------------------------------------------------

class OutputMapTest : public ShaderFixture
{
  protected:
    void SetUp() override
    {
        ShaderFixture::SetUp();
        if (HasFatalFailure())
            return;
        pixel_.type = kCilStagePixel;
        ASSERT_EQ(cilInitStageBinding(&device_, &pixel_), S_OK);
    }
    void TearDown() override
    {
        cilDestroyStageBinding(&device_, &pixel_);
        ShaderFixture::TearDown();
    }
    // The registers of the list, read from the bound area's 13.06 words.
    std::vector<uint32_t> List(uint32_t n) const
    {
        std::vector<uint32_t> out;
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(pixel_.state + 1);
        for (uint32_t i = 0; i < n; i++)
            out.push_back(bytes[i]);
        return out;
    }
    static uint32_t RegisterOfUsage(__CilShader *ps, uint32_t usage, uint32_t index)
    {
        const ScOutputDeclBlock &out = *scOutputOutputBlock(&Base(ps)->output, kCilStagePixel);
        const ScIoSlot *slot = FindSlot(out, usage, index);
        EXPECT_TRUE(slot) << "usage " << usage << " index " << index;
        return slot ? uint32_t(slot->c[0].hwNumber) / 4 : 0xFF;
    }
    __CilStageBinding pixel_ = {};
};

// Decoded from the area the front end copies: the enabled targets' output
// registers in target order, the depth output first when the shader writes
// one, the count in 13.04 bits 20-25; a stage with nothing to write says so
// in 7.00 bit 10.
TEST_F(OutputMapTest, EnabledTargetsListTheirOutputRegisters)
{
    __CilShader *ps =
        Create(D3D9Asm("ps_2_0")("dcl 0x0, t0")("mul r1, t0, t0")("mov oC0, t0")("mov oC1, r1").end());
    ASSERT_TRUE(ps);
    pixel_.shader = ps;
    const uint32_t c0 = RegisterOfUsage(ps, SC_USAGE_COLOR, 0), c1 = RegisterOfUsage(ps, SC_USAGE_COLOR, 1);
    struct Case {
        uint32_t flags;
        std::vector<uint32_t> list;
    } cases[] = {{0x1, {c0}}, {0x3, {c0, c1}}, {0x2, {c1}}, {0x5, {c0}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        CilOutputState state = {&pixel_, 0, c.flags};
        EXPECT_EQ(cilMapShaderOutputs(&state), 0u);
        const std::vector<RegWrite> area = Decode(pixel_.state, kCilPixelStatePackets);
        const uint32_t n = ValueOf(area, 13, 0x04) >> 20 & 0x3F;
        EXPECT_EQ(n, c.list.size());
        EXPECT_EQ(List(n), c.list);
        EXPECT_EQ(Base(ps)->outputListSize, 4 * c.list.size());
        EXPECT_EQ(ValueOf(area, 7, 0x00) & 0x400, 0u);
        EXPECT_EQ(ValueOf(area, 22, 0x00) & 2, 2u) << "targets are written";
    }
    // No target enabled: nothing to write, the count field 1.
    CilOutputState none = {&pixel_, 0, 0};
    EXPECT_EQ(cilMapShaderOutputs(&none), 1u);
    const std::vector<RegWrite> area = Decode(pixel_.state, kCilPixelStatePackets);
    EXPECT_EQ(ValueOf(area, 13, 0x04) >> 20 & 0x3F, 1u);
    EXPECT_EQ(ValueOf(area, 7, 0x00) & 0x400, 0x400u);
    // A depth output goes first while the outputs count.
    __CilShader *depth = Create(D3D9Asm("ps_2_0")("dcl 0x0, t0")("mov oC0, t0")("mov oDepth, t0.x").end());
    ASSERT_TRUE(depth);
    pixel_.shader = depth;
    CilOutputState withDepth = {&pixel_, 0, 0x201};
    EXPECT_EQ(cilMapShaderOutputs(&withDepth), 0u);
    const std::vector<uint32_t> list = List(2);
    EXPECT_EQ(list[0], RegisterOfUsage(depth, SC_USAGE_DEPTH, 0));
    EXPECT_EQ(list[1], RegisterOfUsage(depth, SC_USAGE_COLOR, 0));
    // Without a shader bound the stage outputs nothing.
    pixel_.shader = nullptr;
    CilOutputState unbound = {&pixel_, 0, 1};
    EXPECT_EQ(cilMapShaderOutputs(&unbound), 1u);
}

// The position and lane whose routing field names pixel input component
// 'target', or -1.
int32_t FedPosition(const uint32_t *block, uint32_t target, uint32_t *lane)
{
    const uint32_t positions = block[kLinkOutputCount] >> 20 & 0x3F;
    for (uint32_t k = 0; k < positions; k++)
        for (uint32_t l = 0; l < 4; l++) {
            const uint32_t word = block[kLinkPixelRouting + k];
            const uint32_t field = word >> 8 * l & 0x3F;
            if ((field & 0x20) && (field & 0xF) + (word >> 30 & 1) * 16 == target) {
                *lane = l;
                return int32_t(k);
            }
        }
    return -1;
}

// The pixel shader divides its perspective inputs by its divisor inputs
// (usage 32): each is fed from a position whose components all read 1.0
// interpolated with perspective, which the engine delivers as 1/w.
TEST_F(LinkageTest, DivisorInputsAreFedOneOverW)
{
    __CilShader *vs =
        Create(D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0xA, v1")("mov oPos, v0")("mov oD0, v1").end());
    __CilShader *ps = Create(D3D9Asm("ps_2_0")("dcl 0x0, v0")("mov oC0, v0").end());
    ASSERT_TRUE(vs && ps);
    Identify(vs, ps);
    Step(vs, ps);
    const ScInputDeclBlock &inputs = *scOutputInputBlock(&Base(ps)->output, kCilStagePixel);
    uint32_t divisors = 0;
    for (uint32_t s = 0; s < SC_INPUT_SLOTS; s++) {
        const ScIoSlot *in = (inputs.mask >> s & 1) ? inputs.slots[s] : nullptr;
        for (uint32_t c = 0; in && c < 4; c++) {
            if (!(in->c[c].flags & SC_IOC_PRESENT) || in->c[c].usage != 32 || in->c[c].hwNumber < 0)
                continue;
            uint32_t lane = 0;
            const int32_t k = FedPosition(last_, uint32_t(in->c[c].hwNumber), &lane);
            ASSERT_GE(k, 0) << "divisor component " << c << " not fed";
            const uint32_t control = last_[kLinkControlWords + k];
            EXPECT_EQ(control >> (2 + 3 * lane) & 7, 5u) << "reads 1.0";
            EXPECT_EQ(control & 2, 2u) << "interpolated with perspective";
            divisors++;
        }
    }
    EXPECT_GE(divisors, 1u) << "the compile divides its colour input";
    // The colour itself still comes from the vertex colour.
    const uint32_t colour = last_[kLinkControlWords + 0];
    EXPECT_EQ(colour & 2, 2u);
}

// The vertex side's point size has a position of its own after the
// inputs, named by reg 4.03, and counts as special: the position counts
// of 3.A0 and 4.00 leave it out.
TEST_F(LinkageTest, ThePointSizeTakesAPositionAfterTheInputs)
{
    __CilShader *vs = Create(
        D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0x5, v1")("mov oPos, v0")("mov oT0, v1")("mov oPos2.x, v1.x")
            .end());
    __CilShader *ps = Create(D3D9Asm("ps_2_0")("dcl 0x0, t0")("mov oC0, t0").end());
    ASSERT_TRUE(vs && ps);
    const ScOutputDeclBlock &outputs = *scOutputOutputBlock(&Base(vs)->output, kCilStageVertex);
    uint32_t slot = 0;
    const ScIoSlot *size = nullptr;
    for (uint32_t s = 0; s < SC_OUTPUT_SLOTS && !size; s++) {
        const ScIoSlot *io = (outputs.mask >> s & 1) ? outputs.slots[s] : nullptr;
        for (uint32_t c = 0; io && c < 4 && !size; c++)
            if ((io->c[c].flags & SC_IOC_PRESENT) && io->c[c].usage == SC_USAGE_POINT_SIZE)
                size = io, slot = c;
    }
    ASSERT_TRUE(size) << "the vertex shader writes its point size";
    Identify(vs, ps);
    Step(vs, ps);
    const uint32_t positions = last_[kLinkOutputCount] >> 20 & 0x3F;
    const std::vector<RegWrite> writes = Decode(last_, kCilLinkageDwords);
    const uint32_t special = ValueOf(writes, 4, 0x03);
    ASSERT_EQ(special >> 24 & 1, 1u);
    const uint32_t k = special >> 19 & 0x1F;
    EXPECT_EQ(special >> 17 & 3, slot) << "the component";
    EXPECT_EQ(k + 1, positions) << "the last position";
    const uint32_t reg = last_[kLinkOutputMap + k / 4] >> 8 * (k % 4) & 0xFF;
    EXPECT_EQ(reg, uint32_t(size->c[slot].hwNumber) / 4);
    EXPECT_EQ(ValueOf(writes, 3, 0xA0) & 0x1F, positions - 1);
    EXPECT_EQ(ValueOf(writes, 4, 0x00) >> 8 & 0x1F, positions - 1);
}

// A variant that adds a clip distance for a user clip plane carries it in
// its clip words, and the linkage gives the distance the first position.
TEST_F(ShaderVariantTest, AClipPlaneVariantProgramsItsDistanceAndLinksItFirst)
{
    SetKey(kKeyClipPlane0);
    __CilShaderVariant *v = nullptr;
    ASSERT_EQ(Find(&v), 1u);
    ASSERT_EQ(cilBindShaderVariant(&binding_, &device_, v), S_OK);
    const int32_t distance = OutputRegister(v, kUsageClipDistance, 0);
    ASSERT_GE(distance, 0);
    const std::vector<RegWrite> regs = Decode(v->regs, v->regDwords);
    uint32_t mask = 0;
    const uint32_t clip = ValueOf(regs, 3, 0xA1, &mask);
    EXPECT_EQ(mask, 0x1FFFE000u);
    EXPECT_EQ(clip >> 13 & 0xF, 1u << (distance & 3)) << "the distance's component in the first nibble";
    EXPECT_EQ(clip >> 21 & 0xF, 0u) << "no cull distance";
    EXPECT_EQ(ValueOf(regs, 3, 0xA0) >> 19 & 3, 1u);

    __CilShader *ps = Create(D3D9Asm("ps_2_0")("dcl 0x0, v0")("mov oC0, v0").end());
    ASSERT_TRUE(ps);
    uint32_t block[kCilLinkageDwords];
    ASSERT_NO_FATAL_FAILURE(Link(ps, block));
    EXPECT_EQ(block[kLinkOutputMap] & 0xFF, uint32_t(distance) / 4)
        << "position 0 is the distance's register";
    const std::vector<RegWrite> writes = Decode(block, kCilLinkageDwords);
    EXPECT_EQ(ValueOf(writes, 3, 0xA1) >> 29 & 3, 1u) << "one clip declaration linked";
    EXPECT_EQ(ValueOf(writes, 3, 0xA0) >> 21 & 1, 1u);
}

// ---- Start-up state -------------------------------------------------------------------

class StartupTest : public ShaderFixture
{
  protected:
    void SetUp() override
    {
        ShaderFixture::SetUp();
        if (HasFatalFailure())
            return;
        const uint32_t stages[3] = {kCilStageVertex, kCilStageGeometry, kCilStagePixel};
        for (uint32_t i = 0; i < 3; i++) {
            stages_[i].type = stages[i];
            ASSERT_EQ(cilInitStageBinding(&device_, &stages_[i]), S_OK);
        }
    }
    void TearDown() override
    {
        for (__CilStageBinding &b : stages_)
            cilDestroyStageBinding(&device_, &b);
        ShaderFixture::TearDown();
    }
    // Writes the start-up stream into its command space, submits it
    // through qxkmd and lets the engine run it; the dwords written.
    uint32_t Start()
    {
        uint32_t *start = nullptr;
        __CmSpaceRequest space = {};
        space.count = kCilStartupDwords;
        space.writePointer = &start;
        EXPECT_EQ(cmGetSpace(&head_, &space), S_OK);
        if (!start)
            return 0;
        uint32_t *at = start;
        EXPECT_EQ(cilEmitStartupState(&device_, &stages_[0], &stages_[1], &stages_[2], &at), S_OK);
        const uint32_t n = uint32_t(at - start);
        EXPECT_LE(n, kCilStartupDwords);
        EXPECT_EQ(at[-1], kCilStartupClose);
        cmCommit(&head_, 0, n);
        Submit();
        return n;
    }
    uint32_t Engine(uint32_t block, uint32_t reg) const
    {
        return engine_->EngineRegister(simhw::EngineAddress(block, reg));
    }
    __CilStageBinding stages_[3] = {};
};

// Context switching allowed, then refused by the option: reg 3.A5 and the
// two switch bits follow it.
TEST_F(StartupTest, ContextSwitchingSetsItsThreeFields)
{
    for (uint32_t disable : {0u, 1u}) {
        SCOPED_TRACE(disable);
        device_.options.QxGDW_DisableHWContextSwitch = disable;
        ASSERT_GT(Start(), kCilStartupBlockDwords);
        EXPECT_EQ(Engine(3, 0xA5), disable ? 0u : 64u);
        EXPECT_EQ(Engine(4, 0x03) >> 31, disable ? 0u : 1u);
        EXPECT_EQ(Engine(5, 0x00) >> 5 & 1, disable ? 0u : 1u);
    }
}

// The execution-unit configuration: nibble k of the mask gives field k of
// 10.E0 (its count less one, or the field's own value for an empty nibble)
// and of 10.E2 (2 empty, 0 for four units, else 1).
TEST_F(StartupTest, TheUnitConfigurationFillsItsFields)
{
    struct Case {
        uint32_t mask;
        uint32_t e0[4], e2[4];
    } cases[] = {{3, {2, 1, 2, 2}, {1, 2, 2, 2}},
                 {0x4321, {0, 1, 2, 3}, {1, 1, 1, 0}},
                 {0, {0, 1, 2, 2}, {2, 2, 2, 2}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        device_.options.QxGDW_EuConfigMask = c.mask;
        Start();
        for (uint32_t k = 0; k < 4; k++) {
            EXPECT_EQ(Engine(10, 0xE0) >> 2 * k & 3, c.e0[k]) << "field " << k;
            EXPECT_EQ(Engine(10, 0xE2) >> 2 * k & 3, c.e2[k]) << "field " << k;
        }
    }
}

// The stage base registers point at each stage's descriptor allocation in
// 256-byte windows and, for Direct3D 9, at the constant windows; chip 14
// ends the block with reg 29.20.
TEST_F(StartupTest, StageWindowsArePatchedToTheirAllocations)
{
    std::vector<uint8_t> descriptors[3], tables[3];
    for (uint32_t s = 0; s < 3; s++) {
        descriptors[s] = Fill(&stages_[s].allocations[kCilBindingDescriptors], uint8_t(11 * s + 1));
        tables[s] = Fill(&stages_[s].allocations[kCilBindingConstants], uint8_t(11 * s + 5));
    }
    Start();
    // What the engine reads at a register's address: the bytes there.
    const auto at = [&](uint32_t address, uint32_t bytes) {
        std::vector<uint8_t> out(bytes);
        EXPECT_TRUE(engine_->ReadGpu(address, out.data(), bytes)) << std::hex << address;
        return out;
    };
    const uint32_t windows[3][2] = {{10, 0x78}, {10, 0xC4}, {13, 0x2C}};
    const uint32_t constants[3][2] = {{10, 0x55}, {10, 0xA1}, {13, 0x11}};
    for (uint32_t s = 0; s < 3; s++) {
        SCOPED_TRACE(stages_[s].type);
        for (uint32_t k = 0; k < 8; k++) {
            const uint32_t address = Engine(windows[s][0], windows[s][1] + k);
            std::vector<uint8_t> want(descriptors[s].begin() + 256 * k,
                                      descriptors[s].begin() + 256 * k + 256);
            // The vertex stage reads its windows from the kernel's table of
            // the submission, which holds only descriptors the buffer wrote
            // as inline data: none here.
            if (s == 0)
                want.assign(256, 0);
            EXPECT_EQ(at(address, 256), want) << "window " << k;
        }
        const uint32_t offsets[3] = {4096, 4352, 4608};
        for (uint32_t k = 0; k < 3; k++) {
            const uint32_t address = Engine(constants[s][0], constants[s][1] + k);
            const std::vector<uint8_t> want(tables[s].begin() + offsets[k],
                                            tables[s].begin() + offsets[k] + 256);
            EXPECT_EQ(at(address, 256), want) << "constant window " << k;
        }
    }
    EXPECT_EQ(Engine(29, 0x20), 1u << 10 | 1u << 13);
    EXPECT_EQ(Engine(3, 0xA0) >> 22 & 1, 1u) << "a Direct3D 9 device";
    EXPECT_EQ(Engine(3, 0xBC), 0x1FFF1FFFu);
}

// ---- Binding state --------------------------------------------------------------------

class DrawStateTest : public ShaderFixture
{
  protected:
    void SetUp() override
    {
        ShaderFixture::SetUp();
        ASSERT_EQ(cilDriverIdBase[kCilReferenceKinds], 956u);
        table_.resize(cilDriverIdBase[kCilReferenceKinds]);
    }
    std::vector<__CmSlotEntry> table_;
    void Bind(uint32_t driverId, uint32_t slot, const CilAllocRecord *record, uint32_t offset)
    {
        table_[cilDriverIdBase[driverId] + slot] = {Svc(*record), offset};
    }
};

// A run whose only bound slot is 5 writes six words with one patched
// entry; through qxkmd the engine's registers then name the bound bytes.
TEST_F(DrawStateTest, BoundSlotsAreWrittenAgainWithTheirAllocations)
{
    CilAllocRecord *descriptors = MakeBuffer(4096), *code = MakeBuffer(4096);
    const std::vector<uint8_t> d = Fill(descriptors, 3), c = Fill(code, 9);
    Bind(19, 5, descriptors, 512);
    Bind(18, 0, code, 256);
    device_.syncPending = 0;
    std::vector<uint32_t> words(kCilDrawStateDwords);
    uint32_t *at = words.data();
    ASSERT_EQ(cilEmitDrawState(table_.data(), &device_, &at), S_OK);
    const std::vector<uint32_t> written(words.data(), at);
    // The two runs and the six device command words.
    ASSERT_EQ(written.size(), 2u + 7u + 6u);
    EXPECT_EQ(written[0], 0x25002948u) << "10.52, one register";
    EXPECT_EQ(written[2], 0x250529E0u) << "10.78, six registers";
    for (uint32_t i = 3; i < 9; i++)
        EXPECT_EQ(written[i], 0u);
    EXPECT_EQ(written[9] >> 24, 0x54u);
    // The slot outside a driver id's part, and a run of nothing bound.
    uint32_t probe[16];
    EXPECT_EQ(cilEmitBindingRun(9, &device_, table_.data(), probe, 10, 0x78, 19, 0, 0), probe);
    EXPECT_EQ(cilEmitBindingRun(4, &device_, table_.data(), probe, 10, 0x78, 19, 0, 0), probe);

    // Through the kernel driver: the patched words reach the engine.
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    space.count = kCilDrawStateDwords;
    space.writePointer = &start;
    ASSERT_EQ(cmGetSpace(&head_, &space), S_OK);
    at = start;
    ASSERT_EQ(cilEmitDrawState(table_.data(), &device_, &at), S_OK);
    cmCommit(&head_, 0, uint32_t(at - start));
    Submit();
    const auto bytesAt = [&](uint32_t address) {
        std::vector<uint8_t> out(64);
        EXPECT_TRUE(engine_->ReadGpu(address, out.data(), 64));
        return out;
    };
    // The vertex window names the kernel's table, empty without inline
    // descriptors, never the allocation's bytes.
    EXPECT_NE(bytesAt(engine_->EngineRegister(simhw::EngineAddress(10, 0x78 + 5))),
              std::vector<uint8_t>(d.begin() + 512, d.begin() + 576));
    EXPECT_EQ(bytesAt(engine_->EngineRegister(simhw::EngineAddress(10, 0x78 + 5))),
              std::vector<uint8_t>(64, 0));
    EXPECT_EQ(bytesAt(engine_->EngineRegister(simhw::EngineAddress(10, 0x52))),
              std::vector<uint8_t>(c.begin() + 256, c.begin() + 320));
}

// A pending synchronisation puts the chip-14 words first.
TEST_F(DrawStateTest, APendingSyncComesFirst)
{
    device_.syncPending = 1;
    std::vector<uint32_t> words(kCilDrawStateDwords);
    uint32_t *at = words.data();
    ASSERT_EQ(cilEmitDrawState(table_.data(), &device_, &at), S_OK);
    ASSERT_EQ(cilDeviceChipCode(&device_), kCilChip14);
    ASSERT_EQ(at - words.data(), 8);
    EXPECT_EQ(words[0], 0x54005808u);
    EXPECT_EQ(words[1], 0x54001C40u);
}
// Model-4 linkage matches by register index alone: every input is fed by
// the vertex output of its index whatever the usages (a constant input from
// a generic output), constant inputs take the first vertex's value, an input
// no output feeds reads zeros, and the primitive ID is the pixel special
// input: a position of its own, named by reg 11.4E and the low byte of 4.03.
TEST_F(LinkageTest, ModelFourInputsAreFedByIndexAndThePrimitiveIdIsTheSpecialInput)
{
    __CilShader *vs = Create(Sm4Asm("vs_4_0")("dcl_input v0.xyzw")("dcl_output_siv o0.xyzw, position")(
                                 "dcl_output o1.xy")("dcl_output o2.xyzw")("dcl_output o4.xyzw")(
                                 "mov o0, v0")("mov o1.xy, v0")("mov o2, v0.wzyx")("mov o4, v0.yxwz")
                                 .end());
    __CilShader *ps =
        Create(Sm4Asm("ps_4_0")("dcl_input_ps linear v1.xy")("dcl_input_ps linear v2.xyzw")(
                   "dcl_input_ps_sgv constant v3.x, primitive_id")("dcl_input_ps constant v4.xy")(
                   "dcl_input_ps linear v5.xyzw")("dcl_output o0.xyzw")("dcl_temps 1")("utof r0.x, v3.x")(
                   "add r0, v2, r0.xxxx")("add r0, r0, v1.xyxy")("add r0, r0, v4.xyxy")("add o0, r0, v5")
                   .end());
    ASSERT_TRUE(vs && ps);
    Identify(vs, ps);
    Step(vs, ps);
    const std::vector<RegWrite> writes = Decode(last_, kCilLinkageDwords);
    const ScOutputDeclBlock &outputs = *scOutputOutputBlock(&Base(vs)->output, kCilStageVertex);
    const ScInputDeclBlock &inputs = *scOutputInputBlock(&Base(ps)->output, kCilStagePixel);
    const uint32_t positions = last_[kLinkOutputCount] >> 20 & 0x3F;
    // The position feeding pixel input component word h, or -1.
    auto positionOf = [&](uint32_t c, int32_t h) {
        for (uint32_t k = 0; k < positions; k++) {
            const uint32_t word = last_[kLinkPixelRouting + k];
            const uint32_t field = word >> 8 * c & 0x3F;
            if ((field & 0x20) && (field & 0xF) + (word >> 30 & 1) * 16 == uint32_t(h))
                return int32_t(k);
        }
        return -1;
    };
    uint32_t linked = 0, special = 0;
    for (uint32_t s = 0; s < SC_INPUT_SLOTS; s++) {
        const ScIoSlot *in = (inputs.mask >> s & 1) ? inputs.slots[s] : nullptr;
        if (!in || !(in->c[0].flags & SC_IOC_PRESENT) || in->c[0].usage == 32)
            continue;
        const uint32_t usage = in->c[0].usage, index = in->c[0].flags >> SC_IOC_USAGE_INDEX_SHIFT;
        SCOPED_TRACE(testing::Message() << "input " << s << " usage " << usage << " index " << index);
        const ScIoSlot *source = nullptr;
        for (uint32_t o = 0; o < SC_OUTPUT_SLOTS && !source; o++)
            if ((outputs.mask >> o & 1) && outputs.slots[o] &&
                (outputs.slots[o]->c[0].flags & SC_IOC_PRESENT) &&
                (outputs.slots[o]->c[0].flags >> SC_IOC_USAGE_INDEX_SHIFT) == index)
                source = outputs.slots[o];
        for (uint32_t c = 0; c < 4; c++) {
            if (!(in->c[c].flags & SC_IOC_PRESENT))
                continue;
            const int32_t k = positionOf(c, in->c[c].hwNumber);
            ASSERT_GE(k, 0) << "component " << c << " not fed";
            const uint32_t control = last_[kLinkControlWords + k];
            const uint32_t select = control >> (2 + 3 * c) & 7;
            if (usage == 26) {
                // The engine's primitive ID lands in this component.
                const uint32_t word = ValueOf(writes, 11, 0x4E);
                EXPECT_EQ(word >> 15 & 1, 1u);
                EXPECT_EQ(word >> 8 & 0x7F, 4 * uint32_t(k) + c);
                EXPECT_EQ(word >> 6 & 1, 0u) << "not the OpenGL client";
                EXPECT_EQ(ValueOf(writes, 4, 0x03) & 0xFF, (uint32_t(in->c[c].hwNumber) & 0x7F) | 0x80);
                special++;
                continue;
            }
            EXPECT_EQ(control & 1, usage == 28 ? 1u : 0u) << "constant interpolation";
            if (!source) {
                EXPECT_EQ(select, 4u) << "an unfed input reads zeros";
                continue;
            }
            const uint32_t reg = last_[kLinkOutputMap + k / 4] >> 8 * (k % 4) & 0xFF;
            ASSERT_GE(source->c[c].hwNumber, 0);
            EXPECT_EQ(reg, uint32_t(source->c[c].hwNumber) / 4);
            EXPECT_EQ(select, uint32_t(source->c[c].hwNumber) & 3);
            linked++;
        }
    }
    EXPECT_EQ(linked, 2u + 4u + 2u) << "v1.xy, v2 and v4.xy fed";
    EXPECT_EQ(special, 1u);
    // The special input is left out of the position counts.
    EXPECT_EQ(ValueOf(writes, 3, 0xA0) & 0x1F, positions - 1);
}
// A register may hold several inputs of their own usages and indices, on
// either side: each pixel input component is fed by the same component of
// the vertex output of its usage and index.
TEST_F(LinkageTest, InputsSharingARegisterAreEachFedByTheirOwnOutput)
{
    struct Case {
        const char *name;
        std::vector<std::string> vertex, pixel;
    };
    const Case cases[] = {
        {"the pixel shader packs",
         {"dcl 0x5, o1.xy", "dcl 0x10005, o2.zw", "dcl 0xA, o3", "mov o1.xy, v0", "mov o2.zw, v0.wzyx",
          "mov o3, v0"},
         {"dcl 0x5, v0.xy", "dcl 0x10005, v0.zw", "dcl 0xA, v1", "add r0, v0, v1", "mov oC0, r0"}},
        {"the vertex shader packs",
         {"dcl 0x5, o1.xy", "dcl 0x10005, o1.zw", "dcl 0xA, o2.x", "dcl 0x2000A, o2.yzw", "mov o1.xy, v0",
          "mov o1.zw, v0.wzyx", "mov o2, v0.yxzw"},
         {"dcl 0x5, v0.xy", "dcl 0x10005, v1.zw", "dcl 0xA, v2.x", "dcl 0x2000A, v2.yzw", "add r0, v0, v1",
          "add r0, r0, v2", "mov oC0, r0"}},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        D3D9Asm vsAsm("vs_3_0");
        vsAsm("dcl 0x0, v0")("dcl 0x0, o0")("mov o0, v0");
        D3D9Asm psAsm("ps_3_0");
        for (const std::string &line : t.vertex)
            vsAsm(line);
        for (const std::string &line : t.pixel)
            psAsm(line);
        __CilShader *vs = Create(vsAsm.end());
        __CilShader *ps = Create(psAsm.end());
        ASSERT_TRUE(vs && ps);
        Identify(vs, ps);
        Step(vs, ps);
        const ScOutputDeclBlock &outputs = *scOutputOutputBlock(&Base(vs)->output, kCilStageVertex);
        const ScInputDeclBlock &inputs = *scOutputInputBlock(&Base(ps)->output, kCilStagePixel);
        const uint32_t positions = last_[kLinkOutputCount] >> 20 & 0x3F;
        uint32_t fed = 0;
        for (uint32_t s = 0; s < 32; s++) {
            const ScIoSlot *in = (inputs.mask >> s & 1) ? inputs.slots[s] : nullptr;
            for (uint32_t c = 0; in && c < 4; c++) {
                const ScIoComponent &ic = in->c[c];
                if (!(ic.flags & SC_IOC_PRESENT) || ic.usage > 13)
                    continue;
                const uint32_t usage = ic.usage, index = ic.flags >> SC_IOC_USAGE_INDEX_SHIFT;
                SCOPED_TRACE(testing::Message()
                             << "usage " << usage << " index " << index << " component " << c);
                // The vertex output component of the same usage, index and lane.
                int32_t word = -1;
                for (uint32_t o = 0; o < SC_OUTPUT_SLOTS; o++) {
                    const ScIoSlot *out = (outputs.mask >> o & 1) ? outputs.slots[o] : nullptr;
                    if (out && (out->c[c].flags & SC_IOC_PRESENT) && out->c[c].usage == usage &&
                        (out->c[c].flags >> SC_IOC_USAGE_INDEX_SHIFT) == index)
                        word = out->c[c].hwNumber;
                }
                ASSERT_GE(word, 0) << "the vertex shader writes it";
                bool found = false;
                for (uint32_t k = 0; k < positions && !found; k++) {
                    const uint32_t field = last_[kLinkPixelRouting + k] >> 8 * c & 0x3F;
                    if (!(field & 0x20) || (field & 0xF) != (uint32_t(ic.hwNumber) & 15))
                        continue;
                    found = true;
                    EXPECT_EQ(last_[kLinkOutputMap + k / 4] >> 8 * (k % 4) & 0xFF, uint32_t(word) / 4);
                    EXPECT_EQ(last_[kLinkControlWords + k] >> (2 + 3 * c) & 7, uint32_t(word) & 3);
                }
                EXPECT_TRUE(found) << "not fed";
                fed++;
            }
        }
        EXPECT_EQ(fed, 8u);
        DeleteNow(vs);
        DeleteNow(ps);
        link_.lastEmitted = -1;
    }
}

// Reg 17.12 counts the pixel shader's resources (bits 12-16) and carries
// the chip's texture extra (24 on chips 13 and 14, 48 on chip 16) when a
// bound stage samples a resource or the pixel variant's patches fetch.
TEST_F(LinkageTest, TheTextureCountWordCountsResourcesAndTakesTheChipsExtraWhenAStageSamples)
{
    __CilShader *vs =
        Create(D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0x5, v1")("mov oPos, v0")("mov oT0, v1").end());
    __CilShader *textured = Create(
        D3D9Asm("ps_2_0")("dcl 0x0, t0")("dcl 0x10000000, s0")("texld r0, t0, s0")("mov oC0, r0").end());
    __CilShader *plain = Create(D3D9Asm("ps_2_0")("dcl 0x0, t0")("mov oC0, t0").end());
    ASSERT_TRUE(vs && textured && plain);
    struct Row {
        const char *name;
        uint32_t chip;
        __CilShader *ps;
        uint32_t patchFlags, resources, extra;
    };
    const Row rows[] = {
        {"chip 16 sampling", kCilChip16, textured, 0, 1, 48},
        {"chip 13 sampling", kCilChip13, textured, 0, 1, 24},
        {"chip 14 sampling", kCilChip14, textured, 0, 1, 24},
        {"nothing sampled", kCilChip16, plain, 0, 0, 0},
        {"a patch fetches", kCilChip16, plain, 0x80000, 0, 48},
        {"the other patch", kCilChip13, plain, 0x20000, 0, 24},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        __CilChip chip;
        __CilDevice device;
        CopyOnChip(row.chip, &chip, &device);
        Base(row.ps)->patchFlags = row.patchFlags;
        uint32_t key[kCilLinkageKeyWords] = {};
        uint32_t block[kCilLinkageDwords];
        std::memcpy(block, link_.templateBlock, sizeof block);
        const CilLinkageBuild build = {vs, nullptr, row.ps, nullptr, block, key};
        ASSERT_EQ(cilBuildStageLinkage(&build, &device), S_OK);
        Base(row.ps)->patchFlags = 0;
        uint32_t mask = 0;
        const uint32_t word = ValueOf(Decode(block, kCilLinkageDwords), 17, 0x12, &mask);
        EXPECT_EQ(mask, 0x1FFFEu);
        EXPECT_EQ(word >> 12 & 0x1F, row.resources);
        EXPECT_EQ(word & 0xFFE, row.extra);
    }
}
// The texture words of the resource declarations whose coordinates come
// straight from a linked input, on a chip that takes them (its compiles
// record such samples when the pixel input limit is on): the coordinate
// words (a declaration reading as the previous one shares its word; bit 12
// ends them), the coordinate sources (01: reads the default) and the
// sampling words (type, sampler, slot, projection, coordinate sample).
TEST_F(LinkageTest, ResourceDeclarationsTakeTheirTextureWords)
{
    options_.chipCode = kCilChip16;
    options_.psInputLimit = 16;
    __CilShader *vs = Create(
        D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0x5, v1")("mov oPos, v0")("mov oT0, v1")("mov oT1, v1.yxzw")
            .end());
    __CilShader *ps =
        Create(D3D9Asm("ps_2_0")("dcl 0x0, t0")("dcl 0x0, t1.xy")("dcl 0x10000000, s0")("dcl 0x10000000, s1")(
                   "dcl 0x10000000, s2")("dcl 0x18000000, s3")("texld r0, t0, s0")("texld r1, t0, s1")(
                   "texld r2, t1, s2")("texldp r3, t0, s3")("add r0, r0, r1")("add r0, r0, r2")(
                   "add r0, r0, r3")("mov oC0, r0")
                   .end());
    ASSERT_TRUE(vs && ps);
    const std::vector<RegWrite> writes = BuildOnChip16(vs, ps);
    // x, y and z from components 0-2 (bits 1-6); the projected one's
    // divisor from component 3 (bits 7-8) with bit 9.
    const uint32_t xyz = 0 << 1 | 1 << 3 | 2 << 5, projected = xyz | 3 << 7 | 1 << 9;
    // The second declaration shares the first one's word; the third reads
    // as they do but from another position.
    const uint32_t words[16] = {xyz, xyz, projected | 1 << 12};
    for (uint32_t i = 0; i < 16; i++)
        EXPECT_EQ(ValueOf(writes, 9, 0x01 + i), words[i]) << "coordinate word " << i;
    struct Declaration {
        uint32_t sources, sampling;
    };
    // Type 2 (the compiler's D3D9 sample word), sampler and slot, bit 28
    // projected, bit 29 a texture coordinate with no point sprites.
    const Declaration declarations[] = {
        {0x40, 2u << 12 | 0u << 17 | 0u << 24 | 1u << 29},
        {0x40, 2u << 12 | 1u << 17 | 1u << 24 | 1u << 29},
        {0x40, 2u << 12 | 2u << 17 | 2u << 24 | 1u << 29},
        {0x00, 2u << 12 | 3u << 17 | 3u << 24 | 1u << 28 | 1u << 29},
    };
    for (uint32_t d = 0; d < 16; d++) {
        SCOPED_TRACE(testing::Message() << "declaration " << d);
        const Declaration expected = d < std::size(declarations) ? declarations[d] : Declaration{};
        uint32_t mask = 0;
        EXPECT_EQ(ValueOf(writes, 17, 0x02 + d, &mask), expected.sampling);
        EXPECT_EQ(mask, 0xFFFF3FFFu);
        EXPECT_EQ(ValueOf(writes, 17, 0xD4 + d), expected.sources);
    }
    EXPECT_EQ(ValueOf(writes, 17, 0x12) >> 12 & 0x1F, 4u) << "four resources";
}

// Below pixel shader 1.4 the pixel variant's key decides projection: word 4
// names the projected stages, word 3 per stage the divisor component + 1.
// Later models keep their own projection (texldp) and ignore those words.
TEST_F(LinkageTest, BelowOneFourTheKeyProjectsTheStagesItNames)
{
    options_.chipCode = kCilChip16;
    options_.psInputLimit = 16;
    __CilShader *vs = Create(
        D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0x5, v1")("mov oPos, v0")("mov oT0, v1")("mov oT1, v1.yxzw")
            .end());
    ASSERT_TRUE(vs);
    constexpr uint32_t xyz = 0 << 1 | 1 << 3 | 2 << 5, plain = 2u << 12 | 1u << 29;
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        uint32_t words[2];                  // reg 9.01
        uint32_t sources[2], projection[2]; // reg 17.D4; 17.02 bit 28
    } cases[] = {
        {"ps_1_1: stage 1 divided by z",
         {"tex t0", "tex t1", "add r0, t0, t1"},
         {xyz, xyz | 2 << 7 | 1 << 9 | 1 << 12},
         {0x40, 0},
         {0, 1u << 28}},
        {"ps_2_0: the key's words do not apply",
         {"dcl 0x0, t0", "dcl 0x0, t1", "dcl 0x10000000, s0", "dcl 0x10000000, s1", "texld r0, t0, s0",
          "texld r1, t1, s1", "add r0, r0, r1", "mov oC0, r0"},
         {xyz, xyz | 1 << 12},
         {0x40, 0x40},
         {0, 0}},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        D3D9Asm psAsm(t.lines.size() == 3 ? "ps_1_1" : "ps_2_0");
        for (const std::string &line : t.lines)
            psAsm(line);
        __CilShader *ps = Create(psAsm.end());
        ASSERT_TRUE(ps);
        // Stage 1 projected (word 4 bit 1) by component 2 (word 3 field 1 = 3).
        const uint32_t divisors = 3u << 4, stages = 1u << 1;
        std::memcpy(Base(ps)->key + 12, &divisors, 4);
        std::memcpy(Base(ps)->key + 16, &stages, 4);
        const std::vector<RegWrite> writes = BuildOnChip16(vs, ps);
        for (uint32_t d = 0; d < 2; d++) {
            SCOPED_TRACE(testing::Message() << "declaration " << d);
            EXPECT_EQ(ValueOf(writes, 9, 0x01 + d), t.words[d]);
            EXPECT_EQ(ValueOf(writes, 17, 0xD4 + d), t.sources[d]);
            EXPECT_EQ(ValueOf(writes, 17, 0x02 + d), plain | d << 17 | d << 24 | t.projection[d]);
        }
    }
}

} // namespace
