// One answer to a null argument: every DDI refuses a null context or a null
// argument record with STATUS_INVALID_PARAMETER, except the destroy, stop,
// removal and link calls, which always succeed (a null object is nothing to
// act on).
#include <functional>

#include "control/control.h"
#include "core/tests/kmd_fixture.h"
// after the graphics kernel's records
#include "adapter_info/adapter_info.h"

namespace
{

// Checks how the driver's entry points answer null pointers, one table row per call. A row pairs a
// callable with the exact status it must return, and the single parameterized test brings up a
// fresh adapter, runs the callable and compares. Rows either refuse with the shared
// invalid-parameter status or expect success because there is no object to act on. Adding a row to
// the table is enough to add a test, since the instantiation at the end reads the whole table.
struct NullCase {
    const char *name;
    // The adapter handed in is the started one; rows that test a null context leave the parameter
    // unnamed and pass nullptr themselves.
    std::function<NTSTATUS(QxgmAdapter *)> call; // on a started adapter
    NTSTATUS status;
};

class NullArgumentTest : public KmdTest, public ::testing::WithParamInterface<NullCase>
{
};

TEST_P(NullArgumentTest, AnswersTheOneWay)
{
    Load();
    int a = Add();
    // ASSERT ends the test here if the start fails, so a status from the call below is never
    // judged against an adapter that did not start.
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    // The entry point is called directly with the raw context, and the comparison is exact:
    // another failure code fails the test just as success would.
    EXPECT_EQ(GetParam().call(Context(a)), GetParam().status);
}

constexpr NTSTATUS kRefused = STATUS_INVALID_PARAMETER;

// Where a row supplies one valid argument, only the other check can produce the refusal. Rows such
// as RenderWithoutContext pass null for both, so they do not show which check answered.
const NullCase kCases[] = {
    {"SubmitCommandWithoutArguments", [](QxgmAdapter *ad) { return DxgkDdiSubmitCommand(ad, nullptr); },
     kRefused},
    {"SubmitCommandWithoutAdapter",
     [](QxgmAdapter *) {
         // A real, zeroed record leaves the null adapter as the only null argument.
         DXGKARG_SUBMITCOMMAND args = {};
         return DxgkDdiSubmitCommand(nullptr, &args);
     },
     kRefused},
    {"QueryCurrentFenceWithoutArguments",
     [](QxgmAdapter *ad) { return DxgkDdiQueryCurrentFence(ad, nullptr); }, kRefused},
    {"QueryCurrentFenceWithoutAdapter",
     [](QxgmAdapter *) {
         DXGKARG_QUERYCURRENTFENCE args = {};
         return DxgkDdiQueryCurrentFence(nullptr, &args);
     },
     kRefused},
    {"PatchWithoutArguments", [](QxgmAdapter *ad) { return DxgkDdiPatch(ad, nullptr); }, kRefused},
    {"PatchWithoutAdapter",
     [](QxgmAdapter *) {
         DXGKARG_PATCH args = {};
         return DxgkDdiPatch(nullptr, &args);
     },
     kRefused},
    {"DestroyAllocationWithoutArguments",
     [](QxgmAdapter *ad) { return DxgkDdiDestroyAllocation(ad, nullptr); }, kRefused},
    {"DestroyAllocationWithoutAdapter",
     [](QxgmAdapter *) {
         // Unlike DestroyDevice and DestroyContext further down, this destroy call takes an
         // adapter and a record, and both of its rows expect a refusal.
         DXGKARG_DESTROYALLOCATION args = {};
         return DxgkDdiDestroyAllocation(nullptr, &args);
     },
     kRefused},
    {"RenderWithoutContext", [](QxgmAdapter *) { return DxgkDdiRender(nullptr, nullptr); }, kRefused},
    {"CreateDeviceWithoutArguments", [](QxgmAdapter *ad) { return DxgkDdiCreateDevice(ad, nullptr); },
     kRefused},
    {"CreateContextWithoutDevice", [](QxgmAdapter *) { return DxgkDdiCreateContext(nullptr, nullptr); },
     kRefused},
    {"CreateAllocationWithoutArguments", [](QxgmAdapter *ad) { return DxgkDdiCreateAllocation(ad, nullptr); },
     kRefused},
    {"DescribeAllocationWithoutArguments",
     [](QxgmAdapter *ad) { return DxgkDdiDescribeAllocation(ad, nullptr); }, kRefused},
    {"StandardAllocationDataWithoutArguments",
     [](QxgmAdapter *ad) { return DxgkDdiGetStandardAllocationDriverData(ad, nullptr); }, kRefused},
    {"OpenAllocationWithoutDevice", [](QxgmAdapter *) { return DxgkDdiOpenAllocation(nullptr, nullptr); },
     kRefused},
    {"AcquireSwizzlingRangeWithoutArguments",
     [](QxgmAdapter *ad) { return DxgkDdiAcquireSwizzlingRange(ad, nullptr); }, kRefused},
    {"ReleaseSwizzlingRangeWithoutArguments",
     [](QxgmAdapter *ad) { return DxgkDdiReleaseSwizzlingRange(ad, nullptr); }, kRefused},
    {"QueryAdapterInfoWithoutArguments", [](QxgmAdapter *ad) { return DxgkDdiQueryAdapterInfo(ad, nullptr); },
     kRefused},
    {"GetScanLineWithoutArguments", [](QxgmAdapter *ad) { return DxgkDdiGetScanLine(ad, nullptr); },
     kRefused},
    {"EscapeWithoutArguments", [](QxgmAdapter *ad) { return DxgkDdiEscape(ad, nullptr); }, kRefused},
    {"DispatchIoRequestWithoutPacket",
     [](QxgmAdapter *ad) { return DxgkDdiDispatchIoRequest(ad, 0, nullptr); }, kRefused},
    {"StartDeviceWithoutArguments",
     [](QxgmAdapter *ad) { return DxgkDdiStartDevice(ad, nullptr, nullptr, nullptr, nullptr); }, kRefused},
    {"AddDeviceWithoutContextSlot", [](QxgmAdapter *) { return DxgkDdiAddDevice(nullptr, nullptr); },
     kRefused},
    {"DestroyDeviceOfNothing", [](QxgmAdapter *) { return DxgkDdiDestroyDevice(nullptr); }, STATUS_SUCCESS},
    {"DestroyContextOfNothing", [](QxgmAdapter *) { return DxgkDdiDestroyContext(nullptr); }, STATUS_SUCCESS},
    {"StopDeviceOfNothing", [](QxgmAdapter *) { return DxgkDdiStopDevice(nullptr); }, STATUS_SUCCESS},
    {"RemoveDeviceOfNothing", [](QxgmAdapter *) { return DxgkDdiRemoveDevice(nullptr); }, STATUS_SUCCESS},
    {"LinkDeviceWithoutRecord", [](QxgmAdapter *ad) { return DxgkDdiLinkDevice(nullptr, ad, nullptr); },
     STATUS_SUCCESS},
};

// The generator turns the name field into the test's suffix, as in
// Ddis/NullArgumentTest.AnswersTheOneWay/PatchWithoutAdapter. GoogleTest requires these names to
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Ddis, NullArgumentTest, ::testing::ValuesIn(kCases),
                         [](const auto &testInfo) { return std::string(testInfo.param.name); });

} // namespace
