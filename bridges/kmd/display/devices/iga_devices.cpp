// The routing of display devices to the two IGAs through the video BIOS.
#include <cstring>

#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "display/display.h"
#include "display/display_start.h"

NTSTATUS QxgmVbiosSetIgaDevices(QxgmAdapter *adapter, const ULONG *devices)
{
    QxgmInt10Registers regs;
    std::memset(&regs, 0, sizeof regs);
    regs.Eax = 0x4F90;
    if (devices) {
        regs.Ecx = devices[0];
        regs.Edx = devices[1];
        const ULONG flags = adapter->Hw.AdapterFlags;
        // Span mode drives the CRT beside source 0's IGA, here IGA1; the
        // simultaneous mode adds each IGA's companion devices.
        if ((flags & QXGM_AF_SIMULTANEOUS) && (flags & QXGM_AF_SIMULTANEOUS_SPAN)) {
            regs.Ecx |= QXGM_DEVICE_CRT;
        } else if (flags & QXGM_AF_SIMULTANEOUS) {
            regs.Ecx |= QxgmSimultaneousDevices(adapter, 0);
            regs.Edx |= QxgmSimultaneousDevices(adapter, 1);
        }
    }
    return QxgmBiosInt10(adapter, &regs);
}
