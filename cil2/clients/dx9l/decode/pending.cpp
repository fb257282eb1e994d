// The bitstream mode's staging ring and its deferred group and single
// jobs, not built yet: a picture of mode 11 answers E_NOTIMPL and the
// deferred step finishes nothing.
#include "decode/vc1_decoder.h"
#include "hw/hw_device.h"

HRESULT vc1StageBitstreamPicture(Vc1Decoder *)
{
    QX_NOT_BUILT("vc1StageBitstreamPicture");
    return E_NOTIMPL;
}

HRESULT vc1DeferredGroupJobs(Vc1Decoder *)
{
    QX_NOT_BUILT("vc1DeferredGroupJobs");
    return S_OK;
}
