#pragma once
// The demonstration's desktop section: resources compiled into the program
// are loaded through the desktop stand-in and drawn on its screen with the
// GDI, and the screen is saved as a PNG.
void DemonstrateDesktop();
