#pragma once
// The palette DAC behind VGA ports 0x3C7 (read index), 0x3C8 (write index)
// and 0x3C9 (data): one port router in front of a 256-entry table per IGA.
// Sequencer register 0x47 bits 0-1 choose the table the ports reach (2:
// IGA2's, anything else IGA1's). Each entry takes its three components in
// the order red, green, blue; the index moves on after the third and wraps
// from 255 to 0. A new write or read index restarts the component count.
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
    }
    void SetReadIndex(uint8_t index)
    {
        read_ = index;
        readComponent_ = 0;
    }
    // 'selector' is the current value of sequencer register 0x47.
    void WriteData(uint8_t selector, uint8_t value)
    {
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

  private:
    static uint32_t TableOf(uint8_t selector) { return (selector & 3) == 2 ? 1 : 0; }
    uint8_t table_[2][256][3] = {};
    uint8_t write_ = 0, read_ = 0;
    int writeComponent_ = 0, readComponent_ = 0;
};

} // namespace simhw
