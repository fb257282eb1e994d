// The decode-device section (see decode_devices.h).
#include "decode_devices.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "d3dumddi_dxva.h"
#include "ddi/d3d9_device.h"
#include "decode/decode_device.h"
#include "decode/guids.h"
#include "decode/h264/h264_decoder.h"
#include "decode/h264/slice_header.h"
#include "decode/vc1_header_result.h"
#include "direct3d9.h"
#include "sim/d3d9_runtime.h"
#include "video_decode.h"
#include "wire/control_records.h"

namespace
{

// Lists the decoders a Direct3D 9 driver offers, creates and destroys a decode device for each,
// and then feeds hand-made bit streams to the CPU header parsers. ShowDecodeDevices needs a
// running board, which RunOnVideoBoard supplies; it asks through Caps and uses SlotOperation to
// look at the kernel driver's session table after each release. ShowParsers needs no board: it
// writes its input with DemoBits, calls the VC-1 and H.264 parsers directly and prints the records
// they fill. In the VC-1 part one result record passes through both calls, so the first field must
// be parsed before the second.
constexpr uint32_t kCapsGuidCount = 14, kCapsGuids = 15, kCapsTargetFormatCount = 16,
                   kCapsBufferInfoCount = 18;
constexpr uint32_t kVideoCommandStreams = 25, kVideoCommandShare = 18;
constexpr uint32_t kSessionSlots = 8, kSessionWords = 15, kSessionOperationWord = 13;

// Wraps the adapter's GetCaps entry. The input is null for queries about the adapter as a whole
// and a DXVADDI_DECODEINPUT for those about one decoder; size is the room in data, in bytes.
HRESULT Caps(simd3d9::Runtime &runtime, uint32_t type, void *input, void *data, uint32_t size)
{
    D3DDDIARG_GETCAPS q = {type, input, data, size};
    return runtime.AdapterFuncs().pfnGetCaps(runtime.DriverAdapter(), &q);
}

// The operation word the kernel driver keeps in session slot 'slot' of its
// stream table (2 once released), ~0 when the table cannot be read.
uint32_t SlotOperation(simd3d9::Runtime &runtime, uint32_t slot)
{
    // Eight slots of 15 words make 120 words, or 480 bytes. The operation of slot 2, for example,
    // is word 2 * 15 + 13 = 43.
    std::vector<uint32_t> table(kSessionSlots * kSessionWords, 0);
    QxgmVideoEscape packet = {};
    packet.Command = kVideoCommandStreams;
    packet.InputBuffer = uint32_t(uintptr_t(table.data()));
    packet.InputSize = uint32_t(table.size() * 4);
    packet.OutputSize = uint32_t(table.size() * 4);
    D3DDDICB_ESCAPE escape = {};
    escape.pPrivateDriverData = &packet;
    escape.PrivateDriverDataSize = sizeof packet;
    // The slot is tested first, so a number out of range sends no escape at all and cannot index
    // past the table.
    if (slot >= kSessionSlots || FAILED(runtime.Escape(&escape)))
        return ~0u;
    return table[slot * kSessionWords + kSessionOperationWord];
}

// Writes the usual 8-4-4-4-12 form without braces or a line end, so the caller can continue on the
// same line.
void PrintGuid(const GUID &g)
{
    std::printf("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.Data1), g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
}

void ShowDecodeDevices(simd3d9::Runtime &runtime)
{
    D3DDDI_DEVICEFUNCS &f = runtime.Funcs();
    HANDLE device = runtime.DriverDevice();
    uint32_t count = 0;
    HRESULT hr = Caps(runtime, kCapsGuidCount, nullptr, &count, 4);
    std::printf("decode devices: GetCaps type 14 -> 0x%08x, %u decoder GUIDs\n", static_cast<unsigned>(hr),
                count);
    // The count decides the size of the next buffer, so zero or more than 64 ends the section
    // here.
    if (FAILED(hr) || !count || count > 64)
        return;
    std::vector<GUID> guids(count);
    // Second half of a two-step query: the array is sized from the count just returned, and its
    // size in bytes is passed along.
    hr = Caps(runtime, kCapsGuids, nullptr, guids.data(), uint32_t(guids.size() * sizeof(GUID)));
    if (FAILED(hr))
        return;
    for (const GUID &g : guids) {
        DXVADDI_VIDEODESC desc = {};
        desc.SampleWidth = 720, desc.SampleHeight = 576;
        DXVADDI_DECODEINPUT input = {&g, &desc};
        // Both start at zero and the results of the two queries are not tested, so a query that
        // fails without writing shows as 0.
        uint32_t formats = 0, infos = 0;
        Caps(runtime, kCapsTargetFormatCount, &input, &formats, 4);
        Caps(runtime, kCapsBufferInfoCount, &input, &infos, 4);
        D3DDDIARG_CREATEDECODEDEVICE create = {};
        create.pGuid = &g;
        create.VideoDesc = desc;
        const HRESULT made = f.pfnCreateDecodeDevice(device, &create);
        std::printf("decode devices: ");
        PrintGuid(g);
        std::printf(": %u target formats, %u buffer infos; CreateDecodeDevice -> 0x%08x", formats, infos,
                    static_cast<unsigned>(made));
        if (SUCCEEDED(made)) {
            // The slot number lives in the driver's device object, so it is copied before the
            // destroy call. The session table is then read after it.
            const uint32_t slot = static_cast<DecodeDevice *>(create.hDecode)->session.slot;
            const HRESULT destroyed = f.pfnDestroyDecodeDevice(device, create.hDecode);
            std::printf(
                ", session slot %u; DestroyDecodeDevice -> 0x%08x, the slot's operation %u (released)", slot,
                static_cast<unsigned>(destroyed), SlotOperation(runtime, slot));
        }
        std::printf("\n");
    }

    // The private query: function 1 with a non-zero word asks the kernel
    // driver twice.
    D3DDDIARG_CREATEDECODEDEVICE create = {};
    create.pGuid = &decodeguid::kPrivateQuery;
    create.VideoDesc.SampleWidth = 720, create.VideoDesc.SampleHeight = 576;
    if (FAILED(f.pfnCreateDecodeDevice(device, &create)))
        return;
    // Done after the device has been created, so that the escapes counted below come from the
    // query alone.
    runtime.ClearEscapes();
    // The answer starts as 0x77, a value that would still be there in the output if the driver
    // wrote nothing.
    uint32_t in = 1, out = 0x77;
    DXVADDI_PRIVATEDATA i = {&in, 4}, o = {&out, 4};
    D3DDDIARG_DECODEEXTENSIONEXECUTE ext = {create.hDecode, 1, &i, &o, 0, nullptr};
    hr = f.pfnDecodeExtensionExecute(device, &ext);
    uint32_t shares = 0;
    // Adds one for each escape of the right size whose first word is the share command. The test
    // for an empty word list protects the read of words[0].
    for (const simd3d9::EscapeEntry &e : runtime.Escapes())
        shares += e.size == sizeof(QxgmVideoEscape) && !e.words.empty() && e.words[0] == kVideoCommandShare;
    std::printf("decode devices: private query -> 0x%08x, answer 0x%08x, %u share escapes\n",
                static_cast<unsigned>(hr), static_cast<unsigned>(out), shares);
    f.pfnDestroyDecodeDevice(device, create.hDecode);
}

// Bits most significant first, for the parsers' inputs.
struct DemoBits {
    std::vector<uint8_t> bytes;
    // Counts bits, not bytes. Its remainder by 8 is the next free position in the last byte, and a
    // remainder of 0 means that a new byte is due.
    uint32_t count = 0;
    // Appends the low n bits of v, highest first. Put(5, 4) on an empty stream writes 0101 and
    // leaves the byte 0x50; an n of 0 writes nothing. n may be at most 32, the width of v.
    void Put(uint32_t v, uint32_t n)
    {
        for (uint32_t i = n; i-- > 0; count++) {
            if (count % 8 == 0)
                bytes.push_back(0);
            if ((v >> i) & 1)
                bytes.back() |= uint8_t(0x80 >> (count % 8));
        }
    }
    // Writes an unsigned Exp-Golomb code: as many zeros as v + 1 has bits after its leading one,
    // then v + 1 itself. For 3 that is 4 = 100 behind two zeros, 00100; for 0 it is a single 1. v
    // must stay below 0xFFFFFFFF, where v + 1 would wrap to 0.
    void Ue(uint32_t v)
    {
        uint32_t len = 0;
        while (((v + 1) >> len) > 1)
            len++;
        Put(0, len);
        Put(v + 1, len + 1);
    }
    // A stop bit, then the byte's end.
    std::vector<uint8_t> Done()
    {
        // The stop bit is written even when the stream already ends on a byte, which then adds a
        // byte 0x80. The padding stays in the object, so this is called once, after the last
        // field.
        Put(1, 1);
        while (count % 8)
            Put(0, 1);
        return bytes;
    }
};

void PrintWords(const char *what, const Vc1HeaderResult &r, int32_t status)
{
    std::printf("decode devices: VC-1 %s -> %d, words", what, status);
    for (uint32_t w = 0; w < 14; w++)
        std::printf(" %u", static_cast<unsigned>(r.words[w]));
    std::printf(" ... PQUANT %u, kind %u\n", static_cast<unsigned>(r.words[25]),
                static_cast<unsigned>(r.words[42]));
}

// The CPU parsers: a VC-1 advanced-profile field pair (I then P) in two
// calls, the second taking its frame from the first's record, and an
// H.264 P slice header with its reference lists.
void ShowParsers()
{
    DXVA_PictureParameters p = {};
    p.bBidirectionalAveragingMode = 8; // advanced
    p.wPicWidthInMBminus1 = 63;        // 64 x 64 pixels
    p.wPicHeightInMBminus1 = 63;
    p.bPicOverflowBlocks = 0xC0;  // explicit uniform quantizer
    p.bPicSpatialResid8 = 0x40;   // REFDIST_FLAG
    p.bPicDeblockConfined = 0x20; // INTERLACE
    // The record stores this buffer's address, so the vector has to outlive both parser calls.
    std::vector<uint8_t> planes(16, 0);
    Vc1HeaderResult r = {};
    r.words[kVc1ResultBitplaneWord] = uint32_t(reinterpret_cast<uintptr_t>(planes.data()));
    DemoBits first;
    first.Put(0x0000, 16), first.Put(0x010D, 16);       // frame start code
    first.Put(3, 2), first.Put(1, 3);                   // FCM 2, FPTYPE I/P
    first.Put(1, 1), first.Put(0, 1), first.Put(14, 4); // RNDCTRL, UVSAMP, REFDIST 4
    first.Put(10, 5), first.Put(0, 1), first.Put(0, 4); // PQINDEX 10, ACPRED raw
    first.Put(0, 3);                                    // TRANSACFRM, TRANSACFRM2, TRANSDCTAB
    // The fields above take 56 bits. The stop bit makes 57, padded to 64, so the entry below
    // describes 8 bytes.
    std::vector<uint8_t> data = first.Done();
    DXVA_SliceInfo entry = {};
    entry.dwSliceBitsInBuffer = uint32_t(data.size() * 8);
    uint32_t count = 1;
    int32_t status = vc1ParsePictureHeaders(&p, data.data(), uint32_t(data.size()), &entry, &count, &r,
                                            uint32_t(planes.size()));
    PrintWords("first field (I)", r, status);
    DemoBits second;
    second.Put(0x0000, 16), second.Put(0x010C, 16);       // field start code
    second.Put(6, 5), second.Put(0, 1);                   // PQINDEX 6, HALFQP
    second.Put(0, 1), second.Put(1, 1);                   // one reference: NUMREF 0, REFFIELD 1
    second.Put(1, 1);                                     // MVMODE: at PQUANT 12 or less code 1 is one MV
    second.Put(0, 3), second.Put(0, 2), second.Put(0, 3); // MBMODETAB, MVTAB, CBPTAB
    second.Put(0, 2);                                     // TRANSACFRM, TRANSDCTAB
    data = second.Done();
    // The entry and the count were passed by pointer, so they are set up again for the second
    // call. The record r is left as the first call filled it, because the second field depends on
    // it.
    entry = {};
    entry.dwSliceBitsInBuffer = uint32_t(data.size() * 8);
    count = 1;
    status = vc1ParsePictureHeaders(&p, data.data(), uint32_t(data.size()), &entry, &count, &r,
                                    uint32_t(planes.size()));
    PrintWords("second field (P)", r, status);

    // H.264: four short-term frames, a P slice with four active entries
    // and one modification command.
    std::vector<uint8_t> block(sizeof(H264Decoder), 0);
    auto *d = reinterpret_cast<H264Decoder *>(block.data());
    DXVA_PicParams_H264 pp = {};
    // 120 by 68 macroblocks, which is 1920 x 1088 pixels.
    pp.wFrameWidthInMbsMinus1 = 119, pp.wFrameHeightInMbsMinus1 = 67;
    pp.wBitFields = DXVA_H264_frame_mbs_only_flag | 1 << DXVA_H264_chroma_format_idc_shift;
    pp.frame_num = 5;
    for (uint32_t i = 0; i < 16; i++) {
        // Entries 1 to 4 carry the frame numbers 4, 3, 2 and 1, so the most recent frame comes
        // first. The other twelve places are marked unused with 0xFF, and the numbers stored
        // beside them have no meaning.
        pp.RefFrameList[i].bPicEntry = i < 4 ? uint8_t(i + 1) : 0xFF;
        pp.FrameNumList[i] = uint16_t(4 - i);
    }
    // Two bits for each frame, one per field: the eight set bits mark all four frames as
    // references.
    pp.UsedForReferenceFlags = 0xFF;
    DemoBits h;
    // The fields of pp that give the lengths of frame_num and the order count are left at zero,
    // which in H.264 means the minimum of 4 bits for each.
    h.Ue(0), h.Ue(5), h.Ue(0), h.Put(5, 4), h.Put(10, 4); // first_mb, P, pps, frame_num, order count
    h.Put(1, 1), h.Ue(3);                                 // four active entries
    // The difference is coded less one, so 2 means 3, and 5 - 3 picks frame number 2, held in
    // entry 3. The default order 1, 2, 3, 4 thus becomes 3, 1, 2, 4 by the standard's rules. The
    // final 3 ends the commands.
    h.Put(1, 1), h.Ue(0), h.Ue(2), h.Ue(3);               // picture 5 - 3 first
    // This bit is present because the NAL byte 0x41 passed below marks the slice as a reference.
    h.Put(0, 1);                                          // no adaptive marking
    // Signed values are mapped onto the unsigned code as 0, +1, -1, +2 and so on, so code 1 stands
    // for +1.
    h.Ue(1);                                              // slice_qp_delta +1
    const std::vector<uint8_t> bytes = h.Done();
    DXVA_Slice_H264_Long e = {};
    const int32_t parsed = h264ParseSliceHeader(0x41, d, &pp, bytes.data(), uint32_t(bytes.size()), &e);
    std::printf("decode devices: H.264 slice header -> %d, type %u, data at bit %u, QP delta %d, list 0:",
                static_cast<int>(parsed), static_cast<unsigned>(e.slice_type),
                static_cast<unsigned>(e.BitOffsetToSliceData), static_cast<int>(e.slice_qp_delta));
    // The stored number is the count less one, hence the <=. The second limit keeps the index
    // within the list's 32 places.
    for (uint32_t i = 0; i <= e.num_ref_idx_l0_active_minus1 && i < 32; i++)
        std::printf(" %u", static_cast<unsigned>(e.RefPicList[0][i].bPicEntry));
    std::printf("\n");
}

} // namespace

void DemonstrateDecodeDevices(const std::function<int(int)> &waitForBoard)
{
    RunOnVideoBoard("decode devices", waitForBoard, [&](simd3d9::Runtime &runtime, int index) {
        ShowDecodeDevices(runtime);
        // Waits for the board once more after the last driver call, before the callback returns.
        waitForBoard(index);
    });
    ShowParsers();
}
