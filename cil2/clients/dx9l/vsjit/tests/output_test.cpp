// The output routine, run on four lanes of output registers through the
// fetch tests' thunk: clip codes (with the guard band and user planes)
// against a reference computed here on values every step of which is exact,
// the division and viewport or matrix, colours, fog, point size and texture
// coordinates, the staged copy, the indexed positions of the
// attributes-only variant, the count-down, and layouts that cannot be
// written safely. Outputs and clip codes end flush against a guard page.
#include <bit>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include "routine_fixture.h"
#include "os/os.h"
#include "sim/win32_sim.h"
#include "vsjit/fetch.h"
#include "vsjit/jit.h"
#include "vsjit/jit_runtime.h"

// Each test puts values by hand into the context's output registers and the run record, has a
// routine generated for one variant, runs it on four lanes and compares the bytes it stored with
// values worked out in the test. SetLayout and Run() fill the record, Put fills the registers, and
// Output updates the generator and then calls the entry it published in the context. The routine
// moves cursors in the record (output, clip codes, index list, positions, pending count), so tests
// set again the ones they need before another run. A test that changes flags, layout or variant
// first deletes generator_, which makes Generator() build a new one.
extern "C" uint32_t qxFetchThunk(uint32_t routine);

namespace
{

using jittest::GuardedBytes;
using jittest::OutputLayout;

// The wrapper puts the record on a 16-byte boundary whatever alignment JitRunRecord has by itself.
// OutRun{} also zeroes it, so flags, offsets and pointers a test does not set are 0.
struct alignas(16) OutRun {
    JitRunRecord record;
};

// Doubles, so that references are computed with more precision than the routine has. Put narrows
// the components to float when it stores them.
struct Vec4 {
    double v[4];
};

class JitOutput : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The order matters: the simulated system is reset first, then the heap made, then the
        // globals, then the context. TearDown goes backwards and destroys the heap last.
        simwin32::Reset();
        ASSERT_EQ(osCreateHeap(nullptr), 0u);
        jitInitGlobals();
        ASSERT_EQ(jitCreateContext(&context_), kJitOk);
        run_ = new OutRun{};
        program_ = new JitProgram{};
        program_->context = context_;
        program_->version = 0xFFFE0101;
        program_->run = &run_->record;
        io_.words[kIoPositionW] = 1;
        Run().outputCount = 8;
    }
    void TearDown() override
    {
        // The generator was built from the context, the program and the run record, so it is
        // deleted while all three still exist.
        delete generator_;
        delete program_;
        delete run_;
        jitDestroyContext(&context_);
        osDestroyHeap();
    }
    JitRunRecord &Run() { return run_->record; }
    // 56 is sizeof(OutputLayout), which the fixture header asserts.
    void SetLayout(const OutputLayout &layout) { std::memcpy(Run().outputLayout, &layout, 56); }
    // Lane 'lane' of register 'reg' gets the four components.
    static void Put(JitRegister &reg, uint32_t lane, Vec4 value)
    {
        // Registers are stored by component: row c holds component c of all four lanes. Lane 2's y
        // is lanes[4 * 1 + 2], which is lanes[6].
        for (uint32_t c = 0; c < 4; c++)
            reg.lanes[4 * c + lane] = float(value.v[c]);
    }
    JitOutputGenerator *Generator(uint32_t variant)
    {
        // The variant counts only when the generator is created. A later call with another variant
        // gets the existing generator back, so generator_ must be deleted and set to null before
        // switching.
        if (!generator_)
            generator_ = new JitOutputGenerator(context_, program_, &io_, variant);
        generator_->SetRunRecord(&Run());
        return generator_;
    }
    void Output(uint32_t variant = 0)
    {
        ASSERT_EQ(Generator(variant)->Update(), 1u);
        // The context must hold the address of this generator's code, because the next line calls
        // through the context and would otherwise run an older routine.
        ASSERT_EQ(context_->outputEntry, uint32_t(reinterpret_cast<uintptr_t>(generator_->Code())));
        EXPECT_EQ(qxFetchThunk(context_->outputEntry), 0u) << "general registers changed";
    }
    static float F(const uint8_t *p)
    {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    static uint32_t U(const uint8_t *p)
    {
        uint32_t u;
        std::memcpy(&u, p, 4);
        return u;
    }

    JitContext *context_ = nullptr;
    OutRun *run_ = nullptr;
    JitProgram *program_ = nullptr;
    ShaderIoInfo io_{};
    JitOutputGenerator *generator_ = nullptr;
};

// ---- Reference -------------------------------------------------------------------------------

struct ClipSetup {
    // flags is copied to the record's outputFlags. guard holds a scale and an offset for x, then
    // the same for y. Bit i of enable selects planes[i], whose four numbers multiply x, y, z and
    // w.
    uint32_t flags;
    double guard[4];
    uint32_t enable;
    double planes[6][4];
};

// Bits 0 to 5 are the view volume, 6 to 11 the user planes and 12 to 15 the guard band. Tests are
// made on halved coordinates: -w <= x <= w becomes 0 <= xp <= w.
uint32_t ReferenceClipCode(const ClipSetup &s, bool guardBand, Vec4 p)
{
    const double x = p.v[0], y = p.v[1], z = p.v[2], w = p.v[3];
    // Flag 0x200 makes the depth range -w to w instead of 0 to w. With z = -0.5 and w = 1, zz is
    // 0.25 and inside when the flag is set; without it zz stays -0.5 and sets bit 4.
    const double xp = (x + w) / 2, yp = (y + w) / 2, zz = (s.flags & 0x200) ? (z + w) / 2 : z;
    uint32_t code = 0;
    const auto set = [&](bool c, uint32_t bit) { code |= c ? 1u << bit : 0; };
    set(xp < 0, 0);
    set(w - xp < 0, 1);
    set(w - yp < 0, 2);
    set(yp < 0, 3);
    set(zz < 0, 4);
    set(w - zz < 0, 5);
    if (guardBand) {
        // The guard band is a wider volume tested the same way. With scale 0.25 and offset 0.375,
        // gx lies in 0 to w for xp from -1.5 w to 2.5 w, so for x from -4 w to 4 w. These bits
        // follow the sign bit, which also counts a negative zero, unlike the comparisons above.
        const double gx = s.guard[0] * xp + s.guard[1] * w, gy = s.guard[2] * yp + s.guard[3] * w;
        set(std::signbit(gx), 12);
        set(std::signbit(w - gx), 13);
        set(std::signbit(w - gy), 14);
        set(std::signbit(gy), 15);
    }
    // User planes need both flags; with 0x800 alone the reference leaves bits 6 to 11 clear. The
    // planes take the original x, y and z, not the halved ones.
    if ((s.flags & 0x200) && (s.flags & 0x800))
        for (uint32_t i = 0; i < 6; i++)
            if (s.enable & (1u << i)) {
                const double *q = s.planes[i];
                set(q[0] * x + q[1] * y + q[2] * z + q[3] * w < 0, 6 + i);
            }
    return code;
}

// Quarter steps in [-2, 2]: every sum and product below is exact in floats.
double Quarter(std::mt19937 &random)
{
    return double(int32_t(random() % 17) - 8) / 4.0;
}

TEST_F(JitOutput, ClipCodesMatchTheReference)
{
    std::mt19937 random(3);
    // The setups add one feature at a time: the plain volume, the wider depth range, then user
    // planes. The mask 0x25 enables planes 0, 2 and 5, which are code bits 6, 8 and 11. The other
    // planes have coefficients too, so a routine that ignored the mask would give wrong codes.
    const ClipSetup setups[] = {
        {0x40, {0.25, 0.375, 0.25, 0.375}, 0, {}},
        {0x40 | 0x200, {0.5, 0.25, 0.125, 0.5}, 0, {}},
        {0x40 | 0x200 | 0x800,
         {0.25, 0.375, 0.5, 0.25},
         0x25,
         {{1, 0, 0, 0.5},
          {0, 1, 0, 1},
          {0.5, -0.25, 1, 0},
          {0, 0, -1, 0.25},
          {1, 1, 1, 1},
          {-1, 0.5, 0, 0.75}}},
    };
    // Variant 0 stores guard-band bits and variant 1 does not, hence the variant == 0 passed to
    // the reference.
    for (uint32_t variant : {0u, 1u})
        for (const ClipSetup &s : setups) {
            SCOPED_TRACE(s.flags);
            delete generator_;
            generator_ = nullptr;
            // The code buffer has room for three groups, the vertex buffer for one. The output
            // pointer is therefore set back for each group, while clipCodes is left to run on.
            GuardedBytes codes(16 * 3), out(4 * 64);
            Run().outputFlags = s.flags;
            for (uint32_t g = 0; g < 4; g++)
                Run().guardBand[g] = float(s.guard[g]);
            Run().clipPlaneEnable = s.enable;
            for (uint32_t i = 0; i < 6; i++)
                for (uint32_t c = 0; c < 4; c++) {
                    // The bytes are copied, so the plane field receives the float's bit pattern
                    // whatever type it is declared with.
                    const float v = float(s.planes[i][c]);
                    std::memcpy(&Run().clipPlanes[i][c], &v, 4);
                }
            Run().clipCodes = codes.data();
            SetLayout({0, 0, 0, 0, {}, 0, {}, {}, 64, 0, 0, 0});
            Run().output = out.data();
            for (uint32_t group = 0; group < 3; group++) {
                Vec4 p[4];
                for (uint32_t lane = 0; lane < 4; lane++) {
                    p[lane] = {{Quarter(random), Quarter(random), Quarter(random), Quarter(random)}};
                    Put(context_->oPos, lane, p[lane]);
                }
                // The routine counts this down by four, and Update refuses a count of zero, so
                // each group sets it again.
                Run().pendingCount = 4;
                Run().output = out.data();
                Output(variant);
                for (uint32_t lane = 0; lane < 4; lane++)
                    EXPECT_EQ(U(codes.data() + 16 * group + 4 * lane),
                              ReferenceClipCode(s, variant == 0, p[lane]))
                        << "group " << group << " lane " << lane;
            }
            // Three groups of four 32-bit codes move the pointer by 48 bytes, exactly to the guard
            // page.
            EXPECT_EQ(Run().clipCodes, codes.data() + 48);
        }
}

TEST_F(JitOutput, TheNamedClipCases)
{
    GuardedBytes codes(16), out(4 * 32);
    // First case: x = 2 and w = 1 give xp = 1.5 and w - xp = -0.5, which is bit 1, so 0x2. The
    // next two differ only in flag 0x200, which decides whether z = -0.5 is inside.
    struct Case {
        uint32_t flags;
        Vec4 p;
        uint32_t code;
    } cases[] = {
        {0x40, {{2, 0, 0.5, 1}}, 0x2},
        {0x40 | 0x200, {{0, 0, -0.5, 1}}, 0x0},
        {0x40, {{0, 0, -0.5, 1}}, 0x10},
        {0x40 | 0x200 | 0x800, {{0, 0, 0.5, 1}}, 0x100}, // plane 2: -2 w + 1 = -1
    };
    for (const Case &c : cases) {
        delete generator_;
        generator_ = nullptr;
        Run().outputFlags = c.flags;
        const float guard[4] = {0.25f, 0.375f, 0.25f, 0.375f};
        std::memcpy(Run().guardBand, guard, 16);
        // Plane 2 is enabled in all four cases but counts only where 0x800 is set. There the plane
        // gives -1 * w = -1, which sets bit 6 + 2, so 0x100.
        Run().clipPlaneEnable = 1u << 2;
        const float plane[4] = {0, 0, 0, -1};
        std::memcpy(Run().clipPlanes[2], plane, 16);
        Run().clipCodes = codes.data();
        SetLayout({0, 0, 0, 0, {}, 0, {}, {}, 32, 0, 0, 0});
        for (uint32_t lane = 0; lane < 4; lane++)
            Put(context_->oPos, lane, c.p);
        Run().pendingCount = 4;
        Run().output = out.data();
        Output(1);
        EXPECT_EQ(U(codes.data()), c.code) << c.flags;
    }
}

TEST_F(JitOutput, PositionsAreDividedAndTransformed)
{
    struct Case {
        uint32_t flags;
        bool wWritten;
    } cases[] = {{0x04, true}, {0x04 | 0x01, true}, {0x80, true}, {0x02, true}, {0x04, false}, {0, true}};
    const float viewport[7] = {320, 240, 10, 20, 0.5f, 0.25f, 0.125f};
    const float matrix[12] = {2, 0.5f, -1, 3, 0, 1.5f, 0.25f, -2, 1, -1, 0.75f, 0.5f};
    // The second vertex has w = 0 and the third a negative w. The last has components that floats
    // cannot hold exactly, so the reference below starts from their float values.
    const Vec4 positions[4] = {
        {{0.5, -0.25, 0.75, 2}}, {{1, 2, 3, 0}}, {{-3, 1.5, -0.5, -4}}, {{0.1, 0.2, 0.3, 0.7}}};
    for (const Case &c : cases)
        for (uint32_t variant : {0u, 1u}) {
            SCOPED_TRACE(c.flags * 10 + variant);
            delete generator_;
            generator_ = nullptr;
            io_.words[kIoPositionW] = c.wWritten;
            // Variant 1 packs bare positions 16 bytes apart although the layout's stride says 28.
            // The buffer is sized for that, so stepping by the layout's stride would hit the guard
            // page.
            const uint32_t stride = variant == 1 ? 16 : 28;
            GuardedBytes out(4 * stride);
            Run().outputFlags = c.flags;
            // One field serves both: twelve floats of a 3 by 4 matrix with flag 0x80, otherwise
            // the seven viewport numbers.
            std::memcpy(Run().transform, c.flags & 0x80 ? matrix : viewport, c.flags & 0x80 ? 48 : 28);
            SetLayout({0, 0, 0, 0, {}, 0, {}, {}, 28, 0, 0, 0});
            for (uint32_t lane = 0; lane < 4; lane++)
                Put(context_->oPos, lane, positions[lane]);
            Run().pendingCount = 4;
            Run().output = out.data();
            Output(variant);
            for (uint32_t k = 0; k < 4; k++) {
                const double *p = positions[k].v;
                double x = float(p[0]), y = float(p[1]), z = float(p[2]), w = float(p[3]);
                double rhw = w;
                // Any of the flags 0x80, 0x04 and 0x02 asks for the division; without them the
                // position is stored as it is. A w the shader did not write counts as 1, and a w
                // of 0 is replaced by 2^-18 so that the reciprocal stays finite.
                if (c.flags & 0x86) {
                    rhw = !c.wWritten ? 1.0 : 1.0 / (w == 0 ? 0x1p-18 : w);
                    x *= rhw, y *= rhw, z *= rhw;
                }
                double X = x, Y = y, Z = z;
                // The matrix is applied after the division, with a fourth component of 1. Vertex 0
                // is divided to (0.25, -0.125, 0.375), and the first row gives 0.5 - 0.0625 -
                // 0.375 + 3 = 3.0625.
                if (c.flags & 0x80) {
                    const float *m = matrix;
                    X = m[0] * x + m[1] * y + m[2] * z + m[3];
                    Y = m[4] * x + m[5] * y + m[6] * z + m[7];
                    Z = m[8] * x + m[9] * y + m[10] * z + m[11];
                } else if (c.flags & 0x04) {
                    // For vertex 0, X = 1.25 * 320 + 10 = 410 and Y = 1.125 * 240 + 20 = 290. Z =
                    // 0.375 * 0.5 + 0.25 = 0.4375, and flag 0x01 adds 0.125 to it.
                    X = (x + 1) * viewport[0] + viewport[2];
                    Y = (1 - y) * viewport[1] + viewport[3];
                    Z = z * viewport[4] + viewport[5] + ((c.flags & 0x01) ? viewport[6] : 0);
                }
                const double want[4] = {X, Y, Z, rhw};
                // The tolerance grows with the value: vertex 1, with w = 0, has an X near 84
                // million, where a fixed small tolerance would be finer than a float's steps.
                for (uint32_t comp = 0; comp < 4; comp++)
                    EXPECT_NEAR(F(out.data() + k * stride + 4 * comp), want[comp],
                                1e-5 * (1 + std::fabs(want[comp])))
                        << "vertex " << k << " component " << comp;
            }
            if ((c.flags & 0x04) && c.wWritten) {
                // Vertex 1's stored reciprocal must be exactly 2^18, the reciprocal of the value
                // that stands in for w = 0.
                EXPECT_EQ(F(out.data() + stride + 12), 262144.0f);
            }
            EXPECT_EQ(Run().output, out.data() + 4 * stride);
        }
}

TEST_F(JitOutput, AttributesFollowTheLayout)
{
    // Position at 0, point size 16, colour 0 at 20, colour 1 at 24 (fog in
    // its alpha), texture coordinates 0 at 28 (3 floats counted, else 2)
    // and 1 at 40 (1 float counted, else x and 0), texture coordinate 2
    // absent, so 3 (which would not fit) is never reached.
    constexpr uint32_t kStride = 48;
    io_.words[kIoTexCounts + 0] = 3;
    io_.words[kIoTexCounts + 1] = 1;
    io_.words[kIoTexCounts + 3] = 2;
    std::mt19937 random(11);
    // 0x04 alone transforms the position but leaves the attributes unscaled. 0x02 multiplies
    // colours, fog and texture coordinates by 1/w, and 0x20 takes the point size from the record
    // instead of oPts.
    for (uint32_t flags : {0x04u, 0x04u | 0x02u, 0x04u | 0x20u}) {
        for (bool counted : {true, false}) {
            SCOPED_TRACE(flags * 2 + counted);
            delete generator_;
            generator_ = nullptr;
            GuardedBytes out(4 * kStride);
            // The fill pattern shows which bytes the routine left alone; the checks at offsets 36
            // and 44 depend on it.
            std::memset(out.data(), 0xAB, out.size());
            Run().outputFlags = flags;
            Run().pointSize = 7.5f;
            const float viewport[7] = {1, 1, 0, 0, 1, 0, 0};
            std::memcpy(Run().transform, viewport, 28);
            // 0x10000 in the first word makes the routine use the per-coordinate counts. Fog has
            // the same offset as colour 1, which sends it to that colour's alpha byte.
            SetLayout({counted ? 0x10000u : 0u,
                       0,
                       0,
                       16,
                       {20, 24, 0, 0},
                       24,
                       {28, 40, 0, 48},
                       {},
                       kStride,
                       0,
                       0,
                       0});
            // These values have exact reciprocals: 0.5, 2, -0.25 and 1. With 0x02, lane 1 doubles
            // the colours and saturates some at 255, and lane 2 turns them negative, so they
            // become 0.
            const double ws[4] = {2, 0.5, -4, 1};
            for (uint32_t lane = 0; lane < 4; lane++) {
                Put(context_->oPos, lane, {{0.25, 0.5, 0.75, ws[lane]}});
                Put(context_->oPts, lane, {{double(lane + 1), 0, 0, 0}});
                Put(context_->oFog, lane, {{0.125 * lane, 0, 0, 0}});
                Put(context_->colours[0], lane,
                    {{double(random() % 300) / 256, double(random() % 256) / 256, 0.5,
                      double(random() % 256) / 256}});
                Put(context_->colours[1], lane, {{0.25, 0.5, 1.5, 0.75}});
                for (uint32_t t = 0; t < 4; t++)
                    Put(context_->texCoords[t], lane, {{1.0 + t, 2.0 + t, 3.0 + t, 4.0 + t}});
            }
            Run().pendingCount = 4;
            Run().output = out.data();
            Output(0);
            for (uint32_t k = 0; k < 4; k++) {
                const uint8_t *v = out.data() + k * kStride;
                const double rhw = (flags & 0x02) ? 1.0 / ws[k] : 1.0;
                EXPECT_EQ(F(v + 16), (flags & 0x20) ? 7.5f : float(k + 1));
                // Colours: each channel times rhw, times 255, rounded to nearest even, saturated.
                const auto channel = [&](float c) {
                    // Each product is rounded to float, as single-precision code does it. Staying
                    // in double could move a value across a rounding boundary and change the
                    // result by one. A channel of 0.5 gives 127.5, which rounds to 128.
                    const float scaled = float(float(c * float(rhw)) * 255.0f);
                    const double r = std::nearbyint(double(scaled));
                    return uint32_t(r < 0 ? 0 : r > 255 ? 255 : r);
                };
                // Blue is the lowest byte, then green, red and alpha. Lane 0 of colour 1 is (0.25,
                // 0.5, 1.5) with fog 0, which gives 0x004080FF. Channels are saturated before the
                // shifts, so none spills into its neighbour.
                const auto colour = [&](const JitRegister &reg, float alpha) {
                    return channel(reg.lanes[8 + k]) | channel(reg.lanes[4 + k]) << 8 |
                           channel(reg.lanes[k]) << 16 | channel(alpha) << 24;
                };
                EXPECT_EQ(U(v + 20), colour(context_->colours[0], context_->colours[0].lanes[12 + k])) << k;
                EXPECT_EQ(U(v + 24), colour(context_->colours[1], context_->oFog.lanes[k])) << k;
                const float t0[3] = {1, 2, 3};
                const uint32_t t0count = counted ? 3 : 2;
                for (uint32_t c = 0; c < t0count; c++)
                    EXPECT_FLOAT_EQ(F(v + 28 + 4 * c), float(t0[c] * rhw));
                if (!counted) {
                    EXPECT_EQ(U(v + 36), 0xABABABABu); // two floats only
                }
                EXPECT_FLOAT_EQ(F(v + 40), float(2.0 * rhw));
                EXPECT_EQ(U(v + 44), counted ? 0xABABABABu : 0u); // uncounted: y = 0
            }
        }
    }
}

TEST_F(JitOutput, TheRedGreenBlueAlphaCaseAndFloatColours)
{
    GuardedBytes out(4 * 40);
    SetLayout({0, 0, 0, 0, {16, 20, 0, 0}, 0, {}, {}, 40, 0, 0, 0});
    for (uint32_t lane = 0; lane < 4; lane++) {
        // Times 255 this is 306, 127.5, -25.5 and 255, which becomes 255, 128, 0 and 255, packed
        // as 0xFFFF8000.
        Put(context_->colours[0], lane, {{1.2, 0.5, -0.1, 1}});
        Put(context_->colours[1], lane, {{0.25, 0.5, 0.75, 1}});
    }
    Run().pendingCount = 4;
    Run().output = out.data();
    Output(0);
    for (uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(U(out.data() + 40 * k + 16), 0xFFFF8000u);
    // Four floats (r, g, b, a) per colour.
    delete generator_;
    generator_ = nullptr;
    // Flag 0x10 stores a colour as four floats in 16 bytes, without scaling or saturation, so 1.2
    // and -0.1 must come back unchanged.
    Run().outputFlags = 0x10;
    SetLayout({0, 0, 0, 0, {16, 0, 0, 0}, 0, {}, {}, 40, 0, 0, 0});
    Run().pendingCount = 4;
    Run().output = out.data();
    Output(0);
    for (uint32_t k = 0; k < 4; k++) {
        const float want[4] = {1.2f, 0.5f, -0.1f, 1.0f};
        for (uint32_t c = 0; c < 4; c++)
            EXPECT_EQ(F(out.data() + 40 * k + 16 + 4 * c), want[c]);
    }
}

TEST_F(JitOutput, SevenPendingVerticesTakeTwoRuns)
{
    // Room for eight vertices although seven are pending: a run stores all four lanes even when
    // fewer count.
    GuardedBytes out(8 * 24);
    SetLayout({0, 0, 0, 0, {}, 0, {}, {}, 24, 0, 0, 0});
    Run().pendingCount = 7;
    Run().output = out.data();
    Output(0);
    // 7 goes to 3 and then to 0, not below. The second run calls the entry directly, since the
    // code stays valid without another Update.
    EXPECT_EQ(Run().pendingCount, 3u);
    EXPECT_EQ(qxFetchThunk(context_->outputEntry), 0u);
    EXPECT_EQ(Run().pendingCount, 0u);
    EXPECT_EQ(Run().output, out.data() + 8 * 24);
}

TEST_F(JitOutput, TheStagedCopyWritesExactlyTheFourVertices)
{
    // 212 is the largest stride of whole words below the 216 that the next test expects to be
    // refused.
    for (uint32_t stride : {24u, 36u, 212u}) {
        SCOPED_TRACE(stride);
        delete generator_;
        generator_ = nullptr;
        GuardedBytes out(4 * stride);
        std::memset(out.data(), 0xAB, out.size());
        Run().outputFlags = 0x100;
        SetLayout({0, 0, 0, 0, {}, 0, {16, 0}, {}, uint16_t(stride), 0, 0, 0});
        for (uint32_t lane = 0; lane < 4; lane++) {
            Put(context_->oPos, lane, {{1.0 + lane, 2, 3, 4}});
            Put(context_->texCoords[0], lane, {{10.0 + lane, 11, 0, 0}});
        }
        Run().pendingCount = 4;
        Run().output = out.data();
        Output(0);
        for (uint32_t k = 0; k < 4; k++) {
            EXPECT_EQ(F(out.data() + k * stride), 1.0f + k);
            EXPECT_EQ(F(out.data() + k * stride + 12), 4.0f);
            EXPECT_EQ(F(out.data() + k * stride + 16), 10.0f + k);
        }
        EXPECT_EQ(Run().output, out.data() + 4 * stride);
    }
}

TEST_F(JitOutput, LayoutsThatCannotBeWrittenSafelyAreRefused)
{
    // An attribute must end within the stride. A packed colour at 30 would end at 34 and four
    // floats at 20 would end at 36, both past 32.
    struct Case {
        uint32_t flags;
        OutputLayout layout;
    } cases[] = {
        {0x100, {0, 0, 0, 0, {}, 0, {}, {}, 216, 0, 0, 0}},       // staged vertices too large
        {0x100, {0, 0, 0, 0, {}, 0, {}, {}, 18, 0, 0, 0}},        // not whole words
        {0, {0, 0, 0, 0, {}, 0, {}, {}, 12, 0, 0, 0}},            // no room for the position
        {0, {0, 0, 0, 0, {30, 0, 0, 0}, 0, {}, {}, 32, 0, 0, 0}}, // colour past the vertex
        {0, {0x10000, 0, 0, 0, {}, 0, {20}, {}, 32, 0, 0, 0}},    // four floats at 20
        {0, {0, 0, 0, 30, {}, 0, {}, {}, 32, 0, 0, 0}},           // point size
    };
    io_.words[kIoTexCounts] = 4;
    for (const Case &c : cases) {
        delete generator_;
        generator_ = nullptr;
        Run().outputFlags = c.flags;
        SetLayout(c.layout);
        Run().pendingCount = 4;
        // Cleared so that the check below can tell that a refused Update publishes no entry. The
        // generator also stays dirty.
        context_->outputEntry = 0;
        EXPECT_EQ(Generator(0)->Update(), 0u) << c.layout.stride;
        EXPECT_TRUE(generator_->Dirty());
        EXPECT_EQ(context_->outputEntry, 0u);
    }
    // Nothing pending, or no run record.
    Run().outputFlags = 0;
    SetLayout({0, 0, 0, 0, {}, 0, {}, {}, 32, 0, 0, 0});
    // The layout and flags are valid here, so the zero count is what makes Update refuse.
    Run().pendingCount = 0;
    EXPECT_EQ(Generator(0)->Update(), 0u);
    JitOutputGenerator detached(context_, program_, &io_, 0);
    EXPECT_EQ(detached.Update(), 0u);
}

TEST_F(JitOutput, TheAttributesOnlyVariantGathersPositions)
{
    constexpr uint32_t kStride = 24;
    GuardedBytes positions(16 * 16), out(4 * kStride);
    for (uint32_t i = 0; i < 16; i++) {
        // These positions are already divided, and their fourth component is the reciprocal of w.
        // The routine applies only the viewport to them and uses that component to scale the
        // attributes.
        const float p[4] = {float(i), float(2 * i), 0.5f, 1.0f / float(i + 1)};
        std::memcpy(positions.data() + 16 * i, p, 16);
    }
    const uint16_t list[8] = {0, 3, 1, 7, 5, 0, 0, 0};
    io_.words[kIoTexCounts] = 2;
    Run().indexList = list;
    Run().positions = reinterpret_cast<const float *>(positions.data());
    Run().outputFlags = 0x04 | 0x02;
    const float viewport[7] = {2, 4, 1, 3, 1, 0, 0};
    std::memcpy(Run().transform, viewport, 28);
    SetLayout({0, 0, 0, 0, {}, 0, {16}, {}, kStride, 0, 0, 0});
    for (uint32_t lane = 0; lane < 4; lane++)
        Put(context_->texCoords[0], lane, {{1, 2, 0, 0}});
    Run().pendingCount = 4;
    Run().output = out.data();
    Output(2);
    const uint32_t first[4] = {0, 3, 1, 7};
    for (uint32_t k = 0; k < 4; k++) {
        const uint32_t i = first[k];
        const uint8_t *v = out.data() + k * kStride;
        // For index 3 the position is (3, 6), so X = 4 * 2 + 1 = 9 and Y = -5 * 4 + 3 = -17. The
        // texture coordinates (1, 2) are scaled by 1/4.
        EXPECT_FLOAT_EQ(F(v), float((i + 1.0) * 2 + 1));
        EXPECT_FLOAT_EQ(F(v + 4), float((1.0 - 2.0 * i) * 4 + 3));
        EXPECT_FLOAT_EQ(F(v + 12), 1.0f / float(i + 1)); // w kept
        // The attributes take the gathered rhw.
        EXPECT_FLOAT_EQ(F(v + 16), float(1.0 / (i + 1)));
        EXPECT_FLOAT_EQ(F(v + 20), float(2.0 / (i + 1)));
    }
    EXPECT_EQ(Run().indexList, list + 4);
    // The position pointer does not stay at the start of the array: it ends at vertex 5, which is
    // list[4], the first index of the next group. The list must therefore be readable one entry
    // past the group.
    EXPECT_EQ(Run().positions, reinterpret_cast<const float *>(positions.data()) + 4 * 5);
}

TEST_F(JitOutput, TheSemanticTableTakesTheLayoutsOffsets)
{
    program_->version = 0xFFFE0300;
    io_.words[kIoColours] = 1;
    io_.words[kIoTexCoords + 2] = 1;
    GuardedBytes out(4 * 48);
    SetLayout({0, 0, 0, 0, {20, 24, 0, 0}, 0, {28, 36, 40}, {}, 48, 0, 0, 0});
    // POSITION o0, COLOR0 o1, TEXCOORD2 o2, TEXCOORD1 o3 (not written by the shader).
    const uint32_t entries[4] = {0u << 9 | 0u << 17 | 0xFu << 28, 10u << 9 | 1u << 17 | 0xFu << 28,
                                 5u << 9 | 2u << 13 | 2u << 17 | 0x3u << 28, 5u << 9 | 1u << 13 | 3u << 17};
    // The low nine bits hold the output offset. They start as 0x1FF, the value that stays when no
    // offset is assigned, so the checks can tell which entries Update filled in.
    for (uint32_t i = 0; i < 4; i++)
        Run().semantics[i] = entries[i] | 0x1FF;
    Run().semanticCount = 4;
    Run().pendingCount = 4;
    Run().output = out.data();
    Output(0);
    EXPECT_EQ(Run().semantics[0] & 0x1FF, 0u);
    EXPECT_EQ(Run().semantics[1] & 0x1FF, 20u);
    // TEXCOORD2 gets the layout's third texture offset, 40: the usage index in the entry selects
    // the offset, not the register number.
    EXPECT_EQ(Run().semantics[2] & 0x1FF, 40u);
    EXPECT_EQ(Run().semantics[3] & 0x1FF, 0x1FFu);
    EXPECT_EQ(Run().semantics[2] & ~0x1FFu, entries[2]);
}

// vs_3_0 writes texture coordinate 0 through o3.zw: its x and y rows come
// from o3's z and w rows.
TEST_F(JitOutput, RemappedOutputsAreReadFromTheirSourceRegisters)
{
    program_->version = 0xFFFE0300;
    // A register takes 64 bytes, four rows of 16, so o3 + 32 is its z row and o3 + 48 its w row.
    const uint32_t tex0 = offsetof(JitContext, texCoords), o3 = tex0 + 3 * 64;
    // A node holds the next node, the row the output routine wants and the row to read in its
    // place.
    JitRemapNode y = {nullptr, tex0 + 16, o3 + 48};
    JitRemapNode x = {&y, tex0, o3 + 32};
    program_->remap = &x;
    io_.words[kIoTexCounts] = 2;
    GuardedBytes out(4 * 24);
    SetLayout({0, 0, 0, 0, {}, 0, {16}, {}, 24, 0, 0, 0});
    for (uint32_t lane = 0; lane < 4; lane++) {
        // The values in the register itself are negative, so a routine that ignored the remap
        // would fail the checks.
        Put(context_->texCoords[0], lane, {{-1, -2, -3, -4}});
        Put(context_->texCoords[3], lane, {{5, 6, 7.0 + lane, 8.0 + lane}});
    }
    Run().pendingCount = 4;
    Run().output = out.data();
    Output(0);
    // The nodes live on this function's stack while program_ lasts until TearDown, so the list is
    // unhooked before they go away.
    program_->remap = nullptr;
    for (uint32_t k = 0; k < 4; k++) {
        EXPECT_EQ(F(out.data() + 24 * k + 16), 7.0f + k);
        EXPECT_EQ(F(out.data() + 24 * k + 20), 8.0f + k);
    }
}

} // namespace
