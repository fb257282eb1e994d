// The display-option family of private I/O controls on a board with a CRT
// and an HDMI television: the size and device checks of every request, the
// switch of the shown devices and its undo, the refresh list, the refresh
// override, custom modes, and the utilities' notification events.
#include "control_display_fixture.h"

#include "display/modes/mode_lists.h"
#include "power/power.h"
#include "sim/nt_sim.h"
#include "sim/power.h"
#include "sim/registry_hive.h"

namespace display_test
{
namespace
{

constexpr ULONG kListenerFlag = 0x800;

class DisplayOptionTest : public ControlFamilyTest
{
  protected:
    void Boot()
    {
        StartBoard(kCrt | kHdmi1);
        RearmInterrupts();
    }
    // The registration record of 0x232CA8: number, operation, flags and the
    // UTF-16 name from byte 12 (67 dwords).
    static std::vector<ULONG> EventRecord(ULONG operation, ULONG flags, const std::u16string &name,
                                          bool terminated = true)
    {
        std::vector<ULONG> record(67, 0);
        record[0] = 201;
        record[1] = operation;
        record[2] = flags;
        auto *chars = reinterpret_cast<char16_t *>(record.data() + 3);
        for (size_t i = 0; i < name.size() && i < 128; i++)
            chars[i] = name[i];
        if (!terminated)
            for (size_t i = name.size(); i < 128; i++)
                chars[i] = u'x';
        return record;
    }
    static PKEVENT Named(const std::u16string &name) { return simnt::FindNamedEvent(u"\\BaseNamedObjects\\" + name); }
};

TEST_F(DisplayOptionTest, EveryRequestChecksItsSizesAndDevicesFirst)
{
    Boot();
    Show(kCrt);
    const ULONG crt = Utility(kCrt), hdmi = Utility(kHdmi1), lcd = Utility(kLcd);
    Hw()->PokeGroup(0, 0x6B, 0x5A);
    Hw()->PokeGroup(10, 0x6B, 0xA5); // IGA2's is not the one asked for
    QxgmGetDeviceRecord(adapter_, kLcd)->scalingMode = 0x86;
    const RequestRow rows[] = {
        {"active: short output", 0x232400, {}, 2, 122, 0, kUntouched},
        {"active devices", 0x232400, {0, 0}, 4, 0, 4, crt},
        {"switch: short output", 0x232404, {crt}, 2, 122, 0, kUntouched},
        {"switch to a device without a monitor", 0x232404, {lcd}, 4, 87, 0, kUntouched},
        {"switch to nothing", 0x232404, {0}, 4, 87, 0, kUntouched},
        {"detect: short output", 0x23240C, {}, 2, 122, 0, kUntouched},
        {"available: short output", 0x232414, {}, 4, 122, 0, kUntouched},
        {"available devices", 0x232414, {}, 8, 0, 8, Utility(kCrt | kLcd | kHdmi1 | kDp5)},
        {"refresh list: short output", 0x232544, {0, crt}, 52, 122, 0, kUntouched},
        {"refresh list: short input", 0x232544, {0}, 56, 122, 0, kUntouched},
        {"refresh list: inactive device", 0x232544, {0, hdmi}, 56, 122, 0, kUntouched},
        {"refresh list: two devices", 0x232544, {0, crt | hdmi}, 56, 87, 0, kUntouched},
        {"refresh list: no device", 0x232544, {0, 0}, 56, 0, 4, 0},
        {"override: short output", 0x232644, {}, 4, 87, 0, 0},
        {"set override: short input", 0x232648, {2}, 4, 87, 0, 0},
        {"combinations beyond the output", 0x232C88, {0, 1000}, 16, 122, 0, kUntouched},
        {"combinations", 0x232C88, {0, 3}, 16, 0, 16, 3},
        {"centring: short output", 0x232C8C, {0, 1}, 16, 122, 0, kUntouched},
        {"monitor data: output above 256", 0x232668, {0, crt, 1}, 300, 122, 0, kUntouched},
        {"monitor data: no device", 0x232668, {0, 0, 1}, 256, 87, 0, kUntouched},
        {"mode timing: index past the list", 0x232C54, {0, crt, 100000}, 8, 87, 0, kUntouched},
        {"custom mode: short input", 0x232CB4, {0, crt, 1}, 4, 122, 0, kUntouched},
        {"event: short input", 0x232CA8, {201, 1, 1}, 4, 122, 0, kUntouched},
        {"panel record: unknown panel", 0x232600, {9, 0}, 32, 122, 0, kUntouched},
        {"panel record: short output", 0x232600, {0, 0}, 16, 122, 0, 0},
        {"switch-request poll: short output", 0x232CFC, {}, 4, 122, 0, kUntouched},
        {"not a code of the family", 0x2324DC, {}, 4, 1, 0, kUntouched},
        {"calibration: short input", 0x232C08, {1}, 16, 122, 0, kUntouched},
        {"calibration: short output", 0x232C08, {1, 0, 0, 0, 0}, 12, 122, 0, kUntouched},
        {"calibration: the CRT's capabilities", 0x232C08, {1, 0, 0, 0, 0}, 16, 0, 16, 1},
        {"calibration: unknown sub-function, not applicable", 0x232C08, {99, 0, 0, 0, 0}, 16, 1, 0, 0},
        {"calibration: range of a kind with an argument", 0x232C08, {2, 0, 0, 1, 1}, 16, 87, 0, 0},
        {"simultaneous pairs without the feature", 0x232CF8, {}, 12, 87, 0, kUntouched},
        {"IGA1's CR6B", 0x232514, {}, 4, 0, 4, 0x5A},
        {"the panel's scaling mode", 0x232528, {}, 4, 0, 4, 0x86},
    };
    ExpectAnswers(rows);
    EXPECT_EQ(adapter_->Display.DisplayDevices, kCrt) << "no refused request changed the shown devices";
}

// A shown and connected HDTV is reported with the TV bit too, except to a
// caller that asks with 0xABCD; hot-key switching turned off adds bit 0x8.
TEST_F(DisplayOptionTest, ActiveDevicesNameTheHdtvAsATvUnlessAskedNotTo)
{
    Boot();
    Show(kCrt);
    adapter_->Display.Masks.ConnectStatus |= QXGM_DEVICE_HDTV;
    adapter_->Display.DisplayDevices = QXGM_DEVICE_HDTV;
    const ULONG hdtv = Utility(QXGM_DEVICE_HDTV), tv = Utility(kTv);
    ASSERT_EQ(hdtv & tv, 0u);
    EXPECT_EQ(Io(0x232400, {0, 0}, 4).output[0], hdtv | tv);
    EXPECT_EQ(Io(0x232400, {0, 0xABCD}, 4).output[0], hdtv);
    EXPECT_EQ(Utility(1, {0xABCD}, 4).output[0], hdtv) << "through the utility path";
    EXPECT_EQ(Io(0x232584, {1}, 0).status, 0u);
    EXPECT_EQ(Io(0x232400, {0, 0xABCD}, 4).output[0], hdtv | 0x8);
}

// The simultaneous-display switch turns the feature on; the pair query then
// answers three words.
TEST_F(DisplayOptionTest, SimultaneousSwitchOpensThePairQuery)
{
    Boot();
    Show(kCrt);
    EXPECT_EQ(Io(0x232CF0, {0, 1}, 0).status, 0u);
    const IoAnswer answer = Io(0x232CF8, {}, 12);
    EXPECT_EQ(answer.status, 0u);
    EXPECT_EQ(answer.information, 12u);
    EXPECT_EQ(Io(0x232CF4, {0, Utility(kCrt), Utility(kCrt), Utility(kCrt)}, 0).status, 87u)
        << "a pair of one device is refused";
}

// A switch from the CRT and television in clone to the television alone
// programs the IGA again; a switch the video BIOS refuses leaves the shown
// devices and their list as they were.
TEST_F(DisplayOptionTest, SwitchToOneDisplayAndBackOnFailure)
{
    Boot();
    Show(kCrt | kHdmi1);
    const ULONG sets = SetCount(0);
    IoAnswer answer = Io(0x232404, {Utility(kHdmi1)}, 4);
    EXPECT_EQ(answer.status, 0u);
    EXPECT_EQ(answer.information, 4u);
    EXPECT_EQ(answer.output[0], 513u);
    EXPECT_EQ(adapter_->Display.DisplayDevices, kHdmi1);
    EXPECT_EQ(adapter_->Display.IgaDevices[0], kHdmi1);
    EXPECT_EQ(SetCount(0), sets + 1);
    QxgmBiosModeSet set;
    ASSERT_TRUE(Accepted(0, &set));
    EXPECT_EQ(set.ViewWidth, 1024u);
    EXPECT_EQ(Io(0x232400, {0, 0}, 4).output[0], Utility(kHdmi1));

    simbios::FailWith("CBiosSetModeToIGA", CBIOS_FAILURE);
    answer = Io(0x232404, {Utility(kCrt)}, 4);
    EXPECT_EQ(answer.status, 1u);
    EXPECT_EQ(answer.output[0], 512u);
    EXPECT_EQ(adapter_->Display.DisplayDevices, kHdmi1);
    EXPECT_EQ(adapter_->Display.DisplayOutsPreferred, kHdmi1);
}

// The refresh list of the shown size: with "PruningMode" rates above 85 Hz
// are left out on Windows 7; a list longer than the output stops at its end
// and keeps its terminator.
TEST_F(DisplayOptionTest, RefreshListPrunesAndStopsAtTheOutputsEnd)
{
    Boot();
    Show(kCrt);
    QxgmModeList &list = adapter_->Display.Modes.sources[0];
    auto fill = [&](const std::vector<ULONG> &rates) {
        QxgmFreeModeList(&list);
        list.entries = QxgmAllocateModes(static_cast<ULONG>(rates.size() + 1));
        list.count = static_cast<ULONG>(rates.size() + 1);
        auto set = [&](ULONG i, ULONG width, ULONG height, ULONG rate) {
            list.entries[i].width = width;
            list.entries[i].height = height;
            list.entries[i].refreshRate = rate * 100;
        };
        set(0, 800, 600, 60);
        for (size_t i = 0; i < rates.size(); i++)
            set(static_cast<ULONG>(i + 1), 1024, 768, rates[i]);
    };
    fill({60, 85, 100, 120});
    const ULONG crt = Utility(kCrt);
    UtilityAnswer answer = Utility(65, {0, crt}, 56);
    EXPECT_EQ(answer.result, kUtilOk);
    EXPECT_EQ(std::vector<ULONG>(answer.output.begin(), answer.output.begin() + 6),
              (std::vector<ULONG>{60, 60, 85, 100, 120, 0}));

    sim::reg::SeedDword(simdxgk::DriverKeyPath(index_), "PruningMode", 1);
    IoAnswer io = Io(0x232544, {0, crt}, 56);
    EXPECT_EQ(io.status, 0u);
    EXPECT_EQ(io.information, 16u);
    EXPECT_EQ(std::vector<ULONG>(io.output.begin(), io.output.begin() + 4), (std::vector<ULONG>{60, 60, 85, 0}));

    std::vector<ULONG> many;
    for (ULONG r = 50; r < 70; r++)
        many.push_back(r);
    fill(many);
    io = Io(0x232544, {0, crt}, 56);
    EXPECT_EQ(io.information, 56u);
    EXPECT_EQ(io.output[12], 61u);
    EXPECT_EQ(io.output[13], 0u) << "the terminator stays inside the output";
    EXPECT_EQ(io.output[14], kUntouched);
}

TEST_F(DisplayOptionTest, RefreshOverrideStatusTwoWritesOnlyTheForcedRate)
{
    Boot();
    Show(kCrt);
    const std::string directDraw = std::string(sim::reg::kMachine) + "\\Software\\Microsoft\\DirectDraw";
    const std::string driverKey = simdxgk::DriverKeyPath(index_);
    ASSERT_TRUE(sim::reg::CreateKey(directDraw)); // the system's own key
    uint32_t value = 0;
    EXPECT_EQ(Utility(151, {4, 75}, 0).result, kUtilOk);
    ASSERT_TRUE(sim::reg::ReadDword(driverKey, "RRateOverRideValue", &value));
    EXPECT_EQ(value, 75u);
    EXPECT_FALSE(sim::reg::ReadDword(directDraw, "ForceRefreshRate", &value));

    EXPECT_EQ(Io(0x232648, {2, 0}, 4).status, 0u);
    ASSERT_TRUE(sim::reg::ReadDword(directDraw, "ForceRefreshRate", &value));
    EXPECT_EQ(value, 60u);
    ASSERT_TRUE(sim::reg::ReadDword(driverKey, "RRateOverRideValue", &value));
    EXPECT_EQ(value, 75u) << "status 2 leaves the value";
    ASSERT_TRUE(sim::reg::ReadDword(driverKey, "RRateOverRideStatus", &value));
    EXPECT_EQ(value, 2u);
    const IoAnswer answer = Io(0x232644, {}, 8);
    EXPECT_EQ(answer.output[0], 2u);
    EXPECT_EQ(answer.information, 4u);
}

TEST_F(DisplayOptionTest, CustomModeRequestAlwaysAsksForReenumeration)
{
    Boot();
    std::vector<ULONG> input(84, 0);
    input[1] = Utility(kCrt);
    for (ULONG operation : {1u, 2u}) {
        SCOPED_TRACE(operation);
        input[2] = operation;
        // A custom mode of 1000 x 700 at 60 Hz, 32 bits.
        const QxgmCustomModeEntry entry = {kCrt, 0, 1, 0, 1000u << 16 | 700, 4, 6000};
        std::memcpy(input.data() + 3, &entry, sizeof entry);
        const IoAnswer answer = Io(0x232CB4, input, 0);
        EXPECT_EQ(answer.status, kInvalidVidPn);
        EXPECT_EQ(answer.information, 0u) << "no output, no answer size";
    }
    EXPECT_EQ(Record(kCrt).customModesOn, 0u);
}

// What the utilities' display configuration asks through the utility
// path: the outputs of each child the graphics kernel knows (utility 190,
// by child UID, and back), and the layout request (utility 192) in the
// short record this driver's capability block asks for, which names no
// devices: nothing stored for it, answered as such.
TEST_F(DisplayOptionTest, ChildUidsAndTheShortLayoutRecord)
{
    Boot();
    Show(kCrt);
    ULONG outputs = 0;
    for (const simdxgk::Child &child : simdxgk::Children(index_)) {
        if (!child.connected)
            continue;
        const ULONG uid = child.descriptor.ChildUid;
        SCOPED_TRACE(uid);
        UtilityAnswer answer = Utility(190, {uid, 1}, 4);
        ASSERT_EQ(answer.result, kUtilOk);
        const ULONG output = answer.output[0];
        EXPECT_EQ(QxgmCountBits(QxgmUtilityBitsToDeviceBits(adapter_, output)), 1u);
        outputs |= output;
        answer = Utility(190, {output, 0}, 4);
        EXPECT_EQ(answer.output[0], uid) << "and back";
    }
    EXPECT_EQ(outputs, Utility(kCrt | kHdmi1));

    // {mask, 20-byte record, the zero dword behind it}.
    const ULONG crt = Utility(kCrt), hdmi = Utility(kHdmi1), lcd = Utility(kLcd);
    UtilityAnswer layout = Utility(192, {crt, 20, 0, 0, 0, 0, 0}, 160);
    EXPECT_EQ(layout.result, kUtilOk);
    EXPECT_EQ(layout.output[0], 0x40000000u);
    // The long record names the layout; one with a device without a monitor
    // is refused and writes nothing but its first word.
    layout = Utility(192, {crt, 36, 0x58, 0, 0, 0, crt | hdmi, 2, 0, crt}, 160);
    EXPECT_EQ(layout.result, kUtilOk);
    EXPECT_EQ(layout.output[0], 0x40000000u) << "nothing stored for the pair yet";
    layout = Utility(192, {crt, 36, 0x58, 0, 0, 0, crt | lcd, 2, 0, crt}, 160);
    EXPECT_NE(layout.result, kUtilOk);
    EXPECT_EQ(layout.output[0], 0u);
    EXPECT_EQ(layout.output[1], kUntouched);
}

// The clock pair as the chip runs it; the netbook-video clocks entered from
// the current level and left back to the clocks they replaced, with the
// power-saving selection refused meanwhile; the lid and dock states the
// platform reports; and span mode, where the switch leaves its answer word
// and a new primary sets view 0's mode again.
TEST_F(DisplayOptionTest, ClocksLidDockAndSpanLayout)
{
    Boot();
    Show(kCrt);
    simhw::PowerModel *model = &simhw::PowerModel::AttachTo(*Hw());
    model->SetClock(0, 333);
    model->SetClock(4, 444);
    const RequestRow rows[] = {
        {"clock pair: short output", 0x2325F0, {}, 4, 122, 0, kUntouched},
        {"clock pair", 0x2325F0, {}, 8, 0, 8, 333},
        {"netbook video: short input", 0x232CD4, {}, 0, 122, 0, kUntouched},
    };
    ExpectAnswers(rows);
    EXPECT_EQ(Io(0x2325F0, {}, 8).output[1], 444u);

    QxgmPowerClockState &power = adapter_->Power;
    const QxgmClockSet low = {200, 250, 300, 0, 0}, middle = {300, 350, 400, 0, 0}, high = {500, 550, 600, 0, 0};
    power.LevelCount = 3;
    power.Levels[0] = low, power.Levels[1] = middle, power.Levels[2] = high;
    power.CurrentLevel = 1;
    power.CurrentSet = high;
    power.VideoMask = QXGM_CLOCK_MEMORY | QXGM_CLOCK_ENGINE | QXGM_CLOCK_INTERNAL;
    adapter_->Hw.AdapterFlags &= ~QXGM_AF_VIDEO_CLOCK_SET;
    adapter_->Hw.DynamicClockSupported = 0;
    EXPECT_EQ(Io(0x232CD4, {1}, 0).status, 0u);
    EXPECT_EQ(power.CurrentSet.EngineClock, middle.EngineClock);
    EXPECT_EQ(model->Clock(4), middle.EngineClock);
    EXPECT_EQ(model->Clock(0), middle.MemoryClock);
    EXPECT_EQ(power.Frozen, 1u);
    EXPECT_EQ(Io(0x232CD4, {1}, 0).status, 0u) << "entered twice";
    EXPECT_EQ(Io(0x232628, {1}, 0).status, 1u) << "no power-saving selection meanwhile";
    EXPECT_EQ(Io(0x232CD4, {0}, 0).status, 0u);
    EXPECT_EQ(power.CurrentSet.EngineClock, high.EngineClock) << "the clocks it replaced, not the ones of its second entry";
    EXPECT_EQ(model->Clock(0), high.MemoryClock);
    EXPECT_EQ(power.Frozen, 0u);

    simdxgk::SetAcpiMethod(index_, "QXLD", simdxgk::AcpiMethod::Integer(0));
    simdxgk::SetAcpiMethod(index_, "QXDK", simdxgk::AcpiMethod::Integer(1));
    adapter_->Display.LidState = 1;
    adapter_->Display.DockingState = 0;
    EXPECT_EQ(Io(0x2325A4, {}, 0).status, 0u);
    EXPECT_EQ(adapter_->Display.LidState, 0u);
    EXPECT_EQ(adapter_->Display.DockingState, 0u) << "the lid request reads the lid alone";
    EXPECT_EQ(Io(0x2325A8, {}, 0).status, 0u);
    EXPECT_EQ(adapter_->Display.DockingState, 1u);

    adapter_->Hw.AdapterFlags |= QXGM_AF_DUAL_SCREEN_LAYOUT;
    adapter_->Display.SpanMode = 1;
    IoAnswer answer = Io(0x232404, {Utility(kHdmi1)}, 4);
    EXPECT_EQ(answer.status, 0u);
    EXPECT_EQ(answer.output[0], kUntouched);
    EXPECT_EQ(adapter_->Display.DisplayDevices, kHdmi1);
    // Every mode application ends with CR65 = 3 on IGA1.
    Hw()->PokeGroup(simhw::kGroupCrtc1, 0x65, 0);
    EXPECT_EQ(Io(0x2324F8, {Utility(kHdmi1)}, 0).status, 0u);
    EXPECT_EQ(Hw()->PeekGroup(simhw::kGroupCrtc1, 0x65), 3u) << "view 0's mode applied again";
    adapter_->Display.SpanMode = 0;
    Hw()->PokeGroup(simhw::kGroupCrtc1, 0x65, 0);
    EXPECT_EQ(Io(0x2324F8, {Utility(kHdmi1)}, 0).status, 0u);
    EXPECT_EQ(Hw()->PeekGroup(simhw::kGroupCrtc1, 0x65), 0u);
}

// 0x232CA8: an 'S' plug event is signalled by a hot-plug; names that could
// reach another namespace or run past their field are refused; the event
// is released when its process ends.
TEST_F(DisplayOptionTest, NotificationEventsAreRegisteredSignalledAndReleased)
{
    Boot();
    adapter_->Hw.AdapterFlags |= kListenerFlag;
    EXPECT_EQ(Io(0x232CA8, EventRecord(1, 1, u"Q\\S1"), 0).status, 87u);
    EXPECT_EQ(Io(0x232CA8, EventRecord(1, 1, u"QxSPlug", false), 0).status, 87u);
    EXPECT_EQ(Io(0x232CA8, EventRecord(1, 1, u"QxXPlug"), 0).status, 87u) << "kind letter";
    EXPECT_EQ(Io(0x232CA8, EventRecord(3, 1, u"QxSPlug"), 0).status, 87u) << "operation";

    HANDLE utility = simnt::StartProcess();
    HANDLE self = PsGetCurrentProcessId();
    simnt::SwitchProcess(utility);
    // The utility's registration (the packet's result word is 0 on Windows 7).
    const std::vector<ULONG> record = EventRecord(1, 1, u"QxSPlug");
    Utility(201, std::vector<ULONG>(record.begin() + 1, record.end()), 0);
    simnt::SwitchProcess(self);
    PKEVENT plug = Named(u"QxSPlug");
    ASSERT_NE(plug, nullptr);
    EXPECT_EQ(adapter_->Display.HotplugListeners[QXGM_LISTENER_S][QXGM_LISTENER_PLUG], plug);
    const LONG referenced = simnt::ObjectReferences(plug);
    KeClearEvent(plug);
    Monitors().Unplug(kHdmi1);
    simdxgk::RunFor(600 * kMs);
    EXPECT_EQ(KeReadStateEvent(plug), 0) << "an unplug is not a plug";
    Monitors().Plug(kHdmi1);
    simdxgk::RunFor(600 * kMs);
    EXPECT_NE(KeReadStateEvent(plug), 0);

    simnt::EndProcess(utility);
    EXPECT_EQ(adapter_->Display.HotplugListeners[QXGM_LISTENER_S][QXGM_LISTENER_PLUG], nullptr);
    EXPECT_EQ(simnt::ObjectReferences(plug), referenced - 1);

    // Without the adapter flag the listeners are not offered.
    adapter_->Hw.AdapterFlags &= ~kListenerFlag;
    EXPECT_EQ(Io(0x232CA8, EventRecord(1, 2, u"QxDUnplug"), 0).status, 87u);
}

// The clock agent's event (kind 'S', bit 2) is the power area's, and the
// display-switch event (bit 4) tells a utility of a switch-out and in.
TEST_F(DisplayOptionTest, ClockAgentAndDisplaySwitchEvents)
{
    Boot();
    adapter_->Hw.PowerChangePlan = 0;
    EXPECT_EQ(Io(0x232CA8, EventRecord(1, 4, u"QxSClock"), 0).status, 87u) << "not on this change plan";
    adapter_->Hw.PowerChangePlan = 2;
    EXPECT_EQ(Io(0x232CA8, EventRecord(1, 4 | 0x10, u"QxSClock"), 0).status, 0u);
    PKEVENT clock = Named(u"QxSClock");
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(adapter_->Power.ClockEvent[0], clock);

    KeClearEvent(clock);
    EXPECT_EQ(Io(0x232CFC, {}, 8).output[0], kUntouched) << "nothing pending";
    EXPECT_EQ(Io(0x232D08, {}, 0).status, 0u);
    EXPECT_NE(KeReadStateEvent(clock), 0);
    IoAnswer poll = Io(0x232CFC, {}, 8);
    EXPECT_EQ(std::vector<ULONG>(poll.output.begin(), poll.output.begin() + 2), (std::vector<ULONG>{1, 20}));
    EXPECT_EQ(KeReadStateEvent(clock), 0);
    IoAnswer ack = Io(0x232D00, {1, 0}, 20);
    EXPECT_EQ(std::vector<ULONG>(ack.output.begin(), ack.output.begin() + 5),
              (std::vector<ULONG>{1, 0, 0x10000, 1, 0}));
    EXPECT_EQ(ack.information, 20u);
    Io(0x232D0C, {}, 0);
    ack = Io(0x232D00, {1, 0}, 20);
    EXPECT_EQ(ack.output[2], 0x10001u);

    // Clearing the kind drops both slots and their references.
    const LONG referenced = simnt::ObjectReferences(clock);
    EXPECT_EQ(Io(0x232CA8, EventRecord(2, 0, u"QxSClock"), 0).status, 0u);
    EXPECT_EQ(adapter_->Power.ClockEvent[0], nullptr);
    EXPECT_EQ(simnt::ObjectReferences(clock), referenced - 2);
}

// The mode request of the private dispatcher carries the caller's record:
// a size or refresh no timing has (GTF's blanking negative included) is
// refused before the mode set; a mode at a low rate (no EDID timing, so the
// BIOS builds one by formula) is set.
TEST_F(DisplayOptionTest, CallerModeRecordsReachTheModeSetOnlyWhenTimable)
{
    Boot();
    Show(kCrt);
    auto mode = [](ULONG width, ULONG height, ULONG refresh) {
        std::vector<ULONG> record(22, 0);
        record[0] = 32, record[2] = width, record[3] = height, record[5] = refresh, record[6] = 1;
        return record;
    };
    const ULONG sets = SetCount(0);
    const struct {
        const char *name;
        std::vector<ULONG> record;
    } refused[] = {{"no width", mode(0, 480, 6000)},
                   {"every bit set", std::vector<ULONG>(22, 0xFFFFFFFF)},
                   {"too tall", mode(640, 8192, 6000)},
                   {"rate too high", mode(640, 480, 30001)},
                   {"rate too low", mode(640, 480, 999)},
                   {"no room for GTF's blanking", mode(640, 100, 1000)}};
    for (const auto &row : refused)
        EXPECT_EQ(Io(0x23040C, row.record, 0).status, 87u) << row.name;
    EXPECT_EQ(SetCount(0), sets);

    EXPECT_EQ(Io(0x23040C, mode(640, 480, 5000), 0).status, 0u);
    QxgmBiosModeSet set;
    ASSERT_TRUE(Accepted(0, &set));
    EXPECT_EQ(set.TimingHeight, 480u);
    EXPECT_EQ(SetCount(0), sets + 1);
    // GTF's blanking at 50 Hz, below a fifth of the line: 144 pixels after
    // the 640.
    EXPECT_EQ(Timing(simhw::kGroupCrtc1, 0), 784u) << "horizontal total";
    EXPECT_EQ(Timing(simhw::kGroupCrtc1, 1), 640u);
}

} // namespace
} // namespace display_test
