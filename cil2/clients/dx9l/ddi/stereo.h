#pragma once
// Stereoscopic rendering: the stereo block of a device, its pairs of twin
// surfaces, and the on-screen display that shows the stereo settings.
//
// Every application render target, depth buffer and screen-sized texture of
// a stereo device may stand for a pair of twins, one per eye; the stereo
// table draws each draw once per eye into them and composes the two eyes at
// Present. A pair exists only with both twins: a failed twin leaves the
// application's resource unpaired (drawn once).
#include <cstdint>

#include "ddi/d3d9_device.h"
#include "util/osd_glyphs.h"

// Stereo display types of "QxGDW_StereoDisplayType" that Present composes.
inline constexpr uint32_t kStereoAnaglyph = 14, kStereoAverage = 15, kStereoTwoView = 16;
// Hot-key adjustments show the panel this long.
inline constexpr uint32_t kStereoPanelMs = 5000;

// Sets the stereo block up after the device exists (no work while stereo is off).
HRESULT StereoInit(D3D9Device *device, const D3DDDIARG_CREATEDEVICE *create);
void StereoReadSettings(D3D9Device *device);
void StereoSaveSettings(D3D9Device *device);
// The pair of an application handle, or null.
D3D9StereoPair *StereoLookup(D3D9Device *device, HANDLE handle);
void StereoAdjust(D3D9Device *device);
void StereoReleaseComposition(D3D9Device *device);
HRESULT StereoCreateComposition(D3D9Device *device);
// The stereo table's entries of their own.
HRESULT APIENTRY StereoCreateResource(HANDLE hDevice, D3DDDIARG_CREATERESOURCE *create);
HRESULT APIENTRY StereoDestroyResource(HANDLE hDevice, HANDLE hResource);
HRESULT APIENTRY StereoOpenResource(HANDLE hDevice, D3DDDIARG_OPENRESOURCE *open);
HRESULT APIENTRY StereoSetTexture(HANDLE hDevice, UINT stage, HANDLE texture);
HRESULT APIENTRY StereoSetZRange(HANDLE hDevice, const D3DDDIARG_ZRANGE *range);
HRESULT APIENTRY StereoSetRenderTarget(HANDLE hDevice, const D3DDDIARG_SETRENDERTARGET *target);
HRESULT APIENTRY StereoSetDepthStencil(HANDLE hDevice, const D3DDDIARG_SETDEPTHSTENCIL *depth);
HRESULT APIENTRY StereoCreateVertexShaderFunc(HANDLE hDevice, D3DDDIARG_CREATEVERTEXSHADERFUNC *arg,
                                              const UINT *tokens);
HRESULT APIENTRY StereoDrawPrimitive(HANDLE hDevice, const D3DDDIARG_DRAWPRIMITIVE *arg, const UINT *flags);
HRESULT APIENTRY StereoDrawIndexedPrimitive(HANDLE hDevice, const D3DDDIARG_DRAWINDEXEDPRIMITIVE *arg);
HRESULT APIENTRY StereoDrawPrimitive2(HANDLE hDevice, const D3DDDIARG_DRAWPRIMITIVE2 *arg);
HRESULT APIENTRY StereoDrawIndexedPrimitive2(HANDLE hDevice, const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 *arg,
                                             UINT indexSize, const VOID *indexData, const UINT *flags);
HRESULT APIENTRY StereoClear(HANDLE hDevice, const D3DDDIARG_CLEAR *arg, UINT count, const RECT *rects);
HRESULT APIENTRY StereoBlt(HANDLE hDevice, const D3DDDIARG_BLT *arg);
HRESULT APIENTRY StereoTexBlt(HANDLE hDevice, const D3DDDIARG_TEXBLT *arg);
HRESULT APIENTRY StereoLock(HANDLE hDevice, D3DDDIARG_LOCK *lock);
HRESULT APIENTRY StereoUnlock(HANDLE hDevice, const D3DDDIARG_UNLOCK *unlock);
HRESULT APIENTRY StereoPresent(HANDLE hDevice, const D3DDDIARG_PRESENT *arg);
HRESULT APIENTRY StereoDestroyDevice(HANDLE hDevice);

// The on-screen display (ddi/osd.cpp).
struct D3D9OsdPanel {
    int32_t x, y, width, bodyHeight, titleHeight;
    uint32_t bodyColour, frameColour;
    HANDLE target;
    uint32_t targetSub;
};
struct D3D9OsdBar {
    int32_t x, y, width, height, percent;
    uint32_t unused;
    HANDLE target;
    uint32_t targetSub;
};
struct D3D9OsdText {
    int32_t x, y, glyphWidth, glyphHeight;
    uint32_t colour;
    const char *string;
    HANDLE target;
    uint32_t targetSub;
};
HRESULT OsdBegin(D3D9Device *device, D3D9OsdRecord *record);
HRESULT OsdEnd(D3D9Device *device, D3D9OsdRecord *record);
HRESULT OsdCreateObjects(D3D9Device *device, D3D9OsdRecord *record);
HRESULT DrawOsdPanel(D3D9OsdRecord *record, D3D9Device *device, const D3D9OsdPanel *panel);
HRESULT DrawOsdBar(D3D9OsdRecord *record, D3D9Device *device, const D3D9OsdBar *bar);
HRESULT DrawOsdText(D3D9OsdRecord *record, D3D9Device *device, const D3D9OsdText *text);
void OsdRelease(D3D9OsdRecord *record, D3D9Device *device);
// The stereo configuration panel on a target, centred on the primary.
void DrawStereoPanel(D3D9Device *device, HANDLE target, uint32_t targetSub);
