// Recorded GL commands against the same commands called directly, on a
// window context the runtime made current: each command compiled with
// GL_COMPILE and with GL_COMPILE_AND_EXECUTE, its node decoded against the
// conversions written out here, and the current values and immediate-mode
// batches the list's replay leaves against those of the direct calls; a
// coloured triangle in a list drawn through the kernel and the board's
// engine against the reference under GL's rules; running out of list
// memory; commands that run at once or do nothing while compiling.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "hw/tests/first_triangles_scene.h"
#include "lists/compile.h"
#include "lists/exec_table.h"
#include "lists/records.h"
#include "wgl/wgl_layer.h"

namespace simdxgk
{
// GlListPixels::Picture passes the adapter found for index_ to DrawCalls along with that same
// index, so the two arguments have to name one board.
SIM_API simhw::Adapter *Hardware(int index);
} // namespace simdxgk

namespace gl_list_commands_test
{

using namespace gl;

// Turns the entry of a slot into a callable pointer of type F. The cast goes through void * and
// checks nothing, so F must spell out the command's exact signature, WINAPI included: on 32-bit
// x86 that convention has the callee remove the arguments, and a wrong parameter list would
// unbalance the stack.
template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
// Issues a command through its stub with the parameter types deduced from the arguments as
// written. That is why the callers spell out int16_t(3), uint8_t(1) or 0.125f: a plain 0.125 would
// be passed as an eight-byte double to a command that takes a four-byte float. The result is
// dropped, so commands that return something, such as glGetError, go through Stub directly.
template <typename... A> void Call(uint32_t slot, A... a)
{
    Stub<void(WINAPI *)(A...)>(slot)(a...);
}

uint32_t Bits(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// The test's own conversions: GL's normalised forms with the
// single-precision 1/255 and 1/65535 and the double 1/4294967295, the
// product in double, rounded once.
const double k8 = double(1.0f / 255.0f), k16 = double(1.0f / 65535.0f), k32 = 1.0 / 4294967295.0;
// Signed byte to float by (2c + 1) / 255. The ends land on 1 and -1: 127 gives 255/255 and -128
// gives -255/255. Zero has no exact image, since c = 0 gives 1/255, which is why the rows expect
// Nb(0) and not 0.0f.
float Nb(int c)
{
    return float((2.0 * c + 1.0) * k8);
}
// The 16-bit form of the same rule, (2c + 1) / 65535: 32767 gives 65535/65535 and 0 gives 1/65535.
float Ns(int c)
{
    return float((2.0 * c + 1.0) * k16);
}
// The 32-bit form. The sum is made in double, where 2c + 1 is exact for the whole int range:
// INT_MIN gives -4294967295, which int arithmetic would have overflowed on.
float Ni(int64_t c)
{
    return float((2.0 * double(c) + 1.0) * k32);
}
// Unsigned values scale without the 2c + 1 step, so here 0 stays 0 and 65535 becomes 1. 32768
// gives 32768/65535, slightly above one half.
float Nus(uint32_t c)
{
    return float(c * k16);
}
// Short name for the payload tables, where a float is expected as its raw word.
uint32_t F(float f)
{
    return Bits(f);
}
// Four bytes, red in the low byte.
uint32_t Bytes(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    // Bytes(1, 2, 3, 4) is 0x04030201. The arguments are not masked, so a value above 255 would
    // spill into the next component.
    return r | g << 8 | b << 16 | a << 24;
}

// What the current-value side holds.
struct Current {
    // One row of four components per attribute slot, copied from the batch's current values. The
    // first unit's texture coordinates are found in slot 8, which the out-of-memory test reads by
    // number.
    float slots[32][4];
    float colour[4], pendingColour[4], pendingNormal[4];
    // The members before this take 560 bytes and this one two more, so the struct ends in two
    // bytes of padding that alignment to four adds.
    uint16_t pendingFlags;
    // Compares the raw bytes, padding included, so both sides must come from CurrentOf, which
    // zeroes them first. Bitwise comparison also tells 0.0 from -0.0 and treats equal NaN patterns
    // as equal.
    bool operator==(const Current &o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};
Current CurrentOf(const __GlContext *gc)
{
    Current c;
    // Needed for the padding after pendingFlags: left unset, it could make two equal snapshots
    // compare as different.
    std::memset(&c, 0, sizeof c);
    std::memcpy(c.slots, gc->batch.current, sizeof c.slots);
    std::memcpy(c.colour, gc->currentColor, sizeof c.colour);
    // The pending colour, normal and flags are part of the snapshot, so a replay has to leave the
    // not yet applied side as the direct call does, and not just the settled current values.
    std::memcpy(c.pendingColour, gc->pendingColor, sizeof c.pendingColour);
    std::memcpy(c.pendingNormal, gc->batch.pendingNormal, sizeof c.pendingNormal);
    c.pendingFlags = gc->pendingFlags;
    return c;
}

// A draw as the validation slot sees it: mode, layout and every value of
// every slot of the batch, vertex by vertex. A list's vertex batch keeps
// the layout of every attribute its calls gave, so its stride is its own:
// only the streamed slots and their values compare with a direct batch's.
struct Draw {
    // The stride is the size of one vertex in bytes, and slotMask has bit s set when slot s is
    // streamed.
    uint32_t mode, count, stride, slotMask;
    // Raw words, vertex by vertex and within a vertex by rising slot. Both capture paths must keep
    // this order, or equal batches would compare as different: with slots 0 and 3 and two vertices
    // it is v0s0, v0s3, v1s0, v1s3.
    std::vector<uint32_t> values;
    // Missing components come from (0, 0, 0, 1), so a two-component vertex (1, 2) is kept as 1, 2,
    // 0, 1. The rectangle test can then check corners without knowing how many components the
    // batch streams.
    std::vector<float> positions; // completed to four components
    // Set for draws taken from a list's vertex batch. Comparison then ignores the stride, and the
    // array test uses it to prove that a list was drawn as a batch and not replayed call by call.
    bool fromList = false;
    // Strides have to match only when both draws are immediate-mode ones. The positions are left
    // out because slot 0 already contributes its words to values.
    bool operator==(const Draw &o) const
    {
        return mode == o.mode && count == o.count && (fromList || o.fromList || stride == o.stride) &&
               slotMask == o.slotMask && values == o.values;
    }
};
// Filled by CaptureDraw, which is reached through a table of plain functions and so has no fixture
// to write to. A test clears it before the draw it measures and flushes before it counts the
// entries.
std::vector<Draw> g_draws;
// A list batch's draw from the streams the draw set up.
Draw ListBatchDraw(const __GlContext *gc)
{
    const __GlDrawStreams &d = gc->draw.streams;
    const __GlStream &st = d.streams[0];
    // The initialiser is positional, so the order of Draw's members matters here. The vertex count
    // comes from drawWord2, the two empty braces start values and positions, and the last value
    // marks the draw as a list's.
    Draw r{gc->draw.lastPrimitive, uint32_t(d.drawWord2), uint32_t(st.stride), d.streamed, {}, {}, true};
    const auto *base = reinterpret_cast<const uint8_t *>(st.base);
    // Turns the stream's attribute array into a lookup by slot. The walk below can then emit
    // values by rising slot, whatever order the batch stored its attributes in; slots that are not
    // present stay null and are skipped.
    const __GlStreamAttrib *bySlot[32] = {};
    for (int32_t i = 0; i < st.attribCount; i++)
        bySlot[st.attribs[i].attrib] = &st.attribs[i];
    for (uint32_t i = 0; i < r.count; i++) {
        float p[4] = {0, 0, 0, 1};
        if (bySlot[0])
            std::memcpy(p, base + i * st.stride + bySlot[0]->offset, 4 * std::min(bySlot[0]->components, 4u));
        r.positions.insert(r.positions.end(), p, p + 4);
    }
    // Vertex outside, slot inside, the same nesting as in CaptureDraw, so that the two value
    // vectors can be compared word for word.
    for (uint32_t i = 0; i < r.count; i++)
        for (uint32_t s = 0; s < 32; s++)
            if (bySlot[s]) {
                const auto *at = reinterpret_cast<const uint32_t *>(base + i * st.stride + bySlot[s]->offset);
                // A packed colour is one word of four bytes.
                const uint32_t words = bySlot[s]->type == GL_UNSIGNED_BYTE ? 1 : bySlot[s]->components;
                r.values.insert(r.values.end(), at, at + words);
            }
    return r;
}
// Stands in the hardware draw slot while GlListCommands runs: it copies the draw into g_draws and
// hands nothing on, so no pixels are produced by these tests. List batches are described by the
// context's draw streams, other draws by __glImmediateDrawOf, and both end up in the same Draw
// form.
uintptr_t CaptureDraw(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    // The kind has to be tested first, because the immediate-mode description below does not apply
    // to a draw whose vertices live in a list's code block.
    if (gc->draw.streams.kind == kGlDescListBatch) {
        g_draws.push_back(ListBatchDraw(gc));
        return 1;
    }
    const __GlImmediateDraw d = __glImmediateDrawOf(gc);
    Draw r{d.mode, d.vertexCount, d.stride, d.slotMask, {}, {}};
    // In an immediate batch the streams share one stride, and each has its own base. A vertex's
    // position is therefore at streams[0].base + i * stride, and at most four components of it are
    // taken.
    for (uint32_t i = 0; i < d.vertexCount; i++) {
        float p[4] = {0, 0, 0, 1};
        std::memcpy(p, d.streams[0].base + i * d.stride, 4 * std::min(d.streams[0].components, 4u));
        r.positions.insert(r.positions.end(), p, p + 4);
    }
    // Slot 6 adds no words to values here, while its bit, when set, still takes part in the
    // comparison through slotMask.
    for (uint32_t i = 0; i < d.vertexCount; i++)
        for (uint32_t s = 0; s < 32; s++)
            if (s != 6 && (d.slotMask >> s & 1)) {
                const uint32_t *at = reinterpret_cast<const uint32_t *>(d.streams[s].base + i * d.stride);
                r.values.insert(r.values.end(), at, at + d.streams[s].components);
            }
    g_draws.push_back(r);
    return 1;
}

// The tests reuse names freely, for example list 1 in both modes of a loop. By GL's rules the old
// list stays in place until glEndList completes the new one, which then replaces it.
void NewList(uint32_t list, uint32_t mode)
{
    Call(kGlSlotNewList, list, mode);
}
void EndList()
{
    Call(kGlSlotEndList);
}
void CallList(uint32_t list)
{
    Call(kGlSlotCallList, list);
}
void Begin(uint32_t mode)
{
    Call(kGlSlotBegin, mode);
}
void End()
{
    Call(kGlSlotEnd);
}
// The tests flush before they read g_draws or compare current values, so that a batch still held
// back after glEnd has reached the draw slot by then.
void Flush()
{
    Call(kGlSlotFlush);
}

// The entries of a list's code block: handler and payload bytes.
struct Entry {
    // The function the replay calls for this node. Tests compare it with __glListExecTable at the
    // expected opcode, as the block holds the handler itself and no opcode number.
    __GlListHandler handler;
    // The bytes between the command's handler and the end marker, with any fill included. Fill
    // bytes are not written when recording, so tests have to mask them or leave them out.
    std::vector<uint8_t> payload;
};
// A one-command list's code block: its handler and payload, then the end
// marker.
bool OnlyEntry(__GlContext *gc, uint32_t name, Entry *out)
{
    // Precondition: the list was compiled from a single command. The function takes the first
    // handler, the last handler-sized word as the marker, and what lies between as payload. A
    // second node would end up inside that payload, so the size checks in the tests also serve to
    // show that just one node was recorded.
    const __GlListRecord *record = __glListLookup(gc, name);
    // An empty list has codeBytes 0 and fails here, as does a missing one. The size test also
    // keeps the end pointer computed below from falling before the payload.
    if (!record || !record->code || record->codeBytes < 2 * sizeof(__GlListHandler))
        return false;
    std::memcpy(&out->handler, record->code, sizeof out->handler);
    const uint8_t *payload = record->code + sizeof(__GlListHandler);
    // With four-byte handlers, glColor4f's 16 payload bytes make a block of 24: handler at 0,
    // payload at 4 to 19, end marker at 20.
    const uint8_t *end = record->code + record->codeBytes - sizeof(__GlListHandler);
    out->payload.assign(payload, end);
    __GlListHandler marker;
    std::memcpy(&marker, end, sizeof marker);
    return marker == __glListExecEnd;
}

class GlListCommands : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("ListCmdWindow");
        // A fatal assertion inside OpenWindowContext only leaves that helper. Without this check
        // the lines below would go on to use a context that was not made.
        if (HasFatalFailure())
            return;
        // From here on draws are recorded and not rendered. The hook sits in this context's own
        // procedure table, so it goes away with the context and other fixtures are unaffected.
        gc_->hwProcs.slot[kGlHwDraw] = CaptureDraw;
        gc_->status &= ~kGlStatusDrawableUnusable;
        g_draws.clear();
        // The tests compare exact error codes, and GL keeps the first error until it is read, so
        // one left over from opening the window would hide theirs.
        gc_->error = 0;
    }
    void TearDown() override
    {
        // The window context has to be closed while the driver is still up, so the base class
        // comes last.
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // Known current values, different from every row's.
    void Baseline()
    {
        // These values are exact in binary floating point, so comparisons after setting them
        // involve no rounding.
        Call(kGlSlotColor4f, 0.125f, 0.25f, 0.375f, 0.5f);
        Call(kGlSlotNormal3f, 0.5f, 0.25f, 0.125f);
        Call(kGlSlotTexCoord4f, 7.0f, 8.0f, 9.0f, 10.0f);
        Call(kGlSlotMultiTexCoord4f, GL_TEXTURE1, 7.0f, 8.0f, 9.0f, 10.0f);
        // True here, so the glEdgeFlag(GL_FALSE) row changes the flag, while the glEdgeFlagv row,
        // which passes 1, leaves it as it is.
        Call(kGlSlotEdgeFlag, uint8_t(1));
        // Applies what the calls above left pending, so that a snapshot taken next starts from
        // settled values.
        Flush();
    }
    // Reads and clears the context's error field itself and does not call glGetError. That makes
    // it usable where GL refuses glGetError, as between glBegin and glEnd, and while a list is
    // open. Clearing matters as much as reading: a remaining error would keep the next one from
    // being recorded.
    uint32_t TakeError()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
};

// One command: how to call it, the opcode it records, the payload words (a
// mask per word: fill bytes are never written).
struct Row {
    const char *name;
    std::function<void()> issue;
    // An index into __glListExecTable. Several commands share one opcode, since they record the
    // same converted form: glColor3s, glColor3us, glColor3ui and glColor3fv all use 11.
    uint16_t opcode;
    // The number of words also fixes the payload size the test demands, four bytes for each, so a
    // node with extra or missing data fails even if its first words agree.
    std::vector<uint32_t> words;
    // The edge flag is one byte in a four-byte payload. Its rows pass 0xFF, so just the low byte
    // is compared and the three fill bytes may hold anything.
    uint32_t firstWordMask = 0xFFFFFFFF;
};

std::vector<Row> Rows()
{
    // These arrays are static because the lambdas name them without capturing them and run after
    // this function has returned.
    static const int16_t s3[3] = {-32768, 0, 32767};
    static const int32_t i4[4] = {INT_MIN, -1, 0, INT_MAX};
    static const uint8_t ub4[4] = {1, 2, 3, 4};
    static const float f3[3] = {0.25f, 0.5f, 0.75f};
    static const int16_t v4s[4] = {-1, 2, -3, 4};
    static const int32_t v4i[4] = {100000, -7, 3, 1};
    static const int32_t r1[2] = {1, 2}, r2[2] = {3, 4};
    static const int8_t nb4[4] = {-128, -1, 0, 127};
    static const uint32_t ui4[4] = {4294967295u, 0, 1, 2};
    static const uint8_t edge = 1;
    // The expected words follow the conversions traced by hand. glColor3b(0, 64, 127) is stored as
    // bytes 2c + 1, that is 1, 129, 255, with alpha 255; glColor4b(-1, ...) would give -1 and is
    // clamped to 0. glTexCoord1s(3) shares the two-component node and fills t with 0.
    // glVertexAttrib4uiv of 4294967295 becomes 4294967296.0f, the nearest float. The integer
    // attributes keep their bits, and glVertexAttribI2ui is completed with the integers 0 and 1.
    return {
        {"glTexCoord1s(3)", [] { Call(kGlSlotTexCoord1s, int16_t(3)); }, 22, {F(3.0f), F(0.0f)}},
        {"glTexCoord4f", [] { Call(kGlSlotTexCoord4f, 0.5f, -1.5f, 2.0f, 3.0f); }, 24,
         {F(0.5f), F(-1.5f), F(2.0f), F(3.0f)}},
        {"glTexCoord3d", [] { Call(kGlSlotTexCoord3d, 0.1, 0.2, 0.3); }, 23,
         {F(float(0.1)), F(float(0.2)), F(float(0.3))}},
        {"glColor3b(0, 64, 127)", [] { Call(kGlSlotColor3b, int8_t(0), int8_t(64), int8_t(127)); }, 13,
         {Bytes(1, 129, 255, 255)}},
        {"glColor3s(32767, 0, -32768)", [] { Call(kGlSlotColor3s, int16_t(32767), int16_t(0), int16_t(-32768)); },
         11, {F(1.0f), F(Ns(0)), F(-1.0f)}},
        {"glColor3sv", [] { Call(kGlSlotColor3sv, s3); }, 11, {F(-1.0f), F(Ns(0)), F(1.0f)}},
        {"glColor3us(65535, 0, 32768)",
         [] { Call(kGlSlotColor3us, uint16_t(65535), uint16_t(0), uint16_t(32768)); }, 11,
         {F(1.0f), F(0.0f), F(Nus(32768))}},
        {"glColor3ui(4294967295, 0, 0)", [] { Call(kGlSlotColor3ui, 4294967295u, 0u, 0u); }, 11,
         {F(1.0f), F(0.0f), F(0.0f)}},
        {"glColor4iv", [] { Call(kGlSlotColor4iv, i4); }, 12, {F(Ni(INT_MIN)), F(Ni(-1)), F(Ni(0)), F(Ni(INT_MAX))}},
        {"glColor4d", [] { Call(kGlSlotColor4d, 0.1, 0.2, 0.3, 0.4); }, 12,
         {F(float(0.1)), F(float(0.2)), F(float(0.3)), F(float(0.4))}},
        {"glColor3fv", [] { Call(kGlSlotColor3fv, f3); }, 11, {F(0.25f), F(0.5f), F(0.75f)}},
        {"glColor4ub(1, 2, 3, 4)", [] { Call(kGlSlotColor4ub, uint8_t(1), uint8_t(2), uint8_t(3), uint8_t(4)); }, 13,
         {Bytes(1, 2, 3, 4)}},
        {"glColor4ubv", [] { Call(kGlSlotColor4ubv, ub4); }, 13, {Bytes(1, 2, 3, 4)}},
        {"glColor3ub(1, 2, 3)", [] { Call(kGlSlotColor3ub, uint8_t(1), uint8_t(2), uint8_t(3)); }, 13,
         {Bytes(1, 2, 3, 255)}},
        {"glColor4b(-1, 0, 1, 127)", [] { Call(kGlSlotColor4b, int8_t(-1), int8_t(0), int8_t(1), int8_t(127)); },
         13, {Bytes(0, 1, 3, 255)}},
        {"glNormal3b(127, 0, -128)", [] { Call(kGlSlotNormal3b, int8_t(127), int8_t(0), int8_t(-128)); }, 17,
         {F(1.0f), F(Nb(0)), F(-1.0f)}},
        {"glNormal3i", [] { Call(kGlSlotNormal3i, INT_MAX, 0, INT_MIN); }, 17,
         {F(Ni(INT_MAX)), F(Ni(0)), F(Ni(INT_MIN))}},
        {"glNormal3sv", [] { Call(kGlSlotNormal3sv, s3); }, 17, {F(-1.0f), F(Ns(0)), F(1.0f)}},
        {"glVertex4sv", [] { Call(kGlSlotVertex4sv, v4s); }, 27, {F(-1.0f), F(2.0f), F(-3.0f), F(4.0f)}},
        {"glVertex4iv", [] { Call(kGlSlotVertex4iv, v4i); }, 27, {F(100000.0f), F(-7.0f), F(3.0f), F(1.0f)}},
        {"glEdgeFlag(GL_FALSE)", [] { Call(kGlSlotEdgeFlag, uint8_t(0)); }, 14, {0}, 0xFF},
        {"glEdgeFlagv", [] { Call(kGlSlotEdgeFlagv, &edge); }, 14, {1}, 0xFF},
        {"glIndexs(-3)", [] { Call(kGlSlotIndexs, int16_t(-3)); }, 16, {F(-3.0f)}},
        {"glIndexub(200)", [] { Call(kGlSlotIndexub, uint8_t(200)); }, 16, {F(200.0f)}},
        {"glRasterPos2i(1, 2)", [] { Call(kGlSlotRasterPos2i, 1, 2); }, 18, {F(1.0f), F(2.0f)}},
        {"glRasterPos4d", [] { Call(kGlSlotRasterPos4d, 0.1, 2.0, 3.0, 4.0); }, 20,
         {F(float(0.1)), F(2.0f), F(3.0f), F(4.0f)}},
        {"glRectiv((1, 2), (3, 4))", [] { Call(kGlSlotRectiv, r1, r2); }, 21, {F(1.0f), F(2.0f), F(3.0f), F(4.0f)}},
        {"glRects(-1, -2, 3, 4)", [] { Call(kGlSlotRects, int16_t(-1), int16_t(-2), int16_t(3), int16_t(4)); }, 21,
         {F(-1.0f), F(-2.0f), F(3.0f), F(4.0f)}},
        {"glMultiTexCoord1f(GL_TEXTURE1, 0.5)", [] { Call(kGlSlotMultiTexCoord1f, GL_TEXTURE1, 0.5f); }, 159,
         {GL_TEXTURE1, F(0.5f), F(0.0f)}},
        {"glMultiTexCoord3s", [] { Call(kGlSlotMultiTexCoord3s, GL_TEXTURE1, int16_t(-2), int16_t(5), int16_t(6)); },
         160, {GL_TEXTURE1, F(-2.0f), F(5.0f), F(6.0f)}},
        {"glVertexAttrib4Nbv", [] { Call(kGlSlotVertexAttrib4Nbv, 1u, nb4); }, 207,
         {1, F(-1.0f), F(Nb(-1)), F(Nb(0)), F(1.0f)}},
        {"glVertexAttrib4uiv(max)", [] { Call(kGlSlotVertexAttrib4uiv, 2u, ui4); }, 207,
         {2, F(4294967296.0f), F(0.0f), F(1.0f), F(2.0f)}},
        {"glVertexAttrib2s(3, -2, 7)", [] { Call(kGlSlotVertexAttrib2s, 3u, int16_t(-2), int16_t(7)); }, 207,
         {3, F(-2.0f), F(7.0f), F(0.0f), F(1.0f)}},
        {"glVertexAttribI2ui(1, 5, 6)", [] { Call(kGlSlotVertexAttribI2ui, 1u, 5u, 6u); }, 207, {1, 5, 6, 0, 1}},
        {"glVertexAttribI4i(1, 10, 20, 30, 40)", [] { Call(kGlSlotVertexAttribI4i, 1u, 10, 20, 30, 40); }, 207,
         {1, 10, 20, 30, 40}},
        {"glSecondaryColor3b(-128, 0, 127)",
         [] { Call(kGlSlotSecondaryColor3b, int8_t(-128), int8_t(0), int8_t(127)); }, 177,
         {F(-1.0f), F(Nb(0)), F(1.0f)}},
        {"glFogCoordd(0.1)", [] { Call(kGlSlotFogCoordd, 0.1); }, 174, {F(float(0.1))}},
        {"glWindowPos3i", [] { Call(kGlSlotWindowPos3i, 1, 2, 3); }, 179, {F(1.0f), F(2.0f), F(3.0f)}},
    };
}

// Each command compiled in both modes records one node of its opcode with
// the payload GL's conversions give; compiling with GL_COMPILE changes
// nothing now, with GL_COMPILE_AND_EXECUTE what the direct call changes;
// calling the list outside glBegin/glEnd leaves the same current values as
// the direct call.
TEST_F(GlListCommands, EachCommandRecordsItsConvertedPayloadAndReplaysAsTheDirectCall)
{
    // The literal values GL's rules give, against the formulas above.
    EXPECT_EQ(Ns(32767), 1.0f);
    // Exact equality is intended: 1/65535 is rounded to single precision, but the product with
    // -65535 is made in double and rounds to -1 in float.
    EXPECT_EQ(Ns(-32768), -1.0f);
    EXPECT_EQ(Nb(127), 1.0f);
    // 32768/65535 is not exact in float, so this one is compared with a tolerance of 1e-7 against
    // the decimal value.
    EXPECT_NEAR(Nus(32768), 0.50000763f, 1e-7f);
    for (const Row &row : Rows()) {
        SCOPED_TRACE(row.name);
        Baseline();
        row.issue();
        Flush();
        // The reference for the row: what the direct call leaves, starting from Baseline. The
        // snapshots below start from the same Baseline, so a difference can only come from the
        // list path.
        const Current direct = CurrentOf(gc_);
        for (uint32_t mode : {GL_COMPILE, GL_COMPILE_AND_EXECUTE}) {
            SCOPED_TRACE(mode == GL_COMPILE ? "GL_COMPILE" : "GL_COMPILE_AND_EXECUTE");
            Baseline();
            // Taken after Baseline and before the list is opened. In GL_COMPILE the state after
            // glEndList must still equal this, because recording alone may not touch current
            // values.
            const Current before = CurrentOf(gc_);
            NewList(1, mode);
            row.issue();
            EndList();
            Flush();
            EXPECT_TRUE(CurrentOf(gc_) == (mode == GL_COMPILE ? before : direct)) << "current values after compiling";
            Entry e;
            ASSERT_TRUE(OnlyEntry(gc_, 1, &e));
            // Both modes must record the same node: executing a command on the side does not alter
            // what goes into the list.
            EXPECT_EQ(e.handler, __glListExecTable[row.opcode]) << "opcode " << row.opcode;
            ASSERT_EQ(e.payload.size(), 4 * row.words.size());
            for (size_t i = 0; i < row.words.size(); i++) {
                uint32_t w;
                std::memcpy(&w, e.payload.data() + 4 * i, 4);
                // The mask applies to word 0 alone, since the rows that have fill bytes have a
                // single word.
                const uint32_t mask = i == 0 ? row.firstWordMask : 0xFFFFFFFF;
                EXPECT_EQ(w & mask, row.words[i] & mask) << "payload word " << i;
            }
            // Sets the values back first. After GL_COMPILE_AND_EXECUTE they already equal the
            // direct call's, and a list that did nothing would otherwise pass the comparison
            // below.
            Baseline();
            CallList(1);
            Flush();
            EXPECT_TRUE(CurrentOf(gc_) == direct) << "current values after calling the list";
        }
        // Covers the direct call, both compilations and both replays of the row. The glVertex and
        // glRect rows are included: issued outside glBegin and glEnd, they must not raise an error
        // either.
        EXPECT_EQ(TakeError(), 0u);
    }
}

// The per-vertex commands of a triangle called between glBegin and glEnd
// from a list build the batch the direct calls build, and a list compiled
// with GL_COMPILE_AND_EXECUTE draws it while compiling.
TEST_F(GlListCommands, AListCalledInsideBeginEndFeedsTheOpenPrimitive)
{
    const float xyz[3][3] = {{-0.5f, -0.5f, 0.0f}, {0.5f, -0.5f, 0.25f}, {0.0f, 0.5f, 0.5f}};
    // Gives each vertex its own values so that mixing up two vertices shows. For i = 0, 1, 2 red
    // is 0, 16383 and 32767 before conversion, and the texture coordinates are (0, 1), (1, 0) and
    // (2, -1).
    auto attributes = [](int i) {
        Call(kGlSlotColor3s, int16_t(32767 * i / 2), int16_t(-100 * i), int16_t(20000));
        Call(kGlSlotNormal3b, int8_t(10 * i), int8_t(-128), int8_t(127));
        Call(kGlSlotTexCoord2i, i, 1 - i);
        Call(kGlSlotMultiTexCoord2f, GL_TEXTURE1, 0.25f * float(i), 0.75f);
    };
    // glVertex completes a vertex with the attributes current at that moment, so attributes(i) has
    // to come before vertex(i) wherever the two are used together.
    auto vertex = [&](int i) { Call(kGlSlotVertex3f, xyz[i][0], xyz[i][1], xyz[i][2]); };
    auto triangle = [&] {
        for (int i = 0; i < 3; i++) {
            attributes(i);
            vertex(i);
        }
    };
    struct Case {
        const char *name;
        std::function<void()> draw;
    };
    // The order matters: the first case supplies the reference the others are compared with, and
    // the last one calls list 3, which the case before it compiled.
    const std::vector<Case> cases = {
        {"direct", [&] { Begin(GL_TRIANGLES), triangle(), End(); }},
        {"list of the vertices inside glBegin/glEnd", [&] {
             // Compiling is part of the measured draw function. GL_COMPILE must add nothing to
             // g_draws, or the check for exactly one draw fails.
             NewList(1, GL_COMPILE);
             triangle();
             EndList();
             Begin(GL_TRIANGLES), CallList(1), End();
         }},
        {"first vertex direct, the rest from a list", [&] {
             // Splits one primitive between direct calls and a list: vertex 0 opens the batch
             // directly, and the replay must append vertices 1 and 2 to it without closing it.
             NewList(2, GL_COMPILE);
             for (int i = 1; i < 3; i++)
                 attributes(i), vertex(i);
             EndList();
             Begin(GL_TRIANGLES), attributes(0), vertex(0), CallList(2), End();
         }},
        {"compiled and executed with glBegin/glEnd", [&] {
             // The list is open around glBegin and glEnd, so the triangle is both recorded and
             // drawn. One draw is expected, not two.
             NewList(3, GL_COMPILE_AND_EXECUTE);
             Begin(GL_TRIANGLES), triangle(), End();
             EndList();
         }},
        {"the same list called", [&] { CallList(3); }},
    };
    // Empty until the direct case has run, and used afterwards as the reference.
    std::vector<Draw> want;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Baseline();
        g_draws.clear();
        c.draw();
        Flush();
        // Exactly one draw, fatal if not, because the next lines index g_draws[0]. Two draws would
        // mean that a primitive was split or drawn both when compiled and when called.
        ASSERT_EQ(g_draws.size(), 1u);
        EXPECT_EQ(g_draws[0].count, 3u);
        if (want.empty())
            want = g_draws;
        else
            EXPECT_TRUE(g_draws[0] == want[0]) << "the batch differs from the direct calls'";
        EXPECT_EQ(TakeError(), 0u);
    }
}

// glRect in a list records the corners as floats and replays glRectf: one
// quad of four vertices in GL's order, inside as outside a list.
TEST_F(GlListCommands, ARectangleInAListDrawsTheDirectRectanglesQuad)
{
    const int32_t a[2] = {1, 2}, b[2] = {3, 4};
    // The corners go round the rectangle from (x1, y1): (1, 2), (3, 2), (3, 4), (1, 4), each
    // completed with z = 0 and w = 1. Another starting corner or direction would fail, which
    // matters because the winding decides the front face.
    const std::vector<float> corners = {1, 2, 0, 1, 3, 2, 0, 1, 3, 4, 0, 1, 1, 4, 0, 1};
    for (int viaList = 0; viaList < 2; viaList++) {
        SCOPED_TRACE(viaList ? "list" : "direct");
        g_draws.clear();
        if (viaList) {
            NewList(1, GL_COMPILE);
            Call(kGlSlotRectiv, a, b);
            EndList();
            EXPECT_TRUE(g_draws.empty()) << "GL_COMPILE draws nothing";
            CallList(1);
        } else {
            Call(kGlSlotRectiv, a, b);
        }
        Flush();
        ASSERT_EQ(g_draws.size(), 1u);
        const Draw &d = g_draws[0];
        EXPECT_EQ(d.count, 4u);
        // Compares the completed positions and not the raw values, so the check holds for
        // two-component vertices as well as longer ones.
        EXPECT_EQ(d.positions, corners);
        EXPECT_EQ(TakeError(), 0u);
    }
}

// A command compiled with GL_COMPILE_AND_EXECUTE when the list memory is
// exhausted takes effect once, gl::GL_OUT_OF_MEMORY is recorded under the
// first-error rule and the list lacks the node; commands that run at once
// answer now and are not recorded, inert ones do nothing.
TEST_F(GlListCommands, OutOfListMemoryKeepsTheExecutedCommandAndRecordsNothing)
{
    Baseline();
    NewList(1, GL_COMPILE_AND_EXECUTE);
    __GlListArena *arena = gc_->lists.arena;
    gc_->lists.arena = nullptr; // every node request fails as an exhausted arena's does
    // The node request fails for both commands here, yet each must still run once because the mode
    // includes execution.
    Call(kGlSlotColor4f, 0.75f, 0.5f, 0.25f, 1.0f);
    Call(kGlSlotTexCoord2f, 3.0f, 4.0f);
    // Put back before glEndList, so that the list is finished, and later replaced or deleted, with
    // the context's real arena.
    gc_->lists.arena = arena;
    EndList();
    // Two commands failed to record, but a single error is pending: the second shortage does not
    // add to or replace the first.
    EXPECT_EQ(TakeError(), gl::GL_OUT_OF_MEMORY);
    const Current executed = CurrentOf(gc_);
    // Slot 8 holds the texture coordinates, so these two checks show that glTexCoord2f(3, 4) took
    // effect although its node was lost.
    EXPECT_EQ(executed.slots[8][0], 3.0f);
    EXPECT_EQ(executed.slots[8][1], 4.0f);
    const __GlListRecord *record = __glListLookup(gc_, 1);
    ASSERT_NE(record, nullptr);
    // A list without nodes has no code bytes at all, not even an end marker. The record exists
    // nevertheless, so the name is a valid, empty list.
    EXPECT_EQ(record->codeBytes, 0u) << "no node was appended";
    // The executed commands have changed the current values, so they are set back before the call.
    // A list that did hold the nodes would then show as a change.
    Baseline();
    const Current before = CurrentOf(gc_);
    CallList(1);
    EXPECT_TRUE(CurrentOf(gc_) == before) << "calling the list repeats nothing";
    EXPECT_EQ(TakeError(), 0u);

    // A pending error wins over the shortage.
    gc_->error = gl::GL_INVALID_ENUM;
    NewList(2, GL_COMPILE);
    gc_->lists.arena = nullptr;
    Call(kGlSlotVertex2f, 1.0f, 2.0f);
    gc_->lists.arena = arena;
    EndList();
    // The error set before glNewList is still the one reported: GL keeps the first error until it
    // is read, and the shortage may not overwrite it.
    EXPECT_EQ(TakeError(), gl::GL_INVALID_ENUM);

    // glGetError while compiling answers at once; glBeginFragmentShaderATI
    // does nothing; neither is recorded.
    gc_->error = gl::GL_INVALID_VALUE;
    NewList(3, GL_COMPILE);
    // Reading the error also clears it, which is why TakeError finds 0 at the end of the test. Had
    // the call been recorded, the pending error would have stayed.
    EXPECT_EQ(Stub<uint32_t(WINAPI *)()>(kGlSlotGetError)(), gl::GL_INVALID_VALUE);
    Call(kGlSlotBeginFragmentShaderATI);
    EndList();
    record = __glListLookup(gc_, 3);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->codeBytes, 0u);
    EXPECT_EQ(TakeError(), 0u);
}

// A texture image in a list is captured under the unpack state of the
// compile, tightly packed (the image bytes rounded up to whole words), and
// defines the same texels when the list is called under another state.
TEST_F(GlListCommands, ATextureImageIsCapturedUnderTheCompileTimeUnpackState)
{
    using namespace gl;
    constexpr uint32_t GL_UNPACK_ROW_LENGTH = 0x0CF2, GL_UNPACK_SKIP_PIXELS = 0x0CF4, GL_UNPACK_ALIGNMENT = 0x0CF5,
                       GL_PACK_ALIGNMENT = 0x0D05;
    Call(kGlSlotBindTexture, GL_TEXTURE_2D, 5u);
    // Two rows of 64 pixels at three bytes, 384 bytes in all. The filler 0xEE does not occur among
    // the texel values, so a byte taken from outside the 3 x 2 image is noticed.
    std::vector<uint8_t> client(64 * 3 * 2, 0xEE);
    for (int y = 0; y < 2; y++)
        for (int i = 0; i < 9; i++)
            client[size_t(y) * 192 + size_t(i)] = uint8_t(10 * y + i + 1);
    // A row length of 64 puts the second row at byte 192, where the loop above wrote it. 192 is a
    // multiple of 4, so the alignment adds nothing.
    Call(kGlSlotPixelStorei, GL_UNPACK_ROW_LENGTH, 64);
    Call(kGlSlotPixelStorei, GL_UNPACK_ALIGNMENT, 4);
    NewList(1, GL_COMPILE);
    Call(kGlSlotTexImage2D, GL_TEXTURE_2D, 0, int32_t(GL_RGB), 3, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, client.data());
    EndList();
    EXPECT_EQ(TakeError(), 0u);
    Entry e;
    ASSERT_TRUE(OnlyEntry(gc_, 1, &e));
    EXPECT_EQ(e.handler, __glListExecTable[51]);
    // Nine header words and the image: two rows of 3 x 3 = 9 bytes are 18, rounded up to 20, which
    // makes a payload of 56 bytes.
    ASSERT_EQ(e.payload.size(), 9u * 4 + 20);
    // The header's words in recording order: 0 is the target, 3 and 4 are width and height, and 8
    // is the size of the image that follows. The image therefore starts at byte 36.
    uint32_t fields[9];
    std::memcpy(fields, e.payload.data(), sizeof fields);
    EXPECT_EQ(fields[0], GL_TEXTURE_2D);
    EXPECT_EQ(fields[3], 3u);
    EXPECT_EQ(fields[4], 2u);
    EXPECT_EQ(fields[8], 20u) << "18 bytes rounded up";
    std::vector<uint8_t> packed;
    for (int y = 0; y < 2; y++)
        for (int i = 0; i < 9; i++)
            packed.push_back(uint8_t(10 * y + i + 1));
    // Stops at byte 54, after the 18 image bytes. The two bytes up to 56 are rounding and carry no
    // defined value.
    EXPECT_EQ(std::vector<uint8_t>(e.payload.begin() + 36, e.payload.begin() + 54), packed);

    // Called under another unpack state: the same texels.
    Call(kGlSlotPixelStorei, GL_UNPACK_ROW_LENGTH, 0);
    // These settings would spoil the copy if the replay applied them to it: skipping a pixel
    // starts three bytes late, and alignment 8 looks for the second row at byte 16 where the
    // packed copy has it at 9. The replay must read the copy as tight rows.
    Call(kGlSlotPixelStorei, GL_UNPACK_SKIP_PIXELS, 1);
    Call(kGlSlotPixelStorei, GL_UNPACK_ALIGNMENT, 8);
    CallList(1);
    // With the default pack alignment of 4 each nine-byte row would be padded to 12, and the
    // second row would end at byte 21, past the 18 bytes of back.
    Call(kGlSlotPixelStorei, GL_PACK_ALIGNMENT, 1);
    std::vector<uint8_t> back(18, 0);
    Call(kGlSlotGetTexImage, GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, back.data());
    EXPECT_EQ(back, packed);
    EXPECT_EQ(TakeError(), 0u);
    // Puts the unpack state the test changed back to GL's defaults.
    Call(kGlSlotPixelStorei, GL_UNPACK_SKIP_PIXELS, 0);
    Call(kGlSlotPixelStorei, GL_UNPACK_ALIGNMENT, 4);
}

// What GL_COMPILE screens and what the texture commands record: a proxy
// runs now and is absent from the list; an unsupported target, a refused 3D
// pair or a compressed size that does not match records an error node,
// raised each time the list runs; a copy's level out of range is raised at
// once with nothing recorded; packed 3D pixels are captured per pixel.
TEST_F(GlListCommands, TextureImageCommandsAreScreenedAndRecorded)
{
    using namespace gl;
    constexpr uint32_t GL_UNPACK_SWAP_BYTES = 0x0CF0, GL_UNPACK_ALIGNMENT = 0x0CF5, GL_TEXTURE_WIDTH = 0x1000,
                       GL_TEXTURE_RECTANGLE = 0x84F5, GL_PROXY_TEXTURE_1D = 0x8063;
    Call(kGlSlotPixelStorei, GL_UNPACK_ALIGNMENT, 1);
    static const uint8_t texels[64] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Each case names the expected node and the errors at both times. The compressed sizes follow
    // from the block layout: 5 x 5 texels take 2 x 2 blocks, at eight bytes each for DXT1, so 32
    // bytes are recorded as an image and 24 become an error node.
    struct Case {
        const char *what;
        std::function<void()> issue;
        uint16_t opcode; // 0: nothing recorded
        // raisedNow is the error pending right after glEndList, raisedWhenCalled the one each
        // glCallList produces. A case that is recorded as an error node has the first at 0, since
        // nothing may be reported while compiling.
        uint32_t raisedNow, raisedWhenCalled;
    } cases[] = {
        {"proxy 1D", [] { Call(kGlSlotTexImage1D, GL_PROXY_TEXTURE_1D, 0, int32_t(GL_RGBA), 4, 0, GL_RGBA,
                               GL_UNSIGNED_BYTE, nullptr); },
         0, 0, 0},
        {"rectangle target", [] { Call(kGlSlotTexImage2D, GL_TEXTURE_RECTANGLE, 0, int32_t(GL_RGBA), 1, 1, 0,
                                       GL_RGBA, GL_UNSIGNED_BYTE, texels); },
         kGlListOpInvalidEnum, 0, uint32_t(gl::GL_INVALID_ENUM)},
        {"3D depth image", [] { Call(kGlSlotTexImage3D, GL_TEXTURE_3D, 0, int32_t(GL_DEPTH_COMPONENT), 1, 1, 1, 0,
                                     GL_DEPTH_COMPONENT, GL_FLOAT, texels); },
         kGlListOpInvalidEnum, 0, uint32_t(gl::GL_INVALID_ENUM)},
        {"3D 4_4_4_4 with RGB", [] { Call(kGlSlotTexImage3D, GL_TEXTURE_3D, 0, int32_t(GL_RGBA), 1, 1, 1, 0, GL_RGB,
                                          GL_UNSIGNED_SHORT_4_4_4_4, texels); },
         kGlListOpInvalidOperation, 0, uint32_t(gl::GL_INVALID_OPERATION)},
        {"5 x 5 DXT1 of 24 bytes", [] { Call(kGlSlotCompressedTexImage2D, GL_TEXTURE_2D, 0, 0x83F0u, 5, 5, 0, 24,
                                             texels); },
         kGlListOpInvalidValue, 0, uint32_t(gl::GL_INVALID_VALUE)},
        {"5 x 5 DXT1 of 32 bytes", [] { Call(kGlSlotCompressedTexImage2D, GL_TEXTURE_2D, 0, 0x83F0u, 5, 5, 0, 32,
                                             texels); },
         168, 0, 0},
        {"copy sub-image level -1", [] { Call(kGlSlotCopyTexSubImage2D, GL_TEXTURE_2D, -1, 0, 0, 0, 0, 1, 1); }, 0,
         uint32_t(gl::GL_INVALID_VALUE), 0},
        {"compressed 3D", [] { Call(kGlSlotCompressedTexImage3D, GL_TEXTURE_3D, 0, 0x83F0u, 4, 4, 1, 0, 8,
                                    texels); },
         kGlListOpInvalidOperation, 0, uint32_t(gl::GL_INVALID_OPERATION)},
    };
    uint32_t name = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh name per case, starting with 11, so that a case which recorded nothing cannot be
        // mistaken for the node of the one before it.
        NewList(++name, GL_COMPILE);
        c.issue();
        EndList();
        EXPECT_EQ(TakeError(), c.raisedNow);
        const __GlListRecord *record = __glListLookup(gc_, name);
        ASSERT_NE(record, nullptr);
        // A command that ran or failed at once leaves an empty list. OnlyEntry would return false
        // for it, so the record is checked directly.
        if (!c.opcode) {
            EXPECT_EQ(record->codeBytes, 0u) << "nothing recorded";
        } else {
            Entry e;
            ASSERT_TRUE(OnlyEntry(gc_, name, &e));
            EXPECT_EQ(e.handler, __glListExecTable[c.opcode]);
        }
        // Called twice to show that the error node stays in the list and raises its error anew.
        // For the cases with no node or a good image both calls must stay silent.
        for (int call = 0; call < 2; call++) {
            CallList(name);
            EXPECT_EQ(TakeError(), c.raisedWhenCalled);
        }
    }
    int32_t width = 0;
    // The proxy case was only compiled, never issued outside a list. Finding its width of 4 in the
    // proxy state shows that the command ran during compilation.
    Call(kGlSlotGetTexLevelParameteriv, GL_PROXY_TEXTURE_1D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 4) << "the proxy ran when compiled";

    // glTexImage2D with a rectangle target in GL_COMPILE_AND_EXECUTE: run
    // and recorded.
    NewList(30, GL_COMPILE_AND_EXECUTE);
    // The same arguments as in the rectangle case above, but recorded as an ordinary image node:
    // in this mode the command runs first and the target is not turned into an error node.
    Call(kGlSlotTexImage2D, GL_TEXTURE_RECTANGLE, 0, int32_t(GL_RGBA), 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    EndList();
    Entry e;
    ASSERT_TRUE(OnlyEntry(gc_, 30, &e));
    EXPECT_EQ(e.handler, __glListExecTable[51]);
    // Drops whatever error the immediate run raised. This part checks the recorded node and not
    // the outcome of running it.
    TakeError();

    // 5_6_5 with byte swapping: two bytes a pixel, each pixel swapped.
    static const uint16_t pixels565[3] = {0x1234, 0xABCD, 0x00FF};
    Call(kGlSlotPixelStorei, GL_UNPACK_SWAP_BYTES, 1);
    NewList(31, GL_COMPILE);
    // Three 16-bit pixels are 6 bytes, rounded up to 8, after a header of ten words. The image
    // therefore starts at byte 40.
    Call(kGlSlotTexImage3D, GL_TEXTURE_3D, 0, int32_t(GL_RGB), 3, 1, 1, 0, GL_RGB, GL_UNSIGNED_SHORT_5_6_5,
         pixels565);
    EndList();
    Call(kGlSlotPixelStorei, GL_UNPACK_SWAP_BYTES, 0);
    ASSERT_TRUE(OnlyEntry(gc_, 31, &e));
    EXPECT_EQ(e.handler, __glListExecTable[155]);
    ASSERT_EQ(e.payload.size(), 10u * 4 + 8);
    // 0x1234 lies in little-endian memory as 34 12, and swapping makes it 12 34. The list holds
    // the swapped bytes, so a replay must not swap them again.
    const std::vector<uint8_t> swapped = {0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(e.payload.begin() + 40, e.payload.begin() + 46), swapped);
    EXPECT_EQ(TakeError(), 0u);
}

// Every compile row is the list-compile template's entry of its slot, no
// slot is named twice, and none of them is a slot that runs at once or is
// inert while compiling.
TEST(ListCompileTables, EveryRowIsInTheCompileTemplateOnceAndNoneRunsAtOnce)
{
    // The template's compile entries are compared below, so it has to be filled first. The test
    // needs no context: it only looks at tables.
    __glFillListCompileTable();
    const __GlDispatchTable &compile = __glListCompileTemplate();
    // Maps a slot to whoever claimed it first. The immediate and inert slots go in beforehand, so
    // a compile row that names one of them collides just as a duplicate row does.
    std::map<uint32_t, std::string> named;
    for (uint16_t slot : kGlListImmediateSlots)
        named.emplace(slot, "run at once");
    for (uint16_t slot : kGlListInertSlots)
        named.emplace(slot, "inert");
    for (uint32_t t = 0; t < kGlListCompileTableCount; t++) {
        const __GlEntryTable &area = kGlListCompileTables[t]();
        // An area with no rows would pass the inner loop unnoticed.
        EXPECT_GT(area.count, 0u) << area.area;
        for (uint32_t r = 0; r < area.count; r++) {
            const __GlEntryRow &row = area.rows[r];
            // Fatal, because the slot is used as an index into the template and the name table in
            // the next lines.
            ASSERT_LT(row.slot, kGlSlotCount);
            // emplace does not overwrite: its second member is false when the slot is already
            // taken, and the map still holds the first claimant for the message.
            EXPECT_TRUE(named.emplace(row.slot, area.area).second)
                << kGlSlotNames[row.slot] << " in " << area.area << " and " << named[row.slot];
            // Checks that the row's function really reached the template and was not replaced by
            // another entry for that slot.
            EXPECT_EQ(compile.entries[row.slot], row.entry) << kGlSlotNames[row.slot];
        }
    }
}

// ---- Through the kernel and the engine -------------------------------------------------

class GlListPixels : public GlWindowTest
{
  protected:
    // Unlike GlListCommands, this fixture leaves the hardware draw slot alone, so the draws here
    // go all the way to the engine and produce pixels.
    void SetUp() override
    {
        GlWindowTest::SetUp();
        OpenWindowContext("ListPixWindow");
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlWindowTest::TearDown();
    }

    // Clears the back buffer to zero, runs draw and reads the buffer back as
    // the engine addresses target 0.
    gl_first_triangles::Picture Picture(const std::function<void()> &draw)
    {
        // draw runs inside DrawCalls, compilation included. Anything a list wrongly draws while
        // being compiled therefore appears in the picture.
        return gl_first_triangles::DrawCalls(simdxgk::Hardware(index_), index_, gc_, draw);
    }
};

// A smooth-shaded triangle with colours, normals and texture coordinates
// (lighting and texturing off) compiled into a list and called, and compiled
// with GL_COMPILE_AND_EXECUTE, draws the pixels of the same calls made
// directly, which are those GL's rules give.
TEST_F(GlListPixels, ATriangleFromAListDrawsTheDirectCallsPixels)
{
    const gl_first_triangles::Triangle &t = gl_first_triangles::kTriangles[0];
    // The one source of the geometry for all the cases, whether called directly or while a list is
    // open. The cases can differ only in how the commands reach the driver.
    auto triangle = [&] {
        Begin(GL_TRIANGLES);
        for (const gl_first_triangles::Point &p : t.p) {
            Call(kGlSlotColor3f, p.r, p.g, p.b);
            // With lighting and texturing off, the normal and the texture coordinate must not
            // alter a pixel. They are there to give the recorded vertices more attributes than the
            // drawing uses.
            Call(kGlSlotNormal3f, 0.0f, 0.0f, 1.0f);
            Call(kGlSlotTexCoord2f, p.x, p.y);
            Call(kGlSlotVertex2f, p.x, p.y);
        }
        End();
    };
    struct Case {
        const char *name;
        std::function<void()> draw;
    };
    // The direct case comes first because its pixels become the reference for bit-exact
    // comparison. The last case depends on list 2 from the one before it.
    const std::vector<Case> cases = {
        {"direct", triangle},
        {"GL_COMPILE, then glCallList", [&] {
             NewList(1, GL_COMPILE);
             triangle();
             EndList();
             CallList(1);
         }},
        {"GL_COMPILE_AND_EXECUTE", [&] {
             NewList(2, GL_COMPILE_AND_EXECUTE);
             triangle();
             EndList();
         }},
        {"that list called", [&] { CallList(2); }},
    };
    std::vector<uint32_t> first;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const gl_first_triangles::Picture pic = Picture(c.draw);
        ASSERT_TRUE(pic.drawn);
        ASSERT_GT(pic.width, 0u);
        // Computed from the triangle's corners and not from any driver output, so an error common
        // to the direct and list paths is still found.
        const std::vector<uint32_t> want = gl_first_triangles::Reference(pic.width, pic.height, true, {t});
        uint32_t wrong = 0, covered = 0;
        for (size_t i = 0; i < want.size(); i++) {
            covered += want[i] != 0;
            bool near = true;
            // The four bytes of a pixel are compared one by one, each allowed to be off by 1 for
            // rounding in the colour interpolation. Comparing whole words would turn a difference
            // of 1 in red into a large number.
            for (int k = 0; k < 32; k += 8)
                near = near && std::abs(int(pic.argb[i] >> k & 0xFF) - int(want[i] >> k & 0xFF)) <= 1;
            // wrong counts each bad pixel, but only the first eight are printed. The increment is
            // in the condition, so it happens only when near is false.
            if (!near && wrong++ < 8)
                ADD_FAILURE() << "pixel (" << i % pic.width << ", " << i / pic.width << "): " << std::hex
                              << pic.argb[i] << " want " << want[i];
        }
        // covered counts the reference's pixels. At least an eighth of the window must be filled,
        // so that two empty pictures cannot pass as a match.
        EXPECT_GT(covered, pic.width * pic.height / 8) << "a triangle of some size";
        EXPECT_EQ(wrong, 0u);
        // A second, stricter check: against the direct case no tolerance applies, and the list
        // must reproduce its pixels bit for bit.
        if (first.empty())
            first = pic.argb;
        else
            EXPECT_TRUE(pic.argb == first) << "the pixels differ from the direct calls'";
        EXPECT_EQ(gc_->error, 0u);
    }
}

// A triangle drawn under glPushMatrix, glTranslatef and glRotatef from a
// list draws the pixels of the same calls made directly, which differ from
// the untransformed triangle's; the matrix is restored after each.
TEST_F(GlListPixels, ATransformedTriangleFromAListDrawsTheDirectCallsPixels)
{
    const gl_first_triangles::Triangle &t = gl_first_triangles::kTriangles[0];
    auto triangle = [&] {
        Begin(GL_TRIANGLES);
        for (const gl_first_triangles::Point &p : t.p) {
            Call(kGlSlotColor3f, p.r, p.g, p.b);
            Call(kGlSlotVertex2f, p.x, p.y);
        }
        End();
    };
    // Each call multiplies the current matrix from the right, so a vertex is scaled first, then
    // rotated by 30 degrees about z, then moved by (0.25, -0.125). The push and pop keep the
    // change from leaking into the next case.
    auto transformed = [&] {
        Call(kGlSlotPushMatrix);
        Call(kGlSlotTranslatef, 0.25f, -0.125f, 0.0f);
        Call(kGlSlotRotatef, 30.0f, 0.0f, 0.0f, 1.0f);
        Call(kGlSlotScalef, 0.75f, 0.75f, 1.0f);
        triangle();
        Call(kGlSlotPopMatrix);
    };
    struct Case {
        const char *name;
        std::function<void()> draw;
    };
    const std::vector<Case> cases = {
        {"direct", transformed},
        {"GL_COMPILE, then glCallList", [&] {
             NewList(1, GL_COMPILE);
             transformed();
             EndList();
             CallList(1);
         }},
        {"GL_COMPILE_AND_EXECUTE", [&] {
             NewList(2, GL_COMPILE_AND_EXECUTE);
             transformed();
             EndList();
         }},
        {"the state in a list, the triangle direct", [&] {
             // The push in this list has no pop in the same list: the changed matrix must survive
             // glCallList for the direct triangle, and the direct glPopMatrix then takes it off. A
             // list that saved and restored matrices around itself would fail here.
             NewList(3, GL_COMPILE);
             Call(kGlSlotPushMatrix);
             Call(kGlSlotTranslatef, 0.25f, -0.125f, 0.0f);
             Call(kGlSlotRotatef, 30.0f, 0.0f, 0.0f, 1.0f);
             Call(kGlSlotScalef, 0.75f, 0.75f, 1.0f);
             EndList();
             CallList(3);
             triangle();
             Call(kGlSlotPopMatrix);
         }},
    };
    // The untransformed picture. Comparing with it proves that the transform had an effect, which
    // agreement between the cases alone would not show.
    const gl_first_triangles::Picture plain = Picture(triangle);
    ASSERT_TRUE(plain.drawn);
    // The reference: the triangle's corners under translate * rotate * scale
    // worked out here, rasterised under GL's rules.
    gl_first_triangles::Triangle moved = t;
    // Cosine and sine for the rotation below, worked out in double so that the reference does not
    // depend on the driver's matrix code. A corner at the origin would go to (0.25, -0.125).
    const double cs = std::cos(30.0 * M_PI / 180.0), sn = std::sin(30.0 * M_PI / 180.0);
    for (gl_first_triangles::Point &p : moved.p) {
        // The scaled coordinates are kept in locals because p.x is overwritten before p.y is
        // computed, and the second formula still needs the old x.
        const double x = 0.75 * p.x, y = 0.75 * p.y;
        p.x = float(0.25 + cs * x - sn * y);
        p.y = float(-0.125 + sn * x + cs * y);
    }
    const std::vector<uint32_t> want = gl_first_triangles::Reference(plain.width, plain.height, true, {moved});
    std::vector<uint32_t> first;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const gl_first_triangles::Picture pic = Picture(c.draw);
        ASSERT_TRUE(pic.drawn);
        uint32_t covered = 0;
        for (uint32_t p : pic.argb)
            covered += p != 0;
        // The scale of 0.75 in both directions leaves 9/16 of the area, so the bound is a
        // sixteenth of the window here against an eighth for the full-size triangle.
        EXPECT_GT(covered, pic.width * pic.height / 16) << "a triangle of some size";
        EXPECT_FALSE(pic.argb == plain.argb) << "the transform moved the triangle";
        uint32_t wrong = 0;
        // Bounded by both sizes, since the reference was made with the size of the plain picture
        // and not that of this case.
        for (size_t i = 0; i < want.size() && i < pic.argb.size(); i++) {
            bool near = true;
            for (int k = 0; k < 32; k += 8)
                near = near && std::abs(int(pic.argb[i] >> k & 0xFF) - int(want[i] >> k & 0xFF)) <= 1;
            if (!near && wrong++ < 8)
                ADD_FAILURE() << "pixel (" << i % pic.width << ", " << i / pic.width << "): " << std::hex
                              << pic.argb[i] << " want " << want[i];
        }
        EXPECT_EQ(wrong, 0u);
        if (first.empty())
            first = pic.argb;
        else
            EXPECT_TRUE(pic.argb == first) << "the pixels differ from the direct calls'";
        float top[16];
        // The matrix is stored by columns, so element 12 is the x translation. It would be 0.25 if
        // the glPopMatrix of the case had been lost.
        __glGetCurrentMatrix(gc_, top);
        EXPECT_EQ(top[12], 0.0f) << "the matrix was popped";
        EXPECT_EQ(gc_->error, 0u);
    }
}

// An array draw compiled into a list keeps the values the arrays held then:
// the list draws what the same values given by glColor and glVertex draw,
// whatever the arrays hold when it runs; a compile-and-execute list draws
// once while it is compiled. Bad arguments are recorded and raised when
// the list runs.
TEST_F(GlListCommands, ArrayDrawsInAListKeepTheirCompileTimeValues)
{
    float positions[4][3] = {{-0.5f, -0.5f, 0.0f}, {0.5f, -0.5f, 0.25f}, {0.0f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.0f}};
    // Vertex 3 and its colour are used only by the indexed draw, so taking elements 0, 1, 2 in
    // place of 2, 0, 3 changes the captured values.
    uint8_t colours[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 64}, {9, 9, 9, 9}};
    // Issues the chosen vertices by hand in the given order: what the array draws must be
    // equivalent to. The colour goes first because glVertex completes the vertex.
    auto direct = [&](std::vector<uint32_t> order) {
        Begin(GL_TRIANGLES);
        for (uint32_t k : order) {
            Call(kGlSlotColor4ubv, static_cast<const uint8_t *>(colours[k]));
            Call(kGlSlotVertex3fv, static_cast<const float *>(positions[k]));
        }
        End();
    };
    // Runs one draw from the same starting state and returns a copy of what was captured, so that
    // later runs, which clear g_draws, do not disturb it.
    auto drawOf = [&](const std::function<void()> &draw) {
        Baseline();
        g_draws.clear();
        draw();
        Flush();
        return g_draws;
    };
    // Both references are taken before the arrays are set up, while the arrays' memory still holds
    // its first contents.
    const std::vector<Draw> inOrder = drawOf([&] { direct({0, 1, 2}); });
    const std::vector<Draw> indexed = drawOf([&] { direct({2, 0, 3}); });
    ASSERT_EQ(inOrder.size(), 1u);
    ASSERT_EQ(indexed.size(), 1u);

    // No buffer is bound, so the driver keeps these client addresses and reads through them when a
    // draw needs the values. In a list that has to happen during compilation, by GL's rules.
    Call(kGlSlotVertexPointer, 3, uint32_t(GL_FLOAT), 0, static_cast<const void *>(positions));
    Call(kGlSlotColorPointer, 4, uint32_t(GL_UNSIGNED_BYTE), 0, static_cast<const void *>(colours));
    Call(kGlSlotEnableClientState, uint32_t(GL_VERTEX_ARRAY));
    Call(kGlSlotEnableClientState, uint32_t(GL_COLOR_ARRAY));
    const uint8_t indices[3] = {2, 0, 3};
    NewList(1, GL_COMPILE);
    Call(kGlSlotDrawArrays, uint32_t(GL_TRIANGLES), 0, 3);
    EndList();
    NewList(2, GL_COMPILE);
    Call(kGlSlotDrawElements, uint32_t(GL_TRIANGLES), 3, uint32_t(GL_UNSIGNED_BYTE), static_cast<const void *>(indices));
    EndList();
    g_draws.clear();
    NewList(3, GL_COMPILE_AND_EXECUTE);
    Call(kGlSlotDrawArrays, uint32_t(GL_TRIANGLES), 0, 3);
    EndList();
    Flush();
    EXPECT_EQ(g_draws.size(), 1u) << "drawn once while compiled";
    // The arrays change after compiling: the lists keep what they read.
    const auto saved = std::vector<uint8_t>(reinterpret_cast<uint8_t *>(positions),
                                            reinterpret_cast<uint8_t *>(positions) + sizeof positions);
    // Overwrites the client memory the pointers still refer to. A list that read the arrays when
    // called would now draw these bytes, 0x7F7F7F7F as a position, and miss the reference.
    std::memset(positions, 0x7F, sizeof positions);
    std::memset(colours, 0x11, sizeof colours);
    // The want member is a reference, so the table must not outlive inOrder and indexed. List 3
    // was drawn once while compiled and must give the same batch again when called.
    const struct {
        uint32_t list;
        const std::vector<Draw> &want;
    } cases[] = {{1, inOrder}, {2, indexed}, {3, inOrder}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.list);
        const std::vector<Draw> got = drawOf([&] { CallList(c.list); });
        ASSERT_EQ(got.size(), 1u);
        // Equal values alone could also come from a replay of single commands. The flag shows that
        // the list drew its stored vertex batch.
        EXPECT_TRUE(got[0].fromList) << "drawn as the list's vertex batch";
        EXPECT_TRUE(got[0] == c.want[0]);
        EXPECT_EQ(TakeError(), 0u);
    }
    // Brings the positions back before the error cases, which use the same enabled arrays.
    std::memcpy(positions, saved.data(), saved.size());
    // Errors compile into the list and are raised at each run.
    const struct {
        // Three ways to be wrong: a mode that does not exist, a negative count, and an index type
        // that is no integer type. The error belongs to the list, so compiling stays silent and
        // the call reports it.
        std::function<void()> call;
        uint32_t error;
    } bad[] = {
        {[] { Call(kGlSlotDrawArrays, 99u, 0, 3); }, ::GL_INVALID_ENUM},
        {[] { Call(kGlSlotDrawArrays, uint32_t(GL_TRIANGLES), 0, -1); }, ::GL_INVALID_VALUE},
        {[&] { Call(kGlSlotDrawElements, uint32_t(GL_TRIANGLES), 3, uint32_t(GL_FLOAT), static_cast<const void *>(indices)); },
         ::GL_INVALID_ENUM},
    };
    for (const auto &b : bad) {
        NewList(4, GL_COMPILE);
        b.call();
        EndList();
        EXPECT_EQ(TakeError(), 0u) << "nothing raised while compiling";
        CallList(4);
        EXPECT_EQ(TakeError(), b.error);
    }
    // The arrays point into this function's locals. Disabling them keeps a later draw from reading
    // them once they are gone.
    Call(kGlSlotDisableClientState, uint32_t(GL_COLOR_ARRAY));
    Call(kGlSlotDisableClientState, uint32_t(GL_VERTEX_ARRAY));
}

// glArrayElement over arrays in a buffer object (the generic element loop)
// issues each enabled array's values as the direct calls would; with the
// buffer mapped it raises GL_INVALID_OPERATION and issues nothing.
TEST_F(GlListCommands, ArrayElementsFromABufferIssueTheDirectCallsValues)
{
    // Positions of two components and colours of three floats, so the two arrays differ in element
    // size and a mixed-up offset or stride shows.
    const float positions[3][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.0f, 0.5f}};
    const float colours[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Baseline();
    g_draws.clear();
    Begin(GL_TRIANGLES);
    for (int k = 0; k < 3; k++) {
        Call(kGlSlotColor3fv, colours[k]);
        Call(kGlSlotVertex2fv, positions[k]);
    }
    End();
    Flush();
    ASSERT_EQ(g_draws.size(), 1u);
    const Draw want = g_draws[0];

    uint32_t buffer = 0;
    Call(kGlSlotGenBuffers, 1, &buffer);
    Call(kGlSlotBindBuffer, uint32_t(GL_ARRAY_BUFFER), buffer);
    // One buffer for both arrays: the positions fill bytes 0 to 23 and the colours 24 to 59.
    std::vector<uint8_t> bytes(sizeof positions + sizeof colours);
    std::memcpy(bytes.data(), positions, sizeof positions);
    std::memcpy(bytes.data() + sizeof positions, colours, sizeof colours);
    Call(kGlSlotBufferData, uint32_t(GL_ARRAY_BUFFER), intptr_t(bytes.size()), static_cast<const void *>(bytes.data()),
         uint32_t(GL_STATIC_DRAW));
    // With a buffer bound to GL_ARRAY_BUFFER the pointer argument is an offset, so null means the
    // start of the buffer. The binding is taken at this call, so the buffer must be bound before
    // both pointer calls.
    Call(kGlSlotVertexPointer, 2, uint32_t(GL_FLOAT), 0, static_cast<const void *>(nullptr));
    // The offset 24, the size of the positions, written as a pointer because the command's
    // signature asks for one.
    Call(kGlSlotColorPointer, 3, uint32_t(GL_FLOAT), 0, reinterpret_cast<const void *>(sizeof positions));
    Call(kGlSlotEnableClientState, uint32_t(GL_VERTEX_ARRAY));
    Call(kGlSlotEnableClientState, uint32_t(GL_COLOR_ARRAY));
    auto elements = [] {
        Begin(GL_TRIANGLES);
        for (int k = 0; k < 3; k++)
            Call(kGlSlotArrayElement, k);
        End();
        Flush();
    };
    Baseline();
    g_draws.clear();
    elements();
    ASSERT_EQ(g_draws.size(), 1u);
    // Both draws are immediate-mode batches, so the stride is compared as well: the element loop
    // must build the same vertex layout as glColor3fv and glVertex2fv.
    EXPECT_TRUE(g_draws[0] == want);
    EXPECT_EQ(TakeError(), 0u);

    // While the buffer is mapped, GL forbids drawing from it. The command returns the mapping's
    // address, so it goes through Stub, but the address is not needed.
    Stub<void *(WINAPI *)(uint32_t, uint32_t)>(kGlSlotMapBuffer)(GL_ARRAY_BUFFER, GL_READ_ONLY);
    Baseline();
    g_draws.clear();
    Begin(GL_TRIANGLES);
    Call(kGlSlotArrayElement, 0);
    // Checked before glEnd, to tie the error to glArrayElement itself. TakeError reads the field
    // directly, which is what makes this possible inside glBegin.
    EXPECT_EQ(TakeError(), uint32_t(::GL_INVALID_OPERATION));
    End();
    Flush();
    // No vertex was issued, so glEnd closes an empty primitive and nothing reaches the draw slot.
    EXPECT_TRUE(g_draws.empty());
    Stub<uint8_t(WINAPI *)(uint32_t)>(kGlSlotUnmapBuffer)(GL_ARRAY_BUFFER);
    // The arrays are disabled and the buffer unbound before it is deleted, so no enabled array is
    // left referring to it.
    Call(kGlSlotDisableClientState, uint32_t(GL_COLOR_ARRAY));
    Call(kGlSlotDisableClientState, uint32_t(GL_VERTEX_ARRAY));
    Call(kGlSlotBindBuffer, uint32_t(GL_ARRAY_BUFFER), 0u);
    Call(kGlSlotDeleteBuffers, 1, static_cast<const uint32_t *>(&buffer));
    TakeError();
}

} // namespace gl_list_commands_test

// ---- State commands ----------------------------------------------------------------------

namespace gl_list_state_test
{

using namespace gl;
using gl_list_commands_test::Call;
using gl_list_commands_test::CallList;
using gl_list_commands_test::EndList;
using gl_list_commands_test::Entry;
using gl_list_commands_test::F;
using gl_list_commands_test::NewList;
using gl_list_commands_test::OnlyEntry;

// Appends the object's raw bytes. T is deduced as the whole array type for an array, so a
// float[16] adds 64 bytes and not the size of a pointer. Padding is copied too, which is harmless
// when snapshots of the same context objects are compared.
template <typename T> void Append(std::vector<uint8_t> &out, const T &v)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

// The state the commands set, as the driver holds it: the state blocks, and
// each matrix mode's top matrix and stack depth.
std::vector<uint8_t> StateOf(__GlContext *gc)
{
    // The result is only meaningful against another snapshot of the same context: the offsets
    // follow the order of the Append calls, and FirstDifference reports a position in that
    // sequence.
    std::vector<uint8_t> s;
    Append(s, gc->hints);
    Append(s, gc->enables);
    Append(s, gc->fragment);
    Append(s, gc->fog);
    Append(s, gc->viewport);
    Append(s, gc->raster);
    Append(s, gc->lighting);
    Append(s, gc->pixel);
    // The unit's members are appended one by one, and of each binding only the name and the
    // parameters, because other fields may change without any state command having changed the
    // state.
    for (const __GlTexUnit &unit : gc->texture.units) { // not the copies' versions
        Append(s, unit.texGen);
        for (const __GlTexBinding &b : unit.bindings)
            Append(s, b.boundName), Append(s, b.params);
        Append(s, unit.env);
        Append(s, unit.coordReplace);
        Append(s, unit.lodBias);
    }
    Append(s, gc->lineStipplePattern);
    Append(s, gc->activeTexture);
    Append(s, gc->appliedEnables);
    Append(s, gc->deferredEnables);
    Append(s, gc->appliedColorMasks);
    Append(s, gc->deferredColorMasks);
    // The mode is saved and appended first, because the loop below changes it to reach the three
    // stacks.
    const uint32_t mode = gc->transform.matrixMode;
    Append(s, mode);
    for (uint32_t m : {GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE}) {
        // Set directly in the context and not through glMatrixMode, so that taking the snapshot
        // issues no command: it works the same whatever is being compiled and cannot raise an
        // error.
        gc->transform.matrixMode = m;
        float top[16];
        __glGetCurrentMatrix(gc, top);
        Append(s, top);
        // The depth catches an unbalanced push or pop that happens to leave an equal matrix on
        // top.
        Append(s, __glGetCurrentMatrixStackDepth(gc));
    }
    // Without this the snapshot itself would leave the context in GL_TEXTURE mode and alter the
    // commands that follow.
    gc->transform.matrixMode = mode;
    return s;
}

// Where two states first differ, for the failure message.
size_t FirstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    // Stops at the first unequal byte or at the end of the shorter vector; for equal inputs the
    // result is their length.
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        i++;
    return i;
}

class GlListState : public gl_list_commands_test::GlListCommands
{
  protected:
    // The same starting state before every run.
    void Baseline()
    {
        // GL_MODELVIEW comes last, so it is the mode in force afterwards. Tests of this class use
        // this function in place of the one in GlListCommands, which it hides and does not
        // override.
        for (uint32_t m : {GL_PROJECTION, GL_TEXTURE, GL_MODELVIEW}) {
            Call(kGlSlotMatrixMode, m);
            Call(kGlSlotLoadIdentity);
            // A rotation of 10 degrees in place of the identity: glLoadIdentity then changes
            // something, and a multiplication on the wrong side or a load recorded as a multiply
            // gives a different matrix.
            Call(kGlSlotRotatef, 10.0f, 0.0f, 0.0f, 1.0f);
        }
        Call(kGlSlotShadeModel, GL_SMOOTH);
        Call(kGlSlotDisable, GL_BLEND);
        Call(kGlSlotDisable, GL_DEPTH_TEST);
        Call(kGlSlotDisable, GL_LIGHTING);
        Call(kGlSlotBlendFunc, GL_ONE, GL_ZERO);
        Call(kGlSlotDepthFunc, GL_LESS);
        Call(kGlSlotColorMask, uint8_t(1), uint8_t(1), uint8_t(1), uint8_t(1));
        Call(kGlSlotDepthMask, uint8_t(1));
        Call(kGlSlotLineWidth, 1.0f);
        Call(kGlSlotPointSize, 1.0f);
        Call(kGlSlotLineStipple, 1, uint16_t(0xFFFF));
        Call(kGlSlotActiveTexture, GL_TEXTURE0);
        Call(kGlSlotBindTexture, GL_TEXTURE_2D, 0u);
    }
};

struct StateRow {
    const char *name;
    std::function<void()> issue;
};

std::vector<StateRow> StateRows()
{
    // Stored by columns, so the last four values are the translation (0.5, -0.25, 3).
    static const float m16[16] = {1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, -0.25f, 3, 1};
    // Most of these decimals are not exact in float, so the list has to convert or keep them as
    // the direct call does to match bit for bit.
    static const double d16[16] = {0.1, 0, 0, 0, 0, 0.2, 0, 0, 0, 0, 0.3, 0, 0.7, 0.8, 0.9, 1};
    static const float diffuse[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    static const float spot[3] = {0.0f, -1.0f, 0.5f};
    static const int32_t shininess[1] = {64};
    static const float fogColour[4] = {0.5f, 0.25f, 0.125f, 1.0f};
    static const float envColour[4] = {0.9f, 0.8f, 0.7f, 0.6f};
    static const double plane[4] = {1.0, 2.0, 3.0, 4.0};
    static const int32_t ambient[4] = {INT_MAX, 0, INT_MAX / 2, INT_MAX};
    // Rows may hold several commands: their nodes then follow one another in the list, so the
    // replay must also keep the order and step over each payload correctly.
    return {
        {"glPushMatrix, glTranslatef, glRotatef, glPopMatrix, glScalef",
         [] {
             // The pop throws away the translation and the rotation, so only the scale remains,
             // applied to the baseline matrix. Replaying out of order or losing the push would
             // change the matrix or the depth.
             Call(kGlSlotPushMatrix);
             Call(kGlSlotTranslatef, 1.0f, 2.0f, 3.0f);
             Call(kGlSlotRotatef, 30.0f, 0.0f, 1.0f, 0.0f);
             Call(kGlSlotPopMatrix);
             Call(kGlSlotScalef, 2.0f, 0.5f, 1.0f);
         }},
        {"glTranslated, glRotated, glScaled", [] {
             Call(kGlSlotTranslated, 0.1, 0.2, 0.3);
             Call(kGlSlotRotated, 33.3, 1.0, 1.0, 0.0);
             Call(kGlSlotScaled, 1.5, 2.5, 3.5);
         }},
        {"glMultMatrixf, glMultMatrixd", [] { Call(kGlSlotMultMatrixf, m16), Call(kGlSlotMultMatrixd, d16); }},
        {"glLoadMatrixd", [] { Call(kGlSlotLoadMatrixd, d16); }},
        {"glLoadMatrixf then glLoadIdentity in the projection", [] {
             // The first part works on the projection matrix and the last on the modelview matrix,
             // so the mode change has to be replayed at its place among the matrix commands.
             Call(kGlSlotMatrixMode, GL_PROJECTION);
             Call(kGlSlotLoadMatrixf, m16);
             Call(kGlSlotFrustum, -1.0, 1.0, -1.0, 1.0, 1.0, 10.0);
             Call(kGlSlotOrtho, -2.0, 2.0, -1.0, 1.0, -1.0, 1.0);
             Call(kGlSlotMatrixMode, GL_MODELVIEW);
             Call(kGlSlotLoadIdentity);
         }},
        {"glLightfv(GL_SPOT_DIRECTION) then glShadeModel", [] {
             // The spot direction has three values, where most vector parameters of a light have
             // four. The command behind it shows that the payload was measured by the parameter's
             // name.
             Call(kGlSlotLightfv, GL_LIGHT1, GL_SPOT_DIRECTION, spot);
             Call(kGlSlotShadeModel, GL_FLAT);
         }},
        {"glLightfv, glLightf, glLightModeliv", [] {
             Call(kGlSlotLightfv, GL_LIGHT0, GL_DIFFUSE, diffuse);
             Call(kGlSlotLightf, GL_LIGHT2, GL_SPOT_CUTOFF, 45.0f);
             // Integer colours are normalised: INT_MAX stands for 1.0. The node must lead to the
             // same floats as the direct call.
             Call(kGlSlotLightModeliv, GL_LIGHT_MODEL_AMBIENT, ambient);
             Call(kGlSlotLightModeli, GL_LIGHT_MODEL_TWO_SIDE, 1);
         }},
        {"glMaterialfv, glMaterialiv, glMaterialf", [] {
             Call(kGlSlotMaterialfv, GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, diffuse);
             Call(kGlSlotMaterialiv, GL_BACK, GL_SHININESS, shininess);
             Call(kGlSlotMaterialf, GL_FRONT, GL_SHININESS, 12.5f);
         }},
        {"glEnable, glDisable", [] {
             // The depth test is switched on and off again, so it must end disabled while blending
             // and lighting stay on. Order decides the outcome.
             Call(kGlSlotEnable, GL_BLEND);
             Call(kGlSlotEnable, GL_DEPTH_TEST);
             Call(kGlSlotEnable, GL_LIGHTING);
             Call(kGlSlotDisable, GL_DEPTH_TEST);
         }},
        {"glFogfv, glFogi, glFogf", [] {
             Call(kGlSlotFogfv, GL_FOG_COLOR, fogColour);
             Call(kGlSlotFogi, GL_FOG_MODE, int32_t(GL_LINEAR));
             Call(kGlSlotFogf, GL_FOG_END, 20.0f);
         }},
        {"glTexEnvfv, glTexEnvi", [] {
             Call(kGlSlotTexEnvfv, GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, envColour);
             Call(kGlSlotTexEnvi, GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, int32_t(GL_DECAL));
         }},
        {"glBlendFunc, glBlendFuncSeparate, glBlendColor, glBlendEquation", [] {
             Call(kGlSlotBlendFunc, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
             Call(kGlSlotBlendColor, 0.25f, 0.5f, 0.75f, 1.0f);
             Call(kGlSlotBlendEquation, GL_FUNC_ADD);
             Call(kGlSlotBlendFuncSeparate, GL_ONE, GL_ONE, GL_ZERO, GL_ONE);
         }},
        {"glDepthFunc, glDepthMask, glDepthRange, glAlphaFunc", [] {
             Call(kGlSlotDepthFunc, GL_GREATER);
             Call(kGlSlotDepthMask, uint8_t(0));
             Call(kGlSlotDepthRange, 0.25, 0.75);
             Call(kGlSlotAlphaFunc, GL_GEQUAL, 0.5f);
         }},
        {"glColorMask, glStencilFunc, glStencilOp, glStencilMask", [] {
             Call(kGlSlotColorMask, uint8_t(1), uint8_t(0), uint8_t(1), uint8_t(0));
             Call(kGlSlotStencilFunc, GL_EQUAL, -3, 0xF0u);
             Call(kGlSlotStencilOp, GL_KEEP, GL_INCR, GL_DECR);
             Call(kGlSlotStencilMask, 0x0Fu);
         }},
        {"glLineWidth, glPointSize, glLineStipple, glShadeModel", [] {
             Call(kGlSlotLineWidth, 2.5f);
             Call(kGlSlotPointSize, 4.0f);
             Call(kGlSlotLineStipple, 3, uint16_t(0xAAAA));
             Call(kGlSlotShadeModel, GL_FLAT);
         }},
        {"glCullFace, glFrontFace, glPolygonOffset, glHint", [] {
             Call(kGlSlotCullFace, GL_FRONT);
             Call(kGlSlotFrontFace, GL_CW);
             Call(kGlSlotPolygonOffset, 1.5f, -2.0f);
             Call(kGlSlotHint, GL_FOG_HINT, GL_NICEST);
         }},
        {"glViewport, glScissor, glClipPlane, glClearColor, glClearDepth", [] {
             Call(kGlSlotViewport, 1, 2, 30, 40);
             Call(kGlSlotScissor, 3, 4, 10, 20);
             Call(kGlSlotClipPlane, GL_CLIP_PLANE2, plane);
             Call(kGlSlotClearColor, 0.1f, 0.2f, 0.3f, 0.4f);
             Call(kGlSlotClearDepth, 0.5);
             Call(kGlSlotClearStencil, 7);
         }},
        {"glPixelZoom, glPixelTransferi, glPixelTransferf", [] {
             Call(kGlSlotPixelZoom, 2.0f, -1.0f);
             Call(kGlSlotPixelTransferi, GL_INDEX_SHIFT, -2);
             Call(kGlSlotPixelTransferf, GL_RED_SCALE, 0.5f);
         }},
        {"glActiveTexture, glBindTexture, glTexParameteri", [] {
             // The binding and the filter go to unit 1, and the last command returns to unit 0. If
             // the unit change were lost, the same commands would alter unit 0's state instead.
             Call(kGlSlotActiveTexture, GL_TEXTURE1);
             Call(kGlSlotBindTexture, GL_TEXTURE_2D, 7u);
             Call(kGlSlotTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, int32_t(GL_NEAREST));
             Call(kGlSlotActiveTexture, GL_TEXTURE0);
         }},
    };
}

// Each group of state commands compiled with GL_COMPILE changes nothing, with
// GL_COMPILE_AND_EXECUTE what the direct calls change, and calling the list
// leaves the state of the direct calls, matrices bit for bit.
TEST_F(GlListState, StateCommandsInAListSetTheDirectCallsState)
{
    for (const StateRow &row : StateRows()) {
        SCOPED_TRACE(row.name);
        Baseline();
        const std::vector<uint8_t> before = StateOf(gc_);
        row.issue();
        const std::vector<uint8_t> direct = StateOf(gc_);
        // Guards the row itself: if the commands changed nothing against the baseline, the
        // comparisons below would hold even for an empty list.
        EXPECT_NE(direct, before) << "the commands change something";
        EXPECT_EQ(TakeError(), 0u);
        for (uint32_t mode : {GL_COMPILE, GL_COMPILE_AND_EXECUTE}) {
            SCOPED_TRACE(mode == GL_COMPILE ? "GL_COMPILE" : "GL_COMPILE_AND_EXECUTE");
            Baseline();
            // Taken anew for each mode and not reused from before: Baseline resets only some of
            // the state, and what it leaves, such as lights and fog, now holds what the earlier
            // runs set.
            const std::vector<uint8_t> start = StateOf(gc_);
            NewList(1, mode);
            row.issue();
            EndList();
            const std::vector<uint8_t> compiled = StateOf(gc_);
            // A list that is only compiled must leave the starting state, one that is also
            // executed the state of the direct calls.
            const std::vector<uint8_t> &want = mode == GL_COMPILE ? start : direct;
            EXPECT_TRUE(compiled == want) << "after compiling, from byte " << FirstDifference(compiled, want);
            // Resets what the compile-and-execute run changed before the list is called.
            Baseline();
            CallList(1);
            const std::vector<uint8_t> called = StateOf(gc_);
            EXPECT_TRUE(called == direct) << "after calling, from byte " << FirstDifference(called, direct);
            EXPECT_EQ(TakeError(), 0u);
        }
    }
}

// One command's node: how to call it, the opcode (an error node's opcode
// for a refused one) and the payload bytes.
struct NodeRow {
    const char *name;
    std::function<void()> issue;
    uint16_t opcode;
    std::vector<uint8_t> payload;
    std::vector<bool> fill; // bytes never written
};

// Builds an expected payload piece by piece, keeping one fill mark for each byte. The two vectors
// always have the same length after a step.
struct Bytes {
    std::vector<uint8_t> b;
    std::vector<bool> fill;
    // Appends v at the width of its own type, so the literal's type matters: 1.5 adds eight bytes,
    // 1.5f and an enum constant of 32 bits four, uint16_t(1) two. The new bytes are marked as
    // values; earlier marks are untouched, since resize only sets the elements it adds.
    template <typename T> Bytes &operator<<(T v)
    {
        Append(b, v);
        fill.resize(b.size(), false);
        return *this;
    }
    // Adds n bytes that belong to the payload's size but are not compared. The zeros are
    // placeholders: only their number counts.
    Bytes &Fill(size_t n)
    {
        b.resize(b.size() + n, 0);
        fill.resize(b.size(), true);
        return *this;
    }
    operator NodeRow() const { return {"", nullptr, 0, b, fill}; }
};
// Without a payload argument the node is expected to be empty, which is the case for the error
// nodes and for commands without parameters such as glLoadIdentity.
NodeRow Row(const char *name, std::function<void()> issue, uint16_t opcode, const Bytes &payload = Bytes())
{
    return {name, std::move(issue), opcode, payload.b, payload.fill};
}

std::vector<NodeRow> NodeRows()
{
    static const float spot[3] = {0.0f, -1.0f, 0.5f};
    static const uint16_t map3[3] = {1, 0xBEEF, 3};
    static const float mapf[1] = {0.5f};
    // One value on each side of GL's upper limit for the shininess, 128: the first becomes an
    // error node, the second is recorded as given.
    static const int32_t shine129[1] = {129}, shine128[1] = {128};
    // A NaN is neither below 0 nor above 128, and the row expects it to be recorded like a valid
    // value and not refused. The comparison is by bytes, as a NaN never equals itself.
    static const float nan[1] = {std::numeric_limits<float>::quiet_NaN()};
    static const double plane[4] = {1.5, -2.5, 0.125, 4.0};
    static const float plane4[4] = {0.0f, 1.0f, 0.0f, 2.0f};
    static const int32_t colourTable[4] = {1, 2, 3, 4};
    // Not static, unlike its neighbours, so its lambda captures it by value and keeps a copy after
    // this function returns.
    const float coordReplace = 1.0f;
    static const float attenuation[3] = {1.0f, 0.5f, 0.25f};
    static const float depthValue[1] = {0.75f}; // only its one word is read
    static const int32_t colourInts[4] = {1, -2, 3, 4};
    static const uint32_t drawBuffers[2] = {GL_BACK_LEFT, GL_FRONT_LEFT};
    // Sizes traced from the rows: glPixelMapusv of three values takes 8 header bytes and 6 of
    // data, filled to 16. glMapGrid1d puts its two doubles first, then the count and 4 fill bytes,
    // 24 in all. glClearBufferfv for depth takes one float from the caller and leaves the other 12
    // bytes of the value area as fill. A count of -1 is recorded as it stands by glPixelMapusv but
    // becomes an error node for glPixelMapfv.
    return {
        Row("glLightfv(GL_LIGHT1, GL_SPOT_DIRECTION)", [] { Call(kGlSlotLightfv, GL_LIGHT1, GL_SPOT_DIRECTION, spot); },
         35, Bytes() << GL_LIGHT1 << GL_SPOT_DIRECTION << 0.0f << -1.0f << 0.5f),
        Row("glLightf(GL_LIGHT0, GL_POSITION)", [] { Call(kGlSlotLightf, GL_LIGHT0, GL_POSITION, 1.0f); },
         kGlListOpInvalidEnum),
        Row("glLighti(GL_LIGHT0, GL_SPOT_EXPONENT, 3)", [] { Call(kGlSlotLighti, GL_LIGHT0, GL_SPOT_EXPONENT, 3); },
         36, Bytes() << GL_LIGHT0 << GL_SPOT_EXPONENT << int32_t(3)),
        Row("glTexGend(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP)",
         [] { Call(kGlSlotTexGend, GL_S, GL_TEXTURE_GEN_MODE, double(GL_SPHERE_MAP)); }, 54,
         Bytes() << GL_S << GL_TEXTURE_GEN_MODE << double(GL_SPHERE_MAP)),
        Row("glTexGenfv(GL_T, GL_OBJECT_PLANE)", [] { Call(kGlSlotTexGenfv, GL_T, GL_OBJECT_PLANE, plane4); }, 55,
         Bytes() << GL_T << GL_OBJECT_PLANE << 0.0f << 1.0f << 0.0f << 2.0f),
        Row("glPixelMapusv of three values", [] { Call(kGlSlotPixelMapusv, GL_PIXEL_MAP_I_TO_R, 3, map3); }, 105,
         (Bytes() << GL_PIXEL_MAP_I_TO_R << int32_t(3) << uint16_t(1) << uint16_t(0xBEEF) << uint16_t(3)).Fill(2)),
        Row("glPixelMapusv of size -1", [] { Call(kGlSlotPixelMapusv, GL_PIXEL_MAP_I_TO_R, -1, map3); }, 105,
         Bytes() << GL_PIXEL_MAP_I_TO_R << int32_t(-1)),
        Row("glPixelMapfv of size -1", [] { Call(kGlSlotPixelMapfv, GL_PIXEL_MAP_I_TO_R, -1, mapf); },
         kGlListOpInvalidValue),
        Row("glMaterialiv(GL_SHININESS, {129})", [] { Call(kGlSlotMaterialiv, GL_FRONT, GL_SHININESS, shine129); },
         kGlListOpInvalidValue),
        Row("glMaterialiv(GL_SHININESS, {128})", [] { Call(kGlSlotMaterialiv, GL_FRONT, GL_SHININESS, shine128); }, 42,
         Bytes() << GL_FRONT << GL_SHININESS << int32_t(128)),
        Row("glMaterialfv(GL_SHININESS, NaN)", [] { Call(kGlSlotMaterialfv, GL_FRONT, GL_SHININESS, nan); }, 41,
         Bytes() << GL_FRONT << GL_SHININESS << nan[0]),
        Row("glMaterialf(GL_FRONT, GL_AMBIENT)", [] { Call(kGlSlotMaterialf, GL_FRONT, GL_AMBIENT, 1.0f); },
         kGlListOpInvalidEnum),
        Row("glMaterialfv(GL_LEFT, GL_SHININESS)", [] { Call(kGlSlotMaterialfv, GL_LEFT, GL_SHININESS, mapf); },
         kGlListOpInvalidEnum),
        Row("glTexEnvf(GL_POINT_SPRITE, GL_COORD_REPLACE)",
         [coordReplace] { Call(kGlSlotTexEnvf, GL_POINT_SPRITE, GL_COORD_REPLACE, coordReplace); }, 52,
         Bytes() << GL_POINT_SPRITE << GL_COORD_REPLACE << 1.0f),
        Row("glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR)",
         [] { Call(kGlSlotTexEnvi, GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, 1); }, kGlListOpInvalidEnum),
        Row("glColorTableParameteriv(GL_COLOR_TABLE_WIDTH)",
         [] { Call(kGlSlotColorTableParameteriv, GL_COLOR_TABLE, GL_COLOR_TABLE_WIDTH, colourTable); },
         kGlListOpInvalidEnum),
        Row("glPrioritizeTextures(0) without arrays",
            [] {
                Call(kGlSlotPrioritizeTextures, 0, static_cast<const uint32_t *>(nullptr),
                     static_cast<const float *>(nullptr));
            },
            133,
         Bytes() << int32_t(0)),
        Row("glClipPlane(GL_CLIP_PLANE2)", [] { Call(kGlSlotClipPlane, GL_CLIP_PLANE2, plane); }, 28,
         (Bytes() << 1.5 << -2.5 << 0.125 << 4.0 << GL_CLIP_PLANE2).Fill(4)),
        Row("glLineStipple(3, 0xAAAA)", [] { Call(kGlSlotLineStipple, 3, uint16_t(0xAAAA)); }, 39,
         (Bytes() << int32_t(3) << uint16_t(0xAAAA)).Fill(2)),
        Row("glColorMask(1, 0, 1, 0)", [] { Call(kGlSlotColorMask, uint8_t(1), uint8_t(0), uint8_t(1), uint8_t(0)); },
         70, Bytes() << uint8_t(1) << uint8_t(0) << uint8_t(1) << uint8_t(0)),
        Row("glMapGrid1d(10, 0.1, 0.9)", [] { Call(kGlSlotMapGrid1d, 10, 0.1, 0.9); }, 82,
         (Bytes() << 0.1 << 0.9 << int32_t(10)).Fill(4)),
        Row("glMapGrid2d", [] { Call(kGlSlotMapGrid2d, 4, 0.0, 1.0, 5, 0.25, 0.75); }, 84,
         Bytes() << 0.0 << 1.0 << 0.25 << 0.75 << int32_t(4) << int32_t(5)),
        Row("glPixelTransferi(GL_INDEX_SHIFT, -2)", [] { Call(kGlSlotPixelTransferi, GL_INDEX_SHIFT, -2); }, 102,
         Bytes() << GL_INDEX_SHIFT << int32_t(-2)),
        Row("glDepthBoundsEXT(0.2, 0.8)", [] { Call(kGlSlotDepthBoundsEXT, 0.2, 0.8); }, 250, Bytes() << 0.2 << 0.8),
        Row("glLoadIdentity", [] { Call(kGlSlotLoadIdentity); }, 111),
        Row("glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION)",
            [] { Call(kGlSlotPointParameterfv, GL_POINT_DISTANCE_ATTENUATION, attenuation); }, 175,
            Bytes() << GL_POINT_DISTANCE_ATTENUATION << uint32_t(12) << 1.0f << 0.5f << 0.25f),
        Row("glPointParameterfv(GL_POINT_SIZE)", [] { Call(kGlSlotPointParameterfv, GL_POINT_SIZE, attenuation); },
            kGlListOpInvalidEnum),
        Row("glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN)",
            [] { Call(kGlSlotPointParameteri, GL_POINT_SPRITE_COORD_ORIGIN, int32_t(GL_LOWER_LEFT)); }, 176,
            Bytes() << GL_POINT_SPRITE_COORD_ORIGIN << uint32_t(4) << int32_t(GL_LOWER_LEFT)),
        Row("glPointParameteri(GL_POINT_DISTANCE_ATTENUATION)",
            [] { Call(kGlSlotPointParameteri, GL_POINT_DISTANCE_ATTENUATION, 1); }, kGlListOpInvalidEnum),
        Row("glClearBufferfv(GL_DEPTH)", [] { Call(kGlSlotClearBufferfv, GL_DEPTH, 0, depthValue); }, 234,
            (Bytes() << GL_DEPTH << int32_t(0) << 0.75f).Fill(12)),
        Row("glClearBufferiv(GL_COLOR)", [] { Call(kGlSlotClearBufferiv, GL_COLOR, 0, colourInts); }, 232,
            Bytes() << GL_COLOR << int32_t(0) << int32_t(1) << int32_t(-2) << int32_t(3) << int32_t(4)),
        Row("glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN)",
            [] { Call(kGlSlotBeginQuery, GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, 3u); }, kGlListOpInvalidEnum),
        Row("glBeginQueryNV(3)", [] { Call(kGlSlotBeginQueryNV, 3u); }, 180,
            Bytes() << GL_SAMPLES_PASSED << uint32_t(3)),
        Row("glEndQueryNV", [] { Call(kGlSlotEndQueryNV); }, 181, Bytes() << GL_SAMPLES_PASSED),
        Row("glDrawBuffers(2)", [] { Call(kGlSlotDrawBuffers, 2, drawBuffers); }, 183,
            Bytes() << int32_t(2) << GL_BACK_LEFT << GL_FRONT_LEFT),
        Row("glDrawBuffers(-1)", [] { Call(kGlSlotDrawBuffers, -1, drawBuffers); }, kGlListOpInvalidValue),
        Row("glFramebufferTextureLayer(level 2, layer 5)",
            [] { Call(kGlSlotFramebufferTextureLayer, GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, 9u, 2, 5); }, 251,
            Bytes() << GL_FRAMEBUFFER << GL_COLOR_ATTACHMENT0 << uint32_t(9) << int32_t(2) << int32_t(5)),
        Row("glTexParameterIiv(GL_TEXTURE_BORDER_COLOR)",
            [] { Call(kGlSlotTexParameterIiv, GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, colourInts); }, 230,
            Bytes() << GL_TEXTURE_2D << GL_TEXTURE_BORDER_COLOR << int32_t(1) << int32_t(-2) << int32_t(3)
                    << int32_t(4)),
        Row("glTexParameterIuiv(GL_TEXTURE_WIDTH)",
            [] { Call(kGlSlotTexParameterIuiv, GL_TEXTURE_2D, GL_TEXTURE_WIDTH, colourInts); }, kGlListOpInvalidEnum),
        Row("glSampleCoverage(0.5, GL_TRUE)", [] { Call(kGlSlotSampleCoverage, 0.5f, uint8_t(1)); }, 166,
            (Bytes() << 0.5f << uint8_t(1)).Fill(3)),
        Row("glEndTransformFeedback", [] { Call(kGlSlotEndTransformFeedback); }, 218, Bytes().Fill(4)),
    };
}

// Each command records its node with exactly its payload, in both modes.
TEST_F(GlListState, ParameterAndFixedSizeCommandsRecordTheirPayloads)
{
    for (const NodeRow &row : NodeRows()) {
        SCOPED_TRACE(row.name);
        for (uint32_t mode : {GL_COMPILE, GL_COMPILE_AND_EXECUTE}) {
            SCOPED_TRACE(mode == GL_COMPILE ? "GL_COMPILE" : "GL_COMPILE_AND_EXECUTE");
            Baseline();
            NewList(1, mode);
            row.issue();
            EndList();
            // Errors of the immediate run are dropped. Many of the rows are refused on purpose,
            // and this test is about the node that is recorded.
            TakeError();
            Entry e;
            ASSERT_TRUE(OnlyEntry(gc_, 1, &e));
            EXPECT_EQ(e.handler, __glListExecTable[row.opcode]) << "opcode " << row.opcode;
            // Only the payload's value bytes: the fill is not written.
            ASSERT_EQ(e.payload.size(), (row.payload.size() + 3) & ~size_t(3));
            // Walks the expected bytes and skips those marked as fill, whose contents are
            // undefined. The size check before it has already made sure that the index stays
            // inside the recorded payload.
            for (size_t i = 0; i < row.payload.size(); i++)
                if (!row.fill[i]) {
                    EXPECT_EQ(e.payload[i], row.payload[i]) << "payload byte " << i;
                }
        }
    }
}

// A refused pname raises its error each time the list runs, and a counted
// payload is stepped over exactly: the command after it takes effect.
TEST_F(GlListState, ErrorNodesRaiseWhenTheListRunsAndCountedPayloadsAreSteppedOver)
{
    static const float spot[3] = {0.0f, -1.0f, 0.5f};
    static const uint16_t map3[3] = {1, 2, 3};
    Baseline();
    NewList(1, GL_COMPILE);
    // The scalar form cannot set the position, which needs four values, so an error node takes the
    // place of the command.
    Call(kGlSlotLightf, GL_LIGHT0, GL_POSITION, 1.0f);
    EndList();
    EXPECT_EQ(TakeError(), 0u) << "nothing is reported while compiling";
    for (int i = 0; i < 2; i++) {
        CallList(1);
        EXPECT_EQ(TakeError(), gl::GL_INVALID_ENUM);
    }
    Baseline();
    // Run directly first, under the baseline's modelview matrix, because GL transforms a spot
    // direction by the matrix in force when it is set. The list is called under the same matrix.
    Call(kGlSlotLightfv, GL_LIGHT1, GL_SPOT_DIRECTION, spot);
    float direct[4];
    std::memcpy(direct, gc_->lighting.lights[1].spotDirection, sizeof direct);
    Baseline();
    // The direct call has already stored the expected direction in this light. Zeroing it makes
    // the comparison depend on the replay writing it.
    std::memset(gc_->lighting.lights[1].spotDirection, 0, sizeof direct);
    NewList(2, GL_COMPILE);
    Call(kGlSlotLightfv, GL_LIGHT1, GL_SPOT_DIRECTION, spot);
    // Three 16-bit values are 6 bytes, padded to 8. A step of the unpadded size would make the
    // replay take the next handler from the wrong address.
    Call(kGlSlotPixelMapusv, GL_PIXEL_MAP_R_TO_R, 3, map3);
    Call(kGlSlotShadeModel, GL_FLAT);
    EndList();
    CallList(2);
    EXPECT_EQ(std::memcmp(gc_->lighting.lights[1].spotDirection, direct, sizeof direct), 0);
    // glShadeModel stands behind both variable-size payloads, so it takes effect only if each was
    // stepped over by its exact length.
    EXPECT_EQ(gc_->lighting.shadeModel, GL_FLAT);
    EXPECT_EQ(TakeError(), 0u);
}

// A state command compiled with GL_COMPILE_AND_EXECUTE when the list memory
// is exhausted takes effect once; GL_OUT_OF_MEMORY is recorded and the list
// lacks the node.
TEST_F(GlListState, OutOfListMemoryKeepsTheExecutedStateCommand)
{
    static const float diffuse[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    Baseline();
    Call(kGlSlotTranslatef, 1.0f, 2.0f, 3.0f);
    Call(kGlSlotLightfv, GL_LIGHT0, GL_DIFFUSE, diffuse);
    // What one execution of the two commands gives. The translation multiplies the matrix, so
    // running it twice would move by (2, 4, 6) and the comparison would fail.
    const std::vector<uint8_t> direct = StateOf(gc_);
    Baseline();
    NewList(1, GL_COMPILE_AND_EXECUTE);
    __GlListArena *arena = gc_->lists.arena;
    gc_->lists.arena = nullptr;
    Call(kGlSlotTranslatef, 1.0f, 2.0f, 3.0f);
    Call(kGlSlotLightfv, GL_LIGHT0, GL_DIFFUSE, diffuse);
    gc_->lists.arena = arena;
    EndList();
    EXPECT_EQ(TakeError(), gl::GL_OUT_OF_MEMORY);
    EXPECT_TRUE(StateOf(gc_) == direct) << "the commands ran once";
    const __GlListRecord *record = __glListLookup(gc_, 1);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->codeBytes, 0u);
    Baseline();
    const std::vector<uint8_t> before = StateOf(gc_);
    CallList(1);
    EXPECT_TRUE(StateOf(gc_) == before) << "calling the list repeats nothing";
}

// The scalar point parameter refuses the three-value name without running
// it; a buffer clear replayed inside glBegin/glEnd is refused and clears
// nothing, outside it clears.
TEST_F(GlListState, RefusedPointParametersRunNothingAndClearsAreRefusedInsideBeginEnd)
{
    Baseline();
    Call(kGlSlotPointParameteri, GL_POINT_DISTANCE_ATTENUATION, 1);
    // Only that there is an error is checked for the direct call, while the list's node below must
    // raise exactly GL_INVALID_ENUM.
    const uint32_t direct = TakeError();
    EXPECT_NE(direct, 0u) << "the direct call refuses the name";
    NewList(1, GL_COMPILE_AND_EXECUTE);
    Call(kGlSlotPointParameteri, GL_POINT_DISTANCE_ATTENUATION, 1);
    EndList();
    // The direct call just raised an error for the same arguments, so an empty error field here
    // means that the command was not run, even though the mode asks for execution.
    EXPECT_EQ(TakeError(), 0u) << "nothing ran while compiling";
    CallList(1);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_ENUM);

    static const float colour[4] = {0.5f, 0.25f, 0.125f, 1.0f};
    NewList(2, GL_COMPILE);
    Call(kGlSlotClearBufferfv, GL_COLOR, 0, colour);
    EndList();
    gl_list_commands_test::g_draws.clear();
    // glCallList is allowed between glBegin and glEnd, but the clear it contains is not. The check
    // has to be made by the replayed command, since it was recorded outside.
    gl_list_commands_test::Begin(GL_POINTS);
    CallList(2);
    // Reads the field without clearing it; the TakeError after glEnd does that, so that the second
    // call starts without a pending error.
    EXPECT_EQ(gc_->error, gl::GL_INVALID_OPERATION);
    gl_list_commands_test::End();
    TakeError();
    CallList(2);
    EXPECT_EQ(TakeError(), 0u) << "outside glBegin/glEnd the clear runs";
}

} // namespace gl_list_state_test

// ---- Pixels, imaging, evaluator maps, uniforms and programs ---------------------------

namespace gl_list_pixel_test
{

using namespace gl;
using gl_list_commands_test::Call;
using gl_list_commands_test::CallList;
using gl_list_commands_test::EndList;
using gl_list_commands_test::Entry;
using gl_list_commands_test::NewList;
using gl_list_commands_test::OnlyEntry;

constexpr uint32_t kUnpackSwapBytes = 0x0CF0, kUnpackLsbFirst = 0x0CF1, kUnpackRowLength = 0x0CF2,
                   kUnpackAlignment = 0x0CF5, kPixelUnpackBuffer = 0x88EC, kStaticDraw = 0x88E4,
                   kProxyColorTable = 0x80D3, kVertexProgram = 0x8620;
constexpr uint32_t kInvalidEnum = 0x0500, kInvalidValue = 0x0501, kInvalidOperation = 0x0502;

// What a stand-in implementation saw: its calls, words, doubles and the
// bytes behind its pointer.
struct Seen {
    int calls = 0;
    std::vector<uint32_t> words;
    std::vector<double> doubles;
    std::vector<uint8_t> bytes, bytes2;
};
// Starts over when a MainHook is made. A test that wants to count only what follows a certain
// point, after a compile-and-execute run for instance, assigns a fresh Seen itself.
Seen g_seen;

template <typename T> void Keep(std::vector<uint8_t> &to, const T *from, size_t n)
{
    const auto *b = reinterpret_cast<const uint8_t *>(from);
    to.assign(b, b + n * sizeof(T));
}

// Puts a stand-in into the main template's slot for a scope: the
// implementation both the first run and the list's replay call.
class MainHook
{
  public:
    template <typename F> MainHook(uint32_t slot, F f) : slot_(slot)
    {
        // The main template is handed out as const, as the driver does not change it in use. The
        // cast is what lets the test swap one entry, for the whole process and not just one
        // context.
        __GlProc &entry = const_cast<__GlDispatchTable &>(__glMainTemplate()).entries[slot];
        saved_ = entry;
        entry = reinterpret_cast<__GlProc>(reinterpret_cast<void *>(f));
        g_seen = Seen();
    }
    // Restores the saved entry, also when a fatal assertion leaves the scope early. Hooks are
    // destroyed in reverse order, so even two on one slot would unwind correctly.
    ~MainHook() { const_cast<__GlDispatchTable &>(__glMainTemplate()).entries[slot_] = saved_; }
    // A copy would write the saved entry back a second time, possibly over a newer hook.
    MainHook(const MainHook &) = delete;
    MainHook &operator=(const MainHook &) = delete;

  private:
    uint32_t slot_;
    __GlProc saved_;
};

// Reads three bytes per texel with no padding between them, so it is meant for GL_RGB with
// unsigned bytes. Row and column are kept apart in order to show that the handler found the start
// of each.
void WINAPI SeenSeparable(uint32_t target, uint32_t, int32_t w, int32_t h, uint32_t, uint32_t,
                          const void *row, const void *column)
{
    g_seen.calls++;
    g_seen.words = {target, uint32_t(w), uint32_t(h)};
    Keep(g_seen.bytes, static_cast<const uint8_t *>(row), size_t(w) * 3);
    Keep(g_seen.bytes2, static_cast<const uint8_t *>(column), size_t(h) * 3);
}
// Takes order x stride floats, which is exact only for densely stored points: order 2 at stride 4
// reads 8 floats.
void WINAPI SeenMap1f(uint32_t target, float u1, float u2, int32_t stride, int32_t order, const float *points)
{
    g_seen.calls++;
    g_seen.words = {target, uint32_t(stride), uint32_t(order)};
    g_seen.doubles = {u1, u2};
    Keep(g_seen.bytes, points, size_t(order) * size_t(stride));
}
// The u stride of a replayed map spans a full run of v points, so uOrder x uStride covers them
// all: 2 x 9 = 18 floats for the map in the test.
void WINAPI SeenMap2f(uint32_t target, float u1, float u2, int32_t uStride, int32_t uOrder, float v1,
                      float v2, int32_t vStride, int32_t vOrder, const float *points)
{
    g_seen.calls++;
    g_seen.words = {target, uint32_t(uStride), uint32_t(uOrder), uint32_t(vStride), uint32_t(vOrder)};
    g_seen.doubles = {u1, u2, v1, v2};
    Keep(g_seen.bytes, points, size_t(uOrder) * size_t(uStride));
}
// Leaves the image pointer unread: for a proxy, only that the call happened matters.
void WINAPI SeenColorTable(uint32_t target, uint32_t, int32_t width, uint32_t, uint32_t, const void *)
{
    g_seen.calls++;
    g_seen.words = {target, uint32_t(width)};
}
void WINAPI SeenHistogram(uint32_t target, int32_t width, uint32_t, uint8_t sink)
{
    g_seen.calls++;
    g_seen.words = {target, uint32_t(width), sink};
}
void WINAPI SeenDrawPixels(int32_t w, int32_t h, uint32_t format, uint32_t type, const void *pixels)
{
    g_seen.calls++;
    g_seen.words = {uint32_t(w), uint32_t(h), format, type};
    Keep(g_seen.bytes, static_cast<const uint8_t *>(pixels), size_t(w) * size_t(h) * 4);
}
void WINAPI SeenUniform3fv(int32_t location, int32_t count, const float *v)
{
    g_seen.calls++;
    g_seen.words = {uint32_t(location), uint32_t(count)};
    Keep(g_seen.bytes, v, size_t(count) * 3);
}
void WINAPI SeenMatrix3x4(int32_t location, int32_t count, uint8_t transpose, const float *v)
{
    g_seen.calls++;
    g_seen.words = {uint32_t(location), uint32_t(count), transpose};
    Keep(g_seen.bytes, v, size_t(count) * 12);
}
void WINAPI SeenEnv4d(uint32_t target, uint32_t index, double x, double y, double z, double w)
{
    g_seen.calls++;
    g_seen.words = {target, index};
    g_seen.doubles = {x, y, z, w};
}
// The trailing 0 marks the environment parameters, and SeenLocalArray puts a 1 there. With equal
// arguments, that word is the only way to tell which of the two commands the replay chose.
void WINAPI SeenEnvArray(uint32_t target, uint32_t index, int32_t count, const float *v)
{
    g_seen.calls++;
    g_seen.words = {target, index, uint32_t(count), 0};
    Keep(g_seen.bytes, v, size_t(count) * 4);
}
void WINAPI SeenLocalArray(uint32_t target, uint32_t index, int32_t count, const float *v)
{
    g_seen.calls++;
    g_seen.words = {target, index, uint32_t(count), 1};
    Keep(g_seen.bytes, v, size_t(count) * 4);
}

// No bounds check: the range must lie within the payload, which is why the tests assert the
// payload's size first.
std::vector<uint8_t> Slice(const Entry &e, size_t from, size_t n)
{
    return std::vector<uint8_t>(e.payload.begin() + long(from), e.payload.begin() + long(from + n));
}
// index counts words, not bytes. The copy avoids reading a word through a byte pointer.
uint32_t WordAt(const Entry &e, size_t index)
{
    uint32_t w;
    std::memcpy(&w, e.payload.data() + 4 * index, 4);
    return w;
}

class GlListPixelCommands : public gl_list_commands_test::GlListCommands
{
  protected:
    // Returns the unpack state to GL's defaults even when an assertion ended the test halfway. It
    // must come before the base class's part, which closes the context these calls need.
    void TearDown() override
    {
        Call(kGlSlotPixelStorei, kUnpackSwapBytes, 0);
        Call(kGlSlotPixelStorei, kUnpackLsbFirst, 0);
        Call(kGlSlotPixelStorei, kUnpackRowLength, 0);
        Call(kGlSlotPixelStorei, kUnpackAlignment, 4);
        GlListCommands::TearDown();
    }
    // The handler of a one-command list.
    bool Only(uint32_t name, uint16_t opcode, Entry *e)
    {
        // The order matters: e is filled only when OnlyEntry succeeds, and the handler is not
        // looked at otherwise.
        return OnlyEntry(gc_, name, e) && e->handler == __glListExecTable[opcode];
    }
};

// Images are captured under the compile-time unpack state into tight rows:
// the 3 x 2 RGB fixture with a row length of 64 and alignment 4, an LSB-first
// bitmap stored MSB-first, 5_6_5 swapped per pixel; a null image leaves the
// area zero; the replay reads the copy whatever the state is then.
TEST_F(GlListPixelCommands, PixelImagesAreCapturedUnderTheCompileTimeUnpackState)
{
    // Same layout as in the texture test: 192 bytes a row, nine of them used, the rest 0xEE so
    // that reading beyond the image is seen.
    std::vector<uint8_t> client(64 * 3 * 2, 0xEE);
    std::vector<uint8_t> packed;
    for (int y = 0; y < 2; y++)
        for (int i = 0; i < 9; i++) {
            client[size_t(y) * 192 + size_t(i)] = uint8_t(10 * y + i + 1);
            packed.push_back(uint8_t(10 * y + i + 1));
        }
    Call(kGlSlotPixelStorei, kUnpackRowLength, 64);
    NewList(1, GL_COMPILE);
    Call(kGlSlotDrawPixels, 3, 2, GL_RGB, GL_UNSIGNED_BYTE, client.data());
    EndList();
    // Reset before the list is examined and called, so the replay runs under a state that would
    // misread the client's original layout.
    Call(kGlSlotPixelStorei, kUnpackRowLength, 0);
    Entry e;
    ASSERT_TRUE(Only(1, 108, &e));
    // Width, height, format, type and image size make five words, so the image begins at byte 20.
    ASSERT_EQ(e.payload.size(), 5u * 4 + 20);
    EXPECT_EQ(WordAt(e, 4), 20u) << "18 bytes rounded up";
    EXPECT_EQ(Slice(e, 20, 18), packed);
    {
        // The extra block limits the hook's life: the real implementation is back in the slot
        // before the next part of the test.
        MainHook hook(kGlSlotDrawPixels, SeenDrawPixels);
        Call(kGlSlotPixelStorei, kUnpackAlignment, 8);
        CallList(1);
        ASSERT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.words, (std::vector<uint32_t>{3, 2, GL_RGB, GL_UNSIGNED_BYTE}));
        EXPECT_EQ(std::vector<uint8_t>(g_seen.bytes.begin(), g_seen.bytes.begin() + 18), packed);
    }

    // A 10 x 3 bitmap, LSB first: 2 bytes a row, 8 recorded, bits reversed.
    static const uint8_t bits[6] = {0x01, 0x02, 0x80, 0x03, 0x0F, 0x01};
    Call(kGlSlotPixelStorei, kUnpackAlignment, 1);
    Call(kGlSlotPixelStorei, kUnpackLsbFirst, 1);
    NewList(2, GL_COMPILE);
    // Ten pixels need two bytes a row, so three rows take 6 bytes, recorded as 8. The header has
    // seven words: width, height, the four floats and, at index 6, the image size.
    Call(kGlSlotBitmap, 10, 3, 1.0f, 2.0f, 3.0f, 4.0f, bits);
    EndList();
    Call(kGlSlotPixelStorei, kUnpackLsbFirst, 0);
    ASSERT_TRUE(Only(2, 10, &e));
    ASSERT_EQ(e.payload.size(), 7u * 4 + 8);
    EXPECT_EQ(WordAt(e, 0), 10u);
    EXPECT_EQ(WordAt(e, 6), 8u);
    // Moves bit i to position 7 - i: 0x01 becomes 0x80 and 0x0F becomes 0xF0. The list stores the
    // most significant bit first, whichever order the client used.
    auto reversed = [](uint8_t b) {
        uint8_t r = 0;
        for (int i = 0; i < 8; i++)
            r = uint8_t(r | (((b >> i) & 1) << (7 - i)));
        return r;
    };
    for (int row = 0; row < 3; row++) {
        SCOPED_TRACE(row);
        // Rows follow each other every two bytes from byte 28, with no padding between them. For
        // the second row the client's 0x80 must have become 0x01.
        EXPECT_EQ(e.payload[28 + 2 * size_t(row)], reversed(bits[2 * row]));
        // Only the first two bits of the second byte belong to the row.
        EXPECT_EQ(e.payload[29 + 2 * size_t(row)] & 0xC0, reversed(bits[2 * row + 1]) & 0xC0);
    }

    // 5_6_5 with RGB as 16-bit units, byte swapping per pixel.
    static const uint16_t p565[3] = {0x1234, 0xABCD, 0x00FF};
    Call(kGlSlotPixelStorei, kUnpackSwapBytes, 1);
    NewList(3, GL_COMPILE);
    Call(kGlSlotDrawPixels, 3, 1, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, p565);
    EndList();
    Call(kGlSlotPixelStorei, kUnpackSwapBytes, 0);
    ASSERT_TRUE(Only(3, 108, &e));
    ASSERT_EQ(e.payload.size(), 5u * 4 + 8);
    EXPECT_EQ(Slice(e, 20, 6), (std::vector<uint8_t>{0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF}));

    // Null images: nothing read, the areas zero.
    NewList(4, GL_COMPILE);
    Call(kGlSlotDrawPixels, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<const void *>(nullptr));
    EndList();
    ASSERT_TRUE(Only(4, 108, &e));
    ASSERT_EQ(e.payload.size(), 5u * 4 + 16);
    // Four pixels at four bytes. The area is cleared and not left undefined, so its contents can
    // be compared here.
    EXPECT_EQ(Slice(e, 20, 16), std::vector<uint8_t>(16, 0));
    NewList(5, GL_COMPILE);
    Call(kGlSlotPolygonStipple, static_cast<const uint8_t *>(nullptr));
    EndList();
    ASSERT_TRUE(Only(5, 45, &e));
    // A stipple pattern is 32 x 32 bits, 128 bytes, and the node has no header in front of it.
    EXPECT_EQ(e.payload, std::vector<uint8_t>(128, 0));
    EXPECT_EQ(TakeError(), 0u);
}

// With a pixel-unpack buffer bound the pointer is an offset: the buffer's
// bytes are captured while compiling, and an image reaching past the
// buffer's end records a kInvalidOperation node instead.
TEST_F(GlListPixelCommands, ABoundUnpackBufferIsReadWhileCompilingWithinItsSize)
{
    // Twelve bytes, just enough for an image of 8 bytes at offset 4 and too short for the same
    // image at offset 8.
    static const uint8_t stored[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint32_t buffer = 0;
    Call(kGlSlotGenBuffers, 1, &buffer);
    Call(kGlSlotBindBuffer, kPixelUnpackBuffer, buffer);
    Call(kGlSlotBufferData, kPixelUnpackBuffer, intptr_t(sizeof stored), static_cast<const void *>(stored),
         kStaticDraw);
    ASSERT_EQ(TakeError(), 0u);
    NewList(1, GL_COMPILE);
    // Two RGBA pixels are 8 bytes, and from offset 4 they end at 12, exactly the buffer's size, so
    // the image is accepted.
    Call(kGlSlotDrawPixels, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, reinterpret_cast<const void *>(uintptr_t(4)));
    EndList();
    NewList(2, GL_COMPILE);
    // From offset 8 the image would end at 16, past the 12 bytes stored.
    Call(kGlSlotDrawPixels, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, reinterpret_cast<const void *>(uintptr_t(8)));
    EndList();
    // Unbound before the lists are examined and called. The captured bytes must not depend on the
    // binding any more.
    Call(kGlSlotBindBuffer, kPixelUnpackBuffer, 0u);
    TakeError();
    Entry e;
    ASSERT_TRUE(Only(1, 108, &e));
    EXPECT_EQ(Slice(e, 20, 8), std::vector<uint8_t>(stored + 4, stored + 12));
    ASSERT_TRUE(Only(2, kGlListOpInvalidOperation, &e));
    CallList(2);
    EXPECT_EQ(TakeError(), kInvalidOperation);
    Call(kGlSlotDeleteBuffers, 1, &buffer);
}

// What the pixel, imaging and map commands refuse, in both modes after the
// first run: error nodes raised each time the list runs, a packed mismatch
// raised at once with nothing recorded, proxies run at once and absent.
TEST_F(GlListPixelCommands, RefusedPixelAndMapArgumentsRecordTheirErrors)
{
    static const uint8_t image[64] = {};
    static const float points[16] = {};
    struct Case {
        const char *what;
        std::function<void()> issue;
        uint16_t opcode; // 0: nothing recorded
        uint32_t raisedWhenCalled;
    } cases[] = {
        {"bitmap of negative width", [] { Call(kGlSlotBitmap, -1, 3, 0.0f, 0.0f, 0.0f, 0.0f, image); },
         kGlListOpInvalidValue, kInvalidValue},
        {"draw pixels RGBA 5_6_5",
         [] {
             // Format and packed type contradict each other: 5_6_5 holds three components and
             // GL_RGBA has four. This is the kind of mismatch that is raised at once, not
             // recorded.
             Call(kGlSlotDrawPixels, 1, 1, GL_RGBA, GL_UNSIGNED_SHORT_5_6_5,
                  static_cast<const void *>(image));
         },
         0, 0},
        {"draw pixels of an unknown format",
         [] { Call(kGlSlotDrawPixels, 1, 1, 0x1234u, GL_UNSIGNED_BYTE, static_cast<const void *>(image)); },
         kGlListOpInvalidEnum, kInvalidEnum},
        {"colour table of width 3",
         [] {
             // Width 3 is refused because it is no power of two; the unknown-target case uses 4 so
             // that only its target is wrong.
             Call(kGlSlotColorTable, GL_COLOR_TABLE, GL_RGBA, 3, GL_RGBA, GL_UNSIGNED_BYTE,
                  static_cast<const void *>(image));
         },
         kGlListOpInvalidValue, kInvalidValue},
        {"colour table of an unknown target",
         [] {
             Call(kGlSlotColorTable, 0x1234u, GL_RGBA, 4, GL_RGBA, GL_UNSIGNED_BYTE,
                  static_cast<const void *>(image));
         },
         kGlListOpInvalidEnum, kInvalidEnum},
        {"colour sub-table below the texture targets",
         [] {
             Call(kGlSlotColorSubTable, 0x0100u, 0, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                  static_cast<const void *>(image));
         },
         kGlListOpInvalidEnum, kInvalidEnum},
        {"filter 1D of negative width",
         [] {
             Call(kGlSlotConvolutionFilter1D, 0x8010u, GL_RGBA, -2, GL_RGBA, GL_UNSIGNED_BYTE,
                  static_cast<const void *>(image));
         },
         kGlListOpInvalidValue, kInvalidValue},
        {"filter 2D of a depth image",
         [] {
             Call(kGlSlotConvolutionFilter2D, 0x8011u, GL_RGBA, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT,
                  static_cast<const void *>(image));
         },
         kGlListOpInvalidEnum, kInvalidEnum},
        {"separable filter 4_4_4_4 with RGB",
         [] {
             Call(kGlSlotSeparableFilter2D, 0x8012u, GL_RGBA, 1, 1, GL_RGB, GL_UNSIGNED_SHORT_4_4_4_4,
                  static_cast<const void *>(image), static_cast<const void *>(image));
         },
         0, 0},
        {"reset histogram of minmax", [] { Call(kGlSlotResetHistogram, GL_MINMAX); }, kGlListOpInvalidEnum,
         kInvalidEnum},
        {"minmax of the histogram", [] { Call(kGlSlotMinmax, GL_HISTOGRAM, GL_RGBA, uint8_t(0)); },
         kGlListOpInvalidEnum, kInvalidEnum},
        {"map 1 of order 0", [] { Call(kGlSlotMap1f, GL_MAP1_VERTEX_3, 0.0f, 1.0f, 3, 0, points); },
         kGlListOpInvalidValue, kInvalidValue},
        {"map 1 of stride 2 for 3 components",
         [] { Call(kGlSlotMap1f, GL_MAP1_VERTEX_3, 0.0f, 1.0f, 2, 2, points); }, kGlListOpInvalidValue,
         kInvalidValue},
        {"map 1 of an empty range", [] { Call(kGlSlotMap1f, GL_MAP1_VERTEX_3, 0.5f, 0.5f, 3, 2, points); },
         kGlListOpInvalidValue, kInvalidValue},
        {"map 1 of a texture target", [] { Call(kGlSlotMap1f, GL_TEXTURE_2D, 0.0f, 1.0f, 3, 2, points); },
         kGlListOpInvalidEnum, kInvalidEnum},
        {"map 1 of order 31", [] { Call(kGlSlotMap1f, GL_MAP1_VERTEX_3, 0.0f, 1.0f, 3, 31, points); },
         kGlListOpInvalidValue, kInvalidValue},
        {"map 2 of an empty v range",
         [] {
             // The points are null on purpose: the empty v range has to be found before any point
             // is read.
             Call(kGlSlotMap2d, GL_MAP2_VERTEX_3, 0.0, 1.0, 3, 1, 2.0, 2.0, 3, 1,
                  static_cast<const double *>(nullptr));
         },
         kGlListOpInvalidValue, kInvalidValue},
        {"map 1 of a map-2 target", [] { Call(kGlSlotMap1f, GL_MAP2_VERTEX_3, 0.0f, 1.0f, 3, 2, points); },
         kGlListOpInvalidEnum, kInvalidEnum},
    };
    for (uint32_t mode : {GL_COMPILE, GL_COMPILE_AND_EXECUTE}) {
        // The two modes use separate names, 11 to 28 and 51 to 68, so a list left by the first
        // pass cannot stand in for one the second failed to make.
        uint32_t name = mode == GL_COMPILE ? 10 : 50;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (mode == GL_COMPILE ? " (compile)" : " (and execute)"));
            NewList(++name, mode);
            c.issue();
            EndList();
            // After GL_COMPILE_AND_EXECUTE the immediate run may have raised its own error for a
            // recorded case, so that combination is not checked. Taking the error here also leaves
            // the field empty for the calls below.
            const uint32_t now = TakeError();
            if (!c.opcode) {
                EXPECT_EQ(now, kInvalidOperation) << "raised at once";
            } else if (mode == GL_COMPILE) {
                EXPECT_EQ(now, 0u);
            }
            const __GlListRecord *record = __glListLookup(gc_, name);
            ASSERT_NE(record, nullptr);
            if (!c.opcode) {
                EXPECT_EQ(record->codeBytes, 0u) << "nothing recorded";
                continue;
            }
            Entry e;
            ASSERT_TRUE(OnlyEntry(gc_, name, &e));
            EXPECT_EQ(e.handler, __glListExecTable[c.opcode]);
            for (int call = 0; call < 2; call++) {
                CallList(name);
                EXPECT_EQ(TakeError(), c.raisedWhenCalled);
            }
        }
    }

    // Proxies run while compiling and are not in the list.
    for (auto proxy : {std::function<void()>([] {
                           Call(kGlSlotColorTable, kProxyColorTable, GL_RGBA, 4, GL_RGBA, GL_UNSIGNED_BYTE,
                                static_cast<const void *>(image));
                       }),
                       std::function<void()>(
                           [] { Call(kGlSlotHistogram, GL_PROXY_HISTOGRAM, 8, GL_RGBA, uint8_t(1)); })}) {
        MainHook table(kGlSlotColorTable, SeenColorTable);
        MainHook histogram(kGlSlotHistogram, SeenHistogram);
        NewList(90, GL_COMPILE);
        proxy();
        EndList();
        EXPECT_EQ(g_seen.calls, 1) << "ran at once";
        // The proxy was only compiled, so the one call counted came from glNewList's scope and the
        // list itself stays empty.
        EXPECT_EQ(__glListLookup(gc_, 90)->codeBytes, 0u);
    }
}

// The separable filter's two parts are each rounded to whole words and
// found again by the handler; map points are stored as floats, densely, and
// replayed with strides k and k x v order; the list steps over each payload.
TEST_F(GlListPixelCommands, FilterPartsAndMapPointsArePackedAndReplayed)
{
    // Three and five RGB texels: 9 and 15 bytes, neither a whole number of words. The value
    // ranges, from 1 and from 0x80, do not overlap, so swapped parts are noticed.
    uint8_t row[9], column[15];
    for (int i = 0; i < 9; i++)
        row[i] = uint8_t(i + 1);
    for (int i = 0; i < 15; i++)
        column[i] = uint8_t(0x80 + i);
    NewList(1, GL_COMPILE);
    Call(kGlSlotSeparableFilter2D, 0x8012u, GL_RGB, 3, 5, GL_RGB, GL_UNSIGNED_BYTE,
         static_cast<const void *>(row), static_cast<const void *>(column));
    EndList();
    Entry e;
    ASSERT_TRUE(Only(1, 150, &e));
    // Ten header words, then 9 bytes rounded up to 12 and 15 rounded up to 16. The column
    // therefore starts at 40 + 12 = 52.
    ASSERT_EQ(e.payload.size(), 40u + 12 + 16);
    EXPECT_EQ(Slice(e, 40, 9), std::vector<uint8_t>(row, row + 9));
    EXPECT_EQ(Slice(e, 52, 15), std::vector<uint8_t>(column, column + 15));
    {
        MainHook hook(kGlSlotSeparableFilter2D, SeenSeparable);
        CallList(1);
        ASSERT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.bytes, std::vector<uint8_t>(row, row + 9));
        EXPECT_EQ(g_seen.bytes2, std::vector<uint8_t>(column, column + 15));
    }

    // glMap2d, u order 2, v order 3, k 3, the caller's points at strides 20
    // (u) and 5 (v), doubles not exact in float.
    std::vector<double> points(2 * 20, -1.0);
    std::vector<float> expect;
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 3; j++)
            for (int c = 0; c < 3; c++) {
                // For i = 1, j = 2, c = 1 the value is about 12.1 and goes to index 20 + 10 + 1 =
                // 31. The gaps keep -1.0, which would turn up in the list if the strides were not
                // honoured. The added 1e-9 makes sure that the conversion to float really rounds.
                const double v = 0.1 * (100 * i + 10 * j + c) + 1e-9;
                points[size_t(i) * 20 + size_t(j) * 5 + size_t(c)] = v;
                expect.push_back(float(v));
            }
    NewList(2, GL_COMPILE);
    Call(kGlSlotMap2d, GL_MAP2_VERTEX_3, 0.0, 1.0, 20, 2, 0.25, 0.75, 5, 3,
         static_cast<const double *>(points.data()));
    EndList();
    ASSERT_TRUE(Only(2, 80, &e));
    // Seven header words, then 2 x 3 points of three floats. The caller's 40 doubles have shrunk
    // to the 18 values the map uses.
    ASSERT_EQ(e.payload.size(), 28u + 18 * 4);
    std::vector<float> stored(18);
    std::memcpy(stored.data(), e.payload.data() + 28, 18 * 4);
    EXPECT_EQ(stored, expect);
    {
        // The list was compiled from glMap2d, but the hook is on glMap2f: the points are already
        // floats, so the replay goes through the float command.
        MainHook hook(kGlSlotMap2f, SeenMap2f);
        CallList(2);
        ASSERT_EQ(g_seen.calls, 1);
        // The strides are those of the dense copy and not the caller's 20 and 5: v points lie 3
        // floats apart and u points 3 x 3 = 9.
        EXPECT_EQ(g_seen.words, (std::vector<uint32_t>{GL_MAP2_VERTEX_3, 9, 2, 3, 3}));
        EXPECT_EQ(g_seen.doubles, (std::vector<double>{0.0, 1.0, 0.25, 0.75}));
        std::vector<float> replayed(18);
        std::memcpy(replayed.data(), g_seen.bytes.data(), 18 * 4);
        EXPECT_EQ(replayed, expect);
    }

    // glMap1f of colours at stride 6: four of each six floats kept.
    float map1[12];
    for (int i = 0; i < 12; i++)
        map1[i] = float(i) + 0.5f;
    NewList(3, GL_COMPILE);
    // Order 2 at stride 6 with four components: floats 0 to 3 and 6 to 9 are kept, 4, 5, 10 and 11
    // are left out. The replay reports stride 4.
    Call(kGlSlotMap1f, GL_MAP1_COLOR_4, 1.0f, 2.0f, 6, 2, static_cast<const float *>(map1));
    EndList();
    ASSERT_TRUE(Only(3, 79, &e));
    {
        MainHook hook(kGlSlotMap1f, SeenMap1f);
        CallList(3);
        ASSERT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.words, (std::vector<uint32_t>{GL_MAP1_COLOR_4, 4, 2}));
        const float want[8] = {0.5f, 1.5f, 2.5f, 3.5f, 6.5f, 7.5f, 8.5f, 9.5f};
        EXPECT_EQ(std::memcmp(g_seen.bytes.data(), want, sizeof want), 0);
    }

    // Every payload stepped over exactly: the command after them all runs.
    static const uint8_t stipple[128] = {0xAA};
    static const uint8_t table[16] = {};
    static const float uniform[6] = {};
    // Set to smooth outside the list, so that finding GL_FLAT afterwards can only come from the
    // last node.
    Call(kGlSlotShadeModel, GL_SMOOTH);
    NewList(4, GL_COMPILE);
    Call(kGlSlotSeparableFilter2D, 0x8012u, GL_RGB, 3, 5, GL_RGB, GL_UNSIGNED_BYTE,
         static_cast<const void *>(row), static_cast<const void *>(column));
    Call(kGlSlotMap2d, GL_MAP2_VERTEX_3, 0.0, 1.0, 20, 2, 0.25, 0.75, 5, 3,
         static_cast<const double *>(points.data()));
    Call(kGlSlotMap1f, GL_MAP1_COLOR_4, 1.0f, 2.0f, 6, 2, static_cast<const float *>(map1));
    Call(kGlSlotPolygonStipple, stipple);
    Call(kGlSlotColorTable, GL_COLOR_TABLE, GL_RGBA, 4, GL_RGBA, GL_UNSIGNED_BYTE,
         static_cast<const void *>(table));
    Call(kGlSlotColorSubTable, GL_COLOR_TABLE, 1, 3, GL_RGB, GL_UNSIGNED_BYTE,
         static_cast<const void *>(table));
    Call(kGlSlotConvolutionFilter2D, 0x8011u, GL_RGBA, 1, 3, GL_LUMINANCE, GL_UNSIGNED_BYTE,
         static_cast<const void *>(table));
    Call(kGlSlotConvolutionFilter1D, 0x8010u, GL_RGBA, 3, GL_LUMINANCE, GL_UNSIGNED_BYTE,
         static_cast<const void *>(table));
    Call(kGlSlotUniform3fv, 2, 2, uniform);
    Call(kGlSlotProgramLocalParameters4fvEXT, kVertexProgram, 1u, 1, uniform);
    Call(kGlSlotUniformMatrix2x3fv, 1, 1, uint8_t(0), uniform);
    // A null array is included as well: the node must still have its full size, or the replay
    // would lose its place.
    Call(kGlSlotProgramEnvParameter4dvARB, kVertexProgram, 0u, static_cast<const double *>(nullptr));
    Call(kGlSlotShadeModel, GL_FLAT);
    EndList();
    {
        MainHook a(kGlSlotColorTable, SeenColorTable);
        MainHook b(kGlSlotSeparableFilter2D, SeenSeparable);
        MainHook c(kGlSlotMap2f, SeenMap2f);
        MainHook d(kGlSlotMap1f, SeenMap1f);
        MainHook f(kGlSlotUniform3fv, SeenUniform3fv);
        MainHook g(kGlSlotProgramLocalParameters4fvEXT, SeenLocalArray);
        CallList(4);
    }
    // The replay got through all the payloads: a single wrong length would have kept it from
    // reaching this command intact.
    EXPECT_EQ(gc_->lighting.shadeModel, GL_FLAT);
    Call(kGlSlotShadeModel, GL_SMOOTH);
    TakeError();
}

// Uniforms and program parameters keep their own types and are resolved
// when the list runs: the location as stored, the doubles as doubles, the
// local arrays into the local parameters.
TEST_F(GlListPixelCommands, UniformsAndProgramParametersRecordTheirValues)
{
    const float v[6] = {1.5f, -2.0f, 3.25f, 4.0f, 5.0f, -6.5f};
    NewList(1, GL_COMPILE);
    Call(kGlSlotUniform3fv, 7, 2, v);
    EndList();
    Entry e;
    ASSERT_TRUE(Only(1, 198, &e));
    // Location and count take 8 bytes, two vectors of three floats 24.
    ASSERT_EQ(e.payload.size(), 32u);
    EXPECT_EQ(WordAt(e, 0), 7u);
    EXPECT_EQ(WordAt(e, 1), 2u);
    EXPECT_EQ(std::memcmp(e.payload.data() + 8, v, 24), 0);
    {
        MainHook hook(kGlSlotUniform3fv, SeenUniform3fv);
        // No program is needed: the location 7 is stored as given and not checked when compiling,
        // and the hook takes the place of the implementation that would look it up.
        CallList(1);
        CallList(1);
        EXPECT_EQ(g_seen.calls, 2) << "each call of the list sets the uniform again";
        EXPECT_EQ(g_seen.words, (std::vector<uint32_t>{7, 2}));
        EXPECT_EQ(std::memcmp(g_seen.bytes.data(), v, 24), 0);
    }

    float m[12];
    for (int i = 0; i < 12; i++)
        m[i] = float(i) * 0.25f;
    NewList(2, GL_COMPILE);
    Call(kGlSlotUniformMatrix3x4fv, 3, 1, uint8_t(1), static_cast<const float *>(m));
    EndList();
    ASSERT_TRUE(Only(2, 211, &e));
    // Location, count and a word for the transpose flag, then twelve floats.
    ASSERT_EQ(e.payload.size(), 12u + 48);
    // Only the flag's own byte is compared; the other three of its word are fill.
    EXPECT_EQ(e.payload[8], 1u);
    {
        MainHook hook(kGlSlotUniformMatrix3x4fv, SeenMatrix3x4);
        CallList(2);
        EXPECT_EQ(g_seen.words, (std::vector<uint32_t>{3, 1, 1}));
        EXPECT_EQ(std::memcmp(g_seen.bytes.data(), m, 48), 0);
    }

    // Doubles no float can hold.
    const double d[4] = {0.1, 1.0 / 3.0, 1e300, -2.0 / 7.0};
    {
        // Made before the list is opened, because the mode runs the command while compiling and
        // that run is to be counted too.
        MainHook hook(kGlSlotProgramEnvParameter4dARB, SeenEnv4d);
        NewList(3, GL_COMPILE_AND_EXECUTE);
        Call(kGlSlotProgramEnvParameter4dARB, kVertexProgram, 5u, d[0], d[1], d[2], d[3]);
        EndList();
        EXPECT_EQ(g_seen.calls, 1) << "run first in GL_COMPILE_AND_EXECUTE";
        ASSERT_TRUE(Only(3, 237, &e));
        // Target and index, then four doubles at eight bytes each.
        ASSERT_EQ(e.payload.size(), 40u);
        // Forgets the run made while compiling, so that the count of 1 below belongs to the replay
        // alone.
        g_seen = Seen();
        CallList(3);
        ASSERT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.words, (std::vector<uint32_t>{kVertexProgram, 5}));
        // Exact comparison is the point: stored as float, 0.1 would come back altered and 1e300 as
        // infinity.
        EXPECT_EQ(g_seen.doubles, (std::vector<double>(d, d + 4)));
    }

    // Parameter arrays of three: 60 bytes, local and environment apart.
    float p[12];
    for (int i = 0; i < 12; i++)
        p[i] = float(i) - 4.5f;
    NewList(4, GL_COMPILE);
    Call(kGlSlotProgramLocalParameters4fvEXT, kVertexProgram, 2u, 3, static_cast<const float *>(p));
    EndList();
    NewList(5, GL_COMPILE);
    Call(kGlSlotProgramEnvParameters4fvEXT, kVertexProgram, 2u, 3, static_cast<const float *>(p));
    EndList();
    ASSERT_TRUE(Only(4, 259, &e));
    // Target, index and count are 12 bytes, and three vectors of four floats 48.
    EXPECT_EQ(e.payload.size(), 60u);
    EXPECT_EQ(std::memcmp(e.payload.data() + 12, p, 48), 0);
    ASSERT_TRUE(Only(5, 258, &e));
    EXPECT_EQ(e.payload.size(), 60u);
    {
        // Both slots are hooked together, so a replay that went to the wrong parameter set would
        // be caught by the last word and not go unseen.
        MainHook local(kGlSlotProgramLocalParameters4fvEXT, SeenLocalArray);
        MainHook env(kGlSlotProgramEnvParameters4fvEXT, SeenEnvArray);
        CallList(4);
        EXPECT_EQ(g_seen.words, (std::vector<uint32_t>{kVertexProgram, 2, 3, 1})) << "the local parameters";
        EXPECT_EQ(std::memcmp(g_seen.bytes.data(), p, 48), 0);
        CallList(5);
        EXPECT_EQ(g_seen.words, (std::vector<uint32_t>{kVertexProgram, 2, 3, 0})) << "the environment";
    }

    // A negative count records kInvalidValue, raised when the list runs;
    // a null array leaves the values zero.
    NewList(6, GL_COMPILE);
    // The negative count is refused before the array is used, so the null pointer does no harm
    // here.
    Call(kGlSlotUniform4iv, 1, -1, static_cast<const int32_t *>(nullptr));
    EndList();
    ASSERT_TRUE(Only(6, kGlListOpInvalidValue, &e));
    CallList(6);
    EXPECT_EQ(TakeError(), kInvalidValue);
    NewList(7, GL_COMPILE);
    Call(kGlSlotUniform2uiv, 1, 2, static_cast<const uint32_t *>(nullptr));
    EndList();
    ASSERT_TRUE(Only(7, 227, &e));
    // Two vectors of two values are 16 bytes, which start after location and count and must have
    // been cleared.
    EXPECT_EQ(Slice(e, 8, 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(TakeError(), 0u);
}

} // namespace gl_list_pixel_test
