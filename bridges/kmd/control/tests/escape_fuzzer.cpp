// Fuzz target of DxgkDdiEscape over all four packet forms, on a started
// family-13 and a started family-14 board, naming no device, a device of
// the calling process, or a device and its context, as the graphics kernel
// hands them over. The input picks the board, the naming, the form and
// fills the packet; the buffers the packet points at are carved out of the
// rest (with a few deliberately bad addresses among them).
//
// Input: byte 0 board (bit 0) and naming (bits 1-2: none, device, device
// and context, none); byte 1 the form; byte 2 the address selector; then the
// packet, then the caller's buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "control/user_buffers.h"
#include "fuzz_boards.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzboards::Machine &machine = fuzzboards::Next();
    if (size < 3)
        return 0;
    const fuzzboards::Board &board = machine.boards[data[0] & 1];
    const unsigned naming = (data[0] >> 1) & 3;
    static const UINT kSizes[] = {36, 40, 24, 32, 520, 36, 28};
    const UINT packetSize = kSizes[data[1] % (sizeof(kSizes) / sizeof(kSizes[0]))];
    const uint8_t selector = data[2];
    data += 3;
    size -= 3;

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
    auto *adapter = static_cast<QxgmAdapter *>(simdxgk::MiniportContext(board.index));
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
        if (selector & 0x20) // a caller address for codes that take one
            packet[2] = address(selector >> 4, input);
        if (selector & 0x80)
            packet[0] = selector & 1 ? 1 : 2;
    } else if (packetSize == 32) {
        packet[1] = address(selector, input);
        packet[4] = address(selector >> 2, output);
        if (selector & 0x40) {
            packet[3] = static_cast<ULONG>(input.size());
            packet[6] = static_cast<ULONG>(output.size());
        }
    }
    HANDLE device = naming == 1 || naming == 2 ? board.device : nullptr;
    HANDLE context = naming == 2 ? board.context : nullptr;
    simdxgk::Escape(board.index, device, selector & 1, packet.data(), packetSize, context);
    return 0;
}
