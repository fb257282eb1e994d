// Formatted text over arbitrary mark-up (texts come from language files):
// measured, drawn, and drawn again from a control's line cache, in code
// page 1252 or 932, with every font it made deleted again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formatted_text.h"
#include "sim/desktop_sim.h"
#include "sim/win32_sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    static HDC dc = [] {
        HDC memory = CreateCompatibleDC(nullptr);
        SelectObject(memory, CreateCompatibleBitmap(memory, 160, 120));
        LOGFONTA lf{};
        lf.lfHeight = -11;
        lf.lfWeight = 400;
        SelectObject(memory, CreateFontIndirectA(&lf));
        return memory;
    }();
    // The first bytes choose the code page, the flags and the rectangle.
    simwin32::SetCodePage((data[0] & 1) ? 932 : 1252);
    static const UINT kFlags[] = {DT_WORDBREAK,
                                  DT_WORDBREAK | DT_CENTER,
                                  DT_WORDBREAK | DT_RIGHT,
                                  DT_SINGLELINE | DT_VCENTER,
                                  DT_SINGLELINE | DT_BOTTOM | DT_WORD_ELLIPSIS,
                                  DT_WORDBREAK | DT_NOPREFIX | DT_HIDEPREFIX,
                                  DT_WORDBREAK | QX_DT_IGNORE_COLOURS,
                                  0};
    const UINT flags = kFlags[(data[1] >> 1) % (sizeof kFlags / sizeof kFlags[0])];
    const LONG width = data[2] % 161;
    const LONG height = data[3] % 121;
    // A copy of exactly the text's size, so that a read past it is caught.
    const size_t n = size - 4;
    char *text = static_cast<char *>(std::malloc(n ? n : 1));
    std::memcpy(text, data + 4, n);
    const uint32_t objects = simdesktop::GdiObjectCount();

    RECT measured{0, 0, width, 0};
    const int extent =
        DrawFormattedText(dc, text, static_cast<int>(n), &measured, flags | DT_CALCRECT, nullptr);
    if (extent != measured.bottom - measured.top || extent < 0)
        std::abort();
    RECT box{0, 0, width, height};
    DrawFormattedText(dc, text, static_cast<int>(n), &box, flags, nullptr);
    // The control's path: its text is at most 2,047 characters and ends in
    // a zero; the second draw comes from the cache the first one filled.
    auto *state = static_cast<FormattedTextState *>(std::calloc(1, sizeof(FormattedTextState)));
    std::memcpy(state->text, text, n < 2047 ? n : 2047);
    for (int i = 0; i < QX_FMT_CACHE_LINES; ++i)
        state->lineOffsets[i] = state->lineLengths[i] = -1;
    for (int pass = 0; pass < 2; ++pass) {
        RECT area{0, 0, width, height};
        DrawFormattedText(dc, state->text, -1, &area, flags, state);
    }
    std::free(state);
    std::free(text);
    if (simdesktop::GdiObjectCount() != objects)
        std::abort(); // a run's font was left behind
    return 0;
}
