// The extension vertex shaders through the entry stubs of a current
// context: symbol generation with its limits, the look-up rule, object
// lifetimes across sharing contexts and the definition bracket's errors.
#include <gtest/gtest.h>

#include <cstring>

#include "context/context.h"
#include "context/dirty.h"
#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "context/names.h"
#include "gl_fixture.h"
#include "shaders/ext/vertex_shader.h"
#include "wgl/wgl_layer.h"

namespace gl_ext_vs_test
{

template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
uint32_t GenShaders(uint32_t range)
{
    return Stub<uint32_t(WINAPI *)(uint32_t)>(kGlSlotGenVertexShadersEXT)(range);
}
void Bind(uint32_t id)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotBindVertexShaderEXT)(id);
}
void Delete(uint32_t id)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotDeleteVertexShaderEXT)(id);
}
void Begin()
{
    Stub<void(WINAPI *)()>(kGlSlotBeginVertexShaderEXT)();
}
void End()
{
    Stub<void(WINAPI *)()>(kGlSlotEndVertexShaderEXT)();
}
uint32_t GenSymbols(uint32_t type, uint32_t storage, uint32_t range, uint32_t components)
{
    return Stub<uint32_t(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t)>(kGlSlotGenSymbolsEXT)(type, storage,
                                                                                                 range, components);
}

constexpr uint32_t kScalar = gl::GL_SCALAR_EXT, kVector = gl::GL_VECTOR_EXT, kMatrix = gl::GL_MATRIX_EXT;
constexpr uint32_t kVariant = gl::GL_VARIANT_EXT, kInvariant = gl::GL_INVARIANT_EXT,
                   kLocalConstant = gl::GL_LOCAL_CONSTANT_EXT, kLocal = gl::GL_LOCAL_EXT;
constexpr uint32_t kFull = gl::GL_FULL_RANGE_EXT;

class GlExtVs : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("ExtVsGlWindow");
        if (HasFatalFailure())
            return;
        gc_->error = 0;
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    uint32_t TakeError()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
    __GlExtVsState &State() { return *gc_->extVertexShader; }
    __GlExtVsObject *Object(uint32_t name)
    {
        return static_cast<__GlExtVsObject *>(__glNamesLookup(gc_->extVertexShaderNames, name));
    }
};

// Each kind's limit: the last symbol the table takes, the next refused; a
// request that would cross the limit makes none of its symbols.
TEST_F(GlExtVs, SymbolLimits)
{
    struct Case {
        const char *what;
        uint32_t storage, type, usable;
        uint32_t classBits;
    } const cases[] = {
        {"variants", kVariant, kScalar, 14, 1},
        {"invariants", kInvariant, kScalar, 255, 2},
        {"local constants", kLocalConstant, kVector, 255, 3},
        {"locals", kLocal, kVector, 15, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t first = GenSymbols(c.type, c.storage, kFull, c.usable - 1);
        ASSERT_EQ(first, c.classBits << 29);
        // One more than is left makes nothing; exactly what is left fits.
        EXPECT_EQ(GenSymbols(c.type, c.storage, kFull, 2), 0u);
        EXPECT_EQ(GenSymbols(c.type, c.storage, kFull, 0), (c.classBits << 29) | (c.usable - 1))
            << "nothing made by the refusal";
        EXPECT_EQ(GenSymbols(c.type, c.storage, kFull, 1), (c.classBits << 29) | (c.usable - 1));
        EXPECT_EQ(GenSymbols(c.type, c.storage, kFull, 1), 0u) << "the next one is refused";
        EXPECT_EQ(TakeError(), 0u) << "no GL error ever";
    }
    EXPECT_EQ(gc_->variantCount, 14u);
}

// Bad enums make nothing; registers past the value slots (a matrix takes
// four) and variants past the last generic attribute are refused whole.
TEST_F(GlExtVs, RefusedRequestsMakeNothing)
{
    EXPECT_EQ(GenSymbols(0x1234, kInvariant, kFull, 1), 0u);
    EXPECT_EQ(GenSymbols(kScalar, 0x1234, kFull, 1), 0u);
    EXPECT_EQ(GenSymbols(kScalar, kInvariant, 0x1234, 1), 0u);
    EXPECT_EQ(State().invariantCount, 0u);
    // 63 matrices take 252 registers; a 64th would need 256..259.
    ASSERT_EQ(GenSymbols(kMatrix, kInvariant, kFull, 63), 0x40000000u);
    EXPECT_EQ(GenSymbols(kMatrix, kInvariant, kFull, 1), 0x4000003Fu) << "registers 252..255 still fit";
    EXPECT_EQ(GenSymbols(kScalar, kInvariant, kFull, 1), 0u) << "register 256 is past the slots";
    EXPECT_EQ(State().invariantCount, 64u);
    EXPECT_EQ(State().invariantRegisterCount, 256u);
    // Local constants the same, per object.
    ASSERT_EQ(GenSymbols(kMatrix, kLocalConstant, kFull, 64), 0x60000000u);
    EXPECT_EQ(GenSymbols(kVector, kLocalConstant, kFull, 1), 0u);
    // Variants: attributes 1..15; three matrices take 1..12, a fourth
    // would need 13..16.
    ASSERT_EQ(GenSymbols(kMatrix, kVariant, kFull, 3), 0x20000000u);
    EXPECT_EQ(GenSymbols(kMatrix, kVariant, kFull, 1), 0u);
    EXPECT_EQ(GenSymbols(kVector, kVariant, kFull, 3), 0x20000003u) << "13, 14, 15";
    EXPECT_EQ(GenSymbols(kScalar, kVariant, kFull, 1), 0u) << "attribute 16 does not exist";
    EXPECT_EQ(gc_->variantCount, 6u);
    EXPECT_EQ(TakeError(), 0u);
}

// The records a request makes: registers, value slots, what is left of the
// array and each type's swizzle, mask and size.
TEST_F(GlExtVs, SymbolRecords)
{
    ASSERT_EQ(GenSymbols(kScalar, kInvariant, gl::GL_NORMALIZED_RANGE_EXT, 1), 0x40000000u);
    const uint32_t m = GenSymbols(kMatrix, kInvariant, kFull, 3);
    ASSERT_EQ(m, 0x40000001u);
    for (uint32_t i = 0; i < 3; i++) {
        const __GlExtVsSymbol &y = *__glLookupExtVsSymbol(gc_, m + i);
        EXPECT_EQ(y.sourceRegister, 1 + 4 * i);
        EXPECT_EQ(y.slot, 1 + 4 * i);
        EXPECT_EQ(y.remaining, 3 - i);
        EXPECT_EQ(y.registerCount, 4u);
        EXPECT_EQ(y.componentCount, 16u);
        EXPECT_EQ(y.dataType, 3u);
        EXPECT_EQ(y.storage, uint32_t(kGlExtVsInvariant));
        EXPECT_EQ(y.writeMask, 0u);
        EXPECT_EQ(y.normalized, 0u);
    }
    const __GlExtVsSymbol &s = *__glLookupExtVsSymbol(gc_, 0x40000000u);
    EXPECT_EQ(s.normalized, 1u);
    EXPECT_EQ(s.swizzle, 0x00u);
    // Local constants count from 256; locals keep their type's mask.
    ASSERT_EQ(GenSymbols(kVector, kLocalConstant, kFull, 2), 0x60000000u);
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, 0x60000001u)->sourceRegister, 257u);
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, 0x60000001u)->slot, 1u);
    ASSERT_EQ(GenSymbols(kScalar, kLocal, kFull, 1), 0x80000000u);
    ASSERT_EQ(GenSymbols(kVector, kLocal, kFull, 1), 0x80000001u);
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, 0x80000000u)->writeMask, 0x1u);
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, 0x80000001u)->writeMask, 0xFu);
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, 0x80000001u)->swizzle, 0xE4u);
    // Variants take generic attributes from 1, a matrix four; the variant
    // call paths read them from the context's table.
    ASSERT_EQ(GenSymbols(kScalar, kVariant, kFull, 1), 0x20000000u);
    ASSERT_EQ(GenSymbols(kMatrix, kVariant, kFull, 1), 0x20000001u);
    ASSERT_EQ(GenSymbols(kVector, kVariant, kFull, 1), 0x20000002u);
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, 0x20000002u)->writeMask, 0u);
    ASSERT_EQ(gc_->variantCount, 3u);
    const uint32_t attributes[3] = {1, 2, 6};
    for (uint32_t k = 0; k < 3; k++)
        EXPECT_EQ(gc_->variantSymbols[k * 4 + 1] & 0xFFFF, attributes[k]) << k;
}

// The one validity rule: class, then index below the table's count;
// outputs by their enums.
TEST_F(GlExtVs, NamesFindOnlyWhatExists)
{
    ASSERT_EQ(GenSymbols(kVector, kInvariant, kFull, 2), 0x40000000u);
    struct Case {
        uint32_t name;
        bool found;
    } const cases[] = {
        {0x40000000u, true}, {0x40000001u, true}, {0x40000002u, false}, // past the count
        {0x00000000u, false}, {0x00000001u, false},                      // class 000
        {0xE0000000u, false},                                           // class 111
        {0x20000000u, false}, {0x60000000u, false}, {0x80000000u, false}, {0xC0000000u, false},
        {0xA0000000u, true},  {0xA000000Fu, true},  {0xA0000010u, false}, // the sixteen built-ins
        {0x879Au, true},      {0x87BDu, true},      {0x8799u, false},     {0x87BEu, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(__glLookupExtVsSymbol(gc_, c.name) != nullptr, c.found) << std::hex << c.name;
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, 0xA0000003u)->sourceRegister, 3u);
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, 0x87BDu)->storage, uint32_t(kGlExtVsOutput));
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, 0x87BDu)->sourceRegister, 0x87BDu);
}

// Locals and local constants belong to the bound object; variants and
// invariants to the context.
TEST_F(GlExtVs, LocalsStayWithTheirObject)
{
    const uint32_t a = GenShaders(2), b = a + 1;
    Bind(a);
    ASSERT_EQ(GenSymbols(kVector, kLocal, kFull, 1), 0x80000000u);
    ASSERT_EQ(GenSymbols(kVector, kInvariant, kFull, 1), 0x40000000u);
    Bind(b);
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, 0x80000000u), nullptr);
    EXPECT_NE(__glLookupExtVsSymbol(gc_, 0x40000000u), nullptr);
    EXPECT_EQ(GenSymbols(kVector, kLocal, kFull, 1), 0x80000000u) << "b numbers its own from 0";
    Bind(a);
    EXPECT_EQ(Object(a)->localCount, 1u);
    EXPECT_EQ(Object(b)->localCount, 1u);
}

TEST_F(GlExtVs, ObjectLifetimes)
{
    EXPECT_EQ(GenShaders(0), 0u);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
    const uint32_t a = GenShaders(2), b = a + 1;
    ASSERT_NE(a, 0u);
    EXPECT_EQ(Object(a), nullptr) << "names only; the first bind makes the object";
    gc_->dirty.word[kGlDirtyPrograms] = 0;
    gc_->dirty.word[kGlDirtySummary] = 0;
    Bind(a);
    ASSERT_NE(Object(a), nullptr);
    EXPECT_EQ(State().current, Object(a));
    EXPECT_EQ(Object(a)->bindCount, 1u);
    EXPECT_NE(Object(a)->hwRecord, nullptr) << "its shader record at the first bind";
    EXPECT_EQ(Object(a)->auxConstant, 256u);
    EXPECT_EQ(Object(a)->normalLocal, 256u);
    EXPECT_NE(gc_->dirty.word[kGlDirtyPrograms] & kGlProgVertexShaderExtBinding, 0u);
    EXPECT_NE(gc_->dirty.word[kGlDirtySummary] & (1u << kGlDirtyPrograms), 0u);
    // The current one: name 0 takes its place and it goes with its name.
    Delete(a);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(State().current, &State().defaultObject);
    EXPECT_EQ(Object(a), nullptr);
    EXPECT_FALSE(__glNamesIsUsed(gc_->extVertexShaderNames, a));
    // One bound no more goes at once.
    Bind(b);
    Bind(0);
    ASSERT_NE(Object(b), nullptr);
    EXPECT_EQ(Object(b)->bindCount, 0u);
    Delete(b);
    EXPECT_EQ(Object(b), nullptr);
    // Name 0 is refused; a name without an object is ignored.
    Delete(0);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
    Delete(b + 100);
    EXPECT_EQ(TakeError(), 0u);
    // Binding a name never generated makes it used.
    Bind(b + 10);
    EXPECT_TRUE(__glNamesIsUsed(gc_->extVertexShaderNames, b + 10));
    Bind(0);
}

// Bound in one context and deleted in another that shares its names: it
// stays until its last unbind, then goes with its name.
TEST_F(GlExtVs, DeletedWhileBoundElsewhereGoesAtItsLastUnbind)
{
    HGLRC second = wglCreateContext(dc_);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(wglShareLists(rc_, second));
    __WglContext *other = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(second)));
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->gc->extVertexShaderNames, gc_->extVertexShaderNames);
    const uint32_t a = GenShaders(1);
    Bind(a);
    ASSERT_TRUE(wglMakeCurrent(dc_, second));
    Delete(a);
    EXPECT_EQ(other->gc->error, 0u);
    ASSERT_NE(Object(a), nullptr);
    EXPECT_EQ(Object(a)->flags & 1, 1u);
    EXPECT_TRUE(__glNamesIsUsed(gc_->extVertexShaderNames, a));
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    EXPECT_EQ(State().current, Object(a));
    Bind(0);
    EXPECT_EQ(Object(a), nullptr);
    EXPECT_FALSE(__glNamesIsUsed(gc_->extVertexShaderNames, a));
    wglDeleteContext(second);
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
}

// The bracket: End without Begin, calls inside glBegin, a failed object's
// End, and the change announced by a good End.
TEST_F(GlExtVs, DefinitionBracket)
{
    const uint32_t a = GenShaders(1);
    Bind(a);
    End();
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION)) << "End outside a definition";
    Begin();
    EXPECT_EQ(State().defining, 1u);
    Begin();
    EXPECT_EQ(TakeError(), 0u) << "a nested Begin restarts the list";
    EXPECT_EQ(State().writePointer, State().instructions);
    gc_->beginState = 1;
    End();
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    EXPECT_EQ(State().defining, 1u) << "still defining";
    Bind(0);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    EXPECT_EQ(State().current, Object(a));
    EXPECT_EQ(GenSymbols(kVector, kInvariant, kFull, 1), 0x40000000u) << "no Begin/End test";
    gc_->beginState = 0;
    Object(a)->status |= kGlExtVsFailed;
    gc_->dirty.word[kGlDirtyPrograms] = 0;
    End();
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    EXPECT_EQ(State().defining, 0u);
    EXPECT_EQ(gc_->dirty.word[kGlDirtyPrograms] & kGlProgVertexShaderExtBinding, 0u) << "nothing announced";
}

} // namespace gl_ext_vs_test
