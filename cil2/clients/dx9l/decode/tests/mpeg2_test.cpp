// The MPEG-2 and MPEG-4 decoders through the runtime's table on a started
// board with the kernel driver and the simulated video engine: the jobs as
// the engine read them after patching, the refusals, and intra pictures
// reconstructed by the engine's MPEG-2 model compared with the test's own
// reconstruction.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>

#include "decode/decode_device.h"
#include "decode/guids.h"
#include "decode/mpeg2.h"
#include "decode/mpeg2_slices.h"
#include "hw/hw_device.h"
#include "mm/mm.h"
#include "decode/tests/codec_fixture.h"

namespace
{

using namespace decodeguid;
constexpr uint32_t kMpegNv12 = 0x3231564E; // "NV12"
// These numbers serve twice: Execute sends them as CompressedBufferType, and the buffer resources
// themselves are created with them as their format, as the video memory bitstream test does. A
// decoder tells its inputs apart by these types, not by their position in the list.
constexpr uint32_t kPicParams = 150, kMacroblocks = 151, kResidual = 152, kQmatrixType = 154,
                   kSliceType = 155, kBitstreamType = 156;

// The chip's 16 KB tiles as this test reads them: which address bit each x
// and y bit of an element lands on (1-byte elements: 128 x 128 bytes;
// 2-byte elements: 128 x 64 elements).
uint32_t TileAddress(bool twoBytes, uint32_t tilesAcross, uint32_t x, uint32_t y)
{
    // Entry k names the address bit that coordinate bit k moves to. The seven x and seven y
    // entries together use bits 0 to 13 once each, so a tile's 16384 bytes are all reached with no
    // overlap. For x = 5, y = 3 the x bits give 1 + 4 and the y bits give 8 + 16, so the byte is
    // at 29.
    static const uint8_t xs1[7] = {0, 1, 2, 6, 8, 10, 12}, ys1[7] = {3, 4, 5, 7, 9, 11, 13};
    // For 2-byte elements the thirteen entries use bits 1 to 13 and leave bit 0 clear, so the
    // result is the first byte of a pair and adding 1 reaches the second. Element (1, 1) gives 2 +
    // 16 = 18: Cb is at 18 and Cr at 19.
    static const uint8_t xs2[7] = {1, 2, 3, 7, 8, 10, 12}, ys2[6] = {4, 5, 6, 9, 11, 13};
    const uint8_t *xs = twoBytes ? xs2 : xs1, *ys = twoBytes ? ys2 : ys1;
    const uint32_t ny = twoBytes ? 6 : 7;
    uint32_t a = 0;
    for (uint32_t k = 0; k < 7; k++)
        a |= ((x >> k) & 1) << xs[k];
    for (uint32_t k = 0; k < ny; k++)
        a |= ((y >> k) & 1) << ys[k];
    // The loops took just the bits inside a tile; what is left of x and y picks the tile, counted
    // along rows of tilesAcross tiles. With 1-byte elements and two tiles across, (130, 129) lies
    // in tile 1 * 2 + 1 = 3 at inner address 10, which makes 3 * 16384 + 10 = 49162. A wrong
    // tilesAcross goes unnoticed while y stays in the first row of tiles.
    return a + ((y >> ny) * tilesAcross + (x >> 7)) * 16384;
}

uint8_t Clamp128(int r)
{
    // Intra samples sent as host residuals are differences from mid-grey, so 128 is added back. A
    // residual of -128 gives 0 and 127 gives 255, thus an int8_t input fits without being cut; the
    // clamp matters for wider values.
    r += 128;
    return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

class Mpeg2Test : public CodecFixture
{
  protected:
    DecodeDevice *Decoder(const GUID &guid, uint32_t width, uint32_t height)
    {
        // The runtime's decoder handle is taken as the driver's own object, which lets a test
        // drive the decoder through the function table and still look at its session, job and rate
        // fields.
        return static_cast<DecodeDevice *>(MakeDecoder(guid, width, height));
    }
    HRESULT SetTarget(DecodeDevice *d, HwResource *target, uint32_t index)
    {
        // The index given here does not decide which surface a picture lands in. Several tests set
        // index 0 and then decode into surfaces 1, 2 or 3, since the surface comes from
        // wDecodedPictureIndex in the picture parameters.
        const D3DDDIARG_SETDECODERENDERTARGET args = {d, target, index};
        return F().pfnSetDecodeRenderTarget(Dev(), &args);
    }
    struct Sent {
        uint32_t type;
        std::vector<uint8_t> bytes;
    };
    HRESULT Execute(DecodeDevice *d, const std::vector<Sent> &buffers)
    {
        // Makes one buffer and one descriptor for each entry, in the caller's order, and hands
        // them over in a single execute call. The bytes belong to the caller's list, which lives
        // until the end of the full expression, so they outlast the call even when the list is
        // written in place.
        std::vector<DXVADDI_DECODEBUFFERDESC> descs;
        for (const Sent &b : buffers) {
            // Zeroing the descriptor leaves DataOffset at 0, so data sent through here starts at
            // the beginning of its buffer. A test that needs another offset has to build its
            // descriptors by hand.
            DXVADDI_DECODEBUFFERDESC desc = {};
            desc.hBuffer = Buffer(b.type, b.bytes.data(), uint32_t(b.bytes.size()));
            desc.CompressedBufferType = b.type;
            desc.DataSize = uint32_t(b.bytes.size());
            descs.push_back(desc);
        }
        D3DDDIARG_DECODEEXECUTE args = {d, UINT(descs.size()), descs.data()};
        return F().pfnDecodeExecute(Dev(), &args);
    }
    template <typename T> static std::vector<uint8_t> Bytes(const T &v)
    {
        // Copies the object's raw bytes, so T has to be trivially copyable; a type that owns
        // memory would send its pointers instead of its contents.
        std::vector<uint8_t> b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        return b;
    }
    static DXVA_PictureParameters Picture(uint32_t columns, uint32_t rows, uint32_t decoded,
                                          bool intra = true)
    {
        // Starts from zero, so scan method 0, no backward prediction and no second field hold
        // unless a test changes them. The result is a frame picture (structure 3) of 8-bit 4:2:0
        // samples with 8-bit residuals and no references (0xFFFF). Sizes are stored minus one:
        // four columns become 3. For a field picture, rows counts the macroblock rows of one
        // field, half those of the frame.
        DXVA_PictureParameters p = {};
        p.wDecodedPictureIndex = uint16_t(decoded);
        p.wForwardRefPictureIndex = 0xFFFF;
        p.wBackwardRefPictureIndex = 0xFFFF;
        p.wPicWidthInMBminus1 = uint16_t(columns - 1);
        p.wPicHeightInMBminus1 = uint16_t(rows - 1);
        p.bMacroblockWidthMinus1 = 15, p.bMacroblockHeightMinus1 = 15;
        p.bBlockWidthMinus1 = 7, p.bBlockHeightMinus1 = 7, p.bBPPminus1 = 7;
        p.bPicStructure = 3, p.bPicIntra = intra, p.bChromaFormat = 1, p.bPicSpatialResid8 = 1;
        return p;
    }
    // An intra picture's records and residuals: every macroblock with all
    // six blocks, residual(mb, block, i) from 'residual'.
    struct IntraPicture {
        std::vector<uint8_t> records, residuals;
    };
    static IntraPicture Intra(uint32_t macroblocks,
                              const std::function<int8_t(uint32_t, uint32_t, uint32_t)> &residual,
                              uint16_t pattern = 0xFC0)
    {
        IntraPicture pic;
        // Counts bytes of residuals written so far, while the record wants its data location in
        // units of 4 bytes. A macroblock with all six blocks takes 6 * 64 = 384 bytes, so the
        // second one starts at location 96. The location is taken before the macroblock's own
        // blocks are appended.
        uint32_t at = 0;
        for (uint32_t mb = 0; mb < macroblocks; mb++) {
            // The 16-byte intra record is laid out by hand: address at 0, type at 2, data location
            // at 4 and pattern at 8. The location's top byte is where a skip count would sit and
            // stays zero, because these locations are far below 2 to the 24th.
            uint8_t r[16] = {};
            const uint16_t address = uint16_t(mb), type = 0x401; // intra, host residuals
            const uint32_t location = at / 4;
            std::memcpy(r, &address, 2);
            std::memcpy(r + 2, &type, 2);
            std::memcpy(r + 4, &location, 4);
            std::memcpy(r + 8, &pattern, 2);
            pic.records.insert(pic.records.end(), r, r + 16);
            for (uint32_t b = 0; b < 6; b++) {
                // Bit 11 of the pattern stands for block 0 and bit 6 for block 5: four luma
                // blocks, then Cb, then Cr. A block whose bit is clear sends no samples at all, so
                // the next coded block follows directly. The pattern 0xFC0 sets all six bits.
                if (!((pattern >> (11 - b)) & 1))
                    continue;
                for (uint32_t i = 0; i < 64; i++)
                    pic.residuals.push_back(uint8_t(residual(mb, b, i)));
                at += 64;
            }
        }
        return pic;
    }
    // Surface 'index' of the target as adapter memory holds it.
    std::vector<uint8_t> Surface(HwResource *target, uint32_t index)
    {
        // Surfaces of one target have separate allocations, so the index picks an allocation and
        // not an offset into a shared one. The bytes come straight from adapter memory, still
        // tiled, so a caller has to wait for the engine to go idle before it expects a finished
        // picture here.
        const CilAllocRecord &record = target->record.allocRecords[index];
        const simdxgk::Allocation *placed = Placed(record);
        EXPECT_NE(placed, nullptr);
        std::vector<uint8_t> bytes(record.size);
        // A function that returns a value can't use the ASSERT macros, so a missing placement is
        // recorded as a failure and the zero-filled bytes are returned, which keeps the null
        // pointer from being followed.
        if (placed) {
            EXPECT_TRUE(engine_->ReadGpu(placed->address, bytes.data(), record.size));
        }
        return bytes;
    }
};

// ---- The first decoded picture ---------------------------------------------------------

// A 64 x 48 intra picture in mode 1: residual blocks made here, the
// engine's reconstruction read back from the target's tiles.
TEST_F(Mpeg2Test, AnIntraPictureIsReconstructedIntoTheTargetsTiles)
{
    // The picture goes to surface 1 and not 0, so a decoder that ignored the decoded index would
    // write the wrong surface and also fill the wrong status entry.
    constexpr uint32_t kColumns = 4, kRows = 3, kDecoded = 1;
    DecodeDevice *d = Decoder(kMpeg2MoComp, 64, 48);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(64, 48);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(SetTarget(d, target, kDecoded), S_OK);
    const auto residual = [](uint32_t mb, uint32_t b, uint32_t i) {
        // The remainder by 256 minus 128 spans the whole int8_t range. One step right adds 13 and
        // one step down adds 8 * 13 + 5 = 109, so a transposed block or a swapped macroblock gives
        // other values and can't pass by accident.
        return int8_t(int(mb * 37 + b * 71 + i * 13 + (i / 8) * 5) % 256 - 128);
    };
    const IntraPicture pic = Intra(kColumns * kRows, residual);
    ASSERT_TRUE(WaitIdle());
    // The record is cleared once the engine is idle, so work sent while the decoder and target
    // were set up can't be counted among this picture's starts.
    engine_->Video().ClearRecord();
    ASSERT_EQ(Execute(d, {{kPicParams, Bytes(Picture(kColumns, kRows, kDecoded))},
                          {kMacroblocks, pic.records},
                          {kResidual, pic.residuals}}),
              S_OK);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(engine_->Faults().empty()) << Faults();
    ASSERT_EQ(engine_->Video().Starts().size(), 1u);
    ASSERT_EQ(engine_->Video().Starts()[0].units.size(), 1u);
    // The comparison below means something just when the engine's model really reconstructed the
    // picture; this separates a unit that ran without the model from one that computed wrong
    // samples.
    EXPECT_TRUE(engine_->Video().Starts()[0].units[0].modelRan);

    // The test's reconstruction: each block's samples at 128 + residual,
    // luma blocks in the macroblock's quarters, Cb and Cr interleaved.
    const std::vector<uint8_t> surface = Surface(target, kDecoded);
    const uint32_t chroma = 128 * 128; // 48 rows and 64 columns each rounded up to 128
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 48; y++)
        for (uint32_t x = 0; x < 64; x++) {
            const uint32_t mb = (y / 16) * kColumns + x / 16, b = ((y % 16) / 8) * 2 + (x % 16) / 8;
            const uint8_t want = Clamp128(residual(mb, b, (y % 8) * 8 + x % 8));
            wrong += surface[TileAddress(false, 1, x, y)] != want;
        }
    for (uint32_t y = 0; y < 24; y++)
        for (uint32_t x = 0; x < 32; x++) {
            // Chroma is half as wide and half as high, so a macroblock covers 8 x 8 pairs and its
            // blocks 4 and 5 share the sample index. The two come from the first and second byte
            // of the same pair.
            const uint32_t mb = (y / 8) * kColumns + x / 8, i = (y % 8) * 8 + x % 8;
            const uint32_t at = chroma + TileAddress(true, 1, x, y);
            wrong += surface[at] != Clamp128(residual(mb, 4, i));
            wrong += surface[at + 1] != Clamp128(residual(mb, 5, i));
        }
    EXPECT_EQ(wrong, 0u);
    // The target keeps one status entry for each surface in its video block, kResVideoBlockBytes
    // apart, so the entry has to be the one at the decoded index.
    const auto *status = reinterpret_cast<const DecodeStatusEntry *>(target->record.videoBlock +
                                                                     kDecoded * kResVideoBlockBytes);
    EXPECT_TRUE(status->flags & kDecodeStatusDecoded);
    EXPECT_FALSE(status->flags & kDecodeStatusNotDecoded);
}

// Two field pictures into one frame: the top field on the even lines,
// the bottom field on the odd ones, chroma likewise.
TEST_F(Mpeg2Test, FieldPicturesFillTheirParitysLines)
{
    // A 64-line frame has 32 lines in each field, hence two macroblock rows a field. A height that
    // is a multiple of 32 is needed for the fields to consist of whole macroblocks.
    constexpr uint32_t kColumns = 4, kFieldRows = 2;
    DecodeDevice *d = Decoder(kMpeg2MoComp, 64, 64);
    HwResource *target = Target(64, 64);
    ASSERT_EQ(SetTarget(d, target, 0), S_OK);
    const auto top = [](uint32_t mb, uint32_t b, uint32_t i) {
        // Top residuals lie in -60 to 59 and bottom ones in -59 to 90, and they run in opposite
        // directions, so exchanged or doubled fields show up in the comparison.
        return int8_t(int(mb * 5 + b * 9 + i) % 120 - 60);
    };
    const auto bottom = [](uint32_t mb, uint32_t b, uint32_t i) {
        return int8_t(90 - int(mb * 7 + b * 3 + i) % 150);
    };
    for (uint32_t structure : {1u, 2u}) {
        DXVA_PictureParameters p = Picture(kColumns, kFieldRows, 0);
        p.bPicStructure = uint8_t(structure);
        p.bSecondField = structure == 2;
        // Neither lambda captures anything, so the conditional can turn both into the same
        // function pointer type. Adding a capture to one of them would stop this line from
        // compiling.
        const IntraPicture pic = Intra(kColumns * kFieldRows, structure == 1 ? top : bottom);
        ASSERT_EQ(
            Execute(d, {{kPicParams, Bytes(p)}, {kMacroblocks, pic.records}, {kResidual, pic.residuals}}),
            S_OK);
        ASSERT_TRUE(WaitIdle());
        // A field picture is expected to set the rate to 60, while the frame pictures of the
        // reconstruction job test expect 48.
        EXPECT_EQ(d->frameRate, 60u);
    }
    EXPECT_EQ(d->rateFrames, 2u) << "one for each field";
    ASSERT_TRUE(engine_->Faults().empty()) << Faults();
    const std::vector<uint8_t> surface = Surface(target, 0);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 64; y++)
        for (uint32_t x = 0; x < 64; x++) {
            const uint32_t fy = y / 2, mb = (fy / 16) * kColumns + x / 16,
                           b = ((fy % 16) / 8) * 2 + (x % 16) / 8;
            const uint32_t i = (fy % 8) * 8 + x % 8;
            wrong +=
                surface[TileAddress(false, 1, x, y)] != Clamp128(y % 2 ? bottom(mb, b, i) : top(mb, b, i));
        }
    for (uint32_t y = 0; y < 32; y++)
        for (uint32_t x = 0; x < 32; x++) {
            const uint32_t fy = y / 2, mb = (fy / 8) * kColumns + x / 8, i = (fy % 8) * 8 + x % 8;
            const uint32_t at = 128 * 128 + TileAddress(true, 1, x, y);
            const auto &field = y % 2 ? bottom : top;
            wrong += surface[at] != Clamp128(y % 2 ? bottom(mb, 4, i) : top(mb, 4, i));
            wrong += surface[at + 1] != Clamp128(field(mb, 5, i));
        }
    EXPECT_EQ(wrong, 0u);
}

// ---- Predicted pictures ----------------------------------------------------------------

// A picture's planes as the test holds them: luma w x h, Cb and Cr each
// (w / 2) x (h / 2), untiled.
struct Planes {
    // Samples are stored row by row with no padding, so a sample is at y * w + x in luma and y *
    // (w / 2) + x in chroma. The expected picture is built with the same indexing, which lets two
    // of these be compared element by element.
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> y, cb, cr;
};

Planes Untile(const std::vector<uint8_t> &surface, uint32_t w, uint32_t h)
{
    Planes p;
    p.w = w, p.h = h;
    // The chroma plane starts after luma rounded up to whole tiles in both directions. A 64 x 48
    // surface has it at 128 * 128 = 16384, and a 208 x 80 one at 256 * 128 = 32768.
    const uint32_t chroma = ((h + 127) & ~127u) * ((w + 127) & ~127u);
    // Chroma has half as many elements in a row, so it may need fewer tiles across than luma: a
    // width of 320 takes three luma tiles and two chroma tiles. The two counts must not be shared.
    const uint32_t lumaTiles = (w + 127) / 128, chromaTiles = (w / 2 + 127) / 128;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            p.y.push_back(surface[TileAddress(false, lumaTiles, x, y)]);
    for (uint32_t y = 0; y < h / 2; y++)
        for (uint32_t x = 0; x < w / 2; x++) {
            const uint32_t at = chroma + TileAddress(true, chromaTiles, x, y);
            p.cb.push_back(surface[at]);
            p.cr.push_back(surface[at + 1]);
        }
    return p;
}

// One predicted macroblock as the test sends it: its type bits (forward 2,
// backward 4, field residuals 0x20, motion type << 8, the vectors'
// reference fields from bit 12), its four vectors (first forward, first
// backward, second forward, second backward, in half samples), its coded
// blocks and the skipped macroblocks after it.
struct PredictedMb {
    // The vectors are indexed as 2 * second + backward, so mv[2] is the second forward vector and
    // mv[3] the second backward one. The reference field bits in the type use the same index.
    // Vectors left out of an initializer are zero.
    uint16_t type;
    int16_t mv[4][2];
    uint16_t pattern;
    uint8_t skips;
};
// Bit 0 marks intra, bits 1 and 2 the forward and backward directions, and 0x400 says that the
// host sends residual samples. The coefficient tests use the same types without 0x400.
constexpr uint16_t kMbFwd = 0x402, kMbBwd = 0x404, kMbBoth = 0x406, kMbIntra = 0x401;
// Motion type 2 has two names because its meaning depends on the picture: whole-frame prediction
// in a frame picture, two 16 x 8 halves in a field picture. Type 3, written as 0x300 further down,
// is dual prime.
constexpr uint16_t kMotionField = 0x100, kMotionFrame = 0x200, kMotion16x8 = 0x200, kFieldResid = 0x20;
constexpr uint16_t Sel(uint32_t i)
{
    // Selects the bottom reference field for vector i; without the bit the top field is read.
    // Sel(3), for instance, sets 0x8000 and applies to the second backward vector.
    return uint16_t(1u << (12 + i));
}

int8_t PredictedResidual(uint32_t mb, uint32_t b, uint32_t i)
{
    // Mostly small differences; macroblock 6's are large, to reach both clamps.
    const int spread = mb == 6 ? 255 : 81;
    return int8_t(int(mb * 29 + b * 13 + i * 7 + (i / 8) * 3) % spread - spread / 2);
}

// The records (32 bytes) and residuals of a list of macroblocks at the
// given addresses.
struct PredictedPicture {
    std::vector<uint8_t> records, residuals;
};
PredictedPicture Predicted(const std::vector<std::pair<uint32_t, PredictedMb>> &mbs)
{
    PredictedPicture pic;
    for (const auto &[address, mb] : mbs) {
        uint8_t r[32] = {};
        const uint16_t a = uint16_t(address);
        // The low 24 bits are the data location in units of 4 bytes and the top byte is the skip
        // count. It has to be taken before this macroblock's residuals are appended. After one
        // macroblock with all its blocks, the next with two skips gets 96 | 2 << 24.
        const uint32_t snl = uint32_t(pic.residuals.size() / 4) | uint32_t(mb.skips) << 24;
        std::memcpy(r, &a, 2);
        std::memcpy(r + 2, &mb.type, 2);
        std::memcpy(r + 4, &snl, 4);
        std::memcpy(r + 8, &mb.pattern, 2);
        // Copies the four vectors as eight 16-bit values, horizontal before vertical, into the
        // second half of the 32-byte record. An intra macroblock in a predicted picture uses the
        // same long record, with its vectors zero.
        std::memcpy(r + 16, mb.mv, 16);
        pic.records.insert(pic.records.end(), r, r + 32);
        for (uint32_t b = 0; b < 6; b++)
            if ((mb.pattern >> (11 - b)) & 1)
                for (uint32_t i = 0; i < 64; i++)
                    pic.residuals.push_back(uint8_t(PredictedResidual(address, b, i)));
    }
    return pic;
}

// The test's decoder of one predicted macroblock sample, written from the
// MPEG-2 prediction rules: integer part vector >> 1, half-sample flag
// vector & 1, averages rounded up; chroma vectors the luma vectors divided
// by 2 toward zero; field prediction reads the selected field's lines; a
// bidirectional prediction is the rounded-up mean of both. References
// beyond the plane repeat its edge.
struct TestPlane {
    // The samples are borrowed from a Planes object, which has to stay alive and unchanged while
    // the view is used.
    const std::vector<uint8_t> *samples;
    uint32_t w, h;
};
int RefSample(const TestPlane &p, int x, int y, int field)
{
    const int h = field < 0 ? int(p.h) : int(p.h / 2);
    x = std::clamp(x, 0, int(p.w) - 1);
    y = std::clamp(y, 0, h - 1);
    const int line = field < 0 ? y : 2 * y + field;
    return (*p.samples)[size_t(line) * p.w + size_t(x)];
}
int HalfSample(const TestPlane &p, int x, int y, int mx, int my, int field)
{
    // The shift rounds toward minus infinity and the low bit is then always a half sample forward.
    // A vector of -5 gives -3 whole samples plus a half, which is -2.5. Division by 2 would give
    // -2 plus a half and point to another place.
    const int ix = x + (mx >> 1), iy = y + (my >> 1);
    const int a = RefSample(p, ix, iy, field), b = RefSample(p, ix + 1, iy, field),
              c = RefSample(p, ix, iy + 1, field), d = RefSample(p, ix + 1, iy + 1, field);
    // All four neighbours are averaged in one step with a single rounding. Averaging twice, first
    // across and then down, would round up twice and could come out one too high.
    if ((mx & 1) && (my & 1))
        return (a + b + c + d + 2) / 4;
    if (mx & 1)
        return (a + b + 1) / 2;
    if (my & 1)
        return (a + c + 1) / 2;
    return a;
}

// The residual sample i of block b of the macroblock at 'address'.
using ResidualOf = std::function<int(uint32_t address, uint32_t b, uint32_t i)>;

// The expected picture: 'mbs' decoded over 'before' (what the surface held),
// frame picture (parity < 0) or the field of that parity; residuals from
// 'residualOf' (the host's, by default) over intra macroblocks at
// 'intraLevel'.
Planes ExpectedPicture(const Planes &before, const Planes refs[2], uint32_t columns,
                       const std::vector<std::pair<uint32_t, PredictedMb>> &mbs, int parity,
                       const ResidualOf &residualOf = nullptr, int intraLevel = 128)
{
    // Starting from the old contents makes the expectation cover what must not change: macroblocks
    // that no record reaches and, for a field picture, the lines of the other field.
    Planes out = before;
    const bool fieldPicture = parity >= 0;
    // For a field picture this counts the rows of one field. The number bounds how far skips may
    // run, so a picture of 64 lines has four rows as a frame and two as a field.
    const uint32_t rows = before.h / 16 / (fieldPicture ? 2 : 1);
    // Each macroblock the records make, with the record it comes from and
    // whether its residuals are sent.
    std::vector<std::tuple<uint32_t, PredictedMb, bool>> made;
    for (const auto &[address, mb] : mbs) {
        made.emplace_back(address, mb, true);
        // A skipped macroblock is predicted with the type and vectors of the record before it, but
        // without residuals. Record 8 with two skips also makes 9 and 10. The count stops at the
        // end of the picture: 255 skips after address 8 of 12 would end at 11.
        for (uint32_t s = 1; s <= mb.skips && address + s < columns * rows; s++)
            made.emplace_back(address + s, mb, false);
    }
    for (const auto &[address, mb, coded] : made) {
        const uint32_t mr = address / columns, mc = address % columns;
        const bool intra = mb.type & 1, fwd = mb.type & 2, bwd = mb.type & 4;
        const uint32_t motion = (mb.type >> 8) & 3;
        // Block order of the coded residuals.
        int order[6], n = 0;
        // Blocks are numbered in the order they were sent, with -1 for those without data. The
        // residual lookup just tests the sign, since values are found by address and block and not
        // by their position in the buffer.
        for (uint32_t b = 0; b < 6; b++)
            order[b] = ((mb.pattern >> (11 - b)) & 1) ? n++ : -1;
        const auto residual = [&](uint32_t b, uint32_t i) {
            if (!coded || order[b] < 0)
                return 0;
            return residualOf ? residualOf(address, b, i) : int(PredictedResidual(address, b, i));
        };
        // comp 0 luma, 1 Cb, 2 Cr; (lx, ly) inside the macroblock.
        const auto predict = [&](uint32_t comp, uint32_t lx, uint32_t ly) {
            // The level is 128 for host residuals, which are differences from mid-grey, and 0 for
            // coefficients, where the DC term already carries the brightness: a DC of 1024
            // transforms to 128 in every sample.
            if (intra)
                return intraLevel;
            const uint32_t size = comp ? 8 : 16;
            const Planes &f = refs[0];
            const TestPlane forward = {comp == 0   ? &f.y
                                       : comp == 1 ? &f.cb
                                                   : &f.cr,
                                       comp ? f.w / 2 : f.w, comp ? f.h / 2 : f.h};
            if (motion == 3) {
                // Dual prime: the field of the sample's own parity with
                // vector 2p, the other field with 2p + 1, averaged.
                const uint32_t part = fieldPicture ? 0 : ly % 2;
                const int own = fieldPicture ? parity : int(part);
                const int x = int(mc * size + lx),
                          y = int(fieldPicture ? mr * size + ly : mr * size / 2 + ly / 2);
                int sum = 0;
                for (uint32_t opposite = 0; opposite < 2; opposite++) {
                    // Vectors 0 and 1 are the same-parity and other-parity vectors of the first
                    // part, 2 and 3 those of the second. This is the order in which DualPrime
                    // fills them, so the two have to be changed together.
                    int mx = mb.mv[2 * part + opposite][0], my = mb.mv[2 * part + opposite][1];
                    if (comp)
                        mx /= 2, my /= 2;
                    sum += HalfSample(forward, x, y, mx, my, opposite ? 1 - own : own);
                }
                return (sum + 1) / 2;
            }
            int sum = 0, dirs = 0;
            for (int dir = 0; dir < 2; dir++) {
                if (!(dir ? bwd : fwd))
                    continue;
                dirs++;
                // Which vector: the macroblock's field (frame picture, field
                // motion) or half (field picture, 16 x 8) picks the second.
                uint32_t second = 0;
                // A field of -1 means that the reference is read as a whole frame, with y in frame
                // lines. Field motion in a frame picture switches y to field lines, and lines of
                // even and odd number use different vectors.
                int field = -1, x = int(mc * size + lx), y = int(mr * size + ly);
                if (!fieldPicture && motion == 1) {
                    second = ly % 2;
                    y = int(mr * size / 2 + ly / 2);
                } else if (fieldPicture && motion == 2) {
                    second = ly >= size / 2;
                }
                // Direction and part combine to the record's vector index: the backward vector of
                // the second part is 2 * 1 + 1 = 3. Bit 12 + v of the type then holds its
                // reference field.
                const uint32_t v = 2 * second + uint32_t(dir);
                // A field picture reads single fields whatever its motion type, while a frame
                // picture does so for field motion alone. Frame motion leaves the selection bits
                // unused.
                if (fieldPicture || motion == 1)
                    field = (mb.type >> (12 + v)) & 1;
                // The vectors are copied before they are halved, because chroma needs half the
                // luma vector and luma the whole. The division goes toward zero: -5 becomes -2,
                // which is one whole chroma sample back, where a shift would have given -3.
                int mx = mb.mv[v][0], my = mb.mv[v][1];
                if (comp)
                    mx /= 2, my /= 2;
                const Planes &r = refs[dir];
                const TestPlane plane = {comp == 0   ? &r.y
                                         : comp == 1 ? &r.cb
                                                     : &r.cr,
                                         comp ? r.w / 2 : r.w, comp ? r.h / 2 : r.h};
                sum += HalfSample(plane, x, y, mx, my, field);
            }
            // Each direction was already rounded to whole samples, and their mean is rounded up
            // once more. With a single direction the sum is that prediction itself and must not be
            // halved.
            return dirs == 2 ? (sum + 1) / 2 : sum;
        };
        const auto line = [&](uint32_t y) { return fieldPicture ? 2 * y + uint32_t(parity) : y; };
        for (uint32_t ly = 0; ly < 16; ly++)
            for (uint32_t lx = 0; lx < 16; lx++) {
                const bool fr = (mb.type & kFieldResid) && !fieldPicture;
                const uint32_t b = (fr ? ly % 2 : ly / 8) * 2 + lx / 8,
                               i = (fr ? ly / 2 : ly % 8) * 8 + lx % 8;
                out.y[line(mr * 16 + ly) * out.w + mc * 16 + lx] =
                    uint8_t(std::clamp(predict(0, lx, ly) + residual(b, i), 0, 255));
            }
        for (uint32_t ly = 0; ly < 8; ly++)
            for (uint32_t lx = 0; lx < 8; lx++) {
                const size_t at = line(mr * 8 + ly) * (out.w / 2) + mc * 8 + lx;
                out.cb[at] = uint8_t(std::clamp(predict(1, lx, ly) + residual(4, ly * 8 + lx), 0, 255));
                out.cr[at] = uint8_t(std::clamp(predict(2, lx, ly) + residual(5, ly * 8 + lx), 0, 255));
            }
    }
    return out;
}

uint32_t PlaneDifferences(const Planes &a, const Planes &b)
{
    // Counts differing samples over the size of the first picture, so both must have the same
    // dimensions. Callers compare against zero, and the count in a failure tells a single bad
    // block from a wholly wrong picture.
    uint32_t wrong = 0;
    for (size_t i = 0; i < a.y.size(); i++)
        wrong += a.y[i] != b.y[i];
    for (size_t i = 0; i < a.cb.size(); i++)
        wrong += (a.cb[i] != b.cb[i]) + (a.cr[i] != b.cr[i]);
    return wrong;
}

// Two intra references (surfaces 0 and 2), then a bidirectional frame
// picture into surface 1 whose macroblocks take every form the engine
// models: frame and field prediction, forward, backward and both, whole
// and half-sample vectors (negative ones too), field residuals, partial
// and empty patterns, an intra macroblock and skipped macroblocks.
TEST_F(Mpeg2Test, PredictedFrameMacroblocksAreMotionCompensatedFromTheirReferences)
{
    constexpr uint32_t kColumns = 4, kRows = 3;
    DecodeDevice *d = Decoder(kMpeg2MoComp, 64, 48);
    HwResource *target = Target(64, 48);
    ASSERT_EQ(SetTarget(d, target, 0), S_OK);
    const auto first = [](uint32_t mb, uint32_t b, uint32_t i) {
        return int8_t(int(mb * 37 + b * 71 + i * 13 + (i / 8) * 5) % 256 - 128);
    };
    const auto second = [](uint32_t mb, uint32_t b, uint32_t i) {
        return int8_t(int(mb * 11 + b * 53 + (i % 8) * 19 + (i / 8) * 23) % 200 - 100);
    };
    // The unary plus turns each lambda into a plain function pointer, since the two lambdas have
    // different types and couldn't otherwise share one pair type. The references go to surfaces 0
    // and 2 so that the predicted picture between them would damage neither by writing to its own
    // surface.
    for (const auto &[index, residual] :
         {std::pair<uint32_t, int8_t (*)(uint32_t, uint32_t, uint32_t)>{0, +first}, {2, +second}}) {
        const IntraPicture pic = Intra(kColumns * kRows, residual);
        ASSERT_EQ(Execute(d, {{kPicParams, Bytes(Picture(kColumns, kRows, index))},
                              {kMacroblocks, pic.records},
                              {kResidual, pic.residuals}}),
                  S_OK);
    }
    ASSERT_TRUE(WaitIdle());
    // The references are taken as the engine wrote them and not computed anew, so a mismatch
    // further down points to the prediction and not to the intra pictures.
    const Planes refs[2] = {Untile(Surface(target, 0), 64, 48), Untile(Surface(target, 2), 64, 48)};
    const Planes before = Untile(Surface(target, 1), 64, 48);

    // Together the records make all twelve macroblocks, 9 and 10 being the two skips of record 8.
    // Partial patterns test that residuals are counted by coded block: 0xA80 sends blocks 0, 2 and
    // 4, and 0x840 blocks 0 and 5. In macroblock 5 the selections send the first backward and
    // second forward vectors to the bottom field and the others to the top one.
    const std::vector<std::pair<uint32_t, PredictedMb>> mbs = {
        {0, {kMbFwd | kMotionFrame, {{0, 0}}, 0xFC0, 0}},
        {1, {kMbFwd | kMotionFrame, {{3, -5}}, 0xFC0, 0}},
        {2, {kMbBwd | kMotionFrame, {{0, 0}, {-7, 2}}, 0xA80, 0}},
        {3, {kMbBoth | kMotionFrame, {{2, 1}, {-3, -4}}, 0xFC0, 0}},
        {4, {kMbFwd | kMotionField | Sel(0), {{1, 3}, {0, 0}, {-2, 1}}, 0xFC0, 0}},
        {5, {kMbBoth | kMotionField | Sel(1) | Sel(2), {{4, -2}, {-1, 1}, {5, 0}, {0, -3}}, 0x3C0, 0}},
        {6, {kMbFwd | kMotionFrame | kFieldResid, {{-6, 7}}, 0xF00, 0}},
        {7, {kMbIntra, {}, 0xFC0, 0}},
        {8, {kMbBoth | kMotionFrame, {{9, -1}, {-2, -11}}, 0x840, 2}},
        {11, {kMbBwd | kMotionField | Sel(1) | Sel(3), {{0, 0}, {3, 3}, {0, 0}, {-5, -1}}, 0, 0}},
    };
    const PredictedPicture pic = Predicted(mbs);
    DXVA_PictureParameters p = Picture(kColumns, kRows, 1, false);
    // Forward and backward name different surfaces with different contents, so exchanged
    // directions change the result.
    p.wForwardRefPictureIndex = 0;
    p.wBackwardRefPictureIndex = 2;
    p.bPicBackwardPrediction = 1;
    engine_->Video().ClearRecord();
    ASSERT_EQ(Execute(d, {{kPicParams, Bytes(p)}, {kMacroblocks, pic.records}, {kResidual, pic.residuals}}),
              S_OK);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(engine_->Faults().empty()) << Faults();
    ASSERT_EQ(engine_->Video().Starts().size(), 1u);
    EXPECT_EQ(engine_->Video().Starts()[0].reachDropped, 0u) << "every reference read inside the job";

    const Planes want = ExpectedPicture(before, refs, kColumns, mbs, -1);
    const Planes got = Untile(Surface(target, 1), 64, 48);
    EXPECT_EQ(PlaneDifferences(got, want), 0u);
    EXPECT_EQ(Untile(Surface(target, 0), 64, 48).y, refs[0].y) << "the references are only read";
}

// ---- Coefficients for the engine's IDCT (mode 2) ----------------------------------------

// Raster positions in scan order: the zig-zag scan walks the anti-diagonals
// u + v = s, u rising on even s and falling on odd s; the alternate scan as
// MPEG-2 draws it, its scan index at each raster position.
std::array<uint8_t, 64> ScanOrder(uint32_t method)
{
    std::array<uint8_t, 64> order{};
    if (method == 0) {
        uint32_t n = 0;
        for (int d = 0; d < 15; d++)
            for (int k = 0; k <= d; k++) {
                // The first positions come out as raster 0, 1, 8, 16, 9, 2. From diagonal 8 on,
                // part of the walk lies outside the block; those steps are dropped by the range
                // test without using up a scan position.
                const int u = d % 2 ? d - k : k, v = d - u;
                if (u < 8 && v < 8)
                    order[n++] = uint8_t(8 * v + u);
            }
        return order;
    }
    static const uint8_t alternateAt[64] = {0,  4,  6,  20, 22, 36, 38, 52, 1,  5,  7,  21, 23, 37, 39, 53,
                                            2,  8,  19, 24, 34, 40, 50, 54, 3,  9,  18, 25, 35, 41, 51, 55,
                                            10, 17, 26, 30, 42, 46, 56, 60, 11, 16, 27, 31, 43, 47, 57, 61,
                                            12, 15, 28, 32, 44, 48, 58, 62, 13, 14, 29, 33, 45, 49, 59, 63};
    for (uint32_t r = 0; r < 64; r++)
        order[alternateAt[r]] = uint8_t(r);
    // The table answers which scan index a raster position has, while callers need the reverse, so
    // it is inverted here. alternateAt[8] is 1, which makes order[1] 8: the second coefficient
    // lies directly below the DC term.
    return order;
}

// MPEG-2's inverse DCT of one block straight from its definition, rounded
// to the nearest integer (a value within 1e-9 of a half rounded up or down
// as 'tiesUp' says) and saturated to -256..255.
std::array<int, 64> DefinitionIdct(const std::array<int, 64> &f, bool tiesUp)
{
    const double pi = std::acos(-1.0);
    std::array<int, 64> out{};
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            double sum = 0;
            for (int v = 0; v < 8; v++)
                for (int u = 0; u < 8; u++)
                    sum += (u ? 1 : 1 / std::sqrt(2.0)) * (v ? 1 : 1 / std::sqrt(2.0)) *
                           f[size_t(8 * v + u)] * std::cos((2 * x + 1) * u * pi / 16) *
                           std::cos((2 * y + 1) * v * pi / 16);
            sum /= 4;
            // The transform's floating-point sum can land slightly to either side of a half, so
            // both roundings are offered. A sum of 2.5 gives 3 with tiesUp and 2 without, while
            // 2.3 gives 2 in both cases.
            const double r = tiesUp ? std::floor(sum + 0.5 + 1e-9) : std::ceil(sum - 0.5 - 1e-9);
            // Residuals are limited to nine signed bits before they are added to the prediction.
            // The addition clamps again to 0 to 255, but without this step a large residual could
            // give another sum.
            out[size_t(8 * y + x)] = int(std::clamp(r, -256.0, 255.0));
        }
    return out;
}

// A picture of coefficient macroblocks: records (16 bytes for an intra
// picture, 32 otherwise) and 4-byte entries {index << 1 | last, value},
// random coefficients at rising scan positions per coded block; the block
// named 'endless' gets 64 entries and no last mark. The raster
// coefficients of each block are kept for the reference.
struct CoefficientPicture {
    std::vector<uint8_t> records, entries;
    // Keyed by macroblock address and block, with coefficients in raster order. Blocks that aren't
    // coded have no entry, so a lookup has to check the pattern first, as the expected picture
    // does.
    std::map<std::pair<uint32_t, uint32_t>, std::array<int, 64>> blocks;
};
CoefficientPicture Coefficients(const std::vector<std::pair<uint32_t, PredictedMb>> &mbs, bool intraPicture,
                                uint32_t scanMethod, uint32_t seed,
                                std::pair<uint32_t, uint32_t> endless = {~0u, ~0u})
{
    CoefficientPicture pic;
    // A fixed seed makes runs repeatable. What is sent and what is expected come from the same
    // draws, so the test doesn't depend on which numbers a standard library's distribution yields.
    std::mt19937 rng(seed);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const std::array<uint8_t, 64> scan = ScanOrder(scanMethod);
    const uint32_t recordBytes = intraPicture ? 16 : 32;
    for (const auto &[address, mb] : mbs) {
        // The IDCT configuration's records: the intra form is the first 16
        // bytes of the predicted one.
        DXVA_MBctrl_P_OffHostIDCT_1 rec = {};
        // The intra record ends in its six coefficient counts. If they also begin at that place in
        // the predicted record, the first 16 bytes of one are a valid form of the other, and a
        // single structure can fill both.
        static_assert(offsetof(DXVA_MBctrl_P_OffHostIDCT_1, bNumCoef) ==
                      sizeof(DXVA_MBctrl_I_OffHostIDCT_1) - 6);
        rec.wMBaddress = USHORT(address);
        // Clears the bit that announces host residuals, because the blocks here are coefficients
        // for the engine to transform.
        rec.wMBtype = USHORT(mb.type & ~0x400u);
        // An entry takes 4 bytes, so the location in units of 4 bytes equals the number of entries
        // written so far. The skip count shares the word in its top byte.
        rec.dwMB_SNL = uint32_t(pic.entries.size() / 4) | uint32_t(mb.skips) << 24;
        rec.wPatternCode = mb.pattern;
        for (uint32_t v = 0; v < 4 && !intraPicture; v++)
            rec.MVector[v] = {mb.mv[v][0], mb.mv[v][1]};
        for (uint32_t b = 0; b < 6; b++) {
            if (!((mb.pattern >> (11 - b)) & 1))
                continue;
            std::vector<std::pair<uint32_t, int>> list;
            if (endless == std::make_pair(address, b)) {
                for (uint32_t k = 0; k < 64; k++)
                    list.push_back({k, pick(-40, 40)});
            } else {
                uint32_t at = 0;
                // An intra block starts with a DC coefficient between 524 and 1524. Divided by 8
                // this gives a level of about 65 to 190, so the other coefficients can move
                // samples both ways before many of them are clamped.
                if (mb.type & 1)
                    list.push_back({at++, 1024 + pick(-500, 500)});
                // Adding a random gap and then stepping past the chosen position keeps positions
                // strictly rising, so no coefficient is sent twice. The first draw lands at 10 at
                // the latest, so a coded block has at least one entry to carry the last mark.
                for (int n = pick(1, 6); n > 0 && at < 64; n--) {
                    at += uint32_t(pick(0, 9));
                    if (at >= 64)
                        break;
                    list.push_back({at++, pick(-300, 300)});
                }
            }
            std::array<int, 64> f{};
            for (size_t k = 0; k < list.size(); k++) {
                // The mark in bit 0 ends a block: position 5 is sent as 10, or as 11 when it is
                // the last. The endless block never gets the mark, so the engine has to stop by
                // itself after 64 entries to find the start of the next block.
                const bool last = k + 1 == list.size() && endless != std::make_pair(address, b);
                const uint16_t index = uint16_t(list[k].first << 1 | (last ? 1 : 0));
                const int16_t value = int16_t(list[k].second);
                pic.entries.insert(pic.entries.end(), {uint8_t(index), uint8_t(index >> 8), uint8_t(value),
                                                       uint8_t(uint16_t(value) >> 8)});
                // Scan methods 0 and 1 send scan positions, which are turned into raster positions
                // for the reference transform. For method 3 the host has done this already, so the
                // index is used as it is.
                f[scanMethod <= 1 ? scan[list[k].first] : list[k].first] = list[k].second;
            }
            rec.bNumCoef[b] = UCHAR(list.size());
            pic.blocks[{address, b}] = f;
        }
        const auto *r = reinterpret_cast<const uint8_t *>(&rec);
        pic.records.insert(pic.records.end(), r, r + recordBytes);
    }
    return pic;
}

// Pixels of 'got' equal to neither expectation (ties rounded down and up).
uint32_t DifferencesFromEither(const Planes &got, const Planes &down, const Planes &up)
{
    // A pixel may match either rounding on its own, as ties can fall one way in one sample and the
    // other way in the next. Comparing whole pictures against one expectation would refuse such a
    // mixture.
    uint32_t wrong = 0;
    for (size_t i = 0; i < got.y.size(); i++)
        wrong += got.y[i] != down.y[i] && got.y[i] != up.y[i];
    for (size_t i = 0; i < got.cb.size(); i++) {
        wrong += got.cb[i] != down.cb[i] && got.cb[i] != up.cb[i];
        wrong += got.cr[i] != down.cr[i] && got.cr[i] != up.cr[i];
    }
    return wrong;
}

// Mode 2: an intra picture and then a predicted one whose blocks are
// coefficients, for each scan the engine performs and for a host that
// scanned them itself: the engine's inverse scan and IDCT against the
// test's transform from its definition, intra blocks at their DC level,
// field DCT in intra and predicted macroblocks, an intra macroblock among
// predicted ones, a block whose entries never end (the 64 entries are the
// block, the next block starts after them), empty patterns and skips.
TEST_F(Mpeg2Test, IdctCoefficientsAreScannedAndTransformedByTheEngine)
{
    constexpr uint32_t kColumns = 4, kRows = 3;
    // Methods 0 and 1 are the scans the engine undoes, and 3 stands for coefficients that are
    // already in raster order. A fresh decoder and target are made for each.
    for (const uint32_t scanMethod : {0u, 1u, 3u}) {
        SCOPED_TRACE("scan method " + std::to_string(scanMethod));
        DecodeDevice *d = Decoder(kMpeg2Idct, 64, 48);
        HwResource *target = Target(64, 48);
        ASSERT_EQ(SetTarget(d, target, 1), S_OK);
        ASSERT_TRUE(WaitIdle());
        const Planes blank = Untile(Surface(target, 0), 64, 48);

        struct Step {
            uint32_t decoded;
            bool intra;
            std::vector<std::pair<uint32_t, PredictedMb>> mbs;
            std::pair<uint32_t, uint32_t> endless;
        };
        std::vector<std::pair<uint32_t, PredictedMb>> intraMbs;
        // Macroblocks 5 and 10 add the field residual bit to the intra type, and macroblock 3
        // sends blocks 0, 2 and 5 alone (0xA40). An intra block that isn't sent is expected as 0
        // and not as grey, since the level lies in its missing DC term.
        for (uint32_t mb = 0; mb < kColumns * kRows; mb++)
            intraMbs.push_back(
                {mb,
                 {uint16_t(mb == 5 || mb == 10 ? 0x021 : 0x001), {}, uint16_t(mb == 3 ? 0xA40 : 0xFC0), 0}});
        // The second picture has no record for macroblocks 8 and 11, and the two skips after 5
        // reach 7, so these two must keep what surface 1 held before. The endless blocks, {7, 2}
        // and {10, 1}, are followed by further coded blocks, which would be read from the wrong
        // place if the engine went on past 64 entries.
        const Step steps[2] = {
            {0, true, intraMbs, {7, 2}},
            {1,
             false,
             {{0, {0x002 | kMotionFrame, {{0, 0}}, 0xFC0, 0}},
              {1, {0x002 | kMotionFrame, {{3, -5}}, 0xFC0, 0}},
              {2, {0x002 | kMotionField | Sel(0), {{1, 3}, {0, 0}, {-2, 1}}, 0x3C0, 0}},
              {3, {0x002 | kMotionFrame | kFieldResid, {{-6, 7}}, 0xF00, 0}},
              {4, {0x001 | kFieldResid, {}, 0xFC0, 0}},
              {5, {0x002 | kMotionFrame, {{5, 2}}, 0, 2}},
              {9, {0x002 | kMotionFrame, {{-1, -1}}, 0x840, 0}},
              {10, {0x002 | kMotionFrame, {{2, 0}}, 0xFC0, 0}}},
             {10, 1}},
        };
        Planes decoded[2] = {blank, blank};
        for (const Step &s : steps) {
            SCOPED_TRACE(s.intra ? "intra picture" : "predicted picture");
            // The seed differs for each method and picture (0, 1, 17, 18, 51, 52), so the six
            // pictures carry different coefficients.
            const CoefficientPicture pic =
                Coefficients(s.mbs, s.intra, scanMethod, 17 * scanMethod + s.decoded, s.endless);
            DXVA_PictureParameters p = Picture(kColumns, kRows, s.decoded, s.intra);
            p.bPicScanMethod = uint8_t(scanMethod);
            // Says that the residual buffer holds no 8-bit samples; the other mode leaves this at
            // 1.
            p.bPicSpatialResid8 = 0;
            p.wForwardRefPictureIndex = s.intra ? 0xFFFF : 0;
            // Read again for each picture, because the expected result is built over what the
            // surface holds at this moment.
            const Planes before = Untile(Surface(target, s.decoded), 64, 48);
            engine_->Video().ClearRecord();
            ASSERT_EQ(
                Execute(d, {{kPicParams, Bytes(p)}, {kMacroblocks, pic.records}, {kResidual, pic.entries}}),
                S_OK);
            ASSERT_TRUE(WaitIdle());
            ASSERT_TRUE(engine_->Faults().empty()) << Faults();
            ASSERT_EQ(engine_->Video().Starts().size(), 1u);
            EXPECT_EQ(engine_->Video().Starts()[0].reachDropped, 0u);

            // Both directions are given the first picture, although the macroblocks in these lists
            // use forward prediction at most. During the intra picture this is still the blank
            // surface, which no intra macroblock reads.
            const Planes references[2] = {decoded[0], decoded[0]};
            std::map<std::pair<uint32_t, uint32_t>, std::array<int, 64>> transformed[2];
            for (const auto &[key, f] : pic.blocks)
                for (uint32_t tiesUp = 0; tiesUp < 2; tiesUp++)
                    transformed[tiesUp][key] = DefinitionIdct(f, tiesUp);
            // Builds the function that the expected picture asks for residuals. It keeps a
            // reference to the transformed blocks, so it must not outlive this round of the loop;
            // the rounding choice is held by value because two of these functions exist side by
            // side.
            const auto residual = [&](bool tiesUp) {
                return [&transformed, tiesUp](uint32_t address, uint32_t b, uint32_t i) {
                    return transformed[tiesUp].at({address, b})[i];
                };
            };
            const Planes down = ExpectedPicture(before, references, kColumns, s.mbs, -1, residual(false), 0);
            const Planes up = ExpectedPicture(before, references, kColumns, s.mbs, -1, residual(true), 0);
            const Planes got = Untile(Surface(target, s.decoded), 64, 48);
            EXPECT_EQ(DifferencesFromEither(got, down, up), 0u);
            // The engine's own output becomes the reference for the next picture. Taking one of
            // the two expectations instead would carry the open choice between roundings into the
            // prediction and could report differences that aren't errors.
            decoded[s.decoded] = got;
        }
        Release(d);
    }
}

// MPEG-2's dual-prime arithmetic as the host does it: the other parity's
// vector is the same-parity vector times the fields' distance m, halved
// (positive values rounded up), plus the differential; the vertical one
// also moves by e half lines toward the other field's lines.
int16_t DualPrimeDerived(int v, int m, int dmv)
{
    // Halves are rounded away from zero: 3 with distance 1 gives (3 + 1) >> 1 = 2, and -5 gives -5
    // >> 1 = -3. With distance 3 the same vectors give 5 and -8. Adding the 1 to negative values
    // as well would round them toward zero.
    return int16_t(((v * m + (v > 0 ? 1 : 0)) >> 1) + dmv);
}
// The four record vectors of a dual-prime macroblock from its decoded
// vector and differential: a frame picture's top field from the bottom
// reference field (m 1, e -1) and bottom from top (m 3, e +1), the same
// vector for both own-parity predictions; a field picture's from the other
// field (m 1, e -1 for the top field, +1 for the bottom).
PredictedMb DualPrime(int vx, int vy, int dx, int dy, int parity, uint16_t pattern, uint8_t skips = 0)
{
    PredictedMb mb = {uint16_t(kMbFwd | 0x300), {}, pattern, skips};
    const auto set = [&](uint32_t i, int x, int y) { mb.mv[i][0] = int16_t(x), mb.mv[i][1] = int16_t(y); };
    set(0, vx, vy);
    // For the vector (3, -5) with differential (1, -1) in a frame picture, the own-parity vectors
    // stay (3, -5). The top field's other vector is (2 + 1, -3 - 1 - 1) = (3, -5) and the bottom
    // field's is (5 + 1, -8 - 1 + 1) = (6, -8). A field picture has one part and leaves vectors 2
    // and 3 at zero.
    if (parity < 0) {
        set(1, DualPrimeDerived(vx, 1, dx), DualPrimeDerived(vy, 1, dy) - 1);
        set(2, vx, vy);
        set(3, DualPrimeDerived(vx, 3, dx), DualPrimeDerived(vy, 3, dy) + 1);
    } else {
        set(1, DualPrimeDerived(vx, 1, dx), DualPrimeDerived(vy, 1, dy) + (parity ? 1 : -1));
    }
    return mb;
}

// Dual-prime macroblocks in a frame picture and in each field picture,
// from an intra reference frame: each part is the mean of its own-parity
// and its other-parity field predictions, checked against the test's own
// decode of the MPEG-2 rules.
TEST_F(Mpeg2Test, DualPrimeMacroblocksMeanTheirTwoFieldPredictions)
{
    // Four rows and not three, because the same target is also decoded as two field pictures, each
    // of which then has two whole macroblock rows.
    constexpr uint32_t kColumns = 4, kRows = 4;
    DecodeDevice *d = Decoder(kMpeg2MoComp, 64, 64);
    HwResource *target = Target(64, 64);
    ASSERT_EQ(SetTarget(d, target, 0), S_OK);
    const auto residual = [](uint32_t mb, uint32_t b, uint32_t i) {
        return int8_t(int(mb * 23 + b * 67 + (i % 8) * 17 + (i / 8) * 31) % 240 - 120);
    };
    const IntraPicture ref = Intra(kColumns * kRows, residual);
    ASSERT_EQ(Execute(d, {{kPicParams, Bytes(Picture(kColumns, kRows, 0))},
                          {kMacroblocks, ref.records},
                          {kResidual, ref.residuals}}),
              S_OK);
    ASSERT_TRUE(WaitIdle());
    // Dual prime predicts forward alone, so just the first of the two is read; the second fills
    // the parameter.
    const Planes refs[2] = {Untile(Surface(target, 0), 64, 64), Untile(Surface(target, 0), 64, 64)};

    // The three pictures go into surface 1 one after the other, and the fields leave some
    // macroblocks without a record, where the frame picture's samples must survive. Macroblock 15,
    // in the lower right corner, has a vector of 20 samples to the right, so its prediction runs
    // past the edge and uses repeated samples.
    const struct {
        const char *what;
        uint32_t structure;
        std::vector<std::pair<uint32_t, PredictedMb>> mbs;
    } pictures[] = {
        {"frame picture",
         3,
         {{0, DualPrime(0, 0, 0, 0, -1, 0xFC0)},
          {1, DualPrime(3, -5, 1, -1, -1, 0xFC0)},
          {2, DualPrime(-7, 4, -1, 1, -1, 0x000)},
          {5, DualPrime(5, 3, 0, 1, -1, 0xF00, 2)},
          {9, {kMbIntra, {}, 0xFC0, 0}},
          {10, DualPrime(-2, -9, 1, 0, -1, 0x0C0)},
          {15, DualPrime(40, 33, -1, -1, -1, 0xFC0)}}},
        {"top field",
         1,
         {{0, DualPrime(2, 1, 1, 1, 0, 0xFC0)},
          {3, DualPrime(-5, -3, -1, 0, 0, 0x3C0, 1)},
          {6, DualPrime(1, 6, 0, -1, 0, 0xFC0)}}},
        {"bottom field", 2, {{1, DualPrime(-1, 2, 0, 1, 1, 0xFC0)}, {4, DualPrime(7, -4, 1, -1, 1, 0xC00)}}},
    };
    for (const auto &pc : pictures) {
        SCOPED_TRACE(pc.what);
        const Planes before = Untile(Surface(target, 1), 64, 64);
        DXVA_PictureParameters p = Picture(kColumns, pc.structure == 3 ? kRows : kRows / 2, 1, false);
        p.bPicStructure = uint8_t(pc.structure);
        p.bSecondField = pc.structure == 2;
        p.wForwardRefPictureIndex = 0;
        const PredictedPicture pic = Predicted(pc.mbs);
        ASSERT_EQ(
            Execute(d, {{kPicParams, Bytes(p)}, {kMacroblocks, pic.records}, {kResidual, pic.residuals}}),
            S_OK);
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(engine_->Faults().empty()) << Faults();
        // Structure 3 stands for a frame and becomes parity -1; structures 1 and 2 become parity 0
        // for the top field and 1 for the bottom field.
        const Planes want =
            ExpectedPicture(before, refs, kColumns, pc.mbs, pc.structure == 3 ? -1 : int(pc.structure - 1));
        EXPECT_EQ(PlaneDifferences(Untile(Surface(target, 1), 64, 64), want), 0u);
    }
}

// Predicted macroblocks whose vectors point far outside the picture, with
// every motion type, both field selections and skip counts past the
// picture's end: the engine reads only the references (their edges
// repeated), writes only the decoded surface, and faults nowhere.
TEST_F(Mpeg2Test, WildVectorsAndSkipsStayInsideTheReferencesAndTheTarget)
{
    DecodeDevice *d = Decoder(kMpeg2MoComp, 64, 48);
    HwResource *target = Target(64, 48);
    ASSERT_EQ(SetTarget(d, target, 1), S_OK);
    ASSERT_TRUE(WaitIdle());
    // The three surfaces that aren't decoded into are kept whole, with the padding of their tiles,
    // so a write outside the visible picture is noticed as well.
    const std::vector<uint8_t> others[3] = {Surface(target, 0), Surface(target, 2), Surface(target, 3)};
    uint32_t seed = 977;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // A linear generator modulo a power of two repeats its lowest bits after a few steps, so
        // the low eight are dropped before callers take small remainders. With the seed fixed, a
        // failing round can be run again.
        return seed >> 8;
    };
    // The values lie at the ends of the 16-bit range and next to powers of two and zero, where
    // shifting, halving and adding a position are most likely to go wrong. About half of the
    // vector components come from here.
    const int16_t extremes[] = {-32768, -32767, -4097, -129, -1, 0, 1, 127, 4095, 32767};
    for (uint32_t round = 0; round < 12; round++) {
        std::vector<std::pair<uint32_t, PredictedMb>> mbs;
        for (uint32_t a = 0; a < 12; a++) {
            PredictedMb mb = {};
            // The mask clears bit 0, so no macroblock is intra, and bit 10 is set again for host
            // residuals. Directions, motion type and field selections stay random, so combinations
            // that a regular stream wouldn't hold occur too, such as neither direction.
            mb.type = uint16_t(0x400 | (next() & 0xF3FE)); // never intra, always host residuals
            for (auto &v : mb.mv)
                for (int16_t &c : v)
                    c = next() % 2 ? extremes[next() % 10] : int16_t(next());
            mb.pattern = uint16_t(next() & 0xFC0);
            mb.skips = uint8_t(next() % 3 == 0 ? 255 : next() % 4);
            mbs.emplace_back(a, mb);
        }
        const PredictedPicture pic = Predicted(mbs);
        // Odd rounds are frame pictures with three rows. Even rounds are field pictures of one
        // row, as a field of 48 lines has 24 lines and thus one whole macroblock row.
        DXVA_PictureParameters p = Picture(4, round % 2 ? 3 : 1, 1, false);
        // Even rounds alternate between the fields: rounds 0, 4 and 8 give 1 for the top field,
        // and rounds 2, 6 and 10 give 2 for the bottom field.
        p.bPicStructure = uint8_t(round % 2 ? 3 : 1 + round % 4 / 2);
        p.wForwardRefPictureIndex = uint16_t(round % 3 == 0 ? 0 : 2);
        p.wBackwardRefPictureIndex = uint16_t(round % 3 == 1 ? 0xFFFF : 3);
        // A field picture here has four macroblocks, so the records for addresses 4 to 11 are cut
        // off; an address past the picture would have it refused. The residuals are sent whole,
        // which leaves unused data at the end.
        const uint32_t count = p.bPicStructure == 3 ? 12 : 4;
        const std::vector<uint8_t> records(pic.records.begin(), pic.records.begin() + 32 * count);
        engine_->Video().ClearRecord();
        ASSERT_EQ(Execute(d, {{kPicParams, Bytes(p)}, {kMacroblocks, records}, {kResidual, pic.residuals}}),
                  S_OK)
            << round;
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(engine_->Faults().empty()) << "round " << round << ": " << Faults();
        ASSERT_EQ(engine_->Video().Starts().size(), 1u);
        EXPECT_EQ(engine_->Video().Starts()[0].reachDropped, 0u) << round;
    }
    EXPECT_EQ(Surface(target, 0), others[0]);
    EXPECT_EQ(Surface(target, 2), others[1]);
    EXPECT_EQ(Surface(target, 3), others[2]);
}

// Field pictures predicted from the fields of two references: field
// prediction from either field, 16 x 8 prediction with a vector and a
// field per half, and a second field taking its first field (the same
// surface) as its reference.
TEST_F(Mpeg2Test, PredictedFieldMacroblocksReadTheirSelectedFields)
{
    constexpr uint32_t kColumns = 4, kFieldRows = 2;
    DecodeDevice *d = Decoder(kMpeg2MoComp, 64, 64);
    HwResource *target = Target(64, 64);
    ASSERT_EQ(SetTarget(d, target, 0), S_OK);
    const auto top = [](uint32_t mb, uint32_t b, uint32_t i) {
        return int8_t(int(mb * 41 + b * 17 + i * 11) % 220 - 110);
    };
    const auto bottom = [](uint32_t mb, uint32_t b, uint32_t i) {
        return int8_t(int(mb * 3 + b * 61 + (i % 8) * 29 + (i / 8) * 7) % 180 - 90);
    };
    // The reference frame: two intra fields into surface 0.
    for (uint32_t structure : {1u, 2u}) {
        DXVA_PictureParameters p = Picture(kColumns, kFieldRows, 0);
        p.bPicStructure = uint8_t(structure);
        const IntraPicture pic = Intra(kColumns * kFieldRows, structure == 1 ? top : bottom);
        ASSERT_EQ(
            Execute(d, {{kPicParams, Bytes(p)}, {kMacroblocks, pic.records}, {kResidual, pic.residuals}}),
            S_OK);
    }
    ASSERT_TRUE(WaitIdle());
    const Planes reference = Untile(Surface(target, 0), 64, 64);
    // Holds the expected state of surface 3 and is carried from one field to the next, so the
    // second comparison also shows that the first field's lines weren't touched.
    Planes now = Untile(Surface(target, 3), 64, 64);

    // Both lists make all eight macroblocks of their field once the skips are counted. In the
    // second field no record selects the bottom reference field, because the references are the
    // surface being written and its top field is the part that is already complete.
    const struct {
        uint32_t structure;
        uint16_t forward; // both references; 0xFFFF: the picture itself
        std::vector<std::pair<uint32_t, PredictedMb>> mbs;
    } fields[] = {
        {1,
         0,
         {{0, {kMbFwd | kMotionField, {{2, 2}}, 0xFC0, 0}},
          {1, {kMbFwd | kMotionField | Sel(0), {{-3, 5}}, 0xFC0, 0}},
          {2, {kMbFwd | kMotion16x8 | Sel(2), {{1, -1}, {0, 0}, {-4, 3}}, 0xC00, 0}},
          {3, {kMbFwd | kMotion16x8 | Sel(0), {{7, 0}, {0, 0}, {0, 9}}, 0x3C0, 1}},
          {5, {kMbIntra, {}, 0xFC0, 0}},
          {6, {kMbBoth | kMotionField | Sel(1), {{0, 1}, {-1, 0}}, 0xFC0, 0}},
          {7, {kMbBoth | kMotion16x8 | Sel(0) | Sel(3), {{1, 1}, {-2, 2}, {3, -3}, {0, 0}}, 0x0C0, 0}}}},
        // The second field, predicted from the first field just decoded.
        {2,
         0xFFFF,
         {{0, {kMbFwd | kMotionField, {{5, -1}}, 0xFC0, 3}},
          {4, {kMbFwd | kMotion16x8, {{-1, -1}, {0, 0}, {2, -2}}, 0xFC0, 0}},
          {5, {kMbFwd | kMotionField, {{0, 3}}, 0xFC0, 2}}}},
    };
    for (const auto &f : fields) {
        SCOPED_TRACE("structure " + std::to_string(f.structure));
        DXVA_PictureParameters p = Picture(kColumns, kFieldRows, 3, false);
        p.bPicStructure = uint8_t(f.structure);
        p.bSecondField = f.structure == 2;
        p.wForwardRefPictureIndex = f.forward;
        // Both directions get the same reference, so the bidirectional macroblocks of the first
        // field differ between directions in their vectors and field selections alone.
        p.wBackwardRefPictureIndex = f.forward;
        const PredictedPicture pic = Predicted(f.mbs);
        ASSERT_EQ(
            Execute(d, {{kPicParams, Bytes(p)}, {kMacroblocks, pic.records}, {kResidual, pic.residuals}}),
            S_OK);
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(engine_->Faults().empty()) << Faults();
        // The second field reads the surface as the first field left it.
        const Planes refs[2] = {f.forward == 0 ? reference : now, f.forward == 0 ? reference : now};
        now = ExpectedPicture(now, refs, kColumns, f.mbs, int(f.structure - 1));
        EXPECT_EQ(PlaneDifferences(Untile(Surface(target, 3), 64, 64), now), 0u);
    }
}

// ---- The reconstruction job as the engine read it ------------------------------------

int8_t Ramp(uint32_t mb, uint32_t b, uint32_t i)
{
    // Values run from -100 to 99. The job tests check what was handed to the engine and not the
    // picture, so any simple pattern will do.
    return int8_t(int(mb * 3 + b * 17 + i) % 200 - 100);
}

struct ReconCase {
    const char *name;
    GUID guid;
    uint32_t columns, rows;
    // The groups are the records divided by perGroup, rounded up: 65 records in pairs make 33
    // groups, the last with a single record.
    uint32_t perGroup, groups;
};

// GoogleTest finds this by the argument's type and prints the case's name in test output; without
// it a failing case would be shown as raw bytes.
void PrintTo(const ReconCase &c, std::ostream *os)
{
    *os << c.name;
}

// The fixture already derives from the test base class, so the parameter comes in through the
// interface class; TestWithParam would bring in a second copy of that base.
class Mpeg2ReconJobTest : public Mpeg2Test, public ::testing::WithParamInterface<ReconCase>
{
};

TEST_P(Mpeg2ReconJobTest, ConstantsDescriptorsGroupsAndRequest)
{
    const ReconCase &c = GetParam();
    const uint32_t w = 16 * c.columns, h = 16 * c.rows, count = c.columns * c.rows;
    DecodeDevice *d = Decoder(c.guid, w, h);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(w, h);
    ASSERT_EQ(SetTarget(d, target, 1), S_OK);
    DXVA_PictureParameters p = Picture(c.columns, c.rows, 1);
    p.wForwardRefPictureIndex = 32; // 32 and above: the picture itself
    p.wBackwardRefPictureIndex = 2;
    const IntraPicture pic = Intra(count, Ramp);
    ASSERT_TRUE(WaitIdle());
    engine_->Video().ClearRecord();
    ASSERT_EQ(Execute(d, {{kPicParams, Bytes(p)}, {kMacroblocks, pic.records}, {kResidual, pic.residuals}}),
              S_OK);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(engine_->Faults().empty()) << Faults();

    // The cast reads the decoder-specific part of the object. It doesn't adjust the pointer, so it
    // depends on the DecodeDevice part lying at the start of the Mpeg2Decoder.
    auto *m = reinterpret_cast<Mpeg2Decoder *>(d);
    const ReconBuffers &r = m->recon;
    const uint32_t luma = Gpu(target->record.allocRecords[1]),
                   chromaOffset = ((h + 127) & ~127u) * ((w + 127) & ~127u);
    const uint32_t backward = Gpu(target->record.allocRecords[2]);
    EXPECT_EQ(d->job.bufferType, 78u);

    // The parameter block.
    const std::vector<uint32_t> k = Words(r.reconConstants);
    // The picture parameters are expected unchanged in words 1 to 11, with the forward index still
    // 32 as the client sent it. What that index refers to shows up in the descriptors instead.
    uint32_t params[11];
    std::memcpy(params, &p, sizeof p);
    // A copy of the residuals need not exist. If it does, word 0 must hold its address; otherwise
    // the test asks just that some address was filled in.
    const uint32_t residual = r.residualCopy.handle ? Gpu(r.residualCopy) : 0;
    if (residual)
        EXPECT_EQ(k[0], residual);
    else
        EXPECT_NE(k[0], 0u);
    for (uint32_t i = 0; i < 11; i++)
        EXPECT_EQ(k[1 + i], params[i]) << "word " << 1 + i;
    // Words 15 and 19 are the tiles across for luma and chroma: a width of 208 gives 2 and 1, and
    // a width of 320 gives 3 and 2. Word 23 is the 16-byte size of an intra record.
    const std::pair<uint32_t, uint32_t> words[] = {{12, luma},
                                                   {13, 0},
                                                   {14, 0},
                                                   {15, (w + 127) >> 7},
                                                   {16, luma + chromaOffset},
                                                   {17, 0},
                                                   {18, 0},
                                                   {19, (w / 2 + 127) >> 7},
                                                   {20, c.columns},
                                                   {21, 0},
                                                   {22, Gpu(r.mbControl)},
                                                   {23, 16},
                                                   {56, 0},
                                                   {57, 0},
                                                   {58, 0},
                                                   {59, 0}};
    for (const auto &[word, value] : words)
        EXPECT_EQ(k[word], value) << "word " << word;

    // The descriptors: forward (the picture itself), backward, current.
    const std::vector<uint32_t> sd = Words(r.surfaceStates);
    // Luma width is counted in units of four samples and chroma width in Cb/Cr pairs, with the
    // height in the upper half. A 64 x 48 picture gives 16 by 48 and 32 by 24.
    const uint32_t lumaSize = (w >> 2) | (h << 16), chromaSize = (w >> 1) | ((h >> 1) << 16);
    // The order is luma forward and backward, chroma forward and backward, then the current
    // picture's luma and chroma. Forward has the address of the current picture, since an index of
    // 32 or more stands for the picture itself.
    const uint32_t planes[6][2] = {{luma, 0}, {backward, 0}, {luma, 1}, {backward, 1}, {luma, 0}, {luma, 1}};
    for (uint32_t i = 0; i < 6; i++) {
        const bool chroma = planes[i][1];
        const uint32_t address = planes[i][0] + (chroma ? chromaOffset : 0);
        // The address is given in units of 16 KB, so a plane has to start on a tile boundary;
        // lower address bits would be lost in the shift.
        EXPECT_EQ(sd[4 * i], (chroma ? 0x17400000u : 0x17200000u) | (address >> 14)) << "descriptor " << i;
        EXPECT_EQ(sd[4 * i + 1], chroma ? chromaSize : lumaSize) << "descriptor " << i;
        EXPECT_EQ(sd[4 * i + 2], 0x4000u);
        EXPECT_EQ(sd[4 * i + 3], 0u);
    }

    // The groups: each the group's first record (address as row x 256 +
    // column), its offset among the records and its count.
    const std::vector<uint32_t> g = Words(r.mbRecords);
    for (uint32_t i = 0; i < c.groups; i++) {
        SCOPED_TRACE("group " + std::to_string(i));
        // The last group may be short. With 65 records in pairs, group 32 starts at record 64 and
        // holds min(2, 1) = 1 record.
        const uint32_t first = i * c.perGroup, n = std::min(c.perGroup, count - first);
        uint32_t record[4];
        std::memcpy(record, pic.records.data() + 16 * first, 16);
        // The client numbers macroblocks in one run, while the engine wants the row in the upper
        // byte and the column in the lower one. With 13 columns, address 64 is row 4, column 12
        // and becomes 4 * 256 + 12 = 1036. The type in the upper half of the word stays as sent.
        record[0] = (record[0] & 0xFFFF0000u) | ((first / c.columns) * 256 + first % c.columns);
        for (uint32_t j = 0; j < 4; j++)
            EXPECT_EQ(g[16 * i + j], record[j]);
        EXPECT_EQ(g[16 * i + 4], 16 * first);
        EXPECT_EQ(g[16 * i + 5], n);
        // Words 6 to 11 must be zero for MPEG-2. The MPEG-4 job puts values of its own in words 8
        // to 11 of the same 64-byte entry.
        for (uint32_t j = 6; j < 12; j++)
            EXPECT_EQ(g[16 * i + j], 0u);
    }

    // The request as unit 3 took it.
    ASSERT_EQ(engine_->Video().Starts().size(), 1u);
    const simhw::VideoStart &start = engine_->Video().Starts()[0];
    ASSERT_EQ(start.units.size(), 1u);
    const simhw::VideoUnitRun &u = start.units[0];
    EXPECT_EQ(u.unit, 3u);
    EXPECT_EQ(u.control, 0x04000000u | 32u << 13 | 16u << 8);
    EXPECT_EQ(u.pages, 16u);
    EXPECT_EQ(u.pageAddress[0], Gpu(r.reconConstants));
    EXPECT_EQ(u.surfacePages[0], Gpu(r.surfaceStates));
    EXPECT_EQ(u.threadStart, Gpu(r.mbRecords));
    EXPECT_EQ(u.threads, c.groups);
    // The unit's kernel address isn't that of the program buffer, so the test asks the engine
    // where the code at that address was copied from and compares the source.
    EXPECT_EQ(engine_->CopiedFrom(u.kernelAddress), Gpu(r.reconProgram));
    EXPECT_EQ(u.modelId, simhw::kVideoMpeg2ReconModel);
    EXPECT_EQ(d->session.stream[0], c.guid == kMpeg2Idct ? 1u : 0u);
    // One frame picture counts as two, the same total that a pair of field pictures reaches with
    // one for each field.
    EXPECT_EQ(d->rateFrames, 2u);
    EXPECT_EQ(d->frameRate, 48u);
}

INSTANTIATE_TEST_SUITE_P(Pictures, Mpeg2ReconJobTest,
                         ::testing::Values(ReconCase{"TwelveMacroblocksOneEach", kMpeg2MoComp, 4, 3, 1, 12},
                                           ReconCase{"SixtyFiveInPairsTheLastAlone", kMpeg2Idct, 13, 5, 2,
                                                     33},
                                           ReconCase{"TwoHundredInFours", kMpeg2MoComp, 20, 10, 4, 50}));

// ---- Refusals --------------------------------------------------------------------------

TEST_F(Mpeg2Test, PicturesTheEngineWouldFollowOutsideItsBuffersAreRefused)
{
    // Each change breaks one limit by the smallest step where it can. The 4 x 3 picture has
    // addresses 0 to 11, so 12 is the first one outside; moving the last record's location by one
    // unit puts the end of its data 4 bytes past the 4608 sent; 12 * 32 + 16 bytes is one short
    // record more than the job has room for. Index 31 is the highest that isn't read as the
    // picture itself.
    const struct {
        const char *what;
        std::function<void(DXVA_PictureParameters &, IntraPicture &)> change;
        // False where the decoded index itself is out of range: there is then no surface whose
        // status entry could be marked.
        bool marked; // the decoded surface marked not decoded
    } cases[] = {
        {"decoded index past the surfaces",
         [](DXVA_PictureParameters &p, IntraPicture &) { p.wDecodedPictureIndex = 4; }, false},
        {"forward index past the surfaces",
         [](DXVA_PictureParameters &p, IntraPicture &) { p.wForwardRefPictureIndex = 4; }, true},
        {"backward index 31",
         [](DXVA_PictureParameters &p, IntraPicture &) { p.wBackwardRefPictureIndex = 31; }, true},
        {"picture wider than the target",
         [](DXVA_PictureParameters &p, IntraPicture &) { p.wPicWidthInMBminus1 = 4; }, true},
        {"field picture taller than the target",
         [](DXVA_PictureParameters &p, IntraPicture &) { p.bPicStructure = 1; }, true},
        {"macroblock address past the picture",
         [](DXVA_PictureParameters &, IntraPicture &pic) { pic.records[16 * 5] = 12; }, true},
        {"residuals past the residual buffer",
         [](DXVA_PictureParameters &, IntraPicture &pic) { pic.records[16 * 11 + 4] += 1; }, true},
        {"macroblock buffer above the records the job holds",
         [](DXVA_PictureParameters &, IntraPicture &pic) { pic.records.resize(12 * 32 + 16); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Decoder and target are made anew for each case, so a not-decoded flag can't be left over
        // from the case before.
        DecodeDevice *d = Decoder(kMpeg2MoComp, 64, 48);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(64, 48);
        ASSERT_EQ(SetTarget(d, target, 1), S_OK);
        DXVA_PictureParameters p = Picture(4, 3, 1);
        IntraPicture pic = Intra(12, Ramp);
        c.change(p, pic);
        ASSERT_TRUE(WaitIdle());
        engine_->Video().ClearRecord();
        EXPECT_EQ(
            Execute(d, {{kPicParams, Bytes(p)}, {kMacroblocks, pic.records}, {kResidual, pic.residuals}}),
            E_INVALIDARG);
        ASSERT_TRUE(WaitIdle());
        EXPECT_TRUE(engine_->Video().Starts().empty()) << "nothing submitted";
        const auto *status =
            reinterpret_cast<const DecodeStatusEntry *>(target->record.videoBlock + kResVideoBlockBytes);
        EXPECT_EQ((status->flags & kDecodeStatusNotDecoded) != 0, c.marked);
        Release(d);
    }
    // No picture parameters yet: nothing to read.
    DecodeDevice *d = Decoder(kMpeg2MoComp, 64, 48);
    ASSERT_EQ(SetTarget(d, Target(64, 48), 0), S_OK);
    const IntraPicture pic = Intra(12, Ramp);
    EXPECT_EQ(Execute(d, {{kMacroblocks, pic.records}, {kResidual, pic.residuals}}), E_INVALIDARG);
    // Modes 0 and 24 have no passes.
    DecodeDevice *query = Decoder(kPrivateQuery, 64, 48);
    ASSERT_EQ(SetTarget(query, Target(64, 48), 0), S_OK);
    EXPECT_EQ(Execute(query, {{kPicParams, Bytes(Picture(4, 3, 0))},
                              {kMacroblocks, pic.records},
                              {kResidual, pic.residuals}}),
              E_INVALIDARG);
}

// Chip family 12 runs no decode pass: the buffers are taken, nothing is
// submitted, the session words are kept.
TEST_F(Mpeg2Test, OtherChipFamiliesAcceptThePictureAndSubmitNothing)
{
    DecodeDevice *d = Decoder(kMpeg2Idct, 64, 48);
    HwResource *target = Target(64, 48);
    ASSERT_EQ(SetTarget(d, target, 1), S_OK);
    const IntraPicture pic = Intra(12, Ramp);
    ASSERT_TRUE(WaitIdle());
    engine_->Video().ClearRecord();
    // The chip code is changed for the one call and put back before anything is checked, so a
    // failed assertion can't leave the shared adapter state altered for the clean-up that follows.
    const uint32_t chip = cil_->chip->chipCode;
    cil_->chip->chipCode = 12;
    const HRESULT hr = Execute(
        d, {{kPicParams, Bytes(Picture(4, 3, 1))}, {kMacroblocks, pic.records}, {kResidual, pic.residuals}});
    cil_->chip->chipCode = chip;
    EXPECT_EQ(hr, S_OK);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(engine_->Video().Starts().empty());
    EXPECT_EQ(reinterpret_cast<Mpeg2Decoder *>(d)->recon.reconConstants.handle, 0u) << "no job buffer made";
    EXPECT_EQ(d->session.stream[0], 1u);
    EXPECT_EQ(d->session.stream[1], 0u);
}

// Hostile records and parameters: whatever the player sends, the picture
// is refused or reconstructed without an engine fault, and the engine
// writes only the decoded surface.
TEST_F(Mpeg2Test, ScrambledRecordsNeverMakeTheEngineStrayFromTheTarget)
{
    DecodeDevice *d = Decoder(kMpeg2MoComp, 64, 48);
    HwResource *target = Target(64, 48);
    ASSERT_EQ(SetTarget(d, target, 1), S_OK);
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    ASSERT_TRUE(WaitIdle());
    const std::vector<uint8_t> others[2] = {Surface(target, 0), Surface(target, 2)};
    uint32_t refused = 0, ran = 0;
    for (int round = 0; round < 40; round++) {
        // Sizes run from 1 x 1 to 5 x 4 macroblocks on a target of 4 x 3, so some pictures don't
        // fit. About a quarter are declared predicted while their data keeps the 16-byte intra
        // layout, which makes the records be read at the wrong stride.
        DXVA_PictureParameters p = Picture(1 + next() % 5, 1 + next() % 4, 1, next() % 4 != 0);
        if (next() % 4 == 0)
            p.bPicStructure = uint8_t(next() % 4);
        p.bPicSpatialResid8 = next() % 3 != 0;
        IntraPicture pic = Intra(12, Ramp);
        // Leaves between 0 and 29 records; those past the twelve that were made are zero-filled.
        // An empty buffer is possible, which is why the loop below checks for it before taking a
        // remainder by the size.
        pic.records.resize(16 * (next() % 30));
        for (uint32_t k = 0; k < 6 && !pic.records.empty(); k++) {
            const uint32_t at = next() % pic.records.size();
            pic.records[at] = uint8_t(next());
            // Byte 4 of a record is the lowest byte of its data location. Changing byte 6 too sets
            // bits 16 to 23 of the location, so it can point tens of megabytes past the residuals
            // instead of a few bytes.
            if (at % 16 == 4) // a data location far away
                pic.records[at - at % 16 + 6] = uint8_t(next());
        }
        pic.residuals.resize(next() % 5000);
        engine_->Video().ClearRecord();
        const HRESULT hr =
            Execute(d, {{kPicParams, Bytes(p)}, {kMacroblocks, pic.records}, {kResidual, pic.residuals}});
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(engine_->Faults().empty()) << "round " << round << ": " << Faults();
        refused += hr == E_INVALIDARG;
        ran += !engine_->Video().Starts().empty();
        ASSERT_TRUE(hr == S_OK || hr == E_INVALIDARG) << round;
    }
    // Both outcomes have to occur at least once. If all pictures were refused, or none, the rounds
    // would no longer test one of the two sides.
    EXPECT_GT(refused, 0u);
    EXPECT_GT(ran, 0u);
    EXPECT_EQ(Surface(target, 0), others[0]);
    EXPECT_EQ(Surface(target, 2), others[1]);
}

TEST_F(Mpeg2Test, ALargerSecondPictureRemakesTheMacroblockBuffers)
{
    DecodeDevice *d = Decoder(kMpeg2MoComp, 128, 96);
    HwResource *target = Target(128, 96);
    ASSERT_EQ(SetTarget(d, target, 0), S_OK);
    const IntraPicture small = Intra(12, Ramp), large = Intra(48, Ramp);
    ASSERT_EQ(Execute(d, {{kPicParams, Bytes(Picture(4, 3, 0))},
                          {kMacroblocks, small.records},
                          {kResidual, small.residuals}}),
              S_OK);
    auto *m = reinterpret_cast<Mpeg2Decoder *>(d);
    // The buffers are sized by the picture and not by the target, which has room for 48
    // macroblocks: twelve need 64 bytes each for the group entries and 32 each for the control
    // records, enough for the longer predicted form.
    EXPECT_EQ(m->recon.maxMacroblocks, 12u);
    EXPECT_EQ(m->recon.mbRecords.size, 12u * 64);
    EXPECT_EQ(m->recon.mbControl.size, 12u * 32);
    const uint32_t constants = m->recon.reconConstants.handle;
    // The second picture is sent without waiting for the first, so buffers are replaced while the
    // engine may still be reading the old ones. The check for faults after the wait covers that
    // case.
    ASSERT_EQ(Execute(d, {{kPicParams, Bytes(Picture(8, 6, 0))},
                          {kMacroblocks, large.records},
                          {kResidual, large.residuals}}),
              S_OK);
    EXPECT_EQ(m->recon.maxMacroblocks, 48u);
    EXPECT_EQ(m->recon.mbRecords.size, 48u * 64);
    EXPECT_EQ(m->recon.mbControl.size, 48u * 32);
    EXPECT_EQ(m->recon.reconConstants.handle, constants) << "the fixed-size buffers are kept";
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(engine_->Faults().empty()) << Faults();
}

// ---- The VLD picture -------------------------------------------------------------------

// A picture of 'rows' slices, one a row of 'columns' macroblocks, each
// slice's data 20 bytes behind a start code.
struct VldPicture {
    DXVA_PictureParameters params;
    std::vector<DXVA_SliceInfo> slices;
    std::vector<uint8_t> bits;
};

VldPicture Vld(uint32_t columns, uint32_t rows)
{
    VldPicture v;
    v.params = {};
    v.params.wDecodedPictureIndex = 1;
    // Both references are set to 0xFFFF, which the tests use for a picture that needs no other
    // surface.
    v.params.wForwardRefPictureIndex = v.params.wBackwardRefPictureIndex = 0xFFFF;
    v.params.wPicWidthInMBminus1 = uint16_t(columns - 1);
    v.params.wPicHeightInMBminus1 = uint16_t(rows - 1);
    v.params.bPicStructure = 3, v.params.bPicIntra = 1, v.params.bPicScanMethod = 1;
    v.params.wBitstreamPCEelements = 0x8680; // bits 15, 10, 9, 7
    // Four different digits, so that their order can be checked: the parsing words 32 to 35 are
    // expected to be 1, 2, 3 and 4.
    v.params.wBitstreamFcodes = 0x1234;
    for (uint32_t r = 0; r < rows; r++) {
        DXVA_SliceInfo s = {};
        s.wHorizontalPosition = 0, s.wVerticalPosition = uint16_t(r);
        // The location is in bytes and the length in bits: 20 bytes are 160 bits, with the start
        // code included. Slices lie back to back, so a picture of three rows has 60 bytes.
        s.dwSliceDataLocation = 20 * r, s.dwSliceBitsInBuffer = 160, s.wNumberMBsInSlice = uint16_t(columns);
        v.slices.push_back(s);
        // A slice's start code is 00 00 01 followed by its row counted from 1. The resize after it
        // fills the slice up to 20 bytes with a value that differs for each row, so a slice copied
        // to the wrong place is noticed.
        const uint8_t start[4] = {0, 0, 1, uint8_t(1 + r)};
        v.bits.insert(v.bits.end(), start, start + 4);
        v.bits.resize(20 * (r + 1), uint8_t(0x55 + r));
    }
    return v;
}

TEST(Mpeg2CheckSlicesTable, RefusesEveryFaultOfTheSlices)
{
    // The rows alter a picture of three slices with 60 bytes of data. Byte 22 is the 01 of the
    // second slice's start code. A bit offset of 8 * 18 moves the third slice's code to bytes 58
    // to 60, one past the end. A count of 3 in the last slice makes 11 of 12 macroblocks.
    const struct {
        const char *what;
        std::function<void(VldPicture &)> change;
        uint32_t targetColumns;
    } cases[] = {
        {"no fault", [](VldPicture &) {}, 4},
        {"no PCE elements", [](VldPicture &v) { v.params.wBitstreamPCEelements = 0; }, 4},
        {"no slices", [](VldPicture &v) { v.slices.clear(); }, 4},
        {"wider than the target", [](VldPicture &) {}, 3},
        {"a slice without macroblocks", [](VldPicture &v) { v.slices[1].wNumberMBsInSlice = 0; }, 4},
        {"more macroblocks than the row", [](VldPicture &v) { v.slices[1].wNumberMBsInSlice = 5; }, 4},
        {"no bits", [](VldPicture &v) { v.slices[2].dwSliceBitsInBuffer = 0; }, 4},
        {"column past the row", [](VldPicture &v) { v.slices[1].wHorizontalPosition = 4; }, 4},
        {"row past the picture", [](VldPicture &v) { v.slices[2].wVerticalPosition = 3; }, 4},
        {"column plus count past the row", [](VldPicture &v) { v.slices[1].wHorizontalPosition = 1; }, 4},
        {"not after the previous slice", [](VldPicture &v) { v.slices[1].wVerticalPosition = 0; }, 4},
        {"data not after the previous slice's",
         [](VldPicture &v) { v.slices[2].dwSliceDataLocation = v.slices[1].dwSliceDataLocation; }, 4},
        {"data at the end of the bitstream", [](VldPicture &v) { v.slices[2].dwSliceDataLocation = 60; }, 4},
        {"no start code", [](VldPicture &v) { v.bits[22] = 2; }, 4},
        {"start code past the bitstream", [](VldPicture &v) { v.slices[2].bStartCodeBitOffset = 8 * 18; }, 4},
        {"one macroblock short", [](VldPicture &v) { v.slices[2].wNumberMBsInSlice = 3; }, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        VldPicture v = Vld(4, 3);
        c.change(v);
        // The one accepted row is recognised by its text, so renaming it would turn the expected
        // result around.
        const bool good = std::string(c.what) == "no fault";
        EXPECT_EQ(Mpeg2CheckSlices(v.params, v.slices.data(), uint32_t(v.slices.size()), v.bits.data(),
                                   uint32_t(v.bits.size()), c.targetColumns, 3),
                  good);
    }
}

// The reconstruction schedule: lanes take the next good slice as theirs
// ends; each pass runs the shortest lane's count on every lane.
TEST(Mpeg2ScheduleTable, LanesInterleaveTheirSlices)
{
    // With two lanes, slices 0 and 1 start together and the shorter one allows one step: (0,0),
    // (0,2). The free lane takes slice 2, and again one step is possible: (0,1), (1,0). Slice 0
    // has then ended with nothing left to take over, so slice 2 finishes alone with (1,1), (1,2).
    DXVA_SliceInfo s[3] = {};
    s[0].wVerticalPosition = 0, s[0].wHorizontalPosition = 0, s[0].wNumberMBsInSlice = 2;
    s[1].wVerticalPosition = 0, s[1].wHorizontalPosition = 2, s[1].wNumberMBsInSlice = 1;
    s[2].wVerticalPosition = 1, s[2].wHorizontalPosition = 0, s[2].wNumberMBsInSlice = 3;
    // No slice is marked bad, so all three are scheduled and the six macroblocks give six records.
    const uint8_t bad[3] = {};
    const struct {
        uint32_t lanes;
        uint32_t order[6][2]; // {row, column} of each record
    } cases[] = {
        {2, {{0, 0}, {0, 2}, {0, 1}, {1, 0}, {1, 1}, {1, 2}}},
        {3, {{0, 0}, {0, 2}, {1, 0}, {0, 1}, {1, 1}, {1, 2}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lanes);
        // Room for eight records is filled with a pattern the schedule doesn't write, so a record
        // too many would be seen in the seventh place.
        std::vector<uint32_t> w(16 * 8, 0xEEEEEEEE);
        EXPECT_EQ(Mpeg2WriteSchedule(s, 3, bad, 3, c.lanes, reinterpret_cast<uint8_t *>(w.data())), 6u);
        for (uint32_t r = 0; r < 6; r++) {
            const uint32_t row = c.order[r][0], column = c.order[r][1], at = row * 3 + column;
            // Some words follow the macroblock's place in the picture and others the record's
            // place in the schedule. Record 3 with two lanes is row 1, column 0, macroblock 3:
            // words 0 and 4 are 96 and 6144, while words 2 and 5 are 3 and 0x2030.
            const uint32_t want[16] = {at * 32, 0,      r,          row * 48, at * 2048, 0x2000 + 16 * r,
                                       0,       column, 0x56002813, 0x8A09,   0,         0,
                                       0xA00,   4,      0,          0};
            for (uint32_t k = 0; k < 16; k++)
                EXPECT_EQ(w[16 * r + k], want[k]) << "record " << r << " word " << k;
        }
        EXPECT_EQ(w[16 * 6], 0xEEEEEEEEu) << "no seventh record";
    }
}

// The zig-zag scan walked here: along the anti-diagonals, up-right on even
// ones and down-left on odd ones.
std::vector<uint32_t> ZigZag()
{
    // Returns the raster position for each scan position, beginning 0, 1, 8, 16, 9, 2. It is used
    // to check where the quantiser matrices land, which the client sends in scan order.
    std::vector<uint32_t> raster;
    for (int sum = 0; sum < 15; sum++)
        for (int i = 0; i < 8; i++) {
            const int row = sum % 2 == 0 ? sum - i : i, col = sum - row;
            if (row >= 0 && row < 8 && col >= 0 && col < 8 && (sum % 2 == 0 ? col == i : row == i))
                raster.push_back(uint32_t(row * 8 + col));
        }
    return raster;
}

TEST_F(Mpeg2Test, AVldPictureRunsTheParsingAndReconstructionUnits)
{
    DecodeDevice *d = Decoder(kMpeg2Vld, 64, 48);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(64, 48);
    ASSERT_EQ(SetTarget(d, target, 1), S_OK);
    const VldPicture v = Vld(4, 3);
    DXVA_QmatrixData q = {};
    // Matrices 1 and 3 are filled with values but not flagged as new, so those values must not
    // reach the engine; the checks below expect zeros in their places.
    q.bNewQmatrix[0] = 1; // intra luma only: intra chroma follows it
    for (uint32_t k = 0; k < 64; k++)
        q.Qmatrix[0][k] = uint16_t(100 + k), q.Qmatrix[1][k] = 7, q.Qmatrix[3][k] = 9;
    std::vector<uint8_t> slices(v.slices.size() * sizeof(DXVA_SliceInfo));
    std::memcpy(slices.data(), v.slices.data(), slices.size());
    ASSERT_TRUE(WaitIdle());
    engine_->Video().ClearRecord();
    ASSERT_EQ(Execute(d, {{kPicParams, Bytes(v.params)},
                          {kQmatrixType, Bytes(q)},
                          {kSliceType, slices},
                          {kBitstreamType, v.bits}}),
              S_OK);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(engine_->Faults().empty()) << Faults();
    auto *m = reinterpret_cast<Mpeg2Decoder *>(d);
    const uint32_t luma = Gpu(target->record.allocRecords[1]);
    EXPECT_EQ(d->session.stream[0], 2u);
    EXPECT_EQ(d->session.stream[6], 3u);

    const std::vector<uint32_t> vc = Words(m->vldConstants);
    uint32_t params[11];
    std::memcpy(params, &v.params, sizeof params);
    for (uint32_t i = 0; i < 11; i++)
        EXPECT_EQ(vc[5 + i], params[i]) << "word " << 5 + i;
    // The slice state, bitstream and mbStateA addresses are checked against the decoder's own
    // buffers. mbStateA turns up again in the reconstruction words, and that is how the second
    // unit finds what the first one wrote.
    const std::pair<uint32_t, uint32_t> vldWords[] = {{0, Gpu(m->sliceState)},
                                                      {1, 0},
                                                      {4, Gpu(m->bitstream)},
                                                      {16, 0},
                                                      {20, 1},
                                                      {24, 1},
                                                      {25, 3},
                                                      {26, 1},
                                                      {27, 2},
                                                      {28, 1},
                                                      {29, 1},
                                                      {30, 0},
                                                      {31, Gpu(m->mbStateA)},
                                                      {32, 1},
                                                      {33, 2},
                                                      {34, 3},
                                                      {35, 4}};
    for (const auto &[word, value] : vldWords)
        EXPECT_EQ(vc[word], value) << "parsing word " << word;
    const std::vector<uint32_t> rc = Words(m->recon.reconConstants);
    // Word 0 is the address of the residuals when the host sends them; here it is mbStateA, which
    // the parsing unit was given in its word 31. Words 13 and 14, zero in the host-driven job, now
    // name mbStateA and the slice state.
    const std::pair<uint32_t, uint32_t> reconWords[] = {{0, Gpu(m->mbStateA)},
                                                        {12, luma},
                                                        {13, Gpu(m->mbStateA)},
                                                        {14, Gpu(m->sliceState)},
                                                        {15, 1},
                                                        {16, luma + 128 * 128},
                                                        {17, 0},
                                                        {18, 0},
                                                        {19, 1}};
    for (const auto &[word, value] : reconWords)
        EXPECT_EQ(rc[word], value) << "reconstruction word " << word;
    // The matrices in raster order through the scan: intra luma as sent,
    // intra chroma its copy, the others as they were (zero).
    const std::vector<uint32_t> scan = ZigZag();
    ASSERT_EQ(scan.size(), 64u);
    std::vector<uint16_t> qm(256);
    // The four matrices lie one after the other from byte 816 of the constants, 64 values of 16
    // bits each and thus 512 bytes in all.
    std::memcpy(qm.data(), reinterpret_cast<const uint8_t *>(rc.data()) + 816, 512);
    for (uint32_t k = 0; k < 64; k++) {
        // Value k was sent at scan position k and must be stored at its raster position: the third
        // value, 102, belongs at raster 8. Matrix 2, at 128, has to be a complete copy of matrix
        // 0.
        EXPECT_EQ(qm[scan[k]], 100 + k) << k;
        EXPECT_EQ(qm[128 + scan[k]], 100 + k) << k;
        EXPECT_EQ(qm[64 + k], 0u);
        EXPECT_EQ(qm[192 + k], 0u);
    }
    EXPECT_EQ(std::memcmp(Words(m->bitstream).data(), v.bits.data(), v.bits.size()), 0);

    // One record a slice; the schedule over two lanes.
    const std::vector<uint32_t> sr = Words(m->sliceRecords);
    for (uint32_t i = 0; i < 3; i++) {
        // A slice's entry starts with its byte offset in the bitstream, followed by the number of
        // its first macroblock times 2048. For the third slice these are 40 and 2 * 4 * 2048 =
        // 16384. Words not listed are expected to be zero.
        const uint32_t want[16] = {20 * i, i * 4 * 2048, i, 4, i, 0, 16 * i, 20, 0x1100C, 0, i};
        for (uint32_t k = 0; k < 16; k++)
            EXPECT_EQ(sr[16 * i + k], want[k]) << "slice " << i << " word " << k;
    }
    const std::vector<uint32_t> sched = Words(m->recon.mbRecords);
    for (uint32_t r = 0; r < 12; r++) {
        // Rows 0 and 1 have four macroblocks each and run side by side in the first eight records,
        // taking turns. Row 2 is then the one slice left and fills records 8 to 11 by itself.
        const uint32_t row = r < 8 ? r % 2 : 2, column = r < 8 ? r / 2 : r - 8;
        EXPECT_EQ(sched[16 * r], (row * 4 + column) * 32) << r;
        EXPECT_EQ(sched[16 * r + 7], column) << r;
    }

    ASSERT_EQ(engine_->Video().Starts().size(), 2u) << "one start word per pair of units";
    const simhw::VideoUnitRun &parse = engine_->Video().Starts()[0].units.at(0);
    const simhw::VideoUnitRun &recon = engine_->Video().Starts()[1].units.at(0);
    // The parsing unit's control word depends on the chip, while the reconstruction unit's is the
    // same on all chips this test runs on.
    const bool c14 = cilDeviceChipCode(cil_) == kCilChip14;
    EXPECT_EQ(parse.unit, 0u);
    EXPECT_EQ(parse.control, 0x04000000u | (c14 ? 0x60u : 0x40u) << 13 | 16u << 8);
    // Parsing runs one thread for each of the three slices, and reconstruction one for each of the
    // twelve records of the schedule.
    EXPECT_EQ(parse.threads, 3u);
    EXPECT_EQ(parse.pageAddress[0], Gpu(m->vldConstants));
    EXPECT_EQ(engine_->CopiedFrom(parse.kernelAddress), Gpu(m->vldProgram));
    EXPECT_EQ(recon.unit, 3u);
    EXPECT_EQ(recon.control, 0x04000000u | 0x20u << 13 | 16u << 8);
    EXPECT_EQ(recon.threads, 12u);
    EXPECT_EQ(recon.threadStart, Gpu(m->recon.mbRecords));
    EXPECT_EQ(recon.surfacePages[0], Gpu(m->recon.surfaceStates));
    EXPECT_EQ(engine_->CopiedFrom(recon.kernelAddress), Gpu(m->recon.reconProgram));
}

// A bitstream in an allocation of its own is read through a lock.
TEST_F(Mpeg2Test, AVldBitstreamInVideoMemoryIsReadThroughALock)
{
    DecodeDevice *d = Decoder(kMpeg2Vld, 64, 48);
    HwResource *target = Target(64, 48);
    ASSERT_EQ(SetTarget(d, target, 1), S_OK);
    const VldPicture v = Vld(4, 3);
    // The bitstream buffer is made as a video memory resource and not through Execute, whose
    // buffers are filled from a pointer to the caller's bytes.
    Spec made;
    made.format = kBitstreamType, made.pool = D3DDDIPOOL_VIDEOMEMORY;
    made.width = 4096, made.height = 1;
    HwResource *bits = Make(made);
    ASSERT_NE(bits, nullptr);
    const CilAllocRecord &record = bits->record.allocRecords[0];
    ASSERT_NE(record.handle, 0u) << "the buffer has an allocation of its own";
    __MmLockRequest lock = {};
    lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(record.handle));
    lock.flags = kMmLockEntire;
    ASSERT_EQ(mmLock(&Device()->cm, &lock), S_OK);
    ASSERT_NE(lock.cpu, nullptr);
    // The bytes before the data offset are filled with 0xCC. If the offset were ignored, the start
    // codes wouldn't be found and the copy would differ from the slices' data.
    std::memset(lock.cpu, 0xCC, 100);
    std::memcpy(static_cast<uint8_t *>(lock.cpu) + 100, v.bits.data(), v.bits.size());
    const __MmUnlockRequest unlock = {1, &lock.record};
    ASSERT_EQ(mmUnlock(&unlock, &Device()->cm), S_OK);

    std::vector<uint8_t> slices(v.slices.size() * sizeof(DXVA_SliceInfo));
    std::memcpy(slices.data(), v.slices.data(), slices.size());
    // Keeps the picture parameters alive past this statement, since the buffer is made from a
    // pointer to them. The vector is held through a unique_ptr, so its data doesn't move when
    // memory_ grows.
    memory_.push_back(std::make_unique<std::vector<uint8_t>>(Bytes(v.params)));
    // The descriptors are written by hand because Execute makes its own buffers and leaves the
    // offset at 0, while the third one here starts at byte 100.
    std::vector<DXVADDI_DECODEBUFFERDESC> descs(3);
    descs[0].hBuffer = Buffer(kPicParams, memory_.back()->data(), sizeof v.params);
    descs[0].CompressedBufferType = kPicParams, descs[0].DataSize = sizeof v.params;
    descs[1].hBuffer = Buffer(kSliceType, slices.data(), uint32_t(slices.size()));
    descs[1].CompressedBufferType = kSliceType, descs[1].DataSize = uint32_t(slices.size());
    descs[2].hBuffer = bits, descs[2].CompressedBufferType = kBitstreamType;
    descs[2].DataOffset = 100, descs[2].DataSize = uint32_t(v.bits.size());
    ASSERT_TRUE(WaitIdle());
    engine_->Video().ClearRecord();
    D3DDDIARG_DECODEEXECUTE args = {d, UINT(descs.size()), descs.data()};
    ASSERT_EQ(F().pfnDecodeExecute(Dev(), &args), S_OK);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(engine_->Faults().empty()) << Faults();
    ASSERT_EQ(engine_->Video().Starts().size(), 2u);
    auto *m = reinterpret_cast<Mpeg2Decoder *>(d);
    ASSERT_NE(m->bitstream.handle, 0u);
    EXPECT_EQ(std::memcmp(Words(m->bitstream).data(), v.bits.data(), v.bits.size()), 0);
}

TEST_F(Mpeg2Test, AVldPictureOneMacroblockShortIsMarkedNotDecoded)
{
    DecodeDevice *d = Decoder(kMpeg2Vld, 64, 48);
    HwResource *target = Target(64, 48);
    ASSERT_EQ(SetTarget(d, target, 1), S_OK);
    VldPicture v = Vld(4, 3);
    v.slices[2].wNumberMBsInSlice = 3;
    std::vector<uint8_t> slices(v.slices.size() * sizeof(DXVA_SliceInfo));
    std::memcpy(slices.data(), v.slices.data(), slices.size());
    ASSERT_TRUE(WaitIdle());
    engine_->Video().ClearRecord();
    // Slices that don't add up to a full picture aren't an error for the caller: the call
    // succeeds, nothing is started, and the failure is reported in the surface's status entry
    // alone.
    EXPECT_EQ(Execute(d, {{kPicParams, Bytes(v.params)}, {kSliceType, slices}, {kBitstreamType, v.bits}}),
              S_OK);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(engine_->Video().Starts().empty());
    const auto *status =
        reinterpret_cast<const DecodeStatusEntry *>(target->record.videoBlock + kResVideoBlockBytes);
    EXPECT_TRUE(status->flags & kDecodeStatusNotDecoded);
    // A bitstream larger than the engine's copy is refused.
    v.slices[2].wNumberMBsInSlice = 4;
    std::memcpy(slices.data(), v.slices.data(), slices.size());
    // One byte more than 0x180000. The slice count was repaired just before, so the size is the
    // one thing left to refuse, and this time the call itself fails.
    std::vector<uint8_t> huge(0x180001, 0);
    std::copy(v.bits.begin(), v.bits.end(), huge.begin());
    EXPECT_EQ(Execute(d, {{kPicParams, Bytes(v.params)}, {kSliceType, slices}, {kBitstreamType, huge}}),
              E_INVALIDARG);
    EXPECT_TRUE(engine_->Video().Starts().empty());
}

// ---- MPEG-4 ----------------------------------------------------------------------------

struct Mpeg4Case {
    const char *name;
    bool intra;
    uint32_t columns, rows, sent; // macroblock records sent
    // The groups are counted from the records sent and not from the picture: 40 records in threes
    // make 14 groups, the last with one record.
    uint32_t perGroup, groups;
};

void PrintTo(const Mpeg4Case &c, std::ostream *os)
{
    *os << c.name;
}

class Mpeg4JobTest : public Mpeg2Test, public ::testing::WithParamInterface<Mpeg4Case>
{
};

TEST_P(Mpeg4JobTest, WordsGroupsAndTheRecordsAddresses)
{
    const Mpeg4Case &c = GetParam();
    // The target is made larger than the picture on purpose, so that the surface descriptors can
    // be seen to carry the target's size and not the picture's.
    const uint32_t w = 16 * c.columns, h = 16 * c.rows, tw = w + 16, th = h + 32;
    DecodeDevice *d = Decoder(kH263B, w, h);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(tw, th);
    ASSERT_EQ(SetTarget(d, target, 0), S_OK);
    DXVA_PictureParameters p = Picture(c.columns, c.rows, 0, c.intra);
    p.bRcontrol = 1;
    // A predicted MPEG-4 record takes 64 bytes, twice that of MPEG-2, and an intra one 16 as
    // before. Word 23 of the constants is checked against this size.
    const uint32_t recordBytes = c.intra ? 16 : 64;
    std::vector<uint8_t> records(c.sent * recordBytes, 0);
    for (uint32_t i = 0; i < c.sent; i++) {
        const uint16_t address = uint16_t(i), type = c.intra ? 1 : 4;
        std::memcpy(&records[i * recordBytes], &address, 2);
        std::memcpy(&records[i * recordBytes + 2], &type, 2);
    }
    ASSERT_TRUE(WaitIdle());
    engine_->Video().ClearRecord();
    // The patterns in the records are zero, so no block refers to the 64 bytes of residuals; they
    // are there so that the buffer exists.
    ASSERT_EQ(
        Execute(d, {{kPicParams, Bytes(p)}, {kMacroblocks, records}, {kResidual, std::vector<uint8_t>(64)}}),
        S_OK);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(engine_->Faults().empty()) << Faults();
    auto *m = reinterpret_cast<Mpeg4Decoder *>(d);
    EXPECT_EQ(d->job.bufferType, 79u);
    EXPECT_EQ(d->session.stream[0], 1u);
    EXPECT_EQ(d->session.stream[1], 1u);
    const std::vector<uint32_t> k = Words(m->recon.reconConstants);
    const std::pair<uint32_t, uint32_t> words[] = {{20, c.columns},
                                                   {22, Gpu(m->recon.mbControl)},
                                                   {23, recordBytes},
                                                   {280, Gpu(m->mbWork)},
                                                   {281, Gpu(m->mbTable)},
                                                   {284, 1},
                                                   {285, 1},
                                                   {286, 1},
                                                   {287, 1}};
    for (const auto &[word, value] : words)
        EXPECT_EQ(k[word], value) << "word " << word;
    // The work buffer grows with the records sent, 4096 bytes for each: five records need 20480,
    // although the picture has twelve macroblocks. The table has one fixed size.
    EXPECT_EQ(m->mbWork.size, c.sent * 4096u);
    EXPECT_EQ(m->mbTable.size, 0x10000u);
    const std::vector<uint32_t> sd = Words(m->recon.surfaceStates);
    EXPECT_EQ(sd[4 * 4 + 1], (tw >> 2) | (th << 16)) << "the target's size";
    EXPECT_EQ(sd[4 * 5 + 1], (tw >> 1) | ((th >> 1) << 16));
    // Every record the engine reads has its address as row x 256 + column.
    const std::vector<uint32_t> control = Words(m->recon.mbControl);
    // The engine's copy of the records has all its addresses rewritten. With eight columns, record
    // 13 is row 1, column 5 and reads 256 + 5 = 261.
    for (uint32_t i = 0; i < c.sent; i++)
        EXPECT_EQ(control[i * recordBytes / 4] & 0xFFFF, (i / c.columns) * 256 + i % c.columns) << i;
    const std::vector<uint32_t> g = Words(m->recon.mbRecords);
    for (uint32_t i = 0; i < c.groups; i++) {
        const uint32_t first = i * c.perGroup;
        // Words 8 to 11 hold the group's byte offset among the records, its count, its first
        // record and its own number. Group 13 of forty records in threes starts at record 39, byte
        // 624, and has one record.
        EXPECT_EQ(g[16 * i + 8], first * recordBytes) << i;
        EXPECT_EQ(g[16 * i + 9], std::min(c.perGroup, c.sent - first)) << i;
        EXPECT_EQ(g[16 * i + 10], first) << i;
        EXPECT_EQ(g[16 * i + 11], i) << i;
    }
    ASSERT_EQ(engine_->Video().Starts().size(), 1u);
    const simhw::VideoUnitRun &u = engine_->Video().Starts()[0].units.at(0);
    EXPECT_EQ(u.unit, 3u);
    EXPECT_EQ(u.control, 0x04000000u | 64u << 13 | 16u << 8);
    EXPECT_EQ(u.threads, c.groups);
    EXPECT_EQ(engine_->CopiedFrom(u.kernelAddress), Gpu(m->recon.reconProgram));
}

INSTANTIATE_TEST_SUITE_P(Pictures, Mpeg4JobTest,
                         ::testing::Values(Mpeg4Case{"IntraFortyInThrees", true, 8, 5, 40, 3, 14},
                                           Mpeg4Case{"IntraTwelveOneEach", true, 4, 3, 12, 1, 12},
                                           Mpeg4Case{"PredictedWithFiveRecordsOnly", false, 4, 3, 5, 1, 5}));

// Kernel 30: an intra MPEG-4 picture whose blocks are coefficients in
// groups of four (each block's count in the record), through the engine's
// inverse scan and IDCT against the test's transform from its definition;
// a block whose count is not a multiple of four ends in padding, an empty
// pattern leaves blocks at 0.
TEST_F(Mpeg2Test, Kernel30ReconstructsIntraMpeg4MacroblocksFromGroupedCoefficients)
{
    constexpr uint32_t kColumns = 4, kRows = 3;
    // Four positions followed by their four values. There is no last mark as in the MPEG-2
    // entries; the count in the macroblock record is what ends a block.
    struct CoefficientGroup {
        uint8_t index[4];
        int16_t value[4];
    };
    static_assert(sizeof(CoefficientGroup) == 12);
    for (const uint32_t scanMethod : {0u, 1u}) {
        SCOPED_TRACE("scan method " + std::to_string(scanMethod));
        DecodeDevice *d = Decoder(kH263B, 64, 48);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(64, 48);
        ASSERT_EQ(SetTarget(d, target, 0), S_OK);
        std::mt19937 rng(5 + scanMethod);
        const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const std::array<uint8_t, 64> scan = ScanOrder(scanMethod);
        std::vector<uint8_t> records, data;
        std::vector<std::pair<uint32_t, PredictedMb>> mbs;
        std::map<std::pair<uint32_t, uint32_t>, std::array<int, 64>> blocks;
        for (uint32_t mb = 0; mb < kColumns * kRows; mb++) {
            // Macroblock 4 sends its first luma block and Cr alone, and macroblock 7 sends
            // nothing, so it is expected as 0 throughout.
            const uint16_t pattern = mb == 4 ? 0x840 : mb == 7 ? 0 : 0xFC0;
            mbs.push_back({mb, {0x001, {}, pattern, 0}});
            DXVA_MBctrl_I_OffHostIDCT_1 rec = {};
            rec.wMBaddress = USHORT(mb), rec.wMBtype = 0x001, rec.wPatternCode = pattern;
            // Groups are 12 bytes long, a multiple of 4, so the division loses nothing. The
            // location counts units of 4 bytes and not groups.
            rec.dwMB_SNL = uint32_t(data.size() / 4);
            for (uint32_t b = 0; b < 6; b++) {
                if (!((pattern >> (11 - b)) & 1))
                    continue;
                std::vector<std::pair<uint32_t, int>> list = {{0, 1024 + pick(-400, 400)}};
                // The length is drawn again at each step, so a block ends at random with nine
                // coefficients at most, which is three groups. Positions rise by at least one, so
                // none is repeated.
                for (uint32_t at = 1; list.size() < uint32_t(pick(1, 9)) && at < 64;
                     at += uint32_t(pick(1, 8)))
                    list.push_back({at, pick(-200, 200)});
                rec.bNumCoef[b] = UCHAR(list.size());
                std::array<int, 64> f{};
                // Rounds up to whole groups: five coefficients take two groups, the second with
                // three unused places. Since the next block starts at a group boundary, skipping
                // by the count alone would lose the position.
                for (size_t g = 0; g < (list.size() + 3) / 4; g++) {
                    // The unused places hold a large value at the highest frequency, so an engine
                    // that read them would visibly change the block.
                    CoefficientGroup cg = {{63, 63, 63, 63}, {999, 999, 999, 999}}; // padding, never read
                    for (size_t j = 0; j < 4 && 4 * g + j < list.size(); j++) {
                        cg.index[j] = uint8_t(list[4 * g + j].first);
                        cg.value[j] = int16_t(list[4 * g + j].second);
                    }
                    const auto *bytes = reinterpret_cast<const uint8_t *>(&cg);
                    data.insert(data.end(), bytes, bytes + sizeof cg);
                }
                for (const auto &[position, value] : list)
                    f[scan[position]] = value;
                blocks[{mb, b}] = f;
            }
            const auto *r = reinterpret_cast<const uint8_t *>(&rec);
            records.insert(records.end(), r, r + sizeof rec);
        }
        DXVA_PictureParameters p = Picture(kColumns, kRows, 0, true);
        p.bPicScanMethod = uint8_t(scanMethod);
        p.bPicSpatialResid8 = 0;
        const Planes before = Untile(Surface(target, 0), 64, 48);
        ASSERT_TRUE(WaitIdle());
        engine_->Video().ClearRecord();
        ASSERT_EQ(Execute(d, {{kPicParams, Bytes(p)}, {kMacroblocks, records}, {kResidual, data}}), S_OK);
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(engine_->Faults().empty()) << Faults();
        ASSERT_EQ(engine_->Video().Starts().size(), 1u);
        EXPECT_TRUE(engine_->Video().Starts()[0].units.at(0).modelRan);
        EXPECT_EQ(engine_->Video().Starts()[0].reachDropped, 0u);
        std::map<std::pair<uint32_t, uint32_t>, std::array<int, 64>> transformed[2];
        for (const auto &[key, f] : blocks)
            for (uint32_t tiesUp = 0; tiesUp < 2; tiesUp++)
                transformed[tiesUp][key] = DefinitionIdct(f, tiesUp);
        const auto residual = [&](bool tiesUp) {
            return [&transformed, tiesUp](uint32_t address, uint32_t b, uint32_t i) {
                return transformed[tiesUp].at({address, b})[i];
            };
        };
        // All macroblocks are intra, so the references aren't read; the old contents fill the
        // parameter. The level of 0 in the two calls below goes with coefficients whose DC term
        // holds the brightness.
        const Planes refs[2] = {before, before};
        const Planes down = ExpectedPicture(before, refs, kColumns, mbs, -1, residual(false), 0);
        const Planes up = ExpectedPicture(before, refs, kColumns, mbs, -1, residual(true), 0);
        EXPECT_EQ(DifferencesFromEither(Untile(Surface(target, 0), 64, 48), down, up), 0u);
        Release(d);
    }
}

TEST_F(Mpeg2Test, AnMpeg4VldDecoderKeepsOnlyItsSessionWords)
{
    DecodeDevice *d = Decoder(kH263C, 64, 48);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(SetTarget(d, Target(64, 48), 0), S_OK);
    ASSERT_TRUE(WaitIdle());
    engine_->Video().ClearRecord();
    // The fence value is taken before the calls and compared after them. It stays the same just
    // when the decoder sent no work, which an empty list of video starts alone wouldn't show.
    const uint32_t fences = cil_->fences.fenceValues[5];
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(Execute(d, {{kPicParams, Bytes(Picture(4, 3, 0))},
                              {kBitstreamType, std::vector<uint8_t>(4096, 1)}}),
                  S_OK);
    // Without picture parameters the call still succeeds, whereas the motion compensation decoder
    // refuses such a list. The session words below must hold after this call too.
    EXPECT_EQ(Execute(d, {{kBitstreamType, std::vector<uint8_t>(16, 1)}}), S_OK);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(engine_->Video().Starts().empty());
    EXPECT_EQ(cil_->fences.fenceValues[5], fences);
    EXPECT_EQ(d->session.stream[0], 2u);
    EXPECT_EQ(d->session.stream[1], 1u);
    EXPECT_EQ(d->job.references, nullptr) << "no job was ever made";
}

} // namespace
