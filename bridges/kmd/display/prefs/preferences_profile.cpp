// The display settings the driver writes outside its own key: the
// adapter's video key path, the hardware-profile settings of the first
// boot after installation, and the operating system's configuration preset
// of the dual-panel board.
#include <cstring>
#include <initializer_list>

#include "core/adapter.h"
#include "display/display.h"
#include "display/display_start.h"
#include "display/modes/mode_lists.h"
#include "display/prefs/preferences.h"
#include "services/services.h"

namespace
{

constexpr ULONG kPathChars = QXGM_VIDEO_KEY_CHARS;

// A bounded wide path: appends fail (and mark the path cut) when they do
// not fit.
struct Path {
    WCHAR text[kPathChars];
    ULONG length = 0;
    bool cut = false;
    Path() { text[0] = 0; }
    Path &operator+=(PCWSTR more)
    {
        for (; *more; more++) {
            if (length + 1 >= kPathChars) {
                cut = true;
                break;
            }
            text[length++] = *more;
        }
        text[length] = 0;
        return *this;
    }
    Path &Append(PCWSTR more, ULONG chars)
    {
        for (ULONG i = 0; i < chars && more[i]; i++) {
            const WCHAR one[2] = {more[i], 0};
            *this += one;
        }
        return *this;
    }
};

void Attributes(OBJECT_ATTRIBUTES *attributes, UNICODE_STRING *name, PCWSTR path, HANDLE root = nullptr)
{
    RtlInitUnicodeString(name, path);
    InitializeObjectAttributes(attributes, name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
}

// A REG_SZ value of a key, without its terminator, into out.
bool ReadString(PCWSTR keyPath, PCWSTR valueName, Path *out)
{
    OBJECT_ATTRIBUTES attributes;
    UNICODE_STRING name;
    Attributes(&attributes, &name, keyPath);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes)))
        return false;
    UNICODE_STRING value;
    RtlInitUnicodeString(&value, valueName);
    ULONG needed = 0;
    NTSTATUS status = ZwQueryValueKey(key, &value, KeyValuePartialInformation, nullptr, 0, &needed);
    auto *info = needed
                     ? static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(QxgmAllocatePool(1, needed, QXGM_POOL_TAG))
                     : nullptr;
    if (info)
        status = ZwQueryValueKey(key, &value, KeyValuePartialInformation, info, needed, &needed);
    ZwClose(key);
    if (!info)
        return false;
    const bool text = NT_SUCCESS(status) && (info->Type == REG_SZ || info->Type == REG_EXPAND_SZ);
    if (text)
        out->Append(reinterpret_cast<PCWSTR>(info->Data), info->DataLength / sizeof(WCHAR));
    QxgmFreePool(info);
    return text;
}

// Keys and values of the preset, created with full access; each step
// answers false at the first key or value that fails.
class Writer
{
  public:
    explicit Writer(PCWSTR path, HANDLE root = nullptr)
    {
        OBJECT_ATTRIBUTES attributes;
        UNICODE_STRING name;
        Attributes(&attributes, &name, path, root);
        ok_ = NT_SUCCESS(
            ZwCreateKey(&key_, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr));
    }
    ~Writer()
    {
        if (key_)
            ZwClose(key_);
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    HANDLE Key() const { return key_; }
    bool Ok() const { return ok_; }
    Writer &Dword(PCWSTR name, ULONG value) { return Set(name, REG_DWORD, &value, sizeof value); }
    Writer &Qword(PCWSTR name, ULONGLONG value) { return Set(name, REG_QWORD, &value, sizeof value); }
    Writer &String(PCWSTR name, PCWSTR text)
    {
        return Set(name, REG_SZ, const_cast<PWSTR>(text),
                   static_cast<ULONG>((QxgmWideLength(text) + 1) * sizeof(WCHAR)));
    }

  private:
    Writer &Set(PCWSTR name, ULONG type, PVOID data, ULONG size)
    {
        if (!ok_)
            return *this;
        UNICODE_STRING value;
        RtlInitUnicodeString(&value, name);
        ok_ = NT_SUCCESS(ZwSetValueKey(key_, &value, 0, type, data, size));
        return *this;
    }
    HANDLE key_ = nullptr;
    bool ok_ = false;
};

void Concat(PWSTR out, ULONG capacity, std::initializer_list<PCWSTR> parts)
{
    ULONG used = 0;
    for (PCWSTR part : parts)
        for (; *part && used + 1 < capacity; part++)
            out[used++] = *part;
    out[used] = 0;
}

struct PresetTarget {
    ULONG width, height, hsync, pixelRate;
};

bool WriteTarget(HANDLE parent, PCWSTR name, const PresetTarget &t)
{
    Writer target(name, parent);
    target.Dword(u"Flags", 0x0101FF87)
        .Dword(u"VideoStandard", 255)
        .Dword(u"ActiveSize.cx", t.width)
        .Dword(u"ActiveSize.cy", t.height)
        .Dword(u"VSyncFreq.Numerator", 60000)
        .Dword(u"VSyncFreq.Denominator", 1000)
        .Dword(u"HSyncFreq.Numerator", t.hsync)
        .Dword(u"HSyncFreq.Denominator", 1000)
        .Dword(u"PixelRate", t.pixelRate)
        .Dword(u"ScanlineOrdering", 1)
        .Dword(u"Scaling", 3)
        .Dword(u"Rotation", 1);
    return target.Ok();
}

} // namespace

NTSTATUS QxgmBuildVideoKeyPath(QxgmAdapter *adapter)
{
    PWSTR stored = adapter->Display.Modes.videoKeyPath;
    stored[0] = 0;
    Path instance;
    if (!ReadString(u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\QxDDX\\Enum", u"0",
                    &instance))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    Path parameters;
    parameters += u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\";
    parameters += instance.text;
    parameters += u"\\Device Parameters";
    Path videoId;
    if (parameters.cut || !ReadString(parameters.text, u"VideoID", &videoId))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    Path path;
    path += u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Video\\";
    path += videoId.text;
    path += u"\\0000";
    std::memcpy(stored, path.text, (path.length + 1) * sizeof(WCHAR));
    return path.cut || videoId.cut || instance.cut ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

VOID QxgmApplyConfigurationPreset(QxgmAdapter *)
{
    WCHAR lcd[32], lcd2[32];
    QxgmEdidMonitorId(QxgmBuiltInLcdEdid, sizeof QxgmBuiltInLcdEdid, lcd, 32);
    QxgmEdidMonitorId(QxgmBuiltInLcd2Edid, sizeof QxgmBuiltInLcd2Edid, lcd2, 32);
    WCHAR set[80], connectivitySet[80], name[200];

    Concat(set, 80, {lcd, u"*", lcd2});
    Concat(name, 200,
           {u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers\\Configuration\\", set,
            u"^", QXGM_PRESET_CONFIGURATION_HASH});
    {
        Writer configuration(name);
        configuration.String(u"SetId", set).Qword(u"Timestamp", QXGM_PRESET_TIMESTAMP);
        if (!configuration.Ok())
            return;
        Writer view(u"00", configuration.Key());
        view.Dword(u"PrimSurfSize.cx", 1366)
            .Dword(u"PrimSurfSize.cy", 768)
            .Dword(u"Stride", 5464)
            .Dword(u"PixelFormat", 21)
            .Dword(u"ColorBasis", 2)
            .Dword(u"Position.cx", 0)
            .Dword(u"Position.cy", 0);
        if (!view.Ok() || !WriteTarget(view.Key(), u"00", {1366, 768, 47699999, 85860000}) ||
            !WriteTarget(view.Key(), u"01", {1024, 600, 37320000, 48963840}))
            return;
    }

    Concat(connectivitySet, 80, {lcd, u"^", lcd2});
    Concat(name, 200,
           {u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers\\Connectivity\\",
            connectivitySet, u"^", QXGM_PRESET_CONNECTIVITY_HASH});
    Writer connectivity(name);
    connectivity.String(u"SetId", connectivitySet)
        .String(u"Recent", set)
        .String(u"Clone", set)
        .String(u"External", lcd2)
        .String(u"Internal", lcd);
}

// ---- Hardware-profile settings of the first boot ----

namespace
{

// One view of the profile: the device's default mode on the desktop or off
// it.
struct ProfileView {
    ULONG toDesktop, width, height;
};

VOID WriteView(HANDLE key, const ProfileView &view)
{
    static const PCWSTR kZero[] = {u"Attach.RelativeX", u"Attach.RelativeY", u"DefaultSettings.FixedOutput",
                                   u"DefaultSettings.Flags", u"DefaultSettings.Orientation"};
    auto set = [&](PCWSTR name, ULONG value) {
        UNICODE_STRING valueName;
        RtlInitUnicodeString(&valueName, name);
        ZwSetValueKey(key, &valueName, 0, REG_DWORD, &value, sizeof value);
    };
    for (PCWSTR name : kZero)
        set(name, 0);
    set(u"Attach.ToDesktop", view.toDesktop);
    set(u"DefaultSettings.BitsPerPel", 32);
    set(u"DefaultSettings.VRefresh", 60);
    set(u"DefaultSettings.XResolution", view.width);
    set(u"DefaultSettings.YResolution", view.height);
}

// Opens the key, or creates it below its parent (cut at "\Mon", else at
// "\000").
HANDLE OpenOrCreateProfileKey(Path &path)
{
    OBJECT_ATTRIBUTES attributes;
    UNICODE_STRING name;
    Attributes(&attributes, &name, path.text);
    HANDLE key = nullptr;
    if (NT_SUCCESS(ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes)))
        return key;
    const ULONG cut = [&]() -> ULONG {
        for (PCWSTR tag : {u"\\Mon", u"\\000"}) {
            const ULONG n = static_cast<ULONG>(QxgmWideLength(tag));
            for (ULONG i = 0; i + n <= path.length; i++)
                if (std::memcmp(path.text + i, tag, n * sizeof(WCHAR)) == 0)
                    return i;
        }
        return 0;
    }();
    if (cut == 0)
        return nullptr;
    Path parent;
    parent.Append(path.text, cut);
    Attributes(&attributes, &name, parent.text);
    HANDLE parentKey = nullptr;
    if (!NT_SUCCESS(ZwCreateKey(&parentKey, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                nullptr)))
        return nullptr;
    ZwClose(parentKey);
    Attributes(&attributes, &name, path.text);
    if (!NT_SUCCESS(
            ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr)))
        return nullptr;
    return key;
}

VOID WriteProfileView(QxgmAdapter *adapter, ULONG viewIndex, ULONG device, ULONG toDesktop)
{
    PCWSTR stored = adapter->Display.Modes.videoKeyPath;
    const ULONG length = static_cast<ULONG>(QxgmWideLength(stored));
    static const WCHAR kVideo[] = u"Video";
    const ULONG tag = 5;
    ULONG at = 0;
    while (at + tag <= length && std::memcmp(stored + at, kVideo, tag * sizeof(WCHAR)) != 0)
        at++;
    if (at + tag > length)
        return;
    Path path;
    path += u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\System\\"
            u"CurrentControlSet\\Control\\VIDEO";
    path += stored + at + tag;
    if (path.cut || path.length == 0)
        return;
    if (viewIndex == 1)
        path.text[path.length - 1] = u'1';
    ULONG mode[3] = {};
    QxgmGetDefaultDeviceMode(adapter, device, mode);
    const ProfileView view = {toDesktop, mode[0], mode[1]};
    HANDLE key = OpenOrCreateProfileKey(path);
    if (!key)
        return;
    WriteView(key, view);
    alignas(8) UCHAR buffer[sizeof(KEY_BASIC_INFORMATION) + 256 * sizeof(WCHAR)];
    for (ULONG index = 0;; index++) {
        ULONG needed = 0;
        if (!NT_SUCCESS(ZwEnumerateKey(key, index, KeyBasicInformation, buffer, sizeof buffer, &needed)))
            break;
        auto *info = reinterpret_cast<PKEY_BASIC_INFORMATION>(buffer);
        Path subkey;
        subkey.Append(info->Name, info->NameLength / sizeof(WCHAR));
        OBJECT_ATTRIBUTES attributes;
        UNICODE_STRING name;
        Attributes(&attributes, &name, subkey.text, key);
        HANDLE child = nullptr;
        if (NT_SUCCESS(ZwOpenKey(&child, KEY_ALL_ACCESS, &attributes))) {
            WriteView(child, view);
            ZwClose(child);
        }
    }
    ZwClose(key);
}

} // namespace

VOID QxgmWriteProfileSettings(QxgmAdapter *adapter, ULONG devices)
{
    const ULONG preferred = adapter->Display.DisplayOutsPreferred;
    const ULONG primary = QxgmSelectPrimaryDevices(adapter, preferred);
    if (QxgmBitCount(devices) != 2) {
        WriteProfileView(adapter, 0, primary, 1);
        return;
    }
    if (devices & primary)
        WriteProfileView(adapter, 0, primary, 1);
    const ULONG other = preferred & ~primary;
    if (devices & other)
        WriteProfileView(adapter, 1, other, 0);
}

ULONG QxgmReadProfileSettings(QxgmAdapter *, ULONG, PULONG)
{
    return 0;
}

VOID QxgmFirstBootSettings(QxgmAdapter *adapter)
{
    const BOOLEAN firstBoot = QxgmIsFirstBootAfterInstall(adapter);
    if (firstBoot)
        QxgmWriteProfileSettings(adapter, adapter->Display.Masks.ConnectStatus);
    if ((adapter->Hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION) && adapter->OsVersion > 0x600)
        adapter->Display.ConfigurationPresetFound = firstBoot ? 1 : 0;
}
