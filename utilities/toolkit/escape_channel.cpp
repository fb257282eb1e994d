// SendDriverEscape and its transports. On Windows Vista and later the
// request travels as the 36-byte utility packet, the private data of
// D3DKMTEscape on the adapter behind the escape device's DC; before WDDM it
// is a plain ExtEscape with the caller's record. A VidPN refusal is repaired
// by handing the saved packet to D3DKMTInvalidateActiveVidPn and waiting for
// the new mode; an uncommitted change (sub-code 107) is sent once more with
// hardware access. The driver's status word reaches the caller mapped to
// -1, 0 or 1 (bit 30 cleared), 0x201 after a new VidPN, -1 for an adapter
// that would not open.
// On Windows 7, with the display configuration at hand, a refusal is
// repaired through SetDisplayConfig instead (display_paths.cpp).
#include <cstring>

#include "wire/control_records.h"
#include "d3dkmthk.h"
#include "escape_channel.h"
#include "escape_state.h"
#include "system.h"

namespace qxescape
{

EscapeState &Channel()
{
    static EscapeState state;
    return state;
}

bool ResolveKernelThunks(bool withPoll)
{
    EscapeState &s = Channel();
    if (s.gdi32 == nullptr)
        s.gdi32 = LoadLibraryA("gdi32.dll"); // kept for the process
    if (s.gdi32 == nullptr)
        return false;
    ProcAs(s.gdi32, "D3DKMTOpenAdapterFromHdc", &s.openAdapterFromHdc);
    ProcAs(s.gdi32, "D3DKMTCloseAdapter", &s.closeAdapter);
    ProcAs(s.gdi32, "D3DKMTEscape", &s.escape);
    ProcAs(s.gdi32, "D3DKMTQueryAdapterInfo", &s.queryAdapterInfo);
    ProcAs(s.gdi32, "D3DKMTInvalidateActiveVidPn", &s.invalidateActiveVidPn);
    if (withPoll)
        ProcAs(s.gdi32, "D3DKMTPollDisplayChildren", &s.pollDisplayChildren);
    return s.openAdapterFromHdc && s.closeAdapter && s.escape && s.queryAdapterInfo && s.invalidateActiveVidPn &&
           (!withPoll || s.pollDisplayChildren);
}

void InitEscapeChannel()
{
    EscapeState &s = Channel();
    if (!s.thunksDecided) {
        s.thunksDecided = true;
        s.thunksUsable = GetOsVersionFlags(nullptr) >= QX_OS_VISTA_OR_LATER && ResolveKernelThunks(false);
    }
    if (!s.displayConfigDecided) {
        s.displayConfigDecided = true;
        s.displayConfigUsable = GetOsVersionFlags(nullptr) >= QX_OS_7_OR_LATER && ResolveDisplayConfigFunctions();
        if (!s.displayConfigUsable) {
            s.getBufferSizes = nullptr;
            s.queryDisplayConfig = nullptr;
            s.setDisplayConfig = nullptr;
            s.getDeviceInfo = nullptr;
            s.setDeviceInfo = nullptr;
        }
    }
}

HDC CreateEscapeDc()
{
    EscapeState &s = Channel();
    if (s.escapeDevice[0]) {
        if (HDC dc = CreateDCA(s.escapeDevice, s.escapeDevice, nullptr, nullptr))
            return dc;
    }
    if (s.foundDevice[0] && StrCompareNoCase(s.foundDevice, s.escapeDevice) != 0) {
        CopyStringN(s.escapeDevice, sizeof s.escapeDevice, s.foundDevice);
    } else {
        if (!FindVendorDisplayDevice(s.escapeDevice))
            CopyStringN(s.escapeDevice, sizeof s.escapeDevice, "DISPLAY");
        CopyStringN(s.foundDevice, sizeof s.foundDevice, s.escapeDevice);
    }
    return CreateDCA(s.escapeDevice, s.escapeDevice, nullptr, nullptr);
}

namespace
{

uint32_t FirstDword(const void *input, int inputSize)
{
    uint32_t word = 0;
    if (input && inputSize >= 4)
        std::memcpy(&word, input, 4);
    return word;
}

bool IsUtilityCommand(int escapeCode, const void *input, int inputSize, uint32_t subCode)
{
    return uint32_t(escapeCode) == QX_ESCAPE_UTILITY && FirstDword(input, inputSize) == subCode;
}

// The status word as the caller sees it.
int MapStatus(uint32_t word)
{
    const int value = static_cast<int>(word);
    if (value == -1 || value == 0 || value == 1)
        return value;
    if (word & QXGM_UTIL_RESULT_BIT)
        return static_cast<int>(word & ~QXGM_UTIL_RESULT_BIT);
    return 0; // the driver did not answer: the function code is still there
}

bool IsVidPnRefusal(uint32_t word)
{
    return word != 0xFFFFFFFFu && (word & QXGM_UTIL_RESULT_BIT) && (word & 0x800) &&
           HasDriverCapability(QX_CAP_VIDPN_REPAIR);
}

constexpr uint32_t kNotCommitted = 0x4000000;
// Sub-codes whose refusal the Windows 7 path reports instead of repairing.
constexpr uint32_t kRefusalReported = 35, kRefusalReported2 = 166;
// The graphics kernel's answer for a VidPN that named a mode outside its mode set.
constexpr uint32_t kVidPnModeNotInModeSet = 0xC01E0323;

} // namespace

int SendUtilPacket(HDC dc, bool displayConfig, int escapeCode, int inputSize, const void *input, int outputSize,
                   void *output)
{
    EscapeState &s = Channel();
    D3DKMT_OPENADAPTERFROMHDC open{};
    open.hDc = dc;
    if (s.openAdapterFromHdc(&open) != STATUS_SUCCESS)
        return QX_ESCAPE_OPEN_FAILED;

    QxgmUtilPacket packet{};
    packet.FunctionCode = static_cast<ULONG>(escapeCode);
    packet.InputBuffer = static_cast<ULONG>(reinterpret_cast<uintptr_t>(input));
    packet.InputSize = static_cast<ULONG>(inputSize);
    packet.OutputBuffer = static_cast<ULONG>(reinterpret_cast<uintptr_t>(output));
    packet.OutputSize = static_cast<ULONG>(outputSize);
    packet.Tag = QXGM_UTIL_TAG;
    packet.Flag = open.VidPnSourceId;
    D3DKMT_ESCAPE escape{};
    escape.hAdapter = open.hAdapter;
    escape.Type = D3DKMT_ESCAPE_DRIVERPRIVATE;
    escape.pPrivateDriverData = &packet;
    escape.PrivateDriverDataSize = sizeof packet;
    const QxgmUtilPacket savedPacket = packet;

    bool invalidated = false, repaired = false;
    NTSTATUS invalidation = STATUS_SUCCESS, escaped = STATUS_SUCCESS;
    auto invalidate = [&] {
        packet = savedPacket;
        D3DKMT_INVALIDATEACTIVEVIDPN request{};
        request.hAdapter = open.hAdapter;
        request.pPrivateDriverData = &packet;
        request.PrivateDriverDataSize = sizeof packet;
        invalidation = s.invalidateActiveVidPn(&request);
        invalidated = true;
        SettleModeAfterVidPnChange();
    };

    if (!displayConfig && (IsUtilityCommand(escapeCode, input, inputSize, QX_UTIL_INVALIDATE_VIDPN) ||
                           IsUtilityCommand(escapeCode, input, inputSize, QX_UTIL_INVALIDATE_VIDPN_2))) {
        invalidate();
    } else {
        const bool commit = IsUtilityCommand(escapeCode, input, inputSize, QX_UTIL_COMMIT_CHANGE);
        escape.Flags.HardwareAccess = !commit || !HasDriverCapability(QX_CAP_COMMIT_WITHOUT_HW_ACCESS);
        const D3DKMT_ESCAPE savedEscape = escape;
        escaped = s.escape(&escape);
        if (!IsUtilityCommand(escapeCode, input, inputSize, QX_UTIL_CAPABILITIES)) {
            if (IsVidPnRefusal(packet.FunctionCode)) {
                if (!displayConfig) {
                    invalidate();
                } else if (IsUtilityCommand(escapeCode, input, inputSize, kRefusalReported) ||
                           IsUtilityCommand(escapeCode, input, inputSize, kRefusalReported2)) {
                    packet.FunctionCode |= 0x101; // the caller sees the refusal as 0x901
                } else if (RepairWithDisplayConfig(escapeCode, inputSize, input)) {
                    packet.FunctionCode = (packet.FunctionCode & ~0x900u) | 0x200;
                    repaired = true;
                }
            } else if (commit && (packet.FunctionCode & QXGM_UTIL_RESULT_BIT) &&
                       (packet.FunctionCode & kNotCommitted)) {
                packet = savedPacket;
                escape = savedEscape;
                escape.Flags.HardwareAccess = 1;
                escaped = s.escape(&escape);
            }
        }
    }

    D3DKMT_CLOSEADAPTER close{open.hAdapter};
    s.closeAdapter(&close);
    if (invalidated)
        return invalidation == STATUS_SUCCESS ? QX_ESCAPE_NEW_VIDPN : 0;
    if (repaired)
        return escaped == STATUS_SUCCESS || uint32_t(escaped) == kVidPnModeNotInModeSet ? QX_ESCAPE_NEW_VIDPN : 0;
    return MapStatus(packet.FunctionCode);
}

} // namespace qxescape

using namespace qxescape;

int SendDriverEscape(int escapeCode, int inputSize, const void *input, int outputSize, void *output)
{
    if (output && outputSize > 0)
        std::memset(output, 0, size_t(outputSize));
    InitEscapeChannel();
    HDC dc = CreateEscapeDc();
    if (dc == nullptr)
        return 0;
    int result;
    if (Channel().displayConfigUsable || Channel().thunksUsable)
        result = SendUtilPacket(dc, Channel().displayConfigUsable, escapeCode, inputSize, input, outputSize, output);
    else
        result = ExtEscape(dc, escapeCode, inputSize, static_cast<LPCSTR>(input), outputSize,
                           static_cast<LPSTR>(output));
    DeleteDC(dc);
    return result;
}

bool EscapeSucceeded(int result)
{
    return result == 1;
}

unsigned CountDisplayOutputs(uint32_t mask)
{
    return static_cast<unsigned>(__builtin_popcount(mask & ~QX_OUTPUT_FLAG_BIT));
}

bool SendOsVersionHandshake(uint32_t a, uint32_t b)
{
    const uint32_t input[3] = {1, a, b};
    return SendDriverEscape(QX_ESCAPE_OS_HANDSHAKE, sizeof input, input, 0, nullptr) == 1;
}

bool QueryEscapeSupport(uint32_t escapeCode)
{
    EscapeState &s = Channel();
    if (!s.thunksDecided) {
        s.thunksDecided = true;
        s.thunksUsable = ResolveKernelThunks(false);
    }
    // Windows 7's driver takes utility functions only after the handshake.
    if (GetOsVersionFlags(nullptr) >= QX_OS_7_OR_LATER && escapeCode != QX_ESCAPE_OS_HANDSHAKE &&
        QueryEscapeSupport(QX_ESCAPE_OS_HANDSHAKE))
        SendOsVersionHandshake(0x60001, 0x10001);
    HDC dc = CreateEscapeDc();
    if (dc == nullptr)
        return false;
    int result = 0;
    if (s.thunksUsable) {
        result = SendUtilPacket(dc, false, QX_ESCAPE_QUERY_SUPPORT, sizeof escapeCode, &escapeCode, 0, nullptr);
        if (result <= 0) {
            result = ExtEscape(dc, QUERYESCSUPPORT, sizeof escapeCode, reinterpret_cast<LPCSTR>(&escapeCode), 0,
                               nullptr);
            // Only the old escape answers: the thunks are not the driver's way.
            if (result > 0)
                s.thunksUsable = false;
        }
    } else {
        result =
            ExtEscape(dc, QUERYESCSUPPORT, sizeof escapeCode, reinterpret_cast<LPCSTR>(&escapeCode), 0, nullptr);
    }
    DeleteDC(dc);
    return result > 0;
}

bool SetEscapeDevice(const char *name)
{
    if (name == nullptr || name[0] == 0)
        return false;
    return CopyStringN(Channel().escapeDevice, sizeof Channel().escapeDevice, name);
}

bool GetEscapeDevice(char *buffer)
{
    if (buffer == nullptr)
        return false;
    return CopyStringN(buffer, QX_DEVICE_NAME, Channel().escapeDevice);
}

bool UsesDisplayConfigPath()
{
    if (GetOsVersionFlags(nullptr) < QX_OS_7_OR_LATER)
        return false;
    InitEscapeChannel();
    return Channel().displayConfigUsable;
}

bool HasDriverCapability(unsigned bit)
{
    EscapeState &s = Channel();
    if (!s.capabilitiesLoaded) {
        // Marked first: the read itself asks no capability, and a failed
        // read leaves a block without any.
        s.capabilitiesLoaded = true;
        uint8_t block[QX_CAPABILITY_BLOCK];
        if (QueryDriverCapabilities(block))
            std::memcpy(s.capabilities, block, sizeof block);
    }
    if (bit >= QX_CAPABILITY_BLOCK * 8)
        return false;
    uint32_t word;
    std::memcpy(&word, s.capabilities + (bit / 32) * 4, 4);
    return (word >> (bit % 32)) & 1;
}

void ResetEscapeChannel()
{
    EscapeState &s = Channel();
    if (s.gdi32)
        FreeLibrary(s.gdi32);
    s = EscapeState{};
}
