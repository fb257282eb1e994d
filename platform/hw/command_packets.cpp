// The engine's decoder of the packet vocabulary. It is written apart from the
// driver's builders on purpose: a header the driver writes that this table
// does not know shows up as an engine fault.
#include "sim/command_engine.h"
#include "engine_2d_forms.h"

namespace simhw
{

const char *PacketKindName(PacketKind kind)
{
    switch (kind) {
    case PacketKind::Null:
        return "null";
    case PacketKind::Skip:
        return "skip";
    case PacketKind::Indirect:
        return "indirect";
    case PacketKind::RingStart:
        return "ring-start";
    case PacketKind::RegisterWrite:
        return "register-write";
    case PacketKind::StateAddress:
        return "state-address";
    case PacketKind::Copy:
        return "copy";
    case PacketKind::Bracket:
        return "bracket";
    case PacketKind::Flush:
        return "flush";
    case PacketKind::MemoryWrite:
        return "memory-write";
    case PacketKind::SyncToken:
        return "sync-token";
    case PacketKind::StateWord:
        return "state-word";
    case PacketKind::Unit:
        return "unit";
    case PacketKind::Blit:
        return "blit";
    case PacketKind::EngineFence:
        return "engine-fence";
    case PacketKind::InlineData:
        return "inline-data";
    case PacketKind::Report:
        return "report";
    case PacketKind::StreamOut:
        return "stream output";
    case PacketKind::Debug:
        return "debug";
    case PacketKind::Predication:
        return "predication";
    case PacketKind::Range:
        return "range";
    case PacketKind::Draw:
        return "draw";
    case PacketKind::CounterWrite:
        return "counter-write";
    case PacketKind::CounterSelect:
        return "counter-select";
    case PacketKind::DisplayWrite:
        return "display-write";
    case PacketKind::FlipWait:
        return "flip-wait";
    case PacketKind::ClearDraw:
        return "clear-draw";
    case PacketKind::SyncWait:
        return "sync-wait";
    }
    return "?";
}

bool PacketDwordsFromCount(PacketInfo *info, uint32_t countWord)
{
    if (!info->countWord)
        return true;
    // The count of the data dwords is the low 26 bits.
    if ((countWord & 0xFC000000u) != 0x14000000u)
        return false;
    info->dwords = info->countWord + 1 + (countWord & 0x3FFFFFF);
    return true;
}

bool DecodePacket(uint32_t header, PacketInfo *info)
{
    info->countWord = 0;
    auto set = [info](PacketKind kind, uint32_t dwords) {
        info->kind = kind;
        info->dwords = dwords;
        return true;
    };
    const uint32_t top = header >> 24;
    switch (header) {
    case 0x00000000:
        return set(PacketKind::Null, 1);
    case 0x2C000000:
        return set(PacketKind::RingStart, 4);
    case 0x34000000:
    case 0x34000002:
        return set(PacketKind::Bracket, 1);
    case 0x18000080:
    case 0x18000100:
    case 0x18040000:
        return set(PacketKind::Flush, 1);
    case 0x4200D801:
    case 0x42005801:
        return set(PacketKind::MemoryWrite, 4);
    case 0x43205800:
        return set(PacketKind::StateWord, 1);
    // 2D commands: fill (destination, surface word, position, size) and
    // copy (destination, surface, source, surface, two positions, size).
    case 0x11F0A780:
        return set(PacketKind::Blit, 5);
    case 0x11CCB100:
    case 0x11CCB110:
        return set(PacketKind::Blit, 8);
    // The copy over the surface registers 0x6830-0x683C (source position,
    // destination position, size).
    case 0x11CC2100:
        return set(PacketKind::Blit, 4);
    // The counter write (a 64-bit counter value at the address) and the
    // counter selects.
    case 0x4D012800:
        return set(PacketKind::CounterWrite, 2);
    case 0x4800A800:
    case 0x4810A800:
        return set(PacketKind::CounterSelect, 1);
    // The surround forms of the present's fill, copy and keyed copy.
    case 0x59F0A780:
        return set(PacketKind::Blit, 5);
    case 0x59CCB100:
    case 0x59CCB110:
        return set(PacketKind::Blit, 8);
    case 0x18000004:
    case 0x18000008:
        return set(PacketKind::FlipWait, 1);
    // The word that closes a device's start-up stream.
    case 0x4880F400:
        return set(PacketKind::StateWord, 1);
    // The clear draw: one dword, the rectangle and values are registers.
    case 0xD4401001:
        return set(PacketKind::ClearDraw, 1);
    default:
        break;
    }
    // Uploads over the destination registers: host data ([two clip words],
    // destination position, size, 0x14000000 + n, then n data dwords) and
    // the staged copy ([clip words], position, size, rows, source, pitches).
    detail::RegisterUpload upload;
    if (detail::DecodeRegisterUpload(header, &upload)) {
        const uint32_t clip = upload.clipped ? 2 : 0;
        if (upload.expand) {
            info->countWord = 6;
            return set(PacketKind::Blit, 7);
        }
        if (upload.staged)
            return set(PacketKind::Blit, 6 + clip);
        info->countWord = 3 + clip;
        return set(PacketKind::Blit, 4 + clip);
    }
    // Memory write (address, value low, value high; unit code in bits
    // 10-14) and the engine fence or wait of the same family (no address).
    if ((header & 0xFFBF03FF) == 0x43000001)
        return set(PacketKind::MemoryWrite, 4);
    if ((header & 0xFFFF83FF) == 0x43000000)
        return set(PacketKind::EngineFence, 4);
    if ((header & 0xFFFFFC00) == 0x41440000)
        return set(PacketKind::InlineData, 2 + (header & 0x3FF) + 1);
    // Text composition on 1-bit surfaces: operation in bits 24-25, the
    // rectangle count in bits 16-23; source, destination, the two pitches,
    // then three dwords per rectangle.
    if ((header & 0xFC00FFFF) == 0x38000000)
        return set(PacketKind::Blit, 4 + 3 * ((header >> 16) & 0xFF));
    // The 2D fill and copies with any raster operation in bits 16-23 (in
    // both forms), and the rotated copies with their clip rectangle.
    const uint32_t plain2d = top == 0x59 ? header - 0x48000000 : header;
    if ((plain2d >> 24) == 0x11) {
        const uint32_t low = plain2d & 0xFFFF;
        if (low == 0xA780)
            return set(PacketKind::Blit, 5);
        if (low == 0xB100 || low == 0xB110)
            return set(PacketKind::Blit, 8);
        // GDI's forms: the fill and the copies over the surface registers,
        // and the copies that carry their surfaces (plain, transparent,
        // blended with a constant or per-pixel alpha).
        const bool gdiVariant = (low & 0xFF) == 0 || (low & 0xFF) == 0x10 || (low & 0xFF) == 0x1 ||
                                (low & 0xFF) == 0x2;
        if (top == 0x11 && low == 0x2780)
            return set(PacketKind::Blit, 3);
        if (top == 0x11 && (low & 0xFF00) == 0x2100 && gdiVariant)
            return set(PacketKind::Blit, 4);
        if (top == 0x11 && (low & 0xFF00) == 0x3100 && gdiVariant)
            return set(PacketKind::Blit, 8);
        if (detail::IsRotatedCopy(header))
            return set(PacketKind::Blit, (low & 0x60) == 0x60 ? 10 : 8);
    }
    // The stream-output unit's words before the reports and predication
    // words they share the top byte with.
    if (header == 0x51008000 || header == 0x51408000 || header == 0x51C08000 || header == 0x51472C00 ||
        (header & 0xFFFFFFF3) == 0x5107AC00 || (header & 0xFFFFFFF3) == 0x5102AC00)
        return set(PacketKind::StreamOut, 2);
    if (top == 0x51 && (header & 0x00800000))
        return set(PacketKind::Predication, 2);
    if (top == 0x51)
        return set(PacketKind::Report, 2);
    // Display writes: bit 0, with bit 2 or 3 latched at IGA1's or IGA2's blank.
    if (top == 0x61 && ((header & 0xFFFF) == 0x0001 || (header & 0xFFFF) == 0x0005 || (header & 0xFFFF) == 0x0009))
        return set(PacketKind::DisplayWrite, 2);
    // The debug channel's analyser words {header, data} and its longest
    // trigger word: recorded.
    if (top == 0x48 || top == 0x49)
        return set(PacketKind::Debug, 2);
    if (top == 0x57)
        return set(PacketKind::Debug, 4);
    if (top == 0x56)
        return set(PacketKind::Range, 3);
    // The video engine's sync wait: register index in bits 19-21, the value.
    if ((header & 0xFFC7FFFF) == 0x19000000)
        return set(PacketKind::SyncWait, 2);
    // Draw: class in bits 22-25, edge flags bit 5, index format bits 2-4,
    // flat bit 1; start, count, instances.
    if ((header & 0xFC3FFFC1) == 0x08000001)
        return set(PacketKind::Draw, 4);
    // The draw family: topology in bits 22-25, kind in bits 2-4, flags in
    // bits 1 and 21. Kinds 3, 5 and 6 carry start and count, and with bit 0
    // the instances word; kinds 1 and 2 carry their index count in bits
    // 5-20 and the indices (two 16-bit per dword, or one 32-bit) after the
    // header. The texture-compression draw 0x8900000D is one of them.
    if ((header & 0xFC000000) == 0x88000000) {
        const uint32_t kind = (header >> 2) & 7;
        if ((kind == 3 || kind == 5 || kind == 6) && (header & 0x001FFFE0) == 0)
            return set(PacketKind::Draw, 3 + (header & 1));
        // Kind 7 draws what the count registers name: {header, 0, 0}.
        if (kind == 7 && (header & 0x001FFFE1) == 0)
            return set(PacketKind::Draw, 3);
        if ((kind == 1 || kind == 2) && (header & 1) == 0) {
            const uint32_t n = (header >> 5) & 0xFFFF;
            return set(PacketKind::Draw, 1 + (kind == 1 ? (n + 1) / 2 : n));
        }
    }
    if ((header & 0xFFC00000) == 0x00400000)
        return set(PacketKind::Skip, (header & 0x3FFFFF) + 1);
    if ((header & 0xFF800003) == 0x20000000)
        return set(PacketKind::Indirect, 2);
    if ((top == 0x24 || top == 0x25) && !(header & 0x8000)) {
        uint32_t count = header & 2 ? ((header >> 16) & 0x1F) + 1 : ((header >> 16) & 0xFF) + 1;
        return set(PacketKind::RegisterWrite, 1 + count * (header & 1 ? 2 : 1));
    }
    // The 0x8e00 generation's single register write {header, value}.
    if (top == 0x90)
        return set(PacketKind::RegisterWrite, 2);
    // Counter samples (kind and index, or the chip-14 counter and half):
    // the counter value at the address, as the counter write.
    if ((header & 0xFFFF801F) == 0x4D000000 || (header & 0xFFFF83FA) == 0x4D140000)
        return set(PacketKind::CounterWrite, 2);
    // The register stores of the stream-output bookkeeping: the scratch
    // words and the slots' filled sizes.
    if (header == 0x4D010190 || header == 0x4D010004 || (header >= 0x4D012D44 && header <= 0x4D012D50 && !(header & 3)))
        return set(PacketKind::StreamOut, 2);
    if (top == 0x28 || top == 0x29 || top == 0x4C || top == 0x4D)
        return set(PacketKind::StateAddress, 2);
    if ((header >> 26) == 0xC && !(header & 0xB))
        return set(PacketKind::Copy, 3);
    if ((header & 0xFFE00000) == 0x44000000)
        return set(PacketKind::SyncToken, 1);
    if (top == 0x54)
        return set(PacketKind::StateWord, 1);
    if (top == 0x55)
        return set(PacketKind::Unit, 2);
    return false;
}

} // namespace simhw
