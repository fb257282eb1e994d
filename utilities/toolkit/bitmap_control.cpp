// The "QxUtlBmp" picture control: one picture of a module's resources or
// an image file, scaled and aligned in the control, drawn over its owner's
// background with GDI+, faded when disabled, glowing while the pointer is
// over it, clickable, and able to hand the drawing to its parent.
#include <algorithm>
#include <cstring>
#include <new>

#include "dialog_skin.h"
#include "drawing.h"
#include "gdiplus_flat.h"
#include "images.h"
#include "system.h"

namespace
{

constexpr char kSharePrefix[] = "QxBmp";

struct BitmapControlRecord {
    HMODULE module;
    int pictureId;
    char path[260];
    HWND owner;
    GpBitmap *picture;
    HBITMAP *parentBackground;
    HCURSOR hotCursor;
    RECT pictureRect;
    uint32_t enabled, pressed, hovering, hotspotOn;
    int32_t hotspot[4];
    int32_t scaleX, scaleY;
    uint16_t flip;
    uint32_t glowOn;
    int32_t glow[10];
    int32_t glowTotal, glowStep, glowProgress;
    uint32_t fadingIn, fadingOut;
    int loads; // loads made, for the tests' view
};

BitmapControlRecord *RecordOf(HWND window)
{
    return reinterpret_cast<BitmapControlRecord *>(static_cast<LONG_PTR>(GetWindowLongA(window, 0)));
}

DWORD StyleOf(HWND window)
{
    return static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
}

SharedImageKey KeyOf(const BitmapControlRecord *r)
{
    SharedImageKey key{};
    key.image = r->picture;
    key.owner = r->owner;
    if (r->pictureId == -1)
        CopyStringN(key.path, sizeof key.path, r->path);
    key.resourceNumber = r->pictureId;
    return key;
}

void Unshare(BitmapControlRecord *r)
{
    if (r->owner && r->picture)
        SetSharedImageProp(KeyOf(r), reinterpret_cast<HANDLE>(r), kSharePrefix, true);
}

void ReleasePicture(BitmapControlRecord *r)
{
    Unshare(r);
    if (r->picture)
        GdipDisposeImage(r->picture);
    r->picture = nullptr;
}

void Repaint(HWND window, BitmapControlRecord *r)
{
    auto *answer = reinterpret_cast<HBITMAP *>(SendMessageA(GetParent(window), QXM_GETBACKGROUND, 0, 0));
    if (answer) {
        r->parentBackground = answer;
        InvalidateRect(window, nullptr, TRUE);
        UpdateWindow(window);
    } else {
        InvalidateChildArea(GetParent(window), window, nullptr, true, true);
    }
}

bool Reload(HWND window, BitmapControlRecord *r, bool repaint)
{
    ReleasePicture(r);
    const DWORD style = StyleOf(window);
    if (r->pictureId == -1 && !r->path[0])
        return false;
    if (r->owner) {
        SharedImageKey key = KeyOf(r);
        char name[QX_SHARED_IMAGE_NAME];
        auto *other = reinterpret_cast<BitmapControlRecord *>(FindSharedImageProp(key, kSharePrefix, name));
        if (other && other != r && other->picture)
            r->picture = CloneGdiplusBitmap(other->picture);
    }
    if (!r->picture) {
        ++r->loads;
        r->picture = r->pictureId == -1 ? LoadGdiplusImageFile(r->path)
                                        : LoadGdiplusImageResource(r->module, MAKEINTRESOURCEA(r->pictureId));
    }
    if (!r->picture)
        return false;
    PixelFormat format = 0;
    GdipGetImagePixelFormat(r->picture, &format);
    if (!(style & QXBS_ASLOADED) && format != PixelFormat32bppARGB && format != PixelFormat32bppPARGB) {
        if (GpBitmap *keyed = MakeColourKeyTransparent(r->picture, -1)) {
            GdipDisposeImage(r->picture);
            r->picture = keyed;
        }
    }
    if (r->glowOn) {
        UINT w = 0, h = 0;
        GetImageSize(r->picture, &w, &h);
        const int gw = r->glow[4] == -1 ? static_cast<int>(w) : r->glow[4];
        const int gh = r->glow[5] == -1 ? static_cast<int>(h) : r->glow[5];
        if (GpBitmap *glowing = MakeGlowImage(r->picture, r->glow[0], r->glow[2], r->glow[3], gw, gh,
                                              static_cast<int>(w), static_cast<int>(h), r->glow[6], r->glow[7],
                                              static_cast<COLORREF>(r->glow[9]), r->glow[8])) {
            GdipDisposeImage(r->picture);
            r->picture = glowing;
        }
    }
    if (r->owner) {
        SharedImageKey key = KeyOf(r);
        char name[QX_SHARED_IMAGE_NAME];
        if (!FindSharedImageProp(key, kSharePrefix, name))
            SetSharedImageProp(key, reinterpret_cast<HANDLE>(r), kSharePrefix, false);
    }
    if (repaint)
        Repaint(window, r);
    return true;
}

void Layout(HWND window, BitmapControlRecord *r)
{
    const DWORD style = StyleOf(window);
    if (!r->picture || !(style & (QXBS_OWNSIZE | QXBS_FIT | QXBS_STRETCH)))
        return;
    RECT client{};
    GetClientRect(window, &client);
    const int cw = client.right - client.left, ch = client.bottom - client.top;
    UINT pw = 0, ph = 0;
    GetImageSize(r->picture, &pw, &ph);
    int areaW = cw, areaH = ch;
    if ((style & (QXBS_FIT | QXBS_STRETCH)) && pw && ph && (static_cast<int>(pw) != cw || static_cast<int>(ph) != ch)) {
        int sx = static_cast<int>((int64_t(cw) * 1000 + pw / 2) / pw);
        int sy = static_cast<int>((int64_t(ch) * 1000 + ph / 2) / ph);
        if (style & QXBS_FIT)
            sx = sy = std::min(sx, sy);
        const int nw = static_cast<int>(int64_t(pw) * sx / 1000), nh = static_cast<int>(int64_t(ph) * sy / 1000);
        GpBitmap *scaled = nullptr;
        GpGraphics *g = nullptr;
        if (nw > 0 && nh > 0 && GdipCreateBitmapFromScan0(nw, nh, 0, PixelFormat32bppARGB, nullptr, &scaled) == Ok &&
            GdipGetImageGraphicsContext(scaled, &g) == Ok) {
            GdipGraphicsClear(g, 0);
            GdipDrawImageRectRectI(g, r->picture, 0, 0, nw, nh, 0, 0, static_cast<INT>(pw), static_cast<INT>(ph),
                                   UnitPixel, nullptr, nullptr, nullptr);
            GdipDeleteGraphics(g);
            Unshare(r);
            GdipDisposeImage(r->picture);
            r->picture = scaled;
            r->scaleX = sx;
            r->scaleY = sy;
            pw = static_cast<UINT>(nw);
            ph = static_cast<UINT>(nh);
        } else if (scaled) {
            GdipDisposeImage(scaled);
        }
    } else if (!(style & (QXBS_FIT | QXBS_STRETCH))) {
        areaW = static_cast<int>(pw);
        areaH = static_cast<int>(ph);
    }
    int x = client.left, y = client.top;
    if (style & QXBS_RIGHT)
        x = client.right - static_cast<int>(pw);
    if (style & QXBS_CENTER)
        x = client.left + areaW / 2 - static_cast<int>(pw) / 2;
    if (style & QXBS_BOTTOM)
        y = client.bottom - static_cast<int>(ph);
    if (style & QXBS_VCENTER)
        y = client.top + areaH / 2 - static_cast<int>(ph) / 2;
    r->pictureRect = {x, y, x + static_cast<int>(pw), y + static_cast<int>(ph)};
}

LRESULT ReloadLayoutRepaint(HWND window, BitmapControlRecord *r)
{
    if (!Reload(window, r, false))
        return 0;
    Layout(window, r);
    InvalidateChildArea(GetParent(window), window, nullptr, true, true);
    return 1;
}

bool ShowingOrEnabled(HWND window)
{
    return IsWindowVisible(window) || IsWindowEnabled(window);
}

LRESULT Paint(HWND window, BitmapControlRecord *r, HDC given)
{
    PAINTSTRUCT ps{};
    HDC dc = given ? given : BeginPaint(window, &ps);
    RECT client{};
    GetClientRect(window, &client);
    const int cw = client.right - client.left, ch = client.bottom - client.top;
    const DWORD style = StyleOf(window);
    GpBitmap *surface = nullptr;
    GpGraphics *g = nullptr;
    if (dc && cw > 0 && ch > 0 && GdipCreateBitmapFromScan0(cw, ch, 0, PixelFormat32bppARGB, nullptr, &surface) == Ok &&
        GdipGetImageGraphicsContext(surface, &g) == Ok) {
        GdipGraphicsClear(g, 0);
        r->parentBackground =
            r->owner ? reinterpret_cast<HBITMAP *>(SendMessageA(r->owner, QXM_GETBACKGROUND, 0, 0)) : nullptr;
        if (r->parentBackground)
            DrawParentBackground(r->parentBackground, g, nullptr, window, client, (style & QXBS_GRANDOWNER) ? 1 : 0);
        const int pw = r->pictureRect.right - r->pictureRect.left, ph = r->pictureRect.bottom - r->pictureRect.top;
        if (!(style & QXBS_PARENTDRAWS) && r->picture)
            DrawImageFaded(g, r->picture, r->pictureRect.left, r->pictureRect.top, 0, 0, pw, ph, r->enabled != 0);
        if (style & (QXBS_PARENTDRAWS | QXBS_ALSOPARENT)) {
            DRAWITEMSTRUCT item{};
            item.CtlType = 5; // ODT_STATIC
            item.CtlID = static_cast<UINT>(GetDlgCtrlID(window));
            item.itemAction = ODA_DRAWENTIRE;
            item.itemState = r->enabled ? 0 : ODS_DISABLED;
            item.hwndItem = window;
            item.hDC = reinterpret_cast<HDC>(g);
            item.rcItem = {r->pictureRect.left, r->pictureRect.top, r->pictureRect.left + cw + 1,
                           r->pictureRect.top + ch + 1};
            if (r->hotspotOn) {
                const int sx = r->scaleX ? r->scaleX : 1000;
                const int sy = (style & QXBS_STRETCH) ? (r->scaleY ? r->scaleY : 1000) : sx;
                const int x = (r->hotspot[0] * sx + 500) / 1000 + r->pictureRect.left;
                const int y = (r->hotspot[1] * sy + 500) / 1000 + r->pictureRect.top;
                item.rcItem = {x, y, x + r->hotspot[2] * sx / 1000, y + r->hotspot[3] * sy / 1000};
            }
            SendMessageA(GetParent(window), QXBM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
        }
        GpGraphics *out = nullptr;
        if (GdipCreateFromHDC(dc, &out) == Ok) {
            GdipDrawImageRectRectI(out, surface, r->pictureRect.left, r->pictureRect.top, pw, ph, r->pictureRect.left,
                                   r->pictureRect.top, pw, ph, UnitPixel, nullptr, nullptr, nullptr);
            GdipDeleteGraphics(out);
        }
    }
    if (g)
        GdipDeleteGraphics(g);
    if (surface)
        GdipDisposeImage(surface);
    if (!given)
        EndPaint(window, &ps);
    return 0;
}

bool InPicture(const BitmapControlRecord *r, LPARAM lParam)
{
    const POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    return p.x >= r->pictureRect.left && p.x < r->pictureRect.right && p.y >= r->pictureRect.top &&
           p.y < r->pictureRect.bottom;
}

void GlowTick(HWND window, BitmapControlRecord *r, UINT_PTR timer)
{
    if (timer == QX_GLOW_IN_TIMER) {
        r->glowProgress += r->glowStep;
        if (r->glowProgress >= r->glowTotal) {
            r->glowProgress = r->glowTotal;
            KillTimer(window, QX_GLOW_IN_TIMER);
            r->fadingIn = 0;
        }
    } else {
        r->glowProgress -= r->glowStep;
        if (r->glowProgress <= 0) {
            r->glowProgress = 0;
            KillTimer(window, QX_GLOW_OUT_TIMER);
            r->fadingOut = 0;
        }
    }
    const int32_t params[10] = {0, 0, 0, 0, -1, -1, 5, 5,
                                r->glowTotal ? r->glowProgress * 88 / r->glowTotal : 0, 0xE8FFFF};
    SendMessageA(window, QXBM_SETGLOW, r->glowProgress != 0, reinterpret_cast<LPARAM>(params));
    SendMessageA(window, QXBM_RELOAD, 0, 0);
}

} // namespace

LRESULT CALLBACK BitmapControlWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    BitmapControlRecord *r = RecordOf(window);
    if (!r && message != WM_CREATE)
        return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_CREATE: {
        r = new (std::nothrow) BitmapControlRecord{};
        if (!r)
            return -1;
        const bool seven = GetOsVersionFlags(nullptr) >= QX_OS_7_OR_LATER;
        r->glowTotal = seven ? 100 : 300;
        r->glowStep = seven ? 100 : 60;
        HWND parent = GetParent(window);
        r->module = reinterpret_cast<HMODULE>(static_cast<LONG_PTR>(GetWindowLongA(parent, GWL_HINSTANCE)));
        SetWindowLongA(window, 0, static_cast<LONG>(reinterpret_cast<LONG_PTR>(r)));
        r->enabled = IsWindowEnabled(window);
        const DWORD style = StyleOf(window);
        if (style & QXBS_OWNER)
            r->owner = (style & QXBS_GRANDOWNER) ? GetParent(parent) : parent;
        GetClientRect(window, &r->pictureRect);
        r->pictureId = 0;
        SendMessageA(window, QXBM_SETPICTURE, static_cast<WPARAM>(GetDlgCtrlID(window)), 0);
        return 0;
    }
    case WM_DESTROY:
        ReleasePicture(r);
        SetWindowLongA(window, 0, 0);
        delete r;
        return DefWindowProcA(window, message, wParam, lParam);
    case QXBM_SETMODULE:
        if (reinterpret_cast<HMODULE>(lParam) != r->module) {
            r->module = reinterpret_cast<HMODULE>(lParam);
            ReloadLayoutRepaint(window, r);
        }
        return 0;
    case QXBM_SETPICTURE: {
        const int id = static_cast<int>(wParam);
        if (id != -1 && id == r->pictureId && r->picture)
            return 1;
        Unshare(r);
        r->pictureId = id;
        if (id == -1) {
            if (!lParam)
                return 0;
            CopyStringN(r->path, sizeof r->path, reinterpret_cast<const char *>(lParam));
        }
        if (ShowingOrEnabled(window))
            return ReloadLayoutRepaint(window, r);
        ReleasePicture(r);
        return 1;
    }
    case QXBM_SETHOTSPOT:
        r->hotspotOn = wParam != 0;
        if (wParam && lParam)
            std::memcpy(r->hotspot, reinterpret_cast<const int32_t *>(lParam), sizeof r->hotspot);
        return 1;
    case QXBM_SETCURSOR:
        r->hotCursor = reinterpret_cast<HCURSOR>(wParam);
        return 0;
    case QXBM_SETFLIP:
        r->flip = static_cast<uint16_t>(wParam);
        if (lParam) {
            Repaint(window, r);
            InvalidateChildArea(GetParent(window), window, nullptr, true, true);
        }
        return 1;
    case QXBM_RELOAD:
        return ReloadLayoutRepaint(window, r);
    case QXBM_SETGLOW:
        r->glowOn = wParam != 0;
        if (wParam && lParam)
            std::memcpy(r->glow, reinterpret_cast<const int32_t *>(lParam), sizeof r->glow);
        return 1;
    case WM_SIZE:
        if (ShowingOrEnabled(window))
            return ReloadLayoutRepaint(window, r);
        break;
    case WM_ENABLE: {
        const uint32_t enabled = wParam != 0;
        const bool changed = enabled != r->enabled;
        r->enabled = enabled;
        if (changed && IsWindowVisible(window))
            InvalidateChildArea(GetParent(window), window, nullptr, true, true);
        break;
    }
    case WM_SHOWWINDOW:
        if (wParam && !r->picture)
            return ReloadLayoutRepaint(window, r);
        break;
    case WM_PAINT:
        return Paint(window, r, nullptr);
    case WM_PRINTCLIENT:
        return Paint(window, r, reinterpret_cast<HDC>(wParam));
    case WM_ERASEBKGND:
    case WM_NCHITTEST:
        return 1;
    case WM_SETCURSOR: {
        POINT p{};
        GetCursorPos(&p);
        ScreenToClient(window, &p);
        if (r->hotCursor && p.x >= r->pictureRect.left && p.x < r->pictureRect.right && p.y >= r->pictureRect.top &&
            p.y < r->pictureRect.bottom) {
            SetCursor(r->hotCursor);
            return 1;
        }
        break;
    }
    case WM_STYLECHANGED:
    case WM_DISPLAYCHANGE:
    case WM_QUERYNEWPALETTE:
        Reload(window, r, true);
        if (message == WM_QUERYNEWPALETTE)
            return 1;
        break;
    case WM_GETDLGCODE:
        return DLGC_BUTTON;
    case WM_LBUTTONDOWN:
        if (StyleOf(window) & QXBS_PASSCLICKS)
            SendMessageA(GetParent(window), message, wParam, lParam);
        else
            r->pressed = 1;
        break;
    case WM_LBUTTONUP: {
        const DWORD style = StyleOf(window);
        if (style & QXBS_PASSCLICKS) {
            SendMessageA(GetParent(window), message, wParam, lParam);
            break;
        }
        RECT client{};
        GetClientRect(window, &client);
        const POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        const bool inside = p.x >= client.left && p.x < client.right && p.y >= client.top && p.y < client.bottom;
        if (r->pressed && inside) {
            if (style & QXBS_GLOW) {
                KillTimer(window, QX_GLOW_IN_TIMER);
                SetTimer(window, QX_GLOW_OUT_TIMER, static_cast<UINT>(r->glowStep), nullptr);
                r->fadingIn = 0;
                r->fadingOut = 1;
            }
            ReleaseCapture();
            SendMessageA(GetParent(window), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), QXBN_CLICKED),
                         reinterpret_cast<LPARAM>(window));
        }
        if (IsWindow(window) && (r = RecordOf(window)) != nullptr)
            r->pressed = r->hovering = 0;
        break;
    }
    case WM_MOUSEMOVE:
        if (!(StyleOf(window) & QXBS_GLOW))
            break;
        if (InPicture(r, lParam) && !r->hovering) {
            SetCapture(window);
            r->hovering = 1;
            KillTimer(window, QX_GLOW_OUT_TIMER);
            SetTimer(window, QX_GLOW_IN_TIMER, static_cast<UINT>(r->glowStep), nullptr);
            r->fadingOut = 0;
            r->fadingIn = 1;
        } else if (!InPicture(r, lParam) && r->hovering) {
            KillTimer(window, QX_GLOW_IN_TIMER);
            SetTimer(window, QX_GLOW_OUT_TIMER, static_cast<UINT>(r->glowStep), nullptr);
            r->fadingIn = 0;
            r->fadingOut = 1;
            ReleaseCapture();
            r->hovering = 0;
        }
        break;
    case WM_TIMER:
        if (wParam == QX_GLOW_IN_TIMER || wParam == QX_GLOW_OUT_TIMER)
            GlowTick(window, r, wParam);
        break;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

bool RegisterBitmapControlClass(HMODULE module, const char *className)
{
    WNDCLASSEXA existing{};
    existing.cbSize = sizeof existing;
    if (GetClassInfoExA(module, className, &existing))
        return true;
    WNDCLASSA wc{};
    wc.lpfnWndProc = BitmapControlWndProc;
    wc.cbWndExtra = 4;
    wc.hInstance = module;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_APPWORKSPACE + 1));
    wc.lpszClassName = className;
    return RegisterClassA(&wc) != 0;
}

bool UnregisterBitmapControlClass(HMODULE module, const char *className)
{
    return UnregisterClassA(className, module) != 0;
}

bool GetBitmapControlView(HWND window, BitmapControlView *view)
{
    const BitmapControlRecord *r = window ? RecordOf(window) : nullptr;
    if (!r || !view)
        return false;
    view->pictureRect = r->pictureRect;
    view->scaleX = r->scaleX;
    view->scaleY = r->scaleY;
    view->glowProgress = r->glowProgress;
    view->glowTotal = r->glowTotal;
    view->glowStep = r->glowStep;
    view->loads = r->loads;
    view->hasPicture = r->picture != nullptr;
    return true;
}
