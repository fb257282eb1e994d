// Named placeholders of the video steps of resource destruction (the video
// overlay that shows a resource, the video-process device attached to it and
// a decode target's linear staging surface) and of the MMIO-flip
// presentation state's requests: they belong to the video paths, which are
// not built yet. Each logs its name with "(not built yet)" once.
#include "hw/hw_device.h"
#include "hw/video_methods.h"
#include "os/os.h"
#include "video/job/kernel_requests.h"

void ReleaseResourceVideoData(HardwareDevice *, HwResource *)
{
    QX_NOT_BUILT("ReleaseResourceVideoData");
}

// Kind 0 leaves the device without a state record, as its callers rely on.
HRESULT MmioFlipStateRequest(const MmioFlipRequest *request, __CilDevice *device)
{
    QX_NOT_BUILT("MmioFlipStateRequest");
    if (request->kind == 0)
        device->mmioFlipState = nullptr;
    return S_OK;
}

void CheckMmioFlipDisplay(__CilDevice *, const VideoDisplayBlock *)
{
    QX_NOT_BUILT("CheckMmioFlipDisplay");
}

// The presentation objects of the device's teardown.
void ReleasePresentationOverlay(HardwareDevice *)
{
    QX_NOT_BUILT("ReleasePresentationOverlay");
}

void ReleasePresentationSurfaceVideo(HardwareDevice *)
{
    QX_NOT_BUILT("ReleasePresentationSurfaceVideo");
}
