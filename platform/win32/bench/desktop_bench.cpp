// The desktop's costs beside their floors: a 680 x 484 x 32 bpp BitBlt and
// a composed 1024 x 768 screen, each against memcpy of the same bytes (the
// ratio of the two times is the figure), and DrawTextA of 40 characters.
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>
#include "sim/desktop_sim.h"
#include "windows.h"

namespace
{

// Makes a 32-bit bitmap already selected into a new memory DC. The caller owns both and deletes
// the DC first, because a bitmap should not be deleted while a DC has it selected.
HBITMAP Dib(int width, int height, HDC *dc)
{
    BITMAPINFO info{};
    // The negative height asks for rows stored from the top down.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    *dc = CreateCompatibleDC(nullptr);
    SelectObject(*dc, bitmap);
    // Writing every pixel also touches the memory once, so first-use page faults stay out of the
    // timed loop.
    std::memset(bits, 0x5A, size_t(width) * height * 4);
    return bitmap;
}

void BM_BitBlt680x484(benchmark::State &state)
{
    HDC src, dst;
    HBITMAP a = Dib(680, 484, &src), b = Dib(680, 484, &dst);
    for (auto _ : state)
        benchmark::DoNotOptimize(BitBlt(dst, 0, 0, 680, 484, src, 0, 0, SRCCOPY));
    // 680 x 484 x 4 = 1,316,480 bytes per pass, the same count that BM_Memcpy680x484 reports, so
    // the two rates can be divided directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * 680 * 484 * 4);
    DeleteDC(src);
    DeleteDC(dst);
    DeleteObject(a);
    DeleteObject(b);
}
BENCHMARK(BM_BitBlt680x484);

void Memcpy(benchmark::State &state, size_t bytes)
{
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        // Makes the compiler treat the copied bytes as read, or it could drop the copy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
void BM_Memcpy680x484(benchmark::State &state)
{
    Memcpy(state, size_t(680) * 484 * 4);
}
BENCHMARK(BM_Memcpy680x484);

// Two windows over the screen, the top one layered at half alpha.
void BM_Compose1024x768(benchmark::State &state)
{
    simdesktop::Reset();
    simdesktop::SetScreenSize(1024, 768);
    WNDCLASSA cls{};
    cls.lpfnWndProc = DefWindowProcA;
    cls.hbrBackground = CreateSolidBrush(RGB(10, 120, 200));
    cls.lpszClassName = "BenchWindow";
    RegisterClassA(&cls);
    CreateWindowExA(0, "BenchWindow", "", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768, nullptr, nullptr, nullptr, nullptr);
    // Covers 400 x 300 of the 1024 x 768 pixels, about 15 percent, so most of the screen needs no
    // blending.
    HWND top = CreateWindowExA(WS_EX_LAYERED, "BenchWindow", "", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                               nullptr, nullptr, nullptr);
    // A layered window is not shown until its attributes are set. 128 of 255 is the half alpha.
    SetLayeredWindowAttributes(top, 0, 128, LWA_ALPHA);
    // Works off the messages from creating the windows before timing starts, so that the loop
    // measures the capture.
    simdesktop::PumpUntilIdle();
    for (auto _ : state)
        benchmark::DoNotOptimize(simdesktop::Capture().pixels.data());
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 768 * 4);
    simdesktop::Reset();
}
BENCHMARK(BM_Compose1024x768);

void BM_Memcpy1024x768(benchmark::State &state)
{
    Memcpy(state, size_t(1024) * 768 * 4);
}
BENCHMARK(BM_Memcpy1024x768);

void BM_DrawText40(benchmark::State &state)
{
    HDC dc;
    HBITMAP bitmap = Dib(400, 40, &dc);
    LOGFONTA lf{};
    // A negative height asks for the character height of 11 units rather than the cell height.
    lf.lfHeight = -11;
    HFONT font = CreateFontIndirectA(&lf);
    SelectObject(dc, font);
    static const char kText[] = "Display mode 1024 x 768, 32 bits, 60 Hz."; // 40 characters
    // The array's size includes the terminator, hence 41; the call below passes 40 as the length.
    static_assert(sizeof kText == 41, "40 characters");
    for (auto _ : state) {
        // Built anew on each pass, since DrawTextA takes a rectangle it may change.
        RECT r{0, 0, 400, 40};
        benchmark::DoNotOptimize(DrawTextA(dc, kText, 40, &r, DT_LEFT | DT_SINGLELINE | DT_VCENTER));
    }
    // The DC goes first, as it still has the font and the bitmap selected.
    DeleteDC(dc);
    DeleteObject(font);
    DeleteObject(bitmap);
}
BENCHMARK(BM_DrawText40);

} // namespace
