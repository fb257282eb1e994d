// What the device asks the kernel driver at creation (its shared buffer and
// each GPU's shared page), and the chip simulator's capabilities.
//
// The simulator's capability query is only ever the one the front end
// registers in-process (cilModelCapQuery); code pointers in data from the
// kernel side are never called and never turn simulator mode on.
#include <cstring>

#include "device/device.h"
#include "device/device_private.h"
#include "query/query.h"
#include "wire/control_records.h"

// Null until a query is registered. Ask calls it without a check, so cilReadModelCaps tests it
// before the first key.
CilModelCapQuery cilModelCapQuery;
CilModelFlush cilModelFlush;
uint32_t cilModelNoFlush;

namespace
{

// What a key gets when the query has no answer: the address of a constant, the pointer the device
// already holds, or null.
enum class Default : uint8_t { Zero, One, Four, Size2048, Unchanged, Null };

// A key's position in the table is its index in modelCaps, so entries cannot be reordered freely,
// and "@FORCECPUCLEARVIEWS" must stay last for cilReadModelCaps. A count larger than the list
// would leave null names, which cilCopyKeyName would dereference.
struct ModelKey {
    const char *name;
    Default fallback;
};

// In the order the device keeps them (after "DWORD_HWCHIPTYPE").
constexpr ModelKey kModelKeys[kCilModelCapCount] = {
    {"@BOOL_CREATELINEARSURFACE", Default::Zero},
    {"@BOOL_OPAQUESTYLEDLINE", Default::Zero},
    {"@BOOL_ENABLEEUOPT", Default::One},
    {"@BOOL_ENABLESYNC", Default::Zero},
    {"@BOOL_DCOMPRESSOFF", Default::Zero},
    {"@BOOL_SETHWINDEX", Default::Zero},
    {"@BOOL_DX10FORCEIMMMODE", Default::Zero},
    {"@BOOL_USING3DBLTTEXLOAD", Default::Zero},
    {"@BOOL_FORCE_TBD", Default::Zero},
    {"@BOOL_ENABLESIGNATUREDUMP", Default::Zero},
    {"@BOOL_FORCEEDGEFLAGIMMD32", Default::Zero},
    {"@BOOL_YINVERTEDBITBLTEABLE", Default::Zero},
    {"@BOOL_USEBITPACKFONT", Default::Zero},
    {"@BOOL_SETFROMENV", Default::Zero},
    {"@BOOL_3DDCLEAREABLE", Default::One},
    {"@BOOL_3DDFASTCLEAREABLE", Default::One},
    {"@BOOL_3DZCLEAREABLE", Default::One},
    {"@BOOL_3DZFASTCLEAREABLE", Default::One},
    {"@BOOL_3DSTENCILCLEAREABLE", Default::One},
    {"@BOOL_3DSTENCILFASTCLEAREABLE", Default::One},
    {"@BOOL_ZCOMPRESSIONEABLE", Default::One},
    {"@BOOL_ENABLEZL1", Default::One},
    {"@BOOL_FORCEZL3", Default::Zero},
    {"@BOOL_ENABLEXRGBPACKING", Default::Zero},
    {"@BOOL_SURFACE_CREATED_AS_XRGB_PACKING", Default::One},
    {"@BOOL_DISABLEHWCONTEXTSWITCH", Default::One},
    {"@BOOL_FORCETEXTUREMULTISAMPLE", Default::Zero},
    {"@BOOL_DX10SCRIPT", Default::Zero},
    {"@BOOL_FORCEFLAGCACHEFLUSH", Default::Zero},
    {"@BOOL_HWARRAYCLEAR", Default::Zero},
    {"@BOOL_SPECIALSETREGISTER", Default::Zero},
    {"@BOOL_VERTEXDATADUMP", Default::Zero},
    {"@BOOL_FAKEMSAA", Default::Zero},
    {"@BOOL_DX10PRESENT", Default::Zero},
    {"@BOOL_ENABLEQXGCOUNTER", Default::Zero},
    {"@BOOL_SPPENABLE", Default::Zero},
    {"@DWORD_FAKESYSVIDBOUNDARY", Default::Unchanged},
    {"@DWORD_PSURFBASEADDR", Default::Zero},
    {"@DWORD_FAKEMSAACOUNT", Default::Zero},
    {"@DWORD_PVIDEOHEAP", Default::Unchanged},
    {"@DWORD_PAGPHEAP", Default::Unchanged},
    {"@DWORD_MIU_CHANNEL_NUM", Default::Four},
    {"@DWORD_MIU_CHANNEL_SIZE", Default::Size2048},
    {"@DWORD_PSIGNATUREDUMPADDR", Default::Unchanged},
    {"@CHAR_CURSCRIPTNAME", Default::Null},
    {"@SETREGISTERBUFFER", Default::Unchanged},
    {"@VERTEXDATAINFO", Default::Null},
    {"@FORCECPUCLEARVIEWS", Default::Null},
};

// modelCaps keeps the addresses of these, not their values, so they need static storage.
const uint32_t kZero = 0, kOne = 1, kFour = 4, kSize2048 = 2048;

const void *Fallback(Default fallback, const void *current)
{
    switch (fallback) {
    case Default::Zero:
        return &kZero;
    case Default::One:
        return &kOne;
    case Default::Four:
        return &kFour;
    case Default::Size2048:
        return &kSize2048;
    case Default::Unchanged:
        return current;
    case Default::Null:
        return nullptr;
    }
    return current;
}

// Asks the registered query for one key; its name goes through the
// 256-byte key buffer first.
bool Ask(const char *name, const void **value)
{
    char key[256];
    cilCopyKeyName(key, name);
    *value = nullptr;
    // An answer counts only if the query returns nonzero and also leaves a pointer. Clearing
    // *value beforehand keeps the previous key's pointer from passing as this one's.
    return cilModelCapQuery(key, value) != 0 && *value != nullptr;
}

} // namespace

// Copies at most 255 characters and always terminates, so the buffer must hold 256 bytes. Returns
// 1 when the name was cut: a 255-character name fits and gives 0, one of 256 gives 1.
uint32_t cilCopyKeyName(char *buffer, const char *name)
{
    uint32_t n = 0;
    for (; n < 255 && name[n]; n++)
        buffer[n] = name[n];
    buffer[n] = 0;
    return name[n] ? 1 : 0;
}

// The device stores the pointers the query hands out, so what they point at must stay valid for as
// long as modelCaps is read.
void cilReadModelCaps(__CilDevice *device)
{
    if (!cilModelCapQuery)
        return;
    device->simulatorMode = 1;
    const void *value;
    // Without an answer modelChipType keeps its earlier value; this key has no fallback.
    if (Ask("DWORD_HWCHIPTYPE", &value))
        std::memcpy(&device->modelChipType, value, 4);
    for (uint32_t i = 0; i < kCilModelCapCount; i++) {
        const bool found = Ask(kModelKeys[i].name, &value);
        device->modelCaps[i] = found ? value : Fallback(kModelKeys[i].fallback, device->modelCaps[i]);
    }
    // The last key falls back to null, so without an answer forceCpuClearViews is left as it was.
    // Only the first byte of the answer is read.
    const void *forceClear = device->modelCaps[kCilModelCapCount - 1];
    if (forceClear)
        device->forceCpuClearViews = *static_cast<const uint8_t *>(forceClear);
}

HRESULT cilQueryKmdCaps(__CilDevice *device)
{
    device->reportCounterType = -1;
    if (device->cm) {
        // The size grows with the GPU count: 65536 for one, 131072 for two. A failure here ends
        // the function before any driver query is made.
        HRESULT status = cilCreateQueryPool(device, device->gpuCount * (64u << 10));
        if (FAILED(status))
            return status;
        device->sharedPool = cilSharedGpuPool();
    }
    if (cilDeviceChipCode(device) == kCilChip14) {
        device->chipStateWords[0] = device->chipStateWords[1] = 0;
        device->chipStateBytes[0] = device->chipStateBytes[1] = 1;
    }
    // This stands before the return for a missing command manager, so the simulator's capabilities
    // are read without one as well.
    if (cilSimulatorMode && cilModelCapQuery)
        cilReadModelCaps(device);
    if (!device->cm)
        return S_OK;
    QxgmEscapeRecord record = {};
    record.Class = QXGM_ESCAPE_CLASS_DEVICE;
    record.Code = 13;
    // Failure is tolerated here: kmdSharedBuffer keeps its value and the function goes on, whereas
    // a failed per-GPU query below is returned to the caller.
    if (SUCCEEDED(cilDeviceEscape(device, 0, &record)))
        device->kmdSharedBuffer = reinterpret_cast<void *>(static_cast<uintptr_t>(record.Result[0]));
    if (cilSimulatorMode || device->clientCode == kCilClientOpenGL)
        return S_OK;
    // The second bound keeps g inside the gpuSharedPage array when the device reports more GPUs
    // than it has room for.
    for (uint32_t g = 0; g < device->gpuCount && g < kCilMaxGpus; g++) {
        // Cleared on every pass so that no result from the previous escape is carried into the
        // next request. If one GPU fails, the pages already stored for lower indices remain.
        record = {};
        record.Class = QXGM_ESCAPE_CLASS_DEVICE;
        record.Code = 0;
        record.Argument = g;
        HRESULT status = cilDeviceEscape(device, g, &record);
        if (FAILED(status))
            return status;
        device->gpuSharedPage[g] = reinterpret_cast<void *>(static_cast<uintptr_t>(record.Result[0]));
    }
    return S_OK;
}
