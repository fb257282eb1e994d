#pragma once
// Test control of the shell's hosts: the in-process servers COM holds, item
// id lists of folders, a data object offering named formats, the display
// property sheet and the Control Panel.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cpl.h"
#include "prsht.h"
#include "sim/export.h"

namespace simshell
{

// Libraries COM loaded for CoCreateInstance and still holds.
SIM_API uint32_t ComServerCount();
// Property pages created and not yet destroyed (by a sheet or by
// DestroyPropertySheetPage).
SIM_API uint32_t LivePropertyPages();

// The item id list of a folder path (one item holding the path).
SIM_API std::vector<uint8_t> FolderIdList(const std::string &path);

// A data object offering wide texts under format names, each as an
// HGLOBAL; it counts its references and GetData calls.
class SIM_API TextDataObject final : public IDataObject
{
  public:
    TextDataObject();
    void Offer(const std::string &format, const std::u16string &text);
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC *format, STGMEDIUM *medium) override;
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC *, STGMEDIUM *) override;
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC *format) override;
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC *, FORMATETC *) override;
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC *, STGMEDIUM *, BOOL) override;
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, void **) override;
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC *, DWORD, void *, DWORD *) override;
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override;
    HRESULT STDMETHODCALLTYPE EnumDAdvise(void **) override;
    // References beyond the creator's own (0 when every taker released it).
    ULONG ForeignReferences() const { return references_ - 1; }
    uint32_t gets = 0;

  private:
    const std::vector<uint8_t> *Find(UINT format) const;
    ULONG references_ = 1;
    std::vector<std::pair<UINT, std::vector<uint8_t>>> formats_;
};

// A property sheet: a popup window whose page area holds the pages handed
// to AddPage (each created from its description as a child dialog, with
// the description's copy as the creation parameter). It sends PSN_* as a
// sheet does and records the PSM_* pages send it.
class SIM_API PropertySheet
{
  public:
    explicit PropertySheet(const char *caption, int width = 640, int height = 520);
    ~PropertySheet(); // pages destroyed, their descriptions released
    PropertySheet(const PropertySheet &) = delete;
    PropertySheet &operator=(const PropertySheet &) = delete;

    // The add-page callback of extensions: lParam is the sheet.
    static BOOL CALLBACK AddPage(HPROPSHEETPAGE page, LPARAM sheet);
    // Makes the page windows of the pages added; the first becomes active
    // (PSN_SETACTIVE). False when a page's dialog could not be made.
    bool Show();
    size_t PageCount() const { return pages_.size(); }
    std::string Title(size_t page) const;
    HWND Window() const { return window_; }
    HWND PageWindow(size_t page) const;
    // PSN_* to a page: the page's DWLP_MSGRESULT.
    LONG_PTR Notify(size_t page, UINT code);
    // OK/Apply: PSN_KILLACTIVE to the active page, then PSN_APPLY to every
    // page; false when a page refused.
    bool Apply();
    // Cancel: PSN_QUERYCANCEL to the active page; true when it let go.
    bool Cancel();
    // The PSM_* messages the sheet received, in order.
    std::vector<UINT> Messages() const;
    // WM_PAINT of the sheet's window: the face colour around the pages and
    // the active page's title above them.
    void Paint();

  private:
    struct Page;
    HWND window_ = nullptr;
    size_t active_ = 0;
    std::vector<std::unique_ptr<Page>> pages_;
};

// The Control Panel: loads an applet library, sends CPL_INIT and
// CPL_GETCOUNT, asks each applet for its record (CPL_NEWINQUIRE), double
// clicks, and at Close sends CPL_STOP per applet and CPL_EXIT before it
// frees the library.
class SIM_API ControlPanel
{
  public:
    ControlPanel() = default;
    ~ControlPanel() { Close(); }
    ControlPanel(const ControlPanel &) = delete;
    ControlPanel &operator=(const ControlPanel &) = delete;
    // False when the library does not load, has no CPlApplet, or CPL_INIT answers 0.
    bool Load(const std::string &path);
    LONG Send(UINT message, LPARAM first, LPARAM second);
    // CPL_NEWINQUIRE for every applet (each record zero-filled first).
    std::vector<NEWCPLINFOA> Inquire();
    LONG DoubleClick(int applet);
    void Close();
    LONG count = 0;

  private:
    HMODULE module_ = nullptr;
    APPLET_PROC applet_ = nullptr;
    HWND window_ = nullptr;
};

// Frees every library COM holds, forgets the clipboard formats and the
// live pages.
SIM_API void ResetShellExtensions();

} // namespace simshell
