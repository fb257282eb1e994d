// Fuzz target of a whole adapter life per input: the driver loaded, one
// adapter added, started over hostile registry values and a hostile
// video-BIOS image, stopped and removed. Whatever the options and the ROM
// say, the start either succeeds or fails cleanly, and the stop and removal
// leave nothing behind.
//
// Input: byte 0 picks the device ID, byte 1 the revision; then up to 24
// registry records {option index, type (0 REG_DWORD, 1 REG_BINARY of 1-8
// bytes, 2 REG_SZ), length, bytes}; the rest is the expansion ROM image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <qxbios/script.h>

#include "core/ddi.h"
#include "sim/adapter.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"

namespace
{

// Options the start reads, among them the ones that size memory and the
// aperture.
const char *const kOptions[] = {
    "MaxAGPPages",
    "QxGDW_VideoMemorySizeOverride",
    "QxGDW_QTDriverEnable",
    "QxGDW_EnablePort80Output",
    "QxGDW_ReadBiosFromFile",
    "QxGDW_CLONEVIEW_ROTATION_SUPPORT",
    "QxGDW_DISABLE_HOTPLUG",
    "PowerChangePlan",
    "ChangeVCoreMethod",
    "HotplugDelayDuration",
    "OEM_Override",
    "SupportAtom",
    "TV_HDTVAlwaysOn",
    "QxGDW_ForceSnoopOn",
    "QxGDW_SurroundingModes",
    "QxGDW_Simultaneous_Enable",
    "QxGDW_HDTV_1080P",
    "QxGDW_DisableHighClock",
    "EDIDCheck",
    "QxGDW_BUS_NUMBER",
    "QxGDW_VIPEnabledChip",
    "ZoV_NewCBIOS",
};
constexpr size_t kOptionCount = sizeof(kOptions) / sizeof(kOptions[0]);
const uint16_t kDeviceIds[] = {0x8E01, 0x8E11, 0x9021, 0x902F, 0x9045, 0x6122, 0x9061, 0x110F};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    simdxgk::Reset();
    simnt::ResetAll();
    simbios::Reset();
    simdxgk::LoadMiniport(DriverEntry);
    simdxgk::AdapterSetup setup;
    setup.hardware.deviceId = kDeviceIds[data[0] % (sizeof(kDeviceIds) / sizeof(kDeviceIds[0]))];
    setup.hardware.revision = data[1];
    setup.hardware.videoMemorySize = 64u << 20;
    setup.hardware.frameBufferBarSize = 64u << 20;
    data += 2;
    size -= 2;

    std::vector<std::pair<std::string, std::vector<uint8_t>>> values;
    std::vector<uint8_t> types;
    for (unsigned n = 0; n < 24 && size >= 3; n++) {
        const uint8_t option = data[0], type = data[1] % 3, length = data[2] % 9;
        data += 3;
        size -= 3;
        const size_t take = length < size ? length : size;
        values.push_back({kOptions[option % kOptionCount], std::vector<uint8_t>(data, data + take)});
        types.push_back(type);
        data += take;
        size -= take;
    }
    // The rest is the ROM: a signature and a checksum are up to the input.
    setup.hardware.rom.assign(data, data + size);
    const int index = simdxgk::AddAdapter(setup);
    if (index < 0)
        return 0;
    const std::string key = simdxgk::DriverKeyPath(index);
    for (size_t i = 0; i < values.size(); i++) {
        const auto &[name, bytes] = values[i];
        uint32_t dword = 0;
        if (!bytes.empty())
            std::memcpy(&dword, bytes.data(), bytes.size() < 4 ? bytes.size() : 4);
        switch (types[i]) {
        case 0:
            sim::reg::SeedDword(key, name, dword);
            break;
        case 1:
            sim::reg::SeedBinary(key, name, bytes.data(), static_cast<uint32_t>(bytes.size()));
            break;
        default:
            sim::reg::SeedString(key, name, std::string(bytes.begin(), bytes.end()));
            break;
        }
    }
    if (NT_SUCCESS(simdxgk::StartAdapter(index)))
        simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
    return 0;
}
