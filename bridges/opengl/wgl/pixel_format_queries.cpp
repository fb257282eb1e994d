// Pixel formats as the runtime and applications see them: the count table
// over the driver's and GDI's numbering, DrvDescribePixelFormat and
// DrvSetPixelFormat, the attribute query and the choice.
#include <algorithm>
#include <cstring>
#include <vector>

#include "hw/driver.h"
#include "wgl/wgl_extensions.h"

namespace
{

// Answers pixel format questions from one lazily built, heap-allocated table, g_counts, which is
// null until __wglInitPixelFormats succeeds and again after __wglFreePixelFormats. The table
// splits the numbers into three runs: the driver's shown formats first, GDI's next, the driver's
// further formats last. The attribute query takes GDI's run from GDI and the rest through
// __wglGetPixelFormat, then turns the record into values with AttributeValue. The choice walks the
// same numbers without GDI's run, scores each record with __wglMatchPixelFormat and returns the
// closest fits. Building and freeing happen under __wglPixelFormatLock.
__WglPixelFormatCounts *g_counts;

// The driver's further formats and GDI's are told apart by their number.
bool IsGdiFormat(const __WglPixelFormatCounts &t, int32_t number)
{
    // With driverCount 10 and gdiCount 4, numbers 11 to 14 are GDI's, while 10 and 15 are the
    // driver's. Callers check the range 1 to total themselves.
    return uint32_t(number) > t.driverCount && uint32_t(number) <= t.driverCount + t.gdiCount;
}

int32_t SwapMethod(const PIXELFORMATDESCRIPTOR &pfd)
{
    // Copy is tested first, so a descriptor carrying both flags reports copy.
    if (pfd.dwFlags & PFD_SWAP_COPY)
        return WGL_SWAP_COPY_ARB;
    if (pfd.dwFlags & PFD_SWAP_EXCHANGE)
        return WGL_SWAP_EXCHANGE_ARB;
    return WGL_SWAP_UNDEFINED_ARB;
}

int32_t PixelType(const PIXELFORMATDESCRIPTOR &pfd)
{
    // Float must be tested before the RGBA comparison, which would otherwise report it as colour
    // index.
    if (pfd.iPixelType == kGlPixelTypeFloat)
        return WGL_TYPE_RGBA_FLOAT_ARB;
    return pfd.iPixelType == PFD_TYPE_RGBA ? WGL_TYPE_RGBA_ARB : WGL_TYPE_COLORINDEX_ARB;
}

// The descriptor bytes of the size attributes, in attribute order from
// WGL_RED_BITS_ARB to WGL_ACCUM_ALPHA_BITS_ARB.
int32_t DescriptorByte(const PIXELFORMATDESCRIPTOR &pfd, int32_t name)
{
    // The attribute names and the descriptor's bytes run in the same order, bits and shifts
    // interleaved, so the difference of names is a byte offset: WGL_ALPHA_BITS_ARB is 6 past
    // WGL_RED_BITS_ARB, and cAlphaBits is 6 bytes past cRedBits. There is no range check here, so
    // a caller must pass only names of that run.
    const BYTE *first = &pfd.cRedBits;
    return first[name - WGL_RED_BITS_ARB];
}

// The value the attribute query gives for one attribute; 'known' false for
// a name outside the query's table.
int32_t AttributeValue(const __GlPixelFormat &r, int32_t name, uint32_t total, bool *known)
{
    const PIXELFORMATDESCRIPTOR &pfd = r.pfd;
    auto flag = [&](DWORD bit) { return int32_t((pfd.dwFlags & bit) != 0); };
    *known = true;
    switch (name) {
    case WGL_NUMBER_PIXEL_FORMATS_ARB:
        return int32_t(total);
    case WGL_DRAW_TO_WINDOW_ARB:
        return flag(PFD_DRAW_TO_WINDOW);
    case WGL_DRAW_TO_BITMAP_ARB:
        return flag(PFD_DRAW_TO_BITMAP);
    case WGL_ACCELERATION_ARB:
        return WGL_FULL_ACCELERATION_ARB;
    case WGL_NEED_PALETTE_ARB:
    case WGL_NEED_SYSTEM_PALETTE_ARB:
    case WGL_SWAP_LAYER_BUFFERS_ARB:
    case WGL_NUMBER_UNDERLAYS_ARB:
    case WGL_TRANSPARENT_ARB:
    case WGL_STEREO_ARB:
    case WGL_AUX_BUFFERS_ARB:
        return 0;
    case WGL_SWAP_METHOD_ARB:
        return SwapMethod(pfd);
    case WGL_NUMBER_OVERLAYS_ARB:
        return pfd.bReserved;
    case WGL_SHARE_DEPTH_ARB:
    case WGL_SHARE_STENCIL_ARB:
    case WGL_SHARE_ACCUM_ARB:
    case WGL_DRAW_TO_PBUFFER_ARB:
    case WGL_BIND_TO_TEXTURE_RGB_ARB:
        return 1;
    case WGL_SUPPORT_GDI_ARB:
        return flag(PFD_SUPPORT_GDI);
    case WGL_SUPPORT_OPENGL_ARB:
        return flag(PFD_SUPPORT_OPENGL);
    case WGL_DOUBLE_BUFFER_ARB:
        return flag(PFD_DOUBLEBUFFER);
    case WGL_PIXEL_TYPE_ARB:
        return PixelType(pfd);
    case WGL_COLOR_BITS_ARB:
        return pfd.cColorBits;
    case WGL_DEPTH_BITS_ARB:
        return pfd.cDepthBits;
    case WGL_STENCIL_BITS_ARB:
        return pfd.cStencilBits;
    case WGL_MAX_PBUFFER_WIDTH_ARB:
    case WGL_MAX_PBUFFER_HEIGHT_ARB:
        return kWglMaxPbufferSide;
    case WGL_MAX_PBUFFER_PIXELS_ARB:
        return kWglMaxPbufferSide * kWglMaxPbufferSide;
    case WGL_BIND_TO_TEXTURE_RGBA_ARB:
        // Binding as RGBA is offered only by formats that have alpha bits.
        return int32_t(pfd.cAlphaBits != 0);
    case WGL_SAMPLE_BUFFERS_ARB:
        return int32_t(r.sampleBuffers & 1);
    case WGL_SAMPLES_ARB:
        return int32_t(r.samples);
    case WGL_FRAMEBUFFER_SRGB_CAPABLE_EXT:
        return r.srgb;
    default:
        break;
    }
    // Colour bits lie just below this run and depth bits just above it, so both have cases of
    // their own in the switch.
    if (name >= WGL_RED_BITS_ARB && name <= WGL_ACCUM_ALPHA_BITS_ARB)
        return DescriptorByte(pfd, name);
    if (name >= WGL_TRANSPARENT_RED_VALUE_ARB && name <= WGL_TRANSPARENT_INDEX_VALUE_ARB)
        return 0;
    *known = false;
    return 0;
}

// The size a "at least" attribute of the choice compares with.
bool SizeOf(const __GlPixelFormat &r, int32_t name, int32_t *size)
{
    // On false, *size is left as it was. The shift names are absent because Ignored catches them
    // before the match gets here.
    const PIXELFORMATDESCRIPTOR &pfd = r.pfd;
    switch (name) {
    case WGL_NUMBER_OVERLAYS_ARB:
        *size = pfd.bReserved;
        return true;
    case WGL_COLOR_BITS_ARB:
        *size = pfd.cColorBits;
        return true;
    case WGL_RED_BITS_ARB:
    case WGL_GREEN_BITS_ARB:
    case WGL_BLUE_BITS_ARB:
    case WGL_ALPHA_BITS_ARB:
    case WGL_ACCUM_BITS_ARB:
    case WGL_ACCUM_RED_BITS_ARB:
    case WGL_ACCUM_GREEN_BITS_ARB:
    case WGL_ACCUM_BLUE_BITS_ARB:
    case WGL_ACCUM_ALPHA_BITS_ARB:
        *size = DescriptorByte(pfd, name);
        return true;
    case WGL_DEPTH_BITS_ARB:
        *size = pfd.cDepthBits;
        return true;
    case WGL_STENCIL_BITS_ARB:
        *size = pfd.cStencilBits;
        return true;
    case WGL_AUX_BUFFERS_ARB:
        *size = pfd.cAuxBuffers;
        return true;
    case WGL_SAMPLES_ARB:
        *size = int32_t(r.samples);
        return true;
    default:
        return false;
    }
}

bool FlagOf(int32_t name, DWORD *bit)
{
    switch (name) {
    case WGL_DRAW_TO_WINDOW_ARB: *bit = PFD_DRAW_TO_WINDOW; return true;
    case WGL_DRAW_TO_BITMAP_ARB: *bit = PFD_DRAW_TO_BITMAP; return true;
    case WGL_NEED_PALETTE_ARB: *bit = 0x80; return true;         // PFD_NEED_PALETTE
    case WGL_NEED_SYSTEM_PALETTE_ARB: *bit = 0x100; return true; // PFD_NEED_SYSTEM_PALETTE
    case WGL_SWAP_LAYER_BUFFERS_ARB: *bit = PFD_SWAP_LAYER_BUFFERS; return true;
    case WGL_SUPPORT_GDI_ARB: *bit = PFD_SUPPORT_GDI; return true;
    case WGL_SUPPORT_OPENGL_ARB: *bit = PFD_SUPPORT_OPENGL; return true;
    case WGL_DOUBLE_BUFFER_ARB: *bit = PFD_DOUBLEBUFFER; return true;
    case WGL_STEREO_ARB: *bit = PFD_STEREO; return true;
    default: return false;
    }
}

bool Ignored(int32_t name)
{
    // These names are skipped together with their value, so asking for them neither refuses a
    // format nor changes its score.
    switch (name) {
    case WGL_NUMBER_PIXEL_FORMATS_ARB:
    case WGL_TRANSPARENT_ARB:
    case WGL_RED_SHIFT_ARB:
    case WGL_GREEN_SHIFT_ARB:
    case WGL_BLUE_SHIFT_ARB:
    case WGL_ALPHA_SHIFT_ARB:
    case WGL_DRAW_TO_PBUFFER_ARB:
    case WGL_BIND_TO_TEXTURE_RGB_ARB:
        return true;
    default:
        return name >= WGL_TRANSPARENT_RED_VALUE_ARB && name <= WGL_TRANSPARENT_INDEX_VALUE_ARB;
    }
}

// One {penalty, number} of the choice.
struct Candidate {
    // The number of units by which the format exceeds the sizes asked for, summed over both lists;
    // 0 is an exact fit and lower is better.
    int32_t penalty;
    int32_t number;
};

} // namespace

const __WglPixelFormatCounts *__wglPixelFormatCounts()
{
    // May be null. The table stays owned here and is released by __wglFreePixelFormats, so don't
    // hold the pointer across a rebuild.
    return g_counts;
}

// Returns true when a table exists or could be built, so callers may call it before each use; once
// built, it costs only the lock.
bool __wglInitPixelFormats()
{
    bool built = true;
    __wglEnter(&__wglPixelFormatLock);
    if (!g_counts) {
        built = false;
        // Zeroed memory matters: desktopBits stays 0 if the display mode can't be read.
        auto *t = static_cast<__WglPixelFormatCounts *>(HeapAlloc(__wglHeap, HEAP_ZERO_MEMORY, sizeof *g_counts));
        if (!t) {
            __wglLogError("__wglInitPixelFormats : malloc global pixel format table failed!");
        } else {
            DEVMODEA mode = {};
            mode.dmSize = sizeof mode;
            if (EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode))
                t->desktopBits = mode.dmBitsPerPel;
            // A null descriptor is passed because only the returned count is wanted. The last
            // argument 1 counts the formats shown to the runtime, 0 the driver's full list.
            const uint32_t a = __glHwDescribePixelFormat(1, sizeof(__GlPixelFormat), nullptr, 1);
            const uint32_t f = __glHwDescribePixelFormat(1, sizeof(__GlPixelFormat), nullptr, 0);
            HDC screen = GetDC(nullptr);
            const int d = screen ? DescribePixelFormat(screen, 1, sizeof(PIXELFORMATDESCRIPTOR), nullptr) : 0;
            // GDI's count includes the driver's shown formats.
            t->driverCount = a;
            // For a = 10, f = 16 and d = 14, gdiCount is 4 and total is 4 + 6 + 10 = 20: 1 to 10
            // are shown driver formats, 11 to 14 GDI's, 15 to 20 the driver's further ones. The
            // comparisons keep the unsigned subtractions from wrapping.
            t->gdiCount = d > int(a) ? uint32_t(d) - a : 0;
            t->total = t->gdiCount + (f > a ? f - a : 0) + a;
            // No shown driver format counts as failure even when GDI has some. g_counts then stays
            // null, and the next call tries again.
            if (t->total < 1 || a < 1) {
                __wglLogError("__wglInitPixelFormats : get desktop supported pixel formats failed!");
                HeapFree(__wglHeap, 0, t);
            } else {
                // Passes the first number after GDI's run, 15 in the example above.
                __glHwNumberPixelFormats(a + t->gdiCount + 1);
                g_counts = t;
                built = true;
            }
            if (screen)
                ReleaseDC(nullptr, screen);
        }
    }
    __wglLeave(&__wglPixelFormatLock);
    return built;
}

void __wglFreePixelFormats()
{
    __wglEnter(&__wglPixelFormatLock);
    if (g_counts)
        HeapFree(__wglHeap, 0, g_counts);
    // Clearing the pointer lets the next __wglInitPixelFormats build afresh and makes a second
    // free harmless to the heap.
    g_counts = nullptr;
    __wglLeave(&__wglPixelFormatLock);
}

void __wglRebuildPixelFormats()
{
    // The driver's mode and format list are refreshed first, because the counts are taken from
    // them. The old table must go before the init call, which does nothing while one exists. Both
    // driver hooks are optional.
    __GlDriverOps &ops = __glDriverRecordTable[0].ops;
    if (ops.getDesktopMode)
        ops.getDesktopMode();
    if (ops.buildPixelFormatList)
        ops.buildPixelFormatList();
    __wglFreePixelFormats();
    __wglInitPixelFormats();
}

bool __wglGetPixelFormat(int32_t number, __GlPixelFormat *record)
{
    // Builds the table on demand, then accepts numbers from 1 to total. GDI's run isn't told apart
    // here, so the callers in this file sort those numbers out beforehand. On failure the record
    // is left untouched.
    __wglInitPixelFormats();
    const __WglPixelFormatCounts *t = g_counts;
    if (number < 1 || !t) {
        __wglLogError("__wglGetPixelFormat : invalid iPixelFormat!");
        return false;
    }
    if (uint32_t(number) > t->total) {
        __wglLogError("__wglGetPixelFormat : iPixelFormat greater than maxPixelFormats!");
        return false;
    }
    std::memset(record, 0, sizeof *record);
    // The last argument is 0, as for the full count, so that the further formats can be described
    // too.
    __glHwDescribePixelFormat(number, sizeof *record, record, 0);
    return true;
}

int32_t __wglMatchPixelFormat(const __GlPixelFormat *record, const void *list, bool floats)
{
    // Returns 0 to refuse the format and a negative score to accept it. The score starts at -1 and
    // only accepted sizes lower it, so an exact fit can't be mistaken for a refusal. A null list
    // asks for nothing and scores -1.
    if (!list)
        return -1;
    const auto *ints = static_cast<const int32_t *>(list);
    const auto *reals = static_cast<const float *>(list);
    int32_t score = -1;
    for (size_t i = 0;; i += 2) {
        // Lists are name and value pairs ended by a name of 0, which needs no value after it.
        // Floats are truncated, so a request of 24.9 compares as 24.
        const int32_t name = floats ? int32_t(reals[i]) : ints[i];
        if (name == 0)
            return score;
        const int32_t value = floats ? int32_t(reals[i + 1]) : ints[i + 1];
        DWORD bit = 0;
        int32_t size = 0;
        bool known = false;
        if (Ignored(name))
            continue;
        if (FlagOf(name, &bit)) {
            // Flags must agree in both directions: asking for double buffering with 0 refuses a
            // double-buffered format. Any nonzero value means set.
            if ((value != 0) != ((record->pfd.dwFlags & bit) != 0))
                return 0;
        } else if (name == WGL_ACCELERATION_ARB) {
            if (value != WGL_FULL_ACCELERATION_ARB)
                return 0;
        } else if (name == WGL_SWAP_METHOD_ARB || name == WGL_PIXEL_TYPE_ARB || name == WGL_SAMPLE_BUFFERS_ARB ||
                   name == WGL_BIND_TO_TEXTURE_RGBA_ARB || name == WGL_FRAMEBUFFER_SRGB_CAPABLE_EXT) {
            // Compared with exactly what the attribute query would report. The total passed as 0
            // has no effect on these names.
            if (value != AttributeValue(*record, name, 0, &known))
                return 0;
        } else if (name == WGL_NUMBER_UNDERLAYS_ARB || name == WGL_SHARE_DEPTH_ARB || name == WGL_SHARE_STENCIL_ARB ||
                   name == WGL_SHARE_ACCUM_ARB) {
            if (value != 0)
                return 0;
        } else if (SizeOf(*record, name, &size)) {
            // Too small refuses, too large costs the excess: depth 16 asked of a 24-bit format
            // takes the score from -1 to -9.
            if (size < value)
                return 0;
            score += value - size;
        } else {
            // A name outside the groups above refuses whichever format is being matched, so a list
            // containing one ends in a choice of no formats.
            __wglSystemError(0, "wglChoosePixelFormatARB");
            return 0;
        }
    }
}

extern "C" {

LONG APIENTRY DrvDescribePixelFormat(HDC, INT number, ULONG bytes, PIXELFORMATDESCRIPTOR *pfd)
{
    // The runtime's descriptor is 40 bytes, whatever size it passes on.
    const ULONG size = bytes < sizeof(PIXELFORMATDESCRIPTOR) ? bytes : ULONG(sizeof(PIXELFORMATDESCRIPTOR));
    // The last argument 1 keeps the answer to the formats shown to the runtime.
    return LONG(__glHwDescribePixelFormat(number, size, pfd, 1));
}

BOOL APIENTRY DrvSetPixelFormat(HDC dc, LONG number)
{
    auto set = __glDriverRecordTable[0].ops.setPixelFormat;
    // A driver without the hook makes this fail rather than call through null.
    return set && set(dc, int32_t(number)) ? TRUE : FALSE;
}

BOOL WINAPI wglGetPixelFormatAttribARB(int32_t number, HDC, int32_t layerPlane, uint32_t count,
                                       const int32_t *attributes, void *values, BOOL floats)
{
    // Only the main plane, 0, can be queried.
    if (layerPlane != 0) {
        __wglSystemError(2000, "wglGetPixelFormatAttribARB");
        return FALSE;
    }
    if (!attributes || !values)
        return FALSE;
    // Without a table total is 0, which puts any number outside the range.
    const uint32_t total = __wglInitPixelFormats() && g_counts ? g_counts->total : 0;
    __GlPixelFormat record = {};
    const bool outside = number < 1 || uint32_t(number) > total;
    if (outside) {
        // The count of formats may be asked with any number. One other name fails the whole call,
        // before anything is written to values.
        for (uint32_t i = 0; i < count; i++)
            if (attributes[i] != WGL_NUMBER_PIXEL_FORMATS_ARB) {
                __wglSystemError(2000, "wglGetPixelFormatAttribARB");
                return FALSE;
            }
    } else if (IsGdiFormat(*g_counts, number)) {
        HDC screen = GetDC(nullptr);
        // GDI's count includes the shown driver formats, so the number needs no offset. Only the
        // descriptor is filled; samples, sample buffers and sRGB keep the zeros from the
        // initialiser.
        DescribePixelFormat(screen, number, sizeof(PIXELFORMATDESCRIPTOR), &record.pfd);
        ReleaseDC(nullptr, screen);
    } else if (!__wglGetPixelFormat(number, &record)) {
        return FALSE;
    }
    for (uint32_t i = 0; i < count; i++) {
        bool known = false;
        // Names the query does not know answer 0.
        const int32_t value = AttributeValue(record, attributes[i], total, &known);
        if (floats)
            static_cast<float *>(values)[i] = float(value);
        else
            static_cast<int32_t *>(values)[i] = value;
    }
    return TRUE;
}

BOOL WINAPI wglGetPixelFormatAttribivARB(HDC dc, int32_t number, int32_t layerPlane, uint32_t count,
                                         const int32_t *attributes, int32_t *values)
{
    // Only the argument order changes: the shared query takes the number before the DC.
    return wglGetPixelFormatAttribARB(number, dc, layerPlane, count, attributes, values, FALSE);
}

BOOL WINAPI wglGetPixelFormatAttribfvARB(HDC dc, int32_t number, int32_t layerPlane, uint32_t count,
                                         const int32_t *attributes, float *values)
{
    return wglGetPixelFormatAttribARB(number, dc, layerPlane, count, attributes, values, TRUE);
}

BOOL WINAPI wglChoosePixelFormatARB(HDC, const int32_t *intList, const float *floatList, uint32_t maximum,
                                    int32_t *formats, uint32_t *count)
{
    // These failures leave *count unwritten. Finding no match is different: the call returns TRUE
    // with a count of 0.
    if (!__wglInitPixelFormats() || !g_counts || g_counts->total < 1 || maximum == 0 || !formats || !count)
        return FALSE;
    // Works on a copy, so the bounds of the loop stay fixed if the table is rebuilt meanwhile;
    // __wglGetPixelFormat checks each number against the current one.
    const __WglPixelFormatCounts t = *g_counts;
    // The best 'maximum' kept: the worst stored one gives way to a better
    // newcomer; on equal penalties the lower number stays.
    const uint32_t capacity = std::min(maximum, t.total);
    std::vector<Candidate> kept;
    kept.reserve(capacity);
    for (uint32_t i = 1; i <= t.total; i++) {
        if (IsGdiFormat(t, int32_t(i)))
            continue;
        __GlPixelFormat record;
        if (!__wglGetPixelFormat(int32_t(i), &record))
            continue;
        const int32_t s1 = __wglMatchPixelFormat(&record, intList, false);
        const int32_t s2 = __wglMatchPixelFormat(&record, floatList, true);
        if (s1 == 0 || s2 == 0)
            continue;
        // Both scores start at -1, and the -2 takes that out. With -9 from the integer list and -1
        // from a null float list, the penalty is 9 + 1 - 2 = 8.
        const Candidate c{-s1 - s2 - 2, int32_t(i)};
        if (kept.size() < capacity) {
            kept.push_back(c);
            continue;
        }
        // Worst means the highest penalty and, among equals, the highest number. With penalties 0,
        // 8 and 8 kept for formats 2, 3 and 5, format 5 is the one at stake.
        auto worst = std::max_element(kept.begin(), kept.end(), [](const Candidate &x, const Candidate &y) {
            return x.penalty < y.penalty || (x.penalty == y.penalty && x.number < y.number);
        });
        if (c.penalty < worst->penalty)
            *worst = c;
    }
    // Replacements leave the list out of order, so it is sorted best first before its numbers are
    // written out. Entries of formats past the count stay untouched.
    std::sort(kept.begin(), kept.end(), [](const Candidate &x, const Candidate &y) {
        return x.penalty < y.penalty || (x.penalty == y.penalty && x.number < y.number);
    });
    for (size_t i = 0; i < kept.size(); i++)
        formats[i] = kept[i].number;
    *count = uint32_t(kept.size());
    return TRUE;
}

} // extern "C"
