// Pixel-format numbers of device contexts: a window's number is shared by
// all its DCs; any other DC keeps its own.
#include <atomic>
#include <cstring>

#include "gdi_state.h"
#include "sim/desktop_sim.h"

using namespace qxgdi;

namespace
{

int *PixelFormatWord(State &g, Dc &dc)
{
    return dc.kind == DcKind::Window && dc.window ? &g.windowPixelFormats[dc.window] : &dc.pixelFormat;
}

// The OpenGL runtime's routes into its installable client driver (null
// while no driver is loaded).
std::atomic<const simdesktop::IcdRoutes *> g_icdRoutes{nullptr};

// GDI's own software formats, after the driver's: single and double
// buffered, with 32 or 16 depth bits, with and without accumulation.
constexpr uint32_t kGenericFormats = 8;

PIXELFORMATDESCRIPTOR GenericFormat(uint32_t index, int desktopBits)
{
    PIXELFORMATDESCRIPTOR pfd = {};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    const bool doubled = (index & 1) != 0;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | 0x40 /* generic */ |
                  (doubled ? PFD_DOUBLEBUFFER | PFD_SWAP_COPY : PFD_DRAW_TO_BITMAP | PFD_SUPPORT_GDI);
    pfd.iPixelType = PFD_TYPE_RGBA;
    const bool wide = desktopBits >= 24;
    pfd.cColorBits = BYTE(wide ? 32 : 16);
    if (wide) {
        pfd.cRedBits = pfd.cGreenBits = pfd.cBlueBits = 8;
        pfd.cRedShift = 16, pfd.cGreenShift = 8, pfd.cBlueShift = 0;
    } else {
        pfd.cRedBits = 5, pfd.cGreenBits = 6, pfd.cBlueBits = 5;
        pfd.cRedShift = 11, pfd.cGreenShift = 5, pfd.cBlueShift = 0;
    }
    pfd.cDepthBits = BYTE(index & 2 ? 16 : 32);
    if (index & 4) {
        pfd.cAccumBits = 64;
        pfd.cAccumRedBits = pfd.cAccumGreenBits = pfd.cAccumBlueBits = pfd.cAccumAlphaBits = 16;
    }
    pfd.cStencilBits = 8;
    return pfd;
}

} // namespace

extern "C" {

WINGDIAPI int WINAPI GetPixelFormat(HDC hdc)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Dc *dc = FindDc(g, hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return *PixelFormatWord(g, *dc);
}

WINGDIAPI BOOL WINAPI SetPixelFormat(HDC hdc, int format, const PIXELFORMATDESCRIPTOR *)
{
    State &g = Gdi();
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(g.lock);
        Dc *dc = FindDc(g, hdc);
        if (!dc) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        const int *word = PixelFormatWord(g, *dc);
        if (format < 1 || (*word != 0 && *word != format)) {
            SetLastError(ERROR_INVALID_PIXEL_FORMAT);
            return FALSE;
        }
        first = *word == 0;
    }
    // A first number is also the OpenGL driver's to accept (outside GDI's
    // lock: the driver may call back into GDI).
    const simdesktop::IcdRoutes *routes = g_icdRoutes.load();
    if (first && routes && routes->set && !routes->set(hdc, format)) {
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(g.lock);
    Dc *dc = FindDc(g, hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    int *word = PixelFormatWord(g, *dc);
    if (*word != 0 && *word != format) {
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return FALSE;
    }
    *word = format;
    return TRUE;
}

// The driver's formats first (asked of the loaded driver as the runtime
// does), then GDI's own; the answer is their total count.
WINGDIAPI int WINAPI DescribePixelFormat(HDC hdc, int format, UINT bytes, LPPIXELFORMATDESCRIPTOR ppfd)
{
    {
        State &g = Gdi();
        std::lock_guard<std::mutex> guard(g.lock);
        if (!FindDc(g, hdc)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
    }
    const simdesktop::IcdRoutes *routes = g_icdRoutes.load();
    int driver = 0;
    if (routes && routes->describe)
        driver = routes->describe(hdc, 1, 0, nullptr);
    if (driver < 0)
        driver = 0;
    const int total = driver + int(kGenericFormats);
    if (format < 1 || format > total || !ppfd)
        return format > total ? 0 : total;
    if (format <= driver) {
        routes->describe(hdc, format, bytes, ppfd);
        return total;
    }
    int bits = GetDeviceCaps(hdc, BITSPIXEL);
    const PIXELFORMATDESCRIPTOR pfd = GenericFormat(uint32_t(format - driver - 1), bits ? bits : 32);
    std::memcpy(ppfd, &pfd, bytes < sizeof pfd ? bytes : sizeof pfd);
    return total;
}

WINGDIAPI BOOL WINAPI SwapBuffers(HDC hdc)
{
    const simdesktop::IcdRoutes *routes = g_icdRoutes.load();
    if (!routes || !routes->swap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return routes->swap(hdc);
}

WINGDIAPI HWND__ *WINAPI WindowFromDC(HDC hDC)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Dc *dc = FindDc(g, hDC);
    return dc && dc->kind == DcKind::Window ? dc->window : nullptr;
}

} // extern "C"

void simdesktop::SetIcdRoutes(const IcdRoutes *routes)
{
    g_icdRoutes = routes;
}

void simdesktop::ForgetWindowPixelFormat(HWND__ *window)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    if (window)
        g.windowPixelFormats.erase(window);
    else
        g.windowPixelFormats.clear();
}
