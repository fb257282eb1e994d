// The 3D engine's clear draw: the rectangle of the clear registers filled in
// every enabled colour target with its clear value, in the depth surface with
// the depth value and in its stencil plane with the stencil value, as the
// registers select. Beside it the pass operations of the fast-clear
// bookkeeping: the expansion of target 0's stored clear value into its
// pixels, the expansion of the stored depth (and stencil) value into the
// depth surface (and stencil plane), and the reset of the compression data
// the pass names. The fast-clear words mark a surface's units as holding
// its stored clear value; draws write the value over a marked unit before
// they touch it, and the expansions write only the units still marked.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/command_engine.h"
#include "sim/engine_3d.h"
#include "sim/tiling.h"
#include "sim/split_alpha.h"
#include "video_models/passes/pass_model.h"

namespace simhw
{
namespace
{

struct ClearFormat {
    uint32_t code, bytes;
    int8_t channelByte[4]; // byte of red, green, blue, alpha (-1: none); all -1: no channel masks
};
constexpr ClearFormat kClearFormats[] = {
    {2, 16, {-1, -1, -1, -1}}, {10, 8, {-1, -1, -1, -1}}, {56, 2, {-1, -1, -1, -1}},
    {61, 1, {0, -1, -1, -1}},  {65, 1, {-1, -1, -1, 0}},  {80, 4, {2, 1, 0, 3}},
    {81, 4, {2, 1, 0, 3}},     {82, 2, {-1, -1, -1, -1}}, {87, 4, {0, 1, 2, 3}},
    // R8G8B8A8 (unorm, sRGB): bytes in channel order.
    {28, 4, {0, 1, 2, 3}},     {29, 4, {0, 1, 2, 3}},
    // The other colour formats: their encoded words written as raw
    // elements of the format's size; the byte-per-channel ones mask by byte.
    {3, 16, {-1, -1, -1, -1}}, {4, 16, {-1, -1, -1, -1}}, {6, 12, {-1, -1, -1, -1}},
    {11, 8, {-1, -1, -1, -1}}, {12, 8, {-1, -1, -1, -1}}, {14, 8, {-1, -1, -1, -1}},
    {16, 8, {-1, -1, -1, -1}}, {17, 8, {-1, -1, -1, -1}}, {18, 8, {-1, -1, -1, -1}},
    {24, 4, {-1, -1, -1, -1}}, {26, 4, {-1, -1, -1, -1}}, {30, 4, {0, 1, 2, 3}},
    {32, 4, {0, 1, 2, 3}},     {34, 4, {-1, -1, -1, -1}}, {35, 4, {-1, -1, -1, -1}},
    {36, 4, {-1, -1, -1, -1}}, {38, 4, {-1, -1, -1, -1}}, {41, 4, {-1, -1, -1, -1}},
    {42, 4, {-1, -1, -1, -1}}, {43, 4, {-1, -1, -1, -1}}, {49, 2, {0, 1, -1, -1}},
    {50, 2, {0, 1, -1, -1}},   {52, 2, {0, 1, -1, -1}},   {54, 2, {-1, -1, -1, -1}},
    {57, 2, {-1, -1, -1, -1}}, {59, 2, {-1, -1, -1, -1}}, {62, 1, {0, -1, -1, -1}},
    {64, 1, {0, -1, -1, -1}},  {67, 4, {-1, -1, -1, -1}}, {84, 2, {-1, -1, -1, -1}},
    {85, 2, {-1, -1, -1, -1}}, {88, 4, {-1, -1, -1, -1}},
    // Signed-normalised: their words too (a clear gives them zero).
    {13, 8, {-1, -1, -1, -1}}, {31, 4, {0, 1, 2, 3}},     {37, 4, {-1, -1, -1, -1}},
    {51, 2, {0, 1, -1, -1}},   {58, 2, {-1, -1, -1, -1}}, {63, 1, {0, -1, -1, -1}},
};

// YUY2's code: its pixels are cleared by pairs.
constexpr uint32_t kClearYuvPairs = 69;

const ClearFormat *FindClearFormat(uint32_t code)
{
    for (const ClearFormat &f : kClearFormats)
        if (f.code == code)
            return &f;
    return nullptr;
}

// Byte offset of element (x, y) of a colour target, tiled or linear.
uint64_t TargetOffset(const ClearFormat &f, const TileInterleave *tiles, uint32_t pitch, uint32_t x, uint32_t y)
{
    return tiles ? InterleavedOffset(*tiles, pitch, x, y) : uint64_t(y) * pitch + uint64_t(x) * f.bytes;
}

} // namespace

namespace
{

// Marks beyond this many units are not kept (a 16 KB-tile count of 4 GB).
constexpr uint32_t kMostClearUnits = 1u << 18;

void MarkUnits(std::map<uint32_t, Engine3D::ClearMarks> &marks, uint32_t address, uint32_t units, uint32_t unitBytes)
{
    Engine3D::ClearMarks &m = marks[address];
    m.unitBytes = unitBytes;
    units = std::min(units, kMostClearUnits);
    m.marked.assign(units, 1);
    m.count = units;
}

} // namespace

void Engine3D::MarkColourFastClears()
{
    for (uint32_t t = 0; t < 8; ++t) {
        const uint32_t control = Reg(22, 105 + t);
        const uint32_t address = Reg(22, 31 + t) & ~0x3Fu;
        if (!(control & 1) || !((control >> 18) & 1) || address == 0)
            continue;
        const bool tiled = !(Reg(22, 113 + t) & (1u << 29));
        MarkUnits(colourMarks_, address, Reg(22, 121 + t) & 0xFFFFFF, tiled ? 16384 : 64);
    }
}

void Engine3D::MarkDepthFastClear()
{
    const uint32_t address = (Reg(7, 11) & 0x3FFFF) << 14;
    if (address != 0)
        MarkUnits(depthMarks_, address, Reg(7, 12) & 0x3FFFF, 16384);
}

uint32_t Engine3D::MarkedClearUnits(uint32_t address, bool depth) const
{
    const auto &marks = depth ? depthMarks_ : colourMarks_;
    const auto found = marks.find(address);
    return found == marks.end() ? 0 : found->second.count;
}

void Engine3D::ForgetClearUnits(uint64_t at, uint32_t bytes)
{
    for (auto *marks : {&colourMarks_, &depthMarks_}) {
        if (marks->empty() || bytes == 0)
            continue;
        // The surfaces that start before the write's end, from the last one
        // at or below its start.
        auto it = marks->upper_bound(static_cast<uint32_t>(std::min<uint64_t>(at, 0xFFFFFFFFu)));
        if (it != marks->begin())
            --it;
        for (; it != marks->end() && it->first < at + bytes; ++it) {
            ClearMarks &m = it->second;
            if (m.count == 0)
                continue;
            const uint64_t end = it->first + uint64_t(m.marked.size()) * m.unitBytes;
            const uint64_t from = std::max<uint64_t>(at, it->first), to = std::min<uint64_t>(at + bytes, end);
            for (uint64_t u = (from - it->first) / m.unitBytes; from < to && u <= (to - 1 - it->first) / m.unitBytes;
                 ++u)
                if (m.marked[u]) {
                    m.marked[u] = 0;
                    --m.count;
                }
        }
    }
}

Engine3D::ClearMarks *Engine3D::FindClearMarks(uint32_t address, bool depth)
{
    auto &marks = depth ? depthMarks_ : colourMarks_;
    const auto found = marks.find(address);
    return found == marks.end() ? nullptr : &found->second;
}

namespace
{

// The unit of 'marks' that holds byte 'at', if it is still marked.
bool MarkedUnit(const Engine3D::ClearMarks &marks, uint32_t address, uint64_t at, uint32_t *unit)
{
    if (at < address || marks.count == 0)
        return false;
    const uint64_t u = (at - address) / marks.unitBytes;
    if (u >= marks.marked.size() || !marks.marked[u])
        return false;
    *unit = static_cast<uint32_t>(u);
    return true;
}

// Unmarks the units an expansion wrote into.
void UnmarkUnits(Engine3D::ClearMarks &marks, const std::vector<uint32_t> &units)
{
    for (uint32_t u : units)
        if (marks.marked[u]) {
            marks.marked[u] = 0;
            --marks.count;
        }
}

// A colour element of a clear, through the split-alpha layout when the
// target's control word has it.
bool ReadClearElement(CommandEngine &ce, bool split, uint64_t at, void *element, uint32_t bytes)
{
    if (!split)
        return ce.ReadGpu(at, element, bytes);
    return detail::ReadSplitAlphaElement([&](uint64_t a, void *d, uint32_t n) { return ce.ReadGpu(a, d, n); }, at,
                                         bytes, detail::SplitAlphaChip(ce.DeviceId()), element);
}

bool WriteClearElement(CommandEngine &ce, bool split, uint64_t at, const void *element, uint32_t bytes)
{
    if (!split)
        return ce.WriteGpu(at, element, bytes);
    return detail::WriteSplitAlphaElement([&](uint64_t a, void *d, uint32_t n) { return ce.ReadGpu(a, d, n); },
                                          [&](uint64_t a, const void *d, uint32_t n) { return ce.WriteGpu(a, d, n); },
                                          at, bytes, detail::SplitAlphaChip(ce.DeviceId()), element);
}

} // namespace

bool Engine3D::ResolveClearUnit(ClearMarks &marks, uint32_t address, uint64_t at, const uint8_t *value,
                                uint32_t bytes, bool depth, std::string *why, bool splitAlpha)
{
    if (at < address || marks.count == 0 || bytes == 0)
        return true;
    const uint64_t unit = (at - address) / marks.unitBytes;
    if (unit >= marks.marked.size() || !marks.marked[unit])
        return true;
    const uint64_t base = address + unit * marks.unitBytes;
    std::vector<uint8_t> fill(marks.unitBytes);
    if (depth && !engine_.ReadGpu(base, fill.data(), marks.unitBytes)) {
        char text[80];
        std::snprintf(text, sizeof text, "cleared unit at %llu does not resolve", static_cast<unsigned long long>(base));
        *why = text;
        return false;
    }
    for (uint32_t b = 0; b + bytes <= marks.unitBytes; b += bytes) {
        if (depth && bytes == 4) {
            // 24-bit depth in bits 0-23; the stencil bits stay.
            uint32_t word, v;
            std::memcpy(&word, &fill[b], 4);
            std::memcpy(&v, value, 4);
            word = (word & 0xFF000000u) | (v & 0xFFFFFF);
            std::memcpy(&fill[b], &word, 4);
        } else {
            std::memcpy(&fill[b], value, bytes);
        }
    }
    if (splitAlpha && !depth) {
        std::vector<uint8_t> plain(fill);
        detail::ArrangeSplitAlpha(plain.data(), fill.data(), marks.unitBytes, base, bytes,
                                  detail::SplitAlphaChip(engine_.DeviceId()));
    }
    if (!engine_.WriteGpu(base, fill.data(), marks.unitBytes)) {
        char text[80];
        std::snprintf(text, sizeof text, "cleared unit at %llu does not resolve", static_cast<unsigned long long>(base));
        *why = text;
        return false;
    }
    marks.marked[unit] = 0;
    --marks.count;
    return true;
}

bool Engine3D::PassOperation(std::string *why)
{
    const uint32_t operation = Reg(22, 1) & (kPassExpand | kPassExpandCompanion | kPassResolve);
    if (!operation)
        return true;
    ExpansionRecord &rec = expansions_.emplace_back();
    rec.operation = operation;
    const uint32_t origin = Reg(5, 1), size = Reg(5, 2);
    rec.left = origin & 0x1FFF, rec.top = (origin >> 16) & 0x1FFF;
    rec.width = size & 0x1FFF, rec.height = (size >> 16) & 0x1FFF;
    // Resolves and the companion's expansion are recorded, not drawn.
    if (!(operation & kPassExpand))
        return true;
    const uint32_t control = Reg(22, 105);
    const uint32_t address = Reg(22, 31) & ~0x3Fu;
    // Target 0 holds no stored clear: its pixels are already its own.
    if (!(control & 1) || address == 0 || !((control >> 18) & 1))
        return true;
    const ClearFormat *f = FindClearFormat((control >> 1) & 0xFF);
    const bool tiled = !(Reg(22, 113) & (1u << 29));
    const TileInterleave *tiles = f && tiled ? FindTileInterleave(f->bytes) : nullptr;
    if (!f || (tiled && !tiles)) {
        rec.skipped = true;
        return true;
    }
    const uint32_t extent = Reg(22, 39) & 0x1FFF;
    const uint32_t pitch = tiled ? TilesAcross(*tiles, extent) : extent * 64;
    if (pitch == 0) {
        *why = "expansion target without a pitch";
        return false;
    }
    if (!ChargeElements(uint64_t(rec.width) * rec.height)) {
        *why = "work past the engine's bound";
        return false;
    }
    uint8_t value[16];
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t word = Reg(22, 73 + k);
        std::memcpy(value + 4 * k, &word, 4);
    }
    // A marked target: only the elements of its units still marked; the
    // units the rectangle reached are then unmarked.
    ClearMarks *marks = FindClearMarks(address, false);
    std::vector<uint32_t> reached;
    for (uint32_t y = rec.top; y < rec.top + rec.height; ++y)
        for (uint32_t x = rec.left; x < rec.left + rec.width; ++x) {
            const uint64_t at = uint64_t(address) + TargetOffset(*f, tiles, pitch, x, y);
            uint32_t unit = 0;
            if (marks && !MarkedUnit(*marks, address, at, &unit))
                continue;
            if (marks && (reached.empty() || reached.back() != unit))
                reached.push_back(unit);
            if (!WriteClearElement(engine_, (control >> 23) & 1, at, value, f->bytes)) {
                char text[80];
                std::snprintf(text, sizeof text, "expansion target at %llu does not resolve",
                              static_cast<unsigned long long>(at));
                *why = text;
                return false;
            }
            rec.pixelsWritten++;
        }
    if (marks)
        UnmarkUnits(*marks, reached);
    return true;
}

bool Engine3D::ResetCompressionData(std::string *why)
{
    const uint64_t base = uint64_t(Reg(22, 71)) << 5;
    const uint32_t bytes = (Reg(22, 72) & 0x3FFFF) << 3;
    resets_.push_back({base, bytes});
    if (base == 0 || bytes == 0)
        return true;
    if (!ChargeBytes(bytes)) {
        *why = "work past the engine's bound";
        return false;
    }
    static const uint8_t kZeros[512] = {};
    for (uint32_t done = 0; done < bytes;) {
        const uint32_t piece = bytes - done < sizeof kZeros ? bytes - done : uint32_t(sizeof kZeros);
        if (!engine_.WriteGpu(base + done, kZeros, piece)) {
            char text[80];
            std::snprintf(text, sizeof text, "compression data at %llu does not resolve",
                          static_cast<unsigned long long>(base + done));
            *why = text;
            return false;
        }
        done += piece;
    }
    return true;
}

bool Engine3D::WriteDepthSurface(const DepthWrite &w, const char *what, uint32_t *written, std::string *why)
{
    *written = 0;
    auto fault = [what, why](uint64_t at) {
        char text[96];
        std::snprintf(text, sizeof text, "%s at %llu does not resolve", what, static_cast<unsigned long long>(at));
        *why = text;
        return false;
    };
    const uint32_t base = (Reg(7, 11) & 0x3FFFF) << 14;
    const uint32_t tilesAcross = (Reg(7, 10) >> 1) & 0x7F;
    const uint32_t encoding = Reg(7, 6) & 3;
    const uint32_t bytes = encoding == 1 ? 2 : encoding == 2 ? 4 : 0;
    // Float depth (encoding 0) and a missing surface are recorded, not drawn.
    uint32_t depthElements = 0;
    if (w.depth && base != 0 && bytes != 0 && tilesAcross != 0) {
        const TileInterleave &tiles = *FindTileInterleave(bytes);
        for (uint32_t y = w.top; y < w.top + w.height; ++y)
            for (uint32_t x = w.left; x < w.left + w.width; ++x) {
                const uint64_t at = base + InterleavedOffset(tiles, tilesAcross, x, y);
                uint32_t word = 0;
                if (!engine_.ReadGpu(at, &word, bytes))
                    return fault(at);
                word = bytes == 2 ? w.depthValue & 0xFFFF : (word & 0xFF000000u) | (w.depthValue & 0xFFFFFF);
                if (!engine_.WriteGpu(at, &word, bytes))
                    return fault(at);
                ++depthElements;
            }
    }
    // Stencil lives in its own plane, one byte per element.
    const uint32_t plane = (Reg(7, 7) & 0x3FFFF) << 14;
    const uint32_t planeTiles = (Reg(7, 8) >> 1) & 0x3F;
    uint32_t stencilElements = 0;
    if (w.stencil && plane != 0 && planeTiles != 0) {
        const TileInterleave &tiles = *FindTileInterleave(1);
        const uint8_t value = static_cast<uint8_t>(w.stencilValue);
        for (uint32_t y = w.top; y < w.top + w.height; ++y)
            for (uint32_t x = w.left; x < w.left + w.width; ++x) {
                const uint64_t at = plane + InterleavedOffset(tiles, planeTiles, x, y);
                if (!engine_.WriteGpu(at, &value, 1))
                    return fault(at);
                ++stencilElements;
            }
    }
    *written = depthElements > stencilElements ? depthElements : stencilElements;
    return true;
}

void Engine3D::DepthControlWritten(uint32_t value, uint32_t written)
{
    // Only the write that sets the form arms: a masked write of other bits
    // keeps an earlier pass's form in the register without running it again.
    const uint32_t set = value & written;
    depthExpansionArmed_ = set & (1u << 19) ? 1u << 19 : set & (1u << 18) ? 1u << 18 : 0;
}

bool Engine3D::DepthBlockFlush(std::string *why)
{
    const uint32_t armed = depthExpansionArmed_;
    if (!armed)
        return true;
    depthExpansionArmed_ = 0;
    DepthExpansionRecord &rec = depthExpansions_.emplace_back();
    const uint32_t origin = Reg(5, 1), size = Reg(5, 2);
    rec.left = origin & 0x1FFF, rec.top = (origin >> 16) & 0x1FFF;
    rec.width = size & 0x1FFF, rec.height = (size >> 16) & 0x1FFF;
    // The stencil-only form names no stencil value.
    if (armed != 1u << 19) {
        rec.stencil = true;
        rec.skipped = true;
        return true;
    }
    rec.depth = true;
    rec.stencil = (Reg(6, 0) >> 19) & 1;
    if (!ChargeElements(uint64_t(rec.width) * rec.height)) {
        *why = "work past the engine's bound";
        return false;
    }
    const DepthWrite write = {rec.left, rec.top, rec.width, rec.height, true, rec.stencil, Reg(7, 5),
                              (Reg(7, 4) >> 8) & 0xFF};
    const uint32_t base = (Reg(7, 11) & 0x3FFFF) << 14;
    const uint32_t encoding = Reg(7, 6) & 3;
    const uint32_t bytes = encoding == 1 ? 2 : encoding == 2 ? 4 : 0;
    const uint32_t tilesAcross = (Reg(7, 10) >> 1) & 0x7F;
    ClearMarks *marks = base && bytes && tilesAcross && !rec.stencil ? FindClearMarks(base, true) : nullptr;
    if (marks) {
        // A marked surface: only the elements of its units still marked;
        // the units the rectangle reached are then unmarked.
        const TileInterleave &tiles = *FindTileInterleave(bytes);
        const uint32_t value = Reg(7, 5);
        std::vector<uint32_t> reached;
        for (uint32_t y = rec.top; y < rec.top + rec.height; ++y)
            for (uint32_t x = rec.left; x < rec.left + rec.width; ++x) {
                const uint64_t at = base + InterleavedOffset(tiles, tilesAcross, x, y);
                uint32_t unit = 0;
                if (!MarkedUnit(*marks, base, at, &unit))
                    continue;
                if (reached.empty() || reached.back() != unit)
                    reached.push_back(unit);
                uint32_t word = 0;
                bool resolved = engine_.ReadGpu(at, &word, bytes);
                word = bytes == 2 ? value & 0xFFFF : (word & 0xFF000000u) | (value & 0xFFFFFF);
                resolved = resolved && engine_.WriteGpu(at, &word, bytes);
                if (!resolved) {
                    *why = "expansion depth surface does not resolve";
                    return false;
                }
                ++rec.elementsWritten;
            }
        UnmarkUnits(*marks, reached);
        return true;
    }
    if (!WriteDepthSurface(write, "expansion depth surface", &rec.elementsWritten, why))
        return false;
    rec.skipped = rec.elementsWritten == 0 && rec.width && rec.height;
    return true;
}

bool Engine3D::ClearDraw(std::string *why)
{
    ClearDrawRecord &rec = clears_.emplace_back();
    const uint32_t origin = Reg(5, 1), size = Reg(5, 2);
    rec.left = origin & 0x1FFF, rec.top = (origin >> 16) & 0x1FFF;
    rec.width = size & 0x1FFF, rec.height = (size >> 16) & 0x1FFF;
    // Without the clear-value source the word is a pass draw of the pass
    // program (mip passes): recorded, not drawn.
    rec.pass = !((Reg(7, 0) >> 13) & 1);
    if (rec.pass)
        return true;
    rec.colour = (Reg(7, 0) >> 15) & 1;
    rec.depth = (Reg(6, 0) >> 19) & 1;
    rec.stencil = (Reg(6, 0) & 0x70) != 0;
    auto fail = [why](const std::string &reason) {
        *why = reason;
        return false;
    };
    // Each reason is formatted in one step (GCC 12 at -O3 misreads chained
    // string concatenations as overlapping copies).
    auto failAt = [&fail](const char *what, uint64_t at) {
        char text[96];
        std::snprintf(text, sizeof text, "%s at %llu does not resolve", what, static_cast<unsigned long long>(at));
        return fail(text);
    };
    auto targetFault = [&failAt](uint32_t target, uint64_t at) {
        char what[24];
        std::snprintf(what, sizeof what, "clear target %u", target);
        return failAt(what, at);
    };

    if (rec.colour)
        for (uint32_t t = 0; t < 8; ++t) {
            const uint32_t control = Reg(22, 105 + t);
            const uint32_t address = Reg(22, 31 + t) & ~0x3Fu;
            if (!(control & 1) || address == 0)
                continue;
            const uint32_t mask = (control >> 10) & 0xF;
            if (mask == 0)
                continue;
            if (!ChargeElements(uint64_t(rec.width) * rec.height))
                return fail("work past the engine's bound");
            if (((control >> 1) & 0xFF) == kClearYuvPairs) {
                if (!ClearYuvPairTarget(t, rec, why))
                    return false;
                rec.targetsWritten |= 1u << t;
                continue;
            }
            const ClearFormat *f = FindClearFormat((control >> 1) & 0xFF);
            const bool tiled = !(Reg(22, 113 + t) & (1u << 29));
            const uint32_t extent = Reg(22, 39 + t) & 0x1FFF;
            bool masked = mask != 0xF;
            if (f && masked && f->channelByte[0] < 0 && f->channelByte[1] < 0 && f->channelByte[2] < 0 &&
                f->channelByte[3] < 0)
                f = nullptr; // a partial mask on a format without channel bytes
            const TileInterleave *tiles = f ? FindTileInterleave(f->bytes) : nullptr;
            if (!f || (tiled && !tiles)) {
                rec.targetsSkipped |= 1u << t;
                continue;
            }
            // Tiled: the extent is the width in elements; linear: pitch / 64.
            const uint32_t pitch = tiled ? (extent + (1u << tiles->nx) - 1) >> tiles->nx : extent * 64;
            if (pitch == 0)
                {
                char text[48];
                std::snprintf(text, sizeof text, "clear target %u without a pitch", t);
                return fail(text);
            }
            uint8_t value[16];
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t word = Reg(22, 73 + 4 * t + k);
                std::memcpy(value + 4 * k, &word, 4);
            }
            // Bytes the write mask keeps.
            uint8_t keep[16] = {};
            if (masked)
                for (uint32_t c = 0; c < 4; ++c)
                    if (f->channelByte[c] >= 0 && !((mask >> c) & 1))
                        keep[f->channelByte[c]] = 0xFF;
            for (uint32_t y = rec.top; y < rec.top + rec.height; ++y)
                for (uint32_t x = rec.left; x < rec.left + rec.width; ++x) {
                    const uint64_t at = uint64_t(address) + (tiled ? InterleavedOffset(*tiles, pitch, x, y)
                                                                         : y * pitch + x * f->bytes);
                    uint8_t element[16];
                    std::memcpy(element, value, f->bytes);
                    const bool split = (control >> 23) & 1;
                    if (masked) {
                        uint8_t old[16];
                        if (!ReadClearElement(engine_, split, at, old, f->bytes))
                            return targetFault(t, at);
                        for (uint32_t b = 0; b < f->bytes; ++b)
                            element[b] = static_cast<uint8_t>((element[b] & ~keep[b]) | (old[b] & keep[b]));
                    }
                    if (!WriteClearElement(engine_, split, at, element, f->bytes))
                        return targetFault(t, at);
                    rec.pixelsWritten++;
                }
            rec.targetsWritten |= 1u << t;
        }

    if (rec.depth || rec.stencil) {
        const DepthWrite write = {rec.left, rec.top, rec.width, rec.height, rec.depth, rec.stencil, Reg(7, 5),
                                  (Reg(7, 4) >> 8) & 0xFF};
        uint32_t written = 0;
        if (!ChargeElements(uint64_t(rec.width) * rec.height))
            return fail("work past the engine's bound");
        if (!WriteDepthSurface(write, "clear depth surface", &written, why))
            return false;
        rec.depthSkipped = written == 0 && rec.width && rec.height;
    }
    if ((Reg(6, 0) >> 21) & 1)
        return WriteHierarchicalDepth(rec, why);
    return true;
}

// Packed 4:2:2 YUV (two pixels in one 4-byte group Y0 U Y1 V): the value
// holds a whole group. Each pixel of the rectangle writes its own luma
// byte; an even pixel also writes the group's chroma. Tiled targets are in
// the video frames' 16-bit layout, as the draws into them are.
bool Engine3D::ClearYuvPairTarget(uint32_t t, ClearDrawRecord &rec, std::string *why)
{
    const uint32_t control = Reg(22, 105 + t);
    const uint32_t address = Reg(22, 31 + t) & ~0x3Fu;
    const uint32_t mask = (control >> 10) & 0xF;
    const bool tiled = !(Reg(22, 113 + t) & (1u << 29));
    const uint32_t extent = Reg(22, 39 + t) & 0x1FFF;
    const uint32_t tilesAcross = (extent + 127) / 128, pitch = extent * 64;
    if ((tiled ? tilesAcross : pitch) == 0) {
        char text[48];
        std::snprintf(text, sizeof text, "clear target %u without a pitch", t);
        *why = text;
        return false;
    }
    const uint32_t value = Reg(22, 73 + 4 * t);
    const uint8_t group[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    for (uint32_t y = rec.top; y < rec.top + rec.height; ++y)
        for (uint32_t x = rec.left; x < rec.left + rec.width; ++x) {
            const uint32_t even = x & ~1u;
            const uint64_t at = uint64_t(address) + (tiled ? videopass::TileOffset(videopass::kPixels16, even, y,
                                                                                   tilesAcross)
                                                            : uint64_t(y) * pitch + uint64_t(even) * 2);
            uint8_t b[4];
            bool resolved = engine_.ReadGpu(at, b, 4);
            if (mask & 1)
                b[(x & 1) * 2] = group[(x & 1) * 2];
            if (!(x & 1)) {
                if (mask & 2)
                    b[1] = group[1];
                if (mask & 4)
                    b[3] = group[3];
            }
            resolved = resolved && engine_.WriteGpu(at, b, 4);
            if (!resolved) {
                char text[96];
                std::snprintf(text, sizeof text, "clear target %u at %llu does not resolve", t,
                              static_cast<unsigned long long>(at));
                *why = text;
                return false;
            }
            rec.pixelsWritten++;
        }
    return true;
}

bool Engine3D::WriteHierarchicalDepth(ClearDrawRecord &rec, std::string *why)
{
    const uint32_t base = (Reg(6, 7) & 0x3FFFF) << 14;
    const uint32_t layout = Reg(6, 8);
    if (!(layout & 1) || base == 0 || rec.width == 0 || rec.height == 0)
        return true;
    // Bit 23 of the mode word, set only by the chip whose elements are 4
    // bytes, selects them (tiles 64 elements across) over the 16-byte ones
    // (32 across); the width comes in eighths of elements.
    const uint32_t bytes = (Reg(6, 0) >> 23) & 1 ? 4 : 16;
    const TileInterleave &tiles = *FindTileInterleave(bytes);
    const uint32_t eighthsPerTile = (1u << tiles.nx) / 8;
    const uint32_t tilesAcross = (((layout >> 1) & 0x7F) + eighthsPerTile - 1) / eighthsPerTile;
    if (tilesAcross == 0)
        return true;
    const uint64_t across = (uint64_t(rec.left) + rec.width + 7) / 8 - rec.left / 8;
    const uint64_t down = (uint64_t(rec.top) + rec.height + 7) / 8 - rec.top / 8;
    if (!ChargeElements(across * down)) {
        *why = "work past the engine's bound";
        return false;
    }
    const uint32_t value = Reg(6, 10);
    const uint32_t element[4] = {value, value, value, value};
    for (uint32_t ey = rec.top / 8; ey < (rec.top + rec.height + 7) / 8; ++ey)
        for (uint32_t ex = rec.left / 8; ex < (rec.left + rec.width + 7) / 8; ++ex) {
            const uint64_t at = uint64_t(base) + InterleavedOffset(tiles, tilesAcross, ex, ey);
            if (!engine_.WriteGpu(at, element, bytes)) {
                char text[96];
                std::snprintf(text, sizeof text, "hierarchical depth buffer at %llu does not resolve",
                              static_cast<unsigned long long>(at));
                *why = text;
                return false;
            }
            ++rec.hizElements;
        }
    return true;
}

} // namespace simhw
