// Small EDIDs the tests write themselves, byte by byte after the EDID 1.3
// layout: a base block with chosen established and standard timings,
// detailed timings and display descriptors, and a CEA-861 extension with
// chosen data blocks. The tests compare what the driver makes of them with
// values they work out on their own.
#pragma once

#include <cstdint>
#include <vector>

namespace display_test
{

struct EdidDetailed {
    uint32_t clock10kHz;
    uint32_t hActive, hBlank, vActive, vBlank;
    uint32_t hSyncOffset, hSyncWidth, vSyncOffset, vSyncWidth;
    uint8_t flags = 0x1E; // digital separate sync, both polarities positive
};

inline void WriteDetailed(uint8_t *d, const EdidDetailed &t)
{
    d[0] = static_cast<uint8_t>(t.clock10kHz);
    d[1] = static_cast<uint8_t>(t.clock10kHz >> 8);
    d[2] = static_cast<uint8_t>(t.hActive);
    d[3] = static_cast<uint8_t>(t.hBlank);
    d[4] = static_cast<uint8_t>((t.hActive >> 8) << 4 | (t.hBlank >> 8));
    d[5] = static_cast<uint8_t>(t.vActive);
    d[6] = static_cast<uint8_t>(t.vBlank);
    d[7] = static_cast<uint8_t>((t.vActive >> 8) << 4 | (t.vBlank >> 8));
    d[8] = static_cast<uint8_t>(t.hSyncOffset);
    d[9] = static_cast<uint8_t>(t.hSyncWidth);
    d[10] = static_cast<uint8_t>((t.vSyncOffset & 15) << 4 | (t.vSyncWidth & 15));
    d[11] = static_cast<uint8_t>((t.hSyncOffset >> 8) << 6 | (t.hSyncWidth >> 8) << 4 |
                                 (t.vSyncOffset >> 4) << 2 | (t.vSyncWidth >> 4));
    d[12] = 0x10, d[13] = 0x09, d[14] = 0x00; // 528 x 297 mm
    d[17] = t.flags;
}

inline void SealBlock(uint8_t *block)
{
    uint8_t sum = 0;
    for (int i = 0; i < 127; i++)
        sum = static_cast<uint8_t>(sum + block[i]);
    block[127] = static_cast<uint8_t>(0x100 - sum);
}

struct EdidWriter {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(128, 0);
    int descriptors = 0;

    EdidWriter()
    {
        const uint8_t header[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        std::copy(header, header + 8, bytes.begin());
        bytes[8] = 0x47, bytes[9] = 0x01; // maker "QXA", five bits a letter
        bytes[10] = 0x34, bytes[11] = 0x12;
        bytes[16] = 10, bytes[17] = 30;
        bytes[18] = 1, bytes[19] = 3;
        bytes[20] = 0x80; // digital input
        bytes[21] = 53, bytes[22] = 30;
        bytes[23] = 120; // gamma 2.2
        bytes[24] = 0x0A;
        for (int i = 38; i < 54; i++)
            bytes[i] = 1; // unused standard timings
    }
    EdidWriter &Established(int byte, int bit)
    {
        bytes[byte] |= static_cast<uint8_t>(1u << bit);
        return *this;
    }
    // Standard timing slot (0-7): width, aspect code (0 16:10, 1 4:3, 2 5:4,
    // 3 16:9) and whole hertz.
    EdidWriter &Standard(int slot, uint32_t width, uint32_t aspect, uint32_t hertz)
    {
        bytes[38 + 2 * slot] = static_cast<uint8_t>(width / 8 - 31);
        bytes[39 + 2 * slot] = static_cast<uint8_t>(aspect << 6 | (hertz - 60));
        return *this;
    }
    uint8_t *Descriptor() { return bytes.data() + 54 + 18 * descriptors++; }
    EdidWriter &Detailed(const EdidDetailed &t)
    {
        WriteDetailed(Descriptor(), t);
        return *this;
    }
    EdidWriter &Range(uint32_t minV, uint32_t maxV, uint32_t minH, uint32_t maxH, uint32_t maxClockMhz)
    {
        uint8_t *d = Descriptor();
        d[3] = 0xFD;
        d[5] = static_cast<uint8_t>(minV), d[6] = static_cast<uint8_t>(maxV);
        d[7] = static_cast<uint8_t>(minH), d[8] = static_cast<uint8_t>(maxH);
        d[9] = static_cast<uint8_t>(maxClockMhz / 10);
        d[10] = 0x00, d[11] = 0x0A;
        for (int i = 12; i < 18; i++)
            d[i] = 0x20;
        return *this;
    }
    EdidWriter &Text(uint8_t tag, const std::vector<uint8_t> &text)
    {
        uint8_t *d = Descriptor();
        d[3] = tag;
        for (size_t i = 0; i < 13; i++)
            d[5 + i] = i < text.size() ? text[i] : 0x20;
        return *this;
    }
    // A CEA-861 extension (revision 3) with the data blocks given whole
    // (tag byte first) and its detailed timings.
    EdidWriter &Cea(const std::vector<std::vector<uint8_t>> &dataBlocks, const std::vector<EdidDetailed> &timings = {},
                    uint8_t flags = 0x00)
    {
        std::vector<uint8_t> block(128, 0);
        block[0] = 0x02, block[1] = 0x03;
        uint32_t at = 4;
        for (const auto &b : dataBlocks)
            for (uint8_t v : b)
                block[at++] = v;
        block[2] = static_cast<uint8_t>(at);
        block[3] = static_cast<uint8_t>(flags | timings.size());
        for (const EdidDetailed &t : timings) {
            WriteDetailed(block.data() + at, t);
            at += 18;
        }
        SealBlock(block.data());
        bytes.insert(bytes.end(), block.begin(), block.end());
        return *this;
    }
    std::vector<uint8_t> Done()
    {
        while (descriptors < 4) {
            uint8_t *d = Descriptor();
            d[3] = 0x10; // dummy descriptor
        }
        bytes[126] = static_cast<uint8_t>(bytes.size() / 128 - 1);
        SealBlock(bytes.data());
        return bytes;
    }
};

// The CEA data block of short video descriptors.
inline std::vector<uint8_t> VideoBlock(const std::vector<uint8_t> &codes)
{
    std::vector<uint8_t> b = {static_cast<uint8_t>(2u << 5 | codes.size())};
    b.insert(b.end(), codes.begin(), codes.end());
    return b;
}

// The HDMI vendor-specific data block (source physical address 1.0.0.0).
inline std::vector<uint8_t> HdmiVendorBlock()
{
    return {3u << 5 | 5, 0x03, 0x0C, 0x00, 0x10, 0x00};
}

} // namespace display_test
