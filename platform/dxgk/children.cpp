// Child devices as the operating system learns them: the relations after a
// start, the connection status of each child, its EDID, the re-queries the
// miniport's indications ask for and the ACPI events that poll the children.
#include <algorithm>

#include "kernel_state.h"
#include "sim/monitors.h"
#include "sim/nt_sim.h"

namespace simdxgk::detail
{
namespace
{

// Asks the miniport for its children and keeps each one's connection state and EDID up to date. A
// start rebuilds the list and queries it; after that, queued indications, explicit polls and ACPI
// events all lead to the same re-query, which acts on a change between connected and disconnected.
// Calls into the miniport are made at passive level, held by a scope object in the function that
// begins the work. The queue of children to ask again is filled by the status indication callback
// and emptied by RunChildRequeries.
constexpr ULONG kEdidBlock = 128;

// Runs a DDI at passive level, as the system's worker thread does.
Child *ChildOf(AdapterRecord &record, ULONG uid)
{
    // The pointer leads into the record's vector, so it is good only until the next start rebuilds
    // the list.
    for (Child &child : record.children)
        if (child.descriptor.ChildUid == uid)
            return &child;
    return nullptr;
}

// A child that is always connected is never asked for its status; the start marks it connected
// once.
bool Polled(const Child &child)
{
    return child.descriptor.ChildCapabilities.HpdAwareness != HpdAwarenessAlwaysConnected;
}

NTSTATUS Descriptor(AdapterRecord &record, ULONG uid, ULONG offset, uint8_t *buffer)
{
    auto ddi = State().table.DxgkDdiQueryDeviceDescriptor;
    if (!ddi)
        return STATUS_NOT_SUPPORTED;
    // Each call asks for exactly one 128-byte block, so the buffer must hold at least that much.
    DXGK_DEVICE_DESCRIPTOR descriptor = {offset, kEdidBlock, buffer};
    return ddi(record.context, uid, &descriptor);
}

// The monitor's EDID, as the system reads it for a connected video output.
void ReadEdid(AdapterRecord &record, Child &child)
{
    // The old EDID goes first, so a failed read leaves an empty one and not that of the monitor
    // before.
    child.edid.clear();
    // This value stays if the base block fails or announces no extensions.
    child.extensionStatus = STATUS_NOT_SUPPORTED;
    std::vector<uint8_t> block(kEdidBlock, 0);
    child.descriptorStatus = Descriptor(record, child.descriptor.ChildUid, 0, block.data());
    if (!NT_SUCCESS(child.descriptorStatus))
        return;
    child.edid = block;
    // Every extension block the base block announces, one block at a time,
    // until the miniport has no more.
    for (ULONG k = 1; k <= block[126]; k++) {
        std::vector<uint8_t> extension(kEdidBlock, 0);
        // Block k starts at k times 128, so the second extension is at offset 256. If byte 126
        // says 2 and that read fails, the EDID keeps 256 bytes: the base and the first extension.
        child.extensionStatus = Descriptor(record, child.descriptor.ChildUid, k * kEdidBlock, extension.data());
        if (!NT_SUCCESS(child.extensionStatus))
            return;
        child.edid.insert(child.edid.end(), extension.begin(), extension.end());
    }
}

void QueryStatus(AdapterRecord &record, Child &child, bool nonDestructive)
{
    auto ddi = State().table.DxgkDdiQueryChildStatus;
    // Without the DDI the child keeps the state it had.
    if (!ddi)
        return;
    DXGK_CHILD_STATUS status = {};
    status.Type = StatusConnection;
    status.ChildUid = child.descriptor.ChildUid;
    child.statusQueries++;
    child.statusResult = ddi(record.context, &status, nonDestructive ? TRUE : FALSE);
    // A failed query counts as disconnected, whatever the miniport left in the status.
    child.connected = NT_SUCCESS(child.statusResult) && status.HotPlug.Connected;
    if (child.connected && child.descriptor.ChildDeviceType == TypeVideoOutput)
        ReadEdid(record, child);
    else if (!child.connected)
        child.edid.clear();
}

// A status query after which a monitor that arrived gets its modes
// recommended and one that left loses its mode set.
void RequeryStatus(AdapterRecord &record, Child &child)
{
    // The old state has to be read before the query overwrites it. A child that stays connected
    // gets its EDID read again but no new recommendation.
    const bool was = child.connected;
    QueryStatus(record, child, true);
    if (child.connected && !was && child.descriptor.ChildDeviceType == TypeVideoOutput)
        RecommendMonitorModesFor(record, child.descriptor.ChildUid);
    else if (!child.connected && was)
        MonitorDeparted(record, child.descriptor.ChildUid);
}

} // namespace

void QueryChildrenAfterStart(AdapterRecord &record)
{
    // Queued re-queries name children of the previous list, so they are dropped with it.
    record.children.clear();
    record.requery.clear();
    auto relations = State().table.DxgkDdiQueryChildRelations;
    if (!relations) {
        record.relationsStatus = STATUS_NOT_SUPPORTED;
        return;
    }
    detail::PassiveScope passive;
    // One entry more than the child count: with 3 children there are 4 zeroed entries, and the
    // last one ends the loop below.
    std::vector<DXGK_CHILD_DESCRIPTOR> array(record.childCount + 1);
    // The size is passed in bytes, not in entries.
    record.relationsStatus = relations(record.context, array.data(),
                                       static_cast<ULONG>(array.size() * sizeof(DXGK_CHILD_DESCRIPTOR)));
    if (!NT_SUCCESS(record.relationsStatus))
        return;
    for (const DXGK_CHILD_DESCRIPTOR &descriptor : array) {
        if (descriptor.ChildDeviceType == TypeUninitialized)
            break; // the zeroed entry after the last child
        Child child;
        child.descriptor = descriptor;
        record.children.push_back(child);
    }
    // This first query is the one place that allows a destructive detection; later ones ask for a
    // non-destructive one.
    for (Child &child : record.children) {
        if (Polled(child))
            QueryStatus(record, child, false);
        else
            child.connected = true;
    }
    for (auto &monitor : record.monitors)
        monitor.second.set.reset(); // a new start: the monitors are found anew
    // A loop of its own, so the state of all children is known before any modes are recommended.
    // Video outputs that are always connected are included here, though no status query or EDID
    // read was made for them.
    for (Child &child : record.children)
        if (child.connected && child.descriptor.ChildDeviceType == TypeVideoOutput)
            RecommendMonitorModesFor(record, child.descriptor.ChildUid);
}

// Tells whether anything was taken from a queue, even if the child turned out to be unknown or is
// not polled.
bool RunChildRequeries()
{
    bool ran = false;
    for (auto &record : State().adapters) {
        // A stopped adapter keeps its queue.
        if (!record->started)
            continue;
        while (!record->requery.empty()) {
            const ULONG uid = record->requery.front();
            // The entry is removed before the query, so an indication the miniport makes during it
            // is appended behind and handled by this same loop.
            record->requery.erase(record->requery.begin());
            ran = true;
            Child *child = ChildOf(*record, uid);
            if (!child || !Polled(*child))
                continue;
            detail::PassiveScope passive;
            RequeryStatus(*record, *child);
        }
    }
    return ran;
}

} // namespace simdxgk::detail

namespace simdxgk
{

using namespace detail;

NTSTATUS ChildRelationsStatus(int index)
{
    AdapterRecord *record = Find(index);
    return record ? record->relationsStatus : STATUS_INVALID_PARAMETER;
}

// An unknown index gives a reference to a static empty list, so callers can loop over the result
// without a check.
const std::vector<Child> &Children(int index)
{
    static const std::vector<Child> none;
    AdapterRecord *record = Find(index);
    return record ? record->children : none;
}

// Null for an unknown adapter or child. The pointer ends with the next rebuild of the list.
const Child *FindChild(int index, ULONG childUid)
{
    AdapterRecord *record = Find(index);
    return record ? ChildOf(*record, childUid) : nullptr;
}

void PollChildren(int index)
{
    AdapterRecord *record = Find(index);
    // The miniport is called only while the adapter is started.
    if (!record || !record->started)
        return;
    detail::PassiveScope passive;
    for (Child &child : record->children)
        if (Polled(child))
            RequeryStatus(*record, child);
}

ULONG NotifyAcpiEvent(int index, DXGK_EVENT_TYPE type, ULONG event, NTSTATUS *status)
{
    AdapterRecord *record = Find(index);
    ULONG flags = 0;
    // This is the status the caller gets when the adapter is unknown or stopped, or the DDI is
    // absent.
    NTSTATUS result = STATUS_INVALID_PARAMETER;
    auto ddi = State().table.DxgkDdiNotifyAcpiEvent;
    if (record && record->started && ddi) {
        detail::PassiveScope passive;
        result = ddi(record->context, type, event, nullptr, &flags);
    }
    if (status)
        *status = result;
    // The children are polled before the mode change, so the new VidPn is recommended with their
    // current state. Both requests are ignored when the DDI failed, though its flags are still
    // returned.
    if (NT_SUCCESS(result) && (flags & DXGK_ACPI_POLL_DISPLAY_CHILDREN))
        PollChildren(index);
    if (NT_SUCCESS(result) && (flags & DXGK_ACPI_CHANGE_DISPLAY_MODE))
        RecommendAndCommitFunctionalVidPn(index, D3DKMDT_RFVR_HOTKEY, nullptr, 0);
    return flags;
}

ULONG SwitchLid(int index, bool open)
{
    AdapterRecord *record = Find(index);
    if (!record)
        return 0;
    // The lid moves before the event is sent, so a miniport that looks at it while handling the
    // event sees the new position.
    simhw::Monitors::AttachTo(*record->hardware).SetLidOpen(open);
    return NotifyAcpiEvent(index, DxgkPowerStateEvent, 4);
}

} // namespace simdxgk
