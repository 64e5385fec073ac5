// The options of rukhost serve, apart from the console itself so that the command line links
// without it.
#include "rukhost_command_line.h"
#include "serve_command.h"

namespace rukhost {

// Binds each option to a field of serve. An option that is not given leaves the field's initial
// value, so the defaults quoted in the help texts must be changed together with ServeOptions.
// Checks that involve several options or the contents of a file are left to RunServe.
void DeclareServeOptions(CLI::App* command, ServeOptions* serve) {
  command->add_option("--gates", serve->gatesFile, "gate list to scan (the format of poll's GATE-FILE)")
      ->type_name("FILE")
      ->check(kNotAnOption);
  // From 1 ms to one hour. The empty description keeps the range out of the help text, here and at
  // the other ranges.
  command
      ->add_option("--interval", serve->intervalMs,
                   "ms from the start of one scan cycle to the next (default 1000)")
      ->type_name("MS")
      ->check(CLI::Range(1u, 3600000u).description(""));
  // Taken as plain text here; RunServe splits it into address and port and refuses a bad form.
  command->add_option("--listen", serve->listen, "address and port to serve on (default 127.0.0.1:8470)")
      ->type_name("ADDRESS:PORT")
      ->check(kNotAnOption);
  command
      ->add_option("--token-file", serve->tokenFile,
                   "file holding the token every request must carry (needed for any address but "
                   "127.0.0.1 and ::1)")
      ->type_name("FILE")
      ->check(kNotAnOption);
  // Nothing here ties this option to --tls-key: RunServe refuses one without the other.
  command
      ->add_option("--tls-cert", serve->tlsCertificateFile,
                   "serve HTTPS (TLS 1.2 or later) with this certificate chain, PEM; with --tls-key (Linux builds)")
      ->type_name("FILE")
      ->check(kNotAnOption);
  command
      ->add_option("--tls-key", serve->tlsKeyFile,
                   "the certificate's private key, PEM, in a file that only its owner may read")
      ->type_name("FILE")
      ->check(kNotAnOption);
  command->add_flag("--read-only", serve->readOnly, "refuse every write");
  // Declares the options behind these three fields elsewhere, so their names, ranges and help are
  // not found in this function.
  DeclareScanRuleOptions(command, &serve->demoteAfter, &serve->demotionPeriodS, &serve->cardProbeIntervalS);
  // Counted in intervals and not in seconds, so it grows with --interval: 3 at 1000 ms is about 3
  // s, at 10000 ms about 30 s.
  command
      ->add_option("--stale-after", serve->staleAfterIntervals,
                   "scan intervals after which a value not read again is shown stale (default 3)")
      ->type_name("N")
      ->check(CLI::Range(1u, 1000u).description(""));
  command
      ->add_option("--max-gates", serve->maximumGates,
                   "gates the scan takes at most, from --gates and the API together (default 1000)")
      ->type_name("N")
      ->check(CLI::Range(1u, 100000u).description(""));
  command
      ->add_option("--history", serve->historyDirectory,
                   "keep the event list in this directory too (daily JSON-lines and CSV files, its owner's "
                   "alone), and reload it from there at start")
      ->type_name("DIR")
      ->check(kNotAnOption);
  // At the default interval, 24 hours are 86400 samples, or at most 691200 bytes a gate and about
  // 691 MB for 1000 gates. The upper limit of 168 hours is one week, seven times that.
  command
      ->add_option("--history-hours", serve->historyHours,
                   "hours of each gate's samples kept for trends (default 24; memory: at most 8 bytes a "
                   "sample, one sample a scan interval a gate)")
      ->type_name("HOURS")
      ->check(CLI::Range(0.1, 168.0).description(""));
  // MQTT: the console as a Sparkplug B edge node (Linux builds; see mqtt_publisher.h).
  command
      ->add_option("--mqtt", serve->mqtt.url,
                   "publish to this MQTT broker as Sparkplug B: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]")
      ->type_name("URL")
      ->check(kNotAnOption);
  command->add_option("--mqtt-ca", serve->mqtt.caFile, "mqtts: CA certificates to check the broker's against")
      ->type_name("FILE")
      ->check(kNotAnOption);
  command
      ->add_option("--mqtt-credentials", serve->mqtt.credentialsFile,
                   "file (its owner's alone) with the broker's user name on line 1, the password on line 2")
      ->type_name("FILE")
      ->check(kNotAnOption);
  command
      ->add_option("--mqtt-state", serve->mqtt.stateFile,
                   "file (created 0600) keeping the Sparkplug bdSeq across runs (default: none, bdSeq 0 at "
                   "each start)")
      ->type_name("FILE")
      ->check(kNotAnOption);
  // The field stays empty when the option is not given, and RunServe then puts in the default
  // group.
  command
      ->add_option("--sparkplug-group", serve->mqtt.group,
                   std::string("Sparkplug group ID (default ") + kSparkplugGroupDefault + ")")
      ->type_name("ID")
      ->check(kNotAnOption);
  // The default depends on the instance, which is not known here, so RunServe works it out.
  command->add_option("--edge-node", serve->mqtt.edgeNode, "Sparkplug edge node ID (default HOST-KTnn)")
      ->type_name("ID")
      ->check(kNotAnOption);
  command->add_flag("--mqtt-writes", serve->mqtt.writes, "take writes from the broker (DCMD); off by default");
  // The casts give both bounds the type size_t; bare literals would make this a range of int.
  command
      ->add_option("--mqtt-queue", serve->mqtt.queueLimit,
                   "changes kept while the broker is away, oldest dropped first (default 10000)")
      ->type_name("N")
      ->check(CLI::Range(static_cast<size_t>(1), static_cast<size_t>(1000000)).description(""));
  // The lower bound of 0 is allowed and turns the deadband off.
  command
      ->add_option("--mqtt-deadband", serve->mqtt.deadband,
                   "float gates: a change smaller than this is not published (default 0: any change)")
      ->type_name("X")
      ->check(CLI::Range(0.0, 1e30).description(""));
}

}  // namespace rukhost
