#pragma once
// The toolkit's inflater: a zlib stream (deflate inside) read from spans of
// bytes a source hands out, producing exactly the bytes asked for.
#include <cstddef>
#include <cstdint>

// A canonical Huffman code of up to 288 symbols. Codes of up to 9 bits are
// also looked up by their next 9 input bits at once (the same symbols the
// bit-at-a-time walk finds); longer and unused codes take the walk.
constexpr int kFastBits = 9;
struct HuffmanTable {
    uint16_t fast[1 << kFastBits]; // symbol << 4 | code length, 0 for the walk
    uint32_t fixed;          // 1 while it holds the fixed code of its alphabet
    int32_t lastCode[16];    // per code length, -1 when no symbol has it
    int32_t firstCode[16];
    uint16_t firstIndex[16]; // position in 'symbols' of the first symbol of a length
    uint16_t count;          // symbols in 'symbols'
    uint16_t symbols[288];   // ordered by code length, then value
};

// Builds the table of 'count' code lengths (0 to 15 each).
void BuildHuffmanTable(HuffmanTable *table, const uint8_t *lengths, int count);

class Inflater
{
  public:
    // The source gives the next span of the stream, or false when there is
    // none (the stream is cut) or the container refuses what comes next.
    using Source = bool (*)(void *context, const uint8_t **data, size_t *size);

    Inflater(Source source, void *context) : source_(source), context_(context) {}
    ~Inflater();
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // Reads the zlib header and the first block header.
    bool Start();
    // Produces exactly 'size' bytes; false when the stream is corrupt, cut,
    // or ends before them.
    bool Read(uint8_t *out, size_t size);
    bool Failed() const { return failed_; }

  private:
    void CopyMatch(uint8_t *out, uint32_t n);
    enum class Block { Stored, Huffman, End };

    bool NextByte(uint8_t *byte);
    bool Bits(int count, uint32_t *value);
    bool Bit(uint32_t *value);
    bool AlignedByte(uint8_t *byte);
    bool Decode(const HuffmanTable &table, int *symbol);
    bool BlockHeader();
    bool DynamicTables();
    bool Fail()
    {
        failed_ = true;
        return false;
    }

    Source source_;
    void *context_;
    const uint8_t *cursor_ = nullptr;
    const uint8_t *end_ = nullptr;
    uint32_t bitBuffer_ = 0;
    int bitCount_ = 0;
    bool failed_ = false;
    bool final_ = false;
    Block block_ = Block::End;
    uint8_t *window_ = nullptr;
    uint32_t writePos_ = 0;
    uint32_t copyPos_ = 0;
    uint32_t matchLeft_ = 0;
    uint32_t storedLeft_ = 0;
    HuffmanTable *literals_ = nullptr;
    HuffmanTable *distances_ = nullptr;
};
