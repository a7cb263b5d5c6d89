// Device: construction, the copies handed to windows, control and the device operations
// that only need the line.

#include "device/Device.h"

#include "link/Connection.h"
#include "link/Frames.h"
#include "link/ResultCodes.h"
#include "link/DeviceCommands.h"

namespace vx4 {

using DataGuard = std::lock_guard<std::recursive_mutex>;

Device::Device(Connection& conn) : Device(conn, Timing{}) {}

Device::Device(Connection& conn, const Timing& timing) : conn_(conn), timing_(timing)
{
    // The number is set before the worker starts, so its first cycle already uses the connection's
    // number.
    deviceNo_ = conn_.DeviceNumber();
    // workerThread_ is the last member, so every member the loop uses is already constructed when
    // it starts.
    workerThread_ = std::thread(&Device::WorkerLoop, this);
}

Device::~Device()
{
    {
        // The flag is set under wakeLock_, so a worker just about to wait on wake_ cannot miss the
        // notify that follows.
        std::lock_guard<std::mutex> guard(wakeLock_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    if (workerThread_.joinable())
        workerThread_.join();
    // The store is cleared only after the join, when no worker cycle can touch it any more.
    ClearStore();
}

// ---- read operations ----

DeviceInfo Device::GetDeviceInfo()
{
    DataGuard guard(dataLock_);
    return info_;
}

std::uint32_t Device::GetConfigChecksum()
{
    DataGuard guard(dataLock_);
    return info_.checksum;
}

DeviceClock Device::GetDeviceClock()
{
    DataGuard guard(dataLock_);
    return clock_;
}

bool Device::IsConfigReady()
{
    DataGuard guard(dataLock_);
    // Ready only when every counted request has been taken up; e.g. 3 requested and 2 taken up
    // gives false.
    return rereadsTakenUp_ == rereadsRequested_;
}

void Device::GetProgress(float* progress, std::string* text)
{
    DataGuard guard(dataLock_);
    if (progress)
        *progress = progress_;
    if (text)
        *text = statusText_;
}

NodeInfo Device::GetNodeInfo(std::uint16_t id)
{
    DataGuard guard(dataLock_);
    // FindNode may replace the store's last found item, which is why even this getter takes
    // dataLock.
    const Node* node = store_.FindNode(id);
    return node ? node->Info() : NodeInfo{};
}

std::vector<std::uint32_t> Device::GetTransducers()
{
    DataGuard guard(dataLock_);
    return store_.Transducers();
}

ConfigSnapshot Device::GetConfigSnapshot()
{
    DataGuard guard(dataLock_);
    ConfigSnapshot snap;
    snap.info = info_;
    for (std::size_t i = 0; i < store_.SystemCount(); ++i) {
        const MeteringSystem* system = store_.System(i);
        SystemSnapshot s;
        s.name = system->name;
        s.note = system->note;
        for (const auto& c : system->Consts())
            s.consts.push_back(c->Info());
        for (const auto& c : system->Calcs())
            s.calcs.push_back(c->Info());
        snap.systems.push_back(std::move(s));
    }
    for (const auto& c : store_.DeviceConsts())
        snap.deviceConsts.push_back(c->Info());
    for (const auto& e : store_.Events())
        snap.events.push_back(e->Info());
    snap.transducers = store_.Transducers();
    return snap;
}

// ---- control ----

void Device::RequestReread()
{
    DataGuard guard(dataLock_);
    // A counter rather than a flag, so a request made while a read runs is not lost.
    ++rereadsRequested_;
    pollingEnabled_ = true;
}

void Device::SetWorkerListener(WorkerListener listener)
{
    std::lock_guard<std::mutex> guard(listenerLock_);
    listener_ = std::move(listener);
}

void Device::Report(const WorkerReport& report)
{
    std::lock_guard<std::mutex> guard(listenerLock_);
    // The listener runs under listenerLock_, so SetWorkerListener waits until a call in progress
    // has returned.
    if (listener_)
        listener_(report);
}

bool Device::EnablePolling(bool on)
{
    DataGuard guard(dataLock_);
    const bool previous = pollingEnabled_;
    pollingEnabled_ = on;
    // The previous setting lets a caller put polling back as it was.
    return previous;
}

// ---- device operations ----

DeviceIdentification Device::FindDevice(int* result, const std::atomic<bool>* cancel)
{
    DataGuard link(linkLock_);
    DeviceIdentification ident{};
    int rc = Identify(conn_, AnyDeviceAddress, &ident, cancel);
    if (rc == 0 && cancel != nullptr && cancel->load())
        rc = OPERATION_CANCELLED; // a device that answered after the cancel changes nothing
    if (result)
        *result = rc;
    // On failure neither deviceNo_ nor the connection's number changes.
    if (rc != 0)
        return DeviceIdentification{};
    // The caller gets the record's leading 41 bytes; the state flags are not part of it.
    ident.stateFlags = 0;
    deviceNo_ = ident.serial;
    // Both are set, so the next frames of this object and of the connection go to the device
    // found.
    conn_.SetDeviceNumber(ident.serial);
    return ident;
}

namespace {

// ReadFile takes a plain function and a pointer; user is the DownloadProgress given to
// DownloadFile, which lives for the whole ReadFile call.
void ForwardProgress(void* user, float fraction) { (*static_cast<const Device::DownloadProgress*>(user))(fraction); }

} // namespace

int Device::DownloadFile(std::FILE* out, const std::string& deviceFileName, const DownloadProgress& progress,
                          const std::atomic<bool>* cancel, std::uint32_t* announced)
{
    // The whole file under the link lock: no other exchange (a gateway relay, the worker's
    // reads) comes between its blocks.
    std::lock_guard<std::recursive_mutex> link(linkLock_);
    // The device the connection is set to now, as a configuration read takes it: a download
    // made before any read goes to the configured device, not to the number at creation.
    deviceNo_ = conn_.DeviceNumber();
    // An empty std::function would throw when called, so without one no callback is passed at all.
    if (progress)
        return ReadFile(conn_, deviceNo_, deviceFileName, out, &ForwardProgress,
                        const_cast<DownloadProgress*>(&progress), cancel, announced);
    return ReadFile(conn_, deviceNo_, deviceFileName, out, nullptr, nullptr, cancel, announced);
}

// ---- items ----

void Device::SetItemPolled(std::uint16_t id, bool on)
{
    DataGuard guard(dataLock_);
    // Stops at the first system whose SetCalcPolled returns a non-negative value; when none does,
    // nothing changes.
    for (std::size_t i = 0; i < store_.SystemCount(); ++i)
        if (store_.System(i)->SetCalcPolled(id, on) >= 0)
            return;
}

NodeValue Device::GetItemValue(std::uint16_t id)
{
    DataGuard guard(dataLock_);
    const Node* node = store_.FindNode(id);
    return node ? node->Value() : NodeValue{};
}

bool Device::ItemStatusChanged(std::uint16_t id)
{
    DataGuard guard(dataLock_);
    const Node* node = store_.FindNode(id);
    // Constants and events always give false; only a calculated value reports a change.
    return node && node->Info().kind == ITEM_CALC && node->StatusChanged();
}

std::string Device::GetActiveEventNames(std::uint16_t id)
{
    DataGuard guard(dataLock_);
    const Node* node = store_.FindNode(id);
    if (!node || node->Info().kind != ITEM_CALC)
        return {};
    return store_.EventNamesFor(node);
}

std::string Device::ItemName(std::uint8_t type, const std::uint8_t* record, std::size_t length)
{
    // Static and without a lock: it reads only the record passed in.
    return ConfigStore::ItemName(type, record, length);
}

std::string Device::EventNamesFor(const Node* item)
{
    // dataLock_ is recursive, so a caller that already holds it may call this.
    DataGuard guard(dataLock_);
    return store_.EventNamesFor(item);
}

std::string Device::GatewayPath() { return gateway_.Path(); }

} // namespace vx4
