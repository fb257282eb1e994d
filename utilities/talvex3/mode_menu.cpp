// The tray menu's display entries: one group per display of this family
// with its modes at 16 and 32 bits, from the driver's list within the
// size limits and from a table of extra modes the driver accepts.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dialog_skin.h"
#include "display_names.h"
#include "escape_channel.h"
#include "qxdeck.h"
#include "system.h"

namespace
{

// Shared with the mode change code through ModeMenuRecords. BuildDisplayModeMenus overwrites the
// list in place, and menu entries hold only an index into it, so an index is looked up in the
// newest list when the entry is used.
DisplayRecord g_records[QX_MAX_DISPLAY_RECORDS];
size_t g_recordCount = 0;

constexpr uint32_t kDeviceRowId = 0x6122, kDeviceRowVendor = 0x1A2B;
constexpr uint32_t kFamilies[3] = {0x2000E, 0x2000F, 0x20010};

const char *DeviceNameOf(uint32_t index)
{
    return index < g_recordCount ? g_records[index].device.DeviceName : nullptr;
}

} // namespace

// Makes two rows that differ only in depth, 16 and 32 bits. The closing 4 is the kind that
// AddTableModes offers only after the driver accepts a trial. Zeros in the identity columns match
// anything, and a family of 0 leaves the choice to the device ID.
#define QX_ROW_PAIR(f, d, s, v, x, w, h) {f, d, s, v, 0, x, w, h, 16, 4}, {f, d, s, v, 0, x, w, h, 32, 4}
const ModeTableRow kQxModeTable[32] = {
    QX_ROW_PAIR(0, kDeviceRowId, 0, kDeviceRowVendor, 0x21, 800, 480),
    QX_ROW_PAIR(0, kDeviceRowId, 0, kDeviceRowVendor, 0x21, 480, 800),
    QX_ROW_PAIR(kFamilies[0], 0, 0, 0, 0x21, 800, 480),
    QX_ROW_PAIR(kFamilies[0], 0, 0, 0, 0x21, 480, 800),
    QX_ROW_PAIR(kFamilies[1], 0, 0, 0, 0x21, 800, 480),
    QX_ROW_PAIR(kFamilies[1], 0, 0, 0, 0x21, 480, 800),
    QX_ROW_PAIR(kFamilies[2], 0, 0, 0, 0x21, 800, 480),
    QX_ROW_PAIR(kFamilies[2], 0, 0, 0, 0x21, 480, 800),
    QX_ROW_PAIR(kFamilies[0], 0, 0, 0, 0, 1000, 600),
    QX_ROW_PAIR(kFamilies[0], 0, 0, 0, 0, 600, 1000),
    QX_ROW_PAIR(kFamilies[1], 0, 0, 0, 0, 1000, 600),
    QX_ROW_PAIR(kFamilies[1], 0, 0, 0, 0, 600, 1000),
    QX_ROW_PAIR(kFamilies[2], 0, 0, 0, 0, 1000, 600),
    QX_ROW_PAIR(kFamilies[2], 0, 0, 0, 0, 600, 1000),
    QX_ROW_PAIR(0, kDeviceRowId, 0, 0, 0, 600, 800),
    QX_ROW_PAIR(0, kDeviceRowId, 0, 0, 0, 600, 1024),
};
#undef QX_ROW_PAIR

const DisplayRecord *ModeMenuRecords(size_t *count)
{
    if (count)
        *count = g_recordCount;
    return g_records;
}

// Looks up the extended function at run time and keeps the pointer for later calls. Without it the
// plain function is used, which takes no flags, so EDS_RAWMODE then has no effect.
bool EnumDisplayModes(const char *device, DWORD index, DEVMODEA *mode, DWORD flags)
{
    using Proc = BOOL(WINAPI *)(LPCSTR, DWORD, DEVMODEA *, DWORD);
    static Proc extended = nullptr;
    if (!extended)
        if (HMODULE user = GetModuleHandleA("USER32"))
            extended = reinterpret_cast<Proc>(reinterpret_cast<void *>(GetProcAddress(user, "EnumDisplaySettingsExA")));
    if (extended)
        return extended(device, index, mode, flags) != FALSE;
    return EnumDisplaySettingsA(device, index, mode) != FALSE;
}

CQxQuickRes::CQxQuickRes(IUtilityMgr *owner, uint16_t w, uint16_t h, uint16_t d, int16_t zero, uint32_t index,
                         bool current)
    : QxCmdUtility(nullptr, nullptr, 1, owner, nullptr, 1), width(w), height(h), depth(d), unused(zero),
      deviceIndex(index)
{
    const StartupState &s = Startup();
    FormatLocalizedText(QxCmdUtility::displayText, sizeof QxCmdUtility::displayText, s.modeText, "%d x %d", int(w),
                        int(h));
    std::snprintf(identifier, sizeof identifier, "Res-%.255s", QxCmdUtility::displayText);
    if (current)
        stateFlags |= QX_STATE_RADIO;
}

// Returns 1 whether the new mode was kept, refused or restored.
int CQxQuickRes::Apply()
{
    TestAndKeepMode(GetAppContext()->paths->mainWindow, deviceIndex, width, height, depth);
    return 1;
}

void CQxQuickRes::GetText(int textKind, char *buffer, int size)
{
    if (textKind == 1 && buffer && size > 0)
        CopyStringN(buffer, size_t(size), QxCmdUtility::displayText);
    else
        QxCmdUtility::GetText(textKind, buffer, size);
}

// Appends the driver's modes that match the present orientation and the size limits, without
// looking for duplicates. BuildModeMenu removes those afterwards.
void CollectDriverModes(uint32_t index, uint32_t width, uint32_t height, uint32_t depth, ModeSet *set)
{
    const char *device = DeviceNameOf(index);
    if (!device || !set)
        return;
    // The escape device is shared state: the queries below act on whichever device is set, so the
    // former one is remembered and put back once they are done.
    char previous[QX_DEVICE_NAME] = {};
    GetEscapeDevice(previous);
    SetEscapeDevice(device);
    uint32_t code = 0, rotation = 0;
    DWORD orientation = DMDO_DEFAULT;
    if (QueryDesktopModeCode(&code)) {
        // Turns a single-bit code into its bit position: 2 gives 1, 4 gives 2, 8 gives 3.
        // Everything else, 1 included, gives 0.
        const uint32_t number = code == 2 ? 1 : code == 4 ? 2 : code == 8 ? 3 : 0;
        if (QueryRotationCode(number, &rotation))
            orientation = rotation == 19 ? DMDO_90 : rotation == 3 ? DMDO_180 : rotation == 16 ? DMDO_270
                                                                                                : DMDO_DEFAULT;
    }
    SetEscapeDevice(previous);

    const uint32_t os = Startup().osFlag;
    DWORD flags = 0;
    if (os >= QX_OS_NT4) {
        static const char kKernel[] = "\\Registry\\Machine\\";
        const char *key = g_records[index].device.DeviceKey;
        char path[300];
        // Swaps the kernel's prefix for one that names the registry root:
        // "\Registry\Machine\System\X" becomes "HKLM\System\X". The 1 is subtracted because sizeof
        // also counts the terminating zero.
        if (StrStartsWithNoCase(key, kKernel))
            std::snprintf(path, sizeof path, "HKLM\\%s", key + sizeof kKernel - 1);
        else
            CopyStringN(path, sizeof path, key);
        HKEY driver = nullptr;
        DWORD pruning = 1;
        if (RegOpenPath(path, KEY_READ, &driver, false) == ERROR_SUCCESS) {
            pruning = RegReadDword(driver, "PruningMode", 1);
            RegCloseKey(driver);
        }
        // With EDS_RAWMODE Windows also lists modes the monitor doesn't report as supported. A key
        // that can't be opened leaves pruning at 1 and so the shorter list.
        if (pruning != 1)
            flags = EDS_RAWMODE;
    }
    const bool xp = os >= QX_OS_XP_SP0;
    const DWORD minDepth = xp ? 16 : 8;
    // Two minimum sizes, one wide and one tall. From QX_OS_XP_SP0 on, 768 by 1024 fails the first,
    // as 768 is below 800, but passes the second, 640 by 800. 600 by 800 fails both and stays only
    // if it is the current size.
    const DWORD w1 = xp ? 800 : 640, h1 = xp ? 600 : 480, w2 = xp ? 640 : 480, h2 = xp ? 800 : 640;
    DEVMODEA mode;
    for (DWORD i = 0;; i++) {
        std::memset(&mode, 0, sizeof mode);
        mode.dmSize = sizeof mode;
        if (!EnumDisplayModes(device, i, &mode, flags))
            break;
        const DWORD w = mode.dmPelsWidth, h = mode.dmPelsHeight;
        if (mode.dmBitsPerPel < minDepth || mode.dmDisplayOrientation != orientation)
            continue;
        if ((w >= w1 && h >= h1) || (w >= w2 && h >= h2) || (w == width && h == height))
            set->push_back(ModeKey(w, h, mode.dmBitsPerPel));
    }
    // The current mode is added whatever the list held, so the set has it even when the depth or
    // orientation test dropped it.
    set->push_back(ModeKey(width, height, depth));
}

// Has the last word on the sizes in its table, so it must run after CollectDriverModes: a matching
// row can remove a mode found there as well as add one.
void AddTableModes(uint32_t index, ModeSet *set)
{
    const char *device = DeviceNameOf(index);
    if (!device || !set)
        return;
    uint32_t connected = 0, commit = 0, active = 0;
    QueryConnectedOutputs(&connected, nullptr);
    // Divides the outputs between the displays: index 0 gets the active ones, any other index the
    // rest. With 0x21 connected and 0x01 active, index 1 is left with 0x20.
    if (CommitPendingDisplayChange(&commit, nullptr) && (commit & 0x80000) && QueryActiveOutputs(&active))
        connected = index == 0 ? active : connected & ~active;
    const AdapterIdentity id = ReadAdapterIdentity();
    if (id.deviceId == 0)
        return;
    const uint32_t family = GetChipFamilyCode(id.deviceId);
    uint32_t rotation = 0;
    QueryRotationCode(0, &rotation);
    // These are the two codes that CollectDriverModes maps to 90 and 270 degrees.
    const bool turned = rotation == 19 || rotation == 16;
    for (const ModeTableRow &row : kQxModeTable) {
        if (row.family ? row.family != family : (row.deviceId && row.deviceId != id.deviceId))
            continue;
        if ((row.subsystemId && row.subsystemId != id.subsystemId) ||
            (row.subsystemVendor && row.subsystemVendor != id.subsystemVendor))
            continue;
        // All required bits must be present, while a single excluded bit is enough to drop the
        // row. With 0x20 connected, a mask of 0x21 fails as required and also hits as excluded. If
        // no outputs are known, neither test is made.
        if (connected && ((row.required && (connected & row.required) != row.required) ||
                          (row.excluded && (connected & row.excluded))))
            continue;
        if (ModeNeedsQuarterTurn(row.width, row.height) != turned)
            continue;
        const uint64_t key = ModeKey(row.width, row.height, row.depth);
        bool add = row.kind == 1;
        // CDS_TEST asks the driver about the mode without switching to it. The frequency is
        // flagged but left at 0, which stands for the hardware's default rate.
        if (row.kind == 4) {
            DEVMODEA mode = {};
            mode.dmSize = 156;
            mode.dmPelsWidth = row.width;
            mode.dmPelsHeight = row.height;
            mode.dmBitsPerPel = row.depth;
            mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
            add = ChangeDisplayMode(device, &mode, CDS_TEST) == DISP_CHANGE_SUCCESSFUL;
        }
        // Removing the key first prevents a duplicate, and it also takes out a mode from the
        // driver's list when the trial was refused.
        std::erase(*set, key);
        if (add)
            set->push_back(key);
    }
}

void BuildModeMenu(IUtilityMgr *host, uint32_t index, uint32_t width, uint32_t height, uint32_t depth,
                   bool grouped, QxUtilityCatalog *catalogue, IUtility *parent)
{
    const char *device = DeviceNameOf(index);
    if (!device || !catalogue)
        return;
    DEVMODEA current = {};
    current.dmSize = sizeof current;
    // If this call fails, the structure stays zero and no entry is marked as current.
    EnumDisplaySettingsExA(device, ENUM_CURRENT_SETTINGS, &current, EDS_RAWMODE);
    ModeSet set;
    CollectDriverModes(index, width, height, depth, &set);
    AddTableModes(index, &set);
    // std::unique drops only neighbouring equals, so the sort must come first. It also puts the
    // entries in order of width, then height, within each depth.
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    // Only these two depths reach the menu; a mode in the set with 8 bits is passed over.
    for (uint32_t bits : {16u, 32u}) {
        IUtility *under = parent;
        if (!grouped && bits == 32)
            catalogue->AddUtility(parent, 0, new QxCatalogItem("[-]", 1, host, nullptr, 1));
        if (grouped) {
            char name[32];
            std::snprintf(name, sizeof name, "%u bpp", bits);
            QxCatalogItem *entry = new QxCatalogItem(name, 1, host, nullptr, 1);
            if (bits == current.dmBitsPerPel)
                entry->stateFlags |= QX_STATE_CHECKED;
            catalogue->AddUtility(parent, 0, entry);
            under = entry;
        }
        for (uint64_t key : set) {
            if ((key >> 32) != bits)
                continue;
            // The key holds depth, width and height from the top down, the last two in 16 bits
            // each. For 0x2004000300 that gives 32 bits, 1024 and 768.
            const uint16_t w = uint16_t(key >> 16), h = uint16_t(key);
            const bool isCurrent =
                w == current.dmPelsWidth && h == current.dmPelsHeight && bits == current.dmBitsPerPel;
            catalogue->AddUtility(under, 0, new CQxQuickRes(host, w, h, uint16_t(bits), 0, index, isCurrent));
        }
    }
}

void BuildDisplayModeMenus(IUtilityMgr *host, QxUtilityCatalog *catalogue)
{
    // Comes before everything else, since BuildModeMenu finds its device by index in this list. It
    // is refreshed even when there is no catalogue to fill.
    ListDesktopDisplayDevices(g_records, QX_MAX_DISPLAY_RECORDS, &g_recordCount);
    if (!catalogue)
        return;
    uint32_t connected = 0;
    QueryConnectedOutputs(&connected, nullptr);
    const unsigned outputs = CountDisplayOutputs(connected);
    char saved[QX_DEVICE_NAME] = {};
    GetEscapeDevice(saved);
    QxUtilityManager *manager = static_cast<QxUtilityManager *>(host);
    char chosen[260] = {};
    if (manager && manager->displayUnits)
        manager->displayUnits->GetCurrentDisplay(chosen, sizeof chosen);
    // Here n counts all records, skipped ones too, so the index passed on stays valid for
    // g_records. If the second of three is skipped, the entries are numbered 1 and 3.
    for (size_t n = 0; n < g_recordCount; n++) {
        const DisplayRecord &r = g_records[n];
        if (r.marker != QX_VENDOR_ID)
            continue;
        DWORD w = 0, h = 0, d = 0;
        GetCurrentModeValues(r.device.DeviceName, &w, &h, &d, nullptr, nullptr);
        // DescribeOutputs runs with this display as the escape device. The saved one is back
        // before BuildModeMenu, which does its own switching.
        SetEscapeDevice(r.device.DeviceName);
        char description[256] = {};
        DescribeOutputs(connected, outputs, g_recordCount > 1, description, sizeof description, 1, 0x10);
        SetEscapeDevice(saved);
        char text[300];
        std::snprintf(text, sizeof text, "%d. %s", int(n + 1), description);
        QxCatalogItem *entry = new QxCatalogItem("MTxModesEdid", 1, host, text, 0);
        if (r.device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)
            entry->stateFlags |= QX_STATE_MENU_DEFAULT;
        // An empty name means no display was reported as chosen, and then no entry is checked.
        if (chosen[0] && StrCompareNoCase(r.device.DeviceName, chosen) == 0)
            entry->stateFlags |= QX_STATE_CHECKED;
        catalogue->AddUtility(nullptr, 0, entry);
        BuildModeMenu(host, uint32_t(n), w, h, d, true, catalogue, entry);
    }
}
