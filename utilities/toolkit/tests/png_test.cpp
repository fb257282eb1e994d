// The toolkit's PNG decoder against libpng: generated files of every kind,
// the real files of a PNG test set, hand-made deflate streams for the
// faults a careless inflater would pass, and a table of hostile files, each
// refused with the GDI's objects and the heap's blocks back where they were.
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include <zlib.h>

#include "images.h"
#include "png_reference.h"
#include "sim/desktop_sim.h"
#include "sim/win32_sim.h"

namespace
{

using pngref::Bytes;

// Holds a decode's result and owns the bitmap, header block and palette block until
// PngDecoder::Release gives them back.
struct Decoded {
    HBITMAP bitmap = nullptr;
    DecodedImageInfo record{};
};

// Every check runs the decoder on a byte vector and then compares live GDI objects and heap blocks
// with the counts SetUp took, so a leak shows up beside the file that caused it.
class PngDecoder : public ::testing::Test
{
  protected:
    // The order matters: the GDI is reset first and dc_ is made before the counts are read, so the
    // fixture's own DC is part of the baseline and not taken for a leak.
    void SetUp() override
    {
        simdesktop::ResetGdi();
        dc_ = CreateCompatibleDC(nullptr);
        objects_ = simdesktop::GdiObjectCount();
        blocks_ = simwin32::TotalHeapLiveBlocks();
    }
    void TearDown() override
    {
        DeleteDC(dc_);
        simdesktop::ResetGdi();
    }

    // The record carries input as well as output: the file's length goes in through dataSize,
    // since the data pointer has none. transparentIndex starts at -1, the value the tests read as
    // no transparent entry.
    Decoded Decode(const Bytes &file)
    {
        Decoded d;
        d.record.dataSize = static_cast<uint32_t>(file.size());
        d.record.transparentIndex = -1;
        d.bitmap = DecodePngToDib(dc_, file.data(), nullptr, &d.record);
        return d;
    }
    // Works for a refused file too, where the bitmap and header are null. Clearing the struct at
    // the end leaves no stale pointers, so the same variable can take another Decode.
    void Release(Decoded &d)
    {
        if (d.bitmap)
            DeleteObject(d.bitmap);
        FreeImageBlock(d.record.header);
        FreeImageBlock(d.record.palette);
        d = Decoded{};
    }
    // A refused file leaves nothing behind once the caller frees the palette block.
    void ExpectRefused(const Bytes &file, const std::string &what)
    {
        // The bitmap and header must already be null here, while the palette is left unchecked
        // because a refusal may still hand one back. The counts are compared after Release for
        // that reason.
        Decoded d = Decode(file);
        EXPECT_EQ(d.bitmap, nullptr) << what;
        EXPECT_EQ(d.record.header, nullptr) << what;
        Release(d);
        EXPECT_EQ(simdesktop::GdiObjectCount(), objects_) << what;
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks_) << what;
    }
    // The decoder's DIB equals the one computed from libpng's pixels, or
    // both refuse the file.
    void ExpectMatchesLibpng(const Bytes &file, const std::string &what)
    {
        const pngref::Image image = pngref::Read(file);
        // A bit count of 0 stands for both refusals: libpng could not read the file, or Expected
        // does not take its kind. In either case the decoder must return no bitmap.
        const pngref::Dib want = image.ok ? pngref::Expected(image) : pngref::Dib{};
        Decoded d = Decode(file);
        if (want.bitCount == 0) {
            EXPECT_EQ(d.bitmap, nullptr) << what << " should be refused";
            Release(d);
            EXPECT_EQ(simdesktop::GdiObjectCount(), objects_) << what;
            EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks_) << what;
            return;
        }
        // A fatal assertion leaves this helper, not the calling test, and keeps the header from
        // being read through a null pointer.
        ASSERT_NE(d.bitmap, nullptr) << what;
        const BITMAPINFOHEADER &h = d.record.header->bmiHeader;
        EXPECT_EQ(h.biBitCount, want.bitCount) << what;
        EXPECT_EQ(h.biWidth, static_cast<LONG>(image.width)) << what;
        EXPECT_EQ(h.biHeight, static_cast<LONG>(image.height)) << what;
        EXPECT_EQ(d.record.width, image.width);
        EXPECT_EQ(d.record.height, image.height);
        // A colour table entry is four bytes (b, g, r, 0), so 16 colours must give 64 bytes. The
        // memcmp below relies on the sizes being equal.
        ASSERT_EQ(d.record.colourCount * 4, want.colours.size()) << what;
        if (!want.colours.empty()) {
            EXPECT_EQ(0, std::memcmp(d.record.header->bmiColors, want.colours.data(), want.colours.size())) << what;
            ASSERT_NE(d.record.palette, nullptr);
            EXPECT_EQ(d.record.palette->palVersion, 0x300);
            ASSERT_EQ(d.record.palette->palNumEntries, d.record.colourCount);
            for (uint32_t i = 0; i < d.record.colourCount; i++) {
                // LOGPALETTE declares palPalEntry with one element although the entries run on
                // behind it, so later ones are reached through a pointer instead of the array.
                const PALETTEENTRY &e = (d.record.palette->palPalEntry + 0)[i];
                // The table stores blue first and PALETTEENTRY red first, hence offset 2 for red
                // and 0 for blue.
                EXPECT_EQ(e.peRed, want.colours[i * 4 + 2]);
                EXPECT_EQ(e.peGreen, want.colours[i * 4 + 1]);
                EXPECT_EQ(e.peBlue, want.colours[i * 4]);
            }
        } else {
            EXPECT_EQ(d.record.palette, nullptr);
        }
        EXPECT_EQ(d.record.transparentIndex, want.transparentIndex) << what;
        const auto *bits = static_cast<const uint8_t *>(d.record.bits);
        // Stops after five differing pixels, so one badly decoded image does not flood the log.
        int wrong = 0;
        for (uint32_t y = 0; y < image.height && wrong < 5; y++)
            for (uint32_t x = 0; x < image.width && wrong < 5; x++) {
                // Both buffers are read with the stride of the expected DIB, so the decoder's rows
                // must be laid out the same way. Going pixel by pixel leaves the padding at the
                // row ends out of the comparison.
                const uint32_t got = pngref::DibPixel(bits, want.stride, want.bitCount, image.height, x, y);
                const uint32_t exp = pngref::DibPixel(want.bits.data(), want.stride, want.bitCount, image.height, x, y);
                if (got != exp) {
                    ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << got << ", libpng " << exp;
                    wrong++;
                }
            }
        // The record's blocks and the bitmap go first; the counts must then be back at the
        // baseline.
        Release(d);
        EXPECT_EQ(simdesktop::GdiObjectCount(), objects_) << what;
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks_) << what;
    }

    HDC dc_ = nullptr;
    // Baselines from SetUp, taken with dc_ alive; they stay fixed for the whole test, however many
    // files it decodes.
    uint32_t objects_ = 0;
    uint32_t blocks_ = 0;
};

// Labels a generated file in failure messages with the settings that made it. Seed, palette size
// and transparency are left out.
std::string Name(const pngref::Spec &s)
{
    return "type " + std::to_string(s.colourType) + " depth " + std::to_string(s.depth) + " " +
           std::to_string(s.width) + "x" + std::to_string(s.height) + (s.interlace ? " interlaced" : "") +
           " filter " + std::to_string(s.filter) + " compression " + std::to_string(int(s.compression));
}

struct Kind {
    int type, depth;
};
// The fifteen pairs of colour type and bit depth that PNG allows.
constexpr Kind kKinds[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                           {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

// Makes 15 kinds x 5 sizes x 2 interlace settings, 150 files in all. The 1 x 1 image is the
// extreme case for interlacing: only the first of the seven passes holds a pixel.
TEST_F(PngDecoder, EveryKindAndSizeMatchesLibpng)
{
    struct Size {
        uint32_t w, h;
    };
    // 33 wide: a 1-bit row of 8 DIB bytes; 4 x 4 interlaced leaves passes 2 and 3 empty.
    constexpr Size kSizes[] = {{1, 1}, {4, 4}, {7, 5}, {33, 9}, {17, 13}};
    for (const Kind &k : kKinds)
        for (const Size &size : kSizes)
            for (bool interlace : {false, true}) {
                pngref::Spec s;
                s.colourType = k.type;
                s.depth = k.depth;
                s.width = size.w;
                s.height = size.h;
                s.interlace = interlace;
                // The seed depends on width and colour type, not on interlacing, so the plain and
                // interlaced files of a kind start from the same seed.
                s.seed = size.w * 3 + k.type;
                const Bytes file = pngref::Write(s);
                // With an empty file both sides could refuse, and the comparison would pass
                // without having tested anything.
                ASSERT_FALSE(file.empty()) << Name(s);
                ExpectMatchesLibpng(file, Name(s));
            }
}

TEST_F(PngDecoder, FiltersCompressionsAndChunkingMatchLibpng)
{
    // PNG filters look back by whole bytes per pixel, so the kinds are picked to vary that
    // distance: 3, 4 and 2 bytes, then 1 for the two kinds whose pixels are smaller than a byte.
    for (const Kind &k : {Kind{2, 8}, Kind{6, 8}, Kind{4, 8}, Kind{3, 4}, Kind{0, 1}})
        for (int filter = 0; filter <= 4; filter++)
            for (auto compression : {pngref::Compression::Default, pngref::Compression::Stored,
                                     pngref::Compression::Fixed, pngref::Compression::HuffmanOnly}) {
                pngref::Spec s;
                s.colourType = k.type;
                s.depth = k.depth;
                s.width = 23;
                s.height = 11;
                s.filter = filter;
                s.compression = compression;
                // Interlacing is tied to filter 3, which runs Average over the short rows of the
                // passes without doubling the number of files.
                s.interlace = filter == 3;
                const Bytes file = pngref::Write(s);
                ExpectMatchesLibpng(file, Name(s));
                // Pieces of 1, 2 and 7 bytes put chunk borders inside the zlib header, block
                // headers and codes, so the decoder must carry its bit state from one IDAT to the
                // next. One filter is enough, as splitting does not touch the rows.
                if (filter == 4)
                    for (size_t chunk : {size_t(1), size_t(2), size_t(7)})
                        ExpectMatchesLibpng(pngref::SplitImageData(file, chunk),
                                            Name(s) + " in chunks of " + std::to_string(chunk));
            }
}

TEST_F(PngDecoder, LargerImageWithLongMatchesMatchesLibpng)
{
    // The RGBA image unpacks to 120 rows of 1 + 300 x 4 bytes, 144120 in all. That is over four
    // times deflate's 32 KB window, so an inflater that keeps a ring of that size has to wrap it.
    pngref::Spec s;
    s.colourType = 6;
    s.width = 300;
    s.height = 120;
    ExpectMatchesLibpng(pngref::Write(s), "300 x 120 RGBA");
    // The same spec is reused, so width and height carry over. One byte per pixel still gives more
    // than 36000 bytes, again past the window.
    s.colourType = 3;
    s.depth = 8;
    s.interlace = true;
    ExpectMatchesLibpng(pngref::Write(s), "300 x 120 palette interlaced");
}

TEST_F(PngDecoder, AlphaDarkensByIntegerDivision)
{
    // One RGBA pixel (200, 100, 50, 128), one opaque, one clear.
    Bytes raw = {0, 200, 100, 50, 128, 9, 8, 7, 255, 90, 80, 70, 0};
    // compressBound gives the largest size the result can have; zSize goes in as the room
    // available and comes back as the bytes used.
    Bytes z(compressBound(raw.size()));
    uLongf zSize = z.size();
    ASSERT_EQ(compress(z.data(), &zSize, raw.data(), raw.size()), Z_OK);
    z.resize(zSize);
    Bytes file = {137, 80, 78, 71, 13, 10, 26, 10};
    // Width 3, height 1, depth 8, colour type 6 (RGBA), then compression, filter and interlace
    // methods 0. The leading 0 in raw is the row's filter byte.
    const Bytes ihdr = {0, 0, 0, 3, 0, 0, 0, 1, 8, 6, 0, 0, 0};
    for (const Bytes &c : {pngref::Chunk("IHDR", ihdr), pngref::Chunk("IDAT", z), pngref::Chunk("IEND", {})})
        file.insert(file.end(), c.begin(), c.end());
    Decoded d = Decode(file);
    ASSERT_NE(d.bitmap, nullptr);
    const auto *p = static_cast<const uint8_t *>(d.record.bits);
    // Each sample becomes c x alpha / 255, rounded down, in b, g, r order: 50 x 128 / 255 is 25,
    // 100 gives 50 and 200 gives 100. The opaque pixel pins the divisor, since 9 x 255 / 256 would
    // give 8. The clear pixel turns black.
    EXPECT_EQ(Bytes(p, p + 9), (Bytes{25, 50, 100, 7, 8, 9, 0, 0, 0}));
    Release(d);
}

TEST_F(PngDecoder, PaletteTransparency)
{
    pngref::Spec s;
    s.colourType = 3;
    s.depth = 4;
    // Entries 3 and 7 are fully clear, 4 and 8 partly. The expected 7 shows that partial alpha
    // does not count and that the later clear entry wins over the earlier one.
    s.trns = {255, 255, 255, 0, 200, 255, 255, 0, 90};
    const Bytes file = pngref::Write(s);
    Decoded d = Decode(file);
    ASSERT_NE(d.bitmap, nullptr);
    EXPECT_EQ(d.record.transparentIndex, 7); // the last clear entry
    Release(d);

    // After the first IDAT it changes nothing; an RGB image's colour key is no palette index.
    pngref::Spec plain = s;
    plain.trns.clear();
    // The late chunk marks entries 0 to 2 as clear, so an index of 2 here would mean it had been
    // applied.
    d = Decode(pngref::AppendBeforeEnd(pngref::Write(plain), "tRNS", {0, 0, 0}));
    ASSERT_NE(d.bitmap, nullptr);
    EXPECT_EQ(d.record.transparentIndex, -1);
    Release(d);
    pngref::Spec rgb;
    rgb.colourType = 2;
    // For RGB the chunk holds one colour as three 16-bit samples, here black. Read as palette
    // alpha it would look like six clear entries.
    const Bytes keyed = pngref::InsertChunk(pngref::Write(rgb), "tRNS", {0, 0, 0, 0, 0, 0}, false);
    // Inserted after the header, so the palette comes before the tRNS chunk, the order PNG asks
    // for. Its two entries are only a suggestion in an RGB file, hence the colour count of 0.
    const Bytes suggested = pngref::InsertChunk(keyed, "PLTE", {1, 2, 3, 4, 5, 6}, true);
    d = Decode(suggested);
    ASSERT_NE(d.bitmap, nullptr);
    EXPECT_EQ(d.record.transparentIndex, -1);
    EXPECT_EQ(d.record.colourCount, 0u);
    Release(d);
}

// In PNG a lower-case first letter marks a chunk a decoder may skip, an upper-case one a chunk it
// must understand. quIk and QuIk differ in that letter alone, so nothing else can explain the
// different outcome.
TEST_F(PngDecoder, UnknownChunksByTheirFirstLetter)
{
    pngref::Spec s;
    const Bytes file = pngref::Write(s);
    ExpectMatchesLibpng(pngref::InsertChunk(file, "quIk", {1, 2, 3}, false), "ancillary before IDAT");
    ExpectMatchesLibpng(pngref::InsertChunk(file, "tEXt", {'a', 0, 'b'}, true), "text after IHDR");
    ExpectRefused(pngref::InsertChunk(file, "QuIk", {1, 2, 3}, false), "critical unknown chunk");
}

// ---- Hand-made zlib streams ----

class BitWriter
{
  public:
    // Deflate packs plain fields from the lowest bit up: Put(2, 2) sends 0, then 1. Code(2, 2)
    // sends 1, then 0, so the two must not be swapped for any value that is not the same both
    // ways.
    void Put(uint32_t value, int bits)
    {
        for (int i = 0; i < bits; i++)
            Bit((value >> i) & 1);
    }
    void Code(uint32_t code, int length) // Huffman codes go most significant bit first
    {
        for (int i = length - 1; i >= 0; i--)
            Bit((code >> i) & 1);
    }
    // Fills the last byte's unused high bits with zeros; on a byte border nothing is added. Bytes
    // appended to the result therefore start on a whole byte, as the checksum after the last block
    // must.
    Bytes Finish()
    {
        if (count_)
            bytes_.push_back(current_);
        count_ = 0;
        current_ = 0;
        return bytes_;
    }

  private:
    void Bit(uint32_t b)
    {
        // New bits go in above those already there: after Put(1, 1) and Put(2, 2) the byte is
        // 0x05, a final dynamic block.
        current_ |= static_cast<uint8_t>(b << count_);
        if (++count_ == 8) {
            bytes_.push_back(current_);
            current_ = 0;
            count_ = 0;
        }
    }
    Bytes bytes_;
    uint8_t current_ = 0;
    int count_ = 0;
};

// A 1 x 1 8-bit grey image whose IDAT holds the given zlib stream.
Bytes GreyPixelFile(const Bytes &zlib, uint32_t height = 1)
{
    // The chunks get correct CRCs from Chunk, so a refusal comes from the stream and not from the
    // wrapping. Each row needs two bytes, a filter type and one sample.
    Bytes file = {137, 80, 78, 71, 13, 10, 26, 10};
    // Only the lowest byte of the height is written, so it has to stay below 256.
    const Bytes ihdr = {0, 0, 0, 1, 0, 0, 0, static_cast<uint8_t>(height), 8, 0, 0, 0, 0};
    for (const Bytes &c : {pngref::Chunk("IHDR", ihdr), pngref::Chunk("IDAT", zlib), pngref::Chunk("IEND", {})})
        file.insert(file.end(), c.begin(), c.end());
    return file;
}

// A dynamic block: literal/length code of symbols 0 ('00') and 256 ('01')
// only, distance symbol 0 ('00'); code-length code 18 '0', 2 '10', 16 '11'.
// 'repeatFirst' opens the lengths with a repeat; 'data' follows the tables.
Bytes DynamicStream(bool repeatFirst, const std::vector<std::pair<uint32_t, int>> &data)
{
    BitWriter w;
    w.Put(0x78, 8);
    w.Put(0x01, 8);
    w.Put(1, 1); // final
    w.Put(2, 2); // dynamic
    // The two zero counts mean the minimum: 257 literal/length codes and 1 distance code. The
    // tables below must therefore describe exactly 258 lengths.
    w.Put(0, 5);
    w.Put(0, 5);
    w.Put(12, 4); // sixteen code-length lengths, up to symbol 2
    // Deflate sends these lengths in a fixed order with the rarely used ones last, so the list can
    // stop at symbol 2.
    const int order[16] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2};
    // Lengths 1, 2 and 2 fill the code space (1/2 + 1/4 + 1/4). Codes of equal length are given
    // out by symbol number, which is why 2 gets '10' and 16 gets '11'.
    for (int sym : order)
        w.Put(sym == 18 ? 1 : (sym == 2 || sym == 16) ? 2 : 0, 3);
    if (repeatFirst) {
        w.Code(3, 2); // 16: repeat the previous length, of which there is none
        w.Put(0, 2);
    } else {
        w.Code(2, 2); // symbol 0: length 2
    }
    w.Code(0, 1);
    // Symbol 18 repeats zero 11 times plus its 7-bit extra: 127 gives 138 and 106 gives 117. With
    // symbol 0 that covers 1 + 138 + 117 = 256 lengths, so the next one belongs to symbol 256.
    w.Put(127, 7); // 138 zeros
    w.Code(0, 1);
    w.Put(106, 7); // 117 zeros
    w.Code(2, 2);  // symbol 256: length 2
    w.Code(2, 2);  // distance 0: length 2
    for (auto [code, length] : data)
        w.Code(code, length);
    Bytes out = w.Finish();
    out.insert(out.end(), {0, 2, 0, 1}); // Adler-32 of two zero bytes
    return out;
}

TEST_F(PngDecoder, CorruptStreamsFailWhereACarelessInflaterPasses)
{
    // The control streams decode.
    const Bytes good = DynamicStream(false, {{0, 2}, {0, 2}, {1, 2}});
    Decoded d = Decode(GreyPixelFile(good));
    ASSERT_NE(d.bitmap, nullptr);
    Release(d);
    // After the zlib header comes a non-final stored block of length 0 with complement 0xFFFF,
    // then a final one of length 2 with complement 0xFFFD, holding filter type 0 and the sample
    // 77.
    const Bytes stored = {0x78, 0x01, 0x00, 0, 0, 0xFF, 0xFF, 0x01, 2, 0, 0xFD, 0xFF, 0, 77, 0, 0, 0, 0};
    d = Decode(GreyPixelFile(stored));
    ASSERT_NE(d.bitmap, nullptr) << "an empty stored block, then one of two bytes";
    EXPECT_EQ(static_cast<const uint8_t *>(d.record.bits)[0], 77);
    Release(d);

    struct Case {
        const char *what;
        Bytes file;
    };
    Bytes badComplement = stored;
    // Byte 10 is the low half of the second block's complement; 0xFFFC would belong to a length of
    // 3, not 2.
    badComplement[10] = 0xFC;
    Bytes z(64);
    uLongf zSize = z.size();
    // One complete row. The case that uses it declares a height of 2, so two of the four bytes
    // needed never come.
    const Bytes oneRow = {0, 5};
    ASSERT_EQ(compress(z.data(), &zSize, oneRow.data(), oneRow.size()), Z_OK);
    z.resize(zSize);
    // The last two headers keep zlib's check that the first two bytes divide by 31 (0x7820 = 31 x
    // 992, 0x881C = 31 x 1124), so that check alone does not turn them away. In 0x07 the low bits
    // are the final flag and block type 3.
    const Case cases[] = {
        {"a code that matches nothing in 15 bits", GreyPixelFile(DynamicStream(false, {{0, 2}, {0x7FFF, 15}}))},
        {"a repeat with no length before it", GreyPixelFile(DynamicStream(true, {{0, 2}, {0, 2}, {1, 2}}))},
        {"a stored length whose complement is wrong", GreyPixelFile(badComplement)},
        {"the final block ends before the last row", GreyPixelFile(z, 2)},
        {"a reserved block type", GreyPixelFile({0x78, 0x01, 0x07, 0, 0, 0, 0})},
        {"a preset dictionary", GreyPixelFile({0x78, 0x20, 0x03, 0x00})},
        {"a window above 32 KB", GreyPixelFile({0x88, 0x1C, 0x03, 0x00})},
    };
    for (const Case &c : cases)
        ExpectRefused(c.file, c.what);
}

// ---- Hostile files ----

Bytes WithLength(Bytes file, size_t chunkAt, uint32_t length)
{
    // Overwrites the big-endian length at the chunk's start. The CRC covers type and data but not
    // the length, so it needs no update.
    for (int i = 0; i < 4; i++)
        file[chunkAt + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    return file;
}

// Rewrites the IHDR's data and CRC.
Bytes WithHeader(const Bytes &file, const Bytes &ihdr)
{
    // Keeps the 8-byte signature and resumes at byte 33, past an IHDR of 4 + 4 + 13 + 4 bytes. The
    // input must begin with a normal 13-byte header; the new data may hold any values.
    Bytes out(file.begin(), file.begin() + 8);
    const Bytes c = pngref::Chunk("IHDR", ihdr);
    out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), file.begin() + 33, file.end());
    return out;
}

// One small palette file is changed in one way per case. It is first shown to decode untouched, so
// a refusal can be put down to the change. The shortest cut is an empty input.
TEST_F(PngDecoder, HostileFilesAreRefusedAndLeaveNothing)
{
    pngref::Spec s;
    s.colourType = 3;
    s.depth = 8;
    s.width = 6;
    s.height = 3;
    const Bytes file = pngref::Write(s);
    ExpectMatchesLibpng(file, "the untouched file");
    // The 13 data bytes follow the signature (8), the length (4) and the type (4), which puts them
    // at 16 to 28 and the CRC at 29.
    Bytes ihdr(file.begin() + 16, file.begin() + 29);
    // Sets size, depth and type but keeps the other header bytes. WithHeader renews the CRC, so it
    // is the values that are judged and not a stale checksum.
    auto header = [&](uint32_t w, uint32_t h, uint8_t depth, uint8_t type) {
        Bytes x = ihdr;
        for (int i = 0; i < 4; i++) {
            x[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
            x[4 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
        }
        x[8] = depth;
        x[9] = type;
        return WithHeader(file, x);
    };
    Bytes ihdrCrc = file;
    ihdrCrc[29] ^= 0x80;
    // The palette chunk follows the IHDR at byte 33.
    Bytes emptyPalette = pngref::Write(s);
    {
        const uint32_t len = uint32_t(emptyPalette[33]) << 24 | emptyPalette[34] << 16 | emptyPalette[35] << 8 |
                             emptyPalette[36];
        // Skips the old palette with its 12 bytes of length, type and CRC. The tail has to be
        // copied before the resize cuts it off.
        Bytes rest(emptyPalette.begin() + 33 + 12 + len, emptyPalette.end());
        emptyPalette.resize(33);
        const Bytes c = pngref::Chunk("PLTE", {});
        emptyPalette.insert(emptyPalette.end(), c.begin(), c.end());
        emptyPalette.insert(emptyPalette.end(), rest.begin(), rest.end());
    }
    Bytes shortHeader(file.begin(), file.begin() + 8);
    {
        // Drops the interlace byte but gives the shortened data a matching CRC and length, so the
        // size of the header is the one thing out of order.
        const Bytes c = pngref::Chunk("IHDR", Bytes(ihdr.begin(), ihdr.begin() + 12));
        shortHeader.insert(shortHeader.end(), c.begin(), c.end());
        shortHeader.insert(shortHeader.end(), file.begin() + 33, file.end());
    }
    pngref::Spec greySpec;
    greySpec.colourType = 0;
    pngref::Spec plain;
    const Bytes plainFile = pngref::Write(plain);
    struct Case {
        const char *what;
        Bytes bytes;
    };
    // Height 16385 at width 6 makes a small DIB that the 64 MiB limit would not catch, while 16384
    // x 16384 x 3 bytes is 768 MiB. In the IDAT case the inner call adds teXt first, giving IDAT,
    // teXt, IDAT, IEND. An IEND chunk is 12 bytes long, so cutting 12 removes it exactly.
    const Case cases[] = {
        {"IHDR length 0x7FFFFFFF", WithLength(file, 8, 0x7FFFFFFF)},
        {"IHDR length 0x80000000", WithLength(file, 8, 0x80000000u)},
        {"PLTE length beyond the input", WithLength(file, 33, 0x7FFFFFF0)},
        {"IHDR of 12 bytes", shortHeader},
        {"IHDR CRC flipped", ihdrCrc},
        {"width 2^31", header(0x80000000u, 3, 8, 3)},
        {"width 0", header(0, 3, 8, 3)},
        {"height 16385", header(6, 16385, 8, 3)},
        {"DIB above 64 MiB", header(16384, 16384, 8, 2)},
        {"colour type 1", header(6, 3, 8, 1)},
        {"palette of depth 16", header(6, 3, 16, 3)},
        {"empty palette", emptyPalette},
        {"second palette", pngref::InsertChunk(file, "PLTE", {1, 2, 3}, false)},
        {"palette in a grey image", pngref::InsertChunk(pngref::Write(greySpec), "PLTE",
                                                        {1, 2, 3}, true)},
        {"IDAT after another chunk", pngref::AppendBeforeEnd(pngref::AppendBeforeEnd(plainFile, "teXt", {}), "IDAT", {})},
        {"no IEND", Bytes(plainFile.begin(), plainFile.end() - 12)},
        {"bad signature", [&] {
             Bytes b = file;
             b[1] = 'Q';
             return b;
         }()},
    };
    for (const Case &c : cases)
        ExpectRefused(c.bytes, c.what);

    // Cut short at every byte, and a CRC flipped in every chunk.
    for (size_t n = 0; n < file.size(); n++)
        ExpectRefused(Bytes(file.begin(), file.begin() + n), "cut at " + std::to_string(n));
    // Walks the chunks from just after the signature by their own lengths and flips one bit in the
    // first CRC byte, at 8 + len from the chunk's start. Ancillary chunks are not exempt.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t len = uint32_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        Bytes b = file;
        b[at + 8 + len] ^= 0x10;
        ExpectRefused(b, "CRC flip at " + std::to_string(at));
        at += 12 + len;
    }
}

// ---- Real files ----

std::vector<std::string> PngFiles(const std::string &dir)
{
    // A directory that cannot be opened gives an empty list, which the caller counts as no files.
    // Subdirectories are not searched, and the order is whatever readdir returns.
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
                files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    return files;
}

TEST_F(PngDecoder, RealFilesMatchLibpng)
{
    // The subdirectory is named separately because PngFiles does not descend. The macro must be a
    // string literal, as it is joined to the next one at compile time.
    std::vector<std::string> dirs = {QX_PNG_TEST_SET, QX_PNG_TEST_SET "/pngsuite"};
    if (const char *extra = std::getenv("QX_PNG_CORPUS"))
        dirs.push_back(extra);
    size_t seen = 0;
    for (const std::string &dir : dirs)
        for (const std::string &path : PngFiles(dir)) {
            const Bytes file = pngref::ReadFile(path);
            const std::string name = path.substr(path.rfind('/') + 1);
            seen++;
            // The name has at least five characters by PngFiles' test, so the first exists. The
            // rule applies to the extra directory as well: a file there whose name starts with x
            // must be refused.
            if (name[0] == 'x') {
                ExpectRefused(file, name); // the test set's corrupt files
                continue;
            }
            ExpectMatchesLibpng(file, name);
        }
    // Without this a machine lacking the files would report a pass although nothing was compared.
    if (seen == 0)
        GTEST_SKIP() << "no PNG test set at " << QX_PNG_TEST_SET;
}

} // namespace
