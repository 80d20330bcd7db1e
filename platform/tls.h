// SPDX-License-Identifier: MIT
// A client connection's byte stream for the news server: plain on its
// descriptors or TLS over them (OpenSSL), every read, write and handshake
// bounded by a deadline, so that no client can hold a server thread by
// going quiet or by not reading. OpenSSL's types stay in tls.cpp; this
// part is a library of its own (morvalen_tls) so that only the server
// links libssl.
#ifndef MORVALEN_PLATFORM_TLS_H_
#define MORVALEN_PLATFORM_TLS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/network.h"

namespace morvalen::platform {

// The server's certificate, its chain and its private key, loaded once.
// Immutable after load() and safe to share between threads: every
// connection takes its own TLS state from it, and keeps the context alive
// as long as it needs it, so a context replaced on SIGHUP (a renewed
// certificate) serves the connections it began with to their end.
class TlsServerContext {
 public:
  // Loads a PEM certificate (it may hold the chain after it, as
  // fullchain.pem does), optionally more chain certificates from
  // `chain_file` (empty: none), and the PEM private key. TLS 1.2 and later
  // only. Refuses a key file that users other than its owner and group
  // may read or write. Null, with `error` naming the file and what is
  // wrong, on failure.
  static std::shared_ptr<const TlsServerContext> load(const std::string& cert_file,
                                                      const std::string& key_file,
                                                      const std::string& chain_file,
                                                      std::string* error);
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;

  // The certificate's subject and end of validity, for the log.
  const std::string& summary() const { return summary_; }

  struct Native;  // the SSL_CTX, in tls.cpp
  const Native& native() const { return *native_; }

 private:
  TlsServerContext() = default;
  std::unique_ptr<Native> native_;
  std::string summary_;
};

// One connection as the server reads and writes it. `in` and `out` are
// the same socket, or (inetd) standard input and output; they are made
// non-blocking here. Deadlines are monotonic_ms() values. Not thread-safe:
// one connection, one thread.
class Stream {
 public:
  enum class Io { ok, closed, timed_out, failed };

  Stream(Socket in, Socket out);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Reads what arrives before `deadline`, at most `size` bytes: ok with
  // *got > 0, closed at the peer's end, timed_out, or failed (a broken
  // connection, a TLS error, or a stop of the server).
  Io read(char* buffer, size_t size, size_t* got, int64_t deadline);
  // Writes all of `data` before `deadline`; timed_out when the peer does
  // not take it in time (it stopped reading).
  Io write(std::string_view data, int64_t deadline);

  // The server's side of a TLS handshake, finished before `deadline`.
  // False with `error` (for the log) when it fails; the connection is then
  // of no further use.
  bool start_tls(const TlsServerContext& context, int64_t deadline, std::string* error);
  bool secure() const { return tls_ != nullptr; }
  // "TLSv1.3 TLS_AES_256_GCM_SHA384" once secure.
  std::string tls_description() const;

  // Ends TLS politely (close_notify), waiting at most until `deadline`.
  void finish(int64_t deadline);

 private:
  struct Tls;
  // Waits for the descriptor a TLS call or a plain call needs.
  Io wait(bool for_write, int64_t deadline);

  Socket in_, out_;
  std::unique_ptr<Tls> tls_;
};

}  // namespace morvalen::platform

#endif  // MORVALEN_PLATFORM_TLS_H_
