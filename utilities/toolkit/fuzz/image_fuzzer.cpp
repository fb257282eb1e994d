// The PNG decoder and the BMP reader over arbitrary bytes: either a DIB of
// the record's size comes back, or null with nothing left behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "images.h"
#include "sim/desktop_sim.h"
#include "sim/win32_sim.h"

#ifndef QX_FUZZ_DECODER
#error "QX_FUZZ_DECODER names the decoder"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static HDC dc = CreateCompatibleDC(nullptr);
    const uint32_t objects = simdesktop::GdiObjectCount();
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    // A copy of exactly the input's size, so that a read past it is caught.
    uint8_t *copy = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    std::memcpy(copy, data, size);
    DecodedImageInfo record{};
    record.dataSize = static_cast<uint32_t>(size);
    record.transparentIndex = -1;
    HBITMAP dib = QX_FUZZ_DECODER(dc, copy, nullptr, &record);
    if (dib) {
        // Touch every pixel byte the record claims.
        const BITMAPINFOHEADER &h = record.header->bmiHeader;
        const size_t bytes = size_t(DibRowStride(record.width, h.biBitCount)) * record.height;
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < bytes; i++)
            sum = static_cast<uint8_t>(sum + static_cast<const uint8_t *>(record.bits)[i]);
        if (record.colourCount > 256 || record.width == 0 || record.height == 0)
            std::abort();
        DeleteObject(dib);
        FreeImageBlock(record.header);
    } else if (record.header) {
        std::abort(); // a failed decode hands no header over
    }
    FreeImageBlock(record.palette);
    std::free(copy);
    if (simdesktop::GdiObjectCount() != objects || simwin32::TotalHeapLiveBlocks() != blocks)
        std::abort();
    return 0;
}
