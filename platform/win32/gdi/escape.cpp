// ExtEscape: the driver escape of GDI display drivers before WDDM. No such
// driver runs here, so every call is recorded and answered by the test's
// responder, or with 0 (not supported) when there is none.
#include <algorithm>
#include <cstring>
#include <mutex>
#include "gdi_state.h"
#include "sim/desktop_sim.h"

namespace
{

struct EscapeState {
    std::mutex lock;
    std::vector<simdesktop::ExtEscapeRecord> log;
    simdesktop::ExtEscapeResponder responder;
};

EscapeState &Escapes()
{
    static EscapeState *state = new EscapeState;
    return *state;
}

} // namespace

extern "C" {

WINGDIAPI int WINAPI ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput, LPSTR lpOutData)
{
    if (hdc == nullptr || cjInput < 0 || cjOutput < 0 || (cjInput && !lpInData)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    simdesktop::ExtEscapeRecord record;
    record.dc = hdc;
    record.escape = iEscape;
    record.input.assign(lpInData, lpInData + cjInput);
    record.outputSize = lpOutData ? cjOutput : 0;
    simdesktop::ExtEscapeResponder responder;
    {
        EscapeState &s = Escapes();
        std::lock_guard<std::mutex> guard(s.lock);
        s.log.push_back(record);
        responder = s.responder;
    }
    if (!responder)
        return 0;
    std::vector<uint8_t> output(record.outputSize);
    const int result = responder(record, &output);
    if (lpOutData && !output.empty())
        std::memcpy(lpOutData, output.data(), std::min<size_t>(output.size(), size_t(cjOutput)));
    return result;
}

} // extern "C"

namespace simdesktop
{

void SetExtEscapeResponder(ExtEscapeResponder responder)
{
    std::lock_guard<std::mutex> guard(Escapes().lock);
    Escapes().responder = std::move(responder);
}

std::vector<ExtEscapeRecord> ExtEscapeLog()
{
    std::lock_guard<std::mutex> guard(Escapes().lock);
    return Escapes().log;
}

} // namespace simdesktop

namespace qxgdi
{

void ResetExtEscapes()
{
    std::lock_guard<std::mutex> guard(Escapes().lock);
    Escapes().log.clear();
    Escapes().responder = nullptr;
}

} // namespace qxgdi
