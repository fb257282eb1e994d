// The attribute stacks through the entry stubs of a context the runtime
// created and made current: every server group's blocks come back byte for
// byte with their marks, the capability flags each group carries, the
// stack limits and the client groups' bindings.
#include <cstring>
#include <functional>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "wgl/wgl_layer.h"

namespace gl_attrib_test
{

// F has to match the slot's real signature and calling convention, since the cast removes any
// check by the compiler. The call then goes to whichever context is current on the calling thread.
template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
typedef void(WINAPI *Fn0)();
typedef void(WINAPI *Fn1)(uint32_t);
typedef void(WINAPI *Fn2)(uint32_t, uint32_t);
typedef void(WINAPI *Fn3)(uint32_t, uint32_t, int32_t);
typedef uint8_t(WINAPI *IsFn)(uint32_t);
typedef void(WINAPI *GetI)(uint32_t, int32_t *);
typedef void(WINAPI *GenFn)(int32_t, uint32_t *);

void Push(uint32_t mask)
{
    Stub<Fn1>(kGlSlotPushAttrib)(mask);
}
void Pop()
{
    Stub<Fn0>(kGlSlotPopAttrib)();
}
void PushClient(uint32_t mask)
{
    Stub<Fn1>(kGlSlotPushClientAttrib)(mask);
}
void PopClient()
{
    Stub<Fn0>(kGlSlotPopClientAttrib)();
}
void Enable(uint32_t cap)
{
    Stub<Fn1>(kGlSlotEnable)(cap);
}
uint8_t IsEnabled(uint32_t cap)
{
    return Stub<IsFn>(kGlSlotIsEnabled)(cap);
}
int32_t GetInteger(uint32_t pname)
{
    // Starts at -1 so that a query which fails and writes nothing is not mistaken for a valid 0.
    int32_t v = -1;
    Stub<GetI>(kGlSlotGetIntegerv)(pname, &v);
    return v;
}

class GlAttribStack : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        // The driver has to be started before a window context can be opened on it; TearDown
        // undoes the two in reverse order.
        GlDriverTest::SetUp();
        OpenWindowContext("AttribGlWindow");
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    uint32_t TakeError()
    {
        // Reads and clears the field in the record instead of calling glGetError, which is itself
        // an error between glBegin and glEnd, where one of the tests needs the answer.
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
};

// A block of the context: its address and size.
struct Block {
    // Points into the live context and owns nothing, so a block must not outlive the context it
    // was taken from.
    void *at;
    size_t size;
};
// Taking the field by reference keeps its array type, so sizeof covers a whole array and not just
// a pointer.
template <typename T> Block B(T &field)
{
    return {static_cast<void *>(&field), sizeof field};
}

std::vector<uint8_t> Bytes(const std::vector<Block> &blocks)
{
    // The blocks are joined in list order, so two snapshots of the same list can be compared
    // directly.
    std::vector<uint8_t> out;
    for (const Block &b : blocks) {
        const auto *p = static_cast<const uint8_t *>(b.at);
        out.insert(out.end(), p, p + b.size);
    }
    return out;
}

void Scribble(const std::vector<Block> &blocks, uint8_t value)
{
    // Writes straight into the record, past the GL entry points, so neither validation of values
    // nor dirty marks come into play.
    for (const Block &b : blocks)
        std::memset(b.at, value, b.size);
}

struct GroupCase {
    const char *name;
    uint32_t bit;
    // A function and not a ready list, because the addresses depend on the fixture's context,
    // which is passed in when the row runs.
    std::function<std::vector<Block>(__GlContext *)> blocks;
    // The word is an index into gc->dirty.word, and the pop must set all of the bits, not just
    // some.
    uint32_t word, bits; // a mark the pop sets (word 0: none checked)
};

TEST_F(GlAttribStack, EveryServerGroupComesBackByteForByteWithItsMarks)
{
    using namespace gl;
    const GroupCase cases[] = {
        {"CURRENT", GL_CURRENT_BIT,
         [](__GlContext *gc) -> std::vector<Block> {
             return {B(gc->currentColor), B(gc->batch.current), B(gc->pixel.raster.window),
                     B(gc->pixel.raster.color)};
         },
         0, 0},
        {"POINT", GL_POINT_BIT, [](__GlContext *gc) -> std::vector<Block> { return {B(gc->raster.point)}; },
         kGlDirtyPrimitive, 0x7F800000u},
        {"LINE", GL_LINE_BIT,
         [](__GlContext *gc) -> std::vector<Block> {
             return {B(gc->raster.line), B(gc->lineStipplePattern)};
         },
         kGlDirtyPrimitive, 0x780000u},
        {"POLYGON", GL_POLYGON_BIT,
         [](__GlContext *gc) -> std::vector<Block> {
             // The fields are named one by one because the stipple sits in the same structure but
             // belongs to GL_POLYGON_STIPPLE_BIT, which has its own row.
             return {B(gc->raster.polygon.frontMode),    B(gc->raster.polygon.backMode),
                     B(gc->raster.polygon.cullFaceMode), B(gc->raster.polygon.frontFace),
                     B(gc->raster.polygon.offsetFactor), B(gc->raster.polygon.offsetUnits)};
         },
         kGlDirtyPrimitive, 0x5FF00u},
        {"POLYGON_STIPPLE", GL_POLYGON_STIPPLE_BIT,
         [](__GlContext *gc) -> std::vector<Block> { return {B(gc->raster.polygon.stipple)}; },
         kGlDirtyPrimitive, 0x60000u},
        {"PIXEL_MODE", GL_PIXEL_MODE_BIT,
         [](__GlContext *gc) -> std::vector<Block> {
             return {B(gc->pixel.transfer.scale), B(gc->pixel.transfer.bias), B(gc->pixel.transfer.zoomX),
                     B(gc->pixel.transfer.indexShift), B(gc->pixel.transfer.postColorMatrixBias)};
         },
         0, 0},
        {"LIGHTING", GL_LIGHTING_BIT,
         [](__GlContext *gc) -> std::vector<Block> {
             return {B(gc->lighting.modelAmbient), B(gc->lighting.front), B(gc->lighting.back),
                     B(gc->lighting.lights)};
         },
         kGlDirtyShading, 0xFFFFFu},
        {"FOG", GL_FOG_BIT,
         [](__GlContext *gc) -> std::vector<Block> {
             return {B(gc->fog.color), B(gc->fog.density), B(gc->fog.start), B(gc->fog.end)};
         },
         kGlDirtyPrimitive, 0xFFu},
        {"DEPTH_BUFFER", GL_DEPTH_BUFFER_BIT,
         [](__GlContext *gc) -> std::vector<Block> {
             return {B(gc->fragment.depthFunc), B(gc->fragment.clearDepth), B(gc->raster.depthBoundsMin),
                     B(gc->raster.depthBoundsMax)};
         },
         kGlDirtyRaster, 0x3001E000u},
        {"ACCUM_BUFFER", GL_ACCUM_BUFFER_BIT,
         [](__GlContext *gc) -> std::vector<Block> { return {B(gc->fragment.clearAccum)}; }, kGlDirtyRaster,
         0x8000000u},
        {"STENCIL_BUFFER", GL_STENCIL_BUFFER_BIT,
         [](__GlContext *gc) -> std::vector<Block> {
             return {B(gc->fragment.stencilOneSided), B(gc->fragment.stencilTwoSided),
                     B(gc->fragment.clearStencil)};
         },
         kGlDirtyRaster, 0x1FE0000u},
        {"VIEWPORT", GL_VIEWPORT_BIT,
         [](__GlContext *gc) -> std::vector<Block> {
             return {B(gc->viewport), B(gc->raster.depthNear), B(gc->raster.depthFar)};
         },
         kGlDirtyRaster, 0x3u},
        {"TRANSFORM", GL_TRANSFORM_BIT,
         [](__GlContext *gc) -> std::vector<Block> { return {B(gc->raster.clipPlanes)}; },
         kGlDirtyMultisample, 0x18u},
        {"COLOR_BUFFER", GL_COLOR_BUFFER_BIT,
         [](__GlContext *gc) -> std::vector<Block> {
             return {B(gc->fragment.alphaRef), B(gc->fragment.blendColor), B(gc->fragment.clearColor),
                     B(gc->fragment.clearIndex), B(gc->fragment.colorMask)};
         },
         kGlDirtyRaster, 0x80001FFCu},
        {"HINT", GL_HINT_BIT, [](__GlContext *gc) -> std::vector<Block> { return {B(gc->hints)}; },
         kGlDirtyMultisample, 0x4000u},
        {"LIST", GL_LIST_BIT, [](__GlContext *gc) -> std::vector<Block> { return {B(gc->lists.base)}; }, 0,
         0},
        {"SCISSOR", GL_SCISSOR_BIT,
         [](__GlContext *gc) -> std::vector<Block> { return {B(gc->raster.scissor)}; }, kGlDirtyRaster,
         0x6000000u},
        {"MULTISAMPLE", GL_MULTISAMPLE_BIT,
         [](__GlContext *gc) -> std::vector<Block> {
             return {B(gc->raster.sampleCoverageValue), B(gc->raster.sampleCoverageInvert)};
         },
         kGlDirtyMultisample, 0x3E0u},
    };
    for (const GroupCase &c : cases) {
        const std::vector<Block> blocks = c.blocks(gc_);
        // The push comes before the snapshot, so a push that itself altered the live state would
        // not be noticed here; what is compared is the state right after the push with the state
        // after the pop.
        Push(c.bit);
        ASSERT_EQ(TakeError(), 0u) << c.name;
        const std::vector<uint8_t> before = Bytes(blocks);
        Scribble(blocks, 0x3D);
        // Guards against an empty check: if the blocks already held the scribbled bytes, the
        // comparison after the pop would pass even if nothing was restored.
        ASSERT_NE(Bytes(blocks), before) << c.name;
        // Cleared between push and pop, so that marks found afterwards can come only from the pop.
        std::memset(&gc_->dirty, 0, sizeof gc_->dirty);
        Pop();
        EXPECT_EQ(TakeError(), 0u) << c.name;
        EXPECT_EQ(Bytes(blocks), before) << c.name;
        if (c.word) {
            // Comparing with the full mask demands every bit: for LINE, 0x780000 is bits 19 to 22,
            // and three of the four would fail.
            EXPECT_EQ(gc_->dirty.word[c.word] & c.bits, c.bits) << c.name;
            // The summary word has one bit per dirty word, at the position of that word's index.
            EXPECT_NE(gc_->dirty.word[kGlDirtySummary] & (1u << c.word), 0u) << c.name;
        }
        EXPECT_EQ(GetInteger(GL_ATTRIB_STACK_DEPTH), 0) << c.name;
    }
}

TEST_F(GlAttribStack, GroupsCarryTheirCapabilities)
{
    using namespace gl;
    struct Case {
        const char *name;
        uint32_t bit, cap;
    };
    // Some capabilities appear under two groups, such as the depth test under GL_ENABLE_BIT and
    // GL_DEPTH_BUFFER_BIT, so both ways of saving them are exercised.
    const Case cases[] = {
        {"enable: depth test", GL_ENABLE_BIT, GL_DEPTH_TEST},
        {"enable: lighting", GL_ENABLE_BIT, GL_LIGHTING},
        {"enable: light 3", GL_ENABLE_BIT, GL_LIGHT3},
        {"enable: clip plane 2", GL_ENABLE_BIT, GL_CLIP_PLANE2},
        {"enable: 2D texture", GL_ENABLE_BIT, GL_TEXTURE_2D},
        {"depth buffer: depth test", GL_DEPTH_BUFFER_BIT, GL_DEPTH_TEST},
        {"polygon stipple: its enable", GL_POLYGON_STIPPLE_BIT, GL_POLYGON_STIPPLE},
        {"polygon: offset fill", GL_POLYGON_BIT, GL_POLYGON_OFFSET_FILL},
        {"line: stipple", GL_LINE_BIT, GL_LINE_STIPPLE},
        {"lighting: light 5", GL_LIGHTING_BIT, GL_LIGHT5},
        {"fog", GL_FOG_BIT, GL_FOG},
        {"stencil", GL_STENCIL_BUFFER_BIT, GL_STENCIL_TEST},
        {"transform: normalize", GL_TRANSFORM_BIT, GL_NORMALIZE},
        {"transform: clip plane 0", GL_TRANSFORM_BIT, GL_CLIP_PLANE0},
        {"color buffer: blend", GL_COLOR_BUFFER_BIT, GL_BLEND},
        {"color buffer: alpha test", GL_COLOR_BUFFER_BIT, GL_ALPHA_TEST},
        {"scissor", GL_SCISSOR_BIT, GL_SCISSOR_TEST},
        {"eval: auto normal", GL_EVAL_BIT, GL_AUTO_NORMAL},
        {"multisample: alpha to one", GL_MULTISAMPLE_BIT, GL_SAMPLE_ALPHA_TO_ONE},
    };
    for (const Case &c : cases) {
        // Each row needs its capability off at the start; one that is on by default, as GL_DITHER
        // is, could not be listed here.
        ASSERT_EQ(IsEnabled(c.cap), 0) << c.name;
        Push(c.bit);
        Enable(c.cap);
        ASSERT_EQ(IsEnabled(c.cap), 1) << c.name;
        Pop();
        EXPECT_EQ(TakeError(), 0u) << c.name;
        EXPECT_EQ(IsEnabled(c.cap), 0) << c.name << " is off again";
        // A group without the flag leaves it as set.
        Push(GL_LIST_BIT);
        // The list group saves the list base and no capability, so the pop must leave this one on.
        // That shows the earlier restore came from the group's own bit and not from a pop that
        // resets everything.
        Enable(c.cap);
        Pop();
        EXPECT_EQ(IsEnabled(c.cap), 1) << c.name << " outside its group";
        // Switched off by hand, since the pop just left it on and a later row may use the same
        // capability.
        Stub<Fn1>(kGlSlotDisable)(c.cap);
    }
}

TEST_F(GlAttribStack, TheEnableAreaComesBackWholeAndTheTransformModeWithIt)
{
    using namespace gl;
    // A copy of the whole structure, so that fields kept beside the plain flags, such as the
    // enabled unit mask and the effective targets, have to match too.
    const __GlEnableState before = gc_->enables;
    Push(GL_ENABLE_BIT | GL_TRANSFORM_BIT);
    // Two groups in one call take one stack level, not two.
    EXPECT_EQ(GetInteger(GL_ATTRIB_STACK_DEPTH), 1);
    for (uint32_t cap :
         {GL_DEPTH_TEST, GL_LIGHTING, GL_LIGHT3, GL_CLIP_PLANE2, GL_TEXTURE_2D, GL_BLEND, GL_FOG})
        Enable(cap);
    Stub<Fn1>(kGlSlotMatrixMode)(GL_PROJECTION);
    Pop();
    EXPECT_EQ(std::memcmp(&gc_->enables, &before, sizeof before), 0);
    EXPECT_EQ(gc_->transform.matrixMode, GL_MODELVIEW);
    // Tests the procedures that go with the mode, not just its value. Had only matrixMode come
    // back, this push would land on the projection stack and the depths would read 1 and 2 in
    // place of 2 and 1.
    Stub<Fn0>(kGlSlotPushMatrix)();
    EXPECT_EQ(GetInteger(GL_MODELVIEW_STACK_DEPTH), 2) << "glPushMatrix works on the modelview stack";
    EXPECT_EQ(GetInteger(GL_PROJECTION_STACK_DEPTH), 1);
}

TEST_F(GlAttribStack, DepthLimitsAndErrors)
{
    using namespace gl;
    // Sixteen pushes fill the stack exactly without an error; the seventeenth is the one that must
    // overflow.
    for (int i = 0; i < 16; ++i)
        Push(GL_ALL_ATTRIB_BITS);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(GetInteger(GL_ATTRIB_STACK_DEPTH), 16);
    Push(GL_VIEWPORT_BIT);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_STACK_OVERFLOW));
    // The refused push leaves the depth at 16, so the sixteen pops that follow match the pushes
    // that succeeded and the next one underflows.
    EXPECT_EQ(GetInteger(GL_ATTRIB_STACK_DEPTH), 16);
    for (int i = 0; i < 16; ++i)
        Pop();
    EXPECT_EQ(TakeError(), 0u);
    Pop();
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_STACK_UNDERFLOW));
    EXPECT_EQ(GetInteger(GL_ATTRIB_STACK_DEPTH), 0);

    // The client stack has the same limit of sixteen, counted apart from the server stack, which
    // is empty at this point.
    for (int i = 0; i < 16; ++i)
        PushClient(GL_CLIENT_ALL_ATTRIB_BITS);
    EXPECT_EQ(TakeError(), 0u);
    PushClient(GL_CLIENT_PIXEL_STORE_BIT);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_STACK_OVERFLOW));
    for (int i = 0; i < 16; ++i)
        PopClient();
    EXPECT_EQ(TakeError(), 0u);
    PopClient();
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_STACK_UNDERFLOW));

    // One level goes on each stack first, so that a pop inside glBegin has something it could take
    // and an underflow cannot stand in for the expected error.
    Push(GL_VIEWPORT_BIT);
    PushClient(GL_CLIENT_PIXEL_STORE_BIT);
    // Set in the record directly, which puts the entry points in the inside-glBegin state without
    // starting a primitive.
    gc_->beginState = kGlInBegin;
    const struct {
        const char *name;
        std::function<void()> call;
    } inBegin[] = {
        {"push", [] { Push(GL_VIEWPORT_BIT); }},
        {"pop", [] { Pop(); }},
        {"push client", [] { PushClient(GL_CLIENT_PIXEL_STORE_BIT); }},
        {"pop client", [] { PopClient(); }},
    };
    for (const auto &c : inBegin) {
        c.call();
        EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION)) << c.name;
    }
    // Has to be idle again before the depth is read, because glGetIntegerv is also refused between
    // glBegin and glEnd.
    gc_->beginState = kGlIdle;
    EXPECT_EQ(GetInteger(GL_ATTRIB_STACK_DEPTH), 1) << "nothing pushed or popped inside glBegin";
    Pop();
    // The client depth is not queried; this pop succeeding without an error shows that the level
    // pushed earlier is still there.
    PopClient();
    EXPECT_EQ(TakeError(), 0u);
}

TEST_F(GlAttribStack, ClientGroupsRestorePixelStoreBindingsAndArrays)
{
    using namespace gl;
    uint32_t buffer = 0;
    Stub<GenFn>(kGlSlotGenBuffers)(1, &buffer);
    // Name 0 means no buffer, so a real name is needed to tell the bound state from the restored
    // one.
    ASSERT_NE(buffer, 0u);
    PushClient(GL_CLIENT_PIXEL_STORE_BIT);
    Stub<Fn2>(kGlSlotPixelStorei)(GL_UNPACK_ALIGNMENT, 1);
    Stub<Fn2>(kGlSlotPixelStorei)(GL_PACK_ROW_LENGTH, 17);
    Stub<Fn2>(kGlSlotBindBuffer)(GL_PIXEL_UNPACK_BUFFER, buffer);
    EXPECT_EQ(GetInteger(GL_PIXEL_UNPACK_BUFFER_BINDING), int32_t(buffer));
    PopClient();
    EXPECT_EQ(TakeError(), 0u);
    // The values set after the push, 1 and 17, must give way to the GL defaults of 4 and 0 that
    // were in force when it was made.
    EXPECT_EQ(GetInteger(GL_UNPACK_ALIGNMENT), 4);
    EXPECT_EQ(GetInteger(GL_PACK_ROW_LENGTH), 0);
    EXPECT_EQ(GetInteger(GL_PIXEL_UNPACK_BUFFER_BINDING), 0);

    // Enabled before the push and disabled after it, so the restored value differs from the
    // default and a pop that merely reset the arrays would fail.
    Stub<Fn1>(kGlSlotEnableClientState)(GL_VERTEX_ARRAY);
    ASSERT_EQ(IsEnabled(GL_VERTEX_ARRAY), 0) << "answered by the array state, not glIsEnabled";
    uint8_t on = 0;
    Stub<void(WINAPI *)(uint32_t, uint8_t *)>(kGlSlotGetBooleanv)(GL_VERTEX_ARRAY, &on);
    ASSERT_EQ(on, 1);
    PushClient(GL_CLIENT_VERTEX_ARRAY_BIT);
    Stub<Fn1>(kGlSlotDisableClientState)(GL_VERTEX_ARRAY);
    // The array buffer binding travels with the vertex array group, as the unpack buffer binding
    // did with the pixel store group above.
    Stub<Fn2>(kGlSlotBindBuffer)(GL_ARRAY_BUFFER, buffer);
    PopClient();
    EXPECT_EQ(TakeError(), 0u);
    Stub<void(WINAPI *)(uint32_t, uint8_t *)>(kGlSlotGetBooleanv)(GL_VERTEX_ARRAY, &on);
    EXPECT_EQ(on, 1) << "the vertex array is enabled again";
    EXPECT_EQ(GetInteger(GL_ARRAY_BUFFER_BINDING), 0);
}

TEST_F(GlAttribStack, TheTextureGroupRebindsAndRestoresTheBoundObjectsParameters)
{
    using namespace gl;
    Stub<Fn2>(kGlSlotBindTexture)(GL_TEXTURE_2D, 5);
    // GL_LINEAR is neither the default minification filter nor the one set after the push, so
    // finding it at the end proves a restore and not a reset.
    Stub<Fn3>(kGlSlotTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    ASSERT_EQ(TakeError(), 0u);
    Push(GL_TEXTURE_BIT);
    Stub<Fn3>(kGlSlotTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // Binding 7 after changing 5 means the pop must restore the parameters of an object that is no
    // longer bound.
    Stub<Fn2>(kGlSlotBindTexture)(GL_TEXTURE_2D, 7);
    Stub<Fn1>(kGlSlotActiveTexture)(GL_TEXTURE1);
    // Unit 1 has had nothing bound, so the query answers 0 although unit 0 holds texture 7.
    EXPECT_EQ(GetInteger(GL_TEXTURE_BINDING_2D), 0);
    Pop();
    EXPECT_EQ(TakeError(), 0u);
    // The active unit has to be back first, because the binding query below answers for whichever
    // unit is active.
    EXPECT_EQ(GetInteger(GL_ACTIVE_TEXTURE), int32_t(GL_TEXTURE0));
    EXPECT_EQ(GetInteger(GL_TEXTURE_BINDING_2D), 5);
    const __GlTextureObject *bound = gc_->texture.boundTextures[0][kGlTex2D];
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->name, 5u);
    EXPECT_EQ(bound->params.minFilter, uint32_t(GL_LINEAR)) << "the parameters it had at the push";
}

// The copy through the runtime's wglCopyContext, the driver's DrvCopyContext
// and the context method.
TEST_F(GlAttribStack, ContextCopyCarriesGroupsWithTheirMarks)
{
    using namespace gl;
    HGLRC second = wglCreateContext(dc_);
    ASSERT_NE(second, nullptr);
    // The lookup takes the handle as a 32-bit value, hence the narrowing through uintptr_t.
    __WglContext *record = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(second)));
    ASSERT_NE(record, nullptr);
    __GlContext *dst = record->gc;
    ASSERT_NE(dst, gc_);

    const float diffuse[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    Stub<void(WINAPI *)(uint32_t, uint32_t, const float *)>(kGlSlotLightfv)(GL_LIGHT2, GL_DIFFUSE, diffuse);
    Enable(GL_LIGHT2);
    // Enabled in the source but in neither group of the copy mask, so it shows that the copy keeps
    // to the groups it was asked for.
    Enable(GL_SCISSOR_TEST);
    Stub<Fn1>(kGlSlotMatrixMode)(GL_PROJECTION);
    ASSERT_EQ(TakeError(), 0u);
    // Cleared so that the marks checked below come from the copy and not from the creation of the
    // context.
    std::memset(&dst->dirty, 0, sizeof dst->dirty);
    ASSERT_TRUE(wglCopyContext(rc_, second, GL_LIGHTING_BIT | GL_TRANSFORM_BIT));
    EXPECT_EQ(std::memcmp(dst->lighting.lights, gc_->lighting.lights, sizeof dst->lighting.lights), 0);
    EXPECT_EQ(dst->enables.lightEnable[2], 1) << "the light enables travel with the lighting group";
    EXPECT_EQ(dst->enables.scissorTest, 0) << "a group not asked for stays";
    EXPECT_EQ(dst->dirty.light[2] & 0x7FFu, 0x7FFu) << "the lights are sent at the next validation";
    // Bit 2 stands for GL_LIGHT2 in the mask of changed lights.
    EXPECT_NE(dst->dirty.word[kGlDirtyLightMask] & (1u << 2), 0u);
    EXPECT_EQ(dst->transform.matrixMode, GL_PROJECTION);
    EXPECT_EQ(dst->transform.push, gc_->transform.push) << "the mode's procedures";
    EXPECT_EQ(dst->dirty.word[kGlDirtyMultisample] & 0x18u, 0x18u);

    // Into the calling thread's current context: the driver refuses.
    EXPECT_FALSE(wglCopyContext(second, rc_, GL_LIGHTING_BIT));
    // From a source current on another thread: refused, nothing copied.
    const float other[4] = {1, 1, 1, 1};
    // Planted in the source so that a copy can be told from the target's own values: lights other
    // than the first start with a black diffuse colour.
    std::memcpy(dst->lighting.lights[2].diffuse, other, sizeof other);
    // With no context current on this thread, the next refusal cannot be blamed on the target
    // being current here.
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    HGLRC third = wglCreateContext(dc_);
    ASSERT_NE(third, nullptr);
    __GlContext *target = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(third)))->gc;
    dst->threadSlot = 3; // as if current on another thread
    EXPECT_FALSE(wglCopyContext(second, third, GL_LIGHTING_BIT));
    EXPECT_NE(std::memcmp(target->lighting.lights[2].diffuse, other, sizeof other), 0);
    // Back to the value of a context that is current nowhere. The same call now succeeds, so the
    // thread slot alone caused the refusal.
    dst->threadSlot = -1;
    EXPECT_TRUE(wglCopyContext(second, third, GL_LIGHTING_BIT));
    EXPECT_EQ(std::memcmp(target->lighting.lights[2].diffuse, other, sizeof other), 0);
    // The fixture's context is made current again before the other two are deleted, so neither
    // deletion touches a current context and TearDown finds the state SetUp left.
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    wglDeleteContext(third);
    wglDeleteContext(second);
}

} // namespace gl_attrib_test
