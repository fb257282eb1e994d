// The codec family not built yet: it creates and destroys the decode
// device's head so that sessions, targets and buffers behave as they will,
// and answers E_NOTIMPL from Execute.
#include "decode/decode_device.h"
#include "hw/hw_device.h"

HRESULT Vc1DecoderExecute(DecodeDevice *, uint32_t)
{
    QX_NOT_BUILT("Vc1DecoderExecute");
    return E_NOTIMPL;
}

// VC-1 keeps its own render-target and deferred steps once built; until then
// it shares the head's.
const DecodeCodecOps kDecodeVc1Ops = {DecodeDeviceCreate, DecodeDeviceDestroy, DecodeSharedSetRenderTarget,
                                      DecodeNoDeferredStep, Vc1DecoderExecute};
