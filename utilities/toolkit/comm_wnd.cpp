// The skinned windows' base: a ten-entry image cache tied to the skin's
// change counter, drawing copied, stretched (the first stretch cached) or
// blended over the parent's background, paint regions, and the answers to
// the background requests.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "drawing.h"
#include "gdiplus_flat.h"
#include "images.h"
#include "localize.h"
#include "message_box.h"
#include "skins.h"
#include "system.h"

namespace
{

// The missing-image fallback runs once, outside painting: a one-shot timer
// procedure on the painting window.
bool g_fallbackPending;
char g_fallbackText[512];
constexpr UINT_PTR kFallbackTimer = 0x5143;

VOID CALLBACK SkinFallbackProc(HWND window, UINT, UINT_PTR id, DWORD)
{
    KillTimer(window, id);
    const SkinEnvironment &env = GetSkinEnvironment();
    if (env.switchToDefault)
        env.switchToDefault(env.user);
    if (env.switchShell)
        env.switchShell(env.user);
    MessageBoxOptions options{};
    options.size = sizeof options;
    ShowSkinnedMessageBox(nullptr, g_fallbackText, "Qxorva Glimmerbox", 64, &options);
    g_fallbackPending = false;
}

// The folder of the skin marked the default one ("IsDefault"), if any.
bool FindDefaultSkin(const SkinSettings &settings, char *folder, size_t size)
{
    char pattern[260];
    if (!FormatPathText(pattern, "%s\\skins\\*", settings.programFolder))
        return false;
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA(pattern, &found);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool any = false;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsPlainFileName(found.cFileName))
            continue;
        char file[260];
        if (!FormatPathText(file, "%s\\skins\\%s\\QxSkin.dat", settings.programFolder, found.cFileName))
            continue;
        if (GetPrivateProfileIntA("General", "IsDefault", 0, file) != 0) {
            any = CopyStringN(folder, size, found.cFileName);
            break;
        }
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return any;
}

HMODULE Resources()
{
    const SkinEnvironment &env = GetSkinEnvironment();
    return env.resources ? env.resources : GetModuleHandleA(nullptr);
}

HBITMAP BuiltIn(int id)
{
    return id > 0 && id <= 0xFFFF ? LoadImageResourceDefault(Resources(), MAKEINTRESOURCEA(id)) : nullptr;
}

} // namespace

QxCommWnd::QxCommWnd(HWND w, int normal, int state, const char *image, const char *state1, const char *state3,
                     const char *state2, bool skinBg)
    : window(w), normalId(normal), stateId(state), skinBackground(skinBg)
{
    SetStateImage(0, image);
    SetStateImage(1, state1 ? state1 : image);
    SetStateImage(2, state2 ? state2 : image);
    SetStateImage(3, state3 ? state3 : image);
    if (const SkinEnvironment &env = GetSkinEnvironment(); env.settings)
        cacheCounter = env.settings->changeCounter;
    LoadBackground(image);
}

QxCommWnd::~QxCommWnd()
{
    for (char *&name : stateNames) {
        delete[] name;
        name = nullptr;
    }
    if (background)
        DeleteObject(background);
    FreeImageCache();
}

bool QxCommWnd::IsTransparentChild(int)
{
    return false;
}

void QxCommWnd::LoadBackground(const char *name)
{
    if (background)
        DeleteObject(background);
    background = nullptr;
    if (!skinBackground || !name || !*name)
        return;
    const SkinEnvironment &env = GetSkinEnvironment();
    char file[300], path[260];
    std::snprintf(file, sizeof file, "%s.bmp", name);
    if (env.settings && IsPlainFileName(name) && env.settings->SkinFilePath(path, file))
        background = LoadImageFile(path);
    if (!background)
        background = BuiltIn(normalId);
}

void QxCommWnd::ReloadBackground(const char *name)
{
    FreeImageCache();
    LoadBackground(name);
}

void QxCommWnd::FreeImageCache()
{
    for (CacheEntry &e : cache) {
        if (e.bitmap)
            DeleteObject(e.bitmap);
        e.bitmap = nullptr;
        e.scaled = false;
    }
    lastResourceId = 0;
}

HBITMAP QxCommWnd::GetSkinImage(const char *name, int resourceId, int *entryIndex)
{
    const SkinEnvironment &env = GetSkinEnvironment();
    const SkinSettings *settings = env.settings;
    const bool skinned = settings && settings->skinFolder[0];
    char skinName[32] = {};
    if (skinned) {
        char file[260];
        if (settings->SkinFilePath(file, "QxSkin.dat"))
            GetPrivateProfileStringA("General", "SkinName", "", skinName, sizeof skinName, file);
    }
    // A skin change empties the cache: the images come from the new skin.
    if (settings && settings->changeCounter != cacheCounter) {
        FreeImageCache();
        for (CacheEntry &e : cache)
            e = CacheEntry{};
        cacheCount = 0;
        missingImage = false;
        cacheCounter = settings->changeCounter;
    }
    if (!name)
        name = "";
    for (int i = 0; i < cacheCount; ++i) {
        CacheEntry &e = cache[i];
        if (!e.name[0] || StrCompareNoCase(e.name, name) != 0)
            continue;
        if (e.useCount++ > 100)
            for (int j = 0; j < cacheCount; ++j)
                if (cache[j].useCount > 10)
                    --cache[j].useCount;
        if (entryIndex)
            *entryIndex = i;
        return e.bitmap;
    }
    int index;
    if (cacheCount < kCacheSize) {
        index = cacheCount++;
    } else {
        index = 0;
        for (int i = 1; i < kCacheSize; ++i)
            if (cache[i].useCount < cache[index].useCount)
                index = i;
        if (cache[index].bitmap)
            DeleteObject(cache[index].bitmap);
    }
    CacheEntry &e = cache[index];
    e = CacheEntry{};
    if (entryIndex)
        *entryIndex = index;
    if (!skinned) {
        // Left without a name: a later request loads it again.
        e.bitmap = BuiltIn(resourceId);
        lastResourceId = resourceId;
        e.useCount = 10;
        missingImage = missingImage || !e.bitmap;
        return e.bitmap;
    }
    char file[300], path[260];
    std::snprintf(file, sizeof file, "%s.bmp", name);
    if (IsPlainFileName(name) && settings->SkinFilePath(path, file))
        e.bitmap = LoadImageFile(path);
    if (!e.bitmap) {
        char defaultSkin[260] = {};
        const bool isDefault = StrCompareNoCase(skinName, "Talvex3") == 0;
        const bool hasDefault = FindDefaultSkin(*settings, defaultSkin, sizeof defaultSkin);
        const bool defaultLacks = [&] {
            if (!hasDefault || StrCompareNoCase(defaultSkin, settings->skinFolder) == 0)
                return true;
            char other[260];
            if (!IsPlainFileName(name) ||
                !FormatPathText(other, "%s\\skins\\%s\\%s.bmp", settings->programFolder, defaultSkin, name))
                return true;
            HANDLE h = CreateFileA(other, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE)
                return true;
            CloseHandle(h);
            return false;
        }();
        if (isDefault || defaultLacks) {
            // The built-in bitmap stands in, without a box.
            e.bitmap = BuiltIn(resourceId);
        } else {
            if (!g_fallbackPending && window) {
                static const char kFormat[] =
                    "The \"%s\" image could not be found in the \"%s\" skin.  The default skin will be used.";
                char translated[512] = {};
                if (env.language)
                    env.language->GetText(translated, "MTxSkinErrorMsg", kFormat, sizeof translated);
                FormatLocalizedText(g_fallbackText, sizeof g_fallbackText, translated, kFormat, name, skinName);
                g_fallbackPending = SetTimer(window, kFallbackTimer, 0, SkinFallbackProc) != 0;
            }
            return nullptr;
        }
    }
    CopyStringN(e.name, sizeof e.name, name);
    e.useCount = 10;
    missingImage = missingImage || !e.bitmap;
    return e.bitmap;
}

HBITMAP QxCommWnd::ReplaceCachedImage(const char *name, int resourceId, HBITMAP bitmap, const char *newName)
{
    if (!bitmap || (!name && !resourceId))
        return nullptr;
    int found = -1;
    for (int i = 0; i < cacheCount && found < 0; ++i) {
        if (lastResourceId && resourceId) {
            if (!cache[i].name[0] && resourceId == lastResourceId)
                found = i;
        } else if (name && cache[i].name[0] && StrCompareNoCase(cache[i].name, name) == 0) {
            found = i;
        }
    }
    if (found < 0)
        return nullptr;
    CacheEntry &e = cache[found];
    HBITMAP old = e.bitmap;
    e.bitmap = bitmap;
    if (newName)
        CopyStringN(e.name, sizeof e.name, newName);
    e.useCount = 10;
    if (!lastResourceId)
        lastResourceId = resourceId;
    return old;
}

int QxCommWnd::DrawSkinImage(HDC dc, const char *name, int resourceId, const RECT *given, HRGN clip, bool stretch,
                             bool blend)
{
    RECT rect{};
    if (given)
        rect = *given;
    else
        GetClientRect(window, &rect);
    int index = -1;
    HBITMAP image = GetSkinImage(name, resourceId, &index);
    if (!image)
        return 0;
    HDC target = dc ? dc : GetDC(window);
    if (!target)
        return 0;
    HDC memory = CreateCompatibleDC(target);
    HGDIOBJ oldImage = SelectObject(memory, image);
    const int saved = SaveDC(target);
    if (clip)
        SelectClipRgn(target, clip);
    BITMAP info{};
    GetObjectA(image, sizeof info, &info);
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;

    bool drawn = false;
    if (blend) {
        HWND parent = GetParent(window);
        auto *slot = parent ? reinterpret_cast<HBITMAP *>(SendMessageA(parent, QXM_GETBACKGROUND, 0, 0)) : nullptr;
        HBITMAP bg = slot ? *slot : nullptr;
        GpBitmap *picture = nullptr;
        GdipCreateBitmapFromHBITMAP(image, nullptr, &picture);
        GpGraphics *graphics = nullptr;
        if (picture)
            GdipCreateFromHDC(target, &graphics);
        GpImageAttributes *attributes = nullptr;
        if (bg && graphics) {
            auto *refSlot = reinterpret_cast<HWND *>(SendMessageA(parent, QXM_GETBACKGROUNDWND, 0, 0));
            HWND reference = refSlot && *refSlot ? *refSlot : parent;
            BITMAP bgInfo{};
            GetObjectA(bg, sizeof bgInfo, &bgInfo);
            RECT ref{}, self{};
            GetWindowRect(reference, &ref);
            GetWindowRect(window, &self);
            const int refW = ref.right - ref.left, refH = ref.bottom - ref.top;
            // The ratios divide by the reference's and the background's size.
            if (refW > 0 && refH > 0 && bgInfo.bmWidth > 0 && bgInfo.bmHeight > 0) {
                const double rx = double(bgInfo.bmWidth) / refW, ry = double(bgInfo.bmHeight) / refH;
                HDC bgDc = CreateCompatibleDC(target);
                HGDIOBJ oldBg = SelectObject(bgDc, bg);
                const int sx = self.left - ref.left, sy = static_cast<int>((self.top - ref.top) * ry);
                if (h < 326)
                    StretchBlt(target, rect.left, rect.top, w, h, bgDc, sx, sy,
                               static_cast<int>((self.right - self.left) * rx),
                               static_cast<int>((self.bottom - self.top) * ry), SRCCOPY);
                else
                    BitBlt(target, rect.left, rect.top, w, h, bgDc, sx, sy, SRCCOPY);
                SelectObject(bgDc, oldBg);
                DeleteDC(bgDc);
                ARGB key = 0;
                GdipBitmapGetPixel(picture, 0, 0, &key);
                GdipCreateImageAttributes(&attributes);
                if (attributes)
                    GdipSetImageAttributesColorKeys(attributes, ColorAdjustTypeDefault, TRUE, key, key);
            }
        }
        if (graphics) {
            drawn = GdipDrawImageRectRectI(graphics, picture, rect.left, rect.top, w, h, 0, 0, info.bmWidth,
                                           info.bmHeight, UnitPixel, attributes, nullptr, nullptr) == Ok;
            GdipDeleteGraphics(graphics);
        }
        if (attributes)
            GdipDisposeImageAttributes(attributes);
        if (picture)
            GdipDisposeImage(picture);
    }
    if (!drawn && !stretch) {
        BitBlt(target, rect.left, rect.top, w, h, memory, 0, 0, SRCCOPY);
    } else if (!drawn) {
        CacheEntry &e = cache[index];
        if (!e.scaled && w > 0 && h > 0) {
            // The first stretch is kept: later draws start from it.
            HBITMAP scaled = CreateCompatibleBitmap(target, w, h);
            if (scaled) {
                HDC scaledDc = CreateCompatibleDC(target);
                HGDIOBJ oldScaled = SelectObject(scaledDc, scaled);
                SetStretchBltMode(scaledDc, COLORONCOLOR);
                StretchBlt(scaledDc, 0, 0, w, h, memory, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
                SelectObject(scaledDc, oldScaled);
                DeleteDC(scaledDc);
                SelectObject(memory, oldImage);
                DeleteObject(e.bitmap);
                e.bitmap = scaled;
                e.useCount = 10;
                e.scaled = true;
                image = scaled;
                oldImage = SelectObject(memory, image);
                GetObjectA(image, sizeof info, &info);
            }
        }
        SetStretchBltMode(target, COLORONCOLOR);
        StretchBlt(target, rect.left, rect.top, w, h, memory, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
    }
    RestoreDC(target, saved);
    SelectObject(memory, oldImage);
    DeleteDC(memory);
    if (!dc)
        ReleaseDC(window, target);
    return 1;
}

int QxCommWnd::PaintSkinImage(const char *name, int resourceId, HRGN clip, HDC dc, bool blend)
{
    return DrawSkinImage(dc, name, resourceId, nullptr, clip, true, blend);
}

HRGN QxCommWnd::GetPaintRegion(HRGN region, bool excludeChildren)
{
    if (!region)
        return nullptr;
    RECT r{};
    if (!GetUpdateRect(window, &r, FALSE) || r.right <= r.left || r.bottom <= r.top)
        GetClientRect(window, &r);
    SetRectRgn(region, r.left, r.top, r.right, r.bottom);
    if (!excludeChildren)
        return region;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child) || IsTransparentChild(GetDlgCtrlID(child)))
            continue;
        RECT c{};
        GetWindowRect(child, &c);
        c = ScreenRectToClient(window, c);
        HRGN area = CreateRectRgn(c.left, c.top, c.right, c.bottom);
        CombineRgn(region, region, area, RGN_DIFF);
        DeleteObject(area);
    }
    return region;
}

int QxCommWnd::PaintStateImage(int state, bool blend)
{
    HRGN region = GetPaintRegion(CreateRectRgn(0, 0, 0, 0), true);
    const char *name = stateNames[0];
    int id = normalId;
    if (state == 1) {
        name = stateNames[1];
        id = stateId;
    } else if (state == 2) {
        name = stateNames[2];
    } else if (state == 3) {
        name = stateNames[3];
    }
    const int drawn = DrawSkinImage(nullptr, name, id, nullptr, region, true, blend);
    if (region)
        DeleteObject(region);
    return drawn;
}

void QxCommWnd::SetStateImage(int state, const char *name)
{
    if (state < 0 || state > 3)
        return;
    delete[] stateNames[state];
    stateNames[state] = nullptr;
    if (!name)
        return;
    const size_t n = std::strlen(name) + 1;
    stateNames[state] = new char[n];
    std::memcpy(stateNames[state], name, n);
}

int QxCommWnd::Show(bool show, bool enable)
{
    if (show) {
        ShowWindow(window, SW_SHOWNORMAL);
        EnableWindow(window, enable);
    } else {
        ShowWindow(window, SW_HIDE);
    }
    return 1;
}

int QxCommWnd::GetColorDepth()
{
    HDC dc = window ? GetDC(window) : nullptr;
    if (!dc)
        return 32;
    const int bits = GetDcColorBits(dc);
    ReleaseDC(window, dc);
    return bits;
}

INT_PTR QxCommWnd::AnswerWindowRequest(HWND dialog)
{
    if (!window)
        return 0;
    SetWindowLongA(dialog, DWLP_MSGRESULT, static_cast<LONG>(reinterpret_cast<LONG_PTR>(&window)));
    return 1;
}

INT_PTR QxCommWnd::AnswerBackgroundRequest(HWND dialog)
{
    if (!background)
        return 0;
    SetWindowLongA(dialog, DWLP_MSGRESULT, static_cast<LONG>(reinterpret_cast<LONG_PTR>(&background)));
    return 1;
}
