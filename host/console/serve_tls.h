// The console's TLS (Linux builds, OpenSSL through Asio's SSL stream): the server's context, made
// once from a certificate chain and its private key, both PEM files. TLS 1.2 is the oldest version
// taken. Only serve_http.cpp sees this header; the Windows build has no TLS (RUKHOST_TLS unset).
#pragma once

#if defined(RUKHOST_TLS)
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

namespace rukhost {

// The context every TLS connection is made with; null with the reason, in words, when a file
// cannot be read, is not PEM, or the key is not the certificate's.
std::unique_ptr<boost::asio::ssl::context> MakeServerTlsContext(const std::string& certificateFile,
                                                                const std::string& keyFile, std::string* error);

}  // namespace rukhost
#endif
