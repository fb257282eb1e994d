// The utility manager's names for display outputs and their monitors, the
// text describing a display's outputs, and the small mode routines the
// display pages share.
#pragma once

#include <cstddef>
#include <cstdint>

#include <windows.h>

// Output bits of the driver's masks (bit 3 is a flag, not an output).
enum : uint32_t {
    QX_OUT_CRT = 0x1,
    QX_OUT_LCD = 0x2,
    QX_OUT_TV = 0x4,
    QX_OUT_DVI1 = 0x10,
    QX_OUT_CRT2 = 0x20,
    QX_OUT_HDTV = 0x40,
    QX_OUT_DVI2 = 0x200,
    QX_OUT_LCD2 = 0x400,
    QX_OUT_HDMI1 = 0x800,
    QX_OUT_DVI3 = 0x1000,
    QX_OUT_DVI4 = 0x2000,
    QX_OUT_TV2 = 0x4000,
    QX_OUT_HDMI2 = 0x8000,
    QX_OUT_HDMI3 = 0x10000,
    QX_OUT_HDMI4 = 0x20000,
    QX_OUT_DP1 = 0x100000,
    QX_OUT_DP2 = 0x200000,
    QX_OUT_DP3 = 0x400000,
    QX_OUT_DP4 = 0x800000,
};
constexpr uint32_t QX_DVI_OUTPUTS = 0x3210;
constexpr uint32_t QX_HDMI_OUTPUTS = 0x38800;
constexpr uint32_t QX_DP_OUTPUTS = 0xF00000;
// The n-th connector of every kind (n = 1 .. 4).
constexpr uint32_t QX_CONNECTOR_INDEX[4] = {0x100810, 0x208200, 0x411000, 0x822000};

// The output kinds the driver reports (its kind-4 record's first word).
enum : uint32_t {
    QX_KIND_TV = 1,
    QX_KIND_CRT = 2,
    QX_KIND_DVI = 4,
    QX_KIND_HDMI = 8,
    QX_KIND_DP = 16,
    QX_KIND_HDTV = 32,
    QX_KIND_PANEL = 64,
};

// Monitor-name flags.
enum : uint32_t {
    QX_NAME_SYSTEM_RECORDS = 0x1, // the system's monitor description when the EDID has no name
    QX_NAME_VENDOR_CODE = 0x2,    // the three manufacturer letters before the name
    QX_NAME_DESCRIPTORS = 0x10,   // the EDID's name descriptors, else the product code
    QX_NAME_UNTRANSLATED = 0x80,  // the untranslated "Generic" and "Non-DDC Monitor"
    QX_NAME_SERIAL = 0x100,       // the EDID's serial number appended
};

constexpr size_t QX_KIND_TEXT = 128;   // a name text: 127 characters and the terminator
constexpr size_t QX_OUTPUT_TEXT = 136; // a numbered connector name
constexpr size_t QX_EDID_BLOCK = 128;

// Replaces the texts of a kind: 0 the generic monitor, 1 the monitor without
// EDID, 2 CRT and second CRT, 3 LCD and second LCD, 4 TV and HDTV, 5 DVI,
// 6 HDMI, 7 DisplayPort (a null text keeps its text); false for other kinds.
bool SetOutputKindNames(int kind, const char *text, const char *second);
// Back to the built-in English texts (tests; a process starts with them).
void ResetOutputKindNames();

// An output's name. A connected mask of 0 is read from the driver. The text
// lives in a buffer the next call overwrites: copy it at once.
const char *GetOutputName(uint32_t output, uint32_t connected, bool numbering, bool number);
const char *FormatConnectorName(uint32_t output, uint32_t connected, bool numbering, bool number);
uint32_t SelectOutputOfKind(uint32_t output, uint32_t kind);
uint32_t ResolveOutputKind(uint32_t output);

// The monitor's name on an output, from its EDID (the driver's) or, without
// one, the no-EDID name. The text's content on entry is the prefix.
void GetMonitorName(uint32_t output, char *text, size_t size, uint32_t flags);
// Forms the name from a 128-byte EDID block into the text (of 'size' bytes,
// its content the prefix); true.
bool FormatMonitorName(char *text, size_t size, const uint8_t *edid, uint32_t flags);
void FormatNoEdidName(uint32_t output, char *text, size_t size, uint32_t flags);
// The outputs of a display as one text: style 1 monitor names, style 2
// "connector (monitor)", else connector names; several joined by " + ".
void DescribeOutputs(uint32_t mask, uint32_t count, bool single, char *text, size_t size, int style,
                     uint32_t nameFlags);

// Mode routines. GetDisplayMode's flags: 0x8000 skips the current mode,
// 0x4000 the registry's; the rest go to EnumDisplaySettingsExA.
constexpr DWORD QX_MODE_SKIP_CURRENT = 0x8000;
constexpr DWORD QX_MODE_SKIP_REGISTRY = 0x4000;
bool GetDisplayMode(const char *device, DEVMODEA *mode, DWORD flags);
bool GetCurrentModeValues(const char *device, DWORD *width, DWORD *height, DWORD *bitsPerPixel, DWORD *frequency,
                          DWORD *orientation);
bool ModeNeedsQuarterTurn(DWORD width, DWORD height);
// The display device of that name (mirroring drivers skipped) copied out;
// its state flags, 0 when none has the name.
DWORD FindDisplayDevice(const char *device, DISPLAY_DEVICEA *record);
// An empty name changes the primary display; the display-change code. A
// refused change is made once more on a helper thread attached to the
// interactive station's input desktop (-1 when it cannot get there).
LONG ChangeDisplayMode(const char *device, DEVMODEA *mode, DWORD flags);
