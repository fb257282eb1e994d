#include "profile/d3d9_adapter_profile.h"
#include "os/os.h"
#include "profile/profile_os.h"

uint32_t cilSimulatorMode;

HRESULT d3d9OpenAdapterProfile(__CilDevice *device, D3d9AdapterProfile *out)
{
    *out = {};
    __CilProfileDb *db = nullptr;
    profLoadDatabase(device, kProfAppDatabaseName, 0, &db); // a failed database is no database
    HRESULT hr = profCreateRecord(db, &out->record);
    if (SUCCEEDED(hr)) {
        profReadAdapterSettings(db, out->record, out->settings);
        // Two ids of the database share one tuning.
        if (out->record->appId == 185)
            out->record->appId = 183;
    }
    osFreeMem(db);
    return hr;
}

void d3d9CloseAdapterProfile(D3d9AdapterProfile *profile)
{
    osFreeMem(profile->record);
    profile->record = nullptr;
}
