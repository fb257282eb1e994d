// The display property sheet's extension: the class factory of the
// plug-in's two class identifiers and the extension that adds the video
// colour page for the display the sheet names ("Display Device").
#include <cstring>
#include <new>

#include "com_server.h"
#include "page.h"
#include "plugin.h"
#include "system.h"
#include "video_colour.h"

namespace
{

// The plug-in's class identifiers: the display sheet's extension and the
// same class registered for the advanced display sheet.
const CLSID kVideoColourClasses[2] = {
    {0x6F3B2A14, 0x8C5D, 0x4E71, {0x9A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x7A, 0x81}},
    {0x6F3B2A15, 0x8C5D, 0x4E71, {0x9A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x7A, 0x81}},
};

char g_extensionTitle[256] = "QxColor Plus";

// At most this many characters of the sheet's display name are taken.
constexpr size_t kDeviceChars = 127;

class CShellExt final : public IShellExtInit, public IShellPropSheetExt
{
  public:
    CShellExt() { InterlockedIncrement(&VideoPlugin().objects); }
    ~CShellExt()
    {
        if (data_)
            data_->Release();
        if (gdiplus_)
            ReleaseVideoGdiplus();
        InterlockedDecrement(&VideoPlugin().objects);
    }
    CShellExt(const CShellExt &) = delete;
    CShellExt &operator=(const CShellExt &) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override
    {
        return QxExtensionQuery(static_cast<IShellExtInit *>(this), static_cast<IShellPropSheetExt *>(this),
                                IID_IShellPropSheetExt, riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return references_.Add(); }
    ULONG STDMETHODCALLTYPE Release() override { return references_.Release(this); }

    HRESULT STDMETHODCALLTYPE Initialize(LPCITEMIDLIST, IDataObject *data, HKEY) override
    {
        if (data_)
            data_->Release();
        data_ = data;
        if (data_)
            data_->AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE AddPages(LPFNADDPROPSHEETPAGE addPage, LPARAM lParam) override
    {
        ReadDeviceName();
        VideoPluginModule &m = VideoPlugin();
        CopyStringN(m.displayDevice, sizeof m.displayDevice, device_);
        if (!gdiplus_) {
            if (!AcquireVideoGdiplus())
                return S_OK;
            gdiplus_ = true;
        }
        UseVideoDisplayDevice(device_);
        if (!RunAdapterCheck())
            return S_OK;
        m.osFlag = GetOsVersionFlags(&m.editionFlags);
        if (m.editionFlags & QX_EDITION_WOW64)
            return 2;
        SetUpVideoLanguage();
        VideoPluginLocalizer();
        if (!VideoAdapter().tintora && !OverlayConfirmed(m.osFlag))
            return S_OK;
        if (!addPage)
            return S_OK;
        PROPSHEETPAGEA description;
        FillVideoPageDescription(&description, g_extensionTitle, reinterpret_cast<LPARAM>(this));
        HPROPSHEETPAGE page = CreatePropertySheetPageA(&description);
        if (page && !addPage(page, lParam))
            DestroyPropertySheetPage(page);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ReplacePage(UINT, LPFNADDPROPSHEETPAGE, LPARAM) override { return E_FAIL; }

  private:
    // The display name the sheet offers, as wide text in an HGLOBAL; any
    // other answer leaves the name empty. The medium is released as its
    // kind asks.
    void ReadDeviceName()
    {
        device_[0] = 0;
        if (!data_)
            return;
        FORMATETC format = {static_cast<CLIPFORMAT>(RegisterClipboardFormatA("Display Device")), nullptr,
                            DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium = {};
        if (FAILED(data_->GetData(&format, &medium)))
            return;
        if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
            const size_t bytes = GlobalSize(medium.hGlobal);
            if (const auto *wide = static_cast<const WCHAR *>(GlobalLock(medium.hGlobal))) {
                size_t length = 0;
                while (length < kDeviceChars && length < bytes / sizeof(WCHAR) && wide[length])
                    length++;
                const int written = WideCharToMultiByte(CP_ACP, 0, wide, int(length), device_,
                                                        int(sizeof device_ - 1), nullptr, nullptr);
                device_[written > 0 ? written : 0] = 0;
                GlobalUnlock(medium.hGlobal);
            }
        }
        ReleaseStgMedium(&medium);
    }

    QxRefCount references_;
    IDataObject *data_ = nullptr;
    char device_[128] = {};
    bool gdiplus_ = false;
};

} // namespace

QX_VIDCOLOR_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(clsid == kVideoColourClasses[0]) && !(clsid == kVideoColourClasses[1]))
        return CLASS_E_CLASSNOTAVAILABLE;
    return QxServeClassObject<CShellExt>(&VideoPlugin().objects, riid, object);
}
