// The DXVA-HD processor through the runtime's table on a started board:
// creation from the processing GUIDs, the state setters with their sizes
// and refusals, the background colour, the stream rectangles, the ProcAmp
// bounds and the stream order of the blit.
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "decode/guids.h"
#include "hw/hw_device.h"
#include "hw/video_methods.h"
#include "resources_fixture.h"
#include "video/hd/hd_states.h"
#include "video_kernels/video_kernels.h"

namespace
{

// Drives the processor's entry points in the runtime table and checks the result codes, the stored
// HdBltStates words and the pixels read back through a lock. The HdProcessor fixture holds one
// processor handle that its setter and blit helpers use, so a test calls MakeProcessor first. The
// setters refuse wrong sizes and numbers at once, while rectangles and ProcAmp levels are stored
// as given and judged by the blit. Pixel tests fill surfaces with distinct solid colours, so an
// area is checked as a count of width times height. HdCaps needs no processor and sends its
// queries through hwCall.
struct HdColour {
    BOOL ycbcr;
    float v[4];
};
// Five 32-bit words in the order of HdRect, 20 bytes together. The tests also send 16 and 24 bytes
// to see them refused.
struct HdRectData {
    BOOL enable;
    RECT rect;
};
// Filter state 100 + n carries this pair into filters[n], so state 104 lands in filters[4]. For
// the ProcAmp filters the level is 16.16 fixed point, with 0x10000 as 1.0.
struct HdFilter {
    BOOL enable;
    INT level;
};

// Fixture with a started device and at most one processor in p_. Helpers that use ASSERT return
// void and leave only themselves on a failure; the calling test goes on with the failure recorded.
class HdProcessor : public Resources
{
  protected:
    // Composites run as passes on the 3D engine (chip 14 has its own).
    void SetUp() override
    {
        deviceId_ = 0x9060;
        gartFormat_ = simhw::GartFormat::B;
        DriverTest::SetUp();
        // A fatal failure inside DriverTest::SetUp returns only from that call, so it has to be
        // asked for here before the device is opened.
        if (HasFatalFailure())
            return;
        // The kernel file is put in place before OpenAndCreate, so it exists while the driver
        // starts. The stream is a temporary: it is flushed and closed at the end of the statement.
        const std::vector<uint8_t> file = videokernels::BuildKernelFile();
        std::ofstream(SystemFile("QxvGPsh.hgp"), std::ios::binary)
            .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
        ASSERT_EQ(OpenAndCreate(), S_OK);
    }
    void TearDown() override
    {
        // The processor goes before Resources::TearDown because destroying it still needs Dev().
        // p_ is null when a test made none or has already destroyed its own.
        if (p_) {
            EXPECT_EQ(F().pfnDestroyVideoProcessor(Dev(), p_), S_OK);
        }
        Resources::TearDown();
    }
    __CilDevice *Cil() { return Device()->hw->cil; }
    HRESULT CreateProcessor(const GUID &guid, HANDLE *out)
    {
        // The handle field starts as a non-null junk pointer, the record's own address. A null
        // handle after a refusal therefore proves that the driver cleared it.
        D3DDDIARG_DXVAHD_CREATEVIDEOPROCESSOR c = {&guid, &c};
        const HRESULT hr = F().pfnCreateVideoProcessor(Dev(), &c);
        *out = c.hVideoProcessor;
        return hr;
    }
    void MakeProcessor(const GUID &guid = decodeguid::kVideoProcBob)
    {
        ASSERT_EQ(CreateProcessor(guid, &p_), S_OK);
        ASSERT_NE(p_, nullptr);
    }
    // The runtime handle is the device record itself, so this is a live reference into the
    // driver's storage. A test that compares before and after must take a copy by value.
    HdBltStates &States() { return *HdStatesOf(static_cast<VideoProcessDevice *>(p_)); }
    // The size defaults to that of the data; passing another one tests the size check. The data
    // pointer is valid only during the call.
    template <class T> HRESULT SetBlt(UINT state, const T &data, UINT size = sizeof(T))
    {
        const D3DDDIARG_DXVAHD_SETVIDEOPROCESSBLTSTATE s = {p_, state, size, &data};
        return F().pfnSetVideoProcessBltState(Dev(), &s);
    }
    template <class T> HRESULT SetStream(UINT stream, UINT state, const T &data, UINT size = sizeof(T))
    {
        const D3DDDIARG_DXVAHD_SETVIDEOPROCESSSTREAMSTATE s = {p_, stream, state, size, &data};
        return F().pfnSetVideoProcessStreamState(Dev(), &s);
    }
    // Render target by default, for blit outputs; the tests pass flags 0 for input surfaces.
    HwResource *Surface(uint32_t format, uint32_t w, uint32_t h, uint32_t flags = D3DDDIRF_RENDERTARGET)
    {
        Spec s;
        s.format = format, s.flags = flags, s.width = w, s.height = h;
        return Make(s);
    }
    // Through the runtime's lock: every dword of the surface's rows set to
    // one value, or the dwords counted that equal one under a mask.
    template <class Each> void Rows(HwResource *r, bool write, Each each)
    {
        D3DDDIARG_LOCK lock = {};
        lock.hResource = r;
        lock.Flags = write ? 0u : uint32_t(D3DDDILF_READONLY);
        ASSERT_EQ(F().pfnLock(Dev(), &lock), S_OK);
        ASSERT_NE(lock.pSurfData, nullptr);
        // Format 69 has two bytes a pixel and any other is taken as four, so a 64-pixel row is 32
        // dwords or 64. Only formats of these two sizes may be passed.
        const uint32_t bytes = r->record.width * (r->record.format == 69 ? 2u : 4u);
        // Rows are stepped by the lock's pitch, which can be larger than the bytes of a row; the
        // padding between rows is neither written nor counted.
        for (uint32_t y = 0; y < r->record.height; ++y)
            for (uint32_t x = 0; x < bytes / 4; ++x)
                each(reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(lock.pSurfData) + y * lock.Pitch) + x);
        const D3DDDIARG_UNLOCK unlock = {r, 0, 0};
        EXPECT_EQ(F().pfnUnlock(Dev(), &unlock), S_OK);
    }
    void Fill(HwResource *r, uint32_t value)
    {
        Rows(r, true, [&](uint32_t *w) { std::memcpy(w, &value, 4); });
    }
    // The callers pass the mask 0xFFFFFF to leave out the top byte of X8R8G8B8, which carries no
    // colour. If the lock fails, Rows records the failure and the count stays 0.
    uint32_t Count(HwResource *r, uint32_t value, uint32_t mask = 0xFFFFFFFF)
    {
        uint32_t n = 0;
        Rows(r, false, [&](uint32_t *w) {
            uint32_t v;
            std::memcpy(&v, w, 4);
            n += (v & mask) == (value & mask);
        });
        return n;
    }
    HRESULT Blt(HwResource *out, const std::vector<DXVAHDDDI_STREAM_DATA> &streams)
    {
        D3DDDIARG_DXVAHD_VIDEOPROCESSBLTHD b = {};
        b.hVideoProcessor = p_;
        b.hOutputResource = out;
        b.StreamCount = UINT(streams.size());
        b.pStreams = streams.data();
        const HRESULT hr = F().pfnVideoProcessBltHD(Dev(), &b);
        // The blit only queues work. Flushing and waiting for idle here makes the output final
        // before a test reads it, and leaves nothing pending after a refusal either.
        EXPECT_EQ(F().pfnFlush(Dev()), S_OK);
        EXPECT_TRUE(WaitIdle());
        return hr;
    }
    static DXVAHDDDI_STREAM_DATA Stream(HwResource *r, BOOL enable = TRUE)
    {
        DXVAHDDDI_STREAM_DATA s = {};
        s.Enable = enable;
        s.InputSurface = {r, 0};
        return s;
    }
    // Blit state 0, the target rectangle. The background fills it and the streams are clipped to
    // it.
    void Target(LONG l, LONG t, LONG r, LONG b)
    {
        const HdRectData target = {TRUE, {l, t, r, b}};
        ASSERT_EQ(SetBlt(0, target), S_OK);
    }

    // Null until MakeProcessor succeeds; a test that destroys the processor itself must set it
    // back to null.
    HANDLE p_ = nullptr;
};

TEST_F(HdProcessor, CreationTakesTheFirstSixModesOnlyAndCountsTheProcessor)
{
    const uint32_t live = Cil()->videoProcessDevices;
    // The counter of live processors alone would not show a record that was allocated and then
    // dropped, so the heap's live blocks are compared as well.
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    HANDLE h = &h;
    EXPECT_EQ(CreateProcessor(decodeguid::kOwnProcessor5, &h), E_INVALIDARG) << "the seventh GUID";
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(Cil()->videoProcessDevices, live);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks) << "the refused record is freed";
    MakeProcessor(decodeguid::kOwnProcessor4);
    EXPECT_EQ(static_cast<VideoProcessDevice *>(p_)->mode, 6u);
    EXPECT_EQ(Cil()->videoProcessDevices, live + 1);
    EXPECT_EQ(F().pfnDestroyVideoProcessor(Dev(), p_), S_OK);
    // Without this TearDown would destroy the same handle a second time.
    p_ = nullptr;
    EXPECT_EQ(Cil()->videoProcessDevices, live);
}

TEST_F(HdProcessor, StatesAreStoredAtTheirSizeAndRefusalsChangeNothing)
{
    MakeProcessor();
    // Stored first so that a refused setting has non-zero values to leave unchanged.
    const uint32_t constriction[3] = {1, 320, 240};
    ASSERT_EQ(SetBlt(4, constriction), S_OK);
    // The two sizes must be both zero or both non-zero: {1, 0, 5} is refused, {1, 0, 0} is stored.
    const struct {
        const char *name;
        uint32_t words[3];
        HRESULT result;
    } constrictions[] = {
        {"one size zero", {1, 0, 5}, E_INVALIDARG},
        {"the other zero", {1, 5, 0}, E_INVALIDARG},
        {"both zero", {1, 0, 0}, S_OK},
        {"both set", {1, 320, 240}, S_OK},
    };
    for (const auto &c : constrictions) {
        SCOPED_TRACE(c.name);
        const HdBltStates before = States();
        EXPECT_EQ(SetBlt(4, c.words), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(States().constrictionWidth, int32_t(c.words[1]));
            EXPECT_EQ(States().constrictionHeight, int32_t(c.words[2]));
        } else {
            // The whole record is compared, all six streams included, so a stray write to another
            // state shows too. It consists of 32-bit words without padding, which makes memcmp
            // exact.
            EXPECT_EQ(std::memcmp(&before, &States(), sizeof before), 0);
        }
    }
    const HdFilter noise = {TRUE, 3};
    const HdRectData rect = {TRUE, {1, 2, 3, 4}};
    // Larger than the 24 bytes claimed for it below, so even a setter that read the full claimed
    // size would stay inside the array.
    const uint8_t wide[64] = {0xEE};
    // These rows go straight to the entry point, since SetStream takes its data by reference and
    // cannot pass a null pointer. Stream 6 is the first number past the six streams, and stream 5
    // the last valid one.
    const struct {
        const char *name;
        UINT stream, state, size;
        const void *data;
        HRESULT result;
    } rows[] = {
        {"the format state", 0, 0, 4, &noise, E_INVALIDARG},
        {"stream 6", 6, 104, sizeof noise, &noise, E_INVALIDARG},
        {"a short size", 0, 104, sizeof noise - 1, &noise, E_INVALIDARG},
        {"a long size", 0, 4, sizeof rect + 4, wide, E_INVALIDARG},
        {"no data", 0, 104, sizeof noise, nullptr, E_INVALIDARG},
        {"an unknown state", 0, 10, 4, &noise, E_INVALIDARG},
        {"noise reduction", 0, 104, sizeof noise, &noise, S_OK},
        {"a source rectangle", 5, 4, sizeof rect, &rect, S_OK},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const HdBltStates before = States();
        const D3DDDIARG_DXVAHD_SETVIDEOPROCESSSTREAMSTATE s = {p_, r.stream, r.state, r.size, r.data};
        EXPECT_EQ(F().pfnSetVideoProcessStreamState(Dev(), &s), r.result);
        if (r.result != S_OK) {
            EXPECT_EQ(std::memcmp(&before, &States(), sizeof before), 0);
        }
    }
    // State 104 minus 100 gives index 4; the two words are the enable and the level.
    EXPECT_EQ(States().streams[0].filters[4][0], 1);
    EXPECT_EQ(States().streams[0].filters[4][1], 3);
    EXPECT_EQ(States().streams[5].sourceRect.right, 3);
    EXPECT_EQ(States().streams[5].sourceRect.bottom, 4);
    // A blit state outside the table and a short one.
    EXPECT_EQ(SetBlt(5, noise), E_INVALIDARG);
    // 16 bytes instead of 20: the bottom edge would be missing.
    EXPECT_EQ(SetBlt(0, rect, sizeof rect - 4), E_INVALIDARG);
    // The private states come back as they were set.
    DXVAHDDDI_PRIVATE_STATE priv = {decodeguid::kVideoProcBob, 12, nullptr};
    ASSERT_EQ(SetStream(2, 1000, priv), S_OK);
    DXVAHDDDI_PRIVATE_STATE back = {};
    D3DDDIARG_DXVAHD_GETVIDEOPROCESSSTREAMSTATEPRIVATE get = {p_, 2, sizeof back, &back};
    ASSERT_EQ(F().pfnGetVideoProcessStreamStatePrivate(Dev(), &get), S_OK);
    EXPECT_EQ(std::memcmp(&back, &priv, sizeof back), 0);
    // The same buffer is used again and still holds DataSize 12 from stream 2, so the 0 below must
    // have been written by this second call.
    get.StreamNumber = 1;
    ASSERT_EQ(F().pfnGetVideoProcessStreamStatePrivate(Dev(), &get), S_OK);
    EXPECT_EQ(back.DataSize, 0u) << "stream 1 has none";
}

TEST_F(HdProcessor, TheBackgroundFillsTheTargetRectangleClippedToTheOutput)
{
    MakeProcessor();
    HwResource *rgb = Surface(D3DDDIFMT_X8R8G8B8, 64, 64);
    HwResource *other = Surface(D3DDDIFMT_X8R8G8B8, 64, 64, 0);
    ASSERT_NE(other, nullptr);
    // Each value is cut, not rounded: 0.5 x 255 = 127.5 gives 0x7F, so RGB {1, 0.5, 0} is expected
    // as 0x00FF7F00. In the last row colour space 4 is bit 2, BT.709.
    const struct {
        const char *name;
        HdColour colour;
        uint32_t outputColorSpace, expected;
    } rows[] = {
        {"RGB", {FALSE, {1.0f, 0.5f, 0.0f, 1.0f}}, 0, 0x00FF7F00},
        {"values clamped, NaN as 0", {FALSE, {2.0f, std::numeric_limits<float>::quiet_NaN(), -1.0f, 1.0f}}, 0, 0x00FF0000},
        // Y 127, Cb 63, Cr 191: BT.601 R = 111 + 1.402 x 63, G = 111 + 0.344 x 65 - 0.714 x 63, B below 0.
        {"YCbCr by BT.601", {TRUE, {0.5f, 0.25f, 0.75f, 1.0f}}, 0, 0x00C75800},
        // BT.709: 1.164 x 111 + 1.793 x 63, 1.164 x 111 + 0.213 x 65 - 0.534 x 63, B below 0.
        {"YCbCr by BT.709", {TRUE, {0.5f, 0.25f, 0.75f, 1.0f}}, 4, 0x00F26D00},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // The marker is renewed for each row, so pixels outside the target can be counted and
        // nothing is left over from the row before.
        Fill(rgb, 0x11223344);
        ASSERT_EQ(SetBlt(1, r.colour), S_OK);
        ASSERT_EQ(SetBlt(2, r.outputColorSpace), S_OK);
        // Past the output on two sides: clipped to it.
        Target(16, 8, 80, 40);
        // Stream 0 disabled: only the background; stream 1 is never drawn.
        Fill(other, 0x00010203);
        EXPECT_EQ(Blt(rgb, {Stream(other, FALSE), Stream(other)}), S_OK);
        // The target 16-80 by 8-40 is cut at column 64, leaving 48 x 32 = 1536 pixels. The other
        // 4096 - 1536 = 2560 must still hold the marker.
        EXPECT_EQ(Count(rgb, r.expected, 0xFFFFFF), 48u * 32);
        EXPECT_EQ(Count(rgb, 0x11223344, 0xFFFFFF), 64u * 64 - 48 * 32);
    }
}

// Any output but 32-bit RGB takes the YUY2 packing Y, Cb, Y, Cr.
TEST(HdBackground, OtherOutputsTakeTheYuy2Packing)
{
    // HdBackgroundFill reads just the states and the format code, so no device is started for it.
    HdBltStates s = {};
    s.backgroundYCbCr = 1;
    s.background[0] = 1.0f, s.background[1] = 0.5f, s.background[2] = 0.5f;
    // Y 1.0 is 0xFF and both chroma values 0.5 are 0x7F. The first byte in memory is the lowest of
    // the word, so Y, Cb, Y, Cr reads 0x7FFF7FFF.
    EXPECT_EQ(HdBackgroundFill(s, 69), 0x7FFF7FFFu);
    s.background[0] = 0.25f, s.background[1] = 0.75f, s.background[2] = 1.5f;
    // Y 63.75 becomes 0x3F, Cb 191.25 becomes 0xBF and Cr 1.5 is clamped to 0xFF. With Cb and Cr
    // different, a swap of the two would show.
    EXPECT_EQ(HdBackgroundFill(s, 69), 0xFF3FBF3Fu);
    s.backgroundYCbCr = 0; // RGB values packed as they stand
    EXPECT_EQ(HdBackgroundFill(s, 69), 0xFF3FBF3Fu);
}

// The order of the vector is the drawing order, so a later stream covers an earlier one. Both
// inputs are solid colours, which scaling leaves unchanged, so the counts depend on the rectangles
// alone.
TEST_F(HdProcessor, StreamsAreComposedInOrderInsideTheirRectangles)
{
    MakeProcessor();
    HwResource *out = Surface(D3DDDIFMT_X8R8G8B8, 64, 64);
    HwResource *main = Surface(D3DDDIFMT_X8R8G8B8, 64, 64, 0);
    HwResource *sub = Surface(D3DDDIFMT_X8R8G8B8, 32, 32, 0);
    ASSERT_NE(sub, nullptr);
    Fill(main, 0x00204060);
    Fill(sub, 0x00A0C0E0);
    const HdColour black = {FALSE, {0.0f, 0.0f, 0.0f, 1.0f}};
    ASSERT_EQ(SetBlt(1, black), S_OK);
    Target(0, 0, 64, 64);
    // The sub-stream over the lower right quarter, over the main stream.
    const HdRectData quarter = {TRUE, {32, 32, 64, 64}};
    // Stream state 5 is the destination rectangle. Stream 0 has none set yet and fills the whole
    // target.
    ASSERT_EQ(SetStream(1, 5, quarter), S_OK);
    Fill(out, 0);
    EXPECT_EQ(Blt(out, {Stream(main), Stream(sub)}), S_OK);
    EXPECT_EQ(Count(out, 0x00A0C0E0, 0xFFFFFF), 32u * 32);
    EXPECT_EQ(Count(out, 0x00204060, 0xFFFFFF), 64u * 64 - 32 * 32);
    // The main stream's destination left of the target is clipped to it.
    const HdRectData left = {TRUE, {0, 0, 32, 64}};
    ASSERT_EQ(SetStream(0, 5, left), S_OK);
    Target(16, 0, 64, 64);
    Fill(out, 0x11223344);
    // Stream 1 keeps its quarter from the first blit, as the states stay in the processor between
    // blits.
    EXPECT_EQ(Blt(out, {Stream(main), Stream(sub)}), S_OK);
    EXPECT_EQ(Count(out, 0x00A0C0E0, 0xFFFFFF), 32u * 32);
    EXPECT_EQ(Count(out, 0x00204060, 0xFFFFFF), 16u * 64) << "columns 16-31";
    // The target has 48 x 64 = 3072 pixels; less 1024 for each stream, 1024 stay black. The four
    // counts of 1024 add up to all 4096 pixels, so no other colour can be present.
    EXPECT_EQ(Count(out, 0x00000000, 0xFFFFFF), 48u * 64 - 32 * 32 - 16 * 64) << "the background";
    EXPECT_EQ(Count(out, 0x11223344, 0xFFFFFF), 16u * 64) << "left of the target";
}

TEST_F(HdProcessor, RectanglesAndProcAmpLevelsAreCheckedBeforeTheirStream)
{
    MakeProcessor();
    HwResource *out = Surface(D3DDDIFMT_X8R8G8B8, 64, 64);
    // 48 x 32 against an output of 64 x 64: a source rectangle checked against the wrong surface
    // would pass at 49, and a destination at 64 would fail.
    HwResource *main = Surface(D3DDDIFMT_X8R8G8B8, 48, 32, 0);
    ASSERT_NE(main, nullptr);
    Target(0, 0, 64, 64);
    const struct {
        const char *name;
        UINT state;
        HdRectData rect;
        HRESULT result;
    } rects[] = {
        {"source right at the width", 4, {TRUE, {0, 0, 48, 32}}, S_OK},
        {"source right past it", 4, {TRUE, {0, 0, 49, 32}}, E_INVALIDARG},
        {"source bottom past the height", 4, {TRUE, {0, 0, 48, 33}}, E_INVALIDARG},
        {"source left below 0", 4, {TRUE, {-1, 0, 48, 32}}, E_INVALIDARG},
        {"an inverted source", 4, {TRUE, {20, 0, 10, 32}}, E_INVALIDARG},
        {"destination at the output's edge", 5, {TRUE, {0, 0, 64, 64}}, S_OK},
        {"destination past it", 5, {TRUE, {0, 0, 64, 65}}, E_INVALIDARG},
        {"an empty destination", 5, {TRUE, {8, 8, 8, 20}}, S_OK},
    };
    for (const auto &r : rects) {
        SCOPED_TRACE(r.name);
        // Even an inverted or oversized rectangle is stored with S_OK, because the setter does not
        // know the surfaces; the blit gives the result in the table.
        ASSERT_EQ(SetStream(0, r.state, r.rect), S_OK);
        EXPECT_EQ(Blt(out, {Stream(main)}), r.result);
        // Switched off again so that the next row is decided by its own rectangle only.
        const HdRectData off = {FALSE, {}};
        ASSERT_EQ(SetStream(0, r.state, off), S_OK);
    }
    // Levels compared with their lower bounds as signed words; no upper bound.
    const struct {
        // Brightness -200 x 65536 is 0xFF380000 and the word one below it is refused. Hue -1 is a
        // tiny negative angle and passes, while the same word is below the bound 0 of contrast and
        // saturation.
        const char *name;
        UINT filter;
        INT level;
        HRESULT result;
    } levels[] = {
        {"brightness at its bound", 100, INT(0xFF380000), S_OK},
        {"brightness below it", 100, INT(0xFF37FFFF), E_INVALIDARG},
        {"a huge brightness", 100, 0x7FFFFFFF, S_OK},
        {"contrast below 0", 101, -1, E_INVALIDARG},
        {"hue at -1", 102, -1, S_OK},
        {"hue below -180", 102, INT(0xFF4BFFFF), E_INVALIDARG},
        {"saturation below 0", 103, -1, E_INVALIDARG},
    };
    for (const auto &l : levels) {
        SCOPED_TRACE(l.name);
        for (UINT f = 100; f <= 103; ++f) {
            // The filter under test is enabled and the other three are off. The levels are
            // neutral, 1.0 for contrast and saturation and 0 for brightness and hue, and nothing
            // stays from the row before.
            const HdFilter neutral = {f == l.filter, f == 101 || f == 103 ? 0x10000 : 0};
            ASSERT_EQ(SetStream(0, f, neutral), S_OK);
        }
        const HdFilter set = {TRUE, l.level};
        ASSERT_EQ(SetStream(0, l.filter, set), S_OK);
        EXPECT_EQ(Blt(out, {Stream(main)}), l.result);
    }
    // The blit's own records, with stream 0's ProcAmp off again.
    for (UINT f = 100; f <= 103; ++f)
        ASSERT_EQ(SetStream(0, f, HdFilter{FALSE, 0}), S_OK);
    // A blit that succeeds with the current states comes first, so the refusals after it are due
    // to the blit's own arguments.
    ASSERT_EQ(Blt(out, {Stream(main)}), S_OK);
    EXPECT_EQ(Blt(out, std::vector<DXVAHDDDI_STREAM_DATA>(7, Stream(main))), E_INVALIDARG) << "seven streams";
    DXVAHDDDI_STREAM_DATA bad = Stream(main);
    bad.InputSurface.SubResourceIndex = 1;
    EXPECT_EQ(Blt(out, {bad}), E_INVALIDARG) << "an index past the source's";
    bad = Stream(main);
    // A non-null pointer to readable memory that is not a resource; a plain null check would let
    // it through.
    bad.InputSurface.hResource = &bad;
    EXPECT_EQ(Blt(out, {bad}), E_INVALIDARG) << "no resource";
    // Filled by hand because the Blt helper takes its array from a vector and so cannot pair a
    // count of 1 with a null array.
    D3DDDIARG_DXVAHD_VIDEOPROCESSBLTHD b = {};
    b.hVideoProcessor = p_;
    b.hOutputResource = out;
    b.StreamCount = 1;
    EXPECT_EQ(F().pfnVideoProcessBltHD(Dev(), &b), E_INVALIDARG) << "no stream array";
    // With no streams the missing array no longer matters, which leaves the output index as the
    // cause of the refusal.
    b.StreamCount = 0;
    b.OutputSubResourceIndex = 1;
    EXPECT_EQ(F().pfnVideoProcessBltHD(Dev(), &b), E_INVALIDARG) << "an output index past its count";
}

TEST_F(HdProcessor, WorkSurfacesAreGivenBackOnEveryWayOut)
{
    MakeProcessor();
    HwResource *out = Surface(D3DDDIFMT_X8R8G8B8, 64, 64);
    HwResource *main = Surface(D3DDDIFMT_X8R8G8B8, 64, 64, 0);
    ASSERT_NE(main, nullptr);
    Target(0, 0, 64, 64);
    // Stream 0 takes the ProcAmp and the constriction surfaces.
    ASSERT_EQ(SetStream(0, 101, HdFilter{TRUE, 0x20000}), S_OK);
    const uint32_t constriction[3] = {1, 32, 32};
    ASSERT_EQ(SetBlt(4, constriction), S_OK);
    const VideoProcessDevice &d = *static_cast<const VideoProcessDevice *>(p_);
    // Counts the pool's surfaces that exist and those in use. They stay in the pool for later
    // blits, so after a blit the first number may be above zero but the second must be 0.
    const auto taken = [&] {
        uint32_t made = 0, used = 0;
        for (uint32_t i = 0; i < 8; ++i) {
            made += d.pool.sized[i] != nullptr;
            used += d.pool.sizedUsed[i];
        }
        return std::make_pair(made, used);
    };
    EXPECT_EQ(Blt(out, {Stream(main)}), S_OK);
    EXPECT_EQ(taken(), std::make_pair(2u, 0u)) << "P and K made, both given back";
    // Stream 1's rectangle is refused after stream 0 took them.
    const HdRectData outside = {TRUE, {0, 0, 65, 64}};
    // One column past the 64-wide output. The setter stores it, and the blit meets it only after
    // stream 0 has taken its surfaces.
    ASSERT_EQ(SetStream(1, 5, outside), S_OK);
    EXPECT_EQ(Blt(out, {Stream(main), Stream(main)}), E_INVALIDARG);
    EXPECT_EQ(taken().second, 0u) << "given back on the refusal";
}

TEST_F(HdProcessor, ModesFourToSixRefuseTheBlit)
{
    MakeProcessor(decodeguid::kOwnProcessor3);
    HwResource *out = Surface(D3DDDIFMT_X8R8G8B8, 64, 64);
    HwResource *main = Surface(D3DDDIFMT_X8R8G8B8, 64, 64, 0);
    Target(0, 0, 64, 64);
    EXPECT_EQ(Blt(out, {Stream(main)}), E_INVALIDARG);
    // A disabled stream is skipped before the mode is looked at, so the blit still succeeds.
    EXPECT_EQ(Blt(out, {Stream(main, FALSE)}), S_OK) << "no stream reached the mode";
}

} // namespace

namespace
{

class HdCaps : public Resources
{
  protected:
    HRESULT Get(UINT type, const void *info, void *data, UINT size)
    {
        D3DDDIARG_GETCAPS q = {type, const_cast<void *>(info), data, size};
        // The query record is passed by address as an integer argument, and the answer comes back
        // through its data pointer.
        return hwCall(Device()->hw, kHwGetCaps, uintptr_t(&q));
    }
};

TEST_F(HdCaps, DeviceProcessorAndFilterAnswers)
{
    // The device caps after the DeviceType word, which stays as given.
    uint32_t dev[12];
    // A known pattern shows which words an answer wrote and which it left alone.
    std::memset(dev, 0xAB, sizeof dev);
    // The answer is eleven words, 44 bytes, so 43 is the largest size that is too short.
    EXPECT_EQ(Get(D3DDDICAPS_DXVAHD_GETVPDEVCAPS, nullptr, dev, 43), E_INVALIDARG);
    EXPECT_EQ(dev[1], 0xABABABABu) << "nothing written on a refusal";
    ASSERT_EQ(Get(D3DDDICAPS_DXVAHD_GETVPDEVCAPS, nullptr, dev, 44), S_OK);
    // The first word is left as given, the next ten are the answer, and the last lies past the 44
    // bytes and shows that nothing is written beyond the size.
    const uint32_t expect[12] = {0xABABABAB, 8, 7, 0xF, 3, 2, 2, 5, 1, 6, 6, 0xABABABAB};
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(dev[i], expect[i]) << i;
    // The processor: telecine caps by the input size.
    struct {
        GUID guid;
        uint32_t past, future, caps, telecine, rates;
    } vp;
    // 720 x 576 is the largest input that gets all the telecine caps; one pixel more in either
    // direction leaves 0x1.
    for (const auto &[w, h, telecine] :
         std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{{720, 576, 0xFF}, {721, 576, 1}, {720, 577, 1}}) {
        const uint32_t desc[9] = {0, 30000, 1001, w, h, 30000, 1001, w, h};
        ASSERT_EQ(Get(D3DDDICAPS_DXVAHD_GETVPCAPS, desc, &vp, sizeof vp), S_OK);
        EXPECT_TRUE(vp.guid == decodeguid::kVideoProcBob);
        EXPECT_EQ(vp.past, 1u);
        EXPECT_EQ(vp.caps, 0x12u);
        EXPECT_EQ(vp.telecine, telecine) << w << " x " << h;
    }
    EXPECT_EQ(Get(D3DDDICAPS_DXVAHD_GETVPCAPS, nullptr, &vp, sizeof vp), E_INVALIDARG);
    // Filter ranges 0-3 only.
    struct {
        int32_t minimum, maximum, defaultValue;
        float multiplier;
    } range;
    // The multipliers are powers of two, 1/64 and 1/8, so comparing the floats for equality is
    // exact.
    const struct {
        UINT filter;
        int32_t minimum, maximum, defaultValue;
        float multiplier;
    } ranges[] = {{0, -200, 200, 0, 1.0f}, {1, 0, 2, 1, 0.015625f}, {2, -180, 180, 0, 0.125f}, {3, 0, 2, 1, 0.015625f}};
    for (const auto &r : ranges) {
        ASSERT_EQ(Get(D3DDDICAPS_DXVAHD_GETVPFILTERRANGE, &r.filter, &range, sizeof range), S_OK);
        EXPECT_EQ(range.minimum, r.minimum) << r.filter;
        EXPECT_EQ(range.maximum, r.maximum) << r.filter;
        EXPECT_EQ(range.defaultValue, r.defaultValue) << r.filter;
        EXPECT_EQ(range.multiplier, r.multiplier) << r.filter;
    }
    // Noise reduction can be set as stream state 104, but it has no range to report here.
    const UINT noise = 4;
    EXPECT_EQ(Get(D3DDDICAPS_DXVAHD_GETVPFILTERRANGE, &noise, &range, sizeof range), E_INVALIDARG);
}

} // namespace
