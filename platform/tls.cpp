// SPDX-License-Identifier: MIT
#include "platform/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace morvalen::platform {

// Puts the news server's side of TLS on OpenSSL, behind types the header keeps opaque. A context
// is loaded and checked once, then shared; each stream starts on plain non-blocking descriptors
// and may gain its own SSL object through start_tls(), after which read() and write() go through
// that object instead. Every operation has the same shape: try the call, and when it cannot go on,
// sleep in wait() for the direction it asked for, until the deadline. OpenSSL's error queue
// belongs to the thread, so it is emptied before each call whose outcome is judged by it.
struct TlsServerContext::Native {
  SSL_CTX* ctx = nullptr;
  // SSL_CTX is reference-counted and every SSL made from it holds a reference, so this drops only
  // the context's own: connections already begun keep theirs. A null pointer is accepted, which
  // covers a load() that failed before SSL_CTX_new().
  ~Native() { SSL_CTX_free(ctx); }
};

struct Stream::Tls {
  SSL* ssl = nullptr;
  // Leaves the descriptors open: SSL_set_fd() and its kin attach them without taking ownership. A
  // null ssl, after a failed SSL_new(), is accepted.
  ~Tls() { SSL_free(ssl); }
};

namespace {

// OpenSSL keeps its errors in a queue per thread: the oldest says best
// what went wrong; the queue is emptied so that the next call starts clean.
std::string openssl_error() {
  std::string text;
  unsigned long code = 0;
  while ((code = ERR_get_error()) != 0) {
    if (text.empty()) {
      char buffer[256];
      ERR_error_string_n(code, buffer, sizeof buffer);
      text = buffer;
    }
  }
  return text.empty() ? "unknown TLS error" : text;
}

// Opens and closes the file only to get the system's reason (no such file, permission denied) into
// the log, before OpenSSL reports on its content in its own terms.
bool readable_file(const std::string& path, const char* keyword, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = std::string("cannot read ") + keyword + " " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(file);
  return true;
}

std::string certificate_summary(SSL_CTX* ctx) {
  // A borrowed pointer: the context owns the certificate, so it is not freed here.
  X509* certificate = SSL_CTX_get0_certificate(ctx);
  if (certificate == nullptr) return {};
  char subject[256] = "";
  X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
  std::string summary = subject;
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio != nullptr) {
    if (ASN1_TIME_print(bio, X509_get0_notAfter(certificate)) == 1) {
      char* data = nullptr;
      // The memory BIO's text has no terminating zero and belongs to the BIO, so it is copied by
      // length before BIO_free().
      const long length = BIO_get_mem_data(bio, &data);
      summary += ", valid until " + std::string(data, static_cast<size_t>(length));
    }
    BIO_free(bio);
  }
  return summary;
}

// More chain certificates from a PEM file of one or more.
bool add_chain(SSL_CTX* ctx, const std::string& path, std::string* error) {
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (bio == nullptr) {
    *error = "cannot read TLSCHAIN " + path + ": " + openssl_error();
    return false;
  }
  int added = 0;
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // On success the context takes over the certificate; on failure it is still ours, hence the
    // X509_free() on that path alone.
    if (SSL_CTX_add0_chain_cert(ctx, certificate) != 1) {
      X509_free(certificate);
      BIO_free(bio);
      *error = "TLSCHAIN " + path + ": " + openssl_error();
      return false;
    }
    ++added;
  }
  BIO_free(bio);
  // The loop ends with "no start line" at the end of the file: expected.
  ERR_clear_error();
  if (added == 0) {
    *error = "TLSCHAIN " + path + " holds no PEM certificate";
    return false;
  }
  return true;
}

}  // namespace

TlsServerContext::~TlsServerContext() = default;

std::shared_ptr<const TlsServerContext> TlsServerContext::load(const std::string& cert_file,
                                                              const std::string& key_file,
                                                              const std::string& chain_file,
                                                              std::string* error) {
  ERR_clear_error();
  if (!readable_file(cert_file, "TLSCERT", error) || !readable_file(key_file, "TLSKEY", error)) return nullptr;
  if (!chain_file.empty() && !readable_file(chain_file, "TLSCHAIN", error)) return nullptr;
  unsigned mode = 0;
  std::string mode_error;
  // Checked before the key is loaded, so a refused key is never used. The mode is printed in octal
  // as chmod takes it: a value of 420 reads 0644.
  if (open_to_others(key_file, &mode, &mode_error)) {
    char octal[16];
    std::snprintf(octal, sizeof octal, "%04o", mode);
    *error = "TLSKEY " + key_file + " may be read by any user of this machine (mode " + octal +
             "): the server refuses it; make it private (chmod 600, or 640 with the server's group)";
    return nullptr;
  }
  // A false answer from open_to_others() has two meanings; a filled mode_error tells that the mode
  // could not be judged, which refuses the key too.
  if (!mode_error.empty()) {
    *error = mode_error;
    return nullptr;
  }

  // The constructor is private, so std::make_shared cannot reach it.
  std::shared_ptr<TlsServerContext> context(new TlsServerContext());
  context->native_ = std::make_unique<Native>();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) {
    *error = "cannot set up TLS: " + openssl_error();
    return nullptr;
  }
  // Owned from here on, so each early return below frees it with the context.
  context->native_->ctx = ctx;
  // TLS 1.0 and 1.1 are broken and retired (RFC 8996).
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // No renegotiation (a client could make the server do handshakes for
  // ever); a client that drops the connection without close_notify ends
  // it like any other (NNTP's own "." frames every answer).
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION |
                               SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Partial writes, because the server writes with deadlines; released
  // buffers, so that a quiet connection keeps no 34 KiB of TLS records.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                            SSL_MODE_RELEASE_BUFFERS);
  static const unsigned char kSessionContext[] = "mbnntpd";
  // The length leaves out the literal's terminating zero: 7 bytes. Sessions are bound to this id,
  // and one made under another id is not resumed.
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  if (SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1) {
    *error = "TLSCERT " + cert_file + " is no PEM certificate: " + openssl_error();
    return nullptr;
  }
  // Has to follow the certificate: added chain certificates attach to the context's current
  // certificate, and loading a certificate file replaces the chain held so far.
  if (!chain_file.empty() && !add_chain(ctx, chain_file, error)) return nullptr;
  if (SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    *error = "TLSKEY " + key_file + " is no PEM private key: " + openssl_error();
    return nullptr;
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    *error = "TLSKEY " + key_file + " does not belong to the certificate in " + cert_file;
    ERR_clear_error();
    return nullptr;
  }
  context->summary_ = certificate_summary(ctx);
  return context;
}

Stream::Stream(Socket in, Socket out) : in_(in), out_(out) {
  // Deadlines depend on this: a blocking descriptor would hold the thread inside the read or
  // write, where wait() has no say.
  set_nonblocking(in_);
  if (out_ != in_) set_nonblocking(out_);
}

Stream::~Stream() = default;

Stream::Io Stream::wait(bool for_write, int64_t deadline) {
  for (;;) {
    // Worked out anew each round, so that a wait cut short by a signal does not start the full
    // time again.
    const int64_t left = deadline - monotonic_ms();
    if (left <= 0) return Io::timed_out;
    const int timeout = static_cast<int>(std::min<int64_t>(left, INT_MAX));
    const int ready = for_write ? wait_writable(out_, timeout) : wait_readable(in_, timeout);
    if (ready > 0) return Io::ok;
    if (ready == 0) return Io::timed_out;
    // A signal: SIGTERM ends the connection, SIGHUP is the listener's.
    if (stop_requested()) return Io::failed;
  }
}

Stream::Io Stream::read(char* buffer, size_t size, size_t* got, int64_t deadline) {
  *got = 0;
  // The read is tried before any wait, because TLS may hold decrypted bytes from an earlier record
  // while the socket itself is quiet; waiting first could time out with data at hand. It also
  // means that bytes already there are returned even when the deadline has passed.
  for (;;) {
    bool want_write = false;
    if (tls_) {
      // SSL_get_error() also looks at the thread's error queue: an old entry left there would turn
      // a plain "want read" into a failure.
      ERR_clear_error();
      const int n = SSL_read(tls_->ssl, buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)));
      if (n > 0) {
        *got = static_cast<size_t>(n);
        return Io::ok;
      }
      const int reason = SSL_get_error(tls_->ssl, n);
      if (reason == SSL_ERROR_ZERO_RETURN) return Io::closed;
      // TLS may have to send something of its own before it can read on, so a read can end up
      // waiting for the descriptor to be writable.
      if (reason == SSL_ERROR_WANT_WRITE) {
        want_write = true;
      } else if (reason != SSL_ERROR_WANT_READ) {
        ERR_clear_error();
        return Io::failed;
      }
    } else {
      const long n = read_some(in_, buffer, size);
      if (n > 0) {
        *got = static_cast<size_t>(n);
        return Io::ok;
      }
      if (n == 0) return Io::closed;
      if (n != kWouldBlock) return Io::failed;
    }
    const Io waited = wait(want_write, deadline);
    if (waited != Io::ok) return waited;
  }
}

Stream::Io Stream::write(std::string_view data, int64_t deadline) {
  while (!data.empty()) {
    bool want_read = false;
    size_t written = 0;
    if (tls_) {
      ERR_clear_error();
      // After a "want" answer OpenSSL expects the same data again; it gets it, since `data` moves
      // on only by what was written. With partial writes and full records of 16384 bytes, 40000
      // bytes go out as 16384, 16384 and 7232.
      const int n = SSL_write(tls_->ssl, data.data(), static_cast<int>(std::min<size_t>(data.size(), INT_MAX)));
      if (n > 0) {
        written = static_cast<size_t>(n);
      } else {
        const int reason = SSL_get_error(tls_->ssl, n);
        if (reason == SSL_ERROR_WANT_READ) {
          want_read = true;
        } else if (reason != SSL_ERROR_WANT_WRITE) {
          ERR_clear_error();
          return Io::failed;
        }
      }
    } else {
      const long n = write_some(out_, data.data(), data.size());
      if (n > 0) {
        written = static_cast<size_t>(n);
      } else if (n != kWouldBlock) {
        return Io::failed;
      }
    }
    if (written > 0) {
      data.remove_prefix(written);
      continue;
    }
    const Io waited = wait(!want_read, deadline);
    if (waited != Io::ok) return waited;
  }
  return Io::ok;
}

bool Stream::start_tls(const TlsServerContext& context, int64_t deadline, std::string* error) {
  ERR_clear_error();
  // Kept local until the handshake is done, so that after a failure tls_ is still null and
  // secure() stays false.
  auto tls = std::make_unique<Tls>();
  tls->ssl = SSL_new(context.native().ctx);
  if (tls->ssl == nullptr) {
    *error = "cannot start TLS: " + openssl_error();
    return false;
  }
  // inetd hands the connection over as two descriptors.
  const bool set = in_ == out_ ? SSL_set_fd(tls->ssl, in_) == 1
                               : SSL_set_rfd(tls->ssl, in_) == 1 && SSL_set_wfd(tls->ssl, out_) == 1;
  if (!set) {
    *error = "cannot start TLS: " + openssl_error();
    return false;
  }
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_accept(tls->ssl);
    if (rc == 1) break;
    const int reason = SSL_get_error(tls->ssl, rc);
    // With the error queue empty, SSL_ERROR_SYSCALL means the connection itself ended, for which
    // OpenSSL has no text of its own.
    if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
      *error = reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 ? std::string("the client left during the handshake")
                                                                    : "handshake failed: " + openssl_error();
      return false;
    }
    const Io waited = wait(reason == SSL_ERROR_WANT_WRITE, deadline);
    if (waited == Io::timed_out) {
      *error = "no TLS handshake in time";
      return false;
    }
    if (waited != Io::ok) {
      *error = "handshake interrupted";
      return false;
    }
  }
  tls_ = std::move(tls);
  return true;
}

std::string Stream::tls_description() const {
  if (!tls_) return {};
  return std::string(SSL_get_version(tls_->ssl)) + " " + SSL_get_cipher_name(tls_->ssl);
}

void Stream::finish(int64_t deadline) {
  if (!tls_) return;
  // One close_notify sent is enough: the peer's answer is not awaited,
  // the descriptors close right after.
  for (int tries = 0; tries < 4; ++tries) {
    ERR_clear_error();
    const int rc = SSL_shutdown(tls_->ssl);
    // 0 means that our close_notify is out and the peer's has not come, 1 that both are done;
    // either ends the loop. Only a negative result can call for another try.
    if (rc >= 0) break;
    const int reason = SSL_get_error(tls_->ssl, rc);
    if (reason != SSL_ERROR_WANT_WRITE && reason != SSL_ERROR_WANT_READ) break;
    if (wait(reason == SSL_ERROR_WANT_WRITE, deadline) != Io::ok) break;
  }
  ERR_clear_error();
}

}  // namespace morvalen::platform
