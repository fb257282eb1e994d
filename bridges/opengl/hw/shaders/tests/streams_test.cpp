// The token streams of the fixed-function vertex shader generator and the
// shader record's bounds, over a hardware context that has only its
// allocation callbacks and the generator's state: each expected stream is
// the shader's text assembled by the test's own assembler.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "compiler/testing/d3d9_asm.h"
#include "counting_alloc.h"
#include "hw/hw_context.h"
#include "hw/shaders/ffvs.h"
#include "hw/shaders/records.h"

namespace gl_shader_streams_test
{

// Compares the words the generator emits with streams assembled from text, so a wrong token,
// register or order fails. The fixture stores a key and the matching mode in the generator's
// state; Write() then runs the generator, copies the tokens out of its buffer and leaves the
// filled entry in entry_ until the next run. Other state a test sets, such as
// noConstantAttributes, carries over to later runs in that test. ShaderRecords borrows the fixture
// for its context and for the allocation count, which has to be back at zero when a test ends.
class FfVsStreams : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        hw_ = std::make_unique<__GlHwContext>();
        hw_->os = GlCountingAlloc::Block();
        ASSERT_TRUE(__glHwInitFfVertexState(hw_.get()));
    }
    void TearDown() override
    {
        __glHwTermFfVertexState(hw_.get());
        EXPECT_EQ(GlCountingAlloc::live, 0);
    }
    __GlFfVsState &State() { return hw_->shaderState.ffVs; }
    // The stream of a key, with the entry it filled.
    std::vector<ULONG> Generate(std::initializer_list<uint32_t> words)
    {
        // Words not given stay zero, so {0x81000000, 1} sets key0 and key1 and clears the other
        // five. The list may hold at most seven.
        uint32_t w[7] = {};
        uint32_t i = 0;
        for (uint32_t v : words)
            w[i++] = v;
        return Generate(__GlFfVsKey{w[0], w[1], w[2], w[3], w[4], w[5], w[6]});
    }
    std::vector<ULONG> Generate(const __GlFfVsKey &key)
    {
        // Mode 0 makes the generator read key, mode 1 passThroughKey. Both helpers set it on each
        // run, so a test can mix them in any order.
        State().mode = 0;
        State().key = key;
        return Write();
    }
    std::vector<ULONG> PassThrough(uint32_t key)
    {
        State().mode = 1;
        State().passThroughKey = key;
        return Write();
    }
    std::vector<ULONG> Write()
    {
        // Clearing the entry first means that a slot the generator does not touch reads 0, which
        // is how a test tells "left alone" from "marked kUnused".
        entry_ = {};
        uint32_t bytes = 0;
        EXPECT_TRUE(__glHwWriteFixedFunctionVs(hw_.get(), &entry_, &bytes));
        const uint32_t *t = State().tokenBuffer;
        // The result is a copy because the next run writes into the same buffer. The size comes
        // back in bytes, four to a token.
        return std::vector<ULONG>(t, t + bytes / 4);
    }
    static std::vector<ULONG> Assemble(std::initializer_list<const char *> lines)
    {
        D3D9Asm a("vs_2_0");
        for (const char *line : lines)
            a(line);
        return a.end();
    }

    std::unique_ptr<__GlHwContext> hw_;
    __GlFfVsCacheEntry entry_ = {};
};

// Marks an inputMap slot that no v register feeds. Zero cannot serve, since it stands for v0.
constexpr uint32_t kUnused = 0xFFFFFFFFu;

TEST_F(FfVsStreams, TheAllZeroKeyTransformsAndPassesTheColour)
{
    // Input registers are numbered in the order of declaration, and the map goes from slot to
    // register: slot 0 to v0, slot 3, the colour, to v1.
    EXPECT_EQ(Generate(__GlFfVsKey{}), Assemble({"dcl 0x0, v0", "dcl 0xA, v1", "m4x4 r2, v0, c8", "mov oPos, r2",
                                      "mov_sat oD0, v1"}));
    EXPECT_EQ(entry_.inputMap[0], 0u);
    EXPECT_EQ(entry_.inputMap[3], 1u);
    for (uint32_t slot : {1u, 2u, 4u, 5u, 6u, 7u, 8u, 31u})
        EXPECT_EQ(entry_.inputMap[slot], kUnused) << "slot " << slot;
    for (uint32_t slot : {32u, 33u, 34u})
        EXPECT_EQ(entry_.inputMap[slot], 0u) << "slot " << slot << " stays as the cache left it";
    EXPECT_EQ(entry_.entryPassThroughKey, 0u);
    EXPECT_EQ(entry_.texCoordSizes, 0u);
}

TEST_F(FfVsStreams, LightingWithoutLitColoursOutputsOnlyThePosition)
{
    // Bit 31 alone turns off the plain colour copy, and without bit 24, which the next tests add,
    // no lit colour replaces it. The colour input is then not declared either.
    EXPECT_EQ(Generate({0x80000000u}), Assemble({"dcl 0x0, v0", "m4x4 r2, v0, c8", "mov oPos, r2"}));
}

TEST_F(FfVsStreams, OneDirectionalLight)
{
    // Light 0 reads c34, c74 and c66; light n reads the registers n further on. The normal in r0
    // is computed once, before the first light.
    EXPECT_EQ(Generate({0x81000000u, 1}),
              Assemble({"dcl 0x0, v0", "dcl 0x3, v1", "m4x4 r2, v0, c8", "m3x3 r0.xyz, v1, c12", "mov oPos, r2",
                        "mov r3, c25", "mov r2.xyz, c34", "dp3 r2.x, r2, r0", "max r2.y, r2.x, c18.x",
                        "mul r5, r2.y, c74", "add r5, r5, c66", "add r3, r5, r3", "mov r3.w, c19.w",
                        "mov oD1, c18.xxxz", "mov_sat oD0, r3"}));
    EXPECT_EQ(entry_.inputMap[2], 1u);
    EXPECT_EQ(State().specularLights, 0u);
}

// The body of one directional light of group 0 on light register k.
std::vector<std::string> DirectionalBody(const std::string &k34, const std::string &k74, const std::string &k66)
{
    return {"mov r2.xyz, " + k34, "dp3 r2.x, r2, r0", "max r2.y, r2.x, c18.x", "mul r5, r2.y, " + k74,
            "add r5, r5, " + k66, "add r3, r5, r3"};
}

TEST_F(FfVsStreams, FourLightsUnrollAndFiveLoop)
{
    D3D9Asm four("vs_2_0");
    for (const char *l : {"dcl 0x0, v0", "dcl 0x3, v1", "m4x4 r2, v0, c8", "m3x3 r0.xyz, v1, c12", "mov oPos, r2",
                          "mov r3, c25"})
        four(l);
    static const char *const kRegs[4][3] = {
        {"c34", "c74", "c66"}, {"c35", "c75", "c67"}, {"c36", "c76", "c68"}, {"c37", "c77", "c69"}};
    for (const auto &r : kRegs)
        for (const std::string &l : DirectionalBody(r[0], r[1], r[2]))
            four(l);
    for (const char *l : {"mov r3.w, c19.w", "mov oD1, c18.xxxz", "mov_sat oD0, r3"})
        four(l);
    // With a count of zero nothing reads the normal, so both its declaration and the m3x3 that
    // transforms it disappear.
    EXPECT_EQ(Generate({0x81000000u, 0}), Assemble({"dcl 0x0, v0", "m4x4 r2, v0, c8", "mov oPos, r2", "mov r3, c25",
                                                    "mov r3.w, c19.w", "mov oD1, c18.xxxz", "mov_sat oD0, r3"}))
        << "a lit key without lights";
    EXPECT_EQ(Generate({0x81000000u, 0, 1}), four.end()) << "count 4 = high bits 1, low bits 0";

    // From five lights on, the body is emitted once inside a loop. i0 holds count 5, start 0 and
    // step 1, so aL runs from 0 to 4 and c[aL.x + 34] covers c34 to c38.
    D3D9Asm five("vs_2_0");
    for (const char *l : {"dcl 0x0, v0", "dcl 0x3, v1", "defi i0, 5, 0, 1, 0", "m4x4 r2, v0, c8",
                          "m3x3 r0.xyz, v1, c12", "mov oPos, r2", "mov r3, c25", "loop aL, i0"})
        five(l);
    for (const std::string &l : DirectionalBody("c[aL.x + 34]", "c[aL.x + 74]", "c[aL.x + 66]"))
        five(l);
    for (const char *l : {"endloop", "mov r3.w, c19.w", "mov oD1, c18.xxxz", "mov_sat oD0, r3"})
        five(l);
    // A group's count is split over two words, two bits in each: high bits 1 in key2 and low bits
    // 1 in key1 give 1 * 4 + 1 = 5.
    EXPECT_EQ(Generate({0x81000000u, 1, 1}), five.end());
}

TEST_F(FfVsStreams, ALoopAfterAnEarlierGroupAddressesFromItsFirstLight)
{
    // One light in group 0, five in group 4 (specular).
    const std::vector<ULONG> t = Generate({0x81000000u, 1 | 1 << 8, 1 << 8});
    // aL still starts at 0 for the second group, so the light already used has to be in the base:
    // 34 + 1 = 35, and the five passes read c35 to c39.
    D3D9Asm probe("vs_2_0");
    probe("mov r2.xyz, c[aL.x + 35]");
    const std::vector<ULONG> &want = probe.tokens();
    // The search skips the first word of the probe, its version token, so that only the
    // instruction itself has to occur in the stream.
    EXPECT_NE(std::search(t.begin(), t.end(), want.begin() + 1, want.end()), t.end());
    D3D9Asm defi("vs_2_0");
    defi("defi i0, 5, 0, 1, 0");
    EXPECT_NE(std::search(t.begin(), t.end(), defi.tokens().begin() + 1, defi.tokens().end()), t.end());
    EXPECT_EQ(State().specularLights, 0x3Eu) << "lights 1-5 are the specular group's";
}

TEST_F(FfVsStreams, EyeLinearCoordinatesReadTheEyePositionWithW)
{
    // Key5 has one bit per texture unit from bit 13 up, so unit 0 is bit 13 and unit 7 is bit 20.
    const uint32_t unit0 = 1u << 13;
    // Each coordinate has its own 3-bit field. Generating only s replaces x and takes y, z and w
    // from the attribute; generating only t replaces y. The dp4 reads all of r1, which is why the
    // stream needs a separate dp4 for r1.w after the m4x3.
    for (const auto &[field, line, rest] :
         {std::tuple{2u, "dp4 r3.x, c138, r1", "mov r3.yzw, v2"}, std::tuple{2u << 3, "dp4 r3.y, c146, r1", "mov r3.xzw, v2"}}) {
        EXPECT_EQ(Generate({0, field << 16, 0, 0, 0, unit0}),
                  Assemble({"dcl 0x0, v0", "dcl 0xA, v1", "dcl 0x5, v2", "m4x3 r1.xyz, v0, c4", "dp4 r1.w, v0, c7",
                            "m4x4 r2, v0, c8", "mov oPos, r2", line, rest, "mov oT0, r3", "mov_sat oD0, v1"}));
        EXPECT_EQ(entry_.inputMap[8], 2u);
        EXPECT_EQ(entry_.texCoordSizes, 4u);
    }
}

TEST_F(FfVsStreams, OutputSizesWithoutGeneration)
{
    // Size 2 narrows the write mask to .xy, and the same 2 is recorded for unit 0 in
    // texCoordSizes.
    EXPECT_EQ(Generate({2, 0, 0, 0, 0, 1u << 13}),
              Assemble({"dcl 0x0, v0", "dcl 0xA, v1", "dcl 0x5, v2", "m4x4 r2, v0, c8", "mov oPos, r2",
                        "mov oT0.xy, v2", "mov_sat oD0, v1"}));
    EXPECT_EQ(entry_.texCoordSizes, 2u);
    // Unit 7 of size 3 taken from its attribute; unit 1 from c241 (no declaration).
    Generate({0, 0, 3u << 19, 0, 0, 1u << 20 | 1u << 14 | 1u << 29});
    // Sizes take three bits per unit: unit 7 sits at bit 21 with 3, unit 1 at bit 3 with 4. As
    // unit 1 uses no input register, unit 7 gets v2, right after position and colour.
    EXPECT_EQ(entry_.texCoordSizes, 3u << 21 | 4u << 3);
    EXPECT_EQ(entry_.inputMap[9], kUnused);
    EXPECT_EQ(entry_.inputMap[15], 2u);
    // With the profile switch the constant bits are ignored.
    State().noConstantAttributes = 1;
    Generate({0, 0, 0, 0, 0, 1u << 14 | 1u << 29 | 1u << 23});
    // Slots 3 and 9 had their constant bits set, bits 23 and 29, yet both now receive registers
    // like ordinary attributes.
    EXPECT_EQ(entry_.inputMap[3], 1u);
    EXPECT_EQ(entry_.inputMap[9], 2u);
}

TEST_F(FfVsStreams, PassThroughShaders)
{
    struct Case {
        uint32_t key;
        std::vector<const char *> lines;
        uint32_t sizes;
    };
    // Bit 0 gives two coordinate sets and wins over bit 1, which gives one, so keys 1 and 3 match.
    // Keys with bit 2 set produce an empty body even when other bits are set, as 0xE shows. The
    // sizes word 0x12 is 2 | 2 << 3, two components for units 0 and 1.
    const Case cases[] = {
        {0, {}, 0},
        {1, {"dcl 0x0, v0", "dcl 0x5, v1", "dcl 0x10005, v2", "mov oPos, v0", "mov oT0.xy, v1", "mov oT1.xy, v2"}, 0x12},
        {3, {"dcl 0x0, v0", "dcl 0x5, v1", "dcl 0x10005, v2", "mov oPos, v0", "mov oT0.xy, v1", "mov oT1.xy, v2"}, 0x12},
        {2, {"dcl 0x0, v0", "dcl 0x5, v1", "mov oPos, v0", "mov oT0.xy, v1"}, 0x2},
        {4, {}, 0},
        {6, {}, 0},
        {0xE, {}, 0},
    };
    for (const Case &c : cases) {
        // A stale sizes word from an earlier generation must not survive.
        State().texCoordSizes = 0x777;
        D3D9Asm a("vs_2_0");
        for (const char *l : c.lines)
            a(l);
        EXPECT_EQ(PassThrough(c.key), a.end()) << "key " << c.key;
        EXPECT_EQ(entry_.texCoordSizes, c.sizes) << "key " << c.key;
        // A pass-through entry has its ordinary key words filled with kUnused and keeps its own
        // key in entryPassThroughKey.
        for (uint32_t w : entry_.entryKey)
            EXPECT_EQ(w, kUnused);
        EXPECT_EQ(entry_.entryPassThroughKey, c.key);
    }
    PassThrough(1);
    EXPECT_EQ(entry_.inputMap[8], 1u);
    EXPECT_EQ(entry_.inputMap[9], 2u);
    // Unlike the keyed path, which leaves slots 32 to 34 alone, pass-through generation marks them
    // when they have no register.
    EXPECT_EQ(entry_.inputMap[32], kUnused);

    D3D9Asm all("vs_2_0");
    all("dcl 0x0, v0")("dcl 0x4, v1.x");
    // The usage index goes in the upper half of the declaration word: colour 1 is 0xA | 1 << 16 =
    // 0x1000A.
    for (int c = 0; c < 4; c++)
        all("dcl " + std::to_string(0xA | c << 16) + ", v" + std::to_string(2 + c));
    for (int u = 0; u < 8; u++)
        all("dcl " + std::to_string(0x5 | u << 16) + ", v" + std::to_string(6 + u));
    all("dcl 0xB, v14")("mov oPos, v0")("mov oPos2.x, v1");
    for (int c = 0; c < 4; c++)
        all("mov_sat oD" + std::to_string(c) + ", v" + std::to_string(2 + c));
    for (int u = 0; u < 8; u++)
        all("mov oT" + std::to_string(u) + ", v" + std::to_string(6 + u));
    all("raw 0x02000001")("raw 0xC0011000")("raw 0x90E4000E");
    EXPECT_EQ(PassThrough(8), all.end());
    // Size 4 in all eight 3-bit fields.
    EXPECT_EQ(entry_.texCoordSizes, 0x924924u);
    // Indexed by register. The four colours in v2 to v5 go to slots 3, 4, 33 and 34, so their
    // slots are not contiguous, while the eight coordinate sets in v6 to v13 fill slots 8 to 15 in
    // order.
    const uint32_t slots[15] = {0, 32, 3, 4, 33, 34, 8, 9, 10, 11, 12, 13, 14, 15, 5};
    for (uint32_t i = 0; i < 15; i++)
        EXPECT_EQ(entry_.inputMap[slots[i]], i) << "register v" << i;
    EXPECT_EQ(entry_.inputMap[1], kUnused);
}

// Eight positional specular spots, two-sided, local viewer, sphere maps on
// every unit, everything the key can ask for besides.
__GlFfVsKey WorstKey()
{
    __GlFfVsKey k = {};
    k.key0 = 0xFF000000u | 0x3FFFFu;                 // lit, two-sided, local viewer, fog source 3, all sizes
    k.key0 &= ~(kFfKey0SingleColour);
    k.key0 = (k.key0 & ~(7u << 18 | 7u << 21)) | 2u << 18 | 3u << 21;
    k.key1 = 0u << 14 | 0xC0000000u | 0x38000000u;   // group 7 low bits 0, point size attenuated, matrices 0-2
    // The light count of group 7 is 2 * 4 + 0 = 8, its low bits in key1 being zero.
    k.key2 = 2u << 14 | 0x3F0000u | 0x7C000000u | kFfKey2Normalize | kFfKey2Secondary; // group 7: 8 lights
    const uint32_t sphere = 3 | 3 << 3; // s and t
    k.key1 |= sphere << 16;
    // Unit 0 has its fields in key1 from bit 16. Units 1 to 3 follow here at steps of 11 bits,
    // units 4 to 6 in key4 and unit 7 in key5.
    k.key3 = sphere | sphere << 11 | sphere << 22;
    k.key4 = k.key3;
    k.key5 = sphere | 0xFFu << 13 | kFfKey5EyePosition;
    k.key6 = kFfKey6DepthOffset;
    return k;
}

TEST_F(FfVsStreams, TheWorstKeyFitsTheBuffer)
{
    const __GlFfVsKey k = WorstKey();
    // Checked first, because a key that packed fewer lights would make the size test below pass
    // without proving much.
    EXPECT_EQ(__glFfLightCount(k, 7), 8u);
    const std::vector<ULONG> t = Generate(k);
    // The lower bound guards the test itself: a key that switched features off by mistake would
    // fit the buffer trivially.
    EXPECT_GT(t.size(), 1000u);
    EXPECT_LE(t.size() * 4, kGlFfVsBufferBytes);
    EXPECT_EQ(t.back(), glsh::kEndToken);
    EXPECT_EQ(State().specularLights, 0xFFu);
}

// ---- The shader record --------------------------------------------------------

class ShaderRecords : public FfVsStreams
{
};

TEST_F(ShaderRecords, SizesAndReserves)
{
    struct Case {
        uint32_t kind, major, minor;
        uint32_t version, bytes, frontTokens, instructions, inputs, constants;
    };
    // The buffer holds a front reserve and a body. Pixel 1.4 has 760 / 4 = 190 words, 40 in front
    // and 150 behind; vertex 2.0 has 2640, 1280 in front and 1360 behind. The version token is a
    // prefix for the kind plus major << 8 | minor, so pixel 1.4 gives 0xFFFF0104.
    for (const Case &c : {Case{kGlHwKindVertex, 2, 0, 0xFFFE0200u, 10560, 1280, 256, 16, 256},
                          Case{kGlHwKindPixel, 1, 4, 0xFFFF0104u, 760, 40, 14, 6, 8}}) {
        __GlHwShaderRecord r = {};
        ASSERT_TRUE(__glHwInitShaderRecord(hw_.get(), &r, c.major, c.kind, c.minor, 7));
        EXPECT_EQ(r.versionToken, c.version);
        EXPECT_EQ(r.bufferSize, c.bytes);
        EXPECT_EQ(uint32_t(r.tokenStart - r.tokenBuffer), c.frontTokens);
        EXPECT_EQ(r.tokenWrite, r.tokenStart);
        EXPECT_EQ(r.bodyStartReset, r.tokenStart);
        EXPECT_EQ(r.instructionLimit, c.instructions);
        EXPECT_EQ(r.inputLimit, c.inputs);
        EXPECT_EQ(r.constantLimit, c.constants);
        EXPECT_EQ(r.ownerName, 7u);
        // The record is a local, so only its buffer is handed back; without this the count in
        // TearDown would not reach zero.
        hw_->os.free(nullptr, r.tokenBuffer);
    }
    EXPECT_EQ(__glHwShaderVersionToken(kGlHwKindVertexLike, 3, 0), 0xFFFE0300u);
    EXPECT_EQ(__glHwShaderVersionToken(kGlHwKindPixelLike, 2, 0), 0xFFFF0200u);
    // A kind the function does not know yields 0 instead of a token.
    EXPECT_EQ(__glHwShaderVersionToken(9, 2, 0), 0u);
    // Makes the next allocation fail. Init then has to return false and leave no pointer or size
    // behind that suggests a buffer.
    GlCountingAlloc::failIn = 0;
    __GlHwShaderRecord r = {};
    EXPECT_FALSE(__glHwInitShaderRecord(hw_.get(), &r, 2, kGlHwKindVertex, 0, 1));
    EXPECT_EQ(r.tokenBuffer, nullptr);
    EXPECT_EQ(r.bufferSize, 0u);
    EXPECT_EQ(r.tokenStart, nullptr);
}

TEST_F(ShaderRecords, WritesPastTheFrontOrTheBodyFailAndLeaveTheBufferAlone)
{
    __GlHwShaderOwner owner = {nullptr, 3, 0};
    // Allocated through the context because __glHwFreeShaderRecord at the end releases the record
    // as well as its buffer.
    auto *r = static_cast<__GlHwShaderRecord *>(hw_->os.allocateArray(nullptr, 1, sizeof(__GlHwShaderRecord)));
    ASSERT_TRUE(__glHwInitShaderRecord(hw_.get(), r, 1, kGlHwKindPixel, 4, 3));
    owner.record = r;

    // Forty tokens in front fit; the 41st does not and writes nothing.
    glsh::TokenWriter w = __glHwShaderWriter(r);
    for (uint32_t i = 0; i < 40; i++) {
        const uint32_t token = 0x100 + i;
        w.PutFront(&token, 1);
    }
    EXPECT_FALSE(w.Failed());
    // Closing a writer commits its position and counts to the record, and the next writer carries
    // on from there. Here the forty front tokens have moved tokenStart down to the very beginning
    // of the buffer.
    ASSERT_TRUE(__glHwCloseShaderWriter(r, w, &owner));
    EXPECT_EQ(r->frontTokenCount, 40u);
    EXPECT_EQ(r->tokenStart, r->tokenBuffer);
    w = __glHwShaderWriter(r);
    const uint32_t more = 0xBAD;
    w.PutFront(&more, 1);
    EXPECT_TRUE(w.Failed());
    // A failed writer commits nothing: the close returns false, flags the owner, and the count
    // stays at 40.
    EXPECT_FALSE(__glHwCloseShaderWriter(r, w, &owner));
    EXPECT_EQ(owner.failed, 1u);
    EXPECT_EQ(r->frontTokenCount, 40u);
    // Front tokens are stacked downwards, so the first, 0x100, ends up next to the body and the
    // fortieth, 0x127, at index 0.
    EXPECT_EQ(r->tokenBuffer[0], 0x100u + 39) << "the last put is first";

    // The body: 150 tokens fit behind the front reserve, one more does not;
    // an instruction that would pass the end writes none of its tokens.
    owner.failed = 0;
    w = __glHwShaderWriter(r);
    // After 149 of 150 words one is free, while an add needs four: opcode, destination and two
    // sources. The check therefore has to cover the whole instruction, or its first word would
    // land in the last slot.
    for (uint32_t i = 0; i < 149; i++)
        w.Put(i);
    w.Op(glsh::kOpAdd, glsh::R(0), glsh::T(1), glsh::T(2));
    EXPECT_TRUE(w.Failed());
    const uint32_t *end = r->tokenBuffer + r->bufferSize / 4;
    EXPECT_EQ(end[-1], 0u) << "nothing of the instruction was written";
    EXPECT_FALSE(__glHwCloseShaderWriter(r, w, &owner));
    // The 149 words that did go in are not counted either, so the next writer starts at the
    // beginning of the body again.
    EXPECT_EQ(r->bodyTokenCount, 0u);
    w = __glHwShaderWriter(r);
    for (uint32_t i = 0; i < 150; i++)
        w.Put(i);
    EXPECT_TRUE(__glHwCloseShaderWriter(r, w, &owner));
    EXPECT_EQ(r->bodyTokenCount, 150u);
    w = __glHwShaderWriter(r);
    w.Put(0xBAD);
    EXPECT_TRUE(w.Failed());

    // The reset rewinds and clears.
    __glHwResetShaderRecord(hw_.get(), &owner);
    // The front writes had moved tokenStart to the start of the buffer; the reset puts it back
    // behind the reserve.
    EXPECT_EQ(r->tokenStart, r->bodyStartReset);
    EXPECT_EQ(r->bodyTokenCount + r->frontTokenCount, 0u);
    // This word held 0x127, so reading zero shows that the contents were cleared and not just the
    // pointers rewound.
    EXPECT_EQ(r->tokenBuffer[0], 0u);
    __glHwFreeShaderRecord(hw_.get(), r);
}

} // namespace gl_shader_streams_test
