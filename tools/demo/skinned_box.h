#pragma once
// The demonstration's skinned message-box section: the display-change
// question "MsgKeepDisp" with its countdown over the desktop, in English and
// from a generated German language file, each saved as a PNG.
void DemonstrateSkinnedMessageBox();
