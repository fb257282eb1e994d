// Named placeholder of the device teardown's presentation surface video
// objects (the cached presentation surface, its video-process device and
// the presentation staging resource): they belong to the presentation of
// video frames, which is not built yet. It logs its name with
// "(not built yet)" once.
#include "hw/hw_device.h"
#include "hw/video_methods.h"
#include "os/os.h"

void ReleasePresentationSurfaceVideo(HardwareDevice *)
{
    QX_NOT_BUILT("ReleasePresentationSurfaceVideo");
}
