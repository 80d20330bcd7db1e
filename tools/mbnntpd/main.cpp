// SPDX-License-Identifier: MIT
// mbnntpd: a news server (NNTP, RFC 3977) for FidoNet message bases of
// every format the library reads.
//
//   mbnntpd --config FILE [--inetd [--tls]]
//   mbnntpd --hash-password        (reads a password, prints its crypt(3) hash)
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "platform/network.h"
#include "tools/mbnntpd/config_file.h"
#include "tools/mbnntpd/posting.h"
#include "tools/mbnntpd/server.h"

namespace {

using morvalen::nntpd::NntpdConfig;
using morvalen::nntpd::PostHook;

constexpr char kUsage[] =
    "usage: mbnntpd --config FILE [--inetd [--tls]]\n"
    "       mbnntpd --config FILE --check\n"
    "       mbnntpd --hash-password\n"
    "Serves FidoNet message bases (JAM, Squish, Hudson, Ezycom, *.MSG) to newsreaders.\n"
    "  --config FILE     the configuration (see mbnntpd(8))\n"
    "  --inetd           serve one connection on standard input and output\n"
    "  --tls             with --inetd: the connection starts with a TLS handshake (port 563)\n"
    "  --check           read the configuration (and the tosser's, for GROUPS), list the groups, say\n"
    "                    what was left out and which bases cannot be opened, and end\n"
    "  --hash-password   read a password from standard input, print its crypt(3) hash for USER lines\n";

// The log and the indexes live until the process ends: client threads may
// still use them while main returns. Held here, they stay reachable.
morvalen::nntpd::ServerLog* g_log = nullptr;
morvalen::nntpd::GroupStore* g_store = nullptr;

// Every configuration (a reread one too) gets a poster of its own.
PostHook make_hook(const NntpdConfig& config) { return morvalen::nntpd::make_post_hook(config); }

int hash_password() {
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  const std::string hash = morvalen::platform::hash_password(password);
  if (hash.empty()) {
    std::cerr << "mbnntpd: crypt(3) could not hash the password\n";
    return 1;
  }
  std::cout << hash << "\n";
  return 0;
}

// --check: the groups on standard output, one a line (newsgroup, area
// identifier, ECHO or NET, "read-only"), and on standard error what was
// left out and the bases that cannot be opened now.
int check_config(const NntpdConfig& config) {
  for (const morvalen::nntpd::GroupConfig& group : config.groups) {
    std::cout << group.newsgroup << " " << group.area_id << " " << (group.echomail ? "ECHO" : "NET")
              << (group.read_only ? " read-only" : "") << "\n";
  }
  for (const std::string& warning : config.warnings) std::cerr << "mbnntpd: " << warning << "\n";
  for (const std::string& missing : morvalen::nntpd::missing_bases(config)) std::cerr << "mbnntpd: " << missing << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string config_path;
  bool inetd = false;
  bool implicit_tls = false;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--config" && i + 1 < argc) {
      config_path = argv[++i];
    } else if (arg == "--inetd") {
      inetd = true;
    } else if (arg == "--tls") {
      implicit_tls = true;
    } else if (arg == "--check") {
      check = true;
    } else if (arg == "--hash-password") {
      return hash_password();
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--version") {
      std::cout << "mbnntpd " << MBNNTPD_VERSION << "\n";
      return 0;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (config_path.empty() || (implicit_tls && !inetd) || (check && inetd)) {
    std::cerr << kUsage;
    return 2;
  }
  auto config = std::make_shared<NntpdConfig>();
  std::string error;
  if (!morvalen::nntpd::load_config_file(config_path, config.get(), &error)) {
    std::cerr << "mbnntpd: " << error << "\n";
    return 1;
  }
  std::shared_ptr<const morvalen::platform::TlsServerContext> tls;
  if (!morvalen::nntpd::load_tls(*config, &tls, &error)) {
    std::cerr << "mbnntpd: " << error << "\n";
    return 1;
  }
  if (check) return check_config(*config);
  if (implicit_tls && !tls) {
    std::cerr << "mbnntpd: --tls needs TLSCERT and TLSKEY in " << config_path << "\n";
    return 1;
  }
  g_log = new morvalen::nntpd::ServerLog();
  g_store = new morvalen::nntpd::GroupStore();
  auto* log = g_log;
  auto* store = g_store;
  // Under inetd standard error is often the client's socket too: a log
  // line there would land in the middle of the conversation.
  const bool use_syslog = config->syslog || (inetd && config->log_file.empty());
  if (!log->configure(config->log_file, use_syslog, &error)) {
    std::cerr << "mbnntpd: " << error << "\n";
    return 1;
  }
  // A group whose base is not there answers 403 to every reader: said
  // now, not only to the first reader who asks. The server still starts
  // (the tosser may create the base with its first mail).
  for (const std::string& missing : morvalen::nntpd::missing_bases(*config)) {
    if (!inetd) std::cerr << "mbnntpd: " << missing << "\n";
    log->error(missing);
  }
  // Areas of the tosser's configuration that are no groups. An --inetd
  // process would say them again for every connection: there --check
  // shows them.
  if (!inetd) {
    for (const std::string& warning : config->warnings) log->info(warning);
  }
  morvalen::platform::install_server_signals();
  if (inetd) {
    // One process per connection: its guard sees only this connection's
    // failures, which still close it after a few.
    morvalen::nntpd::LoginGuard guard;
    const morvalen::nntpd::ServeWith with{config, tls, store, make_hook(*config), log, &guard};
    morvalen::nntpd::serve_connection(0, 1, morvalen::platform::peer_of(0), implicit_tls, with);
    return 0;
  }
  return morvalen::nntpd::run_listener(config_path, config, tls, make_hook, store, log);
}
