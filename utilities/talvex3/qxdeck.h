#pragma once
// The utility manager qxdeck: its application context and start-up, the
// command line and the single-instance rule, the built-in pages and
// commands, the display units, the mode menus with the mode change, the
// button styles and the main window's layout. The program's entry calls
// QxDeckMain; tests and the demonstration call the same code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "localize.h"
#include "skin_button.h"
#include "skins.h"
#include "utility_abi.h"
#include "wire/device_ids.h"

// ---- Application context ----
struct AppPaths {
    HINSTANCE module = nullptr;
    HWND mainWindow = nullptr;
    char moduleDirectory[260] = {};
    char productVersion[260] = {};
    uint32_t trayTicks = 0;
    AppContext *context = nullptr;
};

struct DisplayInfo {
    uint16_t deviceId;
    uint8_t rest[14];
};
static_assert(sizeof(DisplayInfo) == 16);

struct AppContext {
    AppPaths *paths = nullptr;
    SkinSettings *skin = nullptr;
    DisplayInfo *displayInfo = nullptr;
    CQxLocalizeManager *localizer = nullptr;
};

AppContext *GetAppContext();
void ReleaseAppContext();
// The tooltip texts ("qxdeck.tip" of the module directory).
ILocalize *TipLocalizer();

// The maker's PCI vendor identifier (the display-record marker) and the
// integrated adapters' vendor, the GDI+ download link and the About link.
constexpr uint16_t QX_VENDOR_ID = QXGM_PCI_VENDOR_ID;
constexpr uint16_t QX_PARTNER_VENDOR_ID = QXGM_INTEGRATED_VENDOR_ID;
extern const char kQxGdiPlusDownloadLink[];
extern const char kQxAboutLink[];

// ---- Process-wide start-up state ----
constexpr size_t QX_COMMAND_LINE = 1024;
struct StartupState {
    uint32_t osFlag = 0;
    ILocalize *localizer = nullptr;
    char caption[256] = {};
    char commandLine[QX_COMMAND_LINE] = {};
    char requestedDisplay[260] = {};
    char startUtility[128] = {};
    uint32_t highDpi = 1;
    char tooltipTemplate[260] = {};
    char monitorListTemplate[64] = {};
    double dpiScaleX = 1.0, dpiScaleY = 1.0;
    ULONG_PTR gdiplusToken = 0;
    bool gdiplusStarted = false;
    char modeText[128] = {}, modeBppText[128] = {}, bppText[128] = {};
};
StartupState &Startup();
// Back to a new process's state (tests).
void ResetStartupState();

// Registry key of the user options.
extern const char kQxOptionsKey[];

void ParseCommandLine(const char *text);
bool FindRunningInstance(bool notify);
bool DeviceAnswersEscape(const char *deviceName);
// Attached display devices in enumeration order, at most 'capacity'; a
// record's marker is the maker's vendor id when its device answers escape
// 0x3000 (0 otherwise). Further attached devices are logged and left out.
struct DisplayRecord {
    DISPLAY_DEVICEA device;
    uint32_t marker;
};
void ListDesktopDisplayDevices(DisplayRecord *records, size_t capacity, size_t *count);
int QueryPruningMode(const char *kernelPath, size_t length);
int GetWindowColorDepth(HWND window);
bool SetHandCursor(HWND dialog, int id, bool keep);
void RegisterRestartAndSession(HWND mainWindow);

// Runs the manager from process entry to the end of its message loop; the
// exit code. 'module' is the program's module (its resources).
int QxDeckMain(HINSTANCE module, const char *commandLine);
// The main window's dialog procedure and the objects it made.
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
class QxExit;
class QxTrayShell;
class QxStdTreeShell;
class CQxToolTip;
class QxStdBannerShell;
class QxSkinList;
class QxSkinMgrPage;
struct TrayStatus;
struct MainObjects {
    QxUtilityManager *manager = nullptr;
    QxUtilityCatalog *master = nullptr;
    QxExit *exit = nullptr;
    bool exitDone = false;
    std::vector<IUtility *> pages; // the built-in pages the main window owns
    QxTrayShell *trayShell = nullptr;
    TrayStatus *trayStatus = nullptr;
    uint32_t displayChangeBusy = 0; // the tray timer's tick count waits while raised
    QxStdTreeShell *treeShell = nullptr;
    QxStdBannerShell *bannerShell = nullptr;
    QxSkinList *skinList = nullptr;
    QxSkinMgrPage *skinPage = nullptr;
    CQxToolTip *toolTip = nullptr;
    int windowWidth = 0, windowHeight = 0;
    int captionHeight = 0;
    int colourDepth = 0;
    HWND changedPages[32] = {};
    bool closeFromSystemMenu = false;
    bool askOnExit = true;
    UINT notifyMessage = 0;
};
MainObjects &Main();

// The tray menu has been opened once in this process (LoadDeviceMenu runs).
extern bool g_trayMenuOpened;
// A "QxDisplay" plug-in was accepted (a directory file's "[Devices]" line counts).
extern bool g_devicePlugin;

// ---- Pages and commands ----
class QxCmdUtility : public IUtility
{
  public:
    QxCmdUtility(HWND page, const char *identifier, uint32_t share, IUtilityMgr *host, const char *defaultText,
                 uint32_t keyed);
    ~QxCmdUtility() override;
    int Apply() override { return 1; }
    int Revert() override { return 1; }
    int Defaults() override { return 1; }
    int Refresh() override { return 0; }
    HWND GetWindow() override { return nullptr; }
    int CreatePage(HWND) override { return 1; }
    int DestroyPage() override { return 1; }
    int Reserved(uint32_t) override { return 1; }
    void Show(int, int, const RECT *) override {}
    int HasUnappliedChanges() override { return 1; }
    void GetText(int kind, char *buffer, int size) override;
    void GetDescription(char *buffer, int size) override;
    int GetWindowRect(RECT *) override { return 0; }
    void SetDisplayDevice(const char *, int) override {}

    static uint32_t InstanceCount();

    char description[260] = {};
    HWND pageWindow = nullptr;
    char displayText[260] = {};
    char defaultText[260] = {};
    char identifier[260] = {};
    uint32_t keyed = 0;

  protected:
    // The display name through the command-page localiser.
    void LocalisedName(const char *key, const char *fallback, char *buffer, int size);
};

class QxCatalogItem : public QxCmdUtility
{
  public:
    QxCatalogItem(const char *identifier, uint32_t share, IUtilityMgr *host, const char *defaultText,
                  uint32_t keyed);
    int Reserved(uint32_t) override { return 1; }
    void GetText(int kind, char *buffer, int size) override;
    void GetDescription(char *buffer, int size) override;
};

class CQxToolTip;
class QxAbout : public QxCmdUtility
{
  public:
    explicit QxAbout(IUtilityMgr *host);
    ~QxAbout() override;
    int Apply() override;
    int CreatePage(HWND) override { return 1; }
    int DestroyPage() override { return 1; }

    HBITMAP logo = nullptr;
    int logoDepth = 0;
    uint32_t dialogOpen = 0;
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
};

class QxDispProperty : public QxCmdUtility
{
  public:
    explicit QxDispProperty(IUtilityMgr *host);
    int Apply() override;
    int CreatePage(HWND) override { return 1; }
    int DestroyPage() override { return 1; }
    void GetText(int kind, char *buffer, int size) override;
};

class QxDisplayView : public QxCmdUtility
{
  public:
    QxDisplayView(IUtilityMgr *host, DisplayUnitList *list, int number, const char *device, const char *text);
    int Apply() override;
    void GetText(int kind, char *buffer, int size) override;
    virtual void CopyDeviceName(char *buffer, int size);

    IUtilityMgr *viewHost;
    DisplayUnitList *list;
    char deviceName[260] = {};
    char text[260] = {};
};

struct DisplayUnitList {
    // The requested name (empty: none) becomes the chosen one; the units are built.
    DisplayUnitList(QxUtilityCatalog *catalogue, ILocalize *localizer, const char *requested);
    ~DisplayUnitList();
    DisplayUnitList(const DisplayUnitList &) = delete;
    DisplayUnitList &operator=(const DisplayUnitList &) = delete;
    void BuildDisplayUnits(QxUtilityCatalog *catalogue);
    void SelectDisplay(const char *device, int size);
    void GetCurrentDisplay(char *buffer, int size) const;
    void ClearDisplayUnits();

    IUtilityMgr *host = nullptr;
    QxUtilityCatalog *catalogue = nullptr;
    std::vector<QxDisplayView *> units;
    QxDisplayView *chosen = nullptr;
    char chosenName[260] = {};
    ILocalize *localizer = nullptr;
};
#if defined(__i386__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(DisplayUnitList, chosenName) == 24, "DisplayUnitList record");
#pragma GCC diagnostic pop
#endif

// Takes the utilities with the catalogue-share flag out of every catalogue
// and deletes each once (the units of 'spared' are left to their list).
void DeleteSharedUtilities(const std::vector<QxUtilityCatalog *> &catalogues, const DisplayUnitList *spared);

void FormatDisplayUnitText(char *out, size_t size, int number, const char *device, const char *multiText,
                           const char *cloneText, const char *primaryText, const char *secondaryText,
                           DWORD stateFlags);
int ListAttachedMonitors(char *out, size_t size, const char *device, const char *multiText);

// ---- Directory files ----
// An open directory file read in text mode (a carriage return before a
// line feed is dropped), one line of at most size - 1 characters a read.
struct DirectoryReader {
    DirectoryReader() = default;
    DirectoryReader(const DirectoryReader &) = delete;
    DirectoryReader &operator=(const DirectoryReader &) = delete;
    ~DirectoryReader() { Close(); }
    bool Open(const char *path);
    void Close();
    bool ReadLine(char *out, int size);

    HANDLE file = nullptr;
    char buffer[512] = {};
    DWORD count = 0, at = 0;
    bool ended = false;

  private:
    int NextChar();
    int Peek();
};
// The next line: from the open file, else row 'line' of the built-in list
// named like the file ("qxdeck.dir", "QxTray.dir"); false at the end.
bool ReadDirectoryLine(char *buffer, int size, DirectoryReader *file, int line, const char *fileName);
// Rebuilds the catalogue's items from the module directory's file of that
// name (or its built-in list); 0 only without a name.
int ReadDirectoryFile(QxUtilityCatalog *catalogue, const char *fileName);

// ---- Tray icon ----
constexpr UINT QX_TRAY_ICON_ID = 108;
// The notification-area icon record; the icon handle is null once handed
// to the shell.
struct TrayIcon {
    HWND owner = nullptr;
    UINT id = 0;
    HICON icon = nullptr;
    const char *tip = nullptr;
    UINT callback = 0;

    void Load(HINSTANCE module, HWND owner, UINT iconId, const char *tip, UINT callback);
    bool Add();
    bool Remove();
};
// The display the tooltip watches, its mode when last read.
struct WatchedDisplay {
    char deviceName[260] = {};
    uint32_t bitsPerPixel = 0, width = 0, height = 0;
};
struct TrayStatus {
    // Watches the chosen display of the list (none: an empty name).
    explicit TrayStatus(const DisplayUnitList *units);
    ~TrayStatus();
    TrayStatus(const TrayStatus &) = delete;
    TrayStatus &operator=(const TrayStatus &) = delete;
    WatchedDisplay *display;
    char tip[128] = {};
};
bool SetTrayTip(HWND window, const char *title, const char *text);
// The template's codes expanded into 'text' (never past 'size' bytes);
// true when it differs from the text before, without regard to case.
bool FormatTrayTip(const char *deviceName, const char *pattern, char *text, int size);
void UpdateTrayTip(HWND window, WatchedDisplay *display, TrayStatus *status);
// The 500 ms step: the tooltip follows the watched display's mode.
HRESULT OnTrayTimer(HWND window, TrayStatus *status, UINT_PTR timerId);

// ---- Tray shell ----
struct SkinMenuContext;
// The notification-area shell: the tray icon from its making to its end,
// and the pop-up menu built from "QxTray.dir" while it is shown.
class QxTrayShell : public IUtilityShell, public QxCommWnd
{
  public:
    QxTrayShell(HWND mainWindow, IUtilityMgr *manager, const char *image);
    ~QxTrayShell() override;
    int Attach(QxUtilityCatalog *c, int) override
    {
        catalogue = c;
        return 1;
    }
    void EnableApplyAll(int) override {}
    int Show(int, int) override { return 1; }
    int ShowNavigator(int, int) override { return 1; }
    int SelectUtility(IUtility *) override { return 1; }
    HWND GetWindow() override { return main; }
    void GetName(int kind, char *buffer, int size) override;
    int HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    int GetPageRect(RECT *) override { return 1; }
    void UpdateItem(IUtility *, int) override {}
    // The menu of the catalogue's items (ids 0x10000 + item index).
    bool BuildMenu();

    QxUtilityCatalog *catalogue = nullptr;
    TrayIcon *icon = nullptr;
    HMENU menu = nullptr;
    SkinMenuContext *menuContext = nullptr;
    bool menuShown = false;

  private:
    void ToggleMainWindow();
    void ShowMenu();
    HWND main;
};

// ---- Tree and banner shells ----
class QxComboBox;
class QxTreeControl;
class QxBannerControl;
// What the tree and the banner shell share: the main window's background,
// the monitor list, the buttons, the page rectangle and the messages.
class QxStdShell : public IUtilityShell, public QxCommWnd
{
  public:
    QxStdShell(HWND mainWindow, IUtilityMgr *manager, const char *image, int resourceId, const char *name);
    ~QxStdShell() override;
    void GetName(int kind, char *buffer, int size) override;
    bool IsTransparentChild(int id) override;
    void EnableApplyAll(int enable) override;
    int Show(int show, int enable) override;
    HWND GetWindow() override { return window; }
    int HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    int GetPageRect(RECT *rect) override;
    // The navigator's and the shell's backgrounds loaded again.
    virtual void ReloadBackgrounds() = 0;
    // Places a navigator window on the skin's catalogue region.
    void PlaceNavigator(HWND navigator);
    // Reads "qxdeck.dir" into the catalogue; false when that fails.
    bool ReadCatalogue(QxUtilityCatalog *c);

    QxUtilityCatalog *catalogue = nullptr;
    QxComboBox *monitorList = nullptr;
    char imageName[64] = {};
    int resourceId;
    int colourDepth;
    const char *shellName;
};

class QxStdTreeShell : public QxStdShell
{
  public:
    QxStdTreeShell(HWND mainWindow, IUtilityMgr *manager, const char *image, int resourceId);
    ~QxStdTreeShell() override;
    int Attach(QxUtilityCatalog *catalogue, int rebuild) override;
    int ShowNavigator(int show, int enable) override;
    int SelectUtility(IUtility *utility) override { return utility ? 1 : 0; }
    void UpdateItem(IUtility *utility, int marked) override;
    void ReloadBackgrounds() override;

    QxTreeControl *tree;
};

class QxStdBannerShell : public QxStdShell
{
  public:
    QxStdBannerShell(HWND mainWindow, IUtilityMgr *manager, const char *image, int resourceId);
    ~QxStdBannerShell() override;
    int Attach(QxUtilityCatalog *catalogue, int rebuild) override;
    int ShowNavigator(int show, int enable) override;
    int SelectUtility(IUtility *utility) override;
    void UpdateItem(IUtility *utility, int marked) override;
    void ReloadBackgrounds() override;

    QxBannerControl *banner;
    HICON itemIcon = nullptr, selectedIcon = nullptr;
};

// Paints a tree view over a background: the tree's own procedure paints
// into memory, its pixels of colour 'key' are replaced by the part of
// 'background' (which covers 'reference') under the tree. With 'cache',
// the cut background is kept there and reused. Nothing is drawn beyond
// the paint rectangle; a zero-sized reference draws the tree alone.
void PaintTreeOverBackground(HWND tree, WNDPROC own, COLORREF key, HBITMAP background, HWND reference,
                             HBITMAP *cache);

// ---- Skins ----
// The installed skins: folders under "skins" whose "QxSkin.dat" has a
// SkinVersion of 1 or more and a SkinName; at most 10. The user's choice is
// the skin marked IsDefault=1.
class QxSkinList
{
  public:
    static constexpr int kMaxSkins = 10;
    QxSkinList();
    void Enumerate();
    int GetSkinCount() const { return int(count); }
    int GetFolder(int index, char *buffer, int size) const;
    int GetSkinName(int index, char *buffer, int size) const;
    int GetCurrent() const { return current; }
    int First() const { return count > 0 ? 0 : -1; }
    int Next(int index) const { return index < int(count) ? index + 1 : -1; }
    int Load(int index);
    // The previous choice, or -1 when the new skin did not load; an index
    // outside the list keeps the choice and applies the built-in skin.
    int Switch(int index);
    int SwitchToDefault() { return Switch(defaultIndex); }

    int32_t defaultIndex = 0;
    int32_t current = -1;
    uint32_t count = 0;
    char names[kMaxSkins][260] = {};
    char folders[kMaxSkins][260] = {};

  private:
    void Mark(int index, bool chosen);
};

// Dialog 137: the installed skins in a list, the selected one's preview.
class QxSkinMgrPage : public IUtility
{
  public:
    QxSkinMgrPage(IUtilityMgr *host, QxSkinList *list);
    ~QxSkinMgrPage() override;
    int Apply() override;
    int Revert() override;
    int Defaults() override;
    int Refresh() override { return 0; }
    HWND GetWindow() override { return nullptr; }
    int CreatePage(HWND parent) override;
    int DestroyPage() override;
    int Reserved(uint32_t) override { return 1; }
    void Show(int show, int enable, const RECT *rect) override;
    int HasUnappliedChanges() override;
    void GetText(int kind, char *buffer, int size) override;
    void GetDescription(char *buffer, int size) override;
    int GetWindowRect(RECT *rect) override;
    void SetDisplayDevice(const char *, int) override {}
    void UpdatePreview();
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

    HWND page = nullptr, parent = nullptr;
    HWND listControl = nullptr, preview = nullptr;
    char displayName[260] = {}, identifier[260] = {};
    QxSkinList *skins;
    bool ownsList;
    int32_t appliedIndex = 0, switchResult = 0, selectedIndex = 0;
    bool created = false;
    HBITMAP previewBitmap = nullptr;

  private:
    void ShowShellAgain();
};

// ---- Mode menu and mode change ----
class CQxQuickRes : public QxCmdUtility
{
  public:
    CQxQuickRes(IUtilityMgr *host, uint16_t width, uint16_t height, uint16_t depth, int16_t zero,
                uint32_t deviceIndex, bool current);
    int Apply() override;
    int CreatePage(HWND) override { return 1; }
    int DestroyPage() override { return 1; }
    void GetText(int kind, char *buffer, int size) override;

    uint16_t width, height, depth;
    int16_t unused;
    uint32_t deviceIndex;
};

constexpr size_t QX_MAX_DISPLAY_RECORDS = 8;
using ModeSet = std::vector<uint64_t>;
inline uint64_t ModeKey(uint32_t width, uint32_t height, uint32_t depth)
{
    return uint64_t(depth & 0xFFFF) << 32 | (width & 0xFFFF) << 16 | (height & 0xFFFF);
}

struct ModeTableRow {
    uint32_t family, deviceId, subsystemId, subsystemVendor, required, excluded, width, height, depth, kind;
};
extern const ModeTableRow kQxModeTable[32];

// The display records the menus were last built from.
const DisplayRecord *ModeMenuRecords(size_t *count);
void BuildDisplayModeMenus(IUtilityMgr *host, QxUtilityCatalog *catalogue);
void BuildModeMenu(IUtilityMgr *host, uint32_t deviceIndex, uint32_t width, uint32_t height, uint32_t depth,
                   bool grouped, QxUtilityCatalog *catalogue, IUtility *parent);
void CollectDriverModes(uint32_t deviceIndex, uint32_t width, uint32_t height, uint32_t depth, ModeSet *set);
void AddTableModes(uint32_t deviceIndex, ModeSet *set);
bool TestAndKeepMode(HWND owner, uint32_t deviceIndex, int width, int height, int depth);
int FindBestRefreshRate(uint32_t deviceIndex, uint32_t width, uint32_t height, uint32_t depth, int limit);
bool MarkTestedMode(uint32_t deviceIndex, uint32_t width, uint32_t height, uint32_t depth, uint32_t frequency,
                    bool write);
bool EnumDisplayModes(const char *device, DWORD index, DEVMODEA *mode, DWORD flags);
// The skinned message box centred on its owner, counting down 'seconds'
// when non-zero (0: no countdown).
int ShowTimedMessageBox(HWND owner, const char *text, const char *caption, UINT flags, uint32_t seconds);
// The adapter identity read at start-up (sub-code 106), zero when unread.
struct AdapterIdentity {
    uint16_t deviceId, subsystemId, subsystemVendor;
    uint8_t revision;
};
AdapterIdentity ReadAdapterIdentity();

// ---- Styles and layout ----
extern uint32_t g_familyStyleFlag;
void ComputeFamilyStyleFlag();
void FillMessageBoxButtonStyle(SkinButtonSettings *block);
void FillMessageBoxCheckStyle(SkinButtonSettings *block);
void FillMainWindowButtonStyle(SkinButtonSettings *block);
LRESULT CALLBACK MessageBoxStyleHook(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, void *userData);
void LayoutMainWindow(HWND mainWindow, HWND monitorList, const SkinSettings *skin);
int FillMonitorList(HWND monitorList, QxUtilityCatalog *catalogue);

// ---- Options and exit ----
class QxOptions : public QxCmdUtility
{
  public:
    explicit QxOptions(IUtilityMgr *host);
    int Apply() override;
    int CreatePage(HWND) override { return 1; }
    int DestroyPage() override { return 1; }
    uint32_t dialogOpen = 0;
};

class QxExit : public QxCmdUtility
{
  public:
    explicit QxExit(IUtilityMgr *host);
    int Apply() override;
    int CreatePage(HWND) override { return 1; }
    int DestroyPage() override { return 1; }
    uint32_t SetModes(uint32_t ask, uint32_t applyOrRevert);

    uint32_t ask = 1;
    uint32_t applyOrRevert = 1;
    uint8_t busy = 0;
    uint8_t quiet[2] = {};
};

bool GetMenuOption(int kind);
bool GetAutoRun();
bool SetAutoRun(bool on);

// Dialog and resource ids of the program.
enum : int {
    QX_DLG_MAIN = 128,
    QX_DLG_ABOUT = 300,
    QX_DLG_OPTIONS = 301,
    QX_ICON_PROGRAM = 107,
};
constexpr UINT QX_MSG_TRAY = 2024;
constexpr UINT QX_MSG_SELECT_DISPLAY = 2258;
constexpr UINT QX_MSG_IS_APPLYING = 2259;
constexpr UINT QX_MSG_REFRESH_STEREO = 2260;
constexpr UINT QX_MSG_PAGE_CHANGED = 1128;
constexpr UINT QX_MSG_PAGE_UNCHANGED = 1133;
constexpr UINT QX_MSG_DEFAULTS_STATE = 1136;
// Asks about unapplied changes before the main window hides: the answer
// of the box, IDYES when nothing was asked.
int AskApplyBeforeHide();
extern const char kQxInstanceMarker[];
