#pragma once
// The demonstration's skinned-controls section: a test dialog's skinned
// push, check and radio buttons in their normal, hot, pressed and disabled
// looks, a balloon tooltip over one of them, and an owner-drawn popup with
// a banner, each saved as a PNG.
void DemonstrateSkinnedControls();
