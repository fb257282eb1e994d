// The linked-GPU section (see d3d9_linked.h). The driver's code is linked
// into the demonstration (as in the tests) so that the section can name the
// coherence operations; its heap is made and destroyed here as its module
// entry would.
#include "d3d9_linked.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ddi/d3d9_device.h"
#include "hw/coherence.h"
#include "os/os.h"
#include "profdb.h"
#include "sim/board.h"
#include "sim/d3d9_runtime.h"
#include "sim/d3dkmt_sim.h"
#include "sim/display_board.h"
#include "sim/dxgk_sim.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "tests/d3d9_triangles.h"
#include "util/crc32.h"
#include "sim/command_engine.h"
#include "wire/command_buffer.h"

namespace
{

// Boots two linked boards, runs the driver on them with a multi-GPU profile, and prints how a
// surface written on one GPU reaches the other. The registry values and the profile file are put
// in place before the runtime opens the adapter. RunLinkedDevice then selects a GPU through the
// device's target mask, fills a target there, and calls the driver's coherence operations
// directly. After each step it flushes and waits for both boards before taking checksums of their
// video memory, because the commands change that memory only when the engines run them. The
// closing steps take the pair down and remove its chain values.
constexpr uint32_t kLinkedSide = 64, kLinkedArgb = 21;

// The application's profile: multi-GPU mode 1 (data word 9).
bool PutLinkedProfile(int lead)
{
    // The same key is used twice: as text in the driver's registry key and to build the database
    // file. Without a readable key file the function returns false before it writes either.
    std::string error, text, line;
    profdb::Key key;
    if (!profdb::ReadKeyFile(QX_PROJECT_KEY_FILE, &key, &error))
        return false;
    std::ifstream in(QX_PROJECT_KEY_FILE);
    // Blank lines and lines starting with # are skipped, and the last remaining line wins.
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            text = line;
    sim::reg::SeedString(simdxgk::DriverKeyPath(lead), "QxGSZ_AppProfileKey", text);
    profdb::Database db;
    // 48 bytes are the 12 words of four bytes that app.data holds below; word 9 takes up bytes 36
    // to 39.
    db.dataLength = 48;
    profdb::App app;
    app.id = 43;
    app.hasData = true;
    app.data = std::vector<uint32_t>(12, 0);
    app.data[9] = 1;
    app.groups = {{profdb::Condition{0, u"app.exe"}}};
    db.apps.push_back(app);
    const std::vector<uint8_t> bytes = profdb::BuildDatabaseFile(db, key);
    // Binary mode keeps a byte of 0x0A from being widened to a line ending on Windows. The stream
    // is a temporary, so the file is closed when the statement ends.
    std::ofstream(sim::sandbox::HostPath("c:\\windows\\system32\\QxApp.cfg"), std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return true;
}

void PrintSyncEvents(const __CmDevice &cm, size_t from)
{
    // 'from' is the length the event list had before the operation of interest, so only later
    // events are printed.
    const auto &events = simd3dkmt::SyncEvents();
    for (size_t i = from; i < events.size(); i++) {
        // The GPU number is the index of the device context whose kernel handle matches the
        // event's. It stays -1 for an event on a context that is not this device's.
        int gpu = -1;
        for (uint32_t c = 0; c < cm.contextCount; c++)
            if (HANDLE(uintptr_t(events[i].context)) == cm.contexts[c]->hContext)
                gpu = int(c);
        std::printf("direct3d9 linked: kernel %s object %u on GPU %d's context\n",
                    events[i].signal ? "signal of" : "wait for", events[i].objects.empty() ? 0u : events[i].objects[0],
                    gpu);
    }
}

// The CRC-32 of a resource's first allocation in one board's video memory
// (a linked allocation lies at the same address on both boards).
uint32_t BoardCrc(int lead, uint32_t gpu, const CilAllocRecord &record)
{
    // The record's handle is really a pointer to the driver's own allocation object, whose
    // backingHandle leads to the kernel's allocation.
    const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
    // A null handle, an unknown allocation and one outside segment 1 all give 0, so a printed 0
    // means no checksum was taken.
    const simdxgk::Allocation *a = svc ? simdxgk::FindAllocation(svc->backingHandle) : nullptr;
    if (!a || a->segmentId != 1)
        return 0;
    // The board is found by adding the GPU number to 'lead', so the pair must have adjacent
    // indices. The data starts at the allocation's address plus the offset inside its backing:
    // 0x100000 and 0x2000 give 0x102000.
    const uint8_t *bytes = simdxgk::Hardware(lead + int(gpu))->VideoMemory() + a->address + svc->backingOffset;
    return crc32Compute(record.size, bytes);
}

void PrintBoards(int lead, const char *what, const CilAllocRecord &record)
{
    // The counts are the lengths of the engines' lists of executed copy packets; comparing two
    // printed lines shows which board ran a copy in between.
    const uint32_t copies[2] = {
        uint32_t(simhw::CommandEngine::Of(*simdxgk::Hardware(lead))->Executed(simhw::PacketKind::Copy).size()),
        uint32_t(simhw::CommandEngine::Of(*simdxgk::Hardware(lead + 1))->Executed(simhw::PacketKind::Copy).size())};
    std::printf("direct3d9 linked: %s: CRC-32 board 0 0x%08x, board 1 0x%08x; GPU copies run: board 0 %u, board 1 %u\n",
                what, static_cast<unsigned>(BoardCrc(lead, 0, record)), static_cast<unsigned>(BoardCrc(lead, 1, record)),
                copies[0], copies[1]);
}

void RunLinkedDevice(simd3d9::Runtime &runtime, const std::function<int(int)> &waitForBoard, int lead)
{
    D3DDDI_DEVICEFUNCS &f = runtime.Funcs();
    // Both engines of the pair done (each waits for the other's signals).
    auto waitForPair = [&]() {
        // One round may not be enough: the lead board can be held up by a signal that the second
        // board gives only when its own turn comes, so both are waited for again.
        for (int round = 0; round < 2; round++) {
            waitForBoard(lead);
            waitForBoard(lead + 1);
        }
    };
    const HANDLE handle = runtime.DriverDevice();
    // The runtime's handle is the driver's device object itself. The cast gives access to the
    // context list and target mask, which the function table does not offer.
    auto *device = static_cast<D3D9Device *>(handle);
    std::printf("direct3d9 linked: %u GPU contexts, multi-GPU mode %u\n", device->cm.contextCount,
                device->multiGpuMode);
    // The code below indexes contexts 0 and 1, so a device with a single context ends here.
    if (device->cm.contextCount < 2)
        return;
    const D3DDDI_SURFACEINFO surface = {kLinkedSide, kLinkedSide, 1, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE create =
        d3d9_triangles::OneSurface(&surface, kLinkedArgb, D3DDDIPOOL_LOCALVIDMEM,
                                    D3DDDIRF_RENDERTARGET);
    if (FAILED(f.pfnCreateResource(handle, &create)) || !create.hResource)
        return;
    auto *target = static_cast<HwResource *>(create.hResource);
    // The mask has one bit per GPU: 1 selects GPU 0 and 2 selects GPU 1.
    device->cm.targetMask = 1;
    const D3DDDIARG_COLORFILL fill = {target, 0, {0, 0, int32_t(kLinkedSide), int32_t(kLinkedSide)}, 0xFF2080C0, 0};
    const HRESULT filled = f.pfnColorFill(handle, &fill);
    std::printf("direct3d9 linked: ColorFill on GPU 0 -> 0x%08x; stale mask 0x%x\n", static_cast<unsigned>(filled),
                StaleGpus(target, 0));
    f.pfnFlush(handle);
    waitForPair();
    PrintBoards(lead, "filled on GPU 0", target->record.allocRecords[0]);
    // Both list lengths are noted before the resolve, so that the events and submissions printed
    // later leave out those of the fill.
    const size_t events = simd3dkmt::SyncEvents().size();
    const size_t submissions = simd3dkmt::Submissions().size();
    // The target mask is printed after the call to show what the resolve left in the device; it
    // was 1 before.
    ResolveSubresourceAcrossGpus(device->hw, target, 0, 2u << 7);
    std::printf("direct3d9 linked: resolved on GPU 1; stale mask 0x%x, target mask 0x%x\n", StaleGpus(target, 0),
                device->cm.targetMask);
    f.pfnFlush(handle);
    waitForPair();
    PrintBoards(lead, "resolved on GPU 1", target->record.allocRecords[0]);
    PrintSyncEvents(device->cm, events);
    uint32_t perGpu[2] = {};
    // Each comparison adds 0 or 1: submissions on contexts 0, 1 and 1 give counts of 1 and 2.
    for (size_t i = submissions; i < simd3dkmt::Submissions().size(); i++)
        for (uint32_t c = 0; c < 2; c++)
            perGpu[c] += HANDLE(uintptr_t(simd3dkmt::Submissions()[i].context)) == device->cm.contexts[c]->hContext;
    std::printf("direct3d9 linked: submissions since the resolve: GPU 0 %u, GPU 1 %u\n", perGpu[0], perGpu[1]);

    // A frame drawn on GPU 1 goes to GPU 0 through a staging record.
    device->cm.targetMask = 2;
    // The colour differs from the first fill's, so the checksums show which of the two frames a
    // board holds.
    const D3DDDIARG_COLORFILL frame = {target, 0, {0, 0, int32_t(kLinkedSide), int32_t(kLinkedSide)}, 0xFFC08020, 0};
    f.pfnColorFill(handle, &frame);
    f.pfnFlush(handle);
    waitForPair();
    PrintBoards(lead, "frame filled on GPU 1", target->record.allocRecords[0]);
    // The copy is flushed and waited for before the checksums are taken, as the returned status
    // alone does not show that the engines have run it.
    const HRESULT trip = CopyBackBufferToPrimaryGpu(device->hw, target, 0);
    f.pfnFlush(handle);
    waitForPair();
    std::printf("direct3d9 linked: CopyBackBufferToPrimaryGpu -> 0x%08x; stale mask 0x%x\n",
                static_cast<unsigned>(trip), StaleGpus(target, 0));
    PrintBoards(lead, "frame brought to GPU 0", target->record.allocRecords[0]);
    device->cm.targetMask = 1;
    f.pfnDestroyResource(handle, target);
}

} // namespace

void DemonstrateD3D9Linked(const std::function<int(int)> &waitForBoard)
{
    // The pair needs two board slots: the graphics kernel starts over with
    // the miniport loaded again.
    simdxgk::Unload();
    simdxgk::LoadMiniport(QXKMD_PATH);
    int lead = -1;
    // The video BIOS answers scripted for the earlier boards still stand, and
    // the driver sizes video memory from them: the pair's boards carry as much.
    const NTSTATUS status = simdxgk::BootBoard(2, &lead, 0x6122, simhw::GartFormat::C, {}, 256u << 20);
    std::printf("direct3d9 linked: linked pair StartDevice -> 0x%08x\n", static_cast<unsigned>(status));
    if (status != STATUS_SUCCESS || lead < 0)
        return;
    simd3dkmt::ListPrimaryDisplay(lead, 0x6122);
    sim::reg::SeedDword(simdxgk::DriverKeyPath(lead), "QxGDW_VISTA_CHAIN_INFO", 2u << 16 | 5);
    // A missing key is only reported; the section goes on without the profile, and the mode
    // printed by RunLinkedDevice shows the result.
    if (!PutLinkedProfile(lead))
        std::printf("direct3d9 linked: no project key\n");
    // The driver allocates from this heap, so it is made before the runtime opens the adapter. The
    // inner block ends the runtime's life before the heap is destroyed.
    osCreateHeap(nullptr);
    {
        simd3d9::Runtime runtime(lead, kCilCommandEndMarker);
        runtime.UseEntry(OpenAdapter);
        HRESULT hr = runtime.Open();
        if (SUCCEEDED(hr))
            hr = runtime.CreateDevice();
        std::printf("direct3d9 linked: OpenAdapter and CreateDevice -> 0x%08x\n", static_cast<unsigned>(hr));
        // The device is destroyed only if it was created, and before the adapter is closed.
        if (SUCCEEDED(hr)) {
            RunLinkedDevice(runtime, waitForBoard, lead);
            runtime.DestroyDevice();
        }
        runtime.Close();
    }
    osDestroyHeap();
    waitForBoard(lead);
    // The chain was the pair's: a later board in either slot stands alone.
    sim::reg::DeleteValue(simdxgk::DriverKeyPath(lead), "QxGDW_VISTA_CHAIN_INFO");
    // The boards go in reverse order, the second and then the lead. The chain value is also
    // deleted from each board's class key, besides the driver key above.
    for (int board = lead + 1; board >= lead; board--) {
        sim::reg::DeleteValue(simdxgk::ClassKeyPath(board), "QxGDW_VISTA_CHAIN_INFO");
        simdxgk::StopAdapter(board);
        simdxgk::RemoveAdapter(board);
    }
    simwin32::SetDisplayDevices({});
}
