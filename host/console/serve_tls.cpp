// The console's TLS context (see serve_tls.h).
#include "serve_tls.h"

#if defined(RUKHOST_TLS)
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace rukhost {
namespace {

namespace ssl = boost::asio::ssl;

// OpenSSL's reason for the last failure, as "PEM lib" or "no such file"; its queue emptied.
std::string OpenSslReason(const boost::system::error_code& ec) {
  std::string reason = ec ? ec.message() : "";
  unsigned long code = ERR_peek_last_error();
  if (code != 0) {
    const char* text = ERR_reason_error_string(code);
    if (text != nullptr && reason.find(text) == std::string::npos) reason += reason.empty() ? text : std::string(": ") + text;
  }
  ERR_clear_error();
  return reason.empty() ? "unknown error" : reason;
}

}  // namespace

std::unique_ptr<ssl::context> MakeServerTlsContext(const std::string& certificateFile, const std::string& keyFile,
                                                   std::string* error) {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
  // TLS 1.2 at the least; compression and renegotiation off (CRIME, and a client's way to make the
  // server work for it).
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_compression |
                       ssl::context::single_dh_use);
  SSL_CTX_set_options(context->native_handle(), SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  boost::system::error_code ec;
  context->use_certificate_chain_file(certificateFile, ec);
  if (ec) {
    *error = "the TLS certificate file " + certificateFile + " cannot be used: " + OpenSslReason(ec);
    return nullptr;
  }
  context->use_private_key_file(keyFile, ssl::context::pem, ec);
  // Loading compares the key with the certificate's (Asio has taken OpenSSL's code into ec).
  if (ec && ec.category() == boost::asio::error::get_ssl_category() &&
      ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == X509_R_KEY_VALUES_MISMATCH) {
    *error = "the TLS key file " + keyFile + " is not the key of the certificate in " + certificateFile;
    ERR_clear_error();
    return nullptr;
  }
  if (ec) {
    *error = "the TLS key file " + keyFile + " cannot be used: " + OpenSslReason(ec);
    return nullptr;
  }
  if (SSL_CTX_check_private_key(context->native_handle()) != 1) {  // for a key loading did not compare
    *error = "the TLS key file " + keyFile + " is not the key of the certificate in " + certificateFile;
    ERR_clear_error();
    return nullptr;
  }
  return context;
}

}  // namespace rukhost
#endif
