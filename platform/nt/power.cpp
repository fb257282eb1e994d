// Power-setting callbacks and the executive's callback objects
// ("\Callback\PowerState").
#include <memory>

#include "nt_internal.h"
#include "sim/nt_sim.h"

struct _CALLBACK_OBJECT {
    std::u16string name;
    bool allowMultiple;
    std::vector<struct CallbackRegistration *> registrations;
};

struct CallbackRegistration {
    PCALLBACK_OBJECT object;
    PCALLBACK_FUNCTION function;
    PVOID context;
};

namespace simnt
{
namespace
{

const std::u16string kPowerStateName = u"\\Callback\\PowerState";

struct PowerRegistration {
    GUID setting;
    PPOWER_SETTING_CALLBACK callback;
    PVOID context;
};

struct PowerState {
    std::vector<std::unique_ptr<PowerRegistration>> registrations;
    std::vector<std::pair<GUID, std::vector<uint8_t>>> values;
    std::vector<std::unique_ptr<_CALLBACK_OBJECT>> callbackObjects;
    std::vector<std::unique_ptr<CallbackRegistration>> callbackRegistrations;
};

PowerState &PowerGlobals()
{
    static PowerState *state = new PowerState;
    return *state;
}

PCALLBACK_OBJECT FindCallbackObject(const std::u16string &name)
{
    if (PowerGlobals().callbackObjects.empty())
        detail::ResetPower();
    for (auto &object : PowerGlobals().callbackObjects)
        if (!name.empty() && detail::EqualNoCase(object->name, name))
            return object.get();
    return nullptr;
}

PCALLBACK_OBJECT NewCallbackObject(const std::u16string &name, bool allowMultiple, LONG baseReferences)
{
    auto object = std::make_unique<_CALLBACK_OBJECT>();
    object->name = name;
    object->allowMultiple = allowMultiple;
    PCALLBACK_OBJECT p = object.get();
    PowerGlobals().callbackObjects.push_back(std::move(object));
    // Callback objects stay until reset: registrations may outlive references.
    detail::TrackObject(p, detail::ObjectKind::Callback, baseReferences, nullptr);
    return p;
}

} // namespace

unsigned SetPowerSetting(const GUID &setting, const void *value, ULONG length)
{
    auto *bytes = static_cast<const uint8_t *>(value);
    std::vector<uint8_t> data(bytes, bytes + length);
    bool stored = false;
    for (auto &[guid, old] : PowerGlobals().values) {
        if (guid == setting) {
            old = data;
            stored = true;
        }
    }
    if (!stored)
        PowerGlobals().values.emplace_back(setting, data);
    std::vector<PowerRegistration> targets;
    for (auto &r : PowerGlobals().registrations)
        if (r->setting == setting)
            targets.push_back(*r);
    for (PowerRegistration &r : targets)
        r.callback(&setting, data.empty() ? nullptr : data.data(), length, r.context);
    return static_cast<unsigned>(targets.size());
}

size_t PowerSettingCallbackCount()
{
    return PowerGlobals().registrations.size();
}

void NotifyPowerState(ULONG_PTR argument1, ULONG_PTR argument2)
{
    ExNotifyCallback(FindCallbackObject(kPowerStateName), reinterpret_cast<PVOID>(argument1),
                     reinterpret_cast<PVOID>(argument2));
}

size_t CallbackRegistrationCount(const std::u16string &name)
{
    PCALLBACK_OBJECT object = FindCallbackObject(name);
    return object ? object->registrations.size() : 0;
}

namespace detail
{
void ResetPower()
{
    PowerState &s = PowerGlobals();
    s.registrations.clear();
    s.values.clear();
    s.callbackRegistrations.clear();
    s.callbackObjects.clear();
    // The system keeps its own reference to the objects it creates at boot.
    NewCallbackObject(kPowerStateName, true, 1);
}
} // namespace detail
} // namespace simnt

using namespace simnt;
using namespace simnt::detail;

NTSTATUS NTAPI PoRegisterPowerSettingCallback(PDEVICE_OBJECT DeviceObject, LPCGUID SettingGuid,
                                              PPOWER_SETTING_CALLBACK Callback, PVOID Context, PVOID *Handle)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "PoRegisterPowerSettingCallback");
    if (!SettingGuid || !Callback || !Handle)
        return STATUS_INVALID_PARAMETER;
    auto registration =
        std::make_unique<PowerRegistration>(PowerRegistration{*SettingGuid, Callback, Context});
    PowerRegistration *r = registration.get();
    PowerGlobals().registrations.push_back(std::move(registration));
    *Handle = r;
    for (auto &[guid, data] : PowerGlobals().values)
        if (guid == *SettingGuid)
            Callback(SettingGuid, data.empty() ? nullptr : data.data(), static_cast<ULONG>(data.size()),
                     Context);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI PoUnregisterPowerSettingCallback(PVOID Handle)
{
    auto &registrations = PowerGlobals().registrations;
    for (auto it = registrations.begin(); it != registrations.end(); ++it) {
        if (it->get() == Handle) {
            registrations.erase(it);
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS NTAPI ExCreateCallback(PCALLBACK_OBJECT *CallbackObject, POBJECT_ATTRIBUTES ObjectAttributes,
                                BOOLEAN Create, BOOLEAN AllowMultipleCallbacks)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ExCreateCallback");
    if (!CallbackObject || !ObjectAttributes)
        return STATUS_INVALID_PARAMETER;
    std::u16string name = Utf16(ObjectAttributes->ObjectName);
    PCALLBACK_OBJECT object = FindCallbackObject(name);
    if (object) {
        ReferenceTrackedObject(object);
    } else {
        if (!Create)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        object = NewCallbackObject(name, AllowMultipleCallbacks, 0);
        ReferenceTrackedObject(object);
    }
    *CallbackObject = object;
    return STATUS_SUCCESS;
}

PVOID NTAPI ExRegisterCallback(PCALLBACK_OBJECT CallbackObject, PCALLBACK_FUNCTION CallbackFunction,
                               PVOID CallbackContext)
{
    if (!IsTrackedObject(CallbackObject, ObjectKind::Callback))
        Bugcheck("ExRegisterCallback: %p is not a callback object", static_cast<void *>(CallbackObject));
    if (!CallbackObject->allowMultiple && !CallbackObject->registrations.empty())
        return nullptr;
    auto registration = std::make_unique<CallbackRegistration>(
        CallbackRegistration{CallbackObject, CallbackFunction, CallbackContext});
    CallbackRegistration *r = registration.get();
    PowerGlobals().callbackRegistrations.push_back(std::move(registration));
    CallbackObject->registrations.push_back(r);
    return r;
}

VOID NTAPI ExUnregisterCallback(PVOID CallbackRegistration)
{
    auto &all = PowerGlobals().callbackRegistrations;
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it->get() == CallbackRegistration) {
            auto &list = (*it)->object->registrations;
            for (auto r = list.begin(); r != list.end(); ++r) {
                if (*r == CallbackRegistration) {
                    list.erase(r);
                    break;
                }
            }
            all.erase(it);
            return;
        }
    }
    Bugcheck("ExUnregisterCallback: %p is not a callback registration", CallbackRegistration);
}

VOID NTAPI ExNotifyCallback(PVOID CallbackObject, PVOID Argument1, PVOID Argument2)
{
    auto *object = static_cast<PCALLBACK_OBJECT>(CallbackObject);
    if (!IsTrackedObject(object, ObjectKind::Callback))
        Bugcheck("ExNotifyCallback: %p is not a callback object", CallbackObject);
    auto registrations = object->registrations; // a callback may unregister itself
    for (CallbackRegistration *r : registrations)
        r->function(r->context, Argument1, Argument2);
}
