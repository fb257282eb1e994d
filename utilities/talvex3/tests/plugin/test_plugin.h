#pragma once
// The tests' plug-in: its scripted answers and what the manager did to it,
// read through its export QxTestPluginScript.
#include <cstdint>

struct TestPluginState {
    int loadAnswer = 1;     // what QxLoadUtility (host, 1) answers
    int pages = 0;          // pages registered at each accepted load
    int changed = 0;        // pages report unapplied changes
    int loads = 0, rebuildLoads = 0, unloads = 0, deviceMenus = 0;
    int live = 0;           // its pages alive
    int applies = 0, reverts = 0;
    int notifications[32] = {}; // WM_NOTIFY codes its pages received, in order
    int notificationCount = 0;
    int lastApplyAt = -1;   // the notification count when Apply last ran
    int unloadsWithHost = 0; // unloads whose host answered a call
    int distinctNames = 0;   // pages after the first are "OtherPage2", "OtherPage3", ...
    int stereoPage = -1;     // the page of this index is "ConfigStereo"
    int refreshes = 0;       // Refresh calls on the pages
};

extern "C" typedef TestPluginState *(*TestPluginScriptProc)();
