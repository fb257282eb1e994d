// The extension table, the proc-name lookup, the back end's strings, limits
// and offered extensions, the small queries and the forward-compatible
// entries. The extension sets expected on each chip and with each
// workaround are the back end's lists written out here, apart from the
// driver's tables; most cases run through the runtime stand-in, the loaded
// driver and the kernel driver on a started board.
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "context/context.h"
#include "context/entries.h"
#include "context/extensions.h"
#include "context/gl_enums.h"
#include "context/strings.h"
#include "counting_alloc.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "sim/desktop_sim.h"
#include "wgl/wgl_extensions.h"
#include "wgl/wgl_layer.h"

// Declared by hand because no header included here carries it, with C linkage so that the
// unmangled symbol is found. The count is in 32-bit words, not bytes; CallWords does the division.
extern "C" uint32_t QxCallMeasured(__GlProc fn, const uint32_t *words, uint32_t count, int32_t *spDelta,
                                   uint32_t *calleeSaved);

namespace gl_extensions_test
{

// ---- What the back end offers, written out ------------------------------------------------

const std::vector<std::string> kAtLoad = {"WGL_ARB_extensions_string", "WGL_EXT_extensions_string",
                                          "WGL_EXT_swap_control"};
// GL_ARB_multisample stands here and again in kUnlessBit3. Both lists go into one set, so the name
// counts once, which is what Check asks of the driver's string. The spelling
// GL_ARB_texture_compression_rtgc is that of row 315 in the table; a name here must match its row
// letter for letter, or the set comparison fails.
const std::vector<std::string> kEveryChip = {"GL_ARB_multitexture",
                                             "GL_EXT_polygon_offset",
                                             "GL_EXT_texture",
                                             "GL_EXT_subtexture",
                                             "GL_ARB_texture_compression",
                                             "GL_EXT_texture_compression_s3tc",
                                             "GL_ARB_multisample",
                                             "GL_ARB_texture_env_combine",
                                             "GL_EXT_texture_env_combine",
                                             "GL_ARB_texture_env_add",
                                             "GL_EXT_texture_env_add",
                                             "GL_EXT_texture_object",
                                             "GL_EXT_texture_env_dot3",
                                             "GL_ARB_texture_env_crossbar",
                                             "GL_ARB_texture_env_dot3",
                                             "GL_ARB_texture_cube_map",
                                             "GL_ARB_texture_border_clamp",
                                             "GL_ARB_texture_mirrored_repeat",
                                             "GL_ARB_transpose_matrix",
                                             "GL_ARB_point_parameters",
                                             "GL_ARB_point_sprite",
                                             "GL_ARB_vertex_buffer_object",
                                             "GL_ARB_window_pos",
                                             "GL_ARB_texture_non_power_of_two",
                                             "GL_ARB_texture_rectangle",
                                             "GL_EXT_texture_compression_rgtc",
                                             "GL_ARB_texture_compression_rtgc",
                                             "GL_EXT_texture_integer",
                                             "GL_ARB_texture_float",
                                             "GL_ARB_half_float_pixel",
                                             "GL_EXT_packed_float",
                                             "GL_EXT_abgr",
                                             "GL_EXT_bgra",
                                             "GL_EXT_blend_minmax",
                                             "GL_EXT_blend_subtract",
                                             "GL_EXT_compiled_vertex_array",
                                             "GL_EXT_fog_coord",
                                             "GL_EXT_point_parameters",
                                             "GL_EXT_separate_specular_color",
                                             "GL_EXT_secondary_color",
                                             "GL_EXT_stencil_wrap",
                                             "GL_EXT_texture_lod_bias",
                                             "GL_EXT_vertex_array",
                                             "GL_EXT_stencil_two_side",
                                             "GL_KTX_buffer_region",
                                             "GL_NV_blend_square",
                                             "GL_Qx_s3tc",
                                             "GL_SGIS_texture_edge_clamp",
                                             "GL_WIN_swap_hint",
                                             "GL_EXT_draw_range_elements",
                                             "GL_EXT_rescale_normal",
                                             "GL_EXT_blend_color",
                                             "GL_EXT_color_table",
                                             "GL_EXT_convolution",
                                             "GL_SGI_color_matrix",
                                             "GL_EXT_histogram",
                                             "GL_EXT_blend_func_separate",
                                             "GL_EXT_blend_equation_separate",
                                             "GL_EXT_texture3D",
                                             "GL_EXT_texture_cube_map",
                                             "GL_ARB_vertex_program",
                                             "GL_ARB_fragment_program",
                                             "GL_SGIS_generate_mipmap",
                                             "GL_SGIS_texture_lod",
                                             "GL_NV_texgen_reflection",
                                             "GL_EXT_texture_filter_anisotropic",
                                             "GL_NV_texture_rectangle",
                                             "GL_EXT_packed_pixels",
                                             "GL_ARB_occlusion_query",
                                             "GL_ARB_depth_texture",
                                             "GL_ARB_shadow",
                                             "GL_ARB_shadow_ambient",
                                             "GL_ATI_vertex_array_object",
                                             "GL_ATI_element_array",
                                             "GL_EXT_depth_bounds_test",
                                             "GL_ATI_fragment_shader",
                                             "GL_EXT_vertex_shader",
                                             "GL_EXT_multi_draw_arrays",
                                             "GL_SGIS_texture_border_clamp",
                                             "GL_EXT_texture_edge_clamp",
                                             "GL_ARB_imaging",
                                             "GL_EXT_shadow_funcs",
                                             "GL_ATI_texture_env_combine3",
                                             "GL_ATI_separate_stencil",
                                             "GL_EXT_packed_depth_stencil",
                                             "GL_Qx_performance_analyzer"};
// These names disappear together when workaround bit 3 is set. The list holds two WGL names
// besides the GL ones, and its last name has a further condition on the chip, applied in
// ExpectedSet.
const std::vector<std::string> kUnlessBit3 = {"GL_ARB_shader_objects",
                                              "GL_ARB_vertex_shader",
                                              "GL_ARB_fragment_shader",
                                              "GL_ARB_shading_language_100",
                                              "GL_EXT_bindable_uniform",
                                              "GL_EXT_gpu_shader4",
                                              "GL_EXT_geometry_shader4",
                                              "GL_ARB_geometry_shader4",
                                              "GL_ARB_multisample",
                                              "GL_EXT_framebuffer_object",
                                              "GL_ARB_framebuffer_object",
                                              "GL_EXT_framebuffer_blit",
                                              "GL_EXT_framebuffer_multisample",
                                              "GL_ATI_draw_buffers",
                                              "GL_EXT_texture_array",
                                              "GL_EXT_draw_buffers2",
                                              "GL_EXT_texture_buffer_object",
                                              "GL_ARB_texture_buffer_object",
                                              "GL_EXT_texture_sRGB",
                                              "GL_EXT_texture_shared_exponent",
                                              "GL_EXT_gpu_program_parameters",
                                              "GL_ARB_draw_buffers",
                                              "GL_EXT_draw_instanced",
                                              "GL_ARB_draw_instanced",
                                              "GL_ARB_color_buffer_float",
                                              "GL_EXT_timer_query",
                                              "GL_ARB_fragment_program_shadow",
                                              "GL_ARB_pixel_buffer_object",
                                              "GL_EXT_pixel_buffer_object",
                                              "GL_EXT_transform_feedback",
                                              "GL_ARB_map_buffer_range",
                                              "GL_ARB_half_float_vertex",
                                              "GL_ARB_texture_rg",
                                              "GL_ARB_vertex_array_object",
                                              "GL_EXT_framebuffer_sRGB",
                                              "GL_ARB_framebuffer_sRGB",
                                              "WGL_EXT_framebuffer_sRGB",
                                              "WGL_ARB_framebuffer_sRGB",
                                              "GL_ARB_compatibility",
                                              "GL_ARB_depth_buffer_float",
                                              "GL_EXT_texture_compression_latc"};

// Builds the expected names by adding whole lists and then erasing exceptions, so the erasures
// have to come after the insertions. In the tests the shift binds tighter than the mask: flags &
// 1u << 3 reads bit 3. For chip 12 with flags 0x20000090, bit 3 is clear, so the third list goes
// in, the latc name comes out for the chip, and bit 29 takes out GL_EXT_stencil_two_side; bits 4
// and 7 change nothing.
std::set<std::string> ExpectedSet(uint32_t chip, uint32_t flags)
{
    std::set<std::string> s(kAtLoad.begin(), kAtLoad.end());
    s.insert(kEveryChip.begin(), kEveryChip.end());
    if (!(flags & 1u << 3)) {
        s.insert(kUnlessBit3.begin(), kUnlessBit3.end());
        // The latc name comes from kUnlessBit3 alone, so with bit 3 set there is nothing to erase
        // and the chip makes no difference.
        if (chip == 12)
            s.erase("GL_EXT_texture_compression_latc");
    }
    if (flags & 1u << 29)
        s.erase("GL_EXT_stencil_two_side");
    // Bit 27 is the flags value 0x8000000. It takes both ATI array names out together, and Check
    // ties the lookup of glElementPointerATI to the same bit.
    if (flags & 1u << 27) {
        s.erase("GL_ATI_vertex_array_object");
        s.erase("GL_ATI_element_array");
    }
    return s;
}

// Stream extraction skips runs of white space, so the closing blank of an extension string gives
// no empty name, and a row name that ends in a blank of its own comes back without it.
std::vector<std::string> Split(const std::string &text)
{
    std::vector<std::string> names;
    std::istringstream in(text);
    for (std::string name; in >> name;)
        names.push_back(name);
    return names;
}

// ---- Calls ------------------------------------------------------------------------------

typedef const char *(WINAPI *GetStringFn)(uint32_t);
// WINAPI makes the callee remove its arguments on 32-bit x86, so the parameter list of each of
// these types has to match the entry exactly; a wrong one would leave the stack unbalanced after
// the call.
typedef const char *(WINAPI *GetStringiFn)(uint32_t, uint32_t);
typedef uint32_t(WINAPI *GetErrorFn)();
typedef void(WINAPI *GetPointervFn)(uint32_t, void **);
typedef void(WINAPI *GetClipPlaneFn)(uint32_t, double *);

// The runtime's proc table entry of a position, as a typed function.
template <typename F> F At(uint32_t slot)
{
    // Nothing checks F against the slot: the caller has to pair each type with its own slot. The
    // step through void * is there because the two function pointer types are unrelated.
    return reinterpret_cast<F>(reinterpret_cast<void *>(simgl::ProcAt(slot)));
}
template <typename F> F ByName(const char *name)
{
    // Returns null when no context is current or when the extension row behind the name is not
    // offered, so tests bind a context first and assert the pointer before they call through it.
    return reinterpret_cast<F>(reinterpret_cast<void *>(wglGetProcAddress(name)));
}

// Calls an entry with words and reports the stack's balance.
struct Called {
    uint32_t result;
    // Zero means the entry took exactly its argument bytes off the stack. Another value would
    // point to an entry whose parameter size disagrees with kGlSlotArgBytes.
    int32_t spDelta;
};
// Takes the words by value so that it can pad them: a short list such as {1, 2, 3} is filled with
// zeros up to 14 words, and bytes / 4 of them are passed. A slot of 20 bytes therefore gets 1, 2,
// 3, 0, 0. The byte count must be a multiple of 4 and at most 56, the size of the padded block.
Called CallWords(__GlProc fn, std::vector<uint32_t> words, uint32_t bytes)
{
    words.resize(14);
    Called c = {};
    // The callee receives a place for its saved-register report, but the value stays here and is
    // not handed to the tests.
    uint32_t saved = 0;
    c.result = QxCallMeasured(fn, words.data(), bytes / 4, &c.spDelta, &saved);
    return c;
}

// An inner entry that records the words it got.
struct Inner {
    uint32_t calls;
    // Eight words hold the arguments of the largest recording entry, which takes 32 bytes;
    // RecordingEntries builds sizes 4 to 32.
    uint32_t words[8];
};
// All the recording entries write to this one record, and calls adds up across them. A test has to
// clear it before the call it wants to judge, otherwise earlier calls are counted in.
Inner g_inner;
// Wrapping the words in a struct passed by value lets one template stand for entries of different
// argument sizes: the parameter block is N words long, and the calling convention removes that
// many from the stack.
template <uint32_t N> struct Args {
    uint32_t w[N];
};
template <uint32_t Bytes> struct Recording {
    // The attribute turns the address sanitizer's checks off for the reads of the argument block,
    // and the volatile access below makes the compiler load each word from that block as the
    // caller left it.
    __attribute__((no_sanitize_address)) static uint32_t WINAPI Call(Args<Bytes / 4> args)
    {
        g_inner.calls++;
        for (uint32_t k = 0; k < Bytes / 4 && k < 8; k++)
            g_inner.words[k] = static_cast<volatile uint32_t *>(args.w)[k];
        // A value unlike the 0 that refused calls return, so a test can tell that the result came
        // from this entry and was passed back through the wrapper unchanged.
        return 0x600D;
    }
};
template <size_t... I> std::vector<__GlProc> RecordingEntries(std::index_sequence<I...>)
{
    return {reinterpret_cast<__GlProc>(reinterpret_cast<void *>(&Recording<uint32_t(I * 4 + 4)>::Call))...};
}
// Picks the recorder whose argument size equals the slot's, for example index 2 for a slot of 12
// bytes, because a recorder of another size would upset the stack. The slot must take between 4
// and 32 bytes: with none, the subtraction would wrap round. The pointer depends on the size alone
// and stays the same from call to call, so tests can compare it with a table entry.
__GlProc RecordingFor(uint32_t slot)
{
    static const std::vector<__GlProc> entries = RecordingEntries(std::make_index_sequence<8>());
    return entries[kGlSlotArgBytes[slot] / 4 - 1];
}

// ---- The lookup -------------------------------------------------------------------------

class ExtensionTable : public ::testing::Test
{
  protected:
    // The offers are driver-wide and outlive a test. They are reset before and after, so that
    // neither an earlier suite's offers nor this test's own can change what another one sees.
    void SetUp() override { __glResetExtensionOffers(); }
    void TearDown() override { __glResetExtensionOffers(); }
};

// The row numbers are fixed points: a row inserted or removed above one of them shifts it and
// shows up here. The names at rows 93 and 182 end in a blank that belongs to the name.
TEST_F(ExtensionTable, TheRowsSitWhereApplicationsExpectThem)
{
    const struct {
        uint32_t row;
        const char *name;
    } rows[] = {{0, "WGL_ARB_extensions_string"},
                {15, "ARB_vertex_blend"},
                {93, "GL_SGIX_texture_scale_bias "},
                {182, "GL_NV_texgen_emboss "},
                {287, "GL_SGI_color_matrix"},
                {310, "GL_Qx_performance_analyzer"},
                {315, "GL_ARB_texture_compression_rtgc"},
                {322, "GL_ARB_compatibility"}};
    for (const auto &r : rows)
        EXPECT_EQ(kGlExtensionRows[r.row].name, r.name) << "row " << r.row;
    // After a reset the first three rows, 0 to 2, are on and the rest are off; they are the names
    // in kAtLoad. The index kGlExtensionCount is one past the last row and has to read as not
    // offered.
    for (uint32_t row = 0; row < kGlExtensionCount; row++)
        EXPECT_EQ(__glExtensionOffered(row), row < 3) << "row " << row;
    EXPECT_FALSE(__glExtensionOffered(kGlExtensionCount));
    __glSetExtensionOffered(kGlExtensionCount, true); // past the table: ignored
    EXPECT_FALSE(__glExtensionOffered(kGlExtensionCount));
}

// Covers names that are an alias in more than one row, names that depend on one row, a core name
// that needs no row, and malformed names. A result of -1 means the name does not resolve.
TEST_F(ExtensionTable, TheLookupDecidesByTheFirstAliasRowThenBySlotRanges)
{
    struct Case {
        const char *name;
        // Rows switched on in addition to the three that a reset leaves on. An empty list
        // therefore tests the name with just those three.
        std::vector<uint32_t> offered; // rows
        // Signed, since -1 is the answer for a name that is not found or not offered. The
        // ProgramParameteri cases show why the row matters as much as the slot: both names lead to
        // slot 776, but row 300 admits the EXT name and not the ARB one, which needs row 45.
        int32_t slot;
    };
    const Case cases[] = {
        // The vertex-program row comes first; the vertex-shader row that
        // lists the same alias later never gets a say.
        {"glVertexAttrib1sARB", {30}, -1},
        {"glVertexAttrib1sARB", {25}, 544},
        {"glBeginOcclusionQueryNV", {234}, 769},
        {"glBeginOcclusionQueryNV", {}, -1},
        {"glGenOcclusionQueriesNV", {234}, 465},
        {"glLockArraysEXT", {4}, 747},
        {"glLockArraysEXT", {}, -1},
        {"glUnlockArraysEXT", {4}, 748},
        {"glBegin", {}, 7},
        {"glActiveTextureARB", {}, -1},
        {"glActiveTextureARB", {6}, 374},
        // An alias skips the range test of the row that owns its slot.
        {"glProgramParameteriEXT", {300}, 776},
        {"glProgramParameteriARB", {300}, -1},
        {"glProgramParameteriARB", {45}, 776},
        {"glStencilOpSeparateATI", {258}, 486},
        {"glDrawBuffersATI", {247}, 485},
        {"glFooBar", {25, 30, 234}, -1},
        {"Begin", {}, -1},
        {"xxBegin", {}, -1},
        {"glbegin", {}, -1},
        {"g", {}, -1},
        {"gl", {}, -1},
        {"", {}, -1},
        {nullptr, {}, -1},
    };
    for (const Case &c : cases) {
        // Without this reset the rows of earlier cases would stay offered, and the cases that
        // expect -1 with an empty list, such as glLockArraysEXT after row 4, would resolve.
        __glResetExtensionOffers();
        for (uint32_t row : c.offered)
            __glSetExtensionOffered(row, true);
        // The null name is itself a case. The message replaces it with text because streaming a
        // null character pointer is undefined.
        EXPECT_EQ(__glLookupProcIndex(c.name), c.slot) << (c.name ? c.name : "(null)");
    }
    // A name is never read past its limit, terminated or not.
    char *unterminated = new char[kGlProcNameLimit + 1];
    // The block is filled to its last byte with no terminator and starts with gl, so the lookup
    // cannot turn it away by its prefix. It is on the heap at exactly limit + 1 bytes, which lets
    // the sanitizer catch a read beyond them.
    std::memset(unterminated, 'a', kGlProcNameLimit + 1);
    unterminated[0] = 'g';
    unterminated[1] = 'l';
    EXPECT_EQ(__glLookupProcIndex(unterminated), -1);
    delete[] unterminated;
}

// A context's string, built from one reading of the flags; a cut never
// writes past a short string (the sanitizer watches its block).
class ExtensionString : public ExtensionTable
{
  protected:
    // A minimal hardware context: 16 bytes from the context's own allocator, so that the counting
    // allocator sees the block and can make it fail. The pointer is kept in a slot of the
    // procedure table, which is why it is cast to a procedure type though nothing calls it.
    static uint32_t CreateHw(__GlContext *gc)
    {
        gc->hwProcs.slot[kGlHwContextWord] = reinterpret_cast<__GlHwProc>(gc->os.allocateArray(gc, 1, 16));
        gc->hwProcs.slot[kGlHwDestroyContext] = DestroyHw;
        // Zero, when the allocation failed, refuses the context, and __glCreateContext then has to
        // return null.
        return gc->hwProcs.slot[kGlHwContextWord] != nullptr;
    }
    static uintptr_t DestroyHw(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
    {
        // Counts the calls, so that a test can tell whether a creation that failed late gave the
        // hardware context back.
        destroys_++;
        // The block goes back to the allocator callbacks it came from; freed in another way, it
        // would stay in the live count that TearDown checks.
        gc->os.free(gc, reinterpret_cast<void *>(gc->hwProcs.slot[kGlHwContextWord]));
        return 1;
    }
    static inline uint32_t destroys_ = 0;
    void SetUp() override
    {
        ExtensionTable::SetUp();
        block_ = GlCountingAlloc::Block();
    }
    // Fills in the block anew on each call and can be called repeatedly. It does not make the
    // context current, and the caller owns the result: it has to be destroyed through
    // methods.destroyContext before TearDown counts the live allocations.
    __GlContext *Create()
    {
        record_.ops.createContext = CreateHw;
        block_.driverRecord = &record_;
        block_.wglContext = &owner_;
        return __glCreateContext(&block_, &config_);
    }
    void TearDown() override
    {
        // The contexts are destroyed by the tests, so the current pointer is cleared here to keep
        // a dead one from reaching the next test. The cut switch is driver-wide and is put back
        // for the same reason.
        __glSetCurrentContext(nullptr);
        glDriver.cutExtensions = 0;
        ExtensionTable::TearDown();
        // Zero live blocks means that the test destroyed the contexts it created and that failed
        // creations released what they had allocated.
        EXPECT_EQ(GlCountingAlloc::live, 0);
    }
    __GlOsCallbacks block_ = {};
    __GlDriverRecord record_ = {};
    __GlConfig config_ = {};
    // Serves as an owner by its address alone; the value is not used.
    int owner_ = 0;
};

// Row 322 is offered before row 6 on purpose: the string still lists row 6 first, which shows that
// the order comes from the table and not from the calls.
TEST_F(ExtensionString, OnlyOfferedRowsInRowOrderEachWithOneBlank)
{
    __glSetExtensionOffered(322, true);
    __glSetExtensionOffered(6, true);
    __GlContext *gc = Create();
    ASSERT_NE(gc, nullptr);
    EXPECT_EQ(std::string(gc->limits.extensions),
              "WGL_ARB_extensions_string WGL_EXT_extensions_string "
              "WGL_EXT_swap_control GL_ARB_multitexture GL_ARB_compatibility ");
    // Three rows from the load and the two offered here make five, so the valid indexes are 0 to
    // 4. Index 3 is the first row added and index 5 is one past the end.
    EXPECT_EQ(gc->limits.extensionCount, 5u);
    // The context keeps what it listed whatever later creations offer.
    __glSetExtensionOffered(6, false);
    EXPECT_STREQ(__glExtensionNameAt(gc, 3), "GL_ARB_multitexture");
    EXPECT_EQ(__glExtensionNameAt(gc, 5), nullptr);

    // The cut leaves a string of 163 characters or fewer as it is.
    __glSetCurrentContext(gc);
    glDriver.cutExtensions = 1;
    // A copy is needed because a cut changes the context's string in place, and a pointer would
    // follow the change. The string is 26 + 26 + 21 + 20 + 21 = 114 characters long, below the 163
    // at which cutting starts.
    const std::string before = gc->limits.extensions;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(__glGetString(GL_EXTENSIONS))), before);
    EXPECT_EQ(gc->methods.destroyContext(gc), 1u);
}

// Another thread's creation may change the flags while a string is built:
// the string is written from the one reading it was measured by.
TEST_F(ExtensionString, AStringBuiltWhileAnotherThreadOffersRowsStaysWithinItsBlock)
{
    std::atomic<bool> stop{false};
    std::thread offering([&] {
        // Flips the rows from 3 up between the even and the odd ones on each round, so two
        // readings of the flags taken at different moments can disagree on nearly the whole list.
        // The first three rows stay on throughout.
        for (uint32_t round = 0; !stop.load(); round++)
            for (uint32_t row = 3; row < kGlExtensionCount; row++)
                __glSetExtensionOffered(row, (row + round) % 2 == 0);
    });
    // One creation may miss the other thread's changes, so it is tried 100 times; the loop ends
    // early after a failed expectation to avoid repeating it.
    for (int i = 0; i < 100 && !HasFailure(); i++) {
        __GlContext *gc = Create();
        ASSERT_NE(gc, nullptr);
        const std::vector<std::string> names = Split(gc->limits.extensions);
        // The string, the count, the length and the list of rows have to come from the same
        // reading of the flags. The string is split and measured afresh and compared with the
        // other three, so a mismatch between any two readings shows.
        EXPECT_EQ(names.size(), gc->limits.extensionCount);
        EXPECT_EQ(std::strlen(gc->limits.extensions), gc->extensionLength);
        for (uint32_t k = 0; k < names.size(); k++) // a few names carry their own trailing blank
            EXPECT_EQ(names[k], Split(__glExtensionNameAt(gc, k)).at(0));
        EXPECT_EQ(gc->methods.destroyContext(gc), 1u);
    }
    // The flag has to be set before the join, since the other thread leaves its loop on nothing
    // else.
    stop = true;
    offering.join();
}

TEST_F(ExtensionString, AStringThatCannotBeAllocatedFailsTheCreationWithNothingLeft)
{
    // A fault at each allocation in turn, until the creation runs past them.
    int64_t allocations = -1;
    // With failIn at k, the allocation numbered k from zero fails. If a creation makes five
    // allocations, the rounds k = 0 to 4 fail and k = 5 succeeds, so the first round that succeeds
    // gives the number of allocations.
    for (int64_t k = 0; k < 200; k++) {
        GlCountingAlloc::failIn = k;
        __GlContext *gc = Create();
        // Switched off before the checks and the destruction, so that the pending fault cannot
        // strike a later allocation.
        GlCountingAlloc::failIn = -1;
        // Holds both ways: a created context has live blocks, and a failed creation has released
        // those it got before the fault.
        ASSERT_EQ(gc != nullptr, GlCountingAlloc::live > 0);
        if (gc) {
            EXPECT_EQ(gc->methods.destroyContext(gc), 1u);
            allocations = k;
            break;
        }
    }
    // Stays at -1 if no round succeeded within the limit, so this also catches a creation that
    // fails for a reason other than the injected fault.
    ASSERT_GT(allocations, 0);
    // The last is the string's: failing it gives the hardware context back.
    destroys_ = 0;
    // Numbers start at zero, so with n allocations the last is n - 1. By then the hardware context
    // exists, and its destroy procedure has to run exactly once.
    GlCountingAlloc::failIn = allocations - 1;
    EXPECT_EQ(Create(), nullptr);
    GlCountingAlloc::failIn = -1;
    EXPECT_EQ(destroys_, 1u);
    EXPECT_EQ(GlCountingAlloc::live, 0);
}

// Every area's rows are in the main template, and no two rows name a slot.
TEST(EntryTables, EveryRowIsInTheMainTemplateAndNoSlotIsNamedTwice)
{
    // The walk goes from the areas to the template: each row's entry must be the one the template
    // holds at that slot. The map remembers which area named a slot first.
    const __GlDispatchTable &main = __glMainTemplate();
    std::map<uint32_t, std::string> named;
    for (uint32_t t = 0; t < kGlEntryTableCount; t++) {
        const __GlEntryTable &area = kGlEntryTables[t]();
        EXPECT_GT(area.count, 0u) << area.area;
        for (uint32_t r = 0; r < area.count; r++) {
            const __GlEntryRow &row = area.rows[r];
            ASSERT_LT(row.slot, kGlSlotCount);
            // The insertion fails when the slot is already in the map, and the message then names
            // the area that had it and the one that repeats it.
            EXPECT_TRUE(named.emplace(row.slot, area.area).second)
                << kGlSlotNames[row.slot] << " in " << area.area << " and " << named[row.slot];
            EXPECT_EQ(main.entries[row.slot], row.entry) << kGlSlotNames[row.slot];
        }
    }
    // Names the small queries and the two flush calls outright, because the loop above would still
    // pass if an area left one of their rows out.
    for (uint32_t slot : {kGlSlotGetError, kGlSlotGetString, kGlSlotGetStringi, kGlSlotGetPointerv,
                          kGlSlotGetClipPlane, kGlSlotFinish, kGlSlotFlush})
        EXPECT_TRUE(named.count(slot)) << kGlSlotNames[slot];
}

// ---- Through the runtime on a board -----------------------------------------------------

LRESULT CALLBACK ExtWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class GlOnBoard : public GlDriverTest
{
  protected:
    void SetUp() override
    {
        // The base set-up runs first, and the window is made on top of it; TearDown goes the other
        // way round.
        GlDriverTest::SetUp();
        WNDCLASSA wc = {};
        wc.lpfnWndProc = ExtWindowProc;
        wc.lpszClassName = "ExtGlWindow";
        ASSERT_NE(RegisterClassA(&wc), 0);
        window_ = CreateWindowExA(0, "ExtGlWindow", "gl", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr,
                                  nullptr, nullptr, nullptr);
        dc_ = GetDC(window_);
        // A device context needs its pixel format before wglCreateContext accepts it, so this has
        // to come before the first Bind.
        SetPixelFormat(dc_, 1, nullptr);
    }
    void TearDown() override
    {
        // Tests change these driver-wide switches directly, so they are put back here even when a
        // test stops at a failed assertion.
        glDriver.cutExtensions = glDriver.reportStickyError = 0;
        // The runtime goes before the window and its device context, since contexts made by Bind
        // were created on that device context.
        runtime_.Unload();
        ReleaseDC(window_, dc_);
        DestroyWindow(window_);
        simdesktop::Reset();
        GlDriverTest::TearDown();
    }
    // A context made and bound through the runtime (null when refused).
    __GlContext *Bind()
    {
        // The driver is loaded on the first call only, so a second Bind in the same test adds a
        // context to the loaded driver and makes it current. Values a test writes into the
        // driver's switches before its first Bind may be overwritten by the load.
        if (!runtime_.Loaded()) {
            if (!Load())
                return nullptr;
            runtime_.SetCallbackProcs();
        }
        const HGLRC rc = wglCreateContext(dc_);
        if (!rc || !wglMakeCurrent(dc_, rc))
            return nullptr;
        // The handle is looked up by its 32-bit value to reach the driver's context behind it, so
        // that tests can inspect and change its fields. The returned pointer is borrowed and must
        // not be freed by the test.
        __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc)));
        return context ? context->gc : nullptr;
    }
    HWND window_ = nullptr;
    HDC dc_ = nullptr;
};

struct Board {
    uint16_t deviceId;
    // The number the expectations are written against; it has to agree with deviceId, which is
    // what the fixture passes on to choose the board.
    uint32_t chip;
};

class ExtensionsOnBoard : public GlOnBoard, public ::testing::WithParamInterface<Board>
{
  protected:
    // Set in the constructor because SetUp runs later, and the device has to be chosen by then.
    ExtensionsOnBoard() { deviceId_ = GetParam().deviceId; }

    // The driver loaded afresh for a program with the profile id (0: none),
    // a context bound; false when refused.
    bool LoadFor(uint32_t appId)
    {
        // Unloading makes the next Bind load the driver again. Without it the workaround flags of
        // the previous profile would stay in force.
        runtime_.Unload();
        const std::string database = sim::sandbox::HostPath("c:\\windows\\system32\\QxApp.cfg");
        // Deletes the profile written for the previous program, so that id 0 really runs without
        // one. The result is ignored because on the first round there may be no file.
        std::remove(database.c_str());
        if (appId)
            PutAppDatabase(appId);
        return Bind() != nullptr;
    }
    void Check(uint32_t flags);
};

void ExtensionsOnBoard::Check(uint32_t flags)
{
    const Board &b = GetParam();
    __GlContext *gc = __glCurrentContext();
    // Comes first because all the expectations below are worked out from flags; with other bits
    // set they would compare against the wrong lists. The assertion leaves Check alone, so the
    // test goes on to the next profile.
    ASSERT_EQ(glDriver.workarounds.flags, flags) << "the profile's workaround bits";
    const char *text = At<GetStringFn>(kGlSlotGetString)(GL_EXTENSIONS);
    ASSERT_NE(text, nullptr);
    const std::string string = text;
    const std::vector<std::string> names = Split(string);
    const std::set<std::string> expected = ExpectedSet(b.chip, flags);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    // The set comparison above hides a repeated name, so the sizes are compared too: a row listed
    // twice makes the vector longer than the set.
    EXPECT_EQ(names.size(), expected.size()) << "each row once";
    // Adds each name and one blank. A doubled separator or a missing last one changes the total,
    // though Split would not notice either.
    size_t length = 0;
    for (const std::string &n : names)
        length += n.size() + 1;
    EXPECT_EQ(string.size(), length) << "one blank after each name, the last too";
    EXPECT_EQ(string.back(), ' ');
    // Row order.
    std::map<std::string, uint32_t> rowOf;
    // Goes from the last row down to 0, so that a name standing in more than one row ends up with
    // its lowest row number.
    for (uint32_t row = kGlExtensionCount; row-- > 0;)
        rowOf[std::string(kGlExtensionRows[row].name)] = row;
    for (size_t i = 1; i < names.size(); i++)
        EXPECT_LT(rowOf[names[i - 1]], rowOf[names[i]]) << names[i - 1] << " before " << names[i];
    // The count and glGetStringi walk the same list.
    EXPECT_EQ(gc->limits.extensionCount, names.size());
    // The names are fetched one at a time by index and compared with the split string, which ties
    // glGetStringi to the same rows in the same order.
    auto getStringi = ByName<GetStringiFn>("glGetStringi");
    ASSERT_NE(getStringi, nullptr);
    for (uint32_t i = 0; i < names.size(); i++)
        EXPECT_STREQ(getStringi(GL_EXTENSIONS, i), names[i].c_str());

    const bool newer = !(flags & 1u << 3);
    // Restates a few of the names outright, independently of the lists: count gives 0 or 1, so the
    // latc name is expected exactly when bit 3 is clear and the chip is not 12.
    EXPECT_EQ(expected.count("GL_EXT_texture_compression_latc"), newer && b.chip != 12);
    EXPECT_EQ(expected.count("GL_ARB_shader_objects") + expected.count("GL_EXT_framebuffer_object") +
                  expected.count("GL_EXT_texture_sRGB"),
              newer ? 3u : 0u);
    // Bit 3 is tested before the chip, so with it set all four boards report the 7300 name. For
    // chip 13 that means 7100 without the bit and 7300 with it; with the bit clear, the final
    // branch is reached by chip 16.
    const char *renderer = !newer || b.chip == 12 || b.chip == 14 ? "Qxorva Talvex 7300 Series"
                           : b.chip == 13                         ? "Qxorva Talvex 7100 Series"
                                                                  : "Qxorva Talvex 7200 Series";
    EXPECT_STREQ(At<GetStringFn>(kGlSlotGetString)(GL_RENDERER), renderer);
    EXPECT_STREQ(At<GetStringFn>(kGlSlotGetString)(GL_VENDOR), "Qxorva Co. Ltd");
    EXPECT_STREQ(At<GetStringFn>(kGlSlotGetString)(GL_VERSION), "3.0 19.01.20k");
    EXPECT_STREQ(At<GetStringFn>(kGlSlotGetString)(GL_SHADING_LANGUAGE_VERSION), "1.30");
    // What names resolve follows the rows: the stencil face call only with
    // its extension, the ATI element array only without bit 27.
    EXPECT_EQ(wglGetProcAddress("glActiveStencilFaceEXT") != nullptr, !(flags & 1u << 29));
    EXPECT_EQ(wglGetProcAddress("glElementPointerATI") != nullptr, !(flags & 1u << 27));
    // glBindVertexArray stands for the group that bit 3 removes: its name must stop resolving
    // along with the extension string entry.
    EXPECT_EQ(wglGetProcAddress("glBindVertexArray") != nullptr, newer);
}

// Each chip with no workaround and with bits 3, 27 and 29 (profiles 147,
// 284 and 94; 94 also sets bits 4 and 7).
TEST_P(ExtensionsOnBoard, TheStringListsExactlyTheRowsOfTheChipAndTheWorkarounds)
{
    const std::pair<uint32_t, uint32_t> programs[] = {{0, 0}, {147, 0x8}, {284, 0x8000000}, {94, 0x20000090}};
    // Each round reloads the driver, and four boards with four profiles give sixteen full checks.
    // The trace adds the profile id to a failure, since the checks themselves are shared.
    for (const auto &[appId, flags] : programs) {
        SCOPED_TRACE("profile " + std::to_string(appId));
        ASSERT_TRUE(LoadFor(appId));
        Check(flags);
    }
}

INSTANTIATE_TEST_SUITE_P(Gl, ExtensionsOnBoard,
                         ::testing::Values(Board{0x9020, 12}, Board{0x9040, 13}, Board{0x6122, 14},
                                           Board{0x9060, 16}),
                         [](const ::testing::TestParamInfo<Board> &board) {
                             // Gives instance names such as Chip12. The framework accepts letters,
                             // digits and underscores here and needs the names to differ, so two
                             // boards with the same chip number would clash.
                             return "Chip" + std::to_string(board.param.chip);
                         });

// Adds nothing to the fixture; it exists to give these tests a suite name of their own.
class StringQueries : public GlOnBoard
{
};

TEST_F(StringQueries, TheBackEndsLimitsOverTheFrontEndsDefaults)
{
    __GlContext *gc = Bind();
    ASSERT_NE(gc, nullptr);
    const __GlLimits &l = gc->limits;
    const __GlProgramLimits &p = l.program;
    // The limits are compared as unsigned words, so the smallest texel offset, -8, is cast on both
    // sides and compared as 0xFFFFFFF8. The level count follows from the texture size: 8192 is 2
    // to the 13th, and with the 1-texel level that makes 14. The second level count stays at the
    // front end's 12.
    const struct {
        const char *what;
        uint32_t value, expected;
    } words[] = {
        {"lights", l.maxLights, 8},
        {"query counter bits", l.queryCounterBits, 64},
        {"viewport width", l.maxViewportWidth, 8192},
        {"viewport height", l.maxViewportHeight, 8192},
        {"draw buffers", l.maxDrawBuffers, 8},
        {"texture size", l.maxTextureSize, 8192},
        {"levels", l.mipmapLevels, 14},
        {"array layers", l.maxArrayTextureLayers, 512},
        {"texture buffer", l.maxTextureBufferSize, 0x8000000},
        {"vertex units", l.maxVertexTextureImageUnits, 16},
        {"combined units", l.maxCombinedTextureImageUnits, 32},
        {"min texel offset", uint32_t(l.minProgramTexelOffset), uint32_t(-8)},
        {"max texel offset", l.maxProgramTexelOffset, 7},
        {"geometry units", l.maxGeometryTextureImageUnits, 16},
        {"geometry varyings", l.maxGeometryVaryingComponents, 1020},
        {"vertex varyings", l.maxVertexVaryingComponents, 384},
        {"varying floats", l.maxVaryingFloats, 60},
        {"geometry uniforms", l.maxGeometryUniformComponents, 65536},
        {"geometry vertices", l.maxGeometryOutputVertices, 1024},
        {"geometry components", l.maxGeometryTotalOutputComponents, 1024},
        {"vertex uniforms", l.maxVertexUniformComponents, 65536},
        {"fragment uniforms", l.maxFragmentUniformComponents, 65536},
        {"bindable vertex", l.maxVertexBindableUniforms, 13},
        {"bindable fragment", l.maxFragmentBindableUniforms, 13},
        {"bindable geometry", l.maxGeometryBindableUniforms, 13},
        {"bindable size", l.maxBindableUniformSize, 16384},
        {"after the five 0xFFFF words", l.further0[0], 0xFFFF},
        {"and the next", l.further0[1], 0xFFFF},
        {"then 16", l.further0[2], 16},
        {"then 4096", l.further0[3], 4096},
        {"vertex native instructions", p.nativeInstructions[0], 4096},
        {"fragment native instructions", p.nativeInstructions[1], 4096},
        {"vertex temporaries", p.temporaries[0], 32},
        {"fragment temporaries", p.temporaries[1], 32},
        {"vertex parameters", p.parameters[0], 256},
        {"fragment parameters", p.parameters[1], 224},
        {"vertex further", p.further[0], 16},
        {"fragment further", p.further[1], 16},
        {"vertex address registers", p.addressRegisters[0], 1},
        {"fragment address registers", p.addressRegisters[1], 1},
        {"vertex locals", p.localParameters[0], 96},
        {"fragment locals", p.localParameters[1], 24},
        {"vertex environment", p.envParameters[0], 256},
        {"fragment environment", p.envParameters[1], 24},
        {"ALU instructions", p.aluInstructions, 4096},
        {"texture instructions", p.texInstructions, 32},
        {"texture indirections", p.texIndirections, 40},
        {"flag byte 1", l.flags[0], 0},
        {"flag byte 2", l.flags[1], 1},
        {"flag byte 3", l.flags[2], 1},
        {"flag byte 4", l.flags[3], 1},
        {"renderbuffer size", l.maxRenderbufferSize, 8192},
        {"the word after it", l.unnamed2048, 8192},
        {"samples", l.maxSamples, 8},
        {"feedback interleaved", l.maxTransformFeedbackInterleavedComponents, 64},
        {"feedback separate", l.maxTransformFeedbackSeparateComponents, 4},
        {"feedback attributes", l.maxTransformFeedbackSeparateAttribs, 4},
        {"the last word", l.unnamedLast, 1024},
        // The front end's defaults the back end leaves.
        {"clip planes", l.maxClipPlanes, 6},
        {"texture units", l.maxTextureUnits, 8},
        {"second level count", l.mipmapLevels2, 12},
        {"anisotropy", l.maxAnisotropy, 16},
        {"pixel map table", l.maxPixelMapTable, 0},
        {"(int) 256", l.unnamed256, 256},
    };
    for (const auto &w : words)
        EXPECT_EQ(w.value, w.expected) << w.what;
    // Exact comparison is sound here because the expected values are float literals: 0.1f is
    // rounded the same way on both sides.
    EXPECT_EQ(l.pointSizeMax, 64.0f);
    EXPECT_EQ(l.lineWidthMax, 128.0f);
    EXPECT_EQ(l.pointSizeMin, 0.5f);
    EXPECT_EQ(l.lineWidthMin, 0.1f);
}

// The driver-wide switches come from the kernel driver's adapter record at
// the load: it asks for error reports and leaves the extension string and
// GL_CLAMP alone.
TEST_F(StringQueries, TheKernelsSwitchWordsSetTheDriverWideSwitchesAtTheLoad)
{
    // The three switches are set to the opposite of what the load should give, so the expectations
    // below can hold only if the load has written them.
    glDriver.cutExtensions = 1;
    glDriver.reportStickyError = 0;
    glDriver.clampCode5 = 1;
    __GlContext *gc = Bind();
    ASSERT_NE(gc, nullptr);
    auto getError = At<GetErrorFn>(kGlSlotGetError);
    auto getString = At<GetStringFn>(kGlSlotGetString);
    ASSERT_TRUE(getError && getString);
    EXPECT_EQ(getString(0x1234), nullptr);
    EXPECT_EQ(getError(), uint32_t(GL_INVALID_ENUM)) << "errors are reported";
    const std::string extensions = reinterpret_cast<const char *>(getString(GL_EXTENSIONS));
    // A string of 163 characters or fewer is never cut, so the length is required first; otherwise
    // the check for the dots at position 160 would prove nothing.
    ASSERT_GT(extensions.size(), 163u);
    EXPECT_NE(extensions.substr(160, 3), "...") << "the string stays whole";
    // Shows that the load took back the 1 put into clampCode5 above; 2 is the code with that
    // switch off.
    EXPECT_EQ(__glHwWrapMode(gl::GL_CLAMP), 2u);
}

TEST_F(StringQueries, GetErrorReportsTheFirstErrorOnceOrClearsItWhenReportingIsOff)
{
    __GlContext *gc = Bind();
    ASSERT_NE(gc, nullptr);
    auto getError = At<GetErrorFn>(kGlSlotGetError);
    auto getString = At<GetStringFn>(kGlSlotGetString);
    auto getStringi = ByName<GetStringiFn>("glGetStringi");
    ASSERT_TRUE(getError && getString && getStringi);
    glDriver.reportStickyError = 1;
    EXPECT_EQ(getString(0x1234), nullptr);
    // A second error of another kind, GL_INVALID_VALUE, while the first is pending. It is dropped,
    // so the next two calls give GL_INVALID_ENUM and then 0.
    EXPECT_EQ(getStringi(GL_EXTENSIONS, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(getError(), uint32_t(GL_INVALID_ENUM)) << "the first error";
    EXPECT_EQ(getError(), 0u);
    // Off: the error is cleared and never reported.
    glDriver.reportStickyError = 0;
    getString(0x1234);
    // This call returns 0 but still clears the pending error, as the call after reporting is
    // switched back on shows.
    EXPECT_EQ(getError(), 0u);
    glDriver.reportStickyError = 1;
    EXPECT_EQ(getError(), 0u) << "cleared while reporting was off";
    // Between glBegin and glEnd nothing is read: GL_INVALID_OPERATION joins
    // unless an error is pending.
    gc->beginState = kGlInBegin;
    // Inside Begin/End glGetError itself is the error: it returns 0 and records
    // GL_INVALID_OPERATION, which can be read after the state returns to idle.
    EXPECT_EQ(getError(), 0u);
    EXPECT_EQ(getString(GL_VENDOR), nullptr);
    gc->beginState = kGlIdle;
    EXPECT_EQ(getError(), uint32_t(GL_INVALID_OPERATION));
    // Now an error is pending before the refused call. That call neither returns it nor replaces
    // it, so GL_INVALID_VALUE is still there afterwards.
    gc->error = GL_INVALID_VALUE;
    gc->beginState = kGlInBegin;
    EXPECT_EQ(getError(), 0u);
    gc->beginState = kGlIdle;
    EXPECT_EQ(getError(), uint32_t(GL_INVALID_VALUE));
}

TEST_F(StringQueries, TheCutExtensionStringStaysCutAndForwardCompatibleContextsRefuseIt)
{
    __GlContext *gc = Bind();
    ASSERT_NE(gc, nullptr);
    auto getString = At<GetStringFn>(kGlSlotGetString);
    const std::string whole = getString(GL_EXTENSIONS);
    ASSERT_GT(whole.size(), 163u);
    glDriver.cutExtensions = 1;
    const std::string cut = getString(GL_EXTENSIONS);
    // The first 160 characters and three dots make 163, the length a cut string has from then on.
    // The cut may fall in the middle of a name.
    EXPECT_EQ(cut, whole.substr(0, 160) + "...");
    glDriver.cutExtensions = 0;
    // The cut was written into the context's own string, so switching it off does not bring the
    // rest back.
    EXPECT_EQ(std::string(getString(GL_EXTENSIONS)), cut) << "the cut stays";
    EXPECT_STREQ(ByName<GetStringiFn>("glGetStringi")(GL_EXTENSIONS, 0), "WGL_ARB_extensions_string")
        << "the rows are still listed whole";

    // Workaround bit 5 of a context cuts its string too.
    __GlContext *second = Bind();
    ASSERT_NE(second, nullptr);
    // The bit is set after the context was created, so the query reads it at the time of the call.
    // The driver-wide switch is 0 at this point, which leaves the workaround as the sole cause of
    // the cut.
    __glHwContextOf(second)->device.workarounds->flags |= 1u << 5;
    EXPECT_EQ(std::strlen(getString(GL_EXTENSIONS)), 163u);

    // A forward-compatible context has no GL_EXTENSIONS string; glGetStringi
    // still answers.
    glDriver.reportStickyError = 1;
    // Bit 0x100 of the profile word marks the context as forward-compatible. Setting it by hand is
    // enough for glGetString, but the call tables stay ordinary; BindForwardCompatible does that
    // part too.
    second->profileWord |= 0x100;
    EXPECT_EQ(getString(GL_EXTENSIONS), nullptr);
    EXPECT_EQ(At<GetErrorFn>(kGlSlotGetError)(), uint32_t(GL_INVALID_OPERATION));
    EXPECT_STREQ(ByName<GetStringiFn>("glGetStringi")(GL_EXTENSIONS, 0), "WGL_ARB_extensions_string");
}

TEST_F(StringQueries, BadNamesIndexesPlanesAndPointerNamesWriteNothing)
{
    __GlContext *gc = Bind();
    ASSERT_NE(gc, nullptr);
    glDriver.reportStickyError = 1;
    auto getError = At<GetErrorFn>(kGlSlotGetError);
    auto getStringi = ByName<GetStringiFn>("glGetStringi");
    auto getPointerv = At<GetPointervFn>(kGlSlotGetPointerv);
    auto getClipPlane = At<GetClipPlaneFn>(kGlSlotGetClipPlane);
    ASSERT_TRUE(getError && getStringi && getPointerv && getClipPlane);
    // One past the last valid index, so it is the nearest value that must fail; the check after
    // the loop takes count - 1 as the nearest that must succeed.
    const uint32_t count = gc->limits.extensionCount;
    const struct {
        uint32_t name, index, error;
    } stringi[] = {{GL_EXTENSIONS, count, GL_INVALID_VALUE},
                   {GL_EXTENSIONS, 0xFFFFFFFFu, GL_INVALID_VALUE},
                   {GL_VENDOR, 0, GL_INVALID_ENUM},
                   {0, 0, GL_INVALID_ENUM}};
    for (const auto &c : stringi) {
        EXPECT_EQ(getStringi(c.name, c.index), nullptr) << c.name << " " << c.index;
        EXPECT_EQ(getError(), c.error) << c.name << " " << c.index;
    }
    EXPECT_NE(getStringi(GL_EXTENSIONS, count - 1), nullptr);

    // The first two values lie directly on either side of the six valid planes, offsets 0 to 5.
    // The last is the largest unsigned value and tests that a range check does not wrap.
    const uint32_t planes[] = {GL_CLIP_PLANE0 - 1, GL_CLIP_PLANE0 + 6, 0, 0xFFFFFFFFu};
    for (uint32_t plane : planes) {
        double equation[4] = {7, 7, 7, 7};
        getClipPlane(plane, equation);
        EXPECT_EQ(getError(), uint32_t(GL_INVALID_ENUM)) << plane;
        // Four untouched sevens add up to 28.
        EXPECT_EQ(equation[0] + equation[1] + equation[2] + equation[3], 28.0) << "nothing written";
    }
    double equation[4] = {7, 7, 7, 7};
    getClipPlane(GL_CLIP_PLANE0 + 5, equation);
    EXPECT_EQ(getError(), 0u);
    EXPECT_EQ(std::vector<double>(equation, equation + 4), std::vector<double>(4, 0.0))
        << "a new context's plane";

    // The variable starts with its own address, a value that cannot be null, so an untouched
    // result can be told from one that was written as null.
    void *pointer = &pointer;
    getPointerv(0x1234, &pointer);
    EXPECT_EQ(getError(), uint32_t(GL_INVALID_ENUM));
    EXPECT_EQ(pointer, &pointer);
    for (uint32_t pname : {0x0DF0u, 0x0DF3u, 0x808Eu, 0x8092u, 0x845Du, 0x876Au}) {
        pointer = &pointer;
        getPointerv(pname, &pointer);
        EXPECT_EQ(getError(), 0u) << pname;
        EXPECT_EQ(pointer, nullptr) << "a new context holds no client pointer";
    }
    // Both queries are refused inside Begin/End, but one error is kept for the two of them, so a
    // single glGetError empties it.
    gc->beginState = kGlInBegin;
    pointer = &pointer;
    getPointerv(0x808E, &pointer);
    getClipPlane(GL_CLIP_PLANE0, equation);
    gc->beginState = kGlIdle;
    EXPECT_EQ(getError(), uint32_t(GL_INVALID_OPERATION));
    EXPECT_EQ(pointer, &pointer);
}

TEST_F(StringQueries, ProcAddressesNeedACurrentContextAndFollowTheRows)
{
    ASSERT_TRUE(Load());
    runtime_.SetCallbackProcs();
    // The debug output is cleared first, so that the message found below comes from this lookup
    // and not from the load.
    sim::debug::Clear();
    EXPECT_EQ(wglGetProcAddress("glGetStringi"), nullptr) << "no current context";
    EXPECT_TRUE(sim::debug::Contains("System Error: (6):wglGetProcAddress"));
    ASSERT_NE(Bind(), nullptr);
    // The lookup gives the runtime's forwarder for the slot, not the driver's entry, so a pointer
    // kept by a program reaches whichever context is current. The ARB name leads to the slot named
    // without the suffix.
    EXPECT_EQ(reinterpret_cast<__GlProc>(wglGetProcAddress("glGenQueriesARB")),
              __wglForwarderTable.entries[kGlSlotGenQueries]);
    EXPECT_EQ(reinterpret_cast<__GlProc>(wglGetProcAddress("glLockArraysEXT")),
              __wglForwarderTable.entries[kGlSlotLockArraysEXT]);
    // The same name resolves to slot 769 in the lookup test once row 234 is offered; here the back
    // end does not offer it.
    EXPECT_EQ(wglGetProcAddress("glBeginOcclusionQueryNV"), nullptr)
        << "GL_NV_occlusion_query is not offered";
    EXPECT_EQ(wglGetProcAddress("glFooBar"), nullptr);
    EXPECT_EQ(wglGetProcAddress(nullptr), nullptr);
}

// ---- Forward-compatible entries ---------------------------------------------------------

class ForwardCompatibleEntries : public GlOnBoard
{
  protected:
    // What applying the attributes does for a forward-compatible request.
    __GlContext *BindForwardCompatible()
    {
        __GlContext *gc = Bind();
        if (!gc)
            return nullptr;
        gc->profileWord |= 0x100;
        // The order matters: the template fills the whole table, and the forward-compatible fill
        // then overwrites some of its slots with wrappers. Copied the other way round, the
        // template would wipe them out. Table A, the active one, receives the finished copy last.
        gc->tableB = __glMainTemplate();
        __glFillForwardCompatibleTable(gc, &gc->tableB);
        __glSetActiveTable(gc, &gc->tableA);
        gc->tableA = gc->tableB;
        return gc;
    }
    static __GlNameTable *Table(__GlContext *gc, __GlNameTable **slot, const __GlNameTableKind &kind)
    {
        // Creates the table on first use and stores it in the context's own field, so the driver's
        // lookups and the test see the same names. Later calls for the same field return the table
        // already there.
        if (!*slot)
            *slot = __glNamesCreate(gc, kind, [](__GlContext *, void *) { return true; });
        return *slot;
    }
};

TEST_F(ForwardCompatibleEntries, EveryDeprecatedCallRecordsTheErrorOnceAndAnswersItsValue)
{
    __GlContext *gc = BindForwardCompatible();
    ASSERT_NE(gc, nullptr);
    // The set drops repeated slots, so 327 is the number of different deprecated entries, whatever
    // the length of the array.
    EXPECT_EQ(std::set<uint16_t>(std::begin(kGlFcDeprecatedSlots), std::end(kGlFcDeprecatedSlots)).size(),
              327u);
    for (uint16_t slot : kGlFcDeprecatedSlots) {
        const auto entry = reinterpret_cast<__GlProc>(wglGetProcAddress(kGlSlotNames[slot]));
        ASSERT_NE(entry, nullptr) << kGlSlotNames[slot];
        // The error is cleared for each slot, since a value left by the slot before would make the
        // check pass without the call recording anything.
        gc->error = 0;
        const Called c = CallWords(entry, {1, 2, 3}, kGlSlotArgBytes[slot]);
        EXPECT_EQ(c.spDelta, 0) << kGlSlotNames[slot];
        EXPECT_EQ(c.result, 0u) << kGlSlotNames[slot];
        EXPECT_EQ(gc->error, uint32_t(GL_INVALID_OPERATION)) << kGlSlotNames[slot];
        // A second call with an error already pending has to leave it as it is.
        gc->error = GL_INVALID_VALUE;
        CallWords(entry, {1, 2, 3}, kGlSlotArgBytes[slot]);
        EXPECT_EQ(gc->error, uint32_t(GL_INVALID_VALUE)) << "the first error stays: " << kGlSlotNames[slot];
    }
}

TEST_F(ForwardCompatibleEntries, BindsPassNameZeroAndGeneratedNamesOnly)
{
    __GlContext *gc = BindForwardCompatible();
    ASSERT_NE(gc, nullptr);
    const struct {
        // The position of the object name among the argument words. For glBindBuffer(target,
        // buffer) it is 1, for glBindBufferRange(target, index, buffer, ...) it is 2, and
        // glBindVertexArray has the name as its sole word, 0.
        uint32_t slot, arg;
        __GlNameTable **table;
        __GlNameTableKind kind;
    } binds[] = {
        {kGlSlotBindBuffer, 1, &gc->bufferNames, kGlNamesBuffers},
        {kGlSlotBindBufferRange, 2, &gc->bufferNames, kGlNamesBuffers},
        {kGlSlotBindBufferBase, 2, &gc->bufferNames, kGlNamesBuffers},
        {kGlSlotBindBufferOffsetEXT, 2, &gc->bufferNames, kGlNamesBuffers},
        {kGlSlotBindTexture, 1, &gc->textureNames, kGlNamesTextures},
        {kGlSlotBindProgramARB, 1, &gc->arbProgramNames, kGlNamesArbPrograms},
        {kGlSlotBindFramebuffer, 1, &gc->framebufferNames, kGlNamesFramebuffers},
        {kGlSlotBindRenderbuffer, 1, &gc->renderbufferNames, kGlNamesRenderbuffers},
        {kGlSlotBindVertexArray, 0, &gc->vertexArrayNames, kGlNamesVertexArrays},
    };
    for (const auto &b : binds) {
        __GlNameTable *table = Table(gc, b.table, b.kind);
        ASSERT_NE(table, nullptr);
        // Generates two neighbouring names and deletes the second. That gives one live name, one
        // that was live once, and 77 as one never generated; generating many more names here could
        // reach 77 and break that case.
        const uint32_t fresh = __glNamesAddRange(gc, table, 2);
        ASSERT_NE(fresh, 0u);
        ASSERT_TRUE(__glNamesRemoveRange(gc, table, fresh + 1, 1)); // generated, then deleted
        const __GlProc wrapper = gc->tableA.entries[b.slot];
        // In a forward-compatible context the replacement goes behind the wrapper and not into
        // table A, so the recorder shows what the wrapper lets through.
        __glReplaceEntry(gc, b.slot, RecordingFor(b.slot));
        EXPECT_EQ(gc->tableA.entries[b.slot], wrapper) << "the wrapper stays: " << kGlSlotNames[b.slot];
        const struct {
            uint32_t name;
            bool passes;
        } names[] = {{0, true}, {fresh, true}, {77, false}, {fresh + 1, false}};
        for (const auto &n : names) {
            // The filler 0x11 in the other words makes a changed, moved or zeroed argument visible
            // when the recorded words are compared.
            std::vector<uint32_t> words(8, 0x11);
            words[b.arg] = n.name;
            gc->error = 0;
            g_inner = {};
            // Called through the runtime's stub, as a program would call it, so the stub, the
            // active table, the wrapper and the recorder are all on the path.
            const Called c = CallWords(__glStubOf(b.slot), words, kGlSlotArgBytes[b.slot]);
            EXPECT_EQ(c.spDelta, 0);
            EXPECT_EQ(g_inner.calls, n.passes ? 1u : 0u) << kGlSlotNames[b.slot] << " name " << n.name;
            EXPECT_EQ(gc->error, n.passes ? 0u : uint32_t(GL_INVALID_OPERATION))
                << kGlSlotNames[b.slot] << " name " << n.name;
            if (n.passes) {
                EXPECT_EQ(c.result, 0x600Du);
                EXPECT_EQ(std::vector<uint32_t>(g_inner.words, g_inner.words + kGlSlotArgBytes[b.slot] / 4),
                          std::vector<uint32_t>(words.begin(), words.begin() + kGlSlotArgBytes[b.slot] / 4))
                    << "the arguments unchanged";
            }
        }
        // Between glBegin and glEnd even name 0 is refused.
        gc->beginState = kGlInBegin;
        gc->error = 0;
        g_inner = {};
        // An empty list is padded with zeros, so the name is 0, which passed a moment ago; the
        // refusal can come only from the Begin/End state.
        CallWords(__glStubOf(b.slot), {}, kGlSlotArgBytes[b.slot]);
        gc->beginState = kGlIdle;
        EXPECT_EQ(g_inner.calls, 0u);
        EXPECT_EQ(gc->error, uint32_t(GL_INVALID_OPERATION));
    }
}

TEST_F(ForwardCompatibleEntries, DeprecatedModesCapabilitiesAndClientArraysAreRefusedFirst)
{
    __GlContext *gc = BindForwardCompatible();
    ASSERT_NE(gc, nullptr);
    struct Case {
        // The first argument of the call: the primitive mode, the capability or the attribute
        // index, depending on the slot. The remaining words are fixed as 0 and 3 and padded with
        // zeros.
        uint32_t slot, word;
        bool passes;
    };
    // The wrappers refuse known deprecated values and nothing else: the unknown capability 0x1234
    // passes, and judging it is left to the entry behind. The glVertexAttribPointer case runs in a
    // new context for which the test has bound no buffer.
    const Case cases[] = {
        {kGlSlotDrawArrays, 7, false},
        {kGlSlotDrawArrays, 4, true},
        {kGlSlotDrawElements, 8, false},
        {kGlSlotDrawElements, 4, true},
        {kGlSlotDrawArraysInstancedARB, 9, false},
        {kGlSlotDrawElementsInstancedARB, 7, false},
        {kGlSlotDrawRangeElements, 9, false},
        {kGlSlotDrawRangeElements, 6, true},
        {kGlSlotEnable, 0x0B50, false},
        {kGlSlotEnable, 0x0B71, true},
        {kGlSlotEnable, 0x8513, true},
        {kGlSlotEnable, 0x1234, true},
        {kGlSlotDisable, 0x8861, false},
        {kGlSlotDisable, 0x4007, false},
        {kGlSlotVertexAttribPointer, 0, false},
    };
    // First the ordinary entries the template holds, then entries put in
    // later (as the array path's re-selection does): the test runs first
    // either way.
    for (int round = 0; round < 2; round++) {
        if (round == 1)
            for (const Case &c : cases)
                __glReplaceEntry(gc, c.slot, RecordingFor(c.slot));
        for (const Case &c : cases) {
            gc->error = 0;
            g_inner = {};
            const Called call = CallWords(__glStubOf(c.slot), {c.word, 0, 3}, kGlSlotArgBytes[c.slot]);
            EXPECT_EQ(call.spDelta, 0);
            // A refused call is checked in both rounds. One that passes is checked further in the
            // second round alone, because in the first it runs the ordinary entry, which does not
            // record and may raise errors of its own.
            if (!c.passes) {
                EXPECT_EQ(gc->error, uint32_t(GL_INVALID_OPERATION)) << kGlSlotNames[c.slot] << " " << c.word;
                EXPECT_EQ(g_inner.calls, 0u);
            } else if (round == 1) {
                EXPECT_EQ(g_inner.calls, 1u) << kGlSlotNames[c.slot] << " " << c.word;
                EXPECT_EQ(g_inner.words[0], c.word);
                EXPECT_EQ(gc->error, 0u);
            }
        }
    }
    // glEnable and glDisable leave Begin/End to the entries they call.
    gc->beginState = kGlInBegin;
    // The recorder from the second round is still behind glEnable, so one call counted inside
    // Begin/End shows that this wrapper passes it on, whereas the bind wrappers refuse there.
    g_inner = {};
    CallWords(__glStubOf(kGlSlotEnable), {0x0B71}, 4);
    gc->beginState = kGlIdle;
    EXPECT_EQ(g_inner.calls, 1u);

    // An ordinary context takes a replaced entry into table A itself.
    __GlContext *ordinary = Bind();
    ASSERT_NE(ordinary, nullptr);
    __glReplaceEntry(ordinary, kGlSlotDrawArrays, RecordingFor(kGlSlotDrawArrays));
    // Here the replacement itself stands in table A, with no wrapper in front. Mode 7, refused
    // above, therefore reaches the recorder.
    EXPECT_EQ(ordinary->tableA.entries[kGlSlotDrawArrays], RecordingFor(kGlSlotDrawArrays));
    g_inner = {};
    CallWords(__glStubOf(kGlSlotDrawArrays), {7, 0, 4}, 12);
    EXPECT_EQ(g_inner.calls, 1u) << "quads are drawn in an ordinary context";
}

} // namespace gl_extensions_test
