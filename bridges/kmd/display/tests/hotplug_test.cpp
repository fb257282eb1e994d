// Hot-plug on the simulated board: interrupts from the monitors' connectors
// through the filter's debounce, the settle and retry DPCs, the report to
// the graphics kernel and the listeners; and the polling of the CRT.
#include "display/tests/display_fixture.h"

namespace display_test
{
namespace
{

class HotplugTest : public DisplayTest
{
  protected:
    // CRT without a hot-plug line, HDMI1 on port 1, the panel.
    void Boot()
    {
        Add();
        Attach(kCrt, simhw::Sink::Analogue, Edid("analogue_crt.bin"), 0);
        Attach(kHdmi1, simhw::Sink::Hdmi, Edid("hdmi_cea.bin"), 1, 1);
        Attach(kLcd, simhw::Sink::Panel, Edid("panel.bin"), 2);
        Start();
        EnableHotplugInterrupts();
    }
};

TEST_F(HotplugTest, UnplugAndPlugReachTheGraphicsKernel)
{
    Boot();
    const ULONG hdmiUid = Uid(0x2000);
    ASSERT_NE(simdxgk::FindChild(index_, hdmiUid), nullptr);
    EXPECT_TRUE(simdxgk::FindChild(index_, hdmiUid)->connected);
    printf("sources %x conn %x port %u\n", adapter_->Display.Masks.HotplugSources,
           adapter_->Display.Masks.ConnectStatus, adapter_->Display.Masks.Hotplug[12].Port);
    Monitors().Unplug(kHdmi1);
    simdxgk::RunFor(600 * kMs);
    EXPECT_FALSE(adapter_->Display.Masks.ConnectStatus & kHdmi1);
    EXPECT_FALSE(simdxgk::FindChild(index_, hdmiUid)->connected);
    Monitors().Plug(kHdmi1);
    simdxgk::RunFor(600 * kMs);
    EXPECT_TRUE(adapter_->Display.Masks.ConnectStatus & kHdmi1);
    EXPECT_TRUE(simdxgk::FindChild(index_, hdmiUid)->connected);
    EXPECT_EQ(simdxgk::FindChild(index_, hdmiUid)->edid, Edid("hdmi_cea.bin"));
}

} // namespace
} // namespace display_test
