// The codec families not built yet: each creates and destroys the decode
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

// The private program job (parameter block, command list and the unit-3
// request) is not built yet.
HRESULT DecodeRunPrivateProgram(DecodeDevice *, const D3DDDIARG_DECODEEXTENSIONEXECUTE *args)
{
    QX_NOT_BUILT("DecodeRunPrivateProgram");
    if (!args->pPrivateInput || !args->pPrivateInput->pData || args->pPrivateInput->DataSize < 68)
        return E_INVALIDARG;
    return E_NOTIMPL;
}
