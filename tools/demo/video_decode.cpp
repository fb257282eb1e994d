// The H.264 decode section (see video_decode.h).
#include "video_decode.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "d3dumddi_dxva.h"
#include "ddi/d3d9_device.h"
#include "decode/guids.h"
#include "decode/h264/h264_decoder.h"
#include "direct3d9.h"
#include "hw/hw_device.h"
#include "os/os.h"
#include "sim/board.h"
#include "sim/d3d9_runtime.h"
#include "sim/display_board.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/win32_sim.h"
#include "wire/command_buffer.h"

namespace
{

// A resource of the runtime over memory of the section (null for video memory).
HANDLE MakeResource(simd3d9::Runtime &runtime, uint32_t format, uint32_t pool, uint32_t flags, uint32_t width,
                    uint32_t height, uint32_t surfaces, void *memory)
{
    std::vector<D3DDDI_SURFACEINFO> list(surfaces, {width, height, 1, memory, width * 4, width * height * 4});
    uint32_t token = 0;
    D3DDDIARG_CREATERESOURCE c = {};
    c.Format = format, c.Pool = pool;
    c.pSurfList = list.data(), c.SurfCount = surfaces, c.MipLevels = 1, c.Flags = flags;
    c.hResource = &token;
    const HRESULT hr = runtime.Funcs().pfnCreateResource(runtime.DriverDevice(), &c);
    return SUCCEEDED(hr) ? c.hResource : nullptr;
}

void DecodePictures(simd3d9::Runtime &runtime)
{
    D3DDDI_DEVICEFUNCS &f = runtime.Funcs();
    HANDLE device = runtime.DriverDevice();
    D3DDDIARG_CREATEDECODEDEVICE create = {};
    create.pGuid = &decodeguid::kH264E;
    create.VideoDesc.SampleWidth = 1920, create.VideoDesc.SampleHeight = 1088;
    const HRESULT made = f.pfnCreateDecodeDevice(device, &create);
    std::printf("video decode: method 59 CreateDecodeDevice (H.264 VLD, 1920 x 1088) -> 0x%08x\n",
                static_cast<unsigned>(made));
    if (FAILED(made))
        return;
    auto *decoder = static_cast<H264Decoder *>(create.hDecode);

    static std::vector<uint8_t> params(4 * 2048), control(4 * 8192), bits(4 * 8192);
    HANDLE target = MakeResource(runtime, 0x3231564E, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_DECODERENDERTARGET, 64,
                                 64, 4, nullptr);
    HANDLE p = MakeResource(runtime, D3DDDIFMT_PICTUREPARAMSDATA, D3DDDIPOOL_SYSTEMMEM, 0, 2048, 1, 1,
                            params.data());
    HANDLE c = MakeResource(runtime, D3DDDIFMT_SLICECONTROLDATA, D3DDDIPOOL_SYSTEMMEM, 0, 8192, 1, 1,
                            control.data());
    HANDLE b =
        MakeResource(runtime, D3DDDIFMT_BITSTREAMDATA, D3DDDIPOOL_SYSTEMMEM, 0, 8192, 1, 1, bits.data());
    if (!target || !p || !c || !b)
        return;

    // One IDR slice: start code, NAL header, a few payload bytes with an
    // emulation-prevention byte.
    const uint8_t slice[] = {0, 0, 1, 0x65, 0x88, 0x84, 0, 0, 3, 1, 0x3F, 0xF0, 0, 0};
    for (uint32_t picture = 0; picture < 2; ++picture) {
        D3DDDIARG_SETDECODERENDERTARGET set = {decoder, target, picture};
        const HRESULT targeted = f.pfnSetDecodeRenderTarget(device, &set);
        DXVA_PicParams_H264 pp = {};
        pp.wFrameWidthInMbsMinus1 = 119, pp.wFrameHeightInMbsMinus1 = 67;
        pp.CurrPic.bPicEntry = uint8_t(picture);
        pp.wBitFields =
            1 << DXVA_H264_chroma_format_idc_shift | DXVA_H264_RefPicFlag | DXVA_H264_IntraPicFlag;
        pp.entropy_coding_mode_flag = picture == 0 ? 1 : 0;
        std::memset(pp.RefFrameList, 0xFF, sizeof pp.RefFrameList);
        std::memcpy(params.data(), &pp, sizeof pp);
        std::memcpy(bits.data(), slice, sizeof slice);
        DXVA_Slice_H264_Short entry = {0, sizeof slice, 0};
        std::memcpy(control.data(), &entry, sizeof entry);
        DXVADDI_DECODEBUFFERDESC descs[3] = {};
        descs[0].hBuffer = p, descs[0].CompressedBufferType = D3DDDIFMT_PICTUREPARAMSDATA,
        descs[0].DataSize = sizeof pp;
        descs[1].hBuffer = c, descs[1].CompressedBufferType = D3DDDIFMT_SLICECONTROLDATA;
        descs[1].DataSize = sizeof entry;
        descs[2].hBuffer = b, descs[2].CompressedBufferType = D3DDDIFMT_BITSTREAMDATA,
        descs[2].DataSize = sizeof slice;
        // Each picture starts a pipeline of its own.
        decoder->head.pictureCounter = 0;
        D3DDDIARG_DECODEEXECUTE execute = {decoder, 3, descs};
        const HRESULT executed = f.pfnDecodeExecute(device, &execute);
        const auto *state = reinterpret_cast<const DecodeStatusEntry *>(
            decoder->head.target->videoBlock + uint64_t(picture) * kResVideoBlockBytes);
        std::printf(
            "video decode: picture %u (%s, short slice entries): method 61 -> 0x%08x, method 64 -> 0x%08x; "
            "path %u, surface flags 0x%08x, session words %u %u %u, slices %u\n",
            picture, picture == 0 ? "CABAC" : "CAVLC", static_cast<unsigned>(targeted),
            static_cast<unsigned>(executed), static_cast<unsigned>(decoder->m_DecodePath), state->flags,
            decoder->head.session.stream[0], decoder->head.session.stream[1], decoder->head.session.stream[2],
            decoder->head.session.stream[6]);
    }
    std::printf("video decode: method 60 DestroyDecodeDevice -> 0x%08x\n",
                static_cast<unsigned>(f.pfnDestroyDecodeDevice(device, decoder)));
    for (HANDLE r : {target, p, c, b})
        f.pfnDestroyResource(device, r);
}

} // namespace

void DemonstrateVideoDecode(const std::function<int(int)> &waitForBoard)
{
    simdxgk::Reset();
    simnt::ResetAll();
    simdxgk::LoadMiniport(QXKMD_PATH);
    int index = -1;
    const NTSTATUS status = simdxgk::BootBoard(1, &index);
    std::printf("video decode: family-14 board StartDevice -> 0x%08x\n", static_cast<unsigned>(status));
    if (status != STATUS_SUCCESS || index < 0)
        return;
    simd3dkmt::ListPrimaryDisplay(index, 0x6122);
    PutProfileFiles(index);
    osCreateHeap(nullptr);
    {
        simd3d9::Runtime runtime(index, kCilCommandEndMarker);
        runtime.UseEntry(OpenAdapter);
        HRESULT hr = runtime.Open();
        if (SUCCEEDED(hr))
            hr = runtime.CreateDevice();
        std::printf("video decode: OpenAdapter and CreateDevice -> 0x%08x\n", static_cast<unsigned>(hr));
        if (SUCCEEDED(hr)) {
            DecodePictures(runtime);
            waitForBoard(index);
            runtime.DestroyDevice();
        }
        runtime.Close();
    }
    osDestroyHeap();
    waitForBoard(index);
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
    simdxgk::Unload();
    simwin32::SetDisplayDevices({});
}
