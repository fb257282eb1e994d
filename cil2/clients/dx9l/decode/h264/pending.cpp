// The job builders of the decode paths not built yet: each marks the
// picture not decoded and answers S_OK.
#include "decode/h264/h264_decoder.h"
#include "hw/hw_device.h"

namespace
{

HRESULT MarkNotDecoded(H264Decoder *d)
{
    if (const DXVA_PicParams_H264 *pp = H264PictureParams(d))
        if (DecodeStatusEntry *s = H264SurfaceState(d, pp->CurrPic.bPicEntry & 0x7F))
            s->flags |= kH264NotDecoded;
    return S_OK;
}

} // namespace

HRESULT BuildH264Path2Job(H264Decoder *d)
{
    QX_NOT_BUILT("BuildH264Path2Job");
    return MarkNotDecoded(d);
}

HRESULT BuildH264Path7Job(H264Decoder *d)
{
    QX_NOT_BUILT("BuildH264Path7Job");
    return MarkNotDecoded(d);
}

HRESULT BuildH264Path8Job(H264Decoder *d)
{
    QX_NOT_BUILT("BuildH264Path8Job");
    return MarkNotDecoded(d);
}
