// The extension vertex shaders through the entry stubs of a current
// context: symbol generation with its limits, the look-up rule, object
// lifetimes across sharing contexts and the definition bracket's errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include <cstring>
#include <functional>
#include <vector>

#include "compiler/core/const_table.h"
#include "compiler/core/decl.h"
#include "sim/shader_unit.h"
#include "util/hash_table.h"
#include "context/context.h"
#include "context/dirty.h"
#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "context/names.h"
#include "gl_fixture.h"
#include "shaders/ext/vertex_shader.h"
#include "hw/shaders/records.h"
#include "hw/hw_context.h"
#include "hw/tests/first_triangles_scene.h"
#include "shaders/ext/tests/ext_triangle_scene.h"
#include "vertex/arrays.h"
#include "wgl/wgl_layer.h"

// The simulated adapter behind a board index (the graphics kernel's
// stand-in; its header does not mix with the Win32 ones).
namespace simdxgk
{
// Gives the adapter that the draw tests hand to the scene helpers together with the same board
// index, so both arguments name one board.
SIM_API simhw::Adapter *Hardware(int index);
} // namespace simdxgk

namespace gl_ext_vs_test
{

// Turns a dispatch slot into a callable of the type the caller spells out. The cast goes through
// void *, so the compiler can't check F against the real entry point: a wrong parameter list or a
// missing WINAPI compiles and then corrupts the call.
template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
// Reserves consecutive names and returns the first, so GenShaders(2) returning a also gives a + 1.
// No object exists for a name until Bind is called with it; a range of 0 returns 0 and raises
// GL_INVALID_VALUE.
uint32_t GenShaders(uint32_t range)
{
    return Stub<uint32_t(WINAPI *)(uint32_t)>(kGlSlotGenVertexShadersEXT)(range);
}
// Makes the named object current, creating it at its first bind. Name 0 selects the default object
// held inside the context's state, which is how the tests unbind.
void Bind(uint32_t id)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotBindVertexShaderEXT)(id);
}
// Deletes by name. A current object is replaced by the default one first; an object still bound in
// another context only gets marked and goes at its last unbind.
void Delete(uint32_t id)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotDeleteVertexShaderEXT)(id);
}
// Opens a definition on the current object and empties the instruction list. The list belongs to
// the context's state, not to the object, so a second Begin throws away what was recorded.
void Begin()
{
    Stub<void(WINAPI *)()>(kGlSlotBeginVertexShaderEXT)();
}
// Closes the definition, translates the recorded list into the object's shader record and compiles
// it. If the object failed during recording it raises GL_INVALID_OPERATION, yet still leaves the
// defining state.
void End()
{
    Stub<void(WINAPI *)()>(kGlSlotEndVertexShaderEXT)();
}
// Returns the name of the first symbol made, with the kind in the top three bits and the table
// index below: the second invariant is 2 << 29 | 1 = 0x40000001. A refusal returns 0 and sets no
// GL error, so callers must test the result.
uint32_t GenSymbols(uint32_t type, uint32_t storage, uint32_t range, uint32_t components)
{
    return Stub<uint32_t(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t)>(kGlSlotGenSymbolsEXT)(type, storage,
                                                                                                 range, components);
}

// Records an operation with one argument. The entry point chosen, not the operation, fixes the
// argument count, so the tests can deliberately pair an operation with the wrong count.
void Op1(uint32_t op, uint32_t res, uint32_t a)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, uint32_t)>(kGlSlotShaderOp1EXT)(op, res, a);
}
void Op2(uint32_t op, uint32_t res, uint32_t a, uint32_t b)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t)>(kGlSlotShaderOp2EXT)(op, res, a, b);
}
void Op3(uint32_t op, uint32_t res, uint32_t a, uint32_t b, uint32_t c)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)>(kGlSlotShaderOp3EXT)(op, res, a, b, c);
}
// Each of x, y, z and w selects what the matching result component receives: a source component,
// its negation, or one of the constants zero and one with either sign.
void Swizzle(uint32_t res, uint32_t in, uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)>(kGlSlotSwizzleEXT)(res, in, x, y,
                                                                                                      z, w);
}
// Here x, y, z and w are GL booleans. A component whose flag is false keeps what the result held
// before, so the result must already have been written if those components are read later.
void WriteMask(uint32_t res, uint32_t in, uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)>(kGlSlotWriteMaskEXT)(
        res, in, x, y, z, w);
}
// Replaces one component of a vector with a scalar, or one part of a matrix with a vector. num
// runs from 0 to 3; 4 is refused with GL_INVALID_VALUE.
void Insert(uint32_t res, uint32_t src, uint32_t num)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, uint32_t)>(kGlSlotInsertComponentEXT)(res, src, num);
}
// The reverse of Insert: takes a scalar out of a vector, or a vector out of a matrix, under the
// same 0 to 3 range for num.
void Extract(uint32_t res, uint32_t src, uint32_t num)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, uint32_t)>(kGlSlotExtractComponentEXT)(res, src, num);
}

// How many values are read from addr follows from the symbol's data type, not from an argument:
// one for a scalar, four for a vector, sixteen for a matrix. Outside a definition the value lands
// in the context's slots; inside one it is recorded as instructions.
void SetInvariant(uint32_t id, uint32_t type, const void *addr)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, const void *)>(kGlSlotSetInvariantEXT)(id, type, addr);
}
// Works like SetInvariant, but the values belong to the current object, so the same id means
// another constant after a Bind.
void SetLocalConstant(uint32_t id, uint32_t type, const void *addr)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, const void *)>(kGlSlotSetLocalConstantEXT)(id, type, addr);
}
// One helper for all the getters; the slot decides the kind and the element type. T has to match
// that slot's getter, since nothing checks it, and a call that passes nullptr must spell T out
// because it can't be deduced.
template <typename T> void GetValue(uint32_t slot, uint32_t id, uint32_t value, T *data)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, T *)>(slot)(id, value, data);
}
// Returns a name for a piece of fixed-function state. Vertex inputs come back as built-ins of
// class 5, other state as bindings of class 6, and an unknown enum as 0 with GL_INVALID_ENUM.
uint32_t BindParameter(uint32_t value)
{
    return Stub<uint32_t(WINAPI *)(uint32_t)>(kGlSlotBindParameterEXT)(value);
}
// light is the light's enum, not its index. A value outside the light table gives 0 with no error,
// while a light out of range raises GL_INVALID_ENUM.
uint32_t BindLight(uint32_t light, uint32_t value)
{
    return Stub<uint32_t(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindLightParameterEXT)(light, value);
}
uint32_t BindMaterial(uint32_t face, uint32_t value)
{
    return Stub<uint32_t(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindMaterialParameterEXT)(face, value);
}
// unit and coord are enums too. Each combination of unit, coordinate and plane is a binding of its
// own.
uint32_t BindTexGen(uint32_t unit, uint32_t coord, uint32_t value)
{
    return Stub<uint32_t(WINAPI *)(uint32_t, uint32_t, uint32_t)>(kGlSlotBindTexGenParameterEXT)(unit, coord, value);
}
uint32_t BindTextureUnit(uint32_t unit, uint32_t value)
{
    return Stub<uint32_t(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTextureUnitParameterEXT)(unit, value);
}

// Short names for the enums, to keep the symbol requests below on one line.
constexpr uint32_t kScalar = gl::GL_SCALAR_EXT, kVector = gl::GL_VECTOR_EXT, kMatrix = gl::GL_MATRIX_EXT;
constexpr uint32_t kVariant = gl::GL_VARIANT_EXT, kInvariant = gl::GL_INVARIANT_EXT,
                   kLocalConstant = gl::GL_LOCAL_CONSTANT_EXT, kLocal = gl::GL_LOCAL_EXT;
constexpr uint32_t kFull = gl::GL_FULL_RANGE_EXT;

// The base of all the fixtures here: it opens a window context for each test, so symbol tables,
// names and the default object start out empty and the first symbol of each kind has index 0.
class GlExtVs : public GlWindowTest
{
  protected:
    // Starts from GlDriverTest, not GlWindowTest, and opens the window itself under its own class
    // name.
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("ExtVsGlWindow");
        // A fatal assertion in a helper only leaves that helper, so the failure has to be tested
        // here before gc_ is used.
        if (HasFatalFailure())
            return;
        // Drops any error left by opening the context, so the first TakeError of a test reports
        // only the test's own calls.
        gc_->error = 0;
    }
    // Undoes SetUp in reverse: the context and its window go before the driver state beneath them.
    void TearDown() override
    {
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // Reads the error field directly and clears it. Without the clearing, an error raised by one
    // step would be reported again by the check after the next step.
    uint32_t TakeError()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
    // Dereferences without a test, so it needs a context whose extension state exists. The
    // reference follows gc_, the fixture's first context, even while a test has another one
    // current.
    __GlExtVsState &State() { return *gc_->extVertexShader; }
    // Null both for a name that was generated but not yet bound and for one whose object is gone;
    // the lifetime tests rely on this to tell names from objects.
    __GlExtVsObject *Object(uint32_t name)
    {
        return static_cast<__GlExtVsObject *>(__glNamesLookup(gc_->extVertexShaderNames, name));
    }
};

// Each kind's limit: the last symbol the table takes, the next refused; a
// request that would cross the limit makes none of its symbols.
TEST_F(GlExtVs, SymbolLimits)
{
    // usable is one less than the table limit in the generator, because a request is refused once
    // count + components reaches that limit: with a limit of 15, fourteen variants fit. classBits
    // is what the returned names carry above bit 29.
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
        // Leaves exactly one place free. Each table is still empty, so the returned index is 0 and
        // the name is the bare class.
        const uint32_t first = GenSymbols(c.type, c.storage, kFull, c.usable - 1);
        ASSERT_EQ(first, c.classBits << 29);
        // One more than is left makes nothing; exactly what is left fits.
        EXPECT_EQ(GenSymbols(c.type, c.storage, kFull, 2), 0u);
        // A request for zero components passes the limit tests and makes nothing, yet returns the
        // next free index, which makes it a probe of the count. After 13 variants it gives
        // 0x2000000D, the same value as before the refused request for two.
        EXPECT_EQ(GenSymbols(c.type, c.storage, kFull, 0), (c.classBits << 29) | (c.usable - 1))
            << "nothing made by the refusal";
        EXPECT_EQ(GenSymbols(c.type, c.storage, kFull, 1), (c.classBits << 29) | (c.usable - 1));
        // For variants the count is now 14, and 14 + 1 = 15 meets the limit, although attribute 15
        // is still free: here the table runs out before the registers do.
        EXPECT_EQ(GenSymbols(c.type, c.storage, kFull, 1), 0u) << "the next one is refused";
        EXPECT_EQ(TakeError(), 0u) << "no GL error ever";
    }
    // The context keeps its own copy of the variant count, rewritten after each successful variant
    // request.
    EXPECT_EQ(gc_->variantCount, 14u);
}

// Bad enums make nothing; registers past the value slots (a matrix takes
// four) and variants past the last generic attribute are refused whole.
TEST_F(GlExtVs, RefusedRequestsMakeNothing)
{
    // Each of the three calls has one bad enum, in turn the type, the storage and the range. All
    // three tests come before the counters are touched, so a refusal leaves no gap in the
    // numbering.
    EXPECT_EQ(GenSymbols(0x1234, kInvariant, kFull, 1), 0u);
    EXPECT_EQ(GenSymbols(kScalar, 0x1234, kFull, 1), 0u);
    EXPECT_EQ(GenSymbols(kScalar, kInvariant, 0x1234, 1), 0u);
    EXPECT_EQ(State().invariantCount, 0u);
    // 63 matrices take 252 registers; a 64th would need 256..259.
    ASSERT_EQ(GenSymbols(kMatrix, kInvariant, kFull, 63), 0x40000000u);
    // The 63 matrices end at register 251. One more needs 252 + 4 = 256, which does not exceed the
    // register limit of 256, so it is taken as index 63, or 0x3F.
    EXPECT_EQ(GenSymbols(kMatrix, kInvariant, kFull, 1), 0x4000003Fu) << "registers 252..255 still fit";
    // Only 64 of the table's places are used, so this refusal comes from the registers: 256 + 1 is
    // past 256.
    EXPECT_EQ(GenSymbols(kScalar, kInvariant, kFull, 1), 0u) << "register 256 is past the slots";
    EXPECT_EQ(State().invariantCount, 64u);
    EXPECT_EQ(State().invariantRegisterCount, 256u);
    // Local constants the same, per object.
    ASSERT_EQ(GenSymbols(kMatrix, kLocalConstant, kFull, 64), 0x60000000u);
    // 64 matrices fill all 256 registers of this object. The count starts from 0 independently of
    // the invariants above, as the base of 256 is only added when a register number is stored in
    // the symbol.
    EXPECT_EQ(GenSymbols(kVector, kLocalConstant, kFull, 1), 0u);
    // Variants: attributes 1..15; three matrices take 1..12, a fourth
    // would need 13..16.
    ASSERT_EQ(GenSymbols(kMatrix, kVariant, kFull, 3), 0x20000000u);
    // 12 + 4 = 16 exceeds the 15 attributes, while the table holds only 3 symbols. Taking part of
    // the matrix is not an option, so nothing is made.
    EXPECT_EQ(GenSymbols(kMatrix, kVariant, kFull, 1), 0u);
    // The counter still stands at 12 after the refusal, so three vectors fill it to exactly 15.
    // Attribute numbers are the counter plus 1, since attribute 0 is left out.
    EXPECT_EQ(GenSymbols(kVector, kVariant, kFull, 3), 0x20000003u) << "13, 14, 15";
    EXPECT_EQ(GenSymbols(kScalar, kVariant, kFull, 1), 0u) << "attribute 16 does not exist";
    // Three matrices and three vectors: symbols are counted, not the 15 attributes they occupy.
    EXPECT_EQ(gc_->variantCount, 6u);
    EXPECT_EQ(TakeError(), 0u);
}

// The records a request makes: registers, value slots, what is left of the
// array and each type's swizzle, mask and size.
TEST_F(GlExtVs, SymbolRecords)
{
    ASSERT_EQ(GenSymbols(kScalar, kInvariant, gl::GL_NORMALIZED_RANGE_EXT, 1), 0x40000000u);
    // The scalar before these matrices takes register 0, so registers and symbol indices part from
    // here on: indices 1, 2 and 3 sit at registers 1, 5 and 9.
    const uint32_t m = GenSymbols(kMatrix, kInvariant, kFull, 3);
    ASSERT_EQ(m, 0x40000001u);
    for (uint32_t i = 0; i < 3; i++) {
        const __GlExtVsSymbol &y = *__glLookupExtVsSymbol(gc_, m + i);
        EXPECT_EQ(y.sourceRegister, 1 + 4 * i);
        EXPECT_EQ(y.slot, 1 + 4 * i);
        // Counts this symbol and those after it in the same request, giving 3, 2, 1. Indexed
        // access uses it to know how far the array reaches.
        EXPECT_EQ(y.remaining, 3 - i);
        EXPECT_EQ(y.registerCount, 4u);
        EXPECT_EQ(y.componentCount, 16u);
        // The type is stored as a small number, 1 for scalar, 2 for vector and 3 for matrix,
        // obtained by subtracting a fixed base from the enum.
        EXPECT_EQ(y.dataType, 3u);
        EXPECT_EQ(y.storage, uint32_t(kGlExtVsInvariant));
        // Only locals keep a write mask. Zero marks the other kinds as read-only for the shader's
        // instructions.
        EXPECT_EQ(y.writeMask, 0u);
        EXPECT_EQ(y.normalized, 0u);
    }
    const __GlExtVsSymbol &s = *__glLookupExtVsSymbol(gc_, 0x40000000u);
    EXPECT_EQ(s.normalized, 1u);
    // A swizzle holds two bits per component with x lowest, so 0x00 repeats x in all four. A
    // scalar therefore reads the same wherever a vector is expected.
    EXPECT_EQ(s.swizzle, 0x00u);
    // Local constants count from 256; locals keep their type's mask.
    ASSERT_EQ(GenSymbols(kVector, kLocalConstant, kFull, 2), 0x60000000u);
    // The second constant has register 1, plus the base of 256 that sets local constants apart
    // from invariants in the shared virtual numbering.
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, 0x60000001u)->sourceRegister, 257u);
    // The slot is the index into the object's own value array, so it leaves out the base.
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, 0x60000001u)->slot, 1u);
    ASSERT_EQ(GenSymbols(kScalar, kLocal, kFull, 1), 0x80000000u);
    ASSERT_EQ(GenSymbols(kVector, kLocal, kFull, 1), 0x80000001u);
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, 0x80000000u)->writeMask, 0x1u);
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, 0x80000001u)->writeMask, 0xFu);
    // 0xE4 is 11 10 01 00 in binary, which selects w, z, y, x from the top down: each component
    // reads itself.
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, 0x80000001u)->swizzle, 0xE4u);
    // Variants take generic attributes from 1, a matrix four; the variant
    // call paths read them from the context's table.
    ASSERT_EQ(GenSymbols(kScalar, kVariant, kFull, 1), 0x20000000u);
    ASSERT_EQ(GenSymbols(kMatrix, kVariant, kFull, 1), 0x20000001u);
    ASSERT_EQ(GenSymbols(kVector, kVariant, kFull, 1), 0x20000002u);
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, 0x20000002u)->writeMask, 0u);
    ASSERT_EQ(gc_->variantCount, 3u);
    // The scalar takes attribute 1 and the matrix 2 to 5, which puts the vector at 6.
    const uint32_t attributes[3] = {1, 2, 6};
    // The context's table is read here as plain words, four to a symbol, with the attribute in the
    // low half of the second word.
    for (uint32_t k = 0; k < 3; k++)
        EXPECT_EQ(gc_->variantSymbols[k * 4 + 1] & 0xFFFF, attributes[k]) << k;
}

// The one validity rule: class, then index below the table's count;
// outputs by their enums.
TEST_F(GlExtVs, NamesFindOnlyWhatExists)
{
    ASSERT_EQ(GenSymbols(kVector, kInvariant, kFull, 2), 0x40000000u);
    // Two invariants exist and no other symbol, so each class with a table is tried empty, and the
    // invariants once just past their count.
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
    // The table mixes three ways of finding a symbol: by class and index, the built-in inputs by
    // class 5, and outputs by their plain enum, whose top three bits are 000.
    for (const Case &c : cases)
        EXPECT_EQ(__glLookupExtVsSymbol(gc_, c.name) != nullptr, c.found) << std::hex << c.name;
    // A built-in's register equals its index; no request creates it and no count grows.
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, 0xA0000003u)->sourceRegister, 3u);
    // Outputs have no table position. Their record carries the enum itself as the register, which
    // the translation later turns into an output register.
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
    // The look-up of class 4 goes through the current object, so the same name can be missing, or
    // stand for another local, after a Bind. Keep such names together with the object they were
    // made on.
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, 0x80000000u), nullptr);
    EXPECT_NE(__glLookupExtVsSymbol(gc_, 0x40000000u), nullptr);
    EXPECT_EQ(GenSymbols(kVector, kLocal, kFull, 1), 0x80000000u) << "b numbers its own from 0";
    Bind(a);
    // Coming back to a finds its local still there, and the request made on b did not add to it.
    EXPECT_EQ(Object(a)->localCount, 1u);
    EXPECT_EQ(Object(b)->localCount, 1u);
}

// Follows an object from name to deletion: generated, bound and created, deleted while current,
// deleted after being unbound, and finally the names that are refused, ignored or used without
// having been generated.
TEST_F(GlExtVs, ObjectLifetimes)
{
    EXPECT_EQ(GenShaders(0), 0u);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
    const uint32_t a = GenShaders(2), b = a + 1;
    ASSERT_NE(a, 0u);
    EXPECT_EQ(Object(a), nullptr) << "names only; the first bind makes the object";
    // Cleared so that the bits tested below can only come from the Bind.
    gc_->dirty.word[kGlDirtyPrograms] = 0;
    gc_->dirty.word[kGlDirtySummary] = 0;
    Bind(a);
    ASSERT_NE(Object(a), nullptr);
    EXPECT_EQ(State().current, Object(a));
    // Counts how many contexts have the object current. Deletion looks at it to decide whether the
    // object can go at once.
    EXPECT_EQ(Object(a)->bindCount, 1u);
    EXPECT_NE(Object(a)->hwRecord, nullptr) << "its shader record at the first bind";
    // 256 lies past every index a request can return, so it serves as "not made yet". The local
    // that carries the normal gets a real index once a definition reads the normal.
    EXPECT_EQ(Object(a)->auxConstant, 256u);
    EXPECT_EQ(Object(a)->normalLocal, 256u);
    EXPECT_NE(gc_->dirty.word[kGlDirtyPrograms] & kGlProgVertexShaderExtBinding, 0u);
    // The summary word has one bit per dirty word. A change marked only in its own word could be
    // passed over by code that looks at the summary first.
    EXPECT_NE(gc_->dirty.word[kGlDirtySummary] & (1u << kGlDirtyPrograms), 0u);
    // The current one: name 0 takes its place and it goes with its name.
    Delete(a);
    EXPECT_EQ(TakeError(), 0u);
    // The current pointer is never null: deleting the current object falls back to the default one
    // inside the state.
    EXPECT_EQ(State().current, &State().defaultObject);
    EXPECT_EQ(Object(a), nullptr);
    EXPECT_FALSE(__glNamesIsUsed(gc_->extVertexShaderNames, a));
    // One bound no more goes at once.
    Bind(b);
    Bind(0);
    // Unbinding alone does not destroy an object whose name was not deleted; it stays with a bind
    // count of 0.
    ASSERT_NE(Object(b), nullptr);
    EXPECT_EQ(Object(b)->bindCount, 0u);
    Delete(b);
    EXPECT_EQ(Object(b), nullptr);
    // Name 0 is refused; a name without an object is ignored.
    Delete(0);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
    // A name that was never used is ignored in silence, unlike name 0, which is an error.
    Delete(b + 100);
    EXPECT_EQ(TakeError(), 0u);
    // Binding a name never generated makes it used.
    Bind(b + 10);
    // The bind both reserves the name and creates the object, so a later GenShaders can't hand the
    // same name out.
    EXPECT_TRUE(__glNamesIsUsed(gc_->extVertexShaderNames, b + 10));
    Bind(0);
}

// Bound in one context and deleted in another that shares its names: it
// stays until its last unbind, then goes with its name.
TEST_F(GlExtVs, DeletedWhileBoundElsewhereGoesAtItsLastUnbind)
{
    HGLRC second = wglCreateContext(dc_);
    ASSERT_NE(second, nullptr);
    // Sharing is set up before the second context has made anything of its own; the check of the
    // name tables below confirms that both contexts then use one table.
    ASSERT_TRUE(wglShareLists(rc_, second));
    // The driver finds its context record by the low 32 bits of the handle.
    __WglContext *other = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(second)));
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->gc->extVertexShaderNames, gc_->extVertexShaderNames);
    const uint32_t a = GenShaders(1);
    Bind(a);
    // Making the second context current does not unbind a in the first, so its bind count stays at
    // 1 while the other context deletes it.
    ASSERT_TRUE(wglMakeCurrent(dc_, second));
    Delete(a);
    // The error has to be read from the second context; TakeError would look at the first one's
    // field.
    EXPECT_EQ(other->gc->error, 0u);
    // Object searches through gc_, which works here only because both contexts share the name
    // table.
    ASSERT_NE(Object(a), nullptr);
    // The lowest flag bit marks a deletion that is waiting for the last unbind. The name stays in
    // use as long, so it can't be given to a new object while this one is alive.
    EXPECT_EQ(Object(a)->flags & 1, 1u);
    EXPECT_TRUE(__glNamesIsUsed(gc_->extVertexShaderNames, a));
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    // The first context still has the object current and may go on using it, although its name was
    // deleted elsewhere.
    EXPECT_EQ(State().current, Object(a));
    // The last unbind: the bind count drops to 0 on a marked object, so both the object and its
    // name go now.
    Bind(0);
    EXPECT_EQ(Object(a), nullptr);
    EXPECT_FALSE(__glNamesIsUsed(gc_->extVertexShaderNames, a));
    wglDeleteContext(second);
    // Leaves the fixture's own context current for TearDown, whatever deleting the other one did.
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
    // A flag in the context's state, not in the object, tells whether a definition is open.
    EXPECT_EQ(State().defining, 1u);
    Begin();
    EXPECT_EQ(TakeError(), 0u) << "a nested Begin restarts the list";
    EXPECT_EQ(State().writePointer, State().instructions);
    // Set by hand to imitate a call between glBegin and glEnd without having to send any vertices.
    gc_->beginState = 1;
    End();
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    // The refusal comes before End does any work, so the definition can still be finished once the
    // primitive has ended.
    EXPECT_EQ(State().defining, 1u) << "still defining";
    Bind(0);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    // A refused Bind must leave the current object alone, since the open definition is being
    // recorded for it.
    EXPECT_EQ(State().current, Object(a));
    EXPECT_EQ(GenSymbols(kVector, kInvariant, kFull, 1), 0x40000000u) << "no Begin/End test";
    gc_->beginState = 0;
    // Fails the object by hand, so that what follows shows End's own handling and not that of a
    // bad instruction.
    Object(a)->status |= kGlExtVsFailed;
    gc_->dirty.word[kGlDirtyPrograms] = 0;
    End();
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    // Even a failed End closes the bracket; otherwise the context would be stuck in a definition
    // it can't complete.
    EXPECT_EQ(State().defining, 0u);
    // The dirty bit was cleared just before End, so a set bit would mean that a failed shader was
    // announced to the draw path.
    EXPECT_EQ(gc_->dirty.word[kGlDirtyPrograms] & kGlProgVertexShaderExtBinding, 0u) << "nothing announced";
}

// A definition under way on a new object with its locals: scalar, vector,
// matrix, and the context's invariants of each type.
class GlExtVsRecording : public GlExtVs
{
  protected:
    static constexpr uint32_t LS = 0x80000000u, LV = 0x80000001u, LM = 0x80000002u;
    static constexpr uint32_t IS = 0x40000000u, IV = 0x40000001u, IM = 0x40000002u;
    static constexpr uint32_t kVertexOut = 0x879A, kNormal = 0xA0000002u;
    // The invariants belong to the context and are made once per test; the locals belong to an
    // object and are made again by each Fresh.
    void SetUp() override
    {
        GlExtVs::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(GenSymbols(kScalar, kInvariant, kFull, 1), IS);
        ASSERT_EQ(GenSymbols(kVector, kInvariant, kFull, 1), IV);
        ASSERT_EQ(GenSymbols(kMatrix, kInvariant, kFull, 1), IM);
        Fresh();
    }
    // Starts a definition on a new object. Local numbering begins at 0 for each object, so LS, LV
    // and LM are valid names again each time.
    void Fresh()
    {
        Bind(GenShaders(1));
        ASSERT_EQ(GenSymbols(kScalar, kLocal, kFull, 1), LS);
        ASSERT_EQ(GenSymbols(kVector, kLocal, kFull, 1), LV);
        ASSERT_EQ(GenSymbols(kMatrix, kLocal, kFull, 1), LM);
        Begin();
        // Drops whatever the steps above raised, for instance because the previous row's
        // definition was never closed, so a test sees only the error of its own call.
        TakeError();
    }
    // The write pointer always stands one past the last record, so its distance from the start of
    // the list is the count.
    uint32_t Records() { return uint32_t(State().writePointer - State().instructions); }
    const __GlExtVsInstruction &Record(uint32_t i) { return State().instructions[i]; }
    // Failure sticks to the object: later good calls don't clear it, and End reports it.
    bool Failed() { return (State().current->status & kGlExtVsFailed) != 0; }
};

// Each row on its own object: a call and whether its operand types are
// accepted (one record) or refused (its error, the object failed, nothing
// recorded).
TEST_F(GlExtVsRecording, OperandTypes)
{
    // The rows show which error belongs to which calls: a bad operation raises
    // GL_INVALID_OPERATION, a bad swizzle, write mask, insert or extract raises GL_INVALID_VALUE.
    constexpr uint32_t IOP = gl::GL_INVALID_OPERATION, IVA = gl::GL_INVALID_VALUE;
    constexpr uint32_t kIndex = gl::GL_OP_INDEX_EXT, kDot3 = 0x8784, kMul = 0x8786, kMadd = 0x8788,
                       kClamp = 0x878E, kPower = 0x8793, kCross = 0x8797, kMatMul = 0x8798, kMov = gl::GL_OP_MOV_EXT;
    // The call is kept as a function so that it runs after Fresh has opened its definition, not
    // while the table is built. In the row names, S, V and M give the argument types in order.
    struct Case {
        const char *what;
        std::function<void()> call;
        uint32_t error;
    } const cases[] = {
        {"index with one argument", [] { Op1(kIndex, LV, IS); }, IOP},
        {"index S,V", [] { Op2(kIndex, LV, IS, IV); }, 0},
        {"index S,M", [] { Op2(kIndex, LM, IS, IM); }, 0},
        {"dot3 on scalars", [] { Op2(kDot3, LS, IS, IS); }, IOP},
        {"dot3 on vectors", [] { Op2(kDot3, LS, IV, LV); }, 0},
        {"mul with a matrix", [] { Op2(kMul, LV, IM, IV); }, IOP},
        {"mul V,S", [] { Op2(kMul, LV, IV, IS); }, 0},
        {"mul into a scalar from vectors", [] { Op2(kMul, LS, IV, IV); }, IOP},
        {"cross on scalars", [] { Op2(kCross, LV, IS, IS); }, IOP},
        {"cross on vectors", [] { Op2(kCross, LV, IV, LV); }, 0},
        {"matrix times vector", [] { Op2(kMatMul, LV, IM, IV); }, 0},
        {"vector times matrix", [] { Op2(kMatMul, LV, IV, IM); }, IOP},
        {"madd V,S,V", [] { Op3(kMadd, LV, IV, IS, IV); }, 0},
        {"clamp S,V,V", [] { Op3(kClamp, LV, IS, IV, IV); }, IOP},
        {"power on vectors", [] { Op2(kPower, LV, IV, IV); }, IOP},
        {"mov with two arguments", [] { Op2(kMov, LV, IV, IV); }, IOP},
        {"an unknown op", [] { Op1(0x879A, LV, IV); }, IOP},
        {"an output as argument", [] { Op1(kMov, LV, kVertexOut); }, IOP},
        {"an output as result", [] { Op1(kMov, kVertexOut, IV); }, 0},
        {"the fog output", [] { Op1(kMov, 0x87BD, IS); }, 0},
        {"texture coordinate 7", [] { Op1(kMov, 0x879D + 7, IV); }, 0},
        {"texture coordinate 8", [] { Op1(kMov, 0x879D + 8, IV); }, IOP},
        {"an invariant as result", [] { Op1(kMov, IV, LV); }, IOP},
        {"a missing argument", [] { Op1(kMov, LV, 0x40000010u); }, IOP},
        {"a built-in argument", [] { Op1(kMov, LV, 0xA0000000u); }, 0},
        {"swizzle V,V", [] { Swizzle(LV, IV, gl::GL_X_EXT, gl::GL_X_EXT, gl::GL_X_EXT, gl::GL_X_EXT); }, 0},
        {"swizzle of a scalar", [] { Swizzle(LV, IS, gl::GL_X_EXT, gl::GL_X_EXT, gl::GL_X_EXT, gl::GL_X_EXT); }, IVA},
        {"swizzle of an output",
         [] { Swizzle(LV, kVertexOut, gl::GL_X_EXT, gl::GL_X_EXT, gl::GL_X_EXT, gl::GL_X_EXT); }, IVA},
        {"write mask S,S", [] { WriteMask(LS, IS, 1, 0, 0, 0); }, 0},
        {"write mask S,V", [] { WriteMask(LS, IV, 1, 0, 0, 0); }, IVA},
        {"insert V,S", [] { Insert(LV, IS, 2); }, 0},
        {"insert M,V", [] { Insert(LM, IV, 3); }, 0},
        {"insert with num 4", [] { Insert(LV, IS, 4); }, IVA},
        {"insert V,V", [] { Insert(LV, IV, 0); }, IVA},
        {"extract S,V", [] { Extract(LS, IV, 2); }, 0},
        {"extract V,M", [] { Extract(LV, IM, 1); }, 0},
        {"extract with num 4", [] { Extract(LS, IV, 4); }, IVA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Needed for each row: after a refused call the object ignores further calls, and the next
        // row would see neither its error nor its record.
        Fresh();
        c.call();
        EXPECT_EQ(TakeError(), c.error);
        // Exactly one record, or none: a refused call must not leave a half-written record for the
        // translation to find.
        EXPECT_EQ(Records(), c.error ? 0u : 1u);
        EXPECT_EQ(Failed(), c.error != 0);
    }
}

// Checks the layout of the recorded words. An operation keeps its opcode in word 0, the result in
// word 1, the argument count in word 3 and the arguments as given from word 4; the component calls
// place theirs differently.
TEST_F(GlExtVsRecording, RecordWords)
{
    Op2(0x8786, LV, IV, IS);
    Swizzle(LV, IV, gl::GL_Z_EXT, gl::GL_Y_EXT, gl::GL_NEGATIVE_X_EXT, gl::GL_NEGATIVE_ONE_EXT);
    WriteMask(LV, LV, gl::GL_TRUE, gl::GL_FALSE, gl::GL_TRUE, gl::GL_TRUE);
    Insert(LV, IS, 3);
    ASSERT_EQ(TakeError(), 0u);
    ASSERT_EQ(Records(), 4u);
    const uint32_t *mul = Record(0).word;
    EXPECT_EQ(mul[0], 4u);
    EXPECT_EQ(mul[1], LV);
    EXPECT_EQ(mul[3], 2u);
    EXPECT_EQ(mul[4], IV);
    EXPECT_EQ(mul[5], IS);
    const uint32_t *sw = Record(1).word;
    EXPECT_EQ(sw[0], 24u);
    // A swizzle is split into three parts, each with the components it writes in the upper half
    // and two selector bits per component below. Here x takes z (2) and y takes y (1): mask 3,
    // selectors 2 | 1 << 2 = 6.
    EXPECT_EQ(sw[4], 0x30006u) << "plain";
    // The z component takes the negated x: mask 4, and selector 0 adds no bits.
    EXPECT_EQ(sw[5], 0x40000u) << "negated";
    // Constants are read from an auxiliary vector of 0, 0.5, 1 and -1. Minus one is its component
    // 3, placed at w's selector bits: mask 8, and 3 << 6 = 0xC0.
    EXPECT_EQ(sw[6], 0x800C0u) << "constant";
    EXPECT_EQ(sw[7], IV);
    EXPECT_EQ(Record(2).word[0], 25u);
    // One bit per true flag with x lowest: x, z and w give 1 + 4 + 8 = 0xD.
    EXPECT_EQ(Record(2).word[1], 0xDu);
    EXPECT_EQ(Record(3).word[0], 26u);
    EXPECT_EQ(Record(3).word[1], 3u);
    // What the definition uses is marked; what it does not, not.
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, IV)->referenced, 1u);
    // IM exists in the context but no recorded call names it. The mark is per definition and tells
    // the translation which symbols need a register loaded.
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, IM)->referenced, 0u);
    // A bad selector fails the object without an error; its record stays.
    Swizzle(LV, IV, gl::GL_X_EXT, 0x1234, gl::GL_X_EXT, gl::GL_X_EXT);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_TRUE(Failed());
    // Unlike a wrong operand, a bad selector is found too late to hold the record back, so the
    // count still rises by one. The object is failed all the same, and End refuses it.
    EXPECT_EQ(Records(), 5u);
    End();
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
}

// After a failure the calls are ignored without a new error, but insert
// and extract still check their operands.
TEST_F(GlExtVsRecording, CallsAfterAFailure)
{
    // One argument for an operation that takes two: it fails the object and leaves the list empty.
    Op1(gl::GL_OP_INDEX_EXT, LV, IS);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    Op1(gl::GL_OP_MOV_EXT, LV, IV);
    Op1(gl::GL_OP_MOV_EXT, LV, 0x40000010u);
    // A scalar source and four bad selectors would each be refused in a healthy definition. After
    // the failure the call returns before it looks at them.
    Swizzle(LV, IS, 0, 0, 0, 0);
    EXPECT_EQ(TakeError(), 0u);
    Insert(LV, IS, 1);
    EXPECT_EQ(TakeError(), 0u);
    // Insert and extract test their operands before they look at the failed state, so the same
    // call that passed silently with num 1 raises an error with num 4.
    Insert(LV, IS, 4);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
    Extract(LS, IS, 0);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
    // Not even the well-formed calls were recorded after the failure.
    EXPECT_EQ(Records(), 0u);
    // Outside a definition every call is refused.
    End();
    // Closing a failed definition raises an error of its own, which must not be mistaken for that
    // of the next call.
    TakeError();
    Op1(gl::GL_OP_MOV_EXT, LV, IV);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    Insert(LV, IS, 1);
    // Outside a definition the bracket test comes first: the operands are good, and the error is
    // GL_INVALID_OPERATION, not the GL_INVALID_VALUE of a bad operand.
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
}

// The normal is read through a local: filled once in front of its first
// use in each definition, the local made once per object.
TEST_F(GlExtVsRecording, TheNormalThroughItsLocal)
{
    // Taken before the first use of the normal, to show that exactly one local is added behind the
    // fixture's three.
    const uint32_t locals = State().current->localCount;
    Op2(0x8786, LV, kNormal, IS);
    Op2(0x8784, LS, kNormal, IV);
    ASSERT_EQ(TakeError(), 0u);
    // Two operations and one fill in front of them; the second use of the normal finds the local
    // already filled.
    ASSERT_EQ(Records(), 3u);
    EXPECT_EQ(State().current->localCount, locals + 1);
    // normalLocal holds a bare index, so the class bits of a local have to be added to get its
    // name: index 3 becomes 0x80000003.
    const uint32_t local = 0x80000000u | State().current->normalLocal;
    EXPECT_EQ(State().current->normalLocal, locals);
    const uint32_t *fill = Record(0).word;
    EXPECT_EQ(fill[0], 24u);
    EXPECT_EQ(fill[2], local);
    EXPECT_EQ(fill[7], kNormal) << "the fill reads the input itself";
    // The fill is recorded as a swizzle: mask 7 for x, y and z, and selectors 0, 1 and 2 packed as
    // 0x24, so each component reads itself.
    EXPECT_EQ(fill[4], 0x70024u) << "x, y, z";
    // Mask 8 is w alone, and selector 0 picks the auxiliary vector's first component, 0.0.
    EXPECT_EQ(fill[6], 0x80000u) << "w from zero";
    // Word 7 names what is really read for the first argument, while word 4 keeps the name the
    // caller passed. The two differ only where an input is read through a local.
    EXPECT_EQ(Record(1).word[7], local);
    EXPECT_EQ(Record(2).word[7], local);
    EXPECT_EQ(Record(1).word[4], kNormal) << "the name as given";
    End();
    Begin();
    Op1(gl::GL_OP_MOV_EXT, LV, kNormal);
    // Begin emptied the list and the old fill with it. Without a new one the local would be read
    // unwritten.
    ASSERT_EQ(Records(), 2u) << "filled again in a new definition";
    EXPECT_EQ(Record(0).word[2], local);
    EXPECT_EQ(State().current->localCount, locals + 1) << "no second local";
}

// GL_OP_INDEX_EXT uses the rest of the array its second argument starts.
TEST_F(GlExtVsRecording, IndexMarksTheRestOfTheArray)
{
    // The fixture made three invariants already, so this array has the indices 3, 4 and 5.
    const uint32_t first = GenSymbols(kVector, kInvariant, kFull, 3);
    ASSERT_NE(first, 0u);
    // The index value is known only when the shader runs, so any element from the named one on may
    // be read. The symbol's remaining count, 2 for the middle of three, says how many to mark.
    Op2(gl::GL_OP_INDEX_EXT, LV, IS, first + 1);
    ASSERT_EQ(TakeError(), 0u);
    // Elements in front of the named one can't be reached by a non-negative index and are left
    // unmarked.
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, first)->referenced, 0u);
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, first + 1)->referenced, 1u);
    EXPECT_EQ(__glLookupExtVsSymbol(gc_, first + 2)->referenced, 1u);
}

// The list holds 300 records: the 301st fails the call and the object.
TEST_F(GlExtVsRecording, TheListIsBounded)
{
    for (uint32_t i = 0; i < 300; i++)
        Op1(gl::GL_OP_MOV_EXT, LV, IV);
    ASSERT_EQ(TakeError(), 0u);
    EXPECT_EQ(Records(), 300u);
    EXPECT_FALSE(Failed());
    // The list has a fixed size and is not grown. The overflowing call writes nothing, and the
    // object fails, since a shader with a missing instruction must not be compiled.
    Op1(gl::GL_OP_MOV_EXT, LV, IV);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    EXPECT_TRUE(Failed());
    EXPECT_EQ(Records(), 300u);
}

// Binding fixed-function state: the virtual register and swizzle of each
// parameter, one name per parameter, built-ins handed out directly.
TEST_F(GlExtVs, Bindings)
{
    // Differences are tested from here on, so the test does not depend on how many bindings a new
    // context has.
    const uint32_t before = State().bindingCount;
    EXPECT_EQ(BindParameter(gl::GL_CURRENT_VERTEX_EXT), 0xA0000000u);
    EXPECT_EQ(BindParameter(0x0B02), 0xA0000002u);
    EXPECT_EQ(BindParameter(0x0B00), 0xA0000003u);
    // Unit 5 gives built-in 13, that is 8 + 5. A built-in name is computed and not stored, so
    // asking for it again costs nothing.
    EXPECT_EQ(BindTextureUnit(0x84C0 + 5, 0x0B03), 0xA000000Du);
    EXPECT_EQ(State().bindingCount, before) << "built-ins make nothing";
    EXPECT_EQ(TakeError(), 0u);
    // reg and swizzle say where the value is read from, group and bit which change of state makes
    // it stale.
    struct Case {
        const char *what;
        uint32_t name;
        uint32_t reg, swizzle, type, group, bit;
    };
    // The names are made while this table is built, in row order. The registers follow from the
    // indices: light n starts at 522 + 7n, so light 2's diffuse is 522 + 14 + 1 = 537, and a
    // texture generation plane is 1440 + 8 per unit + 4 for an object plane + the coordinate, so
    // unit 1, T, object gives 1453.
    const Case cases[] = {
        {"fog density", BindParameter(0x0B62), 990, 0x00, 1, 4, 2},
        {"fog start", BindParameter(0x0B63), 990, 0x55, 1, 4, 2},
        {"fog end", BindParameter(0x0B64), 990, 0xAA, 1, 4, 2},
        {"fog colour", BindParameter(0x0B66), 989, 0xE4, 2, 4, 3},
        {"mvp", BindParameter(gl::GL_MVP_MATRIX_EXT), 1024, 0xE4, 3, 5, 20},
        {"clip plane 2", BindParameter(0x3002), 1506, 0xE4, 2, 1, 0},
        {"light 2 diffuse", BindLight(0x4002, 0x1201), 522 + 14 + 1, 0xE4, 2, 0, 1},
        {"light 1 spot cutoff", BindLight(0x4001, 0x1206), 522 + 7 + 5, 0xFF, 1, 0, 5},
        {"light 1 linear attenuation", BindLight(0x4001, 0x1208), 522 + 7 + 4, 0x55, 1, 0, 4},
        {"back shininess", BindMaterial(0x0405, 0x1601), 512 + 5 + 4, 0x00, 1, 1, 4},
        {"front emission", BindMaterial(0x0404, 0x1600), 512 + 3, 0xE4, 2, 1, 3},
        {"unit 1 T object plane", BindTexGen(0x84C1, 0x2001, 0x2501), 1453, 0xE4, 2, 2, 4},
        {"unit 0 S eye plane", BindTexGen(0x84C0, 0x2000, 0x2502), 1440, 0xE4, 2, 2, 0},
        {"unit 3 texture matrix", BindTextureUnit(0x84C3, 0x0BA8), 1040 + 48, 0xE4, 3, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Class 6 marks a binding, unlike the built-ins of class 5 above.
        ASSERT_EQ(c.name >> 29, 6u);
        const __GlExtVsSymbol *y = __glLookupExtVsSymbol(gc_, c.name);
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(y->sourceRegister, c.reg);
        // The swizzle picks the part of a shared register: fog start is 0x55, y repeated four
        // times, out of register 990, which also holds the density in x and the end in z.
        EXPECT_EQ(y->bindingSwizzle, c.swizzle);
        EXPECT_EQ(y->swizzle, c.swizzle);
        EXPECT_EQ(y->dataType, c.type);
        EXPECT_EQ(y->stateGroup, c.group);
        // For a binding, slot is not an index into values but the bit number within its state
        // group, such as 20 for the modelview-projection matrix.
        EXPECT_EQ(y->slot, c.bit);
        EXPECT_EQ(y->registerCount, c.type == 3 ? 4u : 1u);
    }
    // One binding per row, even for the three fog values that share a register: sharing happens in
    // the registers, not in the names.
    EXPECT_EQ(State().bindingCount, before + 14);
    // The same parameter again: the same name, nothing made.
    EXPECT_EQ(BindParameter(0x0B63), cases[1].name);
    // Row 11 is the object plane of unit 1. A repeated request must return the old name, or each
    // call would use up another place in the table.
    EXPECT_EQ(BindTexGen(0x84C1, 0x2001, 0x2501), cases[11].name);
    EXPECT_EQ(State().bindingCount, before + 14);
    EXPECT_EQ(TakeError(), 0u);
    // Values outside the tables give 0 without an error; bad enums refuse.
    EXPECT_EQ(BindLight(0x4000, 0x1601), 0u);
    EXPECT_EQ(BindMaterial(0x0404, 0x1203), 0u);
    EXPECT_EQ(BindTexGen(0x84C0, 0x2000, 0x2500), 0u);
    // Both enums of each call are known on their own and only their combination has no entry,
    // which is why 0 is returned without an error.
    EXPECT_EQ(TakeError(), 0u);
    struct Bad {
        const char *what;
        std::function<uint32_t()> call;
    } const bad[] = {
        {"light 8", [] { return BindLight(0x4008, 0x1200); }},
        {"front and back", [] { return BindMaterial(0x0408, 0x1200); }},
        {"unit 8", [] { return BindTexGen(0x84C8, 0x2000, 0x2502); }},
        {"coordinate past Q", [] { return BindTexGen(0x84C0, 0x2004, 0x2502); }},
        {"texture unit value", [] { return BindTextureUnit(0x84C0, 0x1200); }},
        {"unknown parameter", [] { return BindParameter(0x0B65); }},
    };
    // Each row also clears the error through TakeError, so the next one starts clean.
    for (const Bad &b : bad) {
        EXPECT_EQ(b.call(), 0u) << b.what;
        EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_ENUM)) << b.what;
    }
    EXPECT_EQ(State().bindingCount, before + 14);
}

// Values from each source type by value; rows into consecutive slots
// outside a definition, definition records inside one.
TEST_F(GlExtVs, SettingValues)
{
    // The matrix takes the value slots 0 to 3 and the vector after it slot 4, which the slot and
    // dirty-bit tests below depend on.
    const uint32_t m = GenSymbols(kMatrix, kInvariant, kFull, 1);
    const uint32_t v = GenSymbols(kVector, kInvariant, kFull, 1);
    ASSERT_EQ(m, 0x40000000u);
    // Values from 200 up have the top bit of a byte set, so reading them as signed would turn them
    // negative and show up at once.
    uint8_t bytes[16];
    for (uint32_t i = 0; i < 16; i++)
        bytes[i] = uint8_t(200 + i);
    gc_->dirty.word[kGlDirtyPrograms] = 0;
    SetInvariant(m, gl::GL_UNSIGNED_BYTE, bytes);
    ASSERT_EQ(TakeError(), 0u);
    // Sixteen values in a row fill four slots of four, the first four going to slot 0: row 2,
    // component 1 is 200 + 8 + 1 = 209.
    for (uint32_t r = 0; r < 4; r++)
        for (uint32_t c = 0; c < 4; c++)
            EXPECT_EQ(State().invariantValues[r][c], float(200 + 4 * r + c));
    // One dirty bit per register, so the draw path can reload just the four that the matrix
    // occupies.
    EXPECT_EQ(State().invariantDirty[0], 0xFu);
    EXPECT_NE(gc_->dirty.word[kGlDirtyPrograms] & kGlProgVertexShaderInvariants, 0u);
    // data holds the source as raw bytes, which lets one table cover seven element types of
    // different sizes.
    struct Case {
        uint32_t type;
        std::vector<uint8_t> data;
        float expected[4];
    };
    // Taking the array by reference keeps its type, so sizeof gives the size of the whole array
    // and not that of a pointer.
    auto bytesOf = [](const auto &values) {
        std::vector<uint8_t> out(sizeof values);
        std::memcpy(out.data(), &values, sizeof values);
        return out;
    };
    // The signed types are tried at both ends of their range. Values are converted as they are and
    // never scaled to the range 0 to 1.
    const int8_t sb[4] = {-128, -1, 0, 127};
    const int16_t ss[4] = {-32768, -2, 3, 32767};
    const uint16_t us[4] = {65535, 0, 1, 2};
    // 16777216 is 2^24, which a float still holds exactly.
    const int32_t si[4] = {-2147483647 - 1, -7, 7, 16777216};
    // The largest value has no exact float and rounds up to 4294967296. Both it and 0x80000000
    // would come out negative if read as signed.
    const uint32_t ui[4] = {0xFFFFFFFFu, 0x80000000u, 5, 0};
    const float f[4] = {0.25f, -1.5f, 1e30f, -0.0f};
    const double d[4] = {0.1, -2.5, 1e300, 3.0};
    const Case cases[] = {
        {gl::GL_BYTE, bytesOf(sb), {-128.0f, -1.0f, 0.0f, 127.0f}},
        {gl::GL_SHORT, bytesOf(ss), {-32768.0f, -2.0f, 3.0f, 32767.0f}},
        {gl::GL_UNSIGNED_SHORT, bytesOf(us), {65535.0f, 0.0f, 1.0f, 2.0f}},
        {gl::GL_INT, bytesOf(si), {-2147483648.0f, -7.0f, 7.0f, 16777216.0f}},
        {gl::GL_UNSIGNED_INT, bytesOf(ui), {4294967296.0f, 2147483648.0f, 5.0f, 0.0f}},
        {gl::GL_FLOAT, bytesOf(f), {0.25f, -1.5f, 1e30f, -0.0f}},
        {gl::GL_DOUBLE, bytesOf(d), {0.1f, -2.5f, float(1e300), 3.0f}},
    };
    for (const Case &c : cases) {
        SetInvariant(v, c.type, c.data.data());
        EXPECT_EQ(TakeError(), 0u) << c.type;
        float back[4] = {};
        GetValue(kGlSlotGetInvariantFloatvEXT, v, gl::GL_INVARIANT_VALUE_EXT, back);
        // Compares bits and not values, because -0.0f == 0.0f would hide a lost sign.
        EXPECT_EQ(std::memcmp(back, c.expected, sizeof back), 0) << std::hex << c.type << " " << back[0];
    }
    SetInvariant(v, 0x1409, bytes); // GL_4_BYTES
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_ENUM));
    SetInvariant(v, gl::GL_FLOAT, nullptr);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
    // Index 5 with only two invariants made: the class is right, but the look-up finds nothing.
    SetInvariant(0x40000005u, gl::GL_FLOAT, f);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
    EXPECT_TRUE(State().current->status & kGlExtVsFailed) << "a missing invariant fails the object";

    // Inside a definition: four records, the slots untouched.
    Bind(GenShaders(1));
    const uint32_t lc = GenSymbols(kVector, kLocalConstant, kFull, 1);
    ASSERT_EQ(lc, 0x60000000u);
    Begin();
    // Slot 0 still holds 200 from the byte matrix, so an unwanted write of 9 would be seen.
    const float before = State().invariantValues[0][0];
    // The temporary vector lives until the end of this statement, which is long enough because the
    // values are copied into the records during the call.
    SetInvariant(m, gl::GL_FLOAT, std::vector<float>(16, 9.0f).data());
    EXPECT_EQ(TakeError(), 0u);
    // One record per matrix row, so four for the one call.
    ASSERT_EQ(State().writePointer - State().instructions, 4);
    EXPECT_EQ(State().instructions[3].word[0], 28u);
    // The last row's record still names the matrix itself; no separate name exists for a row.
    EXPECT_EQ(State().instructions[3].word[2], m);
    float row[4];
    // The row's four floats are stored as raw bits in words 4 to 7.
    std::memcpy(row, &State().instructions[3].word[4], sizeof row);
    EXPECT_EQ(row[2], 9.0f);
    EXPECT_EQ(State().invariantValues[0][0], before);
    // Outside a definition the same mistake only raises the error. Inside one it also fails the
    // object, since its constant would be missing.
    SetLocalConstant(lc, 0x1409, f);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_ENUM));
    EXPECT_TRUE(State().current->status & kGlExtVsFailed) << "a bad type inside a definition fails it";
    End();
    TakeError();

    // A local constant read back exactly, its data type; a vector
    // invariant's data type.
    Bind(GenShaders(1));
    const uint32_t lc2 = GenSymbols(kVector, kLocalConstant, kFull, 1);
    // Values whose float bits would not survive a detour through lower precision, so the bitwise
    // comparison below catches one.
    const float exact[4] = {0.1f, 1.0f / 3.0f, -7.25e-20f, 65504.5f};
    gc_->dirty.word[kGlDirtyPrograms] = 0;
    SetLocalConstant(lc2, gl::GL_FLOAT, exact);
    // Local constants announce themselves with a dirty bit of their own, apart from the
    // invariants' bit.
    EXPECT_NE(gc_->dirty.word[kGlDirtyPrograms] & kGlProgVertexLocalParams, 0u);
    EXPECT_EQ(State().current->localConstantDirty[0], 1u);
    float back[4] = {};
    GetValue(kGlSlotGetLocalConstantFloatvEXT, lc2, gl::GL_LOCAL_CONSTANT_VALUE_EXT, back);
    EXPECT_EQ(std::memcmp(back, exact, sizeof back), 0);
    // Filled with 9 so that a byte the getter leaves alone breaks the sum. Each non-zero value
    // reads as 1, hence 4.
    uint8_t flags[4] = {9, 9, 9, 9};
    GetValue(kGlSlotGetLocalConstantBooleanvEXT, lc2, gl::GL_LOCAL_CONSTANT_VALUE_EXT, flags);
    EXPECT_EQ(flags[0] + flags[1] + flags[2] + flags[3], 4);
    int32_t type = 0;
    // v still names its invariant after two changes of object, because invariants belong to the
    // context.
    GetValue(kGlSlotGetInvariantIntegervEXT, v, gl::GL_INVARIANT_DATATYPE_EXT, &type);
    EXPECT_EQ(uint32_t(type), gl::GL_VECTOR_EXT);
    GetValue(kGlSlotGetLocalConstantIntegervEXT, lc2, gl::GL_LOCAL_CONSTANT_DATATYPE_EXT, &type);
    EXPECT_EQ(uint32_t(type), gl::GL_VECTOR_EXT);
    EXPECT_EQ(TakeError(), 0u);
    // The integer getter answers for the data type but not for the value, which has to be read as
    // float or boolean.
    GetValue(kGlSlotGetInvariantIntegervEXT, v, gl::GL_INVARIANT_VALUE_EXT, &type);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_ENUM));
    GetValue(kGlSlotGetInvariantIntegervEXT, lc2, gl::GL_INVARIANT_DATATYPE_EXT, &type);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE)) << "a local constant is no invariant";
    GetValue<float>(kGlSlotGetInvariantFloatvEXT, v, gl::GL_INVARIANT_VALUE_EXT, nullptr);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
}

// Variants: their arrays' enables, pointer, stride and type, their data
// type and their attribute's current value.
TEST_F(GlExtVs, Variants)
{
    using Enable = void(WINAPI *)(uint32_t);
    using IsEnabled = uint32_t(WINAPI *)(uint32_t, uint32_t);
    using Pointer = void(WINAPI *)(uint32_t, uint32_t, uint32_t, const void *);
    // The matrix occupies attributes 1 to 4, so the next variant lands on 5 and its symbol index,
    // 1, differs from its attribute.
    ASSERT_EQ(GenSymbols(kMatrix, kVariant, kFull, 1), 0x20000000u);
    const uint32_t v = GenSymbols(kVector, kVariant, gl::GL_NORMALIZED_RANGE_EXT, 1); // attribute 5
    ASSERT_EQ(v, 0x20000001u);
    auto isEnabled = [](uint32_t id) {
        return Stub<IsEnabled>(kGlSlotIsVariantEnabledEXT)(id, gl::GL_VARIANT_ARRAY_EXT);
    };
    EXPECT_EQ(isEnabled(v), 0u);
    Stub<Enable>(kGlSlotEnableVariantClientStateEXT)(v);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(isEnabled(v), 1u);
    // The upper half of the enable mask belongs to the generic arrays, so attribute 5 is bit 21 of
    // the whole mask.
    EXPECT_EQ(gc_->arrays.current->enabledMask >> 16 & 0xFFFF, 1u << 5);
    EXPECT_EQ(isEnabled(0x20000000u), 0u);
    Stub<Enable>(kGlSlotDisableVariantClientStateEXT)(v);
    EXPECT_EQ(isEnabled(v), 0u);
    EXPECT_EQ(TakeError(), 0u);
    // A missing variant reports 0, the same as a disabled one; only the error tells the two apart.
    EXPECT_EQ(isEnabled(0x20000002u), 0u);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
    EXPECT_EQ(Stub<IsEnabled>(kGlSlotIsVariantEnabledEXT)(v, 0x1234), 0u);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_ENUM));

    // Static because the array record keeps the pointer after the call returns.
    static const uint8_t data[64] = {};
    // The call passes type and stride but no size, which comes from the symbol.
    Stub<Pointer>(kGlSlotVariantPointerEXT)(v, gl::GL_UNSIGNED_BYTE, 12, data);
    EXPECT_EQ(TakeError(), 0u);
    const __GlArrayRecord &a = gc_->arrays.current->arrays[kGlArrayGeneric0 + 5];
    // Four components for a vector, and normalized because the variant was made with the
    // normalized range: both were settled when the symbol was generated.
    EXPECT_EQ(a.size, 4);
    EXPECT_EQ(a.normalized, 1u);
    EXPECT_EQ(a.type, uint32_t(gl::GL_UNSIGNED_BYTE));
    void *pointer = nullptr;
    GetValue<void *>(kGlSlotGetVariantPointervEXT, v, gl::GL_VARIANT_ARRAY_POINTER_EXT, &pointer);
    EXPECT_EQ(pointer, data);
    int32_t n = 0;
    GetValue(kGlSlotGetVariantIntegervEXT, v, gl::GL_VARIANT_ARRAY_STRIDE_EXT, &n);
    EXPECT_EQ(n, 12);
    GetValue(kGlSlotGetVariantIntegervEXT, v, gl::GL_VARIANT_ARRAY_TYPE_EXT, &n);
    EXPECT_EQ(uint32_t(n), uint32_t(gl::GL_UNSIGNED_BYTE));
    GetValue(kGlSlotGetVariantIntegervEXT, 0x20000000u, gl::GL_VARIANT_DATATYPE_EXT, &n);
    EXPECT_EQ(uint32_t(n), gl::GL_MATRIX_EXT);
    EXPECT_EQ(TakeError(), 0u);
    Stub<Pointer>(kGlSlotVariantPointerEXT)(0x20000002u, gl::GL_FLOAT, 0, data);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
    // As with invariants, the current value can't be read through the integer getter.
    GetValue(kGlSlotGetVariantIntegervEXT, v, gl::GL_VARIANT_VALUE_EXT, &n);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_ENUM));
    // The current value through the variant's own call.
    const float value[4] = {0.5f, -2.0f, 3.0f, 1.0f};
    // Sets the attribute's current value, which is kept apart from the array pointer set above.
    Stub<void(WINAPI *)(uint32_t, const float *)>(kGlSlotVariantfvEXT)(v, value);
    float back[4] = {};
    GetValue(kGlSlotGetVariantFloatvEXT, v, gl::GL_VARIANT_VALUE_EXT, back);
    EXPECT_EQ(std::memcmp(back, value, sizeof back), 0);
    EXPECT_EQ(TakeError(), 0u);
}

// The streams a definition leaves in its record, and their compilation.
class GlExtVsTranslation : public GlExtVs
{
  protected:
    // The record stores the front part and the body one after the other in one buffer, so a single
    // range covers both. Without a record the result is empty and any comparison with an expected
    // stream fails.
    std::vector<uint32_t> Stream()
    {
        const __GlHwShaderRecord *r = State().current->hwRecord;
        if (!r)
            return {};
        return std::vector<uint32_t>(r->tokenStart, r->tokenStart + r->frontTokenCount + r->bodyTokenCount);
    }
    // Instruction tokens of the Direct3D 9 shader byte code: the low half is the opcode and the
    // top byte the number of tokens that follow, so a mul is 5 with three.
    static constexpr uint32_t kMov = 0x02000001u, kMul = 0x03000005u, kDcl = 0x0200001Fu, kDef = 0x05000051u;
    static constexpr uint32_t kOutPos = 0xC00F0000u, kOutColor0 = 0xD00F0000u;
    // Constant definitions carry floats as their bits, so expected values are compared in that
    // form.
    static uint32_t Bits(float f)
    {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    }
};

// Inputs by slot (the second variant at 16 + its attribute), an unread
// invariant still taking its register, outputs, and the compile.
TEST_F(GlExtVsTranslation, InputsConstantsAndOutputs)
{
    ASSERT_EQ(GenSymbols(kScalar, kVariant, kFull, 1), 0x20000000u);  // attribute 1
    ASSERT_EQ(GenSymbols(kVector, kVariant, kFull, 1), 0x20000001u);  // attribute 2
    ASSERT_EQ(GenSymbols(kVector, kInvariant, kFull, 2), 0x40000000u); // the first is never read
    const uint32_t position = BindParameter(gl::GL_CURRENT_VERTEX_EXT);
    Bind(GenShaders(1));
    Begin();
    Op1(gl::GL_OP_MOV_EXT, 0x879A, position);
    // Reads the second variant and the second invariant, so the first of each stays unused and
    // shows how unread symbols are treated.
    Op2(0x8786, 0x879B, 0x20000001u, 0x40000001u);
    End();
    ASSERT_EQ(TakeError(), 0u);
    // A generic attribute is declared with usage 2 and its attribute number as the usage index,
    // here 2. The input registers are dense and don't follow the slots: the position has register
    // 0, and the variant at slot 18 has register 1.
    const std::vector<uint32_t> expected = {
        0xFFFE0200u,
        kDcl, 0x80000000u | 2 | 2 << 16, 0x900F0001u, // the variant at slot 18, register 1
        kDcl, 0x80000000u, 0x900F0000u,               // the position at slot 0
        kMov, kOutPos, 0x90E40000u,
        kMul, kOutColor0, 0x90E40001u, 0xA0E40001u, // the read invariant at c1
        0x0000FFFFu,
    };
    EXPECT_EQ(Stream(), expected);
    const __GlExtVsObject &o = *State().current;
    // Bits by input slot: 0 for the position and 16 + 2 = 18 for the variant.
    EXPECT_EQ(o.inputMask, 1u | 1u << 18);
    EXPECT_EQ(o.hwRecord->inputMap[18], 1u);
    // Slot 17 is the first variant, which nothing reads; all ones means that it has no input
    // register.
    EXPECT_EQ(o.hwRecord->inputMap[17], 0xFFFFFFFFu);
    // Bit 1 alone, for the second invariant. The first has a register but isn't counted as used.
    EXPECT_EQ(o.hwRecord->binding.usedInvariants[0], 2u);
    EXPECT_EQ(o.hwRecord->binding.stateSlots[0], 0u) << "unread, still mapped";
    EXPECT_EQ(o.hwRecord->binding.stateSlots[1], 1u);
    EXPECT_EQ(o.status & (kGlExtVsCompiled | kGlExtVsFailed), uint32_t(kGlExtVsCompiled));
    EXPECT_NE(o.hwRecord->program, nullptr);
    // End clears the marks after using them. If they stayed, the next definition in this context
    // would seem to read this invariant too.
    EXPECT_EQ(State().invariants[1].referenced, 0u) << "the marks are consumed";
}

// Fog start and end share one register; the fog output is x of its own
// register type; a plain swizzle is one move without the auxiliary vector,
// a constant one defines it in front, again after a redefinition.
TEST_F(GlExtVsTranslation, SharedRegistersSwizzlesAndTheAuxiliaryVector)
{
    const uint32_t start = BindParameter(0x0B63), end = BindParameter(0x0B64);
    ASSERT_EQ(GenSymbols(kVector, kInvariant, kFull, 1), 0x40000000u);
    Bind(GenShaders(1));
    ASSERT_EQ(GenSymbols(kVector, kLocal, kFull, 1), 0x80000000u);
    Begin();
    Op2(0x8787, 0x80000000u, start, end); // add
    Op1(gl::GL_OP_MOV_EXT, 0x87BD, 0x80000000u);
    // Reverses the components, which needs neither a sign nor a constant: selectors 3, 2, 1, 0
    // pack into 0x1B, as seen in the move below.
    Swizzle(0x80000000u, 0x40000000u, gl::GL_W_EXT, gl::GL_Z_EXT, gl::GL_Y_EXT, gl::GL_X_EXT);
    Op1(gl::GL_OP_MOV_EXT, 0x879A, 0x80000000u);
    End();
    ASSERT_EQ(TakeError(), 0u);
    // Both fog operands name c1 and differ only in the swizzle, 0x55 for y and 0xAA for z. The fog
    // output is written through the x mask alone.
    const std::vector<uint32_t> plain = {
        0xFFFE0200u,
        0x03000002u, 0x800F0000u, 0xA0550001u, 0xA0AA0001u, // fog .yyyy and .zzzz of c1
        kMov, 0xC0011000u, 0x80E40000u,
        kMov, 0x800F0000u, 0xA01B0000u, // one move, the invariant at c0
        kMov, kOutPos, 0x80E40000u,
        0x0000FFFFu,
    };
    EXPECT_EQ(Stream(), plain);
    EXPECT_EQ(State().current->status & kGlExtVsCompiled, uint32_t(kGlExtVsCompiled));
    // Virtual register 990 holds the fog parameters, and the one register it maps to serves both
    // bindings.
    EXPECT_EQ(State().current->hwRecord->binding.stateSlots[990], 1u);
    // The second pass repeats the definition on the same object and must give the same stream: the
    // auxiliary vector is kept from the first pass, but its definition has to be written into the
    // new stream again.
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        Begin();
        // Uses all three kinds of selector at once, plain, negated and constant, so it can't be
        // done in one move.
        Swizzle(0x80000000u, 0x40000000u, gl::GL_X_EXT, gl::GL_NEGATIVE_Y_EXT, gl::GL_ONE_EXT, gl::GL_ZERO_EXT);
        Op1(gl::GL_OP_MOV_EXT, 0x879A, 0x80000000u);
        End();
        ASSERT_EQ(TakeError(), 0u);
        // Each part writes only its own components: x plain, then y with the source negated, then
        // z and w from the auxiliary vector. The fog register is gone because this definition
        // doesn't read it, which leaves c1 to the auxiliary vector.
        const std::vector<uint32_t> withAux = {
            0xFFFE0200u,
            kDef, 0xA00F0001u, Bits(0.0f), Bits(0.5f), Bits(1.0f), Bits(-1.0f),
            kMov, 0x80010000u, 0xA0000000u,
            kMov, 0x80020000u, 0xA1040000u, // -c0.y into y
            kMov, 0x800C0000u, 0xA0200001u, // aux .z into z, .x into w
            kMov, kOutPos, 0x80E40000u,
            0x0000FFFFu,
        };
        EXPECT_EQ(Stream(), withAux);
    }
}

// Definitions of values inside a definition become constant definitions
// of the registers the symbols read through; unread ones make nothing.
TEST_F(GlExtVsTranslation, ValuesSetInsideADefinition)
{
    ASSERT_EQ(GenSymbols(kVector, kInvariant, kFull, 1), 0x40000000u);
    Bind(GenShaders(1));
    ASSERT_EQ(GenSymbols(kVector, kLocalConstant, kFull, 2), 0x60000000u);
    Begin();
    const float v[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    // Set in the opposite order to their numbering; only the second constant is read afterwards.
    SetLocalConstant(0x60000001u, gl::GL_FLOAT, v);
    SetLocalConstant(0x60000000u, gl::GL_FLOAT, v);
    Op1(gl::GL_OP_MOV_EXT, 0x879A, 0x60000001u);
    End();
    ASSERT_EQ(TakeError(), 0u);
    // Registers go by symbol order: the invariant c0, the first local constant c1, the second c2.
    // The first constant was set but never read, so it has a register and no definition.
    const std::vector<uint32_t> expected = {
        0xFFFE0200u,
        kDef, 0xA00F0002u, Bits(1.0f), Bits(2.0f), Bits(3.0f), Bits(4.0f), // c0 invariant, c1 unread constant
        kMov, kOutPos, 0xA0E40002u,
        0x0000FFFFu,
    };
    EXPECT_EQ(Stream(), expected);
    EXPECT_EQ(State().current->status & kGlExtVsCompiled, uint32_t(kGlExtVsCompiled));
}

// Definitions compiled and run on the shader unit, four lanes, with the
// constants the value slots hold at the registers the translation mapped;
// each operation against its meaning computed here.
class GlExtVsRun : public GlExtVs
{
  protected:
    using Vec4 = std::array<float, 4>;
    // Names by class and index, valid because SetUp makes the three vectors, the scalar and the
    // matrix in this order on a new context. L and LS are made again by each Run on its own
    // object.
    static constexpr uint32_t A = 0x40000000u, B = 0x40000001u, C = 0x40000002u, S = 0x40000003u, M = 0x40000004u;
    static constexpr uint32_t V = 0x20000000u, L = 0x80000000u, LS = 0x80000001u;
    static constexpr uint32_t kColor0 = 0x879D; // texture coordinate 0: unclamped
    // Chosen with mixed signs and halves: 2.5 and -2.5 round to 3 and -2, which tells rounding
    // half up from rounding half to even or away from zero.
    Vec4 a_ = {2.5f, -2.5f, 0.4f, -0.6f}, b_ = {1.5f, -1.5f, 2.0f, -0.1f}, c_ = {0.5f, 3.0f, -1.0f, 2.0f};
    float s_ = 0.75f;
    // Four values per row, in the order SetInvariant stores them, so the first row is 1, 2, 3, 4.
    float m_[16] = {1, 2, 3, 4, -1, 0.5f, 0, 2, 0, 0, 1, 0, 3, -2, 1, 0.25f};

    void SetUp() override
    {
        GlExtVs::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(GenSymbols(kVector, kInvariant, kFull, 3), A);
        ASSERT_EQ(GenSymbols(kScalar, kInvariant, kFull, 1), S);
        ASSERT_EQ(GenSymbols(kMatrix, kInvariant, kFull, 1), M);
        ASSERT_EQ(GenSymbols(kVector, kVariant, kFull, 1), V);
        SetInvariant(A, gl::GL_FLOAT, a_.data());
        SetInvariant(B, gl::GL_FLOAT, b_.data());
        SetInvariant(C, gl::GL_FLOAT, c_.data());
        SetInvariant(S, gl::GL_FLOAT, &s_);
        SetInvariant(M, gl::GL_FLOAT, m_);
        ASSERT_EQ(TakeError(), 0u);
    }
    // Each lane gets its own values, lane 0 (0, 1, 2, -1) and lane 3 (0.75, -0.5, 2, 2), so
    // results that mix up lanes can't agree by chance.
    static Vec4 VariantOf(uint32_t lane) { return {0.25f * lane, 1.0f - 0.5f * lane, 2.0f, -1.0f + lane}; }
    // Defines 'body' (after the position is passed through) on a new
    // object, runs it and gives texture-coordinate output 0 of each lane.
    bool Run(const std::function<void()> &body, std::array<Vec4, 4> *out)
    {
        Bind(GenShaders(1));
        // The bodies use the fixed names L and LS, so a different numbering would make them write
        // to the wrong symbol; better to stop here.
        if (GenSymbols(kVector, kLocal, kFull, 1) != L || GenSymbols(kScalar, kLocal, kFull, 1) != LS) {
            ADD_FAILURE() << "locals";
            return false;
        }
        Begin();
        Op1(gl::GL_OP_MOV_EXT, 0x879A, BindParameter(gl::GL_CURRENT_VERTEX_EXT));
        body();
        End();
        if (uint32_t e = TakeError()) {
            ADD_FAILURE() << "definition error " << e;
            return false;
        }
        const __GlExtVsObject &o = *State().current;
        // A definition can end without a GL error and still have no program to run, so the compile
        // flag and the program are both tested.
        if (!(o.status & kGlExtVsCompiled) || !o.hwRecord || !o.hwRecord->program) {
            ADD_FAILURE() << "not compiled";
            return false;
        }
        // Builds the constant registers as the hardware would see them. Virtual registers below
        // 256 take invariant values and the next 256 the object's local constants; an unmapped one
        // holds a number past 255 and is skipped. Bound fixed-function state lies above 512 and is
        // not loaded, so a body must not read it.
        float constants[256][4] = {};
        for (uint32_t virt = 0; virt < 512; virt++) {
            const uint32_t hw = o.hwRecord->binding.stateSlots[virt];
            if (hw < 256)
                std::memcpy(constants[hw], virt < 256 ? State().invariantValues[virt] : o.localConstantValues[virt - 256],
                            16);
        }
        __CilShader *shader = o.hwRecord->program;
        // A variant here is one compiled form of the program, not a variant symbol; the entry
        // under key 0 is the one run.
        const auto *v = static_cast<const __CilShaderVariant *>(hashItem(shader->variants, 0));
        ScContext *x = shader->context;
        simhw::ShaderUnit::Lane lanes[4];
        for (uint32_t l = 0; l < 4; l++) {
            lanes[l] = simhw::ShaderUnit::Lane{};
            // Places one vertex input where the compiled code expects it. An input that the shader
            // doesn't declare is skipped without a failure, as many bodies never read the variant.
            auto put = [&](uint32_t usage, uint32_t index, const Vec4 &value) {
                ULONG slot = 0, comp = 0;
                if (!scFindDeclByUsage(&x->inputs, &slot, &comp, usage, index) || !x->inputs.slots[slot])
                    return;
                for (uint32_t k = 0; k < 4; k++) {
                    const ScIoComponent &ioc = x->inputs.slots[slot]->c[k];
                    // Each component can sit in a register of its own choosing or be dropped, so
                    // it is placed one by one and only if it is present.
                    if ((ioc.flags & SC_IOC_PRESENT) && ioc.hwNumber >= 0 && ioc.hwNumber < 256)
                        lanes[l].temp[ioc.hwNumber] = std::bit_cast<uint32_t>(value[k]);
                }
            };
            put(SC_USAGE_POSITION, 0, {float(l), 0, 0, 1});
            put(2, 1, VariantOf(l)); // the variant's generic attribute 1
        }
        simhw::ShaderUnit unit(
            [&](uint32_t at, uint64_t *w) {
                // Code is fetched in units of 8 bytes. Returning false past the end makes a
                // program that runs off its code stop with an error.
                if (at >= v->codeSize / 8)
                    return false;
                std::memcpy(w, reinterpret_cast<const uint8_t *>(v->code) + 8 * at, 8);
                return true;
            },
            [&](uint32_t reg, uint32_t comp, uint32_t *w) {
                // Values the compiler itself placed come first, ahead of the constants loaded
                // above. The table has groups of 16 registers with one valid bit per component:
                // register 18, component 2 is group 1, position 4 * 2 + 2 = 10.
                if (x->constTable && reg < SC_CONST_GROUPS * 16u) {
                    const ScConstGroup &grp = x->constTable->groups[reg >> 4];
                    const uint32_t pos = 4 * (reg & 15) + (comp & 3);
                    if (grp.valueMask[pos >> 5] >> (pos & 31) & 1) {
                        *w = grp.values[pos];
                        return true;
                    }
                }
                // Neither in the compiler's table nor among the 256 registers: report a failed
                // read, not a made-up zero.
                if (reg >= 256)
                    return false;
                *w = std::bit_cast<uint32_t>(constants[reg][comp & 3]);
                return true;
            });
        if (!unit.Run(lanes, 4)) {
            ADD_FAILURE() << unit.Error();
            return false;
        }
        const ScOutputDeclBlock *outs = scOutputOutputBlock(const_cast<ScShaderOutput *>(&v->output), SC_KIND_VERTEX);
        ULONG slot = 0, comp = 0;
        // The output is found by its usage because the compiler chooses which register holds it.
        if (!scFindDeclByUsage(outs, &slot, &comp, SC_USAGE_TEXCOORD, 0) || !outs->slots[slot]) {
            ADD_FAILURE() << "no texture-coordinate output";
            return false;
        }
        for (uint32_t l = 0; l < 4; l++)
            for (uint32_t k = 0; k < 4; k++) {
                // A component the program doesn't export becomes a NaN. No tolerance accepts a
                // NaN, so the comparison in the test fails instead of reading a stale register.
                const ScIoComponent &ioc = outs->slots[slot]->c[k];
                (*out)[l][k] = (ioc.flags & SC_IOC_PRESENT) && ioc.hwNumber >= 0 && ioc.hwNumber < 256
                                   ? std::bit_cast<float>(lanes[l].temp[ioc.hwNumber])
                                   : std::nanf("");
            }
        return true;
    }
};

// Runs each operation on the simulated shader unit and compares every lane and component with the
// same arithmetic written out in C++.
TEST_F(GlExtVsRun, OperationsAgainstTheirMeaning)
{
    using F = std::function<Vec4(uint32_t lane)>;
    // Applies a two-argument function component by component; one-argument cases pass the same
    // vector twice and ignore the second.
    auto each = [](const Vec4 &p, const Vec4 &q, float (*f)(float, float)) {
        return Vec4{f(p[0], q[0]), f(p[1], q[1]), f(p[2], q[2]), f(p[3], q[3])};
    };
    // A scalar result is read with x repeated, so all four output components show the same value.
    auto all = [](float f) { return Vec4{f, f, f, f}; };
    const Vec4 a = a_, b = b_, c = c_;
    const float *m = m_;
    // expected takes the lane number because the variant differs by lane; cases built only from
    // invariants ignore it.
    struct Case {
        const char *what;
        std::function<void()> body;
        F expected;
    } const cases[] = {
        {"mul of the variant by an invariant", [] { Op2(0x8786, kColor0, V, A); },
         [&](uint32_t l) { return each(VariantOf(l), a, [](float p, float q) { return p * q; }); }},
        {"round", [] { Op1(0x8790, kColor0, A); }, [&](uint32_t) { return Vec4{3.0f, -2.0f, 0.0f, -1.0f}; }},
        {"floor", [] { Op1(0x878F, kColor0, B); }, [&](uint32_t) { return Vec4{1.0f, -2.0f, 2.0f, -1.0f}; }},
        {"frac", [] { Op1(0x8789, kColor0, B); },
         [&](uint32_t) { return each(b, b, [](float p, float) { return p - std::floor(p); }); }},
        {"clamp", [] { Op3(0x878E, kColor0, C, A, B); },
         [&](uint32_t) { return each(each(c, a, [](float p, float q) { return std::max(p, q); }), b,
                                     [](float p, float q) { return std::min(p, q); }); }},
        {"sub", [] { Op2(0x8796, kColor0, A, V); },
         [&](uint32_t l) { return each(a, VariantOf(l), [](float p, float q) { return p - q; }); }},
        {"madd", [] { Op3(0x8788, kColor0, V, S, C); },
         [&](uint32_t l) { return each(VariantOf(l), c, [](float p, float q) { return p * 0.75f + q; }); }},
        {"set ge, set lt", [] {
             // The first compare gives 1 or 0 per component, here (1, 0, 0, 0), and the second
             // compares that with the variant: in lane 0, against (0, 1, 2, -1), the result is (0,
             // 1, 1, 0).
             Op2(0x878C, L, A, B);
             Op2(0x878D, kColor0, L, V);
         },
         [&](uint32_t l) {
             const Vec4 ge = each(a, b, [](float p, float q) { return p >= q ? 1.0f : 0.0f; });
             return each(ge, VariantOf(l), [](float p, float q) { return p < q ? 1.0f : 0.0f; });
         }},
        {"dot4", [] { Op2(0x8785, LS, A, C); Op1(gl::GL_OP_MOV_EXT, kColor0, LS); },
         [&](uint32_t) { return all(a[0] * c[0] + a[1] * c[1] + a[2] * c[2] + a[3] * c[3]); }},
        {"dot3 into a scalar", [] { Op2(0x8784, LS, A, C); Op1(gl::GL_OP_MOV_EXT, kColor0, LS); },
         [&](uint32_t) { return all(a[0] * c[0] + a[1] * c[1] + a[2] * c[2]); }},
        {"matrix times vector", [] { Op2(0x8798, kColor0, M, V); },
         [&](uint32_t l) {
             const Vec4 v = VariantOf(l);
             Vec4 r{};
             // Each result component is the dot product of one stored row with the vector. In lane
             // 0 the first is 1 * 0 + 2 * 1 + 3 * 2 + 4 * -1 = 4.
             for (uint32_t i = 0; i < 4; i++)
                 r[i] = m[4 * i] * v[0] + m[4 * i + 1] * v[1] + m[4 * i + 2] * v[2] + m[4 * i + 3] * v[3];
             return r;
         }},
        {"extract z", [] { Extract(LS, A, 2); Op1(gl::GL_OP_MOV_EXT, kColor0, LS); },
         [&](uint32_t) { return all(a[2]); }},
        {"insert into y, then a swizzle with negation and constants", [] {
             // The local becomes (0.5, 3, -1, 2), then (0.5, 0.75, -1, 2) after the insert, and
             // the swizzle makes (0.75, -0.5, 1, -1) of it.
             Op1(gl::GL_OP_MOV_EXT, L, C);
             Insert(L, S, 1);
             Swizzle(kColor0, L, gl::GL_Y_EXT, gl::GL_NEGATIVE_X_EXT, gl::GL_ONE_EXT, gl::GL_NEGATIVE_ONE_EXT);
         },
         [&](uint32_t) { return Vec4{0.75f, -c[0], 1.0f, -1.0f}; }},
        {"negate and a write mask", [] {
             // The mask lets only y and w of A through, leaving (0.5, -2.5, -1, -0.6) in the
             // local, which is then multiplied by -0.75.
             Op1(gl::GL_OP_MOV_EXT, L, C);
             Op1(0x8783, LS, S);
             WriteMask(L, A, gl::GL_FALSE, gl::GL_TRUE, gl::GL_FALSE, gl::GL_TRUE);
             Op2(0x8786, kColor0, L, LS);
         },
         [&](uint32_t) { return Vec4{-0.75f * c[0], -0.75f * a[1], -0.75f * c[2], -0.75f * a[3]}; }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::array<Vec4, 4> out{};
        // Run has reported the failure already; the remaining cases can still be tried.
        if (!Run(k.body, &out))
            continue;
        for (uint32_t l = 0; l < 4; l++) {
            const Vec4 e = k.expected(l);
            for (uint32_t i = 0; i < 4; i++)
                EXPECT_NEAR(out[l][i], e[i], 1e-5f) << "lane " << l << " component " << i;
        }
    }
}

// GL_OP_INDEX_EXT: a vector array at index 1, and a matrix array at
// index 2 reading its register 8 (the third matrix).
TEST_F(GlExtVsRun, IndexIntoArrays)
{
    // The fixture's own invariants fill registers 0 to 7, so the vectors start at 8, the matrices
    // at 11 and the two index scalars at 23.
    const uint32_t vectors = GenSymbols(kVector, kInvariant, kFull, 3);
    const uint32_t matrices = GenSymbols(kMatrix, kInvariant, kFull, 3);
    const uint32_t index = GenSymbols(kScalar, kInvariant, kFull, 2);
    ASSERT_NE(vectors, 0u);
    ASSERT_NE(matrices, 0u);
    ASSERT_NE(index, 0u);
    float m[3][16];
    for (uint32_t i = 0; i < 3; i++) {
        // Depends on i in its first three components, so reading the wrong element gives a wrong
        // result; element 1 is (1, 2, -2, 0.5).
        const float row[4] = {float(i), 1.0f + i, -2.0f * i, 0.5f};
        SetInvariant(vectors + i, gl::GL_FLOAT, row);
        // k % 5 does not repeat with the row length of 4, and the last term shifts each row, so
        // neither two rows nor two matrices are alike.
        for (uint32_t k = 0; k < 16; k++)
            m[i][k] = float((i + 1) * (k % 5)) - 1.5f * float(k / 4);
        SetInvariant(matrices + i, gl::GL_FLOAT, m[i]);
    }
    const float one = 1.0f, two = 2.0f;
    SetInvariant(index, gl::GL_FLOAT, &one);
    SetInvariant(index + 1, gl::GL_FLOAT, &two);
    ASSERT_EQ(TakeError(), 0u);
    std::array<Vec4, 4> out{};
    ASSERT_TRUE(Run([&] { Op2(gl::GL_OP_INDEX_EXT, kColor0, index, vectors); }, &out));
    for (uint32_t l = 0; l < 4; l++)
        for (uint32_t c = 0; c < 4; c++)
            EXPECT_EQ(out[l][c], (Vec4{1.0f, 2.0f, -2.0f, 0.5f})[c]) << l << " " << c;
    ASSERT_TRUE(Run(
        [&] {
            // Must be made inside the body: Run binds a new object first, and a local made earlier
            // would belong to another one.
            const uint32_t lm = GenSymbols(kMatrix, kLocal, kFull, 1);
            // The index counts array elements, while the shader must step in registers: index 2
            // means 2 * 4 = 8 registers on.
            Op2(gl::GL_OP_INDEX_EXT, lm, index + 1, matrices);
            Op2(0x8798, kColor0, lm, V);
        },
        &out));
    const uint32_t third = __glLookupExtVsSymbol(gc_, matrices + 2)->sourceRegister;
    EXPECT_EQ(third, __glLookupExtVsSymbol(gc_, matrices)->sourceRegister + 8) << "two matrices in";
    // An array that is indexed at run time has to stay in consecutive registers, since only its
    // start is known when compiling.
    EXPECT_EQ(State().current->hwRecord->binding.stateSlots[third], third);
    for (uint32_t l = 0; l < 4; l++) {
        const Vec4 v = VariantOf(l);
        for (uint32_t i = 0; i < 4; i++) {
            const float *row = &m[2][4 * i];
            EXPECT_NEAR(out[l][i], row[0] * v[0] + row[1] * v[1] + row[2] * v[2] + row[3] * v[3], 1e-4f)
                << l << " " << i;
        }
    }
}

// The draw path: a triangle drawn with GL_VERTEX_SHADER_EXT enabled runs
// the current object's program through the kernel: the position times the
// bound modelview-projection matrix, the colour a variant array times an
// invariant. Every covered pixel is checked against the triangle the test
// transforms and shades itself; then an invariant set, and a new modelview
// matrix, reach the next draw without a new definition, and the fixed
// function takes the stage back once the shader is disabled.
class GlExtVsDraw : public GlExtVs
{
  protected:
    // Needs n_ filled in by the scene's SetUp, because the variant name decides which attribute
    // the colour array feeds.
    gl_first_triangles::Picture Draw() { return gl_ext_triangle::Draw(simdxgk::Hardware(index_), index_, gc_, n_.variant); }
    // Pixels that differ from the reference by more than one step in a channel.
    static uint32_t Wrong(const gl_first_triangles::Picture &pic, const std::vector<uint32_t> &want, const char *what)
    {
        EXPECT_TRUE(pic.drawn) << what;
        // All ones can't pass for 0 wrong pixels, so the caller's comparison fails too. The test
        // also keeps the loop below within both pictures.
        if (!pic.drawn || pic.argb.size() != want.size())
            return ~0u;
        uint32_t wrong = 0, covered = 0;
        for (size_t i = 0; i < want.size(); i++) {
            covered += want[i] != 0;
            bool near = true;
            for (int b = 0; b < 32; b += 8)
                near = near && std::abs(int(pic.argb[i] >> b & 0xFF) - int(want[i] >> b & 0xFF)) <= 1;
            // Each wrong pixel is counted, but only the first four are printed.
            if (!near && wrong++ < 4)
                ADD_FAILURE() << what << ": pixel " << i % pic.width << ", " << i / pic.width << ": " << std::hex
                              << pic.argb[i] << " want " << want[i];
        }
        // Guards the test against itself: an empty reference would match an empty picture. At
        // least an eighth of the window has to be covered.
        EXPECT_GT(covered, pic.width * pic.height / 8) << what;
        return wrong;
    }
    gl_ext_triangle::Names n_;
};

TEST_F(GlExtVsDraw, ATriangleTakesItsPositionAndColourFromTheShader)
{
    using namespace gl_ext_triangle;
    // Spelled with its namespace, since the fixture's own SetUp would hide it even with the using
    // directive.
    ASSERT_TRUE(gl_ext_triangle::SetUp(&n_));
    ASSERT_EQ(TakeError(), 0u);
    ASSERT_TRUE(State().current->status & kGlExtVsCompiled);
    gl_first_triangles::Picture pic = Draw();
    EXPECT_EQ(Wrong(pic, Reference(pic.width, pic.height), "first draw"), 0u);

    // A new invariant value alone.
    const Vec4 k2 = {1.0f, 0.25f, 0.5f, 1.0f};
    // No Begin or End follows: the new value has to reach the hardware through the invariant's
    // dirty bit alone.
    SetInvariant(n_.invariant, gl::GL_FLOAT, k2.data());
    pic = Draw();
    EXPECT_EQ(Wrong(pic, Reference(pic.width, pic.height, kModelview, k2), "invariant changed"), 0u);

    // A new modelview matrix alone: the bound product follows it.
    const Matrix m2 = Affine(-0.5f, 0.5f, -0.625f, -0.75f, 0.0625f, 0.125f);
    // The shader is bound to the product of projection and modelview, not to the modelview itself,
    // so this change must lead to a new product at the next draw.
    LoadModelview(m2);
    pic = Draw();
    EXPECT_EQ(Wrong(pic, Reference(pic.width, pic.height, m2, k2), "modelview changed"), 0u);

    // Disabled: the fixed function draws the triangle in the current colour
    // (white) through the same modelview; enabled again, the shader's.
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(gl::GL_VERTEX_SHADER_EXT);
    pic = Draw();
    // The last argument asks for a white triangle; the scale passed with it has no effect then.
    EXPECT_EQ(Wrong(pic, Reference(pic.width, pic.height, m2, k2, true), "fixed function"), 0u);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(gl::GL_VERTEX_SHADER_EXT);
    pic = Draw();
    EXPECT_EQ(Wrong(pic, Reference(pic.width, pic.height, m2, k2), "shader again"), 0u);
    gl_ext_triangle::TearDown(n_);
    EXPECT_EQ(TakeError(), 0u);
}

// Enabled while the current object holds no compiled definition (never
// defined, a failed definition, or the shader deleted while current), the
// extension is not in force: the object reads no input, so nothing is
// drawn, and never with a shader the object does not hold (the one drawn
// before, or one already freed); a compiled object draws again at once.
TEST_F(GlExtVsDraw, NotInForceNothingIsDrawn)
{
    using namespace gl_ext_triangle;
    ASSERT_TRUE(gl_ext_triangle::SetUp(&n_));
    ASSERT_EQ(TakeError(), 0u);
    // The draw itself must succeed and still leave each pixel at 0, so a skipped or broken picture
    // isn't taken for an empty one.
    auto empty = [](const gl_first_triangles::Picture &pic, const char *what) {
        EXPECT_TRUE(pic.drawn) << what;
        EXPECT_EQ(std::count(pic.argb.begin(), pic.argb.end(), 0u), std::ptrdiff_t(pic.argb.size())) << what;
    };
    gl_first_triangles::Picture pic = Draw();
    EXPECT_EQ(Wrong(pic, Reference(pic.width, pic.height), "compiled"), 0u);
    // The scene's own shader stays compiled and keeps its name, ready to be bound again further
    // down.
    Bind(GenShaders(1));
    empty(Draw(), "never defined");
    Begin();
    Op1(gl::GL_OP_MOV_EXT, gl::GL_OUTPUT_VERTEX_EXT, gl::GL_OUTPUT_COLOR0_EXT); // an output read
    End();
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);
    empty(Draw(), "failed definition");
    // The program of the first definition is still in the object, so no new definition is needed.
    Bind(n_.shader);
    pic = Draw();
    EXPECT_EQ(Wrong(pic, Reference(pic.width, pic.height), "compiled again"), 0u);
    Delete(n_.shader);
    // The name is gone already; 0 tells TearDown not to delete it a second time.
    n_.shader = 0;
    empty(Draw(), "deleted while current");
    gl_ext_triangle::TearDown(n_);
    EXPECT_EQ(TakeError(), 0u);
}

// A GLSL program takes the vertex stage over the enabled extension shader
// while the modelview changes; given back, the shader's registers are
// loaded whole, the new matrix with them.
TEST_F(GlExtVsDraw, TakingTheStageBackFromAGlslProgram)
{
    using namespace gl_ext_triangle;
    ASSERT_TRUE(gl_ext_triangle::SetUp(&n_));
    gl_first_triangles::Picture pic = Draw();
    EXPECT_EQ(Wrong(pic, Reference(pic.width, pic.height), "before"), 0u);
    // Creates and compiles one shader from a null-terminated text, hence the null for the lengths.
    // The address of the parameter is enough, as GL copies the source during the call.
    auto compiled = [](uint32_t type, const char *text) {
        const uint32_t shader = Stub<uint32_t(WINAPI *)(uint32_t)>(kGlSlotCreateShader)(type);
        Stub<void(WINAPI *)(uint32_t, int32_t, const char *const *, const int32_t *)>(kGlSlotShaderSource)(
            shader, 1, &text, nullptr);
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotCompileShader)(shader);
        return shader;
    };
    const uint32_t program = Stub<uint32_t(WINAPI *)()>(kGlSlotCreateProgram)();
    using Attach = void(WINAPI *)(uint32_t, uint32_t);
    Stub<Attach>(kGlSlotAttachShader)(program,
                                      compiled(gl::GL_VERTEX_SHADER, "void main() {\n"
                                                                     " gl_Position = ftransform();\n"
                                                                     " gl_FrontColor = vec4(1.0);\n"
                                                                     "}\n"));
    Stub<Attach>(kGlSlotAttachShader)(program, compiled(gl::GL_FRAGMENT_SHADER,
                                                        "void main() { gl_FragColor = gl_Color; }\n"));
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotLinkProgram)(program);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(program);
    ASSERT_EQ(TakeError(), 0u);
    const Matrix m2 = Affine(-0.5f, 0.5f, -0.625f, -0.75f, 0.0625f, 0.125f);
    // Changed while the extension shader is not the one drawing, so its constant registers miss
    // the update.
    LoadModelview(m2);
    pic = Draw();
    // White, because the GLSL vertex shader writes 1.0 to all channels and ignores the variant.
    EXPECT_EQ(Wrong(pic, Reference(pic.width, pic.height, m2, kScale, true), "the GLSL program"), 0u);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(0);
    pic = Draw();
    // The scene's colours with the new matrix: keeping the registers from the first draw would
    // show the old position here.
    EXPECT_EQ(Wrong(pic, Reference(pic.width, pic.height, m2), "given back"), 0u);
    // The program is no longer in use, so it can go at once.
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(program);
    gl_ext_triangle::TearDown(n_);
    EXPECT_EQ(TakeError(), 0u);
}

// Between glBegin and glEnd the variant's value of each vertex
// (glVariantfvEXT) feeds the same shader: the same pixels as its array.
TEST_F(GlExtVsDraw, ImmediateVariantValuesFeedTheShader)
{
    using namespace gl_ext_triangle;
    ASSERT_TRUE(gl_ext_triangle::SetUp(&n_));
    ASSERT_EQ(TakeError(), 0u);
    const gl_first_triangles::Picture pic =
        gl_first_triangles::DrawCalls(simdxgk::Hardware(index_), index_, gc_, [&] {
            Stub<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
            for (int i = 0; i < 3; i++) {
                // The variant has to be set ahead of its vertex: glVertex completes the vertex
                // with the values current at that moment.
                Stub<void(WINAPI *)(uint32_t, const float *)>(kGlSlotVariantfvEXT)(n_.variant, kColours[i]);
                Stub<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(kPositions[i][0], kPositions[i][1]);
            }
            Stub<void(WINAPI *)()>(kGlSlotEnd)();
        });
    EXPECT_EQ(Wrong(pic, Reference(pic.width, pic.height), "immediate"), 0u);
    gl_ext_triangle::TearDown(n_);
    EXPECT_EQ(TakeError(), 0u);
}

// The bound fixed-function state in the registers the translation gave it:
// each bound item's value as GL keeps it after the load at the first draw,
// and again after its state changed alone (the draw-time pass), for a
// light, a material, the light-model ambient, a clip plane, a texture
// generation plane, the fog parameters and a texture matrix.
TEST_F(GlExtVsDraw, BoundStateReachesItsRegisters)
{
    using Fv = void(WINAPI *)(uint32_t, uint32_t, const float *);
    using Cap = void(WINAPI *)(uint32_t);
    // Bindings belong to the context, so they can be made before the shader object exists and
    // before Begin.
    const uint32_t light = BindLight(gl::GL_LIGHT0, gl::GL_DIFFUSE);
    const uint32_t material = BindMaterial(gl::GL_FRONT, gl::GL_AMBIENT);
    const uint32_t ambient = BindParameter(gl::GL_LIGHT_MODEL_AMBIENT);
    const uint32_t plane = BindParameter(gl::GL_CLIP_PLANE0);
    const uint32_t eyePlane = BindTexGen(gl::GL_TEXTURE0_ARB, gl::GL_S, gl::GL_EYE_PLANE);
    const uint32_t fogStart = BindParameter(gl::GL_FOG_START);
    const uint32_t matrix = BindTextureUnit(gl::GL_TEXTURE0_ARB + 1, gl::GL_TEXTURE_MATRIX);
    ASSERT_EQ(TakeError(), 0u);
    Bind(GenShaders(1));
    const uint32_t scalar = GenSymbols(kScalar, kLocal, kFull, 1);
    Begin();
    const uint32_t position = BindParameter(gl::GL_CURRENT_VERTEX_EXT);
    Op1(gl::GL_OP_MOV_EXT, gl::GL_OUTPUT_VERTEX_EXT, position);
    // A bound value gets a register only if the definition reads it, so each one is moved to an
    // output of its own.
    const uint32_t vectors[] = {light, material, ambient, plane, eyePlane};
    for (uint32_t i = 0; i < 5; i++)
        Op1(gl::GL_OP_MOV_EXT, gl::GL_OUTPUT_TEXTURE_COORD0_EXT + i, vectors[i]);
    // Fog start is a scalar; reading it into a scalar local is enough to give it its register.
    Op1(gl::GL_OP_MOV_EXT, scalar, fogStart);
    Op2(gl::GL_OP_MULTIPLY_MATRIX_EXT, gl::GL_OUTPUT_TEXTURE_COORD0_EXT + 5, matrix, position);
    End();
    ASSERT_EQ(TakeError(), 0u);
    const __GlHwShaderRecord *record = State().current->hwRecord;
    ASSERT_NE(record, nullptr);
    __GlHwContext *hw = __glHwContextOf(gc_);
    // The register row 'row' of a binding holds.
    auto reg = [&](uint32_t name, uint32_t row) -> const float * {
        // Follows a binding from its name to its virtual register and through the translation's
        // map to the hardware register. The result is null when the name is missing or the
        // register is unmapped.
        const __GlExtVsSymbol *y = __glLookupExtVsSymbol(gc_, name);
        const uint32_t r = y ? record->binding.stateSlots[y->sourceRegister + row] : ~0u;
        return r < 256 ? hw->tcl.constants[r] : nullptr;
    };
    // Compares exactly, without a tolerance: the test values are sums of a few powers of two and
    // must arrive unchanged.
    auto expect = [&](uint32_t name, uint32_t row, const float *want, uint32_t components, const char *what) {
        const float *got = reg(name, row);
        ASSERT_NE(got, nullptr) << what;
        for (uint32_t c = 0; c < components; c++)
            EXPECT_EQ(got[c], want[c]) << what << " row " << row << " component " << c;
    };
    // Draws only to trigger the loading of constants; the picture isn't looked at, just whether
    // the draw went through.
    auto draw = [&] {
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(gl::GL_VERTEX_SHADER_EXT);
        ASSERT_TRUE(gl_first_triangles::Draw(simdxgk::Hardware(index_), index_, gc_, {gl_first_triangles::kTriangles[0]})
                        .drawn);
    };
    const float diffuse[4] = {0.25f, 0.5f, 0.75f, 1}, front[4] = {0.125f, 0.375f, 0.625f, 0.5f};
    const float model[4] = {0.0625f, 0.25f, 0.5f, 1}, eye[4] = {1, 2, 3, 4};
    // Clip planes are given in double but held in the registers as float, so the second array
    // states the expected form. The modelview is the identity here, and the plane is therefore
    // kept as given.
    const double clip[4] = {0.5, -1, 2, 0.25};
    const float clipF[4] = {0.5f, -1, 2, 0.25f};
    const float tex[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Stub<Fv>(kGlSlotLightfv)(gl::GL_LIGHT0, gl::GL_DIFFUSE, diffuse);
    Stub<Fv>(kGlSlotMaterialfv)(gl::GL_FRONT, gl::GL_AMBIENT, front);
    Stub<void(WINAPI *)(uint32_t, const float *)>(kGlSlotLightModelfv)(gl::GL_LIGHT_MODEL_AMBIENT, model);
    Stub<void(WINAPI *)(uint32_t, const double *)>(kGlSlotClipPlane)(gl::GL_CLIP_PLANE0, clip);
    Stub<Fv>(kGlSlotTexGenfv)(gl::GL_S, gl::GL_EYE_PLANE, eye);
    Stub<void(WINAPI *)(uint32_t, float)>(kGlSlotFogf)(gl::GL_FOG_START, 0.25f);
    Stub<Cap>(kGlSlotActiveTexture)(gl::GL_TEXTURE0_ARB + 1);
    // The texture matrix belongs to the active unit, so both the unit and the matrix mode have to
    // be switched first and put back after, or the later calls would go to the wrong matrix.
    Stub<Cap>(kGlSlotMatrixMode)(gl::GL_TEXTURE);
    Stub<void(WINAPI *)(const float *)>(kGlSlotLoadMatrixf)(tex);
    Stub<Cap>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    Stub<Cap>(kGlSlotActiveTexture)(gl::GL_TEXTURE0_ARB);
    draw();
    expect(light, 0, diffuse, 4, "light 0 diffuse");
    expect(material, 0, front, 4, "front ambient");
    expect(ambient, 0, model, 4, "light-model ambient");
    expect(plane, 0, clipF, 4, "clip plane 0");
    expect(eyePlane, 0, eye, 4, "eye plane s of unit 0");
    // Read directly because start is only component 1 of the register, matching the y swizzle of
    // its binding.
    const float *fog = reg(fogStart, 0);
    ASSERT_NE(fog, nullptr);
    EXPECT_EQ(fog[1], 0.25f) << "fog start";
    for (uint32_t row = 0; row < 4; row++) {
        // GL takes the matrix column by column, while a register holds one row: row 0 of the
        // values 1 to 16 is 1, 5, 9, 13.
        const float want[4] = {tex[row], tex[4 + row], tex[8 + row], tex[12 + row]};
        expect(matrix, row, want, 4, "texture matrix of unit 1");
    }

    // Each changed alone, at the next draw.
    const float diffuse2[4] = {1, 0.5f, 0.25f, 0.125f}, front2[4] = {0.75f, 0.5f, 0.25f, 1};
    const float tex2[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0.5f, 0.25f, 0, 1};
    // From here one state changes before each draw, so a binding that isn't marked stale by its
    // own change can't be refreshed by another's.
    Stub<Fv>(kGlSlotLightfv)(gl::GL_LIGHT0, gl::GL_DIFFUSE, diffuse2);
    draw();
    expect(light, 0, diffuse2, 4, "light 0 diffuse changed");
    Stub<Fv>(kGlSlotMaterialfv)(gl::GL_FRONT, gl::GL_AMBIENT, front2);
    draw();
    expect(material, 0, front2, 4, "front ambient changed");
    Stub<void(WINAPI *)(uint32_t, float)>(kGlSlotFogf)(gl::GL_FOG_START, 0.5f);
    draw();
    // Shows that the update reaches the right component of the shared fog register.
    EXPECT_EQ(reg(fogStart, 0)[1], 0.5f) << "fog start changed";
    Stub<Cap>(kGlSlotActiveTexture)(gl::GL_TEXTURE0_ARB + 1);
    Stub<Cap>(kGlSlotMatrixMode)(gl::GL_TEXTURE);
    Stub<void(WINAPI *)(const float *)>(kGlSlotLoadMatrixf)(tex2);
    Stub<Cap>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    Stub<Cap>(kGlSlotActiveTexture)(gl::GL_TEXTURE0_ARB);
    draw();
    for (uint32_t row = 0; row < 4; row++) {
        const float want[4] = {tex2[row], tex2[4 + row], tex2[8 + row], tex2[12 + row]};
        expect(matrix, row, want, 4, "texture matrix of unit 1 changed");
    }
    Stub<Cap>(kGlSlotDisable)(gl::GL_VERTEX_SHADER_EXT);
    EXPECT_EQ(TakeError(), 0u);
}

} // namespace gl_ext_vs_test
