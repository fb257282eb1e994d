// The chip-14 XRGB packing decision.
#include "state/xrgb_packing.h"

#include "clear/clear.h"
#include "device/device.h"

namespace
{

// Works out whether XRGB packing is on for a draw and writes four command dwords only when the
// answer differs from the last update. The record carries the state from call to call: the front
// end sets next, and the result goes back into previous and next and into the device's
// fastClearMode.
constexpr uint32_t kPackingBit = 0x8000000; // reg 22.01 bit 27

} // namespace

void cilUpdateXrgbPacking(CilXrgbPacking *record, uint32_t **cursor, __CilDevice *device,
                          const CilXrgbTargets *targets)
{
    if (!record || !cursor || !*cursor || !device || cilDeviceChipCode(device) != 14 ||
        !device->options.QxGDW_XRGBPacking)
        return;
    CilView *const *views = targets ? targets->views : nullptr;
    const uint32_t count = targets && targets->views ? targets->count : 0;
    const uint8_t before = record->previous;
    // The decision bit comes from the last update, never from next: previous 0x82 with next 0x03
    // gives 0x83, and the class change then leads to ask().
    uint8_t state = static_cast<uint8_t>((record->next & ~kCilPackOn) | (before & kCilPackOn));
    auto ask = [&] {
        const bool on = resSelectPackingC14(0, device, views, count, cursor) != 0;
        state = static_cast<uint8_t>(on ? state | kCilPackOn : state & ~kCilPackOn);
    };
    if ((record->next & ~kCilPackOn) != (before & ~kCilPackOn)) {
        if (record->next & (kCilPackForced | kCilPackRequested)) {
            resSelectPackingC14(1, device, views, count, cursor);
            state |= kCilPackOn;
        } else if ((record->next & 0xF) > 4) {
            state &= static_cast<uint8_t>(~kCilPackOn);
        } else {
            ask();
        }
    } else if ((before & kCilPackOn) && record->pending) {
        ask();
    }
    if ((state ^ before) & kCilPackOn) {
        uint32_t *&at = *cursor;
        const uint32_t words[4] = {0x54005803, 0x25005805, state & kCilPackOn ? kPackingBit : 0, kPackingBit};
        for (uint32_t k = 0; k < 4; k++)
            record->words[k] = at[k] = words[k];
        at += 4;
    }
    // Equal bytes keep the next update from deciding again unless next is written or pending is
    // set.
    record->previous = record->next = state;
    device->fastClearMode = state & kCilPackOn ? 1 : 0;
}
