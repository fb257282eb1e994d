// The specialised array loops in a current context: the choice of the
// glArrayElement member by the arrays in force (every array read, so the
// effective mask is the enabled one), the members' calls through the table
// in force seen by recording entries, and glBegin/glArrayElement/glEnd
// giving the batch that the same values given by the application's own
// calls give.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "vertex/array_loops/array_loops.h"
#include "wgl/wgl_layer.h"

namespace gl_array_loops_test
{

using namespace gl;

// Nothing checks F against the slot's entry, so the caller must name the exact convention,
// parameters and result.
template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
// The signature is deduced from the arguments as written, so each must already have the entry's
// own type: a buffer name is passed as 0u, not 0, and bytes are cast to const float * first. Any
// result is dropped; glGetError goes through Stub for that reason.
template <typename... A> void Call(uint32_t slot, A... args)
{
    Stub<void(WINAPI *)(A...)>(slot)(args...);
}
using Pointer = void(WINAPI *)(int32_t, uint32_t, int32_t, const void *);

// What the recording entries saw: the slot and the address it was given.
struct Seen {
    uint32_t slot;
    const void *address;
    // Lets whole vectors be compared, so the number and order of calls count as well as each slot
    // and address.
    bool operator==(const Seen &o) const { return slot == o.slot && address == o.address; }
};
void PrintTo(const Seen &s, std::ostream *os)
{
    *os << "slot " << s.slot << " at " << s.address;
}
// Global because table entries are plain functions with no test object to write to. StartRecording
// empties it; StopRecording leaves it to be read.
std::vector<Seen> g_seen;
// An entry is handed only its pointer, so the slot is part of the instantiation. The pointer is
// stored and never read through, which lets a bad address be reported instead of faulting.
template <uint32_t Slot> void WINAPI Record(const void *v)
{
    g_seen.push_back({Slot, v});
}
// Each of these entries takes a single pointer, as Record does. A loop calling an entry not listed
// here would reach the real one and leave no trace in g_seen.
constexpr uint32_t kRecorded[] = {kGlSlotVertex2fv,  kGlSlotVertex3fv,   kGlSlotVertex4fv, kGlSlotColor4ubv,
                                  kGlSlotColor3fv,   kGlSlotColor4fv,    kGlSlotNormal3fv, kGlSlotTexCoord2fv,
                                  kGlSlotTexCoord4fv};
// Expands to one Record per index, so element k of the result belongs to kRecorded[k];
// StartRecording pairs the two by that index.
template <size_t... I> std::vector<__GlProc> Recorders(std::index_sequence<I...>)
{
    return {reinterpret_cast<__GlProc>(reinterpret_cast<void *>(&Record<kRecorded[I]>))...};
}

struct ArrayGiven {
    uint32_t array; // GL_VERTEX_ARRAY ...
    // Not used for normals, whose pointer call takes no size.
    int32_t size;
    uint32_t type;
};

class GlArrayLoops : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlWindowTest::SetUp();
        OpenWindowContext("ArrayLoopsWindow");
        // A fatal failure in OpenWindowContext only returns from that function, so it is tested
        // here before gc_ is used.
        if (HasFatalFailure())
            return;
        // Every attribute is read: the effective mask is the enabled one.
        gc_->batch.inputs.overrideWord = 1;
        gc_->batch.inputs.overrideMask = 0xFFFFFFFFu;
        gc_->batch.inputMaskStale = 1;
        gc_->error = 0;
    }
    void TearDown() override
    {
        // Puts the entries back while the context still exists, in case an assertion left a test
        // in mid-recording. With nothing saved it touches nothing, not even gc_.
        StopRecording();
        CloseWindowContext();
        GlWindowTest::TearDown();
    }
    // Must not be called twice without a stop between: the second call would save the recorders as
    // if they were the originals, and the restore, which runs forwards, would leave them in the
    // table.
    void StartRecording()
    {
        const std::vector<__GlProc> procs = Recorders(std::make_index_sequence<std::size(kRecorded)>());
        for (size_t k = 0; k < procs.size(); k++) {
            saved_.push_back({kRecorded[k], gc_->tableA.entries[kRecorded[k]]});
            gc_->tableA.entries[kRecorded[k]] = procs[k];
        }
        g_seen.clear();
    }
    void StopRecording()
    {
        for (const auto &[slot, proc] : saved_)
            gc_->tableA.entries[slot] = proc;
        // Emptying the list makes a second stop, such as the one in TearDown, do nothing.
        saved_.clear();
    }
    // The arrays of the layout over one interleaved block (a 64-byte
    // stride), every other array off; then one glArrayElement chooses.
    void Layout(const std::vector<ArrayGiven> &arrays)
    {
        // Clears what the previous case enabled. A case using some other array must add it here,
        // or that array stays on for the cases after it.
        for (const uint32_t a : {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY, GL_TEXTURE_COORD_ARRAY,
                                 GL_SECONDARY_COLOR_ARRAY})
            Call(kGlSlotDisableClientState, a);
        for (const ArrayGiven &a : arrays) {
            const void *p = At(a.array, 0);
            if (a.array == GL_VERTEX_ARRAY)
                Stub<Pointer>(kGlSlotVertexPointer)(a.size, a.type, kStride, p);
            else if (a.array == GL_COLOR_ARRAY)
                Stub<Pointer>(kGlSlotColorPointer)(a.size, a.type, kStride, p);
            else if (a.array == GL_TEXTURE_COORD_ARRAY)
                Stub<Pointer>(kGlSlotTexCoordPointer)(a.size, a.type, kStride, p);
            else if (a.array == GL_SECONDARY_COLOR_ARRAY)
                Call(kGlSlotSecondaryColorPointer, a.size, a.type, kStride, p);
            else
                Call(kGlSlotNormalPointer, a.type, kStride, p);
            Call(kGlSlotEnableClientState, a.array);
        }
        // The loop is chosen during an array call, not by the pointer calls, so ElementLoop is
        // only worth reading after this one.
        Call(kGlSlotArrayElement, 0);
    }
    // Element i of an array in the block: each array at its own offset.
    const uint8_t *At(uint32_t array, int32_t i) const
    {
        // The slices do not overlap: position 0 to 15, normal 16 to 27, colour 28 to 43, the rest
        // from 44, each wide enough for its largest float form. Colour of element 5 is at 28 + 5 *
        // 64 = 348. Secondary colour shares 44 with the texture coordinates, so one layout cannot
        // tell those two apart by address.
        const size_t offset = array == GL_VERTEX_ARRAY ? 0 : array == GL_NORMAL_ARRAY ? 16 : array == GL_COLOR_ARRAY ? 28 : 44;
        return block_ + offset + size_t(i) * kStride;
    }
    void *ElementLoop() const { return gc_->arrays.loops[kGlLoopArrayElement]; }

    static constexpr int32_t kStride = 64;
    // Room for 16 elements, so tests may use indices 0 to 15.
    alignas(16) uint8_t block_[kStride * 16] = {};
    std::vector<std::pair<uint32_t, __GlProc>> saved_;
};

template <auto F> void *Loop()
{
    return reinterpret_cast<void *>(F);
}

// The member each layout takes, in the order of its calls; a layout no
// member serves keeps the generic loop.
TEST_F(GlArrayLoops, EachLayoutTakesItsMemberAndItsCalls)
{
    const uint32_t V = GL_VERTEX_ARRAY, N = GL_NORMAL_ARRAY, C = GL_COLOR_ARRAY, T = GL_TEXTURE_COORD_ARRAY;
    const uint32_t F = GL_FLOAT, UB = GL_UNSIGNED_BYTE;
    // The generic loop: a layout of a four-component position alone.
    Layout({{V, 4, F}});
    // The generic loop is taken from the table, not by name. The picker has no member for four
    // floats alone and leaves the entry as it was.
    void *const generic = ElementLoop();
    ASSERT_NE(generic, nullptr);
    struct Case {
        const char *name;
        std::vector<ArrayGiven> arrays;
        void *member;
        // Left empty for layouts that keep the generic loop; then only the choice is checked, not
        // the calls.
        std::vector<std::pair<uint32_t, uint32_t>> calls; // slot, array
    };
    // The position comes last in each list because glVertex completes a vertex from the current
    // colour, normal and texture coordinates. All cases share one context, so the later ones also
    // show that a member chosen earlier does not linger.
    const Case cases[] = {
        {"V2F", {{V, 2, F}}, Loop<__glArrayElement_V2F>(), {{kGlSlotVertex2fv, V}}},
        {"V3F", {{V, 3, F}}, Loop<__glArrayElement_V3F>(), {{kGlSlotVertex3fv, V}}},
        {"C4UB_V2F", {{V, 2, F}, {C, 4, UB}}, Loop<__glArrayElement_C4UB_V2F>(),
         {{kGlSlotColor4ubv, C}, {kGlSlotVertex2fv, V}}},
        {"C4UB_V3F", {{V, 3, F}, {C, 4, UB}}, Loop<__glArrayElement_C4UB_V3F>(),
         {{kGlSlotColor4ubv, C}, {kGlSlotVertex3fv, V}}},
        {"C3F_V3F", {{V, 3, F}, {C, 3, F}}, Loop<__glArrayElement_C3F_V3F>(),
         {{kGlSlotColor3fv, C}, {kGlSlotVertex3fv, V}}},
        {"N3F_V3F", {{V, 3, F}, {N, 3, F}}, Loop<__glArrayElement_N3F_V3F>(),
         {{kGlSlotNormal3fv, N}, {kGlSlotVertex3fv, V}}},
        {"C4F_N3F_V3F", {{V, 3, F}, {N, 3, F}, {C, 4, F}}, Loop<__glArrayElement_C4F_N3F_V3F>(),
         {{kGlSlotColor4fv, C}, {kGlSlotNormal3fv, N}, {kGlSlotVertex3fv, V}}},
        {"T2F_V3F", {{V, 3, F}, {T, 2, F}}, Loop<__glArrayElement_T2F_V3F>(),
         {{kGlSlotTexCoord2fv, T}, {kGlSlotVertex3fv, V}}},
        {"T4F_V4F", {{V, 4, F}, {T, 4, F}}, Loop<__glArrayElement_T4F_V4F>(),
         {{kGlSlotTexCoord4fv, T}, {kGlSlotVertex4fv, V}}},
        {"T2F_C4UB_V3F", {{V, 3, F}, {T, 2, F}, {C, 4, UB}}, Loop<__glArrayElement_T2F_C4UB_V3F>(),
         {{kGlSlotTexCoord2fv, T}, {kGlSlotColor4ubv, C}, {kGlSlotVertex3fv, V}}},
        {"T2F_C3F_V3F", {{V, 3, F}, {T, 2, F}, {C, 3, F}}, Loop<__glArrayElement_T2F_C3F_V3F>(),
         {{kGlSlotTexCoord2fv, T}, {kGlSlotColor3fv, C}, {kGlSlotVertex3fv, V}}},
        {"T2F_N3F_V3F", {{V, 3, F}, {T, 2, F}, {N, 3, F}}, Loop<__glArrayElement_T2F_N3F_V3F>(),
         {{kGlSlotTexCoord2fv, T}, {kGlSlotNormal3fv, N}, {kGlSlotVertex3fv, V}}},
        {"T2F_C4F_N3F_V3F", {{V, 3, F}, {T, 2, F}, {C, 4, F}, {N, 3, F}}, Loop<__glArrayElement_T2F_C4F_N3F_V3F>(),
         {{kGlSlotTexCoord2fv, T}, {kGlSlotColor4fv, C}, {kGlSlotNormal3fv, N}, {kGlSlotVertex3fv, V}}},
        {"T4F_C4F_N3F_V4F", {{V, 4, F}, {T, 4, F}, {C, 4, F}, {N, 3, F}}, Loop<__glArrayElement_T4F_C4F_N3F_V4F>(),
         {{kGlSlotTexCoord4fv, T}, {kGlSlotColor4fv, C}, {kGlSlotNormal3fv, N}, {kGlSlotVertex4fv, V}}},
        // Layouts the members do not serve.
        {"V2F with a 2-component texture", {{V, 2, F}, {T, 2, F}}, generic, {}},
        {"V4F with a ubyte colour", {{V, 4, F}, {C, 4, UB}}, generic, {}},
        {"V3F with a 4-float colour", {{V, 3, F}, {C, 4, F}}, generic, {}},
        {"V3F with a 3-byte colour", {{V, 3, F}, {C, 3, UB}}, generic, {}},
        {"V3F_N3F with a 3-float colour", {{V, 3, F}, {N, 3, F}, {C, 3, F}}, generic, {}},
        {"short positions", {{V, 3, GL_SHORT}}, generic, {}},
        {"a secondary colour", {{V, 3, F}, {GL_SECONDARY_COLOR_ARRAY, 3, F}}, generic, {}},
        {"T3F_V3F", {{V, 3, F}, {T, 3, F}}, generic, {}},
        {"T2F_C4F_N3F_V4F", {{V, 4, F}, {T, 2, F}, {C, 4, F}, {N, 3, F}}, generic, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Layout(c.arrays);
        EXPECT_EQ(ElementLoop(), c.member);
        if (c.calls.empty())
            continue;
        StartRecording();
        // Two separate elements, neither of them 0, show that index and stride are both applied:
        // the colour must be read at 348 and then at 28 + 11 * 64 = 732.
        Call(kGlSlotArrayElement, 5);
        Call(kGlSlotArrayElement, 11);
        StopRecording();
        // Built element by element: with C4UB_V3F it holds colour 5, position 5, colour 11,
        // position 11.
        std::vector<Seen> want;
        for (const int32_t i : {5, 11})
            for (const auto &[slot, array] : c.calls)
                want.push_back({slot, At(array, i)});
        EXPECT_EQ(g_seen, want);
    }
    EXPECT_EQ(Stub<uint32_t(WINAPI *)()>(kGlSlotGetError)(), 0u);
}

// Arrays taken from a buffer object hold offsets, not addresses: the
// generic loop stays.
TEST_F(GlArrayLoops, BufferObjectArraysKeepTheGenericLoop)
{
    Layout({{GL_VERTEX_ARRAY, 4, GL_FLOAT}});
    void *const generic = ElementLoop();
    Layout({{GL_VERTEX_ARRAY, 3, GL_FLOAT}, {GL_COLOR_ARRAY, 4, GL_UNSIGNED_BYTE}});
    // Shows a member in force first, so finding the generic loop later proves a change and not a
    // leftover.
    EXPECT_EQ(ElementLoop(), Loop<__glArrayElement_C4UB_V3F>());
    uint32_t name = 0;
    Call(kGlSlotGenBuffers, 1, &name);
    Call(kGlSlotBindBuffer, GL_ARRAY_BUFFER, name);
    Call(kGlSlotBufferData, GL_ARRAY_BUFFER, intptr_t(sizeof block_), static_cast<const void *>(block_),
         GL_STATIC_DRAW);
    // With a buffer bound, 28 is an offset, the same one At uses for colour. Positions stay in
    // client memory, so a single array from a buffer is enough to rule the member out.
    Stub<Pointer>(kGlSlotColorPointer)(4, GL_UNSIGNED_BYTE, kStride, reinterpret_cast<const void *>(28));
    // The colour array took its buffer in the pointer call, so unbinding here does not turn it
    // back into a client array.
    Call(kGlSlotBindBuffer, GL_ARRAY_BUFFER, 0u);
    StartRecording();
    Call(kGlSlotArrayElement, 0);
    StopRecording();
    EXPECT_EQ(ElementLoop(), generic);
    for (const Seen &s : g_seen)
        EXPECT_NE(s.address, reinterpret_cast<const void *>(28)) << "an offset read as an address";
    Call(kGlSlotDeleteBuffers, 1, &name);
}

// The batch of glBegin, glArrayElement over the arrays and glEnd equals the
// batch of the same values given by glTexCoord2fv, glColor4ubv and
// glVertex3fv.
struct Batch {
    // The stride counts floats, not bytes, as the copy in RecordBatch shows.
    uint32_t mode, count, stride, slotMask;
    std::vector<float> data;
};
std::vector<Batch> g_batches;
// Stands in for the hardware draw and copies the vertices at once, since the stream memory is the
// context's and not the test's.
uintptr_t RecordBatch(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    const __GlImmediateDraw d = __glImmediateDrawOf(gc);
    const __GlStreamDescriptor &p = d.streams[0];
    // The stream's base points at its own attribute inside the first vertex; taking off the offset
    // gives the start of that vertex, so the copy covers whole vertices.
    const float *base = p.base - p.offset;
    g_batches.push_back({d.mode, d.vertexCount, d.stride, d.slotMask,
                         std::vector<float>(base, base + size_t(d.vertexCount) * d.stride)});
    return 1;
}

TEST_F(GlArrayLoops, ArrayElementsBuildTheBatchTheDirectCallsBuild)
{
    gc_->hwProcs.slot[kGlHwDraw] = RecordBatch;
    gc_->status &= ~kGlStatusDrawableUnusable;
    // Values differ from element to element, so a wrong index shows in the data. Element 3 has
    // position (3, 4.5, -3), colour (48, 252, 7, 9) and texture coordinates (0.75, 0.625).
    for (int32_t i = 0; i < 16; i++) {
        float *v = reinterpret_cast<float *>(block_ + size_t(i) * kStride);
        v[0] = float(i), v[1] = float(i * i) * 0.5f, v[2] = -float(i);
        uint8_t *c = block_ + size_t(i) * kStride + 28;
        c[0] = uint8_t(16 * i), c[1] = uint8_t(255 - i), c[2] = 7, c[3] = uint8_t(i * 3);
        float *t = reinterpret_cast<float *>(block_ + size_t(i) * kStride + 44);
        t[0] = 0.25f * float(i), t[1] = 1.0f - 0.125f * float(i);
    }
    Layout({{GL_VERTEX_ARRAY, 3, GL_FLOAT}, {GL_TEXTURE_COORD_ARRAY, 2, GL_FLOAT}, {GL_COLOR_ARRAY, 4, GL_UNSIGNED_BYTE}});
    ASSERT_EQ(ElementLoop(), Loop<__glArrayElement_T2F_C4UB_V3F>());
    // Out of order, with 7 repeated and the last element, 15, included; nine indices make three
    // whole triangles.
    const int32_t order[] = {3, 0, 7, 7, 15, 2, 9, 4, 1};
    std::vector<std::vector<Batch>> runs;
    for (const bool arrays : {true, false}) {
        g_batches.clear();
        Call(kGlSlotBegin, GL_TRIANGLES);
        for (const int32_t i : order) {
            if (arrays) {
                Call(kGlSlotArrayElement, i);
                continue;
            }
            // The same order as the member's calls, with the position last because it completes
            // the vertex.
            Call(kGlSlotTexCoord2fv, reinterpret_cast<const float *>(At(GL_TEXTURE_COORD_ARRAY, i)));
            Call(kGlSlotColor4ubv, At(GL_COLOR_ARRAY, i));
            Call(kGlSlotVertex3fv, reinterpret_cast<const float *>(At(GL_VERTEX_ARRAY, i)));
        }
        Call(kGlSlotEnd);
        // Has any batch still held after glEnd drawn now, so that it counts in this run and not in
        // the next.
        Call(kGlSlotFlush);
        runs.push_back(g_batches);
    }
    // Both sizes are asserted because the first batch of each run is read just below.
    ASSERT_EQ(runs[0].size(), 1u);
    ASSERT_EQ(runs[1].size(), 1u);
    const Batch &a = runs[0][0], &b = runs[1][0];
    // A fixed number, since two runs that lost the same vertices would still agree with each
    // other.
    EXPECT_EQ(a.count, 9u);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.stride, b.stride);
    EXPECT_EQ(a.slotMask, b.slotMask);
    EXPECT_EQ(a.data, b.data);
    // 0x109 is bits 0, 3 and 8. Other bits may be set too, as long as these three are.
    EXPECT_EQ(a.slotMask & 0x109u, 0x109u) << "position, colour and texture coordinates";
    EXPECT_EQ(Stub<uint32_t(WINAPI *)()>(kGlSlotGetError)(), 0u);
}

} // namespace gl_array_loops_test
