// Certificates for the tests' TLS (the console's HTTPS, an mqtts:// broker), made at run time by
// the openssl command: nothing secret is kept in the tree, and nothing expires there.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "workbench.h"

namespace workbench {

// In dir: ca.pem (a CA of the test's own; its key ca.key), server.pem and server.key (a
// certificate it signed for 127.0.0.1 and 127.0.0.2), other.pem and other.key (another CA, which
// signed nothing); every key 0600. False with the failing step and openssl's words in *why (the
// caller skips without an openssl command: FindProgram("openssl")).
inline bool MakeTestCertificates(const std::string& dir, std::string* why) {
  const std::string openssl = FindProgram("openssl");
  std::ofstream(dir + "/san.ext") << "subjectAltName=IP:127.0.0.1,IP:127.0.0.2\n";
  const std::vector<std::vector<std::string>> steps = {
      {openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
       "-subj", "/CN=rukktx test CA"},
      {openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-out", "other.pem", "-days",
       "2", "-subj", "/CN=another CA"},
      {openssl, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
       "/CN=127.0.0.1"},
      {openssl, "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
       "server.pem", "-days", "2", "-extfile", "san.ext"},
  };
  for (const auto& step : steps) {
    Outcome made = Run(step, dir, {}, 60000);
    if (made.exitCode != 0) {
      *why = "openssl " + step[1] + " " + step[step.size() - 1] + ": " + made.err;
      return false;
    }
  }
  for (const char* key : {"ca.key", "other.key", "server.key"}) chmod((dir + "/" + key).c_str(), 0600);
  return true;
}

}  // namespace workbench
