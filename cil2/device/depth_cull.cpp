// The depth-culling control block: two culling levels decided from the
// depth-stencil inputs and the options that switch each level, written as
// masked register writes between the device's target and depth flushes.
#include <cstring>

#include "device/device.h"
#include "device/draw_state.h"

namespace
{

// Turns a packed key of depth and stencil inputs, the device's options and its chip revision into
// a fixed-size run of register writes. LayOut first writes the headers, masks and device command
// words and leaves the value words 0; cilEmitFixedStateBlock then sets single bits in those value
// words in place. Level 1 is settled first, then level 2, and the closing steps read back bits set
// earlier, so the order of the sections matters. The level decisions are also left in a flags word
// for the caller.
constexpr uint32_t Header(uint32_t block, uint32_t reg, uint32_t count)
{
    // The field holds count - 1, so count must be at least 1. Header(7, 0, 2) gives 0x25011C01.
    return 0x25000000u | (count - 1) << 16 | block << 10 | reg << 2 | 1;
}

// Value words of the block.
enum : uint32_t {
    // After a header each register takes a value dword, then its mask dword. The header at 12
    // covers two registers, so their values sit at 13 and 15 and their masks at 14 and 16.
    kV5 = 1,
    kV6 = 4,
    kV65 = 9,
    kV70a = 13,
    kV70b = 15,
    kV74 = 20,
    kV7A = 23,
    kV78 = 26,
    kV1Aa = 30,
    kV1Ab = 32,
};

bool Bit(uint32_t word, uint32_t n)
{
    return (word >> n & 1) != 0;
}
void AssignBit(uint32_t &word, uint32_t n, bool on)
{
    word = on ? word | 1u << n : word & ~(1u << n);
}

void LayOut(uint32_t *b, const __CilDevice *device, bool chip14)
{
    // The device's command words 1408, 1803, 1804, 1808, 1C03 and 1C04
    // (its table is filled at creation).
    static const uint32_t kNone[29] = {};
    // The highest index read below is 28, so a shorter table is replaced by zeros.
    const uint32_t *cmd = device->regDefaultCount >= 29 ? device->regDefaults : kNone;
    std::memset(b, 0, kCilDepthCullDwords * sizeof *b);
    b[0] = Header(5, 0x00, 1), b[2] = 0x18;
    // Chip 14's mask adds bits 22 to 25, which only its branch of level 1 assigns. A newly
    // assigned value bit needs its mask bit here too.
    b[3] = Header(6, 0x00, 1), b[5] = chip14 ? 0x3ED81B1 : 0x2D81B1;
    b[6] = cmd[21], b[7] = cmd[24];
    b[8] = Header(6, 0x05, 1), b[10] = 0xE;
    b[11] = cmd[22];
    b[12] = Header(7, 0x00, 2), b[14] = 0x100010, b[16] = 0x20000;
    b[17] = cmd[25], b[18] = cmd[28];
    b[19] = Header(7, 0x04, 1), b[21] = 0xFF00CF;
    b[22] = Header(7, 0x0A, 1), b[24] = 1;
    b[25] = Header(7, 0x08, 1), b[27] = 1;
    b[28] = cmd[26];
    b[29] = Header(22, 0x1A, 2), b[31] = 0x20, b[33] = 0x1FF;
}

} // namespace

void cilEmitFixedStateBlock(uint32_t *r, __CilDevice *device)
{
    const uint32_t chip = cilDeviceChipCode(device);
    const bool chip14 = chip == kCilChip14, chip16 = chip == kCilChip16;
    const uint32_t chipFlags = device->chip ? device->chip->revisionBit : 0;
    const CilRegOptions &o = device->options;
    LayOut(r, device, chip14);
    uint8_t key[8];
    // The key shares the buffer with the block and is read after LayOut, so it must lie outside
    // the dwords LayOut clears.
    std::memcpy(key, r + kCilDepthCullKey, sizeof key);
    const uint32_t a = key[0], b = key[1];
    // Assembled low byte first: C(17), for example, is bit 1 of key[4].
    const uint32_t c = uint32_t(key[2]) | uint32_t(key[3]) << 8 | uint32_t(key[4]) << 16 | uint32_t(key[5]) << 24;
    const auto B = [b](uint32_t n) { return Bit(b, n); };
    const auto C = [c](uint32_t n) { return Bit(c, n); };
    uint32_t &v5 = r[kV5], &v6 = r[kV6], &v65 = r[kV65], &v70a = r[kV70a], &v70b = r[kV70b], &v74 = r[kV74],
             &v7a = r[kV7A], &v78 = r[kV78], &v1aa = r[kV1Aa], &v1ab = r[kV1Ab];
    uint32_t &out = r[kCilDepthCullFlags];
    out = 0;

    // Which tests can reject before shading.
    const bool w1 = (!B(1) && C(6)) || (!B(2) && C(7));
    bool w2 = true, w3 = true;
    if (!B(1))
        w2 = C(8), w3 = C(10);
    if (!B(2))
        w2 = w2 && C(9), w3 = w3 && C(11);
    // Equivalent to C(4) clear and either w2, or w3 with B(0) clear.
    const bool f = !(C(4) || (!w2 && (!w3 || B(0))));
    const bool g = f && w3;
    AssignBit(out, 2, f);
    AssignBit(out, 3, g);

    // Level 1.
    if (o.QxGDW_ZL1Enable) {
        AssignBit(v6, 0, a != 0);
        if (f) {
            AssignBit(v6, 7, true);
            AssignBit(v6, 8, false);
        } else {
            // Bit 8 ends up clear in both branches; it is set further down only when d and e both
            // hold on a chip other than 14.
            AssignBit(v6, 8, false);
            AssignBit(v6, 7, !(w1 || w3));
        }
        AssignBit(v6, 15, B(6) && C(2));
        AssignBit(v6, 18, B(3));
        AssignBit(v6, 16, o.QxGDW_ZL1EndPipe & 1);
        bool k;
        if (chip14) {
            // The first match wins: with C(17) and C(18) both set the mode is 2, stored as
            // 0x800000.
            const uint32_t mode = C(17) ? 2 : C(18) ? 3 : (!C(1) && !C(2) && a == 0) ? 0 : 1;
            v6 = (v6 & ~(3u << 22)) | mode << 22;
            AssignBit(v6, 24, C(16));
            const uint32_t h = c >> 19 & 3;
            // When h is 2, bit 25 keeps the 0 from LayOut.
            if (h != 2)
                AssignBit(v6, 25, g ? h == 0 : (h & 1) != 0);
            // Overrides bits 24 and 15 assigned above, so it has to follow them.
            if (g) {
                AssignBit(v6, 24, false);
                AssignBit(v6, 15, true);
            }
            AssignBit(v65, 1, C(0) && B(6) && C(3));
            AssignBit(v65, 2, C(0) && B(6) && (C(3) || C(4)));
            k = C(0) && (v65 & 0xE) != 0;
        } else {
            AssignBit(v65, 1, B(6) && (C(3) || (C(4) && (C(12) || a != 0))));
            AssignBit(v65, 2, B(6) && (C(3) || C(4)));
            AssignBit(v65, 3, B(6) && C(4));
            k = (v65 & 0xE) != 0;
        }
        AssignBit(v5, 3, k);
        AssignBit(v6, 21, B(6) && C(0));
    } else {
        AssignBit(v6, 15, false);
        AssignBit(v6, 21, false);
        AssignBit(v5, 3, false);
        v65 &= ~0xEu;
        AssignBit(v6, 16, o.QxGDW_ZL1EndPipe & 1);
    }

    // Level 2: D keeps it off, E turns it on.
    bool d, e;
    if (!o.QxGDW_ZL2Enable) {
        d = true, e = false;
    } else if (o.QxGDW_ForceZL2) {
        d = false, e = true;
    } else {
        // With B(3) clear the inner comparison reduces to a != 0: a = 1 with C(4) set gives d true
        // and e false.
        d = B(3) || (B(3) != (a != 0) && (C(4) || w1));
        e = !d;
        // The one case where d and e both hold, possible on chips 14 and 16 only. Option value 1
        // allows it outright, 0x40000000 only while B(7) is clear.
        if ((chip14 || chip16) && d && !B(3) && C(14) && !f)
            e = o.QxGDW_ZL2ZL3BothEnable == 1 || (o.QxGDW_ZL2ZL3BothEnable == 0x40000000 && !B(7));
    }
    AssignBit(out, 0, e);
    AssignBit(out, 1, d);

    const bool t1 = e && B(4) && C(2), t2 = e && B(4) && C(0), t3 = e && B(5) && C(1);
    AssignBit(v70a, 4, t1);
    AssignBit(v70a, 20, t2);
    AssignBit(v70b, 17, t3);
    AssignBit(v74, 6, d);
    const bool r1 = (t1 || t2) && (C(3) || C(4));
    const bool r2 = (t1 || t2) && (C(3) || (C(4) && C(12)));
    if (chip14) {
        AssignBit(v74, 0, e);
        AssignBit(v70b, 17, t3 && d);
        AssignBit(v74, 2, r1);
        AssignBit(v74, 1, r2);
        AssignBit(v74, 3, B(4) && C(4));
        AssignBit(v74, 16, B(5) && C(5));
        AssignBit(v74, 17, B(5) && w1);
    } else if (e && d) {
        AssignBit(v74, 7, true);
        AssignBit(v74, 2, r1);
        AssignBit(v74, 1, r2);
        AssignBit(v74, 16, t3 && C(5));
        AssignBit(v74, 3, false);
        AssignBit(v74, 17, false);
    } else {
        AssignBit(v74, 7, false);
        AssignBit(v74, 2, r1);
        AssignBit(v74, 1, r2);
        AssignBit(v74, 3, t2 && C(4));
        AssignBit(v74, 16, t3 && C(5));
        AssignBit(v74, 17, t3 && w1);
    }

    // 0x100 is the revision bit of chip 13, revision 0, which ties the two bits whatever C(15)
    // says.
    const bool stencilTied = (chipFlags & 0x100) || !C(15);
    if (stencilTied && Bit(v74, 17))
        AssignBit(v74, 16, true);
    if (!Bit(v74, 16) && !Bit(v74, 17) && !C(12))
        AssignBit(v70b, 17, false);
    // Chip 14 sets bits 3, 16 and 17 of v74 without asking for e, so e is tested here. Both v6
    // bits are taken before the next section changes v74.
    const bool j = (v74 & 0xE) != 0 && (!chip14 || e);
    AssignBit(v6, 4, (Bit(v74, 16) || Bit(v74, 17)) && (!chip14 || e));
    AssignBit(v6, 19, j);

    if (d) {
        const bool u1 = B(4) && C(2), u2 = B(4) && C(0);
        AssignBit(v1aa, 5, u1);
        AssignBit(v1ab, 0, u2);
        AssignBit(v1ab, 4, B(5) && C(1));
        AssignBit(v1ab, 2, (u1 || u2) && (C(3) || C(4)));
        AssignBit(v1ab, 1, (u1 || u2) && (C(3) || (C(4) && C(12))));
        AssignBit(v1ab, 3, Bit(v1ab, 0) && C(4));
        AssignBit(v1ab, 5, Bit(v1ab, 4) && C(5));
        AssignBit(v1ab, 6, Bit(v1ab, 4) && w1);
        if (stencilTied && Bit(v1ab, 6))
            AssignBit(v1ab, 5, true);
        if (!Bit(v1ab, 5) && !Bit(v1ab, 6) && !C(12))
            AssignBit(v1ab, 4, false);
        AssignBit(v74, 20, Bit(v1ab, 2));
        AssignBit(v74, 21, Bit(v1ab, 1));
        AssignBit(v74, 22, Bit(v1ab, 3));
        AssignBit(v74, 23, Bit(v1ab, 6));
        if (!chip14)
            AssignBit(v74, 0, Bit(v1ab, 5));
        // With e off, the low bits of v74 repeat the copies just placed in its upper bits.
        if (!e) {
            AssignBit(v74, 2, Bit(v74, 20));
            AssignBit(v74, 1, Bit(v74, 21));
            AssignBit(v74, 3, Bit(v74, 22));
            if (!chip14) {
                AssignBit(v74, 16, Bit(v74, 0));
                AssignBit(v74, 17, Bit(v74, 23));
            }
        } else if (!chip14) {
            if (!Bit(v1ab, 3))
                AssignBit(v1ab, 0, false);
            // Only chip 16 gets here, so 0x30000 selects its revisions 0 and 1; later ones lose
            // these bits.
            if (!(chipFlags & 0x30000)) {
                v74 &= ~(3u << 20);
                v1ab &= ~7u;
            }
            AssignBit(v70b, 17, Bit(v70b, 17) && C(12));
            AssignBit(v74, 16, Bit(v74, 16) && Bit(v70b, 17));
            AssignBit(v6, 8, true);
            if ((chipFlags & 0x30000) && Bit(v1ab, 5))
                AssignBit(v74, 16, true);
            // Bit 16 may have changed since v6 bit 4 was first derived, so that bit is worked out
            // again.
            AssignBit(v6, 4, Bit(v74, 16) || Bit(v74, 17));
        }
    } else {
        v74 &= ~(0xFu << 20);
        if (!chip14)
            AssignBit(v74, 0, false);
        AssignBit(v1aa, 5, false);
        v1ab &= ~0x7Fu;
    }

    // Both summaries combine the final bits of the two paths, so they must come after every step
    // that clears one.
    const bool late = Bit(v70b, 17) || Bit(v1ab, 4);
    AssignBit(v6, 5, late);
    const bool early = t1 || t2 || Bit(v1aa, 5) || Bit(v1ab, 0);
    AssignBit(v7a, 0, early);
    AssignBit(v1ab, 7, early);
    AssignBit(v1ab, 8, late);
    AssignBit(v78, 0, late);
}
