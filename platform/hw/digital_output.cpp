// The digital output block: the links' codec side (indirect window, format
// change events, codec command busy time).
#include "sim/digital_output.h"

#include <map>
#include <memory>

namespace simhw
{
namespace
{

std::map<Adapter *, DigitalOutputs *> &Outputs()
{
    // The map is allocated once and never deleted, so a DigitalOutputs destroyed during static
    // destruction can still erase its entry.
    static auto *outputs = new std::map<Adapter *, DigitalOutputs *>;
    return *outputs;
}

} // namespace

DigitalOutputs &DigitalOutputs::AttachTo(Adapter &adapter)
{
    auto found = Outputs().find(&adapter);
    if (found != Outputs().end())
        return *found->second;
    // The adapter takes ownership through AddBlock, and the returned reference lives only as long
    // as that block does.
    std::unique_ptr<Block> block(new DigitalOutputs());
    return static_cast<DigitalOutputs &>(adapter.AddBlock(std::move(block)));
}

DigitalOutputs::~DigitalOutputs()
{
    if (!adapter_)
        return;
    // Both hooks of each link capture this object, so they are cleared here before it goes away.
    Outputs().erase(adapter_);
    for (uint32_t link = 0; link < 2; link++) {
        adapter_->Registers().ClearBehaviour(kCodecData[link]);
        adapter_->Registers().ClearBehaviour(kCodecCommand[link]);
    }
}

void DigitalOutputs::Attach(Adapter &adapter)
{
    adapter_ = &adapter;
    Outputs()[&adapter] = this;
    for (uint32_t link = 0; link < 2; link++) {
        adapter.Registers().SetReadHook(kCodecData[link],
                                        [this, link](uint32_t, uint32_t) { return CodecWord(link); });
        adapter.Registers().SetWriteHook(kCodecCommand[link], [this, link](RegisterWrite &w) {
            // A command on either link starts the busy time on link 0's command register. For link
            // 0 the busy bit also goes into the value being written, which would otherwise store
            // without it.
            adapter_->Registers().SetBusy(kCodecCommand[0], 0x8, kCodecCommandTicks);
            if (link == 0)
                w.next |= 0x8;
        });
    }
}

uint32_t DigitalOutputs::CodecWord(uint32_t link) const
{
    // The top byte of the select register picks one of the link's words, so 0x02000000 reads word
    // 2, the companion.
    const uint32_t selector = adapter_->Registers().Peek(kCodecSelect[link]) >> 24;
    return words_[link][selector];
}

void DigitalOutputs::SetStreamFormat(uint32_t link, uint32_t format, uint32_t companion)
{
    words_[link & 1][1] = format;
    words_[link & 1][2] = companion;
}

void DigitalOutputs::ChangeCodecFormat(uint32_t link, uint32_t format, uint32_t companion)
{
    // The words change before the event bit and the interrupt, so a handler that reads them sees
    // the new format. The status is ORed, which keeps the other link's pending event.
    SetStreamFormat(link, format, companion);
    RegisterFile &r = adapter_->Registers();
    r.Poke(kAudioEventStatus, r.Peek(kAudioEventStatus) | (link & 1 ? 1u << 26 : 1u << 25));
    adapter_->RaiseInterrupt(kAudioInterruptBit);
}

void DigitalOutputs::SetCodecWord(uint32_t link, uint8_t selector, uint32_t value)
{
    words_[link & 1][selector] = value;
}

} // namespace simhw
