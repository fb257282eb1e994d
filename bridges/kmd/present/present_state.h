#pragma once
// The present group of the adapter context (QxgmAdapter::Present): what
// presents keep across calls.
#include <ntdef.h>
#include <windef.h>

// A blit-emulated overlay of one IGA: after every present to the IGA's
// primary its surface is drawn onto the primary by a 3D blit. Nothing in the
// driver turns one on yet (tests set the record).
struct QxgmBlitOverlay {
    BOOLEAN On;  // the IGA's overlay runs in blit mode
    ULONG Flags; // QXGM_BLIT_OVERLAY_MOVED
    // The overlay surface in video memory (GPU address, format code, size).
    ULONG SurfaceAddress, SurfaceFormat, SurfaceWidth, SurfaceHeight;
    BOOLEAN SurfaceTiled;
    // The primary the IGA shows, as the border fills address it.
    ULONG ScreenAddress, ScreenFormat, ScreenWidth;
    BOOLEAN ScreenTiled;
    RECT SrcRect;  // of the overlay surface
    RECT DstRect;  // where it shows on the primary
    RECT LastRect; // what it covered at the last present
};
// The overlay moved: the parts of its last rectangle it left are cleared.
constexpr ULONG QXGM_BLIT_OVERLAY_MOVED = 0x1;

struct QxgmPresentState {
    LONGLONG LastLoadSampleTime; // of the flips' once-a-second sampling
    // The sampler's position in the busy history.
    ULONG SampledIndex;
    LONGLONG SampledTime;
    BOOLEAN Sampled;
    ULONG Blt3dCount; // templates the 3D blits built (the timeout dump prints it)
    QxgmBlitOverlay BlitOverlays[2]; // per IGA
};
