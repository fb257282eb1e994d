// PNG files and expected DIBs made with libpng and zlib, apart from the
// toolkit's decoder.
#include "png_reference.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <png.h>
#include <zlib.h>

namespace pngref
{
namespace
{

// Warnings are dropped here; without a handler libpng would print them.
void Quiet(png_structp, png_const_charp) {}
// libpng requires that an error handler does not return. The jump lands at the setjmp in Write or
// Read with the value 1, which sends them into their failure path.
void Jump(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void WriteToVector(png_structp png, png_bytep data, png_size_t size)
{
    auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}
// Nothing is buffered, so there is nothing to do. The function still has to exist: given a null
// flush pointer, libpng falls back to its stdio flush, which would take the vector for a FILE.
void NoFlush(png_structp) {}

struct Reader {
    const Bytes *data;
    size_t at;
};
void ReadFromVector(png_structp png, png_bytep out, png_size_t size)
{
    auto *r = static_cast<Reader *>(png_get_io_ptr(png));
    // png_error does not come back, so the copy below never runs past the end. With 40 bytes of
    // data, a read of 13 at position 30 stops here.
    if (r->at + size > r->data->size())
        png_error(png, "cut");
    std::memcpy(out, r->data->data() + r->at, size);
    r->at += size;
}

// Samples per pixel for a PNG colour type; grey (0) and palette (3) both have one.
int Channels(int colourType)
{
    switch (colourType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

// Scrambles the bits in a fixed way, so the same Spec gives the same samples on each run.
uint32_t Mix(uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7feb352d;
    v ^= v >> 15;
    v *= 0x846ca68b;
    v ^= v >> 16;
    return v;
}

uint32_t BigEndian(const uint8_t *p)
{
    // The first byte is widened before the shift: as a promoted int, a value of 128 or more
    // shifted by 24 would not fit.
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

} // namespace

uint32_t Crc(const char *type, const Bytes &data)
{
    uLong c = crc32(0, reinterpret_cast<const Bytef *>(type), 4);
    // The check covers the type and the data but not the length. crc32 returns its start value
    // when given a null buffer, which an empty vector may hand out, so calling it for an empty
    // chunk could lose the sum over the type.
    if (!data.empty())
        c = crc32(c, data.data(), static_cast<uInt>(data.size()));
    return static_cast<uint32_t>(c);
}

Bytes Chunk(const char *type, const Bytes &data)
{
    // Sized once and filled by index: length, type, data, check.
    Bytes out(12 + data.size());
    const uint32_t length = static_cast<uint32_t>(data.size());
    const uint32_t crc = Crc(type, data);
    for (size_t i = 0; i < 4; i++) {
        // PNG numbers are stored high byte first: a length of 300 becomes 0, 0, 1, 44.
        out[i] = static_cast<uint8_t>(length >> (24 - 8 * i));
        out[4 + i] = static_cast<uint8_t>(type[i]);
        out[8 + data.size() + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    }
    for (size_t i = 0; i < data.size(); i++)
        out[8 + i] = data[i];
    return out;
}

// Makes the samples and packs the rows first, then lets libpng encode them inside the setjmp
// block. An empty result means that libpng reported an error.
Bytes Write(const Spec &spec)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Jump, Quiet);
    png_infop info = png_create_info_struct(png);
    const int channels = Channels(spec.colourType);
    // The largest sample at this depth, used as a mask: 15 at depth 4, 65535 at depth 16.
    const uint32_t top = (1u << spec.depth) - 1;
    // Read after the libpng calls that may jump back here.
    volatile const int paletteSize = spec.paletteSize ? spec.paletteSize : (spec.colourType == 3 ? 1 << spec.depth : 0);
    // Samples: runs, gradients and noise, so that every code kind appears.
    std::vector<Bytes> rows(spec.height);
    const size_t sampleBytes = spec.depth == 16 ? 2 : 1;
    for (uint32_t y = 0; y < spec.height; y++) {
        Bytes values(static_cast<size_t>(spec.width) * channels);
        for (uint32_t x = 0; x < spec.width; x++)
            for (int c = 0; c < channels; c++) {
                const uint32_t h = Mix(spec.seed * 7919u + (x / 3) * 131u + y * 31u + c);
                uint32_t v;
                // The pattern changes with each pixel and shifts by one from row to row, so
                // neighbouring pixels and rows differ in kind.
                switch ((x + y + spec.seed) % 3) {
                case 0:
                    v = h;
                    break;
                case 1:
                    v = (x * 37 + y * 11 + c * 50) & 0xFFFF;
                    break;
                default:
                    // An alpha sample here is either all ones or zero, which the mask turns into
                    // fully opaque or fully clear: 255 or 0 at depth 8.
                    v = (c == channels - 1 && (spec.colourType == 4 || spec.colourType == 6)) ? (h & 1 ? 0xFFFF : 0)
                                                                                                : h >> 3;
                }
                // A palette can be shorter than the depth allows, so indices wrap at its size:
                // with 5 entries at depth 4 they stay within 0 to 4, where the mask would let 15
                // through.
                if (spec.colourType == 3)
                    v %= static_cast<uint32_t>(paletteSize);
                else
                    v &= top;
                // One byte is kept per sample. At depth 16 that is the low byte, and the packing
                // below makes up the high one.
                values[x * channels + c] = static_cast<uint8_t>(spec.depth == 16 ? 0 : v);
                if (spec.depth == 16)
                    values[x * channels + c] = static_cast<uint8_t>(v & 0xFF);
            }
        // Pack into the file's layout.
        Bytes &row = rows[y];
        const size_t rowBits = static_cast<size_t>(spec.width) * channels * spec.depth;
        // Rounded up to whole bytes: 5 samples of 2 bits are 10 bits, so 2 bytes. The zero fill
        // matters because small samples are ORed in.
        row.assign((rowBits + 7) / 8, 0);
        for (size_t i = 0; i < values.size(); i++) {
            const uint32_t v = values[i];
            if (spec.depth == 16) {
                row[i * 2] = static_cast<uint8_t>(Mix(v + i) & 0xFF);
                row[i * 2 + 1] = static_cast<uint8_t>(v);
            } else if (spec.depth == 8) {
                row[i] = static_cast<uint8_t>(v);
            } else {
                // The leftmost pixel takes the highest bits. At depth 2, sample 5 starts at bit
                // 10, so it goes into byte 1 shifted left by 8 - 2 - 2 = 4.
                const size_t bit = i * spec.depth;
                row[bit / 8] |= static_cast<uint8_t>(v << (8 - spec.depth - bit % 8));
            }
        }
        (void)sampleBytes;
    }
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &out, WriteToVector, NoFlush);
        // The header comes before the palette and transparency, since libpng checks those against
        // the colour type and depth set here.
        png_set_IHDR(png, info, spec.width, spec.height, spec.depth, spec.colourType,
                     spec.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        std::vector<png_color> palette(static_cast<size_t>(paletteSize));
        for (int i = 0; i < paletteSize; i++)
            palette[i] = {static_cast<png_byte>(Mix(i * 3 + spec.seed)), static_cast<png_byte>(Mix(i * 3 + 1)),
                          static_cast<png_byte>(i * 5)};
        if (paletteSize)
            png_set_PLTE(png, info, palette.data(), paletteSize);
        if (!spec.trns.empty())
            png_set_tRNS(png, info, spec.trns.data(), static_cast<int>(spec.trns.size()), nullptr);
        static constexpr int kFilters[5] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                                            PNG_FILTER_PAETH};
        // A filter of 0 to 4 forces that one on the rows; a negative value lets libpng choose
        // among all five for each row.
        png_set_filter(png, 0, spec.filter >= 0 ? kFilters[spec.filter] : PNG_ALL_FILTERS);
        // The settings steer zlib towards different deflate blocks: level 0 stores the bytes,
        // Z_FIXED avoids dynamic code tables, and Z_HUFFMAN_ONLY uses no matches.
        switch (spec.compression) {
        case Compression::Stored:
            png_set_compression_level(png, 0);
            break;
        case Compression::Fixed:
            png_set_compression_strategy(png, Z_FIXED);
            break;
        case Compression::HuffmanOnly:
            png_set_compression_strategy(png, Z_HUFFMAN_ONLY);
            break;
        case Compression::Default:
            png_set_compression_level(png, 9);
            break;
        }
        png_write_info(png, info);
        // Adam7 needs seven passes. With interlace handling on, the full rows are handed over in
        // each pass and libpng picks out the pixels that belong to it.
        const int passes = spec.interlace ? png_set_interlace_handling(png) : 1;
        for (int p = 0; p < passes; p++)
            for (uint32_t y = 0; y < spec.height; y++)
                png_write_row(png, rows[y].data());
        png_write_end(png, nullptr);
    } else {
        // Drops whatever was written before the error, so a caller never gets half a file.
        out.clear();
    }
    png_destroy_write_struct(&png, &info);
    return out;
}

// Joins the data of the IDAT chunks and cuts it again into pieces of the given size, each with its
// own check; other chunks are copied unchanged. The input must be a complete PNG, as chunk lengths
// are taken as they stand, and size must be above zero for the loop to advance.
Bytes SplitImageData(const Bytes &png, size_t size)
{
    Bytes out(png.begin(), png.begin() + 8);
    Bytes data;
    size_t at = 8;
    bool placed = false;
    // Twelve bytes are the least a chunk takes: length, type and check around no data.
    while (at + 12 <= png.size()) {
        const uint32_t length = BigEndian(&png[at]);
        const char *type = reinterpret_cast<const char *>(&png[at + 4]);
        if (std::memcmp(type, "IDAT", 4) == 0) {
            data.insert(data.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        } else {
            // The pieces go out when the first chunk after the image data turns up, IEND at the
            // latest, and the flag keeps them from going out twice. Ten bytes cut by 4 give chunks
            // of 4, 4 and 2.
            if (!data.empty() && !placed) {
                for (size_t i = 0; i < data.size(); i += size) {
                    Bytes part(data.begin() + i, data.begin() + std::min(data.size(), i + size));
                    Bytes c = Chunk("IDAT", part);
                    out.insert(out.end(), c.begin(), c.end());
                }
                placed = true;
            }
            out.insert(out.end(), png.begin() + at, png.begin() + at + 12 + length);
        }
        at += 12 + length;
    }
    return out;
}

Bytes InsertChunk(const Bytes &png, const char *type, const Bytes &data, bool afterHeader)
{
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t length = BigEndian(&png[at]);
        if (afterHeader ? std::memcmp(&png[at + 4], "IHDR", 4) == 0 : std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
            // For the header the place is behind the chunk, for IDAT in front of it. IHDR holds 13
            // bytes, so the new chunk then starts at 8 + 25 = 33.
            if (afterHeader)
                at += 12 + length;
            break;
        }
        at += 12 + length;
    }
    Bytes out(png.begin(), png.begin() + at);
    Bytes c = Chunk(type, data);
    out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), png.begin() + at, png.end());
    return out;
}

Bytes AppendBeforeEnd(const Bytes &png, const char *type, const Bytes &data)
{
    // IEND has no data and takes exactly 12 bytes, so this holds only for a file that ends with
    // it.
    Bytes out(png.begin(), png.end() - 12);
    Bytes c = Chunk(type, data);
    out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), png.end() - 12, png.end());
    return out;
}

Image Read(const Bytes &file)
{
    Image image;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Jump, Quiet);
    png_infop info = png_create_info_struct(png);
    Reader reader{&file, 0};
    std::vector<png_bytep> pointers; // outside the jump's reach, so that it is freed
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &reader, ReadFromVector);
        // The two arguments cover critical and ancillary chunks. A bad check in either kind ends
        // the read, where libpng would by default only warn about an ancillary one.
        png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
        // The toolkit does not read the zlib trailer; neither does the reference.
        png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
        png_read_info(png, info);
        image.width = png_get_image_width(png, info);
        image.height = png_get_image_height(png, info);
        image.colourType = png_get_color_type(png, info);
        image.depth = png_get_bit_depth(png, info);
        image.interlace = png_get_interlace_type(png, info);
        png_colorp palette = nullptr;
        int count = 0;
        // The entries belong to libpng and go away with the info structure, so they are copied out
        // as red, green, blue triples.
        if (png_get_PLTE(png, info, &palette, &count))
            for (int i = 0; i < count; i++)
                image.palette.insert(image.palette.end(), {palette[i].red, palette[i].green, palette[i].blue});
        png_bytep trans = nullptr;
        int transCount = 0;
        if (image.colourType == 3 && png_get_tRNS(png, info, &trans, &transCount, nullptr))
            image.trns.assign(trans, trans + transCount);
        // Spreads samples of 1, 2 or 4 bits to a byte each without scaling them, so Expected can
        // read row[x] as the plain value.
        if (image.depth < 8)
            png_set_packing(png);
        if (image.interlace)
            png_set_interlace_handling(png);
        // Has to follow the transformations, so that the row size counts them: 10 pixels at depth
        // 1 take 2 bytes in the file but 10 here.
        png_read_update_info(png, info);
        const size_t rowBytes = png_get_rowbytes(png, info);
        image.rows.assign(image.height, Bytes(rowBytes));
        pointers.resize(image.height);
        for (uint32_t y = 0; y < image.height; y++)
            pointers[y] = image.rows[y].data();
        png_read_image(png, pointers.data());
        // Reads on to IEND, so damage behind the pixels also counts as a failure; ok is set only
        // after this.
        png_read_end(png, nullptr);
        image.ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

Dib Expected(const Image &image)
{
    Dib dib;
    const int t = image.colourType, d = image.depth;
    if (d == 16 || (t == 0 && d == 2))
        return dib; // refused
    switch (t) {
    case 0:
        dib.bitCount = d;
        for (uint32_t i = 0, n = 1u << d; i < n; i++) {
            // Spreads the grey levels over 0 to 255: at depth 4 the step is 17, so level 3 becomes
            // 51.
            const uint8_t v = static_cast<uint8_t>(i * 255 / (n - 1));
            dib.colours.insert(dib.colours.end(), {v, v, v, 0});
        }
        break;
    case 4:
        dib.bitCount = 8;
        for (uint32_t i = 0; i < 256; i++)
            dib.colours.insert(dib.colours.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
        break;
    case 2:
    case 6:
        dib.bitCount = 24;
        break;
    case 3: {
        // DIBs have no common 2-bit form, so such indices are widened to 4 bits.
        dib.bitCount = d == 2 ? 4 : d;
        // Entries that the depth can't address are left out: of 5 colours at depth 2, 4 remain.
        const size_t entries = std::min<size_t>(image.palette.size() / 3, size_t(1) << d);
        for (size_t i = 0; i < entries; i++)
            dib.colours.insert(dib.colours.end(),
                               {image.palette[i * 3 + 2], image.palette[i * 3 + 1], image.palette[i * 3], 0});
        // A list longer than the colour table is ignored as a whole. Otherwise the last entry with
        // alpha 0 wins, so {0, 255, 0} gives index 2, and partly clear entries have no effect.
        if (!image.trns.empty() && image.trns.size() <= entries)
            for (size_t i = 0; i < image.trns.size(); i++)
                if (image.trns[i] == 0)
                    dib.transparentIndex = static_cast<int>(i);
        break;
    }
    default:
        dib.bitCount = 0;
        return dib;
    }
    // DIB rows fill whole 4-byte units: 5 pixels of 24 bits are 120 bits, which become 16 bytes.
    dib.stride = static_cast<uint32_t>((image.width * dib.bitCount + 31) / 32 * 4);
    dib.bits.assign(static_cast<size_t>(dib.stride) * image.height, 0);
    for (uint32_t y = 0; y < image.height; y++) {
        const Bytes &row = image.rows[y];
        // DIB rows run from the bottom up, so the first PNG row lands in the last row of the
        // buffer.
        uint8_t *out = dib.bits.data() + static_cast<size_t>(image.height - 1 - y) * dib.stride;
        for (uint32_t x = 0; x < image.width; x++) {
            switch (t) {
            case 0:
            case 3: {
                const uint32_t v = row[x];
                const uint32_t bit = x * dib.bitCount;
                out[bit / 8] |= static_cast<uint8_t>(v << (8 - dib.bitCount - bit % 8));
                break;
            }
            case 4:
                // Grey is multiplied by its alpha, with the fraction cut off: 200 at alpha 128
                // gives 25600 / 255 = 100.
                out[x] = static_cast<uint8_t>(row[2 * x + 1] * row[2 * x] / 255);
                break;
            case 2:
                out[3 * x] = row[3 * x + 2];
                out[3 * x + 1] = row[3 * x + 1];
                out[3 * x + 2] = row[3 * x];
                break;
            case 6: {
                const uint32_t a = row[4 * x + 3];
                // Each colour is scaled by alpha and alpha itself is dropped, as if drawn on
                // black; red and blue trade places for the DIB's order.
                out[3 * x] = static_cast<uint8_t>(a * row[4 * x + 2] / 255);
                out[3 * x + 1] = static_cast<uint8_t>(a * row[4 * x + 1] / 255);
                out[3 * x + 2] = static_cast<uint8_t>(a * row[4 * x] / 255);
                break;
            }
            }
        }
    }
    return dib;
}

// Reads a pixel by its top-down position from a bottom-up DIB: 24-bit pixels come back as
// 0xRRGGBB, the smaller depths as the stored index.
uint32_t DibPixel(const uint8_t *bits, uint32_t stride, int bitCount, uint32_t height, uint32_t x, uint32_t y)
{
    const uint8_t *row = bits + static_cast<size_t>(height - 1 - y) * stride;
    switch (bitCount) {
    case 24:
        return row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16;
    case 8:
        return row[x];
    default: {
        const uint32_t bit = x * bitCount;
        // Undoes the packing in Expected: at 4 bits, x = 1 starts at bit 4, so the shift is 0 and
        // the mask 15 keeps the low half of the byte.
        return (row[bit / 8] >> (8 - bitCount - bit % 8)) & ((1u << bitCount) - 1);
    }
    }
}

Bytes ReadFile(const std::string &path)
{
    // Binary mode keeps line-end bytes as they are on Windows. A file that can't be opened gives
    // an empty result, not an error.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace pngref
