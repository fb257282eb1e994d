// The skinned windows' image cache and drawing against a plain BitBlt of
// the same 680 x 484 area: a cache hit and a miss (the file loaded anew),
// and the background drawn stretched the first time (the scaled copy made)
// and from the cached copy. Compare each with BitBlt680x484 of the same run.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gdiplus_flat.h"
#include "sim/sandbox.h"
#include "skins.h"
#include "tests/test_files.h"
#include "winuser.h"

namespace
{

struct Fixture {
    Fixture()
    {
        GdiplusStartupInput input;
        GdiplusStartup(&token, &input, nullptr);
        const std::filesystem::path folder = sim::sandbox::HostPath("c:\\app\\skins\\Bench\\QxSkin.dat");
        std::filesystem::create_directories(folder.parent_path());
        std::ofstream(folder, std::ios::binary) << "[General]\r\nSkinName=Bench\r\n";
        std::ofstream(folder.parent_path() / "bg.bmp", std::ios::binary) << toolkittest::BmpFile(340, 242);
        std::ofstream(folder.parent_path() / "img.bmp", std::ios::binary) << toolkittest::BmpFile(24, 24);
        settings = new SkinSettings(nullptr, "c:\\app");
        std::snprintf(settings->skinFolder, sizeof settings->skinFolder, "Bench");
        SkinEnvironment env;
        env.settings = settings;
        SetSkinEnvironment(env);
        window = CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 0, 0, 680, 484, nullptr, nullptr, nullptr,
                                 nullptr);
        skinned = new QxCommWnd(window, 0, 0, "bg", nullptr, nullptr, nullptr, false);
        dc = GetDC(window);
    }
    ULONG_PTR token = 0;
    SkinSettings *settings;
    HWND window;
    QxCommWnd *skinned;
    HDC dc;
};

Fixture &F()
{
    static Fixture f;
    return f;
}

void GetSkinImageHit(benchmark::State &state)
{
    F().skinned->GetSkinImage("img", 0, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(F().skinned->GetSkinImage("img", 0, nullptr));
}

void GetSkinImageMiss(benchmark::State &state)
{
    for (auto _ : state) {
        ++F().settings->changeCounter; // the next request empties the cache
        benchmark::DoNotOptimize(F().skinned->GetSkinImage("img", 0, nullptr));
    }
}

void DrawSkinImageFirst(benchmark::State &state)
{
    const RECT r{0, 0, 680, 484};
    for (auto _ : state) {
        state.PauseTiming();
        ++F().settings->changeCounter;
        F().skinned->GetSkinImage("bg", 0, nullptr); // loaded, not yet stretched
        state.ResumeTiming();
        F().skinned->DrawSkinImage(F().dc, "bg", 0, &r, nullptr, true, false);
    }
}

void DrawSkinImageCached(benchmark::State &state)
{
    const RECT r{0, 0, 680, 484};
    F().skinned->DrawSkinImage(F().dc, "bg", 0, &r, nullptr, true, false);
    for (auto _ : state)
        F().skinned->DrawSkinImage(F().dc, "bg", 0, &r, nullptr, true, false);
}

void BitBlt680x484(benchmark::State &state)
{
    HDC memory = CreateCompatibleDC(F().dc);
    HBITMAP bitmap = CreateCompatibleBitmap(F().dc, 680, 484);
    HGDIOBJ old = SelectObject(memory, bitmap);
    for (auto _ : state)
        BitBlt(F().dc, 0, 0, 680, 484, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
}

} // namespace

BENCHMARK(BitBlt680x484);
BENCHMARK(GetSkinImageHit);
BENCHMARK(GetSkinImageMiss);
BENCHMARK(DrawSkinImageFirst);
BENCHMARK(DrawSkinImageCached);
