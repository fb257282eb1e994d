// Message boxes and beeps. No box is shown: each MessageBoxA takes the next
// answer the test's script gave (AnswerMessageBox), or the first button of
// its kind, and is recorded with its owner, texts and type. A box whose
// answer is not one of its buttons answers IDCANCEL where it has one, else
// its first button, as closing a real box would.
#include <deque>
#include <mutex>
#include "sim/desktop_sim.h"
#include "user_state.h"

namespace simdesktop::detail
{
namespace
{

struct Boxes {
    std::mutex lock;
    std::deque<int> answers;
    std::vector<MessageBoxRecord> records;
    std::vector<unsigned> beeps;
};

Boxes &B()
{
    static Boxes boxes;
    return boxes;
}

// The buttons of each box kind, first the one a plain close gives.
struct Kind {
    int buttons[3];
};
constexpr Kind kKinds[] = {
    {{IDOK, 0, 0}},                     // MB_OK
    {{IDOK, IDCANCEL, 0}},              // MB_OKCANCEL
    {{IDABORT, IDRETRY, IDIGNORE}},     // MB_ABORTRETRYIGNORE
    {{IDYES, IDNO, IDCANCEL}},          // MB_YESNOCANCEL
    {{IDYES, IDNO, 0}},                 // MB_YESNO
    {{IDRETRY, IDCANCEL, 0}},           // MB_RETRYCANCEL
    {{IDCANCEL, IDTRYAGAIN, IDCONTINUE}} // MB_CANCELTRYCONTINUE
};

} // namespace

void ResetMessageBoxes()
{
    Boxes &b = B();
    std::lock_guard<std::mutex> guard(b.lock);
    b.answers.clear();
    b.records.clear();
    b.beeps.clear();
}

} // namespace simdesktop::detail

using namespace simdesktop::detail;

extern "C" {

WINUSERAPI int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType)
{
    if (hWnd && !FindWindowObject(hWnd))
        return 0;
    const UINT kind = uType & MB_TYPEMASK;
    if (kind >= sizeof kKinds / sizeof kKinds[0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Boxes &b = B();
    std::lock_guard<std::mutex> guard(b.lock);
    const int *buttons = kKinds[kind].buttons;
    int answer = buttons[0];
    if (!b.answers.empty()) {
        const int asked = b.answers.front();
        b.answers.pop_front();
        bool known = false, cancel = false;
        for (int i = 0; i < 3; i++)
            known = known || (buttons[i] && buttons[i] == asked), cancel = cancel || buttons[i] == IDCANCEL;
        answer = known ? asked : cancel ? IDCANCEL : buttons[0];
    }
    b.records.push_back({hWnd, lpText ? lpText : "", lpCaption ? lpCaption : "Error", uType, answer});
    return answer;
}

WINUSERAPI BOOL WINAPI MessageBeep(UINT uType)
{
    Boxes &b = B();
    std::lock_guard<std::mutex> guard(b.lock);
    b.beeps.push_back(uType);
    return TRUE;
}

} // extern "C"

namespace simdesktop
{

void AnswerMessageBox(int answer)
{
    Boxes &b = B();
    std::lock_guard<std::mutex> guard(b.lock);
    b.answers.push_back(answer);
}

std::vector<MessageBoxRecord> MessageBoxes()
{
    Boxes &b = B();
    std::lock_guard<std::mutex> guard(b.lock);
    return b.records;
}

std::vector<unsigned> Beeps()
{
    Boxes &b = B();
    std::lock_guard<std::mutex> guard(b.lock);
    return b.beeps;
}

} // namespace simdesktop
