#pragma once
// The closing scene: the desktop menu's "Glimmerbox" brings qxdeck forward;
// the display property sheet with the video colour page (a PNG); the
// Control Panel's inquiry of the applet.
void DemonstrateShellIntegration();
