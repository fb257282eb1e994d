// The video-job section (see video_job.h).
#include "video_job.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ddi/d3d9_device.h"
#include "direct3d9.h"
#include "hw/hw_device.h"
#include "os/os.h"
#include "sim/board.h"
#include "sim/command_engine.h"
#include "sim/d3d9_runtime.h"
#include "sim/display_board.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "video/job/video_job.h"
#include "video_kernels/video_kernels.h"
#include "wire/command_buffer.h"

namespace
{

// Boots a simulated board, opens a Direct3D 9 device on it and pushes one four-thread video job
// through the driver, printing what the engine recorded and what landed in memory. The outer
// function sets up the board, kernel file, heap and device, then loads the kernel table; the inner
// one fills three buffers, builds the blit, waits and reads the results back. The table attached
// to the device is the state they share, so it has to be loaded before the job, which gives up
// without it. Teardown goes from the device to the heap to the adapter.
constexpr uint32_t kProbeThreads = 4;

// Expects a live device with its kernel table loaded. The job object ties the steps together:
// buffers are allocated, locked and freed against it, and the references it collects are resolved
// before the blit is built.
void RunProbeJob(__CilDevice *cil, simhw::CommandEngine *engine, const std::function<int(int)> &waitForBoard,
                 int index)
{
    VideoJob job = {};
    job.device = cil;
    job.bufferType = kVideoBufferProcessing;
    if (FAILED(EnsureVideoJobReferences(&job)))
        return;
    VideoBuffer program = {}, threads = {}, out = {};
    const HRESULT made = AllocVideoBuffer(&program, &job, 4096);
    AllocVideoBuffer(&threads, &job, 4096);
    AllocVideoBuffer(&out, &job, 4096);
    std::printf("video job: three job buffers of 4,096 bytes -> 0x%08x\n", static_cast<unsigned>(made));
    void *code = nullptr, *records = nullptr, *probed = nullptr;
    LockVideoBuffer(&program, &code, &job, 1);
    LockVideoBuffer(&threads, &records, &job, 1);
    LockVideoBuffer(&out, &probed, &job, 1);
    if (!code || !records || !probed || !cil->videoKernelTable)
        return;
    // The program buffer receives kernel 0 from the loaded table, with the length the table gives
    // for it.
    std::memcpy(code, cil->videoKernelTable->code[0], cil->videoKernelTable->length[0]);
    // The filler makes untouched output recognisable: a dword nobody wrote reads back as
    // 0xEEEEEEEE.
    std::memset(probed, 0xEE, 64);
    // Each thread has a 64-byte record and one output dword, shifted by one dword from the start.
    // Thread 0 gets record offset 0 and output offset 4, thread 3 gets record offset 192 and
    // output offset 16, so the targets are dwords 1 to 4.
    for (uint32_t t = 0; t < kProbeThreads; t++)
        AddVideoJobReference(&job, &out, 4 * t + 4, kVideoReferenceKind, &threads, 64 * t,
                             static_cast<uint8_t *>(records) + 64 * t);
    // The emission gets a null destination here because only the returned dword count is wanted.
    std::printf("video job: %u references recorded, emission of %u dwords\n", job.referenceCount,
                EmitVideoJobReferences(&job, nullptr));
    // The references carry CPU pointers into the locked thread records, so they are resolved while
    // the lock is still held.
    ResolveVideoJobReferences(&job);
    for (VideoBuffer *b : {&program, &threads, &out})
        UnlockVideoBuffer(&job, b);

    // Bit 0 of the unit mask selects unit 0, which is why only element 0 of the per-unit arrays is
    // filled. The wait value equals the thread count, so the wait is for all four threads.
    VideoBlitArgs args = {};
    args.unitMask = 1;
    args.slotMask[0] = 0x30F;
    args.job = &job;
    args.waitValue[0] = kProbeThreads;
    args.waitRegister[0] = 4;
    args.unitControl[0] = 32;
    args.threadCount[0] = kProbeThreads;
    args.threadBuffer[0] = &threads;
    args.programBuffer[0] = &program;
    // Clearing first means the starts listed below come from this job alone.
    engine->Video().ClearRecord();
    const uint32_t reserved = VideoBlitDwords(cil, &args);
    const HRESULT built = BuildVideoBlit(cil, &args);
    std::printf("video job: BuildVideoBlit unit 0, %u threads (%u dwords reserved) -> 0x%08x\n", kProbeThreads,
                reserved, static_cast<unsigned>(built));
    // The engine's record and the output buffer are read only after the board has been waited for.
    waitForBoard(index);
    for (const simhw::VideoStart &s : engine->Video().Starts())
        for (const simhw::VideoUnitRun &u : s.units)
            std::printf("video job: engine started unit %u: kernel 0x%08x ('QxVK' %s, model %u version %u, %s), "
                        "control 0x%08x, threads 0x%08x-0x%08x (%u), routing 0x%08x, slots 0x%08x\n",
                        u.unit, u.kernelAddress, u.header ? "yes" : "no", u.modelId, u.modelVersion,
                        u.modelRan ? "ran" : "recorded", u.control, u.threadStart, u.threadEnd, u.threads,
                        s.routing, s.slotEnable);
    // Codes 8 to 11 are printed as sync register indices 4 to 7. The job's own wait register, 4,
    // therefore shows up as code 8.
    for (const auto &[code14, value] : engine->EngineWaits())
        if (code14 >= 8 && code14 <= 11)
            std::printf("video job: engine waited for sync register index %u = 0x%x\n", code14 - 4, value);
    std::printf("video job: engine faults %zu; mode register after the job 0x%02x\n", engine->Faults().size(),
                engine->EngineRegister(0));
    // Six dwords are shown although four are targets: no reference points at dwords 0 and 5, so a
    // value other than 0xEEEEEEEE there means a write outside the targets.
    LockVideoBuffer(&out, &probed, &job, 0);
    if (probed) {
        const auto *w = static_cast<const uint32_t *>(probed);
        std::printf("video job: probed dwords 0-%u: %08x %08x %08x %08x %08x %08x\n", kProbeThreads + 1, w[0], w[1],
                    w[2], w[3], w[4], w[5]);
        UnlockVideoBuffer(&job, &out);
    }
    for (VideoBuffer *b : {&program, &threads, &out})
        FreeVideoBuffer(b, &job);
    // The job's references go last, since freeing the buffers still takes the job.
    ReleaseVideoJobReferences(&job);
}

} // namespace

void DemonstrateVideoJob(const std::function<int(int)> &waitForBoard)
{
    simdxgk::Reset();
    simnt::ResetAll();
    simdxgk::LoadMiniport(QXKMD_PATH);
    int index = -1;
    // The index starts at -1, so a boot that reports no adapter is caught by the check below as
    // well as by its status.
    const NTSTATUS status = simdxgk::BootBoard(1, &index);
    std::printf("video job: family-14 board StartDevice -> 0x%08x\n", static_cast<unsigned>(status));
    if (status != STATUS_SUCCESS || index < 0)
        return;
    simd3dkmt::ListPrimaryDisplay(index, 0x6122);
    PutProfileFiles(index);
    // The file has to be in the sandbox's system directory before the kernel table is loaded
    // further down.
    const bool written =
        videokernels::WriteKernelFile(sim::sandbox::HostPath("c:\\windows\\system32\\QxvGPsh.hgp"));
    std::printf("video job: \"QxvGPsh.hgp\" written: %s, %zu bytes\n", written ? "yes" : "no",
                videokernels::BuildKernelFile().size());
    osCreateHeap(nullptr);
    {
        // The inner scope ends the runtime object's life before the private heap is destroyed.
        simd3d9::Runtime runtime(index, kCilCommandEndMarker);
        runtime.UseEntry(OpenAdapter);
        HRESULT hr = runtime.Open();
        if (SUCCEEDED(hr))
            hr = runtime.CreateDevice();
        std::printf("video job: OpenAdapter and CreateDevice -> 0x%08x\n", static_cast<unsigned>(hr));
        simhw::CommandEngine *engine = simhw::CommandEngine::Of(*simdxgk::Hardware(index));
        if (SUCCEEDED(hr) && engine) {
            waitForBoard(index);
            // The table is loaded into the driver's own device structure, reached through the
            // runtime's driver handle. If loading leaves no table, both lengths print as 0 and the
            // job returns early.
            __CilDevice *cil = static_cast<D3D9Device *>(runtime.DriverDevice())->hw->cil;
            const HRESULT loaded = LoadVideoKernelTable(cil);
            std::printf("video job: LoadVideoKernelTable -> 0x%08x; kernel 0: %u bytes, kernel 163: %u bytes\n",
                        static_cast<unsigned>(loaded), cil->videoKernelTable ? cil->videoKernelTable->length[0] : 0,
                        cil->videoKernelTable ? cil->videoKernelTable->length[163] : 0);
            RunProbeJob(cil, engine, waitForBoard, index);
            runtime.DestroyDevice();
        }
        runtime.Close();
    }
    osDestroyHeap();
    waitForBoard(index);
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
    simdxgk::Unload();
    simwin32::SetDisplayDevices({});
}
