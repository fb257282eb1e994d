// The front end's draw-path costs on a device record whose hardware device
// answers from a method table of the benchmark's own (buffers are plain
// memory, the draw methods do nothing): the ring upload of a user-memory
// draw of 36 vertices and of 64 KB ("MB_per_s", and "vs_memcpy", its time
// against a memcpy of the same bytes in the same run), the index gather of
// an indexed draw per million indices ("vs_gather", against a plain gather
// loop), SelectShaderVariants with an unchanged key ("ns_per_draw") and a
// shader-cache hit against crc32Compute of the same tokens ("vs_crc").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "ddi/draw_path.h"
#include "options/reg_options.h"
#include "os/os.h"
#include "util/crc32.h"
#include "util/hash_table.h"

namespace front_bench
{

struct Buffer {
    HwResource resource{};
    std::vector<uint8_t> bytes;
};

D3D9Device *g_device;
HwShaderObject *g_object; // what the cache benchmark's creation answers

HRESULT Ok(HardwareDevice *, HwWord, HwWord, HwWord, HwWord)
{
    return S_OK;
}
HRESULT Create(HardwareDevice *, HwWord a, HwWord, HwWord, HwWord)
{
    auto *request = reinterpret_cast<HwCreateResourceRequest *>(a);
    auto *create = static_cast<D3DDDIARG_CREATERESOURCE *>(request->create);
    auto *buffer = new Buffer;
    buffer->bytes.resize(create->pSurfList[0].Width);
    buffer->resource.record.width = create->pSurfList[0].Width;
    buffer->resource.record.placement = 2;
    create->hResource = &buffer->resource;
    return S_OK;
}
HRESULT Destroy(HardwareDevice *, HwWord a, HwWord, HwWord, HwWord)
{
    delete reinterpret_cast<Buffer *>(a); // the resource is the first member
    return S_OK;
}
HRESULT Lock(HardwareDevice *, HwWord a, HwWord, HwWord, HwWord)
{
    auto *lock = reinterpret_cast<D3DDDIARG_LOCK *>(a);
    lock->pSurfData = reinterpret_cast<Buffer *>(lock->hResource)->bytes.data();
    return S_OK;
}
HRESULT StreamSource(HardwareDevice *, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_SETSTREAMSOURCE *>(a);
    g_device->state.streams[arg->Stream] = {static_cast<HwResource *>(arg->hVertexBuffer), arg->Offset, arg->Stride,
                                            0, nullptr};
    return S_OK;
}
HRESULT StreamSourceUm(HardwareDevice *, HwWord a, HwWord b, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_SETSTREAMSOURCEUM *>(a);
    g_device->state.streams[arg->Stream] = {nullptr, 0, arg->Stride, 0, reinterpret_cast<const void *>(b)};
    return S_OK;
}
HRESULT IndicesUm(HardwareDevice *, HwWord a, HwWord b, HwWord, HwWord)
{
    g_device->state.indices = {nullptr, uint32_t(a), reinterpret_cast<const void *>(b)};
    return S_OK;
}

struct FrontDevice {
    std::unique_ptr<D3D9Device> device = std::make_unique<D3D9Device>();
    std::unique_ptr<HardwareDevice> hw = std::make_unique<HardwareDevice>();
    std::unique_ptr<CilRegOptions> options = std::make_unique<CilRegOptions>();
    HwMethodTable table = kHwMethods;
    HwVertexElement element = {0, 0, 3, 0, 0, 0};
    HwVertexDecl decl{};

    FrontDevice()
    {
        osCreateHeap(nullptr);
        for (HwMethod &m : table.slot)
            m = Ok;
        table.slot[kHwCreateResource] = Create;
        table.slot[kHwDestroyResource] = Destroy;
        table.slot[kHwLock] = Lock;
        table.slot[kHwSetStreamSource] = StreamSource;
        table.slot[kHwSetStreamSourceUm] = StreamSourceUm;
        table.slot[kHwSetIndicesUm] = IndicesUm;
        hw->methods = &table;
        hw->device = device.get();
        device->hw = hw.get();
        device->options = options.get();
        decl.elementCount = 1;
        decl.elements = &element;
        device->state.declaration = &decl;
        g_device = device.get();
    }
    ~FrontDevice()
    {
        FreeUploadBuffers(device.get());
        osDestroyHeap();
    }
};

double NanosecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void RingUpload(benchmark::State &state)
{
    FrontDevice d;
    const uint32_t stride = 32, vertices = uint32_t(state.range(0)) / stride;
    std::vector<uint8_t> source(vertices * stride, 7), copy(source.size());
    const D3DDDIARG_SETSTREAMSOURCEUM stream = {0, stride};
    d3d9SetStreamSourceUm(d.device.get(), &stream, source.data());
    const D3DDDIARG_DRAWPRIMITIVE draw = {4, 0, vertices / 3};
    double drawNs = 0, copyNs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(d3d9DrawPrimitive(d.device.get(), &draw, nullptr));
        drawNs += NanosecondsSince(start);
        start = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::ClobberMemory();
        copyNs += NanosecondsSince(start);
    }
    const double bytes = double(vertices / 3 * 3 * stride) * double(state.iterations());
    state.counters["MB_per_s"] = drawNs > 0 ? bytes / drawNs * 1e3 : 0;
    state.counters["vs_memcpy"] = drawNs / (copyNs > 0 ? copyNs : 1);
}
BENCHMARK(RingUpload)->Arg(36 * 32)->Arg(64 * 1024);

void IndexGather(benchmark::State &state)
{
    FrontDevice d;
    const uint32_t count = 1u << 20, numVertices = 65536, stride = 16;
    std::vector<uint8_t> vertices(numVertices * stride, 3), gathered(count * stride);
    std::vector<uint16_t> indices(count);
    for (uint32_t i = 0; i < count; i++)
        indices[i] = uint16_t(i * 2654435761u >> 16);
    const D3DDDIARG_SETSTREAMSOURCEUM stream = {0, stride};
    d3d9SetStreamSourceUm(d.device.get(), &stream, vertices.data());
    d3d9SetIndicesUm(d.device.get(), 2, indices.data());
    d.device->streams.draw = d3d9DeclarationStreamMask(d.device.get());
    double gatherNs = 0, loopNs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ExpandIndexedDraw(d.device.get(), 0, count, 0, 0, numVertices, false));
        gatherNs += NanosecondsSince(start);
        RestoreDrawStreams(d.device.get());
        start = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < count; i++)
            std::memcpy(&gathered[i * stride], &vertices[indices[i] * stride], stride);
        benchmark::ClobberMemory();
        loopNs += NanosecondsSince(start);
    }
    const double iterations = double(state.iterations() ? state.iterations() : 1);
    state.counters["ms_per_million"] = gatherNs / iterations / 1e6;
    state.counters["vs_gather"] = gatherNs / (loopNs > 0 ? loopNs : 1);
}
BENCHMARK(IndexGather)->Unit(benchmark::kMillisecond);

void VariantsUnchanged(benchmark::State &state)
{
    FrontDevice d;
    d.options->QxGDW_D3D_StaticBranchShaderRecompile = 1;
    ShaderRecord record{};
    record.usedBooleans = 0x8;
    const HashCreateParams params = {4, 4, 1024, 1, kHashReportFull};
    record.variants = hashCreate(&params);
    d.device->currentShaders.vertex = &record;
    d.device->currentShaders.pixel = &record;
    double ns = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(SelectShaderVariants(d.device.get()));
        ns += NanosecondsSince(start);
    }
    state.counters["ns_per_draw"] = ns / double(state.iterations() ? state.iterations() : 1);
    d.device->currentShaders = {};
    hashDestroy(record.variants);
}
BENCHMARK(VariantsUnchanged);

void CacheHit(benchmark::State &state)
{
    FrontDevice d;
    const HashCreateParams cache = {12, 8, 1024, 1, kHashGrowWhenFull};
    d.device->shaderCaches[0] = hashCreate(&cache);
    std::vector<uint32_t> tokens(uint32_t(state.range(0)) / 4, 0x02000001);
    tokens.front() = 0xFFFE0200;
    tokens.back() = 0x0000FFFF;
    const uint32_t bytes = uint32_t(tokens.size() * 4);
    // The shader of the first creation, listed as the hardware device's.
    HwShaderObject object{};
    object.owner = d.hw.get();
    drvListLive(&object.live, &object, kLiveVertexShader);
    d.table.slot[kHwCreateVertexShader] = [](HardwareDevice *, HwWord a, HwWord, HwWord, HwWord) {
        reinterpret_cast<D3DDDIARG_CREATEVERTEXSHADERFUNC *>(a)->ShaderHandle = g_object;
        return HRESULT(S_OK);
    };
    g_object = &object;
    HANDLE handle = nullptr;
    CreateCachedShader(d.device.get(), false, tokens.data(), bytes, &handle);
    double hitNs = 0, crcNs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(CreateCachedShader(d.device.get(), false, tokens.data(), bytes, &handle));
        hitNs += NanosecondsSince(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(crc32Compute(bytes, tokens.data()));
        crcNs += NanosecondsSince(start);
    }
    state.counters["vs_crc"] = hitNs / (crcNs > 0 ? crcNs : 1);
    drvUnlistLive(&object.live);
    hashDestroy(d.device->shaderCaches[0]);
}
BENCHMARK(CacheHit)->Arg(256)->Arg(4096);

} // namespace front_bench
