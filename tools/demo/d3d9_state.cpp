// The demonstration's view of a Direct3D 9 device's dirty state groups. The
// driver runs in this process (the test runtime loaded it), so its device
// record is read in place: per pass, the groups the next validation will
// run, in the order it will run them, with their accumulated bits.
#include "d3d9_state.h"

#include <cstdio>

#include "ddi/d3d9_device.h"
#include "hw/hw_device.h"
#include "state/emit_support.h"
#include "state/state.h"

namespace
{

#define QX_DEMO_GROUP_NAME(name, pass, mask, handler, marks) #name,
const char *const kNames[] = {QX_STATE_GROUPS(QX_DEMO_GROUP_NAME)};
#undef QX_DEMO_GROUP_NAME

} // namespace

void PrintPendingStateGroups(HANDLE driverDevice)
{
    const auto *device = static_cast<const D3D9Device *>(driverDevice);
    const HardwareDevice *hw = device ? device->hw : nullptr;
    if (!hw || !hw->shadow) {
        std::printf("direct3d9: the device keeps no state\n");
        return;
    }
    const HwDirtyState &dirty = hw->st.dirty;
    uint32_t total = 0;
    for (uint32_t pass = 0; pass < dirty.passCount; pass++)
        total += dirty.passes[pass].count;
    std::printf("direct3d9: the next validation runs %u state group(s); change mask 0x%08x\n", total,
                hw->st.changeMask);
    for (uint32_t pass = 0; pass < dirty.passCount; pass++) {
        const HwPassList &list = dirty.passes[pass];
        if (!list.count)
            continue;
        std::printf("direct3d9:   pass %u:", pass);
        for (uint32_t i = 0; i < list.count; i++) {
            const uint32_t group = list.order[i];
            std::printf("%s %s", i && i % 4 == 0 ? "\ndirect3d9:          " : "", kNames[group]);
            if (list.masks[group] != 1)
                std::printf(" (0x%x)", list.masks[group]);
        }
        std::printf("\n");
    }
}

namespace
{

// Prints the register packets of [at, end), one register a line.
void PrintRegisterWrites(const uint32_t *at, const uint32_t *end)
{
    while (at < end) {
        const uint32_t header = *at;
        if ((header >> 24) == 0x25 && !(header & 0x8000)) {
            const uint32_t count = (header >> 16 & 0xFF) + 1, block = header >> 10 & 0x1F, first = header >> 2 & 0xFF;
            const bool masked = header & 1;
            for (uint32_t k = 0; k < count && at + 1 + (masked ? 2 * k + 1 : k) < end; k++) {
                if (masked)
                    std::printf("direct3d9:     block %2u register %3u = 0x%08x (mask 0x%08x)\n", block, first + k,
                                at[1 + 2 * k], at[2 + 2 * k]);
                else
                    std::printf("direct3d9:     block %2u register %3u = 0x%08x\n", block, first + k, at[1 + k]);
            }
            at += 1 + count * (masked ? 2 : 1);
        } else if ((header & 0xFFC00000) == 0x00400000) {
            std::printf("direct3d9:     a record of %u dwords the engine passes over\n", (header & 0x3FFFFF) + 1);
            at += (header & 0x3FFFFF) + 1;
        } else {
            std::printf("direct3d9:     command word 0x%08x\n", header);
            at++;
        }
    }
}

} // namespace

void PrintValidationWrites(HANDLE driverDevice, const char *change, bool decode)
{
    auto *device = static_cast<D3D9Device *>(driverDevice);
    HardwareDevice *hw = device ? device->hw : nullptr;
    if (!hw || !hw->shadow || BeginHwCommands(hw, kHwWalkWorstDwords) != S_OK) {
        std::printf("direct3d9: no command space for the walk\n");
        return;
    }
    const uint32_t *start = hw->cmdCursor;
    RunDirtyGroups(hw, kStateEmissionTable);
    const uint32_t *end = hw->cmdCursor;
    std::printf("direct3d9: %s: the state walk writes %u dwords\n", change, unsigned(end - start));
    if (decode)
        PrintRegisterWrites(start, end);
    EndHwCommands(hw);
}
