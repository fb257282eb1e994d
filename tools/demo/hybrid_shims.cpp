// The demonstration's hybrid section, its user-mode side. The installation's selection values
// and two desktop displays (the integrated adapter's first, then ours) make
// a hybrid machine; the test runtime loads qxumwrap for each adapter: it
// picks qxd3d9 for this family's adapter and the double for the integrated
// one, forwards the first calls, and after each device creation sends the
// hybrid request, answered here by a multi-adapter manager in front of
// qxkmd and then by qxkmd itself. Last, qxoglwrap chooses its driver when
// it is loaded.
#include "hybrid_shims.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "d3dumddi_device.h"
#include "double.h"
#include "direct3d9.h"
#include "sim/d3d9_runtime.h"
#include "sim/d3dkmt_sim.h"
#include "sim/registry_hive.h"
#include "sim/win32_sim.h"
#include "wire/command_buffer.h"

namespace
{

// Sets up the simulated machine first (displays, selection values, mapped modules) and only then
// loads the shims, because their choice depends on that setup. Results are read back through two
// records kept outside the shims: the thunks' escape log, which shows who answered a request, and
// the call list kept by the double. Two runtimes share one board index and load the same shim.
// They differ only in the vendor and device ids that the second one's adapter answer reports.
constexpr uint16_t kIntegratedVendor = 0x1D17, kIntegratedDevice = 0x0A16;
const std::string kSelectionKey =
    std::string(sim::reg::kMachine) + "\\SYSTEM\\CurrentControlSet\\Services\\DeZERUR";

// Widens each char to one UTF-16 unit without decoding, so the text must be plain ASCII, as the
// build paths passed here are expected to be.
std::u16string Wide(const std::string &text)
{
    return std::u16string(text.begin(), text.end());
}

// The last hybrid request the thunks carried, and who answered it.
void PrintHybridRequest(const char *when)
{
    // Walks from the newest entry back, so a second device's request is reported rather than the
    // first one's, and at most one line is printed.
    for (auto it = simd3dkmt::EscapeLog().rbegin(); it != simd3dkmt::EscapeLog().rend(); ++it) {
        uint32_t words[9] = {};
        // Only a 36-byte entry can be the request. The test also keeps the copy below within the
        // entry's data.
        if (it->data.size() != sizeof words)
            continue;
        std::memcpy(words, it->data.data(), sizeof words);
        // Both words must match, the code at byte 0 and the marker at byte 24; an entry with only
        // one of them is passed over.
        if (words[0] != 0x3F00 || words[6] != 0x5554494C)
            continue;
        std::printf("hybrid: %s: escape 0x3F00 (%zu bytes, input %u, hardware access %u) answered by %s\n",
                    when, it->data.size(), it->input.size() == 4 ? unsigned(it->input[0]) : 0u,
                    it->flags & 1u, it->answeredByManager ? "the multi-adapter manager" : "qxkmd");
        return;
    }
    std::printf("hybrid: %s: no hybrid request sent\n", when);
}

// Gives null when the module lacks the export, so callers test the pointer. The state comes from
// the module itself and is not used after that module is freed.
DoubleState *DoubleOf(HMODULE module)
{
    auto state =
        reinterpret_cast<DoubleStateFn>(reinterpret_cast<void *>(GetProcAddress(module, "QxDoubleState")));
    return state ? state() : nullptr;
}

} // namespace

void RunHybridMachine(int index, const std::string &driverKey)
{
    // The list order and the primary flag differ on purpose: the integrated display comes first,
    // but ours is the primary. The ids inside the PCI strings repeat kIntegratedVendor,
    // kIntegratedDevice and the QxCheckID value as text, so they must change together.
    simwin32::SetDisplayDevices(
        {{"\\\\.\\DISPLAY1", "Integrated", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, "PCI\\VEN_1D17&DEV_0A16", "",
          simd3dkmt::AddForeignAdapter(kIntegratedVendor, kIntegratedDevice)},
         {"\\\\.\\DISPLAY2", "Qx", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE,
          "PCI\\VEN_5158&DEV_6122", driverKey, simd3dkmt::DisplayDc(index)}});
    PutProfileFiles(index);
    sim::reg::SeedDword(kSelectionKey, "QxCheckID", 0x5158);
    sim::reg::SeedString(kSelectionKey, "QxUMDName", "qxd3d9.dll");
    sim::reg::SeedString(kSelectionKey, "UMAUMDName", "umad3d.dll");
    // This name carries no extension, while the module mapped for it below is qxicd.dll.
    sim::reg::SeedString(kSelectionKey, "QxICDName", "qxicd");
    sim::reg::SeedString(kSelectionKey, "UMAICDName", "umaicd.dll");
    sim::reg::SeedDword(kSelectionKey, "QxDISCRETE_IN_HYBRID", 1);
    simwin32::MapModule("c:\\windows\\system32\\qxd3d9.dll", QXD3D9_PATH);
    // The double stands behind both integrated names, umad3d.dll here and umaicd.dll below.
    simwin32::MapModule("c:\\windows\\system32\\umad3d.dll", QX_DOUBLE_UMA_PATH);
    simwin32::MapModule("c:\\windows\\system32\\qxicd.dll", QXOGLICD_PATH);
    simwin32::MapModule("c:\\windows\\system32\\umaicd.dll", QX_DOUBLE_UMA_PATH);
    std::printf(
        "hybrid: QxCheckID 0x5158, QxUMDName qxd3d9.dll, UMAUMDName umad3d.dll, QxICDName qxicd, "
        "UMAICDName umaicd.dll, QxDISCRETE_IN_HYBRID 1; displays: integrated, then ours (the primary)\n");
    // The integrated adapter's driver, loaded here too so that its calls can be read.
    HMODULE integratedDriver = LoadLibraryW(Wide(QX_DOUBLE_UMA_PATH).c_str());
    DoubleState *integratedCalls = DoubleOf(integratedDriver);
    {
        // The inner scope ends both runtimes before the double's library is freed below.
        simd3d9::Runtime ours(index, kCilCommandEndMarker);
        simd3d9::Runtime integrated(index, kCilCommandEndMarker);
        // Overwrites bytes 2 to 5 of the adapter's answer with the vendor and then the device id,
        // leaving the first two bytes and the result code alone. The size test is 2 + 4 = 6; a
        // shorter answer is not touched.
        integrated.adapterAnswer = [](void *data, UINT size, HRESULT answer) {
            const uint16_t ids[2] = {kIntegratedVendor, kIntegratedDevice};
            if (size >= 6)
                std::memcpy(static_cast<uint8_t *>(data) + 2, ids, sizeof ids);
            return answer;
        };
        HRESULT hr = ours.Load(Wide(QXUMWRAP_PATH));
        // Each step runs only if the one before succeeded; otherwise the first failure is carried
        // on to the printed line.
        hr = SUCCEEDED(hr) ? ours.Open() : hr;
        // The driver is told by elimination: a version different from the double's means qxd3d9.
        // Without the double's state there is nothing to compare, and "?" is printed.
        std::printf(
            "hybrid: our adapter (vendor 0x5158): OpenAdapter through qxumwrap -> 0x%08x, DriverVersion "
            "0x%x: %s\n",
            static_cast<unsigned>(hr), ours.DriverVersion(),
            integratedCalls && ours.DriverVersion() != integratedCalls->driverVersion ? "qxd3d9" : "?");
        // Must be in place before CreateDevice, since the shim sends its request right after the
        // device is created.
        simd3dkmt::AnswerUtilityFunction(0x3F00, 0x40000001);
        hr = SUCCEEDED(hr) ? ours.CreateDevice() : hr;
        std::printf("hybrid: CreateDevice -> 0x%08x\n", static_cast<unsigned>(hr));
        PrintHybridRequest("our device");
        if (SUCCEEDED(hr)) {
            D3DDDIARG_RENDERSTATE cull = {D3DRS_CULLMODE, 2};
            std::printf("hybrid: forwarded to qxd3d9: SetRenderState cull -> 0x%08x, Flush -> 0x%08x\n",
                        static_cast<unsigned>(ours.Funcs().pfnSetRenderState(ours.DriverDevice(), &cull)),
                        static_cast<unsigned>(ours.Funcs().pfnFlush(ours.DriverDevice())));
            // Only the device goes; the adapter stays open for the second CreateDevice further
            // down.
            std::printf("hybrid: DestroyDevice -> 0x%08x\n", static_cast<unsigned>(ours.DestroyDevice()));
        }

        hr = integrated.Load(Wide(QXUMWRAP_PATH));
        hr = SUCCEEDED(hr) ? integrated.Open() : hr;
        std::printf("hybrid: integrated adapter (vendor 0x%04X): OpenAdapter through qxumwrap -> 0x%08x, "
                    "DriverVersion 0x%x: %s\n",
                    kIntegratedVendor, static_cast<unsigned>(hr), integrated.DriverVersion(),
                    integratedCalls && integratedCalls->liveAdapters == 1 ? "the integrated adapter's driver"
                                                                          : "?");
        hr = SUCCEEDED(hr) ? integrated.CreateDevice() : hr;
        std::printf("hybrid: CreateDevice -> 0x%08x\n", static_cast<unsigned>(hr));
        if (SUCCEEDED(hr) && integratedCalls) {
            D3DDDIARG_RENDERSTATE fog = {D3DRS_FOGENABLE, 1};
            integrated.Funcs().pfnSetRenderState(integrated.DriverDevice(), &fog);
            integrated.Funcs().pfnFlush(integrated.DriverDevice());
            // Visits the two newest records: with 7 calls, entries 5 and 6. With fewer than two
            // the unsigned subtraction wraps to a huge index, the condition fails at once and
            // nothing is printed.
            for (size_t i = integratedCalls->calls.size() - 2; i < integratedCalls->calls.size(); i++) {
                const DoubleCall &call = integratedCalls->calls[i];
                // Printing both handles shows whether the shim replaced the runtime's device with
                // the driver's own.
                std::printf("hybrid: the integrated driver received entry %u with its own device 0x%08x "
                            "(the runtime holds 0x%08x), %zu argument byte(s), answered 0x%x\n",
                            call.index, static_cast<unsigned>(call.handle),
                            static_cast<unsigned>(reinterpret_cast<uintptr_t>(integrated.DriverDevice())),
                            call.args.size(), static_cast<unsigned>(call.result));
            }
            integrated.DestroyDevice();
        }
        integrated.Close();
        integrated.Unload();

        // Without the manager the kernel driver answers the request as an unknown function code.
        simd3dkmt::RemoveUtilityAnswers();
        // Reuses the adapter opened at the start. The context count is taken while this device
        // still exists.
        hr = ours.CreateDevice();
        std::printf("hybrid: CreateDevice without the manager -> 0x%08x; kernel contexts live %u\n",
                    static_cast<unsigned>(hr), static_cast<unsigned>(simd3dkmt::LiveContextCount()));
        PrintHybridRequest("our device again");
        std::printf("hybrid: CloseAdapter -> 0x%08x\n", static_cast<unsigned>(ours.Close()));
        ours.Unload();
    }
    FreeLibrary(integratedDriver);

    // The OpenGL shim chooses once, at load, by the displays of the desktop,
    // and loads that driver: for this family's adapter the deliverable
    // qxoglicd, which starts on the primary display's adapter.
    HMODULE gl = LoadLibraryW(Wide(QXOGLWRAP_PATH).c_str());
    // Loaded directly as the yardstick for the shim, and only if the shim itself loaded.
    HMODULE ourGl = gl ? LoadLibraryW(Wide(QXOGLICD_PATH).c_str()) : nullptr;
    using DescribeFn = int(APIENTRY *)(HDC, int, UINT, PIXELFORMATDESCRIPTOR *);
    auto shimDescribe = gl ? reinterpret_cast<DescribeFn>(
                                 reinterpret_cast<void *>(GetProcAddress(gl, "DrvDescribePixelFormat")))
                           : nullptr;
    auto icdDescribe = ourGl ? reinterpret_cast<DescribeFn>(
                                   reinterpret_cast<void *>(GetProcAddress(ourGl, "DrvDescribePixelFormat")))
                             : nullptr;
    if (shimDescribe && icdDescribe) {
        HDC dc = GetDC(nullptr);
        PIXELFORMATDESCRIPTOR shimFormat = {}, icdFormat = {};
        const int formats = shimDescribe(dc, 1, sizeof shimFormat, &shimFormat);
        const int direct = icdDescribe(dc, 1, sizeof icdFormat, &icdFormat);
        ReleaseDC(nullptr, dc);
        // Both descriptors start zeroed, so bytes that neither driver writes compare equal. Two
        // drivers that both return 0 formats would match as well, which is why the message also
        // asks for formats > 0.
        const bool same = formats == direct && std::memcmp(&shimFormat, &icdFormat, sizeof shimFormat) == 0;
        std::printf("hybrid: qxoglwrap loaded; DrvDescribePixelFormat -> %d pixel formats, format 1 with %u "
                    "colour bits, from %s; adapters open while it is loaded %u\n",
                    formats, static_cast<unsigned>(shimFormat.cColorBits),
                    same && formats > 0 ? "qxoglicd, this family's OpenGL driver (QxICDName)" : "another driver",
                    static_cast<unsigned>(simd3dkmt::OpenAdapterCount()));
    } else {
        std::printf("hybrid: qxoglwrap refused to load\n");
    }
    if (ourGl)
        FreeLibrary(ourGl);
    if (gl)
        FreeLibrary(gl);
}
