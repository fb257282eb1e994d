// Texture objects through the entry stubs of a context the runtime created
// and made current on a started board: names and bindings, deletion with
// its rebinding, sharing between two contexts, allocation failures at each
// allocation of a bind, completeness, and the release of array levels.
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "counting_alloc.h"
#include "gl_fixture.h"
#include "sim/desktop_sim.h"
#include "textures/objects.h"
#include "wgl/wgl_layer.h"

namespace gl_tex_objects_test
{

// The slot's entry address is cast to the function type the caller names, and nothing checks that
// type. F must match the entry's parameters, return type and WINAPI convention, or the call passes
// its arguments wrongly.
template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

// Like the wrappers after it, this takes no context argument: the call lands in whichever context
// is current on the thread. After wglMakeCurrent(dc_, rc2_) it therefore acts on the second
// context, while gc_ still means the first.
void BindTexture(uint32_t target, uint32_t name)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(target, name);
}
void DeleteTextures(int32_t n, const uint32_t *names)
{
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures)(n, names);
}
void GenTextures(int32_t n, uint32_t *names)
{
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures)(n, names);
}
bool IsTexture(uint32_t name)
{
    return Stub<uint8_t(WINAPI *)(uint32_t)>(kGlSlotIsTexture)(name) != 0;
}
void PrioritizeTextures(int32_t n, const uint32_t *names, const float *p)
{
    Stub<void(WINAPI *)(int32_t, const uint32_t *, const float *)>(kGlSlotPrioritizeTextures)(n, names, p);
}
uint8_t AreTexturesResident(int32_t n, const uint32_t *names, uint8_t *r)
{
    return Stub<uint8_t(WINAPI *)(int32_t, const uint32_t *, uint8_t *)>(kGlSlotAreTexturesResident)(n, names,
                                                                                                     r);
}
void ActiveTexture(uint32_t t)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotActiveTexture)(t);
}
void ClientActiveTexture(uint32_t t)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotClientActiveTexture)(t);
}

// Hardware texture procedures counted (and the residency answer set).
struct HwCounts {
    // The counters are static, so all hooked contexts add to the same ones. HookHw zeroes them,
    // which also discards the counts gathered so far when a second context is hooked.
    static inline int bind, free, deleted, resident, active;
    // Returned by Resident for each texture asked about. A test sets it to 0 to play hardware that
    // holds nothing, and HookHw puts it back to 1.
    static inline uintptr_t residentAnswer = 1;
    // The comma operator counts the call and then returns 0, whatever the new count is.
    static uintptr_t Bind(__GlContext *, uintptr_t, uintptr_t, uintptr_t) { return ++bind, 0; }
    static uintptr_t Free(__GlContext *, uintptr_t, uintptr_t, uintptr_t) { return ++free, 0; }
    static uintptr_t Delete(__GlContext *, uintptr_t, uintptr_t, uintptr_t) { return ++deleted, 0; }
    static uintptr_t Resident(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
    {
        return ++resident, residentAnswer;
    }
    static uintptr_t Active(__GlContext *, uintptr_t, uintptr_t, uintptr_t) { return ++active, 0; }
};

// Fixture with one window context, gc_, whose hardware texture procedures are replaced by the
// counters above. Tests read driver state directly through gc_ and may add a second context in
// rc2_.
class GlTextures : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("TexGlWindow");
        // A fatal assertion inside OpenWindowContext returns only from that helper. Without this
        // check the lines below would go on to use gc_ after a failed opening.
        if (HasFatalFailure())
            return;
        HookHw(gc_);
        // Clears anything context creation left behind, so that the first TakeError of a test
        // reports only that test's calls.
        gc_->error = 0;
    }
    void TearDown() override
    {
        // Set only while a test still has its second context, for instance after an assertion
        // ended the test early. It goes before the window context is closed.
        if (rc2_)
            wglDeleteContext(rc2_);
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // Turns a rendering context handle into the driver's context by looking up its low 32 bits.
    // The result is null when the lookup finds nothing.
    static __GlContext *GcOf(HGLRC rc)
    {
        __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc)));
        return context ? context->gc : nullptr;
    }
    static void HookHw(__GlContext *gc)
    {
        HwCounts::bind = HwCounts::free = HwCounts::deleted = HwCounts::resident = HwCounts::active = 0;
        HwCounts::residentAnswer = 1;
        // The slot order differs from that of the counters: 68 asks for residency and 69 deletes.
        // Swapping the two would make the residency tests count deletions.
        gc->hwProcs.slot[66] = HwCounts::Bind;
        gc->hwProcs.slot[67] = HwCounts::Free;
        gc->hwProcs.slot[68] = HwCounts::Resident;
        gc->hwProcs.slot[69] = HwCounts::Delete;
        gc->hwProcs.slot[91] = HwCounts::Active;
    }
    // Reads and clears the error in one step, so each check sees only what happened since the last
    // one. It looks at gc_ alone; an error raised in the second context does not show here.
    uint32_t TakeError()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
    // Looks the name up without creating it, so null means that no object exists under it. Once
    // lists are shared both contexts use one table, and this finds objects made by either.
    __GlTextureObject *Object(uint32_t name) const
    {
        return static_cast<__GlTextureObject *>(__glNamesLookup(gc_->textureNames, name));
    }
    // Reads the binding of the first context even while the second is current. The kind is a
    // kGlTex index, not a GL target enum.
    __GlTextureObject *Bound(uint32_t unit, int32_t kind) const
    {
        return gc_->texture.boundTextures[unit][kind];
    }

    // Second context of the sharing test. A test that deletes it must reset this to null, or
    // TearDown would delete it again.
    HGLRC rc2_ = nullptr;
};

TEST_F(GlTextures, DefaultsAfterCreation)
{
    const __GlTextureState &s = gc_->texture;
    const __GlTexParams &p = s.texDefaults.params;
    EXPECT_EQ(p.wrapS, gl::GL_REPEAT);
    EXPECT_EQ(p.minFilter, gl::GL_NEAREST_MIPMAP_LINEAR);
    EXPECT_EQ(p.magFilter, gl::GL_LINEAR);
    EXPECT_EQ(p.priority, 1.0f);
    EXPECT_EQ(p.minLod, -1000.0f);
    EXPECT_EQ(p.maxLevel, 1000);
    EXPECT_EQ(p.depthTextureMode, gl::GL_LUMINANCE);
    EXPECT_EQ(p.compareFunc, gl::GL_LEQUAL);
    EXPECT_EQ(s.texDefaults.pbufferBuffer, -1);
    EXPECT_EQ(s.bufferDefaults.usage, gl::GL_STATIC_DRAW);
    EXPECT_EQ(s.bufferDefaults.access, gl::GL_READ_WRITE);
    for (uint32_t k = 0; k < kGlTexKinds; k++) {
        const __GlTextureObject &d = s.defaultTextures[k];
        EXPECT_EQ(d.targetKind, int32_t(k));
        EXPECT_EQ(d.name, 0u);
        // Each default texture begins bound on all the units, so its list of users must hold one
        // node per unit, 48 in total.
        int nodes = 0;
        for (const __GlTexUserNode *n = d.boundUnits; n; n = n->next)
            nodes++;
        EXPECT_EQ(nodes, 48) << k;
        for (uint32_t u = 0; u < kGlTexUnits; u++)
            EXPECT_EQ(s.boundTextures[u][k], &d);
        EXPECT_EQ(d.faces[0][0].requestedFormat, 1u);
        EXPECT_EQ(d.faces[0][0].version, 1);
        // A buffer texture has a single level; the other kinds get as many level slots as the
        // context's limit allows.
        EXPECT_EQ(d.levelCount, k == kGlTexBuffer ? 1 : int32_t(gc_->limits.mipmapLevels));
    }
    EXPECT_EQ(s.defaultTextures[kGlTexCubeMap].faceCount, 6);
    EXPECT_EQ(s.defaultTextures[kGlTex2DArray].faceCount, int32_t(gc_->limits.maxArrayTextureLayers));
    EXPECT_EQ(s.defaultTextures[kGlTexBuffer].levelCount, 1);
    const __GlTextureObject &rect = s.defaultTextures[kGlTexRectangle];
    EXPECT_EQ(rect.params.wrapS, gl::GL_CLAMP_TO_EDGE);
    EXPECT_EQ(rect.params.wrapR, gl::GL_CLAMP_TO_EDGE);
    EXPECT_EQ(rect.params.minFilter, gl::GL_LINEAR);
    EXPECT_EQ(s.units[5].env.mode, gl::GL_MODULATE);
    EXPECT_EQ(s.units[5].env.source2Rgb, gl::GL_CONSTANT);
    // The T coordinate starts with the plane (0, 1, 0, 0), so its own component is 1. R, checked
    // on the next line, starts with a zero plane.
    EXPECT_EQ(s.units[5].texGen[1].eyePlane[1], 1.0f);
    EXPECT_EQ(s.units[5].texGen[2].objectPlane[2], 0.0f);
    EXPECT_EQ(s.currentTexCoords[7][3], 1.0f);
    // The array has one slot more than there are kinds. That last slot holds the texture chosen
    // for sampling, and nothing has been chosen yet.
    EXPECT_EQ(s.boundTextures[3][kGlTexKinds], nullptr);
}

TEST_F(GlTextures, NamesBindingsAndTheEntryChecks)
{
    // Generated names are not textures until bound.
    uint32_t names[3] = {};
    GenTextures(3, names);
    EXPECT_EQ(names[0], 1u);
    EXPECT_EQ(names[2], 3u);
    EXPECT_FALSE(IsTexture(1));
    BindTexture(gl::GL_TEXTURE_2D, 1);
    EXPECT_TRUE(IsTexture(1));

    // Binding the name already bound does nothing at all.
    BindTexture(gl::GL_TEXTURE_2D, 5);
    ASSERT_NE(Object(5), nullptr);
    // The count is the number of unit bindings. The name table's own entry is not included, which
    // is why it can fall to 0 below while the object stays alive.
    EXPECT_EQ(Object(5)->refCount, 1);
    const int binds = HwCounts::bind;
    // Wiping the dirty bits gives the next two binds a clean start: the redundant one must leave
    // them zero, and the bits checked afterwards can come only from the bind of name 0.
    std::memset(&gc_->dirty, 0, sizeof gc_->dirty);
    BindTexture(gl::GL_TEXTURE_2D, 5);
    EXPECT_EQ(HwCounts::bind, binds);
    EXPECT_EQ(gc_->dirty.unitMask, 0u);
    BindTexture(gl::GL_TEXTURE_2D, 0);
    EXPECT_EQ(gc_->dirty.unit[0][0], kGlUnitBinding | kGlUnitFormat);
    EXPECT_EQ(gc_->dirty.unit[0][1], kGlUnitAllParameters);
    EXPECT_EQ(gc_->dirty.word[kGlDirtySummary] & kGlSummaryUnits, kGlSummaryUnits);
    // Unbinding alone does not destroy a texture. With no deletion asked for, the object stays
    // under its name with no holders.
    EXPECT_EQ(Object(5)->refCount, 0);

    // A name of another kind is refused; the 3D binding stays.
    BindTexture(gl::GL_TEXTURE_2D, 6);
    BindTexture(gl::GL_TEXTURE_3D, 6);
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION);
    EXPECT_EQ(Bound(0, kGlTex3D), &gc_->texture.defaultTextures[kGlTex3D]);
    BindTexture(0x1234, 7);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    EXPECT_FALSE(IsTexture(7));

    // An ungenerated name bound is used: later runs step over it.
    BindTexture(gl::GL_TEXTURE_1D, 10);
    uint32_t more[8] = {};
    GenTextures(8, more);
    for (uint32_t n : more)
        EXPECT_NE(n, 10u);
    // Names 1-3, 5, 6 and 10 are taken by now. The gaps at 4 and 7-9 are too short for eight names
    // in a row, so the run starts at 11.
    EXPECT_EQ(more[0], 11u) << "after the run 1-10";

    // Deletes that do nothing and set no error.
    DeleteTextures(0, names);
    DeleteTextures(-1, names);
    const uint32_t nothing[3] = {0, 999, 4000000};
    DeleteTextures(3, nothing);
    EXPECT_EQ(TakeError(), 0u);
    GenTextures(-1, names);
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE);
    GenTextures(2, nullptr);
    EXPECT_EQ(TakeError(), 0u);

    // Priorities are clamped; unknown names are skipped.
    BindTexture(gl::GL_TEXTURE_2D, 5);
    const uint32_t pn[2] = {5, 77};
    const float pv[2] = {2.0f, 0.5f};
    // The defaults already hold a priority of 1.0, the same value that 2.0 is clamped to. The
    // version step is what shows that the priority was really stored.
    const int32_t version = Object(5)->paramVersion;
    PrioritizeTextures(2, pn, pv);
    EXPECT_EQ(Object(5)->params.priority, 1.0f);
    // Texture 5 is bound on unit 0, and the unit keeps its own copy of the parameters. A change to
    // the object has to reach that copy too.
    EXPECT_EQ(gc_->texture.units[0].bindings[kGlTex2D].params.priority, 1.0f);
    EXPECT_EQ(Object(5)->paramVersion, version + 1);
    EXPECT_EQ(Object(77), nullptr);

    // Residency: name 0 stops the walk with the entries so far written.
    uint8_t res[2] = {9, 9};
    const uint32_t rn[2] = {5, 0};
    EXPECT_EQ(AreTexturesResident(2, rn, res), 0);
    EXPECT_EQ(res[0], 1);
    EXPECT_EQ(res[1], 9);
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE);
    HwCounts::residentAnswer = 0;
    const uint32_t rn2[2] = {5, 1};
    // With the hardware answering 0, both entries are written and the call returns 0 without an
    // error, unlike the stop at name 0 above.
    EXPECT_EQ(AreTexturesResident(2, rn2, res), 0);
    EXPECT_EQ(res[0], 0);
    EXPECT_EQ(res[1], 0);
    EXPECT_EQ(AreTexturesResident(0, rn2, res), 1);

    // Active units: 47 accepted, 48 refused; coordinate units 0-7.
    ActiveTexture(gl::GL_TEXTURE0 + 47);
    EXPECT_EQ(gc_->activeTexture, 47u);
    EXPECT_EQ(HwCounts::active, 1);
    ActiveTexture(gl::GL_TEXTURE0 + 48);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    ActiveTexture(gl::GL_TEXTURE0 - 1);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    EXPECT_EQ(gc_->activeTexture, 47u);
    BindTexture(gl::GL_TEXTURE_2D, 5);
    EXPECT_EQ(Bound(47, kGlTex2D), Object(5));
    // One hold comes from unit 0, where 5 was bound for the priority check, and one from unit 47.
    EXPECT_EQ(Object(5)->refCount, 2);
    ActiveTexture(gl::GL_TEXTURE0);
    ClientActiveTexture(gl::GL_TEXTURE0 + 7);
    EXPECT_EQ(gc_->clientActiveTexture, 7u);
    ClientActiveTexture(gl::GL_TEXTURE0 + 8);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    EXPECT_EQ(gc_->clientActiveTexture, 7u);

    // Inside glBegin/glEnd every entry is refused and changes nothing.
    const int32_t state = gc_->beginState;
    // Sets the state directly instead of calling glBegin. The old value is put back below, before
    // the rectangle texture is bound.
    gc_->beginState = kGlInBegin;
    BindTexture(gl::GL_TEXTURE_2D, 1);
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION);
    // Texture 5 does exist, so the false answer here comes from the refusal and not from the
    // lookup.
    EXPECT_FALSE(IsTexture(5));
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION);
    ActiveTexture(gl::GL_TEXTURE0 + 2);
    EXPECT_EQ(gc_->activeTexture, 0u);
    gc_->beginState = state;
    gc_->error = 0;

    // A rectangle texture starts clamped and linear.
    BindTexture(gl::GL_TEXTURE_RECTANGLE, 20);
    EXPECT_EQ(Object(20)->params.wrapT, gl::GL_CLAMP_TO_EDGE);
    EXPECT_EQ(Object(20)->params.minFilter, gl::GL_LINEAR);
}

// Pending vertex work (a display-list batch here, which a flush just ends)
// is closed only after the argument checks pass, never by a redundant bind
// or by the queries and glGenTextures.
TEST_F(GlTextures, FlushesComeAfterTheChecksAndNotForARedundantBind)
{
    uint32_t name = 0;
    uint8_t resident = 0;
    const float priority = 0.5f;
    // Makes name 3 the bound texture, which the redundant bind case relies on. The cases run in
    // order on one context, so that case must come before the one that binds 4.
    BindTexture(gl::GL_TEXTURE_2D, 3);
    struct Case {
        const char *what;
        // A plain function pointer: the lambdas capture nothing and get the test's variables
        // through these arguments.
        void (*call)(uint32_t *name, uint8_t *resident, const float *priority);
        bool flushes;
    };
    // Two results are easy to miss. Selecting the unit that is already active still flushes,
    // unlike a redundant bind, and so does deleting zero names, because there the count is no
    // error.
    const Case cases[] = {
        {"glActiveTexture out of range",
         [](uint32_t *, uint8_t *, const float *) { ActiveTexture(gl::GL_TEXTURE0 + 48); }, false},
        {"glActiveTexture", [](uint32_t *, uint8_t *, const float *) { ActiveTexture(gl::GL_TEXTURE0); },
         true},
        {"glClientActiveTexture out of range",
         [](uint32_t *, uint8_t *, const float *) { ClientActiveTexture(gl::GL_TEXTURE0 + 8); }, false},
        {"glClientActiveTexture",
         [](uint32_t *, uint8_t *, const float *) { ClientActiveTexture(gl::GL_TEXTURE0); }, true},
        {"glBindTexture of another target",
         [](uint32_t *, uint8_t *, const float *) { BindTexture(0x0DE2, 4); }, false},
        {"glBindTexture of the bound name",
         [](uint32_t *, uint8_t *, const float *) { BindTexture(gl::GL_TEXTURE_2D, 3); }, false},
        {"glBindTexture of a new name",
         [](uint32_t *, uint8_t *, const float *) { BindTexture(gl::GL_TEXTURE_2D, 4); }, true},
        {"glGenTextures", [](uint32_t *n, uint8_t *, const float *) { GenTextures(1, n); }, false},
        {"glIsTexture", [](uint32_t *, uint8_t *, const float *) { IsTexture(3); }, false},
        {"glAreTexturesResident",
         [](uint32_t *, uint8_t *r, const float *) {
             const uint32_t three = 3;
             AreTexturesResident(1, &three, r);
         },
         false},
        {"glPrioritizeTextures",
         [](uint32_t *, uint8_t *, const float *p) {
             const uint32_t three = 3;
             PrioritizeTextures(1, &three, p);
         },
         true},
        {"glDeleteTextures of nothing",
         [](uint32_t *, uint8_t *, const float *) { DeleteTextures(0, nullptr); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set again for each case, since a flush in the case before has left the state idle.
        gc_->beginState = kGlListBatchPending;
        c.call(&name, &resident, &priority);
        EXPECT_EQ(gc_->beginState, c.flushes ? kGlIdle : kGlListBatchPending);
    }
    gc_->beginState = kGlIdle;
    gc_->error = 0;
}

TEST_F(GlTextures, DeletingRebindsTheDefaultOnEveryUnitOfThisContext)
{
    BindTexture(gl::GL_TEXTURE_2D, 4);
    ActiveTexture(gl::GL_TEXTURE0 + 3);
    BindTexture(gl::GL_TEXTURE_2D, 4);
    __GlTextureObject *t = Object(4);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->refCount, 2);
    // Planted by hand, as no drawing happens here. Deletion must clear this slot as well, or the
    // unit would keep a pointer to a freed object.
    gc_->texture.boundTextures[3][kGlTexKinds] = t; // what validation chose to sample
    // Any non-null pointer will do, since the counting procedures never read it. It marks the
    // object as known to the hardware, so that its deletion is passed on.
    t->hwTexture = &t->name;                        // a hardware record
    const uint32_t name = 4;
    DeleteTextures(1, &name);
    EXPECT_EQ(Bound(0, kGlTex2D), &gc_->texture.defaultTextures[kGlTex2D]);
    EXPECT_EQ(Bound(3, kGlTex2D), &gc_->texture.defaultTextures[kGlTex2D]);
    EXPECT_EQ(gc_->texture.boundTextures[3][kGlTexKinds], nullptr);
    EXPECT_EQ(gc_->texture.units[3].bindings[kGlTex2D].boundName, 0u);
    EXPECT_FALSE(IsTexture(4));
    // One call for the object, although it was bound on two units.
    EXPECT_EQ(HwCounts::deleted, 1);
    EXPECT_EQ(HwCounts::free, 1);
    uint32_t again = 0;
    GenTextures(1, &again);
    EXPECT_EQ(again, 1u) << "the name is free again";
}

TEST_F(GlTextures, ADeletedTextureBoundInASharingContextLivesUntilItIsUnbound)
{
    rc2_ = wglCreateContext(dc_);
    ASSERT_NE(rc2_, nullptr);
    __GlContext *other = GcOf(rc2_);
    // The second context takes over the name table of the first, so the table then has two
    // holders. This is done before either context has made a texture.
    ASSERT_TRUE(other->methods.shareLists(other, gc_));
    EXPECT_EQ(other->textureNames, gc_->textureNames);
    EXPECT_EQ(gc_->textureNames->refCount, 2);

    BindTexture(gl::GL_TEXTURE_2D, 8);
    ASSERT_TRUE(wglMakeCurrent(dc_, rc2_));
    // The new context has a hardware table of its own, which needs the hooks too. The call also
    // zeroes the shared counters.
    HookHw(other);
    BindTexture(gl::GL_TEXTURE_2D, 8);
    __GlTextureObject *t = Object(8);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Bound(0, kGlTex2D), t);
    EXPECT_EQ(other->texture.boundTextures[0][kGlTex2D], t);
    // One hold for unit 0 of each context: the second bind found the object through the shared
    // table and did not make a new one.
    EXPECT_EQ(t->refCount, 2);

    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    const uint32_t name = 8;
    // Deletion releases only the bindings of the current context. The other context still holds
    // the texture, so it is marked as pending instead of being freed.
    DeleteTextures(1, &name);
    EXPECT_EQ(Bound(0, kGlTex2D), &gc_->texture.defaultTextures[kGlTex2D]);
    EXPECT_EQ(Object(8), t) << "still reachable under its name";
    EXPECT_TRUE(t->flags & kGlTexDeletePending);
    EXPECT_EQ(t->refCount, 1);
    EXPECT_TRUE(IsTexture(8));

    ASSERT_TRUE(wglMakeCurrent(dc_, rc2_));
    // Drops the count from 1 to 0 on an object marked for deletion, which is the moment it is
    // freed and its name leaves the table.
    BindTexture(gl::GL_TEXTURE_2D, 0);
    EXPECT_EQ(Object(8), nullptr) << "the last holder let go";
    EXPECT_FALSE(IsTexture(8));

    // A context destroyed with a shared texture bound gives up its hold.
    BindTexture(gl::GL_TEXTURE_3D, 9);
    // Leaves the second context with texture 9 still bound there, so that destroying the context
    // has a hold to give back.
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    EXPECT_EQ(Object(9)->refCount, 1);
    ASSERT_TRUE(wglDeleteContext(rc2_));
    rc2_ = nullptr;
    EXPECT_EQ(gc_->textureNames->refCount, 1);
    // No one holds texture 9 now, yet it survives because nobody deleted it. The deletion below
    // finds no holders and removes it at once.
    EXPECT_EQ(Object(9)->refCount, 0);
    const uint32_t nine = 9;
    DeleteTextures(1, &nine);
    EXPECT_EQ(Object(9), nullptr);
}

TEST_F(GlTextures, AnAllocationFailureAtEachStepOfABindChangesNothing)
{
    const __GlOsCallbacks saved = gc_->os;
    const __GlOsCallbacks counting = GlCountingAlloc::Block();
    bool bound = false;
    // Pass n lets n allocations succeed and fails the next, so the failure moves one step further
    // through the bind each time. The limit of 20 ends the loop if the bind never succeeds.
    for (int64_t n = 0; n < 20 && !bound; n++) {
        SCOPED_TRACE(n);
        // Only the three memory callbacks are swapped. They must stay in place until all that was
        // allocated through them is freed, which is why the successful pass deletes its texture
        // before the restore.
        gc_->os.allocate = counting.allocate;
        gc_->os.allocateArray = counting.allocateArray;
        gc_->os.free = counting.free;
        GlCountingAlloc::live = 0;
        GlCountingAlloc::failIn = n;
        BindTexture(gl::GL_TEXTURE_CUBE_MAP, 7);
        // The failure count is not reset between passes and grows by one with each failed bind:
        // after pass 2 it reads 3. If the bind needs no more than n allocations it stays at n, and
        // the other branch runs.
        if (GlCountingAlloc::failures == n + 1) {
            EXPECT_EQ(TakeError(), GL_OUT_OF_MEMORY);
            EXPECT_EQ(GlCountingAlloc::live, 0) << "nothing the bind made is left";
            EXPECT_EQ(Bound(0, kGlTexCubeMap), &gc_->texture.defaultTextures[kGlTexCubeMap]);
            EXPECT_EQ(gc_->texture.units[0].bindings[kGlTexCubeMap].boundName, 0u);
            EXPECT_EQ(Object(7), nullptr);
            // The name must be given back as well as the object, or a later glGenTextures would
            // step over 7 for no texture.
            EXPECT_FALSE(__glNamesIsUsed(gc_->textureNames, 7));
        } else {
            bound = true;
            EXPECT_EQ(TakeError(), 0u);
            EXPECT_EQ(Bound(0, kGlTexCubeMap), Object(7));
            // Success no earlier than pass 4 means that passes 0 to 3 each hit a failure, so the
            // bind makes at least four allocations.
            EXPECT_GE(n, 4)
                << "the object, its face array, its level records, the name's range and the unit node";
            const uint32_t name = 7;
            DeleteTextures(1, &name);
            EXPECT_EQ(GlCountingAlloc::live, 0);
        }
        gc_->os = saved;
    }
    EXPECT_TRUE(bound);
}

TEST_F(GlTextures, GenTexturesWithoutARunOrMemoryHandsOutNothing)
{
    const __GlOsCallbacks saved = gc_->os;
    const __GlOsCallbacks counting = GlCountingAlloc::Block();
    gc_->os.allocate = counting.allocate;
    gc_->os.allocateArray = counting.allocateArray;
    gc_->os.free = counting.free;
    // Fails the very first allocation. The 55s in the array then show that no name was written out
    // before the failure.
    GlCountingAlloc::failIn = 0;
    uint32_t names[2] = {55, 55};
    GenTextures(2, names);
    gc_->os = saved;
    EXPECT_EQ(TakeError(), GL_OUT_OF_MEMORY);
    EXPECT_EQ(names[0], 55u);
    EXPECT_EQ(names[1], 55u);

    // Names up to the largest: no run of two is left after it.
    BindTexture(gl::GL_TEXTURE_2D, 0xFFFFFFFEu);
    ASSERT_EQ(TakeError(), 0u);
    uint32_t one = 0;
    GenTextures(1, &one);
    // The search for a single name finds the low gap first, so a name near the top of the range
    // does not get in the way.
    EXPECT_EQ(one, 1u);
    BindTexture(gl::GL_TEXTURE_2D, 0);
    const uint32_t big = 0xFFFFFFFEu;
    DeleteTextures(1, &big);
}

// Level records of a local object.
void DefineLevel(__GlTextureObject &t, int face, int level, int w, int h, int d, uint32_t format = 0x8058,
                 int layers = 1)
{
    __GlTexLevel &l = t.faces[face][level];
    // Both widths are equal, as for the other dimensions: the level has no border. No image data
    // is attached, because the completeness check works from these records.
    l.width = l.widthNoBorder = w;
    l.height = l.heightNoBorder = h;
    l.depth = l.depthNoBorder = d;
    l.requestedFormat = format;
    l.layerCount = layers;
    // Rounds the base 2 logarithm down by counting doublings. For 8 the values 2, 4 and 8 all fit,
    // giving 3; for 5 only 2 and 4 do, giving 2; for 1 the result is 0.
    int lw = 0, lh = 0, ld = 0;
    while ((2 << lw) <= w)
        lw++;
    while ((2 << lh) <= h)
        lh++;
    while ((2 << ld) <= d)
        ld++;
    l.widthLog2 = lw;
    l.heightLog2 = lh;
    l.depthLog2 = ld;
}

TEST_F(GlTextures, Completeness)
{
    struct Case {
        const char *what;
        int32_t kind;
        void (*setUp)(__GlTextureObject &t);
        bool complete;
    };
    const Case cases[] = {
        {"no base level image", kGlTex2D, [](__GlTextureObject &) {}, false},
        {"cube faces 64 x 32", kGlTexCubeMap,
         [](__GlTextureObject &t) {
             // A filter without mipmaps limits the check to the base level, so only the shape of
             // the faces can fail this case.
             t.params.minFilter = gl::GL_LINEAR;
             for (int f = 0; f < 6; f++)
                 DefineLevel(t, f, 0, 64, 32, 1);
         },
         false},
        {"cube faces square but one of another format", kGlTexCubeMap,
         [](__GlTextureObject &t) {
             t.params.minFilter = gl::GL_LINEAR;
             for (int f = 0; f < 6; f++)
                 DefineLevel(t, f, 0, 16, 16, 1, f == 4 ? 0x8051 : 0x8058);
         },
         false},
        {"cube faces alike", kGlTexCubeMap,
         [](__GlTextureObject &t) {
             t.params.minFilter = gl::GL_LINEAR;
             for (int f = 0; f < 6; f++)
                 DefineLevel(t, f, 0, 16, 16, 1);
         },
         true},
        {"integer format, default filters", kGlTex2D,
         [](__GlTextureObject &t) {
             // Only the minifying filter is changed. The magnifying filter keeps its default of
             // GL_LINEAR, which is enough to make an integer texture incomplete.
             t.params.minFilter = gl::GL_NEAREST;
             DefineLevel(t, 0, 0, 4, 4, 1, 0x8D7C);
         },
         false},
        {"integer format, nearest filters", kGlTex2D,
         [](__GlTextureObject &t) {
             t.params.minFilter = t.params.magFilter = gl::GL_NEAREST;
             DefineLevel(t, 0, 0, 4, 4, 1, 0x8D7C);
         },
         true},
        {"8 x 4 chain complete", kGlTex2D,
         [](__GlTextureObject &t) {
             t.params.minFilter = gl::GL_LINEAR_MIPMAP_LINEAR;
             // Each dimension halves per level and stops at 1, so the chain is 8 x 4, 4 x 2, 2 x 1
             // and 1 x 1.
             DefineLevel(t, 0, 0, 8, 4, 1);
             DefineLevel(t, 0, 1, 4, 2, 1);
             DefineLevel(t, 0, 2, 2, 1, 1);
             DefineLevel(t, 0, 3, 1, 1, 1);
         },
         true},
        {"8 x 4 chain without 2 x 1", kGlTex2D,
         [](__GlTextureObject &t) {
             t.params.minFilter = gl::GL_LINEAR_MIPMAP_LINEAR;
             DefineLevel(t, 0, 0, 8, 4, 1);
             DefineLevel(t, 0, 1, 4, 2, 1);
             DefineLevel(t, 0, 3, 1, 1, 1);
         },
         false},
        {"max level 1 checks levels 0 and 1 only", kGlTex2D,
         [](__GlTextureObject &t) {
             t.params.minFilter = gl::GL_LINEAR_MIPMAP_LINEAR;
             // Without this cap the filter would also demand levels 2 and 3, which are not defined
             // here.
             t.params.maxLevel = 1;
             DefineLevel(t, 0, 0, 8, 4, 1);
             DefineLevel(t, 0, 1, 4, 2, 1);
         },
         true},
        {"chain level of another format", kGlTex2D,
         [](__GlTextureObject &t) {
             t.params.minFilter = gl::GL_NEAREST_MIPMAP_NEAREST;
             // Sizes 2 x 2 and 1 x 1 form a correct chain, so the format of level 1 is the only
             // thing wrong.
             DefineLevel(t, 0, 0, 2, 2, 1);
             DefineLevel(t, 0, 1, 1, 1, 1, 0x8051);
         },
         false},
        {"base level past the level slots", kGlTex2D,
         [](__GlTextureObject &t) {
             t.params.minFilter = gl::GL_LINEAR;
             // Valid levels run from 0 to levelCount - 1. The check has to answer false here
             // without reading a level record at this index.
             t.params.baseLevel = t.levelCount;
         },
         false},
        {"buffer texture", kGlTexBuffer, [](__GlTextureObject &t) { DefineLevel(t, 0, 0, 16, 1, 1); }, true},
        {"array levels of another layer count", kGlTex2DArray,
         [](__GlTextureObject &t) {
             t.params.minFilter = gl::GL_NEAREST_MIPMAP_NEAREST;
             DefineLevel(t, 0, 0, 2, 2, 1, 0x8058, 4);
             DefineLevel(t, 0, 1, 1, 1, 1, 0x8058, 2);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        __GlTextureObject t{};
        ASSERT_TRUE(__glInitTextureObject(gc_, &t, c.kind, 0));
        c.setUp(t);
        // The completeness check depends on the effective maximum level, so it is worked out again
        // after the case has changed parameters and levels.
        __glUpdateEffectiveMaxLevel(&t);
        EXPECT_EQ(__glCheckTextureComplete(&t), c.complete);
        EXPECT_TRUE(t.flags & kGlTexCompletenessKnown);
        // The answer is cached until the flags are cleared.
        t.faces[0][0].width = c.complete ? 0 : 8;
        // The width was just changed behind the cache's back. For a complete texture it is now 0,
        // so a fresh check would answer false; the unchanged answer shows the cached one was used.
        EXPECT_EQ(__glCheckTextureComplete(&t), c.complete);
        __glFreeTextureObjectData(gc_, &t);
    }

    // The effective maximum level.
    __GlTextureObject t{};
    ASSERT_TRUE(__glInitTextureObject(gc_, &t, kGlTex3D, 0));
    DefineLevel(t, 0, 1, 8, 2, 32);
    t.params.baseLevel = 1;
    __glUpdateEffectiveMaxLevel(&t);
    // Level 1 is 8 x 2 x 32, with logarithms 3, 1 and 5. The depth counts for a 3D texture, so the
    // chain ends at 1 + 5 = 6.
    EXPECT_EQ(t.effectiveMaxLevel, 6) << "base + the largest log2";
    t.params.maxLevel = 3;
    __glUpdateEffectiveMaxLevel(&t);
    // The parameter is an upper limit on the computed level: the smaller of 6 and 3.
    EXPECT_EQ(t.effectiveMaxLevel, 3);
    t.params.minFilter = gl::GL_LINEAR;
    __glUpdateEffectiveMaxLevel(&t);
    // Without mipmap filtering only the base level is used, and that is 1.
    EXPECT_EQ(t.effectiveMaxLevel, 1);
    t.params.minFilter = gl::GL_LINEAR_MIPMAP_NEAREST;
    t.baseLevelOnly = 1;
    __glUpdateEffectiveMaxLevel(&t);
    // The mipmap filter is back and would give 3 again, but baseLevelOnly overrides it and holds
    // the result at the base level.
    EXPECT_EQ(t.effectiveMaxLevel, 1);
    __glFreeTextureObjectData(gc_, &t);
}

TEST_F(GlTextures, ArrayLevelsOfMixedLayerCountsAreFreedOnceEach)
{
    BindTexture(gl::GL_TEXTURE_2D_ARRAY, 12);
    __GlTextureObject *t = Object(12);
    ASSERT_NE(t, nullptr);
    ASSERT_GE(t->faceCount, 4);
    // Allocates through the context's own callback, because deleting the texture hands these
    // blocks back to the context's free.
    const auto block = [&](uint32_t bytes) { return static_cast<uint8_t *>(gc_->os.allocate(gc_, bytes)); };
    // Level 0: four layers in one block of layer 0.
    uint8_t *b0 = block(64);
    for (int i = 0; i < 4; i++) {
        __GlTexLevel &l = t->faces[i][0];
        l.data = b0 + 16 * i;
        l.dataSize = 16;
        l.layerCount = 4;
        // Layers 1 to 3 point into the middle of b0. Only layer 0 may free it, so one block of 64
        // bytes is released once and not four times.
        l.ownsBlock = i == 0;
    }
    // Level 1 redefined with two layers: layers 2 and 3 keep the count and
    // pointers of the four-layer block that went with the old definition.
    static uint8_t stale[64];
    uint8_t *b1 = block(32);
    for (int i = 0; i < 4; i++) {
        __GlTexLevel &l = t->faces[i][1];
        // Layers 0 and 1 share b1. Layers 2 and 3 point into a static array, so freeing by
        // pointer, or trusting their layer count of 4, would hand the heap memory it never gave
        // out.
        l.data = i < 2 ? b1 + 16 * i : stale + 16 * i;
        l.layerCount = i < 2 ? 2 : 4;
        l.ownsBlock = i == 0;
    }
    // Level 2: each layer with a block of its own.
    for (int i = 0; i < 3; i++) {
        __GlTexLevel &l = t->faces[i][2];
        l.data = block(8);
        l.layerCount = 1;
        // Here each of the three layers owns its block, so freeing layer 0 alone would leak the
        // other two.
        l.ownsBlock = 1;
    }
    // Drops the only hold, so that the deletion frees the object and its level blocks at once.
    BindTexture(gl::GL_TEXTURE_2D_ARRAY, 0);
    const uint32_t name = 12;
    DeleteTextures(1, &name);
    EXPECT_EQ(Object(12), nullptr);
    // The fixture's end finds every heap block given back.
}

} // namespace gl_tex_objects_test
