// The VC-1 bit reader: a 64-bit window loaded a byte at a time, the slice's
// last byte contributing only its data bits.
#include "decode/vc1_bits.h"

// Serves bits from a 64-bit window whose top end is the next data: vc1BitRefill shifts out what
// was read and appends bytes below, and vc1ReadBits and vc1ReadVlc advance 'position' through it.
// Initialisation must come first, as it clears the short mark that later reads only ever set.
// Stripping the stop bit edits either the slice's end or the window, depending on whether the last
// byte is already loaded.
void vc1BitInit(Vc1BitReader *r, const uint8_t *start, uint32_t bytes)
{
    *r = {};
    r->next = start;
    r->end = start + bytes;
    r->lastBits = 8;
    vc1BitRefill(r);
}

void vc1BitRefill(Vc1BitReader *r)
{
    // Bits already read leave the window first.
    if (r->position) {
        r->window = r->position >= 64 ? 0 : r->window << r->position;
        r->valid = uint8_t(r->valid - r->position);
        r->position = 0;
    }
    // Up to 56 valid bits leave room for a whole byte. The loop ends with at least 57 valid bits
    // unless the slice is used up, enough for a read of 32.
    while (r->valid <= 56 && r->next < r->end) {
        const bool last = r->next + 1 == r->end;
        const uint32_t count = last ? r->lastBits : 8;
        const uint64_t bits = uint64_t(*r->next++) >> (8 - count);
        r->window |= bits << (64 - r->valid - count);
        r->valid = uint8_t(r->valid + count);
    }
}

uint32_t vc1ReadBits(Vc1BitReader *r, uint32_t n)
{
    if (n == 0)
        return 0;
    if (r->position + n > r->valid)
        vc1BitRefill(r);
    // With 3 bits left, a read of 5 answers 31 and leaves the position alone.
    if (n > 32 || r->position + n > r->valid) {
        r->shortRead = true;
        return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    }
    const uint32_t value = uint32_t((r->window << r->position) >> (64 - n));
    r->position = uint8_t(r->position + n);
    r->consumed += n;
    if (r->position >= 32)
        vc1BitRefill(r);
    return value;
}

uint64_t vc1BitsLeft(const Vc1BitReader *r)
{
    uint64_t left = uint64_t(r->valid - r->position);
    if (r->next < r->end)
        left += uint64_t(r->end - r->next - 1) * 8 + r->lastBits;
    return left;
}

bool vc1StripTrailingBits(Vc1BitReader *r)
{
    if (r->valid == r->position && r->next == r->end)
        return true; // nothing to strip
    // The lowest set bit is the stop bit. For 0x60 that is bit 5, which leaves the two data bits
    // above it.
    const uint8_t lastByte = r->end[-1];
    if (lastByte == 0)
        return false;
    uint32_t p = 0;
    while (p < 7 && !((lastByte >> p) & 1))
        p++;
    if (r->next == r->end) {
        // Every byte is in the window: the stop bit and what follows go.
        const uint32_t drop = p + 1;
        r->valid = uint8_t(r->valid - drop);
        r->window &= r->valid ? ~uint64_t(0) << (64 - r->valid) : 0;
        return true;
    }
    // A last byte of 0x80 holds no data, and lastBits cannot express 0, so the byte itself is
    // dropped.
    if (p == 7) {
        r->end--;
        r->lastBits = 8;
    } else {
        r->lastBits = uint8_t(7 - p);
    }
    return true;
}

int32_t vc1ReadVlc(Vc1BitReader *r, const Vc1VlcTable &table)
{
    if (r->position + table.longest > r->valid)
        vc1BitRefill(r);
    // Bits past the valid ones read as 0.
    const uint32_t available = uint32_t(r->valid - r->position);
    uint64_t peek = (r->window << r->position) >> (64 - table.longest);
    if (available < table.longest)
        peek &= ~((uint64_t(1) << (table.longest - available)) - 1);
    if (table.lookup) {
        const uint32_t hit = table.lookup[peek];
        // A code longer than the bits left falls through to the walk, which sets the short mark.
        if (hit && (hit >> 8) <= available) {
            vc1ReadBits(r, hit >> 8);
            return int32_t(hit & 0xFF);
        }
    }
    for (uint32_t i = 0; i < table.count; i++) {
        const Vc1VlcEntry &e = table.entries[i];
        if ((peek >> (table.longest - e.length)) != e.code)
            continue;
        if (e.length > available) {
            r->shortRead = true;
            return -1;
        }
        vc1ReadBits(r, e.length);
        return e.value;
    }
    // The slice ended inside a code when what is left begins one.
    for (uint32_t i = 0; i < table.count && available < table.longest; i++) {
        // With the bits 10 left and a code 101 in the table, the two leading bits agree, so this
        // is a shortage and not an invalid code.
        const Vc1VlcEntry &e = table.entries[i];
        if (e.length > available &&
            (e.code >> (e.length - available)) == (peek >> (table.longest - available))) {
            r->shortRead = true;
            break;
        }
    }
    return -1;
}
