#pragma once
// Records of the private control channel: the escape packet forms that user
// mode sends (told apart by size alone, the utility packet also by its tag),
// the private I/O control request and the utility-command table entry.
// Every packet is little-endian 32-bit words; addresses inside packets are
// caller addresses and are never dereferenced before they are captured.
#include "ntdef.h"

// ---- Utility packet (36 bytes, tag "LITU") ----
constexpr ULONG QXGM_UTIL_TAG = 0x5554494C;
constexpr ULONG QXGM_UTIL_RESULT_BIT = 0x40000000;

struct QxgmUtilPacket {
    ULONG FunctionCode; // in: function code; out: result word (bit 30 always set)
    ULONG StatusBlock;  // 0 from the sender; the dispatcher's status block while handled
    ULONG InputBuffer;  // first dword: sub-function (0x3000: utility-command number)
    ULONG InputSize;
    ULONG OutputBuffer;
    ULONG OutputSize; // some handlers overwrite it with the bytes written
    ULONG Tag;
    ULONG Flag;        // 0 or 1 (the view index for I/O controls)
    ULONG EscapeFlags; // copy of the escape call's flags for commands 107 and 207
};
static_assert(sizeof(QxgmUtilPacket) == 36);

// Utility function codes (word 0 of the packet).
enum : ULONG {
    QXGM_UTIL_QUERY_FUNCTION = 0x0008,
    QXGM_UTIL_OVERLAY_COLOUR = 0x2884,
    QXGM_UTIL_TV_ENCODER = 0x2886,
    QXGM_UTIL_COMMAND = 0x3000,
    QXGM_UTIL_GAMMA = 0x3002,
    QXGM_UTIL_VERSION = 0x3003,
    QXGM_UTIL_CALIBRATION = 0x300C,
    QXGM_UTIL_3D_SETTINGS = 0x303D,
    QXGM_UTIL_STEREO = 0x304D,
    QXGM_UTIL_TINTORA = 0x3200,
    QXGM_UTIL_DIGITAL_LINK = 0x4004,
    QXGM_UTIL_UNSUPPORTED = 0x4005,
};

// ---- Class/code record (40 bytes, or its first 24 bytes) ----
constexpr ULONG QXGM_ESCAPE_RECORD_SIZE = 40;
constexpr ULONG QXGM_ESCAPE_RECORD_SHORT_SIZE = 24;
constexpr ULONG QXGM_ESCAPE_CLASS_DEVICE = 1;
constexpr ULONG QXGM_ESCAPE_CLASS_CHIP = 2;
constexpr ULONG QXGM_ESCAPE_CLASS_EVENT_COUNTER = 0x5000;

struct QxgmEscapeRecord {
    ULONG Class;
    ULONG Code;
    ULONG Argument;
    ULONG Base;      // a caller base address for class 1 code 3
    ULONG Result[4]; // results 2 and 3 exist only in the 40-byte form
    ULONG Unused[2];
};
static_assert(sizeof(QxgmEscapeRecord) == QXGM_ESCAPE_RECORD_SIZE);
static_assert(offsetof(QxgmEscapeRecord, Result[2]) == QXGM_ESCAPE_RECORD_SHORT_SIZE);

// ---- Video-engine command (32 bytes) ----
struct QxgmVideoEscape {
    ULONG Command; // 3 to 39
    ULONG InputBuffer;
    ULONG Argument1;
    ULONG InputSize;
    ULONG OutputBuffer; // two commands answer in this word and the next
    ULONG Result1;
    ULONG OutputSize;
    ULONG Argument2;
};
static_assert(sizeof(QxgmVideoEscape) == 32);

// ---- Register dump (520 bytes) ----
struct QxgmRegisterDump {
    ULONG Request; // 0 restores the register window, non-zero reads it
    ULONG Unused;
    UCHAR Group[4][128];
};
static_assert(sizeof(QxgmRegisterDump) == 520);

// ---- Private I/O control request ----
// Handlers write a Win32-style code (0, 1, 8, 87, 122) or, for a few, an
// NTSTATUS that the utility path passes on.
struct QxgmStatusBlock {
    ULONG Status;
    ULONG Information; // output bytes written
};
static_assert(sizeof(QxgmStatusBlock) == 8);

// The video request packet's layout; requests built from a utility packet
// carry the tag, the view index and the escape flags behind it.
struct QxgmPrivateRequest {
    ULONG IoControlCode;
    QxgmStatusBlock *StatusBlock;
    PVOID InputBuffer;
    ULONG InputBufferLength;
    PVOID OutputBuffer;
    ULONG OutputBufferLength;
    ULONG Tag;
    ULONG ViewIndex;
    ULONG EscapeFlags;
};
#if defined(__i386__)
static_assert(sizeof(QxgmPrivateRequest) == sizeof(QxgmUtilPacket));
static_assert(offsetof(QxgmPrivateRequest, ViewIndex) == offsetof(QxgmUtilPacket, Flag));
#endif

// ---- Utility-command table ----
constexpr ULONG QXGM_UTILITY_COMMAND_COUNT = 500;

struct QxgmUtilityCommandEntry {
    ULONG number;
    ULONG ioctlCode;
    ULONG minInputSize; // compared with the whole input, the number included
    ULONG keepsNumber;  // 0: the number is stripped before forwarding
    ULONG deviceArgument;
    ULONG minOutputSize;
};
static_assert(sizeof(QxgmUtilityCommandEntry) == 24);
static_assert(sizeof(QxgmUtilityCommandEntry) * QXGM_UTILITY_COMMAND_COUNT == 12000);
