// The deinterlacing passes on a started board: the records and blocks each
// pass writes, the field order, the ping-pong frames, the refusals, and
// the frames the engine's kernels make of them, compared with the test's
// own line doubling and weave.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "driver_fixture.h"
#include "hw/resource.h"
#include "surface/surface.h"
#include "video/job/video_job.h"
#include "video/passes/deinterlace.h"
#include "video_kernels/video_kernels.h"

namespace
{

// The layouts as the test writes them: offset bits 0-13 of a tile, pairs of
// axis and bit ('-' for the element's byte).
struct DiTestTile {
    // Size of a tile in elements. Each layout fills 16,384 bytes: 128x128 elements of one byte or
    // 128x64 of two.
    uint32_t columns, rows;
    const char *bits;
};
// The first pair describes offset bit 0. In the two-byte layouts that bit picks the byte within
// the element, so the coordinates start at bit 1.
constexpr DiTestTile kDiL8 = {128, 128, "x0x1x2y0y1y2y3x3x4y4x5y5x6y6"};
constexpr DiTestTile kDiUV = {128, 64, "--x0x1y0y1x2y2x3y3x4y4x5y5x6"};
constexpr DiTestTile kDiL16 = {128, 64, "--x0x1x2y0y1y2x3x4y3x5y4x6y5"};

// Byte offset of element (x, y) in a plane n elements wide. In kDiL8 with n = 720, (16, 192) lies
// in the second row of tiles, 6 tiles in: 6 * 16,384 = 98,304. Within the tile x bit 4 gives 256
// and y bit 6 gives 8,192, together 106,752.
uint32_t DiTestOffset(const DiTestTile &t, uint32_t x, uint32_t y, uint32_t n)
{
    uint32_t offset = 0;
    for (uint32_t b = 0; b < 14; ++b) {
        const char axis = t.bits[2 * b];
        // For '-' this is a meaningless number, but neither branch below uses it.
        const uint32_t bit = uint32_t(t.bits[2 * b + 1] - '0');
        if (axis == 'x')
            offset |= ((x % t.columns) >> bit & 1) << b;
        else if (axis == 'y')
            offset |= ((y % t.rows) >> bit & 1) << b;
    }
    // Tiles follow each other row by row, and a partly used tile at the right edge counts as a
    // whole one.
    return ((y / t.rows) * ((n + t.columns - 1) / t.columns) + x / t.columns) * 16384 + offset;
}

// Both sides go up to whole 128x128 tiles, and the chroma plane starts right behind: 720x576 takes
// 768 * 640 = 491,520 bytes.
uint32_t DiTestLumaSize(uint32_t w, uint32_t h)
{
    return ((w + 127) / 128 * 128) * ((h + 127) / 128 * 128);
}

// A frame: luma and the chroma planes at half resolution.
struct DiFrame {
    uint32_t w = 0, h = 0;
    // Stored row by row without padding; each chroma plane has w * h / 4 bytes, so both sides must
    // be even.
    std::vector<uint8_t> y, u, v;
    uint8_t &Y(uint32_t x, uint32_t r) { return y[r * w + x]; }
    uint8_t &U(uint32_t c, uint32_t r) { return u[r * (w / 2) + c]; }
    uint8_t &V(uint32_t c, uint32_t r) { return v[r * (w / 2) + c]; }
};

// The seed changes the steps and the starting values, so frames with different seeds can be told
// apart in a woven result. Luma stays within 16 to 235 and chroma within 16 to 240.
DiFrame DiMakeFrame(uint32_t w, uint32_t h, uint32_t seed)
{
    DiFrame f{w, h, std::vector<uint8_t>(w * h), std::vector<uint8_t>(w * h / 4), std::vector<uint8_t>(w * h / 4)};
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t x = 0; x < w; ++x)
            f.y[r * w + x] = uint8_t(16 + (x * (7 + seed) + r * 13 + seed * 31 + (x * r) % 29) % 220);
    for (uint32_t i = 0; i < w * h / 4; ++i) {
        f.u[i] = uint8_t(16 + (i * (11 + seed)) % 225);
        f.v[i] = uint8_t(240 - (i * 5 + seed * 17) % 225);
    }
    return f;
}

// The test's deinterlacing rule: rows of the current field from the
// current frame, the others from the previous frame, or without one the
// current field's row of the pair; chroma rows alike.
DiFrame DiWeave(DiFrame cur, DiFrame *prev, uint32_t field)
{
    // Only gives the result its size; the loops below write every sample.
    DiFrame out = cur;
    // Chooses the frame and row that supply output row r. With field 1 and no previous frame, row
    // 4 is taken from row 5 and row 5 from itself; with a previous frame, row 4 comes from that
    // frame's row 4.
    auto pick = [&](uint32_t r) -> std::pair<DiFrame *, uint32_t> {
        if ((r & 1) == field)
            return {&cur, r};
        if (prev)
            return {prev, r};
        // Stays inside the plane only if it has an even number of rows, for chroma as well as
        // luma.
        return {&cur, (r & ~1u) | field};
    };
    for (uint32_t r = 0; r < cur.h; ++r)
        for (uint32_t x = 0; x < cur.w; ++x) {
            auto [f, row] = pick(r);
            out.Y(x, r) = f->Y(x, row);
        }
    // The parity is that of the chroma row itself, so chroma is woven by its own rows and not by
    // the luma rows it covers.
    for (uint32_t r = 0; r < cur.h / 2; ++r)
        for (uint32_t c = 0; c < cur.w / 2; ++c) {
            auto [f, row] = pick(r);
            out.U(c, r) = f->U(c, row);
            out.V(c, r) = f->V(c, row);
        }
    return out;
}

// Holds a created video process device with loaded kernels. A test makes the work surfaces at its
// size, runs passes, calls Finish and then reads surfaces, buffers or the engine's record of
// launches.
class DeinterlaceTest : public DriverTest
{
  protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        // A fatal failure in the base set-up only returns from that function, so it has to be
        // looked for here.
        if (HasFatalFailure())
            return;
        PutAppDatabase("QxDApp.cfg");
        // The kernel file has to be on disk before OpenAndCreate; the check of videoKernelTable at
        // the end shows that it was loaded.
        const std::vector<uint8_t> file = videokernels::BuildKernelFile();
        std::ofstream(SystemFile("QxvGPsh.hgp"), std::ios::binary)
            .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
        ASSERT_EQ(OpenAndCreate(), S_OK);
        cil_ = Device()->hw->cil;
        void *block = nullptr;
        ASSERT_EQ(osAllocMem(kVideoProcessRecordBytes, osTag("DQx "), &block), 0u);
        // The passes take a buffer without a handle as one still to be made, so the record must
        // start as zeros.
        std::memset(block, 0, kVideoProcessRecordBytes);
        const GUID bob = {0x335AA36E, 0x7884, 0x43A4, {0x9C, 0x91, 0x7F, 0x87, 0xFA, 0xF3, 0xE3, 0x7E}};
        D3DDDIARG_CREATEVIDEOPROCESSDEVICE c = {};
        c.pVideoProcGuid = &bob, c.VideoDesc.SampleWidth = 64, c.VideoDesc.SampleHeight = 64;
        ASSERT_EQ(VideoProcessCreate(&c, static_cast<VideoProcessDevice *>(block), cil_), S_OK);
        // Set only after a successful create, so TearDown never destroys a device that was not
        // made.
        d_ = static_cast<VideoProcessDevice *>(block);
        ASSERT_NE(cil_->videoKernelTable, nullptr);
    }
    void TearDown() override
    {
        // The surfaces and the device go before the base class takes down the driver they belong
        // to. Destroying and freeing are separate steps for both, since the memory of the record
        // itself is the test's to free.
        for (CilResource *r : made_) {
            resDestroy(cil_, r);
            osFreeMem(r);
        }
        if (d_) {
            VideoProcessDestroy(d_);
            osFreeMem(d_);
        }
        DriverTest::TearDown();
    }
    // The device's references and flip surfaces from its pool at w x h;
    // the third reference with 'third' sub-resources.
    void MakeWorkSurfaces(uint32_t w, uint32_t h, uint32_t third = 3)
    {
        // A test may call this again at another size, so the surfaces of the previous round are
        // released first.
        DestroyVideoWorkSurfaces(&d_->pool);
        ResetVideoWorkSurfacePool(&d_->pool, cil_, w, h);
        // The third reference needs sub-resources 0 and 1 for the ping-pong frames and 2 for the
        // output frame; a test passes 2 to have the output stage refuse it.
        const uint32_t counts[3] = {1, 2, third};
        for (uint32_t i = 0; i < 3; ++i) {
            d_->refSurface[i] = AcquireTiledVideoWorkSurface(&d_->pool, counts[i]);
            ASSERT_NE(d_->refSurface[i], nullptr);
            ASSERT_GE(d_->refSurface[i]->subresourceCount, counts[i]);
        }
        for (CilResource *&f : d_->flipSurface) {
            f = AcquireVideoWorkSurface(&d_->pool);
            ASSERT_NE(f, nullptr);
        }
        // Starts recorded during the set-up must not count as launches of the pass under test.
        engine_->Video().ClearRecord();
    }
    // Makes a surface with one sub-resource and keeps it in made_ for TearDown. A failure is
    // reported without ending the test, and the result is then null.
    CilResource *Tiled(uint32_t w, uint32_t h)
    {
        CilResource *made = nullptr;
        InternalResourceDesc desc = {};
        desc.formatCode = 95, desc.usage[0] = 0x20200;
        desc.surfaceCount = 1, desc.width = w, desc.height = h, desc.result = &made;
        EXPECT_EQ(CreateInternalResource(cil_, &desc, 0), S_OK);
        if (made)
            made_.push_back(made);
        return made;
    }
    // Reads from the sub-resource's start to the end of the allocation, so the result may be
    // longer than the frame. It is empty if there is no allocation.
    std::vector<uint8_t> Bytes(CilResource *r, uint32_t index)
    {
        uint32_t offset = 0;
        VideoBuffer *b = SubresourceAllocation(r, index, &offset);
        EXPECT_NE(b, nullptr);
        if (!b)
            return {};
        std::vector<uint8_t> all = ReadAllocation(*b);
        return std::vector<uint8_t>(all.begin() + offset, all.end());
    }
    void Put(CilResource *r, uint32_t index, const std::vector<uint8_t> &bytes)
    {
        uint32_t offset = 0;
        VideoBuffer *b = SubresourceAllocation(r, index, &offset);
        ASSERT_NE(b, nullptr);
        __MmLockRequest lock = {};
        lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(b->handle));
        ASSERT_EQ(mmLock(&Device()->cm, &lock), S_OK);
        ASSERT_NE(lock.cpu, nullptr);
        // The offset is applied on both sides of the copy: the write starts at the sub-resource
        // and ends at the allocation's end at the latest.
        std::memcpy(static_cast<uint8_t *>(lock.cpu) + offset, bytes.data(),
                    std::min<size_t>(bytes.size(), b->size - offset));
        __MmUnlockRequest unlock = {1, &lock.record};
        ASSERT_EQ(mmUnlock(&unlock, &Device()->cm), S_OK);
    }
    void PutFrame(CilResource *r, uint32_t index, DiFrame f)
    {
        // Bytes of the tiles that no pixel covers stay zero.
        std::vector<uint8_t> out(SubresourceBytes(r, index), 0);
        const uint32_t l = DiTestLumaSize(f.w, f.h);
        for (uint32_t y = 0; y < f.h; ++y)
            for (uint32_t x = 0; x < f.w; ++x)
                out[DiTestOffset(kDiL8, x, y, f.w)] = f.Y(x, y);
        // Chroma is interleaved, with U in the first byte of an element and V in the second.
        for (uint32_t y = 0; y < f.h / 2; ++y)
            for (uint32_t c = 0; c < f.w / 2; ++c) {
                out[l + DiTestOffset(kDiUV, c, y, f.w / 2)] = f.U(c, y);
                out[l + DiTestOffset(kDiUV, c, y, f.w / 2) + 1] = f.V(c, y);
            }
        Put(r, index, out);
    }
    // A tiled NV12 frame as the kernels left it.
    DiFrame GetFrame(CilResource *r, uint32_t index, uint32_t w, uint32_t h)
    {
        // Used for its size only; every sample is overwritten from the surface.
        DiFrame f = DiMakeFrame(w, h, 0);
        const std::vector<uint8_t> in = Bytes(r, index);
        const uint32_t l = DiTestLumaSize(w, h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                f.Y(x, y) = in[DiTestOffset(kDiL8, x, y, w)];
        for (uint32_t y = 0; y < h / 2; ++y)
            for (uint32_t c = 0; c < w / 2; ++c) {
                f.U(c, y) = in[l + DiTestOffset(kDiUV, c, y, w / 2)];
                f.V(c, y) = in[l + DiTestOffset(kDiUV, c, y, w / 2) + 1];
            }
        return f;
    }
    // Stops at the first wrong sample. The failure ends only this function, so callers in a loop
    // test HasFatalFailure afterwards.
    static void ExpectFrame(DiFrame got, DiFrame want)
    {
        for (uint32_t y = 0; y < want.h; ++y)
            for (uint32_t x = 0; x < want.w; ++x)
                ASSERT_EQ(got.Y(x, y), want.Y(x, y)) << "luma " << x << "," << y;
        for (uint32_t y = 0; y < want.h / 2; ++y)
            for (uint32_t c = 0; c < want.w / 2; ++c) {
                ASSERT_EQ(got.U(c, y), want.U(c, y)) << "U " << c << "," << y;
                ASSERT_EQ(got.V(c, y), want.V(c, y)) << "V " << c << "," << y;
            }
    }
    // The whole buffer as dwords, so that an index here equals the dword number a pass writes to.
    // Each pass reuses the buffers, so this shows only the latest one.
    std::vector<uint32_t> Words(uint32_t buffer)
    {
        const std::vector<uint8_t> bytes = ReadAllocation(d_->buffers[buffer]);
        std::vector<uint32_t> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
        return words;
    }
    // Commands are flushed and the engine is idle after this; reading a surface or the record
    // earlier could miss the work of the last launch.
    void Finish()
    {
        cmFlushAll(cil_->cm);
        ASSERT_TRUE(WaitIdle());
    }
    uint32_t Threads() const
    {
        uint32_t n = 0;
        for (const simhw::VideoStart &s : engine_->Video().Starts())
            for (const simhw::VideoUnitRun &u : s.units)
                n += u.threads;
        return n;
    }
    size_t Launches() const { return engine_->Video().Starts().size(); }
    // Sums what the engine dropped in the recorded starts; the tests expect 0 from a pass whose
    // records stay within reach.
    uint32_t Dropped() const
    {
        uint32_t n = 0;
        for (const simhw::VideoStart &s : engine_->Video().Starts())
            n += s.reachDropped;
        return n;
    }
    // The target is the source itself, and the remaining fields, among them the source index, are
    // zero.
    VideoPassRequest Request(CilResource *source, CilResource *previous, uint16_t flags)
    {
        VideoPassRequest r = {};
        r.source = source;
        r.previous = previous;
        r.target = source;
        r.fieldFlags = flags;
        return r;
    }

    __CilDevice *cil_ = nullptr;
    VideoProcessDevice *d_ = nullptr;
    std::vector<CilResource *> made_;
};

// The counts follow from the frame size. At 720x576 there are 45 * 36 = 1,620 macroblocks for the
// third stage, 4 * 90 = 360 records for the fourth and 576 / 8 + 2 * 90 = 252 for the second strip
// stage. The steps are rounded up: 1,620 / 24 gives 68 and 1,620 / 34 gives 48.
TEST_F(DeinterlaceTest, RecordsOfEachPassAtPalSizeAndForATinyFrame)
{
    const struct {
        uint32_t w, h;
        uint32_t multi1, strip1, multi2, strip2, multi3, multi4, single;
        uint32_t step1, stepSingle;
    } rows[] = {
        {720, 576, 96, 45, 96, 252, 1620, 360, 34, 68, 48},
        {16, 16, 4, 1, 8, 6, 1, 8, 1, 1, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.w);
        MakeWorkSurfaces(row.w, row.h);
        CilResource *cur = Tiled(row.w, row.h), *prev = Tiled(row.w, row.h);
        ASSERT_NE(prev, nullptr);
        const DeinterlaceRecords counts = DeinterlaceRecordCounts(row.w, row.h);
        EXPECT_EQ(counts.multi1, row.multi1);
        EXPECT_EQ(counts.strip1, row.strip1);
        EXPECT_EQ(counts.multi2, row.multi2);
        EXPECT_EQ(counts.strip2, row.strip2);
        EXPECT_EQ(counts.multi3, row.multi3);
        EXPECT_EQ(counts.multi4, row.multi4);
        EXPECT_EQ(counts.single, row.single);
        const VideoPassRequest r = Request(cur, prev, kFieldFirst);
        // The fourth stage takes two surfaces in place of a request, so its entry has no function
        // and the loop calls it directly. The multi-field stages stand in chain order because the
        // fourth faults if the third has not moved the chroma.
        const struct {
            const char *name;
            uint32_t records;
            HRESULT (*run)(VideoProcessDevice *, const VideoPassRequest *);
        } passes[] = {
            {"multi-field 1", row.multi1, RunMultiFieldStage1}, {"multi-field 2", row.multi2, RunMultiFieldStage2},
            {"multi-field 3", row.multi3, RunMultiFieldStage3}, {"multi-field 4", row.multi4, nullptr},
            {"strip 1", row.strip1, RunStripFieldStage1},       {"strip 2", row.strip2, RunStripFieldStage2},
            {"single field", row.single, RunSingleFieldDeinterlace},
        };
        for (const auto &pass : passes) {
            SCOPED_TRACE(pass.name);
            // Cleared for each pass, so that the launch and thread counts below belong to one pass
            // alone.
            engine_->Video().ClearRecord();
            const HRESULT hr = pass.run ? pass.run(d_, &r) : RunMultiFieldStage4(d_, d_->refSurface[1], d_->refSurface[2]);
            ASSERT_EQ(hr, S_OK);
            Finish();
            EXPECT_TRUE(engine_->Faults().empty());
            EXPECT_EQ(Launches(), 1u);
            EXPECT_EQ(Threads(), pass.records);
            EXPECT_EQ(Dropped(), 0u);
            const std::vector<uint32_t> c = Words(kPassConstants);
            // Only this pass keeps its step in dword 5; the same dword means something else in the
            // output stage.
            if (pass.run == RunMultiFieldStage1) {
                EXPECT_EQ(c[5], row.step1);
            }
            if (pass.run == RunSingleFieldDeinterlace) {
                EXPECT_EQ(c[9], row.stepSingle);
            }
        }
    }
}

// Checks single records word by word, once for a pass that counts macroblocks along the rows and
// once for one that counts them down the columns.
TEST_F(DeinterlaceTest, RecordsOfTheMotionAndSingleFieldPasses)
{
    MakeWorkSurfaces(720, 576);
    CilResource *cur = Tiled(720, 576), *prev = Tiled(720, 576);
    const VideoPassRequest r = Request(cur, prev, kFieldFirst);
    ASSERT_EQ(RunMultiFieldStage1(d_, &r), S_OK);
    Finish();
    std::vector<uint32_t> t = Words(kPassThreads);
    // Group 23 starts at macroblock 23 x 68 = 1,564: column 34, row 34.
    const uint32_t *g = &t[16 * (4 * 23 + 3)];
    // The last quadrant lies 8 pixels right and down in its macroblock: 34 * 16 + 8 = 552 in both
    // halves of the word. The number 1,564 is 34 * 45 + 34, counted along rows of 45.
    EXPECT_EQ(g[0], (34u * 16 + 8) | (34u * 16 + 8) << 16);
    EXPECT_EQ(g[4], 1564u);
    EXPECT_EQ(g[5], 4u * 23 + 3);
    EXPECT_EQ(g[6], 3u);
    // Word 7 marks the ends of the series: 2 in the very first record, 1 in the very last and 0 in
    // between.
    EXPECT_EQ(g[7], 1u) << "the last group's last quadrant";
    EXPECT_EQ(t[7], 2u) << "the first group's first quadrant";
    EXPECT_EQ(t[16 * 3 + 7], 0u);

    ASSERT_EQ(RunSingleFieldDeinterlace(d_, &r), S_OK);
    Finish();
    t = Words(kPassThreads);
    // Record 1 starts at macroblock 48, counted column by column: column 1, row 12.
    const uint32_t *s = &t[16];
    // Here a column has 36 macroblocks, so number 48 is column 1, row 12, which is pixel (16,
    // 192).
    EXPECT_EQ(s[0], 16u | 192u << 16);
    EXPECT_EQ(s[4], 48u);
    EXPECT_EQ(s[5], 1u);
    EXPECT_EQ(s[8], DiTestOffset(kDiL8, 16, 192, 720));
    // Two macroblocks further down; the next word is the offset of the one above.
    EXPECT_EQ(s[9], DiTestOffset(kDiL8, 16, 224, 720));
    EXPECT_EQ(s[10], DiTestOffset(kDiL8, 16, 176, 720));
    // Byte position of the pair in the macroblock offset table: 48 pairs of 8 bytes, 384.
    EXPECT_EQ(s[12], 8u * (36 + 12));
    EXPECT_EQ(s[13], DiTestOffset(kDiUV, 8, 96, 360));
}

TEST_F(DeinterlaceTest, FirstStagesDoNothingWithoutAPreviousFrame)
{
    MakeWorkSurfaces(64, 64);
    CilResource *cur = Tiled(64, 64);
    const VideoPassRequest r = Request(cur, nullptr, kFieldFirst);
    // The buffers are made beforehand, so there are contents to compare and the stages have
    // nothing left to allocate.
    ASSERT_EQ(PrepareVideoPassBuffers(d_, 64, 64), S_OK);
    const std::vector<uint32_t> constants = Words(kPassConstants), threads = Words(kPassThreads);
    const uint32_t references = d_->job.referenceCount;
    // Doing nothing counts as success here, unlike the weave stage, which refuses a request
    // without a previous frame.
    EXPECT_EQ(RunMultiFieldStage1(d_, &r), S_OK);
    EXPECT_EQ(RunStripFieldStage1(d_, &r), S_OK);
    Finish();
    EXPECT_EQ(Launches(), 0u);
    EXPECT_EQ(Words(kPassConstants), constants);
    EXPECT_EQ(Words(kPassThreads), threads);
    EXPECT_EQ(d_->job.referenceCount, references);
}

// Two frames with different content go through the last three stages, and the rows of the result
// show which frame came first and which field it supplied.
TEST_F(DeinterlaceTest, WeaveStageTakesTheFieldOrderFromTheFlagsAndParity)
{
    // The width reaches into a second tile, so an error in the step from tile to tile would show;
    // 48 chroma rows keep both planes even.
    const uint32_t w = 144, h = 96;
    MakeWorkSurfaces(w, h);
    CilResource *cur = Tiled(w, h), *prev = Tiled(w, h);
    DiFrame fc = DiMakeFrame(w, h, 1), fp = DiMakeFrame(w, h, 2);
    PutFrame(cur, 0, fc);
    PutFrame(prev, 0, fp);
    const struct {
        const char *name;
        uint16_t flags;
        uint32_t parity;
        bool previousFirst;
        uint32_t top;
    } rows[] = {
        {"second field, parity 0", kFieldSecond, 0, true, 1},
        {"second field on the simple path", kFieldSecond | kFieldSimple, 0, false, 0},
        {"first field, parity 1", kFieldFirst, 1, true, 0},
        {"first field, parity 0", kFieldFirst, 0, false, 0},
        {"first field on the simple path", kFieldFirst | kFieldSimple, 1, false, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Only first-field rows with parity 1 and second-field rows off the simple path put the
        // previous frame first.
        d_->fieldParity = row.parity;
        const VideoPassRequest r = Request(cur, prev, row.flags);
        engine_->Video().ClearRecord();
        ASSERT_EQ(RunMultiFieldStage2(d_, &r), S_OK);
        ASSERT_EQ(RunMultiFieldStage3(d_, &r), S_OK);
        ASSERT_EQ(RunMultiFieldStage4(d_, d_->refSurface[1], d_->refSurface[2]), S_OK);
        Finish();
        ASSERT_TRUE(engine_->Faults().empty());
        EXPECT_EQ(Launches(), 3u);
        EXPECT_EQ(Dropped(), 0u);
        // The weave stage's blocks are gone by now: the output tells the order.
        DiFrame first = row.previousFirst ? fp : fc, second = row.previousFirst ? fc : fp;
        // A top of 1 takes the even rows from the first frame, a top of 0 the odd ones. With the
        // previous frame first and top 1, row 0 comes from the previous frame and row 1 from the
        // current one.
        ExpectFrame(GetFrame(d_->refSurface[2], 2, w, h), DiWeave(first, &second, row.top ? 0 : 1));
        if (HasFatalFailure())
            return;
        // The same picture has to be in sub-resource 0 of the second reference as well.
        ExpectFrame(GetFrame(d_->refSurface[1], 0, w, h), DiWeave(first, &second, row.top ? 0 : 1));
        if (HasFatalFailure())
            return;
    }
    // The top word itself.
    d_->fieldParity = 0;
    VideoPassRequest r = Request(cur, prev, kFieldSecond);
    ASSERT_EQ(RunMultiFieldStage2(d_, &r), S_OK);
    Finish();
    // Read straight after the weave stage, before the next stage writes its own constants to the
    // same buffer.
    EXPECT_EQ(Words(kPassConstants)[12], 1u);
    r.fieldFlags = kFieldSecond | kFieldSimple;
    ASSERT_EQ(RunMultiFieldStage2(d_, &r), S_OK);
    Finish();
    EXPECT_EQ(Words(kPassConstants)[12], 0u);
    ASSERT_EQ(RunMultiFieldStage3(d_, &r), S_OK);
    ASSERT_EQ(RunMultiFieldStage4(d_, d_->refSurface[1], d_->refSurface[2]), S_OK);
    Finish();
}

// The level sets two values that are stored twice in a word, once per half. One is 1, 1, 2 and
// then 4, the other 8 times the level: level 3 gives 4 and 24, level 5 gives 4 and 40.
TEST_F(DeinterlaceTest, OutputStageLevelsAndPingPongFrames)
{
    MakeWorkSurfaces(64, 64);
    CilResource *cur = Tiled(64, 64), *prev = Tiled(64, 64);
    const VideoPassRequest r = Request(cur, prev, kFieldFirst);
    const struct {
        uint32_t level, s, p;
    } rows[] = {{0, 1, 0}, {1, 1, 8}, {2, 2, 16}, {3, 4, 24}, {5, 4, 40}};
    std::vector<uint32_t> dword2, dword12, dword14;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.level);
        d_->passLevel = row.level;
        d_->motionFallback = 1;
        // Read before the run, because the output stage flips the index between 0 and 1.
        const uint32_t v = d_->pingPongIndex;
        ASSERT_EQ(RunMultiFieldStage2(d_, &r), S_OK);
        ASSERT_EQ(RunMultiFieldStage3(d_, &r), S_OK);
        ASSERT_EQ(RunMultiFieldStage4(d_, d_->refSurface[1], d_->refSurface[2]), S_OK);
        Finish();
        ASSERT_TRUE(engine_->Faults().empty());
        EXPECT_EQ(d_->pingPongIndex, 1 - v);
        EXPECT_EQ(d_->motionFallback, 0u) << "the output stage clears it";
        const std::vector<uint32_t> c = Words(kPassConstants);
        // The stage has to copy the flag into its constants before it clears it, so the launch
        // still sees 1.
        EXPECT_EQ(c[5], 1u) << "the fallback it found";
        for (uint32_t i = 56; i < 60; ++i)
            EXPECT_EQ(c[i], row.s | row.s << 16) << i;
        for (uint32_t i = 72; i < 76; ++i)
            EXPECT_EQ(c[i], row.p | row.p << 16) << i;
        // Always 32 above the second value: 72 in both halves at level 5.
        EXPECT_EQ(c[112], (row.p + 32) | (row.p + 32) << 16);
        dword2.push_back(c[2]);
        dword12.push_back(c[12]);
        dword14.push_back(c[14]);
    }
    // The ping-pong frames swap from one launch to the next; the output
    // frame stays.
    for (size_t i = 1; i < dword2.size(); ++i) {
        // Dwords 2 and 14 address the two ping-pong frames. What one launch had in dword 14 the
        // next has in dword 2, while dword 12 keeps the output frame.
        EXPECT_NE(dword2[i], dword2[i - 1]) << i;
        EXPECT_EQ(dword2[i], dword14[i - 1]) << i;
        EXPECT_EQ(dword12[i], dword12[0]) << i;
    }
    EXPECT_NE(dword12[0], dword2[0]);
    EXPECT_NE(dword12[0], dword14[0]);
    // The other stages leave the fallback alone.
    d_->motionFallback = 1;
    // All three passes run with the flag set, and none of them may consume it, since only the
    // output stage acts on it.
    ASSERT_EQ(RunStripFieldStage1(d_, &r), S_OK);
    ASSERT_EQ(RunStripFieldStage2(d_, &r), S_OK);
    ASSERT_EQ(RunSingleFieldDeinterlace(d_, &r), S_OK);
    Finish();
    EXPECT_EQ(d_->motionFallback, 1u);
}

// The second strip stage writes the ping-pong frame that is not current and makes it the current
// one, so the result is looked for at 1 - v with v read before the run.
TEST_F(DeinterlaceTest, StripChainWritesThePingPongFrame)
{
    const uint32_t w = 144, h = 96;
    MakeWorkSurfaces(w, h);
    CilResource *cur = Tiled(w, h), *prev = Tiled(w, h);
    DiFrame fc = DiMakeFrame(w, h, 3), fp = DiMakeFrame(w, h, 4);
    PutFrame(cur, 0, fc);
    PutFrame(prev, 0, fp);
    for (uint16_t flags : {uint16_t(kFieldFirst), uint16_t(kFieldSecond)}) {
        SCOPED_TRACE(flags);
        const VideoPassRequest r = Request(cur, prev, flags);
        const uint32_t v = d_->pingPongIndex;
        engine_->Video().ClearRecord();
        ASSERT_EQ(RunStripFieldStage1(d_, &r), S_OK);
        ASSERT_EQ(RunStripFieldStage2(d_, &r), S_OK);
        Finish();
        ASSERT_TRUE(engine_->Faults().empty());
        EXPECT_EQ(Dropped(), 0u);
        EXPECT_EQ(d_->pingPongIndex, 1 - v);
        // The current frame's field is the one the flags name.
        const uint32_t field = flags & 5 ? 0 : 1;
        // Flags with bit 0 or bit 2 set stand for the even rows of the current frame, others for
        // the odd rows; the remaining rows come from the previous frame.
        ExpectFrame(GetFrame(d_->refSurface[2], 1 - v, w, h), DiWeave(fc, &fp, field));
        if (HasFatalFailure())
            return;
    }
    // Without a previous frame the current field is line-doubled.
    const VideoPassRequest r = Request(cur, nullptr, kFieldSecond);
    const uint32_t v = d_->pingPongIndex;
    ASSERT_EQ(RunStripFieldStage2(d_, &r), S_OK);
    Finish();
    ASSERT_TRUE(engine_->Faults().empty());
    // The first stage is left out here, as it would do nothing without a previous frame. Field 1
    // is doubled, so rows 4 and 5 are both row 5 of the source.
    ExpectFrame(GetFrame(d_->refSurface[2], 1 - v, w, h), DiWeave(fc, nullptr, 1));
}

// One launch produces both fields, so a single run is followed by two comparisons.
TEST_F(DeinterlaceTest, SingleFieldLineDoublesEachFieldIntoItsFlipSurface)
{
    const uint32_t w = 144, h = 96;
    MakeWorkSurfaces(w, h);
    CilResource *cur = Tiled(w, h);
    DiFrame fc = DiMakeFrame(w, h, 5);
    PutFrame(cur, 0, fc);
    const VideoPassRequest r = Request(cur, nullptr, kFieldFirst);
    ASSERT_EQ(RunSingleFieldDeinterlace(d_, &r), S_OK);
    Finish();
    ASSERT_TRUE(engine_->Faults().empty());
    EXPECT_EQ(Dropped(), 0u);
    // The second flip surface holds the even field, the first the odd one.
    for (uint32_t field = 0; field < 2; ++field) {
        SCOPED_TRACE(field);
        DiFrame want = DiWeave(fc, nullptr, field);
        const std::vector<uint8_t> out = Bytes(d_->flipSurface[1 - field], 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // Each element has luma in its first byte and one chroma sample in its second: U
                // at even x and V at odd x, so pixels 6 and 7 carry U and V of chroma column 3.
                const uint32_t at = DiTestOffset(kDiL16, x, y, w);
                // Halving drops the field bit again: for y = 4 and field 1 this is 5, and the
                // chroma row is 2, as with field 0. Chroma is therefore compared with the source
                // frame and only luma with the doubled one.
                const uint32_t sr = (y & ~1u) | field;
                ASSERT_EQ(out[at], want.Y(x, y)) << x << "," << y;
                ASSERT_EQ(out[at + 1], (x & 1) ? fc.V(x / 2, sr / 2) : fc.U(x / 2, sr / 2)) << x << "," << y;
            }
    }
}

TEST_F(DeinterlaceTest, AChainOutOfOrderFaultsTheEngine)
{
    MakeWorkSurfaces(64, 64);
    CilResource *cur = Tiled(64, 64), *prev = Tiled(64, 64);
    const VideoPassRequest r = Request(cur, prev, kFieldFirst);
    ASSERT_EQ(RunMultiFieldStage2(d_, &r), S_OK);
    Finish();
    // With no fault so far, one that appears below must come from the output stage.
    ASSERT_TRUE(engine_->Faults().empty());
    // The output stage straight after the weave: its chroma was never moved.
    ASSERT_EQ(RunMultiFieldStage4(d_, d_->refSurface[1], d_->refSurface[2]), S_OK);
    // Finish is not used here because it asserts that the engine goes idle, which a faulted engine
    // need not do.
    cmFlushAll(cil_->cm);
    WaitIdle();
    EXPECT_FALSE(engine_->Faults().empty());
    // The faults stay recorded until cleared and would fail the last check.
    engine_->ClearFaults();
    // In order the same frames go through.
    ASSERT_EQ(RunMultiFieldStage2(d_, &r), S_OK);
    ASSERT_EQ(RunMultiFieldStage3(d_, &r), S_OK);
    ASSERT_EQ(RunMultiFieldStage4(d_, d_->refSurface[1], d_->refSurface[2]), S_OK);
    Finish();
    EXPECT_TRUE(engine_->Faults().empty());
}

// Each refusal must come back before anything is launched or referenced. The rows share one
// device, so a row that takes a surface away puts it back before it returns.
TEST_F(DeinterlaceTest, FramesThatCannotHoldThePassAreRefusedWithoutALaunch)
{
    MakeWorkSurfaces(64, 64, 2);
    // One surface is narrower than the references and one wider; both have valid memory, so only
    // their size can be the cause of the refusal.
    CilResource *cur = Tiled(64, 64), *prev = Tiled(64, 64), *other = Tiled(48, 64), *big = Tiled(256, 64);
    const VideoPassRequest ok = Request(cur, prev, kFieldFirst);
    VideoPassRequest otherSize = Request(cur, other, kFieldFirst | kFieldSimple);
    VideoPassRequest bigSource = Request(big, nullptr, kFieldFirst);
    const VideoPassRequest noSource = Request(nullptr, prev, kFieldFirst);
    VideoPassRequest badIndex = ok;
    // The surface has a single sub-resource, so 1 is the first index past its end.
    badIndex.sourceIndex = 1;
    CilResource *saved = nullptr;
    const struct {
        const char *name;
        // The functions capture by reference and run only in the loop below, so they see the
        // device as it is at that time.
        std::function<HRESULT()> run;
        HRESULT result;
    } rows[] = {
        {"the output stage into a third reference of two sub-resources",
         [&] { return RunMultiFieldStage4(d_, d_->refSurface[1], d_->refSurface[2]); }, E_FAIL},
        {"the weave stage with a previous frame of another size",
         [&] { return RunMultiFieldStage2(d_, &otherSize); }, E_INVALIDARG},
        {"the weave stage without a previous frame",
         [&] {
             VideoPassRequest r = ok;
             r.previous = nullptr;
             return RunMultiFieldStage2(d_, &r);
         },
         E_INVALIDARG},
        {"a source larger than the references", [&] { return RunMultiFieldStage3(d_, &bigSource); }, E_FAIL},
        {"a source index past the source's", [&] { return RunSingleFieldDeinterlace(d_, &badIndex); }, E_INVALIDARG},
        {"no source", [&] { return RunStripFieldStage2(d_, &noSource); }, E_INVALIDARG},
        {"single field without its second flip surface",
         [&] {
             saved = d_->flipSurface[1];
             d_->flipSurface[1] = nullptr;
             const HRESULT hr = RunSingleFieldDeinterlace(d_, &ok);
             d_->flipSurface[1] = saved;
             return hr;
         },
         E_FAIL},
        {"the strip output without the first reference",
         [&] {
             saved = d_->refSurface[0];
             d_->refSurface[0] = nullptr;
             const HRESULT hr = RunStripFieldStage2(d_, &ok);
             d_->refSurface[0] = saved;
             return hr;
         },
         E_FAIL},
        {"single field with a first reference of one sub-resource as the second",
         [&] {
             saved = d_->refSurface[1];
             // The first reference was requested with one sub-resource and the second with two, so
             // the pass finds too few in this place.
             d_->refSurface[1] = d_->refSurface[0];
             const HRESULT hr = RunSingleFieldDeinterlace(d_, &ok);
             d_->refSurface[1] = saved;
             return hr;
         },
         E_FAIL},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A start left over from the row before would otherwise be counted against this one.
        engine_->Video().ClearRecord();
        const uint32_t references = d_->job.referenceCount;
        EXPECT_EQ(row.run(), row.result);
        Finish();
        EXPECT_EQ(Launches(), 0u);
        // A refused pass must leave the job's reference list at the length it had before.
        EXPECT_EQ(d_->job.referenceCount, references);
    }
}

} // namespace
