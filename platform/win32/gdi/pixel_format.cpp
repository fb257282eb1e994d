// Pixel-format numbers of device contexts: a window's number is shared by
// all its DCs; any other DC keeps its own.
#include "gdi_state.h"
#include "sim/desktop_sim.h"

using namespace qxgdi;

namespace
{

int *PixelFormatWord(State &g, Dc &dc)
{
    return dc.kind == DcKind::Window && dc.window ? &g.windowPixelFormats[dc.window] : &dc.pixelFormat;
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
    std::lock_guard<std::mutex> guard(g.lock);
    Dc *dc = FindDc(g, hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    int *word = PixelFormatWord(g, *dc);
    if (format < 1 || (*word != 0 && *word != format)) {
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return FALSE;
    }
    *word = format;
    return TRUE;
}

WINGDIAPI HWND__ *WINAPI WindowFromDC(HDC hDC)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    Dc *dc = FindDc(g, hDC);
    return dc && dc->kind == DcKind::Window ? dc->window : nullptr;
}

} // extern "C"

void simdesktop::ForgetWindowPixelFormat(HWND__ *window)
{
    State &g = Gdi();
    std::lock_guard<std::mutex> guard(g.lock);
    if (window)
        g.windowPixelFormats.erase(window);
    else
        g.windowPixelFormats.clear();
}
