// The extension fragment shaders through the entry stubs of a current
// context: the errors of a definition, object lifetimes and constants, the
// exact ps_1_4 streams a definition leaves in its record, and shaders
// compiled and run on the shader unit against the extension's arithmetic
// computed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compiler/core/const_table.h"
#include "compiler/core/decl.h"
#include "compiler/testing/d3d9_asm.h"
#include "sim/shader_unit.h"
#include "util/hash_table.h"
#include "context/context.h"
#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "context/names.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "hw/tests/first_triangles_scene.h"
#include "hw/shaders/records.h"
#include "shaders/ati/fragment_shader.h"
#include "shaders/ati/tests/ati_triangle_scene.h"
#include "wgl/wgl_layer.h"

namespace simdxgk
{
SIM_API simhw::Adapter *Hardware(int index);
} // namespace simdxgk

namespace gl_ati_fs_test
{



// Casts the slot's entry point to F with no check, so F must match the entry's parameters and
// WINAPI convention exactly. On 32-bit Windows the callee pops its own arguments, and one
// parameter too many or too few would upset the caller's stack.
template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
// Returns the first name of the range; the rest follow on, which is why ObjectLifetimes takes a +
// 1 as its second name. A range of 0 gives name 0 and GL_INVALID_VALUE.
uint32_t Gen(uint32_t range)
{
    return Stub<uint32_t(WINAPI *)(uint32_t)>(kGlSlotGenFragmentShadersATI)(range);
}
void Bind(uint32_t id)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotBindFragmentShaderATI)(id);
}
void Delete(uint32_t id)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotDeleteFragmentShaderATI)(id);
}
void Begin()
{
    Stub<void(WINAPI *)()>(kGlSlotBeginFragmentShaderATI)();
}
void End()
{
    Stub<void(WINAPI *)()>(kGlSlotEndFragmentShaderATI)();
}
void PassTexCoord(uint32_t dst, uint32_t coord, uint32_t swizzle)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, uint32_t)>(kGlSlotPassTexCoordATI)(dst, coord, swizzle);
}
void SampleMap(uint32_t dst, uint32_t interp, uint32_t swizzle)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, uint32_t)>(kGlSlotSampleMapATI)(dst, interp, swizzle);
}
void SetConstant(uint32_t dst, const float *v)
{
    Stub<void(WINAPI *)(uint32_t, const float *)>(kGlSlotSetFragmentShaderConstantATI)(dst, v);
}

// One argument: the source, its replication and its modifier.
struct Arg {
    // The defaults mean an unreplicated, unmodified source, so {{kPrimary}} is a complete argument
    // list of one. GL_RED to GL_ALPHA in 'rep' spread that component over all four; 'mod' is a set
    // of GL_*_BIT_ATI argument bits.
    uint32_t arg, rep = gl::GL_NONE, mod = 0;
};

// The number of arguments, not the op, picks the entry point. That lets a test send an op through
// an entry of the wrong arity, as the first row of ErrorsOfADefinition does with an add. The list
// must hold one to three arguments: any size but 1 or 2 takes the last branch, which reads a[2].
void ColorOp(uint32_t op, uint32_t dst, uint32_t mask, uint32_t dstMod, std::vector<Arg> a)
{
    using F1 = void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    using F2 = void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                              uint32_t, uint32_t);
    using F3 = void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                              uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    if (a.size() == 1)
        Stub<F1>(kGlSlotColorFragmentOp1ATI)(op, dst, mask, dstMod, a[0].arg, a[0].rep, a[0].mod);
    else if (a.size() == 2)
        Stub<F2>(kGlSlotColorFragmentOp2ATI)(op, dst, mask, dstMod, a[0].arg, a[0].rep, a[0].mod, a[1].arg,
                                             a[1].rep, a[1].mod);
    else
        Stub<F3>(kGlSlotColorFragmentOp3ATI)(op, dst, mask, dstMod, a[0].arg, a[0].rep, a[0].mod, a[1].arg,
                                             a[1].rep, a[1].mod, a[2].arg, a[2].rep, a[2].mod);
}

// Chooses the entry by argument count as ColorOp does. The alpha entries take no write mask, since
// an alpha instruction writes just the alpha component, so each signature is one parameter shorter
// than its colour counterpart.
void AlphaOp(uint32_t op, uint32_t dst, uint32_t dstMod, std::vector<Arg> a)
{
    using F1 = void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    using F2 = void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                              uint32_t);
    using F3 = void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                              uint32_t, uint32_t, uint32_t, uint32_t);
    if (a.size() == 1)
        Stub<F1>(kGlSlotAlphaFragmentOp1ATI)(op, dst, dstMod, a[0].arg, a[0].rep, a[0].mod);
    else if (a.size() == 2)
        Stub<F2>(kGlSlotAlphaFragmentOp2ATI)(op, dst, dstMod, a[0].arg, a[0].rep, a[0].mod, a[1].arg, a[1].rep,
                                             a[1].mod);
    else
        Stub<F3>(kGlSlotAlphaFragmentOp3ATI)(op, dst, dstMod, a[0].arg, a[0].rep, a[0].mod, a[1].arg, a[1].rep,
                                             a[1].mod, a[2].arg, a[2].rep, a[2].mod);
}

// Register and constant enumerants are consecutive, so adding n names register or constant n.
// Evaluate relies on the same layout when it subtracts GL_REG_0_ATI or GL_CON_0_ATI to get an
// array index.
constexpr uint32_t R0 = gl::GL_REG_0_ATI, R1 = gl::GL_REG_0_ATI + 1, R2 = gl::GL_REG_0_ATI + 2, R3 = gl::GL_REG_0_ATI + 3;
constexpr uint32_t C0 = gl::GL_CON_0_ATI, C1 = gl::GL_CON_0_ATI + 1;
constexpr uint32_t kPrimary = gl::GL_PRIMARY_COLOR_ARB;

// Holds a window context for the tests and reads the driver's own state beside the GL calls: the
// error field, the bound object, its record and the hardware fragment state. Calls go to whichever
// context is current, while the helpers read gc_, so a test that switches contexts must look at
// the other one itself.
class GlAtiFs : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("AtiFsGlWindow");
        // A fatal assertion inside OpenWindowContext returns from that function alone. Without
        // this check SetUp would go on to use gc_ when there may be no context behind it.
        if (HasFatalFailure())
            return;
        // Starts from no error, so the first TakeError of a test reports what the test did and not
        // what opening the context left behind.
        gc_->error = 0;
        hw_ = __glHwContextOf(gc_);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the context is closed while the driver it belongs to is still up.
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // Reads and clears the error field. GL keeps the first error until it is taken, so a test that
    // wants to tell the error of a call from the error of End has to take it between the two;
    // otherwise the later one is hidden.
    uint32_t TakeError()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
    __GlAtiFsState &State() { return *gc_->atiFragShader; }
    // Null when the name has no object, either because it was never bound or because the object
    // has gone. The lifetime tests use that null as proof of deletion.
    __GlAtiFragShader *Object(uint32_t name)
    {
        return static_cast<__GlAtiFragShader *>(__glNamesLookup(gc_->atiFragmentShaderNames, name));
    }
    // The stream the bound object's record holds.
    std::vector<ULONG> Stream()
    {
        // The front tokens (the version and the constant definitions) and the body tokens lie one
        // after the other from tokenStart, so a single range covers both. An object without a
        // record gives an empty stream.
        const __GlHwShaderRecord *r = State().bound->hwRecord;
        if (!r)
            return {};
        return std::vector<ULONG>(r->tokenStart, r->tokenStart + r->frontTokenCount + r->bodyTokenCount);
    }
    // A new bound object with 'body' defined in it; the error of its End.
    uint32_t Define(const std::function<void()> &body)
    {
        // The new object stays bound afterwards, and callers go on to read it through
        // State().bound. An error raised in the body is still pending at TakeError, so the result
        // is the first error of the whole definition, not of End alone.
        const uint32_t name = Gen(1);
        Bind(name);
        Begin();
        body();
        End();
        return TakeError();
    }

    // Each covered pixel of the first scene triangle: its interpolated
    // colour (alpha 1) scaled by 'scale'; the rest zero.
    void ExpectScaled(const gl_first_triangles::Picture &pic, const float (&scale)[4], const char *what)
    {
        using gl_first_triangles::kTriangles;
        ASSERT_TRUE(pic.drawn) << what;
        const gl_first_triangles::Triangle &t = kTriangles[0];
        float xs[3], ys[3];
        for (int i = 0; i < 3; i++) {
            // Clip space to window pixels: x from -1 to 1 becomes 0 to width, and y is flipped
            // because rows count downwards. In a picture 100 high, y = 1 lands on row 0, y = 0 on
            // 50 and y = -1 on 100.
            xs[i] = float((double(t.p[i].x) + 1) * pic.width / 2);
            ys[i] = float(pic.height - (double(t.p[i].y) + 1) * pic.height / 2);
        }
        // Twice the signed area. Its sign follows the winding, and so do the numerators of l1 and
        // l2 below, so the weights come out the same for either winding.
        const double area = (xs[1] - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (ys[1] - ys[0]);
        std::vector<uint32_t> want(size_t(pic.width) * pic.height, 0);
        for (const reference_raster::Pixel &p : reference_raster::Covered(xs, ys, int(pic.width), int(pic.height))) {
            // Colours are interpolated at the pixel centre, hence the half. The weights l0, l1 and
            // l2 sum to one, and each is 1 at its own vertex: with the centre on vertex 1, the
            // numerator of l1 equals the area.
            const double cx = p.first + 0.5, cy = p.second + 0.5;
            const double l1 = ((cx - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (cy - ys[0])) / area;
            const double l2 = ((xs[1] - xs[0]) * (cy - ys[0]) - (cx - xs[0]) * (ys[1] - ys[0])) / area;
            const double l0 = 1 - l1 - l2;
            const double rgba[4] = {l0 * t.p[0].r + l1 * t.p[1].r + l2 * t.p[2].r,
                                    l0 * t.p[0].g + l1 * t.p[1].g + l2 * t.p[2].g,
                                    l0 * t.p[0].b + l1 * t.p[1].b + l2 * t.p[2].b, 1.0};
            // Red, green, blue and alpha go to bits 16, 8, 0 and 24, the ARGB layout of the
            // picture. Each is clamped and rounded to the nearest step: 0.5 gives 127.5 and so
            // 128, 0.25 gives 63.75 and so 64.
            const int shifts[4] = {16, 8, 0, 24};
            uint32_t v = 0;
            for (int c = 0; c < 4; c++)
                v |= uint32_t(std::lround(std::clamp(rgba[c] * scale[c], 0.0, 1.0) * 255)) << shifts[c];
            want[size_t(p.second) * pic.width + size_t(p.first)] = v;
        }
        uint32_t wrong = 0, covered = 0;
        for (size_t i = 0; i < want.size(); i++) {
            // Counts by the expected value, not the drawn one. A covered pixel is non-zero even
            // where its colour is black, because its alpha is the alpha scale, and no scale used
            // here has an alpha of zero.
            covered += want[i] != 0;
            // Compares byte by byte and allows one step of difference, as the drawn picture and
            // this reference may round a channel to neighbouring values.
            bool near = true;
            for (int b = 0; b < 32; b += 8)
                near = near && std::abs(int(pic.argb[i] >> b & 0xFF) - int(want[i] >> b & 0xFF)) <= 1;
            // The increment sits behind !near, so each wrong pixel is counted but just the first
            // eight are printed.
            if (!near && wrong++ < 8)
                ADD_FAILURE() << what << ": pixel " << i % pic.width << ", " << i / pic.width << ": " << std::hex
                              << pic.argb[i] << " want " << want[i];
        }
        // Guards the reference itself. If the triangle covered next to nothing, an empty picture
        // would match an empty expectation and the comparison would prove nothing.
        EXPECT_GT(covered, pic.width * pic.height / 8) << what;
        EXPECT_EQ(wrong, 0u) << what;
    }
    // Draws triangle 0 alone, the one ExpectScaled computes. Adding another triangle here would
    // leave pixels the reference expects to be zero.
    gl_first_triangles::Picture DrawFirst()
    {
        return gl_first_triangles::Draw(simdxgk::Hardware(index_), index_, gc_, {gl_first_triangles::kTriangles[0]});
    }

    __GlHwContext *hw_ = nullptr;
};

// Each row: a definition and the errors it records, at once and at its end.
TEST_F(GlAtiFs, ErrorsOfADefinition)
{
    // 'during' is the error pending once the body has run, 'atEnd' the one End records. Some
    // mistakes are refused by the call itself and again by End; others pass silently until End,
    // with a 'during' of 0.
    struct Row {
        const char *what;
        std::function<void()> body;
        uint32_t during, atEnd;
    };
    const Row rows[] = {
        {"op1 with an add", [] { ColorOp(gl::GL_ADD_ATI, R0, gl::GL_NONE, 0, {{kPrimary}}); }, gl::GL_INVALID_ENUM,
         gl::GL_INVALID_OPERATION},
        {"routing into register 9", [] { PassTexCoord(gl::GL_REG_0_ATI + 9, gl::GL_TEXTURE0, gl::GL_SWIZZLE_STR_ATI); }, 0,
         gl::GL_INVALID_OPERATION},
        {"constant 8 inside",
         [] {
             // Nine constant indices, 0 to 8, are accepted inside a definition. This row and the
             // next stand on either side of that limit.
             const float v[4] = {1, 2, 3, 4};
             SetConstant(gl::GL_CON_8_ATI, v);
             ColorOp(gl::GL_MOV_ATI, R0, gl::GL_NONE, 0, {{kPrimary}});
         },
         0, 0},
        {"constant 9 inside",
         [] {
             const float v[4] = {1, 2, 3, 4};
             SetConstant(gl::GL_CON_8_ATI + 1, v);
         },
         gl::GL_INVALID_VALUE, gl::GL_INVALID_OPERATION},
        {"register 6 as destination", [] { ColorOp(gl::GL_MOV_ATI, gl::GL_REG_0_ATI + 6, gl::GL_NONE, 0, {{kPrimary}}); }, 0,
         gl::GL_INVALID_OPERATION},
        {"register 7 as source", [] { ColorOp(gl::GL_MOV_ATI, R0, gl::GL_NONE, 0, {{gl::GL_REG_0_ATI + 7}}); }, 0,
         gl::GL_INVALID_OPERATION},
        {"nine instructions in a pass",
         [] {
             // A pass holds eight colour instructions. The ninth call records no error itself; End
             // refuses the definition. The next row shows that exactly eight compile.
             for (int i = 0; i < 9; i++)
                 ColorOp(gl::GL_MOV_ATI, R0, gl::GL_NONE, 0, {{kPrimary}});
         },
         0, gl::GL_INVALID_OPERATION},
        {"eight instructions in a pass",
         [] {
             for (int i = 0; i < 8; i++)
                 ColorOp(gl::GL_MOV_ATI, R0, gl::GL_NONE, 0, {{kPrimary}});
         },
         0, 0},
        {"second pass after reading the primary colour",
         [] {
             // The routing call after an arithmetic instruction opens a second pass, and the
             // interpolated colours may be read in the last pass alone. While the primary colour
             // is being read, that pass could still be the last, so the ColorOp itself cannot be
             // refused.
             ColorOp(gl::GL_MOV_ATI, R1, gl::GL_NONE, 0, {{kPrimary}});
             SampleMap(R0, R1, gl::GL_SWIZZLE_STR_ATI);
             ColorOp(gl::GL_MOV_ATI, R0, gl::GL_NONE, 0, {{R0}});
         },
         0, gl::GL_INVALID_OPERATION},
        {"a third pass",
         [] {
             // Each routing call that follows arithmetic starts another pass, so the closing
             // PassTexCoord would open a third where two are allowed.
             PassTexCoord(R1, gl::GL_TEXTURE0, gl::GL_SWIZZLE_STR_ATI);
             ColorOp(gl::GL_MOV_ATI, R1, gl::GL_NONE, 0, {{R1}});
             SampleMap(R0, R1, gl::GL_SWIZZLE_STR_ATI);
             ColorOp(gl::GL_MOV_ATI, R0, gl::GL_NONE, 0, {{R0}});
             PassTexCoord(R2, gl::GL_TEXTURE0, gl::GL_SWIZZLE_STR_ATI);
         },
         0, gl::GL_INVALID_OPERATION},
        {"a register routed twice in a pass",
         [] {
             PassTexCoord(R1, gl::GL_TEXTURE0, gl::GL_SWIZZLE_STR_ATI);
             SampleMap(R1, gl::GL_TEXTURE1, gl::GL_SWIZZLE_STR_ATI);
         },
         0, gl::GL_INVALID_OPERATION},
        {"the STRQ routing", [] { SampleMap(R0, gl::GL_TEXTURE0, gl::GL_SWIZZLE_STRQ_ATI); }, 0, gl::GL_INVALID_OPERATION},
        {"two scale bits", [] { ColorOp(gl::GL_MOV_ATI, R0, gl::GL_NONE, gl::GL_2X_BIT_ATI | gl::GL_4X_BIT_ATI, {{kPrimary}}); },
         gl::GL_INVALID_ENUM, gl::GL_INVALID_OPERATION},
        {"a mask with alpha", [] { ColorOp(gl::GL_MOV_ATI, R0, 8, 0, {{kPrimary}}); }, gl::GL_INVALID_ENUM,
         gl::GL_INVALID_OPERATION},
        {"complement with negate",
         [] { ColorOp(gl::GL_MOV_ATI, R0, gl::GL_NONE, 0, {{kPrimary, gl::GL_NONE, gl::GL_COMP_BIT_ATI | gl::GL_NEGATE_BIT_ATI}}); }, 0,
         gl::GL_INVALID_OPERATION},
        {"a flood of instructions",
         [] {
             for (int i = 0; i < 400; i++)
                 ColorOp(gl::GL_ADD_ATI, R0, gl::GL_NONE, 0, {{R0}, {kPrimary}});
         },
         0, gl::GL_INVALID_OPERATION},
        {"routing into register 6", [] { SampleMap(gl::GL_REG_0_ATI + 6, gl::GL_TEXTURE0, gl::GL_SWIZZLE_STR_ATI); },
         0, gl::GL_INVALID_OPERATION},
        {"an alpha dot3 alone", [] { AlphaOp(gl::GL_DOT3_ATI, R0, 0, {{kPrimary}, {C0}}); }, 0,
         gl::GL_INVALID_OPERATION},
        {"alpha dot3 after a colour mul",
         [] {
             // A dot3 in alpha is accepted as the partner of a dot3 in colour. Alone, or beside
             // another colour op as here, it makes End fail; the Streams test holds the accepted
             // pair.
             ColorOp(gl::GL_MUL_ATI, R0, gl::GL_NONE, 0, {{kPrimary}, {C0}});
             AlphaOp(gl::GL_DOT3_ATI, R0, 0, {{kPrimary}, {C0}});
         },
         0, gl::GL_INVALID_OPERATION},
    };
    for (const Row &row : rows) {
        // Each row gets an object of its own, so a definition that failed leaves nothing behind
        // for the next row.
        const uint32_t name = Gen(1);
        Bind(name);
        Begin();
        // Makes sure Gen, Bind and Begin recorded nothing, so the error taken after the body
        // belongs to the body.
        ASSERT_EQ(TakeError(), 0u) << row.what;
        row.body();
        EXPECT_EQ(TakeError(), row.during) << row.what;
        End();
        EXPECT_EQ(TakeError(), row.atEnd) << row.what;
        const bool compiled = State().bound->flags & kGlAtiFsCompiled;
        EXPECT_EQ(compiled, row.atEnd == 0) << row.what;
    }
    // The bracket: instructions and the end outside a definition, the
    // object calls inside one.
    ColorOp(gl::GL_MOV_ATI, R0, gl::GL_NONE, 0, {{kPrimary}});
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);
    PassTexCoord(R0, gl::GL_TEXTURE0, gl::GL_SWIZZLE_STR_ATI);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);
    End();
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);
    // The definition opened here stays open through the refused Gen, Bind and second Begin; each
    // records an error and does not end the bracket. The End below closes it, and the error of
    // that empty definition is dropped unchecked.
    Begin();
    Gen(1);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);
    Bind(0);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);
    Begin();
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);
    End();
    TakeError();
    EXPECT_EQ(Gen(0), 0u);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_VALUE);
    Delete(0);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_VALUE);
}

TEST_F(GlAtiFs, ObjectLifetimes)
{
    const uint32_t a = Gen(2), b = a + 1;
    // Binding a generated name creates its object along with a hardware record, and the binding
    // itself is the one reference counted.
    Bind(a);
    ASSERT_NE(Object(a), nullptr);
    EXPECT_EQ(Object(a)->refCount, 1u);
    EXPECT_NE(Object(a)->hwRecord, nullptr);
    // The bound one: the default object takes its place and it goes.
    Delete(a);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(State().bound, &State().defaultObject);
    EXPECT_EQ(Object(a), nullptr);
    EXPECT_FALSE(__glNamesIsUsed(gc_->atiFragmentShaderNames, a));
    // One bound no more goes at once.
    Bind(b);
    // Unbinding drops the count to 0 but does not free an object that nobody has deleted. It stays
    // in the name table until Delete finds it unreferenced and removes it at once.
    Bind(0);
    ASSERT_NE(Object(b), nullptr);
    EXPECT_EQ(Object(b)->refCount, 0u);
    Delete(b);
    EXPECT_EQ(Object(b), nullptr);
    EXPECT_EQ(State().bound, &State().defaultObject);
    // An id without an object is ignored.
    Delete(b + 100);
    EXPECT_EQ(TakeError(), 0u);
}

// Bound in one context and deleted in another that shares its names: it
// stays until its last unbind, then goes with its name.
TEST_F(GlAtiFs, DeletedWhileBoundElsewhereGoesAtItsLastUnbind)
{
    HGLRC second = wglCreateContext(dc_);
    ASSERT_NE(second, nullptr);
    // The lists are shared while the new context is still unused, so both contexts work on one
    // name table. The assertion on atiFragmentShaderNames below checks that, as the rest of the
    // test depends on it.
    ASSERT_TRUE(wglShareLists(rc_, second));
    __WglContext *other = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(second)));
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->gc->atiFragmentShaderNames, gc_->atiFragmentShaderNames);
    const uint32_t a = Gen(1);
    Bind(a);
    // From here the stubs act on the second context while gc_ still points at the first. So the
    // delete's error is read from other->gc instead of through TakeError. Object(a) still works,
    // because the name table is common to both.
    ASSERT_TRUE(wglMakeCurrent(dc_, second));
    Delete(a);
    EXPECT_EQ(other->gc->error, 0u);
    ASSERT_NE(Object(a), nullptr);
    // The first context's binding still holds a reference, so the delete just marks the object.
    // Its name stays in use too; freeing it now would let Gen hand it out while the old object is
    // still bound.
    EXPECT_EQ(Object(a)->deletePending, 1u);
    EXPECT_TRUE(__glNamesIsUsed(gc_->atiFragmentShaderNames, a));
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    EXPECT_EQ(State().bound, Object(a));
    // The last reference goes here, and the pending delete takes effect: the object and its name
    // are both released by the unbind, with no further Delete.
    Bind(0);
    EXPECT_EQ(Object(a), nullptr);
    EXPECT_FALSE(__glNamesIsUsed(gc_->atiFragmentShaderNames, a));
    wglDeleteContext(second);
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
}

TEST_F(GlAtiFs, RebindingRecompilesOnlyAfterAChange)
{
    ASSERT_EQ(Define([] { ColorOp(gl::GL_MOV_ATI, R0, gl::GL_NONE, 0, {{kPrimary}}); }), 0u);
    __GlAtiFragShader *object = State().bound;
    __GlHwShaderRecord *r = object->hwRecord;
    ASSERT_NE(r->program, nullptr);
    __CilShader *program = r->program;
    // Cleared so that the bit tested below can come from nothing but the rebind. The same program
    // pointer and an unset bit together show that binding an up-to-date object neither compiles
    // nor asks for validation.
    gc_->dirty.word[kGlDirtyPrograms] = 0;
    Bind(object->name);
    EXPECT_EQ(r->program, program);
    EXPECT_EQ(gc_->dirty.word[kGlDirtyPrograms] & kGlProgFragmentShaderAtiBinding, 0u);
    // Code newer than the compiled program: the rebind compiles it.
    r->codeGeneration++;
    Bind(object->name);
    EXPECT_NE(r->program, nullptr);
    EXPECT_EQ(r->compiledGeneration, r->codeGeneration);
    EXPECT_NE(gc_->dirty.word[kGlDirtyPrograms] & kGlProgFragmentShaderAtiBinding, 0u);
}

TEST_F(GlAtiFs, GlobalConstants)
{
    const float v[4] = {0.25f, 0.5f, 0.75f, 1.0f}, w[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    // Outside a definition a constant goes to the context's globals and marks bit n of
    // constantDirty: constant 1 gives 2, constant 8 gives 0x100. Setting the value it already
    // holds marks nothing.
    SetConstant(C1, v);
    EXPECT_EQ(State().constantDirty, 2u);
    State().constantDirty = 0;
    SetConstant(C1, v);
    EXPECT_EQ(State().constantDirty, 0u);
    SetConstant(gl::GL_CON_8_ATI, w);
    EXPECT_EQ(State().constantDirty, 0x100u);
    EXPECT_EQ(std::memcmp(State().constants[8], w, sizeof w), 0);
    SetConstant(gl::GL_CON_8_ATI + 1, w);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_VALUE);
    // Constant 0 read from the globals, constant 1 shadowed by a local one.
    ASSERT_EQ(Define([&] {
                  SetConstant(C1, w);
                  ColorOp(gl::GL_ADD_ATI, R0, gl::GL_NONE, 0, {{C0}, {C1}});
              }),
              0u);
    __GlHwFragmentState &fs = hw_->fragmentState;
    // Cleared so that an entry the load skips can be recognised. Global constant 1 still holds v,
    // which is not zero, so a zero in pixelConstants[1] after the load shows that the constant
    // shadowed by the definition was left out.
    std::memset(fs.pixelConstants, 0, sizeof fs.pixelConstants);
    const float g0[4] = {0.125f, 0.25f, 0.375f, 0.5f};
    SetConstant(C0, g0);
    __glHwLoadAtiFsConstants(gc_, State().bound);
    EXPECT_EQ(std::memcmp(fs.pixelConstants[0], g0, sizeof g0), 0);
    const float zero[4] = {};
    EXPECT_EQ(std::memcmp(fs.pixelConstants[1], zero, sizeof zero), 0);
    EXPECT_EQ(State().constantDirty, 0u);
    EXPECT_TRUE(State().bound->hwRecord->constantsWritten);
}

// The streams a definition leaves in its record.
TEST_F(GlAtiFs, Streams)
{
    // 'expected' is the whole token stream, version and end tokens included, so an extra, missing
    // or reordered instruction fails the row. The extension puts the condition of cnd and cnd0
    // last where ps_1_4 takes it first, so the third argument becomes the first source.
    struct Row {
        const char *what;
        std::function<void()> body;
        std::vector<ULONG> expected;
    };
    const Row rows[] = {
        {"cnd takes the condition first",
         [] { ColorOp(gl::GL_CND_ATI, R0, gl::GL_NONE, 0, {{kPrimary}, {C0}, {C1}}); },
         D3D9Asm("ps_1_4")("cnd r0.xyz, c1, v0, c0").end()},
        {"cnd0 the same as cmp",
         [] { ColorOp(gl::GL_CND0_ATI, R0, gl::GL_NONE, 0, {{kPrimary}, {C0}, {C1, gl::GL_ALPHA}}); },
         D3D9Asm("ps_1_4")("cmp r0.xyz, c1.wwww, v0, c0").end()},
        {"a dot3 pair is co-issued",
         [] {
             // The colour and alpha halves are separate GL calls. An alpha instruction that
             // follows a colour one shares its slot, written with a leading plus sign.
             ColorOp(gl::GL_DOT3_ATI, R0, gl::GL_NONE, 0, {{kPrimary}, {C0}});
             AlphaOp(gl::GL_DOT3_ATI, R0, 0, {{kPrimary}, {C0}});
         },
         D3D9Asm("ps_1_4")("dp3 r0.xyz, v0, c0")("+dp3 r0.w, v0, c0").end()},
        {"zero and one from one definition of c8",
         [] {
             // Zero and one have no ps_1_4 source of their own. Both come from c8 = (0, 0, 0, 1):
             // .x replicated is zero and .w replicated is one, so a single definition serves both.
             ColorOp(gl::GL_MAD_ATI, R0, gl::GL_NONE, 0, {{gl::GL_ONE}, {kPrimary}, {gl::GL_ZERO}});
             AlphaOp(gl::GL_MOV_ATI, R0, 0, {{gl::GL_ONE}});
         },
         D3D9Asm("ps_1_4")("def c8, 0.0, 0.0, 0.0, 1.0")("mad r0.xyz, c8.wwww, v0, c8.xxxx")("+mov r0.w, c8.wwww")
             .end()},
        {"modifiers and shifts",
         [] {
             // Bias with 2x becomes _bx2, which is (x - 0.5) * 2, so 0.75 reads as 0.5. The
             // destination's 2x and saturate bits become _x2_sat, and the red and blue mask bits
             // become .xz.
             ColorOp(gl::GL_ADD_ATI, R0, gl::GL_RED_BIT_ATI | gl::GL_BLUE_BIT_ATI, gl::GL_2X_BIT_ATI | gl::GL_SATURATE_BIT_ATI,
                     {{kPrimary, gl::GL_NONE, gl::GL_BIAS_BIT_ATI | gl::GL_2X_BIT_ATI}, {C0, gl::GL_GREEN, gl::GL_NEGATE_BIT_ATI}});
             AlphaOp(gl::GL_MUL_ATI, R0, gl::GL_HALF_BIT_ATI, {{kPrimary, gl::GL_NONE, gl::GL_COMP_BIT_ATI},
                                                        {C0, gl::GL_NONE, gl::GL_NEGATE_BIT_ATI | gl::GL_BIAS_BIT_ATI}});
         },
         D3D9Asm("ps_1_4")("add_x2_sat r0.xz, v0_bx2, -c0.yyyy")("+mul_d2 r0.w, 1-v0, -c0_bias").end()},
        {"local constants, last made first",
         [] {
             // Each new definition is placed directly behind the version token, ahead of the
             // earlier ones, so c1, set last, comes out first.
             const float a[4] = {0.5f, 0.25f, 0.125f, 1.0f}, b[4] = {1.0f, 0.0f, 0.5f, 0.75f};
             SetConstant(C0, a);
             SetConstant(C1, b);
             ColorOp(gl::GL_ADD_ATI, R0, gl::GL_NONE, 0, {{C0}, {C1}});
         },
         D3D9Asm("ps_1_4")("def c1, 1.0, 0.0, 0.5, 0.75")("def c0, 0.5, 0.25, 0.125, 1.0")("add r0.xyz, c0, c1")
             .end()},
        {"constant 8 inside a definition is kept nowhere",
         [] {
             // The call is accepted, but its 0.5 values appear nowhere in the stream. c8 is the
             // register that supplies zero and one, and its definition carries those values.
             const float v[4] = {0.5f, 0.5f, 0.5f, 0.5f};
             SetConstant(gl::GL_CON_8_ATI, v);
             ColorOp(gl::GL_MOV_ATI, R0, gl::GL_NONE, 0, {{gl::GL_ONE}});
         },
         D3D9Asm("ps_1_4")("def c8, 0.0, 0.0, 0.0, 1.0")("mov r0.xyz, c8.wwww").end()},
        {"registers read before written start at zero",
         [] { ColorOp(gl::GL_ADD_ATI, R0, gl::GL_NONE, 0, {{R2, gl::GL_ALPHA}, {R1}}); },
         D3D9Asm("ps_1_4")("def c8, 0.0, 0.0, 0.0, 1.0")("mov r1.xyz, c8")("mov r2.w, c8")("add r0.xyz, r2.wwww, r1")
             .end()},
        {"a second pass whose routing reads a register it overwrites",
         [] {
             // In the second pass R0 is overwritten by the first SampleMap, yet the second must
             // look up with the R0 of the first pass. The stream therefore copies r0 to the free
             // register r2 before the first texld and samples r1 through r2.
             PassTexCoord(R0, gl::GL_TEXTURE0, gl::GL_SWIZZLE_STR_ATI);
             PassTexCoord(R1, gl::GL_TEXTURE1, gl::GL_SWIZZLE_STQ_DQ_ATI);
             ColorOp(gl::GL_MOV_ATI, R0, gl::GL_NONE, 0, {{R0}});
             SampleMap(R0, R1, gl::GL_SWIZZLE_STR_ATI);
             SampleMap(R1, R0, gl::GL_SWIZZLE_STR_ATI);
             ColorOp(gl::GL_MUL_ATI, R0, gl::GL_NONE, 0, {{R0}, {R1}});
         },
         D3D9Asm("ps_1_4")("texcoord r0.xyz, t0")("texcoord r1.xyz, t1.xyww_dw")("mov r0.xyz, r0")
             ("mov r2.xyz, r0")("texld r0, r1")("texld r1, r2")("mul r0.xyz, r0, r1")
             .end()},
    };
    for (const Row &row : rows) {
        ASSERT_EQ(Define(row.body), 0u) << row.what;
        EXPECT_EQ(Stream(), row.expected) << row.what;
    }
}

// Running compiled shaders: the extension's arithmetic computed here.
using Vec = std::array<double, 4>;

Vec Primary(uint32_t l)
{
    return {0.2 + 0.11 * l, 0.7 - 0.13 * l, 0.45, 0.3 + 0.15 * l};
}
Vec Secondary(uint32_t l)
{
    return {0.1 * l, 0.35, 0.6, 0.5};
}
Vec Coordinate(uint32_t l, uint32_t unit)
{
    return {0.3 + 0.1 * l + 0.05 * unit, 0.6 - 0.05 * l, 0.45 + 0.1 * unit, 0.8 + 0.05 * l};
}
// The test texture: a function of the coordinates it is sampled at.
Vec Texel(const Vec &c)
{
    return {0.5 * c[0] + 0.1, 0.25 * c[1] + 0.2, 0.5 * c[2], 0.75 - 0.25 * c[0]};
}
// Every value is a multiple of 1/8, exact in both float and double, so the constants add no
// rounding difference between the shader's result and the evaluation.
constexpr std::array<float, 4> kC0 = {0.25f, 0.625f, 0.75f, 0.5f}, kC1 = {0.875f, 0.125f, 0.375f, 0.625f};

// One instruction of a test shader, issued to the GL and evaluated here.
struct Ins {
    enum Kind { kPass, kSample, kColour, kAlpha } kind;
    uint32_t op = 0, dst = R0, mask = gl::GL_NONE, dstMod = 0;
    std::vector<Arg> args = {};
    uint32_t coord = 0, swizzle = gl::GL_SWIZZLE_STR_ATI;
};
Ins Colour(uint32_t op, uint32_t dst, std::vector<Arg> args, uint32_t dstMod = 0, uint32_t mask = gl::GL_NONE)
{
    return {Ins::kColour, op, dst, mask, dstMod, std::move(args)};
}
Ins Alpha(uint32_t op, uint32_t dst, std::vector<Arg> args, uint32_t dstMod = 0)
{
    return {Ins::kAlpha, op, dst, 0, dstMod, std::move(args)};
}
Ins Pass(uint32_t dst, uint32_t coord, uint32_t swizzle = gl::GL_SWIZZLE_STR_ATI)
{
    return {Ins::kPass, 0, dst, 0, 0, {}, coord, swizzle};
}
Ins Sample(uint32_t dst, uint32_t coord, uint32_t swizzle = gl::GL_SWIZZLE_STR_ATI)
{
    return {Ins::kSample, 0, dst, 0, 0, {}, coord, swizzle};
}

void Issue(const Ins &i)
{
    switch (i.kind) {
    case Ins::kPass: PassTexCoord(i.dst, i.coord, i.swizzle); break;
    case Ins::kSample: SampleMap(i.dst, i.coord, i.swizzle); break;
    case Ins::kColour: ColorOp(i.op, i.dst, i.mask, i.dstMod, i.args); break;
    case Ins::kAlpha: AlphaOp(i.op, i.dst, i.dstMod, i.args); break;
    }
}

// The output colour (r0) of a shader under the extension's rules.
Vec Evaluate(const std::vector<Ins> &program, const std::array<Vec, 8> &constants, uint32_t l)
{
    // 'atPassEnd' is a snapshot of all registers taken when the second pass begins. Routing from a
    // register reads the snapshot and not 'r', so R0 and R1 can be routed into each other although
    // the first of the two writes has already changed 'r'.
    std::array<Vec, 6> r = {}, atPassEnd = {};
    bool arithmeticSeen = false, secondPass = false;
    for (const Ins &i : program) {
        if (i.kind == Ins::kPass || i.kind == Ins::kSample) {
            // Routing after the first arithmetic instruction marks the pass boundary. The snapshot
            // is taken once, before that routing instruction writes its destination.
            if (arithmeticSeen && !secondPass) {
                secondPass = true;
                atPassEnd = r;
            }
            const uint32_t c = i.coord;
            // Texture unit enumerants are smaller than GL_REG_0_ATI, so one comparison tells a
            // register source from an interpolated coordinate.
            const Vec in = c >= gl::GL_REG_0_ATI ? atPassEnd[c - gl::GL_REG_0_ATI] : Coordinate(l, c - gl::GL_TEXTURE0);
            // Just STR and STQ are told apart: STQ puts the fourth component in third place. The
            // dividing forms are not modelled and would be evaluated as STR, so programs passed to
            // Evaluate must not use them.
            const bool q = i.swizzle == gl::GL_SWIZZLE_STQ_ATI;
            const Vec coords = {in[0], in[1], q ? in[3] : in[2], in[3]};
            Vec &d = r[i.dst - gl::GL_REG_0_ATI];
            if (i.kind == Ins::kPass)
                d = {coords[0], coords[1], coords[2], d[3]};
            else
                d = Texel(coords);
            continue;
        }
        arithmeticSeen = true;
        Vec a[3];
        for (size_t k = 0; k < i.args.size(); k++) {
            const Arg &g = i.args[k];
            Vec v;
            // The order of these tests matters. GL_SECONDARY_INTERPOLATOR_ATI is numerically above
            // GL_CON_0_ATI, so testing for constants first would use it as an index far past the
            // eight entries. Constants in turn lie above the registers and must be tested before
            // them.
            if (g.arg == gl::GL_ZERO)
                v = {0, 0, 0, 0};
            else if (g.arg == gl::GL_ONE)
                v = {1, 1, 1, 1};
            else if (g.arg == kPrimary)
                v = Primary(l);
            else if (g.arg == gl::GL_SECONDARY_INTERPOLATOR_ATI)
                v = Secondary(l);
            else if (g.arg >= gl::GL_CON_0_ATI)
                v = constants[g.arg - gl::GL_CON_0_ATI];
            else
                v = r[g.arg - gl::GL_REG_0_ATI];
            const int rep = g.rep == gl::GL_RED ? 0 : g.rep == gl::GL_GREEN ? 1 : g.rep == gl::GL_BLUE ? 2
                            : g.rep == gl::GL_ALPHA ? 3 : -1;
            if (rep >= 0)
                v = {v[rep], v[rep], v[rep], v[rep]};
            // The modifiers apply in a fixed order: complement, bias, doubling, negation. With
            // bias, 2x and negate, 0.75 becomes 0.25, then 0.5, then -0.5; doubling before the
            // bias would give -1 instead.
            for (double &x : v) {
                if (g.mod & gl::GL_COMP_BIT_ATI)
                    x = 1 - x;
                if (g.mod & gl::GL_BIAS_BIT_ATI)
                    x -= 0.5;
                if (g.mod & gl::GL_2X_BIT_ATI)
                    x *= 2;
                if (g.mod & gl::GL_NEGATE_BIT_ATI)
                    x = -x;
            }
            a[k] = v;
        }
        // Computes one destination component. The dot products ignore 'c' and so give the same
        // value to each component written, and the two-component dot adds the blue of its third
        // argument throughout. cnd needs strictly more than 0.5, while cnd0 accepts exactly 0.
        auto component = [&](uint32_t c) -> double {
            switch (i.op) {
            case gl::GL_MOV_ATI: return a[0][c];
            case gl::GL_ADD_ATI: return a[0][c] + a[1][c];
            case gl::GL_SUB_ATI: return a[0][c] - a[1][c];
            case gl::GL_MUL_ATI: return a[0][c] * a[1][c];
            case gl::GL_MAD_ATI: return a[0][c] * a[1][c] + a[2][c];
            case gl::GL_LERP_ATI: return a[0][c] * a[1][c] + (1 - a[0][c]) * a[2][c];
            case gl::GL_CND_ATI: return a[2][c] > 0.5 ? a[0][c] : a[1][c];
            case gl::GL_CND0_ATI: return a[2][c] >= 0 ? a[0][c] : a[1][c];
            case gl::GL_DOT3_ATI: return a[0][0] * a[1][0] + a[0][1] * a[1][1] + a[0][2] * a[1][2];
            case gl::GL_DOT4_ATI:
                return a[0][0] * a[1][0] + a[0][1] * a[1][1] + a[0][2] * a[1][2] + a[0][3] * a[1][3];
            case gl::GL_DOT2_ADD_ATI: return a[0][0] * a[1][0] + a[0][1] * a[1][1] + a[2][2];
            default: return 0;
            }
        };
        double scale = 1;
        // The low six bits are the shift bits, and at most one may be set; saturate is the next
        // bit up and is handled separately below.
        switch (i.dstMod & 0x3F) {
        case gl::GL_2X_BIT_ATI: scale = 2; break;
        case gl::GL_4X_BIT_ATI: scale = 4; break;
        case gl::GL_8X_BIT_ATI: scale = 8; break;
        case gl::GL_HALF_BIT_ATI: scale = 0.5; break;
        case gl::GL_QUARTER_BIT_ATI: scale = 0.25; break;
        case gl::GL_EIGHTH_BIT_ATI: scale = 0.125; break;
        default: break;
        }
        Vec &d = r[i.dst - gl::GL_REG_0_ATI];
        // An alpha instruction writes component 3 alone. A colour mask of zero means no
        // restriction and so becomes 7, red, green and blue. Components outside the mask keep what
        // the register held, because 'out' starts as a copy of it.
        const uint32_t mask = i.kind == Ins::kAlpha ? 8u : i.mask ? i.mask : 7u;
        Vec out = d;
        for (uint32_t c = 0; c < 4; c++)
            if (mask >> c & 1) {
                // Scaling comes before the clamp: 0.4 with 4x and saturate gives 1.6 and then 1.
                // Clamping first would leave 1.6.
                double x = component(c) * scale;
                if (i.dstMod & gl::GL_SATURATE_BIT_ATI)
                    x = std::fmin(std::fmax(x, 0.0), 1.0);
                out[c] = x;
            }
        d = out;
    }
    return r[0];
}

// A triangle drawn with the shader bound and enabled takes its colour from
// the shader (the primary colour times a global constant), every covered
// pixel against the product computed here; a new value of the constant
// alone reaches the next draw; before it is enabled and once it is disabled
// again, the same draw shows the plain interpolated colours of the
// fixed-function stage.
TEST_F(GlAtiFs, ADrawTakesItsColourFromTheBoundShader)
{
    const float k[4] = {0.5f, 0.25f, 1.0f, 0.75f}, k2[4] = {1.0f, 0.75f, 0.125f, 0.5f};
    // Set outside the definition, so the shader reads the global and compiles no value in. That is
    // what lets the later change to k2 reach a draw without a new definition.
    SetConstant(C0, k);
    ASSERT_EQ(Define([] {
                  ColorOp(gl::GL_MUL_ATI, R0, gl::GL_NONE, 0, {{kPrimary}, {C0}});
                  AlphaOp(gl::GL_MUL_ATI, R0, 0, {{kPrimary}, {C0}});
              }),
              0u);
    using Cap = void(WINAPI *)(uint32_t);
    const float one[4] = {1, 1, 1, 1};
    // The shader is already bound and compiled here but not enabled, so this draw shows that
    // binding alone changes nothing.
    ExpectScaled(DrawFirst(), one, "fixed function first");
    Stub<Cap>(kGlSlotEnable)(gl::GL_FRAGMENT_SHADER_ATI);
    ExpectScaled(DrawFirst(), k, "shader");
    SetConstant(C0, k2);
    ExpectScaled(DrawFirst(), k2, "constant changed");
    Stub<Cap>(kGlSlotDisable)(gl::GL_FRAGMENT_SHADER_ATI);
    ExpectScaled(DrawFirst(), one, "fixed function again");
}

// Two passes through the kernel: the first multiplies two constants, the
// second routes the product on and blends the primary colour with a third
// constant by it; every covered pixel against the blend computed here.
TEST_F(GlAtiFs, ATwoPassShaderDrawsItsBlend)
{
    const uint32_t name = gl_ati_triangle::SetUp();
    ASSERT_NE(name, 0u);
    ASSERT_EQ(TakeError(), 0u);
    // Confirms that the definition really opened a second pass; a one-pass shader giving the same
    // colours would not exercise what this test is for.
    ASSERT_TRUE(State().bound->flags & kGlAtiFsSecondPass);
    const gl_first_triangles::Picture pic = gl_ati_triangle::Draw(simdxgk::Hardware(index_), index_, gc_);
    // Comes before the assertion on the picture, since a failed ASSERT returns from the test and
    // would leave the shader set up.
    gl_ati_triangle::TearDown(name);
    ASSERT_TRUE(pic.drawn);
    const std::vector<uint32_t> want = gl_ati_triangle::Reference(pic.width, pic.height);
    ASSERT_EQ(want.size(), pic.argb.size());
    uint32_t wrong = 0, covered = 0;
    for (size_t i = 0; i < want.size(); i++) {
        covered += want[i] != 0;
        bool near = true;
        for (int b = 0; b < 32; b += 8)
            near = near && std::abs(int(pic.argb[i] >> b & 0xFF) - int(want[i] >> b & 0xFF)) <= 1;
        if (!near && wrong++ < 8)
            ADD_FAILURE() << "pixel " << i % pic.width << ", " << i / pic.width << ": " << std::hex << pic.argb[i]
                          << " want " << want[i];
    }
    EXPECT_GT(covered, pic.width * pic.height / 8);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(TakeError(), 0u);
}

// Enabled while the bound object holds no compiled definition (never
// defined, a definition that failed, or a shader deleted while bound), the
// extension is not in force: the fixed-function stage draws, never a
// shader the object does not have or one already freed.
TEST_F(GlAtiFs, NotInForceTheFixedFunctionDraws)
{
    using Cap = void(WINAPI *)(uint32_t);
    const float k[4] = {0.5f, 0.25f, 1.0f, 0.75f}, one[4] = {1, 1, 1, 1};
    SetConstant(C0, k);
    // Written out instead of using Define, because the test needs the name later to bind the
    // shader again and to delete it.
    const uint32_t good = Gen(1);
    Bind(good);
    Begin();
    ColorOp(gl::GL_MUL_ATI, R0, gl::GL_NONE, 0, {{kPrimary}, {C0}});
    AlphaOp(gl::GL_MUL_ATI, R0, 0, {{kPrimary}, {C0}});
    End();
    ASSERT_EQ(TakeError(), 0u);
    // Enabled once and left on until the end. From here the outcome of each draw depends on the
    // bound object alone.
    Stub<Cap>(kGlSlotEnable)(gl::GL_FRAGMENT_SHADER_ATI);
    ExpectScaled(DrawFirst(), k, "compiled");
    Bind(Gen(1)); // a new object, never defined
    ExpectScaled(DrawFirst(), one, "never defined");
    Begin();
    ColorOp(gl::GL_ADD_ATI + 0x100, R0, gl::GL_NONE, 0, {{kPrimary}}); // no such op
    End();
    EXPECT_NE(TakeError(), 0u);
    ExpectScaled(DrawFirst(), one, "failed definition");
    // The good shader's compiled program has outlived the two other bindings and the failed
    // definition, so binding it again is enough to bring the shader back.
    Bind(good);
    ExpectScaled(DrawFirst(), k, "compiled again");
    // Deleting the bound object puts the default object in its place, which has no compiled
    // definition here, so the draw falls back although the enable is still set.
    Delete(good);
    ExpectScaled(DrawFirst(), one, "deleted while bound");
    Stub<Cap>(kGlSlotDisable)(gl::GL_FRAGMENT_SHADER_ATI);
}

// The units the shader samples reach the draw whichever stage feeds it:
// under an extension vertex shader (no fixed-function state is validated)
// a sample map of unit 0 reads the unit's texture, every covered pixel the
// interpolated colour times the texel.
TEST_F(GlAtiFs, TheShaderSamplesItsUnitUnderAnExtensionVertexShader)
{
    using Cap = void(WINAPI *)(uint32_t);
    using Op1 = void(WINAPI *)(uint32_t, uint32_t, uint32_t);
    using BindParameter = uint32_t(WINAPI *)(uint32_t);
    // A single texel makes the result independent of the coordinates: wherever the triangle
    // samples, it reads (64, 128, 255, 255). The scale is the same value divided by 255, which
    // lets ExpectScaled serve for a textured draw.
    const uint8_t texel[4] = {64, 128, 255, 255};
    const float scale[4] = {64 / 255.0f, 128 / 255.0f, 1, 1};
    uint32_t texture = 0;
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures)(1, &texture);
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_2D, texture);
    // Replaces the default minification filter, which selects among mipmap levels, so the one
    // level uploaded below is the one sampled.
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t)>(kGlSlotTexParameteri)(gl::GL_TEXTURE_2D,
                                                                            gl::GL_TEXTURE_MIN_FILTER, gl::GL_NEAREST);
    Stub<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *)>(
        kGlSlotTexImage2D)(gl::GL_TEXTURE_2D, 0, gl::GL_RGBA8, 1, 1, 0, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, texel);
    Stub<Cap>(kGlSlotEnable)(gl::GL_TEXTURE_2D);
    // The vertex stage: position, colour and texture coordinate 0 passed on.
    const uint32_t vs = Stub<uint32_t(WINAPI *)(uint32_t)>(kGlSlotGenVertexShadersEXT)(1);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotBindVertexShaderEXT)(vs);
    Stub<void(WINAPI *)()>(kGlSlotBeginVertexShaderEXT)();
    const uint32_t position = Stub<BindParameter>(kGlSlotBindParameterEXT)(gl::GL_CURRENT_VERTEX_EXT);
    Stub<Op1>(kGlSlotShaderOp1EXT)(gl::GL_OP_MOV_EXT, gl::GL_OUTPUT_VERTEX_EXT, position);
    Stub<Op1>(kGlSlotShaderOp1EXT)(gl::GL_OP_MOV_EXT, gl::GL_OUTPUT_COLOR0_EXT,
                                   Stub<BindParameter>(kGlSlotBindParameterEXT)(gl::GL_CURRENT_COLOR));
    // The position doubles as the texture coordinate. Its values do not matter with a texture of
    // one texel; the output just has to exist for the sample map to read.
    Stub<Op1>(kGlSlotShaderOp1EXT)(gl::GL_OP_MOV_EXT, gl::GL_OUTPUT_TEXTURE_COORD0_EXT, position);
    Stub<void(WINAPI *)()>(kGlSlotEndVertexShaderEXT)();
    ASSERT_EQ(TakeError(), 0u);
    ASSERT_EQ(Define([] {
                  SampleMap(R0, gl::GL_TEXTURE0_ARB, gl::GL_SWIZZLE_STR_ATI);
                  ColorOp(gl::GL_MUL_ATI, R0, gl::GL_NONE, 0, {{R0}, {kPrimary}});
                  AlphaOp(gl::GL_MUL_ATI, R0, 0, {{R0}, {kPrimary}});
              }),
              0u);
    // One bit per texture unit the definition samples, so unit 0 alone gives 1.
    EXPECT_EQ(State().bound->sampledUnits, 1u);
    Stub<Cap>(kGlSlotEnable)(gl::GL_VERTEX_SHADER_EXT);
    Stub<Cap>(kGlSlotEnable)(gl::GL_FRAGMENT_SHADER_ATI);
    ExpectScaled(DrawFirst(), scale, "extension stages");
    Stub<Cap>(kGlSlotDisable)(gl::GL_FRAGMENT_SHADER_ATI);
    Stub<Cap>(kGlSlotDisable)(gl::GL_VERTEX_SHADER_EXT);
    Stub<Cap>(kGlSlotDisable)(gl::GL_TEXTURE_2D);
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(1, &texture);
    EXPECT_EQ(TakeError(), 0u);
}

// Runs a shader without drawing: Run defines it through the GL, has the driver select the compiled
// program and executes the hardware code on the shader unit for four lanes. Check compares the
// result with Evaluate for the same instruction list. Both must feed on the same Primary,
// Secondary, Coordinate and Texel functions, or the comparison means nothing.
class GlAtiFsRun : public GlAtiFs
{
  protected:
    // Defines, compiles and runs a shader on four lanes; false when any of
    // it failed.
    bool Run(const std::vector<Ins> &program, std::array<Vec, 4> *out, const std::array<Vec, 8> *locals)
    {
        const uint32_t name = Gen(1);
        Bind(name);
        Begin();
        // A null 'locals' skips the loop, and the shader then reads the globals. These calls must
        // fall between Begin and End; outside, they would change the globals instead.
        for (uint32_t n = 0; locals && n < 8; n++) {
            const Vec &c = (*locals)[n];
            const float v[4] = {float(c[0]), float(c[1]), float(c[2]), float(c[3])};
            SetConstant(gl::GL_CON_0_ATI + n, v);
        }
        for (const Ins &i : program)
            Issue(i);
        End();
        if (uint32_t e = TakeError()) {
            ADD_FAILURE() << "definition error " << e;
            return false;
        }
        gc_->enables.fragmentShaderAti = 1;
        __GlHwFragmentState &fs = hw_->fragmentState;
        // Cleared first, so that a program found after validation was selected by this call and is
        // not left over from an earlier Check.
        fs.currentProgram = nullptr;
        __glHwValidateAtiFragShader(gc_, kGlProgFragmentShaderAtiBinding);
        __CilShader *shader = fs.currentProgram;
        if (!shader) {
            ADD_FAILURE() << "no program made current";
            return false;
        }
        const auto *v = static_cast<const __CilShaderVariant *>(hashItem(shader->variants, 0));
        ScShaderOutput &o = const_cast<__CilShaderVariant *>(v)->output;
        const ScInputDeclBlock &in = *scOutputInputBlock(&o, SC_KIND_PIXEL);
        simhw::ShaderUnit::Lane lanes[4];
        for (uint32_t l = 0; l < 4; l++) {
            lanes[l] = simhw::ShaderUnit::Lane{};
            for (uint32_t slot = 0; slot < SC_INPUT_SLOTS; slot++) {
                // Input registers are filled the way the compiler assigned them: for each slot in
                // the mask, a component that is present and has a hardware register gets its value
                // there. A negative hwNumber means it has none and must not be used as an index.
                const ScIoSlot *io = (in.mask >> slot & 1) ? in.slots[slot] : nullptr;
                for (uint32_t c = 0; io && c < 4; c++) {
                    const ScIoComponent &k = io->c[c];
                    if (!(k.flags & SC_IOC_PRESENT) || k.hwNumber < 0)
                        continue;
                    // The usage index shares the flags word, above the flag bits. For colours 0 is
                    // the primary and anything else the secondary; for texture coordinates it is
                    // the unit. Inputs of other usages stay at 1.
                    const uint32_t index = k.flags >> SC_IOC_USAGE_INDEX_SHIFT;
                    double value = 1.0;
                    if (k.usage == SC_USAGE_COLOR)
                        value = index ? Secondary(l)[c] : Primary(l)[c];
                    else if (k.usage == SC_USAGE_TEXCOORD)
                        value = Coordinate(l, index)[c];
                    lanes[l].temp[k.hwNumber] = std::bit_cast<uint32_t>(float(value));
                }
            }
        }
        simhw::ShaderUnit unit(
            [&](uint32_t at, uint64_t *w) {
                // Code is fetched in 8-byte words and codeSize is in bytes. A fetch past the end
                // returns false instead of reading beyond the buffer.
                if (at >= v->codeSize / 8)
                    return false;
                std::memcpy(w, reinterpret_cast<const uint8_t *>(v->code) + 8 * at, 8);
                return true;
            },
            [&](uint32_t reg, uint32_t c, uint32_t *w) {
                // Constants compiled into the shader come first, as they shadow the globals; the
                // rest come from pixelConstants, and registers from 256 up are refused. A group
                // covers 16 registers of four components with one mask bit each: register 8,
                // component 3 is group 0, position 35, so bit 3 of mask word 1.
                const ScContext *x = shader->context;
                if (x->constTable && reg < SC_CONST_GROUPS * 16u) {
                    const ScConstGroup &g = x->constTable->groups[reg >> 4];
                    const uint32_t pos = 4 * (reg & 15) + (c & 3);
                    if (g.valueMask[pos >> 5] >> (pos & 31) & 1) {
                        *w = g.values[pos];
                        return true;
                    }
                }
                if (reg >= 256)
                    return false;
                *w = std::bit_cast<uint32_t>(fs.pixelConstants[reg][c & 3]);
                return true;
            });
        unit.SetSampler([](const simhw::ShaderWord &w, simhw::ShaderUnit::Lane *l, uint32_t count, std::string *) {
            // Bits 25 to 28 of the resource word are the write mask, one per component. The unit
            // number is not looked at, since Texel gives the same function for all units.
            const uint32_t mask = (w.resource >> 25) & 0xF;
            for (uint32_t i = 0; i < count; ++i) {
                // All four coordinates are read before anything is written, because source and
                // destination may be the same register. Indices count components and wrap within
                // their register: a src0Index of 6 reads 6, 7, 4, 5.
                Vec coords;
                for (uint32_t c = 0; c < 4; ++c)
                    coords[c] = std::bit_cast<float>(l[i].temp[(w.src0Index & ~3u) | ((w.src0Index + c) & 3u)]);
                const Vec texel = Texel(coords);
                for (uint32_t c = 0; c < 4; ++c)
                    if (mask & (1u << c))
                        l[i].temp[(w.dstIndex & ~3u) | ((w.dstIndex + c) & 3u)] =
                            std::bit_cast<uint32_t>(float(texel[c]));
            }
            return true;
        });
        if (!unit.Run(lanes, 4)) {
            ADD_FAILURE() << unit.Error();
            return false;
        }
        const ScOutputDeclBlock *outs = scOutputOutputBlock(&o, SC_KIND_PIXEL);
        ULONG slot = 0, comp = 0;
        // The colour output is looked up by usage, since the compiler decides which slot and which
        // hardware registers hold it. The lanes' registers are read from there after the run.
        if (!scFindDeclByUsage(outs, &slot, &comp, SC_USAGE_COLOR, 0) || !outs->slots[slot]) {
            ADD_FAILURE() << "no colour output";
            return false;
        }
        for (uint32_t l = 0; l < 4; l++)
            for (uint32_t c = 0; c < 4; c++)
                (*out)[l][c] = std::bit_cast<float>(lanes[l].temp[outs->slots[slot]->c[c].hwNumber]);
        return true;
    }
    // Runs a shader over the global constants c0 and c1 and compares r0
    // with the evaluation.
    // With 'locals' all eight constants are defined inside the definition
    // and shadow the globals.
    void Check(const std::string &what, const std::vector<Ins> &program, const std::array<Vec, 8> *locals = nullptr)
    {
        // Set before Run opens a definition, so they land in the globals. Without 'locals' the
        // evaluation knows c0 and c1 alone and takes constants 2 to 7 as zero, so such programs
        // should read no others.
        SetConstant(C0, kC0.data());
        SetConstant(C1, kC1.data());
        std::array<Vec, 8> constants = {};
        constants[0] = {kC0[0], kC0[1], kC0[2], kC0[3]};
        constants[1] = {kC1[0], kC1[1], kC1[2], kC1[3]};
        if (locals)
            constants = *locals;
        std::array<Vec, 4> out;
        if (!Run(program, &out, locals)) {
            ADD_FAILURE() << what;
            return;
        }
        for (uint32_t l = 0; l < 4; l++) {
            const Vec expected = Evaluate(program, constants, l);
            // The shader works in float and the evaluation in double, hence a tolerance instead of
            // equality.
            for (uint32_t c = 0; c < 4; c++)
                EXPECT_NEAR(out[l][c], expected[c], 1e-4) << what << " lane " << l << " component " << c;
        }
    }
};

TEST_F(GlAtiFsRun, ArgumentModifiers)
{
    // Complement appears on its own, because End refuses it together with negate. Each modifier is
    // tried on a constant in the colour half and on an interpolated colour in the alpha half, two
    // different kinds of source.
    const uint32_t mods[] = {0,
                             gl::GL_2X_BIT_ATI,
                             gl::GL_COMP_BIT_ATI,
                             gl::GL_NEGATE_BIT_ATI,
                             gl::GL_2X_BIT_ATI | gl::GL_NEGATE_BIT_ATI,
                             gl::GL_BIAS_BIT_ATI,
                             gl::GL_2X_BIT_ATI | gl::GL_BIAS_BIT_ATI,
                             gl::GL_NEGATE_BIT_ATI | gl::GL_BIAS_BIT_ATI,
                             gl::GL_2X_BIT_ATI | gl::GL_NEGATE_BIT_ATI | gl::GL_BIAS_BIT_ATI};
    for (uint32_t mod : mods)
        Check("argument modifier " + std::to_string(mod),
              {Colour(gl::GL_MOV_ATI, R0, {{C0, gl::GL_NONE, mod}}),
               Alpha(gl::GL_MOV_ATI, R0, {{kPrimary, gl::GL_NONE, mod}})});
}

TEST_F(GlAtiFsRun, EveryOp)
{
    struct Row {
        const char *what;
        std::vector<Ins> program;
    };
    // 'c1Blue' is replicated for the two-component dot, which adds the blue of its third argument.
    // 'centred' is the primary colour less 0.5: its red is -0.3 in lane 0 and 0.03 in lane 3, so
    // cnd0 takes each branch in some lane.
    const Arg p = {kPrimary}, c0 = {C0}, c1 = {C1}, c1Blue = {C1, gl::GL_BLUE}, pAlpha = {kPrimary, gl::GL_ALPHA};
    const Arg centred = {kPrimary, gl::GL_NONE, gl::GL_BIAS_BIT_ATI};
    const Row rows[] = {
        {"add", {Colour(gl::GL_ADD_ATI, R0, {p, c0}), Alpha(gl::GL_ADD_ATI, R0, {p, c1})}},
        {"sub", {Colour(gl::GL_SUB_ATI, R0, {p, c0}), Alpha(gl::GL_SUB_ATI, R0, {c1, p})}},
        {"mul", {Colour(gl::GL_MUL_ATI, R0, {p, c1}), Alpha(gl::GL_MUL_ATI, R0, {p, c0})}},
        {"mad", {Colour(gl::GL_MAD_ATI, R0, {p, c0, c1}), Alpha(gl::GL_MAD_ATI, R0, {c0, c1, p})}},
        {"lerp", {Colour(gl::GL_LERP_ATI, R0, {pAlpha, c0, c1}), Alpha(gl::GL_LERP_ATI, R0, {p, c0, c1})}},
        {"cnd", {Colour(gl::GL_CND_ATI, R0, {c0, c1, p}), Alpha(gl::GL_CND_ATI, R0, {c0, c1, p})}},
        {"cnd0", {Colour(gl::GL_CND0_ATI, R0, {c0, c1, centred}), Alpha(gl::GL_CND0_ATI, R0, {c1, c0, centred})}},
        {"dot3", {Colour(gl::GL_DOT3_ATI, R0, {p, c0}), Alpha(gl::GL_DOT3_ATI, R0, {p, c0})}},
        {"dot4", {Colour(gl::GL_DOT4_ATI, R0, {p, c1}), Alpha(gl::GL_DOT4_ATI, R0, {p, c1})}},
        {"dot2 add", {Colour(gl::GL_DOT2_ADD_ATI, R0, {p, c0, c1Blue}), Alpha(gl::GL_MOV_ATI, R0, {c1})}},
        {"masked writes",
         {Colour(gl::GL_MOV_ATI, R0, {c0}), Colour(gl::GL_MOV_ATI, R0, {p}, 0, gl::GL_GREEN_BIT_ATI),
          Alpha(gl::GL_MOV_ATI, R0, {{C1, gl::GL_RED}})}},
    };
    for (const Row &row : rows)
        Check(row.what, row.program);
}

TEST_F(GlAtiFsRun, ShiftsAndSaturation)
{
    const uint32_t shifts[] = {gl::GL_2X_BIT_ATI, gl::GL_4X_BIT_ATI, gl::GL_8X_BIT_ATI, gl::GL_HALF_BIT_ATI,
                               gl::GL_QUARTER_BIT_ATI, gl::GL_EIGHTH_BIT_ATI};
    // The operands reach past both ends of the clamp. In lane 0 the colour difference is negative
    // (red 0.2 - 0.25), while the alpha sum 0.3 + 0.625 = 0.925 becomes 7.4 under 8x, which must
    // come out as 1 with saturate and unclamped without.
    for (uint32_t saturate : {0u, uint32_t(gl::GL_SATURATE_BIT_ATI)})
        for (uint32_t shift : shifts)
            Check("shift " + std::to_string(shift) + " saturate " + std::to_string(saturate),
                  {Colour(gl::GL_SUB_ATI, R0, {{kPrimary}, {C0}}, shift | saturate),
                   Alpha(gl::GL_ADD_ATI, R0, {{kPrimary}, {C1}}, shift | saturate)});
}

// In lane 0 of the first shader the red coordinate is 0.3 * 0.25 = 0.075, and the lookup with it
// returns 0.075 * 0.5 + 0.1 = 0.1375. A second pass that sampled at the unscaled 0.3 would return
// 0.25 and fail.
TEST_F(GlAtiFsRun, SecondPassReadsDependently)
{
    // A coordinate scaled in the first pass, looked up in the second, lerped
    // with the primary colour there.
    Check("dependent read",
          {Pass(R1, gl::GL_TEXTURE0), Colour(gl::GL_MUL_ATI, R1, {{R1}, {C0}}), Sample(R0, R1),
           Sample(R2, gl::GL_TEXTURE1), Colour(gl::GL_LERP_ATI, R0, {{kPrimary}, {R0}, {R2}}),
           Alpha(gl::GL_MUL_ATI, R0, {{R0}, {kPrimary}})});
    // Routing that overwrites a register a later routing instruction reads.
    Check("swapped routing",
          {Pass(R0, gl::GL_TEXTURE0), Pass(R1, gl::GL_TEXTURE1, gl::GL_SWIZZLE_STQ_ATI),
           Colour(gl::GL_ADD_ATI, R0, {{R0}, {C1}}), Sample(R0, R1), Sample(R1, R0),
           Colour(gl::GL_SUB_ATI, R0, {{R0}, {R1}}), Alpha(gl::GL_ADD_ATI, R0, {{R0}, {R1}})});
}

TEST_F(GlAtiFsRun, EightLocalConstantsAndTheZeroOneConstant)
{
    std::array<Vec, 8> constants = {};
    std::vector<Ins> program;
    for (uint32_t n = 0; n < 8; n++)
        constants[n] = {0.05 * n, 0.1 - 0.01 * n, 0.02 * n + 0.01, 0.03 * n};
    // Seven adds and the mad below make eight colour instructions, the most a pass takes, so
    // another constant could not be added to this sum. Every constant differs, so one that is lost
    // or swapped for another changes the result.
    program.push_back(Colour(gl::GL_ADD_ATI, R0, {{C0}, {C1}}));
    for (uint32_t n = 2; n < 8; n++)
        program.push_back(Colour(gl::GL_ADD_ATI, R0, {{R0}, {gl::GL_CON_0_ATI + n}}));
    // Multiplying by one and adding zero leaves the sum as it is, but forces the zero and one
    // constant into a shader that already defines all eight of its own.
    program.push_back(Colour(gl::GL_MAD_ATI, R0, {{R0}, {gl::GL_ONE}, {gl::GL_ZERO}}));
    program.push_back(Alpha(gl::GL_ADD_ATI, R0, {{gl::GL_CON_0_ATI + 7}, {gl::GL_ONE, gl::GL_NONE, gl::GL_NEGATE_BIT_ATI}}));
    Check("eight local constants", program, &constants);
    // Bits 0 to 7 are the constants set in the definition, and bit 8 is c8, which supplies zero
    // and one.
    EXPECT_EQ(State().bound->localConstants, 0x1FFu);
    // One version token and nine definitions of six tokens each: the instruction, its destination
    // and four values, 55 in all.
    EXPECT_EQ(State().bound->hwRecord->frontTokenCount, 1u + 9 * 6);
}

} // namespace gl_ati_fs_test
