// The utility manager: the host every utility and shell talks to. It walks
// the active shell's catalogue to apply, revert and look for changes,
// shows one utility in the page area, switches shells and rebuilds the
// utilities that change with the displays.
#include <algorithm>
#include <cstring>

#include "qxdeck.h"
#include "system.h"

bool g_trayMenuOpened = false;

// The view commands of the shells (their behaviour comes with the shells).
namespace
{

// "Tree View" and "Group View": switch to their shell and remember it.
class QxViewCommand : public QxCmdUtility
{
  public:
    QxViewCommand(IUtilityMgr *owner, const char *id, bool radio) : QxCmdUtility(nullptr, id, 1, owner, nullptr, 1)
    {
        stateFlags = radio ? uint32_t(QX_STATE_RADIO) : 0u;
    }
    int Apply() override
    {
        const bool tree = std::strcmp(identifier, "Tree View") == 0;
        if (QxUtilityManager *m = static_cast<QxUtilityManager *>(host)) {
            if (m->activeShell)
                SetForegroundWindow(m->activeShell->GetWindow());
            for (uint32_t i = 0; i < m->shellCount; i++) {
                char name[64] = {};
                m->shells[i]->GetName(0, name, sizeof name);
                if (std::strcmp(name, tree ? "QxStdTreeShell" : "QxStdBannerShell") == 0)
                    m->SwitchShell(m->shells[i]);
            }
        }
        HKEY key = nullptr;
        if (RegOpenPath(kQxOptionsKey, KEY_ALL_ACCESS, &key, true) == ERROR_SUCCESS) {
            RegWriteDword(key, "SelectedShell", tree ? 2 : 1);
            RegCloseKey(key);
        }
        return 1;
    }
};

bool IsPage(const IUtility *u)
{
    return u && u->kind == QX_UTIL_PAGE;
}

} // namespace

QxUtilityManager::QxUtilityManager(AppContext *appContext)
    : context(appContext), catalogueList(new std::vector<QxUtilityCatalog *>)
{
}

QxUtilityManager::~QxUtilityManager()
{
    for (QxUtilityCatalog *c : *catalogueList)
        c->host = nullptr;
    delete catalogueList;
    catalogueList = nullptr;
}

void DeleteSharedUtilities(const std::vector<QxUtilityCatalog *> &catalogues, const DisplayUnitList *spared)
{
    std::vector<IUtility *> gone;
    for (QxUtilityCatalog *c : catalogues)
        c->PurgeShared(&gone);
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    for (IUtility *u : gone)
        if (!spared || std::find(spared->units.begin(), spared->units.end(), u) == spared->units.end())
            delete u;
}

QxUtilityCatalog *QxUtilityManager::Master() const
{
    return catalogueList->empty() ? nullptr : catalogueList->front();
}

namespace
{

QxUtilityCatalog *ActiveCatalogue(const QxUtilityManager *m)
{
    for (uint32_t i = 0; i < m->shellCount; i++)
        if (m->shells[i] == m->activeShell)
            return m->shellCatalogues[i];
    return nullptr;
}

} // namespace

int QxUtilityManager::Apply(IUtility *utility)
{
    const uint32_t was = applying;
    applying = 1;
    if (utility) {
        applying = was;
        return utility->Apply();
    }
    int answer = 0;
    if (QxUtilityCatalog *c = ActiveCatalogue(this))
        for (const QxCatalogueItem &item : c->items) {
            IUtility *u = item.utility;
            if (!IsPage(u) || !u->HasUnappliedChanges())
                continue;
            HWND page = u->GetWindow();
            if (page)
                SendNotifyCode(page, QX_PSN_KILLACTIVE, 1);
            answer |= u->Apply();
            if (page)
                SendNotifyCode(page, QX_PSN_SETACTIVE, 1);
        }
    applying = was;
    return answer;
}

int QxUtilityManager::Revert(IUtility *utility)
{
    if (utility)
        return utility->Revert();
    int answer = 0;
    if (QxUtilityCatalog *c = ActiveCatalogue(this))
        for (const QxCatalogueItem &item : c->items)
            if (IsPage(item.utility) && item.utility->HasUnappliedChanges())
                answer |= item.utility->Revert();
    return answer;
}

int QxUtilityManager::Defaults(IUtility *utility)
{
    if (!utility)
        utility = currentUtility;
    return utility ? utility->Defaults() : 0;
}

int QxUtilityManager::HasUnappliedChanges()
{
    if (QxUtilityCatalog *c = ActiveCatalogue(this))
        for (const QxCatalogueItem &item : c->items)
            if (IsPage(item.utility) && item.utility->HasUnappliedChanges())
                return 1;
    return 0;
}

int QxUtilityManager::IsApplying()
{
    return int(applying);
}

int QxUtilityManager::AddShell(IUtilityShell *shell, QxUtilityCatalog *shellCatalogue)
{
    if (!shell || shellCount >= QX_MAX_SHELLS || !shell->Attach(shellCatalogue, 1))
        return 0;
    shell->manager = this;
    shells[shellCount] = shell;
    shellCatalogues[shellCount] = shellCatalogue;
    shellCount++;
    if (!activeShell)
        activeShell = shell;
    return 1;
}

int QxUtilityManager::RefreshShells()
{
    RebuildUtilities();
    for (uint32_t i = 0; i < shellCount; i++)
        shells[i]->Attach(shellCatalogues[i], 0);
    return 1;
}

void QxUtilityManager::ShowMainShell(int show)
{
    if (!activeShell)
        return;
    for (uint32_t i = 0; i < shellCount; i++)
        if (shells[i] != activeShell)
            shells[i]->Show(0, 0);
    activeShell->SelectUtility(currentUtility);
    activeShell->Show(show, show);
    activeShell->ShowNavigator(show, show);
    shown = uint32_t(show);
}

void QxUtilityManager::SwitchShell(IUtilityShell *shell)
{
    IUtilityShell *target = shell ? shell : activeShell;
    if (shown != 1 || !target)
        return;
    IUtilityShell *previous = activeShell;
    activeShell = target;
    if (previous && previous != target)
        previous->Show(0, 0);
    target->Show(1, 1);
    InvalidateRect(target->GetWindow(), nullptr, TRUE);
    ShowUtility(1, 1, currentUtility);
}

void QxUtilityManager::ShowUtility(int show, int enable, IUtility *utility)
{
    QxUtilityCatalog *c = ActiveCatalogue(this);
    if (!c || c->items.empty())
        return;
    RECT page = {};
    activeShell->GetPageRect(&page);
    if (utility) {
        if (show && utility != currentUtility && currentUtility) {
            if (HWND window = currentUtility->GetWindow())
                SendNotifyCode(window, QX_PSN_KILLACTIVE, 0);
            currentUtility->Show(0, 0, nullptr);
        }
        currentUtility = utility;
    }
    if (!currentUtility)
        currentUtility = c->items.front().utility;
    if (currentUtility && currentUtility->kind == QX_UTIL_HEADING)
        for (const QxCatalogueItem &item : c->items)
            if (item.parent == currentUtility) {
                currentUtility = item.utility;
                break;
            }
    if (!currentUtility)
        return;
    if (HWND window = currentUtility->GetWindow())
        SendNotifyCode(window, QX_PSN_SETACTIVE, 0);
    currentUtility->Show(show, enable, &page);
    activeShell->SelectUtility(currentUtility);
    HWND main = context && context->paths ? context->paths->mainWindow : nullptr;
    if (main) {
        char text[260] = {};
        currentUtility->GetText(1, text, sizeof text);
        SetDlgItemTextA(main, 1034, text);
        text[0] = 0;
        currentUtility->GetText(2, text, sizeof text);
        SetDlgItemTextA(main, 1033, text);
    }
}

void QxUtilityManager::ShowUtilityById(const char *identifier)
{
    QxUtilityCatalog *c = ActiveCatalogue(this);
    if (!c || !identifier)
        return;
    for (const QxCatalogueItem &item : c->items) {
        char id[260] = {};
        if (!item.utility)
            continue;
        item.utility->GetText(0, id, sizeof id);
        if (id[0] && StrCompareNoCase(id, identifier) == 0) {
            ShowUtility(1, 1, item.utility);
            return;
        }
    }
}

int QxUtilityManager::RebuildUtilities()
{
    QxUtilityCatalog *master = Master();
    // The changing utilities leave every catalogue and are deleted once,
    // whichever catalogues listed them.
    if (currentUtility && currentUtility->shareFlag)
        currentUtility = nullptr;
    DeleteSharedUtilities(*catalogueList, nullptr);
    treeViewCommand = groupViewCommand = nullptr;
    if (!master)
        return 1;
    if (displayUnits)
        displayUnits->BuildDisplayUnits(master);
    BuildDisplayModeMenus(this, master);

    // The banner shell is the second one a main window adds.
    const bool banner = shellCount > 1 && activeShell == shells[1];
    treeViewCommand = new QxViewCommand(this, "Tree View", !banner);
    groupViewCommand = new QxViewCommand(this, "Group View", banner);
    for (IUtility *view : {treeViewCommand, groupViewCommand}) {
        view->CreatePage(nullptr); // the desktop's shell window: the view commands make no window
        master->AddUtility(nullptr, 0, view);
    }
    for (uint32_t i = 0; i < master->pluginCount; i++) {
        const QxPluginRecord &p = master->plugins[i];
        if (p.load)
            p.load(this, 0);
        if (g_trayMenuOpened && p.deviceMenu)
            p.deviceMenu(this);
    }
    QxDispProperty *properties = new QxDispProperty(this);
    properties->CreatePage(activeShell ? activeShell->GetWindow() : nullptr);
    master->AddUtility(nullptr, 0, properties);

    for (QxUtilityCatalog *c : *catalogueList) {
        if (c == master)
            continue;
        for (IUtility *u : master->utilities)
            if (u->shareFlag)
                c->AddUtility(u->group, 0, u);
    }
    return 1;
}
