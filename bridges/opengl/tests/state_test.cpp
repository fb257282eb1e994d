// Capabilities, the deferred enables and write masks, and the fragment and
// framebuffer state, called through the entry stubs of a context the runtime
// created and made current on a started board. Expected marks and buffer
// resolutions are written out here from the GL's rules, apart from the
// driver's tables.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "context/context.h"
#include "context/extensions.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "sim/desktop_sim.h"
#include "wgl/wgl_layer.h"

namespace gl_state_test
{

// Gives the entry stub of a slot as a typed function pointer. The compiler can't check F against
// the slot, so a wrong type shows up as bad arguments at run time. The stubs act on the current
// context, which the fixture makes current in SetUp.
template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

typedef void(WINAPI *Fn1)(uint32_t);
typedef void(WINAPI *Fn2)(uint32_t, uint32_t);
typedef void(WINAPI *Fn3)(uint32_t, uint32_t, uint32_t);
typedef void(WINAPI *Fn4)(uint32_t, uint32_t, uint32_t, uint32_t);
typedef void(WINAPI *Fn4f)(float, float, float, float);
typedef uint8_t(WINAPI *IsFn)(uint32_t);
typedef uint8_t(WINAPI *IsiFn)(uint32_t, uint32_t);
typedef void(WINAPI *MaskFn)(uint8_t, uint8_t, uint8_t, uint8_t);
typedef void(WINAPI *MaskiFn)(uint32_t, uint8_t, uint8_t, uint8_t, uint8_t);
typedef void(WINAPI *DrawBuffersFn)(int32_t, const uint32_t *);
typedef void(WINAPI *StencilFuncFn)(uint32_t, int32_t, uint32_t);
typedef void(WINAPI *StencilFuncSepFn)(uint32_t, uint32_t, int32_t, uint32_t);

void Enable(uint32_t cap)
{
    Stub<Fn1>(kGlSlotEnable)(cap);
}
void Disable(uint32_t cap)
{
    Stub<Fn1>(kGlSlotDisable)(cap);
}
// Not a neutral read: glIsEnabled applies the deferred enables first, so it can clear pending
// flags and leave marks. Place it after the checks on pending or marked state, or call Clean
// again.
uint8_t IsEnabled(uint32_t cap)
{
    return Stub<IsFn>(kGlSlotIsEnabled)(cap);
}

// Each test gets a new context on a new window, with gc_ pointing at the driver's own context
// record. The tests both call the GL and write gc_ fields directly, so a test that changes the
// configuration, the active unit or the batch state by hand puts it back before it relies on the
// normal behaviour again.
class GlState : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        // The driver fixture comes first because the window's context is created on the driver it
        // prepares. TearDown undoes the two in reverse order.
        GlDriverTest::SetUp();
        OpenWindowContext("StateGlWindow");
        if (HasFatalFailure())
            return;
    }
    void TearDown() override
    {
        // The context and window go before the driver under them.
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // Nothing marked, no error, the batch glEnd left open.
    void Clean(int32_t beginState = kGlBatchLeftOpen)
    {
        // Resets the marks, the error and the batch state, but not the pending flags or the
        // deferred words: deferred work from earlier calls survives a Clean. With the default
        // argument a call that flushes shows itself by turning kGlBatchLeftOpen into kGlIdle, and
        // one that returns early leaves the value alone.
        std::memset(&gc_->dirty, 0, sizeof gc_->dirty);
        std::memset(&gc_->swDirty, 0, sizeof gc_->swDirty);
        gc_->error = 0;
        gc_->beginState = beginState;
    }
    bool NothingMarked() const
    {
        // Compares the two blocks byte for byte, so a stray summary bit, unit mask or light word
        // counts as a mark too. Pending flags lie outside these blocks and need their own check.
        static const __GlDirtyBlock zero{};
        return std::memcmp(&gc_->dirty, &zero, sizeof zero) == 0 &&
               std::memcmp(&gc_->swDirty, &zero, sizeof zero) == 0;
    }
    uint32_t TakeError()
    {
        // Reads and clears the error, as glGetError does. An error that is not taken here stays in
        // the context and turns up in a later check.
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }

};

// ---- Capabilities ---------------------------------------------------------------------

struct CapCase {
    const char *name;
    uint32_t cap;
    uint32_t word; // dirty word marked
    // The two differ for the vertex and fragment programs: disabling GL_VERTEX_PROGRAM_ARB marks
    // 0x1001 where enabling marks 0x1, and GL_FRAGMENT_PROGRAM_ARB marks 0x4008 against 0x8.
    uint32_t enableBits, disableBits;
};

// The single-byte capabilities with the word and bits each marks.
const CapCase kCapCases[] = {
    {"POINT_SMOOTH", 0x0B10, 2, 0x1000000, 0x1000000},
    {"LINE_SMOOTH", 0x0B20, 2, 0x100000, 0x100000},
    {"POLYGON_SMOOTH", 0x0B41, 2, 0x10000, 0x10000},
    {"POLYGON_STIPPLE", 0x0B42, 2, 0x40000, 0x40000},
    {"CULL_FACE", 0x0B44, 2, 0x400, 0x400},
    {"LIGHTING", 0x0B50, 4, 0x2, 0x2},
    {"FOG", 0x0B60, 2, 0x80, 0x80},
    {"STENCIL_TEST", 0x0B90, 1, 0x800000, 0x800000},
    {"NORMALIZE", 0x0BA1, 3, 0x8, 0x8},
    {"ALPHA_TEST", 0x0BC0, 1, 0x8, 0x8},
    {"BLEND", 0x0BE2, 1, 0x80, 0x80},
    {"COLOR_LOGIC_OP", 0x0BF2, 1, 0x200, 0x200},
    {"SCISSOR_TEST", 0x0C11, 1, 0x4000000, 0x4000000},
    {"AUTO_NORMAL", 0x0D80, 3, 0x1000, 0x1000},
    {"MAP1_COLOR_4", 0x0D90, 3, 0x400, 0x400},
    {"MAP1_VERTEX_4", 0x0D98, 3, 0x400, 0x400},
    {"MAP2_NORMAL", 0x0DB2, 3, 0x800, 0x800},
    {"POLYGON_OFFSET_POINT", 0x2A01, 2, 0x2000, 0x2000},
    {"POLYGON_OFFSET_LINE", 0x2A02, 2, 0x4000, 0x4000},
    {"RESCALE_NORMAL", 0x803A, 3, 0x10, 0x10},
    {"SAMPLE_ALPHA_TO_COVERAGE", 0x809E, 3, 0x80, 0x80},
    {"SAMPLE_ALPHA_TO_ONE", 0x809F, 3, 0x100, 0x100},
    {"SAMPLE_COVERAGE", 0x80A0, 3, 0x200, 0x200},
    {"COLOR_SUM", 0x8458, 3, 0x2000, 0x2000},
    {"VERTEX_PROGRAM_ARB", 0x8620, 8, 0x1, 0x1001},
    {"VERTEX_PROGRAM_POINT_SIZE", 0x8642, 8, 0x2, 0x2},
    {"VERTEX_PROGRAM_TWO_SIDE", 0x8643, 8, 0x4, 0x4},
    {"VERTEX_SHADER_EXT", 0x8780, 8, 0x800, 0x800},
    {"FRAGMENT_PROGRAM_ARB", 0x8804, 8, 0x8, 0x4008},
    {"POINT_SPRITE", 0x8861, 2, 0x20000000, 0x20000000},
    {"DEPTH_BOUNDS_TEST_EXT", 0x8890, 1, 0x20000000, 0x20000000},
    {"STENCIL_TEST_TWO_SIDE_EXT", 0x8910, 1, 0x1FE0000, 0x1FE0000},
    {"FRAGMENT_SHADER_ATI", 0x8920, 8, 0x2000, 0x2000},
    {"RASTERIZER_DISCARD", 0x8C89, 3, 0x8000, 0x8000},
    {"FRAMEBUFFER_SRGB", 0x8DB9, 3, 0x10000, 0x10000},
};

TEST_F(GlState, EachCapabilityMarksExactlyItsBitsOnceAndClosesTheBatch)
{
    for (const CapCase &c : kCapCases) {
        SCOPED_TRACE(c.name);
        // The order matters: these capabilities start off, so enabling is a real change, and
        // disabling afterwards is another that also leaves the context as the next row expects it.
        for (const uint8_t on : {1, 0}) {
            Clean();
            (on ? Enable : Disable)(c.cap);
            EXPECT_EQ(TakeError(), 0u);
            EXPECT_EQ(gc_->beginState, kGlIdle) << "the open batch closed";
            // Builds the whole expected block, so a mark in any other word fails the comparison.
            // Word 0 is the summary, where bit n says that word n holds marks: GL_CULL_FACE sits
            // in word 2 with bit 0x400, so word[2] is 0x400 and word[0] is 1 << 2 = 4.
            __GlDirtyBlock expected{};
            expected.word[c.word] = on ? c.enableBits : c.disableBits;
            expected.word[0] = 1u << c.word;
            EXPECT_EQ(std::memcmp(&gc_->dirty, &expected, sizeof expected), 0)
                << "word " << c.word << " = 0x" << std::hex << gc_->dirty.word[c.word] << ", summary 0x"
                << gc_->dirty.word[0];
            // The same call again: nothing flushed, nothing marked.
            Clean();
            (on ? Enable : Disable)(c.cap);
            // The second call finds the value already held and returns before the flush, which is
            // why the batch is still open.
            EXPECT_TRUE(NothingMarked());
            EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen);
        }
    }
    // Clip planes have no early return: each call marks the plane's enable.
    for (int pass = 0; pass < 2; pass++) {
        Clean();
        // 0x3003 is GL_CLIP_PLANE3. Its enable is bit 3 of the plane mask and its mark is bit 16 +
        // 3 = 19 of word 6, which gives the summary 1 << 6 = 0x40. The second pass repeats the
        // call with the plane already on and must see the same marks.
        Enable(0x3003);
        EXPECT_EQ(gc_->enables.clipPlaneEnables, 1u << 3);
        EXPECT_EQ(gc_->dirty.word[6], 1u << 19);
        EXPECT_EQ(gc_->dirty.word[0], 0x40u);
        EXPECT_EQ(gc_->beginState, kGlIdle);
    }
    // MULTISAMPLE is on by default: disabling marks its four bits.
    Clean();
    // The four bits are 0x40, 0x80, 0x100 and 0x200. The last three are the marks of the sample
    // alpha and sample coverage capabilities in the table above, so switching multisampling has
    // those looked at again as well. Word 3 gives the summary 1 << 3 = 8.
    Disable(0x809D);
    EXPECT_EQ(gc_->dirty.word[3], 0x3C0u);
    EXPECT_EQ(gc_->dirty.word[0], 0x8u);
}

TEST_F(GlState, DeferredCapabilitiesKeepTheBatchOpenAndMarkNothing)
{
    // These two write the deferred word and no more. Bit 0 of pendingFlags says that the deferred
    // word differs from the applied one, so an enable and a disable with no apply between them
    // cancel out and cost neither a flush nor a mark.
    for (const uint32_t cap : {0x0B71u, 0x8037u}) { // DEPTH_TEST, POLYGON_OFFSET_FILL
        Clean();
        Enable(cap);
        EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen);
        EXPECT_TRUE(NothingMarked());
        EXPECT_EQ(gc_->pendingFlags & 1, 1);
        Disable(cap);
        EXPECT_EQ(gc_->pendingFlags & 1, 0) << "back to the applied word";
    }
    // glIsEnabled applies the deferred word first.
    Clean();
    Enable(0x0B71);
    // The query needs the true value, so it runs the apply: the pending flag goes and the depth
    // test mark appears in word 1, with summary 1 << 1 = 2.
    EXPECT_EQ(IsEnabled(0x0B71), 1);
    EXPECT_EQ(gc_->pendingFlags, 0);
    EXPECT_EQ(gc_->dirty.word[1], uint32_t(kGlRasterDepthTest));
    EXPECT_EQ(gc_->dirty.word[0], 0x2u);
    // Line stipple with the solid default pattern: the flag only.
    Clean();
    // The enable the application set and the enable that takes effect are held apart. The flag
    // answers glIsEnabled, while the deferred bit is set only if the pattern has gaps, since
    // stippling with 0xFFFF draws the same as no stippling.
    Enable(0x0B24);
    EXPECT_EQ(gc_->enables.lineStipple, 1);
    EXPECT_EQ(gc_->deferredEnables & kGlDeferredLineStipple, 0u);
    EXPECT_EQ(IsEnabled(0x0B24), 1);
    Disable(0x0B24);
    // Written straight into the context, past glLineStipple, so that the next Enable is what looks
    // at the pattern and sets the effective bit.
    gc_->lineStipplePattern = 0x0F0F;
    Enable(0x0B24);
    EXPECT_EQ(gc_->deferredEnables & kGlDeferredLineStipple, uint32_t(kGlDeferredLineStipple));
}

TEST_F(GlState, BlendTargetsLogicOpLightsImagingAndTheUnansweredCaps)
{
    // Blend per draw buffer.
    Clean(kGlIdle);
    // Turns blending on for draw buffer 3 alone. The plain query answers for buffer 0 and so still
    // says off, while the indexed one sees buffer 3. The plain enable that follows sets all eight.
    Stub<Fn2>(kGlSlotEnablei)(0x0BE2, 3);
    EXPECT_EQ(IsEnabled(0x0BE2), 0);
    EXPECT_EQ(Stub<IsiFn>(kGlSlotIsEnabledi)(0x0BE2, 3), 1);
    Enable(0x0BE2);
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(Stub<IsiFn>(kGlSlotIsEnabledi)(0x0BE2, i), 1) << i;
    // The buffers are numbered 0 to 7. Index 8 is refused with GL_INVALID_ENUM, by the setter and
    // by the query, and the query also answers 0.
    Stub<Fn2>(kGlSlotDisablei)(0x0BE2, 8);
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_ENUM));
    EXPECT_EQ(Stub<IsiFn>(kGlSlotIsEnabledi)(0x0BE2, 8), 0);
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_ENUM));

    // Target priority on unit 0.
    Clean(kGlIdle);
    // Each unit keeps an enable per target and one effective target, the highest in rank of those
    // enabled. The steps below show the cube map above 2D, 3D above rectangle, rectangle above 2D
    // and 2D above 1D. A unit is marked when its effective target changes, not whenever an enable
    // is stored.
    Enable(0x0DE1); // 2D
    EXPECT_EQ(gc_->enables.effectiveTarget[0], uint32_t(kGlTarget2D));
    // A unit's mark has three parts: its own word, its bit in unitMask and summary bit 9 (0x200).
    // All three must agree, or a reader that starts at the summary would miss the unit.
    EXPECT_EQ(gc_->dirty.unit[0][0], uint32_t(kGlUnitKind));
    EXPECT_EQ(gc_->dirty.unitMask, 1u);
    EXPECT_EQ(gc_->dirty.word[0], 0x200u);
    Enable(0x8513); // cube map wins
    EXPECT_EQ(gc_->enables.effectiveTarget[0], uint32_t(kGlTargetCubeMap));
    Clean(kGlIdle);
    // Dropping the winner uncovers the 2D enable that was kept all along, and that change of
    // effective target is marked again.
    Disable(0x8513);
    EXPECT_EQ(gc_->enables.effectiveTarget[0], uint32_t(kGlTarget2D));
    EXPECT_EQ(gc_->dirty.unit[0][0], uint32_t(kGlUnitKind));
    Clean(kGlIdle);
    Enable(0x0DE0); // 1D under 2D: stored, nothing marked
    EXPECT_EQ(gc_->enables.targetEnable[0][0], 1);
    EXPECT_TRUE(NothingMarked());
    EXPECT_EQ(gc_->enables.enabledTextureUnits, 1u);
    Enable(0x806F); // 3D over 2D
    EXPECT_EQ(gc_->enables.effectiveTarget[0], uint32_t(kGlTarget3D));
    Enable(0x84F5); // rectangle under 3D
    EXPECT_EQ(gc_->enables.effectiveTarget[0], uint32_t(kGlTarget3D));
    // 1D, 2D and rectangle are all still enabled here, so the fallback must choose by rank and not
    // by which was set last.
    Disable(0x806F);
    EXPECT_EQ(gc_->enables.effectiveTarget[0], uint32_t(kGlTargetRectangle));

    // A unit past the enable records: refused, nothing changed.
    gc_->activeTexture = 8;
    // Unit 8 is one past the last of the eight enable records. Without the range check, the
    // enables of texture targets and coordinate generation would be written beyond the array; both
    // the setter and the query answer GL_INVALID_OPERATION.
    Clean(kGlIdle);
    for (const uint32_t cap : {0x0DE1u, 0x0C60u}) {
        Enable(cap);
        EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_OPERATION));
        EXPECT_EQ(IsEnabled(cap), 0);
        EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_OPERATION));
    }
    EXPECT_TRUE(NothingMarked());
    // Unit 7 is the last one with a record: its mark goes to its own word and to bit 7 of the unit
    // mask.
    gc_->activeTexture = 7;
    Enable(0x0C61); // GEN_T on unit 7
    EXPECT_EQ(gc_->dirty.unit[7][0], uint32_t(kGlUnitTexGenT));
    EXPECT_EQ(gc_->dirty.unitMask, uint64_t(1) << 7);
    gc_->activeTexture = 0;

    // Lights: the light's word and its mask bit.
    Clean(kGlIdle);
    // 0x4005 is GL_LIGHT5. Light n has its own word for what changed and bit n in word 5 for which
    // lights changed; word 5 in turn gives the summary 1 << 5 = 0x20.
    Enable(0x4005);
    EXPECT_EQ(gc_->dirty.light[5], uint32_t(kGlLightEnable));
    EXPECT_EQ(gc_->dirty.word[5], 1u << 5);
    EXPECT_EQ(gc_->dirty.word[0], 0x20u);

    // Imaging stages: the software copy only, each its own flag.
    Clean(kGlIdle);
    Enable(0x8024); // histogram
    Enable(0x802E); // minmax
    EXPECT_EQ(IsEnabled(0x802E), 1);
    // Histogram and minmax add up to 0x1800 in word 7, with summary 1 << 7 = 0x80. The main block
    // stays empty, so code that reads only that block sees nothing of these stages.
    EXPECT_EQ(gc_->swDirty.word[7], 0x1800u);
    EXPECT_EQ(gc_->swDirty.word[0], 0x80u);
    EXPECT_EQ(gc_->dirty.word[0], 0u);

    // Logic op in RGBA, then in colour index.
    Clean(kGlIdle);
    Enable(0x0BF1); // INDEX_LOGIC_OP in RGBA: its byte only
    EXPECT_EQ(gc_->enables.logicOpEnabled, 0);
    EXPECT_EQ(gc_->enables.indexLogicOp, 1);
    EXPECT_EQ(gc_->dirty.word[1], 0u);
    // Word 0 of the configuration says RGBA or colour index. It is switched by hand to reach the
    // colour index paths on the same context and set back to 1 below, because blending and
    // texturing calls act differently without it.
    gc_->config.words[0] = 0;
    // In colour index mode the colour logic op is remembered and reported, but the flag that makes
    // it effective stays off.
    Enable(0x0BF2);
    EXPECT_EQ(gc_->enables.logicOpEnabled, 0);
    EXPECT_EQ(IsEnabled(0x0BF2), 1);
    // Texture targets in colour index: nothing at all.
    Clean(kGlIdle);
    // The call is ignored without an error: the 2D enable stored earlier, index 1 of unit 0, is
    // still on afterwards.
    Disable(0x0DE1);
    EXPECT_EQ(gc_->enables.targetEnable[0][1], 1);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_TRUE(NothingMarked());
    gc_->config.words[0] = 1;

    // Accepted by glEnable, not answered by glIsEnabled; and an unknown cap.
    for (const uint32_t cap : {0x8910u, 0x8C89u, 0x1234u}) {
        EXPECT_EQ(IsEnabled(cap), 0);
        EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_ENUM)) << cap;
    }
    Enable(0x8457); // FOG_COORD_ARRAY is a client array only
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_ENUM));
    // The same name that glEnable has just refused is valid as a client array.
    Stub<Fn1>(kGlSlotEnableClientState)(0x8457);
    EXPECT_EQ(TakeError(), 0u);
    // Index 16 is out of range for the vertex attributes and gives GL_INVALID_VALUE, not
    // GL_INVALID_ENUM.
    Stub<Fn1>(kGlSlotEnableVertexAttribArray)(16);
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_VALUE));
    Stub<Fn1>(kGlSlotEnableVariantClientStateEXT)(0x20000000);
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_VALUE)) << "no variant generated";
}

// Bit 6 of the application workarounds makes a disable of two odd values, 0 and 0xF99999A0, mean
// the cube map of the active unit. The test runs each value with the bit clear, where it is an
// invalid enum that changes nothing, and with it set, where the disable succeeds.
TEST_F(GlState, DisableOfZeroIsTheCubeMapOnlyUnderTheWorkaround)
{
    // The flags hang off the device and not off the GL context, so the test switches the bit there
    // and leaves it clear at the end.
    __GlAppWorkarounds *w = __glHwContextOf(gc_)->device.workarounds;
    ASSERT_NE(w, nullptr);
    Enable(0x8513);
    for (const uint32_t cap : {0u, 0xF99999A0u}) {
        w->flags &= ~(1u << 6);
        Disable(cap);
        EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_ENUM));
        Enable(cap);
        EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_ENUM));
        EXPECT_EQ(gc_->enables.targetEnable[0][kGlTargetIndexCubeMap], 1);
        w->flags |= 1u << 6;
        Enable(cap);
        EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_ENUM)) << "glEnable has no workaround";
        // The indexed disable takes the same workaround as the plain one, here with index 0.
        Stub<Fn2>(kGlSlotDisablei)(cap, 0);
        EXPECT_EQ(TakeError(), 0u);
        EXPECT_EQ(gc_->enables.targetEnable[0][kGlTargetIndexCubeMap], 0);
        // The cube map is turned on again so that the plain disable has something to turn off. The
        // enable at the end of the loop does the same for the next value, whose first half expects
        // it on.
        Enable(0x8513);
        Disable(cap);
        EXPECT_EQ(TakeError(), 0u);
        EXPECT_EQ(gc_->enables.targetEnable[0][kGlTargetIndexCubeMap], 0);
        Enable(0x8513);
    }
    w->flags &= ~(1u << 6);
}

TEST_F(GlState, ColorMaterialTakesThePendingColourAndStaleRowsReselectTheArrayPath)
{
    Clean(kGlIdle);
    // Cleared first, so that the flag found set further down can only come from this enable.
    gc_->arrayPathStale = 0;
    // Sets up a colour that was given but not yet moved to the current colour. Enabling colour
    // material copies the current colour into the tracked material, so the pending one has to be
    // taken first; otherwise the material would get the colour before it.
    gc_->pendingFlags = kGlPendingColor;
    const float pending[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    std::memcpy(gc_->pendingColor, pending, sizeof pending);
    Enable(0x0B57);
    EXPECT_EQ(std::memcmp(gc_->currentColor, pending, sizeof pending), 0);
    EXPECT_EQ(gc_->pendingFlags, 0);
    // The colour went to the tracked parameters (ambient and diffuse of
    // both faces by default).
    EXPECT_EQ(gc_->dirty.word[4], uint32_t(kGlShadeColorMaterial) | 0x30C00u);
    EXPECT_EQ(gc_->dirty.word[0], 0x10u);
    EXPECT_EQ(std::memcmp(gc_->lighting.front.diffuse, pending, sizeof pending), 0);
    EXPECT_EQ(std::memcmp(gc_->lighting.back.ambient, pending, sizeof pending), 0);
    EXPECT_EQ(gc_->arrayPathStale, 1u);
    // Disable copies nothing.
    gc_->pendingFlags = kGlPendingColor;
    // 9.0 would show in currentColor if the disable took the pending colour. The current value
    // stays 0.25 and the pending flag stays set.
    gc_->pendingColor[0] = 9.0f;
    Disable(0x0B57);
    EXPECT_EQ(gc_->currentColor[0], 0.25f);
    EXPECT_EQ(gc_->pendingFlags, kGlPendingColor);
    // Drops the colour left pending, so that the enables below have just their own effects.
    gc_->pendingFlags = 0;
    // GEN_Q is the one generation row that leaves the array path alone.
    gc_->arrayPathStale = 0;
    // Generation of Q (0x0C63) leaves the flag at 0, while R (0x0C62) sets it. The flag asks for
    // the vertex array path to be chosen again.
    Enable(0x0C63);
    EXPECT_EQ(gc_->arrayPathStale, 0u);
    Enable(0x0C62);
    EXPECT_EQ(gc_->arrayPathStale, 1u);
}

// The palette entry the layer plane's glClearIndex asks for.
uint32_t g_paletteIndex;
// Stands in for the operating system's palette lookup. It records the index it is asked for and
// returns one fixed colour packed with red in the low byte, so the test can check both the index
// passed and the order in which the bytes are unpacked.
uint32_t WINAPI PaletteEntry(int32_t, void *, uint32_t index)
{
    g_paletteIndex = index;
    return 0x00FF8040; // blue 0xFF, green 0x80, red 0x40
}

TEST_F(GlState, ClearIndexOfALayerPlaneClearsToItsPaletteColourWithASaturatedIndex)
{
    // Word 30 of the configuration makes the context belong to a layer plane, where glClearIndex
    // looks up a palette colour through the callback. Both the word and the callback are restored
    // at the end, as TearDown still closes this context.
    gc_->config.words[30] = 1;
    const auto saved = gc_->os.layerPaletteEntry;
    gc_->os.layerPaletteEntry = PaletteEntry;
    auto clearIndex =
        reinterpret_cast<void(WINAPI *)(float)>(reinterpret_cast<void *>(__glStubOf(kGlSlotClearIndex)));
    // The float becomes an unsigned index by truncation with limits: 5.9 gives 5, negative values
    // and NaN give 0, and 1e30 gives the largest index. A plain C++ conversion has no defined
    // result for the last three.
    const struct {
        float c;
        uint32_t index;
    } cases[] = {{5.9f, 5}, {-3.0f, 0}, {1e30f, 0xFFFFFFFFu}, {__builtin_nanf(""), 0}};
    for (const auto &c : cases) {
        // A value that no case expects, so a call that never reaches the callback fails the check.
        g_paletteIndex = 0x12345;
        clearIndex(c.c);
        EXPECT_EQ(g_paletteIndex, c.index) << c.c;
    }
    // The packed 0x00FF8040 unpacks from the low byte up: red 0x40, green 0x80, blue 0xFF, each
    // divided by 255. The alpha is 0.
    const float *colour = gc_->fragment.clearColor.f;
    EXPECT_EQ(colour[0], float(0x40) / 255.0f);
    EXPECT_EQ(colour[1], float(0x80) / 255.0f);
    EXPECT_EQ(colour[2], 1.0f);
    EXPECT_EQ(colour[3], 0.0f);
    gc_->os.layerPaletteEntry = saved;
    gc_->config.words[30] = 0;
}

// ---- Deferred write masks -------------------------------------------------------------

TEST_F(GlState, WriteMasksWaitForTheApplyAndTheIndexedMaskIsBounded)
{
    Clean();
    // The depth mask goes into the deferred word like the depth test: the first call makes it
    // differ from the applied word, and writing 1 again makes them equal and clears the flag. The
    // apply that follows then finds nothing to do and leaves the batch open.
    Stub<Fn1>(kGlSlotDepthMask)(0);
    EXPECT_EQ(gc_->pendingFlags & 1, 1);
    // The argument is a GLboolean, so just its low byte counts. 0x100 has a zero low byte and must
    // read as false even though the full word is not zero.
    Stub<Fn1>(kGlSlotDepthMask)(0x100); // low byte 0: still false
    EXPECT_EQ(gc_->deferredEnables & kGlDeferredDepthMask, 0u);
    Stub<Fn1>(kGlSlotDepthMask)(1);
    EXPECT_EQ(gc_->pendingFlags, 0);
    __glApplyDeferredStateBits(gc_);
    EXPECT_TRUE(NothingMarked());
    EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen);

    // Colour masks have their own pending flag, apart from the one for the enables. No mark
    // appears until the apply.
    Stub<MaskFn>(kGlSlotColorMask)(0, 1, 1, 1);
    EXPECT_EQ(gc_->pendingFlags, kGlPendingColorMasks);
    EXPECT_TRUE(NothingMarked());
    __glApplyDeferredStateBits(gc_);
    // The apply spreads the packed masks into 32 bytes, four for each of eight draw buffers in the
    // order red, green, blue, alpha. Red was masked off for all buffers, so the bytes with k % 4
    // == 0 are 0.
    for (uint32_t k = 0; k < 32; k++)
        EXPECT_EQ(gc_->fragment.colorMask[k], k % 4 == 0 ? 0 : 1) << k;
    EXPECT_EQ(gc_->dirty.word[1], uint32_t(kGlRasterColorMask));
    EXPECT_EQ(gc_->dirty.word[0], 0x2u);
    Clean();
    __glApplyDeferredStateBits(gc_);
    EXPECT_TRUE(NothingMarked()) << "marked once";

    // Buffer 8 does not exist. Shifting its four bits into the 32-bit mask word would need a shift
    // by 32, which has no defined result, so the index must be refused before the shift.
    Stub<MaskiFn>(kGlSlotColorMaski)(8, 1, 1, 1, 1);
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_VALUE));
    EXPECT_EQ(gc_->deferredColorMasks, gc_->appliedColorMasks) << "draw buffer 0 untouched";
    Stub<MaskiFn>(kGlSlotColorMaski)(7, 0, 0, 0, 1);
    // Four bits per buffer, with red lowest. The earlier call left 0xE (all but red) in each, and
    // buffer 7 now has alpha alone, which is 8, so the word reads 0x8EEEEEEE.
    EXPECT_EQ(gc_->deferredColorMasks, 0x8EEEEEEEu);

    gc_->beginState = kGlInBegin;
    // Between glBegin and glEnd even a deferred setter must refuse. The bit still holds the 1
    // written earlier, so the refused 0 did not get through.
    Stub<Fn1>(kGlSlotDepthMask)(0);
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_OPERATION));
    EXPECT_EQ(gc_->deferredEnables & kGlDeferredDepthMask, uint32_t(kGlDeferredDepthMask));
    gc_->beginState = kGlIdle;
}

// ---- Fragment state -------------------------------------------------------------------

TEST_F(GlState, DefaultsAfterCreation)
{
    // The values that follow are the GL's initial state, read before any test call has changed it.
    // The IsEnabled calls apply deferred state, which is harmless here because nothing is pending
    // on a new context.
    const __GlFragmentState &f = gc_->fragment;
    EXPECT_EQ(IsEnabled(0x0BD0), 1); // DITHER
    EXPECT_EQ(IsEnabled(0x809D), 1); // MULTISAMPLE
    EXPECT_EQ(IsEnabled(0x0B71), 0);
    for (const __GlStencilSet *set : {&f.stencil, &f.stencilOneSided, &f.stencilTwoSided})
        for (const __GlStencilFace *face : {&set->front, &set->back}) {
            // Both faces of all three stencil sets start at GL_ALWAYS (0x0207), with GL_KEEP
            // (0x1E00) for the three operations and full masks.
            EXPECT_EQ(face->func, 0x0207u);
            EXPECT_EQ(face->ref, 0);
            EXPECT_EQ(face->valueMask, 0xFFFFFFFFu);
            EXPECT_EQ(face->fail, 0x1E00u);
            EXPECT_EQ(face->depthFail, 0x1E00u);
            EXPECT_EQ(face->depthPass, 0x1E00u);
            EXPECT_EQ(face->writeMask, 0xFFFFFFFFu);
        }
    EXPECT_EQ(f.activeStencilFace, 0x0404u);
    EXPECT_EQ(f.blendSrcRgb, 1u);
    EXPECT_EQ(f.blendDstAlpha, 0u);
    EXPECT_EQ(f.blendEquationRgb, 0x8006u);
    EXPECT_EQ(f.alphaFunc, 0x0207u);
    EXPECT_EQ(f.depthFunc, 0x0201u);
    EXPECT_EQ(f.logicOp, 0x1503u);
    EXPECT_EQ(f.clearDepth, 1.0f);
    EXPECT_EQ(f.depthWriteMask, 1);
    for (uint8_t m : f.colorMask)
        EXPECT_EQ(m, 1);
    // A double-buffered configuration starts on GL_BACK, a single-buffered one on GL_FRONT. The
    // effective draw buffer, the requested one and the read buffer all begin with that value.
    const uint32_t first = gc_->config.words[2] ? 0x0405u : 0x0404u;
    EXPECT_EQ(f.drawBuffers[0], first);
    EXPECT_EQ(f.requestedDrawBuffer, first);
    EXPECT_EQ(gc_->readBuffer, first);
    EXPECT_EQ(f.clampVertex, 1u);
    EXPECT_EQ(f.clampFragment, 0x891Du);
    // Depth writes are the one deferred enable that is on at the start.
    EXPECT_EQ(gc_->appliedEnables, uint32_t(kGlDeferredDepthMask));
    // Make-current marked everything and validated it: the block is clean,
    // the software copy keeps the marks.
    EXPECT_EQ(gc_->swDirty.word[kGlDirtyLightMask], 0xFFu) << "the back end's eight lights";
    // Two marks for each of the six clip planes, in bits 0 to 5 and 16 to 21. The upper group
    // holds the enables, with plane n at bit 16 + n.
    EXPECT_EQ(gc_->swDirty.word[kGlDirtyClipPlanes], 0x3F003Fu);
    EXPECT_EQ(gc_->swDirty.word[1], 0xFFFFFFFFu);
    EXPECT_EQ(gc_->swDirty.unitMask, ~uint64_t(0));
    for (uint32_t w = 0; w < kGlDirtyWordCount; w++)
        EXPECT_EQ(gc_->dirty.word[w], 0u) << "word " << w;
}

// Stencil state is kept in a one-sided and a two-sided set, so that switching two-sided
// stencilling loses neither. The plain setters write both faces of the one-sided set but just the
// active face of the two-sided one.
TEST_F(GlState, StencilSetsAndTheSeparateSettersOrder)
{
    Clean();
    // The reference -5 is held to 0. The active face is the front by default, so the two-sided
    // back face keeps its full mask while both one-sided faces take the new function.
    Stub<StencilFuncFn>(kGlSlotStencilFunc)(0x0202, -5, 0xFF);
    const __GlFragmentState &f = gc_->fragment;
    EXPECT_EQ(f.stencilOneSided.front.ref, 0);
    EXPECT_EQ(f.stencilOneSided.back.func, 0x0202u);
    EXPECT_EQ(f.stencilTwoSided.front.valueMask, 0xFFu);
    EXPECT_EQ(f.stencilTwoSided.back.valueMask, 0xFFFFFFFFu);
    EXPECT_EQ(gc_->dirty.word[1], uint32_t(kGlRasterStencilFrontFunc | kGlRasterStencilBackFunc));

    // With the back face active, glStencilOp reaches the two-sided back face and leaves the
    // two-sided front at GL_KEEP. The one-sided set ignores the active face.
    Stub<Fn1>(kGlSlotActiveStencilFaceEXT)(0x0405);
    Stub<Fn3>(kGlSlotStencilOp)(0x1E00, 0x1E00, 0x1E02);
    EXPECT_EQ(f.stencilOneSided.front.depthPass, 0x1E02u);
    EXPECT_EQ(f.stencilOneSided.back.depthPass, 0x1E02u);
    EXPECT_EQ(f.stencilTwoSided.back.depthPass, 0x1E02u);
    EXPECT_EQ(f.stencilTwoSided.front.depthPass, 0x1E00u);

    // A bad function is refused before the flush, a bad face after it.
    Clean();
    // The face is valid and the function is not. The order of the checks can be seen from outside:
    // this error leaves the batch open, and the bad face in the next call is found only after the
    // flush has closed it. Neither one marks anything.
    Stub<StencilFuncSepFn>(kGlSlotStencilFuncSeparate)(0x0408, 0x9999, 0, 0);
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_ENUM));
    EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen);
    Stub<StencilFuncSepFn>(kGlSlotStencilFuncSeparate)(0x9999, 0x0201, 0, 0);
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_ENUM));
    EXPECT_EQ(gc_->beginState, kGlIdle);
    EXPECT_TRUE(NothingMarked());
    Clean();
    // The operations are valid here, so the bad face is what fails, again after the flush.
    Stub<Fn4>(kGlSlotStencilOpSeparate)(0x9999, 0x1E00, 0x1E00, 0x1E00);
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_ENUM));
    EXPECT_EQ(gc_->beginState, kGlIdle);
    Clean();
    // Writing the back mask changes and marks the back face alone.
    Stub<Fn2>(kGlSlotStencilMaskSeparate)(0x0405, 0x0F);
    EXPECT_EQ(f.stencilOneSided.back.writeMask, 0x0Fu);
    EXPECT_EQ(f.stencilOneSided.front.writeMask, 0xFFFFFFFFu);
    EXPECT_EQ(gc_->dirty.word[1], uint32_t(kGlRasterStencilBackMask));
}

TEST_F(GlState, BlendingLogicOpEquationAndClearValues)
{
    Clean(kGlIdle);
    Stub<Fn2>(kGlSlotBlendFunc)(1, 0x0308);
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_ENUM)) << "saturate is a source factor only";
    Stub<Fn2>(kGlSlotBlendFunc)(1, 0); // the defaults: nothing
    EXPECT_TRUE(NothingMarked());
    // glBlendFunc sets the colour and the alpha factors together, so the alpha destination factor
    // takes 0x0303 too.
    Stub<Fn2>(kGlSlotBlendFunc)(0x0302, 0x0303);
    EXPECT_EQ(gc_->fragment.blendDstAlpha, 0x0303u);
    EXPECT_EQ(gc_->dirty.word[1], uint32_t(kGlRasterBlendFunc));
    gc_->config.words[0] = 0; // colour index: blending calls do nothing
    // In colour index mode the call returns before it checks its arguments, so even invalid
    // factors raise no error.
    Stub<Fn2>(kGlSlotBlendFunc)(0x9999, 0x9999);
    Stub<Fn1>(kGlSlotBlendEquation)(0x9999);
    EXPECT_EQ(TakeError(), 0u);
    gc_->config.words[0] = 1;

    // The GL_LOGIC_OP equation is accepted only while its extension is offered. The test switches
    // the offer off and on, and then puts back the state it found, since that setting is made
    // without naming a context.
    const uint32_t row = __glExtensionRowOf("GL_EXT_blend_logic_op");
    const bool offered = __glExtensionOffered(row);
    for (const bool on : {false, true}) {
        __glSetExtensionOffered(row, on);
        // Each pass starts from GL_FUNC_ADD, so a refused equation can be told from one left by
        // the pass before.
        gc_->fragment.blendEquationRgb = 0x8006;
        Stub<Fn1>(kGlSlotBlendEquation)(0x0BF1);
        EXPECT_EQ(TakeError(), on ? 0u : uint32_t(GL_INVALID_ENUM));
        EXPECT_EQ(gc_->fragment.blendEquationRgb, on ? 0x0BF1u : 0x8006u);
    }
    __glSetExtensionOffered(row, offered);

    // The alpha reference is stored as given, 1.5. The clear values below are clamped when set:
    // accumulation components to -1..1 and depth to 0..1, so 2.5 becomes 1.
    reinterpret_cast<void(WINAPI *)(uint32_t, float)>(reinterpret_cast<void *>(__glStubOf(kGlSlotAlphaFunc)))(
        0x0204, 1.5f);
    EXPECT_EQ(gc_->fragment.alphaRef, 1.5f);
    Stub<Fn4f>(kGlSlotClearAccum)(-2.0f, 0.5f, 3.0f, 1.0f);
    const float *accum = gc_->fragment.clearAccum;
    EXPECT_EQ(std::vector<float>(accum, accum + 4), (std::vector<float>{-1.0f, 0.5f, 1.0f, 1.0f}));
    reinterpret_cast<void(WINAPI *)(double)>(reinterpret_cast<void *>(__glStubOf(kGlSlotClearDepth)))(2.5);
    EXPECT_EQ(gc_->fragment.clearDepth, 1.0f);
    // The logic ops run from 0x1500 to 0x150F, so 0x1510 is the first value past them.
    Stub<Fn1>(kGlSlotLogicOp)(0x1510);
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_ENUM));

    // Read clamping already GL_FIXED_ONLY: no flush, no mark.
    Clean();
    Stub<Fn2>(kGlSlotClampColor)(0x891C, 0x891D);
    EXPECT_TRUE(NothingMarked());
    EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen);
    // A changed read clamp sets summary bit 1 while word 1 itself stays 0. Code that consumes the
    // marks must therefore cope with a summary bit whose word is empty.
    Stub<Fn2>(kGlSlotClampColor)(0x891C, 1);
    EXPECT_EQ(gc_->dirty.word[0], 0x2u);
    EXPECT_EQ(gc_->dirty.word[1], 0u);
    // 2 is neither a boolean nor GL_FIXED_ONLY.
    Stub<Fn2>(kGlSlotClampColor)(0x891B, 2);
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_ENUM));
}

// ---- Draw and read buffers ------------------------------------------------------------

enum : uint32_t { OP = 0x502, EN = 0x500 };

// One requested buffer and what it resolves to under four configurations. The column number is
// built from two bits: 1 for stereo and 2 for double-buffered. For GL_BACK (0x405) the draw
// columns say: an error without a back buffer, with or without stereo; back left (0x402) when only
// double-buffered; and GL_BACK kept when both eyes have one. Reading takes a single buffer, so its
// last column is back left.
struct BufferRow {
    uint32_t buf;
    // Effective entry 0 (or the error) for: neither, stereo only, double only, both.
    uint32_t draw[4], read[4];
};
// Two auxiliary buffers.
const BufferRow kBufferRows[] = {
    {0x000, {0x000, 0x000, 0x000, 0x000}, {0x000, 0x000, 0x000, 0x000}},
    {0x400, {0x400, 0x400, 0x400, 0x400}, {0x400, 0x400, 0x400, 0x400}},
    {0x401, {OP, 0x401, OP, 0x401}, {OP, 0x401, OP, 0x401}},
    {0x402, {OP, OP, 0x402, 0x402}, {OP, OP, 0x402, 0x402}},
    {0x403, {OP, OP, OP, 0x403}, {OP, OP, OP, 0x403}},
    {0x404, {0x400, 0x404, 0x400, 0x404}, {0x400, 0x400, 0x400, 0x400}},
    {0x405, {OP, OP, 0x402, 0x405}, {OP, OP, 0x402, 0x402}},
    {0x406, {0x400, 0x400, 0x406, 0x406}, {0x400, 0x400, 0x400, 0x400}},
    {0x407, {OP, 0x401, OP, 0x407}, {OP, 0x401, OP, 0x401}},
    {0x408, {0x400, 0x404, 0x406, 0x408}, {EN, EN, EN, EN}},
    {0x40A, {0x40A, 0x40A, 0x40A, 0x40A}, {0x40A, 0x40A, 0x40A, 0x40A}},
    {0x40B, {OP, OP, OP, OP}, {OP, OP, OP, OP}},
    {0xFFFFFFFF, {OP, OP, OP, OP}, {OP, OP, OP, OP}}, // a huge AUXi is no index
    {0x0800, {EN, EN, EN, EN}, {EN, EN, EN, EN}},
    {0x0200, {EN, EN, EN, EN}, {EN, EN, EN, EN}},
};

TEST_F(GlState, DrawAndReadBuffersResolveByTheConfiguration)
{
    for (uint32_t config = 0; config < 4; config++) {
        // Words 4, 2 and 27 hold stereo, double-buffering and the number of auxiliary buffers.
        // With two of these, GL_AUX1 (0x40A) exists and GL_AUX2 (0x40B) is an invalid operation.
        gc_->config.words[4] = config & 1 ? 2 : 0;
        gc_->config.words[2] = config & 2 ? 1 : 0;
        gc_->config.words[27] = 2;
        for (const BufferRow &row : kBufferRows) {
            char trace[48];
            std::snprintf(trace, sizeof trace, "config %u buffer 0x%X", config, row.buf);
            SCOPED_TRACE(trace);
            for (const bool read : {false, true}) {
                const uint32_t expected = read ? row.read[config] : row.draw[config];
                // A marker that no row resolves to, so an effective buffer that a refused call has
                // touched shows up. The requested buffer gets another odd value, because a request
                // equal to the stored one returns early and would skip the resolution under test.
                const uint32_t before = 0x7777;
                uint32_t *effective = read ? &gc_->readBuffer : &gc_->fragment.drawBuffers[0];
                *effective = before;
                (read ? gc_->requestedReadBuffer : gc_->fragment.requestedDrawBuffer) = 0x1234;
                Clean();
                Stub<Fn1>(read ? kGlSlotReadBuffer : kGlSlotDrawBuffer)(row.buf);
                EXPECT_EQ(gc_->beginState, kGlIdle) << "flushed before the resolution";
                // The error codes double as expected values in the table. That works because no
                // buffer resolves to 0x500 or 0x502.
                if (expected == OP || expected == EN) {
                    EXPECT_EQ(TakeError(), expected) << (read ? "read" : "draw");
                    EXPECT_EQ(*effective, before);
                } else {
                    EXPECT_EQ(TakeError(), 0u);
                    EXPECT_EQ(*effective, expected) << (read ? "read" : "draw");
                    // Draw and read buffer changes are marked in word 7 of the software copy, as
                    // bits 1 and 2, and word 7 gives the summary 0x80.
                    EXPECT_EQ(gc_->swDirty.word[7], read ? 2u : 1u);
                    EXPECT_EQ(gc_->swDirty.word[0], 0x80u);
                }
            }
        }
    }
    // The same request again does nothing.
    gc_->fragment.requestedDrawBuffer = 0x400;
    Clean();
    // The request matches the one stored, so the setter returns before the flush, whatever the
    // effective buffer holds from the rows above.
    Stub<Fn1>(kGlSlotDrawBuffer)(0x400);
    EXPECT_TRUE(NothingMarked());
    EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen);
}

TEST_F(GlState, DrawBuffersCountsEntriesAndRepeats)
{
    // Kept to show at the end that glDrawBuffers changes the effective entries and not the buffer
    // that glDrawBuffer last asked for.
    const uint32_t requested = gc_->fragment.requestedDrawBuffer;
    gc_->config.words[2] = 1; // double-buffered, not stereo, one auxiliary buffer
    gc_->config.words[4] = 0;
    gc_->config.words[27] = 1;
    ASSERT_EQ(gc_->limits.maxDrawBuffers, 8u);
    auto drawBuffers = Stub<DrawBuffersFn>(kGlSlotDrawBuffers);
    const uint32_t pair[] = {0x402, 0x409};
    drawBuffers(2, pair);
    EXPECT_EQ(TakeError(), 0u);
    const uint32_t one[] = {0x402};
    // A shorter list must clear the entries after it, or the auxiliary buffer from the call before
    // would still be drawn to.
    drawBuffers(1, one);
    EXPECT_EQ(gc_->fragment.drawBuffers[0], 0x402u);
    EXPECT_EQ(gc_->fragment.drawBuffers[1], 0u);
    // The errors have an order: in the last row the repeated 0x402 alone would be an invalid
    // operation, but the unknown 0x300 wins with an invalid enum. GL_BACK (0x405) is refused here,
    // although glDrawBuffer accepts it on this configuration, because a list entry must name a
    // single buffer.
    const struct {
        int32_t n;
        std::vector<uint32_t> bufs;
        uint32_t error;
    } bad[] = {
        {2, {0x402, 0x402}, OP},
        {0, {0x402}, OP},
        {9, {}, OP},
        {-1, {}, OP},
        {1, {0x405}, OP},
        {1, {0x401}, OP},
        {1, {0x40A}, OP},
        {1, {0x40D}, OP},
        {1, {0x300}, EN},
        {3, {0x402, 0x402, 0x300}, EN},
    };
    for (const auto &b : bad) {
        // Every refused list must leave entry 0 at this value.
        gc_->fragment.drawBuffers[0] = 0x402;
        // A count past the limit is refused before the list is read.
        drawBuffers(b.n, b.bufs.empty() ? nullptr : b.bufs.data());
        EXPECT_EQ(TakeError(), b.error) << b.n;
        EXPECT_EQ(gc_->fragment.drawBuffers[0], 0x402u);
    }
    EXPECT_EQ(gc_->fragment.requestedDrawBuffer, requested) << "glDrawBuffers leaves the requested buffer";
}

// ---- Fog --------------------------------------------------------------------------

namespace gl_fog_test
{

typedef void(WINAPI *FogfFn)(uint32_t, float);
typedef void(WINAPI *FogiFn)(uint32_t, int32_t);
typedef void(WINAPI *FogfvFn)(uint32_t, const float *);
typedef void(WINAPI *FogivFn)(uint32_t, const int32_t *);

// Through the runtime's proc table of the current context.
template <typename F> F Proc(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(simgl::ProcAt(slot)));
}

// One scalar fog call. The colour bits go into the configuration, where they limit the fog index;
// flushed tells whether the batch was closed, which can happen even when the call then fails; and
// marks is the expected primitive word.
struct FogCase {
    const char *name;
    uint32_t pname;
    float value;
    uint32_t colourBits;
    uint32_t error;
    bool flushed;
    uint32_t marks;
};

} // namespace gl_fog_test

TEST_F(GlState, FogSettersCheckFlushStoreAndMark)
{
    using namespace gl_fog_test;
    const __GlFogState &fog = gc_->fog;
    EXPECT_EQ(fog.mode, 0x0800u);
    EXPECT_EQ(fog.density, 1.0f);
    EXPECT_EQ(fog.end, 1.0f);
    EXPECT_EQ(fog.coordinateSource, 0x8452u);

    // The rows run on one context in this order, and the checks after the loop read what the last
    // accepted row of each kind left. The flushed column shows two groups of errors: a bad mode,
    // an unknown name and a colour given as a scalar are refused before the flush, while a
    // negative density and a bad coordinate source are refused after it.
    const FogCase cases[] = {
        {"density -0.5", 0x0B62, -0.5f, 32, GL_INVALID_VALUE, true, 0},
        {"density 0", 0x0B62, 0.0f, 32, 0, true, kGlPrimFogDensity},
        {"start 10", 0x0B63, 10.0f, 32, 0, true, kGlPrimFogStart},
        {"end 5", 0x0B64, 5.0f, 32, 0, true, kGlPrimFogEnd},
        {"index 5.9 / 16", 0x0B61, 5.9f, 16, 0, true, kGlPrimFogIndex},
        {"index 65541 / 16", 0x0B61, 65541.0f, 16, 0, true, kGlPrimFogIndex},
        {"index 65541 / 32", 0x0B61, 65541.0f, 32, 0, true, kGlPrimFogIndex},
        {"index 3e10 / 32", 0x0B61, 3e10f, 32, 0, true, kGlPrimFogIndex},
        {"mode 9729.7", 0x0B65, 9729.7f, 32, 0, true, kGlPrimFogMode},
        {"mode bad", 0x0B65, 1.0f, 32, GL_INVALID_ENUM, false, 0},
        {"colour as scalar", 0x0B66, 1.0f, 32, GL_INVALID_ENUM, false, 0},
        {"source bad", 0x8450, 1.0f, 32, GL_INVALID_ENUM, true, 0},
        {"unknown", 0x0B67, 1.0f, 32, GL_INVALID_ENUM, false, 0},
    };
    const float density = fog.density;
    for (const FogCase &c : cases) {
        Clean();
        // The fog index is truncated and cut to this many bits. With 16 bits, 65541 becomes 65541
        // - 65536 = 5, and 5.9 becomes 5; with 32 bits 65541 stays as it is.
        gc_->config.words[19] = c.colourBits;
        Proc<FogfFn>(kGlSlotFogf)(c.pname, c.value);
        EXPECT_EQ(TakeError(), c.error) << c.name;
        EXPECT_EQ(gc_->beginState, c.flushed ? kGlIdle : kGlBatchLeftOpen) << c.name;
        EXPECT_EQ(gc_->dirty.word[kGlDirtyPrimitive], c.marks) << c.name;
        EXPECT_EQ(gc_->dirty.word[kGlDirtySummary], c.marks ? 1u << kGlDirtyPrimitive : 0u) << c.name;
        // The negative density is the first row, so the stored value must still be the one saved
        // before the loop. The next row changes it to 0.
        if (c.pname == 0x0B62 && c.error) {
            EXPECT_EQ(fog.density, density);
        }
        if (c.pname == 0x0B61) {
            // 3e10 does not fit a signed 32-bit integer and is held at the largest one before it
            // is cut to size.
            const float expected = c.value == 3e10f ? 2147483647.0f : c.colourBits == 16 ? 5.0f : 65541.0f;
            EXPECT_EQ(fog.index, expected) << c.name;
        }
    }
    EXPECT_EQ(fog.density, 0.0f);
    EXPECT_EQ(fog.start, 10.0f);
    EXPECT_EQ(fog.end, 5.0f);
    // 9729.7 was truncated to 9729, which is GL_LINEAR (0x2601).
    EXPECT_EQ(fog.mode, 0x2601u);

    // Colour unclamped through the vector form; integers as (2i + 1) / (2^32 - 1).
    const float colour[4] = {2, -1, 0.5f, 1};
    Proc<FogfvFn>(kGlSlotFogfv)(0x0B66, colour);
    EXPECT_EQ(fog.color[0], 2.0f);
    EXPECT_EQ(fog.color[1], -1.0f);
    // The formula maps the largest integer to exactly 1 and the smallest to exactly -1. Zero has
    // no exact image: it becomes 1 / 4294967295, a tiny positive number.
    const int32_t icolour[4] = {INT32_MAX, INT32_MIN, 0, -1};
    Proc<FogivFn>(kGlSlotFogiv)(0x0B66, icolour);
    EXPECT_EQ(fog.color[0], 1.0f);
    EXPECT_EQ(fog.color[1], -1.0f);
    EXPECT_EQ(fog.color[2], float(1.0 / 4294967295.0));
    EXPECT_EQ(TakeError(), 0u);
    Proc<FogiFn>(kGlSlotFogi)(0x0B65, 0x0801);
    EXPECT_EQ(fog.mode, 0x0801u);
    // NaN can match no mode and must come out as an invalid enum, not as whatever a raw conversion
    // to an integer gives.
    Proc<FogfFn>(kGlSlotFogf)(0x0B65, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_ENUM));

    // Inside glBegin/glEnd: refused, nothing flushed or stored.
    Clean(kGlInBegin);
    Proc<FogfFn>(kGlSlotFogf)(0x0B63, 1.0f);
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_OPERATION));
    EXPECT_EQ(fog.start, 10.0f);
    EXPECT_TRUE(NothingMarked());

    // The coordinate source re-selects the array path once.
    Clean();
    gc_->arrayPathStale = 0;
    Proc<FogiFn>(kGlSlotFogi)(0x8450, 0x8451);
    EXPECT_EQ(fog.coordinateSource, 0x8451u);
    EXPECT_EQ(gc_->dirty.word[kGlDirtyPrimitive], uint32_t(kGlPrimFogCoordSource));
    EXPECT_EQ(gc_->arrayPathStale, 1u);
    // The flag is not cleared between the two calls, so the last check shows just that setting the
    // source back does not reset it.
    Proc<FogiFn>(kGlSlotFogi)(0x8450, 0x8452);
    EXPECT_EQ(fog.coordinateSource, 0x8452u);
    EXPECT_EQ(gc_->arrayPathStale, 1u);
    EXPECT_EQ(TakeError(), 0u);
}

// ---- Matrix stacks and transforms -------------------------------------------------------

namespace gl_transform_test
{

typedef void(WINAPI *Fn0)();
typedef void(WINAPI *Fn3f)(float, float, float);
typedef void(WINAPI *Fn4fRot)(float, float, float, float);
typedef void(WINAPI *Fn6d)(double, double, double, double, double, double);
typedef void(WINAPI *MatfFn)(const float *);

template <typename F> F Gl(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(simgl::ProcAt(slot)));
}

// Column-major double matrices.
struct Dm {
    // The element at row r and column c is m[4 * c + r], the GL's own layout.
    double m[16];
};
Dm Identity()
{
    Dm d{};
    d.m[0] = d.m[5] = d.m[10] = d.m[15] = 1;
    return d;
}
// Forms a times b, so b acts on a vertex first. The GL multiplies new transforms on the right of
// the current matrix, which is why the tests call this with the current matrix as a.
Dm Mul(const Dm &a, const Dm &b)
{
    Dm o{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                o.m[4 * c + r] += a.m[4 * k + r] * b.m[4 * c + k];
    return o;
}
// Rotation by an angle in degrees about an axis that need not have unit length. The reference is
// computed in double, so its own rounding is far below the tolerance used against the driver's
// floats.
Dm Rotation(double deg, double x, double y, double z)
{
    const double len = std::sqrt(x * x + y * y + z * z);
    // A zero axis is left alone, as dividing by its length would give NaN. All the axis terms
    // below then vanish and the result is diag(c, c, c, 1).
    if (len > 0)
        x /= len, y /= len, z /= len;
    const double a = deg * 3.14159265358979323846 / 180, c = std::cos(a), s = std::sin(a), d = 1 - c;
    Dm r = Identity();
    r.m[0] = x * x * d + c, r.m[4] = x * y * d - z * s, r.m[8] = x * z * d + y * s;
    r.m[1] = y * x * d + z * s, r.m[5] = y * y * d + c, r.m[9] = y * z * d - x * s;
    r.m[2] = x * z * d - y * s, r.m[6] = y * z * d + x * s, r.m[10] = z * z * d + c;
    return r;
}
Dm Scale(double x, double y, double z)
{
    Dm r = Identity();
    r.m[0] = x, r.m[5] = y, r.m[10] = z;
    return r;
}
Dm Translation(double x, double y, double z)
{
    Dm r = Identity();
    r.m[12] = x, r.m[13] = y, r.m[14] = z;
    return r;
}

} // namespace gl_transform_test

TEST_F(GlState, MatrixKindsAndTheRotationOfAZeroAxis)
{
    using namespace gl_transform_test;
    // Each matrix carries a kind that says how much structure is known about it. The kind comes
    // from the operations used, and the test follows it from identity to general.
    const __GlTransformState &t = gc_->transform;
    EXPECT_EQ(t.modelview.top->matrix.kind, uint32_t(MATRIX_IDENTITY));
    // Modelview, projection, texture, colour, and the first and last of the sixteen program
    // matrices. Each has a stack of its own that starts with one entry.
    for (const uint32_t mode : {0x1700u, 0x1701u, 0x1702u, 0x1800u, 0x88C0u, 0x88CFu}) {
        Gl<Fn1>(kGlSlotMatrixMode)(mode);
        EXPECT_EQ(__glGetCurrentMatrixStackDepth(gc_), 1u) << mode;
    }
    Gl<Fn1>(kGlSlotMatrixMode)(0x88D0); // GL_MATRIX16
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_ENUM));
    // The refused mode leaves the last accepted one, GL_MATRIX15, selected.
    EXPECT_EQ(t.matrixMode, 0x88CFu);
    Gl<Fn1>(kGlSlotMatrixMode)(0x1700);
    // Turning about z stays planar; the turn about x that follows mixes z with y and widens the
    // kind to affine.
    Gl<Fn4fRot>(kGlSlotRotatef)(30, 0, 0, 1);
    EXPECT_EQ(t.modelview.top->matrix.kind, uint32_t(MATRIX_PLANAR));
    Gl<Fn4fRot>(kGlSlotRotatef)(45, 1, 0, 0);
    EXPECT_EQ(t.modelview.top->matrix.kind, uint32_t(MATRIX_AFFINE));
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The matrix multiplied in is an identity, yet the kind becomes general: an explicit matrix is
    // not inspected for structure.
    Gl<MatfFn>(kGlSlotMultMatrixf)(m);
    EXPECT_EQ(t.modelview.top->matrix.kind, uint32_t(MATRIX_GENERAL));

    // A zero axis multiplies by diag(c, c, c, 1).
    Gl<Fn0>(kGlSlotLoadIdentity)();
    Gl<Fn4fRot>(kGlSlotRotatef)(90, 0, 0, 0);
    // Follows the driver's rounding step by step, because the result is compared byte for byte:
    // the angle in radians is formed in float, and its cosine is taken in double and then rounded.
    // The cosine of the rounded 90 degrees is a tiny number and not 0.
    const float c = float(std::cos(double(float(90.0f * 0.01745329238474369))));
    const float diag[16] = {c, 0, 0, 0, 0, c, 0, 0, 0, 0, c, 0, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(t.modelview.top->matrix.m, diag, sizeof diag), 0);
    EXPECT_EQ(t.modelview.top->matrix.kind, uint32_t(MATRIX_PLANAR));

    // glOrtho over the viewport: the window kind on an identity only.
    gc_->viewport = {0, 0, 64, 48};
    Gl<Fn1>(kGlSlotMatrixMode)(0x1701);
    // These bounds equal the 64 by 48 viewport with depth -1 to 1, so one object unit is one
    // pixel, and on an identity the result gets the window kind. The second glOrtho multiplies a
    // matrix that is no longer an identity and gives a plain scale and translation. The third
    // starts from an identity again but has other depth bounds, which is enough to lose the window
    // kind.
    Gl<Fn6d>(kGlSlotOrtho)(0, 64, 0, 48, -1, 1);
    EXPECT_EQ(t.projection.top->matrix.kind, uint32_t(MATRIX_WINDOW_ORTHO));
    Gl<Fn6d>(kGlSlotOrtho)(0, 64, 0, 48, -1, 1);
    EXPECT_EQ(t.projection.top->matrix.kind, uint32_t(MATRIX_SCALE_TRANSLATE));
    Gl<Fn0>(kGlSlotLoadIdentity)();
    Gl<Fn6d>(kGlSlotOrtho)(0, 64, 0, 48, 1, 2);
    EXPECT_EQ(t.projection.top->matrix.kind, uint32_t(MATRIX_SCALE_TRANSLATE));

    // Invalid frustum and ortho: refused before the flush.
    Clean();
    // A near distance of 0, and then a box of no width: either would divide by zero further on.
    Gl<Fn6d>(kGlSlotFrustum)(-1, 1, -1, 1, 0, 10);
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_VALUE));
    Gl<Fn6d>(kGlSlotOrtho)(0, 0, 0, 1, 0, 1);
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_VALUE));
    EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen);
    EXPECT_TRUE(NothingMarked());

    // A texture unit without a stack refuses every operation.
    Gl<Fn1>(kGlSlotMatrixMode)(0x1702);
    // Texture matrix stacks exist for the first eight units. The unit is set by hand to one
    // without a stack, so each operation has to check before it takes a stack's top; the reported
    // depth there is 0.
    gc_->activeTexture = 8;
    for (const uint32_t slot : {kGlSlotPushMatrix, kGlSlotPopMatrix, kGlSlotLoadIdentity}) {
        Gl<Fn0>(slot)();
        EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_OPERATION)) << slot;
    }
    Gl<Fn3f>(kGlSlotTranslatef)(1, 2, 3);
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_OPERATION));
    EXPECT_EQ(__glGetCurrentMatrixStackDepth(gc_), 0u);
    gc_->activeTexture = 3;
    Clean();
    // The change is marked for unit 3 alone, in its word and in its bit of the unit mask.
    Gl<Fn3f>(kGlSlotScalef)(2, 2, 2);
    EXPECT_EQ(gc_->dirty.unitMask, uint64_t(1) << 3);
    EXPECT_EQ(gc_->dirty.unit[3][0], uint32_t(kGlUnitTextureMatrix));
    gc_->activeTexture = 0;

    // The colour matrix marks nothing; a program matrix its bit.
    Gl<Fn1>(kGlSlotMatrixMode)(0x1800);
    Clean();
    Gl<Fn0>(kGlSlotPushMatrix)();
    Gl<Fn3f>(kGlSlotScalef)(2, 2, 2);
    Gl<Fn0>(kGlSlotPopMatrix)();
    EXPECT_TRUE(NothingMarked());
    Gl<Fn1>(kGlSlotMatrixMode)(0x88C5);
    // Program matrix 5 (0x88C5) sets one mark shared by all program matrices, and bit 5 of
    // programMatrixChanged says which of them changed.
    Gl<Fn3f>(kGlSlotTranslatef)(1, 0, 0);
    EXPECT_EQ(gc_->dirty.word[kGlDirtyPrograms], uint32_t(kGlProgProgramMatrix));
    EXPECT_EQ(gc_->transform.programMatrixChanged, 1u << 5);
    EXPECT_EQ(TakeError(), 0u);
}

TEST_F(GlState, MatrixStacksOverflowUnderflowAndIdenticalLoads)
{
    using namespace gl_transform_test;
    const __GlTransformState &t = gc_->transform;
    Gl<Fn1>(kGlSlotMatrixMode)(0x1700);
    // The stack begins with one entry, so 31 pushes fill its 32. The next push is a stack overflow
    // (0x503) and leaves the depth as it was.
    for (int i = 0; i < 31; ++i)
        Gl<Fn0>(kGlSlotPushMatrix)();
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(__glGetCurrentMatrixStackDepth(gc_), 32u);
    Gl<Fn0>(kGlSlotPushMatrix)();
    EXPECT_EQ(TakeError(), 0x503u);
    EXPECT_EQ(__glGetCurrentMatrixStackDepth(gc_), 32u);
    for (int i = 0; i < 31; ++i)
        Gl<Fn0>(kGlSlotPopMatrix)();
    Clean();
    // All the pushed entries are gone, so one more pop would move the top below the base. It is
    // refused, and nothing is marked.
    Gl<Fn0>(kGlSlotPopMatrix)();
    EXPECT_EQ(TakeError(), 0x504u); // GL_STACK_UNDERFLOW
    EXPECT_EQ(t.modelview.top, t.modelview.base);
    EXPECT_TRUE(NothingMarked());
    Gl<Fn1>(kGlSlotMatrixMode)(0x1701);
    // The projection stack holds 16 entries: fifteen of these pushes succeed and the sixteenth
    // overflows, which leaves the one error read after the loop.
    for (int i = 0; i < 16; ++i)
        Gl<Fn0>(kGlSlotPushMatrix)();
    EXPECT_EQ(TakeError(), 0x503u);
    EXPECT_EQ(__glGetCurrentMatrixStackDepth(gc_), 16u);

    // An identical load marks nothing; one changed last bit marks.
    Gl<Fn1>(kGlSlotMatrixMode)(0x1700);
    float m[16];
    __glGetCurrentMatrix(gc_, m);
    Clean();
    // Loads back exactly the matrix that is current, so the setter can see that nothing changes.
    Gl<MatfFn>(kGlSlotLoadMatrixf)(m);
    EXPECT_TRUE(NothingMarked());
    uint32_t bits;
    std::memcpy(&bits, &m[7], 4);
    // The modelview is an identity here, so m[7] is 0 and flipping its lowest bit gives the
    // smallest denormal float. The comparison must be on bits: one with a tolerance, or one that
    // treats denormals as 0, would drop the load.
    bits ^= 1;
    std::memcpy(&m[7], &bits, 4);
    Gl<MatfFn>(kGlSlotLoadMatrixf)(m);
    // Modelview changes are marked in the word that kGlDirtyMultisample names, not in one of their
    // own.
    EXPECT_EQ(gc_->dirty.word[kGlDirtyMultisample], uint32_t(kGlMsModelview));
    EXPECT_EQ(gc_->dirty.word[kGlDirtySummary], 1u << kGlDirtyMultisample);
    float tr[16];
    __glGetCurrentMatrixTransposed(gc_, tr);
    // m[7] is row 3 of column 1, and transposing moves it to row 1 of column 3, which is index 4 *
    // 3 + 1 = 13.
    EXPECT_EQ(tr[13], m[7]);
}

TEST_F(GlState, TheCombinedMatrixFollowsARandomSequenceAndTheSerialWrap)
{
    using namespace gl_transform_test;
    const __GlTransformState &t = gc_->transform;
    // Reference stacks that copy each GL call in double precision. They must be pushed and popped
    // together with the GL's, or their tops stop matching.
    std::vector<Dm> mv = {Identity()}, pr = {Identity()};
    // A fixed seed, so a failing step number can be reached again with the same C library.
    std::srand(1460);
    // The product of projection and modelview is cached on the modelview's top entry, together
    // with the serial of the projection it was built from. Equal serials mean that the cache is
    // current; the values are then compared with a tolerance relative to their size. A failed
    // assertion here leaves the lambda only, and the loop goes on.
    auto expectCombined = [&](int step) {
        const Dm want = Mul(pr.back(), mv.back());
        const float *got = t.modelview.top->combined.m;
        ASSERT_EQ(t.modelview.top->serial, t.projection.top->serial) << step;
        for (int i = 0; i < 16; ++i)
            ASSERT_NEAR(got[i], want.m[i], 1e-3 * (1 + std::fabs(want.m[i]))) << step << " " << i;
    };
    for (int step = 0; step < 400; ++step) {
        const bool proj = std::rand() % 3 == 0;
        Gl<Fn1>(kGlSlotMatrixMode)(proj ? 0x1701 : 0x1700);
        std::vector<Dm> &s = proj ? pr : mv;
        // x runs from -1 to 1, y from 0 to 1 and z from 0.5 to 1.5. As z is never 0, 1 / z is
        // finite and the rotation axis is never the zero vector.
        const float a = float(std::rand() % 360), x = float(std::rand() % 5 - 2) / 2,
                    y = float(std::rand() % 5) / 4, z = float(std::rand() % 3 + 1) / 2;
        switch (std::rand() % 7) {
        case 0: {
            float m[16];
            // Multiples of one eighth from -1.25 to 1.25, which a float holds exactly, so the
            // reference starts from the same numbers as the driver.
            for (float &e : m)
                e = float(std::rand() % 21 - 10) / 8;
            m[15] = 1;
            Gl<MatfFn>(kGlSlotLoadMatrixf)(m);
            for (int i = 0; i < 16; ++i)
                s.back().m[i] = m[i];
            break;
        }
        case 1:
            Gl<Fn4fRot>(kGlSlotRotatef)(a, x, y, z);
            s.back() = Mul(s.back(), Rotation(a, x, y, z));
            break;
        case 2:
            Gl<Fn3f>(kGlSlotScalef)(z, 1 / z, z);
            s.back() = Mul(s.back(), Scale(z, 1 / z, z));
            break;
        case 3:
            Gl<Fn3f>(kGlSlotTranslatef)(x, y, z);
            s.back() = Mul(s.back(), Translation(x, y, z));
            break;
        case 4:
            // At most eight entries, below the limit of both stacks. With the matching test before
            // the pop, neither overflow nor underflow can occur, and the error check after the
            // loop can expect none.
            if (s.size() < 8) {
                Gl<Fn0>(kGlSlotPushMatrix)();
                s.push_back(s.back());
            }
            break;
        case 5:
            if (s.size() > 1) {
                Gl<Fn0>(kGlSlotPopMatrix)();
                s.pop_back();
            }
            break;
        default:
            Gl<Fn0>(kGlSlotLoadIdentity)();
            s.back() = Identity();
        }
        expectCombined(step);
    }
    EXPECT_EQ(TakeError(), 0u);

    // The serial counter wraps: renumbered, and a pop to an older modelview
    // entry rebuilds its combined matrix.
    Gl<Fn1>(kGlSlotMatrixMode)(0x1700);
    // Puts a second entry on the modelview stack, so the one below keeps a combined matrix built
    // from the projection as it is now.
    Gl<Fn0>(kGlSlotPushMatrix)();
    mv.push_back(mv.back());
    // The highest serial, so the next projection change wraps. Numbering restarts with the entries
    // on the stack, and the counter ends at the depth plus one. Without renumbering, a new serial
    // could equal an old one and a stale combined matrix would pass as current.
    gc_->transform.projectionSerial = 0xFFFFFFFFu;
    Gl<Fn1>(kGlSlotMatrixMode)(0x1701);
    Gl<Fn3f>(kGlSlotScalef)(2, 2, 2);
    pr.back() = Mul(pr.back(), Scale(2, 2, 2));
    EXPECT_EQ(t.projectionSerial, t.projection.depth + 1);
    Gl<Fn1>(kGlSlotMatrixMode)(0x1700);
    Gl<Fn0>(kGlSlotPopMatrix)();
    mv.pop_back();
    // After the pop the older entry is on top, with a product that lacks the scaling by 2. It must
    // be rebuilt before its serial can match; -1 just labels this check in a failure message.
    expectCombined(-1);
    EXPECT_NE(t.modelview.top->serial, 0u);
}

// ---- Viewport, depth, scissor, clip planes and the clip box ----------------------------

namespace gl_raster_test
{

typedef void(WINAPI *Fn4i)(int32_t, int32_t, int32_t, int32_t);
typedef void(WINAPI *Fn2d)(double, double);
typedef void(WINAPI *ClipPlaneFn)(uint32_t, const double *);
typedef void(WINAPI *GetClipPlaneFn)(uint32_t, double *);

template <typename F> F Gl(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(simgl::ProcAt(slot)));
}

} // namespace gl_raster_test

TEST_F(GlState, ViewportDepthScissorAndClipPlaneSetters)
{
    using namespace gl_raster_test;
    const __GlRasterState &r = gc_->raster;
    EXPECT_EQ(r.depthNear, 0.0f);
    EXPECT_EQ(r.depthFar, 1.0f);
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas in the table can't capture anything. They reach
        // the context through the runtime's current one.
        void (*call)();
        uint32_t error;
        bool flushed;
        uint32_t rasterMarks;
    };
    // The rows build on each other: the equal scissor is unchanged only because the row before set
    // it. Depth bounds are clamped before they are compared, so (2, 0.5) becomes (1, 0.5) and is
    // refused as reversed, while (-1, 0.5) becomes (0, 0.5). A reversed depth range is legal, and
    // (2, -1) is stored as 1 and 0.
    const Case cases[] = {
        {"viewport clamped", [] { Gl<Fn4i>(kGlSlotViewport)(-3, 4, 10000, 9000); }, 0, true,
         kGlRasterViewport},
        {"viewport negative", [] { Gl<Fn4i>(kGlSlotViewport)(0, 0, -1, 5); }, GL_INVALID_VALUE, false, 0},
        {"depth range clamped", [] { Gl<Fn2d>(kGlSlotDepthRange)(2, -1); }, 0, true, kGlRasterDepthRange},
        {"bounds reversed", [] { Stub<Fn2d>(kGlSlotDepthBoundsEXT)(0.8, 0.2); }, GL_INVALID_VALUE, false, 0},
        {"bounds clamped then ordered", [] { Stub<Fn2d>(kGlSlotDepthBoundsEXT)(2, 0.5); }, GL_INVALID_VALUE,
         false, 0},
        {"bounds", [] { Stub<Fn2d>(kGlSlotDepthBoundsEXT)(-1, 0.5); }, 0, true, kGlRasterDepthBounds},
        {"scissor", [] { Gl<Fn4i>(kGlSlotScissor)(1, 2, 3, 4); }, 0, true, kGlRasterScissor},
        {"scissor equal", [] { Gl<Fn4i>(kGlSlotScissor)(1, 2, 3, 4); }, 0, false, 0},
        {"scissor negative", [] { Gl<Fn4i>(kGlSlotScissor)(1, 2, -3, 4); }, GL_INVALID_VALUE, false, 0},
    };
    for (const Case &c : cases) {
        Clean();
        c.call();
        EXPECT_EQ(TakeError(), c.error) << c.name;
        EXPECT_EQ(gc_->beginState, c.flushed ? kGlIdle : kGlBatchLeftOpen) << c.name;
        EXPECT_EQ(gc_->dirty.word[kGlDirtyRaster], c.rasterMarks) << c.name;
        EXPECT_EQ(gc_->dirty.word[kGlDirtySummary], c.rasterMarks ? 1u << kGlDirtyRaster : 0u) << c.name;
    }
    // The size is limited to 8192 in each direction; the origin keeps its negative value.
    EXPECT_EQ(gc_->viewport.x, -3);
    EXPECT_EQ(gc_->viewport.width, 8192);
    EXPECT_EQ(gc_->viewport.height, 8192);
    EXPECT_EQ(r.depthNear, 1.0f);
    EXPECT_EQ(r.depthFar, 0.0f);
    EXPECT_EQ(r.depthBoundsMin, 0.0f);
    EXPECT_EQ(r.depthBoundsMax, 0.5f);
    EXPECT_EQ(r.scissor[2], 3);

    // A plane under a (0, 0, -5) translation is stored in eye space.
    typedef void(WINAPI * Fn3f)(float, float, float);
    // The modelview at the time of glClipPlane is what counts. With z_eye = z_object - 5, the
    // object plane z = 0 becomes z_eye + 5 = 0, so the coefficients read back are (0, 0, 1, 5).
    Gl<Fn3f>(kGlSlotTranslatef)(0, 0, -5);
    Clean();
    const double plane[4] = {0, 0, 1, 0};
    Gl<ClipPlaneFn>(kGlSlotClipPlane)(0x3002, plane);
    EXPECT_EQ(gc_->dirty.word[kGlDirtyClipPlanes], __glClipEquationBit(2));
    EXPECT_EQ(gc_->dirty.word[kGlDirtySummary], 1u << kGlDirtyClipPlanes);
    double got[4];
    Gl<GetClipPlaneFn>(kGlSlotGetClipPlane)(0x3002, got);
    EXPECT_EQ(got[0], 0.0);
    EXPECT_EQ(got[2], 1.0);
    EXPECT_EQ(got[3], 5.0);
    // The values just past the ends of the six planes, 0x3000 to 0x3005. Both are refused before
    // the flush.
    for (const uint32_t bad : {0x3006u, 0x2FFFu}) {
        Clean();
        Gl<ClipPlaneFn>(kGlSlotClipPlane)(bad, plane);
        EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_ENUM)) << bad;
        EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen);
    }
}

// ---- Polygons, lines, points, hints, render mode, sample coverage --------------------

namespace gl_raster_test
{

typedef void(WINAPI *Fn1f)(float);
typedef void(WINAPI *Fn2f)(float, float);
typedef void(WINAPI *ParamfFn)(uint32_t, float);
typedef void(WINAPI *ParamfvFn)(uint32_t, const float *);
typedef void(WINAPI *ParamiFn)(uint32_t, int32_t);
typedef void(WINAPI *ParamivFn)(uint32_t, const int32_t *);
typedef int32_t(WINAPI *RenderModeFn)(uint32_t);
typedef void(WINAPI *CoverageFn)(float, uint8_t);
typedef void(WINAPI *StippleFn)(int32_t, uint32_t);

constexpr uint32_t kFront = 0x0404, kBack = 0x0405, kFrontAndBack = 0x0408;
constexpr uint32_t kPoint = 0x1B00, kLine = 0x1B01, kFill = 0x1B02;
constexpr uint32_t kCw = 0x0900, kCcw = 0x0901, kFlat = 0x1D00, kSmooth = 0x1D01;
constexpr uint32_t kSizeMin = 0x8126, kSizeMax = 0x8127, kFade = 0x8128, kAttenuation = 0x8129;
constexpr uint32_t kOrigin = 0x8CA0, kLowerLeft = 0x8CA1, kUpperLeft = 0x8CA2;
constexpr uint32_t kFogHint = 0x0C54, kPointSmoothHint = 0x0C51, kNicest = 0x1102, kFastest = 0x1101;
constexpr uint32_t kFeedback = 0x1C01, kSelect = 0x1C02;

// The runtime's table holds the 1.1 entries; the later ones are called
// through their entry stubs (what the runtime's proc lookup hands out).
// One row: the call, whether the context is forward compatible, the error,
// whether the open batch was closed, and the marks of one dirty word.
struct PolyCase {
    const char *name;
    void (*call)();
    // Sets bit 0x100 of the profile word for the call. In such a context some old values are
    // refused that are otherwise valid, such as a polygon mode for one face or a line wider than
    // 1.
    bool forwardCompatible;
    uint32_t error;
    bool flushed;
    // The word to look at and the marks expected in it. A row with marks 0 still names a word,
    // because the loop uses it to choose which other words must be clean.
    uint32_t word, marks;
};

} // namespace gl_raster_test

TEST_F(GlState, PolygonLinePointHintAndCoverageSetters)
{
    using namespace gl_raster_test;
    const __GlRasterState &r = gc_->raster;
    // Defaults.
    EXPECT_EQ(r.polygon.frontMode, kFill);
    EXPECT_EQ(r.polygon.backMode, kFill);
    EXPECT_EQ(r.polygon.bothFacesFilled, 1u);
    EXPECT_EQ(r.polygon.cullFaceMode, kBack);
    EXPECT_EQ(r.polygon.frontFace, kCcw);
    EXPECT_EQ(r.polygon.stipple[0], 0xFFFFFFFFu);
    EXPECT_EQ(r.polygon.stipple[31], 0xFFFFFFFFu);
    EXPECT_EQ(r.line.width, 1.0f);
    EXPECT_EQ(r.line.integerWidth, 1);
    EXPECT_EQ(r.line.stippleRepeat, 1u);
    EXPECT_EQ(gc_->lineStipplePattern, 0xFFFFu);
    EXPECT_EQ(r.point.size, 1.0f);
    EXPECT_EQ(r.point.sizeMax, 100.0f);
    EXPECT_EQ(r.point.attenuation[0], 1.0f);
    EXPECT_EQ(r.point.spriteOrigin, kUpperLeft);
    EXPECT_EQ(r.sampleCoverageValue, 1.0f);
    EXPECT_EQ(gc_->lighting.shadeModel, kSmooth);

    const uint32_t P = kGlDirtyPrimitive, M = kGlDirtyMultisample, S = kGlDirtyShading;
    // The rows share one context and their order is part of the test: each unchanged row repeats
    // the value of an accepted row before it, and the checks after the loop see the last accepted
    // value. Point parameters flush before they check, so their errors close the batch; glHint
    // changes and marks without a flush; and setting the render mode it already has flushes but
    // marks nothing.
    const PolyCase cases[] = {
        {"mode both faces", [] { Gl<Fn2>(kGlSlotPolygonMode)(kFrontAndBack, kLine); }, false, 0, true, P,
         kGlPrimPolygonMode},
        {"mode front", [] { Gl<Fn2>(kGlSlotPolygonMode)(kFront, kFill); }, false, 0, true, P, kGlPrimPolygonMode},
        {"mode bad face", [] { Gl<Fn2>(kGlSlotPolygonMode)(0x1234, kFill); }, false, GL_INVALID_ENUM, false, P, 0},
        {"mode bad mode", [] { Gl<Fn2>(kGlSlotPolygonMode)(kBack, kFill + 1); }, false, GL_INVALID_ENUM, false, P,
         0},
        {"mode one face, forward compatible", [] { Gl<Fn2>(kGlSlotPolygonMode)(kFront, kLine); }, true,
         GL_INVALID_OPERATION, false, P, 0},
        {"mode one face before the enums", [] { Gl<Fn2>(kGlSlotPolygonMode)(kBack, 0x9999); }, true,
         GL_INVALID_OPERATION, false, P, 0},
        {"mode both faces, forward compatible", [] { Gl<Fn2>(kGlSlotPolygonMode)(kFrontAndBack, kPoint); }, true,
         0, true, P, kGlPrimPolygonMode},
        {"shade flat", [] { Gl<Fn1>(kGlSlotShadeModel)(kFlat); }, false, 0, true, S, kGlShadeModel},
        {"shade unchanged", [] { Gl<Fn1>(kGlSlotShadeModel)(kFlat); }, false, 0, false, S, 0},
        {"shade bad", [] { Gl<Fn1>(kGlSlotShadeModel)(kSmooth + 1); }, false, GL_INVALID_ENUM, false, S, 0},
        {"front face", [] { Gl<Fn1>(kGlSlotFrontFace)(kCw); }, false, 0, true, P, kGlPrimFrontFace},
        {"front face unchanged", [] { Gl<Fn1>(kGlSlotFrontFace)(kCw); }, false, 0, false, P, 0},
        {"front face bad", [] { Gl<Fn1>(kGlSlotFrontFace)(kFront); }, false, GL_INVALID_ENUM, false, P, 0},
        {"cull face", [] { Gl<Fn1>(kGlSlotCullFace)(kFrontAndBack); }, false, 0, true, P, kGlPrimCullFaceMode},
        {"cull face unchanged", [] { Gl<Fn1>(kGlSlotCullFace)(kFrontAndBack); }, false, 0, false, P, 0},
        {"cull face bad", [] { Gl<Fn1>(kGlSlotCullFace)(kCw); }, false, GL_INVALID_ENUM, false, P, 0},
        {"offset", [] { Gl<Fn2f>(kGlSlotPolygonOffset)(1.5f, -2.0f); }, false, 0, true, P, kGlPrimPolygonOffset},
        {"offset unchanged", [] { Gl<Fn2f>(kGlSlotPolygonOffset)(1.5f, -2.0f); }, false, 0, false, P, 0},
        {"line width thin", [] { Gl<Fn1f>(kGlSlotLineWidth)(0.2f); }, false, 0, true, P, kGlPrimLineWidth},
        {"line width", [] { Gl<Fn1f>(kGlSlotLineWidth)(2.5f); }, false, 0, true, P, kGlPrimLineWidth},
        {"line width unchanged", [] { Gl<Fn1f>(kGlSlotLineWidth)(2.5f); }, false, 0, false, P, 0},
        {"line width zero", [] { Gl<Fn1f>(kGlSlotLineWidth)(0.0f); }, false, GL_INVALID_VALUE, false, P, 0},
        {"line width NaN", [] { Gl<Fn1f>(kGlSlotLineWidth)(std::numeric_limits<float>::quiet_NaN()); }, false,
         GL_INVALID_VALUE, false, P, 0},
        {"line width wide, forward compatible", [] { Gl<Fn1f>(kGlSlotLineWidth)(1.5f); }, true, GL_INVALID_VALUE,
         false, P, 0},
        {"stipple factor 0", [] { Gl<StippleFn>(kGlSlotLineStipple)(0, 0xAAAA); }, false, 0, true, P,
         kGlPrimLineStipplePattern},
        {"stipple unchanged", [] { Gl<StippleFn>(kGlSlotLineStipple)(-7, 0x1AAAA); }, false, 0, false, P, 0},
        {"stipple unchanged at factor 1", [] { Gl<StippleFn>(kGlSlotLineStipple)(1, 0xAAAA); }, false, 0, false,
         P, 0},
        {"stipple factor 300", [] { Gl<StippleFn>(kGlSlotLineStipple)(300, 0x5AAAA); }, false, 0, true, P,
         kGlPrimLineStipplePattern},
        {"point size", [] { Gl<Fn1f>(kGlSlotPointSize)(2.6f); }, false, 0, true, P, kGlPrimPointSize},
        {"point size unchanged", [] { Gl<Fn1f>(kGlSlotPointSize)(2.6f); }, false, 0, false, P, 0},
        {"point size negative", [] { Gl<Fn1f>(kGlSlotPointSize)(-1.0f); }, false, GL_INVALID_VALUE, false, P, 0},
        {"size max 1000", [] { Stub<ParamfFn>(kGlSlotPointParameterf)(kSizeMax, 1000.0f); }, false, 0, true, P,
         kGlPrimPointSizeMax},
        {"size min 0", [] { Stub<ParamiFn>(kGlSlotPointParameteri)(kSizeMin, 0); }, false, 0, true, P,
         kGlPrimPointSizeMin},
        {"size min negative, flushed first", [] { Stub<ParamfFn>(kGlSlotPointParameterf)(kSizeMin, -1.0f); }, false,
         GL_INVALID_VALUE, true, P, 0},
        {"fade", [] { Stub<ParamfFn>(kGlSlotPointParameterf)(kFade, 2.0f); }, false, 0, true, P,
         kGlPrimPointFadeThreshold},
        {"attenuation scalar", [] { Stub<ParamfFn>(kGlSlotPointParameterf)(kAttenuation, 1.0f); }, false,
         GL_INVALID_ENUM, true, P, 0},
        {"attenuation",
         [] {
             // The attenuation takes three values, so it has to come through the vector form; the
             // scalar form refuses it in the row above.
             const float v[3] = {0.5f, 0.25f, 0.125f};
             Stub<ParamfvFn>(kGlSlotPointParameterfv)(kAttenuation, v);
         },
         false, 0, true, P, kGlPrimPointAttenuation},
        {"origin lower left", [] { Stub<ParamiFn>(kGlSlotPointParameteri)(kOrigin, int32_t(kLowerLeft)); }, false, 0,
         true, P, kGlPrimPointSpriteOrigin},
        {"origin GL_FILL", [] { Stub<ParamiFn>(kGlSlotPointParameteri)(kOrigin, int32_t(kFill)); }, false,
         GL_INVALID_VALUE, true, P, 0},
        {"origin float truncated",
         [] {
             // 0x8CA2 plus 0.75 is exact in a float, so the row shows truncation back to
             // GL_UPPER_LEFT.
             const float v = float(kUpperLeft) + 0.75f;
             Stub<ParamfvFn>(kGlSlotPointParameterfv)(kOrigin, &v);
         },
         false, 0, true, P, kGlPrimPointSpriteOrigin},
        {"unknown point parameter",
         [] {
             const int32_t v[3] = {1, 2, 3};
             Stub<ParamivFn>(kGlSlotPointParameteriv)(0x1234, v);
         },
         false, GL_INVALID_ENUM, true, P, 0},
        {"hint", [] { Gl<Fn2>(kGlSlotHint)(kFogHint, kNicest); }, false, 0, false, M, kGlMsHints},
        {"hint bad mode", [] { Gl<Fn2>(kGlSlotHint)(kFogHint, 0x1908); }, false, GL_INVALID_ENUM, false, M, 0},
        {"hint bad mode before the target", [] { Gl<Fn2>(kGlSlotHint)(kFogHint, 0x1908); }, true, GL_INVALID_ENUM,
         false, M, 0},
        {"hint removed target", [] { Gl<Fn2>(kGlSlotHint)(kFogHint, kFastest); }, true, GL_INVALID_OPERATION,
         false, M, 0},
        {"hint kept target", [] { Gl<Fn2>(kGlSlotHint)(kPointSmoothHint, kFastest); }, true, 0, false, M,
         kGlMsHints},
        {"hint bad target", [] { Gl<Fn2>(kGlSlotHint)(0x1234, kNicest); }, false, GL_INVALID_ENUM, false, M, 0},
        {"render mode select", [] { EXPECT_EQ(Gl<RenderModeFn>(kGlSlotRenderMode)(kSelect), 0); }, false,
         GL_INVALID_OPERATION, false, M, 0},
        {"render mode feedback", [] { EXPECT_EQ(Gl<RenderModeFn>(kGlSlotRenderMode)(kFeedback), 0); }, false,
         GL_INVALID_OPERATION, false, M, 0},
        {"render mode bad", [] { EXPECT_EQ(Gl<RenderModeFn>(kGlSlotRenderMode)(0x1234), 0); }, false,
         GL_INVALID_ENUM, false, M, 0},
        {"render mode unchanged", [] { EXPECT_EQ(Gl<RenderModeFn>(kGlSlotRenderMode)(GL_RENDER), 0); }, false, 0,
         true, M, 0},
        {"coverage", [] { Stub<CoverageFn>(kGlSlotSampleCoverage)(-0.5f, 1); }, false, 0, true, M,
         kGlMsSampleCoverageValue},
    };
    for (const PolyCase &c : cases) {
        Clean();
        // Set just for the call and cleared straight after, so the checks and the next row run in
        // an ordinary context.
        gc_->profileWord = c.forwardCompatible ? 0x100 : 0;
        c.call();
        gc_->profileWord = 0;
        EXPECT_EQ(TakeError(), c.error) << c.name;
        EXPECT_EQ(gc_->beginState, c.flushed ? kGlIdle : kGlBatchLeftOpen) << c.name;
        EXPECT_EQ(gc_->dirty.word[c.word], c.marks) << c.name;
        // Only that word's summary bit; polygon mode also re-selects the
        // array path, which marks nothing.
        EXPECT_EQ(gc_->dirty.word[kGlDirtySummary], c.marks ? 1u << c.word : 0u) << c.name;
        // The summary check above covers the rest of the block only through its bits. This looks
        // at the other two words directly, in case one was written without its summary bit.
        switch (c.word) { // the two other words stay clean
        case kGlDirtyPrimitive:
            EXPECT_EQ(gc_->dirty.word[M] | gc_->dirty.word[S], 0u) << c.name;
            break;
        case kGlDirtyMultisample:
            EXPECT_EQ(gc_->dirty.word[P] | gc_->dirty.word[S], 0u) << c.name;
            break;
        default:
            EXPECT_EQ(gc_->dirty.word[P] | gc_->dirty.word[M], 0u) << c.name;
        }
    }
    // A width below 1 draws one pixel wide.
    Gl<Fn1f>(kGlSlotLineWidth)(0.2f);
    EXPECT_EQ(r.line.integerWidth, 1);
    // Puts back the width that the checks below expect.
    Gl<Fn1f>(kGlSlotLineWidth)(2.5f);
    // What the accepted rows left.
    EXPECT_EQ(r.polygon.frontMode, kPoint);
    EXPECT_EQ(r.polygon.backMode, kPoint);
    EXPECT_EQ(r.polygon.bothFacesFilled, 0u);
    // The batch keeps its own copy of the fill flag, which has to follow the state.
    EXPECT_EQ(gc_->batch.bothFacesFilled, 0);
    EXPECT_EQ(gc_->lighting.shadeModel, kFlat);
    EXPECT_EQ(r.polygon.frontFace, kCw);
    EXPECT_EQ(r.polygon.cullFaceMode, kFrontAndBack);
    EXPECT_EQ(r.polygon.offsetFactor, 1.5f);
    EXPECT_EQ(r.polygon.offsetUnits, -2.0f);
    EXPECT_EQ(r.line.width, 2.5f);
    // 2.5 rounds up to 3 in the whole-pixel form.
    EXPECT_EQ(r.line.integerWidth, 3);
    // 0.1 + 0.125 * trunc((2.5 - 0.1) / 0.125 + 0.5), computed apart.
    const __GlLimits &l = gc_->limits;
    // For 2.5 this is 19.2 steps above the minimum, which rounds to 19 and gives 0.1 + 2.375 =
    // 2.475.
    const float step = l.lineWidthMin + l.lineWidthGranularity *
                                            float(std::floor((2.5 - l.lineWidthMin) / l.lineWidthGranularity + 0.5));
    EXPECT_FLOAT_EQ(r.line.quantizedWidth, step);
    // The repeat factor is held to 1..255, so 300 became 255; 0 and -7 both counted as 1, which is
    // why two of the rows were unchanged. The pattern keeps its low 16 bits.
    EXPECT_EQ(r.line.stippleRepeat, 255u);
    EXPECT_EQ(gc_->lineStipplePattern, 0xAAAAu);
    EXPECT_EQ(r.point.size, 2.6f);
    EXPECT_EQ(r.point.roundedSize, 3.0f);
    // 1000 was cut to the largest size, and the minimum of 0 was raised to the smallest the limits
    // allow.
    EXPECT_EQ(r.point.sizeMax, 64.0f); // the hardware's largest
    EXPECT_EQ(r.point.sizeMax, l.pointSizeMax);
    EXPECT_EQ(r.point.sizeMin, l.pointSizeMin);
    EXPECT_EQ(r.point.fadeThreshold, 2.0f);
    EXPECT_EQ(r.point.attenuation[1], 0.25f);
    EXPECT_EQ(r.point.attenuation[2], 0.125f);
    EXPECT_EQ(r.point.spriteOrigin, kUpperLeft);
    EXPECT_EQ(gc_->hints[1], kFastest); // point smooth
    EXPECT_EQ(gc_->hints[4], kNicest);  // fog
    EXPECT_EQ(gc_->renderMode, uint32_t(GL_RENDER));
    EXPECT_EQ(r.sampleCoverageValue, 0.0f);
    EXPECT_EQ(r.sampleCoverageInvert, 1);

    // Inside glBegin/glEnd every setter refuses, and glRenderMode answers 0.
    Clean(kGlInBegin);
    // The error is read once for the whole group, so it can't tell which call raised it. The
    // values checked below show that each setter left its state alone.
    Gl<Fn2>(kGlSlotPolygonMode)(kFrontAndBack, kFill);
    Gl<Fn1f>(kGlSlotLineWidth)(4.0f);
    Stub<ParamfFn>(kGlSlotPointParameterf)(kFade, 9.0f);
    Gl<Fn2>(kGlSlotHint)(kFogHint, kFastest);
    Stub<CoverageFn>(kGlSlotSampleCoverage)(0.5f, 0);
    EXPECT_EQ(Gl<RenderModeFn>(kGlSlotRenderMode)(GL_RENDER), 0);
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_OPERATION));
    EXPECT_TRUE(NothingMarked());
    EXPECT_EQ(r.polygon.frontMode, kPoint);
    EXPECT_EQ(r.line.width, 2.5f);
    EXPECT_EQ(r.point.fadeThreshold, 2.0f);
    EXPECT_EQ(gc_->hints[4], kNicest);
    EXPECT_EQ(r.sampleCoverageValue, 0.0f);
    gc_->beginState = kGlIdle;
}

TEST_F(GlState, LineStippleKeepsTheEffectiveEnableAndItsPendingFlag)
{
    using namespace gl_raster_test;
    Enable(0x0B24); // GL_LINE_STIPPLE: a solid pattern leaves it ineffective
    Clean(kGlIdle);
    // Makes the applied word match by hand, as an apply would, so that the pending flag below
    // reflects the pattern alone.
    gc_->appliedEnables = gc_->deferredEnables;
    gc_->pendingFlags = 0;
    EXPECT_EQ(gc_->deferredEnables & kGlDeferredLineStipple, 0u);
    // With the capability on, a pattern with gaps makes stippling effective. glLineStipple
    // therefore has to update the deferred bit and the pending flag itself; without that, the new
    // pattern would not be drawn until the next glEnable.
    Gl<StippleFn>(kGlSlotLineStipple)(2, 0x0F0F);
    EXPECT_EQ(gc_->deferredEnables & kGlDeferredLineStipple, uint32_t(kGlDeferredLineStipple));
    EXPECT_EQ(gc_->pendingFlags & kGlPendingEnables, uint32_t(kGlPendingEnables));
    Gl<StippleFn>(kGlSlotLineStipple)(2, 0xFFFF); // solid again: back to what was applied
    EXPECT_EQ(gc_->deferredEnables & kGlDeferredLineStipple, 0u);
    EXPECT_EQ(gc_->pendingFlags & kGlPendingEnables, 0u);
    Disable(0x0B24);
    Gl<StippleFn>(kGlSlotLineStipple)(2, 0x0F0F); // disabled: never effective
    EXPECT_EQ(gc_->deferredEnables & kGlDeferredLineStipple, 0u);
}

TEST_F(GlState, LineWidthsQuantiseToTheSupportedStepsAndTheStippleWaitsForItsUnpack)
{
    using namespace gl_raster_test;
    // A copy, so the made-up limits do not reach the context, whose own limits are used further
    // down.
    __GlLimits l = gc_->limits;
    l.lineWidthMin = 0.5f, l.lineWidthMax = 8.0f, l.lineWidthGranularity = 0.25f;
    struct Case {
        float width, quantised;
    };
    // The steps are 0.5 + 0.25 * n, and the nearest one wins: 2.3 is 7.2 steps up and gives 2.25,
    // while 2.4 is 7.6 steps and gives 2.5. 0.625 lies exactly halfway and goes up to 0.75. Widths
    // outside the range end at its limits.
    const Case cases[] = {
        {0.1f, 0.5f},  {0.5f, 0.5f},  {0.6f, 0.5f},   {0.625f, 0.75f}, {2.3f, 2.25f},
        {2.4f, 2.5f},  {7.9f, 8.0f},  {1e30f, 8.0f},  {-1.0f, 0.5f},
    };
    for (const Case &c : cases)
        EXPECT_EQ(__glQuantizeLineWidth(&l, c.width), c.quantised) << c.width;
    // A step of 0 must be handled apart, since the rounding divides by it.
    l.lineWidthGranularity = 0; // no steps: any width in range
    EXPECT_EQ(__glQuantizeLineWidth(&l, 2.3f), 2.3f);

    // A huge width saturates its integer form; the quantised one is the
    // hardware's widest.
    Clean();
    // 3e9 is above the largest signed 32-bit integer, where a raw conversion has no defined
    // result.
    Gl<Fn1f>(kGlSlotLineWidth)(3e9f);
    EXPECT_EQ(gc_->raster.line.integerWidth, INT32_MAX);
    EXPECT_EQ(gc_->raster.line.quantizedWidth, gc_->limits.lineWidthMax);

    // A new pattern is unpacked (plain unpack state: the bytes as given),
    // stored and marked; the same pattern again changes nothing.
    typedef void(WINAPI * StipplePatternFn)(const uint8_t *);
    uint8_t bitmap[128];
    // 37 is odd, so the 128 bytes (32 rows of 32 bits) are all different and a swapped or repeated
    // byte can't go unseen.
    for (uint32_t i = 0; i < 128; i++)
        bitmap[i] = uint8_t(i * 37 + 1);
    Clean();
    Gl<StipplePatternFn>(kGlSlotPolygonStipple)(bitmap);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(std::memcmp(gc_->raster.polygon.stipple, bitmap, sizeof bitmap), 0);
    EXPECT_FALSE(NothingMarked());
    Clean();
    // The unpacked pattern is compared with the stored one before the flush, so an equal one
    // leaves the batch open.
    Gl<StipplePatternFn>(kGlSlotPolygonStipple)(bitmap);
    EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen);
    EXPECT_TRUE(NothingMarked());
    Clean(kGlInBegin);
    Gl<StipplePatternFn>(kGlSlotPolygonStipple)(bitmap);
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_OPERATION));
    gc_->beginState = kGlIdle;
}

TEST_F(GlState, PolygonModeRestartsAReplayedBatchWhoseFillChanges)
{
    using namespace gl_raster_test;
    // A batch as it was recorded (its primitive and fill flag), the new polygon mode, and whether
    // the replay has to stop.
    struct Case {
        const char *name;
        uint32_t batchMode;
        uint8_t batchFilled;
        uint32_t mode;
        bool restarted;
    };
    // The value formed is the new flag for the joined primitives and false
    // for every other one, quads included.
    const Case cases[] = {
        {"strip now lines", kGlModeTriangleStrip, 1, kLine, true},
        {"quads filled again", kGlModeQuads, 0, kFill, false},
        {"fan still filled", kGlModeTriangleFan, 1, kFill, false},
        {"triangles of a filled batch", kGlModeTriangles, 1, kFill, true},
        {"polygon filled again", kGlModePolygon, 0, kFill, true},
    };
    for (const Case &c : cases) {
        Clean(kGlIdle);
        // The batch state is written by hand, as no vertices are drawn here. A cleared replaying
        // flag afterwards means that the batch was restarted.
        gc_->batch.replaying = 1;
        gc_->batch.batchMode = c.batchMode;
        gc_->batch.bothFacesFilled = c.batchFilled;
        // The flag formed is compared with the one the batch was recorded with. Strips, fans and
        // polygons use the new fill flag: a polygon recorded as 0 and now filled gives 1, so it
        // restarts. Triangles and quads form 0: a batch recorded as filled restarts even though
        // the mode is still fill, and one recorded as 0 goes on.
        Gl<Fn2>(kGlSlotPolygonMode)(kFrontAndBack, c.mode);
        EXPECT_EQ(TakeError(), 0u) << c.name;
        EXPECT_EQ(gc_->batch.replaying, c.restarted ? 0 : 1) << c.name;
        // The batch takes over the new flag whether or not it was restarted.
        EXPECT_EQ(gc_->batch.bothFacesFilled, c.mode == kFill ? 1 : 0) << c.name;
        EXPECT_EQ(gc_->dirty.word[kGlDirtyPrimitive], uint32_t(kGlPrimPolygonMode)) << c.name;
    }
    gc_->batch.replaying = 0;
}

TEST_F(GlState, ValidationDropsUnchangedPolygonLinePointAndCoverageMarks)
{
    using namespace gl_raster_test;
    // A piece of state, the mark it sets, and a setter call that gives it a new value. The value
    // must differ from the one in force, as most of these setters return early on an equal one and
    // the mark expected after the call would be missing.
    struct Item {
        const char *name;
        uint32_t word, bit;
        void (*change)();
    };
    const Item items[] = {
        {"front face", kGlDirtyPrimitive, kGlPrimFrontFace, [] { Gl<Fn1>(kGlSlotFrontFace)(kCw); }},
        {"cull mode", kGlDirtyPrimitive, kGlPrimCullFaceMode, [] { Gl<Fn1>(kGlSlotCullFace)(kFront); }},
        {"polygon modes", kGlDirtyPrimitive, kGlPrimPolygonMode,
         [] { Gl<Fn2>(kGlSlotPolygonMode)(kBack, kLine); }},
        {"offset", kGlDirtyPrimitive, kGlPrimPolygonOffset, [] { Gl<Fn2f>(kGlSlotPolygonOffset)(0, 1); }},
        {"line width", kGlDirtyPrimitive, kGlPrimLineWidth, [] { Gl<Fn1f>(kGlSlotLineWidth)(3); }},
        {"line stipple repeat", kGlDirtyPrimitive, kGlPrimLineStipplePattern,
         [] { Gl<StippleFn>(kGlSlotLineStipple)(4, 0xFFFF); }},
        {"point size", kGlDirtyPrimitive, kGlPrimPointSize, [] { Gl<Fn1f>(kGlSlotPointSize)(5); }},
        {"size min", kGlDirtyPrimitive, kGlPrimPointSizeMin,
         [] { Stub<ParamfFn>(kGlSlotPointParameterf)(kSizeMin, 2); }},
        {"size max", kGlDirtyPrimitive, kGlPrimPointSizeMax,
         [] { Stub<ParamfFn>(kGlSlotPointParameterf)(kSizeMax, 8); }},
        {"fade", kGlDirtyPrimitive, kGlPrimPointFadeThreshold,
         [] { Stub<ParamfFn>(kGlSlotPointParameterf)(kFade, 3); }},
        {"attenuation", kGlDirtyPrimitive, kGlPrimPointAttenuation,
         [] {
             const int32_t v[3] = {1, 0, 1};
             Stub<ParamivFn>(kGlSlotPointParameteriv)(kAttenuation, v);
         }},
        {"origin", kGlDirtyPrimitive, kGlPrimPointSpriteOrigin,
         [] { Stub<ParamiFn>(kGlSlotPointParameteri)(kOrigin, int32_t(kLowerLeft)); }},
        {"coverage invert", kGlDirtyMultisample, kGlMsSampleCoverageValue,
         [] { Stub<CoverageFn>(kGlSlotSampleCoverage)(1.0f, 1); }},
    };
    Clean(kGlIdle);
    // Everything is marked and validated once, so that the copy which validation compares against
    // holds the present values.
    __glMarkAllDirty(gc_);
    __glValidateState(gc_); // the copy now holds every value
    for (const Item &it : items) {
        std::memset(&gc_->swDirty, 0, sizeof gc_->swDirty);
        // A mark without a change. Validation compares the value with its copy, does not pass the
        // mark on to the software block, and still clears it from the main block.
        __glMarkDirty(gc_->dirty, __GlDirtyWord(it.word), it.bit); // marked, unchanged
        __glValidateState(gc_);
        EXPECT_EQ(gc_->swDirty.word[it.word] & it.bit, 0u) << it.name << " unchanged";
        EXPECT_EQ(gc_->dirty.word[it.word], 0u) << it.name;
        it.change();
        EXPECT_EQ(gc_->dirty.word[it.word] & it.bit, it.bit) << it.name;
        // This time the value differs, so the mark passes on and the copy is brought up to date.
        __glValidateState(gc_);
        EXPECT_EQ(gc_->swDirty.word[it.word] & it.bit, it.bit) << it.name << " changed";
    }
    // The polygon stipple pattern, render mode and hints are always told.
    std::memset(&gc_->swDirty, 0, sizeof gc_->swDirty);
    // These three have no copy to compare with, so a bare mark passes through even though nothing
    // changed.
    __glMarkDirty(gc_->dirty, kGlDirtyPrimitive, kGlPrimPolygonStipplePattern);
    __glMarkDirty(gc_->dirty, kGlDirtyMultisample, kGlMsHints | kGlMsRenderMode);
    __glValidateState(gc_);
    EXPECT_EQ(gc_->swDirty.word[kGlDirtyPrimitive] & kGlPrimPolygonStipplePattern,
              uint32_t(kGlPrimPolygonStipplePattern));
    EXPECT_EQ(gc_->swDirty.word[kGlDirtyMultisample], uint32_t(kGlMsHints | kGlMsRenderMode));
}

TEST_F(GlState, ClipBoxFromTheScissorOnTheDrawable)
{
    // The context is pointed at a drawable on this function's stack, so the real one must be put
    // back before the test ends; TearDown would otherwise use a dead object.
    __GlDrawable *const real = gc_->drawDrawable;
    __GlDrawable d{};
    d.width = d.height = 100;
    // The clip box takes this count as its stamp, which ties the box to the drawable's geometry it
    // was computed from.
    d.geometryCount = 7;
    gc_->drawDrawable = &d;
    struct Case {
        bool scissor, inverted;
        // The scissor is an origin with a width and height; the clip box is two corners, the
        // second one exclusive.
        int32_t box[4];
        int32_t clip[4];
    };
    // An origin of -10 with size 15 ends at 5, so the box is 0 to 5; with size 5 it ends at -5 and
    // the box is empty, which is stored as four zeros. 10 + INT32_MAX does not fit and counts as
    // empty, while 10 + (INT32_MAX - 10) just fits and is cut to 100. On an inverted drawable the
    // rows are counted from the other end, so 0 to 20 becomes 100 - 20 = 80 to 100.
    const Case cases[] = {
        {false, false, {5, 5, 5, 5}, {0, 0, 100, 100}},
        {true, false, {-10, -10, 15, 15}, {0, 0, 5, 5}},
        {true, false, {-10, -10, 5, 5}, {0, 0, 0, 0}},
        {true, false, {100, 0, 10, 10}, {0, 0, 0, 0}},
        {true, false, {10, 10, INT32_MAX, 5}, {0, 0, 0, 0}}, // the sum overflows 32 bits
        {true, false, {10, 10, INT32_MAX - 10, 5}, {10, 10, 100, 15}},
        {true, true, {0, 0, 10, 20}, {0, 80, 10, 100}},
    };
    for (const Case &c : cases) {
        gc_->enables.scissorTest = c.scissor;
        d.yInverted = c.inverted;
        // Written past glScissor, so the box is computed from exactly these numbers.
        std::memcpy(gc_->raster.scissor, c.box, sizeof c.box);
        __glComputeClipBox(gc_);
        EXPECT_EQ(std::memcmp(gc_->raster.clipBox, c.clip, sizeof c.clip), 0)
            << c.box[0] << "," << c.box[1] << "," << c.box[2] << "," << c.box[3] << " -> "
            << gc_->raster.clipBox[0] << "," << gc_->raster.clipBox[1] << "," << gc_->raster.clipBox[2] << ","
            << gc_->raster.clipBox[3];
        EXPECT_EQ(gc_->raster.clipBoxStamp, 7u);
    }
    gc_->enables.scissorTest = 0;
    // Restored before the last check, which reads the window's own drawable.
    gc_->drawDrawable = real;
    EXPECT_EQ(real->yInverted, 1); // a window's drawable
}

} // namespace gl_state_test
