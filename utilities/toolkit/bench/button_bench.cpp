// A skinned push button's paint against a plain BitBlt of its 100 x 30
// area: the paint with its cached face, the paint that renders the face
// again after a colour change, and one animation tick of a glowing strip
// button with the paint it asks for. Compare each with BitBltButtonArea of
// the same run.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "gdiplus_flat.h"
#include "sim/png.h"
#include "sim/sandbox.h"
#include "skin_button.h"
#include "winuser.h"

namespace
{

constexpr int kW = 100, kH = 30;

struct Fixture {
    Fixture()
    {
        GdiplusStartupInput input;
        GdiplusStartup(&token, &input, nullptr);
        parent = CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr, nullptr,
                                 nullptr);
        drawn = CreateWindowExA(0, "Button", "Apply", WS_CHILD | WS_VISIBLE, 10, 10, kW, kH, parent, nullptr, nullptr,
                                nullptr);
        SkinButtonSettings plain{};
        plain.values = QX_SKB_FACE_COLOUR;
        plain.face = RGB(200, 210, 220);
        SkinChildButton(drawn, &plain);
        // A nine-frame strip for the glowing button.
        std::vector<uint32_t> pixels(static_cast<size_t>(9 * 24 * 24));
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = 0xFF000000u | static_cast<uint32_t>((i % (9 * 24)) / 24 * 0x1C1C1C);
        const std::string host = sim::sandbox::HostPath("c:\\bench\\strip.png");
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        sim::WritePng(host.c_str(), 9 * 24, 24, pixels.data(), 9 * 24 * 4);
        glowing = CreateWindowExA(0, "Button", "OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 10, 50, kW, kH, parent,
                                  nullptr, nullptr, nullptr);
        SkinButtonSettings glow{};
        glow.values = QX_SKB_STRIP | QX_SKB_STRIP_PATH | QX_SKB_ANIMATION;
        glow.animationOptions = QX_SKB_ANIM_GLOW;
        std::snprintf(glow.stripPath, sizeof glow.stripPath, "c:\\bench\\strip.png");
        SkinChildButton(glowing, &glow);
        dc = GetDC(drawn);
        memory = CreateCompatibleDC(dc);
        bitmap = CreateCompatibleBitmap(dc, kW, kH);
        SelectObject(memory, bitmap);
        SendMessageA(drawn, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), 0); // the face made once
        UpdateWindow(glowing);
    }
    ULONG_PTR token = 0;
    HWND parent, drawn, glowing;
    HDC dc, memory;
    HBITMAP bitmap;
};

Fixture &F()
{
    static Fixture f;
    return f;
}

void BitBltButtonArea(benchmark::State &state)
{
    Fixture &f = F();
    for (auto _ : state)
        benchmark::DoNotOptimize(BitBlt(f.dc, 0, 0, kW, kH, f.memory, 0, 0, SRCCOPY));
}

void PaintCachedFace(benchmark::State &state)
{
    Fixture &f = F();
    for (auto _ : state)
        SendMessageA(f.drawn, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(f.dc), 0);
}

void PaintRenderedFace(benchmark::State &state)
{
    Fixture &f = F();
    SkinButtonSettings colour{};
    colour.values = colour.mask = QX_SKB_FACE_COLOUR;
    int i = 0;
    for (auto _ : state) {
        colour.face = RGB(200, 210, (i++ & 1) ? 220 : 221); // drops the cached faces
        SkinButtonApplySettings(f.drawn, &colour);
        SendMessageA(f.drawn, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(f.dc), 0);
    }
}

void AnimationTick(benchmark::State &state)
{
    Fixture &f = F();
    for (auto _ : state) {
        SkinButtonFadeTimer(f.glowing, WM_TIMER, reinterpret_cast<UINT_PTR>(f.glowing), 0);
        UpdateWindow(f.glowing);
    }
}

} // namespace

BENCHMARK(BitBltButtonArea);
BENCHMARK(PaintCachedFace);
BENCHMARK(PaintRenderedFace);
BENCHMARK(AnimationTick);
