#pragma once
// How the video-BIOS stand-in reads a monitor's EDID (its own reading,
// written from the EDID and CEA-861 standards): the blocks the base block
// announces, its detailed timings (base block and every CEA extension,
// wherever a block map puts them), its range limits, and the GTF timing of
// a mode no timing describes.
//
// Input policy: the bytes are whatever the monitor serves. A base block
// counts only with the header, version 1 and its checksum; an extension
// only when announced, whole and with its checksum; a CEA block's data only
// inside the block.
#include <cstdint>
#include <vector>

#include "qxbios/qxbios.h"

namespace qxbios::edid
{

struct Detailed {
    ULONG clock; // 10 kHz units
    ULONG hActive, hBlank, hSyncOffset, hSyncWidth;
    ULONG vActive, vBlank, vSyncOffset, vSyncWidth; // one field when interlaced
    bool interlaced;
    bool preferred; // the base block's first detailed timing

    ULONG Height() const { return interlaced ? vActive * 2 : vActive; }
    // 1/100 Hz, truncated: the field rate when interlaced (two fields and
    // the half line between them make the frame).
    ULONG Refresh() const;
};

struct Ranges {
    ULONG minVerticalHz, maxVerticalHz;
    ULONG minHorizontalKhz, maxHorizontalKhz;
    ULONG maxPixelClockMhz;
};

bool BaseValid(const std::vector<uint8_t> &edid);
// Extension block i (1 up) when announced, whole and summing to zero.
const uint8_t *Extension(const std::vector<uint8_t> &edid, ULONG i);
// The first CEA-861 extension, wherever it sits; null when none.
const uint8_t *CeaBlock(const std::vector<uint8_t> &edid);
std::vector<Detailed> DetailedTimings(const std::vector<uint8_t> &edid);
bool RangeLimits(const std::vector<uint8_t> &edid, Ranges *out);

// The GTF timing (default parameter set, sync at 8 % of the line centred on
// the back of the blanking, three sync lines after one front-porch line) of
// a progressive mode at a refresh in 1/100 Hz; false for a mode no line
// period fits (a frame shorter than its vertical blanking, a blanking GTF
// makes negative or too short for its sync, or a pixel clock past 32 bits).
bool Gtf(ULONG width, ULONG height, ULONG refresh, Detailed *out);

} // namespace qxbios::edid
