// The performance-level query and the 16.16 conversion of video processing.
#include "decode/video_services.h"

#include "cm/cm.h"
#include "video/job/kernel_requests.h"
#include "wire/control_records.h"

namespace
{

// Asks the kernel driver for one dword through an escape packet, and separately turns a signed
// 16.16 value into a float.
constexpr uint32_t kVideoCommandPerformance = 23;

} // namespace

HRESULT QueryVideoPerformanceLevel(__CilDevice *device, uint32_t *level)
{
    *level = 0;
    if (cilVideoEscapesOff)
        return S_OK;
    if (!device->cm)
        return E_INVALIDARG;
    uint32_t answer = 0;
    QxgmVideoEscape packet = {};
    packet.Command = kVideoCommandPerformance;
    packet.OutputBuffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&answer));
    packet.OutputSize = sizeof answer;
    const __CilEscapeRequest request = {device->cm, 0, 0, &packet, sizeof packet};
    if (SendEscape(&request) < 0)
        return E_INVALIDARG;
    *level = answer;
    return S_OK;
}

float FixedToFloat(uint32_t value)
{
    // 0x00018000 gives 32768 / 65535 + 1, a little over 1.5; 0xFFFF8000 gives the same fraction
    // minus 1, about -0.5. A low half of 0xFFFF is a full 1.0.
    return float(value & 0xFFFF) / 65535.0f + float(int16_t(value >> 16));
}
