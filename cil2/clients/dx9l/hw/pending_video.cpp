// Named placeholders of the presentation objects of the device's teardown
// (the present overlay and the presentation surface's video objects): they
// belong to the overlay presentation paths, which are not built yet. Each
// logs its name with "(not built yet)" once.
#include "hw/hw_device.h"
#include "hw/video_methods.h"
#include "os/os.h"

// The presentation objects of the device's teardown.
void ReleasePresentationOverlay(HardwareDevice *)
{
    QX_NOT_BUILT("ReleasePresentationOverlay");
}

void ReleasePresentationSurfaceVideo(HardwareDevice *)
{
    QX_NOT_BUILT("ReleasePresentationSurfaceVideo");
}
