// The images section: the kinds of pictures skins carry are written with
// libpng, decoded by the toolkit's decoder and by libpng, and their sizes
// and checksums printed side by side; the button strip is then loaded as a
// bitmap, drawn in a window with a GDI+ bevel ring, a ball, an edge and an
// embossed caption beside it, and the screen saved as "images.png".
#include "skin_images.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "drawing.h"
#include "images.h"
#include "sim/desktop_sim.h"
#include "sim/png.h"
#include "sim/sandbox.h"
#include "winuser.h"

namespace
{

constexpr int kScreenWidth = 320, kScreenHeight = 120;

uint32_t Fnv(uint32_t hash, uint8_t byte)
{
    return (hash ^ byte) * 16777619u;
}

// A skin picture in RGBA, 0xAABBGGRR words as libpng writes them.
std::vector<uint32_t> Picture(const char *kind, uint32_t width, uint32_t height)
{
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            uint32_t r, g, b, a = 255;
            if (std::string(kind) == "background") {
                r = 30 + x * 120 / width;
                g = 60 + y * 140 / height;
                b = 160 + (x + y) % 64;
            } else {
                // Nine 24 x 24 faces: a rounded blob whose shade and alpha change per frame.
                const uint32_t frame = x / 24, fx = x % 24;
                const int dx = int(fx) - 12, dy = int(y) - 12;
                const bool inside = dx * dx + dy * dy < 110;
                r = 40 + frame * 24;
                g = 200 - frame * 12;
                b = 90;
                a = inside ? 255 : (dx * dx + dy * dy < 140 ? 128 : 0);
            }
            pixels[size_t(y) * width + x] = a << 24 | b << 16 | g << 8 | r;
        }
    return pixels;
}

std::vector<uint8_t> ReadBytes(const std::string &host)
{
    std::vector<uint8_t> bytes;
    if (FILE *f = std::fopen(host.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF)
            bytes.push_back(uint8_t(c));
        std::fclose(f);
    }
    return bytes;
}

// Decodes one file both ways and prints what each gives: the toolkit's DIB
// rows (bottom-up, blue, green, red, darkened by alpha) and libpng's RGBA
// turned the same way.
void Compare(const char *name, const std::string &host)
{
    const std::vector<uint8_t> file = ReadBytes(host);
    HDC dc = CreateCompatibleDC(nullptr);
    DecodedImageInfo record{};
    record.dataSize = uint32_t(file.size());
    record.transparentIndex = -1;
    HBITMAP dib = DecodePngToDib(dc, file.data(), nullptr, &record);
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    const bool reference = sim::ReadPng(host.c_str(), width, height, rgba);
    if (!dib || !reference) {
        std::printf("    %-10s %zu bytes: toolkit %s, libpng %s\n", name, file.size(), dib ? "ok" : "refused",
                    reference ? "ok" : "refused");
    } else {
        const int bits = record.header->bmiHeader.biBitCount;
        const uint32_t stride = DibRowStride(record.width, bits);
        const auto *colours = record.header->bmiColors;
        uint32_t mine = 2166136261u, theirs = 2166136261u;
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++) {
                const uint8_t *row = static_cast<const uint8_t *>(record.bits) + size_t(height - 1 - y) * stride;
                uint8_t bgr[3];
                if (bits == 24) {
                    bgr[0] = row[3 * x], bgr[1] = row[3 * x + 1], bgr[2] = row[3 * x + 2];
                } else {
                    const uint32_t at = x * uint32_t(bits);
                    const uint32_t index = (row[at / 8] >> (8 - bits - at % 8)) & ((1u << bits) - 1);
                    bgr[0] = colours[index].rgbBlue, bgr[1] = colours[index].rgbGreen, bgr[2] = colours[index].rgbRed;
                }
                const uint8_t *p = &rgba[(size_t(y) * width + x) * 4];
                const uint8_t ref[3] = {uint8_t(p[2] * p[3] / 255), uint8_t(p[1] * p[3] / 255),
                                        uint8_t(p[0] * p[3] / 255)};
                for (int c = 0; c < 3; c++) {
                    mine = Fnv(mine, bgr[c]);
                    theirs = Fnv(theirs, bits == 24 ? ref[c] : p[2 - c]);
                }
            }
        std::printf("    %-10s %zu bytes: toolkit %u x %u, %d bits, %u colours, checksum %08x; libpng %u x %u, "
                    "checksum %08x%s\n",
                    name, file.size(), record.width, record.height, bits, record.colourCount, mine, width, height,
                    theirs, mine == theirs ? "" : " (DIFFERENT)");
    }
    if (dib)
        DeleteObject(dib);
    FreeImageBlock(record.header);
    FreeImageBlock(record.palette);
    DeleteDC(dc);
}

} // namespace

void DemonstrateImages()
{
    std::printf("images: the toolkit's PNG decoder beside libpng\n");
    const std::string background = sim::sandbox::HostPath("c:\\skin\\background.png");
    const std::string strip = sim::sandbox::HostPath("c:\\skin\\button.png");
    const std::vector<uint32_t> bg = Picture("background", 680, 484);
    const std::vector<uint32_t> faces = Picture("strip", 9 * 24, 24);
    sim::PngWriteOptions rgba;
    rgba.order = sim::PixelOrder::RGBA;
    rgba.keepAlpha = true;
    std::filesystem::create_directories(std::filesystem::path(background).parent_path());
    sim::WritePng(background.c_str(), 680, 484, bg.data(), 680 * 4, rgba);
    sim::WritePng(strip.c_str(), 9 * 24, 24, faces.data(), 9 * 24 * 4, rgba);
    Compare("background", background);
    Compare("strip", strip);
    Compare("palette", std::string(QX_DEMO_IMAGE_DIR) + "/palette4.png");

    // The strip through the GDI loader, drawn in a window; a bevel ring, a
    // ball and an embossed caption beside it.
    simdesktop::SetScreenSize(kScreenWidth, kScreenHeight);
    WNDCLASSA cls{};
    cls.lpfnWndProc = DefWindowProcA;
    cls.lpszClassName = "DemoImages";
    RegisterClassA(&cls);
    HWND window = CreateWindowExA(0, "DemoImages", "", WS_POPUP | WS_VISIBLE, 0, 0, kScreenWidth, kScreenHeight,
                                  nullptr, nullptr, nullptr, nullptr);
    HBITMAP bitmap = LoadImageFile("c:\\skin\\button.png");
    HDC dc = GetDC(window);
    HBRUSH grey = CreateSolidBrush(RGB(200, 200, 200));
    const RECT all{0, 0, kScreenWidth, kScreenHeight};
    FillRect(dc, &all, grey);
    DeleteObject(grey);
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(dc, 10, 10, 9 * 24, 24, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
    DrawEmbossedText(dc, "Disabled", -1, RECT{70, 50, 230, 80}, DT_SINGLELINE | DT_VCENTER | QX_DT_DROPDOWN,
                     RGB(0, 0, 0), false);
    ULONG_PTR token = 0;
    GdiplusStartupInput input;
    GdiplusStartup(&token, &input, nullptr);
    GpGraphics *graphics = nullptr;
    if (GdipCreateFromHDC(dc, &graphics) == Ok) {
        // The ring's shading clipped to a rounded ring 8 pixels wide.
        const RECT ring{240, 10, 300, 70};
        SetRoundRectClip(graphics, 8, 24, ring);
        DrawBevelRing(graphics, 8, ring, RGB(200, 200, 200), RGB(255, 255, 255), RGB(80, 80, 80));
        GdipResetClip(graphics);
        // A ball lit from the upper left: dark at the rim, light at the light point.
        DrawRadialBall(graphics, RECT{20, 50, 60, 90}, RGB(0, 60, 160), RGB(230, 240, 255), 10, 0);
        DrawEdgeOnGraphics(graphics, RECT{240, 80, 300, 110}, EDGE_RAISED, BF_RECT);
        GdipDeleteGraphics(graphics);
    }
    GdiplusShutdown(token);
    ReleaseDC(window, dc);
    DeleteBitmapHandle(bitmap);
    const simdesktop::Image shot = simdesktop::Capture();
    const bool saved = simdesktop::WritePng(shot, "images.png");
    DestroyWindow(window);
    std::printf("    strip drawn in a window at (10, 10), screen pixel (22, 22) %06x; %s\n",
                shot.At(22, 22), saved ? "saved images.png" : "images.png not saved");
}
