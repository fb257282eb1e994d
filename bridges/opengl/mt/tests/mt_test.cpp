// The multi-threaded command queue: its buffers and out-of-line blocks, the
// handshake between the client, the worker and the swap thread on a
// context that took the multi-threaded decision (two processors, the
// profile's switch, the platform's concurrent threads), the executors run
// into a recording dispatch table, the threads' start failures, a seeded
// stress run and the first frame drawn through the queue against the same
// frame drawn single-threaded. Every wait is on the queue's own sync
// points; a watchdog fails a handshake that stalls.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "hw/tests/first_triangles_scene.h"
#include "mt/mt_layout.h"
#include "context/names.h"
#include "mt/client_memory.h"
#include "mt/draws.h"
#include "mt/names.h"
#include "mt/queue.h"
#include "mt/shadows.h"
#include "sim/tiling.h"

// The board's hardware behind an adapter index of the graphics kernel.
namespace simdxgk
{
// The frame tests pass the index of the adapter they opened the context on and require a non-null
// board before they attach a command engine to it to read pixels back.
SIM_API simhw::Adapter *Hardware(int index);
} // namespace simdxgk

namespace gl_mt_test
{

using namespace gl;

// Fails the test program when a handshake stalls instead of hanging CI.
class Watchdog
{
  public:
    // The thread starts inside the member-initialiser list, before the constructor body is
    // reached. The seconds are captured by value because the lambda goes on using them after the
    // parameter is gone.
    explicit Watchdog(int seconds = 120)
        : thread_([this, seconds] {
              std::unique_lock<std::mutex> guard(lock_);
              // The predicate form returns the predicate's value when the time is up. It is true
              // as soon as the destructor has disarmed it, even if that happened before this
              // thread first waited, and false after the full time. A test that ends in 2 of its
              // 120 seconds therefore leaves through the true branch.
              if (!done_.wait_for(guard, std::chrono::seconds(seconds), [this] { return disarmed_; })) {
                  std::fprintf(stderr, "watchdog: a queue handshake stalled\n");
                  // Aborting ends the whole test program, not one test. A stalled handshake leaves
                  // threads blocked on each other, so a mere failed expectation would still hang
                  // when the context is torn down.
                  std::abort();
              }
          })
    {
    }
    // Flag, wake and join, in that order. Without the flag the join would last until the time ran
    // out. The tests hold the watchdog as a local of the test body, so it is disarmed before the
    // fixture's TearDown starts.
    ~Watchdog()
    {
        {
            // Setting the flag under the mutex closes the gap between the waiter's look at it and
            // its going to sleep. A notification falling into that gap would be lost, and the join
            // would wait out the remaining seconds.
            std::lock_guard<std::mutex> guard(lock_);
            disarmed_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

  private:
    std::mutex lock_;
    std::condition_variable done_;
    // Guarded by lock_. It goes from false to true once, in the destructor.
    bool disarmed_ = false;
    // Stays the last member. Members are initialised in declaration order, so the mutex, the
    // condition variable and the flag that the new thread touches at once already exist when it
    // starts.
    std::thread thread_;
};

// ---- Recording dispatch entries -----------------------------------------------------

struct Call {
    // One Call is appended per Record call. An entry normally records once; RecRectdv records
    // twice, because a Call has room for a single address.
    std::string name;
    // Arguments widened to double, so that one vector type serves every signature and a case can
    // be compared with ==. The 32-bit integers and floats passed here fit a double exactly, so the
    // comparison loses nothing.
    std::vector<double> values;
    // The pointer argument as it arrived, kept for comparing addresses. When a test looks at it
    // the block behind it may already be freed or overwritten, so what it pointed to has to be
    // read during the call, into values or text.
    const void *address = nullptr;
    // The thread that ran the entry, which is how a test tells the worker from the client.
    std::thread::id thread;
    std::string text;
};
// The worker appends through Record while the test thread may copy or clear the list, so each
// access goes through this lock.
std::mutex g_callsLock;
std::vector<Call> g_calls;

void Record(const char *name, std::vector<double> values, const void *address = nullptr, const char *text = "")
{
    std::lock_guard<std::mutex> guard(g_callsLock);
    g_calls.push_back({name, std::move(values), address, std::this_thread::get_id(), text});
}
// Returns a copy taken under the lock, so a test can walk it while the worker goes on recording.
// It holds what has run so far; a test that wants the complete list syncs with the worker first.
std::vector<Call> Calls()
{
    std::lock_guard<std::mutex> guard(g_callsLock);
    return g_calls;
}
void ClearCalls()
{
    std::lock_guard<std::mutex> guard(g_callsLock);
    g_calls.clear();
}

// A latch the recording glLineWidth waits at when its width is 99.
std::mutex g_latchLock;
std::condition_variable g_latchChanged;
// Both flags are guarded by g_latchLock. The latch is open by default, so a width of 99 passes
// straight through unless a test has closed it. The stress run, whose widths are its loop indexes,
// can queue 99 and depends on that.
bool g_latchOpen = true, g_latchReached = false;

void WINAPI RecLineWidth(float width)
{
    // The first flag tells the test that the worker is now inside a batch and will get no further;
    // the wait then releases the mutex, so the test can take it to open the latch. The predicate
    // also covers a latch opened before the wait begins.
    if (width == 99.0f) {
        std::unique_lock<std::mutex> guard(g_latchLock);
        g_latchReached = true;
        g_latchChanged.notify_all();
        g_latchChanged.wait(guard, [] { return g_latchOpen; });
    }
    // Recorded after the wait, so a held 99 appears in the list once the latch opens. It still
    // comes before the records behind it, because the same thread runs them next.
    Record("LineWidth", {width});
}
void WINAPI RecClearColor(float r, float g, float b, float a)
{
    Record("ClearColor", {r, g, b, a});
}
void WINAPI RecColor3fv(const float *v)
{
    // The components are read here, during the call, and the address is kept beside them. The
    // values show what arrived, the address whether the executor passed the record's own bytes or
    // some copy of them.
    Record("Color3fv", {v[0], v[1], v[2]}, v);
}
void WINAPI RecVertexAttrib2sv(uint32_t index, const int16_t *v)
{
    Record("VertexAttrib2sv", {double(index), double(v[0]), double(v[1])}, v);
}
void WINAPI RecVertexAttrib4dv(uint32_t index, const double *v)
{
    Record("VertexAttrib4dv", {double(index), v[0], v[1], v[2], v[3]}, v);
}
void WINAPI RecRectdv(const double *a, const double *b)
{
    // Two entries for one call: the first has all four coordinates and the first corner's address,
    // the second nothing but the other corner's address. A test expecting a single call from
    // glRectdv has to count two.
    Record("Rectdv", {a[0], a[1], b[0], b[1]}, a);
    Record("Rectdv.second", {}, b);
}
void WINAPI RecProgramEnvParameter4dvARB(uint32_t target, uint32_t index, const double *v)
{
    Record("ProgramEnvParameter4dvARB", {double(target), double(index), v[0], v[1], v[2], v[3]}, v);
}
void WINAPI RecLineStipple(int32_t factor, uint16_t pattern)
{
    Record("LineStipple", {double(factor), double(pattern)});
}
void WINAPI RecTexGend(uint32_t coord, uint32_t pname, double param)
{
    Record("TexGend", {double(coord), double(pname), param});
}
void WINAPI RecSampleCoverage(float value, uint8_t invert)
{
    Record("SampleCoverage", {value, double(invert)});
}
void WINAPI RecColorMaski(uint32_t index, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    Record("ColorMaski", {double(index), double(r), double(g), double(b), double(a)});
}
void WINAPI RecBindBufferRange(uint32_t target, uint32_t index, uint32_t buffer, intptr_t offset, intptr_t size)
{
    Record("BindBufferRange", {double(target), double(index), double(buffer), double(offset), double(size)});
}
void WINAPI RecFeedbackBuffer(int32_t size, uint32_t type, float *buffer)
{
    // The buffer is memory the GL would write to later, so it is not read here; its address is
    // what a test compares.
    Record("FeedbackBuffer", {double(size), double(type)}, buffer);
}
void WINAPI RecBitmap(int32_t w, int32_t h, float xo, float yo, float xm, float ym, const uint8_t *bitmap)
{
    // Reads the first two bytes of the bitmap, so whatever reaches this entry must point to at
    // least two readable bytes. An offset into an unpack buffer must not, which is why the
    // unpack-buffer test installs another entry.
    Record("Bitmap", {double(w), double(h), xo, yo, xm, ym, double(bitmap[0]), double(bitmap[1])}, bitmap);
}
void WINAPI RecDeleteTextures(int32_t n, const uint32_t *names)
{
    // Takes the first and the last name, which shows that the whole block arrived. The count must
    // be at least 1: for {4, 5, 6} the recorded values are 3, 4 and 6.
    Record("DeleteTextures", {double(n), double(names[0]), double(names[n - 1])}, names);
}
void WINAPI RecBufferSubData(uint32_t target, intptr_t offset, intptr_t size, const void *data)
{
    Record("BufferSubData", {double(target), double(offset), double(size), double(*static_cast<const uint8_t *>(data))},
           data);
}
void WINAPI RecUniformMatrix4fv(int32_t location, int32_t count, uint8_t transpose, const float *value)
{
    // Elements 0 and 15 are the two ends of one 4 x 4 matrix, so the block behind the pointer must
    // hold sixteen floats even though two are kept.
    Record("UniformMatrix4fv", {double(location), double(count), double(transpose), value[0], value[15]}, value);
}
void WINAPI RecShaderSource(uint32_t shader, int32_t count, const char *const *strings, const int32_t *lengths)
{
    // The third value is 1 when a length array came along and 0 when it was null. The first string
    // is stored by address and also copied as text, so it has to be null-terminated.
    Record("ShaderSource", {double(shader), double(count), lengths ? 1.0 : 0.0}, strings[0], strings[0]);
}
void WINAPI RecDrawArrays(uint32_t mode, int32_t first, int32_t count)
{
    Record("DrawArrays", {double(mode), double(first), double(count)});
}
void WINAPI RecDrawElements(uint32_t mode, int32_t count, uint32_t type, const void *indices)
{
    // The indices are not read, since they may be an offset into an element buffer instead of an
    // address.
    Record("DrawElements", {double(mode), double(count), double(type)}, indices);
}

template <typename F> __GlProc AsProc(F f)
{
    // The cast drops the signature, and nothing checks it again. A function stored through this
    // must have the parameters and the WINAPI convention with which its slot is called, or the
    // call reads the wrong arguments and leaves the stack unbalanced.
    return reinterpret_cast<__GlProc>(reinterpret_cast<void *>(f));
}

// Puts the recording entries into a context's table A (the active one
// outside glBegin/glEnd).
void PatchRecording(__GlContext *gc)
{
    // The patch goes into the context's own table, while the client's stubs come from
    // __mtClientProcTable. A queued call therefore still passes through its stub, its record and
    // the executor before it reaches a recorder. The scalar glColor3f gets no entry here, because
    // its record runs as glColor3fv.
    __GlProc *e = gc->tableA.entries;
    e[kGlSlotLineWidth] = AsProc(RecLineWidth);
    e[kGlSlotClearColor] = AsProc(RecClearColor);
    e[kGlSlotColor3fv] = AsProc(RecColor3fv);
    e[kGlSlotVertexAttrib2sv] = AsProc(RecVertexAttrib2sv);
    e[kGlSlotVertexAttrib4dv] = AsProc(RecVertexAttrib4dv);
    e[kGlSlotRectdv] = AsProc(RecRectdv);
    e[kGlSlotProgramEnvParameter4dvARB] = AsProc(RecProgramEnvParameter4dvARB);
    e[kGlSlotLineStipple] = AsProc(RecLineStipple);
    e[kGlSlotTexGend] = AsProc(RecTexGend);
    e[kGlSlotSampleCoverage] = AsProc(RecSampleCoverage);
    e[kGlSlotColorMaski] = AsProc(RecColorMaski);
    e[kGlSlotBindBufferRange] = AsProc(RecBindBufferRange);
    e[kGlSlotFeedbackBuffer] = AsProc(RecFeedbackBuffer);
    e[kGlSlotBitmap] = AsProc(RecBitmap);
    e[kGlSlotDeleteTextures] = AsProc(RecDeleteTextures);
    e[kGlSlotBufferSubData] = AsProc(RecBufferSubData);
    e[kGlSlotUniformMatrix4fv] = AsProc(RecUniformMatrix4fv);
    e[kGlSlotShaderSource] = AsProc(RecShaderSource);
    e[kGlSlotDrawArrays] = AsProc(RecDrawArrays);
    e[kGlSlotDrawElements] = AsProc(RecDrawElements);
}

// A record the test lays out: header, then bytes at their offsets.
struct RecordBytes {
    // Aligned to 8 because records carry doubles and the executors hand addresses inside the
    // record on to the GL. Bytes that no At call sets stay 0. The largest record laid out with
    // this type is 48 bytes.
    alignas(8) uint8_t bytes[264] = {};
    // The header is two 16-bit numbers, the opcode and then the size, so a record's arguments
    // begin at byte 4.
    RecordBytes(int16_t opcode, int16_t size)
    {
        const __MtCommand header = {opcode, size};
        std::memcpy(bytes, &header, sizeof header);
    }
    // The number of bytes written follows from the value's type: At(8, uint16_t(0xF0F0)) writes
    // two bytes, At(8, 0xF0F0u) four. Give the exact type the record holds. The offset is not
    // checked against the array, and the returned reference lets calls be chained.
    template <typename T> RecordBytes &At(uint32_t offset, T value)
    {
        std::memcpy(bytes + offset, &value, sizeof value);
        return *this;
    }
};

// The opcodes below kMtFirstSlotOpcode belong to the queue itself; from there on each slot of the
// dispatch table has its own, in slot order.
int16_t OpcodeOf(uint32_t slot)
{
    return int16_t(kMtFirstSlotOpcode + slot);
}

// ---- Fixtures -------------------------------------------------------------------------

// The driver loaded: the queue's blocks come from its heap.
class MtQueue : public GlDriverTest
{
  protected:
    void SetUp() override
    {
        // The base class prepares the simulated system before the driver is loaded. A failed
        // ASSERT in SetUp makes GoogleTest skip the test body, so no queue test runs without the
        // driver's heap.
        GlDriverTest::SetUp();
        ASSERT_TRUE(Load());
    }
};

// A context made current on a 64 x 64 window, multi-threaded when asked.
class MtContext : public GlDriverTest
{
  protected:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    void Open(bool multiThreaded)
    {
        // The processors and the concurrent threads are set before the driver is loaded, the
        // profile switch before the context is created and the thread failure just before the
        // context is made current. Each of them has to be in place when the step that reads it
        // runs, so keep this order when adding to Open.
        if (multiThreaded) {
            simwin32::SetProcessors(2, 3);
            simwin32::SetConcurrentThreads(true);
        }
        ASSERT_TRUE(Load());
        runtime_.SetCallbackProcs();
        // A double-buffered format: its swaps present.
        const uint32_t formats = __glHwDescribePixelFormat(1, sizeof(__GlPixelFormat), nullptr, 1);
        int format = 0;
        // Pixel format numbers start at 1, and the query above with a null descriptor returned how
        // many there are. The loop stops at the first format that has both flags; format stays 0
        // if there is none, which the assertion below reports.
        for (uint32_t i = 1; i <= formats && !format; i++) {
            __GlPixelFormat f = {};
            __glHwDescribePixelFormat(int32_t(i), sizeof f, &f, 1);
            if ((f.pfd.dwFlags & PFD_DOUBLEBUFFER) && (f.pfd.dwFlags & PFD_SUPPORT_OPENGL))
                format = int(i);
        }
        ASSERT_GT(format, 0);
        WNDCLASSA wc = {};
        wc.lpfnWndProc = WindowProc;
        wc.lpszClassName = "MtWindow";
        ASSERT_NE(RegisterClassA(&wc), 0);
        // A popup window has no frame or caption, so its client area, and with it the drawable, is
        // the full 64 x 64.
        window_ = CreateWindowExA(0, "MtWindow", "gl", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr, nullptr,
                                  nullptr, nullptr);
        dc_ = GetDC(window_);
        ASSERT_TRUE(SetPixelFormat(dc_, format, nullptr));
        // The flag lives in the driver, not in the context, so it would carry over into the next
        // test. TearDown clears it again.
        if (multiThreaded)
            glDriver.workarounds.flags2 |= kGlWa2MultiThreaded;
        rc_ = wglCreateContext(dc_);
        ASSERT_NE(rc_, nullptr);
        // The value is how many thread creations still succeed before one is refused. With 0 the
        // swap thread is refused; with 1 the swap thread starts and the worker is refused.
        if (failThreadAfter_ >= 0)
            simwin32::FailThreadCreation(uint32_t(failThreadAfter_));
        // Counted here because both threads are made inside wglMakeCurrent. The difference
        // afterwards is what that one call created.
        createdBefore_ = simwin32::CreatedThreads();
        ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
        context_ = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc_)));
        ASSERT_NE(context_, nullptr);
        gc_ = context_->gc;
        q_ = context_->queue;
        // With an injected failure the queue is expected to be gone, so these checks are left out
        // and ExpectStartFailure makes its own.
        if (multiThreaded && failThreadAfter_ < 0) {
            ASSERT_NE(q_, nullptr);
            ASSERT_EQ(q_->threadsStarted, 1u);
            // The table the thread now dispatches through is the very table from which Mt and
            // ClientCalls take their entries. A test that calls those entries thus takes the path
            // an application's calls take.
            ASSERT_EQ(static_cast<const void *>(simgl::ThreadProcTable()), __mtClientProcTable());
        }
    }
    void TearDown() override
    {
        {
            // Opened before anything else. If a test fails while the latch is closed, the worker
            // is still blocked in RecLineWidth, and deleting the context, which ends that thread,
            // would wait for it without end.
            std::lock_guard<std::mutex> guard(g_latchLock);
            g_latchOpen = true;
        }
        g_latchChanged.notify_all();
        wglMakeCurrent(nullptr, nullptr);
        // The context is released from the thread before it is deleted. A test that deleted it
        // itself sets rc_ to null, so it is not deleted twice.
        if (rc_)
            wglDeleteContext(rc_);
        // Checked right after the deletion, with no waiting of its own: deleting the context must
        // not return before both of its threads have ended.
        EXPECT_EQ(simwin32::LiveThreads(), 0u) << "no queue thread outlives its context";
        glDriver.workarounds.flags2 &= ~kGlWa2MultiThreaded;
        runtime_.Unload();
        ReleaseDC(window_, dc_);
        DestroyWindow(window_);
        UnregisterClassA("MtWindow", nullptr);
        simdesktop::Reset();
        // The list of calls is a global, so without this the next test in the program would find
        // this one's records in it.
        ClearCalls();
        GlDriverTest::TearDown();
    }

    // An entry of the multi-threaded client table.
    template <typename F> static F Mt(uint32_t slot)
    {
        // Looks the entry up by slot and casts it to the type the caller names. F must be the
        // exact WINAPI signature of that slot, since the table keeps untyped entries.
        auto *table = static_cast<const __GlDispatchTable *>(__mtClientProcTable());
        return reinterpret_cast<F>(reinterpret_cast<void *>(table->entries[slot]));
    }
    static void LineWidth(float w) { Mt<void(WINAPI *)(float)>(kGlSlotLineWidth)(w); }
    static void Flush() { Mt<void(WINAPI *)()>(kGlSlotFlush)(); }
    // The tests use this as the shortest call that needs an answer from the GL: it meets the
    // worker when records are pending and returns at once when the queue is already in sync.
    static uint32_t GetError() { return Mt<uint32_t(WINAPI *)()>(kGlSlotGetError)(); }
    // clientBase points to the base field of whichever command buffer the client owns, hence the
    // dereference. After a hand-over the same expression gives the other buffer's address, which
    // is how the tests see that a swap took place.
    uint8_t *ClientBase() const { return *q_->clientBase; }

    // Either thread failing to start: the log line, the queue gone, the
    // single-threaded table, no thread left (a started swap thread ended
    // before its queue went).
    void ExpectStartFailure(int after)
    {
        Watchdog watchdog;
        // Has to be set before Open, which reads it when it arms the failure.
        failThreadAfter_ = after;
        // Empties the debug output first, so that the line looked for below can only come from
        // this run.
        sim::debug::Clear();
        Open(true);
        EXPECT_EQ(context_->queue, nullptr);
        EXPECT_EQ(context_->procTable, &__glStubProcTable());
        EXPECT_EQ(static_cast<const void *>(simgl::ThreadProcTable()), &__glStubProcTable());
        EXPECT_TRUE(sim::debug::Contains("System Error: (87):wglCreateMtRenderThreads"));
        EXPECT_EQ(simwin32::LiveThreads(), 0u);
        EXPECT_EQ(simwin32::CreatedThreads() - createdBefore_, uint32_t(after)) << "the threads made before the failure";
        // The context still runs its calls on its own thread.
        Mt<void(WINAPI *)(float)>(kGlSlotLineWidth)(4);
        // The call above went through a stub of the client table although the context has no queue
        // left. It must come back without leaving an error in the context.
        EXPECT_EQ(gc_->error, 0u);
    }

    // Negative means that no thread creation is made to fail; otherwise it is the number that
    // succeed first.
    int failThreadAfter_ = -1;
    uint32_t createdBefore_ = 0;
    HWND window_ = nullptr;
    HDC dc_ = nullptr;
    HGLRC rc_ = nullptr;
    __WglContext *context_ = nullptr;
    __GlContext *gc_ = nullptr;
    __MtQueue *q_ = nullptr;
};

// ---- The queue and its buffers --------------------------------------------------------

TEST_F(MtQueue, ANewQueueStartsSyncedWithItsShadowsAndNoBuffers)
{
    __MtQueue *q = __mtCreateQueue();
    ASSERT_NE(q, nullptr);
    // syncState as the tests see it: 1 when client and worker have met and nothing is pending, 0
    // once a record is queued, 2 after glFlush has handed the buffer over without waiting. A new
    // queue has nothing pending and so starts at 1.
    EXPECT_EQ(q->syncState, 1) << "the first synchronous call does not sync";
    EXPECT_EQ(q->takenMask, -1);
    EXPECT_EQ(q->clientBit, 0x80000000u);
    EXPECT_EQ(q->workerBit, 1u);
    // The two bits above joined: 0x80000000 | 1.
    EXPECT_EQ(q->bothBits, 0x80000001u);
    EXPECT_EQ(q->threadsStarted, 0u);
    // Creating the queue does not give it command buffers. Those come from a separate
    // __mtAllocBuffers call, so a queue fresh from __mtCreateQueue cannot take records yet.
    EXPECT_EQ(q->cmdBuf[0].base, nullptr);
    // The current array state is a pointer into the queue itself until a vertex array object is
    // bound; binding 0 brings it back here.
    EXPECT_EQ(q->arrays, &q->defaultArrays);
    EXPECT_EQ(q->unpackAlignment, 4);
    EXPECT_EQ(q->ditherEnabled, 1);
    EXPECT_EQ(q->clampFragmentColor, 0x891Du);
    for (const auto &mask : q->colorWriteMask)
        for (uint8_t m : mask)
            EXPECT_EQ(m, 1);
    // The opcodes whose records the client waits on for a reply. The list is written out, so a
    // shift in the opcode numbering or a changed flag shows up here as a difference. 265 is the
    // one the handshake tests write by hand.
    const std::vector<int> replies = {2,   4,   5,   6,   7,   8,   229, 230, 231, 232, 260,
                                      261, 262, 265, 348, 355, 357, 358, 369, 711, 712};
    std::vector<int> flagged;
    // Walks the table in rising order, so one comparison of the two vectors catches a missing
    // flag, an extra one and a misplaced one.
    for (int op = 0; op < int(kMtOpcodeCount); op++)
        if (q->replyFlags[op])
            flagged.push_back(op);
    EXPECT_EQ(flagged, replies);
    // One reference and no range node: each list belongs to this queue alone, and no name has been
    // used yet.
    for (__MtNameList *list : {q->bufferNames, q->listNames, q->textureNames}) {
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->references, 1);
        EXPECT_EQ(list->first, nullptr);
    }
    ASSERT_NE(q->vertexArrayNames, nullptr);
    // The table starts with 256 directly indexed entries and may grow to 1024. The vertex-array
    // table test further down goes past both sizes.
    EXPECT_EQ(q->vertexArrayNames->objectCount, 256u);
    EXPECT_EQ(q->vertexArrayNames->objectLimit, 1024u);
    EXPECT_EQ(q->vertexArrayNames->bucketMask, 511u);
    EXPECT_EQ(q->vertexArrayNames->refCount, 1);
    __mtDestroyQueue(q);
}

TEST_F(MtQueue, BuffersAndOutOfLineBlocks)
{
    // The number of live blocks before anything is made. The comparison at the end then also
    // covers the buffers replaced on the way and the ones given back after a failure.
    const uint32_t before = simwin32::TotalHeapLiveBlocks();
    __MtQueue *q = __mtCreateQueue();
    ASSERT_TRUE(__mtAllocBuffers(q, 0x100000, 0x200000));
    for (const __MtBuffer &b : q->cmdBuf) {
        EXPECT_EQ(b.limit - b.base, 0x100000);
        // A record may start below the limit and run past it. If the cursor is 8 bytes short of
        // the limit, a 264-byte record, the longest the inline-values test queues, ends 256 bytes
        // behind the limit and still fits the 260 extra bytes.
        EXPECT_EQ(HeapSize(__wglHeap, 0, b.base), SIZE_T(0x100000 + 260)) << "the slack behind the limit";
        EXPECT_EQ(b.cursor, b.base);
    }
    for (const __MtBuffer &b : q->dataBuf)
        EXPECT_EQ(b.limit - b.base, 0x200000);
    // The queue keeps addresses of the buffers' fields, not copies of their values. Giving a
    // buffer to the other side is then a matter of pointing these at the other entry. At the start
    // the client has buffer 0 and the worker buffer 1.
    EXPECT_EQ(q->clientCursor, &q->cmdBuf[0].cursor);
    EXPECT_EQ(q->clientLimit, &q->cmdBuf[0].limit);
    EXPECT_EQ(q->workerBase, &q->cmdBuf[1].base);
    EXPECT_EQ(q->workerEnd, &q->cmdBuf[1].cursor) << "the worker starts with nothing to run";
    EXPECT_EQ(q->dataCursor, &q->dataBuf[0].cursor);

    // Blocks below the limit come from the data buffer, 8-byte aligned.
    uint8_t *const base = q->dataBuf[0].base;
    // Five bytes take eight from the buffer: the block starts at the cursor and the cursor moves
    // on to the next multiple of 8.
    __MtBlock a = __mtAllocData(q, 5);
    EXPECT_EQ(a.pointer, base);
    EXPECT_EQ(a.isHeap, 0u);
    EXPECT_EQ(q->dataBuf[0].cursor, base + 8);
    // Nothing asked below the limit: the cursor, unmoved.
    __MtBlock none = __mtAllocData(q, 0);
    // A request for 0 bytes returns a pointer that is not null and takes no room, so the following
    // block gets the same address. Nothing may be written through it.
    EXPECT_EQ(none.pointer, base + 8);
    EXPECT_EQ(none.isHeap, 0u);
    EXPECT_EQ(q->dataBuf[0].cursor, base + 8);
    // A block that would end exactly at the limit comes from the heap.
    const uint32_t left = uint32_t(q->dataBuf[0].limit - q->dataBuf[0].cursor);
    // After the first block 0x200000 - 8 = 2097144 bytes are left. The room test is strict, so a
    // request for exactly that many goes to the heap and leaves the cursor where it was.
    __MtBlock exact = __mtAllocData(q, left);
    EXPECT_EQ(exact.isHeap, 1u);
    EXPECT_NE(exact.pointer, nullptr);
    EXPECT_EQ(q->dataBuf[0].cursor, base + 8);
    // A heap block belongs to whoever received it and is freed singly; a block from the data
    // buffer is not. isHeap is what tells the two apart, which is why records carry it along.
    __mtFreeData(exact.pointer);
    // One byte fewer, 2097143, ends below the limit and comes from the buffer, at the cursor that
    // the heap block left alone.
    __MtBlock below = __mtAllocData(q, left - 1);
    EXPECT_EQ(below.isHeap, 0u);
    EXPECT_EQ(below.pointer, base + 8);

    // The shrink after a release: 32 bytes, no data buffers.
    ASSERT_TRUE(__mtAllocBuffers(q, 32, 0));
    // The call above ran on a queue that already had buffers and replaced them. That the old ones
    // were freed is seen in the block count at the end.
    EXPECT_EQ(q->cmdBuf[0].limit - q->cmdBuf[0].base, 32);
    EXPECT_EQ(q->dataBuf[0].base, nullptr);
    // With base and limit both null no block can end below the limit, so even a 4-byte request
    // takes the heap path.
    EXPECT_EQ(q->dataBuf[0].limit, nullptr);
    __MtBlock small = __mtAllocData(q, 4);
    EXPECT_EQ(small.isHeap, 1u) << "every block from the heap";
    __mtFreeData(small.pointer);

    // A block that cannot be had leaves the queue without buffers.
    simwin32::FailHeapAllocations(1, 1);
    // One allocation is let through and the next refused, so the call fails half-way. It has to
    // give back the buffer it already had: both bases are null afterwards, not just the second.
    EXPECT_FALSE(__mtAllocBuffers(q, 64, 64));
    simwin32::FailHeapAllocations(0, 0);
    EXPECT_EQ(q->cmdBuf[0].base, nullptr);
    EXPECT_EQ(q->cmdBuf[1].base, nullptr);
    __mtDestroyQueue(q);
    // Everything taken since the start of the test has come back, the buffers replaced by the
    // shrink included.
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), before);
}

TEST_F(MtQueue, DestroyingAQueueWhoseListsAreSharedLeavesThemWithOneReferenceFewer)
{
    const uint32_t before = simwin32::TotalHeapLiveBlocks();
    __MtQueue *first = __mtCreateQueue(), *second = __mtCreateQueue();
    // The first argument gives up its own three lists and takes the second one's, so the counts
    // rise on the lists of first.
    __mtShareLists(second, first);
    for (__MtNameList *list : {first->bufferNames, first->listNames, first->textureNames})
        EXPECT_EQ(list->references, 2);
    EXPECT_EQ(second->bufferNames, first->bufferNames);
    EXPECT_EQ(second->textureNames, first->textureNames);
    // A range node in a shared list goes with the list's last reference.
    auto *node = static_cast<__MtNameRange *>(__glOsCallbackTable.allocate(nullptr, sizeof(__MtNameRange)));
    // One node stands for a run of names, here 1 to 3. It is allocated through the driver's
    // callback table because the list's destruction frees its nodes by the same route.
    node->first = 1;
    node->count = 3;
    first->listNames->first = node;
    // The queue that borrowed the lists goes first, so the lists and the node must outlive it. The
    // reverse case, the last reference going, follows below.
    __mtDestroyQueue(second);
    for (__MtNameList *list : {first->bufferNames, first->listNames, first->textureNames})
        EXPECT_EQ(list->references, 1) << "alive with one reference fewer";
    EXPECT_EQ(first->listNames->first, node);
    __mtDestroyQueue(first);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), before);
    // A queue whose creation cannot have its lists is not made.
    simwin32::FailHeapAllocations(2, 1);
    // Two allocations succeed and the third is refused, so the creation stops part-way. It must
    // return null and give back what it had, or the block count below would stay above its
    // starting value.
    EXPECT_EQ(__mtCreateQueue(), nullptr);
    simwin32::FailHeapAllocations(0, 0);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), before);
}

// ---- Executors -------------------------------------------------------------------------

// Records laid out at their offsets, run on this thread into the recording
// entries of a single-threaded context.
TEST_F(MtContext, ExecutorsReadTheirRecordsInPlace)
{
    Open(false);
    PatchRecording(gc_);
    // The executors are called straight from the table here, so the table has to be filled in
    // first. They find their dispatch table through the context that is current on this thread.
    __mtInitExecTable();
    struct Case {
        const char *name;
        RecordBytes record;
        // What the recording entry should report, in the order of the GL call's parameters.
        std::vector<double> want;
        int addressAt = -1; // the pointer argument: the record's bytes from this offset
    };
    const float red[3] = {1, 0, 0};
    // Arguments follow the header at their natural alignment, and sizes are multiples of 8. For
    // glColorMaski the index is at 4 and four bytes are at 8 to 11, so 12 bytes are rounded up to
    // 16. For glVertexAttrib4dv the index is at 4 and the doubles fill 8 to 39, giving 40.
    // glRectdv has no 32-bit argument, so its bytes 4 to 7 are unused.
    const Case cases[] = {
        {"Color3fv", RecordBytes(OpcodeOf(kGlSlotColor3fv), 16).At(4, red[0]).At(8, red[1]).At(12, red[2]),
         {1, 0, 0}, 4},
        {"VertexAttrib2sv", RecordBytes(560, 16).At(4, 7u).At(8, int16_t(-3)).At(10, int16_t(12)), {7, -3, 12}, 8},
        {"VertexAttrib4dv", RecordBytes(576, 40).At(4, 2u).At(8, 1.5).At(16, -2.5).At(24, 3.25).At(32, 4.0),
         {2, 1.5, -2.5, 3.25, 4}, 8},
        {"Rectdv", RecordBytes(96, 40).At(8, 1.0).At(16, 2.0).At(24, 3.0).At(32, 4.0), {1, 2, 3, 4}, 8},
        {"ProgramEnvParameter4dvARB",
         RecordBytes(655, 48).At(4, 0x8620u).At(8, 5u).At(16, 1.0).At(24, 2.0).At(32, 3.0).At(40, 4.0),
         {0x8620, 5, 1, 2, 3, 4}, 16},
        {"LineStipple", RecordBytes(176, 16).At(4, 3).At(8, uint16_t(0xF0F0)), {3, 0xF0F0}},
        {"TexGend", RecordBytes(197, 24).At(4, 0x2000u).At(8, 0x2500u).At(16, 0.125), {0x2000, 0x2500, 0.125}},
        {"SampleCoverage", RecordBytes(421, 16).At(4, 0.5f).At(8, uint8_t(1)), {0.5, 1}},
        {"ColorMaski", RecordBytes(592, 16).At(4, 2u).At(8, uint8_t(1)).At(9, uint8_t(0)).At(10, uint8_t(1)).At(
                           11, uint8_t(0)),
         {2, 1, 0, 1, 0}},
        {"BindBufferRange", RecordBytes(600, 32).At(4, 0x8A11u).At(8, 1u).At(12, 9u).At(16, 256).At(24, 512),
         {0x8A11, 1, 9, 256, 512}},
        {"LineWidth", RecordBytes(OpcodeOf(kGlSlotLineWidth), 8).At(4, 2.5f), {2.5}},
    };
    for (const Case &c : cases) {
        ClearCalls();
        // The executor is chosen by the opcode in the record's own header, the way a batch would
        // be run, so a wrong opcode in a case reaches a different entry.
        __mtExecTable[reinterpret_cast<const __MtCommand *>(c.record.bytes)->opcode](c.record.bytes);
        const std::vector<Call> calls = Calls();
        // Not a check for exactly one call, because glRectdv leaves two entries in the list; its
        // second is examined after the loop.
        ASSERT_FALSE(calls.empty()) << c.name;
        EXPECT_EQ(calls[0].name, c.name);
        EXPECT_EQ(calls[0].values, c.want) << c.name;
        // The address must lie inside the record: the executor may not copy a vector before the
        // call. That is also why the records put doubles at multiples of 8.
        if (c.addressAt >= 0) {
            EXPECT_EQ(calls[0].address, c.record.bytes + c.addressAt) << c.name << ": passed in place";
        }
    }
    // glRect*v: the second corner's address too.
    RecordBytes rect(96, 40);
    ClearCalls();
    __mtExecTable[96](rect.bytes);
    ASSERT_EQ(Calls().size(), 2u);
    // The first corner starts at byte 8 and takes two doubles, so the second starts at 24.
    EXPECT_EQ(Calls()[1].address, rect.bytes + 24);

    // The application's own pointer of a plain record, handed on as given.
    float feedback[4];
    RecordBytes fb(OpcodeOf(kGlSlotFeedbackBuffer), 24);
    // The pointer travels as one 32-bit word at an offset that is a multiple of 8: after the size
    // at 4 and the type at 8 it comes at 16, not at 12.
    fb.At(4, 4).At(8, 0x0600u).At(16, uint32_t(reinterpret_cast<uintptr_t>(feedback)));
    ClearCalls();
    __mtExecTable[OpcodeOf(kGlSlotFeedbackBuffer)](fb.bytes);
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].address, feedback);

    // The queue's own opcodes and a no-op slot change nothing.
    ClearCalls();
    // The loop below runs three of the queue's own opcodes, the slot of a query, and glColor3f,
    // whose stub writes the opcode of glColor3fv instead. None of them has work to do in the GL,
    // so neither a call nor an error may come out of it.
    const uint32_t error = gc_->error;
    for (int16_t op : {int16_t(0), int16_t(1), int16_t(2), OpcodeOf(kGlSlotGetError), OpcodeOf(kGlSlotColor3f)}) {
        RecordBytes r(op, 16);
        __mtExecTable[op](r.bytes);
    }
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(gc_->error, error);
    EXPECT_EQ(reinterpret_cast<void *>(__mtExecTable[OpcodeOf(kGlSlotGetError)]),
              reinterpret_cast<void *>(__glNop(4)));
}

// Out-of-line blocks: the block's contents at the call, freed after it when
// the record's flag says heap, never when it says data buffer.
TEST_F(MtContext, OutOfLineBlocksAreFreedOnceAfterTheCallWhenTheyCameFromTheHeap)
{
    Open(false);
    PatchRecording(gc_);
    __mtInitExecTable();
    // Takes the block from the heap to which the executors return it, so that the count of live
    // blocks comes back to its starting value once the call has run.
    auto heapBlock = [](const std::vector<uint8_t> &bytes) {
        void *b = __glOsCallbackTable.allocate(nullptr, uint32_t(bytes.size()));
        std::memcpy(b, bytes.data(), bytes.size());
        return b;
    };
    // An address as the records hold it, cut to one 32-bit word.
    auto address = [](const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); };
    // The same five records run twice. Only the flag and the origin of the blocks differ, so what
    // the GL entries see must be the same in both passes.
    for (const uint32_t isHeap : {0u, 1u}) {
        SCOPED_TRACE(isHeap ? "heap" : "data buffer");
        // Stands in for the data buffer in the first pass and serves two blocks: the bitmap in its
        // first two bytes and the sub-data byte at offset 8.
        alignas(8) uint8_t local[64] = {0xA5, 0x5A};
        float matrix[16] = {};
        matrix[0] = 1.5f, matrix[15] = -2.0f;
        uint32_t names[3] = {4, 5, 6};
        char text[] = "void main() {}";
        // Counted before the heap blocks of this pass are made, so the comparison at the end asks
        // that each of them be gone again.
        const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
        void *bitmap = isHeap ? heapBlock({0xA5, 0x5A}) : local;
        void *data = isHeap ? heapBlock({0x77}) : local + 8;
        void *value = isHeap ? heapBlock(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(matrix),
                                                              reinterpret_cast<uint8_t *>(matrix) + 64))
                             : matrix;
        void *textures = isHeap ? heapBlock(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(names),
                                                                 reinterpret_cast<uint8_t *>(names) + 12))
                                : names;
        void *source = isHeap ? heapBlock(std::vector<uint8_t>(text, text + sizeof text)) : text;
        if (!isHeap)
            local[8] = 0x77;
        // Where the heap flag sits differs from record to record: at 28, ahead of the pointer, for
        // the bitmap; at 32, behind it, for the buffer data; a single byte at 14 next to the
        // transpose byte for the matrix; at 16 for the names; at 12 for the shader source. An
        // executor that read another place would free the wrong thing or nothing.
        const RecordBytes records[] = {
            RecordBytes(OpcodeOf(kGlSlotBitmap), 40)
                .At(4, 8)
                .At(8, 2)
                .At(12, 0.5f)
                .At(16, 1.5f)
                .At(20, 8.0f)
                .At(24, 0.0f)
                .At(28, isHeap)
                .At(32, address(bitmap)),
            RecordBytes(OpcodeOf(kGlSlotBufferSubData), 40)
                .At(4, 0x8892u)
                .At(8, 16)
                .At(16, 1)
                .At(24, address(data))
                .At(32, isHeap),
            RecordBytes(OpcodeOf(kGlSlotUniformMatrix4fv), 24)
                .At(4, 3)
                .At(8, 1)
                .At(12, uint8_t(1))
                .At(14, uint8_t(isHeap))
                .At(16, address(value)),
            RecordBytes(OpcodeOf(kGlSlotDeleteTextures), 24).At(4, 3).At(8, address(textures)).At(16, isHeap),
            RecordBytes(OpcodeOf(kGlSlotShaderSource), 24)
                .At(4, 11u)
                .At(8, 1)
                .At(12, isHeap)
                .At(16, address(source)),
        };
        ClearCalls();
        for (const RecordBytes &r : records)
            __mtExecTable[reinterpret_cast<const __MtCommand *>(r.bytes)->opcode](r.bytes);
        const std::vector<Call> calls = Calls();
        ASSERT_EQ(calls.size(), 5u);
        EXPECT_EQ(calls[0].values, (std::vector<double>{8, 2, 0.5, 1.5, 8, 0, 0xA5, 0x5A}));
        EXPECT_EQ(calls[0].address, bitmap);
        // The first byte of the block, 0x77, was read during the call, so the block was still
        // alive then.
        EXPECT_EQ(calls[1].values, (std::vector<double>{0x8892, 16, 1, 0x77}));
        EXPECT_EQ(calls[2].values, (std::vector<double>{3, 1, 1, 1.5, -2.0}));
        EXPECT_EQ(calls[3].values, (std::vector<double>{3, 4, 6}));
        EXPECT_EQ(calls[4].values, (std::vector<double>{11, 1, 0})) << "one string, count 1, no lengths";
        EXPECT_EQ(calls[4].text, "void main() {}");
        EXPECT_EQ(calls[4].address, source);
        // In the data-buffer pass the pointers lead to this function's locals. An executor that
        // freed them would be handing the heap memory it never gave out, so the flag must be
        // obeyed in both directions.
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks) << "each heap block freed after its call";
    }
    // The packed draws: the block freed after the draw when the 16-bit flag says heap.
    for (const uint16_t isHeap : {uint16_t(0), uint16_t(1)}) {
        // The draw records have a narrower layout: the flag is 16 bits at byte 4 and the mode 16
        // bits at byte 6, so the two share one word.
        const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
        uint8_t own[8] = {};
        void *block = isHeap ? __glOsCallbackTable.allocate(nullptr, 8) : own;
        RecordBytes draw(OpcodeOf(kGlSlotDrawArrays), 24);
        draw.At(4, isHeap).At(6, int16_t(GL_TRIANGLES)).At(8, 3).At(12, 6).At(16, address(block));
        RecordBytes elements(OpcodeOf(kGlSlotDrawElements), 24);
        // Flag 0 with a block on the stack in both passes, so this draw must free nothing even
        // when the one before it does.
        elements.At(4, uint16_t(0)).At(6, int16_t(GL_LINES)).At(8, 2).At(12, GL_UNSIGNED_SHORT).At(16, address(own));
        ClearCalls();
        __mtExecTable[OpcodeOf(kGlSlotDrawArrays)](draw.bytes);
        __mtExecTable[OpcodeOf(kGlSlotDrawElements)](elements.bytes);
        ASSERT_EQ(Calls().size(), 2u);
        EXPECT_EQ(Calls()[0].values, (std::vector<double>{GL_TRIANGLES, 3, 6}));
        EXPECT_EQ(Calls()[1].values, (std::vector<double>{GL_LINES, 2, GL_UNSIGNED_SHORT}));
        EXPECT_EQ(Calls()[1].address, own);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
    }
}

// ---- The handshake -----------------------------------------------------------------------

TEST_F(MtContext, SyncFlushAndQueriesMeetTheWorkerOnlyWhenTheyMust)
{
    Watchdog watchdog;
    Open(true);
    PatchRecording(gc_);
    // A fresh queue is in sync: a query does not sync.
    uint8_t *base = ClientBase();
    // Returns 0 and, as the check below shows, does so without a hand-over, because a new queue
    // counts as synced.
    EXPECT_EQ(GetError(), 0u);
    EXPECT_EQ(ClientBase(), base) << "no swap";

    // A sync on a buffer holding only the sync record: one cycle.
    const uint32_t swaps = q_->swapCount;
    EXPECT_EQ(__mtSync(context_), 1u);
    EXPECT_NE(ClientBase(), base) << "one swap gave the client the other buffer";
    EXPECT_EQ(q_->swapCount, swaps + 1);
    // After a sync the client writes from the start of the buffer it was given, so nothing is
    // pending.
    EXPECT_EQ(*q_->clientCursor, ClientBase());
    EXPECT_EQ(q_->syncState, 1);

    // Queued records run on the worker, in order, by the next sync.
    LineWidth(2);
    LineWidth(3);
    // Queueing a record is what takes the queue out of sync; the next query looks at this value to
    // decide whether it has to meet the worker.
    EXPECT_EQ(q_->syncState, 0);
    EXPECT_EQ(GetError(), 0u) << "a query after queued records syncs";
    std::vector<Call> calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].values, std::vector<double>{2});
    EXPECT_EQ(calls[1].values, std::vector<double>{3});
    EXPECT_NE(calls[0].thread, std::this_thread::get_id()) << "executed on the worker";

    // Two glFlush calls touch the queue once; glGetError after glFlush
    // syncs, a second one does not.
    base = ClientBase();
    Flush();
    // 2 says that the records were handed over but that nobody waited for them. A further glFlush
    // has nothing to do in this state, while a query still has to sync.
    EXPECT_EQ(q_->syncState, 2);
    EXPECT_NE(ClientBase(), base) << "the flush handed its buffer over";
    base = ClientBase();
    // Remembered as well as the base, because a second flush that wrote a record without handing
    // over would move only the cursor.
    uint8_t *const cursor = *q_->clientCursor;
    Flush();
    EXPECT_EQ(ClientBase(), base);
    EXPECT_EQ(*q_->clientCursor, cursor) << "nothing written";
    GetError();
    EXPECT_NE(ClientBase(), base) << "syncState 2 is not 1: the query syncs";
    EXPECT_EQ(q_->syncState, 1);
    base = ClientBase();
    GetError();
    EXPECT_EQ(ClientBase(), base);

    // A query after a record that waited for its reply does not sync.
    RecordBytes pixels(265, 8);
    std::memcpy(*q_->clientCursor, pixels.bytes, 8);
    *q_->clientCursor += 8;
    // The record was put at the cursor by hand, as a stub would do it. This hands it over and
    // waits until the worker has acknowledged that opcode. Waiting for the reply brings both sides
    // together just as a sync does, so the state is 1 afterwards.
    __mtAwaitReply(q_, 265);
    EXPECT_EQ(q_->syncState, 1);
    base = ClientBase();
    GetError();
    EXPECT_EQ(ClientBase(), base);

    // A thread without a current context: every stub takes its slot's
    // no-context entry.
    uint32_t answered = 1;
    // The current context belongs to a thread, and this one has none. The join comes before
    // answered is read, since the variable has no protection of its own; it starts at 1 so that
    // the expected 0 must have been written.
    std::thread([&] {
        LineWidth(6);
        Flush();
        answered = GetError();
    }).join();
    EXPECT_EQ(answered, 0u);
    EXPECT_EQ(ClientBase(), base) << "nothing reached this context's queue";
}

TEST_F(MtContext, ARecordEndingOnTheLimitHandsOverAndAShrunkQueueHandsOverAlmostEveryRecord)
{
    Watchdog watchdog;
    Open(true);
    PatchRecording(gc_);
    // Meets the worker first, so that neither side has records in the buffers that are about to be
    // replaced.
    __mtSync(context_);
    ASSERT_TRUE(__mtAllocBuffers(q_, 32, 0));
    // 8 bytes, then a 24-byte record ending exactly at the 32-byte limit.
    uint8_t *base = ClientBase();
    LineWidth(1);
    EXPECT_EQ(ClientBase(), base);
    // Four floats behind the header make 20 bytes, rounded up to 24. With the 8 bytes already
    // written the cursor reaches 32, which equals the limit.
    Mt<void(WINAPI *)(float, float, float, float)>(kGlSlotClearColor)(0.25f, 0.5f, 0.75f, 1);
    EXPECT_NE(ClientBase(), base) << "a record ending on the limit counts as full";
    // 16-byte records: every second one fills the buffer.
    uint32_t handOvers = 0;
    for (int i = 0; i < 10; i++) {
        base = ClientBase();
        // Each record is 4 + 12 = 16 bytes. The first leaves the cursor at 16, the second takes it
        // to 32, the limit, and hands the buffer over, so ten records make five hand-overs.
        Mt<void(WINAPI *)(float, float, float)>(kGlSlotColor3f)(float(i), 0, 0);
        handOvers += ClientBase() != base;
    }
    EXPECT_EQ(handOvers, 5u);
    GetError();
    const std::vector<Call> calls = Calls();
    // One line width, one clear colour and ten colours. The count shows that no record was lost or
    // repeated over the swaps.
    ASSERT_EQ(calls.size(), 12u);
    EXPECT_EQ(calls[1].name, "ClearColor");
    EXPECT_EQ(calls[11].values, (std::vector<double>{9, 0, 0})) << "the scalar form ran as its vector twin";
    // The query above has synced, so the buffers are empty and can be exchanged for ones of the
    // full size again.
    ASSERT_TRUE(__mtAllocBuffers(q_, 0x100000, 0x200000));
}

TEST_F(MtContext, ABatchEndingWithoutAReplyFlagAcknowledgesNothing)
{
    Watchdog watchdog;
    Open(true);
    PatchRecording(gc_);
    // A reply record, then a plain one: the batch's last record decides.
    RecordBytes reply(265, 8), plain(OpcodeOf(kGlSlotLineWidth), 8);
    plain.At(4, 5.0f);
    uint8_t *r = *q_->clientCursor;
    std::memcpy(r, reply.bytes, 8);
    // Two 8-byte records written past the stubs. The cursor and syncState, which a stub would have
    // updated, are therefore set by hand next.
    std::memcpy(r + 8, plain.bytes, 8);
    *q_->clientCursor = r + 16;
    q_->syncState = 0;
    __mtHandOver(q_);
    // The next swap needs the worker's hand-over, which follows its reply step.
    __mtHandOver(q_);
    // The worker writes the reply mask under this lock, so the test reads it under the same one.
    EnterCriticalSection(&q_->replyLock);
    const uint32_t acknowledged = q_->replyMask;
    LeaveCriticalSection(&q_->replyLock);
    // The batch did contain a reply record, but a plain one came last. Acknowledging on sight of
    // the reply opcode would have set a bit here.
    EXPECT_EQ(acknowledged, 0u);
    __mtSync(context_);
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].values, std::vector<double>{5});
}

// Records whose header does not fit their batch end it: a size below the
// header, an opcode past the table, a size past the batch's end. The
// records before them run; the queue goes on.
TEST_F(MtContext, AMalformedRecordEndsItsBatchWithoutBeingRead)
{
    Watchdog watchdog;
    Open(true);
    PatchRecording(gc_);
    // Each case is the header of the middle record in a batch of three. Its neighbours are well
    // formed, so the cut shows in which of the three widths arrive.
    struct Bad {
        const char *name;
        int16_t opcode, size;
    } const bads[] = {
        {"size 0", OpcodeOf(kGlSlotLineWidth), 0},
        {"size below the header", OpcodeOf(kGlSlotLineWidth), 2},
        {"negative size", OpcodeOf(kGlSlotLineWidth), -8},
        {"opcode past the table", 900, 8},
        {"negative opcode", -3, 8},
        {"size past the batch", OpcodeOf(kGlSlotLineWidth), 64},
    };
    for (const Bad &b : bads) {
        SCOPED_TRACE(b.name);
        ClearCalls();
        // The widths 1, 2 and 3 name the records: a 2 among the calls means that the bad record
        // was executed, a 3 that the worker went on behind it.
        RecordBytes good(OpcodeOf(kGlSlotLineWidth), 8), bad(b.opcode, b.size), after(OpcodeOf(kGlSlotLineWidth), 8);
        good.At(4, 1.0f);
        bad.At(4, 2.0f);
        after.At(4, 3.0f);
        // The batch is 24 bytes and the bad record starts at byte 8. The size 64 would take it to
        // 72, past the end; the sizes 0, 2 and -8 cannot cover the 4 header bytes.
        uint8_t *r = *q_->clientCursor;
        std::memcpy(r, good.bytes, 8);
        std::memcpy(r + 8, bad.bytes, 8);
        std::memcpy(r + 16, after.bytes, 8);
        *q_->clientCursor = r + 24;
        q_->syncState = 0;
        __mtHandOver(q_);
        // The sync travels in a batch of its own after the damaged one. That it returns at all
        // shows the worker gave up only the rest of that one batch.
        __mtSync(context_);
        const std::vector<Call> calls = Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].values, std::vector<double>{1});
    }
    LineWidth(4);
    GetError();
    // The calls are cleared at the start of each pass, so the last pass's width 1 is still there
    // and the new 4 is the second entry.
    ASSERT_EQ(Calls().size(), 2u);
    EXPECT_EQ(Calls()[1].values, std::vector<double>{4});
}

TEST_F(MtContext, ThePresentDoesNotWaitAndAStopRunsTheQueuedWorkFirst)
{
    Watchdog watchdog;
    Open(true);
    PatchRecording(gc_);
    __mtSync(context_);
    // The worker held at the latch inside a batch of its own.
    {
        std::lock_guard<std::mutex> guard(g_latchLock);
        g_latchOpen = false;
        // Reset together with closing the latch, or a value left from an earlier use would let the
        // wait below pass before the worker has arrived.
        g_latchReached = false;
    }
    LineWidth(99);
    // Hands the buffer over. Without it the record would stay on the client's side, the worker
    // would not reach the latch and the wait below would not end.
    Flush();
    {
        std::unique_lock<std::mutex> guard(g_latchLock);
        g_latchChanged.wait(guard, [] { return g_latchReached; });
    }
    // Element 4 of the callback counts is where these tests see the presents. It is read while the
    // worker is held, so it cannot move between here and the next check unless the client thread
    // presents by itself.
    const uint32_t presents = simgl::CallbackCalls()[4];
    // The swap becomes work behind the held record, and the call reports success before that work
    // is done.
    EXPECT_TRUE(SwapBuffers(dc_)) << "answered at once";
    EXPECT_EQ(simgl::CallbackCalls()[4], presents) << "the present waits for the worker, the client does not";
    // More records behind the present, queued while the worker stands still. They must run after
    // it and before the threads end.
    for (int i = 0; i < 5; i++)
        LineWidth(float(i));
    {
        std::lock_guard<std::mutex> guard(g_latchLock);
        g_latchOpen = true;
    }
    g_latchChanged.notify_all();
    // The stop behind queued work: the work first, then both threads end.
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    ASSERT_TRUE(wglDeleteContext(rc_));
    // Keeps TearDown from deleting the context a second time.
    rc_ = nullptr;
    EXPECT_EQ(simwin32::LiveThreads(), 0u);
    // Exactly one more than before: the queued swap was carried out during the shutdown, neither
    // dropped nor done twice.
    EXPECT_EQ(simgl::CallbackCalls()[4], presents + 1) << "the worker presented";
    const std::vector<Call> calls = Calls();
    // The held width 99 first, then the five queued behind it.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].values, std::vector<double>{99});
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(calls[size_t(i) + 1].values, std::vector<double>{double(i)});
}

TEST_F(MtContext, TheSwapThreadFailingToStartLeavesTheContextSingleThreaded)
{
    ExpectStartFailure(0);
}

TEST_F(MtContext, TheWorkerFailingToStartEndsTheSwapThreadAndLeavesTheContextSingleThreaded)
{
    ExpectStartFailure(1);
}

// 100,000 records over many swaps, syncs, flushes and presents, in an order
// a seeded generator chooses; the worker runs them all in order.
TEST_F(MtContext, ASeededStressRunKeepsEveryRecordInOrder)
{
    Watchdog watchdog(600);
    Open(true);
    PatchRecording(gc_);
    // A fixed seed gives the same sequence in each run, and the output of mt19937 is laid down by
    // the C++ standard, so a failure can be repeated. The draws 0 to 2 of 1000 sync, 3 to 5 flush,
    // 6 and 7 present and the rest queue a width. Over 100,000 steps that is about 300 syncs, 300
    // flushes and 200 presents.
    std::mt19937 random(20261231);
    std::vector<double> want;
    uint32_t syncs = 0, presents = 0;
    const uint32_t presentsBefore = simgl::CallbackCalls()[4];
    for (int i = 0; i < 100000; i++) {
        const uint32_t pick = random() % 1000;
        if (pick < 3) {
            GetError();
            syncs++;
        } else if (pick < 6) {
            Flush();
        } else if (pick < 8) {
            SwapBuffers(dc_);
            presents++;
        } else {
            // The loop index serves as the width, so each record can be told from the others and a
            // swap of two would show. A float holds these integers exactly, since they are far
            // below 2^24.
            LineWidth(float(i));
            want.push_back(double(i));
        }
    }
    // The last sync. Without it the records still in the client's buffer and the presents still
    // waiting would be missing from the comparisons.
    GetError();
    const std::vector<Call> calls = Calls();
    ASSERT_EQ(calls.size(), want.size());
    // Mismatches are counted and reported once, since one lost record would otherwise fail the
    // check for every record after it.
    size_t wrong = 0;
    for (size_t i = 0; i < want.size(); i++)
        wrong += calls[i].values[0] != want[i];
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(simgl::CallbackCalls()[4] - presentsBefore, presents);
    EXPECT_GT(syncs, 0u);
}

// ---- The first frame through the queue -----------------------------------------------------

// The back buffer as the engine addresses colour target 0.
std::vector<uint32_t> ReadBackBuffer(simhw::CommandEngine &engine, uint32_t width, uint32_t height)
{
    // Reads one register of the engine by its block and index; the address arithmetic is left to
    // EngineAddress.
    auto reg = [&](uint32_t block, uint32_t index) {
        return engine.EngineRegister(simhw::EngineAddress(block, index));
    };
    // The low six bits of the base are masked off and the width register keeps 13 bits. In the
    // linear layout the width counts 64-byte units: with across = 4 a row is 256 bytes, and pixel
    // (3, 2) lies at 2 x 256 + 3 x 4 = 524.
    const uint32_t base = reg(22, 31) & ~63u, layout = reg(22, 113), across = reg(22, 39) & 0x1FFF;
    const simhw::TileInterleave *tile = simhw::FindTileInterleave(4);
    // An empty vector is the failure answer, for no target, no known tile layout or a read that
    // fails, so callers check the size before comparing. They also wait for the board to go idle
    // first, or they could read a frame that is still being drawn.
    std::vector<uint32_t> argb(size_t(width) * height, 0);
    if (!base || !tile)
        return {};
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            // Bit 29 of the layout register decides between the two: set, rows lie one after the
            // other; clear, the offset comes from the tile interleave.
            const uint32_t offset = (layout >> 29 & 1)
                                        ? y * across * 64 + x * 4
                                        : simhw::InterleavedOffset(*tile, simhw::TilesAcross(*tile, across), x, y);
            if (!engine.ReadGpu(base + offset, &argb[size_t(y) * width + x], 4))
                return {};
        }
    return argb;
}

// glClear and the smooth glBegin/glEnd triangle through a table's entries.
void DrawFrame(const __GlDispatchTable &table)
{
    // Takes the entries from the table it is given, so the same sequence can go through the queue
    // or straight into the single-threaded GL.
    auto at = [&](uint32_t slot) { return reinterpret_cast<void *>(table.entries[slot]); };
    using gl_first_triangles::kTriangles;
    // Clears to zero in all four channels. Pixels the triangle does not touch read back as 0,
    // which is what the coverage counts in the tests rely on.
    reinterpret_cast<void(WINAPI *)(float, float, float, float)>(at(kGlSlotClearColor))(0, 0, 0, 0);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotClear))(GL_COLOR_BUFFER_BIT);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotBegin))(GL_TRIANGLES);
    // The colour goes before the vertex, because a vertex takes the colour that is current when it
    // is given.
    for (const gl_first_triangles::Point &p : kTriangles[0].p) {
        reinterpret_cast<void(WINAPI *)(float, float, float)>(at(kGlSlotColor3f))(p.r, p.g, p.b);
        reinterpret_cast<void(WINAPI *)(float, float)>(at(kGlSlotVertex2f))(p.x, p.y);
    }
    reinterpret_cast<void(WINAPI *)()>(at(kGlSlotEnd))();
    // This makes eleven calls in all: clear colour, clear, begin, three colours, three vertices,
    // end and finish. The test that counts queued calls expects that number.
    reinterpret_cast<void(WINAPI *)()>(at(kGlSlotFinish))();
}

TEST_F(MtContext, TheFirstFrameThroughTheQueueEqualsItDrawnSingleThreaded)
{
    Watchdog watchdog;
    Open(true);
    simhw::Adapter *board = simdxgk::Hardware(index_);
    ASSERT_NE(board, nullptr);
    // An engine may already be attached to this board, and then that one is used; otherwise a new
    // one is attached. The register and memory reads below go through it.
    simhw::CommandEngine *attached = simhw::CommandEngine::Of(*board);
    simhw::CommandEngine &engine = attached ? *attached : simhw::CommandEngine::AttachTo(*board);
    // The faults so far. The comparison at the end is with this number, so earlier ones do not
    // fail the test.
    const size_t faults = engine.Faults().size();
    const auto *clientTable = reinterpret_cast<const __GlDispatchTable *>(simgl::ThreadProcTable());
    ASSERT_EQ(static_cast<const void *>(clientTable), __mtClientProcTable());

    // Through the queue: the worker runs the records; a query syncs.
    DrawFrame(*clientTable);
    // Read after drawing and before the swap, so the one present expected below belongs to this
    // swap.
    const uint32_t presents = simgl::CallbackCalls()[4];
    EXPECT_TRUE(SwapBuffers(dc_));
    reinterpret_cast<uint32_t(WINAPI *)()>(reinterpret_cast<void *>(clientTable->entries[kGlSlotGetError]))();
    EXPECT_EQ(simgl::CallbackCalls()[4], presents + 1) << "the worker presented the frame";
    // The frame before the swap, drawn again into the new back buffer.
    DrawFrame(*clientTable);
    // Again only for its sync: the worker has to have executed the frame before the test looks at
    // the context's targets.
    reinterpret_cast<uint32_t(WINAPI *)()>(reinterpret_cast<void *>(clientTable->entries[kGlSlotGetError]))();
    // The sync covers the worker's side, not the drawing hardware. The board has to run dry as
    // well before its memory is read.
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    __GlHwContext *hw = __glHwContextOf(gc_);
    // Size and memory are taken from the view the context has bound, after the swap and the second
    // frame.
    const CilView *back = hw->state.targets.colour[0];
    ASSERT_NE(back, nullptr);
    const uint32_t width = back->resource->subresources[0].width, height = back->resource->subresources[0].height;
    const std::vector<uint32_t> queued = ReadBackBuffer(engine, width, height);
    ASSERT_EQ(queued.size(), size_t(width) * height);

    // The same frame single-threaded: the client calls the GL itself while
    // the worker is idle after the sync.
    DrawFrame(__glStubProcTable());
    // The direct frame went into the same back buffer and cleared it first. The queued pixels were
    // copied out before that, so the two can be compared.
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    const std::vector<uint32_t> direct = ReadBackBuffer(engine, width, height);
    // Neither way of drawing may have made the engine report a fault.
    EXPECT_EQ(engine.Faults().size(), faults);
    ASSERT_EQ(direct.size(), queued.size());
    uint32_t differ = 0;
    for (size_t i = 0; i < direct.size(); i++)
        differ += direct[i] != queued[i];
    EXPECT_EQ(differ, 0u) << "pixel for pixel";

    // And both against the reference the test rasterises.
    const std::vector<uint32_t> want =
        gl_first_triangles::Reference(width, height, true, {gl_first_triangles::kTriangles[0]});
    uint32_t wrong = 0, covered = 0;
    for (size_t i = 0; i < want.size(); i++) {
        covered += want[i] != 0;
        bool near = true;
        // Takes the four 8-bit channels one at a time and allows each to be off by one, since the
        // reference is computed separately and may round differently. 0x7F against 0x80 passes,
        // 0x7E against 0x80 does not.
        for (int k = 0; k < 32; k += 8)
            near = near && std::abs(int(queued[i] >> k & 0xFF) - int(want[i] >> k & 0xFF)) <= 1;
        wrong += !near;
    }
    // More than an eighth of the pixels must be covered in the reference, so two equal but empty
    // images cannot pass.
    EXPECT_GT(covered, width * height / 8);
    EXPECT_EQ(wrong, 0u);
}

// ---- The queued stubs against the slot table ---------------------------------------------

template <size_t> using StackWord = uint32_t;

// A slot of the table as the test reads it.
struct SlotRow {
    uint32_t slot;
    __MtStubKind kind;
    int opcode;
    // One letter per parameter, giving its width: b is one byte, h two, d and q eight, and the
    // other letters four. For a vector entry the letters after the first lead ones describe what
    // the pointer leads to.
    const char *codes;
    // For a scalar form that is queued as its vector form, the index of that form's row in kRows;
    // negative when there is none. As it is an index, the rows must keep the order of the list.
    int twin;
    // How many plain parameters come before the components, such as the index of a vertex
    // attribute.
    uint32_t lead;
    // The bytes the call's arguments take on the stack; a double or another 64-bit argument counts
    // 8, a narrower one 4.
    uint32_t bytes;
    const char *name;
};
// Turns each line of the slot list into one SlotRow. The exec column is not needed here and is
// dropped, and the name becomes a string. The macro is undefined again right after the include.
#define MT_SLOT(slot, name, kind, opcode, codes, exec, twin, lead, bytes) {slot, kind, opcode, codes, twin, lead, bytes, #name},
const SlotRow kRows[] = {
#include "mt/mt_slots.inc"
};
#undef MT_SLOT

// What a recording entry of any slot received: its stack words, and for a
// vector entry the components its pointers lead to, read during the call.
struct Reached {
    uint32_t slot;
    // Raw bits, zero-extended to 64, so that integers and floating-point arguments compare in one
    // vector without any conversion.
    std::vector<uint64_t> values;
    std::vector<const void *> pointers;
};
// The worker appends to g_reached and the test clears and reads it, so both go through this lock.
// Which row to decode by is set before a call is queued and reset after the last sync.
std::mutex g_reachedLock;
std::vector<Reached> g_reached;
// The vector entries' decoding: the scalar parameters' codes and how many
// lead the components (set by the test before it queues the call).
const SlotRow *g_decodeAs = nullptr;

uint64_t Widen(const uint8_t *from, char code)
{
    // Copies the bits and does not convert the number: the float 1.0 comes back as 0x3F800000. The
    // copy by memcpy puts no demand on the address's alignment.
    switch (code) {
    case 'b':
        return *from;
    case 'h': {
        uint16_t v;
        std::memcpy(&v, from, 2);
        return v;
    }
    case 'd':
    case 'q': {
        uint64_t v;
        std::memcpy(&v, from, 8);
        return v;
    }
    default: {
        uint32_t v;
        std::memcpy(&v, from, 4);
        return v;
    }
    }
}

void RecordWords(uint32_t slot, const uint32_t *words, size_t count)
{
    Reached r{slot, {}, {}};
    const SlotRow *row = g_decodeAs;
    // With no row set the codes are empty, and just the slot number is recorded.
    const std::string_view codes = row ? row->codes : "";
    size_t w = 0;
    // A vector entry is read in two stages: the leading parameters from the stack words, then the
    // components through the pointer that follows them. This runs during the call, while the block
    // behind the pointer is still valid.
    if (row && row->kind == MT_VECTOR) {
        for (size_t i = 0; i < row->lead; i++) {
            const bool wide = codes[i] == 'd' || codes[i] == 'q';
            // A 64-bit argument takes two stack words, the low one first. The shift binds tighter
            // than the or, so the second word becomes the upper half.
            r.values.push_back(wide ? words[w] | uint64_t(words[w + 1]) << 32 : Widen(reinterpret_cast<const uint8_t *>(&words[w]), codes[i]));
            w += wide ? 2 : 1;
        }
        // The glRect forms are the one case with two pointers, one per corner.
        const bool rect = std::string_view(row->name).starts_with("Rect");
        const uint8_t *from = reinterpret_cast<const uint8_t *>(uintptr_t(words[w]));
        r.pointers.push_back(from);
        for (size_t i = row->lead; i < codes.size(); i++) {
            // For glRectdv the codes describe four components: 0 and 1 are read through the first
            // pointer, then the reading moves to the second for 2 and 3.
            if (rect && i == 2) {
                from = reinterpret_cast<const uint8_t *>(uintptr_t(words[w + 1]));
                r.pointers.push_back(from);
            }
            r.values.push_back(Widen(from, codes[i]));
            from += __mtCodeSize(codes[i]);
        }
    } else {
        // A scalar entry has its values directly in the words. The second condition stops the loop
        // at the words the entry really received, should the codes promise more.
        for (size_t i = 0; i < codes.size() && w < count; i++) {
            const bool wide = codes[i] == 'd' || codes[i] == 'q';
            r.values.push_back(wide ? words[w] | uint64_t(words[w + 1]) << 32 : Widen(reinterpret_cast<const uint8_t *>(&words[w]), codes[i]));
            w += wide ? 2 : 1;
        }
    }
    // The lock is taken for the append alone; the decoding above works on locals.
    std::lock_guard<std::mutex> guard(g_reachedLock);
    g_reached.push_back(std::move(r));
}

template <uint32_t Slot, size_t... I> void WINAPI RecordSlot(StackWord<I>... words)
{
    // One element more than there are words, because an entry without parameters would otherwise
    // need an array of length zero.
    const uint32_t w[sizeof...(I) + 1] = {words..., 0};
    RecordWords(Slot, w, sizeof...(I));
}
template <uint32_t Slot, size_t... I> __GlProc RecorderOf(std::index_sequence<I...>)
{
    // A WINAPI function removes its own arguments from the stack, so one recorder with a fixed
    // parameter list could not stand in for the other slots. Each slot gets an instance with
    // exactly as many 32-bit parameters as its call has words.
    return AsProc(&RecordSlot<Slot, I...>);
}
template <size_t... S> std::array<__GlProc, kGlSlotCount> MakeRecorders(std::index_sequence<S...>)
{
    // The number of words comes from the table of argument bytes: a slot with 24 bytes of
    // arguments gets a recorder with six parameters.
    return {RecorderOf<uint32_t(S)>(std::make_index_sequence<kGlSlotArgBytes[S] / 4>())...};
}

// Calls an entry with the given stack words.
template <size_t... I> void CallWith(__GlProc entry, const uint32_t *w, std::index_sequence<I...>)
{
    // Each word is passed as its own argument, which matches a callee with narrower or wider
    // parameters as long as the total number of words is the same.
    reinterpret_cast<void(WINAPI *)(StackWord<I>...)>(reinterpret_cast<void *>(entry))(w[I]...);
}
void CallWords(__GlProc entry, const std::vector<uint32_t> &words)
{
    uint32_t w[16] = {};
    std::copy(words.begin(), words.end(), w);
    // The number of arguments has to be known at compile time, so the run-time length selects one
    // of seventeen instances.
    switch (words.size()) {
#define MT_CALL_CASE(n)                                                                                      \
    case n:                                                                                                  \
        CallWith(entry, w, std::make_index_sequence<n>());                                                   \
        break;
        MT_CALL_CASE(0) MT_CALL_CASE(1) MT_CALL_CASE(2) MT_CALL_CASE(3) MT_CALL_CASE(4) MT_CALL_CASE(5)
        MT_CALL_CASE(6) MT_CALL_CASE(7) MT_CALL_CASE(8) MT_CALL_CASE(9) MT_CALL_CASE(10) MT_CALL_CASE(11)
        MT_CALL_CASE(12) MT_CALL_CASE(13) MT_CALL_CASE(14) MT_CALL_CASE(15) MT_CALL_CASE(16)
#undef MT_CALL_CASE
    default:
        ADD_FAILURE() << "too many stack words";
    }
}

// A distinct value of parameter i of a slot, of its code's width.
uint64_t DistinctValue(uint32_t slot, size_t i, char code)
{
    // Slot and parameter number form a value that differs for each pair, and the odd multiplier
    // maps different inputs to different 64-bit results. The + 1 keeps the input from being zero
    // for the first parameter of slot 0. The narrow types take the top bits, which depend on the
    // whole input.
    const uint64_t seed = (uint64_t(slot) << 8 | (i + 1)) * 0x9E3779B97F4A7C15ull;
    switch (code) {
    case 'b':
        // The bit put in here, and in the other widths likewise, keeps the value from being zero,
        // so an argument lost on the way cannot pass for padding that happens to be 0.
        return (seed >> 56) | 0x80;
    case 'h':
        return (seed >> 48) | 0x8000;
    case 'd':
    case 'q':
        return seed | 1;
    default:
        return uint32_t(seed >> 32) | 0x100;
    }
}

TEST_F(MtContext, EveryQueuedCallReachesItsSlotsEntryOnTheWorkerWithItsValues)
{
    Watchdog watchdog;
    Open(true);
    static const std::array<__GlProc, kGlSlotCount> recorders = MakeRecorders(std::make_index_sequence<kGlSlotCount>());
    __GlProc *e = gc_->tableA.entries;
    // Replaces the whole of table A, glGetError included, so from here on the test meets the
    // worker through __mtSync and not through a query.
    std::copy(recorders.begin(), recorders.end(), e);
    uint32_t checked = 0, scalars = 0;
    for (const SlotRow &row : kRows) {
        // Just the two kinds whose stubs write a record by the table's codes; the other kinds have
        // tests of their own.
        if (row.kind != MT_QUEUED && row.kind != MT_VECTOR)
            continue;
        const std::string_view codes = row.codes;
        // The call's stack words and the values the entry should see.
        std::vector<uint32_t> words;
        std::vector<uint64_t> want;
        // Two arrays next to each other, the second for the far corner of the glRect forms.
        alignas(8) uint8_t array[2][256] = {};
        const bool rect = std::string_view(row.name).starts_with("Rect");
        uint32_t component = 0;
        for (size_t i = 0; i < codes.size(); i++) {
            const uint64_t v = DistinctValue(row.slot, i, codes[i]);
            want.push_back(v);
            if (row.kind == MT_VECTOR && i >= row.lead) {
                const uint32_t size = __mtCodeSize(codes[i]);
                const bool second = rect && i >= 2;
                // The components lie side by side in their own width. For the glRect forms
                // component 2 goes to the start of the second array and 3 behind it, which is the
                // order in which the recorder reads them back.
                std::memcpy(array[second] + (second ? i - 2 : component) * size, &v, size);
                component++;
                continue;
            }
            // A narrow argument still takes a whole stack word; a 64-bit one adds its upper half
            // as a second word.
            words.push_back(uint32_t(v));
            if (codes[i] == 'd' || codes[i] == 'q')
                words.push_back(uint32_t(v >> 32));
        }
        if (row.kind == MT_VECTOR) {
            words.push_back(uint32_t(reinterpret_cast<uintptr_t>(array[0])));
            if (rect)
                words.push_back(uint32_t(reinterpret_cast<uintptr_t>(array[1])));
        }
        // Checks the codes against the table's byte count before the call: with an index and a
        // pointer the words make 8 bytes. A wrong count would unbalance the stack instead of
        // failing an expectation.
        ASSERT_EQ(words.size() * 4, row.bytes) << row.name;
        // A scalar form arrives at its vector form's entry, so both the slot expected and the row
        // used for decoding are the twin's.
        const SlotRow &reached = row.twin >= 0 ? kRows[row.twin] : row;
        g_decodeAs = &reached;
        {
            std::lock_guard<std::mutex> guard(g_reachedLock);
            g_reached.clear();
        }
        uint8_t *const before = *q_->clientCursor;
        CallWords(Mt<__GlProc>(row.slot), words);
        // The header can be read where the stub wrote it, because nothing has handed the buffer
        // over yet: each pass ends in a sync and so begins with an empty buffer.
        EXPECT_EQ(reinterpret_cast<const __MtCommand *>(before)->opcode, row.opcode) << row.name;
        // The application's arrays may change once the call returned.
        std::memset(array, 0x5A, sizeof array);
        __mtSync(context_);
        // Held to the end of the pass, so that the checks read the list under the same lock the
        // worker appends with.
        std::lock_guard<std::mutex> guard(g_reachedLock);
        ASSERT_EQ(g_reached.size(), 1u) << row.name;
        EXPECT_EQ(g_reached[0].slot, reached.slot) << row.name;
        EXPECT_EQ(g_reached[0].values, want) << row.name;
        for (const void *p : g_reached[0].pointers)
            EXPECT_TRUE(p < array[0] || p >= array[2]) << row.name << ": the worker reads a copy";
        checked++;
        scalars += row.twin >= 0;
    }
    g_decodeAs = nullptr;
    // The number of scalar forms that have a vector twin. It is pinned, so that a row that loses
    // its twin in the table is noticed.
    EXPECT_EQ(scalars, 134u);
    EXPECT_GT(checked, 500u);
}

// A record as the test lays it out: unwritten bytes keep the fill.
struct Laid {
    // Exactly as long as the record, unlike RecordBytes, so that a comparison covers the length
    // too.
    std::vector<uint8_t> bytes;
    // The fill is the pattern the test also writes into the command buffer before each call.
    // Padding that a stub leaves alone then compares equal, and a stub that writes into it, or
    // misses a field, fails.
    Laid(int16_t opcode, int16_t size) : bytes(size_t(size), 0xAA)
    {
        const __MtCommand header = {opcode, size};
        std::memcpy(bytes.data(), &header, sizeof header);
    }
    template <typename T> Laid &At(uint32_t offset, T value)
    {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
        return *this;
    }
};

TEST_F(MtContext, TheStubsLayTheirRecordsOutByteForByte)
{
    Watchdog watchdog;
    Open(true);
    PatchRecording(gc_);
    struct Case {
        const char *what;
        // Each call is wrapped so that the loop can set the fill and note the cursor just before
        // it runs.
        std::function<void()> call;
        Laid want;
    };
    const float rgb[3] = {0.25f, 0.5f, 0.75f};
    const uint8_t ub[4] = {1, 2, 3, 4};
    const int16_t s3[3] = {-5, 6, -7};
    const double d4[4] = {1.5, -2.5, 3.5, -4.5};
    const int16_t s2[2] = {-9, 10};
    const double rectA[2] = {1, 2}, rectB[2] = {3, 4};
    float m16[16];
    double d16[16];
    uint8_t stipple[128];
    // Sixteen different values in each matrix, so that two exchanged elements would show.
    for (int i = 0; i < 16; i++)
        m16[i] = float(i) + 0.5f, d16[i] = double(i) - 0.25;
    // 7 is odd, so the 128 bytes of the pattern are different from one another.
    for (int i = 0; i < 128; i++)
        stipple[i] = uint8_t(i * 7 + 1);
    const int32_t i4[4] = {11, -12, 13, -14};
    const int16_t sv4[4] = {21, -22, 23, -24};
    float feedback[4];
    uint32_t select[4];
    // Takes the record by value and returns it with a run of bytes copied in, for arguments that
    // fill a whole stretch.
    auto fill = [](Laid l, uint32_t at, const void *from, uint32_t bytes) {
        std::memcpy(l.bytes.data() + at, from, bytes);
        return l;
    };
    // One expected record for both glColor3f and glColor3fv: the scalar stub has to write the
    // vector form's bytes, opcode included.
    auto f3 = Laid(23, 16).At(4, rgb[0]).At(8, rgb[1]).At(12, rgb[2]);
    // The sizes follow from the layout. glFrustum has six doubles from byte 8 on, 56 in all;
    // glLoadMatrixf 4 + 64 = 68, rounded to 72; glLoadMatrixd starts at 8 and needs 8 + 128 = 136;
    // glPolygonStipple 4 + 128 = 132, rounded to 136. glColor3s packs its three 16-bit values at
    // 4, 6 and 8 and takes 16.
    const Case cases[] = {
        {"glColor3f", [&] { Mt<void(WINAPI *)(float, float, float)>(kGlSlotColor3f)(rgb[0], rgb[1], rgb[2]); }, f3},
        {"glColor3fv", [&] { Mt<void(WINAPI *)(const float *)>(kGlSlotColor3fv)(rgb); }, f3},
        {"glColor3ub", [&] { Mt<void(WINAPI *)(uint8_t, uint8_t, uint8_t)>(kGlSlotColor3ub)(1, 2, 3); },
         Laid(29, 8).At(4, uint8_t(1)).At(5, uint8_t(2)).At(6, uint8_t(3))},
        {"glColor3ubv", [&] { Mt<void(WINAPI *)(const uint8_t *)>(kGlSlotColor3ubv)(ub); },
         Laid(29, 8).At(4, uint8_t(1)).At(5, uint8_t(2)).At(6, uint8_t(3))},
        {"glColor3s", [&] { Mt<void(WINAPI *)(int16_t, int16_t, int16_t)>(kGlSlotColor3s)(-5, 6, -7); },
         Laid(27, 16).At(4, s3[0]).At(6, s3[1]).At(8, s3[2])},
        {"glColor3dv", [&] { Mt<void(WINAPI *)(const double *)>(kGlSlotColor3dv)(d4); },
         Laid(21, 32).At(8, d4[0]).At(16, d4[1]).At(24, d4[2])},
        {"glVertexAttrib2s", [&] { Mt<void(WINAPI *)(uint32_t, int16_t, int16_t)>(kGlSlotVertexAttrib2s)(3, -9, 10); },
         Laid(560, 16).At(4, 3u).At(8, s2[0]).At(10, s2[1])},
        {"glVertexAttrib2sv", [&] { Mt<void(WINAPI *)(uint32_t, const int16_t *)>(kGlSlotVertexAttrib2sv)(3, s2); },
         Laid(560, 16).At(4, 3u).At(8, s2[0]).At(10, s2[1])},
        {"glVertexAttrib4d",
         [&] { Mt<void(WINAPI *)(uint32_t, double, double, double, double)>(kGlSlotVertexAttrib4d)(2, 1.5, -2.5, 3.5, -4.5); },
         Laid(576, 40).At(4, 2u).At(8, d4[0]).At(16, d4[1]).At(24, d4[2]).At(32, d4[3])},
        {"glVertexAttrib4dv", [&] { Mt<void(WINAPI *)(uint32_t, const double *)>(kGlSlotVertexAttrib4dv)(2, d4); },
         Laid(576, 40).At(4, 2u).At(8, d4[0]).At(16, d4[1]).At(24, d4[2]).At(32, d4[3])},
        {"glVertexAttrib4Nub",
         [&] { Mt<void(WINAPI *)(uint32_t, uint8_t, uint8_t, uint8_t, uint8_t)>(kGlSlotVertexAttrib4Nub)(5, 1, 2, 3, 4); },
         Laid(571, 16).At(4, 5u).At(8, ub[0]).At(9, ub[1]).At(10, ub[2]).At(11, ub[3])},
        {"glClipPlane", [&] { Mt<void(WINAPI *)(uint32_t, const double *)>(kGlSlotClipPlane)(0x3001, d4); },
         Laid(159, 40).At(4, 0x3001u).At(8, d4[0]).At(16, d4[1]).At(24, d4[2]).At(32, d4[3])},
        {"glTexGend", [&] { Mt<void(WINAPI *)(uint32_t, uint32_t, double)>(kGlSlotTexGend)(0x2000, 0x2500, 0.125); },
         Laid(197, 24).At(4, 0x2000u).At(8, 0x2500u).At(16, 0.125)},
        {"glLineStipple", [&] { Mt<void(WINAPI *)(int32_t, uint16_t)>(kGlSlotLineStipple)(3, 0xF0F0); },
         Laid(176, 16).At(4, 3).At(8, uint16_t(0xF0F0))},
        {"glSampleCoverage", [&] { Mt<void(WINAPI *)(float, uint8_t)>(kGlSlotSampleCoverage)(0.5f, 1); },
         Laid(421, 16).At(4, 0.5f).At(8, uint8_t(1))},
        {"glColorMaski",
         [&] { Mt<void(WINAPI *)(uint32_t, uint8_t, uint8_t, uint8_t, uint8_t)>(kGlSlotColorMaski)(2, 1, 0, 1, 0); },
         Laid(592, 16).At(4, 2u).At(8, uint8_t(1)).At(9, uint8_t(0)).At(10, uint8_t(1)).At(11, uint8_t(0))},
        {"glVariantbvEXT", [&] { Mt<void(WINAPI *)(uint32_t, const uint8_t *)>(kGlSlotVariantbvEXT)(7, ub); },
         fill(Laid(692, 16).At(4, 7u), 8, ub, 4)},
        {"glVariantusvEXT", [&] { Mt<void(WINAPI *)(uint32_t, const int16_t *)>(kGlSlotVariantusvEXT)(7, sv4); },
         fill(Laid(698, 16).At(4, 7u), 8, sv4, 8)},
        {"glVariantfvEXT", [&] { Mt<void(WINAPI *)(uint32_t, const float *)>(kGlSlotVariantfvEXT)(7, m16); },
         fill(Laid(695, 24).At(4, 7u), 8, m16, 16)},
        {"glVariantivEXT", [&] { Mt<void(WINAPI *)(uint32_t, const int32_t *)>(kGlSlotVariantivEXT)(7, i4); },
         fill(Laid(694, 24).At(4, 7u), 8, i4, 16)},
        {"glVariantdvEXT", [&] { Mt<void(WINAPI *)(uint32_t, const double *)>(kGlSlotVariantdvEXT)(7, d4); },
         fill(Laid(696, 40).At(4, 7u), 8, d4, 32)},
        {"glRectdv", [&] { Mt<void(WINAPI *)(const double *, const double *)>(kGlSlotRectdv)(rectA, rectB); },
         Laid(96, 40).At(8, 1.0).At(16, 2.0).At(24, 3.0).At(32, 4.0)},
        {"glFrustum",
         [&] { Mt<void(WINAPI *)(double, double, double, double, double, double)>(kGlSlotFrustum)(-1, 1, -2, 2, 3, 9); },
         Laid(298, 56).At(8, -1.0).At(16, 1.0).At(24, -2.0).At(32, 2.0).At(40, 3.0).At(48, 9.0)},
        {"glOrtho",
         [&] { Mt<void(WINAPI *)(double, double, double, double, double, double)>(kGlSlotOrtho)(0, 4, 0, 3, -1, 1); },
         Laid(305, 56).At(8, 0.0).At(16, 4.0).At(24, 0.0).At(32, 3.0).At(40, -1.0).At(48, 1.0)},
        {"glLoadMatrixf", [&] { Mt<void(WINAPI *)(const float *)>(kGlSlotLoadMatrixf)(m16); }, fill(Laid(300, 72), 4, m16, 64)},
        {"glMultTransposeMatrixf", [&] { Mt<void(WINAPI *)(const float *)>(kGlSlotMultTransposeMatrixf)(m16); },
         fill(Laid(419, 72), 4, m16, 64)},
        {"glLoadMatrixd", [&] { Mt<void(WINAPI *)(const double *)>(kGlSlotLoadMatrixd)(d16); },
         fill(Laid(301, 136), 8, d16, 128)},
        {"glPolygonStipple", [&] { Mt<void(WINAPI *)(const uint8_t *)>(kGlSlotPolygonStipple)(stipple); },
         fill(Laid(184, 136), 4, stipple, 128)},
        {"glFeedbackBuffer", [&] { Mt<void(WINAPI *)(int32_t, uint32_t, float *)>(kGlSlotFeedbackBuffer)(4, 0x0600, feedback); },
         Laid(203, 24).At(4, 4).At(8, 0x0600u).At(16, uint32_t(reinterpret_cast<uintptr_t>(feedback)))},
        {"glSelectBuffer", [&] { Mt<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotSelectBuffer)(4, select); },
         Laid(204, 16).At(4, 4).At(8, uint32_t(reinterpret_cast<uintptr_t>(select)))},
        {"glBindBufferRange",
         [&] { Mt<void(WINAPI *)(uint32_t, uint32_t, uint32_t, intptr_t, intptr_t)>(kGlSlotBindBufferRange)(0x8A11, 1, 9, 256, 512); },
         Laid(600, 32).At(4, 0x8A11u).At(8, 1u).At(12, 9u).At(16, 256).At(24, 512)},
        {"glVertexAttribIPointer",
         [&] { Mt<void(WINAPI *)(uint32_t, int32_t, uint32_t, int32_t, const void *)>(kGlSlotVertexAttribIPointer)(4, 3, 0x1404, 16, feedback); },
         Laid(627, 32).At(4, 4u).At(8, 3).At(12, 0x1404u).At(16, 16).At(24, uint32_t(reinterpret_cast<uintptr_t>(feedback)))},
        {"glVertexAttribPointer",
         [&] {
             // The normalized flag is a byte at 16, so the stride moves to 20. In
             // glVertexAttribIPointer, which has no such flag, the stride is at 16. The pointer is
             // at 24 in both.
             Mt<void(WINAPI *)(uint32_t, int32_t, uint32_t, uint8_t, int32_t, const void *)>(kGlSlotVertexAttribPointer)(
                 3, 4, 0x1406, 1, 32, feedback);
         },
         Laid(585, 32).At(4, 3u).At(8, 4).At(12, 0x1406u).At(16, uint8_t(1)).At(20, 32).At(
             24, uint32_t(reinterpret_cast<uintptr_t>(feedback)))},
        {"glEdgeFlagPointer", [&] { Mt<void(WINAPI *)(int32_t, const void *)>(kGlSlotEdgeFlagPointer)(4, feedback); },
         Laid(321, 16).At(4, 4).At(8, uint32_t(reinterpret_cast<uintptr_t>(feedback)))},
        {"glNormalPointer", [&] { Mt<void(WINAPI *)(uint32_t, int32_t, const void *)>(kGlSlotNormalPointer)(0x1406, 12, feedback); },
         Laid(327, 24).At(4, 0x1406u).At(8, 12).At(16, uint32_t(reinterpret_cast<uintptr_t>(feedback)))},
        {"glEnableClientState", [&] { Mt<void(WINAPI *)(uint32_t)>(kGlSlotEnableClientState)(0x8074); },
         Laid(322, 8).At(4, 0x8074u)},
    };
    for (const Case &c : cases) {
        uint8_t *const at = *q_->clientCursor;
        // Wipes the place where the record will be written, which may still hold older records.
        // The 264 bytes are more than the longest case here, 136, takes up.
        std::memset(at, 0xAA, 264);
        c.call();
        // What lies between the old and the new cursor, so the comparison covers how far the stub
        // advanced as well as what it wrote.
        const std::vector<uint8_t> got(at, *q_->clientCursor);
        EXPECT_EQ(got, c.want.bytes) << c.what;
    }
    // Several records carry addresses of this test's locals. The sync lets them run while those
    // locals still exist.
    __mtSync(context_);
}

// ---- Synchronous stubs and the shadows -----------------------------------------------------

// The client table's entries the shadow tests call.
struct ClientCalls {
    template <typename F> static F At(uint32_t slot)
    {
        // Does what MtContext::Mt does, in a type that helpers outside the fixture can use as
        // well. F has to be the slot's exact signature here too.
        auto *table = static_cast<const __GlDispatchTable *>(__mtClientProcTable());
        return reinterpret_cast<F>(reinterpret_cast<void *>(table->entries[slot]));
    }
    static void Viewport(int x, int y, int w, int h)
    {
        At<void(WINAPI *)(int, int, int, int)>(kGlSlotViewport)(x, y, w, h);
    }
    static void ClearColor(float r, float g, float b, float a)
    {
        At<void(WINAPI *)(float, float, float, float)>(kGlSlotClearColor)(r, g, b, a);
    }
    static void ClampColor(uint32_t target, uint32_t clamp)
    {
        At<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotClampColor)(target, clamp);
    }
    static void Integers(uint32_t pname, int32_t *v) { At<void(WINAPI *)(uint32_t, int32_t *)>(kGlSlotGetIntegerv)(pname, v); }
    static void Floats(uint32_t pname, float *v) { At<void(WINAPI *)(uint32_t, float *)>(kGlSlotGetFloatv)(pname, v); }
    static void Booleans(uint32_t pname, uint8_t *v) { At<void(WINAPI *)(uint32_t, uint8_t *)>(kGlSlotGetBooleanv)(pname, v); }
    static uint8_t IsEnabled(uint32_t cap) { return At<uint8_t(WINAPI *)(uint32_t)>(kGlSlotIsEnabled)(cap); }
    // Chooses the slot of glEnable or glDisable; the two share one signature.
    static void Cap(bool on, uint32_t cap) { At<void(WINAPI *)(uint32_t)>(on ? kGlSlotEnable : kGlSlotDisable)(cap); }
    static const uint8_t *String(uint32_t name) { return At<const uint8_t *(WINAPI *)(uint32_t)>(kGlSlotGetString)(name); }
    // Queues a record that no shadow test looks at. Its use is to take the queue out of sync, so
    // that a query which has to ask the GL must also sync, and the counter shows it.
    static void Pending() { At<void(WINAPI *)(float)>(kGlSlotLineWidth)(1); }
};

// The GL's own answers of the two queries, read from the driver's state by
// stand-in entries (with the calls that reached them counted).
__GlContext *g_queried = nullptr;
// Atomic, so it does not matter which thread runs the entry that counts.
std::atomic<uint32_t> g_glQueries{0};
void WINAPI GlGetIntegerv(uint32_t pname, int32_t *v)
{
    g_glQueries++;
    if (pname == GL_VIEWPORT) {
        const __GlViewport &vp = g_queried->viewport;
        v[0] = vp.x, v[1] = vp.y, v[2] = vp.width, v[3] = vp.height;
    } else {
        // An answer that can be recognised: a query that reaches this entry gets its own parameter
        // name plus one, which no shadow would return.
        v[0] = int32_t(pname) + 1;
    }
}
void WINAPI GlGetFloatv(uint32_t pname, float *v)
{
    g_glQueries++;
    // Four floats straight from the context's state. Other names leave the caller's memory as it
    // was.
    if (pname == GL_COLOR_CLEAR_VALUE)
        std::memcpy(v, g_queried->fragment.clearColor.f, 16);
}
void PatchQueries(__GlContext *gc)
{
    // Set before the entries are installed, because they read the state through it.
    g_queried = gc;
    g_glQueries = 0;
    gc->tableA.entries[kGlSlotGetIntegerv] = AsProc(GlGetIntegerv);
    gc->tableA.entries[kGlSlotGetFloatv] = AsProc(GlGetFloatv);
}

TEST_F(MtContext, ShadowedQueriesAnswerWithoutASyncAndTheOthersSyncOnlyWithRecordsPending)
{
    Watchdog watchdog;
    Open(true);
    PatchQueries(gc_);
    using C = ClientCalls;
    // A plain synchronous stub syncs only with records pending.
    __mtSync(context_);
    // The counter's value after one explicit sync; the checks compare with it, so they hold
    // whatever has synced before.
    uint32_t syncs = q_->syncCount;
    GetError();
    EXPECT_EQ(q_->syncCount, syncs) << "in sync: no sync";
    C::Pending();
    GetError();
    EXPECT_EQ(q_->syncCount, syncs + 1);

    // The viewport of the last glViewport with many records pending.
    C::Viewport(1, 2, 3, 4);
    // Keeps plenty of work queued, so that an answer without a sync can only come from the
    // client's own copy.
    for (int i = 0; i < 100; i++)
        C::Pending();
    syncs = q_->syncCount;
    int32_t vp[4] = {};
    C::Integers(GL_VIEWPORT, vp);
    EXPECT_EQ(std::vector<int32_t>(vp, vp + 4), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(q_->syncCount, syncs);
    EXPECT_EQ(q_->syncState, 0) << "nothing drained";

    // The clear colour: clamped under GL_FIXED_ONLY on a fixed-point drawable,
    // as it is after glClampColor(GL_FALSE); other targets and values change
    // nothing.
    ASSERT_EQ(q_->drawableIsFloat, 0);
    // One component above the range, one below and one inside. Clamped to 0 to 1 they read as 1, 0
    // and 0.5.
    C::ClearColor(2, -1, 0.5f, 1);
    float cc[4] = {};
    C::Floats(GL_COLOR_CLEAR_VALUE, cc);
    EXPECT_EQ(std::vector<float>(cc, cc + 4), (std::vector<float>{1, 0, 0.5f, 1}));
    // No new clear colour is given here, and yet 2 and -1 come back. The shadow therefore keeps
    // the colour as it was set, and clamping belongs to the query.
    C::ClampColor(GL_CLAMP_FRAGMENT_COLOR, GL_FALSE);
    C::Floats(GL_COLOR_CLEAR_VALUE, cc);
    EXPECT_EQ(std::vector<float>(cc, cc + 4), (std::vector<float>{2, -1, 0.5f, 1}));
    C::ClampColor(0x891C /* the vertex colour's clamp */, GL_TRUE);
    // A clamp value the GL does not know must not end up in the shadow, or the next answer would
    // differ from what the GL would say.
    C::ClampColor(GL_CLAMP_FRAGMENT_COLOR, 0x1234);
    C::Floats(GL_COLOR_CLEAR_VALUE, cc);
    EXPECT_EQ(cc[0], 2.0f) << "still unclamped";
    C::ClampColor(GL_CLAMP_FRAGMENT_COLOR, GL_TRUE);
    C::Floats(GL_COLOR_CLEAR_VALUE, cc);
    EXPECT_EQ(cc[0], 1.0f);
    // A colour of 1.0 as an integer; booleans of the colour.
    C::ClearColor(1, 0, 0.5f, 1);
    // Colours become integers over the whole 32-bit range: (c x 4294967295 - 1) x 0.5, truncated.
    // 1.0 gives 2147483647, 0 gives -0.5 and so 0, and 0.5 gives 1073741823.25 and so 1073741823.
    int32_t ci[4] = {};
    C::Integers(GL_COLOR_CLEAR_VALUE, ci);
    EXPECT_EQ(ci[0], 2147483647);
    EXPECT_EQ(ci[1], 0);
    EXPECT_EQ(ci[2], 1073741823);
    uint8_t cb[4] = {};
    C::Booleans(GL_COLOR_CLEAR_VALUE, cb);
    // As booleans every component that is not zero is 1, the 0.5 too.
    EXPECT_EQ(std::vector<uint8_t>(cb, cb + 4), (std::vector<uint8_t>{1, 0, 1, 1}));
    EXPECT_EQ(q_->syncCount, syncs) << "all from the shadows";

    // The write mask of draw buffer 0 only; an index past the eight entries
    // changes no shadow.
    C::At<void(WINAPI *)(uint8_t, uint8_t, uint8_t, uint8_t)>(kGlSlotColorMask)(1, 0, 1, 0);
    auto maski = C::At<void(WINAPI *)(uint32_t, uint8_t, uint8_t, uint8_t, uint8_t)>(kGlSlotColorMaski);
    // Gives draw buffer 1 the mask {0, 1, 0, 1}, the opposite of what glColorMask has just given
    // the buffers. The query below must still report buffer 0.
    maski(1, 0, 1, 0, 1);
    const uint32_t clamp = q_->clampFragmentColor;
    uint8_t masks[8][4];
    std::memcpy(masks, q_->colorWriteMask, sizeof masks);
    // 8 is the first index past the array. The next call's 0xFFFFFFFF would be -1 if taken as
    // signed and so lie in front of it, so both ends are tried.
    maski(8, 0, 0, 0, 0);
    maski(0xFFFFFFFFu, 0, 0, 0, 0);
    EXPECT_EQ(std::memcmp(masks, q_->colorWriteMask, sizeof masks), 0);
    EXPECT_EQ(q_->clampFragmentColor, clamp) << "nothing written past the entries";
    uint8_t wm[4] = {};
    C::Booleans(GL_COLOR_WRITEMASK, wm);
    EXPECT_EQ(std::vector<uint8_t>(wm, wm + 4), (std::vector<uint8_t>{1, 0, 1, 0}));
    // The value that glColorMaski set is there for buffer 1; it is the query that looks at buffer
    // 0 alone.
    EXPECT_EQ(q_->colorWriteMask[1][1], 1);
    float wf[4] = {};
    C::Floats(GL_COLOR_WRITEMASK, wf);
    // Mask bytes come back as the numbers 1 and 0, not scaled as a colour would be.
    EXPECT_EQ(wf[0], 1.0f);
    EXPECT_EQ(wf[1], 0.0f);

    // glIsEnabled: GL_FOG from its shadow, GL_LIGHTING through a sync.
    C::Cap(true, GL_FOG);
    C::Pending();
    syncs = q_->syncCount;
    EXPECT_EQ(C::IsEnabled(GL_FOG), 1);
    EXPECT_EQ(C::IsEnabled(GL_DITHER), 1);
    EXPECT_EQ(q_->syncCount, syncs);
    C::Cap(true, GL_LIGHTING);
    // The two ways of asking differ: glIsEnabled has to sync for GL_LIGHTING, while glGetBooleanv
    // below answers the same capability from its shadow.
    EXPECT_EQ(C::IsEnabled(GL_LIGHTING), 1);
    EXPECT_EQ(q_->syncCount, syncs + 1);
    uint8_t lighting = 0;
    C::Cap(false, GL_LIGHTING);
    // lighting starts at 0, which is also the expected answer, so the sync counter below is the
    // stronger check of the two.
    C::Booleans(GL_LIGHTING, &lighting);
    EXPECT_EQ(lighting, 0);
    EXPECT_EQ(q_->syncCount, syncs + 1) << "GL_LIGHTING's value from the shadow";
    int32_t unshadowed = 0;
    // The glDisable queued before is still pending, so asking the GL costs one sync here.
    C::Integers(GL_MATRIX_MODE, &unshadowed);
    EXPECT_EQ(q_->syncCount, syncs + 2) << "a pname of the range without an answer syncs";
    EXPECT_EQ(unshadowed, int32_t(GL_MATRIX_MODE) + 1) << "the GL answered";
    EXPECT_EQ(g_glQueries.load(), 1u) << "only that query reached the GL";

    // glGetString: the four names cached, others asked every time.
    C::Pending();
    syncs = q_->syncCount;
    const uint8_t *extensions = C::String(GL_EXTENSIONS);
    ASSERT_NE(extensions, nullptr);
    EXPECT_EQ(q_->syncCount, syncs + 1);
    C::Pending();
    // The same pointer, not just the same text: the second answer is the cached string. It comes
    // back even though a record is pending.
    EXPECT_EQ(C::String(GL_EXTENSIONS), extensions);
    EXPECT_EQ(q_->syncCount, syncs + 1) << "the second one answered from the cache";
    EXPECT_NE(C::String(GL_SHADING_LANGUAGE_VERSION), nullptr);
    EXPECT_EQ(q_->syncCount, syncs + 2);
    C::Pending();
    // This name is not cached. With a record pending each further question costs another sync.
    C::String(GL_SHADING_LANGUAGE_VERSION);
    EXPECT_EQ(q_->syncCount, syncs + 3);

    // A bound framebuffer object: the clear colour is the GL's to answer.
    uint32_t fbo = 0;
    C::At<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenFramebuffers)(1, &fbo);
    ASSERT_NE(fbo, 0u);
    auto bind = C::At<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindFramebuffer);
    // Binding an object moves clear-colour queries from the shadow to the GL: whether the colour
    // is clamped depends on the drawable, and a framebuffer object replaces the window's.
    bind(GL_FRAMEBUFFER, fbo);
    syncs = q_->syncCount;
    C::Floats(GL_COLOR_CLEAR_VALUE, cc);
    EXPECT_EQ(q_->syncCount, syncs + 1);
    // The read binding is separate from the draw binding, so this must not make the shadow think
    // that the window's framebuffer is back.
    bind(GL_READ_FRAMEBUFFER, 0);
    EXPECT_EQ(q_->framebufferBinding, fbo) << "the read binding leaves it";
    C::At<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteFramebuffers)(1, &fbo);
    // Deleting the bound object brings binding 0 back, and with it the answers from the shadow.
    // The colour given before the binding is still known.
    EXPECT_EQ(q_->framebufferBinding, 0u);
    C::Pending();
    syncs = q_->syncCount;
    C::Floats(GL_COLOR_CLEAR_VALUE, cc);
    EXPECT_EQ(q_->syncCount, syncs);
    EXPECT_EQ(cc[0], 1.0f);
}

// State the GL reaches without a stub seeing it: a GL_COMPILE list records
// the call, a list run or an attribute pop sets it; the query then takes the
// GL's value until a stub sets the shadow again.
TEST_F(MtContext, ShadowsTheGlMovedPastAreAskedOfTheGl)
{
    Watchdog watchdog;
    Open(true);
    PatchQueries(gc_);
    using C = ClientCalls;
    // Reads the GL's state directly. That is valid after a query has synced, and each use below
    // follows one.
    auto glViewport = [&] {
        const __GlViewport &gl = gc_->viewport;
        return std::vector<int32_t>{gl.x, gl.y, gl.width, gl.height};
    };
    C::Viewport(20, 21, 22, 23);
    const uint32_t list = C::At<uint32_t(WINAPI *)(int32_t)>(kGlSlotGenLists)(1);
    ASSERT_NE(list, 0u);
    // GL_COMPILE records calls without carrying them out, so the viewport queued inside the list
    // changes nothing in the GL until the list runs.
    C::At<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotNewList)(list, GL_COMPILE);
    C::Viewport(5, 6, 7, 8);
    C::At<void(WINAPI *)()>(kGlSlotEndList)();
    EXPECT_EQ(q_->viewport[0], 20) << "the recorded call leaves the shadow";
    int32_t vp[4] = {};
    uint32_t syncs = q_->syncCount;
    C::Integers(GL_VIEWPORT, vp);
    EXPECT_EQ(q_->syncCount, syncs + 1) << "asked of the GL";
    EXPECT_EQ(std::vector<int32_t>(vp, vp + 4), glViewport());
    C::At<void(WINAPI *)(uint32_t)>(kGlSlotCallList)(list);
    C::Viewport(20, 21, 22, 23);
    // The stub for the viewport above has just made the shadow known again; running the list once
    // more must make it doubtful once more, since the list sets a viewport that the client cannot
    // see.
    C::At<void(WINAPI *)(uint32_t)>(kGlSlotCallList)(list);
    C::Integers(GL_VIEWPORT, vp);
    EXPECT_EQ(q_->syncCount, syncs + 2) << "the list ran";
    EXPECT_EQ(std::vector<int32_t>(vp, vp + 4), glViewport());
    // A stub sets it again: answered from the shadow.
    C::Viewport(9, 10, 11, 12);
    syncs = q_->syncCount;
    C::Integers(GL_VIEWPORT, vp);
    // A plain glViewport outside a list settles the matter: the client has the value again and
    // needs no sync.
    EXPECT_EQ(vp[0], 9);
    EXPECT_EQ(q_->syncCount, syncs);

    // An attribute pop restores what the push saved.
    C::At<void(WINAPI *)(uint32_t)>(kGlSlotPushAttrib)(GL_VIEWPORT_BIT | GL_ENABLE_BIT);
    C::Viewport(1, 1, 2, 2);
    C::Cap(true, GL_FOG);
    // Restores the viewport and the enables as the push saved them. The client keeps no copy of
    // what was saved, so the shadows of both groups can no longer answer.
    C::At<void(WINAPI *)()>(kGlSlotPopAttrib)();
    syncs = q_->syncCount;
    // Zeroed, so that values left over from the query before cannot pass for an answer.
    std::memset(vp, 0, sizeof vp);
    C::Integers(GL_VIEWPORT, vp);
    EXPECT_EQ(std::vector<int32_t>(vp, vp + 4), glViewport());
    EXPECT_EQ(q_->syncCount, syncs + 1);
    C::Pending();
    const uint8_t fog = C::IsEnabled(GL_FOG);
    EXPECT_EQ(q_->syncCount, syncs + 2) << "the fog byte is the GL's to answer";
    // The reference is the single-threaded entry, called from this thread. The worker is idle
    // after the sync, so the context is free for it.
    EXPECT_EQ(fog, __glStubProcTable().entries[kGlSlotIsEnabled] ? reinterpret_cast<uint8_t(WINAPI *)(uint32_t)>(
                                                                       reinterpret_cast<void *>(__glStubProcTable().entries[kGlSlotIsEnabled]))(GL_FOG)
                                                                 : 0);
    // The clamp mode is attribute state too: set again, the clear colour is
    // known again.
    C::ClampColor(GL_CLAMP_FRAGMENT_COLOR, GL_FIXED_ONLY);

    // An integer clear colour: a float query asks the GL.
    C::ClearColor(0.5f, 0.5f, 0.5f, 0.5f);
    // Replaces the colour by integers. The float shadow set just before no longer describes the
    // GL's state, so the float query has to ask.
    C::At<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t)>(kGlSlotClearColorIiEXT)(3, 4, 5, 6);
    C::Pending();
    syncs = q_->syncCount;
    float cc[4];
    C::Floats(GL_COLOR_CLEAR_VALUE, cc);
    EXPECT_EQ(q_->syncCount, syncs + 1);
    EXPECT_EQ(std::vector<float>(cc, cc + 4), std::vector<float>(gc_->fragment.clearColor.f, gc_->fragment.clearColor.f + 4));
    C::ClearColor(0.25f, 0, 0, 0);
    C::Floats(GL_COLOR_CLEAR_VALUE, cc);
    EXPECT_EQ(cc[0], 0.25f);
    // The float colour set above makes the shadow usable again, so the counter has not moved.
    EXPECT_EQ(q_->syncCount, syncs + 1);
}

TEST(MtShadows, ValuesConvertAsTheQueryTypeAsks)
{
    // A negative, a zero and a positive number: the first and the last are both true as booleans,
    // the middle one is false.
    const int32_t ints[3] = {-3, 0, 7};
    float f[3];
    double d[3];
    uint8_t b[3];
    // The arguments are the destination, the count, the source, the type wanted and then the type
    // given.
    __mtConvertValues(f, 3, ints, kMtFloat, kMtInteger);
    EXPECT_EQ(std::vector<float>(f, f + 3), (std::vector<float>{-3, 0, 7}));
    __mtConvertValues(b, 3, ints, kMtBoolean, kMtInteger);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 3), (std::vector<uint8_t>{1, 0, 1}));
    const uint8_t bytes[3] = {0, 1, 255};
    int32_t i[3];
    __mtConvertValues(i, 3, bytes, kMtInteger, kMtBoolean);
    // Booleans pass through as numbers: 255 stays 255 and is not reduced to 1.
    EXPECT_EQ(std::vector<int32_t>(i, i + 3), (std::vector<int32_t>{0, 1, 255}));
    __mtConvertValues(d, 3, bytes, kMtDouble, kMtBoolean);
    EXPECT_EQ(d[2], 255.0);
    // The colour type scales to the full integer range, unlike the plain float type further down,
    // for which 1.0 would become 1.
    const float colour[3] = {1.0f, 0.0f, 2.0f};
    __mtConvertValues(i, 3, colour, kMtInteger, kMtColorFloat);
    EXPECT_EQ(i[0], 2147483647);
    EXPECT_EQ(i[1], 0) << "(0 x 4294967295 - 1) x 0.5 truncated";
    // 2.0 would be (2 x 4294967295 - 1) x 0.5, about twice what fits a signed 32-bit integer, so
    // the result is held at the largest one.
    EXPECT_EQ(i[2], 2147483647) << "an unclamped colour saturates";
    const float plain[3] = {2.5f, -2.5f, 0.49f};
    __mtConvertValues(i, 3, plain, kMtInteger, kMtFloat);
    // 2.5 goes to 3 and -2.5 to -3, where rounding half to even would give 2 and -2; 0.49 is below
    // the half and goes to 0.
    EXPECT_EQ(std::vector<int32_t>(i, i + 3), (std::vector<int32_t>{3, -3, 0})) << "half away from zero";
}

// ---- The client-array shadow ---------------------------------------------------------------

TEST_F(MtContext, TheArrayStubsKeepTheClientsCopyOfTheArrays)
{
    Watchdog watchdog;
    Open(true);
    using C = ClientCalls;
    auto pointer4 = [](uint32_t slot) { return C::At<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(slot); };
    auto vertexPointer = pointer4(kGlSlotVertexPointer);
    auto colorPointer = pointer4(kGlSlotColorPointer);
    auto texCoordPointer = pointer4(kGlSlotTexCoordPointer);
    auto enable = C::At<void(WINAPI *)(uint32_t)>(kGlSlotEnableClientState);
    auto activeTexture = C::At<void(WINAPI *)(uint32_t)>(kGlSlotClientActiveTexture);
    auto bindBuffer = C::At<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer);
    // A reference into the state the queue points at. No vertex array object is bound in this
    // test, so it stays the queue's default state throughout.
    const __MtArrayState &s = *q_->arrays;
    alignas(8) static uint8_t data[256];

    // Effective strides: the element's size when the stride is 0.
    struct Stride {
        int32_t size;
        uint32_t type;
        int32_t stride, want;
    };
    // Three floats are 12 bytes, four doubles 32, four unsigned bytes 4. A stride that is given,
    // such as 20, is taken as it stands, and a type the client does not know yields 0.
    for (const Stride &c : {Stride{3, GL_FLOAT, 0, 12}, Stride{4, GL_DOUBLE, 0, 32}, Stride{2, 0x1234, 0, 0},
                            Stride{3, GL_SHORT, 20, 20}, Stride{4, GL_UNSIGNED_BYTE, 0, 4}}) {
        vertexPointer(c.size, c.type, c.stride, data);
        EXPECT_EQ(s.array[kMtArrayVertex].effectiveStride, c.want) << c.size << " of " << c.type;
        EXPECT_EQ(s.array[kMtArrayVertex].pointer, uint32_t(reinterpret_cast<uintptr_t>(data)));
    }

    // A pointer given with a buffer bound is an offset into it.
    bindBuffer(GL_ARRAY_BUFFER, 5);
    bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 6);
    EXPECT_EQ(s.arrayBuffer, 5u);
    EXPECT_EQ(s.elementBuffer, 6u);
    // With array buffer 5 bound the 16 is an offset. The descriptor keeps the buffer's name, and
    // the array's bit in bufferMask says that the pointer must not be read as client memory.
    colorPointer(4, GL_UNSIGNED_BYTE, 0, reinterpret_cast<const void *>(16));
    EXPECT_EQ(s.bufferMask & (1u << kMtArrayColor), 1u << kMtArrayColor);
    EXPECT_EQ(s.array[kMtArrayColor].buffer, 5u);
    // glColorPointer has no normalized parameter; colours given as integers are normalized, so the
    // shadow sets the flag itself.
    EXPECT_EQ(s.array[kMtArrayColor].normalized, 1);
    // Deleting the buffer forgets it in the descriptors and the binding.
    const uint32_t names[2] = {7, 5};
    // Buffer 7 is bound nowhere and has to be passed over. 5 is both the array binding and the
    // colour array's buffer, and both go back to 0, while the element binding of 6 stays.
    C::At<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteBuffers)(2, names);
    EXPECT_EQ(s.array[kMtArrayColor].buffer, 0u);
    EXPECT_EQ(s.arrayBuffer, 0u);
    EXPECT_EQ(s.elementBuffer, 6u);
    colorPointer(4, GL_UNSIGNED_BYTE, 0, data);
    EXPECT_EQ(s.bufferMask & (1u << kMtArrayColor), 0u) << "no buffer bound: client memory";

    // Texture coordinates stay on the unit they were given for.
    activeTexture(GL_TEXTURE0 + 2);
    // Stored in the entry of unit 2, the unit that is active now. Making unit 3 active afterwards
    // moves nothing; it decides where the next pointer goes.
    texCoordPointer(2, GL_FLOAT, 0, data + 8);
    activeTexture(GL_TEXTURE0 + 3);
    EXPECT_EQ(q_->defaultArrays.clientActiveTexture, 3);
    EXPECT_EQ(s.array[kMtArrayTexCoord + 2].pointer, uint32_t(reinterpret_cast<uintptr_t>(data + 8)));
    EXPECT_EQ(s.array[kMtArrayTexCoord + 2].effectiveStride, 8);
    EXPECT_EQ(s.array[kMtArrayTexCoord + 3].pointer, 0u);

    // glInterleavedArrays(GL_T2F_C4UB_V3F, 0, p) on unit 3.
    for (uint32_t array : {GL_NORMAL_ARRAY, GL_SECONDARY_COLOR_ARRAY, GL_FOG_COORDINATE_ARRAY, GL_EDGE_FLAG_ARRAY,
                           GL_INDEX_ARRAY})
        enable(array);
    // The bits 2, 4, 5, 6 and 7, the arrays enabled above. The interleaved format uses none of
    // them, so the next call has to switch them off.
    EXPECT_EQ(s.enabledMask & 0xF4u, 0xF4u);
    C::At<void(WINAPI *)(uint32_t, int32_t, const void *)>(kGlSlotInterleavedArrays)(GL_T2F_C4UB_V3F, 0, data);
    const uint32_t p = uint32_t(reinterpret_cast<uintptr_t>(data));
    // Position, colour and the texture coordinates of unit 3 are left on. The bit is 8 + 3 because
    // the eight texture units follow the eight fixed arrays.
    EXPECT_EQ(s.enabledMask & 0xFFFFu, (1u << 0) | (1u << 3) | (1u << (8 + 3)));
    EXPECT_EQ(s.array[kMtArrayColor].type, GL_UNSIGNED_BYTE);
    EXPECT_EQ(s.array[kMtArrayColor].size, 4);
    // In this format two texture floats take bytes 0 to 7, the four colour bytes 8 to 11 and three
    // position floats 12 to 23. Hence the offsets 8 and 12 and the stride of 24, the vertex's full
    // size, for a given stride of 0.
    EXPECT_EQ(s.array[kMtArrayColor].pointer, p + 8);
    EXPECT_EQ(s.array[kMtArrayColor].effectiveStride, 24);
    EXPECT_EQ(s.array[kMtArrayVertex].size, 3);
    EXPECT_EQ(s.array[kMtArrayVertex].type, GL_FLOAT);
    EXPECT_EQ(s.array[kMtArrayVertex].pointer, p + 12);
    EXPECT_EQ(s.array[kMtArrayVertex].stride, 24);
    EXPECT_EQ(s.array[kMtArrayTexCoord + 3].pointer, p);
    EXPECT_EQ(s.array[kMtArrayTexCoord + 3].size, 2);
    // A negative stride or a format outside the table changes nothing.
    const __MtArrayState before = s;
    // -4 is a stride the GL refuses. The next call's format is one past the last of the table.
    // Both must be turned down before the first field is written, which the comparison of the
    // whole state shows.
    C::At<void(WINAPI *)(uint32_t, int32_t, const void *)>(kGlSlotInterleavedArrays)(GL_V2F, -4, data);
    C::At<void(WINAPI *)(uint32_t, int32_t, const void *)>(kGlSlotInterleavedArrays)(GL_T4F_C4F_N3F_V4F + 1, 0, data);
    EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);

    // Calls the GL rejects queue their record and change no shadow: a unit
    // past 7, an attribute past 15, an enum naming no array.
    struct Rejected {
        const char *what;
        std::function<void()> call;
    };
    const Rejected rejected[] = {
        {"glClientActiveTexture(9)", [&] { activeTexture(GL_TEXTURE0 + 9); }},
        {"glVertexAttribPointer(16)",
         [&] {
             C::At<void(WINAPI *)(uint32_t, int32_t, uint32_t, uint8_t, int32_t, const void *)>(
                 kGlSlotVertexAttribPointer)(16, 4, GL_FLOAT, 0, 0, data);
         }},
        {"glEnableVertexAttribArray(16)", [&] { C::At<void(WINAPI *)(uint32_t)>(kGlSlotEnableVertexAttribArray)(16); }},
        {"glEnableClientState(GL_LIGHTING)", [&] { enable(GL_LIGHTING); }},
        {"glDisableClientState(GL_LIGHTING)", [&] { C::At<void(WINAPI *)(uint32_t)>(kGlSlotDisableClientState)(GL_LIGHTING); }},
    };
    // Clears the vertex array's bit, so that an unknown enum wrongly taken for array 0 would
    // change the mask in the glEnableClientState case.
    C::At<void(WINAPI *)(uint32_t)>(kGlSlotDisableClientState)(GL_VERTEX_ARRAY);
    for (const Rejected &r : rejected) {
        const __MtArrayState was = q_->defaultArrays;
        // The cursor must move even though the shadow does not. The record is what lets the GL
        // report the error.
        uint8_t *const at = *q_->clientCursor;
        r.call();
        EXPECT_EQ(std::memcmp(&was, &q_->defaultArrays, sizeof was), 0) << r.what;
        EXPECT_GT(*q_->clientCursor, at) << r.what << ": queued for the GL to reject";
    }
    EXPECT_EQ(q_->defaultArrays.clientActiveTexture, 3);
    C::At<void(WINAPI *)(uint32_t)>(kGlSlotEnableVertexAttribArray)(15);
    // Attribute 15, the last one accepted, is bit 16 + 15 = 31 of the mask.
    EXPECT_EQ(s.enabledMask >> 31, 1u);
    __mtSync(context_);
}

TEST_F(MtContext, TheTextureCoordinateHalfSwitchesTheClientUnitAroundItsRecord)
{
    Watchdog watchdog;
    Open(true);
    ClientCalls::At<void(WINAPI *)(uint32_t)>(kGlSlotClientActiveTexture)(GL_TEXTURE0 + 2);
    const __MtArrayState was = q_->defaultArrays;
    static const float coords[8] = {};
    // The start of what the call below writes; the expected records are checked from here one
    // after the other.
    uint8_t *r = *q_->clientCursor;
    // Asks for unit 5 while unit 2 is active, so it takes three records: switch to 5, set the
    // pointer, switch back to 2.
    __mtQueue_TexCoordPointer(q_, 5, 2, GL_FLOAT, 0, coords);
    const Laid want[] = {
        Laid(OpcodeOf(kGlSlotClientActiveTexture), 8).At(4, GL_TEXTURE0 + 5),
        Laid(OpcodeOf(kGlSlotTexCoordPointer), 24).At(4, 2).At(8, GL_FLOAT).At(12, 0).At(16, uint32_t(reinterpret_cast<uintptr_t>(coords))),
        Laid(OpcodeOf(kGlSlotClientActiveTexture), 8).At(4, GL_TEXTURE0 + 2),
    };
    for (const Laid &w : want) {
        ASSERT_LE(r + w.bytes.size(), *q_->clientCursor);
        // The header and the first argument of each record are compared. The rest is left out,
        // because the buffer was not filled beforehand and padding may hold anything.
        EXPECT_EQ(std::memcmp(r, w.bytes.data(), 4), 0);
        EXPECT_EQ(std::memcmp(r + 4, w.bytes.data() + 4, 4), 0);
        // The three records take 8 + 24 + 8 = 40 bytes, and the last step has to end exactly on
        // the cursor.
        r += w.bytes.size();
    }
    EXPECT_EQ(r, *q_->clientCursor);
    EXPECT_EQ(std::memcmp(&was, &q_->defaultArrays, sizeof was), 0) << "the shadow untouched";
    // On the current unit: the record alone.
    r = *q_->clientCursor;
    __mtQueue_TexCoordPointer(q_, 2, 2, GL_FLOAT, 0, coords);
    // No switching records when the unit asked for is the active one: 24 bytes, the pointer record
    // by itself.
    EXPECT_EQ(*q_->clientCursor, r + 24);
    __mtSync(context_);
    EXPECT_EQ(gc_->error, 0u);
}

// The first triangle from client arrays: enables and pointers queued, the
// draw run by the client after the queue drained.
void DrawArrayFrame(const __GlDispatchTable &table, float *vertices, float *colours)
{
    // The caller owns both arrays, six floats of position and nine of colour, and must keep them
    // while the table's GL may still read them.
    auto at = [&](uint32_t slot) { return reinterpret_cast<void *>(table.entries[slot]); };
    const gl_first_triangles::Triangle &t = gl_first_triangles::kTriangles[0];
    // Tightly packed: vertex i has its position at 2i and its colour at 3i, which goes with the
    // stride of 0 given below.
    for (int i = 0; i < 3; i++) {
        vertices[2 * i] = t.p[i].x, vertices[2 * i + 1] = t.p[i].y;
        colours[3 * i] = t.p[i].r, colours[3 * i + 1] = t.p[i].g, colours[3 * i + 2] = t.p[i].b;
    }
    reinterpret_cast<void(WINAPI *)(float, float, float, float)>(at(kGlSlotClearColor))(0, 0, 0, 0);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotClear))(GL_COLOR_BUFFER_BIT);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotEnableClientState))(GL_VERTEX_ARRAY);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotEnableClientState))(GL_COLOR_ARRAY);
    reinterpret_cast<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(at(kGlSlotVertexPointer))(2, GL_FLOAT, 0, vertices);
    reinterpret_cast<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(at(kGlSlotColorPointer))(3, GL_FLOAT, 0, colours);
    reinterpret_cast<void(WINAPI *)(uint32_t, int32_t, int32_t)>(at(kGlSlotDrawArrays))(GL_TRIANGLES, 0, 3);
    // Switched off again, so that the frame leaves no array enabled for the one drawn next. With
    // the finish it makes ten calls.
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotDisableClientState))(GL_COLOR_ARRAY);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotDisableClientState))(GL_VERTEX_ARRAY);
    reinterpret_cast<void(WINAPI *)()>(at(kGlSlotFinish))();
}

TEST_F(MtContext, FramesThroughTheQueuedStubsEqualThemDrawnSingleThreaded)
{
    Watchdog watchdog;
    Open(true);
    simhw::Adapter *board = simdxgk::Hardware(index_);
    ASSERT_NE(board, nullptr);
    simhw::CommandEngine *attached = simhw::CommandEngine::Of(*board);
    simhw::CommandEngine &engine = attached ? *attached : simhw::CommandEngine::AttachTo(*board);
    const auto *clientTable = static_cast<const __GlDispatchTable *>(__mtClientProcTable());
    const CilView *back = __glHwContextOf(gc_)->state.targets.colour[0];
    ASSERT_NE(back, nullptr);
    const uint32_t width = back->resource->subresources[0].width, height = back->resource->subresources[0].height;
    auto frame = [&](bool queued, bool arrays) {
        float vertices[6], colours[9];
        const __GlDispatchTable &table = queued ? *clientTable : __glStubProcTable();
        // The difference is taken before the explicit sync further down, so it counts what the
        // frame's own calls needed.
        const uint32_t syncs = q_->syncCount;
        if (arrays)
            DrawArrayFrame(table, vertices, colours);
        else
            DrawFrame(table);
        const uint32_t took = q_->syncCount - syncs;
        // The frame ends by handing over; the read-back waits for the worker.
        if (queued)
            __mtSync(context_);
        // An EXPECT and not an ASSERT, because the lambda returns a value and an ASSERT can only
        // return from a void function.
        EXPECT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        return std::make_pair(ReadBackBuffer(engine, width, height), took);
    };
    for (bool arrays : {false, true}) {
        // The queued frame is copied out of the back buffer before the direct one is drawn over
        // it.
        const auto [queued, syncs] = frame(true, arrays);
        const auto [direct, none] = frame(false, arrays);
        ASSERT_EQ(queued.size(), size_t(width) * height);
        ASSERT_EQ(direct.size(), queued.size());
        uint32_t differ = 0, covered = 0;
        // Besides the differences this counts the pixels that are not zero, so that two equally
        // empty frames do not pass.
        for (size_t i = 0; i < direct.size(); i++)
            differ += direct[i] != queued[i], covered += queued[i] != 0;
        EXPECT_EQ(differ, 0u) << (arrays ? "arrays" : "immediate") << ": pixel for pixel";
        EXPECT_GT(covered, width * height / 8);
        // The immediate triangle queues every call; the array draw drains the
        // queue once before the client draws from its arrays.
        EXPECT_EQ(syncs, 0u) << (arrays ? "arrays: the draw copies them" : "immediate");
        EXPECT_EQ(none, 0u);
    }
    // 11 + 10. The directly drawn frames pass no stub of the queue and are not counted, nor is the
    // explicit sync.
    EXPECT_EQ(q_->queuedCalls, 21u) << "eleven calls of the immediate frame, ten of the array frame";
    EXPECT_EQ(q_->drawsCopied, 1u);
}

// ---- Client-side names and bindings ------------------------------------------------

// The runs of a range list, and of a set of names.
std::vector<std::pair<uint64_t, uint64_t>> RunsOf(const __MtNameRange *r)
{
    // 64-bit numbers, because a run near the top of the name range would wrap in 32 bits when its
    // end is computed.
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    for (; r; r = r->next)
        runs.push_back({r->first, r->count});
    return runs;
}
std::vector<std::pair<uint64_t, uint64_t>> RunsOf(const std::set<uint64_t> &names)
{
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    // The set is sorted, so a name either continues the last run or starts a new one: {1, 2, 3, 7}
    // becomes (1, 3) and (7, 1). Comparing this with the list also demands that the list joins
    // neighbouring ranges.
    for (uint64_t n : names) {
        if (!runs.empty() && runs.back().first + runs.back().second == n)
            runs.back().second++;
        else
            runs.push_back({n, 1});
    }
    return runs;
}
void FreeList(__MtNameRange *&head)
{
    // Removes 0xFFFFFFFF names starting at 1, that is every name except 0, which is not a name.
    // The nodes are freed and the head is null afterwards.
    __mtNamesRemoveRange(0xFFFFFFFFu, &head, 1);
}

// The lists against a model: after the first run, the first gap after a run
// that holds n names; the names one at a time; removals of any span; every
// operation sometimes without the memory it asks for.
TEST_F(MtQueue, RangeListsKeepTheirNamesAsASetDoesThroughFailedAllocations)
{
    const uint32_t before = simwin32::TotalHeapLiveBlocks();
    // A fixed seed, so the steps of a failing run can be repeated.
    std::mt19937 random(212);
    // The second base puts the names just under 2^32, where a sum in 32 bits could wrap.
    for (uint64_t base : {uint64_t(0), uint64_t(0xFFFFFF00u)}) {
        __MtNameRange *list = nullptr;
        std::set<uint64_t> model;
        for (int step = 0; step < 1500; step++) {
            const bool starve = random() % 8 == 0;
            // The state before the operation. It is what a failed one must leave behind.
            const auto was = RunsOf(list);
            const int op = int(random() % 3);
            if (starve)
                simwin32::FailHeapAllocations(0, 1);
            bool failed = false;
            std::function<void()> apply;
            if (op == 0) {
                // From -1 to 5, so counts that hand out nothing come up as well; for those the
                // expected answer is 0.
                const int32_t n = int32_t(random() % 7) - 1;
                uint64_t expect = 0;
                if (n >= 1) {
                    if (model.empty()) {
                        expect = 1;
                    } else {
                        const auto runs = RunsOf(model);
                        for (size_t i = 0; i < runs.size() && !expect; i++) {
                            // The first name after a run. With the runs (1, 3) and (6, 2), two
                            // names fit at 4, since 4 + 2 <= 6. Three do not, so the next
                            // candidate is 8, behind the last run.
                            const uint64_t candidate = runs[i].first + runs[i].second;
                            if (candidate + uint64_t(n) >= (uint64_t(1) << 32))
                                break;
                            if (i + 1 == runs.size() || candidate + uint64_t(n) <= runs[i + 1].first)
                                expect = candidate;
                        }
                    }
                }
                // The change to the model is put off until the outcome is known, because a refused
                // allocation must leave both the list and the model as they were.
                apply = [&model, expect, n] {
                    for (uint64_t k = 0; expect && k < uint64_t(n); k++)
                        model.insert(expect + k);
                };
                const uint32_t got = __mtNamesAlloc(&list, n);
                // A 0 counts as a failure when a name was expected, and as the right answer when
                // none was.
                failed = expect && !got;
                if (!failed) {
                    EXPECT_EQ(got, expect) << "step " << step << ": " << n << " names";
                }
            } else if (op == 1) {
                // With base 0 the name 0 can come up. The call must succeed for it, and the list
                // must not take it in.
                const uint64_t name = (base + random() % 240) & 0xFFFFFFFFu;
                apply = [&model, name] {
                    if (name)
                        model.insert(name);
                };
                failed = !__mtNamesMarkUsed(uint32_t(name), &list);
            } else {
                // The span may start inside a run, cross several gaps or be empty. Cutting a run
                // in the middle leaves two runs, which is when a removal needs memory for another
                // node.
                const uint64_t first = base + random() % 240, count = random() % 12;
                apply = [&model, first, count] {
                    for (uint64_t k = first; k < first + count; k++)
                        model.erase(k);
                };
                failed = !__mtNamesRemoveRange(uint32_t(count), &list, uint32_t(first));
            }
            // Switched off in either case, because an operation that needed no memory has not used
            // up the refusal.
            simwin32::FailHeapAllocations(0, 0);
            if (failed) {
                // One way only: an operation that was starved may still succeed, but one that had
                // its memory may not fail.
                EXPECT_TRUE(starve) << "step " << step << ": only a refused allocation fails";
                EXPECT_EQ(RunsOf(list), was) << "step " << step << ": a failed operation changes nothing";
            } else {
                apply();
                ASSERT_EQ(RunsOf(list), RunsOf(model)) << "step " << step << " (op " << op << ")";
            }
            for (int probe = 0; probe < 4; probe++) {
                // The range of the probes is a little wider than that of the names, so names that
                // were never touched are asked about too.
                const uint64_t name = (base + random() % 250) & 0xFFFFFFFFu;
                EXPECT_EQ(__mtNamesIsUsed(list, uint32_t(name)), model.count(name) == 1) << name;
            }
        }
        FreeList(list);
    }
    // Near 2^32: the run after the first range stops short of the wrap; the
    // last name is never handed out.
    __MtNameRange *list = nullptr;
    for (uint32_t name = 0xFFFFFFF0u; name <= 0xFFFFFFFDu; name++)
        ASSERT_TRUE(__mtNamesMarkUsed(name, &list));
    // The run ends at 0xFFFFFFFD. Two names from 0xFFFFFFFE would take in 0xFFFFFFFF, so nothing
    // is handed out; one name still fits, and after it none.
    EXPECT_EQ(__mtNamesAlloc(&list, 2), 0u);
    EXPECT_EQ(__mtNamesAlloc(&list, 1), 0xFFFFFFFEu);
    EXPECT_EQ(__mtNamesAlloc(&list, 1), 0u);
    FreeList(list);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), before);
}

// Two threads handing out names of one shared list at once get every name once.
TEST_F(MtQueue, ASharedListHandsOutEachNameOnceToConcurrentStubs)
{
    __MtQueue *first = __mtCreateQueue(), *second = __mtCreateQueue();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    __mtShareLists(second, first);
    // 20,000 names for each of two threads, 40,000 from one list.
    constexpr int kEach = 20000;
    std::vector<uint32_t> got[2];
    auto run = [&](__MtQueue *q, std::vector<uint32_t> *out) {
        for (int i = 0; i < kEach; i++) {
            out->push_back(__mtNamesAllocShared(q->textureNames, 1));
            // Marks names from 60,000 up, far from the 40,000 handed out. Both threads mark the
            // same ones, so inserting and allocating run against each other, and marking a used
            // name again is covered as well.
            __mtNamesMarkUsedShared(uint32_t(3 * kEach + i), q->textureNames);
        }
    };
    // Each thread has its own queue and its own result vector; the name list is all they share.
    // The vectors are read after both joins.
    std::thread a(run, first, &got[0]), b(run, second, &got[1]);
    a.join();
    b.join();
    std::set<uint32_t> all(got[0].begin(), got[0].end());
    all.insert(got[1].begin(), got[1].end());
    EXPECT_EQ(all.size(), size_t(2 * kEach)) << "no name handed out twice";
    // 0 is what a failed allocation returns, so it must not be among the results.
    EXPECT_EQ(all.count(0), 0u);
    // A sample of the names 1 to 40,000, asked through the first queue although the second one
    // drew some of them.
    for (uint32_t name = 1; name <= 2 * kEach; name += 997)
        EXPECT_TRUE(__mtNamesIsUsedShared(first->textureNames, name));
    __mtDestroyQueue(second);
    __mtDestroyQueue(first);
}

// The vertex-array table past its direct array: records found again in the
// hash, and every record freed with the table.
TEST_F(MtQueue, TheVertexArrayTableGrowsThenHashesItsRecords)
{
    const uint32_t before = simwin32::TotalHeapLiveBlocks();
    __MtQueue *q = __mtCreateQueue();
    ASSERT_NE(q, nullptr);
    __GlNameTable *t = q->vertexArrayNames;
    std::vector<std::pair<uint32_t, __MtArrayState *>> stored;
    // The names are picked for the table's sizes: 3 and 255 fit the first 256 entries, 256 is the
    // first to need more, 700 fits the grown array, 1023 reaches the limit, and the rest go
    // straight to the hash.
    for (uint32_t name : {3u, 255u, 256u, 700u, 1023u, 1024u, 5000u, 0xFFFFFFFFu}) {
        // Taken from the driver's allocator, because the table owns the record once it is stored
        // and frees it with itself.
        auto *record = static_cast<__MtArrayState *>(__glOsCallbackTable.allocate(nullptr, sizeof(__MtArrayState)));
        ASSERT_TRUE(__mtNamesStore(name, t, record)) << name;
        stored.push_back({name, record});
        if (name == 256u) {
            // 256 + 1 + 500 = 757 entries.
            EXPECT_EQ(t->objectCount, 757u) << "grown by 500 past the name";
        }
        if (name == 700u) {
            EXPECT_EQ(t->objectCount, 757u) << "room enough";
        }
        if (name == 1023u) {
            EXPECT_EQ(t->objects, nullptr) << "a name reaching the limit: the hash alone";
        }
    }
    for (const auto &[name, record] : stored)
        EXPECT_EQ(__mtNamesLookup(t, name), record) << name;
    EXPECT_EQ(__mtNamesLookup(t, 4), nullptr);
    __mtDestroyQueue(q);
    // The eight records were not freed here one by one; the queue's destruction has to account for
    // them.
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), before);
}

TEST_F(MtContext, NamesBindingsAndPixelStoreAreKeptOnTheClient)
{
    Watchdog watchdog;
    Open(true);
    using C = ClientCalls;
    auto genLists = C::At<uint32_t(WINAPI *)(int32_t)>(kGlSlotGenLists);
    auto isList = C::At<uint8_t(WINAPI *)(uint32_t)>(kGlSlotIsList);
    auto deleteLists = C::At<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotDeleteLists);
    auto newList = C::At<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotNewList);
    auto endList = C::At<void(WINAPI *)()>(kGlSlotEndList);
    auto genTextures = C::At<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures);
    auto bindTexture = C::At<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture);
    auto isTexture = C::At<uint8_t(WINAPI *)(uint32_t)>(kGlSlotIsTexture);
    auto bindBuffer = C::At<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer);
    auto deleteBuffers = C::At<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteBuffers);
    auto genBuffers = C::At<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenBuffers);
    auto isBuffer = C::At<uint8_t(WINAPI *)(uint32_t)>(kGlSlotIsBuffer);
    auto genQueries = C::At<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenQueries);
    auto isQuery = C::At<uint8_t(WINAPI *)(uint32_t)>(kGlSlotIsQuery);
    auto bindVertexArray = C::At<void(WINAPI *)(uint32_t)>(kGlSlotBindVertexArray);
    auto genVertexArrays = C::At<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenVertexArrays);
    auto deleteVertexArrays = C::At<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteVertexArrays);
    auto isVertexArray = C::At<uint8_t(WINAPI *)(uint32_t)>(kGlSlotIsVertexArray);
    auto storei = C::At<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotPixelStorei);
    auto storef = C::At<void(WINAPI *)(uint32_t, float)>(kGlSlotPixelStoref);
    // Empties the list through its head, so that the next numbers expected do not depend on the
    // steps before.
    auto resetLists = [&] { FreeList(q_->listNames->first); };

    // glGen* and glIs* neither queue nor wait.
    C::Pending();
    const uint32_t syncs = q_->syncCount;
    // Cursor and sync count together: a glGen* stub that queued a record would move the first, one
    // that asked the GL would raise the second.
    uint8_t *const cursor = *q_->clientCursor;
    EXPECT_EQ(genLists(3), 1u);
    EXPECT_EQ(genLists(2), 4u);
    EXPECT_TRUE(isList(5)) << "handed out, before any glNewList";
    EXPECT_FALSE(isList(6));
    uint32_t names[4] = {};
    genQueries(2, names);
    EXPECT_EQ(names[0], 1u);
    EXPECT_EQ(names[1], 2u);
    EXPECT_TRUE(isQuery(2));
    EXPECT_FALSE(isQuery(3));
    genVertexArrays(1, names);
    EXPECT_EQ(names[0], 1u);
    EXPECT_TRUE(isVertexArray(1));
    EXPECT_EQ(q_->syncCount, syncs);
    EXPECT_EQ(*q_->clientCursor, cursor) << "no record";
    deleteLists(1, 3);
    EXPECT_FALSE(isList(2));
    // After the deletion the used range is 4 to 5. New names are looked for behind the first
    // range, so the answer is 6 and not 1.
    EXPECT_EQ(genLists(1), 6u) << "names below the first range are not handed out again";

    resetLists();
    newList(7, GL_COMPILE);
    // glNewList alone does not make the name a list; it becomes one at glEndList.
    EXPECT_FALSE(isList(7));
    endList();
    EXPECT_TRUE(isList(7));
    EXPECT_EQ(genLists(1), 8u);

    bindTexture(GL_TEXTURE_2D, 5);
    EXPECT_TRUE(isTexture(5));
    genTextures(1, names);
    // Binding a name that was not handed out marks it used, so the next free one after the range
    // that holds just 5 is 6.
    EXPECT_EQ(names[0], 6u);
    // No run left before the wrap: every name written is 0.
    FreeList(q_->textureNames->first);
    bindTexture(GL_TEXTURE_2D, 0xFFFFFFFEu);
    // Filled with another value first, so the zeros below must have been written.
    names[0] = names[1] = 77;
    genTextures(2, names);
    EXPECT_EQ(names[0], 0u);
    EXPECT_EQ(names[1], 0u);

    // The bindings by target; a deleted buffer leaves every binding.
    struct Target {
        uint32_t target;
        // The position in the queue's binding array, or -1 for a target that has none.
        int entry;
    };
    for (const Target &t : {Target{GL_ARRAY_BUFFER, 0}, Target{GL_ELEMENT_ARRAY_BUFFER, 1}, Target{GL_PIXEL_PACK_BUFFER, 2},
                            Target{GL_PIXEL_UNPACK_BUFFER, 3}, Target{GL_UNIFORM_BUFFER_EXT, 4},
                            Target{GL_TEXTURE_BUFFER, 5}, Target{GL_TEXTURE_2D, -1}}) {
        uint32_t was[7];
        std::memcpy(was, q_->bufferBinding, sizeof was);
        bindBuffer(t.target, 3);
        // Looks at all seven entries after each binding: the one of the target is 3, the others as
        // they were. For the texture target none may change.
        for (int e = 0; e < 7; e++)
            EXPECT_EQ(q_->bufferBinding[e], e == t.entry ? 3u : was[e]) << std::hex << t.target << " entry " << e;
    }
    // The array and element bindings are kept a second time in the array state, where the draws
    // look, and the two copies have to agree.
    EXPECT_EQ(q_->arrays->arrayBuffer, 3u);
    EXPECT_EQ(q_->arrays->elementBuffer, 3u);
    EXPECT_TRUE(isBuffer(3));
    genBuffers(1, names);
    // The bindings above put 3 into the name list. The names below it stay unused, since the
    // search starts behind the first range.
    EXPECT_EQ(names[0], 4u) << "after the only range, 3";
    const uint32_t three = 3;
    deleteBuffers(1, &three);
    for (int e = 0; e < 7; e++)
        EXPECT_EQ(q_->bufferBinding[e], 0u) << "entry " << e;
    EXPECT_FALSE(isBuffer(3));
    EXPECT_EQ(q_->arrays->arrayBuffer, 0u);

    // One record per vertex-array name, the default again at 0, and the
    // default again when the bound one is deleted.
    bindVertexArray(4);
    __MtArrayState *const four = q_->arrays;
    EXPECT_NE(four, &q_->defaultArrays);
    bindVertexArray(4);
    // Binding the name a second time finds the record made the first time; a new one would lose
    // the arrays set in it.
    EXPECT_EQ(q_->arrays, four);
    EXPECT_TRUE(isVertexArray(4));
    bindVertexArray(0);
    EXPECT_EQ(q_->arrays, &q_->defaultArrays);
    bindVertexArray(4);
    const uint32_t four_ = 4;
    deleteVertexArrays(1, &four_);
    EXPECT_FALSE(isVertexArray(4));
    EXPECT_EQ(q_->arrays, &q_->defaultArrays) << "the GL binds 0 when the bound object goes";

    // Pixel store: the values the GL accepts, floats rounded as it rounds.
    struct Store {
        bool isFloat;
        uint32_t pname;
        float value;
        int32_t want;
        // A pointer to member, so that a row can say which field of the queue it checks.
        int32_t __MtQueue::*member;
    };
    // The rows build on each other, since a refused value leaves what an earlier row set.
    // Alignment 3 is refused and keeps 4; 1.6 rounds to 2; 0.4 rounds to 0, is refused and keeps
    // 2. Row length 2.5 rounds to 3, and 1e20 does not fit and keeps 3. The image height is cut
    // instead of rounded: 2.7 gives 2. The pack alignment leaves the unpack value alone.
    const Store stores[] = {
        {false, GL_UNPACK_ALIGNMENT, 3, 4, &__MtQueue::unpackAlignment},
        {false, GL_UNPACK_ALIGNMENT, 8, 8, &__MtQueue::unpackAlignment},
        {true, GL_UNPACK_ALIGNMENT, 1.6f, 2, &__MtQueue::unpackAlignment},
        {true, GL_UNPACK_ALIGNMENT, 0.4f, 2, &__MtQueue::unpackAlignment},
        {false, GL_UNPACK_ROW_LENGTH, 5, 5, &__MtQueue::unpackRowLength},
        {false, GL_UNPACK_ROW_LENGTH, -1, 5, &__MtQueue::unpackRowLength},
        {true, GL_UNPACK_ROW_LENGTH, 2.5f, 3, &__MtQueue::unpackRowLength},
        {true, GL_UNPACK_ROW_LENGTH, 1e20f, 3, &__MtQueue::unpackRowLength},
        {true, GL_UNPACK_IMAGE_HEIGHT, 2.7f, 2, &__MtQueue::unpackImageHeight},
        {false, GL_UNPACK_SKIP_PIXELS, 2, 2, &__MtQueue::unpackSkipPixels},
        {false, GL_UNPACK_SKIP_ROWS, -3, 0, &__MtQueue::unpackSkipRows},
        {true, GL_UNPACK_SKIP_IMAGES, 1.5f, 2, &__MtQueue::unpackSkipImages},
        {false, GL_PACK_ALIGNMENT, 1, 2, &__MtQueue::unpackAlignment},
    };
    for (const Store &s : stores) {
        if (s.isFloat)
            storef(s.pname, s.value);
        else
            storei(s.pname, int32_t(s.value));
        EXPECT_EQ(q_->*s.member, s.want) << std::hex << s.pname << std::dec << " = " << s.value;
    }

    // Counts the GL refuses reach it: the error comes back from the worker.
    GetError();
    // The query before this fetched the error left by the refused values above, so the one read
    // next belongs to this call.
    genTextures(-1, names);
    EXPECT_EQ(GetError(), gl::GL_INVALID_VALUE);
    __mtSync(context_);
}

// The client attribute stack: each level restores what its own push saved,
// and a push the GL's stack refuses saves nothing.
TEST_F(MtContext, ClientAttributePopsRestoreEveryLevel)
{
    Watchdog watchdog;
    Open(true);
    using C = ClientCalls;
    auto push = C::At<void(WINAPI *)(uint32_t)>(kGlSlotPushClientAttrib);
    auto pop = C::At<void(WINAPI *)()>(kGlSlotPopClientAttrib);
    auto vertexPointer = C::At<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(kGlSlotVertexPointer);
    alignas(8) static uint8_t data[64];
    auto pointer = [&] { return q_->defaultArrays.array[kMtArrayVertex].pointer; };
    auto at = [&](int i) { return uint32_t(reinterpret_cast<uintptr_t>(data + i)); };

    // Nested: an array push, a pixel-store push, an array push.
    vertexPointer(3, GL_FLOAT, 0, data + 0);
    // The levels are traced by the pointer: 0 is saved here, the next push saves only the pixel
    // store, the third saves 8. The pops therefore give 8, then 8 again because the pixel-store
    // level holds no arrays, then 0.
    push(GL_CLIENT_VERTEX_ARRAY_BIT);
    vertexPointer(3, GL_FLOAT, 0, data + 4);
    push(GL_CLIENT_PIXEL_STORE_BIT);
    vertexPointer(3, GL_FLOAT, 0, data + 8);
    push(GL_CLIENT_VERTEX_ARRAY_BIT);
    vertexPointer(3, GL_FLOAT, 0, data + 12);
    pop();
    EXPECT_EQ(pointer(), at(8));
    pop();
    EXPECT_EQ(pointer(), at(8)) << "a pixel-store level restores no arrays";
    pop();
    EXPECT_EQ(pointer(), at(0)) << "the outer level restores too";
    EXPECT_EQ(q_->clientAttribDepth, 0);
    // One pop more than there were pushes. The shadow stays where it is, but the record still goes
    // to the GL, which reports the underflow.
    pop();
    EXPECT_EQ(pointer(), at(0));
    EXPECT_EQ(GetError(), GL_STACK_UNDERFLOW) << "the GL popped as many";

    // As deep as the GL's stack goes, and no deeper.
    const int32_t levels = std::min<int32_t>(32, int32_t(gc_->limits.maxClientAttribStackDepth));
    // 33 pushes, one more than the largest depth the client keeps. Each is made with a different
    // pointer, so a level can be recognised when it comes back.
    for (int i = 0; i < 33; i++) {
        vertexPointer(3, GL_FLOAT, 0, data + i);
        push(GL_CLIENT_ALL_ATTRIB_BITS);
    }
    EXPECT_EQ(q_->clientAttribDepth, levels);
    // Taken off in reverse: the pop for level i has to bring back data + i, the pointer that was
    // current when that push was made.
    for (int i = levels - 1; i >= 0; i--) {
        pop();
        EXPECT_EQ(pointer(), at(i)) << "level " << i;
    }
    EXPECT_EQ(q_->clientAttribDepth, 0);
    __mtSync(context_);
    // Read from the context after the sync. The underflow from before was fetched by glGetError,
    // so this one comes from the pushes.
    EXPECT_EQ(gc_->error, GL_STACK_OVERFLOW) << "the GL refused the same pushes";
}

// A context leaving multi-threaded mode with shared lists: the names its
// queue handed out become used in the GL's tables.
TEST_F(MtContext, NamesHandedOutForSharedListsStayUsedInTheGlsTables)
{
    Watchdog watchdog;
    Open(true);
    // A queue with no context and no threads. Its one use is to hold a second reference to the
    // lists.
    __MtQueue *other = __mtCreateQueue();
    ASSERT_NE(other, nullptr);
    const uint32_t first = ClientCalls::At<uint32_t(WINAPI *)(int32_t)>(kGlSlotGenLists)(5);
    uint32_t textures[3];
    ClientCalls::At<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures)(3, textures);
    __mtNamesHandBack(q_, gc_);
    // The lists have a single reference at this point, and the names stay unknown to the GL's
    // table.
    EXPECT_FALSE(__glNamesIsUsed(gc_->listNames, first)) << "lists not shared: nothing to hand back";
    __mtShareLists(other, q_);
    __mtNamesHandBack(q_, gc_);
    // The five list names were handed out on the client without a record, so the GL had not heard
    // of them. After the hand-back its own allocator has to pass them over.
    for (uint32_t name = first; name < first + 5; name++)
        EXPECT_TRUE(__glNamesIsUsed(gc_->listNames, name)) << name;
    for (uint32_t name : textures)
        EXPECT_TRUE(__glNamesIsUsed(gc_->textureNames, name)) << name;
    // Drops the extra reference; the lists stay with the context's queue.
    __mtDestroyQueue(other);
}

// ---- Array-copying draws ----------------------------------------------------------------

// What the worker's GL saw of a draw: the pointer and buffer calls, and each
// draw with the positions and colours it read through the pointers it had.
struct DrawnArray {
    int32_t size = 0;
    uint32_t type = 0;
    int32_t stride = 0;
    // Kept as the GL would keep it, and followed when a draw arrives, not when the pointer is set.
    const uint8_t *pointer = nullptr;
};
struct DrawSeen {
    std::vector<std::string> log;
    DrawnArray vertex, colour, attrib0;
    std::vector<std::vector<float>> positions;
    // A copy of the index bytes made during the draw, since the block they came from may be gone
    // afterwards.
    std::vector<uint8_t> indices;
    const void *indexPointer = nullptr;
};
DrawSeen g_seen;
// Guards the log, which a test may read right after a waiting draw without a sync. The other
// fields of g_seen are read after one.
std::mutex g_seenLock;
// The first draw of a run waits at this latch when it is armed.
bool g_holdDraw = false, g_drawHeld = false, g_drawReleased = false;

std::string Words(const char *name, std::initializer_list<double> values)
{
    std::string text = name;
    // Numbers are written as integers, so a line reads like "DrawArrays 4 0 3" and can be built
    // from the GL's constants in the expected logs.
    for (double v : values)
        text += " " + std::to_string(int64_t(v));
    return text;
}
void DrLog(std::string text)
{
    std::lock_guard<std::mutex> guard(g_seenLock);
    g_seen.log.push_back(std::move(text));
}
void WINAPI DrVertexPointer(int32_t size, uint32_t type, int32_t stride, const void *p)
{
    DrLog(Words("VertexPointer", {double(size), double(type), double(stride)}));
    // Remembers the pointer so that the next draw reads its vertices through it.
    g_seen.vertex = {size, type, stride, static_cast<const uint8_t *>(p)};
}
void WINAPI DrColorPointer(int32_t size, uint32_t type, int32_t stride, const void *p)
{
    DrLog(Words("ColorPointer", {double(size), double(type), double(stride)}));
    g_seen.colour = {size, type, stride, static_cast<const uint8_t *>(p)};
}
void WINAPI DrNormalPointer(uint32_t type, int32_t stride, const void *)
{
    DrLog(Words("NormalPointer", {double(type), double(stride)}));
}
void WINAPI DrVertexAttribPointer(uint32_t index, int32_t size, uint32_t type, uint8_t normalized, int32_t stride,
                                  const void *p)
{
    DrLog(Words("VertexAttribPointer", {double(index), double(size), double(type), double(stride)}));
    // Attribute 0 can serve as the position, so it is the one whose pointer is kept; the others
    // are only logged.
    if (index == 0)
        g_seen.attrib0 = {size, type, stride, static_cast<const uint8_t *>(p)};
}
void WINAPI DrBindBuffer(uint32_t target, uint32_t buffer)
{
    DrLog(Words("BindBuffer", {double(target), double(buffer)}));
}
// Positions of float arrays through the position's pointer (attribute 0
// when it was given, else the vertex array).
void ReadPositions(int32_t first, int32_t count)
{
    // A pointer given for attribute 0 takes precedence over the vertex array, following the rule
    // the packed-draw test checks.
    const DrawnArray &a = g_seen.attrib0.pointer ? g_seen.attrib0 : g_seen.vertex;
    // A stride of 0 means tightly packed: three floats are 12 bytes apart.
    const int32_t stride = a.stride ? a.stride : a.size * 4;
    // Offsets into buffers are not read here.
    if (reinterpret_cast<uintptr_t>(a.pointer) < 0x10000 || a.type != GL_FLOAT)
        return;
    for (int32_t i = first; i < first + count; i++) {
        std::vector<float> v(size_t(a.size));
        std::memcpy(v.data(), a.pointer + i * stride, v.size() * 4);
        // Addresses below 0x10000 are taken for buffer offsets and not followed. Colours are
        // appended to the position as numbers, so one vertex reads {1, 2, 3, 10, 11, 12, 13}.
        if (reinterpret_cast<uintptr_t>(g_seen.colour.pointer) >= 0x10000 && g_seen.colour.type == GL_UNSIGNED_BYTE) {
            const int32_t cs = g_seen.colour.stride ? g_seen.colour.stride : g_seen.colour.size;
            for (int32_t c = 0; c < g_seen.colour.size; c++)
                v.push_back(float(g_seen.colour.pointer[i * cs + c]));
        }
        g_seen.positions.push_back(v);
    }
}
void WINAPI DrDrawArrays(uint32_t mode, int32_t first, int32_t count)
{
    {
        std::unique_lock<std::mutex> guard(g_latchLock);
        // Clears itself, so just the first draw after arming waits. It shares the mutex and the
        // condition variable with the line-width latch, and each side waits on its own flag.
        if (g_holdDraw) {
            g_holdDraw = false;
            g_drawHeld = true;
            g_latchChanged.notify_all();
            g_latchChanged.wait(guard, [] { return g_drawReleased; });
        }
    }
    DrLog(Words("DrawArrays", {double(mode), double(first), double(count)}));
    // The vertices are read after the latch has opened. If the client had overwritten the block in
    // the meantime, the wrong positions would be recorded.
    ReadPositions(first, count);
}
void WINAPI DrDrawElements(uint32_t mode, int32_t count, uint32_t type, const void *indices)
{
    DrLog(Words("DrawElements", {double(mode), double(count), double(type)}));
    g_seen.indexPointer = indices;
    // The size of one index: two bytes for shorts, four for ints, otherwise one.
    const uint32_t bytes = type == GL_UNSIGNED_SHORT ? 2 : type == GL_UNSIGNED_INT ? 4 : 1;
    if (reinterpret_cast<uintptr_t>(indices) > 0x10000)
        g_seen.indices.assign(static_cast<const uint8_t *>(indices),
                              static_cast<const uint8_t *>(indices) + uint32_t(count) * bytes);
}
void PatchDraws(__GlContext *gc)
{
    // The GL puts its own entries back when array state changes, so the tests call this again
    // after such calls have run.
    __GlProc *e = gc->tableA.entries;
    e[kGlSlotVertexPointer] = AsProc(DrVertexPointer);
    e[kGlSlotColorPointer] = AsProc(DrColorPointer);
    e[kGlSlotNormalPointer] = AsProc(DrNormalPointer);
    e[kGlSlotVertexAttribPointer] = AsProc(DrVertexAttribPointer);
    e[kGlSlotBindBuffer] = AsProc(DrBindBuffer);
    e[kGlSlotDrawArrays] = AsProc(DrDrawArrays);
    e[kGlSlotDrawElements] = AsProc(DrDrawElements);
}

TEST(MtDraws, PackedVerticesAlignEachArrayAndRoundTheVertexTo8)
{
    struct Case {
        const char *what;
        std::vector<std::tuple<uint32_t, int32_t, uint32_t>> arrays; // number, size, type
        uint32_t want;
    };
    // First case: three floats fill 0 to 11, the four colour bytes 12 to 15, so 16. With three
    // doubles added, 16 + 24 = 40. Two shorts are 4 bytes, rounded up to 8. In the attribute case
    // the vertex array's 32 bytes do not count at all, which leaves the two floats of attribute 0.
    const Case cases[] = {
        {"float3 vertex, ubyte4 colour", {{kMtArrayVertex, 3, GL_FLOAT}, {kMtArrayColor, 4, GL_UNSIGNED_BYTE}}, 16},
        {"and a double normal",
         {{kMtArrayVertex, 3, GL_FLOAT}, {kMtArrayColor, 4, GL_UNSIGNED_BYTE}, {kMtArrayNormal, 3, GL_DOUBLE}},
         40},
        {"short2 vertex", {{kMtArrayVertex, 2, GL_SHORT}}, 8},
        {"byte edge flag, float2 texture 3, double fog",
         {{kMtArrayEdgeFlag, 1, GL_UNSIGNED_BYTE}, {kMtArrayTexCoord + 3, 2, GL_FLOAT}, {kMtArrayFogCoord, 1, GL_DOUBLE}},
         24},
        {"attribute 0 over the vertex array", {{kMtArrayVertex, 4, GL_DOUBLE}, {kMtArrayAttrib, 2, GL_FLOAT}}, 8},
        {"nothing", {}, 0},
    };
    for (const Case &c : cases) {
        __MtArrayState s;
        __mtInitArrayState(&s);
        for (const auto &[number, size, type] : c.arrays) {
            // Sets the description alone; whether the array counts is decided by its bit in
            // enabledMask, set next.
            __mtSetArray(number, &s, 0, size, type, 0, 0x1000);
            s.enabledMask |= 1u << number;
        }
        EXPECT_EQ(__mtPackedVertexSize(&s), c.want) << c.what;
    }
}

// Draws through the worker into recording entries: which way each takes,
// what the worker's GL is given and what it reads.
TEST_F(MtContext, ArrayDrawsQueueCopyOrWaitAsTheirArraysLive)
{
    Watchdog watchdog;
    Open(true);
    PatchDraws(gc_);
    using C = ClientCalls;
    auto enable = C::At<void(WINAPI *)(uint32_t)>(kGlSlotEnableClientState);
    auto disable = C::At<void(WINAPI *)(uint32_t)>(kGlSlotDisableClientState);
    auto vertexPointer = C::At<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(kGlSlotVertexPointer);
    auto colorPointer = C::At<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(kGlSlotColorPointer);
    auto attribPointer =
        C::At<void(WINAPI *)(uint32_t, int32_t, uint32_t, uint8_t, int32_t, const void *)>(kGlSlotVertexAttribPointer);
    auto enableAttrib = C::At<void(WINAPI *)(uint32_t)>(kGlSlotEnableVertexAttribArray);
    auto disableAttrib = C::At<void(WINAPI *)(uint32_t)>(kGlSlotDisableVertexAttribArray);
    auto bindBuffer = C::At<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer);
    auto drawArrays = C::At<void(WINAPI *)(uint32_t, int32_t, int32_t)>(kGlSlotDrawArrays);
    auto drawElements = C::At<void(WINAPI *)(uint32_t, int32_t, uint32_t, const void *)>(kGlSlotDrawElements);
    auto multiDrawArrays =
        C::At<void(WINAPI *)(uint32_t, const int32_t *, const int32_t *, int32_t)>(kGlSlotMultiDrawArrays);
    static float positions[4][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    static uint8_t colours[4][4] = {{10, 11, 12, 13}, {20, 21, 22, 23}, {30, 31, 32, 33}, {40, 41, 42, 43}};
    static const uint16_t shortIndices[3] = {2, 0, 2};
    // Packed, one vertex is 12 bytes of position and 4 of colour, so the copied draw sets both
    // pointers with a stride of 16. Afterwards it sets the application's own again, with the
    // strides 12 and 4 that follow from its arrays.
    const std::string vp = Words("VertexPointer", {3, GL_FLOAT, 16}), cp = Words("ColorPointer", {4, GL_UNSIGNED_BYTE, 16});
    const std::string vpBack = Words("VertexPointer", {3, GL_FLOAT, 12}),
                      cpBack = Words("ColorPointer", {4, GL_UNSIGNED_BYTE, 4});
    // Takes away what the cases enable or bind, so that no case depends on the one before it.
    auto reset = [&] {
        for (uint32_t a : {GL_VERTEX_ARRAY, GL_COLOR_ARRAY})
            disable(a);
        disableAttrib(0);
        bindBuffer(GL_ARRAY_BUFFER, 0);
        bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    };
    auto clientArrays = [&] {
        vertexPointer(3, GL_FLOAT, 0, positions);
        colorPointer(4, GL_UNSIGNED_BYTE, 0, colours);
        enable(GL_VERTEX_ARRAY);
        enable(GL_COLOR_ARRAY);
    };
    struct Case {
        const char *what;
        std::function<void()> setUp, draw;
        std::vector<std::string> log;
        // The three ways a draw can go, as increases of the queue's counters: sent as a plain
        // record, sent with copied data, or sent while the client waits for the worker.
        uint32_t queued, copied, waited;
        std::vector<std::vector<float>> drawn;
    };
    // The vertices 0 and 2 as ReadPositions reports them: three position floats, then the four
    // colour bytes.
    const std::vector<float> v0 = {1, 2, 3, 10, 11, 12, 13}, v2 = {7, 8, 9, 30, 31, 32, 33};
    // The way follows from where the arrays live. Nothing to read or everything in buffers goes as
    // a plain record; client arrays are packed into a copy; a mix of both makes the client wait,
    // and so does a colour-index array.
    const Case cases[] = {
        {"no array enabled", [] {}, [&] { drawArrays(GL_TRIANGLES, 1, 3); },
         {Words("DrawArrays", {GL_TRIANGLES, 1, 3})}, 1, 0, 0, {}},
        {"client vertices, colours in a buffer: the worker reads them while the client waits",
         [&] {
             bindBuffer(GL_ARRAY_BUFFER, 5);
             colorPointer(4, GL_UNSIGNED_BYTE, 0, nullptr);
             // Unbound before the next pointer is given, so that one is an address in client
             // memory while the colours stay in buffer 5.
             bindBuffer(GL_ARRAY_BUFFER, 0);
             vertexPointer(3, GL_FLOAT, 0, positions);
             enable(GL_VERTEX_ARRAY);
             enable(GL_COLOR_ARRAY);
             g_seen.log.clear();
         },
         [&] { drawArrays(GL_TRIANGLES, 0, 3); }, {Words("DrawArrays", {GL_TRIANGLES, 0, 3})}, 0, 0, 1, {}},
        {"arrays in buffers, client indices: the indices copied",
         [&] {
             bindBuffer(GL_ARRAY_BUFFER, 5);
             vertexPointer(3, GL_FLOAT, 0, nullptr);
             enable(GL_VERTEX_ARRAY);
             g_seen.log.clear();
         },
         [&] { drawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, shortIndices); },
         {Words("DrawElements", {GL_TRIANGLES, 3, GL_UNSIGNED_SHORT})}, 0, 1, 0, {}},
        {"an element buffer: nothing copied",
         [&] {
             bindBuffer(GL_ARRAY_BUFFER, 5);
             vertexPointer(3, GL_FLOAT, 0, nullptr);
             enable(GL_VERTEX_ARRAY);
             bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 6);
             g_seen.log.clear();
         },
         [&] { drawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, reinterpret_cast<const void *>(8)); },
         {Words("DrawElements", {GL_TRIANGLES, 3, GL_UNSIGNED_SHORT})}, 1, 0, 0, {}},
        {"client arrays and indices {2, 0, 2}: three packed vertices drawn as arrays", clientArrays,
         [&] { drawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, shortIndices); },
         {cp, vp, Words("DrawArrays", {GL_TRIANGLES, 0, 3}), cpBack, vpBack}, 0, 1, 0, {v2, v0, v2}},
        {"client arrays with an array buffer bound: buffer 0 around the copied draw",
         [&] {
             clientArrays();
             // Bound after the pointers were given, so they remain client memory. The copied draw
             // has to bind buffer 0 around its own pointers, or the GL would read the block's
             // address as an offset into buffer 7.
             bindBuffer(GL_ARRAY_BUFFER, 7);
         },
         [&] { drawArrays(GL_TRIANGLES, 0, 3); },
         {Words("BindBuffer", {GL_ARRAY_BUFFER, 0}), cp, vp, Words("DrawArrays", {GL_TRIANGLES, 0, 3}), cpBack, vpBack,
          Words("BindBuffer", {GL_ARRAY_BUFFER, 7})},
         0, 1, 0, {v0, {4, 5, 6, 20, 21, 22, 23}, v2}},
        {"attribute 0 over the vertex array: only attribute 0 as the position",
         [&] {
             // Points the vertex array at the colour bytes on purpose. If the draw took its
             // positions from there, the result could not be {4, 5, 6}.
             vertexPointer(3, GL_FLOAT, 0, colours);
             enable(GL_VERTEX_ARRAY);
             attribPointer(0, 3, GL_FLOAT, 0, 0, positions);
             enableAttrib(0);
         },
         [&] { drawArrays(GL_POINTS, 1, 1); },
         {Words("VertexAttribPointer", {0, 3, GL_FLOAT, 16}), Words("DrawArrays", {GL_POINTS, 0, 1}),
          Words("VertexAttribPointer", {0, 3, GL_FLOAT, 12})},
         0, 1, 0, {{4, 5, 6}}},
        {"glMultiDrawArrays skips counts of 0 or less",
         [] {},
         [&] {
             // Entries 0 and 3 are drawn, as two separate glDrawArrays records, which is why two
             // queued draws are expected. The counts 0 and -1 yield none.
             static const int32_t firsts[4] = {0, 1, 2, 3}, counts[4] = {3, 0, -1, 2};
             multiDrawArrays(GL_LINES, firsts, counts, 4);
         },
         {Words("DrawArrays", {GL_LINES, 0, 3}), Words("DrawArrays", {GL_LINES, 3, 2})}, 2, 0, 0, {}},
        {"a colour-index array in client memory: waited for",
         [&] {
             clientArrays();
             C::At<void(WINAPI *)(uint32_t, int32_t, const void *)>(kGlSlotIndexPointer)(GL_FLOAT, 0, positions);
             enable(GL_INDEX_ARRAY);
         },
         [&] { drawArrays(GL_TRIANGLES, 0, 3); }, {Words("DrawArrays", {GL_TRIANGLES, 0, 3})}, 0, 0, 1, {}},
    };
    for (const Case &c : cases) {
        reset();
        disable(GL_INDEX_ARRAY);
        c.setUp();
        // The pointer and enable records must have run before the table is patched again, since
        // running them puts the GL's own draw entries back.
        __mtSync(context_);
        // The GL picks its draw entries anew as arrays are enabled.
        PatchDraws(gc_);
        // Starts empty, pointers included, so that whatever is recorded from here on was set up by
        // the draw itself.
        g_seen = {};
        const uint32_t queued = q_->drawsQueued, copied = q_->drawsCopied, waited = q_->drawsWaited;
        const uint32_t syncs = q_->syncCount;
        c.draw();
        if (c.waited) {
            // A draw that waits has been executed by the time its stub returns, so the log must
            // have its line now, before any sync.
            std::lock_guard<std::mutex> guard(g_seenLock);
            EXPECT_FALSE(g_seen.log.empty()) << c.what << ": drawn before the stub returned";
        }
        EXPECT_EQ(q_->syncCount, syncs) << c.what << ": no sync";
        __mtSync(context_);
        // The pointer calls the case made before the draw are not the draw's.
        std::vector<std::string> log;
        bool drawing = false;
        for (const std::string &line : g_seen.log) {
            // Collecting starts with the first line that can belong to the draw: the draw itself,
            // the binding of buffer 0, or a pointer with the packed layout.
            drawing |= line.rfind("Draw", 0) == 0 || line == Words("BindBuffer", {GL_ARRAY_BUFFER, 0}) || line == cp ||
                       line.rfind("VertexAttribPointer", 0) == 0;
            if (drawing)
                log.push_back(line);
        }
        EXPECT_EQ(log, c.log) << c.what;
        EXPECT_EQ(q_->drawsQueued - queued, c.queued) << c.what;
        EXPECT_EQ(q_->drawsCopied - copied, c.copied) << c.what;
        EXPECT_EQ(q_->drawsWaited - waited, c.waited) << c.what;
        if (!c.drawn.empty()) {
            EXPECT_EQ(g_seen.positions, c.drawn) << c.what;
        }
        // The case with copied indices. The bytes of {2, 0, 2} as 16-bit little-endian numbers are
        // 2, 0, 0, 0, 2, 0.
        if (c.copied && c.log.size() == 1 && c.log[0].rfind("DrawElements", 0) == 0) {
            EXPECT_NE(g_seen.indexPointer, shortIndices) << c.what << ": a copy";
            EXPECT_EQ(g_seen.indices, std::vector<uint8_t>({2, 0, 0, 0, 2, 0})) << c.what;
        }
    }
    reset();
    disable(GL_INDEX_ARRAY);
    __mtSync(context_);
}

// A copied draw whose pointer records would cross the command limit: the
// buffer is handed over before its block is reserved, so the block is not
// the one the next batch writes while the worker draws.
TEST_F(MtContext, ACopiedDrawCrossingTheCommandLimitDrawsItsOwnVertices)
{
    Watchdog watchdog;
    Open(true);
    PatchRecording(gc_);
    // Comes second, because both patches set the entry of glDrawArrays and this test needs the one
    // that reads vertices and can be held.
    PatchDraws(gc_);
    __mtSync(context_);
    // Small buffers, so that the limit can be reached with a few records and a reused block would
    // lie where the first one did.
    ASSERT_TRUE(__mtAllocBuffers(q_, 256, 4096));
    using C = ClientCalls;
    auto vertexPointer = C::At<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(kGlSlotVertexPointer);
    auto colorPointer = C::At<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(kGlSlotColorPointer);
    auto drawArrays = C::At<void(WINAPI *)(uint32_t, int32_t, int32_t)>(kGlSlotDrawArrays);
    static float first[3][3] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, second[3][3] = {{7, 7, 7}, {8, 8, 8}, {9, 9, 9}};
    static uint8_t colours[3][4] = {};
    vertexPointer(3, GL_FLOAT, 0, first);
    colorPointer(4, GL_UNSIGNED_BYTE, 0, colours);
    C::At<void(WINAPI *)(uint32_t)>(kGlSlotEnableClientState)(GL_VERTEX_ARRAY);
    C::At<void(WINAPI *)(uint32_t)>(kGlSlotEnableClientState)(GL_COLOR_ARRAY);
    __mtSync(context_);
    // The pointer and enable records above have run and changed the GL's entries, hence the second
    // patch.
    PatchDraws(gc_);
    // Records up to 24 bytes below the limit.
    while (*q_->clientLimit - *q_->clientCursor > 24)
        LineWidth(1);
    {
        std::lock_guard<std::mutex> guard(g_latchLock);
        // Armed under the lock, before the draw is queued. The two report flags are reset in the
        // same step.
        g_holdDraw = true;
        g_drawHeld = g_drawReleased = false;
    }
    g_seen = {};
    // The pointer record alone takes 24 bytes, which is all that is left below the limit, so the
    // buffer has to change hands around this draw.
    drawArrays(GL_TRIANGLES, 0, 3);
    Flush();
    {
        // The worker holds the first draw while the client draws again.
        std::unique_lock<std::mutex> guard(g_latchLock);
        // From here the worker is inside the first draw and has not read its vertices yet.
        g_latchChanged.wait(guard, [] { return g_drawHeld; });
    }
    vertexPointer(3, GL_FLOAT, 0, second);
    // Copies the second set of vertices while the first is still unread. If both copies came from
    // the same place, the first draw would show the 7s, 8s and 9s.
    drawArrays(GL_TRIANGLES, 0, 3);
    {
        std::lock_guard<std::mutex> guard(g_latchLock);
        g_drawReleased = true;
    }
    g_latchChanged.notify_all();
    __mtSync(context_);
    // Three vertices of each draw, in the order they were queued.
    ASSERT_EQ(g_seen.positions.size(), 6u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(g_seen.positions[size_t(i)][0], first[i][0]) << "the first draw's vertex " << i;
        EXPECT_EQ(g_seen.positions[size_t(3 + i)][0], second[i][0]) << "the second draw's vertex " << i;
    }
    ASSERT_TRUE(__mtAllocBuffers(q_, 0x100000, 0x200000));
}

// Triangles from client arrays, by glDrawArrays and by glDrawElements with
// client indices, through the copying draws: pixel for pixel the frame the
// same calls draw single-threaded, however the memory changes after them.
void DrawClientArrayTriangles(const __GlDispatchTable &table)
{
    auto at = [&](uint32_t slot) { return reinterpret_cast<void *>(table.entries[slot]); };
    float vertices[12], colours[18];
    // Both triangles lie in one pair of arrays: vertex i of triangle t is entry 3t + i.
    for (int t = 0; t < 2; t++)
        for (int i = 0; i < 3; i++) {
            const gl_first_triangles::Point &p = gl_first_triangles::kTriangles[t].p[i];
            vertices[2 * (3 * t + i)] = p.x, vertices[2 * (3 * t + i) + 1] = p.y;
            colours[3 * (3 * t + i)] = p.r, colours[3 * (3 * t + i) + 1] = p.g, colours[3 * (3 * t + i) + 2] = p.b;
        }
    // Selects entries 3 to 5, the second triangle; the first one is drawn by glDrawArrays.
    uint8_t indices[3] = {3, 4, 5};
    reinterpret_cast<void(WINAPI *)(float, float, float, float)>(at(kGlSlotClearColor))(0, 0, 0, 0);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotClear))(GL_COLOR_BUFFER_BIT);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotEnableClientState))(GL_VERTEX_ARRAY);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotEnableClientState))(GL_COLOR_ARRAY);
    reinterpret_cast<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(at(kGlSlotVertexPointer))(2, GL_FLOAT, 0, vertices);
    reinterpret_cast<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(at(kGlSlotColorPointer))(3, GL_FLOAT, 0, colours);
    reinterpret_cast<void(WINAPI *)(uint32_t, int32_t, int32_t)>(at(kGlSlotDrawArrays))(GL_TRIANGLES, 0, 3);
    reinterpret_cast<void(WINAPI *)(uint32_t, int32_t, uint32_t, const void *)>(at(kGlSlotDrawElements))(
        GL_TRIANGLES, 3, GL_UNSIGNED_BYTE, indices);
    // Overwritten straight after the draws and before the finish. A worker that read the
    // application's memory later would find vertices at the origin and indices of 0, and the frame
    // would differ from the direct one.
    std::memset(vertices, 0, sizeof vertices);
    std::memset(indices, 0, sizeof indices);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotDisableClientState))(GL_COLOR_ARRAY);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotDisableClientState))(GL_VERTEX_ARRAY);
    reinterpret_cast<void(WINAPI *)()>(at(kGlSlotFinish))();
}

TEST_F(MtContext, ClientArrayTrianglesThroughTheCopyingDrawsEqualThemDrawnSingleThreaded)
{
    Watchdog watchdog;
    Open(true);
    simhw::Adapter *board = simdxgk::Hardware(index_);
    ASSERT_NE(board, nullptr);
    simhw::CommandEngine *attached = simhw::CommandEngine::Of(*board);
    simhw::CommandEngine &engine = attached ? *attached : simhw::CommandEngine::AttachTo(*board);
    const CilView *back = __glHwContextOf(gc_)->state.targets.colour[0];
    ASSERT_NE(back, nullptr);
    const uint32_t width = back->resource->subresources[0].width, height = back->resource->subresources[0].height;
    const uint32_t syncs = q_->syncCount;
    DrawClientArrayTriangles(*static_cast<const __GlDispatchTable *>(__mtClientProcTable()));
    EXPECT_EQ(q_->syncCount, syncs) << "no wait: both draws copied";
    // One copy for the draw by arrays and one for the draw by indices.
    EXPECT_EQ(q_->drawsCopied, 2u);
    __mtSync(context_);
    EXPECT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    const std::vector<uint32_t> queued = ReadBackBuffer(engine, width, height);
    DrawClientArrayTriangles(__glStubProcTable());
    EXPECT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    const std::vector<uint32_t> direct = ReadBackBuffer(engine, width, height);
    ASSERT_EQ(queued.size(), size_t(width) * height);
    ASSERT_EQ(direct.size(), queued.size());
    uint32_t differ = 0, covered = 0;
    for (size_t i = 0; i < direct.size(); i++)
        differ += direct[i] != queued[i], covered += queued[i] != 0;
    EXPECT_EQ(differ, 0u);
    // Twice the share asked of a single triangle elsewhere, so that one missing triangle is
    // noticed.
    EXPECT_GT(covered, width * height / 4) << "both triangles";
}

// ---- Client memory ---------------------------------------------------------------------

std::vector<uint32_t> g_calledLists;
void WINAPI DrCallList(uint32_t list)
{
    // Shares the lock of the draw log. The test reads the list after a sync and clears it before
    // the next call is queued.
    std::lock_guard<std::mutex> guard(g_seenLock);
    g_calledLists.push_back(list);
}

// glCallLists reads the application's array before it returns: one
// glCallList record per name, the list base added; what the GL refuses
// reaches it.
TEST_F(MtContext, CallListsExpandIntoOneRecordPerNameOnTheClient)
{
    Watchdog watchdog;
    Open(true);
    using C = ClientCalls;
    auto callLists = C::At<void(WINAPI *)(int32_t, uint32_t, const void *)>(kGlSlotCallLists);
    auto listBase = C::At<void(WINAPI *)(uint32_t)>(kGlSlotListBase);
    struct Case {
        uint32_t type;
        std::vector<uint8_t> bytes;
        int32_t n;
        std::vector<uint32_t> want; // with base 10
    };
    // Lays values out in memory as an application's array of that type would have them.
    auto bytesOf = [](auto... values) {
        std::vector<uint8_t> b;
        auto add = [&](auto v) {
            const auto *p = reinterpret_cast<const uint8_t *>(&v);
            b.insert(b.end(), p, p + sizeof v);
        };
        (add(values), ...);
        return b;
    };
    // GL_2_BYTES and its relatives put the high byte first: {1, 2} is 258, with the base 268; {0,
    // 3} gives 13. Floats are cut towards zero: 2.9 gives 2 and so 12, -1.5 gives -1 and so 9.
    // Signed types may go below zero and are brought back by the base: -10 + 10 = 0.
    const Case cases[] = {
        {GL_2_BYTES, {1, 2, 0, 3, 1, 0}, 3, {268, 13, 266}},
        {GL_BYTE, bytesOf(int8_t(-3), int8_t(4)), 2, {7, 14}},
        {GL_UNSIGNED_BYTE, bytesOf(uint8_t(200), uint8_t(1)), 2, {210, 11}},
        {GL_SHORT, bytesOf(int16_t(-5), int16_t(300)), 2, {5, 310}},
        {GL_UNSIGNED_SHORT, bytesOf(uint16_t(60000)), 1, {60010}},
        {GL_INT, bytesOf(int32_t(-10), int32_t(70000)), 2, {0, 70010}},
        {GL_UNSIGNED_INT, bytesOf(uint32_t(5)), 1, {15}},
        {GL_FLOAT, bytesOf(2.9f, -1.5f), 2, {12, 9}},
        {GL_3_BYTES, {1, 0, 2}, 1, {65536 + 2 + 10}},
        {GL_4_BYTES, {0, 1, 0, 3}, 1, {65536 + 3 + 10}},
    };
    listBase(10);
    __mtSync(context_);
    // Installed after the list base has run. What reaches this entry are single names with the
    // base already added, one per element.
    gc_->tableA.entries[kGlSlotCallList] = AsProc(DrCallList);
    for (const Case &c : cases) {
        g_calledLists.clear();
        std::vector<uint8_t> lists = c.bytes;
        const uint32_t syncs = q_->syncCount;
        callLists(c.n, c.type, lists.data());
        std::fill(lists.begin(), lists.end(), 0xEE); // the application reuses its array at once
        EXPECT_EQ(q_->syncCount, syncs) << std::hex << c.type << ": no wait";
        __mtSync(context_);
        EXPECT_EQ(g_calledLists, c.want) << std::hex << c.type;
    }
    // A negative count or a type outside the ten: the GL's error, no list.
    g_calledLists.clear();
    // Fetches any error left over, so that the two read below belong to the refused calls.
    GetError();
    const uint8_t one[4] = {1, 0, 0, 0};
    callLists(-1, GL_UNSIGNED_BYTE, one);
    EXPECT_EQ(GetError(), gl::GL_INVALID_VALUE);
    callLists(1, GL_DOUBLE, one);
    EXPECT_EQ(GetError(), gl::GL_INVALID_ENUM);
    EXPECT_TRUE(g_calledLists.empty());
}

// The image copies: the bytes the GL's unpack reads under the pixel store,
// the skips included and the image height left to 3D images, with room for
// the last row's padding.
TEST_F(MtContext, ImageCopiesHoldEveryByteTheUnpackReads)
{
    Watchdog watchdog;
    Open(true);
    using C = ClientCalls;
    auto storei = C::At<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotPixelStorei);
    struct Case {
        const char *what;
        int32_t width, height;
        uint32_t format, type;
        int32_t alignment, rowLength, skipPixels, skipRows, imageHeight;
        // read is what the unpack touches, from the pointer to the last byte; room is the size to
        // reserve, with whole rows throughout.
        uint64_t read, room;
    };
    // Three RGB pixels are 9 bytes, a row 12 under alignment 4. Two rows read 12 + 9 = 21 and need
    // 24. Row length 5 makes rows of 16: 16 + 9 = 25 and 32. Skipping two pixels and a row: 6 + 2
    // x 12 + 9 = 39, and 6 + 3 x 12 = 42. A bitmap row of 10 bits is 2 bytes, three of them 6.
    const Case cases[] = {
        {"3 x 2 RGB, alignment 4", 3, 2, GL_RGB, GL_UNSIGNED_BYTE, 4, 0, 0, 0, 0, 21, 24},
        {"row length 5", 3, 2, GL_RGB, GL_UNSIGNED_BYTE, 4, 5, 0, 0, 0, 25, 32},
        {"skip 2 pixels and 1 row", 3, 2, GL_RGB, GL_UNSIGNED_BYTE, 4, 0, 2, 1, 0, 39, 42},
        {"an image height is for 3D images", 3, 2, GL_RGB, GL_UNSIGNED_BYTE, 4, 0, 0, 0, 9, 21, 24},
        {"bitmap 10 x 3, alignment 1", 10, 3, GL_COLOR_INDEX, GL_BITMAP, 1, 0, 0, 0, 0, 6, 6},
        {"2 x 2 float RGBA, alignment 8", 2, 2, GL_RGBA, GL_FLOAT, 8, 0, 0, 0, 0, 64, 64},
        {"packed 5_6_5", 3, 1, GL_RGB, 0x8363, 4, 0, 0, 0, 0, 6, 8},
        {"no pixels", 0, 2, GL_RGB, GL_UNSIGNED_BYTE, 4, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        storei(GL_UNPACK_ALIGNMENT, c.alignment);
        storei(GL_UNPACK_ROW_LENGTH, c.rowLength);
        storei(GL_UNPACK_SKIP_PIXELS, c.skipPixels);
        storei(GL_UNPACK_SKIP_ROWS, c.skipRows);
        storei(GL_UNPACK_IMAGE_HEIGHT, c.imageHeight);
        uint64_t room = 0;
        // Depth 1 and false say that this is not a 3D image, so the image height of 9 in one of
        // the cases must make no difference.
        EXPECT_EQ(__mtUnpackImageSize(q_, c.width, c.height, 1, c.format, c.type, false, &room), c.read) << c.what;
        EXPECT_EQ(room, c.room) << c.what;
    }
    // A pixel-store push and pop bring the shadow back with the GL's state.
    auto push = C::At<void(WINAPI *)(uint32_t)>(kGlSlotPushClientAttrib);
    auto pop = C::At<void(WINAPI *)()>(kGlSlotPopClientAttrib);
    storei(GL_UNPACK_ALIGNMENT, 1);
    storei(GL_UNPACK_SKIP_ROWS, 3);
    // Only the pixel store is saved. The alignment and the skipped rows changed after this must be
    // back at 1 and 3 after the pop.
    push(GL_CLIENT_PIXEL_STORE_BIT);
    storei(GL_UNPACK_ALIGNMENT, 8);
    storei(GL_UNPACK_SKIP_ROWS, 0);
    pop();
    EXPECT_EQ(q_->unpackAlignment, 1);
    EXPECT_EQ(q_->unpackSkipRows, 3);
    storei(GL_UNPACK_SKIP_ROWS, 0);
    storei(GL_UNPACK_ALIGNMENT, 4);

    // Through the worker: the copy's bytes, the application's memory reused
    // at once; an unpack buffer bound passes the offset on.
    storei(GL_UNPACK_ALIGNMENT, 1);
    __mtSync(context_);
    PatchRecording(gc_);
    // Exactly the 6 bytes the unpack reads: any byte more is an overflow.
    uint8_t bitmap[6] = {0xA1, 0xB2, 3, 4, 5, 6};
    C::At<void(WINAPI *)(int32_t, int32_t, float, float, float, float, const uint8_t *)>(kGlSlotBitmap)(
        10, 3, 0, 0, 0, 0, bitmap);
    // Cleared as soon as the call returns. The worker has not necessarily run the record yet, so
    // the values recorded must come from a copy.
    std::memset(bitmap, 0, sizeof bitmap);
    C::At<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(GL_PIXEL_UNPACK_BUFFER, 4);
    __mtSync(context_);
    gc_->tableA.entries[kGlSlotBindBuffer] = AsProc(DrBindBuffer);
    const std::vector<Call> calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().name, "Bitmap");
    // Values 6 and 7 are the first two bytes of the bitmap as the entry read them.
    EXPECT_EQ(calls.back().values[6], 0xA1);
    EXPECT_EQ(calls.back().values[7], 0xB2);
    EXPECT_NE(calls.back().address, static_cast<const void *>(bitmap)) << "a copy";
    ClearCalls();
    const uint8_t *offset = reinterpret_cast<const uint8_t *>(uintptr_t(16));
    const uint8_t *seen = nullptr;
    struct Hook {
        // Keeps the address without looking behind it, because in this part it is the offset 16
        // and not memory.
        static void WINAPI Bitmap(int32_t, int32_t, float, float, float, float, const uint8_t *p)
        {
            Record("Bitmap", {}, p);
        }
    };
    gc_->tableA.entries[kGlSlotBitmap] = AsProc(Hook::Bitmap);
    C::At<void(WINAPI *)(int32_t, int32_t, float, float, float, float, const uint8_t *)>(kGlSlotBitmap)(
        10, 3, 0, 0, 0, 0, offset);
    __mtSync(context_);
    ASSERT_EQ(Calls().size(), 1u);
    seen = static_cast<const uint8_t *>(Calls()[0].address);
    EXPECT_EQ(seen, offset) << "an unpack buffer's offset as given";
}

// glShaderSource: the strings joined into one, each to its length or its
// end, arriving as a single string the application may free at once.
TEST_F(MtContext, ShaderStringsArriveAsOne)
{
    Watchdog watchdog;
    Open(true);
    __mtSync(context_);
    PatchRecording(gc_);
    char a[] = "uniform", b[] = " float x;", c[] = "\nvoid main(){}//tail";
    const char *strings[3] = {a, b, c};
    // The first string is limited to 7 characters, the second runs to its terminator because its
    // length is negative, and the third is cut after 14, which drops the "//tail".
    const int32_t lengths[3] = {7, -1, 14};
    ClientCalls::At<void(WINAPI *)(uint32_t, int32_t, const char *const *, const int32_t *)>(kGlSlotShaderSource)(
        5, 3, strings, lengths);
    // Changes the first string before the worker is known to have run, so the text must have been
    // joined when the stub returned.
    std::memset(a, 'z', sizeof a - 1);
    __mtSync(context_);
    const std::vector<Call> calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].values, (std::vector<double>{5, 1, 0})) << "count 1, no lengths";
    EXPECT_EQ(calls[0].text, "uniform float x;\nvoid main(){}");
}

// ---- Values carried inline, in place and expanded on the client -----------------

// What the worker's entry of an inline call received: its leading
// parameters and the bytes its pointer led to, read during the call.
struct InlineSeen {
    uint32_t calls = 0;
    // The one or two parameters before the pointer; the second is 0 for an entry that has just
    // one.
    uint32_t lead[2] = {};
    std::vector<uint8_t> bytes;
    const void *address = nullptr;
};
std::mutex g_inlineLock;
InlineSeen g_inline;
// How many bytes the entry copies from its pointer. The test sets it before it queues the call,
// since the worker reads it.
size_t g_inlineBytes = 0;

void SeeInline(uint32_t a, uint32_t b, const void *p)
{
    std::lock_guard<std::mutex> guard(g_inlineLock);
    // Counted, so that a test can see that a queued call ran exactly once.
    g_inline.calls++;
    g_inline.lead[0] = a, g_inline.lead[1] = b;
    g_inline.address = p;
    const auto *from = static_cast<const uint8_t *>(p);
    g_inline.bytes.assign(from, from + g_inlineBytes);
}
void WINAPI InlineOneLead(uint32_t a, const void *p)
{
    SeeInline(a, 0, p);
}
void WINAPI InlineTwoLeads(uint32_t a, uint32_t b, const void *p)
{
    SeeInline(a, b, p);
}
InlineSeen TakeInline()
{
    std::lock_guard<std::mutex> guard(g_inlineLock);
    // Hands over what was seen and empties the store in one step under the lock, so the next case
    // starts from zero calls.
    InlineSeen seen = g_inline;
    g_inline = {};
    return seen;
}

TEST_F(MtContext, InlineValuesFollowTheirParameterNameIntoTheRecord)
{
    Watchdog watchdog;
    Open(true);
    __mtSync(context_);
    struct Case {
        const char *what;
        uint32_t slot;
        bool twoLeads;
        uint32_t a, b;
        uint32_t count;
        bool doubles;
        // The size of the record: 4 header bytes, 4 or 8 for the leading parameters and the
        // values, rounded up to a multiple of 8.
        int16_t size;
    };
    // The number of values depends on the parameter name. A spot direction has three, so 4 + 8 +
    // 12 = 24; a light position four, so 28, rounded to 32; a fog density one, so 4 + 4 + 4 = 12,
    // rounded to 16. Doubles start at 16: four of them give 48, one gives 24.
    const Case cases[] = {
        {"spot direction", kGlSlotLightfv, true, 0x4000, 0x1204, 3, false, 24},
        {"spot exponent", kGlSlotLightfv, true, 0x4000, 0x1205, 1, false, 16},
        {"light position", kGlSlotLightiv, true, 0x4001, 0x1203, 4, false, 32},
        {"environment colour", kGlSlotTexEnvfv, true, 0x2300, 0x2201, 4, false, 32},
        {"environment colour of another target", kGlSlotTexEnvfv, true, 0x8500, 0x2201, 1, false, 16},
        {"environment mode", kGlSlotTexEnviv, true, 0x2300, 0x2200, 1, false, 16},
        {"fog colour", kGlSlotFogfv, false, 0x0B66, 0, 4, false, 24},
        {"fog density", kGlSlotFogiv, false, 0x0B62, 0, 1, false, 16},
        {"light model ambient", kGlSlotLightModelfv, false, 0x0B53, 0, 4, false, 24},
        {"light model two-sided", kGlSlotLightModeliv, false, 0x0B52, 0, 1, false, 16},
        {"distance attenuation", kGlSlotPointParameterfv, false, 0x8129, 0, 3, false, 24},
        {"point size minimum", kGlSlotPointParameteriv, false, 0x8126, 0, 1, false, 16},
        {"colour indexes", kGlSlotMaterialfv, true, 0x0404, 0x1603, 3, false, 24},
        {"ambient and diffuse", kGlSlotMaterialiv, true, 0x0404, 0x1602, 4, false, 32},
        {"shininess", kGlSlotMaterialfv, true, 0x0404, 0x1601, 1, false, 16},
        {"border colour", kGlSlotTexParameterIuiv, true, 0x0DE1, 0x1004, 4, false, 32},
        {"border colour (float)", kGlSlotTexParameterfv, true, 0x0DE1, 0x1004, 4, false, 32},
        {"minification filter", kGlSlotTexParameteriv, true, 0x0DE1, 0x2801, 1, false, 16},
        {"signed border colour", kGlSlotTexParameterIiv, true, 0x0DE1, 0x1004, 4, false, 32},
        {"object plane", kGlSlotTexGenfv, true, 0x2000, 0x2501, 4, false, 32},
        {"generation mode", kGlSlotTexGeniv, true, 0x2001, 0x2500, 1, false, 16},
        {"eye plane of doubles", kGlSlotTexGendv, true, 0x2002, 0x2502, 4, true, 48},
        {"generation mode as a double", kGlSlotTexGendv, true, 0x2002, 0x2500, 1, true, 24},
        {"convolution border colour", kGlSlotConvolutionParameteriv, true, 0x8010, 0x8154, 4, false, 32},
        {"convolution scale", kGlSlotConvolutionParameterfv, true, 0x8010, 0x8014, 4, false, 32},
        {"convolution border mode", kGlSlotConvolutionParameterfv, true, 0x8010, 0x8013, 1, false, 16},
    };
    for (const Case &c : cases) {
        gc_->tableA.entries[c.slot] = c.twoLeads ? AsProc(InlineTwoLeads) : AsProc(InlineOneLead);
        const size_t element = c.doubles ? 8 : 4;
        g_inlineBytes = c.count * element;
        // Eight values, of which only the parameter's count may travel.
        alignas(8) uint8_t values[64];
        // Different bytes throughout, so values shifted by an element would not match.
        for (size_t i = 0; i < sizeof values; i++)
            values[i] = uint8_t(0x30 + i);
        const std::vector<uint8_t> sent(values, values + g_inlineBytes);
        uint8_t *const before = *q_->clientCursor;
        // syncCalls counts the calls that ran on the client after a sync, so an unchanged count
        // means that the call was queued.
        const uint32_t syncs = q_->syncCalls;
        if (c.twoLeads)
            ClientCalls::At<void(WINAPI *)(uint32_t, uint32_t, const void *)>(c.slot)(c.a, c.b, values);
        else
            ClientCalls::At<void(WINAPI *)(uint32_t, const void *)>(c.slot)(c.a, values);
        std::memset(values, 0xEE, sizeof values); // the application reuses its array at once
        EXPECT_EQ(q_->syncCalls, syncs) << c.what;
        __MtCommand header;
        std::memcpy(&header, before, sizeof header);
        EXPECT_EQ(header.opcode, OpcodeOf(c.slot)) << c.what;
        EXPECT_EQ(header.size, c.size) << c.what;
        // Where the values start: after one leading parameter at 8, after two at 12, and for
        // doubles at 16, the next multiple of 8.
        const uint32_t at = !c.twoLeads ? 8 : c.doubles ? 16 : 12;
        EXPECT_EQ(std::vector<uint8_t>(before + at, before + at + g_inlineBytes), sent) << c.what;
        __mtSync(context_);
        // Both the bytes in the record and the bytes seen by the worker's entry are compared, so a
        // fault in the stub can be told from one in the executor.
        const InlineSeen seen = TakeInline();
        ASSERT_EQ(seen.calls, 1u) << c.what;
        EXPECT_EQ(seen.lead[0], c.a) << c.what;
        EXPECT_EQ(seen.lead[1], c.b) << c.what;
        EXPECT_EQ(seen.bytes, sent) << c.what;
    }

    // glDrawBuffers and glBindAttribLocation inline up to what the command
    // buffer's slack holds; beyond that the GL's own call runs on the client.
    gc_->tableA.entries[kGlSlotDrawBuffers] = AsProc(InlineOneLead);
    gc_->tableA.entries[kGlSlotBindAttribLocation] = AsProc(InlineTwoLeads);
    uint32_t buffers[80];
    for (uint32_t i = 0; i < 80; i++)
        buffers[i] = 0x8CE0 + i;
    const std::string longest(251, 'n');
    struct Slack {
        const char *what;
        bool names;
        uint32_t length; // buffers, or characters of the name
        int16_t size;    // 0: not queued
    };
    // The largest record that is queued has 264 bytes. Sixty-four buffers need 4 + 4 + 256 = 264,
    // and one more is too many. A name needs its terminator: 251 characters make 4 + 8 + 252 =
    // 264, and 252 do not fit.
    const Slack slack[] = {
        {"three buffers", false, 3, 24},   {"sixty-four buffers", false, 64, 264}, {"sixty-five buffers", false, 65, 0},
        {"a short name", true, 8, 24},     {"a name of 251", true, 251, 264},      {"a name of 252", true, 252, 0},
    };
    for (const Slack &c : slack) {
        std::string name(c.length, 'n');
        // The name's terminator is among the bytes that must arrive, because the entry reads the
        // name as a string.
        g_inlineBytes = c.names ? c.length + 1 : 4 * c.length;
        uint8_t *const before = *q_->clientCursor;
        const uint32_t syncs = q_->syncCalls;
        if (c.names)
            ClientCalls::At<void(WINAPI *)(uint32_t, uint32_t, const char *)>(kGlSlotBindAttribLocation)(3, 5,
                                                                                                    name.c_str());
        else
            ClientCalls::At<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDrawBuffers)(int32_t(c.length), buffers);
        if (c.size) {
            __MtCommand header;
            std::memcpy(&header, before, sizeof header);
            EXPECT_EQ(header.size, c.size) << c.what;
            EXPECT_EQ(*q_->clientCursor, before + c.size) << c.what;
            EXPECT_EQ(q_->syncCalls, syncs) << c.what;
            __mtSync(context_);
        } else {
            // Too long for a record, so the stub syncs and calls the GL itself. The entry has then
            // run by the time the stub returns, and no further sync is needed.
            EXPECT_EQ(q_->syncCalls, syncs + 1) << c.what << ": the client's own call";
        }
        const InlineSeen seen = TakeInline();
        ASSERT_EQ(seen.calls, 1u) << c.what;
        if (c.names) {
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(seen.bytes.data())), name) << c.what;
            EXPECT_EQ(seen.lead[0], 3u);
            EXPECT_EQ(seen.lead[1], 5u);
        } else {
            EXPECT_EQ(seen.lead[0], c.length) << c.what;
            EXPECT_EQ(std::memcmp(seen.bytes.data(), buffers, 4 * c.length), 0) << c.what;
        }
    }
    // A count the GL refuses reaches the GL as given, from the client.
    const uint32_t syncs = q_->syncCalls;
    // No bytes to read, since a negative count gives no length to copy.
    g_inlineBytes = 0;
    ClientCalls::At<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDrawBuffers)(-1, buffers);
    EXPECT_EQ(q_->syncCalls, syncs + 1);
    // The entry sees the same -1 that the application passed; the stub neither corrects nor
    // swallows it.
    EXPECT_EQ(TakeInline().lead[0], uint32_t(-1));
}

// The calls whose sizes the client does not compute: the record carries the
// application's pointer and the stub returns once the worker has run it.
void WINAPI InPlaceReadPixels(int32_t, int32_t, int32_t w, int32_t h, uint32_t, uint32_t, void *pixels)
{
    Record("ReadPixels", {double(w), double(h)}, pixels);
    // Writes into the application's memory from the worker: four bytes for each pixel, as the test
    // asks for RGBA bytes.
    std::memset(pixels, 0x7C, size_t(w) * size_t(h) * 4);
}
void WINAPI InPlacePixelMapfv(uint32_t map, int32_t size, const float *values)
{
    // The first and the last element, read during the call, so the whole map had to be valid then.
    Record("PixelMapfv", {double(map), double(size), values[0], values[size - 1]}, values);
}
void WINAPI InPlaceMap1d(uint32_t target, double u1, double u2, int32_t stride, int32_t order, const double *points)
{
    Record("Map1d", {double(target), u1, u2, double(stride), double(order), points[0]}, points);
}

TEST_F(MtContext, InPlaceCallsReturnOnceTheWorkerHasUsedTheApplicationsMemory)
{
    Watchdog watchdog;
    Open(true);
    __mtSync(context_);
    gc_->tableA.entries[kGlSlotReadPixels] = AsProc(InPlaceReadPixels);
    gc_->tableA.entries[kGlSlotPixelMapfv] = AsProc(InPlacePixelMapfv);
    gc_->tableA.entries[kGlSlotMap1d] = AsProc(InPlaceMap1d);
    ClearCalls();
    const uint32_t syncs = q_->syncCalls;
    // 3 x 2 pixels of 4 bytes, 24 in all, and zero to begin with, so the bytes found later were
    // written by the entry.
    std::vector<uint8_t> pixels(4 * 3 * 2, 0);
    ClientCalls::At<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void *)>(kGlSlotReadPixels)(
        1, 2, 3, 2, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    EXPECT_EQ(q_->syncState, 1u) << "waited for the worker";
    EXPECT_EQ(pixels, std::vector<uint8_t>(pixels.size(), 0x7C)) << "written before the stub returned";
    float map[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    ClientCalls::At<void(WINAPI *)(uint32_t, int32_t, const float *)>(kGlSlotPixelMapfv)(0x0C72, 4, map);
    EXPECT_EQ(q_->syncState, 1u);
    // Cleared right after the stub returned. The recorded 0.25 and 1.0 show that the worker had
    // read the map before.
    std::memset(map, 0, sizeof map);
    double points[3] = {1.5, 2.5, 3.5};
    ClientCalls::At<void(WINAPI *)(uint32_t, double, double, int32_t, int32_t, const double *)>(kGlSlotMap1d)(
        0x0D97, -1.0, 2.0, 3, 1, points);
    EXPECT_EQ(q_->syncCalls, syncs) << "queued, not run on the client";
    const std::vector<Call> calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].name, "ReadPixels");
    // The entry got the application's own pointer and ran on another thread, so this was neither a
    // copy nor a call made by the client.
    EXPECT_EQ(calls[0].address, static_cast<const void *>(pixels.data())) << "the application's own memory";
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[1].values, (std::vector<double>{0x0C72, 4, 0.25, 1.0})) << "read before the stub returned";
    EXPECT_EQ(calls[2].values, (std::vector<double>{0x0D97, -1.0, 2.0, 3, 1, 1.5}));
    EXPECT_EQ(calls[2].address, static_cast<const void *>(points));
}

// Raised by the worker's entry and read by the test; atomic, so neither side needs a lock.
std::atomic<uint32_t> g_arrayElements{0};
void WINAPI CountArrayElement(int32_t)
{
    g_arrayElements++;
}

// glArrayElement over client arrays becomes the element's immediate-mode
// records in the client, the vertex last; over buffer objects it goes as
// its own record; over a mix the worker reads the client arrays while the
// stub waits.
TEST_F(MtContext, ArrayElementsExpandOnTheClientOrGoAsTheirRecord)
{
    Watchdog watchdog;
    Open(true);
    using C = ClientCalls;
    auto enable = C::At<void(WINAPI *)(uint32_t)>(kGlSlotEnableClientState);
    auto disable = C::At<void(WINAPI *)(uint32_t)>(kGlSlotDisableClientState);
    auto pointer = [](uint32_t slot, int32_t size, uint32_t type, int32_t stride, const void *p) {
        C::At<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(slot)(size, type, stride, p);
    };
    auto element = C::At<void(WINAPI *)(int32_t)>(kGlSlotArrayElement);
    auto bindBuffer = C::At<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer);
    __mtSync(context_);
    // Installed after the sync, when the worker is idle. The count tells an expanded element,
    // which does not reach this entry, from one that was queued as itself.
    gc_->tableA.entries[kGlSlotArrayElement] = AsProc(CountArrayElement);
    gc_->tableA.entries[kGlSlotBindBuffer] = AsProc(DrBindBuffer);
    g_arrayElements = 0;

    // Two elements per array, so element 1 is the second half of each: the position {3, 4}, the
    // colour {50, 60, 70, 80} and the normal {7, 8, 9}.
    const float vertices[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t colours[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    const int16_t normals[6] = {-1, -2, -3, 7, 8, 9};
    pointer(kGlSlotVertexPointer, 2, GL_FLOAT, 0, vertices);
    pointer(kGlSlotColorPointer, 4, GL_UNSIGNED_BYTE, 0, colours);
    C::At<void(WINAPI *)(uint32_t, int32_t, const void *)>(kGlSlotNormalPointer)(GL_SHORT, 0, normals);
    enable(GL_VERTEX_ARRAY);
    enable(GL_COLOR_ARRAY);
    enable(GL_NORMAL_ARRAY);
    __mtSync(context_);
    uint8_t *at = *q_->clientCursor;
    const uint32_t syncs = q_->syncCount;
    element(1);
    EXPECT_EQ(q_->syncCount, syncs) << "no wait";
    struct Want {
        uint32_t slot;
        std::vector<uint8_t> bytes;
    };
    auto bytesOf = [](const void *p, size_t n) {
        const auto *b = static_cast<const uint8_t *>(p);
        return std::vector<uint8_t>(b, b + n);
    };
    // Attributes come before the vertex, since in immediate mode the vertex takes the values
    // current at that moment. Each array type has its own record: shorts become glNormal3sv, bytes
    // glColor4ubv and two floats glVertex2fv.
    const Want wants[] = {
        {kGlSlotNormal3sv, bytesOf(normals + 3, 6)},
        {kGlSlotColor4ubv, bytesOf(colours + 4, 4)},
        {kGlSlotVertex2fv, bytesOf(vertices + 2, 8)},
    };
    for (const Want &w : wants) {
        __MtCommand header;
        std::memcpy(&header, at, sizeof header);
        ASSERT_EQ(header.opcode, OpcodeOf(w.slot)) << kGlSlotNames[w.slot];
        // The components side by side from byte 4.
        EXPECT_EQ(std::vector<uint8_t>(at + 4, at + 4 + w.bytes.size()), w.bytes) << kGlSlotNames[w.slot];
        // Steps by the size each record states. The check after the loop then shows that exactly
        // these three were written.
        at += header.size;
    }
    EXPECT_EQ(at, *q_->clientCursor) << "nothing else queued";
    __mtSync(context_);
    EXPECT_EQ(g_arrayElements.load(), 0u);

    // Every enabled array in a buffer object: the plain record, no wait.
    disable(GL_NORMAL_ARRAY);
    bindBuffer(GL_ARRAY_BUFFER, 7);
    pointer(kGlSlotVertexPointer, 2, GL_FLOAT, 0, nullptr);
    pointer(kGlSlotColorPointer, 4, GL_UNSIGNED_BYTE, 0, reinterpret_cast<const void *>(uintptr_t(64)));
    // Unbound again. The two arrays keep the buffer that was bound when their pointers were given.
    bindBuffer(GL_ARRAY_BUFFER, 0);
    __mtSync(context_);
    // Array changes put the GL's first-call entry back.
    gc_->tableA.entries[kGlSlotArrayElement] = AsProc(CountArrayElement);
    at = *q_->clientCursor;
    element(2);
    __MtCommand header;
    std::memcpy(&header, at, sizeof header);
    EXPECT_EQ(header.opcode, OpcodeOf(kGlSlotArrayElement));
    // The header and the element's index, 8 bytes.
    EXPECT_EQ(header.size, 8);
    EXPECT_EQ(q_->syncState, 0u) << "no wait";
    __mtSync(context_);
    EXPECT_EQ(g_arrayElements.load(), 1u);

    // A client colour array with the vertices in a buffer: the waiting record.
    pointer(kGlSlotColorPointer, 4, GL_UNSIGNED_BYTE, 0, colours);
    __mtSync(context_);
    gc_->tableA.entries[kGlSlotArrayElement] = AsProc(CountArrayElement);
    at = *q_->clientCursor;
    element(0);
    std::memcpy(&header, at, sizeof header);
    // One of the queue's own opcodes and not the slot's: the record that makes the client wait for
    // its reply.
    EXPECT_EQ(header.opcode, 6);
    EXPECT_EQ(q_->syncState, 1u) << "the worker read the client array before the stub returned";
    // One more than after the buffer-object case, so the GL's own entry ran for this element too.
    EXPECT_EQ(g_arrayElements.load(), 2u);
    disable(GL_COLOR_ARRAY);
    disable(GL_VERTEX_ARRAY);
    __mtSync(context_);
}

// A triangle of glArrayElement calls between glBegin and glEnd; or, as the
// reference, the glColor3fv and glVertex2fv calls an element stands for.
void DrawElementFrame(const __GlDispatchTable &table, float *vertices, float *colours, bool elements)
{
    auto at = [&](uint32_t slot) { return reinterpret_cast<void *>(table.entries[slot]); };
    const gl_first_triangles::Triangle &t = gl_first_triangles::kTriangles[0];
    for (int i = 0; i < 3; i++) {
        vertices[2 * i] = t.p[i].x, vertices[2 * i + 1] = t.p[i].y;
        colours[3 * i] = t.p[i].r, colours[3 * i + 1] = t.p[i].g, colours[3 * i + 2] = t.p[i].b;
    }
    reinterpret_cast<void(WINAPI *)(float, float, float, float)>(at(kGlSlotClearColor))(0, 0, 0, 0);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotClear))(GL_COLOR_BUFFER_BIT);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotEnableClientState))(GL_VERTEX_ARRAY);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotEnableClientState))(GL_COLOR_ARRAY);
    reinterpret_cast<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(at(kGlSlotVertexPointer))(2, GL_FLOAT, 0, vertices);
    reinterpret_cast<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(at(kGlSlotColorPointer))(3, GL_FLOAT, 0, colours);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotBegin))(GL_TRIANGLES);
    for (int32_t i = 0; i < 3; i++) {
        // Both branches draw the same triangle from the same arrays: once as an element, once as
        // the colour and vertex calls that an element amounts to.
        if (elements) {
            reinterpret_cast<void(WINAPI *)(int32_t)>(at(kGlSlotArrayElement))(i);
            continue;
        }
        reinterpret_cast<void(WINAPI *)(const float *)>(at(kGlSlotColor3fv))(colours + 3 * i);
        reinterpret_cast<void(WINAPI *)(const float *)>(at(kGlSlotVertex2fv))(vertices + 2 * i);
    }
    reinterpret_cast<void(WINAPI *)()>(at(kGlSlotEnd))();
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotDisableClientState))(GL_COLOR_ARRAY);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotDisableClientState))(GL_VERTEX_ARRAY);
    reinterpret_cast<void(WINAPI *)()>(at(kGlSlotFinish))();
}

TEST_F(MtContext, ArrayElementTrianglesThroughTheWorkerEqualTheirCallsDrawnSingleThreaded)
{
    Watchdog watchdog;
    Open(true);
    simhw::Adapter *board = simdxgk::Hardware(index_);
    ASSERT_NE(board, nullptr);
    simhw::CommandEngine *attached = simhw::CommandEngine::Of(*board);
    simhw::CommandEngine &engine = attached ? *attached : simhw::CommandEngine::AttachTo(*board);
    const auto *clientTable = static_cast<const __GlDispatchTable *>(__mtClientProcTable());
    const CilView *back = __glHwContextOf(gc_)->state.targets.colour[0];
    ASSERT_NE(back, nullptr);
    const uint32_t width = back->resource->subresources[0].width, height = back->resource->subresources[0].height;
    auto frame = [&](bool queued) {
        float vertices[6], colours[9];
        const uint32_t syncs = q_->syncCount;
        // The queued frame uses glArrayElement, the direct one the separate calls, so the
        // expansion is compared with calls that involve no expansion.
        DrawElementFrame(queued ? *clientTable : __glStubProcTable(), vertices, colours, queued);
        const uint32_t took = q_->syncCount - syncs;
        if (queued)
            __mtSync(context_);
        EXPECT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        return std::make_pair(ReadBackBuffer(engine, width, height), took);
    };
    const auto [queued, syncs] = frame(true);
    const auto [direct, none] = frame(false);
    ASSERT_EQ(queued.size(), size_t(width) * height);
    ASSERT_EQ(direct.size(), queued.size());
    uint32_t differ = 0, covered = 0;
    for (size_t i = 0; i < direct.size(); i++)
        differ += direct[i] != queued[i], covered += queued[i] != 0;
    EXPECT_EQ(differ, 0u) << "pixel for pixel";
    EXPECT_GT(covered, width * height / 8);
    // Counted before the explicit sync in the lambda, so it tells that no element made the client
    // wait.
    EXPECT_EQ(syncs, 0u) << "the elements expand on the client";
    EXPECT_EQ(none, 0u);
}

// What the worker's entry of a copied call received: its stack words and
// the bytes its pointer led to, read during the call.
struct CopySeen {
    uint32_t calls = 0;
    std::vector<uint32_t> words;
    std::vector<uint8_t> bytes;
};
std::mutex g_copyLock;
CopySeen g_copy;
// The number of bytes to read and which stack word holds the pointer. Both are set before the call
// is queued.
size_t g_copyBytes = 0, g_copyPointerAt = 0;

template <size_t... I> void WINAPI RecordCopy(StackWord<I>... words)
{
    std::lock_guard<std::mutex> guard(g_copyLock);
    g_copy.calls++;
    g_copy.words = {words...};
    // The block is read here and not later, because it may be freed or reused once the call has
    // returned.
    const auto *p = reinterpret_cast<const uint8_t *>(uintptr_t(g_copy.words[g_copyPointerAt]));
    // A small value is a null block or a buffer offset, so there is nothing to read and the bytes
    // stay empty.
    if (uintptr_t(p) >= 0x10000)
        g_copy.bytes.assign(p, p + g_copyBytes);
    else
        g_copy.bytes.clear();
}
template <size_t... I> __GlProc CopyRecorderOf(std::index_sequence<I...>)
{
    return AsProc(&RecordCopy<I...>);
}
__GlProc CopyRecorder(size_t words)
{
    // Each count needs its own instance, since a WINAPI function takes a fixed number of words.
    // These are the counts the cases use; a case with another count gets a null entry and needs a
    // line here.
    switch (words) {
    case 2:
        return CopyRecorderOf(std::make_index_sequence<2>());
    case 3:
        return CopyRecorderOf(std::make_index_sequence<3>());
    case 4:
        return CopyRecorderOf(std::make_index_sequence<4>());
    case 5:
        return CopyRecorderOf(std::make_index_sequence<5>());
    case 7:
        return CopyRecorderOf(std::make_index_sequence<7>());
    case 8:
        return CopyRecorderOf(std::make_index_sequence<8>());
    case 9:
        return CopyRecorderOf(std::make_index_sequence<9>());
    case 11:
        return CopyRecorderOf(std::make_index_sequence<11>());
    default:
        return nullptr;
    }
}
CopySeen TakeCopy()
{
    std::lock_guard<std::mutex> guard(g_copyLock);
    // Returns the record and resets it, so a call left over from an earlier case cannot be
    // mistaken for the next one.
    CopySeen seen = g_copy;
    g_copy = {};
    return seen;
}

// The out-of-line copies: the bytes the call reads, copied so that the
// application may reuse its memory at once; the record's flag and block
// where the executor looks; a negative count a null block; an unpack buffer's
// offset passed as given; a block beyond the data buffer from the heap,
// freed by the worker.
TEST_F(MtContext, CopiedBlocksHoldWhatTheCallReadsWhereItsExecutorLooks)
{
    Watchdog watchdog;
    Open(true);
    using C = ClientCalls;
    __mtSync(context_);
    struct Case {
        const char *what;
        uint32_t slot;
        std::vector<uint32_t> words; // the pointer's word left 0
        size_t pointerAt;
        size_t bytes;        // read from the pointer
        int16_t size;        // of the record
        // The offsets in the record where the executor looks for the heap flag and for the block's
        // address.
        uint32_t flagAt, blockAt;
        // True for the matrix calls, whose flag is one byte beside the transpose byte instead of a
        // whole word.
        bool byteFlag;
    };
    // The bytes follow from the arguments: the 3D sub-image is 2 x 2 x 2 pixels of 4 bytes, 32;
    // five RGB pixels are 15; two vectors of three floats 24; two 4 x 3 matrices 96. Clearing a
    // colour buffer reads four floats, clearing depth just one.
    const Case cases[] = {
        {"3D sub-image 2 x 2 x 2 RGBA", kGlSlotTexSubImage3D,
         {GL_TEXTURE_3D, 0, 1, 2, 3, 2, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, 0}, 10, 32, 56, 44, 48, false},
        {"1D image of 5 RGB", kGlSlotTexImage1D, {0x0DE0, 0, GL_RGB, 5, 0, GL_RGB, GL_UNSIGNED_BYTE, 0}, 7, 15,
         48, 32, 40, false},
        {"uniform of 2 x 3 floats", kGlSlotUniform3fv, {7, 2, 0}, 2, 24, 24, 12, 16, false},
        {"uniform of 3 unsigned", kGlSlotUniform1uiv, {7, 3, 0}, 2, 12, 24, 12, 16, false},
        {"3 x 3 matrix, transposed", kGlSlotUniformMatrix3fv, {9, 1, 1, 0}, 3, 36, 24, 14, 16, true},
        {"two 4 x 3 matrices", kGlSlotUniformMatrix4x3fv, {9, 2, 0, 0}, 3, 96, 24, 14, 16, true},
        {"two local parameters", kGlSlotProgramLocalParameters4fvEXT, {0x8620, 4, 2, 0}, 3, 32, 32, 24, 16, false},
        {"clear of a colour buffer", kGlSlotClearBufferfv, {GL_COLOR, 1, 0}, 2, 16, 24, 12, 16, false},
        {"clear of the depth buffer", kGlSlotClearBufferfv, {GL_DEPTH, 0, 0}, 2, 4, 24, 12, 16, false},
        {"compressed sub-image of 8 bytes", kGlSlotCompressedTexSubImage2D,
         {GL_TEXTURE_2D, 0, 0, 0, 4, 4, 0x83F1, 8, 0}, 8, 8, 48, 36, 40, false},
        {"object buffer update of 12", kGlSlotUpdateObjectBufferATI, {3, 16, 12, 0, 1}, 3, 12, 32, 28, 16, false},
        {"buffer data of 12", kGlSlotBufferData, {0x8892, 12, 0, 0x88E4}, 2, 12, 32, 28, 16, false},
        {"buffer sub-data of 6", kGlSlotBufferSubData, {0x8892, 20, 6, 0}, 3, 6, 40, 32, 24, false},
        {"a program string of 10", kGlSlotProgramStringARB, {0x8620, 0x8875, 10, 0}, 3, 10, 32, 24, 16, false},
        {"three texture names deleted", kGlSlotDeleteTextures, {3, 0}, 1, 12, 24, 16, 8, false},
        {"two renderbuffers deleted", kGlSlotDeleteRenderbuffers, {2, 0}, 1, 8, 24, 16, 8, false},
        {"a framebuffer deleted", kGlSlotDeleteFramebuffers, {1, 0}, 1, 4, 24, 16, 8, false},
    };
    uint8_t seed = 0x40;
    for (const Case &c : cases) {
        gc_->tableA.entries[c.slot] = CopyRecorder(c.words.size());
        g_copyBytes = c.bytes, g_copyPointerAt = c.pointerAt;
        // Exactly the bytes the call reads (any byte more is an overflow),
        // of values no earlier case left in the data buffer.
        std::vector<uint8_t> data(c.bytes);
        // Moves the pattern on for each case, so bytes that an earlier case left in the data
        // buffer cannot match by accident.
        seed = uint8_t(seed + 0x17);
        for (size_t i = 0; i < data.size(); i++)
            data[i] = uint8_t(seed + i);
        const std::vector<uint8_t> sent(data.begin(), data.begin() + ptrdiff_t(c.bytes));
        std::vector<uint32_t> words = c.words;
        words[c.pointerAt] = uint32_t(reinterpret_cast<uintptr_t>(data.data()));
        uint8_t *const before = *q_->clientCursor;
        const uint8_t *const data0 = *q_->dataCursor;
        const uint32_t syncs = q_->syncCalls;
        CallWords(C::At<__GlProc>(c.slot), words);
        // The data cursor moves by the size rounded up to 8: 15 bytes take 16, 10 take 16 and 4
        // take 8.
        EXPECT_EQ(size_t(*q_->dataCursor - data0), (c.bytes + 7) & ~size_t(7)) << c.what << ": the block's size";
        std::fill(data.begin(), data.end(), 0xEE); // reused at once
        EXPECT_EQ(q_->syncCalls, syncs) << c.what;
        __MtCommand header;
        std::memcpy(&header, before, sizeof header);
        EXPECT_EQ(header.opcode, OpcodeOf(c.slot)) << c.what;
        EXPECT_EQ(header.size, c.size) << c.what;
        uint32_t flag = 0, block = 0;
        // Reads one byte or four, whichever the record has; flag starts at 0, so the bytes not
        // read do not matter.
        std::memcpy(&flag, before + c.flagAt, c.byteFlag ? 1 : 4);
        std::memcpy(&block, before + c.blockAt, 4);
        EXPECT_EQ(flag, 0u) << c.what << ": from the data buffer";
        EXPECT_NE(block, words[c.pointerAt]) << c.what << ": a copy";
        __mtSync(context_);
        const CopySeen seen = TakeCopy();
        ASSERT_EQ(seen.calls, 1u) << c.what;
        std::vector<uint32_t> want = c.words;
        // The entry must receive the address that is in the record. The application's own pointer
        // is replaced in the expected words for that reason.
        want[c.pointerAt] = block;
        // The transpose flag travels as a byte.
        std::vector<uint32_t> got = seen.words;
        // The caller of a function with a byte parameter fills a whole stack word, and just the
        // low byte of it has a meaning, so the rest is masked off.
        if (c.byteFlag && got.size() > 2)
            got[2] &= 0xFF;
        EXPECT_EQ(got, want) << c.what;
        EXPECT_EQ(seen.bytes, sent) << c.what;
    }

    // The varyings: one block of the name pointers and the names, the
    // pointers into the block.
    struct Varyings {
        static void WINAPI Record(uint32_t program, int32_t count, const char *const *names, uint32_t mode)
        {
            // Uses the same store as the other copies, so TakeCopy serves here as well. The names
            // are written one after the other with a bar behind each.
            std::lock_guard<std::mutex> guard(g_copyLock);
            g_copy.calls++;
            g_copy.words = {program, uint32_t(count), mode};
            g_copy.bytes.clear();
            for (int32_t i = 0; i < count; i++) {
                const char *n = names[i];
                // Each name inside the block, after the pointers.
                if (n < reinterpret_cast<const char *>(names + count) || n > reinterpret_cast<const char *>(names) + 64)
                    g_copy.bytes.push_back('!');
                g_copy.bytes.insert(g_copy.bytes.end(), n, n + std::strlen(n));
                g_copy.bytes.push_back('|');
            }
        }
    };
    gc_->tableA.entries[kGlSlotTransformFeedbackVaryings] = AsProc(Varyings::Record);
    {
        // The names have lengths 1, 2 and 3. Each costs its characters, the terminator and 4 bytes
        // for its pointer: 6 + 7 + 8 = 21, rounded up to 24.
        std::string a = "a", b = "bc", c = "def";
        const char *names[3] = {a.c_str(), b.c_str(), c.c_str()};
        const uint8_t *const data0 = *q_->dataCursor;
        C::At<void(WINAPI *)(uint32_t, int32_t, const char *const *, uint32_t)>(kGlSlotTransformFeedbackVaryings)(
            6, 3, names, 0x8C8C);
        EXPECT_EQ(*q_->dataCursor - data0, 24) << "(1 + 5) + (2 + 5) + (3 + 5) bytes, rounded to 8";
        // Changes the application's strings before the sync; the worker must still see the names
        // as they were.
        a[0] = b[0] = c[0] = 'x';
        __mtSync(context_);
        const CopySeen seen = TakeCopy();
        EXPECT_EQ(seen.words, (std::vector<uint32_t>{6, 3, 0x8C8C}));
        EXPECT_EQ(std::string(seen.bytes.begin(), seen.bytes.end()), "a|bc|def|");
    }

    // Texture priorities: the names and the priorities each copied.
    {
        gc_->tableA.entries[kGlSlotPrioritizeTextures] = CopyRecorder(3);
        uint32_t names[2] = {11, 12};
        float priorities[2] = {0.25f, 0.75f};
        // The recorder follows the third word, the priorities. The names, which are the second,
        // are looked up through the record itself below.
        g_copyBytes = 8, g_copyPointerAt = 2;
        uint8_t *const at = *q_->clientCursor;
        const uint32_t syncs = q_->syncCalls;
        C::At<void(WINAPI *)(int32_t, const uint32_t *, const float *)>(kGlSlotPrioritizeTextures)(2, names,
                                                                                                  priorities);
        EXPECT_EQ(q_->syncCalls, syncs);
        uint32_t copiedNames = 0;
        std::memcpy(&copiedNames, at + 8, 4);
        // An ASSERT, because the next lines read through this address and should do so only if it
        // is a copy and not the application's array.
        ASSERT_NE(copiedNames, uint32_t(reinterpret_cast<uintptr_t>(names)));
        uint32_t firstName = 0;
        std::memcpy(&firstName, reinterpret_cast<const void *>(uintptr_t(copiedNames)), 4);
        EXPECT_EQ(firstName, 11u);
        priorities[0] = priorities[1] = 0;
        __mtSync(context_);
        const CopySeen seen = TakeCopy();
        ASSERT_EQ(seen.bytes.size(), 8u);
        float got[2];
        std::memcpy(got, seen.bytes.data(), 8);
        EXPECT_EQ(got[0], 0.25f);
        EXPECT_EQ(got[1], 0.75f);
    }

    // A negative count copies nothing: a null block reaches the GL with it.
    gc_->tableA.entries[kGlSlotUniform4iv] = CopyRecorder(3);
    g_copyBytes = 0, g_copyPointerAt = 2;
    const int32_t values[4] = {1, 2, 3, 4};
    C::At<void(WINAPI *)(int32_t, int32_t, const int32_t *)>(kGlSlotUniform4iv)(5, -1, values);
    __mtSync(context_);
    // The count arrives as given together with a null pointer, so the GL can report the error
    // without being handed data.
    EXPECT_EQ(TakeCopy().words, (std::vector<uint32_t>{5, uint32_t(-1), 0}));

    // An unpack buffer bound: the offset as given, nothing copied.
    gc_->tableA.entries[kGlSlotCompressedTexImage2D] = CopyRecorder(8);
    // Replaced, so that binding 4 is logged and not acted on; the client's shadow of the binding
    // is what makes the next stub pass an offset.
    gc_->tableA.entries[kGlSlotBindBuffer] = AsProc(DrBindBuffer);
    C::At<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(GL_PIXEL_UNPACK_BUFFER, 4);
    gc_->tableA.entries[kGlSlotTexSubImage1D] = CopyRecorder(7);
    uint8_t *before = *q_->clientCursor;
    C::At<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void *)>(
        kGlSlotTexSubImage1D)(0x0DE0, 0, 0, 4, GL_RGBA, GL_UNSIGNED_BYTE, reinterpret_cast<const void *>(24));
    uint32_t passed = 0;
    std::memcpy(&passed, before + 32, 4);
    // The 24 is passed as it was. Copying from it as if it were an address would have read memory
    // that is not the application's.
    EXPECT_EQ(passed, 24u) << "the buffer offset";
    // Unbinds on the client's side too. Otherwise the shadow would go on treating pointers as
    // offsets.
    C::At<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(GL_PIXEL_UNPACK_BUFFER, 0);
    __mtSync(context_);

    // A block larger than the data buffer comes from the heap and the worker
    // frees it after the call.
    const int32_t count = 140000; // 2,240,000 bytes of vectors or 2 x 2 matrices
    // 140,000 x 4 floats of 4 bytes are 2,240,000 bytes, more than the 0x200000 = 2,097,152 the
    // data buffer holds.
    std::vector<float> big(size_t(count) * 4);
    // A vector of four and a 2 x 2 matrix are the same size, so the same array serves both. They
    // differ in the record: the flag is a word at 12 or a byte at 14.
    for (const bool matrix : {false, true}) {
        for (size_t i = 0; i < big.size(); i++)
            big[i] = float(i);
        const uint32_t slot = matrix ? kGlSlotUniformMatrix2fv : kGlSlotUniform4fv;
        gc_->tableA.entries[slot] = CopyRecorder(matrix ? 4 : 3);
        // Sixteen bytes, the first vector, are enough to show whose data arrived.
        g_copyBytes = 16, g_copyPointerAt = matrix ? 3 : 2;
        const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
        before = *q_->clientCursor;
        if (matrix)
            C::At<void(WINAPI *)(int32_t, int32_t, uint8_t, const float *)>(slot)(2, count, 0, big.data());
        else
            C::At<void(WINAPI *)(int32_t, int32_t, const float *)>(slot)(2, count, big.data());
        uint32_t heapFlag = 0;
        std::memcpy(&heapFlag, before + (matrix ? 14 : 12), matrix ? 1 : 4);
        EXPECT_EQ(heapFlag, 1u) << kGlSlotNames[slot] << ": from the heap";
        // One new block, taken by the stub. It is checked before the sync, while the record still
        // owns it.
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks + 1) << kGlSlotNames[slot];
        std::fill(big.begin(), big.end(), -1.0f);
        __mtSync(context_);
        const CopySeen seen = TakeCopy();
        ASSERT_EQ(seen.bytes.size(), 16u) << kGlSlotNames[slot];
        float first[4];
        std::memcpy(first, seen.bytes.data(), 16);
        // The third element after the first, 3.0, comes from the values before the fill with -1,
        // so the worker read the heap block and not the array.
        EXPECT_EQ(first[3], 3.0f) << kGlSlotNames[slot];
        // Back to the count from before the call. Freeing is the worker's part, done after the GL
        // call has returned.
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks) << kGlSlotNames[slot] << ": freed by the worker";
    }
}

} // namespace gl_mt_test
