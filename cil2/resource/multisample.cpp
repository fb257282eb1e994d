// The multisample decision at creation: the device's forced multisample
// setting (QxGDW_D3D_MultiSampleCount) against what the description asks
// for, unless the application profile turns the setting off for the chip.
#include "device/device.h"
#include "resource/resource.h"

namespace
{

// A 2D or cube target surface that may take part in multisampling as the
// description stands.
bool PlainTargetSurface(uint32_t kind, const CilResourceDesc &d)
{
    return (d.usage & kResUsageTargets) && kind != kResKindBuffer && kind != kResKindVolume &&
           !(d.layout & (kResLayoutSystemMemory | kResLayoutStagingMask | kResLayoutAutoMips)) &&
           !(d.state & (kResStateShared | kResStateBorrowedAllocation)) && !(d.usage & kResUsageVideo);
}

} // namespace

void resChooseMultisample(const __CilDevice *device, uint32_t kind, CilResourceDesc *desc, uint32_t *output)
{
    const uint32_t setting = device->options.QxGDW_D3D_MultiSampleCount;
    const __CilAppProfile *profile = device->profile;
    const uint32_t chip13Flags = profile ? profRecordWord(profile, 3) : 0;
    const uint32_t chip16Flags = profile ? profRecordWord(profile, 5) : 0;
    if (setting != 0 && !(chip13Flags & 0x40) && !(chip16Flags & 0x10)) {
        if (setting == kCilOptionAppDecides || setting == kCilOptionBuiltIn)
            return;
        if ((desc->layout & kResLayoutMultisample) && !(desc->state & kResStateKeepsMsaaCompanion) && output)
            output[0] = 4, output[1] = 0;
        const uint32_t client = device->clientCode;
        const uint32_t appId = profile ? profile->appId : 0;
        if (client == 0x10000 || client == 0x30000 || client == kCilClientOpenGL || appId == 55 ||
            (client == kCilClientD3D9 && device->interfaceVersion < 8))
            desc->state |= kResStateMultisampleForced;
        else if (!PlainTargetSurface(kind, *desc))
            desc->state |= kResStateMultisampleForced;
        return;
    }
    // Multisampling is off for this device: drop the request.
    if (desc->layout & kResLayoutMultisample) {
        desc->layout &= ~kResLayoutMultisample;
        desc->state |= kResStateMultisampleDropped;
    }
    if (output)
        output[0] = 1, output[1] = 0;
}
