// The OpenGL section's WGL extensions and swap, on the current context.
#include "opengl_swap.h"

#include <cstdio>

#include "sim/gl_runtime.h"
#include "wgl/wgl_extensions.h"

namespace
{

// The cast checks nothing, so F has to match the entry's real signature and its WINAPI convention.
// An unknown name gives null, which is why every result below is tested before it is called.
template <typename F> F GlDemoProc(const char *name)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(wglGetProcAddress(name)));
}

} // namespace

void GlDemonstrateWglExtensionsAndSwap(HDC dc)
{
    auto extensions = GlDemoProc<const char *(WINAPI *)(HDC)>("wglGetExtensionsStringARB");
    std::printf("opengl: WGL extensions: \"%s\"\n", extensions ? extensions(dc) : "(no entry)");

    auto choose = GlDemoProc<BOOL(WINAPI *)(HDC, const int32_t *, const float *, uint32_t, int32_t *, uint32_t *)>(
        "wglChoosePixelFormatARB");
    // Attribute and value pairs, ended by the single 0 that tells the reader where to stop.
    const int32_t wanted[] = {WGL_DRAW_TO_WINDOW_ARB, 1, WGL_SUPPORT_OPENGL_ARB, 1, WGL_DOUBLE_BUFFER_ARB, 1,
                              WGL_COLOR_BITS_ARB,     24, WGL_DEPTH_BITS_ARB,   16, 0};
    int32_t formats[4] = {};
    uint32_t count = 0;
    // The limit of 4 is the length of formats, and the extension reports no more than that in
    // count, so the loop below stays inside the array.
    const BOOL chosen = choose ? choose(dc, wanted, nullptr, 4, formats, &count) : FALSE;
    std::printf("opengl: wglChoosePixelFormatARB(window, double-buffered, 24 colour, 16 depth bits) -> %d: %u "
                "format(s):",
                chosen, count);
    for (uint32_t i = 0; i < count; i++)
        std::printf(" %d", formats[i]);
    std::printf("\n");

    auto create = GlDemoProc<void *(WINAPI *)(HDC, int32_t, int32_t, int32_t, const int32_t *)>("wglCreatePbufferARB");
    auto query = GlDemoProc<BOOL(WINAPI *)(void *, int32_t, int32_t *)>("wglQueryPbufferARB");
    auto destroy = GlDemoProc<BOOL(WINAPI *)(void *)>("wglDestroyPbufferARB");
    const int32_t attributes[] = {WGL_TEXTURE_FORMAT_ARB, WGL_TEXTURE_RGBA_ARB, WGL_TEXTURE_TARGET_ARB,
                                  WGL_TEXTURE_2D_ARB, 0};
    // With no matching format count is 0 and no pbuffer is tried, as formats[0] would hold only
    // its initial 0.
    void *pbuffer = create && count ? create(dc, formats[0], 128, 64, attributes) : nullptr;
    int32_t width = 0, height = 0, target = 0;
    if (pbuffer && query) {
        query(pbuffer, WGL_PBUFFER_WIDTH_ARB, &width);
        query(pbuffer, WGL_PBUFFER_HEIGHT_ARB, &height);
        query(pbuffer, WGL_TEXTURE_TARGET_ARB, &target);
    }
    // The sizes were queried above, so the pbuffer can be destroyed while the arguments are
    // evaluated.
    std::printf("opengl: wglCreatePbufferARB(format %d, 128 x 64, RGBA 2D texture) -> %s: %d x %d, target 0x%X; "
                "destroyed -> %d\n",
                count ? formats[0] : 0, pbuffer ? "made" : "null", width, height, unsigned(target),
                pbuffer && destroy ? destroy(pbuffer) : 0);

    // The counter runs on across calls, so it is read before the swap and subtracted afterwards: 7
    // before and 8 after prints 1.
    const uint32_t presentsBefore = simgl::CallbackCalls()[4];
    const BOOL swapped = SwapBuffers(dc);
    std::printf("opengl: SwapBuffers -> %d: the runtime's present procedure called %u time(s), back to "
                "DrvPresentBuffers\n",
                swapped, simgl::CallbackCalls()[4] - presentsBefore);
}
