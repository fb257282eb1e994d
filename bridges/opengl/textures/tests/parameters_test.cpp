// Texture parameters, the texture environment and coordinate generation
// through the entry stubs of a context the runtime created and made current.
#include <cmath>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "textures/objects.h"
#include "wgl/wgl_layer.h"

namespace gl_tex_params_test
{

// Drives texture parameter, level query, texture environment and coordinate generation calls
// through the driver's entry stubs and then reads the context's own state to see what they did.
// The small wrappers cast a slot's stub to its real signature, so a call acts on whichever context
// is current. The fixture opens a window context, and the tests look at three things behind its
// gc_ pointer: the recorded error, the stored values and the per-unit dirty words. A typical check
// clears the error and dirty words, makes one call, then compares all three. Several tests run a
// table of cases against one context, so accepted values build up and later checks depend on the
// table's order.
template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
// The name is pasted onto kGlSlot, so BindTexture selects kGlSlotBindTexture. The commas of a
// signature sit inside its parentheses, which lets the preprocessor take the whole type as one
// argument. The signature must match the entry exactly, WINAPI included, because the cast removes
// any check by the compiler.
#define TP_CALL(name, sig) Stub<sig>(kGlSlot##name)

using U = uint32_t;
using I = int32_t;

void BindTexture(U t, U n) { TP_CALL(BindTexture, void(WINAPI *)(U, U))(t, n); }
void ActiveTexture(U t) { TP_CALL(ActiveTexture, void(WINAPI *)(U))(t); }
void TexParameterf(U t, U p, float v) { TP_CALL(TexParameterf, void(WINAPI *)(U, U, float))(t, p, v); }
void TexParameterfv(U t, U p, const float *v) { TP_CALL(TexParameterfv, void(WINAPI *)(U, U, const float *))(t, p, v); }
void TexParameteri(U t, U p, I v) { TP_CALL(TexParameteri, void(WINAPI *)(U, U, I))(t, p, v); }
void TexParameteriv(U t, U p, const I *v) { TP_CALL(TexParameteriv, void(WINAPI *)(U, U, const I *))(t, p, v); }
void TexParameterIiv(U t, U p, const I *v) { TP_CALL(TexParameterIiv, void(WINAPI *)(U, U, const I *))(t, p, v); }
void TexParameterIuiv(U t, U p, const U *v) { TP_CALL(TexParameterIuiv, void(WINAPI *)(U, U, const U *))(t, p, v); }
void GetTexParameterfv(U t, U p, float *v) { TP_CALL(GetTexParameterfv, void(WINAPI *)(U, U, float *))(t, p, v); }
void GetTexParameteriv(U t, U p, I *v) { TP_CALL(GetTexParameteriv, void(WINAPI *)(U, U, I *))(t, p, v); }
void GetTexParameterIiv(U t, U p, I *v) { TP_CALL(GetTexParameterIiv, void(WINAPI *)(U, U, I *))(t, p, v); }
void GetTexLevelParameteriv(U t, I l, U p, I *v)
{
    TP_CALL(GetTexLevelParameteriv, void(WINAPI *)(U, I, U, I *))(t, l, p, v);
}
void TexEnvf(U t, U p, float v) { TP_CALL(TexEnvf, void(WINAPI *)(U, U, float))(t, p, v); }
void TexEnvfv(U t, U p, const float *v) { TP_CALL(TexEnvfv, void(WINAPI *)(U, U, const float *))(t, p, v); }
void TexEnvi(U t, U p, I v) { TP_CALL(TexEnvi, void(WINAPI *)(U, U, I))(t, p, v); }
void TexEnviv(U t, U p, const I *v) { TP_CALL(TexEnviv, void(WINAPI *)(U, U, const I *))(t, p, v); }
void GetTexEnvfv(U t, U p, float *v) { TP_CALL(GetTexEnvfv, void(WINAPI *)(U, U, float *))(t, p, v); }
void GetTexEnviv(U t, U p, I *v) { TP_CALL(GetTexEnviv, void(WINAPI *)(U, U, I *))(t, p, v); }
void TexGeni(U c, U p, I v) { TP_CALL(TexGeni, void(WINAPI *)(U, U, I))(c, p, v); }
void TexGenfv(U c, U p, const float *v) { TP_CALL(TexGenfv, void(WINAPI *)(U, U, const float *))(c, p, v); }
void GetTexGenfv(U c, U p, float *v) { TP_CALL(GetTexGenfv, void(WINAPI *)(U, U, float *))(c, p, v); }
void GetTexGendv(U c, U p, double *v) { TP_CALL(GetTexGendv, void(WINAPI *)(U, U, double *))(c, p, v); }
void Translatef(float x, float y, float z) { TP_CALL(Translatef, void(WINAPI *)(float, float, float))(x, y, z); }
void Rotatef(float a, float x, float y, float z)
{
    TP_CALL(Rotatef, void(WINAPI *)(float, float, float, float))(a, x, y, z);
}
void Scalef(float x, float y, float z) { TP_CALL(Scalef, void(WINAPI *)(float, float, float))(x, y, z); }
void LoadIdentity() { TP_CALL(LoadIdentity, void(WINAPI *)())(); }

class GlTexState : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("TexStateGlWindow");
        // A fatal assertion inside OpenWindowContext returns from that function alone, so without
        // this test the next line could use a context that was never opened.
        if (HasFatalFailure())
            return;
        // Errors left by context creation are dropped here, so the first TakeError of a test
        // reports that test's own calls.
        gc_->error = 0;
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // Reads the field directly and resets it, so an error cannot leak into the next check. Calling
    // it twice in a row gives the error and then 0.
    uint32_t TakeError()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
    // Zeroes both words of the pairs and the unit mask. In these tests word 0 receives the
    // environment and generation marks and word 1 the texture parameter marks. It acts on gc_, so
    // a second context has to be cleared by hand.
    void ClearDirty()
    {
        for (auto &pair : gc_->dirty.unit)
            pair[0] = pair[1] = 0;
        gc_->dirty.unitMask = 0;
    }
    void ForwardCompatible(bool on)
    {
        // Turning it on adds bit 0x100 and keeps the rest of the word, while turning it off clears
        // the whole second byte: 0x0302 becomes 0x0002. Tests that turn it on put it back off
        // before their closing checks.
        gc_->profileWord = on ? (gc_->profileWord | 0x100) : (gc_->profileWord & ~0xFF00);
    }
    // Gives the context's own pointer, not a copy, so reads through it see the changes of later
    // calls.
    __GlTextureObject *Bound(uint32_t unit, int32_t kind) const { return gc_->texture.boundTextures[unit][kind]; }
};

// Which setter form a case uses.
enum Form { kF, kFv, kI, kIv };

// One setter call and the error it must record, where an error of 0 means the value is accepted.
struct ParamCase {
    const char *what;
    bool forwardCompatible;
    uint32_t target;
    Form form;
    uint32_t pname;
    // Held as a float for all forms and cast to int32_t for the integer ones. Enum values survive
    // this exactly, since a float represents whole numbers up to 2^24 without loss.
    float value;
    uint32_t error;
};

TEST_F(GlTexState, ParameterSettersAcceptAndRefuseByTheirRules)
{
    // The pairs mark where a rule changes. Base level -0.5 becomes 0 and passes while -1.0 is
    // refused, and priority is refused as a scalar but taken as a vector in a forward-compatible
    // context. Accepted rows stay in force for the checks after the loop.
    const ParamCase cases[] = {
        {"rectangle refuses repeat", false, gl::GL_TEXTURE_RECTANGLE, kI, gl::GL_TEXTURE_WRAP_S, float(gl::GL_REPEAT), GL_INVALID_ENUM},
        {"rectangle takes clamp to edge", false, gl::GL_TEXTURE_RECTANGLE, kI, gl::GL_TEXTURE_WRAP_S, float(gl::GL_CLAMP_TO_EDGE), 0},
        {"rectangle refuses mipmap filters", false, gl::GL_TEXTURE_RECTANGLE, kI, gl::GL_TEXTURE_MIN_FILTER, float(gl::GL_LINEAR_MIPMAP_LINEAR), GL_INVALID_ENUM},
        {"clamp in a forward-compatible context", true, gl::GL_TEXTURE_2D, kI, gl::GL_TEXTURE_WRAP_T, float(gl::GL_CLAMP), GL_INVALID_OPERATION},
        {"clamp to border in a forward-compatible context", true, gl::GL_TEXTURE_2D, kFv, gl::GL_TEXTURE_WRAP_R, float(gl::GL_CLAMP_TO_BORDER), GL_INVALID_OPERATION},
        {"clamp otherwise", false, gl::GL_TEXTURE_2D, kI, gl::GL_TEXTURE_WRAP_T, float(gl::GL_CLAMP), 0},
        {"scalar priority in a forward-compatible context", true, gl::GL_TEXTURE_2D, kI, gl::GL_TEXTURE_PRIORITY, 1.0f, GL_INVALID_OPERATION},
        {"vector priority in a forward-compatible context", true, gl::GL_TEXTURE_2D, kFv, gl::GL_TEXTURE_PRIORITY, 0.5f, 0},
        {"scalar border colour", false, gl::GL_TEXTURE_2D, kF, gl::GL_TEXTURE_BORDER_COLOR, 1.0f, GL_INVALID_ENUM},
        {"base level -0.5", false, gl::GL_TEXTURE_2D, kFv, gl::GL_TEXTURE_BASE_LEVEL, -0.5f, 0},
        {"base level -1.0", false, gl::GL_TEXTURE_2D, kFv, gl::GL_TEXTURE_BASE_LEVEL, -1.0f, GL_INVALID_VALUE},
        {"generate mipmap 2.0", false, gl::GL_TEXTURE_2D, kF, gl::GL_GENERATE_MIPMAP, 2.0f, GL_INVALID_ENUM},
        {"generate mipmap 256.0", false, gl::GL_TEXTURE_2D, kF, gl::GL_GENERATE_MIPMAP, 256.0f, 0},
        {"anisotropy 0.5", false, gl::GL_TEXTURE_2D, kF, gl::GL_TEXTURE_MAX_ANISOTROPY_EXT, 0.5f, GL_INVALID_VALUE},
        {"buffer target", false, gl::GL_TEXTURE_BUFFER, kI, gl::GL_TEXTURE_MIN_FILTER, float(gl::GL_LINEAR), GL_INVALID_ENUM},
        {"unknown pname", false, gl::GL_TEXTURE_2D, kFv, 0x1234, 0.0f, GL_INVALID_ENUM},
        {"compare function above always", false, gl::GL_TEXTURE_2D, kI, gl::GL_TEXTURE_COMPARE_FUNC, float(gl::GL_ALWAYS + 1), GL_INVALID_ENUM},
    };
    for (const ParamCase &c : cases) {
        SCOPED_TRACE(c.what);
        ForwardCompatible(c.forwardCompatible);
        // A negative kind means the target has no slot in boundTextures. It must not be used as an
        // index, so such a case checks the error alone.
        const int32_t kind = __glTextureKindOfTarget(c.target);
        // Copied by value before the call. A reference would follow the object and the comparison
        // below would hold whatever the setter did.
        const __GlTexParams before = kind >= 0 ? Bound(0, kind)->params : __GlTexParams{};
        ClearDirty();
        // Four elements even though one carries the value, because a vector setter may read four
        // for a colour parameter.
        const float fv[4] = {c.value, 0, 0, 0};
        const int32_t iv[4] = {int32_t(c.value), 0, 0, 0};
        switch (c.form) {
        case kF: TexParameterf(c.target, c.pname, c.value); break;
        case kFv: TexParameterfv(c.target, c.pname, fv); break;
        case kI: TexParameteri(c.target, c.pname, int32_t(c.value)); break;
        case kIv: TexParameteriv(c.target, c.pname, iv); break;
        }
        EXPECT_EQ(TakeError(), c.error);
        if (c.error && kind >= 0) {
            EXPECT_EQ(std::memcmp(&before, &Bound(0, kind)->params, sizeof before), 0) << "nothing stored";
            EXPECT_EQ(gc_->dirty.unit[0][1], 0u) << "nothing marked";
        }
        // An accepted call must mark the unit even if the stored value stays the same, as with
        // base level -0.5, which stores the default 0.
        if (!c.error) {
            EXPECT_NE(gc_->dirty.unit[0][1], 0u);
        }
    }
    ForwardCompatible(false);
    // These values are what the table left behind: 0.5 is from the vector priority case, since the
    // scalar 1.0 was refused, and the base level is still 0 because -1.0 was refused after -0.5
    // had stored 0.
    const __GlTexParams &p = Bound(0, kGlTex2D)->params;
    EXPECT_EQ(p.baseLevel, 0);
    EXPECT_EQ(p.generateMipmap, 0) << "256 has low byte 0";
    EXPECT_EQ(p.priority, 0.5f);
    // The two ends of the range differ: 0.5 was refused with an error in the table, but a value
    // that is too large is accepted and reduced.
    TexParameterf(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MAX_ANISOTROPY_EXT, 1000.0f);
    EXPECT_EQ(p.maxAnisotropy, float(gc_->limits.maxAnisotropy)) << "above the limit stores the limit";
}

TEST_F(GlTexState, BorderColourFormsConvertAndQueriesGiveThemBack)
{
    // The normalized form maps c to (2c + 1) / (2^32 - 1) and clamps to 0..1. 2147483647 gives
    // 4294967295 / 4294967295 = 1, 0 gives 1 / 4294967295, and the two negative inputs fall below
    // zero and store 0.
    const int32_t iv[4] = {2147483647, 0, -2147483647 - 1, -1};
    TexParameteriv(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_BORDER_COLOR, iv);
    // Points into the live object, so the later checks through b see what the most recent setter
    // stored.
    const float *b = Bound(0, kGlTex2D)->params.borderColor;
    EXPECT_EQ(b[0], 1.0f);
    EXPECT_EQ(b[1], float(1.0 / 4294967295.0));
    EXPECT_EQ(b[2], 0.0f);
    EXPECT_EQ(b[3], 0.0f);
    // The integer form not clamped; its query gives the integers back with
    // query clamping off (a floating-point configuration, fixed-only rule).
    const int32_t ints[4] = {-5, 300, 7, 1};
    TexParameterIiv(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_BORDER_COLOR, ints);
    EXPECT_EQ(b[0], -5.0f);
    EXPECT_EQ(b[1], 300.0f);
    gc_->config.words[1] = 1;
    int32_t back[4] = {};
    GetTexParameterIiv(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_BORDER_COLOR, back);
    EXPECT_EQ(std::vector<int32_t>(back, back + 4), std::vector<int32_t>(ints, ints + 4));
    // With clamping back on, the stored -5 and 300 read as 0 and 1. The stored values themselves
    // are unchanged.
    gc_->config.words[1] = 0;
    float f[4] = {};
    GetTexParameterfv(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_BORDER_COLOR, f);
    EXPECT_EQ(f[0], 0.0f) << "clamped first";
    EXPECT_EQ(f[1], 1.0f);
    int32_t i[4] = {};
    GetTexParameteriv(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_BORDER_COLOR, i);
    // The integer query reverses the mapping after the clamp: (1 x (2^32 - 1) - 1) / 2 =
    // 2147483647.
    EXPECT_EQ(i[1], 2147483647);
    EXPECT_EQ(i[0], 0) << "(0 x (2^32 - 1) - 1) / 2 truncated";
    const uint32_t uiv[4] = {0xFFFFFFFFu, 1, 2, 3};
    TexParameterIuiv(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_BORDER_COLOR, uiv);
    // 4294967295 needs 32 significant bits and a float holds 24, so the conversion rounds up to
    // 2^32.
    EXPECT_EQ(b[0], 4294967296.0f);
    EXPECT_EQ(TakeError(), 0u);
    TexParameterIiv(gl::GL_TEXTURE_2D_ARRAY, gl::GL_TEXTURE_BORDER_COLOR, ints);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM) << "the integer forms take five targets";

    TexParameterf(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_PRIORITY, 0.75f);
    TexParameterf(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MIN_LOD, -1000.0f);
    // Starts at a value that no answer below equals, so the 0 read for the priority proves that
    // the query wrote it. 0.75 gives 0 because this query truncates and does not round.
    int32_t one = 7;
    GetTexParameteriv(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_PRIORITY, &one);
    EXPECT_EQ(one, 0);
    GetTexParameteriv(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MIN_LOD, &one);
    EXPECT_EQ(one, -1000);
    GetTexParameteriv(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_COMPARE_FAIL_VALUE_ARB, &one);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
}

TEST_F(GlTexState, MinFilterChangesClearTheCompletenessCacheOnlyWhenTheyChange)
{
    BindTexture(gl::GL_TEXTURE_2D, 4);
    __GlTextureObject *t = Bound(0, kGlTex2D);
    // Sets the filter to a known value first, so that the same call after the flags are raised is
    // certain to change nothing.
    TexParameteri(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MIN_FILTER, gl::GL_LINEAR);
    // The flags are raised by hand, because this texture has no images from which the driver could
    // establish completeness.
    t->flags |= kGlTexCompletenessKnown | kGlTexComplete;
    TexParameteri(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MIN_FILTER, gl::GL_LINEAR);
    EXPECT_TRUE(t->flags & kGlTexCompletenessKnown) << "same filter keeps the cache";
    TexParameteri(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MIN_FILTER, gl::GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_FALSE(t->flags & (kGlTexCompletenessKnown | kGlTexComplete));
    // The filter change has just cleared the flag, so it must be raised again before the level
    // setter can be seen to clear it.
    t->flags |= kGlTexCompletenessKnown;
    TexParameteri(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MAX_LEVEL, 3);
    EXPECT_FALSE(t->flags & kGlTexCompletenessKnown) << "levels always clear it";
}

TEST_F(GlTexState, AChangeReachesEveryUnitHoldingTheObject)
{
    BindTexture(gl::GL_TEXTURE_2D, 9);
    ActiveTexture(gl::GL_TEXTURE0 + 5);
    BindTexture(gl::GL_TEXTURE_2D, 9);
    ActiveTexture(gl::GL_TEXTURE0 + 3);
    // Unit 3 gets a different object of a different kind, as a control that must stay unmarked
    // when texture 9 changes.
    BindTexture(gl::GL_TEXTURE_3D, 9 + 1);
    ActiveTexture(gl::GL_TEXTURE0);
    __GlTextureObject *t = Bound(0, kGlTex2D);
    // Both units must hold the same object, or the loop below would say nothing about a change
    // being spread.
    ASSERT_EQ(t, Bound(5, kGlTex2D));
    const int32_t version = t->paramVersion;
    ClearDirty();
    TexParameteri(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MAG_FILTER, gl::GL_NEAREST);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(t->params.magFilter, gl::GL_NEAREST);
    // A unit keeps its own copy of the parameters beside the pointer to the object. Both copies
    // must receive the value and end at the object's final version, or they would later count as
    // stale.
    for (uint32_t unit : {0u, 5u}) {
        SCOPED_TRACE(unit);
        EXPECT_EQ(gc_->texture.units[unit].bindings[kGlTex2D].params.magFilter, gl::GL_NEAREST);
        // Compared for equality, so a filter change that marked further parameters as well would
        // fail.
        EXPECT_EQ(gc_->dirty.unit[unit][1], uint32_t(kGlUnitMagFilter));
        EXPECT_TRUE(gc_->dirty.unitMask >> unit & 1);
        EXPECT_EQ(gc_->texture.units[unit].bindings[kGlTex2D].paramVersion, t->paramVersion);
    }
    EXPECT_EQ(gc_->dirty.unit[3][1], 0u);
    // One accepted change moves the version by two in total here, and the refused call that
    // follows must leave it at that number.
    EXPECT_EQ(t->paramVersion, version + 2);
    // A refused value reaches no unit and records one error.
    TexParameteri(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MAG_FILTER, gl::GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    EXPECT_EQ(t->paramVersion, version + 2);
}

TEST_F(GlTexState, LevelQueriesResolveTheirTargets)
{
    BindTexture(gl::GL_TEXTURE_CUBE_MAP, 2);
    __GlTextureObject *cube = Bound(0, kGlTexCubeMap);
    ASSERT_EQ(cube->faceCount, 6);
    // Writes a width straight into face 3, level 1, so the query can be tested without specifying
    // an image. The faces run +X, -X, +Y, -Y, +Z, -Z from 0, so negative Y is 3 and positive Y is
    // 2, which still has width 0.
    cube->faces[3][1].width = 16;
    int32_t v = -1;
    // A level belongs to a single face, so the cube map target as a whole is refused and v keeps
    // its -1.
    GetTexLevelParameteriv(gl::GL_TEXTURE_CUBE_MAP, 1, gl::GL_TEXTURE_WIDTH, &v);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    GetTexLevelParameteriv(gl::GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, 1, gl::GL_TEXTURE_WIDTH, &v);
    EXPECT_EQ(v, 16) << "face 3";
    GetTexLevelParameteriv(gl::GL_TEXTURE_CUBE_MAP_POSITIVE_Y, 1, gl::GL_TEXTURE_WIDTH, &v);
    EXPECT_EQ(v, 0);
    GetTexLevelParameteriv(gl::GL_PROXY_TEXTURE_2D, 0, gl::GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &v);
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION);
    // Levels count from 0, so the limit itself is the first number out of range.
    GetTexLevelParameteriv(gl::GL_TEXTURE_2D, int32_t(gc_->limits.mipmapLevels), gl::GL_TEXTURE_WIDTH, &v);
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE);
    GetTexLevelParameteriv(gl::GL_TEXTURE_2D, 0, gl::GL_TEXTURE_INTERNAL_FORMAT, &v);
    EXPECT_EQ(v, 1) << "never specified";
    // Reset so that the 0 expected next must come from the query and not from an earlier answer.
    v = -1;
    GetTexLevelParameteriv(gl::GL_TEXTURE_2D, 0, gl::GL_TEXTURE_RED_SIZE, &v);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(TakeError(), 0u);
}

// The environment counterpart of ParamCase. Its value is an integer, converted to float for the
// two float forms.
struct EnvCase {
    const char *what;
    bool forwardCompatible;
    uint32_t target;
    Form form;
    uint32_t pname;
    int32_t value;
    uint32_t error;
};

TEST_F(GlTexState, EnvironmentSettersAcceptAndRefuseByTheirRules)
{
    // Order matters for the checks after the loop. Combine stays the mode because the later mode
    // calls are refused, texture 5 replaces zero as the source and outlives the refused texture 8,
    // and the lod bias of 1 comes from the vector case.
    const EnvCase cases[] = {
        {"combine mode", false, gl::GL_TEXTURE_ENV, kI, gl::GL_TEXTURE_ENV_MODE, int32_t(gl::GL_COMBINE), 0},
        {"replace - 1", false, gl::GL_TEXTURE_ENV, kI, gl::GL_TEXTURE_ENV_MODE, int32_t(gl::GL_REPLACE - 1), GL_INVALID_ENUM},
        {"scalar colour", false, gl::GL_TEXTURE_ENV, kF, gl::GL_TEXTURE_ENV_COLOR, 1, GL_INVALID_ENUM},
        {"source zero", false, gl::GL_TEXTURE_ENV, kI, gl::GL_SOURCE1_RGB, int32_t(gl::GL_ZERO), 0},
        {"source texture 5", false, gl::GL_TEXTURE_ENV, kI, gl::GL_SOURCE1_RGB, int32_t(gl::GL_TEXTURE0 + 5), 0},
        {"source texture 8", false, gl::GL_TEXTURE_ENV, kI, gl::GL_SOURCE1_RGB, int32_t(gl::GL_TEXTURE0 + 8), GL_INVALID_ENUM},
        {"alpha dot3", false, gl::GL_TEXTURE_ENV, kI, gl::GL_COMBINE_ALPHA, int32_t(gl::GL_DOT3_RGBA), GL_INVALID_ENUM},
        {"rgb dot3", false, gl::GL_TEXTURE_ENV, kI, gl::GL_COMBINE_RGB, int32_t(gl::GL_DOT3_RGBA), 0},
        {"alpha operand colour", false, gl::GL_TEXTURE_ENV, kI, gl::GL_OPERAND0_ALPHA, int32_t(gl::GL_SRC_COLOR), GL_INVALID_ENUM},
        {"forward-compatible env", true, gl::GL_TEXTURE_ENV, kI, gl::GL_TEXTURE_ENV_MODE, int32_t(gl::GL_ADD), GL_INVALID_OPERATION},
        {"forward-compatible coord replace", true, gl::GL_POINT_SPRITE, kI, gl::GL_COORD_REPLACE, 1, 0},
        {"forward-compatible scalar lod bias", true, gl::GL_TEXTURE_FILTER_CONTROL, kF, gl::GL_TEXTURE_LOD_BIAS, 1, GL_INVALID_OPERATION},
        {"forward-compatible vector lod bias", true, gl::GL_TEXTURE_FILTER_CONTROL, kFv, gl::GL_TEXTURE_LOD_BIAS, 1, 0},
        {"filter control other pname", false, gl::GL_TEXTURE_FILTER_CONTROL, kF, gl::GL_TEXTURE_ENV_MODE, 1, GL_INVALID_ENUM},
        {"unknown target", false, 0x1234, kI, gl::GL_TEXTURE_ENV_MODE, int32_t(gl::GL_ADD), GL_INVALID_ENUM},
    };
    for (const EnvCase &c : cases) {
        SCOPED_TRACE(c.what);
        ForwardCompatible(c.forwardCompatible);
        // The whole unit is copied, so a refused call is caught if it alters any field of it, not
        // just the one it named.
        const __GlTexUnit before = gc_->texture.units[0];
        ClearDirty();
        const float fv[4] = {float(c.value), 0, 0, 0};
        const int32_t iv[4] = {c.value, 0, 0, 0};
        switch (c.form) {
        case kF: TexEnvf(c.target, c.pname, float(c.value)); break;
        case kFv: TexEnvfv(c.target, c.pname, fv); break;
        case kI: TexEnvi(c.target, c.pname, c.value); break;
        case kIv: TexEnviv(c.target, c.pname, iv); break;
        }
        EXPECT_EQ(TakeError(), c.error);
        if (c.error) {
            EXPECT_EQ(std::memcmp(&before, &gc_->texture.units[0], sizeof before), 0);
            EXPECT_EQ(gc_->dirty.unit[0][0], 0u);
        } else {
            EXPECT_NE(gc_->dirty.unit[0][0], 0u);
        }
    }
    ForwardCompatible(false);
    int32_t mode = 0;
    GetTexEnviv(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_MODE, &mode);
    EXPECT_EQ(uint32_t(mode), 0x8570u);
    EXPECT_EQ(gc_->texture.units[0].env.source1Rgb, gl::GL_TEXTURE0 + 5);
    EXPECT_EQ(gc_->texture.units[0].lodBias, 1.0f);
    ClearDirty();
    TexEnvf(gl::GL_TEXTURE_ENV, gl::GL_RGB_SCALE, 3.0f);
    EXPECT_EQ(gc_->texture.units[0].env.rgbScale, 3.0f);
    // Equality shows that the scale change marks this single bit and no other in the word.
    EXPECT_EQ(gc_->dirty.unit[0][0], 0x20000000u);
}

TEST_F(GlTexState, EnvironmentColourFormsAndQueries)
{
    const float colour[4] = {2.0f, -1.0f, 0.5f, 1.0f};
    TexEnvfv(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_COLOR, colour);
    EXPECT_EQ(gc_->texture.units[0].env.color[0], 2.0f) << "stored unclamped";
    EXPECT_EQ(gc_->dirty.unit[0][0] & 0x4000u, 0x4000u);
    // The values expected below assume clamped queries, so the test stops here if the
    // configuration does not clamp.
    ASSERT_TRUE(__glIsQueryColorClamped(gc_));
    float f[4] = {};
    GetTexEnvfv(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_COLOR, f);
    EXPECT_EQ(std::vector<float>(f, f + 4), (std::vector<float>{1.0f, 0.0f, 0.5f, 1.0f}));
    // Integers use the same mapping as the border colour, so 0 stores 1 / (2^32 - 1) and not 0.
    // The query undoes it: that tiny value times (2^32 - 1), less 1, is almost 0, and half of it
    // truncates to 0.
    const int32_t iv[4] = {2147483647, 0, 0, 2147483647};
    TexEnviv(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_COLOR, iv);
    const float tiny = float(1.0 / 4294967295.0);
    const float *c = gc_->texture.units[0].env.color;
    EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{1.0f, tiny, tiny, 1.0f}));
    int32_t back[4] = {};
    GetTexEnviv(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_COLOR, back);
    EXPECT_EQ(std::vector<int32_t>(back, back + 4), std::vector<int32_t>(iv, iv + 4));
}

// The inverse of a column-major 4x4 matrix in double precision.
std::vector<double> Inverse(const float *m)
{
    // Gauss-Jordan elimination on the matrix with the identity beside it: once the left half has
    // become the identity, the right half is the inverse. The input must be invertible, since a
    // singular matrix leads to a division by zero.
    double a[4][8] = {};
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++)
            a[r][c] = m[4 * c + r];
        a[r][4 + r] = 1.0;
    }
    for (int col = 0; col < 4; col++) {
        // Takes the largest remaining entry of the column as pivot, which avoids dividing by a
        // zero on the diagonal and keeps rounding errors small. If the row is already in place,
        // the swap exchanges it with itself.
        int pivot = col;
        for (int r = col + 1; r < 4; r++)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        for (int k = 0; k < 8; k++)
            std::swap(a[col][k], a[pivot][k]);
        // Saved first because the loop overwrites a[col][col] with 1 on its way, and the later
        // columns would then be divided by 1.
        const double d = a[col][col];
        for (int k = 0; k < 8; k++)
            a[col][k] /= d;
        for (int r = 0; r < 4; r++) {
            if (r == col)
                continue;
            // Saved for the same reason: the entry becomes 0 when k reaches col, and the columns
            // after it still need the old factor.
            const double f = a[r][col];
            for (int k = 0; k < 8; k++)
                a[r][k] -= f * a[col][k];
        }
    }
    std::vector<double> inv(16); // row-major
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            inv[4 * r + c] = a[r][4 + c];
    return inv;
}

TEST_F(GlTexState, EyePlanesAreTakenThroughTheInverseModelviewOfTheCall)
{
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*transform)();
        float plane[4];
    };
    const Case cases[] = {
        {"translation by (5, 0, 0)", [] { Translatef(5, 0, 0); }, {1, 0, 0, 0}},
        {"rotation, scale and translation",
         [] {
             Rotatef(30, 0, 0, 1);
             Scalef(2, 4, 0.5f);
             Translatef(1, -2, 3);
         },
         {0.25f, -1, 2, 0.5f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Transforms multiply onto the current matrix, so without this reset the second case would
        // include the translation of the first.
        LoadIdentity();
        c.transform();
        TexGenfv(gl::GL_S, gl::GL_EYE_PLANE, c.plane);
        EXPECT_EQ(TakeError(), 0u);
        // Read from the context after the plane is set but before anything changes the modelview,
        // so it is the matrix the setter used.
        const std::vector<double> inv = Inverse(gc_->transform.modelview.top->matrix.m);
        float stored[4] = {};
        GetTexGenfv(gl::GL_S, gl::GL_EYE_PLANE, stored);
        // Term j sums plane[i] times row i, column j of the inverse. For the translation by 5 the
        // inverse has -5 in row 0, column 3, so the plane (1, 0, 0, 0) becomes (1, 0, 0, -5).
        for (int j = 0; j < 4; j++) {
            double ref = 0;
            for (int i = 0; i < 4; i++)
                ref += double(c.plane[i]) * inv[4 * i + j]; // the plane as a row vector
            EXPECT_NEAR(stored[j], ref, 1e-5) << j;
        }
    }
    LoadIdentity();
    Translatef(5, 0, 0);
    const float plane[4] = {1, 0, 0, 0};
    TexGenfv(gl::GL_T, gl::GL_EYE_PLANE, plane);
    // Brings the total x translation to 12. A plane transformed at query time or transformed again
    // would read -12 in its last term instead of -5.
    Translatef(7, 1, 0);
    double stored[4] = {};
    GetTexGendv(gl::GL_T, gl::GL_EYE_PLANE, stored);
    EXPECT_EQ(std::vector<double>(stored, stored + 4), (std::vector<double>{1, 0, 0, -5}))
        << "a later modelview change leaves the plane";
}

TEST_F(GlTexState, GenerationModesAndTheFirstCallsArraySwitch)
{
    struct Case {
        uint32_t coord, pname;
        int32_t mode;
        uint32_t error;
    };
    // The allowed modes depend on the coordinate: T takes a sphere map but R does not, R takes a
    // reflection map, and Q refuses a normal map. The eye plane needs a vector, so the scalar form
    // refuses it.
    const Case cases[] = {
        {gl::GL_Q, gl::GL_TEXTURE_GEN_MODE, int32_t(gl::GL_NORMAL_MAP), GL_INVALID_ENUM},
        {gl::GL_R, gl::GL_TEXTURE_GEN_MODE, int32_t(gl::GL_SPHERE_MAP), GL_INVALID_ENUM},
        {gl::GL_S, gl::GL_EYE_PLANE, 0, GL_INVALID_ENUM},
        {gl::GL_T, gl::GL_TEXTURE_GEN_MODE, int32_t(gl::GL_SPHERE_MAP), 0},
        {gl::GL_R, gl::GL_TEXTURE_GEN_MODE, int32_t(gl::GL_REFLECTION_MAP), 0},
        {gl::GL_Q, gl::GL_TEXTURE_GEN_MODE, int32_t(gl::GL_OBJECT_LINEAR), 0},
        {gl::GL_Q + 1, gl::GL_TEXTURE_GEN_MODE, int32_t(gl::GL_OBJECT_LINEAR), GL_INVALID_ENUM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.coord);
        TexGeni(c.coord, c.pname, c.mode);
        EXPECT_EQ(TakeError(), c.error);
    }
    // texGen is indexed in the order S, T, R, Q, so 1 is T and 3 is Q. Both hold the last mode
    // accepted for them.
    EXPECT_EQ(gc_->texture.units[0].texGen[1].mode, gl::GL_SPHERE_MAP);
    EXPECT_EQ(gc_->texture.units[0].texGen[3].mode, gl::GL_OBJECT_LINEAR);

    // A fresh switch: the first Q call switches nothing, the first S call
    // does even when refused, and marks the unit.
    gc_->texture.texGenArraysInstalled = 0;
    ClearDirty();
    TexGeni(gl::GL_Q, gl::GL_TEXTURE_GEN_MODE, int32_t(gl::GL_EYE_LINEAR));
    EXPECT_EQ(gc_->texture.texGenArraysInstalled, 0);
    TexGeni(gl::GL_S, gl::GL_TEXTURE_GEN_MODE, 0x1234);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    EXPECT_EQ(gc_->texture.texGenArraysInstalled, 1);
    // The dirty words were cleared before the Q call, so this equality covers the marks of the Q
    // and S calls together.
    EXPECT_EQ(gc_->dirty.unit[0][0], 0x200u | 0x1000u);
    EXPECT_EQ(gc_->texture.units[0].texGen[0].mode, gl::GL_EYE_LINEAR) << "refused mode not stored";
}

TEST_F(GlTexState, ASharingContextsCopyOlderThanItsObjectIsTakenAgainAtDrawTime)
{
    const HGLRC rc2 = wglCreateContext(dc_);
    ASSERT_NE(rc2, nullptr);
    // The lookup takes a 32-bit handle, so the pointer-sized HGLRC is narrowed before the search.
    __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc2)));
    __GlContext *other = context ? context->gc : nullptr;
    ASSERT_NE(other, nullptr);
    // Sharing is set up before name 12 is bound in either context, so that both binds reach one
    // object instead of creating one in each.
    ASSERT_TRUE(other->methods.shareLists(other, gc_));
    BindTexture(gl::GL_TEXTURE_2D, 12);
    ASSERT_TRUE(wglMakeCurrent(dc_, rc2));
    BindTexture(gl::GL_TEXTURE_2D, 12);
    __GlTextureObject *t = other->texture.boundTextures[0][kGlTex2D];
    // A reference to the second context's own copy, valid until rc2 is deleted. It makes the copy
    // visible while the first context is current.
    __GlTexBinding &copy = other->texture.units[0].bindings[kGlTex2D];
    EXPECT_EQ(copy.paramVersion, t->paramVersion);
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    // Runs with the first context current, so the shared object changes at once while the second
    // context's copy keeps its old value and version.
    TexParameteri(gl::GL_TEXTURE_2D, gl::GL_TEXTURE_WRAP_S, gl::GL_CLAMP_TO_EDGE);
    EXPECT_EQ(t->params.wrapS, gl::GL_CLAMP_TO_EDGE);
    EXPECT_EQ(copy.params.wrapS, gl::GL_REPEAT) << "the other context's copy is older";
    ASSERT_TRUE(wglMakeCurrent(dc_, rc2));
    // ClearDirty works on gc_, which is the first context, so the second context's words are
    // zeroed here.
    for (auto &pair : other->dirty.unit)
        pair[0] = pair[1] = 0;
    other->applied.effectiveKind[0] = kGlTex2D + 1; // what its validation made effective
    __glRefreshStaleTextureCopies(other);
    EXPECT_EQ(copy.params.wrapS, gl::GL_CLAMP_TO_EDGE);
    EXPECT_EQ(copy.paramVersion, t->paramVersion);
    // The refresh compares versions and cannot tell which parameter changed, so it marks them all
    // and not just the wrap mode.
    EXPECT_EQ(other->dirty.unit[0][1], uint32_t(kGlUnitAllParameters));
    other->dirty.unit[0][1] = 0;
    __glRefreshStaleTextureCopies(other);
    EXPECT_EQ(other->dirty.unit[0][1], 0u) << "a current copy is left alone";
    // The first context is made current again before the second is deleted, so the deleted one is
    // not in use and TearDown finds the context it opened.
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    wglDeleteContext(rc2);
}

} // namespace gl_tex_params_test

#undef TP_CALL
