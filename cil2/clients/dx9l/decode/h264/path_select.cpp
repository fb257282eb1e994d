// The decode-path choice of an H.264 stream, made at every pipeline start
// from the chip family and revision, the application profile, the option of
// the engine's own bitstream pass and the first picture's parameters; and
// the companion copy of the profiles that keep one.
#include "decode/h264/h264_decoder.h"
#include <initializer_list>

#include "hw/resource.h"
#include "os/os.h"
#include "surface/surface.h"

namespace
{

// The single-slice paths are built for pictures up to this many macroblocks.
constexpr uint32_t kSinglePassMostMbs = 8160;

constexpr uint32_t kRevision0Family16 = 0x10000, kRevision1Family16 = 0x20000;

bool InProfiles(uint32_t id, std::initializer_list<uint32_t> ids)
{
    for (uint32_t x : ids)
        if (x == id)
            return true;
    return false;
}

void PrepareCompanion(H264Decoder *d, const DXVA_PicParams_H264 &pp, uint32_t profile)
{
    d->m_CompanionCopy = 0;
    const bool frame = !(pp.wBitFields & (DXVA_H264_field_pic_flag | DXVA_H264_MbaffFrameFlag));
    if (profile < 303 || profile > 306 || !frame)
        return;
    CilResource *target = d->head.target;
    if (d->m_Companion && d->m_CompanionOf == target) {
        d->m_CompanionCopy = 1;
        return;
    }
    if (!target)
        return;
    InternalResourceDesc desc = {};
    desc.formatCode = 95;
    desc.usage[0] = 0x20200;
    desc.usage[1] = 0x10;
    desc.usage[2] = 4;
    desc.surfaceCount = target->subresourceCount;
    desc.width = target->width;
    desc.height = target->height;
    desc.placement = 4;
    CilResource *made = nullptr;
    desc.result = &made;
    if (FAILED(CreateInternalResource(d->head.cilDevice, &desc, 0)) || !made)
        return;
    if (d->m_Companion) {
        // The stream moved to another target: its companion goes with it.
        resDestroy(d->head.cilDevice, d->m_Companion);
        osFreeMem(d->m_Companion);
    }
    d->m_Companion = made;
    d->m_CompanionOf = target;
    d->m_CompanionCopy = 1;
}

} // namespace

void SelectH264DecodePath(H264Decoder *d)
{
    const DXVA_PicParams_H264 *params = H264PictureParams(d);
    if (!params)
        return;
    const DXVA_PicParams_H264 &pp = *params;
    const __CilDevice *cil = d->head.cilDevice;
    const uint32_t profile = cil && cil->profile ? cil->profile->appId : 0;
    const uint32_t family = cil && cil->chip ? cil->chip->chipCode : 0;
    const uint32_t revision = cil && cil->chip ? cil->chip->revisionBit : 0;
    const bool cabac = pp.entropy_coding_mode_flag == 1;
    DecodeStatusEntry *first = H264SurfaceState(d, 0);

    if (InProfiles(profile, {40, 41, 43, 308, 309, 325}) || d->head.pathOverride == 2) {
        d->m_DecodePath = kH264PathDefault;
    } else if (family == 16 && revision == kRevision0Family16) {
        d->m_DecodePath = kH264Path9;
    } else {
        PrepareCompanion(d, pp, profile);
        bool shortEntries = false;
        const uint32_t slices = H264SliceCount(d, &shortEntries);
        const uint32_t mbs =
            (uint32_t(pp.wFrameWidthInMbsMinus1) + 1) * (uint32_t(pp.wFrameHeightInMbsMinus1) + 1);
        const bool singleSlice = cabac && slices < 4 && pp.wFrameWidthInMbsMinus1 >= 118 &&
                                 mbs <= kSinglePassMostMbs && !InProfiles(profile, {303, 304, 305, 306, 326});
        if (family == 13)
            d->m_DecodePath = singleSlice ? kH264Path4 : kH264Path1;
        else if (family == 16)
            d->m_DecodePath =
                revision == kRevision1Family16 ? (singleSlice ? kH264Path6 : kH264Path5) : kH264Path1;
        else if (family == 14)
            d->m_DecodePath = singleSlice ? kH264Path4 : cabac ? kH264Path7 : kH264Path1;
        // The engine's own bitstream pass; families 13 and 14 have no kernels
        // for path 2, and family 14 with CABAC takes path 8.
        if (d->head.hwBitstreamPath) {
            if (family == 14 && cabac)
                d->m_DecodePath = kH264Path8;
            else if (family != 13 && family != 14)
                d->m_DecodePath = kH264Path2;
        }
    }
    if (first) {
        if (d->m_DecodePath == kH264Path4 || d->m_DecodePath == kH264Path6)
            first->flags |= kH264SinglePassArray;
        else
            first->flags &= ~kH264SinglePassArray;
    }
}
