// Small window chores of the pages and shells.
#include "system.h"
#include "winuser.h"

HWND GetItemOrSelf(HWND window, int id)
{
    return id == -1 ? window : GetDlgItem(window, id);
}
