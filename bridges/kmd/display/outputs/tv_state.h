#pragma once
// What the display side keeps of the TV and HDTV outputs beside their
// device records (QxgmDisplayState::Tv, indexed by the record's name index:
// 0 TV, 1 HDTV): picture controls, the two contraction sets, the shrink
// geometry, the encoder's position limits and the position, the flicker
// filter, sharpness and aperture; and the stored video-parameters record.
#include <ntdef.h>

// A contraction set (nine words).
struct QxgmContractionSet {
    ULONG hBase, vBase; // shrink set: the format size
    ULONG status;       // contraction on
    ULONG hFactor, hDefault, hMax;
    ULONG vFactor, vDefault, vMax;
};
static_assert(sizeof(QxgmContractionSet) == 36, "contraction set");

// The shrink geometry the TV encoder code programs.
struct QxgmShrinkGeometry {
    ULONG windowWidth, windowHeight;
    float hScale, vScale;
    ULONG hStart, hEnd, hSpan;
    ULONG vStart, vEnd, vSpan;
    ULONG shrinkX, shrinkY;
    ULONG left, top, right, bottom;
    ULONG hRemainder, vRemainder;
};

struct QxgmTvState {
    ULONG picture[4]; // contrast, saturation, hue, brightness
    QxgmContractionSet normal, shrink;
    QxgmShrinkGeometry geometry;
    // Position limits as the encoder reports them, made symmetric about the
    // default (centre), and the current position (absolute).
    ULONG minX, centreX, maxX, minY, centreY, maxY;
    ULONG posX, posY;
    ULONG xDirection, yDirection;
    ULONG formatMask; // TV: standards (6 bits); HDTV: formats (bits 6-15)
    ULONG flickerOn, flickerMax, flickerLevel;
    ULONG sharpnessOn, sharpnessMax, sharpnessLevel;
    ULONG apertureType;
    UCHAR aperture[4];
};

constexpr ULONG QXGM_VIDEO_PARAMETERS_SIZE = 356;
