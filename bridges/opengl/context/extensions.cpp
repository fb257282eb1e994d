// The extension table's flags, the extension string of a context and the
// proc-name lookup. The lookup is a binary search in two indexes sorted
// while compiling: the alias names (ties in table order, so the first row
// of a name decides) and the 801 GL names.
#include "context/extensions.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "context/context.h"

// Called only while compiling, where it stops the build.
void __glTwoExtensionRowsClaimOneSlot();

namespace
{

// ---- The alias table ---------------------------------------------------------------

struct AliasRow {
    uint16_t row;
    std::string_view alias; // without "gl"
    uint16_t slot;          // of the function it names
};

constexpr AliasRow kAliasRows[] = {
#define GL_EXTENSION_ALIAS(row, alias, canonical) {row, alias, kGlSlot##canonical},
#include "context/extension_aliases.inc"
#undef GL_EXTENSION_ALIAS
};
static_assert(std::size(kAliasRows) == 405, "405 alias rows");

constexpr std::string_view kSlotNames[kGlSlotCount] = {
#define GL_SLOT(slot, name, bytes) #name,
#include "context/gl_slots.inc"
#undef GL_SLOT
};

constexpr bool RowsWellFormed()
{
    for (uint32_t i = 0; i < kGlExtensionCount; i++) {
        const __GlExtensionRow &r = kGlExtensionRows[i];
        if (r.id != int32_t(i) || r.name.empty())
            return false;
        if ((r.firstSlot < 0) != (r.lastSlot < 0) || r.firstSlot > r.lastSlot ||
            r.lastSlot >= int32_t(kGlSlotCount))
            return false;
    }
    for (const AliasRow &a : kAliasRows)
        if (a.row >= kGlExtensionCount || a.alias.empty())
            return false;
    return true;
}
static_assert(RowsWellFormed(), "row ids in order, slot ranges inside the table, aliases of known rows");

// Each slot's extension row (-1: none); no two rows claim one slot.
constexpr std::array<int16_t, kGlSlotCount> MakeSlotRows()
{
    std::array<int16_t, kGlSlotCount> rows{};
    rows.fill(-1);
    for (const __GlExtensionRow &r : kGlExtensionRows)
        for (int32_t s = r.firstSlot; s >= 0 && s <= r.lastSlot; s++) {
            if (rows[size_t(s)] >= 0)
                __glTwoExtensionRowsClaimOneSlot();
            rows[size_t(s)] = int16_t(r.id);
        }
    return rows;
}
constexpr std::array<int16_t, kGlSlotCount> kSlotRows = MakeSlotRows();

// Table positions sorted by name, ties in table order.
template <size_t N, typename Name> constexpr std::array<uint16_t, N> SortedByName(Name name)
{
    std::array<uint16_t, N> order{};
    for (size_t i = 0; i < N; i++)
        order[i] = uint16_t(i);
    std::sort(order.begin(), order.end(),
              [&](uint16_t a, uint16_t b) { return name(a) < name(b) || (name(a) == name(b) && a < b); });
    return order;
}
constexpr auto kAliasOrder =
    SortedByName<std::size(kAliasRows)>([](uint16_t i) { return kAliasRows[i].alias; });
constexpr auto kSlotOrder = SortedByName<kGlSlotCount>([](uint16_t i) { return kSlotNames[i]; });

constexpr bool SlotNamesUnique()
{
    for (size_t i = 1; i < kGlSlotCount; i++)
        if (kSlotNames[kSlotOrder[i - 1]] == kSlotNames[kSlotOrder[i]])
            return false;
    return true;
}
static_assert(SlotNamesUnique(), "one slot per GL name");

// The first alias row of a name, or null.
const AliasRow *FindAlias(std::string_view s)
{
    const auto *it = std::lower_bound(kAliasOrder.begin(), kAliasOrder.end(), s,
                                      [](uint16_t i, std::string_view v) { return kAliasRows[i].alias < v; });
    return it != kAliasOrder.end() && kAliasRows[*it].alias == s ? &kAliasRows[*it] : nullptr;
}

int32_t FindSlot(std::string_view s)
{
    const auto *it = std::lower_bound(kSlotOrder.begin(), kSlotOrder.end(), s,
                                      [](uint16_t i, std::string_view v) { return kSlotNames[i] < v; });
    return it != kSlotOrder.end() && kSlotNames[*it] == s ? int32_t(*it) : -1;
}

// ---- The offered flags --------------------------------------------------------------

constexpr uint32_t kOfferedAtLoad = 3; // the three WGL rows

std::atomic<uint8_t> g_offered[kGlExtensionCount] = {1, 1, 1};

} // namespace

bool __glExtensionOffered(uint32_t row)
{
    return row < kGlExtensionCount && g_offered[row].load(std::memory_order_relaxed) != 0;
}

void __glSetExtensionOffered(uint32_t row, bool offered)
{
    if (row < kGlExtensionCount)
        g_offered[row].store(offered ? 1 : 0, std::memory_order_relaxed);
}

void __glResetExtensionOffers()
{
    for (uint32_t i = 0; i < kGlExtensionCount; i++)
        g_offered[i].store(i < kOfferedAtLoad ? 1 : 0, std::memory_order_relaxed);
}

// The flags are read once: a creation on another thread may change them
// meanwhile, and the string must be exactly as long as it was measured.
bool __glBuildExtensionString(__GlContext *gc)
{
    uint16_t listed[kGlExtensionCount];
    uint32_t count = 0, bytes = 0;
    for (uint32_t i = 0; i < kGlExtensionCount; i++)
        if (__glExtensionOffered(i)) {
            listed[count++] = uint16_t(i);
            bytes += uint32_t(kGlExtensionRows[i].name.size()) + 1;
        }
    auto *block = static_cast<uint8_t *>(gc->os.allocateArray(gc, 1, count * sizeof(uint16_t) + bytes + 1));
    if (!block)
        return false;
    auto *rows = reinterpret_cast<uint16_t *>(block);
    std::memcpy(rows, listed, count * sizeof(uint16_t));
    char *text = reinterpret_cast<char *>(block + count * sizeof(uint16_t));
    char *end = text;
    for (uint32_t k = 0; k < count; k++) {
        const std::string_view name = kGlExtensionRows[listed[k]].name;
        std::memcpy(end, name.data(), name.size());
        end += name.size();
        *end++ = ' ';
    }
    *end = 0;
    gc->extensionRows = rows;
    gc->extensionText = text;
    gc->extensionLength = uint32_t(end - text);
    gc->limits.extensions = text;
    gc->limits.extensionCount = count;
    return true;
}

void __glFreeExtensionString(__GlContext *gc)
{
    if (gc->extensionRows)
        gc->os.free(gc, gc->extensionRows);
    gc->extensionRows = nullptr;
    gc->extensionText = nullptr;
    gc->extensionLength = 0;
    gc->limits.extensions = nullptr;
    gc->limits.extensionCount = 0;
}

const char *__glExtensionNameAt(const __GlContext *gc, uint32_t index)
{
    if (!gc->extensionRows || index >= gc->limits.extensionCount)
        return nullptr;
    // Row names are literals, so each is followed by its terminating zero.
    return kGlExtensionRows[gc->extensionRows[index]].name.data();
}

int32_t __glLookupProcIndex(const char *name)
{
    if (!name)
        return -1;
    const size_t length = strnlen(name, kGlProcNameLimit + 1);
    if (length < 2 || length > kGlProcNameLimit || name[0] != 'g' || name[1] != 'l')
        return -1;
    const std::string_view s(name + 2, length - 2);
    if (const AliasRow *alias = FindAlias(s))
        return __glExtensionOffered(alias->row) ? int32_t(alias->slot) : -1;
    const int32_t slot = FindSlot(s);
    if (slot < 0)
        return -1;
    const int16_t row = kSlotRows[size_t(slot)];
    return row < 0 || __glExtensionOffered(uint32_t(row)) ? slot : -1;
}
