// The per-device table of the video-engine kernels: "QxvGPsh.hgp" of the
// system directory read whole, 164 lengths, then the kernels one after the
// other, scrambled word by word.
#include <cstring>

#include "video/job/video_job.h"

namespace
{

// The file is refused unless it holds every kernel its lengths name, each a
// whole number of words.
bool VideoImageHoldsKernels(const uint8_t *image, uint32_t size, uint64_t *total)
{
    if (size < kVideoKernelHeaderBytes)
        return false;
    uint64_t sum = 0;
    for (uint32_t k = 0; k < kVideoKernelCount; k++) {
        uint32_t length;
        std::memcpy(&length, image + 4 * k, 4);
        if (length % 4)
            return false;
        sum += length;
    }
    *total = sum;
    return sum <= uint64_t(size) - kVideoKernelHeaderBytes;
}

} // namespace

HRESULT LoadVideoKernelTable(__CilDevice *device)
{
    if (device->videoKernelTable)
        return S_OK;
    void *block = nullptr;
    if (osAllocMem(sizeof(VideoKernelTable), kVideoJobTag, &block) != kOsOk)
        return E_FAIL;
    auto *table = static_cast<VideoKernelTable *>(block);
    std::memset(table, 0, sizeof *table);
    device->videoKernelTable = table;
    void *image = nullptr;
    uint32_t size = 0;
    uint64_t total = 0;
    if (FAILED(osReadSystemBlob(&image, &size)) || !image ||
        !VideoImageHoldsKernels(static_cast<const uint8_t *>(image), size, &total)) {
        osFreeMem(image);
        osFreeMem(table);
        device->videoKernelTable = nullptr;
        return E_FAIL;
    }
    table->image = static_cast<uint8_t *>(image);
    uint32_t offset = kVideoKernelHeaderBytes;
    for (uint32_t k = 0; k < kVideoKernelCount; k++) {
        std::memcpy(&table->length[k], table->image + 4 * k, 4);
        table->code[k] = table->image + offset;
        offset += table->length[k];
    }
    uint8_t *kernels = table->image + kVideoKernelHeaderBytes;
    for (uint64_t w = 0; w < total / 4; w++) {
        uint32_t word;
        std::memcpy(&word, kernels + 4 * w, 4);
        word ^= kVideoKernelScramble;
        std::memcpy(kernels + 4 * w, &word, 4);
    }
    return S_OK;
}

void FreeVideoKernelTable(__CilDevice *device)
{
    VideoKernelTable *table = device->videoKernelTable;
    if (!table)
        return;
    osFreeMem(table->image);
    osFreeMem(table);
    device->videoKernelTable = nullptr;
}
