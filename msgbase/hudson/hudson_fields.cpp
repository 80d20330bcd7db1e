// SPDX-License-Identifier: MIT
#include "msgbase/hudson/hudson_fields.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "msgbase/core/date_time.h"

namespace morvalen::hudson {
namespace {

// Translates between the raw bytes of a Hudson header record and the engine's header, date and
// attribute values. One table pairs each single-bit attribute with its byte and mask; reading and
// changing attributes both walk it, so the two directions cannot disagree. `echoed` stays outside
// the table because it is worked out from two bits, and the deleted bit is reported apart from the
// attributes.
struct AttributeBit {
  Attribute attribute;
  bool in_net_attr;  // else in msg_attr
  uint8_t mask;
};

constexpr std::array<AttributeBit, 11> kBits = {{
    {Attribute::local, false, kAttrLocal},
    {Attribute::received, false, kAttrReceived},
    {Attribute::private_, false, kAttrPrivate},
    {Attribute::crash, true, kNetCrash},
    {Attribute::kill_sent, true, kNetKillSent},
    {Attribute::sent, true, kNetSent},
    {Attribute::file_attach, true, kNetFileAttach},
    {Attribute::receipt_request, true, kNetReceiptRequest},
    {Attribute::audit_request, true, kNetAuditRequest},
    {Attribute::is_receipt, true, kNetIsReceipt},
    {Attribute::file_request, true, kNetFileRequest},
}};

// The first byte is the length and the text follows it. A damaged length is cut to the field: 200
// in a field of 36 bytes gives 35 characters. The view points into the record, so it must not
// outlive it.
std::string_view field_text(const uint8_t* field, size_t field_size) {
  return {reinterpret_cast<const char*>(field + 1), std::min<size_t>(field[0], field_size - 1)};
}

// Keeps only the last decimal digit, so callers divide by ten for the one before: year 2024 gives
// 202 % 10 = 2, then 4.
char digit(unsigned value) { return static_cast<char>('0' + value % 10); }

}  // namespace

Header header_fields(const HudsonHeader& h) {
  Header header;
  header.key = header.shown = h.msg_num;
  header.from = field_text(h.who_from.data(), kNameField);
  header.to = field_text(h.who_to.data(), kNameField);
  header.subject = field_text(h.subject.data(), kSubjectField);
  header.orig = {h.orig_zone, h.orig_net, h.orig_node, 0};
  header.dest = {h.dest_zone, h.dest_net, h.dest_node, 0};
  parse_date_text(field_text(h.post_date.data(), kDateField), &header.written);
  parse_time_text(field_text(h.post_time.data(), kTimeField), &header.written);
  header.written.second = 0;  // "HH:MM" has none
  header.reply_to = h.prev_reply;
  header.next_reply = h.next_reply;
  header.cost = h.cost;
  header.attributes = attributes_of(h);
  // Not in kBits, so set_attribute_bits can neither delete a message nor bring one back.
  header.deleted = (h.msg_attr & kAttrDeleted) != 0;
  return header;
}

// The century is lost: 2024 is stored as "24". The arrays have no closing null, which is why their
// sizes are passed along.
void set_date_time_fields(const DateTime& w, HudsonHeader* header) {
  const char date[] = {digit(w.month / 10), digit(w.month), '-', digit(w.day / 10), digit(w.day), '-',
                       digit(w.year / 10), digit(w.year)};
  const char time[] = {digit(w.hour / 10), digit(w.hour), ':', digit(w.minute / 10), digit(w.minute)};
  text_to_prefixed(std::string_view(date, sizeof date), kDateField, header->post_date.data());
  text_to_prefixed(std::string_view(time, sizeof time), kTimeField, header->post_time.data());
}

Attributes attributes_of(const HudsonHeader& header) {
  Attributes attributes;
  for (const AttributeBit& bit : kBits) {
    const uint8_t bits = bit.in_net_attr ? header.net_attr : header.msg_attr;
    attributes.set(bit.attribute, (bits & bit.mask) != 0);
  }
  attributes.set(Attribute::echoed, (header.msg_attr & (kAttrEchoExport | kAttrNetExport)) != 0);
  return attributes;
}

void set_attribute_bits(HudsonHeader* header, Attributes set, Attributes clear) {
  for (const AttributeBit& bit : kBits) {
    // A reference, so that the change lands in the record itself and not in a copy.
    uint8_t& bits = bit.in_net_attr ? header->net_attr : header->msg_attr;
    if (set.has(bit.attribute)) bits = static_cast<uint8_t>(bits | bit.mask);
    // Clearing comes after setting, so an attribute in both sets ends up cleared.
    if (clear.has(bit.attribute)) bits = static_cast<uint8_t>(bits & ~bit.mask);
  }
}

}  // namespace morvalen::hudson
