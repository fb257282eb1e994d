// The bitstream path's copy of a picture's slice data without start-code
// emulation prevention bytes: each slice's bytes go to the same offset in
// the destination, its first four bytes unchanged, and every 0x03 that
// follows two zero bytes inside the slice (not its last byte) is dropped.
// A slice's data runs from its location to the next slice's, the last to
// the data's end; locations out of order or outside the data refuse the
// picture before anything is written.
#include <cstring>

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
        // A dropped byte ends a run of zeros in the copy as the 3 does in
        // the source, so the source's two bytes in front of each 3 decide.
        // The runs between dropped bytes go over in one copy each.
        const uint32_t lead = end - from < 4 ? end - from : 4;
        std::memcpy(destination + from, source + from, lead);
        uint32_t out = from + lead, pending = from + lead;
        for (uint32_t k = pending; k + 1 < end; k++) {
            const void *hit = std::memchr(source + k, 3, end - 1 - k);
            if (!hit)
                break;
            k = uint32_t(static_cast<const uint8_t *>(hit) - source);
            if (source[k - 1] == 0 && source[k - 2] == 0) {
                std::memcpy(destination + out, source + pending, k - pending);
                out += k - pending;
                pending = k + 1;
            }
        }
        std::memcpy(destination + out, source + pending, end - pending);
    }
    return S_OK;
}
