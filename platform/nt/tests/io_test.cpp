#include <cstring>
#include <vector>

#include "nt_fixture.h"
#include "sim/clock.h"

namespace
{

const ULONG kHandOffCode = 0x233008; // internal device control, buffered

struct FakeManager {
    std::vector<uint8_t> received;
    UCHAR major = 0;
    bool pend = false;
    PIRP pending = nullptr;
    ULONG reply = 0;
};

NTSTATUS NTAPI ManagerDispatch(PDEVICE_OBJECT device, PIRP irp)
{
    auto *m = static_cast<FakeManager *>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    m->major = stack->MajorFunction;
    auto *data = static_cast<uint8_t *>(irp->AssociatedIrp.SystemBuffer);
    m->received.assign(data, data + stack->Parameters.DeviceIoControl.InputBufferLength);
    if (stack->Parameters.DeviceIoControl.OutputBufferLength >= sizeof(ULONG)) {
        std::memcpy(data, &m->reply, sizeof(ULONG));
        irp->IoStatus.Information = sizeof(ULONG);
    }
    if (m->pend) {
        IoMarkIrpPending(irp);
        m->pending = irp;
        return STATUS_PENDING;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

void CompleteLater(void *context, uint64_t)
{
    auto *m = static_cast<FakeManager *>(context);
    m->pending->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(m->pending, IO_NO_INCREMENT);
}

class IoTest : public NtTest
{
  protected:
    // The hand-off a kernel driver makes at entry: open the device, send
    // the 284-byte table, wait when pending, release the file object.
    NTSTATUS HandOff(const char16_t *deviceName, ULONG *reply = nullptr)
    {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, deviceName);
        PFILE_OBJECT file;
        PDEVICE_OBJECT device;
        NTSTATUS status = IoGetDeviceObjectPointer(&name, FILE_READ_DATA, &file, &device);
        if (!NT_SUCCESS(status))
            return status;
        ObDereferenceObject(file);
        uint8_t table[284];
        for (size_t i = 0; i < sizeof table; i++)
            table[i] = static_cast<uint8_t>(i);
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        IO_STATUS_BLOCK io;
        PIRP irp = IoBuildDeviceIoControlRequest(kHandOffCode, device, table, sizeof table, reply,
                                                 reply ? sizeof *reply : 0, TRUE, &event, &io);
        if (!irp)
            return STATUS_INSUFFICIENT_RESOURCES;
        status = IoCallDriver(device, irp);
        if (status == STATUS_PENDING) {
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
            status = io.Status;
        }
        return status;
    }
    FakeManager manager;
};

TEST_F(IoTest, RequestRoundTripThroughANamedDevice)
{
    simnt::RegisterNamedDevice(u"\\Device\\NTPNP_PCI0023", ManagerDispatch, &manager);
    manager.reply = 0xC0FFEE;
    ULONG reply = 0;
    EXPECT_EQ(HandOff(u"\\Device\\NTPNP_PCI0023", &reply), STATUS_SUCCESS);
    EXPECT_EQ(manager.major, IRP_MJ_INTERNAL_DEVICE_CONTROL);
    ASSERT_EQ(manager.received.size(), 284u);
    EXPECT_EQ(manager.received[283], 283 & 0xFF);
    EXPECT_EQ(reply, 0xC0FFEEu); // buffered output copied back at completion
    EXPECT_EQ(simnt::LiveIrpCount(), 0u);

    // Pending: the waiter lets time pass until the device completes it.
    manager.pend = true;
    sim::ClockSetAlarm(sim::ClockNow() + 20000, CompleteLater, &manager);
    EXPECT_EQ(HandOff(u"\\device\\ntpnp_pci0023"), STATUS_SUCCESS);
    EXPECT_GE(sim::ClockNow(), 20000u);

    EXPECT_EQ(HandOff(u"\\Device\\Nobody"), STATUS_OBJECT_NAME_NOT_FOUND);
    simnt::FailIrpBuild(1);
    EXPECT_EQ(HandOff(u"\\Device\\NTPNP_PCI0023"), STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(IoTest, NamedEventsAreSharedAndReferencedByHandle)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\BaseNamedObjects\\QxClockAgent");
    HANDLE handle;
    PKEVENT event = IoCreateNotificationEvent(&name, &handle);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(KeReadStateEvent(event), 1); // a new one starts signalled
    // The user-mode side opens the same event through the shared table.
    HANDLE user = simnt::CreateEventHandle(u"\\BASENAMEDOBJECTS\\qxclockagent", true, false);
    EXPECT_EQ(simnt::EventFromHandle(user), event);
    PVOID object;
    ASSERT_EQ(ObReferenceObjectByHandle(user, SYNCHRONIZE, *ExEventObjectType, UserMode, &object, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(object, event);
    EXPECT_NE(simnt::LeakReport().find("reference"), std::string::npos);
    ObDereferenceObject(object);
    EXPECT_EQ(
        ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(0x1234), 0, nullptr, KernelMode, &object, nullptr),
        STATUS_INVALID_HANDLE);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(user), STATUS_SUCCESS);
}

TEST_F(IoTest, DevicePropertiesAnswerFromTheCreator)
{
    simnt::DeviceProperties properties;
    properties.busNumber = 3;
    properties.driverKeyName = u"{4d36e968-e325-11ce-bfc1-08002be10318}\\0000";
    PDEVICE_OBJECT pdo = simnt::CreatePhysicalDeviceObject(properties);
    ULONG bus = 0, length = 0;
    EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyBusNumber, sizeof bus, &bus, &length), STATUS_SUCCESS);
    EXPECT_EQ(bus, 3u);
    WCHAR key[100];
    EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyDriverKeyName, 10, key, &length),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, (properties.driverKeyName.size() + 1) * 2);
    ASSERT_EQ(IoGetDeviceProperty(pdo, DevicePropertyDriverKeyName, sizeof key, key, &length),
              STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(key), properties.driverKeyName);
    EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyFriendlyName, sizeof key, key, &length),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

std::vector<std::pair<ULONG_PTR, BOOLEAN>> g_notified;
VOID NTAPI OnProcess(HANDLE parent, HANDLE process, BOOLEAN create)
{
    g_notified.emplace_back(reinterpret_cast<ULONG_PTR>(process), create);
}

TEST_F(IoTest, ProcessesNotifyCreationAndExit)
{
    g_notified.clear();
    EXPECT_EQ(PsGetCurrentProcessId(), reinterpret_cast<HANDLE>(4));
    ASSERT_EQ(PsSetCreateProcessNotifyRoutine(OnProcess, FALSE), STATUS_SUCCESS);
    HANDLE app = simnt::StartProcess();
    simnt::SwitchProcess(app);
    EXPECT_EQ(PsGetCurrentProcessId(), app);
    EXPECT_EQ(PsGetProcessId(IoGetCurrentProcess()), app);
    simnt::EndProcess(app);
    EXPECT_EQ(PsGetCurrentProcessId(), reinterpret_cast<HANDLE>(4));
    ASSERT_EQ(g_notified.size(), 2u);
    EXPECT_TRUE(g_notified[0].second);
    EXPECT_FALSE(g_notified[1].second);
    EXPECT_EQ(PsSetCreateProcessNotifyRoutine(OnProcess, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(PsSetCreateProcessNotifyRoutine(OnProcess, TRUE), STATUS_PROCEDURE_NOT_FOUND);
}

// A user process's event handles close when it ends; the kernel's and
// another process's stay open.
TEST_F(IoTest, AnEndedProcessesHandlesAreClosed)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\BaseNamedObjects\\QxEndedProcess");
    HANDLE kernel;
    ASSERT_NE(IoCreateNotificationEvent(&name, &kernel), nullptr);
    HANDLE app = simnt::StartProcess(), other = simnt::StartProcess();
    simnt::SwitchProcess(app);
    HANDLE own = simnt::CreateEventHandle(u"", true, false);
    HANDLE named = simnt::CreateEventHandle(u"\\BaseNamedObjects\\QxEndedProcess", true, false);
    simnt::SwitchProcess(other);
    HANDLE kept = simnt::CreateEventHandle(u"", true, false);
    const size_t open = simnt::OpenHandleCount();
    simnt::EndProcess(app);
    EXPECT_EQ(simnt::OpenHandleCount(), open - 2);
    EXPECT_EQ(simnt::EventFromHandle(own), nullptr);
    EXPECT_EQ(simnt::EventFromHandle(named), nullptr);
    EXPECT_NE(simnt::EventFromHandle(kept), nullptr);
    EXPECT_EQ(ZwClose(own), STATUS_INVALID_HANDLE);
    EXPECT_EQ(ZwClose(kept), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(kernel), STATUS_SUCCESS);
    simnt::EndProcess(other);
}

const GUID kSetting = {0xD1F2EA2C, 0x99E2, 0x4C5B, {0xAE, 0xC6, 0x3F, 0x66, 0xB4, 0x76, 0x6E, 0x70}};
std::vector<ULONG> g_values;
NTSTATUS NTAPI OnSetting(LPCGUID guid, PVOID value, ULONG length, PVOID context)
{
    EXPECT_TRUE(*guid == kSetting);
    ULONG v = 0;
    std::memcpy(&v, value, length < 4 ? length : 4);
    g_values.push_back(v);
    return STATUS_SUCCESS;
}

UCHAR g_acRecord[2];
VOID NTAPI OnPowerState(PVOID context, PVOID argument1, PVOID argument2)
{
    auto *record = static_cast<UCHAR *>(context);
    if (reinterpret_cast<ULONG_PTR>(argument1) == 1) {
        record[1] = 1;
        record[0] = argument2 == nullptr ? 1 : 0;
    }
}

TEST_F(IoTest, PowerSettingsAndPowerStateCallbacks)
{
    g_values.clear();
    ULONG current = 2;
    simnt::SetPowerSetting(kSetting, &current, 4); // delivered at registration
    PVOID handle;
    ASSERT_EQ(PoRegisterPowerSettingCallback(nullptr, &kSetting, OnSetting, nullptr, &handle),
              STATUS_SUCCESS);
    ULONG next = 0xFFFF;
    EXPECT_EQ(simnt::SetPowerSetting(kSetting, &next, 4), 1u);
    EXPECT_EQ(g_values, (std::vector<ULONG>{2, 0xFFFF}));
    EXPECT_EQ(PoUnregisterPowerSettingCallback(handle), STATUS_SUCCESS);
    EXPECT_EQ(PoUnregisterPowerSettingCallback(handle), STATUS_INVALID_PARAMETER);

    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Callback\\PowerState");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    PCALLBACK_OBJECT object;
    ASSERT_EQ(ExCreateCallback(&object, &attributes, FALSE, TRUE), STATUS_SUCCESS);
    PVOID registration = ExRegisterCallback(object, OnPowerState, g_acRecord);
    ASSERT_NE(registration, nullptr);
    ObDereferenceObject(object);
    simnt::NotifyPowerState(1, 0);
    EXPECT_EQ(g_acRecord[0], 1);
    EXPECT_EQ(g_acRecord[1], 1);
    ExUnregisterCallback(registration);
    EXPECT_EQ(simnt::CallbackRegistrationCount(u"\\Callback\\PowerState"), 0u);

    RtlInitUnicodeString(&name, u"\\Callback\\Nothing");
    EXPECT_EQ(ExCreateCallback(&object, &attributes, FALSE, TRUE), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(IoTest, CountedStrings)
{
    WCHAR storage[8];
    UNICODE_STRING dest = {0, sizeof storage, storage};
    UNICODE_STRING abc;
    RtlInitUnicodeString(&abc, u"abc");
    EXPECT_EQ(abc.Length, 6);
    EXPECT_EQ(abc.MaximumLength, 8);
    RtlCopyUnicodeString(&dest, &abc);
    EXPECT_EQ(RtlAppendUnicodeToString(&dest, u"defg"), STATUS_SUCCESS); // 7 characters, exactly full
    EXPECT_EQ(dest.Length, 14);
    EXPECT_EQ(RtlAppendUnicodeToString(&dest, u"hi"), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(dest.Length, 14); // unchanged
    UNICODE_STRING upper;
    RtlInitUnicodeString(&upper, u"ABCDEFG");
    EXPECT_TRUE(RtlEqualUnicodeString(&dest, &upper, TRUE));
    EXPECT_FALSE(RtlEqualUnicodeString(&dest, &upper, FALSE));
    EXPECT_LT(RtlCompareUnicodeString(&abc, &dest, FALSE), 0);
    EXPECT_EQ(RtlCompareMemory("abcd", "abXd", 4), 2u);
}

} // namespace
