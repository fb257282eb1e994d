// The 32-byte video-engine command: the video playback session (which
// process owns it, where its window is, whether the overlay engine of the
// window's source is held for it), the post-processing settings, the stores
// of the video paths and the frame copy-out.
//
// Every command names its areas by caller address. The sizes a command
// requires are checked first (nothing is written on a mismatch); then each
// area is captured at the length the command moves, whatever the size words
// say, so no command reads or writes a caller byte outside what was probed.
// The session is shared by every process: one adapter lock serialises the
// commands that touch it.
#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/user_buffers.h"
#include "display/devices/device_model.h"

#include <cstring>

namespace
{

constexpr ULONG WINDOW_RECORDED = 7;
constexpr ULONG MODE_CHANGED = 4, MODE_UNCHANGED = 5, MODE_STOP = 6;
constexpr ULONG STREAM_TABLE_BYTES = 480;
constexpr ULONG STREAM_REQUEST_WORDS = 15;
// The session record: stream words 0-10, the presentation count (or -1 for
// a slot operation), one more stream word, the operation and the slot.
constexpr ULONG STREAM_SELECTOR = 11, STREAM_WORD = 12, STREAM_OPERATION = 13, STREAM_SLOT = 14;
constexpr ULONG LIST_ENTRY_BYTES = 24;
constexpr ULONG FRAME_REQUEST_WORDS = 10;
constexpr ULONG LAYOUT_WORD = 12;
constexpr ULONG POST_PROCESSING_DEVICES = 0x720C;
constexpr ULONG REG_OVERLAY_A = 0x8190, REG_OVERLAY_B = 0x81DC;

// The window record of the poll and the registration.
struct WindowInfo {
    ULONG PollActive;
    ULONG RegistrationActive;
    ULONG CallerValue;
    ULONG Source;
    ULONG Width, Height;
    ULONG Mode;
    USHORT State, SecondState;
    LONG Geometry[QXGM_VIDEO_GEOMETRY_WORDS];
    ULONG SurfaceWord;
};
static_assert(sizeof(WindowInfo) == 68);

enum Geometry : ULONG { DEST_LEFT = 4, DEST_TOP = 5, DEST_RIGHT = 6, DEST_BOTTOM = 7 };

// What a command moves: the bytes read (and written back, when it writes
// the input area) of the input area and the bytes of the output area.
struct Areas {
    ULONG InputBytes;
    bool InputWritten;
    ULONG OutputBytes;
};

struct Call {
    QxgmAdapter *Adapter;
    QxgmDevice *Device; // the calling device, null without one
    QxgmVideoEscape *Command;
    PUCHAR Input; // kernel copies, null when the command moves none
    PUCHAR Output;
};

QxgmVideoPlaybackState &Session(QxgmAdapter *adapter)
{
    return QxgmControl(adapter)->VideoPlayback;
}

bool TwoSourcesDriven(const QxgmAdapter *adapter)
{
    return adapter->Display.SeparateSources != 0;
}
bool SecondTopologyFlag(const QxgmAdapter *adapter)
{
    return adapter->Display.DualView != 0;
}
ULONG SourceCount(const QxgmAdapter *adapter)
{
    ULONG count = 0;
    for (ULONG source = 0; source < QXGM_SOURCE_COUNT; source++)
        if (adapter->Display.SourceDevices[source][0])
            count++;
    return count;
}

// The calling device's display source; false when it has none.
bool DeviceSource(const QxgmDevice *device, ULONG *source)
{
    if (!device || device->Index >= QXGM_SOURCE_COUNT)
        return false;
    *source = device->Index;
    return true;
}

HANDLE EscapeCurrentProcess()
{
    return PsGetCurrentProcessId();
}

bool DynamicClocks(const QxgmAdapter *adapter)
{
    return (QxgmAdapterFlags(adapter) & QXGM_AF_VIDEO_CLOCK_SET) != 0;
}

PULONG Words(PUCHAR area)
{
    return reinterpret_cast<PULONG>(area);
}

// The sizes each command requires; false answers the mismatch.
bool SizesMatch(const QxgmVideoEscape &command)
{
    switch (command.Command) {
    case 3:
        return command.OutputSize == 24 || command.OutputSize == 0;
    case 8:
    case 21:
        return command.InputSize == 16;
    case 9:
        return command.OutputSize == 16;
    case 18:
        return command.OutputSize == 4;
    case 19:
        return command.InputSize == 8 && command.OutputSize == 4;
    default:
        return true;
    }
}

bool KnownCommand(ULONG number)
{
    return number >= 3 && number <= 39 && number != 22 && number != 27;
}

ULONG ListCount(const QxgmVideoPlaybackState &session, ULONG list)
{
    const ULONG count = session.ListBlock[list];
    return count < QXGM_VIDEO_LIST_ENTRIES ? count : QXGM_VIDEO_LIST_ENTRIES;
}

Areas AreasOf(QxgmAdapter *adapter, const QxgmVideoEscape &command)
{
    const bool input = command.InputBuffer != 0;
    switch (command.Command) {
    case 3:
        return {input ? command.InputSize : 0, true, command.OutputSize};
    case 8:
    case 21:
        return {16, false, 0};
    case 9:
        return {0, false, 16};
    case 13:
        return {input ? 4u : 0u, false, sizeof(WindowInfo)};
    case 18:
    case 23:
        return {0, false, command.OutputSize == 4 ? 4u : 0u};
    case 19:
        return {8, false, 4};
    case 24:
        return {STREAM_REQUEST_WORDS * 4, true, 0};
    case 25: {
        const ULONG bytes = command.OutputSize < STREAM_TABLE_BYTES ? command.OutputSize : STREAM_TABLE_BYTES;
        return {bytes, true, 0};
    }
    case 26:
    case 29:
        return {0, false, QXGM_VIDEO_BLOCK_WORDS * 4};
    case 28:
        return {QXGM_VIDEO_BLOCK_WORDS * 4, false, 0};
    case 30:
    case 32:
        return {0, false, 4};
    case 31:
        return {0, false, ListCount(Session(adapter), 0) * LIST_ENTRY_BYTES};
    case 33:
        return {0, false, ListCount(Session(adapter), 1) * LIST_ENTRY_BYTES};
    case 34:
        return {0, false, 8};
    case 35:
        return {FRAME_REQUEST_WORDS * 4, false, 4};
    case 36:
        return {0, false, QXGM_VIDEO_SMALL_BLOCK_WORDS * 4};
    case 39:
        return {command.InputSize == 8 ? 8u : 0u, false, sizeof(WindowInfo)};
    default:
        return {0, false, 0};
    }
}

// ---- the session ----

VOID FillWindow(const QxgmAdapter *adapter, const QxgmVideoPlaybackState &session, WindowInfo *info)
{
    info->Source = session.Source;
    info->Width = adapter->Display.IgaModeWidth[session.Source];
    info->Height = adapter->Display.IgaModeHeight[session.Source];
    info->Mode = session.WindowMode;
}

VOID CopyGeometry(const QxgmVideoPlaybackState &session, WindowInfo *info)
{
    for (ULONG i = 0; i < QXGM_VIDEO_GEOMETRY_WORDS; i++)
        info->Geometry[i] = session.Geometry[i];
    info->SurfaceWord = session.SurfaceWord;
}

bool WindowEmpty(const QxgmVideoPlaybackState &session)
{
    return session.Geometry[DEST_LEFT] >= session.Geometry[DEST_RIGHT] ||
           session.Geometry[DEST_TOP] >= session.Geometry[DEST_BOTTOM];
}

VOID Poll(Call &call)
{
    QxgmAdapter *adapter = call.Adapter;
    QxgmVideoPlaybackState &session = Session(adapter);
    WindowInfo info;
    memcpy(&info, call.Output, sizeof(info));
    info.PollActive = 0;
    const ULONG counting = call.Input ? Words(call.Input)[0] : 0;
    ULONG source;
    if (session.ProcessId && session.ProcessId == EscapeCurrentProcess() &&
        DeviceSource(call.Device, &source) && session.PollSessionFlag && !session.StartedByRegistration) {
        if (!session.EngineAcquired && session.WindowMode != MODE_STOP) {
            session.Device = call.Device;
            QxgmBeginVideoPlayback(adapter, source);
            session.StartedByPoll = 1;
        }
        info.PollActive = 1;
        FillWindow(adapter, session, &info);
        if (counting && session.WindowMode == MODE_UNCHANGED && session.WindowChanged)
            info.Mode = MODE_CHANGED;
        if (counting)
            QxgmControl(adapter)->VideoStartCounter++;
        if (info.Mode == MODE_CHANGED) {
            if (session.SurfaceWord)
                session.WindowState |= 1;
            info.State = session.WindowState;
            info.SecondState = session.SecondState;
            CopyGeometry(session, &info);
            if (counting) {
                if (WindowEmpty(session))
                    info.PollActive = 0;
                else if (session.WindowState == WINDOW_RECORDED)
                    session.WindowChanged = 0;
            }
        } else if (info.Mode == MODE_UNCHANGED) {
            if (session.WindowState != WINDOW_RECORDED)
                info.PollActive = 0;
            info.State = session.WindowState;
            CopyGeometry(session, &info);
        } else if (info.Mode == MODE_STOP) {
            QxgmEndVideoPlayback(adapter);
        }
    }
    memcpy(call.Output, &info, sizeof(info));
}

NTSTATUS Register(Call &call)
{
    QxgmAdapter *adapter = call.Adapter;
    QxgmVideoPlaybackState &session = Session(adapter);
    const HANDLE process = EscapeCurrentProcess();
    WindowInfo info;
    memcpy(&info, call.Output, sizeof(info));
    info.RegistrationActive = 0;
    NTSTATUS status = STATUS_SUCCESS;
    if (TwoSourcesDriven(adapter) || SecondTopologyFlag(adapter) || SourceCount(adapter) != 1 ||
        (session.ProcessId && session.ProcessId != process)) {
        status = STATUS_INVALID_PARAMETER;
    } else {
        session.CallerValue = info.CallerValue;
        if (call.Input && (!session.ProcessId || session.ProcessId == process)) {
            ULONG allowed = 0;
            const HANDLE allocation = QxgmWordAddress(Words(call.Input)[0]);
            if (call.Device && adapter->Ops.CheckDirectVideoSurface &&
                NT_SUCCESS(adapter->Ops.CheckDirectVideoSurface(call.Device, allocation, &allowed)) &&
                allowed && !session.ProcessId) {
                session.ProcessId = process;
                session.WindowState = 0;
                session.TrackingWord = 0;
            }
        }
        if (session.EngineAcquired && session.StartedByRegistration && session.ProcessId == process &&
            session.Device != call.Device)
            QxgmEndVideoPlayback(adapter);
        ULONG source;
        if (session.ProcessId == process && session.WindowState == WINDOW_RECORDED &&
            !session.PollSessionFlag && DeviceSource(call.Device, &source)) {
            if (!session.EngineAcquired) {
                session.Device = call.Device;
                session.StartedByRegistration = 1;
                QxgmBeginVideoPlayback(adapter, source);
            }
            info.RegistrationActive = 1;
            FillWindow(adapter, session, &info);
            if (session.WindowMode != MODE_STOP && session.WindowChanged && call.Command->InputSize) {
                info.Mode = MODE_CHANGED;
                session.WindowChanged = 0;
            }
            info.State = session.WindowState;
            CopyGeometry(session, &info);
        }
    }
    memcpy(call.Output, &info, sizeof(info));
    return status;
}

// ---- settings and stores ----

NTSTATUS DisplaySettings(Call &call)
{
    QxgmAdapter *adapter = call.Adapter;
    const QxgmVideoSettings &settings = QxgmControl(adapter)->VideoSettings;
    const bool two = TwoSourcesDriven(adapter);
    const ULONG inputSize = call.Input ? call.Command->InputSize : 0;
    // The overlay geometry record is written into the input: only when the
    // input holds all 112 bytes of it.
    auto layout = [&](ULONG mode) {
        if (adapter->Ops.FillOverlayGeometry && inputSize >= 112)
            adapter->Ops.FillOverlayGeometry(adapter, call.Input, mode);
    };
    if (call.Command->OutputSize == 0) {
        if (call.Input) {
            if (two)
                layout(1);
            layout(0);
        }
        return STATUS_SUCCESS;
    }
    const ULONG flag = settings.CinematicMode && SecondTopologyFlag(adapter) && !two &&
                               (adapter->Display.DisplayDevices & POST_PROCESSING_DEVICES)
                           ? 1
                           : 0;
    const ULONG answer[6] = {settings.TintoraColour,   settings.TintoraLevel,    settings.TintoraMode, flag,
                             settings.TonalAdjustment, settings.NonlinearScaling};
    memcpy(call.Output, answer, sizeof(answer));
    if (flag && inputSize >= (LAYOUT_WORD + 1) * 4 &&
        Words(call.Input)[LAYOUT_WORD] != Session(adapter).LayoutWord)
        layout(0);
    return STATUS_SUCCESS;
}

// The refresh of the source's current mode: its primary device's (1/100 Hz).
ULONG SourceRefresh(QxgmAdapter *adapter, ULONG source)
{
    if (source >= QXGM_SOURCE_COUNT)
        return 0;
    const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, adapter->Display.SourceDevices[source][0]);
    return record ? record->currentRefresh : 0;
}

VOID Cadence(Call &call)
{
    QxgmVideoPlaybackState &session = Session(call.Adapter);
    const PULONG in = Words(call.Input);
    const ULONG frames = in[0], rate = in[1];
    session.FrameCount = frames;
    session.FilmFlag = rate != 24;
    session.FrameRate = rate;
    session.RefreshWord = SourceRefresh(call.Adapter, session.Source);
    memset(session.CadenceTracking, 0, sizeof(session.CadenceTracking));
    const ULONGLONG depth = static_cast<ULONGLONG>(frames) + 3;
    session.QueueDepth = depth < 6 ? 6 : depth > 24 ? 24 : static_cast<ULONG>(depth);
    session.CadenceNext = in[2];
    session.CadenceLast = in[3] != 0;
    if (call.Adapter->Ops.SetVideoPacing)
        call.Adapter->Ops.SetVideoPacing(call.Adapter, rate, frames, in[3] != 0, session.RefreshWord);
    call.Adapter->Video.OverlayEngine = session.Engine;
}

ULONG PerformanceClass(const QxgmAdapter *adapter)
{
    const ULONG clock = adapter->Hw.InternalClock;
    return clock > 1000 ? 3 : clock > 875 ? 2 : clock > 675 ? 1 : 0;
}

VOID StreamRequest(Call &call)
{
    QxgmAdapter *adapter = call.Adapter;
    QxgmVideoStreams &streams = adapter->VideoStreams;
    const PULONG request = Words(call.Input);
    if (request[STREAM_SELECTOR] != 0xFFFFFFFF) {
        Session(adapter).StreamSelector = request[STREAM_SELECTOR];
        return;
    }
    const bool clocks = DynamicClocks(adapter) && !QxgmIsOemBoard(adapter->Hw);
    if (request[STREAM_OPERATION] == 1) {
        request[STREAM_SLOT] = 0xFFFFFFFF;
        for (ULONG slot = 0; slot < QXGM_VIDEO_STREAM_SLOTS; slot++) {
            if (streams.Slots[slot].Device)
                continue;
            request[STREAM_SLOT] = slot;
            streams.Slots[slot].Device = call.Device;
            if (++streams.Count == 1 && clocks)
                QxgmSetVideoClockMode(adapter, 1);
            break;
        }
        return;
    }
    const ULONG slot = request[STREAM_SLOT];
    if (slot >= QXGM_VIDEO_STREAM_SLOTS)
        return;
    QxgmVideoStreamSlot &entry = streams.Slots[slot];
    if (request[STREAM_OPERATION] == 2) {
        const bool owned = entry.Device != nullptr;
        entry.Device = nullptr;
        if (owned && streams.Count && --streams.Count == 0 && clocks)
            QxgmSetVideoClockMode(adapter, 0);
    }
    memcpy(entry.Words, request, 11 * sizeof(ULONG));
    entry.Words[STREAM_WORD] = request[STREAM_WORD];
    entry.Words[STREAM_OPERATION] = request[STREAM_OPERATION];
}

VOID CopyStreamTable(Call &call, ULONG bytes)
{
    UCHAR table[STREAM_TABLE_BYTES];
    for (ULONG slot = 0; slot < QXGM_VIDEO_STREAM_SLOTS; slot++)
        memcpy(table + slot * sizeof(call.Adapter->VideoStreams.Slots[slot].Words),
               call.Adapter->VideoStreams.Slots[slot].Words,
               sizeof(call.Adapter->VideoStreams.Slots[slot].Words));
    memcpy(call.Input, table, bytes);
}

VOID CopyList(Call &call, ULONG list)
{
    const QxgmVideoPlaybackState &session = Session(call.Adapter);
    const QxgmVideoListEntry *entries = list == 0 ? session.ListA : session.ListB;
    const ULONG *identifiers = session.ListBlock + 2 + list * QXGM_VIDEO_LIST_ENTRIES;
    const ULONG count = ListCount(session, list);
    for (ULONG i = 0; i < count; i++) {
        const ULONG row[6] = {identifiers[i],
                              entries[i].Value,
                              static_cast<ULONG>(entries[i].First),
                              static_cast<ULONG>(entries[i].First >> 32),
                              static_cast<ULONG>(entries[i].Second),
                              static_cast<ULONG>(entries[i].Second >> 32)};
        memcpy(call.Output + i * LIST_ENTRY_BYTES, row, sizeof(row));
    }
}

// The frame copy-out: rows of the captured frame into the caller's
// destination. The destination is probed for write over rows x pitch, a
// row must fit both pitches and every read stays inside the frame.
ULONG CopyFrame(Call &call)
{
    const QxgmVideoPlaybackState &session = Session(call.Adapter);
    if (!session.FrameBuffer)
        return 1;
    const PULONG request = Words(call.Input);
    const ULONG sourcePitch = request[2], destination = request[5], width = request[6];
    const ULONG destinationPitch = request[7], bitsPerPixel = request[8], rows = request[9];
    const ULONGLONG rowBytes = (static_cast<ULONGLONG>(width) * bitsPerPixel + 7) / 8;
    const ULONGLONG span = static_cast<ULONGLONG>(rows) * destinationPitch;
    const ULONGLONG frameSpan = static_cast<ULONGLONG>(rows) * sourcePitch;
    if (rowBytes > destinationPitch || rowBytes > sourcePitch || span > QXGM_MAX_CAPTURE_SIZE ||
        frameSpan > session.FrameBufferSize)
        return 1;
    if (rows == 0)
        return 0;
    if (!NT_SUCCESS(QxgmProbeUserBuffer(destination, static_cast<ULONG>(span), true)))
        return 1;
    for (ULONG row = 0; row < rows; row++)
        memcpy(QxgmWordAddress(destination + row * destinationPitch), session.FrameBuffer + row * sourcePitch,
               static_cast<size_t>(rowBytes));
    return 0;
}

NTSTATUS Run(Call &call)
{
    QxgmAdapter *adapter = call.Adapter;
    QxgmVideoEscape &command = *call.Command;
    QxgmVideoPlaybackState &session = Session(adapter);
    switch (command.Command) {
    case 3:
        return DisplaySettings(call);
    case 4:
        return adapter->Ops.AcquireVideoEngine ? adapter->Ops.AcquireVideoEngine(adapter, 1)
                                               : STATUS_INSUFFICIENT_RESOURCES;
    case 5:
        if (adapter->Ops.ReleaseVideoEngine)
            adapter->Ops.ReleaseVideoEngine(adapter, 1);
        return STATUS_SUCCESS;
    case 6:
        if (command.Argument1 < 2)
            session.VideoFormat[command.Argument1] = command.Argument2;
        return STATUS_SUCCESS;
    case 7:
        if (!session.Command7Owner)
            session.Command7Owner = EscapeCurrentProcess();
        else if (session.Command7Owner != EscapeCurrentProcess())
            command.OutputBuffer = 1;
        return STATUS_SUCCESS;
    case 8:
        memcpy(session.Mailbox, call.Input, sizeof(session.Mailbox));
        return STATUS_SUCCESS;
    case 9:
        memcpy(call.Output, session.Mailbox, sizeof(session.Mailbox));
        return STATUS_SUCCESS;
    case 13:
        Poll(call);
        return STATUS_SUCCESS;
    case 17:
        if (call.Device && adapter->Ops.AllowDeviceSharing)
            adapter->Ops.AllowDeviceSharing(call.Device);
        return STATUS_SUCCESS;
    case 18:
        Words(call.Output)[0] = static_cast<ULONG>(call.Device && adapter->Ops.ShareDeviceAllocations
                                                       ? adapter->Ops.ShareDeviceAllocations(call.Device)
                                                       : STATUS_INVALID_PARAMETER);
        return STATUS_SUCCESS;
    case 19: {
        ULONG marked = 0;
        if (call.Device && adapter->Ops.IsAllocationShared)
            adapter->Ops.IsAllocationShared(call.Device, QxgmWordAddress(Words(call.Input)[0]), &marked);
        Words(call.Output)[0] = marked ? 1 : 0;
        return STATUS_SUCCESS;
    }
    case 20:
        command.OutputBuffer = QxgmReadRegisterAt(adapter, REG_OVERLAY_A);
        command.Result1 = QxgmReadRegisterAt(adapter, REG_OVERLAY_B);
        return STATUS_SUCCESS;
    case 21:
        Cadence(call);
        return STATUS_SUCCESS;
    case 23:
        if (call.Output)
            Words(call.Output)[0] = PerformanceClass(adapter);
        return STATUS_SUCCESS;
    case 24:
        StreamRequest(call);
        return STATUS_SUCCESS;
    case 25:
        if (call.Input)
            CopyStreamTable(call, command.OutputSize < STREAM_TABLE_BYTES ? command.OutputSize
                                                                          : STREAM_TABLE_BYTES);
        return STATUS_SUCCESS;
    case 26:
        memcpy(call.Output, session.ListBlock, sizeof(session.ListBlock));
        return STATUS_SUCCESS;
    case 28:
        memcpy(session.Block, call.Input, sizeof(session.Block));
        return STATUS_SUCCESS;
    case 29:
        memcpy(call.Output, session.Block, sizeof(session.Block));
        return STATUS_SUCCESS;
    case 30:
    case 32:
        Words(call.Output)[0] = session.ListBlock[command.Command == 30 ? 0 : 1];
        return STATUS_SUCCESS;
    case 31:
    case 33:
        CopyList(call, command.Command == 31 ? 0 : 1);
        return STATUS_SUCCESS;
    case 34:
        memcpy(call.Output, session.ListBlock, 8);
        return STATUS_SUCCESS;
    case 35:
        Words(call.Output)[0] = CopyFrame(call);
        return STATUS_SUCCESS;
    case 36:
        memcpy(call.Output, session.SmallBlock, sizeof(session.SmallBlock));
        return STATUS_SUCCESS;
    case 39:
        return Register(call);
    default: // 10, 11, 12, 14, 15, 16, 37, 38
        return STATUS_SUCCESS;
    }
}

} // namespace

VOID QxgmBeginVideoPlayback(QxgmAdapter *adapter, ULONG source)
{
    QxgmVideoPlaybackState &session = Session(adapter);
    const ULONG engine = TwoSourcesDriven(adapter) ? source : 0;
    session.Source = source;
    session.Engine = engine;
    session.HighFrameRate = 0;
    if (adapter->Ops.AcquireVideoEngine && NT_SUCCESS(adapter->Ops.AcquireVideoEngine(adapter, engine))) {
        session.EngineAcquired = 1;
        if (DynamicClocks(adapter))
            QxgmSetVideoClockMode(adapter, 1);
    }
    session.Active = 1;
}

VOID QxgmEndVideoPlayback(QxgmAdapter *adapter)
{
    QxgmVideoPlaybackState &session = Session(adapter);
    session.WindowState = 0;
    session.ProcessId = nullptr;
    session.Device = nullptr;
    session.WindowChanged = 0;
    session.StartedByPoll = session.StartedByRegistration = 0;
    session.PollSessionFlag = 0;
    session.TrackingWord = 0;
    session.CallerValue = 0;
    session.HighFrameRate = 0;
    if (session.EngineAcquired) {
        session.EngineAcquired = 0;
        if (adapter->Ops.ReleaseVideoEngine)
            adapter->Ops.ReleaseVideoEngine(adapter, session.Engine);
        if (DynamicClocks(adapter))
            QxgmSetVideoClockMode(adapter, 0);
    }
    session.Active = 0;
}

NTSTATUS QxgmVideoEscapeCommand(QxgmAdapter *adapter, const DXGKARG_ESCAPE *escape, QxgmVideoEscape *command)
{
    if (!KnownCommand(command->Command))
        return STATUS_INVALID_PARAMETER;
    if (!SizesMatch(*command))
        return STATUS_GRAPHICS_DRIVER_MISMATCH;
    auto *device = static_cast<QxgmDevice *>(escape->hDevice);
    if (device && device->Adapter != adapter)
        return STATUS_INVALID_PARAMETER;

    const Areas areas = AreasOf(adapter, *command);
    QxgmCapturedBuffer input, output;
    if (!NT_SUCCESS(
            QxgmCaptureUserBuffer(&input, command->InputBuffer, areas.InputBytes, areas.InputWritten)))
        return STATUS_INVALID_PARAMETER;
    if (!NT_SUCCESS(QxgmCaptureUserBuffer(&output, command->OutputBuffer, areas.OutputBytes, true))) {
        QxgmReleaseUserBuffer(&input);
        return STATUS_INVALID_PARAMETER;
    }
    Call call = {adapter, device, command, input.Kernel, output.Kernel};
    QxgmControlState *control = QxgmControl(adapter);
    KeWaitForSingleObject(&control->SessionLock, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = Run(call);
    KeReleaseMutex(&control->SessionLock, FALSE);
    const bool returned =
        NT_SUCCESS(QxgmReturnUserBuffer(&input)) && NT_SUCCESS(QxgmReturnUserBuffer(&output));
    QxgmReleaseUserBuffer(&output);
    QxgmReleaseUserBuffer(&input);
    return returned || !NT_SUCCESS(status) ? status : STATUS_INVALID_PARAMETER;
}
