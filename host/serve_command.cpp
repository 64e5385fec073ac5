// rukhost serve: checks what it is asked to do, listens, takes the card, brings it up once,
// then scans on this thread (the only one that calls the driver) while the HTTP threads serve
// the API and the page, until Ctrl-C or SIGTERM; then it answers what is still queued, closes
// the connections and disconnects the card.
#include "serve_command.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "rukhost_os.h"
#include "serve_api.h"
#include "serve_engine.h"
#include "serve_http.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace rukhost {
namespace {

// ReadToken's error text repeats this number in words, so the two must change together. The length
// is taken after trimming.
constexpr size_t kTokenMinimum = 16;

// Text made up of blanks gives "" early, because substr from npos would throw. With the first kept
// character at 2 and the last at 5, the length is 5 - 2 + 1 = 4.
std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Each failed check fills *error and returns false, and RunServe then ends before it listens.
// *token may already be written by then, so it counts only after true.
bool ReadToken(const std::string& path, std::string* token, std::string* error) {
#if !defined(_WIN32)
  struct stat info {};
  // Any group or other permission bit refuses the file: mode 0640 leaves 0040 under the mask, 0600
  // leaves 0. A failed stat is not reported here but left to ReadTextFile below.
  if (stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    *error = "the token file " + path + " may be read by others: chmod 600 " + path;
    return false;
  }
#endif
  std::string text;
  if (!ReadTextFile(path, &text, error)) return false;
  *token = Trim(text);
  bool printable = true;
  // Both bounds are exclusive, so a blank (0x20) and DEL (0x7F) fail, as do bytes from 0x80 up,
  // whether char is signed or not. An empty token passes this loop and is caught by its length.
  for (char c : *token) printable = printable && c > 0x20 && c < 0x7F && c != ';' && c != ',';
  if (token->size() < kTokenMinimum || !printable) {
    *error = "the token in " + path + " must be at least 16 printable characters, no blanks, ';' or ','";
    return false;
  }
  return true;
}

// The card line and the station lines of rukKT<NN>.int, for the card and station views.
void ReadConfiguration(uint32_t instance, std::string* cardLine, std::string* variant,
                       std::map<int, std::string>* stations, int* tries) {
  char name[32];
  std::snprintf(name, sizeof name, "rukKT%02u.int", static_cast<unsigned>(instance));
  std::string text, error;
  // A file that cannot be read is no error: the outputs keep what the caller put there, so
  // RunServe goes on with 3 tries and an empty variant.
  if (!ReadTextFile(name, &text, &error)) return;
  std::istringstream lines(text);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    line = Trim(line);
    if (first) {
      first = false;
      *cardLine = line;
      // The cast to unsigned char is needed because toupper is undefined for a negative char. The
      // names chosen next are more than display text: RunServe and the engine look for "485" in
      // them.
      char type = line.empty() ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
      *variant = type == 'T' ? "KT (DH+)" : type == 'X' ? "KTX (DH+)" : type == '4' ? "KTX (DH-485)" : "unknown";
      // The tries are the card line's last field.
      size_t comma = line.rfind(',');
      if (comma != std::string::npos) *tries = std::atoi(line.c_str() + comma + 1);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    char* end = nullptr;
    // Node numbers are read as octal: "10=PRESS" is node 8, and 077 (63) is the highest taken. In
    // "18=X" the parse stops at the 8, so the line is dropped. A node listed twice keeps the later
    // name.
    long node = std::strtol(line.substr(0, eq).c_str(), &end, 8);
    if (*end != '\0' || node < 0 || node > 077) continue;
    (*stations)[static_cast<int>(node)] = Trim(line.substr(eq + 1));
  }
}

}  // namespace

// The order decides what a failure leaves behind: options and files first, then the port, then the
// card, then the gates, which the driver parses. Once OpenInstance has succeeded, an early return
// must disconnect the card, as the SetGates branch does.
int RunServe(const CommonOptions& options, const ServeOptions& serve) {
  // Everything the console is asked to do is checked before the card is touched.
  std::string address = kServeDefaultAddress;
  uint16_t port = kServeDefaultPort;
  if (!serve.listen.empty() && !SplitListenAddress(serve.listen, &address, &port))
    return Fail(kExitUsage, "serve: --listen takes ADDRESS:PORT (127.0.0.1:8470, [::1]:8470), not " + serve.listen);
  std::string token, error;
  // The exemption covers only a missing file: when a token file is given for a loopback address,
  // it is still read and its token passed to the API.
  if (!IsLoopbackDefault(address) && serve.tokenFile.empty())
    return Fail(kExitUsage, "serve: listening on " + address +
                                " needs --token-file: only 127.0.0.1 and ::1 are served without a token");
  if (!serve.tokenFile.empty() && !ReadToken(serve.tokenFile, &token, &error))
    return Fail(kExitUsage, "serve: " + error);
  std::vector<PollGate> gates;
  if (!serve.gatesFile.empty()) {
    std::string text;
    if (!ReadTextFile(serve.gatesFile, &text, &error)) return Fail(kExitUsage, "serve: " + error);
    if (!ParseGateList(text, serve.gatesFile, &gates, &error)) return Fail(kExitUsage, "serve: " + error);
  }

  // Bound before the card is opened, so a port already in use ends the command with the card
  // untouched. Handling starts later, at http.Run, once the console exists.
  HttpServer http;
  if (!http.Listen(address, port, &error)) return Fail(kExitSetup, "serve: " + error);

  ScanSettings scan;
  scan.intervalMs = serve.intervalMs;
  scan.demoteAfter = serve.demoteAfter;
  // Seconds to whole ms, rounded to nearest: 0.1 gives 100, 2.5 gives 2500. Without the 0.5, a
  // product just under a whole number would lose a ms.
  scan.demotionPeriodMs = static_cast<uint32_t>(serve.demotionPeriodS * 1000 + 0.5);
  Session session;
  std::string cardLine, variant;
  std::map<int, std::string> stations;
  int tries = 3;
  ReadConfiguration(options.instance, &cardLine, &variant, &stations, &tries);
  ScanEngine engine(session, scan, variant.find("485") != std::string::npos);
  // Must come before OpenInstance: the engine learns that the card is open from the driver's log
  // line, and would miss one logged earlier.
  engine.CaptureLog();
  int code = OpenInstance(options, true, true, &session);
  if (code != kExitOk) return code;
  session.SetTries(tries);
  engine.CardOpened(cardLine, variant, stations);
  if (!engine.SetGates(gates, &error)) {
    session.Disconnect();
    return Fail(kExitFailed, "serve: " + error);
  }

  ApiSettings api;
  api.token = token;
  api.readOnly = serve.readOnly;
  api.dh485 = variant.find("485") != std::string::npos;
  api.listenHost = address;
  api.port = http.port();
  api.identification = Trim(std::string(session.identification().vendor));
  ConsoleApi console(engine, api);
  // The lambda holds console by reference, so the listener must be cleared before console is
  // destroyed; the shutdown below does that.
  engine.SetListener([&console](const std::string& name, const std::string& json) { console.Publish(name, json); });
  http.Run(HttpLimits{}, [&console](const HttpRequest& request, std::shared_ptr<HttpExchange> exchange) {
    console.Handle(request, std::move(exchange));
  });
  // An IPv6 address needs brackets in a URL, or its colons would run into the port's: ::1 is shown
  // as [::1]:8470.
  std::string shown = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  std::printf("rukhost serve: listening on http://%s:%u/ (%s%s), scanning %zu gate(s) every %u ms; Ctrl-C stops\n",
              shown.c_str(), static_cast<unsigned>(http.port()), token.empty() ? "loopback, no token" : "token required",
              serve.readOnly ? ", read-only" : "", gates.size(), serve.intervalMs);
  // Output to a pipe or file is usually buffered, so without the flush this line could stay unseen
  // for as long as the scan runs.
  std::fflush(stdout);

  engine.Run();

  std::printf("rukhost serve: stopping\n");
  std::fflush(stdout);
  // The listener goes first, so that log lines from the disconnect no longer reach console. The
  // card goes last, when the scan has ended and HTTP has been stopped.
  engine.SetListener(nullptr);
  console.CloseStreams();
  http.Stop();
  session.Disconnect();
  std::printf("rukhost serve: stopped, the card disconnected\n");
  return kExitOk;
}

}  // namespace rukhost

namespace rukhost {

// The default address and port are written out here and in the help of --listen, not taken from
// kServeDefaultAddress and kServeDefaultPort, so a change to those must be repeated in both texts.
const char* const kServeDescription =
    "Keeps the card up and serves it: brings the card up once (as start does), then scans the gates\n"
    "of --gates (and those added through the API) at an interval, one request at a time through\n"
    "RukMain, serving API requests between two scan requests. A JSON API, Server-Sent Events,\n"
    "/metrics and a web page at http://127.0.0.1:8470/ (built into rukhost). Ctrl-C or SIGTERM\n"
    "stops it and disconnects the card.\n"
    "\n"
    "Security: by default only 127.0.0.1 is served, without a token. Any other --listen address\n"
    "needs --token-file, and then every request must carry the token (Authorization: Bearer\n"
    "TOKEN; the page logs in once at /login?token=TOKEN). Every request that acts (POST) needs\n"
    "Content-Type: application/json and the header X-Rukktx-Request: 1, which a form on another\n"
    "site cannot send. --read-only refuses every write. Every body is checked before it reaches\n"
    "the driver.\n";

// CLI11 keeps pointers to the fields of *serve and writes them during parse, so *serve must
// outlive the command. capture_default_str copies the value a field holds now into the help, so
// call this before the fields are changed.
void DeclareServeOptions(CLI::App& command, ServeOptions* serve) {
  command.add_option("--gates", serve->gatesFile, "gate list to scan (the format of poll's GATE-FILE)");
  command.add_option("--interval", serve->intervalMs, "ms from the start of one scan cycle to the next")
      ->check(CLI::Range(1u, 3600000u))
      ->capture_default_str();
  command.add_option("--listen", serve->listen, "ADDRESS:PORT to serve on (default 127.0.0.1:8470)");
  command.add_option("--token-file", serve->tokenFile,
                     "file holding the token every request must carry (required for any address but "
                     "127.0.0.1 and ::1; readable by its owner only)");
  command.add_flag("--read-only", serve->readOnly, "refuse every write");
  // Counts failures in which the station stayed silent; an error the station itself sent sets the
  // count back to 0 (see ScanEngine::RecordStation). At 1, the first silent failure demotes.
  command.add_option("--demote-after", serve->demoteAfter,
                     "consecutive failures of a station before its gates are demoted")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  command.add_option("--demotion-period", serve->demotionPeriodS,
                     "seconds between the reads of a demoted station's gates")
      ->check(CLI::Range(0.1, 3600.0))
      ->capture_default_str();
}

namespace {
// Options are declared on the first call only, since CLI11 throws when a name is added twice. A
// different pointer on a later call would therefore be ignored; both callers pass &g_serveOptions.
CLI::App& ServeApp(ServeOptions* serve) {
  static CLI::App app(kServeDescription, "rukhost serve");
  static bool declared = false;
  if (!declared) {
    declared = true;
    // Called without a name, this removes CLI11's own help flag, so --help reaching this parser is
    // an unknown argument; the text comes from ServeHelp instead.
    app.set_help_flag();
    DeclareServeOptions(app, serve);
  }
  return app;
}
ServeOptions g_serveOptions;
}  // namespace

const char* ServeHelp() {
  // Static so that the returned pointer stays valid after the call.
  static std::string help = ServeApp(&g_serveOptions).help();
  return help.c_str();
}

int ServeCommand(const CommonOptions& options, const std::vector<std::string>& args) {
  CLI::App& app = ServeApp(&g_serveOptions);
  try {
    // CLI11's parse of a vector takes arguments from the back, so they are handed over in reverse:
    // {"--interval", "500"} becomes {"500", "--interval"}.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return Fail(kExitUsage, std::string("serve: ") + e.what() + " (see rukhost serve --help)");
  }
  return RunServe(options, g_serveOptions);
}

}  // namespace rukhost
