// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/session.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "platform/network.h"
#include "tools/mbnntpd/article.h"
#include "tools/mbnntpd/config_file.h"
#include "tools/mbnntpd/message_id.h"

namespace morvalen::nntpd {
namespace {

// A long answer (OVER of a whole group) goes out in pieces of this size.
constexpr size_t kFlushAt = 32 * 1024;
// Failed logins one connection may make before it is closed.
constexpr int kFailuresPerConnection = 3;

// Appends one line with its CRLF to the pending answer and sends nothing itself. The text must
// hold no line break of its own, or the client would see two lines where one was meant.
void reply(std::string* out, std::string_view line) {
  out->append(line);
  out->append("\r\n");
}

// Changes only a to z, so the result doesn't depend on the locale and other bytes pass through as
// they are.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The tosser's description of the area, else what kind of area it is.
std::string newsgroup_description(const GroupConfig& group) {
  if (!group.description.empty()) return group.description;
  return std::string("FidoNet ") + (group.echomail ? "echomail" : "netmail") + " area";
}

// The empty check is needed because std::all_of is true for an empty range, and an empty argument
// must not count as a number.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The session keeps its share of the configuration to the end: group_ and user_ are plain pointers
// found through config_ and would dangle if a reread of the file freed it.
Session::Session(std::shared_ptr<const NntpdConfig> config, GroupStore* store, PostHook post_hook, ServerLog* log,
                 ConnectionFacts facts, LoginGuard* guard)
    : config_(std::move(config)),
      store_(store),
      post_hook_(std::move(post_hook)),
      log_(log),
      facts_(std::move(facts)),
      guard_(guard),
      sleep_([](int ms) { platform::sleep_ms(static_cast<uint32_t>(ms)); }) {}

// Posting needs both a hook and at least one user with may_post. This is about the server as a
// whole, for the greeting, CAPABILITIES and MODE READER; whether this client may post to a given
// group is decided by may_post_to.
bool Session::posting_possible() const {
  return post_hook_ && std::any_of(config_->users.begin(), config_->users.end(),
                                   [](const UserConfig& u) { return u.may_post; });
}

std::string Session::greeting() const {
  return posting_possible() ? "200 mbnntpd news server ready (posting ok)\r\n"
                            : "201 mbnntpd news server ready (no posting)\r\n";
}

// A secured connection may always log in. Otherwise plain_auth decides, with loopback letting in
// just the connections marked local. The last return also refuses any value outside the
// enumeration.
bool Session::may_authenticate() const {
  if (facts_.secure) return true;
  switch (config_->plain_auth) {
    case PlainAuth::yes:
      return true;
    case PlainAuth::loopback:
      return facts_.local;
    case PlainAuth::no:
      return false;
  }
  return false;
}

// Called by the connection once the handshake has succeeded. Everything learned before it (a
// half-given login, the selected group, its index and the current number) is forgotten, since it
// came over a line others could write to. user_ needs no reset: STARTTLS is refused after a login.
void Session::tls_started() {
  tls_requested_ = false;
  facts_.secure = true;
  pending_login_.clear();
  login_given_ = false;
  group_ = nullptr;
  index_.reset();
  current_ = 0;
}

// The limit changes with the state, so the connection asks again for each line. The 2 leaves room
// for the longest line an article can hold: its text is at most max_article_bytes - 1, as the
// stored line feed counts too, and on the wire a stuffed dot, CR and LF come on top, which makes
// max_article_bytes + 2.
size_t Session::max_line() const {
  return in_article_ ? static_cast<size_t>(config_->max_article_bytes) + 2 : kMaxCommandLine;
}

// Called after each line of a long answer. The flush function has to empty `out`, or every further
// line would flush again. Once it fails, output_failed_ stays set and the loops that produce lines
// stop on it. Without a flush function the whole answer gathers in `out`.
void Session::maybe_flush(std::string* out) {
  if (flush_ && out->size() >= kFlushAt && !flush_(out)) output_failed_ = true;
}

// Inside a posted article nothing may be answered before the closing dot, so the line is only
// remembered as a reason to refuse the post. Outside one, the client gets its error at once and
// the session goes on.
void Session::on_overlong_line(std::string* out) {
  if (in_article_) {
    article_too_large_ = true;
    return;
  }
  reply(out, "501 Command line too long");
}

// Takes one line without its line feed. False means the connection is to be closed after the
// answer is sent; a malformed command is answered and keeps it open. While an article is coming
// in, lines are data and never reach the command parser, even if they read like commands.
bool Session::on_line(std::string_view line, std::string* out) {
  if (in_article_) {
    article_data(line, out);
    return true;
  }
  const Command c = parse_command(line);
  switch (c.problem) {
    case LineProblem::too_long:
      reply(out, "501 Command line too long");
      return true;
    case LineProblem::bad_bytes:
      reply(out, "501 Invalid characters in the command line");
      return true;
    case LineProblem::empty:
      reply(out, "500 Empty command");
      return true;
    case LineProblem::none:
      break;
  }
  return command(c, out);
}

// With read_login set, everything but these verbs waits for a login. The list has to keep what a
// client needs to get that far: finding out what is offered, STARTTLS and AUTHINFO itself. An
// unknown verb is not on it, so before the login it gets 480 and not 500.
bool Session::needs_login(const std::string& verb) const {
  if (!config_->read_login || user_ != nullptr) return false;
  return verb != "CAPABILITIES" && verb != "AUTHINFO" && verb != "HELP" && verb != "QUIT" && verb != "MODE" &&
         verb != "DATE" && verb != "STARTTLS";
}

// Runs one parsed command. The login check comes before the dispatch, so the handlers below need
// not repeat it. False comes back from QUIT and from a login that failed once too often.
bool Session::command(const Command& c, std::string* out) {
  const std::string& v = c.verb;
  if (needs_login(v)) {
    reply(out, "480 Authentication required");
    return true;
  }
  const size_t n = c.args.size();
  if (v == "QUIT") {
    reply(out, "205 Closing connection");
    return false;
  }
  if (v == "CAPABILITIES") {
    reply(out, "101 Capability list:");
    reply(out, "VERSION 2");
    reply(out, "IMPLEMENTATION mbnntpd");
    reply(out, "READER");
    if (posting_possible()) reply(out, "POST");
    // AUTHINFO without USER: logins exist but not on this connection as it
    // is (RFC 4643 2.2); after STARTTLS they are offered.
    if (user_ == nullptr) reply(out, may_authenticate() ? "AUTHINFO USER" : "AUTHINFO");
    // Offered under the same conditions as starttls_command accepts it, so a client is not led
    // into a 502 or 580.
    if (facts_.tls_offered && !facts_.secure && user_ == nullptr) reply(out, "STARTTLS");
    reply(out, "HDR");
    reply(out, "OVER MSGID");
    reply(out, "LIST ACTIVE NEWSGROUPS OVERVIEW.FMT HEADERS");
    reply(out, ".");
  } else if (v == "MODE") {
    if (n == 1 && upper(c.args[0]) == "READER") {
      reply(out, posting_possible() ? "200 Posting allowed" : "201 Posting prohibited");
    } else {
      reply(out, "501 Only MODE READER is known");
    }
  } else if (v == "DATE") {
    const platform::UtcTime t = platform::utc_now();
    char text[40];
    std::snprintf(text, sizeof text, "111 %04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    reply(out, text);
  } else if (v == "HELP") {
    reply(out, "100 Help text follows");
    for (const char* line :
         {"ARTICLE|HEAD|BODY|STAT [number|<message-id>]", "AUTHINFO USER name | AUTHINFO PASS password",
          "CAPABILITIES", "DATE", "GROUP newsgroup", "HDR|XHDR field [range|<message-id>]", "HELP", "LAST",
          "LIST [ACTIVE|NEWSGROUPS [wildmat] | OVERVIEW.FMT | HEADERS]", "LISTGROUP [newsgroup [range]]",
          "MODE READER", "NEWGROUPS yyyymmdd hhmmss [GMT]", "NEXT", "OVER|XOVER [range|<message-id>]", "POST",
          "QUIT", "STARTTLS"}) {
      reply(out, line);
    }
    reply(out, ".");
  } else if (v == "AUTHINFO") {
    return authinfo_command(c, out);
  } else if (v == "STARTTLS") {
    return starttls_command(c, out);
  } else if (v == "LIST") {
    list_command(c, out);
  } else if (v == "GROUP") {
    group_command(c, out);
  } else if (v == "LISTGROUP") {
    listgroup_command(c, out);
  } else if (v == "ARTICLE" || v == "HEAD" || v == "BODY" || v == "STAT") {
    article_command(c, out);
  } else if (v == "NEXT" || v == "LAST") {
    if (n != 0) {
      reply(out, "501 No arguments expected");
    } else {
      next_last(v == "NEXT", out);
    }
  } else if (v == "OVER" || v == "XOVER") {
    over_command(c, out);
  } else if (v == "HDR" || v == "XHDR") {
    hdr_command(c, v == "XHDR", out);
  } else if (v == "NEWGROUPS") {
    newgroups_command(c, out);
  } else if (v == "POST") {
    if (n != 0) {
      reply(out, "501 No arguments expected");
    } else {
      post_command(out);
    }
  } else {
    reply(out, "500 Unknown command");
  }
  return true;
}

// Null stands for an unknown group and for one this client may not read alike, so the answer 411
// does not reveal that a hidden group exists. Once logged in, the user's own rights decide;
// without a login, groups are open unless read_login is set.
const GroupConfig* Session::readable_group(std::string_view name) const {
  const GroupConfig* g = find_group(*config_, name);
  if (g == nullptr) return nullptr;
  if (user_ != nullptr) return user_may_read(user_, *g) ? g : nullptr;
  return config_->read_login ? nullptr : g;
}

// The one rule for posting to a group: LIST ACTIVE shows it as y or n, and article_data builds the
// post's allowed groups from it, so the two agree.
bool Session::may_post_to(const GroupConfig& group) const {
  return post_hook_ && !group.read_only && user_ != nullptr && user_->may_post && user_may_read(user_, group);
}

// Makes `group` the selected one and moves to its first article, or to 0 when it is empty, which
// the other commands take as no current article. On failure the 403 is already written and the
// earlier selection stays whole. group_ and index_ are set together, so a non-null group_ means
// that index_ can be used.
bool Session::select(const GroupConfig& group, std::string* out) {
  // The base as it is now (new mail shows, a base packed since the last
  // look is read afresh); the session keeps its index, not the base.
  std::string error;
  AreaLease area = store_->borrow(group.area_id, &error);
  if (!area) {
    if (store_->first_failure(group.area_id, error)) {
      log_->error(facts_.peer + ": cannot open " + group.newsgroup + ": " + error);
    }
    reply(out, "403 Cannot open the base of " + group.newsgroup);
    return false;
  }
  group_ = &group;
  index_ = store_->index(group, *area);
  current_ = index_->empty() ? 0 : index_->entries().front().number;
  return true;
}

// The counts are read from the index that select has just taken, so they match what the following
// commands will find.
void Session::group_command(const Command& c, std::string* out) {
  if (c.args.size() != 1) {
    reply(out, "501 Syntax: GROUP newsgroup");
    return;
  }
  const GroupConfig* g = readable_group(c.args[0]);
  if (g == nullptr) {
    reply(out, "411 No such newsgroup");
    return;
  }
  if (!select(*g, out)) return;
  reply(out, "211 " + std::to_string(index_->entries().size()) + " " + std::to_string(index_->low()) + " " +
                 std::to_string(index_->high()) + " " + g->newsgroup);
}

void Session::listgroup_command(const Command& c, std::string* out) {
  if (c.args.size() > 2) {
    reply(out, "501 Syntax: LISTGROUP [newsgroup [range]]");
    return;
  }
  // The range is parsed before any group is selected, so a bad one leaves the selection and the
  // current article as they were. Without a range, all numbers from 1 up are listed.
  Range range{1, INT32_MAX};
  if (c.args.size() == 2 && !parse_range(c.args[1], &range)) {
    reply(out, "501 Invalid range");
    return;
  }
  if (!c.args.empty()) {
    const GroupConfig* g = readable_group(c.args[0]);
    if (g == nullptr) {
      reply(out, "411 No such newsgroup");
      return;
    }
    // Each form goes through select, also the one without arguments: it picks up new mail and puts
    // the current article back to the first.
    if (!select(*g, out)) return;
  } else if (group_ == nullptr) {
    reply(out, "412 No newsgroup selected");
    return;
  } else if (!select(*group_, out)) {
    return;
  }
  // These figures describe the whole group; a range narrows only the numbers listed below them.
  reply(out, "211 " + std::to_string(index_->entries().size()) + " " + std::to_string(index_->low()) + " " +
                 std::to_string(index_->high()) + " " + group_->newsgroup + " list follows");
  for (size_t i = index_->lower_bound(static_cast<int32_t>(std::min<int64_t>(range.low, INT32_MAX)));
       i < index_->entries().size() && index_->entries()[i].number <= range.high && !output_failed_; ++i) {
    reply(out, std::to_string(index_->entries()[i].number));
    maybe_flush(out);
  }
  reply(out, ".");
}

void Session::list_command(const Command& c, std::string* out) {
  const std::string keyword = c.args.empty() ? "ACTIVE" : upper(c.args[0]);
  const std::string pattern = c.args.size() >= 2 ? c.args[1] : "*";
  if (c.args.size() > 2) {
    reply(out, "501 Syntax: LIST [keyword [argument]]");
    return;
  }
  if (keyword == "ACTIVE" || keyword == "NEWSGROUPS") {
    reply(out, keyword == "ACTIVE" ? "215 List of newsgroups follows" : "215 Descriptions follow");
    for (const GroupConfig& g : config_->groups) {
      // Groups the client may not read are left out without a word, as readable_group treats them
      // as unknown elsewhere.
      if (readable_group(g.newsgroup) == nullptr || !wildmat_matches(pattern, g.newsgroup)) continue;
      if (keyword == "NEWSGROUPS") {
        reply(out, g.newsgroup + "\t" + newsgroup_description(g));
        continue;
      }
      std::string error;
      const auto index = store_->index(g, &error);
      if (!index && store_->first_failure(g.area_id, error)) {
        log_->error(facts_.peer + ": cannot open " + g.newsgroup + ": " + error);
      }
      // A base that cannot be opened still gets its line, with high 0 below low 1, which a
      // newsreader takes as an empty group. One broken base thus does not spoil the list for the
      // others.
      const int64_t high = index ? index->high() : 0;
      const int64_t low = index ? index->low() : 1;
      reply(out, g.newsgroup + " " + std::to_string(high) + " " + std::to_string(low) + " " +
                     (may_post_to(g) ? "y" : "n"));
    }
    reply(out, ".");
  } else if (keyword == "OVERVIEW.FMT") {
    reply(out, "215 Order of fields in overview database");
    for (const char* f : {"Subject:", "From:", "Date:", "Message-ID:", "References:", ":bytes", ":lines"}) reply(out, f);
    reply(out, ".");
  } else if (keyword == "HEADERS") {
    reply(out, "215 Header and metadata list follows");
    // A lone colon tells the client that HDR takes any header name, which holds because
    // hdr_command builds the article for fields the overview lacks.
    reply(out, ":");
    reply(out, ".");
  } else {
    reply(out, "501 Unknown LIST keyword");
  }
}

// reply_to is looked up as a message number in the same base. It is checked against the 32-bit
// range before the cast, as a larger value would wrap and could name some other message. The
// result is empty when there is no parent or it is no longer in the index.
std::string Session::parent_id_in(const GroupIndex& index, const Message& m) const {
  if (m.reply_to <= 0 || m.reply_to > INT32_MAX) return {};
  const IndexEntry* parent = index.find(static_cast<int32_t>(m.reply_to));
  return parent == nullptr ? std::string() : std::string(index.message_id(*parent));
}

// Fetches an article of the selected group. The base is borrowed before the index is consulted, so
// that a number missing from the index can be looked up again in a fresh one from the same open
// base. Empty means no group, no base or no such article; the caller chooses the answer.
std::optional<Session::Found> Session::by_number(int32_t number) {
  if (group_ == nullptr) return std::nullopt;
  std::string error;
  AreaLease area = store_->borrow(group_->area_id, &error);
  if (!area) return std::nullopt;
  const IndexEntry* entry = index_->find(number);
  if (entry == nullptr) {
    // Mail that arrived since the group was selected.
    index_ = store_->index(*group_, *area);
    entry = index_->find(number);
  }
  if (entry == nullptr) return std::nullopt;
  auto m = area->message(entry->number);
  // The index may be older than the base, so the message has to confirm its number before it is
  // served.
  if (!m || m->stored_number != number) return std::nullopt;
  Found found;
  found.parent_id = parent_id_in(*index_, *m);
  found.message = std::move(*m);
  found.group = group_;
  found.number = number;
  return found;
}

// Writes the error answer itself when it returns nothing, so callers just return; a second reply
// would put the client out of step.
std::optional<Session::Found> Session::answer_message_id(const std::string& id, std::string* out) {
  if (!is_message_id(id)) {
    reply(out, "501 Invalid message-id");
    return std::nullopt;
  }
  auto found = by_message_id(id);
  if (!found) reply(out, "430 No article with that message-id");
  return found;
}

// Searches the readable groups in configuration order and takes the first match. Bases that do not
// open are skipped. It works on each group's own index and leaves group_, index_ and current_
// alone.
std::optional<Session::Found> Session::by_message_id(const std::string& id) {
  std::string newsgroup;
  int64_t stored = 0;
  // An id made from a newsgroup and a number names its group, so the other groups are passed over
  // without opening their bases.
  const bool number_id = parse_number_id(id, &newsgroup, &stored);
  for (const GroupConfig& g : config_->groups) {
    if (readable_group(g.newsgroup) == nullptr) continue;
    if (number_id && g.newsgroup != newsgroup) continue;
    std::string error;
    const bool selected = group_ == &g;
    AreaLease area = store_->borrow(g.area_id, &error);
    if (!area) continue;
    const auto index = store_->index(g, *area);
    const IndexEntry* entry = index->find_message_id(id);
    if (entry == nullptr) continue;
    auto m = area->message(entry->number);
    if (!m || m->stored_number != entry->number) continue;
    Found found;
    found.parent_id = parent_id_in(*index, *m);
    found.message = std::move(*m);
    found.group = &g;
    // A number means something only in the selected group, so an article found in another one is
    // reported as number 0.
    found.number = selected ? entry->number : 0;
    return found;
  }
  return std::nullopt;
}

void Session::article_command(const Command& c, std::string* out) {
  const std::string& v = c.verb;
  std::optional<Found> found;
  if (c.args.size() > 1) {
    reply(out, "501 Syntax: " + v + " [number|<message-id>]");
    return;
  }
  if (c.args.size() == 1 && c.args[0].front() == '<') {
    found = answer_message_id(c.args[0], out);
    if (!found) return;
  } else {
    if (group_ == nullptr) {
      reply(out, "412 No newsgroup selected");
      return;
    }
    // The current number is the default, and an argument overwrites it only in this copy. current_
    // itself moves after the article was found, so a failed request leaves the client where it
    // was. The message-id form above does not move it at all.
    int32_t number = current_;
    if (c.args.size() == 1 && !parse_article_number(c.args[0], &number)) {
      reply(out, "501 Invalid article number");
      return;
    }
    if (number == 0) {
      reply(out, "420 Current article number is invalid");
      return;
    }
    found = by_number(number);
    if (!found) {
      reply(out, c.args.empty() ? "420 Current article number is invalid" : "423 No article with that number");
      return;
    }
    current_ = number;
  }
  // Appended, not joined with +: GCC 12 misreports an overlap in inlined
  // "literal" + temporary chains at -O3.
  std::string tail = " ";
  tail += std::to_string(found->number);
  tail += ' ';
  // Answered before make_article, which the other three verbs need for their text.
  if (v == "STAT") {
    // Only the Message-ID: no article to build.
    tail += message_id_of(found->message, found->group->newsgroup);
    reply(out, "223" + tail);
    return;
  }
  const Article article = make_article(found->message, *found->group, found->parent_id);
  tail += article.message_id;
  if (v == "ARTICLE") {
    reply(out, "220" + tail);
    // The added line feed makes the blank line between the headers and the body. The closing dot
    // is written once below for all three verbs.
    append_wire_block(article.head_text() + "\n" + article.body, out);
  } else if (v == "HEAD") {
    reply(out, "221" + tail);
    append_wire_block(article.head_text(), out);
  } else {
    reply(out, "222" + tail);
    append_wire_block(article.body, out);
  }
  reply(out, ".");
}

// Moves within the index as it was last taken, without opening the base. lower_bound gives the
// place of the current number, or of the next higher one if it is gone. With entries 3, 5, 9 and
// current 5 the place is 1: NEXT gives 9, LAST gives 3. With 5 no longer there, the place 1 holds
// 9, and the answers are the same.
void Session::next_last(bool next, std::string* out) {
  if (group_ == nullptr) {
    reply(out, "412 No newsgroup selected");
    return;
  }
  if (current_ == 0) {
    reply(out, "420 Current article number is invalid");
    return;
  }
  const auto& entries = index_->entries();
  const size_t at = index_->lower_bound(current_);
  const IndexEntry* target = nullptr;
  if (next) {
    size_t i = at;
    // Steps on only if the current article is still there; otherwise this entry is already the
    // next one, and stepping would skip it.
    if (i < entries.size() && entries[i].number == current_) ++i;
    if (i < entries.size()) target = &entries[i];
  } else if (at > 0) {
    target = &entries[at - 1];
  }
  if (target == nullptr) {
    reply(out, next ? "421 No next article in this group" : "422 No previous article in this group");
    return;
  }
  current_ = target->number;
  reply(out, "223 " + std::to_string(target->number) + " " + std::string(index_->message_id(*target)));
}

// Calls `emit` with each whole message in the range, keeping the base borrowed throughout. Needs a
// selected group. `entries` refers into index_, so `emit` must not replace it.
template <typename Emit>
void Session::for_each_in_range(int64_t low, int64_t high, Emit emit) {
  std::string error;
  AreaLease area = store_->borrow(group_->area_id, &error);
  if (!area) return;
  const auto& entries = index_->entries();
  const size_t first = index_->lower_bound(static_cast<int32_t>(std::clamp<int64_t>(low, 0, INT32_MAX)));
  size_t last = first;
  while (last < entries.size() && entries[last].number <= high) ++last;
  const size_t count = last - first;
  // The choice is by share of the group: 100 of 1000 entries give 800, less than 1000, so each is
  // sought; 200 give 1600, so the base is walked. Up to 64 messages are always sought.
  if (count <= 64 || count * 8 < entries.size()) {
    // A few messages: a seek to each is cheaper than a walk of the base.
    for (size_t i = first; i < last && !output_failed_; ++i) {
      auto m = area->message(entries[i].number);
      if (m && m->stored_number == entries[i].number) emit(*m);
    }
    return;
  }
  // Much of the group: one walk, each message read once in base order.
  for (const Message& m : area->messages()) {
    // Stopping at the first number above the range relies on the walk going in rising order. The
    // index lookup below leaves out messages that the session's index does not list.
    if (m.stored_number > high || output_failed_) break;
    if (m.stored_number >= low && index_->find(m.stored_number) != nullptr) emit(m);
  }
}

// Calls `emit` with number and overview line for each entry in the range, mostly without touching
// the base. The view passed is valid only during the call, as the line buffer is used again.
// `emit` must not replace index_, which the loop runs over. If the base cannot be opened at the
// start, nothing is emitted, and the callers answer 423.
template <typename Emit>
void Session::for_each_overview(int64_t low, int64_t high, Emit emit) {
  // The index as the base is now: a message deleted since GROUP is gone.
  // The base goes back at once: the answer comes from the index, and a
  // whole group's takes as long as the client takes to read it.
  std::string error;
  {
    AreaLease area = store_->borrow(group_->area_id, &error);
    if (!area) return;
    index_ = store_->index(*group_, *area);
  }
  AreaLease area;  // borrowed only for a line the index does not keep
  const auto& entries = index_->entries();
  std::string line;
  for (size_t i = index_->lower_bound(static_cast<int32_t>(std::clamp<int64_t>(low, 0, INT32_MAX)));
       i < entries.size() && entries[i].number <= high && !output_failed_; ++i) {
    line.clear();
    if (index_->append_overview(entries[i], &line)) {
      emit(entries[i].number, std::string_view(line));
      continue;
    }
    // The lease is kept for the rest of the loop, so several such lines open the base once.
    if (!area) area = store_->borrow(group_->area_id, &error);
    if (!area) return;
    auto m = area->message(entries[i].number);
    if (m && m->stored_number == entries[i].number) {
      emit(entries[i].number, std::string_view(overview_parts(*m, *group_, parent_id_in(*index_, *m)).text));
    }
  }
}

void Session::over_command(const Command& c, std::string* out) {
  if (c.args.size() > 1) {
    reply(out, "501 Syntax: OVER [range|<message-id>]");
    return;
  }
  if (c.args.size() == 1 && c.args[0].front() == '<') {
    const auto found = answer_message_id(c.args[0], out);
    if (!found) return;
    reply(out, "224 Overview information follows");
    reply(out, overview_of(0, found->message, *found->group, found->parent_id));
    reply(out, ".");
    return;
  }
  if (group_ == nullptr) {
    reply(out, "412 No newsgroup selected");
    return;
  }
  // Without an argument the range is the current article alone. The 0 check applies only then: a
  // range given by the client works without a current article.
  Range range{current_, current_};
  if (c.args.empty()) {
    if (current_ == 0) {
      reply(out, "420 Current article number is invalid");
      return;
    }
  } else if (!parse_range(c.args[0], &range)) {
    reply(out, "501 Invalid range");
    return;
  }
  bool any = false;
  for_each_overview(range.low, range.high, [&](int32_t number, std::string_view overview) {
    // The 224 line waits for the first hit. Written earlier, it could not be taken back for the
    // 423 that an empty range gets.
    if (!any) reply(out, "224 Overview information follows");
    any = true;
    out->append(std::to_string(number));
    out->push_back('\t');
    reply(out, overview);
    maybe_flush(out);
  });
  if (!any) {
    reply(out, "423 No articles in that range");
    return;
  }
  reply(out, ".");
}

void Session::hdr_command(const Command& c, bool x_form, std::string* out) {
  if (c.args.empty() || c.args.size() > 2) {
    reply(out, "501 Syntax: HDR field [range|<message-id>]");
    return;
  }
  const std::string& field = c.args[0];
  // The newer HDR and the older XHDR differ here only in the success code.
  const std::string code = x_form ? "221 " : "225 ";
  auto value_of = [&](const Article& a) {
    std::string v = a.field(field);
    for (char& ch : v) {
      // A folded or tabbed header value is flattened, so that each article stays one line with the
      // value after the first space.
      if (ch == '\t') ch = ' ';
    }
    return v;
  };
  if (c.args.size() == 2 && c.args[1].front() == '<') {
    const auto found = answer_message_id(c.args[1], out);
    if (!found) return;
    reply(out, code + "Headers follow");
    reply(out, "0 " + value_of(make_article(found->message, *found->group, found->parent_id)));
    reply(out, ".");
    return;
  }
  if (group_ == nullptr) {
    reply(out, "412 No newsgroup selected");
    return;
  }
  Range range{current_, current_};
  if (c.args.size() == 1) {
    if (current_ == 0) {
      reply(out, "420 Current article number is invalid");
      return;
    }
  } else if (!parse_range(c.args[1], &range)) {
    reply(out, "501 Invalid range");
    return;
  }
  bool any = false;
  if (const int kept = overview_field_index(field); kept >= 0) {
    // A field the overview holds (newsreaders ask XHDR Subject, From,
    // References of whole groups): from the index.
    for_each_overview(range.low, range.high, [&](int32_t number, std::string_view overview) {
      if (!any) reply(out, code + "Headers follow");
      any = true;
      reply(out, std::to_string(number) + " " + std::string(overview_field(overview, static_cast<size_t>(kept))));
      maybe_flush(out);
    });
  } else {
    for_each_in_range(range.low, range.high, [&](const Message& m) {
      if (!any) reply(out, code + "Headers follow");
      any = true;
      reply(out, std::to_string(m.stored_number) + " " + value_of(make_article(m, *group_, parent_id_in(*index_, m))));
      maybe_flush(out);
    });
  }
  if (!any) {
    reply(out, "423 No articles in that range");
    return;
  }
  reply(out, ".");
}

void Session::newgroups_command(const Command& c, std::string* out) {
  // The argument count is settled first; the checks after it read the first two arguments and rely
  // on the short circuit to run only when both exist.
  const bool gmt_ok = c.args.size() == 2 || (c.args.size() == 3 && upper(c.args[2]) == "GMT");
  if (!gmt_ok || !all_digits(c.args[0]) || (c.args[0].size() != 6 && c.args[0].size() != 8) ||
      !all_digits(c.args[1]) || c.args[1].size() != 6) {
    reply(out, "501 Syntax: NEWGROUPS yyyymmdd hhmmss [GMT]");
    return;
  }
  // Groups come from the configuration, which keeps no dates: none is new.
  reply(out, "231 List of new newsgroups follows");
  reply(out, ".");
}

// Only raises the flag. The connection sees it after this line, sends the 382 still in the clear,
// does the handshake and then calls tls_started, which lowers it. The refusals keep the connection
// open as it was.
bool Session::starttls_command(const Command& c, std::string* out) {
  if (!c.args.empty()) {
    reply(out, "501 No arguments expected");
  } else if (facts_.secure || user_ != nullptr) {
    reply(out, "502 Command unavailable");
  } else if (!facts_.tls_offered) {
    reply(out, "580 Can not initiate TLS negotiation");
  } else {
    reply(out, "382 Continue with TLS negotiation");
    tls_requested_ = true;
  }
  return true;
}

namespace {

// A hash of the system's method for logins whose user does not exist:
// checked like a real one, so the time taken does not tell that the user
// is unknown.
const std::string& stand_in_hash() {
  // Made once, at the first use, and shared by all client threads; C++ guards the initialisation
  // of a local static. It is needed only when no users are configured, as there is then no real
  // hash to borrow.
  static const std::string hash = platform::hash_password("mbnntpd stand-in");
  return hash;
}

}  // namespace

bool Session::authinfo_command(const Command& c, std::string* out) {
  if (c.args.size() < 2) {
    reply(out, "501 Syntax: AUTHINFO USER name | AUTHINFO PASS password");
    return true;
  }
  if (user_ != nullptr) {
    reply(out, "502 Already authenticated");
    return true;
  }
  // Checked for USER as well as PASS, so a client is turned away at the name and is not prompted
  // for its password over an open line.
  if (!may_authenticate()) {
    reply(out, facts_.tls_offered ? "483 Encryption required: use STARTTLS or the TLS port"
                                  : "483 Encryption required: logins are not taken over this connection");
    return true;
  }
  const std::string what = upper(c.args[0]);
  if (what == "USER") {
    pending_login_ = c.args[1];
    login_given_ = true;
    reply(out, "381 Password required");
    return true;
  }
  if (what != "PASS") {
    reply(out, "501 Only AUTHINFO USER and PASS are known");
    return true;
  }
  if (!login_given_) {
    reply(out, "482 AUTHINFO USER first");
    return true;
  }
  // The command was split at spaces, so a password with spaces arrives as several arguments and is
  // joined again.
  std::string password = c.args[1];
  for (size_t i = 2; i < c.args.size(); ++i) password += " " + c.args[i];
  // Cleared before the check, so each PASS uses up its USER: after a failure the client has to
  // give the name again.
  login_given_ = false;
  if (guard_ != nullptr) {
    // The wait comes before the password is checked, so right and wrong ones are held up alike. It
    // blocks only this client's thread, and the delay goes by address, so reconnecting does not
    // shed it.
    if (const int delay = guard_->delay_ms(facts_.address); delay > 0) sleep_(delay);
  }
  const UserConfig* u = find_user(*config_, pending_login_);
  // An unknown user is checked against a real user's hash (the same method
  // and cost, so the same time); it cannot log in whatever it matches.
  const std::string& hash =
      u != nullptr ? u->password_hash : config_->users.empty() ? stand_in_hash() : config_->users.front().password_hash;
  // Computed before looking at whether the user exists. Testing `u` first and skipping this would
  // bring back the time difference that the borrowed hash hides.
  const bool matches = platform::password_matches(password, hash);
  if (u != nullptr && matches) {
    user_ = u;
    failed_logins_ = 0;
    if (guard_ != nullptr) guard_->record_success(facts_.address);
    log_->info(facts_.peer + ": login " + u->login);
    reply(out, "281 Authentication accepted");
    return true;
  }
  log_->info(facts_.peer + ": failed login " + pending_login_);
  if (guard_ != nullptr && guard_->record_failure(facts_.address)) {
    log_->info(facts_.address + ": repeated failed logins; further attempts from this address are slowed down");
  }
  // The same answer whether the user exists or not.
  if (++failed_logins_ >= kFailuresPerConnection) {
    // With a limit of three, the first two failures get the plain 481 below and may try again; the
    // third ends the connection.
    reply(out, "481 Authentication failed, closing connection");
    return false;
  }
  reply(out, "481 Authentication failed");
  return true;
}

// The hook is asked first: where nobody can post, a 480 would send the client to log in for
// nothing. The checks here are on the user; the groups are left to allowed_groups when the article
// is complete.
void Session::post_command(std::string* out) {
  if (!post_hook_) {
    reply(out, "440 Posting not permitted");
    return;
  }
  if (user_ == nullptr) {
    reply(out, "480 Authentication required for posting");
    return;
  }
  if (!user_->may_post) {
    reply(out, "440 Posting not permitted");
    return;
  }
  // From here on_line hands every line to article_data and max_line allows article lines, until
  // the closing dot. user_ is known to be set during that time, and article_data uses it
  // unchecked.
  in_article_ = true;
  article_too_large_ = false;
  article_.clear();
  reply(out, "340 Send article to be posted, end with a line holding a single dot");
}

// Collects the article line by line with plain line feeds and, at the dot, passes it to the hook
// and answers. Nothing is answered before that, not even for an article already known to be too
// large: the client is still sending, and the rest would be taken for commands.
void Session::article_data(std::string_view line, std::string* out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Tested before dot-stuffing is undone: a line of text holding one dot arrives as two and must
  // not end the article.
  if (line == ".") {
    // Left first, so every outcome below returns the session to commands.
    in_article_ = false;
    std::string article = std::move(article_);
    article_.clear();
    if (article_too_large_) {
      log_->info(facts_.peer + ": post by " + user_->login + " refused: larger than " +
                 std::to_string(config_->max_article_bytes) + " bytes");
      reply(out, "441 Article too large (more than " + std::to_string(config_->max_article_bytes) + " bytes)");
      return;
    }
    PostRequest request;
    request.article = std::move(article);
    request.login = user_->login;
    request.real_name = user_->real_name;
    // The hook gets the list of groups this user may post to and with it the means to refuse
    // others; the session does not read the article's own group line.
    for (const GroupConfig& g : config_->groups) {
      if (may_post_to(g)) request.allowed_groups.push_back(g.newsgroup);
    }
    const PostOutcome outcome = post_hook_(request);
    if (outcome.stored) {
      log_->info(facts_.peer + ": post by " + user_->login + " stored" +
                 (outcome.reason.empty() ? std::string() : ": " + outcome.reason));
      reply(out, "240 Article received OK");
    } else {
      const std::string reason = outcome.reason.empty() ? "Posting failed" : outcome.reason;
      log_->info(facts_.peer + ": post by " + user_->login + " refused: " + reason);
      std::string clean;
      // The reason may hold control characters, and a line break in it would end the reply early
      // and be read as the answer to the next command.
      for (char ch : reason) clean += (static_cast<unsigned char>(ch) < 32) ? ' ' : ch;
      reply(out, "441 " + clean);
    }
    return;
  }
  if (article_too_large_) return;
  if (line.starts_with("..")) line.remove_prefix(1);  // dot-stuffing undone
  // The 1 is for the line feed stored with each line. With a limit of 1000 and 990 bytes held, a
  // line of 9 still fits, as 990 + 9 + 1 is 1000; one of 10 does not. What was collected is then
  // dropped, and the flag makes the remaining lines pass unread.
  if (article_.size() + line.size() + 1 > static_cast<size_t>(config_->max_article_bytes)) {
    article_too_large_ = true;
    article_.clear();
    return;
  }
  article_.append(line);
  article_ += '\n';
}

}  // namespace morvalen::nntpd
