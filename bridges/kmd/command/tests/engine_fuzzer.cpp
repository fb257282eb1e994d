// Differential fuzz target of the command check against the simulated
// engine: a fuzzed command buffer goes through the graphics kernel's
// scheduler (Render, Patch, SubmitCommand) to the engine of each of two
// started boards (families 13 and 14) whose GARTs are attached. Local
// memory outside the submitter's allocations holds a known pattern; the
// run fails (traps) when any byte of it changed, when the GART table
// changed, or when the engine faulted or did not finish: a buffer the
// check lets through must never reach beyond its allocations nor hang the
// engine.
//
// Input: byte 0 the number of allocations (1-3), then per allocation its
// size (4 bytes); two bytes the patch count, then per patch {allocation
// index, kind, allocation offset, patch offset} (4 bytes each); the rest is
// the command buffer (its first 16 bytes the header).
#include "command/tests/engine_board.h"
#include "command/tests/fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool booted = Boot();
    Check(booted);
    FuzzReader in{data, size};
    const uint32_t count = in.Take(1) % 3 + 1;
    std::vector<QxgmAllocation> records(count);
    simdxgk::Submission s;
    for (uint32_t i = 0; i < count; i++) {
        records[i] = {};
        records[i].size = in.Take(4) % kMaxAllocation + 1;
        s.allocations.push_back({&records[i], 1, kAllocationBase + i * kAllocationStride});
    }
    const uint32_t patches = in.Take(2) % 256;
    for (uint32_t i = 0; i < patches; i++) {
        D3DDDI_PATCHLOCATIONLIST p = {};
        p.AllocationIndex = in.Take(4);
        p.DriverId = in.Take(4);
        p.AllocationOffset = in.Take(4);
        p.PatchOffset = in.Take(4);
        s.patches.push_back(p);
    }
    s.command.assign(in.data, in.data + in.size);
    if (s.command.size() < 16)
        return 0;

    for (Board &b : boards) {
        active = &b;
        SubmitAndCheck(s, records);
    }
    return 0;
}
