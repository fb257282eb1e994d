// Dialogs from templates and the dialog manager. A template (DIALOG or
// DIALOGEX, as the resource compiler writes them) is read only inside the
// bytes its resource holds: a malformed one creates nothing (null, or -1
// from the modal forms). Dialog units become pixels through the base units
// of the dialog's font: the average width of the 52 letters and the cell
// height. The dialog class ("#32770") keeps DWLP_MSGRESULT, DWLP_DLGPROC
// and DWLP_USER in its 30 extra bytes; a modal dialog disables its owner
// and runs its own GetMessageA loop (so the test's steps run inside it)
// until EndDialog.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "sim/debug_capture.h"
#include "sim/desktop_sim.h"
#include "user_state.h"

namespace simdesktop::detail
{

// The state a dialog window carries beyond its window bytes. CreateFromTemplate builds it and
// hands it to the window; ForgetDialog deletes it. A window without one (not a dialog, or a dialog
// still inside CreateWindowExA) makes StateOf return null.
struct DialogState {
    HFONT font = nullptr;
    // True only when the font was created from the template, so that ForgetDialog knows it has to
    // delete it.
    bool ownFont = false;
    // Fixed when the dialog is created, from the font in use then. MapDialogRect reads these same
    // values, so its results line up with the controls as they were placed.
    LONG unitX = 4, unitY = 8; // pixels per 4 horizontal and 8 vertical dialog units
    // The id of the default push button; 0 means there is none, and Enter then falls back to IDOK.
    WORD defId = 0;
    // Set by EndDialog and polled by RunModal between messages. The window still exists at that
    // point.
    bool ended = false;
    INT_PTR result = 0;
    // The control that had the focus when the dialog was last deactivated. It may have been
    // destroyed since, so it is checked with IsWindow before use.
    HWND savedFocus = nullptr;
};

namespace
{

// One control of a template.
struct TemplateItem {
    DWORD style = 0, exStyle = 0;
    // Position and size in dialog units, relative to the dialog's client area.
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::string className; // empty with an atom
    // Stays 0 when the class is given by name. For a class ordinal, ParseTemplate also fills
    // className from it, so code after parsing needs only the name.
    WORD atom = 0;
    std::string title;
    WORD titleOrdinal = 0;
    bool titleIsOrdinal = false;
    // The creation data that follows the control. It lives as long as the Template, that is, until
    // CreateFromTemplate returns.
    std::vector<uint8_t> data;
};

// A whole template in one form for both DIALOG and DIALOGEX. Fields that only DIALOGEX has keep
// their zero defaults for a plain DIALOG; a zero weight is later read as FW_NORMAL.
struct Template {
    DWORD style = 0, exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::string className, title;
    bool hasFont = false;
    WORD pointSize = 0, weight = 0;
    BYTE italic = 0, charset = 0;
    std::string face;
    std::vector<TemplateItem> items;
};

// A bounded reader of template bytes.
class Reader
{
  public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool Word(WORD *out)
    {
        // A failed read leaves the position where it was. The word is put together byte by byte,
        // low byte first, so the data needs no alignment: 0x34 0x12 gives 0x1234.
        if (at_ + 2 > size_)
            return false;
        *out = static_cast<WORD>(data_[at_] | (data_[at_ + 1] << 8));
        at_ += 2;
        return true;
    }
    bool Dword(DWORD *out)
    {
        WORD lo, hi;
        // The low word comes first: the words 0x0002 and 0x0001 give 0x00010002.
        if (!Word(&lo) || !Word(&hi))
            return false;
        *out = lo | (DWORD(hi) << 16);
        return true;
    }
    bool Short(short *out)
    {
        WORD w;
        if (!Word(&w))
            return false;
        *out = static_cast<short>(w);
        return true;
    }
    bool Byte(BYTE *out)
    {
        if (at_ + 1 > size_)
            return false;
        *out = data_[at_++];
        return true;
    }
    // A zero-ended UTF-16 text, converted to the code page.
    bool Text(std::string *out)
    {
        // Collected in full before converting. Text that runs to the end of the resource without a
        // terminator fails at Word rather than being accepted short.
        std::vector<WCHAR> wide;
        for (;;) {
            WORD c;
            if (!Word(&c))
                return false;
            if (c == 0)
                break;
            wide.push_back(c);
        }
        out->clear();
        if (wide.empty())
            return true;
        // The first call only measures. The byte count can differ from the count of UTF-16 units
        // in a multibyte code page, and since a length is passed, it includes no terminator.
        const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                          nullptr, nullptr);
        if (n <= 0)
            return false;
        out->resize(static_cast<size_t>(n));
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out->data(), n, nullptr,
                            nullptr);
        return true;
    }
    // A text or 0xFFFF and an ordinal.
    bool TextOrOrdinal(std::string *text, WORD *ordinal, bool *isOrdinal)
    {
        WORD first;
        if (at_ + 2 > size_)
            return false;
        // Looks at the first word without moving past it. An ordinary text starts with that word,
        // so Text has to read it again; only the 0xFFFF marker is skipped. For a text, *ordinal is
        // left untouched.
        first = static_cast<WORD>(data_[at_] | (data_[at_ + 1] << 8));
        *isOrdinal = first == 0xFFFF;
        if (*isOrdinal) {
            at_ += 2;
            return Word(ordinal);
        }
        return Text(text);
    }
    bool Align()
    {
        // Rounds the offset from the start of the template up to a multiple of 4: 5 becomes 8, and
        // 8 stays 8. The result can lie past the end, which is reported as failure.
        at_ = (at_ + 3) & ~size_t(3);
        return at_ <= size_;
    }
    bool Bytes(size_t n, std::vector<uint8_t> *out)
    {
        // Compares n with the bytes left instead of adding it to the position, so a large n cannot
        // wrap. The min keeps the subtraction from going below zero after Align has stepped past
        // the end.
        if (n > size_ - std::min(at_, size_))
            return false;
        out->assign(data_ + at_, data_ + at_ + n);
        at_ += n;
        return true;
    }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// Reads the header, the optional font and then each control in stored order. It stops with false
// at the first read that does not fit, and *t may then be partly filled, so the caller must
// discard it.
bool ParseTemplate(const uint8_t *bytes, size_t size, Template *t)
{
    Reader r(bytes, size);
    WORD version = 0, signature = 0;
    // DIALOGEX starts with the words 1 and 0xFFFF. In a plain DIALOG these four bytes are the
    // style, so the form has to be settled before anything is read.
    const bool extended = size >= 4 && bytes[0] == 1 && bytes[1] == 0 && bytes[2] == 0xFF && bytes[3] == 0xFF;
    WORD count = 0;
    if (extended) {
        // The two forms store the styles in opposite order: DIALOGEX has help id, extended style,
        // style; DIALOG has style, extended style. The help id is read only to move past it.
        DWORD help;
        if (!r.Word(&version) || !r.Word(&signature) || !r.Dword(&help) || !r.Dword(&t->exStyle) ||
            !r.Dword(&t->style))
            return false;
    } else if (!r.Dword(&t->style) || !r.Dword(&t->exStyle)) {
        return false;
    }
    if (!r.Word(&count) || !r.Short(&t->x) || !r.Short(&t->y) || !r.Short(&t->cx) || !r.Short(&t->cy))
        return false;
    std::string menu;
    WORD ordinal;
    bool isOrdinal;
    // The menu is parsed only to reach the class. Both calls write the same isOrdinal, so the test
    // below sees the answer for the class, which was read last.
    if (!r.TextOrOrdinal(&menu, &ordinal, &isOrdinal) || !r.TextOrOrdinal(&t->className, &ordinal, &isOrdinal) ||
        !r.Text(&t->title))
        return false;
    if (isOrdinal)
        t->className = "#32770"; // a class atom other than the dialog's is not taken here
    // The font fields are present only with this style bit. Reading them without it would take the
    // first control's bytes for a font.
    if (t->style & DS_SETFONT) {
        t->hasFont = true;
        if (!r.Word(&t->pointSize))
            return false;
        if (extended && (!r.Word(&t->weight) || !r.Byte(&t->italic) || !r.Byte(&t->charset)))
            return false;
        if (!r.Text(&t->face))
            return false;
    }
    for (WORD i = 0; i < count; i++) {
        TemplateItem item;
        // Each control starts on a 4-byte boundary, while the texts and creation data before it
        // can end anywhere.
        if (!r.Align())
            return false;
        if (extended) {
            DWORD help;
            if (!r.Dword(&help) || !r.Dword(&item.exStyle) || !r.Dword(&item.style))
                return false;
        } else if (!r.Dword(&item.style) || !r.Dword(&item.exStyle)) {
            return false;
        }
        if (!r.Short(&item.x) || !r.Short(&item.y) || !r.Short(&item.cx) || !r.Short(&item.cy))
            return false;
        if (extended) {
            if (!r.Dword(&item.id))
                return false;
        } else {
            // A plain DIALOG stores the id in 16 bits and DIALOGEX in 32, so reading the wrong
            // width would shift everything after it.
            WORD id;
            if (!r.Word(&id))
                return false;
            item.id = id;
        }
        bool classOrdinal;
        if (!r.TextOrOrdinal(&item.className, &item.atom, &classOrdinal) ||
            !r.TextOrOrdinal(&item.title, &item.titleOrdinal, &item.titleIsOrdinal))
            return false;
        if (classOrdinal) {
            static const char *const kAtoms[] = {"Button", "Edit", "Static", "ListBox", "ScrollBar", "ComboBox"};
            // Only the six predefined control classes are taken: 0x80 is Button, 0x82 is index 2,
            // Static, and 0x85 is ComboBox. Any other ordinal fails the whole template.
            if (item.atom < 0x80 || item.atom > 0x85)
                return false;
            item.className = kAtoms[item.atom - 0x80];
        }
        // A byte count, 0 when there is no creation data. The bytes must be consumed even if
        // unused, or the next control would be read from the wrong place.
        WORD extra;
        if (!r.Word(&extra) || !r.Bytes(extra, &item.data))
            return false;
        t->items.push_back(std::move(item));
    }
    return true;
}

// Looks the window up afresh on each call and returns null once it is gone. Call it again after
// anything that sends messages, since a handler may have destroyed the dialog and its state.
DialogState *StateOf(HWND hwnd)
{
    Window *w = FindWindowObject(hwnd);
    return w ? w->dialog : nullptr;
}

// Adds nothing of its own, so a private dialog class whose procedure calls DefDlgProcA gets the
// same behaviour.
LRESULT CALLBACK DialogClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefDlgProcA(hwnd, msg, wParam, lParam);
}

} // namespace

// Must run before a dialog is created from a template that names no class, because
// CreateFromTemplate then asks for "#32770".
void RegisterDialogClass()
{
    WNDCLASSA cls{};
    cls.style = CS_DBLCLKS | CS_SAVEBITS;
    cls.lpfnWndProc = DialogClassProc;
    // Reserves the bytes behind DWLP_MSGRESULT, DWLP_DLGPROC and DWLP_USER; DefDlgProcA uses the
    // first two on each message.
    cls.cbWndExtra = DLGWINDOWEXTRA;
    // A class background may be a system colour index plus one; the one keeps colour 0 distinct
    // from a null brush.
    cls.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_3DFACE + 1));
    cls.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    cls.lpszClassName = "#32770";
    RegisterClassA(&cls);
}

namespace
{

// Base units of a font: the mean width of the letters, rounded, and the
// cell height.
void BaseUnits(HFONT font, LONG *x, LONG *y)
{
    HDC dc = CreateCompatibleDC(nullptr);
    // Without a font the system font is measured. The old object is selected back before the DC is
    // deleted, so the font is not left selected in it.
    HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE size{};
    GetTextExtentPoint32A(dc, kLetters, 52, &size);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    DeleteDC(dc);
    *x = std::max<LONG>(1, (size.cx / 26 + 1) / 2);
    *y = std::max<LONG>(1, tm.tmHeight);
}

// Computes value * unit / per, rounded to nearest with halves going away from zero. With unit 7
// and per 4, 50 gives (350 + 2) / 4 = 88 and -50 gives -88. The product is 64-bit, so it cannot
// overflow.
LONG Scale(LONG value, LONG unit, LONG per)
{
    return static_cast<LONG>((int64_t(value) * unit + (value >= 0 ? per / 2 : -(per / 2))) / per);
}

// Asks the control through WM_GETDLGCODE instead of checking its class, so a custom control that
// answers as a push button counts as one.
bool IsPushButton(HWND hwnd)
{
    const LRESULT code = SendMessageA(hwnd, WM_GETDLGCODE, 0, 0);
    return (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
}

// Tests the control's own style bits, not whether it can be seen on screen. That lets a tab stop
// be found while the dialog itself is still hidden, as CreateFromTemplate needs.
bool Usable(const Window *c)
{
    return (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED);
}

// Moves the focus the way the keyboard does: a control that reports DLGC_HASSETSEL, such as an
// edit, also gets its whole text selected, so typing replaces it.
void FocusControl(HWND control)
{
    SetFocus(control);
    if (SendMessageA(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
        SendMessageA(control, EM_SETSEL, 0, -1);
}

// The default-button style moves from the old default push button to the new.
void MarkDefault(HWND dlg, WORD oldId, WORD newId)
{
    // Each button is restyled only if it now reports the opposite state, so controls that are not
    // push buttons, and buttons already right, are left alone. An id of 0 means there is no button
    // on that side.
    if (HWND old = oldId ? GetDlgItem(dlg, oldId) : nullptr)
        if (SendMessageA(old, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)
            SendMessageA(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    if (HWND now = newId ? GetDlgItem(dlg, newId) : nullptr)
        if (SendMessageA(now, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON)
            SendMessageA(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

// The control whose text marks 'key' as its mnemonic; a static passes the
// choice to the next control.
HWND MnemonicControl(Window *dlg, char key)
{
    const auto upper = [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); };
    // Children are tried in order and the first match wins, so with a duplicated mnemonic the
    // earlier control gets the key.
    const auto &kids = dlg->children;
    for (size_t i = 0; i < kids.size(); i++) {
        const std::string &t = kids[i]->text;
        for (size_t k = 0; k + 1 < t.size(); k++) {
            if (t[k] != '&')
                continue;
            // A doubled ampersand is a literal one, so both characters are skipped: in "Save &&
            // E&xit" the mnemonic is x.
            if (t[k + 1] == '&') {
                k++;
                continue;
            }
            // Only the first mnemonic in a text counts; on a mismatch the search goes on with the
            // next control. Case is folded for a to z only.
            if (upper(t[k + 1]) != upper(key))
                break;
            // A label cannot take the focus, so the key goes to the first usable control after it.
            // The name is compared in lower case, unlike the "Static" of the parsed template.
            if (kids[i]->cls->name == "static") {
                for (size_t j = i + 1; j < kids.size(); j++)
                    if (Usable(kids[j]))
                        return kids[j]->handle;
                return nullptr;
            }
            return Usable(kids[i]) ? kids[i]->handle : nullptr;
        }
    }
    return nullptr;
}

// Builds the dialog in a fixed order: parse, font and units, hidden window, state, controls,
// WM_INITDIALOG, show. From the creation of the window on, each step can run application code that
// destroys the dialog, hence the repeated IsWindow checks; a dialog lost on the way returns null.
HWND CreateFromTemplate(HINSTANCE instance, const uint8_t *bytes, size_t size, HWND owner, DLGPROC proc,
                        LPARAM param)
{
    Template t;
    if (!bytes || !ParseTemplate(bytes, size, &t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto state = std::make_unique<DialogState>();
    if (t.hasFont) {
        LOGFONTA lf{};
        HDC screen = GetDC(nullptr);
        // Points to pixels, rounded: 8 points at 96 dpi gives (768 + 36) / 72 = 11. The minus sign
        // asks for character height instead of cell height.
        lf.lfHeight = -static_cast<LONG>((int64_t(t.pointSize) * GetDeviceCaps(screen, LOGPIXELSY) + 36) / 72);
        ReleaseDC(nullptr, screen);
        lf.lfWeight = t.weight ? t.weight : FW_NORMAL;
        lf.lfItalic = t.italic;
        lf.lfCharSet = t.charset;
        std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", t.face.c_str());
        state->font = CreateFontIndirectA(&lf);
        state->ownFont = state->font != nullptr;
    }
    // Has to come after the font is settled, since all positions below depend on these units.
    BaseUnits(state->font, &state->unitX, &state->unitY);
    const LONG ux = state->unitX, uy = state->unitY;
    // Both edges are scaled and the size is their difference, so neighbours that touch in dialog
    // units touch in pixels. With ux 7, a control at x 2 with width 1 spans pixels 4 to 5, and one
    // at x 3 starts at 5.
    RECT r{Scale(t.x, ux, 4), Scale(t.y, uy, 8), Scale(t.x + t.cx, ux, 4), Scale(t.y + t.cy, uy, 8)};
    const bool child = (t.style & WS_CHILD) != 0;
    Window *ownerWindow = owner ? FindWindowObject(owner) : nullptr;
    if (owner && !ownerWindow)
        return nullptr;
    if (!child && ownerWindow && !(t.style & DS_ABSALIGN)) {
        // Placed from the owner's client corner.
        POINT corner{0, 0};
        ClientToScreen(owner, &corner);
        r = {r.left + corner.x, r.top + corner.y, r.right + corner.x, r.bottom + corner.y};
    }
    // Replaces the position but keeps the size. A dialog 300 wide centred on a screen of 800 gets
    // left = (800 - 300) / 2 = 250.
    if (t.style & DS_CENTER) {
        RECT around{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (ownerWindow && !child)
            GetWindowRect(owner, &around);
        const LONG w = r.right - r.left, h = r.bottom - r.top;
        r.left = around.left + (around.right - around.left - w) / 2;
        r.top = around.top + (around.bottom - around.top - h) / 2;
        r.right = r.left + w;
        r.bottom = r.top + h;
    }
    const char *className = t.className.empty() ? "#32770" : t.className.c_str();
    // Created without WS_VISIBLE even if the template asks for it, so the controls and
    // WM_INITDIALOG are done before anything shows.
    HWND dlg = CreateWindowExA(t.exStyle, className, t.title.c_str(), t.style & ~WS_VISIBLE, r.left, r.top,
                               r.right - r.left, r.bottom - r.top, owner, nullptr, instance, nullptr);
    if (!dlg) {
        // The state is not attached to a window yet, so ForgetDialog will not free this font.
        if (state->ownFont)
            DeleteObject(state->font);
        return nullptr;
    }
    Window *w = FindWindowObject(dlg);
    // The window owns the state from here on. Messages sent during CreateWindowExA came before
    // this and found neither state nor dialog procedure.
    w->dialog = state.release();
    // Set before the font and the controls, so that the dialog procedure receives the messages
    // they cause.
    SetWindowLongA(dlg, DWLP_DLGPROC, static_cast<LONG>(reinterpret_cast<LONG_PTR>(proc)));
    if (w->dialog->font)
        SendMessageA(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(w->dialog->font), FALSE);
    for (const TemplateItem &item : t.items) {
        if (!IsWindow(dlg))
            return nullptr;
        const RECT c{Scale(item.x, ux, 4), Scale(item.y, uy, 8), Scale(item.x + item.cx, ux, 4),
                     Scale(item.y + item.cy, uy, 8)};
        // WS_CHILD is forced on, which also makes the menu argument the control's id.
        // WS_EX_NOPARENTNOTIFY spares the dialog a WM_PARENTNOTIFY for each control.
        HWND control = CreateWindowExA(
            item.exStyle | WS_EX_NOPARENTNOTIFY, item.className.c_str(),
            item.titleIsOrdinal ? "" : item.title.c_str(), (item.style | WS_CHILD) & ~WS_VISIBLE, c.left, c.top,
            c.right - c.left, c.bottom - c.top, dlg, reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id)),
            instance, item.data.empty() ? nullptr : const_cast<uint8_t *>(item.data.data()));
        if (!control) {
            // With DS_NOFAILCREATE a control that cannot be created is left out; otherwise one
            // failure takes down the whole dialog.
            if (t.style & DS_NOFAILCREATE)
                continue;
            DestroyWindow(dlg);
            return nullptr;
        }
        // The dialog is looked up again because creating the control may have run code that
        // destroyed it.
        if (Window *dw = FindWindowObject(dlg); dw && dw->dialog && dw->dialog->font)
            SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(dw->dialog->font), FALSE);
        if (item.titleIsOrdinal) {
            // A static names its icon or bitmap by resource number.
            const DWORD kind = item.style & SS_TYPEMASK;
            // The class test matters because these style bits mean something else for other
            // classes.
            if (item.className == "Static" && (kind == SS_ICON || kind == SS_BITMAP)) {
                const UINT type = kind == SS_ICON ? IMAGE_ICON : IMAGE_BITMAP;
                HANDLE image = LoadImageA(instance, MAKEINTRESOURCEA(item.titleOrdinal), type, 0, 0,
                                          kind == SS_ICON ? LR_SHARED : 0);
                if (image)
                    SendMessageA(control, STM_SETIMAGE, type, reinterpret_cast<LPARAM>(image));
            }
        }
        if ((item.style & WS_VISIBLE) && IsWindow(control))
            ShowWindow(control, SW_SHOWNA);
        // The first default push button in the template sets the id; later ones do not replace it.
        // The class is tested too, because the same low bits on a static mean centred text.
        if ((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && item.className == "Button")
            if (Window *dw = FindWindowObject(dlg); dw && dw->dialog && !dw->dialog->defId)
                dw->dialog->defId = static_cast<WORD>(item.id);
    }
    if (!IsWindow(dlg))
        return nullptr;
    HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
    // A nonzero answer asks for the focus on the first tab stop; zero means the procedure has
    // placed it itself. The handler may also have destroyed either window, so both are checked
    // before the focus moves.
    if (SendMessageA(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && IsWindow(dlg) && first &&
        IsWindow(first))
        FocusControl(first);
    if (!IsWindow(dlg))
        return nullptr;
    // A dialog ended while it started (EndDialog in WM_INITDIALOG) is never shown.
    const DialogState *started = StateOf(dlg);
    if ((t.style & WS_VISIBLE) && started && !started->ended) {
        ShowWindow(dlg, SW_SHOW);
        if (IsWindow(dlg) && !child)
            SetActiveWindow(dlg);
    }
    return IsWindow(dlg) ? dlg : nullptr;
}

// The size comes from the resource itself and becomes the bound for Reader. *bytes is null
// whenever this returns false.
bool TemplateResource(HINSTANCE instance, LPCSTR name, const uint8_t **bytes, size_t *size)
{
    HRSRC found = FindResourceA(instance, name, RT_DIALOG);
    HGLOBAL loaded = found ? LoadResource(instance, found) : nullptr;
    *bytes = loaded ? static_cast<const uint8_t *>(LockResource(loaded)) : nullptr;
    *size = found ? SizeofResource(instance, found) : 0;
    return *bytes != nullptr;
}

// Runs the dialog to its end and destroys it. It returns EndDialog's value, or -1 if the dialog
// was never created, was destroyed directly, or the loop stopped before EndDialog.
INT_PTR RunModal(HWND dlg, HWND owner)
{
    if (!dlg)
        return -1;
    // The owner's top level waits, disabled, while the dialog runs.
    Window *top = owner ? FindWindowObject(owner) : nullptr;
    while (top && top->parent)
        top = top->parent;
    const HWND ownerTop = top ? top->handle : nullptr;
    // EnableWindow returns nonzero if the window was already disabled. So this is true only when
    // this call did the disabling, and an owner disabled earlier, say by an outer modal dialog, is
    // not enabled at the end.
    const bool disabled = ownerTop && !EnableWindow(ownerTop, FALSE);
    // A modal dialog is shown even if its template lacks WS_VISIBLE, unless it has already ended
    // in WM_INITDIALOG.
    if (DialogState *s = StateOf(dlg); s && !s->ended && !IsWindowVisible(dlg)) {
        ShowWindow(dlg, SW_SHOW);
        SetActiveWindow(dlg);
    }
    MSG msg;
    bool quit = false;
    // The state is fetched anew on each pass: a handler may have destroyed the dialog, and then
    // the loop ends here. A dialog already ended leaves before a message is taken.
    while (DialogState *s = StateOf(dlg)) {
        if (s->ended)
            break;
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // A zero counts as a real WM_QUIT only if the simulation has not ended for lack of
            // anything to do.
            quit = got == 0 && !simdesktop::EndedIdle();
            break;
        }
        if (!IsDialogMessageA(dlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    INT_PTR result = -1;
    if (DialogState *s = StateOf(dlg); s && s->ended) {
        result = s->result;
    } else if (!quit) {
        sim::debug::Record("user", 0, 0, "modal dialog left running with nothing more to do\n");
    }
    // This loop consumed the WM_QUIT, so it is posted again with its exit code for the message
    // loop outside.
    if (quit)
        PostQuitMessage(static_cast<int>(msg.wParam));
    // The owner is enabled and activated before the dialog is destroyed; a disabled owner could
    // not take the activation, and it might pass to another window.
    if (disabled && IsWindow(ownerTop))
        EnableWindow(ownerTop, TRUE);
    if (IsWindow(ownerTop))
        SetActiveWindow(ownerTop);
    if (IsWindow(dlg))
        DestroyWindow(dlg);
    return result;
}

} // namespace

// Frees the state and clears the pointer, so a second call does nothing and StateOf returns null
// afterwards. A font the dialog did not create is left alone.
void ForgetDialog(Window *w)
{
    if (!w->dialog)
        return;
    if (w->dialog->ownFont)
        DeleteObject(w->dialog->font);
    delete w->dialog;
    w->dialog = nullptr;
}

} // namespace simdesktop::detail

using namespace simdesktop::detail;

extern "C" {

WINUSERAPI HWND WINAPI CreateDialogIndirectParamA(HINSTANCE hInstance, LPCDLGTEMPLATEA lpTemplate, HWND hWndParent,
                                                  DLGPROC lpDialogFunc, LPARAM dwInitParam)
{
    // A template in memory has no resource around it: its items are read
    // as far as they go, within a bound no real template passes.
    return CreateFromTemplate(hInstance, reinterpret_cast<const uint8_t *>(lpTemplate), 0x10000, hWndParent,
                              lpDialogFunc, dwInitParam);
}

WINUSERAPI HWND WINAPI CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                                          DLGPROC lpDialogFunc, LPARAM dwInitParam)
{
    const uint8_t *bytes;
    size_t size;
    if (!TemplateResource(hInstance, lpTemplateName, &bytes, &size))
        return nullptr;
    return CreateFromTemplate(hInstance, bytes, size, hWndParent, lpDialogFunc, dwInitParam);
}

WINUSERAPI INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE hInstance, LPCDLGTEMPLATEA hDialogTemplate,
                                                  HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam)
{
    // On failure dlg is null, which RunModal turns into -1 without touching the owner.
    HWND dlg = CreateDialogIndirectParamA(hInstance, hDialogTemplate, hWndParent, lpDialogFunc, dwInitParam);
    return RunModal(dlg, hWndParent);
}

WINUSERAPI INT_PTR WINAPI DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                                          DLGPROC lpDialogFunc, LPARAM dwInitParam)
{
    const uint8_t *bytes;
    size_t size;
    if (!TemplateResource(hInstance, lpTemplateName, &bytes, &size))
        return -1;
    HWND dlg = CreateFromTemplate(hInstance, bytes, size, hWndParent, lpDialogFunc, dwInitParam);
    return RunModal(dlg, hWndParent);
}

// Only records the result and hides the window; RunModal destroys it once its loop sees the flag.
// That makes it fit to call from inside a handler, WM_INITDIALOG included. A modeless dialog stays
// in existence, hidden, until someone destroys it.
WINUSERAPI BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult)
{
    DialogState *s = StateOf(hDlg);
    if (!s)
        return FALSE;
    s->ended = true;
    s->result = nResult;
    ShowWindow(hDlg, SW_HIDE);
    return TRUE;
}

// Gives each message to the dialog procedure first and applies the default handling only if that
// returns zero.
WINUSERAPI LRESULT WINAPI DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    Window *w = FindWindowObject(hDlg);
    if (!w)
        return 0;
    auto proc = reinterpret_cast<DLGPROC>(static_cast<LONG_PTR>(GetWindowLongA(hDlg, DWLP_DLGPROC)));
    // Cleared before each call, so a procedure that handles a message without setting a result
    // yields 0 and not the value of an earlier message.
    SetWindowLongA(hDlg, DWLP_MSGRESULT, 0);
    const INT_PTR handled = proc ? proc(hDlg, Msg, wParam, lParam) : FALSE;
    if (handled) {
        switch (Msg) {
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_INITDIALOG:
            // For these messages the procedure's return value is itself the answer, such as a
            // brush, and DWLP_MSGRESULT is not consulted.
            return handled;
        default:
            return IsWindow(hDlg) ? GetWindowLongA(hDlg, DWLP_MSGRESULT) : 0;
        }
    }
    // The procedure may have destroyed the window, so the pointer from above cannot be reused.
    if (!(w = FindWindowObject(hDlg)))
        return 0;
    DialogState *s = w->dialog;
    switch (Msg) {
    case WM_CLOSE:
        // Closing is turned into a Cancel click for the dialog procedure to act on; nothing is
        // destroyed here. lParam is null if the dialog has no Cancel button.
        PostMessageA(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDCANCEL)));
        return 0;
    case DM_GETDEFID:
        // The id is in the low word and DC_HASDEFID in the high word, which lets the caller tell a
        // real answer from 0.
        if (s && s->defId)
            return MAKELONG(s->defId, DC_HASDEFID);
        return 0;
    case DM_SETDEFID:
        if (s) {
            // Runs before defId changes, because it needs the old id to take the default look off
            // the old button.
            MarkDefault(hDlg, s->defId, static_cast<WORD>(wParam));
            s->defId = static_cast<WORD>(wParam);
        }
        return TRUE;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s ? s->font : nullptr);
    case WM_ACTIVATE:
        if (!s)
            break;
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            // Only a focus inside this dialog is remembered; otherwise the earlier value is kept.
            // On activation it is restored, or the first tab stop is used if it is gone.
            if (focus && IsChild(hDlg, focus))
                s->savedFocus = focus;
        } else if (s->savedFocus && IsWindow(s->savedFocus)) {
            SetFocus(s->savedFocus);
        } else if (HWND first = GetNextDlgTabItem(hDlg, nullptr, FALSE)) {
            FocusControl(first);
        }
        return 0;
    case WM_SETFOCUS:
        if (HWND first = GetNextDlgTabItem(hDlg, nullptr, FALSE))
            FocusControl(first);
        return 0;
    case WM_NEXTDLGCTL: {
        // With lParam set, wParam is the handle of the control to focus. Without it, wParam gives
        // the direction: nonzero goes back, zero goes forward.
        HWND next = lParam ? reinterpret_cast<HWND>(wParam) : GetNextDlgTabItem(hDlg, GetFocus(), wParam != 0);
        if (next)
            FocusControl(next);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcA(hDlg, Msg, wParam, lParam);
}

// Walks the direct children in z-order for usable WS_TABSTOP controls. A null hCtl, or one that is
// not a direct child, gets the first stop, or the last when going back. Null means the dialog has
// no stop at all.
WINUSERAPI HWND WINAPI GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious)
{
    Window *dlg = FindWindowObject(hDlg);
    if (!dlg)
        return nullptr;
    std::vector<Window *> stops;
    for (Window *c : dlg->children)
        if (Usable(c) && (c->style & WS_TABSTOP))
            stops.push_back(c);
    if (stops.empty())
        return nullptr;
    auto it = std::find_if(dlg->children.begin(), dlg->children.end(), [&](Window *c) { return c->handle == hCtl; });
    if (it == dlg->children.end())
        return bPrevious ? stops.back()->handle : stops.front()->handle;
    // The next stop after the control in z-order, wrapping.
    const size_t n = dlg->children.size();
    size_t at = size_t(it - dlg->children.begin());
    for (size_t k = 1; k <= n; k++) {
        // Adding n before subtracting keeps the unsigned index from wrapping: with n 5, going back
        // from 0 gives 4. The last of the n steps lands on hCtl, so a sole tab stop returns
        // itself.
        at = bPrevious ? (at + n - 1) % n : (at + 1) % n;
        Window *c = dlg->children[at];
        if (Usable(c) && (c->style & WS_TABSTOP))
            return c->handle;
    }
    return hCtl;
}

// Cycles within the group around hCtl, skipping hidden and disabled controls. With six children
// and WS_GROUP on 0 and 3, the group of 4 is 3 to 5; forward from 4 comes 5, then 3.
WINUSERAPI HWND WINAPI GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious)
{
    Window *dlg = FindWindowObject(hDlg);
    if (!dlg || dlg->children.empty())
        return nullptr;
    auto &kids = dlg->children;
    auto it = std::find_if(kids.begin(), kids.end(), [&](Window *c) { return c->handle == hCtl; });
    if (it == kids.end())
        return nullptr;
    // The group: from the last WS_GROUP control at or before this one up
    // to the next WS_GROUP control.
    size_t start = size_t(it - kids.begin());
    while (start > 0 && !(kids[start]->style & WS_GROUP))
        start--;
    // Starts one past hCtl, so that a WS_GROUP bit on hCtl itself opens its group and does not end
    // it.
    size_t end = size_t(it - kids.begin()) + 1;
    while (end < kids.size() && !(kids[end]->style & WS_GROUP))
        end++;
    const size_t n = end - start;
    // From here on the index is relative to the start of the group, so the modulo wraps inside it.
    size_t at = size_t(it - kids.begin()) - start;
    for (size_t k = 1; k <= n; k++) {
        at = bPrevious ? (at + n - 1) % n : (at + 1) % n;
        if (Usable(kids[start + at]))
            return kids[start + at]->handle;
    }
    return hCtl;
}

// Returns FALSE only for messages that do not belong to this dialog. For the rest it either acts
// on the key or translates and dispatches the message itself, so the caller must not dispatch it
// again.
WINUSERAPI BOOL WINAPI IsDialogMessageA(HWND hDlg, LPMSG lpMsg)
{
    Window *dlg = FindWindowObject(hDlg);
    if (!dlg || !lpMsg || !lpMsg->hwnd || (lpMsg->hwnd != hDlg && !IsChild(hDlg, lpMsg->hwnd)))
        return FALSE;
    HWND focus = GetFocus();
    // Only keys and characters are the dialog manager's; the control is asked which it wants itself.
    const bool key = lpMsg->message == WM_KEYDOWN || lpMsg->message == WM_CHAR || lpMsg->message == WM_SYSCHAR;
    const LRESULT code =
        key ? SendMessageA(lpMsg->hwnd, WM_GETDLGCODE, lpMsg->wParam, reinterpret_cast<LPARAM>(lpMsg)) : 0;
    // A missing control still sends the command, with a null lParam, so Escape works in a dialog
    // that has no Cancel button.
    const auto command = [&](int id) {
        HWND control = GetDlgItem(hDlg, id);
        if (control && !IsWindowEnabled(control))
            return; // a disabled button is not pressed by its key
        SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    };
    if (!(code & (DLGC_WANTMESSAGE | DLGC_WANTALLKEYS))) {
        if (lpMsg->message == WM_KEYDOWN) {
            switch (lpMsg->wParam) {
            case VK_TAB:
                // Breaking out of the switch leads to the normal dispatch below, so the control
                // receives the key itself.
                if (code & DLGC_WANTTAB)
                    break;
                // A negative key state means Shift is held, which reverses the direction.
                if (HWND next = GetNextDlgTabItem(hDlg, focus, GetKeyState(VK_SHIFT) < 0))
                    FocusControl(next);
                return TRUE;
            case VK_LEFT:
            case VK_UP:
            case VK_RIGHT:
            case VK_DOWN: {
                if (code & DLGC_WANTARROWS)
                    break;
                const bool back = lpMsg->wParam == VK_LEFT || lpMsg->wParam == VK_UP;
                // The group wraps, so this can be the focused control itself; the test below then
                // keeps it from being clicked again.
                if (HWND next = focus ? GetNextDlgGroupItem(hDlg, focus, back) : nullptr) {
                    FocusControl(next);
                    // An automatic radio button is chosen as the focus reaches it.
                    if (next != focus && (SendMessageA(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) &&
                        (GetWindowLongA(next, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                        SendMessageA(next, BM_CLICK, 0, 0);
                }
                return TRUE;
            }
            case VK_RETURN: {
                int id = IDOK;
                // A focused push button takes Enter ahead of the default button. Any other focus
                // uses the default id, or IDOK if none is set.
                if (focus && IsChild(hDlg, focus) && IsPushButton(focus)) {
                    id = GetDlgCtrlID(focus);
                } else {
                    const LRESULT def = SendMessageA(hDlg, DM_GETDEFID, 0, 0);
                    if (HIWORD(def) == DC_HASDEFID)
                        id = LOWORD(def);
                }
                command(id);
                return TRUE;
            }
            case VK_ESCAPE:
                command(IDCANCEL);
                return TRUE;
            default:
                break;
            }
        } else if (lpMsg->message == WM_SYSCHAR ||
                   (lpMsg->message == WM_CHAR && !(code & (DLGC_WANTCHARS | DLGC_HASSETSEL)))) {
            // Alt and a letter (or the letter alone on a control that takes
            // no characters) reach the control it marks.
            if (HWND target = MnemonicControl(dlg, static_cast<char>(lpMsg->wParam))) {
                // Asked before the focus moves, because the handlers that run then may change or
                // destroy the target.
                const LRESULT targetCode = SendMessageA(target, WM_GETDLGCODE, 0, 0);
                FocusControl(target);
                // A button is pressed by its mnemonic; any other control only receives the focus.
                if (targetCode & DLGC_BUTTON)
                    SendMessageA(target, BM_CLICK, 0, 0);
                return TRUE;
            }
            // An Alt character that matches nothing stops here, while an unmatched plain character
            // goes on to the control.
            if (lpMsg->message == WM_SYSCHAR)
                return TRUE;
        }
    }
    // Translation turns a key press into the character message that comes back through this
    // function for the mnemonic search.
    TranslateMessage(lpMsg);
    DispatchMessageA(lpMsg);
    return TRUE;
}

// Converts in place with the dialog's own units. With units 8 and 16, a right edge of 50 becomes
// (400 + 2) / 4 = 100 and a bottom of 14 becomes (224 + 4) / 8 = 28. It fails for a window that
// has no dialog state.
WINUSERAPI BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT lpRect)
{
    DialogState *s = StateOf(hDlg);
    if (!s || !lpRect)
        return FALSE;
    *lpRect = {Scale(lpRect->left, s->unitX, 4), Scale(lpRect->top, s->unitY, 8), Scale(lpRect->right, s->unitX, 4),
               Scale(lpRect->bottom, s->unitY, 8)};
    return TRUE;
}

// Measures the system font, so the result can differ from the units of a dialog that has its own
// font. The width is in the low word, the height in the high word.
WINUSERAPI LONG WINAPI GetDialogBaseUnits(void)
{
    LONG x, y;
    BaseUnits(nullptr, &x, &y);
    return MAKELONG(x, y);
}

// A missing control gives 0, which cannot be told apart from a message that answered 0.
WINUSERAPI LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    HWND control = GetDlgItem(hDlg, nIDDlgItem);
    return control ? SendMessageA(control, Msg, wParam, lParam) : 0;
}

WINUSERAPI BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString)
{
    HWND control = GetDlgItem(hDlg, nIDDlgItem);
    return control ? SetWindowTextA(control, lpString) : FALSE;
}

WINUSERAPI UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax)
{
    HWND control = GetDlgItem(hDlg, nIDDlgItem);
    if (!control) {
        // Leaves the caller a valid empty string when the control is missing.
        if (lpString && cchMax > 0)
            *lpString = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(control, lpString, cchMax));
}

WINUSERAPI BOOL WINAPI SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned)
{
    // The longest result is "-2147483648", 11 characters and the terminator. The value 0xFFFFFFFF
    // prints as "-1" when signed and as "4294967295" otherwise.
    char text[16];
    if (bSigned)
        std::snprintf(text, sizeof text, "%d", static_cast<int>(uValue));
    else
        std::snprintf(text, sizeof text, "%u", uValue);
    return SetDlgItemTextA(hDlg, nIDDlgItem, text);
}

// Accepts optional spaces, a minus sign if signed, digits, and trailing spaces. Anything else
// returns 0 with *lpTranslated FALSE, and that flag is the only way to tell a failure from a real
// 0.
WINUSERAPI UINT WINAPI GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL *lpTranslated, BOOL bSigned)
{
    char text[32];
    if (lpTranslated)
        *lpTranslated = FALSE;
    // An empty text and a missing control both give length 0. The missing control returns here;
    // the empty text goes on and fails the digit test.
    if (!GetDlgItemTextA(hDlg, nIDDlgItem, text, sizeof text) && !IsWindow(GetDlgItem(hDlg, nIDDlgItem)))
        return 0;
    const char *p = text;
    while (*p == ' ')
        p++;
    bool negative = false;
    if (bSigned && *p == '-')
        negative = true, p++;
    if (*p < '0' || *p > '9')
        return 0;
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + uint64_t(*p - '0');
        // Checked after each digit, so the 64-bit value stays far from overflow however long the
        // text is. The signed limit is 0x80000000, since that magnitude is valid after a minus
        // sign.
        if (value > (bSigned ? 0x80000000ull : 0xFFFFFFFFull))
            return 0;
    }
    while (*p == ' ')
        p++;
    // Rejects trailing text such as "12a". It also refuses 2147483648 as a signed value, while
    // -2147483648 passes.
    if (*p || (bSigned && !negative && value > 0x7FFFFFFF))
        return 0;
    if (lpTranslated)
        *lpTranslated = TRUE;
    // Negative values come back as their 32-bit pattern: "-5" gives 0xFFFFFFFB, which the caller
    // casts to int.
    return negative ? static_cast<UINT>(-static_cast<int64_t>(value)) : static_cast<UINT>(value);
}

// TRUE means only that the control exists; the answer to BM_SETCHECK is not looked at.
WINUSERAPI BOOL WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck)
{
    HWND control = GetDlgItem(hDlg, nIDButton);
    if (!control)
        return FALSE;
    SendMessageA(control, BM_SETCHECK, uCheck, 0);
    return TRUE;
}

// A missing control reads as 0, the same as BST_UNCHECKED.
WINUSERAPI UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton)
{
    return static_cast<UINT>(SendDlgItemMessageA(hDlg, nIDButton, BM_GETCHECK, 0, 0));
}

WINUSERAPI BOOL WINAPI CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton)
{
    if (!FindWindowObject(hDlg))
        return FALSE;
    // Both ends are included and ids with no control are skipped. For 10 to 12 with 11 chosen, 10
    // and 12 are cleared and 11 is checked; a chosen id outside the range clears them all.
    for (int id = nIDFirstButton; id <= nIDLastButton; id++)
        if (HWND control = GetDlgItem(hDlg, id))
            SendMessageA(control, BM_SETCHECK, id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

} // extern "C"
