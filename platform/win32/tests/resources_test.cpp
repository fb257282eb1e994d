// Resources compiled from the test's own script into this program's
// resource section, found through its section headers.
#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "data/desktop_ids.h"
#include "windows.h"

namespace
{

std::vector<uint8_t> ReadDataFile(const char *name)
{
    std::ifstream in(std::string(QX_WIN32_TEST_DATA) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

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
    EXPECT_EQ(FindResourceA(nullptr, "logo", "png"), png) << "names compare without case";
    // A bitmap resource is the file without its 14-byte file header.
    HRSRC bitmap = FindResourceA(nullptr, MAKEINTRESOURCEA(IDB_PATTERN), RT_BITMAP);
    ASSERT_NE(bitmap, nullptr);
    const std::vector<uint8_t> bmp = ReadDataFile("pattern.bmp");
    EXPECT_EQ(ResourceBytes(bitmap), std::vector<uint8_t>(bmp.begin() + 14, bmp.end()));
    EXPECT_EQ(FindResourceA(nullptr, "#301", RT_BITMAP), bitmap);
    // An icon group lists its images, each its own icon resource.
    HRSRC group = FindResourceA(nullptr, MAKEINTRESOURCEA(IDI_APP), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    const std::vector<uint8_t> dir = ResourceBytes(group);
    ASSERT_EQ(dir.size(), 6u + 2 * 14);
    EXPECT_EQ(dir[2], 1);
    EXPECT_EQ(dir[4], 2);
    for (int i = 0; i < 2; i++) {
        const uint8_t *e = &dir[6 + 14 * i];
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
    const WORD cursorId = static_cast<WORD>(cdir[6 + 12] | (cdir[6 + 13] << 8));
    const std::vector<uint8_t> cursor = ResourceBytes(FindResourceA(nullptr, MAKEINTRESOURCEA(cursorId), RT_CURSOR));
    ASSERT_GE(cursor.size(), 8u);
    EXPECT_EQ(cursor[0], 3);
    EXPECT_EQ(cursor[2], 5);
    EXPECT_EQ(cursor[4], 40); // the image header follows
}

TEST(Resources, MissingResourcesAndForeignHandlesFailWithTheirErrors)
{
    SetLastError(0);
    EXPECT_EQ(FindResourceA(nullptr, "NOPE", "PNG"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(FindResourceA(nullptr, "LOGO", "JPG"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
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
        HRSRC r = language ? FindResourceExA(nullptr, RT_STRING, MAKEINTRESOURCEA((id >> 4) + 1), language)
                           : FindResourceA(nullptr, MAKEINTRESOURCEA((id >> 4) + 1), RT_STRING);
        std::u16string out;
        if (!r)
            return std::u16string(u"<none>");
        const std::vector<uint8_t> block = ResourceBytes(r);
        size_t at = 0;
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
    auto word = [&](size_t at) { return static_cast<WORD>(t[at] | (t[at + 1] << 8)); };
    auto dword = [&](size_t at) { return static_cast<DWORD>(word(at) | (word(at + 2) << 16)); };
    ASSERT_GE(t.size(), 26u);
    EXPECT_EQ(word(0), 1);      // extended template
    EXPECT_EQ(word(2), 0xFFFF); // signature
    EXPECT_EQ(dword(12), DWORD(0x80C80000 | 0x40 | 0x80 | 0x00080000)); // popup, caption, sysmenu, font, frame
    EXPECT_EQ(word(16), 7);     // controls
    EXPECT_EQ(static_cast<int16_t>(word(18)), 10);
    EXPECT_EQ(static_cast<int16_t>(word(24)), 120);
    // Menu 0, class 0, then the caption.
    size_t at = 26;
    EXPECT_EQ(word(at), 0);
    EXPECT_EQ(word(at + 2), 0);
    at += 4;
    std::u16string caption;
    for (; word(at); at += 2)
        caption.push_back(static_cast<char16_t>(word(at)));
    EXPECT_EQ(caption, u"Settings");
    at += 2;
    EXPECT_EQ(word(at), 8);        // point size
    EXPECT_EQ(word(at + 2), 400);  // weight
    EXPECT_EQ(t[at + 5], 1);       // character set
}

} // namespace
