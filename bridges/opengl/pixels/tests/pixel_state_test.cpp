// Pixel store, transfer, zoom and map state through the entry stubs of a
// context the runtime created and made current; the component scale tables
// of a 5-6-5 configuration.
#include <cmath>
#include <limits>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "counting_alloc.h"
#include "gl_fixture.h"
#include "pixels/pixel_state.h"

namespace gl_pixel_state_test
{

// The stub's address comes from its slot at every call. The cast goes through void * before it
// reaches F, so the compiler can't check the signature: F has to match the entry's arguments and
// its WINAPI convention, or the call reads wrong arguments.
template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
// Pastes the name onto kGlSlot, so a wrapper reaches the entry whose slot constant carries the
// same name, and a misspelt one fails to compile.
#define PX_CALL(name, sig) Stub<sig>(kGlSlot##name)
using U = uint32_t;
using I = int32_t;

void PixelStorei(U p, I v) { PX_CALL(PixelStorei, void(WINAPI *)(U, I))(p, v); }
void PixelStoref(U p, float v) { PX_CALL(PixelStoref, void(WINAPI *)(U, float))(p, v); }
void PixelTransferf(U p, float v) { PX_CALL(PixelTransferf, void(WINAPI *)(U, float))(p, v); }
void PixelTransferi(U p, I v) { PX_CALL(PixelTransferi, void(WINAPI *)(U, I))(p, v); }
void PixelZoom(float x, float y) { PX_CALL(PixelZoom, void(WINAPI *)(float, float))(x, y); }
void PixelMapfv(U m, I n, const float *v) { PX_CALL(PixelMapfv, void(WINAPI *)(U, I, const float *))(m, n, v); }
void PixelMapuiv(U m, I n, const U *v) { PX_CALL(PixelMapuiv, void(WINAPI *)(U, I, const U *))(m, n, v); }
void PixelMapusv(U m, I n, const uint16_t *v)
{
    PX_CALL(PixelMapusv, void(WINAPI *)(U, I, const uint16_t *))(m, n, v);
}
void GetPixelMapfv(U m, float *v) { PX_CALL(GetPixelMapfv, void(WINAPI *)(U, float *))(m, v); }
void GetPixelMapuiv(U m, U *v) { PX_CALL(GetPixelMapuiv, void(WINAPI *)(U, U *))(m, v); }
void GetPixelMapusv(U m, uint16_t *v) { PX_CALL(GetPixelMapusv, void(WINAPI *)(U, uint16_t *))(m, v); }

// Tests change state through the stubs and then read the result straight from gc_, so a setter is
// checked without relying on the matching getter.
class GlPixelState : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("PixelStateGlWindow");
        // A fatal failure inside the helper only returns from the helper. Without this check the
        // next line could use a context that was not opened.
        if (HasFatalFailure())
            return;
        // Drops an error left by creation, so that the first TakeError of a test reports its own
        // calls.
        gc_->error = 0;
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // Reads and clears in one step. GL keeps an error until it is read, so a code left in place
    // would show up in a later check.
    uint32_t TakeError()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
    // The map enums are consecutive, so the offset from the first one is the index. There is no
    // range check: the argument must be one of the kGlPixelMaps valid names.
    const __GlPixelMap &Map(uint32_t map) const { return gc_->pixel.maps[map - kGlPixelMapFirst]; }
    // The table is untyped and is read here as floats, which suits the colour maps. The tests read
    // I_TO_I and S_TO_S through the getters instead.
    float ColourEntry(uint32_t map, int i) const { return static_cast<const float *>(Map(map).table)[i]; }
};

TEST_F(GlPixelState, ANewContextHasTheDefaults)
{
    const __GlPixelState &p = gc_->pixel;
    EXPECT_EQ(p.pack.alignment, 4);
    EXPECT_EQ(p.unpack.alignment, 4);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(p.transfer.scale[k], 1.0f);
        EXPECT_EQ(p.transfer.bias[k], 0.0f);
        EXPECT_EQ(p.transfer.postConvolutionScale[k], 1.0f);
        EXPECT_EQ(p.transfer.postColorMatrixBias[k], 0.0f);
    }
    EXPECT_EQ(p.transfer.depthScale, 1.0f);
    EXPECT_EQ(p.transfer.zoomX, 1.0f);
    for (uint32_t m = 0; m < kGlPixelMaps; m++) {
        SCOPED_TRACE(m);
        // The -1 entries are sentinels: the second must survive, which shows that the getter stops
        // at the map's size.
        float v[2] = {-1, -1};
        GetPixelMapfv(kGlPixelMapFirst + m, v);
        EXPECT_EQ(p.maps[m].size, 1);
        EXPECT_EQ(v[0], 0.0f);
        EXPECT_EQ(v[1], -1.0f) << "one entry written";
    }
    EXPECT_EQ(gc_->requestedReadBuffer,
              gc_->config.words[kGlConfigDoubleBuffered] ? gl::GL_BACK : gl::GL_FRONT);
}

TEST_F(GlPixelState, StoreRoundsChecksAndMarks)
{
    // The value is held as a float for both entries, and asFloat picks the one called. In an error
    // row, stored is the value the field must still have; a null field means there is nothing to
    // read.
    struct Case {
        const char *what;
        uint32_t pname;
        float value;
        bool asFloat;
        uint32_t error;
        int32_t stored;
        const int32_t *field;
    };
    const __GlPixelStoreState &u = gc_->pixel.unpack, &pk = gc_->pixel.pack;
    // Order matters, since all rows share one context: pack alignments 0 and 16 expect 4 because
    // they run before 8 is stored. Integer fields round, so 3.6 becomes 4 and -0.4 becomes 0,
    // while -0.6 becomes -1 and is refused. Image height truncates instead, 7.9 to 7. A value too
    // large for the field saturates at 2147483647, and NaN counts as true for a flag.
    const Case cases[] = {
        {"alignment 3.6", gl::GL_UNPACK_ALIGNMENT, 3.6f, true, 0, 4, &u.alignment},
        {"row length -0.4", gl::GL_UNPACK_ROW_LENGTH, -0.4f, true, 0, 0, &u.rowLength},
        {"row length -0.6", gl::GL_UNPACK_ROW_LENGTH, -0.6f, true, GL_INVALID_VALUE, 0, &u.rowLength},
        {"image height 7.9", gl::GL_UNPACK_IMAGE_HEIGHT, 7.9f, true, 0, 7, &u.imageHeight},
        {"pack alignment 0", gl::GL_PACK_ALIGNMENT, 0, false, GL_INVALID_VALUE, 4, &pk.alignment},
        {"pack alignment 16", gl::GL_PACK_ALIGNMENT, 16, false, GL_INVALID_VALUE, 4, &pk.alignment},
        {"pack alignment 8", gl::GL_PACK_ALIGNMENT, 8, false, 0, 8, &pk.alignment},
        {"pack alignment 2", gl::GL_PACK_ALIGNMENT, 2, false, 0, 2, &pk.alignment},
        {"swap bytes NaN", gl::GL_PACK_SWAP_BYTES, std::numeric_limits<float>::quiet_NaN(), true, 0, 1, &pk.swapBytes},
        {"lsb first 5", gl::GL_UNPACK_LSB_FIRST, 5, false, 0, 1, &u.lsbFirst},
        {"negative skip images", gl::GL_UNPACK_SKIP_IMAGES, -1, false, GL_INVALID_VALUE, 0, &u.skipImages},
        {"negative image height", gl::GL_PACK_IMAGE_HEIGHT, -2.0f, true, GL_INVALID_VALUE, 0, &pk.imageHeight},
        {"huge skip rows", gl::GL_PACK_SKIP_ROWS, 1e30f, true, 0, 2147483647, &pk.skipRows},
        {"unknown pname", 0x1234, 1, false, GL_INVALID_ENUM, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each row, so the word holds just what this call marks.
        gc_->swDirty.word[kGlDirtyPixelPath] = 0;
        if (c.asFloat)
            PixelStoref(c.pname, c.value);
        else
            PixelStorei(c.pname, int32_t(c.value));
        EXPECT_EQ(TakeError(), c.error);
        if (c.field) {
            EXPECT_EQ(*c.field, c.stored);
        }
        // Compares the whole word, so a second bit would fail too. The first row stores 4 over the
        // default 4 and still expects the mark: a store marks even when the value stays the same.
        EXPECT_EQ(gc_->swDirty.word[kGlDirtyPixelPath], c.error ? 0u : uint32_t(kGlPixelChangeStore));
    }
}

TEST_F(GlPixelState, TransferAndZoom)
{
    const __GlPixelTransferState &t = gc_->pixel.transfer;
    // Halves round away from zero. Rounding to even would give -2 and 2, and adding 0.5 before a
    // floor would give -2 for the negative one.
    PixelTransferf(gl::GL_INDEX_SHIFT, -2.5f);
    EXPECT_EQ(t.indexShift, -3);
    PixelTransferf(gl::GL_INDEX_SHIFT, 2.5f);
    EXPECT_EQ(t.indexShift, 3);
    // NaN becomes 0 in an integer field but 1 in a flag, as the next call shows.
    PixelTransferf(gl::GL_INDEX_OFFSET, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(t.indexOffset, 0);
    PixelTransferf(gl::GL_MAP_COLOR, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(t.mapColor, 1);
    PixelTransferi(gl::GL_POST_COLOR_MATRIX_ALPHA_BIAS, -4);
    EXPECT_EQ(t.postColorMatrixBias[3], -4.0f);
    PixelTransferf(gl::GL_GREEN_SCALE, 7.5f);
    EXPECT_EQ(t.scale[1], 7.5f);
    // Nothing has read the error since SetUp, so this one check covers all the calls above.
    EXPECT_EQ(TakeError(), 0u);
    gc_->swDirty.word[kGlDirtyPixelPath] = 0;
    // The zoom factors are refused as transfer names and change only through PixelZoom. The
    // refused call must leave the dirty word clear.
    PixelTransferi(gl::GL_ZOOM_X, 2);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    EXPECT_EQ(gc_->swDirty.word[kGlDirtyPixelPath], 0u);
    // Negative and zero factors are legal and are stored unchanged.
    PixelZoom(-2.0f, 0.0f);
    EXPECT_EQ(t.zoomX, -2.0f);
    EXPECT_EQ(t.zoomY, 0.0f);
    EXPECT_EQ(gc_->swDirty.word[kGlDirtyPixelPath], uint32_t(kGlPixelChangeZoom));
    // The summary word has to be raised along with the detail word. It is tested by bit because
    // other state may have set its own bits there.
    EXPECT_TRUE(gc_->swDirty.word[kGlDirtySummary] & kGlSummaryPixelPath);
}

TEST_F(GlPixelState, MapSizesClampsAndRoundTrips)
{
    // Serves two purposes: a length that is no power of two, and values on both sides of the 0 to
    // 1 range.
    const float three[3] = {0.5f, -0.5f, 1.5f};
    // Maps looked up by an index need a power-of-two size, so 3 is refused here but accepted for
    // R_TO_R below.
    PixelMapfv(gl::GL_PIXEL_MAP_I_TO_R, 3, three);
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE);
    PixelMapfv(gl::GL_PIXEL_MAP_I_TO_I, 0, three);
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE);
    // One past the last map name; the call after next tries one before the first.
    PixelMapfv(gl::GL_PIXEL_MAP_A_TO_A + 1, 1, three);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    PixelMapfv(gl::GL_PIXEL_MAP_I_TO_I - 1, 1, three);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    PixelMapfv(gl::GL_PIXEL_MAP_R_TO_R, 3, three);
    EXPECT_EQ(TakeError(), 0u);
    ASSERT_EQ(Map(gl::GL_PIXEL_MAP_R_TO_R).size, 3);
    // Colour entries are clamped when loaded: -0.5 becomes 0 and 1.5 becomes 1.
    EXPECT_EQ(ColourEntry(gl::GL_PIXEL_MAP_R_TO_R, 1), 0.0f);
    EXPECT_EQ(ColourEntry(gl::GL_PIXEL_MAP_R_TO_R, 2), 1.0f);
    // Size 0 is an error for I_TO_I but resets a colour-to-colour map to a single entry of 0.
    PixelMapfv(gl::GL_PIXEL_MAP_R_TO_R, 0, three);
    EXPECT_EQ(Map(gl::GL_PIXEL_MAP_R_TO_R).size, 1);
    EXPECT_EQ(ColourEntry(gl::GL_PIXEL_MAP_R_TO_R, 0), 0.0f);
    PixelMapfv(gl::GL_PIXEL_MAP_G_TO_G, -1, three);
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE);

    // A limit of 0 in the context stands for 65536 entries.
    const uint32_t limit = gc_->limits.maxPixelMapTable ? gc_->limits.maxPixelMapTable : 0x10000;
    // The array holds three floats, so the size must be refused before any entry is read.
    PixelMapfv(gl::GL_PIXEL_MAP_B_TO_B, int32_t(limit) + 1, three);
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE) << "above the table limit, nothing read";
    // At four bytes an entry this is 2^32 bytes, which wraps to 0 in 32 bits. The size has to be
    // checked before that product is used.
    PixelMapfv(gl::GL_PIXEL_MAP_I_TO_G, 0x40000000, three);
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE) << "a power of two whose bytes pass 32 bits";

    // Index entries are rounded, halves away from zero, and are not clamped to 0 to 1. The
    // getter's unsigned output is viewed as signed to see the -3.
    const float idx[2] = {2.5f, -2.5f};
    PixelMapfv(gl::GL_PIXEL_MAP_I_TO_I, 2, idx);
    int32_t ints[2] = {};
    GetPixelMapuiv(gl::GL_PIXEL_MAP_I_TO_I, reinterpret_cast<uint32_t *>(ints));
    EXPECT_EQ(ints[0], 3);
    EXPECT_EQ(ints[1], -3);

    // Full scale must survive both ways. As a float, 4294967295 becomes 4294967296, one past the
    // 32-bit range, so the way back needs wider arithmetic or saturation.
    const uint32_t ui[1] = {0xFFFFFFFFu};
    PixelMapuiv(gl::GL_PIXEL_MAP_I_TO_A, 1, ui);
    EXPECT_EQ(ColourEntry(gl::GL_PIXEL_MAP_I_TO_A, 0), 1.0f);
    uint32_t uiBack = 0;
    GetPixelMapuiv(gl::GL_PIXEL_MAP_I_TO_A, &uiBack);
    EXPECT_EQ(uiBack, 0xFFFFFFFFu);
    const uint16_t us[1] = {65535};
    PixelMapusv(gl::GL_PIXEL_MAP_I_TO_B, 1, us);
    EXPECT_EQ(ColourEntry(gl::GL_PIXEL_MAP_I_TO_B, 0), 1.0f);
    uint16_t usBack = 0;
    GetPixelMapusv(gl::GL_PIXEL_MAP_I_TO_B, &usBack);
    EXPECT_EQ(usBack, 65535);
    // S_TO_S holds indices, so 0xFFFF is kept as a number and not scaled to 1.0 as it was for
    // I_TO_B.
    const uint16_t sIdx[2] = {0xFFFF, 7};
    PixelMapusv(gl::GL_PIXEL_MAP_S_TO_S, 2, sIdx);
    float fBack[2] = {};
    GetPixelMapfv(gl::GL_PIXEL_MAP_S_TO_S, fBack);
    EXPECT_EQ(fBack[0], 65535.0f) << "zero-extended";
    EXPECT_EQ(TakeError(), 0u);
}

TEST_F(GlPixelState, AFailedMapAllocationKeepsTheOldMap)
{
    const float two[2] = {0.25f, 0.75f};
    PixelMapfv(gl::GL_PIXEL_MAP_I_TO_R, 2, two);
    const void *table = Map(gl::GL_PIXEL_MAP_I_TO_R).table;
    const __GlOsCallbacks saved = gc_->os;
    const __GlOsCallbacks counting = GlCountingAlloc::Block();
    gc_->swDirty.word[kGlDirtyPixelPath] = 0;
    // Size 4 replaces a loaded table; size 0 resets a default map, which also allocates, for its
    // single entry, and so can fail as well.
    for (int32_t size : {4, 0}) {
        SCOPED_TRACE(size);
        // Only allocate is swapped, so releases still go to the context's own free.
        gc_->os.allocate = counting.allocate;
        // Makes the very next allocation fail; the count of 1 below confirms that it was reached.
        GlCountingAlloc::failIn = 0;
        const uint32_t map = size ? gl::GL_PIXEL_MAP_I_TO_R : gl::GL_PIXEL_MAP_R_TO_R;
        // Keeps the table pointer as well as the size, to show that the setter gives up the old
        // table only once it has the new one.
        const __GlPixelMap before = Map(map);
        const float four[4] = {1, 1, 1, 1};
        PixelMapfv(map, size, four);
        // Restored before the checks, so nothing later runs on the failing allocator.
        gc_->os = saved;
        EXPECT_EQ(GlCountingAlloc::failures, 1);
        EXPECT_EQ(TakeError(), GL_OUT_OF_MEMORY);
        EXPECT_EQ(Map(map).table, before.table);
        EXPECT_EQ(Map(map).size, before.size);
        EXPECT_EQ(gc_->swDirty.word[kGlDirtyPixelPath], 0u);
        // The counter is shared, so it is reset for the next round and for later tests.
        GlCountingAlloc::failures = 0;
    }
    EXPECT_EQ(Map(gl::GL_PIXEL_MAP_I_TO_R).table, table);
    EXPECT_EQ(ColourEntry(gl::GL_PIXEL_MAP_I_TO_R, 1), 0.75f);

    // A map left without a table reads as one entry 0.
    __GlPixelMap &m = gc_->pixel.maps[gl::GL_PIXEL_MAP_G_TO_G - kGlPixelMapFirst];
    // Released through the context's callbacks, restored by now, because they supplied the table.
    // The pointer is then nulled so that teardown does not meet a stale one.
    gc_->os.free(gc_, m.table);
    m.table = nullptr;
    m.size = 0;
    float v[2] = {-1, -1};
    GetPixelMapfv(gl::GL_PIXEL_MAP_G_TO_G, v);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], -1.0f);
    EXPECT_EQ(__glPixelMapEntryFloat(m, 0, false), 0.0f);
}

TEST_F(GlPixelState, ScaleTablesFollowTheConfigurationMasks)
{
    // The masks are overwritten below; the saved copy goes back at the end so that teardown sees
    // the real configuration.
    const __GlConfig saved = gc_->config;
    gc_->config.words[15] = 0xF800;
    gc_->config.words[16] = 0x7E0;
    gc_->config.words[17] = 0x1F;
    gc_->config.words[18] = 0;
    // Each table maps a byte to a component's range: entry i is i * max / 255, with max taken from
    // the width of the mask. Five bits give 31 and six give 63, so entry 1 of green is 63 / 255,
    // about 0.247.
    ASSERT_TRUE(__glInitPixelMapTables(gc_));
    // Points at the context's array of table pointers, so it also sees the results of the later
    // rebuilds.
    float *const *t = gc_->pixel.componentScaleTables;
    EXPECT_EQ(t[0][255], 31.0f);
    EXPECT_EQ(t[1][255], 63.0f);
    EXPECT_EQ(t[2][255], 31.0f);
    EXPECT_EQ(t[3][255], 255.0f) << "no alpha scales by 1";
    EXPECT_EQ(t[1][1], float(63.0 / 255.0));
    // An eight-bit mask has a maximum of 255, so each entry equals its index; the position of the
    // bits does not matter.
    gc_->config.words[15] = 0x00FF0000;
    ASSERT_TRUE(__glInitPixelMapTables(gc_));
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(t[0][i], float(i)) << i;
    // These maxima replace the ones derived from the masks: entry 255 now gives 7 and 3 whatever
    // the configuration says.
    const float maxima[4] = {7.0f, 3.0f, 7.0f, 255.0f};
    __glBuildIndexColorMaps(gc_, maxima);
    EXPECT_EQ(t[0][255], 7.0f);
    EXPECT_EQ(t[1][255], 3.0f);
    gc_->config = saved;
}

} // namespace gl_pixel_state_test

#undef PX_CALL
