// The demonstration's settings section: a settings utility, in a process of
// its own, forces VSync on, adds the running executable to the kernel
// driver's profile store and sets one of its values, and asks a running
// stereo application for more separation; a new Direct3D 9 adapter open in
// the application's process then reads the user file the store wrote.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "d3dkmthk.h"
#include "direct3d9.h"
#include "sim/d3d9_runtime.h"
#include "sim/d3dkmt_sim.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "submission.h"
#include "wire/command_buffer.h"
#include "wire/control_records.h"

namespace
{

// One utility packet from the utility's process; prints the result word and
// the first answer word.
ULONG Send(int index, const char *what, ULONG function, const void *input, ULONG inputSize)
{
    D3DKMT_OPENADAPTERFROMHDC open = {};
    open.hDc = simd3dkmt::DisplayDc(index);
    if (D3DKMTOpenAdapterFromHdc(&open) != STATUS_SUCCESS)
        return 0;
    ULONG answer[4] = {};
    QxgmUtilPacket packet = {};
    packet.FunctionCode = function;
    packet.InputBuffer = static_cast<ULONG>(reinterpret_cast<uintptr_t>(input));
    packet.InputSize = inputSize;
    packet.OutputBuffer = static_cast<ULONG>(reinterpret_cast<uintptr_t>(answer));
    packet.OutputSize = sizeof answer;
    packet.Tag = QXGM_UTIL_TAG;
    D3DKMT_ESCAPE escape = {};
    escape.hAdapter = open.hAdapter;
    escape.Type = D3DKMT_ESCAPE_DRIVERPRIVATE;
    escape.pPrivateDriverData = &packet;
    escape.PrivateDriverDataSize = sizeof packet;
    D3DKMTEscape(&escape);
    D3DKMT_CLOSEADAPTER close = {open.hAdapter};
    D3DKMTCloseAdapter(&close);
    std::printf("settings: %-40s -> result 0x%08x, answer 0x%08x 0x%08x\n", what,
                static_cast<unsigned>(packet.FunctionCode), static_cast<unsigned>(answer[0]),
                static_cast<unsigned>(answer[1]));
    return answer[0];
}

} // namespace

void DemonstrateSettings(const std::vector<uint8_t> &rom)
{
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    const int index = StartFamily14Board(rom, "settings", &status);
    if (index < 0 || !NT_SUCCESS(status))
        return;
    simwin32::SetDisplayDevices(
        {{"\\\\.\\DISPLAY1", "Qx", 4, "PCI\\VEN_5158&DEV_6122", simdxgk::DriverKeyPath(index)}});
    PutProfileFiles(index);

    const HANDLE utility = simnt::StartProcess();
    simnt::SwitchProcess(utility);
    const ULONG forceVSync[] = {11, 1, 1}, readVSync[] = {10, 1};
    Send(index, "3D settings: VSync forced on (11)", QXGM_UTIL_3D_SETTINGS, forceVSync, sizeof forceVSync);
    Send(index, "3D settings: VSync read back (10)", QXGM_UTIL_3D_SETTINGS, readVSync, sizeof readVSync);
    // Sub-code 80: the name field at byte 4, the path field at byte 516.
    static ULONG add[2564 / 4];
    add[0] = 80;
    const std::u16string name = u"Demo", path = u"c:\\app\\app.exe";
    std::memcpy(reinterpret_cast<uint8_t *>(add) + 4, name.data(), name.size() * 2);
    std::memcpy(reinterpret_cast<uint8_t *>(add) + 516, path.data(), path.size() * 2);
    const ULONG id =
        Send(index, "profile: add \"Demo\" c:\\app\\app.exe (80)", QXGM_UTIL_3D_SETTINGS, add, sizeof add);
    const ULONG set[] = {79, id, 13, 12}, get[] = {78, id, 13};
    Send(index, "profile: set setting 13 to 12 (79)", QXGM_UTIL_3D_SETTINGS, set, sizeof set);
    Send(index, "profile: read setting 13 (78)", QXGM_UTIL_3D_SETTINGS, get, sizeof get);
    const ULONG adjust[] = {6, 0xFFFFFFFE, 2, 0x3F800000};
    Send(index, "stereo: separation up (6)", QXGM_UTIL_STEREO, adjust, sizeof adjust);
    simnt::SwitchProcess(simnt::SystemProcessId());
    simnt::EndProcess(utility);

    std::error_code ec;
    const auto bytes =
        std::filesystem::file_size(sim::sandbox::HostPath("c:\\windows\\system32\\QxUserApp.cfg"), ec);
    std::printf("settings: QxUserApp.cfg written by the kernel driver: %llu bytes\n",
                static_cast<unsigned long long>(ec ? 0 : bytes));
    uint32_t value = 0;
    sim::reg::ReadDword(simdxgk::DriverKeyPath(index), "QxGDW_ForceVSyncOn", &value);
    std::printf("settings: QxGDW_ForceVSyncOn under the driver key: %u\n", value);
    {
        simd3d9::Runtime runtime(index, kCilCommandEndMarker);
        const std::string module = QXD3D9_PATH;
        HRESULT hr = runtime.Load(std::u16string(module.begin(), module.end()));
        if (SUCCEEDED(hr))
            hr = runtime.Open();
        std::printf("settings: a new Direct3D 9 OpenAdapter (reads QxApp.cfg and QxUserApp.cfg) -> 0x%08x\n",
                    static_cast<unsigned>(hr));
        if (SUCCEEDED(hr))
            runtime.Close();
        runtime.Unload();
    }
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
}
