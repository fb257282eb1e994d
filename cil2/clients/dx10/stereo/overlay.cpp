// The configuration panel drawn over the composed frame while the stereo
// settings change.
#include "stereo/stereo.h"

void StereoDrawConfigurationPanel(Device10 *)
{
    QX_D3D10_NOT_BUILT("StereoDrawConfigurationPanel");
}

void DestroyOverlayObjects(StereoOverlay *, Device10 *)
{
}
