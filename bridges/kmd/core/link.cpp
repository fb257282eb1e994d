// DxgkDdiLinkDevice: the adapter's place in a link chain, as the installer described it.
#include <cstring>

#include "core/adapter.h"
#include "core/ddi.h"
#include "services/services.h"

namespace
{

constexpr ULONG kDriverKeyNameBytes = 200;
constexpr WCHAR kClassKey[] = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Class\\";

// "QxGDW_VISTA_CHAIN_INFO" under the class key of the device's driver key;
// 0 when it cannot be read.
ULONG ReadChainInfo(PDEVICE_OBJECT physicalDeviceObject)
{
    WCHAR keyName[kDriverKeyNameBytes / sizeof(WCHAR) + 1];
    std::memset(keyName, 0, sizeof(keyName));
    ULONG length = 0;
    if (!NT_SUCCESS(IoGetDeviceProperty(physicalDeviceObject, DevicePropertyDriverKeyName,
                                        kDriverKeyNameBytes, keyName, &length)))
        return 0;
    const SIZE_T prefix = sizeof(kClassKey) / sizeof(WCHAR) - 1;
    const SIZE_T name = QxgmWideLength(keyName);
    auto *path = static_cast<PWSTR>(QxgmAllocatePool(1, (prefix + name + 1) * sizeof(WCHAR), QXGM_POOL_TAG));
    if (!path)
        return 0;
    std::memcpy(path, kClassKey, prefix * sizeof(WCHAR));
    std::memcpy(path + prefix, keyName, name * sizeof(WCHAR));
    path[prefix + name] = 0;
    ULONG info = 0;
    if (!NT_SUCCESS(QxgmReadRegistryDwordAbsolute(path, u"QxGDW_VISTA_CHAIN_INFO", &info)))
        info = 0;
    QxgmFreePool(path);
    return info;
}

} // namespace

NTSTATUS NTAPI DxgkDdiLinkDevice(PDEVICE_OBJECT PhysicalDeviceObject, PVOID MiniportDeviceContext,
                                 PLINKED_DEVICE LinkedDevice)
{
    auto *adapter = static_cast<QxgmAdapter *>(MiniportDeviceContext);
    // The link answers success in every case, a missing record included.
    if (!adapter || !LinkedDevice)
        return STATUS_SUCCESS;
    // Alone unless the installer described a chain.
    LinkedDevice->ChainUid = QxgmNextChainUid++;
    LinkedDevice->NumberOfLinksInChain = 1;
    LinkedDevice->LeadLink = TRUE;
    adapter->ChainUid = LinkedDevice->ChainUid;
    adapter->LinksInChain = 1;
    adapter->LeadLink = TRUE;
    adapter->LinkIndex = 0;

    const ULONG info = ReadChainInfo(PhysicalDeviceObject);
    if (info == 0)
        return STATUS_SUCCESS;
    const BOOLEAN lead = (info & 0x1) ? TRUE : FALSE;
    LinkedDevice->LeadLink = lead;
    LinkedDevice->ChainUid = (info >> 1) & 0x7FFF;
    LinkedDevice->NumberOfLinksInChain = (info >> 16) & 0xFF;
    adapter->LeadLink = lead;
    adapter->ChainUid = LinkedDevice->ChainUid;
    adapter->LinksInChain = LinkedDevice->NumberOfLinksInChain;
    adapter->LinkIndex = lead ? 0 : (info >> 24) & 0xFF;
    return STATUS_SUCCESS;
}
