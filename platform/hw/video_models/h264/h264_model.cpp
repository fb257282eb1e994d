// The H.264 decode kernels of the single-picture job, as far as this engine
// models them: the CAVLC entropy stage (unit 0) and the reconstruction
// stage (unit 1) of progressive I slices made of I_PCM macroblocks.
//
// What the entropy stage reads: its thread record (dword 3 the slice's end
// macroblock, 6 its first, 12 the slice data's byte offset in the bitstream
// buffer, 13 the bit inside that byte, 14 the bytes from there, 15 the
// slice-type code), the unit's constants 0x010 (macroblock columns), 0x760
// (the macroblock records) and 0x780 (the bitstream buffer). Each
// macroblock's samples go into its 1,024-byte record: a mark, then the 256
// luma and 64 + 64 chroma samples. What the reconstruction stage reads: the
// first of its slice's two records (dword 0 the first macroblock, the low
// half of dword 7 the end) and its constants 0x010 and 0x014 (tiles
// across), 0x018 and 0x01C (luma and chroma of the target), 0x024
// (columns) and 0x028 (the records). The target is written in the engine's
// tiled 8-bit luma and 16-bit chroma-pair layouts. Anything else (other
// macroblock types, P and B slices, fields, MBAFF) is a fault: the engine
// does not have that kernel's model.
#include <cstring>
#include <map>
#include <vector>

#include "video_models.h"

namespace simhw
{

namespace
{

constexpr uint32_t kMbRecordBytes = 1024;
constexpr uint32_t kPcmMark = 0x4D435001; // "\1PCM"
constexpr uint32_t kPcmSamples = 384;
constexpr uint32_t kIPcm = 25;

// The 16 KB tiles of 128 x 128 bytes: bit k of the in-tile offset is bit
// kBits8[k] of x (below 8) or of y (8 and up, minus 8).
constexpr uint8_t kLumaBits[14] = {0, 1, 2, 8, 9, 10, 11, 3, 4, 12, 5, 13, 6, 14};
// The chroma pairs' tiles of 128 x 64 pairs: bit 0 is the byte of the pair.
constexpr uint8_t kChromaBits[13] = {0, 1, 8, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6};

uint32_t LumaOffset(uint32_t tilesAcross, uint32_t x, uint32_t y)
{
    uint32_t a = 0;
    for (uint32_t k = 0; k < 14; ++k) {
        const uint32_t b = kLumaBits[k];
        a |= ((b < 8 ? x >> b : y >> (b - 8)) & 1) << k;
    }
    return ((y >> 7) * tilesAcross + (x >> 7)) * 16384 + a;
}

uint32_t ChromaOffset(uint32_t tilesAcross, uint32_t cx, uint32_t cy)
{
    uint32_t a = 0;
    for (uint32_t k = 1; k < 14; ++k) {
        const uint32_t b = kChromaBits[k - 1];
        a |= ((b < 8 ? cx >> b : cy >> (b - 8)) & 1) << k;
    }
    return ((cy >> 6) * tilesAcross + (cx >> 7)) * 16384 + a;
}

bool ReadConst(VideoThread &t, uint32_t offset, uint32_t *value)
{
    const VideoUnitRun &u = t.Unit();
    if (offset / 256 >= u.pages)
        return false;
    return t.ReadWord(uint64_t(u.pageAddress[offset / 256]) + offset % 256, value);
}

bool Fault(VideoThread &t, const char *why)
{
    (void)t;
    (void)why;
    return false;
}

struct Bits {
    const std::vector<uint8_t> &data;
    uint64_t pos;
    bool ok = true;
    uint32_t Bit()
    {
        if (pos / 8 >= data.size()) {
            ok = false;
            return 0;
        }
        const uint32_t b = (data[pos / 8] >> (7 - pos % 8)) & 1;
        ++pos;
        return b;
    }
    uint32_t Ue()
    {
        uint32_t zeros = 0;
        while (ok && Bit() == 0)
            if (++zeros > 31) {
                ok = false;
                return 0;
            }
        uint32_t v = 0;
        for (uint32_t i = 0; i < zeros; ++i)
            v = v << 1 | Bit();
        return ok ? (1u << zeros) - 1 + v : 0;
    }
};

// Decodes the I_PCM macroblocks [first, end) of one slice from 'bits' into
// 'out' (384 samples each, from macroblock 'first').
bool DecodePcmRun(Bits &bits, uint32_t count, std::vector<uint8_t> &data, uint8_t *out)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (bits.Ue() != kIPcm || !bits.ok)
            return false;
        bits.pos = (bits.pos + 7) & ~uint64_t(7);
        if (bits.pos / 8 + kPcmSamples > data.size())
            return false;
        std::memcpy(out + i * kPcmSamples, data.data() + bits.pos / 8, kPcmSamples);
        bits.pos += 8 * kPcmSamples;
    }
    return true;
}

bool PutPcmMacroblock(VideoThread &t, uint32_t luma, uint32_t chroma, uint32_t lumaTiles, uint32_t chromaTiles,
                      uint32_t x0, uint32_t y0, const uint8_t *s)
{
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; x += 8)
            if (!t.Write(uint64_t(luma) + LumaOffset(lumaTiles, x0 + x, y0 + y), s + 16 * y + x, 8))
                return false;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; x += 4) {
            uint8_t pairs[8];
            for (uint32_t i = 0; i < 4; ++i) {
                pairs[2 * i] = s[256 + 8 * y + x + i];
                pairs[2 * i + 1] = s[320 + 8 * y + x + i];
            }
            if (!t.Write(uint64_t(chroma) + ChromaOffset(chromaTiles, x0 / 2 + x, y0 / 2 + y), pairs, 8))
                return false;
        }
    return true;
}

// The pipeline's stage-1 results by the macroblock-record buffer they
// belong to: the macroblocks' samples and which were decoded.
struct PipelinePicture {
    std::vector<uint8_t> samples;
    std::vector<bool> decoded;
};
std::map<uint32_t, PipelinePicture> &PipelineStore()
{
    static std::map<uint32_t, PipelinePicture> store;
    return store;
}

} // namespace

// Stage 1 of the pipeline (unit 0): dword 0 the slice's first macroblock
// record (the buffer at 256 bytes a macroblock), 6 its first macroblock, 7
// its count, 12 the slice data's address, 13 the bit, 14 the bytes, 15 the
// slice-type code, 1 the structure.
bool RunH264PipelineEntropy(VideoThread &t)
{
    uint32_t r[16];
    if (!t.Read(t.RecordAddress(), r, sizeof r))
        return false;
    if (r[15] != 0 || r[1] != 0)
        return Fault(t, "only progressive I slices are modelled");
    const uint32_t first = r[6], count = r[7];
    if (count > (1u << 16) || r[14] > (1u << 21))
        return false;
    std::vector<uint8_t> data(r[14]);
    if (!data.empty() && !t.Read(r[12], data.data(), uint32_t(data.size())))
        return false;
    const uint32_t key = r[0] - first * 256;
    PipelinePicture &p = PipelineStore()[key];
    if (t.Index() == 0) {
        p.samples.clear();
        p.decoded.clear();
    }
    if (p.decoded.size() < first + count) {
        p.decoded.resize(first + count);
        p.samples.resize(size_t(first + count) * kPcmSamples);
    }
    Bits bits{data, r[13] % 8};
    if (!DecodePcmRun(bits, count, data, p.samples.data() + size_t(first) * kPcmSamples))
        return Fault(t, "only I_PCM macroblocks are modelled");
    for (uint32_t i = 0; i < count; ++i)
        p.decoded[first + i] = true;
    // The records themselves: a mark per macroblock, for the later stages.
    for (uint32_t i = 0; i < count; ++i)
        if (!t.WriteWord(uint64_t(r[0]) + uint64_t(i) * 256, kPcmMark))
            return false;
    return true;
}

// Stage 3 (unit 3): the first record of the first group writes the whole
// picture whose records dword 11 names, into the target of constants 0xB28
// and 0xB2C (tiles across 0xB20 and 0xB24, columns 0xB34); the other
// records carry no modelled work.
bool RunH264PipelineRecon(VideoThread &t)
{
    uint32_t r[16];
    if (!t.Read(t.RecordAddress(), r, sizeof r))
        return false;
    if (t.Index() != 0)
        return true;
    uint32_t lumaTiles = 0, chromaTiles = 0, luma = 0, chroma = 0, columns = 0;
    if (!ReadConst(t, 0xB20, &lumaTiles) || !ReadConst(t, 0xB24, &chromaTiles) || !ReadConst(t, 0xB28, &luma) ||
        !ReadConst(t, 0xB2C, &chroma) || !ReadConst(t, 0xB34, &columns))
        return false;
    if (r[5] != 0 || columns == 0)
        return Fault(t, "only progressive frames are modelled");
    auto it = PipelineStore().find(r[11]);
    if (it == PipelineStore().end())
        return Fault(t, "a stage without its stage-1 result");
    const PipelinePicture &p = it->second;
    for (uint32_t mb = 0; mb < p.decoded.size(); ++mb)
        if (p.decoded[mb] && !PutPcmMacroblock(t, luma, chroma, lumaTiles, chromaTiles, (mb % columns) * 16,
                                               (mb / columns) * 16, p.samples.data() + size_t(mb) * kPcmSamples))
            return false;
    PipelineStore().erase(it);
    return true;
}

bool RunH264Entropy(VideoThread &t)
{
    uint32_t r[16];
    if (!t.Read(t.RecordAddress(), r, sizeof r))
        return false;
    uint32_t columns = 0, records = 0, bitstream = 0;
    if (!ReadConst(t, 0x010, &columns) || !ReadConst(t, 0x760, &records) || !ReadConst(t, 0x780, &bitstream))
        return false;
    if (r[15] != 0 || r[1] != 0 || columns == 0)
        return Fault(t, "only progressive I slices are modelled");
    const uint32_t end = r[3], firstMb = r[6];
    if (end < firstMb || r[14] > (1u << 21))
        return false;
    std::vector<uint8_t> data(r[14]);
    if (!data.empty() && !t.Read(uint64_t(bitstream) + r[12], data.data(), uint32_t(data.size())))
        return false;
    Bits bits{data, r[13] % 8};
    uint8_t record[16 + kPcmSamples] = {};
    std::memcpy(record, &kPcmMark, 4);
    for (uint32_t mb = firstMb; mb < end; ++mb) {
        if (bits.Ue() != kIPcm || !bits.ok)
            return Fault(t, "only I_PCM macroblocks are modelled");
        bits.pos = (bits.pos + 7) & ~uint64_t(7);
        if (bits.pos / 8 + kPcmSamples > data.size())
            return false;
        std::memcpy(record + 16, data.data() + bits.pos / 8, kPcmSamples);
        bits.pos += 8 * kPcmSamples;
        if (!t.Write(uint64_t(records) + uint64_t(mb) * kMbRecordBytes, record, sizeof record))
            return false;
    }
    return true;
}

bool RunH264Recon(VideoThread &t)
{
    uint32_t r[16];
    if (!t.Read(t.RecordAddress(), r, sizeof r))
        return false;
    if (r[9] != 0)
        return true; // the slice's second record: nothing of the modelled work
    uint32_t lumaTiles = 0, chromaTiles = 0, luma = 0, chroma = 0, columns = 0, records = 0;
    if (!ReadConst(t, 0x010, &lumaTiles) || !ReadConst(t, 0x014, &chromaTiles) || !ReadConst(t, 0x018, &luma) ||
        !ReadConst(t, 0x01C, &chroma) || !ReadConst(t, 0x024, &columns) || !ReadConst(t, 0x028, &records))
        return false;
    if (columns == 0 || r[5] != 0)
        return Fault(t, "only progressive frames are modelled");
    const uint32_t end = r[7] & 0xFFFF;
    for (uint32_t mb = r[0]; mb < end; ++mb) {
        uint8_t record[16 + kPcmSamples];
        if (!t.Read(uint64_t(records) + uint64_t(mb) * kMbRecordBytes, record, sizeof record))
            return false;
        uint32_t mark;
        std::memcpy(&mark, record, 4);
        if (mark != kPcmMark)
            return Fault(t, "a macroblock without its entropy-stage record");
        const uint8_t *s = record + 16;
        const uint32_t x0 = (mb % columns) * 16, y0 = (mb / columns) * 16;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; x += 8)
                if (!t.Write(uint64_t(luma) + LumaOffset(lumaTiles, x0 + x, y0 + y), s + 16 * y + x, 8))
                    return false;
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; x += 4) {
                uint8_t pairs[8];
                for (uint32_t i = 0; i < 4; ++i) {
                    pairs[2 * i] = s[256 + 8 * y + x + i];
                    pairs[2 * i + 1] = s[320 + 8 * y + x + i];
                }
                if (!t.Write(uint64_t(chroma) + ChromaOffset(chromaTiles, x0 / 2 + x, y0 / 2 + y), pairs, 8))
                    return false;
            }
    }
    return true;
}

} // namespace simhw
