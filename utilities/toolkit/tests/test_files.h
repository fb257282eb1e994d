#pragma once
// What the toolkit's dialog and skin tests (and the skin benchmark) make:
// files in the sandbox, 24-bit BMP files, and a control's rectangle in its
// dialog's client coordinates.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/sandbox.h"
#include "winuser.h"

namespace toolkittest
{

inline void WriteSandboxFile(const std::string &path, const std::string &bytes)
{
    const std::filesystem::path host = sim::sandbox::HostPath(path);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << bytes;
}

// A 24-bit bottom-up BMP file of 0x00RRGGBB pixels, top row first (none:
// a pattern of the byte offsets).
inline std::string BmpFile(int width, int height, const std::vector<uint32_t> &pixels = {})
{
    const int stride = (width * 3 + 3) & ~3;
    std::string b(54 + static_cast<size_t>(stride) * height, '\0');
    auto put32 = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<char>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    b[26] = 1;
    b[28] = 24;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t at = 54 + static_cast<size_t>(height - 1 - y) * stride + x * 3;
            const uint32_t p = pixels.empty() ? static_cast<uint32_t>(at * 7)
                                              : pixels[static_cast<size_t>(y) * width + x];
            b[at] = static_cast<char>(p & 0xFF);
            b[at + 1] = static_cast<char>(p >> 8 & 0xFF);
            b[at + 2] = static_cast<char>(p >> 16 & 0xFF);
        }
    return b;
}

inline RECT ItemRectIn(HWND dialog, int id)
{
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    POINT a{r.left, r.top}, b{r.right, r.bottom};
    ScreenToClient(dialog, &a);
    ScreenToClient(dialog, &b);
    return {a.x, a.y, b.x, b.y};
}

} // namespace toolkittest
