// The container of a shader: header, checksum and chunks, written from the
// container's layout as the runtime produces it.
#include "compiler/entry/tests/dxbc_container.h"

#include <cstring>

namespace
{

// Appends v lowest byte first whatever the host's byte order, which is how the container stores
// its words.
void put32(std::vector<uint8_t> *b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites four bytes that are already there, so at + 4 must not pass the end; nothing here
// checks it. It fills in fields that were first written as zeros.
void set32(std::vector<uint8_t> *b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The first character goes into the lowest byte, so put32 writes the letters in reading order:
// "DXBC" becomes 0x43425844 and is stored as D, X, B, C.
uint32_t fourcc(const char *s)
{
    return static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 |
           static_cast<uint32_t>(s[2]) << 16 | static_cast<uint32_t>(s[3]) << 24;
}

// Signature chunk: count, offset of the elements, 24 bytes per element,
// then the one semantic name.
std::vector<uint8_t> signature(uint32_t count, bool output)
{
    std::vector<uint8_t> b;
    put32(&b, count);
    put32(&b, 8);
    // Offsets count from the start of the chunk's data. The one name follows the last element and
    // every element points at it: with 4 elements it lies at 8 + 96 = 104.
    const uint32_t nameAt = 8 + 24 * count;
    for (uint32_t i = 0; i < count; ++i) {
        put32(&b, nameAt);
        put32(&b, i); // semantic index
        put32(&b, 0); // no system value
        put32(&b, 3); // 32-bit float
        put32(&b, i); // register
        b.push_back(0xF);
        b.push_back(output ? 0x0 : 0xF); // outputs: components never written; inputs: read
        b.push_back(0);
        b.push_back(0);
    }
    for (const char *c = "TEXCOORD"; *c; ++c)
        b.push_back(static_cast<uint8_t>(*c));
    b.push_back(0);
    // Pads to a whole word so that the next chunk starts aligned: 4 elements give 104 + 9 = 113
    // bytes, then three bytes of padding make 116.
    while (b.size() % 4)
        b.push_back(0xAB);
    return b;
}

// c must lie between 1 and 31, because a shift by 32 is undefined; the shift table below stays
// within 4 to 23.
uint32_t rotl(uint32_t x, int c)
{
    return x << c | x >> (32 - c);
}

// One MD5 round over a 64-byte block.
void md5Block(uint32_t h[4], const uint8_t *p)
{
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<uint32_t>(p[4 * i]) | static_cast<uint32_t>(p[4 * i + 1]) << 8 |
               static_cast<uint32_t>(p[4 * i + 2]) << 16 | static_cast<uint32_t>(p[4 * i + 3]) << 24;
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The four state words shift along by one each step; the old d is kept aside because it
        // becomes the next a only after b has been computed from the present a.
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + k[i] + m[g], r[i]);
        a = t;
    }
    // Adds the result to the incoming state, which chains the blocks: they must be passed in
    // stream order with the same h.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
}

} // namespace

// Needs a container of at least 20 bytes with every other field final. The checksum's own bytes
// lie before the hashed range, so computing it again gives the same result.
void dxbcSetChecksum(std::vector<uint8_t> *container)
{
    const uint8_t *data = container->data() + 20;
    const size_t size = container->size() - 20;
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    size_t at = 0;
    for (; at + 64 <= size; at += 64)
        md5Block(h, data + at);
    const size_t left = size - at;
    const uint32_t bits = static_cast<uint32_t>(size * 8);
    uint8_t block[64] = {};
    auto putWord = [&](int word, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            block[4 * word + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // The length leads the last block and a word derived from it closes it.
    if (left >= 56) {
        // With 56 or more bytes left, the length word, the data, the 0x80 mark and the closing
        // word do not fit into one block, so the data gets a block of its own.
        std::memcpy(block, data + at, left);
        block[left] = 0x80;
        md5Block(h, block);
        std::memset(block, 0, sizeof(block));
    } else {
        // Starts at byte 4 to leave word 0 for the length. At most 55 bytes are left here, so the
        // 0x80 mark falls at byte 59 or earlier, clear of word 15 at byte 60.
        std::memcpy(block + 4, data + at, left);
        block[4 + left] = 0x80;
    }
    putWord(0, bits);
    putWord(15, (bits >> 2) | 1);
    md5Block(h, block);
    for (int i = 0; i < 4; ++i)
        set32(container, 4 + 4 * i, h[i]);
}

std::vector<uint8_t> dxbcContainer(const std::vector<uint32_t> &tokens, uint32_t inputs, uint32_t outputs)
{
    std::vector<uint8_t> shader;
    for (uint32_t t : tokens)
        put32(&shader, t);
    const std::vector<uint8_t> chunks[3] = {signature(inputs, false), signature(outputs, true), shader};
    const char *names[3] = {"ISGN", "OSGN", "SHDR"};
    std::vector<uint8_t> b;
    put32(&b, fourcc("DXBC"));
    for (int i = 0; i < 4; ++i)
        put32(&b, 0);
    put32(&b, 1);
    put32(&b, 0); // total size, below
    put32(&b, 3);
    const size_t offsets = b.size();
    for (int i = 0; i < 3; ++i)
        put32(&b, 0);
    for (int i = 0; i < 3; ++i) {
        // The offset is taken just before the chunk's tag is written. The first chunk starts at
        // 44; with 4 inputs and 2 outputs the next two start at 168 and 244.
        set32(&b, offsets + 4 * i, static_cast<uint32_t>(b.size()));
        put32(&b, fourcc(names[i]));
        put32(&b, static_cast<uint32_t>(chunks[i].size()));
        b.insert(b.end(), chunks[i].begin(), chunks[i].end());
    }
    // Must come before the checksum, which covers the size field at byte 24.
    set32(&b, 24, static_cast<uint32_t>(b.size()));
    dxbcSetChecksum(&b);
    return b;
}
