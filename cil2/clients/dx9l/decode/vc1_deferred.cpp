// The bitstream mode's entry per picture and its deferred step: the
// staging form by decode path, and at the deferred step the
// reconstruction of the last complete group followed by each left-over
// picture decoded alone.
#include "decode/vc1_decoder.h"

namespace
{

// Pictures per reconstruction job; a path that is not settled yet counts as pairs. The jobs below
// map picture numbers onto twice as many slots: picture 13 is slot 5 with quads and slot 1 with
// pairs.
uint32_t GroupOf(const Vc1Decoder *d)
{
    return d->m_DecodePath == kVc1PathQuads ? 4 : 2;
}

// A slot counts only with all four of its copies present; with one null the jobs answer S_OK and
// submit nothing.
bool Staged(const Vc1Decoder *d, uint32_t slot)
{
    return d->stagedParams[slot] && d->stagedHeader[slot] && d->stagedSlices[slot] && d->stagedBitstream[slot];
}

} // namespace

HRESULT vc1BuildSwSingleJob(Vc1Decoder *d, uint32_t picture)
{
    const uint32_t slot = picture % (2 * GroupOf(d));
    if (!Staged(d, slot))
        return S_OK;
    d->head.job.referenceCount = 0;
    Vc1Request vld = {};
    vld.a.waitRegister[0] = 5;
    vc1AppendSwVldPass(d, &vld, &slot, 1);
    HRESULT hr = vc1SubmitRequest(d, &vld);
    Vc1Request recon = {};
    recon.a.waitRegister[1] = 6;
    Vc1ReconForm form = {};
    form.slots[0] = slot;
    form.count = 1;
    form.defaults = 6;
    form.surfaceCount = 24;
    form.chromaOffsetWord = true;
    // The failure goes into the request instead of out of the function, so the submit still
    // unlocks what was locked and answers E_FAIL.
    if (!vc1AppendSwReconPass(d, &recon, form))
        recon.failed = true;
    const HRESULT second = vc1SubmitRequest(d, &recon);
    return FAILED(hr) ? hr : second;
}

HRESULT vc1BuildSwGroupJob(Vc1Decoder *d, uint32_t pictures)
{
    const uint32_t g = GroupOf(d);
    if (pictures < g)
        return S_OK;
    // Start of the last complete group: 7 pictures in pairs give 7 - 1 - 2 = 4, so pictures 4 and
    // 5 run here and picture 6 is left to the single job.
    const uint32_t first = pictures - pictures % g - g;
    Vc1ReconForm form = {};
    form.count = g;
    for (uint32_t k = 0; k < g; k++) {
        form.slots[k] = (first + k) % (2 * g);
        if (!Staged(d, form.slots[k]))
            return S_OK;
    }
    form.defaults = form.surfaceCount = 24;
    form.chromaOffsetWord = true;
    d->head.job.referenceCount = 0;
    Vc1Request r = {};
    r.a.waitRegister[1] = 6;
    if (!vc1AppendSwReconPass(d, &r, form))
        r.failed = true;
    return vc1SubmitRequest(d, &r);
}

HRESULT vc1StageBitstreamPicture(Vc1Decoder *d)
{
    const bool quads = d->m_DecodePath == kVc1PathQuads;
    if (vc1HardwarePath(d))
        return quads ? vc1StageHwPictureQuad(d) : vc1StageHwPicture(d);
    return quads ? vc1ExecuteVldQuads(d) : vc1ExecuteVldPairs(d);
}

HRESULT vc1DeferredGroupJobs(Vc1Decoder *d)
{
    const uint32_t n = d->head.pictureCounter, g = GroupOf(d);
    const bool hardware = vc1HardwarePath(d);
    HRESULT hr = hardware ? vc1BuildHwGroupJob(d, n) : vc1BuildSwGroupJob(d, n);
    // Runs the remainder in order, nothing when n is a multiple of g. A failure does not stop the
    // later pictures; the first one is returned.
    for (uint32_t k = n - n % g; k < n; k++) {
        const HRESULT one = hardware ? vc1BuildHwSingleJob(d, k) : vc1BuildSwSingleJob(d, k);
        if (SUCCEEDED(hr))
            hr = one;
    }
    return hr;
}
