// rukhost serve --mqtt: the console as a Sparkplug B edge node. The instance is the edge node,
// each station with gates a device, each gate a metric.
//
// Threads: the driver thread only observes (ScanObserver): it compares each recorded gate with
// what was last reported and queues the changes, a station's death and its birth again; the
// publisher's own thread takes them off the queue, in order, and publishes; libmosquitto's
// network thread connects, reconnects with backoff and delivers commands. A DCMD write goes to
// the console's one write path (ConsoleApi::Write), which hands it to the driver thread as the
// API does: nothing here calls the driver.
//
// The card closed, every device dies at once (a DDEATH each); each is born again with its first
// read once the card is back. bdSeq goes up with every session, and with --mqtt-state across
// runs too (mqtt_state.h).
//
// Store and forward: while the broker is away the queue keeps the changes, up to its bound
// (oldest dropped first, and counted); once connected again the node is born anew (NBIRTH with
// the next bdSeq, a DBIRTH per live station with the state as it stood before the queue's
// first change) and the queue follows as DDATA in its order, marked historical.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mqtt_settings.h"
#include "mqtt_sparkplug.h"
#include "serve_engine.h"

struct mosquitto;
struct mosquitto_message;

namespace rukhost {

// The console's write path: the body of POST /api/write, answered with the HTTP status and body.
using MqttWriter = std::function<void(const std::string& body,
                                      std::function<void(int status, const std::string& answer)> done)>;
// A line for the console's log (and its event stream): level, text.
using MqttLog = std::function<void(int level, const std::string& text)>;

class MqttPublisher : public ScanObserver {
 public:
  MqttPublisher(MqttSettings settings, bool dh485, MqttWriter writer, MqttLog log);
  ~MqttPublisher() override;
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // Checks the settings, reads the credentials and starts connecting (in the background: a
  // broker that is not there yet is retried). False, with the reason, when the settings are wrong.
  bool Start(const std::vector<ScanGate>& gates, std::string* error);
  // The node's clean stop: NDEATH published, then disconnected.
  void Stop();

  // ScanObserver, on the driver thread.
  void GateRecorded(size_t index, const ScanGate& gate, const StationState& station,
                    const CardState& card) override;
  void GateTurnedStale(size_t index, const ScanGate& gate) override;

  nlohmann::json Status() const;
  std::string Metrics() const;

 private:
  struct GateModel {
    bool published = false;  // false: a block, which has no one datatype
    int node = 0;
    Gate gate;
    SparkplugMetric metric;  // name, alias, type, properties; and the last state reported
  };
  struct Change {
    enum class Kind { kData, kDeviceDeath, kDeviceBirth };
    Kind kind = Kind::kData;
    int node = 0;
    size_t index = 0;                     // kData
    SparkplugMetric state;                // kData: the new state
    std::vector<SparkplugMetric> births;  // kDeviceBirth: the device's metrics
    bool whileAway = false;               // queued while the broker was away
  };
  struct Device {
    bool alive = true;
  };

  void AddGateModel(size_t index, const ScanGate& gate);  // with mutex_ held
  SparkplugMetric StateOf(const GateModel& model, const ScanGate& gate) const;
  bool Reportable(const SparkplugMetric& last, const SparkplugMetric& now) const;
  std::vector<SparkplugMetric> DeviceMetrics(int node, bool fromPublished) const;  // with mutex_ held
  void Enqueue(Change change);                                                    // with mutex_ held
  void DeviceDied(int node);                                                      // with mutex_ held
  void SaveBdSeq(uint64_t bdSeq);
  void Apply(const Change& change);  // to the published state, with mutex_ held
  std::string DeviceId(int node) const;
  bool DeviceOf(const std::string& id, int* node) const;

  void PublisherThread();
  bool Publish(const std::string& topic, const std::string& payload, int qos);
  bool PublishBirths();    // on the publisher thread
  bool PublishQueued();    // on the publisher thread
  uint64_t NextSeq();      // with mutex_ held
  void SetWill();          // the NDEATH of the next connection

  void OnConnect(int rc);
  void OnDisconnect(int rc);
  void OnMessage(const mosquitto_message* message);
  void HandleRebirth(const std::vector<SparkplugCommand>& metrics);
  void HandleWrite(const std::string& device, const std::vector<SparkplugCommand>& metrics);
  void Note(int level, const std::string& text);

  static void ConnectCallback(mosquitto*, void* self, int rc);
  static void DisconnectCallback(mosquitto*, void* self, int rc);
  static void MessageCallback(mosquitto*, void* self, const mosquitto_message* message);

  const MqttSettings settings_;
  const bool dh485_;
  MqttWriter writer_;
  MqttLog log_;
  MqttBroker broker_;
  mosquitto* client_ = nullptr;
  std::thread publisher_;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  bool stopping_ = false;
  bool connected_ = false;
  bool needBirth_ = false;
  std::string state_ = "connecting";
  std::string lastError_;
  uint64_t bdSeq_ = 0;      // of the connection being made or made
  uint64_t seq_ = 0;        // the next message's
  std::vector<GateModel> gates_;              // by the engine's gate index
  std::map<size_t, SparkplugMetric> latest_;  // last state seen and reported, by index
  std::map<int, Device> devices_;             // as the driver thread last saw them
  std::map<int, Device> publishedDevices_;    // as the broker was last told (or dropped)
  std::map<size_t, SparkplugMetric> published_;
  std::map<size_t, bool> forceReport_;  // written from the broker: report the next read whatever it is
  std::deque<Change> queue_;
  bool inFlight_ = false;               // the publisher thread is sending a batch taken off the queue
  std::vector<Change> droppedInFlight_;  // dropped meanwhile: applied after the batch, being newer
  uint64_t dropped_ = 0, publishedMessages_ = 0, connects_ = 0, writesDone_ = 0, writesRefused_ = 0;
};

}  // namespace rukhost
