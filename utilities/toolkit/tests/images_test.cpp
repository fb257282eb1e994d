// The toolkit's image loaders and drawing helpers over the desktop's GDI
// and GDI+ stand-ins: type codes, palettes realised in the foreground from
// files and in the background from resources, "PNG" resources before
// bitmaps, substitution pairs, GDI+ bitmaps from resources, the screen after
// a decoded resource is drawn, colour arithmetic, shared-image names, and
// the shapes' fills checked on pixels.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drawing.h"
#include "images.h"
#include "png_reference.h"
#include "sim/desktop_sim.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "winuser.h"

namespace
{

using pngref::Bytes;

// Reads from the host's directory of test data, not from the sandbox. The bytes serve as a
// reference to compare with, as input to edit in memory, or as content for PlaceFile.
Bytes DataFile(const char *name)
{
    return pngref::ReadFile(std::string(QX_TOOLKIT_TEST_DATA) + "/" + name);
}

// Puts a file of the test data into the sandbox at 'path'.
void PlaceFile(const char *path, const Bytes &bytes)
{
    // The Windows path is mapped to one on the host. Its directories are made first, because
    // opening an ofstream does not create them.
    const std::filesystem::path host = sim::sandbox::HostPath(path);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream out(host, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The struct declares one entry and the others follow it in the caller's buffer; through a
// pointer, index 3 or 4 reaches them.
PALETTEENTRY *entriesOf(LOGPALETTE &p)
{
    return p.palPalEntry;
}

// The 32-bit pixels of a bitmap, top row first.
std::vector<uint32_t> Pixels(HBITMAP bitmap, int *width, int *height)
{
    BITMAP info{};
    GetObjectA(bitmap, sizeof info, &info);
    *width = info.bmWidth;
    *height = info.bmHeight;
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header.bmiHeader.biWidth = info.bmWidth;
    // The negative height asks for rows from the top, so pixel (x, y) is at y * width + x. At 32
    // bits a row has no padding.
    header.bmiHeader.biHeight = -info.bmHeight;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    std::vector<uint32_t> pixels(static_cast<size_t>(info.bmWidth) * info.bmHeight);
    HDC screen = GetDC(nullptr);
    GetDIBits(screen, bitmap, 0, static_cast<UINT>(info.bmHeight), pixels.data(), &header, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // The top byte is no part of the colour and would spoil comparisons. What remains is 0xRRGGBB,
    // the reverse byte order of a COLORREF.
    for (uint32_t &p : pixels)
        p &= 0xFFFFFF;
    return pixels;
}

// Starts GDI+ for each test and notes how many GDI objects, heap blocks, handles and GDI+ objects
// exist at that point. ExpectNothingLeft compares the first three wherever a test calls it, so the
// test must have released its own objects by then. The GDI+ count is checked for every test in
// TearDown.
class ToolkitImages : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        simdesktop::Reset();
        simdesktop::ResetGdi();
        sim::sandbox::Reset();
        GdiplusStartupInput input;
        ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
        // Counted after the start-up, so that whatever GDI+ itself keeps belongs to the base and
        // does not look like a test's leak.
        objects_ = simdesktop::GdiObjectCount();
        blocks_ = simwin32::TotalHeapLiveBlocks();
        handles_ = simwin32::OpenHandleCount();
        gdiplus_ = simgdiplus::LiveObjects();
    }
    void TearDown() override
    {
        // Checked before the shutdown, while the count still speaks of this test's objects.
        EXPECT_EQ(simgdiplus::LiveObjects(), gdiplus_);
        GdiplusShutdown(token_);
        simdesktop::ResetGdi();
        simwin32::Reset();
        sim::sandbox::Reset();
    }
    void ExpectNothingLeft(const char *what)
    {
        // Equality finds a release too many as well as a leak.
        EXPECT_EQ(simdesktop::GdiObjectCount(), objects_) << what;
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks_) << what;
        EXPECT_EQ(simwin32::OpenHandleCount(), handles_) << what;
    }

    ULONG_PTR token_ = 0;
    uint32_t objects_ = 0, blocks_ = 0, handles_ = 0, gdiplus_ = 0;
};

TEST_F(ToolkitImages, TypeCodesFromNames)
{
    // Only the part after the last dot counts, in upper or lower case: archive.tar.bmp is a BMP
    // and image.png.txt is unknown. A name without a dot is unknown too.
    const struct {
        const char *name;
        uint16_t code;
    } cases[] = {{"skin.PNG", QX_IMAGE_PNG}, {"a.Ping", QX_IMAGE_PNG}, {"archive.tar.bmp", QX_IMAGE_BMP},
                 {"photo.jpeg", QX_IMAGE_JPEG}, {"x.JPG", QX_IMAGE_JPEG}, {"y.gif", QX_IMAGE_GIF},
                 {"z.tif", QX_IMAGE_TIFF}, {"z.tiff", QX_IMAGE_TIFF}, {"noextension", QX_IMAGE_UNKNOWN},
                 {"image.png.txt", QX_IMAGE_UNKNOWN}};
    for (const auto &c : cases)
        EXPECT_EQ(ImageTypeFromName(c.name), c.code) << c.name;
    // The GDI loader reads only PNG and BMP.
    PlaceFile("c:\\photo.jpeg", DataFile("rgb.png"));
    // Both files hold the bytes of a valid PNG, so the refusal comes from the name's type and not
    // from the data.
    PlaceFile("c:\\noextension", DataFile("rgb.png"));
    EXPECT_EQ(LoadImageFile("c:\\photo.jpeg"), nullptr);
    EXPECT_EQ(LoadImageFile("c:\\noextension"), nullptr);
    EXPECT_EQ(LoadImageFile("c:\\missing.png"), nullptr);
    ExpectNothingLeft("refused loads");
}

TEST_F(ToolkitImages, PaletteForegroundFromFilesBackgroundFromResources)
{
    PlaceFile("c:\\skin\\palette.png", DataFile("palette4.png"));
    // One entry in the header and 255 behind it give room for the 256 colours an 8-bit image can
    // have.
    struct {
        LOGPALETTE header;
        PALETTEENTRY more[255];
    } buffer{};
    // 99 is neither of the results expected below, 3 and -1, so a call that left the variable
    // alone would show.
    int32_t transparent = 99;
    HBITMAP fromFile = LoadImageFileBitmap(nullptr, "c:\\skin\\palette.png", &buffer.header, nullptr, &transparent);
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(transparent, 3);
    EXPECT_EQ(buffer.header.palVersion, 0x300);
    ASSERT_EQ(buffer.header.palNumEntries, 5);
    EXPECT_EQ(entriesOf(buffer.header)[3].peRed, 10);
    EXPECT_EQ(entriesOf(buffer.header)[4].peBlue, 250);
    // The list grows over the whole test by two selections a load: indexes 0 and 1 belong to the
    // file, 2 and 3 to the resource.
    auto selections = simdesktop::PaletteSelections();
    ASSERT_EQ(selections.size(), 2u); // the image's palette, then the previous one back
    EXPECT_FALSE(selections[0].background);

    HBITMAP fromResource = LoadImageResource(nullptr, nullptr, "SHARED", &buffer.header, nullptr, 0, &transparent);
    ASSERT_NE(fromResource, nullptr) << "the PNG of that name, not the bitmap";
    selections = simdesktop::PaletteSelections();
    ASSERT_EQ(selections.size(), 4u);
    EXPECT_TRUE(selections[2].background);
    int w1, h1, w2, h2;
    // Foreground or background concerns how the palette is realised, not the picture: both loads
    // must give the same pixels.
    EXPECT_EQ(Pixels(fromFile, &w1, &h1), Pixels(fromResource, &w2, &h2));
    EXPECT_EQ(w2, 6);
    EXPECT_EQ(h2, 4);
    DeleteBitmapHandle(fromFile);
    DeleteBitmapHandle(fromResource);

    // An image without a palette clears the buffer's first two words.
    HBITMAP rgb = LoadImageResource(nullptr, nullptr, "RGBPIC", &buffer.header, nullptr, 0, &transparent);
    ASSERT_NE(rgb, nullptr);
    // The buffer still holds the five entries of the load before, so the zeros must have been
    // written by this call. A caller can tell from the count that there is no palette; -1 is the
    // matching answer for no transparent index.
    EXPECT_EQ(buffer.header.palVersion, 0);
    EXPECT_EQ(buffer.header.palNumEntries, 0);
    EXPECT_EQ(transparent, -1);
    DeleteBitmapHandle(rgb);
    ExpectNothingLeft("palette loads");
}

TEST_F(ToolkitImages, PngResourceBeforeBitmapOfTheSameName)
{
    uint16_t type = 0;
    // SHARED exists as a PNG and as a bitmap and gives the PNG. PICTURE comes back as a bitmap,
    // which shows that the search goes on when no PNG has the name.
    EXPECT_NE(FindImageResource(nullptr, "SHARED", 0, &type), nullptr);
    EXPECT_EQ(type, QX_IMAGE_PNG);
    EXPECT_NE(FindImageResource(nullptr, "PICTURE", 0, &type), nullptr);
    EXPECT_EQ(type, QX_IMAGE_BMP);
    EXPECT_EQ(FindImageResource(nullptr, "NOTHING", 0, &type), nullptr);
}

TEST_F(ToolkitImages, BmpFileAndBitmapResourceGiveEqualBitmaps)
{
    PlaceFile("c:\\picture.bmp", DataFile("picture.bmp"));
    HBITMAP file = LoadImageFile("c:\\picture.bmp");
    HBITMAP resource = LoadImageResourceDefault(nullptr, "PICTURE");
    ASSERT_NE(file, nullptr);
    ASSERT_NE(resource, nullptr);
    int w, h, w2, h2;
    // Both are read back as 32-bit pixels, so the comparison does not depend on how each bitmap
    // stores them. The pixel checked below is (3, 2): 3 * 50 = 150, 2 * 80 = 160 and 200 - 3 * 10
    // = 170.
    const std::vector<uint32_t> a = Pixels(file, &w, &h), b = Pixels(resource, &w2, &h2);
    EXPECT_EQ(a, b);
    ASSERT_EQ(w, 5);
    ASSERT_EQ(h, 3);
    // The pixels of the script's rule: (x * 50, y * 80, 200 - x * 10).
    EXPECT_EQ(a[2 * 5 + 3], 150u << 16 | 160u << 8 | 170u);
    DeleteBitmapHandle(file);
    DeleteBitmapHandle(resource);
    ExpectNothingLeft("bitmap loads");
}

TEST_F(ToolkitImages, BmpReaderBoundsAndTopDownRows)
{
    const Bytes file = DataFile("picture.bmp");
    HDC dc = CreateCompatibleDC(nullptr);
    // Each decode starts from a fresh record. Its dataSize tells the reader where the data ends,
    // so it follows the size of the bytes handed in, cut ones included.
    auto decode = [&](const Bytes &b, DecodedImageInfo *record) {
        *record = DecodedImageInfo{};
        record->dataSize = static_cast<uint32_t>(b.size());
        record->transparentIndex = -1;
        return DecodeBmpToDib(dc, b.data(), nullptr, record);
    };
    DecodedImageInfo bottomUp, topDown;
    HBITMAP a = decode(file, &bottomUp);
    ASSERT_NE(a, nullptr);
    // The same picture stored top-down reads the same.
    Bytes flipped = file;
    // The height is stored at offset 22; a negative one means that the first row in the file is
    // the top one.
    const int32_t negative = -3;
    std::memcpy(&flipped[22], &negative, 4);
    // Five pixels of three bytes are 15 bytes, and a row is padded to a multiple of four. The rows
    // begin at 54, after 14 bytes of file header and 40 of info header.
    const size_t stride = 16;
    for (size_t y = 0; y < 3; y++)
        std::memcpy(&flipped[54 + y * stride], &file[54 + (2 - y) * stride], stride);
    HBITMAP b = decode(flipped, &topDown);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(topDown.height, 3u);
    // 48 bytes are three rows of 16: both decodes give the same row order in memory, whichever
    // order the file had. The bits go with the bitmaps, so they are compared before those are
    // deleted.
    EXPECT_EQ(0, std::memcmp(bottomUp.bits, topDown.bits, 48));
    // The header and palette blocks of a record are the caller's to free; deleting the bitmap does
    // not cover them.
    for (auto *r : {&bottomUp, &topDown}) {
        FreeImageBlock(r->header);
        FreeImageBlock(r->palette);
    }
    DeleteObject(a);
    DeleteObject(b);

    // Copies the good file and overwrites one 32-bit field, so a case differs from a readable file
    // in that field alone. The offsets used below are 10 for the start of the pixels, 14 for the
    // header size, 18 for the width, 30 for the compression and 46 for the number of colours.
    auto with32 = [&](size_t at, uint32_t v) {
        Bytes x = file;
        std::memcpy(&x[at], &v, 4);
        return x;
    };
    const struct {
        const char *what;
        Bytes bytes;
    } hostile[] = {
        {"pixel offset past the end", with32(10, 0x7FFFFFF0)},
        {"pixels cut short", Bytes(file.begin(), file.end() - 1)},
        {"width 2^31 - 1", with32(18, 0x7FFFFFFF)},
        {"negative width", with32(18, 0xFFFFFFFB)},
        {"run-length compression", with32(30, 1)},
        {"header size beyond the data", with32(14, 0x1000)},
        {"more colours than the bits reach", [&] {
             // Eight bits reach 256 colours and the header claims 300. Byte 28 is the low byte of
             // the bit count.
             Bytes x = with32(46, 300);
             x[28] = 8;
             return x;
         }()},
        {"info header cut", Bytes(file.begin(), file.begin() + 30)},
    };
    // A refused file must return null and leave no header in the record. The palette may have been
    // read before the refusal, so it is released here, and the count at the end finds anything
    // else left over.
    for (const auto &c : hostile) {
        DecodedImageInfo record;
        EXPECT_EQ(decode(c.bytes, &record), nullptr) << c.what;
        FreeImageBlock(record.palette);
        EXPECT_EQ(record.header, nullptr) << c.what;
    }
    DeleteDC(dc);
    ExpectNothingLeft("bmp reader");
}

TEST_F(ToolkitImages, SubstitutionPairs)
{
    // The spare entries lie directly behind the header, so the two structs have the memory layout
    // of a LOGPALETTE and a BITMAPINFO with four colours each.
    struct {
        LOGPALETTE header;
        PALETTEENTRY more[3];
    } palette{};
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colours[4];
    } info{};
    palette.header.palVersion = 0x300;
    palette.header.palNumEntries = 4;
    info.h.biClrUsed = 4;
    const COLORREF entries[4] = {RGB(1, 2, 3), RGB(9, 9, 9), RGB(1, 2, 3), RGB(5, 5, 5)};
    for (int i = 0; i < 4; i++)
        entriesOf(palette.header)[i] = {GetRValue(entries[i]), GetGValue(entries[i]), GetBValue(entries[i]), 0};
    // The first pair matches two entries; the entry of colour 5 matches two pairs and takes the first.
    const ColourSubstitution pairs[] = {{RGB(1, 2, 3), RGB(100, 110, 120)}, {RGB(5, 5, 5), RGB(50, 0, 0)},
                                        {RGB(5, 5, 5), RGB(0, 60, 0)}};
    // Three entries change: 0 and 2 through the first pair, 3 through the second. The result
    // counts entries, not pairs. The colours in info were 0 until now, so the match is made on the
    // palette's entries and the new colour is written to both tables.
    EXPECT_EQ(ReplacePaletteColours(&palette.header, reinterpret_cast<BITMAPINFO *>(&info), pairs, 3), 3);
    EXPECT_EQ(entriesOf(palette.header)[0].peRed, 100);
    EXPECT_EQ(entriesOf(palette.header)[2].peBlue, 120);
    EXPECT_EQ(entriesOf(palette.header)[1].peRed, 9);
    EXPECT_EQ(entriesOf(palette.header)[3].peRed, 50);
    EXPECT_EQ(info.colours[2].rgbBlue, 120);
    EXPECT_EQ(info.colours[2].rgbRed, 100);
    EXPECT_EQ(info.colours[3].rgbRed, 50);

    // Through the loader: the clear entry 3 (10, 20, 30) becomes white.
    const ColourSubstitution white[] = {{RGB(10, 20, 30), RGB(255, 255, 255)}};
    // The palette, info and index outputs are null here, and the substitution still has to reach
    // the bitmap's pixels.
    HBITMAP bitmap = LoadImageResourceBitmap(nullptr, nullptr, "SHARED", nullptr, nullptr, 0, white, 1, nullptr);
    ASSERT_NE(bitmap, nullptr);
    int w, h;
    const std::vector<uint32_t> pixels = Pixels(bitmap, &w, &h);
    // Pixel (x, y) holds index (x + y) % 5; index 3 at (3, 0).
    EXPECT_EQ(pixels[3], 0xFFFFFFu);
    EXPECT_EQ(pixels[0], 0xFF0000u); // index 0: red
    DeleteBitmapHandle(bitmap);
    ExpectNothingLeft("substitution");
}

TEST_F(ToolkitImages, GdiplusResourceImagesKeepTheirAlpha)
{
    // Noted before the loads, so that the check after them shows no block left on the heap
    // although the three images are still alive.
    const uint32_t heapBefore = simwin32::TotalHeapLiveBlocks();
    GpBitmap *alpha = LoadGdiplusImageResource(nullptr, "ALPHA");
    GpBitmap *rgb = LoadGdiplusImageResource(nullptr, "RGBPIC");
    GpBitmap *bitmap = LoadGdiplusImageResource(nullptr, "PICTURE");
    ASSERT_NE(alpha, nullptr);
    ASSERT_NE(rgb, nullptr);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), heapBefore) << "the global memory block is gone";
    PixelFormat format = 0;
    GdipGetImagePixelFormat(alpha, &format);
    EXPECT_EQ(format, PixelFormat32bppARGB);
    GdipGetImagePixelFormat(rgb, &format);
    EXPECT_EQ(format, PixelFormat24bppRGB);
    // The pixels are libpng's, alpha included, read after the memory went.
    const pngref::Image image = pngref::Read(DataFile("alpha.png"));
    ASSERT_TRUE(image.ok);
    for (uint32_t y = 0; y < image.height; y++)
        for (uint32_t x = 0; x < image.width; x++) {
            ARGB c = 0;
            ASSERT_EQ(GdipBitmapGetPixel(alpha, int(x), int(y), &c), Ok);
            // The reference rows hold four bytes a pixel in the order red, green, blue, alpha,
            // while an ARGB value has the alpha in its top byte.
            const uint8_t *p = &image.rows[y][x * 4];
            // A clear pixel keeps no colour once drawn.
            const ARGB want = p[3] ? ARGB(p[3]) << 24 | ARGB(p[0]) << 16 | ARGB(p[1]) << 8 | p[2] : 0;
            EXPECT_EQ(c, want) << x << "," << y;
        }
    ARGB c = 0;
    // Pixel (1, 2) by the picture's rule: 1 * 50 = 50, 2 * 80 = 160 and 200 - 1 * 10 = 190, in hex
    // 32, A0 and BE, with full alpha.
    GdipBitmapGetPixel(bitmap, 1, 2, &c);
    EXPECT_EQ(c, 0xFF32A0BEu); // (50, 160, 190)
    for (GpBitmap *b : {alpha, rgb, bitmap})
        DeleteGdiplusBitmap(b);
    EXPECT_EQ(LoadGdiplusImageResource(nullptr, "NOTHING"), nullptr);
    // JPEG has no codec here; a file of any other kind is refused by GDI+.
    PlaceFile("c:\\a.png", DataFile("alpha.png"));
    PlaceFile("c:\\b.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0});
    GpBitmap *file = LoadGdiplusImageFile("c:\\a.png");
    EXPECT_NE(file, nullptr);
    DeleteGdiplusBitmap(file);
    EXPECT_EQ(LoadGdiplusImageFile("c:\\b.jpg"), nullptr);
    ExpectNothingLeft("GDI+ loads");
}

// A window of a class of its own procedure (registered on first use).
HWND TestWindow(const char *className, WNDPROC procedure, DWORD style, RECT r, HWND parent = nullptr)
{
    // Registering a name a second time fails and the result is ignored, so the first procedure
    // given for a class name stays; a name must therefore come with the same procedure each time.
    // r holds edges, from which the size is taken; for a child they count from the parent's client
    // corner.
    WNDCLASSA cls{};
    cls.lpfnWndProc = procedure;
    cls.lpszClassName = className;
    RegisterClassA(&cls);
    return CreateWindowExA(0, className, "", style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
                           nullptr, nullptr, nullptr);
}

// The bitmap a test window paints at its corner.
HBITMAP paintedBitmap = nullptr;

// Takes its bitmap from the variable above, which must be set before the window is first painted
// and must stay valid while it can be painted.
LRESULT CALLBACK BitmapWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(window, &ps);
        BITMAP info{};
        GetObjectA(paintedBitmap, sizeof info, &info);
        HDC memory = CreateCompatibleDC(dc);
        // The old object goes back in before the memory DC is deleted. This leaves paintedBitmap
        // selected nowhere, as its later deletion requires.
        HGDIOBJ old = SelectObject(memory, paintedBitmap);
        BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
        SelectObject(memory, old);
        DeleteDC(memory);
        EndPaint(window, &ps);
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

TEST_F(ToolkitImages, DecodedResourceDrawnInAWindowReachesTheScreen)
{
    // The window is 6 x 4 pixels, the size of the picture, and its corner (40, 30) is the offset
    // used when the screen is read.
    HWND window = TestWindow("BitmapWindow", BitmapWindowProc, WS_POPUP, RECT{40, 30, 46, 34});
    ASSERT_NE(window, nullptr);
    // Loaded before the window is shown, as the first paint already draws the bitmap.
    paintedBitmap = LoadImageResourceBitmap(window, nullptr, "RGBPIC", nullptr, nullptr, 0, nullptr, 0, nullptr);
    ASSERT_NE(paintedBitmap, nullptr);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    simdesktop::PumpUntilIdle();
    const pngref::Image image = pngref::Read(DataFile("rgb.png"));
    ASSERT_TRUE(image.ok);
    const simdesktop::Image screen = simdesktop::Capture();
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 6; x++) {
            // This picture has three bytes a pixel, red first and no alpha; the capture gives
            // 0xRRGGBB.
            const uint8_t *p = &image.rows[y][x * 3];
            EXPECT_EQ(screen.At(40 + int(x), 30 + int(y)), uint32_t(p[0]) << 16 | p[1] << 8 | p[2])
                << x << "," << y;
        }
    DestroyWindow(window);
    // The window is destroyed first, so that no paint can ask for a deleted bitmap.
    DeleteBitmapHandle(paintedBitmap);
    paintedBitmap = nullptr;
}

// ---- Colours and shared images ----

TEST_F(ToolkitImages, ColourArithmetic)
{
    // Each channel is multiplied by the second argument and divided by the third: 128 * 125 / 100
    // = 160. Doubling goes past a byte and is held at 255, and 128 * 80 / 100 = 102.4 gives 102.
    EXPECT_EQ(ScaleColour(RGB(128, 160, 192), 125, 100), RGB(160, 200, 240));
    EXPECT_EQ(ScaleColour(RGB(128, 160, 192), 200, 100), RGB(255, 255, 255));
    EXPECT_EQ(ScaleColour(0xFF808080, 80, 100), RGB(102, 102, 102)) << "the top byte is dropped";
    // The weights are 1 and 3: (255 * 1 + 0 * 3) / 4 = 63.75, cut to 63.
    EXPECT_EQ(BlendColours(RGB(255, 255, 255), RGB(0, 0, 0), 1, 3), RGB(63, 63, 63));
    // Steps of a ramp: A + ((B - A) * 10 / (n - 1)) * i / 10.
    EXPECT_EQ(RampColour(RGB(0, 100, 200), RGB(255, 0, 100), 0, 4), RGB(0, 100, 200));
    // For red (255 - 0) * 10 / 3 = 850, and 850 * 2 / 10 = 170. For green -100 * 10 / 3 = -333,
    // then -666 / 10 = -66, so 100 - 66 = 34; blue likewise gives 200 - 66 = 134. The factor 10
    // keeps one decimal place in whole numbers.
    EXPECT_EQ(RampColour(RGB(0, 100, 200), RGB(255, 0, 100), 2, 4), RGB(170, 34, 134));
    // With one step the formula would divide by n - 1 = 0; the answer is the second colour.
    EXPECT_EQ(RampColour(RGB(0, 100, 200), RGB(255, 0, 100), 0, 1), RGB(255, 0, 100));
}

TEST_F(ToolkitImages, SharedImageNamesAndTheirRules)
{
    WNDCLASSA cls{};
    cls.lpfnWndProc = DefWindowProcA;
    cls.lpszClassName = "SharedOwner";
    RegisterClassA(&cls);
    HWND owner = CreateWindowExA(0, "SharedOwner", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    GpBitmap *image = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(2, 2, 0, PixelFormat32bppARGB, nullptr, &image), Ok);
    // Zeroed, the key has no path, so the name is built from the resource number, padded to five
    // digits: 130 becomes 00130.
    SharedImageKey key{};
    key.image = image;
    key.owner = owner;
    key.resourceNumber = 130;
    char name[QX_SHARED_IMAGE_NAME];
    ASSERT_TRUE(SharedImageName(key, "QxBtn", name, sizeof name));
    EXPECT_STREQ(name, "QxBtn++#00130#");
    // Made-up values: a window property stores the handle without using it, so they need not be
    // real.
    HANDLE first = reinterpret_cast<HANDLE>(0x1111), second = reinterpret_cast<HANDLE>(0x2222);
    // The last argument chooses between setting (false) and removing (true). Setting does not
    // replace a value that is already there, and removing takes a value away only if it is the one
    // passed, so the entry of another holder survives.
    SetSharedImageProp(key, first, "QxBtn", false);
    SetSharedImageProp(key, second, "QxBtn", false);
    EXPECT_EQ(FindSharedImageProp(key, "QxBtn", name), first) << "the first stays";
    SetSharedImageProp(key, second, "QxBtn", true);
    EXPECT_EQ(FindSharedImageProp(key, "QxBtn", name), first) << "removing another value keeps it";
    SetSharedImageProp(key, first, "QxBtn", true);
    EXPECT_EQ(FindSharedImageProp(key, "QxBtn", name), nullptr);
    // By path when there is one; nothing without an image.
    std::strcpy(key.path, "c:\\skins\\blue\\button.png");
    // The resource number 130 is still in the key, but a path takes its place in the name.
    SetSharedImageProp(key, first, "QxBmp", false);
    EXPECT_EQ(GetPropA(owner, "QxBmp++c:\\skins\\blue\\button.png"), first);
    SharedImageKey empty = key;
    empty.image = nullptr;
    std::strcpy(empty.path, "other.png");
    SetSharedImageProp(empty, second, "QxBmp", false);
    EXPECT_EQ(GetPropA(owner, "QxBmp++other.png"), nullptr);
    DeleteGdiplusBitmap(image);
    DestroyWindow(owner);
}

// ---- Shapes on pixels ----

struct Surface {
    GpBitmap *bitmap = nullptr;
    GpGraphics *graphics = nullptr;
    // A 24-bit bitmap has no alpha, so whatever is drawn is blended with the background at once
    // and At reads the resulting colour.
    Surface(int w, int h, ARGB background)
    {
        GdipCreateBitmapFromScan0(w, h, 0, PixelFormat24bppRGB, nullptr, &bitmap);
        GdipGetImageGraphicsContext(bitmap, &graphics);
        GdipGraphicsClear(graphics, background);
    }
    ~Surface()
    {
        // The graphics goes before the bitmap it draws on.
        GdipDeleteGraphics(graphics);
        GdipDisposeImage(bitmap);
    }
    ARGB At(int x, int y) const
    {
        ARGB c = 0;
        GdipBitmapGetPixel(bitmap, x, y, &c);
        return c & 0xFFFFFF;
    }
};

TEST_F(ToolkitImages, RadialBallFillsItsSquaresInsideTheEllipse)
{
    // The number of fills is not simply the number of steps: ten steps on this ball of 20 pixels
    // make six squares, three make three and one makes one.
    for (auto [steps, squares] : {std::pair{10, 6u}, std::pair{3, 3u}, std::pair{1, 1u}}) {
        Surface s(30, 30, 0xFF000000);
        // FillCount is a running total, so the tests compare differences.
        const uint32_t before = simgdiplus::FillCount();
        DrawRadialBall(s.graphics, RECT{5, 5, 25, 25}, RGB(255, 255, 255), RGB(0, 0, 255), steps, 1);
        EXPECT_EQ(simgdiplus::FillCount() - before, squares) << steps << " steps";
        EXPECT_EQ(s.At(5, 5), 0u) << "the rectangle's corner lies outside the ball";
        EXPECT_EQ(s.At(0, 15), 0u);
        if (steps == 1)
            EXPECT_EQ(s.At(15, 15), 0x0000FFu) << "one step: the second colour, opaque";
        else
            EXPECT_NE(s.At(15, 15), 0u);
    }
}

TEST_F(ToolkitImages, BevelRingHalvesItsStepsAndShadesItsCorners)
{
    Surface s(12, 12, 0xFF000000);
    const uint32_t before = simgdiplus::FillCount();
    // Sixteen steps are halved to 8 for each side, which with the two polygons makes 2 + 32 = 34
    // fills. A single step, further down, still gives one fill a side, 2 + 4 = 6, where halving in
    // whole numbers would leave none.
    DrawBevelRing(s.graphics, 16, RECT{0, 0, 10, 10}, RGB(128, 128, 128), RGB(255, 255, 255), RGB(0, 0, 0));
    // Two polygons, then 8 steps along each of four sides.
    EXPECT_EQ(simgdiplus::FillCount() - before, 2u + 4 * 8);
    EXPECT_EQ(s.At(0, 0), 0xFFFFFFu) << "the top-left corner is highlight";
    // The rectangle's right and bottom are exclusive, so (9, 9) is its last pixel and (11, 11) is
    // untouched background.
    EXPECT_EQ(s.At(9, 9), 0x000000u) << "the bottom-right corner is shadow";
    EXPECT_EQ(s.At(11, 11), 0x000000u);
    Surface one(12, 12, 0xFF000000);
    const uint32_t before1 = simgdiplus::FillCount();
    DrawBevelRing(one.graphics, 1, RECT{0, 0, 10, 10}, RGB(128, 128, 128), RGB(255, 255, 255), RGB(0, 0, 0));
    EXPECT_EQ(simgdiplus::FillCount() - before1, 2u + 4);
}

TEST_F(ToolkitImages, GradientRunsFromTheFirstColourToTheSecond)
{
    Surface s(20, 4, 0xFF000000);
    FillGradientRect(s.graphics, RECT{0, 0, 20, 4}, 0, RGB(0, 0, 0), RGB(255, 0, 0), 0);
    // Left to right from (left - 1) to right, each pixel taken at its own
    // point: the red of column x is 255 * (x + 1) / 21.
    for (int x = 0; x < 20; x++) {
        // Column 0 gives 255 * 1 / 21 = 12 and column 19 gives 255 * 20 / 21 = 243. Neither pure
        // colour appears, since the ramp begins one pixel before the rectangle and ends at its
        // exclusive right edge.
        const int want = static_cast<int>(std::lround(255.0 * (x + 1) / 21));
        const int red = static_cast<int>(s.At(x, 2) >> 16);
        EXPECT_NEAR(red, want, 1) << x;
        EXPECT_EQ(s.At(x, 0), s.At(x, 3));
    }
}

TEST_F(ToolkitImages, RoundRectPathLeavesItsCornersEmpty)
{
    Surface s(40, 30, 0xFF000000);
    GpSolidFill *brush = CreateBrushFromColour(RGB(0, 200, 0), 255);
    // Pixel (2, 2) is the rectangle's own corner and (36, 26) lies one pixel in from the last one,
    // (37, 27); both stay empty through the rounding, while (20, 3) shows that the straight top
    // side is filled.
    ASSERT_TRUE(DrawRoundRectPath(s.graphics, brush, nullptr, 2, 2, 38, 28, 10, 10));
    DeleteGdiplusBrush(brush);
    EXPECT_EQ(s.At(20, 15), 0x00C800u);
    EXPECT_EQ(s.At(20, 3), 0x00C800u);
    EXPECT_EQ(s.At(2, 2), 0u) << "a rounded corner";
    EXPECT_EQ(s.At(36, 26), 0u);
    EXPECT_EQ(s.At(39, 15), 0u) << "outside";
}

TEST_F(ToolkitImages, ImagesWithAlphaAndGlow)
{
    GpBitmap *image = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat32bppARGB, nullptr, &image), Ok);
    // Only the inner 2 x 2 pixels are set. The clear border around them gives the glow below room
    // to spread.
    for (int y = 1; y < 3; y++)
        for (int x = 1; x < 3; x++)
            GdipBitmapSetPixel(image, x, y, 0xFFFF0000);
    Surface s(8, 8, 0xFF000000);
    // Image pixel (1, 1) lands at (3, 3). Red at alpha 128 over black leaves 255 * 128 / 255 =
    // 128, which is 0x80.
    ASSERT_TRUE(DrawImageAlpha(s.graphics, 2, 2, 4, 4, image, 0, 0, 4, 4, 128));
    EXPECT_EQ(s.At(3, 3), 0x800000u) << "half of red over black";
    EXPECT_EQ(s.At(2, 2), 0u) << "clear pixels stay clear";

    // A reach of 0: the silhouette once at full strength, the image on top.
    GpBitmap *glow = MakeGlowImage(image, 0, 0, 0, 4, 4, 4, 4, 0, 0, RGB(0, 0, 255), 255);
    ASSERT_NE(glow, nullptr);
    ARGB c = 0;
    // The red pixel hides the blue silhouette behind it, and its clear neighbour stays clear
    // because nothing spreads at a reach of 0.
    GdipBitmapGetPixel(glow, 1, 1, &c);
    EXPECT_EQ(c, 0xFFFF0000u);
    GdipBitmapGetPixel(glow, 0, 0, &c);
    EXPECT_EQ(c >> 24, 0u);
    DeleteGdiplusBitmap(glow);
    // A reach of 1 spreads the silhouette one pixel at 0.8.
    glow = MakeGlowImage(image, 0, 0, 0, 4, 4, 4, 4, 1, 1, RGB(0, 0, 255), 255);
    ASSERT_NE(glow, nullptr);
    // Pixel (0, 1) is clear in the image and touches the red block, so its colour is the glow's
    // alone. One copy of the silhouette gives it 0.8 * 255 = 204; copies that overlap there can
    // only raise the alpha, hence the lower bound.
    GdipBitmapGetPixel(glow, 0, 1, &c);
    EXPECT_EQ(c & 0xFFFFFF, 0x0000FFu);
    EXPECT_GE(c >> 24, 204u);
    GdipBitmapGetPixel(glow, 1, 1, &c);
    EXPECT_EQ(c, 0xFFFF0000u);
    DeleteGdiplusBitmap(glow);

    // The top-left colour made transparent.
    GpBitmap *keyed = MakeColourKeyTransparent(image, -1);
    // The -1 passed in place of a colour picks the one at the image's top left. The red pixels
    // differ from it and stay opaque.
    ASSERT_NE(keyed, nullptr);
    GdipBitmapGetPixel(keyed, 0, 0, &c);
    EXPECT_EQ(c >> 24, 0u);
    GdipBitmapGetPixel(keyed, 1, 2, &c);
    EXPECT_EQ(c, 0xFFFF0000u);
    DeleteGdiplusBitmap(keyed);
    DeleteGdiplusBitmap(image);
}

TEST_F(ToolkitImages, GdiplusOnADcDrawsInsideItsClip)
{
    HDC screen = GetDC(nullptr);
    HRGN clip = CreateRectRgn(100, 100, 110, 110);
    // The clip is selected before the graphics is created, and the drawing has to keep to it: the
    // fill from 95 to 115 shows only from 100 to 110.
    SelectClipRgn(screen, clip);
    GpGraphics *graphics = nullptr;
    ASSERT_EQ(GdipCreateFromHDC(screen, &graphics), Ok);
    GpSolidFill *brush = CreateBrushFromColour(RGB(10, 20, 30), 255);
    ASSERT_TRUE(FillRectangle(graphics, brush, 95, 95, 115, 115));
    DeleteGdiplusBrush(brush);
    // The graphics ends before the clip is taken off and the DC given back, since it draws through
    // that DC.
    GdipDeleteGraphics(graphics);
    SelectClipRgn(screen, nullptr);
    DeleteObject(clip);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(simdesktop::ScreenPixel(105, 105), 0x0A141Eu);
    EXPECT_EQ(simdesktop::ScreenPixel(97, 105), 0u) << "outside the DC's clip";
    EXPECT_EQ(simdesktop::ScreenPixel(112, 112), 0u);
}

} // namespace

namespace
{

TEST_F(ToolkitImages, FocusFrameIsDottedFadedImagesLookDisabled)
{
    // The surface is white because the dots are black and would not show on a black one.
    Surface s(12, 12, 0xFFFFFFFF);
    DrawFocusFrame(s.graphics, RECT{0, 0, 10, 10});
    // A dotted outline of 9 x 9 at (0, 0): every other pixel along the top.
    for (int x = 0; x < 9; x++)
        EXPECT_EQ(s.At(x, 0), x % 2 ? 0xFFFFFFu : 0u) << x;
    EXPECT_EQ(s.At(4, 4), 0xFFFFFFu);
    EXPECT_EQ(s.At(10, 10), 0xFFFFFFu);

    GpBitmap *image = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(2, 2, 0, PixelFormat32bppARGB, nullptr, &image), Ok);
    GdipBitmapSetPixel(image, 0, 0, 0xFFFF0000);
    Surface d(4, 4, 0xFF000000);
    // The last argument chooses the look: false fades the image as computed below, true, further
    // on, draws it unchanged.
    DrawImageFaded(d.graphics, image, 0, 0, 0, 0, 2, 2, false);
    // Red at 0.85 plus 0.1, green and blue 0.1, alpha 0.65, over black.
    const ARGB c = d.At(0, 0);
    // 255 * 0.95 * 0.65 is about 157 and, for green, 255 * 0.1 * 0.65 about 17; the black surface
    // adds nothing. The tolerance of 1 allows for rounding.
    EXPECT_NEAR(int(c >> 16 & 0xFF), 255 * 0.95 * 0.65, 1.0);
    EXPECT_NEAR(int(c >> 8 & 0xFF), 255 * 0.1 * 0.65, 1.0);
    DrawImageFaded(d.graphics, image, 2, 2, 0, 0, 2, 2, true);
    EXPECT_EQ(d.At(2, 2), 0xFF0000u);
    DeleteGdiplusBitmap(image);
}

TEST_F(ToolkitImages, RoundRectClipWithAnInsetLeavesARing)
{
    Surface s(30, 30, 0xFF000000);
    SetRoundRectClip(s.graphics, 3, 8, RECT{0, 0, 30, 30});
    GpSolidFill *brush = CreateBrushFromColour(RGB(255, 255, 255), 255);
    // The fill covers the whole surface, so a pixel that is still black was kept out by the clip.
    FillRectangle(s.graphics, brush, 0, 0, 30, 30);
    DeleteGdiplusBrush(brush);
    GdipResetClip(s.graphics);
    EXPECT_EQ(s.At(15, 1), 0xFFFFFFu) << "in the ring";
    EXPECT_EQ(s.At(1, 15), 0xFFFFFFu);
    EXPECT_EQ(s.At(15, 15), 0u) << "inside the inset";
    EXPECT_EQ(s.At(0, 0), 0u) << "outside the rounded corner";
}

TEST_F(ToolkitImages, ButtonRules)
{
    const COLORREF unset = QX_UNSET_COLOUR;
    // The first set leaves every colour unset and so shows the system colours the rules fall back
    // on. The second leaves only the third and fourth unset, and its other colours are all
    // different, so a result tells which field it came from.
    ButtonColourSet none{8, unset, unset, unset, unset, unset, unset, unset, unset, unset};
    ButtonColourSet set{8, RGB(1, 1, 1), RGB(2, 2, 2), unset, unset, RGB(3, 3, 3), RGB(4, 4, 4),
                        RGB(5, 5, 5), RGB(100, 100, 100), RGB(7, 7, 7)};
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    EXPECT_EQ(ButtonTextColour(set, true), RGB(4, 4, 4));
    EXPECT_EQ(ButtonTextColour(set, false), RGB(3, 3, 3));
    EXPECT_EQ(ButtonTextColour(none, true), GetSysColor(COLOR_BTNTEXT));
    EXPECT_EQ(ButtonGlyphColour(set, BST_CHECKED, true), RGB(5, 5, 5));
    // The indeterminate state takes the system's shadow colour even where a glyph colour is set.
    EXPECT_EQ(ButtonGlyphColour(set, BST_INDETERMINATE, true), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(ButtonGlyphColour(none, BST_UNCHECKED, false), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(ButtonBoxFillColour(set, BST_CHECKED, 0), RGB(7, 7, 7));
    // Pressing darkens the fill only while the mouse is inside: 100 * 80 / 100 = 80. Pressed with
    // the mouse outside, the colour stays 100.
    EXPECT_EQ(ButtonBoxFillColour(set, BST_UNCHECKED, QX_MOUSE_PRESSED | QX_MOUSE_INSIDE), RGB(80, 80, 80));
    EXPECT_EQ(ButtonBoxFillColour(set, BST_UNCHECKED, QX_MOUSE_PRESSED), RGB(100, 100, 100));
    EXPECT_EQ(ButtonBoxFillColour(set, BST_INDETERMINATE, 0), RGB(88, 88, 88)) << "80 %, then 110 %";
    EXPECT_EQ(ButtonBoxFillColour(none, BST_UNCHECKED, 0), GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(ButtonBoxFillColour(none, BST_INDETERMINATE, 0), ScaleColour(ScaleColour(face, 80, 100), 110, 100));
    EXPECT_EQ(ButtonPushFaceColour(none, false), face);
    EXPECT_EQ(ButtonPushFaceColour(none, true), ScaleColour(face, 125, 100));
    EXPECT_EQ(ButtonPushFaceColour(set, true), RGB(7, 7, 7));
    EXPECT_EQ(ButtonShadowColour(none), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(ButtonHighlightColour(set), RGB(1, 1, 1));

    // Size 0 takes the default, 13 for a radio button and 12 for a check box. A size of 20 is
    // limited by the rectangle's height of 10 and comes back as 11.
    EXPECT_EQ(ButtonGlyphSize(0, BS_RADIOBUTTON, RECT{0, 0, 50, 20}), 13);
    EXPECT_EQ(ButtonGlyphSize(0, BS_CHECKBOX, RECT{0, 0, 50, 20}), 12);
    EXPECT_EQ(ButtonGlyphSize(20, BS_CHECKBOX, RECT{0, 0, 50, 10}), 11);
    RECT square;
    // The square is centred in height and stands at the left edge: (30 - 20) / 2 = 5 for its top.
    ButtonGlyphSquare(&square, RECT{10, 0, 60, 30}, 13, 0, 144, false);
    EXPECT_EQ(square.right - square.left, 20); // MulDiv(13, 144, 96) rounds 19.5 up
    EXPECT_EQ(square.left, 10);
    EXPECT_EQ(square.top, 5);
    // The 16 given here is used as it stands: 27 - 11 = 16, where scaling to 144 dots per inch
    // would make 24.
    ButtonGlyphSquare(&square, RECT{10, 0, 60, 30}, 13, 16, 144, true);
    EXPECT_EQ(square.left, 11);
    EXPECT_EQ(square.right, 27);
    EXPECT_EQ(PushCornerRadius(-1, RECT{0, 0, 100, 20}), 16);
    EXPECT_EQ(PushCornerRadius(10, RECT{0, 0, 100, 20}), 8);
    EXPECT_EQ(GroupCornerRadius(-1, -1, RECT{0, 0, 200, 100}), 12);
    EXPECT_EQ(GroupCornerRadius(50, -1, RECT{0, 0, 200, 100}), 16);
    EXPECT_EQ(GroupCornerRadius(50, 20, RECT{0, 0, 200, 100}), 20);
    char text[4];
    // Four bytes hold three characters and the terminator. The result counts the characters
    // copied, not the length of the text.
    EXPECT_EQ(CopyButtonText("Apply", text, sizeof text), 3);
    EXPECT_STREQ(text, "App");
}

TEST_F(ToolkitImages, ButtonClicksByKind)
{
    WNDCLASSA cls{};
    cls.lpfnWndProc = DefWindowProcA;
    cls.lpszClassName = "Button"; // the system's class, as far as the rules look
    RegisterClassA(&cls);
    HWND parent = CreateWindowExA(0, "Button", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // For a child window the menu parameter carries its identifier, here 42, which comes back in
    // the low word of WM_COMMAND's wParam.
    HWND button = CreateWindowExA(0, "Button", "", WS_CHILD | BS_AUTO3STATE, 0, 0, 10, 10, parent,
                                  reinterpret_cast<HMENU>(42), nullptr, nullptr);
    ASSERT_NE(button, nullptr);
    int kind = -1;
    EXPECT_EQ(GetButtonKind(button, &kind) & 0xF, DWORD(BS_AUTO3STATE));
    EXPECT_EQ(kind, BS_AUTO3STATE);
    // The automatic check box goes from checked to unchecked and from indeterminate to checked;
    // the three-state one runs unchecked, checked, indeterminate and round again. The two kinds
    // that are not automatic keep their state and return 0, since with them the owner sets it, but
    // a plain radio button does become checked.
    const struct {
        int kind, from, to, result;
    } cases[] = {{BS_CHECKBOX, BST_UNCHECKED, BST_UNCHECKED, 0}, {BS_3STATE, BST_CHECKED, BST_CHECKED, 0},
                 {BS_AUTOCHECKBOX, BST_CHECKED, BST_UNCHECKED, 1}, {BS_AUTOCHECKBOX, BST_INDETERMINATE, BST_CHECKED, 1},
                 {BS_AUTO3STATE, BST_UNCHECKED, BST_CHECKED, 1}, {BS_AUTO3STATE, BST_CHECKED, BST_INDETERMINATE, 1},
                 {BS_AUTO3STATE, BST_INDETERMINATE, BST_UNCHECKED, 1}, {BS_RADIOBUTTON, BST_UNCHECKED, BST_CHECKED, 1}};
    for (const auto &c : cases) {
        // The kind is passed in, so one window serves all cases; its own style stays BS_AUTO3STATE
        // throughout.
        int state = c.from;
        EXPECT_EQ(ClickButton(&state, c.kind, button), c.result) << c.kind;
        EXPECT_EQ(state, c.to) << c.kind << " from " << c.from;
    }
    MSG msg;
    int commands = 0;
    // The notices wait in the message queue until all the clicks are done. Their number, 6, is
    // that of the cases with result 1; the two with result 0 add none.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        if (msg.message == WM_COMMAND && msg.hwnd == parent && LOWORD(msg.wParam) == 42 &&
            reinterpret_cast<HWND>(msg.lParam) == button)
            commands++;
    EXPECT_EQ(commands, 6);
    DestroyWindow(parent);
}

} // namespace

namespace
{

TEST_F(ToolkitImages, GdiplusModuleCanBeTakenAway)
{
    HMODULE module = LoadLibraryA("gdiplus.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "GdiplusStartup"), nullptr);
    FreeLibrary(module);
    // The handle was given back before this, because a module that is still loaded would be found
    // again by its name.
    simwin32::MapModule("gdiplus.dll", "");
    EXPECT_EQ(LoadLibraryA("gdiplus.dll"), nullptr);
    // A start-up's token is shut down once; a second shutdown changes nothing.
    ULONG_PTR token = 0;
    GdiplusStartupInput input;
    // The start made in SetUp is already in this count, so the test compares with it instead of
    // with 0.
    const uint32_t starts = simgdiplus::StartCount();
    ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
    EXPECT_EQ(simgdiplus::StartCount(), starts + 1);
    GdiplusShutdown(token);
    // If this second call counted, it would end the start made in SetUp, which TearDown still has
    // to shut down itself.
    GdiplusShutdown(token);
    EXPECT_EQ(simgdiplus::StartCount(), starts);
}

} // namespace

namespace
{

TEST_F(ToolkitImages, ClipRegionModesOfThePlatform)
{
    Surface s(20, 20, 0xFF000000);
    GpRegion *outer = nullptr, *inner = nullptr;
    const RECT a{2, 2, 18, 18}, b{6, 6, 14, 14};
    ASSERT_EQ(GdipCreateRegionRectI(&a, &outer), Ok);
    HRGN hrgn = CreateRectRgnIndirect(&b);
    // GDI+ copies the GDI region, so the handle can be deleted at once.
    ASSERT_EQ(GdipCreateRegionHrgn(hrgn, &inner), Ok);
    DeleteObject(hrgn);
    EXPECT_EQ(SetClipRegion(s.graphics, outer, RGN_COPY), 2);
    // The outer square without the inner one leaves a ring from 2 to 18 with a hole from 6 to 14.
    EXPECT_EQ(SetClipRegion(s.graphics, inner, RGN_XOR), 2);
    GpSolidFill *brush = CreateBrushFromColour(RGB(255, 0, 0), 255);
    FillRectangle(s.graphics, brush, 0, 0, 20, 20);
    EXPECT_EQ(s.At(3, 3), 0xFF0000u) << "in the ring";
    EXPECT_EQ(s.At(10, 10), 0u) << "the exclusive or takes the middle out";
    EXPECT_EQ(s.At(0, 0), 0u);
    // The clip is the ring at this point and the inner square is exactly its hole. The
    // intersection is empty, so the green fill changes nothing.
    EXPECT_EQ(SetClipRegion(s.graphics, inner, RGN_AND), 2);
    GpSolidFill *green = CreateBrushFromColour(RGB(0, 255, 0), 255);
    FillRectangle(s.graphics, green, 0, 0, 20, 20);
    EXPECT_EQ(s.At(3, 3), 0xFF0000u) << "the ring and the middle have nothing in common";
    // Pixel (0, 0) was outside both squares, so drawing there shows that no clip is left.
    EXPECT_EQ(SetClipRegion(s.graphics, nullptr, 0), 2);
    FillRectangle(s.graphics, green, 0, 0, 1, 1);
    EXPECT_EQ(s.At(0, 0), 0x00FF00u) << "a null region resets the clip";
    DeleteGdiplusBrush(brush);
    DeleteGdiplusBrush(green);
    GdipDeleteRegion(outer);
    GdipDeleteRegion(inner);
}

} // namespace

namespace
{

TEST_F(ToolkitImages, HatchBrushesCoverTheirShareOfEachCell)
{
    // A cell has 8 x 8 pixels. One row or one column covers 8; the cross covers both less the
    // pixel they share, 8 + 8 - 1 = 15; the arms of the diagonal cross share none, which makes 16.
    // A quarter of 64 is 16 and a half is 32.
    const struct {
        HatchStyle style;
        int covered; // of the 64 pixels of a cell
        int x, y;    // one of them
    } cases[] = {{HatchStyleHorizontal, 8, 3, 0},      {HatchStyleVertical, 8, 0, 3},
                 {HatchStyleCross, 15, 0, 0},          {HatchStyle25Percent, 16, 0, 0},
                 {HatchStyle50Percent, 32, 1, 1},      {HatchStyleForwardDiagonal, 8, 2, 2},
                 {HatchStyleBackwardDiagonal, 8, 5, 2}, {HatchStyleDiagonalCross, 16, 6, 1}};
    for (const auto &c : cases) {
        // The surface holds four whole cells, hence the factor 4 in the count below.
        Surface s(16, 16, 0xFF000000);
        GpHatch *hatch = nullptr;
        // White lines on dark blue, both opaque: black left anywhere would be a pixel the brush
        // missed.
        ASSERT_EQ(GdipCreateHatchBrush(c.style, 0xFFFFFFFF, 0xFF000080, &hatch), Ok);
        GdipFillRectangleI(s.graphics, hatch, 0, 0, 16, 16);
        GdipDeleteBrush(hatch);
        int covered = 0;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                const ARGB p = s.At(x, y);
                EXPECT_TRUE(p == 0xFFFFFFu || p == 0x000080u) << x << "," << y;
                covered += p == 0xFFFFFFu;
                // x & 7 is the column within a cell, so a pixel is compared with its twin in the
                // first cell.
                EXPECT_EQ(p, s.At(x & 7, y & 7)) << "the cell repeats";
            }
        EXPECT_EQ(covered, c.covered * 4) << c.style;
        EXPECT_EQ(s.At(c.x, c.y), 0xFFFFFFu) << c.style;
    }
}

TEST_F(ToolkitImages, PenJoinsAndFlatEnds)
{
    // A 7-pixel pen turning a right angle at (20, 20): the outer corner
    // square with a miter, cut at 3.5 pixels from the corner with a round
    // join and along the diagonal x + y = 43.5 with a bevel.
    const struct {
        LineJoin join;
        // What is expected at (23, 23), (22, 22) and (21, 22). Their distances from the corner
        // (20, 20) are about 4.2, 2.8 and 2.2, so a radius of 3.5 lets in the last two. Their sums
        // x + y are 46, 44 and 43, so the bevel's 43.5 lets in only the last.
        bool at23, at22, at21;
    } cases[] = {{LineJoinMiter, true, true, true}, {LineJoinRound, false, true, true},
                 {LineJoinBevel, false, false, true}};
    for (const auto &c : cases) {
        Surface s(30, 30, 0xFF000000);
        GpPen *pen = CreatePenFromColour(RGB(255, 255, 255), 7);
        GdipSetPenLineJoin(pen, c.join);
        DrawLines2(s.graphics, pen, GpPoint{8, 20}, GpPoint{20, 20}, GpPoint{20, 5});
        DeleteGdiplusPen(pen);
        EXPECT_EQ(s.At(23, 23) != 0, c.at23) << c.join;
        EXPECT_EQ(s.At(22, 22) != 0, c.at22) << c.join;
        EXPECT_EQ(s.At(21, 22) != 0, c.at21) << c.join;
        // The point lies 3 pixels above the first line, just within the half width of 3.5.
        EXPECT_NE(s.At(14, 17), 0u) << c.join;
        // The ends are flat: nothing before the first point or past the last.
        EXPECT_EQ(s.At(6, 20), 0u) << c.join;
        EXPECT_EQ(s.At(20, 3), 0u) << c.join;
        EXPECT_NE(s.At(8, 20), 0u) << c.join;
    }
    // A miter of a near reversal is cut at ten half widths (35 pixels) from
    // its corner instead of reaching 60 pixels further.
    Surface s(120, 30, 0xFF000000);
    GpPen *pen = CreatePenFromColour(RGB(255, 255, 255), 7);
    // No join is set, so the pen has its default, the miter. The corner is at x = 40 and the cut
    // at 40 + 35 = 75: column 70 is painted and column 80 is not.
    DrawLines2(s.graphics, pen, GpPoint{5, 10}, GpPoint{40, 12}, GpPoint{5, 14});
    DeleteGdiplusPen(pen);
    EXPECT_NE(s.At(70, 12), 0u);
    EXPECT_EQ(s.At(80, 12), 0u);
}

TEST_F(ToolkitImages, ArcAnglesAreTrueAnglesFromTheCentre)
{
    // A pie of 0-45 degrees of a 40 x 20 ellipse centred at (25, 15): its
    // edge is the diagonal from the centre, not the ellipse's parameter
    // angle (which would end at 26.6 degrees).
    Surface s(50, 30, 0xFF000000);
    GpPath *path = nullptr;
    ASSERT_EQ(GdipCreatePath(FillModeAlternate, &path), Ok);
    // The box begins at (5, 5) and is 40 x 20, so the radii are 20 and 10. Angles run clockwise
    // from the right, as y grows downwards.
    GdipAddPathArcI(path, 5, 5, 40, 20, 0, 45);
    GdipAddPathLineI(path, 25, 15, 25, 15); // from the arc's end to the centre
    GdipClosePathFigure(path);
    GpSolidFill *brush = CreateBrushFromColour(RGB(255, 255, 255), 255);
    GdipFillPath(s.graphics, brush, path);
    DeleteGdiplusBrush(brush);
    GdipDeletePath(path);
    // (35, 22) is 10 right and 7 down of the centre, about 35 degrees; if the pie ended at 26.6
    // degrees it would be empty. (31, 23) is 6 right and 8 down, about 53 degrees: it lies inside
    // the ellipse and is left out by its angle alone.
    EXPECT_NE(s.At(35, 22), 0u) << "at 35 degrees";
    EXPECT_NE(s.At(42, 16), 0u) << "at 3 degrees";
    EXPECT_EQ(s.At(31, 23), 0u) << "at 53 degrees";
    EXPECT_EQ(s.At(42, 13), 0u) << "above the axis";
}

} // namespace

namespace
{

TEST_F(ToolkitImages, ParentBackgroundUnderAControl)
{
    WNDCLASSA cls{};
    cls.lpfnWndProc = DefWindowProcA;
    cls.lpszClassName = "BackgroundHost";
    RegisterClassA(&cls);
    HWND parent = CreateWindowExA(0, "BackgroundHost", "", 0, 100, 50, 60, 40, nullptr, nullptr, nullptr, nullptr);
    // The child's place in the parent, (10, 5), is the offset the drawing must add to find the
    // background under it.
    HWND child = CreateWindowExA(0, "BackgroundHost", "", WS_CHILD, 10, 5, 20, 10, parent, nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    // The parent's background: pixel (x, y) of colour (x, y, 7).
    HDC screen = GetDC(nullptr);
    HBITMAP background = CreateCompatibleBitmap(screen, 60, 40);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(memory, background);
    // A colour made of the coordinates tells where a copied pixel came from.
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 60; x++)
            SetPixel(memory, x, y, RGB(x, y, 7));
    // The bitmap is selected out before others use it, since a bitmap can be selected into only
    // one DC at a time.
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    Surface s(20, 10, 0xFF000000);
    DrawParentBackground(&background, s.graphics, nullptr, child, RECT{2, 3, 8, 9}, 0);
    // Control (2, 3) lies over parent (12, 8).
    EXPECT_EQ(s.At(2, 3), ARGB(12) << 16 | 8u << 8 | 7u);
    // The rectangle's right and bottom are exclusive: (7, 8) is the last pixel drawn, taken from
    // parent (17, 13), and (1, 3) lies just outside.
    EXPECT_EQ(s.At(7, 8), ARGB(17) << 16 | 13u << 8 | 7u);
    EXPECT_EQ(s.At(1, 3), 0u);
    // Already in the parent's coordinates: no offset.
    DrawParentBackground(&background, s.graphics, nullptr, child, RECT{2, 3, 8, 9}, 2);
    EXPECT_EQ(s.At(2, 3), ARGB(2) << 16 | 3u << 8 | 7u);
    // Without a bitmap the control's own snapshot is drawn from the same place.
    HBITMAP none = nullptr;
    // The snapshot is as large as the control and uses the control's own coordinates, so its pixel
    // (4, 4) comes out at (4, 4) without the offset.
    GpBitmap *snapshot = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(20, 10, 0, PixelFormat24bppRGB, nullptr, &snapshot), Ok);
    GdipBitmapSetPixel(snapshot, 4, 4, 0xFF123456);
    DrawParentBackground(&none, s.graphics, snapshot, child, RECT{2, 3, 8, 9}, 0);
    EXPECT_EQ(s.At(4, 4), 0x123456u);
    DeleteGdiplusBitmap(snapshot);
    DeleteObject(background);
    DestroyWindow(parent);
}

} // namespace

namespace
{

TEST_F(ToolkitImages, RoundBevelLightsTheUpperLeftAndShadesTheLowerRight)
{
    Surface s(40, 30, 0xFF808000);
    DrawRoundBevel(s.graphics, RECT{2, 2, 38, 28}, 6, nullptr, true);
    const ARGB highlight = GetSysColor(COLOR_BTNHIGHLIGHT), face = GetSysColor(COLOR_BTNFACE);
    const ARGB dark = GetSysColor(COLOR_3DDKSHADOW), shadow = GetSysColor(COLOR_BTNSHADOW);
    // A COLORREF has red in its low byte while At gives 0xRRGGBB; this turns the first into the
    // second.
    auto rgb = [](COLORREF c) { return ARGB(GetRValue(c)) << 16 | ARGB(GetGValue(c)) << 8 | GetBValue(c); };
    // The upper edge in the light colours, the lower edge in the dark ones.
    // The lower outline runs 2 pixels above the lower rectangle's bottom (27), as the path does.
    const ARGB top = s.At(20, 2), bottom = s.At(20, 25);
    // Either of two light colours passes, so the check fixes the shade of this side but not which
    // line of the edge covers the pixel.
    EXPECT_TRUE(top == rgb(highlight) || top == rgb(face)) << std::hex << top;
    EXPECT_TRUE(bottom == rgb(dark) || bottom == rgb(shadow)) << std::hex << bottom;
    EXPECT_EQ(s.At(20, 15), 0x808000u) << "the middle is not drawn";
    // Starts as a value other than the expected one, so a query that wrote nothing would be
    // noticed.
    SmoothingMode mode = SmoothingModeAntiAlias;
    GdipGetSmoothingMode(s.graphics, &mode);
    EXPECT_EQ(mode, SmoothingModeNone) << "anti-aliasing was for the inner line only";
    // The clip is reset at the end.
    GpSolidFill *brush = CreateBrushFromColour(RGB(1, 2, 3), 255);
    // Pixel (0, 0) lies outside the bevel's rectangle, where a clip left behind would keep the
    // fill away.
    FillRectangle(s.graphics, brush, 0, 0, 1, 1);
    DeleteGdiplusBrush(brush);
    EXPECT_EQ(s.At(0, 0), 0x010203u);
}

} // namespace

// ---- Text, invalidation and edges on a window ----

namespace
{

// A visible top-level window of 'width' x 'height' at (x, y) that paints
// nothing itself.
HWND PlainWindow(int x, int y, int width, int height)
{
    // The class has no background brush, so the default procedure erases nothing and what a test
    // draws through GetDC stays until it is captured.
    return TestWindow("TextHost", DefWindowProcA, WS_POPUP | WS_VISIBLE, RECT{x, y, x + width, y + height});
}

void FillDc(HDC dc, const RECT &r, COLORREF colour)
{
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// Where DrawTextA puts the text's pixels: a mask drawn white on black on a
// bitmap of its own.
std::vector<bool> TextMask(int width, int height, const char *text, RECT rect, UINT flags)
{
    // A new memory DC has the default font, so the mask fits only text drawn in that font; the
    // window DC in the test below has it too.
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // The content of a new bitmap is not defined, so the black that stands for no text is painted
    // first.
    FillDc(memory, RECT{0, 0, width, height}, RGB(0, 0, 0));
    SetBkMode(memory, TRANSPARENT);
    SetTextColor(memory, RGB(255, 255, 255));
    DrawTextA(memory, text, -1, &rect, flags);
    std::vector<bool> mask(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            mask[static_cast<size_t>(y) * width + x] = GetPixel(memory, x, y) != RGB(0, 0, 0);
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
    ReleaseDC(nullptr, screen);
    return mask;
}

bool SameRect(const RECT &a, const RECT &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

uint32_t ScreenRgb(COLORREF c)
{
    // For example RGB(10, 20, 30) is 0x1E140A as a COLORREF and becomes 0x0A141E, the order the
    // captures use.
    return uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
}

TEST_F(ToolkitImages, MeasureTextUsesTheFontAndPutsTheOldOneBack)
{
    HDC dc = GetDC(nullptr);
    // Kept to see that the function selects the DC's old font again; a font left selected could
    // not be deleted at the end either.
    const HGDIOBJ before = GetCurrentObject(dc, OBJ_FONT);
    LOGFONTA big{};
    big.lfHeight = -40;
    HFONT font = CreateFontIndirectA(&big);
    RECT plain{0, 0, 0, 0}, large{0, 0, 0, 0};
    // With a null font the DC's own is used. Its line is less than 40 high, so the two
    // measurements cannot be mixed up.
    EXPECT_EQ(MeasureText(dc, "Measure", &plain, DT_SINGLELINE, nullptr), 1);
    EXPECT_EQ(MeasureText(dc, "Measure", &large, DT_SINGLELINE, font), 1);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), before);
    EXPECT_GT(plain.right, 0);
    EXPECT_GT(large.right, plain.right);
    // A negative lfHeight is the character height without the internal leading, so a line in this
    // font is at least 40 high.
    EXPECT_GE(large.bottom, 40);
    EXPECT_LT(plain.bottom, 40);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
}

TEST_F(ToolkitImages, EmbossedTextOnAWindow)
{
    constexpr int W = 90, H = 30;
    const COLORREF back = RGB(10, 20, 30), ink = RGB(200, 40, 60);
    const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), dark = GetSysColor(COLOR_BTNSHADOW);
    // If the two system colours were equal, the checks of the disabled text could not tell the
    // text from its highlight.
    ASSERT_NE(ScreenRgb(light), ScreenRgb(dark));
    const RECT rect{4, 3, 80, 27};
    struct Case {
        const char *name;
        UINT flags;
        bool enabled;
    } cases[] = {
        {"enabled", DT_SINGLELINE | DT_VCENTER, true},
        {"disabled", DT_SINGLELINE | DT_VCENTER, false},
        {"enabled drop-down", DT_SINGLELINE | DT_RIGHT | QX_DT_DROPDOWN, true},
        {"disabled drop-down", DT_SINGLELINE | DT_RIGHT | QX_DT_DROPDOWN, false},
    };
    HWND window = PlainWindow(200, 100, W, H);
    ASSERT_NE(window, nullptr);
    for (const Case &c : cases) {
        HDC dc = GetDC(window);
        // Painted anew for each case, as the text of the one before is still in the window.
        FillDc(dc, RECT{0, 0, W, H}, back);
        // Both settings are unlike what the drawing is asked for, so the checks after the call
        // show whether they were put back.
        SetBkMode(dc, OPAQUE);
        SetTextColor(dc, RGB(1, 2, 3));
        DrawEmbossedText(dc, "Text &Me", -1, rect, c.flags, ink, c.enabled);
        EXPECT_EQ(GetBkMode(dc), OPAQUE) << c.name;
        EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3)) << c.name;
        ReleaseDC(window, dc);

        // The reference: the text's mask (the drop-down takes 13 pixels at
        // the right), its highlight copy one pixel down and right under it
        // when disabled, and the arrow's pixel centres inside its triangle.
        const bool arrow = c.flags & QX_DT_DROPDOWN;
        RECT textRect = rect;
        if (arrow)
            textRect.right -= 13;
        // The toolkit's own flag is taken out, because DrawTextA does not know it.
        const std::vector<bool> mask = TextMask(W, H, "Text &Me", textRect, c.flags & ~QX_DT_DROPDOWN);
        // Points outside the window count as no text. The highlight check asks for (x - 1, y - 1),
        // which is outside for the first row and column.
        auto in = [&](int x, int y) { return x >= 0 && y >= 0 && x < W && y < H && mask[size_t(y) * W + x]; };
        // The top of the arrow: 3 + (24 - 7) / 2 + 1 = 12 for this rectangle, as the division is
        // in whole numbers.
        const double ay = rect.top + (rect.bottom - rect.top - 7) / 2 + 1;
        auto inArrow = [&](int x, int y) {
            // k is the depth of the pixel's centre below the arrow's top. In row 12 it is 0.5, so
            // left is 70 + 0.375 and right is 77 - 0.5 = 76.5: the centres 70.5 to 75.5 are
            // inside, six pixels. Further down both sides close in.
            const double cx = x + 0.5, cy = y + 0.5, k = cy - ay;
            if (!arrow || k < 0 || k > 4)
                return false;
            const double left = rect.right - 10 + k * 3 / 4, right = rect.right - 3 - k;
            return cx >= left && cx < right;
        };
        const simdesktop::Image shot = simdesktop::Capture(window);
        ASSERT_EQ(shot.width, W);
        // Mismatches are counted for all pixels, but only the first five are reported one by one.
        int textPixels = 0, arrowPixels = 0, mismatches = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                // The order of the tests below follows what lies on top: the text hides its own
                // highlight, and the arrow, tested last, overrides both.
                COLORREF want = back;
                if (c.enabled) {
                    if (in(x, y))
                        want = ink;
                } else if (in(x, y))
                    want = dark;
                else if (in(x - 1, y - 1))
                    want = light;
                if (inArrow(x, y))
                    want = c.enabled ? ink : dark, arrowPixels++;
                textPixels += in(x, y);
                if (shot.At(x, y) != ScreenRgb(want) && mismatches++ < 5)
                    ADD_FAILURE() << c.name << " at " << x << "," << y << ": " << std::hex << shot.At(x, y)
                                  << " not " << ScreenRgb(want);
            }
        // Guards against an empty comparison: if the mask had no text, a window showing only its
        // background would pass.
        EXPECT_GT(textPixels, 20) << c.name;
        EXPECT_EQ(arrowPixels > 0, arrow) << c.name;
    }
    DestroyWindow(window);
}

// The paints a parent window was asked for, with their erase flags.
struct ChildAreaPaint {
    // As rcPaint gives it, in the client coordinates of the window that was painted.
    RECT rect;
    bool erase;
};
std::vector<ChildAreaPaint> childAreaPaints;
bool childAreaErased = false;

LRESULT CALLBACK ChildAreaParentProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT ps{};
        // BeginPaint itself sends WM_ERASEBKGND when the invalid area is to be erased. The flag,
        // shared by all windows of this procedure, is therefore cleared right before the call and
        // read right after it.
        childAreaErased = false;
        BeginPaint(window, &ps);
        childAreaPaints.push_back({ps.rcPaint, childAreaErased});
        EndPaint(window, &ps);
        return 0;
    }
    if (message == WM_ERASEBKGND) {
        childAreaErased = true;
        return 1;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

TEST_F(ToolkitImages, ChildAreaInvalidatedInItsParent)
{
    const DWORD childStyle = WS_CHILD | WS_VISIBLE;
    HWND parent = TestWindow("ChildAreaParent", ChildAreaParentProc, WS_POPUP | WS_VISIBLE, RECT{100, 50, 180, 110});
    HWND middle = TestWindow("ChildAreaParent", ChildAreaParentProc, childStyle, RECT{10, 5, 60, 45}, parent);
    HWND inner = TestWindow("ChildAreaParent", ChildAreaParentProc, childStyle, RECT{3, 2, 23, 12}, middle);
    ASSERT_NE(inner, nullptr);
    // The first paints of the new windows are done here, so they cannot be taken for an answer to
    // a later call.
    UpdateWindow(parent);
    simdesktop::PumpUntilIdle();
    // The children record their paints too, in their own coordinates.
    struct Case {
        HWND child;
        bool hasRect;
        RECT rect;
        bool erase;
        // In the parent's coordinates. The inner window lies at 10 + 3 = 13 and 5 + 2 = 7, so {2,
        // 3, 8, 9} becomes {15, 10, 21, 16}. Without a rectangle its whole area of 20 x 10 counts,
        // {13, 7, 33, 17}.
        RECT want;
    } cases[] = {
        {inner, true, {2, 3, 8, 9}, true, {15, 10, 21, 16}},
        {inner, false, {}, false, {13, 7, 33, 17}},
        {middle, true, {0, 0, 4, 4}, true, {10, 5, 14, 9}},
    };
    for (const Case &c : cases) {
        childAreaPaints.clear();
        InvalidateChildArea(parent, c.child, c.hasRect ? &c.rect : nullptr, true, c.erase);
        // Updated at once: the paint came before the call returned.
        bool found = false;
        // The children use the same procedure and may add paints in their own coordinates, so the
        // list is searched for the expected rectangle instead of taking its first entry.
        for (const ChildAreaPaint &p : childAreaPaints)
            if (SameRect(p.rect, c.want)) {
                found = true;
                EXPECT_EQ(p.erase, c.erase);
            }
        EXPECT_TRUE(found) << c.want.left << "," << c.want.top << " painted " << childAreaPaints.size();
    }
    // Without the update the area waits in the parent.
    childAreaPaints.clear();
    InvalidateChildArea(parent, inner, nullptr, false, true);
    RECT waiting{};
    // The FALSE asks for the waiting rectangle without sending an erase. Had the area been painted
    // already, nothing would be waiting and the call would return false.
    EXPECT_TRUE(GetUpdateRect(parent, &waiting, FALSE));
    const RECT want{13, 7, 33, 17};
    EXPECT_TRUE(SameRect(waiting, want));
    EXPECT_TRUE(childAreaPaints.empty());
    DestroyWindow(parent);
    simdesktop::PumpUntilIdle();
}

TEST_F(ToolkitImages, EdgeOnAGraphicsOfAWindow)
{
    constexpr int W = 40, H = 30;
    HWND window = PlainWindow(300, 200, W, H);
    ASSERT_NE(window, nullptr);
    HDC dc = GetDC(window);
    FillDc(dc, RECT{0, 0, W, H}, RGB(9, 9, 9));
    GpGraphics *graphics = nullptr;
    ASSERT_EQ(GdipCreateFromHDC(dc, &graphics), Ok);
    const RECT rect{5, 4, 30, 22};
    DrawEdgeOnGraphics(graphics, rect, EDGE_RAISED, BF_RECT);
    // The graphics is deleted before the DC it was made from is released.
    GdipDeleteGraphics(graphics);
    ReleaseDC(window, dc);
    const simdesktop::Image shot = simdesktop::Capture(window);
    // A raised edge: light on the top and left, dark on the bottom and
    // right, two pixels deep; the inside and outside untouched.
    const uint32_t back = 0x090909;
    // The rectangle runs from 5 to 30 with its right side exclusive. Columns 5 and 6 are the outer
    // and inner line of the left edge, 28 and 29 the inner and outer line of the right one; 4, 7
    // and 30 must be as before.
    EXPECT_EQ(shot.At(4, 10), back);
    EXPECT_EQ(shot.At(15, 13), back);
    EXPECT_EQ(shot.At(30, 10), back);
    EXPECT_EQ(shot.At(5, 10), ScreenRgb(GetSysColor(COLOR_3DLIGHT)));
    EXPECT_EQ(shot.At(15, 4), ScreenRgb(GetSysColor(COLOR_3DLIGHT)));
    EXPECT_EQ(shot.At(6, 10), ScreenRgb(GetSysColor(COLOR_BTNHIGHLIGHT)));
    EXPECT_EQ(shot.At(29, 10), ScreenRgb(GetSysColor(COLOR_3DDKSHADOW)));
    EXPECT_EQ(shot.At(15, 21), ScreenRgb(GetSysColor(COLOR_3DDKSHADOW)));
    EXPECT_EQ(shot.At(28, 10), ScreenRgb(GetSysColor(COLOR_BTNSHADOW)));
    EXPECT_EQ(shot.At(7, 10), back);
    DestroyWindow(window);
}

TEST_F(ToolkitImages, EdgeOnAGraphicsOfAnImage)
{
    // GDI draws on the image's pixels through the graphics' DC: what it
    // draws comes back opaque, inside the graphics' clip; the rest keeps
    // its colour and alpha.
    constexpr int W = 40, H = 30;
    GpBitmap *image = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(W, H, 0, PixelFormat32bppARGB, nullptr, &image), Ok);
    GpGraphics *graphics = nullptr;
    ASSERT_EQ(GdipGetImageGraphicsContext(image, &graphics), Ok);
    // Alpha 0x40 is neither clear nor opaque, so a change to a pixel's alpha alone would be seen
    // as well.
    const ARGB back = 0x40102030;
    GdipGraphicsClear(graphics, back);
    // The clip ends at column 20 while the edge runs from 5 to 30, so the left side is drawn and
    // the right side is not.
    ASSERT_EQ(GdipSetClipRectI(graphics, 0, 0, 20, H, CombineModeReplace), Ok);
    DrawEdgeOnGraphics(graphics, RECT{5, 4, 30, 22}, EDGE_RAISED, BF_RECT);
    // One DC at a time.
    HDC dc = nullptr, again = nullptr;
    // This succeeds only if DrawEdgeOnGraphics gave back the DC it used. While one DC is lent out,
    // a second request is refused as busy.
    ASSERT_EQ(GdipGetDC(graphics, &dc), Ok);
    EXPECT_EQ(GdipGetDC(graphics, &again), ObjectBusy);
    EXPECT_EQ(GdipReleaseDC(graphics, dc), Ok);
    GdipDeleteGraphics(graphics);
    const auto at = [&](int x, int y) {
        ARGB c = 0;
        GdipBitmapGetPixel(image, x, y, &c);
        return c;
    };
    const auto opaque = [](int index) { return 0xFF000000u | ScreenRgb(GetSysColor(index)); };
    EXPECT_EQ(at(4, 10), back);
    EXPECT_EQ(at(15, 13), back);
    EXPECT_EQ(at(5, 10), opaque(COLOR_3DLIGHT));
    EXPECT_EQ(at(15, 4), opaque(COLOR_3DLIGHT));
    EXPECT_EQ(at(6, 10), opaque(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(at(15, 21), opaque(COLOR_3DDKSHADOW));
    EXPECT_EQ(at(15, 20), opaque(COLOR_BTNSHADOW));
    // Past the clip nothing changed: the right edge and the top's end.
    EXPECT_EQ(at(29, 10), back);
    EXPECT_EQ(at(25, 4), back);
    GdipDisposeImage(image);
}

} // namespace
