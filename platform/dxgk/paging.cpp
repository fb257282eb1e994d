// The memory manager's paging requests, as the operating system makes them:
// BuildPagingBuffer into a fresh DMA buffer, the buffer submitted with the
// Paging flag, and the call made again with a new buffer and the same
// MultipassOffset while the answer is STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER.
#include <cstring>

#include "kernel_state.h"

namespace simdxgk
{

PagingResult BuildPaging(int index, const DXGKARG_BUILDPAGINGBUFFER &request, UINT dmaSize,
                         unsigned maxPasses)
{
    using namespace detail;
    PagingResult result;
    AdapterRecord *record = Find(index);
    auto build = reinterpret_cast<PDXGKDDI_BUILDPAGINGBUFFER>(State().table.DxgkDdiBuildPagingBuffer);
    if (!record || !record->started || !build) {
        result.status = STATUS_NOT_SUPPORTED;
        return result;
    }
    DXGKARG_BUILDPAGINGBUFFER args = request;
    for (unsigned pass = 0; pass < maxPasses; pass++) {
        uint32_t gpu = 0;
        uint8_t *dma = dmaSize ? TakeDmaBuffer(record, request.hSystemContext, dmaSize, &gpu) : nullptr;
        if (dmaSize && !dma) {
            result.status = STATUS_NO_MEMORY;
            return result;
        }
        const UINT progress = args.MultipassOffset;
        args.pDmaBuffer = dma;
        args.DmaSize = dmaSize;
        std::vector<uint8_t> privateData(256, 0);
        args.pDmaBufferPrivateData = privateData.data();
        args.DmaBufferPrivateDataSize = static_cast<UINT>(privateData.size());
        result.status = build(record->context, &args);
        result.passes++;
        result.multipassOffsets.push_back(args.MultipassOffset);
        const UINT length = dma ? static_cast<UINT>(static_cast<uint8_t *>(args.pDmaBuffer) - dma) : 0;
        std::vector<uint32_t> words(length / 4);
        if (length)
            std::memcpy(words.data(), dma, words.size() * 4);
        result.buffers.push_back(words);
        if (length) {
            NTSTATUS status = STATUS_SUCCESS;
            DXGK_SUBMITCOMMANDFLAGS flags = {};
            flags.Paging = 1;
            result.fences.push_back(SubmitDmaBuffer(record, request.hSystemContext, gpu, dmaSize, length,
                                                    flags.Value, privateData.data(), &status));
        }
        if (result.status != STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER)
            return result;
        // A pass that neither wrote nor moved on would repeat for ever.
        if (length == 0 && args.MultipassOffset == progress && pass > 0)
            return result;
    }
    return result;
}

} // namespace simdxgk
