// The span-mode options: read at bring-up, and the utilities' span
// requests (the styles offered, the layout in force, a new layout). A new
// layout is stored and the source lists rebuilt with it.
#include <cstring>

#include "core/adapter.h"
#include "display/display.h"
#include "display/display_start.h"
#include "services/services.h"
#include "wire/control_records.h"

namespace
{

// Keeps the dual-screen layout as three bits in AdapterFlags and mirrors it in registry values.
// Bring-up turns the stored values into flags, a query answers from the flags alone, and a set
// request changes the flags before it writes them back and rebuilds the source lists. The flags
// are the state these paths share, so a new layout has to reach them first: the stored values are
// derived from them.
constexpr ULONG kSpanFlags = QXGM_AF_DUAL_SCREEN_LAYOUT | QXGM_AF_SPAN_HORIZONTAL | QXGM_AF_SPAN_VERTICAL;
constexpr ULONG kStylesOffered = 7; // styles 1, 2 and 4
constexpr ULONG kQueryReplySize = 12;

// The numbers used in requests and replies. The registry has another encoding, 1 for horizontal
// and 2 for vertical, so a layout is translated and never stored as it came.
enum : ULONG {
    kLayoutOff = 0,
    kLayoutVertical = 1,
    kLayoutHorizontal = 2,
};

VOID ReadSpanStyle(QxgmAdapter *adapter)
{
    // Preset to 1, so a read that writes nothing leaves style 1 in force.
    ULONG style = 1;
    QxgmGetRegistryDword(adapter, u"QxGDW_SPANMODE_STYLE", &style);
    adapter->Display.Modes.spanStyle = style;
}

VOID SetOutputWord(QxgmPrivateRequest *request, ULONG value)
{
    // A byte copy makes no demand on the buffer's alignment. The caller must have checked the
    // buffer and its length.
    std::memcpy(request->OutputBuffer, &value, sizeof value);
}

ULONG SetLayout(QxgmAdapter *adapter, ULONG layout, ULONG source)
{
    ULONG &flags = adapter->Hw.AdapterFlags;
    QxgmDisplayState &display = adapter->Display;
    // Nothing has been touched at this point, so a refusal for separate sources leaves flags and
    // registry as they were.
    if (display.SeparateSources)
        return QXGM_ERROR_INVALID_PARAMETER;
    // Spanning needs two connected monitors. This refusal drops only the dual-screen bit and
    // leaves the registry alone; the query tests that bit first, so it reports off even if a
    // direction bit remains.
    if (layout != kLayoutOff && QxgmCountBits(display.Masks.ConnectStatus) < 2) {
        flags &= ~QXGM_AF_DUAL_SCREEN_LAYOUT;
        return QXGM_ERROR_INVALID_PARAMETER;
    }
    if (layout == kLayoutOff)
        flags &= ~kSpanFlags;
    else if (layout == kLayoutVertical)
        flags = (flags & ~QXGM_AF_SPAN_HORIZONTAL) | QXGM_AF_DUAL_SCREEN_LAYOUT | QXGM_AF_SPAN_VERTICAL;
    else if (layout == kLayoutHorizontal)
        flags = (flags & ~QXGM_AF_SPAN_VERTICAL) | QXGM_AF_DUAL_SCREEN_LAYOUT | QXGM_AF_SPAN_HORIZONTAL;
    ULONG on = (flags & QXGM_AF_DUAL_SCREEN_LAYOUT) ? 1 : 0;
    // Request 1 (vertical) is stored as 2 and request 2 (horizontal) as 1. QxgmLoadSpanModeOptions
    // tests these same bits, so the two must change together.
    ULONG stored = (flags & QXGM_AF_SPAN_VERTICAL) ? 2 : (flags & QXGM_AF_SPAN_HORIZONTAL) ? 1 : 0;
    QxgmSetRegistryParameter(adapter, u"QxGDW_SPANMODE_SUPPORT", &on, sizeof on);
    QxgmSetRegistryParameter(adapter, u"QxGDW_SPANMODE_LAYOUT", &stored, sizeof stored);
    ReadSpanStyle(adapter);
    QxgmInitModeListFilter(adapter);
    // Cleared ahead of the rebuild, so that it meets no key from the old layout.
    std::memset(display.SourceListKeys, 0, sizeof display.SourceListKeys);
    QxgmRebuildSourceModeLists(adapter, source);
    return QXGM_ERROR_SUCCESS;
}

} // namespace

VOID QxgmLoadSpanModeOptions(QxgmAdapter *adapter)
{
    ULONG support = 0;
    QxgmGetRegistryDword(adapter, u"QxGDW_SPANMODE_SUPPORT", &support);
    if (!support)
        return;
    ULONG &flags = adapter->Hw.AdapterFlags;
    flags |= QXGM_AF_DUAL_SCREEN_LAYOUT;
    ReadSpanStyle(adapter);
    ULONG layout = 0;
    // A nonzero result means no layout was read, and span support alone then falls back to
    // horizontal. A stored 0 that reads well sets neither direction.
    if (QxgmGetRegistryDword(adapter, u"QxGDW_SPANMODE_LAYOUT", &layout) != 0) {
        flags |= QXGM_AF_SPAN_HORIZONTAL;
        return;
    }
    if (layout & 1)
        flags |= QXGM_AF_SPAN_HORIZONTAL;
    if (layout & 2)
        flags |= QXGM_AF_SPAN_VERTICAL;
}

VOID QxgmSpanModeRequest(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG source, ULONG *status)
{
    const ULONG flags = adapter->Hw.AdapterFlags;
    ULONG returned = 0;
    switch (request->IoControlCode) {
    case 0x232D20:
    case 0x232D24:
        // The reply is three words; the answer is the first.
        if (!request->OutputBuffer || request->OutputBufferLength < kQueryReplySize) {
            *status = QXGM_ERROR_INSUFFICIENT_BUFFER;
            break;
        }
        if (request->IoControlCode == 0x232D20)
            SetOutputWord(request, kStylesOffered);
        else
            SetOutputWord(request, !(flags & QXGM_AF_DUAL_SCREEN_LAYOUT) ? kLayoutOff
                                   : (flags & QXGM_AF_SPAN_HORIZONTAL)   ? kLayoutHorizontal
                                   : (flags & QXGM_AF_SPAN_VERTICAL)     ? kLayoutVertical
                                                                         : kLayoutOff);
        returned = kQueryReplySize;
        *status = QXGM_ERROR_SUCCESS;
        break;
    case 0x232D28: {
        // The wanted layout is input word 2.
        ULONG words[3];
        if (!request->InputBuffer || request->InputBufferLength < sizeof words) {
            *status = QXGM_ERROR_INSUFFICIENT_BUFFER;
            break;
        }
        // All 12 bytes were checked for above. A source number out of range is taken as source 0
        // below.
        std::memcpy(words, request->InputBuffer, sizeof words);
        *status = SetLayout(adapter, words[2], source < QXGM_SOURCE_COUNT ? source : 0);
        break;
    }
    default:
        *status = QXGM_ERROR_INVALID_FUNCTION;
        break;
    }
    // The byte count is 12 after an answered query and 0 after a set request or a failure.
    request->StatusBlock->Information = returned;
    request->StatusBlock->Status = *status;
}
