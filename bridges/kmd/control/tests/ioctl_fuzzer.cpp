// Fuzz target of DxgkDdiDispatchIoRequest, the graphics kernel's road into
// the private I/O control dispatcher, on a started family-13 and a started
// family-14 board. The graphics kernel hands the driver buffers of the
// lengths it names; what they hold (and the code) comes from the input,
// with the records that name pages, mappings and handles among them.
//
// Input: byte 0 board (bit 0) and whether the code is taken from the list
// of the dispatcher's own codes (bit 1) or as it stands; bytes 1-4 the code
// (or, from the list, byte 1 its index); byte 5 the input length and byte 6
// the output length in dwords (0: no buffer); then the input buffer's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_boards.h"

namespace
{

// The codes the dispatcher serves itself and those of its families.
const ULONG kCodes[] = {
    0x230020, 0x230400, 0x230404, 0x23040C, 0x230450, 0x230468, 0x232014, 0x232024, 0x232060, 0x23208C,
    0x2320A4, 0x2320A8, 0x2320AC, 0x2320D4, 0x2320D8, 0x2320DC, 0x2320E0, 0x2325E0, 0x2325E4, 0x2326A0,
    0x23241C, 0x232C34, 0x232CA8, 0x232404, 0x232FF0, 0x232C10, 0x232C14, 0x232C18, 0x232C1C, 0x232C20,
    0x232C24, 0x232C28, 0x232C2C,
    // The display-option family.
    0x232400, 0x23240C, 0x232414, 0x2324F4, 0x2324F8, 0x2325A0, 0x232D10, 0x232D14, 0x232D18, 0x232C30,
    0x232C84, 0x232C88, 0x232578, 0x23257C, 0x232580, 0x232584, 0x232588, 0x2325D0, 0x2325D4, 0x232544,
    0x232548, 0x232644, 0x232648, 0x232C54, 0x232C58, 0x232C8C, 0x232CB4, 0x2324D4, 0x2324D8, 0x232600,
    0x232604, 0x232608, 0x23264C, 0x232650, 0x232668, 0x232628, 0x2325E8, 0x2325EC, 0x232C98, 0x232C9C,
    0x2324D0, 0x232408, 0x232410, 0x232514, 0x232528, 0x232530, 0x232CFC, 0x232D00, 0x232D08, 0x232D0C,
    0x2325F0, 0x232CD4, 0x2325A4, 0x2325A8, 0x2326A8, 0x232CC0, 0x232CC4,
    // The device-attribute family.
    0x232C38, 0x232C3C, 0x232C5C, 0x232C60, 0x232C64, 0x232CAC, 0x232CB0, 0x232D1C,
    // The TV family.
    0x232420, 0x23242C, 0x232430, 0x232444, 0x232448, 0x232450, 0x232454, 0x232498, 0x2324A0, 0x2324A8,
    0x2324AC, 0x2324B8, 0x2324BC, 0x2324CC, 0x232568, 0x23256C, 0x232570, 0x232574, 0x232614, 0x232684,
    0x232688, 0x23268C, 0x232698, 0x23269C, 0x2326A4,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzboards::Machine &machine = fuzzboards::Next();
    if (size < 7)
        return 0;
    const fuzzboards::Board &board = machine.boards[data[0] & 1];
    ULONG code;
    if (data[0] & 2) {
        code = kCodes[data[1] % (sizeof(kCodes) / sizeof(kCodes[0]))];
    } else {
        memcpy(&code, data + 1, 4);
    }
    const ULONG inputBytes = 4u * data[5], outputBytes = 4u * data[6];
    data += 7;
    size -= 7;

    std::vector<uint8_t> input(inputBytes), output(outputBytes, 0xEE);
    if (inputBytes && size)
        memcpy(input.data(), data, size < inputBytes ? size : inputBytes);
    STATUS_BLOCK status = {};
    VIDEO_REQUEST_PACKET request = {};
    request.IoControlCode = code;
    request.StatusBlock = &status;
    request.InputBuffer = inputBytes ? input.data() : nullptr;
    request.InputBufferLength = inputBytes;
    request.OutputBuffer = outputBytes ? output.data() : nullptr;
    request.OutputBufferLength = outputBytes;
    simdxgk::Table().DxgkDdiDispatchIoRequest(simdxgk::MiniportContext(board.index), 0, &request);
    return 0;
}
