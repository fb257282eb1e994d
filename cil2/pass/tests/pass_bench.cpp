// Hot paths of the resource side of the draw state behind a null render
// callback: a slot reference that hits (the allocation owns its slot)
// against a plain store of its five words, the eight colour targets of a
// pass, each view builder, and the triangle culling per triangle against
// copying the same index list.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cm/tests/null_render_context.h"
#include "device/device.h"
#include "os/os.h"
#include "pass/pass.h"
#include "swvp/swvp.h"
#include "view/view.h"

namespace
{

// A chip-14 device over one context, and a 256 x 256 tiled target with its
// tags, hand-laid.
class Bench : public NullRenderContext
{
  public:
    Bench()
    {
        cilBuildDriverIdBases();
        chip_.chipCode = kCilChip14;
        device_ = std::make_unique<__CilDevice>();
        std::memset(device_.get(), 0, sizeof(__CilDevice));
        device_->chip = &chip_;
        device_->cm = &head_;
        device_->serial = 7;
        device_->clientCode = kCilClientD3D9;
        device_->options.QxGDW_FlushPipePerDraw = 1;
        cilInitRegDefaults(device_.get());
        for (uint32_t i = 0; i < 2; i++)
            cmInitAllocationRecord(&svc_[i], 0x100 + i);
        r_.kind = kResKind2D, r_.width = r_.height = 256, r_.depth = 1, r_.mipCount = 1, r_.arraySize = 1;
        r_.subresourceCount = 1, r_.usage = kResUsageRenderTarget | kResUsageTexture;
        r_.layout = kResLayoutTiled, r_.format = 28, r_.sampleCount = 1;
        r_.subresources = &sub_, sub_.slices = &slice_, sub_.width = sub_.height = 256, sub_.sliceUnits = 16;
        sub_.tilesAcross = 4, sub_.depth = 1;
        r_.allocRecords = &alloc_, r_.allocRecordCount = 1;
        alloc_.gpuAddress = 0x100000, alloc_.size = 256 * 1024, alloc_.handle = uint32_t(uintptr_t(&svc_[0]));
        alloc_.deviceEntries = &entry_, alloc_.deviceEntryCount = 1, alloc_.owner = &r_;
        entry_ = CilDeviceEntry{255, {}, uint32_t(-2)};
        tags_.record.gpuAddress = 0x200000, tags_.record.size = 4096;
        tags_.record.handle = uint32_t(uintptr_t(&svc_[1]));
        tags_.ranges = &range_;
        color_.tagRecord = &tags_, color_.tagSize = alloc_.size, color_.tagMode = 7;
        r_.colorSide = &color_;
        Write(1); // the first submission is behind us
    }

    // Reserves, lets the writer write and commits what it wrote.
    template <class F> void Emit(uint32_t count, F writer)
    {
        uint32_t *at = nullptr;
        __CmSpaceRequest request = {};
        request.count = count;
        request.writePointer = &at;
        if (FAILED(cmGetSpace(&head_, &request)) || !at)
            return;
        uint32_t *start = at;
        writer(&at);
        cmCommit(&head_, 0, uint32_t(at - start));
    }
    void Write(uint32_t count)
    {
        Emit(count, [count](uint32_t **at) {
            for (uint32_t i = 0; i < count; i++)
                *(*at)++ = 0;
        });
    }

    __CilDevice *Device() { return device_.get(); }
    CilResource *Resource() { return &r_; }

  private:
    __CilChip chip_{};
    std::unique_ptr<__CilDevice> device_;
    __SvcAllocation svc_[2]{};
    CilResource r_{};
    CilSubresource sub_{};
    CilSliceEntry slice_{};
    CilAllocRecord alloc_{};
    CilDeviceEntry entry_{};
    CilSideAllocRecord tags_{};
    CilRange range_{};
    CilColorSide color_{};
};

void SlotReferenceHit(benchmark::State &state)
{
    Bench b;
    if (!b.Ok()) {
        state.SkipWithError("no context");
        return;
    }
    b.Emit(kResReferenceDwords,
           [&](uint32_t **at) { resReferenceAllocation(b.Device(), b.Resource(), 0, 1, at); });
    for (auto _ : state)
        b.Emit(kResReferenceDwords, [&](uint32_t **at) {
            benchmark::DoNotOptimize(resReferenceAllocation(b.Device(), b.Resource(), 0, 1, at));
        });
    state.SetItemsProcessed(state.iterations());
}

void PlainFiveWordStore(benchmark::State &state)
{
    Bench b;
    const uint32_t words[5] = {0x25030840, 0x100000, 0x140000, 0x20000, 1};
    for (auto _ : state)
        b.Emit(kResSlotRegisterDwords, [&](uint32_t **at) {
            std::memcpy(*at, words, sizeof words);
            *at += 5;
        });
    state.SetItemsProcessed(state.iterations());
}

CilView TargetView(Bench &b, uint32_t kind)
{
    CilView v{};
    v.kind = kind, v.resource = b.Resource(), v.dimension = kResKind2D, v.levels = 1, v.slices = 1,
    v.format = 28;
    return v;
}

void PassColorTargets8(benchmark::State &state)
{
    Bench b;
    CilView v = TargetView(b, kCilViewRenderTarget);
    const CilViewRequest request = {kCilClientD3D9, 0, &v};
    resInitRenderTargetView(b.Device(), &request);
    CilPassTargetSet set{};
    for (uint32_t i = 0; i < 8; i++)
        set.views[i] = &v, set.channelMasks[i] = 0xF;
    for (auto _ : state)
        b.Emit(kEngPassColorTargetsDwords, [&](uint32_t **at) {
            benchmark::DoNotOptimize(engEmitPassColorTargets(b.Device(), &set, at));
        });
    state.SetItemsProcessed(state.iterations() * 8);
}

template <HRESULT (*Builder)(__CilDevice *, const CilViewRequest *)> void ViewBuilder(benchmark::State &state)
{
    Bench b;
    CilView v = TargetView(b, uint32_t(state.range(0)));
    const CilViewRequest request = {kCilClientD3D9, 0, &v};
    for (auto _ : state) {
        benchmark::DoNotOptimize(Builder(b.Device(), &request));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// A strip of 64 x 64 vertices as triangles, none culled by clip codes, half
// by winding.
struct CullInput {
    std::vector<uint16_t> indices, output;
    std::vector<float> positions;
    SwvpContext context{};
    CullInput()
    {
        constexpr uint32_t n = 64;
        for (uint32_t y = 0; y < n; y++)
            for (uint32_t x = 0; x < n; x++)
                positions.insert(positions.end(), {float(x), float(y)});
        for (uint32_t y = 0; y + 1 < n; y++)
            for (uint32_t x = 0; x + 1 < n; x++) {
                const uint16_t a = uint16_t(y * n + x);
                indices.insert(indices.end(), {a, uint16_t(a + 1), uint16_t(a + n)});
                indices.insert(indices.end(), {uint16_t(a + 1), uint16_t(a + n), uint16_t(a + n + 1)});
            }
        output.resize(indices.size());
        context.indices = indices.data();
        context.indexCount = uint32_t(indices.size());
        context.positions = positions.data();
        context.cullEnabled = 1;
        context.output = output.data();
        context.outputCapacity = uint32_t(output.size());
        context.viewport[2] = 640, context.viewport[3] = 480;
        SwCullDraw draw{};
        swSetupCulling(&context, &draw, nullptr);
    }
    ~CullInput() { swvpFreeAllTracked(&context); }
};

void CullTriangles(benchmark::State &state)
{
    osCreateHeap(nullptr);
    {
        CullInput in;
        for (auto _ : state) {
            benchmark::DoNotOptimize(swCullTriangles(&in.context));
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * (in.indices.size() / 3));
    }
    osDestroyHeap();
}

void CopyIndexList(benchmark::State &state)
{
    osCreateHeap(nullptr);
    {
        CullInput in;
        for (auto _ : state) {
            std::memcpy(in.output.data(), in.indices.data(), in.indices.size() * 2);
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * (in.indices.size() / 3));
    }
    osDestroyHeap();
}

} // namespace

BENCHMARK(SlotReferenceHit);
BENCHMARK(PlainFiveWordStore);
BENCHMARK(PassColorTargets8);
BENCHMARK(ViewBuilder<resInitRenderTargetView>)->Arg(kCilViewRenderTarget);
BENCHMARK(ViewBuilder<resInitDepthStencilView>)->Arg(kCilViewDepthStencil);
BENCHMARK(ViewBuilder<resInitShaderResourceView>)->Arg(kCilViewShaderResource);
BENCHMARK(CullTriangles);
BENCHMARK(CopyIndexList);
