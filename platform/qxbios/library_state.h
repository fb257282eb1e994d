#pragma once
// State of the video-BIOS stand-in: one record inside each context the
// driver allocates, and the process-wide script and log.
#include <optional>
#include <string>
#include <vector>

#include "edid_view.h"
#include "qxbios/qxbios.h"
#include "qxbios/script.h"

namespace simhw
{
class Monitors;
}

namespace qxbios
{

inline constexpr ULONG kContextMagic = 0x43425851; // "QXBC"

struct BiosContext {
    ULONG magic;
    QxgmBiosInitInfo info;
    QxgmBiosCallbacks callbacks;
    PUCHAR image; // the library's own copy, from the driver's pool
    ULONG imageSize;
    ULONG_PTR lock; // taken through the driver's spin-lock callbacks
    ULONG lineBufferSharing[2];
    simhw::Adapter *adapter;
    // The video BIOS's view of the outputs: the devices routed to each IGA,
    // the IGAs' screen state, hot-plug enable, the devices connected on each
    // hot-plug port when it was last asked, and the device settings.
    ULONG igaDevices[2];
    ULONG igaScreenOn[2];
    ULONG hotplugEnabled;
    ULONG portConnected[9];
    ULONG deviceSettings[32];
    // The last mode each IGA accepted, and how many it accepted.
    QxgmBiosModeSet modeSet[2];
    ULONG modeSetCount[2];
    // Each IGA's pixel clock since its last mode set (MHz x 10,000), and
    // the timing it programmed.
    ULONG pixelClock[2];
    edid::Detailed timing[2];
};

// The context when it is one the library initialised, else null.
BiosContext *FromHandle(PVOID context);

// Logs the call; then the answer a test forced with FailWith, if any. The
// name must outlive the log (the entry points pass literals).
std::optional<ULONG> Enter(const char *name, PVOID context, std::initializer_list<uintptr_t> args);
// The answer of a scripted handler, if one is installed.
std::optional<ULONG> Scripted(const char *name);
bool ServiceHidden(const std::string &name);
ULONG ExtensionSize();
void CurrentVersion(USHORT *major, USHORT *minor);
void SetRegisteredCallbacks(const QxgmBiosCallbacks *callbacks);
const QxgmBiosCallbacks *Registered();
void ContextCreated(BiosContext *context);
void ContextReleased(BiosContext *context);
void RecordInt10Request(const QxgmInt10Registers &registers);
bool RunInt10(QxgmInt10Registers &registers);

// The monitors of the context's adapter; null when a test attached none, and
// then only scripts answer the display operations.
simhw::Monitors *MonitorsOf(BiosContext *context);
// The video BIOS's own INT 10h display functions over the monitors; false
// when the function is not one of them.
bool RunDisplayInt10(BiosContext *context, simhw::Monitors &monitors, QxgmInt10Registers &registers);
// What the power-on self test left behind on the boot adapter: the boot
// display routed to IGA1 and powered on (nothing when no monitor is connected).
void LightBootDisplay(BiosContext *context);
// A service of CBiosGetProcAddress over the monitors; nullopt when it has
// no built-in answer.
std::optional<ULONG> RunDisplayService(const char *name, BiosContext *context, PVOID record);
// The mode lists over the monitors (44-byte entries; the caller writes 44
// into the first) and the timing check against the EDID's range limits.
ULONG DeviceModeListSize(simhw::Monitors &monitors, ULONG device, PULONG size);
ULONG DeviceModeList(simhw::Monitors &monitors, ULONG device, PVOID buffer, PULONG size);
ULONG AdapterModeListSize(PULONG size);
ULONG AdapterModeList(PVOID buffer, PULONG size);
ULONG TimingSupported(simhw::Monitors &monitors, PVOID record);
// The CEA format code of a programmed timing: a format the EDID's video
// data blocks list whose whole timing it is (active, blanking, sync offset
// and width both ways, scan, the clock within half a percent); 0 when none.
ULONG VideoCodeOf(const std::vector<uint8_t> &edid, const edid::Detailed &timing);
// The timing of a CEA format the EDID's video data blocks list with that
// active size, scan and field rate (1/100 Hz, within half a hertz).
bool CeaFormatTiming(const std::vector<uint8_t> &edid, ULONG width, ULONG height, ULONG refresh, bool interlaced,
                     edid::Detailed *out);

// Clock, voltage and VCP operations over the adapter's power model (nullopt
// without one, or for another operation); the INT 10h clock calls; the
// next scripted CBiosPost and strap-service results.
std::optional<ULONG> RunClockOperation(const char *name, BiosContext *context, PVOID record);
bool RunClockInt10(BiosContext *context, QxgmInt10Registers &registers);
std::optional<ULONG> NextPostResult();
std::optional<ULONG> NextStrapResult();
// CBiosPost and the strap service: the next scripted result (0 when none is
// left); a successful one (0 or 16) restores what the BIOS restores: the
// POST the chip's VBIOS state, the strap service the registers its record
// names, from the record's saved values.
ULONG RunPost(BiosContext *context, PVOID record);
ULONG RunStrapService(BiosContext *context, PVOID record);
void ForgetClockScripts();

// The TV encoder a test attached (qxbios/tv_encoder.h): its INT 10h
// functions (false when none is attached or the call is not one of them),
// the position services and the hardware-block reset (nullopt then).
bool RunTvInt10(BiosContext *context, QxgmInt10Registers &registers);
std::optional<ULONG> RunTvPosition(PVOID record, bool hdtv, bool set);
std::optional<ULONG> RunTvService(const char *name, PVOID record);
void ForgetTvEncoder();

} // namespace qxbios
