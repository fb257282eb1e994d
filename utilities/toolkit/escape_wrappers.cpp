// One wrapper per sub-code of function 0x3000 the utilities send, the
// output-layout routines built on them, and the mode routines run after a
// new VidPN. Each wrapper sends its own zero-filled buffers and copies into
// the caller's only when the driver answered 1 (sub-codes 192 and 196: any
// answer with bit 0), never more than the caller's sizes allow.
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "escape_channel.h"
#include "escape_state.h"
#include "system.h"
#include "winuser.h"

namespace
{

constexpr uint8_t kEdidHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr uint32_t kDisplayIdKindEdid = 1;
constexpr uint32_t kDisplayIdKindRedirect = 4;
constexpr size_t kDisplayIdBlock = 256;
constexpr size_t kOptionsReply = 260;
constexpr size_t kConfigReply = 4 + sizeof(DEVMODEA);

// Sends {subCode, args...} with an output of 'outputSize' bytes.
int SendUtility(uint32_t subCode, std::initializer_list<uint32_t> args, void *output, int outputSize)
{
    uint32_t input[8] = {subCode};
    int n = 1;
    for (uint32_t a : args)
        input[n++] = a;
    return SendDriverEscape(QX_ESCAPE_UTILITY, n * 4, input, outputSize, output);
}

bool Read(uint32_t subCode, std::initializer_list<uint32_t> args, uint32_t *first, uint32_t *second)
{
    uint32_t reply[2] = {};
    if (!EscapeSucceeded(SendUtility(subCode, args, reply, sizeof reply)))
        return false;
    if (first)
        *first = reply[0];
    if (second)
        *second = reply[1];
    return true;
}

// The largest record form both the driver and the record allow.
uint32_t RecordFormFor(uint32_t size)
{
    if (size >= 36 && HasDriverCapability(QX_CAP_CONFIG_RECORD_36))
        return 36;
    if (size >= 32 && HasDriverCapability(QX_CAP_CONFIG_RECORD_32))
        return 32;
    if (size >= 28 && HasDriverCapability(QX_CAP_CONFIG_RECORD_28))
        return 28;
    return 20;
}

uint32_t FlagsMaskFor(uint32_t form)
{
    switch (form) {
    case 36:
        return 0x7F;
    case 32:
        return 0x3F;
    case 28:
        return 0x1F;
    default:
        return 0x07;
    }
}

} // namespace

bool QueryConnectedOutputs(uint32_t *mask, uint32_t *second)
{
    if (UsesDisplayConfigPath())
        return QueryConnectedOutputsFromPaths(mask);
    // Some drivers take the request only without its check word.
    uint32_t reply[2] = {};
    const uint32_t input[2] = {QX_UTIL_CONNECTED_OUTPUTS, 0xABCD};
    int result = SendDriverEscape(QX_ESCAPE_UTILITY, 8, input, sizeof reply, reply);
    if (!EscapeSucceeded(result))
        result = SendDriverEscape(QX_ESCAPE_UTILITY, 4, input, sizeof reply, reply);
    if (!EscapeSucceeded(result))
        return false;
    if (mask)
        *mask = reply[0];
    if (second)
        *second = reply[1];
    return true;
}

bool QueryActiveOutputs(uint32_t *mask)
{
    uint32_t active = 0;
    bool read = Read(QX_UTIL_ACTIVE_OUTPUTS, {}, &active, nullptr);
    uint32_t connected = 0;
    if (UsesDisplayConfigPath() && QueryConnectedOutputs(&connected, nullptr) && !(active & connected)) {
        // The driver's answer names none of the connected outputs: the
        // paths tell, and the driver is told.
        read = QueryActiveOutputsFromPaths(&active);
        if (read && (active & connected))
            SelectActiveOutputs(active);
    }
    if (!read)
        return false;
    active &= QX_VALID_OUTPUTS;
    if (active == 0)
        return false;
    if (mask)
        *mask = active;
    return true;
}

bool ComputeViewChange(uint32_t *code, uint32_t *active, uint32_t *add)
{
    uint32_t connected = 0, current = 0;
    if (!QueryConnectedOutputs(&connected, nullptr) || !QueryActiveOutputs(&current))
        return false;
    connected &= ~QX_OUTPUT_FLAG_BIT;
    uint32_t toAdd = connected & ~current;
    uint32_t change;
    if (HasMultipleDesktopDisplays()) {
        change = 1;
    } else {
        uint32_t supported = 0;
        if (!QueryOutputCapabilities(&supported, nullptr) || (supported & QX_VALID_OUTPUTS) == 0)
            return false;
        uint32_t again = 0;
        if (!QueryConnectedOutputs(&again, nullptr))
            return false;
        toAdd = connected & ~current & (again & QX_VALID_OUTPUTS);
        change = toAdd ? 2 : 0;
    }
    if (code)
        *code = change;
    if (active)
        *active = current;
    if (add)
        *add = toAdd;
    return true;
}

uint32_t BuildOutputConfigRecord(OutputConfigRecord *record, uint32_t code, uint32_t active, uint32_t add)
{
    if (record == nullptr)
        return 0;
    std::memset(record, 0, sizeof *record);
    record->Size = HasDriverCapability(QX_CAP_CONFIG_RECORD_36)   ? 36
                   : HasDriverCapability(QX_CAP_CONFIG_RECORD_32) ? 32
                   : HasDriverCapability(QX_CAP_CONFIG_RECORD_28) ? 28
                                                                  : 20;
    record->Flags = 0x18;
    record->LayoutCode = code == 1 ? 3 : code == 2 ? 2 : 1;
    record->OutputMask = active | add;
    uint32_t flags = 0, value1 = 0, value2 = 0;
    if (HasDriverCapability(QX_CAP_CONFIG_RECORD_36) && HasDriverCapability(QX_CAP_CONFIG_OPTIONS) &&
        QueryOutputConfigOptions(active, active | add, &flags, &value1, &value2)) {
        record->Flags |= 0x40;
        record->ActiveOutputs = active;
    }
    return record->LayoutCode;
}

uint32_t SendOutputConfig(uint32_t mask, DEVMODEA *mode, const OutputConfigRecord *record, uint32_t *status)
{
    if (record == nullptr || (record->Size != 36 && record->Size != 32 && record->Size != 28 && record->Size != 20))
        return 0;
    const uint32_t form = RecordFormFor(record->Size);
    // The sub-code, the mask, then the record; the record area is one dword
    // longer than the form. The shortest form ends before the new layout's
    // outputs, which the driver needs: its extra dword carries them; past
    // the longer forms it stays zero.
    uint32_t input[2 + 36 / 4 + 1] = {QX_UTIL_OUTPUT_CONFIG, mask};
    OutputConfigRecord sent = *record;
    sent.Size = form;
    sent.Flags &= FlagsMaskFor(form);
    std::memcpy(input + 2, &sent, form);
    if (form == offsetof(OutputConfigRecord, OutputMask))
        input[2 + form / 4] = sent.OutputMask;
    uint8_t reply[kConfigReply] = {};
    const int result =
        SendDriverEscape(QX_ESCAPE_UTILITY, static_cast<int>(form + 12), input, sizeof reply, reply);
    if (!(result & 1))
        return 0;
    uint32_t word;
    std::memcpy(&word, reply, 4);
    if (mode)
        std::memcpy(mode, reply + 4, sizeof(DEVMODEA));
    if (status)
        *status = word;
    return word;
}

bool QueryRotationCode(uint32_t output, uint32_t *code)
{
    if (UsesDisplayConfigPath())
        return QueryPathRotationCode(code);
    return Read(QX_UTIL_ROTATION, {output}, code, nullptr);
}

bool SelectActiveOutputs(uint32_t mask)
{
    return EscapeSucceeded(SendUtility(QX_UTIL_SELECT_OUTPUTS, {mask}, nullptr, 0));
}

bool QueryOutputCapabilities(uint32_t *mask, uint32_t *second)
{
    return Read(QX_UTIL_OUTPUT_CAPS, {}, mask, second);
}

bool QueryMultiMonitorState(uint8_t *out24)
{
    uint8_t reply[24] = {};
    if (!EscapeSucceeded(SendUtility(QX_UTIL_MULTI_MONITOR, {}, reply, sizeof reply)))
        return false;
    if (out24)
        std::memcpy(out24, reply, sizeof reply);
    return true;
}

bool ReadDisplayIdData(uint32_t output, uint32_t kind, uint32_t size, uint8_t *out)
{
    // The driver writes a block of at least 256 bytes; the caller gets its size.
    uint8_t reply[kDisplayIdBlock] = {};
    if (out == nullptr || size == 0 || size > kDisplayIdBlock)
        return false;
    std::memset(out, 0, size);
    if (!EscapeSucceeded(SendUtility(QX_UTIL_DISPLAY_ID, {output, kind, size}, reply, sizeof reply)))
        return false;
    if (kind == kDisplayIdKindEdid && std::memcmp(reply, kEdidHeader, sizeof kEdidHeader) != 0)
        return false;
    if (kind == kDisplayIdKindRedirect) {
        uint32_t words[5];
        std::memcpy(words, reply, sizeof words);
        if (words[2] && words[3] && words[4])
            return false;
    }
    std::memcpy(out, reply, size);
    return true;
}

bool QueryAdapterWord(uint32_t *value, uint32_t *second)
{
    return Read(QX_UTIL_ADAPTER_WORD, {}, value, second);
}

bool QueryOutputBySelector(uint32_t selector, uint32_t *mask)
{
    return Read(QX_UTIL_OUTPUT_BY_SELECTOR, {selector}, mask, nullptr);
}

bool QueryAdapterIdentity(uint32_t length, uint8_t *out, uint32_t outSize)
{
    // The driver's record: 16 bytes and more with a longer length.
    uint8_t reply[256] = {};
    if (out == nullptr || length == 0 || length > sizeof reply)
        return false;
    if (!EscapeSucceeded(SendUtility(QX_UTIL_ADAPTER_IDENTITY, {length}, reply, static_cast<int>(length))))
        return false;
    std::memcpy(out, reply, length < outSize ? length : outSize);
    return true;
}

bool CommitPendingDisplayChange(uint32_t *value, uint32_t *second)
{
    uint32_t reply[2] = {};
    if (!EscapeSucceeded(SendUtility(QX_UTIL_COMMIT_CHANGE, {8}, reply, sizeof reply)))
        return false;
    if (value)
        *value = reply[0];
    if (second && reply[0] != 0)
        *second = reply[1];
    return true;
}

bool QueryDesktopModeCode(uint32_t *code)
{
    uint32_t reply = 0;
    if (!EscapeSucceeded(SendUtility(QX_UTIL_DESKTOP_MODE, {}, &reply, sizeof reply)))
        return false;
    if (code)
        *code = reply;
    return true;
}

bool QuerySourceOutputs(uint32_t id, uint32_t *mask)
{
    uint32_t reply = 0;
    if (!EscapeSucceeded(SendUtility(QX_UTIL_SOURCE_OUTPUTS, {id, 1}, &reply, sizeof reply)))
        return false;
    if (mask)
        *mask = reply;
    return true;
}

bool QueryDriverCapabilities(uint8_t *block)
{
    uint8_t reply[QX_CAPABILITY_BLOCK] = {};
    if (block == nullptr || !EscapeSucceeded(SendUtility(QX_UTIL_CAPABILITIES, {}, reply, sizeof reply)))
        return false;
    std::memcpy(block, reply, sizeof reply);
    return true;
}

bool QueryOutputConfigOptions(uint32_t active, uint32_t next, uint32_t *flags, uint32_t *value1, uint32_t *value2)
{
    uint32_t reply[kOptionsReply / 4] = {};
    if (!(SendUtility(QX_UTIL_OUTPUT_CONFIG_OPTIONS, {active, next, 0}, reply, sizeof reply) & 1))
        return false;
    if (flags)
        *flags = reply[0];
    if (value1 && (reply[0] & 1))
        *value1 = reply[1];
    if (value2 && (reply[0] & 2))
        *value2 = reply[2];
    return true;
}

void ReapplyCurrentMode(const char *deviceName)
{
    char saved[QX_DEVICE_NAME];
    GetEscapeDevice(saved);
    if (!HasMultipleDesktopDisplays()) {
        DEVMODEA mode{};
        mode.dmSize = sizeof mode;
        if (EnumDisplaySettingsExA(deviceName, ENUM_CURRENT_SETTINGS, &mode, EDS_RAWMODE))
            ChangeDisplaySettingsExA(deviceName, &mode, nullptr, CDS_UPDATEREGISTRY, nullptr);
    }
    CopyStringN(qxescape::Channel().escapeDevice, QX_DEVICE_NAME, saved);
}

void SettleModeAfterVidPnChange()
{
    HCURSOR previous = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    const char *device = qxescape::Channel().escapeDevice;
    // The new VidPN takes a while to show up as a mode.
    DEVMODEA mode{};
    bool read = false;
    for (int round = 0; round < 120 && !read; round++) {
        Sleep(100);
        std::memset(&mode, 0, sizeof mode);
        mode.dmSize = sizeof mode;
        read = EnumDisplaySettingsExA(device, ENUM_CURRENT_SETTINGS, &mode, EDS_RAWMODE) != FALSE;
    }
    if (read && mode.dmPelsWidth && mode.dmPelsHeight && mode.dmBitsPerPel)
        ChangeDisplaySettingsExA(device, &mode, nullptr, CDS_UPDATEREGISTRY | CDS_NORESET, nullptr);
    SetCursor(previous);
    char name[QX_DEVICE_NAME];
    CopyStringN(name, sizeof name, device);
    ReapplyCurrentMode(name);
}
