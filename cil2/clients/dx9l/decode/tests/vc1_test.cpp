// The VC-1 decoder through the runtime's table on a started board with the
// kernel driver and the simulated video engine: the decode path, the work
// buffers and programs, the residual job and the picture passes as the
// engine read them after patching, the refusals and injected failures.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "decode/decode_device.h"
#include "decode/guids.h"
#include "decode/tests/codec_fixture.h"
#include "decode/vc1_decoder.h"
#include "hw/hw_device.h"
#include "sim/d3dkmt_sim.h"
#include "sim/sandbox.h"
#include "video_kernels/video_kernels.h"

namespace vc1test
{

using namespace decodeguid;
// These type numbers are used twice for each buffer a test sends: Execute passes them to Buffer to
// get a handle, and writes them into the descriptor's CompressedBufferType. Both uses take the
// value from the same Sent entry, so the two cannot disagree.
constexpr uint32_t kPicParams = 150, kMacroblocks = 151, kResidual = 152, kDeblocking = 153, kBitstream = 156,
                   kSlices = 155;

// The chip's 16 KB tiles as this test reads them: which address bit each x
// and y bit of a 1-byte element lands on (128 x 128 bytes a tile).
uint32_t LumaTileAddress(uint32_t tilesAcross, uint32_t x, uint32_t y)
{
    // Each entry is the address bit that one coordinate bit lands on. The two tables together use
    // bits 0 to 13 exactly once, so the 128 x 128 positions of a tile map one to one onto its
    // 16384 bytes. For example x = 8 has only bit 3 set and gives address 64, while y = 1 gives
    // address 8.
    static const uint8_t xs[7] = {0, 1, 2, 6, 8, 10, 12}, ys[7] = {3, 4, 5, 7, 9, 11, 13};
    uint32_t a = 0;
    for (uint32_t k = 0; k < 7; k++) {
        a |= ((x >> k) & 1) << xs[k];
        a |= ((y >> k) & 1) << ys[k];
    }
    // Whole tiles lie row by row. With one tile across, the sample (0, 128) falls at the start of
    // tile 1, byte 16384. That is why the tests find the chroma plane of a 64 x 48 picture at 128
    // * 128: the 48 rows still occupy a full tile.
    return a + ((y >> 7) * tilesAcross + (x >> 7)) * 16384;
}

// The same for 2-byte elements (128 x 64 elements a tile).
uint32_t TwoByteTileAddress(uint32_t tilesAcross, uint32_t x, uint32_t y)
{
    // Address bit 0 appears in neither table, because an element is two bytes wide and its address
    // is even. Callers add 0 for Cb or 1 for Cr to the result. The 13 listed bits give 8192
    // elements, which is again 16384 bytes a tile. Element x = 8 lands at byte 128 and row 8 at
    // byte 512.
    static const uint8_t xs[7] = {1, 2, 3, 7, 8, 10, 12}, ys[6] = {4, 5, 6, 9, 11, 13};
    uint32_t a = 0;
    for (uint32_t k = 0; k < 7; k++)
        a |= ((x >> k) & 1) << xs[k];
    for (uint32_t k = 0; k < 6; k++)
        a |= ((y >> k) & 1) << ys[k];
    // A tile of 2-byte elements holds only 64 rows, so the tile row comes from y >> 6 where the
    // 1-byte form uses y >> 7. Both forms hold 128 elements across.
    return a + ((y >> 6) * tilesAcross + (x >> 7)) * 16384;
}

// One buffer of a decode call. Execute turns a list of these into descriptors in list order, so
// the order in which a test builds the list is the order in which the decoder sees the buffers.
struct Sent {
    uint32_t type;
    std::vector<uint8_t> bytes;
};

// The object is copied byte for byte, padding included, so T has to be trivially copyable. The
// result has exactly sizeof v bytes, and that length becomes the buffer's DataSize.
template <typename T> std::vector<uint8_t> Bytes(const T &v)
{
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// A picture of w x h pixels as modes 9 and 10 send its size.
DXVA_PictureParameters Picture(uint32_t w, uint32_t h, uint32_t decoded, bool intra = true)
{
    // All fields start at zero, so a test only has to set what differs from a plain progressive
    // picture. A field not named below is sent as zero.
    DXVA_PictureParameters p = {};
    p.wDecodedPictureIndex = uint16_t(decoded);
    p.wDeblockedPictureIndex = uint16_t(decoded);
    // 0xFFFF stands for no reference. The decoder resolves an index of 32 or more to the decoded
    // picture, so an intra picture passes the surface checks although it names no reference. An
    // index such as 5 on a target of four surfaces is refused instead.
    p.wForwardRefPictureIndex = 0xFFFF;
    p.wBackwardRefPictureIndex = 0xFFFF;
    // The size is stored less one, in the unit the caller passed. Modes 9 and 10 take pixels, so
    // 64 x 48 becomes 63 and 47. For modes 7 and 8 the tests call this with macroblock counts, for
    // instance 4 and 3 for the same picture, or set bit 3 of bBidirectionalAveragingMode first.
    p.wPicWidthInMBminus1 = uint16_t(w - 1);
    p.wPicHeightInMBminus1 = uint16_t(h - 1);
    p.bMacroblockWidthMinus1 = 15, p.bMacroblockHeightMinus1 = 15;
    p.bBlockWidthMinus1 = 7, p.bBlockHeightMinus1 = 7, p.bBPPminus1 = 7;
    // bPicStructure 3 is a frame, and 1 and 2 are the two fields. bPicSpatialResid8 = 1 goes with
    // the 64-byte blocks that Records writes. Tests that send 16-bit coefficients, 128 bytes a
    // block, must set it back to 0 or the block lengths no longer match.
    p.bPicStructure = 3, p.bPicIntra = intra, p.bChromaFormat = 1, p.bPicSpatialResid8 = 1;
    // With a frame structure, 1 means progressive and 2 an interlaced frame. The pair (structure,
    // extrapolation) is what selects the job's program in these tests.
    p.bPicExtrapolation = 1;
    return p;
}

// Host macroblock records: 16 bytes for intra pictures, 32 otherwise, each
// with its address, type, skip count and data location, pattern 'pattern';
// residuals of every coded block, 64 bytes each.
struct HostPicture {
    // The two vectors belong together: every record holds the offset of its blocks inside
    // 'residuals', so bytes may only be appended at the end. Shortening the residuals leaves the
    // last record pointing past the data, which the refusal test uses on purpose.
    std::vector<uint8_t> records, residuals;
};
HostPicture Records(const std::vector<std::pair<uint16_t, uint8_t>> &addressAndSkips, bool intra,
                    uint16_t pattern = 0xFC0)
{
    HostPicture h;
    // The record size depends on the picture being intra, not on a field of the record. The same
    // flag must therefore go into Picture, or the decoder steps through the records with the wrong
    // stride.
    const uint32_t R = intra ? 16 : 32;
    for (const auto &[address, skips] : addressAndSkips) {
        std::vector<uint8_t> r(R, 0);
        const uint16_t type = intra ? 1 : 0;
        // The low 24 bits are the offset of the macroblock's first residual in 4-byte units, the
        // top 8 bits the skip count. The second intra macroblock starts after 6 * 64 = 384 bytes,
        // which is 96, so with a skip count of 1 its word is 0x01000060. It has to be taken before
        // this macroblock's blocks are appended.
        const uint32_t snl = uint32_t(h.residuals.size() / 4) | (uint32_t(skips) << 24);
        std::memcpy(r.data(), &address, 2);
        std::memcpy(r.data() + 2, &type, 2);
        std::memcpy(r.data() + 4, &snl, 4);
        std::memcpy(r.data() + 8, &pattern, 2);
        // The bytes behind the pattern hold their own index. The overlap-mode test relies on this:
        // it expects bytes 10 to 15 either to come through as 10 to 15 or to be replaced by 4.
        for (uint32_t i = 10; i < R; i++)
            r[i] = uint8_t(i);
        h.records.insert(h.records.end(), r.begin(), r.end());
        // This is the pattern as the engine sees it after the driver's fold, and it decides how
        // many blocks follow. For 0x3040 the shift gives 0x304, the mask leaves 0x300, and the
        // result 0x3340 has bits 0x200, 0x100 and 0x40 set among the six tested. Three blocks, 192
        // bytes, are then appended.
        const uint16_t engine = intra ? 0xFC0 : uint16_t(pattern | ((pattern >> 4) & 0xF00));
        // Block b is tested with 0x800 >> b, so block 0 has the highest bit and block 5 has 0x40.
        // The byte values depend on the address, the block and the position, so a block copied to
        // the wrong place shows up in a comparison.
        for (uint32_t b = 0; b < 6; b++)
            if (engine & (0x800 >> b))
                for (uint32_t i = 0; i < 64; i++)
                    h.residuals.push_back(uint8_t(address * 7 + b * 3 + i));
    }
    return h;
}
HostPicture RasterIntra(uint32_t count)
{
    // Every macroblock has its own record with a skip count of 0, in raster order from address 0.
    // The count should equal the macroblocks of the picture under test, such as 12 for 64 x 48.
    // One address more lies outside the picture.
    std::vector<std::pair<uint16_t, uint8_t>> list;
    for (uint32_t i = 0; i < count; i++)
        list.push_back({uint16_t(i), 0});
    return Records(list, true);
}

// The test's VC-1 bitstream writer: bits from the most significant end.
struct BitWriter {
    // Each bit is kept as a character '0' or '1', so bits.size() is the length in bits. IntraFrame
    // reads it to learn where the macroblock data begin.
    std::string bits;
    void Put(uint32_t v, uint32_t n)
    {
        // The loop counts down from n - 1, so the most significant of the n bits goes first and n
        // = 0 writes nothing. Put(9, 5) appends "01001". Bits of v above n are dropped.
        for (uint32_t k = n; k-- > 0;)
            bits += ((v >> k) & 1) ? '1' : '0';
    }
    void Put(const char *code) { bits += code; }
    std::vector<uint8_t> Pack() const
    {
        // The length is rounded up to whole bytes and starts as zeros, so the unused low bits of
        // the last byte are 0. Nine bits give two bytes with seven padding bits.
        std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); i++)
            if (bits[i] == '1')
                out[i / 8] |= uint8_t(0x80 >> (i % 8));
        return out;
    }
};

std::vector<uint8_t> SliceBytes(const std::vector<DXVA_SliceInfo> &slices)
{
    // The slice entries are sent as one packed array, so the decoder can take their number from
    // the buffer's size alone. An empty list gives an empty buffer.
    std::vector<uint8_t> b(slices.size() * sizeof(DXVA_SliceInfo));
    std::memcpy(b.data(), slices.data(), b.size());
    return b;
}

// A skipped advanced-profile frame: the frame start code, PTYPE 1111 and
// the picture layer's fields in front of the macroblocks.
std::vector<Sent> SkippedAdvancedPicture(const DXVA_PictureParameters &p)
{
    // The writer puts out 32 bits of start code (bytes 0, 0, 1, 0x0D), the 4 bits of PTYPE and 30
    // times "10", 96 bits in all. The packed data are 12 bytes and the single slice therefore
    // states 96 bits. The alternating filler contains no pair of zero bytes that emulation removal
    // could act on.
    BitWriter b;
    b.Put(0x10D, 32);
    b.Put("1111");
    for (uint32_t i = 0; i < 30; i++)
        b.Put("10");
    const std::vector<uint8_t> data = b.Pack();
    DXVA_SliceInfo slice = {};
    slice.dwSliceBitsInBuffer = uint32_t(data.size() * 8);
    return {{kPicParams, Bytes(p)}, {kSlices, SliceBytes({slice})}, {kBitstream, data}};
}

// Family 14's column of the region table: region and program.
const std::vector<std::pair<uint32_t, uint32_t>> kFamily14Regions = {
    {6, 57},  {7, 37},  {8, 39},  {9, 41},  {3, 59},  {4, 58},  {5, 31},  {10, 48}, {11, 49}, {12, 54},
    {13, 55}, {14, 45}, {15, 46}, {16, 51}, {17, 52}, {18, 35}, {19, 34}, {20, 61}, {21, 60}};

// The helpers here follow one path: Decoder and SetTarget set the stage, Decode or Execute sends a
// picture through the runtime's table, WaitIdle lets the simulated engine finish, and the Run
// functions read back from GPU memory what the engine was given. The addresses in a run stay
// meaningful only while the decoder and its buffers live, so the tests read them before Release.
class Vc1Test : public CodecFixture
{
  protected:
    Vc1Decoder *Decoder(const GUID &guid, uint32_t width, uint32_t height, uint16_t decoderSpecific = 0)
    {
        // The configuration is zero except for ConfigDecoderSpecific, the one field the mode 8
        // tests vary. The sample description carries only the size, in pixels for every mode.
        DXVADDI_CONFIGPICTUREDECODE config = {};
        config.ConfigDecoderSpecific = decoderSpecific;
        D3DDDIARG_CREATEDECODEDEVICE args = {};
        args.pGuid = &guid;
        args.VideoDesc.SampleWidth = width;
        args.VideoDesc.SampleHeight = height;
        args.pConfig = &config;
        // A failed creation is recorded as a test failure but does not leave the helper. The
        // handle is then null, which callers catch with their own ASSERT before they use the
        // pointer.
        EXPECT_EQ(F().pfnCreateDecodeDevice(Dev(), &args), S_OK);
        if (args.hDecode)
            decoders_.push_back(args.hDecode);
        return static_cast<Vc1Decoder *>(args.hDecode);
    }
    HRESULT SetTarget(Vc1Decoder *d, HwResource *target, uint32_t index)
    {
        const D3DDDIARG_SETDECODERENDERTARGET args = {d, target, index};
        return F().pfnSetDecodeRenderTarget(Dev(), &args);
    }
    HRESULT Execute(Vc1Decoder *d, const std::vector<Sent> &buffers)
    {
        // One descriptor is made per entry, also for an empty vector, which then has a DataSize of
        // 0. The descriptor array is local, so it only has to live through the one call below.
        std::vector<DXVADDI_DECODEBUFFERDESC> descs;
        for (const Sent &b : buffers) {
            DXVADDI_DECODEBUFFERDESC desc = {};
            desc.hBuffer = Buffer(b.type, b.bytes.data(), uint32_t(b.bytes.size()));
            desc.CompressedBufferType = b.type;
            desc.DataSize = uint32_t(b.bytes.size());
            descs.push_back(desc);
        }
        D3DDDIARG_DECODEEXECUTE args = {d, UINT(descs.size()), descs.data()};
        return F().pfnDecodeExecute(Dev(), &args);
    }
    HRESULT Decode(Vc1Decoder *d, const DXVA_PictureParameters &p, const HostPicture &h,
                   const std::vector<Sent> &more = {})
    {
        // The three buffers of the residual modes come first and the extra ones, such as
        // deblocking data, after them. Bitstream-mode tests call Execute directly because they
        // send slices and a bitstream instead of macroblocks.
        std::vector<Sent> all = {{kPicParams, Bytes(p)}, {kMacroblocks, h.records}, {kResidual, h.residuals}};
        all.insert(all.end(), more.begin(), more.end());
        return Execute(d, all);
    }
    const DecodeStatusEntry &Status(HwResource *target, uint32_t index)
    {
        // Each surface of a target has an entry in the target's video block, kResVideoBlockBytes
        // apart. The reference points at the live entry, so it shows what a later call writes. The
        // index is not checked here and must be below the target's surface count.
        return *reinterpret_cast<const DecodeStatusEntry *>(target->record.videoBlock + index * kResVideoBlockBytes);
    }
    DecodeStatusEntry &MutableStatus(HwResource *target, uint32_t index)
    {
        // Tests use this form to plant a flag on a surface before a decode, for example to present
        // a reference as interlaced, range reduced or adjusted without decoding such a picture
        // first.
        return *reinterpret_cast<DecodeStatusEntry *>(target->record.videoBlock + index * kResVideoBlockBytes);
    }
    // A decoder of mode 9 on a target of 'surfaces' surfaces, its engine
    // record cleared.
    Vc1Decoder *Ready(HwResource **target, uint32_t w = 64, uint32_t h = 48, const GUID &guid = kVc1B,
                      uint32_t surfaces = 4)
    {
        // The order matters: the decoder and target must exist before SetTarget, which settles the
        // decode path, and the engine must be idle before its record is cleared. After that, every
        // start in the record comes from the test's own pictures, which lets tests compare whole
        // program lists.
        Vc1Decoder *d = Decoder(guid, w, h);
        EXPECT_NE(d, nullptr);
        *target = Target(w, h, surfaces);
        EXPECT_NE(*target, nullptr);
        // The two EXPECT lines above do not return, so this check keeps SetTarget from being
        // called with a null pointer. Callers get null and stop at their ASSERT.
        if (!d || !*target)
            return nullptr;
        EXPECT_EQ(SetTarget(d, *target, 0), S_OK);
        EXPECT_TRUE(WaitIdle());
        engine_->Video().ClearRecord();
        return d;
    }
    
    // The model id of the kernel a unit ran (the program's header).
    uint32_t KernelModelAt(uint32_t address)
    {
        uint32_t words[2] = {};
        EXPECT_TRUE(engine_->ReadGpu(address, words, sizeof words));
        return words[1];
    }
    std::vector<simhw::VideoUnitRun> Runs()
    {
        // This flattens the starts into one list in engine order and drops the grouping of units
        // within a start. The bitstream tests use Units where that grouping matters. The runs are
        // copies, so the list survives a ClearRecord.
        std::vector<simhw::VideoUnitRun> runs;
        for (const simhw::VideoStart &s : engine_->Video().Starts())
            for (const simhw::VideoUnitRun &u : s.units)
                runs.push_back(u);
        return runs;
    }
    // What a run read: its constant pages, thread records and descriptors.
    std::vector<uint32_t> RunConstants(const simhw::VideoUnitRun &run, uint32_t words = 1024)
    {
        // Each page of 64 words is read through its own address, because the pages of a run need
        // not be adjacent. 'words' must be a multiple of 64: every step writes 256 bytes into
        // 'out', so 65 would run past its end. The default of 1024 words reads 16 pages.
        std::vector<uint32_t> out(words, 0);
        for (uint32_t w = 0; w < words; w += 64)
            EXPECT_TRUE(engine_->ReadGpu(run.pageAddress[w / 64], out.data() + w, 256));
        return out;
    }
    std::vector<uint32_t> RunThreads(const simhw::VideoUnitRun &run)
    {
        // The length comes from the run itself. A thread record has 16 words, so tests compare the
        // size with 16 times the number of threads they expect. An empty list is returned without
        // a read.
        std::vector<uint32_t> out((run.threadEnd - run.threadStart) / 4, 0);
        if (!out.empty()) {
            EXPECT_TRUE(engine_->ReadGpu(run.threadStart, out.data(), uint32_t(out.size() * 4)));
        }
        return out;
    }
    std::vector<uint32_t> RunDescriptors(const simhw::VideoUnitRun &run, uint32_t count)
    {
        // Descriptors are four words of 16 bytes each, read from the run's first surface page. In
        // word 0 the low 18 bits are the plane's address in 16 KB units, which the tests mask with
        // 0x3FFFF.
        std::vector<uint32_t> out(4 * count, 0);
        EXPECT_TRUE(engine_->ReadGpu(run.surfacePages[0], out.data(), 16 * count));
        return out;
    }
    std::vector<uint32_t> Memory(uint32_t address, uint32_t words)
    {
        std::vector<uint32_t> out(words, 0);
        EXPECT_TRUE(engine_->ReadGpu(address, out.data(), words * 4));
        return out;
    }
    uint32_t SurfaceGpu(HwResource *target, uint32_t i) { return Gpu(target->record.allocRecords[i]); }
    // Programs each run started, by where its kernel lies in the program
    // buffer (family 14's regions).
    std::vector<uint32_t> Programs(Vc1Decoder *d)
    {
        // Each run is identified by comparing its kernel address with the start of every region in
        // the decoder's program buffer. A run whose kernel starts at no listed region gives
        // 0xFFFF, so it fails a comparison and is not silently left out. Region 3, for example,
        // comes back as program 59.
        std::vector<uint32_t> ids;
        for (const simhw::VideoUnitRun &u : Runs()) {
            uint32_t program = 0xFFFF;
            for (const auto &[region, k] : kFamily14Regions)
                if (Gpu(d->work.program) + vc1ProgramOffset(d, region) == u.kernelAddress)
                    program = k;
            ids.push_back(program);
        }
        return ids;
    }
    uint32_t Word(const CilAllocRecord &record, uint32_t offset)
    {
        uint32_t w = 0;
        const simdxgk::Allocation *placed = Placed(record);
        EXPECT_NE(placed, nullptr);
        if (placed) {
            EXPECT_TRUE(engine_->ReadGpu(placed->address + offset, &w, 4));
        }
        return w;
    }
};

// ---- The decode path ---------------------------------------------------------------------

TEST_F(Vc1Test, TheFirstTargetSettlesThePathOnce)
{
    struct Case {
        uint32_t surfaces;
        int32_t path;
    };
    // The limit lies between 9 and 10 surfaces: up to 9 the decoder works in pairs, from 10 in
    // groups of four. The case of 4 shows that a small target also takes pairs.
    for (const Case &c : {Case{9, kVc1PathPairs}, Case{10, kVc1PathQuads}, Case{4, kVc1PathPairs}}) {
        SCOPED_TRACE(c.surfaces);
        Vc1Decoder *d = Decoder(kVc1D, 64, 48);
        ASSERT_NE(d, nullptr);
        // Until a target is set the path is unsettled, the current slot is 1 and both slots are
        // marked with 255, meaning no picture. Starting at 1 makes the first adjusted reference
        // land in slot 0, because the slot is toggled before it is written.
        EXPECT_EQ(d->m_DecodePath, kVc1PathUnsettled);
        EXPECT_EQ(d->currentAdjustSlot, 1);
        EXPECT_EQ(d->otherAdjustSlot, 0);
        EXPECT_EQ(d->lastAnchor, 255);
        EXPECT_EQ(d->adjustSlotPicture[0], 255);
        EXPECT_EQ(d->adjustSlotPicture[1], 255);
        EXPECT_EQ(d->mbScratchStride, 768u);
        HwResource *target = Target(64, 48, c.surfaces);
        ASSERT_NE(target, nullptr);
        ASSERT_EQ(SetTarget(d, target, 0), S_OK);
        EXPECT_EQ(d->m_DecodePath, c.path);
        // The pair is a single resource with two subresources, one for each adjust slot, and it
        // takes its width from the first target. That makes the first SetTarget call the one that
        // decides its size.
        ASSERT_NE(d->adjustPair, nullptr);
        EXPECT_EQ(d->adjustPair->subresourceCount, 2u);
        EXPECT_EQ(d->adjustPair->format, 95u);
        EXPECT_EQ(d->adjustPair->width, 64u);
        // Another target never changes it, nor makes a second pair.
        CilResource *pair = d->adjustPair;
        // For 9 and 10 surfaces the second target would by itself choose the opposite path, so an
        // unchanged m_DecodePath shows that only the first target counts. Comparing the pointer
        // shows that the pair was not made again.
        HwResource *other = Target(64, 48, c.surfaces == 9 ? 10 : 9);
        ASSERT_EQ(SetTarget(d, other, 1), S_OK);
        EXPECT_EQ(d->m_DecodePath, c.path);
        EXPECT_EQ(d->adjustPair, pair);
        Release(d);
    }
}

TEST_F(Vc1Test, ModeEightTakesTheScaleOneFormFromItsConfiguration)
{
    // The two configuration values differ only in bits 0 and 1. Mode 8 sets bit 1 of sliceFormat
    // for 0xFE but not for 0xFD, and mode 10 ignores 0xFE. The intensity test later relies on this
    // form, where a scale of 1 and not 32 is the identity.
    for (const auto &[guid, specific, bit] :
         {std::tuple{&kWmv9C, 0xFE, true}, std::tuple{&kWmv9C, 0xFD, false},
          std::tuple{&kVc1C, 0xFE, false}}) {
        Vc1Decoder *d = Decoder(*guid, 64, 48, uint16_t(specific));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ((d->head.sliceFormat & 2) != 0, bit) << specific;
        Release(d);
    }
}

TEST_F(Vc1Test, ABFieldOfTheDropParityIsSkippedAndABFrameNever)
{
    Vc1Decoder *d = Decoder(kVc1D, 64, 48);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(64, 48);
    ASSERT_EQ(SetTarget(d, target, 2), S_OK);
    // The parity is written straight into the decoder's state. A field is dropped only when its
    // bPicStructure equals this value and it is predicted backward, so the structure of 2 below
    // matches.
    d->head.skipFieldParity = 2;
    DXVA_PictureParameters p = Picture(64, 48, 2, false);
    p.bPicBackwardPrediction = 1;
    p.bPicStructure = 2;
    const uint32_t before = d->head.pictureCounter;
    // The call carries no slice control and only zero bytes, which would normally be refused. S_OK
    // therefore shows that the drop is decided before the buffers are looked at.
    EXPECT_EQ(Execute(d, {{kPicParams, Bytes(p)}, {kBitstream, std::vector<uint8_t>(64, 0)}}), S_OK);
    EXPECT_EQ(d->head.frameSkipped, 1u);
    EXPECT_TRUE(Status(target, 2).flags & kVc1StatusSkipped);
    EXPECT_EQ(d->head.pictureCounter, before) << "a skipped picture is not counted";
    // The other parity and a frame go on to the staging, which counts them.
    p.bBidirectionalAveragingMode = 8;
    // Structure 1 is the other parity and 3 a frame, both still predicted backward. The same
    // surface is used again, so the loop also shows that the skipped flag and frameSkipped are
    // cleared by the next picture.
    for (uint8_t structure : {uint8_t(1), uint8_t(3)}) {
        p.bPicStructure = structure;
        const uint32_t counted = d->head.pictureCounter;
        EXPECT_EQ(Execute(d, SkippedAdvancedPicture(p)), S_OK);
        EXPECT_EQ(d->head.frameSkipped, 0u);
        EXPECT_FALSE(Status(target, 2).flags & kVc1StatusSkipped);
        EXPECT_EQ(d->head.pictureCounter, counted + 1);
    }
}

TEST_F(Vc1Test, TheDeferredStepOfTheResidualModesDoesNothing)
{
    for (const GUID *guid : {&kWmv9B, &kWmv9C, &kVc1B, &kVc1C}) {
        Vc1Decoder *d = Decoder(*guid, 64, 48);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(64, 48);
        ASSERT_EQ(SetTarget(d, target, 0), S_OK);
        // The counter is planted with 5 to show that the step leaves it alone. In the bitstream
        // mode the same step submits the pending groups and sets the counter back to 0.
        d->head.pictureCounter = 5;
        engine_->Video().ClearRecord();
        EXPECT_EQ(d->head.ops->deferredStep(&d->head), S_OK);
        EXPECT_EQ(d->head.pictureCounter, 5u);
        EXPECT_TRUE(engine_->Video().Starts().empty());
        Release(d);
    }
}

// ---- Buffers and programs -----------------------------------------------------------------

// The programs of the kernel file land in their regions in order, each at
// a multiple of 256 bytes and as long as its program rounded up.
TEST_F(Vc1Test, TheProgramBufferHoldsEachRegionsProgram)
{
    HwResource *target = nullptr;
    Vc1Decoder *d = Ready(&target);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(Decode(d, Picture(64, 48, 0), RasterIntra(12)), S_OK);
    ASSERT_TRUE(WaitIdle());
    const std::vector<std::pair<uint32_t, uint32_t>> &regions = kFamily14Regions;
    // The expected offset is summed up region by region in table order, each length rounded up to
    // 256. A program of 257 bytes would take 512. The order of kFamily14Regions is thus part of
    // what is tested and cannot be rearranged freely.
    uint32_t offset = 0;
    const std::vector<uint32_t> program = Words(d->work.program);
    for (const auto &[region, k] : regions) {
        SCOPED_TRACE(region);
        EXPECT_EQ(vc1ProgramOffset(d, region), offset);
        const std::vector<uint8_t> image = videokernels::KernelImage(k);
        // Regions 20 and 21 still take up room in the layout, so their offsets count, but a
        // residual-mode decoder leaves them zero. The first word of each is enough to show that no
        // program was copied.
        if (region < 20) {
            ASSERT_LE(offset + image.size(), program.size() * 4);
            EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t *>(program.data()) + offset, image.data(),
                                  image.size()),
                      0);
        } else {
            EXPECT_EQ(program[offset / 4], 0u) << "the hardware path's regions stay empty";
        }
        offset += (videokernels::KernelLength(k) + 255) & ~255u;
    }
    // Region 0 holds no program: its offset is the end of the last region, which is also the size
    // of the whole buffer.
    EXPECT_EQ(vc1ProgramOffset(d, 0), offset);
    EXPECT_EQ(d->work.program.size, offset);
    // The job ran region 3's program.
    ASSERT_EQ(Programs(d), std::vector<uint32_t>{59});
    EXPECT_EQ(Runs()[0].kernelAddress, Gpu(d->work.program) + vc1ProgramOffset(d, 3));
}

// The sizes of the residual modes' buffers, and the macroblock address
// table against the chip's tiling: each macroblock's luma word is the
// byte address of its top left sample.
TEST_F(Vc1Test, TheWorkBuffersFollowTheSizeTable)
{
    struct Case {
        const GUID *guid;
        uint32_t w, h; // as sent
        uint32_t pixelsW, pixelsH;
    };
    // Both cases come to 13 x 7 = 91 macroblocks, once from pixels (200 x 100, rounded up) and
    // once from macroblock counts (13 x 7, which is 208 x 112 pixels). The expected sizes are then
    // nearly the same while the way the size is sent differs.
    for (const Case &c : {Case{&kVc1B, 200, 100, 200, 100}, Case{&kWmv9B, 13, 7, 208, 112}}) {
        SCOPED_TRACE(c.w);
        Vc1Decoder *d = Decoder(*c.guid, c.pixelsW, c.pixelsH);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(c.pixelsW, c.pixelsH);
        ASSERT_EQ(SetTarget(d, target, 0), S_OK);
        const uint32_t mbw = (c.pixelsW + 15) / 16, mbh = (c.pixelsH + 15) / 16, mbs = mbw * mbh;
        DXVA_PictureParameters p = Picture(c.w, c.h, 0);
        // Modes 7 and 8 with bit 3 set are sized as their job reads them.
        p.bBidirectionalAveragingMode = 8;
        ASSERT_EQ(Decode(d, p, RasterIntra(mbs)), S_OK);
        ASSERT_TRUE(WaitIdle());
        // This rounds up to a multiple of 'to'. For mbInfo, 91 * 64 = 5824 becomes 5888. With 'to'
        // = 1 the value stays as it is, which is how the residual size is listed.
        auto round = [](uint32_t v, uint32_t to) { return (v + to - 1) / to * to; };
        const std::vector<std::pair<const VideoBuffer *, uint32_t>> sizes = {
            {&d->work.jobControl, 512},
            {&d->work.constantsA, 4096},
            {&d->work.threadTable, 522240},
            {&d->work.mbInfo, round(mbs * 64, 256)},
            {&d->work.residualCopy, round(uint32_t(RasterIntra(mbs).residuals.size()), 1)},
            // Whole macroblocks: the 16-rounded picture.
            {&d->work.pictureScratch, round(mbw * 16 * mbh * 16 * 6, 256)},
            {&d->work.mbAddressTable, round(mbs * 32, 256)},
            {&d->work.mbScratch, round(mbs * 32, 256)},
        };
        for (const auto &[b, size] : sizes) {
            EXPECT_TRUE(b->handle);
            // A buffer may be larger than needed but by less than a page beyond its page-rounded
            // size. For a need of 5888 bytes every size from 5888 to 12287 passes. The upper bound
            // catches a buffer that was sized by another picture's formula.
            EXPECT_GE(b->size, size);
            EXPECT_LT(b->size, round(size, 4096) + 4096);
        }
        for (const VideoBuffer *unused : {&d->work.constantsB, &d->work.codeTables, &d->work.vldContext,
                                          &d->work.mvStore, &d->work.mbProperty[0], &d->hw.stateBlock})
            EXPECT_FALSE(unused->handle) << "a buffer of the bitstream mode";
        const std::vector<uint32_t> table = Words(d->work.mbAddressTable);
        // The tile counts differ between the planes because chroma elements are half as many
        // across: a width of 200 gives 2 luma tiles and, from 100 elements, 1 chroma tile. Mixing
        // the two up would only show from the second tile row on.
        const uint32_t W = (c.pixelsW + 127) / 128, Wc = (c.pixelsW / 2 + 127) / 128;
        uint32_t i = 0, wrong = 0;
        for (uint32_t y = 0; y < c.pixelsH; y += 16)
            for (uint32_t x = 0; x < c.pixelsW; x += 16, i++) {
                // The table holds two words per macroblock in raster order, luma then chroma.
                // Mismatches are summed and checked once at the end, so a wrong table gives one
                // failure and not hundreds.
                wrong += table[2 * i] != LumaTileAddress(W, x, y);
                // The chroma word's interleave as the engine's programs read it.
                const uint32_t chroma =
                    ((((((((x & 0x80) | (y & 0x40)) << 1 | (y & 0x20) | (x & 0x40)) << 1 | (y & 0x10) | (x & 0x20))
                        << 1) |
                       (x & 0x10))
                      << 3)) |
                    (((x >> 8) + (y >> 7) * Wc) << 14);
                // The expected word interleaves the pixel position, not the chroma position, so x
                // and y enter with their luma values. The macroblock at x = 16 gives 128 and the
                // one at y = 16 gives 256. The tile number goes in from bit 14 upward.
                wrong += table[2 * i + 1] != chroma;
            }
        EXPECT_EQ(i, mbs);
        EXPECT_EQ(wrong, 0u);
        Release(d);
    }
}

// The hardware path's allocator: its own sizes and the state block.
TEST_F(Vc1Test, TheHardwarePathAllocatorMakesItsBuffers)
{
    Vc1Decoder *d = Decoder(kVc1D, 64, 48);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(64, 48);
    ASSERT_EQ(SetTarget(d, target, 0), S_OK);
    DXVA_PictureParameters p = Picture(64, 48, 0);
    // Without slice control the picture is refused before any buffer is made.
    ASSERT_EQ(Execute(d, {{kPicParams, Bytes(p)}, {kBitstream, std::vector<uint8_t>(64, 0)}}), E_INVALIDARG);
    // The allocator is called directly, so the test needs no option to select the hardware path.
    // The picture refused just before made no buffers, so what is measured below comes from this
    // call.
    ASSERT_EQ(vc1AllocHwVldBuffers(d), S_OK);
    ASSERT_TRUE(WaitIdle());
    const uint32_t mbs = 12;
    // With 12 macroblocks the count is rounded up to 16, so the buffer needs 16 * 28 + 288 = 736
    // bytes. The property records below need 16 * 128 bytes, four macroblocks more than the
    // picture has.
    EXPECT_GE(d->hw.indexD[3].size, (mbs + 7) / 8 * 8 * 28 + 288);
    EXPECT_GE(d->work.mbProperty[7].size, (mbs + 4) * 128);
    EXPECT_GE(d->work.residualData[0].size, mbs * 1536);
    EXPECT_GE(d->work.vldContext.size, 0x602000u);
    EXPECT_GE(d->work.codeTables.size, uint32_t(kVc1HwCodeTableBytes));
    EXPECT_FALSE(d->work.bitstream[0].handle) << "the hardware path reads the player's bitstream";
    EXPECT_FALSE(d->work.codeTableScratch.handle);
    // The first eight words are compared as one vector so that a failure prints all of them. They
    // are read after WaitIdle, when the buffer's contents have settled.
    const std::vector<uint32_t> state = Words(d->hw.stateBlock);
    EXPECT_EQ(std::vector<uint32_t>(state.begin(), state.begin() + 8),
              (std::vector<uint32_t>{0, 0, 1, 0, 255, 255, 255, 0}));
    // Region 6 holds program 56 and region 7 program 36 on this family.
    const std::vector<uint32_t> program = Words(d->work.program);
    // The second word of a program's header is 0x100 plus its number, which lets the test
    // recognise programs without comparing whole images. The same regions 6 and 7 hold programs 57
    // and 37 in a residual-mode decoder, and region 8, filled there, stays empty here.
    EXPECT_EQ(program[vc1ProgramOffset(d, 6) / 4 + 1], 0x100u + 56);
    EXPECT_EQ(program[vc1ProgramOffset(d, 7) / 4 + 1], 0x100u + 36);
    EXPECT_EQ(program[vc1ProgramOffset(d, 20) / 4 + 1], 0x100u + 61);
    EXPECT_EQ(program[vc1ProgramOffset(d, 21) / 4 + 1], 0x100u + 60);
    EXPECT_EQ(program[vc1ProgramOffset(d, 8) / 4 + 1], 0u);
}

// ---- The residual job ------------------------------------------------------------------------

// An intra progressive frame of 64 x 48 pixels in mode 9: constant buffer
// A, the descriptors, the threads and the macroblock records as the engine
// read them.
TEST_F(Vc1Test, AnIntraPictureJobAsTheEngineReadsIt)
{
    HwResource *target = nullptr;
    Vc1Decoder *d = Ready(&target);
    ASSERT_NE(d, nullptr);
    DXVA_PictureParameters p = Picture(64, 48, 1);
    // The decoded, forward and backward pictures are three different surfaces, so every address in
    // the constants and descriptors shows which of them it came from. With equal indexes a swapped
    // pair would go unnoticed.
    p.wForwardRefPictureIndex = 2;
    p.wBackwardRefPictureIndex = 3;
    p.bMVprecisionAndChromaRelation = 9;
    p.bRcontrol = 1;
    p.bPicDeblocked = 0x20;
    p.bSecondField = 0;
    // The flag is planted on the forward surface only. At the end the decoded surface must still
    // come out as not interlaced, so the state of a reference must not spill over to the picture.
    MutableStatus(target, 2).flags |= kVc1StatusInterlaced;
    const HostPicture host = RasterIntra(12);
    ASSERT_EQ(Decode(d, p, host), S_OK);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(engine_->Faults().empty()) << Faults();
    const std::vector<simhw::VideoUnitRun> runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].unit, 3u);
    // The picture is four macroblocks wide, so there are four threads, and each walks down its
    // column of three. Word 2 of the constants has the columns and word 1 the rows less one.
    EXPECT_EQ(runs[0].threads, 4u) << "one thread per macroblock column";
    EXPECT_EQ(Programs(d), std::vector<uint32_t>{59});

    // The chroma plane starts where the luma rows, padded to a full tile row, end. 128 columns
    // times 128 rows gives 16384, and the same offset applies to every surface and to the adjust
    // pair.
    const uint32_t L = 128 * 128; // 48 rows rounded up to 128, one tile across
    const uint32_t decoded = SurfaceGpu(target, 1), forward = SurfaceGpu(target, 2),
                   backward = SurfaceGpu(target, 3);
    // The map lists constant buffer A by word number, and the loops below add the repeated groups.
    // Buffer addresses are written as Gpu(...) expressions because the engine sees the patched
    // values, not the offsets the driver first wrote. Word 18, 4 * 16, is the length in bytes of
    // one row of intra records.
    std::map<uint32_t, uint32_t> want = {
        {0, Gpu(d->work.residualCopy)}, {1, 2}, {2, 4}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 0x10000},
        {8, forward}, {9, backward}, {10, decoded}, {11, 1}, {12, forward + L}, {13, backward + L},
        {14, decoded + L}, {15, 1}, {16, 0}, {17, 0}, {18, 4 * 16}, {19, Gpu(d->work.pictureScratch)},
        {20, Gpu(d->work.mbScratch)}, {21, 0xFE76DC54}, {22, 0xBA983210}, {23, 0xFEDC7654},
        {24, 0xD951C840}, {25, 0xFB73EA62}, {26, Gpu(d->work.mbInfo)}, {27, 0}, {28, 0}, {29, 1}, {30, 2},
        {31, 3}, {32, 0x10000}, {33, 0x30002}, {34, 0x50004}, {35, 0x70006}, {36, 0x1000100},
        {37, 0x800080}, {38, 11}, {39, 0x10001}, {88, 0x400020}, {89, 0x1000080}, {90, 0x4000200}, {91, 0},
        {92, 0x1000}, {93, 0x2000}, {94, 0x4000}, {95, 0x8000}, {96, 0}, {97, 0x20001}, {98, 0x40004},
        {99, 0x60005}, {100, 0x20002}, {101, 0x80003}, {102, 0x60006}, {103, 0xC0007}, {104, 0x301},
        {105, 0}, {106, 0}, {107, 0}, {112, 1}, {113, 0}, {114, Gpu(d->work.mbAddressTable)}, {115, 32},
        {128, 0}, {129, 0}, {130, Gpu(d->adjustPair->allocRecords[d->otherAdjustSlot])},
        {131, Gpu(d->adjustPair->allocRecords[d->otherAdjustSlot]) + L}, {168, 0}, {169, 0},
        {170, 0xFBFFFFFF}, {171, 0}};
    // Words 40 to 75 are nine groups of four, each word holding its group's number, so word 44 is
    // 1 and word 75 is 8.
    for (uint32_t g = 0; g < 9; g++)
        for (uint32_t i = 0; i < 4; i++)
            want[40 + 4 * g + i] = g;
    for (uint32_t i = 0; i < 4; i++) {
        want[76 + i] = 0xFFFF, want[80 + i] = 0x10, want[84 + i] = 0xF, want[108 + i] = 255;
        want[116 + i] = 0x10001, want[120 + i] = 0, want[124 + i] = 0xFF00FF;
        want[160 + i] = 0x20, want[164 + i] = 0x24;
    }
    // Words 132 to 159 pack two consecutive numbers each, counting on from 8. Word 132 is 8 | 9 <<
    // 16 and word 159 is 62 | 63 << 16.
    for (uint32_t k = 0; k < 28; k++)
        want[132 + k] = (8 + 2 * k) | ((9 + 2 * k) << 16);
    // Words 0 to 171 make 172 entries. The count fails if an index is listed twice or left out, so
    // a gap in the expectations cannot hide a word.
    ASSERT_EQ(want.size(), 172u);
    const std::vector<uint32_t> constants = RunConstants(runs[0]);
    for (const auto &[word, value] : want)
        EXPECT_EQ(constants[word], value) << "word " << word;

    // Forward, backward luma, their chroma, then the decoded picture's.
    const std::vector<uint32_t> desc = RunDescriptors(runs[0], 6);
    const uint32_t planes[6] = {forward, backward, forward + L, backward + L, decoded, decoded + L};
    for (uint32_t i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        const bool chroma = i == 2 || i == 3 || i == 5;
        // The plane address is stored in 16 KB units, which works only because surfaces and chroma
        // planes begin on a tile. The upper bits tell a luma plane from a chroma one.
        EXPECT_EQ(desc[4 * i], (chroma ? 0x7400000u : 0x7200000u) | (planes[i] >> 14));
        // Height goes in the upper half and width in elements in the lower. Luma is described in
        // 4-byte elements, 64 / 4 = 16 by 48 rows, and chroma in Cb/Cr pairs, 32 by 24.
        EXPECT_EQ(desc[4 * i + 1], chroma ? (24u << 16) | 32 : (48u << 16) | 16);
        EXPECT_EQ(desc[4 * i + 2], 0u);
        EXPECT_EQ(desc[4 * i + 3], 0u);
    }
    const std::vector<uint32_t> threads = RunThreads(runs[0]);
    ASSERT_EQ(threads.size(), 4u * 16);
    // Only three words of a thread record are not zero. Word 8 is the column, and word 12 is the
    // byte offset of the column's first macroblock record, 16 bytes each for an intra picture.
    // Thread 3 therefore starts at 48.
    for (uint32_t c = 0; c < 4; c++)
        for (uint32_t w = 0; w < 16; w++)
            EXPECT_EQ(threads[16 * c + w], w == 0 ? 1u : w == 8 ? c : w == 12 ? c * 16 : 0u) << c << " " << w;

    // The records: row x 256 + column, every block coded.
    const std::vector<uint32_t> records = Memory(constants[26], 12 * 4);
    // The driver rewrites the linear address into row and column, so macroblock 5 becomes 0x101.
    // The residual offset stays in 4-byte units and grows by 6 * 64 / 4 = 96 for each macroblock.
    for (uint32_t i = 0; i < 12; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[4 * i] & 0xFFFF, ((i / 4) << 8) + i % 4);
        EXPECT_EQ(records[4 * i + 1], uint32_t(i * 6 * 64 / 4));
        EXPECT_EQ(records[4 * i + 2] & 0xFFFF, 0xFC0u | 0xC00);
    }
    // The residuals the engine reads are the player's.
    const std::vector<uint32_t> residuals = Memory(constants[0], uint32_t(host.residuals.size() / 4));
    // The comparison goes through the address in constant word 0, so it covers both the copy and
    // the patching of its address.
    EXPECT_EQ(std::memcmp(residuals.data(), host.residuals.data(), host.residuals.size()), 0);

    const DecodeStatusEntry &s = Status(target, 1);
    EXPECT_TRUE(s.flags & kVc1StatusDecoded);
    EXPECT_FALSE(s.flags & kDecodeStatusNotDecoded);
    EXPECT_TRUE(s.flags & kVc1StatusRangeReduced) << "bit 5 of bPicDeblocked";
    EXPECT_FALSE(s.flags & kVc1StatusInterlaced);
    EXPECT_EQ(s.rangeWord, 255u);
    EXPECT_EQ(d->head.decodedPicture, 1u);
    EXPECT_EQ(d->head.pictureStructure, 3u);
    EXPECT_EQ(d->head.session.stream[1], 6u);
    EXPECT_EQ(d->head.session.stream[0], 0u);
}

// Inter records are 32 bytes; a skip run is cut at its row's end and at the
// records left, the skip count cleared and the pattern folded.
TEST_F(Vc1Test, ASkipRunStopsAtTheRowsEndAndAtTheRecordsLeft)
{
    struct Case {
        std::vector<std::pair<uint16_t, uint8_t>> host;
        // These are the row * 256 + column values expected in the engine's records, skipped
        // macroblocks included. The driver gives each skipped macroblock a record of its own.
        std::vector<uint32_t> addresses; // the engine's records
    };
    // Eight records allow eight macroblocks. Record {0, 1} covers columns 0 and 1, and {2, 10} is
    // cut at the end of row 0 after columns 2 and 3. Then {4, 0} starts row 1 and {5, 200} fills
    // it up to column 3. That makes eight, so the remaining records are not used.
    const Case cases[] = {
        {{{0, 1}, {2, 10}, {4, 0}, {5, 200}, {9, 0}, {10, 0}, {11, 0}, {11, 0}},
         {0x000, 0x001, 0x002, 0x003, 0x100, 0x101, 0x102, 0x103}},
        // Six records allow six macroblocks: the last run is cut to one.
        {{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 2}}, {0x000, 0x001, 0x002, 0x003, 0x100, 0x101}},
    };
    for (const Case &c : cases) {
        // A fresh decoder: its macroblock buffer holds nothing but this picture's.
        HwResource *target = nullptr;
        Vc1Decoder *d = Ready(&target);
        ASSERT_NE(d, nullptr);
        // The pattern 0x3040 has bits above the twelve that an intra pattern uses. Folding adds
        // 0x300, so the engine must see 0x3340.
        const HostPicture host = Records(c.host, false, 0x3040);
        ASSERT_EQ(Decode(d, Picture(64, 48, 0, false), host), S_OK);
        ASSERT_TRUE(WaitIdle());
        const std::vector<simhw::VideoUnitRun> runs = Runs();
        ASSERT_EQ(runs.size(), 1u);
        const std::vector<uint32_t> constants = RunConstants(runs[0]);
        // Inter records are 32 bytes, so a row of four takes 128 where an intra row takes 64. The
        // fourth thread starts at 3 * 32 = 96 for the same reason.
        EXPECT_EQ(constants[18], 4u * 32);
        EXPECT_EQ(constants[7], 0u);
        const std::vector<uint32_t> threads = RunThreads(runs[0]);
        EXPECT_EQ(threads[16 * 3 + 12], 3u * 32);
        const std::vector<uint32_t> records = Memory(constants[26], uint32_t(c.addresses.size()) * 8);
        for (uint32_t i = 0; i < c.addresses.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(records[8 * i] & 0xFFFF, c.addresses[i]);
            EXPECT_EQ(records[8 * i + 1] >> 24, 0u) << "the skip count is the driver's";
            EXPECT_EQ(records[8 * i + 2] & 0xFFFF, 0x3040u | 0x300);
        }
        // The two records behind the last expected one must still be zero. This only means
        // something on a new decoder, because an earlier, longer picture would have left its own
        // records there.
        const std::vector<uint32_t> after = Memory(constants[26] + uint32_t(c.addresses.size()) * 32, 8 * 2);
        EXPECT_EQ(after, std::vector<uint32_t>(16, 0)) << "nothing past the macroblocks the data allow";
        Release(d);
    }
}

TEST_F(Vc1Test, ReferencesOfThirtyTwoOrMorePointAtTheDecodedPicture)
{
    HwResource *target = nullptr;
    Vc1Decoder *d = Ready(&target);
    ASSERT_NE(d, nullptr);
    DXVA_PictureParameters p = Picture(64, 48, 2, false);
    // The two values are the lowest index that counts as no reference and the usual 0xFFFF. Both
    // must behave alike: every reference slot then names surface 2, the decoded picture.
    p.wForwardRefPictureIndex = 32;
    p.wBackwardRefPictureIndex = 0xFFFF;
    ASSERT_EQ(Decode(d, p, Records({{0, 0}}, false)), S_OK);
    ASSERT_TRUE(WaitIdle());
    const std::vector<simhw::VideoUnitRun> runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    const std::vector<uint32_t> constants = RunConstants(runs[0]);
    const uint32_t decoded = SurfaceGpu(target, 2), L = 128 * 128;
    for (uint32_t w : {8u, 9u, 10u})
        EXPECT_EQ(constants[w], decoded) << w;
    for (uint32_t w : {12u, 13u, 14u})
        EXPECT_EQ(constants[w], decoded + L) << w;
    const std::vector<uint32_t> desc = RunDescriptors(runs[0], 6);
    // Descriptors 2, 3 and 5 are the chroma planes. The mask leaves the address part of word 0,
    // since this test is not about the format bits above it.
    for (uint32_t i = 0; i < 6; i++)
        EXPECT_EQ(desc[4 * i] & 0x3FFFF, ((i == 2 || i == 3 || i == 5) ? decoded + L : decoded) >> 14) << i;
}

// The program and the interlaced bit by the picture's structure.
TEST_F(Vc1Test, TheStructureChoosesTheProgramAndTheRows)
{
    struct Case {
        uint8_t structure, extrapolation;
        uint32_t program, rowsMinus1;
        bool interlaced;
    };
    // A frame of 48 lines has three macroblock rows, so rows less one is 2. A field has 48 / 32 =
    // 1 row by integer division, so it is 0. Extrapolation 2 turns a frame into the interlaced
    // program, but for a field the structure alone decides: the last case has extrapolation 1 and
    // still counts as interlaced.
    for (const Case &c : {Case{3, 1, 59, 2, false}, Case{3, 2, 58, 2, true}, Case{1, 2, 31, 0, true},
                          Case{2, 1, 31, 0, true}}) {
        SCOPED_TRACE(int(c.structure) * 10 + c.extrapolation);
        HwResource *target = nullptr;
        Vc1Decoder *d = Ready(&target);
        ASSERT_NE(d, nullptr);
        DXVA_PictureParameters p = Picture(64, 48, 0);
        p.bPicStructure = c.structure;
        p.bPicExtrapolation = c.extrapolation;
        ASSERT_EQ(Decode(d, p, RasterIntra(12)), S_OK);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(Programs(d), std::vector<uint32_t>{c.program});
        const std::vector<simhw::VideoUnitRun> runs = Runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(RunConstants(runs[0])[1], c.rowsMinus1);
        EXPECT_EQ((Status(target, 0).flags & kVc1StatusInterlaced) != 0, c.interlaced);
        EXPECT_EQ(d->head.session.stream[2], c.structure == 3 ? 0u : 2u);
        Release(d);
    }
}

// The passes after the job, by their conditions, in order; the copy into
// the deblocked picture only when it is another surface.
TEST_F(Vc1Test, ThePostPassesFollowTheirConditions)
{
    // In 'deblocked', bit 1 asks for the loop filter (programs 49 and 55) and bit 6 for overlap
    // smoothing (program 34). Program 59 or 58 is the job itself and comes first. Each case
    // changes one condition against its neighbours, so a failing name points at the rule that
    // broke.
    struct Case {
        const char *name;
        const GUID *guid;
        uint8_t deblocked, backward, averaging, extrapolation;
        bool deblockingData;
        uint16_t deblockedIndex;
        std::vector<uint32_t> programs;
        bool copied;
    };
    const Case cases[] = {
        {"overlap and filter", &kVc1C, 0x42, 0, 0, 1, false, 0, {59, 34, 49, 55}, false},
        {"overlap needs mode C", &kVc1B, 0x42, 0, 0, 1, false, 0, {59, 49, 55}, false},
        {"no overlap backward", &kVc1C, 0x42, 1, 0, 1, false, 0, {59, 49, 55}, false},
        {"no filter with averaging bit 3", &kVc1C, 0x02, 0, 8, 1, false, 0, {59}, false},
        {"no filter interlaced frame", &kVc1C, 0x02, 0, 0, 2, false, 0, {58}, false},
        {"the host's deblocking instead", &kVc1C, 0x02, 0, 0, 1, true, 0, {59, 49, 55}, false},
        {"copy to another surface", &kVc1B, 0x00, 0, 0, 1, false, 3, {59}, true},
        {"no copy to itself", &kVc1B, 0x04, 0, 0, 1, false, 0, {59}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HwResource *target = nullptr;
        Vc1Decoder *d = Ready(&target, 64, 48, *c.guid);
        ASSERT_NE(d, nullptr);
        // The decoded surface's bytes, to see where a copy lands.
        const uint32_t bytes = target->record.allocRecords[0].size;
        // The decoded surface gets a varied pattern and surface 3 a constant 0x5A before the
        // picture. Whatever the job then does to surface 0, a copy makes the two surfaces equal,
        // and without a copy surface 3 keeps its 0x5A.
        std::vector<uint8_t> pattern(bytes);
        for (uint32_t i = 0; i < bytes; i++)
            pattern[i] = uint8_t(i * 7 + 3);
        ASSERT_TRUE(engine_->WriteGpu(SurfaceGpu(target, 0), pattern.data(), bytes));
        const std::vector<uint8_t> before(bytes, 0x5A);
        ASSERT_TRUE(engine_->WriteGpu(SurfaceGpu(target, 3), before.data(), bytes));
        DXVA_PictureParameters p = Picture(64, 48, 0);
        p.bPicDeblocked = c.deblocked;
        p.bPicBackwardPrediction = c.backward;
        p.bBidirectionalAveragingMode = c.averaging;
        p.bPicExtrapolation = c.extrapolation;
        p.wDeblockedPictureIndex = c.deblockedIndex;
        std::vector<Sent> more;
        if (c.deblockingData)
            more.push_back({kDeblocking, std::vector<uint8_t>(12 * 6, 0x55)});
        ASSERT_EQ(Decode(d, p, RasterIntra(12), more), S_OK);
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(engine_->Faults().empty()) << Faults();
        EXPECT_EQ(Programs(d), c.programs);
        std::vector<uint8_t> decoded(bytes), third(bytes);
        ASSERT_TRUE(engine_->ReadGpu(SurfaceGpu(target, 0), decoded.data(), bytes));
        ASSERT_TRUE(engine_->ReadGpu(SurfaceGpu(target, 3), third.data(), bytes));
        // Both checks are needed: equality with the decoded surface shows what was copied, and the
        // difference from 0x5A shows that something was written at all.
        EXPECT_EQ(third == decoded, c.copied);
        EXPECT_EQ(third == before, !c.copied);
        Release(d);
    }
}

// ---- The picture passes ------------------------------------------------------------------------

// The intensity-compensation words by the rules of (LUMSCALE, LUMSHIFT).
TEST_F(Vc1Test, IntensityCompensationWords)
{
    // The expected word holds shift + 32 in both 16-bit halves. A shift of 320 gives 352, so
    // 0x01600160. For -64 the sum is -32 and the word is 0xFFE0FFE0, which is why the arithmetic
    // goes through uint32_t.
    auto shiftWord = [](int32_t shift) {
        const uint32_t v = uint32_t(shift + 32);
        return (v << 16) | (v & 0xFFFF);
    };
    struct Case {
        uint32_t scale, shift;
        bool scaleOne, applies;
        uint32_t wantScale;
        int32_t wantShift;
    };
    // LUMSHIFT counts as signed from 32 up, so 63 means -1 and 40 means -24. With scale 0 the
    // picture is inverted: the scale word is 0xFFC0 and the shift 0x3FC0 - 128 * LUMSHIFT, so 40
    // gives 0x3FC0 + 3072. Otherwise the scale is LUMSCALE + 32 and the shift 64 * LUMSHIFT. The
    // identity pair (32, 0) does not apply, except in the scale-one form, where (1, 0) takes its
    // place.
    const Case cases[] = {
        {0, 40, false, true, 0xFFC0, 0x3FC0 + 3072},
        {0, 5, false, true, 0xFFC0, 0x3FC0 - 128 * 5},
        {10, 5, false, true, 42, 320},
        {10, 63, false, true, 42, -64},
        {32, 0, false, false, 0, 0},
        {32, 0, true, true, 64, 0},
        {1, 0, true, false, 0, 0},
        {1, 0, false, true, 33, 0},
        {32, 1, false, true, 64, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scale * 100 + c.shift);
        uint32_t scale = 0, shift = 0;
        EXPECT_EQ(vc1IntensityWords(c.scale, c.shift, c.scaleOne, &scale, &shift), c.applies);
        // The output words are compared only when the pair applies. For the identity pair the
        // return value is all the callers can use.
        if (c.applies) {
            EXPECT_EQ(scale, c.wantScale);
            EXPECT_EQ(shift, shiftWord(c.wantShift));
        }
    }
}

// A P frame with intensity compensation: the pass writes the adjusted
// forward reference into the slot it toggles to, and the job reads it.
TEST_F(Vc1Test, AnIntensityCompensatedFrameAdjustsItsReference)
{
    struct Case {
        const GUID *guid;
        uint16_t specific;
        uint16_t scale, shift;
        bool adjusted;
    };
    // The cases come in two pairs. In mode 9 the values (32, 0) change nothing, while in mode 8
    // with configuration 0xFE the same values do adjust the reference and (1, 0) is the one that
    // changes nothing.
    for (const Case &c : {Case{&kVc1B, 0, 0, 40, true}, Case{&kVc1B, 0, 32, 0, false},
                          Case{&kWmv9C, 0xFE, 32, 0, true}, Case{&kWmv9C, 0xFE, 1, 0, false}}) {
        SCOPED_TRACE(c.scale);
        Vc1Decoder *d = Decoder(*c.guid, 64, 48, c.specific);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(64, 48);
        ASSERT_EQ(SetTarget(d, target, 0), S_OK);
        ASSERT_TRUE(WaitIdle());
        engine_->Video().ClearRecord();
        // Mode 8 sends its size in macroblocks, so the same 64 x 48 picture is built as 4 x 3.
        // With pixel values it would be far larger than the target and would be refused.
        const bool macroblocks = c.guid == &kWmv9C;
        DXVA_PictureParameters p = macroblocks ? Picture(4, 3, 1, false) : Picture(64, 48, 1, false);
        p.wForwardRefPictureIndex = 0;
        // Bit 4 of the averaging mode announces intensity compensation. wBitstreamFcodes then
        // carries LUMSCALE and wBitstreamPCEelements LUMSHIFT.
        p.bBidirectionalAveragingMode = 0x10;
        p.wBitstreamFcodes = c.scale;
        p.wBitstreamPCEelements = c.shift;
        ASSERT_EQ(Decode(d, p, Records({{0, 0}}, false)), S_OK);
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(engine_->Faults().empty()) << Faults();
        const std::vector<simhw::VideoUnitRun> runs = Runs();
        // An identity pair must leave no trace: no pass, the slot still 1, the reference not
        // marked. The flag alone is therefore not enough to start a pass.
        if (!c.adjusted) {
            EXPECT_EQ(Programs(d), std::vector<uint32_t>{59});
            EXPECT_EQ(d->currentAdjustSlot, 1);
            EXPECT_FALSE(Status(target, 0).flags & kVc1StatusAdjusted);
            EXPECT_EQ(d->lastAnchor, 255);
            Release(d);
            continue;
        }
        // The pass has to come before the job, because the job reads what it wrote. The current
        // slot goes from 1 to 0 and remembers surface 0 as the picture it was made from.
        ASSERT_EQ(Programs(d), (std::vector<uint32_t>{35, 59}));
        EXPECT_EQ(d->currentAdjustSlot, 0);
        EXPECT_EQ(d->otherAdjustSlot, 1);
        EXPECT_EQ(d->adjustSlotPicture[0], 0);
        // lastAnchor is set by field pictures only, so a frame leaves it at 255. The field test
        // depends on this difference to know when to toggle again.
        EXPECT_EQ(d->lastAnchor, 255);
        EXPECT_TRUE(Status(target, 0).flags & kVc1StatusAdjusted);
        const uint32_t L = 128 * 128, f = SurfaceGpu(target, 0);
        const uint32_t slot0 = Gpu(d->adjustPair->allocRecords[0]), slot1 = Gpu(d->adjustPair->allocRecords[1]);
        const std::vector<uint32_t> a = RunConstants(runs[0]);
        uint32_t scale = 0, shift = 0;
        ASSERT_TRUE(vc1IntensityWords(c.scale, c.shift, c.specific == 0xFE, &scale, &shift));
        // Words 8 and 12 name the source planes of the forward surface and words 10 and 14 the
        // destination planes in slot 0. Words 17 and 18 are the computed scale and shift, which
        // return in words 68 to 75.
        const std::map<uint32_t, uint32_t> want = {
            {0, 1}, {1, 64}, {2, 48}, {3, 3}, {8, f}, {9, SurfaceGpu(target, 1)}, {10, slot0}, {11, 1},
            {12, f + L}, {13, Gpu(d->work.mbAddressTable)}, {14, slot0 + L}, {15, 1}, {16, 0}, {17, scale},
            {18, shift}, {19, 0x800080}, {20, 0}, {23, 3}, {24, 0x10000}, {27, 0x70006}, {43, 0}, {44, 1},
            {48, 2}, {52, 3}, {56, 4}, {60, 1}, {61, 0}, {64, 0x800080}, {68, shift}, {71, shift},
            {72, scale & 0xFFFF}, {75, scale & 0xFFFF}, {76, 0xFFFF}, {80, 0x20202020}, {84, 6},
            {88, 0xFF00FF}, {91, 0xFF00FF}, {92, 0}};
        for (const auto &[w, v] : want)
            EXPECT_EQ(a[w], v) << "word " << w;
        const std::vector<uint32_t> threads = RunThreads(runs[0]);
        ASSERT_EQ(threads.size(), 4u * 16);
        for (uint32_t x = 0; x < 4; x++) {
            EXPECT_EQ(threads[16 * x], x);
            EXPECT_EQ(threads[16 * x + 2], 32u);
            EXPECT_EQ(threads[16 * x + 3], 8 * x);
        }
        // The job reads the forward reference from the slot.
        const std::vector<uint32_t> desc = RunDescriptors(runs[1], 6);
        // Only the descriptors are redirected: descriptors 0 and 2, the forward luma and chroma,
        // point into slot 0, and descriptor 4 still points at the decoded surface. The constants
        // go on naming the target's own surfaces, so the two must not be expected to agree.
        EXPECT_EQ(desc[0] & 0x3FFFF, slot0 >> 14);
        EXPECT_EQ(desc[8] & 0x3FFFF, (slot0 + L) >> 14);
        EXPECT_EQ(desc[16] & 0x3FFFF, SurfaceGpu(target, 1) >> 14);
        const std::vector<uint32_t> job = RunConstants(runs[1]);
        EXPECT_EQ(job[8], f) << "the constants name the target surfaces";
        EXPECT_EQ(job[130], slot1);
        Release(d);
    }
}

// Field pictures: the slots toggle on a new anchor, the second field's
// compensation of the other parity lands on the decoded picture.
TEST_F(Vc1Test, FieldPicturesKeepTheirAdjustSlots)
{
    Vc1Decoder *d = Decoder(kVc1B, 64, 64);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(64, 64);
    ASSERT_EQ(SetTarget(d, target, 0), S_OK);
    const uint32_t slot[2] = {Gpu(d->adjustPair->allocRecords[0]), Gpu(d->adjustPair->allocRecords[1])};
    // Each call builds a P field of surface 2 that refers to surface 1. The scale holds one
    // LUMSCALE per field and the shift is 0 for both, so a byte of 0x20 (32) means that this field
    // is not compensated.
    auto field = [&](uint8_t structure, uint8_t second, uint16_t scales) {
        DXVA_PictureParameters p = Picture(64, 64, 2, false);
        p.bPicStructure = structure;
        p.bSecondField = second;
        p.bPicExtrapolation = 2;
        p.wForwardRefPictureIndex = 1;
        p.bBidirectionalAveragingMode = 0x10;
        p.wBitstreamFcodes = scales; // high byte the top field's LUMSCALE, low the bottom's
        p.wBitstreamPCEelements = 0;
        return p;
    };
    // First field, top, both fields compensated: two passes.
    ASSERT_TRUE(WaitIdle());
    // SetTarget's work is waited for first, so the record that the field decodes fill holds
    // nothing but their own passes.
    engine_->Video().ClearRecord();
    ASSERT_EQ(Decode(d, field(1, 0, 0x0A0B), Records({{0, 0}}, false)), S_OK);
    ASSERT_TRUE(WaitIdle());
    // Top scale 10 and bottom scale 11 both differ from the identity, so there are two passes of
    // program 35 and then the field program 31. Both passes write to the same slot, since they
    // adjust two fields of one reference.
    ASSERT_EQ(Programs(d), (std::vector<uint32_t>{35, 35, 31}));
    EXPECT_EQ(d->currentAdjustSlot, 0);
    EXPECT_EQ(d->adjustSlotPicture[0], 1);
    EXPECT_EQ(d->lastAnchor, 2);
    EXPECT_TRUE(Status(target, 1).flags & kVc1StatusAdjusted);
    std::vector<simhw::VideoUnitRun> runs = Runs();
    // The lower half is the scale, 10 + 32 = 42 and 11 + 32 = 43. The upper half tells the fields
    // apart: 2 for the top field's pass and 1 for the bottom field's.
    EXPECT_EQ(RunConstants(runs[0])[17], (10u + 32) | 0x20000);
    EXPECT_EQ(RunConstants(runs[1])[17], (11u + 32) | 0x10000);
    EXPECT_EQ(RunConstants(runs[0])[10], slot[0]);
    EXPECT_EQ(RunConstants(runs[1])[10], slot[0]);
    EXPECT_EQ(RunConstants(runs[0])[8], SurfaceGpu(target, 1));

    // Second field, bottom, only the top field compensated: no toggle, the
    // decoded picture's first field adjusted into the other slot.
    engine_->Video().ClearRecord();
    // The second field has the same decoded picture as the first, so it is no new anchor and the
    // slot does not toggle. Its top-field reference is the first field just decoded, which is why
    // the single pass reads surface 2 and writes to the other slot.
    ASSERT_EQ(Decode(d, field(2, 1, 0x0A20), Records({{0, 0}}, false)), S_OK);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Programs(d), (std::vector<uint32_t>{35, 31}));
    EXPECT_EQ(d->currentAdjustSlot, 0);
    EXPECT_EQ(d->adjustSlotPicture[1], 2);
    EXPECT_TRUE(Status(target, 2).flags & kVc1StatusAdjusted);
    runs = Runs();
    EXPECT_EQ(RunConstants(runs[0])[8], SurfaceGpu(target, 2));
    EXPECT_EQ(RunConstants(runs[0])[10], slot[1]);
    EXPECT_EQ(RunConstants(runs[1])[129], 1u) << "the job reads the decoded picture's adjusted copy";

    // A new anchor toggles again.
    DXVA_PictureParameters next = field(1, 0, 0x0A20);
    // A decoded index that differs from lastAnchor marks a new anchor. The slot toggles from 0
    // back to 1, and lastAnchor becomes 3.
    next.wDecodedPictureIndex = 3;
    engine_->Video().ClearRecord();
    ASSERT_EQ(Decode(d, next, Records({{0, 0}}, false)), S_OK);
    EXPECT_EQ(d->currentAdjustSlot, 1);
    EXPECT_EQ(d->lastAnchor, 3);
}

// Range reduction of a progressive P frame against its reference.
TEST_F(Vc1Test, ARangeReducedReferenceTakesTheRangeCode)
{
    // The code depends on whether the reference and the picture are range reduced. An unreduced
    // reference with a reduced picture gives 1, the opposite gives 3, and two reduced ones need no
    // pass, so code 0 means that only the job runs.
    for (const auto &[refReduced, deblocked, code] :
         {std::tuple{false, uint8_t(0x20), 1u}, std::tuple{true, uint8_t(0), 3u}, std::tuple{true, uint8_t(0x20), 0u}}) {
        SCOPED_TRACE(code);
        HwResource *target = nullptr;
        Vc1Decoder *d = Ready(&target);
        ASSERT_NE(d, nullptr);
        // The flag is planted on surface 0, the forward reference, in place of decoding a
        // range-reduced picture there first.
        if (refReduced)
            MutableStatus(target, 0).flags |= kVc1StatusRangeReduced;
        DXVA_PictureParameters p = Picture(64, 48, 1, false);
        p.wForwardRefPictureIndex = 0;
        p.bPicDeblocked = deblocked;
        ASSERT_EQ(Decode(d, p, Records({{0, 0}}, false)), S_OK);
        ASSERT_TRUE(WaitIdle());
        if (!code) {
            EXPECT_EQ(Programs(d), std::vector<uint32_t>{59});
        } else {
            ASSERT_EQ(Programs(d), (std::vector<uint32_t>{35, 59}));
            EXPECT_EQ(RunConstants(Runs()[0])[16], code);
            EXPECT_TRUE(Status(target, 0).flags & kVc1StatusAdjusted);
        }
        Release(d);
    }
}

// The loop filter's size gate, its edge records and its sub-passes.
TEST_F(Vc1Test, TheLoopFilterRunsOnSmallerPicturesOnly)
{
    struct Case {
        uint32_t w, h;
        bool filtered;
    };
    // The picture of 720 x 480 is not filtered, while one macroblock column or one row less is
    // enough for the filter to run. The two smaller cases check both directions.
    for (const Case &c : {Case{704, 480, true}, Case{720, 464, true}, Case{720, 480, false}}) {
        SCOPED_TRACE(c.w * 1000 + c.h);
        HwResource *target = nullptr;
        Vc1Decoder *d = Ready(&target, c.w, c.h);
        ASSERT_NE(d, nullptr);
        DXVA_PictureParameters p = Picture(c.w, c.h, 0);
        p.bPicDeblocked = 2;
        const uint32_t mbw = c.w / 16, rows = c.h / 16;
        ASSERT_EQ(Decode(d, p, RasterIntra(mbw * rows)), S_OK);
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(engine_->Faults().empty()) << Faults();
        EXPECT_EQ(Programs(d), c.filtered ? (std::vector<uint32_t>{59, 49, 55}) : std::vector<uint32_t>{59});
        if (c.filtered) {
            // Sub-pass 2 reads the edge word 1 of each record.
            const simhw::VideoUnitRun run = Runs()[2];
            const std::vector<uint32_t> k = RunConstants(run);
            // Constant word 3 points at the edge word that the sub-pass reads, here word 1 of the
            // first record. Stepping back 4 bytes gives the start of the records, four words for
            // each macroblock.
            const std::vector<uint32_t> edges = Memory(k[3] - 4, mbw * rows * 4);
            uint32_t wrong = 0;
            for (uint32_t y = 0; y < rows; y++)
                for (uint32_t x = 0; x < mbw; x++) {
                    const uint32_t *e = &edges[4 * (y * mbw + x)];
                    // Each word has two bits per block, block b at bits 2b and 2b + 1, so 0xFFF is
                    // all six. In the top row only blocks 2 and 3 have an upper edge inside the
                    // picture, which leaves 0xF0. In the left column only blocks 1 and 3 have an
                    // inner left edge, which leaves 0xCC.
                    wrong += e[0] != (y ? 0xFFFu : 0xF0u);
                    wrong += e[1] != (x ? 0xFFFu : 0xCCu);
                    wrong += e[2] != 0 || e[3] != 0;
                }
            EXPECT_EQ(wrong, 0u);
            EXPECT_EQ(k[2], mbw);
            EXPECT_EQ(k[4], SurfaceGpu(target, 0));
            EXPECT_EQ(k[20], 0xBA329810u);
            EXPECT_EQ(k[40], rows);
            const std::vector<uint32_t> desc = RunDescriptors(run, 2);
            EXPECT_EQ(desc[1], (c.h << 16) | (c.w / 4));
            EXPECT_EQ(desc[5], ((c.h / 2) << 16) | (c.w / 2));
            const std::vector<uint32_t> threads = RunThreads(run);
            ASSERT_EQ(threads.size(), mbw * 16);
            // Threads 7, 8 and 9 lie around the point where the dependency words begin, and 17
            // lies a full group of eight further on.
            for (uint32_t x : {0u, 7u, 8u, 9u, 17u}) {
                SCOPED_TRACE(x);
                EXPECT_EQ(threads[16 * x], x);
                EXPECT_EQ(threads[16 * x + 5], 16 * x);
                uint32_t half[4] = {};
                if (x >= 8) {
                    // From thread 8 on, one 16-bit half of words 12 to 15 names the thread eight
                    // before it, with 0xFF in the low byte. Thread 9 has (1 << 8) | 0xFF = 0x1FF
                    // in the upper half of word 12, and thread 17 has 0x9FF in the same place.
                    // Threads 0 to 7 have four zero words.
                    const uint32_t v = ((x - 8) << 8) | 0xFF;
                    half[(x % 8) / 2] = (x % 2) ? v << 16 : v;
                }
                for (uint32_t w = 0; w < 4; w++)
                    EXPECT_EQ(threads[16 * x + 12 + w], half[w]);
            }
        }
        Release(d);
    }
}

// The deblocking entry: sub-passes 0 and 2 on an intra picture, all four on
// an inter one; the host's bytes become an inter picture's edge words; a
// short buffer is not read.
TEST_F(Vc1Test, TheDeblockingEntryFiltersWithTheHostsData)
{
    struct Case {
        bool intra;
        uint32_t bytes;
        std::vector<uint32_t> programs;
    };
    // Six bytes for each of 12 macroblocks make 72. With 71 the data are not used, and since the
    // picture is inter, the decoder does not filter it by itself either, so only the job runs. An
    // intra picture needs sub-passes 0 and 2 only, an inter one also 1 and 3.
    for (const Case &c : {Case{true, 72, {59, 49, 55}}, Case{false, 72, {59, 49, 46, 55, 52}},
                          Case{false, 71, {59}}}) {
        SCOPED_TRACE(c.bytes);
        HwResource *target = nullptr;
        Vc1Decoder *d = Ready(&target);
        ASSERT_NE(d, nullptr);
        DXVA_PictureParameters p = Picture(64, 48, 0, c.intra);
        p.bPicDeblocked = 2;
        std::vector<uint8_t> deblocking(c.bytes);
        for (uint32_t i = 0; i < c.bytes; i++)
            deblocking[i] = uint8_t(i * 37 + 11);
        // The inter case sends a single macroblock record, yet the edge records checked below
        // cover all 12 macroblocks. They follow the deblocking buffer, not the records.
        const HostPicture host = c.intra ? RasterIntra(12) : Records({{0, 0}}, false);
        ASSERT_EQ(Decode(d, p, host, {{kDeblocking, deblocking}}), S_OK);
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(engine_->Faults().empty()) << Faults();
        EXPECT_EQ(Programs(d), c.programs);
        if (c.programs.size() < 3) {
            Release(d);
            continue;
        }
        // The last sub-pass's edge records from the six bytes of each macroblock.
        const std::vector<simhw::VideoUnitRun> runs = Runs();
        // The last run is sub-pass 2 for an intra picture and sub-pass 3 for an inter one. Its
        // constant word 3 points at edge word 1 or 3, so the way back to the start of the records
        // differs.
        const uint32_t edgeWord = c.intra ? 1 : 3;
        const std::vector<uint32_t> k = RunConstants(runs.back());
        const std::vector<uint32_t> edges = Memory(k[3] - 4 * edgeWord, 12 * 4);
        uint32_t wrong = 0;
        for (uint32_t mb = 0; mb < 12; mb++)
            for (uint32_t m = 0; m < 4; m++) {
                // Each host byte belongs to one block and splits into four 2-bit fields, one per
                // edge word. The first byte here is 11, binary 00001011: word 0 takes bits 2 and 3
                // and gets 2, word 1 takes bits 0 and 1 and gets 3, and words 2 and 3 get 0. Block
                // b then lands at bits 2b.
                static const uint32_t low[4] = {2, 0, 6, 4}; // word m takes these two bits of each byte
                uint32_t want = 0;
                for (uint32_t b = 0; b < 6; b++)
                    want |= ((deblocking[6 * mb + b] >> low[m]) & 3u) << (2 * b);
                // An intra progressive picture filters every inner edge whatever the host sent.
                if (c.intra)
                    want = m == 0 ? (mb >= 4 ? 0xFFFu : 0xF0u) : m == 1 ? (mb % 4 ? 0xFFFu : 0xCCu) : 0u;
                wrong += edges[4 * mb + m] != want;
            }
        EXPECT_EQ(wrong, 0u);
        Release(d);
    }
}

TEST_F(Vc1Test, TheOverlapPassThreadsWalkColumnsTwice)
{
    // The kind runs from 0 for a progressive frame through 1 for an interlaced one to 2 and 3 for
    // the two fields. It is the value expected in constant word 33.
    for (const auto &[structure, extrapolation, kind] :
         {std::tuple{uint8_t(3), uint8_t(1), 0u}, std::tuple{uint8_t(3), uint8_t(2), 1u},
          std::tuple{uint8_t(1), uint8_t(2), 2u}, std::tuple{uint8_t(2), uint8_t(2), 3u}}) {
        SCOPED_TRACE(kind);
        HwResource *target = nullptr;
        Vc1Decoder *d = Ready(&target, 64, 64, kVc1C);
        ASSERT_NE(d, nullptr);
        DXVA_PictureParameters p = Picture(64, 64, 0);
        p.bPicDeblocked = 0x40;
        p.bPicStructure = structure;
        p.bPicExtrapolation = extrapolation;
        ASSERT_EQ(Decode(d, p, RasterIntra(16)), S_OK);
        ASSERT_TRUE(WaitIdle());
        const std::vector<simhw::VideoUnitRun> runs = Runs();
        ASSERT_EQ(runs.size(), 2u);
        // The second run is identified by its model number, since the job before it varies with
        // the structure.
        EXPECT_EQ(runs[1].modelId, videokernels::KernelModel(34));
        const uint32_t mbw = 4, rows = structure == 3 ? 4 : 2;
        const std::vector<uint32_t> t = RunThreads(runs[1]);
        // With four macroblock columns there are 14 records: nine (0 to 8) for the first walk over
        // the half-macroblock columns and five (0 to 4) for the second. Each walk has one record
        // more than it has columns, for the edge behind the last one.
        ASSERT_EQ(t.size(), (3 * mbw + 2) * 16);
        for (uint32_t r = 0; r < 3 * mbw + 2; r++) {
            SCOPED_TRACE(r);
            // Records 0 to 2 * mbw belong to the first walk, the rest to the second. Word 2 marks
            // the ends of a walk, 0 for its first record, 1 for its last and 2 between them. Word
            // 1 is the height, which is halved in the second walk.
            const bool first = r <= 2 * mbw;
            const uint32_t k = first ? r : r - (2 * mbw + 1), last = first ? 2 * mbw : mbw;
            EXPECT_EQ(t[16 * r], k);
            EXPECT_EQ(t[16 * r + 1], first ? 2 * rows : rows);
            EXPECT_EQ(t[16 * r + 2], k == 0 ? 0u : k == last ? 1u : 2u);
            EXPECT_EQ(t[16 * r + 3], first ? 0u : 1u);
        }
        const std::vector<uint32_t> k = RunConstants(runs[1]);
        EXPECT_EQ(k[0], Gpu(d->work.pictureScratch));
        EXPECT_EQ(k[2], SurfaceGpu(target, 0));
        EXPECT_EQ(k[17], mbw);
        EXPECT_EQ(k[33], kind);
        EXPECT_EQ(k[31], 3u);
        Release(d);
    }
}

// ---- Emulation prevention ------------------------------------------------------------------

TEST_F(Vc1Test, EmulationBytesAreRemovedInsideEachSlice)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> data;
        std::vector<uint32_t> locations;
        std::vector<uint8_t> want;
    };
    // The expected bytes are listed without gaps, although in the output each slice stays at its
    // own location. A 3 is dropped when at least two zeros precede it and a byte of the slice
    // follows. That keeps the final 3 of the first case and the 3 that ends the first slice of the
    // second. In the third case the second of the two 3s stays, because the zero count restarts
    // after a removal.
    const Case cases[] = {
        {"one removed, a trailing one kept",
         {0, 0, 1, 0x0D, 5, 0, 0, 3, 1, 7, 0, 0, 3},
         {0},
         {0, 0, 1, 0x0D, 5, 0, 0, 1, 7, 0, 0, 3}},
        {"two slices, each to its own end",
         {0, 0, 1, 0x0D, 0, 0, 3, 0, 0, 1, 0x0C, 0, 0, 3, 2},
         {0, 7},
         {0, 0, 1, 0x0D, 0, 0, 3, 0, 0, 1, 0x0C, 0, 0, 2}},
        {"a run of zeros", {0, 0, 1, 0x0D, 0, 0, 0, 3, 0, 0, 3, 3, 9}, {0}, {0, 0, 1, 0x0D, 0, 0, 0, 0, 0, 3, 9}},
        {"a three-byte slice copied whole", {0, 0, 3}, {0}, {0, 0, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DXVA_SliceInfo> slices;
        for (uint32_t at : c.locations) {
            DXVA_SliceInfo s = {};
            s.dwSliceDataLocation = at;
            slices.push_back(s);
        }
        // The destination is exactly as large as the data: nothing past it.
        std::vector<uint8_t> out(c.data.size(), 0xEE);
        ASSERT_EQ(vc1RemoveEmulationBytes(c.data.data(), out.data(), uint32_t(c.data.size()), slices.data(),
                                          uint32_t(slices.size())),
                  S_OK);
        // Each slice starts where it did and is shorter by what it lost.
        uint32_t i = 0;
        // Within each slice the output is followed up to the first marker, which is where the
        // shortened slice ends. 'i' runs on through the expected bytes over all slices.
        for (uint32_t s = 0; s < c.locations.size(); s++) {
            const uint32_t end = s + 1 < c.locations.size() ? c.locations[s + 1] : uint32_t(c.data.size());
            for (uint32_t at = c.locations[s]; at < end && i < c.want.size(); at++) {
                if (out[at] == 0xEE)
                    break;
                EXPECT_EQ(out[at], c.want[i]) << at;
                i++;
            }
        }
        // This catches a slice that ended too early, since the loop itself compares only the bytes
        // it finds.
        EXPECT_EQ(i, c.want.size());
    }
    // Dense zeros and threes in random slices against the rule byte by byte.
    std::mt19937 rng(7);
    for (uint32_t round = 0; round < 200; round++) {
        std::vector<uint8_t> data(1 + rng() % 300);
        // About a quarter of the bytes are 3 and three eighths are 0. Plain random bytes would
        // almost never form the pattern 0, 0, 3.
        for (uint8_t &b : data)
            b = uint8_t((rng() % 4 == 0) ? 3 : (rng() % 2 ? 0 : rng()));
        std::vector<DXVA_SliceInfo> slices;
        for (uint32_t at = 0; at < data.size(); at += 1 + rng() % 60) {
            DXVA_SliceInfo e = {};
            e.dwSliceDataLocation = at;
            slices.push_back(e);
        }
        std::vector<uint8_t> out(data.size(), 0xEE), want(data.size(), 0xEE);
        for (size_t k = 0; k < slices.size(); k++) {
            const uint32_t from = slices[k].dwSliceDataLocation;
            const uint32_t end = k + 1 < slices.size() ? uint32_t(slices[k + 1].dwSliceDataLocation) : uint32_t(data.size());
            // The output position starts at the slice's own location and falls behind the input by
            // one for each removed byte. The gap at the end of the slice keeps its 0xEE in both
            // buffers.
            uint32_t o = from, zeros = 0;
            for (uint32_t at = from; at < end; at++) {
                // The first four bytes of a slice, its start code, are copied whatever they hold,
                // but their zeros still count. The last condition keeps a 3 that ends the slice.
                if (at >= from + 4 && data[at] == 3 && zeros >= 2 && at + 1 < end) {
                    zeros = 0;
                    continue;
                }
                want[o++] = data[at];
                zeros = data[at] == 0 ? zeros + 1 : 0;
            }
        }
        ASSERT_EQ(vc1RemoveEmulationBytes(data.data(), out.data(), uint32_t(data.size()), slices.data(),
                                          uint32_t(slices.size())),
                  S_OK);
        // The whole buffers are compared, not just the slices, so the function may not clear or
        // touch the gaps. Random data can contain 0xEE, so the marker scan used for the fixed
        // cases would not work here.
        ASSERT_EQ(out, want) << "round " << round;
    }
    // Locations out of order or past the data refuse the picture.
    const std::vector<uint8_t> data(16, 0);
    std::vector<uint8_t> out(16, 0xEE);
    // The three lists have two equal locations, a descending pair, and a location equal to the
    // data size. In each the first slice taken alone would be valid, so the untouched output shows
    // that all locations are checked before the first byte is written.
    for (const std::vector<uint32_t> &bad : {std::vector<uint32_t>{4, 4}, std::vector<uint32_t>{8, 2},
                                             std::vector<uint32_t>{0, 16}}) {
        std::vector<DXVA_SliceInfo> slices(bad.size());
        for (size_t s = 0; s < bad.size(); s++)
            slices[s].dwSliceDataLocation = bad[s];
        EXPECT_EQ(vc1RemoveEmulationBytes(data.data(), out.data(), 16, slices.data(), uint32_t(slices.size())),
                  E_INVALIDARG);
        EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE)) << "nothing written";
    }
}

// ---- Refusals and failures ---------------------------------------------------------------------

// Pictures naming what the target does not have are refused before any work.
TEST_F(Vc1Test, APictureOutsideTheTargetIsRefused)
{
    struct Case {
        const char *name;
        std::function<void(DXVA_PictureParameters &, HostPicture &)> damage;
    };
    // Each function changes one value in an otherwise good picture of 64 x 48 on four surfaces.
    // The width of 80 means 81 pixels and the height of 64 means 65 lines. Address 12 is the first
    // one outside 12 macroblocks, and the last case takes one byte from the final block.
    const Case cases[] = {
        {"decoded index", [](DXVA_PictureParameters &p, HostPicture &) { p.wDecodedPictureIndex = 4; }},
        {"deblocked index", [](DXVA_PictureParameters &p, HostPicture &) { p.wDeblockedPictureIndex = 31; }},
        {"forward index", [](DXVA_PictureParameters &p, HostPicture &) { p.wForwardRefPictureIndex = 5; }},
        {"backward index", [](DXVA_PictureParameters &p, HostPicture &) { p.wBackwardRefPictureIndex = 4; }},
        {"wider than the target", [](DXVA_PictureParameters &p, HostPicture &) { p.wPicWidthInMBminus1 = 80; }},
        {"taller than the target", [](DXVA_PictureParameters &p, HostPicture &) { p.wPicHeightInMBminus1 = 64; }},
        {"structure", [](DXVA_PictureParameters &p, HostPicture &) { p.bPicStructure = 0; }},
        {"macroblock outside the picture",
         [](DXVA_PictureParameters &, HostPicture &h) {
             const uint16_t a = 12;
             std::memcpy(h.records.data() + 16 * 3, &a, 2);
         }},
        {"residuals outside the data",
         [](DXVA_PictureParameters &, HostPicture &h) { h.residuals.resize(h.residuals.size() - 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HwResource *target = nullptr;
        Vc1Decoder *d = Ready(&target);
        ASSERT_NE(d, nullptr);
        DXVA_PictureParameters p = Picture(64, 48, 1);
        HostPicture h = RasterIntra(12);
        c.damage(p, h);
        EXPECT_EQ(Decode(d, p, h), E_INVALIDARG);
        ASSERT_TRUE(WaitIdle());
        // An empty record shows that the refusal came before any submission, also for the two
        // cases where the parameters are good and only the records or residuals are wrong.
        EXPECT_TRUE(engine_->Video().Starts().empty());
        // Index 4 has no status entry on this target, so the flags can only be read when the
        // decoded index itself is valid.
        if (p.wDecodedPictureIndex < 4) {
            EXPECT_TRUE(Status(target, p.wDecodedPictureIndex).flags & kDecodeStatusNotDecoded);
            EXPECT_FALSE(Status(target, p.wDecodedPictureIndex).flags & kVc1StatusDecoded);
        }
        // The next good picture decodes.
        ASSERT_EQ(Decode(d, Picture(64, 48, 1), RasterIntra(12)), S_OK);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(Programs(d), std::vector<uint32_t>{59});
        EXPECT_TRUE(Status(target, 1).flags & kVc1StatusDecoded);
        Release(d);
    }
}

// A failed allocation or lock at each point of the job: the error comes
// back, the surface is not marked decoded, and the next picture decodes.
TEST_F(Vc1Test, AFailedAllocationOrLockIsReturned)
{
    for (const auto &[thunk, name] : {std::pair{simd3dkmt::Thunk::CreateAllocation, "allocation"},
                                      std::pair{simd3dkmt::Thunk::Lock, "lock"}}) {
        uint32_t failures = 0;
        // The failure moves one call further with every round, so each allocation or lock of the
        // job fails once. When 'after' passes the number of calls in the job, the picture simply
        // decodes. Forty rounds are an upper limit, not an exact count.
        for (uint32_t after = 0; after < 40; after++) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(after));
            HwResource *target = nullptr;
            Vc1Decoder *d = Ready(&target);
            ASSERT_NE(d, nullptr);
            // Twice: a failed discard lock is tried again once.
            simd3dkmt::FailNext(thunk, 2, STATUS_NO_MEMORY, after);
            DXVA_PictureParameters p = Picture(64, 48, 1, false);
            p.wForwardRefPictureIndex = 0;
            // Scale 0 with shift 40 is not the identity, so the picture needs the adjusting pass
            // as well as the job. This puts the allocations and locks of both under test.
            p.bBidirectionalAveragingMode = 0x10;
            p.wBitstreamFcodes = 0;
            p.wBitstreamPCEelements = 40;
            const HRESULT hr = Decode(d, p, Records({{0, 0}, {1, 0}}, false));
            // A failure that was armed but not reached would otherwise hit the next calls, so it
            // is disarmed before the engine is waited for and the picture is sent again.
            simd3dkmt::FailNext(thunk, 0, STATUS_SUCCESS);
            ASSERT_TRUE(WaitIdle());
            if (FAILED(hr)) {
                failures++;
                EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == E_FAIL) << std::hex << hr;
                EXPECT_FALSE(Status(target, 1).flags & kVc1StatusDecoded);
            }
            // The record is cleared so that the program list below belongs to the second attempt
            // alone. A pass that went out before the failure would otherwise be counted with it.
            engine_->Video().ClearRecord();
            // The same picture on the same decoder must now succeed, so buffers that were missing
            // after the failure have to be made on this call.
            EXPECT_EQ(Decode(d, p, Records({{0, 0}, {1, 0}}, false)), S_OK);
            ASSERT_TRUE(WaitIdle());
            EXPECT_TRUE(Status(target, 1).flags & kVc1StatusDecoded);
            EXPECT_EQ(Programs(d), (std::vector<uint32_t>{35, 59}));
            ASSERT_TRUE(engine_->Faults().empty()) << Faults();
            Release(d);
        }
        // Without this the test would also pass if no round had hit a call of the job.
        EXPECT_GT(failures, 0u) << "some " << name << " of the job failed";
    }
}

// ---- Pictures as the engine reconstructs them ---------------------------------------------------

// VC-1's inverse transform as the test computes it: the 8-point matrix on
// the rows, (x + 4) >> 3, then on the columns, (x + 64) >> 7 with one more
// for the lower four rows.
void TestInverseTransform(const int16_t coefficients[64], int residual[64])
{
    // Row u is the basis function of frequency u and column x the sample position. A block with
    // only coefficient 0 set to 64 gives (64 * 12 + 4) >> 3 = 96 in each sample of its first row,
    // then (12 * 96 + 64) >> 7 = 9 everywhere.
    static const int t[8][8] = {{12, 12, 12, 12, 12, 12, 12, 12},   {16, 15, 9, 4, -4, -9, -15, -16},
                                {16, 6, -6, -16, -16, -6, 6, 16},   {15, -4, -16, -9, 9, 16, 4, -15},
                                {12, -12, -12, 12, 12, -12, -12, 12}, {9, -16, 4, 15, -15, -4, 16, -9},
                                {6, -16, 16, -6, -6, 16, -16, 6},   {4, -9, 15, -16, 16, -15, 9, -4}};
    int rows[8][8];
    for (int r = 0; r < 8; r++)
        for (int x = 0; x < 8; x++) {
            // The shifts below must stay arithmetic shifts. The sums are often negative, and a
            // division by 8 or 128 would round them toward zero and give results that differ by
            // one.
            int sum = 0;
            for (int u = 0; u < 8; u++)
                sum += coefficients[8 * r + u] * t[u][x];
            rows[r][x] = (sum + 4) >> 3;
        }
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            int sum = 0;
            for (int v = 0; v < 8; v++)
                sum += t[v][y] * rows[v][x];
            // The comparison adds 1 for rows 4 to 7 before the shift. Leaving it out changes only
            // sums that lie exactly below a multiple of 128, so most blocks would still match.
            residual[8 * y + x] = (sum + 64 + (y >= 4)) >> 7;
        }
}

uint8_t TestClamp(int r)
{
    // Intra blocks are coded around 128, so a residual of 0 becomes 128. Values outside a byte are
    // cut: 200 gives 255 and -130 gives 0.
    r += 128;
    return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

// One intra progressive frame of 64 x 48 pixels (simple and main profile
// intra blocks: coefficients per 8 x 8 block, every block coded) through
// the decode entries, compared with the test's own reconstruction.
TEST_F(Vc1Test, AnIntraFrameIsReconstructedFromItsCoefficients)
{
    // The two modes get the same coefficients and must give the same picture. They differ only in
    // the unit of the size fields.
    for (const GUID *guid : {&kVc1B, &kWmv9B}) {
        SCOPED_TRACE(guid == &kVc1B ? "mode 9" : "mode 7");
        constexpr uint32_t kColumns = 4, kRows = 3, kW = 64, kH = 48;
        HwResource *target = nullptr;
        Vc1Decoder *d = Ready(&target, kW, kH, *guid);
        ASSERT_NE(d, nullptr);
        // A few low-frequency coefficients per block, varying with the block.
        std::vector<std::array<int16_t, 64>> blocks;
        HostPicture host;
        for (uint32_t mb = 0; mb < kColumns * kRows; mb++) {
            uint8_t r[16] = {};
            const uint16_t address = uint16_t(mb), type = 1, pattern = 0xFC0;
            // A coded macroblock takes six blocks of 128 bytes, 768 in all, so the offset grows by
            // 192 four-byte units per macroblock.
            const uint32_t location = uint32_t(host.residuals.size() / 4);
            std::memcpy(r, &address, 2);
            std::memcpy(r + 2, &type, 2);
            std::memcpy(r + 4, &location, 4);
            std::memcpy(r + 8, &pattern, 2);
            host.records.insert(host.records.end(), r, r + 16);
            for (uint32_t b = 0; b < 6; b++) {
                std::array<int16_t, 64> c = {};
                // Index 8 * row + column places the coefficients: 1 is the first frequency across,
                // 8 the first one down and 63 the highest in both directions. The remainders use
                // different factors for mb and b, so neighbouring blocks differ and a swapped
                // block or a transposed transform is noticed.
                c[0] = int16_t(int(mb * 29 + b * 53) % 400 - 200);
                c[1] = int16_t(int(mb * 7 + b) % 60 - 30);
                c[8] = int16_t(int(mb * 11 + 3 * b) % 50 - 25);
                c[9] = int16_t(b * 4 - 10);
                c[18] = int16_t(int(mb) - 6);
                c[63] = int16_t(b % 2 ? 9 : -7);
                blocks.push_back(c);
                const uint8_t *bytes = reinterpret_cast<const uint8_t *>(c.data());
                host.residuals.insert(host.residuals.end(), bytes, bytes + 128);
            }
        }
        DXVA_PictureParameters p = guid == &kVc1B ? Picture(kW, kH, 1) : Picture(kColumns, kRows, 1);
        // Zero announces 16-bit coefficients where Records would have sent finished 8-bit
        // residuals. The block size of 128 bytes above goes with this value.
        p.bPicSpatialResid8 = 0;
        ASSERT_EQ(Decode(d, p, host), S_OK);
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(engine_->Faults().empty()) << Faults();
        ASSERT_EQ(Runs().size(), 1u);
        // The comparison below has a meaning only if the simulation carried out the program on the
        // pixels, so that is checked first.
        EXPECT_TRUE(Runs()[0].modelRan);

        std::vector<uint8_t> surface(target->record.allocRecords[1].size);
        ASSERT_TRUE(engine_->ReadGpu(SurfaceGpu(target, 1), surface.data(), uint32_t(surface.size())));
        // The 48 luma rows fill part of one tile and chroma starts with the next, so the offset is
        // one whole tile of 16384 bytes.
        const uint32_t chroma = 128 * 128;
        uint32_t wrong = 0;
        for (uint32_t mb = 0; mb < kColumns * kRows; mb++) {
            const uint32_t mx = mb % kColumns, my = mb / kColumns;
            for (uint32_t b = 0; b < 6; b++) {
                int residual[64];
                TestInverseTransform(blocks[6 * mb + b].data(), residual);
                for (uint32_t y = 0; y < 8; y++)
                    for (uint32_t x = 0; x < 8; x++) {
                        const uint8_t want = TestClamp(residual[8 * y + x]);
                        // Blocks 0 to 3 are the luma quarters in raster order, 4 is Cb and 5 is
                        // Cr. For macroblock 5 (column 1, row 1) block 3 begins at luma sample
                        // (24, 24). The two chroma blocks share their element positions and differ
                        // only in the byte, b - 4.
                        if (b < 4) {
                            const uint32_t px = mx * 16 + (b % 2) * 8 + x, py = my * 16 + (b / 2) * 8 + y;
                            wrong += surface[LumaTileAddress(1, px, py)] != want;
                        } else {
                            // Chroma elements are Cb, Cr pairs: byte column 2x + component.
                            const uint32_t cx = mx * 8 + x, cy = my * 8 + y;
                            wrong += surface[chroma + TwoByteTileAddress(1, cx, cy) + (b - 4)] != want;
                        }
                    }
            }
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_TRUE(Status(target, 1).flags & kVc1StatusDecoded);
        Release(d);
    }
}

// Intra macroblocks of a frame in modes 8 and 10 carry 4 in bytes 10-15.
TEST_F(Vc1Test, IntraMacroblocksOfTheOverlapModesMarkTheirBlocks)
{
    // The records come from RasterIntra with bytes 10 to 15 holding their own index. Mode 9 must
    // pass them on unchanged, while mode 10 overwrites all six, one byte per block.
    for (const auto &[guid, marked] : {std::pair{&kVc1C, true}, std::pair{&kVc1B, false}}) {
        HwResource *target = nullptr;
        Vc1Decoder *d = Ready(&target, 64, 48, *guid);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(Decode(d, Picture(64, 48, 0), RasterIntra(12)), S_OK);
        ASSERT_TRUE(WaitIdle());
        const std::vector<uint32_t> constants = RunConstants(Runs()[0]);
        const std::vector<uint32_t> records = Memory(constants[26], 12 * 4);
        for (uint32_t i = 0; i < 12; i++) {
            uint8_t bytes[16];
            std::memcpy(bytes, &records[4 * i], 16);
            for (uint32_t b = 10; b < 16; b++)
                EXPECT_EQ(bytes[b], marked ? 4 : b) << i << " " << b;
        }
        Release(d);
    }
}

// The overlap smoothing as the test applies it to a reconstructed plane of
// signed samples: every vertical block edge first, then every horizontal
// one, four samples x0 x1 | x2 x3 a line through the rows of the filter
// (7 0 0 1; -1 7 1 1; 1 1 7 -1; 1 0 0 7) with rounding (4, 3, 4, 3) on
// even lines and (3, 4, 3, 4) on odd ones across vertical edges, the other
// way round across horizontal edges, each sum shifted right by 3.
void TestOverlap(std::vector<int> &plane, uint32_t w, uint32_t h)
{
    // All four samples are read before the first is written, because each result needs the old
    // values. Across an even line the samples 0 0 | 8 8 become 1 2 | 6 7: (0 + 8 + 4) >> 3 = 1, (8
    // + 8 + 3) >> 3 = 2, (56 - 8 + 4) >> 3 = 6 and (56 + 3) >> 3 = 7.
    auto smooth = [](int *x0, int *x1, int *x2, int *x3, bool even) {
        const int a = *x0, b = *x1, c = *x2, e = *x3;
        const int r0 = even ? 4 : 3, r1 = even ? 3 : 4;
        *x0 = (7 * a + e + r0) >> 3;
        *x1 = (-a + 7 * b + c + e + r1) >> 3;
        *x2 = (a + b + 7 * c - e + r0) >> 3;
        *x3 = (a + 7 * e + r1) >> 3;
    };
    // This pass must finish on the whole plane before the next one starts, since the horizontal
    // edges are smoothed from its results. Both loops begin at 8, so the border of the picture is
    // left alone.
    for (uint32_t x = 8; x < w; x += 8)
        for (uint32_t y = 0; y < h; y++) {
            int *row = &plane[y * w];
            smooth(&row[x - 2], &row[x - 1], &row[x], &row[x + 1], y % 2 == 0);
        }
    for (uint32_t y = 8; y < h; y += 8)
        for (uint32_t x = 0; x < w; x++)
            smooth(&plane[(y - 2) * w + x], &plane[(y - 1) * w + x], &plane[y * w + x], &plane[(y + 1) * w + x],
                   x % 2 == 1);
}

// An intra frame of mode 10 with overlap smoothing: reconstructed from its
// coefficients, smoothed across every block edge and saturated about 128,
// compared with the test's own.
TEST_F(Vc1Test, AnOverlappedIntraFrameIsSmoothedAcrossItsBlockEdges)
{
    constexpr uint32_t kColumns = 4, kRows = 3, kW = 64, kH = 48;
    HwResource *target = nullptr;
    Vc1Decoder *d = Ready(&target, kW, kH, kVc1C);
    ASSERT_NE(d, nullptr);
    // The planes hold signed samples before 128 is added and before clamping, because the
    // smoothing works on those values. Clamping first would change the result wherever a block
    // exceeds the byte range.
    std::vector<int> luma(kW * kH), cb(kW * kH / 4), cr(kW * kH / 4);
    HostPicture host;
    for (uint32_t mb = 0; mb < kColumns * kRows; mb++) {
        uint8_t r[16] = {};
        const uint16_t address = uint16_t(mb), type = 1, pattern = 0xFC0;
        const uint32_t location = uint32_t(host.residuals.size() / 4);
        std::memcpy(r, &address, 2);
        std::memcpy(r + 2, &type, 2);
        std::memcpy(r + 4, &location, 4);
        std::memcpy(r + 8, &pattern, 2);
        host.records.insert(host.records.end(), r, r + 16);
        const uint32_t mx = mb % kColumns, my = mb / kColumns;
        for (uint32_t b = 0; b < 6; b++) {
            std::array<int16_t, 64> c = {};
            // Large steps between blocks, so that the edges are smoothed visibly.
            c[0] = int16_t(int(mb * 97 + b * 131) % 900 - 450);
            c[1] = int16_t(int(b * 9 + mb) % 40 - 20);
            c[8] = int16_t(int(mb * 5) % 30 - 15);
            const uint8_t *bytes = reinterpret_cast<const uint8_t *>(c.data());
            host.residuals.insert(host.residuals.end(), bytes, bytes + 128);
            int residual[64];
            // The test's own planes are filled in the same loop that builds the buffer sent to the
            // decoder, so both start from identical coefficients.
            TestInverseTransform(c.data(), residual);
            for (uint32_t y = 0; y < 8; y++)
                for (uint32_t x = 0; x < 8; x++) {
                    const int v = residual[8 * y + x];
                    if (b < 4)
                        luma[(my * 16 + (b / 2) * 8 + y) * kW + mx * 16 + (b % 2) * 8 + x] = v;
                    else
                        (b == 4 ? cb : cr)[(my * 8 + y) * (kW / 2) + mx * 8 + x] = v;
                }
        }
    }
    // The chroma planes are half as wide and high but are smoothed on the same grid of 8 samples,
    // since their transform blocks are also 8 x 8.
    TestOverlap(luma, kW, kH);
    TestOverlap(cb, kW / 2, kH / 2);
    TestOverlap(cr, kW / 2, kH / 2);
    DXVA_PictureParameters p = Picture(kW, kH, 1);
    p.bPicSpatialResid8 = 0;
    p.bPicDeblocked = 0x40;
    ASSERT_EQ(Decode(d, p, host), S_OK);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(engine_->Faults().empty()) << Faults();
    // Program 34 must follow the job. It works on the unclamped samples the job left and writes
    // the finished picture.
    ASSERT_EQ(Programs(d), (std::vector<uint32_t>{59, 34}));
    for (const simhw::VideoUnitRun &u : Runs())
        EXPECT_TRUE(u.modelRan);
    std::vector<uint8_t> surface(target->record.allocRecords[1].size);
    ASSERT_TRUE(engine_->ReadGpu(SurfaceGpu(target, 1), surface.data(), uint32_t(surface.size())));
    uint32_t wrong = 0, smoothed = 0;
    for (uint32_t y = 0; y < kH; y++)
        for (uint32_t x = 0; x < kW; x++)
            wrong += surface[LumaTileAddress(1, x, y)] != TestClamp(luma[y * kW + x]);
    for (uint32_t y = 0; y < kH / 2; y++)
        for (uint32_t x = 0; x < kW / 2; x++) {
            const uint32_t at = 128 * 128 + TwoByteTileAddress(1, x, y);
            // The expected value is clamped only here, after the smoothing. Cb and Cr are adjacent
            // bytes of one element.
            wrong += surface[at] != TestClamp(cb[y * (kW / 2) + x]);
            wrong += surface[at + 1] != TestClamp(cr[y * (kW / 2) + x]);
        }
    EXPECT_EQ(wrong, 0u);
    // The smoothing changed the samples next to the edges.
    std::vector<int> plain(kW * kH);
    // The picture is reconstructed once more from the sent coefficients without smoothing, and the
    // samples that differ from the surface are counted. If the steps between blocks were too small
    // to matter, the comparison above would prove little.
    for (uint32_t mb = 0; mb < kColumns * kRows; mb++)
        for (uint32_t b = 0; b < 4; b++) {
            std::array<int16_t, 64> c = {};
            std::memcpy(c.data(), host.residuals.data() + (6 * mb + b) * 128, 128);
            int residual[64];
            TestInverseTransform(c.data(), residual);
            const uint32_t mx = mb % kColumns, my = mb / kColumns;
            for (uint32_t y = 0; y < 8; y++)
                for (uint32_t x = 0; x < 8; x++)
                    smoothed += surface[LumaTileAddress(1, mx * 16 + (b % 2) * 8 + x, my * 16 + (b / 2) * 8 + y)] !=
                                TestClamp(residual[8 * y + x]);
        }
    EXPECT_GT(smoothed, 100u);
}

// Profile 324 keeps groups of two pictures on a target of more than five surfaces.
class Vc1Profile324Test : public Vc1Test
{
  protected:
    // The fixture's id is set in the constructor, which runs before SetUp, so it is in place when
    // the device is started.
    Vc1Profile324Test() { appId_ = 324; }
};

TEST_F(Vc1Profile324Test, MoreThanFiveSurfacesStillTakePathOne)
{
    // Ten surfaces would give groups of four without this profile, so that case shows the effect.
    // Six and five would take pairs in any case and show that the profile does not disturb them.
    for (const uint32_t surfaces : {6u, 10u, 5u}) {
        SCOPED_TRACE(surfaces);
        Vc1Decoder *d = Decoder(kVc1D, 64, 48);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(64, 48, surfaces);
        ASSERT_EQ(SetTarget(d, target, 0), S_OK);
        EXPECT_EQ(d->m_DecodePath, kVc1PathPairs);
        Release(d);
    }
}

// The trace log's line for the settled path.
class Vc1TraceTest : public Vc1Test
{
  protected:
    // This replaces the usual start of the fixture with one that has the trace option set to 1.
    void SetUp() override { SetUpProfiled({{"QxGDW_VIDEO_DXVATrace", 1}}); }
    static std::string Log()
    {
        // The file is opened as binary so that the line ends stay as "\r\n", which the expected
        // text contains. If the file does not exist the result is an empty string, and the search
        // below then fails.
        std::ifstream in(sim::sandbox::HostPath("c:\\qxdxva.log"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(Vc1TraceTest, TheSettledPathIsLoggedOnce)
{
    Vc1Decoder *d = Decoder(kVc1D, 64, 48);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(64, 48, 10);
    ASSERT_EQ(SetTarget(d, target, 0), S_OK);
    // The second call sets another surface of the same target. It must not log again, since the
    // path is settled by then.
    ASSERT_EQ(SetTarget(d, target, 1), S_OK);
    const std::string log = Log();
    const std::string line = "****** RtNum = 10, m_DecodePath = 2 ****** \r\n";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    // The first search looks for the same line again and the second for any other line about the
    // path, so a repeated message with another number is also caught.
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "once per decoder";
    EXPECT_EQ(log.find("m_DecodePath", at + line.size()), std::string::npos);
}

// Damaged pictures: random parameters, records and buffer sizes never
// fault the engine, never reach outside the job's memory and never crash;
// each answer is a success or a refusal, and a good picture decodes after.
TEST_F(Vc1Test, DamagedPicturesNeverFaultTheEngine)
{
    std::mt19937 rng(216);
    HwResource *target = nullptr;
    Vc1Decoder *d = Ready(&target, 64, 48, kVc1C);
    ASSERT_NE(d, nullptr);
    // A second, larger target: the intermediate pair stays the first's size.
    HwResource *larger = Target(256, 192);
    ASSERT_NE(larger, nullptr);
    uint32_t decoded = 0, refused = 0;
    // Most fields take a valid value in most rounds and a bad one now and then. If every field
    // were random, nearly all pictures would be refused at the first check and the later steps
    // would never run.
    for (int round = 0; round < 150; round++) {
        SCOPED_TRACE(round);
        const bool large = rng() % 3 == 0;
        // The switch between targets of different size happens between pictures on one decoder,
        // which makes the sized buffers and the adjust pair meet pictures they were not made for.
        ASSERT_EQ(SetTarget(d, large ? larger : target, 0), S_OK);
        const uint32_t w = large ? 256 : 64, h = large ? 192 : 48;
        DXVA_PictureParameters p = Picture(w, h, rng() % 8 == 0 ? 4 : rng() % 4, rng() % 2 == 0);
        p.wForwardRefPictureIndex = uint16_t(rng() % 8 == 0 ? rng() % 40 : rng() % 4);
        p.wBackwardRefPictureIndex = uint16_t(rng() % 3 == 0 ? rng() % 40 : 0xFFFF);
        p.wDeblockedPictureIndex = uint16_t(rng() % 8 == 0 ? 5 : rng() % 4);
        p.wPicWidthInMBminus1 = uint16_t(rng() % 4 == 0 ? rng() % 300 : w - 1);
        p.wPicHeightInMBminus1 = uint16_t(rng() % 4 == 0 ? rng() % 300 : h - 1);
        p.bPicStructure = uint8_t(rng() % 8 == 0 ? 0 : 1 + rng() % 3);
        p.bPicExtrapolation = uint8_t(1 + rng() % 2);
        p.bPicDeblocked = uint8_t(rng());
        p.bBidirectionalAveragingMode = uint8_t(rng());
        p.bSecondField = uint8_t(rng() % 2);
        p.bPicSpatialResid8 = uint8_t(rng() % 2);
        p.wBitstreamFcodes = uint16_t(rng());
        p.wBitstreamPCEelements = uint16_t(rng());
        // The stride follows the parameter just chosen, so the records line up with the picture
        // type even when their contents are random.
        const uint32_t R = p.bPicIntra ? 16 : 32;
        std::vector<uint8_t> records(R * (rng() % 16), 0);
        for (uint8_t &b : records)
            b = uint8_t(rng());
        for (size_t i = 0; i + R <= records.size(); i += R) {
            // The address is kept between 0 and 13, so on the small picture only 12 and 13 lie
            // outside. Clearing bytes 5 and 6 leaves a residual offset below 256, which is within
            // the first 1024 bytes. Byte 7, the skip count, stays random on purpose.
            records[i] = uint8_t(rng() % 14), records[i + 1] = 0; // mostly inside the picture
            records[i + 5] = records[i + 6] = 0;
        }
        // One round in four has a random residual length up to 3999 bytes, so that blocks can run
        // past the data. The others have 12000 bytes.
        std::vector<uint8_t> residuals(rng() % 4 == 0 ? rng() % 4000 : 12000, 0x11);
        std::vector<Sent> sent = {{kPicParams, Bytes(p)}, {kMacroblocks, records}, {kResidual, residuals}};
        if (rng() % 2)
            sent.push_back({kDeblocking, std::vector<uint8_t>(rng() % 100, 0x5A)});
        const HRESULT hr = Execute(d, sent);
        EXPECT_TRUE(hr == S_OK || hr == E_INVALIDARG || hr == E_FAIL) << std::hex << hr;
        (SUCCEEDED(hr) ? decoded : refused)++;
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(engine_->Faults().empty()) << Faults();
        // A decoded picture's job reached the engine: the kernel driver
        // refused none of its submissions.
        if (SUCCEEDED(hr)) {
            EXPECT_FALSE(engine_->Video().Starts().empty());
        }
        // A dropped access would not show as an engine fault, so it is checked separately for
        // every start.
        for (const simhw::VideoStart &s : engine_->Video().Starts())
            EXPECT_EQ(s.reachDropped, 0u) << "an engine access outside the job's memory";
        engine_->Video().ClearRecord();
    }
    // Both outcomes must have occurred. Otherwise the rounds would have tested only the refusals
    // or only good pictures.
    EXPECT_GT(decoded, 0u);
    EXPECT_GT(refused, 0u);
    // Either target may be the current one after the last round. The picture of 64 x 48 fits both,
    // and the record was cleared at the end of the loop.
    ASSERT_EQ(Decode(d, Picture(64, 48, 1), RasterIntra(12)), S_OK);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Programs(d), std::vector<uint32_t>{59});
}

// VC-1's loop filter as the test applies it to a decoded plane of bytes:
// all horizontal block edges, then all vertical ones, in segments of four
// lines decided by their third line; a line p1..p8 across the edge is
// filtered when a0 = (2 (p3 - p6) - 5 (p4 - p5) + 4) >> 3 is smaller in
// size than PQUANT, min(|a1|, |a2|) (a1, a2 the same sums on p1..p4 and
// p5..p8) is smaller than |a0| and clip = (p4 - p5) / 2 is not 0; then
// d = 5 (min - |a0|) / 8 with a0's sign, clamped between 0 and clip, moves
// p4 by -d and p5 by +d.
bool TestFilterLine(std::vector<int> &plane, const uint32_t at[8], int pquant)
{
    // 'at' holds the plane indexes of the eight samples across the edge, so the same code serves
    // both directions. With 10 10 10 10 | 14 14 14 14 and PQUANT 9, a0 is 16 >> 3 = 2, a1 and a2
    // are 0 and clip is -2. Then d = 5 * (0 - 2) / 8 = -1 and the middle samples become 11 and 13.
    int p[8];
    for (int i = 0; i < 8; i++)
        p[i] = plane[at[i]];
    const int a0 = (2 * (p[2] - p[5]) - 5 * (p[3] - p[4]) + 4) >> 3;
    if (std::abs(a0) >= pquant)
        return false;
    const int a1 = (2 * (p[0] - p[3]) - 5 * (p[1] - p[2]) + 4) >> 3;
    const int a2 = (2 * (p[4] - p[7]) - 5 * (p[5] - p[6]) + 4) >> 3;
    const int a3 = std::min(std::abs(a1), std::abs(a2));
    if (a3 >= std::abs(a0))
        return false;
    // The division rounds toward zero, so a step of one between the two middle samples gives 0 and
    // the line is left as it is.
    const int clip = (p[3] - p[4]) / 2;
    if (clip == 0)
        return false;
    // 5 (sign(a0) a3 - a0) / 8, rounded toward zero.
    const int signedA3 = a0 < 0 ? -a3 : a3;
    // Here the division by 8 must round toward zero, unlike the shifts above, which round down.
    // -10 / 8 gives -1, while -10 >> 3 would give -2.
    int d = 5 * (signedA3 - a0) / 8;
    if (clip > 0)
        d = d < 0 ? 0 : d > clip ? clip : d;
    else
        d = d > 0 ? 0 : d < clip ? clip : d;
    plane[at[3]] = p[3] - d;
    plane[at[4]] = p[4] + d;
    // The result tells TestLoopFilter whether this line was changed. For the third line of a
    // segment that decides about the other three.
    return true;
}

void TestLoopFilter(std::vector<int> &plane, uint32_t w, uint32_t h, int pquant)
{
    // The first round treats the horizontal edges of the whole plane, the second the vertical ones
    // using the samples already changed. Swapping the two gives different values where edges
    // cross.
    for (int vertical = 0; vertical < 2; vertical++) {
        const uint32_t across = vertical ? w : h, along = vertical ? h : w;
        for (uint32_t edge = 8; edge < across; edge += 8)
            for (uint32_t start = 0; start < along; start += 4) {
                // The lambda lists the eight positions of line n. Index 3 is the last sample
                // before the edge and index 4 the first one behind it, matching p[3] and p[4] in
                // TestFilterLine.
                auto line = [&](uint32_t n, uint32_t at[8]) {
                    for (uint32_t i = 0; i < 8; i++)
                        at[i] = vertical ? (start + n) * w + edge - 4 + i : (edge - 4 + i) * w + start + n;
                };
                uint32_t at[8];
                line(2, at);
                if (!TestFilterLine(plane, at, pquant))
                    continue;
                for (uint32_t n : {0u, 1u, 3u}) {
                    line(n, at);
                    TestFilterLine(plane, at, pquant);
                }
            }
    }
}

// An intra frame whose decoder filters it (no deblocking data: every inner
// block edge), compared with the test's own filter of its own
// reconstruction.
TEST_F(Vc1Test, ALoopFilteredIntraFrameMatchesTheTestsFilter)
{
    constexpr uint32_t kColumns = 4, kRows = 3, kW = 64, kH = 48;
    constexpr int kPquant = 9;
    HwResource *target = nullptr;
    Vc1Decoder *d = Ready(&target, kW, kH, kVc1B);
    ASSERT_NE(d, nullptr);
    std::vector<int> luma(kW * kH), cb(kW * kH / 4), cr(kW * kH / 4);
    HostPicture host;
    // The fixed seed keeps the picture the same in every run, which the lower limit on changed
    // samples at the end depends on.
    std::mt19937 rng(9);
    for (uint32_t mb = 0; mb < kColumns * kRows; mb++) {
        uint8_t r[16] = {};
        const uint16_t address = uint16_t(mb), type = 1, pattern = 0xFC0;
        const uint32_t location = uint32_t(host.residuals.size() / 4);
        std::memcpy(r, &address, 2);
        std::memcpy(r + 2, &type, 2);
        std::memcpy(r + 4, &location, 4);
        std::memcpy(r + 8, &pattern, 2);
        host.records.insert(host.records.end(), r, r + 16);
        const uint32_t mx = mb % kColumns, my = mb / kColumns;
        for (uint32_t b = 0; b < 6; b++) {
            // Gentle steps between blocks, some texture inside them.
            std::array<int16_t, 64> c = {};
            // The first coefficient stays between -60 and 59. Large steps between blocks would
            // push a0 above PQUANT, and the filter would take them for real edges and leave them.
            c[0] = int16_t(int(rng() % 120) - 60);
            c[1] = int16_t(int(rng() % 24) - 12);
            c[8] = int16_t(int(rng() % 24) - 12);
            if (rng() % 3 == 0)
                c[9] = int16_t(int(rng() % 200) - 100);
            const uint8_t *bytes = reinterpret_cast<const uint8_t *>(c.data());
            host.residuals.insert(host.residuals.end(), bytes, bytes + 128);
            int residual[64];
            TestInverseTransform(c.data(), residual);
            for (uint32_t y = 0; y < 8; y++)
                for (uint32_t x = 0; x < 8; x++) {
                    // The value is clamped before it is stored, in contrast to the overlap test:
                    // the loop filter works on finished bytes.
                    const int v = TestClamp(residual[8 * y + x]);
                    if (b < 4)
                        luma[(my * 16 + (b / 2) * 8 + y) * kW + mx * 16 + (b % 2) * 8 + x] = v;
                    else
                        (b == 4 ? cb : cr)[(my * 8 + y) * (kW / 2) + mx * 8 + x] = v;
                }
        }
    }
    // The copy is taken before the filter runs, so the test can later count how many samples the
    // filter moved.
    const std::vector<int> unfiltered = luma;
    TestLoopFilter(luma, kW, kH, kPquant);
    TestLoopFilter(cb, kW / 2, kH / 2, kPquant);
    TestLoopFilter(cr, kW / 2, kH / 2, kPquant);
    DXVA_PictureParameters p = Picture(kW, kH, 1);
    p.bPicSpatialResid8 = 0;
    p.bPicDeblocked = 2;
    // bReservedBits carries PQUANT to the filter. It must be the value given to TestLoopFilter, or
    // other lines would be filtered.
    p.bReservedBits = kPquant;
    ASSERT_EQ(Decode(d, p, host), S_OK);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(engine_->Faults().empty()) << Faults();
    ASSERT_EQ(Programs(d), (std::vector<uint32_t>{59, 49, 55}));
    for (const simhw::VideoUnitRun &u : Runs())
        EXPECT_TRUE(u.modelRan);
    std::vector<uint8_t> surface(target->record.allocRecords[1].size);
    ASSERT_TRUE(engine_->ReadGpu(SurfaceGpu(target, 1), surface.data(), uint32_t(surface.size())));
    // 'wrong' compares the engine with the test, while 'changed' compares the test's planes before
    // and after filtering. It makes sure that the agreement is not just that of two unfiltered
    // pictures.
    uint32_t wrong = 0, changed = 0;
    for (uint32_t y = 0; y < kH; y++)
        for (uint32_t x = 0; x < kW; x++) {
            wrong += surface[LumaTileAddress(1, x, y)] != luma[y * kW + x];
            changed += luma[y * kW + x] != unfiltered[y * kW + x];
        }
    for (uint32_t y = 0; y < kH / 2; y++)
        for (uint32_t x = 0; x < kW / 2; x++) {
            const uint32_t at = 128 * 128 + TwoByteTileAddress(1, x, y);
            wrong += surface[at] != cb[y * (kW / 2) + x];
            wrong += surface[at + 1] != cr[y * (kW / 2) + x];
        }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(changed, 40u) << "the filter had edges to work on";
}

// A larger picture after a smaller one gets buffers of its own size.
TEST_F(Vc1Test, ALargerPictureRemakesTheSizedBuffers)
{
    HwResource *target = nullptr;
    Vc1Decoder *d = Ready(&target, 64, 48);
    ASSERT_NE(d, nullptr);
    // The first picture uses only part of the target, so the decoder sizes its buffers for four
    // macroblocks, not for the surface.
    ASSERT_EQ(Decode(d, Picture(32, 32, 0), RasterIntra(4)), S_OK);
    ASSERT_TRUE(WaitIdle());
    const uint32_t small = d->work.mbInfo.size;
    const std::vector<uint32_t> smallTable = Words(d->work.mbAddressTable);
    engine_->Video().ClearRecord();
    // This picture needs three times as many records on the same decoder. Keeping the old buffers
    // would let the job write past them, which the empty fault list rules out.
    ASSERT_EQ(Decode(d, Picture(64, 48, 1), RasterIntra(12)), S_OK);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(engine_->Faults().empty()) << Faults();
    EXPECT_EQ(Programs(d), std::vector<uint32_t>{59});
    EXPECT_GE(d->work.mbInfo.size, 12u * 64);
    EXPECT_GE(d->work.mbInfo.size, small);
    // The address table follows the new width: macroblock (0, 1) of a
    // picture four macroblocks wide is the fifth entry.
    const std::vector<uint32_t> table = Words(d->work.mbAddressTable);
    // Each entry has two words, so the fifth entry is at word 8 and the third at word 4. Both are
    // the macroblock at (0, 16), whose address is 512: y = 16 has only bit 4 set, and that lands
    // on address bit 9.
    EXPECT_EQ(table[2 * 4], LumaTileAddress(1, 0, 16));
    EXPECT_EQ(smallTable[2 * 2], LumaTileAddress(1, 0, 16)) << "two macroblocks wide before";
}

// The intermediate pair is made for the first target: a later, larger
// target's pictures that need an adjusted reference are refused, the
// others decode.
TEST_F(Vc1Test, APairMadeForASmallerTargetIsNotRunOver)
{
    Vc1Decoder *d = Decoder(kVc1B, 64, 48);
    ASSERT_NE(d, nullptr);
    // This first target fixes the pair at 32 x 32. Setting the larger one afterwards does not make
    // a new pair.
    HwResource *small = Target(32, 32);
    ASSERT_EQ(SetTarget(d, small, 0), S_OK);
    HwResource *large = Target(256, 256);
    ASSERT_EQ(SetTarget(d, large, 0), S_OK);
    ASSERT_TRUE(WaitIdle());
    engine_->Video().ClearRecord();
    DXVA_PictureParameters p = Picture(256, 256, 1, false);
    p.wForwardRefPictureIndex = 0;
    p.bBidirectionalAveragingMode = 0x10;
    p.wBitstreamFcodes = 0, p.wBitstreamPCEelements = 40;
    // Scale 0 and shift 40 call for an adjusted copy of a 256 x 256 reference, which the pair
    // cannot hold. The picture is refused before anything starts, so no partial pass writes beyond
    // the slot.
    EXPECT_EQ(Decode(d, p, Records({{0, 0}}, false)), E_FAIL);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(engine_->Video().Starts().empty());
    EXPECT_FALSE(Status(large, 1).flags & kVc1StatusDecoded);
    // Without the compensation bit the same picture needs no slot and decodes.
    p.bBidirectionalAveragingMode = 0;
    EXPECT_EQ(Decode(d, p, Records({{0, 0}}, false)), S_OK);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(engine_->Faults().empty()) << Faults();
    EXPECT_EQ(Programs(d), std::vector<uint32_t>{59});
    // A reference marked as adjusted is still read from the target.
    MutableStatus(large, 0).flags |= kVc1StatusAdjusted;
    engine_->Video().ClearRecord();
    EXPECT_EQ(Decode(d, p, Records({{0, 0}}, false)), S_OK);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Programs(d), std::vector<uint32_t>{59});
    const std::vector<uint32_t> desc = RunDescriptors(Runs()[0], 6);
    EXPECT_EQ(desc[0] & 0x3FFFF, SurfaceGpu(large, 0) >> 14);
}

// ---- The bitstream mode ------------------------------------------------------------------

// An advanced-profile progressive I frame as the test writes it: the frame
// start code, PTYPE I, RNDCTRL, PQINDEX 9, the ACPRED plane raw, TRANSACFRM
// 0, TRANSACFRM2, TRANSDCTAB 1, then macroblock bits up to 'bytes' in all.
struct CodedPicture {
    std::vector<uint8_t> data;
    // The number of bits before the first macroblock. The thread records point at this position,
    // so the tests compute their byte and bit offsets from it.
    uint32_t headerBits = 0;
};
CodedPicture IntraFrame(uint32_t bytes = 16, uint32_t transAcFrm2 = 0)
{
    // With TRANSACFRM2 0 the fields take 32 + 3 + 1 + 5 + 1 + 4 + 1 + 1 + 1 = 49 bits. The
    // macroblock data then begin in byte 6 at bit 1. The two longer codes for TRANSACFRM2 make it
    // 50.
    BitWriter b;
    b.Put(0x10D, 32);
    b.Put("110"), b.Put(1, 1), b.Put(9, 5);
    b.Put(0, 1), b.Put("0000");
    b.Put("0");
    b.Put(transAcFrm2 == 0 ? "0" : transAcFrm2 == 1 ? "10" : "11");
    b.Put(1, 1);
    CodedPicture c;
    c.headerBits = uint32_t(b.bits.size());
    // Two bits are added at a time, and 49 is odd, so 16 bytes end at 129 bits and Pack returns 17
    // bytes. The resize below cuts them back to the length asked for. The filler has no run of
    // zeros, so emulation removal leaves it alone.
    while (b.bits.size() < bytes * 8)
        b.Put("10");
    c.data = b.Pack();
    c.data.resize(bytes);
    return c;
}

DXVA_PictureParameters VldPicture(uint32_t decoded, uint32_t forward = 0xFFFF)
{
    DXVA_PictureParameters p = Picture(64, 48, decoded);
    // Bit 3 announces the advanced profile, for which the size is sent in pixels. It also has to
    // match the header that IntraFrame writes.
    p.bBidirectionalAveragingMode = 8;
    p.bPicOverflowBlocks = 0xC0;
    p.bPicSpatialResid8 = 0;
    p.wForwardRefPictureIndex = uint16_t(forward);
    // The value has no meaning for these pictures and is easy to recognise. It must come back as
    // rangeWord in the status entry once the picture is reconstructed.
    p.bPicOBMC = 0x5A;
    return p;
}

std::vector<Sent> VldCall(const DXVA_PictureParameters &p, const std::vector<uint8_t> &data,
                          std::vector<DXVA_SliceInfo> slices = {})
{
    // Without a slice list a single slice covers the whole bitstream from byte 0. Tests of bad
    // slice tables pass their own list, which is sent as it is.
    if (slices.empty()) {
        DXVA_SliceInfo e = {};
        e.dwSliceBitsInBuffer = uint32_t(data.size() * 8);
        slices.push_back(e);
    }
    return {{kPicParams, Bytes(p)}, {kSlices, SliceBytes(slices)}, {kBitstream, data}};
}

// This fixture adds what the bitstream mode needs: pictures go out in groups, so the tests look at
// which units started after each call. They take the engine's record call by call and do not read
// it once at the end.
class Vc1VldTest : public Vc1Test
{
  protected:
    Vc1Decoder *Vld(HwResource **target, uint32_t surfaces = 4)
    {
        return Ready(target, 64, 48, kVc1D, surfaces);
    }
    // The starts since the last call, each with its units.
    std::vector<simhw::VideoStart> TakeStarts()
    {
        // The engine must be idle before the record is copied, or late starts would be missing
        // here and turn up in the next call's list. Clearing it afterwards makes each list belong
        // to the calls since the last one.
        EXPECT_TRUE(WaitIdle());
        std::vector<simhw::VideoStart> starts = engine_->Video().Starts();
        engine_->Video().ClearRecord();
        return starts;
    }
    static std::vector<std::vector<uint32_t>> Units(const std::vector<simhw::VideoStart> &starts)
    {
        // The nesting is kept on purpose: {{0}, {3}} is two starts one after the other and {{2,
        // 3}} one start with two units.
        std::vector<std::vector<uint32_t>> out;
        for (const simhw::VideoStart &s : starts) {
            std::vector<uint32_t> u;
            for (const simhw::VideoUnitRun &run : s.units)
                u.push_back(run.unit);
            out.push_back(u);
        }
        return out;
    }
    static const simhw::VideoUnitRun *UnitRun(const std::vector<simhw::VideoStart> &starts, uint32_t unit)
    {
        // The pointer leads into the vector passed in, so that vector must live as long as the
        // pointer is used. The first run of the unit is returned, and null if there is none.
        for (const simhw::VideoStart &s : starts)
            for (const simhw::VideoUnitRun &run : s.units)
                if (run.unit == unit)
                    return &run;
        return nullptr;
    }
    // Picture i of a sequence of I frames, decoded into surface i.
    HRESULT Frame(Vc1Decoder *d, uint32_t i, uint32_t forward = 0xFFFF)
    {
        return Execute(d, VldCall(VldPicture(i, forward), IntraFrame().data));
    }
    uint32_t Adjust(Vc1Decoder *d, uint32_t slot) { return Gpu(d->adjustPair->allocRecords[slot]); }
};

// Which passes each call submits, and the pending bit of each group, on
// both decode paths and at the deferred step.
TEST_F(Vc1VldTest, GroupsGoOutAsTheyCompleteAndTheDeferredStepFinishesThem)
{
    using Lists = std::vector<std::vector<uint32_t>>;
    // Units 0 and 3 of one request start one after the other.
    const Lists none, vld = {{0}}, both = {{0}, {3}};
    // In groups of two, picture 1 completes a group and sends its VLD pass. Picture 3 sends the
    // VLD pass of 2 and 3 and also the reconstruction of 0 and 1. The deferred step finishes what
    // is left: with five pictures that is the reconstruction of 2 and 3, then both passes for
    // picture 4. An incomplete first group goes out one picture at a time.
    struct Case {
        uint32_t surfaces, pictures;
        std::vector<Lists> perPicture;
        Lists deferred;
    } cases[] = {
        {6, 4, {none, vld, none, both}, {{3}}},
        {6, 5, {none, vld, none, both, none}, {{3}, {0}, {3}}},
        {10, 8, {none, none, none, vld, none, none, none, both}, {{3}}},
        {10, 5, {none, none, none, vld, none}, {{3}, {0}, {3}}},
        {10, 3, {none, none, none}, {{0}, {3}, {0}, {3}, {0}, {3}}},
    };
    for (const bool hardware : {false, true})
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (hardware ? "hardware path, " : "software path, ") << c.surfaces
                                        << " surfaces, " << c.pictures << " pictures");
        // The option has to be set before the decoder is made, as the check of vc1HardwarePath
        // below confirms. Both paths must submit the same sequence of units.
        SeedOption("QxGDW_VIDEO_H264HwAesPath", hardware ? 1 : 0);
        HwResource *target = nullptr;
        Vc1Decoder *d = Vld(&target, c.surfaces);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(vc1HardwarePath(d), hardware);
        const uint32_t g = c.surfaces <= 9 ? 2 : 4;
        EXPECT_EQ(d->m_DecodePath, g == 2 ? 1 : 2);
        for (uint32_t i = 0; i < c.pictures; i++) {
            SCOPED_TRACE(i);
            ASSERT_EQ(Frame(d, i), S_OK);
            EXPECT_EQ(Units(TakeStarts()), c.perPicture[i]);
            // The ring holds two groups, one being collected and one waiting for its
            // reconstruction, so it has 4 or 8 slots.
            EXPECT_EQ(d->head.codecByte, 2 * g);
            EXPECT_TRUE(Status(target, i).flags & kVc1StatusDecoded);
            // A group is pending until the next one completes.
            for (uint32_t k = 0; k <= i; k++) {
                // With groups of two and i = 3, two groups are complete and k / 2 < 1 holds for
                // pictures 0 and 1. Those two are no longer pending, while 2 and 3 are until the
                // next group completes.
                const bool reconstructed = (i + 1) / g >= 2 && k / g < (i + 1) / g - 1;
                EXPECT_EQ(bool(Status(target, k).flags & kVc1StatusPending), !reconstructed) << "surface " << k;
            }
        }
        EXPECT_EQ(d->head.pictureCounter, c.pictures);
        // After this step the counter is 0, so the next picture starts a new group in slot 0.
        EXPECT_EQ(d->head.ops->deferredStep(&d->head), S_OK);
        EXPECT_EQ(Units(TakeStarts()), c.deferred);
        EXPECT_EQ(d->head.pictureCounter, 0u);
        EXPECT_EQ(Faults(), "");
        Release(d);
    }
}

// Picture 1 sends the VLD pass of pictures 0 and 1: constant buffer A, one
// thread record per slice (latest picture first), the parameter block and
// the AC copies, as the engine read them.
TEST_F(Vc1VldTest, TheVldPassAsTheEngineReadIt)
{
    HwResource *target = nullptr;
    Vc1Decoder *d = Vld(&target);
    ASSERT_NE(d, nullptr);
    const CodedPicture coded = IntraFrame(24);
    ASSERT_EQ(Execute(d, VldCall(VldPicture(0), coded.data)), S_OK);
    ASSERT_EQ(Execute(d, VldCall(VldPicture(1), coded.data)), S_OK);
    const std::vector<simhw::VideoStart> starts = TakeStarts();
    const simhw::VideoUnitRun *run = UnitRun(starts, 0);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(engine_->CopiedFrom(run->kernelAddress), Gpu(d->work.program) + vc1ProgramOffset(d, 6)) << "region 6";
    const std::vector<uint32_t> a = RunConstants(*run);
    // The first 204 words are copied from the fixed block unchanged. Word 204 is the first that
    // holds a buffer address, and word 399 is compared again to check the end of the block.
    EXPECT_EQ(std::vector<uint32_t>(a.begin(), a.begin() + 204), std::vector<uint32_t>(vc1FixedBlock(), vc1FixedBlock() + 204));
    EXPECT_EQ(a[204], Gpu(d->work.codeTables));
    EXPECT_EQ(a[316], Gpu(d->work.vldContext));
    EXPECT_EQ(a[399], vc1FixedBlock()[399]);

    const std::vector<uint32_t> t = RunThreads(*run);
    ASSERT_EQ(t.size(), 2u * 16);
    // 24 bytes less the 49 header bits leave 143 bits, which word 4 of the thread record rounds up
    // to 18 bytes.
    const uint32_t bits = uint32_t(coded.data.size() * 8) - coded.headerBits;
    for (uint32_t p = 0; p < 2; p++) {
        SCOPED_TRACE(p);
        // Two numberings meet here. Bitstream, indexA and indexB go by position in the pass,
        // latest picture first. The residual and property buffers go by ring slot, so position 0
        // belongs to slot 1.
        const uint32_t slot = 1 - p; // buffer index 0 is the latest picture
        // Words 0 and 1 split the start position into a byte address and a bit within it, byte 6
        // and bit 1 for a header of 49 bits. Word 3 is the number of macroblocks, and word 11 the
        // combined size of the two AC tables, 448 + 496.
        const uint32_t expected[16] = {Gpu(d->work.bitstream[p]) + (coded.headerBits >> 3),
                                       coded.headerBits & 7,
                                       0,
                                       12,
                                       (bits + 7) >> 3,
                                       Gpu(d->work.residualData[slot]),
                                       Gpu(d->work.mbProperty[slot]),
                                       0,
                                       Gpu(d->work.indexA[p]),
                                       Gpu(d->work.indexB[p]),
                                       3,
                                       448 + 496,
                                       0,
                                       0,
                                       0,
                                       p};
        EXPECT_EQ(std::vector<uint32_t>(t.begin() + 16 * p, t.begin() + 16 * p + 16),
                  std::vector<uint32_t>(expected, expected + 16));
        // The bitstream the records point into.
        const std::vector<uint32_t> copy = Words(d->work.bitstream[p]);
        EXPECT_EQ(std::memcmp(copy.data(), coded.data.data(), coded.data.size()), 0);

        // The parameter block: the header result r as staged, the coding
        // sets of an I picture with PQINDEX 9 and TRANSACFRM2 0 (2 and 3).
        const uint32_t *r = d->stagedHeader[slot]->words;
        // 'half' depends on the parsed header word 13 and lowers words 8 and 9 by one together.
        // Taking it from the staged header keeps the expectation tied to what the decoder parsed.
        const uint32_t half = r[13] <= 1 ? 1 : 0;
        const std::vector<uint32_t> w = Words(d->work.indexA[p]);
        // Words taken from r are passed on or scaled into an offset, for instance r[21] * 428 +
        // 1280. Words 36 and 37 are the offsets of the intra and inter AC tables, so the 448 in
        // word 37 is the length of the first table. Words 80 to 224 are checked at single entries
        // of each copied set.
        const std::pair<uint32_t, uint32_t> words[] = {
            {0, 3},
            {1, 0},
            {2, 0},
            {4, 3},
            {5, 4},
            {7, r[13]},
            {8, 9 - half},
            {9, 8 - half},
            {10, 256 | (128 << 16)},
            {11, 511 | (255 << 16)},
            {16, 256},
            {17, 64},
            {20, r[20] * 52},
            {21, r[21] * 428 + 1280},
            {22, r[22] * 200 + 8192},
            {25, 9},
            {26, 0},
            {36, 0},
            {37, 448},
            {38, 380 + 15872},
            {39, 380 + 16632},
            {40, 0},
            {41, 0},
            {42, r[40]},
            {43, r[41]},
            {60, r[59]},
            {68, 0x4400},
            {69, 3},
            {70, 2},
            {71, half},
            {73, (4 * 64 - 4) | ((3 * 64 - 4) << 16)},
            {74, ((3u << 21) - 0x40000) | (4 * 32 - 4)},
            {76, 2 * 608 + 11008},
            {77, 3 * 608 + 11008},
            {80, vc1SetWords32(2)[0]},
            {143, vc1SetWords32(3)[31]},
            {192, vc1SetWords8(2)[0]},
            {207, vc1SetWords8(3)[7]},
            {208, vc1DcWords8(1, 0)[0]},
            {223, vc1DcWords8(1, 1)[7]},
            {224, vc1MvWords8(r[21])[0]},
        };
        for (const auto &[word, value] : words)
            EXPECT_EQ(w[word], value) << "word " << word;
        // The intra table first in an I picture, the inter table behind it.
        uint32_t intraBytes = 0, interBytes = 0;
        const uint8_t *intra = vc1AcTable(2, false, &intraBytes), *inter = vc1AcTable(3, false, &interBytes);
        const std::vector<uint32_t> b = Words(d->work.indexB[p]);
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(b.data());
        // The inter table begins right behind the intra one, at the length that vc1AcTable
        // reported. A gap or another order would not fit word 37.
        EXPECT_EQ(std::memcmp(bytes, intra, intraBytes), 0);
        EXPECT_EQ(std::memcmp(bytes + intraBytes, inter, interBytes), 0);
    }
    EXPECT_EQ(Faults(), "");
}

// The coding sets by PQINDEX, picture type and the two TRANSACFRM values.
TEST(Vc1CodingSets, IntraAndInterSetsFollowTheQuantizerAndThePictureType)
{
    const struct {
        uint32_t pqindex, type, transAcFrm, transAcFrm2, intra, inter;
    } cases[] = {
        {9, 1, 0, 2, 2, 3}, // P: TRANSACFRM chooses both
        {5, 0, 1, 2, 4, 1}, // I: TRANSACFRM2 chooses the intra set
        {12, 2, 2, 0, 4, 5},
        {8, 3, 0, 1, 0, 7}, // BI as I
        {31, 0, 0, 0, 2, 3},
    };
    for (const auto &c : cases) {
        Vc1HeaderResult r = {};
        r.words[2] = c.type, r.words[36] = c.pqindex, r.words[37] = c.transAcFrm, r.words[38] = c.transAcFrm2;
        // 99 is no valid set, so an output that the function leaves unwritten is noticed.
        uint32_t intra = 99, inter = 99;
        vc1CodingSets(r, &intra, &inter);
        EXPECT_EQ(intra, c.intra) << c.pqindex << " " << c.type;
        EXPECT_EQ(inter, c.inter) << c.pqindex << " " << c.type;
    }
}

// Picture 3 sends the reconstruction pass of pictures 0 and 1 with the VLD
// pass of 2 and 3: constant buffer B, the per-picture records, the
// descriptors and the thread program of two progressive I frames.
TEST_F(Vc1VldTest, TheReconstructionPassAsTheEngineReadIt)
{
    HwResource *target = nullptr;
    Vc1Decoder *d = Vld(&target);
    ASSERT_NE(d, nullptr);
    // Three pictures prepare the state: pictures 0 and 1 have had their VLD pass and picture 2
    // waits for its partner. Their starts are discarded so that the next list shows only what
    // picture 3 causes.
    for (uint32_t i = 0; i < 3; i++)
        ASSERT_EQ(Frame(d, i), S_OK);
    TakeStarts();
    ASSERT_EQ(Frame(d, 3), S_OK);
    const std::vector<simhw::VideoStart> starts = TakeStarts();
    ASSERT_EQ(Units(starts), (std::vector<std::vector<uint32_t>>{{0}, {3}}));
    const simhw::VideoUnitRun *run = UnitRun(starts, 3);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(engine_->CopiedFrom(run->kernelAddress), Gpu(d->work.program) + vc1ProgramOffset(d, 7)) << "region 7";
    const std::vector<uint32_t> b = RunConstants(*run);
    const uint32_t L = 128 * 128;
    const std::pair<uint32_t, uint32_t> words[] = {
        {0, vc1FixedBlock()[0]},
        {399, vc1FixedBlock()[399]},
        {400, 0},
        {401, 2},
        {402, 4},
        {403, 48},
        {404, 0},
        {411, 1},
        {415, 1},
        {418, 512},
        {419, Gpu(d->work.pictureScratch)},
        {420, Gpu(d->work.mbScratch)},
        {421, 0xFE76DC54},
        {426, 0},
        {440, 0},
        {475, 8},
        {508, 255},
        {514, Gpu(d->work.mbAddressTable)},
        {515, 32},
        {516, 0x10001},
        {524, 0xFF00FF},
        {528, Gpu(d->work.mvStore)},
        {529, 0},
        {530, Gpu(d->work.vldContext)},
        {531, 0x600000},
        {532, 8 | (9 << 16)},
        {559, 62 | (63 << 16)},
        {560, 0x20},
        {564, 0x24},
        {568, 0x20202020},
        {574, 0},
        {576, 3},
        {579, 0},
        {583, 0x800080},
    };
    for (const auto &[word, value] : words)
        EXPECT_EQ(b[word], value) << "word " << word;
    for (uint32_t j = 0; j < 2; j++) {
        SCOPED_TRACE(j);
        // Slots 0 and 1 still hold the headers of pictures 0 and 1, because a ring of four is not
        // reused before picture 4.
        const uint32_t *r = d->stagedHeader[j]->words;
        // The picture records start at word 640 and are 40 words apart, so picture 1 has its
        // record at 680. The same base appears in the other reconstruction tests.
        const uint32_t at = 640 + 40 * j, surface = SurfaceGpu(target, j);
        const uint32_t current = Adjust(d, d->currentAdjustSlot), other = Adjust(d, d->otherAdjustSlot);
        const std::pair<uint32_t, uint32_t> record[] = {
            {0, Gpu(d->work.residualData[j])},
            {1, r[13] == 0 ? 1u : 0u},
            {2, 3},
            {3, 9},
            {4, r[13] <= 1 ? 1u : 0u},
            {5, r[5] << 16},
            {6, 0},
            {7, r[40] + 0x10000},
            {8, surface},
            {9, surface},
            {10, surface + L},
            {11, surface + L},
            {12, Gpu(d->work.mbProperty[j])},
            {13, 3},
            {14, 0},
            {15, 0},
            {16, current},
            {17, current + L},
            {18, other},
            {19, other + L},
            {20, surface},
            {22, current},
            {24, surface},
            {27, current + L},
            {28, 0},
        };
        for (const auto &[word, value] : record)
            EXPECT_EQ(b[at + word], value) << "record word " << word;
        EXPECT_EQ(Status(target, j).rangeWord, 0x5Au);
        EXPECT_FALSE(Status(target, j).flags & kVc1StatusInterlaced);
    }
    const std::vector<uint32_t> desc = RunDescriptors(*run, 12);
    for (uint32_t i = 0; i < 12; i++) {
        SCOPED_TRACE(i);
        const uint32_t k = i % 6;
        const bool chroma = k == 2 || k == 3 || k == 5;
        const uint32_t plane = SurfaceGpu(target, i / 6) + (chroma ? L : 0);
        EXPECT_EQ(desc[4 * i], (chroma ? 0x17400000u : 0x17200000u) | (plane >> 14));
        EXPECT_EQ(desc[4 * i + 1], chroma ? (24u << 16) | 32 : (48u << 16) | 16);
    }
    // Per picture 8 setup records and 4 final records.
    const std::vector<uint32_t> t = RunThreads(*run);
    ASSERT_EQ(t.size(), 24u * 16);
    uint32_t pred = 0, n = 0;
    for (uint32_t j = 0; j < 2; j++) {
        const uint32_t *r = d->stagedHeader[j]->words;
        // The control word packs header values into bit fields: bits 0 and 1 from words 28 and 29,
        // bit 2 set, word 13 from bit 12, word 10 from bit 14, and the scaled BFRACTION from bit
        // 16.
        const uint32_t control = (r[28] & 1) | ((r[29] & 1) << 1) | 4 | (r[13] << 12) | (r[10] << 14) |
                                 (vc1BFractionScale(r[6]) << 16);
        for (uint32_t k = 0; k < 8; k++, n++) {
            std::vector<uint32_t> expected(16, 0);
            // 'pred' in word 2 tells a record which earlier records it follows. It is 0 for the
            // first picture, and each later one gets the index of the picture before it, shifted
            // by 12, plus that picture's 12 records.
            expected[2] = pred, expected[3] = control, expected[5] = k, expected[6] = 4, expected[7] = 3;
            expected[9] = 1, expected[10] = j;
            EXPECT_EQ(std::vector<uint32_t>(t.begin() + 16 * n, t.begin() + 16 * n + 16), expected) << j << " " << k;
        }
        for (uint32_t x = 0; x < 4; x++, n++) {
            const uint32_t *f = t.data() + 16 * n;
            const std::pair<uint32_t, uint32_t> final[] = {{0, 0}, {1, 4}, {2, pred}, {8, x},
                                                           {9, 0}, {10, j}, {11, 0}, {12, 128 * x}};
            for (const auto &[word, value] : final)
                EXPECT_EQ(f[word], value) << "final " << x << " word " << word;
        }
        pred = (j << 12) + 12;
    }
    EXPECT_EQ(Faults(), "");
}

// Header results the test sets on a staged slot before the group's
// reconstruction is built: the words and their values.
using HeaderWords = std::vector<std::pair<uint32_t, uint32_t>>;
void SetHeader(Vc1Decoder *d, uint32_t slot, const HeaderWords &words)
{
    // The words are changed in the staged copy. This must happen after the picture's own call,
    // which fills the slot, and before the call that builds the pass which is to see them.
    for (const auto &[word, value] : words)
        d->stagedHeader[slot]->words[word] = value;
}

// A P frame with intensity compensation signalled reads its forward
// reference from the adjust slot; the identity pair changes nothing.
TEST_F(Vc1VldTest, IntensityCompensationStagesAndTheAdjustSlots)
{
    const struct {
        uint32_t lumScale, lumShift;
        bool compensated;
        uint32_t scale, shift;
    } cases[] = {{0, 40, true, 0xFFC0, (19424u << 16) | 19424}, {32, 0, false, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lumScale);
        HwResource *target = nullptr;
        Vc1Decoder *d = Vld(&target);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(Frame(d, 0), S_OK);
        ASSERT_EQ(Frame(d, 1, 0), S_OK);
        // Word 2 = 1 makes the picture a P picture, word 14 signals the compensation, and words 15
        // and 16 are LUMSCALE and LUMSHIFT. The VLD pass of this picture has already gone out, so
        // only its reconstruction is affected.
        SetHeader(d, 1, {{2, 1}, {14, 1}, {15, c.lumScale}, {16, c.lumShift}});
        ASSERT_EQ(Frame(d, 2), S_OK);
        TakeStarts();
        // The slots are read just before the call that builds the reconstruction, since the toggle
        // happens there and not when the picture is staged.
        const int32_t current = d->currentAdjustSlot, other = d->otherAdjustSlot;
        ASSERT_EQ(Frame(d, 3), S_OK);
        const std::vector<simhw::VideoStart> starts = TakeStarts();
        const simhw::VideoUnitRun *run = UnitRun(starts, 3);
        ASSERT_NE(run, nullptr);
        EXPECT_EQ(d->currentAdjustSlot, c.compensated ? 1 - current : current);
        EXPECT_EQ(d->otherAdjustSlot, c.compensated ? 1 - other : other);
        EXPECT_EQ(d->lastAnchor, kVc1NoPicture);
        EXPECT_EQ(bool(Status(target, 0).flags & kVc1StatusAdjusted), c.compensated);
        const uint32_t L = 128 * 128, forward = SurfaceGpu(target, 0);
        const uint32_t slotSurface = Adjust(d, d->currentAdjustSlot);
        if (c.compensated) {
            EXPECT_EQ(d->adjustSlotPicture[d->currentAdjustSlot], 0);
        }

        const std::vector<uint32_t> t = RunThreads(*run);
        const uint32_t stages = c.compensated ? 1 : 0;
        // Picture 0 has 12 records. Picture 1 has 8 setup records, then 4 for the compensation
        // stage if there is one, then 4 final ones. The stage therefore starts at record 20.
        ASSERT_EQ(t.size(), (12u + 12 + 4 * stages) * 16);
        for (uint32_t x = 0; x < 4 * stages; x++) {
            const std::vector<uint32_t> expected = {3, 0, 12, 8 * x, 1, 1, c.scale, c.shift, 32, 2, 1, x, 0, 0, c.scale, c.shift};
            EXPECT_EQ(std::vector<uint32_t>(t.begin() + 16 * (20 + x), t.begin() + 16 * (21 + x)), expected) << x;
        }
        const uint32_t *final = t.data() + 16 * (20 + 4 * stages);
        // Word 0 of a final record counts the stages in front of it, so it is 1 with compensation
        // and 0 without.
        EXPECT_EQ(final[0], stages);
        EXPECT_EQ(final[2], 12u);
        EXPECT_EQ((t[16 * 12 + 3] >> 10) & 3, 1u) << "a P picture";

        const std::vector<uint32_t> b = RunConstants(*run);
        // Before the forward reference is marked, then after.
        EXPECT_EQ(b[680 + 20], forward);
        EXPECT_EQ(b[680 + 21], forward + L);
        EXPECT_EQ(b[680 + 24], c.compensated ? slotSurface : forward);
        EXPECT_EQ(b[680 + 25], (c.compensated ? slotSurface : forward) + L);
        EXPECT_EQ(b[680 + 7], d->stagedHeader[1]->words[40]) << "P: the overlap mode alone";
        const std::vector<uint32_t> desc = RunDescriptors(*run, 12);
        EXPECT_EQ(desc[4 * 6] & 0x3FFFF, (c.compensated ? slotSurface : forward) >> 14);
        EXPECT_EQ(desc[4 * 8] & 0x3FFFF, ((c.compensated ? slotSurface : forward) + L) >> 14);
        EXPECT_EQ(Faults(), "");
        Release(d);
    }
}

// An I field pair with REFDIST 2 (its second field the bottom one), then a
// B field pair with BFRACTION index 0: distances, FCM 3 and R'.
TEST_F(Vc1VldTest, FieldPicturesTakeTheirDistancesAndTheBottomFieldForm)
{
    HwResource *target = nullptr;
    Vc1Decoder *d = Vld(&target, 6);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(Frame(d, 0), S_OK);
    ASSERT_EQ(Frame(d, 1), S_OK);
    // Word 1 is the FCM (2 for fields), word 7 the REFDIST, word 8 marks the second field and word
    // 9 the bottom one. Both headers are set after their VLD pass and before picture 3 triggers
    // the reconstruction.
    SetHeader(d, 0, {{1, 2}, {2, 0}, {3, 0}, {7, 2}, {8, 0}, {9, 0}});
    SetHeader(d, 1, {{1, 2}, {2, 0}, {3, 0}, {7, 2}, {8, 1}, {9, 1}});
    ASSERT_EQ(Frame(d, 2), S_OK);
    TakeStarts();
    ASSERT_EQ(Frame(d, 3), S_OK);
    std::vector<simhw::VideoStart> starts = TakeStarts();
    const simhw::VideoUnitRun *run = UnitRun(starts, 3);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(d->refDistance, 2u);
    EXPECT_EQ(d->head.frameRate, 60u);
    // The decoder itself changes word 1 from 2 to 3 for a bottom field, so the staged header is
    // not only read but also updated. The top field's header stays at 2.
    EXPECT_EQ(d->stagedHeader[1]->words[1], 3u) << "the bottom field's FCM";
    EXPECT_EQ(d->stagedHeader[0]->words[1], 2u);
    for (uint32_t k = 0; k < 2; k++)
        EXPECT_TRUE(Status(target, k).flags & kVc1StatusInterlaced);
    std::vector<uint32_t> t = RunThreads(*run);
    ASSERT_EQ(t.size(), 24u * 16);
    std::vector<uint32_t> b = RunConstants(*run);
    EXPECT_EQ(b[401], 0u) << "field rows";
    EXPECT_EQ(b[640 + 13], 0u);
    EXPECT_EQ(b[680 + 13], 1u) << "the bottom-field flag";
    for (uint32_t j = 0; j < 2; j++) {
        const uint32_t *setup = t.data() + 16 * 12 * j, *final = setup + 16 * 8;
        const uint32_t fcm = j ? 3 : 2;
        EXPECT_EQ(setup[7], 1u) << "R' of a field: 48 / 32";
        // The control word's fields as used here: bit 3 the second field, bits 4 to 7 the forward
        // distance, bits 8 and 9 the FCM, bits 10 and 11 the picture type, bits 16 to 23 the B
        // fraction, and the top byte the backward distance.
        EXPECT_EQ((setup[3] >> 8) & 3, fcm);
        EXPECT_EQ((setup[3] >> 4) & 15, 2u) << "fwd";
        EXPECT_EQ(setup[3] >> 24, 2u) << "bwd";
        EXPECT_EQ((setup[3] >> 3) & 1, j) << "the second field";
        EXPECT_EQ(final[11], fcm);
    }
    // The B field pair.
    SetHeader(d, 2, {{1, 2}, {2, 2}, {3, 2}, {6, 0}, {8, 0}, {9, 0}});
    SetHeader(d, 3, {{1, 2}, {2, 2}, {3, 2}, {6, 0}, {8, 1}, {9, 0}});
    ASSERT_EQ(Frame(d, 4), S_OK);
    TakeStarts();
    ASSERT_EQ(Frame(d, 5), S_OK);
    starts = TakeStarts();
    run = UnitRun(starts, 3);
    ASSERT_NE(run, nullptr);
    t = RunThreads(*run);
    ASSERT_EQ(t.size(), 24u * 16);
    for (uint32_t j = 0; j < 2; j++) {
        const uint32_t control = t[16 * 12 * j + 3];
        EXPECT_EQ((control >> 4) & 15, 1u) << j;
        EXPECT_EQ(control >> 24, 0u) << j;
        EXPECT_EQ((control >> 10) & 3, 2u) << "B";
        EXPECT_EQ((control >> 16) & 0xFF, 128u) << "BFRACTION 1/2";
        EXPECT_EQ((control >> 8) & 3, 2u) << "top fields";
    }
    b = RunConstants(*run);
    EXPECT_EQ(b[640 + 15], 1u) << "B";
    EXPECT_EQ(b[640 + 7], 0u) << "B: no overlap, not intra";
    EXPECT_EQ(Faults(), "");
}

// A skipped picture copies: c records, and the next picture's predecessor
// value counts them; a pair of skipped pictures sends no VLD pass while the
// previous pair is still reconstructed.
TEST_F(Vc1VldTest, SkippedPicturesCopyAndSendNoVldPass)
{
    HwResource *target = nullptr;
    Vc1Decoder *d = Vld(&target);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(Frame(d, 0), S_OK);
    ASSERT_EQ(Frame(d, 1), S_OK);
    // Type 4 is a skipped picture, the same value that the parser stores for a skipped frame, as
    // the check on slot 2 shows. Picture 0 gets it by hand because its reconstruction is the one
    // looked at here.
    SetHeader(d, 0, {{2, 4}});
    TakeStarts();
    DXVA_PictureParameters p2 = VldPicture(2), p3 = VldPicture(3);
    ASSERT_EQ(Execute(d, SkippedAdvancedPicture(p2)), S_OK);
    ASSERT_EQ(Execute(d, SkippedAdvancedPicture(p3)), S_OK);
    EXPECT_EQ(d->stagedHeader[2]->words[2], 4u);
    const std::vector<simhw::VideoStart> starts = TakeStarts();
    // The call would normally send {{0}, {3}}. Both pictures of the new pair are skipped and have
    // no data to parse, so only the reconstruction of the first pair remains.
    EXPECT_EQ(Units(starts), (std::vector<std::vector<uint32_t>>{{3}}));
    const simhw::VideoUnitRun *run = UnitRun(starts, 3);
    ASSERT_NE(run, nullptr);
    const std::vector<uint32_t> t = RunThreads(*run);
    // A skipped picture needs four copy records, one per column, in place of 8 setup and 4 final
    // ones. The next picture's predecessor value must therefore be 4 and not 12.
    ASSERT_EQ(t.size(), (4u + 12) * 16);
    for (uint32_t x = 0; x < 4; x++) {
        const std::vector<uint32_t> expected = {3, 0, 0, x, 0, x, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(std::vector<uint32_t>(t.begin() + 16 * x, t.begin() + 16 * x + 16), expected) << x;
    }
    EXPECT_EQ(t[16 * 4 + 2], 4u) << "Pred(1) = (0 << 12) + c";
    EXPECT_EQ(t[16 * 4 + 10], 1u);
    EXPECT_EQ(Faults(), "");
}

// Path 2 puts the larger bitstreams first: sizes 10, 40, 20, 40 at buffer
// indexes 0-3 go out as indexes 1, 3, 2, 0.
TEST_F(Vc1VldTest, PathTwoOrdersItsPicturesByBitstreamSize)
{
    HwResource *target = nullptr;
    Vc1Decoder *d = Vld(&target, 10);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->m_DecodePath, 2);
    // Buffer index p holds picture 3 - p.
    const uint32_t sizes[4] = {40, 20, 40, 10};
    for (uint32_t i = 0; i < 4; i++)
        ASSERT_EQ(Execute(d, VldCall(VldPicture(i), IntraFrame(sizes[i]).data)), S_OK);
    const std::vector<simhw::VideoStart> starts = TakeStarts();
    const simhw::VideoUnitRun *run = UnitRun(starts, 0);
    ASSERT_NE(run, nullptr);
    const std::vector<uint32_t> t = RunThreads(*run);
    ASSERT_EQ(t.size(), 4u * 16);
    // Buffer indexes 1, 3, 2 and 0 are pictures 2, 0, 1 and 3. The property buffer in word 6 shows
    // which picture a record belongs to, while the bitstream buffer goes by the record's position.
    const uint32_t pictures[4] = {2, 0, 1, 3};
    for (uint32_t p = 0; p < 4; p++) {
        SCOPED_TRACE(p);
        EXPECT_EQ(t[16 * p + 15], p);
        EXPECT_EQ(t[16 * p + 6], Gpu(d->work.mbProperty[pictures[p]]));
        EXPECT_EQ(t[16 * p + 4], (sizes[pictures[p]] * 8 - IntraFrame().headerBits + 7) >> 3);
        EXPECT_EQ(t[16 * p] - Gpu(d->work.bitstream[p]), IntraFrame().headerBits >> 3);
    }
    EXPECT_EQ(Faults(), "");
}

// The AC copies by chip family: family 14 copies both tables in its
// format (intra first in I pictures, inter first in P pictures); family
// 13 copies half tables in I pictures and, in P pictures, the inter table
// whole with the CBP table in front of inter set 5.
TEST_F(Vc1VldTest, TheAcCopiesFollowTheChipFamily)
{
    for (const uint32_t family : {kCilChip14, kCilChip13}) {
        SCOPED_TRACE(family);
        HwResource *target = nullptr;
        Vc1Decoder *d = Vld(&target);
        ASSERT_NE(d, nullptr);
        // The chip description is shared and changed in place, so it has to be restored after the
        // two pictures. It is changed before the first picture so that the whole pass is built for
        // the chosen family.
        __CilChip *chip = const_cast<__CilChip *>(cil_->chip);
        const uint32_t saved = chip->chipCode;
        chip->chipCode = family;
        ASSERT_EQ(Frame(d, 0), S_OK);
        // Picture 0 becomes a P picture with TRANSACFRM 2 and PQINDEX 9:
        // intra set 4, inter set 5; CBPTAB 3.
        SetHeader(d, 0, {{2, 1}, {36, 9}, {37, 2}, {22, 3}});
        ASSERT_EQ(Frame(d, 1), S_OK);
        const std::vector<simhw::VideoStart> starts = TakeStarts();
        chip->chipCode = saved;
        const simhw::VideoUnitRun *run = UnitRun(starts, 0);
        ASSERT_NE(run, nullptr);
        const std::vector<uint32_t> t = RunThreads(*run);
        ASSERT_EQ(t.size(), 2u * 16);
        const bool f13 = family == kCilChip13;
        struct Copy {
            uint32_t set;
            bool f13;
            uint32_t at, bytes;
        };
        const struct {
            uint32_t w10, w11, w22, w36, w37;
            std::vector<Copy> copies;
            bool cbp;
        } expected[2] = {
            // Index 0: the I picture (sets 2 and 3).
            f13 ? decltype(expected[0]){3, 1024, 0, 0, 512, {{2, true, 0, 512}, {3, true, 512, 512}}, false}
                : decltype(expected[0]){3, 944, 0, 0, 448, {{2, false, 0, 448}, {3, false, 448, 496}}, false},
            // Index 1: the P picture.
            f13 ? decltype(expected[0]){65, 992, 0, 4 * 608 + 11008, 416, {{5, true, 416, 576}}, true}
                : decltype(expected[0]){3, 576, 3 * 200 + 8192, 288, 0, {{5, false, 0, 288}, {4, false, 288, 288}}, false},
        };
        for (uint32_t p = 0; p < 2; p++) {
            SCOPED_TRACE(p);
            const auto &e = expected[p];
            EXPECT_EQ(t[16 * p + 10], e.w10);
            EXPECT_EQ(t[16 * p + 11], e.w11);
            const std::vector<uint32_t> a = Words(d->work.indexA[p]);
            // Word 22 depends on CBPTAB, which only the P picture has set to a known value, so it
            // is not checked for the other.
            if (p == 1) {
                EXPECT_EQ(a[22], e.w22);
            }
            EXPECT_EQ(a[36], e.w36);
            EXPECT_EQ(a[37], e.w37);
            const std::vector<uint32_t> b = Words(d->work.indexB[p]);
            const uint8_t *bytes = reinterpret_cast<const uint8_t *>(b.data());
            for (const Copy &c : e.copies) {
                uint32_t n = 0;
                EXPECT_EQ(std::memcmp(bytes + c.at, vc1AcTable(c.set, c.f13, &n), c.bytes), 0) << c.set;
            }
            if (e.cbp) {
                EXPECT_EQ(std::memcmp(bytes, vc1Family13CbpTable(3), kVc1Family13CbpBytes), 0);
            }
        }
        Release(d);
    }
}

// Slice tables and bitstreams the staging refuses: the picture takes no
// ring slot, is marked not decoded and nothing reaches the engine.
TEST_F(Vc1VldTest, HostileSliceTablesAndBitstreamsAreRefused)
{
    // A picture of 64 x 320 (20 macroblock rows): a frame slice then
    // 'extra' slices with their own start codes at rows 1, 2, ...
    const auto sliced = [](uint32_t extra, uint32_t firstRow = 1) {
        CodedPicture frame = IntraFrame(16);
        std::vector<uint8_t> data = frame.data;
        std::vector<DXVA_SliceInfo> slices(1);
        slices[0].dwSliceBitsInBuffer = 16 * 8;
        for (uint32_t k = 0; k < extra; k++) {
            BitWriter b;
            b.Put(0x10B, 32), b.Put(firstRow + k, 9), b.Put(0, 1);
            while (b.bits.size() < 64)
                b.Put("10");
            DXVA_SliceInfo e = {};
            e.dwSliceDataLocation = uint32_t(data.size());
            e.dwSliceBitsInBuffer = 64;
            e.wVerticalPosition = uint16_t(firstRow + k); // as the player states it
            const std::vector<uint8_t> bytes = b.Pack();
            data.insert(data.end(), bytes.begin(), bytes.end());
            slices.push_back(e);
        }
        return std::make_pair(data, slices);
    };
    struct Case {
        const char *name;
        std::function<std::vector<Sent>(const DXVA_PictureParameters &)> call;
        bool refused;
    };
    // The thread table has 16 entries for the whole group, and the first picture uses one. Fifteen
    // slices fit and sixteen do not. Row 20 is the first outside a picture of 320 lines. The slice
    // that starts at the end of the data has a length of 0, so its position alone must be enough
    // to refuse it.
    const std::vector<Case> cases = {
        {"a slice past the bitstream",
         [&](const DXVA_PictureParameters &p) {
             std::vector<uint8_t> data = IntraFrame(16).data;
             DXVA_SliceInfo e = {};
             e.dwSliceBitsInBuffer = 17 * 8;
             return VldCall(p, data, {e});
         },
         true},
        {"a slice starting past the bitstream",
         [&](const DXVA_PictureParameters &p) {
             auto [data, slices] = sliced(1);
             slices[1].dwSliceDataLocation = uint32_t(data.size());
             slices[1].dwSliceBitsInBuffer = 0;
             return VldCall(p, data, slices);
         },
         true},
        {"slices out of order",
         [&](const DXVA_PictureParameters &p) {
             auto [data, slices] = sliced(2);
             const uint32_t second = slices[1].dwSliceDataLocation;
             slices[1].dwSliceDataLocation = slices[2].dwSliceDataLocation;
             slices[2].dwSliceDataLocation = second;
             return VldCall(p, data, slices);
         },
         true},
        {"fifteen slices with the first picture's one fill the table",
         [&](const DXVA_PictureParameters &p) {
             auto [data, slices] = sliced(14);
             return VldCall(p, data, slices);
         },
         false},
        {"more slices than the thread table holds",
         [&](const DXVA_PictureParameters &p) {
             auto [data, slices] = sliced(15);
             return VldCall(p, data, slices);
         },
         true},
        {"a slice address past the picture's rows",
         [&](const DXVA_PictureParameters &p) {
             auto [data, slices] = sliced(1, 20);
             return VldCall(p, data, slices);
         },
         true},
        {"a bitstream above the staging size",
         [&](const DXVA_PictureParameters &p) {
             // Only the size of the buffer is too large. The slice itself claims 64 bits, so a
             // check of the slice table would let the call pass.
             std::vector<uint8_t> data = IntraFrame(kVc1StagedBitstreamBytes + 1).data;
             DXVA_SliceInfo e = {};
             e.dwSliceBitsInBuffer = 64 * 8;
             return VldCall(p, data, {e});
         },
         true},
        {"a truncated picture header",
         [&](const DXVA_PictureParameters &p) {
             std::vector<uint8_t> data = IntraFrame(16).data;
             // Five bytes hold the start code and only eight more bits, less than the 49 of the
             // whole header. The parser has to stop at the end of the data and report it.
             data.resize(5);
             return VldCall(p, data);
         },
         true},
        {"no slice control",
         [&](const DXVA_PictureParameters &p) {
             return std::vector<Sent>{{kPicParams, Bytes(p)}, {kBitstream, IntraFrame(16).data}};
         },
         true},
    };
    for (const bool hardware : {false, true})
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (hardware ? "hardware path: " : "software path: ") << c.name);
        // The hardware path leaves the headers to the engine.
        if (hardware && std::string(c.name) == "a truncated picture header")
            continue;
        SeedOption("QxGDW_VIDEO_H264HwAesPath", hardware ? 1 : 0);
        Vc1Decoder *d = Decoder(kVc1D, 64, 320);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(64, 320);
        ASSERT_EQ(SetTarget(d, target, 0), S_OK);
        ASSERT_EQ(vc1HardwarePath(d), hardware);
        DXVA_PictureParameters p0 = VldPicture(0), p1 = VldPicture(1);
        p0.wPicHeightInMBminus1 = p1.wPicHeightInMBminus1 = 319;
        // A good picture takes the first slot, so the picture under test is the one that would
        // complete the pair. Had it taken the slot in spite of the error, a VLD pass would have
        // started.
        ASSERT_EQ(Execute(d, VldCall(p0, IntraFrame(16).data)), S_OK);
        TakeStarts();
        const uint32_t counted = d->head.pictureCounter;
        const HRESULT hr = Execute(d, c.call(p1));
        const DecodeStatusEntry &e = Status(target, 1);
        if (c.refused) {
            EXPECT_EQ(hr, E_INVALIDARG);
            // Four things together describe a clean refusal: the counter has not moved, the
            // surface is marked as not decoded, it is not pending, and the engine has seen
            // nothing.
            EXPECT_EQ(d->head.pictureCounter, counted) << "no slot taken";
            EXPECT_TRUE(e.flags & kDecodeStatusNotDecoded);
            EXPECT_FALSE(e.flags & kVc1StatusDecoded);
            EXPECT_FALSE(e.flags & kVc1StatusPending);
            EXPECT_TRUE(TakeStarts().empty());
            // The slot is taken by the next good picture, which completes the pair.
            EXPECT_EQ(Execute(d, VldCall(p1, IntraFrame(16).data)), S_OK);
        } else {
            EXPECT_EQ(hr, S_OK);
        }
        // Both branches end here with the same result. The pair is completed either by the
        // accepted case or by the good picture sent after the refusal, and its VLD pass goes out
        // once.
        EXPECT_EQ(Units(TakeStarts()), (std::vector<std::vector<uint32_t>>{{0}}));
        EXPECT_TRUE(Status(target, 1).flags & kVc1StatusDecoded);
        EXPECT_EQ(Faults(), "");
        Release(d);
    }
}

// With bit 0 of the dump option the first group's property and residual
// records of buffer indexes 0 and 1 are written; a missing folder answers 1.
TEST_F(Vc1VldTest, TheFirstGroupIsDumpedOnRequest)
{
    const std::string folder = sim::sandbox::HostPath("c:\\qxdxvaDump");
    // The folder is emptied first, so files from an earlier run cannot pass for this run's dumps.
    // With option 0 the test expects none.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto read = [&](const std::string &name) {
        std::ifstream in(sim::sandbox::HostPath("c:\\qxdxvaDump\\" + name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    for (const uint32_t option : {0u, 1u}) {
        SCOPED_TRACE(option);
        HwResource *target = nullptr;
        Vc1Decoder *d = Vld(&target);
        ASSERT_NE(d, nullptr);
        cil_->options.QxGDW_VIDEO_DXVADump = option;
        ASSERT_EQ(Frame(d, 0), S_OK);
        ASSERT_EQ(Frame(d, 1), S_OK);
        ASSERT_TRUE(WaitIdle());
        for (uint32_t picture = 0; picture < 2; picture++) {
            char name[64];
            std::snprintf(name, sizeof name, "%06u.bin", picture);
            const std::vector<uint8_t> property = read(std::string("MBProperty_") + name);
            const std::vector<uint8_t> residual = read(std::string("ResidualData_") + name);
            if (!option) {
                EXPECT_TRUE(property.empty() && residual.empty());
                continue;
            }
            // A picture of 12 macroblocks has 128 bytes of properties and 768 bytes of residuals
            // for each, the latter being six blocks of 64 coefficients at two bytes.
            ASSERT_EQ(property.size(), 12u * 128);
            ASSERT_EQ(residual.size(), 12u * 768);
            const std::vector<uint32_t> p = Words(d->work.mbProperty[picture]);
            const std::vector<uint32_t> r = Words(d->work.residualData[picture]);
            // The file must match the buffer as it is after the engine has finished. A dump
            // written before the pass ended would hold other contents.
            EXPECT_EQ(std::memcmp(property.data(), p.data(), property.size()), 0);
            EXPECT_EQ(std::memcmp(residual.data(), r.data(), residual.size()), 0);
        }
        Release(d);
    }
    std::filesystem::remove_all(folder);
    HwResource *target = nullptr;
    Vc1Decoder *d = Vld(&target);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(Frame(d, 0), S_OK);
    // The option is still 1 from the last round and the folder is gone. The answer 1 is a success
    // code, so a failed dump does not make the picture fail, and the VLD pass had been submitted
    // before the dump was tried.
    EXPECT_EQ(Frame(d, 1), 1) << "the dump file could not be made";
    EXPECT_EQ(Units(TakeStarts()), (std::vector<std::vector<uint32_t>>{{0}})) << "the pass went out first";
    // The option lives in the shared state, so it is set back for whatever runs later in this
    // fixture.
    cil_->options.QxGDW_VIDEO_DXVADump = 0;
}

// The hardware path's passes as the engine read them: constant buffer A
// with its fixed words, the picture blocks and slice thread records of
// the VLD pass, then the reconstruction's constants, records, descriptors
// and staged thread program.
TEST_F(Vc1VldTest, TheHardwarePathsPassesAsTheEngineReadThem)
{
    SeedOption("QxGDW_VIDEO_H264HwAesPath", 1);
    HwResource *target = nullptr;
    Vc1Decoder *d = Vld(&target);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(vc1HardwarePath(d));
    // The bytes are chosen to set different bits in each field, so the picture block built from
    // them shows a swapped or shifted bit. Each picture except the first names the one before it
    // as its forward reference.
    const auto picture = [](uint32_t i) {
        DXVA_PictureParameters p = VldPicture(i, i ? i - 1 : 0xFFFF);
        p.bPicSpatialResid8 = 0xB5, p.bPicOverflowBlocks = 0xD2, p.bPicDeblockConfined = 0x9B;
        p.bPicDeblocked = 0x40, p.bSecondField = 0;
        return p;
    };
    // Two slices of the player's bitstream, the second with no count.
    std::vector<uint8_t> data(40);
    for (uint32_t k = 0; k < data.size(); k++)
        data[k] = uint8_t(k * 7 + 1);
    std::vector<DXVA_SliceInfo> slices(2);
    // The first slice starts at bit 3 and states 8 macroblocks. The second gives no count, so its
    // record must get the whole picture's 12, and its start row of 2 must reach word 7.
    slices[0].dwSliceBitsInBuffer = 100, slices[0].bStartCodeBitOffset = 3, slices[0].wNumberMBsInSlice = 8;
    slices[1].dwSliceDataLocation = 20, slices[1].dwSliceBitsInBuffer = 150, slices[1].wVerticalPosition = 2;
    ASSERT_EQ(Execute(d, VldCall(picture(0), data, slices)), S_OK);
    ASSERT_EQ(Execute(d, VldCall(picture(1), data, slices)), S_OK);
    std::vector<simhw::VideoStart> starts = TakeStarts();
    const simhw::VideoUnitRun *run = UnitRun(starts, 0);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(engine_->CopiedFrom(run->kernelAddress), Gpu(d->work.program) + vc1ProgramOffset(d, 20)) << "region 20";
    const std::vector<uint32_t> a = RunConstants(*run);
    EXPECT_EQ(a[204], Gpu(d->work.codeTables));
    EXPECT_EQ(a[316], Gpu(d->work.vldContext));
    const uint32_t offsets[11] = {0x500, 0x2000, 0x2A00, 0x2B00, 0x3E00, 0x4400, 0x4500, 0x4700, 0x4B00, 0x4C00, 0x4D00};
    EXPECT_EQ(std::vector<uint32_t>(a.begin() + 909, a.begin() + 920), std::vector<uint32_t>(offsets, offsets + 11));
    EXPECT_EQ(std::vector<uint32_t>(a.begin() + 920, a.begin() + 924), std::vector<uint32_t>(4, 0xFFFFFFF8));
    for (uint32_t j = 0; j < 2; j++) {
        SCOPED_TRACE(j);
        // Buffers named by index go from the latest picture back, so picture j uses p = 1 - j. The
        // thread records go the other way, earliest picture first, unlike in the software path.
        const uint32_t p = 1 - j;
        const DXVA_PictureParameters pp = picture(j);
        // The picture block, word by word from the picture's bytes.
        const std::vector<uint32_t> c = Words(d->hw.indexC[p]);
        const uint32_t expected[36] = {3, 48, 64, 1, 3, 2, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 1, 1,
                                       1, 1, 2, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 3, j, j ? 0u : j, j, 0xB5};
        EXPECT_EQ(std::vector<uint32_t>(c.begin(), c.begin() + 36), std::vector<uint32_t>(expected, expected + 36));
        EXPECT_EQ(pp.bPicSpatialResid8, 0xB5);
        // Each slice's thread record, earliest picture first.
        const std::vector<uint32_t> t = RunThreads(*run);
        ASSERT_EQ(t.size(), 4u * 16);
        for (uint32_t k = 0; k < 2; k++) {
            const uint32_t *rec = t.data() + 16 * (2 * j + k);
            // Word 0 is the slice's own start in the copied bitstream with no header taken off,
            // and word 1 the bit offset the player sent. Word 4 is the length in bits, not in
            // bytes as on the software path. Word 14 points at the indexD buffer of the picture
            // before, or at index 0 for the group's first.
            const std::vector<uint32_t> want = {Gpu(d->work.bitstream[j]) + (k ? 20u : 0u),
                                                k ? 0u : 3u,
                                                Gpu(d->hw.slot960[j]),
                                                k ? 12u : 8u,
                                                k ? 150u : 100u,
                                                Gpu(d->work.residualData[j]),
                                                Gpu(d->work.mbProperty[j]),
                                                k ? 2u : 0u,
                                                Gpu(d->work.indexA[p]),
                                                Gpu(d->work.indexB[p]),
                                                j,
                                                255, // j 0, or an advanced picture that is no second field
                                                Gpu(d->hw.indexC[p]),
                                                Gpu(d->hw.indexD[p]),
                                                Gpu(d->hw.indexD[j ? p + 1 : 0]),
                                                j};
            EXPECT_EQ(std::vector<uint32_t>(rec, rec + 16), want) << "slice " << k;
        }
        const std::vector<uint32_t> copy = Words(d->work.bitstream[j]);
        EXPECT_EQ(std::memcmp(copy.data(), data.data(), data.size()), 0);
    }

    // Two more pictures complete the next pair and so release the reconstruction of pictures 0 and
    // 1, which is what the rest of the test examines.
    ASSERT_EQ(Execute(d, VldCall(picture(2), data, slices)), S_OK);
    ASSERT_EQ(Execute(d, VldCall(picture(3), data, slices)), S_OK);
    starts = TakeStarts();
    run = UnitRun(starts, 3);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(engine_->CopiedFrom(run->kernelAddress), Gpu(d->work.program) + vc1ProgramOffset(d, 21)) << "region 21";
    const std::vector<uint32_t> b = RunConstants(*run);
    const uint32_t L = 128 * 128;
    const std::pair<uint32_t, uint32_t> words[] = {
        {400, 0}, {401, 2}, {402, 4}, {403, 48}, {404, 0}, {418, 512}, {520, Gpu(d->hw.stateBlock)},
        {528, Gpu(d->work.mvStore)}, {530, Gpu(d->work.vldContext)}, {531, 0x600000}, {574, 4},
        {656, Adjust(d, 0)}, {657, Adjust(d, 0) + L}, {658, Adjust(d, 1)}, {659, Adjust(d, 1) + L},
    };
    for (const auto &[word, value] : words)
        EXPECT_EQ(b[word], value) << "word " << word;
    for (uint32_t j = 0; j < 2; j++) {
        // Both pictures have surface 0 as forward reference: picture 0 has none and falls back to
        // itself, and picture 1 names surface 0.
        const uint32_t at = 640 + 40 * j, forward = SurfaceGpu(target, j ? 0 : 0), decoded = SurfaceGpu(target, j);
        const std::vector<uint32_t> want = {Gpu(d->work.residualData[j]), Gpu(d->hw.slot960[j]), 0, 0, 0, 0, 0, 0,
                                            forward, decoded, forward + L, decoded + L, Gpu(d->work.mbProperty[j]),
                                            3, 0, 0};
        EXPECT_EQ(std::vector<uint32_t>(b.begin() + at, b.begin() + at + 16), want) << j;
        EXPECT_EQ(Status(target, j).rangeWord, 0x5Au);
    }
    // 24 defaults, the intermediate pair, then F and D of each picture.
    const std::vector<uint32_t> desc = RunDescriptors(*run, 36);
    const uint32_t planes[12] = {Adjust(d, 0), Adjust(d, 0) + L, Adjust(d, 1), Adjust(d, 1) + L,
                                 SurfaceGpu(target, 0), SurfaceGpu(target, 0) + L, SurfaceGpu(target, 0),
                                 SurfaceGpu(target, 0) + L, SurfaceGpu(target, 0), SurfaceGpu(target, 0) + L,
                                 SurfaceGpu(target, 1), SurfaceGpu(target, 1) + L};
    for (uint32_t k = 0; k < 12; k++) {
        const bool chroma = k % 2;
        EXPECT_EQ(desc[4 * (24 + k)], (chroma ? 0x17400000u : 0x17200000u) | (planes[k] >> 14)) << k;
    }
    EXPECT_EQ(desc[0], 0x17200000u | (SurfaceGpu(target, 0) >> 14));
    EXPECT_EQ(desc[2], 0x4000u);
    // Per picture 1 + 8 + 4c records in six stages; word 2 is the stage's first record.
    const std::vector<uint32_t> t = RunThreads(*run);
    // A picture has 25 records on this path: one opening record, then stages of 4, 8, 4, 4 and 4.
    // The first records of the stages lie at 0, 1, 5, 13, 17 and 21 behind the picture's base.
    ASSERT_EQ(t.size(), 2u * 25 * 16);
    for (uint32_t j = 0; j < 2; j++) {
        const uint32_t base = 25 * j;
        const uint32_t *r = t.data() + 16 * base;
        EXPECT_EQ(r[9], 4u);
        EXPECT_EQ(r[11], 6 * j);
        EXPECT_EQ(r[2], base);
        const uint32_t firsts[6] = {base, base + 1, base + 5, base + 13, base + 17, base + 21};
        const uint32_t kinds[6] = {4, 3, 1, 2, 2, 0};
        for (uint32_t stage = 0; stage < 6; stage++) {
            const uint32_t *first = t.data() + 16 * firsts[stage];
            // Word 2 holds the absolute number of the stage's first record, so the second
            // picture's values are 25 higher. Word 9 tells the kind of the stage, and the two
            // stages of kind 2 are the ones at 13 and 17.
            EXPECT_EQ(first[2], firsts[stage]) << stage;
            EXPECT_EQ(first[9], kinds[stage]) << stage;
            EXPECT_EQ(first[10], j);
        }
        EXPECT_EQ(t[16 * (base + 5) + 6], 4u) << "c'";
        EXPECT_EQ(t[16 * (base + 5) + 7], 3u) << "R'";
        EXPECT_EQ(t[16 * (base + 17) + 13], 1u);
        EXPECT_EQ(t[16 * (base + 24) + 12], 3u * 128);
    }
    EXPECT_EQ(Faults(), "");
}

// Path 2 on chip family 16 moves the later pictures' setup records to a
// unit-2 list, except on the revision whose family mask word is 0x10000.
TEST_F(Vc1VldTest, FamilySixteenRunsTheLaterSetupOnUnitTwo)
{
    for (const uint32_t revision : {0x20000u, 0x10000u}) {
        SCOPED_TRACE(revision);
        HwResource *target = nullptr;
        Vc1Decoder *d = Vld(&target, 10);
        ASSERT_NE(d, nullptr);
        // As in the test of the AC copies, the shared chip description is changed and later
        // restored, here both the code and the revision word. The loop below uses EXPECT, which
        // does not leave the function, so the restoring line is reached even when a picture fails.
        __CilChip *chip = const_cast<__CilChip *>(cil_->chip);
        const uint32_t savedCode = chip->chipCode, savedRevision = chip->revisionBit;
        chip->chipCode = kCilChip16, chip->revisionBit = revision;
        for (uint32_t i = 0; i < 7; i++)
            EXPECT_EQ(Frame(d, i), S_OK);
        TakeStarts();
        EXPECT_EQ(Frame(d, 7), S_OK);
        const std::vector<simhw::VideoStart> starts = TakeStarts();
        chip->chipCode = savedCode, chip->revisionBit = savedRevision;
        const bool unit2 = revision != 0x10000;
        // With the split, units 2 and 3 belong to one start, so they run together. On the other
        // revision the usual single unit-3 list remains, with 12 records for each of the four
        // pictures.
        EXPECT_EQ(Units(starts), unit2 ? (std::vector<std::vector<uint32_t>>{{0}, {2, 3}})
                                       : (std::vector<std::vector<uint32_t>>{{0}, {3}}));
        const simhw::VideoUnitRun *main = UnitRun(starts, 3);
        ASSERT_NE(main, nullptr);
        const std::vector<uint32_t> t = RunThreads(*main);
        if (!unit2) {
            EXPECT_EQ(t.size(), 4u * 12 * 16);
            Release(d);
            continue;
        }
        const simhw::VideoUnitRun *setup = UnitRun(starts, 2);
        ASSERT_NE(setup, nullptr);
        // The region offsets depend on the chip family, so the code is set once more while they
        // are computed. With the restored value the addresses would not match.
        chip->chipCode = kCilChip16;
        EXPECT_EQ(engine_->CopiedFrom(main->kernelAddress), Gpu(d->work.program) + vc1ProgramOffset(d, 8));
        EXPECT_EQ(engine_->CopiedFrom(setup->kernelAddress), Gpu(d->work.program) + vc1ProgramOffset(d, 9));
        chip->chipCode = savedCode;
        const std::vector<uint32_t> u = RunThreads(*setup);
        // Pictures 1 to 3 have eight setup records each on unit 2. Word 2 names the first record
        // of the same picture's block: 0, 8 and 16.
        ASSERT_EQ(u.size(), 24u * 16);
        for (uint32_t k = 0; k < 24; k++) {
            const uint32_t *rec = u.data() + 16 * k, j = 1 + k / 8;
            EXPECT_EQ(rec[2], 8 * (j - 1)) << k;
            EXPECT_EQ(rec[5], k % 8);
            EXPECT_EQ(rec[6], 4u);
            EXPECT_EQ(rec[7], 3u);
            EXPECT_EQ(rec[9], 16u);
            EXPECT_EQ(rec[10], j);
        }
        // The main list: 16 setup and 4 final records, then 4 final records a picture.
        ASSERT_EQ(t.size(), (20u + 12) * 16);
        // Only the first picture keeps its setup on unit 3, as 16 records numbered through.
        for (uint32_t k = 0; k < 16; k++) {
            EXPECT_EQ(t[16 * k + 5], k);
            EXPECT_EQ(t[16 * k + 9], 1u);
        }
        // The first picture fills 20 records on the main list, so picture 1's value is 20. From
        // then on a picture has only its 4 final records there, which gives (1 << 12) + 4 and (2
        // << 12) + 4.
        const uint32_t preds[4] = {0, 20, (1u << 12) + 4, (2u << 12) + 4};
        for (uint32_t j = 0; j < 4; j++) {
            for (uint32_t x = 0; x < 4; x++) {
                const uint32_t *f = t.data() + 16 * ((j ? 20 + 4 * (j - 1) : 16) + x);
                EXPECT_EQ(f[0], j ? 0u : 16u) << j;
                EXPECT_EQ(f[2], preds[j]) << j;
                // Word 3 is the number of setup records unit 2 has for the pictures up to and
                // including this one, 8 for picture 1 and 24 for picture 3. The first picture
                // depends on none.
                EXPECT_EQ(f[3], 8 * j) << j;
                EXPECT_EQ(f[9], 0u);
                EXPECT_EQ(f[10], j);
                EXPECT_EQ(f[13], j && x == 0 ? 1u : 0u) << j << " " << x;
            }
        }
        EXPECT_EQ(Faults(), "");
        Release(d);
    }
}

// The deferred step after pictures 0-4 on path 1: the reconstruction of
// pictures 2 and 3 alone, then picture 4's VLD pass and its reconstruction,
// word 400 holding the chroma offset; the pending bits stay.
TEST_F(Vc1VldTest, TheDeferredJobsAsTheEngineReadThem)
{
    HwResource *target = nullptr;
    Vc1Decoder *d = Vld(&target, 6);
    ASSERT_NE(d, nullptr);
    for (uint32_t i = 0; i < 5; i++)
        ASSERT_EQ(Frame(d, i), S_OK);
    TakeStarts();
    ASSERT_EQ(d->head.ops->deferredStep(&d->head), S_OK);
    const std::vector<simhw::VideoStart> starts = TakeStarts();
    ASSERT_EQ(Units(starts), (std::vector<std::vector<uint32_t>>{{3}, {0}, {3}}));
    const uint32_t L = 128 * 128;
    // Each entry names a start, its number of thread records and the pictures it reconstructs.
    // Twelve records belong to one picture, so the group of two has 24 and picture 4 alone has 12.
    const struct {
        uint32_t start, records;
        std::vector<uint32_t> decoded;
    } recons[2] = {{0, 24, {2, 3}}, {2, 12, {4}}};
    for (const auto &r : recons) {
        SCOPED_TRACE(r.start);
        const simhw::VideoUnitRun &run = starts[r.start].units[0];
        EXPECT_EQ(RunThreads(run).size(), r.records * 16);
        const std::vector<uint32_t> b = RunConstants(run);
        // In a regular pass word 400 is 0. Only the jobs of the deferred step carry the chroma
        // offset here.
        EXPECT_EQ(b[400], L);
        for (uint32_t j = 0; j < r.decoded.size(); j++)
            EXPECT_EQ(b[640 + 40 * j + 9], SurfaceGpu(target, r.decoded[j])) << j;
        // The pictures' descriptors, then defaults up to the 24 the unit reads.
        const std::vector<uint32_t> desc = RunDescriptors(run, 24);
        const uint32_t first = SurfaceGpu(target, r.decoded[0]);
        // The unit reads 24 descriptors, room for four pictures. The places the group does not use
        // repeat the first picture's luma plane, so no entry is left undefined.
        for (uint32_t k = 6 * uint32_t(r.decoded.size()); k < 24; k++) {
            EXPECT_EQ(desc[4 * k], 0x17200000u | (first >> 14)) << k;
            EXPECT_EQ(desc[4 * k + 1], (48u << 16) | 16) << k;
            EXPECT_EQ(desc[4 * k + 2], 0x4000u) << k;
        }
    }
    // Picture 4 is alone in its pass, so there is one record of 16 words with buffer index 0. In
    // the ring of four it takes slot 0 again, and its property buffer is therefore the first one.
    const std::vector<uint32_t> t = RunThreads(starts[1].units[0]);
    ASSERT_EQ(t.size(), 16u);
    EXPECT_EQ(t[15], 0u) << "buffer index 0";
    EXPECT_EQ(t[6], Gpu(d->work.mbProperty[0])) << "picture 4's slot";
    // The surfaces 2 to 4 have been reconstructed here, yet their pending bit stays set. A caller
    // cannot use it to see whether the deferred step has run.
    for (uint32_t k = 2; k < 5; k++)
        EXPECT_TRUE(Status(target, k).flags & kVc1StatusPending) << k;
    EXPECT_EQ(Faults(), "");
}

// A larger picture-parameter buffer re-makes the slot's copy; the last
// picture pair follows path 2's slot seven behind.
TEST_F(Vc1VldTest, SlotCopiesGrowAndPathTwoNamesTheSeventhPictureBehind)
{
    HwResource *target = nullptr;
    Vc1Decoder *d = Vld(&target, 10);
    ASSERT_NE(d, nullptr);
    for (uint32_t i = 0; i < 9; i++) {
        DXVA_PictureParameters p = VldPicture(i);
        std::vector<Sent> call = VldCall(p, IntraFrame().data);
        // Picture 8 is the first to reuse slot 0 of the eight. Its longer buffer no longer fits
        // the copy made for picture 0, so the copy has to be made anew.
        if (i == 8)
            call[0].bytes.resize(sizeof p + 100, 0);
        ASSERT_EQ(Execute(d, call), S_OK) << i;
        // Up to picture 6 the value is the picture itself. Picture 7 gives 0 and picture 8 gives
        // 1, the picture seven calls before.
        EXPECT_EQ(d->head.decodedPicture, i > 6 ? i - 7 : i) << i;
    }
    EXPECT_GE(d->stagedParamBytes[0], uint32_t(sizeof(DXVA_PictureParameters) + 100));
    EXPECT_EQ(d->stagedParams[0]->wDecodedPictureIndex, 8);
}

// Random slice tables, bitstreams and picture parameters through both
// bitstream paths: every call answers, nothing faults the engine (and the
// sanitizers see no access outside a buffer).
TEST_F(Vc1VldTest, RandomBitstreamCallsNeverFaultTheEngine)
{
    std::mt19937 rng(2024);
    for (const bool hardware : {false, true}) {
        SCOPED_TRACE(hardware ? "hardware path" : "software path");
        SeedOption("QxGDW_VIDEO_H264HwAesPath", hardware ? 1 : 0);
        HwResource *target = nullptr;
        Vc1Decoder *d = Vld(&target, 6);
        ASSERT_NE(d, nullptr);
        for (uint32_t call = 0; call < 60; call++) {
            SCOPED_TRACE(call);
            // The decoded index is always one of the six surfaces, while the forward index can be
            // 6 or 7 and so lie outside the target.
            DXVA_PictureParameters p = VldPicture(rng() % 6, rng() % 8);
            if (rng() % 3 == 0) {
                // Without bit 3 of the mode the size counts macroblocks, so it is drawn from 1 to
                // 4 across and 1 to 3 down. In the other branch it is 16 to 64 by 16 to 48 pixels.
                // Neither exceeds the target.
                p.bBidirectionalAveragingMode = uint8_t(rng() % 2 ? 4 : 0); // macroblock sizes
                p.wPicWidthInMBminus1 = uint16_t(rng() % 4), p.wPicHeightInMBminus1 = uint16_t(rng() % 3);
            } else {
                p.wPicWidthInMBminus1 = uint16_t(15 + rng() % 49), p.wPicHeightInMBminus1 = uint16_t(15 + rng() % 33);
            }
            p.bPicStructure = uint8_t(1 + rng() % 3), p.bSecondField = uint8_t(rng() % 2);
            p.bPicSpatialResid8 = uint8_t(rng()), p.bPicOverflowBlocks = uint8_t(rng());
            p.bPicDeblockConfined = uint8_t(rng()), p.bPicDeblocked = uint8_t(rng() & 0x40);
            std::vector<uint8_t> data = IntraFrame(8 + rng() % 120).data;
            // The overwritten bytes are mostly 0 and 3, which creates emulation patterns and false
            // start codes. Such a byte can also fall into the picture header.
            for (uint32_t k = 0; k < rng() % 12; k++)
                data[rng() % data.size()] = uint8_t(rng() % 4 == 0 ? 3 : rng() % 2 ? 0 : rng());
            std::vector<DXVA_SliceInfo> slices(1 + rng() % 6);
            uint32_t at = 0;
            for (DXVA_SliceInfo &e : slices) {
                // Four slices in five follow in ascending order and one has a random location, so
                // both valid and unordered tables occur.
                e.dwSliceDataLocation = rng() % 5 == 0 ? rng() % 200 : at;
                // One slice in five has any 32-bit length, so adding it to the location can exceed
                // the bitstream by far or wrap around. The check has to hold for those values too.
                e.dwSliceBitsInBuffer = rng() % 5 == 0 ? rng() : (rng() % 40) * 8;
                e.wVerticalPosition = uint16_t(rng() % 5);
                e.wNumberMBsInSlice = uint16_t(rng() % 3 == 0 ? rng() % 40 : 0);
                e.bStartCodeBitOffset = uint8_t(rng() % 8);
                at += 1 + rng() % 30;
            }
            const HRESULT hr = Execute(d, VldCall(p, data, slices));
            EXPECT_TRUE(hr == S_OK || hr == E_INVALIDARG || hr == E_FAIL) << std::hex << hr;
            // The deferred step also runs in the middle of a sequence, with groups in every state
            // of completion. It must succeed whatever the refused pictures before it were.
            if (rng() % 10 == 0) {
                EXPECT_EQ(d->head.ops->deferredStep(&d->head), S_OK);
            }
        }
        EXPECT_EQ(d->head.ops->deferredStep(&d->head), S_OK);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(Faults(), "");
        Release(d);
    }
}

// A picture the execute step refuses (a surface outside the target, a
// picture larger than it) takes no ring slot either: the next picture
// completes the pair.
TEST_F(Vc1VldTest, APictureRefusedBeforeStagingTakesNoSlot)
{
    HwResource *target = nullptr;
    Vc1Decoder *d = Vld(&target);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(Frame(d, 0), S_OK);
    DXVA_PictureParameters outside = VldPicture(9), large = VldPicture(1);
    large.wPicWidthInMBminus1 = 200;
    for (const DXVA_PictureParameters &p : {outside, large}) {
        // The first picture names surface 9 of four and the second is 201 pixels wide on a target
        // of 64. Both are refused before their bitstream is looked at, although it is good.
        EXPECT_EQ(Execute(d, VldCall(p, IntraFrame().data)), E_INVALIDARG);
        EXPECT_EQ(d->head.pictureCounter, 1u);
    }
    TakeStarts();
    ASSERT_EQ(Frame(d, 1), S_OK);
    // One VLD pass shows that surface 1's good picture became the second of the pair begun by
    // picture 0. A slot lost to a refusal would have completed the pair earlier or with the wrong
    // picture.
    EXPECT_EQ(Units(TakeStarts()), (std::vector<std::vector<uint32_t>>{{0}}));
    EXPECT_EQ(Faults(), "");
}

// Word 11 of the hardware path's slice records: 255 for a group's first
// picture and for an advanced picture that is no second field, else the
// picture before it (j - 1).
TEST_F(Vc1VldTest, TheHardwarePathsRecordsNameThePictureBefore)
{
    SeedOption("QxGDW_VIDEO_H264HwAesPath", 1);
    const struct {
        uint8_t profile, secondField;
        // The two pictures differ in what word 11 says about dependency. In the advanced profile
        // only a second field needs the picture before it, in the other profiles every picture
        // does. The picture before has index j - 1 = 0.
        uint32_t word11;
    } cases[] = {{8, 0, 255}, {8, 1, 0}, {0, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.profile) << " " << int(c.secondField));
        HwResource *target = nullptr;
        Vc1Decoder *d = Vld(&target);
        ASSERT_NE(d, nullptr);
        // The bytes hold no start code or header. The hardware path accepts them, since it does
        // not parse the picture layer itself.
        std::vector<uint8_t> data(16, 0x55);
        ASSERT_EQ(Execute(d, VldCall(VldPicture(0), data)), S_OK);
        DXVA_PictureParameters p = VldPicture(1);
        p.bBidirectionalAveragingMode = c.profile, p.bSecondField = c.secondField;
        ASSERT_EQ(Execute(d, VldCall(p, data)), S_OK);
        const std::vector<simhw::VideoStart> starts = TakeStarts();
        const simhw::VideoUnitRun *run = UnitRun(starts, 0);
        ASSERT_NE(run, nullptr);
        const std::vector<uint32_t> t = RunThreads(*run);
        ASSERT_EQ(t.size(), 32u);
        EXPECT_EQ(t[11], 255u);
        // The group's first record, above, has 255 in all cases. The second record starts at word
        // 16, and only its word 11 varies with the profile and the field flag.
        EXPECT_EQ(t[16 + 11], c.word11);
        // Buffer index 0 is the latest picture, the one whose profile was changed. The first word
        // of its block is 3 for the advanced profile and 0 otherwise.
        EXPECT_EQ(Words(d->hw.indexC[0])[0], c.profile ? 3u : 0u);
        Release(d);
    }
}

} // namespace vc1test
