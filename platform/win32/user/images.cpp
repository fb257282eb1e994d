// Strings, bitmaps, icons and cursors loaded from a module's resources or
// from files, and drawing icons.
//
// Input policy: resource data and files are read only inside their size; a
// bitmap, icon directory or icon image whose header, colour table or pixel
// rows do not fit gives null, never a read past its end.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "sim/desktop_sim.h"
#include "user_state.h"

namespace
{

// Builds GDI bitmaps, icons and cursors from packed DIBs and keeps the icon records in one
// process-wide table. LoadImageA takes its bytes from a resource, a file or SystemImage; for icons
// PickEntry chooses an image from the directory, and IconFromImage decodes it and registers it
// under a new handle. Drawing, copying and querying start from a copy of the record fetched by
// FindIcon. One lock guards the table and the shared cache, and is not held while images are
// decoded or drawn. The cursor on screen is kept apart, under a lock of its own.
struct IconObject {
    HBITMAP colour = nullptr; // 32-bit; premultiplied when hasAlpha
    HBITMAP mask = nullptr;   // monochrome; 1 where the icon is transparent
    int width = 0, height = 0;
    POINT hotspot{};
    bool cursor = false;
    bool hasAlpha = false;
    bool shared = false;
};

struct ImageState {
    std::mutex lock;
    // Keyed by the handle's numeric value. A record owns its two bitmaps, and DestroyIcon deletes
    // them with it.
    std::map<uintptr_t, IconObject> icons;
    std::map<std::string, HANDLE> shared; // by module, type and name, or by file
    // Only goes up, by 4 for each new icon, and ResetImages leaves it alone, so a destroyed icon's
    // handle is not given out again.
    uintptr_t nextIcon = 0x00A00000;
};

ImageState &Images()
{
    // Allocated on first use and not deleted, so the lock and maps stay valid for calls made while
    // static objects are being destroyed.
    static ImageState *state = new ImageState;
    return *state;
}

struct Bytes {
    const uint8_t *data = nullptr;
    size_t size = 0;
};

uint16_t Word(const uint8_t *p)
{
    // Put together byte by byte, low byte first, so p needs no alignment. The caller must already
    // know that two bytes can be read.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Dword(const uint8_t *p)
{
    return Word(p) | (static_cast<uint32_t>(Word(p + 2)) << 16);
}

Bytes ResourceData(HINSTANCE module, LPCSTR name, LPCSTR type)
{
    // A missing resource gives null data with size 0, which the size checks of the parsers turn
    // into a failed load. Data that is found lies in the module's own memory, so callers neither
    // free it nor write to it.
    HRSRC r = FindResourceA(static_cast<HMODULE>(module), name, type);
    if (!r)
        return {};
    return {static_cast<const uint8_t *>(LockResource(LoadResource(static_cast<HMODULE>(module), r))),
            SizeofResource(static_cast<HMODULE>(module), r)};
}

bool ReadWholeFile(LPCSTR path, std::vector<uint8_t> *out)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const DWORD size = GetFileSize(file, nullptr);
    // The limit is 64 * 1,048,576 = 67,108,864 bytes, tested before the buffer is allocated.
    bool ok = size != INVALID_FILE_SIZE && size <= (64u << 20);
    if (ok) {
        out->resize(size);
        DWORD read = 0;
        // A short read counts as failure. An empty file succeeds with an empty vector, which the
        // callers' own size checks then refuse.
        ok = size == 0 || (ReadFile(file, out->data(), size, &read, nullptr) && read == size);
    }
    CloseHandle(file);
    return ok;
}

// A packed DIB (header, colour table, rows): its parts, checked to fit.
struct PackedDib {
    const uint8_t *bits = nullptr;
    int width = 0, height = 0, bpp = 0;
    bool topDown = false;
};

// rowsFactor divides the header's height: 1 for a plain bitmap, 2 for an icon image, whose height
// counts the colour and mask rows together. Only the colour rows are checked to fit; on success
// bits points into b, so it lives no longer than b's data.
bool ParsePackedDib(Bytes b, int rowsFactor, PackedDib *out)
{
    if (b.size < sizeof(BITMAPINFOHEADER))
        return false;
    BITMAPINFOHEADER h;
    // Copied out because the bytes may start at an address that is not aligned for the structure.
    std::memcpy(&h, b.data, sizeof h);
    const int bpp = h.biBitCount;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > b.size || h.biPlanes != 1 || h.biWidth <= 0 ||
        h.biWidth > 16384 || h.biHeight == 0 || (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) ||
        !(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32))
        return false;
    // A biClrUsed of 0 means the full table, so 16 entries at 4 bits per pixel. A larger count
    // than the depth allows is refused.
    const uint64_t colours = bpp <= 8 ? (h.biClrUsed ? h.biClrUsed : (1u << bpp)) : 0;
    if (bpp <= 8 && colours > (1u << bpp))
        return false;
    const uint64_t masks = h.biCompression == BI_BITFIELDS ? 12 : 0;
    // Widened to 64 bits before the sign is turned, because the lowest 32-bit height has no
    // positive 32-bit counterpart. An icon height of 64 with factor 2 gives 32 rows.
    const int64_t rows = (h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight) / rowsFactor;
    if (rows <= 0 || rows > 16384)
        return false;
    // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4 units, so
    // 16 bytes.
    const uint64_t stride = ((static_cast<uint64_t>(h.biWidth) * bpp + 31) / 32) * 4;
    const uint64_t offset = h.biSize + masks + colours * 4;
    // The sum is done in 64 bits, and the limits of 16384 on width and rows keep it from wrapping.
    if (offset + stride * static_cast<uint64_t>(rows) > b.size)
        return false;
    out->bits = b.data + offset;
    out->width = h.biWidth;
    out->height = static_cast<int>(rows);
    out->bpp = bpp;
    out->topDown = h.biHeight < 0;
    return true;
}

// A bitmap from a packed DIB: a DIB section or a 32-bit device bitmap.
HBITMAP BitmapFromDib(Bytes b, bool dibSection)
{
    PackedDib dib;
    if (!ParsePackedDib(b, 1, &dib))
        return nullptr;
    // The header is copied so that it stays aligned whatever the resource's offset.
    std::vector<uint8_t> header(b.data, b.data + (dib.bits - b.data));
    const auto *info = reinterpret_cast<const BITMAPINFO *>(header.data());
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = nullptr;
    // The DIB section keeps the source's depth, colour table and row order, while the plain bitmap
    // is 32-bit whatever the source was.
    if (dibSection) {
        void *bits = nullptr;
        bitmap = CreateDIBSection(dc, info, DIB_RGB_COLORS, &bits, nullptr, 0);
    } else {
        bitmap = CreateBitmap(dib.width, dib.height, 1, 32, nullptr);
    }
    // SetDIBits converts the pixels and returns the number of rows it set. Zero means failure, and
    // the new bitmap is deleted rather than returned blank.
    if (bitmap && SetDIBits(dc, bitmap, 0, static_cast<UINT>(dib.height), dib.bits, info, DIB_RGB_COLORS) == 0) {
        DeleteObject(bitmap);
        bitmap = nullptr;
    }
    DeleteDC(dc);
    return bitmap;
}

// One icon or cursor image (header with doubled height, colour rows, then
// the AND mask), as a colour bitmap and a mask.
HICON IconFromImage(Bytes b, bool cursor, POINT hotspot)
{
    PackedDib dib;
    // Top-down images are refused because the mask and alpha code below reads the rows as
    // bottom-up.
    if (!ParsePackedDib(b, 2, &dib) || dib.topDown)
        return nullptr;
    const int w = dib.width, h = dib.height, bpp = dib.bpp;
    const uint64_t xorStride = ((static_cast<uint64_t>(w) * bpp + 31) / 32) * 4;
    const uint64_t andStride = ((static_cast<uint64_t>(w) + 31) / 32) * 4;
    const uint8_t *andBits = dib.bits + xorStride * h;
    // The parser vouched for the colour rows alone, so the mask rows are checked here. An image
    // that ends before its mask is complete gives null.
    if (static_cast<uint64_t>(andBits - b.data) + andStride * h > b.size)
        return nullptr;
    // The colour rows through a 32-bit top-down DIB section.
    std::vector<uint8_t> header(b.data, b.data + (dib.bits - b.data));
    auto *info = reinterpret_cast<BITMAPINFO *>(header.data());
    // The header still holds the doubled height. It is set to the real one in the copy, so that
    // SetDIBits takes the colour rows only and the source bytes stay untouched.
    info->bmiHeader.biHeight = h;
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO out{};
    // The negative height makes the section top-down, so pixels[y * w + x] below counts y from the
    // top. At 32 bits the rows have no padding.
    out.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void *bits = nullptr;
    HBITMAP colour = CreateDIBSection(dc, &out, DIB_RGB_COLORS, &bits, nullptr, 0);
    HBITMAP mask = CreateBitmap(w, h, 1, 1, nullptr);
    if (!colour || !mask || SetDIBits(dc, colour, 0, static_cast<UINT>(h), dib.bits, info, DIB_RGB_COLORS) == 0) {
        DeleteObject(colour);
        DeleteObject(mask);
        DeleteDC(dc);
        return nullptr;
    }
    // The mask, bottom-up in the image, into the monochrome bitmap.
    struct {
        BITMAPINFOHEADER header;
        // Index 0 is black and index 1 white, so a set bit in the image's mask stays a 1, meaning
        // transparent, in the monochrome bitmap.
        RGBQUAD colours[2];
    } maskInfo{{sizeof(BITMAPINFOHEADER), w, h, 1, 1, BI_RGB, 0, 0, 0, 2, 0}, {{0, 0, 0, 0}, {255, 255, 255, 0}}};
    SetDIBits(dc, mask, 0, static_cast<UINT>(h), andBits, reinterpret_cast<BITMAPINFO *>(&maskInfo),
              DIB_RGB_COLORS);
    DeleteDC(dc);
    // The pixel memory belongs to the section, not to the DC, so it is still valid after DeleteDC.
    auto *pixels = static_cast<uint32_t *>(bits);
    bool hasAlpha = false;
    if (bpp == 32) {
        // Alpha from the image's own fourth byte: source rows are bottom-up.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // For a 32 by 32 image, y = 0 reads source row 31, at byte 31 * 128 = 3968.
                const uint32_t a = dib.bits[(h - 1 - y) * xorStride + 4 * x + 3];
                // A single non-zero alpha makes the image an alpha image. If all are 0 the fourth
                // byte carries no alpha, and the icon is drawn through its mask instead.
                hasAlpha = hasAlpha || a;
                pixels[y * w + x] = (pixels[y * w + x] & 0xFFFFFF) | (a << 24);
            }
    }
    if (hasAlpha) {
        for (int i = 0; i < w * h; i++) {
            const uint32_t p = pixels[i], a = p >> 24;
            // AlphaBlend expects colours already multiplied by alpha. The 127 rounds the division
            // to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
            auto pre = [&](int shift) { return ((((p >> shift) & 0xFF) * a + 127) / 255) << shift; };
            pixels[i] = (a << 24) | pre(16) | pre(8) | pre(0);
        }
    }
    ImageState &s = Images();
    // Taken only now, to hand out the handle and store the record together. The record starts as
    // not shared; LoadImageA sets that flag later.
    std::lock_guard<std::mutex> guard(s.lock);
    const uintptr_t handle = s.nextIcon;
    s.nextIcon += 4;
    s.icons[handle] = {colour, mask, w, h, hotspot, cursor, hasAlpha, false};
    return reinterpret_cast<HICON>(handle);
}

// The entry of an icon or cursor directory nearest the wanted width (a
// deeper image wins a tie); the directory's entries are 16 bytes in a file
// and 14 in a group resource.
int PickEntry(Bytes dir, bool file, int wanted, bool cursor)
{
    // The directory begins with a zero word, then a type word, 1 for icons and 2 for cursors, then
    // the entry count. A directory of the other kind is refused.
    if (dir.size < 6 || Word(dir.data) != 0 || Word(dir.data + 2) != (cursor ? 2 : 1))
        return -1;
    const size_t entrySize = file ? 16 : 14;
    const size_t count = Word(dir.data + 4);
    // Checking the whole table once lets the loop read its entries without further bounds tests.
    if (count == 0 || dir.size < 6 + count * entrySize)
        return -1;
    int best = -1, bestDistance = 1 << 30, bestBits = -1;
    for (size_t i = 0; i < count; i++) {
        const uint8_t *e = dir.data + 6 + i * entrySize;
        // A group cursor entry holds 16-bit width and height.
        const int width = (!file && cursor) ? Word(e) : (e[0] ? e[0] : 256);
        const int bits = (!file && cursor) ? Word(e + 6) : Word(e + 6);
        // With 32 wanted and widths 16, 48 and 32, the distances are 16, 16 and 0, and the third
        // entry wins. Without a wanted size the distance is 0 and the loop stops after the first
        // entry.
        const int target = wanted ? wanted : width;
        const int distance = width > target ? width - target : target - width;
        if (best < 0 || distance < bestDistance || (distance == bestDistance && bits > bestBits))
            best = static_cast<int>(i), bestDistance = distance, bestBits = bits;
        if (wanted == 0)
            break; // no size asked: the first image
    }
    return best;
}

HICON IconFromResource(HINSTANCE module, LPCSTR name, bool cursor, int wanted)
{
    // Loading takes two steps: the group resource is only a directory, and the chosen entry names
    // the resource that holds the image.
    const Bytes group = ResourceData(module, name, cursor ? RT_GROUP_CURSOR : RT_GROUP_ICON);
    const int entry = PickEntry(group, false, wanted, cursor);
    if (entry < 0)
        return nullptr;
    // The image's id is the last word of the 14-byte entry: for entry 1 it lies at 6 + 14 + 12 =
    // 32.
    const WORD id = Word(group.data + 6 + entry * 14 + 12);
    Bytes image = ResourceData(module, MAKEINTRESOURCEA(id), cursor ? RT_CURSOR : RT_ICON);
    POINT hotspot{};
    // A cursor resource puts its hotspot, two words, before the DIB. Those 4 bytes must be skipped
    // or the header would be read from the wrong place.
    if (cursor) {
        if (image.size < 4)
            return nullptr;
        hotspot = {Word(image.data), Word(image.data + 2)};
        image.data += 4, image.size -= 4;
    }
    return IconFromImage(image, cursor, hotspot);
}

HICON IconFromFile(const std::vector<uint8_t> &file, bool cursor, int wanted)
{
    const Bytes dir{file.data(), file.size()};
    const int entry = PickEntry(dir, true, wanted, cursor);
    if (entry < 0)
        return nullptr;
    const uint8_t *e = file.data() + 6 + entry * 16;
    const uint32_t size = Dword(e + 8), offset = Dword(e + 12);
    // Compares against what is left after offset instead of adding offset and size, since that sum
    // could wrap in 32 bits.
    if (offset > file.size() || file.size() - offset < size)
        return nullptr;
    // In a file the hotspot sits in the directory entry, not in front of the image as in a
    // resource.
    const POINT hotspot = cursor ? POINT{Word(e + 4), Word(e + 6)} : POINT{};
    return IconFromImage({file.data() + offset, size}, cursor, hotspot);
}

// The platform's own icons and cursors, drawn here: a square of one colour
// per id with a transparent corner, so tests can tell them apart.
HICON SystemImage(WORD id, bool cursor)
{
    static const struct {
        WORD id;
        COLORREF colour;
    } kImages[] = {{32512, 0x808080}, {32513, 0x0000FF}, {32514, 0x00C0FF}, {32515, 0x00FFFF},
                   {32516, 0xFF0000}, {32517, 0x008000}, {32648, 0x800080}, {32649, 0x008080},
                   {32650, 0x404040}, {32651, 0x804000}};
    COLORREF colour = 0;
    bool known = false;
    for (const auto &image : kImages)
        if (image.id == id)
            colour = image.colour, known = true;
    if (!known)
        return nullptr;
    const int size = 32;
    // Header, colour rows and mask rows: 40 + 4096 + 128 = 4264 bytes. The zero fill leaves the
    // mask opaque except where the loop sets bits.
    std::vector<uint8_t> image(40 + size * size * 4 + size * 4, 0);
    // The height is doubled as in a stored icon, because IconFromImage halves it again.
    const BITMAPINFOHEADER h{40, size, size * 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::memcpy(image.data(), &h, sizeof h);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            const bool corner = x < 4 && y >= size - 4; // top-left corner (rows are bottom-up)
            // A COLORREF keeps red in its low byte while the DIB pixel keeps blue there, so the
            // channels are swapped: 0x0000FF becomes 0xFFFF0000. Every other pixel than the corner
            // gets full alpha.
            const uint32_t p = corner ? 0 : (0xFFu << 24) | (GetRValue(colour) << 16) | (GetGValue(colour) << 8) |
                                                GetBValue(colour);
            std::memcpy(&image[40 + (y * size + x) * 4], &p, 4);
            // Each mask row is 4 bytes with the leftmost pixel in the top bit, so x from 0 to 3
            // fills the first byte to 0xF0.
            if (corner)
                image[40 + size * size * 4 + y * 4] |= static_cast<uint8_t>(0x80 >> x);
        }
    return IconFromImage({image.data(), image.size()}, cursor, cursor ? POINT{0, 0} : POINT{});
}

std::string SharedKey(HINSTANCE module, LPCSTR name, UINT type, bool file)
{
    // The type comes first, so an icon and a cursor of the same name stay apart. Icon 5 of a
    // module at 0x400000 has the key "1|4194304|#5"; file keys leave the module out.
    std::string key = std::to_string(type);
    if (file) {
        key += "|file|";
    } else {
        key += '|';
        key += std::to_string(reinterpret_cast<uintptr_t>(module));
        key += '|';
    }
    if (IS_INTRESOURCE(name))
        return key + "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
    // Letters a to z are folded to upper case, so names that differ only in case share one entry.
    for (const char *p = name; *p; p++)
        key.push_back(static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 32 : *p));
    return key;
}

} // namespace

extern "C" {

WINUSERAPI int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax)
{
    if (!lpBuffer || cchBufferMax <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Emptied before the lookup, so each later failure leaves the caller an empty string.
    lpBuffer[0] = 0;
    if (uID > 0xFFFF)
        return 0;
    // Strings are stored in blocks of 16, numbered from 1: id 37 is in block 37 / 16 + 1 = 3, at
    // index 5.
    const Bytes block = ResourceData(hInstance, MAKEINTRESOURCEA((uID >> 4) + 1), RT_STRING);
    size_t at = 0;
    // Each string is a length word followed by that many UTF-16 units, without a terminator, so
    // the ones before the wanted index must be stepped over. A missing block has null data and
    // ends the loop at once.
    for (UINT i = 0; block.data && at + 2 <= block.size; i++) {
        const size_t n = Word(block.data + at);
        at += 2;
        // at is at most the block's size here, so the subtraction cannot wrap.
        if (block.size - at < n * 2)
            return 0;
        if (i == (uID & 15)) {
            // UTF-16 to the 8-bit code page: Latin-1 here.
            const size_t copied = n < static_cast<size_t>(cchBufferMax - 1) ? n : static_cast<size_t>(cchBufferMax - 1);
            for (size_t k = 0; k < copied; k++) {
                const WORD unit = Word(block.data + at + 2 * k);
                lpBuffer[k] = unit < 0x100 ? static_cast<char>(unit) : '?';
            }
            // At most cchBufferMax - 1 characters are copied, leaving room for this terminator: a
            // buffer of 4 takes 3. The result does not count it.
            lpBuffer[copied] = 0;
            return static_cast<int>(copied);
        }
        at += n * 2;
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
}

WINUSERAPI HANDLE WINAPI LoadImageA(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad)
{
    if (!name || type > IMAGE_CURSOR || type == 3) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool fromFile = fuLoad & LR_LOADFROMFILE;
    const bool shared = fuLoad & LR_SHARED;
    const std::string key = SharedKey(hInst, name, type, fromFile);
    // The size is not part of the key, so a later shared request for another size gets the image
    // that was loaded first. The lock is released before loading, because IconFromImage takes the
    // same non-recursive mutex.
    if (shared) {
        ImageState &s = Images();
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.shared.find(key);
        if (it != s.shared.end())
            return it->second;
    }
    HANDLE made = nullptr;
    bool platformImage = false; // a shared image of the platform's own
    if (type == IMAGE_BITMAP) {
        std::vector<uint8_t> file;
        if (fromFile) {
            // A bitmap file is a 14-byte header starting with "BM" followed by the packed DIB,
            // which is parsed from byte 14 on.
            if (ReadWholeFile(name, &file) && file.size() >= 14 && file[0] == 'B' && file[1] == 'M')
                made = BitmapFromDib({file.data() + 14, file.size() - 14}, fuLoad & LR_CREATEDIBSECTION);
        } else {
            made = BitmapFromDib(ResourceData(hInst, name, RT_BITMAP), fuLoad & LR_CREATEDIBSECTION);
        }
    } else {
        const bool cursor = type == IMAGE_CURSOR;
        const int metric = GetSystemMetrics(cursor ? SM_CXCURSOR : SM_CXICON);
        // An explicit width wins, then the system metric if LR_DEFAULTSIZE is given; otherwise 0
        // asks for the directory's first image. The height plays no part in the choice.
        const int wanted = cx ? cx : (fuLoad & LR_DEFAULTSIZE) ? metric : 0;
        if (fromFile) {
            std::vector<uint8_t> file;
            if (ReadWholeFile(name, &file))
                made = IconFromFile(file, cursor, wanted);
        } else if (!hInst && IS_INTRESOURCE(name)) {
            // A null module with a numeric name means one of the platform's own images, which are
            // drawn on request and come in one size only.
            made = SystemImage(static_cast<WORD>(reinterpret_cast<uintptr_t>(name)), cursor);
            platformImage = shared;
        } else {
            made = IconFromResource(hInst, name, cursor, wanted);
        }
    }
    (void)cy;
    if (!made) {
        SetLastError(fromFile ? ERROR_FILE_NOT_FOUND : ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    if (shared) {
        ImageState &s = Images();
        std::lock_guard<std::mutex> guard(s.lock);
        s.shared[key] = made;
        // Bitmaps have no record in icons, so they are only cached. Icons and cursors are also
        // flagged, which makes DestroyIcon leave them alone.
        auto icon = s.icons.find(reinterpret_cast<uintptr_t>(made));
        if (icon != s.icons.end()) {
            icon->second.shared = true;
            // The platform's icons and cursors belong to the window manager,
            // not to the process that first asked for them.
            if (platformImage) {
                simdesktop::AdoptSystemObject(icon->second.colour);
                simdesktop::AdoptSystemObject(icon->second.mask);
            }
        }
    }
    return made;
}

WINUSERAPI HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName)
{
    // The result is shared: repeated calls give the same handle, and DestroyIcon on it succeeds
    // without freeing anything.
    return static_cast<HICON>(LoadImageA(hInstance, lpIconName, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

WINUSERAPI HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName)
{
    return static_cast<HCURSOR>(LoadImageA(hInstance, lpCursorName, IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

WINUSERAPI HBITMAP WINAPI LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName)
{
    // Without LR_SHARED each call builds a new bitmap, which the caller owns and deletes.
    return static_cast<HBITMAP>(LoadImageA(hInstance, lpBitmapName, IMAGE_BITMAP, 0, 0, 0));
}

WINUSERAPI BOOL WINAPI DestroyIcon(HICON hIcon)
{
    ImageState &s = Images();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.icons.find(reinterpret_cast<uintptr_t>(hIcon));
    if (it == s.icons.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The cache still holds this handle and other callers may be using it, so the call reports
    // success and keeps the image.
    if (it->second.shared)
        return TRUE; // shared images live as long as the process
    DeleteObject(it->second.colour);
    DeleteObject(it->second.mask);
    s.icons.erase(it);
    return TRUE;
}

WINUSERAPI BOOL WINAPI DestroyCursor(HCURSOR hCursor)
{
    // Icons and cursors share one table and one run of handles, so the same removal serves both.
    return DestroyIcon(hCursor);
}

} // extern "C"

namespace
{

// A copy of a live icon's record; false (error 6) for any other handle.
bool FindIcon(HICON handle, IconObject *out)
{
    // Handing out a copy lets callers draw without holding the lock. The bitmaps in it still
    // belong to the record, so the icon must not be destroyed while the copy is in use.
    ImageState &s = Images();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.icons.find(reinterpret_cast<uintptr_t>(handle));
    if (it == s.icons.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    *out = it->second;
    return true;
}

} // namespace

extern "C" {

WINUSERAPI BOOL WINAPI DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth,
                                  UINT istepIfAniCur, HBRUSH hbrFlickerFreeDraw, UINT diFlags)
{
    IconObject icon;
    if (!FindIcon(hIcon, &icon))
        return FALSE;
    const bool defaultSize = diFlags & DI_DEFAULTSIZE;
    // An explicit size wins, then the system metric with DI_DEFAULTSIZE, then the image's own
    // size.
    const int w = cxWidth ? cxWidth : defaultSize ? GetSystemMetrics(icon.cursor ? SM_CXCURSOR : SM_CXICON) : icon.width;
    const int h = cyWidth ? cyWidth : defaultSize ? GetSystemMetrics(icon.cursor ? SM_CYCURSOR : SM_CYICON) : icon.height;
    HDC source = CreateCompatibleDC(hdc);
    if (!source)
        return FALSE;
    // The bitmap that was in the new DC is kept so that it can be put back, which frees the icon's
    // bitmap before the DC is deleted.
    HGDIOBJ old = SelectObject(source, icon.mask);
    const int oldMode = SetStretchBltMode(hdc, COLORONCOLOR);
    // A monochrome source is drawn with 0 bits in the text colour and 1 bits in the background
    // colour. Black and white therefore make the AND clear the opaque pixels and keep the
    // transparent ones, whatever colours the caller had set.
    const COLORREF oldText = SetTextColor(hdc, 0x000000), oldBk = SetBkColor(hdc, 0xFFFFFF);
    BOOL ok = TRUE;
    // An alpha image needs no mask, since its own alpha decides what shows through. With DI_MASK
    // alone even such an icon takes the other branch, which copies the mask.
    if (icon.hasAlpha && (diFlags & DI_IMAGE)) {
        SelectObject(source, icon.colour);
        ok = AlphaBlend(hdc, xLeft, yTop, w, h, source, 0, 0, icon.width, icon.height,
                        BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
    } else {
        // The classic way: the mask ANDed, then the image XORed.
        if (diFlags & DI_MASK)
            ok = StretchBlt(hdc, xLeft, yTop, w, h, source, 0, 0, icon.width, icon.height,
                            (diFlags & DI_IMAGE) ? SRCAND : SRCCOPY);
        // After the AND, opaque pixels are black, so XOR with the image gives exactly its colour.
        // Without the mask step the image is simply copied.
        if (ok && (diFlags & DI_IMAGE)) {
            SelectObject(source, icon.colour);
            ok = StretchBlt(hdc, xLeft, yTop, w, h, source, 0, 0, icon.width, icon.height,
                            (diFlags & DI_MASK) ? SRCINVERT : SRCCOPY);
        }
    }
    // The caller's DC gets its colours and stretch mode back whether or not the drawing worked.
    SetTextColor(hdc, oldText);
    SetBkColor(hdc, oldBk);
    SetStretchBltMode(hdc, oldMode);
    SelectObject(source, old);
    DeleteDC(source);
    (void)istepIfAniCur;
    (void)hbrFlickerFreeDraw;
    return ok;
}

WINUSERAPI BOOL WINAPI DrawIcon(HDC hDC, int X, int Y, HICON hIcon)
{
    // Zero sizes with DI_DEFAULTSIZE draw at the system's icon or cursor size, not at the image's
    // own.
    return DrawIconEx(hDC, X, Y, hIcon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

WINUSERAPI HICON WINAPI CopyIcon(HICON hIcon)
{
    IconObject icon;
    ICONINFO info;
    // Both calls take the image lock themselves, so they must come before the guard below.
    // GetIconInfo supplies fresh bitmaps, which the new record then owns.
    if (!FindIcon(hIcon, &icon) || !GetIconInfo(hIcon, &info))
        return nullptr;
    // A new icon of its own: copies of both bitmaps, not shared.
    IconObject copy = icon;
    // Hotspot, size and the alpha flag come over with the record; only the bitmaps and the shared
    // flag differ.
    copy.colour = info.hbmColor;
    copy.mask = info.hbmMask;
    copy.shared = false;
    ImageState &s = Images();
    std::lock_guard<std::mutex> guard(s.lock);
    const uintptr_t handle = s.nextIcon;
    s.nextIcon += 4;
    s.icons[handle] = copy;
    return reinterpret_cast<HICON>(handle);
}

WINUSERAPI BOOL WINAPI GetIconInfo(HICON hIcon, PICONINFO piconinfo)
{
    IconObject icon;
    if (!FindIcon(hIcon, &icon))
        return FALSE;
    if (!piconinfo) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The caller owns copies of both bitmaps.
    HDC from = CreateCompatibleDC(nullptr), to = CreateCompatibleDC(nullptr);
    // A copy is made by a blit between two memory DCs. Both bitmaps are deselected afterwards, so
    // the caller can select or delete the result.
    auto copy = [&](HBITMAP b, int bpp) {
        HBITMAP out = CreateBitmap(icon.width, icon.height, 1, static_cast<UINT>(bpp), nullptr);
        HGDIOBJ a = SelectObject(from, b), c = SelectObject(to, out);
        BitBlt(to, 0, 0, icon.width, icon.height, from, 0, 0, SRCCOPY);
        SelectObject(from, a);
        SelectObject(to, c);
        return out;
    };
    piconinfo->fIcon = icon.cursor ? FALSE : TRUE;
    // Cursors report their stored hotspot and icons their centre, so (16, 16) for a 32 by 32 icon.
    piconinfo->xHotspot = icon.cursor ? static_cast<DWORD>(icon.hotspot.x) : static_cast<DWORD>(icon.width / 2);
    piconinfo->yHotspot = icon.cursor ? static_cast<DWORD>(icon.hotspot.y) : static_cast<DWORD>(icon.height / 2);
    piconinfo->hbmMask = copy(icon.mask, 1);
    piconinfo->hbmColor = copy(icon.colour, 32);
    DeleteDC(from);
    DeleteDC(to);
    return TRUE;
}

} // extern "C"

namespace simdesktop
{

uint32_t IconCount()
{
    ImageState &s = Images();
    std::lock_guard<std::mutex> guard(s.lock);
    uint32_t n = 0;
    // Shared images are left out, since DestroyIcon does not free them; what remains are the icons
    // and cursors still waiting to be destroyed.
    for (const auto &[handle, icon] : s.icons)
        n += icon.shared ? 0 : 1;
    return n;
}

namespace detail
{

void ResetImages()
{
    // Both maps are emptied under one lock, because the cache holds handles whose records are in
    // icons. Shared images are loaded or drawn afresh at the next request.
    ImageState &s = Images();
    std::lock_guard<std::mutex> guard(s.lock);
    s.icons.clear(); // their bitmaps go with the GDI's reset
    s.shared.clear();
}

} // namespace detail
} // namespace simdesktop

// The cursor shown on the screen: one for the desktop, as the simulated
// machine has one pointer.
namespace
{
std::mutex g_cursorLock;
HCURSOR g_cursor = nullptr;
} // namespace

extern "C" WINUSERAPI HCURSOR WINAPI SetCursor(HCURSOR hCursor)
{
    // Reading the old handle and storing the new one under one lock means two threads setting the
    // cursor cannot both get the same previous one. The handle is stored unchecked, and null is
    // accepted.
    std::lock_guard<std::mutex> guard(g_cursorLock);
    HCURSOR previous = g_cursor;
    g_cursor = hCursor;
    return previous;
}

namespace simdesktop
{

void *CurrentCursor()
{
    // Gives out only the handle as last set; it does not keep the cursor's image alive.
    std::lock_guard<std::mutex> guard(g_cursorLock);
    return g_cursor;
}

} // namespace simdesktop
