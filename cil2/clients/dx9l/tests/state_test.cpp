// The state entries and the forwarding entries of the device function table
// against a recording method table: what reaches the hardware device, what
// the entries shadow (the fixed-function key, the resync mask) and what
// they answer themselves.
#include <functional>
#include <utility>

#include "driver_fixture.h"

namespace
{

// One call as a recording method saw it. The defaulted comparison covers every field, so comparing
// two lists checks the number of calls, their order and their arguments at once.
struct Call {
    uint32_t slot;
    // For a slot that RecordWords does not know, this holds one word instead: the first argument
    // itself, cut to 32 bits.
    std::vector<uint32_t> words; // the record the first argument points at (up to four words)
    HwWord second;
    bool operator==(const Call &) const = default;
};

// A global because the recording methods are plain functions with no context of the test. SetUp
// empties it after the device has booted, so a test sees only the calls it made itself.
std::vector<Call> g_calls;
// A case may set this to a failure; SetUp puts S_OK back, so it does not carry over into the next
// test.
HRESULT g_failSlot4 = S_OK; // what the texture-stage method answers

// Slots whose first argument is a record the test reads back.
uint32_t RecordWords(uint32_t slot)
{
    // Each count must not exceed the size of the slot's record, since Record reads that many words
    // through the pointer. A slot that takes a record but is not listed here is compared by its
    // pointer value only.
    switch (slot) {
    case kHwSetRenderState:
        return 2;
    case kHwSetTextureStageState:
    case kHwSetRenderTarget:
        return 3;
    case kHwSetViewport:
    case kHwSetScissorRect:
        return 4;
    default:
        return 0;
    }
}

// The slot number is a template argument because a method is not told which slot it was called
// through. Each slot therefore gets its own instance. The third and fourth arguments are not
// recorded.
template <uint32_t Slot> HRESULT Record(HardwareDevice *, HwWord a, HwWord b, HwWord, HwWord)
{
    Call call{Slot, {}, b};
    // The words are copied during the call, because the record usually sits on the caller's stack
    // and is gone when the test compares.
    const uint32_t words = RecordWords(Slot);
    if (words)
        call.words.assign(reinterpret_cast<const uint32_t *>(a),
                          reinterpret_cast<const uint32_t *>(a) + words);
    else
        call.words = {uint32_t(a)};
    g_calls.push_back(call);
    // Each slot answers with its own non-zero success code, 0x100 plus its number, so a case can
    // tell an entry that passes the method's result on from one that answers S_OK itself. The
    // texture-stage slot answers what the case chose, to show how its entry treats a failure.
    return Slot == kHwSetTextureStageState ? g_failSlot4 : HRESULT(0x100 + Slot);
}

// Expands the sequence 0, 1, 2 and so on into one Record instance per position, so the method in
// slot n records n. The outer braces are the table, the inner ones its slot array.
template <uint32_t... Slots> constexpr HwMethodTable Recording(std::integer_sequence<uint32_t, Slots...>)
{
    return HwMethodTable{{Record<Slots>...}};
}
constexpr HwMethodTable kRecording = Recording(std::make_integer_sequence<uint32_t, kHwMethodCount>{});

// Boots a device on its real methods and only then swaps in the recording table, so the entries
// under test run on a device in its usual state while their calls end in g_calls.
class StateEntries : public DriverTest
{
  protected:
    void SetUp() override
    {
        SetUpOpened();
        // A fatal assertion inside SetUpOpened leaves only that function, so the failure is
        // checked here. device_ then stays null, which TearDown relies on.
        if (HasFatalFailure())
            return;
        device_ = Device();
        saved_ = device_->hw->methods;
        device_->hw->methods = &kRecording;
        // Booting has already set states, so the masks are cleared to leave only what the tested
        // call marks. The key's words are not cleared: the texture-coordinate test starts from
        // their defaults.
        device_->resyncMask = 0;
        device_->ffKey.dirty = 0;
        g_calls.clear();
        g_failSlot4 = S_OK;
    }
    void TearDown() override
    {
        // The real table goes back before the base class tears down, so calls made from there
        // reach the real methods and not the recorders.
        if (device_)
            device_->hw->methods = saved_;
        DriverTest::TearDown();
    }
    D3DDDI_DEVICEFUNCS &F() { return runtime_->Funcs(); }
    HANDLE H() { return runtime_->DriverDevice(); }

    D3D9Device *device_ = nullptr;
    const HwMethodTable *saved_ = nullptr;
};

// One row of the table: a call, the result its caller must see, and everything it may leave
// behind. The masks are compared for equality, so a 0 states that nothing was marked.
struct StateCase {
    const char *name;
    // The table and the handle are passed in when the test runs, because the rows are built before
    // a device exists.
    std::function<HRESULT(D3DDDI_DEVICEFUNCS &, HANDLE)> call;
    HRESULT result;
    std::vector<Call> calls;
    uint32_t resync;
    uint32_t keyDirty;
};

class StateCases : public StateEntries, public ::testing::WithParamInterface<StateCase>
{
};

TEST_P(StateCases, ReachTheHardwareDeviceAndShadow)
{
    const StateCase &c = GetParam();
    EXPECT_EQ(c.call(F(), H()), c.result);
    EXPECT_EQ(g_calls, c.calls);
    EXPECT_EQ(device_->resyncMask, c.resync);
    EXPECT_EQ(device_->ffKey.dirty, c.keyDirty);
}

HRESULT RenderState(D3DDDI_DEVICEFUNCS &f, HANDLE h, UINT state, UINT value)
{
    D3DDDIARG_RENDERSTATE arg = {state, value};
    return f.pfnSetRenderState(h, &arg);
}
HRESULT StageState(D3DDDI_DEVICEFUNCS &f, HANDLE h, UINT stage, UINT state, UINT value)
{
    D3DDDIARG_TEXTURESTAGESTATE arg = {stage, state, value};
    return f.pfnSetTextureStageState(h, &arg);
}
HRESULT Viewport(D3DDDI_DEVICEFUNCS &f, HANDLE h, UINT width, UINT height)
{
    D3DDDIARG_VIEWPORTINFO arg = {1, 2, width, height};
    return f.pfnSetViewport(h, &arg);
}

const HRESULT kRenderStateResult = 0x100 + kHwSetRenderState;

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateCases,
    ::testing::Values(
        StateCase{"ColorWriteMarksTheTarget",
                  [](auto &f, HANDLE h) { return RenderState(f, h, 168, 7); },
                  kRenderStateResult,
                  {{kHwSetRenderState, {168, 7}, 0}},
                  kResyncTarget,
                  0},
        StateCase{"OtherRenderStatesOnlyForward",
                  [](auto &f, HANDLE h) { return RenderState(f, h, 27, 1); },
                  kRenderStateResult,
                  {{kHwSetRenderState, {27, 1}, 0}},
                  0,
                  0},
        StateCase{"FogMarksTheKey",
                  [](auto &f, HANDLE h) { return RenderState(f, h, D3DRS_FOGENABLE, 1); },
                  kRenderStateResult,
                  {{kHwSetRenderState, {D3DRS_FOGENABLE, 1}, 0}},
                  0,
                  1},
        StateCase{"CombinedAddressIsUAndVAndAlwaysSucceeds",
                  [](auto &f, HANDLE h) {
                      // Both halves fail here, yet the row expects S_OK and two calls: a failing U
                      // neither stops V nor reaches the caller.
                      g_failSlot4 = E_FAIL;
                      return StageState(f, h, 2, D3DTSS_ADDRESS, 3);
                  },
                  S_OK,
                  {{kHwSetTextureStageState, {2, D3DTSS_ADDRESSU, 3}, 0},
                   {kHwSetTextureStageState, {2, D3DTSS_ADDRESSV, 3}, 0}},
                  0,
                  0},
        StateCase{"OneStageStateKeepsItsResult",
                  [](auto &f, HANDLE h) {
                      // The same failure on a plain state must come back unchanged.
                      g_failSlot4 = E_FAIL;
                      return StageState(f, h, 2, 1, 4);
                  },
                  E_FAIL,
                  {{kHwSetTextureStageState, {2, 1, 4}, 0}},
                  0,
                  0},
        StateCase{"TexCoordIndexOfStage8IsNotKeyed",
                  [](auto &f, HANDLE h) { return StageState(f, h, 8, D3DTSS_TEXCOORDINDEX, 2); },
                  S_OK,
                  {{kHwSetTextureStageState, {8, D3DTSS_TEXCOORDINDEX, 2}, 0}},
                  0,
                  0},
        StateCase{"AnEmptyViewportDoesNothing",
                  [](auto &f, HANDLE h) { return Viewport(f, h, 0, 480); },
                  S_OK,
                  {},
                  0,
                  0},
        StateCase{"AViewportWithNoHeightDoesNothing",
                  [](auto &f, HANDLE h) { return Viewport(f, h, 640, 0); },
                  S_OK,
                  {},
                  0,
                  0},
        StateCase{"AViewportMarksTargetViewportAndScissor",
                  [](auto &f, HANDLE h) { return Viewport(f, h, 640, 480); },
                  HRESULT(0x100 + kHwSetViewport),
                  {{kHwSetViewport, {1, 2, 640, 480}, 0}},
                  kResyncViewport,
                  0},
        StateCase{"AScissorMarksTargetViewportAndScissor",
                  [](auto &f, HANDLE h) {
                      RECT r = {1, 2, 3, 4};
                      return f.pfnSetScissorRect(h, &r);
                  },
                  HRESULT(0x100 + kHwSetScissorRect),
                  {{kHwSetScissorRect, {1, 2, 3, 4}, 0}},
                  kResyncViewport,
                  0},
        StateCase{"SetTextureForwardsStageAndTexture",
                  [](auto &f, HANDLE h) { return f.pfnSetTexture(h, 3, reinterpret_cast<HANDLE>(0x1234)); },
                  HRESULT(0x100 + kHwSetTexture),
                  {{kHwSetTexture, {3}, 0x1234}},
                  0,
                  0},
        StateCase{"ANullDeclarationIsNotForwarded",
                  [](auto &f, HANDLE h) { return f.pfnSetVertexShaderDecl(h, nullptr); },
                  S_OK,
                  {},
                  0,
                  0},
        StateCase{"ANullQueryIsNotDestroyed",
                  [](auto &f, HANDLE h) { return f.pfnDestroyQuery(h, nullptr); },
                  S_OK,
                  {},
                  0,
                  0},
        StateCase{"PatchesAnswerOneAndDrawNothing",
                  [](auto &f, HANDLE h) { return f.pfnDrawRectPatch(h, nullptr, nullptr, nullptr); },
                  1,
                  {},
                  0,
                  0},
        StateCase{"GetInfoIsNotImplemented",
                  [](auto &f, HANDLE h) { return f.pfnGetInfo(h, 1, nullptr, 0); },
                  E_NOTIMPL,
                  {},
                  0,
                  0},
        StateCase{"ADecodeEntryRefusesANullDevice",
                  [](auto &f, HANDLE) { return f.pfnDecodeBeginFrame(nullptr, nullptr); },
                  E_INVALIDARG,
                  {},
                  0,
                  0},
        StateCase{"ADecodeEntryForwardsByItsOrder",
                  [](auto &f, HANDLE h) { return f.pfnDecodeBeginFrame(h, nullptr); },
                  HRESULT(0x100 + kHwDecodeBeginFrame),
                  {{kHwDecodeBeginFrame, {0}, 0}},
                  0,
                  0},
        StateCase{"TheVideoProcessorEntriesForwardToTheirMethods",
                  [](auto &f, HANDLE h) { return f.pfnDestroyVideoProcessor(h, nullptr); },
                  HRESULT(0x100 + kHwDestroyVideoProcessor),
                  {{kHwDestroyVideoProcessor, {0}, 0}},
                  0,
                  0}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(StateEntries, FogTakesOnlyBit0OfTheValue)
{
    RenderState(F(), H(), D3DRS_FOGENABLE, 1);
    EXPECT_EQ(device_->ffKey.word0 & 2, 2u);
    // Cleared so that the mark checked at the end can only come from the second call.
    device_->ffKey.dirty = 0;
    // 2 is non-zero but has bit 0 clear, so it turns the fog bit of the key off, where a plain
    // test for non-zero would have kept it on.
    RenderState(F(), H(), D3DRS_FOGENABLE, 2);
    EXPECT_EQ(device_->ffKey.word0 & 2, 0u);
    EXPECT_EQ(device_->ffKey.dirty, 1u);
}

// word1 holds one hex digit per stage, stage 0 lowest, which leaves room for stages 0 to 7 only.
TEST_F(StateEntries, TexCoordIndexFillsTheStagesNibbleOnlyWhenItChanges)
{
    // The runtime's defaults left stage k on coordinate k.
    EXPECT_EQ(device_->ffKey.word1, 0x76543210u);
    // Stage 3 owns bits 12 to 15. Of 0x12 only the 2 goes there, turning 0x76543210 into
    // 0x76542210, while stageTexCoordIndex keeps the whole value.
    StageState(F(), H(), 3, D3DTSS_TEXCOORDINDEX, 0x12);
    EXPECT_EQ(device_->ffKey.word1, 0x76542210u);
    EXPECT_EQ(device_->stageTexCoordIndex[3], 0x12u);
    EXPECT_EQ(device_->ffKey.dirty, 1u);
    device_->ffKey.dirty = 0;
    // Repeating the value must leave the key unmarked.
    StageState(F(), H(), 3, D3DTSS_TEXCOORDINDEX, 0x12);
    EXPECT_EQ(device_->ffKey.dirty, 0u);
    // Stage 7 is the top digit, so 7 becomes 5 and the change to stage 3 stays in place.
    StageState(F(), H(), 7, D3DTSS_TEXCOORDINDEX, 0x5);
    EXPECT_EQ(device_->ffKey.word1, 0x56542210u);
    StageState(F(), H(), 3, D3DTSS_TEXCOORDINDEX, 0);
    EXPECT_EQ(device_->ffKey.word1, 0x56540210u);
}

// index is what the runtime passes and driverIndex what must reach the method. The two differ only
// for an autogen resource past its first face.
struct TargetCase {
    const char *name;
    uint32_t flags, faces, levels, index, driverIndex;
};
class RenderTargets : public StateEntries, public ::testing::WithParamInterface<TargetCase>
{
};

// For an autogen resource the runtime's index counts faces, while the driver numbers all levels of
// one face before the next. Face 2 of a cube with 5 levels is therefore 2 * 5 = 10; without the
// flag, 2 stays 2.
TEST_P(RenderTargets, AutogenResourcesAreNumberedFaceAfterFace)
{
    const TargetCase &c = GetParam();
    HwResource resource = {};
    resource.flags = c.flags;
    resource.record.arraySize = c.faces;
    resource.record.mipCount = c.levels;
    D3DDDIARG_SETRENDERTARGET target = {1, &resource, c.index};
    EXPECT_EQ(F().pfnSetRenderTarget(H(), &target), HRESULT(0x100 + kHwSetRenderTarget));
    // Fatal, because the next line reads the first call.
    ASSERT_EQ(g_calls.size(), 1u);
    // The third word is the subresource index only where a HANDLE takes four bytes, as the record
    // holds the target's index, its handle and then the subresource.
    EXPECT_EQ(g_calls[0].words[2], c.driverIndex);
    EXPECT_EQ(target.SubResourceIndex, c.index); // the runtime's record stays as it was
    EXPECT_EQ(device_->resyncMask, kResyncTarget);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderTargets,
    ::testing::Values(TargetCase{"PlainCubeKeepsItsIndex", 0, 6, 5, 2, 2},
                      TargetCase{"AutogenCubeFace2IsIndex10", kResourceAutogenMipmap, 6, 5, 2, 10},
                      TargetCase{"AutogenCubeFace0IsIndex0", kResourceAutogenMipmap, 6, 5, 0, 0},
                      TargetCase{"AutogenTextureKeepsItsIndex", kResourceAutogenMipmap, 1, 9, 0, 0}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(StateEntries, ValidateDeviceAnswersOnePass)
{
    // Starts at 7 so that the 1 checked below must have been written by the entry.
    D3DDDIARG_VALIDATETEXTURESTAGESTATE validate = {7};
    EXPECT_EQ(F().pfnValidateDevice(H(), &validate), S_OK);
    EXPECT_EQ(validate.NumPasses, 1u);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(StateEntries, VertexConstantsForwardTheirRecordAndData)
{
    D3DDDIARG_SETVERTEXSHADERCONST arg = {4, 2};
    const float data[8] = {};
    EXPECT_EQ(F().pfnSetVertexShaderConst(H(), &arg, data), HRESULT(0x100 + kHwSetVertexShaderConst));
    ASSERT_EQ(g_calls.size(), 1u);
    // The data pointer itself is passed on as the second argument, so the address is compared and
    // not the floats.
    EXPECT_EQ(g_calls[0].second, reinterpret_cast<HwWord>(data));
}

} // namespace
