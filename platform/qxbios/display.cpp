// Display operations. Each logs its call and checks its context; a test's
// script answers first. Detection, EDID, DDC, hot-plug status, power and
// screen state then work on the monitors of the simulated adapter's
// outputs (sim/monitors.h); the remaining operations, and every operation of
// an adapter without monitors, fail until scripted.
#include <cstring>
#include <functional>

#include "library_state.h"
#include "sim/adapter.h"
#include "sim/monitors.h"

using namespace qxbios;

namespace
{

using BuiltIn = std::function<ULONG(BiosContext &, simhw::Monitors &)>;

// Turns a pointer into an integer so that it can stand in the same argument list as plain numbers.
uintptr_t Pointer(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// The common path of the operations below, tried in a fixed order: a forced result, the context
// check, a scripted result, the encoder, then the built-in behaviour. The first one that answers
// ends the call, so built-in code and its checks of the caller's pointers do not run when a script
// answers.
ULONG Answer(const char *name, PVOID context, std::initializer_list<uintptr_t> args,
             const BuiltIn &builtIn = nullptr, const std::function<std::optional<ULONG>()> &encoder = nullptr)
{
    // Enter gets the raw handle before it is resolved, so a forced result wins even when the
    // context is invalid.
    if (auto forced = Enter(name, context, args))
        return *forced;
    BiosContext *c = FromHandle(context);
    if (!c)
        return CBIOS_FAILURE;
    // Asked only after the context check, so a call with a bad handle returns failure without
    // consulting the script.
    if (auto scripted = Scripted(name))
        return *scripted;
    // The encoder needs no monitors. When it gives no value, control goes on to the built-in, if
    // there is one.
    if (encoder)
        if (auto answered = encoder())
            return *answered;
    // Both are checked here, which is why the lambdas can take the context and the monitors by
    // reference and skip null checks on them.
    simhw::Monitors *monitors = MonitorsOf(c);
    if (builtIn && monitors)
        return builtIn(*c, *monitors);
    return CBIOS_FAILURE;
}

// The clock operations answer from the adapter's power model.
ULONG ClockAnswer(const char *name, PVOID context, PVOID record, std::initializer_list<uintptr_t> args)
{
    // The same order as in Answer, but without the need for monitors, so clocks work on an adapter
    // that has none.
    if (auto forced = Enter(name, context, args))
        return *forced;
    BiosContext *c = FromHandle(context);
    if (!c)
        return CBIOS_FAILURE;
    if (auto scripted = Scripted(name))
        return *scripted;
    // An operation that RunClockOperation does not handle comes back without a value and turns
    // into a failure here.
    return RunClockOperation(name, c, record).value_or(CBIOS_FAILURE);
}

// Accepts a record only if its Size field matches the structure exactly. A null record is refused
// before the field is read.
template <typename Record> bool Sized(const void *record)
{
    return record && static_cast<const Record *>(record)->Size == sizeof(Record);
}

// Sets the read offset to 0 and then compares the first eight bytes with the fixed EDID header.
// The && chain stops at the first transfer that is not acknowledged, so the compare only sees
// bytes that were really read.
bool HasEdidHeader(simhw::Monitors &m, ULONG bus, ULONG device)
{
    static const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    uint8_t zero = 0, bytes[8] = {};
    return m.DdcWrite(bus, 0xA0, &zero, 1, device) && m.DdcRead(bus, 0xA1, bytes, 8, device) &&
           std::memcmp(bytes, header, 8) == 0;
}

// A probe that needs no signal on the output: digital sinks by their
// hot-plug line, an analogue monitor or panel only when its DDC answers.
ULONG ProbeWithoutLoad(simhw::Monitors &m, ULONG device)
{
    // An output with no monitor, or with one that is unplugged, reports 0 without any DDC traffic.
    const simhw::Monitor *monitor = m.At(device);
    if (!monitor || !monitor->connected)
        return 0;
    // An analogue monitor or panel that is connected but has no readable EDID counts as absent
    // here, while load detection would still report it. Other sinks need only be connected.
    switch (monitor->setup.sink) {
    case simhw::Sink::Analogue:
    case simhw::Sink::Panel:
        return HasEdidHeader(m, monitor->setup.ddcPort, device) ? 1 : 0;
    default:
        return 1;
    }
}

// Reads 'length' bytes from block 'block' on: blocks 2 and up through the
// E-DDC segment pointer (two blocks a segment).
ULONG ReadBlock(simhw::Monitors &m, ULONG bus, ULONG device, ULONG block, PUCHAR into, ULONG length)
{
    // Block 3 gives segment 1 and offset 128; block 2 gives segment 1 and offset 0.
    const uint8_t segment = static_cast<uint8_t>(block / 2), offset = static_cast<uint8_t>(block % 2 * 128);
    // Blocks 0 and 1 lie in segment 0 and skip this write, so they can be read even from a monitor
    // that does not answer at 0x60.
    if (segment && !m.DdcWrite(bus, 0x60, &segment, 1, device))
        return CBIOS_FAILURE;
    return m.DdcWrite(bus, 0xA0, &offset, 1, device) && m.DdcRead(bus, 0xA1, into, length, device)
               ? CBIOS_SUCCESS
               : CBIOS_FAILURE;
}

} // namespace

extern "C" {

ULONG CBIOSAPI CBiosDestructiveDeviceDetect(PVOID Context, ULONG Device, PUCHAR Result)
{
    // Load detection: any connected monitor answers.
    return Answer("CBiosDestructiveDeviceDetect", Context, {Device, Pointer(Result)},
                  [=](BiosContext &, simhw::Monitors &m) -> ULONG {
                      // The call's status and the detection are separate: a missing monitor still
                      // returns success, with 0 in *Result, and only a null pointer fails.
                      if (!Result)
                          return CBIOS_FAILURE;
                      *Result = m.Connected(Device) ? 1 : 0;
                      return CBIOS_SUCCESS;
                  });
}
ULONG CBIOSAPI CBiosNonDestructiveDeviceDetect(PVOID Context, ULONG Device, PUCHAR Result)
{
    return Answer("CBiosNonDestructiveDeviceDetect", Context, {Device, Pointer(Result)},
                  [=](BiosContext &, simhw::Monitors &m) -> ULONG {
                      // Takes the same form as load detection but may touch the DDC bus, so its
                      // answer can depend on whether the EDID can be read.
                      if (!Result)
                          return CBIOS_FAILURE;
                      *Result = static_cast<UCHAR>(ProbeWithoutLoad(m, Device));
                      return CBIOS_SUCCESS;
                  });
}
ULONG CBIOSAPI CBiosHpdQueryDeviceStatus(PVOID Context, PVOID Record)
{
    return Answer(
        "CBiosHpdQueryDeviceStatus", Context, {Pointer(Record)}, [=](BiosContext &c, simhw::Monitors &m) -> ULONG {
            if (!Sized<QxgmBiosHpdStatus>(Record))
                return CBIOS_FAILURE;
            auto *status = static_cast<QxgmBiosHpdStatus *>(Record);
            const ULONG port = status->Port;
            // The size test must come first, since port comes from the caller and indexes
            // portConnected below. A port without a hot-plug status bit is refused as well.
            if (port >= sizeof c.portConnected / sizeof c.portConnected[0] || !simhw::HotplugStatusBit(port))
                return CBIOS_FAILURE;
            const ULONG now = m.DevicesOnPort(port) & m.ConnectedDevices();
            status->ConnectedDevices = now;
            // The difference from the previous query on this port: with 0x1 stored and 0x3 now,
            // the change is 0x2. The stored value may be updated only after this, or no change
            // would ever show. Asking again at once reports no changes.
            status->ChangedDevices = now ^ c.portConnected[port];
            status->Status = 0;
            c.portConnected[port] = now;
            return CBIOS_SUCCESS;
        });
}
ULONG CBIOSAPI CBiosGetDisplayDevicePowerState(PVOID Context, ULONG Devices, PULONG State)
{
    return Answer("CBiosGetDisplayDevicePowerState", Context, {Devices, Pointer(State)},
                  [=](BiosContext &, simhw::Monitors &m) -> ULONG {
                      // A device that matches no monitor fails here, whereas setting the power
                      // state does not report one.
                      const simhw::Monitor *monitor = m.At(Devices);
                      if (!State || !monitor)
                          return CBIOS_FAILURE;
                      *State = monitor->powerState;
                      return CBIOS_SUCCESS;
                  });
}
ULONG CBIOSAPI CBiosSetDisplayDevicePowerState(PVOID Context, ULONG Devices, ULONG State)
{
    return Answer("CBiosSetDisplayDevicePowerState", Context, {Devices, State},
                  [=](BiosContext &, simhw::Monitors &m) -> ULONG {
                      // Devices is a mask, and each of its low 16 bits is handled on its own:
                      // 0x8001 sets device 0x1 and then 0x8000. Higher bits are ignored, and an
                      // empty mask succeeds without doing anything.
                      for (ULONG bit = 1; bit <= 0x8000; bit <<= 1)
                          if (Devices & bit)
                              m.SetPowerState(bit, State);
                      return CBIOS_SUCCESS;
                  });
}
ULONG CBIOSAPI CBiosSetIgaScreenOnOffState(PVOID Context, ULONG On, UCHAR Iga)
{
    return Answer("CBiosSetIgaScreenOnOffState", Context, {On, Iga},
                  [=](BiosContext &c, simhw::Monitors &) -> ULONG {
                      // Iga indexes the context's screen states, so only 0 and 1 pass. Any nonzero
                      // On is stored as 1.
                      if (Iga > 1)
                          return CBIOS_FAILURE;
                      c.igaScreenOn[Iga] = On ? 1 : 0;
                      return CBIOS_SUCCESS;
                  });
}
ULONG CBIOSAPI CBiosGetEdid(PVOID Context, PVOID Record)
{
    return Answer("CBiosGetEdid", Context, {Pointer(Record)}, [=](BiosContext &, simhw::Monitors &m) -> ULONG {
        if (!Sized<QxgmBiosEdidRequest>(Record))
            return CBIOS_FAILURE;
        const auto *request = static_cast<const QxgmBiosEdidRequest *>(Record);
        // Only the low byte of Port selects the bus. A request may cover at most four blocks, 512
        // bytes.
        const ULONG bus = request->Port & 0xFF, length = request->Length;
        if (!request->Buffer || length == 0 || length > 4 * 128)
            return CBIOS_FAILURE;
        // A request shorter than one block reads just that many bytes and never enters the loop
        // below.
        const ULONG base = length < 128 ? length : 128;
        if (ReadBlock(m, bus, request->Device, 0, request->Buffer, base) != CBIOS_SUCCESS)
            return CBIOS_FAILURE;
        // The extensions the base block announces, as far as asked; the
        // rest of the buffer is zero.
        for (ULONG block = 1; block * 128 < length; block++) {
            // The last block may be partial. A length of 300 reads 128 bytes, then 128 for block 1
            // and 44 for block 2.
            const ULONG part = length - block * 128 < 128 ? length - block * 128 : 128;
            PUCHAR into = request->Buffer + block * 128;
            // Byte 126 of the base block is its count of extensions. The loop runs only when
            // length exceeds 128, so that byte has already been read. If a later block fails, the
            // earlier ones stay in the buffer.
            if (block > request->Buffer[126])
                std::memset(into, 0, part);
            else if (ReadBlock(m, bus, request->Device, block, into, part) != CBIOS_SUCCESS)
                return CBIOS_FAILURE;
        }
        return CBIOS_SUCCESS;
    });
}
ULONG CBIOSAPI CBiosIsEDIDSupported(PVOID Context, ULONG Device)
{
    return Answer("CBiosIsEDIDSupported", Context, {Device}, [=](BiosContext &, simhw::Monitors &m) -> ULONG {
        const simhw::Monitor *monitor = m.At(Device);
        // The return value is the answer itself, 1 or 0, not a status code as in most of the other
        // operations. The connected test comes first, so an unplugged monitor causes no bus
        // traffic.
        return monitor && monitor->connected && HasEdidHeader(m, monitor->setup.ddcPort, Device) ? 1 : 0;
    });
}
ULONG CBIOSAPI CBiosGetDeviceModeListBufferSize(PVOID Context, ULONG Device, PULONG Size)
{
    return Answer("CBiosGetDeviceModeListBufferSize", Context, {Device, Pointer(Size)},
                  [=](BiosContext &, simhw::Monitors &m) { return DeviceModeListSize(m, Device, Size); });
}
ULONG CBIOSAPI CBiosGetDeviceModeList(PVOID Context, ULONG Device, PVOID Buffer, PULONG Size)
{
    return Answer("CBiosGetDeviceModeList", Context, {Device, Pointer(Buffer), Pointer(Size)},
                  [=](BiosContext &, simhw::Monitors &m) { return DeviceModeList(m, Device, Buffer, Size); });
}
ULONG CBIOSAPI CBiosGetAdapterModeListBufferSize(PVOID Context, PULONG Size)
{
    // The adapter's list does not depend on a monitor, but Answer runs a built-in only when the
    // adapter has monitors, so without them this still fails unless scripted.
    return Answer("CBiosGetAdapterModeListBufferSize", Context, {Pointer(Size)},
                  [=](BiosContext &, simhw::Monitors &) { return AdapterModeListSize(Size); });
}
ULONG CBIOSAPI CBiosGetAdapterModeList(PVOID Context, PVOID Buffer, PULONG Size)
{
    return Answer("CBiosGetAdapterModeList", Context, {Pointer(Buffer), Pointer(Size)},
                  [=](BiosContext &, simhw::Monitors &) { return AdapterModeList(Buffer, Size); });
}
ULONG CBIOSAPI CBiosIsDisplayTimingSupportedByDevice(PVOID Context, PVOID Record)
{
    return Answer("CBiosIsDisplayTimingSupportedByDevice", Context, {Pointer(Record)},
                  [=](BiosContext &, simhw::Monitors &m) { return TimingSupported(m, Record); });
}
ULONG CBIOSAPI CBiosGetTVPosition(PVOID Context, PVOID Record)
{
    // Passed as the encoder with no built-in, so the TV operations work without monitors and fail
    // when RunTvPosition gives no value. Its two flags choose HDTV over TV and set over get.
    return Answer("CBiosGetTVPosition", Context, {Pointer(Record)}, nullptr, [Record] { return RunTvPosition(Record, false, false); });
}
ULONG CBIOSAPI CBiosSetTVPosition(PVOID Context, PVOID Record)
{
    return Answer("CBiosSetTVPosition", Context, {Pointer(Record)}, nullptr, [Record] { return RunTvPosition(Record, false, true); });
}
ULONG CBIOSAPI CBiosGetHDTVPosition(PVOID Context, PVOID Record)
{
    return Answer("CBiosGetHDTVPosition", Context, {Pointer(Record)}, nullptr, [Record] { return RunTvPosition(Record, true, false); });
}
ULONG CBIOSAPI CBiosSetHDTVPosition(PVOID Context, PVOID Record)
{
    return Answer("CBiosSetHDTVPosition", Context, {Pointer(Record)}, nullptr, [Record] { return RunTvPosition(Record, true, true); });
}
// The current format of a device (48 bytes: +4 the CEA format code of the
// timing its IGA last programmed, 0 when that timing is no CEA format the
// monitor lists;
// +16 the IGA's pixel clock in 100 Hz units); fails for a device no IGA
// drives or an IGA without a mode.
ULONG CBIOSAPI CBiosGetCurrentFormatAttrib(PVOID Context, ULONG Device, PVOID Record)
{
    return Answer("CBiosGetCurrentFormatAttrib", Context, {Device, Pointer(Record)},
                  [=](BiosContext &c, simhw::Monitors &m) -> ULONG {
                      if (!Record)
                          return CBIOS_FAILURE;
                      for (ULONG iga = 0; iga < 2; iga++) {
                          // The first IGA that both drives the device and has had a mode set
                          // supplies the answer. If both qualify, IGA 0 wins.
                          if (!(c.igaDevices[iga] & Device) || c.modeSetCount[iga] == 0)
                              continue;
                          const QxgmBiosModeSet &mode = c.modeSet[iga];
                          const simhw::Monitor *monitor = m.At(Device);
                          // Word 0 holds the record's size and the words not set below stay zero.
                          // Indexes count ULONGs, so words[1] is offset 4 and words[4] is offset
                          // 16.
                          ULONG words[12] = {48};
                          (void)mode;
                          // The format code comes from the monitor's own EDID, so without a
                          // monitor it is 0 while the pixel clock is still reported.
                          words[1] = monitor ? VideoCodeOf(monitor->setup.edid, c.timing[iga]) : 0;
                          words[4] = c.pixelClock[iga];
                          std::memcpy(Record, words, sizeof words);
                          return CBIOS_SUCCESS;
                      }
                      return CBIOS_FAILURE;
                  });
}
// The HDMI type record (512 bytes): word 0 is the board's HDMI switch, on.
ULONG CBIOSAPI CBiosGetHDMIType(PVOID Context, PVOID Buffer)
{
    return Answer("CBiosGetHDMIType", Context, {Pointer(Buffer)}, [=](BiosContext &, simhw::Monitors &) -> ULONG {
        if (!Buffer)
            return CBIOS_FAILURE;
        const ULONG on = 1;
        // Writes the first word only and leaves the rest of the caller's buffer as it was. The
        // copy works for a buffer of any alignment.
        std::memcpy(Buffer, &on, sizeof on);
        return CBIOS_SUCCESS;
    });
}
ULONG CBIOSAPI CBiosSetClock(PVOID Context, PVOID Record, ULONG Flags)
{
    // The Flags argument is only passed along with the logged arguments. The choice of clocks and
    // their order comes from the Flags field inside the record.
    return ClockAnswer("CBiosSetClock", Context, Record, {Pointer(Record), Flags});
}
ULONG CBIOSAPI CBiosGetDefaultClockFromVCP(PVOID Context, PVOID Record)
{
    return ClockAnswer("CBiosGetDefaultClockFromVCP", Context, Record, {Pointer(Record)});
}
ULONG CBIOSAPI CBiosI2CDataRead(PVOID Context, PVOID Record)
{
    return Answer("CBiosI2CDataRead", Context, {Pointer(Record)}, [=](BiosContext &, simhw::Monitors &m) -> ULONG {
        if (!Sized<QxgmBiosI2cRequest>(Record))
            return CBIOS_FAILURE;
        const auto *r = static_cast<const QxgmBiosI2cRequest *>(Record);
        if (!r->Buffer || r->Length == 0)
            return CBIOS_FAILURE;
        // Bit 0 of an I2C address byte marks a read, so the caller may give either form: 0xA0 and
        // 0xA1 both write to 0xA0 and read from 0xA1.
        const UCHAR writeAddress = static_cast<UCHAR>(r->Address & 0xFE);
        // With SendOffset zero no offset is written and the step counts as acknowledged, so the
        // read starts wherever the device stands. If the offset write fails, the read below is not
        // tried.
        bool acknowledged = !r->SendOffset || m.DdcWrite(r->Port, writeAddress, &r->Offset, 1);
        acknowledged =
            acknowledged && m.DdcRead(r->Port, static_cast<UCHAR>(r->Address | 1), r->Buffer, r->Length);
        if (acknowledged)
            return CBIOS_SUCCESS;
        // Mode 1 changes only the code returned when the device does not answer; the transfer
        // itself is the same.
        return r->Mode == 1 ? CBIOS_I2C_PROBE_NO_ACK : CBIOS_I2C_NO_ACK;
    });
}
ULONG CBIOSAPI CBiosI2CDataWrite(PVOID Context, PVOID Record)
{
    return Answer("CBiosI2CDataWrite", Context, {Pointer(Record)}, [=](BiosContext &, simhw::Monitors &m) -> ULONG {
        if (!Sized<QxgmBiosI2cRequest>(Record))
            return CBIOS_FAILURE;
        const auto *r = static_cast<const QxgmBiosI2cRequest *>(Record);
        if (!r->Buffer || r->Length == 0)
            return CBIOS_FAILURE;
        // Sends the buffer as it is. Offset and SendOffset are not looked at here, so a register
        // offset has to be the buffer's first byte.
        return m.DdcWrite(r->Port, static_cast<UCHAR>(r->Address & 0xFE), r->Buffer, r->Length)
                   ? CBIOS_SUCCESS
                   : CBIOS_I2C_NO_ACK;
    });
}

} // extern "C"
