// The WGL layer's pixel-format numbering, attribute query and choice, its
// swaps, presents and layer palettes, the WGL extensions with pbuffers, and
// the proc addresses with their forwarders, through the runtime stand-in.
#include <algorithm>
#include <climits>

#include "gl_fixture.h"
#include "hw/pixel_formats.h"
#include "wgl/wgl_extensions.h"

// The landed stub test's measuring caller (dispatch_test.cpp).
extern "C" uint32_t QxCallMeasured(__GlProc fn, const uint32_t *words, uint32_t count, int32_t *spDelta,
                                   uint32_t *calleeSaved);

namespace
{

// GDI's own formats behind the driver's (the stand-in's count).
constexpr uint32_t kGdiFormats = 8;

// Three boundaries split the numbers: 1 to a_ are the driver's, the next eight are GDI's, and the
// driver's further formats run on to t_. With a_ = 10 and f_ = 14, GDI holds 11 to 18, the further
// formats 19 to 22, and t_ is 22.
class GlPixelFormats : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        // The base and the window context come first, since the tests pass dc_ to the calls they
        // check. A failed assertion in SetUp keeps the test body from running.
        GlWindowTest::SetUp();
        OpenWindowContext("formats");
        // With a null descriptor only the returned count matters. The last argument selects what
        // is counted: 1 gives the driver's first range, 0 adds its further formats.
        a_ = __glHwDescribePixelFormat(1, sizeof(__GlPixelFormat), nullptr, 1);
        f_ = __glHwDescribePixelFormat(1, sizeof(__GlPixelFormat), nullptr, 0);
        t_ = f_ + kGdiFormats;
        ASSERT_TRUE(__wglInitPixelFormats()); // numbers the further formats
    }
    void TearDown() override
    {
        // Closed in the reverse order of SetUp, while the base fixture is still up.
        CloseWindowContext();
        GlWindowTest::TearDown();
    }
    // The driver's record of a number, as the driver describes it.
    __GlPixelFormat Record(uint32_t number)
    {
        // The record starts zeroed and the call's own result is dropped, so callers must pass a
        // number the driver owns. The tests keep to this by skipping GDI's range. The final 0 lets
        // numbers behind GDI's be described too.
        __GlPixelFormat r = {};
        __glHwDescribePixelFormat(int32_t(number), sizeof r, &r, 0);
        return r;
    }
    // The lower bound is exclusive and the upper inclusive: with a_ = 10 this is true for 11 to
    // 18.
    bool IsGdi(uint32_t number) const { return number > a_ && number <= a_ + kGdiFormats; }

    uint32_t a_ = 0, f_ = 0, t_ = 0;
};

TEST_F(GlPixelFormats, TheNumberingCountsTheDriversGdisAndTheFurtherFormats)
{
    DEVMODEA mode = {};
    mode.dmSize = sizeof mode;
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    ASSERT_EQ(mode.dmBitsPerPel, 32u);
    ASSERT_GT(a_, 0u);
    // There must be a further format, because records[a_] is read below as the first of them. The
    // list is indexed from 0: with a_ = 10, records[10] is the eleventh driver record and carries
    // number 19.
    ASSERT_GT(f_, a_);
    // The driver's entry counts only its own first range, while the runtime's call adds GDI's
    // eight. Neither includes the further formats, which only the extension queries reach.
    EXPECT_EQ(DrvDescribePixelFormat(dc_, 1, 40, nullptr), LONG(a_));
    EXPECT_EQ(DescribePixelFormat(dc_, 1, 40, nullptr), int(a_ + kGdiFormats));
    // SetUp has already run this once. A repeated call must succeed as well and leave the same
    // counts.
    ASSERT_TRUE(__wglInitPixelFormats());
    const __WglPixelFormatCounts *t = __wglPixelFormatCounts();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->desktopBits, 32u);
    EXPECT_EQ(t->driverCount, a_);
    EXPECT_EQ(t->gdiCount, kGdiFormats);
    EXPECT_EQ(t->total, t_);
    // The driver's further formats are numbered behind GDI's.
    EXPECT_EQ(__glPixelFormatList.records[a_].number, int32_t(a_ + kGdiFormats + 1));
    __GlPixelFormat r;
    // t_ is the last valid number, t_ + 1 the first beyond it and 0 lies below the range. The two
    // refusals take different paths, as their two log texts show.
    EXPECT_TRUE(__wglGetPixelFormat(int32_t(t_), &r));
    EXPECT_FALSE(__wglGetPixelFormat(int32_t(t_ + 1), &r));
    EXPECT_FALSE(__wglGetPixelFormat(0, &r));
    EXPECT_TRUE(sim::debug::Contains("OGL ERR:__wglGetPixelFormat : iPixelFormat greater than maxPixelFormats!"));
    EXPECT_TRUE(sim::debug::Contains("OGL ERR:__wglGetPixelFormat : invalid iPixelFormat!"));
    // The runtime's descriptor is 40 bytes, whatever size it passes.
    struct {
        // The guard sits right behind the 40-byte descriptor, and the 56 passed below is 40 + 16.
        // A fill that trusted the passed size would therefore run over exactly these bytes.
        PIXELFORMATDESCRIPTOR pfd;
        uint8_t guard[16];
    } out;
    // A non-zero pattern, so that bytes cleared to zero would show up as well as bytes written
    // with data.
    std::memset(&out, 0x5A, sizeof out);
    EXPECT_EQ(DrvDescribePixelFormat(dc_, 1, 56, &out.pfd), LONG(a_));
    for (uint8_t b : out.guard)
        EXPECT_EQ(b, 0x5A);
    EXPECT_TRUE(DrvSetPixelFormat(dc_, 3));
}

// Covers a number past the end, bad arguments, the ends of both driver ranges and one GDI format,
// through the integer query and, for driver formats, the float one too.
TEST_F(GlPixelFormats, TheAttributeQueryAnswersEveryNumberingRange)
{
    // The number of formats does not depend on the format asked about, so it is answered even for
    // t_ + 1. The colour bits of the same number are refused below.
    const int32_t number[] = {WGL_NUMBER_PIXEL_FORMATS_ARB};
    int32_t value = -1;
    EXPECT_TRUE(wglGetPixelFormatAttribivARB(dc_, int32_t(t_ + 1), 0, 1, number, &value));
    EXPECT_EQ(value, int32_t(t_));
    const int32_t colour[] = {WGL_COLOR_BITS_ARB};
    // Cleared first, so that the code read afterwards can only come from the call under test.
    SetLastError(0);
    EXPECT_FALSE(wglGetPixelFormatAttribivARB(dc_, int32_t(t_ + 1), 0, 1, colour, &value));
    EXPECT_EQ(GetLastError(), 0xC0070000u | 2000u);
    // Three refusals for a valid format number: a plane other than 0, a null name array and a null
    // value array.
    EXPECT_FALSE(wglGetPixelFormatAttribivARB(dc_, 1, 1, 1, colour, &value)) << "layer plane 1";
    EXPECT_FALSE(wglGetPixelFormatAttribivARB(dc_, 1, 0, 1, nullptr, &value));
    EXPECT_FALSE(wglGetPixelFormatAttribivARB(dc_, 1, 0, 1, colour, nullptr)) << "no value array";

    // A driver format: the descriptor's fields, the fixed answers, 0 for a
    // name the query does not know.
    const int32_t names[] = {WGL_DRAW_TO_WINDOW_ARB, WGL_ACCELERATION_ARB, WGL_COLOR_BITS_ARB, WGL_DEPTH_BITS_ARB,
                             WGL_ALPHA_BITS_ARB,     WGL_DOUBLE_BUFFER_ARB, WGL_MAX_PBUFFER_PIXELS_ARB,
                             WGL_MAX_PBUFFER_WIDTH_ARB, WGL_SHARE_ACCUM_ARB, WGL_PIXEL_TYPE_ARB, WGL_SAMPLES_ARB,
                             WGL_BIND_TO_TEXTURE_RGBA_ARB, 0x9999};
    // The count sizes both answer arrays and the expected values, so a new name needs an entry at
    // the same position in expected.
    constexpr uint32_t n = sizeof names / sizeof names[0];
    // The first and last number of each driver range. The GDI range between them has no driver
    // record and is checked on its own below.
    for (uint32_t format : {1u, a_, a_ + kGdiFormats + 1, t_}) {
        const __GlPixelFormat r = Record(format);
        int32_t v[n];
        float fv[n];
        // Prefilled with -1 because 0 is a legitimate answer here: an element the query left alone
        // would otherwise look like a correct 0.
        std::fill(v, v + n, -1);
        ASSERT_TRUE(wglGetPixelFormatAttribivARB(dc_, int32_t(format), 0, n, names, v)) << format;
        ASSERT_TRUE(wglGetPixelFormatAttribfvARB(dc_, int32_t(format), 0, n, names, fv)) << format;
        // In the order of names. The flags go through bool because the query answers 0 or 1:
        // PFD_DRAW_TO_WINDOW is 4 in dwFlags, but the answer is 1. The texture binding answer
        // follows from the alpha bits: a format with 8 gives 1, one with 0 gives 0.
        const int32_t expected[n] = {bool(r.pfd.dwFlags & PFD_DRAW_TO_WINDOW), 0x2027, r.pfd.cColorBits,
                                     r.pfd.cDepthBits, r.pfd.cAlphaBits, bool(r.pfd.dwFlags & PFD_DOUBLEBUFFER),
                                     2048 * 2048, 2048, 1,
                                     r.pfd.iPixelType == 119 ? 0x21A0 : r.pfd.iPixelType == 0 ? 0x202B : 0x202C,
                                     int32_t(r.samples), r.pfd.cAlphaBits != 0, 0};
        for (uint32_t i = 0; i < n; i++) {
            EXPECT_EQ(v[i], expected[i]) << "format " << format << " attribute " << std::hex << names[i];
            // Exact comparison works because the values are small integers. The largest, 2048 *
            // 2048 = 4194304, is a power of two and fits a float without rounding.
            EXPECT_EQ(fv[i], float(expected[i])) << format;
        }
    }
    // A GDI format is GDI's own description.
    PIXELFORMATDESCRIPTOR gdi = {};
    // a_ + 1 is the first GDI number. The return value is the runtime's count, a_ + 8, not the
    // number that was asked for.
    ASSERT_EQ(DescribePixelFormat(dc_, int(a_ + 1), sizeof gdi, &gdi), int(a_ + kGdiFormats));
    const int32_t gdiNames[] = {WGL_SUPPORT_GDI_ARB, WGL_DEPTH_BITS_ARB, WGL_SAMPLES_ARB};
    int32_t gv[3];
    ASSERT_TRUE(wglGetPixelFormatAttribivARB(dc_, int32_t(a_ + 1), 0, 3, gdiNames, gv));
    EXPECT_EQ(gv[0], bool(gdi.dwFlags & PFD_SUPPORT_GDI));
    // Checked against a literal 1 too, so that two zeros agreeing with each other cannot pass.
    EXPECT_EQ(gv[0], 1);
    EXPECT_EQ(gv[1], gdi.cDepthBits);
    EXPECT_EQ(gv[2], 0);
}

// The choice against a ranking computed here: every driver format that
// matches, by its surplus bits, ties in number order.
TEST_F(GlPixelFormats, TheChoiceRanksByTheSurplusBits)
{
    // Pairs of name and value, ended by a 0 in a name's place. The 0 after WGL_ACCUM_BITS_ARB is a
    // value: it asks for no accumulation bits, so those a format has count as surplus.
    const int32_t list[] = {WGL_SUPPORT_OPENGL_ARB, 1, WGL_DOUBLE_BUFFER_ARB, 1, WGL_DEPTH_BITS_ARB, 16,
                            WGL_COLOR_BITS_ARB, 24, WGL_ACCUM_BITS_ARB, 0, 0};
    // The float list is applied together with the integer one. Asking for 0 stencil bits rules out
    // no format, but makes 8 stencil bits cost 8.
    const float floats[] = {float(WGL_STENCIL_BITS_ARB), 0.0f, 0.0f};
    struct Ranked {
        int32_t penalty, number;
    };
    std::vector<Ranked> ranking;
    // Walked in rising number order, which the stable sort below then keeps between equal
    // penalties.
    for (uint32_t i = 1; i <= t_; i++) {
        if (IsGdi(i))
            continue;
        const __GlPixelFormat r = Record(i);
        // A missing flag or too few bits rules a format out; a surplus only moves it back in the
        // ranking.
        if (!(r.pfd.dwFlags & PFD_SUPPORT_OPENGL) || !(r.pfd.dwFlags & PFD_DOUBLEBUFFER) || r.pfd.cDepthBits < 16 ||
            r.pfd.cColorBits < 24)
            continue;
        // The penalty is the plain sum of the bits beyond the request. Depth 24, colour 32,
        // stencil 8 and no accumulation give 8 + 8 + 8 + 0 = 24.
        ranking.push_back(
            {(r.pfd.cDepthBits - 16) + (r.pfd.cColorBits - 24) + r.pfd.cStencilBits + r.pfd.cAccumBits, int32_t(i)});
    }
    // An unstable sort could swap formats of equal penalty, and the position-by-position
    // comparison below would then fail at random.
    std::stable_sort(ranking.begin(), ranking.end(),
                     [](const Ranked &x, const Ranked &y) { return x.penalty < y.penalty; });
    // More than eight matches are needed so that the maxima 1, 2, 3 and 7 really cut the list
    // short.
    ASSERT_GT(ranking.size(), 8u);
    // Every driver format has 24 depth bits: the stencil-less ones come first.
    EXPECT_EQ(Record(uint32_t(ranking[0].number)).pfd.cStencilBits, 0);
    // With a stencil-less format in front and an 8-bit one at the back, the list cannot consist of
    // ties alone.
    EXPECT_EQ(Record(uint32_t(ranking.back().number)).pfd.cStencilBits, 8);
    // Maxima below, exactly at and far above the number of matches. The answer must be a prefix of
    // the same ranking whatever the maximum is.
    for (uint32_t maximum : {1u, 2u, 3u, 7u, 50u, uint32_t(ranking.size()), 100000u}) {
        // One element longer than the largest count allowed and filled with -1, so the element
        // behind the last answer shows an overrun. For a maximum of 7 there are 8 elements and
        // formats[7] must stay -1.
        std::vector<int32_t> formats(std::min<size_t>(maximum, ranking.size()) + 1, -1);
        // A count that a successful call cannot return here, so a count left unwritten is noticed.
        uint32_t count = UINT_MAX;
        ASSERT_TRUE(wglChoosePixelFormatARB(dc_, list, floats, maximum, formats.data(), &count));
        ASSERT_EQ(count, std::min<uint32_t>(maximum, uint32_t(ranking.size()))) << maximum;
        for (uint32_t i = 0; i < count; i++)
            EXPECT_EQ(formats[i], ranking[i].number) << "maximum " << maximum << " position " << i;
        EXPECT_EQ(formats[count], -1) << "nothing written past the count";
    }
}

TEST_F(GlPixelFormats, TheChoiceEdgeCases)
{
    // Sized for t_ answers, since t_ is the maximum passed to most of the calls below.
    std::vector<int32_t> formats(t_, 0);
    uint32_t count = UINT_MAX;
    // GDI's formats never take part in the choice, so a request that rules nothing out yields t_
    // minus 8, which is f_.
    const uint32_t driverFormats = t_ - kGdiFormats;
    // The choice and the query differ on this attribute: the query answers 1 for a driver format,
    // yet a request for 0 matches them all and a request for 1 matches none.
    const int32_t shareNone[] = {WGL_SHARE_ACCUM_ARB, 0, 0};
    ASSERT_TRUE(wglChoosePixelFormatARB(dc_, shareNone, nullptr, t_, formats.data(), &count));
    EXPECT_EQ(count, driverFormats);
    const int32_t shareOne[] = {WGL_SHARE_ACCUM_ARB, 1, 0};
    ASSERT_TRUE(wglChoosePixelFormatARB(dc_, shareOne, nullptr, t_, formats.data(), &count));
    EXPECT_EQ(count, 0u);
    // A name outside the table fails every format with its log.
    const int32_t unknown[] = {WGL_MAX_PBUFFER_WIDTH_ARB, 1, 0};
    // Set again because the call before left 0, the very value expected next.
    count = UINT_MAX;
    ASSERT_TRUE(wglChoosePixelFormatARB(dc_, unknown, nullptr, t_, formats.data(), &count));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(sim::debug::Contains("WGL Message:System Error: (0):wglChoosePixelFormatARB\n"));
    // An empty result is a success, as above, but a maximum of 0 or a missing output array is a
    // failure of the call itself.
    EXPECT_FALSE(wglChoosePixelFormatARB(dc_, shareNone, nullptr, 0, formats.data(), &count)) << "maximum 0";
    EXPECT_FALSE(wglChoosePixelFormatARB(dc_, shareNone, nullptr, 4, nullptr, &count));
    EXPECT_FALSE(wglChoosePixelFormatARB(dc_, shareNone, nullptr, 4, formats.data(), nullptr));
    // The scores: a null list -1, an exact fit -1, surplus bits below it.
    const __GlPixelFormat r = Record(1);
    // The score is -(1 + surplus bits) for a match and 0 for a mismatch, so 0 must not be read as
    // a perfect fit. The last argument says whether the list holds floats.
    EXPECT_EQ(__wglMatchPixelFormat(&r, nullptr, false), -1);
    const int32_t exact[] = {WGL_COLOR_BITS_ARB, r.pfd.cColorBits, 0};
    EXPECT_EQ(__wglMatchPixelFormat(&r, exact, false), -1);
    // With 32 colour bits the request is 24.7, cut to 24: the surplus is 8 and the score -9.
    // Rounding up to 25 would give a surplus of 7 and a score of -8.
    const float less[] = {float(WGL_COLOR_BITS_ARB), float(r.pfd.cColorBits - 8) + 0.7f, 0.0f};
    EXPECT_EQ(__wglMatchPixelFormat(&r, less, true), -9) << "floats truncate";
    // One bit more than the format has is a mismatch, hence 0 and not a negative score.
    const int32_t more[] = {WGL_COLOR_BITS_ARB, r.pfd.cColorBits + 1, 0};
    EXPECT_EQ(__wglMatchPixelFormat(&r, more, false), 0);
}

// ---- Swap and present ---------------------------------------------------------------

struct PresentCall {
    __GlDrawable *drawable;
    // Held by value, so a test can still read the arguments after the present call they came with
    // has returned.
    __GlPresentArgs args;
};
// Filled by RecordPresent and cleared in GlSwap's SetUp; being global, it would otherwise carry
// entries over from one test to the next.
std::vector<PresentCall> g_presents;
// Takes the place of the drawable's present operation: it notes the call and presents nothing.
uintptr_t RecordPresent(__GlDrawable *drawable, uintptr_t args, uintptr_t)
{
    g_presents.push_back({drawable, *reinterpret_cast<const __GlPresentArgs *>(args)});
    return 0x101; // the low byte is the answer
}

// Each test starts with a current context, an empty g_presents and a drawable whose present
// operation is RecordPresent, so the arguments of a swap can be read back without a real present.
class GlSwap : public GlWindowTest
{
  protected:
    // A double-buffered window made current (the fixture's format 1 is
    // single-buffered).
    void SetUp() override
    {
        GlWindowTest::SetUp();
        ASSERT_TRUE(Load());
        runtime_.SetCallbackProcs();
        // The final 1 limits the count to the driver's first range, whose numbers run from 1
        // without a gap.
        const uint32_t a = __glHwDescribePixelFormat(1, sizeof(__GlPixelFormat), nullptr, 1);
        int format = 0;
        // Stops at the first match. 0 can stand for "none yet" because format numbers start at 1,
        // and the assertion below catches a search that found nothing.
        for (uint32_t i = 1; i <= a && !format; i++) {
            __GlPixelFormat r = {};
            __glHwDescribePixelFormat(int32_t(i), sizeof r, &r, 1);
            if ((r.pfd.dwFlags & PFD_DOUBLEBUFFER) && (r.pfd.dwFlags & PFD_SUPPORT_OPENGL))
                format = int(i);
        }
        ASSERT_GT(format, 0);
        windowClass_ = "swap";
        WNDCLASSA wc = {};
        wc.lpfnWndProc = WindowProc;
        wc.lpszClassName = windowClass_;
        ASSERT_NE(RegisterClassA(&wc), 0);
        window_ = CreateWindowExA(0, windowClass_, "gl", WS_POPUP | WS_VISIBLE, 0, 0, 64, 48, nullptr, nullptr,
                                  nullptr, nullptr);
        dc_ = GetDC(window_);
        ASSERT_TRUE(SetPixelFormat(dc_, format, nullptr));
        rc_ = wglCreateContext(dc_);
        ASSERT_NE(rc_, nullptr);
        ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
        gc_ = __glCurrentContext();
        g_presents.clear();
        // Looked up only after the context is current on the window. Plane 0 is the main plane.
        drawable_ = __wglFindDrawable(0, dc_, window_);
        ASSERT_NE(drawable_, nullptr);
        // Hooked on this one drawable; presents of other drawables would not be recorded.
        drawable_->gl.ops.present = RecordPresent;
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlWindowTest::TearDown();
    }
    __WglDrawable *drawable_ = nullptr;
};

TEST_F(GlSwap, SwapBuffersGoesThroughTheRuntimeToThePresent)
{
    // The first swap enters through the runtime and the later ones call the driver directly. The
    // callback count shows that this one came back through the runtime's callback before it
    // presented.
    ASSERT_TRUE(SwapBuffers(dc_));
    EXPECT_EQ(simgl::CallbackCalls()[4], 1u);
    ASSERT_EQ(g_presents.size(), 1u);
    // A reference into the vector, which a later push_back may move. It is therefore read only
    // before the next swap.
    const PresentCall &first = g_presents[0];
    EXPECT_EQ(first.drawable, &drawable_->gl);
    EXPECT_EQ(first.args.gc, gc_);
    EXPECT_EQ(first.args.window, window_);
    EXPECT_EQ(first.args.fromGl, 0u);
    EXPECT_EQ(first.args.surface, 0u);
    EXPECT_EQ(first.args.surfacePresent, 0u);
    EXPECT_EQ(first.args.resetSurfaceState, 0u);
    // The token goes up by one with each present: 1 here and 3 for the third.
    EXPECT_EQ(first.args.tokenLow, 1u);
    // A redirected window: a new destination resets the present state once.
    simgl::SetPresentSurface(0x4242);
    // Two swaps to the same surface. The first meets a new destination and asks for a reset, the
    // second finds it unchanged and does not.
    ASSERT_TRUE(DrvSwapBuffers(dc_));
    ASSERT_TRUE(DrvSwapBuffers(dc_));
    ASSERT_EQ(g_presents.size(), 3u);
    EXPECT_EQ(g_presents[1].args.surface, 0x4242u);
    EXPECT_EQ(g_presents[1].args.surfacePresent, 1u);
    EXPECT_EQ(g_presents[1].args.resetSurfaceState, 1u);
    EXPECT_EQ(g_presents[2].args.resetSurfaceState, 0u);
    EXPECT_EQ(g_presents[2].args.tokenLow, 3u);
    // The drawable's cache now holds the surface and the driver record's luidLow, after two swaps
    // with the same destination.
    EXPECT_EQ(uint32_t(drawable_->presentCache[0]), 0x4242u);
    EXPECT_EQ(uint32_t(drawable_->presentCache[1]), __glDriverRecordTable[0].luidLow);
    // The GL side's swap request presents with its flag.
    gc_->os.swapRequest(gc_, 1);
    ASSERT_EQ(g_presents.size(), 4u);
    EXPECT_EQ(g_presents[3].args.fromGl, 1u);
    EXPECT_EQ(drawable_->gl.swapPending, 1);
}

TEST_F(GlSwap, PlanesThatCannotBeSwappedAnswerFalse)
{
    // The planes are bits: 1 is the main plane, 2 the overlay. For 3 the main plane does have a
    // drawable, yet the whole request fails instead of presenting that half; 0 names no plane.
    EXPECT_FALSE(DrvSwapLayerBuffers(dc_, 2)) << "no overlay drawable";
    EXPECT_FALSE(DrvSwapLayerBuffers(dc_, 3));
    EXPECT_FALSE(DrvSwapLayerBuffers(dc_, 0));
    // A memory DC belongs to no window, so there is no drawable to find for it.
    HDC memory = CreateCompatibleDC(nullptr);
    EXPECT_FALSE(DrvSwapBuffers(memory)) << "no drawable";
    DeleteDC(memory);
    EXPECT_TRUE(g_presents.empty());
    // The refusals happen before the runtime's callback is called, not just before the present.
    EXPECT_EQ(simgl::CallbackCalls()[4], 0u);
}

TEST_F(GlSwap, ASwapClearsTheSwapHints)
{
    drawable_->gl.addSwapHint(&drawable_->gl, 1, 2, 3, 4);
    ASSERT_NE(drawable_->swapHints, nullptr);
    // The pointer is taken before the swap and read after it, so the swap has to empty this buffer
    // in place. header[2] is non-zero while a hint is stored.
    const uint32_t *header = reinterpret_cast<const uint32_t *>(drawable_->swapHints);
    ASSERT_GT(header[2], 0u);
    ASSERT_TRUE(DrvSwapBuffers(dc_));
    EXPECT_EQ(header[2], 0u);
}

TEST_F(GlSwap, APresentBlockThatIsNotThisThreadsSwapIsRefused)
{
    // The runtime's data pointing at a block no swap handed over.
    struct {
        // The block names a real drawable and asks for its plane 0 to be presented, so its
        // contents give no cause for refusal; only its origin does.
        __WglDrawable *layer0, *layer1;
        uint8_t present0, present1, fromGl;
    } forged = {drawable_, nullptr, 1, 0, 0};
    // The driver's pointer sits 24 bytes into the runtime's data, and 32 bytes leave room for it
    // at either pointer size.
    uint8_t data[32] = {};
    void *pointer = &forged;
    std::memcpy(data + 24, &pointer, sizeof pointer);
    EXPECT_FALSE(DrvPresentBuffers(dc_, reinterpret_cast<PRESENTBUFFERS *>(data)));
    EXPECT_FALSE(DrvPresentBuffers(dc_, nullptr));
    // Third case: valid runtime data whose driver pointer is null. It is refused like the forged
    // block and the null argument before it.
    std::memset(data + 24, 0, sizeof pointer);
    EXPECT_FALSE(DrvPresentBuffers(dc_, reinterpret_cast<PRESENTBUFFERS *>(data)));
    EXPECT_TRUE(g_presents.empty());
}

// ---- Layer planes and palettes ------------------------------------------------------

class GlLayerPalettes : public GlDriverTest
{
  protected:
    // Forwards to the default procedure; these windows need no behaviour of their own.
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    void SetUp() override
    {
        GlDriverTest::SetUp();
        // Seeded before Load. The tests below depend on layer planes being there, which the check
        // of format_ confirms.
        SeedOption("QxGDW_OGL_ENABLEOVERLAY", 1);
        ASSERT_TRUE(Load());
        runtime_.SetCallbackProcs();
        // Called for its effect, as the returned count is dropped: the layer-plane table is read
        // directly after it.
        __glHwDescribePixelFormat(1, sizeof(__GlPixelFormat), nullptr, 1);
        // The first row's number serves as the window's format and as the format described in the
        // tests. It must be above 0, since 0 is no pixel format.
        format_ = __glLayerPlaneTable[0].number;
        ASSERT_GT(format_, 0);
        WNDCLASSA wc = {};
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = "palettes";
        ASSERT_NE(RegisterClassA(&wc), 0);
        window_ = CreateWindowExA(0, "palettes", "", WS_POPUP, 0, 0, 32, 32, nullptr, nullptr, nullptr, nullptr);
        dc_ = GetDC(window_);
        ASSERT_TRUE(SetPixelFormat(dc_, format_, nullptr));
    }
    void TearDown() override
    {
        // The driver is unloaded while the window and its DC still exist. After that the DC goes
        // before its window, and the window before its class, which cannot be unregistered while a
        // window uses it.
        runtime_.Unload();
        ReleaseDC(window_, dc_);
        DestroyWindow(window_);
        UnregisterClassA("palettes", nullptr);
        simdesktop::Reset();
        GlDriverTest::TearDown();
    }
    int format_ = 0;
    HWND window_ = nullptr;
    HDC dc_ = nullptr;
};

TEST_F(GlLayerPalettes, SetAndGetStayInsideThePalette)
{
    LAYERPLANEDESCRIPTOR lpd = {};
    ASSERT_TRUE(DrvDescribeLayerPlane(dc_, format_, 1, sizeof lpd, &lpd));
    // 8 colour bits mean 256 palette entries, the limit that the ranges below are measured
    // against.
    ASSERT_EQ(lpd.cColorBits, 8);
    EXPECT_FALSE(DrvDescribeLayerPlane(dc_, format_, 0, sizeof lpd, &lpd));
    EXPECT_EQ(GetLastError(), 0xC0070000u | 2000u);

    COLORREF colours[256];
    // A different value for each entry, so a shifted copy would be noticed. Entry 255 becomes
    // 0x010100FD, which needs more than 24 bits, and the memcmp expects even that back unchanged.
    for (uint32_t i = 0; i < 256; i++)
        colours[i] = 0x010203u * i;
    // 250 + 10 = 260 runs past 256. The range is refused as a whole, with 0 entries set, and not
    // cut to the six that would fit.
    EXPECT_EQ(DrvSetLayerPaletteEntries(dc_, 1, 250, 10, colours), 0);
    EXPECT_EQ(DrvSetLayerPaletteEntries(dc_, 1, 0, 256, colours), 256);
    COLORREF back[256] = {};
    EXPECT_EQ(DrvGetLayerPaletteEntries(dc_, 1, 0, 256, back), 256);
    EXPECT_EQ(std::memcmp(back, colours, sizeof back), 0);
    // Negative or overflowing ranges are refused on both sides.
    COLORREF guard[4] = {7, 7, 7, 7};
    const struct {
        // Negative start, negative count, two sums that overflow a signed int, and 255 + 2 = 257,
        // one past the end. INT_MAX + 2 could wrap to a negative number and slip through a check
        // made on the sum alone.
        INT start, count;
    } bad[] = {{-1, 2}, {0, -1}, {INT_MAX, 2}, {2, INT_MAX}, {255, 2}};
    for (const auto &b : bad) {
        EXPECT_EQ(DrvSetLayerPaletteEntries(dc_, 1, b.start, b.count, colours), 0) << b.start << " " << b.count;
        EXPECT_EQ(DrvGetLayerPaletteEntries(dc_, 1, b.start, b.count, guard), 0) << b.start << " " << b.count;
    }
    for (COLORREF c : guard)
        EXPECT_EQ(c, 7u);
    // Now the guard array is the source: entries 10 and 11 become 7. Reading 9 to 12 shows the
    // change in the middle and the untouched neighbours on both sides.
    EXPECT_EQ(DrvSetLayerPaletteEntries(dc_, 1, 10, 2, guard), 2);
    EXPECT_EQ(DrvGetLayerPaletteEntries(dc_, 1, 9, 4, back), 4);
    EXPECT_EQ(back[0], colours[9]);
    EXPECT_EQ(back[1], 7u);
    EXPECT_EQ(back[3], colours[12]);
    EXPECT_EQ(DrvSetLayerPaletteEntries(dc_, 0, 0, 1, colours), 0) << "the main plane has none";
}

TEST_F(GlLayerPalettes, RealizeNeedsAWindowDc)
{
    EXPECT_TRUE(DrvRealizeLayerPalette(dc_, 1, TRUE));
    HDC memory = CreateCompatibleDC(nullptr);
    EXPECT_FALSE(DrvRealizeLayerPalette(memory, 1, TRUE));
    // The colour array is null, so the refusal of the memory DC must come before any entry is
    // read.
    EXPECT_EQ(DrvSetLayerPaletteEntries(memory, 1, 0, 1, nullptr), 0);
    DeleteDC(memory);
    EXPECT_FALSE(DrvRealizeLayerPalette(dc_, 0, TRUE));
}

// ---- WGL extensions -----------------------------------------------------------------

class GlWglExtensions : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlWindowTest::SetUp();
        OpenWindowContext("wglext");
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlWindowTest::TearDown();
    }
    // The class of the hidden pbuffer windows is registered when another
    // registration of it fails.
    static bool PbufferClassRegistered()
    {
        // Works by trying to register the same name for the same module. The module matters
        // because Windows keeps window classes per module: under another instance the trial would
        // succeed beside the real class.
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = __wglModule;
        wc.lpszClassName = "OGL_PBuffer";
        if (!RegisterClassA(&wc))
            return true;
        // The trial registration succeeded and has to be undone, or the next probe would report a
        // class that only this function left behind.
        UnregisterClassA("OGL_PBuffer", __wglModule);
        return false;
    }
};

uint32_t CapsWithoutPbuffers(__GlContext *, uint32_t out[2])
{
    // Both words are written: bit 0x100 in the first is what the string builder is tested against,
    // and the second stays 0. The method reports success with 1.
    out[0] = 0x100;
    out[1] = 0;
    return 1;
}

TEST_F(GlWglExtensions, TheStringHoldsTheEnabledRowsInTableOrder)
{
    // The back end offers the two multisample rows by chip.
    const bool multisample = __wglWglExtensionEnabled(4);
    // Rows 4 and 16 are the two multisample rows. They must agree, because the expected string
    // uses one flag for both.
    EXPECT_EQ(__wglWglExtensionEnabled(16), multisample);
    // The comparison is exact, so order counts and so does the space that follows every name, the
    // last one included.
    const std::string expected = std::string("WGL_ARB_extensions_string WGL_EXT_extensions_string "
                                             "WGL_ARB_pixel_format WGL_ARB_buffer_region ") +
                                 (multisample ? "WGL_ARB_multisample " : "") +
                                 "WGL_ARB_make_current_read WGL_ARB_pbuffer WGL_ARB_render_texture "
                                 "WGL_EXT_pixel_format WGL_EXT_swap_control " +
                                 (multisample ? "WGL_EXT_multisample " : "") +
                                 "WGL_EXT_pixel_format_packed_float WGL_EXT_framebuffer_sRGB WGL_ARB_create_context ";
    auto arb = reinterpret_cast<const char *(WINAPI *)(HDC)>(
        reinterpret_cast<void *>(wglGetProcAddress("wglGetExtensionsStringARB")));
    auto ext = reinterpret_cast<const char *(WINAPI *)()>(
        reinterpret_cast<void *>(wglGetProcAddress("wglGetExtensionsStringEXT")));
    ASSERT_NE(arb, nullptr);
    ASSERT_NE(ext, nullptr);
    EXPECT_STREQ(arb(dc_), expected.c_str());
    EXPECT_STREQ(ext(), expected.c_str());
    // Without a current context both functions answer null, although the ARB one is still given a
    // valid DC.
    wglMakeCurrent(nullptr, nullptr);
    EXPECT_EQ(arb(dc_), nullptr);
    EXPECT_EQ(GetLastError(), 0xC0070006u);
    EXPECT_EQ(ext(), nullptr);
}

TEST_F(GlWglExtensions, CapabilityBit0x100DropsThePbufferRowAndItsFunctions)
{
    // Kept so that the real method is back in place right after the build; the context goes on
    // being used and is closed in TearDown.
    auto saved = gc_->methods.getHwCaps;
    gc_->methods.getHwCaps = CapsWithoutPbuffers;
    // The string and the enabled rows are kept between calls, so both are dropped before the
    // rebuild. Only then does the builder ask the replaced method for the capabilities.
    __wglFreeExtensionString();
    __wglResetWglExtensions();
    __wglBuildExtensionString(gc_);
    gc_->methods.getHwCaps = saved;
    const std::string text = __wglExtensionString();
    // Searched with the trailing space, so that a longer name with the same beginning cannot count
    // as a match.
    EXPECT_EQ(text.find("WGL_ARB_pbuffer "), std::string::npos);
    EXPECT_NE(text.find("WGL_ARB_render_texture "), std::string::npos);
    for (const char *name : {"wglCreatePbufferARB", "wglGetPbufferDCARB", "wglReleasePbufferDCARB",
                             "wglDestroyPbufferARB", "wglQueryPbufferARB"})
        EXPECT_EQ(wglGetProcAddress(name), nullptr) << name;
    // The render-texture row does not depend on this capability bit, so its functions stay
    // reachable while the pbuffer ones are gone.
    EXPECT_NE(wglGetProcAddress("wglBindTexImageARB"), nullptr);
    EXPECT_EQ(wglGetProcAddress("wglGetPbufferDCEXT"), nullptr) << "no such row, no GL name";
}

TEST_F(GlWglExtensions, TheSwapIntervalIsKeptWithoutAContext)
{
    __GlDriverRecord &record = __glDriverRecordTable[0];
    // The value the record holds when no option is set. It is put back at the end, because the
    // record is global.
    ASSERT_EQ(record.vsync, 0x80000000u) << "no VSYNC option";
    wglMakeCurrent(nullptr, nullptr);
    // The call reports failure without a context but still stores the interval in the driver
    // record, where it shows up once a context is current again.
    EXPECT_FALSE(wglSwapIntervalEXT(2));
    EXPECT_EQ(GetLastError(), 0xC0070006u);
    EXPECT_EQ(record.swapInterval, 2u);
    // Without a context the getter answers 0, not the stored 2.
    EXPECT_EQ(wglGetSwapIntervalEXT(), 0);
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    EXPECT_EQ(wglGetSwapIntervalEXT(), 2);
    EXPECT_TRUE(wglSwapIntervalEXT(0));
    EXPECT_EQ(wglGetSwapIntervalEXT(), 0);
    // The VSYNC option decides what the getter answers.
    record.vsync = 1;
    EXPECT_EQ(wglGetSwapIntervalEXT(), 1);
    record.vsync = 0x80000000u;
}

TEST_F(GlWglExtensions, PbufferCreationChecksItsAttributes)
{
    const struct {
        const char *what;
        int32_t format, width, height;
        // Each list ends with 0, the terminator the creation call reads up to.
        std::vector<int32_t> attributes;
        uint32_t code; // 0: created
    } cases[] = {
        {"no format", 0, 8, 8, {0}, 2000},
        {"no width", 1, 0, 8, {0}, 13},
        {"a texture format without a target", 1, 8, 8, {WGL_TEXTURE_FORMAT_ARB, WGL_TEXTURE_RGBA_ARB, 0}, 13},
        {"a texture format out of range", 1, 8, 8, {WGL_TEXTURE_FORMAT_ARB, 0x2074, 0}, 13},
        {"a target out of range", 1, 8, 8,
         {WGL_TEXTURE_FORMAT_ARB, WGL_TEXTURE_RGB_ARB, WGL_TEXTURE_TARGET_ARB, 0x207B, 0}, 13},
        {"wider than advertised", 1, 2049, 8, {0}, 13},
        {"no texture", 1, 32, 16, {WGL_TEXTURE_FORMAT_ARB, WGL_NO_TEXTURE_ARB, WGL_MIPMAP_TEXTURE_ARB, 1, 0}, 0},
        {"a 2D texture", 1, 32, 16,
         {WGL_TEXTURE_FORMAT_ARB, WGL_TEXTURE_RGBA_ARB, WGL_TEXTURE_TARGET_ARB, WGL_TEXTURE_2D_ARB, 0}, 0},
        {"the largest clamps", 1, 5000, 16, {WGL_PBUFFER_LARGEST_ARB, 1, 0}, 0},
    };
    for (const auto &c : cases) {
        // The code is compared only for refused cases, and it has to come from this call and not
        // from the row before.
        SetLastError(0);
        void *p = wglCreatePbufferARB(dc_, c.format, c.width, c.height, c.attributes.data());
        if (c.code) {
            EXPECT_EQ(p, nullptr) << c.what;
            EXPECT_EQ(GetLastError(), 0xC0070000u | c.code) << c.what;
            // A refused creation must also give back the window class, if it had got as far as
            // registering it.
            EXPECT_FALSE(PbufferClassRegistered()) << c.what << ": nothing left";
            continue;
        }
        ASSERT_NE(p, nullptr) << c.what;
        // mipmap and lost start at -1 because 0 is their expected answer; starting from 0 would
        // hide a query that writes nothing.
        int32_t width = 0, height = 0, target = 0, mipmap = -1, lost = -1;
        EXPECT_TRUE(wglQueryPbufferARB(p, WGL_PBUFFER_WIDTH_ARB, &width));
        EXPECT_TRUE(wglQueryPbufferARB(p, WGL_PBUFFER_HEIGHT_ARB, &height));
        EXPECT_TRUE(wglQueryPbufferARB(p, WGL_TEXTURE_TARGET_ARB, &target));
        EXPECT_TRUE(wglQueryPbufferARB(p, WGL_MIPMAP_TEXTURE_ARB, &mipmap));
        EXPECT_TRUE(wglQueryPbufferARB(p, WGL_PBUFFER_LOST_ARB, &lost));
        // 5000 with the "largest" attribute becomes 2048, while the row with 2049 and no such
        // attribute is refused outright.
        EXPECT_EQ(width, std::min(c.width, 2048)) << c.what;
        EXPECT_EQ(height, c.height) << c.what;
        // Element 1 is the value of the first attribute. The rows that succeed all have one, and
        // only the textured row has WGL_TEXTURE_RGBA_ARB there.
        EXPECT_EQ(target, c.attributes[1] == WGL_TEXTURE_RGBA_ARB ? WGL_TEXTURE_2D_ARB : WGL_NO_TEXTURE_ARB)
            << c.what;
        // 0 for the untextured row too, though that row asks for mipmaps.
        EXPECT_EQ(mipmap, 0) << c.what;
        EXPECT_EQ(lost, 0);
        EXPECT_FALSE(wglQueryPbufferARB(p, WGL_PBUFFER_LARGEST_ARB, &width)) << "not a query";
        EXPECT_EQ(GetLastError(), 0xC0070000u | 13u);
        // Its drawable is of pbuffer kind, with the render-texture record.
        __WglPbuffer *record = __wglFindPbuffer(p);
        ASSERT_NE(record, nullptr);
        ASSERT_NE(record->drawable, nullptr);
        EXPECT_EQ(record->drawable->gl.kind, 1);
        auto *rt = static_cast<__WglRenderTexture *>(record->drawable->gl.renderTexture);
        ASSERT_NE(rt, nullptr);
        EXPECT_EQ(rt->texturePbuffer, c.attributes[1] == WGL_TEXTURE_RGBA_ARB ? 1 : 0);
        // The record stores GL's enum values, not the WGL ones from the attribute list. The face
        // has a value even for a 2D target.
        if (rt->texturePbuffer) {
            EXPECT_EQ(rt->target, 0x0DE1u);
            EXPECT_EQ(rt->format, 0x1908u);
            EXPECT_EQ(rt->face, 0x8515u);
        }
        // Destroyed within the loop, so the class is gone again before the next row checks it.
        EXPECT_TRUE(wglDestroyPbufferARB(p)) << c.what;
        EXPECT_FALSE(PbufferClassRegistered());
    }
}

TEST_F(GlWglExtensions, PbufferDcsAndTheClassCount)
{
    const int32_t none[] = {0};
    // Both pbuffers share one window class, whose lifetime the probes below follow.
    void *first = wglCreatePbufferARB(dc_, 1, 8, 8, none);
    void *second = wglCreatePbufferARB(dc_, 1, 8, 8, none);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(PbufferClassRegistered());
    HDC dc = wglGetPbufferDCARB(first);
    ASSERT_NE(dc, nullptr);
    // A valid DC, but the window's and not this pbuffer's. The release is refused and the right DC
    // can still be released afterwards.
    EXPECT_FALSE(wglReleasePbufferDCARB(first, dc_)) << "a DC it did not give out";
    EXPECT_EQ(GetLastError(), 0xC0070000u | 1425u);
    EXPECT_TRUE(wglReleasePbufferDCARB(first, dc));
    EXPECT_FALSE(wglReleasePbufferDCARB(first, dc)) << "released once";
    // A real address that is not a pbuffer. It has to be refused by looking the handle up, not by
    // reading what it points to.
    int32_t forged = 0;
    EXPECT_FALSE(wglDestroyPbufferARB(&forged));
    EXPECT_EQ(GetLastError(), 0xC0070006u);
    EXPECT_EQ(wglGetPbufferDCARB(&forged), nullptr);
    EXPECT_TRUE(wglDestroyPbufferARB(first));
    EXPECT_TRUE(PbufferClassRegistered()) << "the second still holds it";
    // A destroyed handle is treated like an unknown one, and must not lower the class count a
    // second time while the second pbuffer still needs it.
    EXPECT_FALSE(wglDestroyPbufferARB(first)) << "gone";
    EXPECT_TRUE(wglDestroyPbufferARB(second));
    EXPECT_FALSE(PbufferClassRegistered());
    // Process detach destroys what is left.
    ASSERT_NE(wglCreatePbufferARB(dc_, 1, 8, 8, none), nullptr);
}

TEST_F(GlWglExtensions, RenderToTextureChecksItsBuffersAndAttributes)
{
    const int32_t rgba[] = {WGL_TEXTURE_FORMAT_ARB, WGL_TEXTURE_RGBA_ARB, WGL_TEXTURE_TARGET_ARB,
                            WGL_TEXTURE_CUBE_MAP_ARB, 0};
    const int32_t none[] = {0};
    void *textured = wglCreatePbufferARB(dc_, 1, 8, 8, rgba);
    void *plain = wglCreatePbufferARB(dc_, 1, 8, 8, none);
    ASSERT_NE(textured, nullptr);
    ASSERT_NE(plain, nullptr);
    // Nine past the front-left buffer names no buffer. This is an argument error, unlike the next
    // case, where the buffer is valid but the pbuffer was made without a texture.
    EXPECT_FALSE(wglBindTexImageARB(textured, WGL_FRONT_LEFT_ARB + 9));
    EXPECT_EQ(GetLastError(), 0xC0070000u | 13u);
    EXPECT_FALSE(wglBindTexImageARB(plain, WGL_FRONT_LEFT_ARB));
    EXPECT_EQ(GetLastError(), 0xC0070000u | 4317u);
    // A face and a mipmap level in one list; both must arrive in the record, and neither changes
    // the target.
    const int32_t face[] = {WGL_CUBE_MAP_FACE_ARB, 0x2080, WGL_MIPMAP_LEVEL_ARB, 2, 0};
    EXPECT_TRUE(wglSetPbufferAttribARB(textured, face));
    auto *rt = static_cast<__WglRenderTexture *>(__wglFindPbuffer(textured)->drawable->gl.renderTexture);
    // The WGL face values are turned into GL's by a constant offset: 0x2080 + 0x6498 = 0x8518.
    EXPECT_EQ(rt->face, 0x2080u + 0x6498u);
    EXPECT_EQ(rt->level, 2u);
    EXPECT_EQ(rt->target, 0x8513u);
    // 0x2083 lies one past the last of the six faces, so it is refused and not shifted into a GL
    // value that is no face.
    const int32_t badFace[] = {WGL_CUBE_MAP_FACE_ARB, 0x2083, 0};
    EXPECT_FALSE(wglSetPbufferAttribARB(textured, badFace));
    EXPECT_EQ(GetLastError(), 0xC0070000u | 13u);
    // The same list that was accepted above, so the refusal is due to the untextured pbuffer and
    // not to the attributes.
    EXPECT_FALSE(wglSetPbufferAttribARB(plain, face));
    EXPECT_EQ(GetLastError(), 0xC0070000u | 4317u);
    EXPECT_TRUE(wglReleaseTexImageARB(textured, WGL_FRONT_LEFT_ARB)) << "nothing bound";
    EXPECT_TRUE(wglDestroyPbufferARB(textured));
    EXPECT_TRUE(wglDestroyPbufferARB(plain));
}

TEST_F(GlWglExtensions, ContextsWithAttributesAndBindingsWithoutADrawable)
{
    // Asks for 2.1 and, as checked below, gets a context that reports 3.0.
    const int32_t v21[] = {WGL_CONTEXT_MAJOR_VERSION_ARB, 2, WGL_CONTEXT_MINOR_VERSION_ARB, 1, 0};
    HGLRC rc = wglCreateContextAttribsARB(dc_, nullptr, v21);
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(simgl::CreateLayerContextCalls(), 1u) << "made through the runtime";
    // The context is found by the low 32 bits of its handle.
    __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc)));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->majorVersion, 3);
    EXPECT_EQ(context->minorVersion, 0);
    EXPECT_EQ(context->hasShareContext, 0u);
    const struct {
        const char *what;
        std::vector<int32_t> list;
    } refused[] = {
        {"3.1", {WGL_CONTEXT_MAJOR_VERSION_ARB, 3, WGL_CONTEXT_MINOR_VERSION_ARB, 1, 0}},
        {"a profile mask", {0x9126, 1, 0}},
        {"4.0", {WGL_CONTEXT_MAJOR_VERSION_ARB, 4, 0}},
        {"2.0 forward-compatible", {WGL_CONTEXT_MAJOR_VERSION_ARB, 2, WGL_CONTEXT_FLAGS_ARB, 2, 0}},
        {"1.6", {WGL_CONTEXT_MINOR_VERSION_ARB, 6, 0}},
    };
    for (const auto &r : refused) {
        SetLastError(0);
        EXPECT_EQ(wglCreateContextAttribsARB(dc_, nullptr, r.list.data()), nullptr) << r.what;
        EXPECT_EQ(GetLastError(), 0xC0070000u | 8341u) << r.what;
    }
    // A shared one joins the first's lists.
    HGLRC shared = wglCreateContextAttribsARB(dc_, rc, v21);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(__wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(shared)))->hasShareContext, 1u);

    // A version-3 context binds without a drawable; the others do not.
    EXPECT_TRUE(wglMakeContextCurrentARB(nullptr, nullptr, rc));
    EXPECT_EQ(__glCurrentContext(), context->gc);
    EXPECT_EQ(wglGetCurrentReadDCARB(), nullptr);
    SetLastError(0);
    EXPECT_FALSE(wglMakeContextCurrentARB(nullptr, nullptr, rc_));
    EXPECT_EQ(GetLastError(), 0xC0070000u | 8341u);
    EXPECT_TRUE(wglMakeContextCurrentARB(dc_, dc_, rc_));
    EXPECT_EQ(__glCurrentContext(), gc_);
    EXPECT_EQ(wglGetCurrentReadDCARB(), nullptr) << "a read DC equal to the draw DC is none";
    EXPECT_TRUE(wglMakeContextCurrentARB(dc_, dc_, rc_)) << "already current";
    // No context may be current when the two are deleted.
    wglMakeCurrent(nullptr, nullptr);
    EXPECT_TRUE(wglDeleteContext(shared));
    EXPECT_TRUE(wglDeleteContext(rc));
}

TEST_F(GlWglExtensions, ADisplayChangeRewritesTheColourMasksAndLosesThePbuffers)
{
    const int32_t none[] = {0};
    void *pbuffer = wglCreatePbufferARB(dc_, 1, 8, 8, none);
    ASSERT_NE(pbuffer, nullptr);
    __WglDrawable *window = __wglFindDrawable(0, dc_, window_);
    ASSERT_NE(window, nullptr);
    // The same mode again changes nothing.
    window->gl.displayChanged = 0;
    gc_->os.displayChange(gc_);
    EXPECT_EQ(window->gl.displayChanged, 0);
    int32_t lost = -1;
    EXPECT_TRUE(wglQueryPbufferARB(pbuffer, WGL_PBUFFER_LOST_ARB, &lost));
    EXPECT_EQ(lost, 0);

    // Setting the mode alone notifies nobody; the context's displayChange method, called next, is
    // what has to notice it.
    simwin32::DisplayMode mode;
    mode.bitsPerPixel = 16;
    simwin32::SetDisplayMode(mode);
    gc_->os.displayChange(gc_);
    // The window and the pbuffer must both be rewritten. Words 15 to 17 are the 5-6-5 masks of a
    // 16-bit mode: 0xF800, 0x7E0 and 0x1F cover 5 + 6 + 5 = 16 bits, which leaves no alpha in word
    // 18.
    for (__WglDrawable *d : {window, __wglFindPbuffer(pbuffer)->drawable}) {
        const uint32_t *w = d->gl.config.words;
        EXPECT_EQ(w[15], 0xF800u);
        EXPECT_EQ(w[16], 0x7E0u);
        EXPECT_EQ(w[17], 0x1Fu);
        EXPECT_EQ(w[18], 0u);
        EXPECT_EQ(w[19], 16u);
        EXPECT_EQ(d->gl.displayChanged, 1);
    }
    EXPECT_TRUE(wglQueryPbufferARB(pbuffer, WGL_PBUFFER_LOST_ARB, &lost));
    EXPECT_EQ(lost, 1);
    ASSERT_NE(__wglPixelFormatCounts(), nullptr);
    EXPECT_EQ(__wglPixelFormatCounts()->desktopBits, 16u) << "the count table is rebuilt";
    EXPECT_EQ(__glDriverRecordTable[0].desktopBitsPerPixel, 16u);
    EXPECT_EQ(gc_->status & 0x8000u, 0u);
    // Back to 32 bits, this time with a null context: the drawables must be updated even when no
    // context is passed.
    mode.bitsPerPixel = 32;
    simwin32::SetDisplayMode(mode);
    gc_->os.displayChange(nullptr);
    EXPECT_EQ(window->gl.config.words[19], 32u);
    // A lost pbuffer still has to be destroyed by its owner.
    EXPECT_TRUE(wglDestroyPbufferARB(pbuffer));
}

// ---- Proc addresses and forwarders ---------------------------------------------------

// Entries that record whether the right one was reached, by argument bytes.
struct FwdSeen {
    bool right;
    uint32_t bytes;
    // 14 words, the longest argument list a recorder takes, or 56 bytes.
    uint32_t words[14];
};
FwdSeen g_fwdSeen;
template <uint32_t N> struct FwdWords {
    // Passed by value, so that one parameter takes up N words of the stack just as N separate
    // 32-bit arguments would.
    uint32_t w[N];
};
template <bool Right, uint32_t Bytes> struct FwdRecorder {
    // Under WINAPI on 32-bit x86 the callee removes its arguments, so the size of the parameter
    // fixes how much is popped. There must therefore be one instance per byte count.
    __attribute__((no_sanitize_address)) static uint32_t WINAPI Call(FwdWords<Bytes / 4> args)
    {
        g_fwdSeen.right = Right;
        g_fwdSeen.bytes = Bytes;
        for (uint32_t k = 0; k < Bytes / 4; k++)
            g_fwdSeen.words[k] = static_cast<volatile uint32_t *>(args.w)[k];
        // The byte count is part of the answer, so the caller can tell from the result alone which
        // size of recorder ran.
        return 0xF0D00000u | Bytes;
    }
};
// A slot without arguments needs its own version, since FwdWords<0> would be an array of no
// elements.
template <bool Right> struct FwdRecorder<Right, 0> {
    static uint32_t WINAPI Call()
    {
        g_fwdSeen.right = Right;
        g_fwdSeen.bytes = 0;
        return 0xF0D00000u;
    }
};
template <bool Right, uint32_t... B> __GlProc FwdRecorderOf(uint32_t bytes, std::integer_sequence<uint32_t, B...>)
{
    // Turns a byte count known only at run time into one of the compiled recorders by comparing it
    // with each B * 4. A count of 12 picks B = 3; one that is no multiple of 4, or above 56,
    // leaves the result null.
    __GlProc found = nullptr;
    ((bytes == B * 4 ? (found = reinterpret_cast<__GlProc>(&FwdRecorder<Right, B * 4>::Call), 0) : 0), ...);
    return found;
}
template <bool Right> __GlProc FwdRecorderFor(uint32_t bytes)
{
    // 15 values, 0 to 14 words, matching the 14 words that FwdSeen can hold.
    return FwdRecorderOf<Right>(bytes, std::make_integer_sequence<uint32_t, 15>{});
}

class GlProcAddresses : public GlWglExtensions
{
  protected:
    void TearDown() override
    {
        // The tests point the current table at their own. The stub table goes back first, before
        // the base class closes the context.
        __wglCurrentProcTable = &__glStubProcTable();
        GlWglExtensions::TearDown();
    }
};

TEST_F(GlProcAddresses, NamesAnswerTheirForwarderOrTheWglFunction)
{
    // A GL name answers the forwarder and not the entry of the current table; that is what lets
    // the address outlive a change of table.
    EXPECT_EQ(reinterpret_cast<__GlProc>(DrvGetProcAddress("glActiveTexture")),
              __wglForwarderTable.entries[kGlSlotActiveTexture]);
    EXPECT_EQ(reinterpret_cast<void *>(DrvGetProcAddress("wglSwapIntervalEXT")),
              reinterpret_cast<void *>(&wglSwapIntervalEXT));
    // The EXT name has no function of its own and answers the ARB one.
    EXPECT_EQ(reinterpret_cast<void *>(DrvGetProcAddress("wglChoosePixelFormatEXT")),
              reinterpret_cast<void *>(&wglChoosePixelFormatARB));
    // Emptied so that the check below covers just the three failing lookups. An unknown name is an
    // ordinary null answer and logs no system error.
    sim::debug::Clear();
    EXPECT_EQ(DrvGetProcAddress("wglNoSuchFunction"), nullptr);
    EXPECT_EQ(DrvGetProcAddress("wglswapintervalext"), nullptr) << "names compare exactly";
    EXPECT_EQ(DrvGetProcAddress(nullptr), nullptr);
    EXPECT_FALSE(sim::debug::Contains("System Error"));
    EXPECT_EQ(__wglForwarderTable.count, 336u);
    // Without a context even a known GL name answers null, and this case does get logged.
    wglMakeCurrent(nullptr, nullptr);
    EXPECT_EQ(DrvGetProcAddress("glActiveTexture"), nullptr);
    EXPECT_TRUE(sim::debug::Contains("WGL Message:System Error: (6):wglGetProcAddress\n"));
}

TEST_F(GlProcAddresses, EveryForwarderReachesItsSlotWithTheStackUntouched)
{
    // Static because the global table pointer is set to it and the pointer must not outlive its
    // target.
    static __GlDispatchTable table;
    table.count = 336;
    // First the whole table is filled with recorders that mark the call as wrong. They have the
    // right argument size, so a forwarder that reaches the wrong slot of equal size is reported
    // instead of upsetting the stack.
    for (uint32_t i = 0; i < kGlSlotCount; i++)
        table.entries[i] = FwdRecorderFor<false>(kGlSlotArgBytes[i]);
    __wglCurrentProcTable = &table;
    for (uint32_t i = 0; i < kGlSlotCount; i++) {
        const uint32_t bytes = kGlSlotArgBytes[i];
        // Null here means that the slot's byte count fits none of the recorders.
        ASSERT_NE(table.entries[i], nullptr) << kGlSlotNames[i];
        // Only this slot marks a call as right, and it is set back at the end of the round;
        // otherwise a later forwarder that landed here would pass.
        table.entries[i] = FwdRecorderFor<true>(bytes);
        uint32_t words[14];
        // Values that differ between slots and positions: slot 3, word 2 is 302. Swapped, shifted
        // or left-over words are told apart that way.
        for (uint32_t k = 0; k < 14; k++)
            words[k] = i * 100 + k;
        g_fwdSeen = {};
        // Both start with values the checks reject, so a measurement that was never written fails.
        int32_t spDelta = -1;
        uint32_t calleeSaved = 1;
        const uint32_t result =
            QxCallMeasured(__wglForwarderTable.entries[i], words, bytes / 4, &spDelta, &calleeSaved);
        ASSERT_EQ(spDelta, 0) << kGlSlotNames[i];
        ASSERT_EQ(calleeSaved, 0u) << kGlSlotNames[i];
        ASSERT_TRUE(g_fwdSeen.right) << kGlSlotNames[i];
        ASSERT_EQ(result, 0xF0D00000u | bytes) << kGlSlotNames[i];
        for (uint32_t k = 0; k < bytes / 4; k++)
            ASSERT_EQ(g_fwdSeen.words[k], i * 100 + k) << kGlSlotNames[i];
        table.entries[i] = FwdRecorderFor<false>(bytes);
    }
}

TEST_F(GlProcAddresses, AForwarderTakenEarlierFollowsTheCurrentTable)
{
    // Fetched while the stub table is still current; the table is changed only afterwards, and the
    // same address is then called.
    __GlProc forwarder = reinterpret_cast<__GlProc>(DrvGetProcAddress("glActiveTexture"));
    ASSERT_NE(forwarder, nullptr);
    static __GlDispatchTable other;
    // A full copy of the stub table with one slot replaced, so any other slot the forwarder might
    // reach would not set the recorder's flag.
    other = __glStubProcTable();
    other.entries[kGlSlotActiveTexture] = FwdRecorderFor<true>(4);
    __wglCurrentProcTable = &other;
    const uint32_t unit = 0x84C1;
    int32_t spDelta = -1;
    uint32_t calleeSaved = 1;
    g_fwdSeen = {};
    // glActiveTexture takes one 32-bit argument, so the four-byte recorder answers 0xF0D00000 | 4.
    EXPECT_EQ(QxCallMeasured(forwarder, &unit, 1, &spDelta, &calleeSaved), 0xF0D00004u);
    EXPECT_TRUE(g_fwdSeen.right);
    EXPECT_EQ(g_fwdSeen.words[0], unit);
    EXPECT_EQ(spDelta, 0);
}

} // namespace

namespace
{

// ---- Message hooks -------------------------------------------------------------------

class GlHooks : public GlWglExtensions
{
};

// Set by the test before it posts a key; CaptureCheck returns it and counts its calls.
uintptr_t g_captureAnswer;
uint32_t g_captureChecks;
uintptr_t CaptureCheck(__GlDrawable *, uintptr_t, uintptr_t)
{
    g_captureChecks++;
    return g_captureAnswer;
}

TEST_F(GlHooks, EveryAttachedThreadHasBothHooksAndAFailureIsLogged)
{
    const DWORD self = GetCurrentThreadId();
    __WglThreadRecord *record = __wglThreadRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->callWndHook, nullptr);
    EXPECT_NE(record->getMessageHook, nullptr);
    EXPECT_EQ(simdesktop::HookCount(self), 2u);
    // One call removes both hooks, and a null record counts as already detached.
    EXPECT_TRUE(detachMessageHook(record));
    EXPECT_EQ(simdesktop::HookCount(self), 0u);
    EXPECT_TRUE(detachMessageHook(nullptr));
    // Makes one installation fail. The attach then has to report failure, and the count of exactly
    // two after the next attach shows that the failed attempt left no hook behind.
    simdesktop::FailHookInstalls(1);
    SetLastError(0);
    EXPECT_FALSE(attachMessageHook(record));
    EXPECT_EQ(GetLastError(), 0xC0070000u | 1114u);
    EXPECT_TRUE(sim::debug::Contains("System Error: (1114):attachMessageHook"));
    EXPECT_TRUE(attachMessageHook(record));
    EXPECT_EQ(simdesktop::HookCount(self), 2u);
}

TEST_F(GlHooks, ADestroyedWindowLosesItsDrawableAndADisplayChangeIsSeen)
{
    // A display change the window hears of.
    simwin32::DisplayMode mode;
    mode.bitsPerPixel = 16;
    simwin32::SetDisplayMode(mode);
    // Sent, not posted, so the hook for sent messages sees it during this call and the drawable
    // can be checked at once.
    SendMessageA(window_, 0x007E /* WM_DISPLAYCHANGE */, 16, 0);
    __WglDrawable *d = __wglFindDrawable(0, dc_, window_);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->gl.config.words[19], 16u);
    mode.bitsPerPixel = 32;
    simwin32::SetDisplayMode(mode);
    // Suspend sets the power word before the display-change check.
    SendMessageA(window_, 0x0218 /* WM_POWERBROADCAST */, 4, 0);
    EXPECT_EQ(__glDriverRecordTable[0].powerState, 4u);
    EXPECT_EQ(d->gl.config.words[19], 32u);
    SendMessageA(window_, 0x0218, 7, 0);
    EXPECT_EQ(__glDriverRecordTable[0].powerState, 7u);

    // A second window of the context's format, bound and released again.
    HWND other = CreateWindowExA(0, windowClass_, "", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr, nullptr, nullptr);
    HDC otherDc = GetDC(other);
    ASSERT_TRUE(SetPixelFormat(otherDc, 1, nullptr));
    // Making the context current on the second window is what gives that window a drawable.
    // Binding the first again keeps the context off the window about to be destroyed.
    ASSERT_TRUE(wglMakeCurrent(otherDc, rc_));
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    ASSERT_NE(__wglFindDrawable(0, otherDc, other), nullptr);
    ReleaseDC(other, otherDc);
    DestroyWindow(other);
    // Found by window alone, as its DC has already been released.
    EXPECT_EQ(__wglFindDrawable(0, nullptr, other), nullptr) << "detached at WM_DESTROY";
}

TEST_F(GlHooks, FocusMovingToAChildChangesNothing)
{
    __WglDrawable *d = __wglFindDrawable(0, dc_, window_);
    ASSERT_NE(d, nullptr);
    HWND child = CreateWindowExA(0, windowClass_, "", WS_CHILD, 0, 0, 8, 8, window_, nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    // Set by hand, because the proof is whether the message clears it.
    d->gl.repaint = 1;
    // WM_KILLFOCUS carries the window that gains the focus in wParam. A child of the drawable's
    // own window leaves the flag alone, while another top-level window clears it.
    SendMessageA(window_, 0x0008 /* WM_KILLFOCUS */, reinterpret_cast<WPARAM>(child), 0);
    EXPECT_EQ(d->gl.repaint, 1) << "its own child";
    HWND top = CreateWindowExA(0, windowClass_, "", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    SendMessageA(window_, 0x0008, reinterpret_cast<WPARAM>(top), 0);
    EXPECT_EQ(d->gl.repaint, 0) << "another top-level window";
    SendMessageA(window_, 0x0007 /* WM_SETFOCUS */, 0, 0);
    EXPECT_EQ(d->gl.repaint, 1);
    EXPECT_EQ(d->gl.fullScreenChanged, 1);
    DestroyWindow(child);
    DestroyWindow(top);
}

TEST_F(GlHooks, PrintScreenAsksTheCaptureCheck)
{
    __WglDrawable *d = __wglFindDrawable(0, dc_, window_);
    ASSERT_NE(d, nullptr);
    d->gl.ops.screenCaptureCheck = CaptureCheck;
    g_captureChecks = 0;
    g_captureAnswer = 0;
    // Posted, so the hook for retrieved messages sees it when PeekMessageA removes it from the
    // queue. The message need not be dispatched.
    PostMessageA(window_, 0x0101 /* WM_KEYUP */, 0x2C /* VK_SNAPSHOT */, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(g_captureChecks, 1u);
    // The counter stays at 1: only the Print Screen key leads to the check.
    PostMessageA(window_, 0x0101, 0x41, 0);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(g_captureChecks, 1u) << "another key";
    EXPECT_EQ(GetClipboardData(CF_BITMAP), nullptr) << "a check answering 0 copies nothing";

    // A check answering 1: the virtual screen's pixels go to the clipboard.
    HDC screen = GetDC(nullptr);
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    ASSERT_GT(width, 0);
    const struct {
        // Two opposite corners and two inner points in different colours, so a copy that is too
        // small, shifted or flipped misses at least one. COLORREF holds red in the low byte, so
        // 0x0000FF is red.
        int x, y;
        COLORREF colour;
    } marks[] = {{0, 0, 0x0000FFu}, {width - 1, height - 1, 0x00FF00u}, {width / 2, 7, 0xFF0000u}, {3, height / 3, 0x123456u}};
    for (const auto &m : marks)
        SetPixel(screen, m.x, m.y, m.colour);
    g_captureAnswer = 1;
    PostMessageA(window_, 0x0101, 0x2C, 0);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    HANDLE bitmap = GetClipboardData(CF_BITMAP);
    ASSERT_NE(bitmap, nullptr);
    HDC memory = CreateCompatibleDC(screen);
    // The bitmap belongs to the clipboard, so it is only selected for reading and is not deleted;
    // the previous object goes back in before the DC is destroyed.
    HGDIOBJ previous = SelectObject(memory, bitmap);
    for (const auto &m : marks)
        EXPECT_EQ(GetPixel(memory, m.x, m.y), GetPixel(screen, m.x, m.y)) << m.x << "," << m.y;
    // Compared with a fixed colour as well, since two failed reads would also be equal to each
    // other.
    EXPECT_EQ(GetPixel(memory, width / 2, 7), 0xFF0000u);
    SelectObject(memory, previous);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

} // namespace

namespace
{

uint32_t g_twoPlanePresents;
__GlDrawable *g_twoPlaneSecond;
// Replaces the operation that presents two planes at once, and keeps the second drawable so the
// test can see that it is the overlay's.
uintptr_t RecordTwoPlanePresent(__GlDrawable *, uintptr_t args, uintptr_t)
{
    g_twoPlanePresents++;
    g_twoPlaneSecond = reinterpret_cast<const __GlPresentArgs *>(args)->second;
    return 1;
}

// A double-buffered overlay plane: its context gets a layer-1 drawable made
// from the plane's description, and swapping the overlay presents both
// planes.
TEST_F(GlLayerPalettes, AnOverlayContextDrawsIntoALayerPlaneDrawable)
{
    const __GlLayerPlaneRow *row = nullptr;
    // Goes through the whole table without stopping, so the last double-buffered row wins. Rows
    // with number 0 are unused and skipped.
    for (const __GlLayerPlaneRow &r : __glLayerPlaneTable)
        if (r.number > 0 && (r.lpd.dwFlags & PFD_DOUBLEBUFFER))
            row = &r;
    ASSERT_NE(row, nullptr);
    // A window of its own, because the fixture's already has a pixel format and Windows lets a
    // window's format be set only once.
    HWND window = CreateWindowExA(0, "palettes", "", WS_POPUP, 0, 0, 32, 32, nullptr, nullptr, nullptr, nullptr);
    HDC dc = GetDC(window);
    ASSERT_TRUE(SetPixelFormat(dc, row->number, nullptr));
    HGLRC rc = wglCreateLayerContext(dc, 1);
    ASSERT_NE(rc, nullptr);
    ASSERT_TRUE(wglMakeCurrent(dc, rc));
    __WglDrawable *overlay = __wglFindDrawable(1, dc, window);
    ASSERT_NE(overlay, nullptr);
    // The context was made for layer 1, so binding it creates that plane's drawable alone; the
    // main plane still has none.
    EXPECT_EQ(__wglFindDrawable(0, dc, window), nullptr);
    EXPECT_EQ(overlay->pixelFormat.pfd.iLayerType, 1);
    EXPECT_EQ(overlay->pixelFormat.pfd.iPixelType, LPD_TYPE_COLORINDEX);
    EXPECT_EQ(overlay->pixelFormat.pfd.dwFlags, row->lpd.dwFlags | 0xA4u);
    overlay->gl.ops.twoPlanePresent = RecordTwoPlanePresent;
    g_twoPlanePresents = 0;
    // Plane 1 fails for want of a main-plane drawable, but plane 2 succeeds without one and hands
    // over the overlay as the second drawable.
    EXPECT_FALSE(DrvSwapLayerBuffers(dc, 1)) << "no main-plane drawable";
    EXPECT_TRUE(DrvSwapLayerBuffers(dc, 2));
    EXPECT_EQ(g_twoPlanePresents, 1u);
    EXPECT_EQ(g_twoPlaneSecond, &overlay->gl);
    // Unbound before it is deleted, and the DC is released before its window is destroyed.
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(rc);
    ReleaseDC(window, dc);
    DestroyWindow(window);
}

} // namespace

namespace
{

TEST_F(GlWglExtensions, BufferRegionArgumentsAreCheckedBeforeTheContextsMethods)
{
    const struct {
        const char *what;
        int32_t layerPlane;
        uint32_t type;
        // One bad argument per row with the others valid. The type must have a bit the call knows:
        // 0 has none, and 16 is the first value above the four low bits.
        uint32_t code;
    } bad[] = {{"layer plane 1", 1, 1, 13}, {"type 0", 0, 0, 13}, {"type 16", 0, 16, 13}};
    for (const auto &b : bad) {
        SetLastError(0);
        EXPECT_EQ(wglCreateBufferRegionARB(dc_, b.layerPlane, b.type), nullptr) << b.what;
        EXPECT_EQ(GetLastError(), 0xC0070000u | b.code) << b.what;
    }
    HDC memory = CreateCompatibleDC(nullptr);
    SetLastError(0);
    EXPECT_EQ(wglCreateBufferRegionARB(memory, 0, 1), nullptr) << "no window drawable";
    EXPECT_EQ(GetLastError(), 0xC0070006u);
    DeleteDC(memory);
    // One negative value per row, in each of the four positions. The handle 1 is no region; the
    // rectangle is judged first, so the code is the one for bad data and not for a bad handle.
    const int32_t negatives[][4] = {{-1, 0, 1, 1}, {0, -1, 1, 1}, {0, 0, -1, 1}, {0, 0, 1, -1}};
    for (const auto &n : negatives) {
        SetLastError(0);
        EXPECT_FALSE(wglSaveBufferRegionARB(reinterpret_cast<HANDLE>(1), n[0], n[1], n[2], n[3]));
        EXPECT_EQ(GetLastError(), 0xC0070000u | 13u);
        SetLastError(0);
        EXPECT_FALSE(wglRestoreBufferRegionARB(reinterpret_cast<HANDLE>(1), n[0], n[1], n[2], n[3], 0, 0));
        EXPECT_EQ(GetLastError(), 0xC0070000u | 13u);
    }
    // The rectangle is valid here and only the source position is negative.
    EXPECT_FALSE(wglRestoreBufferRegionARB(reinterpret_cast<HANDLE>(1), 0, 0, 1, 1, -1, 0));
    EXPECT_EQ(GetLastError(), 0xC0070000u | 13u);
    wglMakeCurrent(nullptr, nullptr);
    SetLastError(0);
    EXPECT_FALSE(wglSaveBufferRegionARB(reinterpret_cast<HANDLE>(1), 0, 0, 1, 1));
    EXPECT_EQ(GetLastError(), 0xC0070006u);
    SetLastError(0);
    // The function returns nothing, so the last error is the only sign that it was refused without
    // a context.
    wglDeleteBufferRegionARB(reinterpret_cast<HANDLE>(1));
    EXPECT_EQ(GetLastError(), 0xC0070006u);
    SetLastError(0);
    // Plane and type are valid and the DC has its window, which leaves the missing current context
    // as the reason for the refusal.
    EXPECT_EQ(wglCreateBufferRegionARB(dc_, 0, 1), nullptr) << "the current gc must draw to the window";
    EXPECT_EQ(GetLastError(), 0xC0070006u);
}

} // namespace
