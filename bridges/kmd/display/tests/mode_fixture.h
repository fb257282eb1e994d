/*
 * Scripts stand in for the two video-BIOS calls that return a device's mode list, and the driver's
 * resulting lists are flattened into rows that tests can compare and print. The size query and the
 * list call share one captured set of entries, so their byte counts agree. Scripts must be set in
 * the test body, because the fixture's setup clears them.
 */
#pragma once
// Mode-list tests on a started adapter: video-BIOS entries scripted per
// device, the lists read back as plain rows.
#include <algorithm>
#include <ostream>

#include "display/modes/mode_lists.h"
#include "display_fixture.h"

namespace display_test
{

// One video-BIOS entry (44 bytes on the wire).
struct BiosMode {
    ULONG width, height, refresh, scan = 1, origin = 0, formats = 0x07, flags = 0;
};

struct Mode {
    ULONG width, height, refresh, scan, formats;
    bool operator==(const Mode &) const = default;
};

// Lets a failed comparison print readable rows; the stream is put back to decimal for whatever
// follows.
inline std::ostream &operator<<(std::ostream &out, const Mode &m)
{
    return out << m.width << "x" << m.height << "@" << m.refresh << " scan " << m.scan << " formats 0x"
               << std::hex << m.formats << std::dec;
}

inline std::vector<Mode> Modes(const QxgmModeList &list)
{
    std::vector<Mode> out;
    for (ULONG i = 0; i < list.count; i++) {
        const QxgmModeRecord &r = list.entries[i];
        out.push_back({r.width, r.height, r.refreshRate, r.scanMask, r.formatMask});
    }
    return out;
}

// The video BIOS answers the device's list with these entries.
inline void ScriptDeviceModes(ULONG device, const std::vector<BiosMode> &modes)
{
    const ULONG bytes = static_cast<ULONG>(modes.size() * 44);
    // Both lambdas capture by value, so the entries outlive the caller's vector.
    simbios::Script("CBiosGetDeviceModeListBufferSize", [=](const simbios::Call &call) -> ULONG {
        if (call.args[0] != device)
            return CBIOS_FAILURE;
        *reinterpret_cast<PULONG>(call.args[1]) = bytes;
        return CBIOS_SUCCESS;
    });
    simbios::Script("CBiosGetDeviceModeList", [=](const simbios::Call &call) -> ULONG {
        auto *words = reinterpret_cast<PULONG>(call.args[1]);
        auto *size = reinterpret_cast<PULONG>(call.args[2]);
        // The caller must pass a large enough buffer with the entry size, 44, already in its first
        // word; an empty list skips that last check.
        if (call.args[0] != device || *size < bytes || (bytes && words[0] != 44))
            return CBIOS_FAILURE;
        for (size_t i = 0; i < modes.size(); i++) {
            const BiosMode &m = modes[i];
            const ULONG entry[11] = {44,     m.width,   m.height, m.refresh, m.scan, m.origin,
                                     device, m.formats, 0,        0,         m.flags};
            // Entries are 11 words apart: with two modes, bytes is 88 and the second starts at
            // word 11.
            std::copy(entry, entry + 11, words + i * 11);
        }
        *size = bytes;
        return CBIOS_SUCCESS;
    });
}

class ModeListTest : public DisplayTest
{
  protected:
    // The video BIOS's scripts of one test do not reach the next.
    void SetUp() override
    {
        simbios::Reset();
        DisplayTest::SetUp();
    }
    void TearDown() override
    {
        // The base teardown runs first, so the scripts still answer while it works.
        DisplayTest::TearDown();
        simbios::Reset();
    }

    QxgmAdapter *StartWithCrt()
    {
        Board board;
        board.supported = kCrt | kLcd;
        Add(board);
        // The CRT gets an empty EDID, and the panel is supported but has no monitor attached.
        Attach(kCrt, simhw::Sink::Analogue, {}, 0);
        return Start();
    }
    QxgmDeviceModes &DeviceModes(ULONG bit) { return *QxgmGetDeviceModes(adapter_, bit); }
    void Rebuild(ULONG bit) { QxgmBuildDeviceModeList(adapter_, &Record(bit)); }
};

} // namespace display_test
