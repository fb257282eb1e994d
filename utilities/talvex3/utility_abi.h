#pragma once
// The utility manager's plug-in interfaces: the utility, manager and shell
// interfaces in their fixed slot order, the catalogue plug-ins register
// with, and the host record a plug-in receives. Separately built plug-ins
// include this header: slot order, field order and field widths stay put.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "windows.h"

class IUtilityMgr;
class IUtilityShell;
class QxUtilityCatalog;
struct AppContext;
struct DisplayUnitList;

// Entry kinds and state flags of a utility.
enum : uint32_t {
    QX_UTIL_PAGE = 0,
    QX_UTIL_COMMAND = 1,
    QX_UTIL_HEADING = 2,
};
enum : uint32_t {
    QX_STATE_GREYED = 0x1,
    QX_STATE_CHECKED = 0x2,
    QX_STATE_RADIO = 0x4,
    QX_STATE_MENU_DEFAULT = 0x8,
};

// Property-sheet notifications between the manager and its pages.
constexpr int QX_PSN_SETACTIVE = -200;
constexpr int QX_PSN_KILLACTIVE = -201;
constexpr int QX_PSN_APPLY = -202;
constexpr int QX_PSN_QUERYCANCEL = -209;

class IUtility
{
  public:
    IUtility() = default;
    virtual ~IUtility() = default;
    virtual int Apply() = 0;
    virtual int Revert() = 0;
    virtual int Defaults() = 0;
    virtual int Refresh() = 0;
    virtual HWND GetWindow() = 0;
    virtual int CreatePage(HWND parent) = 0;
    virtual int DestroyPage() = 0;
    virtual int Reserved(uint32_t value) = 0;
    virtual void Show(int show, int enable, const RECT *rect) = 0;
    virtual int HasUnappliedChanges() = 0;
    virtual void GetText(int kind, char *buffer, int size) = 0;
    virtual void GetDescription(char *buffer, int size) = 0;
    virtual int GetWindowRect(RECT *rect) = 0;
    virtual void SetDisplayDevice(const char *name, int size) = 0;

    uint32_t shellHandle = 0;
    uint32_t kind = QX_UTIL_PAGE;
    uint32_t stateFlags = 0;
    uint32_t shareFlag = 0;
    IUtility *group = nullptr;
    IUtilityMgr *host = nullptr;
};

class IUtilityMgr
{
  public:
    virtual int Apply(IUtility *utility) = 0;
    virtual int Revert(IUtility *utility) = 0;
    virtual int Defaults(IUtility *utility) = 0;
    virtual int HasUnappliedChanges() = 0;
    virtual int IsApplying() = 0;
    virtual int AddShell(IUtilityShell *shell, QxUtilityCatalog *catalogue) = 0;
    virtual int RefreshShells() = 0;
    virtual void ShowMainShell(int show) = 0;
    virtual void ShowUtility(int show, int enable, IUtility *utility) = 0;
    virtual void SwitchShell(IUtilityShell *shell) = 0;
    virtual int RebuildUtilities() = 0;

  protected:
    ~IUtilityMgr() = default;
};

class IUtilityShell
{
  public:
    IUtilityShell() = default;
    virtual ~IUtilityShell() = default;
    virtual int Attach(QxUtilityCatalog *catalogue, int rebuild) = 0;
    virtual void EnableApplyAll(int enable) = 0;
    virtual int Show(int show, int enable) = 0;
    virtual int ShowNavigator(int show, int enable) = 0;
    virtual int SelectUtility(IUtility *utility) = 0;
    virtual HWND GetWindow() = 0;
    virtual void GetName(int kind, char *buffer, int size) = 0;
    virtual int HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual int GetPageRect(RECT *rect) = 0;
    virtual void UpdateItem(IUtility *utility, int marked) = 0;

    IUtilityMgr *manager = nullptr;
};

// Plug-in exports (C linkage, looked up by name); a plug-in marks its
// definitions with QX_PLUGIN_EXPORT.
#define QX_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
extern "C" {
typedef int (*QxLoadUtilityProc)(IUtilityMgr *host, int flag);
typedef int (*QxUnloadUtilityProc)(IUtilityMgr *host);
typedef void (*LoadDeviceMenuProc)(IUtilityMgr *host);
}

constexpr int QX_MAX_PLUGINS = 20;
constexpr int QX_MAX_SHELLS = 20;

struct QxPluginRecord {
    HMODULE module = nullptr;
    QxLoadUtilityProc load = nullptr;
    QxUnloadUtilityProc unload = nullptr;
    LoadDeviceMenuProc deviceMenu = nullptr;
};

struct QxRegistration {
    IUtility *group;
    uint32_t reserved;
    IUtility *utility;
    uint32_t icon;
};

struct QxCatalogueItem {
    IUtility *parent;
    IUtility *previous;
    IUtility *utility;
    HICON icon;
};

class QxUtilityCatalog
{
  public:
    // The master catalogue (kind 0) or a shell's (kind 1) of a host; it joins
    // the host's catalogue list.
    QxUtilityCatalog(IUtilityMgr *host, uint32_t kind);
    // A shell's catalogue copied from the master: no plug-ins, no headings.
    QxUtilityCatalog(const QxUtilityCatalog &master, uint32_t kind);
    virtual int AddUtility(IUtility *group, uint32_t reserved, IUtility *utility);
    virtual ~QxUtilityCatalog();
    QxUtilityCatalog &operator=(const QxUtilityCatalog &) = delete;

    // Plug-in discovery under "HKEY_LOCAL_MACHINE\SOFTWARE\Qx"; pages are
    // created as children of the main window.
    void LoadPlugins(HWND mainWindow);
    // Removes the utilities with the catalogue-share flag, adding them to 'gone'.
    void PurgeShared(std::vector<IUtility *> *gone);
    bool Lists(const IUtility *utility) const;
    // The headings and item icons a directory file made go; the items are emptied.
    void ClearDirectoryEntries();

    std::vector<QxRegistration> registrations;
    std::vector<QxCatalogueItem> items;
    std::vector<IUtility *> utilities;
    uint32_t pluginCount = 0;
    QxPluginRecord plugins[QX_MAX_PLUGINS];
    uint32_t nextSubKey = 0;
    IUtilityMgr *host = nullptr;
    uint32_t kind = 0;
    std::vector<IUtility *> headings;

  private:
    bool LoadNextPlugin(QxPluginRecord *record);
    void Unload();
    size_t lastRegistered_ = 0, lastListed_ = 0;
};

// The host record: what a plug-in receives as its host.
class QxUtilityManager final : public IUtilityMgr
{
  public:
    explicit QxUtilityManager(AppContext *context);
    // Releases the catalogue list only; catalogues, shells and utilities
    // belong to their owners.
    ~QxUtilityManager();
    QxUtilityManager(const QxUtilityManager &) = delete;
    QxUtilityManager &operator=(const QxUtilityManager &) = delete;

    int Apply(IUtility *utility) override;
    int Revert(IUtility *utility) override;
    int Defaults(IUtility *utility) override;
    int HasUnappliedChanges() override;
    int IsApplying() override;
    int AddShell(IUtilityShell *shell, QxUtilityCatalog *catalogue) override;
    int RefreshShells() override;
    void ShowMainShell(int show) override;
    void ShowUtility(int show, int enable, IUtility *utility) override;
    void SwitchShell(IUtilityShell *shell) override;
    int RebuildUtilities() override;

    // The first item of the active shell's catalogue whose identifier
    // equals the text (without regard to case) is shown.
    void ShowUtilityById(const char *identifier);
    QxUtilityCatalog *Master() const;

    AppContext *context;
    IUtilityShell *activeShell = nullptr;
    QxUtilityCatalog *catalogue = nullptr;
    IUtility *currentUtility = nullptr;
    uint32_t shellCount = 0;
    IUtilityShell *shells[QX_MAX_SHELLS] = {};
    QxUtilityCatalog *shellCatalogues[QX_MAX_SHELLS] = {};
    uint32_t shown = 1;
    DisplayUnitList *displayUnits = nullptr;
    std::vector<QxUtilityCatalog *> *catalogueList;
    uint32_t applying = 0;
    IUtility *treeViewCommand = nullptr;
    IUtility *groupViewCommand = nullptr;
};

#if defined(__i386__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(IUtility) == 28, "IUtility record");
static_assert(offsetof(QxUtilityManager, context) == 4 && offsetof(QxUtilityManager, shells) == 24 &&
                  offsetof(QxUtilityManager, shown) == 184 && offsetof(QxUtilityManager, displayUnits) == 188 &&
                  sizeof(QxUtilityManager) == 208,
              "QxUtilityManager record");
#pragma GCC diagnostic pop
#endif
