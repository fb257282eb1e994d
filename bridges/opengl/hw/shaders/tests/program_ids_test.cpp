// The process-wide program ids, in a program of their own so that its
// compiles are the process's first: vertex and pixel programs start at 1,
// geometry programs at 4, and each kind steps by one from any thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "compiler/testing/d3d9_asm.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "hw/shaders/records.h"

namespace gl_program_ids_test
{

class ProgramIds : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("IdsGlWindow");
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
};

TEST_F(ProgramIds, EachKindCountsFromItsStartAndStepsByOneFromTwoThreads)
{
    __GlHwContext *hw = __glHwContextOf(gc_);
    const std::vector<ULONG> vs = D3D9Asm("vs_2_0")("dcl 0x0, v0")("mov oPos, v0").end();
    const std::vector<ULONG> ps = D3D9Asm("ps_2_0")("mov oC0, c0").end();
    __CilShader *v1 = nullptr, *v2 = nullptr, *p1 = nullptr;
    ASSERT_TRUE(__glHwUploadProgram(hw, vs.data(), uint32_t(vs.size()), &v1));
    ASSERT_TRUE(__glHwUploadPixelProgram(hw, ps.data(), uint32_t(ps.size()), &p1));
    ASSERT_TRUE(__glHwUploadProgram(hw, vs.data(), uint32_t(vs.size()), &v2));
    EXPECT_EQ(v1->serial, 1u);
    EXPECT_EQ(p1->serial, 1u);
    EXPECT_EQ(v2->serial, 2u);
    EXPECT_EQ(__glHwTakeProgramId(kCilStageGeometry), 4u);
    __glHwReleaseProgram(hw, v1);
    __glHwReleaseProgram(hw, v2);
    __glHwReleaseProgram(hw, p1);

    // Two threads take 5,000 pixel ids each: every id once, none skipped.
    std::vector<uint32_t> a, b;
    std::thread first([&] {
        for (int i = 0; i < 5000; i++)
            a.push_back(__glHwTakeProgramId(kCilStagePixel));
    });
    std::thread second([&] {
        for (int i = 0; i < 5000; i++)
            b.push_back(__glHwTakeProgramId(kCilStagePixel));
    });
    first.join();
    second.join();
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    for (uint32_t i = 0; i < a.size(); i++)
        ASSERT_EQ(a[i], 2 + i);
    EXPECT_EQ(__glHwTakeProgramId(kCilStageVertex), 3u) << "the other kinds are untouched";
}

} // namespace gl_program_ids_test
