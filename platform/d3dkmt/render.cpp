// D3DKMTRender: a context's command buffer through the driver's Render,
// Patch and SubmitCommand (for the context and each broadcast context), then
// fresh buffers for the caller, the old ones poisoned.
//
// Everything the caller names is checked before anything is sent: the
// command range lies in the context's buffer, the counts in its lists, every
// listed allocation is a live allocation of the same device (entry handles
// of 0 list nothing), every broadcast context a context of the same device.
#include <cstring>

#include "d3dkmt_state.h"
#include "sim/clock.h"
#include "sim/dxgk_sim.h"

using namespace simd3dkmt::detail;

namespace
{

// The graphics kernel's largest buffers and lists.
constexpr UINT kMaxCommandBytes = 4u << 20;
constexpr UINT kMaxListEntries = 65536;
constexpr uint64_t kGateStep = 1000;      // 100 us of virtual time
constexpr uint64_t kGateLimit = 20000000; // 2 s: a held engine ends the wait

bool Resolve(const ContextRecord &context, const D3DKMT_RENDER &render,
             std::vector<simdxgk::RenderAllocation> *allocations, std::vector<D3DKMT_HANDLE> *handles)
{
    for (UINT i = 0; i < render.AllocationCount; i++) {
        const D3DKMT_HANDLE handle = context.current.allocations[i].hAllocation;
        simdxgk::RenderAllocation entry;
        if (handle != 0) {
            auto found = State().allocations.find(handle);
            const simdxgk::Allocation *allocation = simdxgk::FindAllocation(handle);
            const bool own = found != State().allocations.end() && found->second.device == context.userDevice;
            if (!allocation || !(own || OpenedShared(context.userDevice, handle)))
                return false;
            // The graphics kernel pages in every listed allocation before the
            // buffer is patched; one that no segment holds fails the submission.
            if (allocation->segmentId == 0)
                return false;
            entry.driverAllocation = allocation->driverAllocation;
            entry.segmentId = allocation->segmentId;
            entry.address = allocation->address;
            if (own)
                handles->push_back(handle);
        }
        allocations->push_back(entry);
    }
    return true;
}

} // namespace

NTSTATUS APIENTRY D3DKMTRender(D3DKMT_RENDER *pData)
{
    ContextRecord *context = pData ? FindContext(pData->hContext) : nullptr;
    if (!context)
        return STATUS_INVALID_PARAMETER;
    const Buffers &buffers = context->current;
    if (pData->CommandOffset > buffers.command.size() ||
        pData->CommandLength > buffers.command.size() - pData->CommandOffset ||
        pData->AllocationCount > buffers.allocations.size() ||
        pData->PatchLocationCount > buffers.patches.size() ||
        pData->BroadcastContextCount > D3DDDI_MAX_BROADCAST_CONTEXT)
        return STATUS_INVALID_PARAMETER;
    std::vector<ContextRecord *> targets{context};
    for (UINT i = 0; i < pData->BroadcastContextCount; i++) {
        ContextRecord *other = FindContext(pData->BroadcastContext[i]);
        if (!other || other->userDevice != context->userDevice)
            return STATUS_INVALID_PARAMETER;
        targets.push_back(other);
    }
    std::vector<simdxgk::RenderAllocation> allocations;
    std::vector<D3DKMT_HANDLE> referenced;
    if (!Resolve(*context, *pData, &allocations, &referenced))
        return STATUS_INVALID_PARAMETER;
    // A resize may be answered with smaller buffers than asked.
    const simd3dkmt::ResizeLimit &limit = State().resizeLimit;
    auto capped = [](UINT asked, UINT most) { return most != 0 && asked > most ? most : asked; };
    const UINT commandBytes = pData->Flags.ResizeCommandBuffer
                                  ? capped(pData->NewCommandBufferSize, limit.commandBytes)
                                  : static_cast<UINT>(buffers.command.size());
    const UINT allocationEntries = pData->Flags.ResizeAllocationList
                                       ? capped(pData->NewAllocationListSize, limit.allocationEntries)
                                       : static_cast<UINT>(buffers.allocations.size());
    const UINT patchEntries = pData->Flags.ResizePatchLocationList
                                  ? capped(pData->NewPatchLocationListSize, limit.patchEntries)
                                  : static_cast<UINT>(buffers.patches.size());
    if (commandBytes < 16 || commandBytes > kMaxCommandBytes || allocationEntries == 0 ||
        allocationEntries > kMaxListEntries || patchEntries == 0 || patchEntries > kMaxListEntries)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS injected;
    if (simd3dkmt::detail::Injected(simd3dkmt::Thunk::Render, &injected))
        return injected;

    // A wait holds the context until what it waits for has completed.
    for (const EngineFence &gate : context->gates)
        for (uint64_t waited = 0;
             static_cast<int32_t>(simdxgk::LastCompletedFence(gate.engine) - gate.fence) < 0 && waited < kGateLimit;
             waited += kGateStep) {
            sim::ClockAdvance(kGateStep);
            simdxgk::RunDpcs();
        }
    context->gates.clear();

    simdxgk::Submission submission;
    submission.command.assign(buffers.command.begin() + pData->CommandOffset,
                              buffers.command.begin() + pData->CommandOffset + pData->CommandLength);
    submission.allocations = allocations;
    submission.patches.assign(buffers.patches.begin(), buffers.patches.begin() + pData->PatchLocationCount);
    int engine = context->adapter; // whose fences count the caller's submission
    for (ContextRecord *target : targets) {
        // A request without commands only asks for new buffers.
        if (pData->Flags.NullRendering || pData->CommandLength == 0)
            break;
        submission.context = target->miniport;
        simdxgk::SubmissionResult result = simdxgk::Submit(target->adapter, submission);
        simd3dkmt::SubmissionRecord record;
        record.context = simdxgk::UserHandle(target->miniport);
        record.presentRedirected = pData->Flags.PresentRedirected;
        record.presentHistoryToken = pData->PresentHistoryToken;
        record.renderStatus = result.renderStatus;
        record.patchStatus = result.patchStatus;
        record.submitStatus = result.submitStatus;
        record.fenceId = result.fenceId;
        record.dmaGpu = result.dmaGpu;
        record.dmaLength = result.dmaLength;
        State().submissions.push_back(record);
        if (target == context && result.engineIndex >= 0) {
            engine = result.engineIndex;
            if (result.fenceId)
                context->last = {engine, result.fenceId};
        }
        if (!NT_SUCCESS(result.renderStatus))
            return result.renderStatus;
        for (D3DKMT_HANDLE handle : referenced) {
            AllocationRecord &allocation = State().allocations[handle];
            if (result.engineIndex < 0 || result.engineIndex == allocation.adapter)
                allocation.lastFence = result.fenceId;
            else
                allocation.engineFences[result.engineIndex] = result.fenceId;
        }
    }

    // Fresh buffers; the old set stays poisoned until the next submission.
    context->retired = std::move(context->current);
    PoisonBuffers(&context->retired);
    MakeBuffers(&context->current, commandBytes, allocationEntries, patchEntries);
    pData->pNewCommandBuffer = context->current.command.data();
    pData->NewCommandBufferSize = commandBytes;
    pData->pNewAllocationList = context->current.allocations.data();
    pData->NewAllocationListSize = allocationEntries;
    pData->pNewPatchLocationList = context->current.patches.data();
    pData->NewPatchLocationListSize = patchEntries;
    pData->QueuedBufferCount = simdxgk::LastSubmittedFence(engine) - simdxgk::LastCompletedFence(engine);
    return STATUS_SUCCESS;
}
