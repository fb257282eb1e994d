// FreeType under the GDI's fonts: two face files, a cache of sizes with
// their advances and rendered glyphs, and the code page's characters.
#include "fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#ifndef QX_FONT_DIR
// Can be set by the build. OpenFace adds the slash before the file name, so the value needs none
// at its end.
#define QX_FONT_DIR "/usr/share/fonts/truetype/dejavu"
#endif

namespace qxgdi
{

// Beyond this an em is taken at this size: glyph images stay bounded.
inline constexpr double kMaxEmPixels = 2048;
// Sizes kept before the cache starts again.
inline constexpr size_t kMaxCachedSizes = 64;

// One font file with the size and slant its FT_Face was last given. FreeType keeps both inside the
// face, which every SizedFace of the file shares, so they are tracked here and set again when
// another size needs the face.
struct FontFaceFile {
    const char *name;
    FT_Face face = nullptr;
    // The face's design numbers (DejaVu Sans' own when the file is missing).
    double unitsPerEm = 2048, winAscent = 1901, winDescent = 483, averageWidth = 1038, maxAdvance = 2000;
    // Compared by address only, so it must be cleared whenever the sizes are freed: a new
    // SizedFace at the same address would otherwise pass as already set.
    const SizedFace *activeSize = nullptr;
    // -1 matches neither slant, so the first Prepare sets a transform.
    int activeTransform = -1; // 0 upright, 1 slanted
};

// Empty coverage stands for a blank such as a space and for a failed load alike; both draw
// nothing.
struct CachedGlyph {
    int left = 0, top = 0, width = 0, rows = 0;
    std::vector<uint8_t> coverage;
};

// A file at one size, owned by the engine's map. A FontRun points at it without owning it, which
// holds as long as that run keeps the lock.
struct SizedFace {
    FontFaceFile *file = nullptr;
    // 26.6 fixed point: an em of 12 pixels is 768.
    FT_F26Dot6 emX = 0, emY = 0;
    FontMetrics metrics;
    std::unordered_map<char16_t, LONG> advances;
    std::unordered_map<uint32_t, CachedGlyph> glyphs; // character | slanted << 16 | grey << 17
};

namespace
{

// The lock covers all of this, the FreeType faces included. A FontRun holds it from construction
// to destruction, and the functions below expect it held.
struct FontEngine {
    std::mutex lock;
    bool started = false;
    FT_Library library = nullptr;
    FontFaceFile regular{"DejaVuSans.ttf"};
    FontFaceFile bold{"DejaVuSans-Bold.ttf"};
    std::map<std::tuple<bool, FT_F26Dot6, FT_F26Dot6>, std::unique_ptr<SizedFace>> sizes;
    UINT codePage = 0;
    char16_t characters[256] = {}; // 0: a lead byte
};

FontEngine &Engine()
{
    // Never freed, so it outlives the static destructors at exit.
    static auto *engine = new FontEngine;
    return *engine;
}

// On failure the face stays null and the default design numbers remain, so metrics still come out
// and only glyphs are missing.
void OpenFace(FontEngine &e, FontFaceFile &file)
{
    const std::string path = std::string(QX_FONT_DIR) + "/" + file.name;
    if (e.library == nullptr || FT_New_Face(e.library, path.c_str(), 0, &file.face) != 0) {
        file.face = nullptr;
        OutputDebugStringA(("qxgdi32: no font file " + path + "; text is measured without glyphs\n").c_str());
        return;
    }
    file.unitsPerEm = file.face->units_per_EM;
    file.maxAdvance = file.face->max_advance_width;
    if (auto *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(file.face, FT_SFNT_OS2))) {
        file.winAscent = os2->usWinAscent;
        file.winDescent = os2->usWinDescent;
        // SizeFor divides by the average width, so zero or a negative value leaves the default.
        if (os2->xAvgCharWidth > 0)
            file.averageWidth = os2->xAvgCharWidth;
    }
}

void Start(FontEngine &e)
{
    if (e.started)
        return;
    // Set before the attempts: a missing library or file is tried and logged once, not for each
    // FontRun.
    e.started = true;
    if (FT_Init_FreeType(&e.library) != 0)
        e.library = nullptr;
    OpenFace(e, e.regular);
    OpenFace(e, e.bold);
}

// Called for each FontRun, so a changed code page takes effect with the next one; the table is
// rebuilt only then.
void MapCodePage(FontEngine &e)
{
    const UINT cp = GetACP();
    if (cp == e.codePage)
        return;
    e.codePage = cp;
    for (int b = 0; b < 256; b++) {
        const char byte = static_cast<char>(b);
        char16_t unit = 0;
        // The lead byte test comes first, so a lead byte is not converted alone and keeps 0. A
        // byte the conversion refuses stands for its own value.
        if (!IsDBCSLeadByteEx(cp, static_cast<BYTE>(b)) && MultiByteToWideChar(CP_ACP, 0, &byte, 1, &unit, 1) != 1)
            unit = static_cast<char16_t>(b);
        e.characters[b] = unit;
    }
}

LONG RoundPixels(double v)
{
    return static_cast<LONG>(std::lround(v));
}

// A negative height asks for the em, a positive one for the whole cell. With the default numbers
// -12 gives an em of 12 and a cell of 12 * 2384 / 2048 = 14; +16 gives a cell of 16 and an em of
// 13.74.
SizedFace *SizeFor(FontEngine &e, const LOGFONTA &font)
{
    FontFaceFile &file = font.lfWeight >= 600 ? e.bold : e.regular;
    const double cellUnits = file.winAscent + file.winDescent;
    // Widened to 64 bits so that negating the smallest LONG cannot overflow.
    const int64_t asked = font.lfHeight == 0 ? -12 : font.lfHeight;
    double em;
    int64_t height;
    if (asked < 0) {
        em = std::min<double>(static_cast<double>(-asked), kMaxEmPixels);
        height = RoundPixels(em * cellUnits / file.unitsPerEm);
    } else {
        height = std::min<int64_t>(asked, RoundPixels(kMaxEmPixels * cellUnits / file.unitsPerEm));
        em = static_cast<double>(height) * file.unitsPerEm / cellUnits;
    }
    double emX = em;
    // The width asked is that of the average character: 8 with the default numbers gives a
    // horizontal em of 8 * 2048 / 1038 = 15.8 pixels. Zero or less keeps the proportions.
    if (font.lfWidth > 0)
        emX = std::min(static_cast<double>(font.lfWidth) * file.unitsPerEm / file.averageWidth, kMaxEmPixels);
    // At least one unit, as FreeType takes a zero size on one axis to mean the same as the other.
    const FT_F26Dot6 x26 = std::max<FT_F26Dot6>(1, std::lround(emX * 64));
    const FT_F26Dot6 y26 = std::max<FT_F26Dot6>(1, std::lround(em * 64));
    const auto key = std::make_tuple(&file == &e.bold, x26, y26);
    auto found = e.sizes.find(key);
    if (found != e.sizes.end())
        return found->second.get();
    // Frees every SizedFace and its glyphs. No FontRun can be using one here: the lock is held,
    // and the run under construction has no face yet.
    if (e.sizes.size() >= kMaxCachedSizes) {
        e.sizes.clear();
        e.regular.activeSize = e.bold.activeSize = nullptr;
    }
    auto size = std::make_unique<SizedFace>();
    size->file = &file;
    size->emX = x26;
    size->emY = y26;
    FontMetrics &m = size->metrics;
    m.height = static_cast<LONG>(std::max<int64_t>(1, height));
    // Capped at the height so that the descent, taken as the remainder, is not negative and the
    // two add up exactly. At -12 with the default numbers: height 14, ascent 11, descent 3,
    // internal leading 2.
    m.ascent = std::min(m.height, RoundPixels(em * file.winAscent / file.unitsPerEm));
    m.descent = m.height - m.ascent;
    m.internalLeading = std::max<LONG>(0, m.height - RoundPixels(em));
    m.averageWidth = std::max<LONG>(1, RoundPixels(emX * file.averageWidth / file.unitsPerEm));
    m.maxWidth = std::max<LONG>(1, RoundPixels(emX * file.maxAdvance / file.unitsPerEm));
    m.fullWidth = std::max<LONG>(1, RoundPixels(emX));
    // Taken before the move; the object itself stays where it is on the heap.
    SizedFace *raw = size.get();
    e.sizes.emplace(key, std::move(size));
    return raw;
}

// Puts a face at a size and slant before a load.
bool Prepare(SizedFace &size, bool slanted)
{
    FontFaceFile &file = *size.file;
    if (file.face == nullptr)
        return false;
    if (file.activeSize != &size) {
        // At 72 dpi a point is a pixel, so the em sizes go in as pixels.
        if (FT_Set_Char_Size(file.face, size.emX, size.emY, 72, 72) != 0)
            return false;
        // Recorded only after success, so a failed size is tried again at the next load.
        file.activeSize = &size;
    }
    if (file.activeTransform != int(slanted)) {
        // In 16.16 fixed point 0x0366A is 0.2126: a point 10 pixels above the baseline moves 2.1
        // to the right.
        FT_Matrix slant{0x10000, slanted ? 0x0366A : 0, 0, 0x10000}; // about 12 degrees
        FT_Set_Transform(file.face, &slant, nullptr);
        file.activeTransform = int(slanted);
    }
    return true;
}

// Measured upright for italics too, so slanting does not change a text's width. A character that
// can't be loaded takes the average width, and that answer is cached as well.
LONG AdvanceOf(SizedFace &size, char16_t character)
{
    auto found = size.advances.find(character);
    if (found != size.advances.end())
        return found->second;
    LONG advance = size.metrics.averageWidth;
    // The linear advance is in 16.16 pixels, hence the division.
    if (Prepare(size, false) && FT_Load_Char(size.file->face, character, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0)
        advance = std::max<LONG>(0, RoundPixels(size.file->face->glyph->linearHoriAdvance / 65536.0));
    size.advances.emplace(character, advance);
    return advance;
}

// Never null: a failed render is cached as an empty glyph and not tried again. Entries of an
// unordered_map stay put when it grows, so earlier results survive later calls.
const CachedGlyph *RenderOf(SizedFace &size, char16_t character, bool slanted, bool grey)
{
    // A slanted grey 'A' has the key 0x30041.
    const uint32_t key = character | (uint32_t(slanted) << 16) | (uint32_t(grey) << 17);
    auto found = size.glyphs.find(key);
    if (found != size.glyphs.end())
        return &found->second;
    CachedGlyph glyph;
    const FT_Int32 flags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | (grey ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO);
    if (Prepare(size, slanted) && FT_Load_Char(size.file->face, character, flags) == 0 &&
        FT_Render_Glyph(size.file->face->glyph, grey ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0) {
        const FT_GlyphSlot slot = size.file->face->glyph;
        const FT_Bitmap &bitmap = slot->bitmap;
        const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
        if (mono || bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            glyph.left = slot->bitmap_left;
            glyph.top = slot->bitmap_top;
            glyph.width = static_cast<int>(bitmap.width);
            glyph.rows = static_cast<int>(bitmap.rows);
            glyph.coverage.resize(static_cast<size_t>(glyph.width) * glyph.rows);
            const int pitch = bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch;
            for (int y = 0; y < glyph.rows; y++) {
                // A negative pitch means the rows are stored bottom first: of 10 rows, row 0 is
                // then read from stored row 9.
                const int source = bitmap.pitch < 0 ? glyph.rows - 1 - y : y;
                const uint8_t *row = bitmap.buffer + static_cast<size_t>(source) * pitch;
                uint8_t *out = glyph.coverage.data() + static_cast<size_t>(y) * glyph.width;
                // Mono rows pack eight pixels to a byte, the leftmost in the highest bit: x = 10
                // is bit 5 of byte 1. They widen to 0 or 255, so both modes give the same format.
                for (int x = 0; x < glyph.width; x++)
                    out[x] = mono ? ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0) : row[x];
            }
        }
    }
    return &size.glyphs.emplace(key, std::move(glyph)).first->second;
}

} // namespace

// The lock is the first member and is taken before anything else. It is not recursive, so a thread
// must end one FontRun before it makes another.
FontRun::FontRun(const LOGFONTA &font)
    : lock_(Engine().lock), italic_(font.lfItalic != 0),
      grey_(font.lfQuality == ANTIALIASED_QUALITY || font.lfQuality == CLEARTYPE_QUALITY ||
            font.lfQuality == CLEARTYPE_NATURAL_QUALITY)
{
    FontEngine &e = Engine();
    // Must come before SizeFor, which computes with the design numbers read from the files.
    Start(e);
    MapCodePage(e);
    face_ = SizeFor(e, font);
}

const FontMetrics &FontRun::Metrics() const
{
    return face_->metrics;
}

// 'widths' needs room for 'count' values. In code page 932 the bytes 82 A0 41 give the full width,
// 0 and the advance of 'A'. A lead byte that ends the text has no partner and is measured by its
// own value.
void FontRun::CellWidths(LPCSTR text, int count, LONG *widths)
{
    const FontEngine &e = Engine();
    for (int i = 0; i < count; i++) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (e.characters[byte] == 0 && i + 1 < count) {
            widths[i] = face_->metrics.fullWidth;
            // Also steps over the trail byte, which must not be looked up as a character.
            widths[++i] = 0;
        } else {
            widths[i] = AdvanceOf(*face_, e.characters[byte] ? e.characters[byte] : char16_t(byte));
        }
    }
}

bool FontRun::Glyph(unsigned char byte, GlyphImage *out)
{
    const char16_t character = Engine().characters[byte];
    // Turns away control characters and, since they are stored as 0, lead bytes.
    if (character < 0x20)
        return false;
    const CachedGlyph *glyph = RenderOf(*face_, character, italic_, grey_);
    if (glyph->coverage.empty())
        return false;
    out->left = glyph->left;
    out->top = glyph->top;
    out->width = glyph->width;
    out->rows = glyph->rows;
    // Borrowed from the cache: valid while this FontRun lives, as a later one may clear the sizes.
    out->coverage = glyph->coverage.data();
    return true;
}

} // namespace qxgdi
