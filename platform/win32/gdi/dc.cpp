// Memory device contexts and DIB sections of the simulated desktop, with the
// GDI's own handle table: stale or foreign handles fail with error 6.
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>
#include "sim/desktop_sim.h"
#include "sim/win32_sim.h"
#include "windows.h"

namespace
{

constexpr int64_t kMaxDibSide = 16384;
constexpr uint64_t kMaxDibBytes = 256ull << 20;

struct Bitmap {
    BITMAPINFOHEADER header{};
    DWORD masks[3]{};
    std::vector<RGBQUAD> colours;
    std::unique_ptr<uint8_t[]> bits;
    uint32_t stride = 0;
    bool dib = false;
    HDC selectedInto = nullptr;
};

struct Dc {
    HBITMAP bitmap = nullptr; // the selected bitmap
};

struct Gdi {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::unique_ptr<Dc>> dcs;
    std::unordered_map<uintptr_t, std::unique_ptr<Bitmap>> bitmaps;
    uintptr_t nextHandle = 0x00400000;
    HBITMAP stockBitmap = nullptr; // the 1 x 1 monochrome bitmap a new memory DC holds
};

Gdi &State()
{
    static Gdi gdi;
    return gdi;
}

template <typename H> H NewHandle(Gdi &g)
{
    H h = reinterpret_cast<H>(g.nextHandle);
    g.nextHandle += 4;
    return h;
}

Dc *FindDc(Gdi &g, HDC hdc)
{
    auto it = g.dcs.find(reinterpret_cast<uintptr_t>(hdc));
    if (it == g.dcs.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second.get();
}

Bitmap *FindBitmap(Gdi &g, const void *h)
{
    auto it = g.bitmaps.find(reinterpret_cast<uintptr_t>(h));
    if (it == g.bitmaps.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second.get();
}

HBITMAP StockBitmap(Gdi &g)
{
    if (!g.stockBitmap) {
        auto b = std::make_unique<Bitmap>();
        b->header = {sizeof(BITMAPINFOHEADER), 1, 1, 1, 1, BI_RGB, 4, 0, 0, 0, 0};
        b->stride = 2;
        b->bits = std::make_unique<uint8_t[]>(4);
        g.stockBitmap = NewHandle<HBITMAP>(g);
        g.bitmaps.emplace(reinterpret_cast<uintptr_t>(g.stockBitmap), std::move(b));
    }
    return g.stockBitmap;
}

BOOL DeleteMemoryDc(HDC hdc)
{
    Gdi &g = State();
    std::lock_guard<std::mutex> guard(g.lock);
    Dc *dc = FindDc(g, hdc);
    if (!dc)
        return FALSE;
    if (Bitmap *b = FindBitmap(g, dc->bitmap))
        b->selectedInto = nullptr;
    g.dcs.erase(reinterpret_cast<uintptr_t>(hdc));
    return TRUE;
}

// Memory DCs are deleted through the one DeleteDC.
const bool g_registered = (simwin32::SetMemoryDcDeleter(DeleteMemoryDc), true);

} // namespace

extern "C" {

WINGDIAPI HDC WINAPI CreateCompatibleDC(HDC)
{
    Gdi &g = State();
    std::lock_guard<std::mutex> guard(g.lock);
    auto dc = std::make_unique<Dc>();
    dc->bitmap = StockBitmap(g);
    HDC h = NewHandle<HDC>(g);
    g.dcs.emplace(reinterpret_cast<uintptr_t>(h), std::move(dc));
    return h;
}

WINGDIAPI HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO *pbmi, UINT usage, void **ppvBits,
                                          HANDLE hSection, DWORD)
{
    if (ppvBits)
        *ppvBits = nullptr;
    if (!pbmi || pbmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS || hSection) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER &h = pbmi->bmiHeader;
    const int64_t width = h.biWidth;
    const int64_t height = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
    const WORD bpp = h.biBitCount;
    bool countOk = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    bool compressionOk =
        h.biCompression == BI_RGB || (h.biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32));
    if (!countOk || !compressionOk || h.biPlanes != 1 || width <= 0 || height <= 0 || width > kMaxDibSide ||
        height > kMaxDibSide) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    uint64_t stride = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
    uint64_t bytes = stride * static_cast<uint64_t>(height);
    if (bytes > kMaxDibBytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto b = std::make_unique<Bitmap>();
    b->header = h;
    b->header.biSize = sizeof(BITMAPINFOHEADER);
    b->header.biSizeImage = static_cast<DWORD>(bytes);
    b->dib = true;
    b->stride = static_cast<uint32_t>(stride);
    // The colour table (at most 2^bpp entries) and the masks follow the header.
    const auto *table = reinterpret_cast<const uint8_t *>(pbmi) + h.biSize;
    if (bpp <= 8) {
        uint32_t entries = 1u << bpp;
        if (h.biClrUsed && h.biClrUsed < entries)
            entries = h.biClrUsed;
        b->colours.resize(entries);
        std::memcpy(b->colours.data(), table, entries * sizeof(RGBQUAD));
        b->header.biClrUsed = entries;
    } else if (h.biCompression == BI_BITFIELDS) {
        std::memcpy(b->masks, table, sizeof b->masks);
    } else if (bpp == 16) {
        b->masks[0] = 0x7C00, b->masks[1] = 0x03E0, b->masks[2] = 0x001F;
    } else {
        b->masks[0] = 0xFF0000, b->masks[1] = 0x00FF00, b->masks[2] = 0x0000FF;
    }
    b->bits.reset(new (std::nothrow) uint8_t[bytes]());
    if (!b->bits) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (ppvBits)
        *ppvBits = b->bits.get();
    Gdi &g = State();
    std::lock_guard<std::mutex> guard(g.lock);
    HBITMAP handle = NewHandle<HBITMAP>(g);
    g.bitmaps.emplace(reinterpret_cast<uintptr_t>(handle), std::move(b));
    return handle;
}

WINGDIAPI HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h)
{
    Gdi &g = State();
    std::lock_guard<std::mutex> guard(g.lock);
    Dc *dc = FindDc(g, hdc);
    Bitmap *b = dc ? FindBitmap(g, h) : nullptr;
    if (!b)
        return nullptr;
    HBITMAP bitmap = reinterpret_cast<HBITMAP>(h);
    if (dc->bitmap == bitmap)
        return h;
    // A bitmap lives in one DC at a time (the stock one in any number).
    if (b->selectedInto && bitmap != g.stockBitmap)
        return nullptr;
    HBITMAP old = dc->bitmap;
    if (Bitmap *prev = FindBitmap(g, old))
        prev->selectedInto = nullptr;
    if (bitmap != g.stockBitmap)
        b->selectedInto = hdc;
    dc->bitmap = bitmap;
    return reinterpret_cast<HGDIOBJ>(old);
}

WINGDIAPI BOOL WINAPI DeleteObject(HGDIOBJ ho)
{
    Gdi &g = State();
    std::lock_guard<std::mutex> guard(g.lock);
    Bitmap *b = FindBitmap(g, ho);
    if (!b)
        return FALSE;
    if (reinterpret_cast<HBITMAP>(ho) == g.stockBitmap)
        return TRUE; // stock objects are never deleted
    if (b->selectedInto)
        return FALSE; // still selected into a DC
    g.bitmaps.erase(reinterpret_cast<uintptr_t>(ho));
    return TRUE;
}

WINGDIAPI int WINAPI GetObjectA(HANDLE h, int c, LPVOID pv)
{
    Gdi &g = State();
    std::lock_guard<std::mutex> guard(g.lock);
    Bitmap *b = FindBitmap(g, h);
    if (!b)
        return 0;
    int size = b->dib ? static_cast<int>(sizeof(DIBSECTION)) : static_cast<int>(sizeof(BITMAP));
    if (!pv)
        return size;
    DIBSECTION ds{};
    ds.dsBm = {0,
               b->header.biWidth,
               b->header.biHeight < 0 ? -b->header.biHeight : b->header.biHeight,
               static_cast<LONG>(b->stride),
               1,
               b->header.biBitCount,
               b->dib ? b->bits.get() : nullptr};
    ds.dsBmih = b->header;
    std::memcpy(ds.dsBitfields, b->masks, sizeof ds.dsBitfields);
    if (c >= size)
        c = size;
    else if (c >= static_cast<int>(sizeof(BITMAP)))
        c = sizeof(BITMAP);
    else
        return 0;
    std::memcpy(pv, &ds, static_cast<size_t>(c));
    return c;
}

WINGDIAPI DWORD WINAPI GetObjectType(HGDIOBJ h)
{
    Gdi &g = State();
    std::lock_guard<std::mutex> guard(g.lock);
    if (g.dcs.count(reinterpret_cast<uintptr_t>(h)))
        return OBJ_MEMDC;
    if (g.bitmaps.count(reinterpret_cast<uintptr_t>(h)))
        return OBJ_BITMAP;
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

WINGDIAPI HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type)
{
    Gdi &g = State();
    std::lock_guard<std::mutex> guard(g.lock);
    Dc *dc = FindDc(g, hdc);
    if (!dc || type != OBJ_BITMAP)
        return nullptr;
    return reinterpret_cast<HGDIOBJ>(dc->bitmap);
}

} // extern "C"

namespace simdesktop
{

uint32_t DcCount()
{
    return static_cast<uint32_t>(State().dcs.size());
}

uint32_t GdiObjectCount()
{
    Gdi &g = State();
    return static_cast<uint32_t>(g.bitmaps.size() - (g.stockBitmap ? 1 : 0));
}

void ResetGdi()
{
    Gdi &g = State();
    std::lock_guard<std::mutex> guard(g.lock);
    g.dcs.clear();
    g.bitmaps.clear();
    g.stockBitmap = nullptr;
    g.nextHandle = 0x00400000;
}

} // namespace simdesktop
