// The skinned check button: the push button's images and five for the
// checked state.
#include <initializer_list>

#include "skinned_controls.h"

QxCheckButton::QxCheckButton(HWND target, int, const char *normal, const char *checkedNormalImage, int normalResource,
                             int stateResource, const char *state1, const char *checkedFocusedImage, const char *state3,
                             const char *checkedDisabledImage, const char *state2, const char *checkedHoverImage,
                             const char *pressed, const char *checkedPressedImage)
    : QxPushButton(target, normalResource, stateResource, normal, state1, state3, state2, pressed)
{
    SetImage(QX_IMAGE_CHECKED_NORMAL, checkedNormalImage);
    SetImage(QX_IMAGE_CHECKED_FOCUSED, checkedFocusedImage);
    SetImage(QX_IMAGE_CHECKED_DISABLED, checkedDisabledImage);
    SetImage(QX_IMAGE_CHECKED_HOVER, checkedHoverImage);
    SetImage(QX_IMAGE_CHECKED_PRESSED, checkedPressedImage);
}

QxCheckButton::~QxCheckButton()
{
    for (char **slot : {&checkedNormal, &checkedFocused, &checkedDisabled, &checkedHover, &checkedPressed})
        ReplaceOwnedName(slot, nullptr);
}

void QxCheckButton::SetImage(int kind, const char *name)
{
    switch (kind) {
    case QX_IMAGE_CHECKED_NORMAL:
        ReplaceOwnedName(&checkedNormal, name);
        break;
    case QX_IMAGE_CHECKED_FOCUSED:
        ReplaceOwnedName(&checkedFocused, name);
        break;
    case QX_IMAGE_CHECKED_HOVER:
        ReplaceOwnedName(&checkedHover, name);
        break;
    case QX_IMAGE_CHECKED_DISABLED:
        ReplaceOwnedName(&checkedDisabled, name);
        break;
    case QX_IMAGE_CHECKED_PRESSED:
        ReplaceOwnedName(&checkedPressed, name);
        break;
    default:
        QxPushButton::SetImage(kind, name);
        break;
    }
}
