// Span and surround modes of the source lists: with span mode one source
// is shown over two screens, so its list offers modes twice as wide (side
// by side) or twice as high (one above the other); with the surrounding
// view of linked adapters a source mode spreads over every view.
#include <initializer_list>

#include "core/adapter.h"
#include "display/display.h"
#include "display/modes/mode_lists.h"

namespace
{

enum : ULONG {
    kStyleInPlace = 1, // every mode doubled where it stands
    kStyleSizes = 2,   // doubled copies of the span sizes only
    kStyleAll = 4,     // doubled copies of every mode
};

ULONG SpanModePacked(const QxgmModeRecord &mode)
{
    return mode.width << 16 | (mode.height & 0xFFFF);
}

bool SpanSize(const QxgmModeState &state, const QxgmModeRecord &mode)
{
    const ULONG count = state.spanSizeCount < 2 ? state.spanSizeCount : 2;
    for (ULONG i = 0; i < count; i++)
        if (state.spanSizes[i] == SpanModePacked(mode))
            return true;
    return false;
}

QxgmModeRecord Doubled(const QxgmModeRecord &mode, ULONG layout)
{
    QxgmModeRecord copy = mode;
    if (layout == QXGM_AF_SPAN_HORIZONTAL) {
        copy.width *= 2;
        copy.flags |= QXGM_MODE_SPAN_HORIZONTAL;
    } else {
        copy.height *= 2;
        copy.flags |= QXGM_MODE_SPAN_VERTICAL;
    }
    return copy;
}

} // namespace

VOID QxgmSetDualScreenLayout(QxgmAdapter *adapter)
{
    QxgmModeState &state = adapter->Display.Modes;
    state.spanSizeCount = 2;
    state.spanSizes[0] = 1024u << 16 | 768;
    state.spanSizes[1] = 1280u << 16 | 1024;
}

ULONG QxgmAddSpanModes(QxgmAdapter *adapter, QxgmModeRecord *list, ULONG count)
{
    const QxgmModeState &state = adapter->Display.Modes;
    const ULONG flags = adapter->Hw.AdapterFlags;
    if (!(flags & QXGM_AF_DUAL_SCREEN_LAYOUT) || !list)
        return count;
    // The list has room for three times its modes: one copy per layout.
    const ULONG before = count;
    if (state.spanStyle == kStyleSizes) {
        for (ULONG i = 0; i < before; i++) {
            if (!SpanSize(state, list[i]))
                continue;
            for (ULONG layout : {QXGM_AF_SPAN_HORIZONTAL, QXGM_AF_SPAN_VERTICAL})
                if (flags & layout)
                    list[count++] = Doubled(list[i], layout);
        }
    } else if (state.spanStyle == kStyleAll) {
        for (ULONG layout : {QXGM_AF_SPAN_HORIZONTAL, QXGM_AF_SPAN_VERTICAL})
            if (flags & layout)
                for (ULONG i = 0; i < before; i++)
                    list[count++] = Doubled(list[i], layout);
    }
    return count;
}

VOID QxgmScaleSourceModes(QxgmAdapter *adapter, QxgmModeRecord *list, ULONG count)
{
    const QxgmModeState &state = adapter->Display.Modes;
    const ULONG flags = adapter->Hw.AdapterFlags;
    const bool inPlace = (flags & QXGM_AF_DUAL_SCREEN_LAYOUT) && state.spanStyle == kStyleInPlace;
    for (ULONG i = 0; list && i < count; i++) {
        QxgmModeRecord &mode = list[i];
        if (state.surroundEnabled)
            mode.width *= state.surroundViews;
        if (!inPlace)
            continue;
        if (flags & QXGM_AF_SPAN_HORIZONTAL)
            mode = Doubled(mode, QXGM_AF_SPAN_HORIZONTAL);
        if (flags & QXGM_AF_SPAN_VERTICAL)
            mode = Doubled(mode, QXGM_AF_SPAN_VERTICAL);
    }
}
