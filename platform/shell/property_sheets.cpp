// Property-sheet pages and the test's sheet: a page keeps a copy of its
// description and counts its parent's counter while it lives; the sheet
// makes each page's dialog in its page area, sends the notifications a
// sheet sends and records what the pages send back.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "prsht.h"
#include "sim/shell_ext_sim.h"

// The handle is the address of this record. When a title is used, description.pszTitle points into
// the title member, so a page must stay where it was allocated and not be copied.
struct _PSP {
    PROPSHEETPAGEA description;
    std::string title;
};

namespace
{

// One state serves the whole process, and lock guards both containers. The messages are not kept
// per sheet.
struct SheetState {
    std::mutex lock;
    std::set<HPROPSHEETPAGE> pages;
    std::vector<UINT> messages; // PSM_* of the sheet now shown
};

SheetState &Sheets()
{
    // Allocated once and not deleted, so the state remains usable while other static objects are
    // destroyed.
    static SheetState *state = new SheetState;
    return *state;
}

// Only looks the pointer up and does not dereference it, so a handle already freed can be asked
// about.
bool Live(HPROPSHEETPAGE page)
{
    std::lock_guard<std::mutex> guard(Sheets().lock);
    return Sheets().pages.count(page) != 0;
}

// A page leaves: its parent's counter goes down, its description is freed.
void Release(HPROPSHEETPAGE page)
{
    {
        std::lock_guard<std::mutex> guard(Sheets().lock);
        // Erasing under the lock decides who frees the page. A second Release of the same handle
        // returns here before touching the memory, which the sheet's destructor relies on when
        // ResetSheets has already freed its pages.
        if (!Sheets().pages.erase(page))
            return;
    }
    if ((page->description.dwFlags & PSP_USEREFPARENT) && page->description.pcRefParent)
        InterlockedDecrement(reinterpret_cast<volatile LONG *>(page->description.pcRefParent));
    delete page;
}

const char kSheetClass[] = "QxSimPropertySheet";

LRESULT CALLBACK SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == PSM_CHANGED || message == PSM_UNCHANGED || message == PSM_SETWIZBUTTONS ||
        message == PSM_SETCURSEL) {
        std::lock_guard<std::mutex> guard(Sheets().lock);
        Sheets().messages.push_back(message);
        return 0;
    }
    if (message == WM_PAINT) {
        // The pointer is null until the constructor has stored it and after the destructor has
        // cleared it; painting then falls through to the default procedure.
        if (auto *sheet = reinterpret_cast<simshell::PropertySheet *>(GetWindowLongPtrA(window, GWLP_USERDATA))) {
            sheet->Paint();
            return 0;
        }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

extern "C" {

SHELLAPI HPROPSHEETPAGE WINAPI CreatePropertySheetPageA(LPCPROPSHEETPAGEA page)
{
    if (!page || page->dwSize < PROPSHEETPAGEA_V1_SIZE || page->dwSize > sizeof(PROPSHEETPAGEA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto *made = new _PSP{};
    // The record starts zeroed, so fields past the caller's dwSize read as null. On i386 a 40-byte
    // description leaves the last 16 bytes, from pszHeaderTitle on, at zero.
    std::memcpy(&made->description, page, page->dwSize);
    if ((page->dwFlags & PSP_USETITLE) && page->pszTitle) {
        // A value with nothing above its low 16 bits is a resource number, not an address: 0x0123
        // shifted by 16 gives 0, so it is not read and the title stays empty. Real text is cut at
        // 255 characters.
        if ((reinterpret_cast<uintptr_t>(page->pszTitle) >> 16) != 0)
            made->title.assign(page->pszTitle, strnlen(page->pszTitle, 255));
        made->description.pszTitle = made->title.c_str();
    }
    if ((page->dwFlags & PSP_USEREFPARENT) && page->pcRefParent)
        InterlockedIncrement(reinterpret_cast<volatile LONG *>(page->pcRefParent));
    std::lock_guard<std::mutex> guard(Sheets().lock);
    Sheets().pages.insert(made);
    return made;
}

SHELLAPI BOOL WINAPI DestroyPropertySheetPage(HPROPSHEETPAGE page)
{
    // Release ignores an unknown handle silently, so the check here is what gives the caller FALSE
    // and an error code.
    if (!Live(page)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Release(page);
    return TRUE;
}

} // extern "C"

namespace simshell
{

struct PropertySheet::Page {
    HPROPSHEETPAGE handle = nullptr;
    HWND window = nullptr;
};

uint32_t LivePropertyPages()
{
    std::lock_guard<std::mutex> guard(Sheets().lock);
    return uint32_t(Sheets().pages.size());
}

// Starts a fresh message record, which also drops what an earlier sheet had received.
PropertySheet::PropertySheet(const char *caption, int width, int height)
{
    WNDCLASSA cls = {};
    cls.lpfnWndProc = SheetProc;
    cls.lpszClassName = kSheetClass;
    RegisterClassA(&cls);
    window_ = CreateWindowExA(0, kSheetClass, caption, WS_POPUP | WS_VISIBLE, 40, 40, width, height, nullptr,
                              nullptr, nullptr, nullptr);
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    std::lock_guard<std::mutex> guard(Sheets().lock);
    Sheets().messages.clear();
}

PropertySheet::~PropertySheet()
{
    // Detached first, so that a WM_PAINT during the teardown no longer reaches this object.
    SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
    for (auto &page : pages_) {
        // The window goes before its page, because the dialog was given a pointer to the
        // description that Release frees.
        if (page->window)
            DestroyWindow(page->window);
        Release(page->handle);
    }
    pages_.clear();
    if (window_)
        DestroyWindow(window_);
}

// On TRUE the sheet takes over the page and releases it in its destructor; on FALSE the page stays
// with the caller. No window is made until Show.
BOOL CALLBACK PropertySheet::AddPage(HPROPSHEETPAGE page, LPARAM sheet)
{
    auto *self = reinterpret_cast<PropertySheet *>(sheet);
    if (!self || !Live(page))
        return FALSE;
    auto entry = std::make_unique<Page>();
    entry->handle = page;
    self->pages_.push_back(std::move(entry));
    return TRUE;
}

// May be called again after more pages are added: pages that have a window are skipped, and the
// first page becomes active again. After a failure the windows already made are kept, so another
// call resumes at the page that failed.
bool PropertySheet::Show()
{
    for (auto &page : pages_) {
        if (page->window)
            continue;
        // A reference, not a local copy: the dialog receives this address as its creation
        // parameter and may keep it as long as the page lives.
        PROPSHEETPAGEA &d = page->handle->description;
        page->window = CreateDialogParamA(d.hInstance, d.pszTemplate, window_, d.pfnDlgProc,
                                          reinterpret_cast<LPARAM>(&d));
        if (!page->window)
            return false;
        SetWindowPos(page->window, nullptr, 8, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    if (pages_.empty())
        return true;
    active_ = 0;
    ShowWindow(pages_[0]->window, SW_SHOW);
    Notify(0, PSN_SETACTIVE);
    return true;
}

std::string PropertySheet::Title(size_t page) const
{
    if (page >= pages_.size())
        return std::string();
    const PROPSHEETPAGEA &d = pages_[page]->handle->description;
    return (d.dwFlags & PSP_USETITLE) && d.pszTitle ? d.pszTitle : "";
}

HWND PropertySheet::PageWindow(size_t page) const
{
    return page < pages_.size() ? pages_[page]->window : nullptr;
}

// The answer is read from DWLP_MSGRESULT, not from SendMessageA's return value. A page without a
// window yields 0, which Apply and Cancel take as consent.
LONG_PTR PropertySheet::Notify(size_t page, UINT code)
{
    HWND target = PageWindow(page);
    if (!target)
        return 0;
    PSHNOTIFY notify = {};
    notify.hdr.hwndFrom = window_;
    notify.hdr.idFrom = 0;
    notify.hdr.code = code;
    // Cleared beforehand, so a page that leaves no answer counts as 0 instead of repeating its
    // previous one.
    SetWindowLongPtrA(target, DWLP_MSGRESULT, 0);
    SendMessageA(target, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify));
    return GetWindowLongPtrA(target, DWLP_MSGRESULT);
}

bool PropertySheet::Apply()
{
    if (pages_.empty())
        return true;
    // Any non-zero answer from the active page stops here, before a page has seen PSN_APPLY.
    if (Notify(active_, PSN_KILLACTIVE) != 0)
        return false;
    bool accepted = true;
    // A refusal does not end the loop. If the second of three pages answers PSNRET_INVALID, the
    // third is still notified and the result is false.
    for (size_t i = 0; i < pages_.size(); i++)
        if (Notify(i, PSN_APPLY) == PSNRET_INVALID)
            accepted = false;
    return accepted;
}

bool PropertySheet::Cancel()
{
    return pages_.empty() || Notify(active_, PSN_QUERYCANCEL) == 0;
}

void PropertySheet::Paint()
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window_, &paint);
    // The sheet has no WS_CLIPCHILDREN style, so visible pages are cut out of the clip region;
    // otherwise the fill below would paint over them. GetWindowRect gives screen coordinates,
    // hence the conversion to the sheet's client area.
    for (const auto &page : pages_) {
        if (!page->window || !IsWindowVisible(page->window))
            continue;
        RECT r;
        GetWindowRect(page->window, &r);
        POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
        ScreenToClient(window_, &corners[0]);
        ScreenToClient(window_, &corners[1]);
        ExcludeClipRect(dc, corners[0].x, corners[0].y, corners[1].x, corners[1].y);
    }
    RECT client;
    GetClientRect(window_, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    const std::string title = Title(active_);
    SetBkMode(dc, TRANSPARENT);
    TextOutA(dc, 12, 8, title.c_str(), int(title.size()));
    EndPaint(window_, &paint);
}

std::vector<UINT> PropertySheet::Messages() const
{
    std::lock_guard<std::mutex> guard(Sheets().lock);
    return Sheets().messages;
}

} // namespace simshell

namespace simshell::detail
{

void ResetSheets()
{
    // The handles are copied under the lock and released after it is dropped: Release takes the
    // same non-recursive mutex and erases from the set being walked.
    std::vector<HPROPSHEETPAGE> pages;
    {
        std::lock_guard<std::mutex> guard(Sheets().lock);
        pages.assign(Sheets().pages.begin(), Sheets().pages.end());
        Sheets().messages.clear();
    }
    for (HPROPSHEETPAGE page : pages)
        Release(page);
}

} // namespace simshell::detail
