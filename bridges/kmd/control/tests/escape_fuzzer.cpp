// Fuzz target of DxgkDdiEscape over all four packet forms: the input picks a
// form and fills the packet, and the buffers the packet points at are carved
// out of the rest (with a few deliberately bad addresses among them).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "control/control_core.h"
#include "control/user_buffers.h"
#include "core/ddi.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"

namespace {

int adapterIndex = -1;

void Boot()
{
    simdxgk::Reset();
    simnt::ResetAll();
    simdxgk::LoadMiniport(DriverEntry);
    adapterIndex = simdxgk::AddAdapter();
    simdxgk::StartAdapter(adapterIndex);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (adapterIndex < 0)
        Boot();
    if (size < 2)
        return 0;
    static const UINT kSizes[] = {36, 40, 24, 32, 520, 36, 28};
    const UINT packetSize = kSizes[data[0] % (sizeof(kSizes) / sizeof(kSizes[0]))];
    const uint8_t selector = data[1];
    data += 2;
    size -= 2;

    std::vector<ULONG> packet(520 / 4, 0);
    size_t take = size < packetSize ? size : packetSize;
    memcpy(packet.data(), data, take);
    data += take;
    size -= take;
    // The rest is the caller's buffers: one input and one output area.
    std::vector<uint8_t> input(data, data + size / 2);
    std::vector<uint8_t> output(data + size / 2, data + size);
    input.resize(input.size() + 4);
    output.resize(output.size() + 4);
    auto *adapter = static_cast<QxgmAdapter *>(simdxgk::MiniportContext(adapterIndex));
    auto address = [&](int kind, std::vector<uint8_t> &buffer) -> ULONG {
        switch (kind & 3) {
        case 0:
            return QxgmAddressWord(buffer.data());
        case 1:
            return 0;
        case 2:
            return QxgmAddressWord(adapter); // kernel memory
        }
        return packet[2]; // whatever the input said
    };
    if (packetSize == 36) {
        if (selector & 0x80)
            packet[6] = QXGM_UTIL_TAG;
        packet[2] = address(selector, input);
        packet[4] = address(selector >> 2, output);
        if (selector & 0x40) { // sizes that fit the buffers
            packet[3] = static_cast<ULONG>(input.size());
            packet[5] = static_cast<ULONG>(output.size());
        }
    } else if (packetSize == 40 || packetSize == 24) {
        if (selector & 0x40)
            packet[4] = address(selector >> 2, output);
        if (selector & 0x80)
            packet[0] = selector & 1 ? 1 : 2;
    } else if (packetSize == 32) {
        packet[1] = address(selector, input);
        packet[4] = address(selector >> 2, output);
    }
    simdxgk::Escape(adapterIndex, nullptr, selector & 1, packet.data(), packetSize, nullptr);
    return 0;
}
