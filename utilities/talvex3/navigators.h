#pragma once
// The shells' navigation controls: the tree control of the tree shell
// (dialog 163 with one tree view) and the banner of the banner shell
// (dialog 130, a column of up to four collapsible sections, each dialog
// 131 with a header button and a tree of up to twenty pages).
#include <cstdint>

#include "commctrl.h"
#include "qxdeck.h"
#include "skinned_controls.h"

// The one tree of the tree control with its image list.
struct QxTreeSection {
    HWND tree = nullptr;
    HIMAGELIST images = nullptr;
};

class QxTreeControl : public QxCommWnd
{
  public:
    QxTreeControl(HWND owner, int id, const char *image);
    ~QxTreeControl() override;
    // The image list attached (none while empty), the tree and the
    // background redrawn.
    void Refresh();
    int Show(bool show, bool enable);
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

    HWND owner;
    QxTreeSection section;
};

class QxBannerControl;
class QxBannerSection : public QxCheckButton
{
  public:
    static constexpr int kMaxItems = 20;
    QxBannerSection(QxBannerControl *banner, const char *title, IUtility *group, const char *collapsed,
                    const char *expanded);
    ~QxBannerSection() override;
    HTREEITEM InsertItem(const char *text, IUtility *utility, HICON icon, HICON selectedIcon);
    int Height();
    void Place(int x, int y, int width);
    void ShowSection(bool show, bool enable);
    int Toggle();
    int Expand();
    int UpdateItem(IUtility *utility, int modified);
    int ClearShowSelection(int current);
    void Restyle();
    void Initialise(HWND dialog);
    int SelectionStep();
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

    char title[260] = {};
    IUtility *group;
    uint32_t itemCount = 0;
    IUtility *items[kMaxItems] = {};
    QxBannerControl *banner;
    HFONT headerFont = nullptr;
    HTREEITEM treeItems[kMaxItems] = {};
    HWND header = nullptr, tree = nullptr;
    uint32_t expanded = 0;
    HIMAGELIST images = nullptr;
};

class QxBannerControl : public QxCommWnd
{
  public:
    static constexpr int kMaxSections = 4;
    QxBannerControl(HWND parent, int id, const char *image);
    ~QxBannerControl() override;
    void Attach(HWND dialog);
    int Clear();
    // The new section's index; -1 when the banner is full.
    int AddSection(const char *title, IUtility *group, uint32_t word);
    HTREEITEM InsertItem(int section, const char *text, IUtility *utility, HICON icon, HICON selectedIcon);
    uint32_t GetCount() const { return count; }
    int Show(bool show, bool enable);
    void Layout(bool topDown);
    int Scroll(int code, int position);
    int SelectUtility(uint32_t shellHandle);
    int MarkCurrentSection(QxBannerSection *section);
    void UpdateItem(IUtility *utility, int modified);
    void ToggleRange(int first, int last);
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

    uint32_t count = 0;
    QxBannerSection *sections[kMaxSections] = {};
    HWND parent;
    int32_t scrollPosition = 0;
    int32_t scrollRange = 0;
};

// When the tree item's parameter is the utility: its text becomes the
// utility's display name, with "*" when marked; true then.
bool MarkTreeItem(HWND tree, HTREEITEM item, IUtility *utility, int marked);

// The tree background cache's entries in use (tests).
int BannerTreeCacheCount();
