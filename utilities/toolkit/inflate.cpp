// The inflater of the PNG decoder: zlib header, stored, fixed and dynamic
// deflate blocks, a 32 KB window. Corrupt streams fail rather than decode
// to something: a code with no match, a stored length whose complement is
// wrong, a repeat with nothing to repeat, a stream that ends early.
#include "inflate.h"

#include <cstring>

#include "windows.h"

namespace
{

// Positions in the window wrap with & (kWindowSize - 1), so the size must stay a power of two. It
// is also the longest distance the tables below can give: 24577 plus 13 extra bits of at most 8191
// is 32768.
constexpr uint32_t kWindowSize = 32768;

// Indexed by symbol - 257, together with kLengthExtra. Symbol 266 is entry 9: base 13 with one
// extra bit, so a length of 13 or 14.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                        33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block sends the lengths of its code-length code. A block may stop
// after the first four; the symbols it leaves out keep length 0 and get no code.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Zeroed memory matters for the tables: 'fixed' then reads 0, so the first fixed block builds its
// codes instead of trusting an empty table.
void *AllocZeroed(size_t size)
{
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
}

void FreeBlock(void *block)
{
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}

// The canonical build turns these lengths into 7-bit codes 0 to 23, 8-bit codes 48 to 199 and
// 9-bit codes 400 to 511. Symbols 286 and 287 take part so that the numbering comes out right,
// though Read refuses them.
void BuildFixedLiterals(HuffmanTable *table)
{
    uint8_t lengths[288];
    for (int i = 0; i < 288; i++)
        lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    BuildHuffmanTable(table, lengths, 288);
    // Must follow the build, which clears the flag.
    table->fixed = 1;
}

// All 32 codes are five bits long; 30 and 31 can be decoded but stand for no distance, and Read
// fails on them.
void BuildFixedDistances(HuffmanTable *table)
{
    uint8_t lengths[32];
    std::memset(lengths, 5, sizeof lengths);
    BuildHuffmanTable(table, lengths, 32);
    table->fixed = 1;
}

} // namespace

// Lengths alone define the code. For lengths {2, 1, 3, 3}, symbol 1 gets 0, symbol 0 gets 10, and
// symbols 2 and 3 get 110 and 111; 'symbols' then holds 1, 0, 2, 3. A symbol is found again as
// firstIndex[len] + code - firstCode[len].
void BuildHuffmanTable(HuffmanTable *table, const uint8_t *lengths, int count)
{
    int perLength[16] = {};
    for (int i = 0; i < count; i++)
        perLength[lengths[i] & 15]++;
    // Symbols ordered by length, then value; codes of one length follow on
    // from where the previous length ended, one bit longer.
    uint16_t next[16] = {};
    // Symbols of length 0 have no code but still take the front of 'symbols', so the coded ones
    // start after them.
    uint16_t position = static_cast<uint16_t>(perLength[0]);
    int32_t code = 0;
    // The table may have held the fixed code before; clearing the flag makes the next fixed block
    // build it again.
    table->fixed = 0;
    for (int len = 1; len <= 15; len++) {
        // Runs for lengths without symbols too, because the shift must happen once per bit.
        // perLength[0] is left out of the sum, since unused symbols take up no codes.
        if (len > 1)
            code = (code + perLength[len - 1]) << 1;
        table->firstCode[len] = perLength[len] ? code : -1;
        table->lastCode[len] = perLength[len] ? code + perLength[len] - 1 : -1;
        table->firstIndex[len] = position;
        next[len] = position;
        position = static_cast<uint16_t>(position + perLength[len]);
    }
    table->firstCode[0] = table->lastCode[0] = -1;
    table->firstIndex[0] = 0;
    next[0] = 0;
    for (int i = 0; i < count; i++)
        table->symbols[next[lengths[i] & 15]++] = static_cast<uint16_t>(i);
    table->count = static_cast<uint16_t>(count);
    // The lookup: each short code, its bits reversed (the stream gives a
    // code's first bit first), fills every entry whose low bits it matches.
    for (uint16_t &e : table->fast)
        e = 0;
    for (int len = 1; len <= kFastBits; len++) {
        if (table->lastCode[len] < 0)
            continue;
        for (int32_t c = table->firstCode[len]; c <= table->lastCode[len]; c++) {
            if (c >= (1 << len))
                break; // an over-full code set: these codes never match
            const int index = table->firstIndex[len] + c - table->firstCode[len];
            if (index >= table->count)
                break;
            // Code 10 of length 2 reverses to 01, so it fills entries 1, 5, 9 and so on, in steps
            // of 4: each 9-bit index whose low two bits are 01.
            uint32_t reversed = 0;
            for (int b = 0; b < len; b++)
                reversed |= ((static_cast<uint32_t>(c) >> b) & 1) << (len - 1 - b);
            // Never 0, as len is at least 1, which leaves 0 free to mean "take the walk" even for
            // symbol 0.
            const uint16_t entry = static_cast<uint16_t>(table->symbols[index] << 4 | len);
            for (uint32_t fill = reversed; fill < (1u << kFastBits); fill += 1u << len)
                if (!table->fast[fill]) // the walk stops at the shortest match
                    table->fast[fill] = entry;
        }
    }
}

Inflater::~Inflater()
{
    FreeBlock(window_);
    FreeBlock(literals_);
    FreeBlock(distances_);
}

// Loops because a source may hand out an empty span. The span must stay readable until the next
// call to the source, since only pointers into it are kept.
bool Inflater::NextByte(uint8_t *byte)
{
    while (cursor_ == end_) {
        const uint8_t *data = nullptr;
        size_t size = 0;
        if (!source_(context_, &data, &size))
            return Fail();
        cursor_ = data;
        end_ = data + size;
    }
    *byte = *cursor_++;
    return true;
}

// The one-bit step of the walk in Decode. It loads a byte only when the buffer is empty, so the
// walk never reads past the last bit its code needs.
bool Inflater::Bit(uint32_t *value)
{
    if (bitCount_ == 0) {
        uint8_t byte;
        if (!NextByte(&byte))
            return false;
        bitBuffer_ = byte;
        bitCount_ = 8;
    }
    *value = bitBuffer_ & 1;
    bitBuffer_ >>= 1;
    bitCount_--;
    return true;
}

// Takes the low bits first, as deflate packs its numbers. A count of 0 reads nothing and gives 0,
// which lets Read call it for lengths and distances without extra bits. The largest count used is
// 13, so the buffer never overflows its 32 bits.
bool Inflater::Bits(int count, uint32_t *value)
{
    while (bitCount_ < count) {
        uint8_t byte;
        if (!NextByte(&byte))
            return false;
        bitBuffer_ |= static_cast<uint32_t>(byte) << bitCount_;
        bitCount_ += 8;
    }
    *value = bitBuffer_ & ((1u << count) - 1);
    bitBuffer_ >>= count;
    bitCount_ -= count;
    return true;
}

// Valid only on a byte boundary, where bitCount_ is a multiple of 8. Decode may have buffered
// whole bytes ahead, and these come before anything at cursor_.
bool Inflater::AlignedByte(uint8_t *byte)
{
    if (bitCount_ >= 8) {
        *byte = static_cast<uint8_t>(bitBuffer_);
        bitBuffer_ >>= 8;
        bitCount_ -= 8;
        return true;
    }
    return NextByte(byte);
}

bool Inflater::Decode(const HuffmanTable &table, int *symbol)
{
    // Top the bits up from the span in hand only: asking the source for more
    // could reach past the stream's last chunk.
    while (bitCount_ <= 24 && cursor_ != end_) {
        bitBuffer_ |= static_cast<uint32_t>(*cursor_++) << bitCount_;
        bitCount_ += 8;
    }
    if (bitCount_ >= kFastBits) {
        // With fewer than nine bits at hand the lookup is skipped, since its index would include
        // bits not yet read. A 0 entry consumes nothing, so the walk starts again from the code's
        // first bit.
        const uint16_t entry = table.fast[bitBuffer_ & ((1u << kFastBits) - 1)];
        if (entry) {
            const int len = entry & 15;
            bitBuffer_ >>= len;
            bitCount_ -= len;
            *symbol = entry >> 4;
            return true;
        }
    }
    int32_t code = 0;
    for (int len = 1; len <= 15; len++) {
        uint32_t bit;
        if (!Bit(&bit))
            return false;
        // Huffman codes arrive first bit highest, unlike the numbers Bits reads. With codes 0, 10
        // and 110, the bit 1 exceeds lastCode[1] = 0, and a following 0 makes 2, which matches
        // lastCode[2].
        code = (code << 1) | static_cast<int32_t>(bit);
        if (table.lastCode[len] >= 0 && code <= table.lastCode[len]) {
            const int32_t index = table.firstIndex[len] + code - table.firstCode[len];
            if (code < table.firstCode[len] || index >= table.count)
                return Fail();
            *symbol = table.symbols[index];
            return true;
        }
    }
    return Fail(); // no symbol has this code
}

// Has to succeed before Read can produce anything, as block_ starts as End. Whatever was allocated
// when it fails is left to the destructor.
bool Inflater::Start()
{
    window_ = static_cast<uint8_t *>(AllocZeroed(kWindowSize));
    literals_ = static_cast<HuffmanTable *>(AllocZeroed(sizeof(HuffmanTable)));
    distances_ = static_cast<HuffmanTable *>(AllocZeroed(sizeof(HuffmanTable)));
    if (!window_ || !literals_ || !distances_)
        return Fail();
    uint8_t cmf, flg;
    if (!NextByte(&cmf) || !NextByte(&flg))
        return false;
    const bool deflate = (cmf & 15) == 8;
    // The two header bytes, read as a big-endian number, must divide by 31: 0x78 0x9C is 30876, or
    // 996 * 31.
    const bool checked = (cmf * 256u + flg) % 31 == 0;
    const bool windowFits = (cmf >> 4) <= 7; // at most 32 KB
    const bool dictionary = (flg & 0x20) != 0;
    if (!deflate || !checked || !windowFits || dictionary)
        return Fail();
    return BlockHeader();
}

// Entered with the previous block used up, or from Start. It leaves block_ and the matching state
// (storedLeft_ or the two tables) ready for the loop in Read.
bool Inflater::BlockHeader()
{
    uint32_t finalBit, type;
    if (!Bits(1, &finalBit) || !Bits(2, &type))
        return false;
    final_ = finalBit != 0;
    switch (type) {
    case 0: {
        // To the next byte boundary; whole bytes already read stay in use.
        bitBuffer_ >>= bitCount_ & 7;
        bitCount_ &= ~7;
        uint8_t b[4];
        for (uint8_t &x : b)
            if (!AlignedByte(&x))
                return false;
        const uint32_t len = b[0] | b[1] << 8;
        const uint32_t nlen = b[2] | b[3] << 8;
        if ((len ^ 0xFFFF) != nlen)
            return Fail();
        // May be 0; Read then goes straight on to the next header or the end.
        storedLeft_ = len;
        block_ = Block::Stored;
        return true;
    }
    case 1:
        if (!literals_->fixed)
            BuildFixedLiterals(literals_);
        if (!distances_->fixed)
            BuildFixedDistances(distances_);
        block_ = Block::Huffman;
        return true;
    case 2:
        return DynamicTables();
    default:
        return Fail();
    }
}

// Three codes in turn: a small one read as 3-bit lengths, which then decodes the code lengths of
// the literal and distance tables. The counts reach at most 19, 288 and 32, the sizes of the
// arrays here.
bool Inflater::DynamicTables()
{
    uint32_t hlit, hdist, hclen;
    if (!Bits(5, &hlit) || !Bits(5, &hdist) || !Bits(4, &hclen))
        return false;
    uint8_t codeLengths[19] = {};
    for (uint32_t i = 0; i < hclen + 4; i++) {
        uint32_t v;
        if (!Bits(3, &v))
            return false;
        codeLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(v);
    }
    HuffmanTable *lengthCode = static_cast<HuffmanTable *>(AllocZeroed(sizeof(HuffmanTable)));
    if (!lengthCode)
        return Fail();
    BuildHuffmanTable(lengthCode, codeLengths, 19);
    uint8_t literalLengths[288] = {};
    uint8_t distanceLengths[32] = {};
    // The two sequences are read apart: a run never carries over.
    auto sequence = [&](uint8_t *lengths, uint32_t total) {
        uint32_t i = 0;
        while (i < total) {
            int symbol;
            if (!Decode(*lengthCode, &symbol))
                return false;
            if (symbol < 16) {
                lengths[i++] = static_cast<uint8_t>(symbol);
                continue;
            }
            uint32_t extra, run;
            uint8_t value = 0;
            if (symbol == 16) {
                if (i == 0)
                    return Fail(); // nothing to repeat
                if (!Bits(2, &extra))
                    return false;
                // Two extra bits give runs of 3 to 6. Symbols 17 and 18 repeat zeros instead, 3 to
                // 10 and 11 to 138 times.
                run = 3 + extra;
                value = lengths[i - 1];
            } else if (symbol == 17) {
                if (!Bits(3, &extra))
                    return false;
                run = 3 + extra;
            } else if (symbol == 18) {
                if (!Bits(7, &extra))
                    return false;
                run = 11 + extra;
            } else {
                return true; // ends the sequence early
            }
            while (run-- > 0 && i < total)
                lengths[i++] = value;
        }
        return true;
    };
    const bool ok = sequence(literalLengths, hlit + 257) && sequence(distanceLengths, hdist + 1);
    // Freed before the result is tested, so a failed sequence doesn't leak it.
    FreeBlock(lengthCode);
    if (!ok)
        return false;
    BuildHuffmanTable(literals_, literalLengths, static_cast<int>(hlit + 257));
    BuildHuffmanTable(distances_, distanceLengths, static_cast<int>(hdist + 1));
    block_ = Block::Huffman;
    return true;
}

// The next n bytes of the match in hand, into out and the window. A copy
// that neither wraps nor overlaps its own output goes as two block copies;
// a short distance repeats bytes just written, one at a time.
void Inflater::CopyMatch(uint8_t *out, uint32_t n)
{
    uint8_t *window = window_;
    uint32_t from = copyPos_, to = writePos_;
    const uint32_t distance = (to - from) & (kWindowSize - 1);
    // A distance of 32768 masks to 0 and so takes the loop, where from and to are equal and each
    // old byte is read before it is written back. Distance 1 with n = 5 repeats the last byte five
    // times.
    if (distance >= n && from + n <= kWindowSize && to + n <= kWindowSize) {
        // Going through out reads the whole source before the window changes. That matters for
        // distances near 32768, where the source starts just ahead of writePos_ and the two ranges
        // can overlap.
        std::memcpy(out, window + from, n);
        std::memcpy(window + to, out, n);
        from += n;
        to += n;
    } else {
        for (uint32_t k = 0; k < n; k++) {
            const uint8_t byte = window[from];
            out[k] = byte;
            window[to] = byte;
            from = (from + 1) & (kWindowSize - 1);
            to = (to + 1) & (kWindowSize - 1);
        }
    }
    copyPos_ = from & (kWindowSize - 1);
    writePos_ = to & (kWindowSize - 1);
    matchLeft_ -= n;
}

// Can be called repeatedly for consecutive pieces, as the block, match and window state carry
// over. Failure is final: each later call returns false, and out may hold only part of the bytes.
bool Inflater::Read(uint8_t *out, size_t size)
{
    if (failed_)
        return false;
    size_t done = 0;
    auto put = [&](uint8_t byte) {
        out[done++] = byte;
        window_[writePos_] = byte;
        writePos_ = (writePos_ + 1) & (kWindowSize - 1);
    };
    while (done < size) {
        if (matchLeft_ > 0) {
            // A match may straddle two calls: with 2 bytes of room and a match of 10, 2 go out now
            // and matchLeft_ keeps 8 for the next call.
            const uint32_t n = static_cast<uint32_t>(matchLeft_ < size - done ? matchLeft_ : size - done);
            CopyMatch(out + done, n);
            done += n;
            continue;
        }
        if (block_ == Block::Stored) {
            if (storedLeft_ > 0) {
                uint8_t byte;
                if (!AlignedByte(&byte))
                    break;
                put(byte);
                storedLeft_--;
                continue;
            }
            if (final_) {
                block_ = Block::End;
                continue;
            }
            if (!BlockHeader())
                break;
            continue;
        }
        if (block_ == Block::End)
            break; // the stream ended before the bytes asked for
        int symbol;
        if (!Decode(*literals_, &symbol))
            break;
        if (symbol < 256) {
            put(static_cast<uint8_t>(symbol));
            continue;
        }
        if (symbol == 256) {
            if (final_)
                block_ = Block::End;
            else if (!BlockHeader())
                break;
            continue;
        }
        if (symbol > 285) {
            Fail();
            break;
        }
        uint32_t extra;
        if (!Bits(kLengthExtra[symbol - 257], &extra))
            break;
        const uint32_t length = kLengthBase[symbol - 257] + extra;
        int distanceSymbol;
        if (!Decode(*distances_, &distanceSymbol))
            break;
        if (distanceSymbol > 29) {
            Fail();
            break;
        }
        if (!Bits(kDistanceExtra[distanceSymbol], &extra))
            break;
        const uint32_t distance = kDistanceBase[distanceSymbol] + extra;
        // The unsigned subtraction may wrap and the mask brings it back: writePos_ 2 and distance
        // 5 give 32765.
        copyPos_ = (writePos_ - distance) & (kWindowSize - 1);
        matchLeft_ = length;
    }
    if (done < size)
        failed_ = true;
    return !failed_;
}
