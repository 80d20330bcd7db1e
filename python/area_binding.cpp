// SPDX-License-Identifier: MIT
#include "python/area_binding.h"

#include <pybind11/stl.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "morvalen/morvalen.h"
#include "python/convert.h"
#include "python/errors.h"
#include "python/message_binding.h"

namespace morvalen::python {
namespace py = pybind11;
namespace {

// ---- The open base and what works on it ----

// A walk or a writer of an area. Neither may outlive the open base it works
// on, so closing the area ends them first.
class Dependent {
 public:
  // Ends it; called with the area's mutex held.
  virtual void detach() = 0;

 protected:
  // Protected and not virtual: nothing can be deleted through a Dependent pointer, as the area
  // only refers to its walks and writers and does not own them.
  ~Dependent() = default;
};

// The open base of a morvalen.Area, shared with its walks and writers.
//
// Locking: one Area must not be used by two threads at once, and Python
// lets any thread reach any object, so every use of `area` (and of the
// walks and writers on it) holds `mutex`. The mutex is only ever waited
// for with the GIL released (with the GIL held it is only tried, never
// waited for), and the GIL never taken with the mutex held, so the two
// cannot deadlock; the library's waits (another program's lock,
// the disk) keep only the threads of this area waiting.
//
// Walks: the library's walks of one area share its base's place in the
// files, so any other read of the area (area[key], len(), find_msgid(),
// another walk) moves a walk along with it. `moves` counts every call that
// may have moved that place; a walk that finds it changed since its own
// last step starts again after the key it gave last.
struct AreaCore {
  std::mutex mutex;
  std::optional<Area> area;  // empty once closed
  // Plain pointers, valid because a walk or writer takes itself out in its destructor, under the
  // mutex, before its memory goes.
  std::set<Dependent*> dependents;
  uint64_t moves = 0;
  std::string tag;  // when opened by its tag
  // The GIL guards this and `tag`, not the mutex: both are set before Python sees the area, and
  // the mail_type setter writes this one with the GIL held. They can therefore be read after the
  // area is closed.
  MailType mail_type = MailType::local;
};

constexpr const char* kClosedArea = "I/O operation on a closed area";

// `work(area)` with the GIL released and the area's mutex held; ValueError
// when the area is closed.
template <typename Work>
auto run(AreaCore& core, Work&& work) {
  using R = std::invoke_result_t<Work, Area&>;
  // Does two jobs: it carries the result out of the locked block, and if it is still empty
  // afterwards the area was closed. It needs a value type, so work that has nothing to return
  // gives back a bool.
  std::optional<R> out;
  {
    // The order of these two lines is the locking rule at work. The GIL goes before the mutex is
    // waited for, and since locals are destroyed in reverse, the mutex is free again before the
    // GIL is taken back.
    py::gil_scoped_release release;
    std::lock_guard lock(core.mutex);
    if (core.area) {
      // `work` runs without the GIL, so it must not touch a Python object; callers convert their
      // arguments before and their results after.
      out.emplace(work(*core.area));
      ++core.moves;
    }
  }
  // Thrown out here because the GIL is held again. An error inside a Result is not looked at: it
  // goes back to the caller, which raises it.
  if (!out) throw py::value_error(kClosedArea);
  return std::move(*out);
}

// Unregisters a dependent and runs `end` under the area's mutex, the GIL
// released (a destructor may run while another thread waits in the library
// holding that mutex).
template <typename End>
void end_dependent(AreaCore& core, Dependent* dependent, End&& end) {
  // Same order as in run(). The calling thread must not hold the mutex already, as it is not
  // recursive; that is why detach() does its work without coming through here.
  py::gil_scoped_release release;
  std::lock_guard lock(core.mutex);
  // Erasing a pointer that is not in the set does nothing, so a dependent that was closed,
  // committed or detached earlier may come here again from its destructor.
  core.dependents.erase(dependent);
  end();
}

Access access_of_mode(const std::string& mode) {
  if (mode == "r") return Access::read_only;
  if (mode == "w") return Access::read_write;
  throw py::value_error("mode must be \"r\" (read only) or \"w\" (read and write), not \"" + mode + "\"");
}

const char* mail_type_name(MailType type) {
  switch (type) {
    case MailType::echo: return "echo";
    case MailType::net: return "net";
    // Leaves the switch for the return below, which also answers for a value outside the three
    // names.
    case MailType::local: break;
  }
  return "local";
}

MailType mail_type_named(const std::string& name) {
  if (name == "local") return MailType::local;
  if (name == "echo") return MailType::echo;
  if (name == "net") return MailType::net;
  throw py::value_error("mail_type must be \"local\", \"echo\" or \"net\", not \"" + name + "\"");
}

// ---- Walks ----

class PyWalk : public Dependent {
 public:
  PyWalk(std::shared_ptr<AreaCore> core, Walk walk) : core_(std::move(core)), walk_(walk) {
    // The body is copied once, from the walk's buffer into the message
    // handed out, rather than first into the walk's own message.
    walk_.copy_text = false;
    py::gil_scoped_release release;
    std::lock_guard lock(core_->mutex);
    // Making a walk on a closed area does not raise; the walk is marked as detached, and its first
    // next() raises the ValueError.
    if (!core_->area) {
      detached_ = true;
      return;
    }
    range_ = std::make_unique<MessageRange>(core_->area->messages(walk_));
    core_->dependents.insert(this);
  }
  PyWalk(const PyWalk&) = delete;
  PyWalk& operator=(const PyWalk&) = delete;
  ~PyWalk() {
    end_dependent(*core_, this, [this] { end(); });
  }

  py::object next() {
    // What was read ahead is handed out with the GIL held, without waiting:
    // only when the area's mutex is free at once (a thread in the library
    // keeps it and is not waited for) and nothing has moved the area since.
    {
      // Only tried, since the GIL is held here. If another thread has the mutex, the slower path
      // below waits for it with the GIL released.
      std::unique_lock lock(core_->mutex, std::try_to_lock);
      // Ownership is tested first because the other three conditions read state that the mutex
      // guards. Without other calls on the area, the first next() reads 32 messages and gives one,
      // the following 31 come through here, and the 33rd goes below to read again.
      if (lock.owns_lock() && range_ && !ahead_.empty() && core_->moves == moves_seen_) {
        Message message = std::move(ahead_.front());
        ahead_.pop_front();
        last_key_ = message.stored_number;
        // Unlocked before any Python object is made: that can run the garbage collector, which may
        // destroy another walk or writer of this area, and its destructor would wait for the mutex
        // this same thread holds.
        lock.unlock();
        return wrap_message(std::move(message));
      }
    }
    // Python exceptions cannot be raised without the GIL, so the locked block only records the
    // outcome here and in `failed`; the lines after it raise.
    enum class Step { message, end, closed } step = Step::end;
    std::optional<Message> message;
    std::optional<Error> failed;
    {
      py::gil_scoped_release release;
      std::lock_guard lock(core_->mutex);
      if (!range_) {
        // Tells two ends apart: a walk that ran out or was closed by itself keeps giving
        // StopIteration, one ended by the closing of its area gives ValueError.
        step = detached_ ? Step::closed : Step::end;
      } else {
        // Say the walk gave key 10 last and holds 11 to 41 read ahead when the program removes 12.
        // The count differs now, so all of these are dropped and reading starts again at 11; the
        // removed message is not handed out from memory.
        if (core_->moves != moves_seen_) {
          // Another call moved the area: what was read ahead may show it
          // as it was. The walk reads on from the key it gave last.
          ahead_.clear();
          ahead_ended_ = false;
        }
        // read_ahead() is called only with `ahead_` empty, drained or just cleared. step_on()
        // relies on that: only then is the key given last also the point to restart from.
        if (ahead_.empty() && !ahead_ended_) read_ahead();
        if (ahead_.empty()) {
          // Read before end(), which destroys the range that holds it. A walk stopped by damage
          // first hands out what it read before the damage, and reports the error only when that
          // is used up.
          failed = range_->error();
          end();
          step = Step::end;
        } else {
          message.emplace(std::move(ahead_.front()));
          ahead_.pop_front();
          last_key_ = message->stored_number;
          step = Step::message;
        }
        // Counting its own step tells the other walks of this area that their place has moved;
        // taking the new count as seen keeps this walk from mistaking the step for someone else's.
        moves_seen_ = ++core_->moves;
      }
    }
    if (step == Step::closed) throw py::value_error(kClosedArea);
    // Comes before the test for the end, since a failed walk has Step::end as well and would
    // otherwise stop without a word. The next call finds no range and gives StopIteration.
    if (failed) raise_error(*failed);
    if (step == Step::end) throw py::stop_iteration();
    return wrap_message(std::move(*message));
  }

  void close() {
    // Leaves detached_ as it is, so that next() after close() is an ordinary end of iteration and
    // not an error. May be called more than once.
    end_dependent(*core_, this, [this] { end(); });
  }

  void detach() override {
    // Does not take itself out of the area's set: close_area() is going through that set at this
    // moment and clears it afterwards.
    end();
    detached_ = true;
  }

 private:
  // Onto the next message: the range's next one, or, when another call has
  // moved the base's place since this walk's last step, the first one
  // after the key it gave last.
  void step_on() {
    // The first step uses the start the walk was made with; there is no last key to go on from
    // yet.
    if (!at_) {
      at_ = range_->begin();
      return;
    }
    // Within one read_ahead() only the first step can find a difference: after each step the count
    // is noted as seen, and the mutex keeps others out. After a restart the remaining steps
    // therefore move on in the new range.
    if (core_->moves == moves_seen_) {
      ++*at_;
      return;
    }
    Walk again = walk_;
    // A walk's start is inclusive, so it is set one past the key given last: after 57 it is 58
    // oldest first and 56 newest first. That key need not exist; the walk begins at the next live
    // message in its direction.
    again.from = walk_.order == Order::newest_first ? last_key_ - 1 : last_key_ + 1;
    // The iterator works on the range, so it goes before the range is replaced. end() keeps the
    // same order.
    at_.reset();
    range_ = std::make_unique<MessageRange>(core_->area->messages(again));
    at_ = range_->begin();
  }

  void end() {
    at_.reset();
    range_.reset();
    ahead_.clear();
  }

  // Up to kReadAhead messages into `ahead_`, with the area's mutex held:
  // one release of the GIL and one lock for many messages.
  void read_ahead() {
    for (size_t i = 0; i < kReadAhead; ++i) {
      step_on();
      moves_seen_ = core_->moves;  // its own steps move nothing for the walk
      if (*at_ == std::default_sentinel) {
        // Remembered so that next() does not step beyond the end once the messages read before it
        // are used up. With 40 messages, the second reading stores 8 and sets this, and the 41st
        // next() ends the walk.
        ahead_ended_ = true;
        return;
      }
      Message& message = ahead_.emplace_back(**at_);
      // Fills in the body that copy_text = false left out of the message. It has to be copied now,
      // as the next step reuses the walk's buffer.
      message.text.assign(at_->body());
    }
  }

  std::shared_ptr<AreaCore> core_;
  Walk walk_;
  std::unique_ptr<MessageRange> range_;  // null once ended
  // Empty before the first step and after the end. Declared after range_, so it is destroyed
  // before the range it works on.
  std::optional<MessageRange::iterator> at_;
  int64_t last_key_ = 0;     // of the message it gave last
  uint64_t moves_seen_ = 0;  // the area's moves after its own last step
  bool detached_ = false;
  // Read from the range, not handed out yet; the range ended after them.
  static constexpr size_t kReadAhead = 32;
  std::deque<Message> ahead_;
  bool ahead_ended_ = false;
};

// ---- Writers ----

class PyWriter : public Dependent {
 public:
  PyWriter(std::shared_ptr<AreaCore> core, Writer writer)
      : core_(std::move(core)), writer_(std::move(writer)) {}
  PyWriter(const PyWriter&) = delete;
  PyWriter& operator=(const PyWriter&) = delete;
  ~PyWriter() {
    // The library's writer is given up here, under the mutex, and not when the members are
    // destroyed, where nothing would keep other threads out of the area.
    end_dependent(*core_, this, [this] { writer_.reset(); });
  }

  // Registers it with its area; with the area's mutex held.
  void attach() { core_->dependents.insert(this); }

  void append(const Message& message) {
    std::optional<Result<void>> taken;
    {
      py::gil_scoped_release release;
      std::lock_guard lock(core_->mutex);
      // `taken` stays empty when the writer is finished, which is then told apart from an append
      // that the library refused.
      if (writer_) taken.emplace(writer_->append(message));
    }
    if (!taken) throw py::value_error(finished_text());
    value_or_raise(std::move(*taken));
  }

  py::list commit() {
    std::optional<Result<std::vector<int64_t>>> stored;
    {
      py::gil_scoped_release release;
      std::lock_guard lock(core_->mutex);
      if (writer_) {
        stored.emplace(writer_->commit());
        // Storing messages may move the base's place, so running walks must start again after
        // their last key.
        ++core_->moves;
        // Finished whether the commit succeeded or failed: a second commit() or a later append()
        // raises ValueError. It leaves the area's set too, so that closing the area cannot mark a
        // committed writer as discarded.
        writer_.reset();
        core_->dependents.erase(this);
      }
    }
    if (!stored) throw py::value_error(finished_text());
    // Reached only on success; when value_or_raise() throws, keys_ stays empty.
    keys_ = value_or_raise(std::move(*stored));
    return py::cast(keys_);
  }

  void discard() {
    end_dependent(*core_, this, [this] {
      // Set only if there was something to discard, so discard() after commit() changes nothing
      // and later calls still say that the writer was committed.
      if (writer_) discarded_ = true;
      writer_.reset();
    });
  }

  const std::vector<int64_t>& keys() const { return keys_; }

  void detach() override {
    writer_.reset();
    discarded_ = true;
  }

 private:
  std::string finished_text() const {
    return discarded_ ? "the writer was discarded (or its area closed); nothing of it was stored"
                      : "the writer was committed already";
  }

  std::shared_ptr<AreaCore> core_;
  std::optional<Writer> writer_;
  std::vector<int64_t> keys_;
  bool discarded_ = false;
};

// ---- Areas ----

struct PyArea {
  // Walks and writers hold the same core, so letting go of the Area object while one of them lives
  // leaves the base open; close() ends it for all of them at once.
  std::shared_ptr<AreaCore> core;
};

py::object open_id(const std::string& area_id, Access access, const TaggedArea* tagged) {
  std::optional<Result<Area>> opened;
  {
    py::gil_scoped_release release;
    opened.emplace(Area::open(area_id, access));
  }
  auto core = std::make_shared<AreaCore>();
  // A failed opening raises here, with the GIL held and before any Area exists.
  core->area.emplace(value_or_raise(std::move(*opened)));
  if (tagged != nullptr) {
    core->tag = tagged->tag;
    core->mail_type = tagged->mail_type;
    // No mutex is needed: until the cast below nobody else knows this core. What is needed of
    // `tagged` is copied, as the pointer is good only during the call.
    core->area->set_mail_type(tagged->mail_type);
  }
  return py::cast(PyArea{std::move(core)});
}

py::object create_id(const std::string& area_id, const TaggedArea* tagged) {
  std::optional<Result<Area>> created;
  {
    py::gil_scoped_release release;
    created.emplace(Area::create(area_id));
  }
  auto core = std::make_shared<AreaCore>();
  core->area.emplace(value_or_raise(std::move(*created)));
  if (tagged != nullptr) {
    core->tag = tagged->tag;
    core->mail_type = tagged->mail_type;
    core->area->set_mail_type(tagged->mail_type);
  }
  return py::cast(PyArea{std::move(core)});
}

void close_area(PyArea& self) {
  std::optional<Result<void>> closed;
  {
    py::gil_scoped_release release;
    std::lock_guard lock(self.core->mutex);
    if (self.core->area) {
      // All dependents are ended before the base closes under them, and under one hold of the
      // mutex, so none can take a step in between. Their Python objects live on and answer with
      // ValueError.
      for (Dependent* dependent : self.core->dependents) dependent->detach();
      self.core->dependents.clear();
      closed.emplace(self.core->area->close());
      // The area counts as closed even if close() reported an error. That error is raised once,
      // below; a second call finds nothing to close and returns quietly.
      self.core->area.reset();
    }
  }
  if (closed) value_or_raise(std::move(*closed));
}

// The message of `key`; nullopt when there is no live message of that key.
std::optional<Message> message_of(PyArea& self, int64_t key) {
  Result<Message> found = run(*self.core, [key](Area& area) { return area.message(key); });
  if (!found) {
    // Only this one error means "not there". Damage or a failed read is raised, so a lookup does
    // not pass off a broken base as an absent message.
    if (found.error().number == kErrorNoSuchMessage) return std::nullopt;
    raise_error(found.error());
  }
  return std::move(*found);
}

std::string msgid_bytes(py::handle msgid) {
  if (py::isinstance<py::bytes>(msgid)) return std::string(py::reinterpret_borrow<py::bytes>(msgid));
  // A str becomes its UTF-8 bytes; for a MSGID with other bytes the caller passes bytes, which are
  // compared as given.
  if (py::isinstance<py::str>(msgid)) return py::cast<std::string>(msgid);
  throw py::type_error("msgid must be str or bytes");
}

// The keyword arguments of append() on an Area and on a Writer.
template <typename Class, typename Append>
void def_append(Class& cls, Append append, const char* doc) {
  // The names are matched to the lambda's parameters by position, so their order must be that of
  // both append lambdas below. As kw_only comes first, Python callers must name every argument.
  // The defaults are made once and shared by all calls, which suits the immutable tuples.
  cls.def("append", append, py::kw_only(), py::arg("sender") = "", py::arg("to") = "",
          py::arg("subject") = "", py::arg("orig") = py::none(), py::arg("dest") = py::none(),
          py::arg("written") = py::none(), py::arg("attributes") = py::tuple(),
          py::arg("control_lines") = py::tuple(), py::arg("text") = "",
          py::arg("charset") = py::none(), py::arg("trailer") = py::tuple(),
          py::arg("reply_to") = 0, py::arg("next_reply") = 0, doc);
}

Message message_of_arguments(py::object sender, py::object to, py::object subject, py::object orig,
                             py::object dest, py::object written, py::object attributes,
                             py::object control_lines, py::object text, py::object charset,
                             py::object trailer, int64_t reply_to, int64_t next_reply) {
  // Filled by position, and the order differs from the parameters: trailer comes before text and
  // charset here. These are all py::object, so a mix-up would compile.
  MessageArguments arguments{std::move(sender),     std::move(to),     std::move(subject),
                             std::move(orig),       std::move(dest),   std::move(written),
                             std::move(attributes), std::move(control_lines),
                             std::move(trailer),    std::move(text),   std::move(charset),
                             reply_to,              next_reply};
  return message_from_arguments(arguments);
}

constexpr const char* kAppendDoc = R"(Stores a new message; its key.

    key = area.append(sender="Sysop", to="All", subject="Hello",
                      orig="2:250/1", text="Hello, all.\n",
                      attributes={"local"}, control_lines=["MSGID: 2:250/1 1a2b3c4d"])

sender, to, subject and text are str (encoded in the message's charset)
or bytes (stored as they are); a str text's "\n" and "\r\n" line ends are
stored as FidoNet's "\r". The charset is the one a CHRS line among
control_lines names, else charset=, else CP437; a CHRS line is added when
charset= is given or a str needs bytes beyond ASCII, and a character the
charset cannot hold is a UnicodeEncodeError (nothing is stored). written
is a datetime (an aware one adds its TZUTC line), None for now. orig and
dest are addresses ("2:250/1.3"). attributes is a collection of names;
without "echoed", whether the message waits for export is the format's
rule for the area's mail_type. trailer holds SEEN-BY and PATH lines (such
lines among control_lines count as trailer). reply_to and next_reply are
keys of other messages (0: none).)";

const char* kind_name(Finding::Kind kind) { return kind == Finding::Kind::problem ? "problem" : "warning"; }

}  // namespace

py::object open_area(const TaggedArea& area, const std::string& mode) {
  return open_id(area.area_id, access_of_mode(mode), &area);
}

void register_areas(py::module_& module) {
  // Finding, CheckReport, Walk and Writer are registered ahead of Area, whose methods return them:
  // pybind11 writes the signatures in the docstrings when a method is defined, and shows a raw C++
  // name for a class it does not know yet.
  py::class_<Finding>(module, "Finding", "One finding of Area.check(): damage, or a warning.")
      .def_property_readonly("kind", [](const Finding& f) { return kind_name(f.kind); },
                             "\"problem\" (damage) or \"warning\".")
      .def_property_readonly("message", [](const Finding& f) { return f.message; },
                             "The key of the message concerned, or None.")
      .def_property_readonly("file", [](const Finding& f) { return fs_str(f.file); },
                             "The file or directory it is in (\"\" when none is named).")
      .def_property_readonly("text", [](const Finding& f) { return fs_str(f.text); },
                             "What is wrong, for people.")
      .def("__repr__", [](const Finding& f) {
        return fs_str(std::string("<morvalen.Finding ") + kind_name(f.kind) + ": " + f.text + ">");
      });

  py::class_<CheckReport>(module, "CheckReport",
                          "What Area.check() found: problems are damage (other programs would read "
                          "the base wrongly, or pack would refuse it); warnings are not.")
      .def_readonly("problems", &CheckReport::problems, "The damage found: a list of Finding.")
      .def_readonly("warnings", &CheckReport::warnings, "The warnings: a list of Finding.")
      .def_property_readonly("ok", &CheckReport::ok, "True without problems (warnings or not).")
      .def("__bool__", &CheckReport::ok)
      .def("__repr__", [](const CheckReport& r) {
        return "<morvalen.CheckReport " + std::to_string(r.problems.size()) + " problems, " +
               std::to_string(r.warnings.size()) + " warnings>";
      });

  py::class_<PyWalk>(module, "Walk", R"(A walk over the live messages of an area, one read at a time: an iterator
of Message, made by Area.walk() (and iter(area)).

The area may be changed while it is walked: a message removed is not met
again, and one appended is met when its key lies ahead of the walk (oldest
first: always). A walk that stops on damage raises morvalen.Error where it
stops. Closing the area ends its walks.)")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &PyWalk::next)
      .def("close", &PyWalk::close, "Ends the walk now (it is ended when it goes away, too).");

  auto writer = py::class_<PyWriter>(module, "Writer", R"(Many appends under one hold of the base lock, stored together: made by
Area.writer(). Other writers (programs too) wait while it holds the lock.

    with area.writer() as batch:
        for subject in subjects:
            batch.append(sender="Sysop", to="All", subject=subject, text="...")
    print(batch.keys)

Leaving the with block stores what it was given (commit()); leaving it by
an exception, discard() or closing the area stores nothing.)");
  def_append(
      writer,
      [](PyWriter& self, py::object sender, py::object to, py::object subject, py::object orig,
         py::object dest, py::object written, py::object attributes, py::object control_lines,
         py::object text, py::object charset, py::object trailer, int64_t reply_to,
         int64_t next_reply) {
        // The message is built first, with the GIL held, because that reads Python objects;
        // append() then releases the GIL and works on the finished Message. An argument that
        // cannot be converted raises before the writer is touched.
        self.append(message_of_arguments(sender, to, subject, orig, dest, written, attributes,
                                         control_lines, text, charset, trailer, reply_to,
                                         next_reply));
      },
      "Takes a message to store, with the arguments of Area.append(); nothing is written yet.");
  writer
      .def("commit", &PyWriter::commit,
           "Stores every message taken, in order, and releases the lock; their keys. On a failure "
           "the messages before it are stored, the rest not, and morvalen.Error says why.")
      .def("discard", &PyWriter::discard, "Releases the lock; nothing taken is stored.")
      .def_property_readonly("keys", [](const PyWriter& self) { return self.keys(); },
                             "The keys of the messages commit() stored (empty before).")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](PyWriter& self, py::handle type, py::handle, py::handle) {
        // The type is None when the block ended without an exception. A failed commit() raises
        // from here; the false returned below lets the exception of a failed block go on to the
        // caller.
        if (type.is_none()) {
          self.commit();
        } else {
          self.discard();
        }
        return false;
      });

  auto area = py::class_<PyArea>(module, "Area", R"(One open message area: made by morvalen.open() and morvalen.create(), and a
context manager that closes it.

Iterating it walks its live messages oldest first (see walk()); len() counts
them; area[key] is the message of a key (KeyError when there is none). A
read-only area opens every file for reading only and refuses writes with
morvalen.Error (errno EROFS). Its methods may be called from any thread;
calls on one area wait for one another, calls on distinct areas run at
once.)");
  area.def_property_readonly(
          "id", [](PyArea& self) { return fs_str(run(*self.core, [](Area& a) { return a.id(); })); },
          "The area identifier it was opened with.")
      .def_property_readonly(
          "format",
          [](PyArea& self) { return run(*self.core, [](Area& a) { return std::string(a.format_name()); }); },
          "\"JAM\", \"Squish\", \"Hudson\", \"Ezycom\" or \"*.MSG directory\".")
      .def_property_readonly(
          "mode",
          [](PyArea& self) {
            return run(*self.core, [](Area& a) { return a.access() == Access::read_only; }) ? "r" : "w";
          },
          "\"r\" (read only) or \"w\" (read and write).")
      .def_property_readonly(
          "closed",
          [](PyArea& self) {
            // Not through run(), which would raise ValueError on the very state asked about. The
            // mutex is still needed, and so waited for without the GIL.
            py::gil_scoped_release release;
            std::lock_guard lock(self.core->mutex);
            return !self.core->area.has_value();
          },
          "True once it is closed.")
      .def_property_readonly(
          "tag",
          [](PyArea& self) -> py::object {
            return self.core->tag.empty() ? py::object(py::none()) : py::object(fs_str(self.core->tag));
          },
          "The area's tag when it was opened by one (config=), else None.")
      .def_property(
          "mail_type", [](PyArea& self) { return mail_type_name(self.core->mail_type); },
          [](PyArea& self, const std::string& name) {
            const MailType type = mail_type_named(name);
            // Runs before the core's copy is changed, so on a closed area the ValueError leaves
            // mail_type as it was. The lambda returns true only because run() must have a value to
            // hand back.
            run(*self.core, [type](Area& a) {
              a.set_mail_type(type);
              return true;
            });
            self.core->mail_type = type;
          },
          "The kind of area for the messages append() stores: \"local\" (the default), \"echo\" or "
          "\"net\"; which decides where some formats list new mail for export. Opened by its tag, "
          "the configuration's kind of area.")
      .def("close", &close_area, "Closes the base (and ends its walks and writers). Closing twice is fine.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](PyArea& self, py::handle, py::handle, py::handle) {
        // The area closes whether or not the block raised, and a false result never swallows that
        // exception.
        close_area(self);
        return false;
      })
      .def(
          "walk",
          [](PyArea& self, std::optional<int64_t> start, bool newest_first) {
            Walk walk;
            walk.from = start;
            walk.order = newest_first ? Order::newest_first : Order::oldest_first;
            // The walk shares the core, so `for m in morvalen.open(...).walk()` works although
            // nothing else keeps the Area object.
            auto made = std::make_unique<PyWalk>(self.core, walk);
            return made;
          },
          py::arg("start") = py::none(), py::arg("newest_first") = false,
          R"(A walk over the live messages: an iterator of Message.

start is a key: the walk begins at the first live message at or after it
(at or before it, newest first); the first (last) message when None.)")
      .def("__iter__", [](PyArea& self) { return std::make_unique<PyWalk>(self.core, Walk{}); })
      .def(
          "__len__",
          [](PyArea& self) {
            // Counts as a move, like everything that goes through run(): calling len(area) inside
            // a loop over the same area makes the walk drop what it read ahead and start again
            // after its last key at each step.
            return value_or_raise(run(*self.core, [](Area& a) { return a.count(); }));
          },
          "The number of live messages (a pass over the headers).")
      .def(
          "highest",
          [](PyArea& self) {
            return value_or_raise(run(*self.core, [](Area& a) { return a.highest(); }));
          },
          "The highest key of a live message; 0 when the area is empty.")
      .def(
          "__getitem__",
          [](PyArea& self, int64_t key) {
            std::optional<Message> found = message_of(self, key);
            if (!found) {
              // Set by hand so that the KeyError carries the key as an int, as a dict's does;
              // throwing error_already_set then passes on the exception just set.
              PyErr_SetObject(PyExc_KeyError, py::int_(key).ptr());
              throw py::error_already_set();
            }
            return wrap_message(std::move(*found));
          },
          py::arg("key"))
      .def(
          "get",
          [](PyArea& self, int64_t key, py::object fallback) {
            std::optional<Message> found = message_of(self, key);
            // Only an absent message gives the default; other errors are raised from message_of(),
            // as for area[key].
            return found ? wrap_message(std::move(*found)) : fallback;
          },
          py::arg("key"), py::arg("default") = py::none(),
          "The message of this key, or default when there is no live one.")
      .def("__contains__", [](PyArea& self, int64_t key) { return message_of(self, key).has_value(); })
      .def(
          "find_msgid",
          [](PyArea& self, py::handle msgid) -> py::object {
            const std::string wanted = msgid_bytes(msgid);
            std::optional<Message> found = value_or_raise(
                run(*self.core, [&wanted](Area& a) { return a.find_msgid(wanted); }));
            return found ? wrap_message(std::move(*found)) : py::object(py::none());
          },
          py::arg("msgid"),
          "The first live message whose MSGID control line has this value (\"2:250/1 1a2b3c4d\"), "
          "or None.");
  def_append(
      area,
      [](PyArea& self, py::object sender, py::object to, py::object subject, py::object orig,
         py::object dest, py::object written, py::object attributes, py::object control_lines,
         py::object text, py::object charset, py::object trailer, int64_t reply_to,
         int64_t next_reply) {
        // Every Python argument is turned into this Message before run() releases the GIL; the
        // lambda sees only C++ data.
        const Message message =
            message_of_arguments(sender, to, subject, orig, dest, written, attributes,
                                 control_lines, text, charset, trailer, reply_to, next_reply);
        return value_or_raise(run(*self.core, [&message](Area& a) { return a.append(message); }));
      },
      kAppendDoc);
  area.def(
          "update",
          [](PyArea& self, int64_t key, py::object set, py::object clear, py::object subject,
             py::object to, py::object text, py::object control_lines) {
            Change change;
            change.set = attributes_from_names(set, "set");
            change.clear = attributes_from_names(clear, "clear");
            // Only a str has to be encoded and so needs the stored message's charset. When both
            // are bytes or None, that extra read is spared and a default Message takes its place.
            if (py::isinstance<py::str>(subject) || py::isinstance<py::str>(to)) {
              // A new name or subject is written in the stored message's charset.
              std::optional<Message> stored = message_of(self, key);
              // Stands in when the key has no live message; that is not reported here but left to
              // the library's update() below.
              const Message none;
              const Message& in = stored ? *stored : none;
              if (!subject.is_none()) change.subject = field_for_message(subject, in, "subject");
              if (!to.is_none()) change.to = field_for_message(to, in, "to");
            } else {
              if (!subject.is_none()) change.subject = field_for_message(subject, Message(), "subject");
              if (!to.is_none()) change.to = field_for_message(to, Message(), "to");
            }
            // No format changes a stored text in place: the library refuses
            // these, naming the field, and writes nothing.
            if (!text.is_none()) change.text = std::string();
            // An empty list whatever was passed: it only marks the field as given, and the
            // caller's lines are not converted.
            if (!control_lines.is_none()) change.control_lines = std::vector<std::string>();
            value_or_raise(run(*self.core, [key, &change](Area& a) { return a.update(key, change); }));
          },
          py::arg("key"), py::kw_only(), py::arg("set") = py::none(), py::arg("clear") = py::none(),
          py::arg("subject") = py::none(), py::arg("to") = py::none(), py::arg("text") = py::none(),
          py::arg("control_lines") = py::none(),
          R"(Changes the message of this key under the base lock: the attributes named
in set are turned on, those in clear off; subject and to, when given,
replace the stored ones. A field the format cannot change in place (text
and control_lines in every format) is refused with morvalen.Error (EINVAL,
the field named in filename) and nothing is written.)")
      .def(
          "remove",
          [](PyArea& self, int64_t key) {
            value_or_raise(run(*self.core, [key](Area& a) { return a.remove(key); }));
          },
          py::arg("key"), "Deletes the message of this key (or marks it deleted, by the format's rule).")
      .def(
          "check",
          [](PyArea& self) { return value_or_raise(run(*self.core, [](Area& a) { return a.check(); })); },
          "An integrity check of the base's files, as `mbtool check` runs it: a CheckReport.")
      .def(
          "last_read",
          [](PyArea& self, int32_t user) {
            return value_or_raise(run(*self.core, [user](Area& a) { return a.last_read(user); }));
          },
          py::arg("user") = 0,
          "The key the user's last-read pointer holds in the format's own last-read file (0 when "
          "the user has none).")
      .def(
          "set_last_read",
          [](PyArea& self, int32_t user, int64_t key) {
            value_or_raise(run(*self.core, [user, key](Area& a) { return a.set_last_read(user, key); }));
          },
          py::arg("user"), py::arg("key"), "Sets the user's last-read pointer to this key.")
      .def(
          "writer",
          [](PyArea& self) {
            std::optional<Result<Writer>> made;
            std::unique_ptr<PyWriter> writer;
            {
              py::gil_scoped_release release;
              std::lock_guard lock(self.core->mutex);
              // Writer made and registered under one hold of the mutex: if close() could come
              // between, it would not find the writer and would close the base under it. Waiting
              // for the base lock happens here as well, with the GIL released, so other Python
              // threads run on.
              if (self.core->area) {
                made.emplace(self.core->area->writer());
                ++self.core->moves;
                if (*made) {
                  writer = std::make_unique<PyWriter>(self.core, std::move(**made));
                  writer->attach();
                }
              }
            }
            // Two failures, looked at in this order: no result at all means the area was closed, a
            // result without a value means that the library could not give a writer, for instance
            // on the base lock.
            if (!made) throw py::value_error(kClosedArea);
            if (!*made) raise_error(made->error());
            return writer;
          },
          "A Writer holding the base lock for many appends at once (a context manager).")
      .def("__repr__", [](PyArea& self) {
        py::gil_scoped_release release;
        std::lock_guard lock(self.core->mutex);
        // A closed area has a text of its own instead of an exception, so that printing one in a
        // log or a debugger works.
        if (!self.core->area) return std::string("<morvalen.Area (closed)>");
        return "<morvalen.Area " + std::string(self.core->area->format_name()) + " " +
               (self.core->area->access() == Access::read_only ? "r" : "w") + ">";
      });

  module.def(
      "open",
      [](py::handle area, const std::string& mode, py::handle config, const std::string& kind) {
        // Checked first, so that a wrong mode is reported before any configuration is read or base
        // opened.
        const Access access = access_of_mode(mode);
        // Without a configuration `area` is an identifier holding a path, so it is taken as file
        // system bytes; with one it is a tag, taken as text and looked up to get the identifier.
        // The test is for None and not for an empty string, which is a valid config.
        if (config.is_none()) return open_id(fs_bytes(area, "area"), access, nullptr);
        const TaggedArea tagged = find_tagged_area(py::cast<std::string>(area), config, kind);
        return open_id(tagged.area_id, access, &tagged);
      },
      py::arg("area"), py::arg("mode") = "r", py::kw_only(), py::arg("config") = py::none(),
      py::arg("kind") = "detect",
      R"(Opens an existing message area: an Area (a context manager).

    with morvalen.open("J/var/spool/fido/jam/netmail") as area:
        for message in area:
            print(message.key, message.subject)

area is an area identifier: a type letter (E Ezycom, F *.MSG directory,
H Hudson, J JAM, S Squish) and the base's path ("S/var/fido/echo",
"H001/var/fido/hudson/", "E0007/var/fido/ezy/"). With config=, the path of
a tosser's configuration ("" for the default location of its kind), area is
an area's tag there ("RU.LINUX"), and kind the configuration's kind (see
Catalogue). mode is "r" (read only: no file is created, changed or locked
for writing) or "w" (read and write). A missing base is morvalen.Error
with errno ENOENT; a base that is not of its format, the format's error.)")
      .def(
          "create",
          [](py::handle area, py::handle config, const std::string& kind) {
            if (config.is_none()) return create_id(fs_bytes(area, "area"), nullptr);
            const TaggedArea tagged = find_tagged_area(py::cast<std::string>(area), config, kind);
            return create_id(tagged.area_id, &tagged);
          },
          py::arg("area"), py::kw_only(), py::arg("config") = py::none(), py::arg("kind") = "detect",
          R"(Creates a new, empty base and opens it for reading and writing: an Area.

The directories it goes in must exist (errno ENOENT names the first that
does not; a *.MSG base is its directory). An empty base already there is
opened; one holding messages is never created over (errno EEXIST). area
and config are as for open().)");
}

}  // namespace morvalen::python
