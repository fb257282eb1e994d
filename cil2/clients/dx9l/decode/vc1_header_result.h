#pragma once
// The VC-1 header parser's entry and its result record: the picture,
// field and slice headers of one coded picture parsed on the CPU, each
// slice entry advanced to its first macroblock, the picture-level
// bitplanes decoded into the caller's byte-per-macroblock buffer.
#include <cstdint>

#include "d3dumddi_dxva.h"

// Words 1-7 carry the previous picture's values in the advanced profile
// (word 5 in the simple and main profiles); word 66 is the bitplane
// buffer's address.
struct Vc1HeaderResult {
    uint32_t words[67];
};
inline constexpr uint32_t kVc1ResultBitplaneWord = 66;

// 0 (also when trailing slices were dropped: *count lowered), -1 with the
// record untouched. 'bitstreamBytes' bounds every entry's data and
// 'bitplaneBytes' the bitplane buffer.
int32_t vc1ParsePictureHeaders(const DXVA_PictureParameters *params, const uint8_t *bitstream,
                               uint32_t bitstreamBytes, DXVA_SliceInfo *slices, uint32_t *count,
                               Vc1HeaderResult *result, uint32_t bitplaneBytes);
