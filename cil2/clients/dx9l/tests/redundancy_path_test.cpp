// A vs_3_0 loop with a product that does not change in it and a constant
// read through the loop register goes through the test runtime, the
// hardware device's shader creation, the compiler and the kernel driver into
// its code allocation. Read back from adapter memory, the words between the
// loop's backward jump and its target hold no multiply: the product is
// computed once, before the loop.
#include <cstdint>
#include <vector>

#include "compiler/core/eu.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "placed_shader.h"

namespace
{

using RedundancyPathTest = PlacedShaderTest;

TEST_F(RedundancyPathTest, LoopInvariantProductLeavesThePlacedLoop)
{
    ASSERT_EQ(OpenAndCreate(), S_OK);
    D3D9Asm a("vs_3_0");
    a("dcl 0x80000000, v0")("dcl 0x80000005, v1")("dcl 0x80000000, o0");
    a("defi i0, 6, 0, 1, 0")("mov r0, v0")("loop aL, i0")("mul r2, v1, c1")("add r0, r0, r2")(
        "add r0, r0, c[aL + 3]")("endloop")("mov o0, r0");
    const std::vector<ULONG> tokens = a.end();
    HANDLE handle = nullptr;
    HwShaderObject *object = CreateBoundVertexShader(tokens, &handle);
    ASSERT_NE(object, nullptr);
    const std::vector<simhw::ShaderWord> words = PlacedDecoded(object);
    // The loop: from the target of the one backward jump (a jump moves by
    // its value) to that jump.
    long first = -1, last = -1;
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i].opcode == EU_JUMP && static_cast<int32_t>(words[i].immediate32) < 0) {
            ASSERT_EQ(last, -1) << "a second backward jump at " << i;
            last = static_cast<long>(i);
            first = last + static_cast<int32_t>(words[i].immediate32);
        }
    ASSERT_GE(first, 0);
    ULONG before = 0, inside = 0;
    for (long i = 0; i < static_cast<long>(words.size()); ++i)
        if (words[i].opcode == EU_FMUL)
            (i >= first && i <= last ? inside : before) += words[i].repeat + 1;
    EXPECT_EQ(inside, 0u);
    EXPECT_EQ(before, 4u);
}

} // namespace
