// The MPEG-4 codec object: the IDCT modes run the shared reconstruction
// pass with MPEG-4's records, groups and work areas; the VLD mode accepts
// its buffers and keeps only the session words.
#include <initializer_list>

#include "d3dumddi_dxva.h"
#include "decode/mpeg2.h"

namespace
{

constexpr uint32_t kMpeg4ModeFirst = 4, kMpeg4ModeIdct = 5, kMpeg4ModeVld = 6;

} // namespace

HRESULT Mpeg4DecoderDestroy(DecodeDevice *device)
{
    auto *d = reinterpret_cast<Mpeg4Decoder *>(device);
    for (VideoBuffer *b :
         {&d->recon.reconConstants, &d->recon.mbRecords, &d->recon.surfaceStates, &d->recon.mbControl,
          &d->recon.reconProgram, &d->recon.residualCopy, &d->mbWork, &d->mbTable})
        FreeJobBuffer(device, b);
    return DecodeDeviceDestroy(device);
}

HRESULT Mpeg4DecoderExecute(DecodeDevice *device, uint32_t mask)
{
    auto *d = reinterpret_cast<Mpeg4Decoder *>(device);
    DXVA_PictureParameters p;
    const bool havePicture = SUCCEEDED(ReadPictureParameters(device, &p));
    VideoSessionRecord &session = device->session;
    if (havePicture && p.bPicStructure != 3) {
        device->fieldPairs = 2;
        session.stream[2] = 2;
    } else if (havePicture) {
        session.stream[2] = 0;
    }
    const uint32_t mode = device->mode;
    if (mode < kMpeg4ModeFirst || mode > kMpeg4ModeVld)
        return E_INVALIDARG;
    if (mode == kMpeg4ModeVld) {
        if (mask & kDecodeMaskBitstream) {
            session.stream[1] = 1;
            session.stream[0] = 2;
        }
        return S_OK;
    }
    if (!havePicture)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    if ((mask & kDecodeMaskResidual) && DecodeChipRunsPasses(device))
        hr = BuildReconJob(device, &d->recon, true);
    session.stream[1] = 1;
    session.stream[0] = mode == kMpeg4ModeIdct ? 1 : 0;
    return hr;
}

const DecodeCodecOps kDecodeMpeg4Ops = {DecodeDeviceCreate, Mpeg4DecoderDestroy, DecodeSharedSetRenderTarget,
                                        DecodeNoDeferredStep, Mpeg4DecoderExecute};
