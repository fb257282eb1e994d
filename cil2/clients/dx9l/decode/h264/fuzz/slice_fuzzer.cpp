// Fuzzes the H.264 decoder's reading of a player's buffers: the slice-data
// writer and the first-slice check over slice entries and a bitstream from
// the input, and the bit reader over the same bytes. Input: one byte (bit 0
// short entries, bits 1-3 the slice count less one), then per slice its
// location and size (32 bits each), then the bitstream, held in a block of
// exactly its size so that a read past it is caught. A written picture's
// slices must lie in the packed data, which never passes the scratch. The
// same bytes, read as picture parameters and slice entries, drive the
// picture tables into blocks of their exact sizes, and the slice-header
// parser over the bytes behind them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode/h264/bit_reader.h"
#include "decode/h264/h264_decoder.h"
#include "os/os.h"

namespace
{

struct Rig {
    std::vector<uint8_t> block = std::vector<uint8_t>(sizeof(H264Decoder));
    std::vector<uint8_t> scratch = std::vector<uint8_t>(kDecodeH264ScratchBytes);
    std::vector<uint8_t> engine = std::vector<uint8_t>(kDecodeH264ScratchBytes);
    Rig() { osCreateHeap(nullptr); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    static Rig rig;
    if (size < 1)
        return 0;
    const bool shortEntries = input[0] & 1;
    const uint32_t count = ((input[0] >> 1) & 7) + 1;
    if (size < 1 + count * 8)
        return 0;
    std::memset(rig.block.data(), 0, rig.block.size());
    auto *d = reinterpret_cast<H264Decoder *>(rig.block.data());
    DXVA_PicParams_H264 pp = {};
    pp.wFrameWidthInMbsMinus1 = input[0] >> 4;
    d->head.h264Scratch = rig.scratch.data();
    d->head.sliceFormat = shortEntries ? 1 : 0;
    d->head.buffers[D3DDDIFMT_PICTUREPARAMSDATA - 149] = {0, sizeof pp, nullptr, 0,
                                                          reinterpret_cast<uint8_t *>(&pp)};

    std::vector<DXVA_Slice_H264_Long> slices(count);
    std::vector<DXVA_Slice_H264_Short> entries(count);
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(&entries[i].BSNALunitDataLocation, input + 1 + i * 8, 4);
        std::memcpy(&entries[i].SliceBytesInBuffer, input + 5 + i * 8, 4);
        slices[i].BSNALunitDataLocation = entries[i].BSNALunitDataLocation;
        slices[i].SliceBytesInBuffer = entries[i].SliceBytesInBuffer;
    }
    d->head.buffers[D3DDDIFMT_SLICECONTROLDATA - 149] = {
        0, uint32_t(shortEntries ? count * sizeof entries[0] : count * sizeof slices[0]), nullptr, 0,
        shortEntries ? reinterpret_cast<uint8_t *>(entries.data())
                     : reinterpret_cast<uint8_t *>(slices.data())};
    const size_t bytes = size - 1 - count * 8;
    uint8_t *bits = static_cast<uint8_t *>(std::malloc(bytes ? bytes : 1));
    if (bytes)
        std::memcpy(bits, input + 1 + count * 8, bytes);
    d->head.buffers[D3DDDIFMT_BITSTREAMDATA - 149] = {0, uint32_t(bytes), nullptr, 0, bits};

    CheckH264FirstSlice(d);
    std::vector<DXVA_Slice_H264_Long> written =
        shortEntries ? std::vector<DXVA_Slice_H264_Long>(count) : slices;
    const HRESULT r = WriteH264SliceData(d, bits, uint32_t(bytes), rig.engine.data(), written.data(), count);
    if (r == 0) {
        uint64_t end = 0;
        for (const DXVA_Slice_H264_Long &s : written) {
            if (s.BSNALunitDataLocation != end)
                std::abort(); // the slices follow each other in the packed data
            end += s.SliceBytesInBuffer;
        }
        if (end > kDecodeH264ScratchBytes)
            std::abort();
    }
    if (bytes) {
        H264BitReader reader = {0, uint32_t(bytes - 1), bits};
        for (int i = 0; i < 64; ++i) {
            const int32_t before = reader.position;
            h264ReadSe(&reader);
            h264ReadFlag(&reader);
            if (reader.position < before || uint32_t(reader.position) > bytes * 8)
                std::abort();
        }
    }
    // The picture tables over parameters and two slice entries taken from
    // the same bytes, into blocks of exactly the sizes the builders give.
    {
        DXVA_PicParams_H264 tp = {};
        std::memcpy(&tp, bits, std::min(bytes, sizeof tp));
        DXVA_Slice_H264_Long ts[2] = {};
        if (bytes > sizeof tp)
            std::memcpy(ts, bits + sizeof tp, std::min(bytes - sizeof tp, sizeof ts));
        static H264BuilderState state;
        std::vector<uint8_t> records(2 * kH264RefRecordBytes + kH264RefRecordSpare);
        std::vector<uint8_t> weights(2 * kH264WeightTableBytes);
        H264UpdateOrderTable(&state, tp, 16, (input[0] & 0x80) != 0);
        H264ListsNameRefFrames(tp, ts, 2, 16);
        H264WriteSliceRefRecords(state, tp, ts, 2, 16, records.data());
        H264WriteImplicitWeights(tp, ts, 2, tp.num_ref_frames, weights.data());
        H264RemapRefLists(tp, ts, 2, 16);
        uint32_t order[2];
        H264LargestFirstOrder(ts, 2, order);
        if (order[0] + order[1] != 1)
            std::abort();

        // The slice-header parser over the same parameters and the bytes
        // behind them (an exact block), twice in one picture: a refused
        // header leaves no list, an accepted one names only the picture
        // parameters' surfaces.
        const size_t skip = std::min(bytes, sizeof tp);
        const size_t left = bytes - skip;
        uint8_t *header = static_cast<uint8_t *>(std::malloc(left ? left : 1));
        if (left)
            std::memcpy(header, bits + skip, left);
        std::memset(d->m_ParserListState, 0, sizeof d->m_ParserListState);
        for (int pass = 0; pass < 2; ++pass) {
            DXVA_Slice_H264_Long e = {};
            const int32_t result = h264ParseSliceHeader(uint8_t(input[0] ^ (pass ? 0x20 : 0)), d, &tp, header,
                                                        uint32_t(left), &e);
            for (const auto &list : e.RefPicList)
                for (const DXVA_PicEntry_H264 &x : list) {
                    if (x.bPicEntry == 0xFF)
                        continue;
                    bool known = false;
                    for (const DXVA_PicEntry_H264 &ref : tp.RefFrameList)
                        known |= ref.bPicEntry != 0xFF && (ref.bPicEntry & 0x7F) == (x.bPicEntry & 0x7F);
                    if (result < 0 || !known)
                        std::abort();
                }
        }
        std::free(header);
    }
    std::free(bits);
    return 0;
}
