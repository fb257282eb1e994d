// The demonstration's recovery and paging section, on its own family-14
// board: the engine hangs at a DMA buffer, the scheduler's timeout watch
// preempts, collects the timeout dump, resets and restarts the adapter, and
// three later submissions complete; then BuildPagingBuffer uploads a buffer
// from system memory and fills local memory, and the bytes are shown.
#include "recovery.h"
#include "submission.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <ntddk.h>

#include "sim/clock.h"
#include "sim/command_engine.h"
#include "sim/dxgk_sim.h"
#include "sim/vertical_blank.h"

namespace
{

// A hang and its recovery, then two paging transfers, are played out on one board in simulated
// time. Nothing advances by itself: work is submitted, then RunFrames moves the clock frame by
// frame and runs the deferred calls until a fence or a timeout is seen or a limit is reached.
// Recovery comes first, so the paging work also runs on an engine that has been through the reset.
// Results are judged by completed fences and by reading local memory directly.
constexpr uint64_t kFrame = 10000000 / 60;
constexpr uint32_t kUploadTarget = 0x00400000; // local memory
constexpr uint32_t kFillTarget = 0x00500000;
constexpr uint32_t kUploadBytes = 8192, kFillBytes = 65536;

// Submits 32 bytes of zero dwords, a command whose only interest is its fence; callers wait for
// the fence number in the returned result.
simdxgk::SubmissionResult SubmitNop(int index, HANDLE context)
{
    const uint32_t dwords[] = {0, 0, 0, 0, 0, 0, 0, 0};
    simdxgk::Submission s;
    s.context = context;
    s.command.assign(reinterpret_cast<const uint8_t *>(dwords),
                     reinterpret_cast<const uint8_t *>(dwords) + 32);
    return simdxgk::Submit(index, s);
}

template <typename Done> int RunFrames(int limit, Done done)
{
    int frames = 0;
    // The condition is tested before each step, so one that already holds costs no frames. A
    // return equal to the limit is ambiguous, as the condition may have come true in the last
    // frame; callers that care test it again.
    for (; frames < limit && !done(); frames++) {
        // The clock moves first, so that deferred calls queued by events falling in this frame are
        // run in the same step.
        sim::ClockAdvance(kFrame);
        simdxgk::RunDpcs();
    }
    return frames;
}

void ShowRecovery(int index, HANDLE context, simhw::CommandEngine &engine)
{
    simdxgk::SetTimeoutDetection(index, true);
    simdxgk::SetDbgInfoSize(index, 64 * 1024);
    // The pulse counter is cumulative; this baseline lets the report show only the resets made
    // during this recovery.
    const unsigned pulses = engine.ResetPulses();
    // The hang is armed before the submission because it takes effect at the next DMA buffer,
    // which must be the one submitted here.
    engine.HangAtNextDmaBuffer();
    const simdxgk::SubmissionResult hung = SubmitNop(index, context);
    const uint64_t start = sim::ClockNow();
    // At most 600 frames, about 10 simulated seconds, are allowed for the timeout to be noticed.
    const int frames = RunFrames(600, [&] { return simdxgk::TimeoutCount(index) != 0; });
    std::printf("recovery: fence %u hung the engine; after %d frame(s) (%.2f s) the graphics kernel called:",
                hung.fenceId, frames, static_cast<double>(sim::ClockNow() - start) / 1e7);
    for (const std::string &call : simdxgk::RecoveryLog(index))
        std::printf(" %s", call.c_str());
    std::printf("\nrecovery: reset pulses on 0x8524: %u; engine hung now: %s; aborted submissions %u\n",
                engine.ResetPulses() - pulses, engine.Hung() ? "yes" : "no", simdxgk::AbortedCount(index));
    const std::string &dump = simdxgk::DbgInfo(index);
    std::printf("recovery: timeout dump of %zu characters, its first lines:\n", dump.size());
    size_t at = 0;
    for (int line = 0; line < 4 && at < dump.size(); line++) {
        // Without a further newline, find gives npos and the huge length is clipped by substr to
        // the rest of the text. For "ab\ncd" the first pass prints "ab" and moves to 3, the second
        // prints "cd" and moves to the end, which stops the loop.
        const size_t end = dump.find('\n', at);
        std::printf("    %s\n", dump.substr(at, end - at).c_str());
        at = end == std::string::npos ? dump.size() : end + 1;
    }
    for (int i = 0; i < 3; i++) {
        const simdxgk::SubmissionResult r = SubmitNop(index, context);
        // Comparing for equality works because one submission is outstanding at a time; with
        // several, the last completed fence could pass this one between two checks.
        RunFrames(300, [&] { return simdxgk::LastCompletedFence(index) == r.fenceId; });
        std::printf("recovery: later submission fence %u %s\n", r.fenceId,
                    simdxgk::LastCompletedFence(index) == r.fenceId ? "completed" : "did not complete");
    }
    simdxgk::SetTimeoutDetection(index, false);
}

void ShowPaging(int index, simhw::Adapter *hw)
{
    // Two pages of system memory, described by an MDL as the memory manager does.
    PHYSICAL_ADDRESS highest;
    highest.QuadPart = 0x7FFFFFFF;
    auto *pages = static_cast<uint8_t *>(MmAllocateContiguousMemory(kUploadBytes, highest));
    PMDL mdl = pages ? IoAllocateMdl(pages, kUploadBytes, FALSE, FALSE, nullptr) : nullptr;
    if (!mdl) {
        std::printf("paging: no system memory\n");
        return;
    }
    // IoAllocateMdl only sets up the descriptor; this call fills in the physical pages, which must
    // be done before the transfer refers to the MDL.
    MmBuildMdlForNonPagedPool(mdl);
    // The pattern starts 01 0e 1b 28 and ends in f4 at byte 8191. As 13 is odd, 256 neighbouring
    // bytes are all different, so a small shift in the copy would be noticed.
    for (uint32_t i = 0; i < kUploadBytes; i++)
        pages[i] = static_cast<uint8_t>(i * 13 + 1);

    DXGKARG_BUILDPAGINGBUFFER upload = {};
    upload.Operation = DXGK_OPERATION_TRANSFER;
    upload.Transfer.TransferSize = kUploadBytes;
    // Segment 0 stands for system memory, which is why the source is given by an MDL while the
    // destination has a segment address.
    upload.Transfer.Source.SegmentId = 0;
    upload.Transfer.Source.pMdl = mdl;
    upload.Transfer.Destination.SegmentId = 1;
    upload.Transfer.Destination.SegmentAddress.QuadPart = kUploadTarget;
    simdxgk::PagingResult r = simdxgk::BuildPaging(index, upload);
    // Local memory may be read only once the last fence has completed; an operation that produced
    // no fence leaves nothing to wait for.
    if (!r.fences.empty())
        RunFrames(60, [&] { return simdxgk::LastCompletedFence(index) == r.fences.back(); });
    const uint8_t *local = hw->VideoMemory();
    std::printf("paging: upload of %u bytes -> 0x%08x in %u pass(es), %zu command dword(s); local memory at "
                "0x%08x: %02x %02x %02x %02x ... %02x, %s the pages\n",
                kUploadBytes, static_cast<unsigned>(r.status), r.passes,
                r.buffers.empty() ? 0 : r.buffers[0].size(), kUploadTarget, local[kUploadTarget],
                local[kUploadTarget + 1], local[kUploadTarget + 2], local[kUploadTarget + 3],
                local[kUploadTarget + kUploadBytes - 1],
                std::memcmp(local + kUploadTarget, pages, kUploadBytes) == 0 ? "equal to" : "NOT equal to");

    DXGKARG_BUILDPAGINGBUFFER fill = {};
    fill.Operation = DXGK_OPERATION_FILL;
    fill.Fill.FillSize = kFillBytes;
    fill.Fill.FillPattern = 0xA5C3E1F0;
    fill.Fill.Destination.SegmentId = 1;
    fill.Fill.Destination.SegmentAddress.QuadPart = kFillTarget;
    r = simdxgk::BuildPaging(index, fill);
    if (!r.fences.empty())
        RunFrames(60, [&] { return simdxgk::LastCompletedFence(index) == r.fences.back(); });
    // These are read at 0x00500000, 0x0050FFFC and 0x00510000: the two ends of the fill, and the
    // dword just beyond it, which shows whether the fill ran over.
    uint32_t first, last, after;
    std::memcpy(&first, local + kFillTarget, 4);
    std::memcpy(&last, local + kFillTarget + kFillBytes - 4, 4);
    std::memcpy(&after, local + kFillTarget + kFillBytes, 4);
    std::printf("paging: fill of %u bytes with 0xa5c3e1f0 -> 0x%08x; first dword 0x%08x, last 0x%08x, the "
                "dword after 0x%08x\n",
                kFillBytes, static_cast<unsigned>(r.status), first, last, after);
    // The descriptor goes before the pages it describes, and both go only after the waits above.
    IoFreeMdl(mdl);
    MmFreeContiguousMemory(pages);
}

} // namespace

void DemonstrateRecoveryAndPaging(const std::vector<uint8_t> &rom)
{
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    const int index = StartFamily14Board(rom, "recovery", &status);
    if (index < 0)
        return;
    simhw::Adapter *hw = simdxgk::Hardware(index);
    simhw::CommandEngine *engine = simhw::CommandEngine::Of(*hw);
    // A valid index does not mean the adapter started, so the status is tested separately;
    // stopping and removing the board below happens either way.
    if (NT_SUCCESS(status) && engine) {
        // The rate matches kFrame, so one step of RunFrames spans about one vertical blank.
        simhw::VerticalBlank::AttachTo(*hw).Enable(60);
        HANDLE device = simdxgk::CreateDevice(index);
        HANDLE context = device ? simdxgk::CreateContext(index, device) : nullptr;
        if (context) {
            ShowRecovery(index, context, *engine);
            ShowPaging(index, hw);
            simdxgk::DestroyContext(index, context);
        }
        if (device)
            simdxgk::DestroyDevice(index, device);
        std::printf("recovery: engine faults %zu\n", engine->Faults().size());
    }
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
}
