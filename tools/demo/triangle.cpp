// The triangle section of the demonstration (see triangle.h): the user-mode
// side is played here through the D3DKMT thunks, as a user-mode driver
// would: a device, a context, a target and a data allocation, the command
// buffer written into the context's buffer and sent with D3DKMTRender.
#include "triangle.h"

#include <cstdio>
#include <cstring>

#include "command/tests/triangle_buffer.h"
#include "d3dkmthk.h"
#include "sim/clock.h"
#include "sim/command_engine.h"
#include "sim/d3dkmt_sim.h"
#include "sim/dxgk_sim.h"
#include "sim/png.h"
#include "sim/vertical_blank.h"
#include "submission.h"
#include "util/crc32.h"
#include "wire/private_data.h"

namespace
{

// Starts one simulated board, opens it through the D3DKMT thunks, has the 3D engine draw one
// triangle into a 64 x 64 target and saves the result. DemonstrateTriangle holds the board, the
// adapter and the device; Draw holds the context and the two allocations; Render fills the
// context's buffers and submits them. The fence number that Render returns is what Draw waits for
// while it steps the simulated clock. Each object is released before the one it was made from, so
// the order of the closing calls matters.
constexpr uint32_t kWidth = 64, kHeight = 64;
// Integer division makes this 166666 clock units, a sixtieth of 10000000, to go with the 60 given
// to the vertical blank.
constexpr uint64_t kFrame = 10000000 / 60;
const char *const kPath = "triangle.png";

// A CPU-visible allocation of 'bytes' in local memory, as the common layer asks for one.
D3DKMT_HANDLE CreateBuffer(D3DKMT_HANDLE device, uint32_t bytes)
{
    __CilAllocPrivateData record = {};
    record.size = bytes;
    record.preferredSegment = 1;
    record.readSegmentSet = record.writeSegmentSet = 1;
    record.allocationFlags = CIL_ALLOC_FLAG_CPU_VISIBLE;
    // Two private records travel with the call: this header belongs to the call as a whole, while
    // record describes the single allocation and hangs on its info entry.
    __CilResourcePrivateData callData = {kCilResourcePrivateMagic, 0};
    D3DDDI_ALLOCATIONINFO info = {};
    info.pPrivateDriverData = &record;
    info.PrivateDriverDataSize = sizeof record;
    D3DKMT_CREATEALLOCATION create = {};
    create.hDevice = device;
    create.pPrivateDriverData = &callData;
    create.PrivateDriverDataSize = sizeof callData;
    create.NumAllocations = 1;
    create.pAllocationInfo = &info;
    const NTSTATUS status = D3DKMTCreateAllocation(&create);
    // The handle comes back in the info entry. 0 stands for failure, and Draw tests for it before
    // locking and again before destroying.
    return NT_SUCCESS(status) ? info.hAllocation : 0;
}

uint8_t *Lock(D3DKMT_HANDLE device, D3DKMT_HANDLE allocation)
{
    D3DKMT_LOCK lock = {};
    lock.hDevice = device;
    lock.hAllocation = allocation;
    // A refused lock becomes nullptr, so callers test the pointer and need no status.
    return NT_SUCCESS(D3DKMTLock(&lock)) ? static_cast<uint8_t *>(lock.pData) : nullptr;
}

void Unlock(D3DKMT_HANDLE device, D3DKMT_HANDLE allocation)
{
    D3DKMT_UNLOCK unlock = {};
    unlock.hDevice = device;
    unlock.NumAllocations = 1;
    // The list has one element, the by-value parameter itself, which lives until the thunk has
    // returned.
    unlock.phAllocations = &allocation;
    D3DKMTUnlock(&unlock);
}

// Fills the context's buffers with the triangle and sends them; the fence of
// the submission, 0 when it was refused.
UINT Render(D3DKMT_CREATECONTEXT &context, D3DKMT_HANDLE target, D3DKMT_HANDLE data)
{
    const triangle::CommandWriter w = triangle::Build(kWidth, kHeight);
    // A 16-byte header precedes the dwords, so 100 dwords would make 416 bytes.
    const UINT bytes = static_cast<UINT>(16 + w.dwords.size() * 4);
    // All three buffers are checked before anything is written. Their sizes belong to the context
    // and are replaced after each accepted submission, so they cannot be assumed from an earlier
    // call.
    if (bytes > context.CommandBufferSize || context.AllocationListSize < 2 ||
        w.patches.size() > context.PatchLocationListSize) {
        std::printf("triangle: the context's buffers are too small\n");
        return 0;
    }
    auto *command = static_cast<uint8_t *>(context.pCommandBuffer);
    std::memset(command, 0, 16); // the header: state owner 0
    std::memcpy(command + 16, w.dwords.data(), w.dwords.size() * 4);
    // The patch locations name allocations by their index in this list, so each handle must sit at
    // the index triangle::Build used. Both indices have to lie below the AllocationCount of 2 set
    // further on. Each entry is cleared first, so no flag left in the buffer goes along.
    context.pAllocationList[triangle::kTargetAllocation] = {};
    context.pAllocationList[triangle::kTargetAllocation].hAllocation = target;
    // Marks the target as written by the command; the data allocation keeps the flag at 0 because
    // it is just read.
    context.pAllocationList[triangle::kTargetAllocation].WriteOperation = 1;
    context.pAllocationList[triangle::kDataAllocation] = {};
    context.pAllocationList[triangle::kDataAllocation].hAllocation = data;
    std::memcpy(context.pPatchLocationList, w.patches.data(), w.patches.size() * sizeof w.patches[0]);
    D3DKMT_RENDER render = {};
    render.hContext = context.hContext;
    render.CommandLength = bytes;
    render.AllocationCount = 2;
    render.PatchLocationCount = static_cast<UINT>(w.patches.size());
    const NTSTATUS status = D3DKMTRender(&render);
    // The simulator's own log supplies the driver's results and the fence. With no submission
    // logged, an empty record stands in and the report still prints.
    const simd3dkmt::SubmissionRecord last =
        simd3dkmt::Submissions().empty() ? simd3dkmt::SubmissionRecord{} : simd3dkmt::Submissions().back();
    std::printf("triangle: %u command bytes, %zu patch locations; D3DKMTRender -> 0x%08x (Render 0x%08x, "
                "Patch 0x%08x, SubmitCommand 0x%08x), fence %u\n",
                bytes, w.patches.size(), static_cast<unsigned>(status),
                static_cast<unsigned>(last.renderStatus), static_cast<unsigned>(last.patchStatus),
                static_cast<unsigned>(last.submitStatus), last.fenceId);
    if (!NT_SUCCESS(status))
        return 0;
    // D3DKMTRender hands back the buffers for the next command, which may be different ones. The
    // context must take over all three pointers and sizes, or a second Render would write into
    // buffers already given up.
    context.pCommandBuffer = render.pNewCommandBuffer;
    context.CommandBufferSize = render.NewCommandBufferSize;
    context.pAllocationList = render.pNewAllocationList;
    context.AllocationListSize = render.NewAllocationListSize;
    context.pPatchLocationList = render.pNewPatchLocationList;
    context.PatchLocationListSize = render.NewPatchLocationListSize;
    return last.fenceId;
}

void Draw(int index, D3DKMT_HANDLE device)
{
    D3DKMT_CREATECONTEXT context = {};
    context.hDevice = device;
    if (!NT_SUCCESS(D3DKMTCreateContext(&context))) {
        std::printf("triangle: no context\n");
        return;
    }
    const D3DKMT_HANDLE target = CreateBuffer(device, triangle::TargetBytes(kWidth, kHeight));
    const D3DKMT_HANDLE data = CreateBuffer(device, 4096);
    // A handle of 0, or one the simulator does not find, is passed over here without a message;
    // the missing allocation is reported further down.
    for (D3DKMT_HANDLE handle : {target, data})
        if (const simdxgk::Allocation *a = simdxgk::FindAllocation(handle))
            std::printf("triangle: %s allocation in segment %u at GPU 0x%08llx\n",
                        handle == target ? "target" : "data", a->segmentId,
                        static_cast<unsigned long long>(a->address));
    // The conditions are chained: pixels is non-null only when both allocations exist and both
    // locks worked, so it alone guards the drawing.
    uint8_t *bytes = target && data ? Lock(device, data) : nullptr;
    uint8_t *pixels = bytes ? Lock(device, target) : nullptr;
    if (pixels) {
        // Red, green and blue corners; a dark background.
        const triangle::Vertex v[3] = {
            {8.0f, 6.5f, 0xFFFF0000}, {58.5f, 20.0f, 0xFF00FF00}, {20.25f, 59.0f, 0xFF0000FF}};
        triangle::WriteData(bytes, v, kWidth, kHeight);
        // Fills the target by CPU before the submission, so pixels the triangle does not cover
        // keep this colour. The loop treats the target as one run of 4096 pixels, which relies on
        // rows of 256 bytes without padding.
        for (uint32_t i = 0; i < kWidth * kHeight; ++i)
            std::memcpy(pixels + 4 * i, "\x20\x10\x10\xFF", 4);
        // Both locks are given up before the submission, since the engine is about to use the two
        // allocations.
        Unlock(device, target);
        Unlock(device, data);
        const UINT fence = Render(context, target, data);
        // Waits in simulated time: each turn moves the clock one frame and runs the pending DPCs.
        // Ten frames are the limit, so a fence that stays open ends the wait and is reported as
        // not completed. A fence of 0, a refused submission, skips the loop.
        for (int frames = 0; fence && frames < 10 && simdxgk::LastCompletedFence(index) != fence; frames++) {
            sim::ClockAdvance(kFrame);
            simdxgk::RunDpcs();
        }
        simhw::CommandEngine *engine = simhw::CommandEngine::Of(*simdxgk::Hardware(index));
        // The last draw record belongs to this triangle only if something was submitted, hence the
        // test of the fence; an engine without draws has no last record to read.
        if (fence && engine && !engine->ThreeD().Draws().empty()) {
            const simhw::DrawRecord &d = engine->ThreeD().Draws().back();
            std::printf("triangle: fence %u completed %s; the engine drew %u triangle(s) (%u culled), %u "
                        "pixels written, %u reads outside their ranges, engine faults %zu\n",
                        fence, simdxgk::LastCompletedFence(index) == fence ? "yes" : "no", d.triangles,
                        d.culled, d.pixelsWritten, d.outOfRangeReads, engine->Faults().size());
        }
        // The lock waits for the fence; the frame is the target's bytes.
        pixels = Lock(device, target);
        if (pixels) {
            // The checksum covers the raw bytes of the target and not the PNG file, so it stays
            // the same however the image is compressed.
            const uint32_t crc = crc32Compute(triangle::TargetBytes(kWidth, kHeight), pixels);
            const bool saved =
                sim::WritePng(kPath, kWidth, kHeight, pixels, triangle::TargetBytes(kWidth, 1));
            std::printf("triangle: frame %u x %u -> %s%s, CRC-32 0x%08x\n", kWidth, kHeight, kPath,
                        saved ? "" : " (not written)", crc);
            Unlock(device, target);
        }
    } else {
        std::printf("triangle: allocations missing\n");
    }
    // Only handles that were really created go into the list, so one failed allocation does not
    // keep the other from being destroyed.
    std::vector<D3DKMT_HANDLE> made;
    for (D3DKMT_HANDLE handle : {target, data})
        if (handle)
            made.push_back(handle);
    D3DKMT_DESTROYALLOCATION destroy = {};
    destroy.hDevice = device;
    destroy.phAllocationList = made.data();
    destroy.AllocationCount = static_cast<UINT>(made.size());
    if (!made.empty())
        D3DKMTDestroyAllocation(&destroy);
    D3DKMT_DESTROYCONTEXT close = {context.hContext};
    D3DKMTDestroyContext(&close);
}

} // namespace

void DemonstrateTriangle(const std::vector<uint8_t> &rom)
{
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // Two results have to hold: an index that is not negative and a start that succeeded.
    const int index = StartFamily14Board(rom, "triangle", &status);
    if (index < 0 || !NT_SUCCESS(status))
        return;
    // The vertical blank is attached and enabled before Draw, so it is already running when the
    // clock is stepped there.
    simhw::VerticalBlank::AttachTo(*simdxgk::Hardware(index)).Enable(60);
    D3DKMT_OPENADAPTERFROMHDC open = {};
    open.hDc = simd3dkmt::DisplayDc(index);
    if (NT_SUCCESS(D3DKMTOpenAdapterFromHdc(&open))) {
        D3DKMT_CREATEDEVICE create = {};
        create.hAdapter = open.hAdapter;
        if (NT_SUCCESS(D3DKMTCreateDevice(&create))) {
            Draw(index, create.hDevice);
            D3DKMT_DESTROYDEVICE destroy = {create.hDevice};
            D3DKMTDestroyDevice(&destroy);
        } else {
            std::printf("triangle: no device\n");
        }
        D3DKMT_CLOSEADAPTER close = {open.hAdapter};
        D3DKMTCloseAdapter(&close);
    } else {
        std::printf("triangle: D3DKMTOpenAdapterFromHdc failed\n");
    }
    // Reached whether or not the adapter opened; the board is stopped first and then removed.
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
}
