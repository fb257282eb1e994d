#pragma once
// Two linked adapters with their monitors, the lead asking for a surrounding
// view; both started, the lead first. Over any fixture of the display tests
// (each board gets the fixture's BeforeStart before it starts).
#include <sim/board.h>

#include "display/tests/vidpn_fixture.h"

namespace display_test
{

template <class Base> class SurroundPair : public Base
{
  protected:
    // The lead with its monitors asking for `views` views, and linked to it
    // a second adapter with its own monitors; both started, the lead first.
    void StartPair(ULONG leadMonitors, ULONG partnerMonitors, ULONG views)
    {
        display_test::Board lead;
        lead.supported = kCrt | kLcd | kHdmi1 | kDp5;
        lead.options = {{u"QxGDW_SurroundingModes", 1}, {u"QxGDW_NumberOfSurroundingView", views}};
        const int a = this->Add(lead);
        this->AttachMonitors(leadMonitors);
        this->BeforeStart();
        ASSERT_EQ(simdxgk::LinkIntoChain(a, 0, 2), STATUS_SUCCESS);
        display_test::Board second = lead;
        second.legacyVga = false;
        second.options.clear();
        const int b = this->Add(second);
        this->AttachMonitors(partnerMonitors);
        this->BeforeStart();
        ASSERT_EQ(simdxgk::LinkIntoChain(b, 1, 2), STATUS_SUCCESS);
        ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
        ASSERT_EQ(simdxgk::StartAdapter(b), STATUS_SUCCESS);
        this->index_ = a;
        this->adapter_ = static_cast<QxgmAdapter *>(simdxgk::MiniportContext(a));
        partner_ = static_cast<QxgmAdapter *>(simdxgk::MiniportContext(b));
        partnerIndex_ = b;
    }

    ULONG PartnerSetCount(ULONG iga) const { return simbios::ModeSetCount(partner_->Hw.BiosHandle, iga); }

    QxgmAdapter *partner_ = nullptr;
    int partnerIndex_ = 0;
};

} // namespace display_test
