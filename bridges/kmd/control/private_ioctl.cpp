// The private I/O control dispatcher: every request, from the graphics
// kernel's I/O request DDI or from the utility path, runs under the
// adapter's mode mutex, so it never runs beside the VidPN, child-status,
// mode-list and polling work; the mutex is recursive, so a path that holds
// it already (a commit that sets the source mode through the dispatcher)
// goes on. A few codes are served here; the rest go to
// the TV, device-attribute and display-option families.
#include "control/control.h"
#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/handle_table.h"

#include <cstring>

namespace
{

constexpr ULONG MODE_INFO_SIZE = 80;
constexpr ULONG VIDEO_PARAMETERS_SIZE = 356;
// The request's fields the video-parameters handlers read: the GUID up to
// the contrast word.
constexpr ULONG VIDEO_PARAMETERS_READ = 80;
constexpr ULONG SOURCE_MODE_REQUEST_SIZE = 88;
// The largest width or height of a mode, and the refresh range of a timing
// (1/100 Hz).
constexpr ULONG MAX_MODE_SIZE = 8191;
constexpr ULONG MIN_MODE_REFRESH = 1000, MAX_MODE_REFRESH = 30000;
constexpr ULONG PAGE_RECORD_SIZE = 36;
constexpr ULONG APERTURE_RECORD_SIZE = 32;
constexpr ULONG USER_BUFFER_RECORD_SIZE = 24;
// Pages one request may allocate for a caller (16 MB).
constexpr ULONG MAX_CALLER_PAGES = 4096;

// {02C62061-1097-11d1-920F-00A024DF156E}
const GUID kVideoParametersGuid = {
    0x02C62061, 0x1097, 0x11d1, {0x92, 0x0F, 0x00, 0xA0, 0x24, 0xDF, 0x15, 0x6E}};

ULONG InputDword(const QxgmPrivateRequest *request, ULONG index)
{
    ULONG value;
    memcpy(&value, static_cast<const UCHAR *>(request->InputBuffer) + 4 * index, 4);
    return value;
}

VOID SetOutputDword(QxgmPrivateRequest *request, ULONG index, ULONG value)
{
    memcpy(static_cast<UCHAR *>(request->OutputBuffer) + 4 * index, &value, 4);
}

bool IsTvFamily(ULONG code)
{
    switch (code) {
    case 0x23241C:
    case 0x232420:
    case 0x23242C:
    case 0x232430:
    case 0x232444:
    case 0x232448:
    case 0x232614:
    case 0x232618:
    case 0x2326A4:
        return true;
    }
    auto inStepRange = [code](ULONG first, ULONG last) {
        return code >= first && code <= last && (code - first) % 4 == 0;
    };
    return inStepRange(0x232450, 0x232464) || inStepRange(0x232480, 0x2324CC) ||
           inStepRange(0x232550, 0x232574) || inStepRange(0x232680, 0x23269C);
}

bool IsAttributeFamily(ULONG code)
{
    switch (code) {
    case 0x232C34:
    case 0x232C38:
    case 0x232C3C:
    case 0x232C5C:
    case 0x232C60:
    case 0x232C64:
    case 0x232CAC:
    case 0x232CB0:
    case 0x232D1C:
        return true;
    }
    return false;
}

ULONG VideoParameters(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG *information)
{
    if (request->OutputBufferLength < VIDEO_PARAMETERS_SIZE)
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    *information = VIDEO_PARAMETERS_SIZE;
    // Every field the handlers read must lie inside the input.
    if (request->InputBufferLength < VIDEO_PARAMETERS_READ)
        return QXGM_ERROR_INVALID_PARAMETER;
    GUID guid;
    memcpy(&guid, request->InputBuffer, sizeof(guid));
    if (!(guid == kVideoParametersGuid))
        return QXGM_ERROR_INVALID_PARAMETER;
    switch (InputDword(request, 5)) {
    case 1:
        return QxgmGetVideoParameters(adapter, request->InputBuffer, request->InputBufferLength,
                                      request->OutputBuffer, request->OutputBufferLength);
    case 2:
        return QxgmSetVideoParameters(adapter, request->InputBuffer, request->InputBufferLength,
                                      request->OutputBuffer, request->OutputBufferLength);
    }
    return QXGM_ERROR_INVALID_PARAMETER;
}

ULONG QueryAvailModes(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG viewIndex, ULONG *information)
{
    ULONG source = QxgmViewSource(adapter, viewIndex);
    ULONGLONG count = QxgmCountSourceModes(adapter, source);
    if (request->OutputBufferLength < count * MODE_INFO_SIZE)
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    QxgmEnumSourceModes(adapter, source, request->OutputBuffer);
    *information = static_cast<ULONG>(count * MODE_INFO_SIZE);
    return QXGM_ERROR_SUCCESS;
}

ULONG QueryNumAvailModes(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG viewIndex,
                         ULONG *information)
{
    if (request->OutputBufferLength < 8)
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    *information = 8;
    ULONG source = QxgmViewSource(adapter, viewIndex);
    ULONG count = QxgmCountSourceModes(adapter, source);
    if (count == 0) {
        QxgmRebuildSourceModeLists(adapter, source);
        count = QxgmCountSourceModes(adapter, source);
    }
    SetOutputDword(request, 0, count);
    SetOutputDword(request, 1, MODE_INFO_SIZE);
    return QXGM_ERROR_SUCCESS;
}

ULONG SetCurrentMode(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG viewIndex)
{
    if (request->InputBufferLength < SOURCE_MODE_REQUEST_SIZE)
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    ULONG mode[SOURCE_MODE_REQUEST_SIZE / 4];
    memcpy(mode, request->InputBuffer, sizeof(mode));
    mode[7] = viewIndex;
    // The record comes from the caller: a size no IGA can scan out or a
    // refresh outside what any timing has never reaches the mode set.
    const ULONG width = mode[2], height = mode[3], refresh = mode[5];
    if (width == 0 || width > MAX_MODE_SIZE || height == 0 || height > MAX_MODE_SIZE ||
        (refresh != 0 && (refresh < MIN_MODE_REFRESH || refresh > MAX_MODE_REFRESH)))
        return QXGM_ERROR_INVALID_PARAMETER;
    if (!QxgmSetSourceMode(adapter, mode, 1))
        return QXGM_ERROR_INVALID_PARAMETER;
    if (QxgmOsVersion(adapter) > 0x500 && viewIndex == 1 && QxgmSourceBitsPerPixel(adapter, 1) == 8)
        QxgmDisableGamma(adapter, 1);
    return QXGM_ERROR_SUCCESS;
}

ULONG GetClock(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG *information)
{
    if (request->InputBufferLength < 4 || request->OutputBufferLength < 4)
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    ULONG kind = InputDword(request, 0);
    ULONG type = kind == 2 ? 4 : kind == 4 ? 5 : 0;
    ULONG value = 0;
    if (QxgmVbiosGetClock(adapter, type, &value) != 0)
        return QXGM_ERROR_INVALID_PARAMETER;
    SetOutputDword(request, 0, value);
    *information = 4;
    return QXGM_ERROR_SUCCESS;
}

// The largest clock in MHz whose BIOS value (x 10,000) fits 32 bits.
constexpr ULONG kMaxClockMhz = 0xFFFFFFFF / 10000;

ULONG SetClock(QxgmAdapter *adapter, QxgmPrivateRequest *request)
{
    if (request->InputBufferLength < 8)
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    ULONG kind = InputDword(request, 0);
    ULONG value = InputDword(request, 1);
    ULONG type = 0;
    if (kind == 1 && value == 0xFFFFFFFF)
        value = QxgmDefaultMemoryClock(adapter);
    if (kind == 2) {
        type = 4;
        if (value == 0xFFFFFFFF)
            value = QxgmDefaultEngineClock(adapter);
    }
    if (kind == 4)
        type = 5;
    // Clocks are the adapter's: only a process with a device on it sets
    // one, and never to a value the BIOS scale cannot hold.
    if (!QxgmProcessOwnsDevice(adapter, PsGetCurrentProcessId()) || value > kMaxClockMhz)
        return QXGM_ERROR_INVALID_PARAMETER;
    QxgmVbiosSetClock(adapter, type, value * 10000);
    return QXGM_ERROR_SUCCESS;
}

ULONG CapabilityWords(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG *information)
{
    if (!request->OutputBuffer || request->OutputBufferLength < 4)
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    memset(request->OutputBuffer, 0, request->OutputBufferLength);
    ULONG word0;
    if (QxgmOsVersion(adapter) < 0x600)
        word0 = 0x4004000;
    else
        word0 = adapter->Hw.HybridPeer ? 0x405002F : 0x404000F; // type 255 was asked
    if (QxgmAdapterFlags(adapter) & QXGM_AF_CLONEVIEW_ROTATION)
        word0 |= 0x2000000;
    SetOutputDword(request, 0, word0);
    if (request->OutputBufferLength >= 8) {
        ULONG present = 0;
        if (QxgmRegistryValueExists(adapter, u"QxGDW_SPANMODE_SUPPORT"))
            present = 0x400;
        SetOutputDword(request, 1, present);
    }
    *information = request->OutputBufferLength;
    return QXGM_ERROR_SUCCESS;
}

} // namespace

BOOLEAN QxgmDispatchPrivateIoctl(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG viewIndex)
{
    const BOOLEAN locked = QxgmAcquireModeMutex(adapter, TRUE);

    ULONG status = QXGM_ERROR_SUCCESS;
    ULONG information = request->StatusBlock->Information;
    switch (request->IoControlCode) {
    case 0x230020:
        status = VideoParameters(adapter, request, &information);
        break;
    case 0x230400:
        information = 0;
        status = QueryAvailModes(adapter, request, viewIndex, &information);
        break;
    case 0x230404:
        information = 0;
        status = QueryNumAvailModes(adapter, request, viewIndex, &information);
        break;
    case 0x23040C:
        status = SetCurrentMode(adapter, request, viewIndex);
        break;
    case 0x230450:
    case 0x230468:
        status = QXGM_ERROR_INVALID_FUNCTION;
        break;
    case 0x232014:
        status = GetClock(adapter, request, &information);
        break;
    case 0x232024:
        if (QxgmDisplayCaps(adapter) & 0x100000)
            QxgmProgramGamma(adapter, viewIndex);
        else
            status = QXGM_ERROR_INVALID_PARAMETER;
        break;
    case 0x232060:
        information = request->OutputBufferLength;
        status = QxgmHandleGammaRequest(adapter, viewIndex, request->InputBuffer, request->InputBufferLength,
                                        request->OutputBuffer, request->OutputBufferLength);
        break;
    case 0x23208C:
        status = SetClock(adapter, request);
        break;
    case 0x2320A4:
        if (request->InputBufferLength < 8)
            status = QXGM_ERROR_INSUFFICIENT_BUFFER;
        else if (!QxgmTvEncoderWrite(adapter, InputDword(request, 0), InputDword(request, 1)))
            status = QXGM_ERROR_INVALID_PARAMETER;
        break;
    case 0x2320A8:
        // The setting type is read from the input, so it must hold one.
        if (request->OutputBufferLength < 4 || request->InputBufferLength < 4) {
            status = QXGM_ERROR_INSUFFICIENT_BUFFER;
        } else {
            ULONG value = 0;
            if (QxgmGetTypedSetting(adapter, InputDword(request, 0), &value)) {
                SetOutputDword(request, 0, value);
                information = 4;
            } else {
                status = QXGM_ERROR_INVALID_PARAMETER;
            }
        }
        break;
    case 0x2320AC:
        if (request->InputBufferLength < 8)
            status = QXGM_ERROR_INSUFFICIENT_BUFFER;
        else if (!QxgmSetTypedSetting(adapter, InputDword(request, 0), InputDword(request, 1)))
            status = QXGM_ERROR_INVALID_PARAMETER;
        break;
    case 0x2320D4:
    case 0x2320D8:
        if (request->InputBufferLength != PAGE_RECORD_SIZE ||
            request->OutputBufferLength < PAGE_RECORD_SIZE || !request->InputBuffer ||
            !request->OutputBuffer) {
            status = QXGM_ERROR_INSUFFICIENT_BUFFER;
            break;
        }
        information = PAGE_RECORD_SIZE;
        status = request->IoControlCode == 0x2320D4
                     ? QxgmCallerPagesAllocate(adapter, request, MAX_CALLER_PAGES)
                     : QxgmCallerPagesFree(adapter, request);
        break;
    case 0x2320DC:
    case 0x2320E0:
        if (request->InputBufferLength != APERTURE_RECORD_SIZE ||
            request->OutputBufferLength < APERTURE_RECORD_SIZE || !request->InputBuffer ||
            !request->OutputBuffer) {
            status = QXGM_ERROR_INSUFFICIENT_BUFFER;
            break;
        }
        information = APERTURE_RECORD_SIZE;
        status = request->IoControlCode == 0x2320DC ? QxgmCallerApertureMap(adapter, request)
                                                    : QxgmCallerApertureUnmap(adapter, request);
        break;
    case 0x2325E0:
        if (request->InputBufferLength != 20 || request->OutputBufferLength != USER_BUFFER_RECORD_SIZE ||
            !request->OutputBuffer) {
            status = QXGM_ERROR_INSUFFICIENT_BUFFER;
            break;
        }
        status = QxgmCallerBufferMap(adapter, request, &information);
        break;
    case 0x2325E4:
        if (request->InputBufferLength != USER_BUFFER_RECORD_SIZE || !request->InputBuffer) {
            status = QXGM_ERROR_INSUFFICIENT_BUFFER;
            break;
        }
        information = 0;
        status = QxgmCallerBufferUnmap(adapter, request);
        break;
    case 0x2326A0:
        status = CapabilityWords(adapter, request, &information);
        break;
    case 0x232C10:
    case 0x232C14:
    case 0x232C18:
    case 0x232C1C:
    case 0x232C20:
    case 0x232C24:
    case 0x232C28:
    case 0x232C2C:
        QxgmFormatRequest(adapter, request, viewIndex, &status);
        information = request->StatusBlock->Information;
        break;
    case 0x232C40:
    case 0x232C44:
    case 0x232C48:
    case 0x232C4C:
    case 0x232C50:
    case 0x232C68:
        QxgmCustomSizeRequest(adapter, request, viewIndex, &status);
        information = request->StatusBlock->Information;
        break;
    case 0x2326A8:
    case 0x232CC0:
    case 0x232CC4:
        status = QxgmDisplayConfigRequest(adapter, request);
        information = request->StatusBlock->Information;
        break;
    case 0x232D20:
    case 0x232D24:
    case 0x232D28:
        QxgmSpanModeRequest(adapter, request, viewIndex, &status);
        information = request->StatusBlock->Information;
        break;
    case 0x232638:
        if (request->InputBufferLength < 28 || request->OutputBufferLength < 28)
            status = QXGM_ERROR_INSUFFICIENT_BUFFER;
        else if (!QueryVidPnTargetModeSet(adapter, request->InputBuffer, request->InputBufferLength,
                                          request->OutputBuffer, request->OutputBufferLength, &information))
            status = QXGM_ERROR_INVALID_PARAMETER;
        break;
    default:
        request->StatusBlock->Information = information;
        if (IsTvFamily(request->IoControlCode))
            QxgmTvIoctl(adapter, request, viewIndex, &status);
        else if (IsAttributeFamily(request->IoControlCode))
            QxgmDeviceAttributeIoctl(adapter, request, viewIndex, &status);
        else
            QxgmDisplayOptionIoctl(adapter, request, viewIndex, &status);
        information = request->StatusBlock->Information;
        break;
    }

    if (locked)
        QxgmReleaseModeMutex(adapter);
    request->StatusBlock->Information = information;
    request->StatusBlock->Status = status;
    return TRUE;
}

NTSTATUS APIENTRY DxgkDdiDispatchIoRequest(const PVOID MiniportDeviceContext, ULONG VidPnSourceId,
                                           PVIDEO_REQUEST_PACKET VideoRequestPacket)
{
    auto adapter = static_cast<QxgmAdapter *>(MiniportDeviceContext);
    if (!adapter || !VideoRequestPacket || !VideoRequestPacket->StatusBlock)
        return STATUS_INVALID_PARAMETER;
    QxgmPostCode(adapter, 21);
    QxgmStatusBlock statusBlock = {};
    QxgmPrivateRequest request = {};
    request.IoControlCode = VideoRequestPacket->IoControlCode;
    request.StatusBlock = &statusBlock;
    // A length without a buffer counts as no buffer, so no handler reads
    // through a null pointer.
    request.InputBuffer = VideoRequestPacket->InputBuffer;
    request.InputBufferLength = request.InputBuffer ? VideoRequestPacket->InputBufferLength : 0;
    request.OutputBuffer = VideoRequestPacket->OutputBuffer;
    request.OutputBufferLength = request.OutputBuffer ? VideoRequestPacket->OutputBufferLength : 0;
    QxgmDispatchPrivateIoctl(adapter, &request, 0);
    VideoRequestPacket->StatusBlock->Status = static_cast<NTSTATUS>(statusBlock.Status);
    VideoRequestPacket->StatusBlock->Information = statusBlock.Information;
    QxgmPostCode(adapter, 23);
    return STATUS_SUCCESS;
}
