// The driver's barometer settings, kept under its settings key. Every access
// opens the key and releases it before returning; the driver holds a copy of
// each value.
#include "barometer/WeatherPTB.h"
#include "station/WeatherHMP.h"
#include "host_sdk/StationSettings.h"
#include "kernel/Registry.h"

namespace {

using station_settings::ADD_BAROMETER;
using station_settings::CONNECTION_NAME;

// One open key for the length of one settings operation.
class SettingsKey {
public:
    explicit SettingsKey(const CString& key) : m_pKey(Registry::Create(key, ARegistry::READ_WRITE, nullptr)) {}
    ~SettingsKey() { Object::Destruct(m_pKey); }
    SettingsKey(const SettingsKey&) = delete;
    SettingsKey& operator=(const SettingsKey&) = delete;

    Registry* operator->() const { return m_pKey; }
    explicit operator bool() const { return m_pKey != nullptr; }

private:
    Registry* m_pKey;
};

}  // namespace

void CWeatherHMP::SetRegistryKey(CString key) { m_strRegistryKey = key; }

void CWeatherHMP::LoadSettings(CString key)
{
    m_strRegistryKey = key;
    QZWeatherHMP* self = this;
    m_strConnectionName = self->GetConnectionName();
    m_bAddBarometer = self->GetAddBarometer();
    if (m_bAddBarometer)
        self->RestartBarometer();
}

void CWeatherHMP::SetConnectionName(const CString& name)
{
    m_strConnectionName = name;
    SettingsKey settings(m_strRegistryKey);
    if (settings)
        settings->WriteString(CONNECTION_NAME, m_strConnectionName);
}

CString CWeatherHMP::GetConnectionName()
{
    if (m_strConnectionName.IsEmpty()) {
        SettingsKey settings(m_strRegistryKey);
        if (settings)
            m_strConnectionName = settings->ReadString(CONNECTION_NAME, "");
    }
    return m_strConnectionName;
}

bool CWeatherHMP::GetAddBarometer()
{
    SettingsKey settings(m_strRegistryKey);
    if (settings)
        m_bAddBarometer = settings->ReadBool(ADD_BAROMETER, false);
    return m_bAddBarometer;
}

void CWeatherHMP::SetAddBarometer(bool add)
{
    m_bAddBarometer = add;
    SettingsKey settings(m_strRegistryKey);
    if (settings)
        settings->WriteBool(ADD_BAROMETER, m_bAddBarometer);
}

bool CWeatherHMP::RestartBarometer()
{
    // The channel exists from Initialize on; without it there is nothing to
    // restart.
    if (!m_pBarometer)
        return false;
    m_pBarometer->Stop();
    return m_pBarometer->Start();
}

CString CWeatherHMP::GetRegistryKey() { return m_strRegistryKey; }
