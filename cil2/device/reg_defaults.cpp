// The device's pre-built register words: the register defaults (ready
// headers of the hardware command format) and the 3D-engine register header
// table with its value words.
#include <cstring>
#include <initializer_list>

#include "device/device.h"

namespace
{

// Code-14 variants are marked: the 19th word differs, two words exist only there.
void Put(__CilDevice *device, uint32_t word)
{
    if (device->regDefaultCount < kCilRegDefaultCount)
        device->regDefaults[device->regDefaultCount++] = word;
}

void PutHeader(__CilDevice *device, uint32_t word)
{
    if (device->registerHeaderCount < kCilRegisterHeaderCount)
        device->registerHeaders[device->registerHeaderCount++] = word;
}

constexpr uint32_t kHeadDefaults[] = {0x56002820, 0x56002808, 0x56002805, 0x56002818, 0x56002805, 0x56002848,
                                      0x56003840, 0x56002805, 0x54002806, 0x5400280A, 0x56003408, 0x56003405,
                                      0x56003418, 0x56003405, 0x56003448, 0x56003405, 0x54003406, 0x54005C01};
constexpr uint32_t kHeaders[] = {
    0xD4401001, 0x54401001, 0x24011404, 0x24001400, 0x24001800, 0x24001814, 0x24001C00, 0x24001C10,
    0x24001C04, 0x24005804, 0x24005868, 0x2400586C, 0x2401181C, 0x24001C40, 0x24001C18, 0x24031C28,
    0x24021C1C, 0x2400587C, 0x2400589C, 0x240059C4, 0x240059A4, 0x240059E4, 0x240058BC, 0x240058DC,
    0x240058FC, 0x2400591C, 0x24005920, 0x240159A4, 0x24006810, 0x24006804, 0x24016808, 0x54005840};
// The register defaults the header table repeats.
constexpr uint32_t kCopiedDefaults[] = {0x54001408, 0x54001803, 0x54001808,
                                        0x54001C03, 0x54001C04, 0x54001804};

} // namespace

void cilInitRegDefaults(__CilDevice *device)
{
    const bool c14 = cilDeviceChipCode(device) == kCilChip14;
    device->regDefaultCount = 0;
    for (uint32_t word : kHeadDefaults)
        Put(device, word);
    Put(device, c14 ? 0x54002001 : 0x54002401);
    for (uint32_t word : {0x55004802u, 0x54004801u, 0x54001408u, 0x54001804u, 0x54001802u, 0x54001803u,
                          0x54001808u, 0x54001C04u, 0x54001C02u, 0x54001C03u})
        Put(device, word);
    if (c14)
        Put(device, 0x54001C40);
    Put(device, 0x54005803);
    if (c14)
        Put(device, 0x54005808);
    for (uint32_t word : {0x54000802u, 0x54000801u, 0x56002804u, 0x56003404u})
        Put(device, word);
    // The state words of the full synchronisation block: the target and
    // depth flushes before engine 5's fence, the two unit words before
    // engine 8's second fence.
    static constexpr uint32_t kSyncSaved[6] = {0x54001408, 0x54001803, 0x54001808,
                                               0x54001C03, 0x54000802, 0x54000801};
    for (uint32_t i = 0; i < 6; i++)
        device->syncSavedWords[i] = kSyncSaved[i];
    const uint32_t chip = cilDeviceChipCode(device);
    device->slotCount = chip == kCilChip14 ? 32 : chip == kCilChip16 ? 47 : 48;
}

HRESULT engInitRegisterHeaders(__CilDevice *device)
{
    std::memset(device->drawState, 0, sizeof device->drawState);
    device->registerHeaderCount = 0;
    for (uint32_t word : kHeaders)
        PutHeader(device, word);
    for (uint32_t word : kCopiedDefaults)
        PutHeader(device, word);
    // Code 13 revisions 0 and 1.
    if (device->chip && (device->chip->revisionBit & 0x300))
        PutHeader(device, 0x2400581C);
    std::memset(device->drawStateTail, 0, sizeof device->drawStateTail);
    for (int32_t &word : device->drawIndexWords)
        word = -1;
    device->drawValueWords[0] = 0x11F0A780;
    device->drawValueWords[1] = 0x00000040;
    device->drawValueWords[2] = 0x00000010;
    device->drawValueBytes[0] = 240;
    device->drawValueBytes[1] = 80;
    return S_OK;
}
