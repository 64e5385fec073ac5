// The console's Sparkplug B edge node (see mqtt_publisher.h).
#include "mqtt_publisher.h"

#include <mosquitto.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "counters.h"
#include "mqtt_state.h"
#include "outcome.h"

namespace rukhost {
namespace {

// Turns the scan's gate readings into Sparkplug B births, data and deaths, and broker commands
// into gate writes. The driver thread compares each reading with latest_ and queues changes; the
// publisher thread sends them; libmosquitto's network thread handles connections and commands.
// mutex_ guards what they share and is released around calls into the library and writer_. latest_
// and devices_ run ahead with the scan, while published_ and publishedDevices_ follow only what
// has been sent or dropped, so a birth after a reconnection shows the old state and the queued
// changes then follow in order.
constexpr int kKeepAliveSeconds = 30;
constexpr unsigned kReconnectFirstSeconds = 1;  // then doubled up to
constexpr unsigned kReconnectLastSeconds = 30;
constexpr int kLogInfo = 16;    // the console log's levels for its own lines
constexpr int kLogWarning = 8;

// Once per process: libmosquitto's own set-up.
void InitialiseLibrary() {
  // A function-local static is initialised once even when several threads arrive together, so
  // later publishers in the process skip the call.
  static const int done = mosquitto_lib_init();
  (void)done;
}

}  // namespace

MqttPublisher::MqttPublisher(MqttSettings settings, bool dh485, MqttWriter writer, MqttLog log)
    : settings_(std::move(settings)), dh485_(dh485), writer_(std::move(writer)), log_(std::move(log)) {}

// Also covers a Start that failed halfway: Stop joins the thread only if it was started and
// destroys the client only if it was made.
MqttPublisher::~MqttPublisher() { Stop(); }

// AddGateModel calls this with mutex_ held, so log_ must not call back into a method here that
// takes the mutex. An empty log_ drops the line.
void MqttPublisher::Note(int level, const std::string& text) {
  if (log_) log_(level, "mqtt: " + text);
}

std::string MqttPublisher::DeviceId(int node) const { return "station-" + NodeText(node, dh485_); }

// Needs mutex_ held. The id is matched by building each known device's id again, not by parsing
// the text, so a node without gates is not found and node keeps its value.
bool MqttPublisher::DeviceOf(const std::string& id, int* node) const {
  for (const auto& device : devices_) {
    if (DeviceId(device.first) == id) {
      *node = device.first;
      return true;
    }
  }
  return false;
}

// With mutex_ held.
void MqttPublisher::AddGateModel(size_t index, const ScanGate& gate) {
  // gates_ is indexed as the scan indexes its gates. Growing it may leave blank slots in between;
  // GateRecorded knows one by its empty address and fills it when that gate is first recorded.
  if (gates_.size() <= index) gates_.resize(index + 1);
  GateModel& model = gates_[index];
  model.gate = gate.entry.gate;
  model.node = gate.entry.gate.definition.node;
  model.published = SparkplugTypeOf(model.gate, &model.metric.type);
  if (!model.published) {
    Note(kLogWarning, gate.entry.gate.address + " is a block of values: not published (one metric is one value)");
    return;
  }
  // A name must be unique within its device, since a DCMD may address a gate by name alone. If two
  // gates of one node are both labelled Speed, the second becomes Speed with its address in
  // brackets; the first keeps its name.
  std::string name = gate.entry.label.empty() ? gate.entry.gate.address : gate.entry.label;
  for (const GateModel& other : gates_)
    if (&other != &model && other.published && other.node == model.node && other.metric.name == name)
      name += " (" + gate.entry.gate.address + ")";
  model.metric.name = name;
  // Apply gets the index back as alias - 1, so both must change together: gate 0 has alias 1.
  model.metric.alias = index + 1;  // unique across the edge node, fixed for the run
  model.metric.address = gate.entry.gate.address;
  model.metric.description = DescribeDefinition(model.gate);
  // A device already in the map keeps its alive flag, because emplace does not replace an entry.
  devices_.emplace(model.node, Device{});
}

SparkplugMetric MqttPublisher::StateOf(const GateModel& model, const ScanGate& gate) const {
  SparkplugMetric state = model.metric;
  // A bad outcome carries its reason and no fresh number or text. A good one takes the first
  // number, or 0 when there is none, as for a string. Without a read time the clock's present time
  // stands in.
  state.good = gate.hasValue && gate.outcome.good();
  if (state.good) {
    state.number = gate.value.numbers.empty() ? 0 : gate.value.numbers[0];
    state.text = gate.value.text;
  } else {
    state.reason = gate.outcome.reason;
  }
  state.timestampMs = gate.outcome.wallMs != 0 ? gate.outcome.wallMs : WallClockMs();
  return state;
}

// Report by exception: a change of quality (bad, stale, good), or of the value (beyond the deadband for
// floats).
bool MqttPublisher::Reportable(const SparkplugMetric& last, const SparkplugMetric& now) const {
  // last is the state last queued, not the last one read, so small steps add up. With a deadband
  // of 0.5 and 10.0 reported, 10.3 is held back and leaves 10.0 as the reference; 10.6 then
  // differs by 0.6 and goes out.
  if (last.good != now.good || last.stale != now.stale) return true;
  // While a gate stays bad, a new reason alone is not reported.
  if (!now.good) return false;
  if (now.type == SparkplugType::kString) return now.text != last.text;
  if (now.type == SparkplugType::kFloat) {
    // NaN differs from everything, itself included, so without this test a gate stuck at NaN would
    // be reported on every read when no deadband is set, and a change to or from NaN would be
    // missed when one is.
    if (std::isnan(now.number) || std::isnan(last.number)) return std::isnan(now.number) != std::isnan(last.number);
    double difference = std::fabs(now.number - last.number);
    return settings_.deadband > 0 ? difference >= settings_.deadband : difference != 0;
  }
  return now.number != last.number;
}

// With mutex_ held.
std::vector<SparkplugMetric> MqttPublisher::DeviceMetrics(int node, bool fromPublished) const {
  // Births queued by the driver thread are built from latest_, those of a new session from
  // published_. A gate with no state yet still appears, with its bare definition, so that the
  // birth names every published gate of the device.
  std::vector<SparkplugMetric> metrics;
  const auto& states = fromPublished ? published_ : latest_;
  for (size_t i = 0; i < gates_.size(); ++i) {
    if (!gates_[i].published || gates_[i].node != node) continue;
    auto found = states.find(i);
    metrics.push_back(found != states.end() ? found->second : gates_[i].metric);
  }
  return metrics;
}

// With mutex_ held. The bound counts the changes waiting; past it the oldest goes, and the
// state the next births start from moves on by it.
void MqttPublisher::Enqueue(Change change) {
  // Remembered per change, because by the time it is sent the connection is back; PublishQueued
  // then marks the metric historical.
  change.whileAway = !connected_;
  queue_.push_back(std::move(change));
  // While a batch is in flight, its changes are older than anything in queue_ but not yet applied.
  // Applying a dropped change at once would let the older one overwrite it: 6 dropped, then 5
  // applied, would leave 5. Such changes wait in droppedInFlight_ until PublishQueued has finished
  // with the batch.
  while (queue_.size() > settings_.queueLimit) {
    ++dropped_;
    if (inFlight_)
      droppedInFlight_.push_back(std::move(queue_.front()));
    else
      Apply(queue_.front());
    queue_.pop_front();
  }
  wake_.notify_all();
}

// With mutex_ held.
void MqttPublisher::Apply(const Change& change) {
  // Moves the published state on by one change, whether it was sent or dropped. A birth sets the
  // device alive and replaces the state of every metric it carried.
  switch (change.kind) {
    case Change::Kind::kData:
      published_[change.index] = change.state;
      break;
    case Change::Kind::kDeviceDeath:
      publishedDevices_[change.node].alive = false;
      break;
    case Change::Kind::kDeviceBirth:
      publishedDevices_[change.node].alive = true;
      for (const SparkplugMetric& m : change.births) published_[m.alias - 1] = m;
      break;
  }
}

// Checks all settings before the library is touched, then sets up in a fixed order: session
// number, gate models, client, will, connection, threads. On false the error holds the reason, and
// what was made so far is left for Stop.
bool MqttPublisher::Start(const std::vector<ScanGate>& gates, std::string* error) {
  if (!ParseMqttUrl(settings_.url, &broker_, error)) return false;
  if (!IsSparkplugId(settings_.group) || !IsSparkplugId(settings_.edgeNode)) {
    *error = "--sparkplug-group and --edge-node are printable ASCII without blanks, '+', '#' or '/'";
    return false;
  }
  if (!broker_.tls && !settings_.caFile.empty()) {
    *error = "--mqtt-ca is for an mqtts:// broker";
    return false;
  }
  MqttCredentials credentials;
  if (!settings_.credentialsFile.empty() &&
      !ReadMqttCredentials(settings_.credentialsFile, &credentials, error))
    return false;
  if (!settings_.stateFile.empty()) {
    // This run's first session follows the last run's; recorded before its will is registered.
    uint64_t bdSeq = 0;
    if (!NextBdSeqFromState(settings_.stateFile, &bdSeq, error) ||
        !SaveBdSeqState(settings_.stateFile, bdSeq, error))
      return false;
    std::lock_guard<std::mutex> hold(mutex_);
    bdSeq_ = bdSeq;
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Both maps start from the same readings, so the first birth has values to show and later
    // readings are compared with them. No lock is needed against other threads' order here, but
    // the models must exist before a command can arrive.
    for (size_t i = 0; i < gates.size(); ++i) {
      AddGateModel(i, gates[i]);
      if (gates_[i].published) latest_[i] = published_[i] = StateOf(gates_[i], gates[i]);
    }
    publishedDevices_ = devices_;
  }

  InitialiseLibrary();
  // A broker drops an existing client when another connects with the same id; the process id keeps
  // two runs of one edge node apart. The session is a clean one, and this is handed to the
  // callbacks as their self.
  std::string clientId = "rukhost-" + settings_.edgeNode + "-" + std::to_string(getpid());
  client_ = mosquitto_new(clientId.c_str(), true, this);
  if (client_ == nullptr) {
    *error = "the MQTT client could not be made";
    return false;
  }
  int rc = MOSQ_ERR_SUCCESS;
  if (!credentials.user.empty())
    rc = mosquitto_username_pw_set(client_, credentials.user.c_str(), credentials.password.c_str());
  // Overwritten once the client has been given it, whether or not that call succeeded.
  credentials.password.assign(credentials.password.size(), '\0');
  // With no CA file named, the broker's certificate is checked against the system's directory of
  // CAs; exactly one of file and directory is passed.
  if (rc == MOSQ_ERR_SUCCESS && broker_.tls)
    rc = mosquitto_tls_set(client_, settings_.caFile.empty() ? nullptr : settings_.caFile.c_str(),
                           settings_.caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
  if (rc != MOSQ_ERR_SUCCESS) {
    *error = std::string("MQTT: ") + mosquitto_strerror(rc);
    return false;
  }
  // The callbacks and the will must be in place before the connection: the network thread may call
  // back as soon as it runs, and the will travels inside the CONNECT packet.
  mosquitto_connect_callback_set(client_, &MqttPublisher::ConnectCallback);
  mosquitto_disconnect_callback_set(client_, &MqttPublisher::DisconnectCallback);
  mosquitto_message_callback_set(client_, &MqttPublisher::MessageCallback);
  mosquitto_reconnect_delay_set(client_, kReconnectFirstSeconds, kReconnectLastSeconds, true);
  SetWill();
  // A broker that is not there yet is not an error: the network thread keeps trying.
  rc = mosquitto_connect_async(client_, broker_.host.c_str(), broker_.port, kKeepAliveSeconds);
  if (rc == MOSQ_ERR_INVAL) {
    *error = "MQTT: the broker's address is not valid";
    return false;
  }
  if (rc != MOSQ_ERR_SUCCESS) Note(kLogWarning, std::string("no broker yet: ") + mosquitto_strerror(rc) + "; retrying");
  rc = mosquitto_loop_start(client_);
  if (rc != MOSQ_ERR_SUCCESS) {
    *error = std::string("MQTT: ") + mosquitto_strerror(rc);
    return false;
  }
  // The connection may already be up by now. Nothing is lost, since OnConnect leaves needBirth_
  // set and the thread tests it before it sleeps.
  publisher_ = std::thread(&MqttPublisher::PublisherThread, this);
  Note(kLogInfo, "edge node " + settings_.group + "/" + settings_.edgeNode + " publishing to " + settings_.url +
                     (settings_.writes ? ", writes from the broker taken" : ", writes from the broker refused"));
  return true;
}

// The publisher thread is joined first, so that nothing is sent after the NDEATH. A second call
// returns at once. Changes still in the queue are not sent.
void MqttPublisher::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (publisher_.joinable()) publisher_.join();
  if (client_ == nullptr) return;
  bool connected;
  uint64_t bdSeq;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    connected = connected_;
    bdSeq = bdSeq_;
  }
  // After an orderly disconnect the broker discards the will, so the death has to be published
  // here. It carries the same bdSeq as this session's birth, by which a host pairs them.
  if (connected) Publish(SparkplugTopic(settings_.group, "NDEATH", settings_.edgeNode), EncodeNodeDeath(bdSeq, WallClockMs()), 1);
  mosquitto_disconnect(client_);
  // Without force this waits for the network thread to end, which it does because of the
  // disconnect above; only then may the client be destroyed.
  mosquitto_loop_stop(client_, false);
  mosquitto_destroy(client_);
  client_ = nullptr;
}

// Must run with mutex_ free, as it takes it. The number is read anew each time, so calling this
// after bdSeq_ has moved on gives the next connection its own will.
void MqttPublisher::SetWill() {
  uint64_t bdSeq;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    bdSeq = bdSeq_;
  }
  std::string death = EncodeNodeDeath(bdSeq, WallClockMs());
  mosquitto_will_set(client_, SparkplugTopic(settings_.group, "NDEATH", settings_.edgeNode).c_str(),
                     static_cast<int>(death.size()), death.data(), 1, false);
}

// --- the driver thread -------------------------------------------------------------------------

void MqttPublisher::GateRecorded(size_t index, const ScanGate& gate, const StationState& station,
                                 const CardState& card) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (stopping_) return;
  // Either an index beyond the table or a blank slot that AddGateModel left when it grew.
  bool newMetric = index >= gates_.size() || gates_[index].gate.address.empty();
  if (newMetric) AddGateModel(index, gate);  // added through the API: its device is born again
  const GateModel& model = gates_[index];
  if (!model.published) return;
  const int node = model.node;
  Device& device = devices_[node];
  SparkplugMetric now = StateOf(model, gate);
  if (card.state != "open" || CardUnavailable(gate.outcome)) {
    // No station is within reach without the card: each dies now, not when its gate is next read.
    latest_[index] = now;
    // DeviceDied acts on living devices only, so repeated failed reads queue one death per device.
    // It finds each key already in the map, so nothing is inserted during the loop.
    for (const auto& other : devices_) DeviceDied(other.first);
    return;
  }
  if (station.demoted) {
    // latest_ is kept up to date though no data is queued: the birth that ends this death is built
    // from it.
    latest_[index] = now;
    DeviceDied(node);
    return;
  }
  // The birth carries every gate of the device with its latest state, this reading included, so no
  // data change follows. It also answers a pending write, hence the erased forceReport_ entry.
  if (!device.alive || newMetric) {
    device.alive = true;
    latest_[index] = now;
    forceReport_.erase(index);
    Change birth;
    birth.kind = Change::Kind::kDeviceBirth;
    birth.node = node;
    birth.births = DeviceMetrics(node, false);
    Enqueue(std::move(birth));
    return;
  }
  // Erased whether or not the value changed, so one write forces one report.
  bool forced = forceReport_.erase(index) > 0;
  auto last = latest_.find(index);
  if (!forced && last != latest_.end() && !Reportable(last->second, now)) return;
  latest_[index] = now;
  Change data;
  data.kind = Change::Kind::kData;
  data.node = node;
  data.index = index;
  data.state = now;
  Enqueue(std::move(data));
}

void MqttPublisher::GateTurnedStale(size_t index, const ScanGate& gate) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (stopping_ || index >= gates_.size() || !gates_[index].published || gates_[index].gate.address.empty())
    return;
  const GateModel& model = gates_[index];
  auto device = devices_.find(model.node);
  if (device == devices_.end() || !device->second.alive) return;
  SparkplugMetric now = StateOf(model, gate);
  // A bad gate has already been reported as bad, and there is no value to call stale.
  if (!now.good) return;
  // The value as it was read, with that read's time: a host sees how old it is.
  now.stale = true;
  now.reason = "not read for " + std::to_string(WallClockMs() - now.timestampMs) +
               " ms, longer than the console's stale limit";
  latest_[index] = now;
  Change data;
  data.kind = Change::Kind::kData;
  data.node = model.node;
  data.index = index;
  data.state = now;
  Enqueue(std::move(data));
}

// With mutex_ held.
void MqttPublisher::DeviceDied(int node) {
  // The flag turns when the death is queued, not when it is sent; publishedDevices_ turns later,
  // in Apply. A device thus has one death for each birth in the queue.
  Device& device = devices_[node];
  if (!device.alive) return;
  device.alive = false;
  Change death;
  death.kind = Change::Kind::kDeviceDeath;
  death.node = node;
  Enqueue(std::move(death));
}

// --- the publisher thread ----------------------------------------------------------------------

uint64_t MqttPublisher::NextSeq() {
  // Called with mutex_ held, once per message and in sending order. After 255 comes 0.
  uint64_t seq = seq_;
  seq_ = (seq_ + 1) % 256;
  return seq;
}

// Takes mutex_ to count, so callers must not hold it. True means the library accepted the message;
// at QoS 0 that is no proof of arrival.
bool MqttPublisher::Publish(const std::string& topic, const std::string& payload, int qos) {
  int rc = mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                             qos, false);
  std::lock_guard<std::mutex> hold(mutex_);
  if (rc == MOSQ_ERR_SUCCESS) ++publishedMessages_;
  return rc == MOSQ_ERR_SUCCESS;
}

bool MqttPublisher::PublishBirths() {
  std::vector<std::pair<std::string, std::string>> messages;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Cleared before the births are built, so a rebirth asked for while they are being sent sets
    // it again and is not lost.
    needBirth_ = false;
    const int64_t now = WallClockMs();
    seq_ = 0;
    messages.emplace_back(SparkplugTopic(settings_.group, "NBIRTH", settings_.edgeNode),
                          EncodeNodeBirth(bdSeq_, now));
    // NBIRTH has number 0 and this uses it up, so the first DBIRTH gets 1.
    NextSeq();
    for (const auto& device : publishedDevices_) {
      if (!device.second.alive) continue;
      // Built from published_, not latest_: with 5 sent and 6 and 7 queued, the birth says 5 and
      // the data that follows says 6, then 7. Dead devices are left out, as is one with no
      // published gates.
      std::vector<SparkplugMetric> metrics = DeviceMetrics(device.first, true);
      if (metrics.empty()) continue;
      messages.emplace_back(SparkplugTopic(settings_.group, "DBIRTH", settings_.edgeNode, DeviceId(device.first)),
                            EncodeDeviceBirth(NextSeq(), now, metrics));
    }
  }
  for (const auto& message : messages) {
    if (!Publish(message.first, message.second, 0)) {
      std::lock_guard<std::mutex> hold(mutex_);
      needBirth_ = true;  // again on the next connection
      return false;
    }
  }
  return true;
}

bool MqttPublisher::PublishQueued() {
  struct Message {
    std::string topic, payload;
    std::vector<Change> changes;
  };
  std::vector<Message> messages;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const int64_t now = WallClockMs();
    // Consecutive changes of one device go out as one DDATA, in their order.
    while (!queue_.empty()) {
      Change change = std::move(queue_.front());
      queue_.pop_front();
      // Only neighbours are merged, so a death or another device's change in between keeps its
      // place. Data for A, A, B, A becomes three messages: two changes of A, one of B, one of A.
      if (change.kind == Change::Kind::kData && !messages.empty() && !messages.back().changes.empty() &&
          messages.back().changes.back().kind == Change::Kind::kData &&
          messages.back().changes.back().node == change.node) {
        messages.back().changes.push_back(std::move(change));
        continue;
      }
      Message message;
      message.changes.push_back(std::move(change));
      messages.push_back(std::move(message));
    }
    for (Message& message : messages) {
      const Change& first = message.changes.front();
      const std::string device = DeviceId(first.node);
      switch (first.kind) {
        case Change::Kind::kData: {
          std::vector<SparkplugMetric> metrics;
          for (const Change& c : message.changes) {
            metrics.push_back(c.state);
            metrics.back().historical = c.whileAway;
          }
          message.topic = SparkplugTopic(settings_.group, "DDATA", settings_.edgeNode, device);
          message.payload = EncodeDeviceData(NextSeq(), now, metrics);
          break;
        }
        case Change::Kind::kDeviceDeath:
          message.topic = SparkplugTopic(settings_.group, "DDEATH", settings_.edgeNode, device);
          message.payload = EncodeDeviceDeath(NextSeq(), now);
          break;
        case Change::Kind::kDeviceBirth:
          message.topic = SparkplugTopic(settings_.group, "DBIRTH", settings_.edgeNode, device);
          message.payload = EncodeDeviceBirth(NextSeq(), now, first.births);
          break;
      }
    }
    // Set in the same locked section that emptied the queue, so Enqueue never sees the batch gone
    // without knowing that it is under way.
    inFlight_ = true;
  }
  size_t sent = 0;
  for (; sent < messages.size(); ++sent) {
    // Stops at the first failure: sending a later message would put changes out of order. A
    // message's changes are applied only after it has been accepted.
    if (!Publish(messages[sent].topic, messages[sent].payload, 0)) break;
    std::lock_guard<std::mutex> hold(mutex_);
    for (const Change& c : messages[sent].changes) Apply(c);
  }
  std::lock_guard<std::mutex> hold(mutex_);
  // What the broker did not take goes back to the front, in its order, for after the rebirth.
  for (size_t i = messages.size(); i > sent; --i)
    for (auto c = messages[i - 1].changes.rbegin(); c != messages[i - 1].changes.rend(); ++c)
      queue_.push_front(std::move(*c));
  inFlight_ = false;
  // These were dropped while the batch was out and are newer than all of it, so they come after
  // its own changes.
  for (const Change& c : droppedInFlight_) Apply(c);
  droppedInFlight_.clear();
  // The changes put back may have pushed the queue over its limit again; the oldest go, as in
  // Enqueue.
  while (queue_.size() > settings_.queueLimit) {
    ++dropped_;
    Apply(queue_.front());
    queue_.pop_front();
  }
  // The unsent messages had already taken sequence numbers, which would show as a gap to a host.
  // The rebirth starts again from 0.
  if (sent < messages.size()) needBirth_ = true;
  return sent == messages.size();
}

void MqttPublisher::PublisherThread() {
  // The lock is held except while publishing, because PublishBirths and PublishQueued take it
  // themselves. Stopping is tested first after each wait, ahead of any work still queued.
  std::unique_lock<std::mutex> hold(mutex_);
  while (true) {
    wake_.wait_for(hold, std::chrono::milliseconds(200),
                   [this] { return stopping_ || (connected_ && (needBirth_ || !queue_.empty())); });
    if (stopping_) return;
    if (!connected_) continue;
    if (needBirth_) {
      hold.unlock();
      bool born = PublishBirths();
      hold.lock();
      // No data may go out before its birth, so the queue waits until the births have been
      // accepted.
      if (!born) continue;
    }
    if (!queue_.empty()) {
      hold.unlock();
      PublishQueued();
      hold.lock();
    }
  }
}

// --- the network thread ------------------------------------------------------------------------

void MqttPublisher::ConnectCallback(mosquitto*, void* self, int rc) { static_cast<MqttPublisher*>(self)->OnConnect(rc); }
void MqttPublisher::DisconnectCallback(mosquitto*, void* self, int rc) {
  static_cast<MqttPublisher*>(self)->OnDisconnect(rc);
}
void MqttPublisher::MessageCallback(mosquitto*, void* self, const mosquitto_message* message) {
  static_cast<MqttPublisher*>(self)->OnMessage(message);
}

void MqttPublisher::OnConnect(int rc) {
  if (rc != 0) {
    std::string why = mosquitto_connack_string(rc);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      state_ = "refused";
      lastError_ = why;
    }
    Note(kLogWarning, "the broker refused the connection: " + why);
    return;
  }
  // Subscribed on every connection, since a clean session leaves none at the broker from the last
  // one. The plus sign matches one topic level, so a single subscription covers every device.
  mosquitto_subscribe(client_, nullptr, SparkplugTopic(settings_.group, "NCMD", settings_.edgeNode).c_str(), 0);
  mosquitto_subscribe(client_, nullptr, SparkplugTopic(settings_.group, "DCMD", settings_.edgeNode, "+").c_str(), 0);
  uint64_t bdSeq;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    connected_ = true;
    // The births themselves are left to the publisher thread; this callback only sets the flag and
    // wakes it.
    needBirth_ = true;
    state_ = "connected";
    lastError_.clear();
    ++connects_;
    bdSeq = bdSeq_;
  }
  wake_.notify_all();
  Note(kLogInfo, "connected to " + settings_.url + " (bdSeq " + std::to_string(bdSeq) + ")");
}

void MqttPublisher::SaveBdSeq(uint64_t bdSeq) {
  if (settings_.stateFile.empty()) return;
  std::string error;
  if (!SaveBdSeqState(settings_.stateFile, bdSeq, &error))
    Note(kLogWarning, error + "; the next run may repeat bdSeq " + std::to_string(bdSeq));
}

void MqttPublisher::OnDisconnect(int rc) {
  bool nextSession = false;
  uint64_t bdSeq = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const bool wasConnected = connected_;
    connected_ = false;
    // A refusal stays shown, with the broker's reason, while the connection is tried again.
    if (!stopping_ && state_ != "refused") state_ = "reconnecting";
    if (rc != 0 && state_ != "refused") lastError_ = mosquitto_strerror(rc);
    // The next connection is another birth and death: its NDEATH carries the next bdSeq.
    if (wasConnected && !stopping_) {
      bdSeq_ = (bdSeq_ + 1) % 256;
      nextSession = true;
      bdSeq = bdSeq_;
    }
  }
  if (nextSession) SaveBdSeq(bdSeq);
  if (rc != 0) {
    // Comes after bdSeq_ has moved on, so the reconnection registers a will that matches its
    // coming birth. A zero rc means the client itself disconnected, and no reconnection follows.
    SetWill();
    Note(kLogWarning, "the connection to the broker was lost; reconnecting with backoff");
  }
}

void MqttPublisher::OnMessage(const mosquitto_message* message) {
  if (message == nullptr || message->topic == nullptr) return;
  const std::string topic = message->topic;
  std::vector<SparkplugCommand> metrics;
  if (!DecodeCommand(message->payload, static_cast<size_t>(message->payloadlen < 0 ? 0 : message->payloadlen),
                     &metrics)) {
    Note(kLogWarning, "a command on " + topic + " is not a Sparkplug B payload: ignored");
    return;
  }
  const std::string ncmd = SparkplugTopic(settings_.group, "NCMD", settings_.edgeNode);
  // The closing slash belongs to the prefix, so what is cut off behind it is the device id alone.
  const std::string dcmd = SparkplugTopic(settings_.group, "DCMD", settings_.edgeNode) + "/";
  if (topic == ncmd) return HandleRebirth(metrics);
  if (topic.rfind(dcmd, 0) == 0) return HandleWrite(topic.substr(dcmd.size()), metrics);
}

void MqttPublisher::HandleRebirth(const std::vector<SparkplugCommand>& metrics) {
  for (const SparkplugCommand& m : metrics) {
    // The metric must be present, not null and true; one is enough, and all other node commands
    // are ignored.
    if (m.name == kRebirthMetric && !m.isNull && m.boolean) {
      {
        std::lock_guard<std::mutex> hold(mutex_);
        needBirth_ = true;
      }
      wake_.notify_all();
      Note(kLogInfo, "NCMD: rebirth asked for");
      return;
    }
  }
}

// Every DCMD metric is one write, checked and answered on its own; each is in the log with its
// origin, done or refused.
void MqttPublisher::HandleWrite(const std::string& device, const std::vector<SparkplugCommand>& metrics) {
  const std::string origin = "DCMD from the broker for " + device;
  for (const SparkplugCommand& m : metrics) {
    std::string which = m.name.empty() ? "alias " + std::to_string(m.alias) : "\"" + m.name + "\"";
    auto refuse = [&](const std::string& why) {
      {
        std::lock_guard<std::mutex> hold(mutex_);
        ++writesRefused_;
      }
      Note(kLogWarning, origin + ": write of " + which + " refused: " + why);
    };
    if (!settings_.writes) {
      refuse("writes from the broker are off (start the console with --mqtt-writes)");
      continue;
    }
    size_t index = 0;
    Gate gate;
    SparkplugType type = SparkplugType::kInt16;
    {
      // The gate is copied out under the lock, so that refuse and writer_, whose answer takes
      // mutex_ too, run without it.
      std::lock_guard<std::mutex> hold(mutex_);
      int node = -1;
      bool found = false;
      if (DeviceOf(device, &node)) {
        for (size_t i = 0; i < gates_.size() && !found; ++i) {
          const GateModel& g = gates_[i];
          if (!g.published || g.node != node) continue;
          // An alias, when given, decides alone, and the name is not looked at. The node was
          // matched before, so an alias that belongs to another device's gate is not found.
          found = m.hasAlias ? g.metric.alias == m.alias : g.metric.name == m.name;
          if (found) {
            index = i;
            gate = g.gate;
            type = g.metric.type;
          }
        }
      }
      if (!found) {
        // Said outside the lock.
        gate.address.clear();
      }
    }
    if (gate.address.empty()) {
      refuse("no such gate on this device (writes go to the console's gates only)");
      continue;
    }
    which += " (" + gate.address + ")";
    if (m.isNull) {
      refuse("the metric carries no value");
      continue;
    }
    // A datatype of 0 is let through without comparison; the checks on the value below still
    // apply.
    if (m.datatype != 0 && m.datatype != static_cast<uint32_t>(type)) {
      refuse(std::string("the gate is ") + SparkplugTypeName(type) + ", the metric's datatype " +
             std::to_string(m.datatype));
      continue;
    }
    nlohmann::json body = {{"address", gate.address}, {"type", KindName(gate.kind)}};
    if (type == SparkplugType::kString) {
      if (!m.isText) {
        refuse("a String gate takes a string");
        continue;
      }
      body["value"] = m.text;
    } else if (m.isText) {
      refuse(std::string("a ") + SparkplugTypeName(type) + " gate takes a number");
      continue;
    } else if (type == SparkplugType::kFloat) {
      body["value"] = m.number;
    } else if (type == SparkplugType::kUInt16) {
      // A UInt16 metric is the word's 16 bits read unsigned; the console's one check of values
      // takes those bits as the signed word it holds (40000 is -25536), and nothing else.
      if (!(m.number >= 0 && m.number <= 65535) || m.number != static_cast<double>(static_cast<int64_t>(m.number))) {
        refuse("a UInt16 gate takes a whole number of 0 to 65535");
        continue;
      }
      const auto bits = static_cast<int64_t>(m.number);
      // 32767 stays as it is; 65535 becomes -1.
      body["value"] = bits > 32767 ? bits - 65536 : bits;
    } else {
      body["value"] = static_cast<int64_t>(m.number);
    }
    std::string shown = body["value"].dump();
    // The answer may come after this method has returned, so everything but this is captured by
    // value. Only status 200 counts as written.
    writer_(body.dump(), [this, origin, which, shown, index](int status, const std::string& answer) {
      if (status == 200) {
        {
          std::lock_guard<std::mutex> hold(mutex_);
          ++writesDone_;
          forceReport_[index] = true;  // answered by the next DDATA, changed or not
        }
        Note(kLogInfo, origin + ": " + which + " = " + shown + " written");
        return;
      }
      // Parsed without exceptions: an answer that is not JSON, or has no error object, is logged
      // as it came.
      nlohmann::json reply = nlohmann::json::parse(answer, nullptr, false);
      std::string why = reply.is_object() && reply.contains("error") ? reply["error"].value("reason", answer) : answer;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        ++writesRefused_;
      }
      Note(kLogWarning, origin + ": write of " + which + " = " + shown + " refused: " + why);
    });
  }
}

// --- what the console shows --------------------------------------------------------------------

nlohmann::json MqttPublisher::Status() const {
  // One lock for the whole object, so the figures belong to one moment. The queued count leaves
  // out a batch that is just being sent.
  std::lock_guard<std::mutex> hold(mutex_);
  return nlohmann::json{{"broker", settings_.url},
                        {"state", state_},
                        {"last_error", lastError_},
                        {"group", settings_.group},
                        {"edge_node", settings_.edgeNode},
                        {"bdseq", bdSeq_},
                        {"queued", queue_.size()},
                        {"queue_limit", settings_.queueLimit},
                        {"dropped", dropped_},
                        {"messages", publishedMessages_},
                        {"connects", connects_},
                        {"writes", settings_.writes},
                        {"writes_done", writesDone_},
                        {"writes_refused", writesRefused_}};
}

std::string MqttPublisher::Metrics() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::string out;
  // Writes the header lines and the one sample of a metric. writes_total is written by hand below
  // because its two results share one header.
  auto one = [&](const char* name, const char* type, const char* help, const std::string& labels, uint64_t value) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    out += std::string(name) + labels + " " + std::to_string(value) + "\n";
  };
  one("rukktx_mqtt_connected", "gauge", "1 while the console is connected to its MQTT broker.", "",
      connected_ ? 1 : 0);
  one("rukktx_mqtt_connects_total", "counter", "Connections made to the MQTT broker.", "", connects_);
  one("rukktx_mqtt_messages_total", "counter", "Sparkplug B messages published.", "", publishedMessages_);
  one("rukktx_mqtt_queued", "gauge", "Changes waiting in the store-and-forward queue.", "", queue_.size());
  one("rukktx_mqtt_queue_limit", "gauge", "The store-and-forward queue's bound.", "", settings_.queueLimit);
  one("rukktx_mqtt_dropped_total", "counter", "Changes dropped from the full store-and-forward queue, oldest first.",
      "", dropped_);
  out += "# HELP rukktx_mqtt_writes_total Writes asked for by DCMD, by result.\n# TYPE rukktx_mqtt_writes_total counter\n";
  out += "rukktx_mqtt_writes_total{result=\"written\"} " + std::to_string(writesDone_) + "\n";
  out += "rukktx_mqtt_writes_total{result=\"refused\"} " + std::to_string(writesRefused_) + "\n";
  return out;
}

}  // namespace rukhost
