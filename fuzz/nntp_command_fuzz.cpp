// SPDX-License-Identifier: MIT
// libFuzzer target: arbitrary bytes as what a news client sends. The input
// is cut into lines as the connection loop cuts them (overlong ones
// answered, not passed on) and fed to one session serving a small JAM
// group made once per process; posts go to a hook that keeps nothing.
// Whatever the bytes, no crash, hang or stray memory access.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <morvalen/morvalen.h>

#include "tools/mbnntpd/group_index.h"
#include "tools/mbnntpd/server_log.h"
#include "tools/mbnntpd/session.h"

namespace {

using namespace morvalen;
using namespace morvalen::nntpd;

struct World {
  std::shared_ptr<NntpdConfig> config = std::make_shared<NntpdConfig>();
  GroupStore store;
  ServerLog log;
};

World* make_world() {
  auto* world = new World();
  char pattern[] = "/tmp/nntp_fuzz_XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  const std::string area_id = std::string("J") + pattern + "/echo";
  auto area = Area::create(area_id);
  if (!area) std::abort();
  for (int i = 0; i < 5; ++i) {
    Message m;
    m.from = "Sysop";
    m.to = "All";
    m.subject = "Subject " + std::to_string(i);
    m.orig = {2, 5020, 1, 0};
    m.reply_to = i;
    if (i % 2 == 0) m.control_lines = {"MSGID: 2:5020/1 " + std::to_string(1000 + i), "TZUTC: 0100"};
    m.text = "Line\r.dot\r";
    // A message that could not be stored leaves the world smaller, still fuzzable.
    (void)area->append(m);
  }
  GroupConfig g;
  g.newsgroup = "fido.fuzz";
  g.area_id = area_id;
  g.aka = "2:5020/1";
  g.charset = "CP866";
  world->config->groups.push_back(g);
  g.newsgroup = "fido.fuzz8";
  g.utf8 = true;
  world->config->groups.push_back(g);
  UserConfig u;
  u.login = "u";
  u.real_name = "U";
  // The traditional DES hash of "p" with salt "ab": quick to check.
  u.password_hash = "ab8Smhzf5D4wA";
  u.groups = {"*"};
  world->config->users.push_back(u);
  world->config->max_article_bytes = 4096;
  std::string error;
  world->log.configure("/dev/null", false, &error);
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = make_world();
  PostHook hook = [](const PostRequest& r) { return PostOutcome{r.article.size() % 2 == 0, "no"}; };
  ConnectionFacts facts;
  facts.peer = "fuzz";
  facts.address = "127.0.0.1";
  facts.local = true;
  facts.tls_offered = size % 2 == 0;
  Session session(world->config, &world->store, size % 3 == 0 ? PostHook() : hook, &world->log, facts);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string out;
  size_t start = 0;
  while (start < input.size()) {
    size_t lf = input.find('\n', start);
    if (lf == std::string_view::npos) lf = input.size();
    const std::string_view line = input.substr(start, lf - start);
    start = lf + 1;
    if (line.size() + 1 > session.max_line()) {
      session.on_overlong_line(&out);
    } else if (!session.on_line(line, &out)) {
      break;
    }
    if (out.size() > (1u << 20)) out.clear();
  }
  return 0;
}
