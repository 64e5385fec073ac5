// The options of rukhost serve, apart from the console itself so that the command line links
// without it.
#include "rukhost_command_line.h"
#include "serve_command.h"

namespace rukhost {

// Binds each option to a field of serve, which CLI11 fills in when it parses, so serve must stay
// alive until then. An option not given leaves its field alone: the defaults named in the help are
// only text and must be kept in step with those in ServeOptions.
void DeclareServeOptions(CLI::App* command, ServeOptions* serve) {
  command->add_option("--gates", serve->gatesFile, "gate list to scan (the format of poll's GATE-FILE)")
      ->type_name("FILE")
      ->check(kNotAnOption);
  // At most 3600000 ms, which is one hour. Values outside a range are refused during parsing.
  command
      ->add_option("--interval", serve->intervalMs,
                   "ms from the start of one scan cycle to the next (default 1000)")
      ->type_name("MS")
      ->check(CLI::Range(1u, 3600000u).description(""));
  command->add_option("--listen", serve->listen, "address and port to serve on (default 127.0.0.1:8470)")
      ->type_name("ADDRESS:PORT")
      ->check(kNotAnOption);
  command
      ->add_option("--token-file", serve->tokenFile,
                   "file holding the token every request must carry (needed for any address but "
                   "127.0.0.1 and ::1)")
      ->type_name("FILE")
      ->check(kNotAnOption);
  command->add_flag("--read-only", serve->readOnly, "refuse every write");
  command
      ->add_option("--demote-after", serve->demoteAfter,
                   "consecutive failures of a station before its gates are demoted (default 3)")
      ->type_name("N")
      ->check(CLI::Range(1, 1000).description(""));
  // Takes fractions, down to 0.1 for 100 ms. This option is in seconds, while CardToJson shows the
  // period in milliseconds.
  command
      ->add_option("--demotion-period", serve->demotionPeriodS,
                   "seconds between the reads of a demoted station's gates (default 10)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.1, 3600.0).description(""));
  // Counted in scan intervals, so the time grows with --interval: 3 intervals of 1000 ms make 3
  // seconds.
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
}

}  // namespace rukhost
