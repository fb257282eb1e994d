// The common layer's uploads over a family-14 board: each way of the inline
// upload moves 6 KB into a buffer of its own, whose bytes are read back
// through a CPU lock and compared with what was sent; the upload ring hands
// out three ranges whose fences the engine writes; an event and a
// time-stamp query are answered from the engine's reports.
#include "cl_uploads.h"

#include <cstdio>
#include <cstring>
#include <deque>

#include "cl_device.h"
#include "device/fence_memory.h"
#include "mm/mm.h"
#include "mm/tests/local_buffer.h"
#include "os/os.h"
#include "query/query.h"
#include "sim/clock.h"
#include "sim/command_engine.h"
#include "sim/d3dkmt_sim.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"
#include "sim/board.h"
#include "sim/win32_sim.h"
#include "upload/upload.h"

namespace
{

constexpr uint32_t kUploadBytes = 6144;

__SvcAllocation *Svc(const CilAllocRecord &record)
{
    return reinterpret_cast<__SvcAllocation *>(uintptr_t(record.handle));
}

// Copies between the allocation and 'bytes' through a CPU lock.
bool Access(DemoClDevice &demo, const CilAllocRecord &record, std::vector<uint8_t> *bytes, bool write)
{
    __MmLockRequest lock = {};
    lock.record = Svc(record);
    lock.flags = write ? kMmLockWriteOnly : kMmLockReadOnly;
    if (FAILED(mmLock(&demo.head, &lock)) || !lock.cpu)
        return false;
    if (write)
        std::memcpy(lock.cpu, bytes->data(), bytes->size());
    else
        std::memcpy(bytes->data(), lock.cpu, bytes->size());
    __SvcAllocation *records[1] = {Svc(record)};
    const __MmUnlockRequest unlock = {1, records};
    return SUCCEEDED(mmUnlock(&unlock, &demo.head));
}

// A buffer of its own in local memory, where the engine reaches it, filled
// with 'seed'.
HRESULT MakeBuffer(DemoClDevice &demo, CilAllocRecord *record, uint32_t bytes, uint8_t seed)
{
    __CilAllocRequest request = LocalBufferRequest(record, bytes);
    HRESULT hr = cilCreateAllocation(&request, &demo.device);
    std::vector<uint8_t> fill(bytes, seed);
    if (SUCCEEDED(hr) && !Access(demo, *record, &fill, true))
        hr = E_FAIL;
    return hr;
}

using simhw::PacketKind;

struct Way {
    const char *name;
    bool gpuSource;
    uint32_t sourceOffset, destinationOffset;
    PacketKind packets;
};

void UploadEachWay(DemoClDevice &demo, simhw::CommandEngine *engine)
{
    // Offsets that select the way: equal modulo 32 for a DMA copy, two apart
    // for a 2D copy in rows of 8,128 bytes, a qword-aligned destination for
    // inline data and an odd one for host data.
    const Way ways[] = {
        {"DMA copy", true, 64, 64, PacketKind::Copy},
        {"2D copy", true, 2, 0, PacketKind::Blit},
        {"inline data", false, 0, 64, PacketKind::InlineData},
        {"2D host data", false, 0, 3, PacketKind::Blit},
    };
    std::vector<uint8_t> sent(kUploadBytes);
    for (uint32_t i = 0; i < kUploadBytes; i++)
        sent[i] = uint8_t(i * 13 ^ i >> 8);
    for (const Way &way : ways) {
        CilAllocRecord destination{}, source{};
        const uint32_t span = kUploadBytes + 128;
        HRESULT hr = MakeBuffer(demo, &destination, span, 0xEE);
        if (SUCCEEDED(hr) && way.gpuSource) {
            hr = MakeBuffer(demo, &source, span, 0);
            std::vector<uint8_t> staged(span, 0);
            std::memcpy(staged.data() + way.sourceOffset, sent.data(), kUploadBytes);
            if (SUCCEEDED(hr) && !Access(demo, source, &staged, true))
                hr = E_FAIL;
        }
        CilUploadRequest r = {};
        r.destination = &destination;
        r.destinationOffset = way.destinationOffset;
        r.source = way.gpuSource ? &source : nullptr;
        r.sourceOffset = way.sourceOffset;
        r.cpuSource = way.gpuSource ? nullptr : sent.data();
        r.size = kUploadBytes;
        const uint32_t mode = SUCCEEDED(hr) ? cilUploadMode(&demo.device, &r) : ~0u;
        if (engine)
            engine->ClearLog();
        if (SUCCEEDED(hr))
            hr = cilUploadInline(&demo.device, nullptr, &r);
        demo.Submit();
        std::vector<uint8_t> back(span);
        const bool read = SUCCEEDED(hr) && Access(demo, destination, &back, false);
        const bool same =
            read && std::memcmp(back.data() + way.destinationOffset, sent.data(), kUploadBytes) == 0;
        const bool untouched = read && back[way.destinationOffset - (way.destinationOffset ? 1 : 0)] ==
                                           (way.destinationOffset ? 0xEE : sent[0]);
        std::printf("cl-uploads: %-12s (mode %u) %u bytes at +%u -> 0x%08x, %zu %s packet(s); read back:",
                    way.name, mode, kUploadBytes, way.destinationOffset, static_cast<unsigned>(hr),
                    engine ? engine->Executed(way.packets).size() : 0, simhw::PacketKindName(way.packets));
        for (uint32_t i = 0; read && i < 8; i++)
            std::printf(" %02x", back[way.destinationOffset + i]);
        std::printf(" ... %s, the byte before %s\n", same ? "all equal to the bytes sent" : "DIFFERENT",
                    untouched ? "untouched" : "CHANGED");
        if (source.handle)
            cilDestroyAllocation(&source, &demo.device);
        if (destination.handle)
            cilDestroyAllocation(&destination, &demo.device);
    }
}

void RingRanges(DemoClDevice &demo)
{
    cilUploadRingAttach(&demo.device);
    CilAllocRecord *record = nullptr;
    uint8_t *cpu = nullptr;
    uint32_t size = 0;
    HRESULT hr = cilUploadRingInfo(&demo.device, &record, &cpu, &size);
    std::printf("cl-uploads: upload ring -> 0x%08x, %u KB\n", static_cast<unsigned>(hr), size >> 10);
    const __CilUploadRing *ring = cilUploadRingState();
    const uint32_t sizes[3] = {100, 3000, 1024};
    const uint32_t classes[3] = {0, 4u << kCilRingAlignShift, 0};
    uint32_t offsets[3] = {};
    for (int i = 0; SUCCEEDED(hr) && i < 3; i++) {
        CilUploadRingRequest request = {sizes[i], classes[i], 0};
        hr = cilUploadRingAlloc(&demo.device, &request);
        if (FAILED(hr))
            break;
        offsets[i] = request.offset;
        std::memset(cpu + request.offset, 0x30 + i, sizes[i]);
        hr = cilUploadRingFence(&demo.device, sizes[i]);
    }
    const uint64_t before = ring && ring->fence ? cilFenceValue(ring->fence) : 0;
    demo.Submit();
    const uint64_t after = ring && ring->fence ? cilFenceValue(ring->fence) : 0;
    for (int i = 0; ring && i < 3; i++) {
        const CilUploadRange *range = nullptr;
        for (const CilUploadRange *n = ring->nodes; n && !range; n = n->next)
            if (n->offset == offsets[i])
                range = n;
        std::printf("cl-uploads: ring range %d: %u bytes at offset %u, %u KB held, fence %llu\n", i, sizes[i],
                    offsets[i], range ? (range->sizeAndState & kCilRangeSizeMask) >> 10 : 0,
                    range ? static_cast<unsigned long long>(range->fence) : 0ull);
    }
    std::printf("cl-uploads: ring fence in memory %llu before the submission, %llu after -> 0x%08x\n",
                static_cast<unsigned long long>(before), static_cast<unsigned long long>(after),
                static_cast<unsigned>(hr));
    cilUploadRingDetach(&demo.device);
}

void Queries(DemoClDevice &demo)
{
    CilQuery event{}, first{}, second{};
    HRESULT hr = cilCreateQuery(&event, &demo.device, kCilQueryEvent, 0);
    if (SUCCEEDED(hr))
        hr = cilCreateQuery(&first, &demo.device, kCilQueryTimeStamp, 0);
    if (SUCCEEDED(hr))
        hr = cilCreateQuery(&second, &demo.device, kCilQueryTimeStamp, 0);
    if (SUCCEEDED(hr))
        hr = cilEndQuery(&event, &demo.device);
    const uint32_t before = SUCCEEDED(hr) ? cilGetQueryData(&event, &demo.device) : 1;
    if (SUCCEEDED(hr))
        hr = cilEndQuery(&first, &demo.device);
    demo.Submit();
    const uint32_t after = SUCCEEDED(hr) ? cilGetQueryData(&event, &demo.device) : 1;
    std::printf("cl-uploads: event query %u -> 0x%08x: %s before the submission, %s after (done %u)\n",
                event.sequence, static_cast<unsigned>(hr), before ? "not ready" : "ready",
                after ? "not ready" : "ready", event.results[0][0]);
    sim::ClockAdvance(5000); // half a millisecond of the virtual clock
    if (SUCCEEDED(hr))
        hr = cilEndQuery(&second, &demo.device);
    demo.Submit();
    const bool ready = SUCCEEDED(hr) && cilGetQueryData(&first, &demo.device) == 0 &&
                       cilGetQueryData(&second, &demo.device) == 0;
    auto end = [](const CilQuery &q) { return uint64_t(q.results[0][3]) << 32 | q.results[0][2]; };
    std::printf("cl-uploads: time-stamp queries %s -> 0x%08x: %llu and %llu, %llu ticks apart\n",
                ready ? "ready" : "not ready", static_cast<unsigned>(hr),
                static_cast<unsigned long long>(end(first)), static_cast<unsigned long long>(end(second)),
                static_cast<unsigned long long>(end(second) - end(first)));
    for (CilQuery *q : {&event, &first, &second})
        if (q->cpu)
            cilDestroyQuery(q, &demo.device);
}

// The context's first reservation: its small buffer's resize request goes to
// the kernel driver first (one null dword, no batch header, no fence), and
// the runtime hands out the larger buffer on it.
void FirstReservation(DemoClDevice &demo)
{
    const __CmContext &context = *demo.head.contexts[0];
    const uint32_t before = context.commandSize;
    const size_t sent = simd3dkmt::Submissions().size();
    uint32_t *at = nullptr;
    __CmSpaceRequest space = {};
    space.count = 1;
    space.writePointer = &at;
    const HRESULT hr = cmGetSpace(&demo.head, &space);
    if (SUCCEEDED(hr)) {
        *at = 0;
        cmCommit(&demo.head, 0, 1);
    }
    for (size_t i = sent; i < simd3dkmt::Submissions().size(); i++)
        std::printf("cl-uploads: first reservation -> 0x%08x: resize request of %u byte(s) -> Render 0x%08x; "
                    "command buffer %u -> %u dwords\n",
                    static_cast<unsigned>(hr), simd3dkmt::Submissions()[i].dmaLength,
                    static_cast<unsigned>(simd3dkmt::Submissions()[i].renderStatus), before,
                    context.commandSize);
}

} // namespace

void DemonstrateCommonLayerUploads(const std::vector<uint8_t> &rom)
{
    // A family-14 board whose engine reaches the aperture, where the
    // temporaries, the fence memory and the query pool are.
    (void)rom; // the board takes the minimal video BIOS
    const int index = BootClBoard("cl-uploads: family-14 board with its aperture");
    if (index < 0)
        return;
    simhw::CommandEngine *engine = simhw::CommandEngine::Of(*simdxgk::Hardware(index));
    {
        DemoClDevice demo(index);
        std::printf("cl-uploads: common-layer device on chip code %u -> 0x%08x\n",
                    cilDeviceChipCode(&demo.device), static_cast<unsigned>(demo.status));
        if (SUCCEEDED(demo.status)) {
            // The buffer-size word, which a CPU source must not exceed to
            // travel in the command stream: 6 KB does.
            demo.device.commandBufferDwords = 8192;
            demo.device.options.QxGDW_D3D_EnableTMPBuffer = 0x100000; // a 1 MB upload ring
            FirstReservation(demo);
            UploadEachWay(demo, engine);
            RingRanges(demo);
            Queries(demo);
            demo.SubmitFreedRecords();
        }
        std::printf("cl-uploads: engine faults %zu\n", engine ? engine->Faults().size() : 0);
    }
    osDestroyHeap();
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
    simdxgk::Unload();
}
