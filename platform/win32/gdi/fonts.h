#pragma once
// The font engine: every face is DejaVu Sans through FreeType (its bold
// file from a weight of 600), outlines unhinted, italics slanted, glyphs
// grey only for the antialiased qualities. Metrics depend only on the
// height, the width and the weight asked.
#include <cstdint>
#include <mutex>
#include "windows.h"

namespace qxgdi
{

struct FontMetrics {
    LONG height = 0, ascent = 0, descent = 0, internalLeading = 0;
    LONG averageWidth = 0, maxWidth = 0;
    LONG fullWidth = 0; // a double-byte character's box
};

// A glyph's coverage (0-255, rows of 'width' bytes) placed from the pen on
// the baseline.
struct GlyphImage {
    int left = 0, top = 0; // of the top-left pixel: right of and above the pen
    int width = 0, rows = 0;
    const uint8_t *coverage = nullptr;
};

struct SizedFace;

// One font at its size, measured and drawn while the engine's lock is held.
class FontRun
{
  public:
    explicit FontRun(const LOGFONTA &font);
    FontRun(const FontRun &) = delete;
    FontRun &operator=(const FontRun &) = delete;

    const FontMetrics &Metrics() const;
    // Advances of each byte of a text in the current code page: a
    // double-byte character's lead byte takes the box, its trail byte 0.
    void CellWidths(LPCSTR text, int count, LONG *widths);
    // The glyph of a single-byte character (false: nothing to draw).
    bool Glyph(unsigned char byte, GlyphImage *out);

  private:
    std::unique_lock<std::mutex> lock_;
    SizedFace *face_;
    bool italic_;
    bool grey_;
};

} // namespace qxgdi
