// Declarations, shaders and the token walker through the hardware methods on a
// device made by the test runtime and
// the kernel driver: the input summary of declarations, the walker's copy
// and inspect modes over assembled streams, hostile streams refused before
// anything is allocated, fingerprints, shaders compiled, placed in adapter
// memory and deleted, and text composition on one-bit surfaces.
#include <cstring>
#include <memory>
#include <vector>

#include "compiler/core/il.h"
#include "compiler/frontend/opcode_table.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "d3d9_objects.h"
#include "device/fence_memory.h"
#include "driver_fixture.h"
#include "hw/resource.h"
#include "hw/shader_objects.h"
#include "hw/token_walker.h"
#include "state/pending_services.h"
#include "mm/mm.h"
#include "sim/win32_sim.h"
#include "util/crc32.h"
#include "util/hash_table.h"

namespace
{

// Drives the driver's object methods on a live device and compares the records they leave behind,
// such as summaries, fingerprints, masks and code, with values worked out by hand. The helpers
// below call the hardware methods directly through hwCall, while binding, flushing and queries
// mostly go through the runtime's function table, so both entrances meet on the same device state.
// Creation helpers store the returned handle even when the status is an error, which lets a test
// tell a refused call (null handle) from a failed compile (an object that must still be deleted).
// Adapter memory is read back only after a flush and an idle wait.
class ObjectsTest : public DriverTest
{
  protected:
    void SetUp() override
    {
        // A fatal assertion inside this call returns from that function alone, so the failure has
        // to be looked up afterwards. Without the check the next statement would go through a
        // device that may not exist.
        SetUpOpened();
        if (HasFatalFailure())
            return;
        // Borrowed from the device: once a test destroys the device, this pointer must not be used
        // again.
        hw_ = Device()->hw;
    }
    HANDLE Dev() { return runtime_->DriverDevice(); }
    D3DDDI_DEVICEFUNCS &F() { return runtime_->Funcs(); }

    // The count travels in the argument and the elements as a separate pointer. The handle field
    // starts as null and is copied out whatever the status, so a refused declaration shows up as a
    // null handle.
    HRESULT CreateDecl(const std::vector<D3DDDIVERTEXELEMENT> &elements, HANDLE *out)
    {
        D3DDDIARG_CREATEVERTEXSHADERDECL arg = {UINT(elements.size()), nullptr};
        const HRESULT status = hwCall(hw_, kHwCreateVertexDecl, HwWord(&arg), HwWord(elements.data()));
        *out = arg.ShaderHandle;
        return status;
    }
    // A byte count of 0 means the whole vector; another value is passed as it stands, which lets a
    // test claim a length that disagrees with the data, such as 6 bytes for two tokens. The marker
    // is what the handle field holds on entry; with the default 0 a refused call leaves null
    // behind.
    HRESULT CreateVs(const std::vector<ULONG> &tokens, HANDLE *out, uint32_t marker = 0, UINT bytes = 0)
    {
        D3DDDIARG_CREATEVERTEXSHADERFUNC arg = {bytes ? bytes : UINT(tokens.size() * 4),
                                                reinterpret_cast<HANDLE>(uintptr_t(marker))};
        const HRESULT status = hwCall(hw_, kHwCreateVertexShader, HwWord(&arg), HwWord(tokens.data()));
        *out = arg.ShaderHandle;
        return status;
    }
    // Same convention as CreateVs: 0 bytes stands for the full stream, and the handle comes out
    // even when the status is an error.
    HRESULT CreatePs(const std::vector<ULONG> &tokens, HANDLE *out, UINT bytes = 0)
    {
        D3DDDIARG_CREATEPIXELSHADER arg = {bytes ? bytes : UINT(tokens.size() * 4), nullptr};
        const HRESULT status = hwCall(hw_, kHwCreatePixelShader, HwWord(&arg), HwWord(tokens.data()));
        *out = arg.ShaderHandle;
        return status;
    }
    // The handle is the object's own address, so the result is valid until the shader is deleted.
    // Use it only on a handle that was checked against null.
    static HwShaderObject *Object(HANDLE handle) { return reinterpret_cast<HwShaderObject *>(handle); }
    // Item 0 of the variant table belonging to the object's current body. The body pointer can
    // move to a sampler variant after a selection, and this follows it.
    static __CilShaderVariant *Base(HANDLE handle)
    {
        return static_cast<__CilShaderVariant *>(hashItem(Object(handle)->body->shader.variants, 0));
    }
    HardwareDevice *hw_ = nullptr;
};

// Arguments run usage first because the cases are about usage; the structure itself wants stream,
// offset, type, method, usage, index. Element(5, 3, 1) thus becomes {0, 0, 1, 0, 5, 3}: coordinate
// set 3 as two floats, in stream 0 at offset 0.
D3DDDIVERTEXELEMENT Element(uint8_t usage, uint8_t index, uint8_t type, uint16_t offset = 0)
{
    return {0, offset, type, 0, usage, index};
}
// The Direct3D end marker: stream 0xFF with the unused type 17. The loop below recognises it by
// the stream number.
const D3DDDIVERTEXELEMENT kEnd = {0xFF, 0, 17, 0, 0, 0};

// ---- Declarations ---------------------------------------------------------------

struct SummaryCase {
    const char *name;
    std::vector<D3DDDIVERTEXELEMENT> elements;
    // Expected summary words, in the order kDeclWordA, kDeclWordB, kDeclWordC.
    uint16_t a, b, c;
};

TEST_F(ObjectsTest, DeclarationsAreSummarisedIntoThreeInputWords)
{
    // Coordinate sets show the packing best. Word A holds the highest set plus one from bit 8 up:
    // set 3 alone gives 4 << 8 = 0x400, sets 1 and 0 give 2 << 8 = 0x200. Word B holds two bits
    // per set with the float count less one: two floats in set 3 give 1 << 6 = 0x40, four in set 1
    // and three in set 0 give 3 << 2 | 2 = 0x0E. Blend weights sit in word C from bit 5: 3 << 5 =
    // 0x60.
    const SummaryCase cases[] = {
        {"position", {Element(0, 0, 2)}, 0x2, 0, 0},
        {"second position", {Element(0, 1, 2)}, 0, 0, 0x4},
        {"three blend weights", {Element(1, 0, 2)}, 0, 0, 0x60},
        {"blend indices", {Element(2, 0, 4)}, 0, 0, 0x10},
        {"normal", {Element(3, 0, 2)}, 0x10, 0, 0},
        {"second normal", {Element(3, 1, 2)}, 0, 0, 0x8},
        {"point size", {Element(4, 0, 0)}, 0x20, 0, 0},
        {"coordinate set 3 of two floats", {Element(5, 3, 1)}, 0x400, 0x40, 0},
        {"coordinate sets 1 and 0", {Element(5, 1, 3), Element(5, 0, 2, 16)}, 0x200, 0x0E, 0},
        {"transformed position", {Element(9, 0, 3)}, 0x4, 0, 0},
        {"colours", {Element(10, 0, 4), Element(10, 1, 4, 4)}, 0xC0, 0, 0},
        {"fog", {Element(11, 0, 0)}, 0, 0, 0x1},
        {"tangent counts nothing", {Element(6, 0, 2)}, 0, 0, 0},
        {"the end marker is not an element", {Element(0, 0, 2), kEnd}, 0x2, 0, 0},
    };
    for (const SummaryCase &c : cases) {
        HANDLE handle = nullptr;
        ASSERT_EQ(CreateDecl(c.elements, &handle), S_OK) << c.name;
        const auto *decl = static_cast<HwDeclObject *>(handle);
        EXPECT_EQ(decl->summary[kDeclWordA], c.a) << c.name;
        EXPECT_EQ(decl->summary[kDeclWordB], c.b) << c.name;
        EXPECT_EQ(decl->summary[kDeclWordC], c.c) << c.name;
        // The transformed flag is kept twice, in the declaration's flags and in word A at the same
        // bit, and the two must agree. It is set for usage 9 and clear in the other cases.
        EXPECT_EQ(decl->decl.flags & kDeclPositionTransformed, c.a & kDeclPositionTransformed) << c.name;
        // A trailing end marker is left out of the stored count: the last case passes two elements
        // and expects one.
        const uint32_t count = uint32_t(c.elements.size()) - (c.elements.back().Stream == 0xFF);
        ASSERT_EQ(decl->decl.elementCount, count) << c.name;
        // An element is 8 bytes, so this compares the stored elements with the caller's, the
        // marker excluded.
        EXPECT_EQ(std::memcmp(decl->decl.elements, c.elements.data(), count * 8), 0) << c.name;
        EXPECT_EQ(hwCall(hw_, kHwDestroyVertexDecl, HwWord(handle)), S_OK);
    }
}

TEST_F(ObjectsTest, DestroyingTheCurrentDeclarationClearsItAndStaleHandlesAreNotRead)
{
    HANDLE first = nullptr, second = nullptr;
    ASSERT_EQ(CreateDecl({Element(0, 0, 2)}, &first), S_OK);
    ASSERT_EQ(CreateDecl({Element(0, 0, 2), Element(5, 0, 1, 12)}, &second), S_OK);
    // Identifiers grow with creation order, so a later declaration can be told from an earlier
    // one.
    EXPECT_GT(static_cast<HwVertexDecl *>(second)->id, static_cast<HwVertexDecl *>(first)->id);
    // Bound through the runtime's table and then looked up in the hardware device's shadow state,
    // which holds the very same handle.
    ASSERT_EQ(F().pfnSetVertexShaderDecl(Dev(), first), S_OK);
    ASSERT_EQ(hw_->shadow->declaration, first);
    // Another declaration's destruction leaves the current one.
    EXPECT_EQ(hwCall(hw_, kHwDestroyVertexDecl, HwWord(second)), S_OK);
    EXPECT_EQ(hw_->shadow->declaration, first);
    EXPECT_EQ(hwCall(hw_, kHwDestroyVertexDecl, HwWord(first)), S_OK);
    // The shadow keeps a bare pointer, so destruction has to clear it; otherwise the next draw
    // would find freed memory there.
    EXPECT_EQ(hw_->shadow->declaration, nullptr);
    // Freed handles and a foreign pointer answer S_OK without being read.
    EXPECT_EQ(hwCall(hw_, kHwDestroyVertexDecl, HwWord(first)), S_OK);
    // Readable memory that was not handed out as an object. The three calls accept it with S_OK,
    // as they do a handle already freed, because the runtime expects destruction to succeed.
    uint32_t foreign[32] = {};
    EXPECT_EQ(hwCall(hw_, kHwDestroyVertexDecl, HwWord(foreign)), S_OK);
    EXPECT_EQ(hwCall(hw_, kHwDeleteVertexShaderFunc, HwWord(foreign)), S_OK);
    EXPECT_EQ(hwCall(hw_, kHwDeletePixelShader, HwWord(foreign)), S_OK);
}

TEST_F(ObjectsTest, BadDeclarationsAreRefusedBeforeAnythingIsAllocated)
{
    // Identical, otherwise acceptable elements, so the count alone is wrong: 65 is one above the
    // limit of 64 that the end of the test accepts.
    const std::vector<D3DDDIVERTEXELEMENT> many(65, Element(0, 0, 2));
    const struct {
        const char *name;
        std::vector<D3DDDIVERTEXELEMENT> elements;
    } cases[] = {
        {"no elements", {}},
        {"only the end marker", {kEnd}},
        {"65 elements", many},
        {"coordinate set 8", {Element(0, 0, 2), Element(5, 8, 1)}},
    };
    // Taken before the loop and compared after it, so a block left by one of the refusals makes
    // the totals differ. This holds only if nothing else in between allocates for good.
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    for (const auto &c : cases) {
        HANDLE handle = nullptr;
        EXPECT_EQ(CreateDecl(c.elements, &handle), E_INVALIDARG) << c.name;
        EXPECT_EQ(handle, nullptr) << c.name;
    }
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
    // 64 elements are accepted.
    HANDLE handle = nullptr;
    // Sixty-four equal normals: the limit is inclusive, and repeated usages are not a reason for
    // refusal.
    ASSERT_EQ(CreateDecl(std::vector<D3DDDIVERTEXELEMENT>(64, Element(3, 0, 2)), &handle), S_OK);
    EXPECT_EQ(hwCall(hw_, kHwDestroyVertexDecl, HwWord(handle)), S_OK);
}

// ---- The token walker -----------------------------------------------------------

std::vector<ShaderInstruction> Inspect(const std::vector<ULONG> &tokens)
{
    // Filled through the walker's user pointer, because a lambda that is to become a plain
    // function pointer cannot capture it.
    std::vector<ShaderInstruction> seen;
    const auto collect = [](void *user, const ShaderInstruction *ins) -> HRESULT {
        // The instruction is copied, so the results remain usable after the walk has moved on.
        static_cast<std::vector<ShaderInstruction> *>(user)->push_back(*ins);
        return S_OK;
    };
    // Inspect mode: the copy flag is false and there is neither output buffer nor rewrite. EXPECT
    // is used because a fatal assertion cannot return from a function that yields a value; after a
    // failed walk the caller gets what was seen so far.
    EXPECT_EQ(shaderWalkTokens(tokens.data(), uint32_t(tokens.size() * 4), &seen, collect, false, nullptr,
                               nullptr, nullptr, nullptr),
              S_OK);
    return seen;
}

TEST(TokenWalkerTest, CopyModeDropsCommentsKeepsPhaseAndEndsTheStream)
{
    D3D9Asm a("ps_1_4");
    // Comments stand between two instructions, right after the phase token and right before the
    // end token, so dropping them is tried at each of these places.
    a("texld r0, t0")("comment 3")("phase")("comment 0")("mov r0, r0")("comment 2");
    const std::vector<ULONG> tokens = a.end();
    D3D9Asm plain("ps_1_4");
    plain("texld r0, t0")("phase")("mov r0, r0");
    // Nine dwords: the version, three for texld, one for phase, three for mov and the end token.
    const std::vector<ULONG> want = plain.end();
    std::vector<uint32_t> out(tokens.size(), 0xCCCCCCCC);
    // Room on entry and dwords written on return. The buffer is as long as the commented input, so
    // a walk that failed to drop the comments would still fit and be caught by the count.
    uint32_t dwords = uint32_t(out.size());
    ASSERT_EQ(shaderWalkTokens(tokens.data(), uint32_t(tokens.size() * 4), nullptr, nullptr, true, out.data(),
                               &dwords, nullptr, nullptr),
              S_OK);
    ASSERT_EQ(dwords, want.size());
    EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.begin() + dwords), std::vector<uint32_t>(want.begin(), want.end()));
    EXPECT_EQ(out[dwords - 1], kShaderEndToken);

    // A rewrite sees each instruction whole and may change it; the output is
    // bounded by its room.
    struct Rewrite {
        std::vector<uint32_t> lengths;
    } rewrite;
    // Writes opcode 1, the mov, twice and everything else once, and returns the number of dwords
    // it wrote. Both copies are laid at consecutive offsets of n dwords.
    const auto doubleMov = [](void *context, const uint32_t *first, uint32_t n, uint32_t *at, uint32_t room,
                              const ShaderInstruction *ins) -> uint32_t {
        static_cast<Rewrite *>(context)->lengths.push_back(n);
        const uint32_t copies = ins->opcode == 1 ? 2 : 1;
        // A result larger than the room is how a rewrite says that it does not fit. It returns
        // before touching the output, so nothing is written past the bound.
        if (n * copies > room)
            return room + 1;
        for (uint32_t c = 0; c < copies; c++)
            std::memcpy(at + c * n, first, n * 4);
        return n * copies;
    };
    // Room for the nine dwords of the plain stream plus the three of the second mov, an exact fit
    // of twelve.
    std::vector<uint32_t> grown(want.size() + 3);
    dwords = uint32_t(grown.size());
    ASSERT_EQ(shaderWalkTokens(tokens.data(), uint32_t(tokens.size() * 4), nullptr, nullptr, true, grown.data(),
                               &dwords, doubleMov, &rewrite),
              S_OK);
    // Two calls of three dwords, for texld and mov: version, phase, comments and end token do not
    // go through the rewrite. This has to be checked before the next walk, which adds to the same
    // list.
    EXPECT_EQ(rewrite.lengths, (std::vector<uint32_t>{3, 3}));
    EXPECT_EQ(dwords, want.size() + 3);
    // The buffer still has twelve dwords; only the stated room shrinks to nine. Version, texld and
    // phase take five of them, and the doubled mov needs six.
    dwords = uint32_t(want.size()); // no room for the second copy
    EXPECT_EQ(shaderWalkTokens(tokens.data(), uint32_t(tokens.size() * 4), nullptr, nullptr, true, grown.data(),
                               &dwords, doubleMov, &rewrite),
              E_OUTOFMEMORY);
}

TEST(TokenWalkerTest, InspectModeDecodesDeclarationsDefinitionsPredicatesAndRelativeDestinations)
{
    D3D9Asm a("vs_3_0");
    // The def mixes decimal and hexadecimal values on purpose: hexadecimal ones are taken as raw
    // bits, so 0x1 stays a tiny bit pattern and is not turned into 1.0.
    a("dcl 0x80000005, v3")("def c7, 1.5, -2.0, 0x1, 0x7F800000")("defb b2, 1")("defi i1, 4, 5, 6, 7");
    a("(!p0.y) add r1.xz, -c3.yzwx, v3")("mov o0[aL].xy, r1");
    const std::vector<ShaderInstruction> seen = Inspect(a.end());
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].opcode, kShaderOpDcl);
    EXPECT_EQ(seen[0].usageToken, 0x80000005u);
    EXPECT_EQ(seen[0].dest.number, 3u);
    EXPECT_EQ(seen[0].dest.type, 1u); // input
    EXPECT_EQ(seen[1].opcode, kShaderOpDef);
    EXPECT_EQ(seen[1].dest.number, 7u);
    EXPECT_EQ(seen[1].dest.type, 2u); // constant
    // Bit patterns of 1.5 and -2.0, then the two raw values. Comparing bytes rather than floats
    // makes sure that no conversion touched them.
    const uint32_t values[4] = {0x3FC00000, 0xC0000000, 0x1, 0x7F800000};
    EXPECT_EQ(std::memcmp(seen[1].values, values, sizeof values), 0);
    EXPECT_EQ(seen[2].opcode, kShaderOpDefb);
    EXPECT_EQ(seen[2].values[0], 1u);
    // The type is split in the token: the low three bits give 6 and the two high bits give 1, so 6
    // + 1 * 8 = 14. Reading the low part alone would make this register a different type.
    EXPECT_EQ(seen[2].dest.type, 14u); // bits 11-12 carry the high type bits
    EXPECT_EQ(seen[3].opcode, kShaderOpDefi);
    EXPECT_EQ(seen[3].values[3], 7u);
    const ShaderInstruction &add = seen[4];
    EXPECT_EQ(add.opcode, 2u);
    EXPECT_EQ(add.predicated, 1u);
    EXPECT_EQ(add.predicate.number, 0u);
    EXPECT_EQ(add.predicate.negate, 1u);
    ASSERT_EQ(add.sourceCount, 2u); // the predicate is not a source
    // Mask bits follow the components, x being 1 and z being 4, so .xz is 5.
    EXPECT_EQ(add.dest.writeMask, 0x5u);
    EXPECT_EQ(add.sources[0].modifier, 1u); // negated
    EXPECT_EQ(add.sources[0].number, 3u);
    // Component indices with x as 0, in the order written in the source.
    const uint8_t yzwx[4] = {1, 2, 3, 0};
    EXPECT_EQ(std::memcmp(add.sources[0].swizzle, yzwx, 4), 0);
    EXPECT_EQ(add.sources[1].type, 1u);
    const ShaderInstruction &mov = seen[5];
    // The extra address dword belongs to the destination. If the walker missed it, it would be
    // taken for the source and the source number below would be wrong.
    EXPECT_EQ(mov.dest.relative, 1u);
    EXPECT_EQ(mov.dwords, 4u); // token, destination, its address, source
    ASSERT_EQ(mov.sourceCount, 1u);
    EXPECT_EQ(mov.sources[0].number, 1u);
}

// The walker's source counts are the compiler's for every instruction of the
// set, in both the counted (2.0) and the table (1.1) forms.
TEST(TokenWalkerTest, SourceCountsFollowTheOpcodeTable)
{
    // Counts the comparisons actually made, so that the loop cannot pass by skipping its way
    // through.
    uint32_t checked = 0;
    for (uint32_t op = 0; op <= 96; op++) {
        const IlOpcodeInfo *row = nullptr;
        ASSERT_EQ(scDecodeOpcode(op, &row), S_OK);
        // These four are followed by a usage token or literal values rather than source operands,
        // so the operand arithmetic below does not describe them.
        if (op == kShaderOpDcl || op == kShaderOpDef || op == kShaderOpDefi || op == kShaderOpDefb)
            continue;
        // Vertex shader 1.1 and 2.0. From 2.0 on the instruction token states its own length;
        // before that the walker has to know it from the opcode.
        for (const uint32_t version : {0xFFFE0101u, 0xFFFE0200u}) {
            const uint32_t operands = row->dstCount + row->srcCount;
            // The length goes into bits 24 and up, operands without the instruction token itself:
            // an add with one destination and two sources is 3 << 24 | 2 = 0x03000002. In the 1.1
            // form the field stays 0.
            std::vector<ULONG> tokens = {version, op | (version >= 0xFFFE0200u ? operands << 24 : 0)};
            for (uint32_t i = 0; i < operands; i++)
                tokens.push_back(0x80E40000u | i); // r<i>, identity swizzle
            tokens.push_back(kShaderEndToken);
            std::vector<ShaderInstruction> seen;
            const auto collect = [](void *user, const ShaderInstruction *ins) -> HRESULT {
                static_cast<std::vector<ShaderInstruction> *>(user)->push_back(*ins);
                return S_OK;
            };
            const HRESULT status = shaderWalkTokens(tokens.data(), uint32_t(tokens.size() * 4), &seen, collect,
                                                    false, nullptr, nullptr, nullptr, nullptr);
            // A row without operands that is neither flow control nor opcode 0, the nop, is a gap
            // in the numbering. The walker must refuse it in both versions, although the table
            // lookup itself succeeded.
            const bool named = row->dstCount || row->srcCount || row->isFlow || op == 0;
            if (!named) {
                EXPECT_EQ(status, E_INVALIDARG) << "opcode " << op << " names no instruction";
                continue;
            }
            ASSERT_EQ(status, S_OK) << "opcode " << op;
            ASSERT_EQ(seen.size(), 1u);
            // The expected count is the compiler's own answer for the same token, so the walker
            // and the compiler cannot drift apart over where an instruction ends.
            EXPECT_EQ(seen[0].sourceCount, scD3D9SourceCount(tokens[1], row->srcCount, version, row->dstCount))
                << "opcode " << op << " version " << std::hex << version;
            EXPECT_EQ(seen[0].hasDest, row->dstCount) << "opcode " << op;
            checked++;
        }
    }
    // At most 2 * (97 - 4) = 186 comparisons are possible, less two for each gap in the numbering.
    EXPECT_GT(checked, 140u);
}

// ---- Hostile streams --------------------------------------------------------------

struct HostileCase {
    const char *name;
    std::vector<ULONG> tokens;
    UINT bytes; // 0: the whole vector
};

// One list serves both kinds of shader. Only the version token differs, and the last case flips
// its bit 16, which turns 0xFFFE0300 into 0xFFFF0300 and back, so a vertex stream reaches the
// pixel method and the other way round.
std::vector<HostileCase> HostileStreams(ULONG versionToken)
{
    const ULONG end = kShaderEndToken;
    const ULONG mov = 0x03000001; // mov, two operand dwords
    // Several cases promise more than they hold. The comment claims 0x10 = 16 dwords where three
    // remain; the source 0xA0E42000 has its relative bit 13 set but no address dword after it; def
    // claims five operand dwords and has three. The add with eight operands is complete, yet its
    // seven sources are more than an instruction record takes.
    return {
        {"six bytes", {versionToken, end}, 6},
        {"four bytes", {versionToken, end}, 4},
        {"no end token", {versionToken, mov, 0x800F0000, 0x80E40001}, 0},
        {"a comment past the end", {versionToken, 0x0010FFFE, 1, 2, end}, 0},
        {"a relative address past the end", {versionToken, 0x04000001, 0x800F0000, 0xA0E42000}, 0},
        {"a definition value past the end", {versionToken, 0x05000051, 0xA00F0000, 1, 2}, 0},
        {"a reserved opcode", {versionToken, 75, end}, 0},
        {"an opcode past the table", {versionToken, 200, end}, 0},
        {"more sources than an instruction has", {versionToken, 0x08000002, 0x800F0000, 0x80E40000,
                                                  0x80E40000, 0x80E40000, 0x80E40000, 0x80E40000, 0x80E40000,
                                                  0x80E40000, end},
         0},
        {"the other kind", {versionToken ^ 0x10000, end}, 0},
    };
}

TEST_F(ObjectsTest, HostileStreamsAreRefusedBeforeAnythingIsAllocated)
{
    // Covers the vertex, pixel and sampler refusals together, as the comparison comes at the very
    // end of the test.
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    for (const HostileCase &c : HostileStreams(0xFFFE0300)) {
        HANDLE handle = nullptr;
        EXPECT_EQ(CreateVs(c.tokens, &handle, 0, c.bytes), E_INVALIDARG) << "vertex: " << c.name;
        EXPECT_EQ(handle, nullptr) << c.name;
    }
    for (const HostileCase &c : HostileStreams(0xFFFF0300)) {
        HANDLE handle = nullptr;
        EXPECT_EQ(CreatePs(c.tokens, &handle, c.bytes), E_INVALIDARG) << "pixel: " << c.name;
        EXPECT_EQ(handle, nullptr) << c.name;
    }
    // A sampler above 15 on the chip that keeps sampler masks, and in the
    // sampler records every pixel program gets.
    ASSERT_EQ(cilDeviceChipCode(hw_->cil), kCilChip14);
    // Sampler numbers run from 0 to 15, so 16 is the first one out of range. It is named in three
    // ways: as an operand, in a declaration, and through a model-1 tex, where the register written
    // stands for the sampler.
    const std::pair<const char *, std::vector<ULONG>> samplers[] = {
        {"texld from s16", D3D9Asm("ps_2_0")("texld r0, t0, s16")("mov oC0, r0").end()},
        {"a declaration of s16", D3D9Asm("ps_2_0")("dcl 0x90000000, s16")("mov oC0, c0").end()},
        {"a model-1 read of t16", D3D9Asm("ps_1_1")("tex t16")("mov r0, c0").end()},
    };
    for (const auto &[name, tokens] : samplers) {
        HANDLE handle = nullptr;
        EXPECT_EQ(CreatePs(tokens, &handle), E_INVALIDARG) << name;
        EXPECT_EQ(handle, nullptr) << name;
    }
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
}

// ---- Fingerprints -------------------------------------------------------------------

TEST_F(ObjectsTest, FingerprintsMatchTheKnownTailsAndPrograms)
{
    // The sequence without a version token, ending in the end token; the helper below puts a head
    // in front of it.
    const std::vector<ULONG> v1 = {0x03000009, 0x80080000, 0x90E40000, 0xA0E40006, 0x03000009,
                                   0xE0080001, 0x90E40000, 0xA0E40003, 0x03000002, 0xE0030000,
                                   0x80FF0000, 0xA1E40007, 0x0000FFFF};
    const std::vector<ULONG> v3 = {0x03000009, 0xE0080002, 0x90E40000, 0xA0E40003, 0x03000009, 0x80080000,
                                   0x90E40000, 0xA0E40006, 0x03000002, 0xE0030001, 0x80FF0000, 0xA1E40007,
                                   0x02000001, 0xE0030000, 0x90E40001, 0x0000FFFF};
    // Puts the 3.0 version token, and on request a position declaration, before the tail. With the
    // declaration the tail starts three dwords later, so a match shows that it is sought from the
    // end and not at a fixed place.
    const auto vs30 = [](const std::vector<ULONG> &tail, bool prefix) {
        std::vector<ULONG> t = {0xFFFE0300};
        if (prefix)
            t.insert(t.end(), {0x0200001F, 0x80000000, 0x900F0000}); // dcl_position v0
        t.insert(t.end(), tail.begin(), tail.end());
        return t;
    };
    std::vector<ULONG> v1OnVs20 = vs30(v1, true);
    // Only the version token changes, so the expected 0 comes from the shader model and not from
    // the instructions.
    v1OnVs20[0] = 0xFFFE0200;
    const struct {
        const char *name;
        std::vector<ULONG> tokens;
        uint32_t bits;
    } vertex[] = {
        {"V1", vs30(v1, false), kFingerprintV1},
        {"V1 after a declaration", vs30(v1, true), kFingerprintV1},
        {"V3", vs30(v3, true), kFingerprintV3},
        {"V1 on a 2.0 shader", v1OnVs20, 0},
    };
    for (const auto &c : vertex) {
        HANDLE handle = nullptr;
        CreateVs(c.tokens, &handle); // the tails need not compile
        // The status is left out because a stream that is well formed but fails to compile still
        // yields an object, and the fingerprint has to be there in that case too.
        ASSERT_NE(handle, nullptr) << c.name;
        EXPECT_EQ(Object(handle)->fingerprints, c.bits) << c.name;
        EXPECT_EQ(hwCall(hw_, kHwDeleteVertexShaderFunc, HwWord(handle)), S_OK);
    }

    const std::vector<ULONG> p1 = {0xFFFF0300, 0x05000051, 0xA00F0000, 0x3F800000, 0x00000000, 0xBF000000,
                                   0x00000000, 0x0200001F, 0x80000005, 0x90030000, 0x04000058, 0x80030000,
                                   0x90E40000, 0xA0000000, 0xA0550000, 0x03000002, 0x80080000, 0x81550000,
                                   0x80000000, 0x03000002, 0x800F0000, 0x80FF0000, 0xA0AA0000, 0x01000041,
                                   0x800F0000, 0x02000001, 0x800F0800, 0xA0550000, 0x0000FFFF};
    std::vector<ULONG> signFlipped = p1, otherValue = p1, longer = p1;
    // Dwords 4 and 6 are the zeros of the def, so flipping their sign bits gives -0.0, an equal
    // value in other bits, and the fingerprint stays.
    signFlipped[4] ^= 0x80000000;
    signFlipped[6] ^= 0x80000000;
    // Dword 5 is -0.5 and becomes 0.5, a different value, so the match must be lost.
    otherValue[5] ^= 0x80000000;
    // Inserted before the end token, so the stream stays well formed and differs in length by one
    // dword.
    longer.insert(longer.end() - 1, 0); // a NOP
    const struct {
        const char *name;
        std::vector<ULONG> tokens;
        uint32_t bits;
    } pixel[] = {
        {"P1", p1, kFingerprintP1},
        {"P1 with the signs of dwords 4 and 6 flipped", signFlipped, kFingerprintP1},
        {"P1 with dword 5 flipped", otherValue, 0},
        {"P1 and a NOP", longer, 0},
    };
    for (const auto &c : pixel) {
        HANDLE handle = nullptr;
        CreatePs(c.tokens, &handle);
        ASSERT_NE(handle, nullptr) << c.name;
        EXPECT_EQ(Object(handle)->fingerprints, c.bits) << c.name;
        EXPECT_EQ(hwCall(hw_, kHwDeletePixelShader, HwWord(handle)), S_OK);
    }
    HANDLE handle = nullptr;
    // The program is 29 dwords or 116 bytes. A length of 115 is no whole number of dwords and is
    // refused without an object.
    EXPECT_EQ(CreatePs(p1, &handle, 115), E_INVALIDARG);
    EXPECT_EQ(handle, nullptr);
}

// ---- Compiled shaders ---------------------------------------------------------------

TEST_F(ObjectsTest, AVertexShaderIsCompiledPlacedInAdapterMemoryAndDeleted)
{
    const std::vector<ULONG> tokens =
        D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0x5, v2")("add oPos, v0, v2")("mov oT1, v2")("mov oT3.xy, v0").end();
    HANDLE handle = nullptr;
    ASSERT_EQ(CreateVs(tokens, &handle), S_OK);
    HwShaderObject *vs = Object(handle);
    EXPECT_EQ(vs->kindWord, 0xFFFEu);
    EXPECT_EQ(vs->program.kind, 0xFFFEu);
    // The counter has just been advanced for this shader, so the newest one carries its present
    // value.
    EXPECT_EQ(vs->program.id, hw_->vertexShaderCounter);
    EXPECT_EQ(vs->tokenBytes, tokens.size() * 4);
    EXPECT_EQ(std::memcmp(vs->tokens, tokens.data(), tokens.size() * 4), 0);
    // The checksum covers the whole stream, version and end token included; the stored tokens are
    // compared byte for byte above.
    EXPECT_EQ(vs->tokenCrc, crc32Compute(uint32_t(tokens.size() * 4), tokens.data()));
    // Coordinate output 1 writes four components, output 3 two.
    EXPECT_EQ(vs->outputUsage, 0x2040u);
    EXPECT_EQ(vs->program.outputCount, vs->outputUsage);

    // Placing the code is work for the engine that waits in the command buffer. It must be
    // submitted and finished before adapter memory can be expected to hold the code.
    ASSERT_EQ(F().pfnFlush(Dev()), S_OK);
    ASSERT_TRUE(WaitIdle());
    __CilShaderVariant *base = Base(handle);
    ASSERT_NE(base->codeAllocation.handle, 0u);
    ASSERT_GT(base->codeSize, 0u);
    const std::vector<uint8_t> placed = ReadAllocation(base->codeAllocation);
    // The allocation may be larger than the code, so only the first codeSize bytes are compared.
    ASSERT_GE(placed.size(), base->codeSize);
    EXPECT_EQ(std::memcmp(placed.data(), base->code, base->codeSize), 0);

    // Deleting the current shader submits what is pending and unbinds it.
    ASSERT_EQ(hwCall(hw_, kHwSetVertexShader, HwWord(handle)), S_OK);
    // The shadow points at the program record inside the shader object, so the deletion below has
    // to clear it before the object's memory goes.
    ASSERT_EQ(hw_->shadow->vertexShader, &vs->program);
    HANDLE second = nullptr;
    ASSERT_EQ(CreateVs(tokens, &second), S_OK); // its code placement is pending
    EXPECT_GT(Object(second)->program.id, vs->program.id);
    // No flush is called between here and the next reading, so a higher fence value can come only
    // from the deletion itself.
    const uint64_t submitted = simdxgk::LastSubmittedFence(index_);
    EXPECT_EQ(hwCall(hw_, kHwDeleteVertexShaderFunc, HwWord(handle)), S_OK);
    EXPECT_GT(simdxgk::LastSubmittedFence(index_), submitted);
    EXPECT_EQ(hw_->shadow->vertexShader, nullptr);
    // The stage keeps its own pointer to the program besides the shadow's, and both must be
    // cleared.
    EXPECT_EQ(hw_->vertexStage.program, nullptr);
    EXPECT_EQ(hwCall(hw_, kHwDeleteVertexShaderFunc, HwWord(second)), S_OK);
}

// What the application never deleted goes with its device: no record stays
// listed once the device (and the heap that held it) is gone.
TEST_F(ObjectsTest, ObjectsLeftAtTeardownGoWithTheirDevice)
{
    const uint32_t kinds[] = {kLiveVertexDecl, kLiveVertexShader, kLivePixelShader, kLiveQuery};
    // Counted while the device exists, so the pixel shader figure already includes the device's
    // default one. That is why the last loop expects one less than this for pixel shaders and the
    // same number for the other kinds.
    uint32_t before[4];
    for (uint32_t k = 0; k < 4; k++)
        before[k] = drvLiveCount(kinds[k]);
    HANDLE decl = nullptr, vs = nullptr, ps = nullptr;
    ASSERT_EQ(CreateDecl({{0, 0, 2, 0, 0, 0}}, &decl), S_OK);
    ASSERT_EQ(CreateVs(D3D9Asm("vs_2_0")("dcl 0x0, v0")("mov oPos, v0").end(), &vs), S_OK);
    ASSERT_EQ(CreatePs(D3D9Asm("ps_2_0")("def c0, 1, 0, 0, 1")("mov oC0, c0").end(), &ps), S_OK);
    D3DDDIARG_CREATEQUERY query = {D3DDDIQUERYTYPE_EVENT, nullptr};
    ASSERT_EQ(F().pfnCreateQuery(Dev(), &query), S_OK);
    // Shader and declaration are left bound, so the teardown meets objects that are current as
    // well as merely listed.
    ASSERT_EQ(hwCall(hw_, kHwSetVertexShader, HwWord(vs)), S_OK);
    ASSERT_EQ(hwCall(hw_, kHwSetVertexShaderDecl, HwWord(decl)), S_OK);
    for (uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(drvLiveCount(kinds[k]), before[k] + 1) << kinds[k];
    // The objects' memory goes with this call: the handles above and hw_ are dangling from here
    // on, and the checks that follow use the live counts alone.
    runtime_->DestroyDevice();
    // The device's own default pixel shader went with it too.
    for (uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(drvLiveCount(kinds[k]), before[k] - (kinds[k] == kLivePixelShader)) << kinds[k];
}

TEST_F(ObjectsTest, APixelShaderOnChip14KeepsItsTokensAndSamplerMasks)
{
    const std::vector<ULONG> tokens = D3D9Asm("ps_2_0")("dcl 0x80000000, t0")("dcl 0x90000000, s3")(
                                          "dcl 0x90000000, s5")("texld r0, t0, s3")("texldl r1, t0, s5")(
                                          "add r0, r0, r1")("mov oC0, r0")
                                          .end();
    HANDLE handle = nullptr;
    // The compile status does not matter here; the masks and the token copy are filled in before
    // it and are what is checked.
    CreatePs(tokens, &handle);
    ASSERT_NE(handle, nullptr);
    HwShaderObject *ps = Object(handle);
    EXPECT_EQ(ps->kindWord, 0xFFFFu);
    // One bit per sampler: s3 and s5 give 0x08 | 0x20 = 0x28. Only s5 is read by texldl, the load
    // with an explicit level, so the second mask is 0x20.
    EXPECT_EQ(ps->textureSamplerMask, 0x28u);
    EXPECT_EQ(ps->levelSamplerMask, 0x20u);
    ASSERT_NE(ps->tokens, nullptr);
    EXPECT_EQ(std::memcmp(ps->tokens, tokens.data(), tokens.size() * 4), 0);
    ASSERT_NE(ps->samplerVariants, nullptr);
    // The body points into item 0 of the sampler variant table, so the table owns it and the
    // object merely selects one.
    EXPECT_EQ(ps->body, &static_cast<HwSamplerVariant *>(hashItem(ps->samplerVariants, 0))->body);
    EXPECT_EQ(hwCall(hw_, kHwDeletePixelShader, HwWord(handle)), S_OK);

    // A compiled one reports its colour outputs and is unbound at deletion.
    const std::vector<ULONG> simple =
        D3D9Asm("ps_2_0")("dcl 0x80000000, t0")("dcl 0x90000000, s2")("texld r0, t0, s2")("mov oC0, r0").end();
    ASSERT_EQ(CreatePs(simple, &handle), S_OK);
    ps = Object(handle);
    // Sampler 2 gives bit 2. It is read with a plain texld, so the level mask stays 0.
    EXPECT_EQ(ps->textureSamplerMask, 0x4u);
    EXPECT_EQ(ps->levelSamplerMask, 0u);
    EXPECT_EQ(ps->outputUsage, 2u); // one colour output
    EXPECT_EQ(ps->program.id, hw_->pixelShaderCounter);
    ASSERT_EQ(hwCall(hw_, kHwSetPixelShader, HwWord(handle)), S_OK);
    ASSERT_EQ(hw_->shadow->pixelShader, &ps->program);
    EXPECT_EQ(hwCall(hw_, kHwDeletePixelShader, HwWord(handle)), S_OK);
    EXPECT_EQ(hw_->shadow->pixelShader, nullptr);
}

// The program record holds the samplers a shader reads (its used slots) and
// those it reads or declares (its texture slots), with each declared type.
// Model-1 texture instructions read the sampler of the register they write.
TEST_F(ObjectsTest, TheProgramRecordKeepsTheSamplersItDeclaresAndReads)
{
    struct Case {
        const char *name;
        std::vector<ULONG> tokens;
        // Expected masks, one bit per sampler: the samplers read, then those read or declared.
        uint32_t used, texture;
        // Pairs of sampler number and declared type; a sampler that is not listed is expected to
        // have type 0.
        std::vector<std::pair<uint32_t, uint8_t>> types;
    };
    // The type is the four-bit field from bit 27 of the declaration token: 0x98000000 gives 3,
    // 0x90000000 gives 2 and 0xA0000000 gives 4. In the first case s1 is read and s4 merely
    // declared, so the masks are 0x2 and 0x12. The model-1 cases have no declarations and expect
    // no types.
    const Case cases[] = {
        {"a cube read and a 2D declaration",
         D3D9Asm("ps_2_0")("dcl 0x80000000, t0")("dcl 0x98000000, s1")("dcl 0x90000000, s4")("texld r0, t0, s1")(
             "mov oC0, r0")
             .end(),
         0x2, 0x12, {{1, 3}, {4, 2}}},
        {"a volume read with gradients", D3D9Asm("ps_3_0")("dcl 0x80000005, v0")("dcl 0xA0000000, s7")(
                                             "texldd r0, v0, s7, v0, v0")("mov oC0, r0")
                                             .end(),
         0x80, 0x80, {{7, 4}}},
        {"model 1.1", D3D9Asm("ps_1_1")("tex t0")("texbem t1, t0")("mov r0, t1").end(), 0x3, 0x3, {}},
        {"model 1.4", D3D9Asm("ps_1_4")("texld r2, t0")("mov r0, r2").end(), 0x4, 0x4, {}},
        {"no sampler", D3D9Asm("ps_2_0")("mov oC0, c0").end(), 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE handle = nullptr;
        CreatePs(c.tokens, &handle); // the record is filled whether or not the compile takes it
        ASSERT_NE(handle, nullptr);
        const HwShaderProgram &p = Object(handle)->program;
        EXPECT_EQ(p.usedSlots, c.used);
        EXPECT_EQ(p.textureSlots, c.texture);
        // Starts at zero and is compared over its full length, so a type stored for a sampler that
        // was not declared also fails.
        uint8_t types[kPixelSamplers] = {};
        for (const auto &[sampler, type] : c.types)
            types[sampler] = type;
        EXPECT_EQ(std::memcmp(p.samplerTypes, types, sizeof types), 0);
        EXPECT_EQ(hwCall(hw_, kHwDeletePixelShader, HwWord(handle)), S_OK);
    }
}

// Sampler 5 compares depth: the shader's texture load with LOD from it is
// compiled again as a plain load, once per key; a failed compile leaves no
// entry behind, so the next draw compiles again.
TEST_F(ObjectsTest, AChip14PixelShaderTakesASamplerVariantPerKey)
{
    const std::vector<ULONG> tokens =
        D3D9Asm("ps_3_0")("dcl 0x5, v0")("dcl 0x10000000, s5")("texldl r0, v0, s5")("mov oC0, r0").end();
    HANDLE handle = nullptr;
    ASSERT_EQ(CreatePs(tokens, &handle), S_OK);
    HwShaderObject *ps = Object(handle);
    // The body made at creation, kept as the one to which the selection must return.
    CilShaderBody *const base = ps->body;
    // The selection used at draw time looks at the program record, so this must be the same table
    // as the object's.
    ASSERT_EQ(ps->program.boolVariants, ps->samplerVariants);
    ASSERT_EQ(hwCall(hw_, kHwSetPixelShader, HwWord(handle)), S_OK);
    HwStateTracking &st = hw_->st;
    // Stands in for what a draw does: it sets the compare mask, one bit per sampler, marks the
    // pixel shader as changed and asks for the matching variant.
    const auto select = [&](uint32_t compare) {
        st.emit.depthCompareMask = compare;
        st.pixelChange[0] |= kPixelChangeShader;
        return SelectPixelBoolVariant(hw_);
    };
    // A copy of the machine code of item 0 in the body's variant table; codeSize counts bytes,
    // hence the byte pointers. The cast drops const for the lookup and nothing is changed through
    // it.
    const auto codeOf = [](const CilShaderBody *body) {
        const auto *v = static_cast<const __CilShaderVariant *>(
            hashItem(const_cast<__CilHashTable *>(body->shader.variants), 0));
        return std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(v->code),
                                    reinterpret_cast<const uint8_t *>(v->code) + v->codeSize);
    };

    // An unrelated sampler keeps the base variant.
    ASSERT_EQ(select(0x1), S_OK);
    EXPECT_EQ(ps->body, base);

    // Allocation failures are armed for this one selection and switched off right after it, so
    // that the later compile can succeed.
    simwin32::FailHeapAllocations(0, 1);
    EXPECT_EQ(select(0x20), E_OUTOFMEMORY);
    simwin32::FailHeapAllocations(0, 0);
    // The body must change only after a successful compile; here the shader remains usable with
    // the code it had.
    EXPECT_EQ(ps->body, base);
    EXPECT_EQ(ps->samplerVariants->count, 1u) << "the failed entry is removed";

    // Read after the failed attempt, so the checks below measure what the successful compile alone
    // adds.
    const uint32_t serial = hw_->pixelShaderCounter;
    st.pixelChange[0] = 0;
    ASSERT_EQ(select(0x20), S_OK);
    ASSERT_NE(ps->body, base);
    EXPECT_EQ(ps->samplerVariants->count, 2u);
    // A variant takes the next number from the pixel shader counter, so it is told apart from its
    // base as if it were a shader of its own.
    EXPECT_EQ(ps->body->shader.serial, serial + 1);
    // The vertex side is keyed by the pixel program as well. The new number must reach its key and
    // raise its change bit, or a vertex variant matched to the old pixel code would stay in use.
    EXPECT_EQ(st.vertexKey.pixelProgramId, serial + 1);
    EXPECT_NE(st.vertexChange & kVertexChangePixelShader, 0u);
    EXPECT_NE(codeOf(ps->body), codeOf(base)) << "the load from sampler 5 no longer takes a LOD";

    // The same key again finds it; the base key brings the base back.
    CilShaderBody *const variant = ps->body;
    ASSERT_EQ(select(0x20), S_OK);
    EXPECT_EQ(ps->body, variant);
    // An unchanged counter shows that the entry was found and not compiled a second time.
    EXPECT_EQ(hw_->pixelShaderCounter, serial + 1);
    ASSERT_EQ(select(0), S_OK);
    EXPECT_EQ(ps->body, base);
    EXPECT_EQ(F().pfnDeletePixelShader(Dev(), handle), S_OK);
}

// Applications older than interface 9 get the program's def constants in
// their constant file at each bind, once per program.
TEST_F(ObjectsTest, ImmediateConstantsAreCopiedForOlderApplications)
{
    // The def values are the bits of 1, 2, 3, 4 and of 0.5, 0, 0, 1. Constants 5 and 40 lie in
    // different words of the 32-bit masks.
    const std::vector<ULONG> tokens =
        D3D9Asm("vs_2_0")("def c5, 0x3F800000, 0x40000000, 0x40400000, 0x40800000")(
            "def c40, 0x3F000000, 0, 0, 0x3F800000")("dcl 0x0, v0")("add oPos, v0, c5")("mov oT0, c40")
            .end();
    HANDLE handle = nullptr;
    ASSERT_EQ(CreateVs(tokens, &handle), S_OK);
    HwShaderProgram &p = Object(handle)->program;
    EXPECT_EQ(p.immediateCount, 2u);
    EXPECT_EQ(p.ownConstants[0][0], 1u << 5);
    // Constant 40 is bit 8 of word 1, since 40 - 32 = 8.
    EXPECT_EQ(p.ownConstants[0][1], 1u << 8);
    // The summary has one bit for sixteen constants: 5 / 16 = 0 and 40 / 16 = 2 give bits 0 and 2,
    // hence 0x5.
    EXPECT_EQ(p.ownSummary, 0x5u);

    D3D9StageConstants &c = hw_->shadow->vertexConstants;
    // Cleared first, so the dirty bits found below can come only from the bind.
    std::memset(&c.floatDirty, 0, sizeof c.floatDirty);
    // Pretends to be an application of interface 8, which turns the copying on. The value is put
    // back to 9 before the deletion.
    hw_->interfaceVersion = 8;
    ASSERT_EQ(hwCall(hw_, kHwSetVertexShader, HwWord(handle)), S_OK);
    EXPECT_EQ(std::vector<float>(c.floats[5], c.floats[5] + 4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<float>(c.floats[40], c.floats[40] + 4), (std::vector<float>{0.5f, 0, 0, 1}));
    // The copied constants must also be marked dirty, or the new values would sit in the shadow
    // file without being sent to the hardware.
    EXPECT_EQ(c.floatDirty.mask[0] & (1u << 5), 1u << 5);
    EXPECT_EQ(c.floatDirty.mask[1] & (1u << 8), 1u << 8);
    EXPECT_EQ(p.immediateCopied[0], 1u << 5);
    // Nothing is left to copy, which is how a later bind of the same program knows that the work
    // is done.
    EXPECT_EQ(p.immediateToCopy[0] | p.immediateToCopy[1], 0u);
    EXPECT_EQ(p.immediatePages, 0x5u);
    hw_->interfaceVersion = 9;
    EXPECT_EQ(F().pfnDeleteVertexShaderFunc(Dev(), handle), S_OK);
}

TEST_F(ObjectsTest, AFailedCompileReturnsTheObjectAndTheError)
{
    D3D9Asm past("vs_3_0");
    // Vertex constants end at c255. The stream itself is well formed, so the token walk accepts it
    // and the refusal comes from the compile.
    past("def c256, 0, 0, 0, 0")("mov o0, v0");
    HANDLE handle = nullptr;
    EXPECT_EQ(CreateVs(past.end(), &handle), E_INVALIDARG);
    // Unlike a malformed stream, which leaves no object, a failed compile hands back an object
    // without code that has to be deleted like any other.
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Object(handle)->compiled, 0u);
    EXPECT_EQ(Object(handle)->program.hasCode, 0u);
    // The runtime deletes it; the fixture checks that nothing is left.
    EXPECT_EQ(hwCall(hw_, kHwDeleteVertexShaderFunc, HwWord(handle)), S_OK);
}

// ---- Queries ------------------------------------------------------------------------

class QueriesTest : public ObjectsTest
{
  protected:
    // Keeps the handle for TearDown, so a test that destroys a query itself has to take it off the
    // list. EXPECT is used because the function returns a value.
    HANDLE Create(UINT type)
    {
        D3DDDIARG_CREATEQUERY arg = {type, nullptr};
        EXPECT_EQ(F().pfnCreateQuery(Dev(), &arg), S_OK);
        handles_.push_back(arg.hQuery);
        return arg.hQuery;
    }
    HRESULT Issue(HANDLE q, UINT flags)
    {
        const D3DDDIARG_ISSUEQUERY arg = {q, flags};
        return F().pfnIssueQuery(Dev(), &arg);
    }
    // The status is passed through: S_OK with the answer written, or 1 while there is none yet.
    HRESULT Get(HANDLE q, void *data)
    {
        const D3DDDIARG_GETQUERYDATA arg = {q, data};
        return F().pfnGetQueryData(Dev(), &arg);
    }
    // Submits what is pending and waits for the engine, after which the values it writes for
    // issued queries are in place.
    void Run()
    {
        ASSERT_EQ(F().pfnFlush(Dev()), S_OK);
        ASSERT_TRUE(WaitIdle());
    }
    void TearDown() override
    {
        // Queries go before the base class takes the device down, since destroying one still needs
        // the device.
        for (HANDLE q : handles_)
            EXPECT_EQ(F().pfnDestroyQuery(Dev(), q), S_OK);
        ObjectsTest::TearDown();
    }
    std::vector<HANDLE> handles_;
};

TEST_F(QueriesTest, AnEventAnswersOnceTheEngineHasPassedIt)
{
    HANDLE q = Create(D3DDDIQUERYTYPE_EVENT);
    uint32_t done = 0xCCCC;
    EXPECT_EQ(Get(q, &done), 1) << "not issued";
    // With the engine held, the End below stays ahead of it, so the unanswered state can be
    // observed without a race.
    engine_->Hold();
    ASSERT_EQ(Issue(q, D3DDDIISSUE_END), S_OK);
    EXPECT_EQ(Get(q, &done), 1);
    // An unanswered query must leave the caller's memory alone; the starting value shows whether
    // it did.
    EXPECT_EQ(done, 0xCCCCu);
    engine_->Release();
    Run();
    ASSERT_EQ(Get(q, &done), S_OK);
    EXPECT_EQ(done, 1u);
    // Begin alone does nothing for an event.
    EXPECT_EQ(Issue(q, D3DDDIISSUE_BEGIN), S_OK);
    // The answer read above is not given a second time: 1 comes back, since no new End was issued.
    EXPECT_EQ(Get(q, &done), 1);
}

TEST_F(QueriesTest, TimeStampsIncreaseAndTheFrequencyIsFixed)
{
    HANDLE first = Create(D3DDDIQUERYTYPE_TIMESTAMP), second = Create(D3DDDIQUERYTYPE_TIMESTAMP);
    HANDLE frequency = Create(D3DDDIQUERYTYPE_TIMESTAMPFREQ), disjoint = Create(D3DDDIQUERYTYPE_TIMESTAMPDISJOINT);
    // Begin comes before the first time stamp and End after the last, so the disjoint query spans
    // both.
    ASSERT_EQ(Issue(disjoint, D3DDDIISSUE_BEGIN), S_OK);
    ASSERT_EQ(Issue(first, D3DDDIISSUE_END), S_OK);
    // The first stamp has to be taken before the clock moves. Without this both could be written
    // after the advance, and the difference would vanish.
    Run();
    sim::ClockAdvance(5000);
    ASSERT_EQ(Issue(second, D3DDDIISSUE_END), S_OK);
    ASSERT_EQ(Issue(frequency, D3DDDIISSUE_END), S_OK);
    ASSERT_EQ(Issue(disjoint, D3DDDIISSUE_END), S_OK);
    Run();
    uint64_t t1 = 0, t2 = 0, hz = 0;
    // A nonzero start, so the expected 0 must really have been written.
    uint32_t isDisjoint = 0xCCCC;
    ASSERT_EQ(Get(first, &t1), S_OK);
    ASSERT_EQ(Get(second, &t2), S_OK);
    EXPECT_GT(t1, 0u);
    // A lower bound, because the clock may also move on by other means between the two stamps.
    EXPECT_GE(t2, t1 + 5000);
    ASSERT_EQ(Get(frequency, &hz), S_OK);
    EXPECT_EQ(hz, 500000000u);
    ASSERT_EQ(Get(disjoint, &isDisjoint), S_OK);
    EXPECT_EQ(isDisjoint, 0u);
}

TEST_F(QueriesTest, OcclusionCountsWhatTheEngineCountedBetweenBeginAndEnd)
{
    HANDLE q = Create(D3DDDIQUERYTYPE_OCCLUSION);
    uint32_t count = 0xCCCC;
    // Ended without a Begin: zero, at once.
    ASSERT_EQ(Issue(q, D3DDDIISSUE_END), S_OK);
    // Read without a flush or wait: with no Begin there is nothing for the engine to count, and
    // the answer is ready at once.
    ASSERT_EQ(Get(q, &count), S_OK);
    EXPECT_EQ(count, 0u);

    engine_->SetOcclusionCount(40);
    ASSERT_EQ(Issue(q, D3DDDIISSUE_BEGIN), S_OK);
    // The engine has to sample the counter while it still reads 40. Without this run both samples
    // could see 117 and the result would be 0.
    Run();
    engine_->SetOcclusionCount(40 + 77);
    ASSERT_EQ(Issue(q, D3DDDIISSUE_END), S_OK);
    Run();
    // The driver subtracts the two samples: 117 - 40 = 77. The nonzero start shows that the
    // absolute counter is not what is returned.
    ASSERT_EQ(Get(q, &count), S_OK);
    EXPECT_EQ(count, 77u);
}

TEST_F(QueriesTest, UnknownTypesStaleHandlesAndTheInternalRequest)
{
    for (UINT type : {0u, 7u, 13u, 100u}) {
        D3DDDIARG_CREATEQUERY arg = {type, nullptr};
        // The same error for the unknown types, and the handle stays null, so there is nothing to
        // destroy.
        EXPECT_EQ(F().pfnCreateQuery(Dev(), &arg), HRESULT(0x8876086A)) << type;
        EXPECT_EQ(arg.hQuery, nullptr);
    }
    HANDLE q = Create(D3DDDIQUERYTYPE_EVENT);
    // Taken off the list because the test destroys it here; TearDown would otherwise destroy it
    // again.
    handles_.pop_back();
    ASSERT_EQ(F().pfnDestroyQuery(Dev(), q), S_OK);
    uint32_t data[2] = {};
    EXPECT_EQ(Issue(q, D3DDDIISSUE_END), E_INVALIDARG) << "a destroyed query";
    EXPECT_EQ(Get(q, data), E_INVALIDARG);
    // Destroying a query twice is accepted, whereas issuing it or asking for its data is an error.
    EXPECT_EQ(F().pfnDestroyQuery(Dev(), q), S_OK);
    uint32_t foreign[40] = {};
    EXPECT_EQ(Issue(foreign, D3DDDIISSUE_END), E_INVALIDARG);
    // Null is answered with 1 and not with the error a foreign pointer gets: the two cases are
    // kept apart.
    EXPECT_EQ(Issue(nullptr, D3DDDIISSUE_END), 1);

    // Handle -1 answers the current pixel shader's tag when asked with 0.
    const std::vector<ULONG> tokens =
        D3D9Asm("ps_2_0")("dcl 0x80000000, t0")("dcl 0x90000000, s0")("texld r0, t0, s0")("mov oC0, r0").end();
    HANDLE ps = nullptr;
    ASSERT_EQ(CreatePs(tokens, &ps), S_OK);
    ASSERT_EQ(hwCall(hw_, kHwSetPixelShader, HwWord(ps)), S_OK);
    // Thirty-two one bits, extended with zeros where pointers are wider. It is a request code in
    // the place of a handle and must not be looked up as a query.
    HANDLE internal = reinterpret_cast<HANDLE>(uintptr_t(0xFFFFFFFF));
    EXPECT_EQ(Get(internal, data), S_OK);
    // The first dword carries the request and the second receives the answer, here the id of the
    // bound pixel shader's program.
    EXPECT_EQ(data[1], Object(ps)->program.id);
    EXPECT_NE(data[1], 0u);
    data[0] = 1;
    data[1] = 0;
    EXPECT_EQ(Get(internal, data), S_OK);
    EXPECT_EQ(data[1], 0u) << "only a request of 0 is answered";
    EXPECT_EQ(hwCall(hw_, kHwDeletePixelShader, HwWord(ps)), S_OK);
}

// The processor draw path's view of a fence: the value the engine last
// wrote into it, its CPU address and its two slot words.
TEST_F(ObjectsTest, AFenceAnswersTheValueTheEngineWroteAndItsSlotWords)
{
    void *fence = nullptr;
    ASSERT_EQ(hwCall(hw_, kHwCreateFenceMemory, HwWord(&fence), 0), S_OK);
    ASSERT_NE(fence, nullptr);
    // The halves of both values differ, for example 7 below and 5 above, so a write that swaps or
    // loses one of them is noticed. Two rounds show that a later write replaces the earlier one.
    for (const uint64_t value : {0x0000000500000007ull, 0x123456789ABCDEF0ull}) {
        // The method takes 32-bit words, so the value is handed over in two, the low one first.
        ASSERT_EQ(hwCall(hw_, kHwEmitFenceWrite, HwWord(fence), uint32_t(value), uint32_t(value >> 32), 0),
                  S_OK);
        // The write is a command for the engine; until it has been submitted and carried out the
        // fence still holds the earlier value.
        ASSERT_EQ(F().pfnFlush(Dev()), S_OK);
        ASSERT_TRUE(WaitIdle());
        uint64_t read = 0;
        ASSERT_EQ(hwCall(hw_, kHwGetResourceAddress, HwWord(fence), HwWord(&read)), S_OK);
        EXPECT_EQ(read, value);
    }
    volatile uint8_t *cpu = nullptr;
    uint32_t slots[2] = {0xCCCC, 0xCCCC};
    ASSERT_EQ(hwCall(hw_, kHwGetResourceSlotInfo, HwWord(fence), HwWord(&cpu), HwWord(slots)), S_OK);
    EXPECT_EQ(cpu, static_cast<const CilFenceMemory *>(fence)->cpu);
    uint64_t atCpu = 0;
    // The cast removes volatile, as memcpy does not take such a pointer. That is acceptable here
    // because the engine is idle and the value no longer changes.
    std::memcpy(&atCpu, const_cast<const uint8_t *>(cpu), 8);
    EXPECT_EQ(atCpu, 0x123456789ABCDEF0ull);
    EXPECT_EQ(slots[0], 32u);
    EXPECT_EQ(slots[1], 0u);
    // Without an object neither answers, and nothing is written.
    uint64_t untouched = 0xAB;
    // Object word 0 means no fence. The caller's variable must keep its 0xAB, so a caller may not
    // take it for a fence value without looking at the status.
    EXPECT_EQ(hwCall(hw_, kHwGetResourceAddress, 0, HwWord(&untouched)), E_FAIL);
    EXPECT_EQ(untouched, 0xABu);
    EXPECT_EQ(hwCall(hw_, kHwGetResourceSlotInfo, 0, HwWord(&cpu), HwWord(slots)), E_FAIL);
    EXPECT_EQ(hwCall(hw_, kHwDestroyFenceMemory, HwWord(fence)), S_OK);
}

TEST_F(ObjectsTest, TheConvolutionKernelKeepsItsSizeAndMarksItsGroup)
{
    // The state group is emitted by one particular pass, looked up here. Its mask is cleared so
    // that a set bit at the end can come only from this call.
    const uint32_t pass = hw_->st.dirty.groupPass[SG_CONVOLUTION];
    hw_->st.dirty.passes[pass].masks[SG_CONVOLUTION] = 0;
    // 7 and 9 differ from both the starting scale of 0.25 and the expected 1, so a scale derived
    // from the weights would be seen.
    float weights[2] = {7.0f, 9.0f};
    const D3DDDIARG_SETCONVOLUTIONKERNELMONO arg = {3, 5, weights, weights};
    hw_->st.emit.convolutionScale[0] = hw_->st.emit.convolutionScale[1] = 0.25f;
    ASSERT_EQ(F().pfnSetConvolutionKernelMono(Dev(), &arg), S_OK);
    EXPECT_EQ(hw_->st.emit.convolutionWidth, 3u);
    EXPECT_EQ(hw_->st.emit.convolutionHeight, 5u);
    // The weights are not used: both scales become 1.
    EXPECT_EQ(hw_->st.emit.convolutionScale[0], 1.0f);
    EXPECT_EQ(hw_->st.emit.convolutionScale[1], 1.0f);
    EXPECT_NE(hw_->st.dirty.passes[pass].masks[SG_CONVOLUTION], 0u);
}

} // namespace

namespace
{

// ---- The application profile ------------------------------------------------------------

class AppProfileTest : public DriverTest
{
  protected:
    // Writes a database with a single application that matches app.exe. Each of its data words
    // equals the id, so one word read back tells which application was loaded, and the word count
    // sets how large the resulting record is.
    void PutDeviceDatabase(uint32_t id, uint32_t words)
    {
        profdb::Database db;
        // The length is in bytes: 12 words give 48.
        db.dataLength = words * 4;
        profdb::App app;
        app.id = id;
        app.hasData = true;
        app.data = std::vector<uint32_t>(words, id);
        app.groups = {{profdb::Condition{0, u"app.exe"}}};
        db.apps.push_back(app);
        Put("QxDApp.cfg", profdb::BuildDatabaseFile(db, key_));
    }
    // The loaded database comes back through the pointer, and the tests release it with osFreeMem.
    HRESULT Load(__CilProfileDb **cache)
    {
        return hwCall(Device()->hw, kHwLoadAppProfile, HwWord(cache), 0);
    }
};

TEST_F(AppProfileTest, TheRecordIsMadeAgainInPlaceOrKeptWhenItDoesNotFit)
{
    // Must be in place before the device is made, as creation reads it. This fixture therefore
    // starts from the plain driver fixture, which has not created a device yet.
    PutDeviceDatabase(41, 12);
    ASSERT_EQ(OpenAndCreate(), S_OK);
    // Others may hold this address, so a reload has to refill the record where it is and not
    // replace it.
    __CilAppProfile *record = Device()->hw->cil->profile;
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->appId, 41u);
    const uint32_t capacity = record->recordSize;

    // Another application number in a database of the same shape.
    PutDeviceDatabase(42, 12);
    __CilProfileDb *cache = nullptr;
    ASSERT_EQ(Load(&cache), S_OK);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(Device()->hw->cil->profile, record) << "copied in place";
    EXPECT_EQ(record->appId, 42u);
    EXPECT_EQ(record->recordSize, capacity);
    EXPECT_EQ(profRecordWord(record, 3), 42u);
    // The strings are the copy's own.
    const auto *base = reinterpret_cast<const uint8_t *>(record);
    const auto *name = reinterpret_cast<const uint8_t *>(record->fileName);
    // Copying the bytes alone would leave the string pointer aimed at the source. It must point
    // inside the record itself, or it would dangle once the loaded database is freed.
    ASSERT_TRUE(name > base && name < base + record->recordSize);
    EXPECT_EQ(std::u16string(record->fileName), u"app.exe");
    osFreeMem(cache);

    // A larger record does not fit: E_FAIL, and the old record stays whole.
    const std::vector<uint8_t> before(base, base + record->recordSize);
    // Forty data words instead of twelve, 160 bytes against 48, so the new record exceeds the
    // space of the first.
    PutDeviceDatabase(43, 40);
    cache = nullptr;
    EXPECT_EQ(Load(&cache), E_FAIL);
    EXPECT_EQ(std::vector<uint8_t>(base, base + record->recordSize), before);
    EXPECT_EQ(record->appId, 42u);
    // Freed after the refusal as well, so a database handed back together with E_FAIL is not left
    // on the heap.
    osFreeMem(cache);

    // Without a database file there is nothing to load.
    std::filesystem::remove(SystemFile("QxDApp.cfg"));
    cache = nullptr;
    EXPECT_EQ(Load(&cache), E_FAIL);
    // With no file the pointer stays null, so there is nothing to free in this case.
    EXPECT_EQ(cache, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(base, base + record->recordSize), before);
}

// ---- Text composition -------------------------------------------------------------
// ComposeRects on a started family-14 board: the composition's words with
// the destination entries clipped and the entries naming no source
// rectangle skipped, the refusals that write nothing, and a composition the
// kernel accepts and the 2D engine runs on two one-bit surfaces.

class ComposeTest : public ObjectsTest
{
  protected:
    void TearDown() override
    {
        // Resources are destroyed while the device still exists; the base class ends it
        // afterwards.
        for (HwResource *r : resources_)
            F().pfnDestroyResource(Dev(), r);
        ObjectsTest::TearDown();
    }

    __CmContext *Context() { return cmCurrentContext(&Device()->cm); }

    // Holds one resource's creation arguments, which point into each other: the list pointer
    // refers to the surface and the runtime's handle to the token. The members therefore have to
    // stay at one address.
    struct Made {
        D3DDDI_SURFACEINFO surface{};
        D3DDDIARG_CREATERESOURCE create{};
        // Its value is not used; its address serves as the runtime's handle and differs from
        // resource to resource.
        uint32_t token = 0;
    };
    HwResource *Create(uint32_t format, uint32_t pool, uint32_t flags, uint32_t width, uint32_t height,
                       const void *sysMem)
    {
        made_.push_back(std::make_unique<Made>());
        Made &m = *made_.back();
        // The system-memory pitch is stated as one byte per pixel column and the slice as width
        // times height, so caller memory has to be at least that large even for a one-bit surface.
        m.surface = {width, height, 1, sysMem, width, width * height};
        D3DDDIARG_CREATERESOURCE &c = m.create;
        c.Format = format, c.Pool = pool, c.pSurfList = &m.surface, c.SurfCount = 1, c.MipLevels = 1;
        c.Flags = flags;
        // Goes in as the runtime's handle and comes back as the driver's, which is what gets
        // stored after success.
        c.hResource = &m.token;
        if (F().pfnCreateResource(Dev(), &c) != S_OK)
            return nullptr;
        resources_.push_back(static_cast<HwResource *>(c.hResource));
        return resources_.back();
    }
    // A one-bit surface in video memory.
    HwResource *Surface(uint32_t width, uint32_t height, uint32_t pool = D3DDDIPOOL_VIDEOMEMORY,
                        const void *sysMem = nullptr)
    {
        return Create(118, pool, 0, width, height, sysMem);
    }
    // A descriptor buffer in system memory over the caller's bytes.
    HwResource *Buffer(std::vector<uint8_t> *bytes)
    {
        // A buffer is described as one row as wide as its byte count. The resource lies over the
        // vector's own storage, so the vector must outlive it and must not be resized; hence the
        // pointer parameter.
        return Create(D3DDDIFMT_VERTEXDATA, D3DDDIPOOL_SYSTEMMEM, D3DDDIRF_VERTEXBUFFER,
                      uint32_t(bytes->size()), 1, bytes->data());
    }
    // A descriptor buffer in video memory holding the bytes.
    HwResource *VideoBuffer(const std::vector<uint8_t> &bytes)
    {
        HwResource *r = Create(D3DDDIFMT_VERTEXDATA, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_VERTEXBUFFER,
                               uint32_t(bytes.size()), 1, nullptr);
        // Finds the simulated allocation behind the resource so that the bytes can be written
        // straight through its processor address, without a lock by the driver. Null is returned
        // if that is not possible, and Composed reports it.
        const simdxgk::Allocation *a = r ? Placed(r->record.allocRecords[0]) : nullptr;
        if (!a || !a->cpu)
            return nullptr;
        // A small buffer lives in a pooled allocation, at its offset there.
        const auto *svc =
            reinterpret_cast<const __SvcAllocation *>(uintptr_t(r->record.allocRecords[0].handle));
        // With an allocation of its own the buffer starts at 0; in a pooled one, leaving out the
        // offset would overwrite a neighbour.
        std::memcpy(a->cpu + (svc->backingHandle ? svc->backingOffset : 0), bytes.data(), bytes.size());
        return r;
    }
    // Takes the items' memory as it is, so T has to be a plain structure laid out as the driver
    // reads it.
    template <typename T> static std::vector<uint8_t> Bytes(const std::vector<T> &items)
    {
        std::vector<uint8_t> out(items.size() * sizeof(T));
        std::memcpy(out.data(), items.data(), out.size());
        return out;
    }

    // What one call wrote into the command buffer.
    std::vector<uint32_t> Compose(const D3DDDIARG_COMPOSERECTS &arg, HRESULT *result)
    {
        // The words are those between the write pointer before and after the call. This works only
        // while both lie in the same command buffer, so the call in between must not cause a
        // submission.
        const uint32_t *before = Context()->writePointer;
        *result = F().pfnComposeRects(Dev(), &arg);
        return std::vector<uint32_t>(before, static_cast<const uint32_t *>(Context()->writePointer));
    }

    // A composition expected to succeed over descriptor buffers that exist.
    std::vector<uint32_t> Composed(const D3DDDIARG_COMPOSERECTS &arg)
    {
        // The buffers are often created inside the argument list, where a failure would go unseen;
        // a null one is reported here rather than as a puzzling result.
        EXPECT_NE(arg.hSrcRectDescsVB, nullptr);
        EXPECT_NE(arg.hDstRectDescsVB, nullptr);
        HRESULT result = E_FAIL;
        std::vector<uint32_t> words = Compose(arg, &result);
        EXPECT_EQ(result, S_OK);
        return words;
    }

    static const simdxgk::Allocation *Placed(const CilAllocRecord &record)
    {
        const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
        // A pooled resource is found through its backing allocation, any other through its own. A
        // record with handle 0 has none and gives null.
        return svc ? simdxgk::FindAllocation(svc->backingHandle ? svc->backingHandle : svc->allocationHandle)
                   : nullptr;
    }
    static uint32_t Pitch(const HwResource *r) { return r->record.subresources[0].pitch; }
    // The byte holding pixel (x, y) of a tiled one-bit surface: 16 KB tiles
    // of 512 x 256 pixels, pitch / 64 tiles across, the byte's address bits
    // 0 to 13 from x3, y0-y3, x4, y4, x5, x6, y5, x7, y6, x8, y7.
    static uint32_t OneBitByte(uint32_t pitch, uint32_t x, uint32_t y)
    {
        // Each term moves one group of coordinate bits to its place. Pixel (8, 2) has x bit 3 set
        // and y = 2, so 1 | 2 << 1 = byte 5; pixel (0, 5) gives 5 << 1 = byte 10. The low three
        // bits of x choose the bit within the byte and do not appear.
        const uint32_t inTile = ((x >> 3) & 1) | (y & 15) << 1 | ((x >> 4) & 1) << 5 | ((y >> 4) & 1) << 6 |
                                ((x >> 5) & 3) << 7 | ((y >> 5) & 1) << 9 | ((x >> 7) & 1) << 10 |
                                ((y >> 6) & 1) << 11 | ((x >> 8) & 1) << 12 | ((y >> 7) & 1) << 13;
        // Whole tiles come first: with a pitch of 128 there are two across, so pixel (512, 256)
        // lies in tile 1 * 2 + 1 = 3 and its byte is 3 * 16384 = 49152.
        return ((y / 256) * (pitch / 64) + x / 512) * 16384 + inTile;
    }

    // Owned through pointers, so the records keep their addresses when the vector grows.
    std::vector<std::unique_ptr<Made>> made_;
    std::vector<HwResource *> resources_;
};

TEST_F(ComposeTest, DestinationsAreClippedAndEntriesWithoutASourceSkipped)
{
    engine_->Hold();
    HwResource *source = Surface(64, 16), *destination = Surface(128, 32);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(destination, nullptr);
    std::vector<uint8_t> rects = Bytes(std::vector<D3DCOMPOSERECTDESC>{{0, 0, 8, 8}, {16, 4, 12, 6}});
    std::vector<uint8_t> entries = Bytes(std::vector<D3DCOMPOSERECTDESTINATION>{
        {1, 0, 10, 3},   // inside: + offsets (5, 2)
        {2, 0, 0, 0},    // names no source rectangle
        {0, 0, -9, -4},  // starts left of and above the surface
        {1, 0, 120, 29}, // overhangs the right and bottom edges
        {0, 0, 200, 0},  // wholly outside
    });
    // Two source rectangles, so index 2 in the entry list is the first that names none; then five
    // entries, operation 2 (OR) and the offsets 5 and 2, which are added before clipping.
    const D3DDDIARG_COMPOSERECTS arg = {source, 0, destination, 0, Buffer(&rects), 2, Buffer(&entries),
                                        5,      2, 5,           2};
    const std::vector<uint32_t> words = Composed(arg);
    // Three of the five entries remain, each as source origin, size and destination origin. The
    // last is dropped because 200 + 5 = 205 lies beyond the width of 128. Words 7 and 8 are copied
    // from the output so that the vectors can be compared as a whole; the addresses they should
    // hold are checked separately below.
    const std::vector<uint32_t> expected = {
        0x25006C01, 128u << 16, 0xFFFFFFFF, 0x25006C05, 32u << 16, 0xFFFFFFFF,
        // OR, three rectangles.
        0x39030000, words.size() > 7 ? words[7] : 0, words.size() > 8 ? words[8] : 0,
        Pitch(destination) << 16 | Pitch(source),
        // (10, 3) + (5, 2).
        16 | 4u << 16, 12 | 6u << 16, 15 | 5u << 16,
        // (-4, -2): the source origin moves by (4, 2), the size shrinks.
        4 | 2u << 16, 4 | 6u << 16, 0,
        // (125, 31): 3 columns and 1 row remain.
        16 | 4u << 16, 3 | 1u << 16, 125 | 31u << 16, 0x54006C02, 0x54006C01};
    // Six extent words, four header words, nine for the rectangles and two state words make 21;
    // one more must follow. The size is asserted first because the next line and the address
    // checks index into the vector.
    ASSERT_GE(words.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + long(expected.size())), expected);
    // The engine-10 flush closes it.
    EXPECT_EQ(words.size(), expected.size() + 1);
    // Both address dwords carry the surfaces' addresses.
    EXPECT_EQ(words[7], source->record.allocRecords[0].gpuAddress);
    EXPECT_EQ(words[8], destination->record.allocRecords[0].gpuAddress);
    engine_->Release();
}

TEST_F(ComposeTest, MoreThan255RectanglesGoInPacketsOf255)
{
    engine_->Hold();
    HwResource *source = Surface(64, 16), *destination = Surface(128, 32);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(destination, nullptr);
    std::vector<uint8_t> rects = Bytes(std::vector<D3DCOMPOSERECTDESC>{{0, 0, 1, 1}});
    std::vector<D3DCOMPOSERECTDESTINATION> at;
    // Fills rows from the left, 128 entries to a row, so the 1 x 1 rectangles stay inside the
    // surface and none is clipped or dropped.
    for (uint32_t i = 0; i < 300; i++)
        at.push_back({0, 0, SHORT(i % 128), SHORT(i / 128)});
    std::vector<uint8_t> entries = Bytes(at);
    const std::vector<uint32_t> words =
        Composed({source, 0, destination, 0, Buffer(&rects), 1, Buffer(&entries), 300, 1, 0, 0});
    // Each packet: 6 extent words, 4 header words, its rectangles, 2 state
    // words and the flush.
    ASSERT_EQ(words.size(), 2 * 13 + 3 * 300u);
    // The count takes eight bits of the header, hence the limit of 255. The first packet holds
    // 0xFF and the second 0x2D = 45, the rest of 300.
    EXPECT_EQ(words[6], 0x38FF0000u);
    const size_t second = 13 + 3 * 255;
    EXPECT_EQ(words[second + 6], 0x382D0000u);
    // The 256th entry opens the second packet.
    EXPECT_EQ(words[second + 12], 127u | 1u << 16);
    engine_->Release();
}

TEST_F(ComposeTest, DescriptorBuffersInVideoMemoryAreReadThroughALock)
{
    engine_->Hold();
    HwResource *source = Surface(64, 16), *destination = Surface(64, 16);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(destination, nullptr);
    // The rectangles differ in every field, so reading the wrong one, or the wrong offset in a
    // pooled allocation, changes the words.
    HwResource *rectBuffer = VideoBuffer(Bytes(std::vector<D3DCOMPOSERECTDESC>{{1, 2, 3, 4}, {5, 6, 7, 8}}));
    HwResource *entryBuffer = VideoBuffer(Bytes(std::vector<D3DCOMPOSERECTDESTINATION>{{1, 0, 9, 10}}));
    const std::vector<uint32_t> words =
        Composed({source, 0, destination, 0, rectBuffer, 2, entryBuffer, 1, 4, 0, 0});
    // One packet of 13 fixed words and 3 for its single rectangle.
    ASSERT_EQ(words.size(), 13u + 3);
    // NOT, one rectangle: the second source rectangle at (9, 10).
    EXPECT_EQ(words[6], 0x3B010000u);
    // The rectangle is 7 x 8, but from row 10 only 6 of the 16 rows remain, so the height is cut
    // to 6.
    EXPECT_EQ(std::vector<uint32_t>(words.begin() + 10, words.begin() + 13),
              (std::vector<uint32_t>{5 | 6u << 16, 7 | 6u << 16, 9 | 10u << 16}));
    engine_->Release();
}

TEST_F(ComposeTest, NothingIsWrittenWhenNoRectangleRemainsOrASurfaceIsInSystemMemory)
{
    engine_->Hold();
    HwResource *source = Surface(64, 16), *destination = Surface(64, 16);
    // 64 bytes for each of 16 rows, the pitch that Create states for system memory.
    std::vector<uint8_t> pixels(64 * 16);
    HwResource *systemSurface = Surface(64, 16, D3DDDIPOOL_SYSTEMMEM, pixels.data());
    ASSERT_NE(source, nullptr);
    ASSERT_NE(destination, nullptr);
    ASSERT_NE(systemSurface, nullptr);
    std::vector<uint8_t> rects = Bytes(std::vector<D3DCOMPOSERECTDESC>{{0, 0, 8, 8}});
    // Three entries that just miss: column 64 is the first past the right edge, an 8-wide
    // rectangle at -8 ends before column 0, and row 16 is the first below the surface.
    std::vector<uint8_t> entries =
        Bytes(std::vector<D3DCOMPOSERECTDESTINATION>{{0, 0, 64, 0}, {0, 0, -8, 0}, {0, 0, 0, 16}});
    HwResource *rectBuffer = Buffer(&rects), *entryBuffer = Buffer(&entries);
    D3DDDIARG_COMPOSERECTS arg = {source, 0, destination, 0, rectBuffer, 1, entryBuffer, 3, 1, 0, 0};
    HRESULT result = E_FAIL;
    // Nothing left to draw is a success: S_OK and not even a packet header.
    EXPECT_TRUE(Compose(arg, &result).empty());
    EXPECT_EQ(result, S_OK);
    // A system-memory surface on either side, and a count past its buffer.
    arg.NumDstRects = 1;
    // The refusals answer 1 and not S_OK, so they can be told from the empty composition above,
    // which writes nothing either.
    arg.hSrcResource = systemSurface;
    EXPECT_TRUE(Compose(arg, &result).empty());
    EXPECT_EQ(result, 1);
    arg.hSrcResource = source, arg.hDstResource = systemSurface;
    EXPECT_TRUE(Compose(arg, &result).empty());
    EXPECT_EQ(result, 1);
    // The buffer holds three entries, so a count of four reaches one entry past its end. The
    // destination is put back first, leaving the count as the sole reason for the refusal.
    arg.hDstResource = destination, arg.NumDstRects = 4;
    EXPECT_TRUE(Compose(arg, &result).empty());
    EXPECT_EQ(result, 1);
    engine_->Release();
}

TEST_F(ComposeTest, TheEngineCombinesTheRectanglesIntoTheDestination)
{
    // The engine is not held in this test, as it has to carry out the composition.
    HwResource *source = Surface(64, 8), *destination = Surface(64, 8);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(destination, nullptr);
    const simdxgk::Allocation *from = Placed(source->record.allocRecords[0]);
    const simdxgk::Allocation *to = Placed(destination->record.allocRecords[0]);
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    ASSERT_NE(from->cpu, nullptr);
    ASSERT_NE(to->cpu, nullptr);
    const uint32_t sourcePitch = Pitch(source), destinationPitch = Pitch(destination);
    // One-bit surfaces are tiled: each is one 16 KB tile here.
    ASSERT_TRUE(source->record.layout & kResLayoutTiled);
    ASSERT_EQ(source->record.subresources[0].slicePitch, 16384u);
    ASSERT_EQ(destination->record.subresources[0].slicePitch, 16384u);
    // Gives the byte of the destination that holds the pixel, by reference, so it serves both to
    // prepare the surface and to check it.
    const auto at = [&](uint32_t x, uint32_t y) -> uint8_t & {
        return to->cpu[OneBitByte(destinationPitch, x, y)];
    };
    // Source row 0: pixels 0, 1, 4 and 5 set; the destination holds 0x0F in
    // pixels 8-15 of row 2 and pixel 7 of row 5.
    std::memset(from->cpu, 0, 16384);
    // Clears the whole tile, whose size was asserted above, so the count at the end sees only what
    // the test and the engine wrote.
    std::memset(to->cpu, 0, 16384);
    // Pixels run from the top bit down: 0xCC is 11001100, which sets 0, 1, 4 and 5.
    from->cpu[OneBitByte(sourcePitch, 0, 0)] = 0xCC;
    at(8, 2) = 0x0F;
    at(0, 5) = 0x01;
    std::vector<uint8_t> rects = Bytes(std::vector<D3DCOMPOSERECTDESC>{{0, 0, 8, 1}});
    // The source row ORed in at (8, 2), over pixels 8-15 of row 2, and at
    // (-4, 5), whose left half falls off the surface.
    std::vector<uint8_t> entries = Bytes(std::vector<D3DCOMPOSERECTDESTINATION>{{0, 0, 8, 2}, {0, 0, -4, 5}});
    HwResource *rectBuffer = Buffer(&rects), *entryBuffer = Buffer(&entries);
    const D3DDDIARG_COMPOSERECTS arg = {source, 0, destination, 0, rectBuffer, 1, entryBuffer, 2, 2, 0, 0};
    ASSERT_EQ(F().pfnComposeRects(Dev(), &arg), S_OK);
    ASSERT_EQ(F().pfnFlush(Dev()), S_OK);
    ASSERT_TRUE(WaitIdle());
    // Looked at before the pixels, so a rejected packet shows as a fault and not merely as wrong
    // contents.
    EXPECT_TRUE(engine_->Faults().empty());
    // OR keeps what was there: 0xCC | 0x0F = 0xCF. A copy would have left 0xCC.
    EXPECT_EQ(at(8, 2), 0xCF);
    EXPECT_EQ(at(0, 2), 0x00);
    // Source pixels 4-7 land on pixels 0-3 of row 5; pixel 7 stays.
    EXPECT_EQ(at(0, 5), 0xC1);
    EXPECT_EQ(at(8, 5), 0x00);
    EXPECT_EQ(at(0, 4), 0x00);
    // Nothing else of the tile changed.
    int set = 0;
    for (uint32_t i = 0; i < 16384; i++)
        set += to->cpu[i] != 0;
    // The two bytes are those at (8, 2) and (0, 5), offsets 5 and 10 in the tile; a third would
    // mean that the engine wrote outside the clipped rectangles.
    EXPECT_EQ(set, 2);
}

} // namespace
