// Opening and closing an adapter through the test runtime: the record of
// the kernel driver, the profile files, the handle checks.
#include "driver_fixture.h"

namespace
{

using AdapterTest = DriverTest;

TEST_F(AdapterTest, OpensCreatesAndCloses)
{
    ASSERT_EQ(runtime_->Open(), S_OK);
    EXPECT_EQ(runtime_->DriverVersion(), 0x2003u);
    ASSERT_NE(Adapter(), nullptr);
    EXPECT_EQ(Adapter()->tag, kAdapterTag);
    ASSERT_EQ(runtime_->CreateDevice(), S_OK);
    ASSERT_NE(Device(), nullptr);
    EXPECT_EQ(Device()->tag, kDeviceTag);
    EXPECT_EQ(runtime_->DestroyDevice(), S_OK);
    EXPECT_EQ(runtime_->Close(), S_OK);
}

} // namespace
