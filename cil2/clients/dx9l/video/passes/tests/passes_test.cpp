// The video-engine passes of a video-process device on a started board:
// the tiled layouts, the pass buffers and their tables, the records of
// each pass, and the pixels the engine's kernels make of them, compared
// with the test's own conversion.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "driver_fixture.h"
#include "hw/resource.h"
#include "resource/tile.h"
#include "surface/surface.h"
#include "video/job/video_job.h"
#include "video/passes/video_passes.h"
#include "video_kernels/video_kernels.h"

namespace
{

// ---- The layouts as the test writes them ---------------------------------------------------

// Offset bits 0-13 of a tile: 'x'/'y' and the bit, or '-' for the element's byte.
struct TestTile {
    // The tile's size in elements, not bytes. Each layout below fills the same 16,384 bytes, so a
    // wider element means fewer columns or rows.
    uint32_t columns, rows;
    const char *bits; // pairs: axis, bit digit
};
// Seven x bits and seven y bits address 128 x 128 one-byte elements. The layouts of wider elements
// spend their lowest one or two bits on '-', so their offsets name an element's first byte.
constexpr TestTile kTestL8 = {128, 128, "x0x1x2y0y1y2y3x3x4y4x5y5x6y6"};
constexpr TestTile kTestUV = {128, 64, "--x0x1y0y1x2y2x3y3x4y4x5y5x6"};
constexpr TestTile kTestL16 = {128, 64, "--x0x1x2y0y1y2x3x4y3x5y4x6y5"};
constexpr TestTile kTestL32 = {64, 64, "----x0x1y0y1y2x2x3y3x4y4x5y5"};

// Written apart from the driver's layout functions, so that a mistake there is not repeated in the
// expected values. The coordinates and n, the width of the surface, are in elements: bytes for
// luma, pairs for chroma, pixels for the packed formats.
uint32_t TestOffset(const TestTile &t, uint32_t x, uint32_t y, uint32_t n)
{
    // The low 14 bits are gathered one at a time: for each offset bit the string names the
    // coordinate bit that goes there. A '-' matches neither axis and leaves the bit zero.
    uint32_t offset = 0;
    for (uint32_t b = 0; b < 14; ++b) {
        const char axis = t.bits[2 * b];
        const uint32_t bit = uint32_t(t.bits[2 * b + 1] - '0');
        if (axis == 'x')
            offset |= ((x % t.columns) >> bit & 1) << b;
        else if (axis == 'y')
            offset |= ((y % t.rows) >> bit & 1) << b;
    }
    // Whole tiles come first, counted row by row, with a partly used tile at the right edge
    // counted as a full one. For L8 at (130, 5) and n = 1920, the tile is number 1; x % 128 = 2
    // gives 2 and y = 5 gives 8 + 32, so the result is 16384 + 42 = 16426.
    return ((y / t.rows) * ((n + t.columns - 1) / t.columns) + x / t.columns) * 16384 + offset;
}

TEST(VideoTileLayouts, ValuesOfTheFrameGeometry)
{
    EXPECT_EQ(TileL8(130, 5, 1920), 16426u);
    // 1920 luma bytes take 15 tiles, and 15 x 16384 = 245760. The 960 chroma pairs take 7.5 tiles,
    // rounded up to 8, which gives 131072.
    EXPECT_EQ(LumaRowStep(1920), 245760u);
    EXPECT_EQ(ChromaRowStep(1920), 131072u);
    // The step from the last 16-row band of a tile to the first band of the next tile row. Row 112
    // lies 512 + 2048 + 8192 = 10752 bytes into its tile, so that much comes off the row step;
    // chroma row 56 lies 256 + 1024 + 4096 = 5376 bytes in.
    EXPECT_EQ(LumaRowStep(1920) - 10752, 235008u);
    EXPECT_EQ(ChromaRowStep(1920) - 5376, 125696u);
    // Both sides round up to whole tiles of 128, even for one pixel too many: 721 becomes 768 and
    // 481 becomes 512.
    EXPECT_EQ(LumaSize(721, 481), 768u * 512u);
    EXPECT_EQ(LumaSize(128, 128), 16384u);
    // Moving down 16 luma rows from rows that are multiples of 16, 32, 64, 128.
    const int32_t steps[4] = {512, 1536, 5632, int32_t(LumaRowStep(1920)) - 10752};
    // One start for each kind of carry in the row bits. Going from 16 to 32, for example, clears
    // the bit worth 512 and sets the one worth 2048, a step of 1536.
    const uint32_t from[4] = {0, 16, 48, 112};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(int32_t(TileL8(0, from[i] + 16, 1920)) - int32_t(TileL8(0, from[i], 1920)), steps[i]) << i;
}

TEST(VideoTileLayouts, EachLayoutIsOneToOneWithinATileAndAsTheTestWritesIt)
{
    const struct {
        const char *name;
        uint32_t (*layout)(uint32_t, uint32_t, uint32_t);
        const TestTile &tile;
        uint32_t element;
    } rows[] = {
        {"TileL8", TileL8, kTestL8, 1},
        {"TileUV", TileUV, kTestUV, 2},
        {"TileL16", TileL16, kTestL16, 2},
        {"TileL32", TileL32, kTestL32, 4},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // One counter for each byte of a tile. A tile's elements cover exactly 16,384 bytes, so
        // when no byte is hit twice and none lies outside, the layout also leaves no gap.
        std::vector<uint8_t> seen(16384, 0);
        for (uint32_t y = 0; y < r.tile.rows; ++y)
            for (uint32_t x = 0; x < r.tile.columns; ++x) {
                // The surface is three tiles wide, so that the checks after the loop can tell a
                // step to the next tile from a step to the next row of tiles.
                const uint32_t at = r.layout(x, y, 3 * r.tile.columns);
                ASSERT_EQ(at, TestOffset(r.tile, x, y, 3 * r.tile.columns)) << x << "," << y;
                ASSERT_LT(at + r.element - 1, 16384u);
                for (uint32_t b = 0; b < r.element; ++b)
                    ASSERT_EQ(seen[at + b]++, 0) << x << "," << y;
            }
        // The second row of tiles starts after the first's three tiles.
        EXPECT_EQ(r.layout(0, r.tile.rows, 3 * r.tile.columns), 3u * 16384u);
        EXPECT_EQ(r.layout(r.tile.columns + 1, 0, 3 * r.tile.columns),
                  16384u + r.layout(1, 0, 3 * r.tile.columns));
    }
}

TEST(VideoTileLayouts, TheCommonLayersLayoutsAgree)
{
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 128; ++x) {
            ASSERT_EQ(TileL16(x, y, 256), resTileAddress(y, x, 16, 2, nullptr)) << x << "," << y;
        }
    // The 8-bit layouts differ in bits 6 and 7 only: y3 below x3.
    uint32_t differ = 0;
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 128; ++x) {
            const uint32_t ours = TileL8(x, y, 128), common = resTileAddress(y, x, 8, 1, nullptr);
            // Exchanges bits 6 and 7 and keeps the rest. At x = 8, y = 0 the driver's offset is
            // 128, and the exchange makes it 64, where the common layer puts that byte.
            const uint32_t swapped = (ours & ~0xC0u) | (ours >> 1 & 0x40) | (ours << 1 & 0x80);
            ASSERT_EQ(swapped, common) << x << "," << y;
            differ += ours != common;
        }
    // Without this the test would still pass if no position told the two layouts apart. They part
    // wherever bit 3 of x differs from bit 3 of y.
    EXPECT_GT(differ, 0u);
}

// ---- Passes on the board ---------------------------------------------------------------------

class VideoPassTest : public DriverTest
{
  protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the failure has
        // to be looked for here before the board is used.
        if (HasFatalFailure())
            return;
        PutAppDatabase("QxDApp.cfg");
        // Written before the driver is opened, so that the patched file is already in place
        // whenever the driver reads it. The table asserted further down shows that it was loaded.
        PutKernels();
        ASSERT_EQ(OpenAndCreate(), S_OK);
        cil_ = Device()->hw->cil;
        void *block = nullptr;
        ASSERT_EQ(osAllocMem(kVideoProcessRecordBytes, osTag("DQx "), &block), 0u);
        std::memset(block, 0, kVideoProcessRecordBytes);
        const GUID bob = {0x335AA36E, 0x7884, 0x43A4, {0x9C, 0x91, 0x7F, 0x87, 0xFA, 0xF3, 0xE3, 0x7E}};
        D3DDDIARG_CREATEVIDEOPROCESSDEVICE c = {};
        c.pVideoProcGuid = &bob, c.VideoDesc.SampleWidth = 64, c.VideoDesc.SampleHeight = 64;
        ASSERT_EQ(VideoProcessCreate(&c, static_cast<VideoProcessDevice *>(block), cil_), S_OK);
        // Kept only once creation has succeeded, because TearDown destroys whatever this member
        // holds.
        device_ = static_cast<VideoProcessDevice *>(block);
        ASSERT_NE(cil_->videoKernelTable, nullptr);
        // The launch record starts empty for each test, so the counts of launches and threads
        // cover the test's own passes alone.
        engine_->Video().ClearRecord();
    }
    // Another device, as the overlay keeps for its conversion.
    VideoProcessDevice *NewDevice()
    {
        void *block = nullptr;
        // EXPECT and not ASSERT: the fatal macros return without a value and cannot be used in a
        // function that returns a pointer.
        EXPECT_EQ(osAllocMem(kVideoProcessRecordBytes, osTag("DQx "), &block), 0u);
        const GUID bob = {0x335AA36E, 0x7884, 0x43A4, {0x9C, 0x91, 0x7F, 0x87, 0xFA, 0xF3, 0xE3, 0x7E}};
        D3DDDIARG_CREATEVIDEOPROCESSDEVICE c = {};
        c.pVideoProcGuid = &bob, c.VideoDesc.SampleWidth = 64, c.VideoDesc.SampleHeight = 64;
        EXPECT_EQ(VideoProcessCreate(&c, static_cast<VideoProcessDevice *>(block), cil_), S_OK);
        others_.push_back(static_cast<VideoProcessDevice *>(block));
        return others_.back();
    }
    // Runs even when SetUp failed part way, hence the test for a null device. Surfaces and devices
    // go before the base class takes down the board they were made on.
    void TearDown() override
    {
        for (VideoProcessDevice *d : others_) {
            VideoProcessDestroy(d);
            osFreeMem(d);
        }
        // The test owns the surface records: resDestroy ends the resource, and the record's memory
        // is freed separately after it.
        for (CilResource *r : made_) {
            resDestroy(cil_, r);
            osFreeMem(r);
        }
        if (device_) {
            VideoProcessDestroy(device_);
            osFreeMem(device_);
        }
        DriverTest::TearDown();
    }
    // The package's kernel file with kernel 0 naming the linear-to-tiled
    // model in place of the engine's probe.
    void PutKernels()
    {
        std::vector<uint8_t> file = videokernels::BuildKernelFile();
        // The file holds its words XORed with the scramble value, so the new word is scrambled the
        // same way before it replaces the second word after the header.
        const uint32_t model = (0x100u) ^ kVideoKernelScramble;
        std::memcpy(file.data() + kVideoKernelHeaderBytes + 4, &model, 4);
        std::ofstream(SystemFile("QxvGPsh.hgp"), std::ios::binary)
            .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    }
    // The new record comes back through desc.result. It is listed in made_ for TearDown, so a test
    // must not free it; after a failed creation the caller gets null and the test is already
    // marked as failed.
    CilResource *Surface(uint32_t format, uint32_t usage, uint32_t layout, uint32_t w, uint32_t h)
    {
        CilResource *made = nullptr;
        InternalResourceDesc desc = {};
        desc.formatCode = format, desc.usage[0] = usage, desc.usage[2] = layout;
        desc.surfaceCount = 1, desc.width = w, desc.height = h, desc.result = &made;
        EXPECT_EQ(CreateInternalResource(cil_, &desc, 0), S_OK);
        if (made)
            made_.push_back(made);
        return made;
    }
    CilResource *Tiled(uint32_t w, uint32_t h) { return Surface(95, 0x20200, 0, w, h); }
    // Rows lie one after another at the surface's pitch, with the chroma rows after the h luma
    // rows. The YV12 tests use the same surface as plain storage, since their three planes need as
    // many bytes as NV12.
    CilResource *Linear(uint32_t w, uint32_t h) { return Surface(95, 0x20000, 4, w, h); }
    CilResource *Yuy2(uint32_t w, uint32_t h) { return Surface(69, 0x20000, 0, w, h); }
    CilResource *Rgb(uint32_t format, uint32_t w, uint32_t h) { return Surface(format, 1, 0, w, h); }

    // Returns everything from the sub-resource's start to the end of its allocation, which can be
    // more than the sub-resource itself. Pixels an engine pass writes are read after Finish.
    std::vector<uint8_t> Bytes(CilResource *r)
    {
        uint32_t offset = 0;
        VideoBuffer *b = SubresourceAllocation(r, 0, &offset);
        EXPECT_NE(b, nullptr);
        if (!b)
            return {};
        std::vector<uint8_t> all = ReadAllocation(*b);
        return std::vector<uint8_t>(all.begin() + offset, all.end());
    }
    void Put(CilResource *r, const std::vector<uint8_t> &bytes)
    {
        uint32_t offset = 0;
        VideoBuffer *b = SubresourceAllocation(r, 0, &offset);
        ASSERT_NE(b, nullptr);
        // The lock names the buffer by its handle, carried in a field typed as a record pointer;
        // the unlock passes the same field back.
        __MmLockRequest lock = {};
        lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(b->handle));
        ASSERT_EQ(mmLock(&Device()->cm, &lock), S_OK);
        ASSERT_NE(lock.cpu, nullptr);
        // The locked pointer is that of the whole allocation, so the sub-resource's offset is
        // added, and the copy is cut to the room left after it.
        std::memcpy(static_cast<uint8_t *>(lock.cpu) + offset, bytes.data(),
                    std::min<size_t>(bytes.size(), b->size - offset));
        __MmUnlockRequest unlock = {1, &lock.record};
        ASSERT_EQ(mmUnlock(&unlock, &Device()->cm), S_OK);
    }
    // A pass buffer as 32-bit words, of the fixture's own device unless another is given. A thread
    // record is 16 words, so word k of record n is at 16 * n + k.
    std::vector<uint32_t> Words(uint32_t buffer, VideoProcessDevice *d = nullptr)
    {
        const std::vector<uint8_t> bytes = ReadAllocation((d ? d : device_)->buffers[buffer]);
        std::vector<uint32_t> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
        return words;
    }
    // Submits what is still queued and waits for the engine, so the pixels can be compared
    // afterwards. The fatal check inside ends only this function; the calling test carries on.
    void Finish()
    {
        cmFlushAll(cil_->cm);
        ASSERT_TRUE(WaitIdle());
        EXPECT_TRUE(engine_->Faults().empty());
    }
    // Adds up the threads of every unit in every launch since the last ClearRecord. Tests that
    // count one pass therefore clear the record just before it.
    uint32_t Threads() const
    {
        uint32_t n = 0;
        for (const simhw::VideoStart &s : engine_->Video().Starts())
            for (const simhw::VideoUnitRun &u : s.units)
                n += u.threads;
        return n;
    }
    size_t Launches() const { return engine_->Video().Starts().size(); }
    uint32_t Dropped() const
    {
        uint32_t n = 0;
        for (const simhw::VideoStart &s : engine_->Video().Starts())
            n += s.reachDropped;
        return n;
    }

    // A test frame: luma, and chroma pairs (U, V) at half resolution.
    struct Frame {
        // Width and height must be even, as the chroma planes hold w * h / 4 samples. At w = 160,
        // pixel (5, 3) reads luma sample 3 x 160 + 5 = 485 and chroma sample 1 x 80 + 2 = 82.
        uint32_t w, h;
        std::vector<uint8_t> y, u, v;
        uint8_t Y(uint32_t x, uint32_t r) const { return y[r * w + x]; }
        uint8_t U(uint32_t x, uint32_t r) const { return u[(r / 2) * (w / 2) + x / 2]; }
        uint8_t V(uint32_t x, uint32_t r) const { return v[(r / 2) * (w / 2) + x / 2]; }
    };
    static Frame MakeFrame(uint32_t w, uint32_t h)
    {
        // Luma stays within 16 to 235 and chroma within 16 to 240. U climbs from 16 while V falls
        // from 240, so exchanged chroma bytes show up, and the x * r term keeps the luma from
        // being a plain ramp.
        Frame f{w, h, std::vector<uint8_t>(w * h), std::vector<uint8_t>(w * h / 4), std::vector<uint8_t>(w * h / 4)};
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t x = 0; x < w; ++x)
                f.y[r * w + x] = uint8_t(16 + (x * 7 + r * 13 + (x * r) % 29) % 220);
        for (uint32_t i = 0; i < w * h / 4; ++i) {
            f.u[i] = uint8_t(16 + (i * 11) % 225);
            f.v[i] = uint8_t(240 - (i * 5) % 225);
        }
        return f;
    }
    // The frame in the tiled layout of a surface of its size.
    static std::vector<uint8_t> TiledImage(const Frame &f, size_t bytes)
    {
        std::vector<uint8_t> out(bytes, 0);
        // Chroma starts after the luma rounded up to whole tiles in both directions. A 160 x 40
        // frame takes 256 x 128 bytes of luma, so its first pair is at 32768. Bytes outside the
        // frame stay zero.
        const uint32_t chroma = ((f.w + 127) / 128 * 128) * ((f.h + 127) / 128 * 128);
        for (uint32_t r = 0; r < f.h; ++r)
            for (uint32_t x = 0; x < f.w; ++x)
                out[TestOffset(kTestL8, x, r, f.w)] = f.Y(x, r);
        for (uint32_t r = 0; r < f.h / 2; ++r)
            for (uint32_t c = 0; c < f.w / 2; ++c) {
                const uint32_t at = chroma + TestOffset(kTestUV, c, r, f.w / 2);
                out[at] = f.u[r * (f.w / 2) + c];
                out[at + 1] = f.v[r * (f.w / 2) + c];
            }
        return out;
    }

    __CilDevice *cil_ = nullptr;
    VideoProcessDevice *device_ = nullptr;
    std::vector<CilResource *> made_;
    std::vector<VideoProcessDevice *> others_;
};

// Handles tell whether a buffer was kept or made again. The test prepares one size, then a size
// that rounds to the same macroblocks, then a larger one, and compares the handles after each
// step.
TEST_F(VideoPassTest, PassBuffersAreMadeOnceAndThreeOfThemFollowTheFrameSize)
{
    VideoProcessDevice *d = device_;
    ASSERT_EQ(PrepareVideoPassBuffers(d, 720, 576), S_OK);
    EXPECT_EQ(d->passWidth, 720u);
    EXPECT_EQ(d->passHeight, 576u);
    EXPECT_EQ(d->buffers[0].size, 1024u);
    // 720 x 576 is 45 x 36 = 1620 macroblocks, with one 64-byte record for each.
    EXPECT_EQ(d->buffers[1].size, 103680u);
    EXPECT_EQ(d->buffers[2].size, 256u);
    // 90 x 72 = 6480 blocks at four bytes are 25920 bytes, rounded up to a multiple of 256.
    EXPECT_EQ(d->buffers[3].size, 26112u);
    // 32 bytes for each of the 1620 macroblocks, plus four, rounded up to 256: 51844 becomes
    // 51968.
    EXPECT_EQ(d->buffers[4].size, 51968u);
    const VideoKernelTable *table = cil_->videoKernelTable;
    uint32_t kernels = 0;
    for (uint32_t i = 0; i < kPassKernelBuffers; ++i) {
        const uint32_t k = kPassKernelOf[i];
        ASSERT_EQ(d->buffers[5 + i].size, table->length[k]) << i;
        kernels += table->length[k];
        const std::vector<uint8_t> code = ReadAllocation(d->buffers[5 + i]);
        ASSERT_EQ(std::memcmp(code.data(), table->code[k], table->length[k]), 0) << "kernel " << k;
    }
    EXPECT_EQ(d->jobSize, 1024u + 256 + 103680 + 26112 + 51968 + kernels);
    // The tables: every 8 x 8 block's 16-bit offset; every macroblock's
    // luma and chroma offsets in column order, then four copies of the last.
    const std::vector<uint32_t> blocks = Words(3), mbs = Words(4);
    // The block table runs row by row, 90 blocks to a row, so entry 90 is the first block of the
    // second row and the last entry is the block at (712, 568).
    EXPECT_EQ(blocks[0], 0u);
    EXPECT_EQ(blocks[1], TestOffset(kTestL16, 8, 0, 720));
    EXPECT_EQ(blocks[90], TestOffset(kTestL16, 0, 8, 720));
    EXPECT_EQ(blocks[90 * 72 - 1], TestOffset(kTestL16, 712, 568, 720));
    // The macroblock table runs down the columns, two words to a macroblock. Words 2 and 3 belong
    // to the one below the first, and the second column starts after 36 macroblocks. Chroma
    // positions are in pairs, half the luma position both ways.
    EXPECT_EQ(mbs[2], TestOffset(kTestL8, 0, 16, 720));
    EXPECT_EQ(mbs[3], TestOffset(kTestUV, 0, 8, 360));
    EXPECT_EQ(mbs[2 * 36], TestOffset(kTestL8, 16, 0, 720));
    const uint32_t last = TestOffset(kTestUV, 352, 280, 360);
    EXPECT_EQ(mbs[2 * 1620 - 1], last);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(mbs[2 * 1620 + i], last);

    uint32_t handles[24];
    for (uint32_t i = 0; i < 24; ++i)
        handles[i] = d->buffers[i].handle;
    // 718 x 570 rounds up to 720 x 576 in steps of 16, so nothing may be made again.
    ASSERT_EQ(PrepareVideoPassBuffers(d, 718, 570), S_OK);
    for (uint32_t i = 0; i < 24; ++i)
        EXPECT_EQ(d->buffers[i].handle, handles[i]) << "the same aligned size: buffer " << i;
    ASSERT_EQ(PrepareVideoPassBuffers(d, 1920, 1080), S_OK);
    for (uint32_t i = 0; i < 24; ++i) {
        if (i != 1 && i != 3 && i != 4) {
            EXPECT_EQ(d->buffers[i].handle, handles[i]) << "buffer " << i;
        }
    }
    // Buffers 1, 3 and 4 are made again, at the new size and with its tables.
    EXPECT_EQ(d->passHeight, 1088u);
    EXPECT_EQ(d->buffers[1].size, 8160u * 64);
    EXPECT_EQ(d->buffers[3].size, 8160u * 16);
    EXPECT_EQ(d->buffers[4].size, uint32_t((8160 * 32 + 259) & ~255));
    // The new rows are 240 blocks long, so entry 241 is column 1 of row 1; a table left from the
    // old size would hold another offset here. In the macroblock table a column is now 68 entries.
    EXPECT_EQ(Words(3)[241], TestOffset(kTestL16, 8, 8, 1920));
    EXPECT_EQ(Words(4)[2 * 68], TestOffset(kTestL8, 16, 0, 1920));
}

TEST_F(VideoPassTest, RecordsOfEachPass)
{
    VideoProcessDevice *d = device_;
    CilResource *tiled = Tiled(1920, 1088), *linear = Linear(1920, 1088);
    ASSERT_NE(tiled, nullptr);
    ASSERT_NE(linear, nullptr);
    const RECT full = {0, 0, 1920, 1088};
    const uint32_t pitch = linear->subresources[0].pitch;

    ASSERT_EQ(ConvertLinearToTiledNv12(d, linear, 0, tiled, 0, &full, &full), S_OK);
    std::vector<uint32_t> c = Words(kPassConstants), t = Words(kPassThreads);
    // The 8160 macroblocks are shared among 24 threads, 8160 / 24 = 340 for each, so a record
    // gives the block where its thread starts.
    EXPECT_EQ(c[13], 340u) << "step";
    EXPECT_EQ(c[14], 8160u) << "blocks";
    EXPECT_EQ(c[12], 1920u);
    // These equal the tiles in a row of each plane: 1920 / 128 = 15 for luma, and 960 pairs
    // rounded up to 8 for chroma.
    EXPECT_EQ(c[8], 15u);
    EXPECT_EQ(c[9], 8u);
    EXPECT_EQ(Threads(), 24u);
    // Record 23 starts at block 23 x 340 = 7,820: column 20, row 65.
    EXPECT_EQ(t[16 * 23 + 0], (20u * 16) | (65u * 16) << 16);
    EXPECT_EQ(t[16 * 23 + 4], 7820u);
    EXPECT_EQ(t[16 * 23 + 5], 23u);
    // Byte offsets of the block in the linear frame. Luma is at row 1040 and chroma at row 520,
    // both 320 bytes along, because a chroma pair takes two bytes and covers two pixels.
    EXPECT_EQ(t[16 * 23 + 6], 320 + 1040 * pitch);
    EXPECT_EQ(t[16 * 23 + 7], 320 + 520 * pitch);

    engine_->Video().ClearRecord();
    ASSERT_EQ(ConvertTiledToLinearNv12(d, tiled, 0, linear, 0, &full, &full), S_OK);
    Finish();
    // This direction launches one thread for each macroblock, with a step of 1, where the other
    // direction needs only 24.
    EXPECT_EQ(Threads(), 8160u);
    c = Words(kPassConstants);
    EXPECT_EQ(c[13], 1u);
    EXPECT_EQ(c[15], 1088u);
    t = Words(kPassThreads);
    EXPECT_EQ(t[16 * 121 + 0], 1u * 16 | 1u * 16 << 16) << "block 121: column 1, row 1";
    EXPECT_EQ(t[16 * 121 + 2], 121u);
    // Descriptors of the tiled frame's planes.
    const std::vector<uint32_t> s = Words(kPassSurfaces);
    // The kernel driver puts the plane's address in 16-KB units below the kind.
    EXPECT_EQ(s[0] & 0xFFF00000u, 0x07200000u);
    // Height in the upper half, width in the lower. The luma width is 1920 / 4 = 480, while the
    // chroma plane counts its 960 pairs.
    EXPECT_EQ(s[1], 1088u << 16 | 480u);
    EXPECT_EQ(s[4] & 0xFFF00000u, 0x07400000u);
    // The chroma plane follows the luma directly: 1920 x 1152 bytes after rounding are 135 units
    // of 16 KB.
    EXPECT_EQ((s[4] & 0xFFFFF) - (s[0] & 0xFFFFF), LumaSize(1920, 1088) >> 14);
    EXPECT_EQ(s[5], 544u << 16 | 960u);

    // NV12 to YUY2 over a 720-wide rectangle, scale byte 0x35.
    engine_->Video().ClearRecord();
    CilResource *small = Tiled(720, 576), *yuy2 = Yuy2(720, 576);
    const RECT rect = {0, 0, 720, 576};
    ASSERT_EQ(ConvertNv12ToYuy2(d, small, 0, nullptr, 0, nullptr, 0, yuy2, 0, 2, 0x35, &rect, &rect), S_OK);
    Finish();
    // One record for each strip eight pixels wide, 720 / 8 = 90. Record 17 therefore starts at
    // pixel 136, which is chroma pair 68.
    EXPECT_EQ(Threads(), 90u);
    c = Words(kPassConstants);
    EXPECT_EQ(c[28], 0u);
    EXPECT_EQ(c[29], 12u);
    EXPECT_EQ(c[30], 0u);
    EXPECT_EQ(c[31], 14u);
    t = Words(kPassThreads);
    EXPECT_EQ(t[16 * 17 + 0], 136u);
    EXPECT_EQ(t[16 * 17 + 1], 68u);
    // 136 is one tile of 128 plus 8, so the three terms are 0, 64 and 16384.
    EXPECT_EQ(t[16 * 17 + 7], (136u & 7) | (136u >> 3 & 1) << 6 | (136u >> 7) * 16384);

    // RGB outputs: two records a column.
    engine_->Video().ClearRecord();
    CilResource *rgb = Rgb(81, 720, 576);
    ASSERT_EQ(ConvertNv12ToRgb32(d, small, 0, nullptr, 0, rgb, 0, 2, &rect, &rect), S_OK);
    Finish();
    EXPECT_EQ(Threads(), 180u);
    t = Words(kPassThreads);
    // Records come in pairs, the second starting eight rows below the first. Record 3 is the
    // second of column 1, hence (8, 8); the 36 in the next word equals 576 / 16.
    EXPECT_EQ(t[16 * 3 + 0], 8u | 8u << 16);
    EXPECT_EQ(t[16 * 3 + 1], 36u);
    EXPECT_EQ(t[16 * 3 + 2], 3u);
    EXPECT_EQ(t[16 * 3 + 6], TestOffset(kTestL32, 8, 8, 720));
}

// The frame is wider than one tile, and its 40 rows are no multiple of 16, so the passes have to
// cross a tile edge and deal with a partial last row of blocks. No arithmetic is done on the
// samples, so the comparison is exact.
TEST_F(VideoPassTest, TiledAndLinearNv12ConvertExactlyBothWays)
{
    const Frame f = MakeFrame(160, 40);
    CilResource *tiled = Tiled(160, 40), *linear = Linear(160, 40), *back = Tiled(160, 40);
    ASSERT_NE(back, nullptr);
    const std::vector<uint8_t> image = TiledImage(f, SubresourceBytes(tiled, 0));
    Put(tiled, image);
    const RECT rect = {0, 0, 160, 40};
    ASSERT_EQ(ConvertTiledToLinearNv12(device_, tiled, 0, linear, 0, &rect, &rect), S_OK);
    Finish();
    const std::vector<uint8_t> out = Bytes(linear);
    const uint32_t p = linear->subresources[0].pitch;
    for (uint32_t r = 0; r < 40; ++r)
        for (uint32_t x = 0; x < 160; ++x)
            ASSERT_EQ(out[r * p + x], f.Y(x, r)) << x << "," << r;
    for (uint32_t r = 0; r < 20; ++r)
        for (uint32_t c = 0; c < 80; ++c) {
            ASSERT_EQ(out[40 * p + r * p + 2 * c], f.u[r * 80 + c]) << c << "," << r;
            ASSERT_EQ(out[40 * p + r * p + 2 * c + 1], f.v[r * 80 + c]) << c << "," << r;
        }
    ASSERT_EQ(ConvertLinearToTiledNv12(device_, linear, 0, back, 0, &rect, &rect), S_OK);
    Finish();
    // The frame's bytes come back; whole blocks are written, so the
    // padding below the frame is the kernel's.
    const std::vector<uint8_t> again = Bytes(back);
    const uint32_t chroma = LumaSize(160, 40);
    for (uint32_t r = 0; r < 40; ++r)
        for (uint32_t x = 0; x < 160; ++x)
            ASSERT_EQ(again[TestOffset(kTestL8, x, r, 160)], f.Y(x, r)) << x << "," << r;
    for (uint32_t r = 0; r < 20; ++r)
        for (uint32_t c = 0; c < 80; ++c) {
            const uint32_t at = chroma + TestOffset(kTestUV, c, r, 80);
            ASSERT_EQ(again[at], f.u[r * 80 + c]) << c << "," << r;
            ASSERT_EQ(again[at + 1], f.v[r * 80 + c]) << c << "," << r;
        }
    EXPECT_EQ(Dropped(), 0u);
}

// The field rule of the output passes: field 0 or 1 for both lines of a pair, 2 the frame.
uint32_t FieldRow(uint32_t mode, uint32_t r)
{
    return mode == 2 ? r : (r & ~1u) + mode;
}

TEST_F(VideoPassTest, Nv12ToYuy2TakesTheFieldsLines)
{
    const Frame f = MakeFrame(160, 40);
    CilResource *tiled = Tiled(160, 40), *yuy2 = Yuy2(160, 40);
    Put(tiled, TiledImage(f, SubresourceBytes(tiled, 0)));
    for (uint32_t mode : {0u, 1u, 2u}) {
        SCOPED_TRACE(mode);
        // Cleared before each mode, so pixels left by the one before cannot satisfy the
        // comparison.
        Put(yuy2, std::vector<uint8_t>(SubresourceBytes(yuy2, 0), 0));
        const RECT rect = {0, 0, 160, 40};
        ASSERT_EQ(ConvertNv12ToYuy2(device_, tiled, 0, nullptr, 0, nullptr, 0, yuy2, 0, mode, 0, &rect, &rect),
                  S_OK);
        Finish();
        const std::vector<uint8_t> out = Bytes(yuy2);
        for (uint32_t r = 0; r < 40; ++r)
            for (uint32_t x = 0; x < 160; ++x) {
                const uint32_t at = TestOffset(kTestL16, x, r, 160);
                // Only luma tells the modes apart. Both lines of a pair share one chroma row, so
                // the chroma expected for sr is the same as for r. Even pixels carry U in their
                // second byte and odd ones V.
                const uint32_t sr = FieldRow(mode, r);
                ASSERT_EQ(out[at], f.Y(x, sr)) << x << "," << r;
                ASSERT_EQ(out[at + 1], (x & 1) ? f.V(x, sr) : f.U(x, sr)) << x << "," << r;
            }
    }
}

uint8_t Clamp255(double v)
{
    // The limits are tested before rounding, so the value converted to a byte is already in range;
    // 254.6 still rounds to 255.
    return v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(std::lround(v));
}

TEST_F(VideoPassTest, Nv12ToRgbFollowsTheCoefficientSet)
{
    const Frame f = MakeFrame(160, 40);
    CilResource *tiled = Tiled(160, 40);
    Put(tiled, TiledImage(f, SubresourceBytes(tiled, 0)));
    const RECT rect = {0, 0, 160, 40};
    // The expected values below are those of the float coefficients. The assertion stops the test
    // here if the chip would not use them, before a long run of pixel mismatches.
    const bool floats = cilDeviceChipCode(cil_) != 12;
    ASSERT_TRUE(floats) << "no chip of this family has code 12";
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "X8R8G8B8" : "R5G6B5");
        CilResource *rgb = Rgb(wide ? 81 : 82, 160, 40);
        const HRESULT hr = wide ? ConvertNv12ToRgb32(device_, tiled, 0, nullptr, 0, rgb, 0, 2, &rect, &rect)
                                : ConvertNv12ToRgb565(device_, tiled, 0, rgb, 0, 2, &rect, &rect);
        ASSERT_EQ(hr, S_OK);
        Finish();
        const std::vector<uint8_t> out = Bytes(rgb);
        // Full-range luma for 32 bits, video range for 16 bits (the float sets).
        const double ky = wide ? 1.0 : 1.164, kvr = wide ? 1.402 : 1.596, kr = wide ? -180.157 : -222.912;
        // The constant terms fold in the offsets of luma and chroma. For 16 bits, 1.164 x 16 +
        // 1.596 x 128 = 222.912 comes off red; for 32 bits, luma has no offset and 1.402 x 128.5 =
        // 180.157 comes off.
        const double kug = wide ? -0.34414 : -0.391, kvg = wide ? -0.71414 : -0.813, kg = wide ? 135.990 : 135.488;
        const double kub = wide ? 1.772 : 2.018, kb = wide ? -227.704 : -276.928;
        for (uint32_t r = 0; r < 40; ++r)
            for (uint32_t x = 0; x < 160; ++x) {
                const double Y = f.Y(x, r), U = f.U(x, r), V = f.V(x, r);
                const int R = Clamp255(ky * Y + kvr * V + kr), G = Clamp255(ky * Y + kug * U + kvg * V + kg),
                          B = Clamp255(ky * Y + kub * U + kb);
                // In memory the bytes are blue, green, red; the fourth is not checked. A
                // difference of one is allowed for the rounding of the float arithmetic.
                if (wide) {
                    const uint32_t at = TestOffset(kTestL32, x, r, 160);
                    ASSERT_NEAR(out[at + 2], R, 1) << x << "," << r;
                    ASSERT_NEAR(out[at + 1], G, 1) << x << "," << r;
                    ASSERT_NEAR(out[at], B, 1) << x << "," << r;
                } else {
                    const uint32_t at = TestOffset(kTestL16, x, r, 160);
                    // The 16-bit pixel is put together low byte first. The expected colours are
                    // cut to 5, 6 and 5 bits, so the allowed difference of one is a step of the
                    // narrow field.
                    const uint32_t px = out[at] | out[at + 1] << 8;
                    ASSERT_NEAR(int(px >> 11), R >> 3, 1) << x << "," << r;
                    ASSERT_NEAR(int(px >> 5 & 63), G >> 2, 1) << x << "," << r;
                    ASSERT_NEAR(int(px & 31), B >> 3, 1) << x << "," << r;
                }
            }
    }
}

// Runs each pass with frames that do not fit it, and checks both the result code and that the
// engine saw no launch. An empty or inverted rectangle counts as success with nothing to do, while
// a surface of the wrong shape is E_INVALIDARG.
TEST_F(VideoPassTest, BadFramesAreRefusedBeforeAnyRecord)
{
    CilResource *tiled = Tiled(160, 40), *linear = Linear(160, 40), *yuy2 = Yuy2(160, 40);
    CilResource *shortLinear = Linear(160, 16), *wideRgb = Rgb(81, 320, 40), *small = Yuy2(64, 16);
    const RECT rect = {0, 0, 160, 40}, empty = {10, 10, 10, 40}, inverted = {50, 0, 20, 40};
    VideoProcessDevice *d = device_;
    enum Pass { ToLinear, ToTiled, ToYuy2, ToRgb32, ToRgb565 };
    // The same rectangle serves as source and target, so a row of the table varies one thing at a
    // time.
    auto run = [d](Pass pass, CilResource *s, CilResource *t, const RECT *r) {
        switch (pass) {
        case ToLinear:
            return ConvertTiledToLinearNv12(d, s, 0, t, 0, r, r);
        case ToTiled:
            return ConvertLinearToTiledNv12(d, s, 0, t, 0, r, r);
        case ToYuy2:
            return ConvertNv12ToYuy2(d, s, 0, nullptr, 0, nullptr, 0, t, 0, 2, 0, r, r);
        case ToRgb32:
            return ConvertNv12ToRgb32(d, s, 0, nullptr, 0, t, 0, 2, r, r);
        case ToRgb565:
            return ConvertNv12ToRgb565(d, s, 0, t, 0, 2, r, r);
        }
        return E_FAIL;
    };
    const struct {
        const char *name;
        Pass pass;
        CilResource *source, *target;
        const RECT *rect;
        HRESULT result;
    } rows[] = {
        {"to linear: no target", ToLinear, tiled, nullptr, &rect, E_INVALIDARG},
        {"to linear: empty", ToLinear, tiled, linear, &empty, S_OK},
        {"to linear: inverted", ToLinear, tiled, linear, &inverted, S_OK},
        {"to tiled: a linear source shorter than the tiled frame", ToTiled, shortLinear, tiled, &rect, E_INVALIDARG},
        {"to tiled: a linear frame as the tiled one", ToTiled, linear, linear, &rect, E_INVALIDARG},
        {"yuy2: target too small", ToYuy2, tiled, small, &rect, E_INVALIDARG},
        {"yuy2: source not tiled", ToYuy2, linear, yuy2, &rect, E_INVALIDARG},
        {"rgb32: target rows of another width", ToRgb32, tiled, wideRgb, &rect, E_INVALIDARG},
        {"rgb565: target too small", ToRgb565, tiled, small, &rect, E_INVALIDARG},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        engine_->Video().ClearRecord();
        EXPECT_EQ(run(r.pass, r.source, r.target, r.rect), r.result);
        Finish();
        EXPECT_EQ(Dropped(), 0u) << "nothing outside the frames";
        // Every row listed meets this condition. It leaves room for a row with a good frame and
        // the full rectangle, which would be expected to launch.
        if (r.result != S_OK || r.rect != &rect) {
            EXPECT_EQ(Launches(), 0u);
        }
    }
    // Without the kernel table nothing is launched.
    VideoKernelTable *table = cil_->videoKernelTable;
    // Borrowed from the shared device and put back at the end of the test. The checks in between
    // are EXPECTs, so a failure does not skip the restoring line.
    cil_->videoKernelTable = nullptr;
    engine_->Video().ClearRecord();
    EXPECT_EQ(ConvertTiledToLinearNv12(d, tiled, 0, linear, 0, &rect, &rect), E_FAIL);
    EXPECT_EQ(ConvertNv12ToYuy2(d, tiled, 0, nullptr, 0, nullptr, 0, yuy2, 0, 2, 0, &rect, &rect), E_FAIL);
    Finish();
    EXPECT_EQ(Launches(), 0u);
    cil_->videoKernelTable = table;
}

// Macroblock (c, r) belongs to wave c + 2 * r, which puts its left, upper and upper-right
// neighbours in earlier waves. Ids count from 1 in launch order, and the last value is the highest
// id of the wave before, or 0 for the first.
TEST(VideoTintoraWaves, MacroblocksGoInWavefrontsAfterTheirNeighbours)
{
    std::vector<std::array<uint32_t, 4>> got;
    TintoraWaves(4, 3, [&got](uint32_t c, uint32_t r, uint32_t id, uint32_t previous) {
        got.push_back({c, r, id, previous});
    });
    // Ids 3 and 4 form wave 2, (2, 0) and (0, 1), and both wait for id 2. Wave 3 is ids 5 and 6,
    // which wait for id 4.
    const std::vector<std::array<uint32_t, 4>> expect = {
        {0, 0, 1, 0}, {1, 0, 2, 1},  {2, 0, 3, 2},  {0, 1, 4, 2},  {3, 0, 5, 4},   {1, 1, 6, 4},
        {2, 1, 7, 6}, {0, 2, 8, 6},  {3, 1, 9, 8},  {1, 2, 10, 8}, {2, 2, 11, 10}, {3, 2, 12, 11},
    };
    EXPECT_EQ(got, expect);
    got.clear();
    TintoraWaves(1, 5, [&got](uint32_t c, uint32_t r, uint32_t id, uint32_t previous) {
        got.push_back({c, r, id, previous});
    });
    EXPECT_TRUE(got.empty()) << "one column: no waves";
}

TEST_F(VideoPassTest, LinearNv12AndYv12BecomeYuy2)
{
    const Frame f = MakeFrame(160, 40);
    CilResource *linear = Linear(160, 40), *yuy2 = Yuy2(160, 40);
    const uint32_t p = linear->subresources[0].pitch;
    std::vector<uint8_t> image(SubresourceBytes(linear, 0), 0);
    for (uint32_t r = 0; r < 40; ++r)
        for (uint32_t x = 0; x < 160; ++x) {
            image[r * p + x] = f.Y(x, r);
            // Each chroma pair has U in its even byte and V in its odd one. Both pixels of a pair
            // and both rows write it again with the same values.
            image[40 * p + (r / 2) * p + (x & ~1u)] = f.U(x, r);
            image[40 * p + (r / 2) * p + (x | 1)] = f.V(x, r);
        }
    Put(linear, image);
    for (uint32_t mode : {0u, 1u, 2u}) {
        SCOPED_TRACE(mode);
        engine_->Video().ClearRecord();
        ASSERT_EQ(ConvertLinearNv12ToYuy2(device_, linear, 0, yuy2, 0, mode), S_OK);
        Finish();
        // 160 / 8 = 20 threads in every mode.
        EXPECT_EQ(Threads(), 20u);
        EXPECT_EQ(Words(kPassConstants)[6], mode == 0 ? 0u : mode == 1 ? 10001u : 20002u);
        const std::vector<uint8_t> out = Bytes(yuy2);
        for (uint32_t r = 0; r < 40; ++r)
            for (uint32_t x = 0; x < 160; ++x) {
                const uint32_t at = TestOffset(kTestL16, x, r, 160), sr = FieldRow(mode, r);
                ASSERT_EQ(out[at], f.Y(x, sr)) << x << "," << r;
                ASSERT_EQ(out[at + 1], (x & 1) ? f.V(x, sr) : f.U(x, sr)) << x << "," << r;
            }
    }

    // YV12 (Y, then V and U at half pitch) into linear YUY2.
    CilResource *yv12 = Linear(160, 40), *packed = Surface(69, 0x20000, 4, 160, 40);
    ASSERT_NE(packed, nullptr);
    const uint32_t yp = yv12->subresources[0].pitch, dp = packed->subresources[0].pitch;
    std::vector<uint8_t> planes(SubresourceBytes(yv12, 0), 0);
    for (uint32_t r = 0; r < 40; ++r)
        for (uint32_t x = 0; x < 160; ++x) {
            planes[r * yp + x] = f.Y(x, r);
            planes[40 * yp + (r / 2) * (yp / 2) + x / 2] = f.V(x, r);
            planes[40 * yp + 10 * yp + (r / 2) * (yp / 2) + x / 2] = f.U(x, r);
        }
    Put(yv12, planes);
    engine_->Video().ClearRecord();
    // This device ran prepared passes: its kernel buffer 11 is not the overlay's.
    EXPECT_EQ(ConvertYv12ToYuy2(device_, yv12, 0, packed), E_FAIL);
    VideoProcessDevice *overlay = NewDevice();
    // A second device is needed because the first already holds prepared kernels. The refused call
    // launched nothing either, or the thread count below would be above 160 / 16 = 10.
    ASSERT_EQ(ConvertYv12ToYuy2(overlay, yv12, 0, packed), S_OK);
    Finish();
    EXPECT_EQ(Threads(), 10u);
    const std::vector<uint32_t> c = Words(kPassConstants, overlay);
    // V starts after the 40 luma rows. Its 20 rows at half pitch take 10 full pitches, so U starts
    // at 50.
    EXPECT_EQ(c[1] - c[0], 40 * yp);
    EXPECT_EQ(c[2] - c[0], 50 * yp);
    EXPECT_EQ(c[7], 39u);
    const std::vector<uint8_t> out = Bytes(packed);
    for (uint32_t r = 0; r < 40; ++r)
        for (uint32_t x = 0; x < 160; ++x) {
            ASSERT_EQ(out[r * dp + 2 * x], f.Y(x, r)) << x << "," << r;
            ASSERT_EQ(out[r * dp + 2 * x + 1], (x & 1) ? f.V(x, r) : f.U(x, r)) << x << "," << r;
        }
    EXPECT_EQ(Dropped(), 0u);
}

TEST_F(VideoPassTest, Yv12OfTheOverlaysExampleFrame)
{
    CilResource *yv12 = Linear(720, 480), *packed = Surface(69, 0x20000, 4, 720, 480);
    ASSERT_NE(packed, nullptr);
    const uint32_t p = yv12->subresources[0].pitch;
    // Works on the fixture's own device because no prepared pass has run on it yet.
    ASSERT_EQ(ConvertYv12ToYuy2(device_, yv12, 0, packed), S_OK);
    Finish();
    EXPECT_EQ(Threads(), 45u);
    const std::vector<uint32_t> c = Words(kPassConstants), t = Words(kPassThreads);
    EXPECT_EQ(c[1] - c[0], 480 * p);
    EXPECT_EQ(c[2] - c[0], 600 * p);
    EXPECT_EQ(p, 768u) << "rows of 256-byte units";
    EXPECT_EQ(c[1] - c[0], 368640u);
    EXPECT_EQ(c[2] - c[0], 460800u);
    EXPECT_EQ(c[5], p >> 1);
    EXPECT_EQ(c[7], 479u);
    // The last of 45 strips: 44 x 16 = 704 luma bytes, half as many chroma bytes, and twice as
    // many in the packed target.
    EXPECT_EQ(t[16 * 44 + 0], 704u);
    EXPECT_EQ(t[16 * 44 + 1], 352u);
    EXPECT_EQ(t[16 * 44 + 2], 1408u);
    // A wider source later gets a thread buffer that holds its records.
    CilResource *wider = Linear(1920, 64), *widerOut = Surface(69, 0x20000, 4, 1920, 64);
    ASSERT_EQ(ConvertYv12ToYuy2(device_, wider, 0, widerOut), S_OK);
    Finish();
    // 1920 / 16 = 120 records need 7680 bytes, where the first frame needed 45 records; a buffer
    // kept at the first frame's size could be too short.
    ASSERT_GE(device_->buffers[kPassThreads].size, 120u * 64);
    EXPECT_EQ(Words(kPassThreads)[16 * 119 + 0], 1904u);
    // A target pitch below two bytes a pixel is refused.
    CilResource *narrow = Surface(69, 0x20000, 4, 320, 1200); // room enough, rows too short
    // A row of 720 pixels needs 1440 bytes in the target, and rows 320 pixels wide need only 640.
    // Size alone would not reveal this, so the pitch has to be checked.
    EXPECT_EQ(ConvertYv12ToYuy2(device_, yv12, 0, narrow), E_INVALIDARG);
    // The same device's first prepared pass puts its own kernel in buffer 11.
    ASSERT_EQ(PrepareVideoPassBuffers(device_, 64, 64), S_OK);
    const VideoKernelTable *table = cil_->videoKernelTable;
    // Going from the overlay's pass to prepared passes is allowed and replaces the kernel; the
    // opposite order is the one refused in the test before.
    const std::vector<uint8_t> code = ReadAllocation(device_->buffers[11]);
    ASSERT_EQ(code.size(), table->length[2]);
    EXPECT_EQ(std::memcmp(code.data(), table->code[2], code.size()), 0);
}

// Source and target are the same surface. The pass goes through a tiled NV12 work surface from the
// device's pool, filters there and converts back, so the pool must be set up for the frame's size
// first.
TEST_F(VideoPassTest, EnhancementRunsOverATiledWorkSurfaceAndGivesItBack)
{
    const Frame f = MakeFrame(160, 40);
    CilResource *yuy2 = Yuy2(160, 40);
    std::vector<uint8_t> image(SubresourceBytes(yuy2, 0), 0);
    for (uint32_t r = 0; r < 40; ++r)
        for (uint32_t x = 0; x < 160; ++x) {
            const uint32_t at = TestOffset(kTestL16, x, r, 160);
            image[at] = f.Y(x, r);
            image[at + 1] = (x & 1) ? f.V(x, r) : f.U(x, r);
        }
    Put(yuy2, image);
    ResetVideoWorkSurfacePool(&device_->pool, cil_, 160, 40);
    engine_->Video().ClearRecord();
    ASSERT_EQ(ApplyTintoraFilter(device_, yuy2, 0, yuy2, 0), S_OK);
    Finish();
    ASSERT_EQ(Launches(), 3u) << "to NV12, the filter, back to YUY2";
    // 160 x 40 is 10 x 3 macroblocks once the 40 rows are rounded up to 48.
    EXPECT_EQ(engine_->Video().Starts()[1].units[0].threads, 30u) << "one record per macroblock";
    EXPECT_EQ(device_->pool.tiledUsed[0], 0u) << "the work surface goes back";
    EXPECT_EQ(engine_->Video().Starts()[1].units[0].modelId, 0x100u + 17) << "the model checked the waves' order";
    // Each pair of rows keeps the first row's chroma (4:2:0 in between).
    const std::vector<uint8_t> out = Bytes(yuy2);
    for (uint32_t r = 0; r < 40; ++r)
        for (uint32_t x = 0; x < 160; ++x) {
            const uint32_t at = TestOffset(kTestL16, x, r, 160);
            // The engine's model of the filter leaves the samples as they are, so luma returns
            // unchanged. The test frame already has equal chroma in both rows of a pair, so the
            // way through 4:2:0 loses nothing.
            ASSERT_EQ(out[at], f.Y(x, r)) << x << "," << r;
            ASSERT_EQ(out[at + 1], (x & 1) ? f.V(x, r & ~1u) : f.U(x, r & ~1u)) << x << "," << r;
        }

    // No work surface to be had: E_FAIL, nothing launched.
    for (uint32_t i = 0; i < 8; ++i)
        ASSERT_NE(AcquireTiledVideoWorkSurface(&device_->pool, 1), nullptr);
    engine_->Video().ClearRecord();
    EXPECT_EQ(ApplyTintoraFilter(device_, yuy2, 0, yuy2, 0), E_FAIL);
    // A frame one macroblock wide stays as it is.
    CilResource *thin = Yuy2(16, 32);
    // Succeeds although all eight work surfaces are still taken, so this case must return before
    // it asks the pool for one. The launch count below covers this call and the refused one.
    EXPECT_EQ(ApplyTintoraFilter(device_, thin, 0, thin, 0), S_OK);
    Finish();
    EXPECT_EQ(Launches(), 0u);
}

TEST_F(VideoPassTest, WholeSubresourceCopy)
{
    const Frame f = MakeFrame(160, 40);
    CilResource *from = Tiled(160, 40), *to = Tiled(160, 40);
    const std::vector<uint8_t> image = TiledImage(f, SubresourceBytes(from, 0));
    Put(from, image);
    EXPECT_EQ(CopyVideoSubresource(device_, from, 0, to, 0), S_OK);
    Finish();
    // Compares the padding as well as the frame, and the lengths too, so it relies on the
    // sub-resource filling its allocation.
    EXPECT_EQ(Bytes(to), image);
    // The surfaces are made with a surfaceCount of 1, so index 0 is the only one.
    EXPECT_EQ(CopyVideoSubresource(device_, from, 1, to, 0), E_INVALIDARG) << "no such sub-resource";
    EXPECT_EQ(CopyVideoSubresource(device_, from, 0, nullptr, 0), E_INVALIDARG);
}

TEST_F(VideoPassTest, ThreadBufferHoldsEveryPassOfSmallFramesAndWideStrips)
{
    const struct {
        uint32_t w, h;
    } sizes[] = {{16, 16}, {1920, 16}, {48, 1088}, {720, 576}};
    for (const auto &z : sizes) {
        SCOPED_TRACE(testing::Message() << z.w << "x" << z.h);
        ASSERT_EQ(PrepareVideoPassBuffers(device_, z.w, z.h), S_OK);
        const uint32_t columns = (z.w + 7) / 8, macroblocks = (z.w / 16) * ((z.h + 15) / 16);
        // The largest number of records a pass may write. Each term wins for some size here: 192
        // for 16 x 16, 4 x 240 = 960 for the 1920 x 16 strip, and the macroblocks for 48 x 1088
        // (204) and 720 x 576 (1620).
        const uint32_t most = std::max({macroblocks, 4 * columns, (z.h + 15) / 16 * 2 + 2 * columns, 192u});
        EXPECT_GE(device_->buffers[kPassThreads].size, most * 64);
    }
    // A wide strip through the RGB pass: two records a column, all launched.
    CilResource *tiled = Tiled(1920, 16), *rgb = Rgb(81, 1920, 16);
    const RECT rect = {0, 0, 1920, 16};
    engine_->Video().ClearRecord();
    ASSERT_EQ(ConvertNv12ToRgb32(device_, tiled, 0, nullptr, 0, rgb, 0, 2, &rect, &rect), S_OK);
    Finish();
    // 240 columns with two records each, four times the strip's 120 macroblocks. A buffer sized by
    // macroblocks alone would not hold them.
    EXPECT_EQ(Threads(), 480u);
    EXPECT_EQ(Dropped(), 0u);
}

} // namespace
