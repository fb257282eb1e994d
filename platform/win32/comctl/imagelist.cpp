// Image lists: a growing table of icon copies of one size, drawn with
// DrawIconEx. A handle that is not a live list is refused.
#include <set>
#include <vector>

#include "commctrl.h"
#include "wingdi.h"

struct _IMAGELIST {
    int cx, cy;
    UINT flags;
    std::vector<HICON> icons;
};

namespace
{

// Holds each handle from ImageList_Create until ImageList_Destroy takes it out, so a handle can be
// looked up by its pointer value before anything is read through it.
std::set<HIMAGELIST> g_lists;

bool Live(HIMAGELIST list)
{
    return list && g_lists.count(list) != 0;
}

} // namespace

extern "C" COMCTLAPI HIMAGELIST WINAPI ImageList_Create(int cx, int cy, UINT flags, int cInitial, int)
{
    if (cx <= 0 || cy <= 0 || cInitial < 0)
        return nullptr;
    HIMAGELIST list = new _IMAGELIST{cx, cy, flags, {}};
    // Reserving only sets memory aside. A list created with cInitial 4 still counts 0 images until
    // icons are added.
    list->icons.reserve(size_t(cInitial));
    g_lists.insert(list);
    return list;
}

extern "C" COMCTLAPI BOOL WINAPI ImageList_Destroy(HIMAGELIST list)
{
    if (!Live(list))
        return FALSE;
    // The list owns its copies, so they go with it; the icons the caller passed in are not
    // touched.
    for (HICON icon : list->icons)
        DestroyIcon(icon);
    g_lists.erase(list);
    delete list;
    return TRUE;
}

extern "C" COMCTLAPI int WINAPI ImageList_ReplaceIcon(HIMAGELIST list, int i, HICON icon)
{
    if (!Live(list) || !icon || i < -1 || i >= int(list->icons.size()))
        return -1;
    // The copy is made before the old image is destroyed, so a failed copy leaves the list as it
    // was.
    HICON copy = CopyIcon(icon);
    if (!copy)
        return -1;
    if (i == -1) {
        list->icons.push_back(copy);
        return int(list->icons.size()) - 1;
    }
    DestroyIcon(list->icons[size_t(i)]);
    list->icons[size_t(i)] = copy;
    return i;
}

extern "C" COMCTLAPI int WINAPI ImageList_GetImageCount(HIMAGELIST list)
{
    return Live(list) ? int(list->icons.size()) : 0;
}

extern "C" COMCTLAPI BOOL WINAPI ImageList_Remove(HIMAGELIST list, int i)
{
    if (!Live(list) || i < -1 || i >= int(list->icons.size()))
        return FALSE;
    if (i == -1) {
        for (HICON icon : list->icons)
            DestroyIcon(icon);
        list->icons.clear();
        return TRUE;
    }
    DestroyIcon(list->icons[size_t(i)]);
    // Later images move down by one: after removing 1 of 0..3, the old 2 is found at 1.
    list->icons.erase(list->icons.begin() + i);
    return TRUE;
}

extern "C" COMCTLAPI BOOL WINAPI ImageList_Draw(HIMAGELIST list, int i, HDC dc, int x, int y, UINT)
{
    if (!Live(list) || i < 0 || i >= int(list->icons.size()))
        return FALSE;
    // The list's own size is passed, so an icon of another size is stretched to cx by cy.
    return DrawIconEx(dc, x, y, list->icons[size_t(i)], list->cx, list->cy, 0, nullptr, DI_NORMAL);
}
