#pragma once
// The digital output block of the simulated adapter: the two TMDS links'
// audio codec side and the infoframe packet buffers.
//
// Per link (A / B):
//  - the indirect window: the select register (0x8380 / 0x33120) picks a
//    codec word with bits 24-31, which the data register (0x8384 /
//    0x33124) then reads: 1 the HD Audio stream format word (bit 14 set:
//    44.1 kHz base), 2 its companion word, any other selector the word a
//    test set for it (0 by default);
//  - a codec format change (ChangeCodecFormat) stores the link's words and
//    raises audio event status bit 25 (link A) or 26 (link B) of 0x8288 and
//    primary interrupt status bit 26, which interrupts when 0x8508 enables
//    it;
//  - a codec command (a write to 0x82A8 or 0x33048) keeps 0x82A8 bit 3 busy
//    for 30 microseconds.
// Every other register of the links (link control, AV mute, pin sense,
// strobes, DTOs, N/CTS, format status bits 20-23 at 0x82F8 / 0x33098, the
// DisplayPort link rate bit 16 of 0x33128) is plain memory whose writes
// the access log keeps in order.
//
// The packet buffers sit behind the palette ports: while sequencer
// register 0x47 bits 0-2 hold a slot of 4, 5 or 6, a write index of 8 x b
// (port 0x3C8) starts packet buffer b of that slot, and the data port
// (0x3C9) fills it from its last byte (35) to its first.
#include <array>
#include <cstdint>

#include "sim/adapter.h"
#include "sim/export.h"

namespace simhw
{

inline constexpr uint32_t kCodecSelect[2] = {0x8380, 0x33120};
inline constexpr uint32_t kCodecData[2] = {0x8384, 0x33124};
inline constexpr uint32_t kCodecCommand[2] = {0x82A8, 0x33048};
inline constexpr uint32_t kAudioEventStatus = 0x8288;
inline constexpr uint32_t kAudioInterruptBit = 1u << 26;
inline constexpr uint64_t kCodecCommandTicks = 300; // 30 us of the virtual clock

class SIM_API DigitalOutputs : public Block
{
  public:
    static DigitalOutputs &AttachTo(Adapter &adapter);
    ~DigitalOutputs() override;
    void Attach(Adapter &adapter) override;

    // The codec words of a link (0 A, 1 B) without an event, and with one.
    void SetStreamFormat(uint32_t link, uint32_t format, uint32_t companion);
    void ChangeCodecFormat(uint32_t link, uint32_t format, uint32_t companion);
    // The word another selector of the link reads.
    void SetCodecWord(uint32_t link, uint8_t selector, uint32_t value);

  private:
    DigitalOutputs() = default;
    uint32_t CodecWord(uint32_t link) const;
    Adapter *adapter_ = nullptr;
    std::array<std::array<uint32_t, 256>, 2> words_{};
};

} // namespace simhw
