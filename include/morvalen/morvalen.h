// SPDX-License-Identifier: MIT
// Morvalen: FidoNet message bases (JAM, Squish, Hudson, Ezycom and *.MSG
// directories) through one small interface.
//
//   auto area = morvalen::Area::open("J/var/spool/fido/jam/netmail",
//                                    morvalen::Access::read_only);
//   if (!area) { std::cerr << area.error().describe() << "\n"; return 1; }
//   for (const morvalen::Message& m : area->messages()) std::cout << m.subject << "\n";
//
// Ownership. An Area owns its open base and closes it when it goes away;
// it can be moved, not copied. A Message is a plain value, owned by whoever
// holds it; the one a messages() iterator refers to lives until the
// iterator moves on.
//
// Thread safety. Distinct Area objects may be used from distinct threads at
// the same time, also on the same base (they then exclude each other the
// way two programs do: through the format's locks on the files). One Area
// must not be used from two threads at once without the caller's own
// locking; neither may one messages() range. The few process-wide settings
// of the formats below the interface (retry counts and pauses, where the
// Hudson and Ezycom last-read files live, whether Hudson commits after each
// write) are set once, before the first Area is opened, and never changed
// while one is in use; nothing in the library changes them.
//
// Files. A read-only Area never creates, changes or locks for writing any
// file of its base, in any format: it opens every file for reading only
// (so a base the caller may only read can be read), and opening a base
// that is not there is an error naming the missing file. (What a caller
// does through base() is the caller's.) A read-write Area changes the base only in
// append, update and remove, each under the format's base lock, as other
// FidoNet programs expect.
//
// Numbers. Each message has the number shown to people (`number`: what
// message(), update() and remove() take) and the number the base stores
// (`stored_number`). They are the same in every format but Squish, which
// shows a message's position in the base.
#ifndef MORVALEN_INCLUDE_MORVALEN_MORVALEN_H_
#define MORVALEN_INCLUDE_MORVALEN_MORVALEN_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "morvalen/values.h"

namespace morvalen {

class MessageBase;  // the full 86-operation interface, for callers that need it

// ---- Errors ----

// What went wrong: the format concerned, the DOS-style error number the
// format gave, the text of that number from the format's own table, and
// the file or directory concerned.
class Error {
 public:
  // `letter` is the area identifier's type letter (0 when none applies);
  // `system_error` the errno behind the number, where there was one.
  Error(char letter, uint16_t number, std::string path, int system_error = 0);

  std::string format;  // "JAM", "Squish", "Hudson", "Ezycom", "*.MSG directory"; or empty
  uint16_t number = 0;
  std::string path;
  int system_error = 0;  // the errno behind `number`; 0 when none

  // The meaning of `number` in this format ("file not found").
  const std::string& message() const { return message_; }
  // "JAM: error 2 (file not found): /path/base.jhr", for people.
  std::string describe() const;
  // The number as an std::error_code of the format's Morvalen category
  // (whose name() is "morvalen" or "morvalen.<format>"), for callers that
  // handle errors that way. It compares equal to the std::errc it stands
  // for: `error.code() == std::errc::permission_denied` for a file the user
  // may not write, std::errc::no_such_file_or_directory for a missing base,
  // std::errc::device_or_resource_busy for another program's lock,
  // std::errc::no_space_on_device for a full disk.
  std::error_code code() const;

 private:
  char letter_ = 0;
  uint8_t kind_ = 0;  // what kind of failure, as the library classifies it
  std::string message_;
};

// The category of the numbers every format shares ("morvalen").
const std::error_category& error_category();

// Error numbers of this interface, beyond the formats' own.
inline constexpr uint16_t kErrorUnknownFormat = 7001;  // the identifier names no format
inline constexpr uint16_t kErrorReadOnlyArea = 7002;   // a write on a read-only Area
inline constexpr uint16_t kErrorNoSuchMessage = 7003;  // no live message of that number
inline constexpr uint16_t kErrorNotKept = 7004;        // the base did not keep a change
inline constexpr uint16_t kErrorNoMemory = 8;          // DOS: not enough memory

// Thrown by Result::value() when the result holds an error.
class BadResultAccess : public std::logic_error {
 public:
  explicit BadResultAccess(const Error& error);
  const Error& error() const { return error_; }

 private:
  Error error_;
};

// A value or an Error, in the manner of std::expected.
template <typename T>
class Result {
 public:
  Result(T value) : content_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : content_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const noexcept { return content_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return checked(); }
  const T& value() const& { return const_cast<Result*>(this)->checked(); }
  T&& value() && { return std::move(checked()); }
  // Only when there is no value.
  const Error& error() const { return std::get<1>(content_); }

  T* operator->() { return &std::get<0>(content_); }
  const T* operator->() const { return &std::get<0>(content_); }
  T& operator*() & { return std::get<0>(content_); }
  const T& operator*() const& { return std::get<0>(content_); }

 private:
  T& checked() {
    if (!has_value()) throw BadResultAccess(error());
    return std::get<0>(content_);
  }

  std::variant<T, Error> content_;
};

// ---- Messages ----

enum class Access { read_only, read_write };

// Attribute and Attributes, the attributes of a message, are plain values
// (morvalen/values.h).

// "local", "received", "private", "crash", "kill-sent", "sent",
// "file-attach", "receipt-request", "audit-request", "is-receipt",
// "file-request", "echoed".
std::string_view attribute_name(Attribute attribute);
std::optional<Attribute> attribute_named(std::string_view name);

// "received,private": the names of the set, in the order of Attribute.
std::string to_string(Attributes attributes);
// "2:250/1.3" (".point" only when not 0).
std::string to_string(const NetAddress& address);

// One message. Texts are bytes as the base stores them (FidoNet mail is
// mostly in a DOS code page, not UTF-8); lines of `text` end in CR.
struct Message {
  int32_t number = 0;         // shown to people; what message() takes
  int32_t stored_number = 0;  // the base's own numbering
  std::string from;
  std::string to;
  std::string subject;
  NetAddress orig;
  NetAddress dest;
  DateTime written;                 // as the writer dated it; seconds where the format keeps them
  std::optional<DateTime> arrived;  // when it reached this system, where the format keeps it
  int32_t reply_to = 0;             // the message this one answers; 0 none
  int32_t next_reply = 0;           // the next in the reply chain; 0 none
  Attributes attributes;
  // The control lines ("kludges") of the message, without their 0x01
  // mark, in the order the message holds them, wherever the format keeps
  // them: "MSGID: 2:250/1 1a2b3c4d".
  std::vector<std::string> control_lines;
  // The body: the stored text without its control lines and trailer,
  // every other byte as stored; lines end in CR.
  std::string text;
  // The lines FidoNet mail carries after the body, without any 0x01 mark,
  // in their stored order: "SEEN-BY: 250/1 2", "PATH: 250/1", "Via ...".
  std::vector<std::string> trailer;
  // True when the base could not give the whole text (a damaged base, or a
  // text longer than the reader holds): do not move or delete mail on it.
  bool text_incomplete = false;
};

// Kind of area, which decides where some formats list new mail for export.
enum class MailType : uint8_t { local = 0, echo = 1, net = 2 };

// ---- Areas ----

class Area;

// messages(): the live messages of an area in ascending order, read one at
// a time as the iteration reaches them. A C++20 input range.
class MessageRange {
 public:
  class iterator {
   public:
    using iterator_concept = std::input_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = Message;
    using difference_type = std::ptrdiff_t;
    using reference = const Message&;
    using pointer = const Message*;

    iterator() = default;
    const Message& operator*() const { return range_->current_; }
    const Message* operator->() const { return &range_->current_; }
    iterator& operator++() {
      range_->advance();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) { return it.at_end(); }

   private:
    friend class MessageRange;
    explicit iterator(MessageRange* range) : range_(range) {}
    bool at_end() const { return range_ == nullptr || range_->done_; }
    MessageRange* range_ = nullptr;
  };

  // Starts the walk at the first live message.
  iterator begin();
  std::default_sentinel_t end() const { return {}; }

  MessageRange(MessageRange&&) noexcept;
  MessageRange& operator=(MessageRange&&) noexcept;
  ~MessageRange();

 private:
  friend class Area;
  struct Walk;
  explicit MessageRange(Area* area);
  void advance();

  Area* area_;
  std::unique_ptr<Walk> walk_;
  bool started_ = false;
  bool done_ = true;
  Message current_;
};

// One open message area. The identifier is a type letter (E Ezycom, F *.MSG
// directory, H Hudson, J JAM, S Squish; either case) followed by the base's
// path, as each format names it: for J and S the path of the base's files
// without extension, for F the directory, for H a three-digit board and the
// directory, for E a four-digit area and the directory ("H001/bbs/msgbase/").
class Area {
 public:
  static Result<Area> open(const std::string& area_id, Access access);
  // Creates a new, empty base and opens it read-write. The directories it
  // goes in must exist (error 3 names the first missing one; a *.MSG base
  // is its directory). An empty base already there is opened; one holding
  // messages is never created over (error 80 names its main file).
  static Result<Area> create(const std::string& area_id);

  Area(Area&& other) noexcept;
  Area& operator=(Area&& other) noexcept;
  ~Area();

  const std::string& id() const;
  Access access() const;
  std::string_view format_name() const;

  // Every live message. The range refers to this Area, which must outlive
  // it and must not be changed through append, update or remove while it
  // is walked. A second walk (a new messages()) starts again from the first.
  MessageRange messages();
  // The live message shown as `number`.
  Result<Message> message(int32_t number);
  // Set when the last walk of messages() stopped early because the base's
  // numbers stopped ascending (a damaged base); cleared by the next walk.
  const std::optional<Error>& walk_error() const;

  // Writers (read_write only). Each takes the format's base lock for the
  // change and gives the number (shown) of the message concerned.
  // Stores a new message from from, to, subject, orig, dest, written (the
  // present moment when its year is 0), reply_to, next_reply, attributes,
  // control_lines, text and trailer (a SEEN-BY, PATH or Via line among the
  // control lines counts as trailer); `number`, `stored_number` and
  // `arrived` are ignored. The trailer follows the body in every format. Without `echoed` among the attributes, whether the message
  // waits for export is the format's rule for the mail type.
  Result<int32_t> append(const Message& message);
  // Gives the message exactly these attributes.
  Result<int32_t> update(int32_t number, Attributes attributes);
  // Deletes the message (or marks it deleted, by the format's rule).
  Result<int32_t> remove(int32_t number);
  // The kind of area for the messages append() stores; local by default.
  void set_mail_type(MailType type);

  // Closes the base now rather than when the Area goes away; an error when
  // the format's close failed. Nothing else may be asked of the Area then.
  std::optional<Error> close();

  // The open base through its full interface, for what this one lacks.
  MessageBase& base();

 private:
  friend class MessageRange;
  struct State;
  explicit Area(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace morvalen

#endif  // MORVALEN_INCLUDE_MORVALEN_MORVALEN_H_
