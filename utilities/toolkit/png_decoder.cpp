// The toolkit's PNG decoder: a whole image in memory becomes a bottom-up DIB
// section of 1, 4, 8 or 24 bits per pixel, with its colour table and a
// logical-palette block. Images come from user-replaceable skin folders, so
// every length, size and code is checked before it is used.
#include <cstring>
#include <emmintrin.h>

#include "images.h"
#include "inflate.h"

namespace
{

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

struct CrcTable {
    uint32_t entries[256];
    constexpr CrcTable() : entries()
    {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
    }
};
constexpr CrcTable kCrc;

uint32_t Crc32(const uint8_t *a, size_t na, const uint8_t *b, size_t nb)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < na; i++)
        c = kCrc.entries[(c ^ a[i]) & 0xFF] ^ (c >> 8);
    for (size_t i = 0; i < nb; i++)
        c = kCrc.entries[(c ^ b[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t BigEndian32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

void *AllocZeroed(uint64_t size)
{
    if (size > 0xFFFFFFFFu)
        return nullptr;
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, static_cast<SIZE_T>(size));
}

bool TypeIs(const uint8_t *type, const char *name)
{
    return std::memcmp(type, name, 4) == 0;
}

struct PngDecodeState {
    bool failed = false;
    bool started = false;
    bool paletteSeen = false;
    bool headerSeen = false;
    bool ended = false;
    bool afterImageData = false; // the chunks just after the image are still its IDATs
    // The current chunk (its data stays in the caller's memory).
    uint32_t chunkLength = 0;
    uint8_t chunkType[4] = {};
    const uint8_t *chunkCursor = nullptr;
    const uint8_t *chunkEnd = nullptr;
    DecodedImageInfo *record = nullptr;
    const uint8_t *input = nullptr;
    size_t inputLeft = 0;
    HDC dc = nullptr;
    BITMAPINFO *header = nullptr;
    uint8_t *bits = nullptr;
    HBITMAP bitmap = nullptr;
    RGBQUAD palette[256] = {};
    uint8_t alpha[256] = {};
    uint32_t colourCount = 0;
    uint8_t dibBits = 0;
    uint32_t dibStride = 0;
    uint32_t width = 0, height = 0;
    uint8_t colourType = 0, depth = 0, compression = 0, filter = 0, interlace = 0;
    uint8_t *rows[2] = {};
};

bool Fail(PngDecodeState &s)
{
    s.failed = true;
    return false;
}

// A chunk is taken only when its length, type, data and CRC all lie in the
// input; nothing is allocated for it.
bool ReadChunk(PngDecodeState &s)
{
    if (s.inputLeft < 8)
        return Fail(s);
    const uint32_t length = BigEndian32(s.input);
    if (length > 0x7FFFFFFFu || static_cast<uint64_t>(length) + 12 > s.inputLeft)
        return Fail(s);
    const uint8_t *type = s.input + 4;
    const uint8_t *data = s.input + 8;
    const uint32_t stored = BigEndian32(data + length);
    if (Crc32(type, 4, data, length) != stored)
        return Fail(s);
    s.chunkLength = length;
    std::memcpy(s.chunkType, type, 4);
    s.chunkCursor = data;
    s.chunkEnd = data + length;
    s.input += static_cast<size_t>(length) + 12;
    s.inputLeft -= static_cast<size_t>(length) + 12;
    return true;
}

bool ValidHeaderCombination(uint8_t type, uint8_t depth)
{
    switch (type) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default:
        return false;
    }
}

bool HandleHeader(PngDecodeState &s)
{
    if (s.headerSeen)
        return true; // only the first counts
    if (s.chunkLength != 13)
        return Fail(s);
    const uint8_t *p = s.chunkCursor;
    s.headerSeen = true;
    s.width = BigEndian32(p);
    s.height = BigEndian32(p + 4);
    s.depth = p[8];
    s.colourType = p[9];
    s.compression = p[10];
    s.filter = p[11];
    s.interlace = p[12];
    if (s.width == 0 || s.height == 0 || s.width > QX_IMAGE_MAX_SIDE || s.height > QX_IMAGE_MAX_SIDE)
        return Fail(s);
    if (s.compression != 0 || s.filter != 0 || s.interlace > 1 || !ValidHeaderCombination(s.colourType, s.depth))
        return Fail(s);
    return true;
}

bool HandlePalette(PngDecodeState &s)
{
    if (s.paletteSeen || s.started)
        return Fail(s);
    s.paletteSeen = true;
    if (s.colourType == 0 || s.colourType == 4 || s.chunkLength % 3 != 0 || s.chunkLength > 768)
        return Fail(s);
    if (s.colourType != 3) {
        s.colourCount = 0; // a suggested palette of a true-colour image
        return true;
    }
    // Indices cannot name more entries than the depth reaches.
    uint32_t count = s.chunkLength / 3;
    if (count > (1u << s.depth))
        count = 1u << s.depth;
    s.colourCount = count;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *c = s.chunkCursor + i * 3;
        s.palette[i] = {c[2], c[1], c[0], 0};
    }
    return true;
}

void HandleTransparency(PngDecodeState &s)
{
    // Only a palette image's entries can be transparent; a true-colour
    // image's chunk is a colour key, which the DIB cannot carry.
    if (s.colourType != 3 || !s.paletteSeen || s.started || s.chunkLength > 256 || s.chunkLength > s.colourCount)
        return;
    std::memset(s.alpha, 255, sizeof s.alpha);
    std::memcpy(s.alpha, s.chunkCursor, s.chunkLength);
    for (uint32_t i = 0; i < s.chunkLength; i++)
        if (s.alpha[i] == 0)
            s.record->transparentIndex = static_cast<int32_t>(i);
}

// The stream's next span: the rest of the chunk in hand, then the data of
// each following chunk, which must be an IDAT.
bool NextImageData(void *context, const uint8_t **data, size_t *size)
{
    PngDecodeState &s = *static_cast<PngDecodeState *>(context);
    while (s.chunkCursor == s.chunkEnd) {
        if (!ReadChunk(s))
            return false;
        if (!TypeIs(s.chunkType, "IDAT"))
            return Fail(s);
    }
    *data = s.chunkCursor;
    *size = static_cast<size_t>(s.chunkEnd - s.chunkCursor);
    s.chunkCursor = s.chunkEnd;
    return true;
}

bool CreateDib(PngDecodeState &s)
{
    uint32_t colours = 0;
    bool greyRamp = false;
    switch (s.colourType) {
    case 0:
        if (s.depth != 1 && s.depth != 4 && s.depth != 8)
            return Fail(s); // 2- and 16-bit grey have no DIB here
        s.dibBits = s.depth;
        colours = 1u << s.depth;
        greyRamp = true;
        break;
    case 4:
        if (s.depth != 8)
            return Fail(s);
        s.dibBits = 8;
        colours = 256;
        greyRamp = true;
        break;
    case 2:
    case 6:
        if (s.depth != 8)
            return Fail(s);
        s.dibBits = 24;
        break;
    case 3:
        s.dibBits = s.depth == 1 ? 1 : s.depth == 8 ? 8 : 4;
        colours = s.colourCount;
        break;
    default:
        return Fail(s);
    }
    if (greyRamp) {
        const uint32_t top = colours - 1;
        for (uint32_t i = 0; i < colours; i++) {
            const uint8_t v = static_cast<uint8_t>(i * 255 / top);
            s.palette[i] = {v, v, v, 0};
        }
    }
    s.colourCount = colours;
    s.dibStride = DibRowStride(s.width, s.dibBits);
    if (static_cast<uint64_t>(s.dibStride) * s.height > QX_IMAGE_MAX_DIB_BYTES)
        return Fail(s);

    s.header = static_cast<BITMAPINFO *>(AllocZeroed(colours * 4ull + 48));
    if (!s.header)
        return Fail(s);
    BITMAPINFOHEADER &h = s.header->bmiHeader;
    h.biSize = 40;
    h.biWidth = static_cast<LONG>(s.width);
    h.biHeight = static_cast<LONG>(s.height);
    h.biPlanes = 1;
    h.biBitCount = s.dibBits;
    h.biCompression = BI_RGB;
    h.biXPelsPerMeter = 72;
    h.biYPelsPerMeter = 72;
    h.biClrUsed = colours;
    std::memcpy(s.header->bmiColors, s.palette, colours * 4);
    if (colours) {
        auto *block = static_cast<LOGPALETTE *>(AllocZeroed(colours * 4ull + 8));
        if (!block)
            return Fail(s);
        block->palVersion = 0x300;
        block->palNumEntries = static_cast<WORD>(colours);
        PALETTEENTRY *entries = block->palPalEntry;
        for (uint32_t i = 0; i < colours; i++)
            entries[i] = {s.palette[i].rgbRed, s.palette[i].rgbGreen, s.palette[i].rgbBlue, 0};
        s.record->palette = block;
    }
    void *bits = nullptr;
    s.bitmap = CreateDIBSection(s.dc, s.header, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!s.bitmap || !bits) {
        if (s.bitmap)
            DeleteObject(s.bitmap);
        s.bitmap = nullptr;
        FreeImageBlock(s.record->palette);
        s.record->palette = nullptr;
        return Fail(s);
    }
    s.bits = static_cast<uint8_t *>(bits);
    return true;
}

// Bytes of one filtered row of 'width' pixels, and the filters' pixel step.
uint64_t RowBytes(const PngDecodeState &s, uint32_t width)
{
    static constexpr uint8_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    return (static_cast<uint64_t>(width) * kChannels[s.colourType] * s.depth + 7) / 8;
}

uint32_t FilterStep(const PngDecodeState &s)
{
    static constexpr uint8_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const uint32_t bits = kChannels[s.colourType] * s.depth;
    return bits < 8 ? 1 : bits / 8;
}

uint8_t Paeth(int a, int b, int c)
{
    const int pa = b > c ? b - c : c - b; // |p - a| with p = a + b - c
    const int pb = a > c ? a - c : c - a;
    const int pc = a + b - 2 * c > 0 ? a + b - 2 * c : 2 * c - a - b;
    const int bc = pb <= pc ? b : c;
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : bc);
}

// The predictor on four 16-bit lanes at once: a pixel of three or four
// bytes, its left neighbour, the pixel above and the one above-left.
__m128i PaethLanes(__m128i a, __m128i b, __m128i c)
{
    const __m128i zero = _mm_setzero_si128();
    const auto abs16 = [zero](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    const __m128i pa = abs16(_mm_sub_epi16(b, c));
    const __m128i pb = abs16(_mm_sub_epi16(a, c));
    const __m128i pc = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    // a where pa <= pb and pa <= pc; else b where pb <= pc; else c.
    const __m128i takeA = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)),
                                           _mm_set1_epi16(-1));
    const __m128i takeB = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), _mm_set1_epi16(-1));
    const __m128i bc = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, c));
    return _mm_or_si128(_mm_and_si128(takeA, a), _mm_andnot_si128(takeA, bc));
}

template <uint32_t Step> uint32_t LoadPixel(const uint8_t *p)
{
    if constexpr (Step == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else {
        return p[0] | p[1] << 8 | p[2] << 16;
    }
}

template <uint32_t Step> void StorePixel(uint8_t *p, uint32_t v)
{
    if constexpr (Step == 4) {
        std::memcpy(p, &v, 4);
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
    }
}

// Rows of three- or four-byte pixels, each pixel's channels together on
// 16-bit lanes with the left neighbour carried in a register: Sub (1),
// Average (3) and Paeth (4).
template <uint32_t Step, int Type> void UnfilterPixels(uint8_t *row, const uint8_t *previous, size_t size)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0xFF);
    __m128i a = zero, c = zero;
    size_t i = 0;
    for (; i + Step <= size; i += Step) {
        const __m128i x = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(LoadPixel<Step>(row + i))), zero);
        __m128i predictor;
        if constexpr (Type == 1) {
            predictor = a;
        } else {
            const __m128i b =
                _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(LoadPixel<Step>(previous + i))), zero);
            if constexpr (Type == 3)
                predictor = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
            else
                predictor = PaethLanes(a, b, c);
            c = b;
        }
        a = _mm_and_si128(_mm_add_epi16(x, predictor), low);
        StorePixel<Step>(row + i, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(a, zero))));
    }
    for (; i < size; i++) { // a row shorter than one pixel has nothing to its left
        const uint8_t up = Type == 1 ? 0 : Type == 3 ? previous[i] >> 1 : Paeth(0, previous[i], 0);
        row[i] = static_cast<uint8_t>(row[i] + up);
    }
}

template <int Type> bool UnfilterWide(uint8_t *row, const uint8_t *previous, size_t size, uint32_t step)
{
    if (step == 4)
        UnfilterPixels<4, Type>(row, previous, size);
    else if (step == 3)
        UnfilterPixels<3, Type>(row, previous, size);
    else
        return false;
    return true;
}

bool Unfilter(uint8_t type, uint8_t *row, const uint8_t *previous, size_t size, uint32_t step)
{
    switch (type) {
    case 0:
        return true;
    case 1:
        if (UnfilterWide<1>(row, previous, size, step))
            return true;
        for (size_t i = step; i < size; i++)
            row[i] = static_cast<uint8_t>(row[i] + row[i - step]);
        return true;
    case 2:
        for (size_t i = 0; i < size; i++)
            row[i] = static_cast<uint8_t>(row[i] + previous[i]);
        return true;
    case 3: {
        if (UnfilterWide<3>(row, previous, size, step))
            return true;
        // The first pixel has nothing to its left.
        const size_t first = step < size ? step : size;
        for (size_t i = 0; i < first; i++)
            row[i] = static_cast<uint8_t>(row[i] + (previous[i] >> 1));
        for (size_t i = first; i < size; i++)
            row[i] = static_cast<uint8_t>(row[i] + ((previous[i] + row[i - step]) >> 1));
        return true;
    }
    case 4: {
        if (UnfilterWide<4>(row, previous, size, step))
            return true;
        const size_t first = step < size ? step : size;
        for (size_t i = 0; i < first; i++)
            row[i] = static_cast<uint8_t>(row[i] + Paeth(0, previous[i], 0));
        for (size_t i = first; i < size; i++)
            row[i] = static_cast<uint8_t>(row[i] + Paeth(row[i - step], previous[i], previous[i - step]));
        return true;
    }
    default:
        return false;
    }
}

// A whole row of RGBA pixels into BGR with alpha multiplied in, a * c / 255
// rounded down exactly as the one-pixel form does (v * 0x8081 >> 23 is
// v / 255 for every product of two bytes), two pixels at a time.
void PlaceRgbaRow(uint8_t *out, const uint8_t *row, uint32_t count)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i reciprocal = _mm_set1_epi16(static_cast<short>(0x8081));
    uint32_t k = 0;
    // Each pair is stored as eight bytes, the last two of which the next
    // pair overwrites: the final pair goes by the one-pixel form.
    for (; k + 3 <= count; k += 2) {
        uint64_t pair;
        std::memcpy(&pair, row + 4 * k, 8);
        const __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(&pair)), zero);
        const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xFF), 0xFF);
        const __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(x, alpha), reciprocal), 7);
        // R G B A lanes to B G R, the pixels' three bytes side by side.
        const __m128i bgr = _mm_shufflehi_epi16(_mm_shufflelo_epi16(q, 0xC6), 0xC6);
        const __m128i bytes = _mm_packus_epi16(bgr, zero);
        const uint64_t packed = static_cast<uint64_t>(_mm_cvtsi128_si32(bytes)) & 0xFFFFFF;
        const uint64_t second = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4))) & 0xFFFFFF;
        const uint64_t both = packed | second << 24;
        std::memcpy(out + 3 * k, &both, 8);
    }
    for (; k < count; k++) {
        const uint32_t a = row[4 * k + 3];
        out[3 * k] = static_cast<uint8_t>(a * row[4 * k + 2] / 255);
        out[3 * k + 1] = static_cast<uint8_t>(a * row[4 * k + 1] / 255);
        out[3 * k + 2] = static_cast<uint8_t>(a * row[4 * k] / 255);
    }
}

// Puts 'count' pixels of an unfiltered row into DIB row 'y' (image rows top
// down), pixel k at column x0 + k * dx.
void PlaceRow(PngDecodeState &s, const uint8_t *row, uint32_t count, uint32_t y, uint32_t x0, uint32_t dx)
{
    uint8_t *out = s.bits + static_cast<size_t>(s.height - 1 - y) * s.dibStride;
    switch (s.colourType) {
    case 0:
    case 3: {
        const uint32_t d = s.depth;
        if (dx == 1 && d == s.dibBits) {
            std::memcpy(out, row, static_cast<size_t>(RowBytes(s, count)));
            return;
        }
        const uint32_t mask = (1u << d) - 1;
        const uint32_t b = s.dibBits;
        for (uint32_t k = 0; k < count; k++) {
            const uint32_t bit = k * d;
            const uint32_t v = (row[bit >> 3] >> (8 - d - (bit & 7))) & mask;
            const uint32_t x = x0 + k * dx;
            if (b == 8) {
                out[x] = static_cast<uint8_t>(v);
            } else {
                const uint32_t at = x * b;
                const uint32_t shift = 8 - b - (at & 7);
                uint8_t &byte = out[at >> 3];
                byte = static_cast<uint8_t>((byte & ~(((1u << b) - 1) << shift)) | v << shift);
            }
        }
        return;
    }
    case 4:
        for (uint32_t k = 0; k < count; k++) {
            const uint32_t g = row[2 * k], a = row[2 * k + 1];
            out[x0 + k * dx] = static_cast<uint8_t>(a * g / 255);
        }
        return;
    case 2:
        for (uint32_t k = 0; k < count; k++) {
            uint8_t *p = out + static_cast<size_t>(x0 + k * dx) * 3;
            p[0] = row[3 * k + 2];
            p[1] = row[3 * k + 1];
            p[2] = row[3 * k];
        }
        return;
    case 6:
        if (dx == 1) {
            PlaceRgbaRow(out + static_cast<size_t>(x0) * 3, row, count);
            return;
        }
        for (uint32_t k = 0; k < count; k++) {
            uint8_t *p = out + static_cast<size_t>(x0 + k * dx) * 3;
            const uint32_t a = row[4 * k + 3];
            p[0] = static_cast<uint8_t>(a * row[4 * k + 2] / 255);
            p[1] = static_cast<uint8_t>(a * row[4 * k + 1] / 255);
            p[2] = static_cast<uint8_t>(a * row[4 * k] / 255);
        }
        return;
    default:
        return;
    }
}

bool DecodeImage(PngDecodeState &s)
{
    s.started = true;
    if (s.colourType == 3 && (!s.paletteSeen || s.colourCount == 0))
        return Fail(s);
    if (!CreateDib(s))
        return false;
    const uint64_t rowBytes = RowBytes(s, s.width);
    s.rows[0] = static_cast<uint8_t *>(AllocZeroed(rowBytes));
    s.rows[1] = static_cast<uint8_t *>(AllocZeroed(rowBytes));
    if (!s.rows[0] || !s.rows[1])
        return Fail(s);
    Inflater inflater(NextImageData, &s);
    if (!inflater.Start())
        return Fail(s);
    const uint32_t step = FilterStep(s);

    struct Pass {
        uint32_t dx, dy, x0, y0;
    };
    static constexpr Pass kWhole[1] = {{1, 1, 0, 0}};
    static constexpr Pass kAdam7[7] = {{8, 8, 0, 0}, {8, 8, 4, 0}, {4, 8, 0, 4}, {4, 4, 2, 0},
                                       {2, 4, 0, 2}, {2, 2, 1, 0}, {1, 2, 0, 1}};
    const Pass *passes = s.interlace ? kAdam7 : kWhole;
    const int passCount = s.interlace ? 7 : 1;
    for (int p = 0; p < passCount; p++) {
        const Pass &pass = passes[p];
        if (pass.y0 >= s.height || pass.x0 >= s.width)
            continue;
        const uint32_t width = (s.width + pass.dx - pass.x0 - 1) / pass.dx;
        const size_t bytes = static_cast<size_t>(RowBytes(s, width));
        std::memset(s.rows[0], 0, bytes);
        std::memset(s.rows[1], 0, bytes);
        int current = 0;
        for (uint32_t y = pass.y0; y < s.height; y += pass.dy) {
            uint8_t filterType;
            uint8_t *row = s.rows[current];
            if (!inflater.Read(&filterType, 1) || !inflater.Read(row, bytes))
                return Fail(s);
            if (!Unfilter(filterType, row, s.rows[current ^ 1], bytes, step))
                return Fail(s);
            PlaceRow(s, row, width, y, pass.x0, pass.dx);
            current ^= 1;
        }
    }
    s.afterImageData = true;
    return !s.failed;
}

bool HandleChunk(PngDecodeState &s)
{
    const uint8_t *t = s.chunkType;
    const bool imageData = TypeIs(t, "IDAT");
    if (!imageData)
        s.afterImageData = false;
    if (TypeIs(t, "IHDR"))
        return HandleHeader(s);
    if (TypeIs(t, "PLTE"))
        return HandlePalette(s);
    if (TypeIs(t, "tRNS")) {
        HandleTransparency(s);
        return true;
    }
    if (imageData) {
        if (!s.started)
            return DecodeImage(s);
        // The rest of the image's own stream (its checksum) may follow in
        // further IDATs; one after another chunk is out of place.
        return s.afterImageData ? true : Fail(s);
    }
    if (TypeIs(t, "IEND")) {
        s.ended = true;
        return true;
    }
    static constexpr const char *kIgnored[] = {"gAMA", "bKGD", "tIME", "cHRM", "sBIT",
                                               "hIST", "pHYs", "tEXt", "zTXt"};
    for (const char *name : kIgnored)
        if (TypeIs(t, name))
            return true;
    if (t[0] & 0x20)
        return true; // ancillary
    return Fail(s);
}

} // namespace

uint32_t DibRowStride(uint32_t width, uint32_t bitCount)
{
    switch (bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: {
        const uint64_t stride = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
        return stride > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(stride);
    }
    default:
        return 0;
    }
}

void FreeImageBlock(void *block)
{
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}

HBITMAP DecodePngToDib(HDC dc, const void *data, void *, DecodedImageInfo *record)
{
    if (!data || !record || record->dataSize < 8 || std::memcmp(data, kSignature, 8) != 0)
        return nullptr;
    PngDecodeState s;
    s.dc = dc;
    s.record = record;
    s.input = static_cast<const uint8_t *>(data) + 8;
    s.inputLeft = record->dataSize - 8;

    if (ReadChunk(s) && TypeIs(s.chunkType, "IHDR")) {
        while (HandleChunk(s) && !s.ended && ReadChunk(s)) {
        }
    } else {
        s.failed = true;
    }
    FreeImageBlock(s.rows[0]);
    FreeImageBlock(s.rows[1]);
    if (s.failed || !s.ended || !s.bitmap) {
        if (s.bitmap)
            DeleteObject(s.bitmap);
        FreeImageBlock(s.header);
        return nullptr;
    }
    record->header = s.header;
    record->bits = s.bits;
    record->colourCount = s.colourCount;
    record->reserved1 = 0;
    record->reserved2 = 0;
    record->width = s.width;
    record->height = s.height;
    return s.bitmap;
}
