// The WGL layer through the runtime stand-in, the driver and the kernel
// driver: attach and the thread records and slots, contexts and their
// exports, drawables and make-current, and the internal pixel-format list.
#include <functional>
#include <thread>

#include "context/context.h"
#include "hw/hw_context.h"
#include "hw/pixel_formats.h"
#include "gl_fixture.h"
#include "sim/desktop_sim.h"
#include "wgl/wgl_layer.h"

namespace
{

LRESULT CALLBACK GlWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The change bits every notified context got, in order.
std::vector<uint32_t> g_changeBits;
// Put in place of a gc's notifyDrawableChanged method; the list is global because a plain function
// pointer can carry no state. A test clears it before the changes it wants to see.
void RecordChange(__GlContext *, uint32_t bits)
{
    g_changeBits.push_back(bits);
}

uint32_t g_hwFlushes;
// Put in place of the gc's flush procedure, so a flush that arrives here has passed through the
// table, the stub and the gc. It does not flush anything itself.
uintptr_t CountHwFlush(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    g_hwFlushes++;
    return 1;
}

// What a thread the loader attached saw of itself.
struct TebSeen {
    __GlContext *gc;
    uint32_t answer;
    bool record;
};
TebSeen g_tebSeen;
// Runs on a thread made with CreateThread and stores what it finds in g_tebSeen for the creating
// thread to check. The list call goes through the stub with no context bound, which must come back
// with 0 and not fault.
DWORD WINAPI LookAtTheTeb(LPVOID)
{
    g_tebSeen.gc = __glCurrentContext();
    g_tebSeen.record = __wglThreadRecord() != nullptr;
    auto isList = reinterpret_cast<uint32_t(WINAPI *)(uint32_t)>(__glStubOf(kGlSlotIsList));
    g_tebSeen.answer = isList(1);
    return 0;
}

// A thread that binds a context and ends (its detach runs).
HGLRC g_bindContext;
HDC g_bindDc;
BOOL g_bound;
int32_t g_boundSlot;
// Ends without releasing the context, so the thread's detach has to do it. The slot is read here
// because the thread's record exists only until that detach; -1 means there was no record.
DWORD WINAPI BindAndEnd(LPVOID)
{
    g_bound = wglMakeCurrent(g_bindDc, g_bindContext);
    g_boundSlot = __wglThreadRecord() ? __wglThreadRecord()->slot : -1;
    return 0;
}

class Wgl : public GlDriverTest
{
  protected:
    // The driver is not loaded here: each test calls Start itself, after it has set the
    // processors, options or failures that the load is to see. The DC count is taken before the
    // fixture opens its own DC, so TearDown can expect exactly this number again.
    void SetUp() override
    {
        GlDriverTest::SetUp();
        baselineDcs_ = simdesktop::DcCount();
        WNDCLASSA wc = {};
        wc.lpfnWndProc = GlWindowProc;
        wc.lpszClassName = "GlWindow";
        ASSERT_NE(RegisterClassA(&wc), 0);
        window_ = NewWindow(1);
        dc_ = GetDC(window_);
    }
    void TearDown() override
    {
        // The driver goes first, while the windows and DCs its contexts and drawables refer to
        // still exist. The DC count is checked after the fixture's own DC is back and before the
        // desktop is reset, so a DC the driver kept shows up.
        runtime_.Unload();
        ReleaseDC(window_, dc_);
        for (HWND w : windows_)
            DestroyWindow(w);
        EXPECT_EQ(simdesktop::DcCount(), baselineDcs_) << "DCs left";
        simdesktop::Reset();
        simwin32::SetProcessors(1, 1);
        GlDriverTest::TearDown();
    }
    // A window 200 x 100 at (10, 20) with a pixel format (0: none).
    HWND NewWindow(int format)
    {
        HWND w = CreateWindowExA(0, "GlWindow", "gl", WS_POPUP | WS_VISIBLE, 10, 20, 200, 100, nullptr, nullptr,
                                 nullptr, nullptr);
        // Recorded so that TearDown destroys it; a test that destroys the window earlier leaves
        // its handle in this list.
        windows_.push_back(w);
        if (format) {
            // The format belongs to the window and outlasts the DC it was set through, so a DC
            // taken later finds it.
            HDC dc = GetDC(w);
            SetPixelFormat(dc, format, nullptr);
            ReleaseDC(w, dc);
        }
        return w;
    }
    // Loads the driver and hands it the runtime's callbacks. Tests that need a failed load check
    // the false answer; after it no callbacks are set.
    bool Start()
    {
        if (!Load())
            return false;
        runtime_.SetCallbackProcs();
        return true;
    }
    static __WglContext *Context(HGLRC rc)
    {
        // The HGLRC is the context's number cast to a pointer, not an address, so it is narrowed
        // back to 32 bits for the lookup.
        return __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc)));
    }
    __WglDrawable *Drawable(HDC dc, HWND window) { return __wglFindDrawable(0, dc, window); }
    // A context made on the fixture's window and bound on a new window of
    // the same format, with that window's drawable (null when refused).
    struct Bound {
        HGLRC rc;
        HWND window;
        HDC dc;
        __WglDrawable *drawable;
    };
    // The context is created on the fixture's DC and bound on the new one, which works because
    // both windows have format 1. The DC stays open in the result: ReleaseAndPurge gives it back.
    Bound BindOnNewWindow()
    {
        Bound b = {wglCreateContext(dc_), NewWindow(1), nullptr, nullptr};
        b.dc = GetDC(b.window);
        b.drawable = wglMakeCurrent(b.dc, b.rc) ? Drawable(b.dc, b.window) : nullptr;
        return b;
    }
    // Released, its window destroyed, the context bound on the fixture's
    // window: the gone window's drawable is purged on the way.
    bool ReleaseAndPurge(const Bound &b)
    {
        // The order matters: the binding must let its drawable go first, then the DC is returned
        // while its window still exists, and only then is the window destroyed. The last bind, on
        // another window, is what makes the driver look for drawables whose window is gone.
        if (!wglMakeCurrent(nullptr, nullptr))
            return false;
        ReleaseDC(b.window, b.dc);
        DestroyWindow(b.window);
        return wglMakeCurrent(dc_, b.rc);
    }

    HWND window_ = nullptr;
    HDC dc_ = nullptr;
    std::vector<HWND> windows_;
    uint32_t baselineDcs_ = 0;
};

// ---- Attach ------------------------------------------------------------------------

TEST_F(Wgl, TheMultiProcessorFlagNeedsARunOfTwoActiveProcessorsFromTheFirst)
{
    // The flag needs bits 0 and 1 of the mask both set. Mask 0b1101 has three processors but bit 1
    // is clear, so the flag is 0; 0b0111 starts with a run of three and gives 1; 0b10 lacks the
    // first processor.
    struct Case {
        uint32_t count;
        uintptr_t mask;
        uint32_t flag;
    } cases[] = {{1, 1, 0}, {2, 0b10, 0}, {2, 0b11, 1}, {4, 0b1101, 0}, {4, 0b0111, 1}};
    for (const Case &c : cases) {
        // Set before the load, because the flag is worked out while the driver attaches; the
        // unload at the end of the round makes the next case start afresh.
        simwin32::SetProcessors(c.count, c.mask);
        ASSERT_TRUE(Start());
        EXPECT_EQ(__wglMultiProcessor, c.flag) << c.count << " processors, mask " << c.mask;
        // Without the queue every binding runs single-threaded.
        const HGLRC rc = wglCreateContext(dc_);
        ASSERT_TRUE(wglMakeCurrent(dc_, rc));
        EXPECT_EQ(static_cast<const void *>(simgl::ThreadProcTable()), &__glStubProcTable());
        EXPECT_EQ(Context(rc)->queue, nullptr);
        runtime_.Unload();
    }
}

TEST_F(Wgl, AFailingVersionQueryRefusesTheLoadAndLeavesNothingOpen)
{
    simwin32::FailVersionQuery(true);
    EXPECT_FALSE(Start());
    // Switched off before the checks, so that the failure cannot reach anything that runs after
    // this load.
    simwin32::FailVersionQuery(false);
    ExpectNothingLive();
    // The thread-local index has to be back at its unallocated value, or a refused load would have
    // kept one.
    EXPECT_EQ(__wglTlsIndex, TLS_OUT_OF_INDEXES);
}

TEST_F(Wgl, ANewThreadGetsTheNoContextGcAndAThreadWithAContextKeepsIt)
{
    ASSERT_TRUE(Start());
    EXPECT_EQ(__glCurrentContext(), __wglNoContextGc) << "the attaching thread";
    g_tebSeen = {};
    // Counted before the thread starts, so that the equality below covers its whole life: the
    // record made at attach and freed at detach.
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    HANDLE thread = CreateThread(nullptr, 0, LookAtTheTeb, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Nothing waits for the thread, so the checks that follow rely on it having run to its end,
    // detach included, inside CreateThread.
    CloseHandle(thread);
    EXPECT_EQ(g_tebSeen.gc, __wglNoContextGc);
    EXPECT_TRUE(g_tebSeen.record);
    EXPECT_EQ(g_tebSeen.answer, 0u) << "a GL call without a context does nothing";
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks) << "the thread's detach freed its record";

    // A thread whose TEB already holds a GL context keeps it at attach.
    __GlContext *held = nullptr;
    // A made-up address that is compared and never followed; it only has to differ from the
    // no-context gc.
    __GlContext *const mine = reinterpret_cast<__GlContext *>(uintptr_t(0x5000));
    // The loader makes no calls for a std::thread here, so the test calls DllMain itself and can
    // put a context in the TEB before the attach.
    std::thread([&] {
        __glSetCurrentContext(mine);
        DllMain(nullptr, DLL_THREAD_ATTACH, nullptr);
        held = __glCurrentContext();
        // Taken out again before the detach, so that the detach does not find the made-up pointer.
        __glSetCurrentContext(nullptr);
        DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
    }).join();
    EXPECT_EQ(held, mine);

    // No memory for a thread's record: its attach fails with code 8, and
    // make-current attaches it later.
    BOOL attached = TRUE, bound = FALSE;
    bool recorded = false;
    const HGLRC rc = wglCreateContext(dc_);
    sim::debug::Clear();
    std::thread([&] {
        // The failure covers the attach alone. With allocations working again, make-current finds
        // no record for the thread and makes one.
        simwin32::FailHeapAllocations(0, 1);
        attached = DllMain(nullptr, DLL_THREAD_ATTACH, nullptr);
        simwin32::FailHeapAllocations(0, 0);
        bound = wglMakeCurrent(dc_, rc);
        recorded = __wglThreadRecord() != nullptr;
        // No detach follows on this thread, so it releases the context itself; the delete below,
        // from another thread, would otherwise be refused.
        wglMakeCurrent(nullptr, nullptr);
    }).join();
    EXPECT_FALSE(attached);
    EXPECT_TRUE(sim::debug::Contains("System Error: (8):attachThread"));
    EXPECT_TRUE(bound);
    EXPECT_TRUE(recorded);
    EXPECT_TRUE(wglDeleteContext(rc));
}

TEST_F(Wgl, ThreadSlotsProbeFromTheirHomeEntryAndNeverShare)
{
    ASSERT_TRUE(Start());
    // The home entry is the low byte of the thread id: 0x1234 goes to 0x34, and 0x5634, with the
    // same low byte, moves on to 0x35. For 0x7700 the low byte is 0, which is reserved, so the
    // search ends at 1.
    EXPECT_EQ(__wglAcquireThreadSlot(0x1234), 0x34);
    EXPECT_EQ(__wglAcquireThreadSlot(0x5634), 0x35);
    EXPECT_EQ(__wglAcquireThreadSlot(0x1234), 0x34) << "the same thread again";
    EXPECT_EQ(__wglAcquireThreadSlot(0x5634), 0x35);
    EXPECT_EQ(__wglAcquireThreadSlot(0x7700), 0x01) << "entry 0 is the driver-wide record's";
    // All three are given back, since the loop below expects each id to find its own home entry
    // free.
    __wglReleaseThreadSlot(0x34);
    __wglReleaseThreadSlot(0x35);
    __wglReleaseThreadSlot(0x01);

    // Every entry another thread's: the acquire refuses and so does make-current.
    for (uint32_t id = 1; id < kWglThreadSlots; id++)
        ASSERT_EQ(__wglAcquireThreadSlot(0x10000 | id), int32_t(id));
    // The low byte 0x42 is taken, and so is each entry after it; the search has to come to an end
    // and answer -1 rather than go round forever or hand out another thread's entry.
    EXPECT_EQ(__wglAcquireThreadSlot(0x20042), -1);
    const HGLRC rc = wglCreateContext(dc_);
    ASSERT_NE(rc, nullptr);
    const int32_t bindings = __wglCurrentBindings;
    EXPECT_FALSE(wglMakeCurrent(dc_, rc));
    // The low 16 bits carry the code that is logged, here 8, under the 0xC0070000 prefix that the
    // other failures carry too.
    EXPECT_EQ(GetLastError(), 0xC0070008u);
    EXPECT_TRUE(sim::debug::Contains("System Error: (8):wglDrvCliSetContext"));
    EXPECT_EQ(__wglCurrentBindings, bindings) << "a refused binding does not count";
    // One reference is left, the one a drawable has while it is listed and unbound; the binding's
    // own must have been dropped on the way out of the failure.
    EXPECT_EQ(Drawable(dc_, window_)->gl.refCount, 1) << "the failed binding let its reference go";
    for (uint32_t id = 1; id < kWglThreadSlots; id++)
        __wglReleaseThreadSlot(int32_t(id));
    // The same call succeeds once entries are free, so the refusal left neither the context nor
    // the drawable half bound.
    EXPECT_TRUE(wglMakeCurrent(dc_, rc));
    EXPECT_TRUE(wglDeleteContext(rc));
}

TEST_F(Wgl, DetachOfAThreadWithABoundContextReleasesIt)
{
    ASSERT_TRUE(Start());
    const HGLRC rc = wglCreateContext(dc_);
    ASSERT_NE(rc, nullptr);
    g_bindContext = rc;
    g_bindDc = dc_;
    g_bound = FALSE;
    HANDLE thread = CreateThread(nullptr, 0, BindAndEnd, nullptr, 0, nullptr);
    CloseHandle(thread);
    const BOOL bound = g_bound;
    const int32_t slot = g_boundSlot;
    ASSERT_GT(slot, 0);
    ASSERT_TRUE(bound);
    __WglContext *context = Context(rc);
    EXPECT_EQ(context->bound, 0) << "the thread's detach released it";
    // All bits set means that no thread owns the context, which is what lets another thread bind
    // it below.
    EXPECT_EQ(context->owningThread, DWORD(-1));
    EXPECT_EQ(context->drawDrawable, nullptr);
    EXPECT_EQ(Drawable(dc_, window_)->gl.refCount, 1);
    EXPECT_EQ(__wglThreadSlots[slot].slot, -1) << "its slot is free again";
    EXPECT_EQ(__glHwIndexCmRecord(uint32_t(slot)), nullptr) << "and its index record gone";

    // What the detaching thread keeps in its TEB: the no-context gc.
    __GlContext *left = nullptr;
    // Here the detach is called by hand, so that the thread is still running afterwards and can
    // read its own TEB.
    std::thread([&] {
        if (wglMakeCurrent(dc_, rc))
            DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
        left = __glCurrentContext();
    }).join();
    EXPECT_EQ(left, __wglNoContextGc);
    EXPECT_EQ(context->bound, 0);
    EXPECT_TRUE(wglDeleteContext(rc));
}

// The save slots lose-current was handed, passed on to the real method.
uint32_t (*g_loseCurrent)(__GlContext *, void *);
std::vector<void *> g_lostSaveSlots;
// Notes the save slot and then calls the method it replaced, so the context is still really
// released and the unload can be checked for leaks.
uint32_t RecordLoseCurrent(__GlContext *gc, void *saveSlot)
{
    g_lostSaveSlots.push_back(saveSlot);
    return g_loseCurrent(gc, saveSlot);
}

TEST_F(Wgl, ProcessDetachDeletesContextsBoundOnOtherThreads)
{
    ASSERT_TRUE(Start());
    const HGLRC rc = wglCreateContext(dc_);
    // A thread the loader makes no calls for keeps its binding to the end.
    BOOL bound = FALSE;
    // The thread ends without a detach call, so the context stays bound to a thread that no longer
    // exists, and the process detach has to deal with it.
    std::thread([&] { bound = wglMakeCurrent(dc_, rc); }).join();
    ASSERT_TRUE(bound);
    EXPECT_EQ(Context(rc)->bound, 1);
    EXPECT_EQ(__glHwLiveContextCount(), 1u);
    // Its binding is let go (lose-current, without a save slot) before the
    // context is destroyed.
    __GlContext *gc = Context(rc)->gc;
    // The real method is saved before it is replaced, because RecordLoseCurrent calls it through
    // this global.
    g_loseCurrent = gc->methods.loseCurrent;
    g_lostSaveSlots.clear();
    gc->methods.loseCurrent = RecordLoseCurrent;
    EXPECT_TRUE(runtime_.Unload());
    // Exactly one call, with a null save slot: the binding was released once, not once by the
    // unbind and again by the destruction.
    EXPECT_EQ(g_lostSaveSlots, (std::vector<void *>{nullptr}));
    EXPECT_EQ(__glHwLiveContextCount(), 0u);
    ExpectNothingLive();
}

// ---- The real path ------------------------------------------------------------------

TEST_F(Wgl, AContextMadeCurrentOnAWindowTakesGlCallsThroughTheRuntimesTable)
{
    ASSERT_TRUE(Start());
    // The load has already sent requests of its own; the number so far is skipped below, so that
    // only those made by creating the context are compared.
    const size_t codesBefore = Class1Codes().size();
    const uint32_t kernelContexts = simd3dkmt::LiveContextCount();
    const HGLRC rc = wglCreateContext(dc_);
    ASSERT_EQ(rc, reinterpret_cast<HGLRC>(uintptr_t(1)));
    __WglContext *context = Context(rc);
    ASSERT_NE(context, nullptr);
    ASSERT_NE(context->gc, nullptr);
    EXPECT_EQ(__glHwLiveContextCount(), 1u);
    const std::vector<uint32_t> codes = Class1Codes();
    EXPECT_EQ(std::vector<uint32_t>(codes.begin() + codesBefore, codes.end()),
              (std::vector<uint32_t>{13, 12, 24, 23}))
        << "the hardware context's device asked the kernel driver";

    ASSERT_TRUE(wglMakeCurrent(dc_, rc));
    EXPECT_EQ(__glCurrentContext(), context->gc);
    EXPECT_EQ(static_cast<const void *>(simgl::ThreadProcTable()), &__glStubProcTable());
    EXPECT_EQ(simd3dkmt::LiveContextCount(), kernelContexts + 1) << "the index record's GPU context";
    __WglDrawable *drawable = Drawable(dc_, window_);
    ASSERT_NE(drawable, nullptr);
    // One reference belongs to the listed drawable and one to the binding, so releasing the
    // context below brings it to 1 and not to 0.
    EXPECT_EQ(drawable->gl.refCount, 2);
    EXPECT_EQ(drawable->gl.width, 200);
    EXPECT_EQ(drawable->gl.height, 100);
    EXPECT_EQ(drawable->origin.x, 10);
    EXPECT_EQ(context->gc->drawDrawable, &drawable->gl);
    EXPECT_EQ(context->gc->config.words[19], 32u) << "the drawable's configuration";

    g_hwFlushes = 0;
    // The real procedure is kept and put back after the one call, since the release and delete
    // that follow may flush through it.
    const __GlHwProc flush = context->gc->hwProcs.slot[kGlHwFlush];
    context->gc->hwProcs.slot[kGlHwFlush] = CountHwFlush;
    // Fetched from the table the runtime holds for this thread, not from the driver's stubs
    // directly, so the call takes the path an application's call would.
    auto glFlushAt = reinterpret_cast<void(WINAPI *)()>(simgl::ProcAt(kGlSlotFlush));
    ASSERT_NE(glFlushAt, nullptr);
    glFlushAt();
    EXPECT_EQ(g_hwFlushes, 1u);
    context->gc->hwProcs.slot[kGlHwFlush] = flush;

    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    EXPECT_EQ(__glCurrentContext(), __wglNoContextGc);
    EXPECT_EQ(drawable->gl.refCount, 1);
    EXPECT_EQ(context->bound, 0);
    ASSERT_TRUE(wglDeleteContext(rc));
    EXPECT_EQ(__glHwLiveContextCount(), 0u);
    EXPECT_EQ(__wglFindContext(1), nullptr);
}

// ---- Contexts ----------------------------------------------------------------------

uint32_t g_procTableCalls;
const GLCLTPROCTABLE *g_procTableSeen;
// The callback the binding is given. It counts its calls and keeps the last table, which shows
// that the gc's setProcTable entry reaches the runtime's callback.
void APIENTRY SeeProcTable(const GLCLTPROCTABLE *table)
{
    g_procTableCalls++;
    g_procTableSeen = table;
}

TEST_F(Wgl, TheOsServiceEntriesAnswerFromTheWglContext)
{
    ASSERT_TRUE(Start());
    const HGLRC rc = wglCreateContext(dc_);
    __WglContext *context = Context(rc);
    __GlContext *gc = context->gc;
    const DHGLRC handle = DHGLRC(reinterpret_cast<uintptr_t>(rc));
    ASSERT_NE(DrvSetContext(dc_, handle, SeeProcTable), nullptr);
    EXPECT_EQ(gc->os.drawWindow(gc), window_);
    EXPECT_EQ(gc->os.getDc(context), context->ownDc) << "the context's own DC while its window lives";
    // Reset after the binding, which may have called the callback itself, so that the count below
    // is of the one explicit call.
    g_procTableCalls = 0;
    const __GlDispatchTable &stubs = __glStubProcTable();
    gc->os.setProcTable(gc, &stubs);
    EXPECT_EQ(g_procTableCalls, 1u);
    EXPECT_EQ(static_cast<const void *>(g_procTableSeen), &stubs);
    EXPECT_TRUE(DrvReleaseContext(handle));
    EXPECT_EQ(gc->os.drawWindow(gc), nullptr);

    // Its window gone and no drawable: a new DC of the first display, which
    // the release entry deletes again; its own DC is never deleted there.
    HWND other = NewWindow(1);
    HDC otherDc = GetDC(other);
    // Binding on the second window and releasing makes that the window the context last used; once
    // it is destroyed, neither a live window nor a drawable is left to take a DC from.
    ASSERT_TRUE(wglMakeCurrent(otherDc, rc));
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    ReleaseDC(other, otherDc);
    DestroyWindow(other);
    const uint32_t openDisplayDcs = simwin32::OpenDcCount();
    HDC display = gc->os.getDc(context);
    ASSERT_NE(display, nullptr);
    EXPECT_NE(display, context->ownDc);
    // The two counters tell the cases apart: this one goes up by one for the new display DC and
    // back down on its release, while the desktop's DC count below must not move for the context's
    // own DC.
    EXPECT_EQ(simwin32::OpenDcCount(), openDisplayDcs + 1);
    gc->os.releaseDc(context, display);
    EXPECT_EQ(simwin32::OpenDcCount(), openDisplayDcs);
    const uint32_t dcs = simdesktop::DcCount();
    gc->os.releaseDc(context, context->ownDc);
    EXPECT_EQ(simdesktop::DcCount(), dcs) << "the own DC stays";
}


TEST_F(Wgl, BindingTheSameDcAndContextTwiceBindsOnce)
{
    ASSERT_TRUE(Start());
    const HGLRC rc = wglCreateContext(dc_);
    const DHGLRC handle = DHGLRC(reinterpret_cast<uintptr_t>(rc));
    // Compared by difference, so the test does not depend on what the count is before its first
    // binding.
    const int32_t bindings = __wglCurrentBindings;
    const GLCLTPROCTABLE *first = DrvSetContext(dc_, handle, nullptr);
    const GLCLTPROCTABLE *second = DrvSetContext(dc_, handle, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(__wglCurrentBindings, bindings + 1);
    EXPECT_EQ(Drawable(dc_, window_)->gl.refCount, 2);
    // Bound again on another window of its format: the binding moves (the
    // first drawable lets the context go) and still counts once.
    HWND other = NewWindow(1);
    HDC otherDc = GetDC(other);
    ASSERT_NE(DrvSetContext(otherDc, handle, nullptr), nullptr);
    EXPECT_EQ(__wglCurrentBindings, bindings + 1);
    EXPECT_EQ(Drawable(dc_, window_)->gl.refCount, 1);
    // The drawable's list of contexts must be empty as well as its count lowered, since geometry
    // changes are reported by walking that list.
    EXPECT_EQ(Drawable(dc_, window_)->firstContext, nullptr);
    EXPECT_EQ(Drawable(otherDc, other)->gl.refCount, 2);
    EXPECT_EQ(Context(rc)->drawDrawable, Drawable(otherDc, other));
    ReleaseDC(other, otherDc);
    // A handle the list does not hold: no table, and the count stays.
    EXPECT_EQ(DrvSetContext(dc_, 77, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), 0xC0070006u);
    EXPECT_EQ(__wglCurrentBindings, bindings + 1);
    EXPECT_TRUE(DrvReleaseContext(handle));
    EXPECT_EQ(__wglCurrentBindings, bindings);
    EXPECT_TRUE(DrvDeleteContext(handle));
    // The first window's drawable holds nothing of the deleted context.
    SetWindowPos(window_, nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    __wglUpdateDrawable(Drawable(dc_, window_));
}

TEST_F(Wgl, HandlesAreNeverReusedAndFailuresLogTheirCodes)
{
    ASSERT_TRUE(Start());
    const HGLRC one = wglCreateContext(dc_);
    ASSERT_EQ(one, reinterpret_cast<HGLRC>(uintptr_t(1)));
    ASSERT_TRUE(wglDeleteContext(one));
    // The first handle was 1 and its context is deleted, yet the next is 2: a stale handle kept by
    // an application can never name a newer context.
    EXPECT_EQ(wglCreateContext(dc_), reinterpret_cast<HGLRC>(uintptr_t(2)));

    struct Failure {
        const char *what;
        std::function<BOOL()> call;
        uint32_t code;
        const char *line;
    };
    // Format 0 leaves this window without a pixel format, which is the one thing the first failure
    // needs.
    HWND plain = NewWindow(0);
    HDC plainDc = GetDC(plain);
    // Context 2 is the live one and 9 was never handed out. The mask 0x00100000 is bit 20, the
    // first above the accepted range, while 0x000FFFFF further down is bits 0 to 19.
    const Failure failures[] = {
        {"no pixel format", [&] { return BOOL(wglCreateContext(plainDc) != nullptr); }, 2000,
         "System Error: (2000):wglCreateLayerContext"},
        {"delete of a handle never made", [] { return DrvDeleteContext(9); }, 6, "System Error: (6):wglDeleteContext"},
        {"share with a handle never made", [] { return DrvShareLists(2, 9); }, 6, "System Error: (6):DrvShareLists"},
        {"copy from a handle never made", [] { return DrvCopyContext(9, 2, 1); }, 6, "System Error: (6):DrvCopyContext"},
        {"copy mask above bit 19", [] { return DrvCopyContext(2, 2, 0x00100000); }, 87,
         "System Error: (87):DrvCopyContext"},
        {"bind a handle never made", [&] { return BOOL(DrvSetContext(dc_, 9, nullptr) != nullptr); }, 6,
         "System Error: (6):wglDrvCliSetContext"},
    };
    for (const Failure &f : failures) {
        sim::debug::Clear();
        // Cleared along with the log before each call, so that neither the code nor the line of an
        // earlier failure can satisfy this one.
        SetLastError(0);
        EXPECT_FALSE(f.call()) << f.what;
        // The plain code is ORed with 0xC0070000: 87 is 0x57, so the bad copy mask gives
        // 0xC0070057.
        EXPECT_EQ(GetLastError(), f.code | 0xC0070000u) << f.what;
        EXPECT_TRUE(sim::debug::Contains(f.line)) << f.what;
    }
    ReleaseDC(plain, plainDc);

    // The widest mask is taken; copying into the current context is refused.
    const HGLRC three = wglCreateContext(dc_);
    EXPECT_TRUE(DrvCopyContext(2, 3, 0x000FFFFF));
    // The answer is the destination's copy method's.
    __GlContext *destination = Context(three)->gc;
    const auto copy = destination->methods.copyContext;
    destination->methods.copyContext = [](__GlContext *, __GlContext *, uint32_t) -> uint32_t { return 0; };
    EXPECT_FALSE(DrvCopyContext(2, 3, 1));
    destination->methods.copyContext = copy;
    // Context 3 is now current on this thread, and as the destination of a copy it is refused with
    // code 5. Sharing lists with it is still accepted.
    ASSERT_TRUE(wglMakeCurrent(dc_, three));
    EXPECT_FALSE(DrvCopyContext(2, 3, 1));
    EXPECT_EQ(GetLastError(), 0xC0070005u);
    EXPECT_TRUE(DrvShareLists(2, 3));
}

TEST_F(Wgl, DeletingAContextBoundOnAnotherThreadIsRefusedWithoutALog)
{
    ASSERT_TRUE(Start());
    const HGLRC rc = wglCreateContext(dc_);
    BOOL bound = FALSE;
    // The thread ends still holding the context, since no detach is called for it; to this thread
    // the context belongs to another one.
    std::thread([&] { bound = wglMakeCurrent(dc_, rc); }).join();
    ASSERT_TRUE(bound);
    sim::debug::Clear();
    EXPECT_FALSE(wglDeleteContext(rc));
    EXPECT_FALSE(sim::debug::Contains("wglDeleteContext"));
    // Nor can this thread bind it.
    EXPECT_FALSE(wglMakeCurrent(dc_, rc));
    // 0x57 is 87, the code a bad copy mask gives too, and not the 6 of a handle that does not
    // exist.
    EXPECT_EQ(GetLastError(), 0xC0070057u);
}

// What a gc was told of its worker, in order.
std::vector<uint32_t> g_multiThreadedSeen;
void RecordMultiThreaded(__GlContext *, uint32_t on)
{
    g_multiThreadedSeen.push_back(on);
}

TEST_F(Wgl, TheFirstBindingKeepsAQueueOnlyWhenAskedAndLaterBindingsFollowIt)
{
    ASSERT_TRUE(Start());
    // One processor: contexts get no queue of their own. Each test context
    // is given one as the creation would make it, and its threads run
    // beside this one.
    simwin32::SetConcurrentThreads(true);
    // The context owns the queue from here on: it is freed when a binding drops it or the context
    // is deleted, and the test must not free it.
    auto giveQueue = [](HGLRC rc) {
        __MtQueue *queue = __mtCreateQueue();
        Context(rc)->queue = queue;
        return queue;
    };
    const void *stubs = &__glStubProcTable();
    // The process's first binding, windowed and without the profile's
    // switch: the queue goes (a queue left behind would show as a leak).
    const HGLRC a = wglCreateContext(dc_);
    giveQueue(a);
    ASSERT_TRUE(wglMakeCurrent(dc_, a));
    EXPECT_EQ(Context(a)->queue, nullptr);
    EXPECT_EQ(static_cast<const void *>(simgl::ThreadProcTable()), stubs);
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    // Later bindings follow it, whatever the profile says.
    glDriver.workarounds.flags2 |= kGlWa2MultiThreaded;
    const HGLRC b = wglCreateContext(dc_);
    // A context's first make-current makes its device's state allocation.
    ASSERT_TRUE(wglMakeCurrent(dc_, b));
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    giveQueue(b);
    ASSERT_TRUE(wglMakeCurrent(dc_, b));
    EXPECT_EQ(Context(b)->queue, nullptr);
    // (The vertex batch's three buffers live while the context is current.)
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks + 3) << "the dropped queue was freed";
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    // Both contexts have to go: the choice made by the first binding holds while a context exists,
    // and c could not keep its queue otherwise.
    ASSERT_TRUE(wglDeleteContext(a));
    ASSERT_TRUE(wglDeleteContext(b));

    // Every context gone: a fresh start, and the profile keeps the queue,
    // which gets its two threads and the draw drawable's size.
    const HGLRC c = wglCreateContext(dc_);
    __MtQueue *queue = giveQueue(c);
    __GlContext *gc = Context(c)->gc;
    // Replaced before the binding, which is when the gc is told about its worker; the one recorded
    // value must be 1.
    gc->methods.setMultiThreaded = RecordMultiThreaded;
    g_multiThreadedSeen.clear();
    // Zeroed so that the values checked below can only come from threads this binding started.
    __wglMtThreadIds[0] = __wglMtThreadIds[1] = 0;
    ASSERT_TRUE(wglMakeCurrent(dc_, c));
    EXPECT_EQ(Context(c)->queue, queue);
    EXPECT_EQ(queue->threadsStarted, 1u);
    EXPECT_NE(__wglMtThreadIds[0], 0u);
    EXPECT_NE(__wglMtThreadIds[1], 0u);
    EXPECT_NE(__wglMtThreadIds[0], __wglMtThreadIds[1]);
    EXPECT_NE(__wglMtThreadIds[1], GetCurrentThreadId());
    EXPECT_EQ(g_multiThreadedSeen, (std::vector<uint32_t>{1}));
    // Nothing has set a viewport or scissor yet, so both start as the whole window, which
    // NewWindow makes 200 x 100.
    EXPECT_EQ(std::vector<int32_t>(queue->viewport, queue->viewport + 4), (std::vector<int32_t>{0, 0, 200, 100}));
    EXPECT_EQ(std::vector<int32_t>(queue->scissorBox, queue->scissorBox + 4), (std::vector<int32_t>{0, 0, 200, 100}));
    // Commands queued since the last sync: the release syncs first.
    queue->syncState = 0;
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    EXPECT_EQ(queue->syncState, 1);
    ASSERT_TRUE(wglDeleteContext(c));
    EXPECT_EQ(__wglCurrentProcTable, stubs) << "the stopped worker's table is gone";
    EXPECT_EQ(simwin32::LiveThreads(), 0u) << "both threads ended before the queue went";
    // The flag lives in the global driver state, so it is taken off again here and not left for
    // later tests.
    glDriver.workarounds.flags2 &= ~kGlWa2MultiThreaded;
}

// ---- Drawables ----------------------------------------------------------------------

TEST_F(Wgl, TwoContextsOnOneWindowShareOneDrawable)
{
    ASSERT_TRUE(Start());
    const HGLRC a = wglCreateContext(dc_), b = wglCreateContext(dc_);
    ASSERT_TRUE(wglMakeCurrent(dc_, a));
    int32_t shared = 0;
    // While both contexts are bound the count is 3: one for the listed drawable and one for each
    // binding. The thread releases b itself, because no detach is called for it.
    std::thread([&] {
        if (wglMakeCurrent(dc_, b))
            shared = Drawable(dc_, window_)->gl.refCount;
        wglMakeCurrent(nullptr, nullptr);
    }).join();
    EXPECT_EQ(shared, 3);
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    __WglDrawable *d = Drawable(dc_, window_);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->gl.refCount, 1) << "alive until the window goes";
    EXPECT_EQ(d->firstContext, nullptr);

    // A memory DC of the same format has a drawable of its own.
    HDC memory = CreateCompatibleDC(nullptr);
    // A memory DC has no window to carry the format, so it is set on the DC, and the drawable is
    // looked up with a null window.
    ASSERT_TRUE(SetPixelFormat(memory, 1, nullptr));
    const HGLRC m = wglCreateContext(memory);
    ASSERT_TRUE(wglMakeCurrent(memory, m));
    __WglDrawable *md = Drawable(memory, nullptr);
    ASSERT_NE(md, nullptr);
    EXPECT_NE(md, d);
    EXPECT_EQ(md->window, nullptr);
    // The context is deleted while it is current on this thread, which is allowed, and before its
    // DC is deleted.
    ASSERT_TRUE(wglDeleteContext(m));
    DeleteDC(memory);
}

TEST_F(Wgl, ADrawableOfAnotherFormatIsRefusedUnlessOnlyReadWithTheSamePixelType)
{
    ASSERT_TRUE(Start());
    const HGLRC rc = wglCreateContext(dc_);
    HWND other = NewWindow(2);
    HDC otherDc = GetDC(other);
    EXPECT_FALSE(wglMakeCurrent(otherDc, rc));
    // 0x7D0 is 2000, the same code that creating a context on a window without a format gives.
    EXPECT_EQ(GetLastError(), 0xC00707D0u);

    // The inner entry takes the descriptions from the caller, so the test can hand it a format no
    // window has. The context's own description is that of the draw window, both being format 1.
    __WglBindFormats formats = {};
    __glHwDescribePixelFormat(1, sizeof(__GlPixelFormat), &formats.draw, 0);
    __glHwDescribePixelFormat(2, sizeof(__GlPixelFormat), &formats.read, 0);
    formats.context = formats.draw;
    const uint32_t handle = uint32_t(reinterpret_cast<uintptr_t>(rc));
    // The draw DC has the context's format 1 and only the read DC has format 2, which is enough
    // when the pixel types agree.
    ASSERT_TRUE(wglDrvCliSetContext(dc_, otherDc, handle, 1, 2, formats));
    __WglContext *context = Context(rc);
    EXPECT_EQ(context->readDrawable, Drawable(otherDc, other));
    EXPECT_EQ(context->gc->readDrawable, &Drawable(otherDc, other)->gl);
    EXPECT_TRUE(DrvReleaseContext(handle));

    // Only the description is changed; the window still has format 2. The pixel type alone
    // therefore turns the binding accepted above into a refusal.
    formats.read.pfd.iPixelType = kGlPixelTypeFloat;
    EXPECT_FALSE(wglDrvCliSetContext(dc_, otherDc, handle, 1, 2, formats));
    EXPECT_EQ(GetLastError(), 0xC00707D0u);
    EXPECT_EQ(Drawable(dc_, window_)->gl.refCount, 1) << "the refused binding kept no reference";
    ReleaseDC(other, otherDc);
}

TEST_F(Wgl, GeometryChangesNotifyTheBoundContextsWithTheirBits)
{
    ASSERT_TRUE(Start());
    const HGLRC rc = wglCreateContext(dc_);
    ASSERT_TRUE(wglMakeCurrent(dc_, rc));
    __WglContext *context = Context(rc);
    context->gc->methods.notifyDrawableChanged = RecordChange;
    __WglDrawable *d = Drawable(dc_, window_);
    g_changeBits.clear();
    __wglUpdateDrawable(d);
    EXPECT_TRUE(g_changeBits.empty()) << "nothing changed";
    SetWindowPos(window_, nullptr, 50, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    __wglUpdateDrawable(d);
    SetWindowPos(window_, nullptr, 0, 0, 300, 150, SWP_NOMOVE | SWP_NOZORDER);
    __wglUpdateDrawable(d);
    SetWindowPos(window_, nullptr, 5, 6, 100, 50, SWP_NOZORDER);
    __wglUpdateDrawable(d);
    // A move sends 2, a resize 1, and the last call, which changes both at once, sends 3 in one
    // notification and not two. The update without a change sends none.
    EXPECT_EQ(g_changeBits, (std::vector<uint32_t>{2, 1, 3}));
    EXPECT_EQ(d->gl.appliedX, 5);
    EXPECT_EQ(d->gl.height, 50);
    EXPECT_EQ(d->gl.geometryCount, 4) << "the first binding and three changes";
}

// The full-screen query's answer, and the arguments of leave-full-screen.
uintptr_t g_fullScreenAnswer;
std::vector<uintptr_t> g_leaves;

TEST_F(Wgl, FullScreenIsLeftOnlyWhenTheDriverAllowsExclusiveUse)
{
    ASSERT_TRUE(Start());
    const Bound bound = BindOnNewWindow();
    ASSERT_NE(bound.drawable, nullptr);
    __GlDrawable &gl = bound.drawable->gl;
    // The lambdas capture nothing, so they convert to plain function pointers; what they answer
    // and record has to live in the globals.
    gl.ops.fullScreenQuery = [](__GlDrawable *, uintptr_t, uintptr_t) -> uintptr_t { return g_fullScreenAnswer; };
    gl.ops.leaveFullScreen = [](__GlDrawable *, uintptr_t a, uintptr_t) -> uintptr_t {
        g_leaves.push_back(a);
        return 0;
    };
    g_leaves.clear();
    int x = 0;
    // The update asks about full-screen when the geometry differs, so x goes up by one each time
    // to force a change. The changed mark is cleared first, so that what is seen after a call is
    // that call's doing.
    auto moveWith = [&](uintptr_t answer) {
        g_fullScreenAnswer = answer;
        gl.fullScreenChanged = 0;
        SetWindowPos(bound.window, nullptr, ++x, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        __wglUpdateDrawable(bound.drawable);
    };
    // Not allowed (as the driver has it with "QxGDW_OGL_FORCEBLT"): each
    // change is only recorded.
    EXPECT_EQ(__glDriverRecordTable[0].exclusiveFullScreenAllowed, 1u) << "set while the adapter is open";
    __glDriverRecordTable[0].exclusiveFullScreenAllowed = 0;
    moveWith(1);
    EXPECT_EQ(gl.fullScreen, 1);
    EXPECT_EQ(gl.fullScreenChanged, 1);
    moveWith(0);
    EXPECT_EQ(gl.fullScreenChanged, 1);
    EXPECT_TRUE(g_leaves.empty());
    // Allowed: leaving full-screen calls the operation with 0.
    __glDriverRecordTable[0].exclusiveFullScreenAllowed = 1;
    moveWith(1);
    EXPECT_EQ(gl.fullScreenChanged, 1) << "entering is recorded";
    // Set by hand so that the check below shows that leaving clears it.
    gl.fullScreenPending = 1;
    moveWith(0);
    // Leaving is carried out on the spot through the operation, so unlike entering it is not left
    // recorded as a change.
    EXPECT_EQ(gl.fullScreenChanged, 0);
    EXPECT_EQ(gl.fullScreenPending, 0);
    EXPECT_EQ(g_leaves, (std::vector<uintptr_t>{0}));
    // A full-screen window's drawable leaves it when it is released.
    moveWith(1);
    ASSERT_TRUE(ReleaseAndPurge(bound));
    // The second 0 comes from the purge: the drawable was still full-screen when its window went,
    // and it calls the operation before it is freed.
    EXPECT_EQ(g_leaves, (std::vector<uintptr_t>{0, 0}));
    __glDriverRecordTable[0].exclusiveFullScreenAllowed = 0;
}

TEST_F(Wgl, ADrawablesLockIsLocalAndItsReleaseSendsNoInput)
{
    ASSERT_TRUE(Start());
    const Bound bound = BindOnNewWindow();
    ASSERT_NE(bound.drawable, nullptr);
    __GlDrawable &gl = bound.drawable->gl;
    ASSERT_NE(gl.mutex, nullptr);
    EXPECT_NE(*gl.mutex, nullptr);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "QxOGLDriverSyncMutex"), nullptr) << "no other process can take it";
    // Two monitors fully covered (entries of 3): released, it only logs.
    gl.monitorCoverage = 0x0330;
    sim::debug::Clear();
    ASSERT_TRUE(ReleaseAndPurge(bound));
    // The DC is already released, so the lookup goes by the window alone.
    EXPECT_EQ(Drawable(nullptr, bound.window), nullptr);
    EXPECT_TRUE(sim::debug::Contains("drawable released across two monitors: no input sent"));
}

TEST_F(Wgl, SwapHintsTurnIntoWindowRectanglesInABlockThatDoubles)
{
    ASSERT_TRUE(Start());
    const HGLRC rc = wglCreateContext(dc_);
    ASSERT_TRUE(wglMakeCurrent(dc_, rc));
    __WglDrawable *d = Drawable(dc_, window_);
    ASSERT_EQ(d->gl.height, 100);
    // GL counts y from the bottom and the window from the top. With height 100, y 20 and height 40
    // become top 100 - 20 - 40 = 40 and bottom 100 - 20 = 80; x 10 and width 30 become left 10 and
    // right 40.
    d->gl.addSwapHint(&d->gl, 10, 20, 30, 40);
    // Reads the pointer afresh on each use, because adding a hint can move the block when it
    // grows.
    auto words = [&] { return reinterpret_cast<const int32_t *>(d->swapHints); };
    ASSERT_NE(d->swapHints, nullptr);
    EXPECT_EQ(d->swapHintCapacity, 4);
    // The first 8 words are the header, and each rectangle after it takes 4.
    const std::vector<int32_t> first(words() + 8, words() + 12);
    EXPECT_EQ(first, (std::vector<int32_t>{10, 40, 40, 80}));
    for (int i = 1; i <= 4; i++)
        d->gl.addSwapHint(&d->gl, i, 0, 1, 1);
    EXPECT_EQ(d->swapHintCapacity, 8);
    const std::vector<int32_t> header(words(), words() + 8);
    // The header's 32 bytes, five rectangles of 16 bytes making 80, and the box around them all:
    // left 1 from the first small hint, top 40 and right 40 from the large one, and bottom 100
    // from the small ones.
    EXPECT_EQ(header, (std::vector<int32_t>{32, 0, 5, 80, 1, 40, 40, 100}));
    const std::vector<int32_t> last(words() + 8 + 16, words() + 8 + 20);
    EXPECT_EQ(last, (std::vector<int32_t>{4, 99, 5, 100}));
    d->gl.resetSwapHints(&d->gl);
    // The reset clears the count, the size and the box but keeps the header's own size of 32, so
    // the block is ready for the next hint.
    EXPECT_EQ(std::vector<int32_t>(words(), words() + 8), (std::vector<int32_t>{32, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Wgl, ADestroyedWindowsDrawableIsPurgedBeforeTheNextCreation)
{
    ASSERT_TRUE(Start());
    const HGLRC rc = wglCreateContext(dc_);
    HWND gone = NewWindow(1);
    HDC goneDc = GetDC(gone);
    ASSERT_TRUE(wglMakeCurrent(goneDc, rc)) << std::hex << GetLastError();
    // Released first, so that the drawable is held by its listing alone; the purge is then what
    // removes it.
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    ASSERT_NE(Drawable(goneDc, gone), nullptr);
    ReleaseDC(gone, goneDc);
    // Without the thread's hooks nothing sees the destruction.
    ASSERT_TRUE(detachMessageHook(__wglThreadRecord()));
    DestroyWindow(gone);
    // Attached again at once, so that only the destruction goes unseen and the thread keeps its
    // hooks for the binding that follows.
    ASSERT_TRUE(attachMessageHook(__wglThreadRecord()));
    ASSERT_NE(Drawable(nullptr, gone), nullptr) << "still listed";
    ASSERT_TRUE(wglMakeCurrent(dc_, rc));
    EXPECT_EQ(Drawable(nullptr, gone), nullptr);
    EXPECT_NE(Drawable(dc_, window_), nullptr);
}

// ---- Pixel formats -------------------------------------------------------------------

TEST_F(Wgl, TheAcceleratedCountFollowsTheFamilyAndTheDesktopDepth)
{
    struct Case {
        uint32_t family, depth, count;
    } cases[] = {{13, 32, 360}, {14, 32, 360}, {16, 32, 360}, {12, 32, 288}, {13, 16, 90}, {14, 24, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(__glEnumAcceleratedFormats(c.family, c.depth, nullptr), c.count)
            << "family " << c.family << " at " << c.depth << " bits";
    // The others: 32-bit off-screen formats first unless the desktop is 32-bit.
    std::vector<__GlPixelFormat> others(__glEnumOtherFormats(nullptr, 16, 14));
    ASSERT_EQ(others.size(), 720u);
    __glEnumOtherFormats(others.data(), 16, 14);
    EXPECT_EQ(others[0].pfd.iPixelType, PFD_TYPE_RGBA);
    EXPECT_EQ(others[0].pfd.cColorBits, 32);
    EXPECT_EQ(others[0].pfd.dwFlags, 0x8020u);
    EXPECT_EQ(others[360].pfd.iPixelType, kGlPixelTypeFloat);
    EXPECT_EQ(__glEnumOtherFormats(nullptr, 32, 14), 360u);
}

TEST_F(Wgl, EveryAcceleratedFormatIsOneCombinationOfTheAxes)
{
    std::vector<__GlPixelFormat> list(360);
    // The length is the product of the axes: 5 sample counts, 2 stencil sizes, 3 accumulation
    // sizes, 4 colour layouts and 3 bufferings make 360.
    ASSERT_EQ(__glEnumAcceleratedFormats(14, 32, list.data()), 360u);
    const uint32_t samples[] = {0, 2, 4, 8, 16};
    const DWORD buffering[] = {0x8024, 0x8225, 0x8425};
    for (uint32_t i = 0; i < 360; i++) {
        const __GlPixelFormat &r = list[i];
        // The index is taken apart like a number of mixed bases, buffering changing fastest. Index
        // 73 gives 73 / 72 = 1, so two samples; (73 / 36) % 2 = 0, no stencil; (73 / 12) % 3 = 0,
        // no accumulation; (73 / 3) % 4 = 0, the first colour layout; 73 % 3 = 1, the second
        // buffering.
        const uint32_t ms = i / 72, stencil = (i / 36) % 2, accum = (i / 12) % 3, colour = (i / 3) % 4, buf = i % 3;
        SCOPED_TRACE(i);
        EXPECT_EQ(r.pfd.nSize, 40);
        EXPECT_EQ(r.pfd.nVersion, 1);
        EXPECT_EQ(r.samples, samples[ms]);
        EXPECT_EQ(r.sampleBuffers, ms ? 1u : 0u);
        EXPECT_EQ(r.pfd.cDepthBits, 24);
        EXPECT_EQ(r.pfd.cStencilBits, stencil ? 8 : 0);
        // The total covers four channels of 16 bits for each step, so it runs 0, 64, 128 while the
        // red bits run 0, 16, 32.
        EXPECT_EQ(r.pfd.cAccumBits, accum * 64);
        EXPECT_EQ(r.pfd.cAccumRedBits, accum * 16);
        EXPECT_EQ(r.pfd.cColorBits, 32);
        EXPECT_EQ(r.pfd.cRedShift, 16);
        EXPECT_EQ(r.pfd.cAlphaBits, colour < 2 ? 8 : 0);
        EXPECT_EQ(r.pfd.cAlphaShift, colour < 2 ? 24 : 0);
        EXPECT_EQ(r.srgb, colour % 2);
        EXPECT_EQ(r.pfd.dwFlags, buffering[buf]);
        EXPECT_EQ(r.pfd.bReserved, 0);
    }
}

TEST_F(Wgl, DescribingNumbersThePlainFlagAndTheEnds)
{
    ASSERT_TRUE(Start());
    __GlPixelFormat f = {};
    // The result is the number of formats, whichever one is described: 360 with the plain flag set
    // and 720 without it, where the others count too.
    EXPECT_EQ(__glHwDescribePixelFormat(1, sizeof f, &f, 1), 360u);
    EXPECT_EQ(f.number, 1);
    EXPECT_EQ(__glHwDescribePixelFormat(1, sizeof f, &f, 0), 720u);
    // Number 73 is the first with two samples: plain, it is no OpenGL format.
    __glHwDescribePixelFormat(73, sizeof f, &f, 1);
    EXPECT_EQ(f.samples, 2u);
    EXPECT_FALSE(f.pfd.dwFlags & PFD_SUPPORT_OPENGL);
    __glHwDescribePixelFormat(73, sizeof f, &f, 0);
    EXPECT_TRUE(f.pfd.dwFlags & PFD_SUPPORT_OPENGL);
    // Numbers below 1 describe nothing.
    __GlPixelFormat untouched;
    // Filled with a pattern rather than zeroes, so that even a write of zeroes would show in the
    // comparison.
    std::memset(&untouched, 0xAB, sizeof untouched);
    __GlPixelFormat probe = untouched;
    EXPECT_EQ(__glHwDescribePixelFormat(0, sizeof probe, &probe, 1), 360u);
    EXPECT_EQ(__glHwDescribePixelFormat(-1, sizeof probe, &probe, 1), 360u);
    EXPECT_EQ(std::memcmp(&probe, &untouched, sizeof probe), 0);
    // Unnumbered others: a number no record carries gets the last record.
    __glHwDescribePixelFormat(5000, sizeof f, &f, 0);
    EXPECT_EQ(std::memcmp(&f, &__glPixelFormatList.records[719], sizeof f), 0);
    // Numbering as far as 400 gives the others their numbers, while the answer still counts only
    // the 360 accelerated ones. After it 401 finds its own record and not the last one.
    EXPECT_EQ(__glHwNumberPixelFormats(400), 360u);
    __glHwDescribePixelFormat(401, sizeof f, &f, 0);
    EXPECT_EQ(f.number, 401);
    EXPECT_EQ(f.pfd.iPixelType, kGlPixelTypeFloat);
    // Records copied from the list start or from the first of the others,
    // never past the list's end.
    std::vector<__GlPixelFormat> copied(3);
    EXPECT_FALSE(__glHwGetPixelFormats(0, copied.data(), 0));
    // The last argument picks the start: 1 begins at record 360, the first of the others, and 0
    // begins at record 0.
    ASSERT_TRUE(__glHwGetPixelFormats(2, copied.data(), 1));
    EXPECT_EQ(std::memcmp(copied.data(), &__glPixelFormatList.records[360], 2 * sizeof f), 0);
    std::vector<__GlPixelFormat> all(800);
    // 800 are asked for and the list has 720, so only those are compared; the vector has room for
    // all 800.
    ASSERT_TRUE(__glHwGetPixelFormats(800, all.data(), 0));
    EXPECT_EQ(std::memcmp(all.data(), __glPixelFormatList.records, 720 * sizeof f), 0);
    // A short copy stops at its byte count.
    PIXELFORMATDESCRIPTOR pfd;
    std::memset(&pfd, 0xAB, sizeof pfd);
    // Eight bytes cover the size, the version and the flags, so the pixel type, the next byte,
    // must keep its 0xAB.
    __glHwDescribePixelFormat(2, 8, &pfd, 1);
    EXPECT_EQ(pfd.dwFlags, 0x8225u);
    EXPECT_EQ(pfd.iPixelType, 0xAB);
    // Without the overlay option no format has an overlay plane.
    for (uint32_t i = 0; i < 720; i++)
        EXPECT_EQ(__glPixelFormatList.records[i].pfd.bReserved, 0) << i;
    LAYERPLANEDESCRIPTOR lpd = {};
    for (int n = 1; n <= 360; n++)
        EXPECT_FALSE(__glHwDescribeLayerPlane(n, 1, sizeof lpd, &lpd)) << n;
}

TEST_F(Wgl, TheOverlayOptionGivesMatchingFormatsALayerPlane)
{
    // Stored before the load, because the pixel-format list has to be built with the option in
    // force.
    SeedOption("QxGDW_OGL_ENABLEOVERLAY", 1);
    ASSERT_TRUE(Start());
    __GlPixelFormat f = {};
    __glHwDescribePixelFormat(1, sizeof f, &f, 1);
    uint32_t overlays = 0;
    for (uint32_t i = 0; i < 360; i++) {
        const __GlPixelFormat &r = __glPixelFormatList.records[i];
        // No multisampling, no sRGB, 8 alpha bits, 8 stencil bits and some accumulation leave two
        // accumulation sizes. Of the three bufferings 0x8225 drops out, being double-buffered
        // without the swap-copy bit, so 2 x 2 = 4 formats remain: numbers 49, 51, 61 and 63.
        const bool expected = r.samples == 0 && r.srgb == 0 && r.pfd.cAlphaBits == 8 && r.pfd.cAccumBits != 0 &&
                              r.pfd.cStencilBits == 8 && ((r.pfd.dwFlags & 0x0400) || !(r.pfd.dwFlags & 1));
        EXPECT_EQ(r.pfd.bReserved, expected ? 1 : 0) << i;
        EXPECT_EQ(bool(r.pfd.dwFlags & PFD_SWAP_LAYER_BUFFERS), expected) << i;
        overlays += expected;
    }
    EXPECT_EQ(overlays, 4u) << "two accumulation sizes, single-buffered or swap-copy";
    // Each row takes the last format of its accumulation and buffering.
    for (const __GlLayerPlaneRow &row : __glLayerPlaneTable) {
        ASSERT_GT(row.number, 0);
        LAYERPLANEDESCRIPTOR lpd = {};
        ASSERT_TRUE(__glHwDescribeLayerPlane(row.number, 1, sizeof lpd, &lpd));
        EXPECT_EQ(lpd.cAccumBits, row.lpd.cAccumBits);
        // Format numbers start at 1 and the records at 0.
        const __GlPixelFormat &owner = __glPixelFormatList.records[row.number - 1];
        EXPECT_EQ(owner.pfd.cAccumBits, lpd.cAccumBits);
        // The double-buffer bit and the swap-copy bit have the same values in both descriptors, so
        // they can be compared directly under one mask.
        EXPECT_EQ(owner.pfd.dwFlags & 0x401, lpd.dwFlags & 0x401);
        EXPECT_FALSE(__glHwDescribeLayerPlane(row.number, 2, sizeof lpd, &lpd)) << "plane 2 is none";
    }
}

} // namespace
