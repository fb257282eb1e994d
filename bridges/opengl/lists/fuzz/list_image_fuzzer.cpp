// Compiles image, pixel, map, uniform and parameter-array commands into a
// display list with formats, types, sizes, unpack states and counts taken
// from the input, then finishes the list. The client memory is large enough
// for every image the bounded sizes can describe, so any read or write the
// sanitizer reports is the list's own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "lists/execute.h"
#include "lists/records.h"
#include "tests/counting_alloc.h"

namespace
{

// Choices are taken one byte at a time from the front of the fuzzer's buffer, which is borrowed
// and not copied. Once it is empty Byte keeps returning 0, so a command cut short still completes
// with the first table entry or the low end of each range.
struct Input {
    const uint8_t *data;
    size_t size;
    uint8_t Byte()
    {
        if (!size)
            return 0;
        size--;
        return *data++;
    }
    template <size_t N> uint32_t Pick(const uint32_t (&table)[N]) { return table[Byte() % N]; }
    // Both ends are included. One byte feeds the result, so a span above 256 values would have
    // some that never come up; -2 to 253 is exactly 256, with byte 0 giving -2 and byte 255 giving
    // 253.
    int32_t Small(int32_t low, int32_t high) { return low + int32_t(Byte() % uint32_t(high - low + 1)); }
};

const uint32_t kFormats[] = {0x1900, 0x1901, 0x1902, 0x1903, 0x1904, 0x1905, 0x1906, 0x1907,
                             0x1908, 0x1909, 0x190A, 0x80E0, 0x80E1, 0x8000, 0x84F9, 0x1234};
const uint32_t kTypes[] = {0x1400, 0x1401, 0x1402, 0x1403, 0x1404, 0x1405, 0x1406, 0x1A00,
                           0x8032, 0x8362, 0x8363, 0x8364, 0x8033, 0x8365, 0x8034, 0x8366,
                           0x8035, 0x8367, 0x8036, 0x8368, 0x84FA, 0x140B, 0x0};
const uint32_t kTextureTargets[] = {0x0DE1, 0x806F, 0x84F5, 0x0DE0};
const uint32_t kTableTargets[] = {0x80D0, 0x80D1, 0x80D2, 0x0DE1, 0x0100};
const uint32_t kMapTargets[] = {0x0D90, 0x0D91, 0x0D92, 0x0D96, 0x0D97,
                                0x0D98, 0x0DB0, 0x0DB7, 0x0DB8, 0x0DE1};

// Above the largest image the bounds allow; images above the arena's block
// size get blocks of their own, where an overrun meets the sanitizer.
constexpr size_t kClientBytes = 8 << 20;
// Elements in each control-point array. The furthest read is a two-dimensional map with strides of
// 16 and orders of 31: 30 * 16 + 30 * 16 + 4 = 964 elements.
constexpr size_t kPoints = 4096;

// F has to match the entry's real signature and calling convention, since the cast checks neither.
// The lookup goes straight to the compile template, whichever table is active.
template <typename F> F Entry(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glListCompileTemplate().entries[slot]));
}

// One context serves the whole process and is never freed. The compile table is filled first
// because tableD is assigned from it, and calloc leaves every field not set here at zero.
struct FuzzGc {
    FuzzGc()
    {
        __glFillListCompileTable();
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc->os = GlCountingAlloc::Block();
        gc->limits.maxListNesting = 64;
        // Orders from the input run from -1 to 31, so they fall on both sides of this limit.
        gc->limits.maxEvalOrder = 30;
        gc->limits.maxTextureSize = 2048;
        gc->renderMode = gl::GL_RENDER;
        gc->tableA = __glMainTemplate();
        gc->tableD = __glListCompileTemplate();
        gc->framebuffer.drawFramebuffer = gc->framebuffer.readFramebuffer =
            &gc->framebuffer.windowFramebuffer;
        __glInitListState(gc);
        __glSetActiveTable(gc, &gc->tableA);
        // The entries take no context argument and look up the current one, so this must happen
        // before the first command.
        __glSetCurrentContext(gc);
    }
    __GlContext *gc;
};

// Compiles one command. Twelve bytes are used before the switch picks its case, and some cases
// take more for their own arguments; the unpack fields set here are overwritten each time, so none
// carries over from the previous command.
void Compile(Input &in, __GlContext *gc, const uint8_t *client, const float *points, const double *dpoints)
{
    __GlPixelStoreState &unpack = gc->pixel.unpack;
    const int32_t alignments[] = {1, 2, 4, 8};
    unpack.alignment = alignments[in.Byte() % 4];
    // Zero means that rows are as long as the image is wide. A nonzero length may also be shorter
    // than w, which makes the rows overlap in client memory.
    unpack.rowLength = in.Small(0, 128);
    unpack.skipPixels = in.Small(0, 16);
    unpack.skipRows = in.Small(0, 16);
    unpack.swapBytes = in.Byte() & 1;
    unpack.lsbFirst = in.Byte() & 1;
    const uint32_t format = in.Pick(kFormats), type = in.Pick(kTypes);
    const int32_t w = in.Small(-2, 253), h = in.Small(-2, 253);
    // Null when the byte's low three bits are zero, about one time in eight and whenever the input
    // has run out.
    const void *pixels = (in.Byte() & 7) ? client : nullptr;
    switch (in.Byte() % 12) {
    case 0:
        Entry<void(WINAPI *)(int32_t, int32_t, uint32_t, uint32_t, const void *)>(kGlSlotDrawPixels)(
            w, h, format, type, pixels);
        break;
    case 1:
        Entry<void(WINAPI *)(int32_t, int32_t, float, float, float, float, const void *)>(kGlSlotBitmap)(
            w, h, 0.0f, 0.0f, 1.0f, 1.0f, pixels);
        break;
    case 2:
        Entry<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t,
                             const void *)>(kGlSlotTexImage2D)(in.Pick(kTextureTargets), 0, 0x1908, w, h, 0,
                                                               format, type, pixels);
        break;
    case 3:
        // The largest volume here is 253 * 253 * 4 pixels; at 16 bytes each that is about 4.1
        // million bytes before the skips, inside the 8 MiB of client memory.
        Entry<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t,
                             uint32_t, const void *)>(kGlSlotTexImage3D)(
            0x806F, 0, 0x1908, w, h, in.Small(-1, 4), 0, format, type, pixels);
        break;
    case 4:
        Entry<void(WINAPI *)(uint32_t, uint32_t, int32_t, uint32_t, uint32_t, const void *)>(
            kGlSlotColorTable)(in.Pick(kTableTargets), 0x1908, w, format, type, pixels);
        break;
    case 5:
        Entry<void(WINAPI *)(uint32_t, int32_t, int32_t, uint32_t, uint32_t, const void *)>(
            kGlSlotColorSubTable)(in.Pick(kTableTargets), in.Small(-1, 8), w, format, type, pixels);
        break;
    case 6:
        Entry<void(WINAPI *)(uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t, const void *)>(
            kGlSlotConvolutionFilter2D)(0x8011, 0x1908, w, h, format, type, pixels);
        break;
    case 7:
        // Only the row filter can be null; the column filter is read from client memory in either
        // case.
        Entry<void(WINAPI *)(uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t, const void *,
                             const void *)>(kGlSlotSeparableFilter2D)(0x8012, 0x1908, w, h, format, type,
                                                                      pixels, client);
        break;
    case 8:
        // The upper end of the domain is 0 or 1. With 0 it equals the lower end, an empty domain
        // that GL rejects.
        Entry<void(WINAPI *)(uint32_t, float, float, int32_t, int32_t, const float *)>(kGlSlotMap1f)(
            in.Pick(kMapTargets), 0.0f, float(in.Byte() & 1), in.Small(-1, 16), in.Small(-1, 31),
            (in.Byte() & 7) ? points : nullptr);
        break;
    case 9:
        // Here only the v domain can be empty, while each direction gets its own stride and order.
        Entry<void(WINAPI *)(uint32_t, double, double, int32_t, int32_t, double, double, int32_t, int32_t,
                             const double *)>(kGlSlotMap2d)(
            in.Pick(kMapTargets), 0.0, 1.0, in.Small(-1, 16), in.Small(-1, 31), 0.0, double(in.Byte() & 1),
            in.Small(-1, 16), in.Small(-1, 31), (in.Byte() & 7) ? dpoints : nullptr);
        break;
    case 10:
        Entry<void(WINAPI *)(int32_t, int32_t, const float *)>(kGlSlotUniform3fv)(
            in.Small(-1, 8), in.Small(-2, 64), (in.Byte() & 7) ? points : nullptr);
        break;
    default:
        Entry<void(WINAPI *)(uint32_t, uint32_t, int32_t, const float *)>(
            kGlSlotProgramLocalParameters4fvEXT)(0x8620, in.Byte(), in.Small(-2, 64),
                                                 (in.Byte() & 7) ? points : nullptr);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The statics are built on the first call and shared by later inputs, so list 1 is compiled
    // again in the same context each time.
    static FuzzGc fuzz;
    static std::vector<uint8_t> client(kClientBytes, 0xA5);
    static std::vector<float> points(kPoints, 0.5f);
    static std::vector<double> dpoints(kPoints, 0.25);
    Input in{data, size};
    __glNewList(1, gl::GL_COMPILE);
    // At most eight commands go into a list. An empty input skips the loop and still opens and
    // ends a list with nothing in it.
    for (int n = 0; n < 8 && in.size; n++)
        Compile(in, fuzz.gc, client.data(), points.data(), dpoints.data());
    __glEndList();
    // Bad sizes and enums are expected to raise errors, and GL keeps an error until it is read, so
    // it is cleared before the next input.
    fuzz.gc->error = 0;
    return 0;
}
