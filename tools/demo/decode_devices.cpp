// The decode-device section (see decode_devices.h).
#include "decode_devices.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "d3dumddi_dxva.h"
#include "ddi/d3d9_device.h"
#include "decode/decode_device.h"
#include "decode/guids.h"
#include "direct3d9.h"
#include "sim/d3d9_runtime.h"
#include "video_decode.h"
#include "wire/control_records.h"

namespace
{

constexpr uint32_t kCapsGuidCount = 14, kCapsGuids = 15, kCapsTargetFormatCount = 16,
                   kCapsBufferInfoCount = 18;
constexpr uint32_t kVideoCommandStreams = 25, kVideoCommandShare = 18;
constexpr uint32_t kSessionSlots = 8, kSessionWords = 15, kSessionOperationWord = 13;

HRESULT Caps(simd3d9::Runtime &runtime, uint32_t type, void *input, void *data, uint32_t size)
{
    D3DDDIARG_GETCAPS q = {type, input, data, size};
    return runtime.AdapterFuncs().pfnGetCaps(runtime.DriverAdapter(), &q);
}

// The operation word the kernel driver keeps in session slot 'slot' of its
// stream table (2 once released), ~0 when the table cannot be read.
uint32_t SlotOperation(simd3d9::Runtime &runtime, uint32_t slot)
{
    std::vector<uint32_t> table(kSessionSlots * kSessionWords, 0);
    QxgmVideoEscape packet = {};
    packet.Command = kVideoCommandStreams;
    packet.InputBuffer = uint32_t(uintptr_t(table.data()));
    packet.InputSize = uint32_t(table.size() * 4);
    packet.OutputSize = uint32_t(table.size() * 4);
    D3DDDICB_ESCAPE escape = {};
    escape.pPrivateDriverData = &packet;
    escape.PrivateDriverDataSize = sizeof packet;
    if (slot >= kSessionSlots || FAILED(runtime.Escape(&escape)))
        return ~0u;
    return table[slot * kSessionWords + kSessionOperationWord];
}

void PrintGuid(const GUID &g)
{
    std::printf("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.Data1), g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
}

void ShowDecodeDevices(simd3d9::Runtime &runtime)
{
    D3DDDI_DEVICEFUNCS &f = runtime.Funcs();
    HANDLE device = runtime.DriverDevice();
    uint32_t count = 0;
    HRESULT hr = Caps(runtime, kCapsGuidCount, nullptr, &count, 4);
    std::printf("decode devices: GetCaps type 14 -> 0x%08x, %u decoder GUIDs\n", static_cast<unsigned>(hr),
                count);
    if (FAILED(hr) || !count || count > 64)
        return;
    std::vector<GUID> guids(count);
    hr = Caps(runtime, kCapsGuids, nullptr, guids.data(), uint32_t(guids.size() * sizeof(GUID)));
    if (FAILED(hr))
        return;
    for (const GUID &g : guids) {
        DXVADDI_VIDEODESC desc = {};
        desc.SampleWidth = 720, desc.SampleHeight = 576;
        DXVADDI_DECODEINPUT input = {&g, &desc};
        uint32_t formats = 0, infos = 0;
        Caps(runtime, kCapsTargetFormatCount, &input, &formats, 4);
        Caps(runtime, kCapsBufferInfoCount, &input, &infos, 4);
        D3DDDIARG_CREATEDECODEDEVICE create = {};
        create.pGuid = &g;
        create.VideoDesc = desc;
        const HRESULT made = f.pfnCreateDecodeDevice(device, &create);
        std::printf("decode devices: ");
        PrintGuid(g);
        std::printf(": %u target formats, %u buffer infos; CreateDecodeDevice -> 0x%08x", formats, infos,
                    static_cast<unsigned>(made));
        if (SUCCEEDED(made)) {
            const uint32_t slot = static_cast<DecodeDevice *>(create.hDecode)->session.slot;
            const HRESULT destroyed = f.pfnDestroyDecodeDevice(device, create.hDecode);
            std::printf(
                ", session slot %u; DestroyDecodeDevice -> 0x%08x, the slot's operation %u (released)", slot,
                static_cast<unsigned>(destroyed), SlotOperation(runtime, slot));
        }
        std::printf("\n");
    }

    // The private query: function 1 with a non-zero word asks the kernel
    // driver twice.
    D3DDDIARG_CREATEDECODEDEVICE create = {};
    create.pGuid = &decodeguid::kPrivateQuery;
    create.VideoDesc.SampleWidth = 720, create.VideoDesc.SampleHeight = 576;
    if (FAILED(f.pfnCreateDecodeDevice(device, &create)))
        return;
    runtime.ClearEscapes();
    uint32_t in = 1, out = 0x77;
    DXVADDI_PRIVATEDATA i = {&in, 4}, o = {&out, 4};
    D3DDDIARG_DECODEEXTENSIONEXECUTE ext = {create.hDecode, 1, &i, &o, 0, nullptr};
    hr = f.pfnDecodeExtensionExecute(device, &ext);
    uint32_t shares = 0;
    for (const simd3d9::EscapeEntry &e : runtime.Escapes())
        shares += e.size == sizeof(QxgmVideoEscape) && !e.words.empty() && e.words[0] == kVideoCommandShare;
    std::printf("decode devices: private query -> 0x%08x, answer 0x%08x, %u share escapes\n",
                static_cast<unsigned>(hr), static_cast<unsigned>(out), shares);
    f.pfnDestroyDecodeDevice(device, create.hDecode);
}

} // namespace

void DemonstrateDecodeDevices(const std::function<int(int)> &waitForBoard)
{
    RunOnVideoBoard("decode devices", waitForBoard, [&](simd3d9::Runtime &runtime, int index) {
        ShowDecodeDevices(runtime);
        waitForBoard(index);
    });
}
