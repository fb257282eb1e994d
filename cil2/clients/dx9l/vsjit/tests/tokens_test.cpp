// Token preparation per variant, the refusal of malformed streams, the
// decoding of operands into component addresses, declarations and the
// liveness pass's input masks.
#include "jit_fixture.h"

namespace
{

using jittest::JitCompilerTest;

// Checks the token stage of the JIT, from the raw stream to the liveness masks. A test assembles a
// stream with Asm, passes it to the fixture's Compile for one variant, and reads the outcome from
// the compiler object or from the program it filled: prepared tokens, failure code, decoded
// records, output description or input masks. Variant 0 is the full shader, 1 position only and 2
// attributes only. Declarations are gathered once per program, so a test that needs fresh ones
// takes a new program, and one that checks the sharing compiles twice into the same one.
class JitTokens : public JitCompilerTest
{
};

// The stream of 'a' with another version token (the assembler writes
// lengths into bits 24-27 for versions from 2.0 on).
std::vector<ULONG> WithVersion(std::vector<ULONG> t, ULONG version)
{
    // The stream arrives by value, so the caller's vector keeps its own version token and can
    // serve other rows unchanged.
    t[0] = version;
    return t;
}

// Assembles the lines in order for the given version. The result starts with the version token and
// closes with the end token, which is why a test can cut the end token off with pop_back.
std::vector<ULONG> Asm(const char *version, std::initializer_list<const char *> lines)
{
    D3D9Asm a(version);
    for (const char *l : lines)
        a(l);
    return a.end();
}

TEST_F(JitTokens, PreparationKeepsWhatEachVariantNeeds)
{
    // One stream, the variant to prepare it for, and the exact words that must remain, version and
    // end token included.
    struct Row {
        const char *name;
        std::vector<ULONG> tokens;
        uint32_t variant;
        std::vector<ULONG> expected;
    };
    // Below 3.0 the forward walk drops writes by destination only, so in the attributes-only row
    // "mov r0, v0" stays although its one reader, the oPos write, is gone. Straight-line vs_3_0
    // position only goes through the backward pass, which also drops temporaries that feed no
    // POSITION output, such as r1 and r2 in the a0 row. A loop sends vs_3_0 back to the forward
    // walk.
    const std::vector<Row> rows = {
        {"vs_1_1 loses its comment and nop, lengths in bits 24-27",
         Asm("vs_1_1", {"dcl 0x0, v0", "comment 2", "mov oPos, v0", "nop", "add oD0, v0, c0"}), 0,
         WithVersion(Asm("vs_2_0", {"dcl 0x0, v0", "mov oPos, v0", "add oD0, v0, c0"}), 0xFFFE0101)},
        {"position only keeps the oPos chain and its temporaries",
         Asm("vs_1_1", {"mul r0, v0.x, c0", "mad r0, v0.y, c1, r0", "mov oD0, v1", "mov oPos, r0",
                        "mov oT0, v2", "mov oPos1, v1.x"}),
         1,
         WithVersion(Asm("vs_2_0", {"mul r0, v0.x, c0", "mad r0, v0.y, c1, r0", "mov oPos, r0"}),
                     0xFFFE0101)},
        {"attributes only drops the oPos writes",
         Asm("vs_2_0", {"mov r0, v0", "mov oPos, r0", "mov oT0, v2"}), 2,
         Asm("vs_2_0", {"mov r0, v0", "mov oT0, v2"})},
        {"vs_3_0 with a loop keeps it, position only drops the other outputs",
         Asm("vs_3_0", {"dcl 0x0, o0", "dcl 0x5, o1", "defi i0, 3, 0, 1, 0", "mov r0, v0", "loop aL, i0",
                        "add r0, r0, c0", "endloop", "mov o0, r0", "mov o1, v1"}),
         1,
         Asm("vs_3_0", {"dcl 0x0, o0", "dcl 0x5, o1", "defi i0, 3, 0, 1, 0", "mov r0, v0", "loop aL, i0",
                        "add r0, r0, c0", "endloop", "mov o0, r0"})},
        {"straight-line vs_3_0 position only: what feeds POSITION, through a0 too",
         Asm("vs_3_0", {"dcl 0x0, o2", "dcl 0x5, o1", "mov r1, v1", "mova a0.x, v3.x", "mul r0, v0, c0[a0.x]",
                        "mov r2, v2", "mov o2, r0", "mov o1, r1"}),
         1,
         Asm("vs_3_0",
             {"dcl 0x0, o2", "dcl 0x5, o1", "mova a0.x, v3.x", "mul r0, v0, c0[a0.x]", "mov o2, r0"})},
        {"straight-line vs_3_0 position only keeps the predicate guarding a POSITION write",
         Asm("vs_3_0", {"dcl 0x0, o0", "setp_gt p0, v0, v1", "mov r3, v3", "mov o0, v0", "(p0) mov o0, v1"}),
         1, Asm("vs_3_0", {"dcl 0x0, o0", "setp_gt p0, v0, v1", "mov o0, v0", "(p0) mov o0, v1"})},
        {"straight-line vs_3_0 attributes only keeps all but the POSITION writes",
         Asm("vs_3_0", {"dcl 0x0, o2", "dcl 0x5, o1", "mov r1, v1", "mov o2, v0", "mov o1, r1"}), 2,
         Asm("vs_3_0", {"dcl 0x0, o2", "dcl 0x5, o1", "mov r1, v1", "mov o1, r1"})},
        {"vs_2_x is prepared like vs_2_0", WithVersion(Asm("vs_2_0", {"mov oPos, v0", "nop"}), 0xFFFE0201), 0,
         WithVersion(Asm("vs_2_0", {"mov oPos, v0"}), 0xFFFE0201)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Preparation runs in the compiler's constructor, so its result can be examined before
        // jitCompile is called.
        JitCompiler *c = Compile(row.tokens, row.variant);
        ASSERT_EQ(c->failure, 0u);
        // The comparison is word for word: it covers the lengths written into vs_1_1 instruction
        // tokens as well as the choice of instructions.
        EXPECT_EQ(Prepared(c), std::vector<uint32_t>(row.expected.begin(), row.expected.end()));
        // Units are groups of four words, rounded down, counted over the whole prepared stream.
        EXPECT_EQ(c->preparedUnits, row.expected.size() / 4);
        // A shortened stream must still be a complete program that generates code.
        EXPECT_EQ(jitCompile(c), kJitOk);
    }
}

TEST_F(JitTokens, MalformedStreamsAreRefusedWithoutReadingPastThem)
{
    const std::vector<ULONG> good = Asm("vs_2_0", {"mov oPos, v0"});
    std::vector<ULONG> noEnd = good;
    noEnd.pop_back();
    std::vector<ULONG> longComment = good;
    longComment.insert(longComment.end() - 1, 0x0005FFFEu); // five words promised, one left
    std::vector<ULONG> longInstruction = good;
    // The token claims five words with itself, but only it and the end token are left.
    longInstruction.insert(longInstruction.end() - 1, 0x04000002u); // add promising four operands
    std::vector<ULONG> manyInputs = {0xFFFE0200u};
    // Registers and usage indexes wrap at 16, so each declaration is valid by itself. Only the
    // count, one more than the 16 slots, can cause the refusal.
    for (ULONG i = 0; i < 17; i++) {
        manyInputs.push_back(0x0200001Fu);
        manyInputs.push_back(0x80000000u | i % 16 << 16);
        manyInputs.push_back(0x900F0000u | i % 16);
    }
    manyInputs.push_back(0x0000FFFFu);
    std::vector<ULONG> manyOutputs = {0xFFFE0300u};
    // Usage indexes stay within 0 to 7 and registers within o0 to o11, so neither is refused on
    // its own. The thirteenth declaration fails on the limit of 12 semantics.
    for (ULONG i = 0; i < 13; i++) {
        manyOutputs.push_back(0x0200001Fu);
        manyOutputs.push_back(0x80000005u | (i % 8) << 16);
        manyOutputs.push_back(0xE00F0000u | i % 12);
    }
    manyOutputs.push_back(0x0000FFFFu);

    struct Row {
        const char *name;
        std::vector<ULONG> tokens;
        // A byte count that differs from the vector's size lets a row cut the stream in the middle
        // of a word.
        uint32_t bytes; // 0: the whole stream
        uint32_t failure;
    };
    // The raw token rows spell out streams directly: setp codes 0 and 7 sit in bits 16-18 of the
    // instruction token, and the sampler row gives a loop a register type that has no address. The
    // last two rows are well formed but use indexes past TEXCOORD7 and COLOR3, hence
    // kJitUnsupported instead of kJitFailed.
    const std::vector<Row> rows = {
        {"a size that is not a multiple of 4", good, uint32_t(good.size() * 4 - 2), kJitFailed},
        {"no end token", noEnd, 0, kJitFailed},
        {"a comment past the end", longComment, 0, kJitFailed},
        {"an instruction past the end", longInstruction, 0, kJitFailed},
        {"a vs_1_x opcode of no known length",
         {0xFFFE0101u, 0x00000012u, 0x800F0000u, 0x0000FFFFu},
         0,
         kJitFailed},
        {"a pixel-shader version", WithVersion(good, 0xFFFF0200u), 0, kJitFailed},
        {"r32", Asm("vs_2_0", {"mov r32, v0"}), 0, kJitFailed},
        {"v16", Asm("vs_2_0", {"mov oPos, v16"}), 0, kJitFailed},
        {"oFog's neighbour RASTOUT 3", Asm("vs_2_0", {"mov oPos3, v0"}), 0, kJitFailed},
        {"ATTROUT 4", Asm("vs_2_0", {"mov oD4, v0"}), 0, kJitFailed},
        {"oT16", Asm("vs_2_0", {"mov oT16, v0"}), 0, kJitFailed},
        {"o12 of vs_3_0", Asm("vs_3_0", {"mov o12, v0"}), 0, kJitFailed},
        {"a1", Asm("vs_2_0", {"mova a1.x, v0.x"}), 0, kJitFailed},
        {"p1", Asm("vs_2_0", {"setp_gt p1, v0, v1"}), 0, kJitFailed},
        {"a boolean register read by arithmetic", Asm("vs_2_0", {"mov oPos, b0"}), 0, kJitFailed},
        {"a sampler read by arithmetic", Asm("vs_3_0", {"mov o0, s0"}), 0, kJitFailed},
        {"a constant written", Asm("vs_2_0", {"mov c0, v0"}), 0, kJitFailed},
        {"a relatively addressed temporary", Asm("vs_2_0", {"mov oPos, r0[a0.x]"}), 0, kJitFailed},
        {"a relative index that is no address register", Asm("vs_2_0", {"mov oPos, c0[r0.x]"}), 0,
         kJitFailed},
        {"setp code 0",
         {0xFFFE0200u, 0x0300005Eu, 0xB00F1000u, 0x90E40000u, 0x90E40001u, 0x0000FFFFu},
         0,
         kJitFailed},
        {"setp code 7",
         {0xFFFE0200u, 0x0307005Eu, 0xB00F1000u, 0x90E40000u, 0x90E40001u, 0x0000FFFFu},
         0,
         kJitFailed},
        {"a comparison of r40 by ifc", Asm("vs_2_0", {"ifc_gt r40.x, v0.x", "endif", "mov oPos, v0"}), 0,
         kJitFailed},
        {"a comparison of v20 by breakc",
         Asm("vs_2_0", {"rep i0", "breakc_lt v0.x, v20.x", "endrep", "mov oPos, v0"}), 0, kJitFailed},
        {"a loop over a sampler",
         {0xFFFE0200u, 0x0200001Bu, 0xF0E40800u, 0xA0E40800u, 0x0000001Du, 0x0000FFFFu},
         0,
         kJitFailed},
        {"17 input declarations", manyInputs, 0, kJitFailed},
        {"13 vs_3_0 output declarations", manyOutputs, 0, kJitFailed},
        {"TEXCOORD8 output", Asm("vs_3_0", {"dcl 0x80005, o1", "mov o1, v0"}), 0, kJitUnsupported},
        {"COLOR4 output", Asm("vs_3_0", {"dcl 0x4000A, o1", "mov o1, v0"}), 0, kJitUnsupported},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        JitCompiler *c = Compile(row.tokens, 0, nullptr, row.bytes);
        EXPECT_EQ(c->failure, row.failure);
        // jitCompile must return the constructor's verdict unchanged, so that an unsupported
        // shader remains distinguishable from a malformed one.
        EXPECT_EQ(jitCompile(c), row.failure);
    }
    // Flow control over registers in the room is taken.
    for (const auto &fine :
         {Asm("vs_2_0", {"defi i0, 2, 0, 1, 0", "loop aL, i0", "ifc_gt r3.x, v0.x", "break", "endif",
                         "breakc_lt v1.y, c2.x", "endloop", "mov oPos, v0"}),
          Asm("vs_2_0", {"if b7", "mov r0, v0", "else", "mov r0, v1", "endif", "mov oPos, r0"})}) {
        // These streams use the operand kinds the flow control check accepts: an integer constant,
        // aL, a boolean constant, temporaries, inputs and float constants.
        JitCompiler *c = Compile(fine);
        EXPECT_EQ(c->failure, 0u);
    }
    // Through the entry point: no program, and the context keeps working.
    JitProgram *program = reinterpret_cast<JitProgram *>(1);
    // The pointer starts out non-null, so the null check below proves that jitGenerate cleared it
    // on failure.
    EXPECT_EQ(jitGenerate(context_, &program, noEnd.data(), uint32_t(noEnd.size() * 4), kJitRunFull, nullptr),
              kJitFailed);
    EXPECT_EQ(program, nullptr);
}

TEST_F(JitTokens, TexldlInVs30IsUnsupported)
{
    JitCompiler *c = Compile(Asm(
        "vs_3_0", {"dcl 0x5, v0", "dcl 0x10000000, s0", "dcl 0x0, o0", "texldl r0, v0, s0", "mov o0, r0"}));
    // Preparation accepts texldl and merely records it in textureFetch. The refusal comes from
    // jitCompile, so failure is still 0 here.
    EXPECT_EQ(c->failure, 0u);
    EXPECT_TRUE(c->textureFetch);
    EXPECT_EQ(jitCompile(c), kJitUnsupported);
}

TEST_F(JitTokens, OperandsDecodeToComponentAddresses)
{
    // Float constants decode to absolute addresses, while registers of the context decode to
    // offsets such as 64 for r1.
    const uint32_t c0 = FloatBase();
    {
        // rcp replicates its w selector: c0.y in all four addresses.
        JitCompiler *c = Compile(Asm("vs_2_0", {"rcp r0, c0.y", "mov_sat r1.xz, -v2.wzyx"}));
        const std::vector<DecodedInstruction> d = Decode(c);
        // The version token yields no record, so two instructions give two records.
        ASSERT_EQ(d.size(), 2u);
        for (uint32_t a : d[0].src[0].comp)
            EXPECT_EQ(a, c0 + 16);
        EXPECT_EQ(d[0].flags & kDecodedMask, 0xFu);
        // The hash covers the three words of rcp, which follow the version token at work[0].
        EXPECT_EQ(d[0].identity, 0x5A5A5A5Au ^ c->work[1] ^ c->work[2] ^ c->work[3]);
        // The mask .xz is 0x5 and occupies the low four flag bits, next to the saturate flag.
        EXPECT_EQ(d[1].flags, 0x5u | kDecodedSaturate);
        EXPECT_EQ(d[1].destAddress, 64u);
        EXPECT_EQ(d[1].src[0].modifier, uint32_t(kModNegate));
        // Inputs start at 2112 with 64 bytes each, so v2 is at 2240.
        const uint32_t v2 = 2112 + 128;
        // With .wzyx component 0 reads w, 48 bytes in, and component 3 reads x at the start of the
        // register.
        EXPECT_EQ(d[1].src[0].comp[0], v2 + 48);
        EXPECT_EQ(d[1].src[0].comp[3], v2);
    }
    {
        // c[a0.x + 3] in vs_2_0 and vs_1_1, with a0 destinations.
        for (const char *version : {"vs_1_1", "vs_2_0"}) {
            SCOPED_TRACE(version);
            // vs_1_1 has no token for the index and implies a0.x, while vs_2_0 carries one. Both
            // must decode to the same source.
            JitCompiler *c = Compile(Asm(version, {"mov a0.x, v0.x", "add r0, v1, c3[a0.x]"}));
            const std::vector<DecodedInstruction> d = Decode(c);
            ASSERT_EQ(d.size(), 2u);
            EXPECT_EQ(d[0].flags & kDecodedAddressDest, kDecodedAddressDest);
            EXPECT_EQ(d[0].destAddress, 2048u);
            const DecodedSource &s = d[1].src[1];
            EXPECT_EQ(s.relKind, uint32_t(kRelA0));
            EXPECT_EQ(s.index, 2048u);
            EXPECT_EQ(s.indexType, 3u);
            // Mask 1 is a0.x, the component that liveness has to keep for this read.
            EXPECT_EQ(s.indexMask, 1u);
            // The constant part of the index is already in the address: c3 lies 3 * 64 bytes after
            // c0, and a0 is added at run time.
            EXPECT_EQ(s.comp[0], c0 + 3 * 64);
            EXPECT_EQ(s.comp[3], c0 + 3 * 64 + 48);
            // There is one relative flag for each source position, so the second source sets the
            // first flag shifted by one.
            EXPECT_EQ(d[1].flags & (kDecodedRelative0 << 1), kDecodedRelative0 << 1);
        }
        // a0.y names the second component's row.
        JitCompiler *c = Compile(Asm("vs_2_0", {"add r0, v1, c3[a0.y]"}));
        EXPECT_EQ(Decode(c)[0].src[1].index, 2048u + 16);
    }
    {
        // v[aL] in vs_3_0.
        JitCompiler *c = Compile(Asm("vs_3_0", {"dcl 0x0, o0", "mov o0, v2[aL]"}));
        const std::vector<DecodedInstruction> d = Decode(c);
        ASSERT_EQ(d.size(), 2u);
        const DecodedSource &s = d[1].src[0];
        EXPECT_EQ(s.relKind, uint32_t(kRelLoop));
        EXPECT_EQ(s.indexType, 15u);
        // aL has no component in the a0 row, so its index mask is empty.
        EXPECT_EQ(s.indexMask, 0u);
        EXPECT_EQ(s.comp[0], 2112u + 128);
        // The dcl still gets a record, marked as producing no code, which is why the mov is at
        // index 1.
        EXPECT_EQ(d[0].flags, uint32_t(kDecodedNoCode));
    }
}

TEST_F(JitTokens, DeclarationsFillTheOutputDescription)
{
    // dcl_texcoord0 o3.zw: two components of oT0 from o3's z and w.
    JitProgram *p = NewProgram();
    JitCompiler *c = Compile(Asm("vs_3_0", {"dcl 0x0, o0", "dcl 0x5, o3.zw", "dcl 0x3000A, o4", "dcl 0x0, v0",
                                            "dcl 0x50005, v1", "mov o0, v0", "mov o3.zw, v1"}),
                             0, p);
    ASSERT_EQ(c->failure, 0u);
    const uint32_t *w = p->io->words;
    // o0 is declared with its full mask, so the position includes w.
    EXPECT_EQ(w[kIoPositionW], 1u);
    EXPECT_EQ(w[kIoTexCoords + 0], 1u);
    // The mask .zw has two bits, hence two components.
    EXPECT_EQ(w[kIoTexCounts + 0], 2u);
    EXPECT_EQ(w[kIoColours + 3], 1u);
    EXPECT_EQ(w[kIoInputCount], 2u);
    // The second input declaration, 0x50005, is usage 5 with index 5 on v1, and it lands in slot
    // 1.
    EXPECT_EQ(w[kIoInputIndexes + 1], 5u);
    EXPECT_EQ(w[kIoInputRegisters + 1], 1u);
    EXPECT_EQ(w[kIoInputUsages + 1], 5u);
    // The fixed layout is packed: the first declared component, o3.z, takes the x place of oT0 and
    // o3.w takes the y place.
    EXPECT_EQ(jitRemapOutput(p, 3712), 3712u + 3 * 64 + 32);
    EXPECT_EQ(jitRemapOutput(p, 3712 + 16), 3712u + 3 * 64 + 48);
    EXPECT_EQ(jitRemapOutput(p, 3712 + 32), 3712u + 32); // not declared
    // 3648 is colour 3, at 3456 + 3 * 64. COLOR3 is declared on o4 with a full mask, so its y
    // comes from o4.y.
    EXPECT_EQ(jitRemapOutput(p, 3648 + 16), 3712u + 4 * 64 + 16);
    uint32_t pairs = 0;
    for (JitRemapNode *n = p->remap; n; n = n->next)
        pairs++;
    // One pair for each declared component: four for o0, two for o3.zw, four for o4.
    EXPECT_EQ(pairs, 4u + 2u + 4u);
    ASSERT_EQ(p->run->semanticCount, 3u);
    // Usage 5 sits from bit 9, register 3 from bit 17 and mask .zw from bit 28. The usage index
    // from bit 13 is 0.
    EXPECT_EQ(p->run->semantics[1], 5u << 9 | 3u << 17 | 0xCu << 28);
    // Later variants do not collect the outputs again.
    Compile(Asm("vs_3_0", {"dcl 0x0, o0", "dcl 0x5, o3.zw", "mov o0, v0"}), 1, p);
    // Had the second compile collected its two output declarations again, the count would have
    // changed.
    EXPECT_EQ(p->run->semanticCount, 3u);

    // Below 3.0 the written outputs tell the same.
    JitProgram *q = NewProgram();
    Compile(Asm("vs_2_0",
                {"mov oPos.xyz, v0", "mov oT2.xy, v0", "mov oT2.x, v1", "mov oD1, v0", "mov oPos1, v0.x"}),
            0, q);
    // Writing oPos.xyz leaves the w flag clear, since only a write that includes w sets it.
    EXPECT_EQ(q->io->words[kIoPositionW], 0u);
    EXPECT_EQ(q->io->words[kIoTexCoords + 2], 1u);
    // The later write of oT2.x must not lower the count that oT2.xy established.
    EXPECT_EQ(q->io->words[kIoTexCounts + 2], 2u);
    EXPECT_EQ(q->io->words[kIoColours + 1], 1u);
    // oPos1 is the second rasterizer output, the fog register.
    EXPECT_EQ(q->io->words[kIoFog], 1u);
    // There is no remapping below 3.0, so an address comes back unchanged.
    EXPECT_EQ(jitRemapOutput(q, 3712), 3712u);
}

// A transform-and-light vs_1_1 shader: position from v0, lighting from the
// normal v1, texture coordinates from v2.
std::vector<ULONG> TransformAndLight()
{
    // Only m4x4 feeds oPos and reads v0. The lighting chain from v1 ends in oD0, and v2 goes
    // straight to oT0, so the two partial variants share no input.
    return Asm("vs_1_1",
               {"dcl 0x0, v0", "dcl 0x3, v1", "dcl 0x5, v2", "m4x4 oPos, v0, c0", "m3x3 r0.xyz, v1, c4",
                "dp3 r0.w, r0, r0", "rsq r0.w, r0.w", "mul r0, r0, r0.w", "dp3 r1.x, r0, c8",
                "max r1.x, r1.x, c9.x", "mul oD0, r1.x, c10", "mov oT0.xy, v2"});
}

TEST_F(JitTokens, LivenessGivesEachVariantItsInputs)
{
    for (uint32_t variant : {0u, 1u, 2u}) {
        SCOPED_TRACE(variant);
        JitProgram *p = NewProgram();
        JitCompiler *c = Compile(TransformAndLight(), variant, p);
        std::vector<DecodedInstruction> d = Decode(c);
        // Liveness needs the complete block in stream order, since it works from the last record
        // back to the first.
        jitLiveness(c, d.data(), uint32_t(d.size()), true);
        // Position needs v0 (0x1), attributes need v1 and v2 (0x6), and the full shader needs the
        // three together (0x7).
        EXPECT_EQ(p->run->inputMasks[variant], variant == 1 ? 0x1u : variant == 2 ? 0x6u : 0x7u);
        uint32_t live = 0;
        for (const DecodedInstruction &r : d)
            live += r.live;
        // Of the nine instructions after the declarations, m4x4 alone serves the position and the
        // other eight serve the attributes. The dcl records count as 0.
        EXPECT_EQ(live, variant == 1 ? 1u : variant == 2 ? 8u : 9u);
    }
    // Temporaries written but never read by an output are dead; a matrix
    // reading temporaries keeps the rows it reads alive.
    JitProgram *p = NewProgram();
    JitCompiler *c = Compile(Asm("vs_2_0", {"mov r5, v3", "mov r1, v1", "mov r2, v2", "mov r3.y, v4",
                                            "m3x2 oT0.xy, v0, r1", "mov r0, v0"}),
                             0, p);
    std::vector<DecodedInstruction> d = Decode(c);
    jitLiveness(c, d.data(), uint32_t(d.size()), true);
    EXPECT_EQ(d[0].live, 0u);
    EXPECT_EQ(d[1].live, 1u);
    // m3x2 names only r1, but its second row reads r2, so the write of r2 has to survive.
    EXPECT_EQ(d[2].live, 1u);
    EXPECT_EQ(d[3].live, 0u);
    // The mov to r0 comes after the last reader, so nothing uses it.
    EXPECT_EQ(d[5].live, 0u);
    // The extra matrix row is added as a source only while the pass runs. Afterwards the record
    // shows its own two sources again.
    EXPECT_EQ(d[4].sourceCount, 2u);
    // v3 and v4 feed only dead temporaries, so their bits stay clear.
    EXPECT_EQ(p->run->inputMasks[0], 0x7u);

    // A program with flow control reads every input.
    JitProgram *q = NewProgram();
    JitCompiler *l = Compile(Asm("vs_2_0", {"defi i0, 2, 0, 1, 0", "mov r0, v0", "loop aL, i0",
                                            "add r0, r0, v1", "endloop", "mov oPos, r0"}),
                             1, q);
    // With the pass disabled no records are read, so a null array is fine and the mask names the
    // full set of 16 inputs.
    jitLiveness(l, nullptr, 0, false);
    EXPECT_EQ(q->run->inputMasks[1], 0xFFFFu);
}

} // namespace
