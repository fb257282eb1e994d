#pragma once
// The bit reader of the H.264 slice-header parser: most significant bit
// first over unescaped slice data, with the Exp-Golomb codes ue(v) and
// se(v). Every read stays within byte 'limit' (the leading-zero scan
// included); a read that would leave it reports -1 and moves nothing.
#include <cstdint>

// Bit position p addresses byte p / 8, bit 7 - p % 8.
struct H264BitReader {
    int32_t position;
    uint32_t limit; // last byte a read may touch
    const uint8_t *data;
};

// Code length 2L + 1 for L leading zeros, the L info bits in *info; -1 when
// the code runs past the limit or does not fit 32 bits.
int32_t h264ReadExpGolomb(int32_t position, const uint8_t *data, uint32_t *info, uint32_t limit);
// n (0-32) and the next n bits in *value, first read most significant; -1
// when the read runs past the limit, also when it only moves on to the byte
// behind it after its last bit.
int32_t h264ReadBits(uint32_t n, int32_t position, const uint8_t *data, uint32_t *value, uint32_t limit);
void h264CodeNumUe(int32_t length, uint32_t info, uint32_t *out);
void h264CodeNumSe(int32_t length, uint32_t info, int32_t *out);

// The reader forms: the position advances past what was read; when the data
// runs out it stays and the value is 0.
uint32_t h264ReadUe(H264BitReader *reader);
int32_t h264ReadSe(H264BitReader *reader);
uint32_t h264ReadFlag(H264BitReader *reader);

// The name the list builder's side calls the plain read by.
inline int32_t bsReadBits(uint32_t n, int32_t position, const uint8_t *data, uint32_t *value, uint32_t limit)
{
    return h264ReadBits(n, position, data, value, limit);
}
