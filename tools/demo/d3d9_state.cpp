// The demonstration's view of a Direct3D 9 device's dirty state groups. The
// driver runs in this process (the test runtime loaded it), so its device
// record is read in place: per pass, the groups the next validation will
// run, in the order it will run them, with their accumulated bits.
#include "d3d9_state.h"

#include <cstdio>

#include "ddi/d3d9_device.h"
#include "hw/hw_device.h"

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
