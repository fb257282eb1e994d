#pragma once
// The end of a take-over of a system control: the previous window procedure
// goes back only while the control's procedure is still the toolkit's;
// under another subclass the toolkit's procedure stays as a pass-through to
// the previous one until the window goes.
#include "windows.h"
#include "winuser.h"

// True when the previous procedure was put back.
bool EndTakeOver(HWND window, WNDPROC ours, WNDPROC previous);
// For a window whose take-over by 'ours' ended under another subclass.
LRESULT PassThroughMessage(WNDPROC ours, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// A new take-over of the window forgets an old pass-through.
void ForgetPassThrough(HWND window, WNDPROC ours);
