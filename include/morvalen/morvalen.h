// SPDX-License-Identifier: MIT
/// @file
/// Morvalen: FidoNet message bases (JAM, Squish, Hudson, Ezycom and *.MSG
/// directories) through one small interface.
///
/// @code
///   auto area = morvalen::Area::open("J/var/spool/fido/jam/netmail",
///                                    morvalen::Access::read_only);
///   if (!area) { std::cerr << area.error().describe() << "\n"; return 1; }
///   for (const morvalen::Message& m : area->messages()) std::cout << m.subject << "\n";
/// @endcode
///
/// Ownership. An Area owns its open base and closes it when it goes away;
/// it can be moved, not copied. A Message is a plain value, owned by whoever
/// holds it; the one a messages() iterator refers to lives until the
/// iterator moves on. A Writer holds its Area's base lock; the Area must
/// outlive it.
///
/// Thread safety. Distinct Area objects may be used from distinct threads at
/// the same time, also on the same base (they then exclude each other the
/// way two programs do: through the format's locks on the files). One Area
/// must not be used from two threads at once without the caller's own
/// locking; neither may one messages() range. The few process-wide settings
/// of the formats below the interface (retry counts and pauses, where the
/// Hudson and Ezycom last-read files live, whether Hudson commits after each
/// write) are set once, before the first Area is opened, and never changed
/// while one is in use; nothing in the library changes them.
///
/// Files. A read-only Area never creates, changes or locks for writing any
/// file of its base, in any format: it opens every file for reading only
/// (so a base the caller may only read can be read), and opening a base
/// that is not there is an error naming the missing file. A read-write Area
/// changes the base only in append, update, remove, set_last_read and a
/// Writer's commit, each under the format's base lock, as other FidoNet
/// programs expect.
///
/// Numbers. Each message has a key, its stored number (`stored_number`):
/// what append() gives and message(), update() and remove() take. It never
/// moves while the message lives, in any format. The number shown to people
/// (`number`) is the same in every format but Squish, which shows a
/// message's position in the base (and so changes after every delete).
#ifndef MORVALEN_INCLUDE_MORVALEN_MORVALEN_H_
#define MORVALEN_INCLUDE_MORVALEN_MORVALEN_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "morvalen/values.h"

namespace morvalen {

class MessageBase;  // the library's own interface of 86 operations; not installed

// ---- Errors ----

/// What went wrong: the format concerned, the DOS-style error number the
/// format gave, the text of that number from the format's own table, the
/// errno behind it, and the file or directory concerned.
///
/// @code
///   auto area = morvalen::Area::open("J/missing/base", morvalen::Access::read_only);
///   if (!area && area.error().code() == std::errc::no_such_file_or_directory) { ... }
/// @endcode
class Error {
 public:
  /// `letter` is the area identifier's type letter (0 when none applies);
  /// `system_error` the errno behind the number, where there was one.
  Error(char letter, uint16_t number, std::string path, int system_error = 0);

  std::string format;  ///< "JAM", "Squish", "Hudson", "Ezycom", "*.MSG directory"; or empty
  uint16_t number = 0; ///< the format's (or the shared DOS) error number
  std::string path;    ///< the file or directory concerned
  int system_error = 0;  ///< the errno behind `number`; 0 when none

  /// The meaning of `number` in this format ("file not found").
  const std::string& message() const { return message_; }
  /// "JAM: error 2 (file not found): /path/base.jhr", for people.
  std::string describe() const;
  /// The number as an std::error_code of the format's Morvalen category
  /// (whose name() is "morvalen" or "morvalen.<format>"). It compares equal
  /// to the std::errc it stands for: std::errc::permission_denied for a
  /// file the user may not write, std::errc::no_such_file_or_directory for
  /// a missing base, std::errc::device_or_resource_busy for another
  /// program's lock, std::errc::no_space_on_device for a full disk.
  std::error_code code() const;

 private:
  char letter_ = 0;
  std::string message_;
};

/// The category of the numbers every format shares ("morvalen").
const std::error_category& error_category();

/// Error numbers of this interface, beyond the formats' own.
inline constexpr uint16_t kErrorUnknownFormat = 7001;  ///< the identifier names no format
inline constexpr uint16_t kErrorReadOnlyArea = 7002;   ///< a write on a read-only Area
inline constexpr uint16_t kErrorNoSuchMessage = 7003;  ///< no live message of that number
inline constexpr uint16_t kErrorNotKept = 7004;        ///< the base did not keep a change
inline constexpr uint16_t kErrorCannotChange = 7005;   ///< a field the format cannot change in place
inline constexpr uint16_t kErrorNoMemory = 8;          ///< DOS: not enough memory

/// Thrown by Result::value() when the result holds an error.
class BadResultAccess : public std::logic_error {
 public:
  /// The exception for `error`.
  explicit BadResultAccess(const Error& error);
  /// The error the Result held.
  const Error& error() const { return error_; }

 private:
  Error error_;
};

template <typename T>
class Result;

namespace detail {
template <typename R>
struct IsResult : std::false_type {};
template <typename U>
struct IsResult<Result<U>> : std::true_type {};
}  // namespace detail

/// A value or an Error, in the manner of std::expected. A Result that is
/// dropped unread is a compile-time warning ([[nodiscard]]), an error with
/// -Werror.
///
/// @code
///   int64_t n = area->count().value_or(0);
///   auto subject = area->message(key).transform([](const Message& m) { return m.subject; });
/// @endcode
template <typename T>
class [[nodiscard]] Result {
 public:
  /// A result holding `value`.
  Result(T value) : content_(std::in_place_index<0>, std::move(value)) {}
  /// A result holding `error`.
  Result(Error error) : content_(std::in_place_index<1>, std::move(error)) {}

  /// True when it holds a value.
  bool has_value() const noexcept { return content_.index() == 0; }
  /// has_value().
  explicit operator bool() const noexcept { return has_value(); }

  /// The value; throws BadResultAccess when there is an error.
  T& value() & { return checked(); }
  /// @copydoc value()
  const T& value() const& { return const_cast<Result*>(this)->checked(); }
  /// @copydoc value()
  T&& value() && { return std::move(checked()); }
  /// The error; only when there is no value.
  const Error& error() const { return std::get<1>(content_); }

  /// The value, or `fallback` when there is an error.
  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(content_) : static_cast<T>(std::forward<U>(fallback));
  }
  /// `f(value)`, itself a Result, or this error.
  template <typename F>
  auto and_then(F&& f) & {
    using R = std::invoke_result_t<F, T&>;
    static_assert(detail::IsResult<R>::value, "and_then takes a function giving a Result");
    return has_value() ? std::invoke(std::forward<F>(f), std::get<0>(content_)) : R(error());
  }
  /// `f(value)`, itself a Result, or this error.
  template <typename F>
  auto and_then(F&& f) const& {
    using R = std::invoke_result_t<F, const T&>;
    static_assert(detail::IsResult<R>::value, "and_then takes a function giving a Result");
    return has_value() ? std::invoke(std::forward<F>(f), std::get<0>(content_)) : R(error());
  }
  /// A Result of `f(value)`, or this error.
  template <typename F>
  auto transform(F&& f) const& {
    using U = std::invoke_result_t<F, const T&>;
    if (!has_value()) return Result<U>(error());
    if constexpr (std::is_void_v<U>) {
      std::invoke(std::forward<F>(f), std::get<0>(content_));
      return Result<U>();
    } else {
      return Result<U>(std::invoke(std::forward<F>(f), std::get<0>(content_)));
    }
  }

  /// The value, unchecked: only when there is one.
  T* operator->() { return &std::get<0>(content_); }
  /// @copydoc operator->()
  const T* operator->() const { return &std::get<0>(content_); }
  /// @copydoc operator->()
  T& operator*() & { return std::get<0>(content_); }
  /// @copydoc operator->()
  const T& operator*() const& { return std::get<0>(content_); }

 private:
  T& checked() {
    if (!has_value()) throw BadResultAccess(error());
    return std::get<0>(content_);
  }

  std::variant<T, Error> content_;
};

/// Success without a value, or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  /// Success.
  Result() = default;
  /// A failure.
  Result(Error error) : error_(std::move(error)) {}

  /// True on success.
  bool has_value() const noexcept { return !error_; }
  /// has_value().
  explicit operator bool() const noexcept { return has_value(); }
  /// Throws BadResultAccess when there is an error.
  void value() const {
    if (error_) throw BadResultAccess(*error_);
  }
  /// Only when there is an error.
  const Error& error() const { return *error_; }

  /// `f()`, itself a Result, or this error.
  template <typename F>
  auto and_then(F&& f) const {
    using R = std::invoke_result_t<F>;
    static_assert(detail::IsResult<R>::value, "and_then takes a function giving a Result");
    return has_value() ? std::invoke(std::forward<F>(f)) : R(error());
  }
  /// A Result of `f()`, or this error.
  template <typename F>
  auto transform(F&& f) const {
    using U = std::invoke_result_t<F>;
    if (!has_value()) return Result<U>(error());
    if constexpr (std::is_void_v<U>) {
      std::invoke(std::forward<F>(f));
      return Result<U>();
    } else {
      return Result<U>(std::invoke(std::forward<F>(f)));
    }
  }

 private:
  std::optional<Error> error_;
};

// ---- Messages ----

/// How an Area is opened.
enum class Access {
  read_only,   ///< reads only; no file is created, changed or locked for writing
  read_write,  ///< may append, update and remove
};

// Attribute and Attributes, the attributes of a message, are plain values
// (morvalen/values.h).

/// "local", "received", "private", "crash", "kill-sent", "sent",
/// "file-attach", "receipt-request", "audit-request", "is-receipt",
/// "file-request", "echoed".
std::string_view attribute_name(Attribute attribute);
/// The attribute of such a name, or nullopt.
std::optional<Attribute> attribute_named(std::string_view name);

/// "received,private": the names of the set, in the order of Attribute.
std::string to_string(Attributes attributes);
/// "2:250/1.3" (".point" only when not 0).
std::string to_string(const NetAddress& address);

/// One message. Texts are bytes as the base stores them (FidoNet mail is
/// mostly in a DOS code page, not UTF-8); lines of `text` end in CR.
struct Message {
  int64_t number = 0;         ///< shown to people (Squish: the position in the base)
  int64_t stored_number = 0;  ///< the key: what message(), update() and remove() take
  std::string from;     ///< the sender's name
  std::string to;       ///< the addressee's name
  std::string subject;  ///< the subject
  NetAddress orig;      ///< where it was written
  NetAddress dest;      ///< where it goes (netmail)
  DateTime written;                 ///< as the writer dated it; seconds where the format keeps them
  std::optional<DateTime> arrived;  ///< when it reached this system, where the format keeps it
  int64_t reply_to = 0;             ///< the key of the message this one answers; 0 none
  int64_t next_reply = 0;           ///< the key of the next in the reply chain; 0 none
  Attributes attributes;  ///< its attributes
  /// The control lines ("kludges") of the message, without their 0x01
  /// mark, in the order the message holds them, wherever the format keeps
  /// them: "MSGID: 2:250/1 1a2b3c4d".
  std::vector<std::string> control_lines;
  /// The body: the stored text without its control lines and trailer,
  /// every other byte as stored; lines end in CR.
  std::string text;
  /// The lines FidoNet mail carries after the body, without any 0x01 mark,
  /// in their stored order: "SEEN-BY: 250/1 2", "PATH: 250/1", "Via ...".
  std::vector<std::string> trailer;
  /// True when the base could not give the whole text (a damaged base, or a
  /// text longer than the reader holds): do not move or delete mail on it.
  bool text_incomplete = false;

  /// The value of the first control line with this keyword ("MSGID",
  /// "TZUTC", "CHRS"), or nullopt.
  std::optional<std::string> control(std::string_view keyword) const;
  /// The writer's offset from UTC in minutes, from the TZUTC control line
  /// ("TZUTC: -0500" is -300), or nullopt without a valid one.
  std::optional<int> utc_offset_minutes() const;
  /// When it was written, in UTC: `written` less the TZUTC offset; nullopt
  /// without a TZUTC line (the writer's time zone is then unknown).
  std::optional<std::chrono::sys_seconds> written_utc() const;
  /// The character set the text is in: the one its CHRS (or CODEPAGE)
  /// control line names, as an iconv name ("CP866", "UTF-8"), else "CP437".
  std::string charset() const;
  /// The body decoded to UTF-8 from charset(); a byte the character set has
  /// no character for becomes U+FFFD.
  std::string text_utf8() const;
};

/// Kind of area, which decides where some formats list new mail for export.
enum class MailType : uint8_t {
  local = 0,  ///< mail of this system only
  echo = 1,   ///< echomail, exported to the echo's links
  net = 2,    ///< netmail, routed to its destination
};

/// The order of a walk.
enum class Order : uint8_t {
  oldest_first,  ///< ascending keys
  newest_first,  ///< descending keys
};

/// Where a walk of messages() starts and which way it goes.
///
/// @code
///   for (const Message& m : area->messages(Walk{.from = 100, .order = Order::newest_first})) ...
/// @endcode
struct Walk {
  /// A key: the walk starts at the first live message at or after it in
  /// the walk's order (at or below it, newest first). The first (or last)
  /// message when not given.
  std::optional<int64_t> from = std::nullopt;
  /// Oldest first when not given.
  std::optional<Order> order = std::nullopt;
  /// False leaves Message::text empty and the body to be looked at through
  /// the iterator's body() only, without a copy.
  bool copy_text = true;
};

/// A change of a stored message: every field that is given changes, the
/// others stay. Attributes change by deltas.
///
/// @code
///   area->update(key, Change{.set = {Attribute::received}}).value();
/// @endcode
struct Change {
  Attributes set = {};    ///< attributes to turn on
  Attributes clear = {};  ///< attributes to turn off
  std::optional<std::string> subject = std::nullopt;  ///< a new subject
  std::optional<std::string> to = std::nullopt;       ///< a new addressee
  /// A new body and control lines: no format can change a stored text in
  /// place, so these are refused (kErrorCannotChange) and nothing is written.
  std::optional<std::string> text = std::nullopt;
  std::optional<std::vector<std::string>> control_lines = std::nullopt;  ///< refused likewise
};

/// One finding of check().
struct Finding {
  /// Damage, or a warning.
  enum class Kind : uint8_t {
    problem,  ///< damage
    warning,  ///< not damage, but worth knowing
  };
  Kind kind = Kind::problem;  ///< which of the two
  std::optional<int64_t> message;  ///< the key concerned, where one is named
  std::string file;                ///< the file or directory it is in
  std::string text;                ///< what is wrong, for people
};

/// What check() found: problems are damage (other programs would read the
/// base wrongly, or pack would refuse it); warnings are not damage.
struct CheckReport {
  std::vector<Finding> problems;  ///< damage found
  std::vector<Finding> warnings;  ///< warnings
  /// True without problems (warnings or not).
  bool ok() const { return problems.empty(); }
};

// ---- Areas ----

class Area;

/// messages(): the live messages of an area in key order (or the reverse),
/// read one at a time as the walk reaches them. A C++20 input range.
///
/// Changing the area while walking it (append, update, remove through the
/// same Area) is allowed: a message removed is not met again, the walk
/// goes on from the last key it delivered, and a message appended meanwhile
/// is met when its key lies ahead of the walk (oldest first: always).
/// A walk that stops on damage ends early; error() then says why.
class MessageRange {
 public:
  /// The walk's position: an input iterator over `const Message&`.
  class iterator {
   public:
    using iterator_concept = std::input_iterator_tag;   ///< an input range
    using iterator_category = std::input_iterator_tag;  ///< an input range
    using value_type = Message;                         ///< what it gives
    using difference_type = std::ptrdiff_t;             ///< as ranges want
    using reference = const Message&;                   ///< what it gives
    using pointer = const Message*;                     ///< what it gives

    /// An iterator of no walk.
    iterator() = default;
    /// The message the walk stands on, valid until the iterator moves.
    const Message& operator*() const { return range_->current_; }
    /// @copydoc operator*()
    const Message* operator->() const { return &range_->current_; }
    /// The body of the current message without a copy: valid until the
    /// iterator moves on. The same bytes as Message::text.
    std::string_view body() const;
    /// On to the next message.
    iterator& operator++() {
      range_->advance();
      return *this;
    }
    /// @copydoc operator++()
    void operator++(int) { ++*this; }
    /// True once the walk has ended.
    friend bool operator==(const iterator& it, std::default_sentinel_t) { return it.at_end(); }

   private:
    friend class MessageRange;
    explicit iterator(MessageRange* range) : range_(range) {}
    bool at_end() const { return range_ == nullptr || range_->done_; }
    MessageRange* range_ = nullptr;
  };

  /// Starts the walk.
  iterator begin();
  /// The end of every walk.
  std::default_sentinel_t end() const { return {}; }

  /// Why the walk stopped early (the base's numbers stopped ascending, or a
  /// record could not be read), once it has ended; nullopt when it ended at
  /// the last message.
  const std::optional<Error>& error() const { return error_; }

  /// Moves the walk.
  MessageRange(MessageRange&&) noexcept;
  /// @copydoc MessageRange(MessageRange&&)
  MessageRange& operator=(MessageRange&&) noexcept;
  ~MessageRange();

 private:
  friend class Area;
  struct Walker;
  MessageRange(Area* area, Walk walk);
  void advance();

  Area* area_;
  Walk walk_;
  std::unique_ptr<Walker> walker_;
  bool started_ = false;
  bool done_ = true;
  Message current_;
  std::optional<Error> error_;
};

/// Many appends under one hold of the base lock, stored together by
/// commit(). Made by Area::writer(); other writers wait while it lives.
/// Destroyed without commit(), it releases the lock and the base is as it
/// was: nothing it was given is stored.
///
/// @code
///   auto writer = area->writer().value();
///   for (const Message& m : batch) writer.append(m).value();
///   auto keys = writer.commit().value();
/// @endcode
class Writer {
 public:
  /// Moves the hold of the lock.
  Writer(Writer&&) noexcept;
  /// @copydoc Writer(Writer&&)
  Writer& operator=(Writer&&) noexcept;
  /// Releases the lock; what was not committed is not stored.
  ~Writer();

  /// Takes a message to store (as Area::append would). Nothing is written
  /// yet.
  Result<void> append(const Message& message);
  /// Stores every message taken, in order, and releases the lock: their
  /// keys. On a failure the messages before it are stored and the rest are
  /// not; the error says which.
  Result<std::vector<int64_t>> commit();

 private:
  friend class Area;
  struct Batch;
  explicit Writer(std::unique_ptr<Batch> batch);
  std::unique_ptr<Batch> batch_;
};

/// One open message area. The identifier is a type letter (E Ezycom, F *.MSG
/// directory, H Hudson, J JAM, S Squish; either case) followed by the base's
/// path, as each format names it: for J and S the path of the base's files
/// without extension, for F the directory, for H a three-digit board and the
/// directory, for E a four-digit area and the directory ("H001/bbs/msgbase/").
class Area {
 public:
  /// Opens an existing base. A base whose files are not of the format (a
  /// wrong signature, a damaged header) is an error of the format.
  static Result<Area> open(const std::string& area_id, Access access);
  /// Creates a new, empty base and opens it read-write. The directories it
  /// goes in must exist (error 3 names the first missing one; a *.MSG base
  /// is its directory). An empty base already there is opened; one holding
  /// messages is never created over (error 80 names its main file).
  static Result<Area> create(const std::string& area_id);

  /// Moves the open base.
  Area(Area&& other) noexcept;
  /// @copydoc Area(Area&&)
  Area& operator=(Area&& other) noexcept;
  /// Closes the base.
  ~Area();

  /// The area identifier it was opened with.
  const std::string& id() const;
  /// How it was opened.
  Access access() const;
  /// "JAM", "Squish", "Hudson", "Ezycom" or "*.MSG directory".
  std::string_view format_name() const;

  // ---- Reading ----

  /// The live messages, by default every one, oldest first. The range
  /// refers to this Area, which must outlive it.
  MessageRange messages(Walk walk = {});
  /// The live message whose key is `key`.
  Result<Message> message(int64_t key);
  /// The number of live messages, and the highest key (0 when empty).
  Result<int64_t> count();
  /// @copydoc count()
  Result<int64_t> highest();
  /// The first live message with this MSGID ("2:250/1 1a2b3c4d", the
  /// control line's value), or nullopt.
  Result<std::optional<Message>> find_msgid(std::string_view msgid);
  /// The key a user's last-read pointer holds in the format's own last-read
  /// file (0 when the user has none), and a new one for it.
  Result<int64_t> last_read(int32_t user);
  /// @copydoc last_read()
  Result<void> set_last_read(int32_t user, int64_t key);
  /// An integrity check of the base's files, as `mbtool check` runs it.
  Result<CheckReport> check();

  // ---- Writing (read_write only) ----

  /// Stores a new message from from, to, subject, orig, dest, written (the
  /// present moment when its year is 0), reply_to, next_reply, attributes,
  /// control_lines, text and trailer (a SEEN-BY, PATH or Via line among
  /// the control lines counts as trailer); `number`, `stored_number` and
  /// `arrived` are ignored. The trailer follows the body in every format.
  /// Without `echoed` among the attributes, whether the message waits for
  /// export is the format's rule for the mail type. Its key.
  Result<int64_t> append(const Message& message);
  /// Changes the message `key` as `change` says, under the base lock. A
  /// field the format cannot change in place is refused with
  /// kErrorCannotChange (the field named in the error's path) and nothing
  /// is written.
  Result<void> update(int64_t key, const Change& change);
  /// Deletes the message (or marks it deleted, by the format's rule).
  Result<void> remove(int64_t key);
  /// Holds the base lock for many appends at once.
  Result<Writer> writer();
  /// The kind of area for the messages append() stores; local by default.
  void set_mail_type(MailType type);

  /// Closes the base now rather than when the Area goes away. Nothing else
  /// may be asked of the Area then.
  Result<void> close();

  /// Set when the last walk of messages() stopped early (as its error()).
  const std::optional<Error>& walk_error() const;

  /// The open base through the library's own interface of 86 operations,
  /// for the library's own programs and tests; not for outside callers
  /// (its header is not installed).
  MessageBase& base();

 private:
  friend class MessageRange;
  friend class Writer;
  struct State;
  explicit Area(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace morvalen

#endif  // MORVALEN_INCLUDE_MORVALEN_MORVALEN_H_
