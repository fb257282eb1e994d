#pragma once
// What the Direct3D 9 front end's adapter open does with the profile files,
// until the front end itself is built: it reads "QxApp.cfg" and
// "QxUserApp.cfg" and keeps the adapter's profile record and its eight
// adapter settings for cilReadSyncOptions. The front end takes this over.
#include <cstdint>
#include "ntdef.h"
#include "profile/profile_db.h"

struct __CilDevice;

// Set by the front end when the driver runs on the chip simulator.
extern uint32_t cilSimulatorMode;

struct D3d9AdapterProfile {
    __CilAppProfile *record; // private-heap block, null when it cannot be had
    uint32_t settings[8];    // 0 = not set
};

// S_OK with the record (matching nothing when the database is missing, has no
// key or fails a check) and the settings; E_FAIL when no record can be had.
HRESULT d3d9OpenAdapterProfile(__CilDevice *device, D3d9AdapterProfile *out);
void d3d9CloseAdapterProfile(D3d9AdapterProfile *profile);
