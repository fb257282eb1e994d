// The front end's draw entries, shader entries and declarations through the
// test runtime on a device booted with the kernel driver. The draw methods,
// and the methods a test fails on purpose, go to a recording method table
// the test installs; everything else is the hardware device's own.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "compiler/frontend/tests/d3d9_asm.h"
#include "d3d9_objects.h"
#include "ddi/draw_path.h"
#include "driver_fixture.h"
#include "hw/shader_objects.h"
#include "mm/mm.h"
#include "options/reg_options.h"
#include "util/crc32.h"
#include "util/hash_table.h"

namespace
{

// ---- The recording method table ---------------------------------------------------

struct Call {
    // The slot number this call came in on. Recording fills it from its template argument, because
    // the method's own arguments do not carry it.
    uint32_t slot;
    // The argument words as passed. Where a is the address of an argument record, that record may
    // be gone once the entry point returns, so tests read the copies in the fields below rather
    // than following a afterwards.
    HwWord a, b, c, d;
    D3DDDIARG_DRAWPRIMITIVE primitive;    // slot 11's record as it arrived
    D3DDDIARG_DRAWINDEXEDPRIMITIVE indexed; // slot 12's
    D3DDDIARG_SETSTREAMSOURCE stream;     // slot 40's
    uint32_t lockFlags;                   // slot 24's
    uint32_t createSize;                  // slot 31's token bytes
    uint32_t issueFlags;                  // slot 50's
    uint32_t words[4];                    // slots 2, 21 and 52: the state, the viewport, the target
};

// The call log, the table that feeds it and the knobs for canned answers and injected failures.
// The device points straight at the table member, so the recorder must stay in place for as long
// as that table is installed.
struct Recorder {
    std::vector<Call> calls;
    HwMethodTable table;
    // Bit n stands for slot n. A slot outside the mask is still logged but does not advance
    // counted.
    uint64_t failSlotMask = 0; // slots whose calls count towards failAt
    // Compared for equality with the running count, so one call fails and those after it pass
    // again. With failAt 3 the third counted call answers E_FAIL and the fourth goes through. Zero
    // matches nothing, because counted is incremented before the comparison.
    uint32_t failAt = 0;       // 1-based call among those slots that fails; 0 none
    // Must be set back to 0 whenever failAt changes. After a draw, counted below failAt means the
    // draw made too few calls to reach the failure point.
    uint32_t counted = 0;
    // Zero is S_OK, the query has finished; 1 is S_FALSE, it is still pending. The same answer is
    // given to each poll, so 1 keeps a waiting caller polling until it gives up.
    HRESULT queryAnswer = 0; // what GetQueryData answers
    uint32_t queryCalls = 0;
    // CPU copies standing for the mappings of video-memory buffers: the
    // lock method answers from here.
    std::map<const void *, std::vector<uint8_t>> mappings;
};
// The method slots are plain functions with no room for a context pointer, so the recorder is
// found through this global. It is set before the recording table is installed, and cleared only
// after the device has its own table back.
Recorder *g_recorder;

// One instance exists per slot, since the common signature does not tell a method which slot it
// was called through. A call is copied and logged first, then may fail on purpose, then may get a
// canned answer; what is left goes on to the hardware method.
template <uint32_t Slot> HRESULT Recording(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d)
{
    Recorder &r = *g_recorder;
    // The initialisers follow the field order of Call. A new field has to be added at the same
    // place here, or later values land in the wrong members.
    Call call = {Slot, a, b, c, d, {}, {}, {}, 0, 0, 0, {}};
    // The record is copied whole: words[0] becomes the state and words[1] its value. The array has
    // room for four words, which is what the viewport record below needs.
    if (Slot == kHwSetRenderState)
        std::memcpy(call.words, reinterpret_cast<const void *>(a), sizeof(D3DDDIARG_RENDERSTATE));
    if (Slot == kHwSetViewport)
        std::memcpy(call.words, reinterpret_cast<const void *>(a), sizeof(D3DDDIARG_VIEWPORTINFO));
    // The handle is cut to its low 32 bits to fit a word. A test comparing against it has to cut
    // its own pointer the same way.
    if (Slot == kHwSetRenderTarget)
        call.words[0] = uint32_t(reinterpret_cast<uintptr_t>(
            reinterpret_cast<const D3DDDIARG_SETRENDERTARGET *>(a)->hRenderTarget));
    if (Slot == kHwIssueQuery)
        call.issueFlags = reinterpret_cast<const D3DDDIARG_ISSUEQUERY *>(a)->Flags;
    if (Slot == kHwCreateVertexShader)
        call.createSize = reinterpret_cast<const D3DDDIARG_CREATEVERTEXSHADERFUNC *>(a)->Size;
    if (Slot == kHwDrawPrimitive)
        call.primitive = *reinterpret_cast<const D3DDDIARG_DRAWPRIMITIVE *>(a);
    if (Slot == kHwDrawIndexedPrimitive)
        call.indexed = *reinterpret_cast<const D3DDDIARG_DRAWINDEXEDPRIMITIVE *>(a);
    if (Slot == kHwSetStreamSource)
        call.stream = *reinterpret_cast<const D3DDDIARG_SETSTREAMSOURCE *>(a);
    // Taken before the answer below writes pSurfData into the same record.
    if (Slot == kHwLock)
        call.lockFlags = reinterpret_cast<const D3DDDIARG_LOCK *>(a)->Flags;
    // Logged before the failure check, so a call that is made to fail still shows up in the log.
    r.calls.push_back(call);
    // The shift binds tighter than the mask and the mask tighter than &&, so counted moves only
    // for slots in failSlotMask. A failing call returns here and never reaches the hardware
    // method, so it leaves no side effect behind.
    if (r.failSlotMask >> Slot & 1 && ++r.counted == r.failAt)
        return E_FAIL;
    if (Slot == kHwGetQueryData) {
        r.queryCalls++;
        return r.queryAnswer;
    }
    // Answered here, so no query command reaches the hardware; the log entry is all that remains
    // of it.
    if (Slot == kHwIssueQuery)
        return S_OK;
    if (Slot == kHwLock || Slot == kHwUnlock) {
        // The lock and unlock records both begin with the resource handle, so one read serves
        // either slot. A null resource, or one placed in system memory, falls through to the
        // hardware device's own method.
        auto *resource = *reinterpret_cast<HwResource *const *>(a);
        if (resource && resource->record.placement != kCilPlaceSystem) {
            std::vector<uint8_t> &bytes = r.mappings[resource];
            // The width of a buffer is its size in bytes. Resizing to the size it already has
            // keeps both the contents and the address, so bytes written under one lock are still
            // there for the next lock and for Read. A first lock sees zeros.
            bytes.resize(resource->record.width);
            if (Slot == kHwLock)
                reinterpret_cast<D3DDDIARG_LOCK *>(a)->pSurfData = bytes.data();
            return S_OK;
        }
    }
    // The draw slots record and answer S_OK.
    if (Slot == kHwDrawPrimitive || Slot == kHwDrawIndexedPrimitive || Slot == kHwDrawPrimitive2 ||
        Slot == kHwDrawIndexedPrimitive2)
        return S_OK;
    // Calls with no canned answer take full effect on the device. The lookup goes to kHwMethods
    // and not to the recorder's table, which would lead straight back here.
    return kHwMethods.slot[Slot](hw, a, b, c, d);
}

// Boots the device, then swaps its method table for the recorder's. Derived fixtures change
// options_ before calling this SetUp, because the options are handed over when the device is
// opened.
class FrontEndTest : public DriverTest
{
  protected:
    void SetUp() override
    {
        SetUpOpened(options_);
        // An ASSERT that fails inside SetUpOpened leaves only that function, so the failure has to
        // be looked for here. Returning early keeps hw_ null, and TearDown then knows there is no
        // table to put back.
        if (HasFatalFailure())
            return;
        engine_->Hold();
        hw_ = Device()->hw;
        // Starting from a full copy means a slot that is not replaced below calls the hardware
        // method directly and leaves no log entry.
        recorder_.table = kHwMethods;
        g_recorder = &recorder_;
// The slot constant serves as template argument and as index, which keeps an instance and its
// place in the table from drifting apart.
#define QX_RECORD(s) recorder_.table.slot[s] = Recording<s>;
        QX_RECORD(kHwLock)
        QX_RECORD(kHwUnlock)
        QX_RECORD(kHwCreateResource)
        QX_RECORD(kHwSetStreamSource)
        QX_RECORD(kHwSetIndices)
        QX_RECORD(kHwSetStreamSourceUm)
        QX_RECORD(kHwSetIndicesUm)
        QX_RECORD(kHwBufBlt)
        QX_RECORD(kHwIssueQuery)
        QX_RECORD(kHwGetQueryData)
        QX_RECORD(kHwDrawPrimitive)
        QX_RECORD(kHwDrawIndexedPrimitive)
        QX_RECORD(kHwDrawPrimitive2)
        QX_RECORD(kHwDrawIndexedPrimitive2)
        QX_RECORD(kHwSetVertexShader)
        QX_RECORD(kHwSetPixelShader)
        QX_RECORD(kHwCreateVertexShader)
        QX_RECORD(kHwDeleteVertexShaderFunc)
#undef QX_RECORD
        hw_->methods = &recorder_.table;
    }
    // The device gets its own table back before g_recorder is cleared and before the base class
    // tears down, since either order reversed would send calls into a recorder that is no longer
    // there. A null hw_ means setup failed or the test destroyed the device itself.
    void TearDown() override
    {
        if (hw_)
            hw_->methods = &kHwMethods;
        if (engine_)
            engine_->Release();
        g_recorder = nullptr;
        DriverTest::TearDown();
    }

    D3DDDI_DEVICEFUNCS &F() { return runtime_->Funcs(); }
    HANDLE H() { return runtime_->DriverDevice(); }
    // A reference into the live device, as is Streams below, so what a test reads through it is
    // the state after the latest call and not a snapshot.
    DeviceStateBlock &S() { return Device()->state; }
    D3D9DrawStreams &Streams() { return Device()->streams; }

    // Returns copies in call order, so a test can keep one list while further calls are being
    // logged.
    std::vector<Call> Calls(uint32_t slot) const
    {
        std::vector<Call> out;
        for (const Call &c : recorder_.calls)
            if (c.slot == slot)
                out.push_back(c);
        return out;
    }
    // Drops the log alone. The failure settings, the counter and the buffer copies in mappings
    // stay as they are.
    void Forget() { recorder_.calls.clear(); }

    // A declaration of one FLOAT4 position in stream 0, bound.
    HANDLE BindPositionDecl()
    {
        // The element with stream 0xFF ends the list and is included in the count of 2 passed
        // below.
        const D3DDDIVERTEXELEMENT elements[] = {{0, 0, 3, 0, 0, 0}, {0xFF, 0, 17, 0, 0, 0}};
        D3DDDIARG_CREATEVERTEXSHADERDECL arg = {2, nullptr};
        // EXPECT is used because ASSERT needs a function that returns void. A failure is reported
        // and the helper carries on with whatever handle it has.
        EXPECT_EQ(F().pfnCreateVertexShaderDecl(H(), &arg, elements), S_OK);
        EXPECT_EQ(F().pfnSetVertexShaderDecl(H(), arg.ShaderHandle), S_OK);
        decls_.push_back(arg.ShaderHandle);
        return arg.ShaderHandle;
    }
    // The device keeps the pointer and not the bytes, as ExpectApplicationBindings shows, so data
    // has to outlive the draws that use it and any later check of the binding.
    void SetUserStream(const void *data, uint32_t stride)
    {
        const D3DDDIARG_SETSTREAMSOURCEUM arg = {0, stride};
        ASSERT_EQ(F().pfnSetStreamSourceUm(H(), &arg, data), S_OK);
    }
    // The bytes of a driver buffer, read through a read-only lock.
    std::vector<uint8_t> Read(HwResource *buffer, uint32_t at, uint32_t bytes)
    {
        // This looks straight into the recorder's copy and makes no call, so reading does not add
        // to the log. A buffer that was never locked gets an empty entry here and fails the range
        // check below.
        const std::vector<uint8_t> &mapped = recorder_.mappings[buffer];
        // The sum is made in 64 bits so that a large offset cannot wrap past the check. Out of
        // range gives an empty vector, which then fails the caller's comparison instead of reading
        // beyond the copy.
        if (uint64_t(at) + bytes > mapped.size())
            return {};
        return std::vector<uint8_t>(mapped.begin() + at, mapped.begin() + at + bytes);
    }
    // A vertex buffer in the system-memory pool holding 'bytes'.
    // The runtime's memory of a system-memory resource stays the caller's.
    HANDLE SystemBuffer(const std::vector<uint8_t> &contents)
    {
        // The resource refers to these bytes, so they are kept until the fixture goes. When
        // sysmem_ grows, its inner vectors are moved and keep their storage, so addresses handed
        // out earlier stay valid.
        sysmem_.push_back(contents);
        const std::vector<uint8_t> &bytes = sysmem_.back();
        D3DDDI_SURFACEINFO surface = {UINT(bytes.size()), 1, 1, bytes.data(), UINT(bytes.size()), 0};
        return VertexBuffer(D3DDDIPOOL_SYSTEMMEM, surface);
    }

    // A vertex buffer of the pool 'pool' (a D3DDDIPOOL_ value) over 'surface'.
    HANDLE VertexBuffer(UINT pool, const D3DDDI_SURFACEINFO &surface)
    {
        // A buffer is created as a single surface with a single level. The handle is put on the
        // list that ReleaseObjects destroys, so callers do not destroy it themselves.
        D3DDDIARG_CREATERESOURCE create = {};
        create.Format = kFormatVertexData;
        create.Pool = pool;
        create.pSurfList = &surface;
        create.SurfCount = 1;
        create.MipLevels = 1;
        create.Flags = D3DDDIRF_VERTEXBUFFER;
        EXPECT_EQ(F().pfnCreateResource(H(), &create), S_OK);
        resources_.push_back(create.hResource);
        return create.hResource;
    }
    // Call this at the end of a test, while the device still exists. Stream 0 is unbound first so
    // that no buffer is destroyed while bound there. Other streams are not touched: a test that
    // binds one has to unbind it beforehand.
    void ReleaseObjects()
    {
        const D3DDDIARG_SETSTREAMSOURCE none = {0, nullptr, 0, 0};
        F().pfnSetStreamSource(H(), &none);
        for (HANDLE d : decls_)
            F().pfnDeleteVertexShaderDecl(H(), d);
        decls_.clear();
        for (HANDLE r : resources_)
            F().pfnDestroyResource(H(), r);
        resources_.clear();
    }
    // The application's bindings of stream 0 and the indices are as set.
    void ExpectApplicationBindings(const void *vertices, uint32_t stride, const void *indices)
    {
        // Used after draws that went through upload buffers: the application's pointers must be
        // back in the state block, with no ring buffer left in their place.
        EXPECT_EQ(S().streams[0].userPointer, vertices);
        EXPECT_EQ(S().streams[0].buffer, nullptr);
        EXPECT_EQ(S().streams[0].stride, stride);
        EXPECT_EQ(S().indices.userPointer, indices);
        EXPECT_EQ(S().indices.buffer, nullptr);
        // Bit 0 is stream 0 and bit 16 the indices. With both in user memory the masked value is
        // 0x10001; without indices it is 0x1, which also proves that no stale index bit was left
        // set.
        EXPECT_EQ(Streams().userMemory & 0x10001u, indices ? 0x10001u : 0x1u);
        EXPECT_EQ(Streams().systemMemory & 0x10001u, 0u);
        EXPECT_EQ(Streams().substituted, 0u);
    }

    // Both options are off here, so creating a shader compiles it at once and its handle is the
    // shader object itself. Fixtures that test either option replace the whole list.
    std::vector<std::pair<const char *, uint32_t>> options_ = {{"QxGDW_D3D_StaticBranchShaderRecompile", 0},
                                                               {"QxGDW_D3D_DeferCreateShader", 0}};
    // Null stands for no recording table installed. A test that destroys the device must put
    // kHwMethods back and clear this first.
    HardwareDevice *hw_ = nullptr;
    Recorder recorder_;
    std::vector<HANDLE> decls_, resources_;
    std::vector<std::vector<uint8_t>> sysmem_;
};

// Sixteen-byte vertices whose bytes say which vertex they are.
std::vector<float> Vertices(uint32_t count)
{
    // Vertex n holds the floats 4n to 4n + 3, so vertex 5 is 20, 21, 22, 23 and a misplaced copy
    // shows at once. The largest count used here, 131100 vertices, stays well within what a float
    // holds exactly.
    std::vector<float> v(count * 4);
    for (uint32_t i = 0; i < v.size(); i++)
        v[i] = float(i);
    return v;
}

// ---- Streams ------------------------------------------------------------------------

TEST_F(FrontEndTest, AUserMemoryIndexedDrawBelowNumVerticesDrawsGatheredVertices)
{
    BindPositionDecl();
    const std::vector<float> vertices = Vertices(6);
    // Three indices against a NumVertices of 6: gathering copies 3 vertices of 16 bytes, 48 in
    // all, where uploading the whole range would take 96.
    const uint16_t indices[] = {5, 0, 3};
    SetUserStream(vertices.data(), 16);
    ASSERT_EQ(F().pfnSetIndicesUm(H(), 2, indices), S_OK);
    // Clears the calls made by the setup above, so the counts below belong to the draw alone.
    Forget();
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw = {kTriangleList, 0, 0, 6, 0, 1};
    ASSERT_EQ(F().pfnDrawIndexedPrimitive(H(), &draw), S_OK);

    // Drawn non-indexed from the ring, which holds vertices 5, 0 and 3.
    ASSERT_EQ(Calls(kHwDrawIndexedPrimitive).size(), 0u);
    const std::vector<Call> draws = Calls(kHwDrawPrimitive);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].primitive.PrimitiveType, uint32_t(kTriangleList));
    EXPECT_EQ(draws[0].primitive.VStart, 0u);
    EXPECT_EQ(draws[0].primitive.PrimitiveCount, 1u);
    const D3D9UploadRing &ring = Streams().rings[0];
    ASSERT_NE(ring.buffer, nullptr);
    // The first bind after Forget has to be the ring standing in for the user pointer. Later binds
    // may follow it, so only the first is looked at.
    const std::vector<Call> binds = Calls(kHwSetStreamSource);
    ASSERT_FALSE(binds.empty());
    EXPECT_EQ(binds[0].stream.hVertexBuffer, ring.buffer);
    EXPECT_EQ(binds[0].stream.Offset, ring.delta);
    std::vector<uint8_t> expected;
    for (uint16_t i : indices)
        expected.insert(expected.end(), reinterpret_cast<const uint8_t *>(&vertices[i * 4]),
                        reinterpret_cast<const uint8_t *>(&vertices[i * 4 + 4]));
    // The order matters as much as the contents: the ring must hold the vertices as the indices
    // name them, 5 then 0 then 3, because the draw now walks them in sequence.
    EXPECT_EQ(Read(ring.buffer, ring.placedStart, 48), expected);
    ExpectApplicationBindings(vertices.data(), 16, indices);
    ReleaseObjects();
}

TEST_F(FrontEndTest, IndicesOutOfReachAreRefusedWithNothingDrawnAndTheBindingsKept)
{
    BindPositionDecl();
    const std::vector<float> vertices = Vertices(6);
    // Each case has two good indices and a bad last one, so a check that stops before the end of
    // the list would let it through.
    struct Case {
        const char *what;
        uint16_t indices[3];
        uint32_t bufferVertices; // 0: user memory
    };
    // With MinIndex 0 and NumVertices 6 the valid indices are 0 to 5, so 6 is the first one out.
    // In the second case index 4 is within that range, but the buffer has 4 vertices, 64 bytes,
    // and vertex 4 would begin at byte 64.
    const Case cases[] = {
        {"an index at MinIndex + NumVertices", {0, 1, 6}, 0},
        {"an index past the vertex buffer", {0, 1, 4}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE buffer = nullptr;
        if (c.bufferVertices) {
            const auto *bytes = reinterpret_cast<const uint8_t *>(vertices.data());
            // Only the first bufferVertices vertices are copied, which makes the buffer shorter
            // than the NumVertices the draw claims.
            buffer = SystemBuffer(std::vector<uint8_t>(bytes, bytes + c.bufferVertices * 16));
            const D3DDDIARG_SETSTREAMSOURCE arg = {0, buffer, 0, 16};
            ASSERT_EQ(F().pfnSetStreamSource(H(), &arg), S_OK);
        } else {
            SetUserStream(vertices.data(), 16);
        }
        ASSERT_EQ(F().pfnSetIndicesUm(H(), 2, c.indices), S_OK);
        Forget();
        const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw = {kTriangleList, 0, 0, 6, 0, 1};
        EXPECT_EQ(F().pfnDrawIndexedPrimitive(H(), &draw), E_INVALIDARG);
        EXPECT_TRUE(Calls(kHwDrawPrimitive).empty());
        EXPECT_TRUE(Calls(kHwDrawIndexedPrimitive).empty());
        // A refused draw must leave the application's own buffer bound, with bit 0 of systemMemory
        // still marking stream 0 as needing an upload on the next draw.
        if (buffer) {
            EXPECT_EQ(S().streams[0].buffer, buffer);
            EXPECT_EQ(Streams().systemMemory & 1u, 1u);
        } else {
            ExpectApplicationBindings(vertices.data(), 16, c.indices);
        }
    }
    ReleaseObjects();
}

TEST_F(FrontEndTest, TheRingPlacesDrawsBehindEachOtherAndRestartsWithADiscardWhenFull)
{
    BindPositionDecl();
    // Enough vertices for the first step, which reads vertices 131000 to 131002.
    const std::vector<float> vertices = Vertices(131100);
    SetUserStream(vertices.data(), 16);
    const auto *source = reinterpret_cast<const uint8_t *>(vertices.data());
    struct Step {
        uint32_t vStart, primitives;
        uint32_t lockFlags; // 0: nothing copied
        uint32_t placedAt;
    };
    // The steps depend on each other through the ring's fill position. The first ends at 2,096,000
    // + 48 bytes. The second needs 33 * 48 = 1,584 bytes, does not fit behind it and starts over
    // at 0. The third lands right behind that, at 1,584.
    const Step steps[] = {
        {131000, 1, kLockNoOverwrite, 131000 * 16}, // a fresh ring: at the data's own offset
        {0, 33, kLockDiscard, 0},                   // does not fit behind it: restarts with a discard
        {0, 1, kLockNoOverwrite, 33 * 3 * 16},      // behind the last draw
        {7, 0, 0, 0},                               // nothing to draw copies nothing
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.vStart);
        Forget();
        const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, step.vStart, step.primitives};
        ASSERT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
        const std::vector<Call> locks = Calls(kHwLock);
        std::vector<uint32_t> writes;
        // Read-only locks are left out, because what counts here is how the ring was locked for
        // writing: no-overwrite behind earlier draws, discard on a restart.
        for (const Call &l : locks)
            if (l.lockFlags != D3DDDILF_READONLY)
                writes.push_back(l.lockFlags);
        // Checked before the empty step leaves the loop, so a draw of zero primitives is still
        // passed on to the hardware once; it just uploads nothing.
        ASSERT_EQ(Calls(kHwDrawPrimitive).size(), 1u);
        if (!step.lockFlags) {
            EXPECT_TRUE(writes.empty());
            continue;
        }
        EXPECT_EQ(writes, std::vector<uint32_t>{step.lockFlags});
        const D3D9UploadRing &ring = Streams().rings[0];
        EXPECT_EQ(ring.size, kRingMinimumBytes);
        EXPECT_EQ(ring.placedStart, step.placedAt);
        const uint32_t first = step.vStart * 16, bytes = step.primitives * 3 * 16;
        // The draw keeps its own VStart, so the bind offset has to make up the difference between
        // where the data sits in the source and in the ring. In the third step that is 1,584 - 0;
        // in the first both are 2,096,000 and the offset is 0.
        EXPECT_EQ(ring.delta, step.placedAt - first);
        EXPECT_EQ(Read(ring.buffer, ring.placedStart, bytes), std::vector<uint8_t>(source + first, source + first + bytes));
        const std::vector<Call> binds = Calls(kHwSetStreamSource);
        ASSERT_FALSE(binds.empty());
        EXPECT_EQ(binds[0].stream.Offset, ring.delta);
    }
    ExpectApplicationBindings(vertices.data(), 16, nullptr);
    ReleaseObjects();
}

TEST_F(FrontEndTest, AFlagBufferMakesVStartAByteOffset)
{
    BindPositionDecl();
    const std::vector<float> vertices = Vertices(8);
    SetUserStream(vertices.data(), 16);
    // The contents do not matter here. That a flag pointer is passed at all is what changes the
    // meaning of VStart, and the pointer itself must arrive as the second argument of the draw
    // slot.
    const UINT flags[3] = {};
    // VStart 32 means byte 32, which is vertex 2 at a stride of 16, and the three vertices end at
    // byte 80. Read as a vertex number it would start at byte 512, beyond the 128 bytes supplied.
    const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 32, 1};
    ASSERT_EQ(F().pfnDrawPrimitive(H(), &draw, flags), S_OK);
    const D3D9UploadRing &ring = Streams().rings[0];
    const auto *source = reinterpret_cast<const uint8_t *>(vertices.data());
    EXPECT_EQ(ring.placedStart, 32u);
    EXPECT_EQ(Read(ring.buffer, 32, 48), std::vector<uint8_t>(source + 32, source + 80));
    ASSERT_EQ(Calls(kHwDrawPrimitive).size(), 1u);
    EXPECT_EQ(Calls(kHwDrawPrimitive)[0].b, HwWord(flags));
    ReleaseObjects();
}

TEST_F(FrontEndTest, IndexDeltasStayWholeIndicesAcrossIndexSizes)
{
    BindPositionDecl();
    const std::vector<float> vertices = Vertices(4);
    SetUserStream(vertices.data(), 16);
    // Three 16-bit indices take 6 bytes, and 6 is not a multiple of 4. The 32-bit draw that
    // follows therefore cannot sit directly behind them: its start is given in whole indices and
    // has to be a multiple of 4 bytes.
    const uint16_t shortIndices[] = {0, 1, 2};
    const uint32_t longIndices[] = {3, 2, 1};
    struct Step {
        uint32_t size;
        const void *indices;
    };
    for (const Step &step : {Step{2, shortIndices}, Step{4, longIndices}}) {
        ASSERT_EQ(F().pfnSetIndicesUm(H(), step.size, step.indices), S_OK);
        Forget();
        // Three indices for three vertices is not below NumVertices, so the draw stays indexed and
        // the index ring is used.
        const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw = {kTriangleList, 0, 0, 3, 0, 1};
        ASSERT_EQ(F().pfnDrawIndexedPrimitive(H(), &draw), S_OK);
        const std::vector<Call> draws = Calls(kHwDrawIndexedPrimitive);
        ASSERT_EQ(draws.size(), 1u);
        // The hardware reads the indices where the copied start index says.
        const D3D9UploadRing &ring = Streams().rings[kIndexStream];
        const auto *bytes = static_cast<const uint8_t *>(step.indices);
        // StartIndex counts indices, so it is multiplied by the index size to get the byte
        // position. If the ring offset were not a whole number of indices, this would read the
        // wrong bytes.
        EXPECT_EQ(Read(ring.buffer, draws[0].indexed.StartIndex * step.size, 3 * step.size),
                  std::vector<uint8_t>(bytes, bytes + 3 * step.size));
        ExpectApplicationBindings(vertices.data(), 16, step.indices);
    }
    ReleaseObjects();
}

TEST_F(FrontEndTest, SettingTheBoundIndicesAgainCallsNothing)
{
    const D3DDDIARG_SETINDICES none = {nullptr, 2};
    // Puts the binding into a known state first, so that the repeat below is certain to be a
    // repeat.
    ASSERT_EQ(F().pfnSetIndices(H(), &none), S_OK);
    Forget();
    ASSERT_EQ(F().pfnSetIndices(H(), &none), S_OK);
    EXPECT_TRUE(Calls(kHwSetIndices).empty());
    // User-memory indices are not the same binding as no buffer.
    const uint16_t indices[3] = {};
    // With user indices set, the bound buffer is still null. Comparing buffers alone would take
    // the next call for a repeat and leave the user pointer in force; exactly one hardware call
    // shows that it was not skipped.
    ASSERT_EQ(F().pfnSetIndicesUm(H(), 2, indices), S_OK);
    ASSERT_EQ(F().pfnSetIndices(H(), &none), S_OK);
    EXPECT_EQ(Calls(kHwSetIndices).size(), 1u);
    EXPECT_EQ(S().indices.userPointer, nullptr);
    EXPECT_EQ(Streams().userMemory & kIndexBit, 0u);
}

TEST_F(FrontEndTest, AFailureAtEachPreparationStepLeavesTheBindingsRestored)
{
    BindPositionDecl();
    const std::vector<float> vertices = Vertices(3);
    const uint16_t indices[] = {0, 1, 2};
    SetUserStream(vertices.data(), 16);
    ASSERT_EQ(F().pfnSetIndicesUm(H(), 2, indices), S_OK);
    // These are the calls by which a draw gets its data in place. The constants are 64 bits wide
    // because slot numbers go beyond 31. The draw slot is left out, so a draw that gets that far
    // succeeds.
    recorder_.failSlotMask = 1ull << kHwLock | 1ull << kHwUnlock | 1ull << kHwCreateResource |
                             1ull << kHwSetStreamSource | 1ull << kHwSetIndices;
    uint32_t failures = 0;
    // Each round fails one call later than the round before, until a draw completes without
    // reaching the failure point. No fixed number of steps is assumed, so a new preparation step
    // is covered without a change here.
    for (uint32_t at = 1;; at++) {
        SCOPED_TRACE(at);
        // Without this the rings of the previous round would be reused and their creation skipped.
        // It runs before the counter is reset: the old failure point has already been passed, so
        // none of its own calls can be the one that fails.
        FreeUploadBuffers(Device());
        recorder_.failAt = at;
        recorder_.counted = 0;
        Forget();
        const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw = {kTriangleList, 0, 0, 3, 0, 1};
        const HRESULT status = F().pfnDrawIndexedPrimitive(H(), &draw);
        // Checked after failed and successful draws alike. Calls that undo the substitution come
        // after the failing one and pass, because only one call per round fails.
        ExpectApplicationBindings(vertices.data(), 16, indices);
        // Fewer counted calls than the failure point means nothing was made to fail this time, so
        // the draw must have worked and there are no further steps to try.
        if (recorder_.counted < at) {
            EXPECT_EQ(status, S_OK); // every step passed
            break;
        }
        EXPECT_EQ(status, E_FAIL);
        EXPECT_TRUE(Calls(kHwDrawIndexedPrimitive).empty());
        failures++;
    }
    EXPECT_GE(failures, 6u); // creation, lock and unlock of both rings, and the binds
    // The last round ended short of its failure point, so a call made during the clean-up could
    // still reach it and fail.
    recorder_.failSlotMask = 0;
    ReleaseObjects();
}

TEST_F(FrontEndTest, AnIndexedDrawThatAlsoReadsAVideoMemoryStreamKeepsItsIndices)
{
    // Stream 0 in user memory, stream 1 a video-memory buffer: gathering
    // stream 0 alone would pair its vertices with the wrong ones of stream 1.
    const D3DDDIVERTEXELEMENT elements[] = {{0, 0, 3, 0, 0, 0}, {1, 0, 4, 0, 10, 0}, {0xFF, 0, 17, 0, 0, 0}};
    // The count of 3 is the two real elements and the end marker.
    D3DDDIARG_CREATEVERTEXSHADERDECL decl = {3, nullptr};
    ASSERT_EQ(F().pfnCreateVertexShaderDecl(H(), &decl, elements), S_OK);
    decls_.push_back(decl.ShaderHandle);
    ASSERT_EQ(F().pfnSetVertexShaderDecl(H(), decl.ShaderHandle), S_OK);
    // Sixteen four-byte colours, more than the highest index used needs. No initial data is given,
    // as only the calls are checked.
    const D3DDDI_SURFACEINFO surface = {64, 1, 1, nullptr, 0, 0};
    HANDLE video = VertexBuffer(D3DDDIPOOL_LOCALVIDMEM, surface);
    ASSERT_NE(video, nullptr);
    const D3DDDIARG_SETSTREAMSOURCE colours = {1, video, 0, 4};
    ASSERT_EQ(F().pfnSetStreamSource(H(), &colours), S_OK);
    const std::vector<float> vertices = Vertices(6);
    const uint16_t indices[] = {5, 0, 3};
    SetUserStream(vertices.data(), 16);
    ASSERT_EQ(F().pfnSetIndicesUm(H(), 2, indices), S_OK);
    Forget();
    // On stream 0 alone these values would be gathered: 3 indices against 6 vertices. Gathered
    // vertices 5, 0 and 3 would be numbered 0, 1 and 2 and pick up colours 0, 1 and 2, so the draw
    // has to stay indexed.
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw = {kTriangleList, 0, 0, 6, 0, 1};
    ASSERT_EQ(F().pfnDrawIndexedPrimitive(H(), &draw), S_OK);
    EXPECT_TRUE(Calls(kHwDrawPrimitive).empty());
    EXPECT_EQ(Calls(kHwDrawIndexedPrimitive).size(), 1u);
    // ReleaseObjects unbinds stream 0 alone, so stream 1 has to let go of the video buffer here
    // before it is destroyed.
    const D3DDDIARG_SETSTREAMSOURCE none = {1, nullptr, 0, 0};
    F().pfnSetStreamSource(H(), &none);
    ReleaseObjects();
}

TEST_F(FrontEndTest, DeletesOnADestroyedDeviceAnswerSOkWithoutReadingIt)
{
    // Taken while the device exists, since the runtime cannot be asked for it afterwards.
    const HANDLE gone = H();
    // The device is destroyed through its own methods, and clearing hw_ keeps TearDown from
    // writing to it once it is gone.
    hw_->methods = &kHwMethods;
    hw_ = nullptr;
    ASSERT_EQ(runtime_->DestroyDevice(), S_OK);
    // A value that no create call returned. Treating it as an object would read unrelated memory,
    // so the deletes have to answer without following it.
    const HANDLE stale = reinterpret_cast<HANDLE>(uintptr_t(0x1234));
    // Called through the driver's own function table, as the device behind the runtime's table no
    // longer exists.
    EXPECT_EQ(kD3d9DeviceFuncs.pfnDeleteVertexShaderFunc(gone, stale), S_OK);
    EXPECT_EQ(kD3d9DeviceFuncs.pfnDeletePixelShader(gone, stale), S_OK);
    EXPECT_EQ(kD3d9DeviceFuncs.pfnDeleteVertexShaderDecl(gone, stale), S_OK);
}

// ---- The event wait -----------------------------------------------------------------

struct EventCase {
    const char *name;
    // Copied into appData_[1]; bit 4, the value 0x10, is the one that turns the wait on.
    uint32_t profileFlags;
    // What each poll of the query gets, and below it what the draw as a whole has to answer.
    HRESULT answer;
    HRESULT expected;
    // How many times the draw may issue the query: once when the profile asks for the wait,
    // otherwise not at all.
    uint32_t issues;
};

class EventWaitTest : public FrontEndTest, public ::testing::WithParamInterface<EventCase>
{
  protected:
    void SetUp() override
    {
        // Has to come before the base SetUp, which opens the device with the profile data in
        // place.
        appData_[1] = GetParam().profileFlags;
        FrontEndTest::SetUp();
    }
};

TEST_P(EventWaitTest, ADrawAfterAShadowRefreshWaitsOnlyWhenTheProfileAsks)
{
    const EventCase &c = GetParam();
    BindPositionDecl();
    // Four vertices of 16 bytes, one more than the draw reads.
    HANDLE buffer = SystemBuffer(std::vector<uint8_t>(64));
    const D3DDDIARG_SETSTREAMSOURCE bind = {0, buffer, 0, 16};
    ASSERT_EQ(F().pfnSetStreamSource(H(), &bind), S_OK);
    // A locked CPU-shadowed buffer is refreshed before the draw.
    auto *resource = static_cast<HwResource *>(buffer);
    // The lock is imitated by raising both counters by hand, on the resource and on the device.
    // Both go back to 0 before ReleaseObjects, so the buffer is not destroyed while it counts as
    // locked.
    resource->lockCount = 1;
    Device()->shadowLockCount = 1;
    recorder_.queryAnswer = c.answer;
    // The limit is measured on the simulated clock, so the case that never gets an answer does not
    // depend on real time.
    const uint64_t before = sim::ClockNow();
    const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, 1};
    EXPECT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), c.expected);
    const std::vector<Call> issues = Calls(kHwIssueQuery);
    ASSERT_EQ(issues.size(), c.issues);
    if (c.issues) {
        EXPECT_EQ(issues[0].issueFlags, 2u);
    }
    if (c.expected == E_FAIL) { // the wait is bounded by two seconds of the clock
        // The clock counts units of 100 ns, 10,000 to the millisecond, so 2,000 ms are 20,000,000
        // units. Only the lower bound is checked: giving up earlier would be an error.
        EXPECT_GE(sim::ClockNow() - before, 2000 * 10000ull);
    }
    resource->lockCount = 0;
    Device()->shadowLockCount = 0;
    ReleaseObjects();
}

// Flag off means no query at all. Flag on with answer 0 issues one and goes on. Flag on with
// answer 1 issues one as well, but polls until the time runs out, and the draw fails.
INSTANTIATE_TEST_SUITE_P(Profiles, EventWaitTest,
                         ::testing::Values(EventCase{"FlagBit4Off", 0, 0, S_OK, 0},
                                           EventCase{"FlagBit4OnAnswered", 0x10, 0, S_OK, 1},
                                           EventCase{"FlagBit4OnNeverAnswered", 0x10, 1, E_FAIL, 1}),
                         [](const auto &p) { return std::string(p.param.name); });

// ---- Shaders ------------------------------------------------------------------------

std::vector<ULONG> SimpleVs(uint32_t constant = 0)
{
    return D3D9Asm("vs_2_0")("dcl 0x0, v0")("add oPos, v0, c" + std::to_string(constant)).end();
}

// The device's default pixel shader: dcl v0, mov oC0, v0.
constexpr ULONG kDefaultPixelShaderTokens[8] = {0xFFFF0200, 0x0200001F, 0x80000000, 0x900F0000,
                                                0x02000001, 0x800F0800, 0x90E40000, 0x0000FFFF};

// Also used on S().pixelShader, which is the address of the object's program member. The cast is
// right for that only while program is the first member of HwShaderObject.
HwShaderObject *Object(HANDLE handle)
{
    return reinterpret_cast<HwShaderObject *>(handle);
}

// Four bytes at 'at' that give 'bytes' the CRC-32 'target' (the CRC is
// affine in the message bits: solve the 32 x 32 system).
void ForceCrc(std::vector<uint8_t> &bytes, size_t at, uint32_t target)
{
    // The four bytes are cleared first so that the bits solved for can simply be stored there at
    // the end. The caller must leave room for them: at + 4 may not exceed the size.
    std::memset(&bytes[at], 0, 4);
    const uint32_t base = crc32Compute(uint32_t(bytes.size()), bytes.data());
    uint32_t column[32];
    // Flips one message bit at a time and notes which CRC bits change; the XOR with base removes
    // the part that does not depend on the bit. The second flip restores the byte before the next
    // round.
    for (uint32_t bit = 0; bit < 32; bit++) {
        bytes[at + bit / 8] ^= uint8_t(1u << bit % 8);
        column[bit] = crc32Compute(uint32_t(bytes.size()), bytes.data()) ^ base;
        bytes[at + bit / 8] ^= uint8_t(1u << bit % 8);
    }
    // Gaussian elimination over GF(2): rows are the columns with their bit.
    uint32_t rows[32], picks[32];
    // picks records which message bits went into a row. It starts with one bit for each row and
    // goes through the same swaps and XORs as the rows.
    for (uint32_t i = 0; i < 32; i++)
        rows[i] = column[i], picks[i] = 1u << i;
    // want is the change the CRC still needs. Since the CRC is affine, the changes from single
    // bits combine by XOR, so the task is to pick the columns whose XOR is want.
    uint32_t want = base ^ target, chosen = 0, pivot[32] = {}, rank = 0;
    for (uint32_t b = 0; b < 32; b++) {
        uint32_t p = rank;
        // Looks for a row not yet used as a pivot that has CRC bit b set. If there is none, the
        // bit gets no pivot and the rank stays where it is.
        while (p < 32 && !(rows[p] >> b & 1))
            p++;
        if (p == 32)
            continue;
        std::swap(rows[p], rows[rank]);
        std::swap(picks[p], picks[rank]);
        // The bit is cleared in the rows above the pivot as well as below it. That is what later
        // lets each wanted bit be handled by its own row, without back substitution.
        for (uint32_t i = 0; i < 32; i++)
            if (i != rank && rows[i] >> b & 1)
                rows[i] ^= rows[rank], picks[i] ^= picks[rank];
        pivot[rank++] = b;
    }
    // Reduced: row r is its pivot bit alone.
    for (uint32_t r = 0; r < rank; r++)
        if (want >> pivot[r] & 1)
            chosen ^= picks[r];
    // Relies on little-endian order: bit n of chosen has to land in byte n / 8, which is how the
    // columns were measured.
    std::memcpy(&bytes[at], &chosen, 4);
}

TEST_F(FrontEndTest, TheSameTokensShareOneShaderUntilTheLastDelete)
{
    const std::vector<ULONG> tokens = SimpleVs();
    HANDLE first = nullptr, second = nullptr;
    // Both creations get the same size and the same tokens, so the second has to be found in the
    // cache and must not reach the hardware's creation method.
    D3DDDIARG_CREATEVERTEXSHADERFUNC a = {UINT(tokens.size() * 4), nullptr}, b = a;
    ASSERT_EQ(F().pfnCreateVertexShaderFunc(H(), &a, tokens.data()), S_OK);
    ASSERT_EQ(F().pfnCreateVertexShaderFunc(H(), &b, tokens.data()), S_OK);
    first = a.ShaderHandle, second = b.ShaderHandle;
    EXPECT_EQ(first, second);
    EXPECT_EQ(Calls(kHwCreateVertexShader).size(), 1u);
    ASSERT_TRUE(drvIsLive(first, kLiveVertexShader));
    EXPECT_EQ(Object(first)->cacheReferences, 2u);
    // Two creations need two deletes. The first only takes the reference count from 2 to 1, so a
    // shader the application still holds through the second handle stays usable.
    EXPECT_EQ(F().pfnDeleteVertexShaderFunc(H(), first), S_OK);
    EXPECT_TRUE(drvIsLive(first, kLiveVertexShader));
    EXPECT_EQ(F().pfnDeleteVertexShaderFunc(H(), second), S_OK);
    EXPECT_FALSE(drvIsLive(first, kLiveVertexShader));
    // The last delete must also remove the cache entry, or a later creation with the same tokens
    // would find a freed shader. Cache 0 is the one for vertex shaders.
    EXPECT_EQ(Device()->shaderCaches[0]->count, 0u);
}

TEST_F(FrontEndTest, StreamsWithTheSameCrcAndLengthStayTwoShaders)
{
    // Two streams that differ only inside a comment, forced to one CRC-32.
    std::vector<ULONG> a = D3D9Asm("vs_2_0")("dcl 0x0, v0")("mov oPos, v0").end();
    // The comment token announces two words. They become words 2 and 3 of the stream, and the
    // instructions after them are the same in both shaders.
    a.insert(a.begin() + 1, {0x0002FFFE, 0x11111111, 0});
    std::vector<ULONG> b = a;
    b[2] = 0x22222222;
    const uint32_t bytes = uint32_t(a.size() * 4);
    std::vector<uint8_t> ab(bytes), bb(bytes);
    std::memcpy(ab.data(), a.data(), bytes);
    std::memcpy(bb.data(), b.data(), bytes);
    // Byte 12 is word 3, the comment's second word. Word 2 already makes the streams differ, and
    // word 3 is spent on making the CRCs equal again.
    ForceCrc(bb, 12, crc32Compute(bytes, ab.data()));
    ASSERT_EQ(crc32Compute(bytes, bb.data()), crc32Compute(bytes, ab.data()));
    ASSERT_NE(ab, bb);
    std::memcpy(b.data(), bb.data(), bytes);

    D3DDDIARG_CREATEVERTEXSHADERFUNC ca = {bytes, nullptr}, cb = ca;
    ASSERT_EQ(F().pfnCreateVertexShaderFunc(H(), &ca, a.data()), S_OK);
    ASSERT_EQ(F().pfnCreateVertexShaderFunc(H(), &cb, b.data()), S_OK);
    // With equal CRC and equal length, only a comparison of the tokens themselves can tell the two
    // apart. Sharing an object here would hand the application somebody else's shader.
    EXPECT_NE(ca.ShaderHandle, cb.ShaderHandle);
    EXPECT_EQ(Device()->shaderCaches[0]->count, 2u);
    EXPECT_EQ(F().pfnDeleteVertexShaderFunc(H(), ca.ShaderHandle), S_OK);
    // Deleting one must not take the other's entry with it, although both sit under the same CRC.
    EXPECT_TRUE(drvIsLive(cb.ShaderHandle, kLiveVertexShader));
    EXPECT_EQ(F().pfnDeleteVertexShaderFunc(H(), cb.ShaderHandle), S_OK);
}

// if b3 / else / endif around two moves into r0, then r0 to oC0.
constexpr ULONG kIfB3 = 0x01000028, kB3Source = 0xE0E40803, kElse = 0x0000002A, kEndif = 0x0000002B;
// The two moves differ only in the constant register of their last word, 0 or 1, so the move that
// is left in a result tells which branch was kept.
const std::vector<ULONG> kMoveC0 = {0x02000001, 0x800F0000, 0xA0E40000};
const std::vector<ULONG> kMoveC1 = {0x02000001, 0x800F0000, 0xA0E40001};
const std::vector<ULONG> kOutput = {0x02000001, 0x800F0800, 0x80E40000};
const std::vector<ULONG> kDefbB3True = {0x0200002F, 0xE00F0803, 0x00000001};

// Plain concatenation in the order given; callers add the version and end tokens themselves.
std::vector<ULONG> Join(std::initializer_list<std::vector<ULONG>> parts)
{
    std::vector<ULONG> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(ResolveBoolIfsTest, BooleanIfsAreResolvedByTheKeyAndByDefb)
{
    const std::vector<ULONG> branch = Join({{kIfB3, kB3Source}, kMoveC0, {kElse}, kMoveC1, {kEndif}, kOutput});
    struct Case {
        const char *what;
        std::vector<ULONG> body;
        uint32_t key;
        std::vector<ULONG> expected;
    };
    // Bit n of the key is boolean n. Key 1 << 3 is 8 and selects the if body; key 1 << 2 is 4 and
    // says nothing about b3, so b3 counts as false. The defb stays in the output while the if,
    // else and endif around the moves are gone.
    const Case cases[] = {
        {"b3 false keeps the else branch", branch, 0, Join({kMoveC1, kOutput})},
        {"b3 true keeps the if body", branch, 1u << 3, Join({kMoveC0, kOutput})},
        {"other booleans change nothing", branch, 1u << 2, Join({kMoveC1, kOutput})},
        {"defb b3 true overrides the key", Join({kDefbB3True, branch}), 0, Join({kDefbB3True, kMoveC0, kOutput})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ULONG> tokens = Join({{0xFFFF0200}, c.body, {0x0000FFFF}});
        const std::vector<ULONG> expected = Join({{0xFFFF0200}, c.expected, {0x0000FFFF}});
        ShaderRewriteState state = {};
        // As large as the input is enough, because resolving removes tokens here and adds none.
        // The count that comes back then trims the vector for the comparison.
        std::vector<uint32_t> out(tokens.size());
        uint32_t dwords = 0;
        ASSERT_EQ(ResolveBoolIfs(&state, c.key, tokens.data(), uint32_t(tokens.size() * 4), out.data(), &dwords),
                  S_OK);
        out.resize(dwords);
        EXPECT_EQ(out, std::vector<uint32_t>(expected.begin(), expected.end()));
        uint32_t used = 0;
        ASSERT_EQ(CollectBoolIfs(tokens.data(), uint32_t(tokens.size() * 4), &used), S_OK);
        // b3 is reported for all four streams, the one with the defb included: this call lists the
        // booleans an if tests, whatever their value turns out to be.
        EXPECT_EQ(used, 1u << 3);
    }

    // Deeper nesting than the state holds, and a stream that ends inside an if.
    std::vector<ULONG> deep = {0xFFFF0200};
    // The ifs and endifs are balanced, so the depth is the one thing wrong with this stream. The
    // next one is shallow but reaches the end token with its if still open.
    for (uint32_t i = 0; i < 26; i++)
        deep.insert(deep.end(), {kIfB3, kB3Source});
    for (uint32_t i = 0; i < 26; i++)
        deep.push_back(kEndif);
    deep.push_back(0x0000FFFF);
    const std::vector<ULONG> open = Join({{0xFFFF0200, kIfB3, kB3Source}, kOutput, {0x0000FFFF}});
    const std::vector<ULONG> *const bads[] = {&deep, &open};
    for (const std::vector<ULONG> *bad : bads) {
        ShaderRewriteState state = {};
        std::vector<uint32_t> out(bad->size());
        uint32_t dwords = 0;
        EXPECT_EQ(ResolveBoolIfs(&state, 0, bad->data(), uint32_t(bad->size() * 4), out.data(), &dwords),
                  E_INVALIDARG);
    }
}

class SpecialisationTest : public FrontEndTest
{
  protected:
    void SetUp() override
    {
        // Assigned before the base SetUp, which passes the options on. Deferral stays off so that
        // the first variant exists as soon as the shader is created.
        options_ = {{"QxGDW_D3D_StaticBranchShaderRecompile", 1}, {"QxGDW_D3D_DeferCreateShader", 0}};
        FrontEndTest::SetUp();
    }
};

TEST_F(SpecialisationTest, ThePixelShaderIsCompiledForItsBooleansAndSwitchedAtTheDraw)
{
    const std::vector<ULONG> tokens =
        Join({{0xFFFF0200}, {kIfB3, kB3Source}, kMoveC0, {kElse}, kMoveC1, {kEndif}, kOutput, {0x0000FFFF}});
    D3DDDIARG_CREATEPIXELSHADER create = {UINT(tokens.size() * 4), nullptr};
    ASSERT_EQ(F().pfnCreatePixelShader(H(), &create, tokens.data()), S_OK);
    // With specialisation on, the handle is a record that owns the compiled variants, and not a
    // shader object. The object in use has to be read from the device state.
    auto *record = static_cast<ShaderRecord *>(create.ShaderHandle);
    ASSERT_TRUE(drvIsLive(record, kLiveShaderRecord));
    EXPECT_EQ(record->usedBooleans, 1u << 3);
    EXPECT_EQ(record->variants->count, 1u); // key 0 right after creation
    ASSERT_EQ(F().pfnSetPixelShader(H(), record), S_OK);
    // b3 has not been set yet, so the variant for key 0 is bound, the one that took the else
    // branch.
    HwShaderObject *plainElse = Object(S().pixelShader);
    ASSERT_NE(plainElse, nullptr);
    ASSERT_NE(plainElse->tokens, nullptr); // chip 14 keeps pixel-shader tokens
    const std::vector<ULONG> elseOnly = Join({{0xFFFF0200}, kMoveC1, kOutput, {0x0000FFFF}});
    EXPECT_EQ(std::vector<ULONG>(plainElse->tokens, plainElse->tokens + plainElse->tokenBytes / 4), elseOnly);

    // b3 true at the draw: the if-body variant is made and bound.
    const BOOL on[1] = {TRUE};
    // Starts at boolean register 3 and sets one value, which makes the key 8 for the next draw.
    const D3DDDIARG_SETPIXELSHADERCONSTB constant = {3, 1};
    ASSERT_EQ(F().pfnSetPixelShaderConstB(H(), &constant, on), S_OK);
    BindPositionDecl();
    const std::vector<float> vertices = Vertices(3);
    SetUserStream(vertices.data(), 16);
    const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, 1};
    ASSERT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
    // The first variant is kept beside the new one, so switching b3 back would not need another
    // compile.
    EXPECT_EQ(record->variants->count, 2u);
    HwShaderObject *body = Object(S().pixelShader);
    ASSERT_NE(body, plainElse);
    const std::vector<ULONG> ifOnly = Join({{0xFFFF0200}, kMoveC0, kOutput, {0x0000FFFF}});
    EXPECT_EQ(std::vector<ULONG>(body->tokens, body->tokens + body->tokenBytes / 4), ifOnly);

    // Deleting the record takes its variants with it, even the one currently bound. The pointers
    // are used afterwards only as values to look up, and are not followed.
    ASSERT_EQ(F().pfnDeletePixelShader(H(), record), S_OK);
    EXPECT_FALSE(drvIsLive(record, kLiveShaderRecord));
    EXPECT_FALSE(drvIsLive(body, kLivePixelShader));
    ReleaseObjects();
}

TEST_F(SpecialisationTest, AFullVariantsTableKeepsOnlyKeyZero)
{
    // Eleven booleans tested, one if each: 2,048 keys.
    std::vector<ULONG> tokens = {0xFFFF0200};
    for (uint32_t b = 0; b < 11; b++)
        tokens.insert(tokens.end(), {kIfB3, 0xE0E40800 | b, kMoveC0[0], kMoveC0[1], kMoveC0[2], kEndif});
    tokens.insert(tokens.end(), kOutput.begin(), kOutput.end());
    tokens.push_back(0x0000FFFF);
    D3DDDIARG_CREATEPIXELSHADER create = {UINT(tokens.size() * 4), nullptr};
    ASSERT_EQ(F().pfnCreatePixelShader(H(), &create, tokens.data()), S_OK);
    auto *record = static_cast<ShaderRecord *>(create.ShaderHandle);
    // Eleven tested booleans set the low eleven bits, 0x7FF.
    ASSERT_EQ(record->usedBooleans, 0x7FFu);
    ASSERT_EQ(F().pfnSetPixelShader(H(), record), S_OK);
    const HANDLE keyZero = S().pixelShader;
    // Further variants are not compiled here: the creation answers no object.
    recorder_.table.slot[kHwCreatePixelShader] = [](HardwareDevice *, HwWord, HwWord, HwWord, HwWord) {
        return HRESULT(S_OK);
    };
    // Key 0 is there from the start, so after key k the table holds k + 1 entries, 1,024 after key
    // 1023. Key 1024 finds it full: all but key 0 are dropped and the new one is added, which
    // makes 2.
    for (uint32_t key = 1; key <= 1024; key++) {
        Device()->state.pixelConstants.boolPacked = uint16_t(key);
        SelectShaderVariants(Device());
        ASSERT_EQ(record->variants->count, key < 1024 ? key + 1 : 2u) << key;
    }
    const uint32_t zero = 0;
    int32_t index = -1;
    // The count alone could be right with the wrong entry kept, so key 0 is looked up and its
    // object compared with the one bound at the start.
    ASSERT_EQ(hashLookup(record->variants, &zero, &index), uint32_t(kHashFound));
    EXPECT_EQ(*static_cast<HANDLE *>(hashItem(record->variants, index)), keyZero);
    EXPECT_TRUE(drvIsLive(keyZero, kLivePixelShader));
    recorder_.table.slot[kHwCreatePixelShader] = kHwMethods.slot[kHwCreatePixelShader];
    // Goes to the hardware method directly, so the hardware no longer has a pixel shader bound
    // when the record and its remaining variant are deleted.
    hwCall(hw_, kHwSetPixelShader, 0);
    ASSERT_EQ(F().pfnDeletePixelShader(H(), record), S_OK);
    EXPECT_FALSE(drvIsLive(keyZero, kLivePixelShader));
}

// The device's default pixel shader, the colour input moved to the output:
// bound for a null shader and when the current one is deleted, shared by the
// cache with an application shader of the same tokens.
TEST_F(FrontEndTest, ANullPixelShaderBindsTheDefaultOne)
{
    const HANDLE standIn = Device()->defaultPixelShader;
    HwShaderObject *object = d3d9ShaderOfHandle(Device(), standIn, true);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->tokenCrc, crc32Compute(sizeof kDefaultPixelShaderTokens, kDefaultPixelShaderTokens));
    EXPECT_GT(object->program.codeBytes, 0u); // compiled at creation
    ASSERT_EQ(F().pfnSetPixelShader(H(), nullptr), S_OK);
    // The state holds the address of the program inside the object, so this is compared with the
    // member and not with the handle.
    EXPECT_EQ(S().pixelShader, &object->program);
    EXPECT_NE(Device()->resyncMask & kResyncTarget, 0u);

    // The same tokens from the application: the default's object, one more reference.
    D3DDDIARG_CREATEPIXELSHADER same = {UINT(sizeof kDefaultPixelShaderTokens), nullptr};
    ASSERT_EQ(F().pfnCreatePixelShader(H(), &same, kDefaultPixelShaderTokens), S_OK);
    EXPECT_EQ(same.ShaderHandle, standIn);
    EXPECT_EQ(F().pfnDeletePixelShader(H(), same.ShaderHandle), S_OK);
    EXPECT_TRUE(drvIsLive(object, kLivePixelShader));

    // Another one made current and deleted: the default takes its place.
    const std::vector<ULONG> tokens = D3D9Asm("ps_2_0")("def c0, 1, 0, 0, 1")("mov oC0, c0").end();
    D3DDDIARG_CREATEPIXELSHADER other = {UINT(tokens.size() * 4), nullptr};
    ASSERT_EQ(F().pfnCreatePixelShader(H(), &other, tokens.data()), S_OK);
    ASSERT_EQ(F().pfnSetPixelShader(H(), other.ShaderHandle), S_OK);
    ASSERT_NE(S().pixelShader, &object->program);
    // The deleted shader is the current one. Putting the default in its place keeps the state from
    // pointing at a freed program.
    EXPECT_EQ(F().pfnDeletePixelShader(H(), other.ShaderHandle), S_OK);
    EXPECT_EQ(S().pixelShader, &object->program);
}

class DeferralTest : public FrontEndTest
{
  protected:
    void SetUp() override
    {
        options_ = {{"QxGDW_D3D_DeferCreateShader", 1}, {"QxGDW_D3D_StaticBranchShaderRecompile", 0}};
        FrontEndTest::SetUp();
    }
};

TEST_F(DeferralTest, CreatingAndDeletingAnUnusedShaderCompilesNothing)
{
    const std::vector<ULONG> tokens = SimpleVs();
    D3DDDIARG_CREATEVERTEXSHADERFUNC create = {UINT(tokens.size() * 4), nullptr};
    ASSERT_EQ(F().pfnCreateVertexShaderFunc(H(), &create, tokens.data()), S_OK);
    // The handle is a deferred record that has not been compiled yet, so creation leaves the
    // hardware's method uncalled.
    EXPECT_TRUE(drvIsLive(create.ShaderHandle, kLiveDeferredShader));
    EXPECT_EQ(F().pfnDeleteVertexShaderFunc(H(), create.ShaderHandle), S_OK);
    EXPECT_TRUE(Calls(kHwCreateVertexShader).empty());

    // Set once: compiled then, and freed with its delete.
    ASSERT_EQ(F().pfnCreateVertexShaderFunc(H(), &create, tokens.data()), S_OK);
    ASSERT_EQ(F().pfnSetVertexShaderFunc(H(), create.ShaderHandle), S_OK);
    // The log is not cleared in this test, so a total of 1 covers the first create and delete as
    // well as this one.
    EXPECT_EQ(Calls(kHwCreateVertexShader).size(), 1u);
    // The bound program is the compiled shader, a separate object from the deferred handle, so its
    // lifetime is checked on its own.
    HwShaderProgram *bound = S().vertexShader;
    EXPECT_TRUE(drvIsLive(bound, kLiveVertexShader));
    EXPECT_EQ(F().pfnDeleteVertexShaderFunc(H(), create.ShaderHandle), S_OK);
    EXPECT_FALSE(drvIsLive(bound, kLiveVertexShader));
}

// Deferred shaders the runtime never deleted, created or not, go with their
// device.
TEST_F(DeferralTest, DeferredShadersLeftAtTeardownGoWithTheirDevice)
{
    // Counted relative to a starting value, so records that other code may hold do not disturb the
    // result.
    const uint32_t before = drvLiveCount(kLiveDeferredShader);
    const std::vector<ULONG> tokens = SimpleVs();
    // Both use the same tokens and still count as two deferred records. One stays uncompiled and
    // the other is compiled by being set, so both states are covered at teardown.
    D3DDDIARG_CREATEVERTEXSHADERFUNC unused = {UINT(tokens.size() * 4), nullptr}, used = unused;
    ASSERT_EQ(F().pfnCreateVertexShaderFunc(H(), &unused, tokens.data()), S_OK);
    ASSERT_EQ(F().pfnCreateVertexShaderFunc(H(), &used, tokens.data()), S_OK);
    ASSERT_EQ(F().pfnSetVertexShaderFunc(H(), used.ShaderHandle), S_OK);
    EXPECT_EQ(drvLiveCount(kLiveDeferredShader), before + 2);
    // The test destroys the device itself, so the recording table has to come off first and hw_ is
    // cleared for TearDown.
    hw_->methods = &kHwMethods;
    hw_ = nullptr;
    runtime_->DestroyDevice();
    EXPECT_EQ(drvLiveCount(kLiveDeferredShader), before);
}

// ---- The glow redirection --------------------------------------------------------------

class GlowTest : public FrontEndTest
{
  protected:
    void SetUp() override
    {
        // specialising_ is read here, so a derived fixture has to set it before SetUp runs.
        options_ = {{"QxGDW_D3D_FastGlowEnable", 1},
                    {"QxGDW_D3D_StaticBranchShaderRecompile", specialising_},
                    {"QxGDW_D3D_DeferCreateShader", 0}};
        FrontEndTest::SetUp();
        if (HasFatalFailure())
            return;
// The base SetUp has already installed the table, so these entries take effect at once. Recording
// has no canned answer for the four slots: they are logged and then carried out by the hardware
// device.
#define QX_RECORD(s) recorder_.table.slot[s] = Recording<s>;
        QX_RECORD(kHwSetRenderTarget)
        QX_RECORD(kHwSetViewport)
        QX_RECORD(kHwSetRenderState)
        QX_RECORD(kHwSetTexture)
#undef QX_RECORD
    }
    void TearDown() override
    {
        // Skipped if there is no device. The target, texture and shader are replaced before the
        // surfaces are destroyed, so nothing is destroyed while bound, and all of it happens
        // before the base TearDown takes the device away.
        if (runtime_ && runtime_->DriverDevice()) {
            const D3DDDIARG_SETRENDERTARGET none = {0, nullptr, 0};
            F().pfnSetRenderTarget(H(), &none);
            F().pfnSetTexture(H(), 0, nullptr);
            F().pfnSetPixelShader(H(), nullptr);
            for (HANDLE r : surfaces_)
                F().pfnDestroyResource(H(), r);
            ReleaseObjects();
        }
        FrontEndTest::TearDown();
    }
    HANDLE Surface(uint32_t flags, uint32_t side)
    {
        D3DDDI_SURFACEINFO surface = {side, side, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE create = {};
        create.Format = 21; // A8R8G8B8
        create.Pool = D3DDDIPOOL_LOCALVIDMEM;
        create.pSurfList = &surface;
        create.SurfCount = 1;
        create.MipLevels = 1;
        create.Flags = flags;
        EXPECT_EQ(F().pfnCreateResource(H(), &create), S_OK);
        surfaces_.push_back(create.hResource);
        return create.hResource;
    }
    // A ps_2_0 of one constant colour whose token stream has the marked
    // CRC-32 (a comment's word chosen for it).
    std::vector<ULONG> MarkedShader()
    {
        std::vector<ULONG> tokens = D3D9Asm("ps_2_0")("def c0, 1, 0, 0, 1")("mov oC0, c0").end();
        // A comment of one word is put behind the version token. Its payload is word 2, so byte 8
        // is the place where ForceCrc can choose four bytes without changing what the shader does.
        tokens.insert(tokens.begin() + 1, {0x0001FFFE, 0});
        std::vector<uint8_t> bytes(tokens.size() * 4);
        std::memcpy(bytes.data(), tokens.data(), bytes.size());
        ForceCrc(bytes, 8, kGlowTokenCrc);
        std::memcpy(tokens.data(), bytes.data(), bytes.size());
        return tokens;
    }
    // The target, the shader and a stage-0 texture of 'side' pixels, then one draw.
    HANDLE SetUpAndDraw(uint32_t side)
    {
        // The target is fixed at 64 by 64, so side decides whether the texture is smaller than it.
        target_ = Surface(D3DDDIRF_RENDERTARGET, 64);
        const D3DDDIARG_SETRENDERTARGET bind = {0, target_, 0};
        EXPECT_EQ(F().pfnSetRenderTarget(H(), &bind), S_OK);
        // Deliberately neither the full target nor the size of a small texture, so that a viewport
        // put back wrongly cannot pass for the right one.
        const D3DDDIARG_VIEWPORTINFO viewport = {2, 4, 60, 56};
        EXPECT_EQ(F().pfnSetViewport(H(), &viewport), S_OK);
        const std::vector<ULONG> tokens = MarkedShader();
        D3DDDIARG_CREATEPIXELSHADER create = {UINT(tokens.size() * 4), nullptr};
        EXPECT_EQ(F().pfnCreatePixelShader(H(), &create, tokens.data()), S_OK);
        EXPECT_EQ(F().pfnSetPixelShader(H(), create.ShaderHandle), S_OK);
        EXPECT_EQ(F().pfnSetTexture(H(), 0, Surface(D3DDDIRF_TEXTURE, side)), S_OK);
        BindPositionDecl();
        // Held in a member because the stream keeps the pointer after this function has returned.
        vertices_ = Vertices(3);
        SetUserStream(vertices_.data(), 16);
        // Leaves the log with the calls of the draw alone; the bindings made above would otherwise
        // mix with those of the redirection.
        Forget();
        const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, 1};
        EXPECT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
        return create.ShaderHandle;
    }

    uint32_t specialising_ = 0;
    HANDLE target_ = nullptr;
    std::vector<HANDLE> surfaces_;
    std::vector<float> vertices_;
};

// A marked pixel shader with a stage-0 texture smaller than the target draws
// into an intermediate target of the texture's size with blending off, then
// again into the application's target through the copy pass with blending
// on; the application's target and viewport are put back between the two.
TEST_F(GlowTest, AMarkedShaderDrawsThroughTheIntermediateTargetAndTheCopyPass)
{
    const HANDLE shader = SetUpAndDraw(32);
    HwShaderObject *object = d3d9ShaderOfHandle(Device(), shader, true);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->glowMark, 1u);
    const D3D9GlowRedirection &g = Device()->glow;
    ASSERT_NE(g.target, nullptr);
    ASSERT_NE(g.pixelShader, nullptr);
    EXPECT_EQ(g.width, 32u);
    EXPECT_EQ(g.height, 32u);
    // Cuts the pointer to 32 bits as the recorder does, so that both sides of the comparison have
    // lost the same part.
    const auto word = [](const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); };
    // A shortened log of the calls that make up the redirection, in order. State 27 is
    // D3DRS_ALPHABLENDENABLE; other render states are left out, as are the stream binds of the
    // upload ring.
    std::vector<std::vector<uint32_t>> seen;
    for (const Call &c : recorder_.calls) {
        if (c.slot == kHwSetRenderTarget)
            seen.push_back({c.slot, c.words[0]});
        else if (c.slot == kHwSetViewport)
            seen.push_back({c.slot, c.words[0], c.words[1], c.words[2], c.words[3]});
        else if (c.slot == kHwSetRenderState && c.words[0] == 27)
            seen.push_back({c.slot, c.words[1]});
        else if (c.slot == kHwSetTexture)
            seen.push_back({c.slot, uint32_t(c.a), uint32_t(c.b)});
        else if (c.slot == kHwSetPixelShader)
            seen.push_back({c.slot, uint32_t(c.a)});
        else if (c.slot == kHwDrawPrimitive)
            seen.push_back({c.slot});
    }
    // The copy pass reads what the first draw produced: the intermediate target becomes the
    // stage-0 texture only after the application's target is back, so it is not source and target
    // at once. The lists must match in full, so no further call of these kinds may follow the
    // second draw.
    const std::vector<std::vector<uint32_t>> expected = {
        {kHwSetRenderTarget, word(g.target)},
        {kHwSetViewport, 0, 0, 32, 32},
        {kHwSetRenderState, 0},
        {kHwDrawPrimitive},
        {kHwSetRenderTarget, word(target_)},
        {kHwSetViewport, 2, 4, 60, 56},
        {kHwSetTexture, 0, word(g.target)},
        {kHwSetPixelShader, word(g.pixelShader)},
        {kHwSetRenderState, 1},
        {kHwDrawPrimitive},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(GlowTest, ATextureOfTheTargetsSizeDrawsOnce)
{
    // 64 is the target's own size, so a marked shader alone does not start the redirection: one
    // draw, no change of target and no copy-pass tokens built.
    SetUpAndDraw(64);
    EXPECT_EQ(Calls(kHwDrawPrimitive).size(), 1u);
    EXPECT_TRUE(Calls(kHwSetRenderTarget).empty());
    EXPECT_EQ(Device()->glow.tokens, nullptr);
}

// With specialisation, the mark follows the application's tokens: the
// record's variants carry it.
class GlowSpecialisingTest : public GlowTest
{
  protected:
    // Set in the constructor, because GlowTest::SetUp copies the value into the options.
    GlowSpecialisingTest() { specialising_ = 1; }
};

TEST_F(GlowSpecialisingTest, TheRecordsVariantCarriesTheMark)
{
    const HANDLE shader = SetUpAndDraw(32);
    // The handle is a record here, so the mark has to be looked up on the object that
    // d3d9ShaderOfHandle finds behind it. Two draws then show that the redirection works from
    // there too.
    ASSERT_TRUE(drvIsLive(shader, kLiveShaderRecord));
    HwShaderObject *object = d3d9ShaderOfHandle(Device(), shader, true);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->glowMark, 1u);
    EXPECT_EQ(Calls(kHwDrawPrimitive).size(), 2u);
}

// ---- Declarations -------------------------------------------------------------------

constexpr D3DDDIVERTEXELEMENT kPreTransformed[] = {
    {0, 0, 3, 0, 9, 0},  // POSITIONT, FLOAT4
    {0, 16, 4, 0, 10, 0}, // COLOR 0
    {0, 20, 1, 0, 5, 0}, // TEXCOORD 0, FLOAT2
    {0, 28, 1, 0, 5, 1}, // TEXCOORD 1, FLOAT2
    {0xFF, 0, 17, 0, 0, 0},
};

// The fifth word from the end is the source register of the oT0 move. The test below changes just
// that word to describe the second variant, so adding instructions behind it means adjusting the
// index there.
const std::vector<uint32_t> kExampleShader = {
    0xFFFE0101,                                                       // vs_1_1
    0x05000051, 0xA0000001, 0x00000000, 0x00000000, 0x00000000, 0x0A4FB11F, // def c1
    0x0200001F, 0x80000009, 0x900F0000,                               // dcl_positiont v0
    0x0200001F, 0x8000000A, 0x900F0001,                               // dcl_color0 v1
    0x0200001F, 0x80000005, 0x900F0002,                               // dcl_texcoord0 v2
    0x0200001F, 0x80010005, 0x900F0003,                               // dcl_texcoord1 v3
    0x00000002, 0xC00F0000, 0x90E40000, 0xA0E40001,                   // add oPos, v0, c1
    0x00000001, 0xD00F0000, 0x90E40001,                               // mov oD0, v1
    0x00000001, 0xE0030000, 0x90E40002,                               // mov oT0.xy, v2
    0x00000001, 0xE0030001, 0x90E40003,                               // mov oT1.xy, v3
    0x0000FFFF,
};

TEST_F(FrontEndTest, APreTransformedDeclarationGetsItsPassThroughShader)
{
    // Four elements and the end marker. Both creations describe the same layout and have to share
    // one declaration, so its pass-through shader is generated and compiled once.
    D3DDDIARG_CREATEVERTEXSHADERDECL a = {5, nullptr}, b = a;
    ASSERT_EQ(F().pfnCreateVertexShaderDecl(H(), &a, kPreTransformed), S_OK);
    ASSERT_EQ(F().pfnCreateVertexShaderDecl(H(), &b, kPreTransformed), S_OK);
    EXPECT_EQ(a.ShaderHandle, b.ShaderHandle);
    auto *decl = static_cast<HwDeclObject *>(a.ShaderHandle);
    HwShaderObject *generated = d3d9HwShader(Device(), decl->generatedShader, false);
    ASSERT_NE(generated, nullptr);
    EXPECT_EQ(generated->generated, 1u);
    const std::vector<Call> creates = Calls(kHwCreateVertexShader);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].createSize, kExampleShader.size() * 4);
    EXPECT_EQ(std::vector<uint32_t>(generated->tokens, generated->tokens + generated->tokenBytes / 4), kExampleShader);

    // Stage 0 reading the second coordinate: the next draw writes oT0 from v3.
    ASSERT_EQ(F().pfnSetVertexShaderDecl(H(), decl), S_OK);
    for (UINT k = 0; k < 8; k++) { // the runtime's defaults, then stage 0 reads coordinate 1
        // Stage 0 gets coordinate 1 and stage k keeps coordinate k, so stages 0 and 1 both read
        // coordinate 1 afterwards.
        const D3DDDIARG_TEXTURESTAGESTATE stage = {k, D3DTSS_TEXCOORDINDEX, k ? k : 1};
        ASSERT_EQ(F().pfnSetTextureStageState(H(), &stage), S_OK);
    }
    // Three vertices of 36 bytes: 16 for the position, 4 for the colour and 8 for each of the two
    // coordinates. They may all be zero, since only the generated shader is checked.
    const std::vector<uint8_t> vertices(36 * 3);
    SetUserStream(vertices.data(), 36);
    const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, 1};
    ASSERT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
    HwShaderObject *second = d3d9HwShader(Device(), S().vertexShader, false);
    ASSERT_NE(second, nullptr);
    // A separate object, so the first shader is kept as it was and not rewritten.
    ASSERT_NE(second, generated);
    std::vector<uint32_t> expected = kExampleShader;
    expected[expected.size() - 5] = 0x90E40003; // mov oT0.xy, v3
    EXPECT_EQ(std::vector<uint32_t>(second->tokens, second->tokens + second->tokenBytes / 4), expected);

    // Two creations hold two references, so the declaration survives the first delete. The last
    // one frees it along with the shaders generated for it, the bound one included.
    EXPECT_EQ(F().pfnDeleteVertexShaderDecl(H(), a.ShaderHandle), S_OK);
    EXPECT_TRUE(drvIsLive(decl, kLiveVertexDecl));
    EXPECT_EQ(F().pfnDeleteVertexShaderDecl(H(), b.ShaderHandle), S_OK);
    EXPECT_FALSE(drvIsLive(decl, kLiveVertexDecl));
    EXPECT_FALSE(drvIsLive(second, kLiveVertexShader));
    const D3DDDIARG_SETSTREAMSOURCE none = {0, nullptr, 0, 0};
    F().pfnSetStreamSource(H(), &none);
}

TEST_F(FrontEndTest, AFullVariantsTableKeepsOnlyItsFirstShader)
{
    D3DDDIARG_CREATEVERTEXSHADERDECL arg = {5, nullptr};
    ASSERT_EQ(F().pfnCreateVertexShaderDecl(H(), &arg, kPreTransformed), S_OK);
    ASSERT_EQ(F().pfnSetVertexShaderDecl(H(), arg.ShaderHandle), S_OK);
    auto *decl = static_cast<HwDeclObject *>(arg.ShaderHandle);
    HANDLE first = decl->generatedShader;
    // Further shaders are not compiled here: the creation answers no object.
    recorder_.table.slot[kHwCreateVertexShader] = [](HardwareDevice *, HwWord, HwWord, HwWord, HwWord) {
        return HRESULT(S_OK);
    };
    // A reference to the device's live key. As it is written directly, dirty has to be raised by
    // hand each time to make the selection look at it again.
    D3D9FixedFunctionKey &key = Device()->ffKey;
    // 1,023 new keys join the shader made with the declaration, which fills the table at 1,024
    // entries.
    for (uint32_t i = 1; i < 1024; i++) {
        key.word1 = i, key.dirty = 1;
        SelectGeneratedShader(Device(), kTriangleList);
    }
    EXPECT_EQ(decl->generatedVariants->count, 1024u);
    // A value the loop did not use, so it needs a new entry in a full table. The table is cut back
    // to the first shader and the new entry is added, which leaves 2.
    key.word1 = 0xFFFFF, key.dirty = 1;
    SelectGeneratedShader(Device(), kTriangleList);
    EXPECT_EQ(decl->generatedVariants->count, 2u);
    EXPECT_TRUE(drvIsLive(first, kLiveVertexShader));
    // The shader created with the declaration must come through as entry 0, since
    // decl->generatedShader referred to it and its live object may not be lost.
    EXPECT_EQ(*static_cast<HANDLE *>(hashItem(decl->generatedVariants, 0)), first);
    recorder_.table.slot[kHwCreateVertexShader] = kHwMethods.slot[kHwCreateVertexShader];
    EXPECT_EQ(F().pfnDeleteVertexShaderDecl(H(), arg.ShaderHandle), S_OK);
    EXPECT_FALSE(drvIsLive(first, kLiveVertexShader));
}

TEST(GeneratedShaderTest, CoordinatesAreClampedToEight)
{
    // Ten coordinates of four components claimed: eight are read.
    uint32_t tokens[kGeneratedShaderBytes / 4];
    // Bits 8 and up claim ten coordinates, two more than the eight that can be generated. The high
    // half sets the component bits.
    const uint32_t flags = kDeclPositionTransformed | 10u << 8 | 0xFFFF0000u;
    const uint32_t dwords = BuildGeneratedShader(0, 0x76543210, flags, 0, tokens, kGeneratedShaderBytes / 4);
    ASSERT_GT(dwords, 0u);
    uint32_t coordinateDecls = 0, moves = 0;
    // Stops one word before the end, because each test looks at a token and the one after it.
    for (uint32_t i = 0; i + 1 < dwords; i++) {
        // The mask leaves out bits 16 to 30, where the coordinate number is, so 0x80000005 and
        // 0x80010005 both count as coordinate declarations.
        coordinateDecls += tokens[i] == 0x0200001F && (tokens[i + 1] & 0x8000FFFF) == 0x80000005;
        // Destinations beginning with 0xE are the oT registers. The colour move, whose destination
        // begins with 0xD in the example above, would not be counted.
        moves += tokens[i] == 0x00000001 && (tokens[i + 1] & 0xF0000000) == 0xE0000000;
    }
    EXPECT_EQ(coordinateDecls, 8u);
    EXPECT_EQ(moves, 8u);
    EXPECT_EQ(tokens[dwords - 1], 0x0000FFFFu);
}

} // namespace
