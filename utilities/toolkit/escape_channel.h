#pragma once
// The driver escape channel of every utility: one routine, SendDriverEscape,
// carries a request to the kernel-mode driver as the 36-byte utility packet
// through the gdi32 kernel thunks (Windows Vista and later), or as a plain
// ExtEscape before WDDM; the support query with its handshake on Windows 7;
// the driver's capability bits; one wrapper per sub-code of function 0x3000
// the utilities send; and the display devices the escapes are addressed to.
// Process-wide state, unguarded: the routines run on the user-interface
// thread only. A wrapper writes its caller's outputs only when the driver
// answered exactly 1, and never past the sizes it is given.
#include <cstddef>
#include <cstdint>

#include "displayconfig.h"
#include "windows.h"

// Function codes and the sub-codes of 0x3000 the channel treats apart.
enum : uint32_t {
    QX_ESCAPE_QUERY_SUPPORT = 8,
    QX_ESCAPE_UTILITY = 0x3000,
    QX_ESCAPE_OS_HANDSHAKE = 0x3003,
};
enum : uint32_t {
    QX_UTIL_CONNECTED_OUTPUTS = 1,
    QX_UTIL_INVALIDATE_VIDPN = 2,
    QX_UTIL_ACTIVE_OUTPUTS = 15,
    QX_UTIL_SELECT_OUTPUTS = 16,
    QX_UTIL_OUTPUT_CAPS = 60,
    QX_UTIL_MULTI_MONITOR = 61,
    QX_UTIL_DISPLAY_ID = 67,
    QX_UTIL_ADAPTER_WORD = 95,
    QX_UTIL_OUTPUT_BY_SELECTOR = 96,
    QX_UTIL_ADAPTER_IDENTITY = 106,
    QX_UTIL_COMMIT_CHANGE = 107,
    QX_UTIL_DESKTOP_MODE = 110,
    QX_UTIL_ROTATION = 122,
    QX_UTIL_INVALIDATE_VIDPN_2 = 185,
    QX_UTIL_SOURCE_OUTPUTS = 190,
    QX_UTIL_OUTPUT_CONFIG = 192,
    QX_UTIL_CAPABILITIES = 193,
    QX_UTIL_OUTPUT_CONFIG_OPTIONS = 196,
};

// SendDriverEscape's answer for a change carried out through a new VidPN,
// and for an adapter that would not open.
constexpr int QX_ESCAPE_NEW_VIDPN = 0x201;
constexpr int QX_ESCAPE_OPEN_FAILED = -1;

// Capability bits (sub-code 193's block read as a bit array).
enum : unsigned {
    QX_CAP_COMMIT_WITHOUT_HW_ACCESS = 0,
    QX_CAP_VIDPN_REPAIR = 1,
    QX_CAP_CONFIG_RECORD_28 = 4,
    QX_CAP_CONFIG_OPTIONS = 5,
    QX_CAP_CONFIG_RECORD_32 = 11,
    QX_CAP_CONFIG_RECORD_36 = 16,
};
constexpr size_t QX_CAPABILITY_BLOCK = 1024;

// Output masks: one bit per display output; bit 3 is a flag.
constexpr uint32_t QX_OUTPUT_FLAG_BIT = 0x8;
constexpr uint32_t QX_VALID_OUTPUTS = 0xF3FE77;

// Device names: up to 259 characters and the terminator.
constexpr size_t QX_DEVICE_NAME = 260;

// The request record of sub-code 192, versioned by its size.
struct OutputConfigRecord {
    uint32_t Size;  // 36, 32, 28 or 20
    uint32_t Flags; // 0x18, and 0x40 when ActiveOutputs is filled
    uint32_t Reserved[3];
    uint32_t OutputMask; // the new layout's outputs
    uint32_t LayoutCode; // 1, 2 or 3
    uint32_t Zero;
    uint32_t ActiveOutputs;
};
static_assert(sizeof(OutputConfigRecord) == 36);

int SendDriverEscape(int escapeCode, int inputSize, const void *input, int outputSize, void *output);
bool EscapeSucceeded(int result);
unsigned CountDisplayOutputs(uint32_t mask);
bool QueryEscapeSupport(uint32_t escapeCode);
bool SendOsVersionHandshake(uint32_t a, uint32_t b);
bool SetEscapeDevice(const char *name);
bool GetEscapeDevice(char *buffer); // QX_DEVICE_NAME bytes
bool UsesDisplayConfigPath();
bool HasDriverCapability(unsigned bit);

// Display devices.
bool HasMultipleDesktopDisplays();
bool IsVendorDisplayDevice(const char *deviceId);
bool FindVendorDisplayDevice(char *name); // QX_DEVICE_NAME bytes
// Entry n's DeviceName of an array of count records; null outside it.
const char *GetDisplayDeviceName(const DISPLAY_DEVICEA *records, size_t count, size_t n);

// Outputs and layout.
bool QueryConnectedOutputs(uint32_t *mask, uint32_t *second);
bool QueryActiveOutputs(uint32_t *mask);
bool ComputeViewChange(uint32_t *code, uint32_t *active, uint32_t *add);
uint32_t BuildOutputConfigRecord(OutputConfigRecord *record, uint32_t code, uint32_t active, uint32_t add);
uint32_t SendOutputConfig(uint32_t mask, DEVMODEA *mode, const OutputConfigRecord *record, uint32_t *status);
bool QueryRotationCode(uint32_t output, uint32_t *code);

// The other sub-code wrappers.
bool SelectActiveOutputs(uint32_t mask);                             // 16
bool QueryOutputCapabilities(uint32_t *mask, uint32_t *second);      // 60
bool QueryMultiMonitorState(uint8_t *out24);                         // 61
bool ReadDisplayIdData(uint32_t output, uint32_t kind, uint32_t size, uint8_t *out); // 67
bool QueryAdapterWord(uint32_t *value, uint32_t *second);            // 95
bool QueryOutputBySelector(uint32_t selector, uint32_t *mask);       // 96
bool QueryAdapterIdentity(uint32_t length, uint8_t *out, uint32_t outSize); // 106
bool CommitPendingDisplayChange(uint32_t *value, uint32_t *second); // 107
bool QueryDesktopModeCode(uint32_t *code);                           // 110
bool QuerySourceOutputs(uint32_t id, uint32_t *mask);                // 190
bool QueryDriverCapabilities(uint8_t *block);                        // 193, QX_CAPABILITY_BLOCK bytes
bool QueryOutputConfigOptions(uint32_t active, uint32_t next, uint32_t *flags, uint32_t *value1,
                              uint32_t *value2); // 196

// Windows 7's display configuration: the active paths (87 for more than 8
// paths or 16 modes, before anything is written) with a name per path of
// the kind asked; a path's GDI source name or monitor name (87 for a null
// text or a size of 31 or less); outputs and rotation read from paths.
enum { QX_PATH_NAME_NONE = 0, QX_PATH_NAME_SOURCE = 1, QX_PATH_NAME_MONITOR = 2 };
LONG QueryActiveDisplayPaths(UINT32 flags, UINT32 *pathCount, DISPLAYCONFIG_PATH_INFO *paths, UINT32 *modeCount,
                             DISPLAYCONFIG_MODE_INFO *modes, UINT32 *topology, int nameKind,
                             char (*names)[QX_DEVICE_NAME]);
LONG GetSourceGdiName(char *text, size_t size, const DISPLAYCONFIG_PATH_SOURCE_INFO &source);
LONG GetTargetFriendlyName(char *text, size_t size, int kind, const DISPLAYCONFIG_PATH_TARGET_INFO &target);
bool QueryActiveOutputsFromPaths(uint32_t *mask);
bool QueryConnectedOutputsFromPaths(uint32_t *mask);
bool QueryPathRotationCode(uint32_t *code);

// Mode routines after a VidPN change.
void ReapplyCurrentMode(const char *deviceName);
void SettleModeAfterVidPnChange();

// Forgets every decision and name, as a new process starts (tests).
void ResetEscapeChannel();
