#pragma once
// The palette DAC behind VGA ports 0x3C7 (read index), 0x3C8 (write index)
// and 0x3C9 (data): one port router in front of a 256-entry table per IGA.
// Sequencer register 0x47 bits 0-1 choose the table the ports reach (2:
// IGA2's, anything else IGA1's). Each entry takes its three components in
// the order red, green, blue; the index moves on after the third and wraps
// from 255 to 0. A new write or read index restarts the component count.
//
// Slots 4, 5 and 6 of register 0x47's bits 0-2 route the data port to the
// infoframe packet buffers instead: a write index of 8 x b starts buffer b
// of the slot, which the data port fills from its last byte to its first.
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
    void WriteData(uint8_t selector, uint8_t value)
    {
        const uint32_t slot = selector & 7;
        if (slot >= 4 && slot <= 6) {
            if (packetFill_ < kPacketBytes)
                packets_[slot - 4][write_ >> 3][kPacketBytes - 1 - packetFill_++] = value;
            return;
        }
        table_[TableOf(selector)][write_][writeComponent_] = value;
        if (++writeComponent_ == 3) {
            writeComponent_ = 0;
            write_++;
        }
    }
    uint8_t ReadData(uint8_t selector)
    {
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
    uint8_t write_ = 0, read_ = 0;
    int writeComponent_ = 0, readComponent_ = 0;
    std::array<std::array<Packet, kPacketBuffers>, 3> packets_{};
    uint32_t packetFill_ = 0;
};

} // namespace simhw
