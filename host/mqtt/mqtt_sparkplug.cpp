// Sparkplug B payloads (see mqtt_sparkplug.h).
#include "mqtt_sparkplug.h"

#include <cmath>

#include "sparkplug_b.pb.h"

namespace rukhost {
namespace {

using Payload = org::eclipse::tahu::protobuf::Payload;

// PropertySet holds its keys and its values in two separate repeated fields matched by position,
// so one add_keys goes with one add_values. A key added without its value would shift the ones
// after it onto the wrong key.
void AddStringProperty(Payload::PropertySet* set, const std::string& key, const std::string& value) {
  set->add_keys(key);
  Payload::PropertyValue* v = set->add_values();
  v->set_type(static_cast<uint32_t>(SparkplugType::kString));
  v->set_string_value(value);
}

// The quality is declared Int32 but travels in the unsigned int_value field, hence the cast. The
// three codes in use, 0, 192 and 500, are not negative and come through unchanged.
void AddQualityProperty(Payload::PropertySet* set, int32_t quality) {
  set->add_keys("Quality");
  Payload::PropertyValue* v = set->add_values();
  v->set_type(static_cast<uint32_t>(SparkplugType::kInt32));
  v->set_int_value(static_cast<uint32_t>(quality));
}

// The metric's value (or its null) into the protobuf metric.
void SetValue(const SparkplugMetric& metric, Payload::Metric* out) {
  // Leaving before the switch keeps the value field unset, so whatever number a bad metric still
  // holds does not reach the broker.
  if (!metric.good) {
    out->set_is_null(true);
    return;
  }
  switch (metric.type) {
    case SparkplugType::kBoolean:
      out->set_boolean_value(metric.number != 0);
      break;
    // Int16 is sign-extended to 32 bits and not cut to 16: -5 goes out as 0xFFFFFFFB, which is
    // 4294967291 in the unsigned field. DecodeCommand undoes the same step for datatypes 1 to 3.
    case SparkplugType::kInt16:
    case SparkplugType::kInt32:
      // Signed values go two's complement into the 32-bit field.
      out->set_int_value(static_cast<uint32_t>(static_cast<int32_t>(std::lround(metric.number))));
      break;
    case SparkplugType::kUInt16:
      // The mask turns a word held as a signed number into its bit image: -1 becomes 0xFFFFFFFF
      // and then 0xFFFF, so 65535 is sent, and -32768 becomes 32768.
      out->set_int_value(static_cast<uint32_t>(std::lround(metric.number)) & 0xFFFFu);
      break;
    case SparkplugType::kInt64:
    case SparkplugType::kUInt64:
      // Both 64-bit types share the unsigned field. The number comes from a double, which holds
      // whole numbers exactly only up to 2^53.
      out->set_long_value(static_cast<uint64_t>(std::llround(metric.number)));
      break;
    case SparkplugType::kFloat:
      out->set_float_value(static_cast<float>(metric.number));
      break;
    case SparkplugType::kDouble:
      out->set_double_value(metric.number);
      break;
    case SparkplugType::kString:
      out->set_string_value(metric.text);
      break;
  }
}

// A gate's metric: in a birth with its name and properties, in data by alias with its quality.
void AddMetric(const SparkplugMetric& metric, bool birth, Payload* payload) {
  Payload::Metric* out = payload->add_metrics();
  // Data payloads leave the name out, so the alias must be the one the birth gave for this gate;
  // without it a host cannot tell which gate the value belongs to.
  if (birth) out->set_name(metric.name);
  out->set_alias(metric.alias);
  out->set_timestamp(static_cast<uint64_t>(metric.timestampMs));
  out->set_datatype(static_cast<uint32_t>(metric.type));
  // The flag is set for queued values only; on a live value the field stays absent.
  if (metric.historical) out->set_is_historical(true);
  SetValue(metric, out);
  Payload::PropertySet* properties = out->mutable_properties();
  if (birth) {
    AddStringProperty(properties, "Address", metric.address);
    AddStringProperty(properties, "Description", metric.description);
  }
  // Bad is tested before stale, so a metric marked both not good and stale gets 0, not 500.
  AddQualityProperty(properties, !metric.good ? kQualityBad : metric.stale ? kQualityStale : kQualityGood);
  if (!metric.good || metric.stale) AddStringProperty(properties, "Reason", metric.reason);
}

// The result is binary and may hold zero bytes, so its length is that of the string, not the
// distance to a terminator.
std::string Serialize(const Payload& payload) {
  std::string bytes;
  payload.SerializeToString(&bytes);
  return bytes;
}

// seq is a pointer so that "no sequence number" differs from number 0: EncodeNodeDeath passes null
// and the field stays absent, EncodeNodeBirth passes a pointer to 0 and it is set.
Payload WithHeader(int64_t nowMs, const uint64_t* seq) {
  Payload payload;
  payload.set_timestamp(static_cast<uint64_t>(nowMs));
  if (seq != nullptr) payload.set_seq(*seq);
  return payload;
}

// Node birth and node death both come through here, so the metric has the same name and type in
// each. The caller must give a death the number of the birth it ends, as hosts pair them by it.
void AddBdSeq(uint64_t bdSeq, int64_t nowMs, Payload* payload) {
  Payload::Metric* m = payload->add_metrics();
  m->set_name(kBdSeqMetric);
  m->set_timestamp(static_cast<uint64_t>(nowMs));
  m->set_datatype(static_cast<uint32_t>(SparkplugType::kInt64));
  m->set_long_value(bdSeq);
}

}  // namespace

// With no default case, compilers that check enum switches can point out a newly added type. The
// return after the switch serves a value cast from a number outside the enum.
const char* SparkplugTypeName(SparkplugType type) {
  switch (type) {
    case SparkplugType::kInt16:
      return "Int16";
    case SparkplugType::kInt32:
      return "Int32";
    case SparkplugType::kInt64:
      return "Int64";
    case SparkplugType::kUInt16:
      return "UInt16";
    case SparkplugType::kUInt64:
      return "UInt64";
    case SparkplugType::kFloat:
      return "Float";
    case SparkplugType::kDouble:
      return "Double";
    case SparkplugType::kBoolean:
      return "Boolean";
    case SparkplugType::kString:
      return "String";
  }
  return "Unknown";
}

// Writes *type only when it returns true; on false the caller's variable keeps what it had.
bool SparkplugTypeOf(const Gate& gate, SparkplugType* type) {
  // A block is turned away before its kind is looked at, so a block of floats gets no type either.
  if (gate.count > 0) return false;
  switch (gate.kind) {
    case GateKind::kBit:
      *type = SparkplugType::kBoolean;
      return true;
    case GateKind::kFloat:
      *type = SparkplugType::kFloat;
      return true;
    case GateKind::kString:
      *type = SparkplugType::kString;
      return true;
    case GateKind::kWord: {
      // The file letter decides the sign: a word of an N file becomes Int16, one of a B file
      // UInt16, which SetValue then masks to 16 bits.
      char letter = gate.fileLetter();
      *type = (letter == 'B' || letter == 'I' || letter == 'O' || letter == 'S') ? SparkplugType::kUInt16
                                                                                 : SparkplugType::kInt16;
      return true;
    }
    // A kind still at auto has not been settled and so gives no datatype.
    case GateKind::kAuto:
      break;
  }
  return false;
}

// Group "rukktx", type "DDATA", node "HOST-KT01" and device "KT" give
// "spBv1.0/rukktx/DDATA/HOST-KT01/KT"; an empty device ends the topic at the node. The parts are
// joined as given, so they must already be valid IDs without '/', '+' or '#'.
std::string SparkplugTopic(const std::string& group, const std::string& type, const std::string& edgeNode,
                           const std::string& device) {
  std::string topic = std::string(kSparkplugNamespace) + "/" + group + "/" + type + "/" + edgeNode;
  if (!device.empty()) topic += "/" + device;
  return topic;
}

std::string EncodeNodeBirth(uint64_t bdSeq, int64_t nowMs) {
  const uint64_t seq = 0;  // a birth starts the sequence
  Payload payload = WithHeader(nowMs, &seq);
  AddBdSeq(bdSeq, nowMs, &payload);
  // The rebirth metric is announced with the value false and without an alias, so it is known by
  // its name.
  Payload::Metric* rebirth = payload.add_metrics();
  rebirth->set_name(kRebirthMetric);
  rebirth->set_timestamp(static_cast<uint64_t>(nowMs));
  rebirth->set_datatype(static_cast<uint32_t>(SparkplugType::kBoolean));
  rebirth->set_boolean_value(false);
  return Serialize(payload);
}

// The timestamp is the nowMs handed in: a death encoded ahead of time to serve as a will carries
// that time, not the moment the node is lost.
std::string EncodeNodeDeath(uint64_t bdSeq, int64_t nowMs) {
  Payload payload = WithHeader(nowMs, nullptr);
  AddBdSeq(bdSeq, nowMs, &payload);
  return Serialize(payload);
}

// Metrics keep the order of the vector; an empty one gives a payload with only the timestamp and
// seq.
std::string EncodeDeviceBirth(uint64_t seq, int64_t nowMs, const std::vector<SparkplugMetric>& metrics) {
  Payload payload = WithHeader(nowMs, &seq);
  for (const SparkplugMetric& m : metrics) AddMetric(m, true, &payload);
  return Serialize(payload);
}

std::string EncodeDeviceData(uint64_t seq, int64_t nowMs, const std::vector<SparkplugMetric>& metrics) {
  Payload payload = WithHeader(nowMs, &seq);
  for (const SparkplugMetric& m : metrics) AddMetric(m, false, &payload);
  return Serialize(payload);
}

std::string EncodeDeviceDeath(uint64_t seq, int64_t nowMs) { return Serialize(WithHeader(nowMs, &seq)); }

bool DecodeCommand(const void* data, size_t size, std::vector<SparkplugCommand>* metrics) {
  Payload payload;
  // ParseFromArray takes its length as an int, so a larger size is refused before the cast could
  // turn it negative. On false the caller's vector is left as it was, since clear() comes after
  // the parse.
  if (size > static_cast<size_t>(INT32_MAX) || !payload.ParseFromArray(data, static_cast<int>(size))) return false;
  metrics->clear();
  for (const Payload::Metric& m : payload.metrics()) {
    SparkplugCommand command;
    command.name = m.name();
    // An absent alias reads as 0, which could also be a real alias, so hasAlias has to be looked
    // at first.
    command.hasAlias = m.has_alias();
    command.alias = m.alias();
    command.datatype = m.datatype();
    // Null is either said outright or follows from a metric with no value at all. The switch below
    // may still fill number or text of a metric flagged null, so a reader must test isNull before
    // using them.
    command.isNull = m.is_null() || m.value_case() == Payload::Metric::VALUE_NOT_SET;
    switch (m.value_case()) {
      // The declared datatype decides the sign: 4294967291 with datatype 2 becomes -5, while with
      // datatype 6, or with none sent, it stays 4294967291.
      case Payload::Metric::kIntValue:
        // Int8/16/32 come two's complement; the unsigned ones as they are.
        command.number = (m.datatype() >= 1 && m.datatype() <= 3)
                             ? static_cast<double>(static_cast<int32_t>(m.int_value()))
                             : static_cast<double>(m.int_value());
        break;
      case Payload::Metric::kLongValue:
        // Datatype 4 is Int64, read back as signed. Past 2^53 the double rounds to a nearby whole
        // number.
        command.number = m.datatype() == 4 ? static_cast<double>(static_cast<int64_t>(m.long_value()))
                                           : static_cast<double>(m.long_value());
        break;
      case Payload::Metric::kFloatValue:
        command.number = m.float_value();
        break;
      case Payload::Metric::kDoubleValue:
        command.number = m.double_value();
        break;
      case Payload::Metric::kBooleanValue:
        // A Boolean fills number as well, so a reader that looks only at number sees 1 or 0. The
        // reverse does not hold: an integer 1 leaves boolean false.
        command.boolean = m.boolean_value();
        command.number = m.boolean_value() ? 1 : 0;
        break;
      case Payload::Metric::kStringValue:
        command.text = m.string_value();
        command.isText = true;
        break;
      default:
        command.isNull = true;  // bytes, data sets, templates: nothing the console writes
        break;
    }
    metrics->push_back(command);
  }
  return true;
}

}  // namespace rukhost
