// The software vertex path's per-device record: its creation from the
// options, the statistics of draws, flushes and presents, the adaptive
// switch, the GPU progress fence and the two per-draw worthiness tests.
#include <cstdio>
#include <cstring>

#include "cull/sw_cull.h"
#include "ddi/draw_path.h"
#include "options/reg_options.h"
#include "os/os.h"
#include "windows.h"

namespace
{

constexpr uint32_t kDecisionTag = osTag("DQx1");
// This is 900 MiB, the least physical memory with which the machine-dependent modes are allowed;
// the bonus threshold below is 1 GiB.
constexpr uint64_t kMinimumMemory = 0x38400000;
constexpr uint64_t kMemoryBonus = 0x40000000;
// Primitives counted since the last fence mark. Past 8192 a mark is written if a new submission
// has been seen, past 16384 regardless.
constexpr uint64_t kMarkEvery = 0x2000, kMarkAlways = 0x4000;
constexpr uint64_t kBacklogFloor = 0x20000;

HwWord DecisionWord(const void *p)
{
    return reinterpret_cast<HwWord>(p);
}

// Each step clears the lowest set bit, so 1011 in binary takes three rounds.
uint32_t PopCount(uintptr_t mask)
{
    uint32_t n = 0;
    for (; mask; mask &= mask - 1)
        n++;
    return n;
}

// Both options off: no entry consults the path again.
void SwitchOffForGood(CilRegOptions *o)
{
    o->QxGDW_D3D_ForceSWTL = 0;
    o->QxGDW_D3D_SwCulling = 0;
}

// Returns 0 while no fence is mapped, so everything marked so far then counts as backlog. The low
// word comes first in memory.
uint64_t ReadFence(const SwvpDrawContext *c)
{
    if (!c->fenceValue)
        return 0;
    uint32_t words[2];
    std::memcpy(words, const_cast<const uint64_t *>(c->fenceValue), sizeof words);
    return uint64_t(words[1]) << 32 | words[0];
}

// Sends context 0's markedTotal to the fence memory, so callers must update that total before they
// call this.
void SwGpuMark(D3D9Device *device)
{
    SwCullState *state = d3d9SwCullState(device);
    if (!state || !device->swFenceMemory[0])
        return;
    const uint64_t total = state->context->counters[0].markedTotal;
    hwCall(device->hw, kHwEmitFenceWrite, DecisionWord(device->swFenceMemory[0]), uint32_t(total), uint32_t(total >> 32), 0);
}

// The backlog is the primitives marked but not yet reached by the GPU: 30000 marked with the fence
// at 10000 leaves 20000.
uint32_t SwGpuBacklog(D3D9Device *device, uint64_t *backlog)
{
    SwCullState *state = d3d9SwCullState(device);
    *backlog = state ? state->context->counters[0].markedTotal - ReadFence(state->context) : 0;
    return 0;
}

const SwGpuMonitorOps kSwGpuMonitorOps = {SwGpuMark, SwGpuBacklog};

uint64_t FileTimeValue(const FILETIME &t)
{
    return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

bool SampleSystemTimes(uint64_t *idle, uint64_t *total)
{
    FILETIME i = {}, k = {}, u = {};
    if (!GetSystemTimes(&i, &k, &u))
        return false;
    *idle = FileTimeValue(i);
    *total = *idle + FileTimeValue(k) + FileTimeValue(u);
    return true;
}

// v << K as a 64-bit value; a count of 64 or more gives 0.
uint64_t Shifted(uint64_t v, int32_t k)
{
    // Shifting a 64-bit value by a negative count or by 64 and more is undefined in C++, hence the
    // test. The 0 makes both worthiness tests answer no.
    return k < 0 || k >= 64 ? 0 : v << k;
}

// Frees what the record made and the record itself.
void FreeRecord(D3D9Device *device, SwCullState *state)
{
    // The tracked blocks go first, because their list is reached through the context embedded in
    // the record. Clearing the device pointer last makes later calls see that no record exists.
    swvpFreeAllTracked(state->context);
    osFreeMem(state);
    device->swCull = nullptr;
}

// The base level from the factor option, the processors and the memory.
int32_t BaseLevel(D3D9Device *device, SwvpDrawContext *c, uint32_t processors, uint64_t memory)
{
    CilRegOptions *o = device->options;
    int32_t level;
    // A level in the upper half of the option wins outright, without calibration or bonuses:
    // 0x00050001 gives 5.
    const uint32_t fixed = o->QxGDW_D3D_SwCulling >> 16;
    if (fixed)
        return int32_t(fixed);
    const uint32_t w = o->QxGDW_D3D_SwCullingFactor;
    if ((w >> 24) == 0)
        swcullCalibrate(device, c);
    // A factor of 0 means level 1. Otherwise the four bytes of w are averaged, rounding down:
    // 0x05040302 gives 14 >> 2 = 3.
    if (o->QxGDW_D3D_SwCullingFactor == 0)
        level = 1;
    else
        level = int32_t(((w & 0xFF) + (w >> 8 & 0xFF) + (w >> 16 & 0xFF) + (w >> 24)) >> 2);
    // The bonuses add up, so four processors and 2 GiB of memory raise the level by three.
    if (processors > 2)
        level++;
    if (processors > 3)
        level++;
    if (memory > kMemoryBonus)
        level++;
    return level;
}

} // namespace

SwCullState *d3d9SwCullState(const D3D9Device *device)
{
    return device ? device->swCull : nullptr;
}

// Builds the record once; a second call returns S_OK at once. It needs one of the two options on
// and at least one context. Several failures also clear both options, so later calls stop at the
// first test.
HRESULT CreateSwCullState(D3D9Device *device)
{
    if (device->swCull)
        return S_OK;
    CilRegOptions *o = device->options;
    if (!o || (!o->QxGDW_D3D_ForceSWTL && !o->QxGDW_D3D_SwCulling) || device->cm.contextCount == 0)
        return E_FAIL;
    // The two options exclude each other; with both set, neither is honoured.
    if (o->QxGDW_D3D_ForceSWTL && o->QxGDW_D3D_SwCulling) {
        SwitchOffForGood(o);
        return E_FAIL;
    }
    MEMORYSTATUSEX memory = {};
    // The size has to be filled in before the call, or Windows rejects the structure.
    memory.dwLength = sizeof memory;
    GlobalMemoryStatusEx(&memory);
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    const uint32_t processors = PopCount(info.dwActiveProcessorMask);

    void *block = nullptr;
    if (osAllocMem(sizeof(SwCullState), kDecisionTag, &block) != 0 || !block)
        return E_OUTOFMEMORY;
    auto *state = static_cast<SwCullState *>(block);
    state->device = device;
    state->context = &state->embedded;
    SwvpDrawContext *c = state->context;
    c->device = device;
    // The owned-block list: 512 entries to start with.
    void *array = nullptr;
    if (osAllocMem(kSwTrackGrowth * sizeof(void *), kDecisionTag, &array) != 0 || !array) {
        // The record is not attached to the device yet, so it is freed directly and not through
        // FreeRecord.
        osFreeMem(state);
        SwitchOffForGood(o);
        return E_OUTOFMEMORY;
    }
    c->tracked = static_cast<void **>(array);
    c->trackedCapacity = kSwTrackGrowth;
    // Attached before setup is complete, since calibration draws look it up on the device.
    // Failures after this point go through FreeRecord, which detaches it again.
    device->swCull = state;

    uint32_t mode = o->QxGDW_D3D_ForceSWTL ? SWVP_TRANSFORM : 0u;
    void *fence = device->swFenceMemory[0];
    uint8_t *cpu = nullptr;
    // The fence needs an address the CPU can read. Without one the backlog cannot be measured, so
    // the path is given up.
    if (!fence || FAILED(hwCall(device->hw, kHwGetResourceSlotInfo, DecisionWord(fence), DecisionWord(&cpu), DecisionWord(c->fenceSlot))) ||
        !cpu) {
        FreeRecord(device, state);
        SwitchOffForGood(o);
        return E_FAIL;
    }
    c->fenceValue = reinterpret_cast<volatile const uint64_t *>(cpu);

    // These are references: the option values themselves are rewritten below, and later readers of
    // the options see the new form.
    uint32_t &s = o->QxGDW_D3D_SwCulling;
    uint32_t &f = o->QxGDW_D3D_ForceSWTL;
    if (s) {
        if (s & SWVP_PROFILE_LOG)
            mode |= SWVP_PROFILE_LOG;
        s &= ~SWVP_PROFILE_LOG;
        // A plain 1 becomes 0x101, which turns on adaptive mode. A value with the top bit set
        // becomes 1, which has no machine bits and so leads to SWVP_ALWAYS unless the other option
        // has some.
        if (s == 1)
            s = 0x101;
        else if (s & 0x80000000u)
            s = 1;
        mode |= SWVP_CULL;
        if (s & 0x100)
            mode |= SWVP_ADAPTIVE;
    } else if (f & SWVP_PROFILE_LOG) {
        mode |= SWVP_PROFILE_LOG;
        f &= ~SWVP_PROFILE_LOG;
    }
    // Bits 8 to 15 of either option ask for behaviour that depends on the machine, and so require
    // two processors and the minimum memory.
    const bool machineBits = ((f | s) & 0xFF00) != 0;
    if (machineBits && (processors < 2 || memory.ullTotalPhys < kMinimumMemory)) {
        FreeRecord(device, state);
        SwitchOffForGood(o);
        return E_FAIL;
    }
    if (!machineBits) {
        mode |= SWVP_ALWAYS;
    } else {
        if (f & 0x100)
            mode |= SWVP_ADAPTIVE;
        if ((f & 0x400) && !(f & 0x200))
            mode |= SWVP_BACKLOG;
    }
    if (f & 0x100000)
        mode |= SWVP_CULL_IN_TRANSFORM;
    c->monitor = &kSwGpuMonitorOps;
    c->mode = mode;
    if (mode & SWVP_ADAPTIVE) {
        c->cullMinimumVertices = 128;
        c->cullMaximumCost = 0xB00;
        // Calibration draws with the full mode, every test skipped.
        const int32_t level = BaseLevel(device, c, processors, memory.ullTotalPhys);
        // The record may have been freed during calibration, and c points into it, so this test
        // must come before c is used again.
        if (!device->swCull)
            return E_FAIL;
        c->baseLevel = c->level = level;
        c->savedLevel = level + 2;
        // Adaptive mode starts asleep: the full mode is set aside and just the logging bit stays
        // active, until a present finds enough load to restore it.
        c->savedMode = c->mode;
        c->mode &= SWVP_PROFILE_LOG;
    }
    uint64_t idle = 0, total = 0;
    if (SampleSystemTimes(&idle, &total) && c->baselineIdle == 0) {
        c->baselineIdle = idle;
        c->baselineTotal = total;
    }
    return S_OK;
}

// Gives the idle share since the baseline and since the previous call; either output may be null.
// If idle time grows by 30 while the total grows by 100, the result is 0.3. Each call moves the
// previous sample, so the recent figure depends on how often this is called.
uint32_t swvpCpuIdleFraction(SwvpDrawContext *c, float *overall, float *recent)
{
    uint64_t idle = 0, total = 0;
    if (!SampleSystemTimes(&idle, &total))
        return 0;
    if (c->baselineIdle == 0) {
        c->baselineIdle = c->previousIdle = idle;
        c->baselineTotal = c->previousTotal = total;
        // With no history both figures are 0.37, which neither switches the path off nor raises
        // the level in UpdateSwCullStatistics.
        if (overall)
            *overall = 0.37f;
        if (recent)
            *recent = 0.37f;
        return 1;
    }
    const uint64_t spanRecent = total - c->previousTotal, spanAll = total - c->baselineTotal;
    const float r = spanRecent ? float(double(idle - c->previousIdle) / double(spanRecent)) : 0.0f;
    const float a = spanAll ? float(double(idle - c->baselineIdle) / double(spanAll)) : 0.0f;
    c->previousIdle = idle;
    c->previousTotal = total;
    if (recent)
        *recent = r;
    if (overall)
        *overall = a;
    return 1;
}

// The low 16 bits of the event are a context index, the higher ones flags. The record is created
// on first use, and a create event does nothing more than that.
void UpdateSwCullStatistics(D3D9Device *device, uint32_t event, uint32_t count)
{
    if (!device)
        return;
    if (!device->swCull && FAILED(CreateSwCullState(device)))
        return;
    if (event & kSwEventCreate)
        return;
    SwvpDrawContext *c = device->swCull->context;
    const uint32_t index = event & 0xFFFF;
    if (index >= device->cm.contextCount || index >= kMaxGpuContexts || !device->cm.contexts[index])
        return;
    const __CmContext &cm = *device->cm.contexts[index];
    SwContextCounters &counters = c->counters[index];
    const uint32_t q = cm.queuedBuffers, runLen = cm.queuedRun, runSum = cm.queuedSum;
    const uint32_t average = runLen ? runSum / runLen : 0;

    if (event & kSwEventPresent) {
        c->presents++;
        const uint32_t submissions = cm.submissions - c->frameSubmissionMark;
        c->frameSubmissionMark = submissions;
        // Adaptive mode falls asleep after a frame with fewer than 3 submissions or a queue sum
        // under 6. Waking asks for more, over 3 submissions plus enough draws and a long, deep
        // queue run, so the mode does not flip at a single threshold.
        if (c->mode & SWVP_ADAPTIVE) {
            if (submissions < 3 || c->queueSum < 6) {
                c->savedMode = c->mode;
                c->mode &= SWVP_PROFILE_LOG;
            }
        } else if ((c->savedMode & SWVP_ADAPTIVE) && submissions > 3 && c->drawEvents > 1024 && runLen > 60 &&
                   average > 2) {
            c->mode = c->savedMode;
            c->savedMode = 0;
        }
        if ((c->mode & SWVP_ADAPTIVE) && c->baseLevel <= 16 && runLen > 200 && average > 8) {
            float recent = 0, overall = 0;
            // Little idle time, or a failed sample, switches the path off through the options. The
            // record itself stays until the device's state is destroyed.
            if (!swvpCpuIdleFraction(c, &overall, &recent) || (recent < 0.22f && overall < 0.24f)) {
                SwitchOffForGood(device->options);
                return;
            }
            if (recent > 0.37f && overall > 0.4f) {
                c->baseLevel++;
                // Levels 0 and 1 are left alone here, because the queue logic below uses them as
                // its off and winding-down states.
                if (1 < c->level && c->level < c->baseLevel)
                    c->level = c->baseLevel;
            }
        }
        c->queueSum = 0;
        c->frameSubmissionMark = cm.submissions;
        return;
    }
    if (event & kSwEventFlush)
        return;

    counters.primitiveTotal += count;
    uint64_t delta = counters.primitiveTotal - counters.markedTotal;
    // The level is adjusted at most once per change in the submission count, however many draws
    // arrive in between.
    if (cm.submissions != counters.serialSeen) {
        int32_t &k = c->level;
        // Remembers the last level above 1, so that dropping to 1 or 0 does not lose it and a
        // recovering queue can jump back.
        const auto save = [c, &k] {
            if (k > 1)
                c->savedLevel = k;
        };
        if (k == 0) {
            if (q > 2)
                k = 1;
        } else if (q < 2) {
            save();
            k = 0;
            c->shrinkToggle = 0;
        } else if (c->previousQueueDepth > q) {
            // A falling queue winds down in two steps. At level 6 with depths 4 and then 3, the
            // first fall saves 6 and sets level 1, the second sets 0. A fall seen at depth 5 to 7
            // already counts as the first step.
            if (q < 5) {
                save();
                if (c->shrinkToggle) {
                    k = 0;
                    c->shrinkToggle = 0;
                } else {
                    c->shrinkToggle = 1;
                    k = 1;
                }
            } else if (q < 8) {
                c->shrinkToggle++;
                if ((runLen < 80 || average < 4) && k > c->baseLevel)
                    k--;
            }
        } else {
            // A steady or growing queue cancels the wind-down. After a long enough run the level
            // returns to the saved one at once, then climbs by one at a time to at most four above
            // the base.
            c->shrinkToggle = 0;
            if (runLen > 60) {
                if (k < c->savedLevel)
                    k = c->savedLevel;
                else if (k < c->baseLevel + 4 && q > 6 && average > 5)
                    k++;
            }
        }
        if (delta > kMarkEvery) {
            // Updated before the mark, which sends this total for context 0. Zeroing delta keeps
            // the second test below from marking again.
            counters.markedTotal = counters.primitiveTotal;
            c->monitor->mark(device);
            delta = 0;
            if (q < 2)
                cmFlushAll(&device->cm);
        }
        c->queueSum += q;
        c->previousQueueDepth = q;
        // Read again after the possible flush, so that a submission made by that flush is not
        // taken for a new one.
        counters.serialSeen = cm.submissions;
    }
    if (delta > kMarkAlways) {
        counters.markedTotal = counters.primitiveTotal;
        c->monitor->mark(device);
    }
    c->drawEvents++;
}

// Says yes outright for a backlog above 12. Below that, the backlog shifted by the level must
// exceed vertices times token bytes, 64 when there is no program: backlog 10 at level 5 gives 320,
// which beats 4 vertices (256) but not 6 (384).
uint32_t swvpTransformWorthwhile(const SwProgram *program, SwvpDrawContext *c, uint32_t vertexCount)
{
    if (!(c->mode & (SWVP_ADAPTIVE | SWVP_BACKLOG)))
        return 0;
    uint64_t v = 0;
    c->monitor->backlog(c->device, &v);
    const uint32_t b = program ? program->tokenBytes : 64;
    if (v > 12)
        return 1;
    return Shifted(v, c->level) > uint64_t(uint32_t(vertexCount * b)) ? 1 : 0;
}

// Weighs the backlog above the floor against the cost of the vertices. A backlog of 0x30000 gives
// u = 64, and level 5 makes that 2048: at cost 10, 200 vertices pass and 210 do not.
uint32_t swvpCullWorthwhile(const SwProgram *program, SwvpDrawContext *c, uint32_t vertexCount,
                            uint32_t indexCount)
{
    if (c->mode & SWVP_ALWAYS)
        return 1;
    if (c->holdOff) {
        c->holdOff--;
        return 0;
    }
    if (c->level == 0 || vertexCount < c->cullMinimumVertices || indexCount > 0x10000)
        return 0;
    uint64_t v = 0;
    c->monitor->backlog(c->device, &v);
    // Nothing is waiting on the GPU, so the next eight calls that get as far as the hold-off test
    // answer no without reading the fence.
    if (v == 0) {
        c->holdOff += 8;
        return 0;
    }
    if (v < kBacklogFloor)
        return 0;
    const uint64_t u = (v - kBacklogFloor) >> 10;
    const uint32_t b = program ? program->cost : 64;
    if (b > c->cullMaximumCost)
        return 0;
    return Shifted(u, c->level) > uint64_t(uint32_t(b * vertexCount)) ? 1 : 0;
}

namespace
{

// Appends the profiling line to the first of the two files that opens.
void WriteProfileLine(D3D9Device *device, const SwvpDrawContext *c)
{
    const __CmContext *first = device->cm.contextCount ? device->cm.contexts[0] : nullptr;
    const uint32_t submissions = first ? first->submissions : 0;
    char line[96];
    // The longest possible line fits in the 96 bytes, so the returned length is also the number of
    // bytes to write. Without a submission the ratio is printed as 0, avoiding a division by zero.
    const int length = std::snprintf(line, sizeof line, "SwCulling=%x ndraw/buffer=%d \n",
                                     device->options ? device->options->QxGDW_D3D_SwCulling : 0u,
                                     int(submissions ? c->drawEvents / submissions : 0));
    for (const char *path : {"z:\\swvs_prof.log", "c:\\swvs_prof.log"}) {
        HANDLE file = CreateFileA(path, FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        SetFilePointer(file, 0, nullptr, FILE_END);
        DWORD written = 0;
        WriteFile(file, line, DWORD(length), &written, nullptr);
        CloseHandle(file);
        return;
    }
}

} // namespace

void DestroySwCullState(D3D9Device *device)
{
    if (!device)
        return;
    // Fence memory belongs to the device and is released even if no record was made. The record's
    // fenceValue points into it, so the backlog must not be read after this.
    for (uint32_t i = 0; i < kMaxGpuContexts; i++)
        if (device->swFenceMemory[i]) {
            if (device->hw)
                hwCall(device->hw, kHwDestroyFenceMemory, DecisionWord(device->swFenceMemory[i]));
            device->swFenceMemory[i] = nullptr;
        }
    SwCullState *state = device->swCull;
    if (!state)
        return;
    SwvpDrawContext *c = state->context;
    for (HwResource *buffer : {c->dynamicVertexBuffer, c->dynamicIndexBuffer})
        if (buffer && device->hw)
            hwCall(device->hw, kHwDestroyResource, DecisionWord(buffer));
    c->dynamicVertexBuffer = c->dynamicIndexBuffer = nullptr;
    swvpDestroyPrograms(c);
    // The log line needs the counters and mode in the context, so it is written before the record
    // is freed. The bit is looked for in the saved mode too, as the active one may be reduced.
    if (c->mode & SWVP_PROFILE_LOG || c->savedMode & SWVP_PROFILE_LOG)
        WriteProfileLine(device, c);
    FreeRecord(device, state);
}
