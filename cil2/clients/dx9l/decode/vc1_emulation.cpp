// The bitstream path's copy of a picture's slice data without start-code
// emulation prevention bytes: each slice's bytes go to the same offset in
// the destination, its first four bytes unchanged, and every 0x03 that
// follows two zero bytes inside the slice (not its last byte) is dropped.
// A slice's data runs from its location to the next slice's, the last to
// the data's end; locations out of order or outside the data refuse the
// picture before anything is written.
#include "decode/vc1_decoder.h"

HRESULT vc1RemoveEmulationBytes(const uint8_t *source, uint8_t *destination, uint32_t dataSize,
                                const DXVA_SliceInfo *slices, uint32_t sliceCount)
{
    for (uint32_t i = 0; i < sliceCount; i++) {
        const uint32_t at = slices[i].dwSliceDataLocation;
        if (at >= dataSize || (i && at <= slices[i - 1].dwSliceDataLocation))
            return E_INVALIDARG;
    }
    for (uint32_t i = 0; i < sliceCount; i++) {
        const uint32_t from = slices[i].dwSliceDataLocation;
        const uint32_t end = i + 1 < sliceCount ? slices[i + 1].dwSliceDataLocation : dataSize;
        uint32_t in = from, out = from;
        for (; in < end && in < from + 4; in++)
            destination[out++] = source[in];
        uint32_t zeros = 0;
        // The leading bytes count toward a run of zeros as well.
        for (uint32_t k = from; k < in; k++)
            zeros = source[k] == 0 ? zeros + 1 : 0;
        for (; in < end; in++) {
            const uint8_t b = source[in];
            if (b == 3 && zeros >= 2 && in + 1 < end) {
                zeros = 0;
                continue;
            }
            destination[out++] = b;
            zeros = b == 0 ? zeros + 1 : 0;
        }
    }
    return S_OK;
}
