#pragma once
// The display writes user mode may send: the overlay engines' registers,
// {0x61 << 24 | register << 16 | flags, value} with flags 1 (at once), 5 or
// 9 (latched at IGA1's or IGA2's blank). The start-address registers take
// an allocation's address only through a video-address patch (kinds 6-13)
// or hold 0; the other overlay registers are plain values; a display write
// to any other register is the kernel's. The scanned extent of an engine
// whose start a buffer writes (its pitch times the rows it scans) must lie
// inside that allocation.
#include "services/services.h"

enum class QxgmOverlayRole : UCHAR {
    Refused, // no overlay register, or a header form the engines do not take
    Plain,
    Start,
    Pitch,
    Height,
    Sizes, // the shared width word: each engine's tiled bit
};

struct QxgmOverlayWrite {
    QxgmOverlayRole Role;
    ULONG Engine; // 0 or 1 for the per-engine roles
};
QxgmOverlayWrite QxgmClassifyOverlayWrite(ULONG header);

// The byte registers of an engine's pitch, height and the shared width word.
ULONG QxgmOverlayPitchRegister(ULONG engine);
ULONG QxgmOverlayHeightRegister(ULONG engine);
constexpr ULONG QXGM_OVERLAY_SIZES_REGISTER = 0x8000 + 0x77 * 4;

// The bytes an engine scans from its start: pitch x rows, the rows of a
// tiled surface counted from the start's tile row and rounded up to whole
// rows of tiles.
ULONGLONG QxgmOverlayScannedBytes(ULONG engine, ULONG pitchWord, ULONG heightWord, ULONG sizesWord);
