// SPDX-License-Identifier: MIT
#include "msgbase/core/message.h"

#include <array>

namespace morvalen {

void HeaderChange::apply_to(Header* header) const {
  // Clearing comes last, so an attribute named in both `set` and `clear` ends up cleared.
  header->attributes = (header->attributes | set) - clear;
  // An optional holding an empty string still counts as set and blanks the field.
  if (from) header->from = *from;
  if (to) header->to = *to;
  if (subject) header->subject = *subject;
  if (orig) header->orig = *orig;
  if (dest) header->dest = *dest;
  if (written) header->written = *written;
  if (reply_to) header->reply_to = *reply_to;
  if (next_reply) header->next_reply = *next_reply;
  if (cost) header->cost = *cost;
}

// Differences in `key`, `shown`, `arrived` and `deleted` are not carried over, so applying the
// result leaves those four as they were.
HeaderChange HeaderChange::between(const Header& before, const Header& after) {
  HeaderChange change;
  // From {local, sent} to {local, crash}, `set` is {crash} and `clear` is {sent}; local is in
  // neither, so applying the change leaves it alone.
  change.set = after.attributes - before.attributes;
  change.clear = before.attributes - after.attributes;
  if (after.from != before.from) change.from = after.from;
  if (after.to != before.to) change.to = after.to;
  if (after.subject != before.subject) change.subject = after.subject;
  if (after.orig != before.orig) change.orig = after.orig;
  if (after.dest != before.dest) change.dest = after.dest;
  if (after.written != before.written) change.written = after.written;
  if (after.reply_to != before.reply_to) change.reply_to = after.reply_to;
  if (after.next_reply != before.next_reply) change.next_reply = after.next_reply;
  if (after.cost != before.cost) change.cost = after.cost;
  return change;
}

const char* attribute_text(Attribute attribute) {
  // Indexed by the enumerator's value, so the order here must follow Attribute.
  static constexpr std::array<const char*, kAttributeCount> names = {
      "local",         "received",      "private",    "crash",        "kill-sent",    "sent",
      "file-attach",   "receipt-request", "audit-request", "is-receipt", "file-request", "echoed"};
  const size_t index = static_cast<size_t>(attribute);
  // A value past the table gives empty text, never null.
  return index < names.size() ? names[index] : "";
}

}  // namespace morvalen
