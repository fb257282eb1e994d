// The program side of the back end in a current context: the
// GL_EXT_vertex_shader swizzle and write-mask slots, and the GLSL built-in
// uniforms written into the constant buffers of the stages that use them.
// Expected values are computed here in double from GL's definitions.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "context/transform.h"
#include "textures/objects.h"
#include "gl_fixture.h"
#include "hw/programs/programs.h"

namespace gl_programs_test
{

// Fixture that owns a zeroed built-in table and, for each stage, a CPU copy of constant buffer 0.
// The table holds raw pointers into storage_ and regs_, so neither vector may be resized once
// SetUp has filled them in.
class GlPrograms : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlWindowTest::SetUp();
        OpenWindowContext("ProgramsWindow");
        table_ = std::make_unique<__GlHwBuiltinTable>();
        // Every usage bit and record starts at zero, so a test must opt in to each built-in: place
        // its record, set its usage bit and flag the change.
        std::memset(table_.get(), 0, sizeof(__GlHwBuiltinTable));
        for (uint32_t s = 0; s < kGlHwProgramStages; s++) {
            // The fill pattern is what Untouched looks for. Read as a float it is about -6.3e18,
            // far from every value these tests expect, so a skipped write can't pass for a real
            // one.
            storage_[s].assign(kDwords, 0xDEADBEEFu);
            // One byte per register of four dwords: 1024 dwords give 256 flags.
            regs_[s].assign(kDwords / 4, 0);
            __GlHwProgramBuffer &b = table_->buffers[s][0];
            b.cpu = storage_[s].data();
            b.dwords = kDwords;
            b.registerDirty = regs_[s].data();
        }
        table_->any = 1;
        next_ = 0;
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlWindowTest::TearDown();
    }
    // Places a built-in in the given stages at the next free register.
    uint32_t Place(uint32_t record, uint32_t stages = 0x7, uint32_t registers = 1)
    {
        // Offsets count dwords, four to a register: after a one-register built-in at 0 the next
        // one lands at 4, and a four-register matrix moves next_ on by 16. Nothing is checked
        // against kDwords, so a test's placements together must stay below it.
        const uint32_t at = next_;
        next_ += 4 * registers;
        for (uint32_t s = 0; s < kGlHwProgramStages; s++)
            if (stages >> s & 1) {
                // Bit s of stages selects stage s. The offset is the same in each selected stage,
                // and next_ advances for the others too, so a test can probe one dword index in
                // all stages and find it written or untouched.
                table_->records[record].used[s] = 1;
                table_->records[record].buffer[s] = 0;
                table_->records[record].offset[s] = at;
            }
        return at;
    }
    float At(uint32_t stage, uint32_t dword) const
    {
        float f;
        // Copies the bits rather than casting the pointer, which would break the aliasing rules
        // between uint32_t and float.
        std::memcpy(&f, &storage_[stage][dword], 4);
        return f;
    }
    bool Untouched(uint32_t stage, uint32_t dword) const { return storage_[stage][dword] == 0xDEADBEEFu; }
    void ClearDirty()
    {
        // Resets only the marks of buffer 0 in each stage. The stored dwords keep their values, so
        // Untouched still reports earlier writes.
        for (uint32_t s = 0; s < kGlHwProgramStages; s++) {
            table_->buffers[s][0].dirty = 0;
            std::fill(regs_[s].begin(), regs_[s].end(), 0);
        }
    }

    static constexpr uint32_t kDwords = 1024;
    std::unique_ptr<__GlHwBuiltinTable> table_;
    std::vector<uint32_t> storage_[kGlHwProgramStages];
    std::vector<uint8_t> regs_[kGlHwProgramStages];
    uint32_t next_ = 0;
};

TEST_F(GlPrograms, SwizzleAndWriteMaskSlots)
{
    // The selectors form one unbroken run from 0x87D5 to 0x87DF. The failure loop below uses the
    // values just outside both ends, and 0.
    constexpr uint32_t X = 0x87D5, Y = 0x87D6, Z = 0x87D7, W = 0x87D8;
    constexpr uint32_t NX = 0x87D9, NW = 0x87DC, ZERO = 0x87DD, ONE = 0x87DE, NONE = 0x87DF;
    // Each select word has two bits per output component, at bit 2 * i, and each mask has bit i.
    // The three masks split the four components between them. For {ZERO, NONE, Y, ONE}, component
    // 2 reads source 1, giving 1 << 4 and plain mask 0x4; the others are constants 0, 3 and 2,
    // giving 3 << 2 | 2 << 6 and constant mask 0xB.
    struct Case {
        uint32_t sel[4];
        __GlHwSwizzle want;
    } cases[] = {
        {{X, Y, Z, W}, {0 | 1 << 2 | 2 << 4 | 3 << 6, 0, 0, 0xF, 0, 0}},
        {{W, W, X, X}, {3 | 3 << 2, 0, 0, 0xF, 0, 0}},
        {{NX, NW, ZERO, ONE}, {0, 0 | 3 << 2, 2u << 6, 0, 0x3, 0xC}},
        {{ZERO, NONE, Y, ONE}, {1u << 4, 0, 3u << 2 | 2u << 6, 0x4, 0, 0xB}},
    };
    for (const Case &c : cases) {
        __GlHwSwizzle out{};
        uint32_t flags = 0;
        // Slots take plain integers, so pointers travel as uintptr_t. Success is a return of 1
        // with the flags word left as it was.
        EXPECT_EQ(gc_->hwProcs.slot[161](gc_, reinterpret_cast<uintptr_t>(c.sel), reinterpret_cast<uintptr_t>(&out),
                                         reinterpret_cast<uintptr_t>(&flags)),
                  1u);
        EXPECT_EQ(out.sourceSelect, c.want.sourceSelect);
        EXPECT_EQ(out.negateSelect, c.want.negateSelect);
        EXPECT_EQ(out.constantSelect, c.want.constantSelect);
        EXPECT_EQ(out.plainMask, c.want.plainMask);
        EXPECT_EQ(out.negateMask, c.want.negateMask);
        EXPECT_EQ(out.constantMask, c.want.constantMask);
        EXPECT_EQ(flags, 0u);
    }
    // A selector outside the range fails and marks the shader object.
    for (uint32_t bad : {0x87D4u, 0x87E0u, 0u}) {
        const uint32_t sel[4] = {X, Y, bad, W};
        __GlHwSwizzle out{};
        // Starts with an unrelated bit set, to show that failure ORs in bit 0 (0x10 becomes 0x11)
        // and does not overwrite the word.
        uint32_t flags = 0x10;
        EXPECT_EQ(gc_->hwProcs.slot[161](gc_, reinterpret_cast<uintptr_t>(sel), reinterpret_cast<uintptr_t>(&out),
                                         reinterpret_cast<uintptr_t>(&flags)),
                  0u);
        EXPECT_EQ(flags, 0x11u);
    }
    for (uint32_t m = 0; m < 16; m++) {
        // Any nonzero byte enables its component, not just 1. For m = 5 the bytes are {7, 0, 255,
        // 0} and the mask comes back as 5.
        const uint8_t f[4] = {uint8_t(m & 1 ? 7 : 0), uint8_t(m & 2 ? 1 : 0), uint8_t(m & 4 ? 255 : 0),
                              uint8_t(m & 8 ? 2 : 0)};
        // Starts with bits set above the low four, so the slot has to replace the whole word to
        // match m.
        uint32_t out = 0xFF;
        gc_->hwProcs.slot[162](gc_, reinterpret_cast<uintptr_t>(f), reinterpret_cast<uintptr_t>(&out), 0);
        EXPECT_EQ(out, m);
    }
}

TEST_F(GlPrograms, SpotCutoffAndFogScaleEdges)
{
    const uint32_t light = kGlBuiltinLight0 + kGlBuiltinLightRecords * 2;
    const uint32_t cosAt = Place(light + kGlBuiltinLightSpotCosCutoff);
    const uint32_t cutAt = Place(light + kGlBuiltinLightSpotCutoff);
    table_->lightUsage[2] = 0x80 | 0x100;
    gc_->lighting.lights[2].spotCutoff = 180.0f;
    __GlHwBuiltinChanges changes{};
    // Changes have two levels: a bit in lights picks the light, and light[2] says what changed in
    // it.
    changes.lights = 1u << 2;
    changes.light[2] = 0x400;
    __glHwUpdateBuiltinUniforms(gc_, table_.get(), changes);
    // The cosine is derived, so it gets a tolerance. The cutoff in degrees is passed through and
    // must match exactly.
    EXPECT_NEAR(At(0, cosAt), -1.0, 1e-6);
    EXPECT_EQ(At(0, cutAt), 180.0f);
    gc_->lighting.lights[2].spotCutoff = 45.0f;
    __glHwUpdateBuiltinUniforms(gc_, table_.get(), changes);
    EXPECT_NEAR(At(0, cosAt), std::cos(45.0 * M_PI / 180.0), 1e-6);

    const uint32_t scaleAt = Place(kGlBuiltinFogColor + 4);
    const uint32_t startAt = Place(kGlBuiltinFogColor + 2);
    table_->stateUsage = 0x40000 | 0x100000;
    gc_->fog.start = 2.0f;
    // The scale is 1 / (end - start). With both at 2 the divisor is 0 and the expected result is
    // positive infinity; moving end to 6 gives 1 / 4 = 0.25, which a float holds exactly.
    gc_->fog.end = 2.0f;
    changes = {};
    changes.fog = 0x8;
    __glHwUpdateBuiltinUniforms(gc_, table_.get(), changes);
    EXPECT_EQ(At(1, scaleAt), std::numeric_limits<float>::infinity());
    EXPECT_EQ(At(1, startAt), 2.0f);
    gc_->fog.end = 6.0f;
    // A change to end alone must rebuild the scale too, because it depends on both ends of the
    // range.
    changes.fog = 0x10;
    __glHwUpdateBuiltinUniforms(gc_, table_.get(), changes);
    EXPECT_EQ(At(1, scaleAt), 0.25f);
}

// A built-in only the pixel stage uses lands only in the pixel stage's buffer,
// marking only that buffer and the register it touched.
TEST_F(GlPrograms, APixelOnlyBuiltinReachesOnlyThePixelBuffer)
{
    Place(0); // something else in the first register
    // The mask 0x4 is bit 2, the pixel stage alone. The record lands at dword 4, which is register
    // 1, so a mark wrongly put on register 0 would show.
    const uint32_t at = Place(kGlBuiltinFogColor, 0x4);
    table_->stateUsage = 0x10000;
    gc_->fog.color[0] = 0.25f;
    gc_->fog.color[1] = 0.5f;
    gc_->fog.color[2] = 0.75f;
    gc_->fog.color[3] = 1.0f;
    ClearDirty();
    __GlHwBuiltinChanges changes{};
    changes.fog = 0x1;
    __glHwUpdateBuiltinUniforms(gc_, table_.get(), changes);
    EXPECT_EQ(At(2, at + 0), 0.25f);
    EXPECT_EQ(At(2, at + 3), 1.0f);
    EXPECT_EQ(table_->buffers[2][0].dirty, 1);
    EXPECT_EQ(regs_[2][at / 4], 1);
    EXPECT_EQ(regs_[2][0], 0);
    for (uint32_t s : {0u, 1u}) {
        EXPECT_TRUE(Untouched(s, at)) << s;
        EXPECT_EQ(table_->buffers[s][0].dirty, 0) << s;
        EXPECT_EQ(regs_[s][at / 4], 0) << s;
    }
}

// Changing only the back ambient rewrites gl_BackMaterial.ambient, the back
// ambient product of every light and the back scene colour, and nothing of
// the front.
TEST_F(GlPrograms, BackAmbientUpdatesItsProductsAndTheBackSceneColour)
{
    const uint32_t lights = std::min<uint32_t>(gc_->limits.maxLights, 8);
    // With no lights the per-light loops would check nothing, so the test stops here.
    ASSERT_GT(lights, 0u);
    const uint32_t backAmbientAt = Place(kGlBuiltinBackMaterial + 1);
    // The front scene colour and front products are placed as well, though no write is expected:
    // only a built-in with a place in the buffer can show that the update left it alone.
    const uint32_t frontSceneAt = Place(kGlBuiltinFrontScene);
    const uint32_t backSceneAt = Place(kGlBuiltinBackScene);
    std::vector<uint32_t> backProductAt(lights), frontProductAt(lights);
    for (uint32_t i = 0; i < lights; i++) {
        const uint32_t base = kGlBuiltinLight0 + kGlBuiltinLightRecords * i;
        frontProductAt[i] = Place(base + kGlBuiltinLightFrontProducts);
        backProductAt[i] = Place(base + kGlBuiltinLightBackProducts);
        table_->lightUsage[i] = 0x1000 | 0x8000;
        // Ambient differs by light and by channel (light 0 has 0.1, 0.15, 0.2, 0.25; light 1
        // starts at 0.2), so mixing up either index gives a wrong product.
        for (int c = 0; c < 4; c++)
            gc_->lighting.lights[i].ambient[c] = 0.1f * float(i + 1) + 0.05f * float(c);
    }
    table_->materialUsage = 0x40 | 0x800 | 0x1000;
    const float ambient[4] = {0.3f, 0.6f, 0.9f, 0.5f}, emission[4] = {0.05f, 0.1f, 0.0f, 0.25f};
    const float model[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    std::memcpy(gc_->lighting.back.ambient, ambient, sizeof ambient);
    std::memcpy(gc_->lighting.back.emission, emission, sizeof emission);
    std::memcpy(gc_->lighting.modelAmbient, model, sizeof model);
    __GlHwBuiltinChanges changes{};
    // Only the back ambient is flagged. Emission and model ambient were also set above, but serve
    // just as inputs to the scene colour.
    changes.material = 0x10000;
    __glHwUpdateBuiltinUniforms(gc_, table_.get(), changes);
    for (int c = 0; c < 4; c++) {
        EXPECT_EQ(At(0, backAmbientAt + c), ambient[c]);
        // Scene colour is ambient * model ambient + emission, with alpha treated like the other
        // channels: 0.3 * 0.2 + 0.05 = 0.11 for red and 0.5 * 1 + 0.25 = 0.75 for alpha.
        EXPECT_NEAR(At(0, backSceneAt + c), double(ambient[c]) * model[c] + emission[c], 1e-6);
        EXPECT_TRUE(Untouched(0, frontSceneAt + c));
        for (uint32_t i = 0; i < lights; i++) {
            EXPECT_NEAR(At(0, backProductAt[i] + c), double(gc_->lighting.lights[i].ambient[c]) * ambient[c], 1e-6)
                << "light " << i;
            EXPECT_TRUE(Untouched(0, frontProductAt[i] + c)) << "light " << i;
        }
    }
}

// The normal scale is the fixed-function factor: 1 for a rotation, 1/s for
// a uniform scale s.
TEST_F(GlPrograms, NormalScaleFollowsTheInverseModelview)
{
    const double a = 0.7;
    // Inverse of a rotation about x by a (column-major).
    const float rot[16] = {1, 0, 0, 0, 0, float(std::cos(a)), float(-std::sin(a)), 0,
                           0, float(std::sin(a)), float(std::cos(a)), 0, 0, 0, 0, 1};
    EXPECT_NEAR(__glHwNormalScale(rot), 1.0, 1e-6);
    // The argument is already the inverse, whose upper rows have length 0.5. The factor is the
    // reciprocal, 1 / 0.5 = 2, which brings a normal shortened by the inverse back to unit length.
    const float scaled[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1}; // inverse of scale 2
    EXPECT_NEAR(__glHwNormalScale(scaled), 2.0, 1e-6);
}

} // namespace gl_programs_test

namespace gl_programs_test
{

// Global because the slot is a plain function pointer with nowhere to carry test state. A test
// must zero it before counting.
uint32_t g_uploads;
// Stands in for the upload slot: it moves no data, counts the call and reports success for a
// nonzero buffer.
uintptr_t CountUpload(__GlContext *, uintptr_t buffer, uintptr_t, uintptr_t)
{
    g_uploads++;
    return buffer != 0;
}

// Binding a GLSL program routes every output field to 4 keeping the top
// byte, and marks all 48 units changed; absent stages are fixed function.
TEST_F(GlPrograms, BindingAGlslProgramRoutesAndMarksEveryUnit)
{
    // Only the addresses matter: the binding is expected to keep the pointer it was given.
    static const int vs = 0, ps = 0;
    __GlHwProgramBinding b{};
    b.routingWord = 0xAB000000u | 0x123456;
    const __GlHwGlslProgram program{&vs, nullptr, &ps, 0};
    __glHwValidatePrograms(&b, &program, 0x10000 | 0x20000);
    // Eight three-bit fields, each holding 4 (binary 100), make 0x924924 in the low 24 bits; 0xAB
    // above them survives.
    EXPECT_EQ(b.routingWord, 0xAB000000u | 0x924924u);
    for (uint32_t f = 0; f < 8; f++)
        EXPECT_EQ(b.routingWord >> (3 * f) & 7, 4u) << f;
    EXPECT_EQ(b.vertexKind, 3u);
    EXPECT_EQ(b.pixelKind, 3u);
    EXPECT_EQ(b.vertexRecord, &vs);
    EXPECT_EQ(b.geometryActive, 0);
    EXPECT_EQ(b.changedUnits, (uint64_t(1) << 48) - 1);
    // The first and last units stand for the whole range, each checked in a different change word.
    EXPECT_EQ(b.unitChange[47][0], 0x80000000u);
    EXPECT_EQ(b.unitChange[0][1], 0x2000u);
    __glHwValidatePrograms(&b, nullptr, 0);
    EXPECT_EQ(b.vertexKind, 0u);
    EXPECT_EQ(b.pixelKind, 0u);
}

// Uploads go through slot 143 for dirty buffers with storage; a slot without
// storage publishes address 0; the dirty-only form leaves clean ones alone.
TEST_F(GlPrograms, ConstantUploadsAndTheSamplerMap)
{
    // The hook lives in the context, so the saved entry goes back below. Checks in between have to
    // be EXPECT, since a failed ASSERT would return before the restore.
    const __GlHwProc saved = gc_->hwProcs.slot[143];
    gc_->hwProcs.slot[143] = CountUpload;
    static int storage[2];
    __GlHwProgramBuffer &dirty = table_->buffers[0][1], &clean = table_->buffers[2][3];
    dirty.storage = &storage[0];
    dirty.gpuAddress = 0x10000;
    dirty.dirty = 1;
    clean.storage = &storage[1];
    clean.gpuAddress = 0x20000;
    clean.dirty = 0;
    __GlHwStageConstants out{};
    // A stale address, to prove that a slot without storage is overwritten with 0 and not merely
    // skipped.
    out.address[1][0] = 99;
    g_uploads = 0;
    __glHwUploadProgramConstants(gc_, table_.get(), &out, true);
    EXPECT_EQ(g_uploads, 1u);
    EXPECT_EQ(dirty.dirty, 0);
    EXPECT_EQ(out.address[0][1], 0x10000u);
    EXPECT_EQ(out.address[2][3], 0u) << "clean: not published by the dirty-only form";
    EXPECT_EQ(out.address[1][0], 0u) << "no storage: address 0";
    // The mask has one bit per buffer slot published for the stage: slot 1 of stage 0 here, slot 3
    // of stage 2 after the second call.
    EXPECT_EQ(out.dirty[0], 1u << 1);
    EXPECT_EQ(out.dirty[2], 0u);
    // The full form publishes the clean buffer's address too, but uploads nothing, because the
    // first call cleared the only dirty flag.
    __glHwUploadProgramConstants(gc_, table_.get(), &out, false);
    EXPECT_EQ(g_uploads, 1u) << "nothing dirty any more";
    EXPECT_EQ(out.address[2][3], 0x20000u);
    EXPECT_EQ(out.dirty[2], 1u << 3);
    gc_->hwProcs.slot[143] = saved;

    uint8_t units[64] = {};
    units[0] = 5;
    units[3] = 47;
    units[9] = 48; // no such unit
    __GlHwUnitMasks masks{};
    // The first mask lists the samplers in use and units maps each to a texture unit: 0 goes to 5,
    // 3 to 47, and 9 is dropped because valid units end at 47. Samplers outside the mask also map
    // to unit 0, yet must not set bit 0.
    __glHwMapProgramSamplers((1ull << 0) | (1ull << 3) | (1ull << 9), 1ull << 3, units, &masks);
    for (uint64_t used : masks.used)
        EXPECT_EQ(used, (1ull << 5) | (1ull << 47));
    EXPECT_EQ(masks.second, 1ull << 47);
}

} // namespace gl_programs_test

namespace gl_programs_test
{

// The matrix groups from the modelview and projection stacks: the plain
// matrix, its transpose, the inverse transpose and the inverse, the normal
// matrix and the modelview-projection product, computed here in double.
TEST_F(GlPrograms, MatrixGroupsFollowTheStacks)
{
    float mv[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1}; // scale, then translate
    float p[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, -1, 0, 0, -2, 0};
    // Writing the stack tops directly bypasses the GL calls, so the test has to flag the changed
    // stacks itself through changes.matrices.
    std::memcpy(gc_->transform.modelview.top->matrix.m, mv, sizeof mv);
    std::memcpy(gc_->transform.projection.top->matrix.m, p, sizeof p);
    const uint32_t plainAt = Place(0, 1, 4), transAt = Place(1, 1, 4), invTAt = Place(2, 1, 4),
                   invAt = Place(3, 1, 4), normalAt = Place(kGlBuiltinNormalMatrix, 1, 3),
                   mvpAt = Place(8, 1, 4), projAt = Place(4, 1, 4);
    table_->matrixUsage = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x100 | 0x1000;
    __GlHwBuiltinChanges changes{};
    // Flags the modelview alone. The product depends on it and must be rebuilt from the current
    // projection, while the projection's own built-in stays unwritten until the 0x4 update below.
    changes.matrices = 0x2;
    __glHwUpdateBuiltinUniforms(gc_, table_.get(), changes);
    // The inverse of diag(2, 3, 4) with translation (1, 2, 3), column-major.
    const double inv[16] = {0.5, 0, 0, 0, 0, 1.0 / 3, 0, 0, 0, 0, 0.25, 0, -0.5, -2.0 / 3, -0.75, 1};
    for (uint32_t c = 0; c < 4; c++)
        for (uint32_t r = 0; r < 4; r++) {
            EXPECT_EQ(At(0, plainAt + c * 4 + r), mv[c * 4 + r]);
            EXPECT_EQ(At(0, transAt + c * 4 + r), mv[r * 4 + c]);
            EXPECT_NEAR(At(0, invAt + c * 4 + r), inv[c * 4 + r], 1e-6) << c << r;
            EXPECT_NEAR(At(0, invTAt + c * 4 + r), inv[r * 4 + c], 1e-6) << c << r;
            // Column-major product, projection times modelview. For column 3, row 2 the terms are
            // -1 * 3 and -2 * 1, giving -5.
            double mvp = 0;
            for (uint32_t k = 0; k < 4; k++)
                mvp += double(p[k * 4 + r]) * mv[c * 4 + k];
            EXPECT_NEAR(At(0, mvpAt + c * 4 + r), mvp, 1e-5) << c << r;
        }
    // The normal matrix: three registers of the inverse transpose's upper 3 x 3,
    // the fourth dword of each left alone.
    for (uint32_t c = 0; c < 3; c++) {
        for (uint32_t r = 0; r < 3; r++)
            EXPECT_NEAR(At(0, normalAt + c * 4 + r), inv[r * 4 + c], 1e-6);
        EXPECT_TRUE(Untouched(0, normalAt + c * 4 + 3));
    }
    EXPECT_TRUE(Untouched(0, projAt)) << "the projection did not change";
    changes.matrices = 0x4;
    __glHwUpdateBuiltinUniforms(gc_, table_.get(), changes);
    EXPECT_EQ(At(0, projAt + 14), -2.0f);
}

} // namespace gl_programs_test

namespace gl_programs_test
{

// Texture units: the environment colour clamped like the fog colour, the
// eye plane of the changed coordinate only, the texture matrix; points.
TEST_F(GlPrograms, TextureUnitsAndPoints)
{
    // Each unit takes 14 consecutive records, so this is the first record of unit 3.
    const uint32_t base = kGlBuiltinUnit0 + 14 * 3;
    const uint32_t envAt = Place(base), eyeTAt = Place(base + 2), eyeSAt = Place(base + 1),
                   matAt = Place(base + 9, 1, 4), sizeAt = Place(kGlBuiltinPointSize),
                   quadAt = Place(kGlBuiltinPointSize + 6);
    table_->unitUsage[3] = 0x1 | 0x2 | 0x4 | 0x200;
    table_->stateUsage = 0x200 | 0x8000;
    __GlTexUnit &unit = gc_->texture.units[3];
    const float env[4] = {1.5f, -0.25f, 0.5f, 2.0f};
    std::memcpy(unit.env.color, env, sizeof env);
    for (int i = 0; i < 4; i++) {
        // Both planes get new values but only T is flagged below. The ranges 10 to 13 and 20 to 23
        // don't overlap, so writing the wrong plane would be caught.
        unit.texGen[0].eyePlane[i] = 10.0f + float(i);
        unit.texGen[1].eyePlane[i] = 20.0f + float(i);
    }
    float m[16] = {};
    for (int i = 0; i < 16; i++)
        m[i] = float(i) * 0.5f;
    std::memcpy(gc_->transform.texture[3].top->matrix.m, m, sizeof m);
    gc_->raster.point.size = 7.0f;
    gc_->raster.point.attenuation[2] = 0.125f;
    // Set before the update so that the out-of-range colour is expected within 0 to 1: 1.5 and 2
    // become 1, -0.25 becomes 0, and 0.5 stays.
    gc_->fragment.clampFragment = gl::GL_TRUE;
    __GlHwBuiltinChanges changes{};
    changes.units = 1u << 3;
    changes.unit[3] = 0x4000 | 0x400 | 0x8; // colour, plane T, matrix
    changes.point = 0x800000 | 0x10000000;
    __glHwUpdateBuiltinUniforms(gc_, table_.get(), changes);
    const float clamped[4] = {1.0f, 0.0f, 0.5f, 1.0f};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(At(0, envAt + i), clamped[i]) << i;
        EXPECT_EQ(At(0, eyeTAt + i), 20.0f + float(i));
        EXPECT_TRUE(Untouched(0, eyeSAt + i)) << "plane S did not change";
    }
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(At(0, matAt + i), m[i]);
    EXPECT_EQ(At(0, sizeAt), 7.0f);
    // The third attenuation factor has its own record, six after the point size.
    EXPECT_EQ(At(0, quadAt), 0.125f);
}

} // namespace gl_programs_test
