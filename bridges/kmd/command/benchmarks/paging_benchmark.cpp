// BuildPagingBuffer of 256 MB requests: uploads from an MDL whose pages are
// all consecutive and from one whose pages are all scattered, a fill, and a
// GPU-to-GPU copy. Only the building of the paging buffer is timed (nothing
// is submitted); each figure also reports the commands written per MB.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "command/paging.h"
#include "core/adapter.h"
#include "memory/allocation.h"

namespace
{

constexpr ULONG kBytes = 256u << 20;
constexpr ULONG kPages = kBytes / 4096;
constexpr UINT kDmaSize = 1u << 20;

struct Fixture {
    std::unique_ptr<QxgmAdapter> adapter = std::make_unique<QxgmAdapter>();
    std::vector<uint8_t> mdlStorage;
    std::vector<ULONG> dma = std::vector<ULONG>(kDmaSize / 4);
    QxgmAllocation allocation = {};

    explicit Fixture(ULONG frameStep)
    {
        std::memset(adapter.get(), 0, sizeof(QxgmAdapter));
        mdlStorage.resize(sizeof(MDL) + kPages * sizeof(PFN_NUMBER));
        auto *mdl = reinterpret_cast<MDL *>(mdlStorage.data());
        mdl->ByteCount = kBytes;
        PPFN_NUMBER frames = MmGetMdlPfnArray(mdl);
        for (ULONG i = 0; i < kPages; i++)
            frames[i] = 0x10000 + i * frameStep;
        allocation.size = kBytes;
    }
    MDL *Mdl() { return reinterpret_cast<MDL *>(mdlStorage.data()); }

    // Builds the request into fresh buffers until it is complete; the dwords written.
    size_t Build(DXGKARG_BUILDPAGINGBUFFER request)
    {
        size_t dwords = 0;
        NTSTATUS status;
        do {
            request.pDmaBuffer = dma.data();
            request.DmaSize = kDmaSize;
            status = DxgkDdiBuildPagingBuffer(adapter.get(), &request);
            dwords += static_cast<ULONG *>(request.pDmaBuffer) - dma.data();
        } while (status == STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER);
        return dwords;
    }
};

// dwordsPerCommand: of one copy or fill; transfers into video memory also
// carry the range-invalidate block once.
void Run(benchmark::State &state, Fixture &f, const DXGKARG_BUILDPAGINGBUFFER &request,
         size_t dwordsPerCommand, size_t overheadDwords = QXGM_RANGE_INVALIDATE_DWORDS)
{
    size_t dwords = 0;
    for (auto _ : state) {
        dwords = f.Build(request);
        benchmark::DoNotOptimize(f.dma.data());
    }
    state.counters["commands_per_MB"] =
        static_cast<double>((dwords - overheadDwords) / dwordsPerCommand) / (kBytes >> 20);
}

// An upload of the whole MDL into the visible segment; frameStep 1 gives
// consecutive pages, 2 pages of which no two are consecutive.
void Upload(benchmark::State &state, ULONG frameStep)
{
    Fixture f(frameStep);
    DXGKARG_BUILDPAGINGBUFFER r = {};
    r.Operation = DXGK_OPERATION_TRANSFER;
    r.Transfer.hAllocation = &f.allocation;
    r.Transfer.TransferSize = kBytes;
    r.Transfer.Source.pMdl = f.Mdl();
    r.Transfer.Destination.SegmentId = 1;
    Run(state, f, r, 3);
}

void BM_UploadConsecutive(benchmark::State &state)
{
    Upload(state, 1);
}

void BM_UploadScattered(benchmark::State &state)
{
    Upload(state, 2);
}

void BM_Fill(benchmark::State &state)
{
    Fixture f(1);
    DXGKARG_BUILDPAGINGBUFFER r = {};
    r.Operation = DXGK_OPERATION_FILL;
    r.Fill.hAllocation = &f.allocation;
    r.Fill.FillSize = kBytes;
    r.Fill.Destination.SegmentId = 1;
    Run(state, f, r, 12, 0);
}

void BM_GpuCopy(benchmark::State &state)
{
    Fixture f(1);
    DXGKARG_BUILDPAGINGBUFFER r = {};
    r.Operation = DXGK_OPERATION_TRANSFER;
    r.Transfer.hAllocation = &f.allocation;
    r.Transfer.TransferSize = kBytes;
    r.Transfer.Source.SegmentId = 1;
    r.Transfer.Destination.SegmentId = 3;
    r.Transfer.Destination.SegmentAddress.QuadPart = 0x1000000;
    Run(state, f, r, 3);
}

} // namespace

BENCHMARK(BM_UploadConsecutive);
BENCHMARK(BM_UploadScattered);
BENCHMARK(BM_Fill);
BENCHMARK(BM_GpuCopy);
