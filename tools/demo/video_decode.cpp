// The H.264 decode section (see video_decode.h).
#include "video_decode.h"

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
#include "sim/d3d9_runtime.h"
#include "sim/display_board.h"
#include "sim/dxgk_sim.h"
#include "sim/command_engine.h"
#include "sim/nt_sim.h"
#include "sim/png.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "util/crc32.h"
#include "video/passes/video_passes.h"
#include "video_kernels/video_kernels.h"
#include "wire/command_buffer.h"

namespace
{

// A resource of the runtime over memory of the section (null for video memory).
HANDLE MakeResource(simd3d9::Runtime &runtime, uint32_t format, uint32_t pool, uint32_t flags, uint32_t width,
                    uint32_t height, uint32_t surfaces, void *memory)
{
    // The pitch is four bytes per unit of width whatever the format, and every surface of the list
    // gets the same memory pointer. Data buffers are described as one row whose width is their
    // length.
    std::vector<D3DDDI_SURFACEINFO> list(surfaces, {width, height, 1, memory, width * 4, width * height * 4});
    uint32_t token = 0;
    D3DDDIARG_CREATERESOURCE c = {};
    c.Format = format, c.Pool = pool;
    c.pSurfList = list.data(), c.SurfCount = surfaces, c.MipLevels = 1, c.Flags = flags;
    c.hResource = &token;
    const HRESULT hr = runtime.Funcs().pfnCreateResource(runtime.DriverDevice(), &c);
    // The driver replaces the token's address with its own handle, and that is what callers get; a
    // failed create gives null.
    return SUCCEEDED(hr) ? c.hResource : nullptr;
}

// Sends two small H.264 pictures, the first flagged CABAC and the second CAVLC, and prints the
// path, status flags and session words the driver arrives at. Nothing is read back or compared
// here; the pixels are checked in DecodeFirstPicture.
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

    // Sized for the four-byte pitch MakeResource declares: 4 * 2048 for a width of 2048, 4 * 8192
    // for 8192. Being static, they keep their storage after the function returns.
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
        // The picture number doubles as the surface index, here and in CurrPic below, so the two
        // pictures land in different surfaces.
        D3DDDIARG_SETDECODERENDERTARGET set = {decoder, target, picture};
        const HRESULT targeted = f.pfnSetDecodeRenderTarget(device, &set);
        DXVA_PicParams_H264 pp = {};
        // 119 and 67 are 1920 / 16 and 1088 / 16 less one.
        pp.wFrameWidthInMbsMinus1 = 119, pp.wFrameHeightInMbsMinus1 = 67;
        pp.CurrPic.bPicEntry = uint8_t(picture);
        pp.wBitFields =
            1 << DXVA_H264_chroma_format_idc_shift | DXVA_H264_RefPicFlag | DXVA_H264_IntraPicFlag;
        pp.entropy_coding_mode_flag = picture == 0 ? 1 : 0;
        // An entry of 0xFF marks an unused reference slot. Zero would instead name surface 0.
        std::memset(pp.RefFrameList, 0xFF, sizeof pp.RefFrameList);
        // The resources are made once over these vectors, so each picture is passed on by
        // overwriting their contents before Execute.
        std::memcpy(params.data(), &pp, sizeof pp);
        std::memcpy(bits.data(), slice, sizeof slice);
        // A short entry holds just the offset, the length and the chopping flag: one whole slice
        // of 14 bytes starting at 0. The start code counts as part of the slice.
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
        // The driver keeps one status entry per surface in the target's video block, so the
        // picture number selects it.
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

// ---- The first decoded picture ------------------------------------------------------------

constexpr uint32_t kFirstColumns = 6, kFirstRows = 4, kFirstWidth = 96, kFirstHeight = 64;

// The section's picture: colour bars of Y, Cb and Cr with a luma ramp.
uint8_t FirstSample(uint32_t plane, uint32_t x, uint32_t y)
{
    static const uint8_t bars[6][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44},
                                       {112, 72, 58},   {84, 184, 198}, {65, 100, 212}};
    // Chroma has half the columns, so its x is doubled to fall into the same bar: luma x = 50 and
    // chroma x = 25 both give bar 3.
    const uint32_t bar = (plane == 0 ? x : 2 * x) * 6 / kFirstWidth;
    // The ramp runs from -20 in row 0 to +19 in row 63. Over all bars luma stays within 45 to 199,
    // so the cast never cuts anything off.
    if (plane == 0)
        return uint8_t(bars[bar][0] - 20 + (y * 40) / kFirstHeight);
    return bars[bar][plane];
}

// Writes a bitstream with the highest bit of each byte first. The count is the total number of
// bits so far; callers use it both as a position in the stream and to work out padding.
struct FirstBits {
    std::vector<uint8_t> bytes;
    uint32_t count = 0;
    void Bits(uint32_t v, uint32_t n)
    {
        // Goes from bit n - 1 down to 0 and opens a new byte whenever the last one is full. With n
        // = 0 nothing is written, which the padding calls rely on when the stream is already
        // aligned.
        for (uint32_t i = n; i-- > 0; ++count) {
            if (count % 8 == 0)
                bytes.push_back(0);
            if ((v >> i) & 1)
                bytes.back() |= uint8_t(0x80 >> (count % 8));
        }
    }
    // An Exp-Golomb code: as many zeros as v + 1 has bits after its leading one, then v + 1
    // itself. For 7 that is 000 and 1000; for 25 it is 0000 and 11010, nine bits in all.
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
std::vector<uint8_t> FirstSlice(DXVA_Slice_H264_Long *entry)
{
    FirstBits b;
    // In order: first macroblock, slice type I, parameter set, frame number, IDR picture id,
    // picture order count, two marking flags and the QP delta. They take 21 bits, and the offset
    // stored in the entry counts from here, behind the start code and the NAL byte.
    b.Ue(0), b.Ue(7), b.Ue(0), b.Bits(0, 4), b.Ue(0), b.Bits(0, 4), b.Bits(0, 2), b.Ue(0);
    const uint32_t header = b.count;
    for (uint32_t mb = 0; mb < kFirstColumns * kFirstRows; ++mb) {
        b.Ue(25);
        // Raw samples start on a byte boundary. The first macroblock has 21 + 9 = 30 bits before
        // it and gets 2 of padding; later ones start aligned and get 7. The outer remainder turns
        // a padding of 8 into 0.
        b.Bits(0, (8 - b.count % 8) % 8);
        const uint32_t x0 = (mb % kFirstColumns) * 16, y0 = (mb / kFirstColumns) * 16;
        // Each macroblock carries 256 luma samples, then 64 of Cb and 64 of Cr, whose origin is
        // half the luma one.
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                b.Bits(FirstSample(0, x0 + x, y0 + y), 8);
        for (uint32_t plane = 1; plane < 3; ++plane)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x)
                    b.Bits(FirstSample(plane, x0 / 2 + x, y0 / 2 + y), 8);
    }
    // The stop bit and zeros up to the byte boundary end the slice data.
    b.Bits(1, 1);
    b.Bits(0, (8 - b.count % 8) % 8);
    std::vector<uint8_t> nal = {0, 0, 1, 0x65};
    uint32_t zeros = 0;
    for (uint8_t v : b.bytes) {
        // Two zero bytes followed by a value up to 3 could be taken for a start code, so a 3 goes
        // between: 0 0 1 becomes 0 0 3 1. The run of zeros starts again after the inserted byte.
        // The picture's samples are all 44 or more, so none of them needs this.
        if (zeros >= 2 && v <= 3) {
            nal.push_back(3);
            zeros = 0;
        }
        nal.push_back(v);
        zeros = v == 0 ? zeros + 1 : 0;
    }
    *entry = {};
    entry->SliceBytesInBuffer = uint32_t(nal.size());
    entry->NumMbsForSlice = kFirstColumns * kFirstRows;
    entry->BitOffsetToSliceData = uint16_t(header);
    // The entry repeats what the bits say, here the 7 written as the slice type. The two have to
    // be changed together.
    entry->slice_type = 7;
    std::memset(entry->RefPicList, 0xFF, sizeof entry->RefPicList);
    // With deblocking off no filter touches the raw samples, which the exact comparison after
    // decoding depends on.
    entry->disable_deblocking_filter_idc = 1;
    return nal;
}

// The engine's tiles as the section reads them.
uint32_t FirstLumaAt(uint32_t across, uint32_t x, uint32_t y)
{
    // Entry k names the coordinate bit that becomes address bit k. For x = 9, y = 3 the x bits
    // give 1 + 128 and the y bits 8 + 16, so the offset is 153.
    static const int bits[14] = {0, 1, 2, 8, 9, 10, 11, 3, 4, 12, 5, 13, 6, 14}; // 8 and up: y
    uint32_t a = 0;
    for (int k = 0; k < 14; ++k)
        a |= ((bits[k] < 8 ? x >> bits[k] : y >> (bits[k] - 8)) & 1) << k;
    // Whole tiles of 128 x 128 bytes come first, row by row, with the given number of tiles
    // across. The 96-wide picture needs one.
    return ((y >> 7) * across + (x >> 7)) * 16384 + a;
}

// Offset of a Cb byte; the Cr of the same pair is the next byte. Address bit 0 separates the two,
// so the coordinate bits start at bit 1, and a tile holds 128 pairs by 64 rows. For x = 5, y = 2
// that gives 2 + 32 + 16 = 50, with Cr at 51. The result is relative to the chroma plane, so
// callers add the size of the luma plane.
uint32_t FirstChromaAt(uint32_t across, uint32_t x, uint32_t y)
{
    static const int bits[13] = {0, 1, 8, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6};
    uint32_t a = 0;
    for (int k = 0; k < 13; ++k)
        a |= ((bits[k] < 8 ? x >> bits[k] : y >> (bits[k] - 8)) & 1) << (k + 1);
    return ((y >> 6) * across + (x >> 7)) * 16384 + a;
}

// Rounds to the nearest integer, halves upward, and limits the result to a byte. Negative values
// are caught before the rounding, which would be wrong for them.
uint8_t FirstClamp(double v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : int(v + 0.5));
}

// The decoded picture through the driver: a video-process device converts
// the tiled frame into an X8R8G8B8 render target on the video engine, and
// the section compares it with its own conversion under the pass's
// coefficients (full-range luma: 1.402, 0.344, 0.714, 1.772).
void ShowThroughDriver(simd3d9::Runtime &runtime, simhw::CommandEngine *engine, HANDLE decoded,
                       const std::function<int(int)> &waitForBoard, int index, const std::vector<uint8_t> &tiles)
{
    D3DDDI_DEVICEFUNCS &f = runtime.Funcs();
    HANDLE device = runtime.DriverDevice();
    HANDLE rt = MakeResource(runtime, D3DDDIFMT_X8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_RENDERTARGET, kFirstWidth,
                             kFirstHeight, 1, nullptr);
    D3DDDIARG_CREATEVIDEOPROCESSDEVICE create = {};
    create.pVideoProcGuid = &decodeguid::kVideoProcBob;
    create.VideoDesc.SampleWidth = kFirstWidth, create.VideoDesc.SampleHeight = kFirstHeight;
    create.RenderTargetFormat = D3DDDIFMT_X8R8G8B8;
    const HRESULT made = f.pfnCreateVideoProcessDevice(device, &create);
    auto *process = static_cast<VideoProcessDevice *>(create.hVideoProcess);
    // Starting as a failure means that a missing target or device is printed as such and the
    // comparison is skipped.
    HRESULT converted = E_FAIL;
    if (rt && SUCCEEDED(made)) {
        const RECT rect = {0, 0, LONG(kFirstWidth), LONG(kFirstHeight)};
        converted = ConvertNv12ToRgb32(process, &static_cast<HwResource *>(decoded)->record, 0, nullptr, 0,
                                       &static_cast<HwResource *>(rt)->record, 0, 2, &rect, &rect);
        // The flush and the wait come before the target is read back, since until then the
        // conversion may still be queued.
        f.pfnFlush(device);
        waitForBoard(index);
    }
    std::printf("video decode: CreateVideoProcessDevice -> 0x%08x, ConvertNv12ToRgb32 -> 0x%08x\n",
                static_cast<unsigned>(made), static_cast<unsigned>(converted));
    if (SUCCEEDED(converted)) {
        const CilAllocRecord &record = static_cast<HwResource *>(rt)->record.allocRecords[0];
        const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
        const simdxgk::Allocation *placed =
            svc ? simdxgk::FindAllocation(svc->backingHandle ? svc->backingHandle : svc->allocationHandle)
                : nullptr;
        std::vector<uint8_t> out(record.size);
        if (placed && engine->ReadGpu(placed->address, out.data(), record.size)) {
            // The luma plane is padded to whole tiles: 64 rows become 128 and 96 columns one tile,
            // so chroma starts at 128 * 128 = 16384.
            const uint32_t lumaSize = ((kFirstHeight + 127) & ~127u) * ((kFirstWidth + 127) / 128) * 128;
            std::vector<uint32_t> rgb(kFirstWidth * kFirstHeight);
            uint32_t beyond = 0;
            for (uint32_t y = 0; y < kFirstHeight; ++y)
                for (uint32_t x = 0; x < kFirstWidth; ++x) {
                    // 32-bit tiles of 64 x 64: x0 x1 at bits 2-3, y0-y2 at 4-6, x2 x3 at 7-8, y3 at 9,
                    // x4 at 10, y4 at 11, x5 at 12, y5 at 13.
                    const uint32_t at = (y / 64 * ((kFirstWidth + 63) / 64) + x / 64) * 16384 + (x & 3) * 4 +
                                        (y & 7) * 16 + ((x >> 2) & 3) * 128 + ((y >> 3) & 1) * 512 +
                                        ((x >> 4) & 1) * 1024 + ((y >> 4) & 1) * 2048 + ((x >> 5) & 1) * 4096 +
                                        ((y >> 5) & 1) * 8192;
                    // The bytes in memory are blue, green, red and an unused one; forcing the top
                    // byte makes the saved image opaque.
                    const uint32_t pixel = out[at] | out[at + 1] << 8 | out[at + 2] << 16 | 0xFF000000u;
                    rgb[y * kFirstWidth + x] = pixel;
                    // A square of 2 x 2 pixels shares one chroma pair, with no interpolation
                    // between pairs.
                    const uint32_t c = lumaSize + FirstChromaAt(1, x / 2, y / 2);
                    const double Y = tiles[FirstLumaAt(1, x, y)], U = tiles[c], V = tiles[c + 1];
                    // Listed as blue, green, red, so that entry k lines up with byte k of the
                    // pixel.
                    const int expect[3] = {FirstClamp(Y + 1.772 * U - 227.704),
                                           FirstClamp(Y - 0.34414 * U - 0.71414 * V + 135.990),
                                           FirstClamp(Y + 1.402 * V - 180.157)};
                    // Counts channels rather than pixels, and lets a difference of 1 pass because
                    // the engine and this arithmetic may round differently.
                    for (uint32_t k = 0; k < 3; ++k)
                        beyond += std::abs(int(pixel >> (8 * k) & 0xFF) - expect[k]) > 1;
                }
            const bool saved = sim::WritePng("video_rgb.png", kFirstWidth, kFirstHeight, rgb.data(), kFirstWidth * 4);
            std::printf("video decode: the driver's RGB32 pass %s\"video_rgb.png\", %u channels more than 1 "
                        "from the section's own conversion\n",
                        saved ? "into " : "(not written) ", beyond);
        }
    }
    if (SUCCEEDED(made))
        f.pfnDestroyVideoProcessDevice(device, process);
    if (rt)
        f.pfnDestroyResource(device, rt);
}

// A P picture of skipped macroblocks only, referring to the first one in
// surface 0, decoded into surface 1: still macroblocks, so its samples are
// the first picture's.
void DecodeSkippedPicture(simd3d9::Runtime &runtime, simhw::CommandEngine *engine, H264Decoder *decoder,
                          HANDLE target)
{
    D3DDDI_DEVICEFUNCS &f = runtime.Funcs();
    HANDLE device = runtime.DriverDevice();
    FirstBits b;
    // first_mb_in_slice, P, the parameter set, frame_num, pic_order_cnt_lsb,
    // no index override or list changes, no marking, slice_qp_delta 0.
    b.Ue(0), b.Ue(5), b.Ue(0), b.Bits(1, 4), b.Bits(2, 4), b.Bits(0, 3), b.Ue(0);
    // The header is 1 + 5 + 1 + 4 + 4 + 3 + 1 = 19 bits long. The slice is complete with the run,
    // the stop bit and padding, 32 bits in all.
    const uint32_t header = b.count;
    b.Ue(kFirstColumns * kFirstRows); // one run of skipped macroblocks
    b.Bits(1, 1);
    b.Bits(0, (8 - b.count % 8) % 8);
    static std::vector<uint8_t> bits;
    // 0x41 is the NAL byte of a non-IDR slice that is itself used for reference. The vector is
    // filled completely before its data pointer is handed to MakeResource, as growing it could
    // move the bytes.
    bits = {0, 0, 1, 0x41};
    uint32_t zeros = 0;
    for (uint8_t v : b.bytes) {
        if (zeros >= 2 && v <= 3) {
            bits.push_back(3);
            zeros = 0;
        }
        bits.push_back(v);
        zeros = v == 0 ? zeros + 1 : 0;
    }
    static DXVA_Slice_H264_Long control;
    control = {};
    control.SliceBytesInBuffer = uint32_t(bits.size());
    control.NumMbsForSlice = kFirstColumns * kFirstRows;
    control.BitOffsetToSliceData = uint16_t(header);
    control.slice_type = 5;
    std::memset(control.RefPicList, 0xFF, sizeof control.RefPicList);
    // The one reference: index 0 of the slice's list leads to surface 0, where the first picture
    // was decoded. The rest stay 0xFF for unused.
    control.RefPicList[0][0].bPicEntry = 0;
    control.disable_deblocking_filter_idc = 1;
    static DXVA_PicParams_H264 pp;
    pp = {};
    pp.wFrameWidthInMbsMinus1 = kFirstColumns - 1, pp.wFrameHeightInMbsMinus1 = kFirstRows - 1;
    pp.CurrPic.bPicEntry = 1;
    pp.wBitFields = 1 << DXVA_H264_chroma_format_idc_shift | DXVA_H264_RefPicFlag | DXVA_H264_frame_mbs_only_flag;
    std::memset(pp.RefFrameList, 0xFF, sizeof pp.RefFrameList);
    pp.RefFrameList[0].bPicEntry = 0;
    pp.num_ref_frames = 1;
    // Two bits per reference entry, one for each field; 3 marks both fields of entry 0.
    pp.UsedForReferenceFlags = 3;
    // The frame number 1 and the order count 2 repeat the values written in the slice header
    // above, and have to stay equal to them.
    pp.frame_num = 1;
    pp.CurrFieldOrderCnt[0] = pp.CurrFieldOrderCnt[1] = 2;
    HANDLE p = MakeResource(runtime, D3DDDIFMT_PICTUREPARAMSDATA, D3DDDIPOOL_SYSTEMMEM, 0, sizeof pp, 1, 1, &pp);
    HANDLE c = MakeResource(runtime, D3DDDIFMT_SLICECONTROLDATA, D3DDDIPOOL_SYSTEMMEM, 0, sizeof control, 1, 1,
                            &control);
    HANDLE d = MakeResource(runtime, D3DDDIFMT_BITSTREAMDATA, D3DDDIPOOL_SYSTEMMEM, 0, uint32_t(bits.size()), 1, 1,
                            bits.data());
    if (p && c && d) {
        D3DDDIARG_SETDECODERENDERTARGET set = {decoder, target, 1};
        f.pfnSetDecodeRenderTarget(device, &set);
        DXVADDI_DECODEBUFFERDESC descs[3] = {};
        descs[0].hBuffer = p, descs[0].CompressedBufferType = D3DDDIFMT_PICTUREPARAMSDATA, descs[0].DataSize = sizeof pp;
        descs[1].hBuffer = c, descs[1].CompressedBufferType = D3DDDIFMT_SLICECONTROLDATA;
        descs[1].DataSize = sizeof control;
        descs[2].hBuffer = d, descs[2].CompressedBufferType = D3DDDIFMT_BITSTREAMDATA;
        descs[2].DataSize = uint32_t(bits.size());
        engine->Video().ClearRecord();
        D3DDDIARG_DECODEEXECUTE execute = {decoder, 3, descs};
        const HRESULT executed = f.pfnDecodeExecute(device, &execute);
        const CilAllocRecord &record = static_cast<HwResource *>(target)->record.allocRecords[1];
        const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
        const simdxgk::Allocation *placed =
            svc ? simdxgk::FindAllocation(svc->backingHandle ? svc->backingHandle : svc->allocationHandle)
                : nullptr;
        std::vector<uint8_t> tiles(record.size);
        // Starts at all 6144 pixels, so a surface that cannot be read is reported as entirely
        // different and not as a match.
        uint32_t differ = kFirstWidth * kFirstHeight;
        if (placed && engine->ReadGpu(placed->address, tiles.data(), record.size)) {
            const uint32_t lumaSize = ((kFirstHeight + 127) & ~127u) * ((kFirstWidth + 127) / 128) * 128;
            differ = 0;
            for (uint32_t y = 0; y < kFirstHeight; ++y)
                for (uint32_t x = 0; x < kFirstWidth; ++x) {
                    const uint32_t at = lumaSize + FirstChromaAt(1, x / 2, y / 2);
                    // The comparison is with the generated samples, not with surface 0. A pixel
                    // counts once however many of its three components differ.
                    differ += tiles[FirstLumaAt(1, x, y)] != FirstSample(0, x, y) ||
                              tiles[at] != FirstSample(1, x / 2, y / 2) || tiles[at + 1] != FirstSample(2, x / 2, y / 2);
                }
        }
        std::printf("video decode: a P picture of %u skipped macroblocks from the first: method 64 -> 0x%08x, "
                    "engine faults %zu, %u pixels differ from the first picture\n",
                    kFirstColumns * kFirstRows, static_cast<unsigned>(executed), engine->Faults().size(), differ);
    }
    for (HANDLE r : {p, c, d})
        if (r)
            f.pfnDestroyResource(device, r);
}

// Decodes the I_PCM picture into surface 0, reads it back, and compares it with FirstSample before
// the result is reused. The driver's conversion and the skipped P picture both build on surface 0,
// so they run last and only when the read-back worked.
void DecodeFirstPicture(simd3d9::Runtime &runtime, simhw::CommandEngine *engine,
                        const std::function<int(int)> &waitForBoard, int index)
{
    D3DDDI_DEVICEFUNCS &f = runtime.Funcs();
    HANDLE device = runtime.DriverDevice();
    D3DDDIARG_CREATEDECODEDEVICE create = {};
    create.pGuid = &decodeguid::kH264E;
    create.VideoDesc.SampleWidth = kFirstWidth, create.VideoDesc.SampleHeight = kFirstHeight;
    if (FAILED(f.pfnCreateDecodeDevice(device, &create)))
        return;
    auto *decoder = static_cast<H264Decoder *>(create.hDecode);
    decoder->head.pathOverride = 2; // the single-picture path, as the auto-test channel asks for it
    // Two surfaces: 0 for this picture and 1 for the P picture that refers to it.
    HANDLE target = MakeResource(runtime, 0x3231564E, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_DECODERENDERTARGET,
                                 kFirstWidth, kFirstHeight, 2, nullptr);
    DXVA_Slice_H264_Long entry;
    static std::vector<uint8_t> bits;
    bits = FirstSlice(&entry);
    static DXVA_PicParams_H264 pp;
    // The zeroed fields also carry meaning: surface 0, frame number 0 and order count 0, as in the
    // slice header FirstSlice writes.
    pp = {};
    pp.wFrameWidthInMbsMinus1 = kFirstColumns - 1, pp.wFrameHeightInMbsMinus1 = kFirstRows - 1;
    pp.wBitFields = 1 << DXVA_H264_chroma_format_idc_shift | DXVA_H264_RefPicFlag | DXVA_H264_IntraPicFlag |
                    DXVA_H264_frame_mbs_only_flag;
    std::memset(pp.RefFrameList, 0xFF, sizeof pp.RefFrameList);
    static DXVA_Slice_H264_Long control;
    control = entry;
    HANDLE p = MakeResource(runtime, D3DDDIFMT_PICTUREPARAMSDATA, D3DDDIPOOL_SYSTEMMEM, 0, sizeof pp, 1, 1, &pp);
    HANDLE c = MakeResource(runtime, D3DDDIFMT_SLICECONTROLDATA, D3DDDIPOOL_SYSTEMMEM, 0, sizeof control, 1, 1,
                            &control);
    HANDLE b = MakeResource(runtime, D3DDDIFMT_BITSTREAMDATA, D3DDDIPOOL_SYSTEMMEM, 0, uint32_t(bits.size()), 1,
                            1, bits.data());
    if (target && p && c && b) {
        // The surface bound here and CurrPic in the parameters both have to say 0, since the
        // read-back below looks at allocation record 0.
        D3DDDIARG_SETDECODERENDERTARGET set = {decoder, target, 0};
        f.pfnSetDecodeRenderTarget(device, &set);
        DXVADDI_DECODEBUFFERDESC descs[3] = {};
        descs[0].hBuffer = p, descs[0].CompressedBufferType = D3DDDIFMT_PICTUREPARAMSDATA, descs[0].DataSize = sizeof pp;
        descs[1].hBuffer = c, descs[1].CompressedBufferType = D3DDDIFMT_SLICECONTROLDATA;
        descs[1].DataSize = sizeof control;
        descs[2].hBuffer = b, descs[2].CompressedBufferType = D3DDDIFMT_BITSTREAMDATA;
        descs[2].DataSize = uint32_t(bits.size());
        engine->Video().ClearRecord();
        D3DDDIARG_DECODEEXECUTE execute = {decoder, 3, descs};
        const HRESULT executed = f.pfnDecodeExecute(device, &execute);
        std::printf("video decode: first picture (%ux%u, %u I_PCM macroblocks, CAVLC): method 64 -> 0x%08x, "
                    "path %u, engine faults %zu\n",
                    kFirstWidth, kFirstHeight, kFirstColumns * kFirstRows, static_cast<unsigned>(executed),
                    static_cast<unsigned>(decoder->m_DecodePath), engine->Faults().size());
        const CilAllocRecord &record = static_cast<HwResource *>(target)->record.allocRecords[0];
        const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
        const simdxgk::Allocation *placed =
            svc ? simdxgk::FindAllocation(svc->backingHandle ? svc->backingHandle : svc->allocationHandle)
                : nullptr;
        std::vector<uint8_t> tiles(record.size);
        if (placed && engine->ReadGpu(placed->address, tiles.data(), record.size)) {
            const uint32_t lumaSize = ((kFirstHeight + 127) & ~127u) * ((kFirstWidth + 127) / 128) * 128;
            std::vector<uint32_t> rgb(kFirstWidth * kFirstHeight);
            uint32_t differ = 0;
            for (uint32_t y = 0; y < kFirstHeight; ++y)
                for (uint32_t x = 0; x < kFirstWidth; ++x) {
                    const uint32_t at = lumaSize + FirstChromaAt(1, x / 2, y / 2);
                    const int Y = tiles[FirstLumaAt(1, x, y)], U = tiles[at], V = tiles[at + 1];
                    // I_PCM samples are stored uncoded and deblocking is off, so any difference
                    // counts; there is no tolerance as in ShowThroughDriver.
                    differ += Y != FirstSample(0, x, y) || U != FirstSample(1, x / 2, y / 2) ||
                              V != FirstSample(2, x / 2, y / 2);
                    // BT.601, studio range.
                    const double l = 1.164 * (Y - 16);
                    rgb[y * kFirstWidth + x] = 0xFF000000u | FirstClamp(l + 1.596 * (V - 128)) << 16 |
                                               FirstClamp(l - 0.392 * (U - 128) - 0.813 * (V - 128)) << 8 |
                                               FirstClamp(l + 2.017 * (U - 128));
                }
            const bool saved =
                sim::WritePng("video_decode.png", kFirstWidth, kFirstHeight, rgb.data(), kFirstWidth * 4);
            std::printf("video decode: render target de-tiled and converted (BT.601) %s\"video_decode.png\", "
                        "CRC-32 0x%08x, %u pixels differ from the stream's samples\n",
                        saved ? "into " : "(not written) ",
                        crc32Compute(uint32_t(rgb.size() * 4), rgb.data()), differ);
            // Gets the tiles already read, so its reference conversion starts from the decoder's
            // real output and not from the generated samples.
            ShowThroughDriver(runtime, engine, target, waitForBoard, index, tiles);
            DecodeSkippedPicture(runtime, engine, decoder, target);
        }
    }
    // The decoder is destroyed before the target and the buffers it was given. Handles that were
    // never made are skipped.
    f.pfnDestroyDecodeDevice(device, decoder);
    for (HANDLE r : {target, p, c, b})
        if (r)
            f.pfnDestroyResource(device, r);
}

} // namespace

void RunOnVideoBoard(const char *section, const std::function<int(int)> &waitForBoard,
                     const std::function<void(simd3d9::Runtime &runtime, int index)> &body)
{
    // Drops the state an earlier section left in the simulated kernel, so the board booted here
    // starts fresh.
    simdxgk::Reset();
    simnt::ResetAll();
    simdxgk::LoadMiniport(QXKMD_PATH);
    int index = -1;
    const NTSTATUS status = simdxgk::BootBoard(1, &index);
    std::printf("%s: family-14 board StartDevice -> 0x%08x\n", section, static_cast<unsigned>(status));
    if (status != STATUS_SUCCESS || index < 0)
        return;
    simd3dkmt::ListPrimaryDisplay(index, 0x6122);
    PutProfileFiles(index);
    // The display, the profile files and the kernel file are put in place before the driver is
    // opened, so it finds them as soon as it looks.
    videokernels::WriteKernelFile(sim::sandbox::HostPath("c:\\windows\\system32\\QxvGPsh.hgp"));
    osCreateHeap(nullptr);
    {
        // The inner scope ends the runtime's life before the heap is destroyed, so nothing its
        // destructor still frees comes too late.
        simd3d9::Runtime runtime(index, kCilCommandEndMarker);
        runtime.UseEntry(OpenAdapter);
        HRESULT hr = runtime.Open();
        // The device is created only on an opened adapter, and the one result printed stands for
        // whichever step failed first.
        if (SUCCEEDED(hr))
            hr = runtime.CreateDevice();
        std::printf("%s: OpenAdapter and CreateDevice -> 0x%08x\n", section, static_cast<unsigned>(hr));
        if (SUCCEEDED(hr)) {
            body(runtime, index);
            // The device is destroyed only if it was created, after the body has released its own
            // objects; the runtime is closed in either case.
            runtime.DestroyDevice();
        }
        runtime.Close();
    }
    osDestroyHeap();
    // The board is given time to finish before the adapter is stopped, removed and unloaded, in
    // that order.
    waitForBoard(index);
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
    simdxgk::Unload();
    // Takes back the display listed earlier, so the next section does not find a device whose
    // adapter is gone.
    simwin32::SetDisplayDevices({});
}

// Runs the status-only pictures first and the pixel check second, on one device, with a wait after
// each. The second part reads the engine's memory, so it is skipped when the board has no command
// engine.
void DemonstrateVideoDecode(const std::function<int(int)> &waitForBoard)
{
    RunOnVideoBoard("video decode", waitForBoard, [&](simd3d9::Runtime &runtime, int index) {
        DecodePictures(runtime);
        waitForBoard(index);
        if (simhw::CommandEngine *engine = simhw::CommandEngine::Of(*simdxgk::Hardware(index))) {
            DecodeFirstPicture(runtime, engine, waitForBoard, index);
            waitForBoard(index);
        }
    });
}
