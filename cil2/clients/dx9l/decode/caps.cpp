// The DXVA capability answers: the decoder GUIDs with their profile and
// option rules, render-target formats, compressed-buffer infos, picture
// decode configurations and the video-processor answers. Lookup only.
//
// Every answer is checked against DataSize, and every input against its
// record, before anything is written: a refusal writes nothing.
#include <cstring>
#include <initializer_list>

#include "decode/decode_device.h"
#include "decode/guids.h"
#include "hw/hw_device.h"
#include "os/os.h"

namespace
{

using namespace decodeguid;

constexpr uint32_t kGuidSlots = 19;
constexpr GUID kDecodeList[kGuidSlots] = {
    kMpeg2MoComp, kMpeg2Idct,  kMpeg2Vld,   kWmv9B,        kWmv9C, kVc1B,      kVc1C,
    kVc1D,        kH264C,      kH264E,      kOwnH264Mc,    kOwnH264Idct, kOwnH264Vld, kAvsMc,
    kAvsIdct,     kAvsVld,     kPrivateQuery, kH263B,      kH263C,
};
constexpr GUID kProcessors[7] = {kVideoProcBob,  kVideoProcProgressive, kOwnDeinterlaceSd, kOwnProcessor2,
                                 kOwnProcessor3, kOwnProcessor4,        kOwnProcessor5};

constexpr UINT DecodeFourCc(const char (&c)[5])
{
    return UINT(uint8_t(c[0])) | UINT(uint8_t(c[1])) << 8 | UINT(uint8_t(c[2])) << 16 | UINT(uint8_t(c[3])) << 24;
}
constexpr UINT kCapsNv12 = DecodeFourCc("NV12"), kCapsYuy2 = DecodeFourCc("YUY2"), kCapsAyuv = DecodeFourCc("AYUV");
constexpr UINT kCapsX8R8G8B8 = 22, kCapsA8R8G8B8 = 21;

bool GuidIn(const GUID &g, std::initializer_list<GUID> list)
{
    for (const GUID &x : list)
        if (x == g)
            return true;
    return false;
}
bool KnownDecodeGuid(const GUID &g)
{
    for (const GUID &x : kDecodeList)
        if (x == g)
            return true;
    return false;
}
bool IsH264(const GUID &g)
{
    return GuidIn(g, {kH264A, kH264B, kH264C, kH264D, kH264E, kH264F, kOwnH264Mc, kOwnH264Idct, kOwnH264Vld});
}
bool IsAvs(const GUID &g) { return GuidIn(g, {kAvsMc, kAvsIdct, kAvsVld}); }
bool IsMpeg4(const GUID &g) { return GuidIn(g, {kH263B, kH263C}); }
bool IsVc1(const GUID &g) { return GuidIn(g, {kWmv9B, kWmv9C, kVc1B, kVc1C, kVc1D}); }
bool IsVld(const GUID &g)
{
    return GuidIn(g, {kMpeg2Vld, kVc1D, kH264E, kH264F, kOwnH264Vld, kH263C, kAvsVld});
}
bool IsH264Idct(const GUID &g) { return GuidIn(g, {kH264C, kH264D, kOwnH264Idct}); }

uint32_t DecodeProfileId(const __CilDevice *cil) { return cil->profile ? cil->profile->appId : 0; }
uint32_t DecodeModuleVersion(const __CilDevice *cil) { return cil->profile ? cil->profile->productVersion : 0; }
uint32_t DecodeChipFamily(const __CilDevice *cil) { return cil->chip ? cil->chip->chipCode : 0; }

// An automatic option: the stored value, or the rule's choice when the
// registry says 2 or nothing.
uint32_t ReadAutomatic(__CilDevice *cil, const char16_t *name)
{
    uint32_t value = 2;
    osReadOption(cil, 0, name, &value);
    return value;
}

void BuildDecodeGuidList(__CilDevice *cil, GUID *out)
{
    const uint32_t id = DecodeProfileId(cil), chip = DecodeChipFamily(cil), client = cil->clientCode;
    const uint32_t version = DecodeModuleVersion(cil);
    if (id == 316) {
        for (uint32_t i = 0; i < kGuidSlots; ++i)
            out[i] = kNull;
        return;
    }
    std::memcpy(out, kDecodeList, sizeof kDecodeList);
    CilRegOptions &o = cil->options;
    const bool otherClient = client != 0x90000 && client != 0x20000;
    if (ReadAutomatic(cil, u"QxGDW_VIDEO_MPEG2VLDEnable") == 2) {
        if (cil->osVersion >= 0x601 || ((chip == 14 || chip == 16) && id == 330 && otherClient) || id == 299 ||
            id == 318 || id == 319 || (id == 317 && otherClient && version != 0x05FB0000))
            o.QxGDW_VIDEO_MPEG2VLDEnable = 1;
    }
    if (!o.QxGDW_VIDEO_MPEG2VLDEnable || id == 300 || id == 302 || id == 312 || id == 328)
        out[2] = kNull;
    if (id == 40 || id == 41 || id == 308 || id == 309)
        out[2] = kMpeg2Vld;
    if (!o.QxGDW_VIDEO_MPEG2IDCTEnable)
        out[1] = kNull;
    if (!o.QxGDW_VIDEO_MPEG2MOCOMPEnable)
        out[0] = kNull;
    if (chip == 16 && cil->chip->revisionBit != 0x20000)
        out[17] = kNull;
    if (!o.QxGDW_VIDEO_H264VLDEnable)
        out[9] = kNull;
    if (!o.QxGDW_VIDEO_H264IDCTEnable)
        out[8] = kNull;
    if (ReadAutomatic(cil, u"QxGDW_VIDEO_VC1VLDEnable") == 2) {
        if (((chip == 14 || chip == 16) && (id == 330 || id == 299)) || id == 313 || id == 317 || id == 318 ||
            id == 319)
            o.QxGDW_VIDEO_VC1VLDEnable = 1;
        if (cil->chip && cil->chip->featureFlags == 1)
            o.QxGDW_VIDEO_VC1VLDEnable = 0;
    }
    if (id == 317 && (version == 0x05FB0000 || version == 0x08A60000 || version == 0x09620000 ||
                      version == 0x097E0000))
        o.QxGDW_VIDEO_VC1VLDEnable = 0;
    if (!o.QxGDW_VIDEO_VC1VLDEnable)
        out[7] = kNull;
    if (!o.QxGDW_VIDEO_VC1IDCTEnable)
        out[6] = kNull;
    if (!o.QxGDW_VIDEO_VC1MOCOMPEnable)
        out[5] = kNull;
}

uint32_t BufferInfoCount(const GUID &g)
{
    if (IsVld(g) || IsVc1(g))
        return 4;
    if (IsH264(g))
        return IsH264Idct(g) ? 7 : 6;
    return IsAvs(g) ? 4 : 3;
}

constexpr uint64_t KiloRows(uint64_t bytes)
{
    return (bytes + 1023) >> 10;
}

// The entries for a decoder and sample size; false when a size does not fit
// 32 bits.
bool BufferInfos(const __CilDevice *cil, const GUID &g, uint64_t w, uint64_t h, DXVADDI_DECODEBUFFERINFO *out,
                 uint32_t *count)
{
    const uint64_t mb = ((w + 15) >> 4) * ((h + 15) >> 4), n = mb + 1;
    const uint64_t s = ((w + 15) & ~uint64_t(15)) * ((h + 15) & ~uint64_t(15)) * 2;
    const bool h264 = IsH264(g), avs = !h264 && IsAvs(g), mpeg4 = !h264 && !avs && IsMpeg4(g);
    const bool vld = IsVld(g), vc1 = IsVc1(g);
    const uint64_t p = h264 ? 1040 : avs ? 508 : 44;
    const uint64_t q = h264 ? 224 : avs ? 1560 : mpeg4 ? 128 : 516;
    const uint64_t c = (h264 || avs) ? 0x1B0000 : mpeg4 ? 0x14000 : n * 22;
    const uint64_t m = n * (h264 ? 32 : avs ? 232 : mpeg4 ? 64 : 128);
    const uint64_t r = n * 1536, d = n * (h264 ? 48 : 6), v = n * 128;
    uint64_t e[8][4];
    uint32_t k = 0;
    auto add = [&](uint64_t type, uint64_t cw, uint64_t ch, uint64_t pool) {
        e[k][0] = type, e[k][1] = cw, e[k][2] = ch, e[k][3] = pool, ++k;
    };
    add(150, p, 1, 1);
    if (vld) {
        add(154, 1024, KiloRows(q), 1);
        add(155, 1024, KiloRows(c), 1);
        add(156, 1024, KiloRows(s), 1);
    } else {
        if (mpeg4 && cil->clientCode != 0x90001)
            add(151, m, mb + 1, 1);
        else
            add(151, 1024, KiloRows(m), 1);
        add(152, 1024, KiloRows(r), vc1 && cil->options.QxGDW_CLONEVIEW_ROTATION_SUPPORT ? 4 : 3);
        if (vc1 || h264)
            add(153, 1024, KiloRows(d), 1);
        if (h264) {
            if (IsH264Idct(g))
                add(154, 1024, KiloRows(q), 1);
            add(155, 864, 2048, 1);
            add(157, 1024, KiloRows(v), 1);
        }
        if (avs)
            add(154, 1024, KiloRows(q), 1);
    }
    for (uint32_t i = 0; i < k; ++i) {
        for (uint64_t x : e[i])
            if (x > 0xFFFFFFFFu)
                return false;
        if (out)
            out[i] = {UINT(e[i][0]), UINT(e[i][1]), UINT(e[i][2]), UINT(e[i][3])};
    }
    *count = k;
    return true;
}

void DecodeConfig(const __CilDevice *cil, const GUID &g, DXVADDI_CONFIGPICTUREDECODE *c)
{
    std::memset(c, 0, sizeof *c); // the encryption GUIDs: DXVA_NoEncrypt
    if (IsVld(g)) {
        c->ConfigBitstreamRaw = 1;
        c->ConfigMinRenderTargetBuffCount = 8;
        if (IsH264(g) || g == kAvsVld) {
            c->ConfigSpecificIDCT = 2;
            c->ConfigResidDiffAccelerator = 1;
            c->ConfigHostInverseScan = 1;
            c->ConfigBitstreamRaw = (g == kH264E || g == kH264F)
                                        ? (cil->options.QxGDW_VIDEO_H264VLDConfigLong ? 1 : 2)
                                        : 1;
        }
        return;
    }
    c->ConfigMBcontrolRasterOrder = 1;
    if (g == kH263B) {
        c->ConfigResidDiffAccelerator = 1;
        c->Config4GroupedCoefs = 1;
        return;
    }
    c->ConfigMinRenderTargetBuffCount = 8;
    if (GuidIn(g, {kMpeg2Idct, kWmv9C, kVc1C, kH264C, kH264D, kOwnH264Idct, kAvsIdct})) {
        c->ConfigResidDiffAccelerator = 1;
        if (GuidIn(g, {kH264C, kH264D}))
            c->ConfigSpecificIDCT = 2, c->ConfigHostInverseScan = 1;
        if (GuidIn(g, {kWmv9C, kVc1C}))
            c->ConfigHostInverseScan = 1;
        return;
    }
    c->ConfigResidDiffHost = 1;
    c->ConfigSpatialResid8 = 1;
    if (GuidIn(g, {kWmv9B, kVc1B}))
        c->ConfigSpatialResid8 = 0;
    if (GuidIn(g, {kH264A, kH264B}))
        c->ConfigSpatialResid8 = 0, c->ConfigHostInverseScan = 1;
}

bool IsVideoProcessorGuid(const GUID &g)
{
    for (const GUID &x : kProcessors)
        if (x == g)
            return true;
    return false;
}

// The input of the video-processor queries.
struct VideoProcessorInput {
    const GUID *pVideoProcGuid;
    const DXVADDI_VIDEODESC *pVideoDesc;
    UINT RenderTargetFormat;
    UINT ProcAmpCap; // the ProcAmp query only
};

HRESULT CapsAnswer(const D3DDDIARG_GETCAPS *q, const void *data, uint32_t bytes)
{
    if (!q->pData || q->DataSize < bytes)
        return E_INVALIDARG;
    std::memcpy(q->pData, data, bytes);
    return S_OK;
}
HRESULT CapsAnswerWord(const D3DDDIARG_GETCAPS *q, UINT value)
{
    return CapsAnswer(q, &value, 4);
}

const GUID *DecodeGuidInput(const D3DDDIARG_GETCAPS *q)
{
    const auto *in = static_cast<const DXVADDI_DECODEINPUT *>(q->pInfo);
    return in && in->pGuid && KnownDecodeGuid(*in->pGuid) ? in->pGuid : nullptr;
}

struct DecodeValueRange {
    int32_t minimum, maximum, defaultValue, step; // 16.16 fixed point
};
constexpr int32_t Fixed16(int32_t v) { return v * 65536; }

// The DXVA-HD records: the device caps after their DeviceType word (which
// stays as the runtime gave it), the content description a processor query
// carries, the processor caps and a filter's range.
struct HdDeviceCapsTail {
    UINT deviceCaps, featureCaps, filterCaps, inputFormatCaps, inputPool, outputFormatCount, inputFormatCount,
        videoProcessorCount, maxInputStreams, maxStreamStates;
};
struct HdContentDesc {
    UINT inputFrameFormat, inputRateNumerator, inputRateDenominator, inputWidth, inputHeight, outputRateNumerator,
        outputRateDenominator, outputWidth, outputHeight;
};
struct HdProcessorCaps {
    GUID guid;
    UINT pastFrames, futureFrames, processorCaps, telecineCaps, customRateCount;
};
struct HdFilterRange {
    INT minimum, maximum, defaultValue;
    float multiplier;
};

} // namespace

uint64_t DecodeBufferCapacity(const DecodeDevice *device, uint32_t type)
{
    const DecodeModeRow *row = nullptr;
    for (const GUID &g : kDecodeList)
        if (const DecodeModeRow *r = FindDecodeMode(g); r && r->mode == device->mode)
            row = r;
    if (!row)
        return 0;
    DXVADDI_DECODEBUFFERINFO infos[8];
    uint32_t count = 0;
    if (!BufferInfos(device->cilDevice, row->guid, device->sampleWidth, device->sampleHeight, infos, &count))
        return 0;
    for (uint32_t i = 0; i < count; ++i)
        if (infos[i].CompressedBufferType == type)
            return uint64_t(infos[i].CreationWidth) * infos[i].CreationHeight;
    return 0;
}

HRESULT GetDecodeCaps(const D3DDDIARG_GETCAPS *q, HardwareDevice *hw)
{
    __CilDevice *cil = hw->cil;
    switch (q->Type) {
    case D3DDDICAPS_GETDECODEGUIDCOUNT: {
        const uint32_t id = DecodeProfileId(cil);
        return CapsAnswerWord(q, id == 322 || id == 323 ? 0 : kGuidSlots);
    }
    case D3DDDICAPS_GETDECODEGUIDS: {
        if (!q->pData || q->DataSize < sizeof kDecodeList)
            return E_INVALIDARG;
        GUID list[kGuidSlots];
        BuildDecodeGuidList(cil, list);
        return CapsAnswer(q, list, sizeof list);
    }
    case D3DDDICAPS_GETDECODERTFORMATCOUNT:
        return CapsAnswerWord(q, 1);
    case D3DDDICAPS_GETDECODERTFORMATS:
        return CapsAnswerWord(q, kCapsNv12);
    case D3DDDICAPS_GETDECODECOMPRESSEDBUFFERINFOCOUNT: {
        const GUID *g = DecodeGuidInput(q);
        return g ? CapsAnswerWord(q, BufferInfoCount(*g)) : E_INVALIDARG;
    }
    case D3DDDICAPS_GETDECODECOMPRESSEDBUFFERINFO: {
        const GUID *g = DecodeGuidInput(q);
        const auto *in = static_cast<const DXVADDI_DECODEINPUT *>(q->pInfo);
        if (!g || !in->pVideoDesc)
            return E_INVALIDARG;
        DXVADDI_DECODEBUFFERINFO infos[8];
        uint32_t count = 0;
        if (!BufferInfos(cil, *g, in->pVideoDesc->SampleWidth, in->pVideoDesc->SampleHeight, infos, &count))
            return E_INVALIDARG;
        return CapsAnswer(q, infos, count * sizeof infos[0]);
    }
    case D3DDDICAPS_GETDECODECONFIGURATIONCOUNT:
        return DecodeGuidInput(q) ? CapsAnswerWord(q, 1) : E_INVALIDARG;
    case D3DDDICAPS_GETDECODECONFIGURATIONS: {
        const GUID *g = DecodeGuidInput(q);
        if (!g)
            return E_INVALIDARG;
        DXVADDI_CONFIGPICTUREDECODE config;
        DecodeConfig(cil, *g, &config);
        return CapsAnswer(q, &config, sizeof config);
    }
    case D3DDDICAPS_GETVIDEOPROCESSORDEVICEGUIDCOUNT:
    case D3DDDICAPS_GETVIDEOPROCESSORDEVICEGUIDS: {
        const auto *desc = static_cast<const DXVADDI_VIDEODESC *>(q->pInfo);
        if (!desc)
            return E_INVALIDARG;
        const bool sd = desc->Format == kCapsNv12 && desc->SampleWidth <= 720 && desc->SampleHeight <= 576;
        if (q->Type == D3DDDICAPS_GETVIDEOPROCESSORDEVICEGUIDCOUNT)
            return CapsAnswerWord(q, sd ? 3 : 2);
        const GUID withSd[3] = {kOwnDeinterlaceSd, kVideoProcBob, kVideoProcProgressive};
        return sd ? CapsAnswer(q, withSd, sizeof withSd) : CapsAnswer(q, withSd + 1, 2 * sizeof(GUID));
    }
    case D3DDDICAPS_GETVIDEOPROCESSORRTFORMATCOUNT:
    case D3DDDICAPS_GETVIDEOPROCESSORRTFORMATS:
    case D3DDDICAPS_GETVIDEOPROCESSORRTSUBSTREAMFORMATCOUNT:
    case D3DDDICAPS_GETVIDEOPROCESSORRTSUBSTREAMFORMATS:
    case D3DDDICAPS_GETVIDEOPROCESSORCAPS: {
        const auto *in = static_cast<const VideoProcessorInput *>(q->pInfo);
        if (!in || !in->pVideoProcGuid || !IsVideoProcessorGuid(*in->pVideoProcGuid))
            return E_INVALIDARG;
        if (q->Type == D3DDDICAPS_GETVIDEOPROCESSORRTFORMATCOUNT)
            return CapsAnswerWord(q, 2);
        if (q->Type == D3DDDICAPS_GETVIDEOPROCESSORRTFORMATS) {
            const UINT formats[2] = {kCapsX8R8G8B8, kCapsYuy2};
            return CapsAnswer(q, formats, sizeof formats);
        }
        if (q->Type == D3DDDICAPS_GETVIDEOPROCESSORRTSUBSTREAMFORMATCOUNT)
            return CapsAnswerWord(q, 1);
        if (q->Type == D3DDDICAPS_GETVIDEOPROCESSORRTSUBSTREAMFORMATS)
            return CapsAnswerWord(q, kCapsAyuv);
        const UINT format = in->RenderTargetFormat;
        if (format != kCapsX8R8G8B8 && format != kCapsYuy2 && format != kCapsNv12)
            return E_INVALIDARG;
        const GUID &g = *in->pVideoProcGuid;
        // DXVADDI_VIDEOPROCESSORCAPS: InputPool, forward and backward
        // reference samples, OutputFormat, deinterlacing, ProcAmp, operations,
        // noise and detail filters.
        const UINT caps[9] = {2,      0,   g == kOwnDeinterlaceSd ? 1u : 0u,
                              format, g == kVideoProcBob ? 2u : g == kOwnDeinterlaceSd ? 8u : 0u,
                              0xF,    0x2F7, 0, 0};
        return CapsAnswer(q, caps, sizeof caps);
    }
    case D3DDDICAPS_GETPROCAMPRANGE: {
        const auto *in = static_cast<const VideoProcessorInput *>(q->pInfo);
        if (!in)
            return E_INVALIDARG;
        DecodeValueRange range;
        switch (in->ProcAmpCap) {
        case 1:
            range = {Fixed16(-200), Fixed16(200), 0, Fixed16(1)};
            break;
        case 2:
        case 8:
            range = {0, Fixed16(2), Fixed16(1), 0x028F};
            break;
        case 4:
            range = {Fixed16(-180), Fixed16(180), 0, 0x1999};
            break;
        default:
            return E_FAIL;
        }
        return CapsAnswer(q, &range, sizeof range);
    }
    case D3DDDICAPS_FILTERPROPERTYRANGE:
    case D3DDDICAPS_GETEXTENSIONGUIDS:
        return S_OK;
    case D3DDDICAPS_GETEXTENSIONGUIDCOUNT:
        return CapsAnswerWord(q, 0);
    case D3DDDICAPS_GETGAMMARAMPCAPS:
        return CapsAnswerWord(q, 1);
    case D3DDDICAPS_CHECKOVERLAYSUPPORT: {
        const auto *in = static_cast<const UINT *>(q->pInfo);
        const UINT answer[3] = {0xCF, 4095, 4095};
        if (!in)
            return E_INVALIDARG;
        const HRESULT status = CapsAnswer(q, answer, sizeof answer);
        if (FAILED(status))
            return status;
        if (!in[2])
            return D3DERR_UNSUPPORTEDOVERLAYFORMAT;
        if (in[0] > 4095 || in[1] > 4095)
            return D3DERR_UNSUPPORTEDOVERLAY;
        return S_OK;
    }
    case D3DDDICAPS_DXVAHD_GETVPOUTPUTFORMATS: {
        const UINT formats[2] = {kCapsX8R8G8B8, kCapsA8R8G8B8};
        return CapsAnswer(q, formats, sizeof formats);
    }
    case D3DDDICAPS_DXVAHD_GETVPINPUTFORMATS: {
        const UINT formats[5] = {kCapsYuy2, kCapsX8R8G8B8, kCapsA8R8G8B8, kCapsAyuv, kCapsNv12};
        return CapsAnswer(q, formats, sizeof formats);
    }
    case D3DDDICAPS_DXVAHD_GETVPDEVCAPS: {
        const HdDeviceCapsTail caps = {8, 7, 0xF, 3, 2, 2, 5, 1, 6, 6};
        if (!q->pData || q->DataSize < 4 + sizeof caps)
            return E_INVALIDARG;
        std::memcpy(static_cast<uint8_t *>(q->pData) + 4, &caps, sizeof caps);
        return S_OK;
    }
    case D3DDDICAPS_DXVAHD_GETVPCAPS: {
        const auto *in = static_cast<const HdContentDesc *>(q->pInfo);
        if (!in)
            return E_INVALIDARG;
        const bool sd = in->inputWidth <= 720 && in->inputHeight <= 576;
        const HdProcessorCaps caps = {kVideoProcBob, 1, 0, 0x12, sd ? 0xFFu : 1u, 0};
        const HRESULT status = CapsAnswer(q, &caps, sizeof caps);
        if (FAILED(status))
            return status;
        const uint32_t id = DecodeProfileId(cil);
        if ((id == 317 || id == 318) && cil->options.QxGDW_VIDEO_MMIOFlipForVideoProcHD &&
            in->inputRateNumerator == 60000 && in->inputWidth > 720)
            return E_FAIL;
        return S_OK;
    }
    case D3DDDICAPS_DXVAHD_GETVPFILTERRANGE: {
        const auto *in = static_cast<const UINT *>(q->pInfo);
        if (!in || *in > 3)
            return E_INVALIDARG;
        const HdFilterRange ranges[4] = {
            {-200, 200, 0, 1.0f}, {0, 2, 1, 0.015625f}, {-180, 180, 0, 0.125f}, {0, 2, 1, 0.015625f}};
        return CapsAnswer(q, &ranges[*in], sizeof ranges[0]);
    }
    default:
        return 1;
    }
}
