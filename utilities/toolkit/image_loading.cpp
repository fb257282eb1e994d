// The image loaders: PNG and BMP files and resources become bitmaps
// compatible with a window's DC (their palettes realised on the way), and
// files or resources of any format GDI+ reads become GDI+ bitmaps. Each call
// releases everything it used except the bitmap it returns.
#include <cstring>

#include "gdiplus_flat.h"
#include "images.h"
#include "system.h"
#include "winuser.h"

namespace
{

// Pairs the code the decoders are chosen by with the resource type to search for. A row whose type
// is null is skipped by FindImageResource, so the unknown row and the zero rows are never looked
// up.
struct ResourceRow {
    uint16_t typeCode;
    const char *type;
};
// Tried in order: a "PNG" wins over a bitmap of the same name.
const ResourceRow kResourceRows[8] = {
    {QX_IMAGE_PNG, "PNG"}, {QX_IMAGE_BMP, RT_BITMAP}, {QX_IMAGE_UNKNOWN, nullptr}, {0, nullptr},
    {0, nullptr},          {0, nullptr},             {0, nullptr},                {0, nullptr},
};

// Zeroes the version and the entry count only. The entries themselves stay as they were, so a
// reader must go by palNumEntries.
void ClearPaletteBuffer(LOGPALETTE *buffer)
{
    if (buffer) {
        buffer->palVersion = 0;
        buffer->palNumEntries = 0;
    }
}

// Makes the device-dependent bitmap of a decoded DIB, realising its palette
// (in the background when 'background'), and releases the decode's blocks.
HBITMAP FinishDecodedBitmap(HDC dc, HBITMAP dib, DecodedImageInfo &record, bool background, LOGPALETTE *paletteOut,
                            int32_t *transparentIndex)
{
    HPALETTE palette = nullptr, previous = nullptr;
    if (record.palette) {
        // The palette has to be selected and realised before CreateDIBitmap runs, because the
        // pixels are matched against the DC's current palette. If CreatePalette fails, the bitmap
        // is still made with the palette the DC already has.
        palette = CreatePalette(record.palette);
        if (palette) {
            previous = SelectPalette(dc, palette, background ? TRUE : FALSE);
            RealizePalette(dc);
        }
    }
    HBITMAP bitmap = CreateDIBitmap(dc, &record.header->bmiHeader, CBM_INIT, record.bits, record.header,
                                    DIB_RGB_COLORS);
    // Written even when CreateDIBitmap failed. Both loaders preset the record's index to -1, which
    // stays unless the decoder sets another.
    if (transparentIndex)
        *transparentIndex = record.transparentIndex;
    FreeImageBlock(record.header);
    record.header = nullptr;
    if (record.palette) {
        // The old palette goes back first, since a palette must not be deleted while a DC still
        // has it selected.
        if (previous)
            SelectPalette(dc, previous, TRUE);
        if (palette)
            DeleteObject(palette);
        // Copies four bytes for each entry plus 8, so the caller's buffer must be that large: 256
        // entries take 1,032 bytes. Without a bitmap the caller gets an empty palette instead.
        if (paletteOut && bitmap)
            std::memcpy(paletteOut, record.palette, record.palette->palNumEntries * 4u + 8);
        else
            ClearPaletteBuffer(paletteOut);
        FreeImageBlock(record.palette);
        record.palette = nullptr;
    } else {
        ClearPaletteBuffer(paletteOut);
    }
    // The DIB can go only now that CreateDIBitmap has copied the pixels from record.bits.
    DeleteObject(dib);
    return bitmap;
}

} // namespace

// Goes by the text after the last dot and never looks at the contents. "a.b.png" gives PNG, while
// a null name, a name without a dot or an unlisted ending gives QX_IMAGE_UNKNOWN.
uint16_t ImageTypeFromName(const char *name)
{
    const char *dot = name ? StrFindLastChar(name, '.') : nullptr;
    if (!dot)
        return QX_IMAGE_UNKNOWN;
    const char *ext = dot + 1;
    struct Ext {
        const char *text;
        uint16_t code;
    };
    static constexpr Ext kExtensions[] = {{"jpg", QX_IMAGE_JPEG}, {"jpeg", QX_IMAGE_JPEG}, {"gif", QX_IMAGE_GIF},
                                          {"png", QX_IMAGE_PNG},  {"ping", QX_IMAGE_PNG},  {"tif", QX_IMAGE_TIFF},
                                          {"tiff", QX_IMAGE_TIFF}, {"bmp", QX_IMAGE_BMP}};
    for (const Ext &e : kExtensions)
        if (StrCompareNoCase(ext, e.text) == 0)
            return e.code;
    return QX_IMAGE_UNKNOWN;
}

// Returns the file's bytes either as a mapped view, with both handles left open for the caller, or
// as a heap block with the file already closed. 'mapped' tells which, and all of it must go back
// through UnmapImageFile. On null there is nothing to release, and 'size' is set only once the
// file has been found.
void *MapImageFile(const char *path, uint16_t *typeCode, DWORD *size, HANDLE *mapping, HANDLE *file, bool *mapped)
{
    *mapping = nullptr;
    *file = INVALID_HANDLE_VALUE;
    *mapped = false;
    *typeCode = ImageTypeFromName(path);
    if (*typeCode == QX_IMAGE_UNKNOWN)
        return nullptr;
    WIN32_FIND_DATAA find;
    HANDLE found = FindFirstFileA(path, &find);
    if (found == INVALID_HANDLE_VALUE)
        return nullptr;
    *size = find.nFileSizeLow;
    FindClose(found);
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return nullptr;
    // Windows refuses to map an empty file, so a size of 0 falls through to the read below, where
    // no buffer is allocated and the result is null.
    HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
    void *view = m ? MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (view) {
        *mapping = m;
        *file = f;
        *mapped = true;
        return view;
    }
    if (m)
        CloseHandle(m);
    // No mapping: read the whole file instead.
    void *buffer = *size ? HeapAlloc(GetProcessHeap(), 0, *size) : nullptr;
    DWORD read = 0;
    // A short read counts as failure, so the caller never gets a block that is only partly filled.
    const bool ok = buffer && ReadFile(f, buffer, *size, &read, nullptr) && read == *size;
    CloseHandle(f);
    if (!ok) {
        FreeImageBlock(buffer);
        return nullptr;
    }
    return buffer;
}

namespace
{

// Takes exactly what MapImageFile handed out. For a heap block the two handles are not touched.
void UnmapImageFile(void *data, HANDLE mapping, HANDLE file, bool mapped)
{
    if (mapped) {
        UnmapViewOfFile(data);
        CloseHandle(mapping);
        CloseHandle(file);
    } else {
        FreeImageBlock(data);
    }
}

} // namespace

// Only PNG and BMP are decoded here. JPEG, GIF and TIFF names are recognised by ImageTypeFromName
// but end in null; such images load through the GDI+ functions below.
HBITMAP DecodeImageData(HDC dc, uint16_t typeCode, const void *data, void *reserved, DecodedImageInfo *record)
{
    switch (typeCode) {
    case QX_IMAGE_PNG:
        return DecodePngToDib(dc, data, reserved, record);
    case QX_IMAGE_BMP:
        return DecodeBmpToDib(dc, data, reserved, record);
    default:
        return nullptr;
    }
}

// Maps the file, decodes it to a DIB and converts that for the window's DC. When mapping or
// decoding fails, paletteOut and transparentIndex are left untouched, so check the returned bitmap
// before reading them.
HBITMAP LoadImageFileBitmap(HWND window, const char *path, LOGPALETTE *paletteOut, void *reserved,
                            int32_t *transparentIndex)
{
    uint16_t type;
    DWORD size = 0;
    HANDLE mapping, file;
    bool mapped;
    void *data = MapImageFile(path, &type, &size, &mapping, &file, &mapped);
    if (!data)
        return nullptr;
    HDC dc = GetWindowDC(window);
    if (!dc) {
        UnmapImageFile(data, mapping, file, mapped);
        return nullptr;
    }
    DecodedImageInfo record{};
    record.dataSize = size;
    // Marks data that came from a file; the resource loader leaves this at 0.
    record.fileFlag = 1;
    record.transparentIndex = -1;
    HBITMAP dib = DecodeImageData(dc, type, data, reserved, &record);
    // The source bytes are released before the DIB is used, so the DIB, the header and the palette
    // must not point into them.
    UnmapImageFile(data, mapping, file, mapped);
    if (!dib) {
        // A failed decode hands over no header but may leave a palette, which still has to be
        // freed.
        FreeImageBlock(record.palette);
        ReleaseDC(window, dc);
        return nullptr;
    }
    HBITMAP bitmap = FinishDecodedBitmap(dc, dib, record, false, paletteOut, transparentIndex);
    ReleaseDC(window, dc);
    return bitmap;
}

HBITMAP LoadImageFile(const char *path)
{
    // With a null window GetWindowDC returns the DC of the whole screen, so the bitmap is
    // compatible with the screen.
    return LoadImageFileBitmap(nullptr, path, nullptr, nullptr, nullptr);
}

// Returns the first row's match and sets typeCode only then. Language 0 leaves the choice of
// language to the system's usual search.
HRSRC FindImageResource(HMODULE module, const char *name, WORD language, uint16_t *typeCode)
{
    for (const ResourceRow &row : kResourceRows) {
        if (!row.type)
            continue;
        // The two calls take type and name in opposite orders.
        HRSRC found = language ? FindResourceExA(module, row.type, name, language) : FindResourceA(module, name, row.type);
        if (found) {
            if (typeCode)
                *typeCode = row.typeCode;
            return found;
        }
    }
    return nullptr;
}

HBITMAP LoadImageResourceBitmap(HWND window, HMODULE module, const char *name, LOGPALETTE *paletteOut,
                                void *reserved, WORD language, const ColourSubstitution *pairs, int pairCount,
                                int32_t *transparentIndex)
{
    // Emptied up front, so that every early return leaves the caller a palette with no entries.
    if (paletteOut)
        paletteOut->palNumEntries = 0;
    uint16_t type = QX_IMAGE_UNKNOWN;
    HRSRC found = FindImageResource(module, name, language, &type);
    if (!found)
        return nullptr;
    HGLOBAL loaded = LoadResource(module, found);
    const DWORD size = SizeofResource(module, found);
    const void *data = loaded ? LockResource(loaded) : nullptr;
    if (!data) {
        if (loaded)
            FreeResource(loaded);
        return nullptr;
    }
    HDC dc = GetWindowDC(window);
    if (!dc) {
        FreeResource(loaded);
        return nullptr;
    }
    DecodedImageInfo record{};
    record.dataSize = size;
    record.transparentIndex = -1;
    HBITMAP dib = DecodeImageData(dc, type, data, reserved, &record);
    FreeResource(loaded);
    if (!dib) {
        FreeImageBlock(record.palette);
        ReleaseDC(window, dc);
        return nullptr;
    }
    // Must come before FinishDecodedBitmap, which builds the GDI palette and converts the pixels
    // from these tables. Images without a palette keep their colours.
    if (record.palette && pairs && pairCount > 0)
        ReplacePaletteColours(record.palette, record.header, pairs, pairCount);
    HBITMAP bitmap = FinishDecodedBitmap(dc, dib, record, true, paletteOut, transparentIndex);
    ReleaseDC(window, dc);
    return bitmap;
}

HBITMAP LoadImageResource(HWND window, HMODULE module, const char *name, LOGPALETTE *paletteOut, void *reserved,
                          WORD language, int32_t *transparentIndex)
{
    return LoadImageResourceBitmap(window, module, name, paletteOut, reserved, language, nullptr, 0,
                                   transparentIndex);
}

HBITMAP LoadImageResourceDefault(HMODULE module, const char *name)
{
    return LoadImageResource(nullptr, module, name, nullptr, nullptr, 0, nullptr);
}

// Changes matching colours in the palette and in the DIB's colour table together, and returns the
// number of entries changed. Several entries of the same colour are each replaced and counted.
int ReplacePaletteColours(LOGPALETTE *palette, BITMAPINFO *header, const ColourSubstitution *pairs, int pairCount)
{
    if (!palette || !pairs)
        return 0;
    int replaced = 0;
    PALETTEENTRY *entries = palette->palPalEntry;
    RGBQUAD *table = header ? header->bmiColors : nullptr;
    for (uint32_t i = 0; i < palette->palNumEntries; i++) {
        PALETTEENTRY &e = entries[i];
        const COLORREF colour = RGB(e.peRed, e.peGreen, e.peBlue);
        for (int p = 0; p < pairCount; p++) {
            // RGB leaves the top byte zero, so a 'find' value with anything in that byte never
            // matches.
            if (pairs[p].find != colour)
                continue;
            const COLORREF c = pairs[p].replace;
            e.peRed = GetRValue(c);
            e.peGreen = GetGValue(c);
            e.peBlue = GetBValue(c);
            // An RGBQUAD stores blue first, unlike a PALETTEENTRY. Entries from biClrUsed upwards
            // change in the palette only.
            if (header && i < header->bmiHeader.biClrUsed)
                table[i] = {GetBValue(c), GetGValue(c), GetRValue(c), 0};
            replaced++;
            // The first matching pair wins and the result is not looked up again: with red to
            // green and green to blue, a red entry ends up green.
            break;
        }
    }
    return replaced;
}

BOOL DeleteBitmapHandle(HBITMAP bitmap)
{
    return DeleteObject(bitmap);
}

// ---- GDI+ ----

GpBitmap *LoadGdiplusImageFile(const char *path)
{
    WCHAR wide[QX_PATH_TEXT];
    if (!path || !AnsiToWide(wide, path, QX_PATH_TEXT))
        return nullptr;
    GpBitmap *bitmap = nullptr;
    // GDI+ must already be started. It keeps the file locked until the bitmap is disposed.
    const GpStatus status = GdipCreateBitmapFromFile(wide, &bitmap);
    if (status != Ok) {
        if (bitmap)
            GdipDisposeImage(bitmap);
        return nullptr;
    }
    return bitmap;
}

GpBitmap *LoadGdiplusImageResource(HMODULE module, const char *name)
{
    GpBitmap *bitmap = nullptr;
    WCHAR wideName[QX_PATH_TEXT];
    const WCHAR *resourceName = reinterpret_cast<const WCHAR *>(name);
    // A numeric resource id is a small number in a pointer's place, not text, so it is passed on
    // unconverted.
    if (!IS_INTRESOURCE(name)) {
        if (!AnsiToWide(wideName, name, QX_PATH_TEXT))
            return nullptr;
        resourceName = wideName;
    }
    if (GdipCreateBitmapFromResource(module, resourceName, &bitmap) == Ok)
        return bitmap;
    if (bitmap)
        GdipDisposeImage(bitmap);
    // The direct call failed, so the raw resource bytes are found by type and decoded through a
    // stream.
    bitmap = nullptr;
    HRSRC found = nullptr;
    const char *const types[] = {"PNG", "JPG", RT_BITMAP};
    for (const char *type : types)
        if ((found = FindResourceA(module, name, type)) != nullptr)
            break;
    if (!found)
        return nullptr;
    const DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const void *data = loaded ? LockResource(loaded) : nullptr;
    if (!data) {
        if (loaded)
            FreeResource(loaded);
        return nullptr;
    }
    // CreateStreamOnHGlobal needs a movable global block, which the resource data is not, hence
    // the copy.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    void *copy = memory ? GlobalLock(memory) : nullptr;
    GpBitmap *result = nullptr;
    if (copy) {
        std::memcpy(copy, data, size);
        IStream *stream = nullptr;
        // FALSE keeps ownership of the block here: releasing the stream does not free it, and
        // GlobalFree below does.
        if (CreateStreamOnHGlobal(memory, FALSE, &stream) == S_OK && stream) {
            GpBitmap *fromStream = nullptr;
            const GpStatus status = GdipCreateBitmapFromStream(stream, &fromStream);
            stream->Release();
            // GDI+ may go back to the stream for as long as a bitmap made from it lives. The clone
            // holds its own pixels, so the source bitmap and then the memory can be released.
            if (status == Ok)
                result = CloneGdiplusBitmap(fromStream);
            if (fromStream)
                GdipDisposeImage(fromStream);
        }
        GlobalUnlock(memory);
    }
    if (memory)
        GlobalFree(memory);
    FreeResource(loaded);
    return result;
}

// Draws the image into a new bitmap of the same pixel size. The caller still owns the source and
// must dispose of both; null means that nothing was created.
GpBitmap *CloneGdiplusBitmap(GpImage *image)
{
    UINT width = 0, height = 0, flags = 0;
    if (!image || GdipGetImageWidth(image, &width) != Ok || GdipGetImageHeight(image, &height) != Ok ||
        GdipGetImageFlags(image, &flags) != Ok)
        return nullptr;
    // Any image without alpha becomes 24-bit, so a palette image does not keep its palette.
    const PixelFormat format = (flags & ImageFlagsHasAlpha) ? PixelFormat32bppARGB : PixelFormat24bppRGB;
    GpBitmap *copy = nullptr;
    // Stride 0 with no pixel pointer makes GDI+ allocate the pixels itself.
    if (GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(height), 0, format, nullptr, &copy) != Ok)
        return nullptr;
    GpGraphics *graphics = nullptr;
    if (GdipGetImageGraphicsContext(copy, &graphics) != Ok) {
        GdipDisposeImage(copy);
        return nullptr;
    }
    // Giving both rectangles in pixels keeps the copy one to one, even if the image's resolution
    // differs from the new bitmap's.
    const GpStatus status = GdipDrawImageRectRectI(graphics, image, 0, 0, static_cast<INT>(width),
                                                   static_cast<INT>(height), 0, 0, static_cast<INT>(width),
                                                   static_cast<INT>(height), UnitPixel, nullptr, nullptr, nullptr);
    GdipDeleteGraphics(graphics);
    if (status != Ok) {
        GdipDisposeImage(copy);
        return nullptr;
    }
    return copy;
}
