// glRasterPos*, glWindowPos*, glIndex* and glVariant*vEXT through the entry
// stubs of a made-current context: the fast road's transform, clip test,
// window mapping and point size against GL's formulas worked here; the slow
// road's bracket around the software raster-position slot; glWindowPos's
// depth, orientation, distance and selection hit; the palette colours of a
// layer-plane context; variants passed on as generic attributes.
#include <cmath>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "gl_fixture.h"
#include "software/device.h"

namespace gl_raster_pos_test
{

constexpr uint32_t GL_LIGHTING = 0x0B50, GL_MULTISAMPLE = 0x809D, GL_FOG_COORDINATE_SOURCE = 0x8450,
                   GL_FOG_COORDINATE = 0x8451, GL_FRAGMENT_DEPTH = 0x8452, GL_SELECT = 0x1C02,
                   GL_RENDER = 0x1C00, GL_CURRENT_RASTER_POSITION = 0x0B07,
                   GL_CURRENT_RASTER_POSITION_VALID = 0x0B08, GL_CURRENT_RASTER_COLOR = 0x0B04,
                   GL_CURRENT_RASTER_TEXTURE_COORDS = 0x0B06, GL_CURRENT_RASTER_DISTANCE = 0x0B09,
                   GL_POINTS = 0, GL_INVALID_OPERATION = 0x502, GL_INVALID_VALUE = 0x501;

template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
template <typename... A> void Call(uint32_t slot, A... a)
{
    Stub<void(WINAPI *)(A...)>(slot)(a...);
}

class GlRasterPos : public GlWindowTest
{
  protected:
    static constexpr int kW = 64, kH = 48;
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("RasterPosWindow", kW, kH);
        if (HasFatalFailure())
            return;
        gc_->error = 0;
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    std::vector<float> Get(uint32_t pname, int n)
    {
        std::vector<float> v(16, -99.0f);
        Call<uint32_t, float *>(kGlSlotGetFloatv, pname, v.data());
        v.resize(n);
        return v;
    }
    void Ortho(double l, double r, double b, double t, double n, double f)
    {
        Call<>(kGlSlotLoadIdentity);
        Call<double, double, double, double, double, double>(kGlSlotOrtho, l, r, b, t, n, f);
    }
    void Viewport(int x, int y, int w, int h)
    {
        Call<int32_t, int32_t, int32_t, int32_t>(kGlSlotViewport, x, y, w, h);
    }
    void DepthRange(double n, double f) { Call<double, double>(kGlSlotDepthRange, n, f); }
    void Enable(uint32_t cap) { Call<uint32_t>(kGlSlotEnable, cap); }
    void Disable(uint32_t cap) { Call<uint32_t>(kGlSlotDisable, cap); }
    uint32_t Error()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
    // GL's window position of an object point under an orthographic
    // projection (modelview identity), y counted from the bottom.
    struct Window {
        float x, y, z;
    };
    static Window OrthoWindow(const double p[3], const double box[6], const int vp[4], double n, double f)
    {
        const double cx = (2 * p[0] - (box[1] + box[0])) / (box[1] - box[0]);
        const double cy = (2 * p[1] - (box[3] + box[2])) / (box[3] - box[2]);
        const double cz = (-2 * p[2] - (box[5] + box[4])) / (box[5] - box[4]);
        return {float(vp[0] + (cx + 1) * vp[2] / 2), float(vp[1] + (cy + 1) * vp[3] / 2),
                float(n + (cz + 1) * (f - n) / 2)};
    }
};

// Every argument form on the fast road: the window position GL gives, the
// current colour as the raster colour, valid; the query gives GL's y back
// on this top-down window.
TEST_F(GlRasterPos, TheFastRoadMapsEachFormToGlsWindowPosition)
{
    const double box[6] = {0, 32, 0, 16, -1, 1};
    const int vp[4] = {4, 6, 40, 30};
    Call<uint32_t>(kGlSlotMatrixMode, 0x1701); // GL_PROJECTION
    Ortho(box[0], box[1], box[2], box[3], box[4], box[5]);
    Call<uint32_t>(kGlSlotMatrixMode, 0x1700);
    Call<>(kGlSlotLoadIdentity);
    Viewport(vp[0], vp[1], vp[2], vp[3]);
    DepthRange(0.25, 0.75);
    Call<float, float, float, float>(kGlSlotColor4f, 0.5f, 0.25f, 1.0f, 0.75f);
    struct Case {
        const char *form;
        void (*call)();
        double p[3];
    } cases[] = {
        {"2f", [] { Call<float, float>(kGlSlotRasterPos2f, 8.0f, 4.0f); }, {8, 4, 0}},
        {"2d", [] { Call<double, double>(kGlSlotRasterPos2d, 3.5, 12.25); }, {3.5, 12.25, 0}},
        {"2i", [] { Call<int32_t, int32_t>(kGlSlotRasterPos2i, 31, 1); }, {31, 1, 0}},
        {"2s", [] { Call<int32_t, int32_t>(kGlSlotRasterPos2s, 16, 15); }, {16, 15, 0}},
        {"3f", [] { Call<float, float, float>(kGlSlotRasterPos3f, 10.0f, 10.0f, 0.5f); }, {10, 10, 0.5}},
        {"3iv",
         [] {
             static const int32_t v[3] = {2, 3, -1};
             Call<const int32_t *>(kGlSlotRasterPos3iv, v);
         },
         {2, 3, -1}},
        {"4f w=2",
         [] { Call<float, float, float, float>(kGlSlotRasterPos4f, 20.0f, 8.0f, 0.0f, 2.0f); },
         {10, 4, 0}},
        {"4dv",
         [] {
             static const double v[4] = {6.0, 6.0, 0.25, 1.0};
             Call<const double *>(kGlSlotRasterPos4dv, v);
         },
         {6, 6, 0.25}},
        {"4sv",
         [] {
             static const int16_t v[4] = {30, 2, 0, 1};
             Call<const int16_t *>(kGlSlotRasterPos4sv, v);
         },
         {30, 2, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.form);
        c.call();
        EXPECT_EQ(Error(), 0u);
        const Window want = OrthoWindow(c.p, box, vp, 0.25, 0.75);
        const std::vector<float> got = Get(GL_CURRENT_RASTER_POSITION, 4);
        EXPECT_NEAR(got[0], want.x, 1e-4);
        EXPECT_NEAR(got[1], want.y, 1e-4);
        EXPECT_NEAR(got[2], want.z, 1e-5);
        EXPECT_EQ(Get(GL_CURRENT_RASTER_POSITION_VALID, 1)[0], 1.0f);
        EXPECT_EQ(Get(GL_CURRENT_RASTER_COLOR, 4), (std::vector<float>{0.5f, 0.25f, 1.0f, 0.75f}));
        // Stored in device orientation: rows from the top of this window.
        EXPECT_NEAR(gc_->rasterVertex.y, float(kH) - want.y, 1e-4);
    }
}

// The clip bounds are inclusive; a position just outside makes the raster
// position invalid and leaves every other field; a clip w of 0 or a
// non-finite coordinate is outside too.
TEST_F(GlRasterPos, APositionOutsideTheClipVolumeOnlyInvalidates)
{
    Call<float, float>(kGlSlotRasterPos2f, 1.0f, -1.0f); // on the corner: inside
    EXPECT_EQ(Get(GL_CURRENT_RASTER_POSITION_VALID, 1)[0], 1.0f);
    const std::vector<float> before = Get(GL_CURRENT_RASTER_POSITION, 4);
    EXPECT_FLOAT_EQ(before[0], float(kW));
    EXPECT_FLOAT_EQ(before[1], 0.0f);
    Call<float, float, float>(kGlSlotColor3f, 0.0f, 1.0f, 0.0f);
    const float outside[][4] = {
        {std::nextafter(1.0f, 2.0f), 0, 0, 1},
        {0, -1.0001f, 0, 1},
        {0, 0, 1.5f, 1},
        {0, 0, 0, 0},
        {NAN, 0, 0, 1},
        {0, 0, 0, -1},
    };
    for (const auto &p : outside) {
        SCOPED_TRACE(testing::Message() << p[0] << " " << p[1] << " " << p[2] << " " << p[3]);
        Call<float, float>(kGlSlotRasterPos2f, 0.0f, 0.0f);
        EXPECT_EQ(Get(GL_CURRENT_RASTER_POSITION_VALID, 1)[0], 1.0f);
        Call<float, float>(kGlSlotRasterPos2f, 1.0f, -1.0f);
        Call<float, float, float>(kGlSlotColor3f, 0.0f, 1.0f, 0.0f);
        Call<const float *>(kGlSlotRasterPos4fv, p);
        EXPECT_EQ(Get(GL_CURRENT_RASTER_POSITION_VALID, 1)[0], 0.0f);
        EXPECT_EQ(Get(GL_CURRENT_RASTER_POSITION, 4), before);
        Call<float, float, float>(kGlSlotColor3f, 1.0f, 1.0f, 1.0f);
    }
}

// Without multisampling the rounded size, clamped to the point range; the
// unrounded one on a multisampled drawable with GL_MULTISAMPLE on.
TEST_F(GlRasterPos, ThePointSizeIsTheRoundedOrExactSizeClamped)
{
    Call<float>(kGlSlotPointSize, 2.4f);
    Call<float, float>(kGlSlotRasterPos2f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(gc_->rasterVertex.scalar, 2.0f);
    Call<uint32_t, float>(kGlSlotPointParameterf, 0x8127, 1.5f); // GL_POINT_SIZE_MAX
    Call<float, float>(kGlSlotRasterPos2f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(gc_->rasterVertex.scalar, 1.5f);
    Call<uint32_t, float>(kGlSlotPointParameterf, 0x8127, 64.0f);
    gc_->config.words[10] = 1, gc_->config.words[9] = 4;
    Enable(GL_MULTISAMPLE);
    Call<float, float>(kGlSlotRasterPos2f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(gc_->rasterVertex.scalar, 2.4f);
    Call<uint32_t, float>(kGlSlotPointParameterf, 0x8126, 3.0f); // GL_POINT_SIZE_MIN
    Call<float, float>(kGlSlotRasterPos2f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(gc_->rasterVertex.scalar, 3.0f);
}

std::vector<int> gSequence;
const void *gSoftwareArgument = nullptr;
uintptr_t Begin(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    gSequence.push_back(28);
    gc->procsInForce = &gc->swProcs;
    return 1;
}
uintptr_t End(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    gSequence.push_back(29);
    gc->procsInForce = &gc->hwProcs;
    return 1;
}
uintptr_t Software(__GlContext *gc, uintptr_t p, uintptr_t, uintptr_t)
{
    gSequence.push_back(11);
    gSoftwareArgument = reinterpret_cast<const void *>(p);
    gc->rasterVertex.x = 7.0f;
    return 1;
}

// Lighting sends glRasterPos down the slow road: the position described as
// one GL_POINTS vertex of one float stream over the caller's array, then the
// back end's enter hook, the software table's raster-position slot and the
// leave hook in that order; no hook that hands over the software table
// leaves the raster position as it was.
TEST_F(GlRasterPos, TheSlowRoadBracketsTheSoftwareSlotWithTheBackEndsHooks)
{
    Enable(GL_LIGHTING);
    const __GlHwProc savedBegin = gc_->hwProcs.slot[28], savedEnd = gc_->hwProcs.slot[29];
    const __GlHwProc savedSoftware = gc_->swProcs.slot[kGlSwDrawRasterPos];
    gc_->hwProcs.slot[28] = Begin;
    gc_->hwProcs.slot[29] = End;
    gc_->swProcs.slot[kGlSwDrawRasterPos] = Software;
    gSequence.clear();
    const float p[4] = {0.25f, 0.5f, 0.0f, 1.0f};
    Call<const float *>(kGlSlotRasterPos4fv, p);
    EXPECT_EQ(gSequence, (std::vector<int>{28, 11, 29}));
    EXPECT_EQ(gSoftwareArgument, p) << "the caller's array, not a copy";
    EXPECT_FLOAT_EQ(gc_->rasterVertex.x, 7.0f);
    const __GlStream &s = gc_->draw.streams.streams[0];
    EXPECT_EQ(gc_->draw.countRecord.streamCount, 1u);
    EXPECT_EQ(s.stride, 16);
    EXPECT_EQ(s.base, reinterpret_cast<uintptr_t>(p));
    EXPECT_EQ(s.attribs[0].components, 4u);
    EXPECT_EQ(s.attribs[0].attrib, 0u);
    EXPECT_EQ(gc_->draw.lastPrimitive, GL_POINTS);
    EXPECT_EQ(gc_->draw.streams.drawWord2, 1);

    // Without the hooks nothing stores a raster vertex.
    gc_->hwProcs.slot[28] = nullptr;
    gc_->hwProcs.slot[29] = nullptr;
    gSequence.clear();
    gc_->rasterVertex.x = 3.0f;
    Call<float, float>(kGlSlotRasterPos2f, 0.0f, 0.0f);
    EXPECT_TRUE(gSequence.empty());
    EXPECT_FLOAT_EQ(gc_->rasterVertex.x, 3.0f);
    gc_->hwProcs.slot[28] = savedBegin;
    gc_->hwProcs.slot[29] = savedEnd;
    gc_->swProcs.slot[kGlSwDrawRasterPos] = savedSoftware;
}

// glWindowPos: depth from the range, clamped; y in device orientation on
// this top-down window (the query gives GL's y back); the fog coordinate as
// the distance only under GL_FOG_COORDINATE; the current texture
// coordinates; a selection hit in GL_SELECT.
TEST_F(GlRasterPos, TheWindowPositionIsSetDirectly)
{
    DepthRange(0.2, 0.8);
    struct Case {
        float z, want;
    } depths[] = {
        {-0.5f, 0.2f}, {1.5f, 0.8f}, {0.5f, 0.5f}, {NAN, 0.2f}, {0.25f, 0.2f * 0.75f + 0.8f * 0.25f}};
    for (const Case &c : depths) {
        Call<float, float, float>(kGlSlotWindowPos3f, 10.0f, 20.0f, c.z);
        EXPECT_FLOAT_EQ(Get(GL_CURRENT_RASTER_POSITION, 4)[2], c.want) << c.z;
    }
    Call<int32_t, int32_t>(kGlSlotWindowPos2i, 10, 20);
    std::vector<float> pos = Get(GL_CURRENT_RASTER_POSITION, 4);
    EXPECT_FLOAT_EQ(pos[0], 10.0f);
    EXPECT_FLOAT_EQ(pos[1], 20.0f);
    EXPECT_FLOAT_EQ(pos[2], 0.2f) << "glWindowPos2 gives the near value";
    EXPECT_FLOAT_EQ(gc_->rasterVertex.y, float(kH - 20)) << "device orientation";
    EXPECT_EQ(Get(GL_CURRENT_RASTER_POSITION_VALID, 1)[0], 1.0f);

    gc_->batch.current[5][0] = 0.625f; // the current fog coordinate
    Call<uint32_t, int32_t>(kGlSlotFogi, GL_FOG_COORDINATE_SOURCE, GL_FRAGMENT_DEPTH);
    Call<float, float>(kGlSlotWindowPos2f, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(Get(GL_CURRENT_RASTER_DISTANCE, 1)[0], 0.0f);
    Call<uint32_t, int32_t>(kGlSlotFogi, GL_FOG_COORDINATE_SOURCE, GL_FOG_COORDINATE);
    Call<float, float, float, float>(kGlSlotTexCoord4f, 0.1f, 0.2f, 0.3f, 0.4f);
    Call<float, float>(kGlSlotWindowPos2f, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(Get(GL_CURRENT_RASTER_DISTANCE, 1)[0], 0.625f);
    EXPECT_EQ(Get(GL_CURRENT_RASTER_TEXTURE_COORDS, 4), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));

    uint32_t hits[16] = {};
    Call<int32_t, uint32_t *>(kGlSlotSelectBuffer, 16, hits);
    Call<uint32_t>(kGlSlotRenderMode, GL_SELECT);
    Call<float, float, float>(kGlSlotWindowPos3f, 1.0f, 1.0f, 0.5f);
    EXPECT_EQ(gc_->select.hitPending, 1u);
    EXPECT_LE(gc_->select.minZ, 0.5f);
    EXPECT_GE(gc_->select.maxZ, 0.5f);
    Call<uint32_t>(kGlSlotRenderMode, GL_RENDER);
}

// Inside glBegin/glEnd every raster and window position call records
// GL_INVALID_OPERATION once and changes nothing.
TEST_F(GlRasterPos, InsideBeginEndNothingChanges)
{
    Call<float, float>(kGlSlotWindowPos2f, 5.0f, 6.0f);
    const std::vector<float> before = Get(GL_CURRENT_RASTER_POSITION, 4);
    Call<uint32_t>(kGlSlotBegin, GL_POINTS);
    Call<float, float>(kGlSlotRasterPos2f, 0.5f, 0.5f);
    Call<float, float>(kGlSlotWindowPos2f, 9.0f, 9.0f);
    Call<>(kGlSlotEnd);
    EXPECT_EQ(Error(), GL_INVALID_OPERATION);
    EXPECT_EQ(Get(GL_CURRENT_RASTER_POSITION, 4), before);
}

uint32_t WINAPI Palette(int32_t plane, void *, uint32_t index)
{
    // Entry 5 holds red 153, green 102, blue 51; past 7 nothing.
    if (plane != 1 || index > 7)
        return 0;
    return index == 5 ? 0x00336699u : 0x00FFFFFFu;
}

// On a layer-plane context glIndexi and glIndexd set the palette colour as
// glColor3f would; on the main plane, and for the other index calls,
// nothing changes.
TEST_F(GlRasterPos, ColourIndicesOnALayerPlaneSetThePaletteColour)
{
    auto colour = [&] { return Get(0x0B00, 4); }; // GL_CURRENT_COLOR
    Call<float, float, float, float>(kGlSlotColor4f, 0.1f, 0.1f, 0.1f, 0.5f);
    Call<int32_t>(kGlSlotIndexi, 5);
    EXPECT_EQ(colour(), (std::vector<float>{0.1f, 0.1f, 0.1f, 0.5f})) << "the main plane";

    const auto savedLookup = gc_->os.layerPaletteEntry;
    gc_->config.words[30] = 1;
    gc_->os.layerPaletteEntry = Palette;
    struct Case {
        const char *what;
        void (*call)();
        float r, g, b;
    } cases[] = {
        {"glIndexi(5)", [] { Call<int32_t>(kGlSlotIndexi, 5); }, 0.6f, 0.4f, 0.2f},
        {"glIndexd(5.9)", [] { Call<double>(kGlSlotIndexd, 5.9); }, 0.6f, 0.4f, 0.2f},
        {"glIndexd(-0.5)", [] { Call<double>(kGlSlotIndexd, -0.5); }, 1.0f, 1.0f, 1.0f},
        {"glIndexd(NaN)", [] { Call<double>(kGlSlotIndexd, NAN); }, 1.0f, 1.0f, 1.0f},
        {"glIndexd(1e300)", [] { Call<double>(kGlSlotIndexd, 1e300); }, 0.0f, 0.0f, 0.0f},
        {"glIndexi(-1)", [] { Call<int32_t>(kGlSlotIndexi, -1); }, 0.0f, 0.0f, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Call<float, float, float, float>(kGlSlotColor4f, 0.1f, 0.1f, 0.1f, 0.5f);
        c.call();
        const std::vector<float> got = colour();
        EXPECT_FLOAT_EQ(got[0], c.r);
        EXPECT_FLOAT_EQ(got[1], c.g);
        EXPECT_FLOAT_EQ(got[2], c.b);
        EXPECT_FLOAT_EQ(got[3], 1.0f) << "as glColor3f";
    }
    Call<float, float, float, float>(kGlSlotColor4f, 0.1f, 0.1f, 0.1f, 0.5f);
    Call<float>(kGlSlotIndexf, 5.0f);
    EXPECT_FLOAT_EQ(colour()[0], 0.1f) << "glIndexf does nothing";
    gc_->os.layerPaletteEntry = savedLookup;
    gc_->config.words[30] = 0;
}

uint32_t gAttrib = 0;
const void *gData = nullptr;
void WINAPI Attrib4ubv(uint32_t index, const uint8_t *v)
{
    gAttrib = index;
    gData = v;
}

// A variant id names a generated variant: passed on with its attribute and
// the caller's pointer to the glVertexAttrib4 entry of the table in force;
// any other id is GL_INVALID_VALUE and nothing is passed on.
TEST_F(GlRasterPos, VariantsArePassedOnAsTheirGenericAttributes)
{
    // A third record past the count that must never be read.
    const uint32_t symbols[12] = {0, 0x00050001u, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0};
    const uint32_t savedCount = gc_->variantCount;
    const uint32_t *savedSymbols = gc_->variantSymbols;
    gc_->variantCount = 2;
    gc_->variantSymbols = symbols;
    const __GlProc saved = gc_->tableA.entries[kGlSlotVertexAttrib4ubv];
    gc_->tableA.entries[kGlSlotVertexAttrib4ubv] =
        reinterpret_cast<__GlProc>(reinterpret_cast<void *>(Attrib4ubv));
    const uint8_t v[4] = {1, 2, 3, 4};
    Call<uint32_t, const uint8_t *>(kGlSlotVariantubvEXT, 0x20000001u, v);
    EXPECT_EQ(gAttrib, 3u);
    EXPECT_EQ(gData, v);
    EXPECT_EQ(Error(), 0u);
    for (uint32_t id : {0x20000002u, 0x40000000u, 0u, 0x60000001u}) {
        gData = nullptr;
        Call<uint32_t, const uint8_t *>(kGlSlotVariantubvEXT, id, v);
        EXPECT_EQ(gData, nullptr) << std::hex << id;
        EXPECT_EQ(Error(), GL_INVALID_VALUE) << std::hex << id;
    }
    gc_->tableA.entries[kGlSlotVertexAttrib4ubv] = saved;
    gc_->variantCount = savedCount;
    gc_->variantSymbols = savedSymbols;
}

} // namespace gl_raster_pos_test
