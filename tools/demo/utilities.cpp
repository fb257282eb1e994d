// The utilities section (utilities.h): what the utilities' toolkit learns of
// the display driver through the desktop, and a mode change of display 1
// that the graphics kernel commits on the driver.
#include "utilities.h"

#include <cstdio>
#include <cstring>

#include "display_names.h"
#include "escape_channel.h"
#include "system.h"

// Boots a board with two monitors, asks the toolkit and the desktop functions what they know of
// it, then changes the mode of display 1 and prints the committed source mode before and after.
// The toolkit's queries go through the escape channel, which is reset once the board is up and
// again before it is removed. A query that fails is reported or passed over and the section goes
// on; only a board that did not start ends it early.
void DemonstrateUtilities(const std::vector<uint8_t> &rom)
{
    std::printf("utilities: the toolkit on a board with a CRT and an HDMI monitor, an extended desktop\n");
    const int index = BootUtilitiesBoard(rom);
    if (index < 0) {
        std::printf("    the board did not start\n");
        return;
    }
    ResetEscapeChannel();
    uint32_t edition = 0;
    const uint32_t os = GetOsVersionFlags(&edition);
    std::printf("    OS flag 0x%x, edition flags 0x%x\n", os, edition);
    uint8_t block[QX_CAPABILITY_BLOCK] = {};
    if (QueryDriverCapabilities(block)) {
        uint32_t words[4];
        // Copies the first 16 bytes into words, since a byte array need not be aligned for 32-bit
        // reads. On a little-endian machine the bytes 01 02 03 04 print as 04030201.
        std::memcpy(words, block, sizeof words);
        std::printf("    capability block: %08x %08x %08x %08x ...\n", words[0], words[1], words[2],
                    words[3]);
    } else {
        std::printf("    the driver gave no capability block\n");
    }
    char device[QX_DEVICE_NAME] = {};
    if (GetEscapeDevice(device))
        std::printf("    escape device %s\n", device);
    // The desktop's displays, their places and their monitors.
    DISPLAY_DEVICEA display{};
    // The size field must be set before the call, as with each structure passed to these functions
    // below; Windows uses it to tell the structure's version.
    display.cb = sizeof display;
    for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &display, 0); i++) {
        DEVMODEA mode{};
        mode.dmSize = sizeof mode;
        // A display that is not part of the desktop has no current mode and is left out.
        if (!EnumDisplaySettingsA(display.DeviceName, ENUM_CURRENT_SETTINGS, &mode))
            continue;
        DISPLAY_DEVICEA monitor{};
        monitor.cb = sizeof monitor;
        // Given a display's name instead of nullptr, the same function lists that display's
        // monitors; index 0 asks for the first one.
        const bool shown = EnumDisplayDevicesA(display.DeviceName, 0, &monitor, 0);
        std::printf("    %s at (%d, %d), %ux%u, monitor %s\n", display.DeviceName, int(mode.dmPositionX),
                    int(mode.dmPositionY), mode.dmPelsWidth, mode.dmPelsHeight, shown ? monitor.DeviceID : "none");
    }
    uint32_t connected = 0, second = 0;
    if (QueryConnectedOutputs(&connected, &second)) {
        std::printf("    connected outputs 0x%x\n", connected);
        // Walks all 32 bits: shifting 0x80000000 once more gives 0 and ends the loop.
        for (uint32_t bit = 1; bit; bit <<= 1) {
            // Output 0x8 gets no line of its own here, though it stays in the mask that
            // DescribeOutputs receives.
            if (!(connected & bit) || bit == 0x8)
                continue;
            char connector[QX_OUTPUT_TEXT];
            CopyStringN(connector, sizeof connector, GetOutputName(bit, connected, true, true));
            // Zeroed first, so the name prints as empty if none is filled in.
            char monitor[QX_KIND_TEXT] = {};
            GetMonitorName(bit, monitor, sizeof monitor, QX_NAME_DESCRIPTORS);
            std::printf("      0x%05x: %s, monitor \"%s\"\n", bit, connector, monitor);
        }
        char text[512] = {};
        DescribeOutputs(connected, CountDisplayOutputs(connected), false, text, sizeof text, 2,
                        QX_NAME_DESCRIPTORS);
        std::printf("      described: %s\n", text);
    } else {
        std::printf("    the connected outputs were not answered\n");
    }

    DEVMODEA current{};
    current.dmSize = sizeof current;
    if (!EnumDisplaySettingsA("\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &current)) {
        std::printf("    display 1 has no current mode\n");
    } else {
        std::printf("    display 1 now %ux%u, %u bits, %u Hz\n", current.dmPelsWidth, current.dmPelsHeight,
                    current.dmBitsPerPel, current.dmDisplayFrequency);
        PrintCommittedSourceMode(index);
        DEVMODEA wanted{};
        wanted.dmSize = sizeof wanted;
        DWORD count = 0;
        bool found = false;
        // Takes the first 32-bit mode narrower than the current one but at least 800 wide: from
        // 1280, a width of 1024 qualifies, while 1280 and 640 do not. The loop runs on after the
        // find, so that count ends as the number of modes offered.
        for (DEVMODEA mode = wanted; EnumDisplaySettingsA("\\\\.\\DISPLAY1", count, &mode); count++)
            if (!found && mode.dmBitsPerPel == 32 && mode.dmPelsWidth < current.dmPelsWidth &&
                mode.dmPelsWidth >= 800) {
                wanted = mode;
                found = true;
            }
        std::printf("    the driver offers display 1 %u modes\n", count);
        if (found) {
            // CDS_TEST only checks the mode. The real change follows whatever the test answered,
            // and both results are printed; 0 means success.
            const LONG tested =
                ChangeDisplaySettingsExA("\\\\.\\DISPLAY1", &wanted, nullptr, CDS_TEST, nullptr);
            const LONG changed = ChangeDisplaySettingsExA("\\\\.\\DISPLAY1", &wanted, nullptr, 0, nullptr);
            std::printf(
                "    ChangeDisplaySettingsExA(\\\\.\\DISPLAY1, %ux%u, %u bits, %u Hz): test %d, change %d\n",
                wanted.dmPelsWidth, wanted.dmPelsHeight, wanted.dmBitsPerPel, wanted.dmDisplayFrequency,
                int(tested), int(changed));
            PrintCommittedSourceMode(index);
            DEVMODEA neighbour{};
            neighbour.dmSize = sizeof neighbour;
            // Display 1 is narrower now, so the place of its neighbour shows how the desktop was
            // laid out after the change.
            if (EnumDisplaySettingsA("\\\\.\\DISPLAY2", ENUM_CURRENT_SETTINGS, &neighbour))
                std::printf("      \\\\.\\DISPLAY2 still beside it, at (%d, %d)\n", int(neighbour.dmPositionX),
                            int(neighbour.dmPositionY));
        }
    }
    ResetEscapeChannel();
    // Removing the board also yields the leak report; an empty string means nothing was left.
    const std::string leaks = RemoveUtilitiesBoard();
    std::printf("    utilities board removed; left over: %s\n", leaks.empty() ? "nothing" : leaks.c_str());
}
