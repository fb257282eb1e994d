#pragma once
// The VC-1 header parser's bit reader, its variable-length code tables and
// the picture-level bitplanes.
//
// Input policy: slice data are the player's bytes. The reader never loads
// a byte past the slice's end; a read of more bits than remain answers all
// ones, consumes nothing and marks the reader short. A bitplane is written
// only for the macroblocks of the picture and never past the buffer's size.
#include <cstdint>

// One slice's reader: a 64-bit window taken from its most significant end.
struct Vc1BitReader {
    const uint8_t *next; // next byte to load
    const uint8_t *end;  // one past the last byte that still holds data
    uint8_t lastBits;    // data bits of the last byte (1-8)
    uint32_t consumed;   // bits consumed since the slice's start
    uint64_t window;
    uint8_t position; // next unread bit of the window
    uint8_t valid;    // valid bits of the window
    bool shortRead;   // a read found fewer bits than it asked for
};

// A reader over 'bytes' bytes from 'start', its window filled.
void vc1BitInit(Vc1BitReader *reader, const uint8_t *start, uint32_t bytes);
void vc1BitRefill(Vc1BitReader *reader);
// The next n bits (n <= 32), or all ones when fewer remain (nothing is
// consumed then and the reader is marked short).
uint32_t vc1ReadBits(Vc1BitReader *reader, uint32_t n);
// Bits not yet read.
uint64_t vc1BitsLeft(const Vc1BitReader *reader);
// Drops the stop bit and the zero bits after it at the slice's end; false
// when the last byte is 0 (the slice keeps all its bits).
bool vc1StripTrailingBits(Vc1BitReader *reader);

// ---- Variable-length codes ----------------------------------------------------------------

struct Vc1VlcEntry {
    uint32_t code; // right-aligned
    uint8_t length;
    int32_t value;
};
struct Vc1VlcTable {
    const Vc1VlcEntry *entries;
    uint8_t count;
    uint32_t longest;
    // Optional: by the next 'longest' bits, the code's length << 8 | value
    // (0: no code); the same answers as the walk over the entries.
    const uint16_t *lookup;
};
// The value of the code at the reader, or -1 (no code matches, or too few
// bits for the one that does: the reader is then marked short).
int32_t vc1ReadVlc(Vc1BitReader *reader, const Vc1VlcTable &table);

// The tables of the picture layer (values as the parser's internal codes).
extern const Vc1VlcTable kVc1MvModeHigh, kVc1MvModeLow, kVc1MvMode2High, kVc1MvMode2Low, kVc1PictureType,
    kVc1MvRange, kVc1DmvRange, kVc1IntCompField, kVc1CondOver, kVc1BFraction, kVc1Imode, kVc1Norm2Codes,
    kVc1Norm6Codes;

// ---- Bitplanes ----------------------------------------------------------------------------

enum Vc1Imode : int32_t {
    kVc1Norm2 = 0,
    kVc1Norm6 = 1,
    kVc1RowSkip = 2,
    kVc1ColSkip = 3,
    kVc1Diff2 = 4,
    kVc1Diff6 = 5,
    kVc1Raw = 6,
};

// Bits of the byte-per-macroblock buffer, one per plane.
enum : uint32_t {
    kVc1PlaneAcPred = 0,
    kVc1PlaneSkipMb = 1,
    kVc1PlaneMvTypeMb = 2,
    kVc1PlaneDirectMb = 3,
    kVc1PlaneOverFlags = 4,
    kVc1PlaneForwardMb = 5,
    kVc1PlaneFieldTx = 6,
};

struct Vc1Bitplane {
    uint8_t *buffer;
    uint8_t raw; // 1: the element comes from the macroblock layer
    uint32_t bit;
};

// Result codes of the parser's readers.
enum : int32_t {
    kVc1Ok = 0,
    kVc1OutOfBits = 10,
    kVc1Invalid = -2,
};

// Decodes one plane of width x height macroblocks into bit 'plane->bit' of
// the buffer (raster order, 'bufferBytes' bytes); kVc1Invalid for a coded
// plane larger than the buffer, kVc1OutOfBits when the slice ends inside
// the plane. A Raw plane writes nothing.
int32_t vc1DecodeBitplane(Vc1Bitplane *plane, uint32_t width, uint32_t height, Vc1BitReader *reader,
                          uint32_t bufferBytes);
