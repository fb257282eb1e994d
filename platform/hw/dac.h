#pragma once
// The palette DAC behind VGA ports 0x3C7 (read index), 0x3C8 (write index)
// and 0x3C9 (data): one port router in front of a 256-entry table per IGA.
// Sequencer register 0x47 bits 0-1 choose the table the ports reach (2:
// IGA2's; 0: IGA1's for reads, both for writes; else IGA1's). Each entry
// takes its three components in the order red, green, blue; the index moves on after the third and wraps
// from 255 to 0. A new write or read index restarts the component count.
//
// While a table's 10-bit mode is on (the caller passes it in) an entry
// takes four data-port bytes instead: bits 24-29, 16-23, 8-15 and 0-7 of
// the packed value red << 20 | green << 10 | blue.
//
// Slots 4, 5 and 6 of register 0x47's bits 0-2 route the data port to the
// infoframe packet buffers instead: a write index of 8 x b starts buffer b
// of the slot, which the data port fills from its last byte to its first.
#include <algorithm>
#include <array>
#include <cstdint>

namespace simhw
{

class Dac
{
  public:
    static constexpr uint8_t kTableSelectIndex = 0x47; // sequencer register

    void SetWriteIndex(uint8_t index)
    {
        write_ = index;
        writeComponent_ = 0;
        packetFill_ = 0;
    }
    void SetReadIndex(uint8_t index)
    {
        read_ = index;
        readComponent_ = 0;
    }
    static constexpr uint32_t kPacketBytes = 36;
    static constexpr uint32_t kPacketBuffers = 32;
    using Packet = std::array<uint8_t, kPacketBytes>;

    // 'selector' is the current value of sequencer register 0x47.
    void WriteData(uint8_t selector, uint8_t value, bool tenBit = false)
    {
        const uint32_t slot = selector & 7;
        if (slot >= 4 && slot <= 6) {
            if (packetFill_ < kPacketBytes)
                packets_[slot - 4][write_ >> 3][kPacketBytes - 1 - packetFill_++] = value;
            return;
        }
        const uint32_t t = TableOf(selector);
        if (tenBit) {
            uint32_t &w = wide_[t][write_];
            const int shift = 24 - 8 * writeComponent_;
            w = ((w & ~(0xFFu << shift)) | static_cast<uint32_t>(value) << shift) & 0x3FFFFFFF;
            if (++writeComponent_ == 4) {
                writeComponent_ = 0;
                table_[t][write_][0] = static_cast<uint8_t>(w >> 22);
                table_[t][write_][1] = static_cast<uint8_t>(w >> 12);
                table_[t][write_][2] = static_cast<uint8_t>(w >> 2);
                write_++;
            }
            return;
        }
        table_[t][write_][writeComponent_] = value;
        if (++writeComponent_ == 3) {
            const uint8_t *e = table_[t][write_];
            wide_[t][write_] = static_cast<uint32_t>(e[0]) << 22 | e[1] << 12 | e[2] << 2;
            // Select 0 writes both tables.
            if ((selector & 3) == 0) {
                std::copy(e, e + 3, table_[1][write_]);
                wide_[1][write_] = wide_[0][write_];
            }
            writeComponent_ = 0;
            write_++;
        }
    }
    uint8_t ReadData(uint8_t selector, bool tenBit = false)
    {
        if (tenBit) {
            const uint8_t v = static_cast<uint8_t>(wide_[TableOf(selector)][read_] >> (24 - 8 * readComponent_));
            if (++readComponent_ == 4) {
                readComponent_ = 0;
                read_++;
            }
            return v;
        }
        const uint8_t v = table_[TableOf(selector)][read_][readComponent_];
        if (++readComponent_ == 3) {
            readComponent_ = 0;
            read_++;
        }
        return v;
    }
    // Entry 'index' of an IGA's table as red << 16 | green << 8 | blue.
    uint32_t Entry(uint32_t iga, uint8_t index) const
    {
        const uint8_t *e = table_[iga & 1][index];
        return static_cast<uint32_t>(e[0]) << 16 | e[1] << 8 | e[2];
    }

    // Entry 'index' as the 10-bit packed value (8-bit entries widened).
    uint32_t WideEntry(uint32_t iga, uint8_t index) const { return wide_[iga & 1][index]; }

    // Packet buffer b of slot 4, 5 or 6 (an empty packet otherwise).
    Packet InfoPacket(uint32_t slot, uint32_t buffer) const
    {
        if (slot < 4 || slot > 6 || buffer >= kPacketBuffers)
            return {};
        return packets_[slot - 4][buffer];
    }

  private:
    static uint32_t TableOf(uint8_t selector) { return (selector & 3) == 2 ? 1 : 0; }
    uint8_t table_[2][256][3] = {};
    uint32_t wide_[2][256] = {};
    uint8_t write_ = 0, read_ = 0;
    int writeComponent_ = 0, readComponent_ = 0;
    std::array<std::array<Packet, kPacketBuffers>, 3> packets_{};
    uint32_t packetFill_ = 0;
};

} // namespace simhw
