// The skinned push button: QxCommWnd's state images and a pressed image.
#include <cstring>

#include "skinned_controls.h"

void ReplaceOwnedName(char **slot, const char *name)
{
    delete[] *slot;
    *slot = nullptr;
    if (!name)
        return;
    const size_t n = std::strlen(name) + 1;
    *slot = new char[n];
    std::memcpy(*slot, name, n);
}

QxPushButton::QxPushButton(HWND target, int normalResource, int stateResource, const char *normal, const char *state1,
                           const char *state3, const char *state2, const char *pressed)
    : QxCommWnd(target, normalResource, stateResource, normal, state1, state3, state2, false)
{
    SetImage(QX_IMAGE_PRESSED, pressed);
}

QxPushButton::~QxPushButton()
{
    ReplaceOwnedName(&pressedImage, nullptr);
}

void QxPushButton::SetImage(int kind, const char *name)
{
    if (kind == QX_IMAGE_PRESSED)
        ReplaceOwnedName(&pressedImage, name);
    else
        SetStateImage(kind, name);
}
