// The power section of the demonstration (see power.h), on a family-13
// board with a CRT: the adapter's clocks, voltage and link are the
// simulated adapter's power model, its sensor the model's too.
#include "power.h"
#include "displays.h"

#include <cstdio>
#include <string>

#include "control/tests/util_escape.h"
#include "core/adapter.h"
#include "d3dkmthk.h"
#include "display/modeset/mode_set_state.h"
#include "qxbios/script.h"
#include "sim/clock.h"
#include "sim/d3dkmt_sim.h"
#include "sim/dxgk_sim.h"
#include "sim/monitors.h"
#include "sim/nt_sim.h"
#include "sim/power.h"
#include "sim/registry_hive.h"
#include "wire/control_records.h"

namespace
{

// Boots a simulated board, cuts its power across a sleep, then heats and cools its sensor,
// printing what the hardware model, the driver's context and the registry hold along the way.
// DemonstratePower resets the simulators, scripts the video BIOS answers and fills the power model
// before it starts the adapter. ShowSleep and then ShowHeat work on that one started board, so the
// heating begins from the state the wake left. Simulated time moves in 100-ns units through
// RunFor, and the print helpers read live state, so their place between the calls matters.
constexpr uint64_t kMs = 10000; // 100-ns units
constexpr const char *kMeasureTime =
    "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\QxDDX\\MeasureTime";
// Indexed by the driver's state number; 0 is Normal, the value ShowHeat's cooling loop waits for.
const char *const kStates[] = {"Normal", "Warning", "Overheat", "Danger"};

const QxgmAdapter &Context(int index)
{
    // The reference points at the driver's live context, so a field read after RunFor or an escape
    // shows the driver's newest value.
    return *static_cast<const QxgmAdapter *>(simdxgk::MiniportContext(index));
}

void PrintClocks(const char *when, const simhw::PowerModel &power)
{
    // Clocks are numbered 4 for engine, 5 for internal and 0 for memory, the same numbers
    // DemonstratePower keeps in types.
    std::printf("    clocks %s: engine %u MHz, internal %u MHz, memory %u MHz, voltage level %u, link x%u\n",
                when, static_cast<unsigned>(power.Clock(4)), static_cast<unsigned>(power.Clock(5)),
                static_cast<unsigned>(power.Clock(0)), static_cast<unsigned>(power.Voltage()),
                static_cast<unsigned>(power.LinkWidth()));
}

void PrintPostCodes()
{
    std::printf("    POST codes:");
    for (uint8_t code : simnt::PostCodes())
        std::printf(" %02x", code);
    std::printf("\n");
}

// The values of a key whose names start with 'prefix': dwords as numbers,
// other values by their size.
void PrintValues(const std::string &key, const char *prefix)
{
    for (uint32_t i = 0; i < sim::reg::ValueCount(key); i++) {
        sim::reg::Value value;
        // rfind with position 0 matches at the start of the name alone, so a name holding the
        // prefix further in is skipped.
        if (!sim::reg::EnumValue(key, i, &value) || value.name.rfind(prefix, 0) != 0)
            continue;
        uint32_t dword = 0;
        // A failed dword read is what sends a value to the size branch.
        if (sim::reg::ReadDword(key, value.name, &dword))
            std::printf("      %-26s %u\n", value.name.c_str(), static_cast<unsigned>(dword));
        else
            std::printf("      %-26s %zu bytes\n", value.name.c_str(), value.data.size());
    }
}

// Source 0's mode as user mode asks for it: the mode set on the IGA.
ULONG SetDesktopMode(int index)
{
    QxgmSourceMode mode = {};
    mode.bitsPerPixel = 32;
    mode.width = 1024;
    mode.height = 768;
    // Hundredths of a hertz: 6000 is the 60 Hz that DemonstratePower prints.
    mode.refresh = 6000;
    mode.rotation = 1;
    STATUS_BLOCK status = {};
    VIDEO_REQUEST_PACKET packet = {};
    packet.IoControlCode = 0x23040C;
    // The caller gets the status from this block, not the dispatch routine's return value. The
    // block and the mode are locals, so the request has to be finished when the dispatch returns.
    packet.StatusBlock = &status;
    packet.InputBuffer = &mode;
    packet.InputBufferLength = sizeof mode;
    simdxgk::Table().DxgkDdiDispatchIoRequest(simdxgk::MiniportContext(index), 0, &packet);
    return static_cast<ULONG>(status.Status);
}

// The clock agent's utility command 207, through D3DKMTEscape with hardware
// access: its result word.
ULONG AgentCommand(D3DKMT_HANDLE adapter)
{
    ULONG result = 0, answer = 0;
    const NTSTATUS status = SendClockAgentCommand(adapter, &result, &answer);
    // One ULONG carries two kinds of result: the agent's answer on success, otherwise the NTSTATUS
    // itself. A failure of 0xC0000001 would therefore print as 3221225473.
    return NT_SUCCESS(status) ? answer : static_cast<ULONG>(status);
}

void PrintThermal(int index)
{
    // Average counts tenths of a degree, so 450 prints as 45.0. The mask with 3 keeps both state
    // numbers inside the four names of kStates.
    const QxgmThermal &t = Context(index).Power.Thermal;
    std::printf("    thermal: average %.1f C, state %s, new state %s, change pending %s\n", t.Average / 10.0,
                kStates[t.ReportedState & 3], kStates[t.NewState & 3], t.ChangePending ? "yes" : "no");
}

void PrintChanges(const simhw::PowerModel &power, uint64_t since)
{
    // The order must follow the numbering of PowerEvent's kind, which indexes this table directly.
    static const char *const kinds[] = {"memory", "engine", "internal", "voltage", "lanes"};
    std::printf("    the adapter's change log:");
    // Times are printed relative to since, which must not be later than an event because the
    // subtraction is unsigned. A difference of 25000 units prints as +2.5 ms.
    for (const simhw::PowerEvent &e : power.Events())
        std::printf(" %s %u at +%.1f ms;", kinds[e.kind], static_cast<unsigned>(e.value),
                    static_cast<double>(e.time - since) / kMs);
    std::printf("\n");
}

void ShowSleep(int index, simhw::PowerModel &power)
{
    simhw::Adapter &hw = *simdxgk::Hardware(index);
    // Kept from before the power loss, as the reference for the repaired test after the wake.
    const uint32_t bar0 = hw.Pci().Get32(0x10);
    PrintClocks("before the sleep", power);
    std::printf("    the machine sleeps; while it is off the adapter loses its power and its video BIOS, and "
                "BAR0 comes back wrong; the first POST answers 22 (lane width), the second 0\n");
    // The results are used in order: 22 makes the first POST fail, and 0 lets the repeated one
    // succeed.
    simbios::ScriptPostResults({22, 0});
    // Clearing the call counts and POST codes here makes the figures printed below belong to the
    // wake, not to the first start.
    simbios::ClearCalls();
    simnt::ClearPostCodes();
    // The log also holds earlier power calls; its present length marks where this sleep's entries
    // begin.
    const size_t calls = simdxgk::PowerCalls(index).size();
    const NTSTATUS status = simdxgk::SleepAndWake(index, PowerActionSleep, [&]() {
        simhw::PowerLoss loss;
        loss.spoilBar0 = true;
        power.PowerOff(loss);
    });
    std::printf("    sleep and wake -> 0x%08x; the graphics kernel's calls:\n",
                static_cast<unsigned>(status));
    const std::vector<simdxgk::PowerCall> &log = simdxgk::PowerCalls(index);
    // DEVICE_POWER_STATE numbers D0 as 1, so one is subtracted for print: the value 4 shows as D3.
    for (size_t i = calls; i < log.size(); i++)
        std::printf("      DxgkDdiSetPowerState(uid 0x%08x, D%d, action %d) -> 0x%08x\n",
                    static_cast<unsigned>(log[i].deviceUid), static_cast<int>(log[i].state) - 1,
                    static_cast<int>(log[i].action), static_cast<unsigned>(log[i].status));
    PrintPostCodes();
    std::printf("    video BIOS alive again: %s, after %zu POST(s); strap checks %zu; BAR0 0x%08x (%s)\n",
                power.VbiosAlive() ? "yes" : "no", simbios::CallCount("CBiosPost"),
                simbios::CallCount("CBiosCheckAndRestoreStrapReg"),
                static_cast<unsigned>(hw.Pci().Get32(0x10)),
                hw.Pci().Get32(0x10) == bar0 ? "repaired" : "STILL WRONG");
    std::printf("    diagnostic values under the driver key:\n");
    PrintValues(simdxgk::DriverKeyPath(index), "PowerTest");
    std::printf("    transition times in milliseconds (MeasureTime):\n");
    PrintValues(kMeasureTime, "");
    PrintClocks("after the wake", power);
    // The mode set comes before SuspendOrHibInProgress is read, so the line reports the flag as
    // the mode set leaves it.
    const ULONG mode = SetDesktopMode(index);
    std::printf("    the desktop's mode is set again -> %u; power transition over: %s\n",
                static_cast<unsigned>(mode), Context(index).Power.SuspendOrHibInProgress ? "no" : "yes");
}

void ShowHeat(int index, simhw::PowerModel &power)
{
    D3DKMT_OPENADAPTERFROMHDC open = {};
    open.hDc = simd3dkmt::DisplayDc(index);
    if (D3DKMTOpenAdapterFromHdc(&open) != STATUS_SUCCESS) {
        std::printf("    D3DKMTOpenAdapterFromHdc failed\n");
        return;
    }
    // The agent registers its event (kind 'S', bit 2) through utility
    // command 201, the private request 0x232CA8.
    std::vector<ULONG> registration(67, 0);
    registration[0] = 201;
    registration[1] = 1;
    registration[2] = 4;
    const std::u16string name = u"QxSClockAgent";
    // The name starts at word 3 and has 64 words, room for 128 UTF-16 units. Its 13 characters
    // leave the rest zero, which terminates it.
    std::copy(name.begin(), name.end(), reinterpret_cast<char16_t *>(registration.data() + 3));
    QxgmUtilPacket packet;
    SendUtilityPacket(open.hAdapter, &packet, QXGM_UTIL_COMMAND, registration.data(),
                      static_cast<ULONG>(registration.size() * 4), nullptr, 0);
    // Comparing object pointers shows that the driver holds this very event, not merely one of the
    // same name.
    PKEVENT agentEvent = simnt::FindNamedEvent(u"\\BaseNamedObjects\\QxSClockAgent");
    std::printf("    clock agent: utility command 201 registers \"QxSClockAgent\" -> %s\n",
                agentEvent && Context(index).Power.ClockEvent[0] == agentEvent ? "the power area's clock event"
                                                                               : "NOT REGISTERED");
    // Starts from an unsignalled event, so a signal seen after the heating was raised after this
    // point.
    if (agentEvent)
        KeClearEvent(agentEvent);
    simdxgk::RunFor(200 * kMs);
    PrintThermal(index);
    PrintClocks("at 45 C", power);
    std::printf("    the sensor heats to 110 C; 500 ms of housekeeping ticks (the change waits for the agent)\n");
    power.SetTemperature(110);
    simdxgk::RunFor(500 * kMs);
    PrintThermal(index);
    std::printf("    the agent's event is %s\n", agentEvent && KeReadStateEvent(agentEvent) ? "signalled" : "not signalled");
    // The log is emptied before the time is taken, so PrintChanges shows just what command 207
    // brings about, at offsets from zero up.
    power.ClearEvents();
    uint64_t since = sim::ClockNow();
    std::printf("    clock agent: utility command 207 -> %u\n",
                static_cast<unsigned>(AgentCommand(open.hAdapter)));
    PrintThermal(index);
    PrintClocks("in Danger", power);
    PrintChanges(power, since);

    std::printf("    the sensor cools to 60 C; the agent asks after every second of ticks\n");
    power.SetTemperature(60);
    int seconds = 0;
    power.ClearEvents();
    since = sim::ClockNow();
    // Each turn runs one simulated second and then asks as the agent, since a pending change waits
    // for that command. The limit of ten turns ends the loop even if Normal is not reached.
    while (Context(index).Power.Thermal.ReportedState != 0 && seconds < 10) {
        simdxgk::RunFor(1000 * kMs);
        seconds++;
        AgentCommand(open.hAdapter);
    }
    std::printf("    after %d s:\n", seconds);
    PrintThermal(index);
    PrintClocks("back in Normal", power);
    PrintChanges(power, since);
    D3DKMT_CLOSEADAPTER close = {open.hAdapter};
    D3DKMTCloseAdapter(&close);
}

} // namespace

void DemonstratePower(const std::vector<uint8_t> &rom)
{
    simdxgk::Reset();
    simnt::ResetAll();
    simbios::Reset();
    simd3dkmt::Reset();
    std::printf(
        "power: a family-13 board with a CRT sleeps, loses its video BIOS and wakes; then it heats\n");
    simdxgk::LoadMiniport(QXKMD_PATH);
    const int index = AddFamily13Board(rom);
    if (index < 0)
        return;
    simhw::Adapter &hw = *simdxgk::Hardware(index);
    QxgmInt10Registers capabilities = {};
    capabilities.Eax = 0x4F;
    // The device mask fills the upper half, giving 0x00010400. The same mask 0x0001 must appear in
    // the connected answer and in the monitor's Attach, or the BIOS and the monitor would
    // disagree.
    capabilities.Esi = 0x0001u << 16 | 0x0400; // the CRT; 64 MB
    simbios::ScriptInt10Answer(0x4F14, 0x0000, capabilities);
    QxgmInt10Registers connected = {};
    connected.Ecx = 0x0001;
    simbios::ScriptInt10Answer(0x4F14, 0x0004, connected);
    simhw::MonitorSetup crt;
    crt.edid = ReadEdid("analogue_crt.bin");
    simhw::Monitors::AttachTo(hw).Attach(0x0001, crt);

    // The video BIOS's performance states {engine, internal, memory}: the
    // maximum, low and high.
    simhw::PowerModel &power = simhw::PowerModel::AttachTo(hw);
    const uint32_t types[3] = {4, 5, 0};
    const uint32_t vcp[3][3] = {{700, 800, 600}, {300, 400, 300}, {650, 750, 550}};
    // Rows are states and columns follow types, so state 1 gets engine 300, internal 400 and
    // memory 300 MHz.
    for (uint32_t state = 0; state < 3; state++)
        for (int i = 0; i < 3; i++)
            power.SetVcp(state, types[i], vcp[state][i]);
    // The board starts at the clocks of state 0: 700, 800 and 600 MHz.
    for (int i = 0; i < 3; i++)
        power.SetClock(types[i], vcp[0][i]);
    power.SetLink(1, 16);
    power.SetTemperature(45);
    const std::string key = simdxgk::DriverKeyPath(index);
    // Both switches are seeded ahead of StartAdapter, so they are present whenever the starting
    // driver reads its key.
    sim::reg::SeedDword(key, "QxGDW_EnablePort80Output", 1);
    sim::reg::SeedDword(key, "EnableTimeMeasure", 1);
    sim::reg::CreateKey(kMeasureTime);

    const NTSTATUS status = simdxgk::StartAdapter(index);
    const ULONG mode = SetDesktopMode(index);
    std::printf("    StartDevice -> 0x%08x; source 0 set to 1024 x 768 at 60 Hz -> %u, thermal control %s\n",
                static_cast<unsigned>(status), static_cast<unsigned>(mode),
                Context(index).Hw.ThermalControlEnabled ? "on" : "off");
    // A failed start skips both scenes but still goes through the teardown below.
    if (NT_SUCCESS(status)) {
        ShowSleep(index, power);
        ShowHeat(index, power);
    }
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
    simdxgk::Unload();
    // Taken after the unload, so objects the driver frees while stopping or unloading are not
    // counted.
    const std::string leaks = simnt::LeakReport();
    std::printf("    power board removed; left over: %s\n", leaks.empty() ? "nothing" : leaks.c_str());
}
