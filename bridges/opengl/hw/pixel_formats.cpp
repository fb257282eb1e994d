// The internal pixel-format list. It is generated, not stored: each group
// is the mixed-radix product of six axes (base, multisampling, depth and
// stencil, accumulation, colour layout, buffering), axis 0 the most
// significant; an axis's option table starts with a mask record whose 0xFF
// bytes mark what the axis writes.
#include "hw/pixel_formats.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "hw/driver.h"
#include "wgl/wgl.h"

// Builds the process-wide list of pixel formats and answers queries from it. For each group,
// MakeAxis turns a fill function into options plus a byte mask, and Generate merges one option per
// axis into every record. The build counts first, allocates once, then fills the same memory, with
// accelerated records ahead of the others. Accelerated records are numbered at once, while the
// others wait for __glHwNumberPixelFormats. Describing a format builds the list if there is none,
// and the layer-plane table is reset with each build.
__GlPixelFormatList __glPixelFormatList;
__GlLayerPlaneRow __glLayerPlaneTable[4];

namespace
{

// An option table: the mask record, then the options.
struct Axis {
    __GlPixelFormat mask;
    std::vector<__GlPixelFormat> options;
};

// Fills the fields an axis writes; called once with the marker 0xFF bytes
// on the mask record and once per option with its values.
template <typename F> Axis MakeAxis(size_t count, F fill)
{
    // The mask starts empty and gathers the bytes of all options, so a byte written by just one
    // option is still copied for the others, with the zero they hold there.
    Axis axis;
    std::memset(&axis.mask, 0, sizeof axis.mask);
    // The mask: every byte an option may change. The fill writes the option's
    // values into a zero record and into a 0x5A record; bytes that differ
    // from the fill's background in either are the axis's.
    for (size_t i = 0; i < count; i++) {
        // Two backgrounds are needed because a written value can equal one of them. A written 0
        // reads 0 in both copies and is marked; an untouched byte reads 0x00 in one and 0x5A in
        // the other and is not. Fills must therefore store fixed values and not read the record.
        __GlPixelFormat a, b;
        std::memset(&a, 0x00, sizeof a);
        std::memset(&b, 0x5A, sizeof b);
        fill(i, &a);
        fill(i, &b);
        const auto *pa = reinterpret_cast<const uint8_t *>(&a);
        const auto *pb = reinterpret_cast<const uint8_t *>(&b);
        auto *pm = reinterpret_cast<uint8_t *>(&axis.mask);
        for (size_t k = 0; k < sizeof a; k++)
            if (pa[k] == pb[k])
                pm[k] = 0xFF;
        __GlPixelFormat option;
        std::memset(&option, 0, sizeof option);
        fill(i, &option);
        axis.options.push_back(option);
    }
    return axis;
}

Axis BaseAxis(uint8_t pixelType)
{
    // The zeros are stored explicitly so that these bytes enter the mask and belong to this axis.
    return MakeAxis(1, [pixelType](size_t, __GlPixelFormat *r) {
        r->pfd.nSize = sizeof(PIXELFORMATDESCRIPTOR);
        r->pfd.nVersion = 1;
        r->pfd.iPixelType = pixelType;
        r->pfd.cAuxBuffers = 0;
        r->pfd.iLayerType = PFD_MAIN_PLANE;
        r->pfd.bReserved = 0;
        r->pfd.dwLayerMask = r->pfd.dwVisibleMask = r->pfd.dwDamageMask = 0;
    });
}

Axis MultisampleAxis(uint32_t family)
{
    static const uint32_t kSamples[] = {0, 2, 4, 8, 16};
    // Family 12 stops at 8 samples; other families also get 16. This scales the size of every
    // group: 4 choices instead of 5.
    return MakeAxis(family == kGlFamily12 ? 4 : 5, [](size_t i, __GlPixelFormat *r) {
        r->sampleBuffers = kSamples[i] ? 1 : 0;
        r->samples = kSamples[i];
    });
}

Axis DepthStencilAxis()
{
    return MakeAxis(2, [](size_t i, __GlPixelFormat *r) {
        r->pfd.cDepthBits = 24;
        r->pfd.cStencilBits = i ? 8 : 0;
    });
}

Axis AccumulationAxis()
{
    return MakeAxis(3, [](size_t i, __GlPixelFormat *r) {
        // The total is four equal channels: 0, 64 or 128 bits. 128 still fits the byte-sized
        // field.
        const uint8_t channel = uint8_t(i == 0 ? 0 : i == 1 ? 16 : 32);
        r->pfd.cAccumBits = uint8_t(channel * 4);
        r->pfd.cAccumRedBits = r->pfd.cAccumGreenBits = r->pfd.cAccumBlueBits = r->pfd.cAccumAlphaBits = channel;
    });
}

// Each channel is a pair of bit count and shift. In the first 32-bit row red has 8 bits at shift
// 16, green 8 at 8, blue 8 at 0 and alpha 8 at 24; the last value is the sRGB flag.
struct Colour {
    uint8_t bits, r, rs, g, gs, b, bs, a, as, srgb;
};
Axis ColourAxis(const std::vector<Colour> &colours)
{
    return MakeAxis(colours.size(), [colours](size_t i, __GlPixelFormat *r) {
        const Colour &c = colours[i];
        r->pfd.cColorBits = c.bits;
        r->pfd.cRedBits = c.r, r->pfd.cRedShift = c.rs;
        r->pfd.cGreenBits = c.g, r->pfd.cGreenShift = c.gs;
        r->pfd.cBlueBits = c.b, r->pfd.cBlueShift = c.bs;
        r->pfd.cAlphaBits = c.a, r->pfd.cAlphaShift = c.as;
        r->srgb = c.srgb;
    });
}

// Row order decides format numbers, since records are numbered in generated order. Reordering rows
// renumbers the formats applications choose by.
const std::vector<Colour> kDesktop32 = {{32, 8, 16, 8, 8, 8, 0, 8, 24, 0},
                                        {32, 8, 16, 8, 8, 8, 0, 8, 24, 1},
                                        {32, 8, 16, 8, 8, 8, 0, 0, 0, 0},
                                        {32, 8, 16, 8, 8, 8, 0, 0, 0, 1}};
const std::vector<Colour> kDesktop16 = {{16, 5, 11, 6, 5, 5, 0, 0, 0, 0}};
// For a desktop depth not yet known: the 16-bit layout and all four 32-bit ones, with those
// lacking alpha ahead of those having it.
const std::vector<Colour> kDesktopUnknown = {{16, 5, 11, 6, 5, 5, 0, 0, 0, 0},
                                             {32, 8, 16, 8, 8, 8, 0, 0, 0, 0},
                                             {32, 8, 16, 8, 8, 8, 0, 0, 0, 1},
                                             {32, 8, 16, 8, 8, 8, 0, 8, 24, 0},
                                             {32, 8, 16, 8, 8, 8, 0, 8, 24, 1}};
const std::vector<Colour> kFloat = {{128, 32, 0, 32, 0, 32, 0, 32, 0, 0},
                                    {96, 32, 0, 32, 0, 32, 0, 0, 0, 0},
                                    {64, 16, 0, 16, 16, 16, 0, 16, 16, 0},
                                    {64, 16, 0, 16, 16, 16, 0, 0, 0, 0}};

Axis BufferingAxis(bool onScreen)
{
    // The three choices are single buffered, double buffered with swap by exchange, and double
    // buffered with swap by copy. The off-screen values differ just in lacking PFD_DRAW_TO_WINDOW
    // (0x4).
    static const DWORD kOnScreen[] = {0x8024, 0x8225, 0x8425};
    static const DWORD kOffScreen[] = {0x8020, 0x8221, 0x8421};
    return MakeAxis(3, [onScreen](size_t i, __GlPixelFormat *r) {
        r->pfd.dwFlags = onScreen ? kOnScreen[i] : kOffScreen[i];
    });
}

// One group: the product of six axes. Writes the records at 'destination'
// when given; returns the count.
uint32_t Generate(const Axis (&axes)[6], __GlPixelFormat *destination)
{
    uint32_t strides[6];
    uint32_t count = 1;
    // Strides are built from the last axis back, so buffering changes fastest. With 5 sample
    // choices and 4 colours they are 360, 72, 36, 12, 3 and 1, and the count is 360.
    for (int k = 5; k >= 0; k--) {
        strides[k] = count;
        count *= uint32_t(axes[k].options.size());
    }
    if (!destination)
        return count;
    for (uint32_t index = 0; index < count; index++) {
        __GlPixelFormat &record = destination[index];
        std::memset(&record, 0, sizeof record);
        uint32_t i = index;
        for (int k = 0; k < 6; k++) {
            // Peels off one digit per axis. With those strides, index 100 gives digits 0, 1, 0, 2,
            // 1, 1: 2 samples, no stencil, 128 accumulation bits, the second colour row and swap
            // by exchange.
            const uint32_t o = i / strides[k];
            i %= strides[k];
            const auto *mask = reinterpret_cast<const uint8_t *>(&axes[k].mask);
            const auto *option = reinterpret_cast<const uint8_t *>(&axes[k].options[o]);
            auto *out = reinterpret_cast<uint8_t *>(&record);
            // Bytes outside the mask keep what earlier axes wrote, which lets axes share the
            // record; if two masks overlapped, the later axis would win.
            for (size_t b = 0; b < sizeof record; b++)
                if (mask[b] == 0xFF)
                    out[b] = option[b];
        }
    }
    return count;
}

// The four rows pair 64 or 128 accumulation bits with single or copy-swapped buffering. Resetting
// number to 0 drops links to formats of an earlier list.
void InitLayerPlaneTable()
{
    for (int row = 0; row < 4; row++) {
        __GlLayerPlaneRow &r = __glLayerPlaneTable[row];
        r = __GlLayerPlaneRow{};
        LAYERPLANEDESCRIPTOR &l = r.lpd;
        l.nSize = sizeof(LAYERPLANEDESCRIPTOR);
        l.nVersion = 1;
        l.dwFlags = (row == 0 || row == 2) ? 0x9020 : 0x9421;
        l.iPixelType = LPD_TYPE_COLORINDEX;
        l.cColorBits = 8;
        l.cRedBits = 8;
        const uint8_t channel = row < 2 ? 16 : 32;
        l.cAccumBits = uint8_t(channel * 4);
        l.cAccumRedBits = l.cAccumGreenBits = l.cAccumBlueBits = l.cAccumAlphaBits = channel;
        l.cDepthBits = 24;
        l.cStencilBits = 8;
        l.iLayerPlane = 1;
    }
}

// Accepts one colour, depth and stencil layout without multisampling, in two accumulation sizes.
// Double buffering qualifies when it swaps by copy, so exchange formats are refused.
bool TakesOverlay(const __GlPixelFormat &r)
{
    const PIXELFORMATDESCRIPTOR &p = r.pfd;
    if (r.samples != 0 || r.srgb != 0 || p.cColorBits != 32 || p.cAlphaBits != 8 ||
        (p.cAccumBits != 64 && p.cAccumBits != 128) || p.cStencilBits != 8 || p.cDepthBits != 24)
        return false;
    return (p.dwFlags & PFD_SWAP_COPY) ||
           (!(p.dwFlags & PFD_DOUBLEBUFFER) && (p.dwFlags & PFD_SUPPORT_OPENGL));
}

} // namespace

// Call it with a null destination to size the memory, then again with the same family and depth to
// fill it. A depth other than 0, 16 or 32 yields no accelerated formats.
uint32_t __glEnumAcceleratedFormats(uint32_t family, uint32_t desktopDepth, __GlPixelFormat *destination)
{
    const std::vector<Colour> *colours = desktopDepth == 32   ? &kDesktop32
                                         : desktopDepth == 16 ? &kDesktop16
                                         : desktopDepth == 0  ? &kDesktopUnknown
                                                              : nullptr;
    if (!colours)
        return 0;
    const Axis axes[6] = {BaseAxis(PFD_TYPE_RGBA), MultisampleAxis(family), DepthStencilAxis(),
                          AccumulationAxis(), ColourAxis(*colours), BufferingAxis(true)};
    return Generate(axes, destination);
}

// The parameter order differs from the accelerated function's: destination comes first, and depth
// precedes family. Swapping the two integers would still compile.
uint32_t __glEnumOtherFormats(__GlPixelFormat *destination, uint32_t desktopDepth, uint32_t family)
{
    uint32_t count = 0;
    // On a 32-bit desktop these colour layouts are already in the accelerated group, so the
    // off-screen set is added for other depths.
    if (desktopDepth != 32) {
        const Axis axes[6] = {BaseAxis(PFD_TYPE_RGBA), MultisampleAxis(family), DepthStencilAxis(),
                              AccumulationAxis(), ColourAxis(kDesktop32), BufferingAxis(false)};
        count += Generate(axes, destination);
    }
    const Axis axes[6] = {BaseAxis(kGlPixelTypeFloat), MultisampleAxis(family), DepthStencilAxis(),
                          AccumulationAxis(), ColourAxis(kFloat), BufferingAxis(false)};
    // The floating-point group follows the off-screen one, so its records start past those already
    // written. With 5 sample choices and a 16-bit desktop, that is 360 records in, for 720 in
    // total.
    count += Generate(axes, destination ? destination + count : nullptr);
    return count;
}

// Zeroing the list clears the freed pointer and both counts, and makes the next describe call
// build anew.
void __glFreePixelFormatList()
{
    __glOsCallbackTable.free(nullptr, __glPixelFormatList.records);
    __glPixelFormatList = __GlPixelFormatList{};
}

// Returns 1 on success. The old list goes first, so pointers into it become invalid, and a failed
// allocation leaves the list empty.
uint32_t __glBuildPixelFormatList()
{
    const uint32_t depth = __glDriverRecordTable[0].desktopBitsPerPixel;
    const uint32_t family = glDriver.family;
    __glFreePixelFormatList();
    const uint32_t a = __glEnumAcceleratedFormats(family, depth, nullptr);
    const uint32_t n = __glEnumOtherFormats(nullptr, depth, family);
    auto *records = static_cast<__GlPixelFormat *>(
        __glOsCallbackTable.allocate(nullptr, uint32_t((a + n) * sizeof(__GlPixelFormat))));
    if (!records)
        return 0;
    __glEnumAcceleratedFormats(family, depth, records);
    __glEnumOtherFormats(records + a, depth, family);
    // Accelerated formats get 1 to a. The others hold -1, which no lookup can match because
    // describing rejects numbers below 1.
    for (uint32_t i = 0; i < a + n; i++)
        records[i].number = i < a ? int32_t(i + 1) : -1;
    __glPixelFormatList = {records, a, n};

    InitLayerPlaneTable();
    // On a 32-bit desktop four formats qualify, one per layer-plane row: numbers 49, 51, 61 and 63
    // for rows 0 to 3.
    if (__glDriverState.hw.cil.options.QxGDW_OGL_ENABLEOVERLAY) {
        for (uint32_t i = 0; i < a + n; i++) {
            __GlPixelFormat &r = records[i];
            if (!TakesOverlay(r))
                continue;
            r.pfd.bReserved = 1;
            r.pfd.dwFlags |= PFD_SWAP_LAYER_BUFFERS;
            // Mask 0x401 compares the double-buffer and swap-copy bits, which have the same
            // positions in both descriptors. Flags 0x8425 match a row with 0x9421, and 0x8024 one
            // with 0x9020, when the accumulation sizes agree too.
            for (__GlLayerPlaneRow &row : __glLayerPlaneTable)
                if (row.lpd.cAccumBits == r.pfd.cAccumBits && ((row.lpd.dwFlags ^ r.pfd.dwFlags) & 0x401) == 0)
                    row.number = r.number;
        }
    }
    return 1;
}

// The return value is the number of formats, or 0 if the list could not be built. With plain set
// it counts the accelerated ones alone, though a number given to another format can still be
// looked up.
uint32_t __glHwDescribePixelFormat(int32_t number, uint32_t bytes, void *destination, uint32_t plain)
{
    // The colour choices depend on the desktop depth, so it is requested before a first build.
    if (__glDriverRecordTable[0].desktopBitsPerPixel == 0)
        __glDriverRecordTable[0].ops.getDesktopMode();
    if (!__glPixelFormatList.records && !__glBuildPixelFormatList())
        return 0;
    const __GlPixelFormatList &list = __glPixelFormatList;
    const uint32_t count = plain ? list.accelerated : list.accelerated + list.others;
    const uint32_t total = list.accelerated + list.others;
    // A number below 1 names no record: only the count is answered.
    if (number < 1 || !destination || total == 0)
        return count;
    // The last record is the fallback for a number that matches nothing. The check for an empty
    // list above keeps total - 1 from wrapping.
    const __GlPixelFormat *record = &list.records[total - 1];
    if (uint32_t(number) <= list.accelerated) {
        record = &list.records[number - 1];
    } else {
        for (uint32_t i = list.accelerated; i < total; i++)
            if (list.records[i].number == number) {
                record = &list.records[i];
                break;
            }
    }
    // Works on a copy, since the flag removed below must stay set in the shared list for callers
    // that do not ask for plain.
    __GlPixelFormat copy = *record;
    if (plain && (copy.sampleBuffers || copy.samples || copy.srgb))
        copy.pfd.dwFlags &= ~DWORD(PFD_SUPPORT_OPENGL);
    // Copies no more than the caller's size. The descriptor comes first, so a 40-byte request
    // receives exactly the PIXELFORMATDESCRIPTOR.
    std::memcpy(destination, &copy, bytes < sizeof copy ? bytes : sizeof copy);
    return count;
}

// Copies at most count records, from the start or from the first non-accelerated one. A return of
// 1 says the request was not for zero records; it does not tell how many were copied.
uint32_t __glHwGetPixelFormats(uint32_t count, void *destination, uint32_t othersOnly)
{
    if (count == 0)
        return 0;
    const __GlPixelFormatList &list = __glPixelFormatList;
    const uint32_t first = othersOnly ? list.accelerated : 0;
    const uint32_t available = list.accelerated + list.others - first;
    if (destination && list.records)
        std::memcpy(destination, list.records + first,
                    size_t(count < available ? count : available) * sizeof(__GlPixelFormat));
    return 1;
}

// Numbers the others consecutively: base 400 with 360 of them gives 400 to 759. The base must lie
// above the accelerated count, because describing treats lower numbers as direct indexes. A
// rebuild sets them back to -1, so this has to be called again.
uint32_t __glHwNumberPixelFormats(uint32_t base)
{
    const __GlPixelFormatList &list = __glPixelFormatList;
    if (!list.records)
        return 0;
    for (uint32_t i = 0; i < list.others; i++)
        list.records[list.accelerated + i].number = int32_t(base + i);
    return list.others;
}

uint32_t __glHwDescribeLayerPlane(int32_t number, int32_t plane, uint32_t bytes, void *destination)
{
    // Rows not linked to a format hold number 0, so refusing numbers below 1 keeps them from
    // matching.
    if (!destination || number < 1)
        return 0;
    for (const __GlLayerPlaneRow &row : __glLayerPlaneTable)
        if (row.number == number && row.lpd.iLayerPlane == plane) {
            std::memcpy(destination, &row.lpd, bytes < sizeof row.lpd ? bytes : sizeof row.lpd);
            return 1;
        }
    return 0;
}
