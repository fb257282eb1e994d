// The Direct3D 9 parser as the compile entry runs it: the stream reaches the
// parse step through the context, and malformed streams end the compile with
// nothing left allocated.
#include "compiler/entry/compiler.h"

#include <gtest/gtest.h>

#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"

#include <memory>

namespace
{

ULONG g_nodes = 0;

// Counts the parsed IL nodes at the step after the parse.
HRESULT countNodes(ScContext *ctx)
{
    g_nodes = 0;
    for (IlInstr *n = scPoolUsed(&ctx->ilPool) ? ctx->ilHead : nullptr; n != nullptr; n = n->next)
        ++g_nodes;
    return 0;
}

class D3D9Compile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        options = testOptions();
    }
    void TearDown() override { TestHeap::get().reset(); }

    HRESULT compile(const std::vector<ULONG> &tokens)
    {
        ScPassTable table = frontEndPasses();
        table.scanProgram = countNodes;
        g_nodes = 0;
        return compileExactCopy(tokens, &options, table);
    }

    ScOptions options{};
};

TEST_F(D3D9Compile, TheCompileParsesTheStreamItWasGiven)
{
    for (const char *v : {"vs_1_1", "vs_2_0", "vs_3_0", "ps_1_4", "ps_2_0", "ps_3_0"}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(compile(D3D9Asm(v)("mov r0, c1")("add r1, r0, c2")("nop").end()), S_OK);
        EXPECT_EQ(g_nodes, 3u);
    }
}

TEST_F(D3D9Compile, MalformedStreamsEndTheCompile)
{
    const std::vector<ULONG> unterminated = D3D9Asm("vs_2_0")("mov r0, c1").tokens();
    EXPECT_EQ(compile(unterminated), E_INVALIDARG);
    std::vector<ULONG> cut = D3D9Asm("vs_2_0")("mad r0, c1, c2, c3").end();
    cut.erase(cut.end() - 3, cut.end());
    EXPECT_EQ(compile(cut), E_INVALIDARG);
    EXPECT_EQ(compile({0xFFFE0200u, 0x0000FFFEu | (40u << 16), 0x0000FFFFu}), E_INVALIDARG);
    EXPECT_EQ(compile({0xFFFE0200u, 0x00000050u, 0x0000FFFFu}), E_INVALIDARG); // no such opcode
}

} // namespace
