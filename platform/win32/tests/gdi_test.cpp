/*
 * Checks simulated DIB sections and memory device contexts through the ordinary Win32 calls. The
 * fixture builds a bitmap header with its colour table, the tests hand it to CreateDIBSection, and
 * the results are read back through GetObjectA and the returned pixel pointer. Both tests end by
 * comparing the simulator's object counts with zero, so the GDI state is reset before and after
 * each of them. The device context test depends on the order of its selections and deletions,
 * since each step relies on where the bitmap was left by the one before.
 */
#include <gtest/gtest.h>
#include <vector>
#include "sim/desktop_sim.h"
#include "windows.h"

namespace
{

class Gdi : public ::testing::Test
{
  protected:
    void SetUp() override { simdesktop::ResetGdi(); }
    void TearDown() override { simdesktop::ResetGdi(); }

    // A header with a full colour table behind it.
    struct Info {
        // The header must come first with the colours directly behind it, because the tests cast
        // the address of this struct to BITMAPINFO. 256 entries are enough for 8 bits per pixel,
        // the deepest format with a colour table.
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
    };
    static Info Header(LONG width, LONG height, WORD bpp, DWORD compression = BI_RGB)
    {
        Info info{};
        // The fields are filled by position. The image size stays 0 here, and the first test
        // expects the created section to report the computed size instead.
        info.header = {sizeof(BITMAPINFOHEADER), width, height, 1, bpp, compression, 0, 0, 0, 0, 0};
        for (int i = 0; i < 256; i++)
            info.colours[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
        return info;
    }
};

TEST_F(Gdi, DibSectionsTakeOnlyThePlatformsBitCountsAndSizes)
{
    struct Case {
        LONG width, height;
        WORD bpp;
        DWORD compression;
        bool made;
        LONG stride;
    };
    // Rows are padded to 4 bytes: stride = (width * bpp + 31) / 32 * 4. For 9 pixels at 4 bits
    // that is 36 bits, so 8 bytes; for 3 pixels at 24 bits it is 72 bits, so 12 bytes.
    const Case cases[] = {
        {3, 2, 1, BI_RGB, true, 4},
        {9, 2, 4, BI_RGB, true, 8},
        {5, -3, 8, BI_RGB, true, 8},
        {3, 2, 16, BI_RGB, true, 8},
        {3, 2, 16, BI_BITFIELDS, true, 8},
        {3, 2, 24, BI_RGB, true, 12},
        {3, -2, 32, BI_RGB, true, 12},
        {3, 2, 0, BI_RGB, false, 0},
        {3, 2, 2, BI_RGB, false, 0},
        {3, 2, 12, BI_RGB, false, 0},
        {3, 2, 8, BI_BITFIELDS, false, 0},
        {0, 2, 32, BI_RGB, false, 0},
        {3, 0, 32, BI_RGB, false, 0},
        {-3, 2, 32, BI_RGB, false, 0},
        {16384, 1, 32, BI_RGB, true, 65536},
        {16385, 1, 32, BI_RGB, false, 0},
        {1, -16385, 32, BI_RGB, false, 0},
        // 16,384 x 16,384 at 32 bits is 1 GB: above the 256 MB limit.
        {16384, 16384, 32, BI_RGB, false, 0},
    };
    for (const Case &c : cases) {
        Info info = Header(c.width, c.height, c.bpp, c.compression);
        // Starts as a non-null junk value, so the null check after a failure proves that the call
        // cleared it.
        void *bits = reinterpret_cast<void *>(1);
        HBITMAP bm = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS, &bits,
                                      nullptr, 0);
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bpp);
        EXPECT_EQ(bm != nullptr, c.made);
        if (!bm) {
            EXPECT_EQ(bits, nullptr);
            continue;
        }
        ASSERT_NE(bits, nullptr);
        DIBSECTION ds{};
        ASSERT_EQ(GetObjectA(bm, sizeof ds, &ds), static_cast<int>(sizeof ds));
        EXPECT_EQ(ds.dsBm.bmWidthBytes, c.stride);
        EXPECT_EQ(ds.dsBm.bmHeight, c.height < 0 ? -c.height : c.height);
        EXPECT_EQ(ds.dsBm.bmBits, bits);
        // The size uses the absolute height: 5 x -3 at 8 bits gives 8 * 3 = 24 bytes.
        EXPECT_EQ(ds.dsBmih.biSizeImage, static_cast<DWORD>(c.stride) * ds.dsBm.bmHeight);
        EXPECT_EQ(ds.dsBmih.biHeight, c.height); // the row order is kept
        // The whole image is writable and starts zeroed.
        auto *p = static_cast<uint8_t *>(bits);
        EXPECT_EQ(p[ds.dsBmih.biSizeImage - 1], 0);
        p[ds.dsBmih.biSizeImage - 1] = 0xFF;
        EXPECT_TRUE(DeleteObject(bm));
    }
    // Refused headers must not leave an object behind either.
    EXPECT_EQ(simdesktop::GdiObjectCount(), 0u);
}

TEST_F(Gdi, MemoryDcsSelectOneBitmapAtATimeAndStaleHandlesFail)
{
    Info info = Header(4, 4, 32);
    void *bits = nullptr;
    HBITMAP bm =
        CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC a = CreateCompatibleDC(nullptr);
    HDC b = CreateCompatibleDC(nullptr);
    ASSERT_TRUE(bm && a && b);
    EXPECT_EQ(simdesktop::DcCount(), 2u);
    EXPECT_EQ(GetObjectType(a), static_cast<DWORD>(OBJ_MEMDC));
    // A new memory DC holds a 1 x 1 monochrome bitmap.
    HGDIOBJ stock = GetCurrentObject(a, OBJ_BITMAP);
    BITMAP mono{};
    ASSERT_EQ(GetObjectA(stock, sizeof mono, &mono), static_cast<int>(sizeof mono));
    EXPECT_EQ(mono.bmWidth, 1);
    EXPECT_EQ(mono.bmBitsPixel, 1);

    EXPECT_EQ(SelectObject(a, bm), stock);
    EXPECT_EQ(SelectObject(b, bm), nullptr); // already in a
    EXPECT_FALSE(DeleteObject(bm));          // still selected
    // Putting the stock bitmap back releases bm from a, which is what lets b take it on the next
    // line.
    EXPECT_EQ(SelectObject(a, stock), bm);
    EXPECT_EQ(SelectObject(b, bm), stock);
    EXPECT_TRUE(DeleteDC(b)); // releases the bitmap
    EXPECT_TRUE(DeleteObject(bm));
    EXPECT_TRUE(DeleteDC(a));

    HGDIOBJ never = reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(0x7654320));
    // One handle was valid until DeleteDC above, the other was never given out; both must fail in
    // the same way.
    for (HDC dc : {a, reinterpret_cast<HDC>(never)}) {
        SetLastError(0);
        EXPECT_FALSE(DeleteDC(dc));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_EQ(SelectObject(dc, stock), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    for (HGDIOBJ o : {reinterpret_cast<HGDIOBJ>(bm), never}) {
        SetLastError(0);
        EXPECT_FALSE(DeleteObject(o));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        // A live object would answer a null buffer with the size it needs, so 0 means the handle
        // is dead.
        EXPECT_EQ(GetObjectA(o, 0, nullptr), 0);
    }
    EXPECT_EQ(simdesktop::DcCount(), 0u);
    EXPECT_EQ(simdesktop::GdiObjectCount(), 0u);
}

} // namespace
