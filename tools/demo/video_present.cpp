// The video presentation section (see video_present.h).
#include "video_present.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "d3dumddi_dxva.h"
#include "ddi/d3d9_device.h"
#include "decode/guids.h"
#include "decode/h264/h264_decoder.h"
#include "direct3d9.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "os/os.h"
#include "sim/board.h"
#include "sim/command_engine.h"
#include "sim/d3d9_runtime.h"
#include "sim/display_board.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/png.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "video_decode.h"
#include "video_kernels/video_kernels.h"
#include "wire/command_buffer.h"

namespace
{

// Makes three small H.264 pictures from a formula, has the driver decode them, converts each to
// RGB through the video processor and compares the pixels with the same formula. VideoDemoSample
// is the common source: PresentSlice codes its samples into the stream, and PresentPictures
// evaluates it again for the expected colours. Since the samples travel as raw I_PCM, coding loses
// nothing and the comparison needs just a small tolerance for rounding. The 6 x 4 macroblocks of
// 16 x 16 samples must match the 96 x 64 picture size.
constexpr uint32_t kPresentColumns = 6, kPresentRows = 4, kPresentWidth = kVideoDemoWidth,
                   kPresentHeight = kVideoDemoHeight;
constexpr uint32_t kPresentPictures = 3;

} // namespace

// All surfaces in the list get the same memory pointer and a pitch of width * 4, whatever the
// format. For the decoder's buffers the callers pass the size in bytes as the width and 1 as the
// height. On input hResource is the runtime's handle, on return the driver's, which the caller
// must destroy. A failed creation gives null.
HANDLE VideoDemoResource(simd3d9::Runtime &runtime, uint32_t format, uint32_t pool, uint32_t flags, uint32_t width,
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

// Picture n: colour bars moved by n bars, a luma ramp that turns with n.
uint8_t VideoDemoSample(uint32_t n, uint32_t plane, uint32_t x, uint32_t y)
{
    // One row per bar, holding luma, U and V in the order of the plane numbers.
    static const uint8_t bars[6][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44},
                                       {112, 72, 58},   {84, 184, 198}, {65, 100, 212}};
    // Chroma planes are half as wide, so x is doubled there to land in the same bar. Luma x = 40
    // with n = 1 gives 40 * 6 / 96 = 2, plus 1, bar 3; chroma x = 20 gives the same.
    const uint32_t bar = ((plane == 0 ? x : 2 * x) * 6 / kPresentWidth + n) % 6;
    // The ramp adds -20 at its start and +19 at its end (63 * 40 / 64 = 39, less 20), and odd
    // pictures run it from the bottom up. Luma therefore stays between 45 and 199 and cannot wrap
    // in the byte.
    if (plane == 0)
        return uint8_t(bars[bar][0] - 20 + ((n & 1 ? kPresentHeight - 1 - y : y) * 40) / kPresentHeight);
    return bars[bar][plane];
}

namespace
{

// Bit writer, most significant bit first. count is the number of bits written, and a zero byte is
// appended whenever it reaches a multiple of 8, so the unused tail of the last byte is zero.
// Bits(5, 3) on an empty writer leaves 0xA0.
struct PresentBits {
    std::vector<uint8_t> bytes;
    uint32_t count = 0;
    void Bits(uint32_t v, uint32_t n)
    {
        for (uint32_t i = n; i-- > 0; ++count) {
            if (count % 8 == 0)
                bytes.push_back(0);
            if ((v >> i) & 1)
                bytes.back() |= uint8_t(0x80 >> (count % 8));
        }
    }
    // Unsigned Exp-Golomb code: as many zeros as v + 1 has bits after its leading one, then v + 1
    // itself. For v = 25, v + 1 is 11010 in binary, so len is 4 and nine bits are written,
    // 000011010; v = 0 is the single bit 1.
    void Ue(uint32_t v)
    {
        uint32_t len = 0;
        while (((v + 1) >> len) > 1)
            ++len;
        Bits(0, len);
        Bits(v + 1, len + 1);
    }
};

// One IDR slice of I_PCM macroblocks in Annex B with its long entry.
std::vector<uint8_t> PresentSlice(uint32_t n, DXVA_Slice_H264_Long *entry)
{
    PresentBits b;
    // The slice header in syntax order: first macroblock 0, slice type 7 (I), parameter set 0, a
    // 4-bit frame number, the IDR picture id n, a 4-bit picture order count, two reference marking
    // flags and a zero QP delta. The field widths have to agree with the picture parameters in
    // VideoDemoDecode, which leave the matching fields at zero.
    b.Ue(0), b.Ue(7), b.Ue(0), b.Bits(0, 4), b.Ue(n), b.Bits(0, 4), b.Bits(0, 2), b.Ue(0);
    // Taken before the start code, the NAL byte and any escape bytes are added, so the offset
    // counts header bits alone: 21 for picture 0, 23 for pictures 1 and 2, whose id takes three
    // bits instead of one.
    const uint32_t header = b.count;
    for (uint32_t mb = 0; mb < kPresentColumns * kPresentRows; ++mb) {
        b.Ue(25);
        // PCM samples begin on a byte boundary. In picture 0 the first macroblock type ends at bit
        // 21 + 9 = 30, so 2 zero bits follow; the outer remainder makes the padding 0 when the
        // position is already aligned.
        b.Bits(0, (8 - b.count % 8) % 8);
        const uint32_t x0 = (mb % kPresentColumns) * 16, y0 = (mb / kPresentColumns) * 16;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                b.Bits(VideoDemoSample(n, 0, x0 + x, y0 + y), 8);
        // All of U comes before all of V, 64 samples each, after the 256 luma samples.
        for (uint32_t plane = 1; plane < 3; ++plane)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x)
                    b.Bits(VideoDemoSample(n, plane, x0 / 2 + x, y0 / 2 + y), 8);
    }
    // The stop bit and zero padding that close the slice's payload.
    b.Bits(1, 1);
    b.Bits(0, (8 - b.count % 8) % 8);
    std::vector<uint8_t> nal = {0, 0, 1, 0x65};
    uint32_t zeros = 0;
    for (uint8_t v : b.bytes) {
        // Inside the payload, two zero bytes followed by a value up to 3 would look like a start
        // code or an escape, so a 3 goes between: 0 0 1 becomes 0 0 3 1. The run is then counted
        // afresh from v.
        if (zeros >= 2 && v <= 3) {
            nal.push_back(3);
            zeros = 0;
        }
        nal.push_back(v);
        zeros = v == 0 ? zeros + 1 : 0;
    }
    *entry = {};
    entry->SliceBytesInBuffer = uint32_t(nal.size());
    entry->NumMbsForSlice = kPresentColumns * kPresentRows;
    entry->BitOffsetToSliceData = uint16_t(header);
    entry->slice_type = 7;
    // 0xFF marks the entries as unused, since an IDR slice refers to no other picture.
    std::memset(entry->RefPicList, 0xFF, sizeof entry->RefPicList);
    entry->disable_deblocking_filter_idc = 1;
    return nal;
}

// Rounds to the nearest integer and saturates to a byte: -3.2 gives 0, 99.5 gives 100, 260 gives
// 255.
uint8_t PresentClamp(double v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : int(v + 0.5));
}

// Follows the driver's resource to its first allocation, looks that up in the simulated kernel and
// reads the memory through the engine. The bytes come back in the surface's own tiled layout. An
// empty vector means that the allocation was not found or the read failed.
std::vector<uint8_t> ReadBack(simhw::CommandEngine *engine, HANDLE resource)
{
    const CilAllocRecord &record = static_cast<HwResource *>(resource)->record.allocRecords[0];
    const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
    const simdxgk::Allocation *placed =
        svc ? simdxgk::FindAllocation(svc->backingHandle ? svc->backingHandle : svc->allocationHandle) : nullptr;
    std::vector<uint8_t> out(record.size);
    if (!placed || !engine->ReadGpu(placed->address, out.data(), record.size))
        out.clear();
    return out;
}

} // namespace

// Decodes picture n into surface n of the target.
HRESULT VideoDemoDecode(simd3d9::Runtime &runtime, H264Decoder *decoder, HANDLE target, uint32_t n)
{
    D3DDDI_DEVICEFUNCS &f = runtime.Funcs();
    HANDLE device = runtime.DriverDevice();
    DXVA_Slice_H264_Long entry;
    std::vector<uint8_t> bits = PresentSlice(n, &entry);
    DXVA_PicParams_H264 pp = {};
    pp.wFrameWidthInMbsMinus1 = kPresentColumns - 1, pp.wFrameHeightInMbsMinus1 = kPresentRows - 1;
    // The shift binds tighter than the ors, so this is chroma format 1 (4:2:0) plus three flags.
    pp.wBitFields = 1 << DXVA_H264_chroma_format_idc_shift | DXVA_H264_RefPicFlag | DXVA_H264_IntraPicFlag |
                    DXVA_H264_frame_mbs_only_flag;
    // The picture's index is also the surface index given to pfnSetDecodeRenderTarget below; the
    // two must stay equal.
    pp.CurrPic.bPicEntry = uint8_t(n);
    std::memset(pp.RefFrameList, 0xFF, sizeof pp.RefFrameList);
    DXVA_Slice_H264_Long control = entry;
    // These three resources are made over pp, control and bits, so those locals have to outlive
    // the decode and the destruction below.
    HANDLE p = VideoDemoResource(runtime, D3DDDIFMT_PICTUREPARAMSDATA, D3DDDIPOOL_SYSTEMMEM, 0, sizeof pp, 1, 1, &pp);
    HANDLE c = VideoDemoResource(runtime, D3DDDIFMT_SLICECONTROLDATA, D3DDDIPOOL_SYSTEMMEM, 0, sizeof control, 1, 1,
                               &control);
    HANDLE b = VideoDemoResource(runtime, D3DDDIFMT_BITSTREAMDATA, D3DDDIPOOL_SYSTEMMEM, 0, uint32_t(bits.size()), 1,
                               1, bits.data());
    // Stays the result if one of the buffers could not be made; the others are still released.
    HRESULT executed = E_FAIL;
    if (p && c && b) {
        D3DDDIARG_SETDECODERENDERTARGET set = {decoder, target, n};
        f.pfnSetDecodeRenderTarget(device, &set);
        DXVADDI_DECODEBUFFERDESC descs[3] = {};
        descs[0].hBuffer = p, descs[0].CompressedBufferType = D3DDDIFMT_PICTUREPARAMSDATA, descs[0].DataSize = sizeof pp;
        descs[1].hBuffer = c, descs[1].CompressedBufferType = D3DDDIFMT_SLICECONTROLDATA;
        descs[1].DataSize = sizeof control;
        descs[2].hBuffer = b, descs[2].CompressedBufferType = D3DDDIFMT_BITSTREAMDATA;
        descs[2].DataSize = uint32_t(bits.size());
        D3DDDIARG_DECODEEXECUTE execute = {decoder, 3, descs};
        executed = f.pfnDecodeExecute(device, &execute);
        // The flush comes before the buffers are destroyed, so the decode is submitted while they
        // still exist.
        f.pfnFlush(device);
    }
    for (HANDLE r : {p, c, b})
        if (r)
            f.pfnDestroyResource(device, r);
    return executed;
}

namespace
{

void PresentPictures(simd3d9::Runtime &runtime, simhw::CommandEngine *engine,
                     const std::function<int(int)> &waitForBoard, int index)
{
    D3DDDI_DEVICEFUNCS &f = runtime.Funcs();
    HANDLE device = runtime.DriverDevice();
    D3DDDIARG_CREATEDECODEDEVICE create = {};
    create.pGuid = &decodeguid::kH264E;
    create.VideoDesc.SampleWidth = kPresentWidth, create.VideoDesc.SampleHeight = kPresentHeight;
    if (FAILED(f.pfnCreateDecodeDevice(device, &create)))
        return;
    auto *decoder = static_cast<H264Decoder *>(create.hDecode);
    // Has to be set before the first decode.
    decoder->head.pathOverride = 2; // the single-picture path
    HANDLE target = VideoDemoResource(runtime, 0x3231564E, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_DECODERENDERTARGET,
                                    kPresentWidth, kPresentHeight, kPresentPictures, nullptr);
    HANDLE rt = VideoDemoResource(runtime, D3DDDIFMT_X8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_RENDERTARGET,
                                kPresentWidth, kPresentHeight, 1, nullptr);
    D3DDDIARG_CREATEVIDEOPROCESSDEVICE process = {};
    process.pVideoProcGuid = &decodeguid::kVideoProcBob;
    process.VideoDesc.SampleWidth = kPresentWidth, process.VideoDesc.SampleHeight = kPresentHeight;
    process.RenderTargetFormat = D3DDDIFMT_X8R8G8B8;
    // Without both surfaces no device is made, the loop is skipped, and the cleanup at the end
    // still runs.
    const HRESULT made = target && rt ? f.pfnCreateVideoProcessDevice(device, &process) : E_FAIL;
    std::printf("video present: decode target of %u pictures, X8R8G8B8 render target, video-process device -> "
                "0x%08x\n",
                kPresentPictures, static_cast<unsigned>(made));
    if (SUCCEEDED(made)) {
        const D3DDDIARG_SETVIDEOPROCESSRENDERTARGET set = {process.hVideoProcess, rt, 0};
        f.pfnSetVideoProcessRenderTarget(device, &set);
        for (uint32_t n = 0; n < kPresentPictures; ++n) {
            const HRESULT decoded = VideoDemoDecode(runtime, decoder, target, n);
            // The board has to finish decoding into surface n before the blit reads it.
            waitForBoard(index);
            DXVADDI_VIDEOSAMPLE sample = {};
            sample.SrcResource = target;
            sample.SrcSubResourceIndex = n;
            sample.SrcRect = sample.DstRect = {0, 0, LONG(kPresentWidth), LONG(kPresentHeight)};
            sample.SampleFormat = 2; // progressive
            D3DDDIARG_VIDEOPROCESSBLT blt = {};
            blt.hVideoProcess = process.hVideoProcess;
            blt.TargetRect = {0, 0, LONG(kPresentWidth), LONG(kPresentHeight)};
            // 16.16 fixed point: 0x10000 is 1.0, so contrast and saturation leave the picture
            // unchanged, as do the zero brightness and hue.
            blt.ProcAmpValues.Contrast.ll = 0x10000;
            blt.ProcAmpValues.Saturation.ll = 0x10000;
            blt.pSrcSurfaces = &sample;
            blt.NumSrcSurfaces = 1;
            const HRESULT shown = f.pfnVideoProcessBlt(device, &blt);
            f.pfnFlush(device);
            waitForBoard(index);
            // All pictures share one render target, so it is read back before the next blit
            // overwrites it.
            const std::vector<uint8_t> out = ReadBack(engine, rt);
            uint32_t beyond = 0;
            std::vector<uint32_t> rgb(kPresentWidth * kPresentHeight);
            // With an empty read-back the loop does nothing and beyond stays 0; the count means
            // something just when the picture was written.
            for (uint32_t y = 0; y < kPresentHeight && !out.empty(); ++y)
                for (uint32_t x = 0; x < kPresentWidth; ++x) {
                    // 32-bit tiles of 64 x 64 (the output pass's layout).
                    const uint32_t at = (y / 64 * ((kPresentWidth + 63) / 64) + x / 64) * 16384 + (x & 3) * 4 +
                                        (y & 7) * 16 + ((x >> 2) & 3) * 128 + ((y >> 3) & 1) * 512 +
                                        ((x >> 4) & 1) * 1024 + ((y >> 4) & 1) * 2048 + ((x >> 5) & 1) * 4096 +
                                        ((y >> 5) & 1) * 8192;
                    const uint32_t pixel = out[at] | out[at + 1] << 8 | out[at + 2] << 16 | 0xFF000000u;
                    rgb[y * kPresentWidth + x] = pixel;
                    // The pass's full-range conversion of the stream's samples.
                    const double Y = VideoDemoSample(n, 0, x, y), U = VideoDemoSample(n, 1, x / 2, y / 2),
                                 V = VideoDemoSample(n, 2, x / 2, y / 2);
                    // Ordered blue, green, red to match the pixel's bytes from the lowest up, as
                    // the loop over k shifts them out.
                    const int expect[3] = {PresentClamp(Y + 1.772 * (U - 128)),
                                           PresentClamp(Y - 0.34414 * (U - 128) - 0.71414 * (V - 128)),
                                           PresentClamp(Y + 1.402 * (V - 128))};
                    // The channel is made signed before the subtraction, so a value below the
                    // expected one gives a small difference and not a huge unsigned one.
                    for (uint32_t k = 0; k < 3; ++k)
                        beyond += std::abs(int(pixel >> (8 * k) & 0xFF) - expect[k]) > 2;
                }
            char name[32];
            std::snprintf(name, sizeof name, "video_present_%u.png", n);
            const bool saved =
                !out.empty() && sim::WritePng(name, kPresentWidth, kPresentHeight, rgb.data(), kPresentWidth * 4);
            std::printf("video present: picture %u decoded -> 0x%08x, VideoProcessBlt -> 0x%08x %s\"%s\", %u channels "
                        "more than 2 from the section's own conversion\n",
                        n, static_cast<unsigned>(decoded), static_cast<unsigned>(shown),
                        saved ? "into " : "(not written) ", name, beyond);
        }
        // The devices go first, then the surfaces they were working on.
        f.pfnDestroyVideoProcessDevice(device, process.hVideoProcess);
    }
    f.pfnDestroyDecodeDevice(device, decoder);
    for (HANDLE r : {target, rt})
        if (r)
            f.pfnDestroyResource(device, r);
}

} // namespace

void DemonstrateVideoPresent(const std::function<int(int)> &waitForBoard)
{
    RunOnVideoBoard("video present", waitForBoard, [&](simd3d9::Runtime &runtime, int index) {
        // The engine is needed to read the result back, so without one no picture is attempted.
        if (simhw::CommandEngine *engine = simhw::CommandEngine::Of(*simdxgk::Hardware(index)))
            PresentPictures(runtime, engine, waitForBoard, index);
        waitForBoard(index);
    });
}
