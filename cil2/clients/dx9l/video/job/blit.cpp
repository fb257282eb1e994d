// The one routine that runs a video-engine job: the engine switched into
// its pass mode, the job's references, the units programmed and started,
// the waits on the sync registers, the engine restored and the work
// submitted. Also the zero fill of fresh job buffers.
#include <initializer_list>

#include "cm/cm.h"
#include "video/job/job_private.h"

namespace
{

using namespace videojob;

// Writes one video-engine job into the command stream and submits it. BuildVideoBlit checks the
// arguments, works out the unit words, reserves the dwords that VideoBlitDwords counts, and then
// writes everything through one cursor between entering and leaving the pass mode. The count and
// the emission are separate code over the same arguments, so a packet added to one must be added
// to the other. Buffer addresses are written as offsets and listed for patching at the place where
// they stand. FillVideoBuffer uses the same frame of pass mode, reservation and commit for its
// zero fill.
constexpr uint32_t kBlitEngine5 = 5, kBlitEngine7 = 7;

// VideoRegisters of one unit (byte addresses) and its reference kinds.
struct VideoBlitUnitRow {
    // firstPage is the first of a run of page registers, one for each 16 constants. A groupOf2 of
    // 0 means that the unit has no such pair, and the emission then skips it.
    uint32_t enable, control, mask, firstPage, pageKind, groupOf8, groupOf2, kernel, kernelKind;
    uint32_t routing, startBit;
};
constexpr VideoBlitUnitRow kVideoBlitUnits[kVideoUnits] = {
    {0x2910, 0x2920, 0x294C, 0x2A00, 75, 0x2990, 0x2A40, 0x2948, 75, 0, 4},
    {0x2914, 0x2A50, 0x2A7C, 0x2B30, 75, 0x2AC0, 0x2B70, 0x2A78, 24, 1, 8},
    {0x3400, 0x3410, 0x343C, 0x34D0, 36, 0x3480, 0, 0x3438, 33, 2, 4},
    {0x3404, 0x3550, 0x357C, 0x3630, 75, 0x35C0, 0, 0x3578, 75, 3, 8},
};
// Surface page registers of units 0/1 and 2/3, and the block before them.
constexpr uint32_t kVideoSurfacePageRegisters[2] = {0x29E0, 0x34B0};
constexpr uint32_t kVideoSurfaceBlocks[2] = {0x3800, 0x4550};
constexpr uint32_t kVideoSurfaceBlockValues[16] = {0x000492A0, 0, 0, 0, 0x100492A0, 0, 0,          0,
                                              0x000492A0, 0, 0x02000000, 0, 0x100492A0, 0, 0x02000000, 0};
constexpr uint32_t kVideoRoutingRegister = 0x2B80, kVideoSlotEnableRegister = 0x2B88, kVideoStartRegister = 0x2BB4;
constexpr uint32_t kVideoStartValue = 0x00040000;
constexpr uint32_t kVideoThreadRangeRegisters = 0x4000, kVideoSyncRegisters = 0x4020;
constexpr uint32_t kVideoModeRegister = 0x0000, kVideoPassModeWord = 0x34, kVideoNormalModeWord = 0x3C;
// A marker value written to a sync register and then waited for, which shows that the write has
// arrived.
constexpr uint32_t kVideoSyncClear = 0x2DEC;
// A page register covers 256 bytes and 16 constants, so one constant takes 16 bytes.
constexpr uint32_t kVideoThreadBytes = 64, kVideoPageBytes = 256;


// Both the dword count and the clearing loop use this number, so they agree on each chip.
uint32_t VideoSyncRegisterCount(const __CilDevice *device)
{
    const uint32_t chip = cilDeviceChipCode(device);
    return chip == kCilChip14 || chip == kCilChip16 ? 32 : 16;
}


// A register write of 'count' values from a byte address.
void VideoRegisters(uint32_t **at, uint32_t address, uint32_t count)
{
    // Writes the header alone; the caller must put exactly 'count' values after it. 16 values from
    // 0x3800 give 0x240F3800. The count must be at least 1, as count - 1 would wrap at 0.
    Put(at, 0x24000000u | (count - 1) << 16 | address);
}
void VideoRegister(uint32_t **at, uint32_t address, uint32_t value)
{
    VideoRegisters(at, address, 1);
    Put(at, value);
}

void VideoRange(uint32_t **at, uint32_t word)
{
    // Three dwords, the word and two zeros, which VideoBlitDwords counts as 3 for each range
    // packet.
    Put(at, word);
    Put(at, 0);
    Put(at, 0);
}


// Lists command dword 'at' for patching with a buffer's address + offset.
void VideoPatch(__CilDevice *device, uint32_t kind, uint32_t *at, const VideoBuffer *buffer, uint32_t offset,
           uint32_t write)
{
    // Adds no dword itself. 'at' is the place where the caller puts the offset next, so the call
    // comes before that Put, while the cursor still points there.
    if (device->cm)
        AddAllocationListEntry(kind, device->cm, at, Svc(buffer), 0, write, offset, 0);
}

// A fence and a wait on engine 5 (block 22, value 1) or 7 (block 5,
// value 4); on chip 14 the engine's fence counter advances and both take
// the chip-14 form.
void SyncVideoEngineOf(__CilDevice *device, uint32_t engine, uint32_t **at)
{
    if (Chip14(device)) {
        __CilEngineFences &f = device->fences;
        // The fence value is advanced first and copied as the value to wait for, so the wait
        // belongs to the fence emitted here.
        f.fenceValues[engine]++;
        f.waitValues[engine] = f.fenceValues[engine];
        engEmitFenceC14(device, engine, at);
        engEmitFlushC14(engine, device, at);
        return;
    }
    // Engine 5 gives 0x55360004 and engine 7 gives 0x55250004 as the third dword, each with its
    // own value before and after it.
    const uint32_t block = engine == kBlitEngine5 ? 22 : 5, value = engine == kBlitEngine5 ? 1 : 4;
    Put(at, 0x55000008);
    Put(at, value);
    Put(at, 0x55200004 | (block & 31) << 16);
    Put(at, value);
    Put(at, 0x18040000);
}
uint32_t VideoSyncDwords(const __CilDevice *device)
{
    // Must match what SyncVideoEngineOf emits: five Puts, or the two dwords of the chip-14 form.
    return Chip14(device) ? 2 : 5;
}

void SyncVideoEngines(__CilDevice *device, uint32_t **at)
{
    SyncVideoEngineOf(device, kBlitEngine7, at);
    SyncVideoEngineOf(device, kBlitEngine5, at);
}

// The wait until sync register index k holds v.
void VideoWaitSync(const __CilDevice *device, uint32_t k, uint32_t v, uint32_t **at)
{
    // For index 7 and the marker 0x2DEC chip 14 gets 0x44172DEC, one dword with just the low 16
    // bits of the value. The other chips get 0x19380000 and the full value, with the index taken
    // modulo 8.
    if (Chip14(device)) {
        Put(at, 0x44010000u | ((k + 4) & 15) << 17 | (v & 0xFFFF));
        return;
    }
    Put(at, (0x320u | (k & 7)) << 19);
    Put(at, v);
}
uint32_t VideoWaitDwords(const __CilDevice *device)
{
    return Chip14(device) ? 1 : 2;
}

uint32_t VideoUnitPages(const VideoBlitArgs *a, uint32_t u)
{
    // Rounded up: no constants need no page, 16 need one and 17 need two.
    return (a->constCount[u] + 15) / 16;
}

// The surface set of a pair: the one unit of it with a surface buffer, or
// -1 when none or both have one.
int VideoSurfaceSetUnit(const VideoBlitArgs *a, uint32_t pair)
{
    const bool first = a->surfaceBuffer[2 * pair] != nullptr, second = a->surfaceBuffer[2 * pair + 1] != nullptr;
    if (first == second)
        return -1;
    return int(first ? 2 * pair : 2 * pair + 1);
}

uint32_t VideoSurfacePageCount(uint32_t count)
{
    // At least one page even for a count of 0, since this is asked only when the pair has a
    // surface buffer. 17 surfaces take two pages, and more than 48 take four.
    return count > 48 ? 4 : count > 32 ? 3 : count > 16 ? 2 : 1;
}

bool VideoUnitRuns(const VideoBlitArgs *a, uint32_t u)
{
    return (a->unitMask >> u) & 1;
}

// The unit words of the running units: routing and slot enables across
// units (in unit order, so the last unit naming a slot keeps it), each
// unit's control word.
struct VideoUnitWords {
    uint32_t routing = 0, slotEnable = 0;
    uint32_t control[kVideoUnits] = {};
};

void PrepareVideoUnit(const VideoBlitArgs *a, uint32_t u, VideoUnitWords *w)
{
    // The page count sits in bits 8-12 and the unit's own control value in bits 13-19. With
    // control 1 and 17 constants the word is 0x04002200.
    w->control[u] = 0x04000000u | (a->unitControl[u] & 0x7F) << 13 | (VideoUnitPages(a, u) & 0x1F) << 8;
    for (uint32_t k = 0; k < 6; k++) {
        // Bits 0-5 of the slot mask name slots, and bits 8-10 switch the pairs 0-1, 2-3 and 4-5. A
        // mask of 0x103 uses slots 0 and 1; 0x003 uses none.
        const uint32_t pair = 0x100u << (k / 2);
        if (!((a->slotMask[u] >> k) & 1) || !(a->slotMask[u] & pair))
            continue;
        // The old two-bit code is cleared first. Otherwise units 1 and 2 naming the same slot
        // would combine to code 3, which is another unit's.
        w->routing = (w->routing & ~(3u << 2 * k)) | kVideoBlitUnits[u].routing << 2 * k;
        w->slotEnable = (w->slotEnable & ~(3u << 2 * k)) | 2u << 2 * k;
    }
}

// Runs before space is reserved, so a refused job leaves the command stream and the pass mode
// untouched. A missing job record is allowed and just means no references.
bool VideoJobRunnable(const VideoBlitArgs *a)
{
    if (a->job && a->job->referenceCount > kVideoJobMaxReferences)
        return false;
    if (a->job && a->job->referenceCount && !a->job->references)
        return false;
    for (uint32_t u = 0; u < kVideoUnits; u++) {
        // Checked for units that do not run as well, because VideoSurfaceSetUnit chooses by the
        // surface buffer and not by the unit mask.
        if (a->surfaceCount[u] > kVideoMaxSurfaces)
            return false;
        if (!VideoUnitRuns(a, u))
            continue;
        if (!a->programBuffer[u] || VideoUnitPages(a, u) > kVideoMaxConstPages || (a->constCount[u] && !a->constBuffer[u]))
            return false;
    }
    return true;
}

void VideoBlockGroup(uint32_t **at)
{
    // Ten dwords, one word and three range packets. The chip decides where the group goes, but it
    // is emitted once either way.
    Put(at, 0x54004801);
    VideoRange(at, 0x56002808);
    VideoRange(at, 0x56003840);
    VideoRange(at, 0x56003448);
}

} // namespace

// Entering takes 2 dwords and leaving takes 8, and callers reserve both. The command manager's
// context mode is switched along with the engine's, so each entry needs its leave in the same job.
void EmitVideoPassState(__CilDevice *device, uint32_t leave, uint32_t **cursor)
{
    if (!leave) {
        VideoRegister(cursor, kVideoModeRegister, kVideoPassModeWord);
        if (device->cm)
            cmSetAllContextsMode(device->cm, 0);
        return;
    }
    Put(cursor, 0x54001408);
    Put(cursor, 0x54001803);
    Put(cursor, 0x54001808);
    Put(cursor, 0x54001C03);
    VideoRegister(cursor, kVideoModeRegister, kVideoNormalModeWord);
    Put(cursor, 0x54001C04);
    Put(cursor, 0x54001804);
    if (device->cm)
        cmSetAllContextsMode(device->cm, 1);
}

// Counts what BuildVideoBlit writes, step by step in the same order. The result may be too large
// but never too small, since the space is reserved from it before the first dword.
uint32_t VideoBlitDwords(const __CilDevice *device, const VideoBlitArgs *a)
{
    const uint32_t sync = VideoSyncDwords(device), wait = VideoWaitDwords(device);
    uint32_t n = 6 + 2; // the two range packets, the pass mode
    if (a->job)
        n += VideoJobEmissionDwords(a->job); // references with their fences and waits
    n += sync + 4;                           // a sync, the routing words
    n += 10 + sync;                          // the block-control group and its sync
    for (uint32_t u = 0; u < 3; u++)
        n += VideoUnitRuns(a, u) ? 2 : 0;          // enable words
    n += 2 + 15;                             // the start register, five range packets
    n += 1 + VideoSyncRegisterCount(device) + wait + 5 + wait; // the sync clear
    for (uint32_t pair = 0; pair < 2; pair++) {
        const int s = VideoSurfaceSetUnit(a, pair);
        if (s >= 0)
            n += 17 + 2 * VideoSurfacePageCount(a->surfaceCount[s]);
    }
    for (uint32_t u = 0; u < kVideoUnits; u++) {
        if (!VideoUnitRuns(a, u))
            continue;
        n += 4 + (u == 3 ? 2 : 0) + 2;
        if (const uint32_t pages = VideoUnitPages(a, u))
            n += 1 + pages + 9 + (u < 2 ? 3 : 0);
    }
    // Both start words are counted, though a unit mask of 1 writes just one. This is where the
    // count can exceed the dwords written.
    n += 9 + 2 * sync + 2;                   // thread ranges, syncs, start words
    for (uint32_t i = 0; i < kVideoUnits; i++)
        n += a->waitValue[i] ? wait : 0;     // the job's waits
    n += 6 + 2 * sync + 10 + 8 + 2 * sync;   // ranges, syncs, disables, leaving the pass, syncs
    return n;
}

HRESULT BuildVideoBlit(__CilDevice *device, const VideoBlitArgs *a)
{
    if (!device->cm || !VideoJobRunnable(a))
        return E_FAIL;
    int surfaceUnit[2];
    for (uint32_t pair = 0; pair < 2; pair++)
        surfaceUnit[pair] = VideoSurfaceSetUnit(a, pair);
    // Routing and slot enables collect the bits of several units and are written before the
    // per-unit part, so they are worked out for all units beforehand.
    VideoUnitWords words;
    for (uint32_t u = 0; u < kVideoUnits; u++)
        if (VideoUnitRuns(a, u))
            PrepareVideoUnit(a, u, &words);

    const uint32_t reserve = VideoBlitDwords(device, a);
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    space.count = reserve;
    space.writePointer = &start;
    // Nothing has been written or switched at this point, so the job can still fail without
    // undoing anything.
    if (FAILED(cmGetSpace(device->cm, &space)) || !start)
        return E_FAIL;
    uint32_t *at = start;
    uint32_t **c = &at;
    const bool c14 = Chip14(device);

    VideoRange(c, 0x5600280C);
    VideoRange(c, 0x5600340C);
    EmitVideoPassState(device, 0, c);
    if (a->job)
        EmitVideoJobReferences(a->job, c);
    SyncVideoEngineOf(device, kBlitEngine5, c);
    VideoRegister(c, kVideoRoutingRegister, words.routing);
    VideoRegister(c, kVideoSlotEnableRegister, words.slotEnable);
    // Chip 14 takes the block-control group after the start register; the other chips take it
    // here, before the units are enabled.
    if (!c14) {
        VideoBlockGroup(c);
        SyncVideoEngineOf(device, kBlitEngine5, c);
    }
    // Units 0 to 2 are enabled here; unit 3 gets its enable word later, with its own registers.
    for (uint32_t u = 0; u < 3; u++)
        if (VideoUnitRuns(a, u))
            VideoRegister(c, kVideoBlitUnits[u].enable, 0x80000000u);
    VideoRegister(c, kVideoStartRegister, kVideoStartValue);
    if (c14) {
        VideoBlockGroup(c);
        SyncVideoEngineOf(device, kBlitEngine5, c);
    }
    for (uint32_t word : {0x56002820u, 0x5600280Cu, 0x5600340Cu, 0x56002818u, 0x56003418u})
        VideoRange(c, word);

    // Clear the sync registers the waits count in.
    const uint32_t syncCount = VideoSyncRegisterCount(device);
    // The marker goes into the first register and is awaited as index 4. The next write zeroes it
    // there and puts it into the fourth, awaited as index 7, so a wait index is four above the
    // register's position.
    VideoRegisters(c, kVideoSyncRegisters, syncCount);
    Put(c, kVideoSyncClear);
    for (uint32_t i = 1; i < syncCount; i++)
        Put(c, 0);
    VideoWaitSync(device, 4, kVideoSyncClear, c);
    VideoRegisters(c, kVideoSyncRegisters, 4);
    for (uint32_t v : {0u, 0u, 0u, kVideoSyncClear})
        Put(c, v);
    VideoWaitSync(device, 7, kVideoSyncClear, c);

    for (uint32_t pair = 0; pair < 2; pair++) {
        const int s = surfaceUnit[pair];
        if (s < 0)
            continue;
        VideoRegisters(c, kVideoSurfaceBlocks[pair], 16);
        for (uint32_t v : kVideoSurfaceBlockValues)
            Put(c, v);
        const uint32_t pages = VideoSurfacePageCount(a->surfaceCount[s]);
        for (uint32_t p = 0; p < pages; p++) {
            // Consecutive 256-byte pages: with a surface offset of 0x400 the second page register
            // gets 0x500. Each has its own header, hence the two dwords a page in the count.
            const uint32_t offset = a->surfaceOffset[s] + kVideoPageBytes * p;
            VideoRegisters(c, kVideoSurfacePageRegisters[pair] + 4 * p, 1);
            VideoPatch(device, kVideoReferenceKind, at, a->surfaceBuffer[s], offset, 0);
            Put(c, offset);
        }
    }

    for (uint32_t u = 0; u < kVideoUnits; u++) {
        if (!VideoUnitRuns(a, u))
            continue;
        const VideoBlitUnitRow &row = kVideoBlitUnits[u];
        VideoRegister(c, row.mask, 0x00FF0000);
        if (u == 3)
            VideoRegister(c, row.enable, 0x80000000u);
        VideoRegister(c, row.control, words.control[u]);
        // A unit without constants skips its page registers and the groups after them, just as the
        // count does.
        if (const uint32_t pages = VideoUnitPages(a, u)) {
            // One header covers all pages, unlike the surface pages, because the registers follow
            // each other.
            VideoRegisters(c, row.firstPage, pages);
            for (uint32_t i = 0; i < pages; i++) {
                const uint32_t offset = a->constOffset[u] + kVideoPageBytes * i;
                VideoPatch(device, row.pageKind, at, a->constBuffer[u], offset, 0);
                Put(c, offset);
            }
            VideoRegisters(c, row.groupOf8, 8);
            Put(c, 0x00000FFF);
            for (uint32_t i = 1; i < 8; i++)
                Put(c, 0);
            if (row.groupOf2) {
                VideoRegisters(c, row.groupOf2, 2);
                Put(c, 0);
                Put(c, 0);
            }
        }
        VideoRegisters(c, row.kernel, 1);
        VideoPatch(device, row.kernelKind, at, a->programBuffer[u], a->programOffset[u], 0);
        Put(c, a->programOffset[u]);
    }

    // Thread ranges: patched for every unit with a thread buffer, running or not.
    uint32_t *ranges = at;
    VideoRegisters(c, kVideoThreadRangeRegisters, 8);
    for (uint32_t u = 0; u < kVideoUnits; u++) {
        // A unit without a thread buffer gets zeros: the kernel driver takes
        // an unpatched address register only as "none".
        uint32_t first = 0, end = 0;
        if (a->threadBuffer[u]) {
            first = a->threadOffset[u];
            // The end is exclusive: offset 0x100 with 16 threads gives 0x100 to 0x500.
            end = first + kVideoThreadBytes * a->threadCount[u];
            VideoPatch(device, kVideoReferenceKind, ranges + 1 + 2 * u, a->threadBuffer[u], first, 0);
            VideoPatch(device, kVideoReferenceKind, ranges + 2 + 2 * u, a->threadBuffer[u], end, 0);
        }
        Put(c, first);
        Put(c, end);
    }
    SyncVideoEngines(device, c);
    // One start word for each pair of units with a running member. Unit mask 5 runs units 0 and 2
    // and gives 0x54002807 and 0x54003407.
    if (a->unitMask & 3)
        Put(c, 0x54002803u | (VideoUnitRuns(a, 0) ? 4 : 0) | (VideoUnitRuns(a, 1) ? 8 : 0));
    if (a->unitMask & 12)
        Put(c, 0x54003403u | (VideoUnitRuns(a, 2) ? 4 : 0) | (VideoUnitRuns(a, 3) ? 8 : 0));
    // A wait value of 0 means no wait. The values are looked at for all units, running or not, as
    // in the count.
    for (uint32_t i = 0; i < kVideoUnits; i++)
        if (a->waitValue[i])
            VideoWaitSync(device, a->waitRegister[i], a->waitValue[i], c);
    VideoRange(c, 0x5600280C);
    VideoRange(c, 0x5600340C);
    SyncVideoEngines(device, c);
    // The four unit enables and the start register are cleared whether or not the unit ran. The
    // syncs before this keep the units enabled until their work is done.
    for (uint32_t reg : {0x2910u, 0x2914u, 0x3400u, 0x3404u, kVideoStartRegister})
        VideoRegister(c, reg, 0);
    EmitVideoPassState(device, 1, c);
    SyncVideoEngines(device, c);

    // Commits the dwords actually written, which may be fewer than were reserved.
    cmCommit(device->cm, 0, uint32_t(at - start));
    // A submission the kernel refuses never ran: the job failed.
    const HRESULT flushed = device->simulatorMode ? cilFlushAllGpus(device) : cmFlushAll(device->cm);
    return FAILED(flushed) ? flushed : S_OK;
}

HRESULT FillVideoBuffer(__CilDevice *device, VideoBuffer *buffer)
{
    constexpr uint32_t kPage = 4096, kChunkPages = 2048;
    // Only whole pages are counted. A buffer below 4096 bytes needs no commands and returns S_OK
    // even without a command manager.
    const uint32_t pages = buffer->size / kPage;
    if (pages == 0)
        return S_OK;
    if (!device->cm)
        return E_FAIL;
    // A fill covers at most 2048 pages, 8 MB: 5000 pages take three fills of 2048, 2048 and 904
    // pages.
    const uint32_t chunks = (pages + kChunkPages - 1) / kChunkPages;
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    // Each fill takes 7 dwords of registers and a 5-dword packet. The other 13 are 2 to enter the
    // pass, 3 for the register pair and 8 to leave.
    space.count = 12 * chunks + 13;
    space.writePointer = &start;
    if (FAILED(cmGetSpace(device->cm, &space)) || !start)
        return E_FAIL;
    uint32_t *at = start;
    uint32_t **c = &at;
    EmitVideoPassState(device, 0, c);
    VideoRegisters(c, 0x59A4, 2);
    Put(c, 0);
    Put(c, 0);
    uint32_t done = 0, left = pages;
    while (left) {
        const uint32_t n = left < kChunkPages ? left : kChunkPages;
        VideoRegister(c, 0x6810, 0);
        VideoRegister(c, 0x6804, 0xFFFFFFFF);
        VideoRegisters(c, 0x6808, 2);
        Put(c, 0xFFFFFFFF);
        Put(c, 0xFFFFFFFF);
        // The list entry needs the start of the packet, and the cursor has moved past it by the
        // time the entry is added.
        uint32_t *fill = at;
        Put(c, 0x11F0A780);
        Put(c, buffer->gpuAddress + done);
        Put(c, 0x00501000);
        Put(c, 0);
        // The page count has 13 bits, enough for a full chunk: 2048 pages give 0x01000400.
        Put(c, (n & 0x1FFF) << 13 | 0x400);
        AddAllocationListEntry(2, device->cm, fill, Svc(buffer), 0, 1, done, 1);
        // 'done' advances in bytes, for the address and the patch offset, while 'left' counts
        // pages.
        done += n * kPage;
        left -= n;
    }
    EmitVideoPassState(device, 1, c);
    cmCommit(device->cm, 0, uint32_t(at - start));
    cmFlushAll(device->cm);
    return S_OK;
}
