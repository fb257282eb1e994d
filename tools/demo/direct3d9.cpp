// The demonstration's Direct3D 9 section: a family-14 board started with
// qxkmd, the profile key and a profile database in the system directory,
// and the test runtime that loads qxd3d9 through LoadLibraryW (its entry
// runs at attach), opens the adapter, creates a device whose command
// manager submits through the kernel driver, sets states, flushes, destroys,
// closes and unloads. It prints the escapes the driver sent, the state
// groups the next validation will run, the batches the runtime took and the
// fences of the board.
#include "direct3d9.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "d3dumddi_device.h"
#include "profdb.h"
#include "sim/clock.h"
#include "sim/command_engine.h"
#include "sim/d3d9_runtime.h"
#include "sim/d3dkmt_sim.h"
#include "sim/dxgk_sim.h"
#include "sim/engine_3d.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/vertical_blank.h"
#include "sim/win32_sim.h"
#include "d3d9_channel.h"
#include "d3d9_copies.h"
#include "d3d9_draw.h"
#include "d3d9_interpolated.h"
#include "d3d9_linked.h"
#include "d3d9_resources.h"
#include "d3d9_stereo.h"
#include "d3d9_shaders.h"
#include "d3d9_state.h"
#include "d3d9_swvp.h"
#include "submission.h"
#include "wire/command_buffer.h"

namespace
{

constexpr uint64_t kFrame = 10000000 / 60;

void PrintEscapes(simd3d9::Runtime &runtime, const char *when)
{
    for (const simd3d9::EscapeEntry &e : runtime.Escapes()) {
        if (e.size == 40 && e.words.size() == 10)
            std::printf("direct3d9: %s escape class %u code %2u%s -> 0x%08x, answer 0x%08x\n", when,
                        e.words[0], e.words[1], e.hardwareAccess ? " (hardware access)" : "",
                        static_cast<unsigned>(e.result), e.words[4]);
        else
            std::printf("direct3d9: %s escape of %u bytes, first word 0x%08x -> 0x%08x\n", when, e.size,
                        e.words.empty() ? 0 : e.words[0], static_cast<unsigned>(e.result));
    }
    runtime.ClearEscapes();
}

// Lets the board run what was submitted: frames pass until every fence landed.
int WaitForBoard(int index)
{
    int frames = 0;
    while (frames < 20 && simdxgk::LastCompletedFence(index) != simdxgk::LastSubmittedFence(index)) {
        sim::ClockAdvance(kFrame);
        simdxgk::RunDpcs();
        frames++;
    }
    return frames;
}

void PrintBatches(simd3d9::Runtime &runtime, int index)
{
    for (const simd3d9::KeptBuffer &b : runtime.Device().Buffers())
        std::printf("direct3d9: batch of %zu dword(s), %zu allocation(s), %zu patch(es) -> 0x%08x\n",
                    b.command.size() - 1, b.allocations.size(), b.patches.size(),
                    static_cast<unsigned>(b.result));
    runtime.Device().ClearBuffers();
    const int frames = WaitForBoard(index);
    std::printf("direct3d9: fences submitted %u, completed %u (after %d frame(s))\n",
                simdxgk::LastSubmittedFence(index), simdxgk::LastCompletedFence(index), frames);
}

} // namespace

void PutProfileFiles(int index, const char *description)
{
    std::string error, text, line;
    profdb::Key key;
    if (!profdb::ReadKeyFile(QX_PROJECT_KEY_FILE, &key, &error)) {
        std::printf("direct3d9: no project key (%s)\n", error.c_str());
        return;
    }
    std::ifstream in(QX_PROJECT_KEY_FILE);
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            text = line;
    sim::reg::SeedString(simdxgk::DriverKeyPath(index), "QxGSZ_AppProfileKey", text);
    profdb::Database db;
    if (!profdb::ParseDescription(description ? description
                                              : "data-length 8\napp 42\n  name \"Demo\"\n  group\n    module \"app.exe\"\n",
                                  &db, &error)) {
        std::printf("direct3d9: bad description (%s)\n", error.c_str());
        return;
    }
    const std::vector<uint8_t> bytes = profdb::BuildDatabaseFile(db, key);
    std::filesystem::create_directories(sim::sandbox::HostPath("c:\\windows\\system32"));
    std::ofstream(sim::sandbox::HostPath("c:\\windows\\system32\\QxApp.cfg"), std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void DemonstrateDirect3D9(const std::vector<uint8_t> &rom)
{
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    const int index = StartFamily14Board(rom, "direct3d9", &status);
    if (index < 0 || !NT_SUCCESS(status))
        return;
    simhw::VerticalBlank::AttachTo(*simdxgk::Hardware(index)).Enable(60);
    simwin32::SetDisplayDevices(
        {{"\\\\.\\DISPLAY1", "Qx", 4, "PCI\\VEN_5158&DEV_6122", simdxgk::DriverKeyPath(index)}});
    PutProfileFiles(index);
    {
        simd3d9::Runtime runtime(index, kCilCommandEndMarker);
        const std::string path = QXD3D9_PATH;
        const uint32_t heaps = simwin32::LiveHeapCount();
        HRESULT hr = runtime.Load(std::u16string(path.begin(), path.end()));
        std::printf("direct3d9: LoadLibraryW qxd3d9 -> 0x%08x; private heaps %u -> %u (DllMain at attach); "
                    "DllMain exported: %s\n",
                    static_cast<unsigned>(hr), heaps, simwin32::LiveHeapCount(),
                    runtime.Export("DllMain") ? "yes" : "no");
        hr = runtime.Open();
        std::printf("direct3d9: OpenAdapter -> 0x%08x, DriverVersion 0x%x\n", static_cast<unsigned>(hr),
                    runtime.DriverVersion());
        if (SUCCEEDED(hr)) {
            hr = runtime.CreateDevice();
            unsigned filled = 0;
            for (uint32_t i = 0; i < D3DDDI_DEVICEFUNCS_ENTRIES; i++)
                filled += !runtime.EntryUntouched(i);
            std::printf("direct3d9: CreateDevice -> 0x%08x, %u of %u entries written\n",
                        static_cast<unsigned>(hr), filled, D3DDDI_DEVICEFUNCS_ENTRIES);
            PrintEscapes(runtime, "create");
            PrintBatches(runtime, index);
            // The start-up stream goes with the device's first batch: flushed
            // here, it shows as the engine holds it before any draw.
            if (SUCCEEDED(hr)) {
                std::printf("direct3d9: Flush after CreateDevice -> 0x%08x\n",
                            static_cast<unsigned>(runtime.Funcs().pfnFlush(runtime.DriverDevice())));
                PrintBatches(runtime, index);
            }
            simhw::Adapter *board = simdxgk::Hardware(index);
            if (simhw::CommandEngine *engine = board ? simhw::CommandEngine::Of(*board) : nullptr) {
                const auto reg = [&](uint32_t block, uint32_t r) {
                    return engine->EngineRegister(simhw::EngineAddress(block, r));
                };
                std::printf("direct3d9: start-up state in the engine: 3.A5 %u, 10.E0 0x%08x, 29.20 0x%08x\n",
                            reg(3, 0xA5), reg(10, 0xE0), reg(29, 0x20));
            }
        }
        if (SUCCEEDED(hr)) {
            D3DDDI_DEVICEFUNCS &f = runtime.Funcs();
            const HANDLE device = runtime.DriverDevice();
            D3DDDIARG_RENDERSTATE fog = {D3DRS_FOGENABLE, 1}, cull = {D3DRS_CULLMODE, 2};
            D3DDDIARG_TEXTURESTAGESTATE address = {0, D3DTSS_ADDRESS, 3};
            D3DDDIARG_VIEWPORTINFO viewport = {0, 0, 640, 480};
            std::printf("direct3d9: SetRenderState fog -> 0x%08x, cull -> 0x%08x\n",
                        static_cast<unsigned>(f.pfnSetRenderState(device, &fog)),
                        static_cast<unsigned>(f.pfnSetRenderState(device, &cull)));
            std::printf("direct3d9: SetTextureStageState address -> 0x%08x, SetViewport -> 0x%08x\n",
                        static_cast<unsigned>(f.pfnSetTextureStageState(device, &address)),
                        static_cast<unsigned>(f.pfnSetViewport(device, &viewport)));
            PrintPendingStateGroups(device);
            PrintStateChangeRegisters(f, device);
            DemonstrateD3D9Resources(runtime, [](int board) { WaitForBoard(board); }, index);
            DemonstrateD3D9Objects(runtime, [](int board) { WaitForBoard(board); }, index);
            DemonstrateD3D9Draw(runtime, [](int board) { WaitForBoard(board); }, index);
            DemonstrateD3D9Interpolated(runtime, [](int board) { WaitForBoard(board); }, index);
            DemonstrateD3D9SoftwareVertices(runtime, [](int board) { WaitForBoard(board); }, index);
            DemonstrateD3D9Copies(runtime, [](int board) { WaitForBoard(board); }, index);
            DemonstrateD3D9Channel(runtime, [](int board) { WaitForBoard(board); }, index);
            std::printf("direct3d9: Flush -> 0x%08x\n", static_cast<unsigned>(f.pfnFlush(device)));
            PrintBatches(runtime, index);
            std::printf("direct3d9: DestroyDevice -> 0x%08x\n",
                        static_cast<unsigned>(runtime.DestroyDevice()));
            PrintEscapes(runtime, "destroy");
            PrintBatches(runtime, index);
        }
        std::printf("direct3d9: CloseAdapter -> 0x%08x\n", static_cast<unsigned>(runtime.Close()));
        runtime.Unload();
        std::printf("direct3d9: FreeLibrary: private heaps %u (DllMain at detach); kernel contexts live %u\n",
                    simwin32::LiveHeapCount(), static_cast<unsigned>(simd3dkmt::LiveContextCount()));
    }
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
    DemonstrateD3D9Linked([](int board) { return WaitForBoard(board); });
    DemonstrateD3D9Stereo([](int board) { return WaitForBoard(board); });
}
