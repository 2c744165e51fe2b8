/*
 * Records what drivers ask of a test host, so that a test can look at it afterwards. Log texts and
 * reference counts are kept under a mutex; the interface registry and the window's samples have
 * none. Registered objects are held as bare pointers and are not released here. A weather record
 * arrives as a window message: the handler copies its values and releases it, and the window's
 * destructor deletes those still queued.
 */
#include "FakeHost.h"

#include "records/WeatherData.h"

namespace fakehost {

int LogOutput::Release()
{
    // Release is counted and frees nothing: in Host this object is a plain member.
    ++releases;
    return 0;
}

void LogOutput::Message(const char* text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.push_back({ 3, text });
}

void LogOutput::Warning(const char* text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.push_back({ 4, text });
}

void LogOutput::Error(int, const char* text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.push_back({ 5, text });
}

std::vector<LogEntry> LogOutput::Entries() const
{
    // The copy is made under the lock, so the caller can read it while other threads go on
    // logging.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries;
}

int InterMan::Release()
{
    ++releases;
    return 0;
}

int InterMan::Register(int id, QZUnknown* object)
{
    m_objects[id] = object;
    return 0;
}

int InterMan::Unregister(int id, QZUnknown* object)
{
    auto it = m_objects.find(id);
    // An object that was replaced under its id cannot remove its successor by a late Unregister.
    if (it != m_objects.end() && it->second == object)
        m_objects.erase(it);
    return 0;
}

QZUnknown* InterMan::Find(int id) const
{
    auto it = m_objects.find(id);
    return it == m_objects.end() ? nullptr : it->second;
}

QZUnknown* Host::GetInterface(int id)
{
    if (id == INTERMAN_ID && offerInterMan)
        return &interMan;
    if (id == LOG_OUTPUT_ID && offerLogOutput)
        return &logOutput;
    return nullptr;
}

// The caller holds m_lock. m_last may point into the map because std::map nodes keep their address
// when others are added, and no name is erased.
std::pair<int, int>& App::CountOf(const char* name)
{
    // Records come in long runs of one class: the last name is tried first.
    if (m_last == nullptr || m_last->first != name)
        m_last = &*m_counts.try_emplace(name).first;
    return m_last->second;
}

int App::Increment(int, const char* name)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++CountOf(name).first;
    return 0;
}

int App::Decrement(int, const char* name)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++CountOf(name).second;
    return 0;
}

int App::Increments(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Looked up with find, so that asking for an unknown name does not add it.
    auto it = m_counts.find(name);
    return it == m_counts.end() ? 0 : it->second.first;
}

int App::Decrements(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_counts.find(name);
    return it == m_counts.end() ? 0 : it->second.second;
}

bool App::Balanced() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& entry : m_counts)
        if (entry.second.first != entry.second.second)
            return false;
    return true;
}

BEGIN_MESSAGE_MAP(Target, CWnd)
    ON_MESSAGE(WM_DRIVER_DATA, OnDriverData)
END_MESSAGE_MAP()

Target::Target()
{
    const RECT empty = { 0, 0, 0, 0 };
    Create(nullptr, "target", 0, empty, nullptr, 0);
}

Target::~Target()
{
    // Records still queued for this window are ours to end.
    MSG msg;
    // This runs before DestroyWindow, while the window that the filter names still exists.
    while (m_hWnd && PeekMessage(&msg, m_hWnd, WM_DRIVER_DATA, WM_DRIVER_DATA, PM_REMOVE))
        reinterpret_cast<WeatherData*>(msg.wParam)->Delete();
    DestroyWindow();
}

LRESULT Target::OnDriverData(WPARAM wParam, LPARAM lParam)
{
    auto* record = reinterpret_cast<WeatherData*>(wParam);
    if (lParam == DATA_TYPE_WEATHER && record) {
        samples.push_back({ record->Rtime(), record->Temperatur(), record->Humidity(), record->Pressure(),
                            record->GetStatus(), record->GetStationID() });
    }
    // Records of other data types are released too, and after the values are read, as the record
    // may end here.
    if (record)
        record->Release();
    return 0;
}

void CommandRecorder::Write(const unsigned char* data, long count)
{
    commands.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(count));
}

ProbeConnection::ProbeConnection()
    : server(new Buffered_Byte_Server()), commandClient(new Sink_Byte_Client(&recorder))
{
}

ProbeConnection::~ProbeConnection()
{
    // Both ends go while recorder, which the client writes to, still exists: members outlive the
    // destructor's body.
    Object::Destruct(server);
    Object::Destruct(commandClient);
}

void ProbeConnection::Feed(const std::string& bytes)
{
    server->Put(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<long>(bytes.size()));
}

}  // namespace fakehost
