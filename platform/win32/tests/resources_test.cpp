// Resources compiled from the test's own script into this program's
// resource section, found through its section headers.
#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <filesystem>
#include "data/desktop_ids.h"
#include "sim/desktop_sim.h"
#include "sim/sandbox.h"
#include "windows.h"

namespace
{

// Reads the whole file as raw bytes. A file that can't be opened gives an empty vector rather than
// an exception.
std::vector<uint8_t> ReadDataFile(const char *name)
{
    // Binary mode keeps line-end bytes as they are, which the byte-for-byte comparisons with the
    // resources need.
    std::ifstream in(std::string(QX_WIN32_TEST_DATA) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Copies the resource's bytes, so that callers can index them as a vector. A null pointer from
// LockResource becomes an empty vector, which the callers' size checks then catch.
std::vector<uint8_t> ResourceBytes(HRSRC r)
{
    const auto *p = static_cast<const uint8_t *>(LockResource(LoadResource(nullptr, r)));
    return p ? std::vector<uint8_t>(p, p + SizeofResource(nullptr, r)) : std::vector<uint8_t>();
}

TEST(Resources, EachKindIsFoundByTypeAndName)
{
    // A type by name keeps the file as it is.
    HRSRC png = FindResourceA(nullptr, "LOGO", "PNG");
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(ResourceBytes(png), ReadDataFile("pattern.png"));
    // Compares the handles and not just the contents: finding the same resource again must give
    // the same HRSRC.
    EXPECT_EQ(FindResourceA(nullptr, "logo", "png"), png) << "names compare without case";
    // A bitmap resource is the file without its 14-byte file header.
    HRSRC bitmap = FindResourceA(nullptr, MAKEINTRESOURCEA(IDB_PATTERN), RT_BITMAP);
    ASSERT_NE(bitmap, nullptr);
    const std::vector<uint8_t> bmp = ReadDataFile("pattern.bmp");
    EXPECT_EQ(ResourceBytes(bitmap), std::vector<uint8_t>(bmp.begin() + 14, bmp.end()));
    // A name of "#" and decimal digits stands for the integer id, so this must reach the same
    // entry as MAKEINTRESOURCEA did.
    EXPECT_EQ(FindResourceA(nullptr, "#301", RT_BITMAP), bitmap);
    // An icon group lists its images, each its own icon resource.
    HRSRC group = FindResourceA(nullptr, MAKEINTRESOURCEA(IDI_APP), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    const std::vector<uint8_t> dir = ResourceBytes(group);
    // A group is a 6-byte header and 14 bytes per image, so two images make 34 bytes. An entry in
    // an icon file takes 16 bytes, because it ends in a 4-byte file offset where the group has a
    // 2-byte resource id.
    ASSERT_EQ(dir.size(), 6u + 2 * 14);
    // Byte 2 is the low byte of the type, 1 for icons, and byte 4 the low byte of the image count.
    EXPECT_EQ(dir[2], 1);
    EXPECT_EQ(dir[4], 2);
    for (int i = 0; i < 2; i++) {
        const uint8_t *e = &dir[6 + 14 * i];
        // The fields are little-endian and put together byte by byte: the id is at offset 12 of
        // the entry and the image's byte size at offset 8.
        const WORD id = static_cast<WORD>(e[12] | (e[13] << 8));
        const DWORD size = e[8] | (e[9] << 8) | (e[10] << 16) | (e[11] << 24);
        HRSRC image = FindResourceA(nullptr, MAKEINTRESOURCEA(id), RT_ICON);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(SizeofResource(nullptr, image), size);
        EXPECT_EQ(e[0], i == 0 ? 16 : 32);
    }
    // A cursor image starts with its hot spot.
    HRSRC cursors = FindResourceA(nullptr, MAKEINTRESOURCEA(100), RT_GROUP_CURSOR);
    ASSERT_NE(cursors, nullptr);
    const std::vector<uint8_t> cdir = ResourceBytes(cursors);
    // The first entry starts behind the 6-byte header, so its id is at bytes 18 and 19.
    const WORD cursorId = static_cast<WORD>(cdir[6 + 12] | (cdir[6 + 13] << 8));
    const std::vector<uint8_t> cursor = ResourceBytes(FindResourceA(nullptr, MAKEINTRESOURCEA(cursorId), RT_CURSOR));
    // Eight bytes cover the two hot spot words and the 4-byte size field that opens the image
    // header.
    ASSERT_GE(cursor.size(), 8u);
    EXPECT_EQ(cursor[0], 3);
    EXPECT_EQ(cursor[2], 5);
    EXPECT_EQ(cursor[4], 40); // the image header follows
}

TEST(Resources, MissingResourcesAndForeignHandlesFailWithTheirErrors)
{
    SetLastError(0);
    // The three lookups fail at different levels: a known type without the name, an unknown type,
    // then a known type and name without the language. Each has its own error code.
    EXPECT_EQ(FindResourceA(nullptr, "NOPE", "PNG"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(FindResourceA(nullptr, "LOGO", "JPG"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    // FindResourceExA takes the type before the name, the reverse of FindResourceA.
    EXPECT_EQ(FindResourceExA(nullptr, RT_DIALOG, MAKEINTRESOURCEA(IDD_SETTINGS), MAKELANGID(0x11, 1)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
    EXPECT_EQ(FindResourceA(nullptr, nullptr, "PNG"), nullptr);
    // A module without a resource section, and handles never given.
    HMODULE module = reinterpret_cast<HMODULE>(0x1000);
    EXPECT_EQ(FindResourceA(module, "LOGO", "PNG"), nullptr);
    HRSRC forged = reinterpret_cast<HRSRC>(0x1234);
    EXPECT_EQ(LoadResource(nullptr, forged), nullptr);
    EXPECT_EQ(SizeofResource(nullptr, forged), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Resources, StringBlocksAndLanguages)
{
    // Strings 16-31 share block 2: string 17 is its second entry.
    auto entry = [](WORD language, int id) {
        // Each block holds 16 strings and blocks count from 1: id 17 gives (17 >> 4) + 1 = 2, and
        // id 40 gives block 3. Language 0 means the lookup without a language.
        HRSRC r = language ? FindResourceExA(nullptr, RT_STRING, MAKEINTRESOURCEA((id >> 4) + 1), language)
                           : FindResourceA(nullptr, MAKEINTRESOURCEA((id >> 4) + 1), RT_STRING);
        std::u16string out;
        // A missing block gets its own marker, so that it can't be mistaken for an empty string in
        // a block that exists.
        if (!r)
            return std::u16string(u"<none>");
        const std::vector<uint8_t> block = ResourceBytes(r);
        size_t at = 0;
        // An entry is a 16-bit length followed by that many UTF-16 units, with no terminator, so
        // earlier entries must be walked to reach a later one. For id 17 the index is 1: entry 0
        // is string 16, which is empty, so only its 2 length bytes are passed. The size check ends
        // the walk if the block is too short for another length.
        for (int i = 0; i <= (id & 15) && at + 2 <= block.size(); i++) {
            const size_t n = block[at] | (block[at + 1] << 8);
            at += 2;
            if (i == (id & 15))
                for (size_t k = 0; k < n; k++)
                    out.push_back(static_cast<char16_t>(block[at + 2 * k] | (block[at + 2 * k + 1] << 8)));
            at += 2 * n;
        }
        return out;
    };
    EXPECT_EQ(entry(0, IDS_HELLO), u"Hello, desktop");
    EXPECT_EQ(entry(0, 18), u"Tab\there \"quoted\"");
    // An unused id inside an existing block is stored as length 0 and reads as empty, not as the
    // missing marker.
    EXPECT_EQ(entry(0, 16), u"");
    EXPECT_EQ(entry(0, 40), u"Block three");
    EXPECT_EQ(entry(MAKELANGID(0x07, 1), IDS_HELLO), u"Hallo, Desktop");
    EXPECT_EQ(entry(MAKELANGID(0x09, 1), IDS_HELLO), u"Hello, desktop");
}

TEST(Resources, DialogTemplatesHoldTheScriptsControls)
{
    HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCEA(IDD_SETTINGS), RT_DIALOG);
    ASSERT_NE(r, nullptr);
    const std::vector<uint8_t> t = ResourceBytes(r);
    // Offsets are in bytes and aren't checked here; the size assertion below covers the fixed
    // 26-byte part of the template.
    auto word = [&](size_t at) { return static_cast<WORD>(t[at] | (t[at + 1] << 8)); };
    auto dword = [&](size_t at) { return static_cast<DWORD>(word(at) | (word(at + 2) << 16)); };
    ASSERT_GE(t.size(), 26u);
    EXPECT_EQ(word(0), 1);      // extended template
    EXPECT_EQ(word(2), 0xFFFF); // signature
    // The terms add up to 0x80C800C0. The system menu bit 0x00080000 is already in the first
    // constant, so naming it again changes nothing.
    EXPECT_EQ(dword(12), DWORD(0x80C80000 | 0x40 | 0x80 | 0x00080000)); // popup, caption, sysmenu, font, frame
    EXPECT_EQ(word(16), 7);     // controls
    // Positions and sizes are signed 16-bit dialog units; x is at offset 18 and the height at 24.
    EXPECT_EQ(static_cast<int16_t>(word(18)), 10);
    EXPECT_EQ(static_cast<int16_t>(word(24)), 120);
    // Menu 0, class 0, then the caption.
    size_t at = 26;
    // The menu and class fields vary in length. A single zero word means no menu and the default
    // class, so together they take 4 bytes here.
    EXPECT_EQ(word(at), 0);
    EXPECT_EQ(word(at + 2), 0);
    at += 4;
    std::u16string caption;
    // Stops on the zero word that ends the caption; the step after the check moves past it to the
    // font fields.
    for (; word(at); at += 2)
        caption.push_back(static_cast<char16_t>(word(at)));
    EXPECT_EQ(caption, u"Settings");
    at += 2;
    // The font fields are present because the style has the 0x40 bit. They are two words, then one
    // byte each for italic and character set, which puts the character set at offset 5.
    EXPECT_EQ(word(at), 8);        // point size
    EXPECT_EQ(word(at + 2), 400);  // weight
    EXPECT_EQ(t[at + 5], 1);       // character set
}

// The test images' pattern, as the repository's image script draws it.
COLORREF PatternColour(int x, int y)
{
    // Red depends on x alone, green on y alone and blue on both, so swapped axes, flipped rows or
    // exchanged channels show up. Pixel (0, 0) is RGB(10, 20, 5) and pixel (4, 2) is RGB(170, 140,
    // 133).
    return RGB((40 * x + 10) & 0xFF, (60 * y + 20) & 0xFF, (x * 16 + y * 32 + 5) & 0xFF);
}

// A file of the tests' data copied into the sandbox at a Windows path.
void PlaceFile(const char *name, const std::string &windowsPath)
{
    const std::vector<uint8_t> data = ReadDataFile(name);
    const std::string host = sim::sandbox::HostPath(windowsPath);
    // The sandbox directory may not exist yet, and an ofstream doesn't create missing directories.
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char *>(data.data()),
                                               static_cast<std::streamsize>(data.size()));
}

// Both resets run on each side of a test, since the icon test compares absolute icon and GDI
// object counts.
class Images : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simdesktop::Reset();
        simdesktop::ResetGdi();
    }
    void TearDown() override
    {
        simdesktop::Reset();
        simdesktop::ResetGdi();
    }
    // Reads through GetPixel, where row 0 is the top whatever order the bitmap stores its rows in.
    // The bitmap must not be selected elsewhere when this is called, and it stays the caller's to
    // delete.
    static void ExpectPattern(HBITMAP bitmap, int w, int h)
    {
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, bitmap);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                EXPECT_EQ(GetPixel(dc, x, y), PatternColour(x, y)) << x << "," << y;
        // The old bitmap goes back first, so the caller's bitmap is free again before the DC is
        // deleted.
        SelectObject(dc, old);
        DeleteDC(dc);
    }
};

TEST_F(Images, StringsLoadCutToTheBuffer)
{
    char text[32];
    EXPECT_EQ(LoadStringA(nullptr, IDS_HELLO, text, sizeof text), 14);
    EXPECT_STREQ(text, "Hello, desktop");
    // The size includes the terminator: 6 bytes hold 5 characters and the zero.
    EXPECT_EQ(LoadStringA(nullptr, IDS_HELLO, text, 6), 5);
    EXPECT_STREQ(text, "Hello");
    EXPECT_EQ(LoadStringA(nullptr, 16, text, sizeof text), 0); // an empty entry of a block that exists
    EXPECT_EQ(LoadStringA(nullptr, 999, text, sizeof text), 0);
    // The buffer held "Hello" before the two lookups that returned 0, so it has been emptied
    // since.
    EXPECT_STREQ(text, "");
    // With size 0 there is no room even for the terminator.
    EXPECT_EQ(LoadStringA(nullptr, IDS_HELLO, text, 0), 0);
}

TEST_F(Images, BitmapsFromResourcesAndFilesHoldTheSamePixels)
{
    HBITMAP resource = LoadBitmapA(nullptr, MAKEINTRESOURCEA(IDB_PATTERN));
    ASSERT_NE(resource, nullptr);
    BITMAP info{};
    ASSERT_EQ(GetObjectA(resource, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, 5);
    EXPECT_EQ(info.bmHeight, 3);
    EXPECT_EQ(info.bmBits, nullptr) << "a device bitmap unless a DIB section is asked for";
    ExpectPattern(resource, 5, 3);
    PlaceFile("pattern.bmp", "c:\\app\\skins\\pattern.bmp");
    // LR_CREATEDIBSECTION makes the pixels reachable in memory, and the section reports the 24
    // bits per pixel it was made with.
    HBITMAP file = static_cast<HBITMAP>(
        LoadImageA(nullptr, "c:\\app\\skins\\pattern.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    ASSERT_NE(file, nullptr);
    DIBSECTION section{};
    EXPECT_EQ(GetObjectA(file, sizeof section, &section), static_cast<int>(sizeof section));
    EXPECT_NE(section.dsBm.bmBits, nullptr);
    EXPECT_EQ(section.dsBmih.biBitCount, 24);
    ExpectPattern(file, 5, 3);
    EXPECT_EQ(LoadImageA(nullptr, "c:\\app\\skins\\none.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(LoadBitmapA(nullptr, MAKEINTRESOURCEA(999)), nullptr);
    DeleteObject(resource);
    DeleteObject(file);
}

TEST_F(Images, IconsPickTheNearestSizeAndDrawThroughTheirAlpha)
{
    // The program's own handle is needed here: with a null instance LoadIconA looks among the
    // platform's images instead of the program's resources.
    HINSTANCE self = GetModuleHandleA(nullptr);
    ASSERT_NE(self, nullptr);
    HICON big = LoadIconA(self, MAKEINTRESOURCEA(IDI_APP));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(LoadIconA(self, MAKEINTRESOURCEA(IDI_APP)), big) << "LoadIconA shares its icons";
    HICON small = static_cast<HICON>(LoadImageA(self, MAKEINTRESOURCEA(IDI_APP), IMAGE_ICON, 16, 16, 0));
    ASSERT_NE(small, nullptr);
    // The shared icon isn't counted, only the one from LoadImageA that the caller has to destroy.
    EXPECT_EQ(simdesktop::IconCount(), 1u);
    ICONINFO info{};
    // GetIconInfo hands out new bitmaps that belong to the caller. Without the two deletions
    // below, the final object count would be above 2.
    ASSERT_TRUE(GetIconInfo(big, &info));
    BITMAP bm{};
    GetObjectA(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 32);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    // On a grey canvas: the left half is the opaque image, the right half
    // (alpha 0) leaves the canvas.
    BITMAPINFO canvasInfo{};
    // The canvas is larger than the icon on all sides: drawn at (2, 1), the 16 x 16 icon covers
    // columns 2 to 17 and rows 1 to 16. The negative height puts the top row first.
    canvasInfo.bmiHeader = {sizeof(BITMAPINFOHEADER), 20, -18, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void *bits = nullptr;
    HBITMAP canvas = CreateDIBSection(nullptr, &canvasInfo, DIB_RGB_COLORS, &bits, nullptr, 0);
    for (int i = 0; i < 20 * 18; i++)
        static_cast<uint32_t *>(bits)[i] = 0x00777777;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, canvas);
    // Width and height 0 without DI_DEFAULTSIZE draw the icon at its own size.
    ASSERT_TRUE(DrawIconEx(dc, 2, 1, small, 0, 0, 0, nullptr, DI_NORMAL));
    for (int y = 0; y < 18; y++)
        for (int x = 0; x < 20; x++) {
            const int ix = x - 2, iy = y - 1;
            // Only the left 8 icon columns are opaque: canvas x = 9 is icon column 7 and shows the
            // pattern, while x = 10 keeps the grey.
            const bool opaque = ix >= 0 && ix < 8 && iy >= 0 && iy < 16;
            EXPECT_EQ(GetPixel(dc, x, y), opaque ? PatternColour(ix, iy) : 0x777777u) << x << "," << y;
        }
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(canvas);
    EXPECT_TRUE(DestroyIcon(small));
    // The second call gets a handle that is already destroyed and must refuse it.
    EXPECT_FALSE(DestroyIcon(small));
    EXPECT_EQ(simdesktop::IconCount(), 0u);
    EXPECT_EQ(simdesktop::GdiObjectCount(), 2u) << "only the shared icon's bitmaps are left";
}

TEST_F(Images, CursorsKeepTheirHotSpotAndBadFilesGiveNull)
{
    HCURSOR cursor = LoadCursorA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100));
    ASSERT_NE(cursor, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(cursor, &info));
    // False marks a cursor; the hot spot below is the one stored in front of the image in the
    // resource.
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(info.xHotspot, 3u);
    EXPECT_EQ(info.yHotspot, 5u);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    // The platform's own images, one per id.
    HICON question = LoadIconA(nullptr, IDI_QUESTION), hand = LoadIconA(nullptr, IDI_HAND);
    EXPECT_NE(question, nullptr);
    EXPECT_NE(hand, nullptr);
    EXPECT_NE(question, hand);
    EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), nullptr);
    // A truncated icon file, and one whose image lies past its end.
    std::vector<uint8_t> ico = ReadDataFile("app.ico");
    const std::string host = sim::sandbox::HostPath("c:\\app\\bad.ico");
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    // 5 bytes are less than the 6-byte file header. With two 16-byte entries the directory ends at
    // byte 38, so 40 bytes leave almost no image data. The last cut loses a single byte.
    for (size_t cut : {size_t{5}, size_t{40}, ico.size() - 1}) {
        SCOPED_TRACE(cut);
        std::ofstream(host, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(ico.data()),
                                                                      static_cast<std::streamsize>(cut));
        EXPECT_EQ(LoadImageA(nullptr, "c:\\app\\bad.ico", IMAGE_ICON, 32, 32, LR_LOADFROMFILE), nullptr);
    }
    ico[6 + 12] = 0xFF; // the first image's offset far out
    std::ofstream(host, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(ico.data()),
                                                                  static_cast<std::streamsize>(ico.size()));
    EXPECT_EQ(LoadImageA(nullptr, "c:\\app\\bad.ico", IMAGE_ICON, 16, 16, LR_LOADFROMFILE), nullptr);
    // The intact file loads through the same path, so the failures above come from the damage and
    // not from the path or the flags.
    PlaceFile("app.ico", "c:\\app\\good.ico");
    HICON fromFile = static_cast<HICON>(LoadImageA(nullptr, "c:\\app\\good.ico", IMAGE_ICON, 32, 32, LR_LOADFROMFILE));
    EXPECT_NE(fromFile, nullptr);
    EXPECT_TRUE(DestroyIcon(fromFile));
}

} // namespace
