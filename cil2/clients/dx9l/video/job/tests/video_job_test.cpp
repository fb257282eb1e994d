// Video jobs through the Direct3D 9 device on a started board with the
// kernel driver: job buffers and references, the job builder checked at the
// simulated video engine's record, the buffer fill and the kernel file.
#include <cstring>
#include <filesystem>
#include <memory>

#include "d3d9_triangles.h"
#include "driver_fixture.h"
#include "hw/resource.h"
#include "sim/d3dkmt_sim.h"
#include "sim/tiling.h"
#include "os/os.h"
#include "video/job/kernel_requests.h"
#include "video/job/video_job.h"
#include "video/overlay/overlay.h"
#include "video_kernels/video_kernels.h"

namespace
{

// Fill for fresh buffers. It differs from zero and from the small thread indices the probe kernel
// writes, so an untouched dword can be told from a written one.
constexpr uint32_t kPattern = 0xEEEEEEEE;

// Fixture with a created device, one job record and the buffers made through that job. Tests take
// buffers from Buffer, fill them with Write, let the builder submit, wait for idle and compare
// with Read and Gpu. TearDown relies on cil_ and job_.device naming the live device, so a test
// that recreates the device must set both again.
class VideoJobTest : public DriverTest
{
  protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so the failure has to be
        // asked for here before the device is used.
        if (HasFatalFailure())
            return;
        PutAppDatabase("QxDApp.cfg"); // the common layer's device reads its profile there
        ASSERT_EQ(OpenAndCreate(), S_OK);
        cil_ = Device()->hw->cil;
        job_.device = cil_;
        job_.bufferType = kVideoBufferProcessing;
        ASSERT_EQ(EnsureVideoJobReferences(&job_), S_OK);
        // Whatever the engine recorded during device creation is dropped, so a test sees the
        // starts and waits of its own jobs.
        engine_->Video().ClearRecord();
    }
    void TearDown() override
    {
        // cil_ is still null when SetUp stopped early; then there is nothing to free. Otherwise
        // buffers and references go first, while the device they belong to still exists.
        if (cil_) {
            for (auto &b : buffers_)
                FreeVideoBuffer(b.get(), &job_);
            ReleaseVideoJobReferences(&job_);
        }
        DriverTest::TearDown();
    }

    // The returned pointer stays owned by the fixture, which frees it in TearDown. A test may free
    // the buffer earlier, because a second free finds handle 0 and does nothing. The fill covers
    // whole dwords: a size of 4095 gets 1023 of them, 4092 bytes.
    VideoBuffer *Buffer(uint32_t size, uint32_t fill = kPattern)
    {
        buffers_.push_back(std::make_unique<VideoBuffer>());
        VideoBuffer *b = buffers_.back().get();
        *b = {};
        EXPECT_EQ(AllocVideoBuffer(b, &job_, size), S_OK);
        std::vector<uint32_t> words(size / 4, fill);
        Write(b, 0, words);
        return b;
    }
    // Locks with 0 instead of the discard flag 1, so that writes at different offsets of one
    // buffer add up, as the four program copies of the blit test need. The caller keeps offset
    // plus data within the buffer.
    void Write(VideoBuffer *b, uint32_t offset, const std::vector<uint32_t> &words)
    {
        void *cpu = nullptr;
        LockVideoBuffer(b, &cpu, &job_, 0);
        ASSERT_NE(cpu, nullptr);
        if (!words.empty())
            std::memcpy(static_cast<uint8_t *>(cpu) + offset, words.data(), words.size() * 4);
        UnlockVideoBuffer(&job_, b);
    }
    // Reads the allocation's bytes directly and not through a lock, so nothing here waits for the
    // engine: after a submission call WaitIdle first. Up to three trailing bytes that don't fill a
    // dword are left out.
    std::vector<uint32_t> Read(const VideoBuffer *b)
    {
        const std::vector<uint8_t> bytes = ReadAllocation(*b);
        std::vector<uint32_t> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
        return words;
    }
    void PutKernelFile(videokernels::Corruption corruption = videokernels::Corruption::None)
    {
        ASSERT_TRUE(videokernels::WriteKernelFile(SystemFile("QxvGPsh.hgp"), corruption));
    }
    bool Chip14() const { return cilDeviceChipCode(cil_) == kCilChip14; }
    // Where the graphics kernel placed a buffer: the address its patches give.
    static uint32_t Gpu(const VideoBuffer *b)
    {
        // The handle is a pointer to the service's allocation record carried as an integer. If
        // that record has a backing handle, the address is looked up through it, otherwise through
        // its own allocation handle; an allocation that isn't found gives 0.
        const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(b->handle));
        const simdxgk::Allocation *a =
            simdxgk::FindAllocation(svc->backingHandle ? svc->backingHandle : svc->allocationHandle);
        return a ? uint32_t(a->address) : 0;
    }

    __CilDevice *cil_ = nullptr;
    VideoJob job_ = {};
    // Held through pointers so that the VideoBuffer addresses given to tests and job references
    // survive growth of the vector.
    std::vector<std::unique_ptr<VideoBuffer>> buffers_;
};

// ---- Buffers and references ------------------------------------------------------------

TEST_F(VideoJobTest, BuffersAreAllocatedOnceFreedWholeAndLockedThroughTheirHandle)
{
    VideoBuffer *b = Buffer(4096);
    // The whole record is compared afterwards, so a second allocation that changed the handle, the
    // size or another field would show.
    const VideoBuffer before = *b;
    EXPECT_NE(before.handle, 0u);
    EXPECT_EQ(before.size, 4096u);
    EXPECT_EQ(AllocVideoBuffer(b, &job_, 65536), S_OK); // the size of an allocated buffer is ignored
    EXPECT_EQ(std::memcmp(&before, b, sizeof before), 0);

    VideoBuffer empty;
    // The filler makes a write to the record visible; with handle 0 the free has to leave the
    // other bytes at 0xAB.
    std::memset(&empty, 0xAB, sizeof empty);
    empty.handle = 0;
    const VideoBuffer emptyBefore = empty;
    EXPECT_EQ(FreeVideoBuffer(&empty, &job_), S_OK);
    EXPECT_EQ(std::memcmp(&emptyBefore, &empty, sizeof empty), 0) << "an empty record is not touched";

    // A discard lock keeps the handle the lock answered; the next lock works through it.
    void *cpu = nullptr;
    EXPECT_EQ(LockVideoBuffer(b, &cpu, &job_, 1), S_OK);
    ASSERT_NE(cpu, nullptr);
    static_cast<uint32_t *>(cpu)[3] = 0x1234;
    UnlockVideoBuffer(&job_, b);
    EXPECT_EQ(Read(b)[3], 0x1234u);

    EXPECT_EQ(FreeVideoBuffer(b, &job_), S_OK);
    const VideoBuffer zero = {};
    EXPECT_EQ(std::memcmp(&zero, b, sizeof zero), 0) << "a freed record is all zero";

    // Locking a record without an allocation gives a null pointer and 0.
    cpu = reinterpret_cast<void *>(1);
    EXPECT_EQ(LockVideoBuffer(b, &cpu, &job_, 0), S_OK);
    EXPECT_EQ(cpu, nullptr);
}

TEST_F(VideoJobTest, AFailedAllocationReleasesTheReferenceArray)
{
    VideoBuffer b = {};
    // Just under 2 GiB, a size this board is expected to refuse.
    EXPECT_TRUE(FAILED(AllocVideoBuffer(&b, &job_, 0x7FFFF000)));
    EXPECT_EQ(b.handle, 0u);
    // A failed allocation also takes the job's reference array with it. Code that goes on with the
    // same job must call EnsureVideoJobReferences before it records a reference.
    EXPECT_EQ(job_.references, nullptr);
    ASSERT_EQ(EnsureVideoJobReferences(&job_), S_OK); // the owner's next job allocates it again
    EXPECT_NE(job_.references, nullptr);
}

TEST_F(VideoJobTest, ResolutionAndTheSizeQueryFollowTheKinds)
{
    // With a null destination the call answers the size and writes nothing. An empty list takes 0;
    // otherwise the size is 16 plus 4 per reference, so one gives 20 and 1024 give 16 + 4096 =
    // 4112.
    EXPECT_EQ(EmitVideoJobReferences(&job_, nullptr), 0u);
    VideoBuffer holder = {}, target = {};
    uint32_t slots[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    // The two records stay unallocated, since this test resolves the references but doesn't submit
    // them. The last argument points at a pair of dwords: this reference takes slots 0 and 1, the
    // next one slots 2 and 3.
    AddVideoJobReference(&job_, &target, 16, 75, &holder, 0, &slots[0]);
    EXPECT_EQ(EmitVideoJobReferences(&job_, nullptr), 20u);
    AddVideoJobReference(&job_, &target, 32, 26, &holder, 8, &slots[2]);
    ResolveVideoJobReferences(&job_);
    const VideoJobReference &plain = job_.references[0], &surface = job_.references[1];
    EXPECT_EQ(plain.source, 0u) << "kind 75: the CPU's dword never reaches the packet";
    EXPECT_EQ(plain.sourceHigh, 0x22222222u);
    EXPECT_EQ(surface.source, 0x33333333u);
    EXPECT_EQ(surface.sourceHigh, 0x44444444u);
    EXPECT_EQ(plain.holderKind, 75u);
    EXPECT_EQ(surface.targetOffset, 32u);
    EXPECT_EQ(surface.holderOffset, 8u);
    // The count is set without entries behind it, which works because the size query depends on
    // the count alone. It must return to 0 before anything walks the list.
    job_.referenceCount = 1024;
    EXPECT_EQ(EmitVideoJobReferences(&job_, nullptr), 4112u);
    job_.referenceCount = 0;
}

TEST_F(VideoJobTest, AJobOfMoreThan1024ReferencesIsRefusedWithNothingWritten)
{
    VideoBuffer *holder = Buffer(65536);
    uint32_t slot[2] = {};
    // Recording reference 1025 is still accepted; the limit is enforced when the job is built. The
    // last holder offset is 8 * 1024 = 8192, well inside the 65536 bytes.
    for (uint32_t i = 0; i < 1025; i++)
        AddVideoJobReference(&job_, holder, 0, 75, holder, 8 * (i % 4096), slot);
    // Idle before the count is taken, so that packets of earlier work can't run later and look
    // like output of the refused job.
    ASSERT_TRUE(WaitIdle());
    const size_t ran = engine_->ExecutedPackets().size();
    VideoBlitArgs args = {};
    args.job = &job_;
    EXPECT_EQ(BuildVideoBlit(cil_, &args), E_FAIL);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(engine_->ExecutedPackets().size(), ran);
    // Empties the list by hand, so the job goes into teardown without the 1025 entries.
    job_.referenceCount = 0;
}

// A job whose submission the kernel refuses never ran: the builder says so
// instead of answering success.
TEST_F(VideoJobTest, AJobTheKernelRefusesIsReportedAsFailed)
{
    ASSERT_TRUE(WaitIdle());
    VideoBlitArgs args = {};
    args.job = &job_;
    // Arms exactly one failure of the render call. The wait above matters: work still under way
    // could otherwise use it up before the builder submits.
    simd3dkmt::FailNext(simd3dkmt::Thunk::Render, 1, STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(FAILED(BuildVideoBlit(cil_, &args)));
    // A count of 0 disarms the failure in case the builder did not reach the call. The same
    // arguments must then succeed, which shows that a refused submission doesn't spoil the device
    // for the next job.
    simd3dkmt::FailNext(simd3dkmt::Thunk::Render, 0, STATUS_SUCCESS);
    EXPECT_EQ(BuildVideoBlit(cil_, &args), S_OK);
    ASSERT_TRUE(WaitIdle());
}

// ---- The job builder --------------------------------------------------------------------

struct BlitCase {
    // Also the text that PrintTo gives for the case in test output.
    const char *name;
    // Bit u starts unit u; 0 builds a job that starts none.
    uint32_t unitMask;
    // With 0 the constant buffer pointer is null as well.
    uint32_t constCount;       // on every running unit
    // Independent of unitMask: a unit that doesn't run can own the surface buffer its pair uses.
    uint32_t surfaceMask;      // units with a surface buffer
    uint32_t surfaceCount;
    uint32_t threadOnlyMask;   // units that do not run but get a thread buffer
    // A value of 0 means no wait for that entry, whatever its register.
    uint32_t waits[4][2];      // {register, value}
    uint16_t deviceId;
};

// GoogleTest finds this overload through the argument's namespace and prints the name instead of
// the struct's raw bytes.
void PrintTo(const BlitCase &c, std::ostream *os)
{
    *os << c.name;
}

class VideoBlitTest : public VideoJobTest, public ::testing::WithParamInterface<BlitCase>
{
  protected:
    void SetUp() override
    {
        // The device id and the table format must be in place before the base SetUp, which starts
        // the board and creates the device with them.
        deviceId_ = GetParam().deviceId;
        if (deviceId_ != 0x6122)
            gartFormat_ = simhw::GartFormat::B;
        VideoJobTest::SetUp();
    }
};

uint32_t SurfacePages(uint32_t count)
{
    // Sixteen surfaces share a page and four pages are the maximum: 16 gives 1, 17 gives 2, 48
    // gives 3 and 49 gives 4.
    return count > 48 ? 4 : count > 32 ? 3 : count > 16 ? 2 : 1;
}

TEST_P(VideoBlitTest, ProgramsStartsAndWaitsAsTheEngineRecords)
{
    const BlitCase &c = GetParam();
    PutKernelFile();
    ASSERT_EQ(LoadVideoKernelTable(cil_), S_OK);
    const VideoKernelTable *table = cil_->videoKernelTable;
    // Kernel 0 of the table serves as the probe: each thread writes its index to the address in
    // dword 0 of its record. That makes both the start and the patched references visible in
    // memory.
    std::vector<uint32_t> probe(table->length[0] / 4);
    std::memcpy(probe.data(), table->code[0], table->length[0]);

    constexpr uint32_t kThreads = 3;
    // The sizes follow the offsets below. Constants lie 8192 apart, so four units need 32768;
    // surfaces lie 1024 apart, just enough for the four 256-byte pages that 49 surfaces take.
    VideoBuffer *program = Buffer(4096), *constants = Buffer(32768), *threads = Buffer(4096),
                *surfaces = Buffer(8192), *out = Buffer(4096);
    VideoBlitArgs a = {};
    a.unitMask = c.unitMask;
    a.job = &job_;
    void *threadCpu = nullptr;
    // The lock stays open through the loop because each reference keeps a CPU pointer into this
    // buffer.
    LockVideoBuffer(threads, &threadCpu, &job_, 1);
    ASSERT_NE(threadCpu, nullptr);
    for (uint32_t u = 0; u < kVideoUnits; u++) {
        const bool runs = (c.unitMask >> u) & 1;
        a.slotMask[u] = 0x10F;
        a.unitControl[u] = 32;
        if (runs) {
            a.programBuffer[u] = program;
            a.programOffset[u] = 256 * u;
            a.constBuffer[u] = c.constCount ? constants : nullptr;
            a.constCount[u] = c.constCount;
            a.constOffset[u] = 8192 * u;
        }
        // A unit outside unitMask can still get a thread buffer and references; its range is
        // programmed although no thread of it starts.
        if (runs || ((c.threadOnlyMask >> u) & 1)) {
            a.threadBuffer[u] = threads;
            a.threadOffset[u] = 1024 * u;
            a.threadCount[u] = kThreads;
            // Each thread record's dword 0: where the probe writes its index.
            for (uint32_t t = 0; t < kThreads; t++) {
                const uint32_t slot = 1024 * u + 64 * t;
                // Unit 2, thread 1 has its record at 2048 + 64 = 2112 and its target at 4 * 33 =
                // 132, so its index 1 must appear in dword 33 of out. Sixteen dwords per unit
                // leave a gap behind the three threads that must keep the pattern.
                AddVideoJobReference(&job_, out, 4 * (16 * u + t), 75, threads, slot,
                                     static_cast<uint8_t *>(threadCpu) + slot);
            }
        }
        // Set outside the runs test on purpose: with unit mask 4 and surface mask 8, unit 2 runs
        // with the surfaces that unit 3 supplies.
        if ((c.surfaceMask >> u) & 1) {
            a.surfaceBuffer[u] = surfaces;
            a.surfaceOffset[u] = 1024 * u;
            a.surfaceCount[u] = c.surfaceCount;
        }
        a.waitRegister[u] = c.waits[u][0];
        a.waitValue[u] = c.waits[u][1];
    }
    // Resolution reads the dwords behind the recorded CPU pointers, so it has to come before the
    // unlock.
    ResolveVideoJobReferences(&job_);
    UnlockVideoBuffer(&job_, threads);
    // The copies lie 256 bytes apart, which lets the kernel address in the record tell which
    // unit's program was used.
    for (uint32_t u = 0; u < kVideoUnits; u++)
        Write(program, 256 * u, probe);

    // Setup work is drained and the log cleared, so that the packet counts below belong to this
    // one build.
    ASSERT_TRUE(WaitIdle());
    engine_->ClearLog();
    // Taken before the build, because the builder's syncs advance these counters on chip 14.
    const uint32_t fence5 = cil_->fences.fenceValues[5], fence7 = cil_->fences.fenceValues[7];
    ASSERT_EQ(BuildVideoBlit(cil_, &a), S_OK);
    // A successful build consumes the references; the job can be recorded again at once.
    EXPECT_EQ(job_.referenceCount, 0u);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(engine_->Faults().empty());

    const simhw::VideoEngine &video = engine_->Video();
    // Units 0 and 1 share one start word, units 2 and 3 another. Mask 15 gives two words, mask 4
    // one and mask 0 none.
    const size_t startWords = ((c.unitMask & 3) ? 1 : 0) + ((c.unitMask & 12) ? 1 : 0);
    ASSERT_EQ(video.Starts().size(), startWords);
    uint32_t started = 0;
    for (const simhw::VideoStart &s : video.Starts()) {
        for (const simhw::VideoUnitRun &r : s.units) {
            const uint32_t u = r.unit;
            started |= 1u << u;
            SCOPED_TRACE("unit " + std::to_string(u));
            // The engine runs the program from a copy, so the address it used is traced back to
            // the source before it is compared.
            EXPECT_EQ(engine_->CopiedFrom(r.kernelAddress), Gpu(program) + 256 * u) << "through the kernel's copy";
            EXPECT_TRUE(r.modelRan);
            // Sixteen constants fill a 256-byte page: 16 need one page, 17 need two, 0 none. All
            // 16 address entries are compared, so entries behind the last page must be zero.
            const uint32_t pages = (c.constCount + 15) / 16;
            EXPECT_EQ(r.pages, pages);
            for (uint32_t i = 0; i < 16; i++)
                EXPECT_EQ(r.pageAddress[i], i < pages ? Gpu(constants) + 8192 * u + 256 * i : 0u) << i;
            EXPECT_EQ(r.threadStart, Gpu(threads) + 1024 * u);
            EXPECT_EQ(r.threads, kThreads);
            // The pair's surface set: only when exactly one unit of it has a
            // buffer (other pages keep what the 3D stages left there).
            const uint32_t pairMask = (c.surfaceMask >> (u & 2)) & 3;
            const int owner = pairMask == 1 ? int(u & 2) : pairMask == 2 ? int(u & 2) + 1 : -1;
            for (uint32_t p = 0; owner >= 0 && p < SurfacePages(c.surfaceCount); p++)
                EXPECT_EQ(r.surfacePages[p], Gpu(surfaces) + 1024 * uint32_t(owner) + 256 * p) << "page " << p;
        }
    }
    // Together with the number of start words this catches a unit that was left out or started
    // without being asked for.
    EXPECT_EQ(started, c.unitMask);
    // The surface blocks written: one per pair with exactly one surface buffer.
    for (uint32_t pair = 0; pair < 2; pair++) {
        const uint32_t pairMask = (c.surfaceMask >> (2 * pair)) & 3;
        const uint32_t block = pair ? 0x4550 : 0x3800;
        size_t written = 0, pages = 0;
        // Every register write of the job is matched by its exact header, so a block written twice
        // or for the wrong pair fails. Both units of a pair with surfaces count like none: mask 3
        // expects no block and no page. A single owner with 33 surfaces expects one block and
        // three pages.
        for (const auto &p : engine_->Executed(simhw::PacketKind::RegisterWrite)) {
            written += p.header() == (0x240F0000u | block);
            for (uint32_t page = 0; page < 4; page++)
                pages += p.header() == (0x24000000u | ((pair ? 0x34B0 : 0x29E0) + 4 * page));
        }
        const bool one = pairMask == 1 || pairMask == 2;
        EXPECT_EQ(written, one ? 1u : 0u) << "pair " << pair;
        EXPECT_EQ(pages, one ? SurfacePages(c.surfaceCount) : 0u) << "pair " << pair;
    }

    // The probe's writes land where each thread's reference pointed.
    const std::vector<uint32_t> written = Read(out);
    // Looks at 16 dwords per unit, beyond the three threads, so a write by an idle unit or by a
    // fourth thread shows up as a lost pattern.
    for (uint32_t u = 0; u < kVideoUnits; u++)
        for (uint32_t t = 0; t < 16; t++) {
            const bool ran = ((c.unitMask >> u) & 1) && t < kThreads;
            EXPECT_EQ(written[16 * u + t], ran ? t : kPattern) << "unit " << u << " dword " << t;
        }
    // A unit that does not run still gets its thread range patched.
    for (uint32_t u = 0; u < kVideoUnits; u++)
        if ((c.threadOnlyMask >> u) & 1) {
            // Start and end registers come in pairs 8 bytes apart. The end is the first byte
            // behind the last record: three records of 64 bytes put it 192 after the start.
            EXPECT_EQ(engine_->EngineRegister(0x4000 + 8 * u), Gpu(threads) + 1024 * u);
            EXPECT_EQ(engine_->EngineRegister(0x4004 + 8 * u), Gpu(threads) + 1024 * u + 64 * kThreads);
        }

    // The waits: the sync clear's two, then the job's in entry order.
    std::vector<std::pair<uint32_t, uint32_t>> expected = {{4, 0x2DEC}, {7, 0x2DEC}};
    // An entry with value 0 adds nothing. In the case {6, 0}, {4, 3} just the wait on register 4
    // is expected after the two of the sync clear.
    for (uint32_t i = 0; i < 4; i++)
        if (c.waits[i][1])
            expected.push_back({c.waits[i][0], c.waits[i][1]});
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    // Chip 14 waits through engine codes 8 to 11, which are mapped back to registers 4 to 7; other
    // codes are skipped. The other chip's waits come from the video record with the register index
    // as it is.
    if (Chip14()) {
        for (const auto &[code, value] : engine_->EngineWaits())
            if (code >= 8 && code <= 11)
                seen.push_back({code - 4, value});
        // Every sync advances the engine's counter: five of engine 5, three of engine 7.
        EXPECT_EQ(cil_->fences.fenceValues[5], fence5 + 5);
        EXPECT_EQ(cil_->fences.fenceValues[7], fence7 + 3);
    } else {
        for (const simhw::VideoSyncWait &w : video.Waits())
            seen.push_back({w.index, w.value});
        EXPECT_EQ(cil_->fences.fenceValues[5], fence5);
    }
    // Comparing the two lists whole checks the order of the waits as well as their values.
    EXPECT_EQ(seen, expected);

    // The sync clear covers all 32 registers on chips 14 and 16; the
    // block-control group comes after the start register on chip 14 only.
    size_t clears = 0, groupAt = 0, startAt = 0, at = 0;
    for (const auto &p : engine_->ExecutedPackets()) {
        // Positions count from 1, so 0 can stand for a packet that was not found. Only the first
        // match of each is kept, and both must exist before their order is compared.
        at++;
        // The field at bit 16 holds the register count less one: 31 there means the 32 registers
        // from 0x4020 in a single write.
        clears += p.kind == simhw::PacketKind::RegisterWrite && p.header() == (0x24000000u | 31u << 16 | 0x4020);
        if (p.header() == 0x54004801 && !groupAt)
            groupAt = at;
        if (p.header() == 0x24002BB4 && !startAt)
            startAt = at;
    }
    EXPECT_EQ(clears, 1u);
    ASSERT_TRUE(groupAt && startAt);
    EXPECT_EQ(groupAt > startAt, Chip14());

    // The engine is left out of the pass with every unit disabled.
    EXPECT_EQ(engine_->EngineRegister(0x0000), 0x3Cu);
    for (uint32_t reg : {0x2910u, 0x2914u, 0x3400u, 0x3404u, 0x2BB4u})
        EXPECT_EQ(engine_->EngineRegister(reg), 0u) << std::hex << reg;
    EXPECT_EQ(engine_->EngineRegister(0x4020), 0u);
    EXPECT_EQ(engine_->EngineRegister(0x402C), 0x2DECu);
}

// Thread records are memory user mode writes after any check: the address a
// kernel takes from one reaches only the submission's own allocations, and
// an address outside them is dropped without stopping the engine.
struct HostileRecordCase {
    const char *name;
    // Otherwise the address lies in the output buffer, which the job does reference.
    bool aimAtVictim; // dword 0 names an allocation the job does not reference
};

void PrintTo(const HostileRecordCase &c, std::ostream *os)
{
    *os << c.name;
}

class HostileRecordTest : public VideoJobTest, public ::testing::WithParamInterface<HostileRecordCase>
{
};

TEST_P(HostileRecordTest, AnAddressWrittenByTheCpuReachesOnlyTheJobsAllocations)
{
    // Two threads run the probe on one unit. Thread 0 gets its target through a reference, thread
    // 1 through an address the CPU stored, and the contents of both buffers tell which writes
    // arrived.
    const HostileRecordCase &c = GetParam();
    PutKernelFile();
    ASSERT_EQ(LoadVideoKernelTable(cil_), S_OK);
    const VideoKernelTable *table = cil_->videoKernelTable;
    std::vector<uint32_t> probe(table->length[0] / 4);
    std::memcpy(probe.data(), table->code[0], table->length[0]);

    VideoBuffer *program = Buffer(4096), *threads = Buffer(4096), *out = Buffer(4096), *victim = Buffer(4096);
    Write(program, 0, probe);
    VideoBlitArgs a = {};
    a.unitMask = 1;
    a.job = &job_;
    a.slotMask[0] = 0x10F;
    a.unitControl[0] = 32;
    a.programBuffer[0] = program;
    a.threadBuffer[0] = threads;
    // Two records, at offsets 0 and 64; the second one gets no reference.
    a.threadCount[0] = 2;
    void *threadCpu = nullptr;
    LockVideoBuffer(threads, &threadCpu, &job_, 1);
    ASSERT_NE(threadCpu, nullptr);
    // Thread 0 through a patched reference; thread 1's address written
    // straight into its record by the CPU.
    AddVideoJobReference(&job_, out, 0, 75, threads, 0, threadCpu);
    // Inside the job the address is dword 1 of out, where thread 1 should leave its index 1.
    // Otherwise it is dword 4 of victim, a buffer that appears neither in the arguments nor in the
    // references.
    const uint32_t target = c.aimAtVictim ? Gpu(victim) + 16 : Gpu(out) + 4;
    std::memcpy(static_cast<uint8_t *>(threadCpu) + 64, &target, 4);
    ResolveVideoJobReferences(&job_);
    UnlockVideoBuffer(&job_, threads);

    ASSERT_TRUE(WaitIdle());
    engine_->ClearLog();
    ASSERT_EQ(BuildVideoBlit(cil_, &a), S_OK);
    ASSERT_TRUE(WaitIdle());

    const std::vector<uint32_t> written = Read(out), untouched = Read(victim);
    // The buffer was filled with the pattern, so a 0 here proves that thread 0 did write its
    // index.
    EXPECT_EQ(written[0], 0u) << "the patched reference";
    EXPECT_EQ(written[1], c.aimAtVictim ? kPattern : 1u);
    for (size_t i = 0; i < untouched.size(); i++)
        ASSERT_EQ(untouched[i], kPattern) << "victim dword " << i;
    EXPECT_TRUE(engine_->Faults().empty()) << "the job goes on";
    ASSERT_EQ(engine_->Video().Starts().size(), 1u);
    // The dropped write is counted in the start's record, which separates a write that was refused
    // from a thread that did not run.
    EXPECT_EQ(engine_->Video().Starts()[0].reachDropped, c.aimAtVictim ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileRecordTest,
                         ::testing::Values(HostileRecordCase{"InsideTheJob", false},
                                           HostileRecordCase{"AtAnotherAllocation", true}));

// The counts sit at the page limits: constants 0, 1, 16, 17 and 256, surfaces 16, 17, 33, 48 and
// 49. FortyEightSurfaces gives the buffer to unit 3 while unit 2 runs, and the thread-only mask
// 0xA picks units 1 and 3. The two device ids cover both forms of the wait and both packet orders.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoBlitTest,
    ::testing::Values(BlitCase{"NoUnit", 0, 0, 0, 0, 0, {}, 0x6122},
                      BlitCase{"Unit0", 1, 1, 0, 0, 0, {{4, 3}}, 0x6122},
                      BlitCase{"Unit1NoConstants", 2, 0, 0, 0, 0, {}, 0x6122},
                      BlitCase{"Unit2SixteenConstants", 4, 16, 0, 0, 0, {{5, 3}}, 0x6122},
                      BlitCase{"Unit3SeventeenConstants", 8, 17, 0, 0, 0, {}, 0x6122},
                      BlitCase{"AllUnitsBothPairsWithOneSurfaceSet", 15, 256, 0x5, 16, 0, {{4, 3}, {0, 0}, {5, 3}}, 0x6122},
                      BlitCase{"SeventeenSurfaces", 1, 1, 0x1, 17, 0, {}, 0x6122},
                      BlitCase{"FortyEightSurfaces", 4, 1, 0x8, 48, 0, {}, 0x6122},
                      BlitCase{"FortyNineSurfaces", 2, 1, 0x2, 49, 0, {}, 0x6122},
                      BlitCase{"BothUnitsOfAPairWithSurfaces", 3, 1, 0x3, 16, 0, {}, 0x6122},
                      BlitCase{"ThreadsOfAUnitThatDoesNotRun", 1, 1, 0, 0, 0xA, {}, 0x6122},
                      BlitCase{"WaitValueZeroIsNoWait", 1, 1, 0, 0, 0, {{6, 0}, {4, 3}}, 0x6122},
                      BlitCase{"OtherChipUnit0", 1, 1, 0, 0, 0, {{4, 3}}, 0x9060},
                      BlitCase{"OtherChipAllUnits", 15, 17, 0x2, 33, 0x0, {{4, 3}, {5, 3}, {6, 1}, {7, 2}}, 0x9060}));

// ---- The fill --------------------------------------------------------------------------

TEST_F(VideoJobTest, FillZeroesWholePagesOneCommandPer2048)
{
    // Counts the fill commands run so far by their header, leaving other blits out.
    auto fills = [&] {
        size_t n = 0;
        for (const auto &p : engine_->Executed(simhw::PacketKind::Blit))
            n += p.header() == 0x11F0A780;
        return n;
    };
    // One byte short of a page: there is no whole page to fill, so success comes without a command
    // and the pattern stays.
    VideoBuffer *small = Buffer(4095);
    ASSERT_TRUE(WaitIdle());
    // The baseline also serves as the index of the first new command further down.
    const size_t before = fills();
    EXPECT_EQ(FillVideoBuffer(cil_, small), S_OK);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(fills(), before);
    for (uint32_t w : Read(small))
        ASSERT_EQ(w, kPattern);

    // 8 MiB + 4096 bytes are 2049 pages, one more than a command takes, so the fill needs two. The
    // extra 100 bytes form a partial page that the fill leaves alone.
    constexpr uint32_t kBig = 8 * 1024 * 1024 + 4096;
    VideoBuffer *big = Buffer(kBig + 100);
    EXPECT_EQ(FillVideoBuffer(cil_, big), S_OK);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(engine_->Faults().empty());
    std::vector<simhw::ExecutedPacket> commands;
    for (const auto &p : engine_->Executed(simhw::PacketKind::Blit))
        if (p.header() == 0x11F0A780)
            commands.push_back(p);
    ASSERT_EQ(commands.size(), before + 2);
    // The page count sits from bit 13 up: 2048 in the first command, the remaining 1 in the
    // second.
    EXPECT_EQ(commands[before].words[4], 2048u << 13 | 0x400);
    EXPECT_EQ(commands[before + 1].words[4], 1u << 13 | 0x400);
    // The second command continues where the first ended, 2048 * 4096 bytes into the buffer.
    EXPECT_EQ(commands[before + 1].words[1], Gpu(big) + 8u * 1024 * 1024);
    const std::vector<uint32_t> words = Read(big);
    for (uint32_t i = 0; i < kBig / 4; i++)
        ASSERT_EQ(words[i], 0u) << i;
    for (uint32_t i = kBig / 4; i < words.size(); i++)
        ASSERT_EQ(words[i], kPattern) << "the partial last page is kept, dword " << i;
}

// ---- The kernel file --------------------------------------------------------------------

TEST_F(VideoJobTest, KernelFileRoundTripsAndASecondLoadReadsNothing)
{
    PutKernelFile();
    ASSERT_EQ(LoadVideoKernelTable(cil_), S_OK);
    const VideoKernelTable *table = cil_->videoKernelTable;
    ASSERT_NE(table, nullptr);
    for (uint32_t k = 0; k < kVideoKernelCount; k++) {
        // The expected image is generated again instead of being read from the file, so a shifted
        // offset or a wrong length in the loader shows for each kernel.
        const std::vector<uint8_t> image = videokernels::KernelImage(k);
        ASSERT_EQ(table->length[k], image.size()) << k;
        ASSERT_EQ(std::memcmp(table->code[k], image.data(), image.size()), 0) << k;
    }
    // With the file gone a second load can succeed only through the table the device already
    // holds, and the pointer must be the same one.
    std::filesystem::remove(SystemFile("QxvGPsh.hgp"));
    EXPECT_EQ(LoadVideoKernelTable(cil_), S_OK);
    EXPECT_EQ(cil_->videoKernelTable, table);
}

// The hardware device's destruction frees the table: its two blocks (the
// record and the image) go with the device's own.
TEST_F(VideoJobTest, TheDevicesDestructionFreesTheKernelTable)
{
    PutKernelFile();
    // Released before the first count, so the array's memory doesn't enter the comparison, and
    // while the device it was made with still exists.
    ReleaseVideoJobReferences(&job_);
    const uint32_t plain = simwin32::TotalHeapLiveBlocks();
    ASSERT_EQ(runtime_->DestroyDevice(), S_OK);
    // What the destruction of a device without a table frees. This is the baseline for the same
    // measurement with a table below.
    const uint32_t freedPlain = plain - simwin32::TotalHeapLiveBlocks();
    ASSERT_EQ(runtime_->CreateDevice(), S_OK);
    // The old pointer died with its device. TearDown uses both fields, so they must follow each
    // new device.
    cil_ = Device()->hw->cil;
    job_.device = cil_;
    const uint32_t before = simwin32::TotalHeapLiveBlocks();
    ASSERT_EQ(LoadVideoKernelTable(cil_), S_OK);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), before + 2);
    ASSERT_EQ(runtime_->DestroyDevice(), S_OK);
    // The same destruction with a table loaded has to free exactly two blocks more; fewer would
    // mean that the table outlives its device.
    EXPECT_EQ(before + 2 - simwin32::TotalHeapLiveBlocks(), freedPlain + 2);
    // TearDown expects a live device, so one is created again after the measurement.
    ASSERT_EQ(runtime_->CreateDevice(), S_OK);
    cil_ = Device()->hw->cil;
    job_.device = cil_;
}

// The parameter is the kind of damage written into the kernel file.
class KernelFileRefusalTest : public VideoJobTest, public ::testing::WithParamInterface<videokernels::Corruption>
{
};

TEST_P(KernelFileRefusalTest, LeavesNoTableAndNothingAllocated)
{
    PutKernelFile(GetParam());
    // The refusal must leave the table pointer null, because a non-null pointer is what makes
    // later loads skip the file.
    EXPECT_EQ(LoadVideoKernelTable(cil_), E_FAIL);
    EXPECT_EQ(cil_->videoKernelTable, nullptr);
    // The next creation tries again and takes a sound file.
    PutKernelFile();
    EXPECT_EQ(LoadVideoKernelTable(cil_), S_OK);
}

TEST_F(VideoJobTest, AMissingKernelFileLeavesNoTable)
{
    // Removing a file that doesn't exist is no error, so this holds whether or not one was there.
    std::filesystem::remove(SystemFile("QxvGPsh.hgp"));
    EXPECT_EQ(LoadVideoKernelTable(cil_), E_FAIL);
    EXPECT_EQ(cil_->videoKernelTable, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Corrupt, KernelFileRefusalTest,
                         ::testing::Values(videokernels::Corruption::Truncated,
                                           videokernels::Corruption::UnalignedLength,
                                           videokernels::Corruption::LengthOverflow,
                                           videokernels::Corruption::ShortHeader));

// ---- The kernel requests ------------------------------------------------------------

class VideoRequestTest : public VideoJobTest
{
  protected:
    // The video escapes of one command the driver sent since the last clear.
    size_t Sent(uint32_t command) const
    {
        size_t n = 0;
        // The size is tested first, so the command word is looked at only in packets that are
        // video escapes and did carry words.
        for (const simd3d9::EscapeEntry &e : runtime_->Escapes())
            n += e.size == sizeof(QxgmVideoEscape) && !e.words.empty() && e.words[0] == command;
        return n;
    }
    // The kernel's table of session slots (command 25): 15 words per slot.
    std::vector<uint32_t> SlotTable()
    {
        // Eight slots of 15 words are 120 words or 480 bytes, the OutputSize below. The filler
        // shows entries the kernel did not write.
        std::vector<uint32_t> table(120, 0xEEEEEEEE);
        QxgmVideoEscape packet = {};
        packet.Command = 25;
        // The address travels as a 32-bit number, and the answer comes back into this same buffer.
        packet.InputBuffer = uint32_t(reinterpret_cast<uintptr_t>(table.data()));
        packet.OutputSize = 480;
        const __CilEscapeRequest request = {cil_->cm, 0, 0, &packet, sizeof packet};
        EXPECT_EQ(SendEscape(&request), S_OK);
        return table;
    }
    // Sends one session operation and gives back the kernel's record. The fill marks the stream
    // words, so that a later SlotTable shows which request a slot holds.
    VideoSessionRecord Session(uint32_t operation, uint32_t slot, uint32_t fill)
    {
        VideoSessionRecord in;
        for (uint32_t &w : in.stream)
            w = fill;
        // With -1 the record is taken as a session operation. The sessions test sends 0 instead
        // and finds the slots unchanged.
        in.presentationCount = -1;
        // One more than the fill, so this word can't be confused with the stream words next to it.
        in.streamWord = fill + 1;
        in.operation = operation;
        in.slot = slot;
        VideoSessionRecord out = {};
        EXPECT_EQ(UpdateVideoSession(cil_, &in, &out), S_OK);
        return out;
    }
};

TEST_F(VideoRequestTest, SessionsRegisterAtDword14UpdateAndRelease)
{
    // 0xFFFFFFFF asks for a free slot; the slot the kernel chose comes back in the answer.
    const VideoSessionRecord first = Session(kVideoSessionRegister, 0xFFFFFFFF, 0x10);
    const VideoSessionRecord second = Session(kVideoSessionRegister, 0xFFFFFFFF, 0x20);
    EXPECT_EQ(first.slot, 0u);
    EXPECT_EQ(second.slot, 1u);
    Session(kVideoSessionUpdate, second.slot, 0x30);
    std::vector<uint32_t> table = SlotTable();
    // Slot s begins at word 15 * s, so slot 1 holds words 15 to 29. The value 0x30 shows that the
    // update replaced the 0x20 of the registration.
    EXPECT_EQ(table[15 * 1 + 0], 0x30u);
    EXPECT_EQ(table[15 * 1 + 10], 0x30u);
    EXPECT_EQ(table[15 * 1 + 12], 0x31u) << "the stream word behind the presentation count";

    // A presentation count only resets the kernel's count: the slots stay.
    VideoSessionRecord count = {};
    count.presentationCount = 0;
    VideoSessionRecord answer;
    EXPECT_EQ(UpdateVideoSession(cil_, &count, &answer), S_OK);
    // Slots 0 and 1 are still held, so the next registration must get 2.
    EXPECT_EQ(Session(kVideoSessionRegister, 0xFFFFFFFF, 0x40).slot, 2u);

    Session(kVideoSessionUnregister, first.slot, 0);
    EXPECT_EQ(Session(kVideoSessionRegister, 0xFFFFFFFF, 0x50).slot, 0u) << "the first free slot again";
    // Slots 0, 1 and 2 are taken again at this point; five more fill 3 to 7. The ninth request
    // gets 0xFFFFFFFF in the slot field while the call itself still succeeds, so callers have to
    // look at the slot.
    for (uint32_t i = 0; i < 5; i++)
        Session(kVideoSessionRegister, 0xFFFFFFFF, 0x60);
    EXPECT_EQ(Session(kVideoSessionRegister, 0xFFFFFFFF, 0x70).slot, 0xFFFFFFFFu) << "all eight taken";
    // Gives back all eight slots, so that none stays registered behind the test.
    for (uint32_t slot = 0; slot < 8; slot++)
        Session(kVideoSessionUnregister, slot, 0);
}

TEST_F(VideoRequestTest, MmioFlipStatusIsStoredAndWithoutTheProfileFlagTornDown)
{
    // Start values that differ from the kernel's answer, so the checks below prove that the answer
    // was stored.
    cil_->options.QxGDW_TintoraColor = 0x12345678;
    cil_->options.QxGDW_TonalAdjustment = 0;
    cil_->mmioFlipEnabled = 1;
    // A presenter's state record without an overlay, as the presenter makes it.
    const auto presenter = [] {
        void *block = nullptr;
        EXPECT_EQ(osAllocMem(sizeof(MmioFlipPresenter), osTag("DQx "), &block), kOsOk);
        std::memset(block, 0, sizeof(MmioFlipPresenter));
        return block;
    };
    cil_->mmioFlipState = presenter();
    runtime_->ClearEscapes();
    EXPECT_EQ(RefreshMmioFlipState(cil_, 0), S_OK);
    EXPECT_EQ(Sent(3), 1u);
    EXPECT_EQ(cil_->options.QxGDW_TintoraColor, 0x80808080u) << "the kernel's default";
    EXPECT_EQ(cil_->options.QxGDW_TonalAdjustment, 0x1EE11Eu);
    EXPECT_EQ(cil_->mmioFlipEnabled, 0u) << "the profile has no MMIO-flip flag";
    EXPECT_EQ(cil_->mmioFlipState, nullptr) << "enabled before, disabled now: torn down";

    // 'keep' gives the word back: still enabled, nothing torn down.
    cil_->mmioFlipEnabled = 1;
    // With 'keep' set the record survives the call, so this time the test still owns it.
    void *record = presenter();
    cil_->mmioFlipState = record;
    EXPECT_EQ(RefreshMmioFlipState(cil_, 1), S_OK);
    EXPECT_EQ(cil_->mmioFlipEnabled, 1u);
    EXPECT_EQ(cil_->mmioFlipState, record);
    // Detached from the device before it is freed, so the device's own destruction doesn't meet a
    // dangling pointer.
    cil_->mmioFlipState = nullptr;
    cil_->mmioFlipEnabled = 0;
    osFreeMem(record);
}

TEST_F(VideoRequestTest, WithVideoEscapesOffNothingReachesTheKernel)
{
    runtime_->ClearEscapes();
    // A global switch and not a device option. The results go into locals and the switch is put
    // back before anything is checked, so that later tests don't run with escapes off.
    cilVideoEscapesOff = 1;
    cil_->options.QxGDW_TintoraColor = 0x12345678;
    PlaybackGrant grant;
    const HRESULT playback = RequestVideoPlayback(cil_, &grant, 0);
    const HRESULT refresh = RefreshMmioFlipState(cil_, 0);
    cilVideoEscapesOff = 0;
    // The two calls treat the switch differently: the playback request reports an error, the
    // refresh succeeds and leaves the options as they were.
    EXPECT_EQ(playback, E_INVALIDARG);
    EXPECT_EQ(refresh, S_OK);
    EXPECT_EQ(cil_->options.QxGDW_TintoraColor, 0x12345678u);
    EXPECT_EQ(Sent(13) + Sent(3), 0u);
    // With them on the kernel answers; a refusal is no error.
    EXPECT_EQ(RequestVideoPlayback(cil_, &grant, 0), S_OK);
    EXPECT_EQ(Sent(13), 1u);
}

class PresentParamsTest : public VideoRequestTest, public ::testing::WithParamInterface<uint32_t>
{
  protected:
    // Set in the constructor, which runs before SetUp, so the device is already created under this
    // profile.
    PresentParamsTest() { appId_ = GetParam(); }
};

TEST_P(PresentParamsTest, Profile324KeepsItsHeldSurfacesAndCountsFlipBuffers)
{
    const bool profile324 = GetParam() == 324;
    // The records on their way to the kernel (which answers them).
    std::vector<VideoPresentParams> records;
    // The hook copies each record while the call is under way, since the pointer is valid only
    // then, and returns false so that the kernel still answers. The size is compared before the
    // packet's fields are read, because other escapes pass through here too.
    runtime_->escapeAnswer = [&](void *data, UINT size, HRESULT *) {
        const auto *packet = static_cast<const QxgmVideoEscape *>(data);
        if (size == sizeof(QxgmVideoEscape) && packet->Command == 21 && packet->InputSize == 16)
            records.push_back(*reinterpret_cast<const VideoPresentParams *>(uintptr_t(packet->InputBuffer)));
        return false;
    };
    runtime_->ClearEscapes();
    const uint32_t held = 0x10000000, free = 0;
    // Success is answered under both profiles, although 324 sends nothing for a held surface. The
    // free surface and the null pointer are sent under both, which makes two records for 324 and
    // three otherwise.
    EXPECT_EQ(SetVideoPresentParams(&held, cil_), S_OK);
    EXPECT_EQ(Sent(21), profile324 ? 0u : 1u);
    EXPECT_EQ(SetVideoPresentParams(&free, cil_), S_OK);
    EXPECT_EQ(SetVideoPresentParams(nullptr, cil_), S_OK);
    EXPECT_EQ(Sent(21), profile324 ? 2u : 3u);
    // The hook refers to locals of this test and must be gone before they are.
    runtime_->escapeAnswer = nullptr;
    ASSERT_EQ(records.size(), profile324 ? 2u : 3u);
    for (const VideoPresentParams &r : records) {
        EXPECT_EQ(r.flipBuffers, profile324 ? 4u : 5u);
        EXPECT_EQ(r.frameRate, 30u);
        EXPECT_EQ(r.reserved, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, PresentParamsTest, ::testing::Values(324u, 7u));

TEST(UploadInlineReservation, TwelveDwordsPerStartedMebibyte)
{
    // The size is rounded up to whole mebibytes: a single byte costs as much as a full one, and
    // one byte more than that starts the next 12.
    EXPECT_EQ(UploadInlineDwords(1), 12u);
    EXPECT_EQ(UploadInlineDwords(1u << 20), 12u);
    EXPECT_EQ(UploadInlineDwords((1u << 20) + 1), 24u);
}

TEST_F(VideoRequestTest, UploadResourceInlineCopiesASubresourceWhole)
{
    D3DDDI_DEVICEFUNCS &f = runtime_->Funcs();
    const HANDLE device = runtime_->DriverDevice();
    const D3DDDI_SURFACEINFO surface = {64, 64, 1, nullptr, 0, 0};
    // The source where the CPU's bytes are the GPU's (the aperture).
    D3DDDIARG_CREATERESOURCE a = d3d9_triangles::OneSurface(&surface, 21, D3DDDIPOOL_NONLOCALVIDMEM, 0);
    D3DDDIARG_CREATERESOURCE b = d3d9_triangles::OneSurface(&surface, 21, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET);
    ASSERT_EQ(f.pfnCreateResource(device, &a), S_OK);
    ASSERT_EQ(f.pfnCreateResource(device, &b), S_OK);
    // The driver's resource handle is a pointer to its HwResource, whose record is what the upload
    // works on.
    CilResource &source = static_cast<HwResource *>(a.hResource)->record;
    CilResource &target = static_cast<HwResource *>(b.hResource)->record;
    const CilAllocRecord &from = source.allocRecords[0];
    __MmLockRequest lock = {};
    lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(from.handle));
    // The entire allocation is locked, since the loop below fills all of it and not just the
    // surface's own range.
    lock.flags = kMmLockEntire;
    ASSERT_EQ(mmLock(&Device()->cm, &lock), S_OK);
    ASSERT_NE(lock.cpu, nullptr);
    // Each dword carries its own index, so a copy that starts at the wrong place or skips a part
    // can be seen.
    for (uint32_t i = 0; i < from.size / 4; i++)
        static_cast<uint32_t *>(lock.cpu)[i] = 0x01000000u + i;
    __MmUnlockRequest unlock = {1, &lock.record};
    mmUnlock(&unlock, &Device()->cm);
    EXPECT_EQ(UploadResourceInline(cil_, &source, 0, &target, 0), S_OK);
    // The surface has one subresource, so index 1 is refused with an error.
    EXPECT_EQ(UploadResourceInline(cil_, &source, 1, &target, 0), E_INVALIDARG);
    ASSERT_TRUE(WaitIdle());
    const std::vector<uint8_t> copied = ReadAllocation(target.allocRecords[0]);
    const uint32_t bytes = target.subresources[0].slicePitch, at = target.subresources[0].slices[0].offset;
    ASSERT_GT(bytes, 0u);
    ASSERT_GE(copied.size(), at + bytes);
    for (uint32_t i = 0; i < bytes / 4; i++) {
        uint32_t w;
        std::memcpy(&w, copied.data() + at + 4 * i, 4);
        // Both sides may start at a nonzero offset. The target's offset is in the read address;
        // the source's is in the expected value, since the numbering began at the start of the
        // source allocation.
        ASSERT_EQ(w, 0x01000000u + i + source.subresources[0].slices[0].offset / 4) << i;
    }
    f.pfnDestroyResource(device, a.hResource);
    f.pfnDestroyResource(device, b.hResource);
}

TEST_F(VideoRequestTest, ClearSurfaceRectFillsOnlyItsRectangle)
{
    D3DDDI_DEVICEFUNCS &f = runtime_->Funcs();
    const HANDLE device = runtime_->DriverDevice();
    const D3DDDI_SURFACEINFO surface = {32, 32, 1, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE c = d3d9_triangles::OneSurface(&surface, 21, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET);
    ASSERT_EQ(f.pfnCreateResource(device, &c), S_OK);
    CilResource &record = static_cast<HwResource *>(c.hResource)->record;
    // Clears to zero first, so that pixels outside the later rectangle have a known value.
    VideoFillRect all = {&record, 0, 0, 0, 32, 32, {}};
    ASSERT_EQ(ClearSurfaceRect(cil_, &all), S_OK);
    // Left, top, right and bottom, with right and bottom excluded: 16 by 8 pixels are filled.
    VideoFillRect fill = {&record, 0, 8, 4, 24, 12, {}};
    const uint32_t colour = 0xFF20C040;
    std::memcpy(fill.colour, &colour, 4);
    EXPECT_EQ(ClearSurfaceRect(cil_, &fill), S_OK);
    VideoFillRect missing = fill;
    // Same rectangle on a subresource that doesn't exist. The final picture also shows that this
    // call drew nothing.
    missing.subresource = 1;
    EXPECT_EQ(ClearSurfaceRect(cil_, &missing), E_INVALIDARG);
    // The flush hands the recorded fills to the kernel, and the wait lets them finish before the
    // surface is read.
    EXPECT_EQ(f.pfnFlush(device), S_OK);
    ASSERT_TRUE(WaitIdle());
    D3DDDIARG_LOCK lock = {};
    lock.hResource = c.hResource;
    lock.Flags = D3DDDILF_READONLY;
    ASSERT_EQ(f.pfnLock(device, &lock), S_OK);
    ASSERT_NE(lock.pSurfData, nullptr);
    for (uint32_t y = 0; y < 32; y++)
        for (uint32_t x = 0; x < 32; x++) {
            uint32_t w;
            // Rows are found through the lock's pitch, which can be larger than 32 * 4 bytes.
            std::memcpy(&w, static_cast<const uint8_t *>(lock.pSurfData) + y * lock.Pitch + 4 * x, 4);
            const bool inside = x >= 8 && x < 24 && y >= 4 && y < 12;
            ASSERT_EQ(w, inside ? colour : 0u) << x << ", " << y;
        }
    const D3DDDIARG_UNLOCK unlock = {c.hResource, 0, 0};
    EXPECT_EQ(f.pfnUnlock(device, &unlock), S_OK);
    f.pfnDestroyResource(device, c.hResource);
}

// A YUY2 surface holds two pixels in each 4-byte group Y0 U Y1 V. A fill
// value is one whole group: each pixel inside the rectangle takes its own
// luma, an even pixel the group's chroma as well; a group half inside keeps
// the other half's bytes. Tiled render targets and linear dynamic surfaces
// alike, black first over the whole surface.
TEST_F(VideoRequestTest, ClearSurfaceRectFillsYuy2PixelPairs)
{
    D3DDDI_DEVICEFUNCS &f = runtime_->Funcs();
    const HANDLE device = runtime_->DriverDevice();
    // In memory order black is Y0 0x10, U 0x80, Y1 0x10, V 0x80, and the colour is Y0 0x90, U
    // 0x60, Y1 0x40, V 0xC0. The two lumas of the colour differ, so a swap of the pixels in a
    // group is noticed.
    constexpr uint32_t kWidth = 40, kHeight = 12, kBlack = 0x80108010, kColour = 0xC0406090;
    const struct {
        const char *name;
        uint32_t flags;
        bool tiled;
    } kinds[] = {{"tiled render target", D3DDDIRF_RENDERTARGET, true},
                 {"linear dynamic surface", D3DDDIRF_DYNAMIC, false}};
    // In order: whole groups, a rectangle that cuts a group at both sides, a single odd pixel, and
    // one that ends at the surface's right and bottom edges. They don't overlap.
    const int32_t rects[][4] = {{0, 0, 8, 2}, {3, 2, 17, 7}, {21, 9, 22, 12}, {34, 5, 40, 12}};
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.name);
        const D3DDDI_SURFACEINFO surface = {kWidth, kHeight, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE c =
            d3d9_triangles::OneSurface(&surface, D3DDDIFORMAT(0x32595559), D3DDDIPOOL_LOCALVIDMEM, kind.flags);
        ASSERT_EQ(f.pfnCreateResource(device, &c), S_OK);
        CilResource &record = static_cast<HwResource *>(c.hResource)->record;
        ASSERT_EQ(record.format, 69u);
        // Makes sure the flags really gave the layout this round is about; otherwise both rounds
        // could test the same path.
        ASSERT_EQ((record.layout & kResLayoutTiled) != 0, kind.tiled);
        VideoFillRect all = {&record, 0, 0, 0, int32_t(kWidth), int32_t(kHeight), {}};
        std::memcpy(all.colour, &kBlack, 4);
        ASSERT_EQ(ClearSurfaceRect(cil_, &all), S_OK);
        // The reference: bytes per group from the pixels each rectangle covers.
        std::vector<uint32_t> want(size_t(kWidth / 2) * kHeight, kBlack);
        for (const auto &r : rects) {
            VideoFillRect fill = {&record, 0, r[0], r[1], r[2], r[3], {}};
            std::memcpy(fill.colour, &kColour, 4);
            ASSERT_EQ(ClearSurfaceRect(cil_, &fill), S_OK);
            for (int32_t y = r[1]; y < r[3]; y++)
                for (int32_t x = r[0]; x < r[2]; x++) {
                    uint32_t &g = want[size_t(y) * (kWidth / 2) + size_t(x) / 2];
                    // An odd pixel owns byte 2, the second luma; an even one owns the other three.
                    // For the rectangle from x = 3 to 17, pixel 3 turns its black group into
                    // 0x80408010, and pixel 16, the last one inside, gives 0xC0106090.
                    const uint32_t bytes = (x & 1) ? 0x00FF0000u : 0xFF00FFFFu;
                    g = (g & ~bytes) | (kColour & bytes);
                }
        }
        EXPECT_EQ(f.pfnFlush(device), S_OK);
        ASSERT_TRUE(WaitIdle());
        D3DDDIARG_LOCK lock = {};
        lock.hResource = c.hResource;
        lock.Flags = D3DDDILF_READONLY;
        ASSERT_EQ(f.pfnLock(device, &lock), S_OK);
        ASSERT_NE(lock.pSurfData, nullptr);
        for (uint32_t y = 0; y < kHeight; y++)
            for (uint32_t g = 0; g < kWidth / 2; g++) {
                // A tiled surface is mapped as it lies: the chip's 2-byte interleave.
                const uint64_t at = kind.tiled ? simhw::InterleavedOffset(*simhw::FindTileInterleave(2),
                                                                          lock.Pitch / simhw::kTileRowBytes, 2 * g, y)
                                               : uint64_t(y) * lock.Pitch + 4 * g;
                uint32_t w;
                std::memcpy(&w, static_cast<const uint8_t *>(lock.pSurfData) + at, 4);
                ASSERT_EQ(w, want[y * (kWidth / 2) + g]) << "group " << g << ", row " << y;
            }
        const D3DDDIARG_UNLOCK unlock = {c.hResource, 0, 0};
        EXPECT_EQ(f.pfnUnlock(device, &unlock), S_OK);
        f.pfnDestroyResource(device, c.hResource);
    }
}

} // namespace
