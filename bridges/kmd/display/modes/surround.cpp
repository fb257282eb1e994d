// The surrounding view: one desktop spread over the monitors of two linked
// adapters. Start decides whether it is on and over how many views; the
// commit spreads a wide source mode over the views, the second adapter
// committed first, and the visibility follows it there.
#include "core/adapter.h"
#include "display/display.h"
#include "display/display_start.h"
#include "display/vidpn/vidpn.h"
#include "services/services.h"

namespace
{

// The started adapter of this adapter's chain with that link index; null
// when it has not started. The adapter asking need not have joined the
// started list yet (it asks while it starts).
QxgmAdapter *StartedMember(QxgmAdapter *adapter, ULONG linkIndex)
{
    for (QxgmAdapter *member = QxgmFirstStartedAdapter; member; member = member->ChainNext)
        if (member != adapter && QxgmInOneChain(member, adapter) && member->LinkIndex == linkIndex)
            return member;
    return nullptr;
}

VOID SetSurround(QxgmAdapter *adapter, ULONG enabled, ULONG views)
{
    if (!adapter)
        return;
    adapter->Display.Modes.surroundEnabled = enabled;
    adapter->Display.Modes.surroundViews = views;
    QxgmSetClockSharedOption(adapter, QXGM_CLOCK_SHARED_MULTI_ADAPTER, enabled);
}

// The lead's two monitors or more and the partner's one or more together
// give at least the views asked for: both adapters show the surround over
// all of them. Without the partner (not started yet) it stays off.
ULONG DecideSurround(QxgmAdapter *lead, QxgmAdapter *partner)
{
    QxgmModeState &modes = lead->Display.Modes;
    modes.surroundEnabled = 1;
    ULONG wanted = 0;
    QxgmGetRegistryDword(lead, u"QxGDW_NumberOfSurroundingView", &wanted);
    modes.surroundViews = wanted;
    if (wanted <= 1) {
        SetSurround(lead, 0, wanted);
        return 0;
    }
    const ULONG a = QxgmCountBits(lead->Display.Masks.ConnectStatus);
    const ULONG b = partner ? QxgmCountBits(partner->Display.Masks.ConnectStatus) : 0;
    if (a > 1 && b > 0 && a + b >= wanted && lead->LinksInChain > 1) {
        SetSurround(lead, 1, a + b);
        SetSurround(partner, 1, a + b);
        return 1;
    }
    SetSurround(lead, 0, 0);
    SetSurround(partner, 0, 0);
    return 0;
}

} // namespace

ULONG QxgmInitSurroundingView(QxgmAdapter *adapter)
{
    if (adapter->LinkIndex == 1) {
        // The lead started first, before these monitors could be counted:
        // it is decided now, with both adapters known.
        QxgmAdapter *lead = StartedMember(adapter, 0);
        if (lead && (lead->Hw.FeatureFlags & QXGM_FF_SURROUNDING_MODES))
            DecideSurround(lead, adapter);
        return 1;
    }
    if (!(adapter->Hw.FeatureFlags & QXGM_FF_SURROUNDING_MODES))
        return 0;
    return DecideSurround(adapter, StartedMember(adapter, 1));
}

NTSTATUS QxgmCommitSurround(QxgmAdapter *adapter, ULONG source, QxgmSourceMode *record)
{
    QxgmDisplayState &display = adapter->Display;
    QxgmModeState &modes = display.Modes;
    const bool wide = record->height && record->width / record->height > 1;
    modes.surroundActive = wide ? 1 : 0;
    if (wide) {
        modes.surroundActiveViews = modes.surroundViews;
        const ULONG views = modes.surroundActiveViews;
        if (views)
            record->width /= views;
        QxgmAdapter *partner = QxgmFindLinkedAdapter(adapter, 1);
        if (views > 2 && partner != adapter) {
            // The second adapter shows its share first: all its monitors
            // from four views on, else the one it picks.
            QxgmDisplayState &other = partner->Display;
            const ULONG connected = other.Masks.ConnectStatus;
            other.SeparateSources = FALSE;
            other.DualView = views >= 4 ? TRUE : FALSE;
            other.DisplayOutsPreferred = views >= 4 ? connected : QxgmPickPartnerDevice(partner, connected, 0);
            QxgmSourceMode share = *record;
            const NTSTATUS status = QxgmCommitSourceMode(partner, source, &share);
            if (!NT_SUCCESS(status) || status == static_cast<NTSTATUS>(-1))
                return STATUS_UNSUCCESSFUL;
        }
    }
    display.SeparateSources = FALSE;
    display.DualView = TRUE;
    display.DisplayOutsPreferred = display.Masks.ConnectStatus;
    return STATUS_SUCCESS;
}

ULONG QxgmSurroundViews(QxgmAdapter *adapter)
{
    const QxgmModeState &modes = adapter->Display.Modes;
    if (adapter->LinksInChain <= 1 || !modes.surroundActive || modes.surroundActiveViews < 2)
        return 0;
    return modes.surroundActiveViews;
}

QxgmAdapter *QxgmSurroundPartner(QxgmAdapter *adapter)
{
    if (QxgmSurroundViews(adapter) < 3 || adapter->LinkIndex != 0)
        return nullptr;
    QxgmAdapter *partner = QxgmFindLinkedAdapter(adapter, 1);
    return partner != adapter ? partner : nullptr;
}
