#pragma once
// The utility manager section: qxdeck started on the utilities' board (a
// CRT and an HDMI monitor, an extended desktop) prints its start-up, then
// changes display 1's resolution through a mode entry of its menus: the
// test question answered Yes, the keep question with its countdown written
// as "qxdeck_keep_mode.png" and answered Yes; the committed source mode and
// the IGAs' timing registers before and after.
#include <cstdint>
#include <vector>

void DemonstrateDeck(const std::vector<uint8_t> &rom);
