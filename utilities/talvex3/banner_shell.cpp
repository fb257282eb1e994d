// The banner shell ("Group View"): one section per heading of the
// catalogue with the heading's pages in its tree, all expanded after
// filling.
#include "navigators.h"
#include "system.h"

QxStdBannerShell::QxStdBannerShell(HWND mainWindow, IUtilityMgr *owner, const char *image, int id)
    : QxStdShell(mainWindow, owner, image, id, "QxStdBannerShell"),
      banner(new QxBannerControl(mainWindow, 148, "QxBannerBg_Wide"))
{
    HMODULE module = GetAppContext()->paths->module;
    // Own copies, not the module's shared icons: they go with the shell.
    itemIcon = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(158), IMAGE_ICON, 16, 16, 0));
    selectedIcon = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(157), IMAGE_ICON, 16, 16, 0));
}

QxStdBannerShell::~QxStdBannerShell()
{
    delete banner;
    for (HICON icon : {itemIcon, selectedIcon})
        if (icon)
            DestroyIcon(icon);
}

int QxStdBannerShell::Attach(QxUtilityCatalog *c, int)
{
    if (!ReadCatalogue(c))
        return 0;
    // Reading the file made new headings: the sections are made again
    // every time, so none keeps a heading that went.
    banner->Clear();
    for (const QxCatalogueItem &item : c->items) {
        IUtility *u = item.utility;
        if (!u || (u->kind != QX_UTIL_PAGE && u->kind != QX_UTIL_HEADING))
            continue;
        char name[260] = {};
        u->GetText(1, name, sizeof name);
        if (item.parent) {
            // The parent's section index, when the parent is a section of this build.
            const uint32_t index = item.parent->shellHandle;
            if (index >= banner->GetCount() || banner->sections[index]->group != item.parent)
                continue;
            u->shellHandle = uint32_t(
                reinterpret_cast<uintptr_t>(banner->InsertItem(int(index), name, u, itemIcon, selectedIcon)));
        } else {
            const int index = banner->AddSection(name, u, 0);
            u->shellHandle = index < 0 ? 0xFFFFFFFFu : uint32_t(index);
        }
    }
    banner->Show(true, true);
    banner->ToggleRange(0, int(banner->GetCount()) - 1);
    FillMonitorList(monitorList->window, c);
    return 1;
}

int QxStdBannerShell::ShowNavigator(int show, int enable)
{
    if (show)
        PlaceNavigator(banner->window);
    return banner->Show(show != 0, enable != 0);
}

int QxStdBannerShell::SelectUtility(IUtility *utility)
{
    if (!utility)
        return 0;
    return banner->SelectUtility(utility->shellHandle);
}

void QxStdBannerShell::UpdateItem(IUtility *utility, int marked)
{
    banner->UpdateItem(utility, marked);
}

void QxStdBannerShell::ReloadBackgrounds()
{
    for (uint32_t i = 0; i < banner->GetCount(); i++)
        banner->sections[i]->ReloadBackground(nullptr);
    banner->ReloadBackground("QxBannerBg_Wide");
    ReloadBackground(imageName);
}
